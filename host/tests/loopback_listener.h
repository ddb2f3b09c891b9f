#pragma once
// A TCP listener on the loopback address for tests of connection rules: it listens on a port
// the system picks and never accepts, which is enough for a connection to succeed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A TCP socket listening on 127.0.0.1 at a port the system picks, and that port; the port is 0
// when the socket could not be set up (the socket, if any, is still the caller's to close).
struct LoopbackSocket {
  int fd = -1;
  uint16_t port = 0;
};

inline LoopbackSocket listen_on_loopback(int backlog) {
  LoopbackSocket listening{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), 0};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listening.fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(listening.fd, backlog) == 0 &&
      getsockname(listening.fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    listening.port = ntohs(address.sin_port);
  }
  return listening;
}

class LoopbackListener {
 public:
  LoopbackListener() {
    const auto listening = listen_on_loopback(8);
    fd_ = listening.fd;
    port_ = listening.port;
  }
  ~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  // 0 when the listener could not be set up.
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
