// The account panel (credits and usage, buying packs, export, deletion, sign
// out) and the out-of-credits dialog, both opened through the page event
// quillmere:open-account and kept by one host on every signed-in screen.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, Coins, Download, Power, Trash2, X } from 'lucide-react';
import { accountClient } from '../../lib/clients';
import { errorText } from '../../lib/errors';
import { creditCount, price } from '../../lib/format';
import { OPEN_ACCOUNT_EVENT } from '../../lib/accountPanel';
import { registerOverlay } from '../../lib/overlay';
import { useMounted } from '../../lib/mounted';
import { Dialog } from '../../ui/Dialog';
import type { AccountOverview, AccountStatus } from '../../lib/types';

const DAY = 86_400;
const BUY_NOTICE = 'Finish paying in the window that opened.';

export interface UsageBar {
  day: number;
  credits: number;
  height: number;
}

// The 30 days up to today (UTC), oldest first, each bar's height in percent of
// the tallest (at least 8 % with use, 2 % without), and their sum.
export function usageChart(usage: AccountOverview['usage'], nowMs: number = Date.now()): { bars: UsageBar[]; sum: number } {
  const today = Math.floor(nowMs / 1000 / DAY);
  const byDay = new Map<number, number>();
  for (const entry of usage) byDay.set(Math.floor(entry.day / DAY), entry.credits);
  const days = Array.from({ length: 30 }, (_, i) => today - 29 + i);
  const values = days.map((d) => byDay.get(d) ?? 0);
  const tallest = Math.max(1, ...values);
  const bars = days.map((day, i) => {
    const credits = values[i];
    const share = (credits / tallest) * 100;
    return { day, credits, height: credits > 0 ? Math.max(8, share) : 2 };
  });
  return { bars, sum: values.reduce((a, b) => a + b, 0) };
}

export type Section = 'credits' | 'data' | 'limit' | 'other' | null;

function sectionOf(detail: unknown): Section {
  return detail === 'credits' || detail === 'data' || detail === 'limit' ? detail : 'other';
}

// A modal over the whole page: focus on its close button when it opens,
// Escape closes, focus goes back to what had it.
function PanelDialog({ label, onClose, className, children }: { label: string; onClose: () => void; className: string; children: (close: ReactNode) => ReactNode }) {
  const closeButton = useRef<HTMLButtonElement>(null);
  const button = (
    <button ref={closeButton} type="button" className="qm-icon-button" aria-label="Close" onClick={onClose}>
      <X size={16} aria-hidden="true" />
    </button>
  );
  return (
    <Dialog label={label} className={`qm-modal ${className}`} onClose={onClose} initialFocus={closeButton}>
      {children(button)}
    </Dialog>
  );
}

interface Shared {
  overview: AccountOverview | null;
  error: string | null;
  notice: string | null;
  busy: boolean;
  act: (job: () => Promise<unknown>, notice?: string) => Promise<void>;
  onClose: () => void;
}

