import type { ReactNode } from 'react';
import { DRAG_REGION } from '../lib/bridge';
import type { AppInfo } from '../lib/types';
import { Logo } from './Logo';
import { WindowControls } from './WindowControls';

export function TitleBar({ platform, title, children }: { platform: AppInfo['platform']; title: string; children?: ReactNode }) {
  const ownControls = platform !== 'macos';
  return (
    <header className="qm-titlebar" {...DRAG_REGION}>
      {ownControls && (
        <span className="qm-brand qm-body-sm-medium" {...DRAG_REGION}>
          <Logo size={15} />
          Quillmere
        </span>
      )}
      {/* The brand already names the application; a title that only repeats it is left out. */}
      {!(ownControls && title === 'Quillmere') && (
        <span className="qm-title qm-body-sm" {...DRAG_REGION}>
          {title}
        </span>
      )}
      <span className="qm-spacer" {...DRAG_REGION} />
      {children}
      {ownControls && <WindowControls />}
    </header>
  );
}
