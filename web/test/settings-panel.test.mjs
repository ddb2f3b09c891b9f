// The settings, enrolment and device panel, driven through the real page markup.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ENROLLED, hostIdentity } from "./support/page-env.mjs";
import { INVENTORY, bootApp, consoleOf, deferred, flush } from "./support/boot-app.mjs";
import { FakeEvent } from "./support/fake-dom.mjs";

const status = ($, id) => [$(id).className, $(id).textContent];

test("enrolment indicator follows the tenant; the gear toggles the panel", async (t) => {
  const rows = [
    // [identity, gear orange, panel hidden, footer]
    [hostIdentity({ tenant: "unprovisioned" }), true, false, "not enrolled"],
    [hostIdentity({ tenant: "" }), true, false, "not enrolled"],
    [hostIdentity({ tenant: "acme" }), false, true, "acme"],
    [ENROLLED, false, true, "acme"],
  ];
  for (const [identity, warn, hidden, footer] of rows) {
    await t.test(JSON.stringify(identity.tenant) + (identity.installToken ? " with token" : ""), async (t) => {
      const { $ } = await bootApp(t, { identity });
      assert.equal($("enroll-toggle").classList.contains("warn"), warn);
      assert.equal($("enroll").hidden, hidden);
      assert.equal($("bb-tenant").textContent, footer);
      if (identity.installToken === "" && identity.tenant === "acme") {
        assert.equal(
          $("sb-server").textContent.trim(),
          "not enrolled — nothing is sent",
          "the status bar follows the token",
        );
      }
      $("enroll-toggle").click();
      assert.equal($("enroll").hidden, !hidden);
      $("enroll-toggle").click();
      assert.equal($("enroll").hidden, hidden);
    });
  }
});

test("wiring: provisioning command, placeholders, copy buttons", async (t) => {
  const written = [];
  const app = await bootApp(t, { identity: hostIdentity({ enrolledConsole: "https://c.acme.test" }) });
  const { $ } = app;
  assert.equal($("enroll-cmd").textContent, 'curl -s "https://c.acme.test/d/<TOKEN>" -o ~/.zelvor/config.json');
  assert.equal($("enroll-token").placeholder, "installation token, or https://<console>/d/<token>");
  assert.equal($("agent-token").placeholder, "sk-ant-oat01-…");
  assert.match($("help-oauth").textContent, /paste the sk-ant-oat01-… above and Save\./);
  assert.match($("help-apikey").textContent, /Open console\.anthropic\.com → API Keys/);

  globalThis.navigator.clipboard = { writeText: async (text) => written.push(text) };
  $("enroll-copy").click();
  $("oauth-copy").click();
  assert.deepEqual(written, [$("enroll-cmd").textContent, "claude setup-token"]);
  assert.equal($("enroll-copy").textContent, "Copied");
  await app.tick(1_499);
  assert.equal($("oauth-copy").textContent, "Copied");
  await app.tick(1);
  assert.equal($("enroll-copy").textContent, "Copy");
  assert.equal($("oauth-copy").textContent, "Copy");

  delete globalThis.navigator.clipboard;
  $("enroll-copy").click();
  assert.equal($("enroll-copy").textContent, "Copied", "without clipboard access the label still changes");

  $("open-console").click();
  await flush();
  assert.deepEqual(app.bridge.calls.at(-1), {
    command: "open_url",
    args: { url: "https://console.anthropic.com/settings/keys" },
  });
});

test("missing input is refused before any request", async (t) => {
  const { $, bridge } = await bootApp(t);
  for (const [name, email] of [
    ["Acme", ""],
    ["", "a@acme.test"],
    ["  ", "  "],
  ]) {
    $("signup-name").value = name;
    $("signup-email").value = email;
    $("signup-btn").click();
    await flush();
    assert.deepEqual(status($, "signup-status"), ["enroll-status err", "name and email are required"]);
    assert.equal($("signup-btn").disabled, false);
  }
  $("enroll-token").value = "   ";
  $("enroll-btn").click();
  await flush();
  assert.deepEqual(status($, "enroll-status"), ["enroll-status err", "paste a token"]);
  assert.deepEqual(bridge.consoleRequests(), []);
});

