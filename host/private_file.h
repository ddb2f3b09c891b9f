#pragma once
// The host's one writer for the configuration and state files it keeps (the user
// configuration, the recorded console, the agent's and the clipboard guard's files). They are
// read back through the one bounded reader (file_reader).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"
#include "unique_fd.h"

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

// A file written in pieces under a hidden temporary name beside `path`, owner-only (mode
// 0600) while it is written and checked, that takes `path`'s place only when committed and is
// removed otherwise: the updater streams a release into one, so a large download is never
// held in memory and a refused one leaves nothing behind.
class Staged {
 public:
  // Creates the temporary file in `path`'s directory, which must exist.
  static Result<Staged> create(const std::string& path);
  Staged(Staged&& other) noexcept;
  Staged& operator=(Staged&&) = delete;
  ~Staged();

  // The temporary file, for reading or running it before it is committed.
  const std::string& temp_path() const { return temp_; }
  Result<void> write(std::string_view piece);
  // Flushes the bytes to disk and closes the file, so it can be read and run; nothing can be
  // written after it.
  Result<void> finish();
  // Sets the temporary file's permission bits exactly (whatever the umask).
  Result<void> set_mode(mode_t mode);
  // Finishes the file if needed, gives it `mode` and renames it over the target.
  Result<void> commit(mode_t mode);

 private:
  Staged(std::string path, std::string temp, UniqueFd fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  std::string path_;
  std::string temp_;
  UniqueFd fd_;
  bool committed_ = false;
};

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
