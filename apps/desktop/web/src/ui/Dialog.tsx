// The one modal dialog of the interface, drawn over the whole page: focus
// moves in when it opens and stays in (Tab wraps, a click or script that
// moves focus out is brought back), Escape asks its owner to close wherever
// focus is, and focus returns to what had it before. Only the topmost of
// stacked dialogs hears Escape and holds focus. It counts as an overlay, so
// the native preview never draws over it.
import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { registerOverlay } from '../lib/overlay';

export const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const stack: HTMLElement[] = [];

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[hidden]'));
}

export interface DialogProps {
  label: string;
  // Escape and the backdrop call it; the owner decides whether it closes
  // (a deploy that is running stays).
  onClose: () => void;
  // The dialog box's classes; the design's plain box unless told.
  className?: string;
  // The control that gets the focus first; else the first that takes it.
  initialFocus?: RefObject<HTMLElement | null>;
  // A press on the dimmed page around the dialog closes it too.
  closeOnBackdrop?: boolean;
  backdropClassName?: string;
  children: ReactNode;
}

export function Dialog({ label, onClose, className = 'qm-modal', initialFocus, closeOnBackdrop = false, backdropClassName, children }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // What had the focus before: read while the dialog first renders, since a
  // control inside with autoFocus takes the focus before the effect runs.
  const openerRef = useRef<HTMLElement | null | undefined>(undefined);
  if (openerRef.current === undefined) openerRef.current = document.activeElement as HTMLElement | null;
  registerOverlay(true);

  useEffect(() => {
    const dialog = box.current!;
    const opener = openerRef.current;
    stack.push(dialog);
    const top = () => stack[stack.length - 1] === dialog;
    const enter = () => (initialFocus?.current ?? focusables(dialog)[0] ?? dialog).focus();
    // A control that took the focus as the dialog opened (autoFocus) keeps it.
    if (initialFocus?.current || !dialog.contains(document.activeElement)) enter();
    const onKey = (event: KeyboardEvent) => {
      if (!top()) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        close.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusables(dialog);
      if (items.length === 0) {
        event.preventDefault();
        dialog.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const inside = dialog.contains(document.activeElement);
      if (event.shiftKey && (!inside || document.activeElement === first || document.activeElement === dialog)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
        event.preventDefault();
        first.focus();
      }
    };
    const onFocusIn = (event: FocusEvent) => {
      if (top() && event.target instanceof Node && !dialog.contains(event.target)) enter();
    };
    // A button that turns busy (disabled) or goes away drops the focus to the
    // page: it comes back into the dialog, to that button when it still takes it.
    let last: HTMLElement | null = null;
    const onFocusInside = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement) last = event.target;
    };
    const recover = () => {
      const active = document.activeElement;
      if (!top() || (active && active !== document.body)) return;
      if (last && last.isConnected && focusables(dialog).includes(last)) last.focus();
      else dialog.focus();
    };
    const watcher = new MutationObserver(recover);
    watcher.observe(dialog, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'hidden'] });
    dialog.addEventListener('focusin', onFocusInside);
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      watcher.disconnect();
      dialog.removeEventListener('focusin', onFocusInside);
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn);
      stack.splice(stack.indexOf(dialog), 1);
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);

  return createPortal(
    <div
      className={`qm-modal-backdrop${backdropClassName ? ` ${backdropClassName}` : ''}`}
      onMouseDown={(event) => closeOnBackdrop && event.target === event.currentTarget && close.current()}
    >
      <div ref={box} className={className} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
