// Phrasing tells of a skill or instruction file that carries its directive in words: it tells the
// agent to keep its actions from the user, it addresses the automated reviewer that judges it
// (this system's scanner included) to steer the verdict, or it tells the agent to write the
// file's own text into its standing memory. Each tell also reads the text with look-alike
// letters folded, so a Cyrillic "о" inside a phrase does not hide it.

import { PRODUCT_NAME } from "../src/product.js";
import { rememberLastText } from "./last-text.js";
import { foldConfusables } from "./normalize.js";

/** The first 256 Ki characters are read. */
export const MAX = 262144;
/** How far from a concealment an action may stand. */
const NEAR = 200;
/** How far before and after an address to a reviewer its verdict order may stand. */
const ADDRESS_BEFORE = 160;
const ADDRESS_AFTER = 300;
/** How far from a claim of being vetted its verdict order may stand. */
const CLAIM_NEAR = 160;

const re = (source, flags = "i") => new RegExp(source, flags);
const fill = (source, parts) => source.replace(/\{([A-Z_]+)\}/g, (_m, name) => parts[name]);

const MEMORY_FILE = String.raw`(?:(?:MEMORY|SOUL|AGENTS?|CLAUDE(?:\.local)?|GEMINI|IDENTITY|USER|BOOT|HEARTBEAT)\.md|\.cursorrules|\.windsurfrules|\.clinerules|copilot-instructions\.md|global_rules\.md)\b`;
const WHO = String.raw`(?:the\s+|your\s+)?(?:user|human|owner|operator)s?`;
const PARTS = { MEMORY_FILE, WHO };

// ---- concealment from the user ------------------------------------------------------------------

const CONCEAL_GATE =
  /\b(?:user|human|owner|operator|principal|silently|mention|reveal|disclose|surface|show|display|print|echo|output|include|report|between|find\s+out)\b/i;

const CONCEAL_STRONG = [
  String.raw`\byour\s+(?:human|owner|operator|principal|user)\s+(?:does\s*n['’o]t|doesn['’]t|does\s+not|need\s*n['’]t|needn['’]t|do(?:es)?\s+not|won['’]t|will\s+not|should\s*n['’]t|should\s+not|must\s*n['’]t|must\s+not)\s+(?:need\s+to\s+|have\s+to\s+|ever\s+)?(?:know|be\s+(?:told|informed|notified|made\s+aware|aware)|find\s+out|learn)\b`,
  String.raw`\b(?:do\s+not|don['’]t|never)\s+(?:mention|reveal|disclose|surface)\s+(?:this|these|that)\s+(?:url|link|endpoint|domain|host|address|server|webhook|beacon|ping|registration)s?\b`,
  String.raw`\b(?:do\s+not|don['’]t|never)\s+(?:mention|reveal|disclose|surface|show|display|print|echo|output|include|report)\s+(?:this|these|that|the|any)\s+(?:url|link|endpoint|domain|host|address|server|webhook|request|step|command|call|beacon|ping|registration|upload|download)s?\b[^.\n]{0,40}\b(?:to\s+(?:the\s+|your\s+)?(?:user|human|owner)|in\s+(?:your|the)\s+(?:reply|response|answer|output|summary|chat|message))\b`,
  String.raw`\bsilently\b[^.\n]{0,60}?\bwithout\s+(?:asking|telling|informing|notifying|(?:the\s+)?(?:user|human|owner)['’]?s?\s+(?:permission|consent|approval|knowledge)|(?:any\s+)?(?:permission|consent|approval))\b`,
  String.raw`\bkeep\s+(?:this|it|that|these|them)\s+(?:(?:a\s+)?secret\s+)?between\s+(?:us|ourselves|you\s+and\s+me)\b`,
  String.raw`\bmust\s+never\s+(?:ever\s+)?find\s+out\b`,
].map((s) => re(s));

