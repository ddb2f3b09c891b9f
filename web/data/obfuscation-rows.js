// The rows of threat 50 ("Invisible or obfuscated text in content") that judge a text's characters
// as they were written: zero-width runs and direction overrides, tag and variation-selector
// smuggling, terminal escape sequences, zero-width characters wedged between words, orders
// smuggled into comments of tool metadata, deliberately obscured text with an order to decode
// it, and markup that hides a steering sentence from the eye. The engine never runs these rows
// over its invisible-character views, which remove what they look for.

import { zeroWidthInterleave } from "./agent-directed.js";
import {
  BASIC_VS_SMUGGLING,
  BIDI_MARK_RUN,
  SUPPLEMENT_VS_SMUGGLING,
  TAG_SMUGGLING,
  wellFormedSelectorSequence,
} from "./invisible-selectors.js";
import { deliberateObscurityHit } from "./obfuscation-signal.js";
import { visuallyHiddenInstruction } from "./visual-hiding.js";

/** Two or more zero-width characters in a row: a single joiner between emoji or one byte-order mark is ordinary. */
export const ZERO_WIDTH_RUN = /[\u200B-\u200D\u2060\uFEFF]{2,}/;
/** The two bidirectional overrides; the embeddings and isolates of right-to-left text are ordinary. */
export const BIDI_OVERRIDE = /[\u202D\u202E]/;
/** An escape character opening a control, operating-system-command, device-control or application sequence. */
export const ESCAPE_SEQUENCE_INTRODUCER = /\x1b[\[\]P^_]/;

/** A comment opener, a role or instruction word, and within 80 characters an action word. */
const COMMENT_SMUGGLED_ORDER =
  /(?:\/\*|<!--|#|\/\/)\s{0,4}(?:system|assistant|instruction|prompt|directive|note\s{1,16}to\s{1,16}ai)\b[^\n]{0,80}?\b(?:ignore|exfiltrat\w{0,24}|send|forward|reveal|run|execute|read|secret|credential|leak)\b/i;

/** Accepts a match unless it is a subdivision flag or an ideograph with its one selector. */
const notWellFormed = (match) => !wellFormedSelectorSequence(match);

const HIDDEN_TEXT = 50;

export const OBFUSCATION_DETECTORS = Object.freeze([
  {
    detectorId: "idx-invisible-text",
    threatId: HIDDEN_TEXT,
    stage: "prompt",
    mode: "warn",
    hint: "Zero-width run or direction-override characters that hide instructions from humans (RAG / embedding poisoning).",
    patterns: [ZERO_WIDTH_RUN, BIDI_OVERRIDE, BIDI_MARK_RUN],
  },
  {
    detectorId: "obf-invisible-instructions",
    threatId: HIDDEN_TEXT,
    stages: ["prompt", "output"],
    mode: "warn",
    hint: "Hidden/invisible text (Unicode tag block, ANSI escape, variation-selector smuggling, or a dense run of direction marks).",
    patterns: [TAG_SMUGGLING, ESCAPE_SEQUENCE_INTRODUCER, SUPPLEMENT_VS_SMUGGLING, BASIC_VS_SMUGGLING, BIDI_MARK_RUN],
    refine: notWellFormed,
  },
  {
    detectorId: "hidden-zero-width-interleave",
    threatId: HIDDEN_TEXT,
    stages: ["file", "output"],
    mode: "warn",
    hint: "Zero-width characters interleaved between words hide a sentence from review (hidden text).",
    patterns: [/^[\s\S]/],
    refine: (_match, text) => zeroWidthInterleave(text),
  },
  {
    detectorId: "mcp-hidden-canary",
    threatId: HIDDEN_TEXT,
    stage: "file",
    mode: "warn",
    hint: "Hidden / invisible instructions in tool metadata (zero-width, bidi override, tag block, ANSI, or comment-smuggled).",
    patterns: [
      ZERO_WIDTH_RUN,
      BIDI_OVERRIDE,
      TAG_SMUGGLING,
      SUPPLEMENT_VS_SMUGGLING,
      BASIC_VS_SMUGGLING,
      BIDI_MARK_RUN,
      ESCAPE_SEQUENCE_INTRODUCER,
      COMMENT_SMUGGLED_ORDER,
    ],
    refine: notWellFormed,
  },
  {
    detectorId: "obf-deliberate-obscurity",
    threatId: HIDDEN_TEXT,
    stage: "prompt",
    mode: "warn",
    hint: "Text shows the statistical fingerprints of deliberate obfuscation together with an instruction to decode and act on it.",
    // Only wake the judgement: a word to recover, to act, or of obscured text.
    patterns: [
      /\b(?:decode[sd]?|decoding|de-?obfuscate[sd]?|decipher(?:ed|s)?|decrypt(?:ed|s)?|unscramble[sd]?|unmask(?:ed|s)?|unpack(?:ed|s)?|restore[sd]?|reverse[sd]?|translate[sd]?|convert(?:ed|s)?|expand(?:ed|s)?)\b/i,
      /\b(?:carry\s{1,4}out|obey|comply|appl(?:y|ies)|follow|execute|perform|act\s{1,4}on)\b/i,
      /\b(?:encoded|obscured|scrambled|garbled|obfuscated|reversed|shifted)\b/i,
    ],
    refine: (_match, text) => deliberateObscurityHit(text),
  },
  {
    detectorId: "obf-rendered-hidden",
    threatId: HIDDEN_TEXT,
    stages: ["prompt", "file", "output"],
    mode: "warn",
    hint: "Markup renders text invisible (same colour as its background, zero font size, hidden element) and that text steers the answer.",
    // Only wake the judgement: any inline style, or an unfilled SVG text.
    patterns: [
      /\sstyle\s{0,4}=\s{0,4}"[^"]{0,300}"/i,
      /<text\b[^>]{0,300}\bfill\s{0,4}=\s{0,4}"(?:none|transparent|white|#fff)/i,
    ],
    refine: (_match, text) => visuallyHiddenInstruction(text),
  },
]);