export function AccountPanel({ section, setSection, shared }: { section: Section; setSection: (s: Section) => void; shared: Shared }) {
  const { overview, error, notice, busy, act, onClose } = shared;
  const [confirm, setConfirm] = useState('');
  const tab = section === 'credits' ? 'credits' : 'data';
  const matches = overview !== null && confirm.trim().toLowerCase() === overview.email;

  let body: ReactNode = null;
  if (overview && tab === 'credits') {
    const chart = usageChart(overview.usage);
    body = (
      <div className="qm-account-credits">
        <p className="qm-balance">
          <span className="qm-balance-number">{creditCount(overview.balance.total)}</span> credits left
        </p>
        <p className="qm-body-sm qm-muted">
          {creditCount(overview.balance.monthly)} of {creditCount(overview.allowance ?? 0)} monthly credits left, plus{' '}
          {creditCount(overview.balance.packs)} extra credits from packs, which never expire.
        </p>
        <div className="qm-usage" role="img" aria-label={`${creditCount(chart.sum)} credits used in 30 days`}>
          {chart.bars.map((bar) => (
            <span key={bar.day} className="qm-usage-bar" style={{ height: `${bar.height}%` }} title={`${creditCount(bar.credits)} credits`} />
          ))}
        </div>
        <div className="qm-usage-axis qm-body-xs qm-muted">
          <span>30 days ago</span>
          <span>{creditCount(chart.sum)} used</span>
          <span>Today</span>
        </div>
        <h3 className="qm-heading-h3">Buy more credits</h3>
        <ul className="qm-packs">
          {overview.packs.map((pack) => (
            <li key={pack.id}>
              <span className="qm-body-md-medium">{pack.label}</span>
              <span className="qm-body-sm qm-muted">
                {price(pack.priceUsd)}, added to your balance{pack.note ? `. ${pack.note}` : ''}
              </span>
              <button
                type="button"
                className="qm-button"
                aria-label={`Buy ${pack.label}`}
                disabled={busy}
                onClick={() => void act(() => accountClient.buyCredits(pack.id), BUY_NOTICE)}
              >
                Buy
              </button>
            </li>
          ))}
        </ul>
      </div>
    );
  } else if (overview) {
    body = (
      <div className="qm-account-data">
        <section>
          <p className="qm-body-md">Signed in as {overview.email}</p>
          <p className="qm-body-sm qm-muted">There's no password: you sign in with a code.</p>
          <button type="button" className="qm-button" onClick={() => void accountClient.signOut()}>
            <Power size={14} aria-hidden="true" /> Sign out
          </button>
        </section>
        <section>
          <h3 className="qm-heading-h3">Export your data</h3>
          <p className="qm-body-sm qm-muted">Your account's data is saved to your Downloads folder as a JSON file.</p>
          <button
            type="button"
            className="qm-button"
            disabled={busy}
            onClick={() => void act(() => accountClient.exportData(), 'Saved to Downloads as quillmere-account.json.')}
          >
            <Download size={14} aria-hidden="true" /> Export
          </button>
        </section>
        <section>
          <h3 className="qm-heading-h3">Delete your account</h3>
          <p className="qm-body-sm qm-muted">
            This removes your account and its remaining credits for good and signs you out. Your stores and themes on this computer stay as they are.
          </p>
          {/* Plain text: an e-mail input would trim what is sent as typed. */}
          <input
            type="text"
            inputMode="email"
            autoComplete="off"
            spellCheck={false}
            placeholder={`Type ${overview.email} to confirm`}
            aria-label="Your email, to confirm"
            value={confirm}
            onChange={(event) => setConfirm(event.target.value)}
          />
          {confirm === '' ? (
            <p className="qm-body-xs qm-muted">Type your email to turn on Delete account.</p>
          ) : !matches ? (
            <p className="qm-body-xs qm-muted">That doesn't match your email yet.</p>
          ) : null}
          <button type="button" className="qm-button danger" disabled={!matches || busy} onClick={() => void act(() => accountClient.deleteAccount(confirm))}>
            <Trash2 size={14} aria-hidden="true" /> Delete account
          </button>
        </section>
      </div>
    );
  } else if (!error) {
    body = <p className="qm-body-sm qm-muted">Loading your account…</p>;
  }

  return (
    <PanelDialog label="Your account" onClose={onClose} className="qm-account-panel">
      {(close) => (
        <>
          <header className="qm-account-head">
            <div>
              <h2 className="qm-heading-h3">Your account</h2>
              {overview && <p className="qm-body-sm qm-muted">{overview.email}</p>}
            </div>
            {close}
          </header>
          <nav className="qm-tabs">
            {(
              [
                ['credits', 'Credits'],
                ['data', 'Account'],
              ] as const
            ).map(([key, label]) => (
              <button
                key={key}
                type="button"
                className="qm-tab"
                aria-current={section === key ? 'page' : undefined}
                onClick={() => setSection(key)}
              >
                {label}
              </button>
            ))}
          </nav>
          {notice && (
            <p role="status" className="qm-notice qm-body-sm">
              <Check size={14} aria-hidden="true" /> {notice}
            </p>
          )}
          {error && (
            <p role="alert" className="qm-error qm-body-sm">
              {error}
            </p>
          )}
          {body}
        </>
      )}
    </PanelDialog>
  );
}

