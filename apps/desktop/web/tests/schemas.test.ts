// The interface's schemas against what the back end really writes.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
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
