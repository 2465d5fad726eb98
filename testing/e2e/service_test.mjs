// The fake service program as the end-to-end scripts use it through the
// harness: reply sequences whose last reply repeats, streamed JSON Lines, a
// script reloaded while it runs, and the request log.
//   node service_test.mjs <app binary> <artefacts folder>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { run, startService } from './harness.mjs';

// One request: the status, the body, and when each piece of it came.
const request = (service, method, path, body) =>
  new Promise((resolve, reject) => {
    const url = new URL(path, service.baseUrl);
    const started = Date.now();
    const req = https.request(url, { method, ca: readFileSync(service.caFile), headers: { 'content-type': 'application/json' } }, (res) => {
      const pieces = [];
      res.setEncoding('utf8');
      res.on('data', (text) => pieces.push({ text, at: Date.now() - started }));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: pieces.map((p) => p.text).join(''), pieces }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });

await run(async () => {
  const service = await startService({
    script: {
      '/ai/credits': [{ body: { total: 30 } }, { status: 500, body: { error: 'busy', message: 'Try later.' } }, { body: { total: 29 } }],
      '/ai/chat': { lines: [{ type: 'delta', text: 'Hel' }, { type: 'delta', text: 'lo' }, { type: 'done', credits: 1 }], gapMs: 150 },
      '/notes': { body: 'plain words', contentType: 'text/plain' },
    },
  });

  // A sequence in order, then its last reply again and again.
  const credits = [];
  for (let i = 0; i < 4; i++) credits.push(await request(service, 'GET', '/ai/credits'));
  assert.deepEqual(credits.map((r) => [r.status, JSON.parse(r.body)]), [
    [200, { total: 30 }], [500, { error: 'busy', message: 'Try later.' }], [200, { total: 29 }], [200, { total: 29 }],
  ]);
  assert.equal((await request(service, 'GET', '/notes')).body, 'plain words');

  // The stream: one JSON value per line, its lines spread out in time.
  const chat = await request(service, 'POST', '/ai/chat', '{"messages":[]}');
  assert.equal(chat.type, 'application/x-ndjson');
  assert.deepEqual(chat.body.split('\n').filter(Boolean).map((l) => JSON.parse(l)), [
    { type: 'delta', text: 'Hel' }, { type: 'delta', text: 'lo' }, { type: 'done', credits: 1 },
  ]);
  // Two gaps of 150 ms come before the last line: it can't arrive sooner after
  // the request, however late a busy machine reads the first.
  assert.ok(chat.pieces.at(-1).at >= 300, `the lines came together: ${JSON.stringify(chat.pieces)}`);

  // Unscripted paths answer 404 with the service's error object.
  const missing = await request(service, 'GET', '/nothing/here?x=1');
  assert.equal(missing.status, 404);
  assert.equal(JSON.parse(missing.body).error, 'not_found');

  // A new script: its paths start afresh, the others keep theirs.
  await service.setScript({ '/ai/credits': [{ body: { total: 7 } }, { body: { total: 6 } }] });
  assert.deepEqual(JSON.parse((await request(service, 'GET', '/ai/credits')).body), { total: 7 });
  assert.equal((await request(service, 'GET', '/notes')).body, 'plain words');
  await assert.rejects(service.setScript('not an object'), /refused/);
  assert.deepEqual(JSON.parse((await request(service, 'GET', '/ai/credits')).body), { total: 6 });

  // Every request in the log, in order, with its method, query and body.
  const chatLogged = await service.waitForRequest('/ai/chat');
  assert.equal(chatLogged.method, 'POST');
  assert.deepEqual(chatLogged.json, { messages: [] });
  assert.equal((await service.waitForRequest('/nothing/here')).query, 'x=1');
  await service.waitForRequest('/ai/credits', { count: 6 });
  assert.deepEqual(service.requests().map((r) => r.path), [
    '/ai/credits', '/ai/credits', '/ai/credits', '/ai/credits', '/notes', '/ai/chat', '/nothing/here',
    '/ai/credits', '/notes', '/ai/credits',
  ]);
});