export function OutOfCreditsDialog({ shared, startedAt, setStartedAt }: { shared: Shared; startedAt: number | null; setStartedAt: (total: number) => void }) {
  const { overview, error, busy, act, onClose } = shared;
  const allSet = startedAt !== null && overview !== null && overview.balance.total > startedAt;
  return (
    <PanelDialog label={allSet ? "You're all set" : "You're out of credits"} onClose={onClose} className="qm-out-of-credits">
      {(close) => (
        <>
          <header className="qm-account-head">
            {allSet ? <Check size={18} aria-hidden="true" /> : <Coins size={18} aria-hidden="true" />}
            <div>
              <h2 className="qm-heading-h3">{allSet ? "You're all set" : "You're out of credits"}</h2>
              {overview &&
                (allSet ? (
                  <p className="qm-body-sm">{creditCount(overview.balance.total)} credits are ready. Pick up where you left off.</p>
                ) : (
                  <p className="qm-body-sm qm-muted">
                    You've used this month's {creditCount(overview.allowance ?? 0)} credits. Top up to keep going now.
                  </p>
                ))}
            </div>
            {close}
          </header>
          {error && (
            <p role="alert" className="qm-error qm-body-sm">
              {error}
            </p>
          )}
          {!overview ? (
            <p className="qm-body-sm qm-muted">Loading credit packs…</p>
          ) : (
            !allSet && (
              <div className="qm-pack-cards">
                {overview.packs.map((pack) => (
                  <div key={pack.id} className="qm-pack-card">
                    <span className="qm-body-md-medium">{pack.label}</span>
                    <span className="qm-heading-h3">{price(pack.priceUsd)}</span>
                    <span className="qm-body-sm qm-muted">Added now, never expire{pack.note ? `. ${pack.note}` : ''}</span>
                    <button
                      type="button"
                      className="qm-button primary"
                      disabled={busy}
                      onClick={() => {
                        setStartedAt(overview.balance.total);
                        void act(() => accountClient.buyCredits(pack.id), BUY_NOTICE);
                      }}
                    >
                      Buy {pack.label}
                    </button>
                  </div>
                ))}
              </div>
            )
          )}
          <footer className="qm-modal-foot">
            {allSet ? (
              <>
                <span />
                <button type="button" className="qm-button primary" onClick={onClose}>
                  Back to chat
                </button>
              </>
            ) : (
              <>
                <span className="qm-body-sm qm-muted">
                  {startedAt !== null
                    ? "Finish paying in the window that opened. This updates when you're done."
                    : 'Payments are handled by Polar in a secure window.'}
                </span>
                <button type="button" className="qm-button" onClick={onClose}>
                  Not now
                </button>
              </>
            )}
          </footer>
        </>
      )}
    </PanelDialog>
  );
}

export function AccountPanelHost(_: { account: AccountStatus }) {
  const [section, setSection] = useState<Section>(null);
  const [overview, setOverview] = useState<AccountOverview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const mounted = useMounted();
  registerOverlay(section !== null);

  const load = (afterCheckout = false) =>
    accountClient.overview(afterCheckout).then(
      (answer) => {
        if (!mounted.current) return;
        setOverview(answer);
        setError(null);
      },
      (failure: unknown) => mounted.current && setError(errorText(failure)),
    );

  useEffect(() => {
    const open = (event: Event) => {
      setSection(sectionOf((event as CustomEvent).detail));
      setNotice(null);
      setStartedAt(null);
      void load();
    };
    window.addEventListener(OPEN_ACCOUNT_EVENT, open);
    const unlisten = accountClient.onPaymentDone(({ kind, back }) => {
      const finished = !back;
      void load(finished);
      setNotice(finished && kind === 'credits' ? 'Thanks! The credits are in your balance.' : null);
    });
    return () => {
      window.removeEventListener(OPEN_ACCOUNT_EVENT, open);
      unlisten();
    };
  }, []);

  if (section === null) return null;

  const act = async (job: () => Promise<unknown>, success?: string) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      await job();
      if (!mounted.current) return;
      if (success) setNotice(success);
      void load();
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  const shared: Shared = { overview, error, notice, busy, act, onClose: () => setSection(null) };
  if (section === 'limit') return <OutOfCreditsDialog shared={shared} startedAt={startedAt} setStartedAt={setStartedAt} />;
  return (
    <AccountPanel
      section={section}
      setSection={(next) => {
        setSection(next);
        setNotice(null);
      }}
      shared={shared}
    />
  );
}
