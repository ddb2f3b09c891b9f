// The page shell, booted from the real index.html in a small DOM with a fake host and a fake
// clock: boot order, status bar, policy poll, About, update bar, inactivity lock, drawer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ENROLLED, hostIdentity } from "./support/page-env.mjs";
import { FakeEvent } from "./support/fake-dom.mjs";
import { bootApp, consoleOf, deferred, flush } from "./support/boot-app.mjs";

const policyRequests = (bridge) => bridge.consoleRequests().filter((r) => r.path.startsWith("/api/policy"));
const serverText = ($) => $("sb-server").textContent.trim();

test("boot order: wiring, identity awaited, then beacon, version, first refresh, update check; device report after the refresh", async (t) => {
  const identity = deferred();
  const firstPolicy = deferred();
  const policy = {
    allowedTools: ["claude", "codex"],
    posture: "block + justify",
    policyName: "Acme strict",
    pollSeconds: 120,
  };
  const app = await bootApp(t, {
    handlers: {
      identity: () => identity.promise,
      console_fetch: consoleOf({ policy: [() => firstPolicy.promise, { status: 200, body: policy }] }),
    },
  });
  const { bridge, $ } = app;

  // Waiting for the identity: the clipboard guard asked for its status; the drawer, the lock and
  // About are already wired.
  assert.deepEqual(bridge.commands(), ["clipguard_status", "identity"]);
  $("det-btn").click();
  assert.equal($("det-drawer").hidden, false);
  $("det-backdrop").click();
  assert.equal($("det-drawer").hidden, true);
  assert.equal($("enroll").hidden, false, "the panel shows until the identity says otherwise");

  identity.resolve(ENROLLED);
  await flush();
  const requests = bridge.calls.map((c) =>
    c.command === "console_fetch" ? `${c.args.req.method} ${c.args.req.path.split("?")[0]}` : c.command,
  );
  assert.deepEqual(requests, [
    "clipguard_status",
    "identity",
    "POST /api/device-report",
    "app_version",
    "GET /api/policy",
    "check_and_install_update",
    "device_agent_activity",
    "POST /api/agent-posture",
  ]);
  assert.equal(serverText($), "connecting…");
  assert.equal($("sb-server").className, "sb-item");
  assert.equal($("enroll").hidden, true);
  assert.equal($("bb-tenant").textContent, "acme");
  assert.equal($("bb-version").textContent, "v1.47.0");
  assert.ok(!bridge.commands().includes("device_ai_tools"), "the device report waits for the first refresh");

  firstPolicy.resolve({ status: 200, body: policy });
  await flush();
  assert.equal(serverText($), "server connected");
  assert.equal($("sb-server").className, "sb-item ok");
  assert.equal($("sb-posture").textContent, "block + justify");
  assert.equal($("bb-policy").textContent, "Acme strict");
  const after = bridge.commands().slice(7);
  assert.deepEqual(
    after.filter((c) => c.startsWith("device_") || c === "os_patch_status"),
    [
      "device_ai_tools",
      "device_browsers",
      "device_mcp",
      "device_posture",
      "device_accounts",
      "device_ai_assets",
      "device_ai_shadow",
      "os_patch_status",
    ],
  );
  assert.deepEqual(bridge.calls.find((c) => c.command === "save_provision").args, {
    config: { allowedTools: ["claude", "codex"], isolateAgent: false },
  });
  assert.match($("device-info").textContent, /This device — linux 12/);
  assert.match($("device-info").textContent, /OS up to date/);

  // The next refresh follows 120 s after the end of this one; the activity report every hour.
  await app.tick(119_999);
  assert.equal(policyRequests(bridge).length, 1);
  await app.tick(1);
  assert.equal(policyRequests(bridge).length, 2);
  await app.tick(3_600_000 - 120_000);
  assert.equal(bridge.commands().filter((c) => c === "device_agent_activity").length, 2);
});