// A host whose identity turns enrolled once a provision with a token was saved.
function enrollingHost(routes) {
  let saved = null;
  return {
    identity: () =>
      saved
        ? hostIdentity({
            tenant: saved.tenant,
            installToken: saved.installToken,
            console: saved.serverUrl,
            enrolledConsole: saved.serverUrl,
          })
        : hostIdentity(),
    save_provision: ({ config }) => {
      if (config.installToken) saved = config;
      return null;
    },
    console_fetch: consoleOf({ policy: { status: 200, body: { policyName: "New" } }, routes }),
  };
}

test("sign-up: two pending answers, then enrolled; the panel closes, the poll restarts, the device report goes out", async (t) => {
  const claims = [
    { status: 202, body: null },
    { status: 202, body: null },
    { status: 200, body: { tenant: "newco", installToken: "tok-new", serverUrl: "https://newco.test" } },
  ];
  const app = await bootApp(t, {
    handlers: enrollingHost({
      "/api/signup": (req) => ({
        status: 200,
        body: { tenant: "newco", emailed: true, claimToken: `cl-${req.body.name}` },
      }),
      "/api/signup/claim": () => claims.shift(),
      "/d/tok-new": () => ({ status: 200, body: { tenant: "newco" } }),
    }),
  });
  const { $, bridge } = app;
  assert.deepEqual(bridge.consoleRequests(), []);
  $("signup-name").value = " Newco ";
  $("signup-email").value = " it@newco.test ";
  $("signup-btn").click();
  assert.deepEqual(status($, "signup-status"), ["enroll-status", "creating account…"]);
  assert.equal($("signup-btn").disabled, true);
  await flush();
  const waiting = "check your email — click the link we sent to it@newco.test";
  assert.deepEqual(status($, "signup-status"), ["enroll-status", `${waiting} (waiting 0s)`]);
  await app.tick(3_000);
  assert.deepEqual(status($, "signup-status"), ["enroll-status", `${waiting} (waiting 3s)`]);
  await app.tick(3_000);
  assert.deepEqual(status($, "signup-status"), ["enroll-status ok", "enrolled → newco"]);
  assert.equal($("signup-name").value, "");
  assert.equal($("signup-email").value, "");
  assert.equal($("signup-btn").disabled, false);
  assert.equal($("enroll").hidden, true);
  assert.equal($("enroll-toggle").classList.contains("warn"), false);
  assert.equal($("bb-tenant").textContent, "newco");
  assert.equal($("sb-server").textContent.trim(), "server connected");
  assert.equal($("bb-policy").textContent, "New");

  const sent = bridge
    .consoleRequests()
    .map((r) => `${r.method} ${r.path.split("?")[0]} ${r.credentialed ? "cred" : r.base}`);
  assert.deepEqual(sent, [
    "POST /api/signup https://console.zelvor.dev",
    "GET /api/signup/claim https://console.zelvor.dev",
    "GET /api/signup/claim https://console.zelvor.dev",
    "GET /api/signup/claim https://console.zelvor.dev",
    "GET /d/tok-new https://newco.test",
    "GET /api/policy cred",
    "POST /api/device-report cred",
    "POST /api/device-report cred",
  ]);
  const [report, patches] = bridge
    .consoleRequests()
    .slice(-2)
    .map((r) => r.body);
  assert.equal(report.tenant, "newco");
  assert.deepEqual(patches.patches, INVENTORY.os_patch_status);
  assert.ok(
    !JSON.stringify(bridge.consoleRequests().slice(-3)).includes("tok-new"),
    "the token travels only as the host attaches it",
  );

  // One schedule of refreshes: the boot's chain was replaced by the enrolment's.
  const before = bridge.consoleRequests().filter((r) => r.path.startsWith("/api/policy")).length;
  await app.tick(60_000);
  assert.equal(bridge.consoleRequests().filter((r) => r.path.startsWith("/api/policy")).length, before + 1);
});

