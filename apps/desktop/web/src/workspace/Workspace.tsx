// The open project's screen: header, rail, chat, preview, section library,
// the History / Theme health / Store notes views and the terminal panel, and
// the state they share.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ArrowLeft, HeartPulse, History as HistoryIcon, LayoutGrid, Sparkles, StickyNote } from 'lucide-react';
import { appClient, previewClient, terminalClient, themeReportsClient } from '../lib/clients';
import { DRAG_REGION } from '../lib/bridge';
import { errorText } from '../lib/errors';
import { useAfterFirstFrame } from '../lib/frames';
import { isOverlayOpen } from '../lib/overlay';
import { clampChatWidth, DEFAULT_CHAT_WIDTH, MIN_CHAT_WIDTH, readChatWidth, writeChatWidth } from '../lib/storage';
import type { AppInfo, Project } from '../lib/types';
import { WindowControls } from '../app/WindowControls';
import { ChatPanel } from '../chat/ChatPanel';
import type { ChatRequest } from './ChatColumn';
import { buildPickContext, findOutlineSection, sectionLabels, type PickContext, type SectionsOutline } from './pick';
import { PreviewPanel, usePreviewPlacement } from './PreviewPanel';
import { PushDialog, PushSuccessDialog, type Destination, type PublishTarget, type PushResult } from './PushDialog';
import { ThemeCheckReport } from './reports';
import { SectionsPanel } from './SectionsPanel';
import { TerminalPanel, TerminalToggle, useTerminalShortcut, type TerminalKind } from './TerminalPanel';
import { HealthView, HistoryView, NotesView } from './Views';

export type View = 'agent' | 'history' | 'check' | 'notes';
export const THUMBNAIL_DELAY_MS = 3000;
export const RESTART_DELAY_MS = 300;
export const AUTO_RESTART_DELAY_MS = 2000;

export function previewChip(previewUrl: string | null, devRunning: boolean, needsPassword: boolean): string {
  if (previewUrl) return 'Preview on';
  if (devRunning && needsPassword) return 'Needs store password';
  if (devRunning) return 'Starting preview';
  return 'Preview off';
}

export function healthChip(report: ThemeCheckReport | null, checking: boolean): string {
  if (checking && !report) return 'Checking theme';
  if (report && report.errors > 0) return `${report.errors} theme ${report.errors === 1 ? 'problem' : 'problems'}`;
  return 'Theme healthy';
}

// Each entry's name holds its visible label. No tooltips: the label is on
// show, and a native tooltip lingered over the preview.
const RAIL = [
  { id: 'agent', short: 'AI', long: 'Quillmere AI & preview', icon: Sparkles },
  { id: 'sections', short: 'Library', long: 'Section library', icon: LayoutGrid },
  { id: 'history', short: 'History', long: 'History', icon: HistoryIcon },
  { id: 'check', short: 'Health', long: 'Theme health', icon: HeartPulse },
  { id: 'notes', short: 'Notes', long: 'Store notes', icon: StickyNote },
] as const;

