#pragma once
// Package identity of MCP servers: what an agent's server declaration launches (an npm or PyPI
// package, a python module, a container image, a local program) and the package record the
// device inventory reports for it, completed from the reputation cache that the companion
// command-line tool keeps in the per-user directory.
//
// Everything but `read_cache` is a pure function of its arguments and never fails: a
// declaration that fits no rule is `Unresolved`, and every record leaves through `clamp`, the
// whitelist of members, names, versions and finding codes.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_reader.h"

namespace mcp_pkg {

using json = nlohmann::json;

// The analysed launch.
struct NpmSpec {  // an npm launcher naming a valid npm package, optionally "@version"
  std::string name;
  std::optional<std::string> version;
  bool operator==(const NpmSpec&) const = default;
};
struct PypiSpec {    // a PyPI launcher naming a requirement
  std::string name;  // the project name as written
  std::string spec;  // the requirement as found, untrimmed
  bool operator==(const PypiSpec&) const = default;
};
struct PythonModule {  // python -m <module>
  bool operator==(const PythonModule&) const = default;
};
struct DockerImage {  // docker run / podman run <image>
  std::string image;  // as written
  bool operator==(const DockerImage&) const = default;
};
struct Local {  // a local script or program
  bool operator==(const Local&) const = default;
};
struct Unresolved {  // everything else
  // The launcher argument taken as the package spec when it was not accepted as a package.
  std::optional<std::string> spec;
  bool operator==(const Unresolved&) const = default;
};
using Launch = std::variant<NpmSpec, PypiSpec, PythonModule, DockerImage, Local, Unresolved>;

// The shell-like tokenizer of one command line: double-quoted runs (backslash escapes the next
// character), single-quoted runs (literal) and bare runs of non-white-space.
std::vector<std::string> split_command(std::string_view text);

// The executable's base name: after the last "/" or "\", without ".exe", ".cmd" or ".bat",
// lower-cased ("C:\Tools\NPX.CMD" → "npx").
std::string base(std::string_view program);

// The argument vector of a declaration: its "command" (which must be a string that is not
// blank) followed by the string elements of "args"; a whole command line in "command" with no
// "args" member is split. Nothing when there is no usable command.
std::optional<std::vector<std::string>> decl_argv(const json& declaration);

// The package spec of an npm launch, given the arguments after the launcher and the launcher's
// name ("npx", "bunx", "pnpx", "npm exec", "pnpm dlx", "yarn dlx"); `NpmSpec` or `Unresolved`.
Launch npm_from(const std::vector<std::string>& args, std::string_view launcher);

// The requirement of a PyPI launch (uvx, pipx run, uv tool run), given the arguments after the
// launcher; `PypiSpec` or `Unresolved`.
Launch pypi_from(const std::vector<std::string>& args);

// What a declaration launches: a remote "url" has no package; the guard wrapper and one level
// of shell wrapper are looked through; then the launcher decides.
Launch launch_of(const json& declaration);

// The package record of a declaration, already passed through `clamp`: an object with exactly
// the members eco, maintainers, maintainersOrg, name, pinned, scan and version.
json derive(const json& declaration);

// The output whitelist: a fresh record holding only what of `value` is well-formed for its
// ecosystem; any other value gives eco "other" and six nulls.
json clamp(const json& value);

// A scan object {"findings", "verdict"} with only known finding codes (sorted, unique, at most
// 32), or null when the verdict is not "warn", "clear" or "block".
json clean_scan(const json& value);

// A maintainer count: a finite whole number of at least 1, capped at 1000; otherwise null.
json clean_count(const json& value);

// The finding codes a scan may carry (besides "threat-N" codes), built once from the embedded
// list "data/mcp_finding_codes.json".
const std::set<std::string>& vocab();

// The embedded text of that list (generated at build time from the data file).
std::string_view finding_codes_text();

// The container registries whose image names are reported, lower case, compared exactly with
// the lower-cased first component of an image reference: Docker Hub (three names), GitHub,
// Google, Quay, Amazon public, Microsoft, GitLab and the Kubernetes project. Other registries
// may be private hosts whose names say something about the organisation, so their images are
// reported without a name.
inline constexpr std::string_view kRegistryHosts[] = {
    "docker.io",      "index.docker.io",   "registry-1.docker.io", "ghcr.io",         "gcr.io", "quay.io",
    "public.ecr.aws", "mcr.microsoft.com", "registry.gitlab.com",  "registry.k8s.io",
};

// The reputation cache "mcp-pkg.json" in the directory ".zelvor" of the home directory, when it
// is of format 1 and has an "entries" object; otherwise (and always without a home directory)
// the empty cache {"entries": {}, "v": 1}.
json read_cache(const std::optional<std::string>& home, const file_reader::FileReader& read_file);

// The package record of a declaration with the fresh maintainer and scan facts of its cache
// entry (npm and PyPI packages only). `now` is in milliseconds since the Unix epoch.
json pkg_for(const json& declaration, const json& cache, double now);

}  // namespace mcp_pkg
