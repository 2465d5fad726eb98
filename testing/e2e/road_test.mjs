// End to end: a merchant's whole road in one session of the real application,
// each step checked on screen and on disk, with a screenshot of each kept in
// the artefacts folder. The fake service signs in and plays the model; the
// fake CLI answers for the store; Theme Check runs through the real Shopify
// CLI from npm when it can be had offline (QM_REAL_CLI_DIR), else the fake
// CLI's report stands in and the output says so.
//   1. First start: the setup gate finds the toolchain ready; sign-in by code.
//   2. A project made for the connected store from the fixture theme archive
//      served on loopback as the Dawn download (eight progress reports),
//      opened; the account panel shows the balance.
//   3. A request in "Ask" mode: a brief, two files edited after an OK with the
//      lines shown, the checks (Theme Check, placeholder text) reported back.
//   4. The change undone from History, the files back byte for byte; redone.
//   5. The preview shows the store page; a pick there reaches the chat; the
//      shell terminal runs a command and shows what it printed.
//   6. Deploy: the checks, a push as a new unpublished theme, publish; the
//      dialog shows the deploy history; the theme editor's changes brought
//      in while a local edit stays.
//   7. Quit and start again: project, chat, notes, history (undone marks
//      included), deploy history and sign-in kept.
//   node road_test.mjs <app binary> <artefacts folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, renameSync, writeFileSync, chmodSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  appDataFolder, By, fakeScenario, note, requireBuiltInterface, run, seedToolchain, startApp, startService, signInByCode,
  themeArchive,
} from './harness.mjs';
import {
  HANDLE, STORE, invoke, pickBannerHeading, waitForBanner, waitForChip, waitForPort9292Free,
} from './flows.mjs';

requireBuiltInterface();

