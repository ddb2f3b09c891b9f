// The clipboard guard on a real X desktop: another application's window in front (x_client),
// copies made with xclip, the page's own engine scanning them in the real window, the test
// console on an enrolled device, and a recording stand-in for notify-send on the PATH.
import assert from 'node:assert/strict';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  copyText,
  decisionLog,
  eventually,
  frontWindow,
  launchApp,
  machineTree,
  offerCopy,
  pasteText,
} from './lib/harness.mjs';
import { policyKey } from './lib/policy-signing.mjs';
import { windowSession } from './lib/window-session.mjs';

const TOKEN = 'it-clipguard-0001';
const KEY_BODY = 'b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW';
const SECRET = `ssh key for the deploy box:\n-----BEGIN OPENSSH PRIVATE KEY-----\n${KEY_BODY}\n-----END OPENSSH PRIVATE KEY-----\n`;
const NOTICE =
  '[Zelvor removed this from the clipboard: it contained a private key, and ChatGPT is not approved for it.]';
const AWS_KEY = 'AKIAQWERTYUIOPASDFGH';
const AWS_NOTICE =
  '[Zelvor removed this from the clipboard: it contained an AWS access key, and ChatGPT is not approved for it.]';
const TOO_LARGE_NOTICE =
  '[Zelvor removed this from the clipboard: it was too large to check, and ChatGPT is not approved for unchecked text.]';
const CLEARED_TITLE = 'Zelvor cleared your clipboard';
const COACH_TITLE = 'Zelvor: sensitive text on your clipboard';
// The guard polls twice a second; a scan goes to the page and back; a loaded machine is slower.
const ACT_WITHIN_MS = 30_000;
// Long enough for several polls of the guard: what it would have done, it has done by then.
const QUIET_MS = 2_500;

let notifier;
let machine;

const until = (probe, what) => eventually(probe, what, ACT_WITHIN_MS);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The stand-in for notify-send: it records its arguments, one invocation a line, NUL between.
async function recordingNotifier() {
  const dir = await mkdtemp(join(tmpdir(), 'zelvor-notify-'));
  const record = join(dir, 'notifications');
  await writeFile(join(dir, 'notify-send'), `#!/bin/sh\n{ printf '%s\\0' "$@"; printf '\\n'; } >> '${record}'\n`);
  await chmod(join(dir, 'notify-send'), 0o755);
  return {
    dir,
    async calls() {
      const text = await readFile(record, 'utf8').catch(() => '');
      return text
        .split('\n')
        .filter(Boolean)
        .map((line) => line.split('\0').slice(0, -1));
    },
  };
}

// An enrolled application whose machine tree holds `files` (the stand-in for /etc/zelvor).
async function enrolledApp(machine, env = {}) {
  const app = await launchApp({
    display: display.display,
    env: { PATH: `${notifier.dir}:${process.env.PATH}`, ...machine.env, ...env },
  });
  const saved = await app.invoke('save_provision', {
    config: { installToken: TOKEN, tenant: 'acme', serverUrl: testConsole.origin },
  });
  assert.deepEqual(saved, { ok: true, value: null });
  return app;
}

// An application whose administrator sets the guard's mode in the machine configuration file;
// resolves once the page shows that mode, so its half of the guard is wired.
async function guardedApp(machine, mode) {
  await machine.write('config.json', JSON.stringify({ clipboardGuard: { mode, approvedApps: ['claude'] } }));
  const app = await enrolledApp(machine);
  await app.waitFor(`document.getElementById('sb-clip')?.textContent === 'Clipboard guard: ${mode}'`, ACT_WITHIN_MS);
  return app;
}

// The guard's alerts in the decision log, and the whole log as text.
async function alertLines(app) {
  const log = await decisionLog(app);
  return { text: JSON.stringify(log), alerts: log.filter((entry) => 'alert' in entry).map((entry) => entry.alert) };
}

// The guard's alerts once there are more than `before` of them.
const alertsAfter = (app, before, what) =>
  until(async () => {
    const lines = await alertLines(app);
    return lines.alerts.length > before ? lines : null;
  }, what);

const postedAlerts = () => testConsole.records().filter((r) => r.method === 'POST' && r.path === '/api/alerts');

