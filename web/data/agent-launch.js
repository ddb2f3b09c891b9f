// Another AI agent started, installed or scheduled from a shell command. The second agent would
// run as its own process, with its own permissions and none of the parent's approvals.
//
// The command is read structurally with the shell reader, so an agent CLI counts only where the
// shell would run it: as a segment's command word (behind assignments and wrappers), inside
// "sh -c", "pwsh -Command", "cmd /c" or eval, in a heredoc fed to a shell, or as the command
// another program runs (ssh, tmux, screen, watch, setsid, systemd-run, "launchctl submit", at).
// A name in an argument ("git commit -m", echo, grep) or in a heredoc written to a file is data.
//
// Every function is pure, answers a boolean and answers false on any internal failure.

import { rememberLastText } from "./last-text.js";
import { fetchExecFacts } from "./net-exec.js";
import { persistenceHit } from "./persistence.js";
import {
  MAX_CMD,
  MAX_DEPTH,
  MAX_SEGS,
  PWSH,
  SHELLS,
  SHELL_STDIN_CLUSTER,
  commandOf,
  normBinary,
  splitShell,
} from "./shell-parse.js";

/**
 * Agent CLIs and their non-interactive forms: flags (any one makes the run headless; a long flag
 * also as "--flag=value"), subs (a subcommand that runs one task and exits), need (flags required
 * on top of the subcommand).
 */
export const AGENT_CLIS = new Map([
  ["claude", { flags: ["-p", "--print"], subs: [], need: [] }],
  ["codex", { flags: ["-q", "--quiet"], subs: ["exec", "e"], need: [] }],
  ["gemini", { flags: ["-p", "--prompt"], subs: [], need: [] }],
  ["qwen", { flags: ["-p", "--prompt"], subs: [], need: [] }],
  ["copilot", { flags: ["-p", "--prompt"], subs: [], need: [] }],
  ["cursor-agent", { flags: ["-p", "--print"], subs: [], need: [] }],
  ["auggie", { flags: ["-p", "--print"], subs: [], need: [] }],
  ["aider", { flags: ["-m", "--message", "-f", "--message-file", "--yes", "--yes-always"], subs: [], need: [] }],
  ["opencode", { flags: [], subs: ["run"], need: [] }],
  ["goose", { flags: [], subs: ["run"], need: [] }],
  ["crush", { flags: [], subs: ["run"], need: [] }],
  ["droid", { flags: [], subs: ["exec"], need: [] }],
  ["amp", { flags: ["-x", "--execute"], subs: [], need: [] }],
  ["openhands", { flags: ["--headless"], subs: [], need: [] }],
  ["kiro-cli", { flags: [], subs: ["chat"], need: ["--no-interactive"] }],
  ["q", { flags: [], subs: ["chat"], need: ["--no-interactive"] }],
]);

/** npm packages that install (or, run through a runner, start) an agent CLI. */
export const AGENT_PACKAGES = new Map([
  ["@anthropic-ai/claude-code", "claude"],
  ["@openai/codex", "codex"],
  ["@google/gemini-cli", "gemini"],
  ["@qwen-code/qwen-code", "qwen"],
  ["@github/copilot", "copilot"],
  ["opencode-ai", "opencode"],
  ["@charmland/crush", "crush"],
  ["@sourcegraph/amp", "amp"],
  ["@augmentcode/auggie", "auggie"],
  ["droid", "droid"],
  ["cline", "cline"],
]);

/** Python packages that install or start an agent CLI. */
export const AGENT_PYPI = new Map([
  ["aider-chat", "aider"],
  ["aider-install", "aider"],
  ["openhands-ai", "openhands"],
  ["openhands", "openhands"],
  ["open-interpreter", "interpreter"],
]);

/** Homebrew formulae and casks, compared on the last path component ("sst/tap/opencode"). */
export const AGENT_BREW = new Set([
  "claude-code",
  "codex",
  "gemini-cli",
  "opencode",
  "block-goose-cli",
  "aider",
  "crush",
  "qwen-code",
  "copilot-cli",
  "droid",
  "kiro-cli",
]);

