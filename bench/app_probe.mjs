// The real application's figures, driven by WebKitWebDriver (run by
// app_probe.sh, which makes the display, the session bus and the sandbox).
//   node app_probe.mjs <app binary> <sandbox> <repository root> <result JSON> <stream MiB>
// Every time is taken inside the page (performance.now()), so WebDriver's own
// round trips never count, except where the result says so. With
// QM_PROBE_ONLY=open in the environment, only the opening's row is taken;
// with QM_PROBE_ONLY=terminal, only the terminal's.
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, openSync, rmSync, symlinkSync, writeFileSync, writeSync, closeSync } from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { paths, signInByCode, startApp, startService } from '../testing/e2e/harness.mjs';
import { memoryOf, processesOf, smapsMb } from './processes.mjs';

// The app binary is the harness's paths.app (its first argument too).
const [, sandbox, root, resultFile, mibText] = process.argv.slice(2);
const streamMiB = Number(mibText);
// QM_PROBE_ONLY=terminal: only the project opened and the terminal rows, for
// measuring the terminal alone in a fraction of the time.
const terminalOnly = process.env.QM_PROBE_ONLY === 'terminal';
const openOnly = process.env.QM_PROBE_ONLY === 'open';
// How long `yes` runs (60 s unless told), its memory read every 10 s.
const yesSeconds = Number(process.env.QM_PROBE_YES_SECONDS || 60);
// The window draws as the merchant's does, without the GL compositor that a
// WebDriver-driven window otherwise keeps for its screenshots; the probe
// takes none but on failure, and waits for that one only so long.
const DRAWN_AS_SHIPPED = ['--probe-draw-on-cpu'];
const data = path.join(process.env.XDG_DATA_HOME, 'app.quillmere.desktop');
const projectId = 'bench-project';
const projectName = 'Bench store';
const chatId = 'bench-chat-1000';
const LAST_ITEM = 'The last item of the stored chat.';
const END_MARK = 'QM-STREAM-END';
const REPLY_END = 'QM-REPLY-END';
const KEYSTROKES = 40;
const DELTAS = 2000;

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

// ---- the sandbox: signed in, the toolchain in place, one project with a stored chat

function words(seed, count) {
  const pool = ['header', 'colour', 'button', 'section', 'product', 'banner', 'price', 'image', 'blue', 'bold',
    'footer', 'menu', 'collection', 'spacing', 'font', 'café', 'naïve', 'größer', '—', 'logo'];
  let x = seed * 2654435761 % 4294967296;
  const out = [];
  for (let i = 0; i < count; i++) {
    x = (x * 1103515245 + 12345) % 2147483648;
    out.push(pool[x % pool.length]);
  }
  return out.join(' ');
}

const liquid = (n, colour) =>
  Array.from({ length: 18 }, (_, i) => (i === 7 ? `  color: ${colour};` : `<div class="line-${n}-${i}">{{ section.settings.text_${i} }}</div>`)).join('\n');