const EMAIL = 'merchant@example.com';
const CODE = '123456';
const THEME_ACCESS = 'shptka_0123456789abcdef0123456789abcdef';
const BANNER = 'sections/image-banner.liquid';
const FOOTER = 'sections/footer.liquid';
const PROMPT = 'Soften the banner and add a footer note';
const BRIEF_GOAL = 'A softer home page banner and a short note in the footer';
// The service's replies and the CLI's scenario are kept files, so the offline
// try-out can walk the same road by hand: the model writes the brief, then
// edits the banner to render a snippet the theme doesn't have (Theme Check's
// MissingTemplate) and gives the footer sample text (the placeholder check).
const SERVICE_SCRIPT = JSON.parse(readFileSync(path.join(process.env.QM_E2E_SOURCE, 'testing/e2e/road_service.json'), 'utf8'));
// The theme the project starts from, packed at run time as GitHub packs Dawn
// and served by the fake service as the app's Dawn archive.
const THEME = path.join(process.env.QM_E2E_SOURCE, 'testing/e2e/themes/aurora');
// Every file under a folder (its .git and .quillmere left out), by relative path.
const readTree = (root) => Object.fromEntries(readdirSync(root, { recursive: true, withFileTypes: true })
  .filter((e) => e.isFile())
  .map((e) => path.relative(root, path.join(e.parentPath ?? e.path, e.name)))
  .filter((f) => !/^\.(git|quillmere)\//.test(f))
  .sort()
  .map((f) => [f, readFileSync(path.join(root, f), 'utf8')]));

// What Theme Check says of the edited banner, as the real CLI reports it; the
// fake CLI answers with it when the real one can't be had.
const bannerReport = JSON.stringify([{
  path: `$THEME/${BANNER}`,
  offenses: [{
    check: 'MissingTemplate', severity: 'error', start_row: 5, start_column: 14, end_row: 5, end_column: 26,
    message: "'snippets/sale-badge.liquid' does not exist",
  }],
  errorCount: 1, warningCount: 0, infoCount: 0,
}]);

// The toolchain's CLI hands `theme check` to the real CLI and everything else
// to the fake one; each real run is recorded in real-runs.jsonl.
function routeThemeCheckToRealCli(toolchain) {
  const dir = process.env.QM_REAL_CLI_DIR;
  const installer = path.join(process.env.QM_E2E_SOURCE, 'testing/real_shopify_cli/install.sh');
  if (!dir) return 'QM_REAL_CLI_DIR is not set';
  try {
    execFileSync('bash', [installer, dir], { stdio: ['ignore', 'pipe', 'pipe'], timeout: 600000 });
  } catch (error) {
    return `the real CLI couldn't be installed: ${String(error.stderr || error.message).trim().split('\n').pop()}`;
  }
  const realNode = realpathSync(path.join(dir, 'node_modules/.bin/node'));
  const realCli = realpathSync(path.join(dir, 'node_modules/.bin/shopify'));
  const bin = path.join(toolchain.stateFolder, 'bin');
  renameSync(path.join(bin, 'run.js'), path.join(bin, 'fake.js'));
  writeFileSync(path.join(bin, 'run.js'), `#!/usr/bin/env node
'use strict';
const args = process.argv.slice(2);
if (args[0] === 'theme' && args[1] === 'check') {
  const run = require('child_process').spawnSync(${JSON.stringify(realNode)}, [${JSON.stringify(realCli)}, ...args], { stdio: 'inherit' });
  require('fs').appendFileSync(${JSON.stringify(path.join(toolchain.stateFolder, 'real-runs.jsonl'))},
    JSON.stringify({ argv: args, status: run.status }) + '\\n');
  process.exit(run.status === null ? 1 : run.status);
}
require('./fake.js');
`);
  chmodSync(path.join(bin, 'run.js'), 0o755);
  return null;
}

// The timeline's text, card by card (the cards stand in runs), spaces left
// out (the chat column may be hidden behind a view, where the text has no
// line breaks).
const timeline = (app) =>
  app.driver.executeScript(
    'const t = document.querySelector(".qm-timeline"); return t ? [...t.querySelectorAll(":scope > :not(.qm-run), :scope > .qm-run > *")].map((c) => c.textContent.replace(/\\s+/g, "")).filter(Boolean) : [];');
async function send(app, text) {
  const field = await app.find('textarea[aria-label="Message"]');
  await field.sendKeys(text);
  await field.sendKeys(Key.ENTER);
}
const busy = (app) => app.driver.executeScript('return !!document.querySelector(".qm-agent-mark.busy")');
async function waitIdle(app, timeout = 120000) {
  await app.driver.wait(async () => !(await busy(app)), timeout, 'the request never ended');
}
const readTheme = (folder, files) => Object.fromEntries(files.map((f) => [f, readFileSync(path.join(folder, f))]));
const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

// ---- What the steps after the request use.
const AI_VIEW = 'Quillmere AI & preview'; // the rail's button of the chat and preview
// Files that Shopify's theme editor writes, which a pull of its changes brings in.
const HOME_TEMPLATE = 'templates/index.json';
const FOOTER_GROUP = 'sections/footer-group.json';
const EDITOR_MANAGED = /^(templates\/(customers\/)?[^/]+|sections\/[^/]+|config\/settings_data)\.json$/;
const gitLines = (folder, ...args) => execFileSync('git', ['-C', folder, ...args], { encoding: 'utf8' }).split('\n').filter(Boolean);

// The History view's entries, newest first, as [title, undone].
const historyRows = (app) => app.driver.executeScript(
  'return [...document.querySelectorAll(".qm-history-entry")].map((e) => [e.querySelector("p.qm-body-md-medium").textContent,' +
  ' e.querySelector("p.qm-body-xs").textContent.endsWith(" (undone)")])');

// The theme editor's files as the project sent them in checkpoint `sha`.
const publishedEditorFiles = (folder, sha) => Object.fromEntries(
  gitLines(folder, 'ls-tree', '-r', '--name-only', sha).filter((f) => EDITOR_MANAGED.test(f))
    .map((f) => [f, execFileSync('git', ['-C', folder, 'show', `${sha}:${f}`], { encoding: 'utf8' })]));

// The store's themes once the pushed theme 901 is live: the former live
// theme is back in the library.
const storeThemes = (liveName) => [[901, liveName, 'live'], [100, 'Dawn', 'unpublished'], [12, 'Summer', 'unpublished']]
  .map(([id, name, role]) => ({
    id, name, role, shop: STORE,
    editor_url: `https://${STORE}/admin/themes/${id}/editor`, preview_url: `https://${STORE}?preview_theme_id=${id}`,
  }));

// The home page's heading changed in Shopify's theme editor, the file as
// the store writes it.
function editInThemeEditor(text) {
  const template = JSON.parse(text.replace(/^\s*\/\*[\s\S]*?\*\//, ''));
  const heading = Object.values(template.sections ?? {}).flatMap((s) => Object.values(s.blocks ?? {})).find((b) => b.type === 'heading');
  assert.ok(heading, `${HOME_TEMPLATE} has no heading to change in the theme editor`);
  heading.settings = { ...heading.settings, heading: 'Fresh roast, every Friday and Tuesday' };
  return `${JSON.stringify(template, null, 2)}\n`;
}

// The open deploy dialog's "Save as" offers to replace the newest theme the
// deploy history holds for the project among those the store lists as
// unpublished, else a new theme.
async function checkOfferedTheme(app, projectId) {
  const listed = storeThemes('').filter((t) => t.role === 'unpublished');
  const record = readJson(path.join(appDataFolder(), 'deploys.json'))[projectId].find((r) => listed.some((t) => t.id === r.themeId));
  const saveAs = await app.find(By.xpath("//label[.//span[normalize-space()='Save as']]//select"));
  const want = record ? String(record.themeId) : 'new';
  await app.driver.wait(async () => (await saveAs.getAttribute('value')) === want, 15000,
    `"Save as" does not offer ${want}`).catch(async (error) => {
    error.message += ` (it offers ${await saveAs.getAttribute('value')})`;
    throw error;
  });
  const shown = await app.driver.executeScript('return arguments[0].selectedOptions[0].textContent', saveAs);
  if (record) assert.equal(shown, `Replace “${listed.find((t) => t.id === record.themeId).name}”`);
  return shown;
}

await run(async () => {
  const archive = themeArchive(THEME);
  const service = await startService({
    user: 'user-e2e', email: EMAIL, code: CODE, script: { ...SERVICE_SCRIPT, ...archive.script },
  });
  const scenario = fakeScenario('road');
  const toolchain = seedToolchain({ scenario });
  const realCliMissing = routeThemeCheckToRealCli(toolchain);
  note(realCliMissing
    ? `Theme Check: the fake CLI's report stands in (${realCliMissing})`
    : 'Theme Check: the real Shopify CLI from npm');
  const realRuns = () => {
    const file = path.join(toolchain.stateFolder, 'real-runs.jsonl');
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  };

  // ---- 1. First start: sign in by code; the setup gate finds the tools ready.
  const app = await startApp({ service, env: archive.env(service) });
  await app.waitForScreen('sign-in');
  await app.findText('Sign in to Quillmere', { tag: 'h1' });
  await app.shot('1-sign-in');
  await app.axe('1-sign-in');
  await signInByCode(app, { email: EMAIL, code: CODE });
  await app.waitForScreen('onboarding');
  assert.equal((await service.waitForRequest('/auth/code/verify')).json.code, CODE);
  await app.findText('The Shopify tools are ready');
  await app.shot('1-toolchain-ready');
  await app.axe('1-toolchain-ready');
  note('1: signed in by code, toolchain ready');

  // ---- 2. A project for the connected store, from the theme archive on loopback, opened.
  // The CLI's own sign-in doesn't finish here (its terminal and the store
  // check both fail), so the merchant connects with a Theme Access password:
  // saved by the back end and proven by listing the store's themes through it.
  toolchain.setScenario({
    ...scenario,
    commands: { ...scenario.commands, 'theme list': { stderr: 'Error: not logged in\n', exit: 1 } },
  });
  await app.click('Continue');
  await app.findText('Connect your Shopify store', { tag: 'h1' });
  await (await app.find('.qm-input-with-suffix input')).sendKeys(HANDLE);
  await app.click('Sign in with Shopify');
  await app.findText("Sign-in didn't finish. Try again, or use a Theme Access password instead.", { timeout: 30000 });
  toolchain.setScenario(scenario);
  const password = await app.find('.qm-theme-access input[type="password"]');
  await password.sendKeys(THEME_ACCESS);
  await app.shot('2-theme-access');
  await app.axe('2-theme-access');
  await app.click('Use password');
  await app.findText('Signed in on this computer', { timeout: 30000 });
  await app.click('Continue');
  await app.findText('Choose your theme', { tag: 'h1' });
  await app.find(By.xpath("//p[starts-with(normalize-space(), 'Saved on this computer as aurora-coffee')]"), 30000);
  await app.findText('Start fresh with Dawn', { tag: 'span' }).then((option) => option.click());
  await (await app.find('textarea')).sendKeys('Specialty coffee from Portland.');
  await app.driver.executeScript(
    'window.__setup = []; window.__QUILLMERE__.listen("setup:progress", (e) => window.__setup.push([e.payload.step, e.payload.status, e.payload.label]));');
  await app.click('Start with Dawn');
  await app.findText(`${HANDLE} is ready`, { tag: 'h1', timeout: 120000 });
  const reports = await app.driver.executeScript('return window.__setup');
  assert.deepEqual(reports.map(([step, status]) => [step, status]),
    ['clone', 'git', 'check', 'context'].flatMap((step) => [[step, 'running'], [step, 'done']]),
    'the setup did not report each step running, then done');
  assert.equal(reports[0][2], "Download Shopify's Dawn theme");
  const rows = await app.driver.executeScript(
    'return [...document.querySelectorAll(".qm-setup-row")].map((r) => [r.dataset.step, r.dataset.status, r.querySelector(".qm-setup-label > span").textContent])');
  assert.deepEqual(rows, [['clone', 'done', "Download Shopify's Dawn theme"], ['git', 'done', 'Set up undo history'],
    ['check', 'done', 'Check the theme'], ['context', 'done', 'Save project settings']]);
  await app.shot('2-project-set-up');
  await app.axe('2-project-set-up');
  // The archive came once from loopback, checked by its digest and unpacked
  // without its top folder: the project holds the fixture theme byte for byte.
  assert.equal(service.requests(archive.path).length, 1, 'the theme archive was not downloaded exactly once');
  const projects = readJson(path.join(appDataFolder(), 'projects.json'));
  assert.equal(projects.length, 1);
  const project = projects[0];
  assert.equal(project.storeDomain, STORE);
  const folder = project.path;
  assert.equal(folder, path.join(os.homedir(), 'Quillmere', HANDLE));
  assert.deepEqual(readTree(folder), { ...readTree(THEME), 'shopify.theme.toml': `[environments.default]\nstore = "${STORE}"\n` },
    'the project is not the archived theme plus its settings');
  assert.equal(readFileSync(path.join(folder, '.quillmere/brief.md'), 'utf8'), 'Specialty coffee from Portland.');
  assert.deepEqual(execFileSync('git', ['-C', folder, 'log', '--reverse', '--format=%s'], { encoding: 'utf8' }).trim().split('\n'),
    ['Dawn 16.0.0', 'Add Quillmere project settings']);
  const deploysFile = path.join(appDataFolder(), 'deploys.json');
  assert.ok(!existsSync(deploysFile) || !readFileSync(deploysFile, 'utf8').includes(project.id),
    'a downloaded theme was recorded as deployed');
  await waitForPort9292Free();
  await app.click('Continue');
  await app.waitForScreen('workspace');

  // The account panel, from home, shows the balance.
  await app.find('button[aria-label="All projects"]').then((b) => b.click());
  await app.waitForScreen('home');
  await app.click('Account');
  await app.click('Credits and usage', { tag: 'button' });
  const panel = await app.find('[role="dialog"]');
  await app.driver.wait(async () => /920 credits left/.test(await panel.getText()), 15000, 'the account panel never showed the balance');
  await app.shot('2-account-panel');
  await app.axe('2-account-panel');
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await app.driver.wait(async () => (await app.all('[role="dialog"]')).length === 0, 5000);
  await waitForPort9292Free();
  await app.openStore(HANDLE);
  await waitForChip(app, 'Preview on');
  await app.shot('2-project-open');
  await app.axe('2-project-open');
  note(`2: project ${project.id} made with reports ${JSON.stringify(reports)}`);

  // ---- 3. A request in "Ask" mode.
  const before = readTheme(folder, [BANNER, FOOTER]);
  const kept = () => ['.quillmere/notes.json', '.quillmere/store-profile.json', '.quillmere/brief.md']
    .map((f) => `${f}:${existsSync(path.join(folder, f)) ? readFileSync(path.join(folder, f), 'utf8').length : 'none'}`).join(' ');
  note(`3: project files before the request: ${kept()}; uncommitted: ${execFileSync('git', ['-C', folder, 'status', '--porcelain'], { encoding: 'utf8' }).trim()}`);
  if (realCliMissing) {
    toolchain.setScenario({ ...scenario, commands: { ...scenario.commands, 'theme check': { stdout: bannerReport } } });
  }
  const mode = await app.find('select[aria-label="Mode"]');
  await mode.findElement(By.css('option[value="supervised"]')).click();
  await send(app, PROMPT);
  const brief = await app.find('.qm-card-brief', 60000);
  assert.match(await brief.getText(), new RegExp(BRIEF_GOAL));

  // Each edit waits for an OK that shows its lines; nothing is written before.
  const shownDiffs = [];
  const end = Date.now() + 90000;
  while (shownDiffs.length < 2) {
    assert.ok(Date.now() < end, `only ${shownDiffs.length} approval(s) came`);
    const waiting = await app.all(By.xpath(
      "//div[contains(@class, 'qm-card-approval')][.//button[normalize-space()='Allow']]"));
    if (!waiting.length) {
      await new Promise((r) => setTimeout(r, 300));
      continue;
    }
    const text = await app.driver.executeScript(
      'const d = arguments[0]; const t = d.querySelector(".qm-toggle[aria-expanded=false]"); if (t) t.click();' +
      'return new Promise((done) => requestAnimationFrame(() => done(d.innerText)));', waiting[0]);
    shownDiffs.push(text);
    const now = readTheme(folder, [BANNER, FOOTER]);
    const changed = [BANNER, FOOTER].filter((f) => !now[f].equals(before[f]));
    assert.ok(changed.length < shownDiffs.length, `an edit ran before its OK: ${changed.join(', ')}`);
    await app.shot(`3-approval-${shownDiffs.length}`);
    await app.axe(`3-approval-${shownDiffs.length}`);
    await waiting[0].findElement(By.xpath(".//button[normalize-space()='Allow']")).click();
    await app.driver.wait(async () => (await waiting[0].getText().catch(() => 'Allowed')).includes('Allowed'), 15000);
  }
  // Folded again, as the chat reopens them after the restart.
  const unfolded = () => app.driver.executeScript(
    'const open = document.querySelectorAll(".qm-card-approval .qm-toggle[aria-expanded=true]"); open.forEach((t) => t.click()); return open.length;');
  await app.driver.wait(async () => (await unfolded()) === 0, 10000, 'the approvals stay unfolded');
  const diffs = shownDiffs.join('\n');
  assert.match(diffs, /banner banner--soft/, `the approvals don't show the banner's new line: ${diffs}`);
  assert.match(diffs, /Lorem ipsum dolor sit amet/, `the approvals don't show the footer's new line: ${diffs}`);
  await app.findText('Your theme is updated', { tag: 'p', timeout: 120000 });
  await waitIdle(app);
  assert.ok(readFileSync(path.join(folder, BANNER), 'utf8').includes("{% render 'sale-badge' %}"), 'the banner edit did not land');
  assert.ok(readFileSync(path.join(folder, FOOTER), 'utf8').includes('footer__note'), 'the footer edit did not land');

  // The checks ran after the edits and told the model what they found.
  const told = service.requests('/ai/chat').map((r) => JSON.stringify(r.json?.messages ?? []));
  assert.ok(told.some((t) => t.includes('[Quillmere] Shoppers would see placeholder text')), 'the placeholder text was not reported');
  assert.ok(told.some((t) => t.includes('[Quillmere] Theme Check found errors in files you changed') && t.includes('sale-badge')),
    'the Theme Check error was not reported');
  if (realCliMissing) toolchain.setScenario(scenario); // the undo below takes the error away again
  if (!realCliMissing) {
    assert.ok(realRuns().some((r) => r.status !== null), 'Theme Check never ran through the real CLI');
    note(`3: real Theme Check runs: ${realRuns().length}`);
  }
  await app.shot('3-change-landed');
  await app.axe('3-change-landed');
  const chatFiles = readdirSync(path.join(appDataFolder(), 'chats'), { recursive: true }).map(String);
  assert.ok(chatFiles.length > 0, 'no chat on disk');

  note(`3: brief, two edits allowed, checks reported; the change: ${execFileSync('git', ['-C', folder, 'show', '--name-only', '--format=%s', 'HEAD'], { encoding: 'utf8' }).trim().split('\n').join(' | ')}`);

  // ---- 4. Undo from History: the files back byte for byte; then redo.
  const changed = readTheme(folder, [BANNER, FOOTER]);
  await app.find('button[aria-label="History"]').then((b) => b.click());
  const entry = await app.find(By.xpath(
    `//li[contains(@class, 'qm-history-entry')][.//p[starts-with(normalize-space(), '${PROMPT}')]]`), 20000);
  await app.shot('4-history');
  await app.axe('4-history');
  await entry.findElement(By.xpath(".//button[normalize-space()='Undo']")).click();
  const undid = await app.find(By.xpath(`//li[contains(@class, 'qm-history-entry')][.//p[starts-with(normalize-space(), 'Undid: ${PROMPT}')]]`), 30000);
  assert.deepEqual(readTheme(folder, [BANNER, FOOTER]), before, 'the undo did not bring the files back byte for byte');
  await app.shot('4-undone');
  await app.axe('4-undone');
  // Redo is the undo of that undo. The History view offers no button on an
  // undo's own entry, so the road sends the command its buttons send, with
  // that entry's checkpoint.
  await invoke(app, 'checkpoint_undo', { projectId: project.id, sha: await undid.getAttribute('data-sha') });
  assert.deepEqual(readTheme(folder, [BANNER, FOOTER]), changed, 'the redo did not bring the change back byte for byte');
  await app.find(`button[aria-label="${AI_VIEW}"]`).then((b) => b.click());
  await app.find('button[aria-label="History"]').then((b) => b.click()); // built anew, so read anew
  await app.driver.wait(async () => (await historyRows(app)).length > 0 && (await historyRows(app))[0][0].startsWith('Undid: Revert'), 20000,
    'the redo is not in the history');
  // An undone undo takes nothing away: the change is in place again, and so
  // can be undone again.
  assert.deepEqual((await historyRows(app)).slice(0, 3), [
    [`Undid: Revert "Agent: ${PROMPT}"`, false], [`Undid: ${PROMPT}`, true], [PROMPT, false],
  ], 'the history does not show the undo as undone and the change back in place');
  await app.find(By.xpath(
    `//li[contains(@class, 'qm-history-entry')][.//p[normalize-space()='${PROMPT}']]//button[normalize-space()='Undo']`));
  await app.shot('4-redone');
  note(`4: undone and redone; project files: ${kept()}`);
  if (realCliMissing) toolchain.setScenario({ ...scenario, commands: { ...scenario.commands, 'theme check': { stdout: bannerReport } } });

  // A store note to find after the restart (saved after the undo and redo:
  // a request's checkpoint holds the notes written during it).
  await app.find('button[aria-label="Store notes"]').then((b) => b.click());
  await app.find('input[aria-label="New preference"]').then((f) => f.sendKeys('Keep buttons rounded'));
  await app.click('Add');
  await app.click('Save changes');
  await app.findText('Saved', { tag: 'button' });
  assert.ok(readFileSync(path.join(folder, '.quillmere/notes.json'), 'utf8').includes('Keep buttons rounded'), 'the note is not on disk');

  // ---- 5. The preview, a pick into the chat, a command in the terminal.
  await app.find(`button[aria-label="${AI_VIEW}"]`).then((b) => b.click());
  const shown = await waitForBanner(app, '5-preview', 60000);
  await pickBannerHeading(app, shown);
  await app.shot('5-picked');
  await app.axe('5-picked');
  await app.find('button[aria-label="Remove section context"]').then((b) => b.click());

  // The workspace builds its terminal panel at once, with a shell running in
  // the project folder, and keeps it hidden until the rail's Terminal control
  // shows it; then the road types into the shell as a person would.
  const showTerminal = (shown) =>
    app.find(`button.qm-rail-terminal[aria-pressed="${!shown}"]`).then((b) => b.click());
  await showTerminal(true);
  await app.click('terminal', { tag: 'button' });
  const shellScreen = () => app.driver.executeScript(
    'const rows = document.querySelector(".qm-terminal-host[data-kind=shell] .xterm-rows");' +
    'return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, " ").trimEnd()) : [];');
  await app.driver.wait(async () => (await shellScreen()).some((row) => row.trim()), 20000, 'the shell never showed a prompt');
  await app.find('.qm-terminal-host[data-kind=shell] .xterm-screen').then((s) => s.click());
  await app.driver.actions().sendKeys('echo road-$((6*7)) in "${PWD##*/}"', Key.ENTER).perform();
  const said = `road-42 in ${path.basename(folder)}`;
  await app.driver.wait(async () => (await shellScreen()).includes(said), 20000, `the shell never printed "${said}"`).catch(async (error) => {
    error.message += `; it shows ${JSON.stringify(await shellScreen())}`;
    throw error;
  });
  await app.shot('5-terminal');
  await app.axe('5-terminal');
  await showTerminal(false);
  assert.equal(await app.driver.findElement(By.css('.qm-terminal-panel')).isDisplayed(), false, 'the terminal panel stays shown');
  note(`5: picked the banner heading; the shell printed "${said}"`);

  // ---- 6. Deploy: the checks, a push as a new unpublished theme, publish.
  // The redone banner renders a snippet the theme lacks (Theme Check's error
  // blocks sending): the merchant adds it in an editor of their own.
  mkdirSync(path.join(folder, 'snippets'), { recursive: true });
  writeFileSync(path.join(folder, 'snippets/sale-badge.liquid'), '<span class="sale-badge">Sale</span>\n');
  if (realCliMissing) toolchain.setScenario(scenario);
  await app.click('Send to Shopify');
  await app.findText(`Send ${HANDLE} to Shopify`, { tag: 'h2' });
  await app.findText('Theme health: nothing blocks publishing', { timeout: 60000 });
  await app.shot('6-deploy-checks');
  await app.axe('6-deploy-checks');
  await app.click('Save to Shopify');
  await app.findText('Saved to your store', { tag: 'h2', timeout: 60000 });
  const push = toolchain.runs().find((r) => r.argv[0] === 'theme' && r.argv[1] === 'push');
  assert.ok(push && push.argv.includes('--unpublished'), `not pushed as a new unpublished theme: ${push?.argv.join(' ')}`);
  await app.click('Publish it…');
  await app.find('input[aria-label="Store handle"]').then((f) => f.sendKeys(HANDLE));
  await app.click('Publish to live store');
  await app.findText('Your theme is live!', { tag: 'h2', timeout: 60000 });
  const published = toolchain.runs().find((r) => r.argv[0] === 'theme' && r.argv[1] === 'publish');
  assert.equal(published?.argv[published.argv.indexOf('--theme') + 1], '901');
  await app.shot('6-deploy-live');
  await app.axe('6-deploy-live');
  await app.click('Done');
  const deploys = readJson(path.join(appDataFolder(), 'deploys.json'))[project.id];
  assert.deepEqual(deploys.slice(0, 2).map((r) => [r.destination, r.themeId]), [['live', 901], ['unpublished', 901]],
    `the deploy history lacks the push and the publish: ${JSON.stringify(deploys)}`);
  const live = deploys[0];
  assert.ok(readFileSync(path.join(folder, BANNER), 'utf8').includes("{% render 'sale-badge' %}"), 'the published theme lost the redone change');

  // The store now: the pushed theme is live, Dawn went back to the library,
  // and the theme editor's files are as this project published them.
  const storeFiles = publishedEditorFiles(folder, live.sha);
  assert.ok(storeFiles[HOME_TEMPLATE] && storeFiles[FOOTER_GROUP], `the published theme lacks ${HOME_TEMPLATE} or ${FOOTER_GROUP}`);
  const storeAfterPublish = (files) => ({
    ...scenario,
    commands: {
      ...scenario.commands,
      'theme list': { stdout: `${JSON.stringify(storeThemes(live.themeName), null, 2)}\n` },
      'theme pull': { files, stdout: 'Pulling theme files…\n' },
    },
  });
  toolchain.setScenario(storeAfterPublish(storeFiles));

  // Opened again, the dialog shows what the deploy history holds: the editor
  // comparison runs only for the theme this project last made live, and the
  // theme offered for replacing is the newest one it sent that is listed.
  const reopenDeploy = async () => {
    await app.click('Send to Shopify');
    await app.findText(`Send ${HANDLE} to Shopify`, { tag: 'h2' });
    await app.findText('Theme health: nothing blocks publishing', { timeout: 60000 });
  };
  const noEditorChanges = `No new theme editor changes on “${live.themeName}”`;
  await reopenDeploy();
  await app.findText(noEditorChanges, { tag: 'span', timeout: 60000 });
  const offered = await checkOfferedTheme(app, project.id);
  await app.shot('6-deploy-history');
  await app.axe('6-deploy-history');
  await app.click('Cancel');

  // Shopify's theme editor changes the home page on the store, and the footer
  // group the project changes too: the pull brings the one in, and the other,
  // changed on both sides, is a conflict that keeps the project's version.
  const storeHome = editInThemeEditor(storeFiles[HOME_TEMPLATE]);
  const storeGroup = `${JSON.stringify({ ...JSON.parse(storeFiles[FOOTER_GROUP].replace(/^\s*\/\*[\s\S]*?\*\//, '')), name: 'Footer from the editor' }, null, 2)}\n`;
  toolchain.setScenario(storeAfterPublish({ ...storeFiles, [HOME_TEMPLATE]: storeHome, [FOOTER_GROUP]: storeGroup }));
  const footerGroup = path.join(folder, FOOTER_GROUP);
  const localGroup = `${JSON.stringify({ ...JSON.parse(readFileSync(footerGroup, 'utf8')), name: 'Footer with a note' }, null, 2)}\n`;
  writeFileSync(footerGroup, localGroup);
  await reopenDeploy();
  const editorItem = await app.find(By.xpath("//ul[contains(@class, 'qm-preflight-items')]/li[.//button[normalize-space()='Bring them in']]"), 60000);
  assert.equal((await editorItem.getText()).replace(/\s*Bring them in$/, '').trim(),
    `1 file changed in Shopify's theme editor that Quillmere doesn't have yet (${HOME_TEMPLATE}). Sending now replaces those changes`);
  assert.equal(await app.driver.executeScript(
    'const r = document.createRange(); r.selectNodeContents(arguments[0].querySelector("button")); return r.getClientRects().length', editorItem),
  1, '"Bring them in" breaks over several lines');
  const conflictText = `1 file changed both here and in Shopify's theme editor (${FOOTER_GROUP}). Bringing in the editor's changes leaves these as they are here; sending now replaces the editor's version`;
  await app.findText(conflictText, { tag: 'span', timeout: 60000 });
  await app.shot('6-editor-changes');
  await app.axe('6-editor-changes');
  const pullsBefore = toolchain.runs().filter((r) => r.argv[0] === 'theme' && r.argv[1] === 'pull').length;
  await app.click('Bring them in');
  // Checked again: only the conflict is left.
  await app.driver.wait(async () => (await app.all(By.xpath("//button[normalize-space()='Bring them in']"))).length === 0, 60000,
    'the theme editor change is still offered after it was brought in');
  await app.findText(conflictText, { tag: 'span', timeout: 60000 });
  const pulls = toolchain.runs().filter((r) => r.argv[0] === 'theme' && r.argv[1] === 'pull');
  assert.ok(pulls.length >= pullsBefore + 1 && pulls.slice(pullsBefore).every((r) => r.argv.includes('901')),
    `the editor's files were not pulled from the published theme: ${JSON.stringify(pulls.map((r) => r.argv))}`);
  assert.ok(pulls.slice(pullsBefore).every((r) => r.argv.includes('templates/customers/*.json')),
    'the pull did not ask for the customer-account templates');
  assert.equal(readFileSync(path.join(folder, HOME_TEMPLATE), 'utf8'), storeHome, 'the theme editor change was not brought in');
  assert.equal(readFileSync(footerGroup, 'utf8'), localGroup, 'bringing the editor changes in wrote over a file both sides changed');
  assert.deepEqual(gitLines(folder, 'show', '--name-only', '--format=%s', 'HEAD'), ['Changes made outside Quillmere', FOOTER_GROUP],
    'the local edit was not kept as a change of its own before the pull');
  await app.shot('6-editor-brought-in');
  await app.axe('6-editor-brought-in');
  await app.click('Cancel');
  // The editor's footer change is undone on the store, so the project's own
  // stands alone from here.
  toolchain.setScenario(storeAfterPublish({ ...storeFiles, [HOME_TEMPLATE]: storeHome }));
  note(`6: pushed as theme 901 and published; the deploy history: ${deploys.map((r) => `${r.destination} ${r.themeId}`).join(', ')}, and the dialog offers ${offered}; brought in ${HOME_TEMPLATE}`);

  // ---- 7. Quit and start again: everything is still there.
  const chatBefore = await timeline(app);
  const historyBefore = await (async () => {
    await app.find('button[aria-label="History"]').then((b) => b.click());
    await app.driver.wait(async () => (await historyRows(app)).length > 0, 20000);
    return historyRows(app);
  })();
  await app.find(`button[aria-label="${AI_VIEW}"]`).then((b) => b.click());
  await app.restart();
  await app.waitForScreen('home'); // still signed in
  await waitForPort9292Free();
  await app.openStore(HANDLE);
  await app.driver.wait(async () => (await timeline(app)).length >= chatBefore.length, 20000, 'the chat did not reopen');
  assert.deepEqual(await timeline(app), chatBefore);
  await app.shot('7-chat-reopened');
  await app.axe('7-chat-reopened');
  await app.find('button[aria-label="History"]').then((b) => b.click());
  await app.driver.wait(async () => (await historyRows(app)).length > 0, 20000, 'the history did not reopen');
  const history = await historyRows(app);
  assert.deepEqual(history, historyBefore, 'the history changed across the restart');
  assert.deepEqual(history.slice(0, -2), [
    ['Changes from the theme editor or another app', false],
    ['Saved before publishing', false],
    ['Updated store notes', false],
    [`Undid: Revert "Agent: ${PROMPT}"`, false],
    [`Undid: ${PROMPT}`, true],
    [PROMPT, false],
  ]);
  assert.deepEqual(history.slice(-2).map(([title]) => title), ['Saved project settings', "Started from Shopify's Dawn theme"]);
  await app.shot('7-history');
  await app.axe('7-history');
  await app.find('button[aria-label="Store notes"]').then((b) => b.click());
  const notes = () => app.driver.executeScript('return [...document.querySelectorAll("input[aria-label=Note]")].map((f) => f.value)');
  await app.driver.wait(async () => (await notes()).includes('Keep buttons rounded'), 15000).catch(async () => {
    throw new Error(`the note is gone: ${JSON.stringify(await notes())}`);
  });
  await app.shot('7-restarted');
  await app.axe('7-restarted');
  // The deploy history too: the dialog still compares with the theme this
  // project made live, which now matches what was brought in.
  await reopenDeploy();
  await app.findText(noEditorChanges, { tag: 'span', timeout: 60000 });
  await checkOfferedTheme(app, project.id);
  await app.shot('7-deploy-history');
  await app.axe('7-deploy-history');
  await app.click('Cancel');
  assert.equal(service.requests('/auth/code/verify').length, 1, 'the restart asked to sign in again');
  assert.deepEqual(readJson(path.join(appDataFolder(), 'projects.json')).map((p) => p.id), [project.id]);
  note(`7: restarted; service requests: ${[...new Set(service.requests().map((r) => r.path))].join(', ')}`);
});
