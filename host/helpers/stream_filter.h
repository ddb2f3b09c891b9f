#pragma once
// Landlock judges TCP connections by their port, and only TCP: a socket of another stream
// protocol over IP is never asked about. MPTCP is the one that matters, because its
// connections reach ordinary TCP listeners (it falls back to TCP when the other side does not
// speak it), so an MPTCP socket would reach every port Landlock refuses. This seccomp filter
// closes that door for the process and everything it starts:
//
// - socket(AF_INET or AF_INET6, SOCK_STREAM with any flags, a protocol other than 0 and
//   IPPROTO_TCP) fails with EPROTONOSUPPORT, which programs that try MPTCP first take as the
//   sign to use TCP;
// - io_uring fails with ENOSYS (as on kernels without it), since its IORING_OP_SOCKET makes a
//   socket without the socket() system call the filter sees;
// - a system call of another ABI (32-bit x86 on an x86-64 machine), whose socketcall() hides its
//   arguments from any filter, ends the process. The x32 ABI has socket() of its own and is
//   filtered like x86-64.
#include "result.h"

namespace stream_filter {

// Installs the filter; it cannot be undone. Sets no_new_privs, which seccomp requires of a
// process without CAP_SYS_ADMIN.
Result<void> refuse_untested_streams();

}  // namespace stream_filter
