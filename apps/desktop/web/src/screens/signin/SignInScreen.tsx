// Sign-in by a 6-digit code sent by e-mail, or in the system browser. It never
// switches screens itself: a signed-in account:changed makes AppRoot leave it.
import { useEffect, useRef, useState } from 'react';
import { ExternalLink, Globe, Lock, Sparkles } from 'lucide-react';
import { accountClient } from '../../lib/clients';
import { errorText } from '../../lib/errors';
import { useMounted } from '../../lib/mounted';
import { ErrorMessage } from '../../ui/ErrorMessage';
import { Logo } from '../../app/Logo';
import { Showcase } from './Showcase';

export const RESEND_SECONDS = 30;
const FREE_CREDITS = 150;

type Stage = { kind: 'email' } | { kind: 'code'; email: string; challengeId: string };

// What typing or pasting leaves in the code field: its digits, at most six.
export function codeDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}

export function SignInScreen({ lastError, initialWaiting = false }: { lastError: string | null; initialWaiting?: boolean }) {
  const [stage, setStage] = useState<Stage>({ kind: 'email' });
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(initialWaiting);
  const [countdown, setCountdown] = useState(0);
  // The busy flag as of now, for the auto-verify that a keystroke starts.
  const running = useRef(false);
  const mounted = useMounted();

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((s) => s - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  async function run<T>(job: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> {
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      return { ok: true, value: await job() };
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
      return { ok: false };
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }

  async function sendCode() {
    const address = email.trim();
    const result = await run(() => accountClient.codeStart(address));
    if (!result.ok || !mounted.current) return;
    setStage({ kind: 'code', email: address, challengeId: result.value });
    setCode('');
    setCountdown(RESEND_SECONDS);
  }

  function verify(digits: string) {
    if (stage.kind !== 'code' || digits.length !== 6 || running.current) return;
    void run(() => accountClient.codeVerify(stage.challengeId, digits));
  }

  async function browserSignIn() {
    const result = await run(() => accountClient.signIn());
    if (result.ok && mounted.current) setWaiting(true);
  }

  let view: React.ReactNode;
  if (waiting) {
    view = (
      <div className="qm-signin-waiting">
        <Globe size={28} aria-hidden="true" />
        <h1 className="qm-heading-h2">Finish signing in in your browser</h1>
        <p className="qm-body-md">When you’re done there, your browser sends you back here automatically.</p>
        <div className="qm-row">
          <button type="button" className="qm-button" disabled={busy} onClick={() => void browserSignIn()}>
            <ExternalLink size={14} aria-hidden="true" /> Open the page again
          </button>
          <button type="button" className="qm-button" onClick={() => setWaiting(false)}>
            Use a code instead
          </button>
        </div>
      </div>
    );
  } else if (stage.kind === 'email') {
    view = (
      <form
        noValidate
        className="qm-signin-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (!busy && email.trim()) void sendCode();
        }}
      >
        <h1 className="qm-heading-h2">Sign in to Quillmere</h1>
        <p className="qm-body-md">
          Enter your email and we’ll send you a 6-digit code. New here? This creates your account, with {FREE_CREDITS} free AI credits to start.
        </p>
        <label className="qm-field">
          <span className="qm-body-sm-medium">Email</span>
          <input
            type="email"
            required
            autoComplete="email"
            autoFocus
            placeholder="you@example.com"
            value={email}
            onChange={(event) => setEmail(event.target.value)}
          />
        </label>
        <button type="submit" className="qm-button primary" disabled={busy || !email.trim()}>
          {busy ? 'Sending…' : 'Email me a code'}
        </button>
      </form>
    );
  } else {
    view = (
      <form
        noValidate
        className="qm-signin-form"
        onSubmit={(event) => {
          event.preventDefault();
          verify(code);
        }}
      >
        <h1 className="qm-heading-h2">Check your email</h1>
        <p className="qm-body-md">
          We sent a 6-digit code to <strong>{stage.email}</strong>. It works for 10 minutes.
        </p>
        <input
          className="qm-code-input"
          inputMode="numeric"
          autoComplete="one-time-code"
          aria-label="6-digit code"
          maxLength={6}
          placeholder="000000"
          autoFocus
          value={code}
          onChange={(event) => {
            const digits = codeDigits(event.target.value);
            setCode(digits);
            if (digits.length === 6) verify(digits);
          }}
        />
        <button type="submit" className="qm-button primary" disabled={busy || code.length < 6}>
          {busy ? 'Signing in…' : 'Sign in'}
        </button>
        <div className="qm-row">
          <button type="button" className="qm-link" disabled={busy || countdown > 0} onClick={() => void sendCode()}>
            {countdown > 0 ? `Send a new code in ${countdown}s` : 'Send a new code'}
          </button>
          <button
            type="button"
            className="qm-link"
            onClick={() => {
              setStage({ kind: 'email' });
              setError(null);
            }}
          >
            Use a different email
          </button>
        </div>
      </form>
    );
  }

  return (
    <div className="qm-signin">
      <section className="qm-signin-brand">
        <div className="qm-brand-line">
          <Logo size={25} animated /> <span className="qm-heading-h3">Quillmere</span>
        </div>
        <h2 className="qm-signin-headline">Change your Shopify store by describing it.</h2>
        <Showcase />
        <ul className="qm-facts">
          <li>
            <Sparkles size={14} /> {FREE_CREDITS} free AI credits to start
          </li>
          <li>
            <Lock size={14} /> Your theme stays on this computer
          </li>
        </ul>
      </section>
      <section className="qm-signin-work">
        {view}
        <ErrorMessage text={error ?? lastError} />
        <p className="qm-notice qm-body-sm">
          <Lock size={14} aria-hidden="true" /> There’s no password. The code works once, only in this app.
        </p>
        {!waiting && (
          <button type="button" className="qm-link" disabled={busy} onClick={() => void browserSignIn()}>
            Sign in with your browser instead
          </button>
        )}
      </section>
    </div>
  );
}
