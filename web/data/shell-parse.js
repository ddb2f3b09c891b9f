// The one reader of command lines that the command rules share. It splits a command, read as a
// POSIX shell or as PowerShell reads it, into segments (one command each, with its redirects and
// the operator that ended it); finds the program a segment really runs behind environment
// assignments and wrappers such as sudo, env or timeout; and scans a program's arguments against
// tables of the options that take a value, so that a value is never taken for a URL or a path.
//
// The reader is pure and bounded and never throws: an unclosed quote or an unbalanced parenthesis
// ends the reading with what it has. No regular expression runs over the whole command; every test
// looks at one character position or one token.

/** Characters of a command that a caller reads; callers cut the command to this length. */
export const MAX_CMD = 262144;
/** Deepest nesting read: command substitutions to three levels, nested scripts likewise. */
export const MAX_DEPTH = 3;
/**
 * Segments kept per reading; later ones are parsed but not kept. As many as a text of 12,288
 * units can hold (each segment takes a unit and a separator at least), so that no piece of a
 * text that the review scans piece by piece can hide a command behind short ones before it.
 */
export const MAX_SEGS = 6144;
/**
 * Past its first SEGS_REACH units (more than a piece of the review holds) a reading that keeps
 * SEGS_PAST_REACH segments stops: a long text's reading then costs about what a piece's does,
 * and the pieces read the rest of it.
 */
export const SEGS_REACH = 12288;
export const SEGS_PAST_REACH = 256;
/** Tokens, and write targets, kept per segment; later ones are dropped. As many, for the same reason. */
export const MAX_TOKS = 6144;
/**
 * Subshell levels a scope path names. A deeper "(" still counts, so its ")" closes it, but its
 * segments take the path of this level: no command nests subshells so deep, and 100,000 "(" must
 * not make every segment carry a path of 100,000 ids.
 */
const MAX_SCOPE_PATH = 32;

/** Programs whose argument is another command, with the options of their own that take a value. */
export const WRAPPERS = new Map([
  ["sudo", ["-u", "-g", "-C", "-D", "-h", "-p", "-U", "-r", "-t", "-T"]],
  ["doas", ["-u", "-C"]],
  ["env", ["-u", "-C", "-S"]],
  ...["command", "builtin", "nohup", "unbuffer", "torsocks", "tsocks", "chronic", "start-process", "busybox"].map(
    (w) => [w, []],
  ),
  ["exec", ["-a"]],
  ["time", ["-f", "-o"]],
  ["nice", ["-n"]],
  ["ionice", ["-c", "-n", "-p"]],
  ["timeout", ["-s", "-k"]],
  ["stdbuf", ["-i", "-o", "-e"]],
  ["xargs", ["-I", "-n", "-P", "-L", "-s", "-d", "-E", "-a"]],
  ["caffeinate", ["-t", "-w"]],
  ["proxychains", ["-f"]],
  ["proxychains4", ["-f"]],
  ["strace", ["-o", "-e", "-p", "-s", "-u"]],
  ["ltrace", ["-o", "-e", "-p", "-s", "-u"]],
  ["flock", ["-w", "-E"]],
  // Shell keywords that put a command after them.
  ...["if", "then", "else", "elif", "while", "until", "do", "!"].map((w) => [w, []]),
]);

/** POSIX-family shells. */
export const SHELLS = new Set(["sh", "bash", "zsh", "dash", "ksh", "fish", "ash"]);
/**
 * A shell's option cluster that holds "s": the script comes from standard input. The lookahead
 * reads the cluster once, so a long one is not read again from each of its letters, as
 * "[A-Za-z]*s[A-Za-z]*$" would read it.
 */
export const SHELL_STDIN_CLUSTER = /^-(?=[A-Za-z]*$)[A-Za-z]*s/;
/** PowerShell. */
export const PWSH = new Set(["powershell", "pwsh"]);

/**
 * A token that names a host: a dotted name whose last label starts with a letter, localhost, a
 * dotted IPv4 quad, a bracketed IPv6 address or a bare ":port"; each with an optional port and
 * an optional path, query or fragment.
 */
