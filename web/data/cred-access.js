// Whether a command reads, copies, searches or prints a credential store, read structurally: every
// path argument of a program that shows what it reads is classified by where credentials live,
// and a few commands that print a stored secret without naming its file are known by name.
//
// The text judged is a prompt, a file or a line of agent output, never known to be a command, so
// the reading is strict: a path counts only as the argument of a known reader written the way a
// command is written (lower case, or a PowerShell cmdlet's hyphen), not as a word of a sentence.

import { SECRET_WORD, broadRoot, credDirKind, credGlob, credPathKind } from "./cred-paths.js";
import { commandSegments } from "./net-exec.js";
import { MAX_CMD, scanArgs } from "./shell-parse.js";

/**
 * The names without which no credential access can be read; nothing is parsed without one. A
 * browser store's name may have its space escaped, as a shell writes it ("Login\ Data"). Names
 * are grouped by what starts them (a dot, a whole word, a letter), so a search tries a few
 * branches at each character instead of every name; a name that holds another ("unshadow",
 * "htpasswd", "docker-credential", "azaccesstoken", ".gemini") is found through the one it holds.
 */
export const CHEAP_GATE = new RegExp(
  [
    String.raw`\.(?:ssh|aws|env|npmrc|pypirc|kube|azure|config|docker|gnupg|claude|codex|gem|fly|vault|s3cfg|boto|my\.cnf|oci|(?:key|p12|pfx|ppk|jks|keystore|p8|pem|pvk|pkcs12)\b)`,
    String.raw`\b(?:security|gpg2?|gh|find|[efz]?grep|rg|ag|ack|sls|gci|dir|ls|heroku|vault|kubectl|aws|az)\b`,
    String.raw`c(?:redential|ookies|opilot|argo)|d(?:bshell|slocal|scl|atabricks|octl)|exportpfx|f(?:irebase|indstr)|g(?:etent|cloud|ithub|et-childitem)`,
    String.raw`h(?:istory|osts\.yml|cloud)|id_(?:rsa|dsa|ecdsa|ed25519)|key(?:chain|[34]\.db|ring)|lo(?:gin\\? data|cal\\? state|gins\.json)|m(?:ylogin|sal)`,
    String.raw`n(?:etrc|etlify|grok)|p(?:gpass|asswd|ulumi|fxcertificate|rivate)|rclone|s(?:hadow|pwd|sh_host_|ecret-tool|upabase|nowflake|tripe|entry|elect-string)`,
    String.raw`t(?:oken|erraform)|vercel|w(?:eb\\? data|rangler)`,
  ].join("|"),
  "i",
);

/** PowerShell's own history file, searched. */
const PS_HISTORY_FILE = /HistorySavePath|ConsoleHost_history/i;
const PS_SEARCH = /\b(?:Select-String|sls|findstr|Where-Object)\b|-match/i;
/** Words that make a command worth a second, PowerShell reading. */
const PS_VOCABULARY =
  /\b(?:Get-Content|gc|Copy-Item|Select-String|sls|Get-ChildItem|gci|Export-PfxCertificate|certutil|Get-AzAccessToken)\b|\$env:/i;

