// End to end: the screens before the workspace, in one session of the real
// application against the fake service and the fake Shopify CLI. Signing in by
// code; onboarding through the CLI's own sign-in on a terminal (an account
// choice, a code, a key press), the live theme from the store's list, its copy
// pulled into the project and the four set-up rows; home with two stores; the
// account panel; an update offer whose install fails; a store connected to a
// project without one, its first save failing; signing out. Each screen is
// kept as a screenshot of the display in the artefacts folder.
//   node screens_test.mjs <app binary> <artefacts folder>
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  appDataFolder, By, note, paths, requireBuiltInterface, run, seedProject, seedToolchain, startApp, startService, themeFolder,
} from './harness.mjs';

requireBuiltInterface();

const EMAIL = 'merchant@example.com';
const CODE = '123456';
const STORE = 'aurora-coffee.myshopify.com';
const DAY = 86400;
const version = readFileSync(path.join(paths.source, 'CMakeLists.txt'), 'utf8').match(/project\(quillmere VERSION ([\d.]+)/)[1];
const arch = { x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch;

const storeThemes = [
  { id: 12, name: 'Summer', role: 'unpublished', shop: STORE },
  { id: 100, name: 'Aurora', role: 'live', shop: STORE },
  { id: 55, name: 'Development (1a2b3c)', role: 'development', shop: STORE },
];

// The CLI isn't signed in to the store at first; its sign-in on a terminal asks
// which account, shows a code, waits for a key and succeeds; after that the
// store answers.
const scenario = {
  commands: {
    'theme list': [
      { stderr: 'To run this command, log in to Shopify.\n', exit: 1 },
      {
        stdout: `${JSON.stringify(storeThemes, null, 2)}\n`,
        tty: {
          steps: [
            { stdout: '\u001b[?25l? Which account would you like to use?\n' },
            { stdout: '\u001b[36m>\u001b[39m  owner@aurora-coffee.example\n   merchant@example.com\n   Log in with a different account\n' },
            { stdout: '   \u001b[2mPress ↑↓ arrows to select, enter to confirm.\u001b[22m\n' },
            { wait_for: '\u001b[B\r' },
            { stdout: '\u001b[2J\u001b[HTo run this command, log in to Shopify.\n' },
            { stdout: 'User verification code: WDKP-QHMZ\n' },
            { stdout: '👉 Press any key to open the login page on your browser\n' },
            { wait_for: '\r' },
            { stdout: 'Opened link to start the auth process: https://accounts.shopify.com/activate-with-code?device_code%5Buser_code%5D=WDKP-QHMZ\n' },
            // Time to look at the code before the merchant "approves".
            { stdout: '\n✔ Logged in.\n', delay_ms: 4000 },
          ],
        },
      },
    ],
    'theme pull': { copy_from: themeFolder('section_host'), stdout: 'Pulling theme files…\n' },
    'theme check': { stdout: '[]\n' },
  },
};

const nowSeconds = () => Math.floor(Date.now() / 1000);
const usage = [{ day: nowSeconds() - 2 * DAY, credits: 40 }, { day: nowSeconds(), credits: 12 }];

await run(async () => {
  const service = await startService({
    user: 'user-e2e',
    email: EMAIL,
    code: CODE,
    script: {
      '/ai/credits': { body: { monthly: 420, packs: 500, total: 920 } },
      '/me/account': {
        body: {
          email: EMAIL,
          balance: { monthly: 420, packs: 500, total: 920 },
          allowance: 1000,
          usage,
          packs: [
            { id: 'small', credits: 500, priceUsd: 4.5, label: '500 credits' },
            { id: 'large', credits: 2500, priceUsd: 18, label: '2,500 credits', note: 'Best value' },
          ],
        },
      },
    },
  });
  // The update's download lives on the fake service, which doesn't have it.
  await service.setScript({
    [`/updates/check/linux/${arch}/${version}`]: {
      body: {
        version: '9.0.0',
        notes: 'Faster previews.',
        pub_date: '2026-12-01T10:00:00Z',
        url: `${service.baseUrl}/downloads/quillmere-9.0.0`,
        signature: 'unused',
      },
    },
    '/downloads/quillmere-9.0.0': { status: 404, body: { error: 'not_found', message: 'No such file.' } },
  });
  const toolchain = seedToolchain({ scenario });
  const app = await startApp({ service });
  const text = async (css) => (await app.find(css)).getText();

  // ---- Sign in by code.
  await app.waitForScreen('sign-in');
  await app.findText('Sign in to Quillmere', { tag: 'h1' });
  await app.shot('01-sign-in');
  await app.axe('01-sign-in');
  await (await app.find('input[type="email"]')).sendKeys(`  ${EMAIL} `);
  await app.click('Email me a code');
  await app.findText('Check your email', { tag: 'h1' });
  // The address is sent and shown trimmed; the quick check ran first.
  assert.equal((await service.waitForRequest('/auth/code/start')).json.email, EMAIL);
  await service.waitForRequest('/login/app-check');
  assert.match(await text('.qm-signin-form p'), new RegExp(`code to ${EMAIL.replace('.', '\\.')}\\. It works`));
  await app.shot('02-sign-in-code');
  await app.axe('02-sign-in-code');
  await (await app.find('input[autocomplete="one-time-code"]')).sendKeys('12 34-56');
  await app.waitForScreen('onboarding');
  const verified = service.requests('/auth/code/verify');
  assert.equal(verified.length, 1, 'the code was verified more than once');
  assert.equal(verified[0].json.code, CODE);
  note('signed in by code');

  // ---- Onboarding: the toolchain is ready.
  await app.findText('Getting Quillmere ready', { tag: 'h1' });
  await app.findText('The Shopify tools are ready');
  await app.shot('03-onboarding-tools');
  await app.axe('03-onboarding-tools');
  await app.click('Continue');

  // ---- The store, through the CLI's sign-in on a terminal.
  await app.findText('Connect your Shopify store', { tag: 'h1' });
  await (await app.find('.qm-input-with-suffix input')).sendKeys('Aurora-Coffee');
  // The drawing links the computer to the store through a lock, on one line.
  const link = await app.driver.executeScript(`
    const d = document.querySelector('.qm-drawing-link');
    return [...d.children].filter((e) => e.tagName !== 'P').map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2));`);
  assert.equal(link.length, 3);
  assert.ok(Math.max(...link) - Math.min(...link) <= 2, `the drawing's parts aren't on one line: ${link}`);
  await app.shot('04-onboarding-store');
  await app.axe('04-onboarding-store');
  await app.click('Sign in with Shopify');
  await app.findText('Which Shopify account should Quillmere use?', { timeout: 20000 });
  const choices = await app.all(By.css('.qm-account-choices .qm-choice'));
  assert.deepEqual(await Promise.all(choices.map((c) => c.getText())),
    ['owner@aurora-coffee.example', 'merchant@example.com', 'Log in with a different account']);
  await app.shot('05-onboarding-accounts');
  await choices[1].click();
  assert.equal(await text('.qm-signin-code .qm-code'), 'WDKP-QHMZ');
  await app.findText('Open the page again');
  await app.shot('06-onboarding-code');
  await app.findText('Signed in on this computer', { timeout: 20000 });
  assert.equal(await text('.qm-connected-store strong'), STORE);
  await app.shot('07-onboarding-connected');
  // The terminal got the choice (one down, enter) and one key press, nothing else.
  const signIn = toolchain.runs().find((r) => r.stdin && r.stdin.startsWith('/dev/pts'));
  assert.deepEqual(signIn.argv, ['theme', 'list', '--store', STORE]);
  assert.deepEqual(toolchain.inputs().map((i) => i.input), ['\u001b[B\r\r']);
  await app.click('Continue');

  // ---- The theme: the live one from the store's list, chosen already.
  await app.findText('Choose your theme', { tag: 'h1' });
  await app.findText('Aurora', { tag: 'span' });
  const options = await app.driver.executeScript(`
    return [...document.querySelectorAll('.qm-theme-option')].map((o) => [
      o.querySelector('.qm-body-md-medium').textContent, o.querySelector('input').checked]);`);
  assert.deepEqual(options, [['Aurora', true], ['Summer', false], ['Start fresh with Dawn', false]]);
  // Each option's line sits under its name, badge or not.
  const layout = await app.driver.executeScript(`
    return [...document.querySelectorAll('.qm-theme-option')].map((o) => {
      const name = o.querySelector('.qm-body-md-medium').getBoundingClientRect();
      const line = o.querySelector('.qm-muted').getBoundingClientRect();
      return line.top >= name.bottom - 1 && Math.abs(line.left - name.left) < 1;
    });`);
  assert.deepEqual(layout, [true, true, true]);
  await app.find(By.xpath("//p[starts-with(normalize-space(), 'Saved on this computer as aurora-coffee')]"));
  // The arrow keys move the choice, and the focused one shows the ring on its whole row.
  const ringed = () => app.driver.executeScript(`
    return [...document.querySelectorAll('.qm-theme-option')].filter((o) => getComputedStyle(o).outlineStyle === 'solid')
      .map((o) => o.querySelector('.qm-body-md-medium').textContent);`);
  // Focused again while it settles: the page may still move the focus as the
  // step finishes loading. A failure says where the focus was.
  const focusChosen = async () => {
    await app.activate();
    await app.driver.executeScript(`const chosen = document.querySelector('.qm-theme-option input:checked');
      if (document.activeElement !== chosen) chosen.focus();`);
    return ringed();
  };
  await app.settlesTo(focusChosen, ['Aurora'], 'the chosen theme takes the focus ring').catch(async (failure) => {
    const where = await app.driver.executeScript(
      'return [document.hasFocus(), document.activeElement && document.activeElement.outerHTML.slice(0, 120)];');
    throw new Error(`${failure.message} (the page has the focus: ${where[0]}; focused: ${where[1]})`);
  });
  await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
  await app.settlesTo(ringed, ['Summer'], 'the down arrow moves the ring');
  await app.shot('08-onboarding-theme-keyboard');
  await app.driver.actions().sendKeys(Key.ARROW_UP).perform();
  await app.settlesTo(ringed, ['Aurora'], 'the up arrow moves the ring back');
  await (await app.find('textarea')).sendKeys('Specialty coffee from Portland.');
  await app.shot('08-onboarding-theme');
  await app.axe('08-onboarding-theme');
  await app.click('Use this theme');

  // ---- The four set-up rows, then Continue into the project.
  await app.findText('aurora-coffee is ready', { tag: 'h1', timeout: 60000 });
  const rows = await app.driver.executeScript(`
    return [...document.querySelectorAll('.qm-setup-row')].map((r) => [r.dataset.step, r.dataset.status]);`);
  assert.deepEqual(rows, [['clone', 'done'], ['git', 'done'], ['check', 'done'], ['context', 'done']]);
  await app.shot('09-onboarding-setup');
  const pull = toolchain.runs().find((r) => r.argv[0] === 'theme' && r.argv[1] === 'pull');
  assert.deepEqual(pull.argv.slice(0, 7), ['theme', 'pull', '--no-color', '--theme', '100', '--store', STORE]);
  const folder = path.join(os.homedir(), 'Quillmere', 'aurora-coffee');
  assert.ok(existsSync(path.join(folder, 'layout/theme.liquid')), 'the pulled theme is missing');
  assert.equal(readFileSync(path.join(folder, '.quillmere/brief.md'), 'utf8'), 'Specialty coffee from Portland.');
  await app.click('Continue');
  await app.waitForScreen('workspace');
  note('onboarded aurora-coffee');

  // ---- Home with two stores: another project, then a restart.
  seedProject({ name: 'winter-sale', theme: 'theme_check_small', createdAt: nowSeconds() - 3 * DAY });
  await app.restart();
  await app.waitForScreen('home');
  await app.findText('Your stores', { tag: 'h2' });
  assert.equal(await text('.qm-featured-text h1'), 'aurora-coffee');
  assert.equal(await text('.qm-other-stores h2'), 'Other stores 1');
  assert.deepEqual(await app.driver.executeScript(`
    return [...document.querySelectorAll('.qm-store-card .qm-body-md-medium')].map((e) => e.textContent);`),
  ['winter-sale', 'Start another store']);
  await app.driver.wait(async () => /920 credits/.test(await text('.qm-credit-pill').catch(() => '')), 10000,
    'the credit pill never showed the balance');
  // The update offer, docked on home.
  await app.findText('Quillmere 9.0.0 is ready.', { tag: 'strong' });
  await app.shot('10-home');
  await app.axe('10-home');

  // ---- The account panel, from the account menu.
  await app.click('Account');
  await app.shot('11-home-account-menu');
  await app.axe('11-home-account-menu');
  await app.click('Credits and usage', { tag: 'button' });
  const panel = await app.find('[role="dialog"]');
  await app.driver.wait(async () => /920/.test(await panel.getText()), 10000, 'the panel never showed the balance');
  const panelText = await panel.getText();
  // Two days of use among 30 bars; the packs with their prices.
  await app.find('.qm-usage[aria-label="52 credits used in 30 days"]');
  assert.equal((await app.all(By.css('.qm-usage-bar'))).length, 30);
  assert.match(panelText, /920 credits left/);
  assert.match(panelText, /\$4\.50, added to your balance/);
  assert.match(panelText, /\$18, added to your balance\. Best value/);
  await app.shot('12-account-panel');
  await app.axe('12-account-panel');
  await app.click('Account', { tag: "button[@class='qm-tab']" });
  await app.findText('Delete account', { tag: 'button' });
  assert.match(await panel.getText(), new RegExp(EMAIL.replace('.', '\\.')));
  await app.shot('13-account-panel-account');
  await app.axe('13-account-panel-account');
  await app.driver.actions().sendKeys('\uE00C').perform(); // Escape
  await app.driver.wait(async () => (await app.all(By.css('[role="dialog"]'))).length === 0, 5000,
    'Escape left the account panel open');

  // ---- The update offer: the install fails and says why.
  await app.click('Update now');
  const failure = await app.find(By.xpath("//*[contains(normalize-space(), \"The update didn't install:\")][not(*)]"), 20000);
  note(`update failure: ${await failure.getText()}`);
  await app.findText('Try again');
  await service.waitForRequest('/downloads/quillmere-9.0.0');
  await app.shot('14-home-update-failed');
  await app.axe('14-home-update-failed');
  // ---- A store for a project without one; a failed save keeps the screen
  // with the store shown and says why, and Continue tries again.
  await app.click('winter-sale', { tag: "button[@class='qm-store-card']" }).catch(async () => {
    await (await app.find(By.xpath("//button[contains(@class,'qm-store-card')][.//span[normalize-space()='winter-sale']]"))).click();
  });
  await app.waitForScreen('workspace');
  await app.click('Connect a store', { timeout: 20000 });
  await app.waitForScreen('connect');
  // The admin's address typed out key by key keeps every character, and is
  // read as the store's name when connecting.
  const storeField = await app.find('.qm-input-with-suffix input');
  const adminAddress = 'https://admin.shopify.com/store/winter-sale';
  await storeField.sendKeys(adminAddress);
  assert.equal(await storeField.getAttribute('value'), adminAddress, 'typing the store address lost characters');
  await app.click('Sign in with Shopify');
  await app.findText('Signed in on this computer', { timeout: 20000 });
  const projectsFile = path.join(appDataFolder(), 'projects.json');
  const kept = readFileSync(projectsFile, 'utf8');
  writeFileSync(projectsFile, JSON.stringify(JSON.parse(kept).filter((p) => p.name !== 'winter-sale'), null, 2));
  await app.click('Continue');
  const saveError = await app.find('.qm-onboarding [role="alert"]');
  note(`store save failure: ${await saveError.getText()}`);
  assert.doesNotMatch(await saveError.getText(), /^Error: /);
  assert.equal(await app.screen(), 'connect');
  assert.equal(await text('.qm-connected-store strong'), 'winter-sale.myshopify.com');
  await app.shot('15-connect-store-save-failed');
  await app.axe('15-connect-store-save-failed');
  writeFileSync(projectsFile, kept);
  await app.click('Continue');
  await app.waitForScreen('workspace');
  const saved = JSON.parse(readFileSync(projectsFile, 'utf8')).find((p) => p.name === 'winter-sale');
  assert.equal(saved.storeDomain, 'winter-sale.myshopify.com');

  // ---- Signing out from home ends the session at the service.
  await app.restart();
  await app.waitForScreen('home');
  await app.click('Account');
  await app.click('Sign out', { tag: "button[@role='menuitem']" });
  await app.waitForScreen('sign-in');
  await service.waitForRequest('/auth/logout');
  await app.shot('16-signed-out');
  await app.axe('16-signed-out');

  note(`service requests: ${[...new Set(service.requests().map((r) => `${r.method} ${r.path}`))].join(', ')}`);
  note(`CLI runs: ${toolchain.runs().map((r) => r.argv.join(' ')).join(' | ')}`);

  // ---- With the service out of reach, the code sign-in says at once that the
  // computer seems offline: no check window, no address, no wait.
  await service.stop();
  await (await app.find('input[type="email"]')).sendKeys(EMAIL);
  await app.click('Email me a code');
  await app.findText('Your computer seems to be offline. Check its internet connection and try again.', {
    timeout: 20000,
  });
  const shown = await (await app.find('body')).getText();
  assert.doesNotMatch(shown, /127\.0\.0\.1|curl|Error resolving/i);
  assert.equal(await app.screen(), 'sign-in');
  await app.shot('17-sign-in-offline');
});
