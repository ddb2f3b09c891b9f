#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "utf8.h"

extern char** environ;

namespace child_process {
namespace {

constexpr size_t READ_BLOCK = 16 * 1024;         // one read from an output pipe
constexpr size_t CAPTURE_CAP = 8 * 1024 * 1024;  // most bytes kept from one stream
constexpr milliseconds STATUS_POLL{20};          // between checks whether the child ended
constexpr milliseconds READER_GRACE{500};        // longest wait for a reader after the end
constexpr milliseconds GRACE_POLL{10};

// Directories searched for well-known system programs: the system's own, never the user's
// PATH, so a program planted in a writable directory is never run in their place.
constexpr std::array<const char*, 4> SYSTEM_DIRS = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// Writes to a child that has already ended must fail with EPIPE, not end the host.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Bytes gathered from one pipe, shared between the caller and the reader thread; it lives as
// long as the longer-lived of the two, so a reader outliving the call is harmless.
struct Capture {
  std::mutex mutex;
  std::string bytes;
  std::atomic<bool> done{false};
};

void read_pipe(int fd, std::shared_ptr<Capture> capture) {
  std::array<char, READ_BLOCK> block;
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(capture->mutex);
    if (capture->bytes.size() + static_cast<size_t>(n) > CAPTURE_CAP) break;
    capture->bytes.append(block.data(), static_cast<size_t>(n));
  }
  close(fd);
  capture->done = true;
}

// Nothing when no thread can be made (the system is out of threads or memory); the descriptor
// is closed then.
std::shared_ptr<Capture> start_reader(int fd) {
  auto capture = std::make_shared<Capture>();
  try {
    std::thread(read_pipe, fd, capture).detach();
  } catch (const std::system_error&) {
    close(fd);
    return nullptr;
  }
  return capture;
}

void wait_for_reader(const std::shared_ptr<Capture>& capture) {
  const auto since = std::chrono::steady_clock::now();
  while (!capture->done && std::chrono::steady_clock::now() - since < READER_GRACE) {
    std::this_thread::sleep_for(GRACE_POLL);
  }
}

std::string take(const std::shared_ptr<Capture>& capture) {
  std::lock_guard lock(capture->mutex);
  return utf8::lossy(capture->bytes);
}

struct Pipe {
  int read = -1;
  int write = -1;
  Result<void> open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    read = fds[0];
    write = fds[1];
    return {};
  }
  void close_both() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

std::vector<char*> c_strings(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<char*> out;
  out.push_back(const_cast<char*>(first.c_str()));
  for (const auto& s : rest) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A standard stream of the child: /dev/null, or the host's own.
constexpr int DEV_NULL = -1;
constexpr int INHERITED = -2;

// Whether the child leads a process group of its own, so that everything it starts can be
// ended with it.
enum class Group { Own, Hosts };

// Spawns the program with the given descriptors as its standard streams (or DEV_NULL, or
// INHERITED). Every other descriptor of the host is closed in the child, and SIGPIPE, which
// the host ignores, is back to its default there: an ignored signal would outlive the exec.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& env, int in, int out, int err, Group group,
                    const std::optional<std::string>& working_dir = std::nullopt) {
  if (program.empty() || program[0] != '/') return fail("program path must be absolute: " + program);
  ignore_sigpipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int streams[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, streams[target], target);
    } else if (streams[target] == DEV_NULL) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (group == Group::Own) {
    posix_spawnattr_setpgroup(&attributes, 0);  // the group is named after the child's pid
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
  auto argv = c_strings(program, args);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

// Writes the input in non-blocking steps until it is all written, the reading end is closed,
// or the caller says stop (the child has ended or was killed: a descendant may still hold
// the pipe open without ever reading it).
void write_all(int fd, const std::string& data, const std::atomic<bool>& stop) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  while (done < data.size() && !stop) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(STATUS_POLL.count()));
    } else {
      return;  // the child closed its input; what it read is what it gets
    }
  }
}

