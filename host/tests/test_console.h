#pragma once
// The test console (e2e/console) as a child process of a host test: a real HTTP server on
// 127.0.0.1, controlled by JSON lines over its standard input. Its standard input is our pipe,
// so the server ends with the test process whatever way that ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "console_binding.h"
#include "temp_tree.h"

extern char** environ;

namespace test_console {

using json = nlohmann::json;

class TestConsole {
 public:
  // `options`: further arguments of the console program, such as the https key and
  // certificate files.
  explicit TestConsole(const std::vector<std::string>& options = {}) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string script = std::string(ZELVOR_SOURCE_DIR) + "/e2e/console/main.mjs";
    std::vector<const char*> argv = {ZELVOR_NODE, script.c_str(), "--stdin-control"};
    for (const auto& option : options) argv.push_back(option.c_str());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, ZELVOR_NODE, &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
    if (spawned != 0) {
      pid_ = -1;
      ADD_FAILURE() << "could not start node: " << spawned;
      return;
    }
    const json hello = read_json_line();
    origin_ = hello.value("origin", "");
    if (origin_.empty()) ADD_FAILURE() << "the test console did not start";
  }

  ~TestConsole() {
    if (to_ >= 0) close(to_);  // ends the server: it exits when its standard input ends
    if (pid_ > 0) {
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (kill(pid_, 0) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (from_ >= 0) close(from_);
  }

  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  // "http://127.0.0.1:<port>" ("https://…" when started with a certificate)
  const std::string& origin() const { return origin_; }
  std::string url(const std::string& path) const { return origin_ + path; }

  // One control operation {"op": …}; its result.
  json control(const json& operation) {
    const std::string line = operation.dump() + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "the test console is gone";
      return nullptr;
    }
    const json answer = read_json_line();
    if (!answer.value("ok", false)) ADD_FAILURE() << "test console: " << answer.dump();
    return answer.contains("result") ? answer["result"] : json();
  }

  // A scripted reply for the next request (or `times` requests) matching method and path.
  void script(const std::string& method, const std::string& path, const json& reply, int times = 1) {
    control({{"op", "script"}, {"method", method}, {"path", path}, {"reply", reply}, {"times", times}});
  }

  // Every request received since the last reset: method, raw path, raw headers as [name,
  // value] pairs in arrival order, bodyBase64, bodyText, status.
  json records() { return control({{"op", "records"}}); }

 private:
  json read_json_line() {
    constexpr int WAIT_MS = 15000;  // node's start on a loaded machine
    std::string line;
    char c;
    while (true) {
      pollfd ready{from_, POLLIN, 0};
      if (poll(&ready, 1, WAIT_MS) <= 0 || read(from_, &c, 1) != 1) {
        ADD_FAILURE() << "no answer from the test console";
        return json::object();
      }
      if (c == '\n') break;
      line += c;
    }
    json parsed = json::parse(line, nullptr, false);
    return parsed.is_discarded() ? json::object() : parsed;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string origin_;
};

// The values of the recorded headers with this name (ASCII case ignored), in arrival order.
inline std::vector<std::string> header_values(const json& record, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& pair : record["headers"]) {
    const std::string key = pair[0];
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return tolower(a) == tolower(b); })) {
      out.push_back(pair[1]);
    }
  }
  return out;
}

// The recorded header names, in arrival order, without those libcurl adds on its own.
inline std::vector<std::string> sent_header_names(const json& record) {
  std::vector<std::string> out;
  for (const auto& pair : record["headers"]) {
    const std::string key = pair[0];
    if (key != "Host" && key != "Accept" && key != "Content-Length") out.push_back(key);
  }
  return out;
}

// Sets an environment variable (a proxy, the login name) for one test and puts the old value
// back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A host data directory in a temporary tree, with a console recorded by an enrolment or none.
struct HostDir {
  TempTree tree;
  std::string dir = tree.path("Zelvor Host");
  explicit HostDir(const std::optional<std::string>& recorded = std::nullopt) {
    if (recorded) {
      EXPECT_TRUE(console_binding::write_binding(dir, *recorded, console_binding::Source::Enrolment));
    }
  }
};

}  // namespace test_console
