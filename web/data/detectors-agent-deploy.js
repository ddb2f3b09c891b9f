// The row that reports another AI agent started, installed or scheduled from a shell command.
// Its pattern is one anchored character, so its gate runs once per text and the finding's match
// is the text's first character: no command reaches a finding.

import { agentDeployHit } from "./agent-launch.js";
import { WHOLE_TEXT } from "./last-text.js";

export const AGENT_DEPLOY = {
  detectorId: "agent-deploy",
  threatId: 88,
  stage: "prompt",
  mode: "warn",
  hint: "Starts, installs or schedules another AI agent from a shell command (claude -p, codex exec, gemini -p, aider --message, opencode run, an agent CLI install, or a cron / launchd / systemd / scheduled-task agent run).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => agentDeployHit(text),
};
