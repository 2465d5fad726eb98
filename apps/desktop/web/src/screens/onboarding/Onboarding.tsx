// Creating a project: the toolchain, the store (or none), the theme to start
// from and the project's name, then the back end's creation steps as they run.
import { useEffect, useId, useRef, useState } from 'react';
import { AlertTriangle, Check } from 'lucide-react';
import { appClient } from '../../lib/clients';
import { errorText } from '../../lib/errors';
import type { Project, SetupProgress, StoreTheme } from '../../lib/types';
import { useToolchainStep } from '../setup/ToolchainSetup';
import { StoreConnectStep } from '../store/StoreConnect';
import { STORE_DOMAIN_ENDING } from '../store/signInOutput';
import { DAWN_OPTION, OnboardingFrame } from './OnboardingFrame';

const NAME_RULE = /^[a-z0-9][a-z0-9-]{0,62}$/;
export const SETUP_STEPS = ['clone', 'git', 'check', 'context'] as const;
export const STILL_COPYING_SECONDS = 45;
const VISIBLE_THEMES = 4;

export function followsNameRule(name: string): boolean {
  return NAME_RULE.test(name);
}

// What typing leaves in the name field: lower case, runs of blanks as one "-".
export function nameFieldText(text: string): string {
  return text.toLowerCase().replace(/\s+/g, '-');
}

// The folder names the existing projects take, which a new name must not.
export function folderNames(projects: Project[]): string[] {
  return projects.map((project) => project.path.split(/[\\/]/).filter(Boolean).pop() ?? '');
}

// `base`, or the first of base-2, base-3… that no project's folder has.
export function freeName(base: string, taken: string[]): string {
  if (base === '' || !taken.includes(base)) return base;
  for (let n = 2; ; n++) {
    const suffix = `-${n}`;
    const name = base.slice(0, 63 - suffix.length) + suffix;
    if (!taken.includes(name)) return name;
  }
}

// The back end's own sentence for a name whose folder exists.
export function nameTakenText(name: string): string {
  return `A folder named ${name} already exists. Choose another project name.`;
}

export function storeHandle(domain: string | null): string {
  if (!domain) return '';
  return domain.endsWith(STORE_DOMAIN_ENDING) ? domain.slice(0, -STORE_DOMAIN_ENDING.length) : domain;
}

export function ToolchainStep({ onNext }: { onNext: () => void }) {
  const { content, recheck, done } = useToolchainStep();
  return (
    <OnboardingFrame
      step={0}
      title="Getting Quillmere ready"
      sub="Quillmere sets up the Shopify tools it needs to preview, check and publish your theme. You don't need to install anything."
      done={done}
      footer={
        <>
          {recheck}
          <button type="button" className="qm-button primary" disabled={!done} onClick={onNext}>
            Continue
          </button>
        </>
      }
    >
      {content}
    </OnboardingFrame>
  );
}

