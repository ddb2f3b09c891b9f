#pragma once
// A TCP listener on the loopback address for tests of connection rules: it listens on a port
// the system picks and never accepts, which is enough for a connection to succeed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "unique_fd.h"

// A TCP socket listening on 127.0.0.1 at a port the system picks, and that port; the port is 0
// when the socket could not be set up.
struct LoopbackSocket {
  UniqueFd fd;
  uint16_t port = 0;
};

inline LoopbackSocket listen_on_loopback(int backlog) {
  LoopbackSocket listening{UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const int fd = listening.fd.get();
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd, backlog) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    listening.port = ntohs(address.sin_port);
  }
  return listening;
}

class LoopbackListener {
 public:
  LoopbackListener() : listening_(listen_on_loopback(8)) {}
  // 0 when the listener could not be set up.
  uint16_t port() const { return listening_.port; }

 private:
  LoopbackSocket listening_;
};
