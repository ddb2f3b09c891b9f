import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const catalogue = JSON.parse(readFileSync(new URL("../data/threats.json", import.meta.url), "utf8"));
const threats = catalogue.threats;
const byId = new Map(threats.map((t) => [t.id, t]));

const CATEGORIES = [
  "Information & Privacy",
  "Prompt Injection",
  "Add-ons & Tools",
  "Permissions & Exposure",
  "Unapproved Tools",
  "Information Reliability",
  "Social Engineering",
  "Agents & Permissions",
  "Ethics & Decision-Making",
  "Output & Code",
  "Meetings & Sharing",
  "Data & Knowledge",
  "Identity & Access",
  "Operations & Costs",
  "Advisory & Guidance",
  "Human Approval Required",
  "Data Exposure",
];
const LINKED_SOURCES = [
  "NIST",
  "OWASP",
  "NCSC",
  "OWASP_Agentic",
  "Microsoft_Copilot",
  "FBI",
  "Microsoft_Security",
  "IC3",
];
const UNLINKED_SOURCES = ["Advisory", "Agent safety", "HIPAA", "Human Approval", "PCI DSS", "Regulated data", "Socket"];
const UNUSED_IDS = [81, 82, 83, 87];
// Records whose stored level is not the level of their score's band, and keep it.
const LEVEL_EXCEPTIONS = new Map([
  [43, "High"],
  [44, "High"],
  [46, "High"],
  [48, "High"],
  [49, "High"],
  [52, "High"],
  [47, "Medium"],
  [65, "Critical"],
]);

function band(score) {
  if (score >= 20) return "Critical";
  if (score >= 12) return "High";
  if (score >= 6) return "Medium";
  return "Low";
}

test("ids run from 1 to 97 without 81, 82, 83 and 87, once each, 67 listed between 63 and 64", () => {
  const ids = threats.map((t) => t.id);
  assert.equal(ids.length, 93);
  assert.equal(new Set(ids).size, 93);
  const expected = Array.from({ length: 97 }, (_, i) => i + 1).filter((id) => !UNUSED_IDS.includes(id));
  assert.deepEqual(
    [...ids].sort((a, b) => a - b),
    expected,
  );
  assert.ok(ids.every(Number.isInteger));
  assert.deepEqual(ids.slice(ids.indexOf(63), ids.indexOf(63) + 3), [63, 67, 64]);
});

test("every record has its fields, a known category, and every category is used", () => {
  for (const t of threats) {
    for (const field of ["threat", "response"])
      assert.ok(typeof t[field] === "string" && t[field].trim(), `${t.id} ${field}`);
    assert.ok(CATEGORIES.includes(t.category), `${t.id} category ${t.category}`);
    assert.ok(Array.isArray(t.sources) && t.sources.length > 0, `${t.id} sources`);
    if (t.id !== 58) assert.ok(typeof t.saferAlternative === "string" && t.saferAlternative.trim(), `${t.id} safer`);
  }
  assert.equal("saferAlternative" in byId.get(58), false, "threat 58 has no safer alternative");
  assert.deepEqual([...new Set(threats.map((t) => t.category))].sort(), [...CATEGORIES].sort());
});

test("scores are severity times likelihood, and levels follow the bands but for the eight kept exceptions", () => {
  const products = new Set();
  for (let s = 1; s <= 5; s++) for (let l = 1; l <= 5; l++) products.add(s * l);
  for (const t of threats) {
    assert.ok(Number.isInteger(t.riskScore) && products.has(t.riskScore), `${t.id} score ${t.riskScore}`);
    const expected = LEVEL_EXCEPTIONS.get(t.id) ?? band(t.riskScore);
    assert.equal(t.riskLevel, expected, `threat ${t.id}`);
  }
  for (const id of LEVEL_EXCEPTIONS.keys())
    assert.notEqual(byId.get(id).riskLevel, band(byId.get(id).riskScore), `${id}`);
  assert.deepEqual([byId.get(97).riskLevel, byId.get(97).riskScore], ["Low", 4]);
});

test("eight source keys carry an https URL; records name only those and the seven unlinked keys", () => {
  assert.deepEqual(Object.keys(catalogue.sources).sort(), [...LINKED_SOURCES].sort());
  for (const url of Object.values(catalogue.sources)) assert.match(url, /^https:\/\/[^\s]+$/);
  const named = new Set(threats.flatMap((t) => t.sources));
  for (const key of named) assert.ok(LINKED_SOURCES.includes(key) || UNLINKED_SOURCES.includes(key), key);
  for (const key of UNLINKED_SOURCES) assert.ok(named.has(key), `${key} is named by some record`);
});

test("the quoted records read exactly as written", () => {
  const quoted = [
    [
      18,
      "Sensitive data retained in an AI conversation",
      "Stop using the conversation, delete the file if possible, do not keep processing the information, and report per organizational procedure.",
      "Start a new conversation without the sensitive data, and delete the old one per your data procedure.",
    ],
    [
      27,
      "Leakage via conversation history and uploaded files",
      "Do not upload a sensitive file without approval. If uploaded by mistake, delete it if possible and report per procedure.",
      "Upload a redacted copy, or only the relevant excerpt, through the approved tool.",
    ],
  ];
  for (const [id, title, response, safer] of quoted) {
    assert.deepEqual(
      [byId.get(id).threat, byId.get(id).response, byId.get(id).saferAlternative],
      [title, response, safer],
    );
  }
  assert.equal(byId.get(50).threat, "Invisible or obfuscated text in content");
  assert.equal(byId.get(90).threat, "Cardholder data handled by an AI agent");
});
