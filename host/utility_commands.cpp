#include "utility_commands.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <iterator>

#include "build_settings.h"
#include "child_process.h"
#include "decision_log.h"
#include "file_reader.h"
#include "minisign.h"
#include "utf8.h"

namespace utility_commands {
namespace {

// An executable is some tens of megabytes; one far beyond that is not what the test is about
// and counts as unsigned, as does a signature file past its cap.
constexpr file_reader::Cap EXECUTABLE_CAP{1024 * 1024 * 1024};

}  // namespace

std::string version_line(std::string_view version) { return "zelvor " + std::string(version) + "\n"; }

std::string machine_arch() {
  utsname name{};
  return uname(&name) == 0 ? std::string(name.machine) : std::string("unknown");
}

nlohmann::json about_record(const std::string& arch, bool is_signed) {
  return {{"arch", arch},
          {"identifier", build_settings::APP_ID},
          {"platform", "linux"},
          {"signed", is_signed},
          {"version", APP_VERSION}};
}

bool has_developer_id_authority(std::string_view codesign_stderr) {
  const std::string text = utf8::lossy(codesign_stderr);
  std::string_view rest(text);
  constexpr std::string_view KEY = "Authority=";
  while (true) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(KEY) && line.substr(KEY.size()).find("Developer ID") != std::string_view::npos) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

bool executable_signed(const std::string& executable_path, std::string_view updater_pubkey) {
  if (executable_path.empty()) return false;
  const auto key = minisign::parse_public_key(updater_pubkey);
  const auto signature = file_reader::read_bytes(executable_path + ".minisig", file_reader::SIGNATURE_CAP);
  if (!key || !signature) return false;
  const auto executable = file_reader::read_bytes(executable_path, EXECUTABLE_CAP);
  return executable && minisign::verify(*key, *signature, *executable).has_value();
}

bool is_web_url(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

Result<json> about_info() {
  return about_record(machine_arch(),
                      executable_signed(child_process::own_executable(), build_settings::UPDATER_PUBKEY));
}

Result<json> open_url(const std::string& url) {
  if (!is_web_url(url)) return fail("blocked non-http URL");
  const auto opener = child_process::system_program("xdg-open");
  if (!opener) return fail(os_error_text(ENOENT));
  TRY(child_process::start_detached(*opener, {url}));
  return nullptr;
}

Result<json> native_log(const AppHandle& app, const json& entry) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("unknown path");
  TRY(decision_log::append(*dir, entry));
  return nullptr;
}

void restart_app(const AppHandle& app) { app.restart(); }

}  // namespace utility_commands
