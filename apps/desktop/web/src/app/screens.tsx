// Stand-ins for the screens that later work builds. Each takes the props its
// real screen gets from AppRoot, so replacing one touches nothing else.
import type { AccountStatus, AppInfo, Project, RuntimeStatus, StoresOverview } from '../lib/types';
import { WindowControls } from './WindowControls';
import { DRAG_REGION } from '../lib/bridge';

function Placeholder({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <div className="qm-center">
      <h2 className="qm-heading-h2">{title}</h2>
      {children}
    </div>
  );
}

export function SignInScreen({ lastError }: { lastError: string | null }) {
  return (
    <Placeholder title="Sign in to Quillmere">
      {lastError && <p role="alert" className="qm-error qm-body-sm">{lastError}</p>}
    </Placeholder>
  );
}

export function SetupGate({ status }: { status: RuntimeStatus; onStatus: (status: RuntimeStatus) => void }) {
  return <Placeholder title="Getting your computer ready">{status.nodeVersion && <p className="qm-placeholder">Node.js {status.nodeVersion}</p>}</Placeholder>;
}

export function StoreConnection({ project, onCancel }: { project: Project; onDone: (project: Project) => void; onCancel: () => void }) {
  return (
    <Placeholder title={`Connect ${project.name} to Shopify`}>
      <button type="button" className="qm-button" onClick={onCancel}>Cancel</button>
    </Placeholder>
  );
}

export function Workspace({ project, platform, onClose }: { project: Project; platform: AppInfo['platform']; onClose: () => void; onConnect: () => void }) {
  return (
    <div className="qm-workspace" style={{ display: 'grid', gridTemplateRows: '40px 1fr', height: '100%' }}>
      <header className="qm-titlebar" {...DRAG_REGION}>
        <button type="button" className="qm-button" onClick={onClose}>Your stores</button>
        <span className="qm-title qm-body-sm-medium" {...DRAG_REGION}>{project.name}</span>
        <span className="qm-spacer" {...DRAG_REGION} />
        {platform !== 'macos' && <WindowControls />}
      </header>
      <Placeholder title={project.name} />
    </div>
  );
}

export function Onboarding(_: { runtime: RuntimeStatus | null; onDone: (project: Project) => void }) {
  return <Placeholder title="Set up your first store" />;
}

export function HomePage({ projects, onOpen, onNew }: { projects: Project[]; overview: StoresOverview | null; version: string; onOpen: (project: Project) => void; onNew: () => void }) {
  return (
    <Placeholder title="Your stores">
      <ul className="qm-store-list">
        {projects.map((p) => (
          <li key={p.id}>
            <button type="button" className="qm-button" onClick={() => onOpen(p)}>{p.name}</button>
          </li>
        ))}
      </ul>
      <button type="button" className="qm-button primary" onClick={onNew}>New store</button>
    </Placeholder>
  );
}

export function AccountPanelHost(_: { account: AccountStatus }) {
  return null;
}