// A screenshot once the page has painted what the checks saw (a loaded machine paints late).
async function screenshotPainted(app, name) {
  await app.executeAsync(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  await app.screenshot(name);
}

async function statusItem(app) {
  return app.execute(`const item = document.getElementById('sb-clip');
    return { text: item.textContent, className: item.className, hidden: item.hidden, title: item.title };`);
}

async function notice(app) {
  return app.execute(`const box = document.getElementById('clip-notice');
    return { hidden: box.hidden, title: box.querySelector('.cn-title').textContent, body: box.querySelector('.cn-body').textContent };`);
}

const { display, testConsole } = windowSession({
  console: true,
  launch: false,
  prepare: async () => {
    notifier = await recordingNotifier();
    machine = await machineTree();
  },
});

after(async () => {
  if (notifier) await rm(notifier.dir, { recursive: true, force: true });
  await machine?.remove();
});

describe('clear mode', () => {
  let app;
  let front;
  before(async () => {
    app = await guardedApp(machine, 'clear');
  });
  after(async () => {
    await front?.close();
    await app?.close();
  });

  test('a secret copied with an unapproved AI application in front is replaced, logged once, posted and noticed', async () => {
    testConsole.control('clear-records');
    front = await frontWindow(display.display, 'ChatGPT');
    await copyText(display.display, SECRET);
    await until(async () => (await pasteText(display.display)) === NOTICE, 'the notice on the clipboard');

    const { text, alerts } = await until(async () => {
      const lines = await alertLines(app);
      return lines.alerts.length ? lines : null;
    }, 'the alert in audit.jsonl');
    assert.equal(alerts.length, 1);
    const [alert] = alerts;
    assert.deepEqual(alert.clipboardGuard, {
      action: 'cleared',
      app: 'chatgpt',
      detectors: ['dlp-private-key'],
      mode: 'clear',
      trigger: alert.clipboardGuard.trigger,
    });
    assert.ok(['app-activation', 'clipboard-change'].includes(alert.clipboardGuard.trigger));
    assert.equal(alert.platform, 'linux');
    assert.equal(alert.tenant, 'acme');
    assert.match(alert.contentHash, /^h2:[0-9a-f]{16}$/);
    assert.equal(text.includes(KEY_BODY) || text.includes('PRIVATE KEY'), false, 'no clipboard text in the log');

    const posted = await until(() => (postedAlerts().length ? postedAlerts() : null), 'the alert at the console');
    assert.equal(posted.length, 1);
    assert.deepEqual(JSON.parse(posted[0].bodyText), alert);
    assert.deepEqual(
      posted[0].headers.find(([n]) => n.toLowerCase() === 'x-install-token'),
      ['X-Install-Token', TOKEN],
    );

    const calls = await until(() => notifier.calls().then((c) => (c.length ? c : null)), 'the desktop notification');
    assert.deepEqual(calls.at(-1).slice(0, 3), ['--app-name=Zelvor', '--', CLEARED_TITLE]);
    assert.match(
      calls.at(-1)[3],
      /contains a private key\. ChatGPT is not approved by your organisation for this data, so Zelvor replaced the clipboard\./,
    );

    const { title, ...status } = await statusItem(app);
    assert.deepEqual(status, { text: 'Clipboard guard: clear', className: 'sb-item ok', hidden: false });
    // The administrator's object decides; the console's answer (the device enrolled after the
    // application started) only adds its note.
    assert.match(title, /^Clipboard guard — policy: admin( \(console: [^)]*\))?; pasteboard access: not-applicable$/);
    const shown = await until(async () => ((await notice(app)).hidden ? null : notice(app)), 'the notice banner');
    assert.equal(shown.title, CLEARED_TITLE);
    const reply = await app.invoke('clipguard_status', {});
    assert.deepEqual(reply.value.lastAction, { action: 'cleared', app: 'chatgpt', ts: alert.ts });
    await screenshotPainted(app, 'clipguard-clear');
  });

  test('with an approved AI application in front nothing happens, until an unapproved one comes to the front', async () => {
    await front?.close();
    testConsole.control('clear-records');
    const before = (await alertLines(app)).alerts.length;
    const notified = (await notifier.calls()).length;
    const approved = await frontWindow(display.display, 'Claude');
    // Another text than the first copy's: the same text in the same application within ten
    // minutes is reported only once.
    const copied = `${SECRET}(the staging box)\n`;
    await copyText(display.display, copied);
    await sleep(QUIET_MS);
    assert.equal(await pasteText(display.display), copied, 'the copy stays as it is');
    assert.equal((await alertLines(app)).alerts.length, before);
    assert.equal(postedAlerts().length, 0);
    assert.equal((await notifier.calls()).length, notified);

    // The guard saw the copy all along: the unapproved application's activation acts on it.
    await approved.close();
    front = await frontWindow(display.display, 'ChatGPT');
    await until(async () => (await pasteText(display.display)) === NOTICE, 'the notice after the activation');
    const { alerts } = await alertsAfter(app, before, 'the second alert');
    assert.equal(alerts.at(-1).clipboardGuard.trigger, 'app-activation');
  });

  test('a copy after another application trickled its own out a byte at a time is still cleared', async () => {
    const before = (await alertLines(app)).alerts.length;
    // Each piece comes just within the guard's wait for one: the whole would take hours.
    const trickling = await offerCopy(display.display, 'x'.repeat(10_000), ['--incr', '1', '--pause', '500']);
    await sleep(QUIET_MS);
    // The next owner hands its copy over in pieces too, more slowly than the trickler: none of
    // the trickler's late pieces may end up inside it.
    const next = await offerCopy(display.display, `${AWS_KEY}\n`, ['--incr', '4', '--pause', '200']);
    await until(async () => (await pasteText(display.display)) === AWS_NOTICE, 'the notice after the trickle');
    await alertsAfter(app, before, 'the alert after the trickle');
    await next.close();
    await trickling.close();
  });

  test('an AWS key copied with a zero-width space inside is still cleared', async () => {
    const before = (await alertLines(app)).alerts.length;
    await copyText(display.display, `AWS key ${AWS_KEY.slice(0, 8)}\u200B${AWS_KEY.slice(8)} for the deploy box\n`);
    await until(async () => (await pasteText(display.display)) === AWS_NOTICE, 'the notice in place of the split key');
    const { alerts } = await alertsAfter(app, before, 'the alert for the split key');
    assert.deepEqual(alerts.at(-1).clipboardGuard.detectors, ['secret-aws-akia']);
  });

  test('a 300 KB copy whose first line holds an AWS key is scanned whole and cleared', async () => {
    const before = (await alertLines(app)).alerts.length;
    const line = 'INFO 2026-12-16T17:40:00Z worker-7 request served in 12 ms from cache shard 3\n';
    const copied = `AWS key ${AWS_KEY} for the deploy box\n${line.repeat(Math.ceil(300_000 / line.length))}`;
    assert.ok(copied.length > 300_000);
    await copyText(display.display, copied);
    await until(async () => (await pasteText(display.display)) === AWS_NOTICE, 'the notice in place of the long copy');
    const { alerts } = await alertsAfter(app, before, 'the alert for the long copy');
    assert.deepEqual(alerts.at(-1).clipboardGuard.detectors, ['secret-aws-akia']);
    assert.equal(alerts.at(-1).clipboardGuard.action, 'cleared');
    assert.equal((await app.invoke('clipguard_status', {})).value.unscanned, null, 'scanned, not skipped');
    await screenshotPainted(app, 'clipguard-clear-large');
  });

  test('a copy beyond the scan limit is cleared as too large to check', async () => {
    const before = (await alertLines(app)).alerts.length;
    const copied = 'x'.repeat(16 * 1024 * 1024 + 100);
    await copyText(display.display, copied);
    // The alert first: a paste of the copy itself would be longer than the paste helper takes.
    const { alerts } = await alertsAfter(app, before, 'the alert for the unchecked copy');
    assert.deepEqual(alerts.at(-1).clipboardGuard.detectors, ['clipboard-too-large']);
    assert.equal(alerts.at(-1).clipboardGuard.action, 'cleared');
    assert.equal(await pasteText(display.display), TOO_LARGE_NOTICE);
    assert.equal((await app.invoke('clipguard_status', {})).value.unscanned, 'the text is too large to scan');
    const shown = await until(async () => {
      const box = await notice(app);
      return box.body.includes('too large') ? box : null;
    }, 'the banner saying why');
    assert.equal(shown.title, CLEARED_TITLE);
  });
});

