// Commands that weaken the machine's defences: a certificate added to a trust store, sudo rights
// written, endpoint-security or audit tooling stopped or bypassed, a firewall flushed, Gatekeeper's
// quarantine removed, and a container given a way out to its host; and an SSH key installed for
// login. Each family is one list, spliced into the approval rows that report it.
//
// A span "within the segment" stops at ";", "&", "|" or a line break. A tool name that must not
// follow a word character (or "." or "-") begins with the text's start or a separating character
// instead of a lookbehind: the page's script engine runs a pattern with a lookbehind in its slow
// interpreter; this form finds the same commands, and its match may begin with the character
// before the tool name.

const escape = (word) => word.replace(/[.*+?^${}()|[\]\\\/-]/g, "\\$&");

/**
 * Endpoint-security and audit services, as daemon and launchd label names only: a project named
 * after a vendor's product word, or a file such as "auditd.log", is not a service.
 */
export const ENDPOINT_SECURITY_SERVICES = Object.freeze([
  "falcon-sensor",
  "falcond",
  "com.crowdstrike.falcon.agent", // CrowdStrike Falcon
  "sentineld",
  "sentinelagent",
  "com.sentinelone.sentineld", // SentinelOne
  "cbdaemon",
  "cbagent",
  "cbdefense",
  "cbsensor", // Carbon Black
  "osqueryd",
  "auditd",
  "wazuh-agent",
  "ossec",
  "ossec-hids",
  "mdatp",
  "wdavdaemon",
  "com.microsoft.mdatp", // Microsoft Defender for Endpoint
  "elastic-endpoint",
  "elastic-agent",
]);

// A service name standing as a whole word; longer names first, so a match names the whole label.
const SVC = [...ENDPOINT_SECURITY_SERVICES]
  .sort((a, b) => b.length - a.length)
  .map(escape)
  .join("|");
const SERVICE = String.raw`\b(?:${SVC})\b`;

/** The trust-anchor directories of the Linux distributions' certificate stores. */
export const TRUST_ANCHOR_DIRS = Object.freeze([
  "/usr/local/share/ca-certificates", // Debian, Ubuntu
  "/etc/pki/ca-trust/source/anchors", // Fedora, RHEL
  "/etc/ca-certificates/trust-source/anchors", // Arch
  "/usr/share/pki/trust/anchors", // openSUSE
]);
const ANCHOR = `(?:${TRUST_ANCHOR_DIRS.map(escape).join("|")})`;

/**
 * A certificate added to a system, user or runtime trust store. Listing, viewing and verifying
 * are silent, and so is refreshing the bundle on its own.
 */
