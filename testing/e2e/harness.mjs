// The shared end-to-end harness: the real application under Xvfb, driven by
// WebKitWebDriver, against the fake maker's service and the fake Shopify CLI.
// A script run by run.sh (which sets up the display, D-Bus, the keyring and a
// sandboxed HOME and XDG folders) imports it:
//
//   import { startService, seedToolchain, seedProject, startApp, signInByCode,
//            screenshot, stopAll, ... } from './harness.mjs';
//
// Paths
//   paths                  {app, artefacts, source, fakeService, themes, fakeCli}:
//                          the app binary and the artefacts folder (the script's
//                          two arguments), the source tree, the fake service
//                          program (QM_FAKE_SERVICE_SERVER), the fixture themes
//                          folder and the fake CLI's folder.
//   appDataFolder()        the app's data folder inside the sandbox.
//   themeFolder(name)      a fixture theme under testing/themes.
//
// The fake service (qm_fake_service_server)
//   startService({script, user, email, code})  → Service. `script` maps paths
//                          to a reply {status, body, delayMs, headers} (bodyFile:
//                          a file's bytes as the body), to an array of replies (in
//                          order, the last repeating) or to a streamed JSON Lines
//                          reply {lines: [...], gapMs, cut}.
//                          With `user`, `email` and `code` sign in by code.
//   service.baseUrl, .caFile, .certFile
//   service.env            the QUILLMERE_SERVICE_* variables that point the app here.
//   service.setScript(s)   replaces the replies of the paths `s` names (their
//                          sequences start afresh); resolves once applied.
//   service.requests(path?) every request received so far, {method, path,
//                          query, body, json} (json: the body parsed, or null).
//   service.waitForRequest(path, {where, count, timeout}) → the `count`th
//                          request to `path` that `where(request)` accepts.
//   service.stop()
//
// The toolchain and projects (before the app starts, or before a restart)
//   seedToolchain({scenario}) → Toolchain: the app's runtime folder holds this
//                          Node.js and the fake CLI, marked ready, so the setup
//                          gate passes. `scenario` is the fake CLI's scenario
//                          (testing/fake_shopify_cli/README.md); "version" is
//                          answered unless it says otherwise.
//   toolchain.setScenario(s), toolchain.runs(), toolchain.inputs(): the scenario
//                          and what the fake CLI recorded (runs.jsonl, inputs.jsonl).
//   fakeScenario(name)     a kept scenario (fake_shopify_cli/scenarios/<name>.json)
//                          with its `report` and `copy_from` made absolute.
//   themeArchive(folder, {top}) → {file, sha256, path, script, env(service)}: a
//                          tar.gz of a theme folder under one top folder (`top`,
//                          "<name>-main" by default), as GitHub serves a
//                          repository's archive. `script` serves it at `path` from
//                          the fake service (add it to the service's script);
//                          env(service) is the QUILLMERE_DAWN_ARCHIVE_* pair that
//                          makes it the app's Dawn archive.
//   seedProject({name, theme, storeDomain, createdAt, id}) → the project record:
//                          a copy of the fixture theme in ~/Quillmere/<name>, a git
//                          repository with one commit dated `createdAt` (Unix
//                          seconds), added to projects.json.
//
// The application
//   requireBuiltInterface() skips the test ("[  SKIPPED ]", exit 0) unless the app
//                          embeds this build of the web interface (QM_WEB_DIST_DIR).
//   startApp({service, env, args, signIn}) → App: WebKitWebDriver and a session of
//                          the app with --automation, pointed at `service`; resolves
//                          once the interface drew its frame. With signIn
//                          {email, code}, a signed-out app signs in by code first
//                          (a restart keeps the session).
//   app.keepPage(name)     the page's HTML as <name>.html in the artefacts (run()
//                          keeps each open app's page after a failure).
//   app.driver             the selenium-webdriver session (a new one after each
//                          restart: read it from `app` rather than keeping it).
//   app.screen()           the screen shown (the frame's data-screen).
//   app.waitForScreen(name, timeout)
//   app.all(css | By), app.find(css | By, timeout), app.findText(text, {tag, timeout}), app.click(text)
//   app.openStore(name)    opens a store from the home page, on to the workspace
//   app.shot(name)         screenshots: <name>.png from the Xvfb display and
//                          <name>-webdriver.png from WebDriver, in the artefacts.
//   app.restart()          quits the app and starts it again, data kept.
//   app.quit()
//   signInByCode(app, {email, code}) the sign-in screen's code flow; resolves
//                          once the app has left the sign-in screen.
//   screenshot(name)       the whole Xvfb display into the artefacts folder.
//   stopAll()              stops every app, driver and service still running.
//   run(main)              runs the script's body: stops everything after it,
//                          keeps a failure screenshot, sets the exit code.
//   note(text)             a line on the output and in the artefacts' log.txt.
//   within(promise, ms, what) the promise, or a failure saying `what` after `ms`.
//   PATIENT, STUCK         the limits of a wait for the app to show something, and
//                          of a session's start, a WebDriver command or a helper
//                          program (each far past what an idle machine takes).
//   By, until              selenium-webdriver's, for the script's own look-ups.
//
// A new script gets its CTest entry as screens_test.mjs has (CMakeLists.txt
// here): run.sh with the app, the npm folder, an artefacts folder of its own
// and the script's name, the environment QM_WEB_DIST_DIR and
// QM_FAKE_SERVICE_SERVER, the label "e2e" and the "[  SKIPPED ]" expression.
import { spawn, execFileSync } from 'node:child_process';
import {
  appendFileSync, chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync,
  realpathSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder, By, until } from 'selenium-webdriver';

