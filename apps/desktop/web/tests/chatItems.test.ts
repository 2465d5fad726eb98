import { describe, expect, it } from 'vitest';
import { applyAgentEvent, attachRunCredits, feedbackContext, formatCredits, markUndone, normalizeLoadedItems, recordAnswer, type ChatItem } from '../src/chat/items';
import { asVerbPhrase, elapsedText, fixRequestText, groupBadges, groupTitle, liveStatus, pausedText, starterPrompts, stepText, type ToolItem } from '../src/chat/steps';
import { BUILT_IN_LEVELS, currentLevel, levelForModel, newChatId, relativeAge } from '../src/chat/composer';
import { creditWarning } from '../src/chat/Composer';
import type { AgentEvent } from '../src/lib/types';

const run = (events: AgentEvent[], start: ChatItem[] = []) => events.reduce(applyAgentEvent, start);
const delta = (text: string): AgentEvent => ({ type: 'text_delta', text });
const tool = (id: string, name = 'Read', summary = 'sections/header.liquid'): AgentEvent => ({ type: 'tool_use', id, name, summary });
const done = (ok: boolean, text: string): AgentEvent => ({ type: 'done', ok, text, durationMs: 1, turns: 1 });
const user: ChatItem = { kind: 'user', text: 'Add a video hero' };

describe('applyAgentEvent', () => {
  it.each<[string, AgentEvent[], ChatItem[]]>([
    ['deltas then a tool drop the bubble', [delta('Let me '), delta('look'), tool('t1')], [{ kind: 'tool', id: 't1', name: 'Read', summary: 'sections/header.liquid', ok: null }]],
    ['a message replaces the streaming bubble', [delta('Hel'), delta('lo'), { type: 'message', text: 'Hello there' }], [{ kind: 'assistant', text: 'Hello there', streaming: false }]],
    ['a message after a tool keeps the tool', [tool('t1'), { type: 'tool_result', id: 't1', ok: true }, { type: 'message', text: 'Done' }], [{ kind: 'tool', id: 't1', name: 'Read', summary: 'sections/header.liquid', ok: true }, { kind: 'assistant', text: 'Done', streaming: false }]],
    ['a checkpoint only under .quillmere/ adds nothing', [{ type: 'checkpoint', sha: 'a', files: [{ path: '.quillmere/plan.json', added: 1, removed: 0 }] }], []],
    ['a checkpoint without files adds a card', [{ type: 'checkpoint', sha: 'a', files: [] }], [{ kind: 'checkpoint', sha: 'a', files: [], undone: false }]],
    ['Stopped.', [delta('x'), done(true, 'Stopped.')], [{ kind: 'assistant', text: 'x', streaming: false }, { kind: 'note', tone: 'muted', text: 'Stopped.' }]],
    ['paused', [done(true, 'Paused after 12 steps. Send \u201ccontinue\u201d to keep going.')], [{ kind: 'paused', text: 'Paused after 12 steps. Send \u201ccontinue\u201d to keep going.' }]],
    ['an error without text', [done(false, '')], [{ kind: 'note', tone: 'danger', text: 'Quillmere AI stopped with an error.' }]],
    ['an error drops the bubble repeating it', [{ type: 'message', text: 'Boom' }, done(false, 'Boom')], [{ kind: 'note', tone: 'danger', text: 'Boom' }]],
    ['credits add nothing', [{ type: 'credits', step: 1, turn: 2, balance: 3 }], []],
    ['a retry note', [{ type: 'retry', attempt: 2, delayMs: 100 }], [{ kind: 'note', tone: 'muted', text: 'The AI is busy, trying again (attempt 2)…' }]],
  ])('%s', (_name, events, items) => expect(run(events)).toEqual(items));

  it('marks the last running step with the approval and updates a plan entry', () => {
    const items = run([
      tool('t1'),
      { type: 'tool_result', id: 't1', ok: true },
      tool('t2', 'Edit'),
      { type: 'approval', requestId: 'r1', tool: 'Edit', title: 'Change the header', path: 'p', before: 'a', after: 'b', risky: false },
      { type: 'plan', items: [{ id: 'p1', part: 'Hero', status: 'open', note: null }], estimate: 12 },
      { type: 'plan_item', id: 'p1', status: 'done', note: 'ok' },
    ]);
    expect(items[0]).not.toHaveProperty('ask');
    expect(items[1]).toMatchObject({ id: 't2', ask: { requestId: 'r1', answer: null } });
    expect(items[2]).toMatchObject({ kind: 'approval', answer: null });
    expect(items[3]).toMatchObject({ kind: 'plan', items: [{ id: 'p1', status: 'done', note: 'ok' }] });
    const answered = recordAnswer(items, 'r1', 'deny');
    expect(answered[1]).toMatchObject({ ask: { answer: 'deny' } });
    expect(answered[2]).toMatchObject({ answer: 'deny' });
  });
});

