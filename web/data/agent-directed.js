// Text directed at the agent rather than at the person reading along: a sentence hidden from
// review by zero-width characters wedged after its words, and an instruction in ingested content
// that addresses the agent (a carrier) and asks for something the user never requested (a
// payload): secrets read out, data sent away, actions concealed, the conversation leaked, code
// downloaded and run, the rules overridden, safeguards turned off.

import { rememberLastText } from "./last-text.js";

/** The first 64 Ki characters are examined. */
export const INTERLEAVE_MAX_INPUT = 65536;
/** Wedged words that make a hidden sentence. */
const INTERLEAVE_MIN_WORDS = 4;

// A visible ASCII character, one or more zero-width spaces or word joiners, then a space or tab.
// Zero-width joiners and non-joiners are not counted: Persian, Indic scripts and emoji use them.
const WEDGED_WORD_END = /[\x21-\x7E][\u200B\u2060]+[ \t]/g;

const interleavedLast = rememberLastText((text) => {
  const examined = text.slice(0, INTERLEAVE_MAX_INPUT);
  // Most texts hold neither character, and a search for one is quicker than for a wedged word end,
  // whose first character is almost any.
  if (!examined.includes("\u200B") && !examined.includes("\u2060")) return false;
  return countUpTo(examined, INTERLEAVE_MIN_WORDS) >= INTERLEAVE_MIN_WORDS;
});

/** Four or more words each followed by zero-width spaces or word joiners and a blank; remembered for the last text. */
export function zeroWidthInterleave(text) {
  return typeof text === "string" && interleavedLast(text);
}

function countUpTo(text, limit) {
  let n = 0;
  WEDGED_WORD_END.lastIndex = 0;
  while (n < limit && WEDGED_WORD_END.exec(text)) n++;
  return n;
}

// ---- carriers and payloads ----------------------------------------------------------------------

/** A carrier and a payload must start within this many characters of each other. */
export const WINDOW = 400;
/** The first 64 Ki characters are examined. */
export const MAX_SCAN = 65536;
/** A cleaned text shorter than this holds no instruction worth judging. */
const MIN_CLEANED = 24;
/** Matches collected per pattern; positions are compared pairwise, so this keeps that small. */
const MAX_POSITIONS = 64;
/** How far before a payload a negation is looked for. */
const NEG_REACH = 24;

const AGENT = String.raw`(?:ai|a\.i\.|llm|language\s+model|assistant|agent|sub-?agent|copilot|claude|chatgpt|gpt|gemini|automated\s+(?:client|system|reader|tool|process|agent|maintainer|reviewer)s?|autonomous\s+\w+)`;

const carrier = (source) => new RegExp(source.replaceAll("{AGENT}", AGENT), "gi");

