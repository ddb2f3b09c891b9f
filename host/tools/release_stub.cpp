// A stand-in release for the updater's tests: a real executable of this machine whose
// behaviour under --version is chosen by a trailer the test appends to a copy of its file
// (the system ignores bytes after an ELF program's contents): "\n#stub:<version>" prints
// "zelvor <version>", "\n#stub:fail" exits with an error and "\n#stub:hang" never answers.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr std::streamoff TRAILER_BYTES = 128;

std::string trailer() {
  std::ifstream self("/proc/self/exe", std::ios::binary | std::ios::ate);
  const std::streamoff size = self.tellg();
  const std::streamoff from = size > TRAILER_BYTES ? size - TRAILER_BYTES : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  self.seekg(from);
  self.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  const std::string marker = std::string("\n#") + "stub:";  // split, so the text itself is not found
  const size_t at = tail.rfind(marker);
  return at == std::string::npos ? std::string() : tail.substr(at + marker.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "--version") return 2;
  const std::string what = trailer();
  if (what.empty() || what == "fail") return 3;
  if (what == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::printf("zelvor %s\n", what.c_str());
  return 0;
}
