import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from './bridge-harness';
import { answersInTurn, Rejection, settle } from './screen-harness';
import { describeEntry, groupByDay } from '../src/workspace/history';
import { rebaseNotes, relativeTime, sortOffenses, themeFixPrompt, type Offense, type StoreNotes, type ThemeCheckReport } from '../src/workspace/reports';
import { HealthView, HistoryView, NOTES_CHANGED_MEANWHILE, NotesView } from '../src/workspace/Views';

const backend = fakeBackend();
const now = Date.now() / 1000;
beforeEach(() => backend.reset());

const offense = (severity: string, known = false, n = 1): Offense => ({
  path: 'sections/header.liquid',
  check: 'LiquidHTMLSyntaxError',
  severity,
  line: n,
  endLine: n,
  message: `Problem ${n}`,
  snippet: [
    { line: n, text: '<div>', hit: true },
    { line: n + 1, text: '</div>', hit: false },
  ],
  known,
});
const report = (offenses: Offense[]): ThemeCheckReport => ({
  offenses,
  errors: offenses.filter((o) => o.severity === 'error' && !o.known).length,
  knownErrors: offenses.filter((o) => o.severity === 'error' && o.known).length,
  warnings: offenses.filter((o) => o.severity === 'warning').length,
  suggestions: offenses.filter((o) => o.severity === 'info').length,
  filesChecked: 10,
});

describe('relative time and history words', () => {
  it.each([
    [30, 'just now'],
    [44, 'just now'],
    [89, '1 minute ago'],
    [90, '2 minutes ago'],
    [3600 + 1799, '1 hour ago'],
    [3600 + 1800, '2 hours ago'],
    [86_400 * 1.5, '2 days ago'],
  ])('%d seconds ago reads %j', (ago, text) => expect(relativeTime(now - ago, now * 1000)).toBe(text));

  it.each([
    ['Revert "Agent: Add a video hero"', 3, 'Undid: Add a video hero', '3 files', false],
    ['Revert "Changes made outside Quillmere"', 1, 'Undid outside changes', '1 file', false],
    ['Agent: Add a video hero', 2, 'Add a video hero', 'By Quillmere AI, 2 files', true],
    ['Changes made outside Quillmere', 1, 'Changes from the theme editor or another app', '1 file', true],
    ['Copied \u201cDawn live\u201d from your store', 231, 'Copied your theme from Shopify', '\u201cDawn live\u201d, 231 files', false],
    ['Before push: aurora (Oct 21)', 0, 'Saved before publishing', 'Sent to Shopify as \u201caurora (Oct 21)\u201d', false],
    ['Dawn 15.0.0', 120, "Started from Shopify's Dawn theme", 'Dawn 15.0.0', false],
    ['Dawnish', 1, 'Dawnish', '1 file', false],
    ['Updated store notes', 2, 'Updated store notes', 'By you', true],
    ['Add Quillmere project settings', 4, 'Saved project settings', '4 files', false],
    ['Merge branch x', 5, 'Merge branch x', '5 files', false],
  ])('%j reads %j', (subject, files, title, detail, undoable) =>
    expect(describeEntry({ sha: 'a', subject, at: 0, files, undone: false })).toEqual({ title, detail, undoable }),
  );

  it('groups consecutive entries of a day', () => {
    const entry = (at: number) => ({ sha: String(at), subject: 'x', at, files: 1, undone: false });
    const groups = groupByDay([entry(now - 60), entry(now - 120), entry(now - 86_400), entry(now - 10 * 86_400)], now * 1000);
    expect(groups.map((g) => [g.label, g.entries.length]).slice(0, 2)).toEqual([
      ['Today', 2],
      ['Yesterday', 1],
    ]);
    expect(groups[2].label).toMatch(/^[A-Z][a-z]+day, [A-Z][a-z]{2} \d+$/);
  });

  it('writes the fix prompt', () => {
    expect(themeFixPrompt([offense('error', false, 4)])).toBe(
      "Fix this Theme Check problem, keeping the theme's conventions. Change only what's needed, then run Theme Check to confirm they're gone:\n\n1. sections/header.liquid:4 \u2014 LiquidHTMLSyntaxError: Problem 4",
    );
    expect(themeFixPrompt([offense('error', false, 1), offense('error', false, 2)]).split('\n').slice(0, 1)[0]).toMatch(/^Fix these Theme Check problems,/);
  });
});

