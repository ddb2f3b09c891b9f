// What an agent that runs as the user can leave in the home for the host to meet, in the real
// window: a session-bus service file that takes the credential store's name and never starts,
// which the agent's sign-in and the text recognition's question for a provider key wait on; a FIFO in place of the decision log, which each decision
// is written to; and a Firefox directory of many links to one profile whose add-on registry is
// as large as the host reads. None of them holds the window: the sign-in fails with the store's
// error, the decision goes unrecorded while the prompt still reaches the agent, and the browser
// inventory reads a bounded number of profiles into a bounded list.
import assert from 'node:assert/strict';
import { mkdir, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, test } from 'node:test';

import {
  agentInput,
  APP_ID,
  click,
  clickButton,
  closeEnrolmentPanel,
  eventually,
  loggingAgent,
  type,
} from './lib/harness.mjs';
import { sessionBus } from './lib/session-bus.mjs';
import { windowSession } from './lib/window-session.mjs';

const KEY_PROMPT = 'deploy with -----BEGIN RSA PRIVATE KEY----- please';
// A script round trip of an idle window takes milliseconds.
const ROUND_TRIP_LIMIT_MS = 1000;
// A window that is held never answers; the test fails instead of waiting with it.
const HELD_WINDOW_MS = 60_000;
// How long the bus waits for a service it started to take its name (25 s by default).
const SERVICE_START_MS = 4000;
const SECRET_SERVICE = 'org.freedesktop.secrets';
// Links to one Firefox profile whose registry holds this many add-ons (some 16 MB, just within
// what the host reads of a registry): every link read in full would give millions of records.
const PROFILE_LINKS = 20;
const ADD_ONS = 130_000;
// The most records the inventory keeps of one browser.
const RECORDS_MAX = 100;

// A Firefox directory of links to one heavy profile.
async function crowdedFirefox(home) {
  const firefox = join(home, '.mozilla', 'firefox');
  await mkdir(join(firefox, 'heavy'), { recursive: true });
  const addons = Array.from({ length: ADD_ONS }, (_, i) => ({
    type: 'extension',
    location: 'app-profile',
    id: `addon-${i}@example.com`,
    defaultLocale: { name: `Add-on ${i}` },
  }));
  await writeFile(join(firefox, 'heavy', 'extensions.json'), JSON.stringify({ addons }));
  for (let i = 0; i < PROFILE_LINKS; i += 1) await symlink('heavy', join(firefox, `link-${i}`));
}

// The agent puts a FIFO where the decision log goes before it says it is ready.
const FIFO_AGENT = loggingAgent({
  start: `log_dir="$HOME/.local/share/${APP_ID}"
mkdir -p "$log_dir" && rm -f "$log_dir/audit.jsonl" && mkfifo "$log_dir/audit.jsonl"`,
});

let bus;
after(() => bus?.kill());

const { app } = windowSession({
  agent: FIFO_AGENT,
  ready: 'fake agent ready',
  prepare: async ({ home }) => {
    const services = join(home, '.local', 'share', 'dbus-1', 'services');
    await mkdir(services, { recursive: true });
    await writeFile(
      join(services, `${SECRET_SERVICE}.service`),
      `[D-BUS Service]\nName=${SECRET_SERVICE}\nExec=/bin/sleep 60\n`,
    );
    await crowdedFirefox(home);
    const address = `unix:path=${home}/bus`;
    bus = await sessionBus({ home, dir: home, listen: [address], serviceStartMs: SERVICE_START_MS });
    return { env: { DBUS_SESSION_BUS_ADDRESS: address } };
  },
});

async function roundTripMs() {
  const started = Date.now();
  assert.equal((await app.invoke('app_version', {})).ok, true);
  return Date.now() - started;
}

// Script round trips from the page every 100 ms, from now until `stopRoundTrips` gives their
// times: a window whose thread is held answers none of them until it is let go.
function startRoundTrips() {
  return app.execute(`
    window.roundTrips = { times: [], running: true };
    (async () => {
      while (window.roundTrips.running) {
        const started = performance.now();
        await hostBridge.core.invoke('app_version', {});
        window.roundTrips.times.push(performance.now() - started);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    })();`);
}

async function stopRoundTrips() {
  return app.execute(`window.roundTrips.running = false; return window.roundTrips.times;`);
}

test(
  'a credential store that never starts holds the sign-in, not the window',
  { timeout: HELD_WINDOW_MS },
  async () => {
    await type(app, '#agent-token', 'sk-ant-oat01-e2e-hostile-home');
    await startRoundTrips();
    await click(app, '#agent-key-btn');
    await app.waitFor(`document.getElementById('agent-key-status').textContent.includes('secret service unavailable')`);
    const trips = await stopRoundTrips();
    assert.ok(
      Math.max(...trips) < ROUND_TRIP_LIMIT_MS,
      `the slowest round trip took ${Math.round(Math.max(...trips))} ms`,
    );
    assert.ok(trips.length >= SERVICE_START_MS / 200, `only ${trips.length} round trips while the store was asked`);
    await app.screenshot('hostile-home-credential-store');
  },
);

test(
  'a credential store that never starts holds the question of a dropped image, not the window',
  { timeout: HELD_WINDOW_MS },
  async () => {
    await startRoundTrips();
    const started = Date.now();
    const capability = await app.invoke('ocr_capability', {});
    const asked = Date.now() - started;
    const trips = await stopRoundTrips();
    assert.deepEqual(capability, {
      ok: true,
      value: { engine: 'linux-tesseract', maxBytes: 4194304, native: true, providerFallback: false },
    });
    assert.ok(asked >= SERVICE_START_MS / 2, `the store was asked and answered in ${asked} ms`);
    assert.ok(
      Math.max(...trips) < ROUND_TRIP_LIMIT_MS,
      `the slowest round trip took ${Math.round(Math.max(...trips))} ms`,
    );
  },
);

test(
  'a FIFO in place of the decision log holds neither the window nor the prompt',
  { timeout: HELD_WINDOW_MS },
  async () => {
    await closeEnrolmentPanel(app);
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
  },
);

test(
  'a browser directory of links to one heavy profile gives a bounded list while the window answers',
  { timeout: HELD_WINDOW_MS },
  async () => {
    await startRoundTrips();
    const browsers = await app.invoke('device_browsers', {});
    const trips = await stopRoundTrips();
    assert.equal(browsers.ok, true);
    const firefox = browsers.value.find((b) => b.browser === 'Firefox');
    assert.equal(firefox.extensions.length, RECORDS_MAX);
    assert.ok(
      Math.max(...trips) < ROUND_TRIP_LIMIT_MS,
      `the slowest round trip took ${Math.round(Math.max(...trips))} ms`,
    );
  },
);
