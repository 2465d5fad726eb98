#!/usr/bin/env node
// A stand-in for the Shopify CLI in tests: answers each subcommand as its
// scenario says and records every run. See README.md for the formats.
'use strict';

const fs = require('fs');
const path = require('path');
const childProcess = require('child_process');

const RECORDED_ENV = ['CI', 'NO_COLOR', 'SHOPIFY_CLI_THEME_TOKEN', 'SHOPIFY_FLAG_STORE_PASSWORD', 'PATH', 'TERM', 'COLORTERM'];

// The package folder (node_modules/@shopify/cli) holds the scenario and the record.
const stateDir = process.env.FAKE_SHOPIFY_STATE_DIR || path.dirname(__dirname);

function loadScenario() {
  const inline = process.env.FAKE_SHOPIFY_SCENARIO;
  if (inline && inline.trim().startsWith('{')) return JSON.parse(inline);
  const file = inline || path.join(stateDir, 'scenario.json');
  if (!fs.existsSync(file)) return { commands: {} };
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// The longest run of leading words (before the first option) that the
// scenario names, else "*".
function pickAnswer(commands, args) {
  const words = [];
  for (const a of args) {
    if (a.startsWith('-')) break;
    words.push(a);
  }
  for (let n = words.length; n > 0; n--) {
    const key = words.slice(0, n).join(' ');
    if (Object.prototype.hasOwnProperty.call(commands, key)) return { key, answer: commands[key] };
  }
  if (Object.prototype.hasOwnProperty.call(commands, '*')) return { key: '*', answer: commands['*'] };
  return { key: words.join(' '), answer: null };
}

function sleep(ms) {
  if (ms > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

function writeAll(fd, text, encoding) {
  const bytes = Buffer.from(text, encoding || 'utf8');
  let done = 0;
  while (done < bytes.length) {
    try {
      done += fs.writeSync(fd, bytes, done, bytes.length - done);
    } catch (e) {
      if (e.code !== 'EAGAIN') throw e;
      sleep(1);
    }
  }
}

function processGroup() {
  try {
    const stat = fs.readFileSync('/proc/self/stat', 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
  } catch (e) {
    return null;
  }
}

function stdinSource() {
  try {
    return fs.readlinkSync('/proc/self/fd/0');
  } catch (e) {
    return null;
  }
}

// The files under `root` (its .git folder left out) by "/"-separated relative
// path: the text of each file up to 64 KiB, null for a larger one or a link.
function filesUnder(root) {
  const out = {};
  const walk = (dir, rel) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch (e) {
      return;
    }
    for (const entry of entries) {
      const name = rel ? `${rel}/${entry.name}` : entry.name;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (name !== '.git') walk(full, name);
      } else if (entry.isFile() && fs.statSync(full).size <= 65536) {
        out[name] = fs.readFileSync(full, 'utf8');
      } else {
        out[name] = null;
      }
    }
  };
  walk(root, '');
  return out;
}

function record(args, grandchild) {
  const env = {};
  for (const name of RECORDED_ENV) env[name] = name in process.env ? process.env[name] : null;
  const root = pathOption(args);
  const entry = {
    argv: args,
    cwd: process.cwd(),
    env,
    stdin: stdinSource(),
    pid: process.pid,
    pgid: processGroup(),
    grandchild,
    started: Date.now(),
    path_files: root && fs.existsSync(root) ? filesUnder(root) : null,
  };
  fs.appendFileSync(path.join(stateDir, 'runs.jsonl'), JSON.stringify(entry) + '\n');
  // The end of a run that wasn't killed.
  process.on('exit', () => {
    fs.appendFileSync(path.join(stateDir, 'ends.jsonl'), JSON.stringify({ pid: process.pid, ended: Date.now() }) + '\n');
  });
}

// How many recorded runs were answered by the scenario's `key`.
function earlierRuns(commands, key) {
  let lines = [];
  try {
    lines = fs.readFileSync(path.join(stateDir, 'runs.jsonl'), 'utf8').split('\n').filter(Boolean);
  } catch (e) {
    return 0;
  }
  return lines.filter((line) => pickAnswer(commands, JSON.parse(line).argv).key === key).length;
}

function writesOf(answer) {
  const writes = [];
  if (typeof answer.stdout === 'string') writes.push({ stdout: answer.stdout });
  if (typeof answer.stderr === 'string') writes.push({ stderr: answer.stderr });
  return writes.concat(answer.writes || []);
}

// The folder named by "--path <dir>" or "--path=<dir>", as theme pull and
// push take it.
function pathOption(args) {
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--path' && i + 1 < args.length) return args[i + 1];
    if (args[i].startsWith('--path=')) return args[i].slice('--path='.length);
  }
  return null;
}

// Every value of the repeated option `name` ("--only a --only=b").
function options(args, name) {
  const out = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === name && i + 1 < args.length) out.push(args[++i]);
    else if (args[i].startsWith(name + '=')) out.push(args[i].slice(name.length + 1));
  }
  return out;
}

