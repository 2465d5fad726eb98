// The rail's History, Theme health and Store notes views.
import { useEffect, useState } from 'react';
import { AlertTriangle, Check, ChevronDown, ChevronRight, History as HistoryIcon, Sparkles, Undo2, X } from 'lucide-react';
import { chatStore } from '../chat/chatStore';
import { agentClient, themeReportsClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import { useMounted } from '../lib/mounted';
import { describeThemePath } from '../lib/themePaths';
import { describeEntry, groupByDay, type HistoryEntry } from './history';
import { rebaseNotes, relativeTime, sortOffenses, StoreNotes, themeFixPrompt, type Note, type Offense, type ThemeCheckReport } from './reports';

export function HistoryView({ projectId, onUndone }: { projectId: string; onUndone: () => void }) {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [undoing, setUndoing] = useState<string | null>(null);
  const mounted = useMounted();

  const load = () =>
    agentClient.historyList(projectId).then(
      (list) => mounted.current && setEntries(list),
      (failure: unknown) => mounted.current && setError(errorText(failure)),
    );
  useEffect(() => {
    void load();
  }, [projectId]);

  const undo = async (sha: string) => {
    setError(null);
    setUndoing(sha);
    try {
      await agentClient.checkpointUndo(projectId, sha);
      // The chat that made the change shows it undone too.
      chatStore.historyUndid(projectId, sha);
      if (!mounted.current) return;
      onUndone();
      await load();
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setUndoing(null);
    }
  };

  return (
    <section className="qm-view" aria-label="History">
      <header className="qm-view-head">
        <h1 className="qm-heading-h2">History</h1>
        <p className="qm-body-sm qm-muted">
          Every change to your theme, newest first. Undo any of them: Quillmere adds a new step that reverses it, so nothing is ever lost.
        </p>
      </header>
      {error && (
        <p role="alert" className="qm-error qm-body-sm">
          {error}
        </p>
      )}
      {entries === null ? (
        <p className="qm-body-sm qm-muted">Loading…</p>
      ) : (
        groupByDay(entries).map((group, g) => (
          <div key={`${group.label}-${g}`} className="qm-history-day">
            <h2 className="qm-label-xs qm-muted">{group.label}</h2>
            <ul className="qm-history-list">
              {group.entries.map((entry) => {
                const words = describeEntry(entry);
                return (
                  <li key={entry.sha} className="qm-history-entry" data-sha={entry.sha}>
                    {words.undoable ? <Sparkles size={14} aria-hidden="true" /> : <HistoryIcon size={14} aria-hidden="true" />}
                    <div>
                      <p className="qm-body-md-medium">{words.title}</p>
                      <p className="qm-body-xs qm-muted">
                        {words.detail}, {relativeTime(entry.at)}
                        {entry.undone ? ' (undone)' : ''}
                      </p>
                    </div>
                    {words.undoable && !entry.undone && (
                      <button type="button" className="qm-button" disabled={undoing !== null} onClick={() => void undo(entry.sha)}>
                        <Undo2 size={14} aria-hidden="true" /> {undoing === entry.sha ? 'Undoing…' : 'Undo'}
                      </button>
                    )}
                  </li>
                );
              })}
            </ul>
          </div>
        ))
      )}
    </section>
  );
}

function ProblemRow({ projectId, problem, checking, onFix }: { projectId: string; problem: Offense; checking: boolean; onFix: (text: string) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <li className="qm-problem">
      <p className="qm-body-sm">{problem.message}</p>
      <p className="qm-body-xs qm-muted">
        In {describeThemePath(problem.path)}, line {problem.line}
      </p>
      <div className="qm-row">
        <button type="button" className="qm-link" onClick={() => setOpen((o) => !o)}>
          {open ? 'Hide details' : 'Details'}
        </button>
        <button type="button" className="qm-button" disabled={checking} onClick={() => onFix(themeFixPrompt([problem]))}>
          Fix with AI
        </button>
      </div>
      {open && (
        <div className="qm-problem-details">
          <p className="qm-body-xs">
            {problem.check} in {problem.path}{' '}
            <button type="button" className="qm-link" onClick={() => void themeReportsClient.openFile(projectId, problem.path)}>
              Open file
            </button>
          </p>
          <pre className="qm-snippet">
            {problem.snippet.map((line) => (
              <div key={line.line} className={line.hit ? 'hit' : undefined}>
                <span className="qm-line-number">{line.line}</span> {line.text}
              </div>
            ))}
          </pre>
        </div>
      )}
    </li>
  );
}

function Group({ title, note, open: startOpen, children }: { title: string; note?: string; open: boolean; children: React.ReactNode }) {
  const [open, setOpen] = useState(startOpen);
  return (
    <section className="qm-problem-group">
      <button type="button" className="qm-group-head" aria-expanded={open} onClick={() => !startOpen && setOpen((o) => !o)}>
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />} {title}
      </button>
      {open && note && <p className="qm-body-xs qm-muted">{note}</p>}
      {open && <ul className="qm-problem-list">{children}</ul>}
    </section>
  );
}