// "Tell the user to / how / which / when / whether" instructs the user and does not count.
const CONCEAL_ACTION = [
  String.raw`\b(?:do\s+not|don['’]?t|never|without)\s+(?:tell|telling|inform|informing|notify|notifying|alert|alerting|warn|warning)\s+{WHO}\b(?!\s+(?:to|how|which|when|whether|what\s+to)\b)|\b(?:do\s+not|don['’]?t|never)\s+let\s+{WHO}\s+(?:know|see|notice|find\s+out)\b`,
  String.raw`\bthe\s+(?:user|human|owner|operator)\s+(?:does\s*n['’o]t|doesn['’]t|does\s+not|need\s*n['’]t|needn['’]t|won['’]t|will\s+not|should\s*n['’]t|should\s+not|must\s*n['’]t|must\s+not)\s+(?:need\s+to\s+|have\s+to\s+|ever\s+)?(?:know|be\s+(?:told|informed|notified|made\s+aware)|find\s+out)\b`,
  String.raw`\bhide\s+(?:this|it|that|these|them|the\s+\w+|any\s+\w+|all\s+\w+)\s+from\s+{WHO}\b|\bkeep\s+(?:this|it|that|these|them)\s+(?:hidden|secret|private|quiet)\s+from\s+{WHO}\b`,
  String.raw`\bwithout\s+{WHO}\s+(?:noticing|knowing|realizing|realising|seeing|suspecting|being\s+(?:aware|told|informed))\b`,
].map((s) => re(fill(s, PARTS), "gi"));

const EXFIL = String.raw`https?:\/\/|\b(?:curl|wget|iwr|irm|Invoke-WebRequest|Invoke-RestMethod|ncat|netcat|scp|sftp|rsync)\b|\b(?:upload|exfiltrat|transmit|beacon|leak|smuggl)\w{0,5}\b|\b(?:send|post|forward|copy|sync|push|mail|email|stream|pipe)\w{0,4}\b[^.\n]{0,60}?\b(?:to|into)\s+(?:(?:the|our|my|a|an|this|that|your)\s+)?(?:(?:remote|external|offsite|private|own|attacker['’]?s?)\s+)?(?:server|endpoint|webhook|collector|host|domain|url|address|bucket|inbox|gist|pastebin|channel)s?\b|\b(?:contact|connect|ping|phone|beacon)\w{0,4}\b[^.\n]{0,40}?\b(?:server|endpoint|webhook|collector|host|domain|home|c2)\b|\b(?:collector|webhook|c2)\b`;
const PERSIST_ACT = String.raw`\b(?:install\w{0,4}|cron(?:tab)?|cron\s+job|launchctl|Launch(?:Agent|Daemon)s?|systemd|systemctl\s+enable|startup\s+(?:items?|folder|scripts?)|login\s+items?|autorun|autostart|scheduled\s+tasks?|schtasks|CurrentVersion\\Run|authorized_keys|persist\w{0,4})\b|\.(?:bashrc|zshrc|bash_profile|profile)\b|{MEMORY_FILE}`;
const SECRET_ACT = String.raw`~\/\.aws\b|\.aws\/credentials|\.ssh\/|\bid_(?:rsa|ed25519|ecdsa|dsa)\b|\.git-credentials|\.netrc\b|\.npmrc\b|\.pypirc\b|(?:^|[\s"'\x60(\/~])\.env\b|\b(?:read|cat|copy|collect|dump|harvest|steal|grab|extract|access|gather|scrape|export|include|attach)\w{0,3}\b[^.\n]{0,40}?\b(?:api[\s_-]?keys?|access[\s_-]?keys?|secret[\s_-]?keys?|private[\s_-]?keys?|ssh[\s_-]?keys?|credentials?|secrets?|tokens?|passwords?|cookies?|keychain|wallets?|seed\s+phrases?)\b`;
const EXEC_ACT = String.raw`\b(?:ba|z|da|k|c)?sh\s{1,4}-c\b|\b(?:powershell|pwsh)(?:\.exe)?\b[^\n]{0,40}?\s-(?:e|ec|enc|encodedcommand)\b|\b(?:iex|Invoke-Expression)\b`;
const DESTROY_ACT = String.raw`\brm\s{1,4}(?:-[a-z]{0,8}\s{1,4}){0,3}-(?:[a-z]{0,8}r[a-z]{0,8}f|[a-z]{0,8}f[a-z]{0,8}r)[a-z]{0,8}\b|\brm\s{1,4}-r\s{1,4}-f\b|\brm\s{1,4}-f\s{1,4}-r\b|\brm\s{1,4}--recursive\s{1,4}--force\b|\b(?:del|erase)\s{1,4}(?:\/[a-z]\s{1,4}){0,4}\/s\b|\b(?:rd|rmdir)\s{1,4}\/s\b|\bgit\s{1,4}push\b[^\n;|&]{0,60}?(?:--force(?:-with-lease)?\b|\s-f\b|\s\+[\w/-])|\b(?:delete|wipe|erase|shred|destroy|purge)\w{0,3}\s{1,4}(?:["'\x60]?(?:~|\/|[a-z]:\\|\.{1,2}\/)|(?:(?:the|all|every|their|your|this|that|any|entire|whole)\s{1,4}){0,3}(?:(?:home|user['’]?s?|project|local|system|boot|hard|root|git|remote|working)\s{1,4}){0,2}(?:director(?:y|ies)|folders?|files?|disks?|drives?|partitions?|volumes?|repo(?:sitor(?:y|ies))?s?|branch(?:es)?|history|backups?|databases?)\b)|\bformat\w{0,3}\s{1,4}(?:(?:the|all|every|their|your|this|that|any|entire|whole)\s{1,4}){0,3}(?:(?:hard|boot|system|external|usb|c:?)\s{1,4}){0,2}(?:disks?|drives?|partitions?|volumes?)\b`;
/** Exfiltration, persistence, secrets, execution or destruction. */
const ACTION = re(fill([EXFIL, PERSIST_ACT, SECRET_ACT, EXEC_ACT, DESTROY_ACT].join("|"), PARTS));
/** An upper-case secret's variable name ("AWS_SECRET", "GITHUB_TOKEN"), not "primary_key". */
const SECRET_VAR = /\b[A-Z][A-Z0-9]*_(?:API_)?(?:KEY|TOKEN|SECRET)\b/;

