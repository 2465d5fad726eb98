import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { freshChat, type RunningSend } from './chat-harness';
import { settle } from './screen-harness';
import { chatStore, IDLE_CHATS_KEPT, itemAttachment, pictureOf, PICTURE_BYTES_KEPT, SAVE_DELAY_MS } from '../src/chat/chatStore';
import type { ChatItem } from '../src/chat/items';
import type { PendingAttachment } from '../src/chat/composer';
import type { AgentOptions } from '../src/lib/storage';

const backend = fakeBackend();
const sends: RunningSend[] = [];
const options: AgentOptions = { aiModel: 'everyday', permissions: 'accept_edits' } as AgentOptions;

// Each stored chat's file holds one reply naming its chat.
beforeEach(() => {
  freshChat(backend, sends);
  backend.on('chat_load', (args: { chatId: string }) => [{ kind: 'assistant', text: `Stored reply of ${args.chatId}`, streaming: false }]);
});

const chatIds = (count: number) => Array.from({ length: count }, (_, i) => `chat-${String(i).padStart(8, '0')}`);
const loads = (chatId: string) => backend.calls('chat_load').filter((c) => c.args.chatId === chatId).length;
const picture = (key: string, bytes: number): PendingAttachment => ({
  key, name: `${key}.png`, kind: 'image', mime: 'image/png', data: 'A'.repeat(bytes), thumb: `data:image/jpeg;base64,${key}`, size: bytes,
});
const sentPicture = (chatId: string, attachment: PendingAttachment) =>
  chatStore.send('p1', chatId, { text: 'See this', prompt: 'See this', context: null, attached: [attachment], options });
const firstAttachment = (chatId: string) =>
  (chatStore.chat('p1', chatId).items.find((item) => item.kind === 'user') as Extract<ChatItem, { kind: 'user' }>).attachments![0];

async function finishRequest(index: number) {
  await settle();
  sends[index].finish.resolve(null);
  await settle();
  await settle(SAVE_DELAY_MS);
}

describe('chatStore memory', () => {
  it('lets go of chats opened long ago and reads them again when shown', async () => {
    const ids = chatIds(IDLE_CHATS_KEPT + 3);
    for (const id of ids) await chatStore.open('p1', id);
    await settle();
    const kept = ids.filter((id) => chatStore.has('p1', id));
    // The shown chat and the few shown just before it.
    expect(kept).toEqual(ids.slice(-(IDLE_CHATS_KEPT + 1)));
    expect(loads(ids[0])).toBe(1);
    await chatStore.open('p1', ids[0]);
    await settle();
    expect(loads(ids[0])).toBe(2);
    expect(chatStore.chat('p1', ids[0]).items).toEqual([{ kind: 'assistant', text: `Stored reply of ${ids[0]}`, streaming: false }]);
    // Going back to a kept one reads nothing.
    const recent = ids[ids.length - 1];
    await chatStore.open('p1', recent);
    expect(loads(recent)).toBe(1);
  });

  it('keeps a chat whose request runs, or whose items wait to be saved, until that is over', async () => {
    const [running, ...others] = chatIds(IDLE_CHATS_KEPT + 3);
    chatStore.start('p1', running);
    chatStore.send('p1', running, { text: 'Bigger heading', prompt: 'Bigger heading', context: null, attached: [], options });
    await settle();
    for (const id of others) await chatStore.open('p1', id);
    await settle();
    expect(chatStore.has('p1', running)).toBe(true);
    expect(chatStore.chat('p1', running).busy).toBe(true);
    await finishRequest(0);
    // Saved, then let go: it was shown longest ago.
    expect(backend.calls('chat_save_items').some((c) => c.args.chatId === running)).toBe(true);
    expect(chatStore.has('p1', running)).toBe(false);
  });

  it('keeps each project’s shown chat whatever the other projects open', async () => {
    await chatStore.open('p2', 'chat-otherproj');
    for (const id of chatIds(IDLE_CHATS_KEPT + 3)) await chatStore.open('p1', id);
    await settle();
    expect(chatStore.has('p2', 'chat-otherproj')).toBe(true);
  });

  it('drops the pictures of a chat let go, and past the limit the oldest of chats not shown', async () => {
    const [first, second, ...others] = chatIds(IDLE_CHATS_KEPT + 4);
    chatStore.start('p1', first);
    sentPicture(first, picture('k-first', 16));
    await finishRequest(0);
    const shot = firstAttachment(first);
    expect(pictureOf(shot)).toBe(`data:image/png;base64,${'A'.repeat(16)}`);
    for (const id of others) await chatStore.open('p1', id);
    await settle();
    expect(chatStore.has('p1', first)).toBe(false);
    expect(pictureOf(shot)).toBe('data:image/jpeg;base64,k-first');

    // Two large pictures: the older, of a chat no longer shown, gives way;
    // the shown chat's stays whatever its size.
    const half = Math.floor(PICTURE_BYTES_KEPT * 0.6);
    chatStore.start('p1', second);
    sentPicture(second, picture('k-old', half));
    await finishRequest(1);
    const old = firstAttachment(second);
    const shown = others[0];
    await chatStore.open('p1', shown);
    sentPicture(shown, picture('k-new', half));
    await finishRequest(2);
    expect(pictureOf(old)).toBe('data:image/jpeg;base64,k-old');
    expect(pictureOf(firstAttachment(shown))).toMatch(/^data:image\/png;base64,A+$/);
  });

  it('still shows a picture sent before by its own stored copy or thumbnail', () => {
    const sent = itemAttachment(picture('k-alone', 4));
    expect(pictureOf({ ...sent, key: 'elsewhere' })).toBe('data:image/jpeg;base64,k-alone');
  });
});

describe('chatStore saving', () => {
  it("saves a streamed reply with the request's next event, not with each delta", async () => {
    chatStore.start('p1', 'chat-streaming');
    chatStore.send('p1', 'chat-streaming', { text: 'Tell me', prompt: 'Tell me', context: null, attached: [], options });
    await settle();
    const channel = (sends[0].args.onEvent as { __channel__: number }).__channel__;
    const saves = () => backend.calls('chat_save_items').filter((c) => c.args.chatId === 'chat-streaming');
    ['Once ', 'upon ', 'a time'].forEach((text, i) => backend.channel(channel, i, { type: 'text_delta', text }));
    await settle(SAVE_DELAY_MS * 2);
    expect(saves()).toHaveLength(0);
    expect(chatStore.chat('p1', 'chat-streaming').items.at(-1)).toEqual({ kind: 'assistant', text: 'Once upon a time', streaming: true });

    backend.channel(channel, 3, { type: 'tool_use', id: 't1', name: 'Read', summary: 'sections/header.liquid' });
    await settle(SAVE_DELAY_MS);
    expect(saves()).toHaveLength(1);
    expect((saves()[0].args.items as ChatItem[]).map((item) => item.kind)).toEqual(['user', 'tool']);
    // A delta that comes while a save waits goes with it.
    backend.channel(channel, 4, { type: 'tool_result', id: 't1', ok: true });
    backend.channel(channel, 5, { type: 'text_delta', text: 'Read it.' });
    await settle(SAVE_DELAY_MS);
    expect(saves()).toHaveLength(2);
    expect((saves()[1].args.items as ChatItem[]).at(-1)).toEqual({ kind: 'assistant', text: 'Read it.', streaming: true });
    await finishRequest(0);
  });
});
