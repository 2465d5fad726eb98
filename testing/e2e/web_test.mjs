// End to end: the built web interface inside the real application window,
// driven by WebKitWebDriver: the title bar's window buttons, the design
// tokens as the page computes them, the dark scheme, what can be selected,
// which font faces load, that nothing is fetched from outside the page's own
// origin, and that local storage survives a restart.
//   node web_test.mjs <app binary> <artefacts folder>
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { Builder, By, until } from 'selenium-webdriver';
import { freePort, waitForPort } from './harness.mjs';

const [app, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const here = path.dirname(fileURLToPath(import.meta.url));
const tokens = JSON.parse(readFileSync(path.join(here, 'web_tokens.json'), 'utf8'));

// Only an application that embeds this very build of the interface is worth
// starting: its file table names the build's hashed script.
const embedsThisBuild = () => {
  const dist = process.env.QM_WEB_DIST_DIR;
  if (!dist || !existsSync(path.join(dist, 'index.html'))) return false;
  const script = readFileSync(path.join(dist, 'index.html'), 'utf8').match(/\/assets\/index-[A-Za-z0-9_-]+\.js/);
  return Boolean(script) && readFileSync(app).includes(script[0]);
};
if (!embedsThisBuild()) {
  console.log('[  SKIPPED ] the application doesn\'t embed this build of the web interface yet');
  process.exit(0);
}

const port = await freePort();
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: 'inherit' });
const session = () =>
  new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'Quillmere', 'webkitgtk:browserOptions': { binary: app, args: ['--automation'] } })
    .build();

// The interface has drawn its frame: the start screen, or the sentence of a
// start command the back end doesn't answer yet, with the title bar above.
const waitForInterface = async (driver) => {
  await driver.wait(until.elementLocated(By.css('.qm-frame')), 20000, 'the interface never drew its frame');
};

const shot = async (driver, name) =>
  writeFileSync(path.join(artefacts, name), Buffer.from(await driver.takeScreenshot(), 'base64'));

