// The home page: the store worked on last in front with its latest AI
// changes, the other stores, a new one, the credit pill and the account menu.
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, Plus } from 'lucide-react';
import { accountClient, agentClient } from '../../lib/clients';
import { openAccountPanel } from '../../lib/accountPanel';
import { creditCount, homeRelativeTime } from '../../lib/format';
import { readBarCredits, writeBarCredits, type BarCredits } from '../../lib/storage';
import type { Project, StoresOverview } from '../../lib/types';
import { UpdateOffer } from '../update/UpdateOffer';

type Card = StoresOverview['cards'][number];

// Projects by last activity (the card's editedAt, else createdAt), newest
// first; equals keep the list's order.
export function orderStores(projects: Project[], overview: StoresOverview | null): Project[] {
  const cards = new Map((overview?.cards ?? []).map((c) => [c.id, c]));
  const activity = (p: Project) => cards.get(p.id)?.editedAt ?? p.createdAt;
  return projects
    .map((project, index) => ({ project, index }))
    .sort((a, b) => activity(b.project) - activity(a.project) || a.index - b.index)
    .map((e) => e.project);
}

export function pillState(total: number): 'out' | 'low' | null {
  if (total <= 0) return 'out';
  if (total < 30) return 'low';
  return null;
}

function CreditPill() {
  const [balance, setBalance] = useState<BarCredits | null>(() => readBarCredits());
  const [allowance, setAllowance] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    const ask = () =>
      agentClient.credits().then(
        (answer) => {
          if (!live) return;
          const next = { total: answer.total, monthly: answer.monthly };
          setBalance(next);
          writeBarCredits(next);
        },
        () => {},
      );
    void ask();
    // The month's allowance lives in the account overview only.
    accountClient.overview(false).then(
      (overview) => live && setAllowance(overview.allowance),
      () => {},
    );
    const timers: ReturnType<typeof setTimeout>[] = [];
    const unlisten = accountClient.onPaymentDone(({ back }) => {
      if (!back) timers.push(setTimeout(() => void ask(), 1000));
    });
    return () => {
      live = false;
      unlisten();
      timers.forEach(clearTimeout);
    };
  }, []);

  if (!balance) return <span className="qm-credit-pill placeholder" aria-hidden="true" />;
  const state = pillState(balance.total);
  const share = allowance ? Math.min(100, (balance.monthly / allowance) * 100) : 0;
  return (
    <button
      type="button"
      className={`qm-credit-pill${state ? ` ${state}` : ''}`}
      data-state={state ?? undefined}
      title={`${creditCount(balance.monthly)} of ${creditCount(allowance ?? 0)} monthly credits left. Click to see usage or buy more.`}
      onClick={() => openAccountPanel('credits')}
    >
      <span className="qm-credit-meter" aria-hidden="true">
        <span style={{ width: `${share}%` }} />
      </span>
      {creditCount(balance.total)} credits
    </button>
  );
}

// A menu the keyboard walks: it opens on its first entry, the arrow keys,
// Home and End move between entries, Escape closes it back onto its button.
export function menuStep(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  if (key === 'ArrowDown') return (at + 1) % count;
  if (key === 'ArrowUp') return (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

function AccountMenu({ version }: { version: string }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const items = () => [...(box.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
  useEffect(() => {
    if (!open) return;
    items()[0]?.focus();
    const press = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        setOpen(false);
        button.current?.focus();
        return;
      }
      if (event.key === 'Tab') {
        setOpen(false);
        return;
      }
      const all = items();
      const next = menuStep(event.key, all.indexOf(document.activeElement as HTMLElement), all.length);
      if (next === null) return;
      event.preventDefault();
      all[next].focus();
    };
    document.addEventListener('mousedown', press);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', press);
      document.removeEventListener('keydown', key);
    };
  }, [open]);
  const choose = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <div className="qm-menu-anchor" ref={box}>
      <button
        ref={button}
        type="button"
        className="qm-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown' && !open) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        Account <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open && (
        <div className="qm-menu" role="menu" aria-label="Account">
          <button type="button" role="menuitem" onClick={choose(() => openAccountPanel('data'))}>
            Your account
          </button>
          <button type="button" role="menuitem" onClick={choose(() => openAccountPanel('credits'))}>
            Credits and usage
          </button>
          <hr />
          <button type="button" role="menuitem" onClick={choose(() => void accountClient.signOut())}>
            Sign out
          </button>
          <p className="qm-menu-foot qm-body-xs qm-muted">Quillmere {version}</p>
        </div>
      )}
    </div>
  );
}

