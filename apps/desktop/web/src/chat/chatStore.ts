// Each chat's live state, kept outside the chat panel: the agent's events
// land here whether or not the panel is shown, and the items are saved as
// they change, so leaving the workspace, opening another screen or the open
// chat's row again never loses an exchange. The back end's chat file stays
// the one record; this is its working copy, held while the chat is shown,
// runs or has changes unsaved, and for a few chats shown last.
import { agentClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { openAccountPanel } from '../lib/accountPanel';
import type { AgentOptions } from '../lib/storage';
import type { AgentEvent } from '../lib/types';
import type { PendingAttachment } from './composer';
import { applyAgentEvent, attachRunCredits, markUndone, normalizeLoadedItems, recordAnswer, type ChatItem, type Decision, type ItemAttachment } from './items';

export interface QueuedMessage {
  id: string;
  text: string;
  attached: PendingAttachment[];
  // The options in force when it was written; they can't change while a
  // request runs, so they are those of its own request too.
  options: AgentOptions;
}

export interface ChatState {
  items: ChatItem[];
  busy: boolean;
  startedAt: number;
  runCredits: number;
  queue: QueuedMessage[];
}

export interface OutgoingMessage {
  text: string;
  prompt: string;
  context: string | null;
  attached: PendingAttachment[];
  options: AgentOptions;
}

// Text deltas arrive many times a second; a save waits this long so that a
// burst goes out as one write.
export const SAVE_DELAY_MS = 250;

const EMPTY: ChatState = { items: [], busy: false, startedAt: 0, runCredits: 0, queue: [] };

interface Entry {
  state: ChatState;
  // The back end has a file for this chat (it answered one, or a request
  // created it); saving an unknown chat would store nothing.
  known: boolean;
  // Its stored items couldn't be read: nothing here may replace them.
  loadFailed: boolean;
  saving: boolean;
  again: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

interface ProjectHooks {
  onCheckpoint?: () => void;
  onSaved?: () => void;
}

interface ProjectEntry {
  balance: number | null;
  limitShown: boolean;
  hooks: ProjectHooks;
}

// Full-size pictures of the messages sent in this session, by attachment key,
// each with the chat it was sent in: stored items keep only the key and the
// thumbnail. They are large (data URLs of whole pictures), so a chat let go
// takes its pictures along, and past PICTURE_BYTES_KEPT the oldest of chats
// not shown give way; a picture no longer here shows as its thumbnail.
export const PICTURE_BYTES_KEPT = 48 * 1024 * 1024;
const pictures = new Map<string, { url: string; chat: string }>();
let pictureBytes = 0;

function dropPicture(key: string) {
  const picture = pictures.get(key);
  if (!picture) return;
  pictureBytes -= picture.url.length;
  pictures.delete(key);
}

function keepPicture(key: string, url: string, chat: string, shown: (chat: string) => boolean) {
  dropPicture(key);
  pictures.set(key, { url, chat });
  pictureBytes += url.length;
  for (const [older, picture] of pictures) {
    if (pictureBytes <= PICTURE_BYTES_KEPT) break;
    if (older !== key && !shown(picture.chat)) dropPicture(older);
  }
}

export function pictureOf(attachment: ItemAttachment): string {
  return attachment.full ?? pictures.get(attachment.key)?.url ?? attachment.thumb ?? '';
}

export function itemAttachment(a: PendingAttachment, chat = '', shown: (chat: string) => boolean = () => false): ItemAttachment {
  if (a.kind === 'text') return { key: a.key, name: a.name, kind: 'text' };
  keepPicture(a.key, a.preview ? `data:image/jpeg;base64,${a.preview}` : `data:${a.mime};base64,${a.data}`, chat, shown);
  return { key: a.key, name: a.name, kind: 'image', ...(a.thumb ? { thumb: a.thumb } : {}) };
}

// What the back end stores: no answer still on its way.
export function storedItems(items: ChatItem[]): ChatItem[] {
  return items.map((item) => {
    if (item.kind === 'approval' && item.sending !== undefined) {
      const { sending: _sending, ...rest } = item;
      return rest;
    }
    return item;
  });
}

const keyOf = (projectId: string, chatId: string) => `${projectId}\n${chatId}`;

// Chats neither shown nor busy kept here besides the shown ones, the most
// recently shown first: going back to one of them needs no reading; the
// others are read from their files again when opened.
export const IDLE_CHATS_KEPT = 3;

class ChatStore {
  // In the order they were last shown, the latest last.
  private chats = new Map<string, Entry>();
  // Each project's chat on screen (its panel shows one at a time).
  private shownChats = new Map<string, string>();
  private projects = new Map<string, ProjectEntry>();
  private listeners = new Set<() => void>();

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private changed() {
    this.soon = null;
    this.listeners.forEach((listener) => listener());
  }

  // A reply's deltas can come far faster than frames, each its own task: each
  // lands in the state at once, and the panel is told once per frame, so a
  // burst costs one drawing, not one per delta. A hidden page draws no
  // frames; the timer tells it anyway.
  private soon: { frame: number; timer: ReturnType<typeof setTimeout> } | null = null;
  private changedSoon() {
    if (this.soon) return;
    const flush = () => {
      if (this.soon !== pending) return;
      cancelAnimationFrame(pending.frame);
      clearTimeout(pending.timer);
      this.changed();
    };
    const pending = { frame: requestAnimationFrame(flush), timer: setTimeout(flush, 100) };
    this.soon = pending;
  }

  chat(projectId: string, chatId: string): ChatState {
    return this.chats.get(keyOf(projectId, chatId))?.state ?? EMPTY;
  }

  has(projectId: string, chatId: string): boolean {
    return this.chats.has(keyOf(projectId, chatId));
  }

  private project(projectId: string): ProjectEntry {
    let entry = this.projects.get(projectId);
    if (!entry) {
      entry = { balance: null, limitShown: false, hooks: {} };
      this.projects.set(projectId, entry);
    }
    return entry;
  }

  balance(projectId: string): number | null {
    return this.projects.get(projectId)?.balance ?? null;
  }

  // The project's running chat, if a request of it runs.
  running(projectId: string): string | null {
    const head = `${projectId}\n`;
    for (const [key, entry] of this.chats) if (key.startsWith(head) && entry.state.busy) return key.slice(head.length);
    return null;
  }

  setHooks(projectId: string, hooks: ProjectHooks): () => void {
    const project = this.project(projectId);
    project.hooks = hooks;
    return () => {
      if (project.hooks === hooks) project.hooks = {};
    };
  }

  setBalance(projectId: string, balance: number) {
    const project = this.project(projectId);
    project.balance = balance;
    if (balance > 0) project.limitShown = false;
    this.changed();
    if (balance > 0) for (const [key, entry] of this.chats) if (key.startsWith(`${projectId}\n`) && !entry.state.busy) this.drain(projectId, key.slice(projectId.length + 1));
  }

  // The out-of-credits dialog opens once per empty balance, however many
  // requests or queued messages meet it.
  showLimit(projectId: string) {
    const project = this.project(projectId);
    if (project.limitShown) return;
    project.limitShown = true;
    openAccountPanel('limit');
  }

  private entry(projectId: string, chatId: string): Entry {
    const key = keyOf(projectId, chatId);
    let entry = this.chats.get(key);
    if (!entry) {
      entry = { state: EMPTY, known: false, loadFailed: false, saving: false, again: false, timer: null };
      this.chats.set(key, entry);
    }
    return entry;
  }

  private set(projectId: string, chatId: string, change: Partial<ChatState>, save: boolean, soon = false) {
    const entry = this.entry(projectId, chatId);
    entry.state = { ...entry.state, ...change };
    if (soon) this.changedSoon();
    else this.changed();
    if (save) this.scheduleSave(projectId, chatId);
  }

  update(projectId: string, chatId: string, change: (items: ChatItem[]) => ChatItem[], save = true, soon = false) {
    this.set(projectId, chatId, { items: change(this.chat(projectId, chatId).items) }, save, soon);
  }

  // A chat started here: empty, and unknown to the back end until its first
  // message is sent.
  start(projectId: string, chatId: string) {
    if (!this.has(projectId, chatId)) this.entry(projectId, chatId);
    this.show(projectId, chatId);
    this.changed();
  }

  private isShown = (key: string) => {
    const head = key.indexOf('\n');
    return this.shownChats.get(key.slice(0, head)) === key.slice(head + 1);
  };

  private show(projectId: string, chatId: string) {
    this.shownChats.set(projectId, chatId);
    const key = keyOf(projectId, chatId);
    const entry = this.chats.get(key);
    if (entry) {
      this.chats.delete(key);
      this.chats.set(key, entry);
    }
    this.trim();
  }

  // Lets go of the chats beyond the few kept that nothing holds: not shown,
  // no request running or queued, nothing waiting to be saved.
  private trim() {
    let idle = 0;
    for (const [key, entry] of [...this.chats].reverse()) {
      const held = this.isShown(key) || entry.state.busy || entry.state.queue.length > 0 || entry.timer !== null || entry.saving;
      if (held || ++idle <= IDLE_CHATS_KEPT) continue;
      this.drop(key);
    }
  }

  private drop(key: string) {
    const entry = this.chats.get(key);
    if (entry?.timer) clearTimeout(entry.timer);
    this.chats.delete(key);
    for (const [picture, { chat }] of pictures) if (chat === key) dropPicture(picture);
  }

  // Shows a chat: the copy here when there is one, else the stored items.
  // Either way checkpoints undone elsewhere (History) are marked undone.
  async open(projectId: string, chatId: string): Promise<void> {
    const key = keyOf(projectId, chatId);
    const existing = this.chats.get(key);
    this.show(projectId, chatId);
    if (existing && existing.loadFailed && !existing.state.busy) this.forget(projectId, chatId);
    else if (existing) return this.reconcileUndone(projectId, chatId);
    const entry = this.entry(projectId, chatId);
    try {
      const answer = await agentClient.chatLoad(projectId, chatId);
      entry.known = Array.isArray(answer);
      // Anything that arrived while the load ran comes after the stored items.
      if (Array.isArray(answer)) entry.state = { ...entry.state, items: [...normalizeLoadedItems(answer), ...entry.state.items] };
      this.changed();
    } catch (failure) {
      entry.loadFailed = true;
      entry.state = { ...entry.state, items: [{ kind: 'note', tone: 'danger', text: errorText(failure) }, ...entry.state.items] };
      this.changed();
      return;
    }
    if (this.chats.get(key) === entry) await this.reconcileUndone(projectId, chatId);
  }

  private async reconcileUndone(projectId: string, chatId: string) {
    const pending = this.chat(projectId, chatId).items.some((item) => item.kind === 'checkpoint' && !item.undone);
    if (!pending) return;
    let entries: Awaited<ReturnType<typeof agentClient.historyList>>;
    try {
      entries = await agentClient.historyList(projectId);
    } catch {
      return;
    }
    const undone = new Set(entries.filter((e) => e.undone).map((e) => e.sha));
    const items = this.chat(projectId, chatId).items;
    if (!items.some((item) => item.kind === 'checkpoint' && !item.undone && undone.has(item.sha))) return;
    this.update(projectId, chatId, (all) => all.map((item) => (item.kind === 'checkpoint' && !item.undone && undone.has(item.sha) ? { ...item, undone: true } : item)));
  }

  // History undid a change: every chat of the project shown here that made it
  // says so.
  historyUndid(projectId: string, sha: string) {
    for (const [key, entry] of this.chats) {
      if (!key.startsWith(`${projectId}\n`)) continue;
      if (!entry.state.items.some((item) => item.kind === 'checkpoint' && item.sha === sha && !item.undone)) continue;
      this.update(projectId, key.slice(projectId.length + 1), (items) => markUndone(items, sha));
    }
  }

  forget(projectId: string, chatId: string) {
    this.drop(keyOf(projectId, chatId));
    this.changed();
  }

  private scheduleSave(projectId: string, chatId: string) {
    const entry = this.chats.get(keyOf(projectId, chatId));
    if (!entry || !entry.known || entry.loadFailed || entry.timer) return;
    entry.timer = setTimeout(() => {
      entry.timer = null;
      this.save(projectId, chatId, entry);
    }, SAVE_DELAY_MS);
  }

  private save(projectId: string, chatId: string, entry: Entry) {
    if (this.chats.get(keyOf(projectId, chatId)) !== entry) return;
    if (entry.saving) {
      entry.again = true;
      return;
    }
    entry.saving = true;
    const busy = entry.state.busy;
    agentClient
      .chatSaveItems(projectId, chatId, storedItems(entry.state.items))
      .then(
        () => {
          if (!busy) this.projects.get(projectId)?.hooks.onSaved?.();
        },
        () => {},
      )
      .finally(() => {
        entry.saving = false;
        if (entry.again) {
          entry.again = false;
          this.scheduleSave(projectId, chatId);
        } else this.trim();
      });
  }

  // Sending, or queueing while this chat's request runs.
  send(projectId: string, chatId: string, message: OutgoingMessage) {
    const state = this.chat(projectId, chatId);
    if (state.busy) {
      const queued = { id: `q${Date.now()}${state.queue.length}`, text: message.text, attached: message.attached, options: message.options };
      this.set(projectId, chatId, { queue: [...state.queue, queued] }, false);
      return;
    }
    const entry = this.entry(projectId, chatId);
    const user: ChatItem = {
      kind: 'user',
      text: message.text,
      ...(message.context ? { context: message.context } : {}),
      ...(message.attached.length > 0 ? { attachments: message.attached.map((a) => itemAttachment(a, keyOf(projectId, chatId), this.isShown)) } : {}),
    };
    this.set(projectId, chatId, { busy: true, startedAt: Date.now(), runCredits: 0, items: [...state.items, user] }, true);
    const wire = message.attached.map((a) => ({ name: a.name, kind: a.kind, mime: a.mime, data: a.data, ...(a.preview ? { preview: a.preview } : {}) }));
    const onEvent = (event: AgentEvent) => {
      // The back end writes the chat's file before its first event.
      entry.known = true;
      if (event.type === 'credits') {
        this.set(projectId, chatId, { runCredits: event.turn }, false);
        this.setBalance(projectId, event.balance);
        return;
      }
      // A reply's deltas start no save of their own: each save writes the
      // whole chat, and the back end does it on its window's thread, where
      // writing a long chat many times a second held up the page's frames.
      // A save already waiting, or the request's next event, takes them along.
      this.update(projectId, chatId, (items) => applyAgentEvent(items, event), event.type !== 'text_delta', true);
      if (event.type === 'checkpoint') this.projects.get(projectId)?.hooks.onCheckpoint?.();
      if (event.type === 'failed' && event.message.includes('out of Quillmere AI credits')) {
        this.setBalance(projectId, 0);
        this.showLimit(projectId);
      }
    };
    agentClient
      .send({ projectId, chatId, prompt: message.prompt, attachments: wire, options: message.options }, onEvent)
      .then(
        () => {
          entry.known = true;
        },
        (failure: unknown) => this.update(projectId, chatId, (items) => [...items, { kind: 'note', tone: 'danger', text: errorText(failure) }]),
      )
      .finally(() => {
        const credits = this.chat(projectId, chatId).runCredits;
        this.set(projectId, chatId, { busy: false, ...(credits > 0 ? { items: attachRunCredits(this.chat(projectId, chatId).items, credits) } : {}) }, true);
        this.projects.get(projectId)?.hooks.onSaved?.();
        this.drain(projectId, chatId);
      });
  }

  // The queue: its first message goes when no request runs. With no credits
  // left it stays first in line until a balance above 0 arrives.
  private drain(projectId: string, chatId: string) {
    const state = this.chat(projectId, chatId);
    if (state.busy || state.queue.length === 0) return;
    const balance = this.balance(projectId);
    if (balance !== null && balance <= 0) {
      this.showLimit(projectId);
      return;
    }
    const [first, ...rest] = state.queue;
    this.set(projectId, chatId, { queue: rest }, false);
    // A queued message goes as written, without a picked section's context.
    this.send(projectId, chatId, { text: first.text, prompt: first.text, context: null, attached: first.attached, options: first.options });
  }

  dropQueued(projectId: string, chatId: string, id: string) {
    this.set(projectId, chatId, { queue: this.chat(projectId, chatId).queue.filter((q) => q.id !== id) }, false);
  }

  // An answer shows as given only once the back end took it.
  async answer(projectId: string, chatId: string, requestId: string, decision: Decision) {
    if (typeof decision === 'string')
      this.update(projectId, chatId, (items) => items.map((item) => (item.kind === 'approval' && item.requestId === requestId ? { ...item, sending: decision } : item)), false);
    try {
      await agentClient.approve(requestId, decision);
      this.update(projectId, chatId, (items) => recordAnswer(items, requestId, decision));
    } catch (failure) {
      this.update(projectId, chatId, (items) => [
        ...items.map((item) => {
          if (item.kind !== 'approval' || item.requestId !== requestId) return item;
          const { sending: _sending, ...rest } = item;
          return rest;
        }),
        { kind: 'note', tone: 'danger', text: errorText(failure) },
      ]);
    }
  }

  async undo(projectId: string, chatId: string, sha: string) {
    try {
      await agentClient.checkpointUndo(projectId, sha);
      this.update(projectId, chatId, (items) => markUndone(items, sha));
    } catch (failure) {
      this.update(projectId, chatId, (items) => [...items, { kind: 'note', tone: 'danger', text: errorText(failure) }]);
    }
  }

  // For tests: forgets everything.
  reset() {
    if (this.soon) {
      cancelAnimationFrame(this.soon.frame);
      clearTimeout(this.soon.timer);
    }
    for (const entry of this.chats.values()) if (entry.timer) clearTimeout(entry.timer);
    this.chats.clear();
    this.shownChats.clear();
    this.projects.clear();
    pictures.clear();
    pictureBytes = 0;
    this.changed();
  }
}

export const chatStore = new ChatStore();
