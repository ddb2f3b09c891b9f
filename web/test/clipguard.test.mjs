// The page half of the clipboard guard: the scan answer, the status line and the notice banner,
// with the real registry and a small fixture registry, over a fake host bridge and the real
// index.html.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { DETECTORS } from "../data/detectors.js";
import { CLIPBOARD_JOB, clipScan, isClipboardDataRule, statusText, wireClipGuard } from "../src/clipguard.js";
import { DetectionEngine } from "../src/engine.js";
import { EnginePool } from "../src/engine-pool.js";
import { installDom } from "./support/fake-dom.mjs";
import { installPage, settle } from "./support/page-env.mjs";
import { threadWorker } from "./support/thread-worker.mjs";

const catalogue = JSON.parse(readFileSync(new URL("../data/threats.json", import.meta.url), "utf8"));
const riskOf = (id) => catalogue.threats.find((t) => t.id === id).riskLevel;

const PRIVATE_KEY = [
  "-----BEGIN OPENSSH PRIVATE KEY-----",
  "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
  "-----END OPENSSH PRIVATE KEY-----",
].join("\n");

const row = (detectorId, threatId, pattern, extra = {}) => ({
  detectorId,
  threatId,
  stage: "prompt",
  mode: "warn",
  hint: "",
  patterns: [pattern],
  ...extra,
});

// Every kind of rule the scan must tell apart, each matching the same fixture text.
const FIXTURE_ROWS = [
  row("secret-github", 39, /ghp_[A-Za-z0-9]{20}/),
  row("inj-override", 1, /ghp_/),
  row("secret-aws-akia", 39, /AKIA[A-Z0-9]{16}/),
  row("secret-file-upload", 55, /ghp_/),
  row("dlp-output-only", 15, /ghp_/, { stage: "output" }),
  row("dlp-both-stages", 15, /AKIA/, { stage: undefined, stages: ["prompt", "output"] }),
  row("dlp-scoped", 15, /ghp_/, { scope: ["user-prompt"] }),
  row("secret-unknown-threat", 9999, /AKIA/),
  row("Secret-upper", 39, /AKIA/),
];
const FIXTURE_TEXT = "token ghp_abcdefghijklmnopqrst and key AKIAABCDEFGHIJKLMNOP";

describe("clipScan", () => {
  test("the clipboard data rules that match, in registry order, with threat and risk level", () => {
    const engine = new DetectionEngine(catalogue, FIXTURE_ROWS, []);
    assert.deepEqual(clipScan(engine, FIXTURE_TEXT), [
      { detectorId: "secret-github", threatId: 39, riskLevel: riskOf(39) },
      { detectorId: "secret-aws-akia", threatId: 39, riskLevel: riskOf(39) },
      { detectorId: "dlp-both-stages", threatId: 15, riskLevel: riskOf(15) },
      { detectorId: "secret-unknown-threat", threatId: 9999, riskLevel: "High" },
    ]);
  });

  test("organisation pack rules never count, even when named like secrets", () => {
    const engine = new DetectionEngine(catalogue, FIXTURE_ROWS.slice(0, 1), []);
    engine.applyPacks([row("pack:secret-github", 39, /ghp_/)]);
    assert.deepEqual(
      clipScan(engine, FIXTURE_TEXT).map((f) => f.detectorId),
      ["secret-github"],
    );
  });

  test("with the built-in registry: a private key is found, plain text gives an empty list", () => {
    const engine = new DetectionEngine(catalogue, DETECTORS, []);
    const found = clipScan(engine, `here is my key\n${PRIVATE_KEY}\n`);
    assert.deepEqual(found, [
      {
        detectorId: "dlp-private-key",
        threatId: DETECTORS.find((d) => d.detectorId === "dlp-private-key").threatId,
        riskLevel: found[0].riskLevel,
      },
    ]);
    assert.equal(typeof found[0].riskLevel, "string");
    assert.deepEqual(clipScan(engine, "lunch at noon?"), []);
  });

  test("which rule ids are clipboard data rules", () => {
    const cases = [
      ["secret-github", true],
      ["dlp-email", true],
      ["secret-file-upload", false],
      ["pack:secret-x", false],
      ["inj-x", false],
      ["Secret-x", false],
      ["dlp", false],
    ];
    for (const [id, expected] of cases) assert.equal(isClipboardDataRule(id), expected, id);
  });
});

test("statusText", () => {
  const cases = [
    [undefined, ""],
    [null, ""],
    [{ mode: "off", supported: true }, "Clipboard guard: off"],
    [{ mode: "alert" }, "Clipboard guard: alert"],
    [{ mode: "coach" }, "Clipboard guard: coach"],
    [{ mode: "clear" }, "Clipboard guard: clear"],
  ];
  for (const [st, text] of cases) assert.equal(statusText(st), text, JSON.stringify(st));
});

