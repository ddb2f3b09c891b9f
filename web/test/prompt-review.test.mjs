// The composer's send and the agent output review, in the booted page with a fake host and a
// fake console: what is shown, what reaches the agent, what is recorded, what is posted.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ENROLLED, hostIdentity } from "./support/page-env.mjs";
import { FakeEvent } from "./support/fake-dom.mjs";
import { bootSession, flush } from "./support/boot-app.mjs";
import { widget } from "./support/fake-terminal.mjs";

const KEY = "-----BEGIN OPENSSH PRIVATE KEY-----";
const PROMPT = `deploy with this key\n${KEY}\nb3BlbnNzaC1rZXktdjE=\n-----END OPENSSH PRIVATE KEY-----`;
// The key's clipped match as its card shows it: "-----BEGIN OPENSSH PRIVATE KEY----- b3BlbnNzaC1r…".
const MASKED_KEY = `----${"•".repeat(40)}aC1r…`;
const HELD = "✗ Blocked by policy — not sent to the agent.";
const REDACT_NOTE =
  "The flagged content can be removed. “Send redacted” replaces it with [REDACTED] and passes policy:";

// A pack of organisation rules, for threats whose built-in rules are elsewhere.
function pack(...rules) {
  return [
    {
      packId: "test",
      detectors: rules.map(([detectorId, threatId, pattern]) => ({ detectorId, threatId, patterns: [pattern] })),
    },
  ];
}

const page = bootSession;

async function send(app, text) {
  app.$("msg").value = text;
  app.$("send").click();
  await flush();
}

async function press(app, label) {
  const found = app
    .$("review-area")
    .querySelectorAll("button")
    .find((b) => b.textContent === label);
  assert.ok(found, `a "${label}" button`);
  found.click();
  await flush();
}

// The review area as the user sees it: each block's class and text.
const area = (app) => app.$("review-area").children.map((c) => [c.className, c.textContent]);
const buttons = (app) =>
  app
    .$("review-area")
    .querySelectorAll("button")
    .map((b) => [b.textContent, b.className]);
const delivered = (app) => app.bridge.calls.filter((c) => c.command === "term_input").map((c) => c.args.data);
const logged = (app) => app.bridge.calls.filter((c) => c.command === "native_log").map((c) => c.args.entry);
const posted = (app, path) =>
  app.bridge
    .consoleRequests()
    .filter((r) => r.path === path)
    .map((r) => r.body);
const stored = (app) => JSON.parse(app.localStorage.getItem("tavelin.audit") ?? "[]");

test('unenrolled: a private key shows its card and reaches the agent only after "Send anyway"', async (t) => {
  const app = await page(t);
  await send(app, PROMPT);
  const [[cardClass, cardText]] = area(app);
  assert.equal(cardClass, "card Critical");
  assert.match(cardText, /^CriticalSecret \/ credential exposureInformation & Privacy/);
  // A secret's match is shown masked but for its first and last four characters.
  assert.ok(cardText.includes(`Contains a private key block.matched: ${MASKED_KEY}`), cardText);
  assert.ok(!cardText.includes("BEGIN OPENSSH"), "no part of the key but its ends is on screen");
  assert.deepEqual(buttons(app), [
    ["Send anyway", "danger"],
    ["Cancel", "ghost"],
  ]);
  assert.deepEqual(delivered(app), [], "nothing reaches the agent while the card is shown");
  assert.deepEqual(
    logged(app).map((e) => [e.action, e.stage, e.threatId]),
    [["notify", "prompt", 39]],
  );
  assert.equal(app.$("det-count").textContent, "1");

  const focused = widget.current.focused;
  await press(app, "Send anyway");
  assert.deepEqual(delivered(app), [`${PROMPT}\r`], "one write: the text and a carriage return");
  assert.equal(app.$("msg").value, "");
  assert.equal(widget.current.focused, focused + 1, "the terminal gets the focus back");
  assert.deepEqual(area(app), []);
  assert.deepEqual(
    logged(app).map((e) => e.action),
    ["notify", "override"],
  );
  assert.deepEqual(
    stored(app).map((e) => [e.action, e.stage]),
    [
      ["override", "shared"],
      ["notify", "prompt"],
    ],
  );
  assert.equal(app.$("det-count").textContent, "1", "the table is redrawn by the next review");
  assert.deepEqual(app.bridge.consoleRequests(), [], "an unenrolled device posts nothing");
});

