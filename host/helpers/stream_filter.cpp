#include "stream_filter.h"

#include <netinet/in.h>
#include <seccomp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace stream_filter {
namespace {

// The kernel reads socket()'s arguments as ints, so only their lower 32 bits count; the type
// also carries SOCK_NONBLOCK and SOCK_CLOEXEC above its low four bits (SOCK_TYPE_MASK).
constexpr uint64_t INT_BITS = 0xffffffffU;
constexpr uint64_t SOCK_TYPE_BITS = 0xfU;

// libseccomp takes one comparison per argument and rule, so "any protocol but 0 and 6" is the
// rule "above IPPROTO_TCP" (which also catches every value with upper bits set) and one rule
// for each protocol below it.
constexpr std::array<uint64_t, 5> PROTOCOLS_BELOW_TCP = {1, 2, 3, 4, 5};
static_assert(IPPROTO_TCP == 6);

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

Result<void> step(int result, const char* what) {
  if (result < 0) return fail(std::string("seccomp ") + what + ": " + os_error_text(-result));
  return {};
}

Result<void> refuse_protocol(const Filter& filter, int domain, scmp_arg_cmp protocol) {
  return step(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPROTONOSUPPORT), SCMP_SYS(socket), 3,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, INT_BITS, static_cast<uint64_t>(domain)),
                               SCMP_A1(SCMP_CMP_MASKED_EQ, SOCK_TYPE_BITS, SOCK_STREAM), protocol),
              "socket rule");
}

}  // namespace

Result<void> refuse_untested_streams() {
  const Filter filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
  if (!filter) return fail("seccomp: the filter cannot be made");
  if (auto r = step(seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS), "other ABIs"); !r) {
    return r;
  }
  // x32 programs make the same system calls under numbers of their own; the rules below cover
  // them once the ABI is part of the filter.
  if (seccomp_arch_native() == SCMP_ARCH_X86_64) {
    TRY(step(seccomp_arch_add(filter.get(), SCMP_ARCH_X32), "x32 ABI"));
  }
  for (const int domain : {AF_INET, AF_INET6}) {
    TRY(refuse_protocol(filter, domain, SCMP_A2(SCMP_CMP_GT, IPPROTO_TCP)));
    for (const uint64_t protocol : PROTOCOLS_BELOW_TCP) {
      TRY(refuse_protocol(filter, domain, SCMP_A2(SCMP_CMP_EQ, protocol)));
    }
  }
  for (const int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
    TRY(step(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), call, 0), "io_uring rule"));
  }
  return step(seccomp_load(filter.get()), "load");
}

}  // namespace stream_filter
