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

// The application's one handler of named commands. For the 30 names of the command table it
// reads the arguments, calls the body and settles the invocation (at once on this thread for a
// synchronous command, later from a task for an asynchronous one) and returns true; any other
// name returns false and settles nothing.
bool dispatch(const AppHandle& app, shell::Invocation& invocation, const AsyncRunner& run_async);

// The command names of the table, in table order.
std::vector<std::string> command_names();

// Ends the process at once, after writing "[zelvor] " and the text to standard error, with the
// status of a failed start. Background threads may still run, so no exit handlers run.
[[noreturn]] void stop(const std::string& text);

// Builds and runs the application; returns the process's exit status.
int run(int argc, char** argv, const assets::Table& assets);

}  // namespace lib