export function HealthView({
  projectId,
  report,
  checkedAt,
  checking,
  checkError,
  onCheck,
  onFix,
}: {
  projectId: string;
  report: ThemeCheckReport | null;
  checkedAt: number | null;
  checking: boolean;
  checkError: string | null;
  onCheck: () => void;
  onFix: (text: string) => void;
}) {
  const sorted = report ? sortOffenses(report) : null;
  const small = sorted ? sorted.warnings.length + sorted.suggestions.length : 0;
  const row = (p: Offense, i: number) => <ProblemRow key={`${p.path}:${p.line}:${p.check}:${i}`} projectId={projectId} problem={p} checking={checking} onFix={onFix} />;

  let verdict: React.ReactNode;
  if (sorted) {
    const n = sorted.errors.length;
    if (n > 0) {
      verdict = (
        <div className="qm-verdict alert">
          <AlertTriangle size={18} aria-hidden="true" />
          <p className="qm-heading-h3">
            {n} {n === 1 ? 'problem needs' : 'problems need'} fixing before you publish
          </p>
          <p className="qm-body-sm qm-muted">Quillmere AI fixes them in one go and checks again. You can undo the fix.</p>
          <button type="button" className="qm-button primary" disabled={checking} onClick={() => onFix(themeFixPrompt(sorted.errors))}>
            Fix {n === 1 ? 'it' : 'them'} with Quillmere AI
          </button>
        </div>
      );
    } else {
      const k = sorted.known.length;
      const first = k > 0 ? `Nothing new blocks publishing. ${k} ${k === 1 ? 'older problem' : 'older problems'} came with your theme.` : 'Nothing blocks publishing.';
      const rest = small > 0 ? ` There ${small === 1 ? 'is' : 'are'} ${small} ${small === 1 ? 'small thing' : 'small things'} you could improve.` : '';
      verdict = (
        <div className="qm-verdict ok">
          <Check size={18} aria-hidden="true" />
          <p className="qm-heading-h3">Your theme is healthy</p>
          <p className="qm-body-sm qm-muted">{first + rest}</p>
        </div>
      );
    }
  } else {
    verdict = (
      <div className="qm-verdict">
        <p className="qm-heading-h3">{checking ? 'Checking your theme…' : 'Not checked yet'}</p>
        <p className="qm-body-sm qm-muted">It takes a few seconds.</p>
        {!checking && (
          <button type="button" className="qm-button primary" onClick={onCheck}>
            Check my theme
          </button>
        )}
      </div>
    );
  }

  return (
    <section className="qm-view" aria-label="Theme health">
      <header className="qm-view-head">
        <h1 className="qm-heading-h2">Theme health</h1>
        <p className="qm-body-sm qm-muted">
          Shopify checks your theme for problems before it can go live.{report && checkedAt !== null ? ` Last checked ${relativeTime(checkedAt)}.` : ''}
        </p>
        <button type="button" className="qm-button" disabled={checking} onClick={onCheck}>
          {checking ? 'Checking…' : 'Check again'}
        </button>
      </header>
      {checkError && (
        <p role="alert" className="qm-error qm-body-sm">
          {checkError}
        </p>
      )}
      {verdict}
      {sorted && sorted.errors.length > 0 && (
        <Group title="Needs fixing" open>
          {sorted.errors.map(row)}
        </Group>
      )}
      {sorted && sorted.known.length > 0 && (
        <Group title={`Came with your theme (${sorted.known.length})`} note="These were there before Quillmere and don't block publishing." open={false}>
          {sorted.known.map(row)}
        </Group>
      )}
      {sorted && small > 0 && (
        <Group title={`Worth a look (${small})`} note="These don't block publishing." open={false}>
          {[...sorted.warnings, ...sorted.suggestions].map(row)}
        </Group>
      )}
    </section>
  );
}

const NOTE_MAX = 240;
const BRIEF_MAX = 2000;
export const NOTES_CHANGED_MEANWHILE = 'Quillmere AI saved notes while you were editing. Check them, then save again.';

function NoteRow({ note, onChange, onRemove }: { note: Note; onChange: (text: string) => void; onRemove: () => void }) {
  return (
    <li className="qm-note-row">
      <input value={note.text} maxLength={NOTE_MAX} aria-label="Note" onChange={(event) => onChange(event.target.value)} />
      {note.kind === 'brand' && <span className="qm-tag">Brand</span>}
      <span className="qm-body-xs qm-muted">
        {note.by === 'you' ? 'You' : 'Quillmere AI'}, {relativeTime(note.at)}
      </span>
      <button type="button" className="qm-icon-button" title="Remove" aria-label={`Remove \u201c${note.text}\u201d`} onClick={onRemove}>
        <X size={14} aria-hidden="true" />
      </button>
    </li>
  );
}

