#include "local_ai.h"

#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "unicode_regex.h"
#include "utf8.h"

namespace local_ai {

namespace {

using listen_sockets::Exposure;
using listen_sockets::Listener;

struct LabelledPath {
  std::string_view path;  // "~" is the home directory, "%LOCALAPPDATA%" the local application data
  std::string_view via;
};

struct InstallSigns {
  std::string_view id;
  std::vector<std::string_view> executables;  // looked for on the search path
  std::vector<std::string_view> bundles;      // looked for in the application folders (macOS)
  std::vector<LabelledPath> paths;            // tried on every system
  std::vector<LabelledPath> windows_paths;
  std::vector<LabelledPath> linux_paths;       // where the Linux packages and installers put them
  std::vector<std::string_view> plugins;       // via "cli-plugin"
  std::vector<std::string_view> install_dirs;  // via "install-dir"
  std::string_view only_on;                    // an operating-system name, or "" for all
};

const std::vector<InstallSigns>& installed_catalogue() {
  static const std::vector<InstallSigns> table = {
      {.id = "ollama",
       .executables = {"ollama"},
       .bundles = {"Ollama.app"},
       .windows_paths = {{"%LOCALAPPDATA%/Programs/Ollama/ollama.exe", "app"}},
       // The Linux installer runs the server as a system user whose home this is.
       .linux_paths = {{"/usr/share/ollama", "install-dir"}}},
      {.id = "lmstudio",
       .executables = {"lms"},
       .bundles = {"LM Studio.app"},
       .paths = {{"~/.lmstudio/bin/lms", "path"}, {"~/.lmstudio/bin/lms.exe", "path"}},
       .windows_paths = {{"%LOCALAPPDATA%/Programs/LM Studio/LM Studio.exe", "app"}}},
      {.id = "llama.cpp", .executables = {"llama-server", "llama-cli"}},
      {.id = "llamafile", .executables = {"llamafile"}},
      {.id = "vllm", .executables = {"vllm"}},
      {.id = "localai", .executables = {"local-ai"}},
      // The Debian package of the desktop application installs it under /opt.
      {.id = "jan", .bundles = {"Jan.app"}, .linux_paths = {{"/opt/Jan/jan", "app"}}},
      {.id = "gpt4all",
       .bundles = {"gpt4all/bin/gpt4all.app"},
       .windows_paths = {{"~/gpt4all/bin/chat.exe", "app"}},
       .linux_paths = {{"~/gpt4all/bin/chat", "app"}}},
      {.id = "koboldcpp", .executables = {"koboldcpp"}},
      {.id = "text-generation-webui", .install_dirs = {"~/text-generation-webui/server.py"}},
      {.id = "foundry-local", .executables = {"foundry"}},
      {.id = "docker-model-runner",
       // Debian's own docker packages keep their plug-ins under /usr/lib.
       .linux_paths = {{"/usr/lib/docker/cli-plugins/docker-model", "cli-plugin"}},
       .plugins = {"~/.docker/cli-plugins/docker-model",
                   "/Applications/Docker.app/Contents/Resources/cli-plugins/docker-model",
                   "/usr/libexec/docker/cli-plugins/docker-model", "/usr/local/lib/docker/cli-plugins/docker-model",
                   "C:/Program Files/Docker/Docker/resources/cli-plugins/docker-model.exe",
                   "~/.docker/cli-plugins/docker-model.exe"}},
      {.id = "winml-server", .executables = {"WinMLServer"}, .only_on = "win32"},
  };
  return table;
}

struct RunSigns {
  std::string_view id;
  std::vector<std::string_view> names;     // whole process names
  std::vector<std::string_view> prefixes;  // process names beginning so
  std::vector<std::string_view> suffixes;  // process names ending so
  std::vector<uint16_t> ports;
  bool ports_alone = false;  // a listener on the port counts whatever its process
};

const std::vector<RunSigns>& running_catalogue() {
  static const std::vector<RunSigns> table = {
      {.id = "ollama", .names = {"ollama", "ollama app"}, .ports = {11434}, .ports_alone = true},
      {.id = "lmstudio", .names = {"lm studio", "lms", "llmster"}, .ports = {1234}},
      {.id = "llama.cpp", .names = {"llama-server"}, .ports = {8080}},
      {.id = "vllm", .names = {"vllm"}, .ports = {8000}},
      {.id = "llamafile", .names = {"llamafile"}, .suffixes = {".llamafile"}, .ports = {8080}},
      {.id = "localai", .names = {"local-ai"}, .ports = {8080}},
      {.id = "jan", .names = {"jan"}, .ports = {1337}},
      {.id = "gpt4all", .names = {"gpt4all"}, .ports = {4891}, .ports_alone = true},
      {.id = "koboldcpp", .names = {"koboldcpp"}, .prefixes = {"koboldcpp"}, .ports = {5001}},
      {.id = "foundry-local", .names = {"inference.service.agent", "foundry"}},
      {.id = "docker-model-runner", .ports = {12434}, .ports_alone = true},
      {.id = "winml-server", .names = {"winmlserver"}, .ports = {8080}},
  };
  return table;
}

const RE2& re_plist_version() {
  static const RE2 compiled(
      unicode_regex::pattern(R"re(<key>CFBundleShortVersionString</key>\s*<string>([^<]*)</string>)re"));
  return compiled;
}

const RE2& re_version_shape() {
  static const RE2 compiled(R"re(^[0-9][0-9A-Za-z.+-]{0,31}$)re");
  return compiled;
}

// The left part without its trailing separators, "/", the right part.
std::string join(std::string_view left, std::string_view right) {
  while (!left.empty() && (left.back() == '/' || left.back() == '\\')) left.remove_suffix(1);
  return std::string(left) + "/" + std::string(right);
}

std::string non_empty_env(const machine::View& view, const std::string& name) { return view.env(name).value_or(""); }

struct Places {
  bool windows = false;
  std::string local_app_data;
  std::vector<std::string> search_path;
  std::vector<std::string> app_folders;
};

Places places(const machine::View& view) {
  Places p;
  p.windows = view.os == "win32";
  p.local_app_data = non_empty_env(view, "LOCALAPPDATA");
  if (p.local_app_data.empty()) p.local_app_data = join(join(view.home, "AppData"), "Local");
  std::string path = non_empty_env(view, "PATH");
  if (path.empty()) path = view.env("Path").value_or("");
  const char separator = p.windows ? ';' : ':';
  std::vector<std::string> dirs;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find(separator, start), path.size());
    if (end > start) dirs.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (!p.windows) {
    for (std::string_view builtin : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) dirs.emplace_back(builtin);
    dirs.push_back(join(join(view.home, ".local"), "bin"));
    dirs.push_back(join(view.home, "bin"));
  }
  std::set<std::string> seen;
  for (std::string& dir : dirs) {
    if (seen.insert(dir).second) p.search_path.push_back(std::move(dir));
  }
  if (view.os == "darwin") p.app_folders = {"/Applications", join(view.home, "Applications")};
  return p;
}

std::string expand(std::string_view path, const std::string& home, const std::string& local_app_data) {
  std::string out;
  if (path == "~") {
    out = home;
  } else if (path.starts_with("~/")) {
    out = home + std::string(path.substr(1));
  } else {
    out = path;
  }
  constexpr std::string_view MARK = "%LOCALAPPDATA%";
  for (size_t at = out.find(MARK); at != std::string::npos; at = out.find(MARK, at + local_app_data.size())) {
    out.replace(at, MARK.size(), local_app_data);
  }
  return out;
}

std::optional<InstalledRuntime> find_installed(const InstallSigns& signs, const machine::View& view, const Places& p) {
  std::set<std::string> via;
  std::optional<std::string> version;
  for (std::string_view executable : signs.executables) {
    const std::string name = std::string(executable) + (p.windows ? ".exe" : "");
    const bool found = std::ranges::any_of(
        p.search_path, [&](const std::string& dir) { return machine::exists(view, join(dir, name)); });
    if (found) via.insert("path");
  }
  for (std::string_view bundle : signs.bundles) {
    for (const std::string& folder : p.app_folders) {
      const std::string at = join(folder, bundle);
      if (!machine::exists(view, at)) continue;
      via.insert("app");
      if (!version) {
        if (auto plist = view.read_file(join(join(at, "Contents"), "Info.plist"), file_reader::CONFIG_CAP))
          version = plist_version(*plist);
      }
    }
  }
  const auto try_paths = [&](const std::vector<LabelledPath>& paths) {
    for (const auto& [path, label] : paths) {
      if (machine::exists(view, expand(path, view.home, p.local_app_data))) via.insert(std::string(label));
    }
  };
  try_paths(signs.paths);
  if (p.windows) try_paths(signs.windows_paths);
  if (view.os == "linux") try_paths(signs.linux_paths);
  for (std::string_view plugin : signs.plugins) {
    if (machine::exists(view, expand(plugin, view.home, p.local_app_data))) via.insert("cli-plugin");
  }
  for (std::string_view dir : signs.install_dirs) {
    if (machine::exists(view, expand(dir, view.home, p.local_app_data))) via.insert("install-dir");
  }
  if (via.empty()) return std::nullopt;
  return InstalledRuntime{std::string(signs.id), {via.begin(), via.end()}, std::move(version)};
}

bool name_matches(const RunSigns& signs, std::string_view name) {
  return std::ranges::find(signs.names, name) != signs.names.end() ||
         std::ranges::any_of(signs.prefixes, [&](std::string_view p) { return name.starts_with(p); }) ||
         std::ranges::any_of(signs.suffixes, [&](std::string_view s) { return name.ends_with(s); });
}

std::optional<LocalRuntime> find_running(const RunSigns& signs, const std::optional<std::vector<Listener>>& listeners,
                                         const std::optional<std::vector<std::string>>& procs) {
  std::vector<const Listener*> by_name, by_port;
  if (listeners) {
    for (const Listener& l : *listeners) {
      if (!l.name.empty() && name_matches(signs, l.name)) by_name.push_back(&l);
      if (signs.ports_alone && std::ranges::find(signs.ports, l.port) != signs.ports.end()) by_port.push_back(&l);
    }
  }
  const bool process_hit =
      procs && std::ranges::any_of(*procs, [&](const std::string& n) { return !n.empty() && name_matches(signs, n); });
  if (!process_hit && by_name.empty() && by_port.empty()) return std::nullopt;

  LocalRuntime out{.runtime = std::string(signs.id)};
  std::set<uint16_t> ports;
  bool network = false;
  for (const auto* group : {&by_name, &by_port}) {
    for (const Listener* l : *group) {
      ports.insert(l->port);
      network = network || l->exposure == Exposure::Network;
    }
  }
  out.ports.assign(ports.begin(), ports.end());
  if (!ports.empty()) {
    out.bind = network ? "network" : "loopback";
    out.listening = out.bind;
  } else {
    out.bind = "unknown";
    if (listeners) out.listening = "none";
  }
  if (process_hit || !by_name.empty()) out.detected_by.emplace_back("process");
  if (!by_port.empty()) out.detected_by.emplace_back("port");
  return out;
}

}  // namespace

