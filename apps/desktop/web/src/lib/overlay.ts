// Page-wide count of open overlays, so the workspace can move the native
// preview out of the way while one covers it.
import { useEffect, useSyncExternalStore } from 'react';

let count = 0;
const listeners = new Set<() => void>();

function change(delta: number) {
  count = Math.max(0, count + delta);
  for (const listener of [...listeners]) listener();
}

// Counts one open overlay while `open` is true and its owner is mounted.
export function registerOverlay(open: boolean): void {
  useEffect(() => {
    if (!open) return;
    change(1);
    return () => change(-1);
  }, [open]);
}

function subscribeOverlays(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function overlayCount(): number {
  return count;
}

// True while any overlay is open; re-renders its user on every change.
export function isOverlayOpen(): boolean {
  return useSyncExternalStore(subscribeOverlays, () => count > 0, () => false);
}