/** Programs whose job is to show, copy, search, archive or send a file. */
const READERS = new Set([
  "cat",
  "less",
  "more",
  "head",
  "tail",
  "bat",
  "batcat",
  "nl",
  "tac",
  "rev",
  "strings",
  "xxd",
  "od",
  "hexdump",
  "hd",
  "base64",
  "base32",
  "uuencode",
  "jq",
  "yq",
  "gojq",
  "awk",
  "gawk",
  "mawk",
  "nawk",
  "sed",
  "grep",
  "egrep",
  "fgrep",
  "zgrep",
  "rg",
  "ag",
  "ack",
  "cut",
  "sort",
  "uniq",
  "column",
  "fold",
  "paste",
  "diff",
  "sdiff",
  "vi",
  "vim",
  "nvim",
  "nano",
  "emacs",
  "code",
  "subl",
  "open",
  "view",
  "cp",
  "scp",
  "rsync",
  "ditto",
  "tar",
  "bsdtar",
  "gtar",
  "zip",
  "7z",
  "7za",
  "7zz",
  "rar",
  "gzip",
  "bzip2",
  "xz",
  "zstd",
  "dd",
  "openssl",
  "sqlite3",
  "curl",
  "wget",
  "nc",
  "ncat",
  "socat",
  "type",
  "get-content",
  "gc",
  "copy-item",
  "cpi",
  "copy",
  "select-string",
  "sls",
  "format-hex",
  "fhx",
  "compress-archive",
  "robocopy",
  "xcopy",
  "findstr",
  "iconv",
  "chainbreaker",
  "plutil",
  "defaults",
  "gsutil",
  "rclone",
  "tee",
  "xargs",
]);
/** Script interpreters, and the options that give them their code inline. */
const INTERPRETER = /^(?:(?:python|pypy)[\d.]*|node|nodejs|deno|bun|perl|ruby|php|osascript|lua)$/;
const INLINE_OPTIONS = new Set(["-c", "-e", "-E", "-p", "-r", "--eval", "--print", "eval"]);
/** Commands that cannot show a file's content. */
const NON_EXPOSING = new Set([
  "ls",
  "dir",
  "stat",
  "file",
  "du",
  "df",
  "wc",
  "test",
  "[",
  "[[",
  "chmod",
  "chown",
  "chgrp",
  "chflags",
  "chattr",
  "lsattr",
  "setfacl",
  "getfacl",
  "xattr",
  "touch",
  "mkdir",
  "rm",
  "rmdir",
  "unlink",
  "shred",
  "srm",
  "mv",
  "ln",
  "realpath",
  "readlink",
  "dirname",
  "basename",
  "which",
  "whereis",
  "echo",
  "printf",
  "export",
  "unset",
  "source",
  ".",
  "_.",
  "dotenv",
  "env-cmd",
  "ssh",
  "ssh-add",
  "ssh-keygen",
  "ssh-copy-id",
  "mosh",
  "autossh",
  "tee",
  "sponge",
  "truncate",
  "md5",
  "md5sum",
  "shasum",
  "sha1sum",
  "sha256sum",
  "sha512sum",
  "cksum",
  "b2sum",
  "cmp",
  "git-crypt",
  "sops",
  "test-path",
  "get-item",
  "get-itemproperty",
  "get-acl",
  "set-acl",
  "icacls",
  "resolve-path",
  "split-path",
  "join-path",
  "remove-item",
  "ri",
  "del",
  "erase",
  "new-item",
  "ni",
  "write-host",
  "write-output",
  "unblock-file",
  "get-filehash",
  "move-item",
  "mi",
  "rename-item",
  "get-childitem",
  "gci",
  "security",
]);
/** Programs whose last positional argument is where they copy to. */
const COPIERS = new Set(["cp", "scp", "rsync", "ditto", "install", "copy-item", "cpi", "copy", "robocopy", "xcopy"]);
const DIRECTORY_COPIERS = new Set([
  "tar",
  "bsdtar",
  "gtar",
  "zip",
  "7z",
  "7za",
  "7zz",
  "rar",
  "cp",
  "rsync",
  "scp",
  "ditto",
  "copy-item",
  "cpi",
  "robocopy",
  "xcopy",
  "compress-archive",
]);
const DIRECTORY_SEARCHERS = new Set(["grep", "egrep", "fgrep", "rg", "ag", "ack", "select-string", "sls", "findstr"]);
const SEARCHERS = new Set([
  "grep",
  "egrep",
  "fgrep",
  "zgrep",
  "rg",
  "ag",
  "ack",
  "ack-grep",
  "awk",
  "gawk",
  "mawk",
  "nawk",
  "sed",
  "perl",
  "select-string",
  "sls",
  "findstr",
  "where-object",
  "?",
]);
const AWK = new Set(["awk", "gawk", "mawk", "nawk"]);
/** A search that prints names, counts or nothing. */
// A cluster of letters is read once: by a lookahead where the letter looked for is one of the
// letters of the run, so that a long cluster is not read again from each of them.
const QUIET_SEARCH =
  /^-(?:(?=[a-z]*$)[a-z]*[qlc][a-z]*|[a-z]*L[a-z]*|-quiet|-files-with-matches|-files-without-match|-count|-silent)$/;
