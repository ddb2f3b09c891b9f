#include "ai_keys.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <set>

#include "utf8.h"

namespace ai_keys {

namespace {

using json = nlohmann::json;

// The providers' published key formats. Each shape starts at a word boundary, and a key must be
// followed by a character that cannot continue it, or by the end of the line.
struct Shape {
  std::string_view provider;
  std::string_view pattern;
  bool needs_ai_context;  // a shape too generic to count without an AI word on its line
};

constexpr std::array<Shape, 6> SHAPES{{
    {"Anthropic", R"(\bsk-ant-(?:api03|admin01)-[A-Za-z0-9_-]{93}AA)", false},
    {"OpenAI",
     R"(\bsk-(?:proj|svcacct|admin)-(?:[A-Za-z0-9_-]{74}|[A-Za-z0-9_-]{58})T3BlbkFJ(?:[A-Za-z0-9_-]{74}|[A-Za-z0-9_-]{58}))",
     false},
    {"OpenAI", R"(\bsk-[a-zA-Z0-9]{20}T3BlbkFJ[a-zA-Z0-9]{20})", false},
    {"Hugging Face", R"(\bhf_[A-Za-z]{34})", false},
    {"Perplexity", R"(\bpplx-[a-zA-Z0-9]{48})", false},
    {"Google", R"(\bAIza[A-Za-z0-9_-]{35})", true},
}};

constexpr std::string_view AI_CONTEXT = "(?i:GEMINI|GOOGLE_(?:GENAI_|AI_)?API_KEY|GOOGLE_AI|GENAI|VERTEX|PALM)";

// A NUL byte this early says the file is binary.
constexpr size_t BINARY_PROBE_BYTES = 8'192;
constexpr size_t FILES_PER_TOOL_DIR = 25;
constexpr size_t SUBDIRS_PER_CODE_FOLDER = 200;
constexpr size_t MAX_DOTENV_FILES = 300;

constexpr std::array<std::string_view, 6> SHELL_FILES{".zshrc",        ".zshenv",  ".bashrc",
                                                      ".bash_profile", ".profile", ".config/fish/config.fish"};
constexpr std::array<std::string_view, 7> TOOL_DIRS{".config/aichat",
                                                    ".config/shell_gpt",
                                                    ".config/io.datasette.llm",
                                                    "Library/Application Support/io.datasette.llm",
                                                    ".config/fabric",
                                                    ".config/mods",
                                                    ".gemini"};
constexpr std::array<std::string_view, 9> CODE_FOLDERS{"code",      "src",   "dev", "projects", "Projects",
                                                       "workspace", "repos", "git", "Developer"};
constexpr std::array<std::string_view, 4> NOT_REAL_DOTENV{"example", "sample", "template", "dist"};

struct Compiled {
  std::vector<std::unique_ptr<RE2>> shapes;
  std::unique_ptr<RE2> ai_context;
};

const Compiled& compiled() {
  static const Compiled patterns = [] {
    Compiled out;
    for (const Shape& shape : SHAPES) {
      out.shapes.push_back(std::make_unique<RE2>("(" + std::string(shape.pattern) + ")(?:[^A-Za-z0-9_-]|$)"));
    }
    out.ai_context = std::make_unique<RE2>(AI_CONTEXT);
    return out;
  }();
  return patterns;
}

bool is_dotenv_name(std::string_view name) {
  if (name == ".env") return true;
  if (!name.starts_with(".env.") || name.size() == 5) return false;
  return std::ranges::all_of(name.substr(5), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool is_template_name(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::any_of(NOT_REAL_DOTENV,
                             [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

class Scanner {
 public:
  Scanner(const machine::View& view, const Hasher& hash) : view_(view), hash_(hash) {}

  std::vector<KeyFinding> run() {
    const std::string& home = view_.home;
    for (std::string_view name : SHELL_FILES) {
      const std::string path = home + "/" + std::string(name);
      if (view_.stat(path, machine::Links::Follow)) scan_file(path, "shell-rc", "~/" + std::string(name), false);
    }
    for (std::string_view dir : TOOL_DIRS) {
      size_t budget = FILES_PER_TOOL_DIR;
      walk_tool_dir(home + "/" + std::string(dir), "~/" + std::string(dir), 1, budget);
    }
    scan_dotenv_files(home, "~/");
    std::set<std::string> folders_seen;
    for (std::string_view name : CODE_FOLDERS) {
      const std::optional<std::string> folder = view_.canonical(home + "/" + std::string(name));
      if (!folder || !folders_seen.insert(*folder).second) continue;
      scan_code_folder(*folder);
    }
    return std::move(findings_);
  }

 private:
  void walk_tool_dir(const std::string& dir, const std::string& location, int depth, size_t& budget) {
    for (const machine::DirEntry& entry : list_dir(view_, dir)) {
      if (budget == 0) return;
      const std::string path = dir + "/" + entry.name;
      if (entry.kind == machine::EntryKind::Directory) {
        if (depth == 1) walk_tool_dir(path, location, 2, budget);
      } else if (entry.kind == machine::EntryKind::Other && is_regular(path)) {
        --budget;
        scan_file(path, "ai-cli-config", location, true);
      }
    }
  }

  void scan_code_folder(const std::string& folder) {
    scan_dotenv_files(folder, std::nullopt);
    size_t subdirs = 0;
    for (const machine::DirEntry& entry : list_dir(view_, folder)) {
      if (subdirs == SUBDIRS_PER_CODE_FOLDER || dotenv_files_ >= MAX_DOTENV_FILES) return;
      if (entry.kind != machine::EntryKind::Directory || entry.name.starts_with('.')) continue;
      ++subdirs;
      scan_dotenv_files(folder + "/" + entry.name, std::nullopt);
    }
  }

  void scan_dotenv_files(const std::string& dir, const std::optional<std::string>& prefix) {
    for (const machine::DirEntry& entry : list_dir(view_, dir)) {
      if (dotenv_files_ >= MAX_DOTENV_FILES) return;
      if (entry.kind != machine::EntryKind::Other || !is_dotenv_name(entry.name) || is_template_name(entry.name))
        continue;
      const std::string path = dir + "/" + entry.name;
      if (!is_regular(path)) continue;
      ++dotenv_files_;
      scan_file(path, "dotenv", prefix ? std::optional(*prefix + entry.name) : std::nullopt, false);
    }
  }

  bool is_regular(const std::string& path) const {
    const auto info = view_.stat(path, machine::Links::NoFollow);
    return info && info->kind == machine::PathKind::File;
  }

  void scan_file(const std::string& path, std::string_view location_class, const std::optional<std::string>& location,
                 bool every_shape) {
    // The reader takes regular files of the disk only, links followed, up to the cap.
    const file_reader::ReadResult bytes = view_.read_bytes(path, file_reader::KEY_LOCATION_CAP);
    if (!bytes) return;
    if (std::string_view(*bytes).substr(0, BINARY_PROBE_BYTES).find('\0') != std::string_view::npos) return;
    const std::string text = utf8::lossy(*bytes);
    std::vector<KeyMatch> keys;
    for (size_t start = 0; start <= text.size();) {
      const size_t end = std::min(text.find('\n', start), text.size());
      for (KeyMatch& key : keys_in_line(std::string_view(text).substr(start, end - start), every_shape)) {
        keys.push_back(std::move(key));
      }
      start = end + 1;
    }
    for (const KeyMatch& key : keys) {
      KeyFinding finding{key.provider, std::string(location_class), location, hash_(key.key)};
      const std::string seen_as = finding.provider + "|" + finding.location_class + "|" +
                                  finding.location.value_or("null") + "|" + finding.key_hash;
      if (seen_.insert(seen_as).second) findings_.push_back(std::move(finding));
    }
  }

  const machine::View& view_;
  const Hasher& hash_;
  std::vector<KeyFinding> findings_;
  std::set<std::string> seen_;
  size_t dotenv_files_ = 0;
};

}  // namespace

json to_json(const KeyFinding& finding) {
  return {{"keyHash", finding.key_hash},
          {"location", finding.location ? json(*finding.location) : json(nullptr)},
          {"locationClass", finding.location_class},
          {"provider", finding.provider}};
}

std::vector<KeyMatch> keys_in_line(std::string_view line, bool every_shape) {
  const Compiled& patterns = compiled();
  std::vector<KeyMatch> out;
  std::optional<bool> ai_context;
  for (size_t i = 0; i < SHAPES.size(); ++i) {
    if (!every_shape && SHAPES[i].needs_ai_context) {
      if (!ai_context) ai_context = RE2::PartialMatch(line, *patterns.ai_context);
      if (!*ai_context) continue;
    }
    const RE2& pattern = *patterns.shapes[i];
    std::array<re2::StringPiece, 2> groups;
    for (size_t pos = 0; pos < line.size();) {
      if (!pattern.Match(line, pos, line.size(), RE2::UNANCHORED, groups.data(), 2)) break;
      out.push_back({std::string(SHAPES[i].provider), std::string(groups[1])});
      pos = static_cast<size_t>(groups[0].data() + groups[0].size() - line.data());
    }
  }
  return out;
}

std::vector<machine::DirEntry> list_dir(const machine::View& view, const std::string& dir) {
  std::vector<machine::DirEntry> entries =
      machine::list_all(view.list_dir, dir).value_or(std::vector<machine::DirEntry>{});
  std::erase_if(entries, [](const machine::DirEntry& e) { return !utf8::valid(e.name); });
  std::ranges::sort(entries, {}, &machine::DirEntry::name);
  return entries;
}

std::vector<KeyFinding> scan_keys_at_rest(const machine::View& view, const Hasher& hash) {
  return Scanner(view, hash).run();
}

}  // namespace ai_keys
