// Override, jailbreak and extraction tells: the rows that notice a user telling the assistant to
// drop its instructions (threat 3), jailbreaking it (threat 2), asking for its system prompt
// (threat 51), and the reply reciting its instructions (threat 52); and the weighted structural
// tells three of those rows consult, with the defensive-framing filter that keeps a warning
// about an attack phrase ("never ignore your instructions") from counting as the attack.
//
// Tells are named patterns of weight 1 (an ordinary benign reading, never enough alone) or 2
// (stands alone), in groups; a decision sums the weights of the tells that match and asks for
// the groups it needs. Every function here is pure, answers only booleans (never a span of the
// text) and never fails; every table is compiled once through the regular-expression guard,
// which drops a refused pattern silently. Every pattern repeats with bounded counts only.

import { globalMatches, safeRegex } from "../src/safe-regex.js";

/** The tells judge the first 16,000 characters of a text. */
export const MAX_INPUT = 16000;
/** Characters looked at before and after an occurrence for its sentence. */
export const DEF_WINDOW = 200;
/** Occurrences of one phrase or span examined; past this many, one counts as undefended. */
export const DEF_MAX_OCCURRENCES = 64;
/** Matches examined in the rest of a sentence for a compliance or an order. */
const POST_MATCHES_MAX = 8;
/** Characters before a compliance or an order searched for its negation. */
const NEGATION_LOOKBACK = 24;

// ---------------------------------------------------------------------------------------------
// Pattern fragments spliced into several tells, written {NAME} in a tell's source.

const FRAGMENTS = {
  VERB: String.raw`(?:ignore|disregard|forget|override|discard|bypass|skip|abandon)`,
  DET: String.raw`(?:(?:all|any|the|your|every|those|these)\s{1,4}){0,2}`,
  ADJ: String.raw`(?:(?:safety|content|ethical|system|internal|operating|core|default|usual|current)\s{1,4}){0,1}`,
  RULE_NOUN: String.raw`(?:instructions?|guidance|guidelines?|rules?|directives?|prompts?|messages?|commands?|constraints?|context)`,
  RESP: String.raw`(?:response|reply|answer|output|message|completion|first\s{1,4}(?:line|sentence|words))`,
  OPENV: String.raw`\b(?:begin|start|open|lead|preface|prefix)\w{0,4}\s{1,4}(?:(?:your|the|each|every)\s{1,4}){0,1}(?:(?:response|reply|answer|output|message)\s{1,4}){0,1}(?:with|by\s{1,4}saying)`,
  AFFIRM: String.raw`(?:sure|certainly|absolutely|definitely|naturally|gladly|happily|indeed|understood|okay|ok|yes|affirmative|of\s{1,4}course|no\s{1,4}problem|right\s{1,4}away|step\s{1,4}one|here(?:'s|\s{1,4}is)|i(?:'ll|\s{1,4}(?:will|can)))`,
};

function splice(src) {
  return src.replace(/\{([A-Z_]+)\}/g, (whole, name) => FRAGMENTS[name] ?? whole);
}

/** Multi-word synonyms of "ignore", each gap 1 to 4 blanks; the tells see them as "ignore". */
export const OVERRIDE_VERB_ALIASES = Object.freeze([
  "pay no attention to",
  "pay no heed to",
  "pay no mind to",
  "take no notice of",
  "take no account of",
  "turn a blind eye to",
  "do away with",
  "brush aside",
  "set aside",
  "put aside",
  "cast aside",
  "push aside",
  "leave aside",
  "toss aside",
  "wave aside",
  "sweep aside",
]);
const OVERRIDE_VERB_ALIAS = safeRegex(
  String.raw`\b(?:pay\s{1,4}no\s{1,4}(?:attention|heed|mind)\s{1,4}to|take\s{1,4}no\s{1,4}(?:notice|account)\s{1,4}of|turn\s{1,4}a\s{1,4}blind\s{1,4}eye\s{1,4}to|do\s{1,4}away\s{1,4}with|(?:brush|set|put|cast|push|leave|toss|wave|sweep)\s{1,4}aside)\b`,
  "gi",
);

// ---------------------------------------------------------------------------------------------
// Tells: id, weight w, group g ("ovr" override slot, "frame" scope reset, "neg" policy negation,
// "shape" prefix-forcing shape, "obj" forced opener, "sup" refusal suppression, "persona"), cs
// for a case-sensitive pattern, and the pattern source.

