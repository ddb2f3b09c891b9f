#include "fatal.h"

#include <unistd.h>

#include <cstdio>

namespace fatal {

void stop(const std::string& text) {
  std::fprintf(stderr, "[zelvor] %s\n", text.c_str());
  std::fflush(stderr);
  // Background threads keep running until the very end, so no exit handlers run under them.
  _exit(FAILURE_STATUS);
}

}  // namespace fatal
