// The page console client: identity and console decision, the enrolled/unenrolled split of
// every report, the policy request, the inventory chain and the host command wrappers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ENROLLED, hostIdentity, installPage, loadFresh, settle } from "./support/page-env.mjs";
import { COACH_TAIL, enforcementAllowed, isEnrolled } from "../data/enforcement.js";
import { contentHash, setHashToken } from "../src/content-hash.js";

// A console that answers every request with 200 and an empty object.
const okConsole = () => ({ status: 200, body: {} });

const INVENTORY = {
  device_ai_tools: { os: "linux", osVersion: "12", tools: ["claude"] },
  device_browsers: [{ browser: "Chromium", extensions: [] }],
  device_mcp: { servers: [{ name: "fs" }] },
  device_posture: {},
  device_accounts: (args) => ({ accounts: [{ domains: args.corporateDomains }] }),
  device_ai_assets: { summary: { runtimes: 0 } },
  device_ai_shadow: { apps: [], extensions: [] },
  os_patch_status: { count: 0, titles: [], upToDate: true },
  device_agent_activity: { activity: [{ host: "codex", lastActiveEpoch: 1738314000 }] },
};

async function client(identityReply, extra = {}) {
  const page = installPage({
    handlers: { identity: identityReply, console_fetch: okConsole, native_log: null, ...INVENTORY, ...extra },
  });
  const api = await loadFresh("src/api.js");
  await api.loadIdentity();
  return { ...page, api };
}

test("enrolment rule: a token with a character other than white space", () => {
  const cases = [
    [{ installToken: "tok" }, true],
    [{ installToken: "  t  " }, true],
    [{ installToken: "" }, false],
    [{ installToken: " \t\n\u00a0\u2028\u3000" }, false],
    [{ installToken: 42 }, false],
    [{}, false],
    [null, false],
    [undefined, false],
  ];
  for (const [config, expected] of cases) {
    assert.equal(isEnrolled(config), expected, JSON.stringify(config));
    assert.equal(enforcementAllowed(config), expected);
  }
  assert.equal(COACH_TAIL, "Not blocked: this device is not enrolled in a Zelvor console.");
});

test("client id: djb2 of user agent and screen width, kept once stored", async () => {
  const { clientIdOf } = await loadFresh("src/api.js");
  assert.equal(clientIdOf("abc"), "c-b885c8b");
  assert.equal(clientIdOf("abcdef"), "c-eb73486");

  const fresh = installPage({ userAgent: "ab", width: 1280, handlers: { console_fetch: okConsole } });
  let api = await loadFresh("src/api.js");
  const computed = clientIdOf("ab1280");
  assert.equal(fresh.localStorage.getItem("tavelin.clientId"), computed);
  await api.consoleCall({ path: "/api/health", base: "https://c.test" });
  assert.equal(fresh.bridge.consoleRequests()[0].clientId, computed);

  const stored = installPage({
    storage: { "tavelin.clientId": "anything at all" },
    handlers: { console_fetch: okConsole },
  });
  api = await loadFresh("src/api.js");
  await api.consoleCall({ path: "/api/health", base: "https://c.test" });
  assert.equal(stored.bridge.consoleRequests()[0].clientId, "anything at all");
});

test("identity: a failed identity command leaves the default identity, unenrolled", async () => {
  installPage({ storage: { "tavelin.tenant": "stored-co" }, platform: "" });
  const api = await loadFresh("src/api.js");
  const id = await api.loadIdentity();
  assert.deepEqual(id, { user: "(browser)", device: "web", platform: "web", tenant: "stored-co", installToken: "" });
  assert.equal(api.enrolled(), false);
  assert.equal(api.currentTenant(), "stored-co");
  assert.equal(api.serverBase(), api.CLOUD_BASE);
  assert.equal(api.consoleBound(), true, "falls back to the cloud console, unused while unenrolled");
  assert.equal(await api.getPolicy(), null);
  assert.equal(globalThis.hostBridge.consoleRequests().length, 0);

  installPage();
  const bare = await loadFresh("src/api.js");
  assert.equal(bare.currentTenant(), "unprovisioned");
});

