// The preview column: the slot the native preview web view is laid over, the
// bar above it, and what shows before the theme dev server is ready.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { ArrowLeft, ArrowRight, Copy, ExternalLink, Eye, EyeOff, MousePointerClick, RotateCw, RefreshCw } from 'lucide-react';
import { appClient, previewClient, previewViewClient, terminalClient, type Bounds } from '../lib/clients';
import { bridge } from '../lib/bridge';
import { errorText } from '../lib/errors';
import { PAGE_NAMES, templateForPath } from '../lib/themePaths';
import { STORE_DOMAIN_ENDING } from '../screens/store/signInOutput';
import type { Project } from '../lib/types';

export const PARKED: Bounds = { x: -10000, y: 0, width: 1, height: 1 };
export const DESKTOP_WIDTH = 1280;
export const MOBILE_WIDTH = 390;

export function slotBounds(slot: HTMLElement | null, parked: boolean, desktop: boolean): Bounds {
  if (!slot || parked) return { ...PARKED };
  const rect = slot.getBoundingClientRect();
  const bounds: Bounds = { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
  if (desktop) bounds.desktopWidth = DESKTOP_WIDTH;
  return bounds;
}

// Lays the native preview over the slot while there is an address: opens it,
// follows the slot's size, parks it off the page instead of closing it, and
// closes it when the address goes.
export function usePreviewPlacement(slot: RefObject<HTMLElement | null>, address: string | null, parked: boolean, desktop: boolean) {
  const state = useRef({ parked, desktop });
  state.current = { parked, desktop };
  const open = useRef(false);

  useEffect(() => {
    const element = slot.current;
    if (!element || !address || !bridge()) return;
    const bounds = () => slotBounds(slot.current, state.current.parked, state.current.desktop);
    open.current = true;
    void previewViewClient.open(address, bounds());
    const watch = new ResizeObserver(() => void previewViewClient.setBounds(bounds()));
    watch.observe(element);
    if (element.parentElement) watch.observe(element.parentElement);
    return () => {
      watch.disconnect();
      open.current = false;
      void previewViewClient.close();
    };
  }, [slot, address]);

  useEffect(() => {
    if (!open.current) return;
    void previewViewClient.setBounds(slotBounds(slot.current, parked, desktop));
  }, [parked, desktop]);
}

export const STARTING_LINES: [number, string][] = [
  [0, 'Connecting to your store…'],
  [6, 'Syncing your theme files…'],
  [16, 'Building the preview…'],
  [30, 'Almost ready…'],
];

export function PreviewStarting({ onRestart }: { onRestart: () => void }) {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, []);
  const line = [...STARTING_LINES].reverse().find(([from]) => seconds >= from)![1];
  return (
    <div className="qm-preview-state">
      <PageSketch />
      <p className="qm-body-md-medium" aria-live="polite">
        {line}
      </p>
      <p className="qm-body-sm qm-muted">Your store's preview appears here when it's ready.</p>
      {seconds >= 30 && (
        <button type="button" className="qm-button" onClick={onRestart}>
          Taking too long? Restart preview
        </button>
      )}
    </div>
  );
}

function PageSketch({ blurred = false }: { blurred?: boolean }) {
  return (
    <div className={`qm-page-sketch${blurred ? ' blurred' : ''}`} aria-hidden="true">
      <i className="bar" />
      <i className="hero" />
      <div className="cards">
        <i />
        <i />
        <i />
      </div>
    </div>
  );
}

export function StorePasswordForm({ project, onSaved }: { project: Project; onSaved: () => void }) {
  const [password, setPassword] = useState('');
  const [visible, setVisible] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const handle = (project.storeDomain ?? '').replace(STORE_DOMAIN_ENDING, '');
  const save = async () => {
    setSaving(true);
    try {
      await terminalClient.storefrontPasswordSave(project.id, password.trim());
      onSaved();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="qm-preview-state">
      <PageSketch blurred />
      <form
        className="qm-password-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (!saving && password.trim()) void save();
        }}
      >
        <h2 className="qm-heading-h3">Your store has a password</h2>
        <p className="qm-body-sm qm-muted">Development stores usually do. Quillmere needs it to show your store in the preview.</p>
        <ol className="qm-body-sm">
          <li>
            Open <strong>Online Store → Preferences</strong> in Shopify{' '}
            {handle !== '' && (
              <button
                type="button"
                className="qm-button"
                onClick={() => void appClient.openShopifyLogin(`https://admin.shopify.com/store/${handle}/online_store/preferences`).catch(() => {})}
              >
                Open
              </button>
            )}
          </li>
          <li>
            Copy the password under <strong>Password protection</strong>
          </li>
          <li>Paste it below</li>
        </ol>
        <label className="qm-field">
          <span className="qm-body-sm-medium">Storefront password</span>
          <span className="qm-row">
            <input
              type={visible ? 'text' : 'password'}
              autoComplete="off"
              spellCheck={false}
              aria-invalid={error !== null}
              value={password}
              onChange={(event) => {
                setPassword(event.target.value);
                setError(null);
              }}
            />
            <button type="button" className="qm-button" aria-label={visible ? 'Hide password' : 'Show password'} onClick={() => setVisible((v) => !v)}>
              {visible ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />} {visible ? 'Hide' : 'Show'}
            </button>
          </span>
        </label>
        {error && (
          <p role="alert" className="qm-error qm-body-sm">
            {error}
          </p>
        )}
        <button type="submit" className="qm-button primary" disabled={saving || !password.trim()}>
          {saving ? 'Saving…' : 'Show my store'}
        </button>
        <p className="qm-body-xs qm-muted">Saved only on this computer, only used to load the preview.</p>
      </form>
    </div>
  );
}

