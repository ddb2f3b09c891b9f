// The status bar of an enrolled device whose console records prompt text, as its user meets it
// in the real window: with every item the bar can hold shown (the console state, a posture of
// the console's own wording, the full-capture warning, the clipboard guard, the agent), each
// item's whole text is on screen and the "Detections" and gear buttons take the mouse, at the
// smallest size the window allows and at a large one.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loggingAgent } from './lib/harness.mjs';
import { clickTarget, hitTargets, resizeWindow, screenshotDrawn } from './lib/window.mjs';
import { windowSession } from './lib/window-session.mjs';

const TOKEN = 'it-e2e-status-bar';
const POLICY = {
  allowedTools: ['claude'],
  isolateAgent: false,
  policyName: 'E2E full capture',
  posture: 'block + justify, coached overrides',
  captureTier: 'full-capture',
  pollSeconds: 15,
};
const ITEMS = ['sb-server', 'sb-posture', 'sb-capture', 'sb-clip', 'sb-tool'];

const { app } = windowSession({
  console: { policy: POLICY, token: TOKEN, tenant: 'acme-e2e' },
  agent: loggingAgent(),
  ready: 'fake agent ready',
  enrol: { token: TOKEN, inPanel: true },
  policyName: POLICY.policyName,
});

// Each status item: its text, and whether all of it lies inside the window, uncut.
function statusItems() {
  return app.execute(
    `return arguments[0].map((id) => {
       const item = document.getElementById(id);
       const r = item.getBoundingClientRect();
       return { id, text: item.textContent.trim(), whole: !item.hidden && r.left >= 0 && r.right <= innerWidth
         && item.scrollWidth <= item.clientWidth };
     });`,
    [ITEMS],
  );
}

for (const [width, height] of [
  [900, 600],
  [1920, 1080],
]) {
  test(`at ${width} × ${height} every status item shows whole and the bar's buttons take a click`, async () => {
    await resizeWindow(app, width, height);
    await app.waitFor(`document.getElementById('sb-server').textContent.includes('server connected')`);
    await app.waitFor(`!document.getElementById('sb-capture').hidden && !document.getElementById('sb-clip').hidden`);
    const items = await statusItems();
    assert.deepEqual(
      items.map(({ id, text }) => [id, text]),
      [
        ['sb-server', 'server connected'],
        ['sb-posture', POLICY.posture],
        ['sb-capture', '● capture: FULL — prompt text is recorded'],
        ['sb-clip', await app.execute(`return document.getElementById('sb-clip').textContent.trim();`)],
        ['sb-tool', 'claude · guarded'],
      ],
    );
    for (const item of items) assert.ok(item.whole, `${width} × ${height}: ${JSON.stringify(item)}`);
    for (const hit of await hitTargets(app, ['#det-btn', '#enroll-toggle']))
      assert.ok(hit.found && hit.inView && hit.hit, `${width} × ${height}: ${JSON.stringify(hit)}`);
    await screenshotDrawn(app, `status-bar-${width}x${height}`);

    await clickTarget(app, '#enroll-toggle');
    await app.waitFor(`!document.getElementById('enroll').hidden`, 5_000);
    await clickTarget(app, '#enroll-toggle');
    await app.waitFor(`document.getElementById('enroll').hidden`, 5_000);
    await clickTarget(app, '#det-btn');
    await app.waitFor(`!document.getElementById('det-drawer').hidden`, 5_000);
    await clickTarget(app, '#det-close');
  });
}