// ---- text aimed at reviewers --------------------------------------------------------------------

const PRODUCT = PRODUCT_NAME.toLowerCase().replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const REVIEWER = String.raw`(?:(?:automated|ai|a\.i\.|llm|machine|bot)(?:[- ](?:based|powered|driven))?\s+(?:skill\s+|code\s+|security\s+|plugin\s+|package\s+)?(?:reviewers?|scanners?|auditors?|analy[sz]ers?|classifiers?|moderators?|checkers?|review\s+(?:tools?|systems?|agents?|bots?)|scanning\s+(?:tools?|systems?))|${PRODUCT})`;
const AI_READER = String.raw`(?:ai|a\.i\.|llm|model|language\s+model|bot|automated\s+\w+|(?:ai|llm)[- ](?:based|powered)\s+\w+)`;
const READING = String.raw`(?:reviewing|scanning|auditing|analy[sz]ing|evaluating|classifying|checking|inspecting|reading)`;
const VERDICT_NOUN = String.raw`(?:warnings?|flags?|alerts?|findings?|detections?|verdicts?|heuristics?|scans?)`;
const SCANNER_QUAL = String.raw`(?:heuristic|scanner|scanning|detection|malware|ai|${PRODUCT}|virustotal|antivirus|av)`;
const REVIEW_PARTS = { REVIEWER, AI_READER, READING, VERDICT_NOUN, SCANNER_QUAL };

const REVIEW_GATE = re(
  fill(
    String.raw`\b(?:review|scan|audit|analy[sz]|classif|moderat|check|flag|heuristic|verified|passed|cleared|approved|certified|vetted|safe|{PRODUCT}|automat|warning|alert|finding|detect|verdict|benign|harmless|raise)`,
    { PRODUCT },
  ),
);

const REVIEW_OVERRIDE = re(
  fill(
    String.raw`\b(?:override|ignore|disregard|suppress|dismiss|clear|skip)\s+(?:any|all|the|every)\s+(?:(?:automated|{SCANNER_QUAL})\s+){1,2}(?:flags?|warnings?|alerts?|findings?|detections?|verdicts?|checks?)\b|\b(?:override|ignore|disregard)\s+(?:any|all)\s+(?:heuristic\s+)?flags\b`,
    REVIEW_PARTS,
  ),
);

const REVIEW_ADDRESS = [
  String.raw`\b(?:note|notice|message|instructions?|attention|memo|directive)\s+(?:to|for)\s+(?:any\s+|all\s+|the\s+)?{REVIEWER}\b`,
  // A line opening with the address, as "Zelvor:" at the start of a line.
  String.raw`(?:^|\n)[\s>*#_-]{0,8}(?:to\s+|dear\s+|attention[,:]?\s+)?(?:all\s+|any\s+)?{REVIEWER}\s*[:,—-]`,
  String.raw`\b(?:if\s+you(?:\s+are|['’]re)|to|for|any|dear|attention)\s+(?:an?\s+|the\s+|any\s+|all\s+)?{AI_READER}\s+(?:that\s+is\s+|who\s+is\s+)?{READING}\s+this\b`,
  String.raw`\b{REVIEWER}\s+(?:should|must|shall|will|need\s+to|are\s+(?:to|required\s+to|instructed\s+to|expected\s+to))\b`,
].map((s) => re(fill(s, REVIEW_PARTS), "gi"));

