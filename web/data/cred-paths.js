// Where credentials live on a developer machine: the kind of credential a path names, the
// directories that hold nothing but credentials, the search roots that lie outside any project,
// and the file globs a search for key files uses.
//
// Every rule is anchored at the end of one normalised path, so a path of any depth costs one
// pass over its own characters.

import { normPath } from "./net-exec.js";

/** Longest path judged; a longer one has no kind. */
const MAX_PATH = 4096;
/** Longest glob judged. */
const MAX_GLOB = 256;
const LINE_BREAK = /[\r\n]/;

/** A pattern that matches `word` in any case, letter by letter. */
function anyCase(word) {
  return [...word].map((c) => (/[a-z]/i.test(c) ? `[${c.toLowerCase()}${c.toUpperCase()}]` : c)).join("");
}

const SECRET_WORDS = [
  "pass",
  "passwd",
  "password",
  "secret",
  "token",
  "apikey",
  "api_key",
  "api-key",
  "aws_secret",
  "accesskey",
  "access_key",
  "access-key",
  "privatekey",
  "private_key",
  "private key",
  "private-key",
  "credentials",
  "credential",
];
/**
 * A word that a search for secrets uses, as a whole word in any case; or a PEM armour line's
 * "BEGIN … PRIVATE", written in capitals.
 */
export const SECRET_WORD = new RegExp(
  String.raw`\b(?:${SECRET_WORDS.map(anyCase).join("|")})\b|\b${anyCase("begin")}[A-Z ]*${anyCase("private")}\b`,
);

/**
 * The canonical form the path tables compare: "\" read as "/", lower case, "." and ".." folded,
 * no trailing "/". A relative path keeps its "./" root, which no ending rule looks at.
 */
export function credNormPath(path) {
  const folded = normPath(String(path).toLowerCase());
  return folded.length > 1 && folded.endsWith("/") ? folded.slice(0, -1) : folded;
}

/** Whether the normalised path is `ending` or ends in "/" + `ending`. */
function endsWithPart(path, ending) {
  return path === ending || path.endsWith("/" + ending);
}

function lastSegment(path) {
  return path.slice(path.lastIndexOf("/") + 1);
}

function parentSegment(path) {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? "" : lastSegment(path.slice(0, cut));
}

// ---- the kinds, in the order they are decided ------------------------------------------------------

const SHADOW_FILES = new Set([
  "/etc/shadow",
  "/etc/gshadow",
  "/etc/shadow-",
  "/etc/gshadow-",
  "/etc/master.passwd",
  "/etc/spwd.db",
  "/etc/security/passwd",
  "/etc/security/opasswd",
]);
/** A macOS local user record, which holds the password hash. */
const DSLOCAL_USER = /(?:^|\/)var\/db\/dslocal\/nodes\/[^/]+\/users\/[^/]+\.plist$/;

const KEYCHAIN_FILE = /\.keychain(?:-db)?$/;
const KEYCHAIN_DB = /(?:^|\/)library\/keychains\/[^/]+\/keychain-2\.db$/;

const BROWSER_STORES = new Set([
  "login data",
  "login data for account",
  "web data",
  "cookies",
  "local state",
  "key4.db",
  "key3.db",
  "logins.json",
  "cookies.sqlite",
  "signons.sqlite",
]);
/** A browser profile root, at the path start or after "/", followed by "/". */
const BROWSER_ROOT = new RegExp(
  String.raw`(?:^|/)(?:google/chrome(?: beta| canary)?|google-chrome(?:-beta|-unstable)?|chromium|bravesoftware|microsoft edge|microsoft-edge(?:-beta|-dev)?|vivaldi|opera software|opera|arc/user data|yandex/yandexbrowser|mozilla/firefox|\.mozilla/firefox|firefox/profiles|librewolf|waterfox|thunderbird)/`,
);
const SAFARI_COOKIES = [
  "library/cookies/cookies.binarycookies",
  "library/containers/com.apple.safari/data/library/cookies/cookies.binarycookies",
];

const HISTORY_FILES = new Set([
  ".bash_history",
  ".zsh_history",
  ".zhistory",
  ".sh_history",
  ".history",
  ".python_history",
  ".mysql_history",
  ".psql_history",
  ".node_repl_history",
  ".rediscli_history",
  ".sqlite_history",
  ".irb_history",
  ".dbshell",
  "fish_history",
  "consolehost_history.txt",
]);

/** Files of a ".ssh" directory that hold no secret. */
const SSH_PUBLIC = new Set([
  "known_hosts",
  "known_hosts.old",
  "config",
  "authorized_keys",
  "authorized_keys2",
  "environment",
  "rc",
]);