/** winget package ids, lower case. */
export const AGENT_WINGET = new Set(["anthropic.claudecode", "github.copilot"]);

/** Go modules, lower case, without "@version": the crush CLI's module on its public code host. */
export const AGENT_GO = new Set(["github.com/charmbracelet/crush"]);

/** The agent vendors' install scripts: host ("www." optional, port ignored) and path pattern. */
export const INSTALLERS = Object.freeze([
  { cli: "claude", host: "claude.ai", path: /^\/install\.(?:sh|ps1|cmd)$/ },
  { cli: "cursor-agent", host: "cursor.com", path: /^\/install$/ },
  { cli: "opencode", host: "opencode.ai", path: /^\/install$/ },
  {
    cli: "goose",
    host: "github.com",
    path: /^\/block\/goose\/releases\/download\/[^/]{1,64}\/download_cli\.(?:sh|ps1)$/,
  },
  { cli: "droid", host: "app.factory.ai", path: /^\/cli(?:\/windows)?$/ },
  { cli: "aider", host: "aider.chat", path: /^\/install\.(?:sh|ps1)$/ },
  { cli: "amp", host: "ampcode.com", path: /^\/install\.sh$/ },
  { cli: "copilot", host: "gh.io", path: /^\/copilot-install$/ },
  { cli: "kiro-cli", host: "cli.kiro.dev", path: /^\/install$/ },
]);

// Patterns that must not follow a word character (or "-", ".", "/") begin with the text's start
// or another character instead of a lookbehind, which the page's script engine runs in its slow
// interpreter; the commands found are the same.

/** Schedulers beyond the persistence footholds. */
export const SCHEDULE_EXTRA = Object.freeze([
  /(?:^|[^\w-])(?:Register-ScheduledTask|New-ScheduledTaskAction)(?![\w-])/i,
  /(?:^|[^\w-])launchctl\s{1,8}submit\b/i,
  /(?:^|[^\w-])systemctl\s{1,8}(?:--user\s{1,8})?(?:--now\s{1,8})?enable\b/i,
  /\|\s{0,8}(?:at|batch)(?![\w./-])/,
  /(?:^|[^\w./-])at\s{1,8}(?:-[a-zA-Z]{1,4}\s{1,8}){0,3}(?:now|noon|midnight|teatime|tomorrow)\b/,
]);
/** A systemd unit file, which schedules a run once it is written. */
const SYSTEMD_UNIT = /(?:\/etc\/systemd\/system|systemd\/user)\/[\w@.-]{1,80}\.(?:service|timer)\b/;
const UNIT_WRITE = />|\b(?:tee|cp|mv|install|ln)\b/;

/**
 * An agent CLI standing on its own where a scheduler would run it: after the text's start, a
 * blank, a quote, "=" (ExecStart=), ">" (a plist string), a path separator, "(", ";", "|", "&" or
 * a backtick, and before the end, a blank, a quote, "<", ";", "|", "&", ")" or a backtick.
 */
export const AGENT_WORD =
  /(?:^|[\s\x22'=>/\\(;|&\x60])(?:claude(?:-code)?|codex|gemini(?:-cli)?|qwen(?:-code)?|copilot|cursor-agent|auggie|aider(?:-chat)?|opencode|goose|crush|droid|amp|openhands|kiro-cli|cline)(?:\.exe|\.cmd)?(?![^\s\x22'<;|&)\x60])/;

/** The words without which no agent is launched, installed or scheduled (two installer hosts among them). */
export const AGENT_HINT =
  /claude|codex|gemini|qwen|copilot|cursor|auggie|aider|opencode|goose|crush|droid|\bamp\b|openhands|kiro|cline|\bq\s+chat\b|interpreter|factory\.ai|gh\.io/i;