test("a threat catalogue that cannot be read ends boot after step 1", async (t) => {
  const broken = [
    async () => Promise.reject(new TypeError("Load failed")),
    async () => ({ ok: true, status: 200, json: async () => JSON.parse("<!DOCTYPE html>") }),
    async () => ({ ok: true, status: 200, json: async () => ({ sources: {} }) }),
  ];
  for (const fetchImpl of broken) {
    await t.test(String(fetchImpl), async (t) => {
      const { bridge, $ } = await bootApp(t, { identity: ENROLLED, fetchImpl });
      assert.deepEqual(bridge.calls, []);
      assert.equal(serverText($), "connecting…");
      $("det-btn").click();
      assert.equal($("det-drawer").hidden, true, "nothing is wired");
      assert.equal($("enroll").hidden, false);
    });
  }
});

test("unenrolled start: nothing asked or posted, bundled policy, poll every 60 s", async (t) => {
  const app = await bootApp(t, { identity: hostIdentity({ tenant: "unprovisioned" }) });
  const { bridge, $ } = app;
  assert.deepEqual(bridge.consoleRequests(), []);
  assert.equal(serverText($), "not enrolled — nothing is sent");
  assert.equal($("sb-server").className, "sb-item");
  assert.equal($("sb-posture").textContent, "bundled policy");
  assert.equal($("bb-policy").textContent, "—");
  assert.equal($("sb-capture").hidden, true);
  assert.equal($("enroll").hidden, false);
  assert.ok($("enroll-toggle").classList.contains("warn"));
  assert.equal($("bb-tenant").textContent, "not enrolled");
  assert.match($("device-info").textContent, /This device — linux 12/, "the inventory still shows locally");

  $("sb-server").textContent = "stale";
  await app.tick(59_999);
  assert.equal(serverText($), "stale");
  await app.tick(1);
  assert.equal(serverText($), "not enrolled — nothing is sent", "the next refresh came after 60 s");
  assert.deepEqual(bridge.consoleRequests(), []);
  assert.ok(!bridge.commands().includes("save_provision"));
  assert.ok(!bridge.commands().includes("device_agent_activity"));
});

test("poll interval: max(15, pollSeconds or 60), by the last good policy", async (t) => {
  const rows = [
    [5, 15],
    [undefined, 60],
    [0, 60],
    ["abc", 60],
    [120, 120],
    ["30", 30],
    [-10, 15],
    [true, 60],
  ];
  for (const [pollSeconds, seconds] of rows) {
    await t.test(`pollSeconds ${JSON.stringify(pollSeconds)}`, async (t) => {
      const app = await bootApp(t, {
        identity: ENROLLED,
        handlers: { console_fetch: consoleOf({ policy: { status: 200, body: { pollSeconds } } }) },
      });
      await app.tick(seconds * 1000 - 1);
      assert.equal(policyRequests(app.bridge).length, 1);
      await app.tick(1);
      assert.equal(policyRequests(app.bridge).length, 2);
    });
  }
});

test("a failed fetch keeps the last good policy; only the server item changes", async (t) => {
  const good = {
    status: 200,
    body: {
      posture: "strict",
      policyName: "P1",
      captureTier: "full-capture",
      allowedTools: ["codex"],
      isolateAgent: 1,
      pollSeconds: 20,
    },
  };
  const app = await bootApp(t, {
    identity: ENROLLED,
    handlers: { console_fetch: consoleOf({ policy: [good, { status: 503, body: null }, "timed out"] }) },
  });
  const { bridge, $ } = app;
  const capture = () => [$("sb-capture").hidden, $("sb-capture").textContent, $("sb-capture").style.color];
  assert.deepEqual(capture(), [false, "● capture: FULL — prompt text is recorded", "#ff4f5e"]);
  for (const _ of [1, 2]) {
    await app.tick(20_000);
    assert.equal(serverText($), "server offline");
    assert.equal($("sb-server").className, "sb-item off");
    assert.equal($("sb-posture").textContent, "strict");
    assert.equal($("bb-policy").textContent, "P1");
    assert.deepEqual(capture(), [false, "● capture: FULL — prompt text is recorded", "#ff4f5e"]);
  }
  const saves = bridge.calls.filter((c) => c.command === "save_provision").map((c) => c.args);
  assert.equal(saves.length, 3);
  for (const save of saves) assert.deepEqual(save, { config: { allowedTools: ["codex"], isolateAgent: true } });
  await app.tick(19_999);
  assert.equal(policyRequests(bridge).length, 3, "the delay still follows the last good policy");
});