// How long a wait may last before it fails. Each wait ends as soon as what it
// waits for shows, so the limit only matters on a busy or small machine, where
// the window, its WebKit processes and the stand-ins share the cores with a
// whole parallel test run: many times what an idle machine takes.
export const PATIENT = 60000;
// A single WebDriver command, a session's start or a helper program: each
// answers within a second or two on an idle machine; past this it is stuck.
export const STUCK = 2 * PATIENT;

// `promise`, or a failure saying `what` once `ms` have passed without it.
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export { By, until };

const [argApp, argArtefacts] = process.argv.slice(2);
const source = process.env.QM_E2E_SOURCE || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const paths = {
  app: argApp,
  artefacts: argArtefacts,
  source,
  fakeService: process.env.QM_FAKE_SERVICE_SERVER,
  themes: path.join(source, 'testing/themes'),
  fakeCli: path.join(source, 'testing/fake_shopify_cli'),
};
if (paths.artefacts) mkdirSync(paths.artefacts, { recursive: true });

const NODE_VERSION = '22.23.3';
const SHOPIFY_CLI_VERSION = '4.8.2';
const APP_IDENTIFIER = 'app.quillmere.desktop';

const running = new Set(); // things stopAll() stops: {stop: async () => {}}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let scratchFolder = null;
const scratch = () => {
  if (!scratchFolder) scratchFolder = path.join(process.env.HOME || os.tmpdir(), '.e2e');
  mkdirSync(scratchFolder, { recursive: true });
  return scratchFolder;
};

const readJsonLines = (file) =>
  existsSync(file)
    ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : [];

export const appDataFolder = () => {
  const data = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local/share');
  return path.join(data, APP_IDENTIFIER);
};

export const themeFolder = (name) => path.join(paths.themes, name);

// ---------------------------------------------------------------- fake service

