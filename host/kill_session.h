#pragma once
// Kill verdicts from outside: a companion tool drops the small file "kill-session" into the
// per-user configuration directory, holding {"ts": <milliseconds since the epoch>}. The
// watcher reads and deletes it every 600 ms and ends the agent session for a verdict that is
// at most a minute old. Its pass is a pure function of a file reader, a remover and a clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kill_session {

inline constexpr std::chrono::milliseconds WATCH_PERIOD{600};
// A verdict older than this is dropped: the companion wrote it for a session long gone.
inline constexpr int64_t FRESH_FOR_MS = 60'000;
// A verdict is a few dozen bytes; anything past this is not one.
inline constexpr size_t FILE_CAP = 4096;

// (path) → the file's text, or nothing when it cannot be read as text.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
using FileRemover = std::function<void(const std::string& path)>;
// Milliseconds since the Unix epoch.
using Clock = std::function<int64_t()>;

// The real reader: opens the file without following a symbolic link and without blocking on
// a FIFO, accepts only a regular file, reads at most FILE_CAP bytes and requires UTF-8. An
// oversized file reads as the empty text (it was read, so it is deleted, and it is no
// verdict).
std::optional<std::string> read_verdict_file(const std::string& path);

// The real clock; 0 when the clock reads earlier than the epoch.
int64_t now_ms();

// Whether the text is a verdict for now: one JSON object whose "ts" is an integer that fits
// a signed 64-bit integer and lies at most FRESH_FOR_MS before now (a future ts passes).
bool is_fresh_verdict(std::string_view text, int64_t now);

// One pass: read the file (an unreadable one stays in place), delete it whatever it holds,
// and tell whether it held a fresh verdict.
bool pass(const std::string& path, const FileReader& read, const FileRemover& remove, const Clock& clock);

}  // namespace kill_session
