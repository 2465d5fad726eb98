import { act, fireEvent, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, flush } from './bridge-harness';
import { AppRoot, preloadScreens } from '../src/app/AppRoot';
import { lazyScreen } from '../src/app/lazyScreen';
import { CRASH_MESSAGE, ErrorBoundary } from '../src/app/ErrorBoundary';
import { chooseScreen, withNewProject, workspaceKey, type ScreenInputs } from '../src/app/chooseScreen';
import { installErrorReporting } from '../src/lib/errors';
import type { Project, RuntimeStatus } from '../src/lib/types';

vi.mock('@xterm/xterm', () => import('./xterm-fake'));
vi.mock('@xterm/addon-fit', () => import('./xterm-fake'));
vi.mock('@xterm/xterm/css/xterm.css', () => ({}));

const backend = fakeBackend();
vi.spyOn(console, 'error').mockImplementation(() => {});
installErrorReporting();

const shop: Project = { id: 'p1', name: 'Anna Shop', path: '/home/a/Anna', storeDomain: 'anna.myshopify.com', createdAt: 1 };
const other: Project = { id: 'p2', name: 'Bob Shop', path: '/home/a/Bob', storeDomain: null, createdAt: 2 };
const ready: RuntimeStatus = { ready: true, supported: true, nodeVersion: '22.23.3', shopifyCliVersion: '4.8.2' };
const notReady: RuntimeStatus = { ...ready, ready: false };

const signedIn = { signedIn: true, lastError: null };

function answerStart({ projects = [shop], runtime = ready as RuntimeStatus | Promise<never>, account = signedIn as unknown } = {}) {
  backend.on('app_info', { platform: 'linux', version: '0.1.34' });
  backend.on('account_status', account);
  backend.on('runtime_status', () => runtime);
  backend.on('projects_list', projects);
  backend.on('stores_overview', { cards: [], recent: [] });
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await flush();
  });
}

beforeEach(() => backend.reset());
// The page fetches the later screens after its first paint; here, before the tests.
beforeAll(() => preloadScreens());

describe('screen choice', () => {
  const base: ScreenInputs = { account: signedIn, runtime: ready, projects: [shop], openProject: null, connecting: false, newProject: false };
  it.each([
    ['signed out beats everything', { account: { signedIn: false, lastError: 'x' }, openProject: shop }, 'sign-in'],
    ['projects and a toolchain not ready', { runtime: notReady }, 'setup'],
    ['no projects and a toolchain not ready', { runtime: notReady, projects: [] }, 'onboarding'],
    ['unsupported system: no gate', { runtime: { ...notReady, supported: false } }, 'home'],
    ['runtime unknown: no gate', { runtime: null }, 'home'],
    ['connecting an open project', { openProject: shop, connecting: true }, 'connect'],
    ['connecting flag without a project', { connecting: true }, 'home'],
    ['an open project', { openProject: shop }, 'workspace'],
    ['no projects', { projects: [] }, 'onboarding'],
    ['new project asked for', { newProject: true }, 'onboarding'],
    ['otherwise home', {}, 'home'],
  ] as const)('%s', (_name, change, expected) => {
    expect(chooseScreen({ ...base, ...(change as Partial<ScreenInputs>) })).toBe(expected);
  });

  it('keys the workspace by project and store', () => {
    expect(workspaceKey(shop)).toBe('p1:anna.myshopify.com');
    expect(workspaceKey(other)).toBe('p2:');
  });

  it('keeps one entry per folder, the new one last', () => {
    const again = { ...shop, id: 'p9' };
    expect(withNewProject([shop, other], again)).toEqual([other, again]);
  });
});

