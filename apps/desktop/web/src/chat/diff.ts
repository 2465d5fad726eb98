// A line diff with context folding, for the change preview of approvals.

export type DiffEntry =
  | { kind: 'same' | 'del' | 'add'; text: string }
  | { kind: 'gap'; count: number };

// Above this many cells (old lines × new lines) the diff stops aligning.
export const DIFF_CELL_LIMIT = 400_000;
// Unchanged lines kept on each side of a change.
export const DIFF_CONTEXT = 2;

const lines = (text: string) => (text === '' ? [] : text.split('\n'));

function align(a: string[], b: string[]): DiffEntry[] {
  if (a.length * b.length > DIFF_CELL_LIMIT) {
    return [...a.map((text) => ({ kind: 'del' as const, text })), ...b.map((text) => ({ kind: 'add' as const, text }))];
  }
  // L[i][j], flattened: the longest common sequence of a[i..] and b[j..].
  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const out: DiffEntry[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      out.push({ kind: 'same', text: a[i] });
      i++;
      j++;
    } else if (j < b.length && (i >= a.length || table[i * width + j + 1] >= table[(i + 1) * width + j])) {
      out.push({ kind: 'add', text: b[j++] });
    } else {
      out.push({ kind: 'del', text: a[i++] });
    }
  }
  return out;
}

function fold(entries: DiffEntry[]): DiffEntry[] {
  const changed = entries.map((e) => e.kind !== 'same');
  const keep = entries.map((_, i) => {
    for (let k = Math.max(0, i - DIFF_CONTEXT); k <= Math.min(entries.length - 1, i + DIFF_CONTEXT); k++) {
      if (changed[k]) return true;
    }
    return false;
  });
  const out: DiffEntry[] = [];
  let gap = 0;
  entries.forEach((entry, i) => {
    if (keep[i]) {
      if (gap > 0) out.push({ kind: 'gap', count: gap });
      gap = 0;
      out.push(entry);
    } else {
      gap += 1;
    }
  });
  if (gap > 0) out.push({ kind: 'gap', count: gap });
  return out;
}

export function lineDiff(before: string, after: string): DiffEntry[] {
  return fold(align(lines(before), lines(after)));
}