test("sign-up failures show their text; the inputs keep what the user entered", async (t) => {
  const app = await bootApp(t, {
    handlers: enrollingHost({
      "/api/signup": () => ({ status: 200, body: { tenant: "x", emailed: true, claimToken: "c" } }),
      "/api/signup/claim": () => ({ status: 404, body: null }),
    }),
  });
  const { $ } = app;
  $("signup-name").value = "X";
  $("signup-email").value = "x@x.test";
  $("signup-btn").click();
  await flush();
  assert.deepEqual(status($, "signup-status"), [
    "enroll-status err",
    "this signup link expired or was already used — create the account again",
  ]);
  assert.equal($("signup-name").value, "X");
  assert.equal($("signup-btn").disabled, false);
  assert.equal($("enroll").hidden, false);
});

test('enrolment by link: "enrolling…", then the tenant; failures keep the input', async (t) => {
  const provision = deferred();
  const app = await bootApp(t, {
    handlers: enrollingHost({
      "/d/tok-1": () => provision.promise,
      "/d/bad": () => ({ status: 404, body: null }),
    }),
  });
  const { $, bridge } = app;
  $("enroll-token").value = " https://c.acme.test/d/bad ";
  $("enroll-btn").click();
  await flush();
  assert.deepEqual(status($, "enroll-status"), ["enroll-status err", "invalid or unknown token"]);
  assert.equal($("enroll-token").value, " https://c.acme.test/d/bad ");

  $("enroll-token").value = "http://c.acme.test/d/tok-1";
  $("enroll-btn").click();
  await flush();
  assert.deepEqual(status($, "enroll-status"), ["enroll-status err", "the console must be an https URL"]);

  $("enroll-token").value = "https://c.acme.test/d/tok-1";
  $("enroll-btn").click();
  assert.deepEqual(status($, "enroll-status"), ["enroll-status", "enrolling…"]);
  assert.equal($("enroll-btn").disabled, false, "the button stays enabled");
  provision.resolve({ status: 200, body: { tenant: "acme" } });
  await flush();
  assert.deepEqual(status($, "enroll-status"), ["enroll-status ok", "enrolled → acme"]);
  assert.equal($("enroll-token").value, "");
  assert.equal($("enroll").hidden, true);
  const saved = bridge.calls.find((c) => c.command === "save_provision" && c.args.config.installToken);
  assert.deepEqual(saved.args.config, { tenant: "acme", serverUrl: "https://c.acme.test", installToken: "tok-1" });
  assert.equal($("sb-server").textContent.trim(), "server connected");
});

test("Enter in a field does what its row's button does; the panel that closes gives the keyboard to the gear", async (t) => {
  const app = await bootApp(t, {
    handlers: {
      ...enrollingHost({ "/d/tok-1": () => ({ status: 200, body: { tenant: "acme" } }) }),
      set_agent_auth: null,
    },
  });
  const { $, bridge, document } = app;
  const enter = (id, init = {}) => {
    const event = new FakeEvent("keydown", { key: "Enter", ...init });
    $(id).focus();
    $(id).dispatchEvent(event);
    return event.defaultPrevented;
  };

  $("signup-name").value = "Acme";
  assert.equal(enter("signup-email"), true);
  assert.deepEqual(status($, "signup-status"), ["enroll-status err", "name and email are required"]);
  assert.equal(enter("agent-token"), true);
  await flush();
  assert.deepEqual(bridge.calls.at(-1), { command: "set_agent_auth", args: { method: "oauth", token: "" } });
  assert.deepEqual(status($, "agent-key-status"), ["enroll-status ok", "cleared"]);

  $("enroll-token").value = "https://c.acme.test/d/tok-1";
  assert.equal(enter("enroll-token", { shiftKey: true }), false, "Shift+Enter is not a submit");
  assert.deepEqual(status($, "enroll-status"), ["enroll-status", ""]);
  assert.equal(enter("enroll-token", { isComposing: true }), false, "nor the Enter that ends a composition");
  assert.equal(enter("enroll-token"), true);
  assert.deepEqual(status($, "enroll-status"), ["enroll-status", "enrolling…"]);
  await flush();
  assert.deepEqual(status($, "enroll-status"), ["enroll-status ok", "enrolled → acme"]);
  assert.equal($("enroll").hidden, true);
  assert.equal(document.activeElement, $("enroll-toggle"), "the gear, not a hidden field, has the keyboard");
});

