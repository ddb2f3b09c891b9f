#include "lib.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

#include "app_config.h"
#include "clip_guard_run.h"
#include "console_http.h"
#include "deferred_libraries.h"
#include "enrolment_commands.h"
#include "fatal.h"
#include "inventory_commands.h"
#include "ocr_commands.h"
#include "ocr_tesseract.h"
#include "self_update.h"
#include "term.h"
#include "term_session.h"
#include "utility_commands.h"
#include "worker_pool.h"

namespace lib {
namespace {

using json = nlohmann::json;
using bridge_args::Reader;

// Sync: on the window's thread, settled before the dispatcher returns. Async: a task of the
// worker pool. Session: a task of the agent session's worker, after every session command the
// page sent before it: `term_open` may wait 4 s for the console's start gate and `term_input`
// up to 10 s for an agent that takes no input, neither of which may hold the window, while the
// agent must still get keystrokes and prompts in the order they were typed, and a resize or a
// keystroke sent after an open must reach the session that open started.
enum class Mode { Sync, Async, Session };

// One row of the command table: the name, where it runs, and how its arguments are read
// (in the body's declared order, injected ones in their places) and the body called.
struct Command {
  std::string_view name;
  Mode mode;
  Result<json> (*call)(const AppHandle& app, const Reader& args);
};

// The shared agent session, injected into the commands that declare it. The shell always
// registers one; without it the session commands cannot run.
Result<Term*> term_of(const AppHandle& app) {
  if (Term* term = app.term()) return term;
  return fail("not available");
}

struct TerminalSize {
  uint16_t cols, rows;
};

// The terminal size arguments, "cols" then "rows".
Result<TerminalSize> read_size(const Reader& args) {
  auto cols = TRY(args.u16("cols"));
  auto rows = TRY(args.u16("rows"));
  return TerminalSize{cols, rows};
}

// Every command of the bridge. Arguments are read left to right and the first one that fails
// rejects the call before the body runs.
constexpr std::array<Command, 30> COMMANDS = {{
    // Whether the executable is signed is read from the whole executable (tens of megabytes read
    // and hashed when a signature lies beside it): on the worker pool, not the window's thread.
    {"about_info", Mode::Async, [](const AppHandle&, const Reader&) { return utility_commands::about_info(); }},
    {"native_log", Mode::Sync,
     [](const AppHandle& app, const Reader& args) -> Result<json> {
       auto entry = TRY(args.any("entry"));
       return utility_commands::native_log(app, entry);
     }},
    {"restart_app", Mode::Sync,
     [](const AppHandle& app, const Reader&) -> Result<json> { utility_commands::restart_app(app); }},
    {"open_url", Mode::Sync,
     [](const AppHandle&, const Reader& args) -> Result<json> {
       auto url = TRY(args.text("url"));
       return utility_commands::open_url(url);
     }},
    {"app_version", Mode::Sync,
     [](const AppHandle&, const Reader&) -> Result<json> { return utility_commands::APP_VERSION; }},
    {"check_and_install_update", Mode::Async,
     [](const AppHandle& app, const Reader&) { return self_update::check_and_install_update(app); }},
    {"identity", Mode::Sync, [](const AppHandle&, const Reader&) { return enrolment_commands::identity(); }},
    {"save_provision", Mode::Sync,
     [](const AppHandle&, const Reader& args) -> Result<json> {
       auto config = TRY(args.any("config"));
       return enrolment_commands::save_provision(config);
     }},
    {"console_fetch", Mode::Async,
     [](const AppHandle&, const Reader& args) -> Result<json> {
       auto req = TRY(args.console_request("req"));
       return console_http::console_fetch(req);
     }},
    {"term_open", Mode::Session,
     [](const AppHandle& app, const Reader& args) -> Result<json> {
       auto term = TRY(term_of(app));
       auto size = TRY(read_size(args));
       auto tool = TRY(args.optional_text("tool"));
       return term_session::term_open(app, *term, size.cols, size.rows, tool);
     }},
    {"term_input", Mode::Session,
     [](const AppHandle& app, const Reader& args) -> Result<json> {
       auto term = TRY(term_of(app));
       auto data = TRY(args.text("data"));
       return term_session::term_input(*term, data);
     }},
    {"term_resize", Mode::Session,
     [](const AppHandle& app, const Reader& args) -> Result<json> {
       auto term = TRY(term_of(app));
       auto size = TRY(read_size(args));
       return term_session::term_resize(*term, size.cols, size.rows);
     }},
    {"term_ack", Mode::Sync,
     [](const AppHandle& app, const Reader& args) -> Result<json> {
       auto term = TRY(term_of(app));
       auto events = TRY(args.u64_between("events", 1, ACK_EVENTS_MAX));
       return term_session::term_ack(*term, events);
     }},
    {"term_kill", Mode::Sync,
     [](const AppHandle& app, const Reader&) -> Result<json> {
       auto term = TRY(term_of(app));
       return term_session::term_kill(app, *term);
     }},
    // The credential store is a service on the session bus: it may answer only at the bus's
    // time-out (a name taken by a service that never answers), or after an unlock prompt.
    {"set_agent_auth", Mode::Async,
     [](const AppHandle&, const Reader& args) -> Result<json> {
       auto method = TRY(args.text("method"));
       auto token = TRY(args.text("token"));
       return term_session::set_agent_auth(method, token);
     }},
    {"open_login_terminal", Mode::Sync,
     [](const AppHandle&, const Reader&) { return term_session::open_login_terminal(); }},
    {"clipguard_status", Mode::Sync, [](const AppHandle&, const Reader&) { return clip_guard_run::clipguard_status(); }},
    {"clipguard_result", Mode::Sync,
     [](const AppHandle&, const Reader& args) -> Result<json> {
       auto id = TRY(args.u64("id"));
       auto findings = TRY(args.optional_findings("findings"));
       return clip_guard_run::clipguard_result(id, findings);
     }},
    // Whether the device has a provider key asks the credential store, a service on the session
    // bus that may answer only at the bus's time-out: never on the window's thread.
    {"ocr_capability", Mode::Async, [](const AppHandle&, const Reader&) { return ocr_commands::ocr_capability(); }},
    // Recognition can take many seconds (and is cut off at its budget): never on the window's
    // thread.
    {"ocr_image", Mode::Async,
     [](const AppHandle&, const Reader& args) -> Result<json> {
       auto image = TRY(args.text("image"));
       auto mime = TRY(args.text("mime"));
       auto allow = TRY(args.boolean("allowProvider"));
       return ocr_commands::ocr_image(image, mime, allow);
     }},
    // The inventory reads the disk and runs programs: on the worker pool, so a slow disk or a
    // loaded machine never holds up the window and the commands behind it.
    {"device_ai_tools", Mode::Async, [](const AppHandle&, const Reader&) { return inventory_commands::device_ai_tools(); }},
    {"device_browsers", Mode::Async, [](const AppHandle&, const Reader&) { return inventory_commands::device_browsers(); }},
    {"device_mcp", Mode::Async, [](const AppHandle&, const Reader&) { return inventory_commands::device_mcp(); }},
    {"device_posture", Mode::Sync, [](const AppHandle&, const Reader&) -> Result<json> { return json::object(); }},
    {"device_accounts", Mode::Async,
     [](const AppHandle&, const Reader& args) -> Result<json> {
       auto domains = TRY(args.optional_texts("corporateDomains"));
       return inventory_commands::device_accounts(domains);
     }},
    {"device_ai_assets", Mode::Async, [](const AppHandle&, const Reader&) { return inventory_commands::device_ai_assets(); }},
    {"device_ai_shadow", Mode::Async, [](const AppHandle&, const Reader&) { return inventory_commands::device_ai_shadow(); }},
    {"device_agent_activity", Mode::Async,
     [](const AppHandle&, const Reader&) { return inventory_commands::device_agent_activity(); }},
    {"os_patch_status", Mode::Async, [](const AppHandle&, const Reader&) { return inventory_commands::os_patch_status(); }},
    {"dir_sensitive", Mode::Async,
     [](const AppHandle&, const Reader& args) -> Result<json> {
       auto path = TRY(args.text("path"));
       return inventory_commands::dir_sensitive(path);
     }},
}};

const Command* find_command(std::string_view name) {
  for (const auto& command : COMMANDS) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Runs one command to its reply. Bodies report failures as values; an exception escaping one
// (a library throwing where it should not) still becomes a rejection rather than ending the host.
Result<json> call(const Command& command, const AppHandle& app, const std::string& name,
                  const bridge_args::Payload& payload) {
  try {
    return command.call(app, Reader(name, payload));
  } catch (const std::exception& error) {
    return fail(std::string("internal error: ") + error.what());
  }
}

}  // namespace

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& command : COMMANDS) names.emplace_back(command.name);
  return names;
}

