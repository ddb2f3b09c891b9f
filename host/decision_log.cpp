#include "decision_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "json_text.h"
#include "unique_fd.h"

namespace decision_log {
namespace {

// The log records what a developer sent and what the detection engine found in it, so only
// its owner may read it.
constexpr mode_t LOG_MODE = 0600;

Result<void> make_directories(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

}  // namespace

std::string line(const nlohmann::json& record) { return json_text::compact(record) + "\n"; }

Result<void> append(const std::string& dir, const nlohmann::json& record) {
  TRY(make_directories(dir));
  const std::string path = dir + "/" + FILE_NAME;
  // Non-blocking: the directory is the user's, and anything running as the user (the agent
  // among them) can put a FIFO where the log goes; opening one for writing would wait for a
  // reader for ever, and the window's thread writes the page's decisions.
  const UniqueFd file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, LOG_MODE));
  if (!file) return fail(os_error_text(errno));
  // A FIFO that has a reader, a device or a socket opens at once, but a write to one can still
  // wait (or go somewhere else entirely): only a regular file is the log.
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(FILE_NAME) + " is not a regular file");
  const int fd = file.get();
  const std::string text = line(record);
  // One write on an append descriptor: the system places the whole line at the end of the
  // file, so lines of concurrent writers never interleave.
  ssize_t written;
  do {
    written = write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  const int write_error = errno;
  if (written < 0) return fail(os_error_text(write_error));
  if (static_cast<size_t>(written) != text.size()) return fail(os_error_text(ENOSPC));
  return {};
}

}  // namespace decision_log
