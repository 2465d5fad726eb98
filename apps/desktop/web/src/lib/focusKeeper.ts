// Keeps keyboard and screen-reader users where they were when the control
// they used goes away (a card's buttons once answered, a form once saved) or
// turns busy: without this the focus falls to the page and they start again
// from the top. Dialogs hold their own focus.
import { FOCUSABLE } from '../ui/Dialog';

function firstFocusable(place: HTMLElement): HTMLElement | null {
  return [...place.querySelectorAll<HTMLElement>(FOCUSABLE)].find((el) => !el.closest('[hidden]')) ?? null;
}

export function installFocusKeeper(doc: Document = document): () => void {
  let last: HTMLElement | null = null;
  let trail: HTMLElement[] = [];
  let waiting = false;
  const onFocusIn = (event: FocusEvent) => {
    if (!(event.target instanceof HTMLElement)) return;
    last = event.target;
    waiting = false;
    trail = [];
    for (let at = last.parentElement; at && at !== doc.body; at = at.parentElement) trail.push(at);
  };
  const recover = () => {
    const active = doc.activeElement;
    if (!last || (active && active !== doc.body)) return;
    if (doc.querySelector('[aria-modal="true"]')) return;
    if (last.isConnected) {
      const busy = (last as HTMLButtonElement).disabled === true;
      // Still there and usable: the merchant moved away on purpose, unless it
      // was busy a moment ago.
      if (busy) waiting = true;
      else if (waiting) {
        waiting = false;
        last.focus();
      }
      return;
    }
    for (const place of trail) {
      if (!place.isConnected) continue;
      const target = firstFocusable(place);
      if (target) {
        target.focus();
        return;
      }
    }
  };
  const observer = new MutationObserver(recover);
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
  doc.addEventListener('focusin', onFocusIn);
  return () => {
    observer.disconnect();
    doc.removeEventListener('focusin', onFocusIn);
  };
}