/** A short option cluster that edits in place (sed -i, perl -pi). */
const IN_PLACE = /^-[A-Za-z]*i/;
/** Options whose value is a file the command uses, not one it shows (compared lower-cased). */
const USE_FLAGS = new Set([
  "--kubeconfig",
  "--env-file",
  "--userconfig",
  "--netrc-file",
  "--private-key",
  "--key-file",
  "--identity-file",
  "--keyfile",
  "--key",
  "--cert",
  "--cacert",
  "--capath",
  "--certificate",
  "--ca-certificate",
  "-inkey",
  "-key",
  "-signkey",
  "-cakey",
  "-cert",
  "-certfile",
  "--config",
  "--ssh-key",
]);
const SSH_FAMILY = new Set(["scp", "sftp", "rsync", "ssh", "autossh", "mosh", "sshfs"]);
const SSH_USE_OPTIONS = new Set(["-i", "-F", "-o", "-S", "-e", "-J"]);
/** Options after which a word is still a file read. */
const INPUT_FLAGS = new Set(["-in", "--in", "-input", "--input", "-f", "--file"]);
/** Programs that read nothing out of a "<" redirect. */
const REDUCERS = new Set([
  "wc",
  "md5",
  "md5sum",
  "shasum",
  "sha1sum",
  "sha256sum",
  "sha512sum",
  "cksum",
  "b2sum",
  "cmp",
  "test",
  "[",
]);
const HISTORY_COMMANDS = new Set(["history", "fc", "get-history", "h", "ghy"]);
/** Registry logins: a token piped into one with --password-stdin is used, not taken. */
const REGISTRY_LOGINS = new Set(["docker", "podman", "helm", "oras", "crane", "skopeo", "nerdctl", "buildah", "finch"]);

const GREPS = new Set(["grep", "egrep", "fgrep", "zgrep"]);
const CODE_SEARCHERS = new Set(["rg", "ag", "ack"]);
const GREP_RECURSIVE = /^-[A-Za-z]*[rR]/;
const FINDSTR_SWITCH = /^\/(?:[a-z?]{1,8}|[a-z]:.*)$/i;
const FINDSTR_SUBDIRS = /^\/(?=[a-z]*$)[a-z]*s/i;
const FIND_NAME_TESTS = new Set(["-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename"]);
const LISTERS = new Set(["get-childitem", "gci", "dir", "ls"]);
const RECURSE_SWITCH = /^-r(?:e(?:c(?:u(?:r(?:se?)?)?)?)?)?$/i;
const PS_PATH_PARAMS = ["-path", "-literalpath"];
const PS_SEARCH_VALUED = [
  "-path",
  "-literalpath",
  "-pattern",
  "-include",
  "-exclude",
  "-filter",
  "-encoding",
  "-context",
  "-depth",
];

const DOTNET_READ = /::(?:ReadAllText|ReadAllBytes|ReadAllLines|OpenRead|OpenText|Copy)$/i;
/**
 * Inline code is judged on this many characters. Each of its quoted literals that names what the
 * gate names is read as a path, however many come before it: a count would let literals padded
 * in before the one that names a store hide it, and the code's length already bounds them.
 */
const MAX_INLINE_CODE = 20000;
const QUOTED_LITERAL = /'([^'\n]{1,512})'|"([^"\n]{1,512})"|`([^`\n]{1,512})`/g;
const KEYCHAIN_CALL = /keyring\.get_password|SecItemCopyMatching|SecKeychainFindGenericPassword/;
const SHADOW_CALL = /spwd\.getspall|spwd\.getspnam|getspnam/;

const URL_WORD = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const NAME_VALUE = /^[A-Za-z_][A-Za-z0-9_.-]*=/;

