import { bridge } from '../lib/bridge';

// The window's own buttons; the window has no system frame. Outside the
// desktop shell they do nothing.
export function WindowControls() {
  const act = (action: 'minimize' | 'toggleMaximize' | 'close') => () => {
    const b = bridge();
    if (b) b.window[action]().catch((error: unknown) => console.error(`window ${action} failed`, error));
  };
  return (
    <div className="qm-window-controls">
      <button type="button" aria-label="Minimize" onClick={act('minimize')}>—</button>
      <button type="button" aria-label="Maximize" onClick={act('toggleMaximize')}>☐</button>
      <button type="button" aria-label="Close" className="close" onClick={act('close')}>✕</button>
    </div>
  );
}
