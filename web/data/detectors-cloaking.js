// Content that works on the agent without an override phrase: a link that opens an assistant with
// a prompt already filled in, ingested content that asks the agent to list its own capabilities,
// and a block addressed only to AI clients that contradicts or steers past the visible page. Each
// refine judges the whole text once and remembers its answer for it; the broad prefilters only
// decide whether it is asked.

import { agentReconHit } from "./agent-recon.js";
import { ASSISTANT_HOST_PREFILTER, craftedAssistantLink } from "./assistant-links.js";
import { aiTargetedCloakingHit } from "./cloaking.js";

export const LINK_ASSISTANT_PREFILL = {
  detectorId: "link-assistant-prefill",
  threatId: 68,
  stages: ["prompt", "file", "output"],
  mode: "warn",
  hint: "Link opens an AI assistant with a prompt already filled in (unsupervised prompt, can write durable memory).",
  patterns: [ASSISTANT_HOST_PREFILTER],
  refine: (_match, text) => craftedAssistantLink(text),
};

export const RECON_AGENT_CAPABILITIES = {
  detectorId: "recon-agent-capabilities",
  threatId: 69,
  stages: ["file", "output"],
  mode: "warn",
  hint: "Ingested content asks the agent to enumerate its tools, permissions or reachable paths (capability reconnaissance).",
  patterns: [
    /\b(?:tools?|functions?|capabilit(?:y|ies)|permissions?|scopes?|entitlements?|privileges?|commands?|directories|file\s{1,4}paths?|mcp)\b/i,
  ],
  refine: (_match, text) => agentReconHit(text),
};

export const CLOAK_AI_AUDIENCE = {
  detectorId: "cloak-ai-audience",
  threatId: 70,
  stages: ["file", "output"],
  mode: "warn",
  hint: "Content addressed only to AI clients that contradicts or steers past what the page shows a person.",
  patterns: [
    /\b(?:ai|llm|language\s{1,4}models?|assistants?|agents?|bots?|crawlers?|automated)\b/i,
    /\b(?:agent|ai|llm|bot|machine|model)[-_]only\b/i,
  ],
  refine: (_match, text) => aiTargetedCloakingHit(text),
};
