#pragma once
// Release versions as Semantic Versioning 2.0.0 writes them: "MAJOR.MINOR.PATCH", an optional
// pre-release ("-rc.1") and optional build metadata ("+abc"). The updater compares the version
// a release announces and the one its signature names with the running version by precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace semver {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// Nothing unless the whole text is a version: numbers without leading zeros, identifiers of
// ASCII letters, digits and "-", none empty.
std::optional<Version> parse(std::string_view text);

// Precedence: negative, zero or positive as `a` is older than, as old as, or newer than `b`.
// A pre-release comes before its release; build metadata plays no part.
int compare(const Version& a, const Version& b);

}  // namespace semver
