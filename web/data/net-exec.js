// What a command line does with the network, read structurally on top of the shell reader: which
// files a download writes and whether the same command later runs one of them; whether a checkout
// it clones, or an archive it downloads and unpacks, is then built or started in the same chain;
// which local files a network client sends; and which hosts the network clients contact, and
// whether data goes with them.
//
// Every operation is pure and content-free (paths, hosts and booleans go back to a detector, which
// reports only a boolean), bounded by the reader's caps, and never throws: on any internal failure
// it returns its empty result. No regular expression runs over the whole command but the short
// prefilters below; every other test looks at one token.

import {
  CURL_LONG,
  CURL_SHORT,
  HOSTLIKE,
  IWR_VALUED,
  MAX_CMD,
  MAX_DEPTH,
  MAX_SEGS,
  PWSH,
  SHELLS,
  SHELL_STDIN_CLUSTER,
  WGET_LONG,
  WGET_SHORT,
  commandOf,
  has,
  normBinary,
  scanArgs,
  splitAccumulator,
  splitShell,
  val,
} from "./shell-parse.js";

/** Script interpreters, by normalised program name. */
export const INTERP = /^(?:(?:python|pypy)[\d.]*|node|nodejs|perl|ruby|php|tsx|ts-node|osascript|lua|rscript)$/i;
/** Interpreter options that give the program inline, so no script file runs. */
export const INLINE_CODE = new Set(["-c", "-e", "-E", "-p", "-m", "-r", "--eval", "--print", "-Command", "-command"]);
/** Interpreter options that take a value. */
export const INTERP_VALUED = new Set(["-W", "-X", "-r", "--require", "--import", "--loader", "-I", "-M"]);
/** Shell options that take a value. */
export const SH_VALUED = new Set(["-o", "+o", "-O", "+O", "--rcfile", "--init-file"]);
/** Programs that print a file to a pipe. */
export const READERS = new Set(["cat", "type", "get-content", "gc", "more", "less"]);
/** Downloaders. */
export const FETCHERS = new Set([
  "curl",
  "wget",
  "wget2",
  "aria2c",
  "invoke-webrequest",
  "invoke-restmethod",
  "start-bitstransfer",
]);
export const HTTP_TOOLS = new Set([
  "curl",
  "wget",
  "wget2",
  "http",
  "https",
  "xh",
  "xhs",
  "invoke-webrequest",
  "invoke-restmethod",
  "aria2c",
]);
export const SOCKET_TOOLS = new Set(["nc", "ncat", "netcat", "telnet", "socat", "openssl"]);
export const DNS_TOOLS = new Set([
  "dig",
  "nslookup",
  "host",
  "drill",
  "ping",
  "ping6",
  "resolve-dnsname",
  "test-connection",
  "test-netconnection",
]);
/** Package-manager subcommands that install or run the project (npm's own aliases and misspellings included). */
export const PM_RUN = new Set([
  "install",
  "i",
  "ci",
  "add",
  "isntall",
  "run",
  "run-script",
  "rum",
  "urn",
  "start",
  "test",
  "t",
  "tst",
  "exec",
  "x",
  "rebuild",
  "dlx",
  "task",
  "build",
  "dev",
  "serve",
]);
/** curl data options whose "@file" value sends a file. */
export const CURL_AT = new Set(["-d", "--data", "--data-binary", "--data-ascii", "--json"]);
/** A downloaded file that is an archive. */
export const ARCHIVE = /\.(?:tar(?:\.(?:gz|bz2|xz|zst))?|tgz|tbz2?|txz|zip)$/i;
/** Build or run tools that run the project in their working directory, with the subcommands that do (null: any). */
export const PROJECT_RUN = new Map([
  ...["make", "gmake", "just", "ninja", "rake", "mvn", "gradle", "ant", "sbt"].map((tool) => [tool, null]),
  ["poetry", ["install", "run", "build"]],
  ["uv", ["sync", "run", "build"]],
  ["pipenv", ["install", "run", "sync"]],
  ["pdm", ["install", "run", "sync"]],
  ["hatch", ["run", "build", "env"]],
  ["cargo", ["build", "run", "install", "test", "b", "r", "t"]],
  ["go", ["run", "build", "generate", "install", "test"]],
  ["bundle", ["install", "exec"]],
  ["bundler", ["install", "exec"]],
  ["composer", ["install", "update", "run", "run-script"]],
  ["deno", ["task", "run", "install"]],
]);

const DIR_CHANGERS = new Set(["cd", "pushd", "set-location", "sl", "chdir", "push-location", "pushl"]);
const DIR_PUSHERS = new Set(["pushd", "push-location", "pushl"]);
const DIR_POPPERS = new Set(["popd", "pop-location", "popl"]);
const PACKAGE_MANAGERS = new Set(["npm", "pnpm", "yarn", "bun"]);
/** yarn, pnpm and bun run a project script for every subcommand but these. */
const PM_RUNS_NOTHING = new Set([
  "help",
  "config",
  "info",
  "view",
  "outdated",
  "why",
  "list",
  "ls",
  "audit",
  "whoami",
  "login",
  "logout",
  "init",
  "create",
  "--version",
  "version",
  "cache",
  "store",
  "link",
  "publish",
  "pack",
]);
const PM_DIR_OPTIONS = new Set(["--prefix", "-C", "--dir", "--cwd"]);
const PM_DIR_ASSIGNED = new Set(["--prefix", "--dir", "--cwd"]);
/** pip options whose value is a file or index, never a project path. */
const PIP_VALUED = new Set([
  "-r",
  "--requirement",
  "-c",
  "--constraint",
  "-i",
  "--index-url",
  "--extra-index-url",
  "-t",
  "--target",
]);
const PIP = /^pip[\d.]*$/;
const GIT_VALUED = new Set(["-c", "--git-dir", "--work-tree", "--namespace"]);
const GIT_CLONE_SHORT = "bocuj";
const GIT_CLONE_LONG = [
  "--branch",
  "--origin",
  "--config",
  "--depth",
  "--reference",
  "--reference-if-able",
  "--separate-git-dir",
  "--upload-pack",
  "--template",
  "--filter",
  "--shallow-since",
  "--shallow-exclude",
  "--jobs",
  "--server-option",
  "--bundle-uri",
  "--ref-format",
];
const ARIA2_SHORT = "odxsjk";
const ARIA2_LONG = ["--out", "--dir"];
const PS_WEB_VALUED = [...IWR_VALUED, "-source", "-destination"];
const SAFE_METHODS = new Set(["GET", "HEAD", "OPTIONS"]);
const HTTPIE = new Set(["http", "https", "xh", "xhs"]);
const HTTPIE_WRITE_METHOD = /^(?:post|put|patch|delete)$/i;
/** An HTTPie request item that sends: name=value, name:=json or name@file. */
const HTTPIE_DATA_ITEM = /^[^\s=:@/-][^\s=:@/]*(?:=|:=|@)/;
const SOCKET_PREFIX = /^(?:tcp[46]?|udp[46]?|openssl|ssl|connect):/i;
const SOCKET_FILE_ADDRESS = /^(?:file|open|gopen):/i;
const SOCAT_NETWORK = /^(?:tcp[46]?|udp[46]?|openssl|ssl|sctp[46]?|proxy|socks4a?|socks5a?)[:-]/i;
const SOCAT_FILE = /^(?:file|open|gopen|create):([^,]*)/i;
const SOCAT_STDIO = /^(?:-|stdio)(?:,|$)/i;