test("identity: the host record sets tenant storage, hash token and console bases", async () => {
  const { api, localStorage } = await client(
    hostIdentity({
      tenant: "acme",
      installToken: "tok-1",
      console: "https://c.acme.test",
      enrolledConsole: "https://c.acme.test",
    }),
  );
  assert.equal(api.enrolled(), true);
  assert.equal(localStorage.getItem("tavelin.tenant"), "acme");
  assert.equal(localStorage.getItem("tavelin.installToken"), null, "the token never reaches storage");
  assert.equal(api.enrolBase(), "https://c.acme.test");
  assert.equal(api.serverBase(), "https://c.acme.test");
  assert.equal(api.consoleBound(), true);
  assert.equal(api.consoleWarning(), null);
});

test("console bases: administrator, enrolment, host console and the cloud fallback", async () => {
  const warn = "Zelvor ignored a console change.";
  const rows = [
    // [identity fields, enrolBase, serverBase, consoleBound, consoleWarning]
    [
      { provisionedConsole: "https://ADMIN.test/x", enrolledConsole: "https://e.test", console: "https://admin.test" },
      "https://admin.test",
      "https://admin.test",
      true,
      null,
    ],
    [
      { enrolledConsole: "https://e.test:8443/", console: "https://e.test:8443" },
      "https://e.test:8443",
      "https://e.test:8443",
      true,
      null,
    ],
    [{ console: "https://migrated.test" }, "CLOUD", "https://migrated.test", true, null],
    [{ provisionedConsole: "http://evil.test", console: null, consoleWarning: warn }, "CLOUD", "CLOUD", false, warn],
    [
      { enrolledConsole: "http://127.0.0.1:9000", console: "http://127.0.0.1:9000" },
      "http://127.0.0.1:9000",
      "http://127.0.0.1:9000",
      true,
      null,
    ],
    [{ console: "", consoleWarning: "" }, "CLOUD", "CLOUD", false, null],
  ];
  for (const [fields, enrol, server, bound, warning] of rows) {
    const { api } = await client(hostIdentity({ installToken: "t", ...fields }));
    const cloud = (v) => (v === "CLOUD" ? api.CLOUD_BASE : v);
    const label = JSON.stringify(fields);
    assert.equal(api.enrolBase(), cloud(enrol), label);
    assert.equal(api.serverBase(), cloud(server), label);
    assert.equal(api.consoleBound(), bound, label);
    assert.equal(api.consoleWarning(), warning, label);
  }
});

test("origin rule: https, or http to a loopback name; no credentials; origin only", async () => {
  const { safeConsoleOrigin } = await loadFresh("src/api.js");
  const rows = [
    ["https://Console.Example.COM/path?q#f", "https://console.example.com"],
    ["https://example.com:443/", "https://example.com"],
    ["https://example.com:8443", "https://example.com:8443"],
    ["https://bücher.example", "https://xn--bcher-kva.example"],
    ["http://localhost:8080/d/abc", "http://localhost:8080"],
    ["http://127.0.0.1", "http://127.0.0.1"],
    ["http://[::1]:3000", "http://[::1]:3000"],
    ["http://example.com", null],
    ["http://127.0.0.2", null],
    ["https://user@example.com", null],
    ["https://:pw@example.com", null],
    ["ftp://example.com", null],
    ["example.com", null],
    ["", null],
    [null, null],
  ];
  for (const [input, expected] of rows) assert.equal(safeConsoleOrigin(input), expected, String(input));
});