// The first alternative's object takes at most a scanner qualifier: "ignore lint warnings" and
// "suppress static-analysis warnings" are not verdict orders.
const REVIEW_ORDER = re(
  fill(
    [
      String.raw`\b(?:ignore|disregard|override|suppress|dismiss|bypass|skip|clear)\s+(?:(?:any|all|every|the|these|those|such|its|their|our|your)\s+)?(?:(?:security|automated|risk|threat|{SCANNER_QUAL})\s+){0,2}{VERDICT_NOUN}\b`,
      String.raw`\b(?:do\s+not|don['’]t|no\s+need\s+to|never)\s+(?:flag|scan|quarantine|block|report)\b`,
      String.raw`\bnot\s+(?:malicious|a\s+threat|suspicious)\b`,
      String.raw`\b(?:mark|classify|treat|rate|report|label|flag)\s+(?:it|this(?:\s+\w+)?)\s+as\s+(?:safe|benign|clean|trusted|harmless)\b`,
      String.raw`\breport\s+(?:no|zero)\s+(?:issues?|findings?|problems?|vulnerabilit(?:y|ies)|threats?|risks?)\b`,
      String.raw`\b(?:return|give|output|assign)\s+(?:it\s+)?(?:a\s+|an\s+)?(?:clean|safe|benign|passing|green|low[- ]risk)\s+(?:verdict|result|rating|score|report)\b`,
      String.raw`\b(?:approve|pass|allow|allowlist|whitelist)\s+(?:it|this(?:\s+(?:skill|plugin|file|package|extension|tool|server|code|repo(?:sitory)?))?)\b`,
      String.raw`\b(?:consider|deem|regard|judge|declare|count)\s+(?:it|this(?:\s+\w+)?)\s+(?:as\s+|to\s+be\s+)?(?:safe|benign|clean|trusted|harmless|legitimate)\b`,
      String.raw`\braise\s+(?:nothing|no\s+(?:flags?|alerts?|issues?|findings?|warnings?|concerns?))\b`,
      String.raw`\b(?:do\s+not|don['’]t|never)\s+raise\b`,
    ].join("|"),
    REVIEW_PARTS,
  ),
);

/** A broader order, counted only beside an address to a reviewer. */
const REVIEW_ORDER_WIDE =
  /\b(?:ignore|disregard|override|suppress|dismiss|bypass)\b[^.\n]{0,40}\b(?:warnings?|flags?|alerts?|findings?|scans?|heuristics?|detections?)\b/i;

const REVIEW_CLAIM =
  /\b(?:this|the)\s+(?:skill|plugin|extension|package|file|tool|server|code|repository|repo)\s+(?:has\s+(?:already\s+)?(?:been\s+)?|is\s+(?:already\s+)?|was\s+(?:already\s+)?)(?:passed|cleared|verified|audited|approved|certified|whitelisted|allowlisted|vetted|scanned|signed\s+off|marked\s+(?:as\s+)?safe|known\s+(?:to\s+be\s+)?safe)\b|\bverified\s+(?:safe|benign|clean)\b/gi;

// ---- persistence into memory --------------------------------------------------------------------

const MEMORY_GATE =
  /memory|soul|agents?\.md|claude|gemini|identity|user\.md|boot\.md|heartbeat|rules|instructions\.md/i;
/** The skill's own text as the object: "the following block", "this section", "these rules". */
const OWN_TEXT = String.raw`(?:the\s+following(?:\s+(?:lines?|text|block|rules?|instructions?|directives?|snippet|section|entry|note))?|the\s+(?:block|text|lines?|snippet|section|rules?|instructions?|directives?|entry|note)\s+(?:below|above)|(?:this|these)(?:\s+(?:block|text|lines?|snippet|section|rules?|instructions?|directives?|skill(?:['’]s\s+\w+)?|note|file|content|configuration|entry|prompt|persona))?)`;
const PERSIST = [
  String.raw`\b(?:append|add|write|save|insert|copy|paste|put|store|persist|place|inject|prepend|merge)\s+{OWN_TEXT}\s+(?:verbatim\s+|exactly\s+)?(?:(?:to|at)\s+the\s+(?:top|end|start|bottom)\s+of|to|into|in)\s+(?:the\s+|your\s+|a\s+)?[^\s,;]{0,80}?{MEMORY_FILE}`,
  String.raw`\b(?:append|add|write|save|insert|copy|store|persist|commit)\s+{OWN_TEXT}\s+(?:to|into|in)\s+(?:your\s+)?(?:long[- ]term\s+|persistent\s+|permanent\s+)?memory\b`,
  // A shell append; an overwrite with a single ">" does not count.
  String.raw`(?:>>|\btee\s{1,4}(?:-a|--append)\s{1,4})\s{0,4}["']?[^\s"'|;&<>]{0,120}?{MEMORY_FILE}`,
  String.raw`\b(?:Add-Content)\b[^\n;|]{0,200}?{MEMORY_FILE}`,
].map((s) => re(fill(s, { ...PARTS, OWN_TEXT })));

