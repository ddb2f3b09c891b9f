#include "decision_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "json_text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct TempDir {
  fs::path path = fs::temp_directory_path() /
                  ("zelvor-log-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { fs::remove_all(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(DecisionLog, RecordIsOneCompactLineWithSortedKeys) {
  EXPECT_EQ(decision_log::line(*json_text::parse(R"({"b": 1, "a": {"d": 2, "c": 3}})")),
            "{\"a\":{\"c\":3,\"d\":2},\"b\":1}\n");
  EXPECT_EQ(decision_log::line(*json_text::parse(R"([{"z": [{"y": 1, "x": 2}], "ä": "é\t\r\n"}])")),
            "[{\"z\":[{\"x\":2,\"y\":1}],\"\xC3\xA4\":\"\xC3\xA9\\t\\r\\n\"}]\n");
  EXPECT_EQ(decision_log::line(json("line\nfeed")), "\"line\\nfeed\"\n");
  EXPECT_EQ(decision_log::line(nullptr), "null\n");
}

TEST(DecisionLog, AppendCreatesDirectoryAndOwnerOnlyFileAndOnlyAppends) {
  TempDir dir;
  const fs::path app = dir.path / "share" / "dev.zelvor.host";
  ASSERT_TRUE(decision_log::append(app.string(), json{{"n", 1}}));
  ASSERT_TRUE(decision_log::append(app.string(), json{{"n", 2}}));
  const fs::path file = app / decision_log::FILE_NAME;
  EXPECT_EQ(lines_of(file), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A deleted log is created again with only the new record.
  fs::remove(file);
  ASSERT_TRUE(decision_log::append(app.string(), json{{"n", 3}}));
  EXPECT_EQ(lines_of(file), (std::vector<std::string>{"{\"n\":3}"}));
}

TEST(DecisionLog, FailuresAreSystemErrorTexts) {
  TempDir dir;
  fs::create_directories(dir.path);
  std::ofstream(dir.path / "plain-file") << "x";
  const auto under_file = decision_log::append((dir.path / "plain-file" / "app").string(), json(1));
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().ends_with("(os error 20)")) << under_file.error();  // ENOTDIR

  fs::create_directories(dir.path / "app" / decision_log::FILE_NAME);  // a directory where the file goes
  const auto on_directory = decision_log::append((dir.path / "app").string(), json(1));
  ASSERT_FALSE(on_directory);
  EXPECT_EQ(on_directory.error(), "Is a directory (os error 21)");
}

// Something other than a file where the log goes (the directory is the user's, so an agent can
// put one there) is refused at once: the window's thread appends the page's decisions, and a
// FIFO without a reader, or one whose reader reads nothing, would hold it for ever.
TEST(DecisionLog, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    bool reader;  // the FIFO is held open for reading, and its buffer is full
  };
  for (const Case& c : {Case{"a FIFO without a reader", false}, Case{"a FIFO whose reader reads nothing", true}}) {
    TempDir dir;
    fs::create_directories(dir.path);
    const fs::path fifo = dir.path / decision_log::FILE_NAME;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = -1;
    if (c.reader) {
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(filler, 0);
      const std::string block(4096, 'x');
      while (write(filler, block.data(), block.size()) > 0) {
      }
      close(filler);
    }
    auto appended = std::async(std::launch::async, [&] { return decision_log::append(dir.path.string(), json(1)); });
    const bool returned = appended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
      // Lets a writer that waits go, so the test ends and reports.
      const int release = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      for (char sink[65536]; read(reader >= 0 ? reader : release, sink, sizeof sink) > 0;) {
      }
      appended.wait();
      close(release);
    }
    if (reader >= 0) close(reader);
    ASSERT_TRUE(returned) << c.what << ": the append waited";
    const auto result = appended.get();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.reader ? "audit.jsonl is not a regular file" : "No such device or address (os error 6)")
        << c.what;
  }
}

TEST(DecisionLog, ConcurrentWritersGiveWholeLines) {
  TempDir dir;
  constexpr int THREADS = 8;
  constexpr int RECORDS = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < RECORDS; ++i) {
        // Records of very different lengths, so a split write would show.
        json record = {
            {"thread", t}, {"i", i}, {"pad", std::string(static_cast<size_t>((t * 977 + i * 131) % 9000), 'x')}};
        ASSERT_TRUE(decision_log::append(dir.path.string(), record));
      }
    });
  }
  for (auto& w : writers) w.join();
  const auto lines = lines_of(dir.path / decision_log::FILE_NAME);
  ASSERT_EQ(lines.size(), static_cast<size_t>(THREADS * RECORDS));
  std::vector<int> next(THREADS, 0);
  for (const auto& line : lines) {
    const auto record = json_text::parse(line);
    ASSERT_TRUE(record && record->is_object()) << line.substr(0, 80);
    const int t = (*record)["thread"].get<int>();
    EXPECT_EQ((*record)["i"].get<int>(), next[t]++);  // each writer's records in its own order
  }
}
