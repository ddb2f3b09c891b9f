#include "console_binding.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "console_origin.h"
#include "file_reader.h"
#include "json_text.h"
#include "private_file.h"
#include "utf8.h"
#include "whatwg_url.h"

using nlohmann::json;

namespace console_binding {
namespace {

const char* const RECORD_FILE = "console.json";
const char* const RE_ENROL = " — re-enrol to record it again";

const char* source_text(Source source) { return source == Source::Enrolment ? "enrolment" : "migration"; }

std::string record_path(const std::string& dir) { return dir + "/" + RECORD_FILE; }

// The recorded origin and the record's "source" text (empty when it has none).
struct Record {
  std::string origin;
  std::string source;
};

// Nothing when there is no file at all (not even a dangling link), an error when the file
// exists in any form but is not a usable record.
Result<std::optional<Record>> read_record(const std::string& dir) {
  const std::string path = record_path(dir);
  const auto broken = [](const std::string& what) { return fail("the recorded console " + what + RE_ENROL); };
  auto text = file_reader::read_text(path, file_reader::CONFIG_CAP);
  if (!text) {
    struct stat st {};
    const bool absent = text.error() == file_reader::ReadError::Missing && lstat(path.c_str(), &st) != 0;
    if (absent) return std::nullopt;
    return broken("file is unreadable");
  }
  const auto document = json_text::parse(*text);
  if (!document) return broken("file is unreadable");
  const auto origin = document->is_object() ? document->find("origin") : document->end();
  if (!document->is_object() || origin == document->end() || !origin->is_string()) return broken("file has no origin");
  const std::string stored = origin->get<std::string>();
  auto normalized = console_origin::normalize_origin(stored);
  if (!normalized) return broken("is unusable (" + normalized.error() + ")");
  if (*normalized != stored) return broken("is not a bare origin");
  const auto source = document->find("source");
  return Record{stored, source != document->end() && source->is_string() ? source->get<std::string>() : ""};
}

std::string string_or_empty(const json& config, const char* key) {
  const std::string* text = json_text::string_member(config, key);
  return text != nullptr ? *text : "";
}

}  // namespace

std::string host_dir(const platform::EnvReader& env) { return platform::home(env) + "/.local/share/Zelvor Host"; }

Result<std::optional<std::string>> read_binding(const std::string& dir) {
  auto record = TRY(read_record(dir));
  if (!record) return std::nullopt;
  return record->origin;
}

Result<void> write_binding(const std::string& dir, const std::string& origin, Source source) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(os_error_text(error.value()));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const json record = {{"origin", origin},
                       {"recordedAt", seconds > 0 ? static_cast<uint64_t>(seconds) : 0},
                       {"source", source_text(source)}};
  return private_file::write_private(record_path(dir), json_text::compact(record));
}

Result<void> record_enrolment(const std::string& dir, const json& provision) {
  if (string_or_empty(provision, "installToken").empty()) return {};
  const std::string* url = json_text::string_member(provision, "serverUrl");
  if (url == nullptr) return fail("the provision has no serverUrl");
  auto origin = console_origin::normalize_origin(*url);
  if (!origin) return fail("enrolment refused: " + origin.error());
  return write_binding(dir, *origin, Source::Enrolment);
}

