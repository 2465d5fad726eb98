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