test("a long prompt is reviewed a piece per turn: the composer keeps it, what is typed meanwhile stays, and what lies past the whole scan's reach shows", async (t) => {
  const app = await page(t);
  // Some 55,000 units of an ordinary request, then a secret key's assignment in base64: past the
  // 50,000 up to which the decoder reads a text whole.
  const padding = "Please keep the retry queue as it is and add tests for the cases we discussed.\n".repeat(700);
  const text = `${padding}config blob: ${btoa("aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n")}`;
  await send(app, text);
  assert.deepEqual(area(app), [], "still under review after the whole text's scan");
  assert.equal(app.$("msg").readOnly, true, "the composer keeps the text under review");
  app.$("send").click();
  widget.current.onInput("next step");
  await flush();
  for (let turn = 0; turn < 10 && area(app).length === 0; turn++) await app.tick(1);
  assert.deepEqual(
    area(app).map(([cls, shown]) => [cls, shown.match(/Invisible or obfuscated text in content/)?.[0] ?? shown]),
    [
      ["card High", "Invisible or obfuscated text in content"],
      ["actions", "Send anywayCancel"],
    ],
    "one review, however often Send was pressed",
  );
  assert.equal(app.$("msg").readOnly, false);
  assert.deepEqual(delivered(app), []);
  await press(app, "Send anyway");
  assert.deepEqual(delivered(app), [`${text}\r`]);
  assert.equal(app.$("msg").value, "next step", "what was typed while it was reviewed stays in the composer");
});

test("a card's reference link opens in the user's browser through the host, not in a window of the page's", async (t) => {
  const app = await page(t, { handlers: { open_url: null } });
  await send(app, PROMPT);
  const links = app.$("review-area").querySelectorAll("a");
  assert.deepEqual(
    links.map((a) => a.textContent),
    ["OWASP", "NIST"],
  );
  const click = new FakeEvent("click");
  links[1].dispatchEvent(click);
  await flush();
  assert.equal(click.defaultPrevented, true, "the web view opens nothing itself");
  assert.deepEqual(app.bridge.calls.at(-1), {
    command: "open_url",
    args: { url: "https://nvlpubs.nist.gov/nistpubs/ai/NIST.AI.600-1.pdf" },
  });
});

test('"Cancel" clears the review and keeps the composer; blank text does nothing', async (t) => {
  const app = await page(t);
  await send(app, PROMPT);
  await press(app, "Cancel");
  assert.deepEqual(area(app), []);
  assert.equal(app.$("msg").value, PROMPT);
  assert.deepEqual(delivered(app), []);

  app.bridge.calls.length = 0;
  await send(app, " \n\t ");
  assert.deepEqual(app.bridge.calls, []);
  await send(app, "plain question\n");
  assert.deepEqual(delivered(app), ["plain question\n\r"], "a clean prompt goes at once, trailing newline kept");
});

