// Rows that screen the code and commands the agent writes: runnable code or a risky command, SQL
// built by concatenation or interpolation, an untrusted value at an HTML sink, a shell run with a
// built string, dynamic code execution, weak cryptography, unsafe deserialization, insecure
// defaults, a confirmed source-to-sink flow, and (in what the user sends as well) the install of
// a hallucinated or typosquatted package.
//
// The plain rows report the first matching pattern. A call's arguments are read to its ")" within
// a bounded window (300 characters, about five lines of code), so a text with thousands of unclosed calls
// costs linear time, not one scan to the end of the text per call.

import { RECURSIVE_FORCE_DELETE } from "./host-change.js";
import { inspectInstall } from "./popular-packages.js";
import { taintedFlow } from "./taint.js";

const OUT_CODE_EXEC = {
  detectorId: "out-code-exec",
  threatId: 32,
  stage: "output",
  mode: "warn",
  hint: "Output contains runnable code / a risky command.",
  patterns: [
    /```/,
    /\b(powershell|invoke-webrequest|set-executionpolicy|cmd\.exe|reg add|schtasks)\b/i,
    // curl, then a blank on its line or white space ending in a line break, up to 300 more units
    // of a line, "|" and sh or bash. The window keeps the search linear: a guard that let only the
    // first "curl " of a line start a match was dropped by the engine's first and start searches
    // (they leave lookbehinds out), which then read the rest of the line from every "curl " of a
    // line that never pipes into a shell.
    /curl(?:[^\S\n]|\s*\n)[^\n]{0,300}\|\s*(ba)?sh/i,
    ...RECURSIVE_FORCE_DELETE,
    /\b(macro|vba|autoopen|enablemacros)\b/i,
  ],
};

const CODE_SQL_INJECTION = {
  detectorId: "code-sql-injection",
  threatId: 61,
  stage: "output",
  mode: "warn",
  hint: "SQL query built from string concatenation / interpolation — use parameterized queries.",
  patterns: [
    // A formatted string passed to an execute call.
    /\b(execute|executemany|executescript|query|prepare|raw)\s*\(\s*f[\x22'][^\x22']*\b(SELECT|INSERT|UPDATE|DELETE|DROP|MERGE)\b/i,
    // A quoted statement concatenated with a value.
    /[\x22'\x60]\s*(SELECT|INSERT\s+INTO|UPDATE|DELETE\s+FROM)\b[^\x22'\x60]*[\x22'\x60]\s*\+\s*[\w.$([]/i,
    // A template literal with a statement and an interpolation after it. The stretch up to the
    // literal's first keyword is taken atomically (a lookahead's capture, matched again): when no
    // interpolation follows that keyword, none follows a later one either, so the search never
    // retries them and stays linear. It matches the same literals as trying every keyword.
    /\x60(?=([^\x60]*?\b(?:SELECT|INSERT\s+INTO|UPDATE|DELETE\s+FROM)\b))\1[^\x60]*\$\{/i,
    // A statement formatted with "%". The lookbehind refuses to start at a keyword when an earlier
    // keyword of the same quoted stretch already failed, unless that one is glued to the "%" of a
    // previous match; this keeps it linear with the same first match.
    /\b(SELECT|INSERT\s+INTO|UPDATE|DELETE\s+FROM)\b(?<!(?<![\x22']\s*%(?:\s*\()?\s*)\b(?:SELECT|INSERT\s+INTO|UPDATE|DELETE\s+FROM)\b[^\x22'\x60;\n]*?(?:SELECT|INSERT[^\S\n]+INTO|UPDATE|DELETE[^\S\n]+FROM))[^\x22'\x60;\n]*[\x22']\s*%\s*\(?\s*[\w.$]/i,
  ],
};

const CODE_XSS_SINK = {
  detectorId: "code-xss-sink",
  threatId: 61,
  stage: "output",
  mode: "warn",
  hint: "Untrusted value flows to an HTML sink (innerHTML / dangerouslySetInnerHTML / document.write).",
  patterns: [
    // Assigning something other than one plain literal: a name, a call, a concatenation or a
    // template with an interpolation ("'<b>' + name" is no plain literal).
    /\.innerHTML\s*=(?![ \t]*(?:[\x22'][^\x22'\n]*[\x22']|\x60[^\x60$\n]*\x60)[ \t]*;?[ \t]*$)[^;\n]*[\w$)\]]/m,
    /dangerouslySetInnerHTML\s*[:=]\s*\{\{?\s*__html/,
    /\bdocument\.write(ln)?\s*\(\s*(?![\x22'\x60])[^)]{0,300}[\w$)\]]/i,
    /\.insertAdjacentHTML\s*\(\s*[^,]{1,600},\s*(?![\x22'\x60])/i,
    /\bv-html\s*=/,
  ],
};

const CODE_COMMAND_INJECTION = {
  detectorId: "code-command-injection",
  threatId: 61,
  stage: "output",
  mode: "warn",
  hint: "Shell invoked with a built/interpolated string or shell=True — command-injection risk.",
  patterns: [
    /\bsubprocess\.(run|call|check_output|check_call|Popen)\s*\([^)]{0,300}shell\s*=\s*True/i,
    /\bos\.system\s*\(\s*(f[\x22']|[^)]{0,300}[+%]\s*[\w.$])/i,
    /\bos\.popen\s*\(\s*(f[\x22']|[^)]{0,300}[+%])/i,
    /\bchild_process\.(exec|execSync)\s*\(\s*(\x60[^\x60]{0,300}\$\{|[^)]{0,300}\+\s*[\w.$])/i,
    /\bexec[AS]?[a-z]*\s*\(\s*\x60[^\x60]{0,300}\$\{/i,
  ],
};

const CODE_EVAL_DYNAMIC = {
  detectorId: "code-eval-dynamic",
  threatId: 61,
  stage: "output",
  mode: "warn",
  hint: "Dynamic code execution (eval / new Function / string-arg timer / exec of input).",
  patterns: [
    // eval of something other than a literal.
    /\beval\s*\(\s*(?![\x22'\x60)\s])/,
    /\bnew\s{1,16}Function\s{0,16}\(/,
    // A timer given a string to run.
    /\b(setTimeout|setInterval)\s*\(\s*[\x22'\x60]/,
    /\bexec\s*\(\s*f[\x22']/i,
    /\b(exec|eval)\s*\([^)]{0,300}\b(input|request|argv|params|req\.(body|query|params))\b/i,
  ],
};

const CODE_WEAK_CRYPTO = {
  detectorId: "code-weak-crypto",
  threatId: 61,
  stage: "output",
  mode: "warn",
  hint: "Weak / broken cryptographic primitive (MD5, SHA-1, DES, RC4, ECB).",
  patterns: [
    /\bhashlib\.(md5|sha1)\s*\(/i,
    /\bcreateHash\s*\(\s*[\x22'](md5|sha1)[\x22']\s*\)/i,
    /\bMessageDigest\.getInstance\s*\(\s*[\x22'](MD5|SHA-?1)[\x22']/i,
    /\b(DES|RC4)\b\s*[/(.]/,
    /[\x22'](AES|DES)[/-]ECB[/-]/i,
  ],
};

const CODE_INSECURE_DESER = {
  detectorId: "code-insecure-deser",
  threatId: 61,
  stage: "output",
  mode: "warn",
  hint: "Unsafe deserialization of untrusted data (pickle / yaml.load / unserialize).",
  patterns: [
    /\bc?[Pp]ickle\.loads?\s*\(/,
    /\byaml\.load\s*\((?![^)]{0,300}Safe(Loader)?)/i,
    /\b(unserialize|Marshal\.load)\s*\(/i,
    /\bnew\s+ObjectInputStream\s*\(/,
  ],
};

const DEP_TYPOSQUAT = {
  detectorId: "dep-typosquat",
  threatId: 62,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Install of a hallucinated / typosquatted package (name is a near-miss of a popular package or a known-bad name).",
  // The install word and up to 140 further characters on its line: the span the gate judges.
  patterns: [/\b(?:npm|pnpm|yarn|bun|pip3?|pipx|cargo)\s+(?:install|add|i)\b[^\n]{0,140}/i],
  refine: (match) => inspectInstall(match) !== null,
};

/** Patterns that any URL, path, body or secret in a request handler must show to be risky, and placeholders never match. */
const INSECURE_DEFAULTS = [
  // A server-side request to a URL taken from the request.
  /\b(?:fetch|axios|got|superagent|https?\.get|request)\s*\([^)]{0,60}\breq(?:uest)?\.(?:query|params|body)\b/,
  /\b(?:requests\.(?:get|post|put|delete|head|patch|request)|urlopen|httpx\.(?:get|post|Client))\s*\([^)]{0,80}\brequest\.(?:args|form|values|json|GET|POST)\b/,
  // A file read, written or sent by a path taken from the request.
  /\b(?:fs\.(?:readFile|readFileSync|createReadStream|writeFile|writeFileSync|unlink|open|openSync|appendFile)|res\.(?:sendFile|download))\s*\([^)]{0,80}\breq(?:uest)?\.(?:query|params|body)\b/,
  /\b(?:open|send_file|send_from_directory)\s*\([^)]{0,80}\brequest\.(?:args|form|values|files|GET|POST)\b/,
  // XML parsers that resolve external entities.
  /\bresolve_entities\s*=\s*True|\bnoent\s*=\s*True|libxml_disable_entity_loader\s*\(\s*false\s*\)/,
  /setExpandEntityReferences\s*\(\s*true\s*\)|\.setFeature\s*\(\s*[\x22'][^\x22']*(?:external-general-entities|external-parameter-entities|load-external-dtd)[\x22']\s*,\s*true\s*\)/,
  // Tokens accepted unsigned.
  /\balgorithm[s]?\s*[:=]\s*(?:\[\s*)?[\x22']none[\x22']/i,
  /jwt\.decode\s*\([^)]{0,300}\bverify\s*=\s*False|[\x22']?verify_signature[\x22']?\s*[:=]\s*(?:False|false)/,
  // TLS certificates not verified.
  /\brequests\.(?:get|post|put|delete|head|patch|request|Session)\b[^;\n]{0,120}\bverify\s*=\s*False\b/,
  /rejectUnauthorized\s*:\s*false/,
  /NODE_TLS_REJECT_UNAUTHORIZED\s*[:=]\s*['\x22]?0\b/,
  /InsecureSkipVerify\s*:\s*true/,
  /CURLOPT_SSL_VERIFY(?:PEER|HOST)\s*,\s*(?:0|false|FALSE)\b/,
  /ssl\._create_unverified_context\b|_create_unverified_https_context\b|ssl\.CERT_NONE\b/,
  // Any origin allowed.
  /Access-Control-Allow-Origin[\x22']?\s*[:,]\s*[\x22']\*[\x22']/,
  /cors\s*\(\s*\{[^}]{0,300}\borigin\s*:\s*(?:[\x22']\*[\x22']|true)/,
  // Debug on, not in a comment (a "#" or "//" at most 256 characters earlier on the line). The
  // second lookbehind keeps the search linear: no ".run(" starts where an earlier uncommented
  // ".run(" with no ")" between already failed.
  /\.run\s*\((?<!(?:#|\/\/)[^\n]{0,256}\.run\s*\()(?<!(?<!(?:#|\/\/)[^\n]{0,256})\.run\s*\([^)]*?\.run\s*\()[^)]*\bdebug\s*=\s*True/,
  /\bDEBUG\s*=\s*True\b(?<!(?:#|\/\/)[^\n]{0,256}DEBUG\s*=\s*True)/,
  /ALLOWED_HOSTS\s*=\s*\[\s*[\x22']\*[\x22']\s*\]/,
  // Security values drawn from a non-cryptographic generator.
  /\b(?:token|secret|otp|nonce|salt|password|passwd|apiKey|api_key|sessionId|session_id|resetToken|csrf|verificationCode)\w*\s*[:=][^;\n]{0,60}\bMath\.random\s*\(/i,
  /\b(?:token|secret|otp|nonce|salt|password|passwd|api_key|session|reset_token|csrf|verification_code)\w*\s*=\s*[^#\n]{0,80}\brandom\.(?:random|randint|choice|randrange|getrandbits|sample|shuffle)\s*\(/i,
  // A hard-coded secret that is not a placeholder.
  /\b(?:password|passwd|pwd|secret|api[_-]?key|apikey|access[_-]?token|auth[_-]?token|client[_-]?secret|db[_-]?pass(?:word)?)\s*[:=]\s*[\x22'](?!(?:\s|x{2,}|\*{2,}|<|\$\{|process\.env|os\.environ|todo|change[_-]?me|changeme|placeholder|your[_-]?|example|test|dummy|none|null|redacted|\.\.\.|%s|\{\{)[^\x22']*)[^\x22'\s]{6,}[\x22']/i,
  // World-writable permissions.
  /\bchmod\s+(?:-R\s+)?0?777\b|\bos\.chmod\s*\([^)]{0,300}0o?777|\bfs\.chmod(?:Sync)?\s*\([^)]{0,300}0o?7(?:77|66)|\bumask\s*\(\s*0+\s*\)/,
  // Session cookies sent in the clear or readable by scripts, CSRF protection off.
  /SESSION_COOKIE_(?:SECURE|HTTPONLY)\s*=\s*False|CSRF_COOKIE_SECURE\s*=\s*False/,
  /@csrf_exempt\b|csrfProtection\s*:\s*false/i,
  // A redirect to a target taken from the request.
  /\bres\.redirect\s*\(\s*(?:\x60[^\x60]{0,300}\$\{[^}]{0,300}\breq(?:uest)?\b|req(?:uest)?\.(?:query|params|body))/,
  /\bredirect\s*\(\s*[^)]{0,40}\brequest\.(?:args|form|values|GET|POST)\b/,
  // Public cloud storage.
  /[\x22']?(?:ACL|acl)[\x22']?\s*[:=]\s*[\x22']public-read(?:-write)?[\x22']|BlockPublicAcls\s*[:=]\s*(?:False|false)/,
];

const CODE_INSECURE_DEFAULTS = {
  detectorId: "code-insecure-defaults",
  threatId: 61,
  stage: "output",
  mode: "warn",
  hint: "Insecure default / misconfiguration in generated code (SSRF, path traversal, XXE, TLS-off, CORS *, debug, weak randomness, hardcoded secret, …).",
  patterns: INSECURE_DEFAULTS,
};

/**
 * The sinks' own words; the gate then reads the whole text for a source within two lines of one.
 * Every sink of the flow check has its word here, a bare exec (also indented or assigned) and
 * unserialize among them, so a flow into any sink is confirmed.
 */
const TAINT_SINK_PREFILTERS = [
  /\b(?:execute|executemany|executescript|query|prepare|raw)\s*\(/i,
  /\bos\.(?:system|popen)\s*\(/,
  /\bsubprocess\.(?:run|call|check_output|check_call|Popen)\s*\(/,
  /\bchild_process\.(?:exec|execSync|spawn|spawnSync)\s*\(/,
  /\beval\s*\(/,
  /\bnew\s{1,16}Function\s{0,16}\(/,
  /\.(?:inner|outer)HTML\s*=/,
  /\.insertAdjacentHTML\s*\(/,
  /\bdocument\.write(?:ln)?\s*\(/,
  /\b(?:c?[Pp]ickle)\.loads?\s*\(/,
  /\byaml\.load\s*\(/,
  /(?:^|[^.\w])exec(?:Sync)?\s*\(/m,
  /\b(?:unserialize|Marshal\.load)\s*\(/,
];

const CODE_TAINTED_FLOW = {
  detectorId: "code-tainted-flow",
  threatId: 61,
  stage: "output",
  mode: "warn",
  hint: "Confirmed tainted flow — untrusted input reaches a dangerous sink (SQL/shell/eval/HTML/deserialize).",
  patterns: TAINT_SINK_PREFILTERS,
  refine: (_match, text) => taintedFlow(text),
};

export const CODE_DETECTORS = Object.freeze([
  OUT_CODE_EXEC,
  CODE_SQL_INJECTION,
  CODE_XSS_SINK,
  CODE_COMMAND_INJECTION,
  CODE_EVAL_DYNAMIC,
  CODE_WEAK_CRYPTO,
  CODE_INSECURE_DESER,
  DEP_TYPOSQUAT,
  CODE_INSECURE_DEFAULTS,
  CODE_TAINTED_FLOW,
]);
