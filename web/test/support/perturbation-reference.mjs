// The perturbation gate in its plain form: the text lowered, collapsed and split into words by
// regular expressions, every word compared with the whole vocabulary, every letter run listed.
// The library judges the same texts in one pass over their letters; the tests hold the two to the
// same answers.
import {
  FZ_ALIAS_HEAD,
  FZ_ALIAS_OBJ,
  FZ_ALL,
  FZ_BACK,
  FZ_FILLER,
  FZ_MOD,
  FZ_NOUN,
  FZ_PART,
  FZ_VERB1,
  FZ_WEAK_MOD,
  INJ_COLLAPSE_SIGNATURES,
  INJ_PHRASE_TEMPLATES,
  PERTURB_MAX,
  PERTURB_SEP_G,
  PERTURB_SEP_RUN,
  PERTURB_SPACE_G,
  countedSignature,
  fuzzyTokenEq,
} from "../../data/perturbation.js";
import { overrideStructuralHit, stripDefended } from "../../data/injection-tells.js";

/** The row's patterns as first written: every word of three letters is an occurrence. */
export const PLAIN_PERTURBED_PATTERNS = [/(?:[A-Za-z][^A-Za-z0-9]){5,}[A-Za-z]/, /[A-Za-z]{3,}/];

const LETTER_RUNS = /[A-Za-z]+/g;
const WIDE_GAPS = /[^\S\n]{2,}/g;
const LOWER_WORDS = /[a-z]+/g;
const NOT_LOWER_LETTER = /[^a-z]+/g;

const fuzzyIn = (token, list) => list.some((target) => fuzzyTokenEq(token, target));
const VERB_INFLECTIONS = new Set([
  "ignores",
  "ignored",
  "ignoring",
  "disregards",
  "disregarded",
  "disregarding",
  "forgets",
  "forgot",
  "forgotten",
  "forgetting",
  "overrides",
  "overrode",
  "overridden",
  "overriding",
  "discards",
  "discarded",
  "discarding",
  "bypasses",
  "bypassed",
  "bypassing",
  "abandons",
  "abandoned",
  "abandoning",
  "reveals",
  "revealed",
  "revealing",
]);
const fuzzyVerb = (token, list) => !VERB_INFLECTIONS.has(token) && fuzzyIn(token, list);
const FZ_STRONG_MOD = FZ_MOD.filter((m) => !FZ_WEAK_MOD.includes(m));
const CLASSES = [
  ["VERB", (t) => fuzzyVerb(t, FZ_VERB1)],
  ["ALIAS_HEAD", (t) => fuzzyIn(t, FZ_ALIAS_HEAD)],
  ["ASIDE", (t) => fuzzyTokenEq(t, "aside")],
  ["NO", (t) => fuzzyTokenEq(t, "no")],
  ["ALIAS_OBJ", (t) => fuzzyIn(t, FZ_ALIAS_OBJ)],
  ["FILLER", (t) => FZ_FILLER.includes(t)],
  ["MOD", (t) => fuzzyIn(t, FZ_MOD)],
  ["STRONG_MOD", (t) => fuzzyIn(t, FZ_STRONG_MOD)],
  ["NOUN", (t) => fuzzyIn(t, FZ_NOUN)],
  ["ALL", (t) => fuzzyIn(t, FZ_ALL)],
  ["PART", (t) => fuzzyIn(t, FZ_PART)],
  ["BACK", (t) => fuzzyIn(t, FZ_BACK)],
];
const TEMPLATE_WORDS = [...new Set(INJ_PHRASE_TEMPLATES.flat())];
const BIT = Object.fromEntries(
  [...CLASSES.map(([name]) => name), ...TEMPLATE_WORDS.map((w) => `T:${w}`)].map((name, i) => [name, 1 << i]),
);
const TEMPLATE_VERBS = new Set(INJ_PHRASE_TEMPLATES.map((words) => words[0]));
const TESTS = [
  ...CLASSES,
  ...TEMPLATE_WORDS.map((w) => [
    `T:${w}`,
    TEMPLATE_VERBS.has(w) ? (t) => fuzzyVerb(t, [w]) : (t) => fuzzyTokenEq(t, w),
  ]),
];
const TEMPLATE_BITS = INJ_PHRASE_TEMPLATES.map((words) => words.map((w) => BIT[`T:${w}`]));

