import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

// A modal dialog drawn over the whole page, into the document's body; Escape
// goes to its owner, which decides whether it closes.
export function DialogShell({ label, className, onEscape, children }: { label: string; className: string; onEscape: () => void; children: ReactNode }) {
  return createPortal(
    <div className="qm-modal-backdrop">
      <div
        className={`qm-modal ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.stopPropagation();
            onEscape();
          }
        }}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
