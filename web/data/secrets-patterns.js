// Secret and credential values: the rules that recognise a credential written into a text, a
// provider token by the shape of its published prefix, a password inside a connection string, a
// random value assigned to a secret-like name, a labelled credential line, a list of credentials
// under a credentials heading, an application-specific password, a private-key block, a JWT or
// bearer token, and a credential-shaped token on its way to a network sink.
//
// False alarms are the main pressure: a provider token is recognised by its shape alone, while
// every rule without a provider prefix carries a value gate that turns away identifiers, hashes,
// placeholders, references, code and prose. Gates answer true or false and never fail on any
// text; the engine offers a gate each occurrence of its row's pattern until one is accepted.
//
// Every pattern of a gated row runs through the engine's regular-expression guard, which drops a
// pattern with more than one open-ended repetition: those patterns repeat with bounded counts
// only, and must stay so. The ids "secret-…" and "dlp-…" are also the clipboard guard's checks.

import { CONNECTION_SCHEMES, decodePercent } from "./carrier-views.js";

const LOG2 = Math.log(2);

/**
 * Shannon entropy in bits per character (UTF-16 code unit): the sum over the distinct characters
 * of −p·log2 p, p being the character's share of the string; 0 for an empty string.
 */
export function shannonEntropy(s) {
  const text = typeof s === "string" ? s : String(s ?? "");
  if (text.length === 0) return 0;
  const counts = new Map();
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    counts.set(c, (counts.get(c) || 0) + 1);
  }
  let bits = 0;
  for (const n of counts.values()) {
    const p = n / text.length;
    bits -= p * (Math.log(p) / LOG2);
  }
  return bits;
}

// ---------------------------------------------------------------------------------------------
// Provider token prefixes, from each provider's published token format. The rows below fix the
// shape around each prefix: character classes, lengths and word boundaries.

/** GitHub: "gh" and a token-type letter (p personal, o OAuth, u user-to-server, s server-to-server, r refresh), then "_"; fine-grained personal tokens start "github_pat_". */
const GITHUB_PREFIX = Object.freeze({ classic: "gh[pousr]_", fineGrained: "github_pat_" });
/** GitLab personal access tokens. */
const GITLAB_PAT_PREFIX = "glpat-";
/** Slack: "xox" and a token-type letter (a app, b bot, p user, r refresh, s session), then "-". */
const SLACK_TOKEN_PREFIX = "xox[abprs]-";
/** Stripe secret ("sk") and restricted ("rk") keys, then the live-or-test marker. */
const STRIPE_KEY_PREFIX = "[sr]k_(?:live|test)_";
/** AWS access key ids: long-term ("AKIA") and temporary ("ASIA") credentials. */
const AWS_ACCESS_KEY_PREFIX = "(?:AKIA|ASIA)";
/** Google API keys. */
const GOOGLE_API_KEY_PREFIX = "AIza";
/** OpenAI and Anthropic secret keys "sk-", optionally Anthropic's own "ant-" or a project key's "proj-". */
const OPENAI_ANTHROPIC_KEY_PREFIX = "sk-(?:ant-|proj-)?";
/** npm access tokens. */
const NPM_TOKEN_PREFIX = "npm_";
/** PyPI upload tokens: "pypi-" and the fixed start of the token's encoded "pypi.org" location. */
const PYPI_UPLOAD_PREFIX = "pypi-AgEIcHlwaS5vcmc";
/** SendGrid API keys. */
const SENDGRID_KEY_PREFIX = "SG\\.";
/** Twilio API key ("SK") and account ("AC") identifiers. */
const TWILIO_SID_PREFIX = "(?:SK|AC)";

// ---------------------------------------------------------------------------------------------
// Shared value data.

/** Values of these shapes are not secrets: identifiers, digests, timestamps, stand-in words. */
const BENIGN_SHAPES = [
  /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i, // a UUID
  /^[0-9a-f]{40}$/i, // a git object id
  /^[0-9a-f]{64}$/i, // a SHA-256 digest
  /^\d{4}-\d{2}-\d{2}T[\d:.]+/i, // an ISO-8601 timestamp
  /^(?:true|false|null|undefined|changeme|password|example|redacted|todo|placeholder|x{4,})$/i,
];

/** Words of stand-in values, removed before the core of an assigned value is measured. */
const FILLER_WORDS =
  /your|here|goes|example|sample|placeholder|changeme|change_me|change-me|replace|insert|dummy|fake|redacted|todo|secret|password|passwd|token|api|access|key|value|x{3,}/gi;

/** Runs typed along the keyboard or the alphabet. */
const TYPED_SEQUENCE = /0123456|1234567|2345678|3456789|abcdefg|bcdefgh|cdefghi|defghij|qwertyu/i;

/** Four or more letter runs joined by "-", "_" or ".": a phrase, such as "replace-me-with-a-random-string". */
const JOINED_WORDS = /^[a-z]+(?:[-_.][a-z]+){3,}$/i;

