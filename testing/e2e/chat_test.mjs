// End to end: the chat of a store project in the real application. The fake
// service plays the model, whose tool calls edit the project's theme through
// the agent's real tools. One session: a request streams, shows its steps and
// "Your theme is updated" and reloads the preview; the change is undone and
// feedback sent; in "Ask" mode an edit waits for an OK with its line diff; a
// question is answered; a request is stopped; a message queued behind a
// request that spends the last credit meets the out-of-credits dialog and
// stays queued; after a restart the chat reopens as it was. Then attachments
// go through the page's own canvas and JPEG encoder.
//   node chat_test.mjs <app binary> <artefacts folder>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { By, fakeScenario, note, requireBuiltInterface, run } from './harness.mjs';
import {
  HANDLE, isBanner, lastUserText, loadCount, modelStep, openStoreProject, pixel, recordChips, toolCall, waitForBanner, waitForChip, waitForLoad,
} from './flows.mjs';

requireBuiltInterface();

const BANNER = 'sections/image-banner.liquid';
const HEADING = '<h2 {{ block.shopify_attributes }}>';
const BIG_HEADING = '<h2 class="banner__heading--large" {{ block.shopify_attributes }}>';

// Page helpers that make files as a person's disk or clipboard would hold
// them and hand them to the composer: pictures drawn on a canvas and encoded
// by the page (noise where they must not compress), padded to a size with
// bytes after the picture's end, and texts of a given size.
const ATTACHMENT_HELPERS = `
  const makeFile = async (spec) => {
    let parts = [];
    let type = 'text/plain';
    if (spec.png) {
      const canvas = document.createElement('canvas');
      canvas.width = spec.png.width;
      canvas.height = spec.png.height;
      const context = canvas.getContext('2d');
      if (spec.png.noise) {
        const image = context.createImageData(canvas.width, canvas.height);
        const words = new Uint32Array(image.data.buffer);
        for (let i = 0; i < words.length; i++) words[i] = (Math.random() * 0xffffffff) | 0xff000000;
        context.putImageData(image, 0, 0);
      } else {
        const gradient = context.createLinearGradient(0, 0, canvas.width, canvas.height);
        gradient.addColorStop(0, '#c98b4f');
        gradient.addColorStop(1, '#2b1d12');
        context.fillStyle = gradient;
        context.fillRect(0, 0, canvas.width, canvas.height);
      }
      parts.push(await new Promise((resolve) => canvas.toBlob(resolve, 'image/png')));
      type = 'image/png';
    } else if (spec.gif) {
      parts.push(new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0, 0, 0, 0x3b]));
      type = 'image/gif';
    } else {
      parts.push(spec.text);
    }
    const have = parts.reduce((n, p) => n + (p.size ?? p.length), 0);
    if (spec.size && spec.size > have) parts.push(spec.text ? spec.text.repeat(spec.size - have) : new Uint8Array(spec.size - have));
    return new File(parts, spec.name, { type });
  };
  const files = async (specs) => {
    const transfer = new DataTransfer();
    for (const spec of specs) transfer.items.add(await makeFile(spec));
    return transfer;
  };
  window.__qmAttach = async (specs) => {
    const input = document.querySelector('.qm-composer-bar input[type=file]');
    input.files = (await files(specs)).files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  };
  window.__qmPaste = async (spec) => {
    const event = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'clipboardData', { value: await files([spec]) });
    document.querySelector('textarea[aria-label="Message"]').dispatchEvent(event);
  };`;

// The timeline's text, card by card (the cards stand in runs). Cards out of
// view aren't rendered, so their innerText is empty: their text is read from
// the page's tree.
const timeline = (app) =>
  app.driver.executeScript(
    'const t = document.querySelector(".qm-timeline"); return t ? [...t.querySelectorAll(":scope > :not(.qm-run), :scope > .qm-run > *")].map((c) => c.textContent.replace(/\\s+/g, " ").trim()).filter(Boolean) : [];');

