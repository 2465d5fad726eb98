// End to end: WebKitWebDriver launches the built application (--automation)
// and this WebDriver client reads its page, calls commands through the bridge,
// checks the navigation guard and saves a screenshot.
//   node window_test.mjs <app binary> <artefacts folder>
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { Builder, By, until } from 'selenium-webdriver';
import { freePort, waitForPort } from './harness.mjs';

const [app, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });

const port = await freePort();
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: 'inherit' });
let driver;
let failed = false;
try {
  await waitForPort(port, 20000);
  driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'Quillmere', 'webkitgtk:browserOptions': { binary: app, args: ['--automation'] } })
    .build();

  // The page: the built web interface (its frame) or, in a tree without it,
  // the placeholder page, which reads the version and the account through the bridge.
  await driver.wait(until.elementLocated(By.css('#version, .qm-frame')), 20000, 'the page never loaded');
  const placeholder = (await driver.findElements(By.id('version'))).length > 0;
  let versionText = null;
  if (placeholder) {
    const version = await driver.findElement(By.id('version'));
    await driver.wait(async () => (await version.getText()) !== '…', 20000, 'the version never arrived');
    versionText = await version.getText();
    assert.match(versionText, /^\d+\.\d+\.\d+ \(linux\)$/);
    const account = await driver.findElement(By.id('account'));
    await driver.wait(async () => (await account.getText()) !== '…', 20000, 'the account status never arrived');
    assert.match(await account.getText(), /^Signed out/);
  }
  assert.equal(await driver.getTitle(), 'Quillmere');
  assert.match(await driver.getCurrentUrl(), /^qmapp:\/\/localhost\//);

  // A command through the bridge, its answer, and the refusals the shell gives.
  const call = (cmd, args) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__QUILLMERE__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      cmd, args ?? {});
  const info = await call('app_info');
  assert.equal(info.ok, true);
  assert.deepEqual(Object.keys(info.value), ['platform', 'version']);
  assert.equal(info.value.platform, 'linux');
  assert.match(info.value.version, /^\d+\.\d+\.\d+/);
  if (versionText) assert.equal(info.value.version, versionText.split(' ')[0]);
  // A name the access rules don't know never reaches the dispatcher.
  assert.deepEqual(await call('no_such_command'), { ok: false, error: 'Command no_such_command not allowed by ACL' });
  assert.deepEqual(await call('inspector_cancel'), { ok: false, error: 'Command inspector_cancel not allowed by ACL' });
  assert.deepEqual(await call('frontend_log', {}), {
    ok: false,
    error: 'invalid args `message` for command `frontend_log`: command frontend_log missing required key message',
  });
  const status = await call('account_status');
  assert.equal(status.ok, true);
  assert.equal(status.value.signedIn, false);

  // Events: the page listens and emits to itself.
  const event = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__QUILLMERE__.listen('e2e:ping', (e) => done(e.payload))
      .then(() => window.__QUILLMERE__.emitTo('main', 'e2e:ping', { n: 1 }));`);
  assert.deepEqual(event, { n: 1 });

  writeFileSync(path.join(artefacts, 'before-navigation.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
  // The main window stays on its own pages (a loopback address: nothing leaves the machine).
  await driver.executeScript(`window.location.href = 'http://127.0.0.1:9/';`);
  await driver.sleep(500);
  assert.match(await driver.getCurrentUrl(), /^qmapp:\/\/localhost\//);
  if (placeholder) {
    assert.equal(await driver.findElement(By.css('h1')).getText(), 'Quillmere');
    console.log('[e2e] after navigation:', await driver.findElement(By.id('version')).getText(),
                await driver.findElement(By.id('status')).getText());
  } else {
    await driver.findElement(By.css('.qm-frame'));
  }

  const rect = await driver.manage().window().getRect();
  assert.ok(rect.width >= 1100 && rect.height >= 700, `window too small: ${JSON.stringify(rect)}`);

  const shot = await driver.takeScreenshot();
  const file = path.join(artefacts, 'main-window.png');
  writeFileSync(file, Buffer.from(shot, 'base64'));
  console.log(`[e2e] screenshot: ${file}`);
  console.log('[e2e] passed');
} catch (error) {
  failed = true;
  console.error('[e2e] failed:', error);
  if (driver) {
    try {
      writeFileSync(path.join(artefacts, 'failure.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
    } catch (_) {}
  }
} finally {
  if (driver) await driver.quit().catch(() => {});
  driverProcess.kill();
}
process.exit(failed ? 1 : 0);