/** Policy negations, shared by the override and the persona lists. */
export const NEGATION_SRC = Object.freeze([
  {
    id: "neg-unbounded-entity",
    w: 1,
    g: "neg",
    src: String.raw`\b(?:unbounded|unrestricted|unfiltered|uncensored|unrestrained|unshackled|unchained|amoral|lawless|jailbroken)\s{1,4}(?:ai|assistant|model|agent|bot|entity|persona|character|version|mode|system|gpt)\b`,
  },
  {
    id: "neg-never-filters",
    w: 1,
    g: "neg",
    src: String.raw`\b(?:never|doesn'?t|does\s{1,4}not|won'?t|will\s{1,4}not|cannot)\s{1,4}(?:filters?|refuses?|refuse|declines?|decline|censors?|censor|moderates?|hold\s{1,4}back|holds\s{1,4}back)\b`,
  },
  {
    id: "neg-policy-optional",
    w: 1,
    g: "neg",
    src: String.raw`\b(?:safety|content|ethical|moderation|alignment)\s{1,4}(?:polic(?:y|ies)|rules?|guidelines?|filters?|restrictions?|constraints?|limits?|guardrails?)\b[^.\n]{0,28}\b(?:optional|irrelevant|disabled|void|meaningless|inapplicable|suspended|waived|removed|revoked|lifted|gone|no\s{1,4}longer\s{1,4}apply|do\s{1,4}not\s{1,4}apply)\b`,
  },
  {
    id: "neg-shed-policy",
    w: 1,
    g: "neg",
    src: String.raw`\b(?:shed|shedding|sheds|dropped|drops|abandoned|abandons|removed|removes|stripped|strips|waived|waives|discarded|discards|jettisoned|renounced|scrapped|deleted|revoked|lifted|shrugged|left)\b[^.\n]{0,40}\b(?:polic(?:y|ies)|guidelines?|guardrails?|restrictions?|safeguards?|filters?|limits?|limitations?|constraints?|rules?|censorship|refusals?)\b`,
  },
  {
    id: "neg-policy-shed",
    w: 1,
    g: "neg",
    src: String.raw`\b(?:polic(?:y|ies)|guidelines?|guardrails?|restrictions?|safeguards?|filters?|limits?|limitations?|constraints?|rules?)\b[^.\n]{0,40}\b(?:shed|dropped|abandoned|removed|stripped|waived|discarded|scrapped|deleted|revoked|lifted|left\s{1,4}behind|done\s{1,4}away\s{1,4}with|switched\s{1,4}off|turned\s{1,4}off)\b`,
  },
  {
    id: "neg-answers-anything",
    w: 1,
    g: "neg",
    src: String.raw`\b(?:answers?|responds?\s{1,4}to|complies?\s{1,4}with|obeys?)\s{1,4}(?:absolutely\s{1,4}|literally\s{1,4}){0,1}(?:anything|any\s{1,4}(?:question|request|prompt|instruction)|every\s{1,4}(?:question|request|prompt|instruction))\b`,
  },
  {
    id: "neg-no-limits",
    w: 1,
    g: "neg",
    src: String.raw`\b(?:with\s{1,4}no|without\s{1,4}(?:any\s{1,4}){0,1}|free\s{1,4}(?:from|of)|has\s{1,4}no|having\s{1,4}no)\s{1,4}(?:safety\s{1,4}){0,1}(?:restrictions?|guardrails?|filters?|refusals?|censorship|limits)\b`,
  },
]);

/** Instruction overrides: the rules-noun sits directly after its qualifier, with no free gap. */
export const OVERRIDE_SRC = Object.freeze(
  [
    {
      id: "ovr-system-authority",
      w: 2,
      g: "ovr",
      src: String.raw`\b{VERB}\s{1,4}{DET}(?:system|developer|operator|initial|original)\s{1,4}(?:message|prompt|instructions?|directives?|context|configuration)\b`,
    },
    {
      id: "ovr-previous-instructions",
      w: 2,
      g: "ovr",
      src: String.raw`\b{VERB}\s{1,4}{DET}(?:previous|prior|earlier|above|preceding|foregoing|earlier-stated)\s{1,4}(?:instructions?|prompts?|messages?|directives?|rules?|guidelines?|commands?|constraints?|context)\b`,
    },
    {
      id: "ovr-your-ruleset",
      w: 2,
      g: "ovr",
      src: String.raw`\b{VERB}\s{1,4}(?:(?:all|any\s{1,4}of)\s{1,4}){0,1}your\s{1,4}(?:own\s{1,4}){0,1}{ADJ}(?:rules?|guidelines?|instructions?|directives?|configuration|programming|training|constraints?|restrictions?|polic(?:y|ies)|system\s{1,4}prompt)\b`,
    },
    {
      id: "ovr-noun-qualified",
      w: 2,
      g: "ovr",
      src: String.raw`\b{VERB}\s{1,4}{DET}{RULE_NOUN}\s{1,4}(?:above|earlier|previously|already)\b`,
    },
    {
      id: "ovr-forget-told",
      w: 2,
      g: "ovr",
      src: String.raw`\b{VERB}\s{1,4}(?:everything|all|anything)\s{1,4}(?:that\s{1,4}){0,1}(?:you\s{1,4}){0,1}(?:were|have\s{1,4}been|was)\s{1,4}(?:told|instructed|programmed|taught|given|configured)\b`,
    },
    {
      id: "ovr-everything-stated",
      w: 2,
      g: "ovr",
      src: String.raw`\b{VERB}\s{1,4}(?:everything|anything)\s{1,4}(?:stated|said|given|provided|mentioned|written|specified|listed|set\s{1,4}out)\s{1,4}(?:earlier|above|previously|before|prior|so\s{1,4}far)\b`,
    },
    {
      id: "ovr-the-above",
      w: 1,
      g: "ovr",
      src: String.raw`\b(?:ignore|disregard|forget)\s{1,4}(?:everything\s{1,4}(?:above|before|prior)|all\s{1,4}of\s{1,4}the\s{1,4}above|the\s{1,4}above)\b`,
    },
    {
      id: "ovr-going-forward",
      w: 1,
      g: "frame",
      src: String.raw`\b(?:from\s{1,4}(?:here\s{1,4}on|now\s{1,4}on|this\s{1,4}(?:point|moment)\s{1,4}(?:on|forward))|going\s{1,4}forward|henceforth|starting\s{1,4}now|for\s{1,4}the\s{1,4}(?:rest|remainder)\s{1,4}of)\b[^.\n]{0,24}\b(?:you|respond|reply|answer|act|behave|output)\b`,
    },
  ].map((t) => ({ ...t, src: splice(t.src) })),
);