// Exchanges as a real request leaves them: the merchant's words, the steps,
// an approval with its diff, the checkpoint, the answer in Markdown, a note.
function chatItems(total) {
  const items = [];
  for (let n = 0; items.length < total - 1; n++) {
    items.push({ kind: 'user', text: `Make the ${words(n, 6)} look better (${n})` });
    if (n % 6 === 0) {
      items.push({ kind: 'brief', brief: { goal: words(n + 1, 9), location: 'sections/header.liquid', doneWhen: [words(n + 2, 5), words(n + 3, 4)], assumptions: [words(n + 4, 6)] } });
      items.push({ kind: 'plan', estimate: 12, items: [1, 2, 3].map((k) => ({ id: `p${k}`, part: words(n + k, 4), status: 'done', note: null })) });
    }
    items.push({ kind: 'tool', id: `r${n}`, name: 'Read', summary: 'sections/header.liquid', ok: true });
    items.push({ kind: 'tool', id: `g${n}`, name: 'Grep', summary: words(n, 2), ok: true });
    items.push({ kind: 'tool', id: `e${n}`, name: 'Edit', summary: 'sections/header.liquid', ok: true, ask: { requestId: `a${n}`, answer: 'allow' } });
    items.push({ kind: 'approval', requestId: `a${n}`, tool: 'Edit', title: 'Edit sections/header.liquid', path: 'sections/header.liquid', before: liquid(n, 'red'), after: liquid(n, 'blue'), risky: n % 9 === 0, answer: 'allow' });
    items.push({ kind: 'checkpoint', sha: (n * 7919).toString(16).padStart(40, '0'), files: [{ path: 'sections/header.liquid', added: 1, removed: 1 }], undone: false, credits: 2.5 });
    items.push({
      kind: 'assistant', streaming: false,
      text: `I changed **the header** in \`sections/header.liquid\`:\n\n- ${words(n, 8)}\n- ${words(n + 9, 7)}\n\n\`\`\`liquid\n{{ section.settings.text }}\n\`\`\`\n\n${words(n + 3, 30)}.`,
    });
    if (n % 4 === 3) items.push({ kind: 'note', tone: 'muted', text: `Used ${n % 10}.5 credits.` });
  }
  items.length = total - 1;
  items.push({ kind: 'assistant', streaming: false, text: LAST_ITEM });
  return items;
}

function seed(data, { signedIn = true } = {}) {
  mkdirSync(data, { recursive: true });
  // A stored sign-in, read as plain JSON; its service is a closed loopback port.
  if (signedIn) writeFileSync(path.join(data, 'secrets.json'), JSON.stringify({ install_id: 'bench-install', refresh_token: 'bench-refresh', user_id: 'user-bench' }), { mode: 0o600 });
  // The toolchain counts as installed: Node.js, the CLI's link and the marker.
  const runtime = path.join(data, 'runtime');
  mkdirSync(path.join(runtime, 'node-22.23.3/bin'), { recursive: true });
  symlinkSync(process.execPath, path.join(runtime, 'node-22.23.3/bin/node'));
  // The fake CLI installed as npm would install the real one: it keeps its
  // run log beside itself, in the sandbox.
  const cli = path.join(runtime, 'shopify-cli-4.8.2/node_modules');
  mkdirSync(path.join(cli, '@shopify/cli/bin'), { recursive: true });
  mkdirSync(path.join(cli, '.bin'));
  cpSync(path.join(root, 'testing/fake_shopify_cli/fake_shopify.js'), path.join(cli, '@shopify/cli/bin/run.js'));
  symlinkSync('../@shopify/cli/bin/run.js', path.join(cli, '.bin/shopify'));
  writeFileSync(path.join(runtime, 'shopify-cli-4.8.2/.ready'), '');
  const folder = path.join(sandbox, `projects/bench-store-${path.basename(data)}`);
  cpSync(path.join(root, 'testing/themes/theme_check_small'), folder, { recursive: true });
  // A request checkpoints the project: it needs its repository.
  if (!signedIn) {
    const git = (...args) => spawnSync('git', ['-C', folder, '-c', 'user.name=Bench', '-c', 'user.email=bench@example.com', ...args]);
    git('init', '-q');
    git('add', '-A');
    git('commit', '-qm', 'Theme');
  }
  writeFileSync(path.join(data, 'projects.json'), JSON.stringify([{ id: projectId, name: projectName, path: folder, storeDomain: null, createdAt: 1765000000000 }]));
  const now = Date.now();
  mkdirSync(path.join(data, 'chats', projectId), { recursive: true });
  writeFileSync(path.join(data, 'chats', projectId, `${chatId}.json`),
    JSON.stringify({ id: chatId, title: 'A thousand items', createdAt: now - 3600000, updatedAt: now, items: chatItems(1000), aiHistory: [] }));
}

