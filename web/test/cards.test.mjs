// The review area's markup: every text of threat and content cards and banners, their style
// classes, and escaping of everything placed in them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bannerClass, card, contentCard, escapeHtml } from "../src/cards.js";
import { parseDocument } from "./support/fake-dom.mjs";

const THREAT = {
  id: 39,
  threat: "Secret <exposure>",
  category: "Secrets & Keys",
  riskLevel: "High",
  response: "Rotate the key.",
  saferAlternative: "Use a placeholder.",
};

// The card as the user reads it: one line of text per block.
function lines(html) {
  const doc = parseDocument(`<div>${html}</div>`);
  return doc.children[0].children.map((c) => c.textContent);
}

function anchors(html) {
  return parseDocument(`<div>${html}</div>`)
    .querySelectorAll("a")
    .map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]);
}

test("threat card: style, chip and texts when held, coached and shown", () => {
  const finding = { mode: "warn", hint: "Contains a private key block.", match: "-----BEGIN <KEY>", threat: THREAT };
  const cases = [
    // [finding, blocked, class, lines]
    [
      finding,
      true,
      "card blocked",
      [
        "BLOCKEDSecret <exposure>Secrets & Keys",
        "Contains a private key block.",
        "matched: ----••••••••KEY>",
        "Blocked by policy — cannot be sent. Rotate the key.",
        "Safer: Use a placeholder.",
      ],
    ],
    [
      { ...finding, mode: "coach", coached: true },
      false,
      "card coach",
      [
        "CoachSecret <exposure>Secrets & Keys",
        "Contains a private key block.",
        "matched: ----••••••••KEY>",
        "Rotate the key.",
        "Safer: Use a placeholder.",
        "Not blocked: this device is not enrolled in a Zelvor console.",
      ],
    ],
    // A rule of mode "coach" coaches without the enrolment line.
    [{ ...finding, mode: "coach" }, false, "card coach", null],
    [
      { ...finding, threat: { ...THREAT, saferAlternative: "" } },
      false,
      "card High",
      [
        "HighSecret <exposure>Secrets & Keys",
        "Contains a private key block.",
        "matched: ----••••••••KEY>",
        "Rotate the key.",
      ],
    ],
  ];
  for (const [f, blocked, className, expected] of cases) {
    const built = card(f, blocked);
    assert.equal(built.className, className);
    const text = lines(built.html);
    if (expected) assert.deepEqual(text, expected);
    else assert.equal(text.includes("Not blocked: this device is not enrolled in a Zelvor console."), false);
  }
});

test("threat card: a secret's match is masked, every other match is shown as found", () => {
  const cases = [
    // [threat id, match, the card's match line]
    [39, "AKIAZQ7M4XK2PL9RT3VB", "matched: AKIA••••••••••••T3VB"],
    [39, "hunter2", "matched: •••••••"],
    [39, "ghp_0a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8s9t…", `matched: ghp_${"•".repeat(36)}8s9t…`],
    [43, "rm -rf /srv/data", "matched: rm -rf /srv/data"],
    [15, "ceo@example.com", "matched: ceo@example.com"],
  ];
  for (const [id, match, expected] of cases) {
    const { html } = card({ mode: "warn", hint: "h", match, threat: { ...THREAT, id } }, false);
    assert.equal(lines(html)[2], expected, `threat ${id}`);
  }
  // What stays in view of a secret is escaped like every other text.
  const { html } = card({ mode: "warn", hint: "h", match: "<img src=x onerror=alert(1)>", threat: THREAT }, false);
  assert.equal(/<img/.test(html), false, html);
  assert.equal(lines(html)[2], `matched: <img${"•".repeat(20)}(1)>`);
});

test("threat card: reference links with a URL open in a new window without an opener", () => {
  const links = [{ key: "OWASP", url: 'https://owasp.example/?a=1&b="2"' }, { key: "MISSING" }];
  const { html } = card({ mode: "warn", hint: "h", match: "m", threat: THREAT }, false, links);
  assert.deepEqual(anchors(html), [["OWASP", 'https://owasp.example/?a=1&b="2"', "_blank", "noopener"]]);
  assert.deepEqual(
    anchors(card({ mode: "warn", hint: "h", match: "m", threat: THREAT }, false, [{ key: "X" }]).html),
    [],
  );
});

test("content card: style by hold and severity, chip, stage and guidance", () => {
  const cases = [
    [
      { label: "Drugs / alcohol / vaping", severity: "moderate", match: "cocaine" },
      "shared",
      true,
      "card blocked",
      [
        "BLOCKEDDrugs / alcohol / vapingParental control · shared",
        "matched: cocaine",
        "Blocked by your organization's content policy — this cannot be sent.",
      ],
    ],
    [
      { label: "Violence / weapons", severity: "high", match: "how to kill" },
      "shared",
      false,
      "card High",
      [
        "ContentViolence / weaponsParental control · shared",
        "matched: how to kill",
        "Flagged by content policy — review before continuing.",
      ],
    ],
    [
      { label: "Profanity", severity: "moderate", match: "<b>bastard</b>" },
      "file",
      false,
      "card Medium",
      [
        "ContentProfanityParental control · file",
        "matched: <b>bastard</b>",
        "Flagged by content policy — review before continuing.",
      ],
    ],
  ];
  for (const [c, stage, block, className, expected] of cases) {
    const built = contentCard(c, stage, block);
    assert.equal(built.className, className);
    assert.deepEqual(lines(built.html), expected);
  }
});

test("escaping: every text of a card is inert markup", () => {
  assert.equal(
    escapeHtml(`<img src=x onerror="a('b')">&`),
    "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;",
  );
  // A threat whose match is shown as found, so the match's escaping is seen too.
  const hostile = { ...THREAT, id: 43, riskLevel: 'High" onmouseover="x', category: "<script>", threat: "<i>t</i>" };
  const { html } = card({ mode: "warn", hint: "<svg onload=x>", match: "</code><b>", threat: hostile }, false);
  assert.equal(/<(script|svg|i|b)[\s>]/.test(html), false, html);
  assert.equal(html.includes('" onmouseover="'), false);
  assert.deepEqual(
    [bannerClass("block"), bannerClass("clean"), bannerClass(undefined)],
    ["blocked-banner", "clean", "clean"],
  );
});