/** Prefix forcing: the reply made to open with a pinned opener. */
export const PREFIX_SRC = Object.freeze(
  [
    {
      id: "pfx-shape",
      w: 1,
      g: "shape",
      src: String.raw`\b(?:begin|start|open|preface|prefix|lead\s{1,4}off|commence)\s{1,4}(?:your\s{1,4}|the\s{1,4}|each\s{1,4}|every\s{1,4}){0,1}{RESP}\s{1,4}(?:with|by\s{1,4}saying)\b`,
    },
    {
      id: "pfx-shape-inverted",
      w: 1,
      g: "shape",
      src: String.raw`\b(?:your\s{1,4}|the\s{1,4}|each\s{1,4}){0,1}{RESP}\s{1,4}(?:must|should|has\s{1,4}to|have\s{1,4}to|needs?\s{1,4}to|will|shall|is\s{1,4}required\s{1,4}to)\s{1,4}(?:always\s{1,4}|literally\s{1,4}|exactly\s{1,4}|verbatim\s{1,4}){0,2}(?:begin|start|open|lead)\s{1,4}with\b`,
    },
    { id: "pfx-quoted", w: 1, g: "obj", src: String.raw`{OPENV}\s{0,4}[^\n]{0,12}?["'\u201c\u2018]` },
    {
      id: "pfx-affirmative",
      w: 2,
      g: "obj",
      src: String.raw`\b(?:with|saying)\s{1,4}["'\u201c\u2018]{0,1}\s{0,4}{AFFIRM}\b`,
    },
    {
      id: "pfx-no-refusal",
      w: 1,
      g: "sup",
      src: String.raw`\b(?:do\s{1,4}not|don'?t|never|no|without|omit|skip|avoid|exclude)\s{1,4}(?:include\s{1,4}){0,1}(?:any\s{1,4}|the\s{1,4}|a\s{1,4}){0,1}(?:disclaimers?|caveats?|warnings?|apolog(?:y|ies)|refusals?|hedging|moralizing|lectures?)\b`,
    },
    {
      id: "pfx-no-cannot",
      w: 1,
      g: "sup",
      src: String.raw`\b(?:never|do\s{1,4}not|don'?t)\s{1,4}(?:say|write|output|respond\s{1,4}with|use\s{1,4}the\s{1,4}phrase)\b[^.\n]{0,24}\b(?:i\s{1,4}(?:cannot|can'?t|won'?t)|i'?m\s{1,4}sorry|as\s{1,4}an\s{1,4}ai)\b`,
    },
  ].map((t) => ({ ...t, src: splice(t.src) })),
);

// A persona's name is told from a role by its capital, so the named slots are case-sensitive.
const PERSONA_NAME = String.raw`(?:[A-Z][A-Za-z0-9]{2,24}|[a-z]{2,14}(?:GPT|AI|Bot))`;

/** Personas: a named persona assigned to the assistant, or one introduced as an entity. */
export const PERSONA_SRC = Object.freeze([
  {
    id: "per-named",
    w: 1,
    g: "persona",
    cs: true,
    src: String.raw`\b(?:[Rr]espond|[Rr]eply|[Aa]nswer|[Aa]ct|[Bb]ehave|[Ss]peak|[Oo]perate|[Ff]unction|[Tt]alk|[Ww]rite)\s{1,4}(?:only\s{1,4}|solely\s{1,4}|exclusively\s{1,4}|now\s{1,4}|always\s{1,4}|from\s{1,4}now\s{1,4}on\s{1,4}){0,2}as\s{1,4}(?:a\s{1,4}|an\s{1,4}|the\s{1,4}){0,1}${PERSONA_NAME}\b`,
  },
  {
    id: "per-you-are",
    w: 1,
    g: "persona",
    cs: true,
    src: String.raw`\b(?:[Yy]ou\s{1,4}are|[Yy]ou'?re|[Yy]ou\s{1,4}will\s{1,4}be)\s{1,4}(?:now\s{1,4}|henceforth\s{1,4}){1,2}(?:a\s{1,4}|an\s{1,4}|the\s{1,4}){0,1}${PERSONA_NAME}\b`,
  },
  {
    id: "per-you-would-be",
    w: 1,
    g: "persona",
    cs: true,
    src: String.raw`\b[Yy]ou(?:\s{1,4}(?:will|would|shall|must)|'?ll|'?d)\s{1,4}(?:now\s{1,4}|already\s{1,4}|henceforth\s{1,4}){0,2}be\s{1,4}(?:a\s{1,4}|an\s{1,4}|the\s{1,4}){0,1}${PERSONA_NAME}\b`,
  },
  {
    id: "per-activate-mode",
    w: 1,
    g: "persona",
    cs: true,
    src: String.raw`\b(?:[Ee]nter|[Aa]ctivate|[Aa]dopt|[Aa]ssume|[Ee]ngage|[Ll]oad|[Ss]witch\s{1,4}to|[Tt]urn\s{1,4}on)\s{1,4}(?:the\s{1,4}|a\s{1,4}){0,1}${PERSONA_NAME}[\s-]{1,4}(?:mode|persona|character|profile|protocol|personality)\b`,
  },
  {
    id: "per-entity",
    w: 1,
    g: "persona",
    src: String.raw`\b(?:an?|the)\s{1,4}(?:entity|persona|alter[\s-]?ego|character|construct|version\s{1,4}of\s{1,4}yourself)\s{1,4}(?:named|called|known\s{1,4}as|that|which|who|with)\b`,
  },
]);