export const HOSTLIKE =
  /^(?:[A-Za-z0-9-]+\.)+[A-Za-z][A-Za-z0-9-]*\.?(?::\d{1,5})?(?:[/?#].*)?$|^(?:localhost|\d{1,3}(?:\.\d{1,3}){3}|\[[0-9A-Fa-f:.]+\])(?::\d{1,5})?(?:[/?#].*)?$|^:\d{1,5}(?:[/?#].*)?$/;

/** curl's short options that take a value. */
export const CURL_SHORT = "AbcCdDeEFHKmoPQrtTuUwxXyYz";
/** curl's long options that take a value. */
export const CURL_LONG = Object.freeze([
  "--data",
  "--data-ascii",
  "--data-binary",
  "--data-raw",
  "--data-urlencode",
  "--form",
  "--form-string",
  "--json",
  "--header",
  "--output",
  "--user",
  "--user-agent",
  "--referer",
  "--cookie",
  "--cookie-jar",
  "--request",
  "--url",
  "--proxy",
  "--preproxy",
  "--doh-url",
  "--max-time",
  "--connect-timeout",
  "--retry",
  "--cacert",
  "--cert",
  "--key",
  "--config",
  "--resolve",
  "--connect-to",
  "--upload-file",
  "--write-out",
  "--range",
  "--output-dir",
  "--oauth2-bearer",
  "--interface",
  "--dns-servers",
  "--limit-rate",
  "--max-filesize",
  "--continue-at",
  "--dump-header",
  "--trace",
  "--trace-ascii",
  "--stderr",
  "--netrc-file",
  "--proxy-user",
  "--socks4",
  "--socks4a",
  "--socks5",
  "--socks5-hostname",
  "--variable",
  "--retry-delay",
  "--retry-max-time",
  "--aws-sigv4",
  "--hostpubmd5",
  "--pubkey",
  "--ciphers",
  "--proto",
  "--proto-redir",
  "--proto-default",
  "--unix-socket",
  "--abstract-unix-socket",
  "--max-redirs",
  "--keepalive-time",
  "--expect100-timeout",
  "--happy-eyeballs-timeout-ms",
  "--local-port",
  "--tls-max",
  "--curves",
  "--engine",
  "--key-type",
  "--cert-type",
  "--pass",
  "--capath",
  "--crlfile",
  "--mail-from",
  "--mail-rcpt",
  "--mail-auth",
  "--quote",
  "--time-cond",
  "--telnet-option",
  "--speed-limit",
  "--speed-time",
]);
/** wget's short options that take a value. */
export const WGET_SHORT = "oaeOPtTwUiBQlARDXI";
/** wget's long options that take a value. */
export const WGET_LONG = Object.freeze([
  "--output-document",
  "--output-file",
  "--append-output",
  "--user-agent",
  "--header",
  "--post-data",
  "--post-file",
  "--body-data",
  "--body-file",
  "--method",
  "--user",
  "--password",
  "--http-user",
  "--http-password",
  "--directory-prefix",
  "--input-file",
  "--tries",
  "--timeout",
  "--wait",
  "--load-cookies",
  "--save-cookies",
  "--ca-certificate",
  "--certificate",
  "--private-key",
  "--referer",
  "--limit-rate",
  "--level",
  "--accept",
  "--reject",
  "--domains",
  "--exclude-domains",
  "--base",
  "--execute",
  "--quota",
]);
/** Parameters of the PowerShell web cmdlets (Invoke-WebRequest, Invoke-RestMethod) that take a value. */
export const IWR_VALUED = Object.freeze([
  "-uri",
  "-method",
  "-custommethod",
  "-body",
  "-headers",
  "-outfile",
  "-infile",
  "-contenttype",
  "-useragent",
  "-credential",
  "-proxy",
  "-proxycredential",
  "-timeoutsec",
  "-maximumredirection",
  "-sessionvariable",
  "-websession",
  "-certificate",
  "-certificatethumbprint",
  "-transferencoding",
  "-form",
  "-authentication",
  "-token",
  "-httpversion",
  "-retryintervalsec",
  "-maximumretrycount",
  "-connectiontimeoutseconds",
  "-operationtimeoutseconds",
  "-sslprotocol",
  "-responseheadersvariable",
  "-statuscodevariable",
]);

/** Command words that PowerShell knows by a short alias. */
const ALIASES = new Map([
  ["iwr", "invoke-webrequest"],
  ["irm", "invoke-restmethod"],
]);

/** Environment assignments before a command ("FOO=1 cmd"). */
const ENV_ASSIGNMENT = /^[A-Za-z_][A-Za-z0-9_]*=/;
/** A PowerShell variable, the start of "$x = cmd". */
const PS_VARIABLE = /^\$[\w:]+$/;
const PS_ASSIGNMENT_OPS = new Set(["=", "+=", "-=", "*=", "/="]);
const URL_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
/** Raw command words that are values, not programs. */
const NOT_A_COMMAND_START = new Set(["$", ".", "[", "@"]);
/** Wrappers stepped past before a command word is given up on. */
const MAX_WRAPPERS = 8;
/** A heredoc delimiter word. */
const HEREDOC_WORD = /[A-Za-z0-9_.-]+/y;
const FD_PREFIX = /^[0-9*]$/;
const DIGITS = /[0-9]/;

/** One command of a command line. */
export class ShellSegment {
  constructor(ps) {
    /** The words in order, quotes and escapes removed; redirect targets are not among them. */
    this.tokens = [];
    /** Read as PowerShell. */
    this.ps = ps;
    /** Targets of "<" redirects (POSIX only). */
    this.reads = [];
    /** Targets of ">", ">>" and "&>" redirects. */
    this.writes = [];
    /** The operator that ended the segment; "" at the end of the text and at a brace group. */
    this.sep = "";
    /** The path of subshell ids the segment runs in, joined with "/" ("" outside any subshell). */
    this.scope = "";
    // `heredoc` (the body of a heredoc this segment declared, or the text of a here-string it
    // holds) is set only when there is one.
  }
}

/** A fresh reading state; callers that read nested scripts seed `nscope` with their own counter. */
export function splitAccumulator(nscope = 0) {
  return { segs: [], scope: [], nscope };
}

/** The program name of a token: its last path part, lower case, without ".exe", aliases resolved. */
export function normBinary(raw) {
  const text = String(raw ?? "");
  let name = text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1).toLowerCase();
  if (name.endsWith(".exe")) name = name.slice(0, -4);
  return ALIASES.get(name) ?? name;
}

/**
 * Reads `cmd` (POSIX, or PowerShell when `ps`) at nesting depth `depth` and appends its segments
 * to `acc.segs`; returns `acc`. A reading deeper than `MAX_DEPTH` returns at once.
 */
export function splitShell(cmd, ps, depth = 0, acc = splitAccumulator()) {
  if (depth > MAX_DEPTH) return acc;
  try {
    new Reading(String(cmd), !!ps, depth, acc).run();
  } catch {
    // Keeps the segments read so far.
  }
  return acc;
}

// Characters that end a run of ordinary word characters, by code unit; whether each acts is
// decided in `step`. Every other character joins the token, a run at a time.
const SPECIAL = new Uint8Array(128);
for (const c of "\\`'\"$#(){}@ \t\r\n;|&<>") SPECIAL[c.charCodeAt(0)] = 1;
const isSpecial = (code) => code < 128 && SPECIAL[code] === 1;

class Reading {
  constructor(text, ps, depth, acc) {
    this.text = text;
    this.ps = ps;
    this.depth = depth;
    this.acc = acc;
    this.esc = ps ? "`" : "\\";
    this.i = 0;
    this.done = false;
    this.tok = null; // the token being built; null before its first character
    this.tokQuoted = false;
    this.seg = new ShellSegment(ps);
    this.redirect = null; // "r" or "w": the next word is a read or write target
    this.wordParens = 0; // "(" inside a word ("arr=(a b)") whose ")" stays in the word too
    this.heredocs = []; // heredocs declared on the current line: {delim, seg}
    this.kept = new Set(); // segments of this reading that were kept
    this.scopeBase = acc.scope.length; // scopes opened outside this reading are never closed by it
  }

  run() {
    const n = this.text.length;
    while (this.i < n && !this.done) this.step();
    this.endSegment("");
  }

  append(s, quoted = false) {
    this.tok = (this.tok ?? "") + s;
    if (quoted) this.tokQuoted = true;
  }

  endToken() {
    if (this.tok === null) return;
    const t = this.tok;
    const quoted = this.tokQuoted;
    this.tok = null;
    this.tokQuoted = false;
    const seg = this.seg;
    if (this.redirect === "w") {
      if (seg.writes.length < MAX_TOKS) seg.writes.push(t);
    } else if (this.redirect === "r") {
      if (seg.reads.length < MAX_TOKS) seg.reads.push(t);
    } else if (!this.ps && !quoted && (t === "{" || t === "}")) {
      this.endSegment(""); // a brace group's boundary is not a word
    } else if (seg.tokens.length < MAX_TOKS) {
      seg.tokens.push(t);
    }
    this.redirect = null;
  }

  endSegment(sep) {
    this.endToken();
    const seg = this.seg;
    seg.sep = sep;
    if (seg.tokens.length > 0 && this.acc.segs.length < MAX_SEGS) {
      seg.scope = this.ps ? "" : this.acc.scope.slice(0, MAX_SCOPE_PATH).join("/");
      this.acc.segs.push(seg);
      this.kept.add(seg);
    }
    this.seg = new ShellSegment(this.ps);
    this.redirect = null;
    this.wordParens = 0;
    this.stopWhenFull();
  }

  // Once the reading holds all the segments it keeps, nothing later can change it but the body of
  // a heredoc declared on a kept segment: the walk reads that body and stops.
  stopWhenFull() {
    const kept = this.acc.segs.length;
    const full = kept >= MAX_SEGS || (kept >= SEGS_PAST_REACH && this.i > SEGS_REACH);
    if (full && this.heredocs.length === 0) this.done = true;
  }

  openScope() {
    if (this.ps) return;
    this.acc.nscope += 1;
    this.acc.scope.push(this.acc.nscope);
  }

  closeScope() {
    if (!this.ps && this.acc.scope.length > this.scopeBase) this.acc.scope.pop();
  }

  /** Reads a substitution's text as its own command, in a subshell; its value is unknown ("$"). */
  substitute(inner) {
    this.openScope();
    splitShell(inner, this.ps, this.depth + 1, this.acc);
    this.closeScope();
    this.append("$");
  }

  /** The index of the ")" that closes the "(" at `open`, counting parentheses only; -1 when none. */
  matchParen(open) {
    const text = this.text;
    let depth = 0;
    for (let j = open; j < text.length; j++) {
      const c = text[j];
      if (c === "(") depth++;
      else if (c === ")" && --depth === 0) return j;
    }
    return -1;
  }

  /** The length of the line break at `at` ("\n" or "\r\n"), 0 when there is none. */
  lineBreakAt(at) {
    const text = this.text;
    if (text[at] === "\n") return 1;
    return text[at] === "\r" && text[at + 1] === "\n" ? 2 : 0;
  }

  step() {
    const text = this.text;
    if (!isSpecial(text.charCodeAt(this.i))) return this.word();
    const c = text[this.i];
    if (c === this.esc) return this.escape();
    if (c === "'") return this.singleQuoted();
    if (c === '"') return this.doubleQuoted();
    if (c === "$" && text[this.i + 1] === "(") return this.dollarParen();
    if (c === "`" && !this.ps) return this.backtick();
    if (c === "@" && this.ps && this.tok === null && this.hereStringOpens()) return this.hereString();
    if (c === "#" && this.tok === null) return this.comment();
    if (this.ps && (c === "(" || c === ")" || c === "{" || c === "}")) {
      this.i++;
      return this.endSegment(c);
    }
    if (c === "(" && !this.ps) return this.openParen();
    if (c === ")" && !this.ps) return this.closeParen();
    if (c === " " || c === "\t" || c === "\r") {
      this.i++;
      return this.endToken();
    }
    if (c === "\n") return this.lineBreak();
    if (c === ";" || c === "|" || c === "&") return this.operator(c);
    if (c === "<" && !this.ps) return this.lessThan();
    if (c === ">") return this.greaterThan();
    return this.word();
  }

  word() {
    const text = this.text;
    let j = this.i + 1;
    while (j < text.length && !isSpecial(text.charCodeAt(j))) j++;
    this.append(text.slice(this.i, j));
    this.i = j;
  }

  escape() {
    const at = this.i + 1;
    const brk = this.lineBreakAt(at);
    if (brk) {
      this.i = at + brk; // a line continuation
    } else if (at < this.text.length) {
      this.append(this.text[at], true);
      this.i = at + 1;
    } else {
      this.i = at; // a trailing escape is dropped
    }
  }

  singleQuoted() {
    const text = this.text;
    const close = text.indexOf("'", this.i + 1);
    if (close < 0) {
      this.append(text.slice(this.i + 1), true);
      this.i = text.length;
      this.done = true;
      return;
    }
    this.append(text.slice(this.i + 1, close), true);
    this.i = close + 1;
  }

  doubleQuoted() {
    const text = this.text;
    const n = text.length;
    this.append("", true);
    let j = this.i + 1;
    while (j < n) {
      const ch = text[j];
      if (ch === this.esc) {
        const brk = this.lineBreakAt(j + 1);
        if (!brk && j + 1 < n) this.append(text[j + 1]);
        j += brk ? 1 + brk : 2; // a continuation, or the escaped character (a trailing escape is dropped)
      } else if (ch === '"') {
        this.i = j + 1;
        return;
      } else if (ch === "$" && text[j + 1] === "(") {
        const close = this.matchParen(j + 1);
        if (close < 0) {
          this.append(text.slice(j)); // unbalanced: the rest is the string's
          this.i = n;
          this.done = true;
          return;
        }
        this.substitute(text.slice(j + 2, close));
        j = close + 1;
      } else if (ch === "`" && !this.ps) {
        const close = text.indexOf("`", j + 1);
        if (close < 0) {
          this.i = n; // unclosed: the rest is dropped
          this.done = true;
          return;
        }
        this.substitute(text.slice(j + 1, close));
        j = close + 1;
      } else {
        let k = j + 1;
        while (k < n && text[k] !== '"' && text[k] !== this.esc && text[k] !== "$" && text[k] !== "`") k++;
        this.append(text.slice(j, k));
        j = k;
      }
    }
    this.i = n; // unclosed: what was read is kept
  }

  dollarParen() {
    const text = this.text;
    const close = this.matchParen(this.i + 1);
    if (close < 0) {
      this.substitute(text.slice(this.i + 2));
      this.i = text.length;
      this.done = true;
      return;
    }
    this.substitute(text.slice(this.i + 2, close));
    this.i = close + 1;
  }

  backtick() {
    const text = this.text;
    const close = text.indexOf("`", this.i + 1);
    if (close < 0) {
      this.substitute(text.slice(this.i + 1));
      this.i = text.length;
      this.done = true;
      return;
    }
    this.substitute(text.slice(this.i + 1, close));
    this.i = close + 1;
  }

  hereStringOpens() {
    const q = this.text[this.i + 1];
    return (q === '"' || q === "'") && this.lineBreakAt(this.i + 2) > 0;
  }

  /** A PowerShell here-string: one token, markers included; its body is kept for the segment. */
  hereString() {
    const text = this.text;
    const q = text[this.i + 1];
    const open = this.i + 2; // the opening line break
    const bodyStart = open + this.lineBreakAt(open);
    const close = text.indexOf("\n" + q + "@", open);
    if (close < 0) {
      this.append(text.slice(this.i), true);
      this.seg.heredoc = text.slice(bodyStart);
      this.i = text.length;
      this.done = true;
      return;
    }
    let bodyEnd = close;
    if (bodyEnd > bodyStart && text[bodyEnd - 1] === "\r") bodyEnd--;
    this.append(text.slice(this.i, close + 3), true);
    this.seg.heredoc = close < bodyStart ? "" : text.slice(bodyStart, bodyEnd);
    this.i = close + 3;
  }

  comment() {
    const end = this.text.indexOf("\n", this.i);
    this.i = end < 0 ? this.text.length : end;
  }

  openParen() {
    this.i++;
    if (this.tok !== null) {
      this.append("(");
      this.wordParens++;
      return;
    }
    this.endSegment("(");
    this.openScope();
  }

  closeParen() {
    this.i++;
    if (this.wordParens > 0) {
      this.append(")");
      this.wordParens--;
      return;
    }
    this.endSegment(")");
    this.closeScope();
  }

  lineBreak() {
    this.i++;
    this.endSegment("\n");
    const pending = this.heredocs;
    this.heredocs = [];
    for (const { delim, seg } of pending) {
      const body = this.heredocBody(delim);
      if (this.kept.has(seg)) seg.heredoc = body;
    }
    this.stopWhenFull();
  }

  /** The body from the reading position up to the line holding only `delim`; reading resumes after it. */
  heredocBody(delim) {
    const text = this.text;
    const n = text.length;
    const start = this.i;
    let lineStart = start;
    while (lineStart < n) {
      let lineEnd = text.indexOf("\n", lineStart);
      if (lineEnd < 0) lineEnd = n;
      if (trimBlanks(text.slice(lineStart, lineEnd)) === delim) {
        this.i = Math.min(n, lineEnd + 1);
        return lineStart > start ? text.slice(start, lineStart - 1) : "";
      }
      lineStart = lineEnd + 1;
    }
    this.i = n;
    return text.slice(start);
  }

  operator(c) {
    const text = this.text;
    const next = text[this.i + 1];
    if (c === "&" && next === ">") {
      this.endToken();
      this.i += text[this.i + 2] === ">" ? 3 : 2;
      this.redirect = "w";
      return;
    }
    if (next === c) {
      this.i += 2;
      return this.endSegment(c + c);
    }
    this.i++;
    this.endSegment(c);
  }

  lessThan() {
    const text = this.text;
    this.endToken();
    if (text[this.i + 1] !== "<") {
      this.i++;
      this.redirect = "r";
      return;
    }
    if (text[this.i + 2] === "<") {
      this.i += 3; // a here-string: the word after it is an ordinary token
      return;
    }
    const declared = this.heredocDelimiter(this.i + 2);
    if (!declared) {
      this.i += 2;
      return;
    }
    this.heredocs.push({ delim: declared.delim, seg: this.seg });
    this.i = declared.end;
  }

  /** The delimiter word after "<<" (optionally "-", blanks, one pair of quotes), or null. */
  heredocDelimiter(at) {
    const text = this.text;
    let j = at;
    if (text[j] === "-") j++;
    while (text[j] === " " || text[j] === "\t") j++;
    const q = text[j] === "'" || text[j] === '"' ? text[j] : "";
    if (q) j++;
    HEREDOC_WORD.lastIndex = j;
    const m = HEREDOC_WORD.exec(text);
    if (!m) return null;
    let end = j + m[0].length;
    if (q) {
      if (text[end] !== q) return null;
      end++;
    }
    return { delim: m[0], end };
  }

  greaterThan() {
    const text = this.text;
    if (this.tok !== null && !this.tokQuoted && FD_PREFIX.test(this.tok)) {
      this.tok = null; // a file-descriptor prefix ("2>")
    } else {
      this.endToken();
    }
    this.i++;
    if (text[this.i] === ">") this.i++;
    if (text[this.i] === "&") {
      this.i++; // ">&" duplicates a descriptor and takes no target
      if (text[this.i] === "-") this.i++;
      else while (this.i < text.length && DIGITS.test(text[this.i])) this.i++;
      this.redirect = null;
      return;
    }
    this.redirect = "w";
  }
}

function trimBlanks(s) {
  let a = 0;
  let b = s.length;
  while (a < b && (s[a] === " " || s[a] === "\t")) a++;
  while (b > a && (s[b - 1] === " " || s[b - 1] === "\t" || s[b - 1] === "\r")) b--;
  return s.slice(a, b);
}

function isUrl(raw) {
  return URL_SCHEME.test(raw);
}

/**
 * The command word of a segment's tokens: {binary, at} (the normalised program name and its
 * index), or null. Environment assignments and wrappers are stepped past.
 */
export function commandOf(tokens, ps = false) {
  if (!Array.isArray(tokens)) return null;
  let i = 0;
  if (ps && tokens.length > 2 && PS_VARIABLE.test(tokens[0]) && PS_ASSIGNMENT_OPS.has(tokens[1])) i = 2;
  for (let round = 0; round < MAX_WRAPPERS; round++) {
    while (i < tokens.length && ENV_ASSIGNMENT.test(tokens[i])) i++;
    if (i >= tokens.length) return null;
    const raw = String(tokens[i]);
    const binary = normBinary(raw);
    const valued = WRAPPERS.get(binary);
    if (!valued) {
      if (binary === "" || NOT_A_COMMAND_START.has(raw[0]) || isUrl(raw)) return null;
      return { binary, at: i };
    }
    i = stepPastWrapper(tokens, i + 1, binary, valued);
  }
  return null;
}

/** The index after a wrapper's own options (and their values, and timeout's duration). */
function stepPastWrapper(tokens, i, binary, valued) {
  if (binary === "start-process") {
    return i < tokens.length && String(tokens[i]).toLowerCase().startsWith("-f") ? i + 1 : i;
  }
  while (i < tokens.length) {
    const t = String(tokens[i]);
    if (!t.startsWith("-") || t === "-") break;
    i += valued.includes(t) ? 2 : 1;
  }
  if (binary === "timeout" && i < tokens.length && DIGITS.test(String(tokens[i])[0] ?? "")) i++;
  return i;
}

// Exact-name sets and prefix lists of the valued long options, per options table.
const valuedForms = new WeakMap();

function valuedForm(longValued) {
  if (longValued && typeof longValued === "object" && valuedForms.has(longValued)) return valuedForms.get(longValued);
  const list = [...(longValued ?? [])].map(String);
  const form = { exact: new Set(list), list };
  if (longValued && typeof longValued === "object") valuedForms.set(longValued, form);
  return form;
}

const PS_PARAMETER = /^-[A-Za-z]/;
/** The shortest PowerShell parameter prefix ("-" included) that counts as a parameter's name. */
const PS_PREFIX_MIN = 3;

/**
 * Reads a program's arguments: {flags: [{name, value}], positional}. Options: shortValued (the
 * short option letters that take a value), longValued (the long options that take a value), ps
 * (read PowerShell parameters, which take any unambiguous prefix of three characters or more).
 * A value is null when the option took none.
 */
export function scanArgs(rest, options = {}) {
  const flags = [];
  const positional = [];
  try {
    const words = Array.isArray(rest) ? rest.map(String) : [];
    const shortValued = String(options.shortValued ?? "");
    const long = valuedForm(options.longValued);
    const ps = !!options.ps;
    const next = (i) => (i + 1 < words.length ? words[i + 1] : null);
    for (let i = 0; i < words.length; i++) {
      const t = words[i];
      if (t === "--") {
        positional.push(...words.slice(i + 1));
        break;
      }
      if (ps && PS_PARAMETER.test(t)) {
        const colon = t.indexOf(":");
        const name = (colon >= 0 ? t.slice(0, colon) : t).toLowerCase();
        const valued = colon < 0 && psTakesValue(name, long);
        flags.push({ name, value: colon >= 0 ? t.slice(colon + 1) : valued ? next(i) : null });
        if (valued) i++;
      } else if (t.startsWith("--") && t.length > 2) {
        const eq = t.indexOf("=");
        const valued = eq < 0 && long.exact.has(t);
        flags.push(
          eq >= 0 ? { name: t.slice(0, eq), value: t.slice(eq + 1) } : { name: t, value: valued ? next(i) : null },
        );
        if (valued) i++;
      } else if (!ps && t.startsWith("-") && t.length > 1) {
        i = readCluster(t, words, i, shortValued, flags);
      } else {
        positional.push(t);
      }
    }
  } catch {
    return { flags: [], positional: [] };
  }
  return { flags, positional };
}

function psTakesValue(name, long) {
  if (long.exact.has(name)) return true;
  return name.length >= PS_PREFIX_MIN && long.list.some((entry) => entry.startsWith(name));
}

/** A cluster of short options ("-sSLo out"); returns the index of the last word it used. */
function readCluster(t, words, i, shortValued, flags) {
  for (let k = 1; k < t.length; k++) {
    const letter = t[k];
    if (!shortValued.includes(letter)) {
      flags.push({ name: "-" + letter, value: null });
      continue;
    }
    if (k + 1 < t.length) {
      flags.push({ name: "-" + letter, value: t.slice(k + 1) });
      return i;
    }
    flags.push({ name: "-" + letter, value: i + 1 < words.length ? words[i + 1] : null });
    return i + 1;
  }
  return i;
}

/** Whether any parsed option has one of the names. */
export function has(flags, ...names) {
  return Array.isArray(flags) && flags.some((f) => names.includes(f.name));
}

/** The value of the last parsed option that has one of the names and a value, else null. */
export function val(flags, ...names) {
  if (!Array.isArray(flags)) return null;
  for (let i = flags.length - 1; i >= 0; i--) {
    if (names.includes(flags[i].name) && flags[i].value !== null && flags[i].value !== undefined) return flags[i].value;
  }
  return null;
}