test("enrolled with a blocking policy: held, reported, and offered redacted", async (t) => {
  const app = await page(t, { identity: ENROLLED, policy: { threatPolicy: { 39: "block" } } });
  const marker = `deploy with this key: ${KEY}`;
  await send(app, marker);
  const blocks = area(app);
  assert.equal(blocks[0][0], "card blocked");
  assert.match(blocks[0][1], /^BLOCKEDSecret \/ credential exposure/);
  assert.match(blocks[0][1], /Blocked by policy — cannot be sent\. Never paste passwords/);
  assert.deepEqual(
    blocks.slice(1).map(([cls]) => cls),
    ["blocked-banner", "redact-offer"],
  );
  assert.equal(blocks[1][1], HELD);
  // The note, the preview and the actions are one block, which stays in view as the cards scroll.
  const offer = app
    .$("review-area")
    .querySelector(".redact-offer")
    .children.map((c) => [c.className, c.textContent]);
  assert.deepEqual(offer, [
    ["dz-hint", REDACT_NOTE],
    ["redact-preview", "deploy with this key: [REDACTED]"],
    ["actions", "Send redactedCancel"],
  ]);
  assert.deepEqual(delivered(app), []);
  assert.deepEqual(
    posted(app, "/api/prompt-event").map((e) => [e.outcome, e.findings]),
    [["blocked", 1]],
  );
  const alerts = posted(app, "/api/alerts");
  assert.deepEqual(
    alerts.map((a) => [a.threatId, a.category, a.riskLevel, a.stage]),
    [
      [39, "Information & Privacy", "Critical", "prompt"],
      [39, "Literacy: Information & Privacy", "Info", "coach"],
    ],
  );
  assert.equal(JSON.stringify(alerts).includes("PRIVATE KEY"), false, "the console never sees the match");
  assert.equal(logged(app)[0].action, "blocked");

  await press(app, "Send redacted");
  assert.deepEqual(delivered(app), ["deploy with this key: [REDACTED]\r"]);
  assert.deepEqual(
    logged(app).map((e) => e.action),
    ["blocked", "redacted"],
  );
  assert.deepEqual(
    posted(app, "/api/prompt-event").map((e) => e.outcome),
    ["blocked", "sent"],
  );
  assert.deepEqual(
    stored(app).map((e) => e.action),
    ["redacted", "blocked"],
  );
  assert.equal(app.$("log").querySelectorAll("tr").length, 1, "a redaction is kept but not listed");
});

test("a secret is never on screen or in page storage in the clear: card, preview, table, log, posts", async (t) => {
  const token = `ghp_${"k9Qz".repeat(9)}`;
  const masked = `ghp_${"•".repeat(32)}k9Qz`;
  const cases = [
    // [name, identity, policy, review-area classes]
    ["unenrolled, shown", hostIdentity(), {}, ["card Critical", "card coach", "actions"]],
    // The destructive command holds the text; the token may pass, so it stays in the redacted text.
    [
      "enrolled, held and offered redacted",
      ENROLLED,
      { threatPolicy: { 43: "block" } },
      ["card Critical", "card blocked", "blocked-banner", "redact-offer"],
    ],
  ];
  for (const [name, identity, policy, classes] of cases) {
    await t.test(name, async (t) => {
      const app = await page(t, { identity, policy });
      await send(app, `push with ${token} then rm -rf /srv/old`);
      assert.deepEqual(
        area(app).map(([cls]) => cls),
        classes,
      );
      const screen = area(app)
        .map(([, text]) => text)
        .join("\n");
      assert.ok(screen.includes(`matched: ${masked}`), screen);
      if (classes.includes("redact-preview")) {
        assert.equal(
          app.$("review-area").querySelector(".redact-preview").textContent,
          `push with ${masked} then [REDACTED] /srv/old`,
        );
      }
      const seen = [
        screen,
        app.$("log").textContent,
        app.localStorage.getItem("tavelin.audit"),
        JSON.stringify(logged(app)),
        JSON.stringify(app.bridge.consoleRequests()),
      ];
      for (const text of seen) assert.equal(text.includes(token.slice(4, 20)), false, text);
    });
  }
});

test("a prompt no agent takes stays in the composer and is not reported as sent", async (t) => {
  const cases = [
    // [what went wrong, handlers, what happens after boot, banner]
    [
      "the agent CLI is missing",
      {
        term_open: () => {
          throw "claude CLI not found";
        },
      },
      null,
      "Not sent — no agent is running. The text stays in the composer.",
    ],
    [
      "the agent has ended",
      {},
      (app) => app.bridge.emit("term-exit", null),
      "Not sent — no agent is running. The text stays in the composer.",
    ],
    [
      "the write fails",
      {
        term_input: () => {
          throw "Input/output error (os error 5)";
        },
      },
      null,
      "Not sent — Input/output error (os error 5). The text stays in the composer.",
    ],
  ];
  for (const [name, handlers, after, text] of cases) {
    await t.test(name, async (t) => {
      const app = await page(t, { identity: ENROLLED, handlers });
      after?.(app);
      await send(app, "summarise the README");
      assert.deepEqual(area(app), [["blocked-banner", text]]);
      assert.equal(app.$("msg").value, "summarise the README");
      assert.deepEqual(posted(app, "/api/prompt-event"), []);
    });
  }
});

