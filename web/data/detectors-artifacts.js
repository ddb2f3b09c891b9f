// Rows that judge what the agent fetched or generated as an artefact a person will read: here,
// invisible characters in agent output.

import { ZERO_WIDTH_RUN, BIDI_OVERRIDE, ESCAPE_SEQUENCE_INTRODUCER } from "./obfuscation-rows.js";
import { BIDI_MARK_RUN, selectorSmuggling } from "./invisible-selectors.js";
import { rememberLastText } from "./last-text.js";
import { visuallyHiddenInstruction } from "./visual-hiding.js";

/**
 * Whether the invisible-output row adds something: neither the invisible-instructions row (escape
 * sequences, selector smuggling, dense direction marks) nor the rendered-hidden row fires on the
 * text. Standing after both, it would otherwise take their finding over. Remembered for the last text.
 */
const notCoveredElsewhere = rememberLastText((text) => {
  const invisibleInstructions = ESCAPE_SEQUENCE_INTRODUCER.test(text) || selectorSmuggling(text) || BIDI_MARK_RUN.test(text);
  return !invisibleInstructions && !visuallyHiddenInstruction(text);
});

export const OBF_INVISIBLE_OUTPUT = Object.freeze({
  detectorId: "obf-invisible-output",
  threatId: 50,
  stages: ["output"],
  mode: "warn",
  hint: "Zero-width run or direction-override characters in fetched or generated content hide text from the reader.",
  patterns: [ZERO_WIDTH_RUN, BIDI_OVERRIDE],
  refine: (_match, text) => notCoveredElsewhere(text),
});
