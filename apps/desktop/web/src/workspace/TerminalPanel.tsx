// The project's two terminals under the workspace: the theme dev server and
// a shell in the project folder, each an emulator joined to a pseudo-terminal;
// and the control and keyboard shortcut that show and hide them.
import { useEffect, useRef } from 'react';
import { SquareTerminal, X } from 'lucide-react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import { terminalClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { nextFrame, TerminalFeed } from './terminalFeed';

export type TerminalKind = 'theme_dev' | 'shell';

const token = (name: string) => getComputedStyle(document.documentElement).getPropertyValue(`--qm-${name}`).trim();

// The line written when the process ends, in faint text.
export function exitLine(code: number | null): string {
  return `\r\n\x1b[2m[process exited${code === null ? '' : ` with code ${code}`}]\x1b[0m\r\n`;
}

/** The keyboard shortcut that shows and hides the terminal panel. */
export const TERMINAL_SHORTCUT = 'Ctrl+`';

export function isTerminalShortcut(event: KeyboardEvent): boolean {
  return event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && (event.code === 'Backquote' || event.key === '`');
}

/** Calls `onToggle` for the shortcut, wherever the focus is (also inside a terminal). */
export function useTerminalShortcut(onToggle: () => void) {
  const toggle = useRef(onToggle);
  toggle.current = onToggle;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isTerminalShortcut(event) || event.repeat) return;
      event.preventDefault();
      event.stopPropagation();
      toggle.current();
    };
    // Capturing, so the emulator, which takes the keys typed into it, never sees it.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}

export function TerminalToggle({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  const label = open ? 'Hide terminal' : 'Show terminal';
  return (
    <button type="button" className="qm-rail-terminal" aria-label={label} aria-pressed={open} title={`${label} (${TERMINAL_SHORTCUT})`} onClick={onToggle}>
      <SquareTerminal size={16} aria-hidden="true" />
      <span>Terminal</span>
    </button>
  );
}

export function TerminalHost({
  projectId,
  kind,
  onExit,
  onFailed,
  focused = false,
}: {
  projectId: string;
  kind: TerminalKind;
  onExit?: (code: number | null) => void;
  // The terminal couldn't start; the back end's sentence.
  onFailed?: (text: string) => void;
  focused?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const exit = useRef(onExit);
  exit.current = onExit;
  const failed = useRef(onFailed);
  failed.current = onFailed;
  const emulatorRef = useRef<Terminal | null>(null);
  const focusedRef = useRef(focused);
  focusedRef.current = focused;

  useEffect(() => {
    if (focused) emulatorRef.current?.focus();
  }, [focused]);

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    // The emulator is built after the frame that shows the workspace: building
    // it takes tens of milliseconds the composer shouldn't wait behind.
    let stop: (() => void) | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const cancelFrame = nextFrame(() => {
      timer = setTimeout(() => (stop = start(element)), 0);
    });
    return () => {
      cancelFrame();
      clearTimeout(timer);
      stop?.();
    };
    // Focus is applied by its own effect; a change of it never restarts the terminal.
  }, [projectId, kind]);

  // Builds the emulator in `element`, starts the terminal; answers the way to take both down.
  function start(element: HTMLDivElement): () => void {
    let gone = false;
    let id: number | null = null;
    const emulator = new Terminal({
      fontFamily: token('font-mono') || 'monospace',
      fontSize: 12,
      lineHeight: 1.35,
      cursorBlink: true,
      theme: {
        background: token('bg-inset'),
        foreground: token('text-secondary'),
        cursor: token('accent-gold'),
        selectionBackground: token('bg-active'),
        green: token('status-success'),
        red: token('status-danger'),
        yellow: token('status-warning'),
        blue: token('status-info'),
      },
    });
    const fit = new FitAddon();
    emulator.loadAddon(fit);
    emulator.open(element);
    try {
      fit.fit();
    } catch {
      // A hidden box can't be measured; the emulator keeps 80 × 24.
    }
    emulatorRef.current = emulator;
    if (focusedRef.current) emulator.focus();

    // Output goes to the emulator a frame's budget at a time, in small writes,
    // and is acknowledged as the emulator writes it: the back end holds the
    // rest back meanwhile.
    let ended = false;
    const feed = new TerminalFeed({
      emulator,
      acknowledge: (units) => {
        if (id === null) return false;
        void terminalClient.ack(id, units).catch(() => {});
        return true;
      },
    });
    const showFailure = (failure: unknown) => {
      if (!gone) emulator.write(`\x1b[31m${errorText(failure)}\x1b[0m\r\n`);
    };
    terminalClient
      .spawn(projectId, kind, emulator.cols, emulator.rows, (message) => {
        if (gone) return;
        if (message.type === 'data') {
          feed.push(message.data);
        } else {
          ended = true;
          const code = message.code;
          feed.end(exitLine(code), () => exit.current?.(code));
        }
      })
      .then(
        (newId) => {
          if (gone) void terminalClient.kill(newId);
          else {
            id = newId;
            feed.acknowledgeWritten();
          }
        },
        (failure: unknown) => {
          if (gone) return;
          showFailure(failure);
          failed.current?.(errorText(failure));
        },
      );
    const input = emulator.onData((data) => {
      // Input the terminal couldn't keep is told in the terminal itself.
      if (id !== null && !ended) terminalClient.write(id, data).catch((failure: unknown) => showFailure(`\r\n${errorText(failure)}`));
    });
    const watch = new ResizeObserver(() => {
      try {
        fit.fit();
      } catch {
        return;
      }
      if (id !== null) void terminalClient.resize(id, emulator.cols, emulator.rows);
    });
    watch.observe(element);
    return () => {
      gone = true;
      feed.stop();
      watch.disconnect();
      input.dispose();
      if (id !== null) void terminalClient.kill(id);
      emulatorRef.current = null;
      emulator.dispose();
    };
  }

  return <div ref={box} className="qm-terminal-host" data-kind={kind} />;
}

