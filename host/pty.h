#pragma once
// The pseudo-terminal layer: open a terminal pair, start a program on its slave side, read,
// write, resize, wait and kill. Every descriptor it opens is close-on-exec, the program is
// given as an absolute path with its argv (never a shell), and a child is waited for by its
// own pid, never by waitpid(-1), so other modules' children are left alone.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "unique_fd.h"

namespace pty {

// A second descriptor of the same open terminal (close-on-exec).
Result<UniqueFd> duplicate(const UniqueFd& fd);

// The two sides of a new pseudo-terminal. The master side is non-blocking: the reader waits
// in poll, and a writer facing an agent that stops reading gives up instead of hanging.
struct Pair {
  UniqueFd master;
  UniqueFd slave;
  std::string slave_path;
};

Result<Pair> open_pair(uint16_t rows, uint16_t cols);

// Sets the terminal size (pixel sizes 0); the foreground program gets SIGWINCH.
Result<void> set_size(const UniqueFd& master, uint16_t rows, uint16_t cols);

struct Spawn {
  std::string program;            // absolute path
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // the whole environment, "NAME=value" each
  std::string cwd;
};

// Starts the program as the leader of a new session whose controlling terminal is the pair's
// slave side (standard input, output and error). Signal dispositions and the signal mask are
// reset, so the agent does not inherit the host's ignored SIGPIPE. Only the slave is passed
// on: every other descriptor of the host is closed in the child.
Result<pid_t> spawn(const Pair& pair, const Spawn& request);

// Reads what is there, waiting for it: some bytes, or nothing at the end of the terminal's
// output (every slave holder gone) or on a read error.
std::optional<size_t> read_some(const UniqueFd& master, std::span<char> into);
// The same, waiting until `deadline` at most: 0 when nothing arrived by then.
std::optional<size_t> read_before(const UniqueFd& master, std::span<char> into,
                                  std::chrono::steady_clock::time_point deadline);

// Writes every byte. It gives up with an error when the terminal takes nothing for
// `stall_limit` (the agent no longer reads its input), so the caller never hangs.
Result<void> write_all(const UniqueFd& master, std::string_view data, std::chrono::milliseconds stall_limit);

// The agent process: waited for by its pid, and killable with its whole process group for as
// long as it has not been reaped (until then its pid, which is also its group's id, cannot be
// given to another process, so the signal cannot reach a stranger).
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }

  // Blocks until the process has ended, then reaps it. Its exit status is not used.
  void wait();
  // Sends SIGKILL to the process group. An already reaped process is not signalled and
  // counts as ended; a refused signal is an error.
  Result<void> kill_group();

 private:
  const pid_t pid_;
  std::mutex mutex_;  // orders the reap against a kill
  bool reaped_ = false;
};

}  // namespace pty
