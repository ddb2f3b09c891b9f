#pragma once
// The agent session: one agent command-line tool (claude, codex or copilot) in a
// pseudo-terminal the host owns. The page opens it with `term_open`, types with `term_input`,
// follows its panel's size with `term_resize`, and receives everything the agent prints as
// "term-data"; "term-exit" says the output has ended. The page acknowledges the "term-data"
// events it has written and reviewed with `term_ack`; while too much is unacknowledged the
// session stops reading the agent's output (term_flow.h), so a flood waits in the agent
// instead of in the page. A kill (the command `term_kill` or a verdict file) ends the agent's
// whole process group and says so in the terminal.
//
// The session's view of the machine (configuration, tool lookup, start gate, credential
// store, environment, sandbox) is a parameter, so its logic runs against fakes in tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_credential.h"
#include "agent_sandbox.h"
#include "app_handle.h"
#include "result.h"
#include "term.h"

namespace term_session {

using json = nlohmann::json;

// The most the reader takes from the terminal in one read.
inline constexpr size_t READ_BLOCK = 8192;
// Reads that arrive within this time of the first one go to the page as one event: the page
// draws the terminal once a frame anyway, and each event costs it a call of its own, so a flood
// of small reads became a queue of calls ahead of every click and key.
inline constexpr std::chrono::milliseconds MERGE_WINDOW{16};
// The largest event the reader emits (its text's bytes); a longer merge is cut between two
// characters. Small enough that one event is written and reviewed within a frame or two.
inline constexpr size_t MERGED_EVENT_MAX = 64 * 1024;
// Once the agent has ended, its reader reads this much more without waiting for the page: far
// more than the terminal's kernel buffers hold, so what the agent left behind and "term-exit"
// reach the page even while it acknowledges nothing; past it (a child of the agent that still
// holds the terminal and prints) the watermark holds again.
inline constexpr size_t EXIT_DRAIN_LIMIT = 256 * 1024;
// How long `term_input` waits for an agent that takes none of its input before it gives up.
// The session's later commands wait behind it, so it must not wait for ever; an agent busy for
// a moment (a long prompt fills the terminal's input buffer) must still get all of it.
inline constexpr std::chrono::milliseconds INPUT_STALL_LIMIT{10'000};
// Fixed directories ahead of the user's search path, so the agent finds the usual tools.
inline constexpr const char* PATH_PREFIX = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

// What the start gate says about a tool: an optional warning for the terminal, and whether
// the tool may start.
struct GateVerdict {
  std::optional<std::string> warning;
  bool allowed = true;
};

// Starts a thread that runs `body` on its own; an error text, naming `what`, when the system
// has no thread to give.
Result<void> start_detached(const char* what, std::function<void()> body);

struct Machine {
  std::function<json()> read_config;        // the user configuration, read again at every call
  std::function<std::string()> config_dir;  // the per-user configuration directory
  // Whether the configuration file may be rewritten: missing, or holding a JSON object. A file
  // that is malformed or holds another value is left as it is, whatever `read_config` made of it.
  std::function<bool()> config_rewritable;
  // The user configuration's writers' rule: sets `keys` and deletes `removed`.
  std::function<Result<void>(const json& keys, const std::vector<std::string>& removed)> write_config_keys;
  std::function<std::optional<std::string>(const std::string& tool)> find_tool;
  std::function<GateVerdict(const std::string& tool)> start_gate;  // asked for codex and copilot
  agent_credential::Store* credentials = nullptr;
  std::function<std::vector<std::string>()> environment;  // the host's own, "NAME=value" each
  // The isolated start of the tool's program, with the shell's data directory to keep from the
  // agent (empty when the shell keeps none); an error when the sandbox cannot be had.
  std::function<Result<agent_sandbox::Launch>(const std::string& tool_path, const std::string& app_data_dir)> sandbox;
  // Starts each of a session's own threads (its output reader, its child waiter).
  std::function<Result<void>(const char* what, std::function<void()> body)> start_thread = start_detached;
};

// The machine as it is: the configuration layer, the console's start gate, the Secret
// Service and the host's environment.
Machine real_machine();

// The tool id for the `tool` argument: "codex" and "copilot" exactly; anything else claude.
std::string choose_tool(const std::optional<std::string>& tool);

// The agent's environment: the host's own, then TERM, PATH and the tool's credentials, a
// later setting replacing an earlier one of the same name.
std::vector<std::string> agent_environment(const std::vector<std::string>& host_env, const std::string& tool,
                                           const json& config, const std::optional<std::string>& stored_token);

// The agent's PATH: the fixed prefix, then the host's entries. Empty entries are dropped, so
// the working directory is never searched.
std::string agent_search_path(const std::optional<std::string>& host_path);

// Starts a session and installs it in place of the earlier one, which is ended first.
Result<json> open(const AppHandle& app, Term& term, uint16_t cols, uint16_t rows,
                  const std::optional<std::string>& tool, const Machine& machine);
Result<json> input(Term& term, const std::string& data);
Result<json> resize(Term& term, uint16_t cols, uint16_t rows);
// The page has written and reviewed the oldest `events` "term-data" events it was sent.
Result<json> acknowledge(Term& term, uint64_t events);
// Ends the newest session's agent: true when there was one to end, false when the slot was
// empty (nothing is emitted then); an error when the signal was refused (not announced).
Result<bool> kill(const AppHandle& app, Term& term);
Result<json> set_agent_auth(const std::string& method, const std::string& token, const Machine& machine);

// The kill-session watcher's loop, for the life of the process.
void watch_kill_verdicts(const AppHandle& app, const std::string& verdict_path);

// ---- The commands, on the real machine ----

Result<json> term_open(const AppHandle& app, Term& term, uint16_t cols, uint16_t rows,
                       const std::optional<std::string>& tool);
Result<json> term_input(Term& term, const std::string& data);
Result<json> term_resize(Term& term, uint16_t cols, uint16_t rows);
Result<json> term_ack(Term& term, uint64_t events);
// Replies whether there was an agent to end.
Result<json> term_kill(const AppHandle& app, Term& term);
Result<json> set_agent_auth(const std::string& method, const std::string& token);
// Opens the user's terminal emulator on the claude tool for an interactive login.
Result<json> open_login_terminal();
// Not a command: the kill-session watcher's thread body, started once by the setup hook.
void kill_session_watcher(AppHandle app);

}  // namespace term_session
