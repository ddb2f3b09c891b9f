// Boots src/app.js from the real index.html in the small DOM, with a fake host and a fake
// clock, for the page shell's tests.
import { hostIdentity, installPage, loadFresh, settle } from "./page-env.mjs";
import { installDom } from "./fake-dom.mjs";

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const INVENTORY = {
  device_ai_tools: { os: "linux", osVersion: "12", tools: ["claude", "cursor"] },
  device_browsers: [],
  device_mcp: { servers: [] },
  device_posture: {},
  device_accounts: { accounts: [] },
  device_ai_assets: {},
  device_ai_shadow: {},
  os_patch_status: { count: 0, titles: [], upToDate: true },
  device_agent_activity: { activity: [{ host: "codex", lastActiveEpoch: 1738314000 }] },
};

// A console for the fake host: policy replies come from `policy` (a value, a function, or a
// list taken one per request); every other route answers 200.
export function consoleOf({ policy = { status: 200, body: {} }, routes = {} } = {}) {
  return async ({ req }) => {
    const path = req.path.split("?")[0];
    if (path === "/api/policy") {
      const next = Array.isArray(policy) ? policy.shift() : policy;
      const reply = typeof next === "function" ? await next(req) : next;
      if (typeof reply === "string") throw reply;
      return reply;
    }
    if (path in routes) return routes[path](req);
    return { status: 200, body: {} };
  };
}

const CLOCK_STEP_MS = 5_000;
export const START = Date.parse("2025-03-01T10:00:00Z");

export async function bootApp(t, { identity = hostIdentity(), handlers = {}, storage = {}, fetchImpl } = {}) {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: START });
  const page = installPage({
    storage,
    handlers: {
      identity,
      app_version: "1.47.0",
      check_and_install_update: false,
      console_fetch: consoleOf(),
      save_provision: null,
      native_log: null,
      about_info: {
        arch: "x86_64",
        identifier: "dev.zelvor.host",
        platform: "linux",
        signed: false,
        version: "1.47.0",
      },
      ...INVENTORY,
      ...handlers,
    },
  });
  const dom = installDom();
  if (fetchImpl) globalThis.fetch = fetchImpl;
  await loadFresh("src/app.js");
  await flush();
  const $ = (id) => dom.document.getElementById(id);
  // The fake clock moves in steps, so each timer sees the time it was due at.
  const tick = async (ms) => {
    for (let left = ms; left > 0; left -= CLOCK_STEP_MS) {
      t.mock.timers.tick(Math.min(left, CLOCK_STEP_MS));
      await flush();
    }
  };
  return { ...page, ...dom, $, tick };
}

// The booted page with its terminal session started against a fake agent and the console
// serving `policy`; the calls of the boot are forgotten, so a test sees only its own.
export async function bootSession(t, { identity = hostIdentity(), policy = {}, handlers = {} } = {}) {
  const app = await bootApp(t, {
    identity,
    handlers: {
      term_open: null,
      term_input: null,
      term_resize: null,
      console_fetch: consoleOf({ policy: { status: 200, body: policy } }),
      ...handlers,
    },
  });
  // The terminal session starts once the layout has settled: fonts, then two animation frames.
  for (let i = 0; i < 3; i++) await app.tick(20);
  app.bridge.calls.length = 0;
  return app;
}

// Lets the boot's promise chains run to their next wait.
export async function flush() {
  for (let i = 0; i < 5; i++) await settle();
}