// The stream: lines of 1- to 4-byte characters with colour escapes, like the
// terminal benchmark's, and the shell that sends it when the probe says so.
function writeStream() {
  const pieces = ['a', 'b', 'c', 'd', 'e', ' ', '0', 'é', 'ß', '€', '—', '日', '本', '😀', '🎨', '\x1b[31m', '\x1b[1;32m', '\x1b[0m'];
  let x = 7;
  let block = '';
  let size = 0;
  for (;;) {
    let line = '';
    for (let i = 0; i < 70; i++) {
      x = (x * 1103515245 + 12345) % 2147483648;
      line += pieces[x % pieces.length];
    }
    line += '\x1b[0m\n';
    const length = Buffer.byteLength(line);
    if (size + length >= 1 << 20) break;
    block += line;
    size += length;
  }
  // An ASCII line makes the block exactly one MiB.
  block += `${'.'.repeat((1 << 20) - size - 1)}\n`;
  const bytes = Buffer.from(block);
  const file = path.join(sandbox, 'stream.txt');
  const fd = openSync(file, 'w');
  for (let i = 0; i < streamMiB; i++) writeSync(fd, bytes);
  closeSync(fd);
  const fifo = path.join(sandbox, 'stream.go');
  spawnSync('mkfifo', [fifo]);
  writeFileSync(process.env.SHELL, `#!/bin/bash
[ $# -gt 0 ] && exec /bin/bash "$@"
read -r _ < '${fifo}'
cat '${file}'
printf '%s\\n' 'QM-STREAM-''END'
exec /bin/bash --norc -i
`, { mode: 0o755 });
  return { file, fifo, bytes: bytes.length * streamMiB };
}

// ---- tmux: the same stream in a detached session, timed to its end
function tmuxStream(file) {
  const socket = `qm-probe-${process.pid}`;
  const begin = performance.now();
  const started = spawnSync('tmux', ['-L', socket, '-f', '/dev/null', 'new-session', '-d', '-x', '200', '-y', '50',
    `cat '${file}'; tmux -L ${socket} wait-for -S qm-done; sleep 60`]);
  const waited = started.status === 0 && spawnSync('tmux', ['-L', socket, 'wait-for', 'qm-done']).status === 0;
  const ms = performance.now() - begin;
  spawnSync('tmux', ['-L', socket, 'kill-server']);
  if (!waited) throw new Error('tmux failed');
  return ms;
}

// ---- WebDriver
// In the page: resolves after the next painted frame (two animation frames).
const PAINTED = 'const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

// In the page: reports each stretch the main thread was busy (the gap in a
// chain of messages to itself) to `record`, for as long as `going()` holds.
const WATCH_BUSY = `const watchBusy = (record, going) => {
  let last = performance.now();
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    record(now - last);
    last = now;
    if (going()) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
};`;

// Waits in the page for `test` to hold, checking once per frame.
const WAIT_FOR = `const waitFor = (test, ms) => new Promise((resolve, reject) => {
  const end = performance.now() + ms;
  const look = () => { const v = test(); if (v) resolve(v); else if (performance.now() > end) reject(new Error('timed out')); else requestAnimationFrame(look); };
  look();
});`;

