#include "local_ai_windows.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "json_text.h"
#include "utf8.h"

namespace local_ai_windows {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds POWERSHELL_TIMEOUT{10'000};
constexpr milliseconds ODR_TIMEOUT{5'000};
constexpr size_t MAX_CONNECTORS = 100;
constexpr size_t MAX_NAME_CHARACTERS = 128;

constexpr std::array<std::string_view, 6> SCRIPT{
    "$ErrorActionPreference='SilentlyContinue'",
    R"($re='^(Microsoft\.WindowsAppRuntime\.|MicrosoftCorporationII\.WinAppRuntime\.|Microsoft\.WinAppRuntime\.DDLM\.|MicrosoftCorporationII\.WinML\.|Microsoft\.WinML\.|Microsoft\.AionInstructPreview\.)')",
    "$p=@(Get-AppxPackage | Where-Object { $_.Name -match $re } | ForEach-Object { "
    "@{n=[string]$_.Name;v=[string]$_.Version} })",
    "$g=@(Get-CimInstance -ClassName Win32_VideoController | ForEach-Object { "
    "@{n=[string]$_.Name;m=[string]$_.AdapterCompatibility} })",
    "$a=@(Get-PnpDevice -Class ComputeAccelerator -PresentOnly | ForEach-Object { "
    "@{n=[string]$_.FriendlyName;m=[string]$_.Manufacturer} })",
    "ConvertTo-Json -Compress -Depth 4 -InputObject @{p=$p;g=$g;a=$a}",
};

struct Labelled {
  std::unique_ptr<RE2> pattern;
  std::string label;
};

std::vector<Labelled> compile(std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
  std::vector<Labelled> out;
  for (const auto& [pattern, label] : rows) out.push_back({std::make_unique<RE2>(pattern), std::string(label)});
  return out;
}

std::optional<std::string> first_label(const std::vector<Labelled>& table, std::string_view text) {
  for (const Labelled& row : table) {
    if (RE2::PartialMatch(text, *row.pattern)) return row.label;
  }
  return std::nullopt;
}

struct Patterns {
  std::vector<Labelled> groups = compile({
      {R"((?i)^(Microsoft\.WindowsAppRuntime\.|MicrosoftCorporationII\.WinAppRuntime\.|Microsoft\.WinAppRuntime\.DDLM\.))",
       "appSdkRuntime"},
      {R"((?i)^(MicrosoftCorporationII\.WinML\.|Microsoft\.WinML\.))", "windowsMlEps"},
      {R"((?i)^Microsoft\.AionInstructPreview\.)", "aionPreview"},
  });
  std::vector<Labelled> execution_providers = compile({
      {"(?i)QNN", "QNN"},
      {"(?i)OpenVINO", "OpenVINO"},
      {R"((?i)VitisAI|AMD\.NPU)", "VitisAI"},
      {R"((?i)MIGraphX|AMD\.GPU)", "MIGraphX"},
      {"(?i)NVIDIA|TensorRT|TRT", "NvTensorRtRtx"},
      {"(?i)WebGPU", "WebGPU"},
  });
  std::vector<Labelled> vendors = compile({
      {"(?i)microsoft basic|remote display|hyper-v|vmware|virtualbox|parallels|citrix|indirect display", "virtual"},
      {"(?i)nvidia", "nvidia"},
      {R"((?i)\bamd\b|advanced micro devices|radeon)", "amd"},
      {"(?i)intel", "intel"},
      {"(?i)qualcomm|snapdragon|adreno|hexagon", "qualcomm"},
  });
  RE2 package_name{R"(^[A-Za-z0-9.-]{1,128}$)"};
  RE2 version{R"(^\d+(\.\d+){0,3}$)"};
  RE2 rtx_number{R"((?i)RTX\s*(\d{2})\d{2}\b)"};
  RE2 rtx_workstation{R"((?i)RTX\s*(A\d{3,4}|PRO|\d{4}\s*Ada))"};
  RE2 rx_number{R"((?i)\bRX\s*(\d)\d{3}\b)"};
  RE2 radeon_mobile{R"((?i)Radeon\s*(7[4-9]0M|8[0-9]0M)\b)"};
  RE2 arc{R"((?i)\bArc\b)"};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

struct ConnectorPatterns {
  RE2 package_type{"(?i)^(msix|appx)$"};
  RE2 family_name{"^[A-Za-z0-9.-]{3,50}_[0-9a-hjkmnp-tv-z]{13}$"};
  RE2 pathish{R"(\\|://|^[A-Za-z]:|^[/~])"};
};

const ConnectorPatterns& connector_patterns() {
  static const ConnectorPatterns compiled;
  return compiled;
}

std::string text_member(const json& value, std::string_view key) {
  const std::string* text = json_text::string_member(value, key);
  return text ? *text : "";
}

std::optional<json> parse_output(const std::optional<std::string>& output) {
  if (!output) return std::nullopt;
  return json_text::parse(utf8::trim(*output));
}

const json* object_member(const json& value, std::string_view key) {
  const json* found = json_text::member(value, key);
  return found && found->is_object() ? found : nullptr;
}

const json* array_member(const json* value, std::string_view key) {
  const json* found = value ? json_text::member(*value, key) : nullptr;
  return found && found->is_array() ? found : nullptr;
}

bool is_packaged(const json& packages) {
  const ConnectorPatterns& p = connector_patterns();
  for (const json& package : packages) {
    if (!package.is_object()) continue;
    const std::string* type = json_text::string_member(package, "registryType");
    const std::string* identifier = json_text::string_member(package, "identifier");
    if ((type && RE2::PartialMatch(*type, p.package_type)) ||
        (identifier && RE2::PartialMatch(*identifier, p.family_name))) {
      return true;
    }
  }
  return false;
}

json connector_record(const json& entry) {
  static const json NONE = json::object();
  const json* server_member = object_member(entry, "server");
  const json* manifest_member = object_member(entry, "manifest");
  const json& server = server_member ? *server_member : NONE;
  const json& manifest = manifest_member ? *manifest_member : NONE;
  std::optional<std::string> name = odr_name(json_text::member(server, "name"));
  if (!name) name = odr_name(json_text::member(manifest, "name"));
  if (!name) name = odr_name(json_text::member(entry, "name"));
  const json* remotes = array_member(&server, "remotes");
  if (!remotes) remotes = array_member(&entry, "remotes");
  const json* packages = array_member(&server, "packages");
  if (!packages) packages = array_member(&entry, "packages");
  const bool packaged = packages && is_packaged(*packages);
  const size_t remote_count = remotes ? remotes->size() : 0;
  return {{"contained", packaged && remote_count == 0},
          {"name", name ? json(*name) : json(nullptr)},
          {"packaged", packaged}};
}

}  // namespace

std::string platform_script() {
  std::string out;
  for (std::string_view statement : SCRIPT) {
    if (!out.empty()) out += "; ";
    out += statement;
  }
  return out;
}

std::vector<json> as_arr(const json* value) {
  if (value == nullptr) return {};
  if (value->is_array()) return std::vector<json>(value->begin(), value->end());
  if (value->is_object()) return {*value};
  return {};
}

std::string vendor_of(std::string_view name, std::string_view maker) {
  const std::string text = std::string(name) + " " + std::string(maker);
  return first_label(patterns().vendors, text).value_or("other");
}

std::string gpu_tier(std::string_view name, std::string_view maker) {
  const Patterns& p = patterns();
  const std::string vendor = vendor_of(name, maker);
  std::string digits;
  if (vendor == "nvidia") {
    if (RE2::PartialMatch(name, p.rtx_number, &digits) && std::stoi(digits) >= 30) return "nvidia-rtx30plus";
    return RE2::PartialMatch(name, p.rtx_workstation) ? "nvidia-rtx30plus" : "nvidia-other";
  }
  if (vendor == "amd") {
    if (RE2::PartialMatch(name, p.rx_number, &digits) && digits[0] >= '7') return "amd-rdna3plus";
    return RE2::PartialMatch(name, p.radeon_mobile) ? "amd-rdna3plus" : "amd-other";
  }
  if (vendor == "intel") return RE2::PartialMatch(name, p.arc) ? "intel-arc" : "intel-other";
  return vendor;
}

std::optional<json> parse_windows_ai(const json& output) {
  if (!output.is_object()) return std::nullopt;
  const Patterns& p = patterns();
  json result = {{"appSdkRuntime", json::array()}, {"windowsMlEps", json::array()}, {"aionPreview", json::array()}};
  std::set<std::string> seen;
  for (const json& package : as_arr(json_text::member(output, "p"))) {
    const std::string name = text_member(package, "n");
    const std::string version_text = text_member(package, "v");
    const std::optional<std::string> version =
        RE2::FullMatch(version_text, p.version) ? std::optional(version_text) : std::nullopt;
    if (!RE2::FullMatch(name, p.package_name)) continue;
    if (!seen.insert(name + "|" + version.value_or("null")).second) continue;
    const std::optional<std::string> group = first_label(p.groups, name);
    if (!group) continue;
    json record = {{"name", name}, {"version", version ? json(*version) : json(nullptr)}};
    if (*group == "windowsMlEps") record["ep"] = first_label(p.execution_providers, name).value_or("unknown");
    result[*group].push_back(std::move(record));
  }
  const std::vector<json> accelerators = as_arr(json_text::member(output, "a"));
  std::set<std::string> vendors;
  for (const json& accelerator : accelerators)
    vendors.insert(vendor_of(text_member(accelerator, "n"), text_member(accelerator, "m")));
  json gpus = json::array();
  bool suited = false;
  for (const json& adapter : as_arr(json_text::member(output, "g"))) {
    const std::string name = text_member(adapter, "n"), maker = text_member(adapter, "m");
    const std::string vendor = vendor_of(name, maker);
    if (vendor == "virtual") continue;
    const std::string tier = gpu_tier(name, maker);
    suited = suited || tier == "intel-arc" || tier == "amd-rdna3plus" || tier == "nvidia-rtx30plus";
    gpus.push_back({{"tier", tier}, {"vendor", vendor}});
  }
  const size_t count = accelerators.size();
  result["gpus"] = std::move(gpus);
  result["npu"] = {{"count", count}, {"present", count > 0}, {"vendors", vendors}};
  result["localInference"] = {{"npu", count > 0}, {"suitedGpu", suited}};
  return result;
}

std::optional<json> parse_odr_list(const json& output) {
  const json* list = nullptr;
  if (output.is_array())
    list = &output;
  else if (output.is_object()) {
    list = array_member(object_member(output, "structuredContent"), "servers");
    if (!list) list = array_member(&output, "servers");
  }
  if (!list) return std::nullopt;
  size_t count = 0;
  json items = json::array();
  for (const json& entry : *list) {
    if (!entry.is_object()) continue;
    if (++count <= MAX_CONNECTORS) items.push_back(connector_record(entry));
  }
  return json{{"count", count}, {"items", std::move(items)}};
}

std::optional<std::string> odr_name(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string kept;
  for (char c : value->get_ref<const std::string&>()) {
    if (static_cast<unsigned char>(c) >= 32 && c != 127) kept += c;
  }
  std::string name = utf8::trim(utf8::lossy(kept));
  size_t characters = 0, end = 0;
  while (end < name.size() && characters < MAX_NAME_CHARACTERS) {
    const auto lead = static_cast<unsigned char>(name[end]);
    end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++characters;
  }
  name.resize(std::min(end, name.size()));
  if (name.empty() || RE2::PartialMatch(name, connector_patterns().pathish)) return std::nullopt;
  return name;
}

std::optional<json> windows_ai_platform(const machine::CommandRunner& run) {
  const auto output = parse_output(
      run("powershell", {"-NoProfile", "-NonInteractive", "-Command", platform_script()}, POWERSHELL_TIMEOUT));
  return output ? parse_windows_ai(*output) : std::nullopt;
}

std::optional<json> odr_agent_connectors(const machine::CommandRunner& run) {
  const auto output = parse_output(run("odr.exe", {"list"}, ODR_TIMEOUT));
  return output ? parse_odr_list(*output) : std::nullopt;
}

}  // namespace local_ai_windows
