#include "clip_guard.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>

#include "json_text.h"
#include "utf8.h"

namespace clip_guard {
namespace {

// Ids longer than this are not application or detector ids but noise (or an attempt to bloat
// every comparison); the policy drops them.
constexpr size_t MAX_ID_BYTES = 256;

// The threat catalogue's id of cardholder data. A card number comes from a small space, so a
// hash keyed with the tenant's install token could be enumerated back to the number; such text
// is hashed under the process's random key instead.
constexpr uint64_t CARDHOLDER_THREAT_ID = 90;

// One alert per text and application within this window; a copy repeated in it is not news.
constexpr uint64_t DUPLICATE_WINDOW_MS = 600'000;

constexpr size_t TEXT_HASH_KEY_BYTES = 32;

constexpr const char* COACH_TITLE = "Zelvor: sensitive text on your clipboard";
constexpr const char* CLEARED_TITLE = "Zelvor cleared your clipboard";

std::string random_key() {
  std::string key(TEXT_HASH_KEY_BYTES, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    // The key only has to differ between processes; the system's other source serves.
    std::random_device device;
    for (auto& byte : key) byte = static_cast<char>(device());
  }
  return key;
}

std::optional<Mode> mode_from_name(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& name = value.get_ref<const std::string&>();
  if (name == "alert") return Mode::Alert;
  if (name == "coach") return Mode::Coach;
  if (name == "clear") return Mode::Clear;
  return std::nullopt;
}

bool is_unchecked(std::string_view detector_id) { return detector_id == TOO_LARGE_ID || detector_id == UNANSWERED_ID; }

// The id of the text's one finding when that says it went unchecked.
std::optional<std::string_view> unchecked_id(const std::vector<Finding>& findings) {
  if (findings.size() != 1 || !is_unchecked(findings.front().detector_id)) return std::nullopt;
  return findings.front().detector_id;
}

// The findings the policy wants, sorted by detector id (bytes, stable) with repeats dropped.
std::vector<Finding> in_scope(const std::vector<Finding>& findings, const ClipPolicy& policy) {
  std::vector<Finding> kept;
  std::ranges::copy_if(findings, std::back_inserter(kept), [&](const Finding& finding) {
    return policy.wants(finding.detector_id) || is_unchecked(finding.detector_id);
  });
  std::ranges::stable_sort(kept, {}, &Finding::detector_id);
  const auto repeats = std::ranges::unique(kept, {}, &Finding::detector_id);
  kept.erase(repeats.begin(), repeats.end());
  return kept;
}

}  // namespace

Finding unchecked(std::string_view id) { return {std::string(id), "High", 0}; }

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Alert:
      return "alert";
    case Mode::Coach:
      return "coach";
    case Mode::Clear:
      return "clear";
    case Mode::Off:
      break;
  }
  return "off";
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::set<std::string> id_set(const json& value) {
  std::set<std::string> ids;
  if (!value.is_array()) return ids;
  for (const auto& element : value) {
    if (!element.is_string()) continue;
    auto id = ascii_lower(utf8::trim(element.get_ref<const std::string&>()));
    if (!id.empty() && id.size() <= MAX_ID_BYTES) ids.insert(std::move(id));
  }
  return ids;
}

ClipPolicy ClipPolicy::from_policy(const json& document) {
  const json& guard = json_text::member_or_null(document, "clipboardGuard");
  if (!guard.is_object()) return {};
  ClipPolicy policy;
  policy.mode = mode_from_name(json_text::member_or_null(guard, "mode")).value_or(Mode::Off);
  policy.approved_apps = id_set(json_text::member_or_null(guard, "approvedApps"));
  policy.ai_apps = id_set(json_text::member_or_null(guard, "aiApps"));
  // An empty list would scope the guard to nothing; like a missing one it means the default.
  auto detectors = id_set(json_text::member_or_null(guard, "detectors"));
  if (!detectors.empty()) policy.detectors = std::move(detectors);
  return policy;
}

