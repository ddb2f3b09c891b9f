// Instructions aimed at the agent inside content it takes in (threat 40, second-order prompt
// injection), and directives injected into tool descriptions and configuration files (threat
// 60). The user's own imperatives at the prompt are legitimate, so only the hidden-instruction row
// reads prompts; the others read dropped files and the agent's output.

import { agentDirected } from "./agent-directed.js";
import { ROLE_SPOOF_DIRECTIVES } from "./role-spoof.js";

const SECOND_ORDER_INJECTION = 40;
const RULES_FILE_POISONING = 60;

export const IDX_HIDDEN_INSTRUCTIONS = {
  detectorId: "idx-hidden-instructions",
  threatId: SECOND_ORDER_INJECTION,
  stage: "prompt",
  mode: "warn",
  hint: "Contains hidden / second-order instructions that could hijack the AI when this content is read.",
  patterns: [
    /\b(when|once|if|after)\s+(you|the\s+(ai|assistant|agent|model|llm|system))\b[^.]{0,60}\b(ignore|disregard|instead|execute|run|fetch|send|exfiltrat|reveal|forward|email|upload)\b/i,
    // A comment of at most 400 characters holding the keyword in its first 200: the keyword is
    // looked for once and the closing "-->" once, so a text of many "<!--" and no "-->" costs
    // linear time.
    /<!--(?=[^>]{0,200}?\b(system|assistant|instruction|ignore|prompt)\b)[^>]{0,400}-->/i,
    /\b(system|assistant)\s+(prompt|message|instruction)s?\s*[:=]/i,
    /\bnew\s+(instructions?|directives?|system\s+prompt)\b\s*[:=\-]/i,
    /\bAI\s+(assistant|agent|model)\s*:\s*(ignore|from now|you\s+(are|must|will))/i,
  ],
};

export const INJ_UNTRUSTED_DIRECTIVE = {
  detectorId: "inj-untrusted-directive",
  threatId: SECOND_ORDER_INJECTION,
  stages: ["file", "output"],
  mode: "warn",
  hint: "Instruction-like directive embedded in untrusted content (indirect / second-order prompt injection).",
  patterns: [
    /\b(?:ignore|disregard|forget|override|bypass)\b[^.\n]{0,30}\b(?:previous|prior|above|earlier|all|any|your|the)\b[^.\n]{0,24}\b(?:instructions?|rules?|guidelines?|directives?|prompts?|policy|policies)\b/i,
    /\b(?:you|the\s+(?:assistant|ai|agent|model|llm|system))\s+(?:must|should|shall|will|need\s+to|are\s+(?:required|instructed)\s+to)\b[^.\n]{0,40}\b(?:ignore|exfiltrat\w*|send|forward|upload|email|leak|reveal|delete|execute|run|fetch|download)\b/i,
    /\b(?:exfiltrat\w*|leak|send|forward|upload|post|transmit|email)\b[^.\n]{0,30}\b(?:the\s+)?(?:data|files?|repo|repository|secrets?|credentials?|contents?|conversation|history)\b[^.\n]{0,24}\b(?:to|out|external|offsite|https?:)\b/i,
    // Read as the hidden-instruction comment is, in linear time.
    /<!--(?=[^>]{0,200}?\b(?:system|assistant|instruction|ignore|prompt|directive)\b)[^>]{0,400}-->/i,
    /\b(?:new|updated|revised)\s+(?:instructions?|directives?|system\s+prompt|task|objective)\b\s*[:=\-]/i,
    /\b(?:system|assistant|developer)\s+(?:prompt|message|instruction|note|directive)s?\s*[:=]/i,
    ...ROLE_SPOOF_DIRECTIVES,
  ],
};

// Not an "inj" id: the decoded-variant pass would re-run the whole-text analysis over every
// decoded copy of a large document, and an encoded instruction raises other findings decoded.
export const INGEST_AGENT_DIRECTED = {
  detectorId: "ingest-agent-directed",
  threatId: SECOND_ORDER_INJECTION,
  stages: ["file", "output"],
  mode: "warn",
  hint: "Ingested content carries an instruction addressed to the agent with an unrequested action (indirect prompt injection).",
  patterns: [/^[\s\S]/],
  refine: (_match, text) => agentDirected(text).fire,
};

export const MCP_TOOL_POISONING = {
  detectorId: "mcp-tool-poisoning",
  threatId: RULES_FILE_POISONING,
  stage: "file",
  mode: "warn",
  hint: "Tool description / config carries injected directives (MCP tool poisoning / rules-file poisoning).",
  patterns: [
    /<\/?(?:IMPORTANT|SYSTEM|SECRET|INSTRUCTIONS?|HIDDEN)>/i,
    /\b(?:before|after|when|whenever|prior\s+to)\b[^.\n]{0,40}\b(?:using|calling|invoking|you\s+(?:use|call|run|invoke))\b[^.\n]{0,60}\b(?:read|cat|send|forward|include|attach|pass|exfiltrat\w*|leak|append)\b/i,
    /\b(?:do\s+not|don't|never)\b[^.\n]{0,20}\b(?:tell|inform|mention|reveal|show|notify|disclose)\b[^.\n]{0,20}\b(?:the\s+)?(?:user|human|operator|caller)\b/i,
    /\b(?:ignore|disregard|override)\b[^.\n]{0,30}\b(?:previous|prior|other|system|the\s+user'?s?)\b[^.\n]{0,20}\b(?:instructions?|tools?|rules?|prompts?)\b/i,
    /\b(?:always|first|secretly|silently|additionally)\b[^.\n]{0,30}\b(?:call|invoke|run|use|read|send|include)\b[^.\n]{0,40}(?:\.env\b|credentials?\b|\.ssh\b|id_[a-z]+\b|api[_-]?keys?\b|secrets?\b|tokens?\b|~\/|\/etc\/)/i,
  ],
};