bool dispatch(const AppHandle& app, shell::Invocation& invocation, const Runners& runners) {
  const Command* command = find_command(invocation.name);
  if (command == nullptr) return false;
  if (command->mode == Mode::Sync) {
    invocation.settle(call(*command, app, invocation.name, invocation.payload));
    return true;
  }
  // The task settles its own invocation, so each reply answers the call that asked for it.
  const AsyncRunner& run = command->mode == Mode::Session ? runners.session : runners.async;
  run([command, app, name = std::move(invocation.name), payload = std::move(invocation.payload),
       settle = std::move(invocation.settle)] { settle(call(*command, app, name, payload)); });
  return true;
}

}  // namespace lib

namespace lib {
namespace {

// The configuration is built on a thread with a deep stack, whatever the main thread has.
constexpr size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;
// Asynchronous commands wait on the network for up to 4 s each; this many may wait at once
// before another queues behind them.
constexpr size_t ASYNC_THREADS = 16;
// The agent session's commands run one after another, in the order the page sent them.
constexpr size_t SESSION_THREADS = 1;
using fatal::FAILURE_STATUS;
using fatal::stop;

struct ConfigJob {
  const assets::Table* assets;
  bool automation;
  std::vector<std::string> arguments;
  Result<shell::Config> result = fail("not built");
};

void* build_config(void* job_pointer) {
  auto* job = static_cast<ConfigJob*>(job_pointer);
  try {
    job->result = app_config::build(*job->assets, job->automation, job->arguments);
  } catch (const std::exception& error) {
    job->result = fail(error.what());
  }
  return nullptr;
}

shell::Config config_on_its_own_thread(ConfigJob job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_setname_np(thread, "config-builder");
  pthread_join(thread, nullptr);
  if (!job.result) stop("the generated application configuration failed during creation: " + job.result.error());
  return std::move(*job.result);
}

// The setup hook. An automation session (the end-to-end tests) may point the clipboard guard's
// policy sources at a tree of its own.
void setup(const AppHandle& app, bool automation) {
  ocr_tesseract::configure(ocr_tesseract::worker_setup(automation));
  clip_guard_run::start(app, clip_guard_run::policy_setup(automation));
  try {
    std::thread(term_session::kill_session_watcher, app).detach();
  } catch (const std::system_error& error) {
    stop(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace

int run(int argc, char** argv, const assets::Table& assets) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Answered before anything starts (no configuration, no window): the updater runs a
  // downloaded release this way to see that it starts on this machine, libraries and all.
  if (arguments == std::vector<std::string>{"--version"}) {
    if (auto loaded = deferred_libraries::load_all(); !loaded) stop(loaded.error());
    std::fputs(utility_commands::version_line(utility_commands::APP_VERSION).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : FAILURE_STATUS;
  }
  const bool automation = std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
  auto term = std::make_shared<Term>();
  const shell::Config config = config_on_its_own_thread(ConfigJob{&assets, automation, arguments});

  // The pools live as long as the process: tasks may still run while it ends.
  auto* pool = new worker_pool::Pool(ASYNC_THREADS);
  auto* session = new worker_pool::Pool(SESSION_THREADS);
  const Runners runners{.async = [pool](std::function<void()> task) { pool->submit(std::move(task)); },
                        .session = [session](std::function<void()> task) { session->submit(std::move(task)); }};
  const auto setup_hook = [automation](const AppHandle& app) { setup(app, automation); };
  auto ran = shell::run(config, term, setup_hook, [runners](const AppHandle& app, shell::Invocation& invocation) {
    return dispatch(app, invocation, runners);
  });
  if (!ran) {
    if (ran.error().stage == shell::Failure::Stage::Window) stop("Failed to setup app: " + ran.error().text);
    stop("error while running Zelvor: " + ran.error().text);
  }
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace lib