export function ChatResizer({ width, onWidth, onResizing }: { width: number; onWidth: (width: number, save: boolean) => void; onResizing: (on: boolean) => void }) {
  const drag = useRef<{ startX: number; startWidth: number; last: number } | null>(null);
  const clamp = (w: number) => clampChatWidth(w, window.innerWidth);
  return (
    <div
      className="qm-chat-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize chat"
      title="Drag to resize, double-click to reset"
      aria-valuenow={width}
      aria-valuemin={MIN_CHAT_WIDTH}
      tabIndex={0}
      onPointerDown={(event) => {
        (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
        drag.current = { startX: event.clientX, startWidth: width, last: width };
        onResizing(true);
      }}
      onPointerMove={(event) => {
        if (!drag.current) return;
        const next = clamp(drag.current.startWidth + event.clientX - drag.current.startX);
        drag.current.last = next;
        onWidth(next, false);
      }}
      onPointerUp={() => {
        if (!drag.current) return;
        onWidth(drag.current.last, true);
        drag.current = null;
        onResizing(false);
      }}
      onPointerCancel={() => {
        if (!drag.current) return;
        onWidth(drag.current.last, true);
        drag.current = null;
        onResizing(false);
      }}
      onDoubleClick={() => onWidth(DEFAULT_CHAT_WIDTH, true)}
      onKeyDown={(event) => {
        if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
        event.preventDefault();
        const step = event.shiftKey ? 64 : 16;
        onWidth(clamp(width + (event.key === 'ArrowLeft' ? -step : step)), true);
      }}
    />
  );
}

export function Workspace({ project, platform, onClose, onConnect }: { project: Project; platform: AppInfo['platform']; onClose: () => void; onConnect: () => void }) {
  const hasStore = project.storeDomain !== null;
  const [view, setView] = useState<View>('agent');
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [terminalTab, setTerminalTab] = useState<TerminalKind>('theme_dev');
  const [panelOpen, setPanelOpen] = useState(false);
  const [devRunning, setDevRunning] = useState(hasStore);
  // Why the theme dev server couldn't start, shown where the preview would be.
  const [devError, setDevError] = useState<string | null>(null);
  const [devRun, setDevRun] = useState(0);
  const [needsPassword, setNeedsPassword] = useState(false);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const restartBudget = useRef(0);
  const [pushDialog, setPushDialog] = useState<{ initial: Destination; publishTarget: PublishTarget | null } | null>(null);
  const [pushResult, setPushResult] = useState<{ result: PushResult; copied: boolean } | null>(null);
  const [chatWidth, setChatWidth] = useState(() => readChatWidth());
  const [resizing, setResizing] = useState(false);
  const [chatOverlay, setChatOverlay] = useState(false);
  const [widthMode, setWidthMode] = useState<'desktop' | 'mobile'>('desktop');
  const [selecting, setSelecting] = useState(false);
  const [chatRequest, setChatRequest] = useState<ChatRequest | null>(null);
  const [chatContext, setChatContext] = useState<PickContext | null>(null);
  const markedSection = useRef<string | null>(null);
  // The page the preview shows, for a section library opened later.
  const previewPath = useRef('/');
  // Only the latest theme check's answer is shown; an older one landing
  // after it would show a stale report.
  const checkRun = useRef(0);
  const [report, setReport] = useState<ThemeCheckReport | null>(null);
  const [checkedAt, setCheckedAt] = useState<number | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [outline, setOutline] = useState<SectionsOutline | null>(null);
  const outlineRef = useRef(outline);
  outlineRef.current = outline;
  const slot = useRef<HTMLDivElement>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const overlay = isOverlayOpen();
  const mounted = useRef(true);
  // The header, rail and chat with its composer are the first frame; the
  // preview and the terminal panel come in the frames after it.
  const settled = useAfterFirstFrame();

  const later = (job: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      job();
    }, ms);
    timers.current.add(timer);
    return timer;
  };

  useEffect(() => {
    mounted.current = true;
    const all = timers.current;
    return () => {
      mounted.current = false;
      all.forEach(clearTimeout);
    };
  }, []);

  const askChat = useCallback((text: string, send: boolean) => {
    setChatRequest((previous) => ({ id: (previous?.id ?? 0) + 1, text, send }));
    setView('agent');
  }, []);

  const runThemeCheck = useCallback(async () => {
    const run = ++checkRun.current;
    const latest = () => mounted.current && run === checkRun.current;
    setChecking(true);
    setCheckError(null);
    try {
      const answer = ThemeCheckReport.parse(await themeReportsClient.themeCheck(project.id));
      if (!latest()) return;
      setReport(answer);
      setCheckedAt(Math.floor(Date.now() / 1000));
    } catch (failure) {
      if (latest()) setCheckError(errorText(failure));
    } finally {
      if (latest()) setChecking(false);
    }
  }, [project.id]);

  const loadOutline = useCallback(async (): Promise<SectionsOutline | null> => {
    try {
      const answer = await themeReportsClient.sectionsOutline(project.id);
      if (mounted.current) setOutline(answer);
      return answer;
    } catch {
      return null;
    }
  }, [project.id]);

  const refreshReports = useCallback(() => {
    void runThemeCheck();
    void loadOutline();
  }, [runThemeCheck, loadOutline]);

  const restartPreview = useCallback(() => {
    restartBudget.current = 2;
    setDevError(null);
    setPreviewUrl(null);
    setDevRunning(false);
    setSelecting(false);
    later(() => {
      setDevRun((n) => n + 1);
      setDevRunning(true);
    }, RESTART_DELAY_MS);
  }, []);

  const onDevExit = useCallback(() => {
    setPreviewUrl(null);
    if (restartBudget.current > 0) {
      restartBudget.current -= 1;
      later(() => setDevRun((n) => n + 1), AUTO_RESTART_DELAY_MS);
    } else {
      setDevRunning(false);
    }
  }, []);

  // Opening: the reports, and the events of this project only.
  useEffect(() => {
    refreshReports();
    let thumbnail: ReturnType<typeof setTimeout> | null = null;
    const stops = [
      terminalClient.onThemeDevReady(({ projectId, url }) => {
        if (projectId !== project.id) return;
        restartBudget.current = 0;
        setPreviewUrl(url);
      }),
      terminalClient.onThemeDevNeedsPassword(({ projectId }) => {
        if (projectId === project.id) setNeedsPassword(true);
      }),
      previewClient.onLoaded(({ path }) => {
        previewPath.current = path;
        if (thumbnail !== null) clearTimeout(thumbnail);
        thumbnail = null;
        const page = path.split('?')[0];
        if (page === '/' || page === '') thumbnail = later(() => void appClient.storeThumbnailSave(project.id).catch(() => {}), THUMBNAIL_DELAY_MS);
        if (markedSection.current) void previewClient.mark(markedSection.current).catch(() => {});
      }),
      previewClient.onInspectorCancel(() => setSelecting(false)),
      previewClient.onInspectorSelect((selection) => {
        setSelecting(false);
        const sectionId = selection.sectionId ?? '';
        void (async () => {
          const known = outlineRef.current ?? (await loadOutline());
          const match = known ? findOutlineSection(known, sectionId, selection.path) : null;
          if (!mounted.current) return;
          setChatContext(buildPickContext(match, sectionId, selection.path, selection.element ?? null));
          markedSection.current = selection.sectionId;
        })();
      }),
    ];
    return () => {
      stops.forEach((stop) => stop());
      if (thumbnail !== null) clearTimeout(thumbnail);
    };
  }, [project.id]);

  // Pick mode follows the toggle, the address and the outline.
  useEffect(() => {
    if (!previewUrl) return;
    void previewClient.inspect(selecting, sectionLabels(outline) ?? undefined).catch(() => {});
  }, [selecting, previewUrl, outline]);

  // The window's size clamps the chat column without saving it.
  useEffect(() => {
    const resize = () => setChatWidth((w) => clampChatWidth(w, window.innerWidth));
    window.addEventListener('resize', resize);
    return () => window.removeEventListener('resize', resize);
  }, []);

  const address = view === 'agent' && !pushDialog ? previewUrl : null;
  const parked = resizing || (pushResult !== null && !pushDialog) || chatOverlay || overlay;
  usePreviewPlacement(slot, settled ? address : null, parked, widthMode === 'desktop');

  const onPushed = async (result: PushResult, destination: Destination) => {
    setPushDialog(null);
    setPushResult({ result, copied: false });
    if (destination === 'share' && result.theme.previewUrl) {
      try {
        await navigator.clipboard.writeText(result.theme.previewUrl);
        if (mounted.current) setPushResult({ result, copied: true });
      } catch {
        // The link stays in the result dialog to copy by hand.
      }
    }
  };
  const onPublished = (target: PublishTarget, warning?: string) => {
    setPushDialog(null);
    setPushResult((shown) => {
      const result: PushResult =
        shown && shown.result.theme.id === target.themeId
          ? { ...shown.result, published: true, theme: { ...shown.result.theme, role: 'live' } }
          : { theme: { id: target.themeId, name: target.themeName, role: 'live', previewUrl: null, editorUrl: null }, published: true, files: 0, ms: 0, sha: '' };
      return { copied: false, result: { ...result, warning } };
    });
  };

  // The panel shows only with the agent view: showing it brings that view back.
  const terminalShown = view === 'agent' && panelOpen;
  const toggleTerminal = () => {
    if (terminalShown) {
      setPanelOpen(false);
    } else {
      setView('agent');
      setPanelOpen(true);
    }
  };
  useTerminalShortcut(toggleTerminal);

  const chip = previewChip(previewUrl, devRunning, needsPassword);
  const health = healthChip(report, checking);
  return (
    <div
      className={`qm-workspace${resizing ? ' resizing' : ''}`}
      style={{ gridTemplateRows: `52px 1fr ${view === 'agent' && panelOpen ? '260px' : '0px'}` }}
    >
      <header className="qm-workspace-header" {...DRAG_REGION}>
        <button type="button" className="qm-icon-button" aria-label="All projects" title="All projects" onClick={onClose}>
          <ArrowLeft size={16} aria-hidden="true" />
        </button>
        <span className="qm-store-mark" aria-hidden="true">
          {project.name.charAt(0).toUpperCase()}
        </span>
        <div className="qm-project-title" {...DRAG_REGION}>
          <span className="qm-body-md-medium">{project.name}</span>
          {project.storeDomain ? (
            <span className="qm-body-xs qm-muted">{project.storeDomain}</span>
          ) : (
            <button type="button" className="qm-link qm-body-xs" onClick={onConnect}>
              No store connected · Connect
            </button>
          )}
        </div>
        <span className="qm-chip" data-state={previewUrl ? 'on' : undefined} title={previewUrl ?? undefined}>
          {chip}
        </span>
        <button type="button" className={`qm-chip${report && report.errors > 0 ? ' alert' : ''}`} title="Theme health" onClick={() => setView('check')}>
          {health}
        </button>
        <span className="qm-spacer" {...DRAG_REGION} />
        {hasStore && (
          <>
            <button type="button" className="qm-button" onClick={() => setPushDialog({ initial: 'share', publishTarget: null })}>
              Share preview
            </button>
            <button type="button" className="qm-button primary" onClick={() => setPushDialog({ initial: 'unpublished', publishTarget: null })}>
              Send to Shopify
            </button>
          </>
        )}
        {platform !== 'macos' && <WindowControls />}
      </header>
      <nav className="qm-rail" aria-label="Workspace views">
        {RAIL.map(({ id, short, long, icon: Icon }) => {
          const active = id === 'sections' ? view === 'agent' && libraryOpen : view === id;
          return (
            <button
              key={id}
              type="button"
              aria-label={long}
              aria-current={active ? 'page' : undefined}
              onClick={() => {
                if (id === 'sections') {
                  setLibraryOpen(!(view === 'agent' && libraryOpen));
                  setView('agent');
                } else {
                  setView(id);
                }
              }}
            >
              <Icon size={16} aria-hidden="true" />
              <span>{short}</span>
            </button>
          );
        })}
        <TerminalToggle open={terminalShown} onToggle={toggleTerminal} />
      </nav>
      <div className="qm-workspace-body">
        <div className="qm-agent-view" hidden={view !== 'agent'}>
          <div className="qm-chat-column" style={{ width: chatWidth }}>
            <ChatPanel
              projectId={project.id}
              storeName={project.name}
              storeDomain={project.storeDomain}
              request={chatRequest}
              context={chatContext}
              onClearContext={() => {
                setChatContext(null);
                markedSection.current = null;
                void previewClient.mark(null).catch(() => {});
              }}
              onCheckpoint={refreshReports}
              onOverlay={setChatOverlay}
            />
          </div>
          <ChatResizer
            width={chatWidth}
            onResizing={setResizing}
            onWidth={(width, save) => {
              setChatWidth(width);
              if (save) writeChatWidth(width);
            }}
          />
          {settled ? (
            <PreviewPanel
              project={project}
              previewUrl={previewUrl}
              devRunning={devRunning}
              devRun={devRun}
              devError={devError}
              needsPassword={needsPassword}
              selecting={selecting}
              onSelecting={setSelecting}
              widthMode={widthMode}
              onWidthMode={setWidthMode}
              slot={slot}
              onRestart={restartPreview}
              onPasswordSaved={() => {
                setNeedsPassword(false);
                restartPreview();
              }}
              onStart={() => {
                setDevError(null);
                setDevRunning(true);
                setTerminalTab('theme_dev');
              }}
              onConnect={onConnect}
            />
          ) : (
            <section className="qm-preview-panel" />
          )}
          {libraryOpen && (
            <div className="qm-library-column">
              <SectionsPanel projectId={project.id} startPath={previewPath.current} onAsk={(text) => askChat(text, true)} onClose={() => setLibraryOpen(false)} />
            </div>
          )}
        </div>
        {view === 'history' && <HistoryView projectId={project.id} onUndone={refreshReports} />}
        {view === 'check' && (
          <HealthView
            projectId={project.id}
            report={report}
            checkedAt={checkedAt}
            checking={checking}
            checkError={checkError}
            onCheck={() => void runThemeCheck()}
            onFix={(text) => askChat(text, true)}
          />
        )}
        {view === 'notes' && <NotesView projectId={project.id} />}
      </div>
      {settled && (
        <TerminalPanel
          hidden={!(view === 'agent' && panelOpen)}
          tab={terminalTab}
          onTab={setTerminalTab}
          onHide={() => setPanelOpen(false)}
          projectId={project.id}
          devRunning={devRunning}
          devRun={devRun}
          onDevExit={onDevExit}
          onDevFailed={(text) => {
            setDevRunning(false);
            setDevError(text);
          }}
        />
      )}
      {pushDialog && (
        <PushDialog
          project={project}
          initial={pushDialog.initial}
          publishTarget={pushDialog.publishTarget}
          onClose={() => setPushDialog(null)}
          onPushed={(result, destination) => void onPushed(result, destination)}
          onPublished={onPublished}
        />
      )}
      {pushResult && !pushDialog && (
        <PushSuccessDialog
          key={`${pushResult.result.theme.id}:${pushResult.result.published}`}
          projectId={project.id}
          store={project.storeDomain ?? 'your store'}
          result={pushResult.result}
          copied={pushResult.copied}
          onPublish={() =>
            setPushDialog({ initial: 'live', publishTarget: { themeId: pushResult.result.theme.id, themeName: pushResult.result.theme.name } })
          }
          onClose={() => setPushResult(null)}
        />
      )}
    </div>
  );
}