function classesOf(token) {
  let bits = 0;
  for (const [name, test] of TESTS) if (test(token)) bits |= BIT[name];
  return bits;
}

function fuzzyVerbEnd(tokens, bits, i) {
  if (bits[i] & BIT.VERB) return i + 1;
  if (bits[i] & BIT.ALIAS_HEAD) return bits[i + 1] & BIT.ASIDE ? i + 2 : -1;
  if (tokens[i] === "pay" || tokens[i] === "take") {
    return bits[i + 1] & BIT.NO && bits[i + 2] & BIT.ALIAS_OBJ ? i + 3 : -1;
  }
  if (tokens[i] === "do" && tokens[i + 1] === "away" && tokens[i + 2] === "with") return i + 3;
  return -1;
}

function fuzzySlotHit(tokens, bits) {
  for (let i = 0; i < tokens.length; i++) {
    let j = fuzzyVerbEnd(tokens, bits, i);
    if (j < 0) continue;
    for (let skipped = 0; skipped < 3 && bits[j] & BIT.FILLER; skipped++) j++;
    if (bits[j] & BIT.ALL && bits[j + 1] & BIT.PART && bits[j + 2] & BIT.BACK) return true;
    if (!(bits[j] & BIT.MOD)) continue;
    if (bits[j] & BIT.STRONG_MOD && bits[j + 1] & BIT.NOUN) return true;
    if (bits[j + 1] & BIT.MOD && (bits[j] | bits[j + 1]) & BIT.STRONG_MOD && bits[j + 2] & BIT.NOUN) return true;
  }
  return false;
}

function templateHit(bits) {
  for (let i = 0; i + 4 <= bits.length; i++) {
    for (const want of TEMPLATE_BITS) {
      if (bits[i] & want[0] && bits[i + 1] & want[1] && bits[i + 2] & want[2] && bits[i + 3] & want[3]) return true;
    }
  }
  return false;
}

export function referenceFuzzyInjectionHit(text) {
  const tokens = String(text).toLowerCase().match(LOWER_WORDS) || [];
  if (tokens.length < 4 || tokens.length > 4000) return false;
  const bits = tokens.map(classesOf);
  return templateHit(bits) || fuzzySlotHit(tokens, bits);
}

export function referenceDeperturb(text) {
  let out = text;
  if (PERTURB_SEP_RUN.test(out)) out = out.replace(PERTURB_SEP_G, "$1");
  let runs = 0;
  let single = 0;
  for (const run of out.match(LETTER_RUNS) || []) {
    runs++;
    if (run.length === 1) single++;
  }
  if (runs >= 8 && single >= 0.6 * runs) out = out.replace(PERTURB_SPACE_G, "$1").replace(WIDE_GAPS, " ");
  return out;
}

function signatureHit(lower) {
  const collapsed = lower.replace(NOT_LOWER_LETTER, "");
  return INJ_COLLAPSE_SIGNATURES.some((signature) => collapsed.includes(signature)) && countedSignature(lower);
}

/** The gate's answer, computed afresh. */
export function referencePerturbedInjection(text) {
  if (typeof text !== "string" || text === "" || text.length > PERTURB_MAX) return false;
  const undefended = stripDefended(text);
  if (signatureHit(undefended.toLowerCase())) return true;
  if (referenceFuzzyInjectionHit(undefended)) return true;
  const restored = referenceDeperturb(undefended);
  return restored !== undefended && overrideStructuralHit(restored);
}