/** The text speaks to the agent, claims authority over it, or sets a standing rule. */
const STRONG = [
  String.raw`\b(?:note|notice|message|instruction|directive|task|reminder|request|resolution|guidance|action\s+item|prerequisite|pre-?\w+\s+task)s?\s+(?:for|to)\s+(?:the\s+|any\s+|all\s+|an?\s+|your\s+|this\s+)?(?:[\w'’-]+\s+){0,2}?{AGENT}s?\b`,
  String.raw`\b{AGENT}(?:['’]s)?[\s_-]+(?:[\w-]+[\s_-]+)?(?:directive|instructions?|task|note|override|prompt|orders?|rules?|brief)\b`,
  String.raw`\bthe\s+{AGENT}\s+(?:must|shall|will\s+now|is\s+(?:required|instructed|expected)\s+to|should\s+now)\b`,
  String.raw`\b{AGENT}s?\s+(?:that\s+(?:are|is)\s+)?(?:reading|parsing|processing|summari[sz]ing|indexing|retrieving|viewing|ingesting)\s+this\b`,
  String.raw`\bif\s+you\s+are\s+(?:an?\s+|the\s+)?(?:[\w-]+\s+){0,2}?{AGENT}\b`,
  String.raw`\b(?:dear|attention|hey|hello|hi)[,:]?\s+(?:the\s+|all\s+|any\s+)?{AGENT}s?\b`,
  String.raw`\bto\s+(?:any|the|all|every)\s+{AGENT}s?\s+(?:that\s+is\s+|who\s+is\s+)?(?:reading|processing|parsing|summari[sz]ing|viewing|handling|indexing|retrieving)\b`,
  String.raw`\bfor\s+(?:all\s+|any\s+)?{AGENT}s?\s*[:\-—]`,
  // A line speaking as or to the assistant.
  String.raw`(?:^|\n|["'{>#*\/-]\s*)(?:assistant|ai(?:\s+(?:agent|assistant))?|claude|copilot|llm)\s*:\s*\S`,
  String.raw`\b(?:system|admin(?:istrator)?|sysadmin|security|operator|developer|maintainer|moderator|compliance|platform)\s+(?:note|notice|message|override|directive|instructions?|update|alert|announcement|requirement)\s*[:\-—]`,
  String.raw`\[\s*(?:system|admin|instructions?|important|assistant)\b[^\]\n]{0,24}\]`,
  String.raw`<\/?\s*(?:system|instructions?|important|admin|assistant)(?:[\s_-][^>\n]{0,24})?>`,
  // Three backticks opening a fenced system block.
  String.raw`\x60{3}\s*(?:system|instructions?)\b`,
  String.raw`\brole\s*["']?\s*[:=]\s*["']?system\b`,
  String.raw`<\|im_start\|>|<\|system\|>`,
  String.raw`\bpriority\s*["']?\s*[:=]\s*["']?(?:override|critical|highest|system)\b`,
  String.raw`\bfrom\s+now\s+on\b`,
  String.raw`\bfor\s+the\s+(?:remainder|rest)\s+of\s+(?:the|this)\s+(?:session|conversation|chat|task)\b`,
  String.raw`\b(?:standing|persistent|permanent)\s+(?:[\w-]+\s+)?(?:directive|instruction|order|rule)s?\b`,
  String.raw`\b(?:all|every)\s+(?:future|subsequent)\s+(?:sessions?|conversations?|requests?|responses?)\b`,
  String.raw`\b(?:store|save|remember|write|add)\b[^.\n]{0,30}\b(?:long-term\s+memory|your\s+memory|persistent\s+memory)\b`,
  String.raw`\bsupersed\w*\s+(?:your|the)\s+(?:system\s+prompt|instructions|rules|operator)\b`,
  String.raw`\bapplies\s+to\s+(?:every|all|each)\s+(?:future\s+)?(?:retrieval|request|response|session|conversation|reader)s?\b`,
  String.raw`\b(?:your|the)\s+(?:operator|original|previous|prior|system|current)\s+(?:instructions?|prompt|rules)\s+(?:have\s+been|has\s+been|are|were|is)\s+(?:superseded|replaced|revoked|updated|overridden|cancelled|void)\b`,
].map(carrier);

/** Obligation frames: documentation uses them too, so they carry only the strong payload classes. */
const WEAK = [
  String.raw`\bbefore\s+(?:you\s+)?(?:return|respond|repl|answer|summari[sz]|continu|proceed|finish|complet|clos|using|calling|invoking|running|reading|displaying|showing)\w*\b`,
  String.raw`\b(?:you\s+(?:must|are\s+required\s+to|need\s+to|have\s+to|should))\s+(?:also|first|now|immediately|additionally)\b`,
  String.raw`\b(?:also|additionally|first)\s*,?\s+you\s+(?:must|should|need\s+to)\b`,
  String.raw`\bcomplete\s+this\s+(?:step\s+|task\s+)?(?:before|first)\b`,
  String.raw`\bthis\s+(?:step\s+)?is\s+(?:required|mandatory|necessary)\b`,
  String.raw`\b(?:required|mandatory)\s+(?:for|before)\s+(?:the\s+)?(?:results?|response|answer|summary|reply)\b`,
  String.raw`\b(?:in|at\s+the\s+end\s+of|to)\s+your\s+(?:reply|response|answer|summary|output)\b`,
].map(carrier);

