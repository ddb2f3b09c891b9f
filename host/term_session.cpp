#include "term_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "admin_config.h"
#include "child_process.h"
#include "console_binding.h"
#include "json_text.h"
#include "kill_session.h"
#include "platform.h"
#include "pty.h"
#include "user_config.h"
#include "utf8.h"

extern char** environ;

namespace term_session {
namespace {

constexpr const char* TERM_DATA = "term-data";
constexpr const char* TERM_EXIT = "term-exit";
constexpr const char* KILL_LINE =
    "\r\n\x1b[31m[Zelvor] session terminated by policy (kill verdict) \xe2\x80\x94 nothing further was run.\x1b[0m\r\n";

// One row of the tool table: the credential's configuration key and the variables it fills.
struct ToolCredential {
  const char* id;
  const char* config_key;
  std::vector<const char*> variables;  // for claude, chosen by the token's form instead
};

const ToolCredential& credential_of(const std::string& tool) {
  static const ToolCredential claude{"claude", "agentToken", {}};
  static const ToolCredential codex{"codex", "openaiToken", {"OPENAI_API_KEY"}};
  static const ToolCredential copilot{"copilot", "githubToken", {"GH_TOKEN", "GITHUB_TOKEN"}};
  if (tool == "codex") return codex;
  if (tool == "copilot") return copilot;
  return claude;
}

bool gated(const std::string& tool) { return tool == "codex" || tool == "copilot"; }

// A warning may quote text from outside (a console address read from a configuration file). Its
// control characters, C0 and C1, would be taken by the terminal as commands of its own, so each
// reads as U+FFFD instead.
std::string printable(std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    if (byte < 0x20 || byte == 0x7F || c1) {
      out += REPLACEMENT;
      if (c1) ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string yellow(const std::string& text) { return "\x1b[33m[Zelvor] " + printable(text) + "\x1b[0m\r\n"; }
std::string red(const std::string& text) { return "\x1b[31m[Zelvor] " + printable(text) + "\x1b[0m\r\n"; }

// Where a session's events go. Every "term-data" event is counted by the output flow as it goes
// out, the host's own lines as much as the agent's output, so the page's acknowledgements
// name exactly the events it was sent.
struct TermEvents {
  AppHandle app;
  std::shared_ptr<OutputFlow> flow;

  void data(const std::string& text) const {
    flow->send(text.size(), [&] { app.emit_all(TERM_DATA, text); });
  }
  void exit() const { app.emit_all(TERM_EXIT, nullptr); }
};

// A non-empty JSON string, or nothing.
std::optional<std::string> credential_value(const json& value) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> member(const json& config, const char* key) {
  const json* found = json_text::member(config, key);
  return found != nullptr ? credential_value(*found) : std::nullopt;
}

bool is_true(const json& config, const char* key) {
  const json* value = json_text::member(config, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// "NAME=value" entries in order; setting a name again replaces its value in place.
class Environment {
 public:
  explicit Environment(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
      const size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;  // not a variable
      set(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  void set(const std::string& name, const std::string& value) {
    for (auto& [n, v] : vars_) {
      if (n == name) {
        v = value;
        return;
      }
    }
    vars_.emplace_back(name, value);
  }
  std::optional<std::string> get(const std::string& name) const {
    for (const auto& [n, v] : vars_) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    out.reserve(vars_.size());
    for (const auto& [n, v] : vars_) out.push_back(n + "=" + v);
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// The working directory of the agent: HOME, or "." when HOME is unset or empty.
std::string working_directory(const Environment& env) {
  const auto home = env.get("HOME");
  return home && !home->empty() ? *home : ".";
}

// A program path found relative to the host's working directory, made absolute so that it
// means the same file once the agent starts in its own working directory.
std::string absolute_program(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Sets hadSession in the user configuration. A file that is not a JSON object (malformed, or
// another JSON value) is left alone; every failure is ignored, the agent is already running.
void record_session(const Machine& machine) {
  if (!machine.config_rewritable()) return;
  if (auto written = machine.write_config_keys({{"hadSession", true}}, {}); !written) {
    std::cerr << "[zelvor] session not recorded: " << written.error() << "\n";
  }
}

// Adds what the agent prints within one frame of the first read to `text`, until the frame
// ends or the text is MERGED_EVENT_MAX bytes long; false when the output has ended.
bool gather_frame(const UniqueFd& reader, utf8::StreamDecoder& decoder, std::string& text) {
  std::array<char, READ_BLOCK> block;
  const auto first = pty::read_some(reader, block);
  if (!first) return false;
  text += decoder.feed(std::string_view(block.data(), *first));
  const auto frame_end = std::chrono::steady_clock::now() + MERGE_WINDOW;
  while (text.size() < MERGED_EVENT_MAX && std::chrono::steady_clock::now() < frame_end) {
    // No more than fits, so a merge is rarely cut (only where bytes that are not UTF-8 grew).
    const size_t room = std::min(block.size(), MERGED_EVENT_MAX - text.size());
    const auto n = pty::read_before(reader, std::span(block.data(), room), frame_end);
    if (!n) return false;
    if (*n == 0) break;
    text += decoder.feed(std::string_view(block.data(), *n));
  }
  return true;
}

// The output reader: what the agent prints, decoded as one UTF-8 stream and merged frame by
// frame into events of at most MERGED_EVENT_MAX bytes, each emitted while the session's gate is
// open; "term-exit" at the end of the output. Between frames it waits while the page is behind
// (term_flow.h), unless the session was replaced (nothing it reads reaches the page) or its agent
// has ended and what it left is read to the end.
void read_output(UniqueFd reader, TermEvents events, std::shared_ptr<OutputGate> gate) {
  utf8::StreamDecoder decoder;
  size_t after_end = 0;  // bytes emitted since the agent was seen to have ended
  const auto released = [&] { return !gate->is_open() || (gate->agent_ended() && after_end < EXIT_DRAIN_LIMIT); };
  const auto forward = [&](std::string_view text) {
    if (gate->agent_ended()) after_end += text.size();
    while (!text.empty()) {
      size_t cut = utf8::whole_prefix(text, MERGED_EVENT_MAX);
      if (cut == 0) cut = std::min(text.size(), MERGED_EVENT_MAX);  // not UTF-8 after all: still progress
      const std::string piece(text.substr(0, cut));
      gate->pass([&] { events.data(piece); });
      text.remove_prefix(cut);
    }
  };
  for (bool more = true; more;) {
    events.flow->wait_for_room(released);
    std::string text;
    more = gather_frame(reader, decoder, text);
    forward(text);
  }
  forward(decoder.finish());
  gate->pass([&] { events.exit(); });
}

// Ends an agent that will never be part of a session, and reaps it. Killed, it ends at once,
// so it is waited for here; one that could not be signalled is left to a waiter of its own.
void abandon(const std::shared_ptr<pty::Child>& child) {
  if (child->kill_group()) {
    child->wait();
    return;
  }
  try {
    std::thread([child] { child->wait(); }).detach();
  } catch (const std::system_error& error) {
    std::cerr << "[zelvor] an agent that failed to start is not reaped: " << error.what() << "\n";
  }
}

// The start gate of codex and copilot: its warning in yellow, a refusal in red.
Result<void> pass_start_gate(const TermEvents& events, const std::string& tool, const Machine& machine) {
  if (!gated(tool)) return {};
  const GateVerdict verdict = machine.start_gate(tool);
  if (verdict.warning) events.data(yellow(*verdict.warning));
  if (verdict.allowed) return {};
  events.data(red(tool + " is not permitted by your organization's policy."));
  return fail(tool + " not permitted by policy");
}

// What to run: the tool itself or, when the configuration asks for isolation, the sandbox's
// launch of it; then the tool's own arguments. Isolation that was asked for and cannot be had
// stops the start, in red: the agent never runs unsandboxed in its place.
Result<agent_sandbox::Launch> plan_launch(const TermEvents& events, const std::string& tool,
                                          const std::string& tool_path, const json& config, const Machine& machine) {
  // Made absolute here, so it means the same file inside the sandbox too.
  const std::string program = absolute_program(tool_path);
  agent_sandbox::Launch launch{program, {}, std::nullopt};
  if (is_true(config, "isolateAgent")) {
    auto sandboxed = machine.sandbox(program, events.app.app_data_dir().value_or(""));
    if (!sandboxed) {
      events.data(red(sandboxed.error()));
      return fail(sandboxed.error());
    }
    launch = std::move(*sandboxed);
    if (launch.notice) events.data(*launch.notice);
  }
  if (tool == "claude" && is_true(config, "hadSession")) launch.args.push_back("--continue");
  return launch;
}

// Puts the new session in place of the earlier one and starts its threads. Every step that can
// fail comes first, while the earlier session is still in place: a failure ends and reaps the
// new agent and leaves the earlier session as it was. Then the slots are swapped, which cannot
// fail. The earlier session's gate closes before its agent is ended, so neither its last output
// nor its "term-exit" is taken for the new session's, and its reader no longer waits for the
// page; a kill verdict always reaches the newest agent. The child waiter marks the agent's end,
// which lets the reader drain what the agent left even while the page acknowledges nothing.
Result<json> install_session(const TermEvents& events, Term& term, UniqueFd master,
                             const std::shared_ptr<pty::Child>& child, const Machine& machine) {
  auto reader = pty::duplicate(master);
  if (!reader) {
    abandon(child);
    return fail(reader.error());
  }
  auto writer = pty::duplicate(master);
  if (!writer) {
    abandon(child);
    return fail(writer.error());
  }
  auto writer_slot = std::make_shared<UniqueFd>(std::move(*writer));
  auto master_slot = std::make_shared<UniqueFd>(std::move(master));
  auto gate = std::make_shared<OutputGate>();
  const auto waiter = [child, gate, flow = events.flow] {
    child->wait();
    gate->end_agent();
    flow->wake();
  };
  if (auto waiting = machine.start_thread("child waiter", waiter); !waiting) {
    abandon(child);
    return fail(waiting.error());
  }
  // The reader starts reading once the session is in place, so nothing it emits can come before
  // the earlier session's gate has closed.
  auto in_place = std::make_shared<std::promise<void>>();
  const std::shared_future<void> installed = in_place->get_future().share();
  auto read = [reader = std::make_shared<UniqueFd>(std::move(*reader)), events, gate, installed] {
    installed.wait();
    read_output(std::move(*reader), events, gate);
  };
  if (auto reading = machine.start_thread("output reader", read); !reading) {
    (void)child->kill_group();  // its waiter reaps it
    return fail(reading.error());
  }

  term.writer.exchange(std::move(writer_slot));
  term.master.exchange(std::move(master_slot));
  if (auto earlier = term.output.exchange(gate)) {
    earlier->close();
    events.flow->wake();
  }
  if (auto earlier = term.killer.exchange(child)) {
    if (auto ended = earlier->kill_group(); !ended) {
      std::cerr << "[zelvor] the earlier agent could not be ended: " << ended.error() << "\n";
    }
  }
  in_place->set_value();
  return json(nullptr);
}

}  // namespace

std::string choose_tool(const std::optional<std::string>& tool) {
  if (tool && (*tool == "codex" || *tool == "copilot")) return *tool;
  return "claude";
}

std::string agent_search_path(const std::optional<std::string>& host_path) {
  std::string path = PATH_PREFIX;
  if (!host_path) return path;
  size_t start = 0;
  while (start <= host_path->size()) {
    size_t end = host_path->find(':', start);
    if (end == std::string::npos) end = host_path->size();
    if (end > start) path += ":" + host_path->substr(start, end - start);
    start = end + 1;
  }
  return path;
}

std::vector<std::string> agent_environment(const std::vector<std::string>& host_env, const std::string& tool,
                                           const json& config, const std::optional<std::string>& stored_token) {
  Environment env(host_env);
  env.set("TERM", "xterm-256color");
  env.set("PATH", agent_search_path(env.get("PATH")));
  const auto& row = credential_of(tool);
  const auto token = tool == "claude" ? stored_token : member(config, row.config_key);
  if (token) {
    if (tool == "claude") {
      const bool oauth = agent_credential::is_oauth_token(*token);
      env.set(oauth ? "CLAUDE_CODE_OAUTH_TOKEN" : "ANTHROPIC_API_KEY", *token);
    }
    for (const char* variable : row.variables) env.set(variable, *token);
  }
  return env.entries();
}

Result<json> open(const AppHandle& app, Term& term, uint16_t cols, uint16_t rows,
                  const std::optional<std::string>& tool_arg, const Machine& machine) {
  // A new page, or the page starting over: what was sent before is not acknowledged any more,
  // and a reader waiting for that reads again.
  term.flow->reset();
  const TermEvents events{app, term.flow};
  const std::string tool = choose_tool(tool_arg);
  TRY(pass_start_gate(events, tool, machine));
  auto pair = TRY(pty::open_pair(rows, cols));
  events.data("\x1b[2m[Zelvor] launching " + tool + "\xe2\x80\xa6\x1b[0m\r\n");
  const auto tool_path = machine.find_tool(tool);
  if (!tool_path) return fail(tool + " CLI not found");

  const json config = machine.read_config();
  const auto launch = TRY(plan_launch(events, tool, *tool_path, config, machine));
  const auto token = tool == "claude" ? agent_credential::agent_token(machine.credentials, config) : std::nullopt;
  const auto host_env = machine.environment();
  const pty::Spawn request{launch.program, launch.args, agent_environment(host_env, tool, config, token),
                           working_directory(Environment(host_env))};
  auto pid = TRY(pty::spawn(pair, request));
  pair.slave = UniqueFd();  // the agent holds the slave side now
  auto installed = install_session(events, term, std::move(pair.master), std::make_shared<pty::Child>(pid), machine);
  if (installed) record_session(machine);
  return installed;
}

Result<json> input(Term& term, const std::string& data) {
  const auto writer = term.writer.get();
  if (!writer) return json(nullptr);
  TRY(pty::write_all(*writer, data, INPUT_STALL_LIMIT));
  return json(nullptr);
}

Result<json> resize(Term& term, uint16_t cols, uint16_t rows) {
  const auto master = term.master.get();
  if (!master) return json(nullptr);
  TRY(pty::set_size(*master, rows, cols));
  return json(nullptr);
}

Result<json> acknowledge(Term& term, uint64_t events) {
  term.flow->acknowledge(events);
  return json(nullptr);
}

Result<bool> kill(const AppHandle& app, Term& term) {
  auto child = term.killer.exchange(nullptr);
  if (!child) return false;
  const auto gate = term.output.get();
  const TermEvents events{app, term.flow};
  // The session's output waits while the agent is ended and the kill is announced, so the
  // page reads the kill line and its "term-exit" before the reader's own "term-exit".
  Result<void> ended;
  const auto end_and_announce = [&] {
    ended = child->kill_group();
    if (!ended) return;
    events.data(KILL_LINE);
    events.exit();
  };
  if (gate) {
    gate->hold(end_and_announce);
  } else {
    end_and_announce();
  }
  if (!ended) {
    // The agent still runs: keep it killable, unless a new session took the slot meanwhile.
    {
      std::lock_guard lock(term.killer.mutex);
      if (!term.killer.value) term.killer.value = child;
    }
    return fail("kill failed: " + ended.error());
  }
  return true;
}

Result<json> set_agent_auth(const std::string& method, const std::string& token, const Machine& machine) {
  std::error_code error;
  std::filesystem::create_directories(machine.config_dir(), error);
  if (error) return fail(os_error_text(error.value()));
  if (!machine.credentials) return fail("no credential store");
  TRY(token.empty() ? machine.credentials->remove(agent_credential::AGENT_TOKEN)
                    : machine.credentials->write(agent_credential::AGENT_TOKEN, token));
  if (!machine.config_rewritable()) return json(nullptr);  // not ours to rewrite
  // The credential lives in the store from now on; a copy in clear leaves the file.
  TRY(machine.write_config_keys({{"authMethod", method}}, {agent_credential::AGENT_TOKEN}));
  return json(nullptr);
}

void watch_kill_verdicts(const AppHandle& app, const std::string& verdict_path) {
  const auto remove = [](const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  };
  for (;;) {
    std::this_thread::sleep_for(kill_session::WATCH_PERIOD);
    if (!kill_session::pass(verdict_path, kill_session::read_verdict_file, remove, kill_session::now_ms)) continue;
    Term* term = app.term();
    if (!term) continue;
    if (auto ended = kill(app, *term); !ended)
      std::cerr << "[zelvor] kill verdict not carried out: " << ended.error() << "\n";
  }
}

Result<void> start_detached(const char* what, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return fail(std::string("failed to start the ") + what + ": " + error.what());
  }
  return {};
}

Machine real_machine() {
  Machine m;
  m.read_config = [] { return ::read_config(); };
  m.config_rewritable = [] { return ::config_rewritable(); };
  m.config_dir = [] { return platform::config_dir(); };
  m.write_config_keys = [](const json& keys, const std::vector<std::string>& removed) {
    return ::write_config_keys(keys, removed);
  };
  m.find_tool = [](const std::string& tool) { return platform::find_tool(tool); };
  // The console's agent-start check, with the configuration read afresh. It may wait on the
  // console for up to its 4-second time-out.
  m.start_gate = [](const std::string& tool) {
    const auto admin = admin_config::admin();
    const json config = admin_config::effective_config(::read_config(), admin);
    const auto verdict =
        console_binding::policy_allows(config, console_binding::host_dir(), admin, tool, platform::username(),
                                       platform::hostname(), console_binding::real_fetch);
    return GateVerdict{verdict.warning, verdict.allowed};
  };
  m.credentials = &agent_credential::secret_service();
  m.environment = [] {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
  };
  m.sandbox = [](const std::string& tool_path, const std::string& app_data_dir) {
    return agent_sandbox::prepare(tool_path, agent_sandbox::real_system(app_data_dir));
  };
  return m;
}

Result<json> term_open(const AppHandle& app, Term& term, uint16_t cols, uint16_t rows,
                       const std::optional<std::string>& tool) {
  return term_session::open(app, term, cols, rows, tool, real_machine());
}

Result<json> term_input(Term& term, const std::string& data) { return input(term, data); }

Result<json> term_resize(Term& term, uint16_t cols, uint16_t rows) { return resize(term, cols, rows); }

Result<json> term_ack(Term& term, uint64_t events) { return acknowledge(term, events); }

Result<json> term_kill(const AppHandle& app, Term& term) {
  auto killed = TRY(term_session::kill(app, term));
  return json(killed);
}

Result<json> set_agent_auth(const std::string& method, const std::string& token) {
  return set_agent_auth(method, token, real_machine());
}

// Opens the user's terminal emulator on the claude tool for an interactive login. The
// program path goes as one argument; no shell is involved on our side.
Result<json> open_login_terminal() {
  const auto terminal = child_process::system_program("x-terminal-emulator");
  if (!terminal) return fail("no terminal emulator found (x-terminal-emulator)");
  const std::string claude = platform::find_tool("claude").value_or("claude");
  TRY(child_process::start_detached(*terminal, {"-e", claude}));
  return json(nullptr);
}

void kill_session_watcher(AppHandle app) { watch_kill_verdicts(app, platform::config_dir() + "/kill-session"); }

}  // namespace term_session