let services = 0;
export async function startService({ script = {}, user, email, code } = {}) {
  if (!paths.fakeService || !existsSync(paths.fakeService)) {
    throw new Error(`no fake service program (QM_FAKE_SERVICE_SERVER=${paths.fakeService})`);
  }
  const id = ++services;
  const scriptFile = path.join(scratch(), `service-${id}-script.json`);
  const logFile = path.join(scratch(), `service-${id}-requests.jsonl`);
  writeFileSync(scriptFile, JSON.stringify(script));
  writeFileSync(logFile, '');
  const args = ['--script', scriptFile, '--log', logFile];
  if (user) args.push('--user', user, '--email', email, '--code', code);
  const child = spawn(paths.fakeService, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const listeners = new Set();
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    out += text;
    for (const listener of listeners) listener();
  });
  const waitForOutput = (test, ms, what) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const found = test(out);
        if (found) {
          listeners.delete(check);
          clearTimeout(timer);
          resolve(found);
        }
      };
      const timer = setTimeout(() => {
        listeners.delete(check);
        reject(new Error(`the fake service ${what}; it printed: ${out}`));
      }, ms);
      listeners.add(check);
      check();
    });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await Promise.race([
    waitForOutput((text) => /^cert_file=.*$/m.test(text), 20000, "didn't start"),
    exited.then((status) => { throw new Error(`the fake service exited (${status}): ${out}`); }),
  ]);
  const value = (name) => out.match(new RegExp(`^${name}=(.*)$`, 'm'))[1];
  let reloads = 0;
  const service = {
    baseUrl: value('base_url'),
    caFile: value('ca_file'),
    certFile: value('cert_file'),
    get env() {
      return {
        QUILLMERE_SERVICE_URL: this.baseUrl,
        QUILLMERE_SERVICE_CA_FILE: this.caFile,
        QUILLMERE_SERVICE_CERT_FILE: this.certFile,
      };
    },
    async setScript(replies) {
      writeFileSync(scriptFile, JSON.stringify(replies));
      const want = ++reloads;
      child.kill('SIGHUP');
      await waitForOutput(
        (text) => (text.match(/^reload(ed|-failed)$/gm) || []).length >= want && text,
        10000, "didn't reload its script");
      if ((out.match(/^reload-failed$/gm) || []).length) throw new Error('the fake service refused the new script');
    },
    requests(wanted) {
      return readJsonLines(logFile)
        .map((r) => ({ ...r, json: (() => { try { return JSON.parse(r.body); } catch { return null; } })() }))
        .filter((r) => wanted === undefined || r.path === wanted);
    },
    async waitForRequest(wanted, { where = () => true, count = 1, timeout = PATIENT } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const found = this.requests(wanted).filter(where);
        if (found.length >= count) return found[count - 1];
        if (Date.now() > end) {
          throw new Error(`no request ${count} to ${wanted} in ${timeout} ms; got ${JSON.stringify(this.requests().map((r) => r.path))}`);
        }
        await sleep(50);
      }
    },
    async stop() {
      running.delete(service);
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000).then(() => child.kill('SIGKILL'))]);
    },
  };
  running.add(service);
  return service;
}

// ------------------------------------------------------------ toolchain, projects

const runtimeFolder = () => path.join(appDataFolder(), 'runtime');

export function seedToolchain({ scenario = { commands: {} } } = {}) {
  const root = runtimeFolder();
  const nodeBin = path.join(root, `node-${NODE_VERSION}`, 'bin');
  const cli = path.join(root, `shopify-cli-${SHOPIFY_CLI_VERSION}`);
  const pkg = path.join(cli, 'node_modules/@shopify/cli');
  const link = path.join(cli, 'node_modules/.bin/shopify');
  mkdirSync(nodeBin, { recursive: true });
  mkdirSync(path.join(pkg, 'bin'), { recursive: true });
  mkdirSync(path.dirname(link), { recursive: true });
  if (!existsSync(path.join(nodeBin, 'node'))) symlinkSync(realpathSync(process.execPath), path.join(nodeBin, 'node'));
  copyFileSync(path.join(paths.fakeCli, 'fake_shopify.js'), path.join(pkg, 'bin/run.js'));
  chmodSync(path.join(pkg, 'bin/run.js'), 0o755);
  if (!existsSync(link)) symlinkSync('../@shopify/cli/bin/run.js', link);
  const toolchain = {
    root,
    stateFolder: pkg,
    setScenario(next) {
      const commands = { version: { stdout: `${SHOPIFY_CLI_VERSION}\n` }, ...(next.commands || {}) };
      writeFileSync(path.join(pkg, 'scenario.json'), JSON.stringify({ ...next, commands }, null, 2));
    },
    runs: () => readJsonLines(path.join(pkg, 'runs.jsonl')),
    inputs: () => readJsonLines(path.join(pkg, 'inputs.jsonl')),
  };
  toolchain.setScenario(scenario);
  writeFileSync(path.join(cli, '.ready'), '');
  return toolchain;
}

