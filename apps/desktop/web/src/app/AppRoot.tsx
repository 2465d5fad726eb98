import { Suspense, startTransition, useCallback, useEffect, useRef, useState } from 'react';
import { installFocusKeeper } from '../lib/focusKeeper';
import { afterFrames } from '../lib/frames';
import { accountClient, appClient } from '../lib/clients';
import { errorText } from '../lib/errors';
import type { AccountStatus, AppInfo, Project, RuntimeStatus, StoresOverview } from '../lib/types';
import { chooseScreen, withNewProject, workspaceKey } from './chooseScreen';
import { AccountPanelHost } from '../screens/account/AccountPanel';
import { StoresHome } from '../screens/home/StoresHome';
import { SignInScreen } from '../screens/signin/SignInScreen';
import { UpdateOffer } from '../screens/update/UpdateOffer';
import { QuitQuestion } from './QuitQuestion';
import { TitleBar } from './TitleBar';
import { lazyScreen } from './lazyScreen';

// The screens past the home page come in their own script files, so the first
// page is drawn without their code; they are fetched once it has painted.
const Workspace = lazyScreen(() => import('../workspace/Workspace').then((m) => m.Workspace));
const Onboarding = lazyScreen(() => import('../screens/onboarding/Onboarding').then((m) => m.Onboarding));
const SetupGate = lazyScreen(() => import('../screens/setup/ToolchainSetup').then((m) => m.SetupGate));
const StoreConnectScreen = lazyScreen(() => import('../screens/store/StoreConnect').then((m) => m.StoreConnectScreen));

// Fetches every later screen ahead, most likely first: the workspace.
export function preloadScreens(): Promise<void> {
  return Workspace.preload()
    .then(() => Promise.all([Onboarding.preload(), SetupGate.preload(), StoreConnectScreen.preload()]))
    .then(() => {});
}

// The start commands whose failure would otherwise leave the window blank.
type StartCommand = 'app_info' | 'account_status' | 'projects_list';

interface StartFailure {
  command: StartCommand;
  message: string;
}

export function guessPlatform(userAgent: string): AppInfo['platform'] {
  if (userAgent.includes('Mac')) return 'macos';
  if (userAgent.includes('Win')) return 'windows';
  return 'linux';
}

export function AppRoot() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [account, setAccount] = useState<AccountStatus | null>(null);
  const [runtime, setRuntime] = useState<RuntimeStatus | null>(null);
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [overview, setOverview] = useState<StoresOverview | null>(null);
  const [openProject, setOpenProject] = useState<Project | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [newProject, setNewProject] = useState(false);
  const [failure, setFailure] = useState<StartFailure | null>(null);
  const attempt = useRef(0);

  useEffect(() => accountClient.onChanged((status) => setAccount(status)), []);
  useEffect(() => installFocusKeeper(), []);

  const start = useCallback(() => {
    const run = ++attempt.current;
    const current = () => run === attempt.current;
    setFailure(null);
    const failed = (command: StartCommand) => (error: unknown) => {
      console.error(`${command} failed`, error);
      if (current()) setFailure((f) => f ?? { command, message: errorText(error) });
    };
    appClient.info().then((v) => current() && setInfo(v), failed('app_info'));
    accountClient.status().then((v) => current() && setAccount(v), failed('account_status'));
    appClient.runtimeStatus().then(
      (v) => current() && setRuntime(v),
      (error: unknown) => console.error('runtime_status failed', error),
    );
    appClient.projectsList().then((v) => current() && setProjects(v), failed('projects_list'));
  }, []);

  useEffect(() => {
    start();
    return () => {
      attempt.current += 1;
    };
  }, [start]);

  // The home page's overview, asked again whenever it could have changed.
  useEffect(() => {
    if (openProject || !projects || projects.length === 0) return;
    let live = true;
    appClient.storesOverview().then(
      (v) => live && setOverview(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [openProject, projects]);

  // The later screens' code is fetched once the first screen has painted (and
  // a frame more): at the load event the page is still waiting for its first
  // answers, and evaluating the workspace's code then would hold that screen
  // back.
  const started = info !== null && account !== null && projects !== null;
  useEffect(() => {
    if (!started) return;
    return afterFrames(2, () => void preloadScreens());
  }, [started]);

  const platform = info?.platform ?? guessPlatform(navigator.userAgent);
  // The workspace is drawn as a transition: React builds it in short slices
  // between the page's other work instead of one long task, while the home
  // page stays until it is ready.
  const openFromHome = useCallback((project: Project) => startTransition(() => setOpenProject(project)), []);

  if (failure && !(info && account && projects)) {
    return (
      <div className={`qm-frame ${platform}`}>
        <TitleBar platform={platform} title="Quillmere" />
        <main className="qm-screen">
          <div className="qm-center">
            <p role="alert" className="qm-body-md">{failure.message}</p>
            <button type="button" className="qm-button primary" autoFocus onClick={start}>Try again</button>
          </div>
        </main>
      </div>
    );
  }
  if (!info || !account || !projects) return null;

  const screen = chooseScreen({ account, runtime, projects, openProject, connecting, newProject });
  let body: React.ReactNode;
  switch (screen) {
    case 'sign-in':
      body = <SignInScreen lastError={account.lastError} />;
      break;
    case 'setup':
      body = <SetupGate onStatus={setRuntime} />;
      break;
    case 'connect':
      body = (
        <StoreConnectScreen
          project={openProject!}
          onConnected={(project) => {
            setConnecting(false);
            setProjects((list) => (list ?? []).map((p) => (p.id === project.id ? project : p)));
            setOpenProject(project);
          }}
          onCancel={() => setConnecting(false)}
        />
      );
      break;
    case 'workspace':
      body = (
        <Workspace
          key={workspaceKey(openProject!)}
          project={openProject!}
          platform={info.platform}
          onClose={() => setOpenProject(null)}
          onConnect={() => setConnecting(true)}
        />
      );
      break;
    case 'onboarding':
      body = (
        <Onboarding
          onDone={(project) => {
            setProjects((list) => withNewProject(list ?? [], project));
            setNewProject(false);
            setOpenProject(project);
          }}
        />
      );
      break;
    case 'home':
      body = (
        <StoresHome
          projects={projects}
          overview={overview}
          version={info.version}
          onOpen={openFromHome}
          onNew={() => setNewProject(true)}
        />
      );
      break;
  }

  // The workspace draws its own header; every other screen, even one shown
  // while a project stays open (signed out, connecting a store), keeps the
  // title bar, since the frameless window can't be moved or closed without it.
  const chromeless = screen === 'workspace';
  return (
    <div className={`qm-frame ${info.platform}${chromeless ? ' chromeless' : ''}`} data-screen={screen}>
      {!chromeless && <TitleBar platform={info.platform} title="Quillmere" />}
      <main className="qm-screen">
        <Suspense fallback={null}>{body}</Suspense>
      </main>
      {account.signedIn && <AccountPanelHost account={account} />}
      <QuitQuestion />
      {account.signedIn && screen !== 'home' && (
        <div className="qm-floating-update">
          <UpdateOffer />
        </div>
      )}
    </div>
  );
}