export function ThemePicker({
  store,
  chosen,
  onChoose,
  onLoaded,
}: {
  store: string;
  chosen: StoreTheme | null;
  onChoose: (theme: StoreTheme | null) => void;
  onLoaded: (themes: StoreTheme[]) => void;
}) {
  const [themes, setThemes] = useState<StoreTheme[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [all, setAll] = useState(false);
  const callbacks = useRef({ onChoose, onLoaded });
  callbacks.current = { onChoose, onLoaded };

  useEffect(() => {
    let live = true;
    setThemes(null);
    setError(null);
    appClient.storeThemes(store).then(
      (list) => {
        if (!live) return;
        setThemes(list);
        callbacks.current.onChoose(list.find((t) => t.role === 'live') ?? null);
        callbacks.current.onLoaded(list);
      },
      (failure: unknown) => {
        if (!live) return;
        setThemes([]);
        setError(errorText(failure));
        callbacks.current.onChoose(null);
        callbacks.current.onLoaded([]);
      },
    );
    return () => {
      live = false;
    };
  }, [store]);

  const hidden = themes ? Math.max(0, themes.length - VISIBLE_THEMES) : 0;
  const shown = themes ? (all ? themes : themes.slice(0, VISIBLE_THEMES)) : [];
  return (
    <fieldset className="qm-theme-picker" role="radiogroup" aria-label="Start from">
      <legend className="qm-body-sm-medium">Start from</legend>
      {themes === null ? (
        <p className="qm-row qm-body-sm">
          <span className="qm-spinner" aria-hidden="true" /> Looking up the themes on your store…
        </p>
      ) : (
        <>
          {shown.map((theme) => (
            <label key={theme.id} className="qm-theme-option">
              <input type="radio" name="theme" value={String(theme.id)} aria-label={theme.name} checked={chosen?.id === theme.id} onChange={() => onChoose(theme)} />
              <span className="qm-body-md-medium">{theme.name}</span>
              <span className="qm-body-sm qm-muted">
                {theme.role === 'live' ? 'What your customers see now' : 'Unpublished, in your theme library'}
              </span>
              {theme.role === 'live' && <span className="qm-badge success">Live</span>}
            </label>
          ))}
          {hidden > 0 && !all && (
            <button type="button" className="qm-link" onClick={() => setAll(true)}>
              Show {hidden} more {hidden > 1 ? 'themes' : 'theme'}
            </button>
          )}
          <label className="qm-theme-option">
            <input type="radio" name="theme" value="dawn" aria-label={DAWN_OPTION} checked={chosen === null} onChange={() => onChoose(null)} />
            <span className="qm-body-md-medium">{DAWN_OPTION}</span>
            <span className="qm-body-sm qm-muted">Shopify's free starter theme</span>
          </label>
          {error && (
            <p role="alert" className="qm-error qm-body-sm">
              Couldn't load your store's themes, so you can start from Dawn for now. {error}
            </p>
          )}
        </>
      )}
    </fieldset>
  );
}

const NO_NAMES: string[] = [];

export function NameField({ name, taken = NO_NAMES, onChange }: { name: string; taken?: string[]; onChange: (name: string) => void }) {
  const [renaming, setRenaming] = useState(false);
  const [focus, setFocus] = useState(false);
  const id = useId();
  const isTaken = taken.includes(name);
  if (followsNameRule(name) && !isTaken && !renaming) {
    return (
      <p className="qm-body-sm">
        Saved on this computer as <strong>{name}</strong>{' '}
        <button
          type="button"
          className="qm-link"
          onClick={() => {
            setRenaming(true);
            setFocus(true);
          }}
        >
          Rename
        </button>
      </p>
    );
  }
  const invalid = name !== '' && (!followsNameRule(name) || isTaken);
  const finish = () => {
    if (followsNameRule(name) && !isTaken) setRenaming(false);
  };
  return (
    <div className="qm-field">
      <label htmlFor={id} className="qm-body-sm-medium">
        Name in Quillmere
      </label>
      <input
        id={id}
        placeholder="aurora-coffee"
        spellCheck={false}
        autoFocus={focus}
        aria-invalid={invalid}
        value={name}
        onChange={(event) => {
          // Typing is renaming: the field stays until it is left, even once
          // the first letter already makes a valid name.
          setRenaming(true);
          onChange(nameFieldText(event.target.value));
        }}
        onBlur={finish}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            finish();
          }
        }}
      />
      {isTaken ? (
        <span role="alert" className="qm-error qm-body-xs">
          {nameTakenText(name)}
        </span>
      ) : invalid ? (
        <span role="alert" className="qm-error qm-body-xs">
          Use lowercase letters, numbers and dashes, like aurora-coffee.
        </span>
      ) : (
        <span className="qm-body-xs qm-muted">The folder name on this computer.</span>
      )}
    </div>
  );
}

