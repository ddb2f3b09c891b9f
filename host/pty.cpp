#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pty {
namespace {

// A pts path is "/dev/pts/N"; this is ample.
constexpr size_t SLAVE_PATH_MAX = 128;

Result<void> os_failure() { return fail(os_error_text(errno)); }

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Waits for the descriptor to become ready for `events`; false when the wait timed out.
bool wait_ready(int fd, short events, int timeout_ms) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc != 0;  // ready, hung up or failed: the next call says which
  }
}

// A read that waits until the deadline at most (for ever without one).
std::optional<size_t> read_until(const UniqueFd& master, std::span<char> into,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    const ssize_t n = read(master.get(), into.data(), into.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::nullopt;  // EIO: the last slave holder has gone
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd p{master.get(), POLLIN, 0};
    const int rc = poll(&p, 1, timeout_ms);
    if (rc < 0 && errno != EINTR) return std::nullopt;
    if (rc == 0) return 0;
    // A hang-up with nothing left to read is the end; a read would say EIO, but a closed
    // descriptor (POLLNVAL) says nothing at all.
    if (rc > 0 && (p.revents & POLLNVAL)) return std::nullopt;
  }
}

}  // namespace

Result<UniqueFd> duplicate(const UniqueFd& original) {
  const int fd = fcntl(original.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

Result<Pair> open_pair(uint16_t rows, uint16_t cols) {
  Pair pair;
  pair.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) return fail(os_error_text(errno));
  if (grantpt(pair.master.get()) != 0 || unlockpt(pair.master.get()) != 0) return fail(os_error_text(errno));
  std::array<char, SLAVE_PATH_MAX> path{};
  if (const int rc = ptsname_r(pair.master.get(), path.data(), path.size()); rc != 0) return fail(os_error_text(rc));
  pair.slave_path = path.data();
  // The host keeps the slave open until the child has it, so the master never sees a hang-up
  // before the agent started; the host never takes it as its controlling terminal.
  pair.slave = UniqueFd(open(pair.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.slave) return fail(os_error_text(errno));
  TRY(set_size(pair.master, rows, cols));
  const int flags = fcntl(pair.master.get(), F_GETFL);
  if (flags < 0 || fcntl(pair.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return pair;
}

Result<void> set_size(const UniqueFd& master, uint16_t rows, uint16_t cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (ioctl(master.get(), TIOCSWINSZ, &size) != 0) return os_failure();
  return {};
}

Result<pid_t> spawn(const Pair& pair, const Spawn& request) {
  if (request.program.empty() || request.program[0] != '/') {
    return fail("program path must be absolute: " + request.program);
  }
  SpawnSetup setup;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // A new session first: opening the terminal afterwards, without O_NOCTTY, makes it the
  // session's controlling terminal, so the agent gets job control and ^C works as in any
  // terminal. glibc performs setsid before the file actions.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addchdir_np(&setup.actions, request.cwd.c_str());
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, pair.slave_path.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, STDIN_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  std::vector<std::string> argv_strings{request.program};
  argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(request.env);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

std::optional<size_t> read_some(const UniqueFd& master, std::span<char> into) {
  return read_until(master, into, std::nullopt);
}

std::optional<size_t> read_before(const UniqueFd& master, std::span<char> into,
                                  std::chrono::steady_clock::time_point deadline) {
  return read_until(master, into, deadline);
}

Result<void> write_all(const UniqueFd& master, std::string_view data, std::chrono::milliseconds stall_limit) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(master.get(), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return os_failure();
    if (!wait_ready(master.get(), POLLOUT, static_cast<int>(stall_limit.count()))) {
      return fail("the agent is not reading its input");
    }
  }
  return {};
}

void Child::wait() {
  siginfo_t info{};
  // Wait without reaping first: until the reap below, under the mutex, the pid stays taken,
  // so a concurrent kill_group signals this process group and nobody else's.
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

Result<void> Child::kill_group() {
  std::lock_guard lock(mutex_);
  if (reaped_) return {};
  if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH) return os_failure();
  return {};
}

}  // namespace pty