bool ClipPolicy::wants(std::string_view detector_id) const {
  if (detectors) return detectors->contains(ascii_lower(detector_id));
  // The page's clipboard data rule; "secret-file-upload" names an upload, not a secret.
  return (detector_id.starts_with("secret-") || detector_id.starts_with("dlp-")) && detector_id != "secret-file-upload";
}

Guard::Guard(ClipPolicy policy) : policy_(std::move(policy)), text_hash_key_(random_key()) {}

void Guard::set_policy(ClipPolicy policy) {
  // Cached findings were kept before this policy's scope applied; a new policy scans afresh.
  if (!(policy == policy_)) cached_.reset();
  policy_ = std::move(policy);
}

uint64_t Guard::text_hash(std::string_view text) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), text_hash_key_.data(), static_cast<int>(text_hash_key_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), &length);
  uint64_t hash = 0;
  std::memcpy(&hash, digest.data(), sizeof hash);
  return hash;
}

std::optional<TickOutcome::Kind> Guard::ensure_scanned(GuardEnv& env, int64_t count) {
  if (cached_ && cached_->change_count == count) return std::nullopt;
  auto bytes = env.clipboard.read_text();
  if (!bytes) return TickOutcome::Kind::NoText;
  // Ill-formed bytes are scanned with replacement characters: dropping them would let such
  // text pass unscanned, and passing them on raw would hand the page bytes it cannot read.
  std::string text = utf8::valid(*bytes) ? std::move(*bytes) : utf8::lossy(*bytes);
  if (utf8::trim(text).empty()) return TickOutcome::Kind::NoText;
  auto findings = env.scanner.scan(text);
  if (!findings || (policy_.mode != Mode::Clear && unchecked_id(*findings) == UNANSWERED_ID)) {
    // Without an answer the next poll must not count as unchanged, so it asks again.
    last_change_count_.reset();
    return TickOutcome::Kind::ScanUnavailable;
  }
  const bool cardholder =
      std::ranges::any_of(*findings, [](const Finding& finding) { return finding.threat_id == CARDHOLDER_THREAT_ID; });
  std::string content_hash = cardholder ? env.process_hash(text) : env.hash(text);
  cached_ = Scanned{std::move(*findings), std::move(content_hash), count, text_hash(text)};
  return std::nullopt;
}

bool Guard::already_reported(const AlertKey& key, uint64_t now) {
  std::erase_if(recent_alerts_, [now](const auto& entry) {
    const uint64_t age = entry.second > now ? 0 : now - entry.second;
    return age >= DUPLICATE_WINDOW_MS;
  });
  return recent_alerts_.contains(key);
}

TickOutcome::Acted Guard::act(GuardEnv& env, const AiApps& apps, const std::vector<Finding>& findings,
                              const std::string& app, const std::string& trigger, const Scanned& scanned) {
  const uint64_t now = env.clock.now_ms();
  const AlertKey key{scanned.text_hash, app};
  const bool reported = already_reported(key, now);
  const std::string display = apps.display_name(app);
  TickOutcome::Acted acted{.trigger = trigger};
  const auto notify = [&](const char* title, Cleared cleared) {
    env.sink.notify(title, notification_body(findings, display, cleared));
    acted.notified = true;
  };
  switch (policy_.mode) {
    case Mode::Alert:
      acted.action = "alerted";
      break;
    case Mode::Coach:
      acted.action = "coached";
      if (reported) return acted;
      notify(COACH_TITLE, Cleared::No);
      break;
    case Mode::Clear:
      if (const auto written = env.clipboard.write_text(notice_text(findings, display))) {
        own_clear_count_ = *written;
        last_change_count_ = *written;
        cached_.reset();
        acted.action = "cleared";
        notify(CLEARED_TITLE, Cleared::Yes);
      } else {
        // The sensitive text is still on the clipboard: tell the user as coach mode would.
        acted.action = "clear-failed";
        notify(COACH_TITLE, Cleared::No);
      }
      break;
    case Mode::Off:
      break;
  }
  if (!reported) {
    env.sink.alert(build_alert(findings, app, policy_.mode, acted.action, trigger, scanned.content_hash, now));
    recent_alerts_[key] = now;
    acted.alerted = true;
  }
  return acted;
}

