// A long session in the real application (a release build, --automation),
// driven as the end-to-end scripts drive it, against the fake service and the
// fake CLI whose theme dev server serves the stand-in store page: request
// after request that streams a reply, edits the banner through the agent's
// real edit tool and reloads the preview (with its phone check), a new chat
// every few requests and an older one opened again now and then. The web
// processes' resident memory is read at idle after the project opened, once a
// minute meanwhile, and at idle again after the session.
// Run by long_session.sh (display, session bus, sandbox, network namespace).
//   node long_session.mjs <app binary> <artefacts folder> <result JSON> <minutes>
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { Key } from 'selenium-webdriver';
import { fakeScenario, paths } from '../testing/e2e/harness.mjs';
import { memoryOf } from './processes.mjs';
import { loadCount, modelStep, openStoreProject, sleep, toolCall, waitForChip, waitForLoad } from '../testing/e2e/flows.mjs';

const [, , resultFile, minutesText] = process.argv.slice(2);
const minutes = Number(minutesText);
if (!(minutes > 0)) throw new Error(`the session's length in minutes must be a positive number, not "${minutesText}"`);
const progressFile = `${resultFile}.progress.jsonl`;
writeFileSync(progressFile, '');

const BANNER = 'sections/image-banner.liquid';
const HEADING = '<h2 {{ block.shopify_attributes }}>';
const BIG_HEADING = '<h2 class="banner__heading--large" {{ block.shopify_attributes }}>';
const REQUESTS_PER_CHAT = 8;
const IDLE_SETTLE_MS = 30000;

const memory = () => memoryOf(paths.app);
const note = (entry) => {
  appendFileSync(progressFile, `${JSON.stringify({ at: new Date().toISOString(), ...entry })}\n`);
  console.log(`[long_session] ${JSON.stringify(entry)}`);
};

// ---- the session
const scenario = fakeScenario('e2e_store');
delete scenario.commands['theme dev'].serve.password; // no password step
const { service, project, app } = await openStoreProject({ scenario });
const driver = app.driver;
const result = { minutes };
const busy = () => driver.executeScript('return !!document.querySelector(".qm-agent-mark.busy")');
try {
  await waitForChip(app, 'Preview on');
  await waitForLoad(app, 1);
  await app.find('textarea[aria-label="Message"]');
  await sleep(IDLE_SETTLE_MS);
  result.idle = memory();
  note({ phase: 'idle', ...result.idle });

  const end = Date.now() + minutes * 60000;
  let requests = 0;
  let failures = 0;
  let chats = 1;
  let reopened = 0;
  let big = false;
  let lastSample = Date.now();
  while (Date.now() < end) {
    try {
      if (requests > 0 && requests % REQUESTS_PER_CHAT === 0) {
        // Now and then an older chat from the history, else a new one.
        if (chats > 2 && requests % (REQUESTS_PER_CHAT * 3) === 0) {
          await driver.executeScript('document.querySelector(\'button[aria-label="Chat history"]\').click();');
          const rows = await app.all('.qm-chat-row');
          if (rows.length > 1) {
            await rows[rows.length - 1].click();
            reopened++;
            await sleep(1000);
          }
        }
        await driver.executeScript('document.querySelector(\'button[aria-label="New chat"]\').click();');
        chats++;
      }
      const [from, to] = big ? [BIG_HEADING, HEADING] : [HEADING, BIG_HEADING];
      const words = Array.from({ length: 200 }, (_, i) => `word${(requests * 7 + i) % 97} `);
      await service.setScript({
        '/ai/chat': [
          modelStep({ deltas: ["I'll change ", 'the heading. '], calls: [toolCall(`edit-${requests}`, 'edit_file', { path: BANNER, old: from, new: to })] }),
          modelStep({ text: words.join(''), deltas: words }),
        ],
      });
      const loadsBefore = await loadCount(app);
      const field = await app.find('textarea[aria-label="Message"]');
      // Two words: a request that short goes to work without a brief first.
      await field.sendKeys(big ? 'Smaller heading' : 'Bigger heading');
      await field.sendKeys(Key.ENTER);
      await driver.wait(async () => await busy(), 20000).catch(() => {});
      await driver.wait(async () => !(await busy()), 120000, 'the request never ended');
      big = !big;
      await driver.wait(async () => (await loadCount(app)) > loadsBefore, 30000, 'the preview never reloaded');
      // The phone check follows the reload.
      await sleep(1500);
      requests++;
      failures = 0;
    } catch (error) {
      failures++;
      const shown = await driver.executeScript(
        'const t = document.querySelector(".qm-timeline"); return t ? [...t.querySelectorAll(":scope > :not(.qm-run), :scope > .qm-run > *")].slice(-8).map((c) => c.className + ": " + c.textContent.replace(/\\s+/g, " ").trim().slice(0, 100)) : [];',
      ).catch(() => []);
      note({ phase: 'error', requests, message: String(error.message ?? error).slice(0, 300), shown, loads: await loadCount(app).catch(() => null), edited: readFileSync(`${project.path}/${BANNER}`, 'utf8').includes(BIG_HEADING), asked: service.requests('/ai/chat').slice(-2).map((r) => (r.json?.messages ?? []).map((m) => `${m.role}${m.tool_calls ? '+calls' : ''}: ${JSON.stringify(m.content).slice(0, 200)}`).slice(1)) });
      if (failures >= 5) throw new Error(`five requests in a row failed; the last: ${error.message}`);
      await sleep(2000);
    }
    if (Date.now() - lastSample >= 60000) {
      lastSample = Date.now();
      note({ phase: 'session', requests, chats, reopened, ...memory() });
    }
  }
  result.requests = requests;
  result.chats = chats;
  result.reopened = reopened;
  result.during = memory();
  // Back at idle: a new chat, nothing running, a while for the engine to let go.
  await driver.executeScript('document.querySelector(\'button[aria-label="New chat"]\').click();');
  await sleep(IDLE_SETTLE_MS * 2);
  result.after = memory();
  note({ phase: 'after', ...result.after });
  result.ratio = result.after && result.idle ? result.after.interface_web_mb / result.idle.interface_web_mb : null;
  writeFileSync(resultFile, `${JSON.stringify(result, null, 2)}\n`);
  console.log(JSON.stringify(result));
} finally {
  await app.stop();
  await service.stop();
  void project;
}