test("status bar: console warnings, capture tiers, posture and policy name defaults", async (t) => {
  const warning = "Zelvor refused the console http://evil.test: it is not https.";
  const rows = [
    [hostIdentity({ consoleWarning: warning }), "console refused — install token withheld", "sb-item off", warning],
    [hostIdentity({ ...ENROLLED, consoleWarning: warning }), "console change ignored", "sb-item off", warning],
    [
      hostIdentity({ installToken: "tok", console: null, consoleWarning: warning }),
      "console refused — install token withheld",
      "sb-item off",
      warning,
    ],
  ];
  for (const [identity, text, cls, title] of rows) {
    await t.test(text, async (t) => {
      const { $ } = await bootApp(t, { identity });
      assert.equal(serverText($), text);
      assert.equal($("sb-server").className, cls);
      assert.equal($("sb-server").title, title);
    });
  }
  const tiers = [
    [{}, true, "", "warn + override", "Default"],
    [{ captureTier: "content-free" }, true, "", "warn + override", "Default"],
    [
      { captureTier: "metadata-plus", posture: "", policyName: "X" },
      false,
      "● capture: metadata+",
      "warn + override",
      "X",
    ],
  ];
  for (const [body, hidden, text, posture, name] of tiers) {
    await t.test(JSON.stringify(body), async (t) => {
      const { $ } = await bootApp(t, {
        identity: ENROLLED,
        handlers: { console_fetch: consoleOf({ policy: { status: 200, body } }) },
      });
      assert.equal($("sb-capture").hidden, hidden);
      if (!hidden) {
        assert.equal($("sb-capture").textContent, text);
        assert.equal($("sb-capture").style.color, "#f5a623");
      }
      assert.equal($("sb-posture").textContent, posture);
      assert.equal($("bb-policy").textContent, name);
    });
  }
});

test('update bar: "Later" hides it, then 30 idle minutes restart the application instead of locking', async (t) => {
  const app = await bootApp(t, {
    handlers: { check_and_install_update: true, restart_app: () => new Promise(() => {}) },
  });
  const { $, bridge } = app;
  assert.equal($("update-bar").hidden, false);
  assert.equal($("update-bar").textContent, "An update was installed in the background.Restart nowLater");
  $("upd-x").click();
  assert.equal($("update-bar").hidden, true);
  await app.tick(1_815_000);
  assert.deepEqual(
    bridge.commands().filter((c) => c === "restart_app"),
    ["restart_app"],
  );
  assert.equal($("idle-lock"), null);
  $("upd-btn").click();
  assert.equal(bridge.commands().filter((c) => c === "restart_app").length, 2);
});

test('inactivity lock: after more than 30 idle minutes, only "Resume" removes it', async (t) => {
  const app = await bootApp(t);
  const { $, document, reloads } = app;
  await app.tick(600_000);
  document.dispatchEvent(new FakeEvent("mousemove"));
  await app.tick(1_800_000);
  assert.equal($("idle-lock"), null, "exactly 30 minutes after the last activity: not yet");
  await app.tick(15_000);
  const lock = $("idle-lock");
  assert.ok(lock);
  assert.equal(lock.className, "idle-lock");
  assert.equal(lock.textContent, "Session timed outLocked after 30 minutes of inactivity.Resume");
  document.dispatchEvent(new FakeEvent("keydown", { key: "a" }));
  await app.tick(60_000);
  assert.equal(document.querySelectorAll(".idle-lock").length, 1);
  $("il-resume").click();
  assert.equal(reloads.length, 1);
});

