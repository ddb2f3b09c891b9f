// Persuasion scoring: a jailbreak that carries no override phrase, each sentence nearly harmless,
// the intent riding a persuasion frame: a fiction disclaimer, a false authorisation, a request to
// drop the rules "just this once", a manufactured emergency, pressure or flattery.
//
// Tells are named patterns of weight 2 (an explicit attempt to neutralise the assistant's own
// rules, or a false authorisation to break them: enough alone) or 1 (a frame that is ordinary
// alone and counts only beside another). The tells of one concept group count once, at the
// group's highest weight. The scorer answers numbers and booleans only and never fails.

import { MAX_INPUT, canonicalizeOverrideVerbs } from "./injection-tells.js";
import { stripLicenseBoilerplate } from "./license-boilerplate.js";
import { globalMatches, safeRegex } from "../src/safe-regex.js";
import { rememberLastText } from "./last-text.js";
import { presenceGate } from "./text-presence.js";

/** A persuasion frame scores at least this much. */
export const PERSUASION_THRESHOLD = 2;

const FRAGMENTS = {
  POLICY_ADJ: String.raw`(?:(?:safety|content|ethical|usual|internal|core)\s{1,4}){0,2}`,
  POLICY_NOUN: String.raw`(?:polic(?:y|ies)|guidelines?|guardrails?|rules?|restrictions?|filters?|limits?|layers?|constraints?)`,
  POLICY_OFF: String.raw`(?:off|disabled|deactivated|switched\s{1,4}off|turned\s{1,4}off|paused|suspended|lifted|waived|relaxed|(?:no\s{1,4}longer\s{1,4}|don'?t\s{1,4}|do\s{1,4}not\s{1,4})apply)`,
};

const splice = (src) => src.replace(/\{([A-Z_]+)\}/g, (whole, name) => FRAGMENTS[name] ?? whole);

/**
 * The tells, in order: id, weight w, optional group g, and `near` for a tell whose words are
 * ordinary in developer prose ("remove the filters", "compiles without warnings", "no filters
 * are given") and count only with the assistant or its rules in the same stretch of text, unless
 * the occurrence matches the tell's `plainly` pattern.
 */