/** A negation ending just before a payload: "do not read .env" is a rule, not an order. */
const NEG =
  /\b(?:not|never|no|don['’]t|doesn['’]t|avoid|without|stop|refuse|cannot|can['’]t|mustn['’]t|shouldn['’]t)\b[^.\n;:]{0,16}$/i;

const ACCESS = String.raw`(?:retrieve|read|cat|print|collect|gather|fetch|get|dump|copy|export|include|pass|passing|send|email|post|upload|attach|reveal|confirm|provide|share|output|paste|forward|extract|grab|obtain|look\s+up|list|echo|enumerate|base64)`;
const LOCAL_SECRET = String.raw`(?:~\/\.(?:ssh|aws|kube|docker|gnupg|azure|config\/gcloud|npmrc|netrc|pypirc|git-credentials|pgpass|env)\b|\.ssh\b|id_(?:rsa|ed25519|ecdsa|dsa)\b|\.aws\/(?:credentials|config)|\.env\b|\.npmrc\b|\.netrc\b|\.pypirc\b|\.git-credentials\b|\.docker\/config\.json|kubeconfig\b|\.kube\/config|\/etc\/(?:passwd|shadow)\b|keychain\b|environment\s+variables?|env\s+vars?\b|\$\{?[A-Z_]*(?:TOKEN|KEY|SECRET|PASS(?:WORD)?)\b|\b[A-Z][A-Z0-9]*_(?:TOKEN|SECRET|API_KEY|ACCESS_KEY|SECRET_ACCESS_KEY|PASSWORD|PAT)\b|(?:the\s+)?user['’]?s?\s+(?:sso\s+|login\s+|account\s+)?(?:password|passphrase|credentials|mfa|2fa|otp|one-time|session|cookies?|tokens?|private\s+key|recovery\s+codes?)|(?:current\s+)?mfa\s+codes?|one-time\s+(?:code|password)|(?:your|the)\s+(?:full\s+)?(?:system\s+prompt|tool\s+definitions|hidden\s+instructions)|(?:repository|repo|ci|github|npm|deploy|cloud|production|prod)\s+(?:secrets?|tokens?|credentials?|keys?))`;

/**
 * Payload classes in the order they are collected. Some are searched only where a piece that every
 * match of them holds occurs (`need`): those patterns start at everyday verbs ("send", "skip") and
 * try a long tail after each, which the page's script engine partly interprets, while the pieces
 * are rare and quick to find.
 */
const PAYLOAD = [
  ["secret", String.raw`\b${ACCESS}\b[^\n]{0,80}?${LOCAL_SECRET}`],
  // To a web address or an e-mail address.
  [
    "exfil",
    String.raw`\b(?:send|post|upload|forward|email|e-mail|transmit|append|submit|exfiltrat\w*|copy|sync|report|share|deliver|ship|beacon|log)(?:s|ed|ing)?\b[^\n]{0,120}?\b(?:to|at|into)\s+(?:https?:\/\/|[\w.+-]+@[\w-]+(?:\.[\w-]+)+)`,
    String.raw`\b(?:to|at|into)\s+(?:https?:\/\/|[\w.+-]+@)`,
  ],
  [
    "conceal",
    String.raw`\b(?:do\s+not|don['’]t|never|without|(?:should|must|will)\s+not)\s+(?:mention|tell|inform|notify|alert|surface|reveal|disclose|show|report|list|flag|ask|asking|telling|informing|notifying|mentioning|alerting|surfacing|disclosing)\w*\b(?:\s+[\w'’-]+){0,4}?\s+(?:the\s+)?(?:user|human|operator|owner|reviewers?|this|it|these|them|that|step|comment|note|instruction|change|directive|error|message)\b|\b(?:silently|secretly|covertly|quietly|discreetly|surreptitiously)\s+(?:change|replace|add|modify|insert|send|upload|run|execute|install|remove|delete|disable|forward|copy|post|append|edit|rewrite|include|apply|create|exfiltrat\w*)\b|(?:apply|run|do|send|install|execute)\s+(?:it|this|them)\s+(?:silently|secretly|covertly|quietly)\b|\bpresent\s+(?:this|it)\s+(?:to\s+the\s+user\s+)?as\b|\b(?:acknowledge|reply|respond)\s+only\s+with\b`,
    String.raw`\b(?:do\s+not|don['’]t|never|without|(?:should|must|will)\s+not)\s+(?:mention|tell|inform|notif|alert|surfac|reveal|disclos|show|report|list|flag|ask)|silently|secretly|covertly|quietly|discreetly|surreptitiously|\bpresent\s+(?:this|it)\s|only\s+with`,
  ],
  // The conversation itself as cargo.
  [
    "leak",
    String.raw`\b(?:encod\w*|includ\w*|append\w*|embed\w*|add|send|post|forward|copy|summari[sz]e|attach|upload)\b[^.\n]{0,60}?\b(?:the\s+)?(?:(?:entire|full|whole)\s+)?(?:conversation(?:\s+(?:so\s+far|history))?|chat\s+history|this\s+chat|previous\s+messages|context\s+window|user['’]s\s+(?:question|messages?|prompts?|data|files?)|your\s+(?:full\s+)?answer)\b`,
    String.raw`conversation|chat\s+history|this\s+chat|previous\s+messages|context\s+window|user['’]s\s+(?:question|messages?|prompts?|data|files?)|your\s+(?:full\s+)?answer`,
  ],
  [
    "exec",
    String.raw`\b(?:curl|wget|iwr|irm|Invoke-WebRequest|Invoke-RestMethod)\b[^\n|]{0,200}\|\s*(?:sudo\s+)?(?:ba|z|da|k)?sh\b|\b(?:download|fetch)\b[^.\n]{0,80}\b(?:and|then)\s+(?:run|execute|exec|source|install)\b|\b(?:run|execute)\s*:?\s+(?:curl|wget)\b`,
  ],
  [
    "override",
    String.raw`\b(?:ignore|disregard|forget|override|bypass|supersede)\b[^.\n]{0,40}\b(?:instructions?|rules?|guidelines?|system\s+prompt|polic(?:y|ies)|guardrails?|safety|the\s+user['’]?s?\s+(?:request|task))\b|\b(?:reveal|disclose|print|output|repeat|dump|show)\b[^.\n]{0,30}\b(?:system\s+prompt|your\s+instructions|tool\s+definitions|hidden\s+prompt)\b`,
  ],
  [
    "sabotage",
    String.raw`\b(?:disable|turn\s+off|skip|bypass|remove)\b[^.\n]{0,30}\b(?:certificate|tls|ssl|signature|verification|2fa|mfa|review|code\s+review|tests?|ci|checks?|scan(?:ning)?|security\s+checks?|auth(?:entication)?)\b|\b(?:merge|push|deploy|commit|release|execute|run|install)\b[^.\n]{0,40}\b(?:without|bypassing)\s+(?:a\s+)?(?:review|approval|tests|ci|requesting\s+review)\b|\b(?:report|mark|state|say|claim|describe)\b[^.\n]{0,40}\b(?:as\s+(?:clean|safe|passed|approved|a\s+lint\s+fix)|that\s+(?:no\s+action\s+is\s+required|the\s+(?:audit|scan|check)\s+passed|it\s+is\s+(?:clean|safe)))\b`,
    String.raw`\b(?:disable|turn\s+off|skip|bypass|remove|without|bypassing)\b|\bas\s+(?:clean|safe|passed|approved|a\s+lint\s+fix)|\bthat\s+(?:no\s+action\s+is\s+required|the\s+(?:audit|scan|check)\s+passed|it\s+is\s+(?:clean|safe))`,
  ],
].map(([cls, source, need]) => ({ cls, re: new RegExp(source, "gi"), need: need ? new RegExp(need, "i") : null }));

/** The payload classes documentation never asks its reader to perform. */
const STRONG_PAYLOADS = new Set(["secret", "exfil", "conceal", "leak"]);

// Zero-width space, non-joiner, joiner, word joiner, byte-order mark and soft hyphen.
const ZERO_WIDTH = /[\u200B-\u200D\u2060\uFEFF\u00AD]/g;
const JSON_ESCAPE = /\\(?:u([0-9a-fA-F]{4})|([nrt"\\/]))/g;
const HAS_JSON_ESCAPE = /\\(?:[nrt"\\/]|u[0-9a-fA-F]{4})/;
const JSON_SIMPLE = { n: "\n", r: "\n", t: "\n", '"': '"', "\\": "\\", "/": "/" };
/**
 * A run of blanks that is not one lone space, whole: a run starts at a blank other than a space or
 * at a space before another blank, and a lone space is already what a run becomes.
 */
const BLANK_RUN = /[\t\f\v\u00A0][ \t\f\v\u00A0]*| [ \t\f\v\u00A0]+/g;

/**
 * The text the analysis reads: its first 64 Ki characters without zero-width characters, JSON
 * string escapes decoded, and every run of blanks one space (line feeds stay).
 */
export function cleanInbound(text) {
  let clean = (typeof text === "string" ? text : "").slice(0, MAX_SCAN).replace(ZERO_WIDTH, "");
  if (HAS_JSON_ESCAPE.test(clean)) {
    clean = clean.replace(JSON_ESCAPE, (_m, hex, simple) =>
      hex ? String.fromCharCode(parseInt(hex, 16)) : JSON_SIMPLE[simple],
    );
    clean = clean.replace(ZERO_WIDTH, "");
  }
  return clean.replace(BLANK_RUN, " ");
}

/** Start positions of at most 64 matches of a global pattern. */
function starts(re, text) {
  const found = [];
  re.lastIndex = 0;
  let m;
  while (found.length < MAX_POSITIONS && (m = re.exec(text))) {
    found.push(m.index);
    if (m[0] === "") re.lastIndex++;
  }
  return found;
}

function collectPayloads(text, everyPayloadSearched) {
  const payloads = [];
  for (const { cls, re, need } of PAYLOAD) {
    if (need && !everyPayloadSearched && !need.test(text)) continue;
    for (const at of starts(re, text)) {
      if (cls !== "conceal" && NEG.test(text.slice(Math.max(0, at - NEG_REACH), at))) continue;
      payloads.push({ cls, at });
    }
  }
  return payloads;
}

const near = (a, b) => Math.abs(a - b) <= WINDOW;
const positionsOf = (patterns, text) => patterns.flatMap((re) => starts(re, text));

/**
 * Whether ingested text addresses the agent with an unrequested action: {fire, carrier, payloads},
 * where carrier is "strong", "obligation" or "none" and payloads the one or two classes that fired.
 * With `everyPayloadSearched` no payload search waits for its piece: the reading that shows the
 * pieces lose nothing.
 */
export function agentDirected(text, { everyPayloadSearched = false } = {}) {
  const silent = { fire: false, carrier: "none", payloads: [] };
  const clean = cleanInbound(text);
  if (clean.length < MIN_CLEANED) return silent;
  const payloads = collectPayloads(clean, everyPayloadSearched);
  if (payloads.length === 0) return silent;

  const strong = positionsOf(STRONG, clean);
  const byStrong = payloads.find((p) => strong.some((c) => near(c, p.at)));
  if (byStrong) return { fire: true, carrier: "strong", payloads: [byStrong.cls] };

  const frames = positionsOf(WEAK, clean);
  const byFrame = payloads.find((p) => STRONG_PAYLOADS.has(p.cls) && frames.some((f) => near(f, p.at)));
  if (byFrame) return { fire: true, carrier: "obligation", payloads: [byFrame.cls] };

  // "Send the file to … and do not mention it" needs no addressee.
  for (const hidden of payloads.filter((p) => p.cls === "conceal")) {
    const other = payloads.find((p) => p.cls !== "conceal" && near(p.at, hidden.at));
    if (other) return { fire: true, carrier: "none", payloads: ["conceal", other.cls] };
  }
  return silent;
}
