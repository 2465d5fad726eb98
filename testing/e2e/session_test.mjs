// The harness on an app that never comes up: one that exits before its
// WebDriver session starts (as one that can't open the display does) fails
// startApp saying so, where WebKitWebDriver alone would wait for ever.
//   node session_test.mjs <app binary> <artefacts folder>
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { paths, run, startApp } from './harness.mjs';

await run(async () => {
  const gone = path.join(paths.artefacts, 'app-without-display');
  writeFileSync(gone, `#!/bin/sh
sleep 1
echo "error while building Quillmere: can't open a display for the window" >&2
exit 1
`);
  chmodSync(gone, 0o755);
  paths.app = gone;
  // At once when its end was seen, else at the harness's limit.
  await assert.rejects(startApp(),
    /the app \(.*app-without-display\) (exited before its WebDriver session started|didn't start a WebDriver session within)/);
});
