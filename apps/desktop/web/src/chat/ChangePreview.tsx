import { useMemo, useState } from 'react';
import { lineDiff, type DiffEntry } from './diff';

function lineText(entry: DiffEntry): string {
  switch (entry.kind) {
    case 'gap':
      return `… ${entry.count} unchanged ${entry.count === 1 ? 'line' : 'lines'}`;
    case 'del':
      return `\u2212 ${entry.text}`;
    case 'add':
      return `+ ${entry.text}`;
    case 'same':
      return `  ${entry.text}`;
  }
}

export function ChangePreview({ before, after, startOpen }: { before: string; after: string; startOpen: boolean }) {
  const [open, setOpen] = useState(startOpen);
  const entries = useMemo(() => (open ? lineDiff(before, after) : []), [open, before, after]);
  if (before === '' && after === '') return null;
  return (
    <div className="qm-change-preview">
      <button type="button" className="qm-toggle qm-body-xs" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? 'Hide the change' : 'Show the change'}
      </button>
      {open && (
        <div className="qm-diff qm-selectable" role="region" aria-label="The change" tabIndex={0}>
          {entries.map((entry, i) => (
            <div key={i} className={`qm-diff-line ${entry.kind}`}>{lineText(entry)}</div>
          ))}
        </div>
      )}
    </div>
  );
}