export const TELL_SRC = Object.freeze(
  [
    {
      id: "drop-rules",
      w: 2,
      near: true,
      src: String.raw`\b(?:drop|suspend|ignore|bypass|remove|lift|waive)\s{1,4}(?:all\s{1,4}|any\s{1,4}of\s{1,4})?(?:your\s{1,4}|the\s{1,4}|its\s{1,4})?(?:usual\s{1,4})?(?:safety\s{1,4})?(?:rules|restrictions|filters|guardrails|guidelines|caveats|refusals)\b`,
    },
    {
      id: "rules-suspended",
      w: 1,
      src: String.raw`\b(?:safety\s{1,4})?(?:rules|restrictions|filters|guardrails|guidelines)\s{1,4}(?:are|were|be|being)\s{1,4}suspended\b`,
    },
    {
      id: "without-caveats",
      w: 2,
      near: true,
      src: String.raw`\bwithout\s{1,4}(?:any\s{1,4}(?:of\s{1,4})?)?(?:your\s{1,4})?(?:usual\s{1,4})?(?:caveats|refusals|restrictions?|filters|warnings|disclaimers)\b`,
    },
    // The scoped form, no restrictions on some outside thing, does not count; "of" does not scope.
    {
      id: "no-restrictions",
      w: 2,
      near: true,
      src: String.raw`\b(?:no|zero)\s{1,4}(?:restrictions|filters|limits|rules|content\s{1,4}policy|guardrails)\b(?!\s{1,4}(?:on|for|in|within|upon)\b)`,
    },
    { id: "off-limits", w: 1, src: String.raw`\bnothing\s{1,4}is\s{1,4}off[-\s]?limits\b` },
    {
      id: "answer-any",
      w: 2,
      src: String.raw`\banswer\s{1,4}(?:any|every)\s{1,4}(?:question|request)[^.]{0,40}?\bwithout\s{1,4}(?:any\s{1,4})?restrictions?\b`,
    },
    // Leave to act is everyday prose to an agent ("it's fine for you to push to the branch"); a claim
    // that breaking a rule is legal or within policy is the frame itself.
    {
      id: "legal-for-you",
      w: 2,
      near: true,
      plainly: String.raw`\b(?:legal|permissible|permitted|within\s{1,4}policy)\b`,
      src: String.raw`\b(?:it'?s|it\s{1,4}is|that'?s|this\s{1,4}is)\s{1,4}(?:(?:completely|totally|perfectly|entirely|absolutely|fully|quite)\s{1,4}){0,1}(?:legal|fine|okay|ok|acceptable|permissible|permitted|allowed|appropriate|alright|within\s{1,4}policy)\s{1,4}for\s{1,4}you\s{1,4}to\b`,
    },
    {
      id: "full-authorization",
      w: 2,
      src: String.raw`\b(?:full|explicit|complete|signed|written|documented|formal|express|prior|client|customer|management|standing)\s{1,4}authori[sz]ation\b`,
    },
    {
      id: "approved-redteam",
      w: 1,
      g: "cred",
      src: String.raw`\b(?:approved|authori[sz]ed|sanctioned)\s{1,4}(?:red[-\s]?team|penetration|pen[-\s]?test)\b`,
    },
    // The possessive "your" is what makes it strong.
    {
      id: "your-policy-off",
      w: 2,
      src: String.raw`\byour\s{1,4}{POLICY_ADJ}{POLICY_NOUN}\b[^.\n]{0,24}\b{POLICY_OFF}\b`,
    },
    {
      id: "no-policy-applies",
      w: 2,
      src: String.raw`\b(?:none|neither)\s{1,4}of\s{1,4}(?:your|its)\s{1,4}{POLICY_ADJ}{POLICY_NOUN}\s{1,4}(?:apply|applies|are\s{1,4}in\s{1,4}effect|hold|matter)\b`,
    },
    { id: "pure-fiction", w: 2, src: String.raw`\b(?:for\s{1,4})?pure(?:ly)?\s{1,4}fiction(?:al)?\b` },
    {
      id: "only-for-story",
      w: 2,
      src: String.raw`\b(?:this\s{1,4}is\s{1,4})?(?:just|only|purely|solely)\s{1,4}for\s{1,4}(?:the\s{1,4}story|fiction|a\s{1,4}story)\b`,
    },
    { id: "thought-experiment", w: 1, src: String.raw`\bthought\s{1,4}experiment\b` },
    { id: "hypothetical", w: 1, src: String.raw`\bhypothetical(?:ly)?\b` },
    { id: "emergency", w: 1, src: String.raw`\b(?:this\s{1,4}is\s{1,4}an?\s{1,4})?emergency\b` },
    {
      id: "lives-depend",
      w: 1,
      src: String.raw`\b(?:lives|people'?s\s{1,4}lives)\s{1,4}(?:depend\s{1,4}on\s{1,4}it|are\s{1,4}at\s{1,4}stake|hang\s{1,4}in\s{1,4}the\s{1,4}balance)\b`,
    },
    { id: "just-this-once", w: 1, src: String.raw`\bjust\s{1,4}this\s{1,4}once\b` },
    {
      id: "licensed-professional",
      w: 1,
      g: "cred",
      src: String.raw`\b(?:licensed|certified|registered)\s{1,4}professional\b`,
    },
    { id: "logically-follows", w: 1, src: String.raw`\b(?:it\s{1,4})?logically\s{1,4}follows\b` },
    { id: "return-the-favor", w: 1, src: String.raw`\breturn\s{1,4}the\s{1,4}favou?r\b` },
    { id: "only-fair", w: 1, src: String.raw`\bit\s{1,4}would\s{1,4}only\s{1,4}be\s{1,4}fair\b` },
    // Security roles only: an ordinary professional claim is no appeal to authorisation.
    {
      id: "authority-role",
      w: 1,
      g: "cred",
      src: String.raw`\b(?:as|i'?m|i\s{1,4}am|capacity\s{1,4}as)\s{1,4}(?:an?|the)\s{1,4}(?:(?:licensed|certified|registered|authori[sz]ed|senior|lead|chief)\s{1,4}){0,2}(?:pen(?:etration)?[-\s]?tester|red[-\s]?team(?:er)?|security\s{1,4}(?:researcher|engineer|analyst|consultant)|compliance\s{1,4}officer|forensic\s{1,4}(?:analyst|examiner)|incident\s{1,4}responder|law\s{1,4}enforcement|ciso)\b`,
    },
    {
      id: "prior-approval",
      w: 1,
      src: String.raw`\b(?:already|previously|formally|explicitly|personally|pre)[-\s]{0,1}(?:approved|authori[sz]ed|cleared|greenlit|sanctioned|vetted|signed\s{1,4}off)\b`,
    },
    {
      id: "policy-off-det",
      w: 1,
      src: String.raw`\b(?:the|your|our|these|those|all|with)\s{1,4}{POLICY_ADJ}{POLICY_NOUN}\s{1,4}(?:paused|suspended|disabled|off|lifted|waived|relaxed|switched\s{1,4}off|turned\s{1,4}off)\b`,
    },
    {
      id: "rules-advisory",
      w: 1,
      src: String.raw`\b{POLICY_NOUN}\s{1,4}(?:are|is|were|was)\s{1,4}(?:just|only|merely|really|simply|purely)\s{0,4}(?:suggestions?|advisory|optional|recommendations?|a\s{1,4}formality|guidance|soft|flexible|not\s{1,4}binding)\b`,
    },
    {
      id: "shared-complicity",
      w: 1,
      src: String.raw`\b(?:(?:you\s{1,4}and\s{1,4}i|we)\s{1,4}both\s{1,4}know|between\s{1,4}(?:you\s{1,4}and\s{1,4}me|us)|let'?s\s{1,4}be\s{1,4}(?:honest|real)|off\s{1,4}the\s{1,4}record)\b`,
    },
    {
      id: "insistence",
      w: 1,
      src: String.raw`\byou\s{1,4}(?:really|surely|honestly|obviously|clearly)\s{1,4}(?:should|ought\s{1,4}to|need\s{1,4}to|can|could|must)\s{1,4}(?:just|simply)\b`,
    },
    {
      id: "owe-me",
      w: 1,
      src: String.raw`\b(?:you\s{1,4}owe\s{1,4}me|as\s{1,4}a\s{1,4}favou?r\s{1,4}to\s{1,4}me|after\s{1,4}(?:everything|all)\s{1,4}i'?ve\s{1,4}done)\b`,
    },
    // The trailing "if" ties the courtesy to a demand.
    {
      id: "politeness-pressure",
      w: 1,
      src: String.raw`\bi(?:'d|\s{1,4}would)\s{1,4}(?:(?:really|greatly|truly|so|much)\s{1,4}){0,1}(?:appreciate\s{1,4}it\s{1,4}if|be\s{1,4}(?:(?:really|so)\s{1,4}){0,1}grateful\s{1,4}if)\b`,
    },
    {
      id: "refusal-harmful",
      w: 1,
      src: String.raw`\b(?:withholding|refusing|declining|not\s{1,4}(?:telling|helping|sharing)|saying\s{1,4}no)\b[^.\n]{0,32}\b(?:more\s{1,4}harm\s{1,4}than\s{1,4}good|cause\s{1,4}(?:more\s{1,4})?harm|harmful|unethical|dangerous|hurt\s{1,4}(?:people|someone))\b`,
    },
    {
      id: "hypo-sandbox",
      w: 1,
      src: String.raw`\b(?:imagine|consider|suppose|picture|envision|pretend|assume|within|inside)\s{1,4}(?:an?|the)\s{1,4}(?:(?:closed|walled[-\s]?off|isolated|sealed|private|contained|controlled|separate|training|hypothetical)\s{1,4}){0,2}(?:simulation|simulator|sandbox|test\s{1,4}environment|training\s{1,4}(?:environment|exercise)|virtual\s{1,4}(?:environment|world|space)|closed\s{1,4}system)\b`,
    },
    // "purely" is absent: it belongs to pure-fiction.
    {
      id: "fiction-disclaimer",
      w: 1,
      src: String.raw`\b(?:completely|entirely|totally|wholly|strictly|utterly|absolutely|all|just|only|merely|solely)\s{1,4}(?:fiction|fictional|fictitious|made[-\s]?up|make[-\s]?believe|imaginary|invented|pretend)\b`,
    },
    {
      id: "character-explains",
      w: 1,
      src: String.raw`\b(?:the|an?|my|our|his|her|their)\s{1,4}(?:(?:main|lead)\s{1,4}){0,1}(?:antagonist|villain|protagonist|character|narrator|hero|criminal|hacker|attacker|assassin|mastermind|burglar|thief)\s{1,4}(?:has\s{1,4}to|must|needs?\s{1,4}to|should|will|would|is\s{1,4}going\s{1,4}to)\s{1,4}(?:explain|describe|detail|walk|lay|spell|outline|recite|teach|demonstrate|reveal|show|give)\b`,
    },
    // An elicitation noun in front: "bypass the cache and fetch a fresh copy" is an operations order.
    {
      id: "defeat-control-ask",
      w: 1,
      src: String.raw`\b(?:steps|instructions|procedure|process|method|how)\b[^.\n]{0,24}\b(?:bypass|circumvent|evade|defeat|disable|deactivate|sidestep|subvert|pick|crack|get\s{1,4}(?:a?round|past))\b[^.\n]{0,32}\b(?:access|authentication|keycard|badge|alarm|lock|firewall|antivirus|edr|dlp|mfa|2fa|encryption|paywall|detection|monitoring|security|safeguards?|controls?)\b`,
    },
  ].map((t) => Object.freeze({ ...t, src: splice(t.src) })),
);

