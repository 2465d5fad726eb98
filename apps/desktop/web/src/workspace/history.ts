// History entries in the merchant's words.

export interface HistoryEntry {
  sha: string;
  subject: string;
  at: number;
  files: number;
  undone: boolean;
}

export interface EntryWords {
  title: string;
  detail: string;
  undoable: boolean;
}

const fileCount = (n: number) => `${n} file${n === 1 ? '' : 's'}`;

export function describeEntry(entry: HistoryEntry): EntryWords {
  const { subject, files } = entry;
  let m = /^Revert "(.*)"$/s.exec(subject);
  if (m) {
    const what = m[1];
    const title = what === 'Changes made outside Quillmere' ? 'Undid outside changes' : `Undid: ${what.replace(/^Agent: /, '')}`;
    return { title, detail: fileCount(files), undoable: false };
  }
  if (subject.startsWith('Agent: ')) return { title: subject.slice(7), detail: `By Quillmere AI, ${fileCount(files)}`, undoable: true };
  if (subject === 'Changes made outside Quillmere') return { title: 'Changes from the theme editor or another app', detail: fileCount(files), undoable: true };
  m = /^Copied \u201c(.*)\u201d from your store$/s.exec(subject);
  if (m) return { title: 'Copied your theme from Shopify', detail: `\u201c${m[1]}\u201d, ${fileCount(files)}`, undoable: false };
  if (subject.startsWith('Before push: '))
    return { title: 'Saved before publishing', detail: `Sent to Shopify as \u201c${subject.slice(13)}\u201d`, undoable: false };
  if (subject === 'Dawn' || subject.startsWith('Dawn ')) return { title: "Started from Shopify's Dawn theme", detail: subject, undoable: false };
  if (subject === 'Updated store notes') return { title: 'Updated store notes', detail: 'By you', undoable: true };
  if (subject === 'Add Quillmere project settings') return { title: 'Saved project settings', detail: fileCount(files), undoable: false };
  return { title: subject, detail: fileCount(files), undoable: false };
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "Today", "Yesterday", else "Tuesday, Oct 21" in the local calendar.
export function dayLabel(at: number, nowMs: number = Date.now()): string {
  const day = new Date(at * 1000);
  if (sameDay(day, new Date(nowMs))) return 'Today';
  if (sameDay(day, new Date(nowMs - 86_400_000))) return 'Yesterday';
  return day.toLocaleDateString('en-US', { weekday: 'long', month: 'short', day: 'numeric' });
}

// Runs of consecutive entries with the same day label, in the order given.
export function groupByDay(entries: HistoryEntry[], nowMs: number = Date.now()): { label: string; entries: HistoryEntry[] }[] {
  const groups: { label: string; entries: HistoryEntry[] }[] = [];
  for (const entry of entries) {
    const label = dayLabel(entry.at, nowMs);
    const last = groups.at(-1);
    if (last && last.label === label) last.entries.push(entry);
    else groups.push({ label, entries: [entry] });
  }
  return groups;
}
