// The page side of the desktop shell's script bridge, as the shell defines it
// on `window.__QUILLMERE__` before any page script runs.

export interface BridgeChannel {
  onmessage: (message: unknown) => void;
  readonly id: number;
}

export interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => BridgeChannel;
  listen(event: string, handler: (event: { event: string; id: number; payload: unknown }) => void): Promise<() => Promise<unknown>>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  window: {
    close(): Promise<unknown>;
    minimize(): Promise<unknown>;
    toggleMaximize(): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __QUILLMERE__?: Bridge;
    webkit?: unknown;
  }
}

// The bridge of this page, or null outside the desktop shell.
export function bridge(): Bridge | null {
  return typeof window !== 'undefined' && window.__QUILLMERE__ ? window.__QUILLMERE__ : null;
}

// The attribute that makes an element move the window when dragged.
export const DRAG_REGION = { 'data-quillmere-drag-region': '' } as const;