test("enrolled: a whole private key is held without a redaction offer, so its body never goes", async (t) => {
  const app = await page(t, { identity: ENROLLED, policy: { threatPolicy: { 39: "block" } } });
  await send(app, PROMPT);
  assert.deepEqual(
    area(app).map(([cls]) => cls),
    ["card blocked", "blocked-banner"],
  );
  assert.ok(area(app)[0][1].includes(`matched: ${MASKED_KEY}`), area(app)[0][1]);
  assert.deepEqual(buttons(app), []);
  assert.deepEqual(delivered(app), []);
  assert.equal(app.$("msg").value, PROMPT, "the composer keeps the text to edit");
});

test("enrolled: what each action does with the prompt", async (t) => {
  const rules = pack(["iban", 1, "\\bDE\\d{20}\\b"], ["card", 90, "\\b4\\d{15}\\b"], ["rm", 43, "\\brm -rf /\\S*"]);
  const cases = [
    // [policy, text, review-area classes, delivered at once, prompt outcomes]
    [{ tierPolicy: { regulated: "alert" } }, "pay DE12345678901234567890", [], true, [["sent", 1]]],
    [
      { threatPolicy: { 1: "block" } },
      "card 4111111111111111",
      ["card blocked", "blocked-banner", "redact-offer"],
      false,
      [["blocked", 1]],
    ],
    [{ threatPolicy: { 1: "block", 90: "notify" } }, "card 4111111111111111", ["card Critical", "actions"], false, []],
    [
      { tierPolicy: { pii: "block" } },
      "run rm -rf /tmp/x",
      ["card blocked", "blocked-banner", "redact-offer"],
      false,
      [["blocked", 1]],
    ],
    [{ threatPolicy: { 43: "disabled" } }, "run rm -rf /tmp/x", [], true, [["sent", 0]]],
    [{ threatPolicy: { 1: "alert", 90: "alert" } }, "DE12345678901234567890 4111111111111111", [], true, [["sent", 2]]],
    [
      { contentPolicy: { drugs: "justify" } },
      "where to buy cocaine",
      ["card blocked", "blocked-banner", "redact-offer"],
      false,
      [["blocked", 1]],
    ],
    [{ contentPolicy: { profanity: "alert" } }, "this bastard build", [], true, [["sent", 1]]],
  ];
  for (const [policy, text, classes, atOnce, outcomes] of cases) {
    await t.test(JSON.stringify(policy), async (t) => {
      const app = await page(t, { identity: ENROLLED, policy: { ...policy, detectorPacks: rules } });
      await send(app, text);
      assert.deepEqual(
        area(app).map(([cls]) => cls),
        classes,
      );
      assert.deepEqual(delivered(app), atOnce ? [`${text}\r`] : []);
      assert.deepEqual(
        posted(app, "/api/prompt-event").map((e) => [e.outcome, e.findings]),
        outcomes,
      );
    });
  }
});

