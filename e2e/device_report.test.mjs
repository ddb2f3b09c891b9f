// The device report as the console receives it: the real application on a HOME holding an AI
// key in a shell file, agent accounts, a browser profile with an AI extension and AI tools is
// enrolled in its window; the inventory, then the inventory with the patch status, reach the
// test console, and the device panel shows them. No key text or e-mail address leaves the host.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { placesInHome } from './lib/harness.mjs';
import { windowSession } from './lib/window-session.mjs';

const TOKEN = 'it-e2e-inventory';
const EMAIL = 'dev.person@corp.example';
// A key of the Google shape, made here so no key-like literal sits in the source.
const KEY = `AIza${'Sy0-_x'.repeat(6)}abcde`.slice(0, 39);
const EXTENSION_ID = 'abcdefghijklmnopabcdefghijklmnop';

let home;

async function put(relative, text) {
  const path = join(home, relative);
  await mkdir(dirname(path), { recursive: true });
  await writeFile(path, text);
}

const routeOf = (record) => `${record.method} ${record.path.split('?')[0]}`;

async function until(predicate, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for the console to record the device reports');
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

async function element(selector) {
  const found = await app.session.command('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(found)[0];
}

const { app, testConsole } = windowSession({
  console: {
    policy: { policyName: 'E2E inventory', posture: 'block + justify', corporateDomains: ['corp.example'] },
    token: TOKEN,
    tenant: 'acme-inventory',
  },
  home: true,
  prepare: async (session) => {
    home = session.home;
    await put('.zelvor/config.json', JSON.stringify({ serverUrl: session.testConsole.origin }));
    await put('.zshrc', `export PATH="$HOME/bin:$PATH"\nexport GEMINI_API_KEY="${KEY}"\n`);
    await put(
      '.claude.json',
      JSON.stringify({ oauthAccount: { emailAddress: EMAIL, organizationName: 'Corp Engineering' } }),
    );
    await put('.config/gh/hosts.yml', 'github.com:\n    git_protocol: https\n    user: octo-dev\n');
    await put('.codex/auth.json', '{}');
    await put(
      `.config/google-chrome/Default/Extensions/${EXTENSION_ID}/1.2_0/manifest.json`,
      JSON.stringify({ name: 'ChatGPT Sidebar', permissions: ['storage', 'tabs'] }),
    );
    await put('.ollama/id_ed25519.pub', '');
    await put('.local/share/applications/chatgpt.desktop', '[Desktop Entry]\nName=ChatGPT\n');
    return { env: { ...placesInHome(home), CODEX_HOME: '', COPILOT_HOME: '' } };
  },
});

test('after an enrolment the device report and the patch report reach the console and the panel shows them', async () => {
  // The boot report runs unenrolled and posts nothing; it ends before the enrolment.
  await app.waitFor('document.getElementById("device-info").textContent.startsWith("This device")');
  await app.waitFor('!document.getElementById("device-info").textContent.includes("checking for OS updates")', 150_000);
  assert.deepEqual(testConsole.records(), []);
  await app.session.command('POST', `/element/${await element('#enroll-token')}/value`, {
    text: `${testConsole.origin}/d/${TOKEN}`,
  });
  await app.session.command('POST', `/element/${await element('#enroll-btn')}/click`, {});
  await app.waitFor('document.getElementById("enroll-status").textContent.trim() === "enrolled → acme-inventory"');

  const inventories = () =>
    testConsole.records().filter((r) => routeOf(r) === 'POST /api/device-report' && JSON.parse(r.bodyText).tools);
  // The patch listing is the package manager's simulated upgrade, bounded by its own time-out.
  await until(() => inventories().some((r) => 'patches' in JSON.parse(r.bodyText)), 150_000);
  const [device, withPatches] = inventories().map((r) => JSON.parse(r.bodyText));

  assert.equal(device.os, 'linux');
  const release = await readFile('/etc/os-release', 'utf8').catch(() => '');
  const versionId = /^VERSION_ID="?([^"\n]*)"?$/m.exec(release)?.[1] ?? '';
  assert.equal(device.osVersion, versionId);
  assert.ok(device.tools.includes('ChatGPT'), device.tools);
  assert.ok(device.tools.includes('ollama CLI'), device.tools);

  assert.deepEqual(device.browsers, [
    {
      browser: 'Google Chrome',
      extensions: [{ ai: true, aiId: 'chatgpt', broad: true, id: EXTENSION_ID, name: 'ChatGPT Sidebar' }],
    },
  ]);
  assert.deepEqual(device.aiShadow.extensions, [
    { aiId: 'chatgpt', broad: true, browser: 'Google Chrome', id: EXTENSION_ID, name: 'ChatGPT Sidebar' },
  ]);
  assert.ok(device.aiShadow.apps.includes('ChatGPT'));

  const [claude, copilot, codex] = device.accounts;
  assert.match(claude.account, /^h2:[0-9a-f]{16}$/);
  assert.equal(claude.agent, 'claude');
  assert.equal(claude.org, 'Corp Engineering');
  // The page hands over the console's corporate domains once its first policy fetch is in.
  assert.ok(['corporate', 'unknown'].includes(claude.domainClass), claude.domainClass);
  assert.deepEqual(copilot, { account: 'octo-dev', agent: 'copilot' });
  assert.deepEqual(codex, { account: null, agent: 'codex' });

  assert.equal(device.aiAssets.apiKeysAtRest.length, 1);
  const [key] = device.aiAssets.apiKeysAtRest;
  assert.deepEqual(
    { ...key, keyHash: undefined },
    { keyHash: undefined, location: '~/.zshrc', locationClass: 'shell-rc', provider: 'Google' },
  );
  assert.match(key.keyHash, /^h2:[0-9a-f]{16}$/);

  const patches = withPatches.patches;
  if (patches.error === undefined) {
    assert.equal(typeof patches.upToDate, 'boolean');
    assert.equal(patches.count, patches.titles.length);
  } else {
    assert.equal(patches.upToDate, null);
    assert.equal(typeof patches.error, 'string');
  }

  for (const record of testConsole.records()) {
    assert.ok(!record.bodyText.includes(KEY.slice(0, 16)), `${record.path} carries the key`);
    assert.ok(!record.bodyText.toLowerCase().includes(EMAIL), `${record.path} carries the e-mail address`);
  }

  await app.waitFor('!document.getElementById("device-info").textContent.includes("checking for OS updates")', 30_000);
  const panel = await app.execute('return document.getElementById("device-info").textContent;');
  for (const shown of ['This device — linux', 'ChatGPT', 'ollama CLI', 'Google Chrome', 'ChatGPT Sidebar']) {
    assert.ok(panel.includes(shown), `the device panel shows ${shown}: ${panel}`);
  }
  // The panel sits in the settings, which the enrolment closed: the gear opens it again.
  await app.session.command('POST', `/element/${await element('#enroll-toggle')}/click`, {});
  await app.waitFor('!document.getElementById("enroll").hidden');
  await app.execute('document.getElementById("device-info").scrollIntoView();');
  await app.executeAsync(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));',
  );
  await app.screenshot('device-report');
});
