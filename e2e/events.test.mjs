// Host events as the page receives them in the real window: `hostBridge.event.listen` gets
// every event of its name as {event, payload}, text payloads arrive as the host sent them, an
// event without payload carries null, and a removed listener hears nothing more. The agent
// session emits them: a fake agent (named by the tool override variable) prints a line.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { windowSession } from './lib/window-session.mjs';

const GREETING = 'agent says: h\u00e9llo \u2713 \u{1F600} "quoted" \\ back';

const FAKE_AGENT = `#!/bin/sh
printf '%s\\n' '${GREETING}'
while IFS= read -r line; do printf 'got:%s\\n' "$line"; done
`;

const { app } = windowSession({ agent: FAKE_AGENT });

// Registers page listeners that collect every event of the two session events, and one that
// is removed again at once.
async function collectEvents() {
  await app.executeAsync(`
    const done = arguments[0];
    window.__events = [];
    window.__removedHeard = 0;
    (async () => {
      for (const name of ['term-data', 'term-exit']) {
        await hostBridge.event.listen(name, (e) => __events.push({ event: e.event, payload: e.payload }));
      }
      const unlisten = await hostBridge.event.listen('term-data', () => (__removedHeard += 1));
      unlisten();
    })().then(done);`);
}

const events = () => app.execute('return window.__events;');

async function waitForEvent(check, what, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const seen = await events();
    if (seen.some(check)) return seen;
    if (Date.now() > deadline) throw new Error(`no ${what} arrived; the page has ${JSON.stringify(seen)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('term-data carries the agent output as text; term-exit carries null', async () => {
  await collectEvents();
  assert.deepEqual(await app.invoke('term_open', { cols: 100, rows: 30 }), { ok: true, value: null });
  const opened = await waitForEvent((e) => e.event === 'term-data' && e.payload.includes('agent says'), 'agent output');
  assert.ok(
    opened.every((e) => e.event === 'term-data' && typeof e.payload === 'string'),
    JSON.stringify(opened),
  );
  assert.ok(
    opened
      .map((e) => e.payload)
      .join('')
      .includes(GREETING),
    'the output arrives unchanged, UTF-8 included',
  );

  assert.deepEqual(await app.invoke('term_kill', {}), { ok: true, value: true });
  const all = await waitForEvent((e) => e.event === 'term-exit', 'term-exit');
  const exit = all.findIndex((e) => e.event === 'term-exit');
  assert.equal(all[exit].payload, null);
  assert.match(all[exit - 1].payload, /session terminated by policy \(kill verdict\)/, 'the kill line comes first');
  assert.equal(await app.execute('return window.__removedHeard;'), 0, 'a removed listener hears nothing');
});
