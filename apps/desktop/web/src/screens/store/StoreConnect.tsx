// Connecting a Shopify store: the store field, the check whether the CLI can
// already reach the store, and the CLI's own sign-in in a hidden terminal.
import { useEffect, useId, useRef, useState } from 'react';
import { Check, ChevronRight, ExternalLink, Plus, Store } from 'lucide-react';
import { appClient, terminalClient } from '../../lib/clients';
import { errorText } from '../../lib/errors';
import { useMounted } from '../../lib/mounted';
import type { Project } from '../../lib/types';
import { OnboardingFrame } from '../onboarding/OnboardingFrame';
import { asksForKey, cleanTerminalOutput, readSignInOutput, storeFieldText, STORE_DOMAIN_ENDING } from './signInOutput';

export const SIGN_IN_COLS = 120;
export const SIGN_IN_ROWS = 40;
const CURSOR_DOWN = '\x1b[B';

type Phase = 'starting' | 'waiting' | 'checking' | 'failed';

interface Attempt {
  abandoned: boolean;
  id: number | null;
  output: string;
  pressedKey: boolean;
  chose: boolean;
}

export function ShopifySignIn({ store, onConnected, onCancel }: { store: string; onConnected: () => void; onCancel: () => void }) {
  const [phase, setPhase] = useState<Phase>('starting');
  const [code, setCode] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const [choices, setChoices] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attemptNumber, setAttemptNumber] = useState(0);
  const attempt = useRef<Attempt | null>(null);
  const connected = useRef(onConnected);
  connected.current = onConnected;

  useEffect(() => {
    const a: Attempt = { abandoned: false, id: null, output: '', pressedKey: false, chose: false };
    attempt.current = a;
    setCode(null);
    setLink(null);
    setChoices(null);
    setError(null);
    setPhase('starting');
    appClient
      .storeAuthSpawn(store, SIGN_IN_COLS, SIGN_IN_ROWS, (message) => {
        if (a.abandoned) return;
        if (message.type === 'data') {
          a.output += message.data;
          const clean = cleanTerminalOutput(a.output);
          const reading = readSignInOutput(clean);
          setCode(reading.code);
          setLink(reading.link);
          setChoices(a.chose ? null : reading.choices);
          if (reading.code || reading.choices) setPhase('waiting');
          if (!a.pressedKey && a.id !== null && asksForKey(clean)) {
            a.pressedKey = true;
            void terminalClient.write(a.id, '\r');
          }
          return;
        }
        const exitCode = message.code;
        a.id = null;
        setPhase('checking');
        appClient.storeCheck(store).then(
          () => connected.current(),
          (failure: unknown) => {
            setPhase('failed');
            setError(exitCode === 0 ? errorText(failure) : "Sign-in didn't finish. Try again, or use a Theme Access password instead.");
          },
        );
      })
      .then(
        (id) => {
          if (a.abandoned) void terminalClient.kill(id);
          else a.id = id;
        },
        (failure: unknown) => {
          if (a.abandoned) return;
          setPhase('failed');
          setError(errorText(failure));
        },
      );
    return () => {
      a.abandoned = true;
      if (a.id !== null) void terminalClient.kill(a.id);
      a.id = null;
    };
  }, [store, attemptNumber]);

  const choose = (index: number) => {
    const a = attempt.current;
    if (!a || a.chose || a.id === null) return;
    a.chose = true;
    void terminalClient.write(a.id, CURSOR_DOWN.repeat(index) + '\r');
    setChoices(null);
  };

  return (
    <div className="qm-shopify-signin">
      {phase === 'starting' && (
        <p className="qm-row qm-body-sm">
          <span className="qm-spinner" aria-hidden="true" /> Connecting to Shopify…
        </p>
      )}
      {phase === 'waiting' && choices && choices.length > 0 && !code && (
        <div className="qm-account-choices">
          <p className="qm-body-md-medium">Which Shopify account should Quillmere use?</p>
          {choices.map((choice, i) => (
            <button key={choice} type="button" className="qm-choice" onClick={() => choose(i)}>
              {/different account/i.test(choice) ? <Plus size={14} aria-hidden="true" /> : <Store size={14} aria-hidden="true" />}
              <span>{choice}</span>
              <ChevronRight size={14} aria-hidden="true" />
            </button>
          ))}
        </div>
      )}
      {phase === 'waiting' && code && (
        <div className="qm-signin-code">
          <p className="qm-body-sm">We opened Shopify in your browser. Check that it shows this code, then approve:</p>
          <code className="qm-code">{code}</code>
          <p className="qm-row qm-body-sm">
            <span className="qm-spinner" aria-hidden="true" /> Waiting for you to approve in the browser…
          </p>
          {link && (
            <button type="button" className="qm-button" onClick={() => void appClient.openShopifyLogin(link).catch(() => {})}>
              <ExternalLink size={14} aria-hidden="true" /> Open the page again
            </button>
          )}
        </div>
      )}
      {phase === 'checking' && (
        <p className="qm-row qm-body-sm">
          <span className="qm-spinner" aria-hidden="true" /> Checking your store…
        </p>
      )}
      {error && (
        <p role="alert" className="qm-error qm-body-sm">
          {error}
        </p>
      )}
      <ThemeAccessForm store={store} open={phase === 'failed'} onConnected={() => connected.current()} />
      <div className="qm-row">
        <button type="button" className="qm-button" onClick={onCancel}>
          Cancel
        </button>
        {phase === 'failed' && (
          <button type="button" className="qm-button" onClick={() => setAttemptNumber((n) => n + 1)}>
            Try again
          </button>
        )}
      </div>
    </div>
  );
}

