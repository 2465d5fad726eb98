import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackend, flush } from './bridge-harness';
import * as C from '../src/lib/clients';
import { reportFrontendError } from '../src/lib/errors';
import type { AgentEvent } from '../src/lib/types';

const backend = fakeBackend();
beforeEach(() => backend.reset());

const noop = () => {};
const project = { id: 'p1', name: 'Shop', path: '/p', storeDomain: null, createdAt: 1 };

// Every command of the client tables: the method call, the command it sends
// and its arguments with their camelCase keys (channels aside).
const noChecks = { items: [], blocked: false };
const rows: [string, () => Promise<unknown>, string, Record<string, unknown>, unknown?][] = [
  ['account status', () => C.accountClient.status(), 'account_status', {}, { signedIn: true, lastError: null }],
  ['code start trims', () => C.accountClient.codeStart('  a@b.c '), 'account_code_start', { email: 'a@b.c' }, 'ch-1'],
  ['code verify', () => C.accountClient.codeVerify('ch-1', '123456'), 'account_code_verify', { challengeId: 'ch-1', code: '123456' }],
  ['sign in', () => C.accountClient.signIn(), 'sign_in', {}],
  ['sign out', () => C.accountClient.signOut(), 'sign_out', {}],
  ['overview', () => C.accountClient.overview(true), 'account_overview', { afterCheckout: true },
    { email: 'a@b.c', balance: { monthly: 1, packs: 2, total: 3 }, allowance: 10, usage: [], packs: [] }],
  ['buy credits', () => C.accountClient.buyCredits('pack-1'), 'account_buy_credits', { pack: 'pack-1' }],
  ['export', () => C.accountClient.exportData(), 'account_export', {}],
  ['delete', () => C.accountClient.deleteAccount('DELETE'), 'account_delete', { confirm: 'DELETE' }],
  ['app info', () => C.appClient.info(), 'app_info', {}, { platform: 'linux', version: '0.1.34' }],
  ['runtime status', () => C.appClient.runtimeStatus(), 'runtime_status', {},
    { ready: true, supported: true, nodeVersion: '22', shopifyCliVersion: '4' }],
  ['env check', () => C.appClient.envCheck(), 'env_check', {}, []],
  ['projects', () => C.appClient.projectsList(), 'projects_list', {}, [project]],
  ['stores overview', () => C.appClient.storesOverview(), 'stores_overview', {}, { cards: [], recent: [] }],
  ['project create', () => C.appClient.projectCreate({ name: 'n', storeDomain: null, brief: 'b', sourceTheme: { kind: 'dawn' } }),
    'project_create', { request: { name: 'n', storeDomain: null, brief: 'b', sourceTheme: { kind: 'dawn' } } }, project],
  ['set store', () => C.appClient.projectSetStore('p1', 's.myshopify.com'), 'project_set_store', { projectId: 'p1', store: 's.myshopify.com' }, project],
  ['normalize', () => C.appClient.storeNormalize('shop'), 'store_normalize', { input: 'shop' }, 'shop.myshopify.com'],
  ['store check', () => C.appClient.storeCheck('s'), 'store_check', { store: 's' }],
  ['store themes', () => C.appClient.storeThemes('s'), 'store_themes', { store: 's' }, [{ id: 1, name: 'Dawn', role: 'main', extra: 1 }]],
  ['auth spawn', () => C.appClient.storeAuthSpawn('s', 80, 24, noop), 'store_auth_spawn', { store: 's', cols: 80, rows: 24 }, 7],
  ['shopify login', () => C.appClient.openShopifyLogin('https://x'), 'open_shopify_login', { url: 'https://x' }],
  ['save password', () => C.appClient.storeSavePassword('d', 'pw'), 'store_save_password', { domain: 'd', password: 'pw' }],
  ['thumbnail', () => C.appClient.storeThumbnailSave('p1'), 'store_thumbnail_save', { projectId: 'p1' }],
  ['runtime install', () => C.appClient.runtimeInstall(noop), 'runtime_install', {}],
  ['pty spawn', () => C.terminalClient.spawn('p1', 'shell', 100, 30, noop), 'pty_spawn', { projectId: 'p1', kind: { kind: 'shell' }, cols: 100, rows: 30 }, 3],
  ['pty write', () => C.terminalClient.write(3, 'ls\r'), 'pty_write', { id: 3, data: 'ls\r' }],
  ['pty resize', () => C.terminalClient.resize(3, 90, 20), 'pty_resize', { id: 3, cols: 90, rows: 20 }],
  ['pty kill', () => C.terminalClient.kill(3), 'pty_kill', { id: 3 }],
  ['pty ack', () => C.terminalClient.ack(3, 65536), 'pty_ack', { id: 3, chars: 65536 }],
  ['storefront password', () => C.terminalClient.storefrontPasswordSave('p1', 'pw'), 'storefront_password_save', { projectId: 'p1', password: 'pw' }],
  ['preview open', () => C.previewViewClient.open('http://127.0.0.1:9292/', { x: 1, y: 2, width: 3, height: 4 }), 'preview_open',
    { url: 'http://127.0.0.1:9292/', bounds: { x: 1, y: 2, width: 3, height: 4 } }],
  ['preview bounds', () => C.previewViewClient.setBounds({ x: 0, y: 0, width: 5, height: 6, desktopWidth: 1280 }), 'preview_set_bounds',
    { bounds: { x: 0, y: 0, width: 5, height: 6, desktopWidth: 1280 } }],
  ['preview close', () => C.previewViewClient.close(), 'preview_close', {}],
  ['navigate', () => C.previewClient.navigate('/cart'), 'preview_navigate', { path: '/cart' }],
  ['history', () => C.previewClient.history('back'), 'preview_history', { action: 'back' }],
  ['open in browser', () => C.previewClient.openInBrowser(), 'preview_open_in_browser', {}],
  ['inspect without labels', () => C.previewClient.inspect(true), 'preview_inspect', { on: true, labels: null }],
  ['mark', () => C.previewClient.mark('hero'), 'preview_mark', { sectionId: 'hero' }],
  ['pages', () => C.previewClient.pages(), 'preview_pages', {}, []],
  ['update check', () => C.updateClient.check(), 'update_check', {}, null],
  ['update install', () => C.updateClient.install(noop), 'update_install', {}],
  ['agent send', () => C.agentClient.send({ projectId: 'p1', chatId: 'c1', prompt: 'hi', attachments: [], options: { aiModel: 'everyday' } }, noop),
    'agent_send', { projectId: 'p1', chatId: 'c1', prompt: 'hi', attachments: [], options: { aiModel: 'everyday' } }],
  ['approve', () => C.agentClient.approve('r1', 'allow'), 'agent_approve', { requestId: 'r1', decision: 'allow' }],
  ['interrupt', () => C.agentClient.interrupt('p1'), 'agent_interrupt', { projectId: 'p1' }],
  ['steer', () => C.agentClient.steer('p1', 'smaller'), 'agent_steer', { projectId: 'p1', text: 'smaller' }, true],
  ['feedback', () => C.agentClient.feedback('p1', { up: true }), 'ai_feedback', { projectId: 'p1', feedback: { up: true } }],
  ['levels', () => C.agentClient.levels(), 'ai_levels', {}, []],
  ['summary', () => C.agentClient.storeSummary('p1'), 'store_summary', { projectId: 'p1' }],
  ['ideas', () => C.agentClient.storeIdeas('p1'), 'store_ideas', { projectId: 'p1' }, []],
  ['chat list', () => C.agentClient.chatList('p1'), 'chat_list', { projectId: 'p1' }, []],
  ['chat load', () => C.agentClient.chatLoad('p1', 'c1'), 'chat_load', { projectId: 'p1', chatId: 'c1' }, [{ kind: 'user', text: 'hi' }]],
  ['chat save', () => C.agentClient.chatSaveItems('p1', 'c1', [{ kind: 'user' }]), 'chat_save_items', { projectId: 'p1', chatId: 'c1', items: [{ kind: 'user' }] }],
  ['chat rename', () => C.agentClient.chatRename('p1', 'c1', 'T'), 'chat_rename', { projectId: 'p1', chatId: 'c1', title: 'T' }],
  ['chat delete', () => C.agentClient.chatDelete('p1', 'c1'), 'chat_delete', { projectId: 'p1', chatId: 'c1' }],
  ['undo', () => C.agentClient.checkpointUndo('p1', 'abc'), 'checkpoint_undo', { projectId: 'p1', sha: 'abc' }],
  ['history list', () => C.agentClient.historyList('p1'), 'history_list', { projectId: 'p1' }, []],
  ['notes', () => C.agentClient.storeNotes('p1'), 'store_notes', { projectId: 'p1' }, { brief: '', notes: [] }],
  ['notes save', () => C.agentClient.storeNotesSave('p1', 'n'), 'store_notes_save', { projectId: 'p1', notes: 'n' }, { brief: '', notes: [] }],
  ['credits', () => C.agentClient.credits(), 'ai_credits', {}, { monthly: 1, packs: 0, total: 1 }],
  ['data connect', () => C.storeDataClient.connect('s'), 'store_data_connect', { store: 's' }],
  ['preflight', () => C.deployClient.preflight('p1'), 'deploy_preflight', { projectId: 'p1' }, { unpublished: noChecks, share: noChecks, live: noChecks, existing: noChecks, themes: [], files: 0, liveTheme: null, editorChanges: [] }],
  ['push', () => C.deployClient.push('p1', 'new', 'N', ''), 'deploy_push', { projectId: 'p1', destination: 'new', name: 'N', confirm: '', themeId: null },
    { theme: { id: 5, name: 'N', role: 'unpublished', previewUrl: null, editorUrl: null }, published: false, files: 3, ms: 10, sha: 'abc' }],
  ['publish', () => C.deployClient.publish('p1', 9, 'shop'), 'deploy_publish', { projectId: 'p1', themeId: 9, confirm: 'shop' }],
  ['pull', () => C.deployClient.pullEditor('p1'), 'deploy_pull_editor', { projectId: 'p1' }],
  ['deploy open', () => C.deployClient.open('p1', 'https://x'), 'deploy_open', { projectId: 'p1', url: 'https://x' }],
  ['deploy history', () => C.deployClient.history('p1'), 'deploy_history', { projectId: 'p1' }, []],
  ['theme check', () => C.themeReportsClient.themeCheck('p1'), 'theme_check', { projectId: 'p1' }, { offenses: [], errors: 0, knownErrors: 0, warnings: 0, suggestions: 0 }],
  ['outline', () => C.themeReportsClient.sectionsOutline('p1'), 'sections_outline', { projectId: 'p1' }, { templates: [], groups: [] }],
  ['open file', () => C.themeReportsClient.openFile('p1', 'a.liquid'), 'project_open_file', { projectId: 'p1', path: 'a.liquid' }],
  ['templates', () => C.sectionTemplatesClient.list('p1'), 'section_templates_list', { projectId: 'p1' }, []],
  ['quit', () => C.appClient.quit(true), 'app_quit', { proceed: true }],
];

