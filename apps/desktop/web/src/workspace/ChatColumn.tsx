// What the workspace hands the chat column.
export interface ChatRequest {
  id: number;
  text: string;
  send: boolean;
}

export interface ChatColumnProps {
  projectId: string;
  storeName: string;
  storeDomain: string | null;
  request: ChatRequest | null;
  context: { label: string; prompt: string } | null;
  onClearContext: () => void;
  onCheckpoint: () => void;
  onOverlay: (shown: boolean) => void;
}