test("enrolment refused by the host shows the host text unchanged", async (t) => {
  const refusal =
    "this device's console is set by your administrator (https://admin.test); enrolment with https://c.test was refused";
  const { $ } = await bootApp(t, {
    handlers: {
      console_fetch: consoleOf({
        routes: { "/d/t": () => ({ status: 200, body: { tenant: "acme", serverUrl: "https://c.test" } }) },
      }),
      save_provision: () => {
        throw refusal;
      },
    },
  });
  $("enroll-token").value = "https://c.test/d/t";
  $("enroll-btn").click();
  await flush();
  assert.deepEqual(status($, "enroll-status"), ["enroll-status err", refusal]);
  assert.equal($("enroll").hidden, false);
  assert.equal($("bb-tenant").textContent, "not enrolled");
});

test("agent sign-in: method switch, save, clear and failure", async (t) => {
  let fail = null;
  const app = await bootApp(t, {
    handlers: {
      set_agent_auth: () => {
        if (fail) throw fail;
        return null;
      },
    },
  });
  const { $, bridge, localStorage } = app;
  assert.equal($("auth-method").value, "oauth");
  assert.equal($("help-oauth").hidden, false);
  assert.equal($("help-apikey").hidden, true);

  $("auth-method").value = "apikey";
  $("auth-method").dispatchEvent(new FakeEvent("change"));
  assert.equal($("help-oauth").hidden, true);
  assert.equal($("help-apikey").hidden, false);
  assert.equal($("agent-token").placeholder, "sk-ant-api03-…");
  assert.equal(localStorage.getItem("tavelin.authMethod"), "apikey", "stored before any save");

  $("agent-token").value = "  sk-ant-api03-secret  ";
  $("agent-key-btn").click();
  await flush();
  assert.deepEqual(bridge.calls.at(-1), {
    command: "set_agent_auth",
    args: { method: "apikey", token: "sk-ant-api03-secret" },
  });
  assert.deepEqual(status($, "agent-key-status"), ["enroll-status ok", "saved — reconnecting agent"]);
  assert.equal($("agent-token").value, "");
  assert.ok(!$("enroll").textContent.includes("secret"));

  $("agent-key-btn").click();
  await flush();
  assert.deepEqual(status($, "agent-key-status"), ["enroll-status ok", "cleared"]);

  fail = "no secret service is running: the token was not stored";
  $("agent-token").value = "sk-ant-oat01-x";
  $("agent-key-btn").click();
  await flush();
  assert.deepEqual(status($, "agent-key-status"), ["enroll-status err", fail]);
  assert.equal($("agent-token").value, "sk-ant-oat01-x");
});