// One glob as the CLI's matcher (minimatch with matchBase and noglobstar)
// reads it: "*" and "?" never cross a "/", "**" is a plain "*", and a glob
// without a "/" is matched against the file's name alone.
function globTest(glob, rel) {
  const pattern = glob
    .replace(/[.+^${}()|[\]\\]/g, '\\$&')
    .replace(/\*+/g, '[^/]*')
    .replace(/\?/g, '[^/]');
  const subject = glob.includes('/') ? rel : rel.slice(rel.lastIndexOf('/') + 1);
  return new RegExp(`^${pattern}$`).test(subject);
}

// A glob of the CLI's --only. When it fails, the CLI tries a glob ending in
// "templates/*", "templates/*.json" or "templates/*.liquid" once more with
// "templates/**/*" in its place, which (with "**" a plain "*") reaches one
// folder down: "templates/*.json" also takes "templates/customers/login.json".
const TEMPLATES_GLOB = /templates\/\*(\.(json|liquid))?$/;
function globMatches(glob, rel) {
  if (globTest(glob, rel)) return true;
  return TEMPLATES_GLOB.test(glob) && globTest(glob.replace(TEMPLATES_GLOB, 'templates/**/*$1'), rel);
}

// Copies the files of the folder `from` that match an --only glob (all
// without one) into --path.
function copyFiles(from, args) {
  const root = pathOption(args);
  if (!root) return;
  const source = from;
  const globs = options(args, '--only');
  for (const [rel] of Object.entries(filesUnder(source))) {
    if (globs.length && !globs.some((g) => globMatches(g, rel))) continue;
    const file = path.join(root, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.copyFileSync(path.join(source, rel), file);
  }
}

// Writes each relative path of `files` under the --path folder, as a pull does.
function writeFiles(files, args) {
  const root = pathOption(args);
  if (!root) return;
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(root, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
}

function main() {
  const args = process.argv.slice(2);
  const commands = loadScenario().commands || {};
  const picked = pickAnswer(commands, args);
  const { key } = picked;
  let answer = picked.answer;
  // A list of answers serves the runs of its command in order, the last repeating.
  if (Array.isArray(answer)) answer = answer[Math.min(earlierRuns(commands, key), answer.length - 1)] || null;
  // An answer may hold another one for runs on a terminal (an interactive sign-in).
  if (answer && answer.tty && process.stdin.isTTY) answer = answer.tty;
  let grandchild = null;
  if (answer && answer.grandchild_ms) {
    const child = childProcess.spawn(process.execPath, ['-e', `setTimeout(() => {}, ${answer.grandchild_ms})`], {
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    child.unref();
    grandchild = child.pid;
  }
  // A terminal's input is read raw from the start, so answers the terminal
  // sends before the reading begins are kept whole.
  if (answer && (answer.read_input_ms || answer.steps) && process.stdin.isTTY) process.stdin.setRawMode(true);
  record(args, grandchild);
  if (!answer) {
    writeAll(2, `fake shopify: no scenario for "${key}"\n`);
    process.exit(2);
  }
  if (answer.copy_from) copyFiles(answer.copy_from, args);
  if (answer.files) writeFiles(answer.files, args);
  const themePath = pathOption(args);
  for (const w of writesOf(answer)) {
    sleep(w.delay_ms || 0);
    let text = (w.stdout !== undefined ? w.stdout : w.stderr).repeat(w.repeat || 1);
    // Recorded reports name the checked folder "$THEME".
    if (themePath !== null) text = text.split('$THEME').join(themePath);
    writeAll(w.stdout !== undefined ? 1 : 2, text, w.encoding);
  }
  sleep(answer.sleep_ms || 0);
  if (answer.serve) {
    serve(answer.serve, args);
    return;
  }
  if (answer.steps) {
    runSteps(answer.steps, answer.exit || 0);
    return;
  }
  if (answer.read_input_ms) {
    readInput(answer.read_input_ms, answer.exit || 0);
    return;
  }
  process.exit(answer.exit || 0);
}

// A terminal conversation: each step writes its text, or waits until the
// terminal has sent the given bytes (counted from the end of the last wait).
// Everything read is recorded in inputs.jsonl; a wait that times out says so
// on stderr and exits 3.
function runSteps(steps, code) {
  let input = Buffer.alloc(0);
  let from = 0;
  let step = 0;
  let waiting = null;
  const finish = (status) => {
    const entry = { pid: process.pid, input: input.toString('utf8') };
    fs.appendFileSync(path.join(stateDir, 'inputs.jsonl'), JSON.stringify(entry) + '\n');
    process.exit(status);
  };
  const advance = () => {
    while (step < steps.length) {
      const s = steps[step];
      if (s.wait_for === undefined) {
        sleep(s.delay_ms || 0);
        writeAll(s.stdout !== undefined ? 1 : 2, s.stdout !== undefined ? s.stdout : s.stderr);
        step++;
        continue;
      }
      const wanted = Buffer.from(s.wait_for, 'utf8');
      const at = input.indexOf(wanted, from);
      if (at < 0) {
        if (!waiting) {
          const ms = s.timeout_ms || 30000;
          waiting = setTimeout(() => {
            writeAll(2, `fake shopify: timed out waiting for ${JSON.stringify(s.wait_for)}\n`);
            finish(3);
          }, ms);
        }
        return;
      }
      if (waiting) clearTimeout(waiting);
      waiting = null;
      from = at + wanted.length;
      step++;
    }
    finish(code);
  };
  process.stdin.on('data', (chunk) => {
    input = Buffer.concat([input, Buffer.from(chunk)]);
    advance();
  });
  process.stdin.on('error', () => {});
  advance();
}

// Collects standard input for `ms`, records it (inputs.jsonl, by pid), then exits.
function readInput(ms, code) {
  const chunks = [];
  process.stdin.on('data', (chunk) => chunks.push(Buffer.from(chunk)));
  process.stdin.on('error', () => {});
  setTimeout(() => {
    const entry = { pid: process.pid, input: Buffer.concat(chunks).toString('utf8') };
    fs.appendFileSync(path.join(stateDir, 'inputs.jsonl'), JSON.stringify(entry) + '\n');
    process.exit(code);
  }, ms);
}

// The value after `--name` in the arguments, if any.
function option(args, name) {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : null;
}

// Reads one line from the terminal (fd 0), without the line end.
function readLine() {
  const buffer = Buffer.alloc(1);
  let line = '';
  for (;;) {
    let n;
    try {
      n = fs.readSync(0, buffer, 0, 1, null);
    } catch (e) {
      if (e.code === 'EAGAIN') {
        sleep(10);
        continue;
      }
      return null;
    }
    if (n === 0) return line.length ? line : null;
    const c = buffer.toString('latin1');
    if (c === '\n' || c === '\r') return line;
    line += c;
  }
}

const STAND_IN_PAGE =
  '<!doctype html><html><head><meta charset="utf-8"><title>Fake theme dev</title></head>' +
  '<body><main id="MainContent"><section id="shopify-section-template--1__main" class="shopify-section">' +
  '<h1>Fake store page</h1></section></main></body></html>';

// A theme dev server: asks for the storefront password first when told to,
// then serves its pages on 127.0.0.1 at --port and prints its address
// underlined, as the real server's banner does. Runs until killed.
function serve(config, args) {
  if (typeof config.password === 'string' && process.env.SHOPIFY_FLAG_STORE_PASSWORD !== config.password) {
    for (;;) {
      writeAll(1, '? Enter your store password:\n');
      const typed = readLine();
      if (typed === null) process.exit(1);
      if (typed === config.password) break;
      writeAll(1, 'Incorrect store password. Try again.\n');
    }
  }
  if (typeof config.devserver === 'string') {
    serveDevserver(config.devserver, Number(option(args, '--port') || 9292));
    return;
  }
  const http = require('http');
  const pages = Object.assign(
    { '/': STAND_IN_PAGE, '/products.json': '{"products":[]}', '/collections.json': '{"collections":[]}' },
    config.pages || {},
  );
  const port = Number(option(args, '--port') || 9292);
  const server = http.createServer((req, res) => {
    const path = req.url.split('?')[0];
    if (!Object.prototype.hasOwnProperty.call(pages, path)) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const type = path.endsWith('.json') ? 'application/json' : 'text/html; charset=utf-8';
    res.writeHead(200, { 'content-type': type });
    res.end(pages[path]);
  });
  server.on('error', (e) => {
    writeAll(2, `fake shopify: can't serve on port ${port}: ${e.message}\n`);
    process.exit(1);
  });
  server.listen(port, '127.0.0.1', () => {
    const url = `http://127.0.0.1:${port}`;
    writeAll(1, `\n  \u2022 Preview your theme (t)\n    \u001b[4m${url}\u001b[24m\n\n`);
  });
}

// The theme dev server played by the storefront stand-in program
// (testing/devserver): started on the port in this process group, so a stop
// of the terminal ends both, and announced with the banner once it listens.
function serveDevserver(program, port) {
  const child = childProcess.spawn(program, ['--port', String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  let announced = false;
  let heard = '';
  child.stdout.on('data', (chunk) => {
    if (announced) return;
    heard += chunk.toString('utf8');
    const line = heard.split('\n')[0];
    if (line.length === heard.length) return;
    announced = true;
    writeAll(1, `\n  \u2022 Preview your theme (t)\n    \u001b[4m${line.trim()}\u001b[24m\n\n`);
  });
  child.on('error', (e) => {
    writeAll(2, `fake shopify: can't start ${program}: ${e.message}\n`);
    process.exit(1);
  });
  child.on('exit', (code) => process.exit(code === null ? 1 : code));
  for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
    process.on(signal, () => {
      child.kill('SIGTERM');
      process.exit(1);
    });
  }
}

main();