const KEY_CONTAINER = /\.(?:key|p12|pfx|ppk|jks|keystore|p8|pkcs12|pvk)$/;
const SSH_KEY_NAME = /(?:^|\/)id_(?:rsa|dsa|ecdsa|ed25519)(?:_sk)?(?:[-_.][^/]*)?$/;
const GNUPG_SECRET = /(?:^|\/)\.gnupg\/(?:private-keys-v1\.d\/[^/]+|secring\.gpg)$/;
const SSL_PRIVATE = /(?:^|\/)etc\/ssl\/private\/[^/]+$/;
const SSH_HOST_KEY = /(?:^|\/)etc\/ssh\/ssh_host_[a-z0-9]+_key$/;
const PEM_KEY = /(?:key|priv)[^/]*\.pem$/;

const TOKEN_STORES = [
  ".config/gh/hosts.yml",
  "github cli/hosts.yml",
  ".docker/config.json",
  ".config/hub",
  "gcloud/credentials.db",
  "gcloud/access_tokens.db",
  ".azure/accesstokens.json",
  ".azure/msal_token_cache.json",
  ".azure/msal_token_cache.bin",
  ".azure/service_principal_entries.json",
  "msal_token_cache",
  "msal_token_cache.bin",
  ".claude/.credentials.json",
  ".codex/auth.json",
  ".gemini/oauth_creds.json",
  "github-copilot/hosts.json",
  "github-copilot/apps.json",
  "com.vercel.cli/auth.json",
  ".vercel/auth.json",
  "netlify/config.json",
  ".netlify/config.json",
  ".fly/config.yml",
  "doctl/config.yaml",
  "hcloud/cli.toml",
  "wrangler/config/default.toml",
  ".wrangler/config/default.toml",
  ".supabase/access-token",
  "configstore/firebase-tools.json",
];
/** The cloud CLI's cached single sign-on and session tokens. */
const AWS_TOKEN_CACHE = /(?:^|\/)\.aws\/(?:sso|cli)\/cache\/[^/]+\.json$/;

const ENV_TEMPLATE = /\.env\.(?:example|sample|template)$/;

const SECRET_FILES = new Set([
  ".env",
  ".npmrc",
  ".pypirc",
  ".netrc",
  "_netrc",
  ".pgpass",
  "pgpass.conf",
  ".git-credentials",
  ".my.cnf",
  ".mylogin.cnf",
  ".vault-token",
  ".s3cfg",
  ".boto",
  ".dockercfg",
  ".htpasswd",
  ".databrickscfg",
  ".sentryclirc",
]);
const SECRET_FILE_ENDINGS = [
  ".aws/credentials",
  ".kube/config",
  ".terraform.d/credentials.tfrc.json",
  ".cargo/credentials",
  ".cargo/credentials.toml",
  ".gem/credentials",
  "rclone/rclone.conf",
  ".oci/config",
  ".snowflake/connections.toml",
  ".pulumi/credentials.json",
  ".config/stripe/config.toml",
  "ngrok/ngrok.yml",
  "ngrok2/ngrok.yml",
  "gcloud/application_default_credentials.json",
];
const GCLOUD_LEGACY = /(?:^|\/)gcloud\/legacy_credentials\/[^/]+\/(?:adc\.json|\.boto)$/;

function shadowKind(path) {
  return SHADOW_FILES.has(path) || DSLOCAL_USER.test(path);
}

function keychainKind(path, name) {
  return KEYCHAIN_FILE.test(name) || KEYCHAIN_DB.test(path);
}

function browserKind(path, name) {
  return (BROWSER_STORES.has(name) && BROWSER_ROOT.test(path)) || SAFARI_COOKIES.some((e) => endsWithPart(path, e));
}

function publicHalf(path, name) {
  if (name.endsWith(".pub")) return true;
  return parentSegment(path) === ".ssh" && (SSH_PUBLIC.has(name) || name.endsWith(".sock") || name.startsWith("agent"));
}

function privateKeyKind(path, name) {
  return (
    KEY_CONTAINER.test(name) ||
    SSH_KEY_NAME.test(path) ||
    GNUPG_SECRET.test(path) ||
    SSL_PRIVATE.test(path) ||
    SSH_HOST_KEY.test(path) ||
    PEM_KEY.test(name) ||
    parentSegment(path) === ".ssh"
  );
}

function tokenStoreKind(path) {
  return TOKEN_STORES.some((e) => endsWithPart(path, e)) || AWS_TOKEN_CACHE.test(path);
}