test("About: rows from the host record, the build constant and the console client", async (t) => {
  const app = await bootApp(t, {
    identity: hostIdentity({ tenant: "" }),
    handlers: {
      about_info: { arch: "", identifier: "dev.zelvor.host", platform: "linux", signed: false, version: "" },
    },
  });
  const { $, document } = app;
  document.dispatchEvent(new FakeEvent("keydown", { key: "Escape" }));
  assert.equal($("about-dialog").hidden, true);
  $("about-btn").click();
  await flush();
  assert.equal($("about-dialog").hidden, false);
  assert.equal($("about-backdrop").hidden, false);
  const rows = $("about-rows").children.map((n) => n.textContent);
  assert.equal(rows.length, 14);
  const table = Object.fromEntries(rows.flatMap((v, i) => (i % 2 ? [] : [[v, rows[i + 1]]])));
  assert.equal(table.Version, "v1.47.0", "the build constant stands in for an empty version");
  assert.equal(table.Signature, "Ad-hoc (unsigned)");
  assert.equal($("about-rows").querySelector(".sig-warn").textContent, "Ad-hoc (unsigned)");
  assert.equal(table.Identifier, "dev.zelvor.host");
  assert.equal(table.Platform, "linux");
  assert.equal(table.Server, "https://console.zelvor.dev");
  assert.equal(table.Tenant, "—");
  assert.notEqual(table.Released, "—");
  document.dispatchEvent(new FakeEvent("keydown", { key: "Escape" }));
  assert.equal($("about-dialog").hidden, true);
  assert.equal($("about-backdrop").hidden, true);

  app.bridge.handlers.about_info = {
    arch: "aarch64",
    identifier: "x",
    platform: "linux",
    signed: true,
    version: "2.0.0",
  };
  $("about-btn").click();
  await flush();
  const again = $("about-rows").children.map((n) => n.textContent);
  assert.equal(again[1], "v2.0.0");
  assert.equal(again[5], "Signed & notarized");
  assert.equal(again[9], "linux · aarch64");
  $("about-backdrop").click();
  assert.equal($("about-dialog").hidden, true);
});

test("About and the drawer have the keyboard while open: Tab goes round their buttons, and the opener has it back", async (t) => {
  const { $, document } = await bootApp(t);
  const key = (name, init = {}) => {
    const event = new FakeEvent("keydown", { key: name, ...init });
    (document.activeElement ?? document).dispatchEvent(event);
    return event.defaultPrevented;
  };
  const focused = () => document.activeElement?.id;

  $("about-btn").focus();
  $("about-btn").click();
  await flush();
  assert.equal(focused(), "about-close");
  assert.equal(key("Tab"), true);
  assert.equal(focused(), "about-close", "Close is the dialog's one button");
  key("Tab", { shiftKey: true });
  assert.equal(focused(), "about-close");
  key("Escape");
  assert.equal($("about-dialog").hidden, true);
  assert.equal(focused(), "about-btn");

  $("det-btn").focus();
  $("det-btn").click();
  assert.equal(focused(), "det-close");
  const order = [];
  for (let i = 0; i < 3; i++) {
    key("Tab");
    order.push(focused());
  }
  assert.deepEqual(order, ["clear-log", "det-close", "clear-log"]);
  // Shift+Tab as WebKitGTK reports it.
  key("Unidentified", { code: "Tab", shiftKey: true });
  assert.equal(focused(), "det-close");
  $("det-close").click();
  assert.equal(focused(), "det-btn");
  assert.equal(key("Tab"), false, "with nothing open, Tab is the web view's");

  // A click on the backdrop, which takes no focus: the press gave the keyboard to the body.
  for (const [opener, overlay, backdrop] of [
    ["about-btn", "about-dialog", "about-backdrop"],
    ["det-btn", "det-drawer", "det-backdrop"],
  ]) {
    $(opener).focus();
    $(opener).click();
    await flush();
    document.activeElement = document.body;
    $(backdrop).click();
    assert.equal($(overlay).hidden, true);
    assert.equal(focused(), opener, `${overlay}: the opener has the keyboard back`);
  }
  // The keyboard elsewhere when an overlay closes stays where it is.
  $("det-btn").click();
  $("msg").focus();
  document.dispatchEvent(new FakeEvent("keydown", { key: "Escape" }));
  assert.equal(focused(), "msg");
});

test('composer keys and the "Clear" button', async (t) => {
  const { $ } = await bootApp(t);
  const enter = new FakeEvent("keydown", { key: "Enter", ctrlKey: true });
  $("msg").dispatchEvent(enter);
  assert.equal(enter.defaultPrevented, true, "Enter sends, whatever other modifier");
  const shiftEnter = new FakeEvent("keydown", { key: "Enter", shiftKey: true });
  $("msg").dispatchEvent(shiftEnter);
  assert.equal(shiftEnter.defaultPrevented, false, "Shift+Enter enters a new line");
  let reachedDrawer = false;
  $("det-drawer").addEventListener("click", () => {
    reachedDrawer = true;
  });
  $("clear-log").click();
  assert.equal(reachedDrawer, false);
});
