import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { BusyButton } from '../src/ui/BusyButton';
import { ErrorMessage } from '../src/ui/ErrorMessage';
import { Dialog } from '../src/ui/Dialog';
import { CRASH_MESSAGE, ErrorBoundary } from '../src/app/ErrorBoundary';
import { isOverlayOpen, overlayCount, registerOverlay } from '../src/lib/overlay';
import { OPEN_ACCOUNT_EVENT, openAccountPanel } from '../src/lib/accountPanel';

describe('BusyButton', () => {
  it('shows progress while its job runs and never starts it twice', async () => {
    let finish: () => void = () => {};
    let starts = 0;
    render(
      <BusyButton busyLabel="Deploying…" onClick={() => { starts++; return new Promise<void>((r) => (finish = r)); }}>
        Deploy
      </BusyButton>,
    );
    const button = screen.getByRole('button');
    fireEvent.click(button);
    fireEvent.click(button);
    expect(starts).toBe(1);
    expect(button.textContent).toBe('Deploying…');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    await act(async () => finish());
    expect(button.textContent).toBe('Deploy');
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it('comes back after a failed job', async () => {
    render(<BusyButton onClick={() => Promise.reject('no')}>Go</BusyButton>);
    await act(async () => fireEvent.click(screen.getByRole('button')));
    expect((screen.getByRole('button') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('ErrorMessage', () => {
  it('shows one sentence as an alert, nothing without one', () => {
    const { rerender, container } = render(<ErrorMessage text={null} />);
    expect(container.innerHTML).toBe('');
    rerender(<ErrorMessage text={"Quillmere couldn\u2019t reach Shopify."} />);
    expect(screen.getByRole('alert').textContent).toBe('Quillmere couldn\u2019t reach Shopify.');
  });
});

function DialogHarness() {
  const [open, setOpen] = useState(false);
  const [inner, setInner] = useState(false);
  const overlay = isOverlayOpen();
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>Open</button>
      <button type="button">Behind</button>
      <span data-testid="overlay">{String(overlay)}</span>
      {open && (
        <Dialog label="Delete" onClose={() => setOpen(false)}>
          <input aria-label="Name" />
          <button type="button" onClick={() => setInner(true)}>Confirm</button>
          {inner && (
            <Dialog label="Sure?" onClose={() => setInner(false)}>
              <button type="button">Yes</button>
            </Dialog>
          )}
        </Dialog>
      )}
    </>
  );
}

describe('Dialog', () => {
  it('takes focus, keeps Tab inside, closes on Escape and gives focus back', () => {
    render(<DialogHarness />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByTestId('overlay').textContent).toBe('true');
    const dialog = screen.getByRole('dialog', { name: 'Delete' });
    expect(document.activeElement).toBe(screen.getByLabelText('Name'));
    screen.getByRole('button', { name: 'Confirm' }).focus();
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByLabelText('Name'));
    fireEvent.keyDown(dialog, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Confirm' }));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(screen.getByTestId('overlay').textContent).toBe('false');
  });

  it('leaves the focus on a field that takes it as the dialog opens, and still gives it back', () => {
    function Confirm() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>Publish</button>
          {open && (
            <Dialog label="Publish" onClose={() => setOpen(false)}>
              <button type="button">Close</button>
              <input aria-label="Store handle" autoFocus />
            </Dialog>
          )}
        </>
      );
    }
    render(<Confirm />);
    const opener = screen.getByRole('button', { name: 'Publish' });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByLabelText('Store handle'));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('hears Escape and holds focus even when focus went to the page, and only the topmost does', () => {
    render(<DialogHarness />);
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    // Focus fell to the page (a button that held it went away).
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(screen.getByRole('dialog', { name: 'Delete' }).contains(document.activeElement)).toBe(true);
    // Focus moved behind the dialog by a script comes back in.
    act(() => screen.getByRole('button', { name: 'Behind', hidden: true }).focus());
    expect(document.activeElement).toBe(screen.getByLabelText('Name'));
    const confirm = screen.getByRole('button', { name: 'Confirm' });
    confirm.focus();
    fireEvent.click(confirm);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Yes' }));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Sure?' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Delete' })).toBeTruthy();
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

function Overlay({ open }: { open: boolean }) {
  registerOverlay(open);
  return null;
}

describe('overlays and the account panel event', () => {
  it('counts open overlays while their owners live', () => {
    const { rerender, unmount } = render(<><Overlay open /><Overlay open={false} /></>);
    expect(overlayCount()).toBe(1);
    rerender(<><Overlay open /><Overlay open /></>);
    expect(overlayCount()).toBe(2);
    rerender(<><Overlay open={false} /><Overlay open /></>);
    expect(overlayCount()).toBe(1);
    unmount();
    expect(overlayCount()).toBe(0);
  });

  it('sends the part of the panel to open', () => {
    const parts: unknown[] = [];
    const listener = (e: Event) => parts.push((e as CustomEvent).detail);
    window.addEventListener(OPEN_ACCOUNT_EVENT, listener);
    openAccountPanel('credits');
    openAccountPanel('limit');
    window.removeEventListener(OPEN_ACCOUNT_EVENT, listener);
    expect(OPEN_ACCOUNT_EVENT).toBe('quillmere:open-account');
    expect(parts).toEqual(['credits', 'limit']);
  });
});

function Broken(): never {
  throw new Error('boom');
}

function BusyDialog() {
  const [busy, setBusy] = useState(false);
  const [gone, setGone] = useState(false);
  return (
    <Dialog label="Buy" onClose={() => {}}>
      <button type="button">First</button>
      <button type="button" disabled={busy} onClick={() => setBusy(true)}>
        Buy
      </button>
      {!gone && (
        <button type="button" onClick={() => setGone(true)}>
          Dismiss
        </button>
      )}
    </Dialog>
  );
}

describe('Dialog keeps the focus', () => {
  it('when its focused button goes away, the focus stays in the dialog', async () => {
    render(<BusyDialog />);
    const dismiss = screen.getByRole('button', { name: 'Dismiss' });
    dismiss.focus();
    act(() => dismiss.click());
    await act(() => new Promise((r) => setTimeout(r, 5)));
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    const buy = screen.getByRole('button', { name: 'Buy' });
    buy.focus();
    act(() => buy.click());
    // A disabled button drops the focus; it stays in the dialog.
    act(() => buy.blur());
    await act(() => new Promise((r) => setTimeout(r, 5)));
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
  });
});

describe('ErrorBoundary', () => {
  it('shows a sentence and a reload button in place of a blank window', () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.fn();
    render(
      <ErrorBoundary reload={reload}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert').textContent).toContain(CRASH_MESSAGE);
    fireEvent.click(screen.getByRole('button', { name: 'Reload Quillmere' }));
    expect(reload).toHaveBeenCalledTimes(1);
    quiet.mockRestore();
  });
});