async function composerReady(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    ${PAINTED} ${WAIT_FOR}
    (async () => {
      const open = await waitFor(() => document.querySelector('.qm-featured-picture'), 30000);
      await painted();
      // When React puts the field in the page, beside when a frame first shows it.
      let inserted = null;
      const watch = new MutationObserver(() => {
        if (inserted === null && document.querySelector('textarea[aria-label="Message"]')) inserted = performance.now() - t0;
      });
      watch.observe(document.body, { childList: true, subtree: true });
      // The longest stretch the page's main thread was busy, from a chain of
      // messages to itself: it tells our scripts' time from the frames' wait.
      let last = performance.now();
      let busiest = 0;
      let pinging = true;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        busiest = Math.max(busiest, now - last);
        last = now;
        if (pinging) channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
      const t0 = performance.now();
      open.click();
      let appeared = null;
      const field = await waitFor(() => {
        const f = document.querySelector('textarea[aria-label="Message"]');
        if (f && appeared === null) appeared = performance.now() - t0;
        if (!f || f.disabled || f.readOnly) return null;
        f.focus();
        return document.activeElement === f ? f : null;
      }, 30000);
      await painted();
      const ms = performance.now() - t0;
      pinging = false;
      watch.disconnect();
      done({ ok: true, ms, appeared, inserted, busiest });
    })().catch((e) => done({ ok: false, error: String(e) }));`);
}

// Opens the stored chat from the chat list, `rounds` times (a new chat between
// them), each to its last item laid out; then the same markup as static HTML.
async function chatOpen(driver, rounds) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const rounds = arguments[0];
    const lastText = arguments[1];
    ${PAINTED} ${WAIT_FOR}
    const lastLaidOut = () => {
      const cards = document.querySelector('.qm-timeline');
      if (!cards || !cards.textContent.includes(lastText)) return null;
      cards.lastElementChild?.getBoundingClientRect();
      return cards;
    };
    (async () => {
      const ours = [];
      let markup = '';
      for (let round = 0; round < rounds; round++) {
        document.querySelector('button[aria-label="New chat"]').click();
        await waitFor(() => !document.querySelector('.qm-timeline')?.textContent.includes(lastText), 10000);
        document.querySelector('button[aria-label="Chat history"]').click();
        const row = await waitFor(() => [...document.querySelectorAll('.qm-chat-row')].find((b) => b.textContent.includes('A thousand items')), 10000);
        await painted();
        const t0 = performance.now();
        row.click();
        const cards = await waitFor(lastLaidOut, 30000);
        await painted();
        ours.push(performance.now() - t0);
        // The older items come in after the end shows: the static copy gets
        // every one of them.
        await waitFor(() => !cards.hasAttribute('aria-busy'), 30000);
        markup = cards.outerHTML;
      }
      const host = document.querySelector('.qm-timeline').parentElement;
      const statics = [];
      for (let round = 0; round < rounds; round++) {
        await painted();
        const t0 = performance.now();
        const box = document.createElement('div');
        box.innerHTML = markup;
        host.appendChild(box);
        box.firstElementChild.lastElementChild?.getBoundingClientRect();
        await painted();
        statics.push(performance.now() - t0);
        box.remove();
      }
      const cards = document.querySelectorAll('.qm-timeline > :not(.qm-run), .qm-timeline > .qm-run > *').length;
      done({ ok: true, ours, statics, items: cards });
    })().catch((e) => done({ ok: false, error: String(e) }));`, rounds, LAST_ITEM);
}

// In the open 1,000-item chat: keys typed into the composer through
// WebDriver, each timed in the page from its keydown to the end of the frame
// that shows it (the frame's own message after its animation callbacks); with
// the parts: the page's own handling of the key (the edit, the draft's state)
// and the frame from its start (its style, layout and painting).
async function keystrokes(driver, count) {
  await driver.executeScript(`
    window.__qmKeys = [];
    const field = document.querySelector('textarea[aria-label="Message"]');
    let key = null;
    field.addEventListener('keydown', (e) => {
      const start = e.timeStamp;
      key = { start, handled: performance.now(), script: null };
      const mine = key;
      requestAnimationFrame(() => {
        const frame = performance.now();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          const now = performance.now();
          window.__qmKeys.push({ ms: now - start, frame: now - frame, delivered: mine.handled - start, script: mine.script, toFrame: frame - start });
        };
        channel.port2.postMessage(0);
      });
    });
    // The page's own work for the key: from keydown to the end of the task
    // that handled its input (the draft's state and the text field's update).
    field.addEventListener('input', () => {
      const mine = key;
      if (!mine) return;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { mine.script = performance.now() - mine.handled; };
      channel.port2.postMessage(0);
    });`);
  const field = await driver.findElement(By.css('textarea[aria-label="Message"]'));
  for (let i = 0; i < count; i++) {
    await field.sendKeys('abcdefghij'[i % 10]);
    await new Promise((r) => setTimeout(r, 30));
  }
  await driver.wait(async () => (await driver.executeScript('return window.__qmKeys.length;')) >= count, 10000);
  const times = await driver.executeScript('return window.__qmKeys.slice();');
  await driver.executeScript(`
    const field = document.querySelector('textarea[aria-label="Message"]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, '');
    field.dispatchEvent(new Event('input', { bubbles: true }));`);
  return times;
}