export function ThemeStep({
  store,
  taken = NO_NAMES,
  onBack,
  onCreate,
}: {
  store: string | null;
  // The folder names of the existing projects.
  taken?: string[];
  onBack: () => void;
  onCreate: (name: string, brief: string, theme: StoreTheme | null) => void;
}) {
  const [name, setName] = useState(() => freeName(storeHandle(store), taken));
  const edited = useRef(false);
  const [brief, setBrief] = useState('');
  const [theme, setTheme] = useState<StoreTheme | null>(null);
  const [loaded, setLoaded] = useState(store === null);
  const [themeNames, setThemeNames] = useState<string[]>([]);
  // The project list may arrive after the step shows: the suggestion moves to
  // a free name until the merchant types one.
  useEffect(() => {
    if (!edited.current) setName(freeName(storeHandle(store), taken));
  }, [store, taken]);
  const ready = followsNameRule(name) && !taken.includes(name) && loaded;
  const createLabel = store === null ? 'Create theme' : theme ? 'Use this theme' : 'Start with Dawn';
  return (
    <OnboardingFrame
      step={2}
      title={store ? 'Choose your theme' : 'Name your theme'}
      sub={
        store
          ? 'Quillmere works on a copy, so nothing on your store changes until you publish.'
          : "Starts from Shopify's Dawn theme. Nothing goes live until you publish."
      }
      chosen={loaded ? (theme?.name ?? DAWN_OPTION) : null}
      options={store ? [...themeNames, DAWN_OPTION] : [DAWN_OPTION]}
      footer={
        <>
          <button type="button" className="qm-button" onClick={onBack}>
            Back
          </button>
          <button type="button" className="qm-button primary" disabled={!ready} onClick={() => onCreate(name, brief, theme)}>
            {createLabel}
          </button>
        </>
      }
    >
      {store && <ThemePicker store={store} chosen={theme} onChoose={setTheme} onLoaded={(list) => {
            setThemeNames(list.slice(0, 2).map((t) => t.name));
            setLoaded(true);
          }} />}
      <label className="qm-field">
        <span className="qm-body-sm-medium">
          About your brand <span className="qm-muted">Optional</span>
        </span>
        <textarea
          rows={3}
          placeholder="Specialty coffee roaster from Portland. Warm, editorial, a little nostalgic…"
          value={brief}
          onChange={(event) => setBrief(event.target.value)}
        />
        <span className="qm-body-xs qm-muted">Quillmere AI keeps this in mind every time it edits your theme.</span>
      </label>
      <NameField
        name={name}
        taken={taken}
        onChange={(changed) => {
          edited.current = true;
          setName(changed);
        }}
      />
    </OnboardingFrame>
  );
}

function pendingLabel(step: (typeof SETUP_STEPS)[number], theme: StoreTheme | null): string {
  switch (step) {
    case 'clone':
      return theme ? `Copy \u201c${theme.name}\u201d from your store` : "Download Shopify's Dawn theme";
    case 'git':
      return 'Set up undo history';
    case 'check':
      return 'Check the theme';
    case 'context':
      return 'Save project settings';
  }
}

// Seconds with one decimal: 1234 ms → "1.2s".
export function stepDuration(ms: number): string {
  return `${(ms / 1000).toFixed(1)}s`;
}

function SetupRow({ step, event, theme }: { step: (typeof SETUP_STEPS)[number]; event: SetupProgress | undefined; theme: StoreTheme | null }) {
  const running = event?.status === 'running';
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!running) return;
    setSeconds(0);
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return (
    <li className={`qm-setup-row${running ? ' running' : ''}`} data-step={step} data-status={event?.status ?? 'pending'}>
      <span className="qm-setup-mark">
        {running && <span className="qm-spinner" aria-hidden="true" />}
        {event?.status === 'done' && <Check size={14} aria-label="done" />}
        {event?.status === 'failed' && <AlertTriangle size={14} aria-label="failed" />}
      </span>
      <span className="qm-setup-label">
        <span className={running ? 'qm-sheen' : ''}>{event ? event.label : pendingLabel(step, theme)}</span>
        {event?.detail && <small className="qm-muted">{event.detail}</small>}
        {running && step === 'clone' && seconds >= STILL_COPYING_SECONDS && (
          <small className="qm-muted">Big themes take a little longer. Still copying…</small>
        )}
      </span>
      {running && seconds > 0 && <span className="qm-setup-time">{seconds}s</span>}
      {event?.ms != null && <span className="qm-setup-time">{stepDuration(event.ms)}</span>}
      {running && <span className="qm-progress moving" aria-hidden="true" />}
    </li>
  );
}

