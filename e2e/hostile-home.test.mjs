// What an agent that runs as the user can leave in the home for the host to meet, in the real
// window: a FIFO in place of the decision log, which the window's thread writes each decision
// to. The decision is not recorded, and the window goes on answering and sending.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { agentInput, APP_ID, click, clickButton, eventually, loggingAgent, type } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

const KEY_PROMPT = 'deploy with -----BEGIN RSA PRIVATE KEY----- please';
// A script round trip of an idle window takes milliseconds.
const ROUND_TRIP_LIMIT_MS = 1000;
// A window that is held never answers; the test fails instead of waiting with it.
const HELD_WINDOW_MS = 60_000;

// The agent puts a FIFO where the decision log goes before it says it is ready.
const FIFO_AGENT = loggingAgent({
  start: `log_dir="$HOME/.local/share/${APP_ID}"
mkdir -p "$log_dir" && rm -f "$log_dir/audit.jsonl" && mkfifo "$log_dir/audit.jsonl"`,
});

const { app } = windowSession({ agent: FIFO_AGENT, ready: 'fake agent ready', closeEnrolmentPanel: true });

async function roundTripMs() {
  const started = Date.now();
  assert.equal((await app.invoke('app_version', {})).ok, true);
  return Date.now() - started;
}

test('a FIFO in place of the decision log holds neither the window nor the prompt', { timeout: HELD_WINDOW_MS }, async () => {
  await click(app, '#msg');
  await type(app, '#msg', KEY_PROMPT);
  await click(app, '#send');
  // The card's finding is a decision the page records at once.
  await app.waitFor(`document.querySelector('#review-area .card')`);
  assert.ok((await roundTripMs()) < ROUND_TRIP_LIMIT_MS);
  await clickButton(app, 'Send anyway');
  await eventually(async () => (await agentInput(app)).includes(KEY_PROMPT), 'the prompt at the agent');
  assert.ok((await roundTripMs()) < ROUND_TRIP_LIMIT_MS);
  assert.equal(await app.execute(`return document.getElementById('msg').value;`), '');
  await app.screenshot('hostile-home-decision-log-fifo');
});
