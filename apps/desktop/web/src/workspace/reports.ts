// The Theme Check report and store notes as the workspace reads them.

// The schemas live with the command client, which checks every answer.
export { Note, StoreNotes, ThemeCheckReport } from '../lib/types';
import type { Note, StoreNotes, ThemeCheckReport } from '../lib/types';
export type Offense = ThemeCheckReport['offenses'][number];

// "just now" under 45 seconds, then minutes, hours and days to the nearest
// whole number (halves up).
export function relativeTime(at: number, nowMs: number = Date.now()): string {
  const n = Math.max(0, Math.floor(nowMs / 1000 - at));
  if (n < 45) return 'just now';
  const unit = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'} ago`;
  if (n < 3600) return unit(Math.max(1, Math.floor(n / 60 + 0.5)), 'minute');
  if (n < 86_400) return unit(Math.floor(n / 3600 + 0.5), 'hour');
  return unit(Math.floor(n / 86_400 + 0.5), 'day');
}

export function themeFixPrompt(problems: Offense[]): string {
  const head = `Fix ${problems.length === 1 ? 'this Theme Check problem' : 'these Theme Check problems'}, keeping the theme's conventions. Change only what's needed, then run Theme Check to confirm they're gone:`;
  const lines = problems.map((p, i) => `${i + 1}. ${p.path}:${p.line} \u2014 ${p.check}: ${p.message}`);
  return `${head}\n\n${lines.join('\n')}`;
}

export interface SortedOffenses {
  errors: Offense[];
  known: Offense[];
  warnings: Offense[];
  suggestions: Offense[];
}

const FIRST = 200;

export function sortOffenses(report: ThemeCheckReport): SortedOffenses {
  const pick = (test: (o: Offense) => boolean) => report.offenses.filter(test).slice(0, FIRST);
  return {
    errors: pick((o) => o.severity === 'error' && !o.known),
    known: pick((o) => o.severity === 'error' && o.known),
    warnings: pick((o) => o.severity === 'warning' && !o.known),
    suggestions: pick((o) => o.severity === 'info' && !o.known),
  };
}

// The merchant's edits (working against loaded) applied to notes saved by
// someone else meanwhile (fresh): changed brief, edited and removed notes by
// id, and the notes added in the view.
export function rebaseNotes(loaded: StoreNotes, working: StoreNotes, fresh: StoreNotes): StoreNotes {
  const before = new Map(loaded.notes.filter((n) => n.id !== '').map((n) => [n.id, n]));
  const after = new Map(working.notes.filter((n) => n.id !== '').map((n) => [n.id, n]));
  const notes: Note[] = [];
  for (const note of fresh.notes) {
    const original = before.get(note.id);
    if (!original) {
      notes.push(note);
      continue;
    }
    const edited = after.get(note.id);
    if (!edited) continue; // removed in the view
    notes.push(edited.text !== original.text || edited.kind !== original.kind ? { ...note, text: edited.text, kind: edited.kind } : note);
  }
  for (const note of working.notes) if (note.id === '' || !before.has(note.id)) notes.push(note);
  return { brief: working.brief !== loaded.brief ? working.brief : fresh.brief, notes };
}
