// Bodies of commands whose module is not built yet: each rejects with "not available", which
// the page treats as a command it cannot use. A module that provides a body removes it here.
#include "commands.h"

namespace commands {
namespace {
Result<json> not_available() { return fail("not available"); }
}  // namespace

Result<json> check_and_install_update(const AppHandle&) { return not_available(); }
Result<json> clipguard_result(uint64_t, const std::optional<std::vector<FindingIn>>&) { return not_available(); }
Result<json> device_ai_tools() { return not_available(); }
Result<json> device_browsers() { return not_available(); }
Result<json> device_accounts(const std::optional<std::vector<std::string>>&) { return not_available(); }
Result<json> device_ai_shadow() { return not_available(); }
Result<json> device_agent_activity() { return not_available(); }
Result<json> os_patch_status() { return not_available(); }
Result<json> dir_sensitive(const std::string&) { return not_available(); }

}  // namespace commands
