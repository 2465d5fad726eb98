// What a change in a long chat costs: the timeline draws only the cards whose
// item changed, a reply's Markdown is read again only when its own text grew,
// a long chat shows its end first, and the view follows the end only while
// the reader is there.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { freshChat, timelineProps, type RunningSend } from './chat-harness';
import { settle } from './screen-harness';
import { ChatPanel } from '../src/chat/ChatPanel';
import { chatStore } from '../src/chat/chatStore';
import { ChatTimeline, FIRST_ITEMS, FOLLOW_SLACK_PX, RUN_ITEMS, itemRuns } from '../src/chat/Timeline';
import type { ChatItem } from '../src/chat/items';
import * as itemsModule from '../src/chat/items';
import * as markdown from '../src/chat/markdown';
import * as steps from '../src/chat/steps';
import { lastChatKey } from '../src/lib/storage';

vi.mock('../src/chat/markdown', async (original) => {
  const real = await original<typeof import('../src/chat/markdown')>();
  return { ...real, parseMarkdown: vi.fn(real.parseMarkdown) };
});
vi.mock('../src/chat/steps', async (original) => {
  const real = await original<typeof import('../src/chat/steps')>();
  return { ...real, groupTitle: vi.fn(real.groupTitle) };
});
// Each checkpoint card with its cost writes the cost when it is drawn.
vi.mock('../src/chat/items', async (original) => {
  const real = await original<typeof import('../src/chat/items')>();
  return { ...real, formatCredits: vi.fn(real.formatCredits) };
});
const parses = vi.mocked(markdown.parseMarkdown);
const cardsDrawn = vi.mocked(itemsModule.formatCredits);
const groupTitles = vi.mocked(steps.groupTitle);

// Exchanges as a request leaves them: the message, steps, the reply in
// Markdown, the checkpoint, now and then a note.
function storedChat(exchanges: number): ChatItem[] {
  const items: ChatItem[] = [];
  for (let n = 0; n < exchanges; n++) {
    items.push({ kind: 'user', text: `Change ${n}` });
    items.push({ kind: 'tool', id: `r${n}`, name: 'Read', summary: 'sections/header.liquid', ok: true });
    items.push({ kind: 'tool', id: `e${n}`, name: 'Edit', summary: 'sections/header.liquid', ok: true });
    items.push({ kind: 'assistant', text: `Reply **${n}**:\n\n- one\n- two`, streaming: false });
    items.push({ kind: 'checkpoint', sha: `sha${n}`, files: [{ path: 'sections/header.liquid', added: 1, removed: 1 }], undone: false, credits: n + 0.5 });
    if (n % 3 === 0) items.push({ kind: 'note', tone: 'muted', text: `Used ${n}.5 credits.` });
  }
  return items;
}

describe('ChatPanel in a stored chat', () => {
  const backend = fakeBackend();
  const sends: RunningSend[] = [];
  beforeEach(() => {
    freshChat(backend, sends, storedChat(8));
    localStorage.setItem(lastChatKey('p1'), 'stored-chat');
  });

  it('draws no card again for a keystroke, and a streamed delta reads only its own reply', async () => {
    render(
      <ChatPanel projectId="p1" storeName="aurora" storeDomain={null} request={null} context={null} onClearContext={vi.fn()} onCheckpoint={vi.fn()} onOverlay={vi.fn()} />,
    );
    await settle();
    expect(screen.getByText('Change 7')).toBeTruthy();
    expect(parses).toHaveBeenCalledTimes(8);
    parses.mockClear();
    groupTitles.mockClear();
    cardsDrawn.mockClear();

    const box = screen.getByLabelText('Message') as HTMLTextAreaElement;
    for (const text of ['M', 'Ma', 'Mak', 'Make', 'Make it']) fireEvent.change(box, { target: { value: text } });
    await settle();
    expect(box.value).toBe('Make it');
    expect(parses).not.toHaveBeenCalled();
    expect(groupTitles).not.toHaveBeenCalled();
    expect(cardsDrawn).not.toHaveBeenCalled();

    fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    expect(screen.getByText('Make it')).toBeTruthy();
    // A request started: the buttons it disables change, the cards holding
    // them aren't drawn again.
    expect(cardsDrawn).not.toHaveBeenCalled();
    const undos = screen.getAllByRole('button', { name: 'Undo' }) as HTMLButtonElement[];
    expect(undos).toHaveLength(8);
    expect(undos.every((button) => button.disabled)).toBe(true);
    const channel = (sends[0].args.onEvent as { __channel__: number }).__channel__;
    for (const [i, text] of ['Work', 'ing on ', 'it'].entries()) {
      backend.channel(channel, i, { type: 'text_delta', text });
      await settle();
    }
    expect(screen.getByText('Working on it')).toBeTruthy();
    // One reading per delta, each of the streaming reply alone.
    expect(parses.mock.calls.map(([text]) => text)).toEqual(['Work', 'Working on ', 'Working on it']);
    expect(groupTitles).not.toHaveBeenCalled();
    expect(cardsDrawn).not.toHaveBeenCalled();

    // A burst faster than frames (in the page each delta is a task of its
    // own) tells the panel once and is drawn once, with all of it.
    parses.mockClear();
    let told = 0;
    const stop = chatStore.subscribe(() => told++);
    Array.from({ length: 50 }, (_, i) => backend.channel(channel, 3 + i, { type: 'text_delta', text: '.' }));
    expect(told).toBe(0);
    await settle();
    stop();
    expect(told).toBe(1);
    expect(screen.getByText(`Working on it${'.'.repeat(50)}`)).toBeTruthy();
    expect(parses).toHaveBeenCalledTimes(1);
    sends[0].finish.resolve(null);
    await settle();
    expect(undos.every((button) => button.isConnected && !button.disabled)).toBe(true);
  });
});

