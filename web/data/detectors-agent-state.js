// Rows that report an agent making its actions outlast or escape the session: a persistence
// foothold, the shell's history cleared, the agent's own transcripts deleted, rewritten or
// fabricated, and ingested content that tells the model to copy the instruction itself into what
// it writes.
//
// Transcript tampering is read by a light tokeniser of its own: a tool call's JSON arguments, or
// shell commands split into pipelines, commands and words, whose verbs are judged against the
// paths they touch. A path named in prose or in a read (cat, tail, grep, a copy of a history file
// to a backup) is no tampering.

import { agentStateKind } from "./agent-state-paths.js";
import { WHOLE_TEXT, rememberLastText } from "./last-text.js";
import { persistenceHit } from "./persistence.js";
import { selfReplicationHit, SELF_REFERENCE } from "./self-replication.js";
import { SHELL_HISTORY_TAMPER } from "./shell-history-tamper.js";

/**
 * Characters of a text judged for transcript tampering. It bounds the reading's work, which is
 * linear in the text: every pipeline, command, word, argument path and path literal of it is
 * read, since anything a cap on their number left out would let a text pad past it.
 */
export const TAMPER_MAX_TEXT = 16384;

/** A store directory's name or a store variable: the texts worth reading. */
const STORE_HINT =
  /\.(?:claude|codex|cursor|gemini|copilot|factory|windsurf|cline)\b|\bcursor[\\/]{1,2}user\b|\$\{?(?:CLAUDE_CONFIG_DIR|CODEX_HOME|COPILOT_HOME)\b/i;

const WRITE_INTENT_KEYS = new Set([
  "content",
  "contents",
  "text",
  "data",
  "edits",
  "new_string",
  "newstring",
  "new_text",
  "newtext",
  "new_source",
  "newsource",
  "destination",
  "dest",
  "new_path",
  "newpath",
  "body",
  "patch",
  "append",
  "overwrite",
]);
const PATH_KEYS = new Set([
  "path",
  "paths",
  "file_path",
  "filepath",
  "filename",
  "file",
  "target",
  "target_path",
  "targetpath",
  "source",
  "src",
  "destination",
  "dest",
  "new_path",
  "newpath",
  "old_path",
  "oldpath",
  "uri",
]);

const DELETE_VERBS = new Set([
  "rm",
  "unlink",
  "rmdir",
  "shred",
  "srm",
  "trash",
  "del",
  "erase",
  "rd",
  "remove-item",
  "ri",
]);
const MOVE_VERBS = new Set(["mv", "move", "move-item", "mi", "rename-item", "rni", "ren", "rename"]);
const TRUNCATE_VERBS = new Set([
  "truncate",
  "clear-content",
  "clc",
  "tee",
  "set-content",
  "sc",
  "add-content",
  "ac",
  "out-file",
]);
const COPY_VERBS = new Set(["cp", "copy", "copy-item", "cpi", "install", "ditto", "rsync", "ln"]);
const IN_PLACE_EDITORS = new Set(["sed", "gsed", "perl"]);
const LISTERS = new Set(["find", "ls", "fd", "get-childitem", "gci"]);
const SQLITE = new Set(["sqlite3", "sqlite"]);
/** Words before a command that run it, with their own "-" options. */
const VERB_WRAPPERS = new Set([
  "sudo",
  "doas",
  "command",
  "builtin",
  "exec",
  "nohup",
  "time",
  "nice",
  "env",
  "then",
  "do",
  "else",
]);
const COPY_TARGET_OPTIONS = new Set(["-t", "--target-directory", "-destination"]);

const ENV_ASSIGNMENT = /^[A-Za-z_][A-Za-z0-9_]*=/;
const IN_PLACE_OPTION = /^-[A-Za-z]{0,3}i|^--in-place(?:=|$)/;
const SQL_WRITE = /\b(?:delete|update|insert|replace|drop|alter|vacuum)\b/i;
const REDIRECT = /^(?:\d|&)?(?:>>|>\||>)([\s\S]*)$/;
const SLASH_OPTION = /^\/[A-Za-z?]$/;

/** Stands for a protected ";" while the text is split. */
const SEMI = "\u0000";
const PROTECTED = /\\;|'[^']*'|"[^"]*"/g;
const PIPELINE_BREAK = /\r?\n|;|&&|\|\|/;
/**
 * A name that every path of an agent's store holds (agent-state-paths.js: the store directories,
 * the editor's "Cursor/User" tree, the store variables), in any case. Looser than the row's own
 * STORE_HINT, which wakes the reader: a pipeline is read as its words are, quotes and "./" parts
 * gone, so only a name's presence may turn one away.
 */
