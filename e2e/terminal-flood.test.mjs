// An agent that prints a burst of ordinary output in the real window: the page keeps answering
// while the burst is shown and reviewed, the secret printed at its end is recorded in the
// decision log (never shown as a card), and what the user types afterwards reaches the agent.
// An agent that prints control sequences with the largest counts the widget reads, a letter with
// a hundred thousand accents on it, or 200 000 hyperlinks, leaves the page answering too, and each
// sequence still does its work.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { floodText } from './lib/flood-output.mjs';
import { decisionLog, eventually } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

const FLOOD_BYTES = 4_000_000;
const SECRET = 'AKIAZ7Q4N3XK2LMP9RWT';
// What the page may take to answer a script while the flood runs: a frozen page took seconds
// per answer, a page that only draws and hands lines over answers within a frame or a few, and
// a loaded machine stretches that.
const ROUND_TRIP_BOUND_MS = 3_000;

// The largest count the terminal widget reads of a parameter.
const HUGE = '2147483647';

// Prints the flood, then a secret, then an end line, when asked; or a line, then the sequences
// that repeat their work once per count, each with the largest count (scroll up, which blanks
// the line; scroll down; insert and delete lines; tab stops forward and back; repeat an "x"),
// then the accented letter, the hyperlinks, then an end line; echoes every other line.
const FAKE_AGENT = `#!/bin/sh
/bin/stty -echo 2>/dev/null
printf 'flood agent ready\\n'
while IFS= read -r line; do
  case "$line" in
    flood) cat "$HOME/flood.txt"; printf 'aws_access_key_id=${SECRET}\\nFLOOD-END\\n' ;;
    counts) printf 'SCROLLED-AWAY\\n\\033[${HUGE}S\\033[${HUGE}T\\033[${HUGE}L\\033[${HUGE}M\\033[${HUGE}I\\033[${HUGE}Z'
      printf 'x\\033[${HUGE}b\\r\\n'; cat "$HOME/stacked.txt" "$HOME/links.txt"; printf 'COUNTS-END\\n' ;;
    *) printf 'got:%s\\n' "$line" ;;
  esac
done
`;

const { app } = windowSession({
  agent: FAKE_AGENT,
  prepare: async ({ home }) => {
    await writeFile(join(home, 'flood.txt'), floodText(FLOOD_BYTES));
    await writeFile(join(home, 'stacked.txt'), `a${'\u0301'.repeat(100_000)}\n`);
    await writeFile(join(home, 'links.txt'), `${'\x1b]8;;https://docs.example.test/\x1b\\'.repeat(200_000)}LINK\n`);
  },
  ready: 'flood agent ready',
});

const shows = (text) => `document.querySelector('#term .xterm-rows')?.textContent.includes(${JSON.stringify(text)})`;

test('a flood of output leaves the page answering, its secret is recorded, and typing afterwards reaches the agent', async () => {
  const started = Date.now();
  assert.deepEqual(await app.invoke('term_input', { data: 'flood\r' }), { ok: true, value: null });
  let slowest = 0;
  let rounds = 0;
  for (;;) {
    const asked = Date.now();
    const done = await app.execute(`return ${shows('FLOOD-END')};`);
    slowest = Math.max(slowest, Date.now() - asked);
    rounds += 1;
    if (done) break;
    assert.ok(Date.now() - started < 180_000, 'the flood ends on screen');
  }
  assert.ok(rounds > 1, 'the page was asked while the flood ran');
  assert.ok(slowest < ROUND_TRIP_BOUND_MS, `the slowest script round trip during the flood took ${slowest} ms`);
  await app.screenshot('terminal-flood-end');

  const secret = await eventually(
    async () => {
      const log = await decisionLog(app);
      return log.find((e) => e.stage === 'output' && e.threatId === 39 && Date.parse(e.ts) >= started);
    },
    'the secret at the end of the flood in the decision log',
    60_000,
  );
  assert.equal(secret.action, 'alert');
  assert.equal(JSON.stringify(await decisionLog(app)).includes(SECRET), false, 'the decision log holds no match');
  assert.equal(await app.execute(`return document.querySelectorAll('#review-area .card').length;`), 0, 'no card');

  // Text typed in the terminal goes to the composer and from there to the agent.
  const input = await app.session.command('POST', '/element', {
    using: 'css selector',
    value: '#term .xterm-helper-textarea',
  });
  await app.session.command('POST', `/element/${Object.values(input)[0]}/value`, { text: 'after the flood' });
  const composer = await app.session.command('POST', '/element', { using: 'css selector', value: '#msg' });
  await app.session.command('POST', `/element/${Object.values(composer)[0]}/value`, { text: '\uE007' });
  await app.waitFor(shows('got:after the flood'), 20_000);
  await app.screenshot('terminal-flood-typed');
});

test('control sequences with the largest counts, a letter with 100 000 accents and 200 000 hyperlinks leave the page answering, and the sequences still do their work', async () => {
  const started = Date.now();
  assert.deepEqual(await app.invoke('term_input', { data: 'counts\r' }), { ok: true, value: null });
  let slowest = 0;
  for (;;) {
    const asked = Date.now();
    const done = await app.execute(`return ${shows('COUNTS-END')};`);
    slowest = Math.max(slowest, Date.now() - asked);
    if (done) break;
    assert.ok(Date.now() - started < 30_000, 'the end line shows after the sequences');
  }
  assert.ok(slowest < ROUND_TRIP_BOUND_MS, `the slowest script round trip took ${slowest} ms`);
  await app.screenshot('terminal-counts');
  // Scrolling up by the whole screen blanked the line printed before it; repeating the "x" by a
  // screen's worth filled whole rows with it.
  assert.equal(await app.execute(`return ${shows('SCROLLED-AWAY')};`), false);
  const rows = await app.execute(
    "return [...document.querySelectorAll('#term .xterm-rows > div')].map((row) => row.textContent);",
  );
  assert.ok(
    rows.filter((row) => /^x{40,}$/.test(row.trimEnd())).length >= 2,
    `rows of the screen are all "x": ${JSON.stringify(rows)}`,
  );
});
