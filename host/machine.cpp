#include "machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace machine {
namespace {

class RealListing : public DirListing {
 public:
  RealListing(DIR* dir, int fd) : dir_(dir), fd_(fd) {}
  ~RealListing() override { closedir(dir_); }
  RealListing(const RealListing&) = delete;
  RealListing& operator=(const RealListing&) = delete;

  DirStep next() override {
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir_);
      if (entry == nullptr) return {errno == 0 ? DirStep::Kind::End : DirStep::Kind::Error, {}};
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      return {DirStep::Kind::Entry, {entry->d_name, kind_of(*entry)}};
    }
  }

 private:
  // The entry's own type; file systems that do not report it are asked with lstat.
  EntryKind kind_of(const dirent& entry) const {
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(fd_, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
    }
    if (type == DT_DIR) return EntryKind::Directory;
    if (type == DT_LNK) return EntryKind::Symlink;
    return EntryKind::Other;
  }

  DIR* dir_;
  int fd_;
};

}  // namespace

std::string os_name() { return "linux"; }

std::unique_ptr<DirListing> list_real_dir(const std::string& path) {
  // O_NONBLOCK: a FIFO planted where a directory is expected must not hang the scan.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<RealListing>(dir, fd);
}

PathKind real_path_kind(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

std::optional<FileInfo> real_stat(const std::string& path, Links links) {
  struct stat st {};
  const int rc = links == Links::Follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (path.empty() || rc != 0) return std::nullopt;
  FileInfo info;
  info.kind = S_ISDIR(st.st_mode) ? PathKind::Directory : S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
  info.own_kind = S_ISDIR(st.st_mode)   ? EntryKind::Directory
                  : S_ISLNK(st.st_mode) ? EntryKind::Symlink
                                        : EntryKind::Other;
  info.size = static_cast<uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) info.mtime = st.st_mtim.tv_sec;
  return info;
}

std::optional<std::string> real_canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  free(resolved);
  return out;
}

std::optional<std::vector<DirEntry>> list_all(const DirLister& list_dir, const std::string& path) {
  std::unique_ptr<DirListing> listing = list_dir(path);
  if (!listing) return std::nullopt;
  std::vector<DirEntry> entries;
  while (entries.size() < LISTING_MAX) {
    DirStep step = listing->next();
    if (step.kind != DirStep::Kind::Entry) break;
    entries.push_back(std::move(step.entry));
  }
  return entries;
}

View real_view() {
  return {
      .os = os_name(),
      .home = platform::home(),
      .env = platform::process_env,
      .read_file = file_reader::read_text,
      .list_dir = list_real_dir,
      .path_kind = real_path_kind,
      .clock = [] { return std::chrono::steady_clock::now(); },
      .run = child_process::default_runner,
      .stat = real_stat,
      .read_bytes = file_reader::read_bytes,
      .canonical = real_canonical,
  };
}

}  // namespace machine