test("device panel: patch line, tools and browsers, outside names as plain text", async (t) => {
  const tools = { os: "linux", osVersion: "12", tools: ["<b>cursor</b>"] };
  const rows = [
    [{ count: 1, titles: [], upToDate: false }, /OS patches:  1 OS update pending$/m],
    [{ count: 3, titles: ["A", "B"], upToDate: false }, /OS patches:  3 OS updates pending — A; B/],
    [{ count: 0, titles: [], upToDate: true }, /OS patches: OS up to date/],
    [
      { count: 0, error: "apt-get failed", upToDate: null },
      /OS patches: could not check for OS updates \(apt-get failed\)/,
    ],
  ];
  for (const [patches, line] of rows) {
    await t.test(JSON.stringify(patches), async (t) => {
      const { $ } = await bootApp(t, { handlers: { device_ai_tools: tools, os_patch_status: patches } });
      const lines = $("device-info")
        .children.map((n) => n.textContent)
        .join("\n");
      assert.match(lines, line);
      assert.match(lines, /^This device — linux 12$/m);
      assert.equal($("device-info").querySelector(".chip").textContent, "<b>cursor</b>");
      assert.equal($("device-info").querySelectorAll("b").length, 0, "no markup from outside");
      assert.ok(!lines.includes("Browsers & extensions:"), "no heading without browsers");
    });
  }

  const browsers = [
    {
      browser: "Chromium",
      extensions: [
        { name: "Copilot <img src=x>", broad: true },
        { name: "Grammar", broad: false },
      ],
    },
    { browser: "Firefox", extensions: [] },
  ];
  await t.test("browsers, no tools, patch status pending", async (t) => {
    const { $ } = await bootApp(t, {
      handlers: {
        device_ai_tools: { os: "linux", tools: [] },
        device_browsers: browsers,
        os_patch_status: () => new Promise(() => {}),
      },
    });
    const text = $("device-info")
      .children.map((n) => n.textContent)
      .join("\n");
    assert.match(text, /^This device — linux$/m);
    assert.match(text, /OS patches: checking for OS updates…/);
    assert.match(text, /none detected/);
    assert.match(text, /Browsers & extensions:\nChromium \(2\) Copilot <img src=x>Grammar\nFirefox \(0\)no extensions/);
    const broad = $("device-info").querySelector(".broad");
    assert.equal(broad.className, "chip broad");
    assert.equal(broad.textContent, " Copilot <img src=x>");
    assert.equal($("device-info").querySelectorAll("img").length, 0);
  });

  await t.test("no device report", async (t) => {
    const none = await bootApp(t, { handlers: { device_ai_tools: () => Promise.reject("not available") } });
    assert.equal(
      none
        .$("device-info")
        .children.map((n) => n.textContent)
        .join("\n"),
      "This device\nAI-tool scan runs in the native app.",
    );
  });
});

test("the device panel claims the tools are reported to Zelvor only on an enrolled device", async (t) => {
  const rows = [
    // [identity, heading]
    [hostIdentity(), "Other AI tools detected on this device:"],
    // A tenant without an install token posts nothing either.
    [hostIdentity({ tenant: "acme" }), "Other AI tools detected on this device:"],
    [ENROLLED, "Other AI tools detected on this device (reported to Zelvor):"],
  ];
  for (const [identity, heading] of rows) {
    await t.test(`${identity.tenant} ${identity.installToken ? "with" : "without"} a token`, async (t) => {
      const { $ } = await bootApp(t, { identity });
      assert.deepEqual(
        $("device-info")
          .querySelectorAll(".dev-heading")
          .map((n) => n.textContent),
        [heading],
      );
    });
  }
});

test("restarting the poll while a refresh still waits for the console leaves one schedule", async (t) => {
  const first = deferred();
  const app = await bootApp(t, {
    identity: ENROLLED,
    handlers: {
      console_fetch: consoleOf({
        policy: [() => first.promise, { status: 200, body: {} }, { status: 200, body: {} }, { status: 200, body: {} }],
        routes: { "/d/tok-2": () => ({ status: 200, body: { tenant: "acme" } }) },
      }),
    },
  });
  const { $, bridge } = app;
  const polls = () => bridge.consoleRequests().filter((r) => r.path.startsWith("/api/policy")).length;
  $("enroll-token").value = "https://c.acme.test/d/tok-2";
  $("enroll-btn").click();
  await flush();
  assert.equal(polls(), 2, "the enrolment asks at once");
  first.resolve({ status: 200, body: {} });
  await flush();
  await app.tick(60_000);
  assert.equal(polls(), 3);
  await app.tick(60_000);
  assert.equal(polls(), 4);
});
