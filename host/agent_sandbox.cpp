#include "agent_sandbox.h"

namespace agent_sandbox {

// No sandbox is built on this platform yet: the agent runs as it is, and the user is told so
// once per start rather than left to believe it is isolated.
Launch plan(const std::string& tool_path, const std::string&) {
  return Launch{tool_path, {},
                "\x1b[33m[Zelvor] isolation was requested, but no sandbox is available here yet: "
                "the agent runs without it.\x1b[0m\r\n"};
}

}  // namespace agent_sandbox
