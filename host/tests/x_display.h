#pragma once
// A virtual X server (Xvfb) for one test, on a display it picks itself, and the other
// applications of the clipboard guard's tests: the test tool x_client (e2e/tools) and xclip.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace x_display {

// A child process with its standard input and output as pipes of ours.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<const char*> argv = {program.c_str()};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!entry.starts_with("DISPLAY=")) environment.push_back(entry);
    }
    std::vector<const char*> envp;
    for (const auto& entry : environment) envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv.data()),
                     const_cast<char* const*>(envp.data())) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  void write_all(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(to_, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }

  // One line of its output, without the line feed; nothing when none comes in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
    std::string line;
    char c;
    while (true) {
      pollfd ready{from_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0 || read(from_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

  // Everything it prints until it ends.
  std::string read_all() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(from_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  // Its exit status once it ended by itself; nothing while it runs.
  std::optional<int> exited(std::chrono::milliseconds wait) {
    for (auto deadline = std::chrono::steady_clock::now() + wait;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void stop() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (from_ >= 0) close(from_);
    from_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Xvfb on a free display, ended with the object.
class Server {
 public:
  Server() {
    int fd[2];
    if (pipe2(fd, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fd[1]);
    std::string number;
    char c;
    pollfd ready{fd[0], POLLIN, 0};
    while (poll(&ready, 1, 30000) > 0 && read(fd[0], &c, 1) == 1 && c != '\n') number += c;
    close(fd[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& name() const { return name_; }

  // A program on this display (the test tool, xclip).
  std::unique_ptr<Child> run(const std::string& program, const std::vector<std::string>& args) const {
    return std::make_unique<Child>(program, args, std::vector<std::string>{"DISPLAY=" + name_});
  }

  // What `xclip -o -selection clipboard` prints (a paste in another application).
  std::string paste() const {
    auto xclip = run("xclip", {"-o", "-selection", "clipboard"});
    xclip->close_input();
    std::string text = xclip->read_all();
    xclip->exited(std::chrono::milliseconds(5000));
    return text;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace x_display