// Kills the child's whole process group (whatever it started too, so no descendant keeps its
// output pipe open), then reaps the child. Errors are ignored: the child may just have ended.
void kill_and_reap(pid_t pid) {
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the child until the deadline; kills and reaps it after. Returns whether it exited
// with status 0, and whether it was killed.
std::pair<bool, bool> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return {WIFEXITED(status) && WEXITSTATUS(status) == 0, false};
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(STATUS_POLL);
  }
  kill_and_reap(pid);
  return {false, true};
}

}  // namespace

Result<Finished> run(const Request& request) {
  Pipe in, out, err;
  if (request.input) {
    TRY(in.open());
  }
  if (auto r = out.open(); !r) {
    in.close_both();
    return fail(r.error());
  }
  if (request.capture_stderr) {
    if (auto r = err.open(); !r) {
      in.close_both();
      out.close_both();
      return fail(r.error());
    }
  }
  auto pid =
      spawn(request.program, request.args, request.env, in.read, out.write, err.write, Group::Own, request.working_dir);
  // The child holds its own copies now; the host keeps only its ends.
  for (int* fd : {&in.read, &out.write, &err.write}) {
    if (*fd >= 0) close(*fd), *fd = -1;
  }
  if (!pid) {
    in.close_both();
    out.close_both();
    err.close_both();
    return fail(pid.error());
  }
  auto out_capture = start_reader(out.read);
  std::shared_ptr<Capture> err_capture;
  if (out_capture && err.read >= 0) err_capture = start_reader(err.read);
  if (!out_capture || (err.read >= 0 && !err_capture)) {
    // Without a reader the child could block on a full pipe: it is not let run unwatched.
    if (!out_capture && err.read >= 0) close(err.read);
    in.close_both();
    kill_and_reap(*pid);
    return fail("no thread for the program's output");
  }
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  // The input is written on a thread of its own: a child that reads nothing must still meet
  // its deadline rather than leave the host blocked on a full pipe.
  std::thread writer;
  std::atomic<bool> stop_writing{false};
  if (request.input) {
    try {
      writer = std::thread([fd = in.write, &input = *request.input, &stop_writing] {
        write_all(fd, input, stop_writing);
        close(fd);
      });
    } catch (const std::system_error&) {
      // A child given only part of its input would act on the wrong thing: it is ended.
      in.close_both();
      kill_and_reap(*pid);
      return fail("no thread for the program's input");
    }
  }
  const auto [exited_ok, timed_out] = wait_until(*pid, deadline);
  stop_writing = true;
  if (writer.joinable()) writer.join();
  wait_for_reader(out_capture);
  if (err_capture) wait_for_reader(err_capture);
  Finished finished;
  finished.exited_ok = exited_ok;
  finished.timed_out = timed_out;
  finished.out = take(out_capture);
  if (err_capture) finished.err = take(err_capture);
  return finished;
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& args) {
  // Like any program the user starts, it shares the host's standard streams: a link opener's
  // complaints, or the diagnostics of the application started again by a restart, reach the
  // same place as the host's own.
  auto pid = TRY(spawn(program, args, std::nullopt, INHERITED, INHERITED, INHERITED, Group::Hosts));
  std::thread([child = pid] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::string without_deleted_mark(std::string link) {
  constexpr std::string_view MARK = " (deleted)";
  if (link.ends_with(MARK)) link.resize(link.size() - MARK.size());
  return link;
}

std::string own_executable() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return {};
  return without_deleted_mark(std::string(path, static_cast<size_t>(n)));
}

std::optional<std::string> system_program(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (const char* dir : SYSTEM_DIRS) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

std::optional<std::string> path_program(const std::string& name, const std::string& search_path) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const std::string dir = search_path.substr(start, end - start);
    if (dir.starts_with('/')) {
      const std::string path = dir + "/" + name;
      struct stat info {};
      if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0) return path;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> default_runner(const std::string& program, const std::vector<std::string>& args,
                                          milliseconds timeout) {
  std::optional<std::string> path = program.find('/') == std::string::npos ? system_program(program) : program;
  if (!path) return std::nullopt;
  auto finished = run({.program = *path, .args = args, .timeout = timeout});
  if (!finished) return std::nullopt;
  if (!finished->exited_ok && finished->out.empty()) return std::nullopt;
  return std::move(finished->out);
}

}  // namespace child_process