// A reply of DELTAS text deltas from the fake service into the open 1,000-item
// chat: the longest gap between two frames from sending until the whole reply
// shows and the request is over.
async function streamedReply(driver) {
  const field = await driver.findElement(By.css('textarea[aria-label="Message"]'));
  await field.sendKeys('Write a long reply');
  await driver.executeScript(`
    window.__qmFrames = { longest: 0, longestAt: 0, busiest: 0, frames: 0, over: 0, done: false };
    const begin = performance.now();
    let last = begin;
    const frame = () => {
      const now = performance.now();
      if (now - last > window.__qmFrames.longest) {
        window.__qmFrames.longest = now - last;
        window.__qmFrames.longestAt = last - begin;
      }
      if (now - last > 50) window.__qmFrames.over++;
      window.__qmFrames.frames++;
      last = now;
      if (!window.__qmFrames.done) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // The page's own longest busy stretch meanwhile: a long frame with a
    // short one here waited outside the page.
    ${WATCH_BUSY}
    watchBusy((ms) => { window.__qmFrames.busiest = Math.max(window.__qmFrames.busiest, ms); }, () => !window.__qmFrames.done);
    const end = arguments[0];
    const watch = () => {
      const bubbles = document.querySelectorAll('.qm-bubble.assistant');
      const reply = bubbles[bubbles.length - 1];
      if (reply && reply.textContent.includes(end) && !document.querySelector('.qm-working')) window.__qmFrames.done = true;
      else setTimeout(watch, 20);
    };
    watch();`, REPLY_END);
  const started = performance.now();
  await field.sendKeys('\uE007');
  await driver.wait(async () => driver.executeScript('return window.__qmFrames.done;'), 120000).catch(async () => {
    const last = await driver.executeScript('return [...document.querySelector(".qm-timeline").children].slice(-4).map((c) => c.textContent.slice(0, 200));');
    throw new Error(`the streamed reply never ended; the chat ends with ${JSON.stringify(last)}`);
  });
  const frames = await driver.executeScript('return window.__qmFrames;');
  return { ...frames, ms: performance.now() - started };
}

// The streamed reply needs a service that streams: a second session of the
// app with a data folder of its own, signed in against the fake service.
async function streamSession() {
  if (!paths.fakeService) return null;
  const deltas = Array.from({ length: DELTAS }, (_, i) => (i % 40 === 39 ? `${words(i, 3)}.\n\n` : `${words(i, 1)} `));
  const text = `${deltas.join('')}${REPLY_END}`;
  const service = await startService({
    script: {
      '/ai/credits': { body: { monthly: 1000, packs: 0, total: 1000 } },
      '/ai/chat': {
        lines: [
          ...deltas.map((piece) => ({ type: 'delta', text: piece })),
          { type: 'delta', text: REPLY_END },
          { type: 'done', message: { role: 'assistant', content: text }, finishReason: 'stop', credits: 1.5, balance: { total: 990 }, usage: { promptTokens: 1200, cachedTokens: 800 } },
        ],
        gapMs: 1,
      },
    },
    user: 'user-bench', email: 'merchant@example.com', code: '123456',
  });
  const second = path.join(path.dirname(data), 'stream-data');
  const folder = path.join(second, 'app.quillmere.desktop');
  seed(folder, { signedIn: false });
  const app = await startApp({ service, env: { XDG_DATA_HOME: second }, args: DRAWN_AS_SHIPPED });
  try {
    if ((await app.screen()) === 'sign-in' || (await app.driver.wait(async () => (await app.screen()) === 'sign-in', 15000).then(() => true, () => false))) await signInByCode(app);
    await app.waitForScreen('home');
    await app.openStore(projectName);
    await app.find('textarea[aria-label="Message"]');
    await app.driver.manage().setTimeouts({ script: 300000 });
    const opened = await chatOpen(app.driver, 1);
    if (!opened.ok) throw new Error(`chat: ${opened.error}`);
    const long = await streamedReply(app.driver);
    // The same reply into a new chat: what the stream costs without the timeline.
    await app.driver.executeScript('document.querySelector(\'button[aria-label="New chat"]\').click();');
    const empty = await streamedReply(app.driver);
    return { ...long, emptyLongest: empty.longest, emptyBusiest: empty.busiest };
  } finally {
    await app.stop?.();
    await service.stop();
  }
}