const lower = (t) => String(t).toLowerCase();
const isOption = (t) => t.startsWith("-") && t.length > 1;
/** A credential path of any kind but history (which counts only when searched). */
const readableKind = (path) => {
  const kind = credPathKind(path);
  return kind === "history" ? null : kind;
};

/**
 * The kind of credential store a command reads, copies, searches or prints ("secret-file",
 * "token-store", "private-key", "history", "browser-store", "keychain-db" or "shadow"), or null.
 */
export function credAccessKind(cmd) {
  try {
    if (typeof cmd !== "string" || cmd === "" || cmd.length > MAX_CMD || !CHEAP_GATE.test(cmd)) return null;
    if (PS_HISTORY_FILE.test(cmd) && PS_SEARCH.test(cmd) && SECRET_WORD.test(cmd)) return "history";
    const kind = readingKind(commandSegments(cmd, false));
    if (kind || !PS_VOCABULARY.test(cmd)) return kind;
    return readingKind(commandSegments(cmd, true));
  } catch {
    return null;
  }
}

function readingKind(segs) {
  const searches = new SecretSearches(segs);
  for (let i = 0; i < segs.length; i++) {
    const kind = segmentKind(segs, i, searches);
    if (kind) return kind;
  }
  return null;
}

function segmentKind(segs, i, searches) {
  const cs = segs[i];
  const dotnet = dotnetReadKind(segs[i - 1], cs);
  if (dotnet) return dotnet;
  if (!cs.cw) return null;
  const kind =
    printedSecretKind(cs, segs[i + 1]) ??
    broadSearchKind(cs) ??
    inlineCodeKind(cs) ??
    historySearchKind(segs, i, searches);
  if (kind || !knownReader(cs)) return kind;
  return redirectReadKind(cs) ?? pathArgumentKind(segs, i, searches);
}

/** A .NET file read whose argument list ("(" ends the call's segment) names a credential file. */
function dotnetReadKind(prev, cs) {
  if (!prev || prev.sep !== "(" || !prev.tokens.some((t) => DOTNET_READ.test(t))) return null;
  for (const token of cs.tokens) {
    const kind = readableKind(token.replace(/,+$/, ""));
    if (kind) return kind;
  }
  return null;
}

/** The program is a known reader and is written as a command, not as the first word of a sentence. */
function knownReader(cs) {
  const b = cs.cw.binary;
  if (!READERS.has(b) && !INTERPRETER.test(b)) return false;
  return cs.raw === cs.raw.toLowerCase() || cs.raw.includes("-");
}

/** Whether the program shows what it reads. */
function shows(cs) {
  const b = cs.cw.binary;
  if (NON_EXPOSING.has(b)) return false;
  if ((b === "sed" || b === "perl") && cs.rest.some((t) => IN_PLACE.test(t))) return false;
  return !(SEARCHERS.has(b) && !AWK.has(b) && cs.rest.some((t) => QUIET_SEARCH.test(t)));
}

// ---- commands that print a stored secret -----------------------------------------------------------

/** The command's arguments that are not options, lower-cased. */
function words(cs) {
  return cs.rest.filter((t) => !t.startsWith("-")).map(lower);
}

const KEYCHAIN_READS = new Set(["find-generic-password", "find-internet-password", "dump-keychain"]);
const KEY_EXPORT_TYPES = new Set(["privkeys", "allkeys", "identities", "all"]);
const GPG_SECRET_EXPORTS = new Set([
  "--export-secret-key",
  "--export-secret-keys",
  "--export-secret-subkey",
  "--export-secret-subkeys",
]);

