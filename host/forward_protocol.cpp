#include "forward_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace forward_protocol {
namespace {

constexpr std::string_view PORTS = "ports";
constexpr std::string_view PORTS_REPLY = "ports ";
constexpr std::string_view CONNECT_V4 = "connect 4 ";
constexpr std::string_view CONNECT_V6 = "connect 6 ";

// The largest number of descriptors a message may carry before the rest are cut off; room for
// a few, so that a sender that attaches several still has every one of them closed here.
constexpr size_t MAX_DESCRIPTORS = 8;

}  // namespace

socklen_t loopback_address(Family family, uint16_t port, sockaddr_storage& address) {
  address = {};
  if (family == Family::V4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof *v4;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  v6->sin6_addr = in6addr_loopback;
  return sizeof *v6;
}

std::string ports_request() { return std::string(PORTS); }

bool is_ports_request(std::string_view message) { return message == PORTS; }

std::string ports_reply(std::span<const landlock::PortRange> ports) {
  return std::string(PORTS_REPLY) + landlock::format_ports(ports);
}

std::optional<std::vector<landlock::PortRange>> parse_ports_reply(std::string_view message) {
  if (!message.starts_with(PORTS_REPLY)) return std::nullopt;
  return landlock::parse_ports(message.substr(PORTS_REPLY.size()));
}

std::string connect_message(const Connect& connect) {
  return std::string(connect.family == Family::V4 ? CONNECT_V4 : CONNECT_V6) + std::to_string(connect.port);
}

std::optional<Connect> parse_connect(std::string_view message) {
  Family family = Family::V4;
  if (message.starts_with(CONNECT_V4)) {
    message.remove_prefix(CONNECT_V4.size());
  } else if (message.starts_with(CONNECT_V6)) {
    family = Family::V6;
    message.remove_prefix(CONNECT_V6.size());
  } else {
    return std::nullopt;
  }
  // One port in the port list's own form: no sign, no leading zero, 1 to 65535.
  const auto ports = landlock::parse_ports(message);
  if (!ports || ports->size() != 1 || (*ports)[0].first != (*ports)[0].last) return std::nullopt;
  return Connect{family, (*ports)[0].first};
}

Result<UnixSocket> unix_socket(const std::string& path) {
  UnixSocket made;
  made.address.sun_family = AF_UNIX;
  if (path.size() >= sizeof made.address.sun_path) return fail(path + ": the path is too long for a socket");
  std::copy(path.begin(), path.end(), made.address.sun_path);
  made.fd.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!made.fd) return fail(os_error_text(errno));
  return made;
}

Result<void> send(int socket, std::string_view message, int fd) {
  iovec part{.iov_base = const_cast<char*>(message.data()), .iov_len = message.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&header);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
  }
  ssize_t sent;
  do {
    sent = sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return fail(os_error_text(errno));
  return {};
}

Result<std::optional<Received>> receive(int socket) {
  std::string buffer(MAX_MESSAGE, '\0');
  iovec part{.iov_base = buffer.data(), .iov_len = buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_DESCRIPTORS)] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(os_error_text(errno));
  Received received;
  for (cmsghdr* attached = CMSG_FIRSTHDR(&header); attached != nullptr; attached = CMSG_NXTHDR(&header, attached)) {
    if (attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (attached->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(attached) + i * sizeof(int), sizeof fd);
      if (!received.fd) {
        received.fd.reset(fd);
      } else {
        close(fd);
      }
    }
  }
  // A message cut short, or control data cut short, is not what was sent: refuse it whole.
  if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return fail("a forwarder message was cut short");
  // A datagram socket gives an empty read when the peer has closed; the protocol sends none.
  if (got == 0) return std::optional<Received>{};
  buffer.resize(static_cast<size_t>(got));
  received.message = std::move(buffer);
  return std::optional<Received>{std::move(received)};
}

}  // namespace forward_protocol