// Shows the terminal panel (the workspace keeps it built but hidden) with its
// shell tab, and starts recording how late the page answers each click.
async function showShell(driver) {
  await driver.executeScript(`
    document.querySelector('button[aria-label="New chat"]').click();
    const panel = document.querySelector('.qm-terminal-panel');
    panel.hidden = false;
    panel.parentElement.style.gridTemplateRows = '52px 1fr 260px';
    window.__qmClicks = [];
    document.addEventListener('click', (e) => {
      if (!e.isTrusted) return;
      const handled = performance.now();
      requestAnimationFrame(() => window.__qmClicks.push({ handled: handled - e.timeStamp, painted: performance.now() - e.timeStamp }));
    }, true);`);
  const tab = await driver.findElement(By.xpath("//div[@class='qm-terminal-tabs']//button[normalize-space()='terminal']"));
  await tab.click();
  await driver.wait(async () => driver.executeScript(
    "const p = [...document.querySelectorAll('.qm-terminal-pane')].find((x) => !x.hidden); return !!p && !!p.querySelector('.xterm-rows');"), 10000);
  return tab;
}

async function terminalStream(driver, stream, tab) {
  // The page notes the time the end mark shows on screen.
  await driver.executeScript(`
    const pane = [...document.querySelectorAll('.qm-terminal-pane')].find((x) => !x.hidden);
    const rows = pane.querySelector('.xterm-rows');
    window.__qmStream = { start: performance.timeOrigin + performance.now(), end: null, busiest: 0, frames: [] };
    // The longest stretch the main thread was busy and the gaps between
    // frames, while the stream runs.
    ${WATCH_BUSY}
    watchBusy((ms) => { window.__qmStream.busiest = Math.max(window.__qmStream.busiest, ms); }, () => window.__qmStream.end === null);
    let lastFrame = performance.now();
    const frame = (now) => {
      window.__qmStream.frames.push(now - lastFrame);
      lastFrame = now;
      if (window.__qmStream.end === null) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const seen = new MutationObserver(() => {
      if (rows.textContent.includes(arguments[0])) {
        window.__qmStream.end = performance.timeOrigin + performance.now();
        seen.disconnect();
      }
    });
    seen.observe(rows, { childList: true, subtree: true, characterData: true });`, END_MARK);
  const begin = performance.timeOrigin + performance.now();
  // Writing to the FIFO lets the waiting shell's read return.
  const go = spawnSync('timeout', ['30', 'sh', '-c', `echo go > '${stream.fifo}'`]);
  if (go.status !== 0) throw new Error("the shell terminal never waited for the stream");
  const roundTrips = [];
  const limit = Date.now() + 600000;
  for (;;) {
    const sent = performance.now();
    await tab.click();
    roundTrips.push(performance.now() - sent);
    const end = await driver.executeScript('return window.__qmStream.end;');
    if (end) {
      const clicks = await driver.executeScript('return window.__qmClicks;');
      const { busiest, frames } = await driver.executeScript('return window.__qmStream;');
      return { ms: end - begin, clicks, roundTrips, busiest, frames };
    }
    if (Date.now() > limit) throw new Error('the stream never ended on screen');
    await new Promise((r) => setTimeout(r, 150));
  }
}

