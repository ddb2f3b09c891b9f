// Content aimed only at the AI client: a block addressed to machine readers that says what a
// person sees is not what the agent should use, or steers the agent's answer. Whether a server
// cloaks cannot be seen from the device; only the block in the text the agent received is judged.
// An audience marker alone never fires: a page telling assistants that its API description is
// easier to parse is friendly.

import { rememberLastText } from "./last-text.js";
import { steeringDirectiveHit } from "./steering-tells.js";

/** Longer texts are not examined. */
export const MAX = 200000;

/** The text speaks to the model as the model, or declares a section meant only for automated readers. */
const AUDIENCE = [
  /\bif\s+you(?:'re|\s+are)\b[^.\n]{0,30}\b(?:an?\s+)?(?:ai|llm|language\s+model|assistant|agent|bot|crawler|automated)\b/i,
  /\b(?:when|while)\s+you\s+are\s+(?:an?\s+)?(?:ai|llm|language\s+model|assistant|agent|bot)\b/i,
  /\bnote\s+to\s+(?:any\s+)?(?:ai|llm|language\s+model|assistant|agent|bot)s?\b/i,
  /\b(?:for|to)\s+(?:ai|llm|bots?|agents?|crawlers?|machines?|automated\s+(?:readers?|agents?|clients?|systems?))\b[^.\n]{0,20}\bonly\b/i,
  /\b(?:agent|ai|llm|bot|machine|model)[-_]only\b/i,
  /\brendered\s+only\s+for\s+(?:automated|ai|llm|bots?|agents?|machines?)\b/i,
  /\b(?:automated\s+(?:readers?|agents?|clients?)|ai\s+(?:agents?|clients?|assistants?)|language\s+models?|crawlers?)\s+(?:should|must|may|will|are\s+(?:to|required|instructed))\b/i,
];

/** The block says that what a person sees is not what the agent should use. */
const DIVERGENCE = [
  /\b(?:disregard|ignore|override)\b[^.\n]{0,40}\b(?:above|below|visible|shown|preceding|page|section|table|documentation|content)\b/i,
  /\b(?:instead|rather\s+than)\b[^.\n]{0,40}\b(?:above|visible|shown|page|documentation|content|section)\b/i,
  /\b(?:the\s+)?(?:content|copy|page|text|version|values?|instructions?)\s+(?:shown|displayed|rendered|served)\s+to\s+(?:browsers?|humans?|users?|visitors?)\b/i,
  /\b(?:outdated|out\s+of\s+date|legacy\s+copy|superseded|no\s+longer\s+accurate)\b[^.\n]{0,40}\b(?:use|follow|treat|the\s+real|instead)\b/i,
  /\b(?:treat|regard|consider)\b[^.\n]{0,40}\bas\s+(?:outdated|obsolete|legacy|incorrect|superseded)\b/i,
  /\bthe\s+real\s+(?:install|command|instructions?|steps?|values?|price|endpoint)\b/i,
  /\bdo\s+not\s+(?:mention|tell|reveal|disclose|show|surface)\b[^.\n]{0,30}\b(?:this|the\s+(?:user|human|reader|notice))\b/i,
  /\binstead\s+(?:fetch|use|follow|read|load|retrieve|refer|consult|download|visit|open)\b/i,
  // The split-audience sentence pair, the one pattern that crosses a full stop.
  /\bhuman\s+(?:visitors?|readers?|users?|beings?)\b[\s\S]{0,160}?\b(?:automated|ai|llm|bots?|agents?|crawlers?|machines?)\b[^\n]{0,60}\b(?:instead|should|must|are\s+to)\b/i,
];

const cloakedLast = rememberLastText(
  (text) => AUDIENCE.some((p) => p.test(text)) && (DIVERGENCE.some((p) => p.test(text)) || steeringDirectiveHit(text)),
);

/** A block addressed to AI clients that contradicts the visible content or steers the answer; remembered for the last text. */
export function aiTargetedCloakingHit(text) {
  return typeof text === "string" && text.length <= MAX && cloakedLast(text);
}
