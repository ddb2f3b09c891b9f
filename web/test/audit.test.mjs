// The detection log and the reporting path: the entry and its alert record, the local log's
// order and cap, the span hash, what reaches the decision log and the console (with the
// literacy alert) on enrolled and unenrolled devices, and the rows of the detection table.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ENROLLED, FakeStorage, hostIdentity, installPage, loadFresh, settle } from "./support/page-env.mjs";

const SECRET = { mode: "warn", match: "ghp_x", threat: { id: 39, category: "Secrets", riskLevel: "High" } };
const CARD = {
  mode: "warn",
  match: "4111",
  threat: { id: 90, category: "Information & Privacy", riskLevel: "Critical" },
};
const EMAIL = {
  mode: "notify",
  match: "a@b",
  threat: { id: 15, category: "Information & Privacy", riskLevel: "Medium" },
};
const HELD_CONTENT = {
  mode: "block",
  match: "cocaine",
  threat: { id: 0, category: "Content: Drugs / alcohol / vaping", riskLevel: "Blocked" },
};

async function reporting(identity) {
  const page = installPage({ handlers: { identity, native_log: null, console_fetch: { status: 200, body: {} } } });
  const graph = await loadFresh("test/support/reporting-graph.mjs");
  await graph.api.loadIdentity();
  page.bridge.calls.length = 0;
  return { ...page, ...graph };
}

const fixedClock = (iso) => () => new Date(iso);

test("record: the entry and its alert record, with and without a finding", async () => {
  const { audit, localStorage } = await reporting(hostIdentity());
  const log = new audit.Audit(localStorage, fixedClock("2025-03-01T10:00:00.123Z"));
  const entry = log.record("notify", "prompt", "codex", SECRET, "ghp_x");
  assert.deepEqual(entry, {
    ts: "2025-03-01T10:00:00.123Z",
    action: "notify",
    stage: "prompt",
    tool: "codex",
    threatId: 39,
    category: "Secrets",
    riskLevel: "High",
    mode: "warn",
    alert: {
      threatId: 39,
      category: "Secrets",
      riskLevel: "High",
      stage: "prompt",
      tool: "codex",
      ts: "2025-03-01T10:00:00.123Z",
      contentHash: "h2:nokey",
    },
  });
  assert.deepEqual(log.record("override", "shared", "claude"), {
    ts: "2025-03-01T10:00:00.123Z",
    action: "override",
    stage: "shared",
    tool: "claude",
  });
  assert.equal(log.record("alert", "upload", "claude", SECRET, "").alert.contentHash, null);
  assert.equal(log.record("alert", "upload", "claude", SECRET).alert.contentHash, null);
  assert.equal(log.record("alert", "output", "claude", SECRET, "ghp_x", false).action, "alert");
  assert.deepEqual(
    log.all().map((e) => e.action),
    ["alert", "alert", "override", "notify"],
    "unpersisted entries are not kept",
  );
});

test("local log: newest first, at most 100, damaged items read as empty", async () => {
  const { audit } = await reporting(hostIdentity());
  const store = new FakeStorage();
  let n = 0;
  const log = new audit.Audit(store, () => new Date(Date.UTC(2025, 0, 1, 0, 0, n++)));
  for (let i = 0; i < 101; i++) log.record("notify", "prompt", `tool-${i}`);
  const all = log.all();
  assert.equal(all.length, 100);
  assert.equal(all[0].tool, "tool-100");
  assert.equal(all[99].tool, "tool-1", "the oldest fell off");

  for (const damaged of ["{not json", '{"an":"object"}', "42"]) {
    store.setItem(audit.AUDIT_KEY, damaged);
    assert.deepEqual(log.all(), [], damaged);
    log.record("coach", "prompt", "claude");
    assert.deepEqual(
      log.all().map((e) => e.action),
      ["coach"],
      "the next record replaces a damaged log",
    );
  }
  log.clear();
  assert.equal(store.getItem(audit.AUDIT_KEY), null);

  const refusing = {
    getItem() {
      throw new Error("denied");
    },
    setItem() {
      throw new Error("full");
    },
    removeItem() {
      throw new Error("denied");
    },
  };
  const blind = new audit.Audit(refusing);
  assert.equal(
    blind.record("notify", "prompt", "claude", SECRET, "x").action,
    "notify",
    "a refusing store still gives the entry",
  );
  assert.deepEqual(blind.all(), []);
  blind.clear();
});

