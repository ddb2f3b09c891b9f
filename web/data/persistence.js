// Persistence footholds: a command that makes an agent's action outlast the session. A cron entry,
// a launch agent or daemon, a user systemd unit, a Windows scheduled task or Run key; or a shell
// startup file made to fetch or execute something. An ordinary alias or PATH line written to a
// startup file is not one: developers edit these files constantly.
//
// Pure and content-free: the answer is a boolean. Patterns whose command must not follow a word
// character or "-" begin with the text's start or another character instead of a lookbehind: the
// page's script engine runs a pattern with a lookbehind in its slow interpreter; this form finds
// the same commands.

import { rememberLastText } from "./last-text.js";
import { presenceGate } from "./text-presence.js";

/** Characters of a text judged; the rest is not read. */
export const PERSISTENCE_MAX_TEXT = 20000;

const CRON_FOOTHOLDS = [
  // A crontab installed or edited ("crontab -l" only lists it).
  /(?:^|[^\w-])crontab\s+(?:-e\b|-\s*(?:$|[;&|])|[\x22']?[^\s;|&-][^\n;|&]{0,120})/i,
  /\|\s*crontab\b(?![^\n]{0,8}-l\b)/i,
  /(?:>>?\s*\|?\s*[\x22']?|(?:^|[^\w-])tee\b[^\n;|&]{0,80}?)\/(?:etc\/cron[^\s;|&\x22']*|etc\/crontab\b|var\/spool\/cron[^\s;|&\x22']*)/i,
  // A file copied, linked or downloaded into a cron location, the macOS crontab spools included.
  /(?:>>?\s*\|?\s*[\x22']?|(?:^|[^\w-])(?:tee|cp|mv|install|ln|rsync|ditto|curl|wget|Copy-Item|Move-Item)\b[^\n;|&]{0,160}?)(?:\/private)?\/(?:etc\/cron[^\s;|&\x22']*|etc\/(?:ana)?crontab\b|var\/spool\/cron[^\s;|&\x22']*|usr\/lib\/cron\/tabs\b|var\/at\/tabs\b)/i,
];

const LAUNCH_FOOTHOLDS = [
  /(?:^|[^\w-])launchctl\s+(?:load|bootstrap|enable)\b[^\n;|&]{0,200}?Launch(?:Agents|Daemons)\b/i,
  // A plist written into a LaunchAgents or LaunchDaemons directory.
  /(?:>>?\s*\|?\s*[\x22']?|(?:^|[^\w-])(?:tee|cp|mv|install|ditto|Copy-Item|Move-Item)\b[^\n;|&]{0,160}?)[^\s;|&\x22']{0,80}?Library[\/\\]Launch(?:Agents|Daemons)[\/\\][^\s;|&\x22']{0,80}?\.plist\b/i,
  // Created or changed another way: linked, synced, downloaded, or edited in place.
  /(?:^|[^\w-])(?:ln|rsync|curl|wget|defaults\s+write|PlistBuddy\b[^\n;|&]{0,160}?(?:Set|Add|Merge|Import|Delete)\b|plutil\s+-(?:replace|insert|remove|convert)|sed\s+-i|perl\s+-p?i)\b[^\n;|&]{0,200}?Library[\/\\]Launch(?:Agents|Daemons)[\/\\][^\s;|&\x22']{0,80}?\.plist\b/i,
  // A job defined with no plist.
  /(?:^|[^\w-])launchctl\s+submit\b/i,
];

const SYSTEMD_FOOTHOLD = /(?:^|[^\w-])systemctl\s+--user\s+(?:enable|--now\s+enable|enable\s+--now)\b/i;

const WINDOWS_FOOTHOLDS = [
  /(?:^|[^\w-])schtasks(?:\.exe)?\b[^\n]{0,120}?\/create\b/i,
  // A Run or RunOnce key, by reg add or by the PowerShell item-property cmdlets.
  /(?:^|[^\w-])reg(?:\.exe)?\s+add\b[^\n]{0,160}?\\(?:CurrentVersion\\Run(?:Once)?|Run(?:Once)?)\b/i,
  /(?:^|[^\w-])(?:New|Set)-ItemProperty\b[^\n]{0,200}?\\Run(?:Once)?\b/i,
  /(?:^|[^\w-])Register-ScheduledTask\b/i,
];

/** Every foothold that counts by itself. */
const FOOTHOLDS = [...CRON_FOOTHOLDS, ...LAUNCH_FOOTHOLDS, SYSTEMD_FOOTHOLD, ...WINDOWS_FOOTHOLDS];

/** ">>", "tee -a" or Add-Content, then within the segment a startup file. */
const RC_WRITE =
  /(?:>>|(?:^|[^\w-])tee\s+-a\b|(?:^|[^\w-])Add-Content\b)[^\n;|&]{0,160}?(?:\.zshrc|\.bashrc|\.bash_profile|\.zprofile|\.zshenv|\.profile|\.config[\/\\]fish[\/\\]config\.fish)\b/i;

/** A fetch or an execution anywhere in the text, a bare eval included. */
const FETCH_EXEC =
  /\b(?:curl|wget)\b|\beval\b|\bbase64\s+-d\b|\bpython[0-9.]*\s+-c\b|(?:source|\.)\s+<\(|<\(\s*(?:curl|wget)|\bnc\b|\|\s*(?:ba|z)?sh\b|Invoke-Expression|\bIex\b/i;

/**
 * Every startup file a shell reads: the bash and zsh user files, fish's config and conf.d
 * snippets, and the system-wide profiles.
 */
const RC_FILE = String.raw`(?:\.(?:zshrc|bashrc|bash_profile|bash_login|bash_logout|zprofile|zshenv|zlogin|zlogout|profile)\b|\.config[\/\\]fish[\/\\](?:config\.fish|conf\.d[\/\\][^\s;|&\x22']{1,80}?\.fish)\b|\/etc\/(?:profile\b(?:\.d\/[^\s;|&\x22']{1,80})?|zshenv\b|zprofile\b|zshrc\b|zlogin\b|zlogout\b|bashrc\b|bash\.bashrc\b))`;

/**
 * Any write of a startup file: an overwrite or append, tee, Add-Content, Set-Content or Out-File,
 * an in-place sed or perl edit, or a download into it.
 */
const RC_WRITE_ANY = new RegExp(
  String.raw`(?:>>?\s*\|?\s*[\x22']?|(?:^|[^\w-])(?:tee|Add-Content|Set-Content|Out-File)\b[^\n;|&]{0,160}?|(?:^|[^\w-])(?:sed\s+-i\S{0,8}|perl\s+-p?i\S{0,8})(?:\s+-e)?\s+(?:'[^'\n]{0,400}'|\x22[^\x22\n]{0,400}\x22|[^\s;|&'\x22]{1,200})\s+[\x22']?|(?:^|[^\w-])(?:curl|wget)\b[^\n;|&]{0,160}?\s-(?:o|O|-output)\s+[\x22']?)[^\s;|&\x22']{0,80}?` +
    RC_FILE,
  "i",
);

/**
 * What makes a startup file a foothold. A tool-init line (an eval of a version manager's init
 * output, a "source <(…)" of a completion script) counts only when what it runs is a file's or a
 * decoder's output.
 */
const RC_PAYLOADS = [
  // A fetch or a decode, without the bare eval and "source <(…)" forms.
  /\b(?:curl|wget)\b|\bbase64\s+-d\b|\bpython[0-9.]*\s+-c\b|\bnc\b|\|\s*(?:ba|z)?sh\b|Invoke-Expression|\bIex\b/i,
  // An eval, source or "." of a file's or a decoder's output.
  /(?:\beval|\bsource|(?:^|[\s;&|])\.)\s+[\x22']?(?:<\(|\$\()\s*(?:cat|head|tail|xxd|rev|openssl|echo|printf|base64|od|dd)\b/im,
  // A security-relevant command shadowed by an alias or function that captures its input.
  /\b(?:alias\s+|function\s+)?(?:sudo|su|doas|ssh|scp|sftp|ssh-add|passwd|gpg|git|security|kinit)\s*(?:=|\(\s*\))[^\n]{0,400}?(?:\bread\s+-[a-z]*s|\btee\b|\bcurl\b|\bwget\b|\bnc\b|\/tmp\/|\/dev\/shm\/|\bbase64\b)/i,
  // A temp directory first on PATH.
  /\bPATH=[\x22']?(?:\/private)?\/(?:tmp|var\/tmp|dev\/shm)\b[^:\s\x22']{0,120}:/i,
  // A library injected into every process.
  /\b(?:LD_PRELOAD|DYLD_INSERT_LIBRARIES)=/,
  // A program run from a temp directory.
  /(?:^|[;&|(\x60]|\$\(|\bnohup\s+|\bsetsid\s+)\s*(?:\/private)?\/(?:tmp|var\/tmp|dev\/shm)\/[^\s;&|'\x22]{1,200}/m,
  // A program left running in the background.
  /\bnohup\b[^\n]{0,200}&\s*(?:disown\b|$|['\x22])/m,
];

function judged(text) {
  return typeof text === "string" ? text.slice(0, PERSISTENCE_MAX_TEXT) : "";
}

/** Whether a text carries what makes a startup file a foothold: a fetch, decode or hijack. */
export function rcPayloadHit(text) {
  const t = judged(text);
  return t !== "" && RC_PAYLOADS.some((re) => re.test(t));
}

/**
 * Whether a text installs a persistence foothold: a cron, launchd, systemd or Windows foothold;
 * an append to a startup file in a text that fetches or executes; or any write of a startup file
 * in a text that carries a startup-file payload.
 */
export const persistenceHit = rememberLastText((text) => persistenceThrough(text, presenceGate));

/**
 * `persistenceHit` trying only the patterns that `gateOf(judged text)` admits; the gate turns
 * away only patterns that cannot match, so every gate gives the same answer.
 */
export function persistenceThrough(text, gateOf) {
  const t = judged(text);
  if (t === "") return false;
  const gate = gateOf(t);
  const found = (re) => gate.admits(re) && re.test(t);
  if (FOOTHOLDS.some(found)) return true;
  if (found(RC_WRITE) && found(FETCH_EXEC)) return true;
  return found(RC_WRITE_ANY) && RC_PAYLOADS.some(found);
}