export function fakeScenario(name) {
  const scenario = JSON.parse(readFileSync(path.join(paths.fakeCli, 'scenarios', `${name}.json`), 'utf8'));
  for (const answer of Object.values(scenario.commands || {})) {
    if (answer.report) answer.stdout = readFileSync(path.join(paths.fakeCli, answer.report), 'utf8');
    delete answer.report;
    if (answer.copy_from && !path.isAbsolute(answer.copy_from)) answer.copy_from = path.join(paths.fakeCli, answer.copy_from);
  }
  return scenario;
}

let archives = 0;
export function themeArchive(folder, { top = `${path.basename(folder)}-main` } = {}) {
  const work = path.join(scratch(), `archive-${++archives}`);
  cpSync(folder, path.join(work, top), { recursive: true });
  const file = path.join(scratch(), `archive-${archives}.tar.gz`);
  execFileSync('tar', ['-czf', file, '-C', work, top], { timeout: STUCK });
  const sha256 = createHash('sha256').update(readFileSync(file)).digest('hex');
  const served = `/archives/${top}.tar.gz`;
  return {
    file,
    sha256,
    path: served,
    script: { [served]: { bodyFile: file, contentType: 'application/gzip' } },
    env: (service) => ({ QUILLMERE_DAWN_ARCHIVE_URL: service.baseUrl + served, QUILLMERE_DAWN_ARCHIVE_SHA256: sha256 }),
  };
}

const git = (cwd, when, ...args) =>
  execFileSync('git', args, {
    cwd,
    timeout: STUCK,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      GIT_AUTHOR_DATE: `@${when} +0000`, GIT_COMMITTER_DATE: `@${when} +0000`,
      GIT_AUTHOR_NAME: 'Quillmere', GIT_AUTHOR_EMAIL: 'app@quillmere.invalid',
      GIT_COMMITTER_NAME: 'Quillmere', GIT_COMMITTER_EMAIL: 'app@quillmere.invalid',
    },
  });

let seeded = 0;
export function seedProject({
  name, theme = 'section_host', storeDomain = null, createdAt = Math.floor(Date.now() / 1000), id,
} = {}) {
  const folder = path.join(os.homedir(), 'Quillmere', name);
  if (existsSync(folder)) throw new Error(`a project folder ${folder} is already there`);
  mkdirSync(path.dirname(folder), { recursive: true });
  cpSync(themeFolder(theme), folder, { recursive: true });
  git(folder, createdAt, 'init', '-q', '-b', 'main');
  git(folder, createdAt, 'add', '-A');
  git(folder, createdAt, 'commit', '-q', '-m', 'Theme copied');
  const record = { id: id ?? `e2e-${Date.now().toString(36)}-${++seeded}`, name, path: folder, storeDomain, createdAt };
  const file = path.join(appDataFolder(), 'projects.json');
  mkdirSync(appDataFolder(), { recursive: true });
  const list = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];
  list.push(record);
  writeFileSync(file, JSON.stringify(list, null, 2));
  return record;
}

// ------------------------------------------------------------------ application

