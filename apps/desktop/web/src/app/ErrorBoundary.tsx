// A fault while drawing the interface leaves a sentence and a way back
// instead of a blank window, and reaches the back end's log.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportFrontendError } from '../lib/errors';

export const CRASH_MESSAGE = 'Something went wrong in this window. Your stores, chats and changes are saved.';

export class ErrorBoundary extends Component<{ children: ReactNode; reload?: () => void }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const text = error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error);
    reportFrontendError(`the interface stopped drawing: ${text}${info.componentStack ?? ''}`);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div className="qm-center qm-crash" role="alert">
        <p className="qm-body-md">{CRASH_MESSAGE}</p>
        <button type="button" className="qm-button primary" autoFocus onClick={reload}>
          Reload Quillmere
        </button>
      </div>
    );
  }
}