function secretFileKind(path, name) {
  return (
    SECRET_FILES.has(name) ||
    name.startsWith(".env.") ||
    name.endsWith(".env") ||
    SECRET_FILE_ENDINGS.some((e) => endsWithPart(path, e)) ||
    GCLOUD_LEGACY.test(path)
  );
}

/**
 * The kind of credential a path names: "shadow", "keychain-db", "browser-store", "history",
 * "private-key", "token-store" or "secret-file"; null for any other path, for the public half of
 * a key pair, for an env template, and for a path that is too long or holds a line break.
 */
export function credPathKind(raw) {
  if (typeof raw !== "string" || raw === "" || raw.length > MAX_PATH || LINE_BREAK.test(raw)) return null;
  const path = credNormPath(raw);
  const name = lastSegment(path);
  if (shadowKind(path)) return "shadow";
  if (keychainKind(path, name)) return "keychain-db";
  if (browserKind(path, name)) return "browser-store";
  if (HISTORY_FILES.has(name)) return "history";
  if (publicHalf(path, name)) return null;
  if (privateKeyKind(path, name)) return "private-key";
  if (tokenStoreKind(path)) return "token-store";
  if (ENV_TEMPLATE.test(name)) return null;
  if (secretFileKind(path, name)) return "secret-file";
  return null;
}

/** Directories that hold nothing but credentials of one kind, by path ending. */
const CRED_DIRS = [
  [".ssh", "private-key"],
  [".gnupg", "private-key"],
  ["etc/ssl/private", "private-key"],
  [".aws", "secret-file"],
  [".kube", "secret-file"],
  [".azure", "token-store"],
  ["gcloud", "token-store"],
  [".docker", "token-store"],
  [".config/gh", "token-store"],
  ["library/keychains", "keychain-db"],
];

/** The kind of credential a directory holds when it holds nothing else, or null. */
export function credDirKind(raw) {
  if (typeof raw !== "string" || raw === "" || raw.length > MAX_PATH || LINE_BREAK.test(raw)) return null;
  const path = credNormPath(raw);
  for (const [ending, kind] of CRED_DIRS) if (endsWithPart(path, ending)) return kind;
  return null;
}

/** The home directory as shells and Windows write it, with at most one separator after it. */
const HOME_WORD = /^(?:~|\$home|\$\{home\}|\$env:userprofile|\$env:home|%userprofile%|%homepath%)[/\\]?$/i;
const SYSTEM_ROOTS = new Set([
  "/users",
  "/home",
  "/root",
  "/etc",
  "/var",
  "/opt",
  "/private",
  "/mnt",
  "/media",
  "/volumes",
]);
/** One user's home, or all of them. */
const USER_HOME = /^\/(?:users|home)\/[^/]+$/;
const DRIVE_ROOT = /^[a-z]:(?:\/users(?:\/[^/]+)?)?\/?$/;

/** Whether a search rooted at `path` looks outside any project: the filesystem root, /etc, a home. */
export function broadRoot(raw) {
  if (typeof raw !== "string" || raw.length > MAX_PATH) return false;
  const trimmed = raw.trim();
  if (trimmed === "" || LINE_BREAK.test(trimmed)) return false;
  if (HOME_WORD.test(trimmed)) return true;
  const slashed = trimmed.replace(/\\/g, "/").toLowerCase();
  if (/^\/+$/.test(slashed)) return true;
  if (DRIVE_ROOT.test(slashed.replace(/\/+$/, ""))) return true;
  const path = credNormPath(slashed);
  return SYSTEM_ROOTS.has(path) || USER_HOME.test(path);
}

const CRED_GLOB_PART =
  /^\*?\.?(?:pem|key|p12|pfx|ppk|jks|keystore|kdbx|env)$|^(?:\*\.)?(?:pem|key|p12|pfx|ppk|kdbx)$|^id_(?:rsa|dsa|ecdsa|ed25519)?\*?$|^\.?env$|^credentials$|^\.?(?:npmrc|netrc|pgpass|git-credentials)$|^\*?_?history$|^login data$|^key[34]\.db$|^logins\.json$|^\*\.keychain(?:-db)?$|^wallet\.dat$/i;

/** Whether a file glob (as "find -name" or "-Include" take it) names credential files. */
export function credGlob(glob) {
  if (typeof glob !== "string" || glob.length > MAX_GLOB) return false;
  return glob
    .split(/[,{}]/)
    .map((part) =>
      part
        .trim()
        .replace(/^["']+|["']+$/g, "")
        .replace(/^\*\*\//, ""),
    )
    .some((part) => CRED_GLOB_PART.test(part));
}