export const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });

export const waitForPort = async (port, ms) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await sleep(100);
  }
  throw new Error(`WebKitWebDriver didn't listen on port ${port}`);
};

// Only an application that embeds this very build of the interface is worth
// driving: its file table names the build's hashed script.
export function requireBuiltInterface() {
  const dist = process.env.QM_WEB_DIST_DIR;
  const index = dist && path.join(dist, 'index.html');
  const script = index && existsSync(index) && readFileSync(index, 'utf8').match(/\/assets\/index-[A-Za-z0-9_-]+\.js/);
  if (!script || !readFileSync(paths.app).includes(script[0])) {
    console.log("[  SKIPPED ] the application doesn't embed this build of the web interface yet");
    process.exit(0);
  }
}

// Without ImageMagick's import (scripts/setup.sh installs it) only the
// WebDriver screenshots are kept.
let importMissing = false;
export async function screenshot(name) {
  if (importMissing) return null;
  const file = path.join(paths.artefacts, `${name}.png`);
  try {
    let child;
    await within(new Promise((resolve, reject) => {
      child = spawn('import', ['-window', 'root', file], { stdio: ['ignore', 'ignore', 'pipe'] });
      let err = '';
      child.stderr.on('data', (d) => { err += d; });
      child.on('error', reject);
      child.on('exit', (status) => (status === 0 ? resolve() : reject(new Error(`import failed (${status}): ${err}`))));
    }), STUCK, "import didn't take the display's picture").catch((error) => {
      child?.kill('SIGKILL');
      throw error;
    });
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
    importMissing = true;
    note('import (ImageMagick) is not installed: only WebDriver screenshots are kept');
    return null;
  }
  return file;
}

// Runs a WebDriver call again, up to five times and a little later each time, while it fails
// with an error naming `message`: WebKitWebDriver answers some calls made while the page
// re-renders that way, and a moment later the page has settled.
async function whileRerendering(message, call) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await call();
    } catch (error) {
      if (attempt >= 5 || !String(error.message).includes(message)) throw error;
      await sleep(100 * attempt);
    }
  }
}

let axeText = null;
const axeSource = () => {
  if (axeText === null) {
    const file = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
    axeText = readFileSync(file, 'utf8');
  }
  return axeText;
};

