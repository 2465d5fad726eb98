// Stand-in for the workspace that later work builds. It takes the props the
// real screen gets from AppRoot, so replacing it touches nothing else.
import type { AppInfo, Project } from '../lib/types';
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