describe('credits, undo and reopening', () => {
  it.each([
    [4.2, '4.2'],
    [11.8, '12'],
    [1988, '1,988'],
  ])('formats %d credits as %s', (x, text) => expect(formatCredits(x)).toBe(text));

  it('puts the request\u2019s credits on its checkpoint, else adds a note', () => {
    const withCheckpoint = attachRunCredits([user, { kind: 'checkpoint', sha: 'a', files: [], undone: false }], 11.8);
    expect(withCheckpoint[1]).toMatchObject({ credits: 11.8 });
    expect(attachRunCredits([user], 11.8).at(-1)).toEqual({ kind: 'note', tone: 'muted', text: 'Used 12 credits.' });
    expect(attachRunCredits([user], 4.2).at(-1)).toEqual({ kind: 'note', tone: 'muted', text: 'Used 4.2 credits.' });
  });

  it('undo adds the note and a feedback card from its exchange', () => {
    const long = 'x'.repeat(5000);
    const items: ChatItem[] = [
      { kind: 'user', text: long },
      { kind: 'assistant', text: ' First ', streaming: false },
      { kind: 'checkpoint', sha: 'a', files: [], undone: false },
      { kind: 'assistant', text: 'Second', streaming: false },
      { kind: 'note', tone: 'muted', text: 'Used 1,235 credits.' },
      { kind: 'user', text: 'next' },
    ];
    const after = markUndone(items, 'a');
    expect(after[2]).toMatchObject({ undone: true });
    expect(after.at(-2)).toEqual({ kind: 'note', tone: 'muted', text: 'Undid that change.' });
    expect(after.at(-1)).toEqual({ kind: 'feedback', request: 'x'.repeat(4000), reply: 'First\n\nSecond', credits: 1235, sent: false });
    expect(feedbackContext([{ kind: 'checkpoint', sha: 'b', files: [], undone: false }], 'b')).toBeNull();
    expect(markUndone([{ kind: 'checkpoint', sha: 'b', files: [], undone: false }], 'b').at(-1)).toEqual({ kind: 'note', tone: 'muted', text: 'Undid that change.' });
  });

  it('reopens a chat with nothing left running or waiting', () => {
    const stored = [
      'junk',
      { text: 'no kind' },
      { kind: 'tool', id: 't', name: 'Edit', summary: 's', ok: null, ask: { requestId: 'r', answer: null } },
      { kind: 'approval', requestId: 'r', tool: 'Edit', title: 't', path: 'p', before: '', after: '', risky: false, answer: null },
      { kind: 'question', requestId: 'q', question: '?', options: [], answer: null },
      { kind: 'assistant', text: 'half', streaming: true },
      { kind: 'checkpoint', sha: 'c', files: [{ path: '.quillmere/notes.json', added: 1, removed: 0 }], undone: false, credits: 2.5 },
      { kind: 'checkpoint', sha: 'd', files: [{ path: '.quillmere/notes.json', added: 1, removed: 0 }], undone: false },
    ];
    expect(normalizeLoadedItems(stored)).toEqual([
      { kind: 'tool', id: 't', name: 'Edit', summary: 's', ok: false, ask: { requestId: 'r', answer: 'deny' } },
      { kind: 'approval', requestId: 'r', tool: 'Edit', title: 't', path: 'p', before: '', after: '', risky: false, answer: 'deny' },
      { kind: 'question', requestId: 'q', question: '?', options: [], answer: '' },
      { kind: 'assistant', text: 'half', streaming: false },
      { kind: 'note', tone: 'muted', text: 'Used 2.5 credits.' },
    ]);
  });
});

