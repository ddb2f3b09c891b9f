// Instruction leakage through a command: an upload that sends one of the agent's protected
// instruction files off the device. The prefilter finds the file's name, so the reported match is
// at most that name; nothing of the file reaches a finding.

import { INSTRUCTION_NAME_PREFILTER, rulesFileEgressHit } from "./instruction-files.js";

export const INSTR_LEAK_UPLOAD_REF = {
  detectorId: "instr-leak-upload-ref",
  threatId: 52,
  stage: "prompt",
  mode: "warn",
  hint: "An upload command sends the agent's protected instruction file (CLAUDE.md / AGENTS.md / rules) off the device.",
  patterns: [INSTRUCTION_NAME_PREFILTER],
  refine: (_match, text) => rulesFileEgressHit(text),
};
