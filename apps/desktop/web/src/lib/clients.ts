// One client object per family of commands. Each is filled once at page load:
// with the desktop client when the shell's bridge is present, else (in
// development builds only) with its in-memory mock.
import { bridge } from './bridge';
import { call, callWithChannel, subscribe, type Unlisten } from './invoke';
import type { z } from 'zod';
import * as T from './types';

type Handler<P> = (payload: P) => void;

export interface AccountClient {
  status(): Promise<T.AccountStatus>;
  codeStart(email: string): Promise<string>;
  codeVerify(challengeId: string, code: string): Promise<T.AccountStatus>;
  signIn(): Promise<null>;
  signOut(): Promise<T.AccountStatus>;
  overview(afterCheckout: boolean): Promise<T.AccountOverview>;
  buyCredits(pack: string): Promise<null>;
  exportData(): Promise<string>;
  deleteAccount(confirm: string): Promise<T.AccountStatus>;
  onChanged(handler: Handler<T.AccountStatus>): Unlisten;
  onPaymentDone(handler: Handler<{ kind: string; back: boolean }>): Unlisten;
}

export interface AppClient {
  info(): Promise<T.AppInfo>;
  runtimeStatus(): Promise<T.RuntimeStatus>;
  runtimeInstall(onProgress: Handler<T.InstallProgress>): Promise<null>;
  envCheck(): Promise<T.ToolStatus[]>;
  projectsList(): Promise<T.Project[]>;
  storesOverview(): Promise<T.StoresOverview>;
  projectCreate(request: { name: string; storeDomain: string | null; brief: string | null; sourceTheme: unknown }): Promise<T.Project>;
  projectSetStore(projectId: string, store: string): Promise<T.Project>;
  storeNormalize(input: string): Promise<string>;
  storeCheck(store: string): Promise<null>;
  storeThemes(store: string): Promise<T.StoreTheme[]>;
  storeAuthSpawn(store: string, cols: number, rows: number, onEvent: Handler<T.PtyEvent>): Promise<number>;
  openShopifyLogin(url: string): Promise<null>;
  storeSavePassword(domain: string, password: string): Promise<null>;
  storeThumbnailSave(projectId: string): Promise<null>;
  onSetupProgress(handler: Handler<T.SetupProgress>): Unlisten;
  // The merchant's answer to the quit or update question.
  quit(proceed: boolean): Promise<null>;
  onQuitRequested(handler: Handler<T.QuitRequested>): Unlisten;
}

export interface TerminalClient {
  spawn(projectId: string, kind: string, cols: number, rows: number, onEvent: Handler<T.PtyEvent>): Promise<number>;
  write(id: number, data: string): Promise<null>;
  resize(id: number, cols: number, rows: number): Promise<null>;
  kill(id: number): Promise<null>;
  /** The emulator has written `chars` more UTF-16 code units of the terminal's output. */
  ack(id: number, chars: number): Promise<null>;
  storefrontPasswordSave(projectId: string, password: string): Promise<null>;
  onThemeDevReady(handler: Handler<{ projectId: string; url: string }>): Unlisten;
  onThemeDevNeedsPassword(handler: Handler<{ projectId: string }>): Unlisten;
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
  desktopWidth?: number;
}

export interface PreviewViewClient {
  open(url: string, bounds: Bounds): Promise<null>;
  setBounds(bounds: Bounds): Promise<null>;
  close(): Promise<null>;
}

export interface PreviewClient {
  navigate(path: string): Promise<null>;
  history(action: string): Promise<null>;
  openInBrowser(): Promise<null>;
  inspect(on: boolean, labels?: Record<string, string>): Promise<null>;
  mark(sectionId: string | null): Promise<null>;
  pages(): Promise<T.PreviewPage[]>;
  onInspectorSelect(handler: Handler<T.InspectorSelect>): Unlisten;
  onInspectorCancel(handler: Handler<null>): Unlisten;
  onLoaded(handler: Handler<{ path: string }>): Unlisten;
  onStill(handler: Handler<{ picture: string | null }>): Unlisten;
}

export interface UpdateClient {
  check(): Promise<T.UpdateOffer>;
  install(onProgress: Handler<T.UpdateProgress>): Promise<null>;
}

