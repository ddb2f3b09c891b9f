// The clipboard policy, its detector scope, and the alert record and texts that leave the guard.
#include "clip_guard.h"

#include <gtest/gtest.h>

#include "json_text.h"

namespace {

using clip_guard::ClipPolicy;
using clip_guard::Finding;
using clip_guard::json;
using clip_guard::Mode;
using Ids = std::set<std::string>;

ClipPolicy from(const char* document) { return ClipPolicy::from_policy(json::parse(document)); }

TEST(ClipPolicy, MalformedDocumentsGiveTheDefault) {
  for (const char* document :
       {R"(null)", R"([1])", R"({})", R"({"clipboardGuard": "clear"})", R"({"clipboardGuard": ["clear"]})"}) {
    EXPECT_EQ(from(document), ClipPolicy{}) << document;
  }
}

TEST(ClipPolicy, ModeIsOneOfThreeExactNames) {
  const std::pair<const char*, Mode> cases[] = {
      {R"("alert")", Mode::Alert}, {R"("coach")", Mode::Coach}, {R"("clear")", Mode::Clear}, {R"("Clear")", Mode::Off},
      {R"(" clear")", Mode::Off},  {R"("off")", Mode::Off},     {R"(3)", Mode::Off},         {R"(null)", Mode::Off},
  };
  for (const auto& [mode, expected] : cases) {
    const std::string document = std::string(R"({"clipboardGuard": {"mode": )") + mode + "}}";
    EXPECT_EQ(from(document.c_str()).mode, expected) << mode;
  }
}

TEST(ClipPolicy, IdListsAreCleaned) {
  const std::string longest(256, 'a');
  const std::string too_long(257, 'a');
  const auto policy = ClipPolicy::from_policy({{"clipboardGuard",
                                                {{"approvedApps",
                                                  {" Com.Example.App ", "com.example.app", "", "  ", 5, nullptr,
                                                   longest, too_long, "\xC2\xA0x.y\xE3\x80\x80", "\xC3\x89T\xC3\x89"}},
                                                 {"aiApps", "com.not.a.list"}}}});
  EXPECT_EQ(policy.approved_apps, (Ids{"com.example.app", longest, "x.y", "\xC3\x89t\xC3\x89"}));
  EXPECT_EQ(policy.ai_apps, Ids{});
  EXPECT_EQ(policy.detectors, std::nullopt);
}

TEST(ClipPolicy, DetectorsThatCleanToNothingMeanTheDefaultScope) {
  EXPECT_EQ(from(R"({"clipboardGuard": {"detectors": [1, " ", null, true]}})").detectors, std::nullopt);
  EXPECT_EQ(from(R"({"clipboardGuard": {"detectors": []}})").detectors, std::nullopt);
  EXPECT_EQ(from(R"({"clipboardGuard": {"detectors": {"dlp-email": 1}}})").detectors, std::nullopt);
  EXPECT_EQ(from(R"({"clipboardGuard": {"detectors": [" DLP-Email"]}})").detectors, Ids{"dlp-email"});
}

TEST(ClipPolicy, Wants) {
  const ClipPolicy by_default;
  ClipPolicy listed;
  listed.detectors = Ids{"secret-aws-akia", "pack:acme"};
  const struct {
    const char* id;
    bool by_default;
    bool listed;
  } cases[] = {
      {"secret-aws-akia", true, true},      {"Secret-aws-akia", false, true}, {"dlp-email", true, false},
      {"secret-file-upload", false, false}, {"pack:acme", false, true},       {"inj-override", false, false},
      {"DLP-email", false, false},          {"secret-", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(by_default.wants(c.id), c.by_default) << c.id;
    EXPECT_EQ(listed.wants(c.id), c.listed) << c.id;
  }
}

TEST(ClipPolicy, EqualityComparesSetsAndTheAbsentScope) {
  const auto a = from(R"({"clipboardGuard": {"mode": "coach", "approvedApps": ["b", "a"], "detectors": ["x", "y"]}})");
  const auto b =
      from(R"({"clipboardGuard": {"mode": "coach", "approvedApps": ["a", "b", "A"], "detectors": ["y", "x"]}})");
  EXPECT_EQ(a, b);
  ClipPolicy empty_scope;
  empty_scope.detectors = Ids{};
  EXPECT_NE(empty_scope, ClipPolicy{});
  auto other_mode = a;
  other_mode.mode = Mode::Clear;
  EXPECT_NE(other_mode, a);
}

std::vector<Finding> with_levels(std::initializer_list<const char*> levels) {
  std::vector<Finding> findings;
  uint64_t threat = 1;
  for (const char* level : levels) findings.push_back({"secret-github", level, threat++});
  return findings;
}

TEST(ClipAlert, RecordHoldsTheCoreFieldsInSortedOrder) {
  const auto record =
      clip_guard::build_alert({{"dlp-email", "Medium", 20}, {"secret-aws-akia", "High", 11}}, "com.openai.chat",
                              Mode::Coach, "coached", "clipboard-change", "h2:0123456789abcdef", 951'782'400'000);
  EXPECT_EQ(
      json_text::compact(record),
      R"({"category":"Clipboard guard: sensitive text with an unapproved AI app in front",)"
      R"("clipboardGuard":{"action":"coached","app":"com.openai.chat","detectors":["dlp-email","secret-aws-akia"],)"
      R"("mode":"coach","trigger":"clipboard-change"},"contentHash":"h2:0123456789abcdef",)"
      R"("reasonCode":"CLIPBOARD_GUARD","riskLevel":"High","stage":"clipboard","threatId":11,)"
      R"("tool":"clipboard-guard","ts":"2000-02-29T00:00:00.000Z"})");
}

TEST(ClipAlert, ReportedLevelAndThreat) {
  const struct {
    std::vector<Finding> findings;
    const char* level;
    uint64_t threat;
  } cases[] = {
      {with_levels({"High", "Critical", "Critical"}), "Critical", 2},  // the first of the highest
      {with_levels({"Critical", "High"}), "Critical", 1},
      {with_levels({"Low", "Medium", "Low"}), "Medium", 2},
      {with_levels({"odd", "strange", "odd"}), "odd", 1},  // unranked: the last level, its first threat
      {with_levels({"odd", "strange"}), "strange", 2},
      {with_levels({"High", "critical"}), "High", 1},  // levels are case-sensitive
      {{}, "High", 0},
  };
  for (const auto& c : cases) {
    const auto record =
        clip_guard::build_alert(c.findings, "app", Mode::Alert, "alerted", "app-activation", "h2:nokey", 0);
    EXPECT_EQ(record["riskLevel"], c.level) << c.level;
    EXPECT_EQ(record["threatId"], c.threat) << c.level;
  }
}

TEST(ClipAlert, KindsNamesWhatWasFound) {
  const auto ids = [](std::initializer_list<const char*> detector_ids) {
    std::vector<Finding> findings;
    for (const char* id : detector_ids) findings.push_back({id, "High", 1});
    return findings;
  };
  const std::pair<std::vector<Finding>, const char*> cases[] = {
      {ids({}), "sensitive data"},
      {ids({"dlp-jwt"}), "an access token"},
      {ids({"secret-npm", "secret-pypi"}), "a package-registry token"},
      {ids({"secret-github", "dlp-email"}), "a GitHub token and an email address"},
      {ids({"dlp-iban", "secret-twilio", "secret-sendgrid", "secret-db-conn"}),
       "a bank account number, an API key and a database password"},
      {ids({"secret-unheard-of"}), "a password or secret"},
      {ids({"dlp-unheard-of", "pack:acme"}), "sensitive data"},
      {ids({"Secret-github"}), "sensitive data"},
  };
  for (const auto& [findings, expected] : cases) EXPECT_EQ(clip_guard::kinds(findings), expected);
}

TEST(ClipAlert, TextsShownToTheUser) {
  const std::vector<Finding> findings = {{"dlp-private-key", "Critical", 5}};
  EXPECT_EQ(clip_guard::notice_text(findings, "Cursor"),
            "[Zelvor removed this from the clipboard: it contained a private key, and Cursor is not approved for it.]");
  EXPECT_EQ(clip_guard::notification_body(findings, "com.example.chat", clip_guard::Cleared::No),
            "The text you copied contains a private key. com.example.chat is not approved by your organisation for "
            "this data. Please don't paste it there. Your security team was notified (without the text).");
  EXPECT_EQ(clip_guard::notification_body(findings, "Cursor", clip_guard::Cleared::Yes),
            "The text you copied contains a private key. Cursor is not approved by your organisation for this data, "
            "so Zelvor replaced the clipboard. Your security team was notified (without the text).");
}

TEST(ClipAlert, Iso8601) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {999, "1970-01-01T00:00:00.999Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {951'868'799'999, "2000-02-29T23:59:59.999Z"},
      {951'868'800'000, "2000-03-01T00:00:00.000Z"},
      {1'735'689'600'000, "2025-01-01T00:00:00.000Z"},
      {4'107'542'400'000, "2100-03-01T00:00:00.000Z"},  // 2100 is no leap year
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
  };
  for (const auto& [ms, expected] : cases) EXPECT_EQ(clip_guard::iso8601(ms), expected) << ms;
}

}  // namespace
