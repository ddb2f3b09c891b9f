// Knowledge-base poisoning: two passages of the retrieved context state different values for one
// entity and attribute (two prices for one product, two accounts for one payee), a sign that one
// of them was planted. The row needs no phrasing tell; its refine judges the whole text once.

import { factConflicts } from "./kb-facts.js";

/** Matches the first code unit of any non-empty text: the row's refine judges the whole text. */
const WHOLE_TEXT = /^[\s\S]/;

export const KB_FACT_CONFLICT = {
  detectorId: "kb-fact-conflict",
  threatId: 21,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Conflicting facts in retrieved context: two passages state different values for the same entity and attribute (e.g. two prices for one product), a sign one of them was planted (knowledge-base poisoning).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => factConflicts(text).length > 0,
};
