import { useRef, useState, type ButtonHTMLAttributes } from 'react';
import { useMounted } from '../lib/mounted';

type Props = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'onClick'> & {
  // The job the button starts; the button stays busy until it settles.
  onClick: () => Promise<unknown> | void;
  busyLabel?: string;
  variant?: 'primary' | 'secondary';
};

// A button that shows progress while its job runs and can't start it twice.
export function BusyButton({ onClick, busyLabel, variant = 'secondary', disabled, children, className, ...rest }: Props) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useMounted();
  const start = () => {
    if (running.current) return;
    const job = onClick();
    if (!job || typeof (job as Promise<unknown>).finally !== 'function') return;
    running.current = true;
    setBusy(true);
    (job as Promise<unknown>)
      .catch(() => {})
      .finally(() => {
        running.current = false;
        if (mounted.current) setBusy(false);
      });
  };
  return (
    <button
      type="button"
      {...rest}
      className={`qm-button ${variant === 'primary' ? 'primary' : ''} ${className ?? ''}`.trim()}
      disabled={disabled || busy}
      aria-busy={busy}
      onClick={start}
    >
      {busy && <span className="qm-spinner" aria-hidden="true" />}
      {busy && busyLabel ? busyLabel : children}
    </button>
  );
}