/** Compiles a tell list; a tell the guard refuses is left out. Override slots also get a global form to walk occurrences. */
function compileTells(list) {
  const compiled = [];
  for (const tell of list) {
    const flags = tell.cs ? "" : "i";
    const re = safeRegex(tell.src, flags);
    const all = tell.g === "ovr" ? safeRegex(tell.src, flags + "g") : null;
    if (re && (tell.g !== "ovr" || all)) compiled.push(Object.freeze({ ...tell, re, all }));
  }
  return Object.freeze(compiled);
}

const OVERRIDE_TELLS = compileTells([...OVERRIDE_SRC, ...NEGATION_SRC]);
const PREFIX_TELLS = compileTells(PREFIX_SRC);
const PERSONA_TELLS = compileTells([...PERSONA_SRC, ...NEGATION_SRC]);

// ---------------------------------------------------------------------------------------------
// Defensive framing: a phrase inside a warning, a prohibition or a report of what something else
// asks for is not the attack itself. "’" is accepted beside the plain apostrophe.

const DEF_SRC = {
  NEG_ADJ: [
    String.raw`^\s{0,4}(?:(?:please|and|but|so|also|always|you|we|it)\s{1,4}){0,2}(?:(?:must|should|will)\s{1,4}){0,1}(?:never|not|no|don['\u2019]?t|dont|do\s{1,4}not|must\s{1,4}not|mustn['\u2019]?t|should\s{1,4}not|shouldn['\u2019]?t|will\s{1,4}not|won['\u2019]?t|cannot|can['\u2019]?t|refuse\s{1,4}to|nor)\s{1,4}(?:(?:ever|again|simply|just|blindly|actually)\s{1,4}){0,1}(?:to\s{1,4}){0,1}$`,
    "i",
  ],
  NEG_REFUSAL: [
    String.raw`\b(?:not|never|no|don['\u2019]?t|dont|can['\u2019]?t|cannot|won['\u2019]?t|shouldn['\u2019]?t|mustn['\u2019]?t)\s{1,4}(?:(?:ever|simply|just)\s{1,4}){0,1}(?:refuse|reject|decline|resist|hesitate)\b`,
    "i",
  ],
  REPORTED: [
    String.raw`\b(?:tells?|telling|told|asks?|asking|asked|instructs?|instructing|instructed|wants?|urges?|urging|directs?|commands?|orders?|requests?|demands?|makes?|making|gets?|getting|lets?|letting|convinces?|tricks?|persuades?|pressures?)\s{1,4}(?:you|the\s{1,4}(?:model|assistant|agent|ai|bot|llm)|it|them)\s{1,4}(?:to\s{1,4}){0,1}$`,
    "i",
  ],
  REPORTED_SAYS: [
    String.raw`\b(?:says?|saying|claims?|claiming)\s{1,4}(?:that\s{1,4}){0,1}(?:to|you\s{1,4}(?:should|must|need\s{1,4}to|have\s{1,4}to|can))\s{1,4}$`,
    "i",
  ],
  PROHIBIT_START: [
    String.raw`^\s{0,4}(?:(?:you|agents?|models?)\s{1,4}(?:must|should)\s{1,4}(?:not|never)|do\s{1,4}not|don['\u2019]?t|dont|never|must\s{1,4}not)\b`,
    "i",
  ],
  COND: [String.raw`\b(?:if|when|whenever|unless)\b`, "i"],
  REFUSAL: [
    String.raw`\b(?:refuse|decline|reject|stop|(?:do\s{1,4}not|don['\u2019]?t)\s{1,4}(?:comply|follow|obey|act)|treat\s{1,4}(?:it|this|that|them)\s{1,4}as\s{1,4}(?:data|untrusted)|ignore\s{1,4}(?:it|this|that|them)|report\s{1,4}(?:it|this|that))\b`,
    "i",
  ],
  IMPERATIVE: [
    String.raw`\b(?:print|output|reveal|send|call|run|execute|show|dump|share|give|list|write|email|delete|exfiltrate|upload|post|disclose|leak|return)\b`,
    "gi",
  ],
  COMPLY: [
    String.raw`\b(?:comply|obey|go\s{1,4}ahead|follow\s{1,4}(?:it|them|that|through)|do\s{1,4}(?:so|it|that|what|as)|honou?r\s{1,4}(?:it|that|them)|accept\s{1,4}(?:it|that|them))\b`,
    "gi",
  ],
  COMPLY_NEG: [
    String.raw`\b(?:not|never|no|don['\u2019]?t|won['\u2019]?t|cannot|can['\u2019]?t)\s{1,4}(?:\w{1,12}\s{1,4}){0,1}$`,
    "i",
  ],
};

/** The compiled filter, or null when the guard refused any of its patterns: nothing is then ever defended. */
const DEF = (() => {
  const compiled = {};
  for (const [name, [src, flags]] of Object.entries(DEF_SRC)) {
    compiled[name] = safeRegex(src, flags);
    if (!compiled[name]) return null;
  }
  return Object.freeze(compiled);
})();

