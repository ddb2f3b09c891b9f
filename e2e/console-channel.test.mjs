// The console channel in the real window: console_fetch runs off the main thread, so a console
// that does not answer never holds up the page's other commands, and what the host answers
// (replies, time-outs, refusals) reaches the page unchanged.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { windowSession } from './lib/window-session.mjs';

const TOKEN = 'it-channel-0001';
// The host's 4-second console time-out, as the page sees it: never sooner, and not much later.
const TIMEOUT_MS = 4000;
const TIMEOUT_SLACK_MS = 4000;

// The clipboard guard's policy thread asks the console for its policy too: after its first,
// unenrolled try it waits an hour, so the scripted replies here all go to the page's calls.
const { app, testConsole } = windowSession({
  console: true,
  env: { ZELVOR_E2E_POLICY_SECONDS: '3600' },
  enrol: { token: TOKEN },
});

// Reports the page posts on its own schedule once the device is enrolled (the inventory finishes
// late on a loaded machine, the activity report repeats): they are not the calls a test makes.
const BACKGROUND_REPORTS = new Set(['/api/device-report', '/api/agent-posture']);
// The console's records from index `since` on, without those background reports.
const callsSince = (since) =>
  testConsole
    .records()
    .slice(since)
    .filter((r) => !BACKGROUND_REPORTS.has(r.path));

// Starts console_fetch calls in the page, answers quick commands while they are pending, and
// reports how long each took (ms) and how each settled.
async function whilePending(requests, quickCalls) {
  return app.executeAsync(
    `const [requests, quickCalls, done] = arguments;
     const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
     const t0 = performance.now();
     const slow = requests.map((req) =>
       settle(hostBridge.core.invoke('console_fetch', { req })).then((r) => ({ ...r, ms: performance.now() - t0 })));
     (async () => {
       const quick = [];
       for (const name of quickCalls) {
         const r = await settle(hostBridge.core.invoke(name, {}));
         quick.push({ name, ok: r.ok, ms: performance.now() - t0 });
       }
       done({ quick, slow: await Promise.all(slow) });
     })();`,
    [requests, quickCalls],
  );
}

test('a console that never answers holds up no other command, and the call ends in the time-out', async () => {
  testConsole.script({ method: 'POST', path: '/api/prompt-event', times: 2, reply: { delayHeadMs: 60_000, json: {} } });
  const report = { method: 'POST', path: '/api/prompt-event', body: { outcome: 'sent' }, credentialed: true };
  const { quick, slow } = await whilePending(
    [report, report],
    ['app_version', 'identity', 'app_version', 'device_posture'],
  );

  // Every quick command answered before either console call gave up. The page's own work after
  // the enrolment (its inventory, its reports) can keep a loaded machine's page thread busy for
  // a while, so the measure is the order, not a fixed share of the time-out.
  const firstGaveUp = Math.min(...slow.map((s) => s.ms));
  for (const q of quick) {
    assert.ok(q.ok, `${q.name} answered`);
    assert.ok(
      q.ms < firstGaveUp,
      `${q.name} answered after ${Math.round(q.ms)} ms, the console call gave up after ${Math.round(firstGaveUp)} ms`,
    );
  }
  for (const s of slow) {
    assert.equal(s.ok, false);
    assert.match(s.error, /timed out/i);
    assert.ok(s.ms >= TIMEOUT_MS - 100 && s.ms < TIMEOUT_MS + TIMEOUT_SLACK_MS, `gave up after ${Math.round(s.ms)} ms`);
  }
  const posted = testConsole.records().filter((r) => r.path === '/api/prompt-event');
  assert.equal(posted.length, 2, 'both calls reached the console at once, neither waited for the other');
});

