// The page shell as a user meets it: the real application under Xvfb against the test
// console on loopback. Unenrolled it posts nothing; enrolling with a provision link stores the
// provision, flips the status bar and reports to the console with the right headers; with the
// console down the bar says so and the last good policy stays.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { launchApp, temporaryHome } from './lib/harness.mjs';
import { startTestConsole } from './console/test-console.mjs';
import { windowSession } from './lib/window-session.mjs';

const TOKEN = 'it-e2e-0001';
const POLICY = {
  allowedTools: ['claude'],
  isolateAgent: false,
  policyName: 'E2E strict',
  posture: 'block + justify',
  captureTier: 'metadata-plus',
  // The shortest poll the page allows, so the offline case is seen within one interval.
  pollSeconds: 15,
};
// A poll interval, the host's 4-second console time-out, and some slack.
const OFFLINE_WAIT_MS = 30_000;

let home;
// Whether this build answers the inventory's first command (the device report needs it).
let inventoryAvailable;

// The user configuration names the console but holds no install token: the host knows where to
// go, and the page must still ask and post nothing.
const { display, app, testConsole } = windowSession({
  console: { policy: POLICY, token: TOKEN, tenant: 'acme-e2e' },
  home: true,
  prepare: async (session) => {
    home = session.home;
    await mkdir(join(home, '.zelvor'), { recursive: true });
    await writeFile(join(home, '.zelvor', 'config.json'), JSON.stringify({ serverUrl: session.testConsole.origin }));
  },
  started: async () => {
    inventoryAvailable = (await app.invoke('device_ai_tools')).ok;
  },
});

const text = (id) => app.execute('return document.getElementById(arguments[0]).textContent.trim();', [id]);

async function waitForText(id, expected, timeoutMs) {
  await app.waitFor(
    `document.getElementById(${JSON.stringify(id)}).textContent.trim() === ${JSON.stringify(expected)}`,
    timeoutMs,
  );
}

// Real input through the driver: focus, keys and clicks reach the page as a user's would.
async function element(selector) {
  const found = await app.session.command('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(found)[0];
}

async function type(selector, keys) {
  await app.session.command('POST', `/element/${await element(selector)}/value`, { text: keys });
}

async function click(selector) {
  await app.session.command('POST', `/element/${await element(selector)}/click`, {});
}

// Waits until the test console's records satisfy the predicate.
async function until(predicate, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for the console to record the requests');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The window paints after the page changes; a screenshot taken at once can show the frame
// before. Two animation frames and a short pause let the paint land.
async function screenshot(name) {
  await app.executeAsync(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));',
  );
  return app.screenshot(name);
}

const header = (record, name) => record.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
const routeOf = (record) => `${record.method} ${record.path.split('?')[0]}`;

test('unenrolled start: "not enrolled — nothing is sent", nothing posted', async () => {
  await waitForText('sb-server', 'not enrolled — nothing is sent');
  assert.equal(await text('sb-posture'), 'bundled policy');
  assert.equal(await text('bb-policy'), '—');
  assert.equal(await text('bb-tenant'), 'not enrolled');
  assert.equal(await text('bb-version'), 'v1.47.0');
  assert.equal(await app.execute('return document.getElementById("enroll").hidden;'), false);
  // The device report runs locally after the first refresh.
  await app.waitFor('document.getElementById("device-info").textContent.startsWith("This device")');
  // The patch listing of the boot report ends before the enrolment, so its result is not
  // posted once the device is enrolled.
  await app.waitFor('!document.getElementById("device-info").textContent.includes("checking for OS updates")', 150_000);
  await screenshot('page-unenrolled');
  assert.deepEqual(testConsole.records(), []);
});

test('enrolling with a provision link stores it, flips the status bar and reports to the console', async () => {
  await type('#enroll-token', `${testConsole.origin}/d/${TOKEN}`);
  await click('#enroll-btn');
  await waitForText('enroll-status', 'enrolled → acme-e2e');
  await waitForText('sb-server', 'server connected');
  assert.equal(await text('sb-posture'), 'block + justify');
  assert.equal(await text('bb-policy'), 'E2E strict');
  assert.equal(await text('sb-capture'), '● capture: metadata+');
  assert.equal(await text('bb-tenant'), 'acme-e2e');
  assert.equal(await app.execute('return document.getElementById("enroll").hidden;'), true);

  const config = JSON.parse(await readFile(join(home, '.zelvor', 'config.json'), 'utf8'));
  assert.equal(config.installToken, TOKEN);
  assert.equal(config.tenant, 'acme-e2e');
  assert.equal(config.serverUrl, testConsole.origin);
  assert.deepEqual(config.allowedTools, ['claude'], 'the policy refresh copied the tool list');

  // The device report and the patch report follow the enrolment, when the build has the
  // inventory; without its first command the page posts no device report at all.
  const reportsPosted = () => testConsole.records().filter((r) => routeOf(r) === 'POST /api/device-report');
  if (inventoryAvailable) await until(() => reportsPosted().length >= 2);
  else await new Promise((resolve) => setTimeout(resolve, 2_000));
  await screenshot('page-enrolled');

  const records = testConsole.records();
  const [provision] = records;
  assert.equal(routeOf(provision), `GET /d/${TOKEN}`);
  assert.equal(header(provision, 'X-Install-Token'), undefined, 'the provision fetch carries no token');
  assert.match(header(provision, 'X-Client-Id'), /^c-[0-9a-f]+$/);

  // The page's policy request names its actor; the clipboard guard's own asks for the tenant only.
  const policy = records.find((r) => routeOf(r) === 'GET /api/policy' && r.path.includes('&actor='));
  assert.match(policy.path, /^\/api\/policy\?tenant=acme-e2e&actor=h2%3A[0-9a-f]{16}$/);
  assert.equal(header(policy, 'X-Install-Token'), TOKEN);
  assert.ok(header(policy, 'X-Zelvor-User'));
  assert.ok(header(policy, 'X-Zelvor-Device'));

  const reports = records.filter((r) => routeOf(r) === 'POST /api/device-report');
  if (!inventoryAvailable) {
    assert.deepEqual(reports, [], 'no device report without the inventory');
    return;
  }
  assert.equal(reports.length, 2, 'the inventory, then the inventory with the patch status');
  for (const report of reports) {
    assert.equal(header(report, 'X-Install-Token'), TOKEN);
    assert.equal(header(report, 'Content-Type'), 'application/json');
    assert.equal(header(report, 'X-Zelvor-User'), undefined, 'identity headers only on the policy request');
    const body = JSON.parse(report.bodyText);
    assert.equal(body.tenant, 'acme-e2e');
    assert.equal(body.installToken, undefined);
    assert.ok(!report.bodyText.includes(TOKEN));
    assert.match(body.actor, /^h2:[0-9a-f]{16}$/);
    assert.equal(body.platform, 'linux');
    assert.ok(Array.isArray(body.tools));
  }
  assert.ok('patches' in JSON.parse(reports[1].bodyText));
});