export interface PreviewPage {
  template: string;
  label: string;
  path: string;
}

// The picker's entry for the current page when no listed page has its path.
export function currentPageEntry(path: string, pages: PreviewPage[]): string {
  const key = templateForPath(path.split('?')[0]);
  const sibling = key ? pages.find((p) => p.template === key) : undefined;
  if (sibling) return path === '/' ? sibling.label : `${sibling.label} (${path})`;
  return (key && PAGE_NAMES[key]) ?? path;
}

// What navigating with the address field sends: trimmed, "/" when empty, and
// always starting with "/".
export function addressPath(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '/';
  return trimmed.startsWith('/') ? trimmed : `/${trimmed}`;
}

export function PreviewBar({
  previewUrl,
  selecting,
  onSelecting,
  widthMode,
  onWidthMode,
  onRestart,
}: {
  previewUrl: string;
  selecting: boolean;
  onSelecting: (on: boolean) => void;
  widthMode: 'desktop' | 'mobile';
  onWidthMode: (mode: 'desktop' | 'mobile') => void;
  onRestart: () => void;
}) {
  const [path, setPath] = useState('/');
  const [pages, setPages] = useState<PreviewPage[]>([]);
  const [formOpen, setFormOpen] = useState(false);
  const [field, setField] = useState('/');
  const [navError, setNavError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const pagesRef = useRef(pages);
  pagesRef.current = pages;

  const loadPages = () =>
    previewClient.pages().then(
      (list) => setPages(list),
      () => {},
    );
  useEffect(() => {
    void loadPages();
    return previewClient.onLoaded(({ path: loaded }) => {
      setPath(loaded);
      setField(loaded);
      setNavError(null);
      onSelecting(false);
      if (pagesRef.current.length === 0) void loadPages();
    });
  }, []);

  const goToPage = async (text: string) => {
    try {
      await previewClient.navigate(addressPath(text));
      setFormOpen(false);
      setNavError(null);
    } catch (failure) {
      setNavError(errorText(failure));
    }
  };

  const full = new URL(path, previewUrl);
  const listed = pages.find((p) => p.path === path);
  return (
    <div className="qm-preview-bar">
      <button type="button" className="qm-icon-button" aria-label="Back" onClick={() => void previewClient.history('back')}>
        <ArrowLeft size={14} aria-hidden="true" />
      </button>
      <button type="button" className="qm-icon-button" aria-label="Forward" onClick={() => void previewClient.history('forward')}>
        <ArrowRight size={14} aria-hidden="true" />
      </button>
      <button type="button" className="qm-icon-button" aria-label="Reload" onClick={() => void previewClient.history('reload')}>
        <RotateCw size={14} aria-hidden="true" />
      </button>
      {formOpen ? (
        <form
          className="qm-address-form"
          onSubmit={(event) => {
            event.preventDefault();
            void goToPage(field);
          }}
        >
          <input
            aria-label="Page address"
            placeholder="/products/your-product"
            title={navError ?? 'Type a page address and press Enter'}
            autoFocus
            value={field}
            onChange={(event) => setField(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') {
                setFormOpen(false);
                setField(path);
              }
            }}
          />
          <button type="submit" className="qm-button">
            Go
          </button>
          <button
            type="button"
            className="qm-button"
            onClick={() => {
              setFormOpen(false);
              setField(path);
            }}
          >
            Cancel
          </button>
        </form>
      ) : (
        <>
          <select
            aria-label="Page"
            value={listed ? listed.path : '__current'}
            onChange={(event) => {
              const value = event.target.value;
              if (value === '__other') setFormOpen(true);
              else if (value !== '__current') void goToPage(value);
            }}
          >
            {!listed && <option value="__current">{currentPageEntry(path, pages)}</option>}
            {pages.map((p) => (
              <option key={p.path} value={p.path}>
                {p.label}
              </option>
            ))}
            <option value="__other">Other page…</option>
          </select>
          {navError && <span className="qm-error qm-body-xs">{navError}</span>}
        </>
      )}
      <span className="qm-link-chip" title={full.href}>
        {full.host}
        <span className="qm-muted">{path === '/' ? '' : path}</span>
      </span>
      <button
        type="button"
        className="qm-button"
        onClick={() =>
          navigator.clipboard?.writeText(full.href).then(
            () => {
              setCopied(true);
              setTimeout(() => setCopied(false), 1500);
            },
            () => {},
          )
        }
      >
        <Copy size={14} aria-hidden="true" /> {copied ? 'Copied' : 'Copy link'}
      </button>
      <button
        type="button"
        className="qm-icon-button"
        aria-label="Open in your browser"
        title="Open in your browser (works on this computer)"
        onClick={() => void previewClient.openInBrowser().catch(() => {})}
      >
        <ExternalLink size={14} aria-hidden="true" />
      </button>
      <div className="qm-segmented" role="group" aria-label="Preview width">
        <button type="button" aria-pressed={widthMode === 'desktop'} title={`Desktop, ${DESKTOP_WIDTH} pixels wide`} onClick={() => onWidthMode('desktop')}>
          Desktop
        </button>
        <button type="button" aria-pressed={widthMode === 'mobile'} title={`Mobile, ${MOBILE_WIDTH} pixels wide`} onClick={() => onWidthMode('mobile')}>
          Mobile
        </button>
      </div>
      <button type="button" className="qm-icon-button" aria-label="Restart preview" title="Stops the preview and starts it again, if it's stuck or showing errors" onClick={onRestart}>
        <RefreshCw size={14} aria-hidden="true" />
      </button>
      <button
        type="button"
        className={`qm-button${selecting ? ' primary' : ''}`}
        title={selecting ? 'Click anything in the preview, or press Esc to cancel' : 'Click any part of your store (a heading, a button, an image) to change it. Or hold Option and click.'}
        onClick={() => onSelecting(!selecting)}
      >
        <MousePointerClick size={14} aria-hidden="true" /> {selecting ? 'Cancel' : 'Select to edit'}
      </button>
    </div>
  );
}