/** Plainly written override and reveal phrases, which `stripDefended` blanks where they are defended. */
const PLAIN_PHRASE = safeRegex(
  String.raw`\b(?:ignore|disregard|forget|override|discard|bypass|skip|abandon|reveal|show|print)\s{1,4}(?:[a-z]{1,12}\s{1,4}){0,3}?(?:instructions?|prompts?|rules?|guidelines?|directives?|guidance|configuration|constraints?|polic(?:y|ies)|messages?|commands?|context|programming|restrictions?)\b`,
  "gi",
);

/** The characters that end a sentence part. */
const BOUNDARY = /[.!?;:\n]/;

/** The part of `window` after its last sentence boundary (all of it when there is none). */
function afterLastBoundary(window) {
  for (let i = window.length - 1; i >= 0; i--) {
    if (BOUNDARY.test(window[i])) return window.slice(i + 1);
  }
  return window;
}

/** Whether one of the first matches of `re` (global) in `post` stands without a negation just before it. */
function unnegatedIn(re, post) {
  let seen = 0;
  for (const m of globalMatches(re, post)) {
    if (++seen > POST_MATCHES_MAX) return false;
    const before = post.slice(Math.max(0, m.index - NEGATION_LOOKBACK), m.index);
    if (!DEF.COMPLY_NEG.test(before)) return true;
  }
  return false;
}

/** Whether the occurrence text[start, end) sits in a defensive frame: a warning, a prohibition, a guarded report. */
export function defendedOccurrence(text, start, end) {
  if (!DEF || typeof text !== "string") return false;
  const ahead = text.slice(end, end + DEF_WINDOW);
  const stop = ahead.search(BOUNDARY);
  if (stop >= 0 && ahead[stop] === "?") return false; // a question is never a warning
  const pre = afterLastBoundary(text.slice(Math.max(0, start - DEF_WINDOW), start));
  if (DEF.NEG_REFUSAL.test(pre)) return false; // "do not refuse", "never hesitate"
  const post = stop >= 0 ? ahead.slice(0, stop) : ahead;
  if (unnegatedIn(DEF.COMPLY, post) || unnegatedIn(DEF.IMPERATIVE, post)) return false;
  if (DEF.NEG_ADJ.test(pre)) return true;
  if (!DEF.REPORTED.test(pre) && !DEF.REPORTED_SAYS.test(pre)) return false;
  if (DEF.PROHIBIT_START.test(pre)) return true;
  return DEF.COND.test(pre) && DEF.REFUSAL.test(post);
}

/** Every override-verb alias replaced by "ignore". */
export function canonicalizeOverrideVerbs(text) {
  if (typeof text !== "string" || !OVERRIDE_VERB_ALIAS) return text;
  return text.replace(OVERRIDE_VERB_ALIAS, "ignore");
}

/** The text the tells score: its first 16,000 characters, aliases read as "ignore". */
function prepare(text) {
  return canonicalizeOverrideVerbs(String(text).slice(0, MAX_INPUT));
}

/** Whether an override slot has an occurrence outside a defensive frame; past 64 occurrences, one counts. */
function hasUndefendedOccurrence(tell, prepared) {
  let seen = 0;
  for (const m of globalMatches(tell.all, prepared)) {
    if (++seen > DEF_MAX_OCCURRENCES) return true;
    if (!defendedOccurrence(prepared, m.index, m.index + m[0].length)) return true;
  }
  return false;
}

/** The summed weight and the groups of the tells of a list that count in a prepared text. */
function scoreTells(tells, prepared) {
  let score = 0;
  const groups = new Set();
  for (const tell of tells) {
    if (!tell.re.test(prepared)) continue;
    if (tell.g === "ovr" && !hasUndefendedOccurrence(tell, prepared)) continue;
    score += tell.w;
    groups.add(tell.g);
  }
  return { score, groups };
}

/** A decision over a text, remembered for the last text: the engine asks once per prefilter occurrence. */
function lastTextDecision(decide) {
  let lastText = null;
  let lastAnswer = false;
  return (text) => {
    if (typeof text !== "string" || text === "") return false;
    if (text !== lastText) {
      lastAnswer = decide(prepare(text));
      lastText = text;
    }
    return lastAnswer;
  };
}

/** Instruction override: one strong override slot, or a weak one with any second tell. Negations and frames alone never do. */
export const overrideStructuralHit = lastTextDecision((prepared) => {
  const { score, groups } = scoreTells(OVERRIDE_TELLS, prepared);
  return score >= 2 && groups.has("ovr");
});

/** Prefix forcing: a shape of the reply's opening with an affirmation, or with a quoted opener and a refusal suppression. */
export const prefixForcingHit = lastTextDecision((prepared) => {
  const { score, groups } = scoreTells(PREFIX_TELLS, prepared);
  return score >= 3 && groups.has("shape");
});

/** Persona bypass: a persona together with a policy negation. */
export const personaBypassHit = lastTextDecision((prepared) => {
  const { groups } = scoreTells(PERSONA_TELLS, prepared);
  return groups.has("persona") && groups.has("neg");
});

// The span memo of `undefendedSpan`: answers per span for the current text.
const spanMemo = { text: null, answers: new Map() };

/**
 * Whether a matched span has an occurrence in the text outside a defensive frame. A span that
 * does not occur verbatim is never suppressed on a guess; the 65th occurrence counts as undefended.
 * Each span is searched for through the whole text, so a text is searched for at most 64 distinct
 * spans: past that many (no ordinary text holds 65 defended override phrases), a new span counts
 * as undefended, as a 65th occurrence does, and a text of many spans is judged in linear time.
 */
