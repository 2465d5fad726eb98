// The chat column: one chat of the project, its requests to the agent and
// their events, answers, steering, stopping, undo, feedback, and storing the
// timeline with the chat.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Clock, Coins, Plus, Sparkles, Trash2 } from 'lucide-react';
import { accountClient, agentClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { openAccountPanel } from '../lib/accountPanel';
import { readLastChat, writeLastChat, type AgentOptions } from '../lib/storage';
import type { AgentEvent } from '../lib/types';
import type { ChatColumnProps } from '../workspace/ChatColumn';
import { BUILT_IN_LEVELS, MAX_FILES, chooseOptions as storeOptions, loadAgentOptions, newChatId, prepareAttachment, relativeAge, type Level, type PendingAttachment } from './composer';
import { Composer, StoreDataCard, type QueuedMessage } from './Composer';
import { applyAgentEvent, attachRunCredits, markUndone, normalizeLoadedItems, recordAnswer, type ChatItem, type Decision, type ItemAttachment } from './items';
import { ChatTimeline, ImageViewer, type ViewedImage } from './Timeline';

export const STORE_DATA_CONNECTED = 'Store data is connected now. Carry on with my request using it.';

interface Head {
  id: string;
  title: string;
  updatedAt: number;
}

function itemAttachment(a: PendingAttachment): ItemAttachment {
  if (a.kind === 'text') return { key: a.key, name: a.name, kind: 'text' };
  const full = a.preview ? `data:image/jpeg;base64,${a.preview}` : `data:${a.mime};base64,${a.data}`;
  return { key: a.key, name: a.name, kind: 'image', thumb: a.thumb, full };
}

function ChatHeader({
  busy,
  balance,
  chats,
  chatId,
  projectId,
  refreshChats,
  openChat,
  newChat,
}: {
  busy: boolean;
  balance: number | null;
  chats: Head[];
  chatId: string;
  projectId: string;
  refreshChats: () => Promise<void>;
  openChat: (id: string) => void;
  newChat: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [name, setName] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const press = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!box.current?.contains(target) && !toggle.current?.contains(target)) setOpen(false);
    };
    document.addEventListener('mousedown', press);
    return () => document.removeEventListener('mousedown', press);
  }, [open]);
  useEffect(() => setOpen(false), [chatId]);
  const finishRename = (head: Head) => {
    setRenaming(null);
    const title = name.trim();
    if (title && title !== head.title) void agentClient.chatRename(projectId, head.id, title).then(() => refreshChats());
  };
  return (
    <header className="qm-chat-header">
      <span className={`qm-agent-mark${busy ? ' busy' : ''}`} aria-hidden="true">
        <Sparkles size={14} />
      </span>
      <span className="qm-body-sm-medium">Quillmere AI</span>
      <span className="qm-spacer" />
      {balance !== null && (
        <button
          type="button"
          className={`qm-chip${balance <= 0 ? ' out' : balance < 30 ? ' low' : ''}`}
          title="Quillmere AI credits left. Click to see usage or buy more."
          onClick={() => openAccountPanel('credits')}
        >
          <Coins size={12} aria-hidden="true" /> {Math.floor(balance).toLocaleString()} credits
        </button>
      )}
      <button
        ref={toggle}
        type="button"
        className="qm-icon-button"
        aria-label="Chat history"
        title="Chat history"
        aria-expanded={open}
        onClick={() => {
          if (open) setOpen(false);
          else void refreshChats().then(() => setOpen(true));
        }}
      >
        <Clock size={14} aria-hidden="true" />
      </button>
      <button type="button" className="qm-icon-button" aria-label="New chat" title="New chat" disabled={busy} onClick={newChat}>
        <Plus size={14} aria-hidden="true" />
      </button>
      {open && (
        <div ref={box} className="qm-chat-history" role="dialog" aria-label="Chat history" onKeyDown={(e) => e.key === 'Escape' && !renaming && setOpen(false)}>
          {chats.length === 0 ? (
            <p className="qm-body-sm qm-muted">No saved chats yet.</p>
          ) : (
            <ul>
              {chats.map((head) => (
                <li key={head.id} className={head.id === chatId ? 'current' : undefined}>
                  {renaming === head.id ? (
                    <input
                      autoFocus
                      aria-label="Chat name"
                      value={name}
                      onChange={(e) => setName(e.target.value)}
                      onBlur={() => finishRename(head)}
                      onKeyDown={(e) => {
                        if (e.key === 'Escape') {
                          e.stopPropagation();
                          setRenaming(null);
                        } else if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                      }}
                    />
                  ) : (
                    <button
                      type="button"
                      className="qm-chat-row"
                      title="Open, or double-click to rename"
                      disabled={busy && head.id !== chatId}
                      onClick={() => openChat(head.id)}
                      onDoubleClick={() => {
                        setName(head.title);
                        setRenaming(head.id);
                      }}
                    >
                      <span>{head.title}</span> <small className="qm-muted">{relativeAge(head.updatedAt)}</small>
                    </button>
                  )}
                  <button
                    type="button"
                    className="qm-icon-button"
                    aria-label={`Delete \u201c${head.title}\u201d`}
                    title="Delete chat"
                    disabled={busy}
                    onClick={() => {
                      if (!window.confirm(`Delete \u201c${head.title}\u201d? This can't be undone.`)) return;
                      void agentClient.chatDelete(projectId, head.id).then(() => {
                        if (head.id === chatId) newChat();
                        return refreshChats();
                      });
                    }}
                  >
                    <Trash2 size={12} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </header>
  );
}

export function ChatPanel({ projectId, storeName, storeDomain, request, context, onClearContext, onCheckpoint, onOverlay }: ChatColumnProps) {
  const [items, setItems] = useState<ChatItem[]>([]);
  const [chatId, setChatId] = useState<string>(() => readLastChat(projectId) ?? newChatId());
  const [busy, setBusy] = useState(false);
  const [queue, setQueue] = useState<QueuedMessage[]>([]);
  const [draft, setDraft] = useState('');
  const [pending, setPending] = useState<PendingAttachment[]>([]);
  const [balance, setBalance] = useState<number | null>(null);
  const [runCredits, setRunCredits] = useState(0);
  const [startedAt, setStartedAt] = useState(0);
  const [options, setOptions] = useState<AgentOptions>(() => loadAgentOptions(projectId));
  const [levels, setLevels] = useState<Level[]>(BUILT_IN_LEVELS);
  const [chats, setChats] = useState<Head[]>([]);
  const [viewed, setViewed] = useState<ViewedImage | null>(null);
  const [store, setStore] = useState<{ name: string; sells: string | null } | null>(null);
  const [ideas, setIdeas] = useState<{ title: string; why: string; prompt: string }[]>([]);
  const [dirty, setDirty] = useState(false);
  const [dropping, setDropping] = useState(false);
  const handled = useRef(0);
  const field = useRef<HTMLTextAreaElement>(null);
  // Values read by callbacks that outlive a render.
  const live = useRef({ chatId, busy, items, runCredits, balance });
  live.current = { chatId, busy, items, runCredits, balance };
  const checkpointMade = useRef(onCheckpoint);
  checkpointMade.current = onCheckpoint;
  // The out-of-credits dialog opens once per empty balance, however many
  // requests or queued messages meet it.
  const limitShown = useRef(false);
  const showLimit = () => {
    if (limitShown.current) return;
    limitShown.current = true;
    openAccountPanel('limit');
  };
  useEffect(() => {
    if (balance !== null && balance > 0) limitShown.current = false;
  }, [balance]);

  const refreshChats = useCallback(
    () =>
      agentClient.chatList(projectId).then(
        (list) => setChats(list as Head[]),
        () => setChats([]),
      ),
    [projectId],
  );

  const openChat = useCallback(
    (id: string) => {
      setChatId(id);
      writeLastChat(projectId, id);
      setPending([]);
      setItems([]);
      agentClient.chatLoad(projectId, id).then(
        (answer) => {
          if (live.current.chatId !== id) return;
          setItems(Array.isArray(answer) ? normalizeLoadedItems(answer) : []);
        },
        (failure: unknown) => live.current.chatId === id && setItems([{ kind: 'note', tone: 'danger', text: errorText(failure) }]),
      );
    },
    [projectId],
  );

  const newChat = useCallback(() => {
    const id = newChatId();
    setChatId(id);
    writeLastChat(projectId, id);
    setItems([]);
    setPending([]);
    field.current?.focus();
  }, [projectId]);

  // Opening, and the project's summary, ideas, credits and levels.
  useEffect(() => {
    const last = readLastChat(projectId);
    if (last) openChat(last);
    else newChat();
    void refreshChats();
    setStore(null);
    setIdeas([]);
    let on = true;
    agentClient.storeSummary(projectId).then(
      (answer) => on && setStore((answer as typeof store) ?? null),
      () => {},
    );
    agentClient.storeIdeas(projectId).then(
      (answer) => on && Array.isArray(answer) && setIdeas(answer as typeof ideas),
      () => {},
    );
    const askCredits = () =>
      agentClient.credits().then(
        (answer) => on && setBalance(answer.total),
        () => {},
      );
    void askCredits();
    agentClient.levels().then(
      (list) => on && list.length > 0 && setLevels(list as Level[]),
      () => {},
    );
    const timers: ReturnType<typeof setTimeout>[] = [];
    const unlisten = accountClient.onPaymentDone(({ back }) => {
      if (!back) timers.push(setTimeout(() => void askCredits(), 1000));
    });
    return () => {
      on = false;
      unlisten();
      timers.forEach(clearTimeout);
    };
  }, [projectId]);

  useEffect(() => onOverlay(viewed !== null), [viewed]);

  // Saving: once a request has ended, after undo and feedback; never while
  // one runs, and always under the chat the items belong to.
  useEffect(() => {
    if (busy || !dirty) return;
    setDirty(false);
    const id = chatId;
    agentClient.chatSaveItems(projectId, id, items).then(
      () => void refreshChats(),
      () => {},
    );
  }, [busy, dirty, items, chatId, projectId]);

  const onEvent = (event: AgentEvent) => {
    if (event.type === 'credits') {
      live.current.runCredits = event.turn;
      setRunCredits(event.turn);
      setBalance(event.balance);
      return;
    }
    setItems((all) => applyAgentEvent(all, event));
    if (event.type === 'checkpoint') checkpointMade.current();
    if (event.type === 'failed' && event.message.includes('out of Quillmere AI credits')) {
      setBalance(0);
      showLimit();
    }
  };

  const sendMessage = (text: string = draft, attached?: PendingAttachment[]) => {
    const fromComposer = attached === undefined && text === draft;
    const files = attached ?? (fromComposer ? pending : []);
    const trimmed = text.trim();
    if (!trimmed && files.length === 0) return;
    if (live.current.balance !== null && live.current.balance <= 0 && !live.current.busy) {
      openAccountPanel('limit');
      return;
    }
    if (fromComposer) {
      setDraft('');
      setPending([]);
    }
    if (live.current.busy) {
      setQueue((q) => [...q, { id: `q${Date.now()}${q.length}`, text: trimmed, attached: files }]);
      return;
    }
    live.current.busy = true;
    setBusy(true);
    setDirty(true);
    setStartedAt(Date.now());
    setRunCredits(0);
    live.current.runCredits = 0;
    const user: ChatItem = {
      kind: 'user',
      text: trimmed,
      ...(context ? { context: context.label } : {}),
      ...(files.length > 0 ? { attachments: files.map(itemAttachment) } : {}),
    };
    setItems((all) => [...all, user]);
    const prompt = context ? `${context.prompt}\n\n${trimmed}` : trimmed;
    const wire = files.map((a) => ({ name: a.name, kind: a.kind, mime: a.mime, data: a.data, ...(a.preview ? { preview: a.preview } : {}) }));
    agentClient
      .send({ projectId, chatId: live.current.chatId, prompt, attachments: wire, options }, onEvent)
      .catch((failure: unknown) => setItems((all) => [...all, { kind: 'note', tone: 'danger', text: errorText(failure) }]))
      .finally(() => {
        live.current.busy = false;
        setBusy(false);
        void refreshChats();
        const credits = live.current.runCredits;
        if (credits > 0) setItems((all) => attachRunCredits(all, credits));
      });
  };

  // The queue: its first message goes when no request runs. With no credits
  // left it stays first in line until a balance above 0 arrives.
  useEffect(() => {
    if (busy || queue.length === 0) return;
    if (balance !== null && balance <= 0) {
      showLimit();
      return;
    }
    const [first, ...rest] = queue;
    setQueue(rest);
    sendMessage(first.text, first.attached);
  }, [busy, queue, balance]);

  // Requests handed by the workspace.
  useEffect(() => {
    if (!request || request.id === handled.current) return;
    if (!request.send) {
      handled.current = request.id;
      setDraft(request.text);
      field.current?.focus();
      return;
    }
    if (busy) return;
    handled.current = request.id;
    sendMessage(request.text, []);
  }, [request, busy]);

  const answerRequest = (requestId: string, decision: Decision) => {
    setItems((all) => recordAnswer(all, requestId, decision));
    agentClient.approve(requestId, decision).catch((failure: unknown) => setItems((all) => [...all, { kind: 'note', tone: 'danger', text: errorText(failure) }]));
  };

  const steer = async (text: string) => {
    const reached = await agentClient.steer(projectId, text).catch(() => false);
    if (reached !== true) return false;
    setItems((all) => [...all, { kind: 'user', text, steered: true }]);
    setDirty(true);
    return true;
  };

  const undo = async (sha: string) => {
    const id = live.current.chatId;
    try {
      await agentClient.checkpointUndo(projectId, sha);
      if (live.current.chatId !== id) return;
      setDirty(true);
      setItems((all) => markUndone(all, sha));
    } catch (failure) {
      if (live.current.chatId === id) setItems((all) => [...all, { kind: 'note', tone: 'danger', text: errorText(failure) }]);
    }
  };

  const addFiles = async (files: File[]) => {
    if (files.length === 0) return;
    let count = pending.length;
    const free = MAX_FILES - count;
    if (files.length > free) setItems((all) => [...all, { kind: 'note', tone: 'warning', text: 'Attach at most 6 files per message.' }]);
    for (const file of files.slice(0, Math.max(0, free))) {
      try {
        const prepared = await prepareAttachment(file);
        if (count < MAX_FILES) {
          count += 1;
          setPending((all) => [...all, prepared]);
        }
      } catch (failure) {
        setItems((all) => [...all, { kind: 'note', tone: 'warning', text: errorText(failure) }]);
      }
    }
    field.current?.focus();
  };

  return (
    <div
      className={`qm-chat-panel${dropping ? ' dropping' : ''}`}
      onDragOver={(event) => {
        if (!busy && event.dataTransfer.types.includes('Files')) {
          event.preventDefault();
          setDropping(true);
        }
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={(event) => {
        event.preventDefault();
        setDropping(false);
        if (!busy) void addFiles([...event.dataTransfer.files]);
      }}
    >
      <ChatHeader busy={busy} balance={balance} chats={chats} chatId={chatId} projectId={projectId} refreshChats={refreshChats} openChat={openChat} newChat={newChat} />
      <ChatTimeline
        projectId={projectId}
        projectName={storeName}
        items={items}
        busy={busy}
        startedAt={startedAt}
        runCredits={runCredits}
        store={store}
        ideas={ideas}
        pickStarter={(text) => {
          setDraft(text);
          requestAnimationFrame(() => {
            field.current?.focus();
            field.current?.setSelectionRange(text.length, text.length);
          });
        }}
        sendMessage={(text) => sendMessage(text, [])}
        viewImage={setViewed}
        answerRequest={answerRequest}
        undo={(sha) => void undo(sha)}
        sendFeedback={async (index, reason, note) => {
          const item = items[index];
          if (item?.kind !== 'feedback') return;
          await agentClient.feedback(projectId, { reason, note, request: item.request, reply: item.reply, model: options.aiModel, credits: item.credits });
          setItems((all) => all.map((x, i) => (i === index && x.kind === 'feedback' ? { ...x, sent: true } : x)));
          setDirty(true);
        }}
        dismissFeedback={(index) => {
          setItems((all) => all.filter((_, i) => i !== index));
          setDirty(true);
        }}
      />
      <StoreDataCard
        store={storeDomain}
        onConnected={() => {
          if (live.current.busy) void steer(STORE_DATA_CONNECTED);
          else sendMessage(STORE_DATA_CONNECTED, []);
        }}
      />
      <Composer
        draft={draft}
        setDraft={setDraft}
        busy={busy}
        queue={queue}
        context={context}
        balance={balance}
        pending={pending}
        levels={levels}
        options={options}
        chooseOptions={(change) => setOptions((o) => storeOptions(projectId, o, change))}
        sendMessage={() => sendMessage()}
        stop={() => void agentClient.interrupt(projectId).catch(() => {})}
        sendNow={(q) =>
          void agentClient.steer(projectId, q.text).then(
            (reached) => {
              if (reached !== true) return;
              setQueue((all) => all.filter((x) => x.id !== q.id));
              setItems((all) => [...all, { kind: 'user', text: q.text, steered: true }]);
              setDirty(true);
            },
            () => {},
          )
        }
        removeQueued={(id) => setQueue((all) => all.filter((x) => x.id !== id))}
        clearContext={onClearContext}
        addFiles={(files) => void addFiles(files)}
        removePending={(key) => setPending((all) => all.filter((a) => a.key !== key))}
        viewImage={setViewed}
        field={field}
      />
      {viewed && <ImageViewer image={viewed} onClose={() => setViewed(null)} />}
    </div>
  );
}
