// restart_app replaces the running application with a new process of the same executable.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';

import { BINARY, windowTitles } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

const { display, app } = windowSession();

// Processes of the application under test that run with this test's HOME.
function applicationPids(home) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0] !== BINARY) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

async function waitUntil(check, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('restart_app never answers and a new process opens the window again', async () => {
  const [before] = applicationPids(app.home);
  assert.ok(before);
  // The call never settles; it is made after this script has answered, since the page goes
  // away with the process.
  await app.execute(`setTimeout(() => hostBridge.core.invoke('restart_app'), 200);`);
  let after;
  await waitUntil(() => {
    const pids = applicationPids(app.home);
    after = pids.find((pid) => pid !== before);
    return after && !pids.includes(before);
  });
  try {
    await waitUntil(async () => (await windowTitles(display.display)).includes('Zelvor — Managed AI Host'));
  } finally {
    // The new process belongs to no WebDriver session; the test ends it itself.
    process.kill(after, 'SIGTERM');
  }
  app.session = null; // the session's application is gone
});