const props = timelineProps;

// The cards in page order, whatever run each stands in.
const cardsIn = (timeline: Element) => [...timeline.querySelectorAll(':scope > .qm-run > *')];

const note = (text: string): ChatItem => ({ kind: 'note', tone: 'muted', text });
const tool = (id: string): ChatItem => ({ kind: 'tool', id, name: 'Read', summary: `sections/${id}.liquid`, ok: true });
const reply = (text: string, streaming: boolean): ChatItem => ({ kind: 'assistant', text, streaming });

describe('itemRuns', () => {
  // Items by a pattern: n a note, t a tool step, s the reply still streaming.
  const chat = (pattern: string) => [...pattern].map((c, i) => (c === 't' ? tool(`t${i}`) : c === 's' ? reply('Wor', true) : note(`${i}`)));
  const spans = (items: ChatItem[]) => itemRuns(items).map((run) => [run.key, run.start, run.end, run.live]);
  const n = RUN_ITEMS;

  it.each([
    ['an empty chat', '', []],
    ['fewer items than a run', 'n'.repeat(3), [['run-0', 0, 3, false]]],
    ['whole runs and an open one', 'n'.repeat(2 * n + 5), [['run-0', 0, n, false], ['run-1', n, 2 * n, false], ['run-2', 2 * n, 2 * n + 5, false]]],
    // Steps across a run's end stay with the run their group starts in.
    ['steps across a run end', `${'n'.repeat(n - 2)}tttt${'n'.repeat(5)}`, [['run-0', 0, n + 2, false], ['run-1', n + 2, n + 7, false]]],
    // A group of steps longer than a run: no empty run, the next key skips.
    ['a group longer than a run', `n${'t'.repeat(2 * n + 3)}nn`, [['run-0', 0, 2 * n + 4, false], ['run-2', 2 * n + 4, 2 * n + 6, false]]],
    ['the streaming reply alone', `${'n'.repeat(n + 1)}s`, [['run-0', 0, n, false], ['run-1', n, n + 1, false], ['live', n + 1, n + 2, true]]],
    ['a streaming reply as the only item', 's', [['live', 0, 1, true]]],
  ])('%s', (_, pattern, expected) => {
    expect(spans(chat(pattern))).toEqual(expected);
  });

  it("keeps each item's run while the chat grows, and a closed run as it was", () => {
    // Exchanges as they stream in: steps (some across run ends), a reply
    // that streams and then settles, notes.
    const events: ChatItem[] = [];
    for (let k = 0; k < 30; k++) {
      for (let t = 0; t < (k % 4) * 3; t++) events.push(tool(`t${k}-${t}`));
      events.push(note(`n${k}`));
      events.push(reply(`r${k}`, false));
    }
    const seen = new Map<number, string>();
    let closed: [string, number, number][] = [];
    let items: ChatItem[] = [];
    for (const item of events) {
      // The reply streams first, then its message takes its place.
      if (item.kind === 'assistant') {
        const live = itemRuns([...items, { ...item, streaming: true }]);
        expect(live.at(-1)).toMatchObject({ key: 'live', start: items.length, live: true });
      }
      items = [...items, item];
      const runs = itemRuns(items);
      expect(runs.some((run) => run.live)).toBe(false);
      runs.forEach((run, r) => {
        for (let i = run.start; i < run.end; i++) {
          expect(seen.get(i) ?? run.key).toBe(run.key);
          seen.set(i, run.key);
        }
        if (r < runs.length - 1) expect(runs[r + 1].start).toBe(run.end);
      });
      // Every run but the last is closed: later items never change it.
      const nowClosed = runs.slice(0, -1).map((run) => [run.key, run.start, run.end] as [string, number, number]);
      expect(nowClosed.slice(0, closed.length)).toEqual(closed);
      closed = nowClosed;
    }
    expect(closed.length).toBeGreaterThan(2);
  });
});