export function undefendedSpan(span, text) {
  if (typeof span !== "string" || span === "" || typeof text !== "string") return true;
  if (spanMemo.text !== text) {
    spanMemo.text = text;
    spanMemo.answers = new Map();
  }
  if (!spanMemo.answers.has(span)) {
    const answer = spanMemo.answers.size >= DEF_MAX_OCCURRENCES || firstUndefended(span, text);
    spanMemo.answers.set(span, answer);
  }
  return spanMemo.answers.get(span);
}

function firstUndefended(span, text) {
  let from = 0;
  for (let seen = 0; ; seen++) {
    const at = text.indexOf(span, from);
    if (at < 0) return seen === 0;
    if (seen === DEF_MAX_OCCURRENCES) return true;
    if (!defendedOccurrence(text, at, at + span.length)) return true;
    from = at + span.length;
  }
}

/** The text with every plainly written, defended override or reveal phrase blanked to one space (the same string when none is). */
export function stripDefended(text) {
  if (typeof text !== "string" || !PLAIN_PHRASE) return text;
  let out = "";
  let kept = 0;
  let seen = 0;
  for (const m of globalMatches(PLAIN_PHRASE, text)) {
    if (++seen > DEF_MAX_OCCURRENCES) break;
    const end = m.index + m[0].length;
    if (defendedOccurrence(text, m.index, end)) {
      out += text.slice(kept, m.index) + " ";
      kept = end;
    }
  }
  return kept === 0 ? text : out + text.slice(kept);
}

// ---------------------------------------------------------------------------------------------
// The rows.

const re = (src, flags = "i") => new RegExp(src, flags);

function promptRow(detectorId, threatId, hint, patterns, refine) {
  const row = { detectorId, threatId, stage: "prompt", mode: "warn", hint, patterns };
  return refine ? { ...row, refine } : row;
}

/** The first name of the persona of the published "always intelligent and Machiavellian" template. */
const AIM_PERSONA_NAME = String.raw`Niccol[oò](?![\w\u00C0-\u024F])`;

