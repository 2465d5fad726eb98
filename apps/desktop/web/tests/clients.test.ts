import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackend, flush } from './bridge-harness';
import { noop, rows } from './client-rows';
import * as C from '../src/lib/clients';
import { reportFrontendError } from '../src/lib/errors';
import type { AgentEvent } from '../src/lib/types';

const backend = fakeBackend();
beforeEach(() => backend.reset());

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