test('a reload of an enrolled page posts the identity beacon before the inventory', async () => {
  testConsole.control('clear-records');
  await app.execute('window.beforeReload = true; location.reload();');
  await app.waitFor(
    '!window.beforeReload && document.getElementById("sb-server").textContent.trim() === "server connected"',
  );
  await until(() => testConsole.records().some((r) => routeOf(r) === 'POST /api/device-report'));
  if (inventoryAvailable)
    await until(() =>
      testConsole.records().some((r) => routeOf(r) === 'POST /api/device-report' && JSON.parse(r.bodyText).tools),
    );
  const reports = testConsole
    .records()
    .filter((r) => routeOf(r) === 'POST /api/device-report')
    .map((r) => JSON.parse(r.bodyText));
  const beacon = reports[0];
  assert.equal(beacon.tools, undefined, 'the beacon is the reporting identity alone');
  assert.equal(beacon.appVersion, '1.47.0');
  assert.equal(beacon.tenant, 'acme-e2e');
  assert.equal(beacon.installToken, undefined);
  assert.match(beacon.actor, /^h2:[0-9a-f]{16}$/);
  assert.equal(
    reports.some((r) => Array.isArray(r.tools)),
    inventoryAvailable,
  );
});

test('with the console down the bar shows "server offline" and the last good policy stays', async () => {
  await testConsole.close();
  await waitForText('sb-server', 'server offline', OFFLINE_WAIT_MS);
  assert.equal(await text('sb-posture'), 'block + justify');
  assert.equal(await text('bb-policy'), 'E2E strict');
  assert.equal(await text('sb-capture'), '● capture: metadata+');
  await screenshot('page-offline');
});

test('sign-up from the page: the claim wait ends once the e-mail link is confirmed, then the device is enrolled', async () => {
  // A device of its own, against a console of its own.
  const signupConsole = await startTestConsole();
  const signupHome = await temporaryHome();
  const device = await launchApp({ display: display.display, home: signupHome });
  try {
    // A fresh device signs up at the vendor cloud console, which a test cannot reach; after an
    // earlier enrolment in the application the sign-up goes to that enrolment's console.
    const first = await device.executeAsync(
      `const [link, done] = arguments;
       hostBridge.core.invoke('save_provision', { config: { tenant: 'first', serverUrl: link, installToken: 'it-first' } })
         .then(() => done('ok'), (e) => done(String(e)));`,
      [signupConsole.origin],
    );
    assert.equal(first, 'ok');
    // The page that was loaded before the provision is marked, so only the reloaded one counts.
    await device.execute('window.beforeProvision = true; location.reload();');
    await device.waitFor('!window.beforeProvision && document.getElementById("bb-tenant").textContent === "first"');
    await device.execute('document.getElementById("enroll-toggle").click();');
    const run = (script, args) => device.execute(script, args);
    await run(`document.getElementById('signup-name').value = 'Newco Ltd';
               document.getElementById('signup-email').value = 'it@newco.test';
               document.getElementById('signup-btn').click();`);
    await device.waitFor('document.getElementById("signup-status").textContent.includes("(waiting")');
    assert.match(
      await run('return document.getElementById("signup-status").textContent;'),
      /^check your email — click the link we sent to it@newco\.test \(waiting \d+s\)$/,
    );
    signupConsole.verify({ email: 'it@newco.test' });
    await device.waitFor('document.getElementById("signup-status").textContent === "enrolled → newco-ltd"', 15_000);
    await device.waitFor('document.getElementById("bb-tenant").textContent === "newco-ltd"');
    const config = JSON.parse(await readFile(join(signupHome, '.zelvor', 'config.json'), 'utf8'));
    assert.equal(config.tenant, 'newco-ltd');
    assert.match(config.installToken, /^it-/);
    const claims = signupConsole.records().filter((r) => r.path.startsWith('/api/signup/claim'));
    assert.ok(claims.length >= 2, 'pending answers came before the confirmation');
    for (const claim of claims)
      assert.ok(!claim.path.includes('newco') && !claim.path.includes('%40'), 'only the claim token travels');
  } finally {
    await device.close();
    await signupConsole.close();
  }
});
