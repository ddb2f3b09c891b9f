#pragma once
// A machine tree for tests of the administrator configuration: "etc/zelvor/config.json" and
// the managed-preference files under a temporary directory whose every ancestor passes the
// trust rule (the system's temporary directory does not: it is world-writable). Files and
// directories get explicit modes so the process umask plays no part.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "admin_config.h"
#include "temp_tree.h"

namespace admin_tree {

// True when `dir` and all its ancestors are directories owned by root or this user that
// neither group nor others can write: the precondition of every trusted read below it.
inline bool trusted_ancestors(std::filesystem::path dir) {
  for (;;) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != getuid()) ||
        (st.st_mode & 022) != 0) {
      return false;
    }
    if (dir == dir.root_path()) return true;
    dir = dir.parent_path();
  }
}

// Where the tree is made: the build directory when it passes the rule, else the first of the
// user's home and the system's run-time directory that does. A checkout under a world-writable
// directory (a clone in /tmp) would otherwise skip every trusted-read test.
inline std::string trusted_parent() {
  std::vector<std::string> candidates{std::filesystem::current_path().string()};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') candidates.emplace_back(home);
  candidates.emplace_back("/run");
  for (const auto& dir : candidates) {
    if (trusted_ancestors(dir) && access(dir.c_str(), W_OK) == 0) return dir;
  }
  return candidates.front();
}

}  // namespace admin_tree

class AdminTree {
 public:
  static constexpr const char* APP_ID = "dev.zelvor.test";
  static constexpr const char* LOGIN = "ada";

  AdminTree() : tree_(admin_tree::trusted_parent()) {
    chmod(tree_.root().c_str(), 0755);
    mkdir("etc/zelvor/managed/" + std::string(LOGIN));
  }

  // Empty when the tree cannot be trusted here; tests then skip.
  std::string skip_reason() const {
    if (tree_.root().empty()) return "no temporary directory could be made in " + admin_tree::trusted_parent();
    if (!admin_tree::trusted_ancestors(tree_.root())) {
      return "the directories above " + tree_.root() + " are writable by others, so no file below can be trusted";
    }
    return "";
  }

  const TempTree& tree() const { return tree_; }
  std::string path(const std::string& relative) const { return tree_.path(relative); }

  std::string mkdir(const std::string& relative) const {
    std::filesystem::path p = tree_.path(relative);
    std::filesystem::create_directories(p);
    for (; p.string().size() > tree_.root().size(); p = p.parent_path()) chmod(p.c_str(), 0755);
    return tree_.path(relative);
  }
  std::string write(const std::string& relative, const std::string& contents, mode_t mode = 0644) const {
    mkdir(std::filesystem::path(relative).parent_path().string());
    const std::string p = tree_.write(relative, contents);
    chmod(p.c_str(), mode);
    return p;
  }

  std::string machine_file() const { return path("etc/zelvor/config.json"); }
  std::string managed_root() const { return path("etc/zelvor/managed"); }
  void write_machine(const std::string& text) const { write("etc/zelvor/config.json", text); }
  void write_user_profile(const std::string& text) const {
    write("etc/zelvor/managed/" + std::string(LOGIN) + "/" + APP_ID + ".json", text);
  }
  void write_machine_profile(const std::string& text) const {
    write("etc/zelvor/managed/" + std::string(APP_ID) + ".json", text);
  }

  admin_config::Sources sources() const {
    return {.machine_file = machine_file(),
            .managed_root = managed_root(),
            .app_id = APP_ID,
            .login = LOGIN,
            .owner = static_cast<uint32_t>(getuid())};
  }

 private:
  TempTree tree_;
};

#define SKIP_UNLESS_TRUSTED(admin_tree)                                                                 \
  do {                                                                                                  \
    if (const std::string reason = (admin_tree).skip_reason(); !reason.empty()) GTEST_SKIP() << reason; \
  } while (0)