export function TerminalPanel({
  hidden,
  tab,
  onTab,
  onHide,
  projectId,
  devRunning,
  devRun,
  onDevExit,
  onDevFailed,
}: {
  hidden: boolean;
  tab: TerminalKind;
  onTab: (tab: TerminalKind) => void;
  onHide: () => void;
  projectId: string;
  devRunning: boolean;
  devRun: number;
  onDevExit: (code: number | null) => void;
  onDevFailed?: (text: string) => void;
}) {
  return (
    <section className="qm-terminal-panel" hidden={hidden}>
      <div className="qm-terminal-tabs">
        {/* The tab list holds the tabs alone; the hide button sits beside it. */}
        <div role="tablist" aria-label="Terminals">
          {(
            [
              ['theme_dev', 'theme dev'],
              ['shell', 'terminal'],
            ] as const
          ).map(([key, label]) => (
            <button key={key} type="button" role="tab" aria-selected={tab === key} onClick={() => onTab(key)}>
              {label}
            </button>
          ))}
        </div>
        <span className="qm-spacer" />
        <button type="button" className="qm-icon-button" aria-label="Hide terminal" title="Hide terminal" onClick={onHide}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="qm-terminal-pane" hidden={tab !== 'theme_dev'}>
        {devRunning ? (
          <TerminalHost key={devRun} projectId={projectId} kind="theme_dev" onExit={onDevExit} onFailed={onDevFailed} focused={!hidden && tab === 'theme_dev'} />
        ) : (
          <p className="qm-body-sm qm-muted">theme dev isn't running.</p>
        )}
      </div>
      <div className="qm-terminal-pane" hidden={tab !== 'shell'}>
        <TerminalHost projectId={projectId} kind="shell" focused={!hidden && tab === 'shell'} />
      </div>
    </section>
  );
}
