// The chat's timeline: the welcome, the items as cards, the agent's steps in
// plain words, and the working line while a request runs.
import { createContext, memo, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  AlertTriangle,
  Check,
  ChevronDown,
  FileText,
  Info,
  Layers,
  Monitor,
  Pencil,
  Search,
  Shield,
  Smartphone,
  Sparkles,
  Target,
  Trash2,
  Undo2,
  X,
} from 'lucide-react';
import { agentClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { openAccountPanel } from '../lib/accountPanel';
import { Dialog } from '../ui/Dialog';
import { ChangePreview } from './ChangePreview';
import { MarkdownText } from './MarkdownText';
import { formatCredits, type ChatItem, type Decision } from './items';
import { pictureOf } from './chatStore';
import { elapsedText, fixRequestText, groupBadges, groupTitle, liveStatus, pausedText, starterPrompts, stepState, stepText, type ToolItem } from './steps';

export interface ViewedImage {
  src: string;
  name: string;
}

export const FEEDBACK_REASONS = [
  ['not_what_i_asked', 'Not what I asked for'],
  ['looks_wrong', 'It looks wrong'],
  ['broke_something', 'Something broke'],
  ['changed_my_mind', 'I changed my mind'],
  ['other', 'Something else'],
] as const;

const STEP_ICONS: Record<string, typeof FileText> = {
  Read: FileText,
  Grep: Search,
  Glob: Search,
  Edit: Pencil,
  Write: Pencil,
  Delete: Trash2,
  'Theme Check': Shield,
  'Shopify docs': Info,
  Preview: Monitor,
};

function StepsGroup({ steps, live }: { steps: ToolItem[]; live: boolean }) {
  const [open, setOpen] = useState(false);
  const states = steps.map(stepState);
  const icon = states.includes('waiting') ? <Info size={14} /> : states.includes('running') && live ? <span className="qm-spinner" /> : <Check size={14} />;
  return (
    <div className="qm-steps-group">
      <button type="button" className="qm-steps-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">{icon}</span>
        <span className="qm-steps-title">{groupTitle(steps)}</span>
        {groupBadges(steps).map((badge) => (
          <span key={badge} className="qm-badge warning">
            {badge}
          </span>
        ))}
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open && (
        <ul className="qm-steps-list">
          {steps.map((step, i) => {
            const Icon = STEP_ICONS[step.name] ?? Sparkles;
            return (
              <li key={`${step.id}-${i}`} data-state={states[i]}>
                <Icon size={12} aria-hidden="true" /> {stepText(step)}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

export function SavedNoteRow({ projectId, text }: { projectId: string; text: string }) {
  const [state, setState] = useState<'saved' | 'forgetting' | 'forgotten'>('saved');
  const [error, setError] = useState<string | null>(null);
  const key = (t: string) => t.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
  const forget = async () => {
    setState('forgetting');
    setError(null);
    try {
      const notes = await agentClient.storeNotes(projectId);
      const remaining = notes.notes.filter((n) => n.kind === 'built' || key(n.text) !== key(text));
      await agentClient.storeNotesSave(projectId, { brief: notes.brief, notes: remaining });
      setState('forgotten');
    } catch (failure) {
      setError(errorText(failure));
      setState('saved');
    }
  };
  return (
    <div className="qm-saved-note">
      <span className="qm-body-xs qm-muted">
        {state === 'forgotten' ? 'Forgotten: ' : 'Saved to store notes: '}\u201c{text}\u201d
      </span>
      {state !== 'forgotten' && (
        <button type="button" className="qm-link qm-body-xs" aria-label={`Forget \u201c${text}\u201d`} disabled={state === 'forgetting'} onClick={() => void forget()}>
          Forget
        </button>
      )}
      {error && <p className="qm-error qm-body-xs">{error}</p>}
    </div>
  );
}

function QuestionCard({ item, onAnswer }: { item: Extract<ChatItem, { kind: 'question' }>; onAnswer: (decision: Decision) => void }) {
  const [own, setOwn] = useState('');
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(160, el.scrollHeight)}px`;
  }, [own]);
  return (
    <div className="qm-card-question">
      <p className="qm-body-md">
        <Sparkles size={14} aria-hidden="true" /> {item.question}
      </p>
      {item.answer !== null ? (
        <p className="qm-body-sm qm-muted">{item.answer === '' ? 'No answer, so Quillmere AI picked one.' : `You chose: ${item.answer}`}</p>
      ) : (
        <>
          {item.options.map((option) => (
            <button key={option.label} type="button" className="qm-choice" onClick={() => onAnswer({ answer: option.label })}>
              <span>{option.label}</span>
              {option.description && <small className="qm-muted">{option.description}</small>}
            </button>
          ))}
          <form
            className="qm-row"
            onSubmit={(event) => {
              event.preventDefault();
              if (own.trim()) onAnswer({ answer: own.trim() });
            }}
          >
            <textarea
              ref={field}
              rows={1}
              placeholder="Or describe what you want…"
              aria-label="Your own answer"
              value={own}
              onChange={(event) => setOwn(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
                  event.preventDefault();
                  if (own.trim()) onAnswer({ answer: own.trim() });
                }
              }}
            />
            <button type="submit" className="qm-button" disabled={!own.trim()}>
              Send
            </button>
          </form>
        </>
      )}
    </div>
  );
}

function FeedbackCard({ item, onSend, onDismiss }: { item: Extract<ChatItem, { kind: 'feedback' }>; onSend: (reason: string, note: string) => Promise<void>; onDismiss: () => void }) {
  const [reason, setReason] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (item.sent)
    return (
      <p className="qm-card-feedback qm-body-sm">
        <Check size={14} aria-hidden="true" /> Thanks. This helps us improve Quillmere AI.
      </p>
    );
  return (
    <div className="qm-card-feedback">
      <div className="qm-row">
        <p className="qm-body-md-medium">What went wrong?</p>
        <span className="qm-spacer" />
        <button type="button" className="qm-icon-button" aria-label="Close" title="Not now" onClick={onDismiss}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="qm-row">
        {FEEDBACK_REASONS.map(([id, label]) => (
          <button key={id} type="button" className="qm-chip" aria-pressed={reason === id} onClick={() => setReason(id)}>
            {label}
          </button>
        ))}
      </div>
      {reason && (
        <form
          className="qm-feedback-form"
          onSubmit={(event) => {
            event.preventDefault();
            setSending(true);
            setError(null);
            onSend(reason, text.trim())
              .catch((failure: unknown) => setError(errorText(failure)))
              .finally(() => setSending(false));
          }}
        >
          <textarea rows={2} maxLength={1000} placeholder="Anything else? (optional)" aria-label="More details (optional)" value={text} onChange={(e) => setText(e.target.value)} />
          <p className="qm-body-xs qm-muted">Sends your request, the AI's reply and your note to the Quillmere team. Never your theme files or store data.</p>
          {error && <p className="qm-error qm-body-xs">{error}</p>}
          <div className="qm-row">
            <button type="button" className="qm-button" onClick={onDismiss}>
              Not now
            </button>
            <button type="submit" className="qm-button primary" disabled={sending}>
              {sending ? 'Sending…' : 'Send'}
            </button>
          </div>
        </form>
      )}
    </div>
  );
}

export function ImageViewer({ image, onClose }: { image: ViewedImage; onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  return (
    <Dialog label={image.name} onClose={onClose} className="qm-image-frame" backdropClassName="qm-image-viewer" initialFocus={close} closeOnBackdrop>
      <img src={image.src} alt={image.name} />
      <p className="qm-body-sm">{image.name}</p>
      <button ref={close} type="button" className="qm-button" onClick={onClose}>
        Close image
      </button>
    </Dialog>
  );
}

export interface TimelineProps {
  projectId: string;
  projectName: string;
  items: ChatItem[];
  busy: boolean;
  startedAt: number;
  runCredits: number;
  store: { name: string; sells: string | null } | null;
  ideas: { title: string; why: string; prompt: string }[];
  pickStarter: (text: string) => void;
  sendMessage: (text: string) => void;
  viewImage: (image: ViewedImage) => void;
  answerRequest: (requestId: string, decision: Decision) => void;
  undo: (sha: string) => void;
  sendFeedback: (index: number, reason: string, note: string) => Promise<void>;
  dismissFeedback: (index: number) => void;
}

const STARTER_ICONS = { sparkles: Sparkles, layers: Layers, pencil: Pencil, phone: Smartphone };

function WorkingLine({ items, startedAt, runCredits }: { items: ChatItem[]; startedAt: number; runCredits: number }) {
  const [, tick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className="qm-working" aria-live="polite">
      <span aria-hidden="true">✦</span>
      <div>
        <p className="qm-body-sm-medium">Quillmere AI is working…</p>
        <p className="qm-body-xs qm-muted">{liveStatus(items)}</p>
      </div>
      <span className="qm-body-xs qm-muted">
        {runCredits > 0 ? `${formatCredits(runCredits)} credits, ` : ''}
        {elapsedText(Date.now() - startedAt)}
      </span>
    </div>
  );
}

// Stable ids for the items. Updates are immutable: a delta replaces the
// streaming bubble, an answer or a result replaces its card. An item that
// takes the place of one of the same kind that left the list keeps that one's
// id, so its card is updated where it stands instead of being built anew.
const itemIds = new WeakMap<ChatItem, number>();
let nextItemId = 1;

function useItemIds(items: ChatItem[]): string[] {
  const previous = useRef<ChatItem[]>([]);
  const ids = useMemo(() => {
    const old = previous.current;
    let present: Set<ChatItem> | null = null;
    const used = new Set<string>();
    return items.map((item, i) => {
      let id = itemIds.get(item);
      if (id === undefined) {
        const before = old[i];
        if (before !== undefined && before.kind === item.kind && itemIds.has(before)) {
          present ??= new Set(items);
          if (!present.has(before)) id = itemIds.get(before);
        }
        id ??= nextItemId++;
        itemIds.set(item, id);
      }
      // The same object twice in one list still gets two keys.
      const key = used.has(String(id)) ? `${id}:${i}` : String(id);
      used.add(key);
      return key;
    });
  }, [items]);
  useLayoutEffect(() => {
    previous.current = items;
  }, [items]);
  return ids;
}

// The cards are drawn in runs of about this many items. Only the runs skip
// layout and painting while out of view: a box that does so is looked at on
// every frame, so a thousand cards doing it apart cost more than they saved.
export const RUN_ITEMS = 40;
// A run never laid out yet takes this much height per item until it is.
export const RUN_ITEM_HEIGHT_PX = 90;

// Opening a long chat draws the items nearest its end first, enough to fill
// the column, and the older ones a run per frame after that first paint, so
// the time to the last item follows the screen, not the length of the chat.
// Each batch is a short task that keeps typing and scrolling answered and
// delays no frame by much.
export const FIRST_ITEMS = 30;
export const OLDER_BATCH = RUN_ITEMS;
// Within this distance of the end the reader counts as at the end.
export const FOLLOW_SLACK_PX = 32;

export interface ItemRun {
  // Stable while items are added at the end: run n starts near n × RUN_ITEMS.
  key: string;
  start: number;
  end: number;
  // The reply still streaming, alone: its deltas lay out no other card.
  live: boolean;
}

// The items' runs, in order, covering every item once. A run ends at the
// first item from its nominal end on that doesn't continue a run of tool
// steps, so a group of steps is never split and a growing group stays in its
// run. A run with an item after it is closed: it changes only when one of
// its own items does.
export function itemRuns(items: readonly ChatItem[]): ItemRun[] {
  const runs: ItemRun[] = [];
  const lastItem = items[items.length - 1];
  const streaming = lastItem?.kind === 'assistant' && lastItem.streaming;
  const settled = streaming ? items.length - 1 : items.length;
  let start = 0;
  for (let n = 0; start < settled; n++) {
    let end = Math.min((n + 1) * RUN_ITEMS, settled);
    while (end < settled && items[end].kind === 'tool' && items[end - 1].kind === 'tool') end++;
    if (end <= start) continue;
    runs.push({ key: `run-${n}`, start, end, live: false });
    start = end;
  }
  if (streaming) runs.push({ key: 'live', start: settled, end: items.length, live: true });
  return runs;
}

// The first item drawn when `hidden` items are held back: the start of the
// run that holds item `hidden`, so runs come in whole.
function runStart(runs: ItemRun[], hidden: number): number {
  return runs.find((run) => run.end > hidden)?.start ?? 0;
}

export type TimelineActions = Pick<TimelineProps, 'pickStarter' | 'sendMessage' | 'viewImage' | 'answerRequest' | 'undo' | 'sendFeedback' | 'dismissFeedback'>;

export const ChatTimeline = memo(function ChatTimeline(props: TimelineProps) {
  const { items, busy, projectId } = props;
  const ids = useItemIds(items);
  const scroller = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);

  // The older items not drawn yet: decided once, when the first items show.
  const [hidden, setHidden] = useState<number | null>(items.length > 0 ? Math.max(0, items.length - FIRST_ITEMS) : null);
  if (hidden === null && items.length > 0) setHidden(Math.max(0, items.length - FIRST_ITEMS));
  const runs = useMemo(() => itemRuns(items), [items]);
  const from = runStart(runs, hidden ?? 0);

  // Following the end: the reader is pinned there until they scroll up, and
  // pinned again once they come back down to it or send a message.
  const pinned = useRef(true);
  const lastTop = useRef(0);
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const left = el.scrollHeight - el.scrollTop - el.clientHeight;
    // Any move up leaves the end (content that shrank under a pinned reader
    // moves the view up too, but leaves it at the end); coming down near
    // enough to it joins it again.
    if (el.scrollTop < lastTop.current) pinned.current = left <= 1;
    else if (left <= FOLLOW_SLACK_PX) pinned.current = true;
    lastTop.current = el.scrollTop;
  };
  const toEnd = () => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    lastTop.current = el.scrollTop;
  };
  // The reader's own new message brings them back to the end.
  const lastId = ids[ids.length - 1];
  const seenLast = useRef(lastId);
  const anchor = useRef<{ element: Element; top: number } | null>(null);
  useLayoutEffect(() => {
    if (lastId !== seenLast.current && items[items.length - 1]?.kind === 'user') pinned.current = true;
    seenLast.current = lastId;
    const held = anchor.current;
    anchor.current = null;
    if (pinned.current) toEnd();
    else if (held && scroller.current && held.element.isConnected) {
      // Older items came in above: what the reader looks at stays in place.
      scroller.current.scrollTop += held.element.getBoundingClientRect().top - held.top;
      lastTop.current = scroller.current.scrollTop;
    }
  }, [items, busy, from]);
  // Cards drawn for the first time, pictures that load and steps opened near
  // the end can push the end out of view without a change of the items: a
  // pinned reader is taken back to it. (A reader's own scroll unpins first.)
  useEffect(() => {
    const el = scroller.current;
    const marker = end.current;
    if (!el || !marker || typeof IntersectionObserver === 'undefined') return;
    const watch = new IntersectionObserver(
      (entries) => {
        if (pinned.current && entries.some((entry) => !entry.isIntersecting)) toEnd();
      },
      { root: el },
    );
    watch.observe(marker);
    return () => watch.disconnect();
  }, []);

  // One batch per frame, each after the frame is shown: the first paint of
  // the chat never waits for its older items.
  useEffect(() => {
    if (!hidden) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(addOlder, 0);
    });
    const addOlder = () => {
      const el = scroller.current;
      if (el && !pinned.current) {
        const top = el.getBoundingClientRect().top;
        const first = [...el.children].find((child) => child.getBoundingClientRect().bottom > top);
        if (first) anchor.current = { element: first, top: first.getBoundingClientRect().top };
      }
      setHidden((n) => Math.max(0, (n ?? 0) - OLDER_BATCH));
    };
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [hidden]);

  const actions = useMemo<TimelineActions>(
    () => ({
      pickStarter: props.pickStarter,
      sendMessage: props.sendMessage,
      viewImage: props.viewImage,
      answerRequest: props.answerRequest,
      undo: props.undo,
      sendFeedback: props.sendFeedback,
      dismissFeedback: props.dismissFeedback,
    }),
    [props.pickStarter, props.sendMessage, props.viewImage, props.answerRequest, props.undo, props.sendFeedback, props.dismissFeedback],
  );

  const undoneExchanges = new Set<number>();
  // Index of the user item that starts each item's exchange.
  const exchangeOf: number[] = [];
  let currentUser = -1;
  items.forEach((item, i) => {
    if (item.kind === 'user') currentUser = i;
    exchangeOf[i] = currentUser;
    if (item.kind === 'checkpoint' && item.undone) undoneExchanges.add(currentUser);
  });
  const lastUser = currentUser;

  // What each run's cards take from the items around them, in a form that
  // compares cheaply: a run none of whose inputs changed isn't visited.
  const runProps = (run: ItemRun): RunProps => {
    let undone = '';
    for (let i = run.start; i < run.end; i++) undone += undoneExchanges.has(exchangeOf[i]) ? '1' : '0';
    return {
      items,
      ids,
      start: run.start,
      end: run.end,
      live: run.live,
      // Busy reaches a run's own props only where a card of it shows it
      // beside its controls: a live step group, the latest paused card.
      busy: run.end === items.length || lastUser < run.end - 1 ? busy : false,
      atEnd: run.end === items.length,
      // Only whether it comes before, inside or after the run matters.
      lastUser: Math.min(Math.max(lastUser, run.start - 1), run.end),
      undone,
      projectId,
      actions,
    };
  };

  const name = props.store?.name || props.projectName || 'your store';
  return (
    <div ref={scroller} className="qm-timeline" onScroll={onScroll} aria-busy={from > 0 ? true : undefined}>
      {items.length === 0 && (
        <div className="qm-welcome">
          <h2 className="qm-heading-h3">Describe a change. See it live.</h2>
          <p className="qm-body-sm qm-muted">Quillmere AI edits your theme and shows it in the preview. Nothing reaches your store until you publish.</p>
          {props.ideas.length > 0 ? (
            <>
              <p className="qm-body-sm-medium">Ideas for {name}</p>
              {props.ideas.map((idea) => (
                <button key={idea.title} type="button" className="qm-starter" title={idea.prompt} onClick={() => props.pickStarter(idea.prompt)}>
                  <span className="qm-body-sm-medium">{idea.title}</span>
                  <span className="qm-body-xs qm-muted">{idea.why}</span>
                </button>
              ))}
            </>
          ) : (
            starterPrompts(props.store, props.projectName).map((starter) => {
              const Icon = STARTER_ICONS[starter.icon];
              return (
                <button key={starter.label} type="button" className="qm-starter" title={starter.prompt} onClick={() => props.pickStarter(starter.prompt)}>
                  <Icon size={14} aria-hidden="true" /> {starter.label}
                </button>
              );
            })
          )}
          <p className="qm-body-xs qm-muted">Pick one to start a draft, or write your own below.</p>
        </div>
      )}
      <RequestRuns.Provider value={busy}>{runs.map((run) => (run.start < from ? null : <Run key={run.key} {...runProps(run)} />))}</RequestRuns.Provider>
      {busy && <WorkingLine items={items} startedAt={props.startedAt} runCredits={props.runCredits} />}
      <div ref={end} className="qm-timeline-end" />
    </div>
  );
});

// Whether a request runs, for the controls of older cards that it disables
// (undo, fix) and the plan's current part: when it starts or ends, those
// alone are drawn again, not the cards or runs around them.
const RequestRuns = createContext(false);

function WhileIdle({ onClick, children }: { onClick: () => void; children: React.ReactNode }) {
  const busy = useContext(RequestRuns);
  return (
    <button type="button" className="qm-button" disabled={busy} onClick={onClick}>
      {children}
    </button>
  );
}

function PlanItems({ items }: { items: Extract<ChatItem, { kind: 'plan' }>['items'] }) {
  const busy = useContext(RequestRuns);
  const current = busy ? items.findIndex((p) => p.status === 'open') : -1;
  return (
    <ol className="qm-plan-items">
      {items.map((entry, i) => (
        <li key={entry.id} data-status={entry.status} className={i === current ? 'current' : undefined}>
          {entry.status === 'done' && <Check size={12} aria-hidden="true" />}
          {entry.status === 'blocked' && <AlertTriangle size={12} aria-hidden="true" />} {entry.part}
          {entry.note && <small className="qm-muted"> {entry.note}</small>}
        </li>
      ))}
    </ol>
  );
}

interface RunProps {
  items: ChatItem[];
  ids: string[];
  start: number;
  end: number;
  live: boolean;
  busy: boolean;
  // The run holds the last item.
  atEnd: boolean;
  lastUser: number;
  // Per item of the run, "1" when its exchange's change was undone.
  undone: string;
  projectId: string;
  actions: TimelineActions;
}

const sameRun = (a: RunProps, b: RunProps) => {
  if (a.start !== b.start || a.end !== b.end || a.live !== b.live || a.busy !== b.busy || a.atEnd !== b.atEnd) return false;
  if (a.lastUser !== b.lastUser || a.undone !== b.undone || a.projectId !== b.projectId || a.actions !== b.actions) return false;
  for (let i = a.start; i < a.end; i++) if (a.items[i] !== b.items[i] || a.ids[i] !== b.ids[i]) return false;
  return true;
};

// A run of cards, items [start, end), which never split a run of steps: a
// run none of whose items or flags changed is not drawn again.
const Run = memo(function Run({ items, ids, start, end, live, busy, atEnd, lastUser, undone, projectId, actions }: RunProps) {
  const cards: React.ReactElement[] = [];
  for (let i = start; i < end; i++) {
    const item = items[i];
    if (item.kind === 'tool') {
      let j = i;
      while (j + 1 < end && items[j + 1].kind === 'tool') j++;
      const steps = items.slice(i, j + 1) as ToolItem[];
      cards.push(<StepsGroupCard key={`steps-${ids[i]}`} steps={steps} live={busy && atEnd && j === end - 1} />);
      steps.forEach((step, k) => {
        if (step.name === 'Note' && step.ok === true && step.summary) cards.push(<SavedNoteRow key={`note-${ids[i + k]}`} projectId={projectId} text={step.summary} />);
      });
      i = j;
      continue;
    }
    const undoneExchange = undone[i - start] === '1';
    cards.push(
      <Card
        key={ids[i]}
        item={item}
        // Only the cards that use them get these, so a change of them
        // redraws only those cards.
        index={item.kind === 'feedback' ? i : -1}
        latestPaused={item.kind === 'paused' && !busy && lastUser < i && !undoneExchange}
        undoneExchange={item.kind === 'glance' && undoneExchange}
        actions={actions}
      />,
    );
  }
  return (
    <div className={live ? 'qm-run live' : 'qm-run'} style={live ? undefined : { containIntrinsicBlockSize: `auto ${(end - start) * RUN_ITEM_HEIGHT_PX}px` }}>
      {cards}
    </div>
  );
}, sameRun);

const sameSteps = (a: { steps: ToolItem[]; live: boolean }, b: { steps: ToolItem[]; live: boolean }) =>
  a.live === b.live && a.steps.length === b.steps.length && a.steps.every((step, i) => step === b.steps[i]);
const StepsGroupCard = memo(StepsGroup, sameSteps);

interface CardProps {
  item: ChatItem;
  index: number;
  latestPaused: boolean;
  undoneExchange: boolean;
  actions: TimelineActions;
}

// A card is drawn again only when its own item or one of its flags changed.
const Card = memo(function Card({ item, index, latestPaused, undoneExchange, actions: props }: CardProps) {
  switch (item.kind) {
    case 'user':
      return (
        <div className="qm-bubble user">
          {item.context && (
            <span className="qm-context-chip qm-body-xs">
              <Target size={12} aria-hidden="true" /> {item.context}
            </span>
          )}
          {item.attachments?.map((a) =>
            a.kind === 'image' ? (
              <button key={a.key} type="button" className="qm-thumb" title={`View ${a.name}`} aria-label={`View ${a.name}`} onClick={() => props.viewImage({ src: pictureOf(a), name: a.name })}>
                <img src={a.thumb} alt="" />
              </button>
            ) : (
              <span key={a.key} className="qm-file-chip qm-body-xs">
                <FileText size={12} aria-hidden="true" /> {a.name}
              </span>
            ),
          )}
          <p className="qm-body-sm qm-selectable">{item.text}</p>
          {item.steered && <small className="qm-muted">Sent while working</small>}
        </div>
      );
    case 'assistant':
      return (
        <div className={`qm-bubble assistant${item.streaming ? ' streaming' : ''}`}>
          <MarkdownText text={item.text} />
        </div>
      );
    case 'note':
      return <p className={`qm-note ${item.tone} qm-body-xs`}>{item.text}</p>;
    case 'paused': {
      const credits = /credits/i.test(item.text) && /get more credits/i.test(item.text);
      return (
        <div className="qm-card-paused">
          <p className="qm-body-sm">{pausedText(item.text)}</p>
          {latestPaused && (
            <div className="qm-row">
              {credits && (
                <button type="button" className="qm-button primary" onClick={() => openAccountPanel('limit')}>
                  Get more credits
                </button>
              )}
              <button type="button" className={`qm-button${credits ? '' : ' primary'}`} onClick={() => props.sendMessage('continue')}>
                Continue
              </button>
            </div>
          )}
        </div>
      );
    }
    case 'approval': {
      const glyph = item.tool === 'Edit' || item.tool === 'Write' ? '✎' : ['Read', 'Grep', 'Glob'].includes(item.tool) ? '↻' : '◆';
      return (
        <div className="qm-card-approval" data-request={item.requestId} data-open={item.answer === null && item.sending === undefined ? '' : undefined}>
          <p className="qm-body-sm-medium">
            <span aria-hidden="true">{glyph}</span> {item.title}
            {item.answer && <span className={`qm-badge ${item.answer === 'allow' ? 'success' : 'danger'}`}>{item.answer === 'allow' ? 'Allowed' : 'Denied'}</span>}
          </p>
          <ChangePreview before={item.before} after={item.after} startOpen={item.answer === null && (item.tool === 'Delete' || item.risky)} />
          {item.answer === null && (
            <div className="qm-row">
              <button type="button" className="qm-button" disabled={item.sending !== undefined} onClick={() => props.answerRequest(item.requestId, 'deny')}>
                {item.sending === 'deny' ? 'Denying…' : 'Deny'}
              </button>
              <button type="button" className="qm-button primary" disabled={item.sending !== undefined} onClick={() => props.answerRequest(item.requestId, 'allow')}>
                {item.sending === 'allow' ? 'Allowing…' : 'Allow'}
              </button>
            </div>
          )}
        </div>
      );
    }
    case 'question':
      return <QuestionCard item={item} onAnswer={(decision) => props.answerRequest(item.requestId, decision)} />;
    case 'brief':
      return (
        <div className="qm-card-brief">
          <p className="qm-label-xs qm-muted">Understood as</p>
          <p className="qm-body-sm-medium">{item.brief.goal}</p>
          {item.brief.location && <p className="qm-body-xs qm-muted">{item.brief.location}</p>}
          {item.brief.doneWhen.length > 0 && (
            <ul className="qm-body-xs">
              {item.brief.doneWhen.map((d) => (
                <li key={d}>{d}</li>
              ))}
            </ul>
          )}
          {item.brief.assumptions.length > 0 && <p className="qm-body-xs qm-muted">Assumed: {item.brief.assumptions.join('; ')}</p>}
        </div>
      );
    case 'plan': {
      const done = item.items.filter((p) => p.status === 'done').length;
      return (
        <div className="qm-card-plan">
          <p className="qm-body-sm-medium">
            Plan{' '}
            <span className="qm-muted">
              {done} of {item.items.length} done
              {typeof item.estimate === 'number' && item.estimate !== 0 ? `, about ${Math.round(item.estimate)} credits to build` : ''}
            </span>
          </p>
          <PlanItems items={item.items} />
        </div>
      );
    }
    case 'glance': {
      const pictures: [string, string][] = item.phone
        ? [
            ['Desktop', item.after],
            ['Phone', item.phone],
          ]
        : item.before
          ? [
              ['Before', item.before],
              ['After', item.after],
            ]
          : [['After the change', item.after]];
      const checked = item.phone ? 'Checked on a desktop and a phone' : 'Checked in the preview';
      return (
        <div className="qm-card-glance">
          <div className="qm-row">
            {pictures.map(([label, data]) => (
              <button key={label} type="button" className="qm-thumb" aria-label={`${label}: open full size`} onClick={() => props.viewImage({ src: `data:image/jpeg;base64,${data}`, name: label })}>
                <img src={`data:image/jpeg;base64,${data}`} alt="" />
                <small>{label}</small>
              </button>
            ))}
          </div>
          {item.verdict === 'done' && (
            <p className="qm-body-xs">
              <Check size={12} aria-hidden="true" /> {checked}: {item.phone ? 'no problems found.' : 'it matches what you asked for.'}
            </p>
          )}
          {item.verdict === 'not_done' && item.missing.length > 0 && (
            <>
              <p className="qm-body-xs">
                <AlertTriangle size={12} aria-hidden="true" /> {checked}: something doesn't look right yet.
              </p>
              <ul className="qm-body-xs">
                {item.missing.map((m) => (
                  <li key={m}>{m}</li>
                ))}
              </ul>
              {undoneExchange ? (
                <p className="qm-body-xs qm-muted">You undid this change, so there's nothing to fix.</p>
              ) : (
                <WhileIdle onClick={() => props.sendMessage(fixRequestText(item.missing))}>Fix it</WhileIdle>
              )}
            </>
          )}
        </div>
      );
    }
    case 'checkpoint':
      return (
        <div className="qm-card-checkpoint">
          {item.undone ? <Undo2 size={14} aria-hidden="true" /> : <Check size={14} aria-hidden="true" />}
          <div>
            <p className="qm-body-sm-medium">{item.undone ? 'This change was undone' : 'Your theme is updated'}</p>
            {!item.undone && <p className="qm-body-xs qm-muted">Saved. You can undo it anytime.</p>}
          </div>
          {item.credits !== undefined && (
            <span className="qm-chip" title="What this change cost">
              {formatCredits(item.credits)} credits
            </span>
          )}
          {!item.undone && (
            <WhileIdle onClick={() => props.undo(item.sha)}>Undo</WhileIdle>
          )}
        </div>
      );
    case 'feedback':
      return <FeedbackCard item={item} onSend={(reason, note) => props.sendFeedback(index, reason, note)} onDismiss={() => props.dismissFeedback(index)} />;
    default:
      return null;
  }
});