std::optional<std::string> plist_version(std::string_view plist) {
  std::string raw;
  if (!RE2::PartialMatch(plist, re_plist_version(), &raw)) return std::nullopt;
  std::string version = utf8::trim(raw);
  if (!RE2::FullMatch(version, re_version_shape())) return std::nullopt;
  return version;
}

std::vector<InstalledRuntime> installed_runtimes(const machine::View& view) {
  const Places p = places(view);
  std::vector<InstalledRuntime> out;
  for (const InstallSigns& signs : installed_catalogue()) {
    if (!signs.only_on.empty() && signs.only_on != view.os) continue;
    if (auto found = find_installed(signs, view, p)) out.push_back(std::move(*found));
  }
  return out;
}

std::vector<LocalRuntime> running_runtimes(const std::optional<std::vector<Listener>>& listeners,
                                           const std::optional<std::vector<std::string>>& procs) {
  std::vector<LocalRuntime> out;
  for (const RunSigns& signs : running_catalogue()) {
    if (auto found = find_running(signs, listeners, procs)) out.push_back(std::move(*found));
  }
  return out;
}

json to_json(const InstalledRuntime& runtime) {
  return {{"runtime", runtime.runtime},
          {"via", runtime.via},
          {"version", runtime.version ? json(*runtime.version) : json(nullptr)}};
}

json to_json(const LocalRuntime& runtime) {
  return {{"bind", runtime.bind},
          {"detectedBy", runtime.detected_by},
          {"listening", runtime.listening ? json(*runtime.listening) : json(nullptr)},
          {"ports", runtime.ports},
          {"running", true},
          {"runtime", runtime.runtime}};
}

}  // namespace local_ai