export interface AgentClient {
  send(
    request: { projectId: string; chatId: string; prompt: string; attachments: unknown[]; options: unknown },
    onEvent: Handler<T.AgentEvent>,
  ): Promise<null>;
  approve(requestId: string, decision: unknown): Promise<null>;
  interrupt(projectId: string): Promise<null>;
  steer(projectId: string, text: string): Promise<boolean>;
  feedback(projectId: string, feedback: unknown): Promise<null>;
  levels(): Promise<T.Level[]>;
  storeSummary(projectId: string): Promise<z.infer<typeof T.StoreSummary>>;
  storeIdeas(projectId: string): Promise<z.infer<typeof T.StoreIdea>[]>;
  chatList(projectId: string): Promise<T.ChatHead[]>;
  chatLoad(projectId: string, chatId: string): Promise<z.infer<typeof T.ChatItems>>;
  chatSaveItems(projectId: string, chatId: string, items: unknown[]): Promise<null>;
  chatRename(projectId: string, chatId: string, title: string): Promise<null>;
  chatDelete(projectId: string, chatId: string): Promise<null>;
  checkpointUndo(projectId: string, sha: string): Promise<string>;
  historyList(projectId: string): Promise<z.infer<typeof T.HistoryEntry>[]>;
  storeNotes(projectId: string): Promise<T.StoreNotes>;
  storeNotesSave(projectId: string, notes: unknown): Promise<T.StoreNotes>;
  credits(): Promise<T.CreditBalance>;
}

export interface StoreDataClient {
  connect(store: string): Promise<z.infer<typeof T.StoreDataStatus>>;
  onNeeded(handler: Handler<{ store: string }>): Unlisten;
}

export interface DeployClient {
  preflight(projectId: string): Promise<z.infer<typeof T.PreflightResult>>;
  push(projectId: string, destination: string, name: string, confirm: string | null, themeId?: number | null): Promise<z.infer<typeof T.PushResult>>;
  publish(projectId: string, themeId: number, confirm: string): Promise<z.infer<typeof T.PublishAnswer>>;
  pullEditor(projectId: string): Promise<z.infer<typeof T.PullAnswer>>;
  open(projectId: string, url: string): Promise<null>;
  history(projectId: string): Promise<z.infer<typeof T.DeployRecord>[]>;
}

export interface ThemeReportsClient {
  themeCheck(projectId: string): Promise<T.ThemeCheckReport>;
  sectionsOutline(projectId: string): Promise<z.infer<typeof T.SectionsOutline>>;
  openFile(projectId: string, path: string): Promise<null>;
}

export interface SectionTemplatesClient {
  list(projectId: string): Promise<z.infer<typeof T.SectionTemplate>[]>;
}

export interface Clients {
  accountClient: AccountClient;
  appClient: AppClient;
  terminalClient: TerminalClient;
  previewClient: PreviewClient;
  previewViewClient: PreviewViewClient;
  updateClient: UpdateClient;
  agentClient: AgentClient;
  storeDataClient: StoreDataClient;
  deployClient: DeployClient;
  themeReportsClient: ThemeReportsClient;
  sectionTemplatesClient: SectionTemplatesClient;
}

