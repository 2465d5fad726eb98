import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ChangePreview } from '../src/chat/ChangePreview';
import { lineDiff, type DiffEntry } from '../src/chat/diff';

const lines = (n: number, f = (i: number) => `line ${i}`) => Array.from({ length: n }, (_, i) => f(i + 1)).join('\n');
const same = (text: string): DiffEntry => ({ kind: 'same', text });
const add = (text: string): DiffEntry => ({ kind: 'add', text });
const del = (text: string): DiffEntry => ({ kind: 'del', text });

describe('lineDiff', () => {
  it.each([
    ['the addition comes first on a tie', 'a\nb\nc', 'a\nx\nc', [same('a'), add('x'), del('b'), same('c')]],
    ['empty before', '', 'a\nb\nc', [add('a'), add('b'), add('c')]],
    ['empty after', 'a\nb', '', [del('a'), del('b')]],
    ['both empty', '', '', []],
    ['identical texts fold into one gap', lines(10), lines(10), [{ kind: 'gap', count: 10 }]],
    ['one changed line in twenty', lines(20), lines(20, (i) => (i === 10 ? 'new 10' : `line ${i}`)), [
      { kind: 'gap', count: 7 },
      same('line 8'),
      same('line 9'),
      add('new 10'),
      del('line 10'),
      same('line 11'),
      same('line 12'),
      { kind: 'gap', count: 8 },
    ]],
    ['a trailing newline is a line of its own', 'a\n', 'a', [same('a'), del('')]],
  ])('%s', (_name, before, after, expected) => {
    expect(lineDiff(before, after)).toEqual(expected);
  });

  it('gives up aligning above the cell limit', () => {
    const before = lines(632);
    const after = lines(633);
    const result = lineDiff(before, after);
    expect(result).toHaveLength(632 + 633);
    expect(result.slice(0, 632).every((e) => e.kind === 'del')).toBe(true);
    expect(result.slice(632).every((e) => e.kind === 'add')).toBe(true);
    // 632 × 632 is within the limit and aligns.
    expect(lineDiff(before, lines(632, (i) => (i === 300 ? 'x' : `line ${i}`))).filter((e) => e.kind !== 'gap')).toHaveLength(6);
  });
});

describe('ChangePreview', () => {
  it('shows nothing for two empty texts', () => {
    const { container } = render(<ChangePreview before="" after="" startOpen />);
    expect(container.innerHTML).toBe('');
  });

  it('toggles and draws each entry', () => {
    const before = lines(12);
    const after = lines(12, (i) => (i === 12 ? 'last' : `line ${i}`));
    render(<ChangePreview before={before} after={after} startOpen={false} />);
    expect(document.querySelector('.qm-diff')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show the change' }));
    const rows = [...document.querySelectorAll('.qm-diff-line')].map((r) => r.textContent);
    expect(rows).toEqual(['… 9 unchanged lines', '  line 10', '  line 11', '+ last', '\u2212 line 12']);
    fireEvent.click(screen.getByRole('button', { name: 'Hide the change' }));
    expect(document.querySelector('.qm-diff')).toBeNull();
  });

  it('says "line" for a gap of one', () => {
    render(<ChangePreview before={'a\nb\nc\nd'} after={'a\nb\nc\nD'} startOpen />);
    expect(document.querySelector('.qm-diff-line')!.textContent).toBe('… 1 unchanged line');
  });
});
