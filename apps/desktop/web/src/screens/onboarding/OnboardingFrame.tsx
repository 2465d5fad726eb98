// The frame every onboarding step shares (and the store connection screen):
// the step list, the step's page with its actions, and a drawing of the step.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, Lock, Store } from 'lucide-react';
import { Logo } from '../../app/Logo';

export const STEP_NAMES = ['Get Quillmere ready', 'Connect your store', 'Choose your theme', 'Set it up'] as const;

function useTicker(periodMs: number, count: number): number {
  const [index, setIndex] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), periodMs);
    return () => clearInterval(timer);
  }, [periodMs, count]);
  return index;
}

function ToolsDrawing() {
  const tools = [
    ['Node.js', 'Runs the Shopify tools'],
    ['Shopify CLI', 'Previews and publishes'],
    ['Theme Check', 'Catches mistakes early'],
  ];
  return (
    <div className="qm-drawing-card">
      <strong>Quillmere</strong>
      {tools.map(([name, what], i) => (
        <div key={name} className="qm-drawing-tool" style={{ animationDelay: `${i * 0.9}s` }}>
          <span>{name}</span> <small>{what}</small> <Check size={12} style={{ animationDelay: `${i * 0.9 + 0.5}s` }} />
        </div>
      ))}
    </div>
  );
}

export const DAWN_OPTION = 'Start fresh with Dawn';

// The drawing names the choices the page offers: the store's themes and
// Dawn; until they are known, the two kinds of choice.
function ThemesDrawing({ chosen, options }: { chosen: string | null; options: string[] | null }) {
  const names = options && options.length > 0 ? options : ['Your live theme', DAWN_OPTION];
  const index = useTicker(2000, names.length);
  const current = chosen !== null && names.includes(chosen) ? names.indexOf(chosen) : index;
  return (
    <div className="qm-drawing-themes">
      {names.map((name, i) => (
        <div key={name} className={`qm-drawing-theme${i === current ? ' current' : ''}`}>
          {name}
        </div>
      ))}
    </div>
  );
}

function Drawing({ step, done, chosen, options }: { step: number; done: boolean; chosen: string | null; options: string[] | null }) {
  switch (step) {
    case 0:
      return <ToolsDrawing />;
    case 1:
      return (
        <div className="qm-drawing-link">
          <span>This computer</span> <Lock size={14} /> <span>Your store</span>
          <p>Shopify signs you in. Quillmere never sees your password.</p>
        </div>
      );
    case 2:
      return <ThemesDrawing chosen={chosen} options={options} />;
    default:
      return (
        <div className="qm-drawing-store">
          <Store size={14} /> <strong>Aurora</strong>
          <p>Your theme, ready to change</p>
          {done && <Check size={14} />}
        </div>
      );
  }
}

export function OnboardingFrame({
  step,
  title,
  sub,
  children,
  footer,
  done = false,
  chosen = null,
  options = null,
}: {
  step: number;
  title: string;
  sub: ReactNode;
  children?: ReactNode;
  footer: ReactNode;
  done?: boolean;
  chosen?: string | null;
  // The choices of the step's page, named the same in the drawing.
  options?: string[] | null;
}) {
  const actions = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!done) return;
    const primary = actions.current?.querySelector<HTMLButtonElement>('button.primary:not(:disabled)');
    primary?.focus({ preventScroll: true });
  }, [done]);
  const last = STEP_NAMES.length - 1;
  return (
    <div className="qm-onboarding">
      <aside className="qm-steps">
        <div className="qm-brand-line">
          <Logo size={25} animated /> <span className="qm-heading-h3">Quillmere</span>
        </div>
        <ol>
          {STEP_NAMES.map((name, i) => {
            const finished = i < step || (i === step && done);
            return (
              <li key={name} className={i === step ? 'current' : ''} aria-current={i === step ? 'step' : undefined}>
                <span className="qm-step-mark">{finished ? <Check size={12} aria-label="done" /> : i + 1}</span> {name}
              </li>
            );
          })}
        </ol>
        <div className="qm-step-line" aria-hidden="true">
          <span style={{ height: `${(step / last) * 100}%` }} />
        </div>
        <p className="qm-notice qm-body-xs">
          <Lock size={12} aria-hidden="true" /> Your theme stays on this computer, and your Shopify login never leaves it.
        </p>
      </aside>
      <section className="qm-step-page">
        <h1 className="qm-heading-h2">{title}</h1>
        <p className="qm-body-md qm-muted">{sub}</p>
        <div className="qm-step-content">{children}</div>
        <div className="qm-step-actions" ref={actions}>
          {footer}
        </div>
      </section>
      <aside className="qm-step-drawing" aria-hidden="true">
        <Drawing step={step} done={done} chosen={chosen} options={options} />
      </aside>
    </div>
  );
}