const desktop: Clients = {
  accountClient: {
    status: () => call('account_status', T.AccountStatus),
    codeStart: (email) => call('account_code_start', T.TextAnswer, { email: email.trim() }),
    codeVerify: (challengeId, code) => call('account_code_verify', T.AccountStatus, { challengeId, code }),
    signIn: () => call('sign_in', T.NullAnswer),
    signOut: () => call('sign_out', T.AccountStatus),
    overview: (afterCheckout) => call('account_overview', T.AccountOverview, { afterCheckout }),
    buyCredits: (pack) => call('account_buy_credits', T.NullAnswer, { pack }),
    exportData: () => call('account_export', T.TextAnswer),
    deleteAccount: (confirm) => call('account_delete', T.AccountStatus, { confirm }),
    onChanged: (handler) => subscribe('account:changed', T.AccountStatus, handler),
    onPaymentDone: (handler) => subscribe('payment:done', T.PaymentDone, handler),
  },
  appClient: {
    info: () => call('app_info', T.AppInfo),
    runtimeStatus: () => call('runtime_status', T.RuntimeStatus),
    runtimeInstall: (onProgress) => callWithChannel('runtime_install', T.NullAnswer, {}, T.InstallProgress, onProgress),
    envCheck: () => call('env_check', T.ToolStatus.array()),
    projectsList: () => call('projects_list', T.Project.array()),
    storesOverview: () => call('stores_overview', T.StoresOverview),
    projectCreate: (request) => call('project_create', T.Project, { request }),
    projectSetStore: (projectId, store) => call('project_set_store', T.Project, { projectId, store }),
    storeNormalize: (input) => call('store_normalize', T.TextAnswer, { input }),
    storeCheck: (store) => call('store_check', T.NullAnswer, { store }),
    storeThemes: (store) => call('store_themes', T.StoreTheme.array(), { store }),
    storeAuthSpawn: (store, cols, rows, onEvent) =>
      callWithChannel('store_auth_spawn', T.NumberAnswer, { store, cols, rows }, T.PtyEvent, onEvent),
    openShopifyLogin: (url) => call('open_shopify_login', T.NullAnswer, { url }),
    storeSavePassword: (domain, password) => call('store_save_password', T.NullAnswer, { domain, password }),
    storeThumbnailSave: (projectId) => call('store_thumbnail_save', T.NullAnswer, { projectId }),
    onSetupProgress: (handler) => subscribe('setup:progress', T.SetupProgress, handler),
    quit: (proceed) => call('app_quit', T.NullAnswer, { proceed }),
    onQuitRequested: (handler) => subscribe('app:quit-requested', T.QuitRequested, handler),
  },
  terminalClient: {
    spawn: (projectId, kind, cols, rows, onEvent) =>
      callWithChannel('pty_spawn', T.NumberAnswer, { projectId, kind: { kind }, cols, rows }, T.PtyEvent, onEvent),
    write: (id, data) => call('pty_write', T.NullAnswer, { id, data }),
    resize: (id, cols, rows) => call('pty_resize', T.NullAnswer, { id, cols, rows }),
    kill: (id) => call('pty_kill', T.NullAnswer, { id }),
    ack: (id, chars) => call('pty_ack', T.NullAnswer, { id, chars }),
    storefrontPasswordSave: (projectId, password) => call('storefront_password_save', T.NullAnswer, { projectId, password }),
    onThemeDevReady: (handler) => subscribe('theme-dev:ready', T.ThemeDevReady, handler),
    onThemeDevNeedsPassword: (handler) => subscribe('theme-dev:needs-password', T.ThemeDevNeedsPassword, handler),
  },
  previewClient: {
    navigate: (path) => call('preview_navigate', T.NullAnswer, { path }),
    history: (action) => call('preview_history', T.NullAnswer, { action }),
    openInBrowser: () => call('preview_open_in_browser', T.NullAnswer),
    inspect: (on, labels) => call('preview_inspect', T.NullAnswer, { on, labels: labels ?? null }),
    mark: (sectionId) => call('preview_mark', T.NullAnswer, { sectionId }),
    pages: () => call('preview_pages', T.PreviewPage.array()),
    onInspectorSelect: (handler) => subscribe('inspector:select', T.InspectorSelect, handler),
    onInspectorCancel: (handler) => subscribe('inspector:cancel', T.InspectorCancel, () => handler(null)),
    onLoaded: (handler) => subscribe('preview:loaded', T.PreviewLoaded, handler),
    onStill: (handler) => subscribe('preview:still', T.PreviewStill, handler),
  },
  // The native preview exists only inside the desktop shell.
  previewViewClient: {
    open: (url, bounds) => (bridge() ? call('preview_open', T.NullAnswer, { url, bounds }) : Promise.resolve(null)),
    setBounds: (bounds) => (bridge() ? call('preview_set_bounds', T.NullAnswer, { bounds }) : Promise.resolve(null)),
    close: () => (bridge() ? call('preview_close', T.NullAnswer) : Promise.resolve(null)),
  },
  updateClient: {
    check: () => call('update_check', T.UpdateOffer),
    install: (onProgress) => callWithChannel('update_install', T.NullAnswer, {}, T.UpdateProgress, onProgress),
  },
  agentClient: {
    send: (request, onEvent) => callWithChannel('agent_send', T.NullAnswer, { ...request }, T.AgentEvent, onEvent),
    approve: (requestId, decision) => call('agent_approve', T.NullAnswer, { requestId, decision }),
    interrupt: (projectId) => call('agent_interrupt', T.NullAnswer, { projectId }),
    steer: (projectId, text) => call('agent_steer', T.SteerAnswer, { projectId, text }),
    feedback: (projectId, feedback) => call('ai_feedback', T.NullAnswer, { projectId, feedback }),
    levels: () => call('ai_levels', T.Level.array()),
    storeSummary: (projectId) => call('store_summary', T.StoreSummary, { projectId }),
    storeIdeas: (projectId) => call('store_ideas', T.StoreIdea.array(), { projectId }),
    chatList: (projectId) => call('chat_list', T.ChatHead.array(), { projectId }),
    chatLoad: (projectId, chatId) => call('chat_load', T.ChatItems, { projectId, chatId }),
    chatSaveItems: (projectId, chatId, items) => call('chat_save_items', T.NullAnswer, { projectId, chatId, items }),
    chatRename: (projectId, chatId, title) => call('chat_rename', T.NullAnswer, { projectId, chatId, title }),
    chatDelete: (projectId, chatId) => call('chat_delete', T.NullAnswer, { projectId, chatId }),
    checkpointUndo: (projectId, sha) => call('checkpoint_undo', T.TextAnswer, { projectId, sha }),
    historyList: (projectId) => call('history_list', T.HistoryEntry.array(), { projectId }),
    storeNotes: (projectId) => call('store_notes', T.StoreNotes, { projectId }),
    storeNotesSave: (projectId, notes) => call('store_notes_save', T.StoreNotes, { projectId, notes }),
    credits: () => call('ai_credits', T.CreditBalance),
  },
  storeDataClient: {
    connect: (store) => call('store_data_connect', T.StoreDataStatus, { store }),
    onNeeded: (handler) => subscribe('store-data:needed', T.StoreDataNeeded, handler),
  },
  deployClient: {
    preflight: (projectId) => call('deploy_preflight', T.PreflightResult, { projectId }),
    push: (projectId, destination, name, confirm, themeId) =>
      call('deploy_push', T.PushResult, { projectId, destination, name, confirm, themeId: themeId ?? null }),
    publish: (projectId, themeId, confirm) => call('deploy_publish', T.PublishAnswer, { projectId, themeId, confirm }),
    pullEditor: (projectId) => call('deploy_pull_editor', T.PullAnswer, { projectId }),
    open: (projectId, url) => call('deploy_open', T.NullAnswer, { projectId, url }),
    history: (projectId) => call('deploy_history', T.DeployRecord.array(), { projectId }),
  },
  themeReportsClient: {
    themeCheck: (projectId) => call('theme_check', T.ThemeCheckReport, { projectId }),
    sectionsOutline: (projectId) => call('sections_outline', T.SectionsOutline, { projectId }),
    openFile: (projectId, path) => call('project_open_file', T.NullAnswer, { projectId, path }),
  },
  sectionTemplatesClient: {
    list: (projectId) => call('section_templates_list', T.SectionTemplate.array(), { projectId }),
  },
};

export const accountClient = {} as AccountClient;
export const appClient = {} as AppClient;
export const terminalClient = {} as TerminalClient;
export const previewClient = {} as PreviewClient;
export const previewViewClient = {} as PreviewViewClient;
export const updateClient = {} as UpdateClient;
export const agentClient = {} as AgentClient;
export const storeDataClient = {} as StoreDataClient;
export const deployClient = {} as DeployClient;
export const themeReportsClient = {} as ThemeReportsClient;
export const sectionTemplatesClient = {} as SectionTemplatesClient;

const slots: Clients = {
  accountClient,
  appClient,
  terminalClient,
  previewClient,
  previewViewClient,
  updateClient,
  agentClient,
  storeDataClient,
  deployClient,
  themeReportsClient,
  sectionTemplatesClient,
};

// Fills the client objects in place, so that modules that imported them see
// the chosen implementation.
export function installClients(chosen: Clients): void {
  for (const key of Object.keys(slots) as (keyof Clients)[]) {
    const slot = slots[key] as unknown as Record<string, unknown>;
    for (const name of Object.keys(slot)) delete slot[name];
    Object.assign(slot, chosen[key]);
  }
}

export function desktopClients(): Clients {
  return desktop;
}

installClients(desktop);
