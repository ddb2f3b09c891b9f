#include "bridge_args.h"

#include <limits>

#include "json_text.h"

namespace bridge_args {

using clip_guard_run::FindingIn;

namespace {

// A text value quoted in a complaint is cut here: the complaint names the value, it does not
// echo a whole document back to the page.
constexpr size_t QUOTE_LIMIT = 48;

// What a value is, for the reader's complaint ("string \"80\"", "floating point `80.5`").
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + json_text::compact(value) + "`";
    case json::value_t::number_float:
      return "floating point `" + json_text::compact(value) + "`";
    case json::value_t::string: {
      std::string quoted = json_text::compact(value);
      if (quoted.size() > QUOTE_LIMIT) quoted = quoted.substr(0, QUOTE_LIMIT) + "…";
      return "string " + quoted;
    }
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return "a byte string";
  }
}

std::string mismatch(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string out_of_range(const json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

Result<std::string> to_text(const json& value) {
  if (!value.is_string()) return fail(mismatch(value, "a string"));
  return value.get<std::string>();
}

Result<bool> to_boolean(const json& value) {
  if (!value.is_boolean()) return fail(mismatch(value, "a boolean"));
  return value.get<bool>();
}

// An unsigned integer no larger than `max`. Only JSON integers count: 80.5 and "80" do not.
Result<uint64_t> to_unsigned(const json& value, uint64_t max, std::string_view expected, uint64_t min = 0) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n < min || n > max) return fail(out_of_range(value, expected));
    return n;
  }
  if (value.is_number_integer()) return fail(out_of_range(value, expected));  // negative
  return fail(mismatch(value, expected));
}

Result<int64_t> to_non_negative_int64(const json& value) {
  constexpr std::string_view expected = "a non-negative integer";
  auto n = TRY(to_unsigned(value, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), expected));
  return static_cast<int64_t>(n);
}

Result<std::vector<std::string>> to_texts(const json& value) {
  if (!value.is_array()) return fail(mismatch(value, "a list of strings"));
  std::vector<std::string> out;
  for (size_t i = 0; i < value.size(); ++i) {
    auto item = to_text(value[i]);
    if (!item) return fail(item.error() + " at index " + std::to_string(i));
    out.push_back(std::move(*item));
  }
  return out;
}

// A required field of an object record; the complaint names the field.
Result<const json*> field(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return fail(std::string("missing field `") + name + "`");
  return &*it;
}

template <class T>
Result<T> in_field(Result<T> value, const char* name) {
  if (!value) return fail(value.error() + " in field `" + name + "`");
  return value;
}

Result<FindingIn> to_finding(const json& value) {
  if (!value.is_object()) return fail(mismatch(value, "a finding object"));
  FindingIn finding;
  for (const char* name : {"detectorId", "threatId", "riskLevel"}) {
    TRY(field(value, name));
  }
  auto detector = TRY(in_field(to_text(value["detectorId"]), "detectorId"));
  auto threat = TRY(in_field(to_non_negative_int64(value["threatId"]), "threatId"));
  auto risk = TRY(in_field(to_text(value["riskLevel"]), "riskLevel"));
  finding.detector_id = std::move(detector);
  finding.threat_id = threat;
  finding.risk_level = std::move(risk);
  return finding;
}

Result<std::vector<FindingIn>> to_findings(const json& value) {
  if (!value.is_array()) return fail(mismatch(value, "a list of findings"));
  std::vector<FindingIn> out;
  for (size_t i = 0; i < value.size(); ++i) {
    auto finding = to_finding(value[i]);
    if (!finding) return fail(finding.error() + " at index " + std::to_string(i));
    out.push_back(std::move(*finding));
  }
  return out;
}

// An optional text field of a record: absent and null both read as none.
Result<std::optional<std::string>> optional_text_field(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  auto text = TRY(in_field(to_text(*it), name));
  return std::optional<std::string>(std::move(text));
}

Result<console_http::ConsoleRequest> to_console_request(const json& value) {
  if (!value.is_object()) return fail(mismatch(value, "a console request object"));
  console_http::ConsoleRequest req;
  for (const auto& [name, target] : {std::pair{"method", &req.method}, std::pair{"path", &req.path}}) {
    auto member = TRY(field(value, name));
    auto text = TRY(in_field(to_text(*member), name));
    *target = std::move(text);
  }
  if (const auto body = value.find("body"); body != value.end() && !body->is_null()) req.body = *body;
  if (const auto cred = value.find("credentialed"); cred != value.end()) {
    auto flag = TRY(in_field(to_boolean(*cred), "credentialed"));
    req.credentialed = flag;
  }
  auto base = TRY(optional_text_field(value, "base"));
  req.base = std::move(base);
  auto client_id = TRY(optional_text_field(value, "clientId"));
  req.client_id = std::move(client_id);
  return req;
}

}  // namespace

std::string Reader::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

Result<const json*> Reader::find(std::string_view key, bool optional) const {
  if (payload_.bytes) {
    return fail(invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload"));
  }
  const json& object = payload_.object;
  const auto it = object.is_object() ? object.find(key) : object.end();
  if (it == object.end()) {
    if (optional) return nullptr;
    return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  if (optional && it->is_null()) return nullptr;
  return &*it;
}

template <class T, class Convert>
Result<T> Reader::required(std::string_view key, Convert convert) const {
  auto found = TRY(find(key, false));
  Result<T> value = convert(*found);
  if (!value) return fail(invalid(key, value.error()));
  return value;
}

template <class T, class Convert>
Result<std::optional<T>> Reader::optional(std::string_view key, Convert convert) const {
  auto found = TRY(find(key, true));
  if (found == nullptr) return std::optional<T>{};
  Result<T> value = convert(*found);
  if (!value) return fail(invalid(key, value.error()));
  return std::optional<T>(std::move(*value));
}

Result<std::string> Reader::text(std::string_view key) const { return required<std::string>(key, to_text); }
Result<bool> Reader::boolean(std::string_view key) const { return required<bool>(key, to_boolean); }
Result<uint16_t> Reader::u16(std::string_view key) const {
  auto n = TRY(u64_between(key, 0, std::numeric_limits<uint16_t>::max()));
  return static_cast<uint16_t>(n);
}
Result<uint64_t> Reader::u64_between(std::string_view key, uint64_t min, uint64_t max) const {
  const std::string expected = "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  return required<uint64_t>(key, [&](const json& v) { return to_unsigned(v, max, expected, min); });
}
Result<uint64_t> Reader::u64(std::string_view key) const {
  return required<uint64_t>(key, [](const json& v) {
    return to_unsigned(v, std::numeric_limits<uint64_t>::max(), "an integer of at least 0");
  });
}
Result<json> Reader::any(std::string_view key) const {
  return required<json>(key, [](const json& v) { return Result<json>(v); });
}
Result<console_http::ConsoleRequest> Reader::console_request(std::string_view key) const {
  return required<console_http::ConsoleRequest>(key, to_console_request);
}
Result<std::optional<std::string>> Reader::optional_text(std::string_view key) const {
  return optional<std::string>(key, to_text);
}
Result<std::optional<std::vector<std::string>>> Reader::optional_texts(std::string_view key) const {
  return optional<std::vector<std::string>>(key, to_texts);
}
Result<std::optional<std::vector<FindingIn>>> Reader::optional_findings(std::string_view key) const {
  return optional<std::vector<FindingIn>>(key, to_findings);
}

}  // namespace bridge_args
