// "Send to Shopify": the pre-flight checks, the choice of destination, the
// typed store handle before anything goes live, the push or publish, and the
// result afterwards.
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, Copy, X, XCircle } from 'lucide-react';
import { deployClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { useMounted } from '../lib/mounted';
import { Dialog } from '../ui/Dialog';
import type { Project, StoreTheme } from '../lib/types';
import { ShopifySignIn } from '../screens/store/StoreConnect';
import { STORE_DOMAIN_ENDING } from '../screens/store/signInOutput';

export type Destination = 'unpublished' | 'share' | 'live' | 'existing';
export interface PreflightItem {
  id: string;
  status: 'ok' | 'warn' | 'block';
  text: string;
}
export interface PreflightCheck {
  items: PreflightItem[];
  blocked: boolean;
}
export interface PreflightResult {
  unpublished: PreflightCheck;
  share: PreflightCheck;
  live: PreflightCheck;
  existing: PreflightCheck;
  themes: StoreTheme[];
  files: number;
  liveTheme: StoreTheme | null;
  editorChanges: string[];
  editorConflicts?: string[];
}
// What "Bring them in" answers: the files written, and those both sides changed, left as they are here.
export interface PullResult {
  brought: string[];
  conflicts: string[];
}
export interface PushResult {
  theme: { id: number; name: string; role: string; previewUrl: string | null; editorUrl: string | null };
  published: boolean;
  files: number;
  ms: number;
  sha: string;
  // The theme reached the store but its record couldn't be saved.
  warning?: string;
}
export interface PublishTarget {
  themeId: number;
  themeName: string;
}

const MAX_NAME = 50;
export const SLOW_CHECKS_MS = 30_000;

export function defaultThemeName(projectName: string, now: Date = new Date()): string {
  const suffix = ` (${now.toLocaleDateString('en-US', { month: 'short', day: 'numeric' })})`;
  const whole = projectName + suffix;
  return whole.length <= MAX_NAME ? whole : projectName.slice(0, MAX_NAME - suffix.length) + suffix;
}

// Minutes and two-digit seconds: 0:07, 1:02.
export function clock(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, '0')}`;
}

// A push the store refused because the CLI's sign-in no longer holds: the
// CLI says to run a command of its own; the merchant signs in here instead.
export const SIGN_IN_AGAIN = "Shopify didn't accept Quillmere's sign-in for this store. Sign in with Shopify again, then send it once more.";
export function pushFailureText(text: string): { text: string; signIn: boolean } {
  if (/shopify auth logout|auth logout|shopify auth login|not authori[sz]ed|\b401\b|log in again|login again/i.test(text)) return { text: SIGN_IN_AGAIN, signIn: true };
  return { text, signIn: false };
}

export function storeHandleOf(domain: string | null): string {
  return (domain ?? '').replace(STORE_DOMAIN_ENDING, '');
}

function DialogFrame({ label, onEscape, children }: { label: string; onEscape: () => void; children: React.ReactNode }) {
  return (
    <Dialog label={label} className="qm-modal qm-push-dialog" onClose={onEscape}>
      {children}
    </Dialog>
  );
}

export function PreflightList({
  result,
  error,
  destination,
  brought,
  signingIn,
  onRecheck,
  onBringIn,
  onSignIn,
}: {
  result: PreflightResult | null;
  error: string | null;
  destination: Destination;
  brought: string[] | null;
  signingIn: boolean;
  onRecheck: () => void;
  onBringIn: () => void;
  onSignIn: () => void;
}) {
  const mark = (status: PreflightItem['status']) =>
    status === 'ok' ? <Check size={14} aria-label="ok" /> : status === 'warn' ? <AlertTriangle size={14} aria-label="warning" /> : <XCircle size={14} aria-label="blocked" />;
  return (
    <section className="qm-preflight">
      <header className="qm-row">
        <h3 className="qm-heading-h3">Before sending</h3>
        <span className="qm-spacer" />
        {(result || error) && (
          <button type="button" className="qm-link" onClick={onRecheck}>
            Check again
          </button>
        )}
      </header>
      {error ? (
        <ul className="qm-preflight-items">
          <li data-status="block">
            {mark('block')} {error}
          </li>
        </ul>
      ) : result ? (
        <ul className="qm-preflight-items">
          {result[destination].items.map((item) => (
            <li key={item.id} data-status={item.status}>
              {mark(item.status)} <span>{item.text}</span>
              {item.id === 'editor' &&
                result.editorChanges.length > 0 &&
                (brought === null ? (
                  <button type="button" className="qm-button" onClick={onBringIn}>
                    Bring them in
                  </button>
                ) : (
                  <span className="qm-badge success">
                    Brought in {brought.length} {brought.length === 1 ? 'file' : 'files'}
                  </span>
                ))}
              {item.id === 'store' && item.text.includes('Sign in with Shopify') && !signingIn && (
                <button type="button" className="qm-button" onClick={onSignIn}>
                  Sign in with Shopify
                </button>
              )}
              {item.id === 'check' && item.status === 'block' && <span className="qm-body-xs qm-muted">see Theme health</span>}
            </li>
          ))}
        </ul>
      ) : (
        <p className="qm-row qm-body-sm">
          <span className="qm-spinner" aria-hidden="true" /> Checking your theme and store…
        </p>
      )}
    </section>
  );
}

export function PushDialog({
  project,
  initial,
  publishTarget,
  onClose,
  onPushed,
  onPublished,
}: {
  project: Project;
  initial: Destination;
  publishTarget: PublishTarget | null;
  onClose: () => void;
  onPushed: (result: PushResult, destination: Destination) => void;
  onPublished: (target: PublishTarget, warning?: string) => void;
}) {
  const [choice, setChoice] = useState<'save' | 'live'>(publishTarget || initial === 'live' ? 'live' : 'save');
  const [saveTarget, setSaveTarget] = useState<'new' | 'existing'>(initial === 'existing' ? 'existing' : 'new');
  const [result, setResult] = useState<PreflightResult | null>(null);
  const [preflightError, setPreflightError] = useState<string | null>(null);
  const [step, setStep] = useState<'choose' | 'confirm' | 'running'>(publishTarget ? 'confirm' : 'choose');
  const [typed, setTyped] = useState('');
  const [pushError, setPushError] = useState<string | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [brought, setBrought] = useState<string[] | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [offerSignIn, setOfferSignIn] = useState(false);
  const signInButton = useRef<HTMLButtonElement>(null);
  const primaryButton = useRef<HTMLButtonElement>(null);
  // After a failure the button that ran is gone: focus goes to what the
  // merchant does next.
  useEffect(() => {
    if (pushError) (offerSignIn ? signInButton.current : primaryButton.current)?.focus();
  }, [pushError, offerSignIn]);
  const [slow, setSlow] = useState(false);
  const [themeId, setThemeId] = useState<number | null>(null);
  const [copied, setCopied] = useState(false);
  const [checkRun, setCheckRun] = useState(0);
  const mounted = useMounted();

  const name = defaultThemeName(project.name);
  const handle = storeHandleOf(project.storeDomain);
  const destination: Destination = choice === 'live' ? 'live' : saveTarget === 'existing' ? 'existing' : initial === 'share' ? 'share' : 'unpublished';

  // The checks, on opening and on each "Check again".
  useEffect(() => {
    if (publishTarget) return;
    let live = true;
    setResult(null);
    setPreflightError(null);
    setSlow(false);
    const timer = setTimeout(() => live && setSlow(true), SLOW_CHECKS_MS);
    deployClient.preflight(project.id).then(
      (answer) => {
        if (!live) return;
        clearTimeout(timer);
        setResult(answer);
      },
      (failure: unknown) => {
        if (!live) return;
        clearTimeout(timer);
        setPreflightError(errorText(failure));
      },
    );
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [checkRun]);

  // The theme to replace by default: the newest one this project sent that
  // is still on the store.
  useEffect(() => {
    if (!result || result.themes.length === 0) return;
    if (themeId !== null && result.themes.some((t) => t.id === themeId)) return;
    let live = true;
    deployClient
      .history(project.id)
      .catch(() => [])
      .then((records) => {
        if (!live) return;
        const listed = new Set(result.themes.map((t) => t.id));
        const record = records.find((r) => listed.has(r.themeId));
        setThemeId(record ? record.themeId : result.themes[0].id);
        if (record && initial === 'unpublished') setSaveTarget('existing');
      });
    return () => {
      live = false;
    };
  }, [result]);

  useEffect(() => {
    if (step !== 'running') return;
    const started = Date.now();
    setElapsed(0);
    const timer = setInterval(() => setElapsed((Date.now() - started) / 1000), 500);
    return () => clearInterval(timer);
  }, [step]);

  const run = async () => {
    setPushError(null);
    const back = choice === 'live' || publishTarget ? 'confirm' : 'choose';
    setStep('running');
    try {
      if (publishTarget) {
        const answer = await deployClient.publish(project.id, publishTarget.themeId, typed);
        if (mounted.current) onPublished(publishTarget, answer?.warning);
      } else {
        const answer: PushResult = await deployClient.push(
          project.id,
          destination,
          name,
          destination === 'live' ? typed : null,
          destination === 'existing' ? themeId : null,
        );
        if (mounted.current) onPushed(answer, destination);
      }
    } catch (failure) {
      if (!mounted.current) return;
      const told = pushFailureText(errorText(failure));
      setPushError(told.text);
      setOfferSignIn(told.signIn);
      setStep(back);
    }
  };

  const checksRunning = !publishTarget && !result && !preflightError && !slow;
  const blocked = result !== null && result[destination].blocked !== false;
  const primaryDisabled = checksRunning || blocked || (destination === 'existing' && themeId === null) || step === 'running';
  const primaryLabel = { live: 'Publish live…', share: 'Save & copy link', existing: 'Replace saved theme', unpublished: 'Save to Shopify' }[destination];
  const matches = typed.trim() === handle;
  const running = step === 'running';
  const title = publishTarget ? `Publish \u201c${publishTarget.themeName}\u201d` : `Send ${project.name} to Shopify`;

  let body: React.ReactNode;
  if (step === 'running') {
    const files = result ? String(result.files) : '';
    body = (
      <div className="qm-push-running" aria-live="polite">
        <span className="qm-spinner" aria-hidden="true" />
        <p className="qm-body-md">
          {publishTarget
            ? 'Publishing…'
            : destination === 'live'
              ? `Uploading ${files} files, then publishing…`
              : `Uploading ${files} files to \u201c${name}\u201d…`}
        </p>
        <span className="qm-push-clock">{clock(elapsed)}</span>
        <p className="qm-body-xs qm-muted">Large themes take a minute. Keep Quillmere open until it finishes.</p>
      </div>
    );
  } else if (step === 'confirm') {
    const subject = publishTarget ? `\u201c${publishTarget.themeName}\u201d` : `A new theme \u201c${name}\u201d`;
    const current = result?.liveTheme ? ` \u201c${result.liveTheme.name}\u201d` : '';
    body = (
      <div className="qm-push-confirm">
        <p className="qm-warning qm-body-sm">
          <AlertTriangle size={14} aria-hidden="true" /> {subject} becomes what customers see on {project.storeDomain}. The current live theme{current} stays in your theme library, so you can switch back.
        </p>
        <p className="qm-row qm-body-sm">
          Type <code>{handle}</code> to confirm
          <button
            type="button"
            className="qm-icon-button"
            title="Copy"
            aria-label={`Copy ${handle}`}
            onClick={() => navigator.clipboard?.writeText(handle).then(() => mounted.current && setCopied(true), () => {})}
          >
            <Copy size={14} aria-hidden="true" /> {copied ? 'Copied' : ''}
          </button>
        </p>
        <input
          autoFocus
          spellCheck={false}
          autoComplete="off"
          aria-label="Store handle"
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && matches) void run();
          }}
        />
        <button type="button" className="qm-button danger" disabled={!matches} onClick={() => void run()}>
          Publish to live store
        </button>
      </div>
    );
  } else {
    body = (
      <>
        <div className="qm-destinations" role="radiogroup" aria-label="Where to send it">
          <label className={`qm-destination${choice === 'save' ? ' chosen' : ''}`}>
            <input type="radio" name="destination" value="save" aria-label="Save without publishing" checked={choice === 'save'} onChange={() => setChoice('save')} />
            <span className="qm-body-md-medium">Save without publishing</span> <span className="qm-badge success">Recommended</span>
            <span className="qm-body-sm qm-muted">Customers won't see it. You can preview it, share a link and publish it later.</span>
          </label>
          {choice === 'save' && result && result.themes.length > 0 && (
            <label className="qm-field">
              <span className="qm-body-sm-medium">Save as</span>
              <select
                value={saveTarget === 'existing' && themeId !== null ? String(themeId) : 'new'}
                onChange={(event) => {
                  if (event.target.value === 'new') setSaveTarget('new');
                  else {
                    setSaveTarget('existing');
                    setThemeId(Number(event.target.value));
                  }
                }}
              >
                <option value="new">A new theme, {`\u201c${name}\u201d`}</option>
                {result.themes.map((t) => (
                  <option key={t.id} value={String(t.id)}>
                    Replace {`\u201c${t.name}\u201d`}
                  </option>
                ))}
              </select>
            </label>
          )}
          <label className={`qm-destination${choice === 'live' ? ' chosen' : ''}`}>
            <input type="radio" name="destination" value="live" aria-label="Publish to your live store" checked={choice === 'live'} onChange={() => setChoice('live')} />
            <span className="qm-body-md-medium">Publish to your live store</span> <span className="qm-badge danger">Customers will see it</span>
            <span className="qm-body-sm qm-muted">Replaces the theme customers see now. Your current theme stays in your library, so you can switch back.</span>
          </label>
        </div>
        <PreflightList
          result={result}
          error={preflightError}
          destination={destination}
          brought={brought}
          signingIn={signingIn}
          onRecheck={() => setCheckRun((n) => n + 1)}
          onBringIn={() =>
            deployClient.pullEditor(project.id).then(
              (answer) => {
                if (!mounted.current) return;
                setBrought(answer.brought);
                setCheckRun((n) => n + 1);
              },
              (failure: unknown) => mounted.current && setPushError(errorText(failure)),
            )
          }
          onSignIn={() => setSigningIn(true)}
        />
        {signingIn && project.storeDomain && (
          <ShopifySignIn
            store={project.storeDomain}
            onConnected={() => {
              setSigningIn(false);
              setCheckRun((n) => n + 1);
            }}
            onCancel={() => setSigningIn(false)}
          />
        )}
        {!result && preflightError && <p className="qm-body-sm qm-muted">The checks didn't run. You can still send it; Shopify reports any problem.</p>}
        {!result && !preflightError && slow && <p className="qm-body-sm qm-muted">The checks are taking a while. You can send it anyway.</p>}
        <button
          ref={primaryButton}
          type="button"
          className="qm-button primary"
          disabled={primaryDisabled}
          onClick={() => (destination === 'live' ? setStep('confirm') : void run())}
        >
          {checksRunning ? (
            <>
              <span className="qm-spinner" aria-hidden="true" /> Checking…
            </>
          ) : (
            primaryLabel
          )}
        </button>
      </>
    );
  }

  return (
    <DialogFrame label={title} onEscape={() => !running && onClose()}>
      <header className="qm-account-head">
        <div>
          <h2 className="qm-heading-h3">{title}</h2>
          <p className="qm-body-sm qm-muted">{project.storeDomain}</p>
        </div>
        <button type="button" className="qm-icon-button" aria-label="Close" disabled={running} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      {body}
      {pushError && (
        <p role="alert" className="qm-error qm-body-sm">
          {pushError}
        </p>
      )}
      {pushError && offerSignIn && !signingIn && step !== 'running' && (
        <button
          ref={signInButton}
          type="button"
          className="qm-button"
          onClick={() => {
            setOfferSignIn(false);
            setPushError(null);
            setSigningIn(true);
          }}
        >
          Sign in with Shopify
        </button>
      )}
      <footer className="qm-modal-foot">
        <span className="qm-body-xs qm-muted">Publishing live always asks again.</span>
        {step === 'confirm' && !publishTarget ? (
          <button type="button" className="qm-button" onClick={() => setStep('choose')}>
            Back
          </button>
        ) : (
          <button type="button" className="qm-button" disabled={running} onClick={onClose}>
            Cancel
          </button>
        )}
      </footer>
    </DialogFrame>
  );
}

export function PushSuccessDialog({
  projectId,
  store,
  result,
  copied,
  onPublish,
  onClose,
}: {
  projectId: string;
  store: string;
  result: PushResult;
  copied: boolean;
  onPublish: () => void;
  onClose: () => void;
}) {
  const [linkCopied, setLinkCopied] = useState(false);
  const { theme, published } = result;
  const open = (url: string) => void deployClient.open(projectId, url).catch(() => {});
  return (
    <DialogFrame label={published ? 'Your theme is live!' : 'Saved to your store'} onEscape={onClose}>
      <h2 className="qm-heading-h3">{published ? 'Your theme is live!' : 'Saved to your store'}</h2>
      {published ? (
        <>
          <p className="qm-body-sm">
            {`\u201c${theme.name}\u201d`} is now what customers see on <strong>{store}</strong>.
          </p>
          <p className="qm-body-sm qm-muted">Shopify can take a few minutes to show it everywhere. If you still see the old design, wait a minute and refresh.</p>
        </>
      ) : (
        <p className="qm-body-sm">
          {`\u201c${theme.name}\u201d`} is on <strong>{store}</strong> as an unpublished theme. Customers won't see it until you publish it.
        </p>
      )}
      {copied && !published && <p className="qm-notice qm-body-sm">Preview link copied. Share it to get feedback.</p>}
      {result.warning && <p className="qm-warning qm-body-sm">{result.warning}</p>}
      <div className="qm-row">
        {published ? (
          <button type="button" className="qm-button primary" autoFocus onClick={() => open(`https://${store}`)}>
            View your store
          </button>
        ) : (
          <button type="button" className="qm-button primary" autoFocus onClick={onPublish}>
            Publish it…
          </button>
        )}
        {!published && theme.previewUrl && (
          <button
            type="button"
            className="qm-button"
            onClick={() => navigator.clipboard?.writeText(theme.previewUrl!).then(() => setLinkCopied(true), () => {})}
          >
            {linkCopied ? 'Link copied' : 'Copy preview link'}
          </button>
        )}
        {theme.editorUrl && (
          <button type="button" className="qm-button" onClick={() => open(theme.editorUrl!)}>
            Open theme editor
          </button>
        )}
        <button type="button" className="qm-button" onClick={onClose}>
          Done
        </button>
      </div>
    </DialogFrame>
  );
}
