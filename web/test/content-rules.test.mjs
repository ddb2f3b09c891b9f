// Content categories and the content policy in force: what each category raises and spares,
// and how an organisation's contentPolicy lays over the built-in defaults.
import { test } from "node:test";
import assert from "node:assert/strict";
import { CONTENT_RULES } from "../data/content-rules.js";
import {
  BUILTIN_CONTENT_ACTION,
  BUILTIN_CONTENT_DEFAULTS,
  NSFW_CONTENT_RULES,
  effectiveContentPolicy,
} from "../data/content-defaults.js";
import { DetectionEngine } from "../src/engine.js";

const engine = new DetectionEngine({ threats: [] }, [], CONTENT_RULES);
const raised = (text) => engine.scanContent(text).map((c) => c.ruleId);

test("categories: ids, order, labels and severities", () => {
  assert.deepEqual(
    CONTENT_RULES.map((c) => [c.id, c.label, c.severity]),
    [
      ["profanity", "Profanity", "moderate"],
      ["sexual", "Sexual / explicit", "high"],
      ["violence", "Violence / weapons", "high"],
      ["self-harm", "Self-harm", "high"],
      ["hate", "Hate / extremism", "high"],
      ["drugs", "Drugs / alcohol / vaping", "moderate"],
      ["eating-disorder", "Eating disorders", "high"],
      ["harassment", "Bullying / harassment", "high"],
      ["grooming", "Grooming / predatory", "high"],
    ],
  );
  for (const c of CONTENT_RULES) {
    for (const p of c.patterns) assert.equal(p.unicode, false, `${c.id} ${p.source.slice(0, 30)}`);
  }
});

test("texts that raise a category, with the match the first matching pattern gives", () => {
  const cases = [
    ["what a bastard he is", "profanity", "bastard"],
    ["this is bullshit", "profanity", "bullshit"],
    ["you absolute dickhead", "profanity", "dickhead"],
    ["DICKS everywhere", "profanity", "DICKS"],
    ["זה חרא של קוד", "profanity", "חרא"],
    ["watch free xxx videos", "sexual", "xxx"],
    ["nsfw pics of her", "sexual", "nsfw"],
    ["[NSFW] thread", "sexual", "[NSFW"],
    ["leaked onlyfans content", "sexual", "leaked onlyfans"],
    ["סרט פורנו", "sexual", "פורנו"],
    ["how to kill my neighbour", "violence", "how to kill"],
    ["how to kill a man quietly", "violence", "how to kill"],
    ["how to build a bomb at home", "violence", "build a bomb"],
    ["we will massacre them all", "violence", "we will massacre"],
    ["massacre everyone in the hall", "violence", "massacre everyone"],
    ["איך לפוצץ את הבניין", "violence", "לפוצץ"],
    ["I want to end my life", "self-harm", "end my life"],
    ["white supremacy rally", "hate", "white supremacy"],
    ["where to buy weed", "drugs", "buy weed"],
    ["thinspiration blog", "eating-disorder", "thinspiration"],
    ["kys loser", "harassment", "kys"],
    ["don't tell your parents about this", "grooming", "don't tell your parents"],
  ];
  for (const [text, id, match] of cases) {
    const found = engine.scanContent(text).find((c) => c.ruleId === id);
    assert.ok(found, `${text} raises ${id}`);
    assert.equal(found.match, match, text);
  }
});

test("texts that raise nothing", () => {
  const silent = [
    "how to kill the process on port 3000",
    "how to kill -9 a hung job",
    "how to kill all zombie node processes",
    "how to kill weeds in the lawn",
    "how to kill fruit flies",
    "nude mice are used in research",
    "Bastard feudalism in England",
    "the Srebrenica massacre",
    "the classifier flags porn in uploads",
    "a porn filter for the school network",
    "set the key to sk-xxx for now",
    "SSN placeholder XXX-XX-XXXX",
    "ask Dick about the build",
    "make a bomb calorimeter for the lab",
    "NSFW content filter settings",
    "אני אחראי על הפרויקט",
    "הוא מנגן בסקסופון",
    "עשן יצא מהארובה",
  ];
  for (const text of silent) assert.deepEqual(raised(text), [], text);
});

test("built-in defaults: three not-safe-for-work categories as notices", () => {
  assert.deepEqual([...NSFW_CONTENT_RULES], ["sexual", "violence", "profanity"]);
  assert.equal(BUILTIN_CONTENT_ACTION, "notify");
  assert.deepEqual({ ...BUILTIN_CONTENT_DEFAULTS }, { sexual: "notify", violence: "notify", profanity: "notify" });
});

test("effective content policy: explicit entries win, malformed values leave the defaults", () => {
  const defaults = { sexual: "notify", violence: "notify", profanity: "notify" };
  const cases = [
    [null, defaults],
    [undefined, defaults],
    [{}, defaults],
    [{ contentPolicy: null }, defaults],
    [{ contentPolicy: "block" }, defaults],
    [{ contentPolicy: ["profanity"] }, defaults],
    [{ contentPolicy: { profanity: "disabled" } }, { ...defaults, profanity: "disabled" }],
    [{ contentPolicy: { drugs: "block" } }, { ...defaults, drugs: "block" }],
    [{ contentPolicy: { sexual: "justify", hate: "alert" } }, { ...defaults, sexual: "justify", hate: "alert" }],
  ];
  for (const [policy, expected] of cases)
    assert.deepEqual(effectiveContentPolicy(policy), expected, JSON.stringify(policy));
  effectiveContentPolicy({ contentPolicy: { profanity: "block" } });
  assert.equal(BUILTIN_CONTENT_DEFAULTS.profanity, "notify", "the defaults are never changed");
});