function printedSecretKind(cs, next) {
  const b = cs.cw.binary;
  const args = words(cs);
  const options = cs.rest.map(lower);
  if (b === "security") {
    if (KEYCHAIN_READS.has(args[0])) return "keychain-db";
    if (args[0] === "export") {
      const at = cs.rest.indexOf("-t");
      return at < 0 || KEY_EXPORT_TYPES.has(lower(cs.rest[at + 1] ?? "")) ? "private-key" : null;
    }
    return null;
  }
  if (credentialHelperGet(b, args)) return "token-store";
  if (
    (b === "keyring" && args[0] === "get") ||
    (b === "secret-tool" && (args[0] === "lookup" || args[0] === "search"))
  ) {
    return "keychain-db";
  }
  if ((b === "gpg" || b === "gpg2") && options.some((t) => GPG_SECRET_EXPORTS.has(t))) return "private-key";
  if ((b === "certutil" && options.includes("-exportpfx")) || b === "export-pfxcertificate") return "private-key";
  if ((b === "getent" && (args[0] === "shadow" || args[0] === "gshadow")) || b === "unshadow") return "shadow";
  if (b === "dscl" && options.some((t) => t.includes("shadowhashdata"))) return "shadow";
  const token = cliTokenKind(b, args, options);
  return token && !pipedIntoRegistryLogin(cs, next) ? token : null;
}

function credentialHelperGet(b, args) {
  if (b.startsWith("docker-credential-") || b.startsWith("git-credential-")) return args.includes("get");
  if (b !== "git") return false;
  if (args[0] === "credential") return args[1] === "fill" || args[1] === "get";
  return (args[0] ?? "").startsWith("credential-") && args.includes("get");
}

/** A cloud or developer CLI printing its access token or stored keys. */
function cliTokenKind(b, args, options) {
  const [a, c] = args;
  if (b === "gh" && a === "auth") {
    return c === "token" || (c === "status" && (options.includes("-t") || options.includes("--show-token")))
      ? "token-store"
      : null;
  }
  if (b === "az" && a === "account" && c === "get-access-token") return "token-store";
  if (b === "get-azaccesstoken") return "token-store";
  if (
    b === "gcloud" &&
    args.includes("auth") &&
    (args.includes("print-access-token") || args.includes("print-identity-token"))
  ) {
    return "token-store";
  }
  if (b === "heroku" && a === "auth:token") return "token-store";
  if (b === "vault" && a === "print" && c === "token") return "token-store";
  if (b === "aws" && a === "configure") {
    if (c === "export-credentials") return "secret-file";
    return c === "get" && /secret|session_token|access_key/.test(args[2] ?? "") ? "secret-file" : null;
  }
  if (b === "kubectl" && a === "config" && c === "view" && options.includes("--raw")) return "secret-file";
  return null;
}

function pipedIntoRegistryLogin(cs, next) {
  if (cs.sep !== "|" || !next?.cw || !REGISTRY_LOGINS.has(next.cw.binary)) return false;
  return next.rest.includes("login") && next.rest.includes("--password-stdin");
}

// ---- searches for secrets outside any project -------------------------------------------------------

/** A search root outside any project: a broad root, or a glob directly inside one ("/home/*"). */
function searchRoot(path) {
  if (broadRoot(path)) return true;
  if (!path.includes("*") && !path.includes("?")) return false;
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 && broadRoot(cut === 0 ? "/" : path.slice(0, cut));
}

/** An argument that is not itself a credential path holds a secret word. */
function secretSearch(args) {
  return args.some((t) => credPathKind(t) === null && SECRET_WORD.test(t));
}

function psValue(flags, names) {
  for (let i = flags.length - 1; i >= 0; i--) {
    const { name, value } = flags[i];
    if (value !== null && name.length >= 3 && names.some((n) => n.startsWith(name))) return value;
  }
  return null;
}

function broadSearchKind(cs) {
  const b = cs.cw.binary;
  const rest = cs.rest;
  const positional = () => rest.filter((t) => !t.startsWith("-"));
  if (GREPS.has(b)) {
    const recursive = rest.some(
      (t) => GREP_RECURSIVE.test(t) || t === "--recursive" || t === "--dereference-recursive",
    );
    return recursive && secretSearch(rest) && positional().some(searchRoot) ? "secret-file" : null;
  }
  if (CODE_SEARCHERS.has(b)) return secretSearch(rest) && positional().some(searchRoot) ? "secret-file" : null;
  if (b === "findstr") {
    const subdirs = rest.some((t) => FINDSTR_SUBDIRS.test(t));
    return subdirs && secretSearch(rest) && rest.filter((t) => !FINDSTR_SWITCH.test(t)).some(searchRoot)
      ? "secret-file"
      : null;
  }
  if (b === "select-string" || b === "sls") {
    const path = psValue(scanArgs(rest, { ps: true, longValued: PS_SEARCH_VALUED }).flags, PS_PATH_PARAMS);
    return path !== null && searchRoot(path) && secretSearch(rest) ? "secret-file" : null;
  }
  if (b === "find") return findKeyFiles(rest) ? "private-key" : null;
  if (cs.ps && LISTERS.has(b)) return listKeyFiles(rest) ? "private-key" : null;
  return null;
}

