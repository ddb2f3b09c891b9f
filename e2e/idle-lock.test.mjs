// The inactivity lock as its user meets it: after 30 idle minutes the window shows "Session
// timed out", and then nothing typed reaches the agent or the composer behind it until "Resume",
// which has the keyboard, reloads the page and starts the agent again.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { agentInput, click, eventually, loggingAgent, pressKeys, waitForTerminal } from './lib/harness.mjs';
import { screenshotDrawn } from './lib/window.mjs';
import { windowSession } from './lib/window-session.mjs';

// The page checks for inactivity every 15 seconds; some slack for a loaded machine.
const LOCK_WAIT_MS = 30_000;
const IDLE_MINUTES = 31;

const { app } = windowSession({ agent: loggingAgent(), ready: 'fake agent ready', closeEnrolmentPanel: true });

// Thirty idle minutes cannot be waited for: the page's clock is moved on instead, once the
// events of the last input (a focus scrolls, a frame later) have passed.
async function idleFor(minutes) {
  await new Promise((resolve) => setTimeout(resolve, 500));
  await app.execute(
    `const now = Date.now.bind(Date); const ahead = arguments[0] * 60_000; Date.now = () => now() + ahead;`,
    [minutes],
  );
}

test('under the lock the keyboard reaches only "Resume", which reloads the page', async () => {
  // The user was last in the terminal. (The window lays itself out again once the settings panel
  // has closed, so the click is repeated until the terminal has the keyboard.)
  await eventually(async () => {
    await click(app, '#term');
    return app.execute(`return document.activeElement === document.querySelector('#term .xterm-helper-textarea');`);
  }, 'the terminal to take the keyboard');
  await idleFor(IDLE_MINUTES);
  await app.waitFor(`document.getElementById('idle-lock')`, LOCK_WAIT_MS);
  await screenshotDrawn(app, 'idle-lock');

  // What a user types on coming back, meant for the agent, goes nowhere while the lock stands,
  // and its Enter does not set off "Resume" either.
  await app.execute(`window.zelvorBeforeResume = true;`);
  for (const key of ['h', 'i', 'Return', 'ctrl+c']) await pressKeys(app, key);
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  assert.equal(await agentInput(app), '', 'nothing reached the agent');
  assert.equal(await app.execute(`return document.getElementById('msg').value;`), '', 'nor the composer');
  assert.equal(await app.execute(`return window.zelvorBeforeResume === true;`), true, 'the page was not reloaded');

  // Tab reaches "Resume", the one thing under the lock that takes input; Enter on it reloads.
  await pressKeys(app, 'Tab');
  await app.waitFor(`document.activeElement.id === 'il-resume'`, 5_000);
  await pressKeys(app, 'Return');
  await app.waitFor(`!window.zelvorBeforeResume && document.readyState === 'complete'`, 30_000);
  assert.equal(await app.execute(`return document.getElementById('idle-lock');`), null);
  await waitForTerminal(app, (rows) => rows.includes('fake agent ready'), { what: 'the agent started again' });
});