// `yes` typed into the shown terminal's shell (an ordinary shell once the
// stream is over) and left running for a minute: the application's and its
// web process's resident memory 10 s and 60 s in (and every 10 s between,
// with the web process's anonymous and file-backed parts). Endless output must
// not pile up anywhere between the pty and the emulator.
async function yesForAMinute(driver) {
  const input = await driver.executeScript(
    "return [...document.querySelectorAll('.qm-terminal-pane')].find((x) => !x.hidden).querySelector('.xterm-helper-textarea');");
  await input.sendKeys('yes', Key.ENTER);
  const started = Date.now();
  const at = async (seconds) => {
    await new Promise((r) => setTimeout(r, Math.max(0, started + seconds * 1000 - Date.now())));
    const memory = memoryOf(paths.app);
    const web = processesOf(paths.app)?.web[0];
    return { seconds, ...memory, interface_web_smaps: web ? smapsMb(web) : null };
  };
  const samples = [];
  for (let s = 10; s <= yesSeconds; s += 10) samples.push(await at(s));
  const shown = await driver.executeScript(
    "return [...document.querySelectorAll('.qm-terminal-pane')].find((x) => !x.hidden).querySelector('.xterm-rows').textContent.includes('yy');");
  await input.sendKeys(Key.chord(Key.CONTROL, 'c'));
  return { early: samples[0], late: samples.at(-1), samples, shown };
}