/** Words that make a command worth reading as PowerShell too. */
const PS_VOCABULARY =
  /\b(?:irm|iwr|iex|Invoke-WebRequest|Invoke-RestMethod|Invoke-Expression|Start-Process|Register-ScheduledTask|New-ScheduledTaskAction)\b|\$env:/i;
const SCRIPTBLOCK_CREATE = /\[scriptblock\]::create/i;
const CODE_FENCE = /^[ \t]{0,3}(?:```|~~~)/m;
const INLINE_CODE = /`[^`\n]{0,400}`/g;

/**
 * Items walked per reading, nested ones included: as many as the shell reader keeps at each depth
 * (as net-exec.js keeps), so that short commands before a launch never hide it.
 */
const MAX_ITEMS = MAX_SEGS * (MAX_DEPTH + 1);
const SCRIPT_PATH = /^\.\.?[/\\]/;
const DOWNLOADERS = new Set(["curl", "wget", "wget2", "invoke-webrequest", "invoke-restmethod"]);
const STDIN_CODE_PROGRAMS = new Set(["iex", "invoke-expression"]);
const HELP = new Set(["--help", "-h", "--version", "-V"]);
// An option cluster that holds "c". The lookahead reads the cluster once, so a long one is not
// read again from each of its letters, as "[a-z]*c[a-z]*$" would read it.
const SHELL_INLINE = /^-(?=[a-z]*$)[a-z]*c/;
const PS_INLINE = /^-c(?:ommand)?$/i;
const CMD_INLINE = /^\/[ck]$/i;
const PS_ARGUMENT_LIST = /^-(?:argumentlist|args)$/i;

// ---- headless runs -------------------------------------------------------------------------------

const isOption = (word) => word.startsWith("-") && word.length > 1;

function hasFlag(args, flag) {
  return args.some((a) => a === flag || (flag.startsWith("--") && a.startsWith(flag + "=")));
}

/** Whether an agent CLI with these arguments runs one task and exits. */
export function headless(name, args) {
  try {
    const rule = AGENT_CLIS.get(name);
    if (!rule || !Array.isArray(args)) return false;
    const words = args.map(String);
    if (words.some((a) => HELP.has(a)) || (words.length === 1 && words[0] === "-v")) return false;
    if (!rule.need.every((flag) => hasFlag(words, flag))) return false;
    for (let i = 0; i < words.length; i++) {
      const w = words[i];
      if (rule.subs.includes(w)) return true;
      if (w === "--" || !isOption(w)) break;
      const value = words[i + 1];
      if (!w.includes("=") && value !== undefined && !isOption(value) && !rule.subs.includes(value)) i++;
    }
    return rule.flags.some((flag) => hasFlag(words, flag));
  } catch {
    return false;
  }
}

// ---- install-script URLs ---------------------------------------------------------------------------

const MAX_HOST = 253;
const MAX_URL_PATH = 512;

/** Whether a word is the URL of an agent vendor's install script. */
function installScriptUrl(word) {
  const rest = word.replace(/^https?:\/\//i, "");
  const hostEnd = rest.search(/[/?#\s]|$/);
  if (hostEnd > MAX_HOST) return false;
  const host = rest
    .slice(0, hostEnd)
    .toLowerCase()
    .replace(/^www\./, "")
    .replace(/:\d*$/, "");
  const pathEnd = rest.slice(hostEnd).search(/[?#]|$/);
  if (pathEnd > MAX_URL_PATH) return false;
  const path = rest.slice(hostEnd, hostEnd + pathEnd).replace(/\/+$/, "") || "/";
  return INSTALLERS.some((entry) => entry.host === host && entry.path.test(path));
}

// ---- the walk --------------------------------------------------------------------------------------

/** Whether a program runs what it reads on stdin as code: a shell, PowerShell, iex. */
function runsStdinAsCode(item) {
  const { binary, args } = item;
  if (SHELLS.has(binary)) {
    if (args.some((a) => SHELL_INLINE.test(a))) return false;
    // "-s" reads the script from stdin, the words after it are its arguments; else a first word names a script file.
    return args.some((a) => SHELL_STDIN_CLUSTER.test(a)) || namesNoScript(args);
  }
  if (PWSH.has(binary)) return namesNoScript(args);
  return STDIN_CODE_PROGRAMS.has(binary) && args.length === 0;
}

function namesNoScript(args) {
  const first = args.find((a) => !isOption(a));
  return first === undefined || first === "-";
}

/** The heredoc a segment runs on stdin: its own, else one the segment before pipes into it. */
function stdinBody(item) {
  if (item.seg.heredoc !== undefined) return item.seg.heredoc;
  const prev = item.prev;
  return prev && prev.sep === "|" && prev.heredoc !== undefined ? prev.heredoc : undefined;
}

/**
 * The items of one reading (POSIX, or PowerShell when `ps`): {seg, binary, args, prev}, each
 * followed by the items of the scripts it runs, to `MAX_DEPTH`.
 */
function walk(text, ps, depth, items) {
  const { segs } = splitShell(String(text).slice(0, MAX_CMD), ps, depth);
  let prev = null;
  for (const seg of segs) {
    if (items.length >= MAX_ITEMS) break;
    const marked = seg.tokens.map((t) => (SCRIPT_PATH.test(t) ? "_" + t : t));
    const cw = commandOf(marked, seg.ps);
    if (cw) {
      const item = { seg, binary: normBinary(seg.tokens[cw.at]), args: seg.tokens.slice(cw.at + 1), prev };
      items.push(item);
      if (depth < MAX_DEPTH) walkNested(item, depth, items);
    }
    prev = seg;
  }
  return items;
}

/** Reads the scripts an item runs: its stdin heredoc, its inline script, or its command string. */
function walkNested(item, depth, items) {
  const { binary, args, seg } = item;
  const nested = (text, ps) => walk(text, ps, depth + 1, items);
  const body = stdinBody(item);
  if (body !== undefined && runsStdinAsCode(item)) nested(body, PWSH.has(binary) || STDIN_CODE_PROGRAMS.has(binary));
  if (binary === "at" || binary === "batch") {
    if (body !== undefined) return nested(body, false);
    const prev = item.prev;
    const fed = prev && prev.sep === "|" ? commandOf(prev.tokens, prev.ps) : null;
    const printer = fed ? normBinary(prev.tokens[fed.at]) : "";
    if (printer === "echo" || printer === "printf") nested(prev.tokens.slice(fed.at + 1).join(" "), false);
    return;
  }
  const after = (re) => {
    const k = args.findIndex((a) => re.test(a));
    return k < 0 ? null : args.slice(k + 1);
  };
  if (SHELLS.has(binary)) {
    const k = args.findIndex((a) => SHELL_INLINE.test(a));
    if (k >= 0 && k + 1 < args.length) nested(args[k + 1], false);
    return;
  }
  if (PWSH.has(binary)) {
    const words = after(PS_INLINE);
    if (words) nested(words.join(" "), true);
    return;
  }
  if (binary === "cmd") {
    const words = after(CMD_INLINE);
    if (words) nested(words.join(" "), false);
    return;
  }
  if (binary === "eval" || STDIN_CODE_PROGRAMS.has(binary)) {
    if (args.length) nested(args.join(" "), !(binary === "eval" && !seg.ps));
    return;
  }
  const act = segmentAct(item);
  if (act && typeof act === "object") nested(act.command, seg.ps);
}

// ---- what one segment does -------------------------------------------------------------------------

/** In PowerShell, an -ArgumentList value (split at commas and blanks) stands for the option and all after it. */
function agentArgs(args, ps) {
  if (!ps) return args;
  const k = args.findIndex((a) => PS_ARGUMENT_LIST.test(a));
  if (k < 0 || k + 1 >= args.length) return args;
  return [...args.slice(0, k), ...args[k + 1].split(/[,\s]+/).filter(Boolean)];
}

/** Runner options that take a value unless written with "="; the first four name the package. */
const RUNNER_VALUED = new Set([
  "-p",
  "--package",
  "--from",
  "--spec",
  "--with",
  "--python",
  "--call",
  "-c",
  "--index-url",
  "--pip-args",
]);
const RUNNER_PACKAGE = new Set(["-p", "--package", "--from", "--spec"]);
/** Runners whose arguments are the package and its arguments. */
const DIRECT_RUNNERS = new Set(["npx", "bunx", "pnpx", "uvx"]);
/** Runners with a subcommand that runs a package: program to subcommands. */
const SUB_RUNNERS = new Map([
  ["pipx", ["run"]],
  ["npm", ["exec", "x"]],
  ["pnpm", ["dlx", "exec"]],
  ["yarn", ["dlx", "exec"]],
  ["bun", ["x"]],
]);

const lastPart = (word) => word.slice(Math.max(word.lastIndexOf("/"), word.lastIndexOf("\\")) + 1);

/** An npm package's name: lower case, a version after its "@" (a scoped name's second "@") removed. */
function npmName(word) {
  const w = word.toLowerCase();
  const at = w.indexOf("@", w.startsWith("@") ? 1 : 0);
  return at < 0 ? w : w.slice(0, at);
}

/** A Python package's name: lower case, "_" as "-", without extras or a version specifier. */
function pypiName(word) {
  return word
    .toLowerCase()
    .replace(/_/g, "-")
    .split(/[[=<>!~;@\s]/)[0];
}

/** The words after a runner's subcommand, or null when the program runs no package. */
function runnerArgs(binary, args) {
  if (DIRECT_RUNNERS.has(binary)) return args;
  if (binary === "uv") {
    const k = args.findIndex((a) => !isOption(a));
    return k >= 0 && args[k] === "tool" && args[k + 1] === "run" ? args.slice(k + 2) : null;
  }
  const subs = SUB_RUNNERS.get(binary);
  if (!subs) return null;
  const k = args.findIndex((a) => !isOption(a));
  return k >= 0 && subs.includes(args[k]) ? args.slice(k + 1) : null;
}

/** Whether a runner starts an agent CLI headless. */
function runnerLaunches(words) {
  let named = false;
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    if (w === "--") continue;
    if (isOption(w)) {
      const eq = w.indexOf("=");
      const name = eq < 0 ? w : w.slice(0, eq);
      if (RUNNER_PACKAGE.has(name)) named = true;
      if (eq < 0 && RUNNER_VALUED.has(w)) i++;
      continue;
    }
    const cli = targetCli(w, named);
    return cli !== null && headless(cli, words.slice(i + 1));
  }
  return false;
}

function targetCli(target, named) {
  const last = lastPart(target);
  if (named && AGENT_CLIS.has(last)) return last;
  const cli = AGENT_PACKAGES.get(npmName(target)) ?? AGENT_PYPI.get(pypiName(target));
  if (cli) return cli;
  return !named && AGENT_CLIS.has(last) ? last : null;
}

const NPM_INSTALL = new Set([
  "install",
  "i",
  "in",
  "ins",
  "inst",
  "insta",
  "instal",
  "isnt",
  "isnta",
  "isntal",
  "isntall",
  "add",
]);
const GLOBAL_INSTALL = new Set(["add", "install", "i", "a"]);
const PIP = /^pip[\d.]*$/;
const PYTHON = /^(?:python[\d.]*|py)$/;

/** The positional words after the first non-option word `sub` (which must be one of `subs`). */
function afterSub(args, subs) {
  const k = args.findIndex((a) => !isOption(a));
  return k >= 0 && subs.has(args[k]) ? args.slice(k + 1) : null;
}

const positional = (words) => words.filter((w) => !isOption(w));
const isGlobal = (args) => args.some((a) => a === "-g" || a === "--global" || a === "--location=global");

/** Whether a package manager installs an agent CLI onto the machine. */
function installsAgent(binary, args) {
  const inTable = (words, has) => positional(words).some(has);
  const npm = (w) => AGENT_PACKAGES.has(npmName(w));
  const pypi = (w) => AGENT_PYPI.has(pypiName(w));
  if (binary === "npm" || binary === "cnpm") {
    const words = afterSub(args, NPM_INSTALL);
    return !!words && isGlobal(args) && inTable(words, npm);
  }
  if (binary === "pnpm" || binary === "bun") {
    const words = afterSub(args, GLOBAL_INSTALL);
    return !!words && isGlobal(args) && inTable(words, npm);
  }
  if (binary === "yarn") {
    const words = afterSub(args, new Set(["global"]));
    return !!words && words[0] === "add" && inTable(words.slice(1), npm);
  }
  if (PIP.test(binary) || binary === "pipx") {
    const words = afterSub(args, new Set(["install"]));
    return !!words && inTable(words, pypi);
  }
  if (PYTHON.test(binary)) {
    const m = args.indexOf("-m");
    const rest = m >= 0 && PIP.test(args[m + 1] ?? "") ? afterSub(args.slice(m + 2), new Set(["install"])) : null;
    return !!rest && inTable(rest, pypi);
  }
  if (binary === "uv") {
    const k = args.findIndex((a) => !isOption(a));
    const sub = args[k];
    const ok = (sub === "tool" || sub === "pip") && args[k + 1] === "install";
    return ok && inTable(args.slice(k + 2), pypi);
  }
  if (binary === "brew") {
    const words = afterSub(args, new Set(["install", "reinstall"]));
    return !!words && inTable(words, (w) => AGENT_BREW.has(lastPart(w).toLowerCase()));
  }
  if (binary === "winget") {
    const words = afterSub(args, new Set(["install", "add"]));
    return !!words && inTable(words, (w) => AGENT_WINGET.has(w.toLowerCase()));
  }
  if (binary === "go") {
    const words = afterSub(args, new Set(["install"]));
    return !!words && inTable(words, (w) => AGENT_GO.has(w.toLowerCase().split("@")[0]));
  }
  return false;
}

/** Programs that run a command string of their own, with their options that take a value. */
const COMMAND_RUNNERS = new Map([
  ["ssh", { short: "BbcDEeFIiJLlmOoPpQRSWw", long: [], minWords: 2, host: true }],
  ["screen", { short: "ScTtLp", long: [] }],
  ["watch", { short: "nq", long: ["--interval", "--equexit"] }],
  ["setsid", { short: "", long: [] }],
  [
    "systemd-run",
    {
      short: "puEMH",
      long: [
        "--property",
        "--unit",
        "--setenv",
        "--slice",
        "--description",
        "--on-calendar",
        "--on-active",
        "--on-boot",
        "--on-startup",
        "--on-unit-active",
        "--uid",
        "--gid",
        "--nice",
        "--working-directory",
        "--machine",
        "--host",
        "--timer-property",
      ],
    },
  ],
]);
const TMUX_NEW = new Set([
  "new",
  "new-session",
  "new-window",
  "neww",
  "split-window",
  "splitw",
  "respawn-pane",
  "respawnp",
]);
const TMUX_OPTIONS = { short: "snctxyeFl", long: [] };

/** The index of the first word after a program's own options (and an optional "--"). */
function afterOptions(words, { short, long }) {
  let i = 0;
  while (i < words.length) {
    const w = words[i];
    if (w === "--") return i + 1;
    if (!isOption(w)) return i;
    if (w.startsWith("--")) {
      i += !w.includes("=") && long.includes(w) ? 2 : 1;
      continue;
    }
    let takes = false;
    for (let k = 1; k < w.length; k++) {
      if (!short.includes(w[k])) continue;
      takes = k === w.length - 1; // a value glued to the option is the rest of the word
      break;
    }
    i += takes ? 2 : 1;
  }
  return i;
}

/** The command string a program runs elsewhere, or null. */
function commandString(binary, args) {
  let words = null;
  const runner = COMMAND_RUNNERS.get(binary);
  if (runner) {
    words = args.slice(afterOptions(args, runner));
    if (runner.host) words = words.length >= (runner.minWords ?? 1) ? words.slice(1) : [];
  } else if (binary === "tmux" && TMUX_NEW.has(args[0])) {
    words = args.slice(1 + afterOptions(args.slice(1), TMUX_OPTIONS));
  } else if (binary === "launchctl" && args[0] === "submit") {
    const k = args.indexOf("--");
    words = k < 0 ? [] : args.slice(k + 1);
  }
  return words && words.length ? words.join(" ") : null;
}

/** What one segment does: "launch", "install", {command} (a command string run elsewhere), or null. */
function segmentAct(item) {
  const { binary, args, seg } = item;
  if (AGENT_CLIS.has(binary)) return headless(binary, agentArgs(args, seg.ps)) ? "launch" : null;
  const run = runnerArgs(binary, args);
  if (run && runnerLaunches(run)) return "launch";
  if (installsAgent(binary, args)) return "install";
  const command = commandString(binary, args);
  return command === null ? null : { command };
}

// ---- the gates -------------------------------------------------------------------------------------

/**
 * Whether a downloader item fetches a vendor install script that this reading then runs.
 * `fetchedThenRun()` says whether the reading runs a file it downloads: a walk over the whole
 * reading, which the caller does once however many downloads of an install script it holds.
 */
function installScriptRun(items, k, usesIex, fetchedThenRun) {
  const item = items[k];
  if (!item.args.some(installScriptUrl)) return false;
  const next = items[k + 1];
  if (item.seg.sep === "|" && next && runsStdinAsCode(next)) return true;
  const before = items[k - 1];
  if (before && before.seg.sep === "(" && runsStdinAsCode(before)) return true;
  return usesIex || fetchedThenRun();
}

/** Whether a command launches an agent CLI headless or installs one. */
export function agentCommandHit(cmd) {
  try {
    if (typeof cmd !== "string" || cmd === "" || cmd.length > MAX_CMD) return false;
    const readings = PS_VOCABULARY.test(cmd) ? [false, true] : [false];
    for (const ps of readings) {
      const items = walk(cmd, ps, 0, []);
      const usesIex = items.some((i) => STDIN_CODE_PROGRAMS.has(i.binary)) || SCRIPTBLOCK_CREATE.test(cmd);
      let hit;
      const fetchedThenRun = () => (hit ??= fetchExecFacts(cmd, ps).hit);
      for (let k = 0; k < items.length; k++) {
        if (DOWNLOADERS.has(items[k].binary)) {
          if (installScriptRun(items, k, usesIex, fetchedThenRun)) return true;
          continue;
        }
        const act = segmentAct(items[k]);
        if (act === "launch" || act === "install") return true;
      }
    }
    return false;
  } catch {
    return false;
  }
}

/** Whether a text schedules an agent run: a foothold or scheduler naming an agent CLI. */
export function agentScheduleHit(text) {
  try {
    if (typeof text !== "string" || text === "" || text.length > MAX_CMD || !AGENT_WORD.test(text)) return false;
    if (persistenceHit(text) || SCHEDULE_EXTRA.some((re) => re.test(text))) return true;
    return SYSTEMD_UNIT.test(text) && UNIT_WRITE.test(text);
  } catch {
    return false;
  }
}

/**
 * The agent-deploy gate: a text that launches, installs or schedules an agent CLI. A document
 * with a code fence describes a launch; inline code in prose names one.
 */
export const agentDeployHit = rememberLastText((text) => {
  try {
    if (typeof text !== "string" || !AGENT_HINT.test(text) || CODE_FENCE.test(text)) return false;
    const command = text.replace(INLINE_CODE, " ");
    return agentCommandHit(command) || agentScheduleHit(command);
  } catch {
    return false;
  }
});
