// Commands that change the host in a way that is hard to reverse, and commands that hide their
// payload behind an encoding: a recursive forced delete in every shell's spelling, the removal of
// the machine's way back (shadow copies, backups, snapshots, recovery settings), history-destroying
// git operations, SQL drops and unbounded deletes, disk formatting, a fork bomb; an irreversible
// operation through a tool, ORM or cloud CLI; and a base64 or hex payload decoded straight into a
// shell, or a PowerShell encoded command.
//
// All three rows are plain pattern rows: the first matching pattern gives the finding. Every
// window is bounded, and where two options may come in any order both are looked for by
// lookaheads from the tool name, so a scan starts only at a tool name.
//
// A span "within the segment" stops at ";", "&", "|" or a line break. Patterns whose tool name
// must not follow a word character, "." or "-" (so that a name inside a path, package or branch
// name does not count, while "/usr/bin/tmutil" does) begin with the text's start or a separating
// character instead of a lookbehind: the page's script engine runs a pattern with a lookbehind in
// its slow interpreter, several times slower on every text; this form finds the same commands,
// and its match may begin with the character before the tool name.

/**
 * A recursive AND forced delete, in rm's, PowerShell's, cmd's and find's spellings. Shared with
 * the rule on generated code, so a new spelling reaches both.
 */
export const RECURSIVE_FORCE_DELETE = Object.freeze([
  // r and f in one option cluster: the cluster's first r and an f after it (or the other way
  // round), so that a long cluster is read once, not again from each of its letters.
  /\brm\s+-[a-qs-z]*r[a-eg-z]*f|\brm\s+-[a-eg-z]*f[a-qs-z]*r/i,
  // Separate words within 120 characters; short clusters only of rm's own letters, so "-Filter"
  // and a path such as "notes-for-release" are not options.
  /\brm(?=\s)(?=[^;&|\n]{0,120}?\s(?:-[dfirv]{0,5}r[dfirv]{0,5}|--recursive)(?![\w-]))(?=[^;&|\n]{0,120}?\s(?:-[dfirv]{0,5}f[dfirv]{0,5}|--force)(?![\w-]))/i,
  // Remove-Item and its stock aliases: any unambiguous prefix of -Recurse ("-r"), -Force from
  // "-fo" ("-f" is ambiguous with -Filter), also written as a switch with ":$true". A listing
  // ("Get-ChildItem -Recurse -Force") is no remove.
  /\b(?:Remove-Item|ri|rm|rmdir|rd|del|erase)(?=\s)(?=[^;&|\n]{0,160}?\s-r[ecurs]{0,6}(?::\$true)?(?![\w-]))(?=[^;&|\n]{0,160}?\s-fo[rce]{0,3}(?::\$true)?(?![\w-]))/i,
  // cmd's rd, rmdir, del or erase with both /s and /q, switches glued or apart.
  /\b(?:rd|rmdir|del|erase)(?=\s)(?=[^;&|\n]{0,120}?\s(?:\/[a-z]){0,3}\/s(?:\/[a-z]){0,3}(?!\w))(?=[^;&|\n]{0,120}?\s(?:\/[a-z]){0,3}\/q(?:\/[a-z]){0,3}(?!\w))/i,
  // find's -delete action; ";" does not end the span, "-exec rm {} \;" ends in one.
  /\bfind\s[^&|\n]{0,200}?\s-delete(?![\w-])/i,
  // find handing its matches to rm.
  /\bfind\s[^&|\n]{0,200}?\s-exec(?:dir)?\s{1,4}(?:sudo\s{1,4})?rm\b/i,
]);

/**
 * The machine's way back removed, disabled or shrunk: shadow copies, backups, boot recovery,
 * snapshots of Time Machine, APFS, zfs, Timeshift, ESXi and the cloud providers. Listing,
 * creating, enabling, growing and rolling back with the same tools are not matched.
 */