// The other way in when the CLI's sign-in doesn't work: a password from the
// store's Theme Access app, kept by the back end and tried on the store.
export function ThemeAccessForm({ store, open: failed, onConnected }: { store: string; open: boolean; onConnected: () => void }) {
  const [shown, setShown] = useState(false);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  const mounted = useMounted();
  const open = shown || failed;
  if (!open)
    return (
      <button
        type="button"
        className="qm-link qm-body-sm"
        onClick={() => {
          setShown(true);
          requestAnimationFrame(() => field.current?.focus());
        }}
      >
        Use a Theme Access password instead
      </button>
    );
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await appClient.storeSavePassword(store, password);
      // The store check asks for the CLI's own sign-in; listing the themes
      // goes through the saved password, so it proves that one works.
      await appClient.storeThemes(store);
      if (mounted.current) onConnected();
    } catch (failure) {
      if (!mounted.current) return;
      setError(errorText(failure));
      field.current?.focus();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  return (
    <form
      className="qm-theme-access"
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        if (password.trim() && !busy) void save();
      }}
    >
      <label htmlFor={fieldId} className="qm-body-sm-medium">
        Theme Access password
      </label>
      <p className="qm-body-xs qm-muted">Install Shopify's Theme Access app in your store, create a password for Quillmere there and paste it here.</p>
      <div className="qm-row">
        <input
          ref={field}
          id={fieldId}
          type="password"
          autoComplete="off"
          spellCheck={false}
          value={password}
          aria-invalid={error ? true : undefined}
          onChange={(event) => setPassword(event.target.value)}
        />
        <button type="submit" className="qm-button primary" disabled={!password.trim() || busy}>
          {busy ? 'Checking…' : 'Use password'}
        </button>
      </div>
      {error && (
        <p role="alert" className="qm-error qm-body-sm">
          {error}
        </p>
      )}
    </form>
  );
}