describe('command clients', () => {
  it.each(rows)('%s', async (_name, invoke, cmd, args, answer) => {
    backend.on(cmd, answer ?? null);
    await invoke();
    const [sent] = backend.calls(cmd);
    expect(sent).toBeDefined();
    const { onEvent, ...rest } = sent.args;
    expect(rest).toEqual(args);
    if (onEvent !== undefined) expect(onEvent).toEqual({ __channel__: expect.any(Number) });
  });

  it('covers every command the back end offers the main window', () => {
    const manifest = `account_buy_credits account_code_start account_code_verify account_delete account_export
      account_overview account_status agent_approve agent_interrupt agent_send agent_steer ai_credits ai_feedback
      ai_levels app_info app_quit chat_delete chat_list chat_load chat_rename chat_save_items checkpoint_undo deploy_history
      deploy_open deploy_preflight deploy_publish deploy_pull_editor deploy_push env_check history_list open_portal
      open_shopify_login preview_close preview_history preview_inspect preview_mark preview_navigate preview_open
      preview_open_in_browser preview_pages preview_set_bounds project_create project_open_file project_set_store
      projects_list pty_ack pty_kill pty_resize pty_spawn pty_write runtime_install runtime_status section_templates_list
      sections_outline sign_in sign_out store_auth_spawn store_check store_data_connect store_data_status store_ideas
      store_normalize store_notes store_notes_save store_save_password store_summary store_themes store_thumbnail_save
      storefront_password_save stores_overview theme_check update_check update_install`.split(/\s+/);
    // frontend_log goes through the error reporter, not a client; the account
    // portal and the store data status have no place on any screen.
    const unused = ['open_portal', 'store_data_status'];
    expect(new Set([...rows.map((r) => r.at(2)), ...unused])).toEqual(new Set(manifest));
  });

  it('passes the back end\u2019s sentence through unchanged', async () => {
    backend.on('projects_list', () => Promise.reject('Quillmere couldn\u2019t read your projects.'));
    await expect(C.appClient.projectsList()).rejects.toBe('Quillmere couldn\u2019t read your projects.');
  });

  it.each([
    ['app_info', () => C.appClient.info(), { platform: 'windows95', version: '1' }],
    ['projects_list', () => C.appClient.projectsList(), [{ id: 1 }]],
    ['ai_credits', () => C.agentClient.credits(), { total: 'many' }],
    ['store_normalize', () => C.appClient.storeNormalize('x'), null],
  ] as const)('an answer of %s that fails its schema is refused and logged', async (cmd, invoke, bad) => {
    backend.on(cmd, bad);
    await expect(invoke()).rejects.toBe(`Quillmere got an unexpected answer from ${cmd}.`);
    await flush();
    const logged = backend.calls('frontend_log').map((c) => String(c.args.message));
    expect(logged).toHaveLength(1);
    expect(logged[0]).toContain(cmd);
  });

  it('hands channel messages over in the order sent, checked', async () => {
    const seen: AgentEvent[] = [];
    let finish: (v: unknown) => void = noop;
    backend.on('agent_send', () => new Promise((resolve) => (finish = resolve)));
    const done = C.agentClient.send({ projectId: 'p', chatId: 'c', prompt: 'x', attachments: [], options: {} }, (e) => seen.push(e));
    await flush();
    const channel = (backend.calls('agent_send')[0].args.onEvent as { __channel__: number }).__channel__;
    backend.channel(channel, 2, { type: 'text_delta', text: 'c' });
    backend.channel(channel, 0, { type: 'text_delta', text: 'a' });
    expect(seen.map((e) => (e as { text: string }).text)).toEqual(['a']);
    backend.channel(channel, 1, { type: 'text_delta', text: 'b' });
    backend.channel(channel, 3, { type: 'nonsense' });
    backend.channel(channel, 4, { type: 'done', ok: true, text: '', durationMs: 5, turns: 1 });
    finish(null);
    await expect(done).resolves.toBeNull();
    expect(seen.map((e) => e.type)).toEqual(['text_delta', 'text_delta', 'text_delta', 'done']);
    expect(seen.slice(0, 3).map((e) => (e as { text: string }).text)).toEqual(['a', 'b', 'c']);
    expect(backend.calls('frontend_log')).toHaveLength(1);
  });

  it('validates event payloads and unlistens', async () => {
    const seen: unknown[] = [];
    const stop = C.accountClient.onChanged((s) => seen.push(s));
    await flush();
    backend.emit('account:changed', { signedIn: true, lastError: null });
    backend.emit('account:changed', { signedIn: 'yes' });
    expect(seen).toEqual([{ signedIn: true, lastError: null }]);
    stop();
    await flush();
    await flush();
    expect(backend.calls('plugin:event|unlisten')).toHaveLength(1);
    backend.emit('account:changed', { signedIn: false, lastError: null });
    expect(seen).toHaveLength(1);
  });

  it('unlistens even when unsubscribed before the listen was confirmed', async () => {
    backend.holdListens = true;
    const seen: unknown[] = [];
    const stop = C.terminalClient.onThemeDevReady((p) => seen.push(p));
    stop();
    await flush();
    expect(backend.calls('plugin:event|unlisten')).toHaveLength(0);
    backend.releaseListens();
    await flush();
    await flush();
    expect(backend.calls('plugin:event|unlisten')).toHaveLength(1);
    backend.emit('theme-dev:ready', { projectId: 'p', url: 'http://127.0.0.1:9292' });
    expect(seen).toEqual([]);
  });
});