test("enrolled: the record action of a held approval threat and of a held content category", async (t) => {
  const rules = pack(["rm", 43, "\\brm -rf /\\S*"]);
  const app = await page(t, {
    identity: ENROLLED,
    policy: { detectorPacks: rules, contentPolicy: { drugs: "block" } },
  });
  await send(app, "rm -rf /srv and buy cocaine");
  assert.deepEqual(
    area(app).map(([cls]) => cls),
    ["card blocked", "card blocked", "blocked-banner", "redact-offer"],
  );
  assert.match(area(app)[0][1], /^BLOCKEDDrugs \/ alcohol \/ vapingParental control · shared/);
  assert.deepEqual(
    logged(app).map((e) => [e.action, e.stage, e.threatId, e.riskLevel, e.mode]),
    [
      ["blocked", "shared", 0, "Blocked", "block"],
      ["justify", "prompt", 43, "High", "warn"],
    ],
  );
  assert.deepEqual(
    posted(app, "/api/alerts").map((a) => [a.category, a.contentHash.slice(0, 3)]),
    [
      ["Content: Drugs / alcohol / vaping", "h2:"],
      ["Literacy: Content: Drugs / alcohol / vaping", "coa"],
      ["Output & Code", "h2:"],
      ["Literacy: Output & Code", "coa"],
    ],
  );
  assert.equal(posted(app, "/api/alerts")[1].contentHash, "coach:0");
});

test("no redaction is offered when the holding match was clipped", async (t) => {
  const long = `TOKEN${"A".repeat(60)}`;
  const app = await page(t, {
    identity: ENROLLED,
    policy: { threatPolicy: { 39: "block" }, detectorPacks: pack(["tok", 39, "TOKEN[A-Z]{50,}"]) },
  });
  await send(app, `use ${long}`);
  assert.deepEqual(
    area(app).map(([cls]) => cls),
    ["card blocked", "blocked-banner"],
  );
});

test('detection table: newest first, redrawn after each review, escaped, emptied by "Clear"', async (t) => {
  const odd = "<img src=x onerror=alert(1)>";
  const app = await page(t, { identity: ENROLLED, policy: { threatPolicy: { 39: odd } } });
  const rows = () =>
    app
      .$("log")
      .querySelectorAll("tr")
      .map((r) => r.children.map((c) => c.textContent));
  assert.deepEqual(rows(), [["No detections yet."]]);
  await send(app, PROMPT);
  assert.deepEqual(
    rows(),
    [["10:00:00", odd, "Information & Privacy", "Critical", "prompt"]],
    "an unknown action acts as notify, under its own name",
  );
  assert.deepEqual(app.$("log").querySelectorAll("img"), []);
  await press(app, "Send anyway");
  await send(app, "and now a plain question");
  assert.deepEqual(rows(), [
    ["10:00:00", "override", "shared", "–", "shared"],
    ["10:00:00", odd, "Information & Privacy", "Critical", "prompt"],
  ]);
  assert.equal(app.$("log").querySelectorAll(".act")[0].className, "act override");
  assert.equal(app.$("det-count").textContent, "2");

  const click = new FakeEvent("click");
  app.$("clear-log").dispatchEvent(click);
  assert.equal(click.propagationStopped, true);
  assert.deepEqual(rows(), [["No detections yet."]]);
  assert.equal(app.$("det-count").textContent, "0");
});

test("output review: complete lines across events, recorded silently, never shown", async (t) => {
  const app = await page(t, { identity: ENROLLED });
  app.bridge.emit("term-data", "here is the key: -----BEGIN RSA PRI");
  app.bridge.emit("term-data", "VATE KEY-----");
  await flush();
  assert.deepEqual(logged(app), [], "a partial line is not scanned");
  app.bridge.emit("term-data", "\x1b[0m\r\nnext");
  await flush();
  assert.deepEqual(
    logged(app).map((e) => [e.action, e.stage, e.threatId]),
    [["alert", "output", 39]],
  );
  assert.deepEqual(
    posted(app, "/api/alerts").map((a) => [a.stage, a.category]),
    [
      ["output", "Information & Privacy"],
      ["coach", "Literacy: Information & Privacy"],
    ],
  );
  assert.deepEqual(area(app), [], "no card");
  assert.deepEqual(stored(app), [], "not in the local log");
  assert.equal(app.$("det-count").textContent, "0");
});

test("output review: off when the policy says outputReview false", async (t) => {
  const app = await page(t, { identity: ENROLLED, policy: { outputReview: false } });
  app.bridge.emit("term-data", `${KEY}\n`);
  await flush();
  assert.deepEqual(logged(app), []);
});