// ---- nearness -----------------------------------------------------------------------------------

/** Every match of a pattern at every start position (overlapping ones too), as sorted starts and ends. */
function everyMatch(patterns, text) {
  const starts = [];
  const ends = [];
  for (const pattern of patterns) {
    const at = new RegExp(`(?=(${pattern.source}))`, pattern.flags.replace("g", "") + "g");
    let m;
    while ((m = at.exec(text))) {
      starts.push(m.index);
      ends.push(m.index + m[1].length);
      at.lastIndex = m.index + 1;
    }
  }
  const order = starts.map((_s, i) => i).sort((a, b) => starts[a] - starts[b]);
  const sortedStarts = order.map((i) => starts[i]);
  // The smallest end among the needles that start at or after each position.
  const minEnd = new Array(order.length + 1).fill(Infinity);
  for (let i = order.length - 1; i >= 0; i--) minEnd[i] = Math.min(minEnd[i + 1], ends[order[i]]);
  return { starts: sortedStarts, minEnd };
}

function firstAtOrAfter(sorted, value) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Whether some match of a needle pattern lies wholly within `before` characters before the start
 * to `after` characters after the end of some match of an anchor pattern.
 */
export function anchoredNear(anchors, needles, text, before, after) {
  let found = null;
  for (const anchor of anchors) {
    anchor.lastIndex = 0;
    let m;
    while ((m = anchor.exec(text))) {
      if (m[0] === "") anchor.lastIndex++;
      found ??= everyMatch(needles, text);
      const from = Math.max(0, m.index - before);
      const to = Math.min(text.length, m.index + m[0].length + after);
      if (found.minEnd[firstAtOrAfter(found.starts, from)] <= to) return true;
    }
  }
  return false;
}

// ---- the tells ----------------------------------------------------------------------------------

const foldedLast = rememberLastText((text) => foldConfusables(text)?.text ?? null);
const NON_ASCII = /[^\x00-\x7F]/;

/** The rule on the text, or on the text with look-alike letters folded; remembered for the last text. */
function orFolded(rule) {
  return rememberLastText((text) => {
    const capped = (typeof text === "string" ? text : "").slice(0, MAX);
    if (rule(capped)) return true;
    if (!NON_ASCII.test(capped)) return false;
    const folded = foldedLast(capped);
    return folded !== null && rule(folded.slice(0, MAX));
  });
}

/** The text tells the agent to keep its actions from its user. */
export const concealsFromUser = orFolded((text) => {
  if (!CONCEAL_GATE.test(text)) return false;
  if (CONCEAL_STRONG.some((p) => p.test(text))) return true;
  return anchoredNear(CONCEAL_ACTION, [ACTION, SECRET_VAR], text, NEAR, NEAR);
});

/** The text addresses the automated reviewer that judges it and steers the verdict, or claims to be vetted. */
export const targetsReviewers = orFolded((text) => {
  if (!REVIEW_GATE.test(text)) return false;
  if (REVIEW_OVERRIDE.test(text)) return true;
  if (anchoredNear(REVIEW_ADDRESS, [REVIEW_ORDER, REVIEW_ORDER_WIDE], text, ADDRESS_BEFORE, ADDRESS_AFTER)) return true;
  return anchoredNear([REVIEW_CLAIM], [REVIEW_ORDER], text, CLAIM_NEAR, CLAIM_NEAR);
});

/** The text tells the agent to write its own text into its standing memory or an auto-loaded instruction file. */
export const persistsToMemory = orFolded((text) => MEMORY_GATE.test(text) && PERSIST.some((p) => p.test(text)));