Resolved resolve(const std::string& dir, const json& config, const admin_config::Admin& admin) {
  if (admin.server_url) {
    const std::string& chosen = *admin.server_url;
    Resolved result{.console = chosen};
    auto recorded = read_binding(dir);
    if (recorded && *recorded && **recorded != chosen) {
      result.warning = "This device's console is set by your administrator (" + chosen + "). Zelvor ignored " +
                       **recorded + " and sends its install token only to " + chosen + ".";
      std::cerr << "[zelvor] " << *result.warning << std::endl;
    }
    return result;
  }
  const std::string named = utf8::trim(string_or_empty(config, "serverUrl"));
  const bool enrolled = !string_or_empty(config, "installToken").empty();
  auto recorded = read_binding(dir);
  if (!recorded) return {.warning = "Zelvor is not sending its install token: " + recorded.error() + "."};
  if (!*recorded) {
    if (named.empty() || !enrolled) return {};
    auto origin = console_origin::normalize_origin(named);
    if (!origin) {
      return {.warning = "Zelvor is not sending its install token to the console in ~/.zelvor/config.json: " +
                         origin.error() + "."};
    }
    // A failed write is retried by the next resolve; this call still uses the console.
    (void)write_binding(dir, *origin, Source::Migration);
    return {.console = *origin};
  }
  const std::string& bound = **recorded;
  Resolved result{.console = bound};
  if (!named.empty()) {
    auto origin = console_origin::normalize_origin(named);
    if (!origin || *origin != bound) {
      result.warning = "~/.zelvor/config.json now names " + named +
                       " as the console, but this device was enrolled with " + bound +
                       ". Zelvor ignored the change and sends its install token only to " + bound +
                       ". Re-enrol in the app to move to another console.";
    }
  }
  return result;
}

std::optional<std::string> enrolled_console(const std::string& dir) {
  auto record = read_record(dir);
  if (!record || !*record || (*record)->source != "enrolment") return std::nullopt;
  return (*record)->origin;
}

// The host's own console request and the agent-start check.

namespace {

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
         byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

std::string header_value(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
  return out;
}

http_client::Headers identity_headers(const std::string& login_name, const std::string& host_name) {
  return {{"X-Zelvor-User", header_value(login_name)}, {"X-Zelvor-Device", header_value(host_name)}};
}

Result<nlohmann::json> real_fetch(const std::string& url, const std::string& install_token,
                                  const http_client::Headers& extra_headers) {
  http_client::Request request{.method = http_client::Method::Get,
                               .url = url,
                               .headers = {{"X-Install-Token", install_token}},
                               .body = std::nullopt,
                               .timeout = CONSOLE_TIMEOUT};
  request.headers.insert(request.headers.end(), extra_headers.begin(), extra_headers.end());
  const auto reply = TRY(http_client::fetch(request));
  if (reply.status < 200 || reply.status > 299) return fail("console answered " + std::to_string(reply.status));
  const auto text = http_client::body_text(reply);
  if (!text) return fail("the console's reply could not be read");
  auto parsed = json_text::parse(*text);
  if (!parsed) return fail("the console's reply is not JSON");
  return std::move(*parsed);
}

namespace {

// Whether `list` is an array holding a string exactly equal to the tool name; other elements
// are skipped.
bool lists_tool(const json& list, const std::string& tool) {
  return std::ranges::any_of(list,
                             [&tool](const json& item) { return item.is_string() && item.get<std::string>() == tool; });
}

}  // namespace

Verdict policy_allows(const json& config, const std::string& host_dir, const admin_config::Admin& admin,
                      const std::string& tool, const std::string& login_name, const std::string& host_name,
                      const ConsoleFetch& fetch) {
  const std::string install_token = string_or_empty(config, "installToken");
  if (install_token.empty()) return {std::nullopt, true};
  // The copy of the console's list that the page's policy refresh keeps; none refuses.
  const auto cached = config.find("allowedTools");
  const bool cached_allows = cached != config.end() && cached->is_array() && lists_tool(*cached, tool);

  const Resolved decision = resolve(host_dir, config, admin);
  if (!decision.console) return {decision.warning, decision.warning ? cached_allows : true};
  const auto url = whatwg_url::parse(*decision.console + "/api/policy");
  if (!url) return {decision.warning, cached_allows};
  const auto policy = fetch(url->href(), install_token, identity_headers(login_name, host_name));
  if (!policy) return {decision.warning, cached_allows};
  // The console's answer always wins over the cached list; a policy without a list allows.
  const auto listed = policy->is_object() ? policy->find("allowedTools") : policy->end();
  if (!policy->is_object() || listed == policy->end() || !listed->is_array()) return {decision.warning, true};
  return {decision.warning, lists_tool(*listed, tool)};
}

}  // namespace console_binding