function StorePicture({ project, card }: { project: Project; card: Card | undefined }) {
  if (card?.thumbnail) return <img className="qm-store-picture" src={card.thumbnail} alt={`${project.name} home page`} />;
  return (
    <div className="qm-store-sketch" aria-hidden="true">
      <span>{project.name.charAt(0).toUpperCase()}</span>
    </div>
  );
}

export function StoresHome({
  projects,
  overview,
  version,
  onOpen,
  onNew,
}: {
  projects: Project[];
  overview: StoresOverview | null;
  version: string;
  onOpen: (project: Project) => void;
  onNew: () => void;
}) {
  const ordered = orderStores(projects, overview);
  const cards = new Map((overview?.cards ?? []).map((c) => [c.id, c]));
  const [featured, ...others] = ordered;
  if (!featured) return null;
  const card = cards.get(featured.id);

  return (
    <div className="qm-home">
      <header className="qm-home-bar">
        <h2 className="qm-heading-h2">Your stores</h2>
        <span className="qm-spacer" />
        <CreditPill />
        <AccountMenu version={version} />
      </header>
      <section className="qm-featured">
        <p className="qm-label-xs qm-muted">Pick up where you left off</p>
        <button type="button" className="qm-featured-picture" aria-label={`Open ${featured.name}`} onClick={() => onOpen(featured)}>
          <StorePicture project={featured} card={card} />
        </button>
        <div className="qm-featured-text">
          <h1 className="qm-heading-h2">{featured.name}</h1>
          <p className="qm-body-sm qm-muted">{featured.storeDomain ?? 'No store connected yet'}</p>
          <p className="qm-row qm-body-sm">
            {card?.theme && <span className="qm-tag">{card.theme}</span>}
            {card?.editedAt != null && <span>Edited {homeRelativeTime(card.editedAt)}</span>}
          </p>
          {card && card.changes.length > 0 ? (
            <ul className="qm-changes">
              {card.changes.map((change, i) => (
                <li key={`${change.at}-${i}`}>
                  <span>{change.request}</span>{' '}
                  <span className="qm-muted">
                    {homeRelativeTime(change.at)}
                    {change.undone ? ', undone' : ''}
                  </span>
                </li>
              ))}
            </ul>
          ) : (
            <p className="qm-body-sm qm-muted">No AI changes yet. Open the store and describe what you'd like to change.</p>
          )}
          <button type="button" className="qm-button primary" onClick={() => onOpen(featured)}>
            Open store
          </button>
        </div>
      </section>
      <section className="qm-other-stores">
        <h2 className="qm-heading-h3">{others.length > 0 ? `Other stores ${others.length}` : 'Another store?'}</h2>
        <div className="qm-store-grid">
          {others.map((project) => {
            const other = cards.get(project.id);
            const line =
              [other?.theme, other?.editedAt != null ? `edited ${homeRelativeTime(other.editedAt)}` : null].filter(Boolean).join(', ') ||
              project.storeDomain ||
              '';
            return (
              <button key={project.id} type="button" className="qm-store-card" onClick={() => onOpen(project)}>
                <StorePicture project={project} card={other} />
                <span className="qm-body-md-medium">{project.name}</span>
                <span className="qm-body-xs qm-muted">{line}</span>
              </button>
            );
          })}
          <button type="button" className="qm-store-card new" onClick={onNew}>
            <Plus size={18} aria-hidden="true" />
            <span className="qm-body-md-medium">Start another store</span>
            <span className="qm-body-xs qm-muted">From your store's theme or Dawn</span>
          </button>
        </div>
      </section>
      <UpdateOffer docked />
    </div>
  );
}
