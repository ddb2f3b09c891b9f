// The settings panel as a user fills it in the real window: its fields show their placeholders
// whole at the smallest window and at a large one; Enter in the enrolment field enrols as
// "Enroll" does, a console's refusal is shown as an error in the panel, and the provision link of
// the test console then enrols the device and closes the panel, whose gear then has the keyboard.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { element, loggingAgent, pressKeys, type } from './lib/harness.mjs';
import { resizeWindow, screenshotDrawn } from './lib/window.mjs';
import { windowSession } from './lib/window-session.mjs';

const TOKEN = 'it-e2e-settings';
const POLICY = { allowedTools: ['claude'], isolateAgent: false, policyName: 'E2E settings', pollSeconds: 15 };

const { app, testConsole } = windowSession({
  console: { policy: POLICY, token: TOKEN, tenant: 'acme-settings' },
  agent: loggingAgent(),
  ready: 'fake agent ready',
});

const status = () =>
  app.execute(`const s = document.getElementById('enroll-status'); return [s.className, s.textContent];`);

async function enterLink(token) {
  await app.session.command('POST', `/element/${await element(app, '#enroll-token')}/clear`, {});
  await type(app, '#enroll-token', `${testConsole.origin}/d/${token}`);
  await pressKeys(app, 'Return');
}

// Each field of the panel with a placeholder: whether the placeholder fits its box.
function placeholders() {
  return app.execute(
    `const canvas = document.createElement('canvas').getContext('2d');
     return [...document.querySelectorAll('#enroll input[placeholder]')].map((input) => {
       const style = getComputedStyle(input);
       canvas.font = style.font;
       const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
       return [input.id, canvas.measureText(input.placeholder).width <= room];
     });`,
  );
}

for (const [width, height] of [
  [900, 600],
  [1200, 820],
]) {
  test(`at ${width} × ${height} the panel's placeholders show whole`, async () => {
    await resizeWindow(app, width, height);
    assert.deepEqual(await placeholders(), [
      ['signup-name', true],
      ['signup-email', true],
      ['enroll-token', true],
      ['agent-token', true],
    ]);
    await screenshotDrawn(app, `settings-placeholders-${width}x${height}`);
  });
}

test('Enter in the enrolment field enrols: an unknown token is refused in the panel, the right one enrols', async () => {
  await enterLink('no-such-token');
  await app.waitFor(`document.getElementById('enroll-status').classList.contains('err')`, 10_000);
  assert.deepEqual(await status(), ['enroll-status err', 'invalid or unknown token']);
  assert.equal(await app.execute(`return document.activeElement.id;`), 'enroll-token', 'the field keeps the keyboard');
  await screenshotDrawn(app, 'settings-enter-refused');

  await enterLink(TOKEN);
  await app.waitFor(`document.getElementById('bb-tenant').textContent === 'acme-settings'`, 10_000);
  assert.deepEqual(await status(), ['enroll-status ok', 'enrolled → acme-settings']);
  assert.equal(await app.execute(`return document.getElementById('enroll').hidden;`), true, 'the panel closed');
  assert.equal(await app.execute(`return document.activeElement.id;`), 'enroll-toggle', 'the gear has the keyboard');
  await app.waitFor(
    `document.getElementById('bb-policy').textContent === ${JSON.stringify(POLICY.policyName)}`,
    30_000,
  );
});