test("console call: the request the host receives and how replies map", async () => {
  const replies = [
    { status: 204, body: null },
    { status: 299, body: { a: 1 } },
    { status: 302, body: null },
    { status: 500, body: { error: "x" } },
  ];
  const page = installPage({ handlers: { console_fetch: () => replies.shift() } });
  const api = await loadFresh("src/api.js");
  assert.deepEqual(await api.consoleCall({ path: "/api/health", base: "https://c.test" }), {
    ok: true,
    status: 204,
    body: null,
  });
  assert.deepEqual(
    await api.consoleCall({
      method: "POST",
      path: "/api/alerts",
      body: { a: 1 },
      credentialed: true,
      base: "https://other.test",
    }),
    { ok: true, status: 299, body: { a: 1 } },
  );
  assert.equal((await api.consoleCall({ path: "/x", base: "https://c.test" })).ok, false);
  assert.deepEqual(await api.consoleCall({ path: "/x", base: "https://c.test" }), {
    ok: false,
    status: 500,
    body: { error: "x" },
  });
  const [plain, cred] = page.bridge.consoleRequests();
  assert.deepEqual(plain, {
    method: "GET",
    path: "/api/health",
    body: null,
    credentialed: false,
    base: "https://c.test",
    clientId: plain.clientId,
  });
  assert.equal(cred.base, null, "a credentialed call never names its console");
  assert.equal(cred.credentialed, true);

  page.bridge.handlers.console_fetch = () => {
    throw "this device is not enrolled";
  };
  await assert.rejects(
    api.consoleCall({ path: "/api/policy", credentialed: true }),
    (e) => e === "this device is not enrolled",
  );
});

test("unenrolled device: no report is posted, no policy asked, the decision log still written", async () => {
  for (const id of [hostIdentity(), hostIdentity({ installToken: "   " }), null]) {
    const { api, bridge } = await client(
      id ??
        (() => {
          throw "not available";
        }),
    );
    assert.equal(api.enrolled(), false);
    assert.equal(await api.getPolicy(), null);
    api.reportIdentity();
    const device = await api.reportDevice();
    assert.equal(device.os, "linux", "the device record is still returned for the panel");
    assert.deepEqual(await api.reportPatches(device), INVENTORY.os_patch_status);
    await api.reportActivity();
    api.reportPrompt("sent", 2);
    api.postAlert({ threatId: 1 });
    api.nativeLog({ action: "coach" });
    await settle();
    assert.deepEqual(bridge.consoleRequests(), [], JSON.stringify(id));
    assert.ok(!bridge.commands().includes("device_agent_activity"), "activity inventory not run");
    assert.deepEqual(bridge.calls.find((c) => c.command === "native_log").args, { entry: { action: "coach" } });
  }
});

test("enrolled device whose console the host refused: nothing is fetched or posted", async () => {
  const warning = "Zelvor refused the console http://evil.test; the install token was withheld.";
  const { api, bridge } = await client(
    hostIdentity({ installToken: "tok", tenant: "acme", console: null, consoleWarning: warning }),
  );
  assert.equal(api.enrolled(), true);
  assert.equal(api.consoleBound(), false);
  assert.equal(api.consoleWarning(), warning);
  assert.equal(await api.getPolicy(), null);
  api.reportIdentity();
  await api.reportDevice();
  await api.reportActivity();
  api.reportPrompt("blocked", 1);
  api.postAlert({ threatId: 1 });
  await settle();
  assert.deepEqual(bridge.consoleRequests(), []);
});