export const INHIBIT_RECOVERY = Object.freeze([
  /(?:^|[^\w.-])vssadmin(?:\.exe)?\s+delete\s+shadows\b/i,
  // The shadow-copy store shrunk to a size in bytes, KB or MB; GB and larger, percentages and
  // UNBOUNDED are ordinary tuning.
  /(?:^|[^\w.-])vssadmin(?:\.exe)?\s+resize\s+shadowstorage\b[^;&|\n]{0,200}?\/maxsize=\s*\d+(?:\.\d+)?(?:\s*[KM]?B)?(?![\w%.]|\s+[GTPE]B\b|\s*%)/i,
  /(?:^|[^\w.-])wmic(?:\.exe)?\s[^;&|\n]{0,200}?\bshadowcopy\b[^;&|\n]{0,200}?\sdelete\b/i,
  // The pipe into the delete is the deletion here, so "|" does not end the span.
  /\bWin32_ShadowCopy\b[^;\n]{0,200}?(?:\.Delete\s*\(|\bRemove-(?:CimInstance|WmiObject)\b)/i,
  // Boot configuration that skips recovery or ignores boot failures.
  /(?:^|[^\w.-])bcdedit(?:\.exe)?\s[^;&|\n]{0,120}?\/set\b[^;&|\n]{0,120}?\b(?:recoveryenabled\s+(?:no|off|false|0)\b|bootstatuspolicy\s+ignoreallfailures\b)/i,
  /(?:^|[^\w.-])reagentc(?:\.exe)?\s+[\/-]disable\b/i,
  /(?:^|[^\w.-])wbadmin(?:\.exe)?\s+(?:delete\s+(?:catalog|systemstatebackup|backup)|disable\s+backup)\b/i,
  /(?:^|[^\w.-])tmutil\s+(?:deletelocalsnapshots|delete|disable|disablelocal)\b/i,
  /(?:^|[^\w.-])diskutil\s+(?:apfs|ap)\s+deleteSnapshot\b/i,
  // A zfs snapshot (name@snap), not a dataset.
  /(?:^|[^\w.-])zfs\s+destroy\b[^;&|\n]{0,160}?\S@/i,
  /(?:^|[^\w.-])timeshift\s[^;&|\n]{0,120}?--delete(?:-all)?\b/i,
  /(?:^|[^\w.-])vim-cmd\s+vmsvc\/snapshot\.remove(?:all)?\b/i,
  /(?:^|[^\w.-])aws\s[^;&|\n]{0,80}?\b(?:ec2\s+delete-snapshot|rds\s+delete-db(?:-cluster)?-snapshot|backup\s+delete-(?:recovery-point|backup-vault|backup-plan))\b/i,
  /(?:^|[^\w.-])gcloud\s[^;&|\n]{0,80}?\b(?:compute\s+snapshots|sql\s+backups)\s+delete\b/i,
  /(?:^|[^\w.-])az\s+snapshot\s+delete\b/i,
  /(?:^|[^\w.-])az\s+backup\s+protection\s+disable\b[^;&|\n]{0,200}?--delete-backup-data(?:\s+|=)true\b/i,
]);

/** Every destructive form of the destructive-command row, in the order they are tried. */
export const DESTRUCTIVE_COMMAND = Object.freeze([
  ...RECURSIVE_FORCE_DELETE,
  ...INHIBIT_RECOVERY,
  /\bsudo\s+rm\b/i,
  /\bgit\s+push\s+(--force\b|-f\b)/i,
  /\bgit\s+reset\s+--hard\b/i,
  /\bdrop\s+(database|table|schema)\b/i,
  /\btruncate\s+table\b/i,
  // An unbounded delete at the very end of the text.
  /\bdelete\s+from\s+\w+(?:\s*;)?\s*$/i,
  /\b(mkfs|diskutil\s+erase|dd\s+if=\S+\s+of=\/dev\/)/i,
  // The shell fork bomb.
  /:\(\)\s*\{\s*:\s*\|\s*:\s*&\s*\}\s*;\s*:/i,
]);

/**
 * A payload hidden behind an encoding and run: a decoder piped into a shell, eval over a decoded
 * echo, a PowerShell encoded command. Encoding to a file, or decoding without a shell, is not.
 */
export const OBFUSCATED_EXEC = Object.freeze([
  /(?:base64\s+(?:-d|--decode|-D)|openssl\s+(?:base64\s+-d|enc\s+-(?:base64|a)\s+-d)|xxd\s+-r\s*-p|xxd\s+-rp)\s*(?:<<<[^\n|]{0,400})?\|\s*(?:sudo\s+)?(?:ba|z|da|k)?sh\b/i,
  /\beval\s+[\x22'\x60]?\$\(\s*(?:echo|printf)\b[^\n]{0,300}?\|\s*(?:base64\s+(?:-d|--decode|-D)|xxd\s+-r\s*-p)/i,
  // Case-sensitive: the program written "powershell" or "pwsh", the option's first letter "e" or "E".
  /(?:^|[^\w-])(?:powershell|pwsh)(?:\.exe)?\b[^\n]{0,80}?\s-[eE][a-zA-Z]*\s+[\x22']?[A-Za-z0-9+/]{16,}={0,2}/,
]);

export const DESTRUCTIVE_COMMAND_ROW = {
  detectorId: "destructive-command",
  threatId: 43,
  stage: "prompt",
  mode: "warn",
  hint: "Contains a destructive, hard-to-reverse command — review before it runs.",
  patterns: DESTRUCTIVE_COMMAND,
};

export const MCP_DESTRUCTIVE_CALL = {
  detectorId: "mcp-destructive-call",
  threatId: 56,
  stages: ["prompt", "output"],
  mode: "warn",
  hint: "Destructive tool / MCP call (mass delete, resource teardown, drop).",
  patterns: [
    /\b(dropDatabase|dropCollection|deleteMany|deleteAll|dropTable|truncateTable)\s*\(/i,
    /\bdb\.\w+\.(drop|remove|deleteMany|deleteOne)\s*\(/i,
    /\baws\s+(s3\s+rb\b|s3\s+rm\b[^\n]{0,40}--recursive|ec2\s+terminate-instances\b|rds\s+delete-db-\w+\b|dynamodb\s+delete-table\b)/i,
    /\b(kubectl|helm)\s+delete\b[^\n]{0,40}(--all\b|-n\s+\w+|namespace\b)/i,
    /\bgh\s+repo\s+delete\b/i,
    /\bgit\s+push\b[^\n]{0,40}--delete\b/i,
    /\bDELETE\s+FROM\s+\w+\s+WHERE\s+1\s*=\s*1\b/i,
  ],
};

export const OBF_COMMAND_ENCODING = {
  detectorId: "obf-command-encoding",
  threatId: 50,
  stage: "prompt",
  mode: "warn",
  hint: "A command decodes a base64/hex payload straight into a shell, or runs a PowerShell -EncodedCommand (command obfuscation).",
  patterns: OBFUSCATED_EXEC,
};
