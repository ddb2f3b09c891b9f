// The agent session's commands in the real window while what they wait for is slow: a console
// that answers the start gate of codex and copilot late, and an agent that takes none of its
// input for a while. The window answers script round trips all along, each term_open settles
// with its own outcome, and keystrokes reach the agent after the long prompt typed before them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { enrol, eventually, terminalText, waitForTerminal } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

const TOKEN = 'it-slow-session-0001';
// How late the console answers each start gate; the host gives up on it after 4 s.
const GATE_DELAY_MS = 2500;
// How long the agent takes none of its input; the host gives up on it after 10 s.
const STALL_S = 5;
// A prompt far larger than what the terminal takes while the agent does not read (about 12 KiB).
const PROMPT_BYTES = 256 * 1024;
const KEYS = ['A', 'B', 'C'];
// A script round trip of an idle window takes milliseconds; one that the window's thread holds
// waits as long as the console or the agent does.
const ROUND_TRIP_LIMIT_MS = 1000;

// Claude's stand-in: after saying it is ready it reads nothing for a while, then reads the
// prompt and the keys and prints the last bytes it got.
const STALLING_AGENT = `#!/bin/sh
stty raw -echo
printf 'stalling-agent %s ready\\r\\n' "$$"
sleep ${STALL_S}
last=$(head -c ${PROMPT_BYTES + KEYS.length} | tail -c 8)
printf 'last:%s\\r\\n' "$last"
exec sleep 1000
`;
const CODEX = `#!/bin/sh
printf 'codex-agent ready\\r\\n'
exec sleep 1000
`;

// The clipboard guard's policy thread asks the console too; it waits an hour between asks.
const { app, testConsole } = windowSession({
  console: true,
  agent: STALLING_AGENT,
  codex: CODEX,
  env: { ZELVOR_E2E_POLICY_SECONDS: '3600' },
  enrol: { token: TOKEN },
});

const screenText = () => terminalText(app);
const waitForScreen = (pattern) => waitForTerminal(app, pattern);

// Starts the calls in the page without waiting for them, and asks the host for its version
// every 100 ms until they have all settled: how each settled and when, and the round trips.
function whileCalling(calls) {
  return app.executeAsync(
    `const [calls, done] = arguments;
     const t0 = performance.now();
     const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
     const results = calls.map(([name, args]) =>
       settle(hostBridge.core.invoke(name, args)).then((r) => ({ ...r, ms: performance.now() - t0 })));
     let pending = true;
     Promise.all(results).then(() => { pending = false; });
     const trips = [];
     (async () => {
       while (pending) {
         const started = performance.now();
         await hostBridge.core.invoke('app_version', {});
         trips.push(performance.now() - started);
         await new Promise((r) => setTimeout(r, 100));
       }
       done({ results: await Promise.all(results), trips });
     })();`,
    [calls],
  );
}

// The process ids of the stalling agents the terminal shows.
const agentPids = (text) => [...text.matchAll(/stalling-agent (\d+) ready/g)].map((m) => m[1]);

function assertWindowAnswered(trips, during) {
  const slowest = Math.max(...trips);
  assert.ok(slowest < ROUND_TRIP_LIMIT_MS, `the slowest round trip while ${during} took ${Math.round(slowest)} ms`);
  assert.ok(trips.length >= 10, `only ${trips.length} round trips while ${during}`);
}

test('a console that answers the start gate late holds up no round trip, and each open gets its own answer', async () => {
  await waitForScreen(/stalling-agent \d+ ready/);
  // Every policy request is answered late: codex is allowed, copilot is not.
  testConsole.script({
    method: 'GET',
    path: '/api/policy',
    times: 0,
    reply: { delayHeadMs: GATE_DELAY_MS, json: { allowedTools: ['claude', 'codex'], pollSeconds: 60 } },
  });
  const size = { cols: 80, rows: 24 };
  const { results, trips } = await whileCalling([
    ['term_open', { ...size, tool: 'codex' }],
    ['term_open', { ...size, tool: 'copilot' }],
    ['term_open', { ...size, tool: 'claude' }],
  ]);
  testConsole.reset();
  assertWindowAnswered(trips, 'the console was slow');
  const [codex, copilot, claude] = results;
  assert.deepEqual([codex.ok, codex.value], [true, null]);
  assert.deepEqual([copilot.ok, copilot.error], [false, 'copilot not permitted by policy']);
  assert.deepEqual([claude.ok, claude.value], [true, null]);
  // The opens ran one after another, each after its gate: copilot's gate was asked only once
  // codex's had answered. (Measured from the calls' start: the page may take its time to
  // settle an answer on a loaded machine, which only ever adds.)
  assert.ok(codex.ms >= GATE_DELAY_MS - 100, `codex settled after ${Math.round(codex.ms)} ms`);
  assert.ok(copilot.ms >= 2 * GATE_DELAY_MS - 100, `copilot settled after ${Math.round(copilot.ms)} ms`);
  assert.ok(claude.ms >= copilot.ms, 'claude settled last');
  const text = await waitForScreen(
    /copilot is not permitted by your organization's policy\.[\s\S]*stalling-agent \d+ ready/,
  );
  assert.match(text, /codex-agent ready/);
  await app.screenshot('slow-session-gate');
});

test('an agent that takes no input for a while holds up no round trip, and the keys after a prompt follow it', async () => {
  // A new agent, so that its pause starts now.
  const agentsBefore = agentPids(await screenText());
  const opened = await app.invoke('term_open', { cols: 80, rows: 24 });
  assert.deepEqual(opened, { ok: true, value: null });
  await eventually(
    async () => agentPids(await screenText()).some((pid) => !agentsBefore.includes(pid)),
    'the new agent',
  );
  const prompt = 'x'.repeat(PROMPT_BYTES);
  const { results, trips } = await whileCalling([
    ['term_input', { data: prompt }],
    ...KEYS.map((key) => ['term_input', { data: key }]),
  ]);
  assertWindowAnswered(trips, 'the agent took no input');
  for (const r of results) assert.deepEqual([r.ok, r.value], [true, null]);
  // The prompt waited for the agent, and each key settled after it.
  assert.ok(results[0].ms >= (STALL_S - 2) * 1000, `the prompt was taken after ${Math.round(results[0].ms)} ms`);
  for (const r of results.slice(1)) assert.ok(r.ms >= results[0].ms);
  await waitForScreen(new RegExp(`last:x{${8 - KEYS.length}}${KEYS.join('')}`));
  await app.screenshot('slow-session-input');
});
