// End to end: the terminal panel of the real application. A project without
// a store (no theme dev server, so no fixed port) opens in the workspace with
// its panel hidden; the rail's Terminal control shows it, a command typed into
// the shell prints its answer, the shell learns the panel's new size when the
// window changes, a long stream reaches its end on screen, and Ctrl+` hides
// and shows the panel again without restarting the shell.
//   node terminal_test.mjs <app binary> <artefacts folder>
import assert from 'node:assert/strict';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  By, PATIENT, note, requireBuiltInterface, run, seedProject, seedToolchain, signInByCode, startApp, startService, until,
} from './harness.mjs';

requireBuiltInterface();

const NAME = 'terminal-shop';

await run(async () => {
  const service = await startService({
    script: { '/ai/credits': { body: { monthly: 1000, packs: 0, total: 1000 } } },
    user: 'user-e2e', email: 'merchant@example.com', code: '123456',
  });
  seedToolchain();
  const project = seedProject({ name: NAME });
  const app = await startApp({ service });
  await signInByCode(app);
  await app.waitForScreen('home');
  await app.openStore(NAME);
  const driver = app.driver;

  const panel = () => driver.findElement(By.css('.qm-terminal-panel'));
  // The workspace draws its panels a frame after the composer, later on a busy machine.
  await driver.wait(until.elementLocated(By.css('.qm-terminal-panel')), PATIENT, 'the workspace never drew its terminal panel');
  assert.equal(await (await panel()).isDisplayed(), false, 'the terminal panel shows before it was asked for');

  // The rail's control shows the panel; its tooltip names the shortcut.
  const control = await app.find('button[aria-label="Show terminal"]');
  assert.equal(await control.getAttribute('title'), 'Show terminal (Ctrl+`)');
  await control.click();
  await driver.wait(async () => (await panel()).isDisplayed(), 10000, 'the control never showed the panel');
  await app.find('button[aria-label="Hide terminal"][aria-pressed="true"]');
  await app.click('terminal', { tag: 'button' });

  const shellRows = () => driver.executeScript(
    'const rows = document.querySelector(".qm-terminal-host[data-kind=shell] .xterm-rows");' +
    'return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, " ").trimEnd()) : [];');
  const waitForRow = async (test, what, timeout = 30000) => {
    let last = [];
    await driver.wait(async () => (last = await shellRows()).some(test), timeout).catch((error) => {
      error.message = `the shell never showed ${what}; it shows ${JSON.stringify(last)}`;
      throw error;
    });
    return last.find(test);
  };
  const type = async (...keys) => {
    await app.find('.qm-terminal-host[data-kind=shell] .xterm-screen').then((s) => s.click());
    await driver.actions().sendKeys(...keys).perform();
  };
  await waitForRow((row) => row.trim() !== '', 'a prompt');

  // A command typed as a person would, answered in the project folder.
  await type('echo term-$((6*7)) in "${PWD##*/}"', Key.ENTER);
  await waitForRow((row) => row === `term-42 in ${path.basename(project.path)}`, 'the command\u2019s answer');
  await app.shot('terminal-command');
  await app.axe('terminal-command');

  // The shell's size follows the panel's: the emulator's rows, after the window grows.
  const sizeSeen = async (mark) => {
    await type(`echo ${mark} $(stty size)`, Key.ENTER);
    const row = await waitForRow((r) => r.startsWith(`${mark} `), `the size for ${mark}`);
    return row.slice(mark.length + 1).split(' ').map(Number);
  };
  const emulatorSize = () => driver.executeScript(
    'return document.querySelectorAll(".qm-terminal-host[data-kind=shell] .xterm-rows > div").length;');
  const [rowsBefore, colsBefore] = await sizeSeen('size-a');
  assert.equal(rowsBefore, await emulatorSize(), 'the shell\u2019s rows differ from the emulator\u2019s');
  const rect = await driver.manage().window().getRect();
  await driver.manage().window().setRect({ width: rect.width - 200, height: rect.height });
  await driver.wait(async () => {
    const [, cols] = await sizeSeen(`size-${Date.now().toString(36)}`);
    return cols < colsBefore;
  }, 20000, 'the shell never learned the narrower panel');
  await driver.manage().window().setRect({ width: rect.width, height: rect.height });

  // A stream far past what the page may be behind reaches its end on screen:
  // the emulator acknowledges what it writes and the back end reads on.
  await type('head -c 4000000 /dev/zero | tr "\\0" "x" | fold -w 100; echo; echo stream-$((2*3))-end', Key.ENTER);
  await waitForRow((row) => row === 'stream-6-end', 'the stream\u2019s end', 120000);

  // Ctrl+` hides the panel and shows it again with the same shell.
  const shortcut = () => driver.actions().keyDown(Key.CONTROL).sendKeys('`').keyUp(Key.CONTROL).perform();
  await shortcut();
  await driver.wait(async () => !(await (await panel()).isDisplayed()), 10000, 'Ctrl+` never hid the panel');
  await app.find('button[aria-label="Show terminal"][aria-pressed="false"]');
  await shortcut();
  await driver.wait(async () => (await panel()).isDisplayed(), 10000, 'Ctrl+` never showed the panel again');
  await waitForRow((row) => row === 'stream-6-end', 'its earlier output after showing it again');
  await app.shot('terminal-shown-again');
  await app.axe('terminal-shown-again');
  note('the panel opened from the rail, the shell answered, followed a resize and a 4 MB stream, and Ctrl+` hid and showed it');
});