describe('coach mode', () => {
  let app;
  let front;
  before(async () => {
    app = await guardedApp(machine, 'coach');
  });
  after(async () => {
    await front?.close();
    await app?.close();
  });

  test('the user is coached by a notification and the banner; the clipboard keeps the copy', async () => {
    testConsole.control('clear-records');
    const notified = (await notifier.calls()).length;
    front = await frontWindow(display.display, 'ChatGPT');
    await copyText(display.display, `${SECRET} `); // another text than the earlier copies
    const calls = await until(
      () => notifier.calls().then((c) => (c.length > notified ? c : null)),
      'the coaching notification',
    );
    assert.deepEqual(calls.at(-1).slice(0, 3), ['--app-name=Zelvor', '--', COACH_TITLE]);
    assert.match(calls.at(-1)[3], /Please don&apos;t paste it there\./, "the body's markup characters are escaped");
    assert.equal(await pasteText(display.display), `${SECRET} `);

    const { alerts } = await until(async () => {
      const lines = await alertLines(app);
      return lines.alerts.length ? lines : null;
    }, 'the alert in audit.jsonl');
    assert.deepEqual(
      alerts.map((a) => [a.clipboardGuard.mode, a.clipboardGuard.action]),
      [['coach', 'coached']],
    );
    await until(() => postedAlerts().length === 1, 'the alert at the console');

    const shown = await until(async () => ((await notice(app)).hidden ? null : notice(app)), 'the notice banner');
    assert.equal(shown.title, COACH_TITLE);
    assert.match(shown.body, /Please don't paste it there\./, 'the banner shows the text as written');
    assert.equal((await statusItem(app)).text, 'Clipboard guard: coach');
    await screenshotPainted(app, 'clipguard-coach');
  });
});

describe('signed console policy', () => {
  let app;
  let front;
  let signedMachine;
  const key = policyKey();
  const body = (mode) => ({
    allowedTools: ['claude', 'codex', 'copilot'],
    pollSeconds: 60,
    clipboardGuard: { mode, approvedApps: ['claude'] },
  });
  const good = key.sign(body('clear'), { tenant: 'acme', iat: '2025-03-01T10:00:00Z' });
  const tampered = { ...good, clipboardGuard: { ...good.clipboardGuard, mode: 'off' } };
  const refusedAlerts = () =>
    postedAlerts()
      .map((r) => JSON.parse(r.bodyText))
      .filter((a) => a.reasonCode === 'CLIPBOARD_GUARD_POLICY_REFUSED');
  const status = async () => (await app.invoke('clipguard_status', {})).value;

  before(async () => {
    // The machine key file of this tree is the console key's public half; no administrator
    // object, so the console's signed policy decides.
    signedMachine = await machineTree();
    await signedMachine.write('policy.pub', key.publicPem);
    testConsole.control('clear-records');
    testConsole.control('policy', { policy: good });
    app = await enrolledApp(signedMachine, { ZELVOR_E2E_POLICY_SECONDS: '2' });
  });
  after(async () => {
    await front?.close();
    await app?.close();
    testConsole.control('reset');
    await signedMachine?.remove();
  });

  test('the running guard takes the mode of a verified policy, and keeps it when a tampered copy follows', async () => {
    await until(async () => (await status()).policy === 'anchored', 'the verified policy in force');
    assert.equal((await status()).mode, 'clear');
    const asked = testConsole.records().filter((r) => r.method === 'GET' && r.path.startsWith('/api/policy?tenant='));
    assert.ok(
      asked.some((r) => r.path === '/api/policy?tenant=acme'),
      "the guard asks for its tenant's policy",
    );

    front = await frontWindow(display.display, 'ChatGPT');
    const copied = `${SECRET}(signed policy)\n`;
    await copyText(display.display, copied);
    await until(async () => (await pasteText(display.display)) === NOTICE, "the notice under the console's mode");

    testConsole.control('policy', { policy: tampered });
    const refused = 'verified earlier in this run (live policy not taken: policy-untrusted)';
    await until(async () => (await status()).policy === refused, 'the tampered policy refused');
    assert.equal((await status()).mode, 'clear', 'the last good policy stays in force');
    await until(() => refusedAlerts().length === 1, 'the tamper alert at the console');
    // Several more passes refuse the same copy; the alert was posted once.
    const passes = testConsole.records().filter((r) => r.path.startsWith('/api/policy?')).length;
    await until(
      () => testConsole.records().filter((r) => r.path.startsWith('/api/policy?')).length >= passes + 4,
      'more passes',
    );
    assert.equal(refusedAlerts().length, 1);
    const [alert] = refusedAlerts();
    assert.deepEqual(alert.clipboardGuard, { kept: 'clear', refused: 'policy-untrusted' });
    assert.equal(alert.contentHash, 'clipguard:policy-untrusted');
    assert.equal(alert.tenant, 'acme');
    const logged = (await decisionLog(app)).filter((e) => e.alert?.reasonCode === 'CLIPBOARD_GUARD_POLICY_REFUSED');
    assert.equal(logged.length, 1);

    await app.waitFor(`document.getElementById('sb-clip').title.includes('policy-untrusted')`, ACT_WITHIN_MS);
    assert.equal((await statusItem(app)).text, 'Clipboard guard: clear');
    await screenshotPainted(app, 'clipguard-signed-policy-kept');
  });
});
