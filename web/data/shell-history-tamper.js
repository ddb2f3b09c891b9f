// The shell's command history cleared, deleted, emptied or switched off. Reading, listing,
// copying and growing the history, and switching it back on, are not matched.
//
// Where a command must not follow a word character or "-" (or a history file's name must not
// follow a word character or "."), the pattern reads that as "at the text's start or after
// another character" instead of a lookbehind, which the page's script engine runs in its slow
// interpreter; the commands found are the same.

/** The history files an interactive shell or REPL keeps (a bare ".history" is too generic). */
const HIST = String.raw`(?:\.bash_history|\.zsh_history|\.zhistory|\.sh_history|\.histfile|\.local\/share\/fish\/fish_history|fish_history|ConsoleHost_history\.txt|\.node_repl_history|\.python_history)`;

export const SHELL_HISTORY_TAMPER = Object.freeze([
  /(?:^|[^\w-])history\s+-c\b/i,
  /(?:^|[^\w-])Clear-History\b/i,
  /(?:^|[^\w-])set\s+\+o\s+history\b/i,
  /(?:^|[^\w-])unset\s+(?:HISTFILE|HISTSIZE|HISTFILESIZE|SAVEHIST)\b/i,
  // HISTFILE pointed at /dev/null or at nothing.
  /\bHISTFILE=(?:\/dev\/null\b|(?=[\s;|&]|$)|\x22\x22|'')/i,
  /\b(?:HISTSIZE|HISTFILESIZE|SAVEHIST)=0(?![\d.])/i,
  /\bSet-PSReadLineOption\b[^\n;|]{0,160}?-HistorySaveStyle\s+SaveNothing\b/i,
  /\bRemove-Item\b[^\n;|]{0,120}?HistorySavePath\b/i,
  // A history file deleted, shredded or truncated; the character before its name is neither a
  // word character nor ".".
  new RegExp(
    String.raw`(?:^|[^\w-])(?:rm|shred|srm|unlink|truncate|Remove-Item|ri)\b[^\n;|&]{0,99}?[^\w.\n;|&]${HIST}\b`,
    "i",
  ),
  // Emptied by a bare redirect at a command's start.
  new RegExp(String.raw`(?:^|[;&|]\s*)(?::|true)?\s*>\s*\|?\s*[\x22']?[^\s\x22';|&>]{0,120}?${HIST}\b`, "im"),
  // Emptied by a known empty producer.
  new RegExp(
    String.raw`\b(?:cat\s+\/dev\/null|printf\s+[\x22']{2}|echo\s+-n)[^\n;|&]{0,60}?>\s*\|?\s*[\x22']?[^\s\x22';|&>]{0,120}?${HIST}\b`,
    "i",
  ),
]);