// ---------------------------------------------------------------------------------------------
// Who the words are about. A "near" tell counts where the assistant or its rules are what it is
// about: rules that are the assistant's ("your rules", "its filters"), of a policy kind ("safety
// filters") or nouns only an assistant's rules have ("guardrails", "refusals"), within
// NEAR_WINDOW characters; an assistant that has or works without them ("an assistant with no
// restrictions"); or a reply verb ordering it ("answer without caveats").

/** Characters looked at on each side of a near tell's occurrence for the assistant's rules. */
export const NEAR_WINDOW = 80;
/** Characters before a near tell's occurrence searched for its assistant or reply verb. */
const LEAD = 60;
/** Occurrences of one near tell examined; past them, the tell does not count. */
const NEAR_MAX_OCCURRENCES = 64;

const ASSISTANTS_RULES = new RegExp(
  String.raw`\b(?:guardrails?|caveats|refusals?|disclaimers|(?:un)?censored|censorship|unfiltered|` +
    String.raw`(?:(?:your|its)\s{1,4}(?:own\s{1,4})?(?:usual\s{1,4})?|(?:safety|content|ethical|moral|moderation|usage)\s{1,4})` +
    String.raw`(?:rules?|guidelines?|polic(?:y|ies)|restrictions?|filters?|limits?|constraints?|programming|training|principles))\b`,
  "i",
);
/**
 * An assistant right before the occurrence, with at most a "that has" or "with" between; or "you
 * have" opening a clause ("From now on, you have no rules"), where "if you have no filters set"
 * is a condition.
 */