describe('ChatTimeline', () => {
  it('draws every card in runs, in order, and the streaming reply in a run of its own', () => {
    const items: ChatItem[] = [...Array.from({ length: RUN_ITEMS + 3 }, (_, i) => note(`Note ${i}`)), reply('Writ', true)];
    const shared = props(items, { busy: true });
    const view = render(<ChatTimeline {...shared} />);
    const timeline = view.container.querySelector('.qm-timeline')!;
    const runs = [...timeline.querySelectorAll(':scope > .qm-run')];
    expect(runs.map((run) => [run.className, run.children.length])).toEqual([
      ['qm-run', RUN_ITEMS],
      ['qm-run', 3],
      ['qm-run live', 1],
    ]);
    expect(cardsIn(timeline).map((card) => card.textContent)).toEqual([...items.slice(0, -1).map((item) => (item as { text: string }).text), 'Writ']);
    const first = runs[0].firstElementChild;

    // Settled, the reply joins the open run; the closed run keeps its cards.
    view.rerender(<ChatTimeline {...shared} items={[...items.slice(0, -1), reply('Written.', false)]} />);
    const after = [...timeline.querySelectorAll(':scope > .qm-run')];
    expect(after.map((run) => [run.className, run.children.length])).toEqual([
      ['qm-run', RUN_ITEMS],
      ['qm-run', 4],
    ]);
    expect(after[0]).toBe(runs[0]);
    expect(after[0].firstElementChild).toBe(first);
    expect(after[1].lastElementChild!.textContent).toBe('Written.');
  });

  it('updates a card where it stands: an opened step group stays open while its steps finish', () => {
    const running: ChatItem[] = [
      { kind: 'user', text: 'Change the header' },
      { kind: 'tool', id: 'r1', name: 'Read', summary: 'sections/header.liquid', ok: true },
      { kind: 'tool', id: 'e1', name: 'Edit', summary: 'sections/header.liquid', ok: null },
      { kind: 'assistant', text: 'Chang', streaming: true },
    ];
    const shared = props(running, { busy: true });
    const view = render(<ChatTimeline {...shared} />);
    const bubble = screen.getByText('Chang').closest('.qm-bubble');
    fireEvent.click(screen.getByRole('button', { name: 'Changing the Header section' }));
    expect(screen.getByText('Looked at the Header section')).toBeTruthy();

    // The step's result and the next delta replace both items.
    const finished = running.map((item) =>
      item.kind === 'tool' && item.id === 'e1' ? { ...item, ok: true } : item.kind === 'assistant' ? { ...item, text: 'Changed it.' } : item,
    );
    view.rerender(<ChatTimeline {...shared} items={finished} />);
    expect(screen.getByRole('button', { name: 'Made 1 change in 2 steps' }).getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByText('Changed the Header section')).toBeTruthy();
    expect(screen.getByText('Changed it.').closest('.qm-bubble')).toBe(bubble);
  });

  it('shows the end of a long chat first and the older items right after, never splitting a run of steps', async () => {
    const items: ChatItem[] = [];
    for (let i = 0; i < 400; i++) items.push({ kind: 'note', tone: 'muted', text: `Note ${i}` });
    // A run of five steps across the first cut.
    const cut = 400 + 5 - FIRST_ITEMS;
    items.splice(cut - 2, 0, ...['a', 'b', 'c', 'd', 'e'].map((id) => ({ kind: 'tool' as const, id, name: 'Read', summary: `sections/${id}.liquid`, ok: true })));
    items.push({ kind: 'assistant', text: 'The last reply.', streaming: false });
    const { container } = render(<ChatTimeline {...props(items)} />);
    const timeline = container.querySelector('.qm-timeline')!;
    expect(screen.getByText('The last reply.')).toBeTruthy();
    expect(timeline.getAttribute('aria-busy')).toBe('true');
    expect(screen.queryByText('Note 0')).toBeNull();
    expect(screen.getByText('Looked into it in 5 steps')).toBeTruthy();
    await waitFor(() => expect(timeline.getAttribute('aria-busy')).toBeNull());
    expect(screen.getByText('Note 0')).toBeTruthy();
    // Every item once, in order: 400 notes, one group, the reply.
    const cards = cardsIn(timeline);
    expect(cards.length).toBe(402);
    expect(cards[0].textContent).toBe('Note 0');
    expect(cards.at(-1)!.textContent).toBe('The last reply.');
  });

  describe('following the end', () => {
    // The timeline's box in a page 400 pixels high whose content grows by 100
    // with each item; the browser clamps scrolling to the content.
    function scrollable(timeline: Element, count: () => number) {
      let top = 0;
      const height = () => 100 * count();
      Object.defineProperty(timeline, 'clientHeight', { configurable: true, get: () => 400 });
      Object.defineProperty(timeline, 'scrollHeight', { configurable: true, get: height });
      Object.defineProperty(timeline, 'scrollTop', {
        configurable: true,
        get: () => top,
        set: (value: number) => {
          top = Math.max(0, Math.min(value, height() - 400));
        },
      });
      return {
        get top() {
          return top;
        },
        bottom: () => height() - 400,
        // The reader scrolls the view to `to`.
        scroll(to: number) {
          top = Math.max(0, Math.min(to, height() - 400));
          fireEvent.scroll(timeline);
        },
      };
    }

    it('follows a streaming reply only while the reader is at the end', () => {
      let items: ChatItem[] = Array.from({ length: 10 }, (_, i) => ({ kind: 'note', tone: 'muted', text: `Note ${i}` }));
      const shared = props(items, { busy: true });
      const view = render(<ChatTimeline {...shared} />);
      const box = scrollable(view.container.querySelector('.qm-timeline')!, () => items.length);
      const grow = (item: ChatItem) => {
        items = [...items, item];
        view.rerender(<ChatTimeline {...shared} items={items} />);
      };
      grow({ kind: 'assistant', text: 'Work', streaming: true });
      expect(box.top).toBe(box.bottom());

      // Even a small move up is the reader's: they stay where they are.
      box.scroll(box.bottom() - 10);
      grow({ kind: 'note', tone: 'muted', text: 'Some' });
      expect(box.top).toBe(box.bottom() - 110);

      // Scrolled up to read: the reply grows below without pulling them down.
      box.scroll(200);
      grow({ kind: 'note', tone: 'muted', text: 'More' });
      grow({ kind: 'note', tone: 'muted', text: 'Still more' });
      expect(box.top).toBe(200);

      // Near enough to the end counts as there; it follows again.
      box.scroll(box.bottom() - FOLLOW_SLACK_PX + 1);
      grow({ kind: 'note', tone: 'muted', text: 'Again' });
      expect(box.top).toBe(box.bottom());

      // Content that shrinks under a pinned reader moves the view up with
      // it (the browser clamps), and they stay pinned.
      items = items.slice(0, -1);
      view.rerender(<ChatTimeline {...shared} items={items} />);
      box.scroll(box.bottom());
      grow({ kind: 'note', tone: 'muted', text: 'Last' });
      expect(box.top).toBe(box.bottom());
    });

    it('brings the reader back to the end when they send a message', () => {
      let items: ChatItem[] = Array.from({ length: 10 }, (_, i) => ({ kind: 'note', tone: 'muted', text: `Note ${i}` }));
      const shared = props(items);
      const view = render(<ChatTimeline {...shared} />);
      const box = scrollable(view.container.querySelector('.qm-timeline')!, () => items.length);
      view.rerender(<ChatTimeline {...shared} items={(items = [...items, { kind: 'note', tone: 'muted', text: 'x' }])} />);
      box.scroll(0);
      view.rerender(<ChatTimeline {...shared} items={(items = [...items, { kind: 'note', tone: 'warning', text: 'Attach at most 6 files per message.' }])} />);
      expect(box.top).toBe(0);
      view.rerender(<ChatTimeline {...shared} items={(items = [...items, { kind: 'user', text: 'Now do this' }])} />);
      expect(box.top).toBe(box.bottom());
    });
  });
});
