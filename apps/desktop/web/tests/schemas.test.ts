// The interface's schemas against what the back end really writes.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackend, flush } from './bridge-harness';
import { rows } from './client-rows';
import * as C from '../src/lib/clients';
import * as T from '../src/lib/types';

const repo = process.env.QM_REPO_DIR ?? path.resolve(__dirname, '../../../..');
const fixtures = process.env.QM_WEB_FIXTURES;
const readJson = (file: string) => JSON.parse(readFileSync(file, 'utf8'));

describe('schemas over the back end\u2019s own output', () => {
  it('reads the stored project list', () => {
    const projects = readJson(path.join(repo, 'libs/workspace/tests/golden/projects.json'));
    expect(T.Project.array().parse(projects)).toHaveLength(2);
  });

  it.skipIf(!fixtures)('reads terminal output and exit messages', () => {
    const events = readJson(path.join(fixtures!, 'pty_events.json'));
    expect(events.map((e: unknown) => T.PtyEvent.parse(e))).toEqual([
      { type: 'data', data: 'hello \u2500 world\r\n' },
      { type: 'exit', code: 0 },
      { type: 'exit', code: null },
    ]);
  });

  it.skipIf(!fixtures)('reads the start answers and the tool check', () => {
    const answers = readJson(path.join(fixtures!, 'answers.json'));
    expect(answers.account_status.map((a: unknown) => T.AccountStatus.parse(a))).toMatchObject([
      { signedIn: false, lastError: null },
      { signedIn: true, lastError: 'Quillmere couldn\u2019t save your sign-in.' },
    ]);
    expect(T.RuntimeStatus.parse(answers.runtime_status).nodeVersion).toMatch(/^22\./);
    expect(T.ToolStatus.array().parse(answers.env_check).map((t) => t.state)).toEqual(['ready', 'missing']);
  });

  it.skipIf(!fixtures)('reads every agent event kind the back end writes', () => {
    const events = readJson(path.join(fixtures!, 'agent_events.json')) as { type: string }[];
    const kinds = new Set(events.map((e) => e.type));
    // Every kind of the interface's union is among them, so a kind the back
    // end renames or drops fails here.
    expect([...kinds].sort()).toEqual(T.AgentEvent.options.map((o) => o.shape.type.value).sort());
    for (const event of events) expect(T.AgentEvent.safeParse(event).error?.issues, event.type).toBeUndefined();
  });

  it.skipIf(!fixtures)('reads the answers of the workspace, deploy and account commands', () => {
    const answers = readJson(path.join(fixtures!, 'answers.json'));
    const checks: [string, { safeParse(v: unknown): { success: boolean; error?: { issues: unknown } } }][] = [
      ['app_info', T.AppInfo],
      ['project', T.Project],
      ['project_no_store', T.Project],
      ['ai_credits', T.CreditBalance],
      ['ai_levels', T.Level.array()],
      ['store_notes', T.StoreNotes],
      ['store_themes', T.DeployTheme.array()],
      ['deploy_preflight', T.PreflightResult],
      ['deploy_preflight_bare', T.PreflightResult],
      ['deploy_history', T.DeployRecord.array()],
      ['theme_check', T.ThemeCheckReport],
      ['sections_outline', T.SectionsOutline],
      ['section_templates_list', T.SectionTemplate.array()],
    ];
    for (const [name, schema] of checks) {
      expect(answers[name], `${name} is among the fixtures`).toBeDefined();
      expect(schema.safeParse(answers[name]).error?.issues, name).toBeUndefined();
    }
    expect(T.Project.parse(answers.project_no_store).storeDomain).toBeNull();
    expect(T.PreflightResult.parse(answers.deploy_preflight).live.items[0].status).toBe('block');
  });

  it.skipIf(!fixtures)('reads toolchain install progress', () => {
    const messages = readJson(path.join(fixtures!, 'install_progress.json'));
    expect(messages.map((m: unknown) => T.InstallProgress.parse(m).step)).toEqual(['download', 'install', 'done']);
  });
});

