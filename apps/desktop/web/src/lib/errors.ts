import { bridge } from './bridge';

// Text of a rejection or thrown value, without the leading "Error: " that
// converting an error object adds.
export function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
  return text.startsWith('Error: ') ? text.slice(7) : text;
}

let sending = false;

// Sends one line to the back end's log. Outside the desktop shell, and for a
// failure of the log itself, it does nothing: a failing log never loops.
export function reportFrontendError(message: string): void {
  const b = bridge();
  if (!b || sending) return;
  sending = true;
  try {
    b.invoke('frontend_log', { message }).catch(() => {});
  } catch {
    // The bridge itself threw; there is nowhere left to report it.
  } finally {
    sending = false;
  }
}

function argumentText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

let installed = false;

// Page errors, unhandled rejections and console errors reach the back end.
// Installed once, before anything else runs.
export function installErrorReporting(target: Window = window): void {
  if (installed) return;
  installed = true;
  target.addEventListener('error', (event: ErrorEvent) => {
    reportFrontendError(`${event.message} at ${event.filename}:${event.lineno}:${event.colno}`);
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    reportFrontendError(`unhandled rejection: ${argumentText(event.reason)}`);
  });
  const previous = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    previous(...args);
    reportFrontendError(args.map(argumentText).join(' '));
  };
}
