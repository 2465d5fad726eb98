import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { ErrorBoundary } from './app/ErrorBoundary';
import { bridge } from './lib/bridge';
import { installClients, type Clients } from './lib/clients';

export const NO_BRIDGE_MESSAGE = 'This window couldn\u2019t connect to Quillmere. Quit and reopen Quillmere.';

// Starts the interface in `container`. Without the shell's bridge, a
// development build walks through sample data; a release build says it can't
// reach the application rather than pretend to work. Answers a function that
// takes the interface down again (nothing when it couldn't start).
export async function boot(container: HTMLElement, loadMocks: (() => Promise<Clients>) | null): Promise<(() => void) | undefined> {
  let connected = bridge() !== null;
  if (!connected && loadMocks) {
    installClients(await loadMocks());
    connected = true;
  }
  if (!connected) {
    console.error('the desktop bridge is missing; the interface can\u2019t reach the back end');
    const message = document.createElement('p');
    message.className = 'qm-center qm-body-md';
    message.setAttribute('role', 'alert');
    message.textContent = NO_BRIDGE_MESSAGE;
    container.replaceChildren(message);
    return undefined;
  }
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <ErrorBoundary>
        <AppRoot />
      </ErrorBoundary>
    </StrictMode>,
  );
  return () => root.unmount();
}
