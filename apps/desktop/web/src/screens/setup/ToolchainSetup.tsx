// The interface side of the private toolchain install: check, install with
// progress, retry; the gate in front of everything while it isn't ready; and
// the onboarding's first step, which on systems where the application can't
// install it lists the tools found on the computer.
import { useEffect, useRef, useState } from 'react';
import { Check, Copy, RefreshCw } from 'lucide-react';
import { appClient } from '../../lib/clients';
import { errorText } from '../../lib/errors';
import { asSentence, megabytes } from '../../lib/format';
import type { RuntimeStatus, ToolStatus } from '../../lib/types';

export type SetupPhase =
  | { kind: 'checking' }
  | { kind: 'download'; done: number; total: number }
  | { kind: 'install' }
  | { kind: 'ready' }
  | { kind: 'failed'; message: string };

// 0 to 100: the download's share while its total is known, full while
// installing, else nothing.
export function progressValue(phase: SetupPhase): number {
  if (phase.kind === 'download' && phase.total > 0) return Math.min(100, Math.round((phase.done / phase.total) * 100));
  if (phase.kind === 'install') return 100;
  return 0;
}

// A failure as the widget shows it: without "Error: ", trimmed, a sentence.
export function setupFailureText(error: unknown): string {
  return asSentence(errorText(error).trim());
}

export function ToolchainSetup({ onStatus }: { onStatus: (status: RuntimeStatus) => void }) {
  const [phase, setPhase] = useState<SetupPhase>({ kind: 'checking' });
  const [status, setStatus] = useState<RuntimeStatus | null>(null);
  const [run, setRun] = useState(0);
  const report = useRef(onStatus);
  report.current = onStatus;

  useEffect(() => {
    let live = true;
    const set = (next: SetupPhase) => live && setPhase(next);
    (async () => {
      try {
        const first = await appClient.runtimeStatus();
        if (!live) return;
        setStatus(first);
        if (first.ready || !first.supported) {
          set({ kind: 'ready' });
          report.current(first);
          return;
        }
        set({ kind: 'download', done: 0, total: 0 });
        await appClient.runtimeInstall((message) => {
          if (message.step === 'download') set({ kind: 'download', done: message.done, total: message.total });
          else if (message.step === 'install') set({ kind: 'install' });
        });
        const after = await appClient.runtimeStatus();
        if (!live) return;
        setStatus(after);
        if (after.ready) {
          set({ kind: 'ready' });
          report.current(after);
        } else {
          set({ kind: 'failed', message: "Setup didn't finish." });
        }
      } catch (error) {
        set({ kind: 'failed', message: setupFailureText(error) });
      }
    })();
    return () => {
      live = false;
    };
  }, [run]);

  if (phase.kind === 'ready') {
    if (!status?.supported) return null;
    return (
      <div className="qm-setup-ready" role="status">
        <Check size={16} aria-hidden="true" />
        <div>
          <p className="qm-body-md-medium">The Shopify tools are ready</p>
          <p className="qm-body-sm qm-muted">
            Shopify CLI {status.shopifyCliVersion}, Node.js {status.nodeVersion}
          </p>
        </div>
      </div>
    );
  }
  if (phase.kind === 'failed') {
    return (
      <div className="qm-setup-failed">
        <p role="alert" className="qm-error qm-body-sm">
          Quillmere couldn't set up the Shopify tools: {phase.message} Check your internet connection and try again.
        </p>
        <button
          type="button"
          className="qm-button"
          onClick={() => {
            setPhase({ kind: 'checking' });
            setRun((n) => n + 1);
          }}
        >
          Try again
        </button>
      </div>
    );
  }
  const title =
    phase.kind === 'checking' ? "Checking what's needed…" : phase.kind === 'download' ? 'Downloading the Shopify tools' : 'Installing the Shopify tools';
  const value = progressValue(phase);
  return (
    <div className="qm-setup-progress">
      <div className="qm-row">
        <span className="qm-spinner" aria-hidden="true" />
        <span className="qm-body-md-medium">{title}</span>
        {phase.kind === 'download' && phase.total > 0 && (
          <span className="qm-setup-bytes qm-body-sm qm-muted">
            {megabytes(phase.done)} / {megabytes(phase.total)}
          </span>
        )}
      </div>
      {phase.kind !== 'checking' && (
        <div
          className={`qm-progress${phase.kind === 'install' ? ' moving' : ''}`}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={phase.kind === 'install' ? undefined : value}
        >
          <span style={{ width: `${phase.kind === 'install' ? 100 : value}%` }} />
        </div>
      )}
      <p className="qm-body-sm qm-muted">This happens once and usually takes under a minute. Nothing else is installed on your computer.</p>
    </div>
  );
}

