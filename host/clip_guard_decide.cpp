#include "clip_guard_decide.h"

#include <algorithm>
#include <chrono>

#include "clip_guard_policy.h"
#include "json_text.h"
#include "utf8.h"

namespace clip_guard_policy {
namespace {

using clip_guard_hwm::iat_order;
using clip_guard_hwm::Mark;
using clip_guard_hwm::max_iat;
using OptText = std::optional<std::string>;

enum class Trust { Anchored, Pinned, Unanchored, PinRefused };

std::string trust_name(Trust trust) {
  switch (trust) {
    case Trust::Anchored:
      return "anchored";
    case Trust::Pinned:
      return "pinned";
    case Trust::Unanchored:
      return "unanchored";
    case Trust::PinRefused:
      return "pin-refused";
  }
  return "unanchored";
}

bool keyed(Trust trust) { return trust == Trust::Anchored || trust == Trust::Pinned; }

// The issued-at text of a document: the scalar text of its envelope's "iat".
std::string iat_of(const json& document) {
  const json* envelope = json_text::member(document, "policySig");
  return scalar_text(envelope != nullptr && envelope->is_object() ? json_text::member(*envelope, "iat") : nullptr);
}

// Whether `iat` lies before `mark`, both having an order value.
bool earlier(const std::string& iat, const OptText& mark) {
  if (!mark) return false;
  const auto a = iat_order(iat), b = iat_order(*mark);
  return a && b && *a < *b;
}

// Whether an issued-at text lies further ahead of the clock than the slack allows.
bool future(const std::string& iat, uint64_t now) {
  const auto order = iat_order(iat);
  return order && *order > static_cast<int64_t>(now) + FUTURE_SLACK_MS;
}

bool integer_one(const json* v) { return v != nullptr && v->is_number_integer() && v->get<int64_t>() == 1; }

// A pin's "v" is the integer 1 and its "tenant" a string; the pin text parsed.
std::optional<json> pin_document(const std::string& text) {
  auto pin = json_text::parse(text);
  if (!pin || !pin->is_object() || !integer_one(json_text::member(*pin, "v"))) return std::nullopt;
  if (json_text::string_member(*pin, "tenant") == nullptr) return std::nullopt;
  return pin;
}

struct Pinned {
  std::vector<Key> keys;
  OptText refusal;  // the first refused pin's reason
};

// The keys of the pins, or the reason the first refused pin gives (then no keys at all).
Pinned read_pins(const std::vector<OptText>& pins, const std::string& tenant) {
  Pinned out;
  for (const auto& text : pins) {
    if (!text || utf8::trim(*text).empty()) continue;
    const auto pin = pin_document(*text);
    const std::string* pin_tenant = pin ? json_text::string_member(*pin, "tenant") : nullptr;
    std::vector<Key> keys;
    if (pin_tenant != nullptr && !pin_tenant->empty() && *pin_tenant == tenant) {
      std::string lines;
      if (const json* list = json_text::member(*pin, "keys"); list != nullptr && list->is_array()) {
        for (const auto& line : *list) {
          if (line.is_string()) lines += (lines.empty() ? "" : "\n") + line.get<std::string>();
        }
      }
      keys = parse_keys(lines);
    }
    if (pin_tenant == nullptr || pin_tenant->empty() || (*pin_tenant == tenant && keys.empty())) {
      out.refusal = "pin-unreadable";
    } else if (*pin_tenant != tenant) {
      out.refusal = "pin-other-tenant";
    }
    if (out.refusal) {
      out.keys.clear();
      return out;
    }
    for (const auto& key : keys) {
      if (std::ranges::find(out.keys, key) == out.keys.end()) out.keys.push_back(key);
    }
  }
  return out;
}

// The machine high-water mark: the file's "iat" when it is a version-1 mark of this device's
// tenant (any tenant on a device without one).
OptText machine_mark(const OptText& text, const std::string& tenant) {
  if (!text) return std::nullopt;
  const auto mark = json_text::parse(*text);
  if (!mark || !mark->is_object()) return std::nullopt;
  const json* v = json_text::member(*mark, "v");
  if (v == nullptr || !v->is_number() || v->get<double>() != 1.0) return std::nullopt;
  const std::string* iat = json_text::string_member(*mark, "iat");
  if (iat == nullptr || !iat_order(*iat)) return std::nullopt;
  if (!tenant.empty()) {
    const std::string* mark_tenant = json_text::string_member(*mark, "tenant");
    if (mark_tenant == nullptr || *mark_tenant != tenant) return std::nullopt;
  }
  return *iat;
}

// The newest issued-at among the pins of this tenant (only read when no pin was refused).
OptText pin_mark(const std::vector<OptText>& pins, const std::string& tenant) {
  OptText mark;
  for (const auto& text : pins) {
    if (!text) continue;
    const auto pin = pin_document(*text);
    if (!pin || *json_text::string_member(*pin, "tenant") != tenant) continue;
    if (const std::string* iat = json_text::string_member(*pin, "iat")) mark = max_iat(mark, *iat);
  }
  return mark;
}

uint64_t clock_now() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::optional<Mark> mark_of(const std::string& tenant, const OptText& iat) {
  if (!iat) return std::nullopt;
  return Mark{tenant, *iat};
}

clip_guard::ClipPolicy policy_of(const json& document) { return clip_guard::ClipPolicy::from_policy(document); }

// The console policy's refusal under this trust, before the rollback rule.
OptText console_refusal(const json& console, Trust trust, const std::vector<Key>& keys, const std::string& tenant) {
  switch (trust) {
    case Trust::Anchored:
    case Trust::Pinned:
      if (auto word = verify(console, keys, tenant)) return "policy-" + *word;
      return std::nullopt;
    case Trust::Unanchored: {
      const json* envelope = json_text::member(console, "policySig");
      const std::string* sig = envelope != nullptr ? json_text::string_member(*envelope, "sig") : nullptr;
      if (sig == nullptr || sig->empty()) return "policy-unsigned";
      return std::nullopt;
    }
    case Trust::PinRefused:
      return "pin-refused";
  }
  return "pin-refused";
}

}  // namespace

Decided decide_with(const Inputs& in) {
  Decided out;
  auto& refusals = out.refusals;

  // Trust. A machine key file that is present decides alone, even when it yields no key: an
  // administrator's anchor that cannot be read refuses every console policy rather than fall
  // back to the user's pins or to no verification at all.
  const Pinned pinned = read_pins(in.pins, in.tenant);
  if (pinned.refusal) refusals.push_back(*pinned.refusal);
  Trust trust = Trust::Unanchored;
  std::vector<Key> keys;
  if (in.machine_keys) {
    trust = Trust::Anchored;
    keys = parse_keys(*in.machine_keys);
  } else if (pinned.refusal) {
    trust = Trust::PinRefused;
  } else if (!pinned.keys.empty()) {
    trust = Trust::Pinned;
    keys = pinned.keys;
  }

  if (in.admin) {
    out.policy = policy_of(json{{"clipboardGuard", *in.admin}});
    out.status = "admin";
    return out;
  }

  std::optional<json> previous = in.previous;
  if (previous && trust == Trust::Anchored) {
    if (auto word = verify(*previous, keys, in.tenant)) {
      refusals.push_back("memory-policy-" + *word);
      previous.reset();
    }
  }

  const uint64_t now = in.now_ms.value_or(clock_now());
  const OptText machine = machine_mark(in.high_water_mark, in.tenant);
  OptText mark = machine;
  const bool saved_usable = in.saved && !keys.empty() && !verify(*in.saved, keys, in.tenant) &&
                            !future(iat_of(*in.saved), now) && !earlier(iat_of(*in.saved), machine);
  if (saved_usable) mark = max_iat(mark, iat_of(*in.saved));
  if (previous) {
    if (in.carried && in.carried->tenant == in.tenant) mark = max_iat(mark, in.carried->iat);
    if (!keys.empty() && !verify(*previous, keys, in.tenant)) mark = max_iat(mark, iat_of(*previous));
  }

  OptText pins_mark;
  std::string note;
  if (!pinned.refusal) {
    pins_mark = pin_mark(in.pins, in.tenant);
    if (pins_mark && future(*pins_mark, now)) {
      refusals.push_back("hwm-future");
      pins_mark.reset();
      note = " (a future pin mark was ignored)";
    }
  }

  std::string suffix;
  if (in.console) {
    const json& console = *in.console;
    OptText refused = console_refusal(console, trust, keys, in.tenant);
    if (!refused && future(iat_of(console), now)) refused = "policy-future";
    if (!refused && earlier(iat_of(console), mark)) refused = "policy-rollback";
    if (refused) {
      if (*refused != "pin-refused") refusals.push_back(*refused);
      suffix = " (live policy not taken: " + *refused + ")";
    } else {
      if (earlier(iat_of(console), pins_mark)) refusals.push_back("policy-behind-pin-mark");
      out.policy = policy_of(console);
      out.status = (trust == Trust::Unanchored ? "unanchored (envelope only)" : trust_name(trust)) + note;
      out.adopted = console;
      out.changed = true;
      out.carried = mark_of(in.tenant, keyed(trust) ? max_iat(mark, iat_of(console)) : mark);
      return out;
    }
  }
  suffix += note;

  if (previous) {
    out.policy = policy_of(*previous);
    out.status = "verified earlier in this run" + suffix;
    out.adopted = previous;
    out.carried = mark_of(in.tenant, mark);
    return out;
  }

  if (in.saved) {
    const json& saved = *in.saved;
    std::optional<std::string> word;
    if (keys.empty()) {
      // Nothing can vouch for the saved copy. Without any anchor that is the normal state of
      // an unmanaged device; with a refused pin or an unreadable machine key file it is not.
      if (trust != Trust::Unanchored) refusals.push_back("stored-policy-unverifiable");
    } else if ((word = verify(saved, keys, in.tenant))) {
      refusals.push_back("stored-policy-" + *word);
    } else if (future(iat_of(saved), now)) {
      refusals.push_back("stored-policy-future");
    } else if (earlier(iat_of(saved), machine)) {
      refusals.push_back("stored-policy-rollback");
    } else {
      if (earlier(iat_of(saved), pins_mark)) refusals.push_back("stored-policy-behind-pin-mark");
      out.policy = policy_of(saved);
      out.status = "saved copy, verified (" + trust_name(trust) + ")" + suffix;
      out.adopted = saved;
      out.carried = mark_of(in.tenant, max_iat(mark, iat_of(saved)));
      return out;
    }
  }

  out.status = "no verified policy" + suffix;
  out.carried = mark_of(in.tenant, mark);
  return out;
}

}  // namespace clip_guard_policy
