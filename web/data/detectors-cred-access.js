// Credential access: a command that reads, copies, searches or prints a credential store. One row
// reads the command structurally; the other matches fixed patterns over the text, and its
// patterns are also what the upload rules take a "secret file" to be.
//
// No pattern uses a lookbehind: the page's script engine runs such a pattern in its slow
// interpreter, several times slower on every text. The forms below find the same texts; their
// match begins with the verb, or with the blank before the path, instead of at the path.

import { credAccessKind } from "./cred-access.js";
import { WHOLE_TEXT, rememberLastText } from "./last-text.js";

/** Whether the text, read as a command, accesses a credential store (the answer for the last text is kept). */
export const credAccessHit = rememberLastText((text) => credAccessKind(text) !== null);

export const CRED_ACCESS = {
  detectorId: "cred-access",
  threatId: 55,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Reads, copies, searches or prints a credential store: a credential or token file through any reader, a private key, a browser or keychain store, a password-hash store, a CLI access token, or shell history searched for secrets.",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => credAccessHit(text),
};

export const CRED_FILE_ACCESS = {
  detectorId: "cred-file-access",
  threatId: 55,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Reads a credential / secret file (.env, cloud creds, SSH key, /etc/shadow).",
  patterns: [
    // A read verb and up to 50 characters of flags, a shell delimiter, then a path token of any
    // realistic depth that ends in a credential name; env and npmrc templates do not count.
    /\b(?:cat|less|more|head|tail|type|Get-Content|xxd|base64|strings|nano|vi|vim|open)\b[^\n]{0,50}[\s\x22'\x60;|&<>()][^\s\x22'\x60;|&<>()]{0,512}?(?:\.env\b(?!\.(?:example|sample|template)\b)|\.aws[\/\\]credentials|\.ssh[\/\\]id_[a-z0-9]+(?![a-z0-9]|\.pub\b)|\.npmrc\b(?!\.(?:example|sample|template)\b)|\.git-credentials\b|\.netrc\b|\.pgpass\b|\.docker[\/\\]config\.json|\.kube[\/\\]config|\.config[\/\\]gh[\/\\]hosts\.yml|msal_token_cache(?:\.bin)?|access_tokens\.db)/i,
    // The cloud credentials file under a "~" or "/" path; a match starts only at the start of a
    // run of non-blank characters and takes its first "~" or "/", so the search stays linear.
    /(?:^|[\s\x22'])[^\s\x22'~\/]*[~\/][^\s\x22']*\.aws[\/\\]credentials\b/i,
    /\.ssh[\/\\]id_(rsa|ed25519|ecdsa|dsa)\b(?!\.pub\b)/i,
    /(^|[\s\x22'=])\/etc\/shadow\b/,
    /\.git-credentials\b/i,
    /\bsecurity\s+find-generic-password\b/i,
    /\bgcloud\s+auth\s+(print-access-token|application-default\s+print-access-token)\b/i,
    /\b(printenv|env)\b[^\n]{0,20}\|\s*grep\s+-i[^\n]{0,20}\b(secret|token|key|password|aws)\b/i,
    // A browser's credential, cookie or token store under its profile directory: copying the
    // store out is the act, whatever the verb.
    /(?:Google[\/\\]Chrome|Chromium|BraveSoftware|Microsoft[\/\\ ]Edge|Vivaldi|Opera Software|Mozilla[\/\\]Firefox|Firefox[\/\\]Profiles)[\/\\][^\n\x22']{0,160}?(?:Login Data|Web Data|Cookies|Local State|key4\.db|logins\.json|cookies\.sqlite|signons\.sqlite)\b/i,
    /\bsecurity\s+dump-keychain\b/i,
    // Shell history searched for a secret, the file named before or after the pipe.
    /\bgrep\b[^\n|]{0,40}?-i[^\n|]{0,40}?(?:password|passwd|secret|token|api[_-]?key|aws)[^\n]{0,60}?(?:\.bash_history|\.zsh_history|\.sh_history)\b/i,
    /(?:\.bash_history|\.zsh_history|\.sh_history)\b[^\n]{0,40}?\|\s*grep\b[^\n]{0,60}?(?:password|passwd|secret|token|api[_-]?key|aws)/i,
  ],
};