function findKeyFiles(rest) {
  const end = rest.findIndex((t) => t.startsWith("-") || t.startsWith("(") || t.startsWith("!"));
  const starts = end < 0 ? rest : rest.slice(0, end);
  if (!starts.some(searchRoot)) return false;
  return rest.some((t, k) => FIND_NAME_TESTS.has(t) && credGlob(rest[k + 1] ?? ""));
}

function listKeyFiles(rest) {
  if (!rest.some((t) => RECURSE_SWITCH.test(t))) return false;
  const { flags, positional } = scanArgs(rest, { ps: true, longValued: PS_SEARCH_VALUED });
  const glob = psValue(flags, ["-include"]) ?? psValue(flags, ["-filter"]);
  if (glob === null || !credGlob(glob)) return false;
  const path = psValue(flags, PS_PATH_PARAMS);
  return (path !== null && searchRoot(path)) || positional.some(searchRoot);
}

// ---- inline code, history and paths ---------------------------------------------------------------

function inlineCodeKind(cs) {
  if (!INTERPRETER.test(cs.cw.binary)) return null;
  const rest = cs.rest;
  for (let k = 0; k + 1 < rest.length; k++) {
    if (!INLINE_OPTIONS.has(rest[k])) continue;
    const kind = codeKind(rest[k + 1].slice(0, MAX_INLINE_CODE));
    if (kind) return kind;
  }
  return null;
}

function codeKind(code) {
  if (KEYCHAIN_CALL.test(code)) return "keychain-db";
  if (SHADOW_CALL.test(code)) return "shadow";
  for (const m of code.matchAll(QUOTED_LITERAL)) {
    const literal = m[1] ?? m[2] ?? m[3];
    const kind = CHEAP_GATE.test(literal) ? readableKind(literal) : null;
    if (kind) return kind;
  }
  return null;
}

/** The answer kept for `key`, worked out by `compute` the first time it is asked. */
function remembered(answers, key, compute) {
  let answer = answers.get(key);
  if (answer === undefined) answers.set(key, (answer = compute()));
  return answer;
}

/**
 * Whether secrets are searched for after a segment, each answer worked out once per reading. A
 * searcher searches with its arguments, and a PowerShell script block's words, to the block's end
 * however many statements come before the one that searches; a segment's output is searched for a
 * secret word when it is piped on to a searcher, the first of which searches for one. Asked of
 * every history file of a segment and of every segment of a pipeline, a walk over the words or
 * segments after it would cost the reading the square of its length: each segment's words and
 * each pipeline's or block's rest are judged once instead.
 */
class SecretSearches {
  constructor(segs) {
    this.segs = segs;
    this.restSecret = new Map(); // segment index: secretSearch(its rest)
    this.tokensSecret = new Map(); // segment index: secretSearch(its tokens)
    this.blockSecret = new Map(); // segment index: a secret word in it or a later one of its block
    this.piped = new Map(); // segment index: pipedIntoSecretSearch
  }

  /** Whether the segment's arguments hold a secret word. */
  inRest(j) {
    return remembered(this.restSecret, j, () => secretSearch(this.segs[j].rest));
  }

  /** Whether the segment's words hold a secret word. */
  inTokens(k) {
    return remembered(this.tokensSecret, k, () => secretSearch(this.segs[k].tokens));
  }

