#pragma once
// A TCP server on 127.0.0.1 for tests of what carries connections: each connection it accepts
// is greeted with one line, then gets back every byte it sends until it closes its side, and
// is closed after that. Connections are served one after another.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "loopback_listener.h"
#include "unique_fd.h"

class EchoServer {
 public:
  explicit EchoServer(std::string greeting = "hello\n") : greeting_(std::move(greeting)) {
    auto listening = listen_on_loopback(16);
    fd_ = std::move(listening.fd);
    if (listening.port == 0) return;
    port_ = listening.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // 0 when the server could not be set up.
  uint16_t port() const { return port_; }

 private:
  bool readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (readable(fd_.get())) {
      const UniqueFd client(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      if (send(client.get(), greeting_.data(), greeting_.size(), MSG_NOSIGNAL) >= 0) {
        char block[4096];
        while (readable(client.get())) {
          const ssize_t n = read(client.get(), block, sizeof block);
          if (n <= 0 || send(client.get(), block, static_cast<size_t>(n), MSG_NOSIGNAL) < 0) break;
        }
      }
    }
  }

  std::string greeting_;
  UniqueFd fd_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