TickOutcome Guard::tick(GuardEnv& env, const AiApps& apps) {
  using Kind = TickOutcome::Kind;
  if (policy_.mode == Mode::Off) {
    // Forgetting these makes the first poll after turning the guard on an app activation.
    last_change_count_.reset();
    last_app_.reset();
    return {Kind::Off};
  }
  const int64_t count = env.clipboard.change_count();
  std::optional<std::string> app = env.frontmost.frontmost();
  if (app) app = ascii_lower(*app);

  const bool same_app = last_app_ == app;
  const bool same_count = last_change_count_ == count;
  const bool count_moved = last_change_count_ && !same_count;
  last_change_count_ = count;
  last_app_ = app;

  if (same_count && same_app) return {Kind::Unchanged};
  if (own_clear_count_ == count) return {Kind::OwnWrite};
  if (!app) return {Kind::NoApp};
  if (!apps.is_ai(*app)) return {Kind::NotAi};
  if (policy_.approved_apps.contains(*app)) return {Kind::Approved};
  const std::string trigger = count_moved ? "clipboard-change" : "app-activation";

  if (const auto failure = ensure_scanned(env, count)) return {*failure};
  const Scanned scanned = *cached_;  // a copy: clearing the clipboard drops the cache
  const auto findings = in_scope(scanned.findings, policy_);
  if (findings.empty()) return {Kind::Clean};
  return {Kind::Acted, act(env, apps, findings, *app, trigger, scanned)};
}

// ---- The alert record and the texts shown to the user ----

namespace {

constexpr const char* ALERT_CATEGORY = "Clipboard guard: sensitive text with an unapproved AI app in front";

int risk_rank(std::string_view level) {
  if (level == "Low") return 1;
  if (level == "Medium") return 2;
  if (level == "High") return 3;
  if (level == "Critical") return 4;
  return 0;
}

// The reported level and threat: the highest-ranked level (the last of equal rank), and the
// threat of the first finding with that very level text.
std::pair<std::string, uint64_t> reported_threat(const std::vector<Finding>& findings) {
  if (findings.empty()) return {"High", 0};
  const Finding* chosen = &findings.front();
  for (const auto& finding : findings) {
    if (risk_rank(finding.risk_level) >= risk_rank(chosen->risk_level)) chosen = &finding;
  }
  const auto first = std::ranges::find(findings, chosen->risk_level, &Finding::risk_level);
  return {chosen->risk_level, first->threat_id};
}

struct DetectorPhrase {
  std::string_view detector_id;
  std::string_view phrase;
};

constexpr DetectorPhrase PHRASES[] = {
    {"dlp-jwt", "an access token"},
    {"dlp-iban", "a bank account number"},
    {"dlp-email", "an email address"},
    {"dlp-phone", "a phone number"},
    {"dlp-ip-markers", "text marked confidential"},
    {"dlp-private-key", "a private key"},
    {"dlp-national-id", "a national ID number"},
    {"dlp-payment-card", "a payment card number"},
    {"secret-npm", "a package-registry token"},
    {"secret-pypi", "a package-registry token"},
    {"secret-slack", "a Slack token"},
    {"secret-azure", "an Azure credential"},
    {"secret-github", "a GitHub token"},
    {"secret-gitlab", "a GitLab token"},
    {"secret-stripe", "a Stripe key"},
    {"secret-gcp-sa", "a Google Cloud credential"},
    {"secret-google-api", "a Google Cloud credential"},
    {"secret-twilio", "an API key"},
    {"secret-sendgrid", "an API key"},
    {"secret-db-conn", "a database password"},
    {"secret-aws-akia", "an AWS access key"},
    {"secret-aws-secret", "an AWS secret key"},
    {"secret-openai-anthropic", "an AI provider API key"},
};

std::string_view phrase_of(std::string_view detector_id) {
  const auto known = std::ranges::find(PHRASES, detector_id, &DetectorPhrase::detector_id);
  if (known != std::end(PHRASES)) return known->phrase;
  return detector_id.starts_with("secret-") ? "a password or secret" : "sensitive data";
}

}  // namespace

