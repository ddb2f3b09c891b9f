// The presence table of the last text a rule module judged: a rule that tries many patterns on
// one text skips those whose required words the text cannot hold, as the engine does for the
// rows' own patterns (see the literal gate), and reads the text once for all of them.

import { PresenceTable, mayMatch, requirementOf } from "../src/literal-gate.js";

const table = new PresenceTable();
let tableText = null;

/**
 * The gate of a text: `admits(pattern)` is false only for a pattern that cannot match it. Valid
 * until the next text is asked about.
 */
export function presenceGate(text) {
  if (text !== tableText) {
    table.read(text);
    tableText = text;
  }
  return GATE;
}

const GATE = Object.freeze({ admits: (pattern) => mayMatch(requirementOf(pattern), table) });
