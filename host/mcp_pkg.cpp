#include "mcp_pkg.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>

#include <re2/re2.h>

#include "json_text.h"
#include "unicode_regex.h"
#include "utf8.h"

namespace mcp_pkg {

namespace {

using Args = std::vector<std::string>;

// Each pattern is compiled once, on first use, and shared by every caller and thread (a
// function-local static is initialised exactly once even under concurrent first calls).
#define MCP_PATTERN(fn, text)                                \
  const RE2& fn() {                                          \
    static const RE2 compiled(unicode_regex::pattern(text)); \
    return compiled;                                         \
  }

// Launch parsing.
MCP_PATTERN(re_split, R"re("((?:[^"\\]|\\.)*)"|'([^']*)'|(\S+))re")
MCP_PATTERN(re_unescape, R"re(\\(.))re")
MCP_PATTERN(re_guard, R"re(zelvor-mcp-guard\.mjs$)re")
MCP_PATTERN(re_python, R"re(^python(\d(\.\d+)?)?$)re")
MCP_PATTERN(re_path_like, R"re(^(/|\.\.?[/\\]|~[/\\]|[a-zA-Z]:[/\\]|file:))re")
MCP_PATTERN(re_win_ext, R"re((?i)\.(exe|cmd|bat)$)re")
MCP_PATTERN(re_npm_scheme, R"re((?i)^(git\+|git:|https?:|github:|gitlab:|bitbucket:|npm:))re")
MCP_PATTERN(re_npm_name, R"re((?i)^(@[a-z0-9][A-Za-z0-9_.~-]*/)?[a-z0-9][A-Za-z0-9_.~-]*$)re")
MCP_PATTERN(re_py_scheme, R"re((?i)^(git\+|https?:))re")
MCP_PATTERN(re_py_archive, R"re((?i)\.(whl|tar\.gz|zip)$)re")
MCP_PATTERN(re_py_spec,
            R"re(^([A-Za-z0-9][A-Za-z0-9._-]*)(\[[^\]]*\])?\s*(?:(==|@)\s*([A-Za-z0-9.!+_-]+)|[<>=!~].*)?$)re")
MCP_PATTERN(re_white_space, R"re(\s)re")

// The package record.
MCP_PATTERN(re_exact_semver, R"re(^v?\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$)re")
MCP_PATTERN(re_py_rest, R"re((?s)^[A-Za-z0-9][A-Za-z0-9._-]*(?:\[[^\]]*\])?\s*(.*)$)re")
MCP_PATTERN(re_py_exact, R"re(^[A-Za-z0-9.!+_-]+$)re")
MCP_PATTERN(re_py_name, R"re(^[A-Za-z0-9][A-Za-z0-9._-]*$)re")
MCP_PATTERN(
    re_docker_name,
    R"re(^[a-z0-9]+(?:[._-]+[a-z0-9]+)*(?:/[a-z0-9]+(?:[._-]+[a-z0-9]+)*)*(?::[A-Za-z0-9_][A-Za-z0-9_.-]{0,127})?(?:@sha256:[0-9a-f]{64})?$)re")
MCP_PATTERN(re_version, R"re(^[0-9A-Za-z.+_~^<>=!*|,-]+$)re")
MCP_PATTERN(re_unparsed_remote, R"re((?i)^(git\+|git:|github:|gitlab:|bitbucket:|npm:))re")
MCP_PATTERN(re_local_archive, R"re((?i)\.(tgz|tar\.gz|whl|zip)$)re")
MCP_PATTERN(re_threat, R"re(^threat-\d{1,4}$)re")
MCP_PATTERN(re_file_scheme, R"re((?i)^file:)re")

#undef MCP_PATTERN

bool matches(std::string_view text, const RE2& re) { return RE2::PartialMatch(text, re); }

bool contains(std::span<const std::string_view> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}
bool contains(std::initializer_list<std::string_view> list, std::string_view text) {
  return contains(std::span<const std::string_view>(list.begin(), list.size()), text);
}

// "Begins with a dash": non-empty and its first character is "-".
bool dashed(std::string_view arg) { return !arg.empty() && arg.front() == '-'; }

Args tail(const Args& argv, size_t skip) {
  return skip >= argv.size() ? Args{} : Args(argv.begin() + static_cast<ptrdiff_t>(skip), argv.end());
}

using json_text::member;
using json_text::string_member;

// ---- Wrappers -------------------------------------------------------------------------------

// The product's own guard wrapper starts the real server after "--"; look through it.
void unwrap_guard(Args& argv) {
  auto guard = std::find_if(argv.begin(), argv.end(), [](const std::string& a) { return matches(a, re_guard()); });
  if (guard == argv.end()) return;
  auto separator = std::find(guard, argv.end(), "--");
  if (separator != argv.end()) argv = Args(separator + 1, argv.end());
}

// One level of shell wrapper: "sh -c <script>" and "cmd /c <command…>".
void unwrap_shell(Args& argv) {
  const std::string b = argv.empty() ? std::string() : base(argv[0]);
  if ((b == "sh" || b == "bash" || b == "zsh") && argv.size() >= 3 && argv[1] == "-c" && !argv[2].empty()) {
    argv = split_command(argv[2]);
  } else if (b == "cmd" && argv.size() >= 2 && (argv[1] == "/c" || argv[1] == "/C")) {
    argv = tail(argv, 2);
  }
}

// ---- Launchers ------------------------------------------------------------------------------

// Interpreters: "-m <module>" runs a module; a script argument runs a local file.
Launch python_rule(const Args& argv) {
  const Args rest = tail(argv, 1);
  auto m = std::find(rest.begin(), rest.end(), "-m");
  if (m != rest.end() && m + 1 != rest.end() && !(m + 1)->empty()) return PythonModule{};
  const bool has_operand = std::any_of(rest.begin(), rest.end(), [](const std::string& a) { return !dashed(a); });
  return has_operand ? Launch{Local{}} : Launch{Unresolved{}};
}

// node, deno, bun, tsx, ts-node: any operand is a script of the user's.
Launch script_runner_rule(const Args& argv) {
  const size_t skip = argv.size() > 1 && argv[1] == "run" ? 2 : 1;
  const Args rest = tail(argv, skip);
  const bool has_operand = std::any_of(rest.begin(), rest.end(), [](const std::string& a) { return !dashed(a); });
  return has_operand ? Launch{Local{}} : Launch{Unresolved{}};
}

Launch container_rule(const Args& argv) {
  // The options of docker run and podman run that consume the following argument.
  static constexpr std::string_view kValueOptions[] = {
      "-e",         "--env",      "--env-file", "-v",        "--volume",     "--mount",        "--name",  "--network",
      "--net",      "-p",         "--publish",  "-w",        "--workdir",    "--entrypoint",   "-u",      "--user",
      "--platform", "--pull",     "-l",         "--label",   "--cap-add",    "--cap-drop",     "-m",      "--memory",
      "--cpus",     "--add-host", "--dns",      "-h",        "--hostname",   "--security-opt", "--tmpfs", "--ulimit",
      "--device",   "--gpus",     "--runtime",  "--restart", "--log-driver", "--log-opt",      "--ipc",   "--pid",
      "--shm-size"};
  auto run = std::find(argv.begin() + 1, argv.end(), "run");
  if (run == argv.end()) return Unresolved{};
  for (auto it = run + 1; it != argv.end(); ++it) {
    if (!dashed(*it)) return DockerImage{*it};
    if (it->find('=') != std::string::npos) continue;
    if (contains(kValueOptions, *it) && it + 1 != argv.end()) ++it;
  }
  return Unresolved{};
}

Launch dispatch(const Args& argv) {
  const std::string exe = base(argv[0]);
  auto a1_is = [&](std::string_view text) { return argv.size() > 1 && argv[1] == text; };
  if (exe == "npx") return npm_from(tail(argv, 1), "npx");
  if (exe == "bunx" || exe == "pnpx") return npm_from(tail(argv, 1), exe);
  if (exe == "npm" && (a1_is("x") || a1_is("exec"))) return npm_from(tail(argv, 2), "npm exec");
  if (exe == "bun" && a1_is("x")) return npm_from(tail(argv, 2), "bunx");
  if ((exe == "pnpm" || exe == "yarn") && a1_is("dlx")) return npm_from(tail(argv, 2), exe + " dlx");
  if (exe == "uvx") return pypi_from(tail(argv, 1));
  if (exe == "pipx" && a1_is("run")) return pypi_from(tail(argv, 2));
  if (exe == "uv" && a1_is("tool") && argv.size() > 2 && argv[2] == "run") return pypi_from(tail(argv, 3));
  if (matches(exe, re_python()) || exe == "py") return python_rule(argv);
  if (exe == "uv" && a1_is("run")) return Local{};
  if (contains({"node", "deno", "bun", "tsx", "ts-node"}, exe)) return script_runner_rule(argv);
  if (exe == "docker" || exe == "podman") return container_rule(argv);
  return matches(argv[0], re_path_like()) ? Launch{Local{}} : Launch{Unresolved{}};
}

// The option sets of one npm launcher: options whose value names the package, and options
// that consume the following argument.
struct NpmOptions {
  std::span<const std::string_view> package;
  std::span<const std::string_view> value;
};

NpmOptions npm_options(std::string_view launcher) {
  static constexpr std::string_view kPackageShortLong[] = {"-p", "--package"};
  static constexpr std::string_view kPackageLong[] = {"--package"};
  static constexpr std::string_view kNpxValues[] = {"--registry", "--cache", "--userconfig", "-c", "--call"};
  static constexpr std::string_view kBunxValues[] = {"--registry"};
  static constexpr std::string_view kNpmExecValues[] = {"--registry", "-c", "--call", "-w", "--workspace"};
  static constexpr std::string_view kPnpmDlxValues[] = {"--registry", "--reporter"};
  if (launcher == "npx") return {kPackageShortLong, kNpxValues};
  if (launcher == "bunx") return {kPackageShortLong, kBunxValues};
  if (launcher == "npm exec") return {kPackageLong, kNpmExecValues};
  if (launcher == "pnpm dlx") return {kPackageLong, kPnpmDlxValues};
  if (launcher == "yarn dlx") return {kPackageShortLong, {}};
  return {kPackageLong, {}};  // pnpx
}

// The npm registry's limit on the length of a package name.
constexpr size_t kMaxPackageName = 214;

Launch npm_package(const std::string& spec) {
  const std::string t = utf8::trim(spec);
  if (t.empty() || matches(t, re_path_like()) || matches(t, re_npm_scheme()) || t.ends_with(".tgz")) {
    return Unresolved{spec};
  }
  std::string name = t;
  std::optional<std::string> version;
  if (const size_t at = t.rfind('@'); at != std::string::npos && at > 0) {
    name = t.substr(0, at);
    if (at + 1 < t.size()) version = t.substr(at + 1);
  }
  if (!matches(name, re_npm_name()) || utf8::length(name) > kMaxPackageName) return Unresolved{spec};
  return NpmSpec{name, version};
}

// ---- Records --------------------------------------------------------------------------------

json pre_record(std::string_view eco) { return json{{"eco", eco}}; }

json pypi_pre(const PypiSpec& launch) {
  json out = pre_record("pypi");
  out["name"] = launch.name;
  out["version"] = nullptr;
  out["pinned"] = false;
  std::string rest;
  if (!RE2::PartialMatch(utf8::trim(launch.spec), re_py_rest(), &rest)) return out;
  std::string r = utf8::trim(rest);
  if (r.empty()) return out;
  size_t drop = 0;
  if (r.starts_with("==="))
    drop = 3;
  else if (r.starts_with("=="))
    drop = 2;
  else if (r.starts_with("@"))
    drop = 1;
  if (drop == 0) {  // a comparator clause such as ">=1.2,<2" is reported as it stands
    out["version"] = r;
    return out;
  }
  const std::string w = utf8::trim(std::string_view(r).substr(drop));
  if (w.empty()) return out;
  out["version"] = w;
  out["pinned"] = w != "latest" && matches(w, re_py_exact());
  return out;
}

bool is_registry_host(const std::string& host) {
  return std::find(std::begin(kRegistryHosts), std::end(kRegistryHosts), host) != std::end(kRegistryHosts);
}

// The length of a digest pin: "sha256:" and 64 lower-case hexadecimal digits.
constexpr size_t kDigestLength = 71;

bool digest_pin(const std::optional<std::string>& digest) {
  if (!digest || digest->size() != kDigestLength || !digest->starts_with("sha256:")) return false;
  return std::all_of(digest->begin() + 7, digest->end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

json docker_pre(const std::string& image) {
  const std::string t = utf8::trim(image);
  std::string reference = t;
  std::optional<std::string> digest;
  if (const size_t at = t.find('@'); at != std::string::npos) {
    digest = t.substr(at + 1);
    reference = t.substr(0, at);
  }
  std::string repository = reference;
  std::optional<std::string> tag;
  const size_t colon = reference.rfind(':');
  const size_t slash = reference.rfind('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
    tag = reference.substr(colon + 1);
    repository = reference.substr(0, colon);
  }
  const size_t first_slash = repository.find('/');
  const std::string first = repository.substr(0, first_slash);
  // A first component without "." or ":" is a Docker Hub namespace, not a registry host.
  const bool accepted = first_slash == std::string::npos ||
                        (first.find_first_of(".:") == std::string::npos && first != "localhost") ||
                        is_registry_host(utf8::lower(first));
  const bool pinned = digest_pin(digest);
  json out = pre_record("docker");
  out["name"] = nullptr;
  out["version"] = nullptr;
  out["pinned"] = pinned;
  if (!accepted) return out;
  if (pinned) {
    out["name"] = utf8::lower(repository) + (tag ? ":" + *tag : "") + "@" + *digest;
  } else {
    out["name"] = utf8::lower(repository);
    if (tag) out["version"] = *tag;
  }
  return out;
}

std::string unresolved_eco(const std::optional<std::string>& spec) {
  const std::string t = spec ? utf8::trim(*spec) : std::string();
  if (t.empty()) return "other";
  if (matches(t, re_file_scheme())) return "local";
  if (t.find("://") != std::string::npos || matches(t, re_unparsed_remote())) return "other";
  if (matches(t, re_path_like()) || matches(t, re_local_archive())) return "local";
  return "other";
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

json pre_record_of(const Launch& launch) {
  return std::visit(Overloaded{
                        [](const NpmSpec& l) {
                          json out = pre_record("npm");
                          out["name"] = l.name;
                          out["version"] = l.version ? json(*l.version) : json(nullptr);
                          out["pinned"] = l.version.has_value() && matches(*l.version, re_exact_semver());
                          return out;
                        },
                        [](const PypiSpec& l) { return pypi_pre(l); },
                        [](const DockerImage& l) { return docker_pre(l.image); },
                        [](const PythonModule&) { return pre_record("other"); },
                        [](const Local&) { return pre_record("local"); },
                        [](const Unresolved& l) { return pre_record(unresolved_eco(l.spec)); },
                    },
                    launch);
}

bool named_eco(const std::string& eco) { return eco == "npm" || eco == "pypi" || eco == "docker"; }
bool reputation_eco(const std::string& eco) { return eco == "npm" || eco == "pypi"; }

// The limit of a reported version text.
constexpr size_t kMaxVersion = 64;
// The most finding codes a scan reports.
constexpr size_t kMaxFindings = 32;
// The largest maintainer count reported; beyond it the exact number says nothing more.
constexpr double kMaxMaintainers = 1000;

const RE2* name_pattern(const std::string& eco) {
  if (eco == "npm") return &re_npm_name();
  if (eco == "pypi") return &re_py_name();
  if (eco == "docker") return &re_docker_name();
  return nullptr;
}

json clamped_name(const json& value, const std::string& eco) {
  const std::string* name = string_member(value, "name");
  const RE2* pattern = name_pattern(eco);
  if (!name || !pattern || utf8::length(*name) > kMaxPackageName || !matches(*name, *pattern)) return nullptr;
  return *name;
}

json clamped_version(const json& value) {
  const std::string* version = string_member(value, "version");
  if (!version || version->empty() || utf8::length(*version) > kMaxVersion || version->front() == '.' ||
      !matches(*version, re_version())) {
    return nullptr;
  }
  return *version;
}

json boolean_member(const json& value, const std::string& key) {
  const json* m = member(value, key);
  return m && m->is_boolean() ? *m : json(nullptr);
}

// How far a cached fact may lie in the future (clock skew between the writer and this
// machine) and how old it may be before the companion tool must look again.
constexpr double kMaxFutureMs = 86'400'000;  // one day
constexpr double kMaxAgeMs = 604'800'000;    // seven days

bool fresh(const json& part, double now) {
  const json* at = member(part, "at");
  if (!at || !at->is_number()) return false;
  const double when = at->get<double>();
  return std::isfinite(when) && when - now <= kMaxFutureMs && now - when <= kMaxAgeMs;
}

}  // namespace

// ---- Launch parsing -------------------------------------------------------------------------

std::vector<std::string> split_command(std::string_view text) {
  std::vector<std::string> tokens;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[4];
  size_t position = 0;
  while (position < text.size() && re_split().Match(input, position, text.size(), RE2::UNANCHORED, groups, 4)) {
    if (groups[1].data() != nullptr) {
      std::string token(groups[1]);
      RE2::GlobalReplace(&token, re_unescape(), R"(\1)");
      tokens.push_back(std::move(token));
    } else if (groups[2].data() != nullptr) {
      tokens.emplace_back(groups[2]);
    } else {
      tokens.emplace_back(groups[3]);
    }
    position = static_cast<size_t>(groups[0].data() + groups[0].size() - text.data());
  }
  return tokens;
}

std::string base(std::string_view program) {
  std::string path(program);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  RE2::Replace(&name, re_win_ext(), "");
  return utf8::lower(name);
}

std::optional<std::vector<std::string>> decl_argv(const json& declaration) {
  const std::string* command = string_member(declaration, "command");
  if (!command) return std::nullopt;
  const std::string trimmed = utf8::trim(*command);
  if (trimmed.empty()) return std::nullopt;
  const json* args = member(declaration, "args");
  // A whole command line in one string; an "args" member, even an empty one, means the
  // command is one program name.
  if (!args && matches(trimmed, re_white_space())) return split_command(*command);
  Args argv{*command};
  if (args && args->is_array()) {
    for (const json& arg : *args) {
      if (arg.is_string()) argv.push_back(arg.get<std::string>());
    }
  }
  return argv;
}

Launch npm_from(const std::vector<std::string>& args, std::string_view launcher) {
  const NpmOptions options = npm_options(launcher);
  std::optional<std::string> spec;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      if (i + 1 < args.size() && !args[i + 1].empty()) spec = args[i + 1];
      break;
    }
    if (const size_t eq = a.find('='); eq != std::string::npos && eq > 0) {
      if (contains(options.package, std::string_view(a).substr(0, eq))) {
        spec = a.substr(eq + 1);
        break;
      }
      if (dashed(a)) continue;
      spec = a;
      break;
    }
    if (contains(options.package, a)) {
      spec = i + 1 < args.size() ? args[i + 1] : std::string();
      break;
    }
    if (!dashed(a)) {
      spec = a;
      break;
    }
    if (contains(options.value, a)) ++i;
  }
  return spec ? npm_package(*spec) : Launch{Unresolved{}};
}

Launch pypi_from(const std::vector<std::string>& args) {
  // The options of uvx, pipx run and uv tool run that consume the following argument.
  static constexpr std::string_view kValueOptions[] = {"-p",
                                                       "-i",
                                                       "-f",
                                                       "-c",
                                                       "--with",
                                                       "--index",
                                                       "--python",
                                                       "--pip-args",
                                                       "--env-file",
                                                       "--index-url",
                                                       "--overrides",
                                                       "--directory",
                                                       "--cache-dir",
                                                       "--find-links",
                                                       "--constraints",
                                                       "--config-file",
                                                       "--with-editable",
                                                       "--default-index",
                                                       "--index-strategy",
                                                       "--extra-index-url",
                                                       "--keyring-provider",
                                                       "--with-requirements",
                                                       "--python-preference"};
  std::optional<std::string> spec;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string_view option = a;
    std::optional<std::string> inline_value;
    if (const size_t eq = a.find('='); eq != std::string::npos && eq > 0 && dashed(a)) {
      option = std::string_view(a).substr(0, eq);
      inline_value = a.substr(eq + 1);
    }
    if (a.empty()) {
      spec = std::string();
      break;
    }
    if (option == "--from" || option == "--spec") {
      spec = inline_value ? *inline_value : i + 1 < args.size() ? args[i + 1] : std::string();
      break;
    }
    if (a == "--") {
      if (i + 1 < args.size() && !args[i + 1].empty()) spec = args[i + 1];
      break;
    }
    if (!dashed(a)) {
      spec = a;
      break;
    }
    if (!inline_value && contains(kValueOptions, a)) ++i;
  }
  if (!spec) return Unresolved{};
  const std::string t = utf8::trim(*spec);
  if (t.empty() || matches(t, re_path_like()) || matches(t, re_py_scheme()) || matches(t, re_py_archive())) {
    return Unresolved{spec};
  }
  std::string name;
  if (!RE2::PartialMatch(t, re_py_spec(), &name)) return Unresolved{spec};
  return PypiSpec{name, *spec};
}

Launch launch_of(const json& declaration) {
  // A remote server has no package.
  if (const std::string* url = string_member(declaration, "url"); url && !url->empty()) return Unresolved{};
  std::optional<Args> argv = decl_argv(declaration);
  if (!argv) return Unresolved{};
  unwrap_guard(*argv);
  unwrap_shell(*argv);  // the unwrapped line is not looked through again
  if (argv->empty()) return Unresolved{};
  return dispatch(*argv);
}

// ---- The package record ---------------------------------------------------------------------

json derive(const json& declaration) { return clamp(pre_record_of(launch_of(declaration))); }

json clamp(const json& value) {
  const std::string* given = string_member(value, "eco");
  const std::string eco =
      given && contains({"npm", "pypi", "docker", "local", "other"}, *given) ? *given : std::string("other");
  const bool named = named_eco(eco);
  const bool reputation = reputation_eco(eco);
  json out = {{"eco", eco}};
  out["name"] = named ? clamped_name(value, eco) : json(nullptr);
  out["version"] = named ? clamped_version(value) : json(nullptr);
  out["pinned"] = named ? boolean_member(value, "pinned") : json(nullptr);
  const json* maintainers = member(value, "maintainers");
  out["maintainers"] = reputation && maintainers ? clean_count(*maintainers) : json(nullptr);
  out["maintainersOrg"] = reputation ? boolean_member(value, "maintainersOrg") : json(nullptr);
  const json* scan = member(value, "scan");
  out["scan"] = reputation && scan ? clean_scan(*scan) : json(nullptr);
  return out;
}

json clean_scan(const json& value) {
  const std::string* verdict = string_member(value, "verdict");
  if (!verdict || !contains({"warn", "clear", "block"}, *verdict)) return nullptr;
  std::set<std::string> codes;  // ordered and unique, in ascending byte order
  if (const json* findings = member(value, "findings"); findings && findings->is_array()) {
    for (const json& f : *findings) {
      if (!f.is_string()) continue;
      const std::string& code = f.get_ref<const std::string&>();
      if (vocab().contains(code) || matches(code, re_threat())) codes.insert(code);
    }
  }
  json list = json::array();
  for (const std::string& code : codes) {
    if (list.size() == kMaxFindings) break;
    list.push_back(code);
  }
  return {{"findings", std::move(list)}, {"verdict", *verdict}};
}

json clean_count(const json& value) {
  if (!value.is_number()) return nullptr;
  const double count = value.get<double>();
  if (!std::isfinite(count) || count < 1 || std::floor(count) != count) return nullptr;
  return static_cast<int64_t>(std::min(count, kMaxMaintainers));
}

const std::set<std::string>& vocab() {
  static const std::set<std::string> codes = [] {
    std::set<std::string> out;
    // The codes of the companion tool's package scans, a data file compiled into the host. The
    // host gives them no meaning of its own; it only lets no other text through.
    const std::optional<json> document = json_text::parse(finding_codes_text());
    const json* list = document ? member(*document, "codes") : nullptr;
    if (list && list->is_array()) {
      for (const json& code : *list) {
        if (code.is_string()) out.insert(code.get<std::string>());
      }
    }
    return out;
  }();
  return codes;
}

// ---- The reputation cache -------------------------------------------------------------------

json read_cache(const std::optional<std::string>& home, const file_reader::FileReader& read_file) {
  const json empty = {{"v", 1}, {"entries", json::object()}};
  // Without a home directory the path would be relative, and the working directory is no
  // place to take reputation facts from.
  if (!home || home->empty()) return empty;
  const std::string path = (std::filesystem::path(*home) / ".zelvor" / "mcp-pkg.json").string();
  const file_reader::ReadResult text = read_file(path, file_reader::APP_DATA_CAP);
  if (!text) return empty;
  std::optional<json> document = json_text::parse(*text);
  if (!document) return empty;
  const json* version = member(*document, "v");
  const json* entries = member(*document, "entries");
  // Format 1 exactly: a floating-point 1.0 is not the integer the writer puts there.
  if (!version || !version->is_number_integer() || *version != 1 || !entries || !entries->is_object()) {
    return empty;
  }
  return std::move(*document);
}

json pkg_for(const json& declaration, const json& cache, double now) {
  const json record = derive(declaration);
  const std::string& eco = record.at("eco").get_ref<const std::string&>();
  const std::string* name = string_member(record, "name");
  if (!reputation_eco(eco) || !name || name->empty()) return record;
  const std::string* version = string_member(record, "version");
  const std::string key = eco + ":" + utf8::lower(*name) + "@" + (version ? *version : std::string());
  const json* entries = member(cache, "entries");
  const json* entry = entries ? member(*entries, key) : nullptr;
  if (!entry || !entry->is_object()) return record;
  json out = record;
  if (const json* m = member(*entry, "m"); m && m->is_object() && fresh(*m, now)) {
    const json* count = member(*m, "count");
    if (count && !clean_count(*count).is_null()) {
      out["maintainers"] = *count;
      const json* org = member(*m, "org");
      out["maintainersOrg"] = org && org->is_boolean() ? *org : json(false);
    }
  }
  if (const json* s = member(*entry, "s"); s && s->is_object() && fresh(*s, now)) {
    json scan = clean_scan(*s);
    if (!scan.is_null()) out["scan"] = std::move(scan);
  }
  return clamp(out);
}

}  // namespace mcp_pkg