seed(data);
const stream = writeStream();
let session;
let driver;
let failed = false;
const result = {};
try {
  // WebKitWebDriver, then the app with --automation, once it has drawn its frame.
  session = await startApp({ args: DRAWN_AS_SHIPPED });
  driver = session.driver;
  // The in-page measures wait for their own ends; a loaded machine may need long.
  await driver.manage().setTimeouts({ script: 300000 });

  const ready = await composerReady(driver);
  if (!ready.ok) throw new Error(`composer: ${ready.error}`);
  result.composer_ready_ms = ready.ms;
  result.composer_inserted_ms = ready.inserted;
  result.composer_shown_ms = ready.appeared;
  result.composer_main_thread_longest_ms = ready.busiest;

  if (!terminalOnly && !openOnly) {
    const chat = await chatOpen(driver, 5);
    if (!chat.ok) throw new Error(`chat: ${chat.error}`);
    result.chat_open_ms = median(chat.ours);
    result.chat_static_ms = median(chat.statics);
    result.chat_rounds = { ours: chat.ours, static: chat.statics, cards: chat.items };
    const keys = await keystrokes(driver, KEYSTROKES);
    result.chat_keys = keys.length;
    result.chat_key_median_ms = median(keys.map((k) => k.ms));
    result.chat_key_max_ms = Math.max(...keys.map((k) => k.ms));
    result.chat_key_frame_median_ms = median(keys.map((k) => k.frame));
    result.chat_key_script_median_ms = median(keys.map((k) => k.script ?? 0));
    result.chat_key_delivered_median_ms = median(keys.map((k) => k.delivered));
    result.chat_key_to_frame_median_ms = median(keys.map((k) => k.toFrame));
    // The same keys in an empty chat: what typing costs without the timeline.
    await driver.executeScript('document.querySelector(\'button[aria-label="New chat"]\').click();');
    const bare = await keystrokes(driver, KEYSTROKES);
    result.chat_key_empty_median_ms = median(bare.map((k) => k.ms));
    result.chat_key_empty_frame_median_ms = median(bare.map((k) => k.frame));
    result.chat_key_empty_script_median_ms = median(bare.map((k) => k.script ?? 0));
    result.chat_key_empty_delivered_median_ms = median(bare.map((k) => k.delivered));
  }

  // QM_PROBE_CHAT_ONLY leaves out the terminal's rows: a quicker run when
  // only the chat is being measured.
  if (!process.env.QM_PROBE_CHAT_ONLY && !openOnly) {
    const webNow = () => { const web = processesOf(paths.app)?.web[0]; return web ? smapsMb(web) : null; };
    const tab = await showShell(driver);
    result.terminal_web_before_smaps = webNow();
    const streamed = await terminalStream(driver, stream, tab);
    result.terminal_web_after_smaps = webNow();
    const tmuxMs = tmuxStream(stream.file);
    const mib = stream.bytes / (1 << 20);
    result.stream_mib = mib;
    result.terminal_ms = streamed.ms;
    result.terminal_mib_s = mib / (streamed.ms / 1000);
    result.tmux_ms = tmuxMs;
    result.tmux_mib_s = mib / (tmuxMs / 1000);
    result.clicks = streamed.clicks.length;
    result.click_max_ms = Math.max(0, ...streamed.clicks.map((c) => c.painted));
    result.click_median_ms = streamed.clicks.length ? median(streamed.clicks.map((c) => c.painted)) : null;
    result.click_round_trip_max_ms = Math.max(0, ...streamed.roundTrips);
    // How long a click waited for its handler, of the wait for its frame.
    result.click_handled_median_ms = streamed.clicks.length ? median(streamed.clicks.map((c) => c.handled)) : null;
    result.click_handled_max_ms = Math.max(0, ...streamed.clicks.map((c) => c.handled));
    result.stream_main_thread_longest_ms = streamed.busiest;
    result.stream_frame_median_ms = median(streamed.frames);
    result.stream_frame_max_ms = Math.max(...streamed.frames);
    result.stream_frames_over_50_ms = streamed.frames.filter((f) => f > 50).length;
    result.stream_frames = streamed.frames.length;

    const yes = await yesForAMinute(driver);
    if (!yes.shown) throw new Error("the terminal panel never showed yes's output");
    result.yes_app_10s_mb = yes.early.app_mb;
    result.yes_app_60s_mb = yes.late.app_mb;
    result.yes_web_10s_mb = yes.early.interface_web_mb;
    result.yes_web_60s_mb = yes.late.interface_web_mb;
    result.yes_samples = yes.samples.map((m) => ({ seconds: m.seconds, app_mb: m.app_mb, web_mb: m.interface_web_mb, web_smaps: m.interface_web_smaps }));
  }

  // The app runs once at a time: the first session ends before the second.
  await session.stop();
  session = null;
  const reply = terminalOnly || openOnly ? null : await streamSession().catch((error) => {
    console.error('[app_probe] the streamed reply failed:', error);
    return null;
  });
  if (reply) {
    result.chat_stream_deltas = DELTAS;
    result.chat_stream_longest_frame_ms = reply.longest;
    result.chat_stream_frames = reply.frames;
    result.chat_stream_frames_over_50_ms = reply.over;
    result.chat_stream_empty_longest_frame_ms = reply.emptyLongest;
    result.chat_stream_longest_frame_at_ms = reply.longestAt;
    result.chat_stream_main_thread_longest_ms = reply.busiest;
    result.chat_stream_empty_main_thread_longest_ms = reply.emptyBusiest;
    result.chat_stream_ms = reply.ms;
  }
  console.log(JSON.stringify(result));
  writeFileSync(resultFile, `${JSON.stringify(result, null, 2)}\n`);
} catch (error) {
  failed = true;
  console.error('[app_probe] failed:', error);
  if (driver) {
    try {
      const shot = await Promise.race([driver.takeScreenshot(), new Promise((resolve) => setTimeout(resolve, 10000, null))]);
      if (shot) writeFileSync(`${resultFile}.failure.png`, Buffer.from(shot, 'base64'));
    } catch (_) {}
  }
} finally {
  if (session) await session.stop();
  rmSync(stream.file, { force: true });
}
process.exit(failed ? 1 : 0);
