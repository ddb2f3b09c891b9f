#pragma once
// The forwarder's half inside the agent's network namespace (see egress_forwarder.h for the
// host's): a child process of the helper that listens on 127.0.0.1 and [::1] at the ports
// the host names, hands every connection it accepts to the host over the host's socket, and
// asks the host again about once a second which ports those are, so that a server started
// during the session is reached too.
//
// It ends when the helper's process (the agent, once the helper has become it) ends, with the
// sandbox's PID namespace (its parent-death signal would come from inside the agent's Landlock
// domain, which may not signal it), and when the host goes. It cannot be traced or read by the
// agent: it is not dumpable, and lies outside the agent's domain.
#include <string>

#include "result.h"

namespace forward_inside {

// Starts the child and returns once it listens on the ports the host names now; an error when
// it cannot reach the host or the host does not answer.
Result<void> start(const std::string& socket_path);

}  // namespace forward_inside