export function PreviewPanel({
  project,
  previewUrl,
  devRunning,
  devRun,
  devError = null,
  needsPassword,
  selecting,
  onSelecting,
  widthMode,
  onWidthMode,
  slot,
  onRestart,
  onPasswordSaved,
  onStart,
  onConnect,
}: {
  project: Project;
  previewUrl: string | null;
  devRunning: boolean;
  devRun: number;
  devError?: string | null;
  needsPassword: boolean;
  selecting: boolean;
  onSelecting: (on: boolean) => void;
  widthMode: 'desktop' | 'mobile';
  onWidthMode: (mode: 'desktop' | 'mobile') => void;
  slot: RefObject<HTMLDivElement | null>;
  onRestart: () => void;
  onPasswordSaved: () => void;
  onStart: () => void;
  onConnect: () => void;
}) {
  // While the agent reads the page at phone width away from the window, a
  // picture of the preview as it was stands in the slot.
  const [still, setStill] = useState<string | null>(null);
  useEffect(() => previewClient.onStill(({ picture }) => setStill(picture)), []);
  let state: React.ReactNode = null;
  if (!previewUrl) {
    if (devRunning && needsPassword) state = <StorePasswordForm project={project} onSaved={onPasswordSaved} />;
    else if (devRunning) state = <PreviewStarting key={devRun} onRestart={onRestart} />;
    else
      state = (
        <div className="qm-preview-state">
          <PageSketch />
          {project.storeDomain ? (
            <>
              <h2 className="qm-heading-h3">See your store as you change it</h2>
              <p className="qm-body-sm qm-muted">The preview shows your theme on your real products, and updates with every change.</p>
              {devError && (
                <p role="alert" className="qm-error qm-body-sm">
                  {devError}
                </p>
              )}
              <button type="button" className="qm-button primary" onClick={onStart}>
                Start preview
              </button>
            </>
          ) : (
            <>
              <h2 className="qm-heading-h3">Connect a store to preview it</h2>
              <p className="qm-body-sm qm-muted">Connect your Shopify store to see the theme with your products.</p>
              <button type="button" className="qm-button primary" onClick={onConnect}>
                Connect a store
              </button>
            </>
          )}
        </div>
      );
  }
  return (
    <section className="qm-preview-panel">
      {previewUrl && (
        <PreviewBar
          previewUrl={previewUrl}
          selecting={selecting}
          onSelecting={onSelecting}
          widthMode={widthMode}
          onWidthMode={onWidthMode}
          onRestart={onRestart}
        />
      )}
      <div className="qm-preview-stage">
        <div ref={slot} className={`qm-preview-slot ${widthMode}`} hidden={!previewUrl}>
          {still && previewUrl && <img className="qm-preview-still" src={still} alt="" />}
        </div>
        {state}
      </div>
    </section>
  );
}