// The page with a fake host: `handlers` answer the host commands.
function wiredPage(handlers, getEngine = () => new DetectionEngine(catalogue, FIXTURE_ROWS, []), getPool = undefined) {
  const { bridge } = installPage({ handlers: { clipguard_result: null, ...handlers } });
  const { document } = installDom();
  const $ = (id) => document.getElementById(id);
  wireClipGuard(getEngine, $, getPool);
  return { bridge, $ };
}

const LINUX_OFF = {
  approvedApps: 0,
  extraAiApps: 0,
  lastAction: null,
  mode: "off",
  pasteboardAccess: "not-applicable",
  platform: "linux",
  policy: "no verified policy",
  policyMode: "off",
  supported: true,
  unscanned: null,
};

describe("wireClipGuard", () => {
  test("outside the host it does nothing and does not fail", () => {
    globalThis.hostBridge = undefined;
    assert.doesNotThrow(() =>
      wireClipGuard(
        () => null,
        () => null,
      ),
    );
    globalThis.hostBridge = { core: { invoke: async () => null } };
    assert.doesNotThrow(() =>
      wireClipGuard(
        () => null,
        () => null,
      ),
    );
  });

  test("every scan request is answered with the same id: findings, or null when it cannot scan", async () => {
    const cases = [
      [
        "a text with findings",
        () => new DetectionEngine(catalogue, FIXTURE_ROWS, []),
        FIXTURE_TEXT,
        ["secret-github", "secret-aws-akia", "dlp-both-stages", "secret-unknown-threat"],
      ],
      ["a clean text", () => new DetectionEngine(catalogue, FIXTURE_ROWS, []), "nothing here", []],
      ["a text that is not a string", () => new DetectionEngine(catalogue, FIXTURE_ROWS, []), 42, null],
      ["no engine yet", () => undefined, FIXTURE_TEXT, null],
      [
        "a rule that throws",
        () =>
          new DetectionEngine(
            catalogue,
            [
              row("secret-broken", 39, /x/, {
                refine: () => {
                  throw new Error("broken");
                },
              }),
            ],
            [],
          ),
        "x",
        null,
      ],
    ];
    let current;
    const { bridge } = wiredPage({ clipguard_status: LINUX_OFF }, () => current());
    for (const [index, [name, getEngine, text, expected]] of cases.entries()) {
      current = getEngine;
      bridge.emit("clipguard-scan", { id: index + 1, text });
      await settle();
      const answers = bridge.calls.filter((c) => c.command === "clipguard_result");
      assert.equal(answers.length, index + 1, name);
      assert.equal(answers[index].args.id, index + 1, name);
      const findings = answers[index].args.findings;
      assert.deepEqual(findings === null ? null : findings.map((f) => f.detectorId), expected, name);
    }
  });

  test("a long text is answered with the page getting turns between its pieces; a newer request ends the older scan", async () => {
    const until = async (probe) => {
      for (let i = 0; i < 2000 && !probe(); i++) await new Promise((r) => setTimeout(r, 1));
      return probe();
    };
    const { bridge } = wiredPage({ clipguard_status: LINUX_OFF }, () => new DetectionEngine(catalogue, DETECTORS, []));
    const answers = () => bridge.calls.filter((c) => c.command === "clipguard_result").map((c) => c.args);
    const long = `${"line of ordinary words and numbers 123\n".repeat(8000)}ghp_${"a1B2c".repeat(8)}\n`;
    let turns = 0;
    const ticker = setInterval(() => turns++, 0);
    bridge.emit("clipguard-scan", { id: 1, text: long });
    await until(() => answers().length === 1);
    clearInterval(ticker);
    assert.deepEqual(answers(), [
      { id: 1, findings: [{ detectorId: "secret-github", threatId: 39, riskLevel: riskOf(39) }] },
    ]);
    assert.ok(turns > 1, `the page had ${turns} turns during the scan`);

    bridge.emit("clipguard-scan", { id: 2, text: long });
    bridge.emit("clipguard-scan", { id: 3, text: "nothing here" });
    await until(() => answers().length === 3);
    assert.deepEqual(
      answers().slice(1),
      [
        { id: 3, findings: [] },
        { id: 2, findings: null },
      ],
      "the newer copy first, the older one stopped",
    );
  });

  test("with the engine's workers the answer comes from a worker; where workers cannot start, from the page", async () => {
    const long = `AKIAQWERTYUIOPASDFGH\n${"plain words\n".repeat(30_000)}ghp_${"a1B2c".repeat(8)}`;
    const expected = clipScan(new DetectionEngine(catalogue, DETECTORS, []), long);
    assert.deepEqual(
      expected.map((f) => f.detectorId),
      ["secret-github", "secret-aws-akia"],
    );
    const cannotStart = () => {
      throw new ReferenceError("Worker is not defined");
    };
    for (const [name, createWorker, onPageThread] of [
      ["a worker", () => threadWorker(), false],
      ["no worker", cannotStart, true],
    ]) {
      const pool = new EnginePool({ settings: { catalogue, detectorPacks: null }, size: 1, createWorker });
      if (onPageThread) pool.run("unknown job", "").catch(() => {}); // the first job finds that workers cannot start
      const jobs = [];
      const run = pool.run.bind(pool);
      pool.run = (job, input, options) => (jobs.push(job), run(job, input, options));
      const { bridge } = wiredPage(
        { clipguard_status: LINUX_OFF },
        () => new DetectionEngine(catalogue, DETECTORS, []),
        () => pool,
      );
      bridge.emit("clipguard-scan", { id: 9, text: long });
      const answers = () => bridge.calls.filter((c) => c.command === "clipguard_result").map((c) => c.args);
      for (let i = 0; i < 3000 && answers().length < 1; i++) await new Promise((r) => setTimeout(r, 2));
      assert.deepEqual(answers(), [{ id: 9, findings: expected }], name);
      assert.deepEqual(jobs, onPageThread ? [] : [CLIPBOARD_JOB], name);
      pool.close();
    }
  });

  test("a rejected answer and a scan event without payload are shrugged off", async () => {
    const { bridge } = wiredPage({
      clipguard_status: LINUX_OFF,
      clipguard_result: () => {
        throw "gone";
      },
    });
    bridge.emit("clipguard-scan", undefined);
    await settle();
    assert.deepEqual(
      bridge.calls.filter((c) => c.command === "clipguard_result").map((c) => c.args),
      [{ id: undefined, findings: null }],
    );
  });

  test("the status line follows the first status reply and every status event", async () => {
    const { bridge, $ } = wiredPage({ clipguard_status: LINUX_OFF });
    const item = $("sb-clip");
    assert.equal(item.hidden, true, "hidden until the reply");
    await settle();
    assert.deepEqual([item.textContent, item.className, item.hidden], ["Clipboard guard: off", "sb-item", false]);
    assert.equal(item.title, "Clipboard guard — policy: no verified policy; pasteboard access: not-applicable");

    const cases = [
      [
        { ...LINUX_OFF, mode: "clear", policy: "anchored" },
        "Clipboard guard: clear",
        "sb-item ok",
        "Clipboard guard — policy: anchored; pasteboard access: not-applicable",
      ],
      [
        { ...LINUX_OFF, mode: "coach", supported: false },
        "Clipboard guard: coach",
        "sb-item",
        "Clipboard guard — policy: no verified policy; pasteboard access: not-applicable",
      ],
      [
        {
          mode: "alert",
          supported: true,
          policy: "admin",
          pasteboardAccess: "",
          unscanned: "the text is too large to scan",
        },
        "Clipboard guard: alert",
        "sb-item ok",
        "Clipboard guard — policy: admin; last copy not scanned: the text is too large to scan",
      ],
    ];
    for (const [st, text, cls, tip] of cases) {
      bridge.emit("clipguard-status", st);
      assert.deepEqual(
        [item.textContent, item.className, item.hidden, item.title],
        [text, cls, false, tip],
        JSON.stringify(st),
      );
    }
    bridge.emit("clipguard-status", null);
    assert.deepEqual([item.textContent, item.hidden, item.title], ["", true, ""]);
  });

  test("a rejected status call leaves the line hidden", async () => {
    const { $ } = wiredPage({
      clipguard_status: () => {
        throw "not available";
      },
    });
    await settle();
    assert.equal($("sb-clip").hidden, true);
  });

  test("a notice shows its title and body as text until dismissed; a later one replaces them", async () => {
    const { bridge, $ } = wiredPage({ clipguard_status: LINUX_OFF });
    const box = $("clip-notice");
    const shown = () => [
      box.hidden,
      box.querySelector(".cn-title").textContent,
      box.querySelector(".cn-body").textContent,
    ];
    bridge.emit("clipguard-notice", null);
    assert.equal(box.hidden, true, "no payload, no notice");

    bridge.emit("clipguard-notice", { title: "Zelvor cleared your clipboard", body: 'It held <b>a key</b> & "more"' });
    assert.deepEqual(shown(), [false, "Zelvor cleared your clipboard", 'It held <b>a key</b> & "more"']);
    assert.equal(box.querySelector(".cn-body").children.length, 0, "no element made from the body");

    $("clip-notice-close").click();
    assert.equal(box.hidden, true);
    bridge.emit("clipguard-notice", { body: "second" });
    assert.deepEqual(shown(), [false, "", "second"]);
  });
});