describe('AppRoot', () => {
  it('draws nothing until app info, account and projects have answered', async () => {
    answerStart();
    let release: (v: unknown) => void = () => {};
    backend.on('projects_list', () => new Promise((resolve) => (release = resolve)));
    backend.on('runtime_status', () => new Promise(() => {}));
    const { container } = render(<AppRoot />);
    await settle();
    expect(container.innerHTML).toBe('');
    await act(async () => release([shop]));
    await settle();
    expect(screen.getByRole('heading', { name: 'Your stores' })).toBeTruthy();
    expect(container.querySelector('.qm-frame')!.className).toContain('linux');
  });

  it('asks the four start commands at once', async () => {
    answerStart();
    render(<AppRoot />);
    await settle();
    for (const cmd of ['app_info', 'account_status', 'runtime_status', 'projects_list']) expect(backend.calls(cmd)).toHaveLength(1);
    expect(backend.calls('plugin:event|listen').map((c) => c.args.event)).toContain('account:changed');
  });

  it('shows the title bar with the brand and window buttons on linux', async () => {
    answerStart();
    render(<AppRoot />);
    await settle();
    expect(screen.getByText('Quillmere', { selector: '.qm-brand' })).toBeTruthy();
    for (const [label, text] of [['Minimize', '—'], ['Maximize', '☐'], ['Close', '✕']]) {
      expect(screen.getByRole('button', { name: label }).textContent).toBe(text);
    }
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await settle();
    expect(backend.sent.filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd)).toEqual([
      'plugin:window|toggle_maximize',
      'plugin:window|minimize',
      'plugin:window|close',
    ]);
  });

  it('shows the failing command\u2019s sentence and tries again', async () => {
    answerStart();
    backend.on('projects_list', () => Promise.reject('Quillmere couldn\u2019t read your projects.'));
    render(<AppRoot />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Quillmere couldn\u2019t read your projects.');
    expect(backend.calls('frontend_log').map((c) => c.args.message)).toContain(
      'projects_list failed Quillmere couldn\u2019t read your projects.',
    );
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    backend.on('projects_list', [shop]);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await settle();
    expect(backend.calls('projects_list')).toHaveLength(2);
    expect(backend.calls('app_info')).toHaveLength(2);
    expect(screen.getByRole('heading', { name: 'Your stores' })).toBeTruthy();
  });

  it('skips the setup gate when runtime_status fails', async () => {
    answerStart({ runtime: Promise.reject('no runtime') });
    render(<AppRoot />);
    await settle();
    expect(screen.getByRole('heading', { name: 'Your stores' })).toBeTruthy();
  });

  it('signing out with a project open shows sign-in, and signing in reopens it', async () => {
    answerStart();
    render(<AppRoot />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Open store' }));
    await settle();
    expect(document.querySelector('[data-screen="workspace"]')!.className).toContain('chromeless');
    act(() => backend.emit('account:changed', { signedIn: false, lastError: null }));
    expect(document.querySelector('[data-screen]')!.getAttribute('data-screen')).toBe('sign-in');
    // The frameless window keeps its buttons on the sign-in screen.
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    act(() => backend.emit('account:changed', signedIn));
    expect(document.querySelector('[data-screen]')!.getAttribute('data-screen')).toBe('workspace');
    expect(document.querySelector('.qm-project-title')!.textContent).toContain('Anna Shop');
  });

  it('asks stores_overview only with projects and none open, keeping the last on failure', async () => {
    answerStart({ projects: [] });
    const first = render(<AppRoot />);
    await settle();
    expect(backend.calls('stores_overview')).toHaveLength(0);
    first.unmount();

    backend.reset();
    answerStart();
    render(<AppRoot />);
    await settle();
    expect(backend.calls('stores_overview')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Open store' }));
    await settle();
    expect(backend.calls('stores_overview')).toHaveLength(1);
    backend.on('stores_overview', () => Promise.reject('offline'));
    fireEvent.click(screen.getByRole('button', { name: 'All projects' }));
    await settle();
    expect(backend.calls('stores_overview')).toHaveLength(2);
    expect(screen.getByRole('heading', { name: 'Your stores' })).toBeTruthy();
  });
});

describe('screens in their own script files', () => {
  const Hello = ({ name }: { name: string }) => <p>Hello {name}</p>;

  it('draws nothing until the code is in, then the screen; a screen fetched ahead draws at once', async () => {
    let release: () => void = () => {};
    const load = vi.fn(() => new Promise<typeof Hello>((resolve) => (release = () => resolve(Hello))));
    const Later = lazyScreen(load);
    const first = render(
      <Suspense fallback={<p>waiting</p>}>
        <Later name="Anna" />
      </Suspense>,
    );
    expect(first.container.textContent).toBe('waiting');
    await act(async () => release());
    expect(first.container.textContent).toBe('Hello Anna');
    first.unmount();

    const Ahead = lazyScreen(async () => Hello);
    await Ahead.preload();
    await Ahead.preload();
    const second = render(
      <Suspense fallback={<p>waiting</p>}>
        <Ahead name="Bob" />
      </Suspense>,
    );
    // No fallback frame: the code is there before the first draw.
    expect(second.container.textContent).toBe('Hello Bob');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('a fetch that fails reaches the error boundary, and asking again fetches again', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('gone')).mockResolvedValue(Hello);
    const Later = lazyScreen<{ name: string }>(load);
    render(
      <ErrorBoundary>
        <Suspense fallback={<p>waiting</p>}>
          <Later name="Anna" />
        </Suspense>
      </ErrorBoundary>,
    );
    await settle();
    expect(screen.getByRole('alert').textContent).toContain(CRASH_MESSAGE);
    await Later.preload();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
