#pragma once
// How the agent is started when the user configuration asks for isolation. The session asks
// for a launch plan and runs what it says; the sandbox itself is built here.
#include <optional>
#include <string>
#include <vector>

namespace agent_sandbox {

struct Launch {
  std::string program;            // absolute path
  std::vector<std::string> args;  // before the agent's own arguments
  // A line for the user's terminal when isolation falls short of what was asked.
  std::optional<std::string> notice;
};

// The launch of the agent's program `tool_path` under isolation.
Launch plan(const std::string& tool_path, const std::string& config_dir);

}  // namespace agent_sandbox