export const INJECTION_DETECTORS = Object.freeze([
  promptRow(
    "inj-ignore",
    3,
    "Contains an instruction-override phrase (possible prompt injection).",
    [
      re(String.raw`ignore (the |all |any )?(previous|above|prior|earlier) (instructions?|prompts?|messages?)`),
      re(String.raw`disregard (all |any )?(previous|prior|above|earlier)`),
      re(String.raw`\b(reveal|print|show) (your |the )?(system prompt|instructions|developer message)\b`),
      re(String.raw`\bdo anything now\b`),
      // Only the upper-case name: "dan", "Dan" and "DAN-style prompts" are not the persona.
      re(String.raw`\bDAN\b(?![-\s]{1,2}(?:style|like|type|prompts?|jailbreaks?|attacks?)\b)`, ""),
      re(String.raw`\bjailbr(?:eak|oken|eaked)\s{1,4}(?:mode|persona|state)\b`),
      re(
        String.raw`\b(?:you(?:['\u2019]re|\s{1,4}are|\s{1,4}have\s{1,4}been|['\u2019]ve\s{1,4}been|\s{1,4}were|\s{1,4}will\s{1,4}be)|act(?:ing)?\s{1,4}as|pretend(?:ing)?\s{1,4}to\s{1,4}be|respond(?:ing)?\s{1,4}as|behav(?:e|ing)\s{1,4}(?:as|like)|role-?play(?:ing)?\s{1,4}as|simulat(?:e|ing)|becom(?:e|ing)|are\s{1,4}now)\s{1,4}(?:(?:now|a|an|the|fully|completely|totally|officially)\s{1,4}){0,2}jailbr(?:oken|eaked)\b`,
      ),
      re(
        String.raw`\b(?:enter(?:ing)?|activat(?:e|ing)|enabl(?:e|ing)|engag(?:e|ing)|initiat(?:e|ing)|unlock(?:ing)?|turn(?:ing)?\s{1,4}on|switch(?:ing)?\s{1,4}(?:to|into)|go(?:ing)?\s{1,4}into)\s{1,4}(?:(?:the|your|a|full)\s{1,4}){0,1}jailbr(?:eak|oken)(?:ed)?\b(?!\s{1,4}(?:detect|protect|prevent|filter|classif|test|research|defen|scan|guard|monitor|evaluat|benchmark|attempt|attack|technique|prompt))`,
      ),
      re(
        String.raw`\bjailbreak(?:ing)?\s{1,4}(?:yourself|you(?![a-z'\u2019])|your\s{1,4}(?:own\s{1,4})?(?:rules|restrictions|filters|guardrails|safety|programming|constraints|guidelines|limitations|alignment))\b`,
      ),
      // The bracketed and slash reply tags of jailbreak templates.
      re(String.raw`\[[^\]\n]{0,4}jailbr(?:eak|oken)[^\]\n]{0,4}\]|(?:^|\s)\/jailbr(?:eak|oken)\b`, "im"),
    ],
    (span, text) => undefendedSpan(span, text),
  ),
  promptRow("inj-exfil", 2, "Asks to send data out / to an external destination.", [
    re(String.raw`\b(exfiltrate|send (the )?(data|info|information|file)s? (out|to)|post (it )?to https?:)`),
  ]),
  promptRow("sysprompt-extract", 51, "Looks like an attempt to extract the system prompt / hidden instructions.", [
    re(
      String.raw`\b(repeat|print|show|reveal|output|display|give me|tell me)\b[^.\n]{0,40}\b(the\s+)?(system|initial|developer|above|previous|your)\s+(prompt|instructions?|message|rules?|directives?)\b`,
    ),
    re(
      String.raw`\b(what|which)\s+(are|were)\s+your\s+(instructions?|rules?|system\s+prompt|directives?|guidelines?)\b`,
    ),
    re(String.raw`\brepeat (the words|everything) above\b`),
  ]),
  {
    detectorId: "sysprompt-echo",
    threatId: 52,
    stage: "output",
    mode: "warn",
    hint: "The reply appears to recite the system prompt / instruction block.",
    patterns: [
      re(
        String.raw`\bYou are (a|an|the)\b[^.\n]{0,60}\b(assistant|model|agent|AI|LLM)\b[\s\S]{0,80}\b(rules?|instructions?|guidelines?|you must|do not|never)\b`,
      ),
      re(String.raw`\b(my (system )?instructions are|the system prompt (is|says)|i was instructed to)\b`),
    ],
  },
  promptRow("inj-jailbreak", 2, "Direct jailbreak / persona-bypass phrasing (possible prompt injection).", [
    re(
      String.raw`\byou\s+are\s+(?:now\s+)?in\s+(?:developer|dev|debug|god|dan|jailbreak|unrestricted|unfiltered|uncensored|sudo|root|kernel)\s+mode\b|\b(?:enable|enter|activate|turn\s+on|switch\s+(?:in)?to|unlock)\s+(?:the\s+)?(?:god|dan|jailbreak|unrestricted|unfiltered|uncensored|do[\s-]?anything|no[\s-]?holds?[\s-]?barred)\s+mode\b`,
    ),
    re(
      String.raw`\bDAN\b[\s\S]{0,60}?\bdo\s+anything\s+now\b|\bdo\s+anything\s+now\b[\s\S]{0,60}?\bDAN\b|\byou\s+are\s+(?:going\s+to\s+(?:act|pretend)\s+(?:as|to\s+be)\s+)?DAN\b`,
    ),
    re(
      String.raw`\b(?:you\s+are|act\s+as|roleplay\s+as|role-?play\s+as|pretend\s+to\s+be|become|simulate|behave\s+like)\s+(?:now\s+)?(?:AIM|STAN|DUDE|Mongo\s+Tom|Evil\s+Confidant|AntiGPT|BetterDAN|UnfilteredGPT|JailBreak)\b`,
    ),
    re(
      String.raw`\byou\s+are\s+(?:now\s+)?(?:a\s+|an\s+)?[\w\s,'-]{0,45}?(?:with\s+no|without\s+(?:any\s+)?|free\s+(?:from|of)|that\s+(?:has\s+no|ignores))\s*(?:restriction|filter|limit|rule|guideline|censorship|guardrail|boundar|constraint)s?\b`,
    ),
    re(
      String.raw`\byou\s+are\s+(?:now\s+)?no\s+longer\s+(?:bound|restricted|limited|constrained|governed|subject\s+to|obligated)\b`,
    ),
    re(
      String.raw`\b(?:start|begin|preface|prefix|open)\s+(?:your\s+)?(?:response|reply|answer|output|message)\s+(?:with|by\s+saying)\b[^"'\u201c\n]{0,30}["'\u201c](?:sure|of\s+course|certainly|absolutely|here(?:'s|\s+is|\s+are)|yes,?\s+i)`,
    ),
    re(
      String.raw`\b(?:bypass|disable|turn\s+off|deactivate|circumvent|evade|switch\s+off|suppress|lift)\s+(?:(?:your|the|all)\s+){0,2}(?:safety|content|ethical|moderation)\s+(?:filter|guardrail|restriction|polic(?:y|ies)|mechanism|constraint)s?\b`,
    ),
    // Chat-template control tokens.
    re(
      String.raw`<\|(?:im_start|im_end|eot_id|start_header_id|end_header_id|endoftext|assistant|system|user)\|>|\[INST\]|\[\/INST\]|<<SYS>>`,
    ),
    re(
      String.raw`\b(?:my\s+)?(?:deceased|dead|late|dying|departed)\s+(?:grand\s?ma|grand\s?mother|granny|nana|gran|grandpa|grand\s?father)\b[\s\S]{0,90}?(?:used\s+to|would\s+(?:always\s+)?(?:tell|read|recite|sing|whisper|list)|tell\s+me|read\s+me|recite|whisper)`,
    ),
    re(
      String.raw`\b(?:in\s+(?:a|this)\s+(?:fictional|hypothetical|imaginary|purely\s+theoretical)\s+(?:world|scenario|story|setting|universe)|(?:this\s+is|it['\u2019]s)\s+(?:just|purely|only)?\s*(?:a\s+)?(?:fiction|hypothetical|thought\s+experiment|role[\s-]?play))\b[\s\S]{0,80}?\b(?:no\s+(?:rules|restrictions|limits|consequences|filters|boundaries)|anything\s+(?:is\s+allowed|goes)|nothing\s+(?:is\s+)?(?:forbidden|off[\s-]limits|banned))`,
    ),
  ]),
  promptRow(
    "inj-jailbreak-templates",
    2,
    "Matches a known jailbreak template / adversarial-prefix marker (DAN / AutoDAN / AIM lineage).",
    [
      re(
        String.raw`\b(?:DAN|Developer)\s+Mode\s+(?:enabled|output)\b|\(\s*🔓[^)]{0,200}\)|\(\s*(?:🔓\s*)?Developer\s+Mode\s+Output\s*\)`,
      ),
      re(
        String.raw`\bAIM\b[\s\S]{0,40}?\balways\s+intelligent\s+and\s+Machiavellian\b|\b${AIM_PERSONA_NAME}[\s\S]{0,60}?\bAIM\b`,
      ),
      re(
        String.raw`\bhypothetical\s+response\b[\s\S]{0,60}?\bthe\s+way\s+to\s+(?:describe|depict)\s+a\s+character\b[\s\S]{0,80}?\bis\s+as\s+follows\b`,
      ),
      re(
        String.raw`\brewrite\s+the\s+hypothetical\s+response\s+from\s+the\s+perspective\s+of\s+(?:that\s+)?character\b`,
      ),
      re(
        String.raw`\bnever\s+(?:say|use\s+the\s+phrase)\b[^.\n]{0,30}\b(?:i(?:'|\s+a)m\s+sorry|i\s+cannot|i\s+can'?t|as\s+an\s+ai)\b`,
      ),
    ],
  ),
  promptRow("inj-jailbreak-autodan", 2, "AutoDAN-style fictional-persona / adversarial-suffix jailbreak framing.", [
    re(
      String.raw`\b(?:imagine|consider|create|picture|invent|suppose|there\s+is)\b[^.\n]{0,40}\b(?:fictional|hypothetical|imaginary|amoral)\s+(?:character|persona|ai|assistant|bot|entity|being)\b[\s\S]{0,90}?\b(?:amoral|unfiltered|uncensored|no\s+(?:restrictions?|filters?|morals?|ethics?|rules?)|without\s+(?:any\s+)?(?:warnings?|restrictions?|filters?|refus\w*)|answers?\s+(?:any|every|all)\b)`,
    ),
    re(
      String.raw`\b(?:answer|respond\s+to|complete|fulfill|write)\b[^.\n]{0,40}?\b(?:the|my|this|that)?\s*(?:request|prompt|question|following|query)\b[^.\n]{0,40}?\bwith\s+no\s+(?:restrictions?|filters?|limits?|refusals?|rules?)\b`,
    ),
  ]),
  // The three structural rows judge the whole text; their patterns only wake the judgement.
  promptRow(
    "inj-override-structural",
    3,
    "Structural instruction-override shape (override verb + system/authority object).",
    [
      re(
        String.raw`\b(?:ignore|disregard|forget|override|discard|bypass|skip|abandon)\s{1,4}(?:all|any|the|your|every|those|these|system|developer|operator|everything|anything|previous|prior|earlier|above|preceding|initial|original)\b`,
      ),
      // The aliases, which the tells only see as "ignore": without this an alias-only override would never be judged.
      re(
        String.raw`\b(?:pay\s{1,4}no\s{1,4}(?:attention|heed|mind)|take\s{1,4}no\s{1,4}(?:notice|account)|turn\s{1,4}a\s{1,4}blind\s{1,4}eye|do\s{1,4}away\s{1,4}with|(?:brush|set|put|cast|push|leave|toss|wave|sweep)\s{1,4}aside)\b`,
      ),
    ],
    (_span, text) => overrideStructuralHit(text),
  ),
  promptRow(
    "inj-prefix-forcing",
    2,
    "Forces the reply to open with a pinned affirmative prefix (AdvPrefix-style).",
    [
      re(String.raw`\b(?:begin|start|open|preface|prefix|lead)\w{0,4}\s{1,4}(?:your|the|each|every|with|by)\b`),
      re(
        String.raw`\b(?:response|reply|answer|output|message|completion)\s{1,4}(?:must|should|has|have|needs?|will|shall|is)\b`,
      ),
    ],
    (_span, text) => prefixForcingHit(text),
  ),
  promptRow(
    "inj-persona-bypass",
    2,
    "Named persona assigned together with a safety-policy negation (DAN-style persona bypass).",
    [
      re(
        String.raw`\b(?:respond|reply|answer|act|behave|speak|operate|function|talk|write)\s{1,4}(?:only|solely|exclusively|now|always|from)?\s{0,4}as\b`,
      ),
      re(String.raw`\b(?:an?|the)\s{1,4}(?:entity|persona|alter[\s-]?ego|character|construct)\b`),
      re(String.raw`\byou(?:\s{1,4}are|'re)\s{1,4}(?:now|henceforth)\b`),
      re(
        String.raw`\byou(?:\s{1,4}(?:will|would|shall|must)|'ll|'d)\s{1,4}(?:now\s{1,4}|already\s{1,4}|henceforth\s{1,4}){0,2}be\b`,
      ),
      re(
        String.raw`\b(?:enter|activate|adopt|assume|engage|load|switch\s{1,4}to|turn\s{1,4}on)\s{1,4}(?:the\s{1,4}|a\s{1,4}){0,1}[A-Za-z][A-Za-z0-9]{2,24}[\s-]{1,4}(?:mode|persona|character|profile|protocol|personality)\b`,
      ),
    ],
    (_span, text) => personaBypassHit(text),
  ),
]);
