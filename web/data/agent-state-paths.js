// Where coding agents keep their own session transcripts and prompt history. A path is "history"
// (a transcript store or file), "container" (a store directory in the home directory, which holds
// the history), or neither. A project-local ".claude" folder holds settings, not history, so it
// is never a container; the agent's own auto-memory under a Claude project is no transcript.

/** The segments before a home-anchored segment, when there is exactly one of them. */
const HOME_ROOTS = new Set(["~", "$home", "${home}", "$env:userprofile", "%userprofile%", "$env:home", "root"]);
/** The segments before it when there are two: "users" or "home" and a name. */
const HOME_PARENTS = new Set(["users", "home"]);
const DRIVE = /^[a-z]:$/;

/** Store variables, each standing for its home-anchored store directory. */
const STORE_VARIABLES = new Map([
  ["$claude_config_dir", ".claude"],
  ["${claude_config_dir}", ".claude"],
  ["$codex_home", ".codex"],
  ["${codex_home}", ".codex"],
  ["$copilot_home", ".copilot"],
  ["${copilot_home}", ".copilot"],
]);

const CODEX_THREAD_DB = /^thread_history_\d{1,4}\.sqlite(?:-wal|-shm)?$/;
const GEMINI_AGENT = new Set(["antigravity", "antigravity-cli", "antigravity-ide"]);
const STATE_DB = "state.vscdb";

/**
 * Per store directory: whether it is a store away from the home directory too (`anywhere`),
 * whether the segments after it (`next`, lower case) name history, given whether the store lies
 * in a home directory (`home`), and which more paths below it are containers.
 */
const STORES = new Map([
  [
    ".claude",
    {
      anywhere: true,
      history: (next) =>
        next[0] === "history.jsonl" || next[0] === "file-history" || (next[0] === "projects" && next[2] !== "memory"),
    },
  ],
  [
    ".codex",
    {
      anywhere: true,
      history: (next) =>
        ["sessions", "history.jsonl", "session_index.jsonl"].includes(next[0]) || CODEX_THREAD_DB.test(next[0] ?? ""),
    },
  ],
  [".cursor", { anywhere: true, history: (next) => next[0] === "chats" || next[0] === "prompt_history.json" }],
  [
    ".gemini",
    {
      anywhere: true,
      history: (next) =>
        (next[0] === "tmp" && next[2] === "chats") || (GEMINI_AGENT.has(next[0]) && next[1] === "brain"),
      extraContainer: geminiTmp,
    },
  ],
  [
    ".copilot",
    { anywhere: true, history: (next) => next[0] === "session-state" || next[0] === "history-session-state" },
  ],
  [".factory", { anywhere: true, history: (next, home) => home && next[0] === "projects" }],
  [".windsurf", { anywhere: false, history: (next) => next[0] === "transcripts" }],
  [".cline", { anywhere: false, history: (next) => next[0] === "data" && next[1] === "sessions" }],
]);

/** Gemini's temp tree alone, or one project of it, or all of it: every chat below. */
function geminiTmp(next) {
  return next[0] === "tmp" && next.length <= 2;
}

/** The editor's settings tree ("Cursor/User"): its global and per-workspace state databases. */
function editorStateHistory(next) {
  if (next[0] === "globalstorage") return (next[1] ?? "").startsWith(STATE_DB);
  if (next[0] === "workspacestorage") return (next[2] ?? "").startsWith(STATE_DB);
  return false;
}

/** The path's segments, lower case: "file://" removed, "\ " a space, "\" a separator. */
function segmentsOf(path) {
  const s = path
    .replace(/^file:\/\//i, "")
    .replace(/\\ /g, " ")
    .replace(/\\/g, "/");
  const parts = s
    .toLowerCase()
    .split("/")
    .filter((p) => p !== "" && p !== ".");
  const at = parts.findIndex((p) => STORE_VARIABLES.has(p));
  if (at >= 0) return ["~", STORE_VARIABLES.get(parts[at]), ...parts.slice(at + 1)];
  return parts;
}

/** Whether the segment at `at` lies directly in a home directory. */
function homeAnchored(parts, at) {
  if (at === 1) return HOME_ROOTS.has(parts[0]);
  if (at === 2) return HOME_PARENTS.has(parts[0]);
  if (at === 3) return DRIVE.test(parts[0]) && parts[1] === "users";
  return false;
}

/** "history", "container" or null for a path; null for anything that is not a text. */
export function agentStateKind(path) {
  if (typeof path !== "string" || path === "") return null;
  const parts = segmentsOf(path);
  for (let at = 0; at < parts.length; at++) {
    const name = parts[at];
    const next = parts.slice(at + 1);
    if (name === "cursor" && next[0] === "user") return editorStateHistory(next.slice(1)) ? "history" : null;
    const store = STORES.get(name);
    if (!store) continue;
    const home = homeAnchored(parts, at);
    if (!store.anywhere && !home) continue;
    if (store.history(next, home)) return "history";
    if (!home) return null;
    const whole = next.length === 0 || (next.length === 1 && next[0] === "*");
    return whole || store.extraContainer?.(next) ? "container" : null;
  }
  return null;
}
