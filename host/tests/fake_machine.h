#pragma once
// Fakes of the inventory's view of the machine: a view over a temporary home with a fake
// environment and scripted programs, an in-memory directory tree that counts its reads, and a
// clock the test moves.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "temp_tree.h"

namespace fake_machine {

using namespace std::chrono_literals;

// Programs by name: what each prints (nothing: it fails without output). Every call is
// recorded as "program arg arg".
struct Programs {
  std::map<std::string, std::optional<std::string>> outputs;
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  machine::CommandRunner runner() const {
    return [outputs = outputs, calls = calls](const std::string& program, const std::vector<std::string>& args,
                                              std::chrono::milliseconds) -> std::optional<std::string> {
      std::string call = program;
      for (const auto& a : args) call += " " + a;
      calls->push_back(call);
      const auto found = outputs.find(program);
      return found == outputs.end() ? std::nullopt : found->second;
    };
  }
};

// A clock that stands still unless the test (or a directory read) moves it.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point(1000s));
  machine::Clock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::milliseconds by) const { *now += by; }
};

// A directory tree in memory. Each directory lists its entries in the order they were added;
// `reads` counts every step of every listing, the end included. A directory may be marked to
// fail after a number of entries, and every read may cost time on a clock.
class Tree {
 public:
  void add(const std::string& dir, const std::string& name, machine::EntryKind kind) {
    auto& node = dirs_->try_emplace(dir).first->second;
    node.entries.push_back({name, kind});
    if (kind == machine::EntryKind::Directory) dirs_->try_emplace(dir + "/" + name);
  }
  void dir(const std::string& path) { dirs_->try_emplace(path); }
  void file(const std::string& dir, const std::string& name) { add(dir, name, machine::EntryKind::Other); }
  void subdir(const std::string& dir, const std::string& name) { add(dir, name, machine::EntryKind::Directory); }
  // The path below `base`: each of its directories (added once), then a file at its end, or a
  // directory when it ends with "/".
  void put(const std::string& base, const std::string& relative) {
    std::string dir = base;
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
      const std::string name = relative.substr(start, slash - start);
      const auto& entries = (*dirs_)[dir].entries;
      if (std::ranges::none_of(entries, [&](const machine::DirEntry& e) { return e.name == name; })) subdir(dir, name);
      dir += "/" + name;
      start = slash + 1;
    }
    if (start < relative.size()) file(dir, relative.substr(start));
  }
  void fail_after(const std::string& dir, size_t entries) { (*dirs_)[dir].fail_after = entries; }
  void cost_per_read(const ManualClock& clock, std::chrono::milliseconds cost) {
    clock_ = clock;
    cost_ = cost;
  }
  size_t reads() const { return *reads_; }

  machine::DirLister lister() const {
    return [dirs = dirs_, reads = reads_, clock = clock_,
            cost = cost_](const std::string& path) -> std::unique_ptr<machine::DirListing> {
      const auto found = dirs->find(path);
      if (found == dirs->end()) return nullptr;
      return std::make_unique<Listing>(found->second, reads, clock, cost);
    };
  }

 private:
  struct Node {
    std::vector<machine::DirEntry> entries;
    std::optional<size_t> fail_after;
  };
  class Listing : public machine::DirListing {
   public:
    Listing(const Node& node, std::shared_ptr<size_t> reads, std::optional<ManualClock> clock,
            std::chrono::milliseconds cost)
        : node_(node), reads_(std::move(reads)), clock_(std::move(clock)), cost_(cost) {}
    machine::DirStep next() override {
      ++*reads_;
      if (clock_) clock_->advance(cost_);
      if (node_.fail_after && at_ == *node_.fail_after) return {machine::DirStep::Kind::Error, {}};
      if (at_ == node_.entries.size()) return {machine::DirStep::Kind::End, {}};
      return {machine::DirStep::Kind::Entry, node_.entries[at_++]};
    }

   private:
    const Node& node_;
    std::shared_ptr<size_t> reads_;
    std::optional<ManualClock> clock_;
    std::chrono::milliseconds cost_;
    size_t at_ = 0;
  };

  std::shared_ptr<std::map<std::string, Node>> dirs_ = std::make_shared<std::map<std::string, Node>>();
  std::shared_ptr<size_t> reads_ = std::make_shared<size_t>(0);
  std::optional<ManualClock> clock_;
  std::chrono::milliseconds cost_{0};
};

