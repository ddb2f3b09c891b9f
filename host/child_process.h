#pragma once
// The host's one way of running another program: argv only (never a shell), an absolute
// program path, a time-out, and standard output gathered on a reader thread so a chatty
// child never blocks on a full pipe.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace child_process {

using std::chrono::milliseconds;

struct Request {
  std::string program;            // absolute path; see system_program for well-known tools
  std::vector<std::string> args;  // arguments after the program name
  // Once this has passed the child is killed, and with it every process it started: the child
  // leads a process group of its own, and the whole group is killed.
  milliseconds timeout{5000};
  std::optional<std::string> input;  // written to standard input, then closed; none: /dev/null
  bool capture_stderr = false;       // otherwise standard error goes to /dev/null
  // Replaces the environment when set (each entry "NAME=value"); otherwise it is inherited.
  std::optional<std::vector<std::string>> env;
  // The child's working directory when set; otherwise the host's.
  std::optional<std::string> working_dir;
};

struct Finished {
  bool exited_ok = false;  // a normal exit with status 0
  bool timed_out = false;  // killed at the deadline (or after a failed status query)
  std::string out;         // standard output, UTF-8 with invalid sequences replaced by U+FFFD
  std::string err;         // standard error when captured, decoded the same way
};

// Runs the program to its end (or kills it at the deadline). An error only when the program
// could not be started (its text is the system's error text) or no thread could be made to
// read its output (the child is killed then).
Result<Finished> run(const Request& request);

// Starts a program that runs on its own (a link opener, a notifier, the application itself on
// restart) with the host's environment and standard streams. The host does not wait for it; a
// thread of its own reaps it so no zombie is left.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& args);

// The path of the running executable as the system reports it, without the " (deleted)" that
// the system appends once the file has been replaced (as an installed update replaces it), so
// that a restart starts the file now at that path; empty when the path cannot be read.
std::string own_executable();

// `link` (the text of /proc/self/exe) without the system's mark of a removed file.
std::string without_deleted_mark(std::string link);

// The absolute path of a well-known system program ("hostname", "lsof", "ps", …), found in
// the system's own program directories rather than the user's PATH; nothing when absent.
std::optional<std::string> system_program(const std::string& name);

// The first directory of a search path (the form of PATH: directories joined by ":") that
// holds an executable file `name`, joined with it. Relative entries are skipped: what they name
// would depend on the working directory. Nothing when none holds it.
std::optional<std::string> path_program(const std::string& name, const std::string& search_path);

// A command runner: (program, arguments, time-out) → what the program printed, or nothing
// when it printed nothing and failed, or could not start. Collectors take one as a parameter.
using CommandRunner =
    std::function<std::optional<std::string>(const std::string&, const std::vector<std::string>&, milliseconds)>;

// The real command runner. A bare program name is looked up with system_program.
std::optional<std::string> default_runner(const std::string& program, const std::vector<std::string>& args,
                                          milliseconds timeout);

}  // namespace child_process