// Commands whose answer the fixtures hold under another command's name: the
// same writer answers both.
const SAME_WRITER: Record<string, string> = {
  account_code_verify: 'account_status',
  sign_out: 'account_status',
  account_delete: 'account_status',
  project_create: 'project',
  project_set_store: 'project',
  store_notes: 'store_notes_save',
};
// Commands that answer null on success, as every one of their bodies writes
// it (Json(nullptr)); the fixtures hold that null from frontend_log, which the
// dispatcher answered. They need the service, the store, a terminal, the
// native preview or the desktop's opener to get that far.
const NULL_ANSWERS = [
  'sign_in', 'account_buy_credits', 'store_check', 'open_shopify_login', 'store_thumbnail_save', 'runtime_install',
  'pty_write', 'pty_resize', 'pty_kill', 'preview_open', 'preview_set_bounds', 'preview_close', 'preview_navigate',
  'preview_history', 'preview_open_in_browser', 'preview_inspect', 'preview_mark', 'update_install', 'agent_send',
  'agent_approve', 'ai_feedback', 'deploy_open', 'project_open_file', 'app_quit',
];
// Answers no writer of this program makes: the service's own records passed
// through, its challenge id, the path of the export it sent, and terminal ids
// (numbers).
const OUTSIDE = ['account_code_start', 'account_overview', 'account_export', 'store_auth_spawn', 'pty_spawn'];
const VARIANT = /^(.+?)(_(missing|none|not_yet|sample|bare|no_store|unrecorded))?$/;

describe.skipIf(!fixtures)('the clients over the back end\u2019s own answers and events', () => {
  const backend = fakeBackend();
  beforeEach(() => backend.reset());

  it('every answer of every command passes its client\u2019s schema', async () => {
    const answers = readJson(path.join(fixtures!, 'answers.json')) as Record<string, unknown>;
    const forms = new Map<string, unknown[]>();
    for (const [key, value] of Object.entries(answers)) {
      const command = key.match(VARIANT)![1];
      // The sign-in states are kept as a list of forms.
      const more = command === 'account_status' ? (value as unknown[]) : [value];
      forms.set(command, [...(forms.get(command) ?? []), ...more]);
    }
    for (const command of NULL_ANSWERS) forms.set(command, [answers.frontend_log]);
    for (const [command, other] of Object.entries(SAME_WRITER)) forms.set(command, forms.get(other)!);
    const checked = new Set<string>();
    for (const [name, invoke, command] of rows) {
      if (OUTSIDE.includes(command)) continue;
      const values = forms.get(command);
      expect(values, `${command} is among the fixtures`).toBeDefined();
      for (const value of values!) {
        backend.on(command, value);
        await expect(invoke(), `${name} with ${JSON.stringify(value).slice(0, 80)}`).resolves.not.toBeUndefined();
      }
      checked.add(command);
    }
    await flush();
    expect(backend.calls('frontend_log').map((c) => c.args.message)).toEqual([]);
    expect(answers.frontend_log).toBeNull();
    // Every command a client sends is checked, or said above why not.
    expect(checked.size + OUTSIDE.length).toBe(new Set(rows.map((r) => r[2])).size);
  });

  it('keeps what the answers tell the merchant', async () => {
    const answers = readJson(path.join(fixtures!, 'answers.json'));
    backend.on('deploy_push', answers.deploy_push_unrecorded);
    expect((await C.deployClient.push('p-1', 'live', 'aurora', 'aurora')).warning).toMatch(/^Your theme is on the store, but/);
    backend.on('deploy_publish', answers.deploy_publish_unrecorded);
    expect((await C.deployClient.publish('p-1', 7, 'aurora'))?.warning).toMatch(/^Your theme is on the store, but/);
    backend.on('chat_load', answers.chat_load_missing);
    expect(await C.agentClient.chatLoad('p-1', 'chat-0001')).toBeNull();
  });

  it('every event payload reaches its listener', async () => {
    const events = readJson(path.join(fixtures!, 'app_events.json')) as Record<string, unknown[]>;
    const listeners: Record<string, (handler: (payload: unknown) => void) => () => void> = {
      'account:changed': C.accountClient.onChanged,
      'payment:done': C.accountClient.onPaymentDone,
      'setup:progress': C.appClient.onSetupProgress,
      'app:quit-requested': C.appClient.onQuitRequested,
      'theme-dev:ready': C.terminalClient.onThemeDevReady,
      'theme-dev:needs-password': C.terminalClient.onThemeDevNeedsPassword,
      'inspector:select': C.previewClient.onInspectorSelect,
      'inspector:cancel': C.previewClient.onInspectorCancel,
      'preview:loaded': C.previewClient.onLoaded,
      'preview:still': C.previewClient.onStill,
      'store-data:needed': C.storeDataClient.onNeeded,
    };
    expect(Object.keys(events).sort()).toEqual(Object.keys(listeners).sort());
    for (const [event, listen] of Object.entries(listeners)) {
      const seen: unknown[] = [];
      const stop = listen((payload) => seen.push(payload));
      await flush();
      for (const payload of events[event]) backend.emit(event, payload);
      expect(seen, event).toHaveLength(events[event].length);
      stop();
    }
    await flush();
    expect(backend.calls('frontend_log')).toEqual([]);
  });

  it('reads the update download\u2019s progress', () => {
    const messages = readJson(path.join(fixtures!, 'update_progress.json')) as unknown[];
    expect(messages.map((m) => T.UpdateProgress.parse(m).type)).toEqual(['started', 'progress', 'installing', 'started', 'installing']);
  });
});

