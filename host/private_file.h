#pragma once
// The host's one writer for the configuration and state files it keeps (the user
// configuration, the recorded console, the agent's and the clipboard guard's files), and the
// matching reader for those files.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace private_file {

// Writes `contents` as the whole new content of `path`, readable and writable by the owner
// only (mode 0600). The bytes go to a temporary file in the same directory first, are flushed
// to disk and then renamed over `path`, so a reader sees either the old file or the new one,
// never a half-written one, and a failed write leaves the old content in place.
// The directory must exist; the writer creates none. Failure: the operating-system error text
// of the step that failed ("<description> (os error N)").
Result<void> write_private(const std::string& path, std::string_view contents);

// The same atomic replacement with the permission bits `mode` (exactly, whatever the umask),
// for a file that is not private: the updater installs a new executable this way.
Result<void> replace_file(const std::string& path, std::string_view contents, mode_t mode);

// Reads the whole of a regular file. The error is the errno of the failing step; a path that
// is not a regular file (a directory, a FIFO, a device) gives EINVAL without blocking, so a
// FIFO planted in place of a state file can never hang the reader. A file longer than
// `max_bytes` gives EFBIG, having read only one byte past the cap.
std::expected<std::string, int> read_regular(const std::string& path, size_t max_bytes = SIZE_MAX);

// Reads an open descriptor until its end or until `limit` bytes are read, whichever comes
// first; the error is the errno of the failing read. The read loop of every file reader.
std::expected<std::string, int> read_up_to(int fd, size_t limit);

// The beginning of a regular file, for readers of files that may be large: at most
// `limit(size)` bytes, where size is the file's size when it was opened, and that size.
struct Head {
  std::string bytes;
  uint64_t size = 0;
};
std::expected<Head, int> read_head(const std::string& path, const std::function<size_t(uint64_t size)>& limit);

}  // namespace private_file
