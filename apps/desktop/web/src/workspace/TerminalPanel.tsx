// The project's two terminals under the workspace: the theme dev server and
// a shell in the project folder, each an emulator joined to a pseudo-terminal.
import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import { terminalClient } from '../lib/clients';
import { errorText } from '../lib/errors';

export type TerminalKind = 'theme_dev' | 'shell';

const token = (name: string) => getComputedStyle(document.documentElement).getPropertyValue(`--qm-${name}`).trim();

// The line written when the process ends, in faint text.
export function exitLine(code: number | null): string {
  return `\r\n\x1b[2m[process exited${code === null ? '' : ` with code ${code}`}]\x1b[0m\r\n`;
}

export function TerminalHost({
  projectId,
  kind,
  onExit,
  onFailed,
}: {
  projectId: string;
  kind: TerminalKind;
  onExit?: (code: number | null) => void;
  // The terminal couldn't start; the back end's sentence.
  onFailed?: (text: string) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const exit = useRef(onExit);
  exit.current = onExit;
  const failed = useRef(onFailed);
  failed.current = onFailed;

  useEffect(() => {
    const element = box.current;
    if (!element) return;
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
    terminalClient
      .spawn(projectId, kind, emulator.cols, emulator.rows, (message) => {
        if (gone) return;
        if (message.type === 'data') {
          emulator.write(message.data);
        } else {
          emulator.write(exitLine(message.code));
          exit.current?.(message.code);
        }
      })
      .then(
        (newId) => {
          if (gone) void terminalClient.kill(newId);
          else id = newId;
        },
        (failure: unknown) => {
          if (gone) return;
          emulator.write(`\x1b[31m${errorText(failure)}\x1b[0m\r\n`);
          failed.current?.(errorText(failure));
        },
      );
    const input = emulator.onData((data) => {
      if (id !== null) void terminalClient.write(id, data);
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
      watch.disconnect();
      input.dispose();
      if (id !== null) void terminalClient.kill(id);
      emulator.dispose();
    };
  }, [projectId, kind]);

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
      <div className="qm-terminal-tabs" role="tablist">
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
        <span className="qm-spacer" />
        <button type="button" className="qm-icon-button" aria-label="Hide terminal" title="Hide terminal" onClick={onHide}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="qm-terminal-pane" hidden={tab !== 'theme_dev'}>
        {devRunning ? (
          <TerminalHost key={devRun} projectId={projectId} kind="theme_dev" onExit={onDevExit} onFailed={onDevFailed} />
        ) : (
          <p className="qm-body-sm qm-muted">theme dev isn't running.</p>
        )}
      </div>
      <div className="qm-terminal-pane" hidden={tab !== 'shell'}>
        <TerminalHost projectId={projectId} kind="shell" />
      </div>
    </section>
  );
}
