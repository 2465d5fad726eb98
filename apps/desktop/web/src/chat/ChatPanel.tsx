// The chat column: one chat of the project, its requests to the agent and
// their events, answers, steering, stopping, undo, feedback, and storing the
// timeline with the chat.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Clock, Coins, Pencil, Plus, Sparkles, Trash2 } from 'lucide-react';
import { accountClient, agentClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { openAccountPanel } from '../lib/accountPanel';
import { readLastChat, writeLastChat, type AgentOptions } from '../lib/storage';
import type { ChatColumnProps } from '../workspace/ChatColumn';
import { chatStore } from './chatStore';
import { BUILT_IN_LEVELS, MAX_FILES, chooseOptions as storeOptions, currentLevel, loadAgentOptions, attachmentProblem, newChatId, prepareAttachment, relativeAge, type Level, type PendingAttachment } from './composer';
import { Composer, StoreDataCard } from './Composer';
import type { Decision } from './items';
import { ChatTimeline, ImageViewer, type ViewedImage } from './Timeline';

export const STORE_DATA_CONNECTED = 'Store data is connected now. Carry on with my request using it.';

// A handler whose identity never changes and that always runs the latest
// render's function: the timeline's cards keep their props across the
// panel's renders (each keystroke in the composer is one).
function useHandler<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

interface Head {
  id: string;
  title: string;
  updatedAt: number;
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
  // The row whose name field just closed: focus goes back to it, not to the page.
  const refocus = useRef<string | null>(null);
  useEffect(() => {
    if (renaming !== null || refocus.current === null) return;
    const id = refocus.current;
    refocus.current = null;
    const rows = box.current?.querySelectorAll<HTMLElement>('li[data-chat-id]') ?? [];
    [...rows].find((row) => row.dataset.chatId === id)?.querySelector<HTMLElement>('.qm-chat-row')?.focus();
  }, [renaming]);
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
    refocus.current = head.id;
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
                <li key={head.id} data-chat-id={head.id} className={head.id === chatId ? 'current' : undefined}>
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
                          refocus.current = head.id;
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
                  {renaming !== head.id && (
                    <button
                      type="button"
                      className="qm-icon-button"
                      aria-label={`Rename \u201c${head.title}\u201d`}
                      title="Rename chat"
                      onClick={() => {
                        setName(head.title);
                        setRenaming(head.id);
                      }}
                    >
                      <Pencil size={12} aria-hidden="true" />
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
                        chatStore.forget(projectId, head.id);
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
  const [chatId, setChatId] = useState<string>(() => readLastChat(projectId) ?? newChatId());
  const chat = useSyncExternalStore(chatStore.subscribe, () => chatStore.chat(projectId, chatId));
  const balance = useSyncExternalStore(chatStore.subscribe, () => chatStore.balance(projectId));
  const running = useSyncExternalStore(chatStore.subscribe, () => chatStore.running(projectId));
  const { items, startedAt, runCredits, queue } = chat;
  // A request of the project runs, in this chat or (left running before the
  // merchant came back) in another.
  const busy = running !== null;
  const [draft, setDraft] = useState('');
  const [pending, setPending] = useState<PendingAttachment[]>([]);
  const [options, setOptions] = useState<AgentOptions>(() => loadAgentOptions(projectId));
  const [levels, setLevels] = useState<Level[]>(BUILT_IN_LEVELS);
  const [chats, setChats] = useState<Head[]>([]);
  const [viewed, setViewed] = useState<ViewedImage | null>(null);
  const [store, setStore] = useState<{ name: string; sells: string | null } | null>(null);
  const [ideas, setIdeas] = useState<{ title: string; why: string; prompt: string }[]>([]);
  const [dropping, setDropping] = useState(false);
  const handled = useRef(0);
  const field = useRef<HTMLTextAreaElement>(null);
  // Files pending or still being prepared: two quick pastes share the six.
  const taken = useRef(0);
  taken.current = Math.max(taken.current, pending.length);
  const live = useRef({ chatId });
  live.current = { chatId };
  const checkpointMade = useRef(onCheckpoint);
  checkpointMade.current = onCheckpoint;

  const refreshChats = useCallback(
    () =>
      agentClient.chatList(projectId).then(
        (list) => setChats(list),
        () => setChats([]),
      ),
    [projectId],
  );

  const openChat = useCallback(
    (id: string) => {
      setChatId(id);
      writeLastChat(projectId, id);
      setPending([]);
      taken.current = 0;
      void chatStore.open(projectId, id);
    },
    [projectId],
  );

  const newChat = useCallback(() => {
    const id = newChatId();
    setChatId(id);
    writeLastChat(projectId, id);
    chatStore.start(projectId, id);
    setPending([]);
    taken.current = 0;
    field.current?.focus();
  }, [projectId]);

  // Opening, and the project's summary, ideas, credits and levels.
  useEffect(() => {
    const stopHooks = chatStore.setHooks(projectId, { onCheckpoint: () => checkpointMade.current(), onSaved: () => void refreshChats() });
    // Coming back while a request runs shows that request's chat.
    const last = chatStore.running(projectId) ?? readLastChat(projectId);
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
        (answer) => on && chatStore.setBalance(projectId, answer.total),
        () => {},
      );
    void askCredits();
    agentClient.levels().then(
      (list) => on && list.length > 0 && setLevels(list),
      () => {},
    );
    const timers: ReturnType<typeof setTimeout>[] = [];
    const unlisten = accountClient.onPaymentDone(({ back }) => {
      if (!back) timers.push(setTimeout(() => void askCredits(), 1000));
    });
    return () => {
      on = false;
      stopHooks();
      unlisten();
      timers.forEach(clearTimeout);
    };
  }, [projectId]);

  useEffect(() => onOverlay(viewed !== null), [viewed]);

  // What is sent is what the level picker shows.
  const sentOptions = (): AgentOptions => ({ ...options, aiModel: currentLevel(levels, options).id });

  // `fromComposer`: written in the box, so a picked section's context goes
  // with it; buttons, starters and handed requests go as they are.
  const sendMessage = (text: string, attached: PendingAttachment[], fromComposer: boolean) => {
    const trimmed = text.trim();
    if (!trimmed && attached.length === 0) return;
    const bal = chatStore.balance(projectId);
    const runs = chatStore.running(projectId) !== null;
    if (bal !== null && bal <= 0 && !runs) {
      openAccountPanel('limit');
      return;
    }
    if (fromComposer) {
      setDraft('');
      setPending([]);
      taken.current = 0;
    }
    const withContext = fromComposer && context !== null;
    chatStore.send(projectId, live.current.chatId, {
      text: trimmed,
      prompt: withContext ? `${context.prompt}\n\n${trimmed}` : trimmed,
      context: withContext ? context.label : null,
      attached,
      options: sentOptions(),
    });
  };
  const sendDraft = () => sendMessage(draft, pending, true);
  const sendButton = (text: string) => sendMessage(text, [], false);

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
    sendButton(request.text);
  }, [request, busy]);

  const panel = useRef<HTMLDivElement>(null);
  // The button that was pressed goes away: focus moves on to the next
  // approval still waiting, else to the text field, never to the page.
  const focusNext = (after: string | null) => {
    requestAnimationFrame(() => {
      const open = [...(panel.current?.querySelectorAll<HTMLElement>('.qm-card-approval[data-open]') ?? [])].find((card) => card.dataset.request !== after);
      const target = open?.querySelector<HTMLElement>('.qm-button.primary') ?? field.current;
      target?.focus();
    });
  };
  const answerRequest = (requestId: string, decision: Decision) => {
    focusNext(requestId);
    void chatStore.answer(projectId, chatId, requestId, decision);
  };

  const steer = async (text: string) => {
    const reached = await agentClient.steer(projectId, text).catch(() => false);
    if (reached !== true) return false;
    chatStore.update(projectId, chatId, (all) => [...all, { kind: 'user', text, steered: true }]);
    return true;
  };

  // Drops and pastes are taken one after another: a file refused while an
  // earlier batch is read frees its place before the next batch is counted.
  const batches = useRef<Promise<void>>(Promise.resolve());
  const addFiles = (files: File[]) => {
    if (files.length === 0) return batches.current;
    batches.current = batches.current.catch(() => undefined).then(() => addBatch(files));
    return batches.current;
  };
  const addBatch = async (files: File[]) => {
    const note = (text: string) => chatStore.update(projectId, chatId, (all) => [...all, { kind: 'note', tone: 'warning', text }], false);
    const acceptable = files.filter((file) => {
      const problem = attachmentProblem(file);
      if (problem) note(problem);
      return !problem;
    });
    const free = Math.max(0, MAX_FILES - taken.current);
    if (acceptable.length > free) note('Attach at most 6 files per message.');
    const chosen = acceptable.slice(0, free);
    taken.current += chosen.length;
    for (const file of chosen) {
      try {
        const prepared = await prepareAttachment(file);
        setPending((all) => (all.length < MAX_FILES ? [...all, prepared] : all));
      } catch (failure) {
        taken.current -= 1;
        note(errorText(failure));
      }
    }
    field.current?.focus();
  };

  const pickStarter = useHandler((text: string) => {
    setDraft(text);
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.setSelectionRange(text.length, text.length);
    });
  });
  const timelineSend = useHandler(sendButton);
  const timelineAnswer = useHandler(answerRequest);
  const timelineUndo = useHandler((sha: string) => void chatStore.undo(projectId, chatId, sha).then(() => focusNext(null)));
  const sendFeedback = useHandler(async (index: number, reason: string, note: string) => {
    const item = items[index];
    if (item?.kind !== 'feedback') return;
    await agentClient.feedback(projectId, { reason, note, request: item.request, reply: item.reply, model: options.aiModel, credits: item.credits });
    chatStore.update(projectId, chatId, (all) => all.map((x, i) => (i === index && x.kind === 'feedback' ? { ...x, sent: true } : x)));
  });
  const dismissFeedback = useHandler((index: number) => chatStore.update(projectId, chatId, (all) => all.filter((_, i) => i !== index)));

  return (
    <div
      ref={panel}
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
        key={chatId}
        projectId={projectId}
        projectName={storeName}
        items={items}
        busy={busy}
        startedAt={startedAt}
        runCredits={runCredits}
        store={store}
        ideas={ideas}
        pickStarter={pickStarter}
        sendMessage={timelineSend}
        viewImage={setViewed}
        answerRequest={timelineAnswer}
        undo={timelineUndo}
        sendFeedback={sendFeedback}
        dismissFeedback={dismissFeedback}
      />
      <StoreDataCard
        store={storeDomain}
        onConnected={() => {
          if (chatStore.running(projectId) !== null) void steer(STORE_DATA_CONNECTED);
          else sendButton(STORE_DATA_CONNECTED);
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
        sendMessage={sendDraft}
        stop={() => void agentClient.interrupt(projectId).catch(() => {})}
        sendNow={(q) =>
          void steer(q.text).then((reached) => {
            if (reached) chatStore.dropQueued(projectId, chatId, q.id);
          })
        }
        removeQueued={(id) => chatStore.dropQueued(projectId, chatId, id)}
        clearContext={onClearContext}
        addFiles={(files) => void addFiles(files)}
        removePending={(key) => {
          taken.current = Math.max(0, taken.current - 1);
          setPending((all) => all.filter((a) => a.key !== key));
        }}
        viewImage={setViewed}
        field={field}
      />
      {viewed && <ImageViewer image={viewed} onClose={() => setViewed(null)} />}
    </div>
  );
}