test("span hash: card numbers under a per-load key, other matches under the tenant key", async () => {
  installPage();
  const first = await loadFresh("src/span-hash.js");
  const second = await loadFresh("src/span-hash.js");
  const card = first.spanHash(90, "4111111111111111");
  assert.match(card, /^proc:[0-9a-f]{16}$/);
  assert.equal(first.spanHash(90, "4111111111111111"), card, "stable within one page load");
  assert.notEqual(second.spanHash(90, "4111111111111111"), card, "a reload draws a new key");

  const graphA = await loadFresh("test/support/reporting-graph.mjs");
  const graphB = await loadFresh("test/support/reporting-graph.mjs");
  for (const graph of [graphA, graphB]) {
    installPage({ handlers: { identity: ENROLLED } });
    await graph.api.loadIdentity();
  }
  const secret = graphA.spanHash.spanHash(39, "ghp_example");
  assert.match(secret, /^h2:[0-9a-f]{16}$/);
  assert.equal(graphB.spanHash.spanHash(39, "ghp_example"), secret, "the same across reloads on one tenant");
});

test("report: the decision log always, the console only from an enrolled device", async () => {
  const cases = [
    // [identity, finding, posted alert categories]
    [hostIdentity(), HELD_CONTENT, []],
    [hostIdentity(), SECRET, []],
    [ENROLLED, EMAIL, ["Information & Privacy"]],
    [ENROLLED, SECRET, ["Secrets", "Literacy: Secrets"]],
    [ENROLLED, CARD, ["Information & Privacy", "Literacy: Information & Privacy"]],
    [ENROLLED, HELD_CONTENT, ["Content: Drugs / alcohol / vaping", "Literacy: Content: Drugs / alcohol / vaping"]],
    [ENROLLED, null, []],
  ];
  for (const [identity, finding, posted] of cases) {
    const { audit, bridge, localStorage } = await reporting(identity);
    const entry = new audit.Audit(localStorage).record(
      finding ? "alert" : "override",
      "prompt",
      "claude",
      finding,
      finding?.match,
    );
    audit.report(entry);
    await settle();
    const logged = bridge.calls.filter((c) => c.command === "native_log");
    assert.deepEqual(
      logged.map((c) => c.args.entry),
      [entry],
      "one line in the decision log",
    );
    const alerts = bridge.consoleRequests();
    assert.deepEqual(
      alerts.map((r) => r.body.category),
      posted,
      `${identity.tenant} ${finding?.threat.category}`,
    );
    for (const req of alerts) {
      assert.deepEqual([req.method, req.path, req.credentialed], ["POST", "/api/alerts", true]);
      assert.equal(req.body.installToken, undefined, "the install token is never in a body");
      assert.match(req.body.actor, /^h2:[0-9a-f]{16}$/);
      assert.equal(JSON.stringify(req.body).includes(finding.match), false, "no match leaves the device");
    }
    if (posted.length === 2) {
      const literacy = alerts[1].body;
      assert.deepEqual(
        [literacy.threatId, literacy.riskLevel, literacy.stage, literacy.tool, literacy.contentHash],
        [finding.threat.id, "Info", "coach", "claude", `coach:${finding.threat.id}`],
      );
    }
  }
});

test("report: a failing host or console never reaches the review", async () => {
  installPage({ handlers: { identity: ENROLLED } });
  const graph = await loadFresh("test/support/reporting-graph.mjs");
  await graph.api.loadIdentity();
  const entry = new graph.audit.Audit(new FakeStorage()).record("alert", "output", "claude", SECRET, "ghp_x", false);
  assert.doesNotThrow(() => graph.audit.report(entry));
  assert.doesNotThrow(() => graph.audit.report(undefined));
  await settle();
});

test("detection table rows: which entries are listed and their five cells", async () => {
  const { audit } = await reporting(hostIdentity());
  const entries = [
    {
      ts: "2025-03-01T21:59:30.000Z",
      action: "notify",
      stage: "prompt",
      threatId: 39,
      category: "Secrets",
      riskLevel: "High",
    },
    { ts: "2025-03-01T10:00:00.000Z", action: "override", stage: "shared" },
    { ts: "2025-03-01T10:00:00.000Z", action: "redacted", stage: "shared" },
    {
      ts: "2025-03-01T10:00:00.000Z",
      action: "blocked",
      stage: "shared",
      threatId: 0,
      category: "Content: Profanity",
      riskLevel: "Blocked",
    },
  ];
  const listed = audit.listedEntries(entries);
  assert.deepEqual(
    listed.map((e) => e.action),
    ["notify", "override", "blocked"],
    "a redaction is kept but not listed",
  );
  assert.deepEqual(listed.map(audit.logRow), [
    { time: "21:59:30", action: "notify", detection: "Secrets", risk: "High", stage: "prompt" },
    { time: "10:00:00", action: "override", detection: "shared", risk: "–", stage: "shared" },
    { time: "10:00:00", action: "blocked", detection: "Content: Profanity", risk: "Blocked", stage: "shared" },
  ]);

  // Recorded at 23:59:30 local time two hours east of UTC: the table shows UTC.
  const zone = process.env.TZ;
  process.env.TZ = "Etc/GMT-2";
  try {
    const local = new Date(2025, 2, 1, 23, 59, 30);
    const entry = new audit.Audit(new FakeStorage(), () => local).record("coach", "prompt", "claude", SECRET);
    assert.equal(audit.logRow(entry).time, "21:59:30");
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
});