let driver;
let failed = false;
let skipped = null;
try {
  await waitForPort(port, 20000);
  driver = await session();
  // The built interface has #root; the placeholder page has #version.
  await driver.wait(until.elementLocated(By.css('#root, #version')), 20000, 'the page never loaded');
  if ((await driver.findElements(By.id('root'))).length === 0) {
    skipped = 'the application serves its placeholder page, not the built web interface';
  } else {
    await waitForInterface(driver);
    const screen = await driver.executeScript(
      'const f = document.querySelector(".qm-frame"); return f.dataset.screen || (document.querySelector("[role=alert]") || {}).textContent || "";');
    console.log(`[e2e] first screen: ${screen}`);
    // A fresh sandbox has no session: the sign-in screen, drawn in full.
    if (screen === 'sign-in') {
      await driver.wait(until.elementLocated(By.xpath("//h1[normalize-space()='Sign in to Quillmere']")), 10000);
      assert.ok(await driver.findElement(By.css('input[type="email"]')).isDisplayed());
      // Painted, with its fonts, before the picture is taken.
      await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
      await driver.sleep(500);
      await shot(driver, 'screen-sign-in.png');
    }

    // Tokens as computed on the root, equal to the design table.
    const computed = await driver.executeScript(`
      const style = getComputedStyle(document.documentElement);
      return Object.fromEntries(arguments[0].map((name) => [name, style.getPropertyValue(name).trim()]));`,
      Object.keys(tokens));
    const squash = (v) => v.replace(/\s+/g, ' ').replace(/\s*,\s*/g, ', ').toLowerCase();
    for (const [name, value] of Object.entries(tokens)) assert.equal(squash(computed[name]), squash(value), name);

    // Dark whatever the system theme: the scheme and the page's own colours.
    const scheme = await driver.executeScript(`
      const root = getComputedStyle(document.documentElement);
      const body = getComputedStyle(document.body);
      return { scheme: root.colorScheme, background: body.backgroundColor, color: body.color };`);
    assert.equal(scheme.scheme, 'dark');
    assert.equal(scheme.background, 'rgb(10, 10, 12)');
    assert.equal(scheme.color, 'rgb(243, 241, 236)');

    // Labels can't be selected; fields, code and marked text can.
    const selectable = await driver.executeScript(`
      const probe = document.createElement('div');
      probe.innerHTML = '<span class="label">Label</span><h2>Heading</h2><button>Button</button>' +
        '<input value="field"><textarea>text</textarea><pre>code</pre><code>snippet</code>' +
        '<div class="qm-selectable"><p>chat text</p></div><div class="qm-bubble">bubble</div>';
      document.body.append(probe);
      const value = (el) => { const s = getComputedStyle(el); return s.webkitUserSelect || s.userSelect; };
      const result = [...probe.querySelectorAll('.label, h2, button, input, textarea, pre, code, .qm-selectable p, .qm-bubble')]
        .map((el) => [el.textContent || el.value, value(el)]);
      probe.remove();
      return result;`);
    assert.deepEqual(Object.fromEntries(selectable), {
      Label: 'none', Heading: 'none', Button: 'none',
      field: 'text', text: 'text', code: 'text', snippet: 'text', 'chat text': 'text', bubble: 'text',
    });

    // Greek in monospaced text loads no face of ours; box drawing loads the symbols2 face.
    const loadedMono = () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      document.fonts.ready.then(() => setTimeout(() => done([...document.fonts]
        .filter((f) => f.family.replace(/"/g, '') === 'Geist Mono' && f.status === 'loaded')
        .map((f) => f.unicodeRange)), 300));`);
    await driver.executeScript(`
      const greek = document.createElement('pre');
      greek.id = 'qm-e2e-greek';
      greek.style.fontFamily = 'var(--qm-font-mono)';
      greek.textContent = 'αβγδΩΨΦ';
      document.body.append(greek);`);
    // The face holding the space always loads (the font's metrics come from
    // it); Greek adds none of ours, box drawing adds the symbols2 face.
    const latin = (range) => /U\+0-ff/i.test(range);
    const afterGreek = await loadedMono();
    assert.deepEqual(afterGreek.filter((r) => !latin(r)), [], `Greek loaded ${JSON.stringify(afterGreek)}`);
    await driver.executeScript(`
      const box = document.createElement('pre');
      box.style.fontFamily = 'var(--qm-font-mono)';
      box.textContent = '┌──┐│└──┘';
      document.body.append(box);`);
    const afterBox = (await loadedMono()).filter((r) => !latin(r));
    assert.equal(afterBox.length, 1, `box drawing loaded ${JSON.stringify(afterBox)}`);
    assert.match(afterBox[0], /U\+2500-259f/i);

    // Everything the page refers to lies on its own origin, and the security
    // policy refused nothing.
    const references = await driver.executeScript(`
      const urls = [...document.querySelectorAll('[src], link[href]')].map((el) => el.src || el.href);
      for (const sheet of document.styleSheets) {
        urls.push(sheet.href);
        for (const rule of sheet.cssRules) {
          for (const match of rule.cssText.matchAll(/url\\(["']?([^"')]+)/g)) urls.push(new URL(match[1], sheet.href).href);
        }
      }
      urls.push(...performance.getEntriesByType('resource').map((e) => e.name));
      return { origin: location.origin, urls: urls.filter(Boolean) };`);
    console.log(`[e2e] ${references.urls.length} references on ${references.origin}`);
    assert.ok(references.urls.filter((u) => /\.woff2?$/.test(u)).length >= 22, 'the font faces are missing');
    for (const url of references.urls) assert.ok(url.startsWith(`${references.origin}/`), `${url} is outside ${references.origin}`);

    // The window buttons: their names and labels, and the window commands they send.
    const buttons = await driver.executeScript(`
      return [...document.querySelectorAll('.qm-window-controls button')]
        .map((b) => [b.getAttribute('aria-label'), b.textContent]);`);
    assert.deepEqual(buttons, [['Minimize', '—'], ['Maximize', '☐'], ['Close', '✕']]);
    await driver.executeScript(`
      window.__sent = [];
      const handler = window.webkit.messageHandlers.quillmere;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (text) => { window.__sent.push(JSON.parse(text).cmd); return post(text); };`);
    const before = await driver.manage().window().getRect();
    await driver.findElement(By.css('button[aria-label="Maximize"]')).click();
    await driver.sleep(500);
    const maximized = await driver.manage().window().getRect();
    console.log(`[e2e] maximize: ${JSON.stringify(before)} -> ${JSON.stringify(maximized)}`);
    await driver.findElement(By.css('button[aria-label="Maximize"]')).click();
    await driver.findElement(By.css('button[aria-label="Minimize"]')).click();
    await driver.sleep(300);
    assert.deepEqual(await driver.executeScript('return window.__sent'), [
      'plugin:window|toggle_maximize', 'plugin:window|toggle_maximize', 'plugin:window|minimize',
    ]);

    // Local storage survives a restart of the application.
    await driver.executeScript(`localStorage.setItem('quillmere:chat-width', '512');`);
    await shot(driver, 'web-window.png');
    // The window goes away during the click, so the click itself may report an error.
    await driver.findElement(By.css('button[aria-label="Close"]')).click().catch(() => {});
    await driver.wait(async () => {
      try {
        await driver.getTitle();
        return false;
      } catch {
        return true;
      }
    }, 10000, 'the window stayed open after Close');
    await driver.quit().catch(() => {});
    driver = await session();
    await waitForInterface(driver);
    assert.equal(await driver.executeScript(`return localStorage.getItem('quillmere:chat-width');`), '512');
    console.log('[e2e] passed');
  }
} catch (error) {
  failed = true;
  console.error('[e2e] failed:', error);
  if (driver) await shot(driver, 'web-failure.png').catch(() => {});
} finally {
  if (driver) await driver.quit().catch(() => {});
  driverProcess.kill();
}
if (skipped) console.log(`[  SKIPPED ] ${skipped}`);
process.exit(failed ? 1 : 0);
