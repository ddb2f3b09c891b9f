#pragma once
// What the host needs of a desktop shell: one window on the embedded page, named commands from
// the page to a handler, events back, the application data directory, restart. One
// implementation exists (WebKitGTK, shell_gtk.cpp); everything above it is testable without it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "assets.h"
#include "bridge_args.h"
#include "result.h"

struct Term;

namespace shell {

struct WindowSettings {
  std::string label;
  std::string title;
  std::string page;  // asset path of the window's page
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

// A picture as raw RGBA, row by row, 8 bits a channel, rows without padding.
struct Picture {
  int width = 0, height = 0;
  std::string_view rgba;

  // Whether the pixels are exactly as many as the size says, so a reader cannot run past them.
  bool complete() const {
    return width > 0 && height > 0 && rgba.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  }
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 text of the minisign public-key file
};

// The application configuration the shell runs: built once, read-only afterwards.
struct Config {
  std::string product_name;
  std::string identifier;  // names the application data directory
  std::string version;
  WindowSettings window;
  std::string scheme;  // the custom scheme of the page's own origin
  std::string origin;  // scheme + "://" + host, the page's own origin
  const assets::Table* assets = nullptr;
  std::string bridge_script;  // the hostBridge script, injected before any page script
  UpdaterSettings updater;
  std::vector<std::string> icons;      // the application bundle's icon set, paths relative to host/
  Picture window_icon;                 // the window's icon, compiled in
  bool automation = false;             // accept a WebDriver automation session (--automation)
  std::vector<std::string> arguments;  // the process's arguments, given again on restart
};

// One named command from the page. `settle` answers the page's call: a value resolves it, an
// error text rejects it with that text. It may be called from any thread, at most once.
struct Invocation {
  std::string name;
  bridge_args::Payload payload;
  std::function<void(Result<nlohmann::json>)> settle;
};

// Returns whether the name is a command of the handler; for any other name the shell rejects
// the call with "Command {name} not found".
using CommandHandler = std::function<bool(const AppHandle&, Invocation&)>;

// Runs once on the main thread after the window exists.
using SetupHook = std::function<void(const AppHandle&)>;

// Why the shell stopped before or while running.
struct Failure {
  enum class Stage { Window, Run } stage;
  std::string text;
};

// Builds the application, creates the window, calls the setup hook and runs the event loop
// until the window closes. `term` is the application's one shared state.
std::expected<void, Failure> run(const Config& config, std::shared_ptr<Term> term, SetupHook setup,
                                 CommandHandler handler);

// How a host event reaches the page of a window. The window's web view runs
// EVENT_DELIVERY_SCRIPT as the body of a function whose two arguments, `name` and `payload`,
// are passed as data (never pasted into script text); the bridge script parses the payload's
// JSON text and hands it to the listeners of that name.
inline constexpr const char* EVENT_DELIVERY_SCRIPT =
    "if (typeof window.__zelvorDeliver === 'function') __zelvorDeliver(name, payload);";

struct EventCall {
  std::string name;
  std::string payload;  // compact JSON text
};

// The call that delivers an event addressed to `target` (every window when none) to the window
// labelled `window_label`; nothing when the event is for another window.
std::optional<EventCall> event_call(const std::string& window_label, const std::optional<std::string>& target,
                                    const std::string& name, const nlohmann::json& payload);

// The shell's own command that gives the page the files of the last drop from another
// application, once (module dropped_files): the web view hands such a drop to the page without
// its files. It takes no arguments, so the page can never name a path.
inline constexpr const char* DROPPED_FILES_COMMAND = "dropped_files";
// Its command that gives the page the picture on the clipboard, once, shortly after a paste
// keystroke in the window (module dropped_files): the web view hands such a paste to the page
// without the picture. At any other time it gives nothing.
inline constexpr const char* PASTED_IMAGE_COMMAND = "pasted_image";
// How long after the keystroke the page may take the picture: the paste event reaches the
// page at once, and its request follows from the same event.
inline constexpr int64_t PASTE_WINDOW_US = 2'000'000;

// The text with which an unknown command is rejected.
inline std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace shell