describe('HistoryView', () => {
  it('undoes an entry, tells the workspace and reloads; a failure shows its sentence', async () => {
    const entries = [
      { sha: 'b2', subject: 'Revert "Agent: Add a video hero"', at: now - 30, files: 1, undone: false },
      { sha: 'a1', subject: 'Agent: Add a video hero', at: now - 90, files: 1, undone: true },
      { sha: 'c3', subject: 'Agent: Change the header', at: now - 200, files: 2, undone: false },
    ];
    backend.on('history_list', entries);
    backend.on('checkpoint_undo', answersInTurn(['d4', new Rejection('Error: Wait for the agent to finish this turn.')]));
    const onUndone = vi.fn();
    render(<HistoryView projectId="p1" onUndone={onUndone} />);
    expect(screen.getByText('Loading…')).toBeTruthy();
    await settle();
    expect(screen.getAllByRole('button', { name: 'Undo' })).toHaveLength(1);
    expect(screen.getByText('By Quillmere AI, 1 file, 2 minutes ago (undone)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await settle();
    expect(backend.calls('checkpoint_undo').map((c) => c.args)).toEqual([{ projectId: 'p1', sha: 'c3' }]);
    expect(onUndone).toHaveBeenCalledTimes(1);
    expect(backend.calls('history_list')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Wait for the agent to finish this turn.');
    expect(onUndone).toHaveBeenCalledTimes(1);
  });
});

describe('HealthView', () => {
  const view = (r: ThemeCheckReport | null, extra: Partial<Parameters<typeof HealthView>[0]> = {}) => {
    const onFix = vi.fn();
    const onCheck = vi.fn();
    render(<HealthView projectId="p1" report={r} checkedAt={now - 100} checking={false} checkError={null} onCheck={onCheck} onFix={onFix} {...extra} />);
    return { onFix, onCheck };
  };

  it('sorts the findings and cuts each list at 200', () => {
    const offenses = [offense('error', false, 1), offense('error', false, 2), offense('error', false, 3), offense('error', true, 9)];
    for (let i = 0; i < 250; i++) offenses.push(offense('warning', false, 100 + i));
    offenses.push(offense('warning', true, 99));
    const { onFix } = view(report(offenses));
    expect(screen.getByText('3 problems need fixing before you publish')).toBeTruthy();
    expect(screen.getByText('Worth a look (200)')).toBeTruthy();
    expect(screen.getByText('Came with your theme (1)')).toBeTruthy();
    expect(document.querySelectorAll('.qm-problem')).toHaveLength(3);
    expect(sortOffenses(report(offenses)).warnings).toHaveLength(200);
    fireEvent.click(screen.getByText('Came with your theme (1)'));
    expect(document.querySelectorAll('.qm-problem')).toHaveLength(4);
    fireEvent.click(screen.getByRole('button', { name: 'Fix them with Quillmere AI' }));
    expect(onFix.mock.calls[0][0]).toBe(themeFixPrompt(offenses.slice(0, 3)));
    fireEvent.click(screen.getAllByRole('button', { name: 'Details' })[0]);
    expect(document.querySelector('.qm-snippet .hit')!.textContent).toContain('<div>');
    fireEvent.click(screen.getByRole('button', { name: 'Open file' }));
    expect(screen.getByText('Last checked 2 minutes ago.', { exact: false })).toBeTruthy();
  });

  it.each([
    [[offense('error', true)], 'Nothing new blocks publishing. 1 older problem came with your theme.'],
    [[offense('warning'), offense('info')], 'Nothing blocks publishing. There are 2 small things you could improve.'],
    [[offense('info')], 'Nothing blocks publishing. There is 1 small thing you could improve.'],
  ])('a healthy theme says %#', (offenses, text) => {
    view(report(offenses));
    expect(screen.getByText('Your theme is healthy')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('offers the first check without a report', () => {
    const { onCheck } = view(null);
    fireEvent.click(screen.getByRole('button', { name: 'Check my theme' }));
    expect(onCheck).toHaveBeenCalled();
  });
});

describe('NotesView', () => {
  const notes: StoreNotes = {
    brief: 'Coffee roaster.',
    notes: [
      { id: 'n1', text: 'No pop-ups', kind: 'preference', by: 'you', at: now - 100 },
      { id: 'n2', text: 'Hero video', kind: 'built', by: 'ai', at: now - 50 },
    ],
  };
  const save = () => screen.getByRole('button', { name: /Save changes|Saving…|Saved/ }) as HTMLButtonElement;

  it('saves only while changed, trims added preferences and keeps the copy on failure', async () => {
    backend.on('store_notes', notes);
    backend.on('store_notes_save', answersInTurn([new Rejection('Error: The notes file is read-only'), (notes: unknown) => notes]));
    render(<NotesView projectId="p1" />);
    await settle();
    expect(save().disabled).toBe(true);
    const note = screen.getByDisplayValue('No pop-ups');
    fireEvent.change(note, { target: { value: 'No pop-ups ever' } });
    expect(save().disabled).toBe(false);
    fireEvent.change(note, { target: { value: 'No pop-ups' } });
    expect(save().disabled).toBe(true);
    const add = screen.getByRole('button', { name: 'Add' }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText('New preference'), { target: { value: '   ' } });
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('New preference'), { target: { value: ' Keep buttons rounded ' } });
    fireEvent.click(add);
    expect(screen.getByDisplayValue('Keep buttons rounded')).toBeTruthy();
    fireEvent.click(save());
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The notes file is read-only');
    expect(screen.getByDisplayValue('Keep buttons rounded')).toBeTruthy();
    backend.on('store_notes_save', (args: { notes: StoreNotes }) => args.notes);
    fireEvent.click(save());
    await settle();
    expect(save().textContent).toBe('Saved');
    const sent = backend.calls('store_notes_save').at(-1)!.args.notes as StoreNotes;
    expect(sent.notes.at(-1)).toMatchObject({ id: '', text: 'Keep buttons rounded', kind: 'preference', by: 'you' });
  });

  it('keeps notes the agent saved meanwhile and asks to save again', async () => {
    const agentNote = { id: 'n3', text: 'Brand green is #1F4D3A', kind: 'brand' as const, by: 'ai' as const, at: now };
    backend.on('store_notes', answersInTurn([notes, { ...notes, notes: [...notes.notes, agentNote] }, { ...notes, notes: [...notes.notes, agentNote] }]));
    backend.on('store_notes_save', (args: { notes: StoreNotes }) => args.notes);
    render(<NotesView projectId="p1" />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Remove \u201cHero video\u201d' }));
    fireEvent.click(save());
    await settle();
    expect(backend.calls('store_notes_save')).toHaveLength(0);
    expect(screen.getByRole('alert').textContent).toBe(NOTES_CHANGED_MEANWHILE);
    expect(screen.getByDisplayValue('Brand green is #1F4D3A')).toBeTruthy();
    expect(screen.queryByDisplayValue('Hero video')).toBeNull();
    fireEvent.click(save());
    await settle();
    const sent = backend.calls('store_notes_save')[0].args.notes as StoreNotes;
    expect(sent.notes.map((n) => n.id)).toEqual(['n1', 'n3']);
  });

  it('rebases edits, removals and additions onto fresh notes', () => {
    const loaded = notes;
    const working: StoreNotes = {
      brief: 'Coffee roaster from Portland.',
      notes: [{ ...notes.notes[0], text: 'No pop-ups, ever' }, { id: '', text: 'Rounded buttons', kind: 'preference', by: 'you', at: now }],
    };
    const fresh: StoreNotes = { brief: 'Coffee roaster.', notes: [...notes.notes, { id: 'n9', text: 'Serif headings', kind: 'brand', by: 'ai', at: now }] };
    expect(rebaseNotes(loaded, working, fresh)).toEqual({
      brief: 'Coffee roaster from Portland.',
      notes: [{ ...notes.notes[0], text: 'No pop-ups, ever' }, fresh.notes[2], working.notes[1]],
    });
  });
});
