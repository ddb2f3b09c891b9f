#pragma once
// Tests of https against a certificate of our own: a throwaway CA (tests/data/tls) that no
// system trusts is made the system's trust store for one run of this test binary, in a mount
// namespace of that run alone, by mounting it over the bundle. Nothing outside the run sees it.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

namespace trusting_namespace {

// A certificate for 127.0.0.1 and localhost, signed by the throwaway CA.
inline const std::string TLS_DATA = std::string(ZELVOR_TEST_DATA) + "/tls";
// The options that make the test console speak https with that certificate.
inline const std::vector<std::string> HTTPS_OPTIONS = {"--tls-key", TLS_DATA + "/server-key.pem", "--tls-cert",
                                                       TLS_DATA + "/server.pem"};
// The trust store of Debian's libcurl.
inline constexpr const char* SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
// Set only in the run inside the namespace.
inline constexpr const char* INSIDE = "ZELVOR_TEST_INSIDE_TRUSTING_NAMESPACE";
inline constexpr int NO_NAMESPACE = 90;

// Whether this process is the run inside the namespace; tests meant only for it skip otherwise.
inline bool inside() { return std::getenv(INSIDE) != nullptr; }

// Runs the tests matching `gtest_filter` in a new run of this binary inside the namespace and
// returns its exit status (0: they passed), or why this machine cannot make the namespace.
inline std::expected<int, std::string> run_inside(const std::string& gtest_filter) {
  if (geteuid() != 0) return std::unexpected("a private mount namespace needs root");
  if (access(SYSTEM_CA_BUNDLE, F_OK) != 0) return std::unexpected(std::string("no trust store at ") + SYSTEM_CA_BUNDLE);
  const std::string ca = TLS_DATA + "/ca.pem";
  const std::string filter = "--gtest_filter=" + gtest_filter;
  const char* argv[] = {"host_tests", filter.c_str(), nullptr};
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(ca.c_str(), SYSTEM_CA_BUNDLE, nullptr, MS_BIND, nullptr) != 0 || setenv(INSIDE, "1", 1) != 0) {
      _exit(NO_NAMESPACE);
    }
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    _exit(NO_NAMESPACE);
  }
  if (child < 0) return std::unexpected("fork failed");
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
  if (WEXITSTATUS(status) == NO_NAMESPACE) return std::unexpected("no private mount namespace on this machine");
  return WEXITSTATUS(status);
}

}  // namespace trusting_namespace
