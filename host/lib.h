#pragma once
// Start-up and the command bridge: `run` builds and runs the application; `dispatch` routes
// each named command of the page to its body.
#include <functional>

#include "app_handle.h"
#include "assets.h"
#include "shell.h"

namespace lib {

// Hands a task to the asynchronous task runtime.
using AsyncRunner = std::function<void(std::function<void()>)>;

// Where the commands that do not run on the window's thread go.
struct Runners {
  AsyncRunner async;  // the worker pool: tasks run side by side
  // The agent session's own worker: its tasks run one at a time, in the order they came.
  AsyncRunner session;
};

// The application's one handler of named commands. For the 30 names of the command table it
// reads the arguments, calls the body and settles the invocation (at once on this thread for a
// synchronous command, later from a task for the others) and returns true; any other name
// returns false and settles nothing.
bool dispatch(const AppHandle& app, shell::Invocation& invocation, const Runners& runners);

// The command names of the table, in table order.
std::vector<std::string> command_names();

// Builds and runs the application; returns the process's exit status.
int run(int argc, char** argv, const assets::Table& assets);

}  // namespace lib
