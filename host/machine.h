#pragma once
// The inventory's view of the machine. Every collector takes one as a parameter instead of
// touching the system itself, so its logic runs over a fake home and fake programs in tests,
// and over the operating-system name of another platform ("darwin", "win32") just as well.
// `real_view` is the running machine.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_reader.h"
#include "platform.h"

namespace machine {

// (program, arguments, time-out) → what the program printed, or nothing when it printed
// nothing and failed, or could not start.
using child_process::CommandRunner;

// (name) → an environment variable, nothing when unset or not Unicode.
using platform::EnvReader;

// (path, cap) → a file's whole text, or why it was not read: not a regular file on disk, over
// its cap, not UTF-8 text.
using file_reader::FileReader;

// A monotonic clock: budgets and deadlines are measured on it.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What a directory entry is by its own type; a symbolic link's target is not looked at.
enum class EntryKind { Directory, Symlink, Other };

struct DirEntry {
  std::string name;  // as the system gives it: bytes, not necessarily UTF-8
  EntryKind kind = EntryKind::Other;
};

// One step of a directory listing: an entry, the end, or an error that ends the listing.
struct DirStep {
  enum class Kind { Entry, End, Error };
  Kind kind = Kind::End;
  DirEntry entry;  // for Kind::Entry
};

// An open directory read one entry at a time, so a caller with a budget can stop early. The
// entries "." and ".." are never given.
class DirListing {
 public:
  virtual ~DirListing() = default;
  virtual DirStep next() = 0;
};

// (path) → an open listing, nothing when the directory cannot be opened.
using DirLister = std::function<std::unique_ptr<DirListing>(const std::string& path)>;

// What is at a path, symbolic links followed.
enum class PathKind { Missing, Directory, File, Other };
using PathProbe = std::function<PathKind(const std::string& path)>;

// A file-system entry's metadata: what it is, its size and when it last changed.
struct FileInfo {
  PathKind kind = PathKind::Missing;
  EntryKind own_kind = EntryKind::Other;  // the entry's own type when links are not followed
  uint64_t size = 0;
  std::optional<int64_t> mtime;  // whole seconds since the epoch; nothing when before it or unknown
};
enum class Links { Follow, NoFollow };
// (path, links) → its metadata, nothing when it cannot be read.
using StatProbe = std::function<std::optional<FileInfo>(const std::string& path, Links links)>;

// (path, cap) → the file's bytes as they are, or why they were not read.
using ByteReader = file_reader::FileReader;

// (path) → the path with every symbolic link, "." and ".." resolved, nothing when that fails.
using Canonicalizer = std::function<std::optional<std::string>(const std::string& path)>;

struct View {
  std::string os;    // "linux", "darwin" or "win32"
  std::string home;  // HOME; the empty text when it is unset
  EnvReader env;
  FileReader read_file;
  DirLister list_dir;
  PathProbe path_kind;
  Clock clock;
  CommandRunner run;
  StatProbe stat;
  ByteReader read_bytes;
  Canonicalizer canonical;
};

// The operating-system name of this build: "linux".
std::string os_name();

// The running machine: this build's operating-system name, HOME, the process environment, the
// bounded file readers, the system's directory listing and file types, the steady clock and
// `child_process::default_runner`.
View real_view();

// The system's directory listing and file types, as `real_view` uses them.
std::unique_ptr<DirListing> list_real_dir(const std::string& path);
PathKind real_path_kind(const std::string& path);
std::optional<FileInfo> real_stat(const std::string& path, Links links);
std::optional<std::string> real_canonical(const std::string& path);

// The most entries `list_all` takes from one directory: far more than any directory the
// inventory lists holds (a home, a code folder, a browser's profiles or extensions, a model
// store), while one of millions, which anything running as the user can make in a minute, costs
// a bounded read and a bounded reply instead of seconds and megabytes per thousand.
inline constexpr size_t LISTING_MAX = 10'000;

// The entries of the directory, in listing order, the first LISTING_MAX of them; nothing when
// it cannot be opened. An entry error ends the list with what was read before it.
std::optional<std::vector<DirEntry>> list_all(const DirLister& list_dir, const std::string& path);

// True when something exists at the path (symbolic links followed).
inline bool exists(const View& view, const std::string& path) { return view.path_kind(path) != PathKind::Missing; }

}  // namespace machine
