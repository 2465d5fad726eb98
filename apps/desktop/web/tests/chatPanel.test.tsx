import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { freshChat, type RunningSend } from './chat-harness';
import { deferred, settle } from './screen-harness';
import { ChatPanel, STORE_DATA_CONNECTED } from '../src/chat/ChatPanel';
import { chatStore, SAVE_DELAY_MS } from '../src/chat/chatStore';
import { OPEN_ACCOUNT_EVENT } from '../src/lib/accountPanel';
import { agentOptionsKey, lastChatKey } from '../src/lib/storage';
import type { ChatColumnProps } from '../src/workspace/ChatColumn';

const backend = fakeBackend();
const sends: RunningSend[] = [];

beforeEach(() => freshChat(backend, sends));

function panel(props: Partial<ChatColumnProps> = {}) {
  const all: ChatColumnProps = {
    projectId: 'p1',
    storeName: 'aurora',
    storeDomain: 'aurora.myshopify.com',
    request: null,
    context: null,
    onClearContext: vi.fn(),
    onCheckpoint: vi.fn(),
    onOverlay: vi.fn(),
    ...props,
  };
  const view = render(<ChatPanel {...all} />);
  return { ...all, unmount: view.unmount, rerender: (next: Partial<ChatColumnProps>) => view.rerender(<ChatPanel {...all} {...next} />) };
}

const box = () => screen.getByLabelText('Message') as HTMLTextAreaElement;
async function type(text: string) {
  fireEvent.change(box(), { target: { value: text } });
  fireEvent.keyDown(box(), { key: 'Enter' });
  await settle();
}
// Channel messages of request `index`, numbered from `from` on.
function emit(index: number, events: unknown[], from = 0) {
  const channel = (sends[index].args.onEvent as { __channel__: number }).__channel__;
  events.forEach((event, i) => backend.channel(channel, from + i, event));
}