describe('schemas refuse what screens can\u2019t use', () => {
  it.each([
    ['AppInfo', T.AppInfo, { platform: 'linux' }],
    ['AccountStatus', T.AccountStatus, { signedIn: 'true' }],
    ['Project', T.Project, { id: 'p', name: 'n', path: '/p', createdAt: 1 }],
    ['PtyEvent', T.PtyEvent, { type: 'data' }],
    ['AgentEvent', T.AgentEvent, { type: 'tool_result', id: 't', ok: 'yes' }],
    ['UpdateProgress', T.UpdateProgress, { type: 'progress', downloaded: 1 }],
  ] as const)('%s', (_name, schema, value) => {
    expect(schema.safeParse(value).success).toBe(false);
  });

  it('accepts every agent event form', () => {
    const events = [
      { type: 'brief', brief: { goal: 'g', location: 'l', doneWhen: ['d'], assumptions: [] } },
      { type: 'plan', items: [{ id: '1', part: 'p', status: 'open', note: null }], estimate: null },
      { type: 'plan_item', id: '1', status: 'done', note: 'ok' },
      { type: 'text_delta', text: 'a' },
      { type: 'message', text: 'a' },
      { type: 'tool_use', id: 'gate-1', name: 'Theme Check', summary: 'files changed' },
      { type: 'tool_result', id: 'gate-1', ok: false },
      { type: 'retry', attempt: 2, delayMs: 1500 },
      { type: 'done', ok: true, text: 'Stopped.', durationMs: null, turns: null },
      { type: 'checkpoint', sha: 'abc', files: [{ path: 'a', added: 1, removed: 0 }] },
      { type: 'credits', step: 1.5, turn: 3, balance: 100 },
      { type: 'approval', requestId: 'r', tool: 'Edit', title: 't', path: 'p', before: '', after: 'x', risky: true },
      { type: 'question', requestId: 'r', question: 'q', options: [{ label: 'a', description: 'b' }] },
      { type: 'failed', message: 'You\u2019re out of Quillmere AI credits.' },
      { type: 'glance', before: null, after: 'b64', phone: null, verdict: null, missing: [] },
    ];
    for (const e of events) expect(T.AgentEvent.safeParse(e).success, e.type).toBe(true);
  });
});
