// End to end: the workspace of a store project in the real application, with
// the fake service and the fake CLI (its theme dev server serves a stand-in
// store page; its push and publish answer as Shopify's do). One session:
// the preview starts, asks for the storefront password and comes on in the
// native view; a click in it picks the banner's heading; the theme goes to
// the store as a new unpublished theme and is then published live; a theme
// problem is fixed from Theme health through the chat and the fix undone in
// History; a preference is saved in Store notes.
//   node workspace_test.mjs <app binary> <artefacts folder>
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { By, fakeScenario, note, requireBuiltInterface, run } from './harness.mjs';
import {
  HANDLE, STOREFRONT_PASSWORD, chipLog, invoke, isBanner, lastUserText, modelStep, openStoreProject, pickBannerHeading,
  pixel, toolCall, waitForBanner, waitForChip, waitForLoad,
} from './flows.mjs';

requireBuiltInterface();

const BANNER = 'sections/image-banner.liquid';
const BROKEN = 'min-height: var(--space-2xl)';
const FIXED = 'min-height: var(--space-xl)';

// One error the theme didn't come with, in the banner section.
const problemReport = JSON.stringify([
  {
    path: `$THEME/${BANNER}`,
    offenses: [{
      check: 'UndefinedObject', severity: 'error', start_row: 1, start_column: 21, end_row: 1, end_column: 48,
      message: "Unknown object 'space-2xl' used.",
    }],
    errorCount: 1, warningCount: 0, infoCount: 0,
  },
]);

