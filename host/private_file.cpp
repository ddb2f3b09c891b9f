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

// Opens a regular file without blocking on a FIFO or device and without becoming its
// controlling terminal; gives its size.
std::expected<uint64_t, int> open_regular(const std::string& path, UniqueFd& file) {
  file.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return std::unexpected(errno);
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return std::unexpected(errno);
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
  auto staged = TRY(Staged::create(path));
  TRY(staged.write(contents));
  return staged.commit(mode);
}

Result<Staged> Staged::create(const std::string& path) {
  // A hidden name beside the target keeps the rename within one file system.
  std::string temp = directory_of(path) + "/." + name_of(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkostemp creates the file owner-only (0600).
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return Staged(path, std::string(name.data()), UniqueFd(fd));
}

Staged::Staged(Staged&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)) {}

Staged::~Staged() {
  fd_.reset();
  if (!committed_) unlink(temp_.c_str());
}

Result<void> Staged::write(std::string_view piece) {
  if (!fd_) return fail(os_error_text(EBADF));
  return write_all(fd_.get(), piece);
}

Result<void> Staged::finish() {
  if (!fd_) return {};
  const bool synced = fsync(fd_.get()) == 0;
  const int sync_error = errno;
  const bool closed = close(fd_.release()) == 0;
  if (!synced) return fail(os_error_text(sync_error));
  if (!closed) return fail(os_error_text(errno));
  return {};
}

Result<void> Staged::set_mode(mode_t mode) {
  if (fd_) {
    if (fchmod(fd_.get(), mode) != 0) return fail(os_error_text(errno));
    return {};
  }
  // Once closed the file is reached by its name again; never through a link put in its place.
  const UniqueFd file(open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file || fchmod(file.get(), mode) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> Staged::commit(mode_t mode) {
  TRY(set_mode(mode));
  TRY(finish());
  if (rename(temp_.c_str(), path_.c_str()) != 0) return fail(os_error_text(errno));
  committed_ = true;
  // Make the rename itself durable; a failure here loses nothing, so it is not reported.
  if (const UniqueFd dir(open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) fsync(dir.get());
  return {};
}

std::expected<Head, int> read_head(const std::string& path, const std::function<size_t(uint64_t size)>& limit) {
  UniqueFd file;
  auto size = TRY(open_regular(path, file));
  auto bytes = TRY(read_up_to(file.get(), limit(size)));
  return Head{std::move(bytes), size};
}

}  // namespace private_file