export function SetupGate({ onStatus }: { onStatus: (status: RuntimeStatus) => void }) {
  return (
    <div className="qm-center">
      <div className="qm-card qm-setup-gate">
        <h1 className="qm-heading-h2">Getting Quillmere ready</h1>
        <p className="qm-body-md qm-muted">
          Quillmere now sets up the Shopify tools it needs itself, so your computer doesn't need them installed.
        </p>
        <ToolchainSetup onStatus={onStatus} />
      </div>
    </div>
  );
}

const BADGES: Record<ToolStatus['state'], (tool: ToolStatus) => [string, string]> = {
  ready: () => ['Ready', 'success'],
  missing: () => ['Missing', 'danger'],
  outdated: (tool) => [`Needs ${tool.minimum ?? ''}+`, 'warning'],
};

// The step's state: whether "Continue" is enabled (and the step done).
export function toolchainStepDone(status: RuntimeStatus | null, tools: ToolStatus[] | null): boolean {
  if (!status) return false;
  if (!status.supported) return tools !== null && tools.every((t) => t.state === 'ready');
  return status.ready;
}

// The content of the onboarding's first step; `frame` lays it out.
export function useToolchainStep() {
  const [status, setStatus] = useState<RuntimeStatus | null>(null);
  const [tools, setTools] = useState<ToolStatus[] | null>(null);
  const [check, setCheck] = useState(0);
  const unsupported = status !== null && !status.supported;

  useEffect(() => {
    if (!unsupported) return;
    let live = true;
    setTools(null);
    // A failure stays at "Checking…" and reaches the log as an unhandled rejection.
    void appClient.envCheck().then((list) => live && setTools(list));
    return () => {
      live = false;
    };
  }, [unsupported, check]);

  const content = (
    <>
      <ToolchainSetup onStatus={setStatus} />
      {unsupported && (
        <div className="qm-tools">
          <p className="qm-body-sm">On this system Quillmere uses the Node.js and Shopify CLI installed on your computer:</p>
          {tools === null ? (
            <p className="qm-body-sm qm-muted">Checking…</p>
          ) : (
            <>
              <ul className="qm-tool-list">
                {tools.map((tool) => {
                  const [badge, tone] = BADGES[tool.state](tool);
                  return (
                    <li key={tool.id} className="qm-tool-row">
                      <span className="qm-body-sm-medium">{tool.name}</span>
                      <span className="qm-body-sm qm-muted">{tool.purpose}</span>
                      <span className="qm-body-sm">{tool.version ?? 'not found'}</span>
                      <span className={`qm-badge ${tone}`}>{badge}</span>
                    </li>
                  );
                })}
              </ul>
              {tools
                .filter((tool) => tool.state !== 'ready')
                .map((tool) => (
                  <div key={tool.id} className="qm-install-block">
                    <p className="qm-body-sm-medium">Install {tool.name}</p>
                    {tool.install.map((line) => (
                      <div key={line} className="qm-command-line">
                        <code>$ {line}</code>
                        <button type="button" className="qm-button" onClick={() => void navigator.clipboard?.writeText(line)}>
                          <Copy size={12} aria-hidden="true" /> Copy
                        </button>
                      </div>
                    ))}
                  </div>
                ))}
            </>
          )}
        </div>
      )}
    </>
  );
  const recheck = unsupported ? (
    <button type="button" className="qm-button" onClick={() => setCheck((n) => n + 1)}>
      <RefreshCw size={14} aria-hidden="true" /> Re-check
    </button>
  ) : null;
  return { content, recheck, done: toolchainStepDone(status, tools) };
}
