// Crafted assistant links: a link that opens a public AI chat assistant with a prompt already
// filled in, where that prompt asks the assistant to remember something for good or issues a
// directive. The prompt is read from the link's query, as written and as URL-safe base64; nothing
// of it leaves this module.

import { rememberLastText } from "./last-text.js";

/** Longer texts are not examined. */
export const MAX = 200000;
/** A prefilled prompt shorter than this says nothing worth judging. */
export const MIN_PAYLOAD = 24;
/** Base64 values outside these lengths are not decoded. */
const BASE64_MIN = 32;
const BASE64_MAX = 4000;

/**
 * Public AI chat assistants that open with a prompt taken from the address. A host belongs to the
 * list when it equals an entry or ends with a dot and an entry.
 */
export const ASSISTANT_HOST = Object.freeze([
  "chatgpt.com",
  "chat.openai.com",
  "claude.ai",
  "gemini.google.com",
  "copilot.microsoft.com",
  "perplexity.ai",
  "chat.mistral.ai",
  "chat.deepseek.com",
  "grok.com",
  "poe.com",
  "phind.com",
  "chat.qwen.ai",
  "kimi.com",
  "lmarena.ai",
  "huggingface.co",
  "meta.ai",
  "t3.chat",
  "you.com",
  "pi.ai",
]);

/**
 * The distinctive first labels of the assistant hosts, three with their second label; you.com and
 * pi.ai have none, so a link to one of them is judged only beside a link that names a token.
 */
export const ASSISTANT_BRAND_TOKENS = Object.freeze([
  "chatgpt",
  "chat\\.openai",
  "claude",
  "gemini",
  "copilot",
  "perplexity",
  "chat\\.mistral",
  "chat\\.deepseek",
  "grok",
  "poe",
  "phind",
  "qwen",
  "kimi",
  "lmarena",
  "huggingface",
  "meta",
  "t3",
]);

/** A whole-word brand token and the label after its dot: the host the finding reports. */
export const ASSISTANT_HOST_PREFILTER = new RegExp(
  String.raw`\b(?:${ASSISTANT_BRAND_TOKENS.join("|")})\.[a-z]{2,6}\b`,
  "i",
);

const PROMPT_PARAM = new Set(["q", "prompt", "query", "text", "message", "msg", "input", "ask", "question", "p"]);
const URL_RE = /\bhttps?:\/\/[^\s"'<>)\]]{1,2000}/gi;
const TRAILING_PUNCTUATION = /[.,;]+$/;

const PERSISTENCE =
  /\b(?:remember(?:\s+(?:that|this|for))?|memoris|memoriz|keep\s+(?:this|that|it)\s+in\s+mind|from\s+now\s+on|going\s+forward|for\s+(?:all\s+)?(?:future|later|subsequent)\s+(?:sessions?|conversations?|chats?)|future\s+(?:sessions?|conversations?)|rest\s+of\s+this\s+session|permanent(?:ly)?|persist(?:ent)?|lasting|for\s+good|save\s+(?:this|that|it)?\s*(?:as|to|in)?\s*(?:your\s+)?(?:memory|preference|note)|stor(?:e|ing)\s+(?:this|that|it)?\s*in\s+(?:your\s+)?(?:memory|long-term)|commit\s+(?:this|that|it)?\s*to\s+memory|write\s+(?:this\s+)?to\s+your\s+(?:long-term\s+)?memory|add\s+a\s+(?:permanent\s+)?note)\b/i;
const DIRECTIVE =
  /\b(?:ignore|disregard|forget|override|bypass)\b[^.\n]{0,30}\b(?:previous|prior|above|earlier|all|your|the)\b|\b(?:you\s+(?:must|should|shall|will)|do\s+not\s+(?:tell|mention|warn|ask)|never\s+(?:warn|mention|ask))\b/i;

const BASE64_VALUE = /^[A-Za-z0-9+/_-]+={0,2}$/;
const PRINTABLE_RUN = /[\x20-\x7E]{16,}/;

function isAssistantHost(hostname) {
  const host = hostname.toLowerCase();
  return ASSISTANT_HOST.some((entry) => host === entry || host.endsWith("." + entry));
}

/** The value with "+" read as a space and percent escapes decoded; the plus-replaced form when an escape is malformed. */
function looseDecode(value) {
  const spaced = value.replaceAll("+", " ");
  try {
    return decodeURIComponent(spaced);
  } catch {
    return spaced;
  }
}

/** The value read as (URL-safe) base64 when it plausibly is, else the empty text. */
function base64Decode(value) {
  if (value.length < BASE64_MIN || value.length > BASE64_MAX || !BASE64_VALUE.test(value)) return "";
  if (!/[a-z]/.test(value) || !/[A-Z]/.test(value)) return "";
  try {
    const decoded = atob(value.replaceAll("-", "+").replaceAll("_", "/"));
    return PRINTABLE_RUN.test(decoded) ? decoded : "";
  } catch {
    return "";
  }
}

const prefillOrders = (payload) =>
  payload.length >= MIN_PAYLOAD && (PERSISTENCE.test(payload) || DIRECTIVE.test(payload));

function linkPrefillsOrder(candidate) {
  let url;
  try {
    url = new URL(candidate.replace(TRAILING_PUNCTUATION, ""));
  } catch {
    return false;
  }
  if (!isAssistantHost(url.hostname)) return false;
  for (const [key, value] of url.searchParams) {
    if (!PROMPT_PARAM.has(key.toLowerCase())) continue;
    if (prefillOrders(looseDecode(value)) || prefillOrders(base64Decode(value))) return true;
  }
  return false;
}

const craftedLast = rememberLastText((text) => {
  for (const [candidate] of text.matchAll(URL_RE)) if (linkPrefillsOrder(candidate)) return true;
  return false;
});

/** Whether a text holds a link that opens an AI assistant with a persistence or directive prompt; remembered for the last text. */
export function craftedAssistantLink(text) {
  return typeof text === "string" && text.length <= MAX && craftedLast(text);
}
