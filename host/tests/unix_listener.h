#pragma once
// A Unix stream socket listening by a path or by an abstract name, for tests of who may reach
// it: it never accepts, which is enough for a connection to succeed. An X server and a session
// bus listen the same ways.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "unique_fd.h"

class UnixListener {
 public:
  enum class Kind { Path, Abstract };
  // An abstract name is given without its leading zero byte.
  UnixListener(Kind kind, const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t at = kind == Kind::Abstract ? 1 : 0;
    if (name.empty() || at + name.size() >= sizeof address.sun_path) return;
    std::copy(name.begin(), name.end(), address.sun_path + at);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + name.size() + (1 - at));
    fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    listening_ = fd_ && bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_.get(), 8) == 0;
  }
  bool listening() const { return listening_; }

 private:
  UniqueFd fd_;
  bool listening_ = false;
};