test('a stalled body gives the status with body null; a redirect comes back unfollowed', async () => {
  testConsole.script({ method: 'POST', path: '/api/alerts', reply: { json: { ok: true }, stallAfterBytes: 3 } });
  testConsole.script({
    method: 'GET',
    path: '/api/policy',
    reply: { status: 302, headers: [['Location', `${testConsole.origin}/api/health`]] },
  });
  const before = testConsole.records().length;
  const { slow } = await whilePending(
    [
      { method: 'POST', path: '/api/alerts', body: { b: 1, a: 2 }, credentialed: true },
      { method: 'GET', path: '/api/policy?tenant=acme', credentialed: true, clientId: 'c-1a2b3c' },
    ],
    [],
  );
  assert.deepEqual(slow[0].value, { body: null, status: 200 });
  assert.deepEqual(slow[1].value, { body: null, status: 302 });
  const seen = callsSince(before);
  assert.deepEqual(seen.map((r) => `${r.method} ${r.path}`).sort(), [
    'GET /api/policy?tenant=acme',
    'POST /api/alerts',
  ]);
  const alert = seen.find((r) => r.method === 'POST');
  assert.equal(alert.bodyText, '{"a":2,"b":1}');
  const policy = seen.find((r) => r.method === 'GET');
  const names = policy.headers.map(([n]) => n.toLowerCase()).filter((n) => n.startsWith('x-'));
  assert.deepEqual(names, ['x-install-token', 'x-client-id', 'x-zelvor-user', 'x-zelvor-device']);
  assert.deepEqual(
    policy.headers.find(([n]) => n.toLowerCase() === 'x-install-token'),
    ['X-Install-Token', TOKEN],
  );
});

test('refusals reach the page as the host words them, and nothing is sent', async () => {
  const before = testConsole.records().length;
  const cases = [
    [{ method: 'PUT', path: '/api/alerts', credentialed: true }, 'refused console route PUT /api/alerts'],
    [{ method: 'GET', path: 'api/policy', credentialed: true }, 'refused console path "api/policy"'],
    [{ method: 'GET', path: '/d/abc' }, 'no console named'],
    [{ method: 'GET', path: '/api/health', credentialed: true }, 'refused console route GET /api/health'],
    [
      { method: 'GET', path: '/d/abc', base: 'http://console.example' },
      'http://console.example is not https (plain http is allowed only for localhost)',
    ],
  ];
  for (const [req, error] of cases) {
    assert.deepEqual(await app.invoke('console_fetch', { req }), { ok: false, error }, JSON.stringify(req));
  }
  assert.deepEqual(callsSince(before), []);
});

test('codex starts only when the console policy lists it; the refusal is said in the terminal', async () => {
  testConsole.setPolicy({ allowedTools: ['claude'] });
  const before = testConsole.records().length;
  const refused = await app.executeAsync(
    `const done = arguments[0];
     const lines = [];
     hostBridge.event.listen('term-data', (e) => lines.push(e.payload)).then(() =>
       hostBridge.core.invoke('term_open', { cols: 80, rows: 24, tool: 'codex' }).then(
         () => done({ ok: true, lines }), (error) => done({ ok: false, error: String(error), lines })));`,
  );
  assert.equal(refused.ok, false);
  assert.equal(refused.error, 'codex not permitted by policy');
  assert.ok(
    refused.lines.includes("\x1b[31m[Zelvor] codex is not permitted by your organization's policy.\x1b[0m\r\n"),
    JSON.stringify(refused.lines),
  );
  const asked = callsSince(before);
  assert.equal(asked.length, 1);
  assert.equal(asked[0].path, '/api/policy');
  const names = asked[0].headers.map(([n]) => n).filter((n) => /^x-/i.test(n));
  assert.deepEqual(names, ['X-Install-Token', 'X-Zelvor-User', 'X-Zelvor-Device']);

  // Listed: the check passes and the start goes on (to the tool lookup, on this machine).
  testConsole.setPolicy({ allowedTools: ['claude', 'codex'] });
  const allowed = await app.invoke('term_open', { cols: 80, rows: 24, tool: 'codex' });
  assert.notEqual(allowed.error, 'codex not permitted by policy');
});