// Directories of `count` entries each ("e0", "e1", … of one kind), made up as they are listed, so
// a test can list a directory as crowded as anything running as the user can make one without
// making it; every other path is listed by `others`. `reads` counts the steps of their listings.
struct Crowded {
  size_t count;
  machine::EntryKind kind = machine::EntryKind::Other;
  std::shared_ptr<size_t> reads = std::make_shared<size_t>(0);

  machine::DirLister lister(std::vector<std::string> paths, machine::DirLister others) const {
    return [count = count, kind = kind, reads = reads, paths = std::move(paths),
            others](const std::string& path) -> std::unique_ptr<machine::DirListing> {
      if (std::ranges::find(paths, path) == paths.end()) return others(path);
      return std::make_unique<Listing>(count, kind, reads);
    };
  }

 private:
  class Listing : public machine::DirListing {
   public:
    Listing(size_t count, machine::EntryKind kind, std::shared_ptr<size_t> reads)
        : count_(count), kind_(kind), reads_(std::move(reads)) {}
    machine::DirStep next() override {
      ++*reads_;
      if (at_ == count_) return {machine::DirStep::Kind::End, {}};
      return {machine::DirStep::Kind::Entry, machine::DirEntry{"e" + std::to_string(at_++), kind_}};
    }

   private:
    size_t count_;
    machine::EntryKind kind_;
    std::shared_ptr<size_t> reads_;
    size_t at_ = 0;
  };
};

// A file reader that finds no file.
inline file_reader::ReadResult no_file(const std::string&, file_reader::Cap) {
  return std::unexpected(file_reader::ReadError::Unreadable);
}

// A file reader over texts by path, each readable whatever its cap.
inline file_reader::FileReader files(std::map<std::string, std::string> texts) {
  return [texts = std::move(texts)](const std::string& p, file_reader::Cap cap) -> file_reader::ReadResult {
    const auto found = texts.find(p);
    return found == texts.end() ? no_file(p, cap) : found->second;
  };
}

// A view over a real temporary tree: `home` its root, the real file reader, lister and path
// probe confined to the tree (everything outside it is missing, so the machine's own files
// never leak into a test), a fake environment (HOME and PATH set to nothing of the real
// machine) and programs that all fail unless the test scripts them.
inline machine::View over(const TempTree& tree, const std::string& os = "linux", FakeEnv env = {},
                          const Programs& programs = {}) {
  env.vars.try_emplace("HOME", tree.root());
  env.vars.try_emplace("PATH", "");
  const auto within = [root = tree.root()](const std::string& p) { return p == root || p.starts_with(root + "/"); };
  return {
      .os = os,
      .home = tree.root(),
      .env = env.reader(),
      .read_file = [within](const std::string& p, file_reader::Cap cap) -> file_reader::ReadResult {
        return within(p) ? file_reader::read_text(p, cap) : no_file(p, cap);
      },
      .list_dir = [within](const std::string& p) -> std::unique_ptr<machine::DirListing> {
        return within(p) ? machine::list_real_dir(p) : nullptr;
      },
      .path_kind =
          [within](const std::string& p) {
            return within(p) ? machine::real_path_kind(p) : machine::PathKind::Missing;
          },
      .clock = [] { return std::chrono::steady_clock::now(); },
      .run = programs.runner(),
      .stat = [within](const std::string& p, machine::Links links) -> std::optional<machine::FileInfo> {
        return within(p) ? machine::real_stat(p, links) : std::nullopt;
      },
      .read_bytes = [within](const std::string& p, file_reader::Cap cap) -> file_reader::ReadResult {
        return within(p) ? file_reader::read_bytes(p, cap) : no_file(p, cap);
      },
      .canonical = [within](const std::string& p) -> std::optional<std::string> {
        return within(p) ? machine::real_canonical(p) : std::nullopt;
      },
  };
}

}  // namespace fake_machine