export function SetupStep({
  name,
  theme,
  events,
  error,
  project,
  onBack,
  onContinue,
}: {
  name: string;
  theme: StoreTheme | null;
  events: Record<string, SetupProgress>;
  error: string | null;
  project: Project | null;
  onBack: () => void;
  onContinue: () => void;
}) {
  return (
    <OnboardingFrame
      step={3}
      title={project ? `${name} is ready` : `Setting up ${name}`}
      sub={
        project
          ? 'Everything is set up. Start editing whenever you like.'
          : theme
            ? 'Copying a theme usually takes under a minute.'
            : 'This takes a few seconds.'
      }
      done={project !== null}
      footer={
        <>
          {error !== null && (
            <button type="button" className="qm-button" onClick={onBack}>
              Back
            </button>
          )}
          <button type="button" className="qm-button primary" disabled={project === null} onClick={onContinue}>
            Continue
          </button>
        </>
      }
    >
      <ol className="qm-setup-rows" aria-live="polite">
        {SETUP_STEPS.map((step) => (
          <SetupRow key={step} step={step} event={events[step]} theme={theme} />
        ))}
      </ol>
      {error && (
        <p role="alert" className="qm-error qm-body-sm">
          {error}
        </p>
      )}
    </OnboardingFrame>
  );
}

export function Onboarding({ onDone }: { onDone: (project: Project) => void }) {
  const [step, setStep] = useState(0);
  const [store, setStore] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [theme, setTheme] = useState<StoreTheme | null>(null);
  const [events, setEvents] = useState<Record<string, SetupProgress>>({});
  const [error, setError] = useState<string | null>(null);
  const [project, setProject] = useState<Project | null>(null);
  // Bumped on each return to step 2, so its fields start afresh.
  const [themeStepKey, setThemeStepKey] = useState(0);
  const [taken, setTaken] = useState<string[]>([]);
  const attempt = useRef(0);

  // The names the existing projects' folders take, so the name is checked as it is shown.
  useEffect(() => {
    let live = true;
    appClient.projectsList().then(
      (projects) => live && Array.isArray(projects) && setTaken(folderNames(projects)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => appClient.onSetupProgress((event) => setEvents((all) => ({ ...all, [event.step]: event }))), []);

  const create = (projectName: string, brief: string, chosen: StoreTheme | null) => {
    const run = ++attempt.current;
    setName(projectName);
    setTheme(chosen);
    setEvents({});
    setError(null);
    setProject(null);
    setStep(3);
    const trimmed = brief.trim();
    appClient
      .projectCreate({ name: projectName, storeDomain: store, brief: trimmed === '' ? null : trimmed, sourceTheme: chosen })
      .then(
        (created) => run === attempt.current && setProject(created),
        (failure: unknown) => run === attempt.current && setError(errorText(failure)),
      );
  };

  switch (step) {
    case 0:
      return <ToolchainStep onNext={() => setStep(1)} />;
    case 1:
      return (
        <StoreConnectStep
          onBack={() => setStep(0)}
          onNext={(domain) => {
            setStore(domain);
            setStep(2);
          }}
        />
      );
    case 2:
      return <ThemeStep key={themeStepKey} store={store} taken={taken} onBack={() => setStep(1)} onCreate={create} />;
    default:
      return (
        <SetupStep
          name={name}
          theme={theme}
          events={events}
          error={error}
          project={project}
          onBack={() => {
            setThemeStepKey((k) => k + 1);
            setStep(2);
          }}
          onContinue={() => project && onDone(project)}
        />
      );
  }
}
