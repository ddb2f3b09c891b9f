#pragma once
// Ending the process when it cannot go on (no thread to start, no configuration to run with):
// a leaf, so any module may stop the program without depending on start-up.
#include <string>

namespace fatal {

// The exit status of a failed start.
inline constexpr int FAILURE_STATUS = 101;

// Ends the process at once, after writing "[zelvor] " and the text to standard error, with the
// status of a failed start. Background threads may still run, so no exit handlers run.
[[noreturn]] void stop(const std::string& text);

}  // namespace fatal
