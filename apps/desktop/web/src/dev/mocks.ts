// Development mode: in-memory clients with sample data, so every screen can be
// walked through in a plain browser. Only development builds contain this
// module; the page's query parameters pick the situation.
import type { Clients } from '../lib/clients';
import type { AccountStatus, InspectorSelect, Project, RuntimeStatus, StoresOverview } from '../lib/types';
import { guessPlatform } from '../app/AppRoot';
import { BUILT_IN_LEVELS } from '../chat/composer';
import { mockDeploy, mockPreview, mockSectionTemplates, mockTerminals, mockThemeCheck } from './workspaceMocks';

const params = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
const delay = <T,>(value: T, ms = 250) => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));
const fail = (message: string, ms = 250) => new Promise<never>((_, reject) => setTimeout(() => reject(message), ms));

const sampleProject: Project = {
  id: 'sample-1',
  name: 'Sample Goods',
  path: '/home/sample/Quillmere/Sample Goods',
  storeDomain: 'sample-goods.myshopify.com',
  createdAt: 1_760_000_000,
};

export function mockClients(): Clients {
  let account: AccountStatus = { signedIn: !['signed_out', 'waiting'].includes(params.get('account') ?? ''), lastError: null };
  const accountListeners = new Set<(s: AccountStatus) => void>();
  const setAccount = (next: AccountStatus) => {
    account = next;
    for (const l of accountListeners) l(account);
    return account;
  };
  let projects: Project[] = params.get('projects') === '1' ? [sampleProject] : [];
  const runtime: RuntimeStatus = {
    ready: params.get('runtime') === 'ready',
    supported: params.get('runtime') !== 'unsupported',
    nodeVersion: params.get('runtime') === 'ready' ? '22.23.3' : '',
    shopifyCliVersion: params.get('runtime') === 'ready' ? '4.8.2' : '',
  };
  const credits = Number(params.get('credits') ?? 1988);
  const balance = { monthly: Math.min(credits, 1000), packs: Math.max(0, credits - 1000), total: credits };
  const overview: StoresOverview = {
    cards: [{ id: sampleProject.id, theme: 'Dawn', editedAt: 1_760_000_500, lastChange: 'Made the hero banner taller', changes: [], thumbnail: null }],
    recent: [],
  };
  const windowEvent = <P,>(name: string, map: (detail: unknown) => P) => (handler: (payload: P) => void) => {
    const listener = (e: Event) => handler(map((e as CustomEvent).detail));
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  };
  const none = () => () => {};
  const terminals = mockTerminals();
  const preview = mockPreview();
  const deploy = mockDeploy();
  const reports = mockThemeCheck();

  return {
    accountClient: {
      status: () => delay(account),
      codeStart: () => delay('sample-challenge'),
      codeVerify: (_id, code) =>
        /^\d{6}$/.test(code)
          ? delay(null).then(() => setAccount({ signedIn: true, lastError: null }))
          : fail('That code didn\u2019t work. Check the latest email.'),
      signIn: () => delay(null),
      signOut: () => delay(null).then(() => setAccount({ signedIn: false, lastError: null })),
      overview: () =>
        delay({
          email: 'sample@example.com',
          balance,
          allowance: 1000,
          usage: [{ day: Math.floor(Date.now() / 1000) - 86_400, credits: 12 }],
          packs: [{ id: 'pack-500', credits: 500, priceUsd: 10, label: 'Starter', note: null }],
        }),
      buyCredits: () => delay(null),
      exportData: () => delay('/home/sample/Downloads/quillmere-account.json'),
      deleteAccount: () => delay(null).then(() => setAccount({ signedIn: false, lastError: null })),
      onChanged: (handler) => {
        accountListeners.add(handler);
        return () => accountListeners.delete(handler);
      },
      onPaymentDone: none,
    },
    appClient: {
      info: () => delay({ platform: guessPlatform(navigator.userAgent), version: 'dev' }, 50),
      runtimeStatus: () => delay(runtime),
      runtimeInstall: async (onProgress) => {
        onProgress({ step: 'download', done: 0, total: 30_000_000 });
        await delay(null, 600);
        onProgress({ step: 'download', done: 30_000_000, total: 30_000_000 });
        if (params.get('runtime') === 'fail') return fail('The download of Node.js failed. Check your connection and try again.');
        onProgress({ step: 'install' });
        await delay(null, 600);
        onProgress({ step: 'done' });
        return null;
      },
      envCheck: () =>
        delay([
          {
            id: 'shopify',
            name: 'Shopify CLI',
            purpose: 'Previews and deploys your theme',
            state: params.get('env') === 'missing' ? ('missing' as const) : ('ready' as const),
            version: params.get('env') === 'missing' ? null : '4.8.2',
            path: null,
            minimum: '3.60.0',
            install: ['npm install -g @shopify/cli'],
          },
        ]),
      projectsList: () => delay(projects),
      storesOverview: () => delay(overview),
      projectCreate: (request) => {
        const project: Project = { id: `sample-${Date.now()}`, name: request.name, path: `/home/sample/Quillmere/${request.name}`, storeDomain: request.storeDomain, createdAt: Math.floor(Date.now() / 1000) };
        projects = [...projects, project];
        return delay(project, 1200);
      },
      projectSetStore: (projectId, store) => delay({ ...(projects.find((p) => p.id === projectId) ?? sampleProject), storeDomain: store }),
      storeNormalize: (input) => delay(input.includes('.') ? input.trim() : `${input.trim()}.myshopify.com`),
      storeCheck: () => delay(null),
      storeThemes: () =>
        params.get('themes') === 'error'
          ? fail('Quillmere couldn\u2019t read the store\u2019s themes.')
          : delay(params.get('themes') === 'none' ? [] : [{ id: 1, name: 'Dawn', role: 'main' }]),
      storeAuthSpawn: async (_store, _cols, _rows, onEvent) => {
        setTimeout(() => onEvent({ type: 'data', data: 'Logged in to the sample store.\r\n' }), 300);
        setTimeout(() => onEvent({ type: 'exit', code: 0 }), 600);
        return delay(1);
      },
      openShopifyLogin: () => delay(null),
      storeSavePassword: () => delay(null),
      storeThumbnailSave: () => delay(null),
      onSetupProgress: none,
      quit: () => delay(null),
      onQuitRequested: none,
    },
    terminalClient: {
      spawn: terminals.spawn,
      write: terminals.write,
      resize: terminals.resize,
      kill: terminals.kill,
      ack: terminals.ack,
      storefrontPasswordSave: () => delay(null),
      onThemeDevReady: windowEvent('qm:preview-ready', () => ({ projectId: sampleProject.id, url: 'http://127.0.0.1:9292' })),
      onThemeDevNeedsPassword: windowEvent('qm:needs-password', () => ({ projectId: sampleProject.id })),
    },
    previewClient: {
      navigate: preview.navigate,
      history: () => delay(null),
      openInBrowser: () => delay(null),
      inspect: () => delay(null),
      mark: () => delay(null),
      pages: preview.pages,
      onInspectorSelect: windowEvent('qm:inspect', (detail) => detail as InspectorSelect),
      onInspectorCancel: none,
      onLoaded: preview.onLoaded,
      onStill: none,
    },
    previewViewClient: { open: () => delay(null), setBounds: () => delay(null), close: () => delay(null) },
    updateClient: {
      check: () => delay(params.has('update') ? { version: '0.2.0', currentVersion: 'dev', notes: 'Faster previews.', date: null } : null),
      install: async (onProgress) => {
        onProgress({ type: 'started', total: 1000 });
        onProgress({ type: 'progress', downloaded: 1000, total: 1000 });
        if (params.get('update') === 'fail') return fail('Download request failed with status: 500');
        onProgress({ type: 'installing' });
        return delay(null);
      },
    },
    agentClient: {
      send: async (_request, onEvent) => {
        onEvent({ type: 'text_delta', text: 'Done. Here\u2019s what changed:' });
        await delay(null, 300);
        onEvent({ type: 'done', ok: true, text: '', durationMs: 300, turns: 1 });
        return null;
      },
      approve: () => delay(null),
      interrupt: () => delay(null),
      steer: () => delay(true),
      feedback: () => delay(null),
      levels: () => delay(BUILT_IN_LEVELS),
      storeSummary: () => delay(null),
      storeIdeas: () => delay([]),
      chatList: () => delay([]),
      chatLoad: () => delay(null),
      chatSaveItems: () => delay(null),
      chatRename: () => delay(null),
      chatDelete: () => delay(null),
      checkpointUndo: (_projectId, sha) => delay(sha),
      historyList: () => delay([]),
      storeNotes: () => delay({ brief: 'Small-batch goods.', notes: [] }),
      storeNotesSave: (_projectId, notes) => delay(notes as Awaited<ReturnType<Clients['agentClient']['storeNotes']>>),
      credits: () => delay(balance),
    },
    storeDataClient: {
      connect: () => delay({ connected: true, by: null }),
      onNeeded: windowEvent('qm:store-data-needed', () => ({ store: sampleProject.storeDomain! })),
    },
    deployClient: {
      preflight: deploy.preflight as unknown as Clients['deployClient']['preflight'],
      push: deploy.push,
      publish: deploy.publish,
      pullEditor: deploy.pullEditor,
      open: () => delay(null),
      history: () => delay([]),
    },
    themeReportsClient: {
      themeCheck: reports.themeCheck as Clients['themeReportsClient']['themeCheck'],
      sectionsOutline: reports.sectionsOutline as Clients['themeReportsClient']['sectionsOutline'],
      openFile: () => delay(null),
    },
    sectionTemplatesClient: { list: () => delay(mockSectionTemplates() as Awaited<ReturnType<Clients['sectionTemplatesClient']['list']>>) },
  };
}
