// The chat's timeline items and how agent events, answers, undo and stored
// chats change them. The list is what the chat stores, whole.
import type { AgentEvent } from '../lib/types';

export type Tone = 'muted' | 'danger' | 'warning';
export interface ItemAttachment {
  key: string;
  name: string;
  kind: 'image' | 'text';
  thumb?: string;
  full?: string;
}
export interface PlanEntry {
  id: string;
  part: string;
  status: 'open' | 'done' | 'blocked';
  note: string | null;
}
export interface Brief {
  goal: string;
  location: string;
  doneWhen: string[];
  assumptions: string[];
}
export interface Ask {
  requestId: string;
  answer: 'allow' | 'deny' | null;
}

export type ChatItem =
  | { kind: 'user'; text: string; context?: string; attachments?: ItemAttachment[]; steered?: boolean }
  | { kind: 'assistant'; text: string; streaming: boolean }
  | { kind: 'tool'; id: string; name: string; summary: string; ok: boolean | null; ask?: Ask }
  | { kind: 'note'; tone: Tone; text: string }
  | { kind: 'paused'; text: string }
  | {
      kind: 'approval';
      requestId: string;
      tool: string;
      title: string;
      path: string;
      before: string;
      after: string;
      risky: boolean;
      answer: 'allow' | 'deny' | null;
      // The answer on its way to the back end; never stored.
      sending?: 'allow' | 'deny';
    }
  | { kind: 'question'; requestId: string; question: string; options: { label: string; description: string }[]; answer: string | null }
  | { kind: 'brief'; brief: Brief }
  | { kind: 'plan'; items: PlanEntry[]; estimate: number | null }
  | { kind: 'glance'; before: string | null; after: string; phone: string | null; verdict: string | null; missing: string[] }
  | { kind: 'checkpoint'; sha: string; files: { path: string; added: number; removed: number }[]; undone: boolean; credits?: number }
  | { kind: 'feedback'; request: string; reply: string; credits: number; sent: boolean };

export type Decision = 'allow' | 'deny' | { answer: string };

const note = (tone: Tone, text: string): ChatItem => ({ kind: 'note', tone, text });

function lastIndexWhere(items: ChatItem[], test: (item: ChatItem) => boolean): number {
  for (let i = items.length - 1; i >= 0; i--) if (test(items[i])) return i;
  return -1;
}

// Under 10 with one decimal, else whole with the locale's grouping.
export function formatCredits(x: number): string {
  return x < 10 ? x.toFixed(1) : Math.round(x).toLocaleString();
}

export function applyAgentEvent(items: ChatItem[], event: AgentEvent): ChatItem[] {
  const last = items.at(-1);
  const streaming = last?.kind === 'assistant' && last.streaming ? last : null;
  const base = streaming ? items.slice(0, -1) : items;
  const closed = streaming ? [...base, { ...streaming, streaming: false }] : items;
  switch (event.type) {
    case 'text_delta':
      return streaming ? [...base, { ...streaming, text: streaming.text + event.text }] : [...items, { kind: 'assistant', text: event.text, streaming: true }];
    case 'message':
      return [...base, { kind: 'assistant', text: event.text, streaming: false }];
    case 'tool_use':
      return [...base, { kind: 'tool', id: event.id, name: event.name, summary: event.summary, ok: null }];
    case 'tool_result':
      return items.map((item) => (item.kind === 'tool' && item.id === event.id ? { ...item, ok: event.ok } : item));
    case 'approval': {
      const index = lastIndexWhere(items, (item) => item.kind === 'tool' && item.ok === null);
      const marked = items.map((item, i) => (i === index && item.kind === 'tool' ? { ...item, ask: { requestId: event.requestId, answer: null } } : item));
      const { requestId, tool, title, path, before, after, risky } = event;
      return [...marked, { kind: 'approval', requestId, tool, title, path, before, after, risky, answer: null }];
    }
    case 'brief':
      return [...base, { kind: 'brief', brief: event.brief }];
    case 'plan':
      return [...base, { kind: 'plan', items: event.items, estimate: event.estimate }];
    case 'plan_item': {
      const index = lastIndexWhere(items, (item) => item.kind === 'plan');
      return items.map((item, i) =>
        i === index && item.kind === 'plan'
          ? { ...item, items: item.items.map((entry) => (entry.id === event.id ? { ...entry, status: event.status, note: event.note } : entry)) }
          : item,
      );
    }
    case 'question':
      return [...base, { kind: 'question', requestId: event.requestId, question: event.question, options: event.options, answer: null }];
    case 'retry':
      return [...base, note('muted', `The AI is busy, trying again (attempt ${event.attempt})…`)];
    case 'done':
      if (event.ok && event.text === 'Stopped.') return [...closed, note('muted', 'Stopped.')];
      if (event.ok && event.text.startsWith('Paused')) return [...closed, { kind: 'paused', text: event.text }];
      if (event.ok) return closed;
      return [
        ...closed.filter((item) => !(item.kind === 'assistant' && item.text === event.text)),
        note('danger', event.text || 'Quillmere AI stopped with an error.'),
      ];
    case 'failed':
      return [...closed, note('danger', event.message)];
    case 'glance':
      return [...base, { kind: 'glance', before: event.before, after: event.after, phone: event.phone, verdict: event.verdict, missing: event.missing }];
    case 'checkpoint':
      if (event.files.length > 0 && event.files.every((f) => f.path.startsWith('.quillmere/'))) return items;
      return [...items, { kind: 'checkpoint', sha: event.sha, files: event.files, undone: false }];
    default:
      return items;
  }
}