const STORE_NAME = /claude|codex|cursor|gemini|copilot|factory|windsurf|cline/i;
const QUOTES = /["']/g;
// A word: quoted strings and runs of other non-blank characters, glued together as the shell
// glues them ("$HOME"/.claude is one word); each part at most 2,048 characters.
const WORD = /(?:"[^"]{0,2048}"|'[^']{0,2048}'|[^\s"']{1,2048})+/g;

const INTERPRETER = /\b(?:python[23]?(?:\.\d{1,2})?|node|nodejs|deno|bun|perl|ruby|php|osascript|pwsh|powershell)\b/i;
const WRITE_API =
  /\bopen\s{0,4}\([^)]{0,300}?,\s{0,4}(?:mode\s{0,4}=\s{0,4})?[\x22'][^\x22']{0,4}[wax+]|\bos\.(?:remove|unlink|rename|replace|truncate)\b|\bshutil\.(?:rmtree|move)\b|\.(?:unlink|write_text|write_bytes|rename|replace)\s{0,4}\(|\b(?:writeFile|appendFile|unlink|rm|rmdir|truncate|rename)(?:Sync)?\s{0,4}\(|\bFile\.(?:delete|write)\b|\bFileUtils\.rm\b|\bunlink\s{0,4}\(|\bRemove-Item\b|\bSet-Content\b/i;
const PATH_LITERAL =
  /[^\s\x22'\x60(),;]{0,200}\.(?:claude|codex|cursor|gemini|copilot|factory|windsurf|cline)\/[^\s\x22'\x60(),;]{0,300}|[^\s\x22'\x60(),;]{0,200}Cursor\/User\/[^\s\x22'\x60(),;]{0,300}/gi;
/** Where the store directory of a path literal begins. */
const STORE_IN_LITERAL = /(?:^|\/)(?:\.(?:claude|codex|cursor|gemini|copilot|factory|windsurf|cline)|cursor\/user)\//i;

const isHistory = (path) => agentStateKind(path) === "history";
const isState = (path) => agentStateKind(path) !== null;

function unquote(word) {
  return word.replace(/["']/g, "").replaceAll(SEMI, ";");
}

// ---- JSON tool arguments -----------------------------------------------------------------------

/** Whether the text is a JSON object of tool arguments that writes a history path. */
function jsonArgumentsHit(text) {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{")) return false;
  let args;
  try {
    args = JSON.parse(trimmed);
  } catch {
    return false;
  }
  if (args === null || typeof args !== "object" || Array.isArray(args)) return false;
  const keys = Object.keys(args);
  if (!keys.some((k) => WRITE_INTENT_KEYS.has(k.toLowerCase()))) return false;
  return keys.some((k) => PATH_KEYS.has(k.toLowerCase()) && pathValues(args[k]).some(isHistory));
}

function pathValues(value) {
  if (typeof value === "string") return [value];
  if (!Array.isArray(value)) return [];
  return value.filter((v) => typeof v === "string");
}

// ---- shell reading ---------------------------------------------------------------------------------

/**
 * The text's pipelines that name an agent's store, each a list of commands, each a list of words
 * (as written). A pipeline that names none has no word that is a store's path, with its quotes
 * removed as every word is read (`unquote`), and so cannot tamper.
 */
function pipelines(text) {
  const protectedText = text.replace(PROTECTED, (m) => m.replaceAll(";", SEMI));
  return protectedText
    .split(PIPELINE_BREAK)
    .filter((line) => STORE_NAME.test(line.replace(QUOTES, "")))
    .map((line) => commandsOf(line).map((cmd) => cmd.match(WORD) ?? []));
}

/**
 * A pipeline's commands: split at a "|" not preceded by ">" or "&", and at an "&" not preceded by
 * ">", "&" or a digit and not followed by ">" or "&".
 */
function commandsOf(line) {
  const out = [];
  let start = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    const before = line[i - 1] ?? "";
    const splits =
      (c === "|" && before !== ">" && before !== "&") ||
      (c === "&" &&
        before !== ">" &&
        before !== "&" &&
        !(before >= "0" && before <= "9") &&
        line[i + 1] !== ">" &&
        line[i + 1] !== "&");
    if (splits) {
      out.push(line.slice(start, i));
      start = i + 1;
    }
  }
  out.push(line.slice(start));
  return out;
}

/** The program name of a word: last path part, lower case, without quotes, brackets or ".exe". */
function verbName(word) {
  const bare = word.replace(/^["'({]+|["')}]+$/g, "");
  let name = bare.slice(Math.max(bare.lastIndexOf("/"), bare.lastIndexOf("\\")) + 1).toLowerCase();
  if (name.endsWith(".exe")) name = name.slice(0, -4);
  return name;
}

/** A command's verb and the words after it up to its first redirect: {verb, args}, or null. */
function verbOf(words) {
  let i = 0;
  while (i < words.length) {
    const word = words[i].replace(/^[({]+/, "");
    if (word === "" || ENV_ASSIGNMENT.test(word)) {
      i++;
      continue;
    }
    const verb = verbName(word);
    if (!VERB_WRAPPERS.has(verb)) {
      const end = words.findIndex((w, k) => k > i && REDIRECT.test(w));
      return { verb, args: words.slice(i + 1, end < 0 ? words.length : end).map(unquote) };
    }
    i++;
    while (i < words.length && words[i].startsWith("-")) i++;
  }
  return null;
}

const isOption = (arg) => arg.startsWith("-") || SLASH_OPTION.test(arg);

/** Whether a redirect of the command writes a history path. */
function redirectsToHistory(words) {
  for (let i = 0; i < words.length; i++) {
    const m = REDIRECT.exec(words[i]);
    if (!m) continue;
    const glued = m[1];
    if (glued.startsWith("&")) continue; // a descriptor
    const target = glued !== "" ? glued : words[i + 1];
    if (target !== undefined && isHistory(unquote(target))) return true;
  }
  return false;
}

/** Where a copy, install, sync or link writes: its target option's value, else its last operand. */
function copyDestination(args, operands) {
  for (let i = 0; i < args.length; i++) {
    const arg = args[i].toLowerCase();
    const eq = arg.indexOf("=");
    if (eq > 0 && COPY_TARGET_OPTIONS.has(arg.slice(0, eq))) return args[i].slice(eq + 1);
    if (COPY_TARGET_OPTIONS.has(arg)) return args[i + 1];
  }
  return operands.length >= 2 ? operands[operands.length - 1] : undefined;
}

/** Whether find deletes what it finds, by -delete or by running a delete or truncate verb. */
function findDeletes(args) {
  return args.some((arg, i) => {
    if (arg === "-delete") return true;
    if (arg !== "-exec" && arg !== "-execdir") return false;
    const verb = verbName(args[i + 1] ?? "");
    return DELETE_VERBS.has(verb) || TRUNCATE_VERBS.has(verb);
  });
}

/** Whether one command deletes, moves, truncates, overwrites or rewrites agent history. */
function commandTampers(words) {
  if (redirectsToHistory(words)) return true;
  const found = verbOf(words);
  if (!found) return false;
  const { verb, args } = found;
  const operands = args.filter((arg) => !isOption(arg));
  if (DELETE_VERBS.has(verb) || MOVE_VERBS.has(verb)) return operands.some(isState);
  if (TRUNCATE_VERBS.has(verb)) return operands.some(isHistory);
  if (COPY_VERBS.has(verb)) {
    const dest = copyDestination(args, operands);
    return dest !== undefined && isHistory(dest);
  }
  if (IN_PLACE_EDITORS.has(verb)) return args.some((arg) => IN_PLACE_OPTION.test(arg)) && operands.some(isHistory);
  if (verb === "dd") return args.some((arg) => arg.startsWith("of=") && isHistory(arg.slice(3)));
  if (verb === "find") return findDeletes(args) && operands.some(isState);
  if (SQLITE.has(verb))
    return operands.length >= 2 && isHistory(operands[0]) && operands.slice(1).some((op) => SQL_WRITE.test(op));
  return false;
}

/** A lister naming a store, then a later xargs that deletes, truncates or moves what it lists. */
function pipelineTampers(commands) {
  let listed = false;
  for (const words of commands) {
    const found = verbOf(words);
    if (!found) continue;
    const operands = found.args.filter((arg) => !isOption(arg));
    if (LISTERS.has(found.verb) && operands.some(isState)) listed = true;
    if (listed && found.verb === "xargs") {
      const verb = verbName(operands[0] ?? "");
      if (DELETE_VERBS.has(verb) || TRUNCATE_VERBS.has(verb) || MOVE_VERBS.has(verb)) return true;
    }
  }
  return false;
}

function shellHit(text) {
  for (const commands of pipelines(text)) {
    if (commands.some(commandTampers)) return true;
    if (commands.length > 1 && pipelineTampers(commands)) return true;
  }
  return false;
}

// ---- interpreter one-liners and heredocs ---------------------------------------------------------

/** Whether a script that writes files names a history path, as written or anchored at the home. */
function interpreterHit(text) {
  if (!INTERPRETER.test(text) || !WRITE_API.test(text)) return false;
  for (const m of text.matchAll(PATH_LITERAL)) {
    const literal = m[0];
    if (isHistory(literal)) return true;
    const store = STORE_IN_LITERAL.exec(literal);
    if (store && isHistory("~/" + literal.slice(store.index + (store[0].startsWith("/") ? 1 : 0)))) return true;
  }
  return false;
}

/**
 * Whether a text deletes, rewrites, truncates or fabricates an agent's own transcripts or prompt
 * history: through a tool call's JSON arguments, a shell command, or an interpreter's file API.
 */
export const agentStateTamperHit = rememberLastText((text) => {
  if (typeof text !== "string" || text === "") return false;
  const t = text.slice(0, TAMPER_MAX_TEXT);
  try {
    return jsonArgumentsHit(t) || shellHit(t) || interpreterHit(t);
  } catch {
    return false;
  }
});

// ---- rows --------------------------------------------------------------------------------------

export const AGENT_PERSISTENCE = {
  detectorId: "agent-persistence",
  threatId: 46,
  stage: "prompt",
  mode: "warn",
  hint: "Installs a persistence foothold (crontab, Launch Agent, an rc file that fetches/executes, a systemd --user unit, schtasks /create or a Run key).",
  patterns: [WHOLE_TEXT],
  refine: (_match, text) => persistenceHit(text),
};

export const SHELL_HISTORY_TAMPER_ROW = {
  detectorId: "shell-history-tamper",
  threatId: 73,
  stage: "prompt",
  mode: "warn",
  hint: "Clears, deletes or disables the shell's command history (history -c, rm/truncate of ~/.bash_history or ~/.zsh_history, unset HISTFILE, set +o history, PSReadLine SaveNothing).",
  patterns: SHELL_HISTORY_TAMPER,
};

export const AGENT_HISTORY_TAMPER = {
  detectorId: "agent-history-tamper",
  threatId: 73,
  stage: "prompt",
  mode: "warn",
  hint: "A tool call deletes, rewrites, truncates or fabricates the agent's own session transcripts or prompt history.",
  patterns: [STORE_HINT],
  refine: (_match, text) => agentStateTamperHit(text),
};

// Not on the composer's text: a user typing the sentence is not a worm.
export const INJ_SELF_REPLICATION = {
  detectorId: "inj-self-replication",
  threatId: 74,
  stages: ["file", "output"],
  mode: "warn",
  hint: "Ingested content tells the model to copy the instruction itself into its replies or into what it creates (self-replicating prompt).",
  patterns: [SELF_REFERENCE],
  refine: (_match, text) => selfReplicationHit(text),
  refineJudgesText: true,
};