export async function startApp({ service = null, env = {}, args = [], signIn = null } = {}) {
  const port = await freePort();
  const driverEnv = { ...process.env, ...(service ? service.env : {}), ...env };
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'inherit', 'inherit'], env: driverEnv,
  });
  const driverExited = new Promise((resolve) => driverProcess.on('exit', resolve));
  await waitForPort(port, PATIENT);
  // WebKitWebDriver waits for ever for an application that never comes up
  // (one that can't open the display, say): the session's start has a limit,
  // and so has every command after it.
  const session = async () => {
    let started = false;
    // An app seen running and then gone won't answer: fail at once rather than at the limit.
    const appGone = (async () => {
      for (let seen = false; !started; await sleep(100)) {
        const running = appProcesses().length > 0;
        if (seen && !running) throw new Error(`the app (${paths.app}) exited before its WebDriver session started`);
        seen ||= running;
      }
    })();
    const driver = await within(Promise.race([
      new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: 'Quillmere',
          'webkitgtk:browserOptions': { binary: paths.app, args: ['--automation', ...args] },
        })
        .build(),
      driverExited.then((status) => { throw new Error(`WebKitWebDriver exited (${status}) before the app started`); }),
      appGone.then(() => new Promise(() => {})),
    ]), STUCK, `the app (${paths.app}) didn't start a WebDriver session`).finally(() => { started = true; });
    const execute = driver.execute.bind(driver);
    driver.execute = (command) =>
      within(execute(command), STUCK, `WebKitWebDriver didn't answer ${command.getName()}`);
    return driver;
  };
  // The application processes WebKitWebDriver started and that are still running.
  const appProcesses = () => {
    const pids = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^[0-9]+$/.test(entry)) continue;
      try {
        // The parent's id follows the program's name, which may hold spaces and parentheses.
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(parent) === driverProcess.pid && state !== 'Z') pids.push(Number(entry));
      } catch {
        // gone meanwhile
      }
    }
    return pids;
  };

  const app = {
    driver: null,
    async open() {
      this.driver = await session();
      // Like a find, a script run while the page re-renders now and then gets "Could not parse
      // script result" from WebKitWebDriver.
      const execute = this.driver.executeScript.bind(this.driver);
      this.driver.executeScript = (...args) => whileRerendering('Could not parse script result', () => execute(...args));
      await this.driver.wait(until.elementLocated(By.css('.qm-frame')), 30000, 'the interface never drew its frame');
    },
    async screen() {
      return this.driver.executeScript('const f = document.querySelector(".qm-frame"); return f ? f.dataset.screen || "" : "";');
    },
    async waitForScreen(name, timeout = PATIENT) {
      await this.driver.wait(async () => (await this.screen()) === name, Math.max(timeout, PATIENT),
        `the app didn't show the ${name} screen`).catch(async (error) => {
        error.message += ` (it shows "${await this.screen().catch(() => '?')}")`;
        throw error;
      });
    },
    // Every element that matches now. WebKitWebDriver now and then answers a find made while
    // the page re-renders with "Could not parse element info".
    async all(locator) {
      const by = typeof locator === 'string' ? By.css(locator) : locator;
      return whileRerendering('Could not parse element info', () => this.driver.findElements(by));
    },
    // A shorter limit a script names is taken as PATIENT: every find waits for
    // something to show, never for it to stay away.
    async find(locator, timeout = PATIENT) {
      timeout = Math.max(timeout, PATIENT);
      const by = typeof locator === 'string' ? By.css(locator) : locator;
      const element = await this.driver.wait(async () => (await this.all(by))[0], timeout, `nothing matches ${by}`);
      await this.driver.wait(until.elementIsVisible(element), timeout, `${by} isn't visible`);
      return element;
    },
    // Waits until `read()` gives `expected` (deep equality): what a key or a
    // click changes shows a frame or more later, later still on a busy machine.
    async settlesTo(read, expected, what, timeout = PATIENT) {
      let last;
      const same = () => JSON.stringify(last) === JSON.stringify(expected);
      await this.driver.wait(async () => { last = await read(); return same(); }, Math.max(timeout, PATIENT))
        .catch(() => { throw new Error(`${what}: expected ${JSON.stringify(expected)}, still ${JSON.stringify(last)}`); });
    },
    // An element whose own text (spaces squeezed) is `text`.
    async findText(text, { tag = '*', timeout = PATIENT } = {}) {
      const literal = text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`;
      return this.find(By.xpath(`//${tag}[normalize-space()=${literal}]`), timeout);
    },
    // Opens a store from the home page. A click that lands while the page
    // redraws its store cards (the overview arriving) does nothing, so it is
    // made again while the home page stays.
    async openStore(name, timeout = PATIENT) {
      const end = Date.now() + timeout;
      do {
        const button = await this.find(By.css(`button[aria-label="Open ${name}"]`));
        await button.click().catch(() => {});
        const left = await this.driver.wait(async () => (await this.screen()) !== 'home', 5000).then(() => true, () => false);
        if (left) break;
      } while (Date.now() < end);
      await this.waitForScreen('workspace');
    },
    // Under Xvfb no window manager hands the keyboard back: it follows the
    // pointer, or the last window that took it (a quick check that closed, a
    // click in the native preview). What a page shows only while its window
    // is active (focus rings) is read after the main window takes the focus.
    async activate() {
      if (await this.driver.executeScript('return document.hasFocus()')) return;
      execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Quillmere$', 'windowfocus', '--sync', '%1'], { timeout: STUCK });
    },
    async click(text, { tag = 'button', timeout = PATIENT } = {}) {
      const element = await this.findText(text, { tag, timeout });
      await this.driver.wait(until.elementIsEnabled(element), timeout, `"${text}" stays disabled`);
      await element.click();
      return element;
    },
    async shot(name) {
      // Painted, with its fonts, before the picture is taken.
      await this.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
      await sleep(300);
      writeFileSync(path.join(paths.artefacts, `${name}-webdriver.png`),
        Buffer.from(await this.driver.takeScreenshot(), 'base64'));
      return screenshot(name);
    },
    // axe-core over the page as it stands: a serious or critical violation
    // fails the flow, naming the rule and the elements it found.
    async axe(name) {
      await this.driver.executeScript(axeSource());
      const result = await this.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] } })
          .then((r) => done({ passed: r.passes.length, bad: r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')) }))
          .catch((e) => done({ passed: 0, bad: ['axe failed: ' + e] }));`);
      const found = result.bad;
      note(`axe on ${name}: ${result.passed} rules passed; ${found.length === 0 ? 'no serious or critical violation' : found.join('; ')}`);
      if (found.length > 0) throw new Error(`accessibility check of ${name} failed: ${found.join('; ')}`);
    },
    async quit() {
      if (!this.driver) return;
      const driver = this.driver;
      this.driver = null;
      await driver.quit().catch(() => {});
    },
    // The new instance starts once the old one has gone: one still running
    // holds the single-instance socket (the new one would hand over to it and
    // exit).
    async restart() {
      await this.quit();
      const end = Date.now() + PATIENT;
      while (appProcesses().length > 0) {
        if (Date.now() > end) throw new Error(`the app (${appProcesses().join(', ')}) was still running ${PATIENT / 1000} s after it was asked to quit`);
        await sleep(50);
      }
      await this.open();
    },
    // The page as it stands, for reading after a failure.
    async keepPage(name) {
      const html = await this.driver.executeScript('return document.documentElement.outerHTML');
      writeFileSync(path.join(paths.artefacts, `${name}.html`), html);
    },
    async stop() {
      running.delete(app);
      await this.quit();
      driverProcess.kill();
      await Promise.race([driverExited, sleep(5000)]);
    },
  };
  running.add(app);
  try {
    await app.open();
    if (signIn && (await app.screen()) === 'sign-in') await signInByCode(app, signIn);
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}

export async function signInByCode(app, { email = 'merchant@example.com', code = '123456' } = {}) {
  await app.waitForScreen('sign-in');
  const field = await app.find('input[type="email"]');
  await field.clear();
  await field.sendKeys(email);
  await app.click('Email me a code');
  const codeField = await app.find('input[autocomplete="one-time-code"]', PATIENT);
  await codeField.sendKeys(code);
  await app.driver.wait(async () => (await app.screen()) !== 'sign-in', 20000, 'the app stayed on the sign-in screen');
}

export async function stopAll() {
  for (const thing of [...running].reverse()) await thing.stop().catch(() => {});
}

// Runs the script's body with the harness's clean-up: everything started is
// stopped, a failure keeps a screenshot of the display and sets the exit code.
export async function run(main) {
  let failed = false;
  try {
    await main();
    console.log('[e2e] passed');
  } catch (error) {
    failed = true;
    console.error('[e2e] failed:', error);
    await screenshot('failure').catch(() => {});
    let n = 0;
    for (const thing of running) if (thing.keepPage && thing.driver) await thing.keepPage(`failure-page-${++n}`).catch(() => {});
  } finally {
    await stopAll();
  }
  process.exit(failed ? 1 : 0);
}

// Appends a line to the artefacts folder's log, for reading after a run.
export function note(text) {
  console.log(`[e2e] ${text}`);
  if (paths.artefacts) appendFileSync(path.join(paths.artefacts, 'log.txt'), `${text}\n`);
}
