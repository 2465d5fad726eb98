// The chat column's contract with the workspace. The full chat panel takes
// these props; until it is in place this column shows what the workspace
// hands it, so requests from other views are never lost silently.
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

export function ChatColumn({ storeName, request, context, onClearContext }: ChatColumnProps) {
  return (
    <div className="qm-chat-column-placeholder">
      <p className="qm-heading-h3">Quillmere AI</p>
      <p className="qm-body-sm qm-muted">Chat with Quillmere AI about {storeName}.</p>
      {context && (
        <p className="qm-context-chip qm-body-sm">
          Editing: {context.label}{' '}
          <button type="button" className="qm-link" onClick={onClearContext}>
            Clear
          </button>
        </p>
      )}
      {request && <p className="qm-body-sm qm-selectable">{request.text}</p>}
    </div>
  );
}