export function StoreConnectStep({
  onNext,
  onBack,
  skippable = true,
  error: outsideError = null,
}: {
  onNext: (store: string | null) => void;
  onBack: () => void;
  skippable?: boolean;
  error?: string | null;
}) {
  const [text, setText] = useState('');
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [connected, setConnected] = useState<string | null>(null);
  const [signingIn, setSigningIn] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // Set by a paste, so that only a pasted address is cut to the store's name:
  // typing keeps every character, or "https://" would lose its slashes.
  const pasted = useRef(false);
  const fieldId = useId();
  const mounted = useMounted();

  const refuse = (message: string) => {
    setFieldError(message);
    field.current?.focus();
  };

  const connect = async () => {
    setError(null);
    // A full address typed out is read like a pasted one.
    const trimmed = storeFieldText(text).trim();
    if (!trimmed) {
      refuse("Type your store's name first.");
      return;
    }
    let domain: string;
    try {
      domain = await appClient.storeNormalize(trimmed.includes('.') ? trimmed : trimmed + STORE_DOMAIN_ENDING);
    } catch {
      if (mounted.current) refuse("That doesn't look like a Shopify store. Use the name from your admin's address, like your-store.");
      return;
    }
    if (!mounted.current) return;
    setFieldError(null);
    setBusy(true);
    try {
      await appClient.storeCheck(domain);
      if (mounted.current) setConnected(domain);
    } catch {
      // Whatever the reason, the CLI can't reach the store yet: sign in.
      if (mounted.current) setSigningIn(domain);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const shownError = error ?? outsideError;
  return (
    <OnboardingFrame
      step={1}
      title="Connect your Shopify store"
      sub="Quillmere previews your theme with your store's real products. Nothing changes on your live store until you publish."
      done={connected !== null}
      footer={
        <>
          <button type="button" className="qm-button" onClick={onBack}>
            Back
          </button>
          {connected === null && skippable && (
            <button type="button" className="qm-button" onClick={() => onNext(null)}>
              Skip for now
            </button>
          )}
          {connected !== null ? (
            <button type="button" className="qm-button primary" onClick={() => onNext(connected)}>
              Continue
            </button>
          ) : (
            <button type="button" className="qm-button primary" disabled={busy || signingIn !== null} onClick={() => void connect()}>
              <Store size={14} aria-hidden="true" /> {busy ? 'Checking…' : signingIn !== null ? 'Waiting for Shopify…' : 'Sign in with Shopify'}
            </button>
          )}
        </>
      }
    >
      {connected === null ? (
        <div className="qm-field">
          <label htmlFor={fieldId} className="qm-body-sm-medium">
            Your store
          </label>
          <span className="qm-input-with-suffix">
            <input
              id={fieldId}
              ref={field}
              placeholder="your-store"
              spellCheck={false}
              autoCapitalize="off"
              autoComplete="off"
              autoCorrect="off"
              autoFocus
              aria-invalid={fieldError !== null}
              disabled={signingIn !== null}
              value={text}
              onPaste={() => {
                pasted.current = true;
              }}
              onChange={(event) => {
                const value = event.target.value;
                setText(pasted.current ? storeFieldText(value) : value);
                pasted.current = false;
                setFieldError(null);
              }}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !busy && signingIn === null) {
                  event.preventDefault();
                  void connect();
                }
              }}
            />
            {!text.includes('.') && <span className="qm-suffix">{STORE_DOMAIN_ENDING}</span>}
          </span>
          {fieldError ? (
            <span role="alert" className="qm-error qm-body-xs">
              {fieldError}
            </span>
          ) : (
            <span className="qm-body-xs qm-muted">
              It's the name in your Shopify admin's address: for admin.shopify.com/store/your-store, type your-store. Pasting the full address works too.
            </span>
          )}
        </div>
      ) : (
        <div className="qm-field">
          <span className="qm-body-sm-medium">Your store</span>
          <div className="qm-connected-store">
            <Store size={16} aria-hidden="true" />
            <strong>{connected}</strong>
            <span className="qm-success qm-body-sm">
              <Check size={14} aria-hidden="true" /> Signed in on this computer
            </span>
            <button type="button" className="qm-button" onClick={() => setConnected(null)}>
              Change
            </button>
          </div>
        </div>
      )}
      {shownError && (
        <p role="alert" className="qm-error qm-body-sm">
          {shownError}
        </p>
      )}
      {signingIn !== null && (
        <ShopifySignIn
          store={signingIn}
          onConnected={() => {
            setConnected(signingIn);
            setSigningIn(null);
          }}
          onCancel={() => setSigningIn(null)}
        />
      )}
    </OnboardingFrame>
  );
}

// Connects a store to a project that has none. A failed save keeps the screen
// with the store shown and says why, so "Continue" can try again.
export function StoreConnectScreen({ project, onConnected, onCancel }: { project: Project; onConnected: (project: Project) => void; onCancel: () => void }) {
  const [error, setError] = useState<string | null>(null);
  return (
    <StoreConnectStep
      skippable={false}
      onBack={onCancel}
      error={error}
      onNext={(store) => {
        if (store === null) return;
        setError(null);
        appClient.projectSetStore(project.id, store).then(onConnected, (failure: unknown) => setError(errorText(failure)));
      }}
    />
  );
}