// The back end's command declarations, as the build writes them: each
// command's argument keys and which of them may be left out.
const fixtures = process.env.QM_WEB_FIXTURES;
type Declared = Record<string, { keys: string[]; optional: string[] }>;
const declared: Declared = fixtures ? JSON.parse(readFileSync(path.join(fixtures, 'commands.json'), 'utf8')) : {};

function expectDeclaredKeys(cmd: string, args: Record<string, unknown>) {
  const declaration = declared[cmd];
  expect(declaration, `${cmd} is declared`).toBeDefined();
  const sent = Object.keys(args).sort();
  const required = declaration.keys.filter((key) => !declaration.optional.includes(key));
  // A key the back end doesn't declare would be dropped without a word.
  expect(sent.filter((key) => !declaration.keys.includes(key)), `${cmd} sends only declared keys`).toEqual([]);
  expect(required.filter((key) => !sent.includes(key)), `${cmd} sends every required key`).toEqual([]);
}

describe.skipIf(!fixtures)('calls against the back end\u2019s declarations', () => {
  it.each(rows)('%s', async (_name, invoke, cmd, _args, answer) => {
    backend.on(cmd, answer ?? null);
    await invoke();
    const [sent] = backend.calls(cmd);
    expectDeclaredKeys(cmd, sent.args);
  });

  it('the error log', async () => {
    reportFrontendError('boom');
    await flush();
    const [sent] = backend.calls('frontend_log');
    expectDeclaredKeys('frontend_log', sent.args);
  });
});
