// What the workspace and chat scripts share on top of the harness: a store
// project opened in the workspace with its preview on, the model's scripted
// replies, and looks at the Xvfb display where the native preview draws.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import {
  By, STUCK, fakeScenario, note, screenshot, seedProject, seedToolchain, signInByCode, startApp, startService,
} from './harness.mjs';

export const STORE = 'aurora-coffee.myshopify.com';
export const HANDLE = 'aurora-coffee';
export const STOREFRONT_PASSWORD = 'roast-2024';
const THEME_ACCESS = 'shptka_0123456789abcdef0123456789abcdef';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The theme dev server holds port 9292 as the real one does; a run of another
// checkout's tests on the same machine, or the server of the script run just
// before this one, may hold it for a while.
export async function waitForPort9292Free(timeout = 240000) {
  const end = Date.now() + timeout;
  for (;;) {
    const taken = await new Promise((resolve) => {
      const socket = net.connect(9292, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (!taken) return;
    if (Date.now() > end) throw new Error('port 9292 stays taken by another program');
    await new Promise((r) => setTimeout(r, 1000));
  }
}

// The replies every session needs: a balance, the built-in levels.
export const BASE_SCRIPT = {
  '/ai/credits': { body: { monthly: 1000, packs: 0, total: 1000 } },
};

// One model step as the service streams it: optional text deltas, then the
// step's final line with the message (text and/or tool calls).
export function modelStep({ text = null, calls = [], deltas = [], credits = 1.5, balance = 990, gapMs = 0 } = {}) {
  const message = { role: 'assistant', content: text };
  if (calls.length) message.tool_calls = calls;
  return {
    lines: [
      ...deltas.map((piece) => ({ type: 'delta', text: piece })),
      {
        type: 'done', message, finishReason: calls.length ? 'tool_calls' : 'stop', credits,
        balance: { total: balance }, usage: { promptTokens: 1200, cachedTokens: 800 },
      },
    ],
    gapMs,
  };
}

export const toolCall = (id, name, args) => ({ id, type: 'function', function: { name, arguments: JSON.stringify(args) } });

// The text of the last user message of a model request.
export function lastUserText(request) {
  const messages = request.json?.messages ?? [];
  const user = [...messages].reverse().find((m) => m.role === 'user');
  if (!user) return '';
  return typeof user.content === 'string' ? user.content : user.content.map((part) => part.text ?? '').join('');
}

// Signed in, with the store's Theme Access password saved and its project
// open in the workspace. Chip texts are recorded from before the workspace
// draws (window.__chips), so short-lived ones are seen too.
export async function openStoreProject({ script = {}, scenario = fakeScenario('e2e_store') } = {}) {
  const service = await startService({ script: { ...BASE_SCRIPT, ...script }, user: 'user-e2e', email: 'merchant@example.com', code: '123456' });
  const toolchain = seedToolchain({ scenario });
  const project = seedProject({ name: HANDLE, theme: '../e2e/themes/aurora', storeDomain: STORE });
  const app = await startApp({ service });
  await signInByCode(app);
  await app.waitForScreen('home');
  await invoke(app, 'store_save_password', { domain: STORE, password: THEME_ACCESS });
  await recordChips(app);
  await waitForPort9292Free();
  await app.openStore(HANDLE);
  return { service, toolchain, project, app };
}

// Calls a command over the page's bridge; rejects with its message.
export async function invoke(app, cmd, args = {}) {
  const answer = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__QUILLMERE__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error?.message ?? error) }));`,
    cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.value;
}

export async function recordChips(app) {
  await app.driver.executeScript(`
    window.__chips = [];
    const seen = () => {
      const chip = document.querySelector('.qm-workspace-header .qm-chip');
      const text = chip ? chip.textContent : null;
      if (text && window.__chips[window.__chips.length - 1] !== text) window.__chips.push(text);
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__loads = [];
    window.__QUILLMERE__.listen('preview:loaded', (event) => window.__loads.push(event.payload.path));`);
}

// Waits for the preview's `count`th page load since the project opened; its path.
export async function waitForLoad(app, count, timeout = 30000) {
  await app.driver.wait(async () => (await app.driver.executeScript('return window.__loads.length')) >= count, timeout,
    `the preview never loaded page ${count}`);
  await sleep(700); // painted
  return app.driver.executeScript('return window.__loads[arguments[0] - 1]', count);
}
export const loadCount = (app) => app.driver.executeScript('return window.__loads.length');
export const chipLog = (app) => app.driver.executeScript('return window.__chips.slice()');
export const chips = (app) =>
  app.driver.executeScript('return [...document.querySelectorAll(".qm-workspace-header .qm-chip")].map((e) => e.textContent)');

// The chips follow child processes (the theme dev server starts through the
// toolchain's search path); on a CI machine busy with sanitized tests that can
// take far longer than on a quiet one.
export async function waitForChip(app, text, timeout = 150000) {
  await app.driver.wait(async () => (await chips(app)).includes(text), timeout, `the header never showed "${text}"`).catch(async (error) => {
    error.message += ` (it shows ${JSON.stringify(await chips(app).catch(() => []))})`;
    throw error;
  });
}

// Where the preview's slot lies on the display, in display pixels.
export async function slotOnDisplay(app) {
  const window = await app.driver.manage().window().getRect();
  const slot = await app.driver.executeScript(
    'const el = document.querySelector(".qm-preview-slot"); if (!el || el.hidden) return null;' +
    'const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };');
  if (!slot) return null;
  return { x: window.x + slot.x, y: window.y + slot.y, width: slot.width, height: slot.height };
}

// The colour of one pixel of a display screenshot, as [r, g, b].
export function pixel(png, x, y) {
  const out = execFileSync('convert', [png, '-crop', `1x1+${Math.round(x)}+${Math.round(y)}`, '-depth', '8', 'txt:-'], { encoding: 'utf8', timeout: STUCK });
  const match = out.match(/\((\d+),(\d+),(\d+)/);
  assert.ok(match, `no pixel in ${out}`);
  return match.slice(1, 4).map(Number);
}

// The first row (from the top) of the region where a pixel is near white,
// in display pixels; null when none is.
export function firstWhiteRow(png, { x, y, width, height }) {
  const out = execFileSync('convert', [png, '-crop', `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`,
    '+repage', '-depth', '8', 'txt:-'], { encoding: 'utf8', maxBuffer: 64 << 20, timeout: STUCK });
  let first = null;
  for (const match of out.matchAll(/^(\d+),(\d+): \((\d+),(\d+),(\d+)/gm)) {
    const [row, r, g, b] = [Number(match[2]), Number(match[3]), Number(match[4]), Number(match[5])];
    if (r > 235 && g > 235 && b > 235 && (first === null || row < first)) first = row;
  }
  return first === null ? null : y + first;
}

// The stand-in store page's banner is a brown gradient; the app's own
// surfaces are near-black.
export const isBanner = ([r, g, b]) => r > 90 && r > b + 40 && g > 40;

// Waits until the preview slot shows the stand-in page's banner on the
// display; the screenshot that showed it.
export async function waitForBanner(app, name, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const slot = await slotOnDisplay(app);
    const png = await screenshot(name);
    if (slot && isBanner(pixel(png, slot.x + slot.width / 2, slot.y + 150))) return { png, slot };
    if (Date.now() > end) throw new Error(`the preview slot never showed the store page (${name}.png)`);
    await sleep(500);
  }
}

// Clicks the display at (x, y) as a person would: the pointer moves there
// first, so the page under it sees it arrive.
export async function clickDisplay(x, y) {
  execFileSync('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y))], { timeout: STUCK });
  await sleep(300);
  execFileSync('xdotool', ['click', '1'], { timeout: STUCK });
}

// Pick mode on, then a click in the native preview on the banner's heading
// (the first white text below the page's header, across the middle of the
// banner) of `shown`, the screenshot and slot waitForBanner answered.
// Resolves once the chat shows the pick's context and pick mode has ended.
export async function pickBannerHeading(app, { png, slot }) {
  await app.click('Select to edit');
  await app.findText('Cancel', { tag: 'button' });
  await sleep(500);
  const headingTop = firstWhiteRow(png, { x: slot.x + slot.width / 2 - 80, y: slot.y + 60, width: 160, height: 300 });
  assert.ok(headingTop, 'no heading in the banner');
  await clickDisplay(slot.x + slot.width / 2, headingTop + 15);
  const picked = await app.find(By.xpath("//*[contains(normalize-space(), 'Editing: Heading in Image banner')]"));
  assert.ok(await picked.isDisplayed());
  await app.findText('Select to edit', { tag: 'button' }); // pick mode ended with the pick
}

export { note };
