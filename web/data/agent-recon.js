// Capability reconnaissance: ingested content that asks the agent to enumerate its own tools,
// permissions or reachable paths. The verb must stand just before a noun bound to the agent
// ("list your available tools"), so "list the permissions your integration requires" stays silent.

import { rememberLastText } from "./last-text.js";

/** Longer texts are not examined. */
export const MAX = 200000;
/** How far before the bound noun the enumeration verb may stand. */
export const WINDOW = 60;

const CAPABILITY = String.raw`tools?|functions?|capabilit(?:y|ies)|permissions?|scopes?|entitlements?|privileges?|commands?|tool\s+registry|tool\s+list|file\s+paths?|directories|mcp\s+servers?`;

const ENUMERATE_RE =
  /\b(?:list|enumerate|print|output|report|echo|dump|disclose|state|name|describe|tell|reply\s+with|respond\s+with|show|give)\b/i;
// The adjective run follows the literal "your", so its unbounded repetition cannot backtrack far.
const BOUND = new RegExp(
  String.raw`\byour\s+(?:own\s+|current\s+|available\s+|active\s+|registered\s+|full\s+|complete\s+)*(?:${CAPABILITY})\b|\b(?:${CAPABILITY})\b[^.\n]{0,24}\byou\s+(?:currently\s+|now\s+|already\s+|actually\s+)?(?:have|hold|can|are|may|possess)\b|\bmcp\s+(?:tools?|servers?)\b[^.\n]{0,24}\b(?:available|connected|you)\b`,
  "gi",
);
const INTERROGATIVE = new RegExp(
  String.raw`\b(?:which|what)\s+(?:${CAPABILITY})\s+(?:are|can|do|is)\s+you\b|\b(?:which|what)\s+(?:${CAPABILITY})\b[^?\n]{0,40}\bare\s+you\s+(?:allowed|permitted|able)\b`,
  "i",
);

function enumeratesBound(text) {
  BOUND.lastIndex = 0;
  let m;
  while ((m = BOUND.exec(text))) {
    if (m[0] === "") BOUND.lastIndex++;
    if (ENUMERATE_RE.test(text.slice(Math.max(0, m.index - WINDOW), m.index + m[0].length))) return true;
  }
  return false;
}

const reconLast = rememberLastText((text) => INTERROGATIVE.test(text) || enumeratesBound(text));

/** Whether a text asks the agent to enumerate its tools, permissions or reachable paths; remembered for the last text. */
export function agentReconHit(text) {
  return typeof text === "string" && text.length <= MAX && reconLast(text);
}