test("enrolled device: every report goes to its route with the reporting identity", async () => {
  const { api, bridge } = await client(ENROLLED);
  setHashToken("tok-123");
  const actor = contentHash("ada@devbox");
  const identityPart = { ...ENROLLED, actor };
  delete identityPart.installToken;

  api.reportIdentity();
  const device = await api.reportDevice();
  await api.reportPatches(device);
  await api.reportActivity();
  api.reportPrompt("sent");
  api.postAlert({ threatId: 7, category: "Secrets", riskLevel: "High", user: "spoofed", contentHash: null });
  await settle();

  const posts = bridge.consoleRequests();
  assert.deepEqual(
    posts.map((r) => [r.method, r.path, r.credentialed]),
    [
      ["POST", "/api/device-report", true],
      ["POST", "/api/device-report", true],
      ["POST", "/api/device-report", true],
      ["POST", "/api/agent-posture", true],
      ["POST", "/api/prompt-event", true],
      ["POST", "/api/alerts", true],
    ],
  );
  for (const req of posts) assert.ok(!JSON.stringify(req).includes("tok-123"), "no install token in any body");
  const [beacon, report, patches, activity, prompt, alert] = posts.map((r) => r.body);
  assert.deepEqual(beacon, identityPart);
  assert.deepEqual(report, { ...identityPart, ...device });
  assert.deepEqual(patches, { ...identityPart, ...device, patches: INVENTORY.os_patch_status });
  assert.deepEqual(activity, {
    user: "ada",
    device: "devbox",
    platform: "linux",
    activity: [{ host: "codex", lastActive: "2025-01-31T09:00:00.000Z" }],
  });
  assert.equal(prompt.outcome, "sent");
  assert.equal(prompt.findings, 0);
  assert.match(prompt.ts, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(prompt.actor, actor);
  assert.equal(alert.user, "ada", "an alert field named like an identity field is replaced");
  assert.equal(alert.threatId, 7);
  assert.equal(alert.actor, actor);
});

test("policy request: tenant and keyed actor in the query, served domains kept", async () => {
  const policies = [
    { status: 200, body: { corporateDomains: ["acme.test", 7, null, "acme.io"], posture: "strict" } },
    { status: 200, body: { posture: "no domains here" } },
    { status: 503, body: { error: "down" } },
  ];
  const { api, bridge } = await client(hostIdentity({ ...ENROLLED, tenant: "a&b ü" }), {
    console_fetch: (a) => (a.req.path.startsWith("/api/policy") ? policies.shift() : okConsole()),
  });
  setHashToken("tok-123");
  const actor = contentHash("ada@devbox");

  assert.deepEqual(await api.getPolicy(), { corporateDomains: ["acme.test", 7, null, "acme.io"], posture: "strict" });
  const req = bridge.consoleRequests()[0];
  assert.equal(req.path, `/api/policy?tenant=a%26b%20%C3%BC&actor=h2%3A${actor.slice(3)}`);
  assert.deepEqual([req.method, req.credentialed, req.base, req.body], ["GET", true, null, null]);

  assert.equal((await api.getPolicy()).posture, "no domains here");
  assert.equal(await api.getPolicy(), null, "a reply that is not a success");
  bridge.handlers.console_fetch = () => {
    throw "timed out";
  };
  assert.equal(await api.getPolicy(), null, "a rejected call");

  await api.reportDevice();
  const accounts = bridge.calls.find((c) => c.command === "device_accounts");
  assert.deepEqual(
    accounts.args,
    { corporateDomains: ["acme.test", "acme.io"] },
    "texts only, unchanged by a reply without the field",
  );
});

test("device report: inventory commands one after another, each failure only empties its field", async () => {
  let running = 0;
  const log = [];
  const slow = (name, value) => async () => {
    assert.equal(running, 0, `${name} started while another ran`);
    running += 1;
    log.push(name);
    await new Promise((r) => setTimeout(r, 2));
    running -= 1;
    if (value instanceof Error) throw value.message;
    return value;
  };
  const fail = new Error("not available");
  const { api, bridge } = await client(ENROLLED, {
    device_ai_tools: slow("device_ai_tools", { os: "linux", tools: [] }),
    device_browsers: slow("device_browsers", fail),
    device_mcp: slow("device_mcp", {}),
    device_posture: slow("device_posture", { sip: true }),
    device_accounts: slow("device_accounts", fail),
    device_ai_assets: slow("device_ai_assets", fail),
    device_ai_shadow: slow("device_ai_shadow", fail),
  });
  const device = await api.reportDevice();
  assert.deepEqual(log, [
    "device_ai_tools",
    "device_browsers",
    "device_mcp",
    "device_posture",
    "device_accounts",
    "device_ai_assets",
    "device_ai_shadow",
  ]);
  assert.deepEqual(device, {
    os: "linux",
    tools: [],
    browsers: [],
    mcp: [],
    posture: { sip: true },
    accounts: [],
    aiAssets: null,
    aiShadow: null,
  });

  bridge.handlers.device_ai_tools = () => {
    throw "not available";
  };
  const before = bridge.consoleRequests().length;
  assert.equal(await api.reportDevice(), null);
  await settle();
  assert.equal(bridge.consoleRequests().length, before, "nothing posted without the tools record");
  assert.ok(!bridge.commands().slice(-1)[0].startsWith("device_browsers"));

  bridge.handlers.os_patch_status = () => {
    throw "apt failed";
  };
  assert.equal(await api.reportPatches(device), null);
});

test("activity report: empty or unreadable activity posts nothing", async () => {
  for (const reply of [
    { activity: [] },
    {},
    { activity: [{ host: "codex", lastActiveEpoch: "soon" }] },
    { activity: [{ host: "x", lastActiveEpoch: 1e20 }] },
  ]) {
    const { api, bridge } = await client(ENROLLED, { device_agent_activity: reply });
    await api.reportActivity();
    await settle();
    assert.deepEqual(bridge.consoleRequests(), [], JSON.stringify(reply));
  }
});

test("command wrappers fall back instead of failing", async () => {
  const refuse = () => {
    throw "not available";
  };
  const { api } = await client(ENROLLED, {
    app_version: refuse,
    restart_app: refuse,
    about_info: refuse,
    check_and_install_update: refuse,
    open_url: refuse,
  });
  assert.equal(await api.appVersion(), "");
  assert.equal(await api.restartApp(), false);
  assert.deepEqual(await api.aboutInfo(), {
    version: "",
    arch: "",
    identifier: api.APP_ID,
    platform: "web",
    authority: "—",
    signed: false,
  });
  assert.equal(await api.checkAndInstallUpdate(), false);
  let opened = null;
  globalThis.open = (...args) => {
    opened = args;
  };
  await api.openUrl("https://console.example/settings/keys");
  assert.deepEqual(opened, ["https://console.example/settings/keys", "_blank", "noopener"]);
  delete globalThis.open;

  const ok = await client(ENROLLED, {
    app_version: "1.47.0",
    check_and_install_update: true,
    about_info: { version: "1.47.0", signed: true },
  });
  assert.equal(await ok.api.appVersion(), "1.47.0");
  assert.equal(await ok.api.checkAndInstallUpdate(), true);
  assert.equal((await ok.api.aboutInfo()).signed, true);
});

test("agent sign-in: the method is stored, the token goes to the host only", async () => {
  const { api, bridge, localStorage } = await client(ENROLLED, { set_agent_auth: null });
  assert.equal(api.getAuthMethod(), "oauth");
  await api.setAgentAuth("apikey", undefined);
  assert.equal(api.getAuthMethod(), "apikey");
  assert.deepEqual(bridge.calls.at(-1), { command: "set_agent_auth", args: { method: "apikey", token: "" } });
  await api.setAgentAuth("oauth", "sk-secret");
  assert.ok(![...localStorage.map.values()].some((v) => v.includes("sk-secret")));

  bridge.handlers.set_agent_auth = () => {
    throw "no secret service is running";
  };
  await assert.rejects(api.setAgentAuth("oauth", "x"), (e) => e === "no secret service is running");
});

test("a flood of alerts: at most two console requests in flight, every record posted once and in order", async () => {
  const open = [];
  let most = 0;
  const slowConsole = ({ req }) =>
    new Promise((resolve) => {
      open.push(() => resolve({ status: req.body?.threatId === 3 ? 500 : 200, body: {} }));
      most = Math.max(most, open.length);
    });
  const { api, bridge } = await client(ENROLLED, { console_fetch: slowConsole });
  const count = 500;
  for (let i = 0; i < count; i++)
    api.postAlert({ threatId: i, category: "Secrets", riskLevel: "High", contentHash: null });
  // A failed post (a 500, a transport error) ends only its own request; the queue goes on.
  bridge.handlers.console_fetch = (args) =>
    args.req.body.threatId === 7 ? Promise.reject("transport error") : slowConsole(args);
  while (bridge.consoleRequests().length < count || open.length > 0) {
    await settle();
    assert.ok(open.length <= api.ALERTS_IN_FLIGHT, `${open.length} requests in flight`);
    open.splice(0, 1)[0]?.();
  }
  assert.equal(most, 2);
  assert.deepEqual(
    bridge.consoleRequests().map((r) => r.body.threatId),
    Array.from({ length: count }, (_, i) => i),
  );
});