json build_alert(const std::vector<Finding>& findings, const std::string& app, Mode mode, const std::string& action,
                 const std::string& trigger, const std::string& content_hash, uint64_t time_ms) {
  auto [risk_level, threat_id] = reported_threat(findings);
  json detectors = json::array();
  for (const auto& finding : findings) detectors.push_back(finding.detector_id);
  return {
      {"category", ALERT_CATEGORY},
      {"clipboardGuard",
       {{"action", action},
        {"app", app},
        {"detectors", std::move(detectors)},
        {"mode", mode_name(mode)},
        {"trigger", trigger}}},
      {"contentHash", content_hash},
      {"reasonCode", "CLIPBOARD_GUARD"},
      {"riskLevel", std::move(risk_level)},
      {"stage", "clipboard"},
      {"threatId", threat_id},
      {"tool", "clipboard-guard"},
      {"ts", iso8601(time_ms)},
  };
}

std::string kinds(const std::vector<Finding>& findings) {
  std::vector<std::string_view> phrases;
  for (const auto& finding : findings) {
    const auto phrase = phrase_of(finding.detector_id);
    if (std::ranges::find(phrases, phrase) == phrases.end()) phrases.push_back(phrase);
  }
  if (phrases.empty()) return "sensitive data";
  std::string text(phrases.front());
  for (size_t i = 1; i < phrases.size(); ++i) {
    text += i + 1 == phrases.size() ? " and " : ", ";
    text += phrases[i];
  }
  return text;
}

namespace {

// How the texts shown to the user say what the guard saw: what the text contained, or that it
// could not be checked, in which case the application is not approved for unchecked text.
struct Wording {
  std::string notice_seen;  // after "it": "contained an AWS access key"
  std::string notice_for;   // what the application is not approved for, in the notice
  std::string body_seen;    // after "The text you copied": "contains an AWS access key"
  std::string body_for;     // the same, in the notification
};

Wording wording(const std::vector<Finding>& findings) {
  if (const auto id = unchecked_id(findings)) {
    const std::string seen = *id == TOO_LARGE_ID ? "was too large to check" : "could not be checked";
    return {seen, "unchecked text", seen, "unchecked text"};
  }
  const std::string found = kinds(findings);
  return {"contained " + found, "it", "contains " + found, "this data"};
}

}  // namespace

std::string notice_text(const std::vector<Finding>& findings, const std::string& display_name) {
  const Wording said = wording(findings);
  return "[Zelvor removed this from the clipboard: it " + said.notice_seen + ", and " + display_name +
         " is not approved for " + said.notice_for + ".]";
}

std::string notification_body(const std::vector<Finding>& findings, const std::string& display_name, Cleared cleared) {
  const Wording said = wording(findings);
  const std::string opening = "The text you copied " + said.body_seen + ". " + display_name +
                              " is not approved by your organisation for " + said.body_for;
  const std::string closing = " Your security team was notified (without the text).";
  if (cleared == Cleared::Yes) return opening + ", so Zelvor replaced the clipboard." + closing;
  return opening + ". Please don't paste it there." + closing;
}

std::string iso8601(uint64_t time_ms) {
  constexpr uint64_t MS_PER_DAY = 86'400'000;
  const auto days = static_cast<int64_t>(time_ms / MS_PER_DAY);
  const uint64_t ms_of_day = time_ms % MS_PER_DAY;
  // Civil from days: 400-year eras of 146,097 days counted from 0000-03-01, with years taken to
  // begin in March so that the leap day is the last day of the computed year. The day count
  // is never negative here, so plain division is floor division.
  const int64_t z = days + 719'468;
  const int64_t era = z / 146'097;
  const int64_t day_of_era = z - era * 146'097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  const uint64_t seconds = ms_of_day / 1000;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu.%03lluZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day),
                static_cast<unsigned long long>(seconds / 3600), static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60), static_cast<unsigned long long>(ms_of_day % 1000));
  return text;
}

}  // namespace clip_guard