const composer = (app) => app.find('textarea[aria-label="Message"]');
async function send(app, text) {
  const field = await composer(app);
  await field.sendKeys(text);
  await field.sendKeys(Key.ENTER);
}
const running = (app) => app.driver.executeScript('return !!document.querySelector(".qm-agent-mark.busy")');
async function waitIdle(app, timeout = 60000) {
  await app.driver.wait(async () => !(await running(app)), timeout, 'the request never ended');
}

await run(async () => {
  const scenario = fakeScenario('e2e_store');
  delete scenario.commands['theme dev'].serve.password; // the chat needs no password step
  const { service, project, app } = await openStoreProject({ scenario });
  const banner = path.join(project.path, BANNER);
  await waitForChip(app, 'Preview on');
  await waitForLoad(app, 1);
  await app.findText('Describe a change. See it live.');
  await app.shot('chat-empty');
  await app.axe('chat-empty');

  // A request streams, edits the banner through the real edit tool and ends
  // with its checkpoint; the preview reloads.
  await service.setScript({
    '/ai/chat': [
      modelStep({
        deltas: ["I'll make ", 'the heading ', 'stand out more.'], gapMs: 700,
        calls: [toolCall('edit-1', 'edit_file', { path: BANNER, old: HEADING, new: BIG_HEADING })],
      }),
      modelStep({ text: 'The heading is bigger now.', deltas: ['The heading ', 'is bigger now.'], credits: 2.3, balance: 986 }),
    ],
  });
  const loadsBefore = await loadCount(app);
  // The phone check reads the page away from the window: a still picture
  // stands in the preview's slot meanwhile, and the preview keeps its width.
  await app.driver.executeScript(`
    window.__stills = [];
    window.__QUILLMERE__.listen('preview:still', (e) => window.__stills.push(e.payload.picture === null ? null : e.payload.picture.slice(0, 23)));
    window.__slotWidths = new Set();
    const slot = document.querySelector('.qm-preview-slot');
    new ResizeObserver(() => window.__slotWidths.add(Math.round(slot.getBoundingClientRect().width))).observe(slot);`);
  await send(app, 'Bigger heading');
  await app.find(By.xpath("//*[contains(@class, 'qm-bubble')][contains(., \"I'll make\")]"), 10000);
  await app.shot('chat-streaming');
  await app.findText('Your theme is updated', { tag: 'p', timeout: 60000 });
  await waitIdle(app);
  await app.shot('chat-checkpoint');
  await app.axe('chat-checkpoint');
  await app.find(By.xpath("//*[normalize-space()='Checked on a desktop and a phone: no problems found.']"), 30000);
  const stills = await app.driver.executeScript('return window.__stills');
  assert.ok(stills.length >= 2 && stills.every((s, i) => s === (i % 2 === 0 ? 'data:image/jpeg;base64,' : null)),
    `a still picture didn't stand in for the preview during each phone check: ${JSON.stringify(stills)}`);
  assert.equal(await app.driver.executeScript('return window.__slotWidths.size'), 1, 'the preview slot changed width');
  assert.equal(await app.driver.executeScript('return document.querySelector(".qm-preview-still")'), null);
  const first = await service.waitForRequest('/ai/chat');
  assert.equal(lastUserText(first), 'Bigger heading');
  assert.ok(readFileSync(banner, 'utf8').includes(BIG_HEADING), 'the edit is not in the theme');
  const afterFirst = await timeline(app);
  assert.ok(afterFirst.some((t) => /Made 1 change/.test(t)), `no steps summary in ${JSON.stringify(afterFirst)}`);
  assert.ok(afterFirst.some((t) => t.includes('The heading is bigger now.')));
  await app.driver.wait(async () => (await loadCount(app)) > loadsBefore, 20000, 'the preview did not reload after the change');

  // Undo from the card, then feedback about the undone change.
  await app.find(By.xpath("//div[contains(@class, 'qm-card-checkpoint')]//button[normalize-space()='Undo']")).then((b) => b.click());
  await app.findText('Undid that change.', { tag: 'p' });
  await app.findText('This change was undone', { tag: 'p' });
  assert.ok(readFileSync(banner, 'utf8').includes(HEADING) && !readFileSync(banner, 'utf8').includes(BIG_HEADING), 'the undo left the edit');
  await service.setScript({ '/ai/feedback': { body: {} } });
  await app.click('It looks wrong');
  await app.find('textarea[aria-label="More details (optional)"]').then((f) => f.sendKeys('Too big on phones'));
  await app.click('Send', { tag: 'button[@type="submit"]' });
  await app.findText('Thanks. This helps us improve Quillmere AI.', { tag: 'p' });
  const feedback = (await service.waitForRequest('/ai/feedback')).json;
  const feedbackText = JSON.stringify(feedback);
  for (const part of ['looks_wrong', 'Too big on phones', 'Bigger heading', 'The heading is bigger now.']) {
    assert.ok(feedbackText.includes(part), `the feedback lacks ${part}: ${feedbackText}`);
  }

  // "Ask" mode: the edit waits for an OK, its lines shown.
  const mode = await app.find('select[aria-label="Mode"]');
  await mode.findElement(By.css('option[value="supervised"]')).click();
  await service.setScript({
    '/ai/chat': [
      modelStep({ calls: [toolCall('edit-2', 'edit_file', { path: BANNER, old: 'class="banner"', new: 'class="banner banner--soft"' })] }),
      modelStep({ text: 'The banner is softer now.' }),
    ],
  });
  await send(app, 'Softer banner');
  const approval = await app.find('.qm-card-approval', 30000);
  await app.find(By.xpath("//div[contains(@class, 'qm-card-approval')]//button[normalize-space()='Allow']"));
  const diff = await approval.getText();
  assert.match(diff, /Image banner/);
  const shownLines = await app.driver.executeScript(
    'const d = document.querySelector(".qm-card-approval"); const t = d.querySelector(".qm-toggle[aria-expanded=false]"); if (t) t.click();' +
    'return new Promise((done) => requestAnimationFrame(() => done(d.innerText)));');
  assert.match(shownLines, /class="banner banner--soft"/, `the approval doesn't show the new line: ${shownLines}`);
  await app.shot('chat-approval');
  // Closing the window while the request waits asks first; keeping on working
  // leaves the request and its approval as they were.
  await (await app.find('button[aria-label="Close"]')).click();
  await app.findText('Quit Quillmere?', { tag: 'h2' });
  const asked = await (await app.find('[role="dialog"]')).getText();
  assert.match(asked, /A request is still running\. Quit anyway\? Quillmere stops the request as Stop does/);
  await app.shot('chat-quit-question');
  await app.axe('chat-quit-question');
  await app.click('Keep working');
  await app.find(By.xpath("//div[contains(@class, 'qm-card-approval')]//button[normalize-space()='Allow']"));
  await app.click('Hide the change'); // as it was, so the chat reopens the same after the restart
  assert.ok(!readFileSync(banner, 'utf8').includes('banner--soft'), 'the edit ran before the OK');
  await app.click('Allow');
  await app.find(By.xpath("//div[contains(@class, 'qm-card-approval')]//span[normalize-space()='Allowed']"));
  await waitIdle(app);
  assert.ok(readFileSync(banner, 'utf8').includes('banner--soft'), 'the allowed edit is not in the theme');
  await mode.findElement(By.css('option[value="accept_edits"]')).click();

  // A question, answered with one of its choices.
  await service.setScript({
    '/ai/chat': [
      modelStep({
        calls: [toolCall('ask-1', 'ask_user', {
          question: 'Which colour should the badge be?',
          options: [{ label: 'Gold', description: 'Warm, like the banner' }, { label: 'Black', description: 'Quiet and classic' }],
        })],
      }),
      modelStep({ text: 'A gold badge it is.' }),
    ],
  });
  await send(app, 'Sale badge');
  await app.findText('Which colour should the badge be?', { tag: 'p', timeout: 30000 });
  await app.find(By.xpath("//button[contains(@class, 'qm-choice')][span[normalize-space()='Gold']]")).then((b) => b.click());
  await app.findText('You chose: Gold', { tag: 'p' });
  await waitIdle(app);
  const answered = service.requests('/ai/chat').at(-1);
  assert.ok(JSON.stringify(answered.json.messages.filter((m) => m.role === 'tool')).includes('Gold'), 'the answer never reached the model');

  // The keyboard alone: send, allow the edit, undo it, open and close the
  // deploy dialog. Focus never falls to the page between the steps.
  const focused = () => app.driver.executeScript(
    'const e = document.activeElement; return e ? (e.getAttribute("aria-label") || e.textContent || e.tagName).trim() : "";');
  const press = (...keys) => app.driver.actions().sendKeys(...keys).perform();
  // Shift+Tab from the text field, through the composer's own controls (Stop
  // while a request runs), to `name`; focus never falls to the page on the way.
  const backTo = async (name) => {
    const passed = [];
    for (let i = 0; i < 5; i++) {
      // Shift held down around the Tab: a chord in one sendKeys reaches WebKit as a plain Tab.
      await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
      const now = await focused();
      if (now === name) return;
      assert.notEqual(now, 'BODY', `focus fell to the page on the way back to ${name}`);
      passed.push(now);
    }
    assert.fail(`Shift+Tab from the text field did not reach ${name}; it passed ${passed.join(', ')}`);
  };
  await mode.findElement(By.css('option[value="supervised"]')).click();
  await service.setScript({
    '/ai/chat': [
      modelStep({ calls: [toolCall('edit-k', 'edit_file', { path: BANNER, old: 'banner--soft', new: 'banner--soft banner--wide' })] }),
      modelStep({ text: 'The banner is wider now.' }),
    ],
  });
  await (await composer(app)).click();
  await press('Wider banner', Key.ENTER);
  await app.find(By.xpath("//div[contains(@class, 'qm-card-approval')][@data-open]//button[normalize-space()='Allow']"), 30000);
  await app.axe('chat-approval-waiting');
  // Back from the text field reaches the waiting card's Allow.
  await backTo('Allow');
  await press(Key.ENTER);
  await app.driver.wait(async () => (await focused()) === 'Message', 10000, 'focus did not go back to the text field after Allow');
  await waitIdle(app);
  assert.ok(readFileSync(banner, 'utf8').includes('banner--wide'), 'the edit allowed by keyboard is not in the theme');
  await app.findText('Your theme is updated', { tag: 'p', timeout: 30000 });
  await backTo('Undo');
  await press(Key.ENTER);
  await app.driver.wait(async () => (await focused()) === 'Message', 10000, 'focus did not go back to the text field after Undo');
  assert.ok(!readFileSync(banner, 'utf8').includes('banner--wide'), 'the keyboard undo left the edit');
  await app.axe('chat-after-undo');
  await mode.findElement(By.css('option[value="accept_edits"]')).click();
  // The deploy dialog: focus moves in, Tab stays in, Escape closes it and
  // gives focus back to its button.
  await app.driver.executeScript('[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Send to Shopify").focus();');
  await press(Key.ENTER);
  const deploy = await app.find('[role="dialog"]');
  for (let i = 0; i < 12; i++) {
    assert.ok(await app.driver.executeScript('return arguments[0].contains(document.activeElement);', deploy), `Tab ${i} left the deploy dialog`);
    await press(Key.TAB);
  }
  await app.shot('chat-deploy-dialog');
  await app.axe('deploy-dialog');
  await press(Key.ESCAPE);
  await app.driver.wait(async () => (await app.all(By.css('[role="dialog"]'))).length === 0, 5000, 'Escape left the deploy dialog open');
  assert.equal(await focused(), 'Send to Shopify', 'closing the deploy dialog did not give focus back to its button');

  // A request stopped while it streams.
  await service.setScript({
    '/ai/chat': modelStep({ deltas: ['Working ', 'on ', 'it ', 'slowly ', 'now…'], gapMs: 2000, text: 'Never shown.' }),
  });
  await send(app, 'Slow change');
  await app.find(By.xpath("//*[contains(@class, 'qm-bubble')][contains(., 'Working')]"), 20000);
  await app.click('Stop');
  await app.findText('Stopped.', { timeout: 20000 });
  await waitIdle(app);

  // A message queued behind a request that spends the last credit: the
  // out-of-credits dialog, and the message still waiting.
  await service.setScript({
    // Slow enough that the second message is typed while this one runs, on a
    // busy machine too.
    '/ai/chat': modelStep({ deltas: ['Tidying ', 'the ', 'footer', '.'], gapMs: 3000, text: 'The footer is tidy.', balance: 0 }),
    '/ai/credits': { body: { monthly: 0, packs: 0, total: 0 } },
  });
  await send(app, 'Tidy footer');
  await app.find(By.xpath("//*[contains(@class, 'qm-bubble')][contains(., 'Tidying')]"), 20000);
  await send(app, 'And header');
  const queuedText = () => app.find('ul[aria-label="Waiting to send"]').then((q) => q.getAttribute('textContent'));
  assert.match(await queuedText(), /And header/);
  await app.findText("You're out of credits", { tag: 'h2', timeout: 30000 });
  // The native preview is parked while the dialog is up: it would draw over it.
  const dialogShot = await app.shot('chat-out-of-credits');
  await app.axe('chat-out-of-credits');
  const frame = await app.driver.manage().window().getRect();
  assert.ok(!isBanner(pixel(dialogShot, frame.x + frame.width / 2, frame.y + frame.height / 2)), 'the preview covers the dialog');
  assert.match(await queuedText(), /And header/, 'the queued message was lost');
  assert.equal(service.requests('/ai/chat').filter((r) => lastUserText(r) === 'And header').length, 0);
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await app.driver.wait(async () => (await app.all(By.xpath("//h2[normalize-space()=\"You're out of credits\"]"))).length === 0, 5000);
  await waitForBanner(app, 'chat-dialog-closed');

  // A restart reopens the chat as it was (credits bought meanwhile).
  await service.setScript({ '/ai/credits': { body: { monthly: 0, packs: 500, total: 500 } } });
  const before = await timeline(app);
  await app.restart();
  await app.waitForScreen('home');
  await recordChips(app);
  await app.openStore(HANDLE);
  await app.driver.wait(async () => (await timeline(app)).length >= before.length, 20000, 'the chat did not reopen');
  assert.deepEqual(await timeline(app), before);
  await app.shot('chat-reopened');
  await app.axe('chat-reopened');

  // Attachments through the page's own file reading, canvas and JPEG encoder.
  await app.find(By.xpath("//header[contains(@class, 'qm-chat-header')]//button[contains(normalize-space(), '500 credits')]"));
  await app.find('button[aria-label="New chat"]').then((b) => b.click());
  await app.driver.executeScript(ATTACHMENT_HELPERS);
  const notes = () => app.driver.executeScript(
    'return [...document.querySelectorAll(".qm-timeline .qm-note")].map((n) => n.textContent)');
  const pendingNames = () => app.driver.executeScript(
    'return [...document.querySelectorAll(".qm-pending .qm-file-chip")].map((c) => c.textContent.trim())');
  const attachButton = await app.find('button[aria-label="Attach images or files"]');
  const attachFiles = (specs) => app.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; window.__qmAttach(arguments[0]).then(done, (e) => done(String(e)));', specs);

  // Eight files: six are taken, with the sentence; then a paste only repeats it.
  await attachFiles(Array.from({ length: 8 }, (_, i) => ({ name: `note-${i + 1}.txt`, text: `note ${i + 1}` })));
  await app.driver.wait(async () => (await pendingNames()).length === 6, 10000, 'six files were not taken');
  assert.deepEqual(await notes(), ['Attach at most 6 files per message.']);
  assert.equal(await attachButton.isEnabled(), false, 'more files can be picked with six pending');
  await app.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; window.__qmPaste({ name: "pasted.txt", text: "pasted" }).then(done);');
  await app.driver.wait(async () => (await notes()).length === 2, 10000, 'the paste did not add the sentence');
  assert.deepEqual(await notes(), ['Attach at most 6 files per message.', 'Attach at most 6 files per message.']);
  assert.equal((await pendingNames()).length, 6);
  for (let i = 1; i <= 6; i++) await app.find(`button[aria-label="Remove note-${i}.txt"]`).then((b) => b.click());

  // Pictures and texts at their limits.
  await attachFiles([
    { name: 'big.png', png: { width: 800, height: 600, noise: true }, size: 6_000_000 },
    { name: 'anim.gif', gif: true, size: 6_000_000 },
    { name: 'huge.png', png: { width: 64, height: 64 }, size: 45_000_000 },
    { name: 'wide.png', png: { width: 3000, height: 2000 }, size: 800_000 },
    { name: 'small.png', png: { width: 1000, height: 800 }, size: 300_000 },
    { name: 'notes.txt', text: 'a', size: 200_000 },
  ]);
  await attachFiles([{ name: 'toolong.txt', text: 'a', size: 200_001 }]);
  await app.driver.wait(async () => (await pendingNames()).length === 4 && (await notes()).length === 5, 60000,
    'the pictures were not all prepared');
  assert.deepEqual((await pendingNames()).sort(), ['big.jpg', 'notes.txt', 'small.png', 'wide.png']);
  assert.deepEqual((await notes()).slice(2).sort(), [
    'anim.gif: GIFs can be at most 5 MB.', 'huge.png is larger than 40 MB.', 'toolong.txt is larger than 200 KB.',
  ]);
  await app.shot('chat-attachments');
  await app.axe('chat-attachments');

  // What goes to the back end: sizes, types and previews as prepared.
  await service.setScript({ '/ai/chat': modelStep({ text: 'Thanks for the pictures.' }) });
  await app.driver.executeScript(`
    window.__sent = [];
    const handler = window.webkit.messageHandlers.quillmere;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (text) => { const m = JSON.parse(text); if (m.cmd === 'agent_send') window.__sent.push(m.args); return post(text); };`);
  await send(app, 'See attached');
  await app.findText('Thanks for the pictures.', { timeout: 60000 });
  await waitIdle(app);
  const sent = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const side = (b64) => new Promise((resolve) => { const i = new Image(); i.onload = () => resolve([i.naturalWidth, i.naturalHeight]); i.onerror = () => resolve(null); i.src = 'data:image/jpeg;base64,' + b64; });
    Promise.all(window.__sent[0].attachments.map(async (a) => ({
      name: a.name, kind: a.kind, mime: a.mime, bytes: a.kind === 'text' ? a.data.length : Math.floor(a.data.length * 3 / 4) - (a.data.endsWith('==') ? 2 : a.data.endsWith('=') ? 1 : 0),
      jpeg: a.data.startsWith('/9j/'), preview: a.preview ? await side(a.preview) : null,
    }))).then(done);`);
  const byName = Object.fromEntries(sent.map((a) => [a.name, a]));
  assert.equal(byName['big.jpg'].mime, 'image/jpeg');
  assert.ok(byName['big.jpg'].jpeg && byName['big.jpg'].bytes <= 5 * 1024 * 1024, `big.jpg: ${JSON.stringify(byName['big.jpg'])}`);
  assert.deepEqual([byName['wide.png'].mime, byName['wide.png'].bytes, byName['wide.png'].preview], ['image/png', 800_000, [1568, 1045]]);
  assert.deepEqual([byName['small.png'].mime, byName['small.png'].bytes, byName['small.png'].preview], ['image/png', 300_000, null]);
  assert.deepEqual([byName['notes.txt'].kind, byName['notes.txt'].bytes], ['text', 200_000]);
  note(`model requests: ${service.requests('/ai/chat').length}`);
});