export function attachRunCredits(items: ChatItem[], credits: number): ChatItem[] {
  const checkpoint = lastIndexWhere(items, (item) => item.kind === 'checkpoint');
  const user = lastIndexWhere(items, (item) => item.kind === 'user');
  if (checkpoint >= 0 && checkpoint > user) return items.map((item, i) => (i === checkpoint ? { ...item, credits } : item)) as ChatItem[];
  return [...items, note('muted', `Used ${formatCredits(credits)} credits.`)];
}

export function recordAnswer(items: ChatItem[], requestId: string, decision: Decision): ChatItem[] {
  return items.map((item) => {
    if (typeof decision === 'string') {
      if (item.kind === 'tool' && item.ask?.requestId === requestId) return { ...item, ask: { ...item.ask, answer: decision } };
      if (item.kind === 'approval' && item.requestId === requestId) return { ...item, answer: decision };
    } else if (item.kind === 'question' && item.requestId === requestId) {
      return { ...item, answer: decision.answer };
    }
    return item;
  });
}

const CUT = 4000;

export function feedbackContext(items: ChatItem[], sha: string): { request: string; reply: string; credits: number } | null {
  const at = items.findIndex((item) => item.kind === 'checkpoint' && item.sha === sha);
  if (at < 0) return null;
  let userAt = -1;
  for (let i = at; i >= 0; i--)
    if (items[i].kind === 'user') {
      userAt = i;
      break;
    }
  if (userAt < 0) return null;
  const user = items[userAt] as Extract<ChatItem, { kind: 'user' }>;
  let end = items.findIndex((item, i) => i > userAt && item.kind === 'user');
  if (end < 0) end = items.length;
  const exchange = items.slice(userAt + 1, end);
  const reply = exchange
    .flatMap((item) => (item.kind === 'assistant' ? [item.text.trim()] : []))
    .filter((text) => text !== '')
    .join('\n\n')
    .slice(-CUT);
  const checkpoint = items[at] as Extract<ChatItem, { kind: 'checkpoint' }>;
  let credits = checkpoint.credits;
  if (credits === undefined) {
    const used = exchange.find((item) => item.kind === 'note' && item.tone === 'muted' && /^Used [\d.,]+ credits/.test(item.text));
    const number = used?.kind === 'note' ? Number(/^Used ([\d.,]+) credits/.exec(used.text)![1].replace(/,/g, '')) : 0;
    credits = Number.isFinite(number) ? number : 0;
  }
  return { request: user.text.slice(0, CUT), reply, credits };
}

export function markUndone(items: ChatItem[], sha: string): ChatItem[] {
  const next: ChatItem[] = [
    ...items.map((item) => (item.kind === 'checkpoint' && item.sha === sha ? { ...item, undone: true } : item)),
    note('muted', 'Undid that change.'),
  ];
  const context = feedbackContext(items, sha);
  if (context) next.push({ kind: 'feedback', ...context, sent: false });
  return next;
}

// A stored chat as it reopens: nothing is left running or waiting.
export function normalizeLoadedItems(stored: unknown[]): ChatItem[] {
  const items: ChatItem[] = [];
  for (const value of stored) {
    if (!value || typeof value !== 'object' || Array.isArray(value) || typeof (value as { kind?: unknown }).kind !== 'string') continue;
    const item = value as ChatItem;
    switch (item.kind) {
      case 'checkpoint':
        if (item.files.length > 0 && item.files.every((f) => f.path.startsWith('.quillmere/'))) {
          if (item.credits !== undefined) items.push(note('muted', `Used ${formatCredits(item.credits)} credits.`));
        } else items.push(item);
        break;
      case 'assistant':
        items.push({ ...item, streaming: false });
        break;
      case 'tool':
        items.push(item.ok === null ? { ...item, ok: false, ...(item.ask ? { ask: { ...item.ask, answer: item.ask.answer ?? 'deny' } } : {}) } : item);
        break;
      case 'approval': {
        const { sending: _sending, ...rest } = item;
        items.push(rest.answer === null ? { ...rest, answer: 'deny' } : rest);
        break;
      }
      case 'question':
        items.push(item.answer === null ? { ...item, answer: '' } : item);
        break;
      default:
        items.push(item);
    }
  }
  return items;
}