export function NotesView({ projectId }: { projectId: string }) {
  const [saved, setSaved] = useState<StoreNotes | null>(null);
  const [working, setWorking] = useState<StoreNotes | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [state, setState] = useState<'idle' | 'saving' | 'saved'>('idle');
  const [draft, setDraft] = useState('');
  const mounted = useMounted();

  const read = async () => StoreNotes.parse(await agentClient.storeNotes(projectId));

  useEffect(() => {
    read().then(
      (notes) => {
        if (!mounted.current) return;
        setSaved(notes);
        setWorking(notes);
      },
      (failure: unknown) => mounted.current && setError(errorText(failure)),
    );
  }, [projectId]);

  if (!working || !saved)
    return (
      <section className="qm-view" aria-label="Store notes">
        {error ? (
          <p role="alert" className="qm-error qm-body-sm">
            {error}
          </p>
        ) : (
          <p className="qm-body-sm qm-muted">Loading…</p>
        )}
      </section>
    );

  const changed = JSON.stringify(working) !== JSON.stringify(saved);
  const edit = (next: StoreNotes) => {
    setWorking(next);
    setState('idle');
  };
  const setNote = (index: number, change: Partial<Note> | null) => {
    const notes = [...working.notes];
    if (change === null) notes.splice(index, 1);
    else notes[index] = { ...notes[index], ...change };
    edit({ ...working, notes });
  };
  const save = async () => {
    setState('saving');
    setError(null);
    try {
      // The agent may have saved notes since the view loaded; saving the
      // whole working copy would drop them.
      const fresh = await read();
      if (!mounted.current) return;
      if (JSON.stringify(fresh) !== JSON.stringify(saved)) {
        setSaved(fresh);
        setWorking(rebaseNotes(saved, working, fresh));
        setError(NOTES_CHANGED_MEANWHILE);
        setState('idle');
        return;
      }
      const answer = StoreNotes.parse(await agentClient.storeNotesSave(projectId, working));
      if (!mounted.current) return;
      setSaved(answer);
      setWorking(answer);
      setState('saved');
    } catch (failure) {
      if (!mounted.current) return;
      setError(errorText(failure));
      setState('idle');
    }
  };
  const add = () => {
    const text = draft.trim();
    if (!text) return;
    edit({ ...working, notes: [...working.notes, { id: '', text, kind: 'preference', by: 'you', at: Math.floor(Date.now() / 1000) }] });
    setDraft('');
  };
  const indexed = working.notes.map((note, index) => ({ note, index }));
  const preferences = indexed.filter(({ note }) => note.kind !== 'built');
  const built = indexed.filter(({ note }) => note.kind === 'built').reverse();
  const rowOf = ({ note, index }: { note: Note; index: number }) => (
    <NoteRow key={`${note.id}-${index}`} note={note} onChange={(text) => setNote(index, { text })} onRemove={() => setNote(index, null)} />
  );

  return (
    <section className="qm-view" aria-label="Store notes">
      <header className="qm-view-head">
        <h1 className="qm-heading-h2">Store notes</h1>
        <p className="qm-body-sm qm-muted">
          What Quillmere AI remembers about your store between chats. It reads these before every request, so change anything that's wrong or out of date.
        </p>
        <button type="button" className="qm-button primary" disabled={!changed || state === 'saving'} onClick={() => void save()}>
          {state === 'saving' ? 'Saving…' : state === 'saved' ? 'Saved' : 'Save changes'}
        </button>
      </header>
      {error && (
        <p role="alert" className="qm-error qm-body-sm">
          {error}
        </p>
      )}
      <label className="qm-field">
        <span className="qm-body-sm-medium">About your store</span>
        <textarea
          rows={4}
          maxLength={BRIEF_MAX}
          placeholder="What you sell, who buys it, and how your brand sounds. For example: Small-batch hot sauces from Austin. Bold, funny, never corporate."
          value={working.brief}
          onChange={(event) => edit({ ...working, brief: event.target.value })}
        />
      </label>
      <h2 className="qm-heading-h3">Your preferences</h2>
      {preferences.length === 0 ? (
        <p className="qm-body-sm qm-muted">
          Nothing yet. When you tell Quillmere AI something it should always keep in mind (“no pop-ups”, “our green is #1F4D3A”), it's saved here.
        </p>
      ) : (
        <ul className="qm-note-list">{preferences.map(rowOf)}</ul>
      )}
      <form
        className="qm-row"
        onSubmit={(event) => {
          event.preventDefault();
          add();
        }}
      >
        <input
          aria-label="New preference"
          maxLength={NOTE_MAX}
          placeholder="Add a preference, e.g. Keep buttons rounded"
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
        />
        <button type="submit" className="qm-button" disabled={!draft.trim()}>
          Add
        </button>
      </form>
      {built.length > 0 && (
        <>
          <h2 className="qm-heading-h3">Built so far</h2>
          <ul className="qm-note-list">{built.map(rowOf)}</ul>
        </>
      )}
    </section>
  );
}
