#include "private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

namespace private_file {
namespace {

constexpr mode_t OWNER_ONLY = 0600;
constexpr size_t READ_BLOCK = 64 * 1024;

// Closes a descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<void> write_all(int fd, std::string_view contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

// Writes and flushes the temporary file; the caller renames or removes it.
Result<void> fill_temporary(int fd, std::string_view contents, mode_t mode) {
  // mkostemp creates 0600; fchmod makes it exactly `mode` whatever the umask.
  if (fchmod(fd, mode) != 0) return fail(os_error_text(errno));
  if (auto written = write_all(fd, contents); !written) return written;
  if (fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

// Opens a regular file without blocking on a FIFO or device and without becoming its
// controlling terminal; gives its size.
std::expected<uint64_t, int> open_regular(const std::string& path, Fd& file) {
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::expected<std::string, int> read_up_to(int fd, size_t limit) {
  std::string bytes;
  std::array<char, READ_BLOCK> block;
  while (bytes.size() < limit) {
    const ssize_t n = read(fd, block.data(), std::min(block.size(), limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    bytes.append(block.data(), static_cast<size_t>(n));
  }
  return bytes;
}

Result<void> write_private(const std::string& path, std::string_view contents) {
  return replace_file(path, contents, OWNER_ONLY);
}

Result<void> replace_file(const std::string& path, std::string_view contents, mode_t mode) {
  const std::string dir = directory_of(path);
  // A hidden name beside the target keeps the rename within one file system.
  std::string temp = dir + "/." + name_of(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  Fd file{mkostemp(name.data(), O_CLOEXEC)};
  if (file.fd < 0) return fail(os_error_text(errno));
  temp.assign(name.data());
  auto filled = fill_temporary(file.fd, contents, mode);
  if (filled && close(std::exchange(file.fd, -1)) != 0) filled = fail(os_error_text(errno));
  if (filled && rename(temp.c_str(), path.c_str()) != 0) filled = fail(os_error_text(errno));
  if (!filled) {
    unlink(temp.c_str());
    return filled;
  }
  // Make the rename itself durable; a failure here loses nothing, so it is not reported.
  if (Fd d{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; d.fd >= 0) fsync(d.fd);
  return {};
}

std::expected<std::string, int> read_regular(const std::string& path, size_t max_bytes) {
  Fd file;
  if (auto opened = open_regular(path, file); !opened) return std::unexpected(opened.error());
  // One byte past the cap tells a file that is too long from one that fits exactly.
  auto bytes = read_up_to(file.fd, max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1);
  if (bytes && bytes->size() > max_bytes) return std::unexpected(EFBIG);
  return bytes;
}

std::expected<Head, int> read_head(const std::string& path, const std::function<size_t(uint64_t size)>& limit) {
  Fd file;
  auto size = open_regular(path, file);
  if (!size) return std::unexpected(size.error());
  auto bytes = read_up_to(file.fd, limit(*size));
  if (!bytes) return std::unexpected(bytes.error());
  return Head{std::move(*bytes), *size};
}

}  // namespace private_file
