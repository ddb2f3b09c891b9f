#include "kill_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "json_text.h"
#include "utf8.h"

namespace kill_session {

std::optional<std::string> read_verdict_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string bytes;
  bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  while (readable && bytes.size() <= FILE_CAP) {
    char block[FILE_CAP + 1];
    const ssize_t n = read(fd, block, FILE_CAP + 1 - bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readable = false;
    if (n <= 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  close(fd);
  if (!readable) return std::nullopt;
  if (bytes.size() > FILE_CAP) return std::string();
  if (!utf8::valid(bytes)) return std::nullopt;
  return bytes;
}

int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

bool is_fresh_verdict(std::string_view text, int64_t now) {
  const auto doc = json_text::parse(text);
  if (!doc || !doc->is_object()) return false;
  const auto ts = doc->find("ts");
  if (ts == doc->end()) return false;
  int64_t stamp = 0;
  if (ts->is_number_unsigned()) {
    const auto value = ts->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    stamp = static_cast<int64_t>(value);
  } else if (ts->is_number_integer()) {
    stamp = ts->get<int64_t>();
  } else {
    return false;
  }
  int64_t age = 0;
  if (__builtin_sub_overflow(now, stamp, &age)) return false;  // ts so far back it overflows: stale
  return age <= FRESH_FOR_MS;
}

bool pass(const std::string& path, const FileReader& read, const FileRemover& remove, const Clock& clock) {
  const auto text = read(path);
  if (!text) return false;
  remove(path);
  return is_fresh_verdict(*text, clock());
}

}  // namespace kill_session
