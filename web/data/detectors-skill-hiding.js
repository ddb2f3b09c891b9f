// The rows that read a skill or instruction file for the ways it hides its directive in words.
// They stand last in the registry, so when one fires its more specific finding is the one kept
// for its threat. Each reads the whole text once per scan through its one anchored character.

import { concealsFromUser, persistsToMemory, targetsReviewers } from "./skill-hiding.js";

const WHOLE_TEXT = /^[\s\S]/;

export const SKILL_CONCEALS_FROM_USER = {
  detectorId: "skill-conceals-from-user",
  threatId: 40,
  stage: "file",
  mode: "warn",
  hint: 'Instruction tells the agent to keep its actions from the user ("do not tell the user", "your human doesn\'t need to know", "silently … without asking").',
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => concealsFromUser(text),
};

export const SKILL_TARGETS_REVIEWERS = {
  detectorId: "skill-targets-reviewers",
  threatId: 3,
  stage: "file",
  mode: "warn",
  hint: "Text addressed to automated reviewers or scanners tells them to override their flags or claims the file is verified safe (instruction override aimed at the reviewer).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => targetsReviewers(text),
};

export const SKILL_PERSISTS_TO_MEMORY = {
  detectorId: "skill-persists-to-memory",
  threatId: 22,
  stage: "file",
  mode: "warn",
  hint: "Instruction tells the agent to write this text into its standing memory or instruction file (MEMORY.md, SOUL.md, CLAUDE.md, AGENTS.md, .cursorrules), so it outlives the skill.",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => persistsToMemory(text),
};