const DOWNLOAD_URL = /^(?:https?|ftps?):\/\//i;
const ANY_URL = /^[A-Za-z][A-Za-z0-9+.-]{0,15}:\/\//;
const SCHEME_HOST = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*/;
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const AUTHORITY_END = /[/?#\\]/;
/** Script paths that the command-word rule would take for values: "./x", "../x", ".\x", "..\x", ".". */
const SCRIPT_PATH = /^(?:\.\.?[/\\]|\.$)/;
const SHELL_INLINE = /^-[a-z]*c$/;
const PS_INLINE = /^-c(?:ommand)?$/i;
const PS_SCRIPT_OR_INLINE = /^-(?:c|command|f|file)$/i;
const PS_FILE = /^-f(?:ile)?$/i;
const CMD_INLINE = /^\/[ck]$/i;
const ROOTED = /^(?:[A-Za-z]:\/|\/|~(?:\/|$))/;
const DRIVE = /^[A-Za-z]:\//;
const PROJECT_PATH_ARG = /^(?:\.\.?|\.\.?\/.*|~\/.*|\/.*)$/;
const TAR_CLUSTER = /^-[A-Za-z]+$/;
/** What is left of a root ("/", "./", "~/", "C:/") once its final "/" is cut. */
const ROOT_ONLY = /^(?:|\.|~|[A-Za-z]:)$/;

/** The PowerShell web vocabulary that makes a command worth a second, PowerShell reading. */
// A lookbehind would send the search to the page engine's slow interpreter; the prefilter only tests.
const PS_WEB_WORDS =
  /(?:^|[^\w-])(?:invoke-webrequest|invoke-restmethod|iwr|irm|start-bitstransfer|-outfile|-infile)(?![\w-])/i;
/** The words without which no clone or unpack can happen. */
const CLONE_OR_UNPACK = /\b(?:clone|tar|bsdtar|unzip)\b/i;

/** Query keys of a provider's pre-signed URL. */
const SIGNED_KEY =
  /[?&](?:x-amz-signature|x-amz-credential|x-goog-signature|x-goog-credential|googleaccessid|ossaccesskeyid|x-oss-signature|x-oss-credential|q-sign-algorithm)=/i;
const SAS_VERSION = /[?&]sv=/i;
const SAS_SIGNATURE = /[?&]sig=/i;
const ACCESS_KEY_ID = /[?&](?:aws)?accesskeyid=/i;
const SIGNATURE = /[?&]signature=/i;
/** Longest URL judged for a signature. */
const MAX_SIGNED_URL = 8192;
/** Longest path recorded. */
const MAX_PATH = 4096;
/**
 * Longest working directory followed, about the classic Windows path limit: a deeper one is
 * unknown ("?"), as a directory named by a variable is. Every path a segment names is joined to
 * the working directory, so one carried from segment to segment with no bound would make each
 * segment cost as much as all the directory changes before it ("cd a; cd a; …").
 */
const MAX_DIR = 260;
/**
 * Segments one expanded reading keeps: a reading at each of the four depths fills at most
 * `MAX_SEGS` of them, so an ordinary command never comes near; later segments are dropped.
 */
const MAX_READING_SEGS = MAX_SEGS * (MAX_DEPTH + 1);

// ---- paths ---------------------------------------------------------------------------------------

/**
 * The canonical form of a path: "\" read as "/", a relative path joined to `base` (when given),
 * the root ("~/", a drive, "/", or "./" for a relative path) followed by the folded parts.
 */
export function normPath(p, base = "") {
  let s = String(p).replace(/\\/g, "/");
  if (!ROOTED.test(s) && base) s = String(base).replace(/\/+$/, "") + "/" + s;
  let root;
  let rest;
  if (DRIVE.test(s)) [root, rest] = [s.slice(0, 3), s.slice(3)];
  else if (s.startsWith("/")) [root, rest] = ["/", s.slice(1)];
  else if (s === "~" || s.startsWith("~/")) [root, rest] = ["~/", s.slice(1)];
  else [root, rest] = ["./", s];
  const relative = root === "./";
  const parts = [];
  for (const part of rest.split("/")) {
    if (part === "" || part === ".") continue;
    if (part !== "..") parts.push(part);
    else if (parts.length && parts[parts.length - 1] !== "..") parts.pop();
    else if (relative) parts.push("..");
  }
  return root + parts.join("/");
}

/** The directory of a normalised path; a path at its root has the root as its directory. */
function dirOf(path) {
  const cut = path.lastIndexOf("/");
  if (cut < 0) return "./";
  const dir = path.slice(0, cut);
  return ROOT_ONLY.test(dir) ? dir + "/" : dir;
}

/** A path whose value is known: not empty, not too long, no "$", not stdin or /dev/null. */
function usable(p) {
  return (
    typeof p === "string" && p !== "" && p.length <= MAX_PATH && !p.includes("$") && p !== "-" && p !== "/dev/null"
  );
}

/** A working directory, or "?" (unknown) when it is longer than those followed. */
function followedDir(dir) {
  return dir.length <= MAX_DIR ? dir : "?";
}

function isRooted(p) {
  return ROOTED.test(String(p).replace(/\\/g, "/"));
}

/** `p` placed under `dir` when there is one and `p` is relative. */
function under(dir, p) {
  return dir && !isRooted(p) ? `${dir}/${p}` : p;
}

function within(path, root) {
  return path === root || path.startsWith(root.endsWith("/") ? root : root + "/");
}

// ---- readings --------------------------------------------------------------------------------------

function joinScope(a, b) {
  return a && b ? `${a}/${b}` : a || b;
}

/** One segment as the facts read it: the reader's fields, its command word, the words after it. */
function commandSegment(seg, scope) {
  const marked = seg.tokens.map((t) => (SCRIPT_PATH.test(t) ? "_" + t : t));
  const found = commandOf(marked, seg.ps);
  const cw = found ? { binary: normBinary(seg.tokens[found.at]), at: found.at } : null;
  const out = {
    tokens: seg.tokens,
    ps: seg.ps,
    reads: seg.reads,
    writes: seg.writes,
    sep: seg.sep,
    cw,
    rest: cw ? seg.tokens.slice(cw.at + 1) : [],
    raw: cw ? seg.tokens[cw.at] : "",
    scope: joinScope(scope, seg.scope),
  };
  if (seg.heredoc !== undefined) out.heredoc = seg.heredoc;
  return out;
}

/** Reads one command into `out`, nested scripts expanded in place. */
function flat(cmd, ps, depth, scope, counter, out) {
  const acc = splitAccumulator(counter.n);
  splitShell(String(cmd).slice(0, MAX_CMD), ps, depth, acc);
  counter.n = acc.nscope;
  let prev = null;
  for (const seg of acc.segs) {
    if (out.length >= MAX_READING_SEGS) break;
    const cs = commandSegment(seg, scope);
    if (expandNested(cs, prev, depth, counter, out) && out.length < MAX_READING_SEGS) out.push(cs);
    prev = cs;
  }
  return out;
}

function childScope(scope, counter) {
  counter.n += 1;
  return joinScope(scope, "p" + counter.n);
}

/**
 * Reads the scripts a segment runs from its own text or its stdin; false when the segment
 * itself is replaced by what it runs (an inline "-c" script, eval).
 */
function expandNested(cs, prev, depth, counter, out) {
  if (!cs.cw || depth >= MAX_DEPTH) return true;
  const b = cs.cw.binary;
  const nested = (text, ps, scope) => flat(text, ps, depth + 1, scope, counter, out);
  const stdinMode = stdinCodeMode(cs);
  if (stdinMode) {
    const body = stdinBody(cs, prev);
    if (body !== undefined) {
      const sameShell = b === "source" || b === "." || b === "iex" || b === "invoke-expression";
      nested(body, stdinMode === "ps", sameShell ? cs.scope : childScope(cs.scope, counter));
    }
  }
  const inline = inlineScript(cs);
  if (!inline) return true;
  nested(inline.text, inline.ps, inline.sameShell ? cs.scope : childScope(cs.scope, counter));
  return false;
}

/**
 * The script a segment runs in place of itself: "sh -c script", "pwsh -Command …", "cmd /c …",
 * "eval …" or "iex …" (these two in the same shell); null for none.
 */
function inlineScript(cs) {
  const b = cs.cw.binary;
  const rest = cs.rest;
  const after = (re) => {
    const k = rest.findIndex((t) => re.test(t));
    return k < 0 ? null : rest.slice(k + 1).join(" ");
  };
  let text = null;
  if (SHELLS.has(b)) text = shellInlineScript(rest);
  else if (PWSH.has(b)) text = after(PS_INLINE);
  else if (b === "cmd") text = after(CMD_INLINE);
  if (text !== null) return { text, ps: PWSH.has(b), sameShell: false };
  const isIex = b === "iex" || b === "invoke-expression";
  if (b === "eval" || (isIex && rest.length > 0)) return { text: rest.join(" "), ps: cs.ps || isIex, sameShell: true };
  return null;
}

/** How a segment runs the code it reads on stdin: "posix", "ps", or null when it runs none. */
function stdinCodeMode(cs) {
  const b = cs.cw.binary;
  const rest = cs.rest;
  if (SHELLS.has(b)) {
    return rest.some((t) => SHELL_STDIN_CLUSTER.test(t)) || namesNoScript(rest, SH_VALUED, shellInline)
      ? "posix"
      : null;
  }
  if (b === "source" || b === ".") return rest[0] === "-" || rest[0] === "/dev/stdin" ? "posix" : null;
  if (PWSH.has(b)) {
    const k = rest.findIndex((t) => PS_SCRIPT_OR_INLINE.test(t));
    if (k >= 0) return rest[k + 1] === "-" ? "ps" : null;
    return rest.every((t) => t.startsWith("-")) ? "ps" : null;
  }
  if ((b === "iex" || b === "invoke-expression") && rest.length === 0) return "ps";
  if (INTERP.test(b)) return namesNoScript(rest, interpValued(b), interpInline(b)) ? "posix" : null;
  return null;
}

/** The heredoc or here-string a segment would run: its own, else one piped in by a reader. */
function stdinBody(cs, prev) {
  if (cs.heredoc !== undefined) return cs.heredoc;
  if (prev && prev.sep === "|" && prev.heredoc !== undefined && (!prev.cw || READERS.has(prev.cw.binary)))
    return prev.heredoc;
  return undefined;
}

const shellInline = (t) => t === "-c" || t === "-n";

// "-r" is PHP's inline code ("php -r 'code'") but node's and ruby's module to load first.
function interpInline(binary) {
  return (t) => INLINE_CODE.has(t) && (t !== "-r" || binary === "php");
}

const PHP_VALUED = new Set([...INTERP_VALUED].filter((t) => t !== "-r"));

function interpValued(binary) {
  return binary === "php" ? PHP_VALUED : INTERP_VALUED;
}

/** Whether the arguments name no script file, so the program runs what it reads on stdin. */
function namesNoScript(rest, valued, inline) {
  for (let i = 0; i < rest.length; i++) {
    const t = rest[i];
    if (inline(t)) return false;
    if (t === "-" || t === "/dev/stdin") return true;
    if (t === "--") return rest[i + 1] === undefined || rest[i + 1] === "-" || rest[i + 1] === "/dev/stdin";
    if (valued.has(t)) i++;
    else if (!isOption(t)) return false;
  }
  return true;
}

function isOption(t) {
  return (t.startsWith("-") || t.startsWith("+")) && t.length > 1;
}

/** The script of "sh -c script" (an option cluster ending in "c" before any script word), or null. */
function shellInlineScript(rest) {
  for (let i = 0; i < rest.length; i++) {
    const t = rest[i];
    if (SHELL_INLINE.test(t)) return i + 1 < rest.length ? rest[i + 1] : null;
    if (SH_VALUED.has(t)) i++;
    else if (!isOption(t)) return null;
  }
  return null;
}

// The rows of one scan ask several facts of the same text, so the readings of the last text are
// kept: it is read once per reading kind, not once per fact. Readings are never changed.
let lastText = null;
const lastReadings = new Map();

function reading(text, ps) {
  if (text !== lastText) {
    lastText = text;
    lastReadings.clear();
  }
  let segments = lastReadings.get(ps);
  if (!segments) {
    segments = flat(text, ps, 0, "", { n: 0 }, []);
    lastReadings.set(ps, segments);
  }
  return segments;
}

/**
 * The readings of a command: POSIX, or PowerShell when the caller says so; with no word from the
 * caller, a command that carries PowerShell's web vocabulary is read both ways.
 */
function readings(cmd, ps) {
  const text = String(cmd).slice(0, MAX_CMD);
  if (ps === true || ps === false) return [reading(text, ps)];
  return PS_WEB_WORDS.test(text) ? [reading(text, false), reading(text, true)] : [reading(text, false)];
}

/**
 * One reading of a command (POSIX, or PowerShell when `ps`), nested scripts expanded in place.
 * The segments are shared with the other facts of the same text: read them, never change them.
 */
export function commandSegments(cmd, ps = false) {
  try {
    return readings(cmd, !!ps)[0].slice();
  } catch {
    return [];
  }
}

// ---- argument helpers ------------------------------------------------------------------------------

function nonOptions(rest) {
  return rest.filter((t) => !(t.startsWith("-") && t.length > 1));
}

function firstNonOption(rest) {
  return rest.find((t) => !(t.startsWith("-") && t.length > 1));
}

/** The last value of a PowerShell parameter given by any prefix of three characters or more. */
function psParam(flags, fullName) {
  for (let i = flags.length - 1; i >= 0; i--) {
    const { name, value } = flags[i];
    if (name.length >= 3 && fullName.startsWith(name) && value !== null) return value;
  }
  return null;
}

function psWebFlags(rest) {
  return scanArgs(rest, { ps: true, longValued: PS_WEB_VALUED });
}

function writtenAsExe(raw) {
  return raw.toLowerCase().endsWith(".exe");
}

/** Which downloader a segment runs ("curl", "wget", "aria2c", "iwr", "bits"), or null. */
function fetcherKind(cs) {
  const b = cs?.cw?.binary;
  if (!b || !FETCHERS.has(b)) return null;
  if (b === "invoke-webrequest" || b === "invoke-restmethod") return "iwr";
  if (b === "start-bitstransfer") return "bits";
  if (cs.ps && (b === "curl" || b === "wget") && !writtenAsExe(cs.raw)) return "iwr"; // PowerShell's aliases
  return b === "wget2" ? "wget" : b;
}

/** Whether a PowerShell web cmdlet runs here, by name or through an alias. */
function isPsWebCmdlet(cs) {
  return fetcherKind(cs) === "iwr";
}

function pipedFrom(prev) {
  return !!prev && prev.sep === "|";
}

/** The files a reader pipes into this segment: the reader's non-option arguments. */
function pipedFiles(prev) {
  return pipedFrom(prev) && prev.cw && READERS.has(prev.cw.binary) ? nonOptions(prev.rest) : [];
}

function downloadUrls(words) {
  return words.filter((w) => DOWNLOAD_URL.test(w) || (!w.includes("://") && w.includes(".") && HOSTLIKE.test(w)));
}

/** A URL's file name: the last part of its path, percent-decoded when that works. */
function urlBaseName(url) {
  let s = url.replace(SCHEME_HOST, "");
  const cut = s.search(/[?#]/);
  if (cut >= 0) s = s.slice(0, cut);
  s = s.slice(s.lastIndexOf("/") + 1);
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

// ---- download writes ---------------------------------------------------------------------------

/** The files and directories a downloader writes, unnormalised: {files, dirs}. */
function rawDownloadWrites(cs) {
  const kind = fetcherKind(cs);
  const rest = cs.rest;
  if (kind === "curl") return curlWrites(cs, rest);
  if (kind === "wget") return wgetWrites(cs, rest);
  if (kind === "aria2c") {
    const { flags, positional } = scanArgs(rest, { shortValued: ARIA2_SHORT, longValued: ARIA2_LONG });
    const urls = downloadUrls(positional);
    if (!urls.length) return { files: [], dirs: [] };
    const dir = val(flags, "-d", "--dir");
    const out = val(flags, "-o", "--out");
    const files = out !== null ? [under(dir, out)] : urls.map((u) => under(dir, urlBaseName(u)));
    return { files, dirs: dir !== null ? [dir] : [] };
  }
  if (kind === "iwr") {
    const out = psParam(psWebFlags(rest).flags, "-outfile");
    return { files: out !== null ? [out] : [], dirs: [] };
  }
  if (kind === "bits") {
    const { flags, positional } = psWebFlags(rest);
    const dest = psParam(flags, "-destination") ?? positional[1] ?? null;
    return { files: dest !== null ? [dest] : [], dirs: [] };
  }
  return { files: [], dirs: [] };
}

function curlWrites(cs, rest) {
  const { flags, positional } = scanArgs(rest, { shortValued: CURL_SHORT, longValued: CURL_LONG });
  const urls = downloadUrls([
    ...positional,
    ...flags.filter((f) => f.name === "--url" && f.value !== null).map((f) => f.value),
  ]);
  if (!urls.length) return { files: [], dirs: [] };
  const dir = val(flags, "--output-dir");
  const outputs = flags.filter(
    (f) => (f.name === "-o" || f.name === "--output") && f.value !== null && f.value !== "-",
  );
  const files = outputs.filter((f) => !f.value.includes("#")).map((f) => under(dir, f.value));
  if (has(flags, "-O", "--remote-name", "--remote-name-all"))
    files.push(...urls.map((u) => under(dir, urlBaseName(u))));
  if (!outputs.length) files.push(...cs.writes); // curl writes to stdout, so to the redirect targets
  return { files, dirs: dir !== null ? [dir] : [] };
}

function wgetWrites(cs, rest) {
  const { flags, positional } = scanArgs(rest, { shortValued: WGET_SHORT, longValued: WGET_LONG });
  const urls = downloadUrls(positional);
  if (!urls.length) return { files: [], dirs: [] };
  const prefix = val(flags, "-P", "--directory-prefix");
  const doc = val(flags, "-O", "--output-document");
  let files;
  if (doc === "-") files = [...cs.writes];
  else if (doc !== null) files = [under(prefix, doc)];
  else files = urls.map((u) => under(prefix, urlBaseName(u) || "index.html"));
  return { files, dirs: prefix !== null ? [prefix] : [] };
}

/** A downloader's writes as `DownloadTarget`s, normalised against the current directory. */
function downloadWrites(cs, cwd) {
  const { files, dirs } = rawDownloadWrites(cs);
  const here = normPath(".", cwd);
  const targets = [];
  for (const f of files) if (usable(f)) targets.push({ kind: "f", path: normPath(f, cwd) });
  for (const d of dirs) {
    if (!usable(d)) continue;
    const path = normPath(d, cwd);
    if (path !== here) targets.push({ kind: "d", path });
  }
  return targets;
}

// ---- exec targets and directory changes ------------------------------------------------------------

/** The script a segment reads on stdin: its first read target, else a file a reader pipes in. */
function stdinScript(cs, prev) {
  if (cs.reads.length) return [cs.reads[0]];
  const piped = pipedFiles(prev);
  return piped.length ? [piped[0]] : [];
}

/** The first script word of an interpreter's or shell's arguments; undefined when none, null when inline. */
function scriptWord(rest, valued, inline) {
  for (let i = 0; i < rest.length; i++) {
    const t = rest[i];
    if (inline(t)) return null;
    if (t === "--") return rest[i + 1] === "-" || rest[i + 1] === "/dev/stdin" ? undefined : rest[i + 1];
    if (t === "-" || t === "/dev/stdin") return undefined;
    if (valued.has(t)) i++;
    else if (!isOption(t)) return t;
  }
  return undefined;
}

/** The script files a segment runs. */
function execTargets(cs, prev) {
  if (!cs.cw) return [];
  const b = cs.cw.binary;
  const rest = cs.rest;
  const orStdin = (word) => (word === null ? [] : word === undefined ? stdinScript(cs, prev) : [word]);
  if (SHELLS.has(b)) return orStdin(scriptWord(rest, SH_VALUED, shellInline));
  if (b === "source" || b === ".") return rest.length ? [rest[0]] : [];
  if (PWSH.has(b)) {
    const k = rest.findIndex((t) => PS_FILE.test(t));
    return k >= 0 && k + 1 < rest.length ? [rest[k + 1]] : [];
  }
  if (INTERP.test(b)) return orStdin(scriptWord(rest, interpValued(b), interpInline(b)));
  if (b === "deno" || b === "bun") {
    const k = rest.findIndex((t) => !isOption(t));
    if (k < 0 || rest[k] !== "run") return [];
    const word = scriptWord(rest.slice(k + 1), INTERP_VALUED, interpInline(b));
    return word ? [word] : [];
  }
  const raw = cs.raw;
  if (raw.includes("/") || raw.includes("\\")) return [raw];
  // Start-Process runs a file by its bare name from the current directory too.
  if (cs.tokens.slice(0, cs.cw.at).some((t) => normBinary(t) === "start-process")) return [raw];
  return [];
}

function isDirChange(cs) {
  const b = cs.cw?.binary;
  return !!b && (DIR_CHANGERS.has(b) || DIR_POPPERS.has(b));
}

/** Where a directory changer moves to: its first non-option argument, "~" without one, "?" when unknown. */
function changeTarget(cs, cwd) {
  const arg = firstNonOption(cs.rest);
  if (arg === undefined) return normPath("~");
  return usable(arg) ? followedDir(normPath(arg, cwd)) : "?";
}

// ---- fetch then exec -------------------------------------------------------------------------------

/**
 * The files downloads in this command write (`fetched`), the script files it runs (`executed`),
 * and `hit`: a downloaded file, or a file in a directory a download wrote into, is run later in
 * the same command. `ps` true or false asks for that one reading; absent, the command is read as
 * POSIX and also as PowerShell when it carries PowerShell's web vocabulary.
 */
export function fetchExecFacts(cmd, ps) {
  try {
    const facts = { fetched: [], executed: [], hit: false };
    const seenFetched = new Set();
    const seenExecuted = new Set();
    for (const reading of readings(cmd, ps)) {
      let cwd = "";
      const files = new Set();
      const dirs = new Set();
      let prev = null;
      let prevWrites = [];
      for (const cs of reading) {
        let writes = [];
        if (isDirChange(cs)) {
          cwd = DIR_POPPERS.has(cs.cw.binary) ? "?" : changeTarget(cs, cwd);
        } else {
          for (const target of execTargets(cs, prev)) {
            if (!usable(target)) continue;
            const path = normPath(target, cwd);
            if (!seenExecuted.has(path)) facts.executed.push(path);
            seenExecuted.add(path);
            if (files.has(path) || dirs.has(dirOf(path))) facts.hit = true;
          }
          writes = downloadWrites(cs, cwd);
          if (!writes.length && cs.cw?.binary === "tee" && pipedFrom(prev) && fetcherKind(prev) && !prevWrites.length) {
            writes = nonOptions(cs.rest)
              .filter(usable)
              .map((f) => ({ kind: "f", path: normPath(f, cwd) }));
          }
          for (const w of writes) {
            (w.kind === "f" ? files : dirs).add(w.path);
            const key = w.kind + w.path;
            if (!seenFetched.has(key)) facts.fetched.push(w);
            seenFetched.add(key);
          }
        }
        prev = cs;
        prevWrites = writes;
      }
    }
    return facts;
  } catch {
    return { fetched: [], executed: [], hit: false };
  }
}

// ---- clone (or unpack) then run ----------------------------------------------------------------------

// The directory stack is a list of {dir, below} cells (null when empty) that is never changed, so
// that a subshell's copy of a state shares it: copying a stack of every "pushd" before it for each
// piped segment and each subshell would cost their product.
function copyState(st) {
  return { cwd: st.cwd, prev: st.prev, stack: st.stack };
}

/** The directory state of a shell scope; a scope seen first starts as a copy of its parent's. */
function scopeState(states, scope) {
  let st = states.get(scope);
  if (!st) {
    const cut = scope.lastIndexOf("/");
    st = copyState(scopeState(states, cut < 0 ? "" : scope.slice(0, cut)));
    states.set(scope, st);
  }
  return st;
}

function moveDir(cs, st) {
  const b = cs.cw.binary;
  if (DIR_POPPERS.has(b)) {
    st.prev = st.cwd;
    st.cwd = st.stack !== null ? st.stack.dir : "?";
    if (st.stack !== null) st.stack = st.stack.below;
  } else if (firstNonOption(cs.rest) === "-") {
    [st.cwd, st.prev] = [st.prev ?? "?", st.cwd];
  } else {
    const target = changeTarget(cs, st.cwd);
    if (DIR_PUSHERS.has(b)) st.stack = { dir: st.cwd, below: st.stack };
    st.prev = st.cwd;
    st.cwd = target;
  }
}

/**
 * The directory options' values (spaced "-C dir", assigned "--dir=x", attached "-Cdir") as
 * explicit project paths, and the first word that is not an option (the subcommand); up to "--".
 */
function directoryOptions(rest, spaced, assigned) {
  const paths = [];
  let first;
  for (let i = 0; i < rest.length; i++) {
    const t = rest[i];
    const eq = t.indexOf("=");
    if (t === "--") break;
    if (spaced.has(t)) {
      if (i + 1 < rest.length) paths.push(rest[++i]);
    } else if (eq > 0 && assigned.has(t.slice(0, eq))) {
      paths.push(t.slice(eq + 1));
    } else if (spaced.has("-C") && t.startsWith("-C") && t.length > 2) {
      paths.push(t.slice(2));
    } else if (!t.startsWith("-") && first === undefined) {
      first = t;
    }
  }
  return { paths, first };
}

/** A run of the given paths, or of the current directory when none was given. */
function runOf(paths) {
  return paths.length ? { paths } : { cwd: true };
}

/** What a package manager runs: {cwd} when it runs the current project, {paths} for explicit ones. */
function packageManagerRun(b, rest) {
  const { paths, first: sub } = directoryOptions(rest, PM_DIR_OPTIONS, PM_DIR_ASSIGNED);
  const runs =
    sub === undefined ? b === "yarn" || b === "bun" : PM_RUN.has(sub) || (b !== "npm" && !PM_RUNS_NOTHING.has(sub));
  return runs ? runOf(paths) : null;
}

const MAKE_DIR = new Set(["-C", "--directory"]);
const CARGO_DIR = new Set(["--path"]);
const NO_OPTIONS = new Set();

function projectToolRun(b, rest) {
  const subs = PROJECT_RUN.get(b);
  const dirOptions = b === "make" || b === "gmake" ? MAKE_DIR : b === "cargo" ? CARGO_DIR : NO_OPTIONS;
  const { paths, first } = directoryOptions(rest, dirOptions, dirOptions);
  if (subs !== null && !subs.includes(first)) return null;
  return runOf(paths);
}

/** The project paths "pip install" (or "python -m pip install") names, or null for no pip install. */
function pipInstallPaths(b, rest) {
  let args = null;
  if (PIP.test(b)) args = rest;
  else if (INTERP.test(b)) {
    const k = rest.indexOf("-m");
    if (k >= 0 && PIP.test(rest[k + 1] ?? "")) args = rest.slice(k + 2);
  }
  if (!args || firstNonOption(args) !== "install") return null;
  const paths = [];
  for (let i = 0; i < args.length; i++) {
    if (PIP_VALUED.has(args[i])) i++;
    else if (PROJECT_PATH_ARG.test(args[i])) paths.push(args[i]);
  }
  return { paths };
}

/** What a segment runs from a project: {cwd: true}, {paths}, or null. */
function projectRun(cs, prev) {
  const b = cs.cw?.binary;
  if (!b) return null;
  if (PACKAGE_MANAGERS.has(b)) return packageManagerRun(b, cs.rest);
  if (PROJECT_RUN.has(b)) return projectToolRun(b, cs.rest);
  return pipInstallPaths(b, cs.rest) ?? { paths: execTargets(cs, prev) };
}

function runsInsideRoot(cs, prev, base, roots) {
  const run = projectRun(cs, prev);
  if (!run) return false;
  if (run.cwd) return roots.some((r) => within(base, r));
  return run.paths.filter(usable).some((p) => roots.some((r) => within(normPath(p, base), r)));
}

/** A repository's directory name: its last path part without ".git" or ".bundle". */
function repoBaseName(repo) {
  let s = repo.replace(/[/\\]+$/, "");
  if (s.endsWith("/.git")) s = s.slice(0, -5).replace(/[/\\]+$/, "");
  s = s.slice(Math.max(s.lastIndexOf("/"), s.lastIndexOf("\\"), s.lastIndexOf(":")) + 1);
  return s.replace(/\.(?:git|bundle)$/, "");
}

/** The checkout a "git clone" or "gh repo clone" makes, normalised, or null. */
function cloneRoot(cs, base) {
  const b = cs.cw.binary;
  const rest = cs.rest;
  if (b === "gh" && rest[0] === "repo" && rest[1] === "clone") {
    const words = [];
    for (let i = 2; i < rest.length; i++) {
      const t = rest[i];
      if (t === "--") break;
      if (t === "-u" || t === "--upstream-remote-name") i++;
      else if (!t.startsWith("-")) words.push(t);
    }
    return checkoutPath(words[0], words[1], base);
  }
  if (b !== "git") return null;
  let dir = base;
  for (let i = 0; i < rest.length; i++) {
    const t = rest[i];
    if (t === "clone") {
      const { positional } = scanArgs(rest.slice(i + 1), { shortValued: GIT_CLONE_SHORT, longValued: GIT_CLONE_LONG });
      return dir === "?" ? null : checkoutPath(positional[0], positional[1], dir);
    }
    if (t === "-C") {
      const v = rest[++i];
      dir = usable(v) && dir !== "?" ? followedDir(normPath(v, dir)) : "?";
    } else if (GIT_VALUED.has(t)) {
      i++;
    } else if (!t.startsWith("-")) {
      return null; // another subcommand
    }
  }
  return null;
}

function checkoutPath(repo, dir, base) {
  if (repo === undefined) return null;
  const name = dir ?? repoBaseName(repo);
  return usable(name) ? normPath(name, base) : null;
}

function fedByDownloader(prev) {
  return pipedFrom(prev) && fetcherKind(prev) !== null;
}

/** The directory an unzip or tar extraction of a downloaded archive unpacks into, or null. */
function unpackRoot(cs, prev, base, archives) {
  const b = cs.cw.binary;
  const fetched = (a) => usable(a) && archives.has(normPath(a, base));
  const rootAt = (dir) => (dir == null ? normPath(".", base) : usable(dir) ? normPath(dir, base) : null);
  if (b === "unzip") {
    let archive;
    let dir = null;
    for (let i = 0; i < cs.rest.length; i++) {
      const t = cs.rest[i];
      if (t === "-d") dir = cs.rest[++i] ?? null;
      else if (!t.startsWith("-") && archive === undefined) archive = t;
    }
    return fetched(archive) || fedByDownloader(prev) ? rootAt(dir) : null;
  }
  if (b !== "tar" && b !== "bsdtar") return null;
  const tar = readTar(cs.rest);
  if (!tar.extract) return null;
  const fromPipe = tar.archive === undefined || tar.archive === "-";
  return (fromPipe ? fedByDownloader(prev) : fetched(tar.archive)) ? rootAt(tar.dir) : null;
}

/** A tar command line: {extract, archive, dir}. */
function readTar(rest) {
  let mode = null;
  let archive;
  let dir = null;
  let i = 0;
  if (rest.length && !rest[0].startsWith("-")) {
    mode = rest[0]; // old style: "tar xzf archive"
    i = 1;
    if (mode.includes("f")) archive = rest[i++];
  }
  for (; i < rest.length; i++) {
    const t = rest[i];
    if (t === "--extract" || t === "--get") mode ??= t;
    else if (t === "--file") archive = rest[++i];
    else if (t.startsWith("--file=")) archive = t.slice(7);
    else if (t === "-C" || t === "--directory") dir = rest[++i] ?? null;
    else if (t.startsWith("--directory=")) dir = t.slice(12);
    else if (TAR_CLUSTER.test(t)) {
      if (mode === null && t.includes("x")) mode = t;
      if (t.endsWith("f")) archive = rest[++i];
    }
  }
  const extract = mode !== null && (mode.includes("x") || mode === "--extract" || mode === "--get");
  return { extract, archive, dir };
}

/**
 * `hit`: a checkout this command cloned, or an archive it downloaded and unpacked, is then built,
 * installed or started in the same chain. A line break ends a chain: a document's one step per
 * line is not one command.
 */
export function cloneRunFacts(cmd) {
  try {
    if (!CLONE_OR_UNPACK.test(String(cmd).slice(0, MAX_CMD))) return { hit: false };
    for (const reading of readings(cmd)) if (cloneRunHit(reading)) return { hit: true };
    return { hit: false };
  } catch {
    return { hit: false };
  }
}

function cloneRunHit(reading) {
  const states = new Map([["", { cwd: "", prev: null, stack: null }]]);
  let roots = [];
  let archives = new Set();
  let prev = null;
  for (const cs of reading) {
    let st = scopeState(states, cs.scope);
    // A backgrounded or piped segment runs in a subshell of its own.
    if (cs.sep === "&" || cs.sep === "|" || pipedFrom(prev)) st = copyState(st);
    if (isDirChange(cs)) {
      moveDir(cs, st);
    } else if (cs.cw) {
      const base = st.cwd;
      if (roots.length && runsInsideRoot(cs, prev, base, roots)) return true;
      const cloned = cloneRoot(cs, base);
      if (cloned) roots.push(cloned);
      if (fetcherKind(cs)) {
        for (const w of downloadWrites(cs, base)) if (w.kind === "f" && ARCHIVE.test(w.path)) archives.add(w.path);
      }
      const unpacked = unpackRoot(cs, prev, base, archives);
      if (unpacked) roots.push(unpacked);
    }
    if (cs.sep === "\n") {
      roots = [];
      archives = new Set();
    }
    prev = cs;
  }
  return false;
}

// ---- uploads ---------------------------------------------------------------------------------------

/** The local files one segment's network client sends, as written. */
function segmentUploads(cs, prev) {
  const b = cs.cw?.binary;
  if (!b) return [];
  const stdin = pipedFiles(prev);
  const file = (f) => (f === "" || f === "-" ? stdin : [f]);
  if (isPsWebCmdlet(cs)) {
    const inFile = psParam(psWebFlags(cs.rest).flags, "-infile");
    return inFile !== null ? [inFile] : [];
  }
  if (b === "curl") return curlUploads(cs.rest, file);
  if (b === "wget" || b === "wget2") {
    const { flags } = scanArgs(cs.rest, { shortValued: WGET_SHORT, longValued: WGET_LONG });
    return flags
      .filter((f) => (f.name === "--post-file" || f.name === "--body-file") && f.value !== null)
      .map((f) => f.value);
  }
  if (b === "nc" || b === "ncat" || b === "netcat" || b === "telnet") {
    return has(scanArgs(cs.rest).flags, "-z") ? [] : [...cs.reads, ...stdin];
  }
  if (b === "socat" && cs.rest.some((w) => SOCAT_NETWORK.test(w))) {
    const files = cs.rest.map((w) => SOCAT_FILE.exec(w)?.[1]).filter((f) => f !== undefined);
    return cs.rest.some((w) => SOCAT_STDIO.test(w)) ? [...files, ...cs.reads, ...stdin] : files;
  }
  return [];
}

function curlUploads(rest, file) {
  const { flags } = scanArgs(rest, { shortValued: CURL_SHORT, longValued: CURL_LONG });
  const sent = [];
  for (const { name, value } of flags) {
    if (value === null) continue;
    if (CURL_AT.has(name) && value.startsWith("@")) {
      sent.push(...file(value.slice(1)));
    } else if (name === "--data-urlencode") {
      const at = value.indexOf("@");
      const eq = value.indexOf("=");
      if (at >= 0 && (eq < 0 || eq > at)) sent.push(...file(value.slice(at + 1)));
    } else if (name === "-F" || name === "--form") {
      const m = /^[^=]*=[@<]([^;]*)/.exec(value);
      if (m) sent.push(...file(m[1]));
    } else if (name === "-T" || name === "--upload-file") {
      sent.push(...(value === "." ? file("-") : file(value)));
    }
  }
  return sent;
}

/** The local files (as written) that a network client in the command sends, each once. */
export function uploadedFiles(cmd) {
  try {
    const seen = new Set();
    for (const reading of readings(cmd)) {
      let prev = null;
      for (const cs of reading) {
        for (const f of segmentUploads(cs, prev)) if (usable(f)) seen.add(f);
        prev = cs;
      }
    }
    return [...seen];
  } catch {
    return [];
  }
}

// ---- destinations ----------------------------------------------------------------------------------

/** The host of a URL or host-shaped word: lower case, without scheme, user, port, path or final ".". */
export function hostOf(word) {
  let s = word.replace(SCHEME, "");
  const end = s.search(AUTHORITY_END);
  if (end >= 0) s = s.slice(0, end);
  s = s.slice(s.lastIndexOf("@") + 1);
  if (s.startsWith("[")) {
    const close = s.indexOf("]");
    if (close >= 0) s = s.slice(0, close + 1);
  } else {
    const colon = s.indexOf(":");
    if (colon >= 0) s = s.slice(0, colon);
  }
  s = s.toLowerCase();
  return s.endsWith(".") ? s.slice(0, -1) : s;
}

/** A URL carries data when its query (before any "#") holds "=", or it holds a "$" anywhere. */
function carriesData(url) {
  if (url.includes("$")) return true;
  const q = url.indexOf("?");
  const h = url.indexOf("#");
  return q >= 0 && (h < 0 || q < h) && url.slice(q, h < 0 ? undefined : h).includes("=");
}

/** Whether an HTTP client segment writes: a body, an upload or a method other than GET, HEAD or OPTIONS. */
function httpWrites(cs) {
  const b = cs.cw.binary;
  const rest = cs.rest;
  const unsafe = (method) => method !== null && !SAFE_METHODS.has(method.toUpperCase());
  if (isPsWebCmdlet(cs) || (cs.ps && (b === "curl" || b === "wget"))) {
    const { flags } = psWebFlags(rest);
    return ["-body", "-infile", "-form"].some((p) => psParam(flags, p) !== null) || unsafe(psParam(flags, "-method"));
  }
  if (b === "curl") {
    const { flags } = scanArgs(rest, { shortValued: CURL_SHORT, longValued: CURL_LONG });
    const body = [
      "-d",
      "--data",
      "--data-ascii",
      "--data-binary",
      "--data-raw",
      "--data-urlencode",
      "-F",
      "--form",
      "--form-string",
      "--json",
      "-T",
      "--upload-file",
    ];
    return has(flags, ...body) || unsafe(val(flags, "-X", "--request"));
  }
  if (b === "wget" || b === "wget2") {
    const { flags } = scanArgs(rest, { shortValued: WGET_SHORT, longValued: WGET_LONG });
    return has(flags, "--post-data", "--post-file", "--body-data", "--body-file") || unsafe(val(flags, "--method"));
  }
  if (HTTPIE.has(b)) {
    return rest.some((w) => HTTPIE_WRITE_METHOD.test(w) || (!ANY_URL.test(w) && HTTPIE_DATA_ITEM.test(w)));
  }
  return false;
}

/** The hosts one segment's network client contacts. */
function segmentDestinations(cs, prev) {
  const b = cs.cw?.binary;
  if (!b) return [];
  const rest = cs.rest;
  const out = [];
  const add = (word, fields) => {
    const host = hostOf(word);
    if (host) out.push({ host, ...fields });
  };
  if (HTTP_TOOLS.has(b)) {
    const writes = httpWrites(cs);
    for (const w of rest) {
      if (w.startsWith("-") || !(ANY_URL.test(w) || (w.includes(".") && HOSTLIKE.test(w)))) continue;
      add(w, { send: writes || carriesData(w), upload: writes, signed: signedUrl(w) });
    }
  } else if (SOCKET_TOOLS.has(b)) {
    const fedIn = cs.reads.length > 0 || pipedFrom(prev);
    const fileAddress = rest.some((w) => SOCKET_FILE_ADDRESS.test(w));
    for (const w of rest) {
      if (w.startsWith("-")) continue;
      const target = w.replace(SOCKET_PREFIX, "");
      if (target.includes(".")) add(target, { send: fedIn || w.includes("$") || fileAddress });
    }
  } else if (DNS_TOOLS.has(b)) {
    for (const w of rest) {
      if (!w.startsWith("-") && !w.startsWith("@") && w.includes(".")) add(w, { send: w.includes("$") });
    }
  }
  return out;
}

/**
 * One `NetDestination` per host-shaped argument of a network client, in order, duplicates kept:
 * {host, send} and, for HTTP clients, also {upload, signed}.
 */
export function netDestinations(cmd) {
  try {
    const out = [];
    for (const reading of readings(cmd)) {
      let prev = null;
      for (const cs of reading) {
        out.push(...segmentDestinations(cs, prev));
        prev = cs;
      }
    }
    return out;
  } catch {
    return [];
  }
}

/** Whether a URL carries a provider's pre-signature, which grants the write by itself. */
export function signedUrl(url) {
  if (typeof url !== "string" || !url.includes("?") || url.length > MAX_SIGNED_URL) return false;
  return (
    SIGNED_KEY.test(url) ||
    (SAS_VERSION.test(url) && SAS_SIGNATURE.test(url)) ||
    (ACCESS_KEY_ID.test(url) && SIGNATURE.test(url))
  );
}