describe('ChatPanel', () => {
  it('sends with the picked context before the text, and saves the items as they change', async () => {
    const { onCheckpoint } = panel({ context: { label: 'Heading in Image banner', prompt: 'Context: the heading.' } });
    await settle();
    await type('  Make it bigger ');
    expect(sends[0].args).toMatchObject({ projectId: 'p1', prompt: 'Context: the heading.\n\nMake it bigger', attachments: [], options: { aiModel: 'everyday', permissions: 'accept_edits' } });
    const chatId = sends[0].args.chatId as string;
    expect(localStorage.getItem(lastChatKey('p1'))).toBe(chatId);
    emit(0, [
      { type: 'message', text: 'Done.' },
      { type: 'checkpoint', sha: 'abc1', files: [{ path: 'sections/image-banner.liquid', added: 2, removed: 1 }] },
      { type: 'credits', step: 5.8, turn: 11.8, balance: 88 },
      { type: 'done', ok: true, text: 'Done.', durationMs: 5, turns: 2 },
    ]);
    await settle(SAVE_DELAY_MS);
    expect(onCheckpoint).toHaveBeenCalledTimes(1);
    // Saved while the request still runs: the exchange is on disk already.
    const during = backend.calls('chat_save_items');
    expect(during.length).toBeGreaterThan(0);
    expect((during.at(-1)!.args.items as { kind: string }[]).map((i) => i.kind)).toEqual(['user', 'assistant', 'checkpoint']);
    sends[0].finish.resolve(null);
    await settle(SAVE_DELAY_MS);
    const saved = backend.calls('chat_save_items');
    expect(saved.every((c) => c.args.chatId === chatId)).toBe(true);
    expect(saved.at(-1)!.args.items).toEqual([
      { kind: 'user', text: 'Make it bigger', context: 'Heading in Image banner' },
      { kind: 'assistant', text: 'Done.', streaming: false },
      { kind: 'checkpoint', sha: 'abc1', files: [{ path: 'sections/image-banner.liquid', added: 2, removed: 1 }], undone: false, credits: 11.8 },
    ]);
    expect(screen.getByText('12 credits')).toBeTruthy();
    expect(screen.getByText('88 credits')).toBeTruthy();
  });

  it('keeps a running exchange when the panel is closed and opened again', async () => {
    const first = panel();
    await settle();
    await type('Add a banner');
    first.unmount();
    // Events of the request keep coming while the merchant is elsewhere.
    emit(0, [
      { type: 'message', text: 'Added it.' },
      { type: 'checkpoint', sha: 'abc1', files: [{ path: 'sections/banner.liquid', added: 9, removed: 0 }] },
    ]);
    sends[0].finish.resolve(null);
    await settle(SAVE_DELAY_MS);
    const chatId = sends[0].args.chatId as string;
    expect(backend.calls('chat_save_items').at(-1)!.args).toMatchObject({ chatId, items: [{ kind: 'user' }, { kind: 'assistant' }, { kind: 'checkpoint', sha: 'abc1' }] });
    panel();
    await settle();
    expect(screen.getByText('Add a banner')).toBeTruthy();
    expect(screen.getByText('Added it.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Undo' })).toBeTruthy();
  });

  it('coming back while the request runs shows it running, and the open chat\u2019s row doesn\u2019t reload it', async () => {
    backend.on('chat_list', () => [{ id: sends[0]?.args.chatId ?? 'x', title: 'Add a banner', updatedAt: 1 }]);
    const first = panel();
    await settle();
    await type('Add a banner');
    emit(0, [{ type: 'text_delta', text: 'Working on ' }]);
    await settle();
    first.unmount();
    panel();
    await settle();
    expect(screen.getByRole('button', { name: /Stop/ })).toBeTruthy();
    expect(screen.getByText('Working on')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Chat history' }));
    await settle();
    const loads = backend.calls('chat_load').length;
    fireEvent.click(screen.getByRole('button', { name: /^Add a banner/ }));
    await settle();
    expect(backend.calls('chat_load')).toHaveLength(loads);
    expect(screen.getByText('Add a banner', { selector: 'p' })).toBeTruthy();
    expect(screen.getByText('Working on')).toBeTruthy();
  });

  it('a double click on Send sends once and doesn\u2019t stop the request', async () => {
    panel();
    await settle();
    fireEvent.change(box(), { target: { value: 'Add a banner' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }), { detail: 1 });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Stop/ }), { detail: 2 });
    await settle();
    expect(sends).toHaveLength(1);
    expect(backend.calls('agent_interrupt')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: /Stop/ }), { detail: 1 });
    await settle();
    expect(backend.calls('agent_interrupt')).toHaveLength(1);
  });

  it('puts the picked context only before messages written in the box', async () => {
    const view = panel({ context: { label: 'Image banner', prompt: 'Context: the banner.' } });
    await settle();
    view.rerender({ request: { id: 1, text: 'Fix this Theme Check problem', send: true } });
    await settle();
    emit(0, [{ type: 'glance', before: null, after: 'b64', phone: null, verdict: 'not_done', missing: ['The heading overlaps'] }]);
    await type('Queued while it runs');
    sends[0].finish.resolve(null);
    await settle();
    expect(sends.map((s) => s.args.prompt)).toEqual(['Fix this Theme Check problem', 'Queued while it runs']);
    sends[1].finish.resolve(null);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Fix it' }));
    await settle();
    expect(sends[2].args.prompt).toMatch(/^After your last change/);
    sends[2].finish.resolve(null);
    await settle();
    await type('Make it red');
    expect(sends[3].args.prompt).toBe('Context: the banner.\n\nMake it red');
  });

  it('shows and sends a level that isn\u2019t built in', async () => {
    backend.on('ai_levels', [
      { id: 'everyday', label: 'Everyday', hint: 'h', spec: 's', cost: 'c' },
      { id: 'studio', label: 'Studio', hint: 'Big', spec: 'o', cost: 'about 40 credits a change' },
    ]);
    panel();
    await settle();
    fireEvent.change(screen.getByLabelText('AI level'), { target: { value: 'studio' } });
    await settle();
    expect((screen.getByLabelText('AI level') as HTMLSelectElement).value).toBe('studio');
    await type('go');
    expect(sends[0].args.options).toMatchObject({ aiModel: 'studio' });
  });

  it('queues messages while a request runs and sends them one per request', async () => {
    panel();
    await settle();
    await type('first');
    await type('second');
    await type('third');
    expect(sends).toHaveLength(1);
    expect(screen.getByRole('list', { name: 'Waiting to send' }).textContent).toContain('second');
    sends[0].finish.resolve(null);
    await settle();
    expect(sends.map((s) => s.args.prompt)).toEqual(['first', 'second']);
    sends[1].finish.resolve(null);
    await settle();
    expect(sends.map((s) => s.args.prompt)).toEqual(['first', 'second', 'third']);
  });

  it('steers a queued message in with Send now', async () => {
    backend.on('agent_steer', true);
    panel();
    await settle();
    await type('first');
    await type('also red please');
    fireEvent.click(screen.getByRole('button', { name: 'Send now' }));
    await settle();
    expect(backend.calls('agent_steer').map((c) => c.args)).toEqual([{ projectId: 'p1', text: 'also red please' }]);
    expect(screen.queryByRole('list', { name: 'Waiting to send' })).toBeNull();
    expect(screen.getByText('Sent while working')).toBeTruthy();
  });

  it('opens the out-of-credits dialog instead of sending at 0, keeping the draft', async () => {
    backend.on('ai_credits', { monthly: 0, packs: 0, total: 0 });
    const opened: unknown[] = [];
    const listener = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener(OPEN_ACCOUNT_EVENT, listener);
    panel();
    await settle();
    await type('Add a banner');
    expect(sends).toHaveLength(0);
    expect(opened).toEqual(['limit']);
    expect(box().value).toBe('Add a banner');
    window.removeEventListener(OPEN_ACCOUNT_EVENT, listener);
  });

  it('keeps a queued message first in line while the balance is 0, opening the dialog once, and sends it once credits arrive', async () => {
    const opened: unknown[] = [];
    const listener = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener(OPEN_ACCOUNT_EVENT, listener);
    vi.useFakeTimers();
    try {
      panel();
      await settle();
      await type('Tidy the footer');
      await type('And the header');
      await type('Then the banner');
      emit(0, [{ type: 'credits', step: 4, turn: 4, balance: 0 }]);
      sends[0].finish.resolve(null);
      await settle();
      expect(sends).toHaveLength(1);
      expect(opened).toEqual(['limit']);
      const waiting = () => screen.getByRole('list', { name: 'Waiting to send' }).textContent;
      expect(waiting()).toContain('And the header');
      expect(waiting()).toContain('Then the banner');
      // Credits bought: the balance comes back and the queue resumes in order.
      backend.on('ai_credits', { monthly: 0, packs: 100, total: 100 });
      backend.emit('payment:done', { kind: 'credits', back: false });
      await settle(1000);
      expect(sends.map((s) => s.args.prompt)).toEqual(['Tidy the footer', 'And the header']);
      expect(opened).toEqual(['limit']);
    } finally {
      vi.useRealTimers();
      window.removeEventListener(OPEN_ACCOUNT_EVENT, listener);
    }
  });

  it('undo writes into the chat it was made in, even when the chat changes right after', async () => {
    localStorage.setItem(lastChatKey('p1'), 'chat-aaaaaaaa');
    backend.on('chat_load', (args: { chatId: string }) =>
      args.chatId === 'chat-aaaaaaaa'
        ? [
            { kind: 'user', text: 'Add a video hero' },
            { kind: 'checkpoint', sha: 'abc1', files: [{ path: 'sections/hero.liquid', added: 1, removed: 0 }], undone: false },
          ]
        : null,
    );
    backend.on('chat_list', [{ id: 'chat-aaaaaaaa', title: 'Add a video hero', updatedAt: 1 }]);
    backend.on('checkpoint_undo', 'def2');
    panel();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await settle(SAVE_DELAY_MS);
    expect(screen.getByText('Undid that change.')).toBeTruthy();
    expect(screen.getByText('What went wrong?')).toBeTruthy();
    const saved = backend.calls('chat_save_items');
    expect(saved.map((c) => c.args.chatId)).toEqual(['chat-aaaaaaaa']);
    fireEvent.click(screen.getByRole('button', { name: 'New chat' }));
    await settle(SAVE_DELAY_MS);
    expect(backend.calls('chat_save_items')).toHaveLength(1);
  });

  it('marks a change undone in History as undone in its chat, now and when the chat opens later', async () => {
    localStorage.setItem(lastChatKey('p1'), 'chat-aaaaaaaa');
    const stored = [
      { kind: 'user', text: 'Add a video hero' },
      { kind: 'checkpoint', sha: 'abc1', files: [{ path: 'sections/hero.liquid', added: 1, removed: 0 }], undone: false },
      { kind: 'user', text: 'And a footer' },
      { kind: 'checkpoint', sha: 'abc2', files: [{ path: 'sections/footer.liquid', added: 1, removed: 0 }], undone: false },
    ];
    backend.on('chat_load', stored);
    // abc1 was undone in History while this chat wasn't shown.
    backend.on('history_list', [{ sha: 'abc1', subject: 'Agent: Add a video hero', at: 1, files: 1, undone: true }]);
    panel();
    await settle();
    expect(screen.getAllByRole('button', { name: 'Undo' })).toHaveLength(1);
    expect(screen.getByText('This change was undone')).toBeTruthy();
    act(() => chatStore.historyUndid('p1', 'abc2'));
    await settle();
    expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull();
    expect(screen.getByText('Undid that change.')).toBeTruthy();
  });

  it('takes a workspace request: sent when idle, or put into the box', async () => {
    const view = panel();
    await settle();
    view.rerender({ request: { id: 1, text: 'Fix this Theme Check problem', send: true } });
    await settle();
    expect(sends.map((s) => s.args.prompt)).toEqual(['Fix this Theme Check problem']);
    view.rerender({ request: { id: 2, text: 'Add the Logo list section', send: true } });
    await settle();
    expect(sends).toHaveLength(1);
    sends[0].finish.resolve(null);
    await settle();
    expect(sends.map((s) => s.args.prompt)).toEqual(['Fix this Theme Check problem', 'Add the Logo list section']);
    sends[1].finish.resolve(null);
    await settle();
    view.rerender({ request: { id: 3, text: 'Draft me', send: false } });
    await settle();
    expect(box().value).toBe('Draft me');
  });

  it('shows an answer as given only once the back end took it, and a refused one as not taken', async () => {
    const answer = deferred();
    backend.on('agent_approve', (args: { requestId: string }) => (args.requestId === 'r1' ? answer.promise : Promise.reject('This request was already answered.')));
    panel();
    await settle();
    await type('Change the header');
    emit(0, [
      { type: 'tool_use', id: 't1', name: 'Edit', summary: 'sections/header-group.json' },
      { type: 'approval', requestId: 'r1', tool: 'Edit', title: 'Change the Header area', path: 'sections/header-group.json', before: 'a', after: 'b', risky: false },
    ]);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await settle();
    expect(backend.calls('agent_approve').map((c) => c.args)).toEqual([{ requestId: 'r1', decision: 'allow' }]);
    expect(screen.queryByText('Allowed')).toBeNull();
    answer.resolve(null);
    await settle();
    expect(screen.getByText('Allowed')).toBeTruthy();
    // Allowed but not yet written: the step doesn't claim the change.
    fireEvent.click(screen.getByRole('button', { name: /Changing the Header area/ }));
    expect(screen.queryByText(/^Changed the Header area/)).toBeNull();
    emit(0, [
      { type: 'tool_result', id: 't1', ok: true },
      { type: 'tool_use', id: 't2', name: 'Delete', summary: 'sections/old.liquid' },
      { type: 'approval', requestId: 'r2', tool: 'Delete', title: 'Delete the Old section', path: 'sections/old.liquid', before: 'a', after: '', risky: true },
    ], 2);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await settle();
    expect(screen.getByText('This request was already answered.')).toBeTruthy();
    expect(screen.getAllByText('Allowed')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Allow' })).toBeTruthy();
  });

  it('moves focus to the next waiting approval, then to the text field, as answers are given', async () => {
    backend.on('agent_approve', null);
    panel();
    await settle();
    await type('Change both');
    emit(0, [
      { type: 'approval', requestId: 'r1', tool: 'Edit', title: 'Change the header', path: 'a', before: '', after: 'x', risky: false },
      { type: 'approval', requestId: 'r2', tool: 'Edit', title: 'Change the footer', path: 'b', before: '', after: 'y', risky: false },
    ]);
    await settle();
    const [first, second] = screen.getAllByRole('button', { name: 'Allow' });
    first.focus();
    fireEvent.click(first);
    await settle(20);
    expect(document.activeElement).toBe(second);
    fireEvent.click(second);
    await settle(20);
    expect(document.activeElement).toBe(box());
  });

  it('keeps level and mode per project, locked while a request runs, and reads old values', async () => {
    localStorage.setItem(agentOptionsKey('p1'), JSON.stringify({ aiModel: 'opus@high', permissions: 'full_access' }));
    backend.on('ai_levels', [{ id: 'everyday', label: 'Everyday', hint: 'h', spec: 's', cost: 'about 5 credits a change' }, { id: 'expert', label: 'Expert', hint: 'Big', spec: 'o', cost: 'about 30 credits a change' }]);
    panel();
    await settle();
    const level = screen.getByLabelText('AI level') as HTMLSelectElement;
    expect(level.value).toBe('expert');
    expect(screen.getByText('about 30 credits a change')).toBeTruthy();
    expect((screen.getByLabelText('Mode') as HTMLSelectElement).value).toBe('accept_edits');
    fireEvent.change(screen.getByLabelText('Mode'), { target: { value: 'supervised' } });
    expect(JSON.parse(localStorage.getItem(agentOptionsKey('p1'))!)).toMatchObject({ permissions: 'supervised', aiModel: 'expert' });
    await type('go');
    expect(level.disabled).toBe(true);
    expect(sends[0].args.options).toEqual({ aiModel: 'expert', aiEffort: 'low', permissions: 'supervised' });
  });

  it('asks for store data only for its own store, and carries on once connected', async () => {
    backend.on('store_data_connect', { connected: true, by: null });
    panel();
    await settle();
    backend.emit('store-data:needed', { store: 'other.myshopify.com' });
    await settle();
    expect(screen.queryByText('Let Quillmere AI read your store data?')).toBeNull();
    backend.emit('store-data:needed', { store: 'aurora.myshopify.com' });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Connect store data' }));
    await settle();
    expect(screen.getByText('Store data connected')).toBeTruthy();
    expect(sends.map((s) => s.args.prompt)).toEqual([STORE_DATA_CONNECTED]);
  });

  it('adds at most six files and says so', async () => {
    panel();
    await settle();
    const files = Array.from({ length: 8 }, (_, i) => new File([`body ${i}`], `note-${i}.txt`, { type: 'text/plain' }));
    fireEvent.paste(box(), { clipboardData: { files } });
    for (let i = 0; i < 10; i++) await settle(10);
    expect(screen.getAllByRole('button', { name: /^Remove note-/ })).toHaveLength(6);
    expect(screen.getByText('Attach at most 6 files per message.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Attach images or files' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.paste(box(), { clipboardData: { files: [files[0]] } });
    for (let i = 0; i < 3; i++) await settle(10);
    expect(screen.getAllByText('Attach at most 6 files per message.')).toHaveLength(2);
  });

  it('two quick pastes share the six places', async () => {
    panel();
    await settle();
    const files = (from: number) => Array.from({ length: 4 }, (_, i) => new File([`body ${from + i}`], `note-${from + i}.txt`, { type: 'text/plain' }));
    fireEvent.paste(box(), { clipboardData: { files: files(0) } });
    fireEvent.paste(box(), { clipboardData: { files: files(4) } });
    for (let i = 0; i < 10; i++) await settle(10);
    expect(screen.getAllByRole('button', { name: /^Remove note-/ })).toHaveLength(6);
  });

  it('a file refused from one paste leaves its place to the next paste', async () => {
    panel();
    await settle();
    const text = (name: string, bytes: number) => new File(['a'.repeat(bytes)], name, { type: 'text/plain' });
    const first = [...Array.from({ length: 4 }, (_, i) => text(`note-${i}.txt`, 5)), text('long-1.txt', 200_001), text('long-2.txt', 200_001)];
    fireEvent.paste(box(), { clipboardData: { files: first } });
    fireEvent.paste(box(), { clipboardData: { files: [text('late.txt', 5)] } });
    for (let i = 0; i < 20; i++) await settle(10);
    expect(screen.getAllByRole('button', { name: /^Remove / }).map((b) => b.getAttribute('aria-label'))).toHaveLength(5);
    expect(screen.getByRole('button', { name: 'Remove late.txt' })).toBeTruthy();
    expect(screen.queryByText('Attach at most 6 files per message.')).toBeNull();
    expect(screen.getByText('long-2.txt is larger than 200 KB.')).toBeTruthy();
  });

  it('stores a sent picture by its key and thumbnail, and shows it full size from this session', async () => {
    const { itemAttachment, pictureOf, storedItems } = await import('../src/chat/chatStore');
    const sent = itemAttachment({ key: 'k1', name: 'shot.png', kind: 'image', mime: 'image/png', data: 'QUJD', thumb: 'data:image/jpeg;base64,dGh1bWI=', size: 3 });
    expect(sent).toEqual({ key: 'k1', name: 'shot.png', kind: 'image', thumb: 'data:image/jpeg;base64,dGh1bWI=' });
    expect(pictureOf(sent)).toBe('data:image/png;base64,QUJD');
    // An older chat's item still carries its picture; a later session has only the thumbnail.
    expect(pictureOf({ ...sent, key: 'old', full: 'data:image/png;base64,T0xE' })).toBe('data:image/png;base64,T0xE');
    expect(pictureOf({ ...sent, key: 'other' })).toBe('data:image/jpeg;base64,dGh1bWI=');
    expect(storedItems([{ kind: 'approval', requestId: 'r', tool: 'Edit', title: 't', path: 'p', before: '', after: '', risky: false, answer: null, sending: 'allow' }])).toEqual([
      { kind: 'approval', requestId: 'r', tool: 'Edit', title: 't', path: 'p', before: '', after: '', risky: false, answer: null },
    ]);
  });

  it('reopens the last chat, shows a failed load as its only note', async () => {
    localStorage.setItem(lastChatKey('p1'), 'chat-bbbbbbbb');
    backend.on('chat_load', () => Promise.reject('Error: invalid chat id'));
    panel();
    await settle();
    expect(backend.calls('chat_load').map((c) => c.args.chatId)).toEqual(['chat-bbbbbbbb']);
    expect(document.querySelectorAll('.qm-timeline .qm-note')).toHaveLength(1);
    expect(screen.getByText('invalid chat id')).toBeTruthy();
  });

  it('renames only to a new non-empty title, and deleting the open chat starts a new one', async () => {
    localStorage.setItem(lastChatKey('p1'), 'chat-aaaaaaaa');
    backend.on('chat_list', [
      { id: 'chat-aaaaaaaa', title: 'Hero', updatedAt: Math.floor(Date.now() / 1000) - 90 },
      { id: 'chat-cccccccc', title: 'Footer', updatedAt: 1 },
    ]);
    backend.on('chat_rename', null);
    backend.on('chat_delete', null);
    window.confirm = vi.fn(() => true);
    panel();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Chat history' }));
    await settle();
    expect(screen.getByText('1m ago')).toBeTruthy();
    const rename = async (title: string) => {
      fireEvent.doubleClick(screen.getByRole('button', { name: /^Hero/ }));
      fireEvent.change(screen.getByLabelText('Chat name'), { target: { value: title } });
      fireEvent.blur(screen.getByLabelText('Chat name'));
      await settle();
    };
    await rename('  ');
    await rename('Hero');
    expect(backend.calls('chat_rename')).toHaveLength(0);
    await rename('Video hero');
    expect(backend.calls('chat_rename').map((c) => c.args)).toEqual([{ projectId: 'p1', chatId: 'chat-aaaaaaaa', title: 'Video hero' }]);
    // By keyboard alone: the row's rename button, a name, Enter; Escape keeps the old one.
    const row = () => screen.getByRole('button', { name: /^Hero/ });
    const byKeyboard = async (title: string, key: string) => {
      act(() => screen.getByRole('button', { name: 'Rename \u201cHero\u201d' }).click());
      const field = screen.getByLabelText('Chat name') as HTMLInputElement;
      expect(document.activeElement).toBe(field);
      fireEvent.change(field, { target: { value: title } });
      fireEvent.keyDown(field, { key });
      await settle();
    };
    const before = backend.calls('chat_rename').length;
    await byKeyboard('Hero banner', 'Escape');
    expect(screen.queryByLabelText('Chat name')).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Chat history' })).toBeTruthy();
    expect(document.activeElement).toBe(row());
    await byKeyboard('Hero banner', 'Enter');
    expect(backend.calls('chat_rename').slice(before).map((c) => c.args.title)).toEqual(['Hero banner']);
    expect(document.activeElement).toBe(row());
    act(() => screen.getByRole('button', { name: 'Delete \u201cHero\u201d' }).click());
    await settle();
    expect(localStorage.getItem(lastChatKey('p1'))).not.toBe('chat-aaaaaaaa');
  });
});
