// Bodies of commands whose module is not built yet: each rejects with "not available", which
// the page treats as a command it cannot use. A module that provides a body removes it here.
#include "commands.h"

namespace commands {
namespace {
Result<json> not_available() { return fail("not available"); }
}  // namespace

Result<json> clipguard_result(uint64_t, const std::optional<std::vector<FindingIn>>&) { return not_available(); }

}  // namespace commands