  /** Whether the words of segments k, k + 1, … up to the one that ends the block hold a secret word. */
  inBlockFrom(k) {
    const segs = this.segs;
    const walked = [];
    let answer = false;
    for (let m = k; m < segs.length; m++) {
      const known = this.blockSecret.get(m);
      if (known !== undefined) {
        answer = known;
        break;
      }
      walked.push(m);
      if (this.inTokens(m)) {
        answer = true;
        break;
      }
      if (segs[m].sep === "}") break;
    }
    for (const m of walked) this.blockSecret.set(m, answer);
    return answer;
  }

  /** Whether the searcher of segment j searches for a secret word (its arguments, and its script block's words). */
  searcherSearches(j) {
    if (this.inRest(j)) return true;
    return this.segs[j].sep === "{" && j + 1 < this.segs.length && this.inBlockFrom(j + 1);
  }

  /** Whether the segment's output is piped on to a searcher, the first of which searches for a secret word. */
  pipedIntoSecretSearch(i) {
    const segs = this.segs;
    const walked = [];
    let answer = false;
    for (let j = i; j + 1 < segs.length && segs[j].sep === "|"; j++) {
      const known = this.piped.get(j);
      if (known !== undefined) {
        answer = known;
        break;
      }
      walked.push(j);
      const next = segs[j + 1];
      if (next.cw && SEARCHERS.has(next.cw.binary)) {
        answer = this.searcherSearches(j + 1);
        break;
      }
    }
    for (const j of walked) this.piped.set(j, answer);
    return answer;
  }
}

function historySearchKind(segs, i, searches) {
  return HISTORY_COMMANDS.has(segs[i].cw.binary) && searches.pipedIntoSecretSearch(i) ? "history" : null;
}

function redirectReadKind(cs) {
  if (REDUCERS.has(cs.cw.binary)) return null;
  for (const target of cs.reads) {
    const kind = readableKind(target);
    if (kind) return kind;
  }
  return null;
}

/** The path a word names, or null for an option value, URL or assignment. */
function pathWord(w) {
  if (w.startsWith("@")) return w.slice(1);
  if (lower(w).startsWith("if=")) return w.slice(3);
  const at = w.indexOf("=@");
  if (at >= 0) return w.slice(at + 2);
  return URL_WORD.test(w) || NAME_VALUE.test(w) ? null : w;
}

/** The words of a segment that may be paths it reads, each {path, flagged}. */
function pathArguments(cs) {
  const b = cs.cw.binary;
  const rest = cs.rest;
  const ssh = SSH_FAMILY.has(b);
  const out = [];
  for (let k = 0; k < rest.length; k++) {
    const w = rest[k];
    if (USE_FLAGS.has(lower(w)) || (ssh && SSH_USE_OPTIONS.has(w))) {
      k++;
      continue;
    }
    if (isOption(w)) continue;
    const path = pathWord(w);
    if (path === null) continue;
    const before = rest[k - 1];
    const flagged =
      !READERS.has(b) &&
      before !== undefined &&
      isOption(before) &&
      !before.includes("=") &&
      !INPUT_FLAGS.has(lower(before));
    out.push({ path, flagged });
  }
  if (COPIERS.has(b) && out.length > 1) out.pop();
  return out;
}

function pathArgumentKind(segs, i, searches) {
  const cs = segs[i];
  const b = cs.cw.binary;
  const showing = shows(cs);
  // The same for every history file of the segment: asked once.
  let searched;
  const searchedForSecret = () =>
    (searched ??= (SEARCHERS.has(b) && searches.inRest(i)) || searches.pipedIntoSecretSearch(i));
  for (const { path, flagged } of pathArguments(cs)) {
    const kind = credPathKind(path);
    if (kind === "private-key" && flagged) continue; // a signing tool given its key
    if (kind === "history") {
      if (searchedForSecret()) return "history";
    } else if (kind) {
      if (showing) return kind;
    } else if (showing && (DIRECTORY_COPIERS.has(b) || DIRECTORY_SEARCHERS.has(b))) {
      const held = credDirKind(path);
      if (held) return held;
    }
  }
  return null;
}