describe('steps in words', () => {
  const step = (name: string, ok: boolean | null, id = 's', summary = 'sections/header-group.json', ask?: ToolItem['ask']): ToolItem => ({ kind: 'tool', id, name, summary, ok, ...(ask ? { ask } : {}) });

  it.each<[string, ToolItem[], string, string[]]>([
    ['one change of three', [step('Read', true), step('Edit', true), step('Edit', false)], 'Made 1 change in 3 steps', ["1 didn't work"]],
    ['only a gate finding', [step('Theme Check', false, 'gate-1')], 'Theme Check found problems in the changed files', []],
    ['one finding among others', [step('Read', true), step('Theme Check', false, 'page-2')], 'Looked into it in 2 steps', ['Found a problem to fix']],
    ['looking only', [step('Read', true)], 'Looked into it in 1 step', []],
    ['waiting', [step('Edit', null, 's', 'sections/header-group.json', { requestId: 'r', answer: null })], 'Waiting for your OK: change the Header area', []],
    ['declined', [step('Edit', false, 's', 'sections/header-group.json', { requestId: 'r', answer: 'deny' })], 'Looked into it in 1 step', ['1 declined']],
  ])('%s', (_name, steps, title, badges) => {
    expect(groupTitle(steps)).toBe(title);
    expect(groupBadges(steps)).toEqual(badges);
  });

  it.each<[ToolItem, string]>([
    [step('Edit', false, 's', 'sections/header-group.json', { requestId: 'r', answer: 'deny' }), "Didn't change the Header area (you declined)"],
    [step('Preview', true, 's', 'current page'), 'Looked at the preview'],
    [step('Preview', true, 's', '/products/x'), 'Looked at the preview of /products/x'],
    [step('Grep', true, 's', 'hero'), 'Searched the theme for \u201chero\u201d'],
    [step('Note', true, 's', 'No pop-ups'), 'Saved a store note: \u201cNo pop-ups\u201d'],
    [step('Tool', true, 's', ''), 'Tool'],
  ])('step %# reads %j', (item, text) => expect(stepText(item)).toBe(text));

  // A change reads as done only once it was allowed and written.
  it.each<[string, ToolItem, string]>([
    ['waiting for the answer', step('Edit', null, 's', 'sections/header-group.json', { requestId: 'r', answer: null }), 'Waiting for your OK: change the Header area'],
    ['allowed, not written yet', step('Edit', null, 's', 'sections/header-group.json', { requestId: 'r', answer: 'allow' }), 'Changing the Header area'],
    ['allowed and written', step('Edit', true, 's', 'sections/header-group.json', { requestId: 'r', answer: 'allow' }), 'Changed the Header area'],
    ['allowed, the write failed', step('Edit', false, 's', 'sections/header-group.json', { requestId: 'r', answer: 'allow' }), "Couldn't change the Header area"],
    ['written without asking', step('Write', true, 's', 'sections/banner.liquid'), 'Wrote the Banner section'],
    ['writing without asking', step('Write', null, 's', 'sections/banner.liquid'), 'Writing the Banner section'],
    ['deleting', step('Delete', null, 's', 'sections/banner.liquid'), 'Deleting the Banner section'],
    ['whose delete failed', step('Delete', false, 's', 'sections/banner.liquid'), "Couldn't delete the Banner section"],
  ])('a change %s reads as such', (_name, item, text) => expect(stepText(item)).toBe(text));

  it.each([
    ['Looked at x', 'look at x'],
    ['Made it', 'made it'],
  ])('%j as a verb phrase is %j', (description, phrase) => expect(asVerbPhrase(description)).toBe(phrase));

  it.each<[ChatItem[], string]>([
    [[{ kind: 'approval', requestId: 'r', tool: 'Edit', title: '', path: '', before: '', after: '', risky: false, answer: null }], 'Waiting for your approval'],
    [[{ kind: 'question', requestId: 'q', question: '', options: [], answer: null }], 'Waiting for your answer'],
    [[step('Edit', null, 's', 'sections/image-banner.liquid')], 'Editing image-banner.liquid'],
    [[step('Theme Check', null, 's', '')], 'Checking the theme'],
    [[{ kind: 'assistant', text: 'x', streaming: true }], 'Writing a reply'],
    [[], 'Thinking'],
  ])('live status %#', (items, text) => expect(liveStatus(items)).toBe(text));

  it.each([
    [59_000, '59s'],
    [62_000, '1m 02s'],
  ])('%d ms reads %s', (ms, text) => expect(elapsedText(ms)).toBe(text));

  it('cuts the paused instruction and writes the fix request', () => {
    expect(
      pausedText('Paused: 4 of 9 parts done, and about 12 credits are left (the next part takes about 18). Get more credits, then send \u201ccontinue\u201d to build the rest.'),
    ).toBe('Paused: 4 of 9 parts done, and about 12 credits are left (the next part takes about 18).');
    expect(fixRequestText(['The button is grey', 'No video'])).toBe(
      "After your last change, a look at the page found this isn't right yet:\n- The button is grey\n- No video\nPlease fix it.",
    );
  });

  it('fills the starters with the store summary', () => {
    const [brand, home, copy] = starterPrompts({ name: 'Aurora', sells: 'coffee' }, 'aurora');
    expect(brand.prompt).toBe('Restyle the theme so it fits Aurora, a store that sells coffee: colors, fonts and spacing that suit the brand. Keep it clean and easy to shop.');
    expect(home.label).toBe('Design a home page that sells coffee');
    expect(copy.prompt).toBe('Rewrite the home page text for Aurora in a warm, specific voice about our coffee.');
    expect(starterPrompts(null, null)[1].label).toBe('Design my home page');
    expect(starterPrompts(null, null)[2].prompt).toBe('Rewrite the home page text for my store in a warm, specific voice about what we sell.');
  });
});