await run(async () => {
  const { service, toolchain, project, app } = await openStoreProject();
  const driver = app.driver;
  const devRuns = () => toolchain.runs().filter((r) => r.argv[0] === 'theme' && r.argv[1] === 'dev');

  // The preview: the server asks for the storefront password, which is saved
  // and the server started again with it.
  await waitForChip(app, 'Needs store password');
  await app.findText('Your store has a password', { tag: 'h2' });
  await app.shot('workspace-store-password');
  await app.axe('workspace-store-password');
  const passwordField = await app.find(By.xpath("//label[.//span[normalize-space()='Storefront password']]//input"));
  const showStore = await app.findText('Show my store', { tag: 'button' });
  assert.equal(await showStore.isEnabled(), false, 'a blank password can be sent');
  await passwordField.sendKeys(`  ${STOREFRONT_PASSWORD}  `);
  await showStore.click();
  await waitForChip(app, 'Preview on');
  assert.deepEqual(await chipLog(app), ['Starting preview', 'Needs store password', 'Preview off', 'Starting preview', 'Preview on']);
  const runs = devRuns();
  assert.equal(runs.length, 2, 'the server runs once, then once more with the password');
  assert.equal(runs[0].env.SHOPIFY_FLAG_STORE_PASSWORD, null);
  assert.equal(runs[1].env.SHOPIFY_FLAG_STORE_PASSWORD, STOREFRONT_PASSWORD, 'the password is sent trimmed');
  assert.ok(runs[1].argv.includes(project.path), 'the server serves the project folder');

  // The page shows in the native preview, inside the slot.
  assert.equal(await waitForLoad(app, 1), '/');
  const { png: preview, slot } = await waitForBanner(app, 'workspace-preview');
  assert.ok(!isBanner(pixel(preview, slot.x - 40, slot.y + 150)), 'the preview spills over the chat');

  // Pick mode: a click on the banner's heading in the native view.
  await pickBannerHeading(app, { png: preview, slot });
  await app.shot('workspace-picked');
  await app.axe('workspace-picked');
  await app.find('button[aria-label="Remove section context"]').then((b) => b.click());

  // Deploy: the checks, a push to a new unpublished theme, the result, then
  // a live publish confirmed by typing the store's handle.
  await app.click('Send to Shopify');
  await app.findText(`Send ${HANDLE} to Shopify`, { tag: 'h2' });
  await app.findText('Theme health: nothing blocks publishing', { timeout: 30000 });
  await app.findText('Your live theme “Dawn” stays as it is; this saves a separate theme');
  const dialogShot = await app.shot('deploy-checks');
  await app.axe('deploy-checks');
  // The native preview is closed while the dialog is up: it would draw over it.
  assert.ok(!isBanner(pixel(dialogShot, slot.x + slot.width - 30, slot.y + 150)), 'the preview stays over the dialog');
  const saveAs = await app.find(By.xpath("//label[.//span[normalize-space()='Save as']]//select"));
  assert.equal(await saveAs.getAttribute('value'), 'new');
  await app.click('Save to Shopify');
  await app.findText('Saved to your store', { tag: 'h2', timeout: 30000 });
  const push = toolchain.runs().find((r) => r.argv[0] === 'theme' && r.argv[1] === 'push');
  assert.ok(push, 'no theme push ran');
  assert.ok(push.argv.includes('--unpublished'), `not a new unpublished theme: ${push.argv.join(' ')}`);
  assert.ok(push.argv.some((a) => a.startsWith(`--theme=${HANDLE} `)), `the new theme isn't named after the project: ${push.argv.join(' ')}`);
  await app.shot('deploy-saved');
  await app.axe('deploy-saved');
  await app.click('Publish it…');
  const handleField = await app.find('input[aria-label="Store handle"]');
  const publish = await app.findText('Publish to live store', { tag: 'button' });
  await handleField.sendKeys('aurora');
  assert.equal(await publish.isEnabled(), false, 'a wrong handle publishes');
  await handleField.sendKeys('-coffee');
  await app.shot('deploy-confirm');
  await app.axe('deploy-confirm');
  await publish.click();
  await app.findText('Your theme is live!', { tag: 'h2', timeout: 30000 });
  const published = toolchain.runs().find((r) => r.argv[0] === 'theme' && r.argv[1] === 'publish');
  assert.ok(published, 'no theme publish ran');
  assert.equal(published.argv[published.argv.indexOf('--theme') + 1], '901');
  await app.shot('deploy-live');
  await app.axe('deploy-live');
  await app.click('Done');
  // The same page comes back in the preview.
  await waitForBanner(app, 'deploy-closed');

  // Theme health: a problem brought in by an edit made outside Quillmere,
  // fixed by Quillmere AI from the view.
  const bannerFile = path.join(project.path, BANNER);
  writeFileSync(bannerFile, readFileSync(bannerFile, 'utf8').replace(FIXED, BROKEN));
  toolchain.setScenario({ commands: { ...fakeScenario('e2e_store').commands, 'theme check': { stdout: problemReport } } });
  await app.find('button[aria-label="Theme health"]').then((b) => b.click());
  await app.click('Check again');
  await app.findText('1 problem needs fixing before you publish', { tag: 'p', timeout: 30000 });
  await waitForChip(app, '1 theme problem');
  await app.shot('health');
  await app.axe('health');
  toolchain.setScenario(fakeScenario('e2e_store'));
  await service.setScript({
    '/ai/chat': [
      modelStep({ calls: [toolCall('fix-1', 'edit_file', { path: BANNER, old: BROKEN, new: FIXED })] }),
      modelStep({ text: 'The banner uses a spacing the theme defines now.', deltas: ['The banner uses ', 'a spacing the theme defines now.'] }),
    ],
  });
  await app.click('Fix it with Quillmere AI');
  const asked = await service.waitForRequest('/ai/chat', { where: (r) => lastUserText(r).includes('Fix this Theme Check problem') });
  assert.match(lastUserText(asked), new RegExp(`${BANNER.replace('.', '\\.')}:\\d+ — UndefinedObject: Unknown object`));
  await app.findText('Your theme is updated', { tag: 'p', timeout: 60000 });
  await waitForChip(app, 'Theme healthy');
  assert.ok(readFileSync(bannerFile, 'utf8').includes(FIXED), 'the fix is not in the theme');

  // History: the fix, undone.
  await app.find('button[aria-label="History"]').then((b) => b.click());
  const entry = await app.find(By.xpath("//li[contains(@class, 'qm-history-entry')][.//p[starts-with(normalize-space(), 'Fix this Theme Check problem')]]"));
  await app.shot('history');
  await app.axe('history');
  await entry.findElement(By.xpath(".//button[normalize-space()='Undo']")).click();
  await app.find(By.xpath("//li[contains(@class, 'qm-history-entry')]//p[starts-with(normalize-space(), 'Undid: Fix this Theme Check problem')]"));
  assert.ok(readFileSync(bannerFile, 'utf8').includes(BROKEN), 'the undo left the fix in the theme');
  await app.shot('history-undone');
  await app.axe('history-undone');

  // Store notes: a preference added and saved, still there when the view opens again.
  await app.find('button[aria-label="Store notes"]').then((b) => b.click());
  const save = await app.findText('Save changes', { tag: 'button' });
  assert.equal(await save.isEnabled(), false);
  await app.find('input[aria-label="New preference"]').then((f) => f.sendKeys('  Keep buttons rounded  '));
  await app.click('Add');
  await app.click('Save changes');
  await app.findText('Saved', { tag: 'button' });
  await app.shot('notes');
  await app.axe('notes');
  await app.find('button[aria-label="History"]').then((b) => b.click());
  await app.find('button[aria-label="Store notes"]').then((b) => b.click());
  assert.equal(await app.find('input[aria-label="Note"]').then((f) => f.getAttribute('value')), 'Keep buttons rounded');

  // A note saved by someone else while the view is open (as Quillmere AI's
  // remember tool does) survives the merchant's save.
  await app.find('input[aria-label="New preference"]').then((f) => f.sendKeys('No pop-ups'));
  await app.click('Add');
  const current = await invoke(app, 'store_notes', { projectId: project.id });
  await invoke(app, 'store_notes_save', {
    projectId: project.id,
    notes: { ...current, notes: [...current.notes, { id: '', text: 'Our green is #1F4D3A', kind: 'brand', by: 'ai', at: Math.floor(Date.now() / 1000) }] },
  });
  await app.click('Save changes');
  await app.findText('Quillmere AI saved notes while you were editing. Check them, then save again.', { tag: 'p' });
  const shown = await app.driver.executeScript('return [...document.querySelectorAll("input[aria-label=Note]")].map((f) => f.value)');
  assert.deepEqual(shown.sort(), ['Keep buttons rounded', 'No pop-ups', 'Our green is #1F4D3A']);
  await app.shot('notes-merged');
  await app.axe('notes-merged');
  await app.click('Save changes');
  await app.findText('Saved', { tag: 'button' });
  const stored = await invoke(app, 'store_notes', { projectId: project.id });
  assert.deepEqual(stored.notes.map((n) => n.text).sort(), ['Keep buttons rounded', 'No pop-ups', 'Our green is #1F4D3A']);

  // The section library beside the preview.
  await app.find('button[aria-label="Section library"]').then((b) => b.click());
  await app.find('.qm-library-column');
  await app.shot('sections');
  await app.axe('sections');
  note(`theme dev runs: ${devRuns().length}; requests to /ai/chat: ${service.requests('/ai/chat').length}`);
});