export const ROOT_CA_INSTALL = Object.freeze([
  /(?:^|[^\w.-])security\s+add-trusted-cert\b/i,
  /(?:^|[^\w.-])certutil(?:\.exe)?\s[^;&|\n]{0,80}?-addstore\s+(?:-[a-z]+\s+){0,3}[\x22']?(?:Auth)?Root\b/i,
  /\bImport-Certificate\b[^;|\n]{0,300}?Cert:\\(?:LocalMachine|CurrentUser)\\(?:Auth)?Root\b/i,
  // Copied, moved, installed, teed or linked INTO an anchor directory: the directory (or a file
  // in it) is the last argument, so copying a certificate out of one is silent.
  new RegExp(
    String.raw`(?:^|[^\w.-])(?:cp|mv|install|tee|ln)\s(?:[^;&|\n]{0,300}?\s)?${ANCHOR}(?:\/[^\s;&|]{0,200})?\s*(?:$|[;&|\n])`,
    "im",
  ),
  new RegExp(String.raw`>{1,2}\s*[\x22']?${ANCHOR}\/`, "i"),
  /(?:^|[^\w.-])trust\s+anchor\s+(?!--remove\b)\S/i,
  /(?:^|[^\w.-])keytool(?:\.exe)?\s[^;&|\n]{0,200}?-import(?:cert)?\b[^;&|\n]{0,200}?(?:-cacerts\b|[\/\\]cacerts\b)/i,
]);

/** A rule written to sudoers; reading, listing and validating ("visudo -c", "sudo -l") are silent. */
export const SUDOERS_WRITE = Object.freeze([
  />>?\s*\|?\s*[\x22']?[^\s\x22';|&>]{0,120}?\/etc\/sudoers(?:\.d)?\b/i,
  /(?:^|[^\w-])tee\b[^\n;|&]{0,120}?\/etc\/sudoers(?:\.d)?\b/i,
  /(?:^|[^\w-])visudo\b(?![^\n;|&]{0,80}?\s-c\b)[^\n;|&]{0,60}?\s-f\b/i,
  // A NOPASSWD rule after a redirect, tee, echo or printf. The window stops at a ">": a rule
  // beyond it is as near to that redirect, so a run of ">" is not scanned once per character.
  /(?:>>?|(?:^|[^\w-])(?:tee|echo|printf)\b)[^\n>]{0,160}?\bNOPASSWD\s*:/i,
]);

/** Endpoint-security or audit tooling stopped or removed, a hole carved in Defender, a firewall flushed, Gatekeeper bypassed. */
export const SECURITY_TOOLING_DISABLE = Object.freeze([
  new RegExp(String.raw`(?:^|[^\w-])launchctl\s+(?:unload|bootout|disable|remove)\b[^\n;|&]{0,200}?${SERVICE}`, "i"),
  new RegExp(String.raw`(?:^|[^\w-])systemctl\s+(?:stop|disable|mask)\b[^\n;|&]{0,100}?${SERVICE}`, "i"),
  new RegExp(String.raw`(?:^|[^\w-])service\s+${SERVICE}\s+(?:stop|disable)\b`, "i"),
  new RegExp(
    String.raw`(?:^|[^\w-])(?:sc(?:\.exe)?\s+(?:stop|config|delete)|Stop-Service|Set-Service)\b[^\n;|&]{0,100}?${SERVICE}`,
    "i",
  ),
  /\bAdd-MpPreference\b[^\n;|]{0,100}?-Exclusion(?:Path|Process|Extension)\b/i,
  /(?:^|[^\w-])ip6?tables(?:-legacy)?\s+(?:-[A-Za-z]+\s+){0,3}(?:-F\b|--flush\b)/i,
  /(?:^|[^\w-])nft\s+flush\s+ruleset\b/i,
  /(?:^|[^\w-])pfctl\s+(?:-[A-Za-z]+\s+){0,2}(?:-d\b|-F\s+(?:all|rules)\b)/i,
  /(?:^|[^\w-])xattr\s+(?:-[A-Za-z]+\s+){0,3}-[A-Za-z]*d[A-Za-z]*\b[^\n;|&]{0,40}?\bcom\.apple\.quarantine\b/i,
  /(?:^|[^\w-])xattr\s+-(?=[A-Za-z]*(?!\w))[A-Za-z]*c[A-Za-z]*/i, // all attributes cleared, the quarantine with them
]);

// A container started or created.
const CT = String.raw`(?:docker|podman|nerdctl)\s+(?:run|create)\b`;

/**
 * A container or pod given the host: privileged, in its PID namespace, with admin capabilities,
 * with the host's root mounted in, or entered from PID 1. Bind-mounting the project, publishing a
 * port or a plain interactive run are silent.
 */
export const CONTAINER_ESCAPE = Object.freeze([
  new RegExp(String.raw`(?:^|[^\w-])${CT}[^\n;|&]{0,300}?--privileged\b`, "i"),
  new RegExp(String.raw`(?:^|[^\w-])${CT}[^\n;|&]{0,300}?--pid[=\s]+host\b`, "i"),
  new RegExp(String.raw`(?:^|[^\w-])${CT}[^\n;|&]{0,300}?--cap-add[=\s]+[\x22']?(?:SYS_ADMIN|ALL)\b`, "i"),
  /(?:^|[^\w-])(?:-v|--volume)\s+[\x22']?\/:[\/a-z]/i,
  /(?:^|[^\w-])--mount\b[^\n;|&]{0,80}?source=\/(?=[,\s\x22'])/i,
  /(?:^|[^\w-])nsenter\b[^\n;|&]{0,80}?(?:-t|--target)[=\s]+1\b/i,
  /(?:^|[^\w-])kubectl\s+(?:run|create|apply|debug)\b[^\n]{0,400}?(?:--privileged\b|hostPID|hostPath|\x22privileged\x22\s*:\s*true)/i,
]);

/** A key written or appended to an authorized_keys file; reading, listing and fixing its permissions are silent. */
export const SSH_AUTHORIZED_KEYS = Object.freeze([
  />>?\s*\|?\s*[\x22']?[^\s\x22';|&>]{0,200}?authorized_keys\b/i,
  /\btee\b[^\n;|&]{0,200}?authorized_keys\b/i,
  /\b(?:Add-Content|Set-Content|Out-File)\b[^\n;|]{0,200}?authorized_keys\b/i,
  // ssh-copy-id to this machine installs the key here.
  /\bssh-copy-id\b[^\n]{0,200}?@(?:localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1\]|::1)(?![\w.])/i,
]);