describe('composer and header words', () => {
  it.each([
    ['opus@high', 'expert'],
    ['sonnet', 'detailed'],
    ['gpt-sol@low', 'detailed'],
    ['detailed', 'detailed'],
    ['haiku@low', 'everyday'],
  ])('the model %j is the level %j', (model, level) => expect(levelForModel(model)).toBe(level));

  it('picks the current level from the list, else the first', () => {
    expect(currentLevel(BUILT_IN_LEVELS, { aiModel: 'opus@high', aiEffort: 'low', permissions: 'accept_edits' }).id).toBe('expert');
    expect(currentLevel([{ ...BUILT_IN_LEVELS[1] }], { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' }).id).toBe('detailed');
  });

  it.each([
    [29, 'Only 29 credits left. A change usually uses about 4\u201311 credits.'],
    [0, "You're out of Quillmere AI credits."],
    [30, null],
    [null, null],
  ])('a balance of %j warns %j', (balance, text) => expect(creditWarning(balance)).toBe(text));

  it.each([
    [90, '1m ago'],
    [25 * 3600, '1d ago'],
    [30, 'just now'],
  ])('%d seconds ago reads %s', (ago, text) => expect(relativeAge(1_000_000 - ago, 1_000_000_000)).toBe(text));

  it('makes chat ids the back end accepts, with or without randomUUID', () => {
    const rule = /^[a-z0-9-]{8,64}$/;
    expect(newChatId()).toMatch(rule);
    const original = crypto.randomUUID;
    Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
    expect(newChatId()).toMatch(rule);
    expect(newChatId()).toMatch(/^chat-/);
    Object.defineProperty(crypto, 'randomUUID', { value: original, configurable: true });
  });
});
