#pragma once
// A temporary directory tree for tests of code that reads and writes files, and a fake
// environment to point that code at it. The tree is removed when the test ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform.h"

class TempTree {
 public:
  // Under `parent` (the system's temporary directory by default).
  explicit TempTree(const std::string& parent = std::filesystem::temp_directory_path().string()) {
    std::string pattern = parent + "/zelvor-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~TempTree() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file, creating its directories.
  std::string write(const std::string& relative, const std::string& contents) const {
    const std::string p = path(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << contents;
    return p;
  }
  std::string mkdir(const std::string& relative) const {
    const std::string p = path(relative);
    std::filesystem::create_directories(p);
    return p;
  }

  static std::optional<std::string> read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t mode(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

 private:
  std::string root_;
};

// An environment made of a map; a name that is not in it is unset.
struct FakeEnv {
  std::map<std::string, std::string> vars;
  platform::EnvReader reader() const {
    return [vars = vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};
