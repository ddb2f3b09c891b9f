#include "file_reader.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "private_file.h"
#include "unique_fd.h"
#include "utf8.h"

namespace file_reader {
namespace {

// File systems whose files the kernel makes up as they are read, with no true size.
constexpr std::array<decltype(statfs::f_type), 10> KERNEL_FILE_SYSTEMS{
    PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEBUGFS_MAGIC, TRACEFS_MAGIC,  SECURITYFS_MAGIC,
    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,  EFIVARFS_MAGIC, PSTOREFS_MAGIC,
};

bool kernel_made(int fd) {
  struct statfs fs {};
  // A file system that cannot be asked is not taken for a disk.
  if (fstatfs(fd, &fs) != 0) return true;
  return std::ranges::find(KERNEL_FILE_SYSTEMS, fs.f_type) != KERNEL_FILE_SYSTEMS.end();
}

// The opened descriptor is what gets read, so it is the one checked: a link swapped after the
// check changes nothing.
std::expected<void, ReadError> check_opened(int fd, Cap cap) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(ReadError::Unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError::NotRegular);
  if (cap.origin == Origin::Disk && kernel_made(fd)) return std::unexpected(ReadError::NotRegular);
  // The reported size only lets a file that admits to being too long be refused unread; the
  // read itself stops at the cap whatever the size said.
  if (static_cast<uint64_t>(st.st_size) > cap.bytes) return std::unexpected(ReadError::OverCap);
  return {};
}

}  // namespace

ReadResult read_bytes(const std::string& path, Cap cap) {
  // Non-blocking: opening a FIFO without a writer, or a device, must not wait.
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadError::Missing : ReadError::Unreadable);
  }
  TRY(check_opened(file.get(), cap));
  // One byte past the cap tells a file that is too long from one that fits exactly.
  auto bytes = private_file::read_up_to(file.get(), cap.bytes + 1);
  if (!bytes) return std::unexpected(ReadError::Unreadable);
  if (bytes->size() > cap.bytes) return std::unexpected(ReadError::OverCap);
  return std::move(*bytes);
}

ReadResult read_text(const std::string& path, Cap cap) {
  auto bytes = read_bytes(path, cap);
  if (bytes && !utf8::valid(*bytes)) return std::unexpected(ReadError::NotText);
  return bytes;
}

}  // namespace file_reader