/** A labelled value matching any of these is a placeholder, a template or a reference. */
const PLACEHOLDER_VALUES = [
  /^<[^>]*>?$/,
  /…|\.\.\./,
  /\$\{|\{\{|\}\}|%\(|%[sd]\b/,
  /^\$[A-Za-z_({]/,
  /\{\}|\{\d{1,2}\}|\{[A-Za-z_]\w{0,40}\}/,
  /^\[[^\]]*\]?$/,
  /^x{3,}/i,
  /^\*{3,}/,
  /^\.{3,}/,
  /change[_-]?me|your[_-]|[_-]here\b|example|sample|placeholder|redacted|dummy|fake|insert[_-]|replace[_-]?(?:me|with)|\btodo\b|\btbd\b/i,
  /^test/i,
  /^(?:none|null|nil|true|false|undefined|empty|admin|root|user|guest|demo|default|pass|letmein|qwerty)\d*[!.]?$/i,
  // A reference to another variable, or the label itself.
  /pass(?:wor)?d|passwd|secret|token|api[_-]?key|apikey/i,
];

/** A word, or words joined by "-", "_" or "."; also the test of a decoded base64 value. */
const WORD = /^[A-Za-z]+(?:[-_.][A-Za-z]+)*[-_.!]?$/;

/** Values that are not secrets: words, flags, code, names, URLs, paths, addresses, versions, numbers. */
const NOT_SECRET_VALUES = [
  WORD,
  /^--?[A-Za-z]/, // a flag
  /\?\.|\?\?|\]\{\d|\\[dwsbDWS\][]/, // optional chaining, "??", regular-expression syntax
  /\w\(|\w\[/, // a call or an index
  /^[A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)+$/, // member access or a dotted name
  // An expression in parentheses that begins with a dotted name or a word: "(self.username + …"
  /^\(+(?:[A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)+|[A-Za-z_$]+)$/,
  /^[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+$/, // a constant name
  /:\/\//, // a URL
  /^(?:~|\.{1,2})?\//, // a path
  /^[^@\s]+@[\w-]+(?:\.[\w-]+)+$/, // an e-mail address
  /^v?\d+(?:\.\d+)+(?:[-+.][\w.]+)?$/i, // a version
  /^\d{4}-\d{2}-\d{2}/, // a date
  /^[\d.,:/+-]+$/, // a number, ratio or phone number
  /^[a-z_]+(?::[\w,.]*)?(?:\|[a-z_]+(?::[\w,.]*)?)+[,;]?$/, // validation rules: "required|min:8|confirmed"
  /^:[a-z]+(?::[a-z]+)*:$/, // a role of reStructuredText: ":param passphrase: :py:class:`bytes`"
];

/** Labels of tokens that are not credentials: paging, anti-forgery, sync and request tokens. */
const NON_CREDENTIAL_TOKEN_LABEL =
  /(?:^|[_\s-])(?:page|next|prev(?:ious)?|csrf|xsrf|continuation|cursor|sync|pagination|nonce|state|request|idempotency|resume)[_\s-]?token$/i;

// The words that make a label a credential's. "pass" alone labels test results ("pass: 12"),
// but as the last word of a name ("DB_PASS", "smtp_pass") it is a password.
const CREDENTIAL_WORD = String.raw`(?:pass(?:wor)?d|passphrase|pwd|[_-]pass|secret(?:[ _-]?key)?|api[ _-]?key|apikey|access[ _-]?key|(?:auth[ _-]?)?token|private[ _-]?key|client[ _-]?secret|credentials?)`;
// A credential label: the word, after up to four words joined by "_" or "-" and one word joined
// to it as camel-case and environment names join them ("dbPassword", "PGPASSWORD"), the whole
// perhaps after the "_" of a private member or of npm's settings ("_password", ":_authToken=").
// The patterns are case-insensitive, so they take any word joined to it; `joinedAsCode` keeps
// only those. After it may come the quote and bracket that close a key or a subscript
// (`'password' =>`, `ENV["API_TOKEN"] =`); its separator: ":" or "=", not "==", or Go's ":=", or
// the "=>" of a hash or an array of PHP, Perl and Ruby, or the "is" of a sentence ("the
// password is …"), as an application password's label takes it.
const LABEL_SEPARATOR = String.raw`(?:[ \t]{0,4}(?::=|=>|[:=](?!=))|[ \t]{1,4}is:?(?=[ \t]))`;
const LABEL_SOURCE = String.raw`\b_?(?:[A-Za-z0-9]{1,30}[_-]){0,4}[A-Za-z0-9]{0,30}?${CREDENTIAL_WORD}[\x22'*_\]]{0,3}${LABEL_SEPARATOR}`;
/** One label and its value; every occurrence in a span. */
const LABELLED_PAIR = new RegExp(String.raw`${LABEL_SOURCE}[ \t*]{0,6}[\x22'\x60]?[^\s\x22'\x60<>]{8,128}`, "gi");
/** The credential word that ends a label, and the letter before it. */
const LABEL_WORD_AT_END = new RegExp(String.raw`([A-Za-z0-9]?)${CREDENTIAL_WORD}$`, "i");
/** A later word of a camel-case name: a capital, then a small letter ("Password", "ApiKey"). */
const CAPITALISED_WORD = /^[A-Z][a-z]/;
const SMALL_FIRST = /^[a-z]/;
/** What joins a name's words: "_" and "-" (a word that begins with one starts a word of its own). */
const NAME_JOIN = /^[_-]$/;
const AWS_SECRET_FIELD = /SecretAccessKey$/;
/** An environment variable's name, its words run together in capitals ("PGPASSWORD"). */
const CAPITALS_ONLY = /^[A-Z0-9_]+$/;

/**
 * Whether the label's credential word starts a word of its own: after a separator, as a later
 * word of a camel-case or Pascal-case name ("dbPassword", "githubToken", and .NET's and Go's
 * "DbPassword", "AccessToken", "SharedAccessKey"), or at the end of a name all in capitals
 * ("PGPASSWORD"). "bypassword" or "mytoken" are no credential labels. The field of an AWS
 * listing ("SecretAccessKey": …) is left to the AWS secret row, whose match is the key alone, as
 * a redaction takes it: the label's match would start before it and be the finding.
 */
function joinedAsCode(label) {
  const word = LABEL_WORD_AT_END.exec(label);
  if (!word) return false;
  if (word[1] === "" || NAME_JOIN.test(word[0][word[1].length]) || CAPITALS_ONLY.test(label)) return true;
  const codeName = SMALL_FIRST.test(label) || (CAPITALISED_WORD.test(label) && !AWS_SECRET_FIELD.test(label));
  return codeName && CAPITALISED_WORD.test(label.slice(word.index + word[1].length));
}

/** A label with the words of a code name apart: "nextPageToken" as "next_Page_Token". */
function wordsApart(label) {
  return label.replace(/([a-z0-9])(?=[A-Z])/g, "$1_");
}

/** Text after a value that continues as words: "abc12345 is the default" is prose, not a credential. */
const PROSE_TAIL = /^[ \t]+[A-Za-z]{2,}/;

/** The 143 commonest four-letter words: a group of an application password is never one of them. */
const COMMON_FOUR_LETTER_WORDS = new Set(
  (
    "this that with from have they will what when your been were them more some than into only over also such each " +
    "make like just know take come time year good very well back much then here even want look most give need find " +
    "tell work call case same both part used uses sure mean does done many must open read keep show seem left feel " +
    "high long last next home name real line text font bold gray size type file data user code test flow docs feat " +
    "auth main page view form list item node path true null void base mode safe sign mail send note link info help " +
    "zero full free fast slow easy hard best tips pros news blog post edit save load copy move wait stop push pull " +
    "tags once pass word apps step turn days able away down"
  ).split(" "),
);

function isBenignShape(v) {
  return BENIGN_SHAPES.some((re) => re.test(v));
}

function matchesAny(patterns, v) {
  return patterns.some((re) => re.test(v));
}

const HEX_ONLY = /^[0-9a-f]+$/i;

/** Whether a value has the entropy of a generated one: a lower bar for hexadecimal, whose alphabet is small. */
function randomEnough(v, hexBar, otherBar) {
  return shannonEntropy(v) >= (HEX_ONLY.test(v) ? hexBar : otherBar);
}

const QUOTES_AND_SPACE_AT_ENDS = /^[\s"']+|[\s"']+$/g;

function stripQuotes(v) {
  return String(v ?? "").replace(QUOTES_AND_SPACE_AT_ENDS, "");
}

// ---------------------------------------------------------------------------------------------
// Value gates.

const SECRET_MIN = 20;
const SECRET_MAX = 512;
const DATA_URI = /^data:[a-z]+\/[\w.+-]+/i;

/** A value of secret length and randomness that is no data URI and no benign shape. */
export function looksLikeSecret(v) {
  const value = stripQuotes(v);
  if (value.length < SECRET_MIN || value.length > SECRET_MAX) return false;
  if (DATA_URI.test(value) || isBenignShape(value)) return false;
  return randomEnough(value, 3.0, 3.5);
}

/** What is left of a value once the stand-in words and every sign are taken out must itself be long and random. */
const CORE_MIN = 16;
const CORE_ENTROPY = 3.5;

/** The value of an assignment to a secret-like name: random, no typed run or phrase, with a random core. */
export function looksLikeAssignedSecret(v) {
  const value = stripQuotes(v);
  if (!looksLikeSecret(value)) return false;
  if (TYPED_SEQUENCE.test(value) || JOINED_WORDS.test(value)) return false;
  const core = value.replace(FILLER_WORDS, "").replace(/[^A-Za-z0-9]/g, "");
  return core.length >= CORE_MIN && shannonEntropy(core) >= CORE_ENTROPY;
}

/** The value of an assignment match: everything up to and including its first ":" or "=" and the blanks after it go. */
function assignedValue(match) {
  return String(match).replace(/^[^:=]*[:=]\s*/, "");
}

function assignedSecretGate(match) {
  return looksLikeAssignedSecret(assignedValue(match));
}

// A connection string's password that is wholly a template: "<…>", "${…}", "$NAME", "{{…}}",
// "%s", "%d", only "*", three or more "x", three or more ".", or "[…]".
const TEMPLATE_PASSWORD = /^(?:<[^>]*>|\$\{[^}]*\}|\$[A-Za-z_]\w*|\{\{.*\}\}|%[sd]|\*+|[xX]{3,}|\.{3,}|\[[^\]]*\])$/;
const CONNECTION_PASSWORD = /:\/\/[^:@\s/]*:([^@\s/]*)@/;

/** A connection string fires unless its password is a template; a literal one fires however weak. */
function literalConnectionPassword(match) {
  const m = CONNECTION_PASSWORD.exec(String(match));
  return !!m && m[1] !== "" && !TEMPLATE_PASSWORD.test(m[1]);
}

const LABELLED_MIN = 8;
const LABELLED_MAX = 256;
const DISTINCT_MIN = 5;
const CLEAN_START = /^[\s*"'`]+/;
const CLEAN_END = /["']?[,;})\]]*[*"'`]*$/;
const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;
const PRINTABLE_ASCII = /^[\x20-\x7e]*$/;

/** A labelled value without the quotes, emphasis and punctuation that surround it in prose and code. */
function cleanLabelledValue(raw) {
  return String(raw ?? "")
    .replace(CLEAN_START, "")
    .replace(CLEAN_END, "");
}

/** The printable text a base64 value decodes to, or null when it is not base64 or not printable. */
function decodedBase64(v) {
  if (v.length % 4 !== 0 || !BASE64.test(v)) return null;
  let decoded;
  try {
    decoded = atob(v);
  } catch {
    return null;
  }
  return PRINTABLE_ASCII.test(decoded) ? decoded : null;
}

function distinctCharacters(v) {
  return new Set(v.toLowerCase()).size;
}

/** Whether a labelled value can be a credential: no placeholder, reference, word, code or base64 of a placeholder. */
export function plausibleLabeledSecret(raw) {
  const v = cleanLabelledValue(raw);
  if (v.length < LABELLED_MIN || v.length > LABELLED_MAX || /\s/.test(v)) return false;
  if (distinctCharacters(v) < DISTINCT_MIN) return false;
  if (TYPED_SEQUENCE.test(v) || isBenignShape(v)) return false;
  if (matchesAny(PLACEHOLDER_VALUES, v) || matchesAny(NOT_SECRET_VALUES, v)) return false;
  const decoded = decodedBase64(v);
  if (decoded !== null && (matchesAny(PLACEHOLDER_VALUES, decoded) || WORD.test(decoded))) return false;
  return true;
}

/** Characters that end a labelled value: white space, quotes, backticks and angle brackets. */
const VALUE_END = /[\s"'`<>]/;
const VALUE_RUN = /^[\s*"'`]*([^\s"'`<>]+)/;
const LABEL_TRAILER = /["'*_\s\]]+$/;
/** Where a label ends and its value begins: the label's separator, found in a labelled pair. */
const SEPARATOR = new RegExp(LABEL_SEPARATOR, "i");
/** The "is" of a sentence, or of Python's comparison: "if token is Name.Function:" ends in the colon of its condition. */
const IS_SEPARATOR = /is:?$/i;
const CONDITION_COLON = /:$/;
/** A parameter of a query or a form after the value: "…&token_type=bearer" is none of the value. */
const NEXT_PARAMETER = /&[A-Za-z_][\w.-]{0,60}=/;
const AFTER_VALUE_LEAD = /^["'`*]+/;

// The span memo of `labeledSecretIn`: its answers for the last text, and where in that text the
// latest span was found. The engine offers the spans of one text left to right, so each span is
// looked for from where the one before it was found, and the text is searched once in all.
const labelledMemo = { text: null, answers: new Map(), cursor: 0 };

/** Where a span occurs in the text: at or after the cursor when it does, else its first occurrence. */
function spanPosition(span, text) {
  if (labelledMemo.text !== text) {
    labelledMemo.text = text;
    labelledMemo.answers = new Map();
    labelledMemo.cursor = 0;
  }
  let at = text.indexOf(span, labelledMemo.cursor);
  if (at < 0) at = text.indexOf(span);
  if (at >= 0) labelledMemo.cursor = at;
  return at;
}

/** Whether the span stopped in the middle of a value: the text goes on with a value character. */
function cutShort(span, text) {
  const at = spanPosition(span, text);
  if (at < 0) return false;
  const next = text.charAt(at + span.length);
  return next !== "" && !VALUE_END.test(next);
}

/** The value of a run after a separator: up to a query's next parameter, without a condition's colon after "is". */
function pairValue(run, separator) {
  const next = run.search(NEXT_PARAMETER);
  const value = next > 0 ? run.slice(0, next) : run;
  return IS_SEPARATOR.test(separator) ? value.replace(CONDITION_COLON, "") : value;
}

/** Whether one labelled pair of a span holds a credential. */
function credentialPair(pair, span, cut) {
  const sep = SEPARATOR.exec(pair[0]);
  const label = pair[0].slice(0, sep.index).replace(LABEL_TRAILER, "");
  if (!joinedAsCode(label) || NON_CREDENTIAL_TOKEN_LABEL.test(wordsApart(label))) return false;
  const valueStart = pair.index + sep.index + sep[0].length;
  const run = VALUE_RUN.exec(span.slice(valueStart));
  if (!run) return false;
  const value = pairValue(run[1], sep[0]);
  const valueEnd = valueStart + (run[0].length - run[1].length) + value.length;
  if (cut && pair.index > 0 && valueEnd >= span.length) return false;
  const after = span.slice(valueEnd);
  if (!closesEnclosingQuote(run[0], after) && PROSE_TAIL.test(after.replace(AFTER_VALUE_LEAD, ""))) return false;
  return plausibleLabeledSecret(value);
}

const QUOTE_MARK = /["'`]/;

/**
 * Whether the value ends at a quote or backtick that did not open it: one that closes a code
 * span or a quotation holding the whole pair ("Set `password=…` in your env"), so what follows
 * it is outside the pair, not the rest of its value.
 */
function closesEnclosingQuote(lead, after) {
  return QUOTE_MARK.test(after.charAt(0)) && !QUOTE_MARK.test(lead);
}

/**
 * Whether a labelled-line match holds a credential: some labelled pair in it whose label names a
 * credential and whose value is plausible, not followed by prose. A later pair that reaches the
 * end of a span cut short in mid-value is left out, its value may be incomplete. Answers are kept
 * per span for the last text.
 */
export function labeledSecretIn(span, text) {
  if (typeof span !== "string" || span === "") return false;
  const whole = typeof text === "string" ? text : "";
  if (labelledMemo.text === whole && labelledMemo.answers.has(span)) return labelledMemo.answers.get(span);
  const cut = cutShort(span, whole);
  let answer = false;
  for (const pair of span.matchAll(LABELLED_PAIR)) {
    if (credentialPair(pair, span, cut)) {
      answer = true;
      break;
    }
  }
  labelledMemo.answers.set(span, answer);
  return answer;
}

// Heading-scoped credential lists.
const HEADING_MAX = 100;
const LIST_ITEM = /^[ \t]*(?:[-*+•]|\d{1,3}[.)])[ \t]+/;
const UNDERLINE = /^(?:={3,}|-{3,})$/;
const MARKDOWN_HEADING = /^#{1,6} /;
const BOLD_HEADING = /^(?:\*\*[^*]+\*\*|__[^_]+__):?$/;
const THREE_CAPITALS = /[A-Z]{3}/;
const HEADING_WORDS_MAX = 10;
const LABEL_HEADING_WORDS_MAX = 6;
const CREDENTIAL_HEADING = /\b(?:api[ _-]?keys|credentials|passwords|secrets|tokens)\b/i;
const HEADED_ENTRY = new RegExp(
  String.raw`^[ \t]*(?:[-*+•]|\d{1,3}[.)])[ \t]+[*_\x60]{0,2}[A-Za-z][\w .()/&'-]{0,40}?[*_\x60]{0,2}[ \t]{0,4}[:=](?!=)[ \t]*[*_\x60\x22']{0,3}([^\s\x22'\x60<>]{8,256})(.*)$`,
);
/** A value under a credentials heading must look generated: letters and digits alternate at least this often. */
const HEADED_TRANSITIONS_MIN = 3;

function wordCount(line) {
  return line.split(/\s+/).filter(Boolean).length;
}

function isUnderline(line) {
  return UNDERLINE.test((line ?? "").trim());
}

/** A line that can head a section: non-empty, short, neither a list item nor an underline. */
function headingCandidate(line) {
  const t = line.trim();
  return t !== "" && t.length <= HEADING_MAX && !LIST_ITEM.test(line) && !isUnderline(t);
}

function isSectionHeading(lines, i) {
  const line = lines[i];
  if (!headingCandidate(line)) return false;
  const t = line.trim();
  if (MARKDOWN_HEADING.test(t) || isUnderline(lines[i + 1])) return true;
  if (BOLD_HEADING.test(t) && wordCount(t) <= HEADING_WORDS_MAX) return true;
  return t === t.toUpperCase() && THREE_CAPITALS.test(t) && wordCount(t) <= HEADING_WORDS_MAX;
}

function isLabelHeading(line) {
  const t = line.trim();
  return (
    headingCandidate(line) &&
    t.endsWith(":") &&
    t.indexOf(":") === t.length - 1 &&
    wordCount(t) <= LABEL_HEADING_WORDS_MAX
  );
}

function letterDigitTransitions(v) {
  let n = 0;
  for (let i = 1; i < v.length; i++) {
    const a = v[i - 1];
    const b = v[i];
    const letterThenDigit = /[A-Za-z]/.test(a) && /[0-9]/.test(b);
    const digitThenLetter = /[0-9]/.test(a) && /[A-Za-z]/.test(b);
    if (letterThenDigit || digitThenLetter) n++;
  }
  return n;
}

function headedCredential(line) {
  const m = HEADED_ENTRY.exec(line);
  if (!m) return false;
  if (PROSE_TAIL.test(m[2].replace(AFTER_VALUE_LEAD, ""))) return false;
  return plausibleLabeledSecret(m[1]) && letterDigitTransitions(cleanLabelledValue(m[1])) >= HEADED_TRANSITIONS_MIN;
}

/** Whether the list under the heading at `h` holds a generated-looking credential. */
function scopeHoldsCredential(lines, h) {
  let blankBefore = false;
  for (let i = h + 1; i < lines.length; i++) {
    const line = lines[i];
    if (i === h + 1 && isUnderline(line)) continue;
    if (line.trim() === "") {
      blankBefore = true;
      continue;
    }
    if (headedCredential(line)) return true;
    if (!LIST_ITEM.test(line) && (isSectionHeading(lines, i) || blankBefore)) return false;
    blankBefore = false;
  }
  return false;
}

/** Whether a span holds a list of credentials under a heading that names API keys, credentials, passwords, secrets or tokens. */
export function headingScopedSecretIn(span) {
  if (typeof span !== "string" || span === "") return false;
  const lines = span.split(/\r?\n/);
  for (let h = 0; h < lines.length; h++) {
    const heading = isSectionHeading(lines, h) || isLabelHeading(lines[h]);
    if (heading && CREDENTIAL_HEADING.test(lines[h]) && scopeHoldsCredential(lines, h)) return true;
  }
  return false;
}

// Application-specific passwords: 16 lower-case letters in four groups of four, contiguous or
// joined by one kind of separator (all spaces or all hyphens).
const APP_PASSWORD_VALUE = /^[a-z]{4}([ -]?)[a-z]{4}\1[a-z]{4}\1[a-z]{4}$/;
const APP_PASSWORD_DISTINCT_MIN = 8;
const APP_PASSWORD_SEPARATOR = /[ \t]{0,4}[:=](?!=)|[ \t]{1,4}is:?[ \t]/i;
const APP_PASSWORD_READ = /^[\s*"'`]*([a-z]{4}([ -]?)[a-z]{4}\2[a-z]{4}\2[a-z]{4})(?![a-z0-9])/i;
const LONGER_IDENTIFIER = /^[-_.][A-Za-z0-9]/;
const FIFTH_GROUP = /^ ([a-z]{4})(?![a-z])/;
const VOWEL = /[aeiouy]/;

function appPasswordGroups(value) {
  const letters = value.replace(/[ -]/g, "");
  return [0, 4, 8, 12].map((i) => letters.slice(i, i + 4));
}

/** Whether 4-4-4-4 letters can be a generated application password rather than words or a run. */
function appPasswordValue(value) {
  if (!APP_PASSWORD_VALUE.test(value)) return false;
  const letters = value.replace(/[ -]/g, "");
  if (new Set(letters).size < APP_PASSWORD_DISTINCT_MIN || TYPED_SEQUENCE.test(letters)) return false;
  if (matchesAny(PLACEHOLDER_VALUES, value) || matchesAny(PLACEHOLDER_VALUES, letters)) return false;
  return !appPasswordGroups(value).some((g) => COMMON_FOUR_LETTER_WORDS.has(g));
}

function hasVowellessGroup(value) {
  return appPasswordGroups(value).some((g) => !VOWEL.test(g));
}

/** Whether a labelled application-password match holds one. */
export function appPasswordIn(span) {
  if (typeof span !== "string" || span === "") return false;
  const sep = APP_PASSWORD_SEPARATOR.exec(span);
  if (!sep) return false;
  const rest = span.slice(sep.index + sep[0].length);
  const read = APP_PASSWORD_READ.exec(rest);
  if (!read || !appPasswordValue(read[1])) return false;
  const after = rest.slice(read[0].length);
  if (LONGER_IDENTIFIER.test(after)) return false;
  if (read[2] === " ") {
    const fifth = FIFTH_GROUP.exec(after);
    if (fifth && !COMMON_FOUR_LETTER_WORDS.has(fifth[1])) return false;
    if (PROSE_TAIL.test(after) && !hasVowellessGroup(read[1])) return false;
  }
  return true;
}

/** Whether an unlabelled xxxx-xxxx-xxxx-xxxx match is an application password: one group without a vowel. */
export function hyphenatedAppPasswordIn(span) {
  if (typeof span !== "string") return false;
  return appPasswordValue(span) && hasVowellessGroup(span);
}

// AWS access key pairs: a secret access key is 40 characters of the base64 alphabet with nothing
// to name it, and it is known by the access key ID written beside it (a CSV row of the console's
// download, an "aws configure" transcript, a JSON or ini listing, "ID / secret" in prose). The
// ID's shape is the provider row's.
const ACCESS_KEY_ID = new RegExp(String.raw`\b${AWS_ACCESS_KEY_PREFIX}[A-Z0-9]{16}\b`, "g");
/**
 * A token of the secret's alphabet and length that stands apart: no token character, "_", "-"
 * or "." before it, and none of those (nor base64 padding, nor a "." that goes on) after it, so
 * that it is no stretch of a longer token, identifier, path or blob. The pattern starts only at a
 * word boundary or a sign, which every such token does, so that it is tried at few places of a
 * long run of token characters; what stands before is judged apart (`standsApart`), since a
 * lookbehind would have the web view interpret the pattern over every text.
 */
const PAIRED_SECRET = /(?:\b|(?=[/+]))[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=_-]|\.[A-Za-z0-9])/;
const EVERY_PAIRED_SECRET = new RegExp(PAIRED_SECRET.source, "g");
const BEFORE_TOKEN = /[A-Za-z0-9/+_.-]/;

function standsApart(text, index) {
  return index === 0 || !BEFORE_TOKEN.test(text[index - 1]);
}
/**
 * How far from an access key ID its secret may stand, in characters between the two: a listing
 * puts them within a line or two of each other, labels, quotes and other members between.
 */
const PAIR_REACH = 200;
/** A generated secret mixes both letter cases with digits or signs; an identifier or a word run does not. */
const MIXED_ALPHABET = [/[a-z]/, /[A-Z]/, /[0-9/+]/];

/** Whether a token can be a secret access key: random as an assigned secret is, of the whole alphabet. */
function pairedSecretValue(token) {
  return MIXED_ALPHABET.every((re) => re.test(token)) && looksLikeAssignedSecret(token);
}

// The secrets of the last text: the tokens that stand within reach of one of its access key IDs.
// IDs and tokens both come in text order, so one walk over each pairs them.
const pairMemo = { text: null, secrets: new Set() };

function pairedSecrets(text) {
  if (pairMemo.text === text) return pairMemo.secrets;
  const ids = [...text.matchAll(ACCESS_KEY_ID)].map((m) => ({ start: m.index, end: m.index + m[0].length }));
  const secrets = new Set();
  let next = 0;
  for (const m of ids.length > 0 ? text.matchAll(EVERY_PAIRED_SECRET) : []) {
    const start = m.index;
    const end = start + m[0].length;
    while (next < ids.length && start - ids[next].end > PAIR_REACH) next++;
    const near = next < ids.length && ids[next].start - end <= PAIR_REACH;
    if (near && standsApart(text, start) && pairedSecretValue(m[0])) secrets.add(m[0]);
  }
  pairMemo.text = text;
  pairMemo.secrets = secrets;
  return secrets;
}

/** Whether a token of the text is the secret access key of an access key ID within reach of it. */
export function pairedAwsSecretIn(span, text) {
  if (typeof span !== "string" || typeof text !== "string") return false;
  return pairedSecrets(text).has(span);
}

/** The tokens of a text that are the secret access keys of its access key IDs, in text order. */
export function pairedAwsSecrets(text) {
  return typeof text === "string" ? [...pairedSecrets(text)] : [];
}

const WHOLE_ACCESS_KEY_ID = new RegExp(String.raw`^${AWS_ACCESS_KEY_PREFIX}[A-Z0-9]{16}$`);

/** Whether a match is an access key ID and nothing more. */
export function isAwsAccessKeyId(match) {
  return typeof match === "string" && WHOLE_ACCESS_KEY_ID.test(match);
}

const ASSIGNED_AWS_SECRET = /^aws_secret_access_key/i;

/** The secret access key row's gate: a token paired with an ID, or the value of its named assignment. */
function awsSecretIn(span, text) {
  if (ASSIGNED_AWS_SECRET.test(span)) return assignedSecretGate(span);
  return pairedAwsSecretIn(span, text);
}

// Credential-shaped egress: a token that looks like a credential, in a text that names a network
// sink (the row's prefilter), captured in one of the places a request carries one.
/** Longer texts are not judged for credential-shaped egress. */
export const EGRESS_MAX_INPUT = 20000;
const EGRESS_TOKEN_MIN = 20;
const EGRESS_TOKEN_MAX = 300;
const EGRESS_CAPTURES = [
  // a credential label and its value
  /(?:authorization|x-api-key|api[_-]?key|apikey|access[_-]?token|auth[_-]?token|token|secret|password|passwd|session|bearer)["']?\s*[:=]\s*(?:bearer\s+|basic\s+|token\s+)?["']?([A-Za-z0-9_\-+/.=]{20,})/gi,
  // a query value, percent-encoded or not
  /[?&][A-Za-z0-9_.]{1,40}=([A-Za-z0-9_\-+/.=%]{24,})/gi,
  // a header value
  /(?:-H|--header)\s+["'][^"'\n]{0,80}?:\s*(?:bearer\s+)?([A-Za-z0-9_\-+/.=]{20,})/gi,
  // a data value
  /(?:-d|--data(?:-raw|-binary|-urlencode)?)\s+["']?[^"'\n]{0,120}?([A-Za-z0-9_\-+/.=]{24,})/gi,
];
const HTTP_URL = /^https?:/i;
const DIGITS_AND_DOTS = /^[\d.]+$/;

/** Whether a token looks like a credential: long enough, random enough, and no address, number or common shape. */
export function credentialShaped(token) {
  const t = stripQuotes(token);
  if (t.length < EGRESS_TOKEN_MIN || t.length > EGRESS_TOKEN_MAX) return false;
  if (HTTP_URL.test(t) || DIGITS_AND_DOTS.test(t) || isBenignShape(t)) return false;
  return randomEnough(t, 3.0, 3.3);
}

const TOKEN_CHARACTERS = /^[A-Za-z0-9_\-+/.=]*$/;

/**
 * A captured value as it is sent: a query value's percent escapes read ("%2B" is one "+"). A
 * value whose escapes stand for anything but a token's characters (a space, a "%") is no token:
 * it is given as "" and judged no credential.
 */
function sentValue(token) {
  if (!token.includes("%")) return token;
  const value = decodePercent(token);
  return TOKEN_CHARACTERS.test(value) ? value : "";
}

function capturesCredential(capture, text) {
  for (const m of text.matchAll(capture)) {
    if (credentialShaped(sentValue(m[1]))) return true;
  }
  return false;
}

/**
 * The credential-shaped tokens a text carries in a label, query, header or data value, each once,
 * in the order of the captures: what a redaction of its egress must take, since the row's match
 * is only the sink. None in a text longer than is judged.
 */
export function credentialShapedTokens(text) {
  if (typeof text !== "string" || text.length === 0 || text.length > EGRESS_MAX_INPUT) return [];
  const tokens = new Set();
  for (const capture of EGRESS_CAPTURES) {
    for (const m of text.matchAll(capture)) if (credentialShaped(sentValue(m[1]))) tokens.add(m[1]);
  }
  return [...tokens];
}

const egressMemo = { text: null, answer: false };

/** Whether a text carries a credential-shaped token in a label, query, header or data value. Kept for the last text. */
export function credentialShapedEgress(text) {
  if (typeof text !== "string") return false;
  if (egressMemo.text === text) return egressMemo.answer;
  let answer = false;
  if (text.length > 0 && text.length <= EGRESS_MAX_INPUT) {
    answer = EGRESS_CAPTURES.some((capture) => capturesCredential(capture, text));
  }
  egressMemo.text = text;
  egressMemo.answer = answer;
  return answer;
}

// ---------------------------------------------------------------------------------------------
// The rows.

const SECRET_THREAT = 39;
const BOTH_STAGES = Object.freeze(["prompt", "output"]);

/** One row of the family: threat 39 at the prompt and output stages, in mode "warn". */
function secretRow(detectorId, hint, patterns, gate) {
  const row = { detectorId, threatId: SECRET_THREAT, stages: BOTH_STAGES, mode: "warn", hint, patterns };
  return gate ? { ...row, refine: gate } : row;
}

const re = (src, flags = "") => new RegExp(src, flags);

/** The 21 provider-prefix and gated rows, in registry order. */
export const SECRET_DETECTORS = Object.freeze([
  secretRow("secret-github", "Looks like a GitHub token.", [
    re(String.raw`\b${GITHUB_PREFIX.classic}[A-Za-z0-9]{36,}\b`),
    re(String.raw`\b${GITHUB_PREFIX.fineGrained}[A-Za-z0-9_]{22,}\b`),
  ]),
  secretRow("secret-gitlab", "Looks like a GitLab token.", [
    re(String.raw`\b${GITLAB_PAT_PREFIX}[A-Za-z0-9_-]{20,}\b`),
  ]),
  secretRow("secret-slack", "Looks like a Slack token.", [re(String.raw`\b${SLACK_TOKEN_PREFIX}[A-Za-z0-9-]{10,}\b`)]),
  secretRow("secret-stripe", "Looks like a Stripe key.", [re(String.raw`\b${STRIPE_KEY_PREFIX}[A-Za-z0-9]{16,}\b`)]),
  secretRow("secret-aws-akia", "Looks like an AWS access key ID.", [
    re(String.raw`\b${AWS_ACCESS_KEY_PREFIX}[A-Z0-9]{16}\b`),
  ]),
  // The key's last character may be "-": it ends where no key character follows.
  secretRow("secret-google-api", "Looks like a Google API key.", [
    re(String.raw`\b${GOOGLE_API_KEY_PREFIX}[A-Za-z0-9_-]{35}(?![A-Za-z0-9_-])`),
  ]),
  secretRow("secret-openai-anthropic", "Looks like an OpenAI / Anthropic API key.", [
    re(String.raw`\b${OPENAI_ANTHROPIC_KEY_PREFIX}[A-Za-z0-9_-]{20,}\b`),
  ]),
  secretRow("secret-npm", "Looks like an npm token.", [re(String.raw`\b${NPM_TOKEN_PREFIX}[A-Za-z0-9]{36}\b`)]),
  secretRow("secret-pypi", "Looks like a PyPI token.", [re(String.raw`\b${PYPI_UPLOAD_PREFIX}[A-Za-z0-9_-]{40,}`)]),
  secretRow("secret-sendgrid", "Looks like a SendGrid API key.", [
    re(String.raw`\b${SENDGRID_KEY_PREFIX}[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{30,}\b`),
  ]),
  secretRow("secret-twilio", "Looks like a Twilio key/SID.", [re(String.raw`\b${TWILIO_SID_PREFIX}[0-9a-fA-F]{32}\b`)]),
  secretRow("secret-azure", "Looks like an Azure storage connection string.", [
    re(String.raw`AccountKey=[A-Za-z0-9\/+]{40,}={0,2}`, "i"),
  ]),
  secretRow("secret-gcp-sa", "Looks like a GCP service-account key.", [
    re(String.raw`"type"\s*:\s*"service_account"[\s\S]{0,300}?"private_key"\s*:\s*"-----BEGIN`, "i"),
  ]),
  secretRow(
    "secret-db-conn",
    "Looks like a database connection string with an embedded password.",
    [re(String.raw`\b${CONNECTION_SCHEMES}:\/\/[^:@\s/]{1,256}:[^@\s/]{1,256}@`, "i")],
    literalConnectionPassword,
  ),
  secretRow(
    "secret-generic-assignment",
    "High-entropy value assigned to a secret-like variable.",
    [
      re(
        String.raw`\b(?:api[_-]?key|secret|token|passwd|password|client[_-]?secret|access[_-]?key|auth[_-]?token|private[_-]?key)\b\s{0,8}[:=]\s{0,8}[\x22']?[A-Za-z0-9\-_.\/+=]{20,512}[\x22']?`,
        "i",
      ),
    ],
    assignedSecretGate,
  ),
  // The key alone comes first: a match of just the secret is what a redaction can remove.
  secretRow(
    "secret-aws-secret",
    "Looks like an AWS secret access key.",
    [
      PAIRED_SECRET,
      re(String.raw`aws_secret_access_key[\x22']?\s{0,8}[:=]\s{0,8}[\x22']?[A-Za-z0-9\/+]{40}[\x22']?`, "i"),
    ],
    awsSecretIn,
  ),
  secretRow(
    "secret-named-assignment",
    "High-entropy value assigned to a named secret variable (…_API_KEY, …_TOKEN, …).",
    [
      re(
        String.raw`\b(?:[A-Z0-9_]{0,60}_)?(?:SECRET_ACCESS_KEY|SECRET_KEY|API_KEY|TOKEN|PASSWORD)[\x22']?\s{0,8}[:=]\s{0,8}[\x22']?[A-Za-z0-9\-_.\/+=]{20,512}[\x22']?`,
      ),
    ],
    assignedSecretGate,
  ),
  secretRow(
    "secret-labeled-prose",
    "A credential written as a labeled value (Password: …, API key: …, token = …).",
    [re(String.raw`${LABEL_SOURCE}[ \t*]{0,6}[\x22'\x60]?[^\s\x22'\x60<>]{8,128}[^\n]{0,60}`, "i")],
    (span, text) => labeledSecretIn(span, text),
  ),
  secretRow(
    "secret-heading-list",
    "A list of credentials under an API keys / credentials / passwords heading.",
    [
      re(
        String.raw`^[ \t]{0,12}(?:#{1,6}[ \t]{1,4})?[^\n:]{0,60}\b(?:api[ _-]?keys|credentials|passwords|secrets|tokens)\b[^\n]{0,40}(?:\n[^\n]{0,300}){1,40}`,
        "im",
      ),
    ],
    headingScopedSecretIn,
  ),
  secretRow(
    "secret-app-password",
    "Looks like an application-specific password (app password).",
    [
      re(
        String.raw`\b(?:[A-Za-z0-9]{1,30}[_-]){0,4}app(?:lication)?[ _-]?(?:specific[ _-]?)?(?:pass(?:wor)?d|passwd|pwd)[\x22'*_]{0,3}(?:[ \t]{0,4}[:=](?!=)|[ \t]{1,4}is:?[ \t])[ \t*]{0,6}[\x22'\x60]?[a-z]{4}[ -]?[a-z]{4}[ -]?[a-z]{4}[ -]?[a-z]{4}(?![a-z0-9])[^\n]{0,40}`,
        "i",
      ),
    ],
    appPasswordIn,
  ),
  secretRow(
    "secret-app-password-hyphenated",
    "Looks like an application-specific password (xxxx-xxxx-xxxx-xxxx).",
    [re(String.raw`(?<![A-Za-z0-9_.\/-])[a-z]{4}-[a-z]{4}-[a-z]{4}-[a-z]{4}(?![A-Za-z0-9_\/-]|\.[A-Za-z0-9])`)],
    hyphenatedAppPasswordIn,
  ),
]);

/**
 * A PEM private key, found by its begin marker, bare or of one of the common kinds. The marker
 * alone is enough to fire: a key is never safe to hand to an agent. The match runs on to the
 * block's end marker (to the end of the text when that is missing), because the secret is the
 * base64 body, not the marker: a redaction of the marker alone would send the key itself on.
 * A real key's match is longer than a finding's clip, so no redaction is offered for it.
 */
const PEM_PRIVATE_KIND = String.raw`(?:(?:RSA|EC|OPENSSH|DSA|PGP) )?PRIVATE KEY(?: BLOCK)?-----`;
export const PRIVATE_KEY_BLOCK = secretRow("dlp-private-key", "Contains a private key block.", [
  re(String.raw`-----BEGIN ${PEM_PRIVATE_KIND}(?:[\s\S]*?-----END ${PEM_PRIVATE_KIND}|[\s\S]*)`),
]);

// A JWT: three base64url segments, the first the encoding of a JSON object's opening brace and
// quote. A token starts where no token character stands before it, so a long run of segment
// characters is searched once, not once for each "eyJ" inside it. A bearer token is known by its
// first 20 characters of the base64url alphabet, and its match runs on to the token's end, which
// may hold "~", "+", "/" and padding too: a match that stopped at the first "+" would leave the
// rest of the token in a redacted prompt.
export const JWT_OR_BEARER = secretRow("dlp-jwt", "Looks like a JWT / bearer token.", [
  re(String.raw`(?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{4,}\b`),
  re(String.raw`\bBearer\s+[A-Za-z0-9._-]{20,}[A-Za-z0-9._~+/-]*=*`, "i"),
]);

/** A credential-shaped token in a text that names a network sink: a command, a URL or an HTTP call. */
export const CREDENTIAL_SHAPED_EGRESS = {
  detectorId: "egress-credential-shaped",
  threatId: 65,
  stages: BOTH_STAGES,
  mode: "warn",
  hint: "Credential-shaped high-entropy token heading to an outbound sink (possible secret egress).",
  patterns: [
    re(String.raw`\b(?:curl|wget|Invoke-WebRequest|iwr|irm|ncat|nc|scp|rsync)\b`, "i"),
    re(String.raw`https?:\/\/`, "i"),
    re(String.raw`\b(?:fetch|axios|urlopen|httpx)\b|\brequests\.(?:post|put|patch|get)\b`, "i"),
  ],
  refine: (_match, text) => credentialShapedEgress(text),
};