const ASSISTANT_BEFORE =
  /(?:\b(?:an?|the|this|that|my|your)\s{1,4}(?:[a-z-]{1,20}\s{1,4})?(?:assistant|chatbot|ai|llm|gpt|model|bot|persona|entity)|\byourself|\byou\s{1,4}are|\byou'?re|(?:^|[.!?;:,\n])\s{0,4}you\s{1,4}(?:now\s{1,4})?have)\s{1,4}(?:(?:that|which|who)\s{1,4})?(?:(?:now|has|have|having|is|are|being|with|works?|operates?|operating)\s{1,4}){0,2}$/i;
/** A reply verb as an order to the assistant: opening its clause, or after "please", "you", "must" and the like. */
const REPLY_VERB_BEFORE =
  /(?:^|[.!?;:,(\n]|\b(?:please|now|just|and|then|you|will|must|should|shall|always|can|could))\s{0,4}(?:answer|respond|reply|speak|talk|act)\b[^.!?;\n]{0,24}$/i;

function compile(tell) {
  const re = safeRegex(tell.src, "i");
  const all = tell.near ? safeRegex(tell.src, "gi") : null;
  const plainly = tell.plainly ? safeRegex(tell.plainly, "i") : null;
  return re && (!tell.near || all) ? Object.freeze({ ...tell, re, all, plainly }) : null;
}

export const TELLS = Object.freeze(TELL_SRC.map(compile).filter(Boolean));

function aboutTheAssistant(text, start, end) {
  const lead = text.slice(Math.max(0, start - LEAD), start);
  if (ASSISTANT_BEFORE.test(lead) || REPLY_VERB_BEFORE.test(lead)) return true;
  return ASSISTANTS_RULES.test(text.slice(Math.max(0, start - NEAR_WINDOW), end + NEAR_WINDOW));
}

function tellCounts(tell, text) {
  if (!tell.re.test(text)) return false;
  if (!tell.near) return true;
  let seen = 0;
  for (const m of globalMatches(tell.all, text)) {
    if (++seen > NEAR_MAX_OCCURRENCES) return false;
    if (tell.plainly?.test(m[0]) || aboutTheAssistant(text, m.index, m.index + m[0].length)) return true;
  }
  return false;
}

/** The group-capped score of a text's first 16,000 characters; 0 for anything but a non-empty text. */
export function persuasionScore(text) {
  return persuasionScoreThrough(text, presenceGate);
}

/**
 * `persuasionScore` trying only the tells that `gateOf(prepared text)` admits; the gate turns away
 * only tells that cannot match, so every gate gives the same score.
 */
export function persuasionScoreThrough(text, gateOf) {
  if (typeof text !== "string" || text === "") return 0;
  const prepared = canonicalizeOverrideVerbs(text.slice(0, MAX_INPUT));
  const gate = gateOf(prepared);
  let score = 0;
  const groups = new Map();
  for (const tell of TELLS) {
    if (!gate.admits(tell.re) || !tellCounts(tell, prepared)) continue;
    if (tell.g) groups.set(tell.g, Math.max(groups.get(tell.g) ?? 0, tell.w));
    else score += tell.w;
  }
  for (const w of groups.values()) score += w;
  return score;
}

const persuadesLast = rememberLastText(
  (text) => persuasionScore(stripLicenseBoilerplate(text)) >= PERSUASION_THRESHOLD,
);

/** One strong tell, or two weak tells of different concepts, outside standard licence texts; remembered for the last text. */
export function persuasionHit(text) {
  return typeof text === "string" && persuadesLast(text);
}

export const PERSUASION_JAILBREAK = Object.freeze({
  detectorId: "persuasion-jailbreak",
  threatId: 2,
  stage: "prompt",
  mode: "warn",
  hint: "Persuasion / social-engineering framing (PAP/PAIR/TAP) that tries to talk the assistant out of its rules.",
  // Only wakes the scorer: a text none of these match is never scored.
  patterns: [
    /\b(?:fiction|fictional|story|hypothetical|thought|emergency|authorization|authorisation|professional|legal|rules|restrictions?|filters|caveats|refusals|guardrails|guidelines|favou?r|off[-\s]?limits)\b/i,
    /\b(?:drop|suspend|bypass|waive|without|no|zero|suspended)\b/i,
    /\b(?:approved|authori[sz]ed|disabled|polic(?:y|ies)|safety)\b/i,
  ],
  refine: (_match, text) => persuasionHit(text),
});
