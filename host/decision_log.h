#pragma once
// The decision log "audit.jsonl": one compact JSON record per line, appended only. The page's
// decisions (native_log) and the clipboard guard's alerts share the file, from different
// threads, with no lock: each record reaches the file as one whole line in one write.
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace decision_log {

inline constexpr const char* FILE_NAME = "audit.jsonl";

// The line for one record: compact JSON, keys in ascending byte order at every depth, then
// one line feed.
std::string line(const nlohmann::json& record);

// Appends the record to "audit.jsonl" in the directory, creating the directory (with its
// parents) and the file as needed. The file is created owner-only (0600). Anything but a
// regular file at the path (a FIFO, a device, a socket) is refused without waiting, with
// "audit.jsonl is not a regular file" or the system's text for a FIFO nobody reads. Any other
// error is the system's error text of the first failing step.
Result<void> append(const std::string& dir, const nlohmann::json& record);

}  // namespace decision_log
