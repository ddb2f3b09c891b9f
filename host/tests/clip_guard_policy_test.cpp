// The clipboard policy envelope: canonical text and digest against an independent Python
// implementation, signatures made by the openssl command line (host/tests/data, written by
// scripts/policy-vectors.py), key files, and the issued-at order.
#include "clip_guard_policy.h"

#include <gtest/gtest.h>

#include "clip_guard_hwm.h"
#include "json_text.h"
#include "temp_tree.h"

namespace {

using clip_guard_policy::Key;
using json = nlohmann::json;

json vectors() {
  static const json loaded =
      *json_text::parse(*TempTree::read(std::string(ZELVOR_TEST_DATA) + "/clip-policy-vectors.json"));
  return loaded;
}

json parsed(const std::string& text) {
  auto value = json_text::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(nullptr);
}

}  // namespace

TEST(ClipPolicyCanonical, AgreesWithTheIndependentImplementation) {
  for (const auto& item : vectors()["canonical"]) {
    const json document = parsed(item["document"]);
    EXPECT_EQ(clip_guard_policy::canonical_json(document), item["canonical"].get<std::string>()) << item["name"];
    EXPECT_EQ(clip_guard_policy::policy_digest(document), item["digest"].get<std::string>()) << item["name"];
  }
}

TEST(ClipPolicyCanonical, DigestIgnoresOrderSpacingAndTheEnvelopeOnly) {
  const json a = parsed(R"({"clipboardGuard":{"mode":"clear","approvedApps":["x"]},"policySig":{"sig":"A"}})");
  const json b = parsed("{ \"clipboardGuard\" : { \"approvedApps\" : [ \"x\" ] , \"mode\" : \"clear\" } }");
  const json c = parsed(R"({"clipboardGuard":{"mode":"coach","approvedApps":["x"]},"policySig":{"sig":"A"}})");
  EXPECT_EQ(clip_guard_policy::policy_digest(a), clip_guard_policy::policy_digest(b));
  EXPECT_NE(clip_guard_policy::policy_digest(a), clip_guard_policy::policy_digest(c));
}

TEST(ClipPolicyScalarText, FieldsAreSignedAsText) {
  const json number = 0, text = "2025-01-01T00:00:00Z", object = parsed(R"({"b":1,"a":2})"), null = nullptr;
  EXPECT_EQ(clip_guard_policy::scalar_text(nullptr), "");
  EXPECT_EQ(clip_guard_policy::scalar_text(&null), "");
  EXPECT_EQ(clip_guard_policy::scalar_text(&number), "0");
  EXPECT_EQ(clip_guard_policy::scalar_text(&text), "2025-01-01T00:00:00Z");
  EXPECT_EQ(clip_guard_policy::scalar_text(&object), R"({"a":2,"b":1})");
}

TEST(ClipPolicyVerify, SignaturesOfTheOpensslCommandLine) {
  const auto keys = clip_guard_policy::parse_keys(vectors()["publicKey"].get<std::string>());
  ASSERT_EQ(keys.size(), 1u);
  for (const auto& item : vectors()["signed"]) {
    const auto result = clip_guard_policy::verify(parsed(item["document"]), keys, item["tenant"]);
    const std::optional<std::string> expected =
        item["expect"].is_null() ? std::nullopt : std::optional(item["expect"].get<std::string>());
    EXPECT_EQ(result, expected) << item["name"];
  }
  const json good = parsed(vectors()["signed"][0]["document"]);
  EXPECT_EQ(clip_guard_policy::verify(good, {}, "acme"), "untrusted") << "no key verifies nothing";
}

TEST(ClipPolicyVerify, EnvelopeFieldsInOrderOfTheirChecks) {
  const json good = parsed(vectors()["signed"][0]["document"]);
  const auto keys = clip_guard_policy::parse_keys(vectors()["publicKey"].get<std::string>());
  const auto with = [&](const std::string& member, const json& value) {
    json document = good;
    if (value.is_discarded()) {
      document["policySig"].erase(member);
    } else {
      document["policySig"][member] = value;
    }
    return clip_guard_policy::verify(document, keys, "acme");
  };
  const json missing(json::value_t::discarded);
  struct Case {
    std::string member;
    json value;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"sig", missing, "unsigned"},  {"sig", "", "unsigned"},         {"sig", 7, "unsigned"},
      {"v", missing, "malformed"},   {"v", true, "malformed"},        {"v", "01", "malformed"},
      {"v", 2, "malformed"},         {"alg", "Ed25519", "malformed"}, {"alg", " ed25519", "malformed"},
      {"iat", missing, "malformed"}, {"iat", "", "malformed"},        {"sig", "A===", "malformed"},
  };
  for (const auto& c : cases) EXPECT_EQ(with(c.member, c.value), c.expected) << c.member << " = " << c.value.dump();
  EXPECT_EQ(clip_guard_policy::verify(parsed(R"({"policySig":"signed"})"), keys, "acme"), "unsigned");
  EXPECT_EQ(clip_guard_policy::verify(parsed("[1]"), keys, "acme"), "unsigned");
}

TEST(ClipPolicyBase64, OnlyTheOneStandardSpelling) {
  EXPECT_EQ(clip_guard_policy::strict_base64("QUJD"), "ABC");
  EXPECT_EQ(clip_guard_policy::strict_base64("QUI="), "AB");
  EXPECT_EQ(clip_guard_policy::strict_base64("QQ=="), "A");
  for (const char* bad : {"", "QUI", "QUJ=", "QR==", "Q===", "QU=I", "QUI-", "QU I", "QUI=\n", "=QUI"}) {
    EXPECT_EQ(clip_guard_policy::strict_base64(bad), std::nullopt) << bad;
  }
}

TEST(ClipPolicyKeys, KeyFilesInTheirForms) {
  const std::string pem = vectors()["publicKey"];  // "-----BEGIN PUBLIC KEY-----\n<line>\n-----END…"
  const std::string line = pem.substr(pem.find('\n') + 1, pem.find('\n', pem.find('\n') + 1) - pem.find('\n') - 1);
  ASSERT_EQ(clip_guard_policy::parse_keys(line).size(), 1u);
  const Key key = clip_guard_policy::parse_keys(line)[0];
  // The raw 32-byte key, base64: a key without its algorithm counts as no key.
  const std::string raw = std::string(reinterpret_cast<const char*>(key.data()), key.size());
  std::string raw_line;
  {
    static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < raw.size(); i += 3) {
      const uint32_t n = (uint8_t(raw[i]) << 16) | (i + 1 < raw.size() ? uint8_t(raw[i + 1]) << 8 : 0) |
                         (i + 2 < raw.size() ? uint8_t(raw[i + 2]) : 0);
      raw_line += A[n >> 18];
      raw_line += A[(n >> 12) & 63];
      raw_line += i + 1 < raw.size() ? A[(n >> 6) & 63] : '=';
      raw_line += i + 2 < raw.size() ? A[n & 63] : '=';
    }
  }
  struct Case {
    std::string name;
    std::string text;
    size_t keys;
  };
  const std::vector<Case> cases{
      {"a PEM block with CRLF line ends and indentation",
       "  -----BEGIN PUBLIC KEY-----\r\n" + line + "\r\n-----END PUBLIC KEY-----\r\n", 1},
      {"the same key as a line and in a block", "# console key\n" + line + "\n\n" + pem, 1},
      {"a raw 32-byte key", raw_line, 0},
      {"a comment line inside a block spoils it",
       "-----BEGIN PUBLIC KEY-----\n# note\n" + line + "\n-----END PUBLIC KEY-----\n", 0},
      {"a block never closed", "-----BEGIN PUBLIC KEY-----\n" + line + "\n", 0},
      {"an end line outside a block", "-----END PUBLIC KEY-----\n", 0},
      {"not base64, another algorithm's key",
       "not a key\nMCowBQYDK2VuAyEAeDI1NTE5IGtleSwgbm90IG9uZSBmb3IgZWQyNTUxOSE=\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_guard_policy::parse_keys(c.text).size(), c.keys) << c.name;
}

TEST(ClipPolicyIssuedAt, DaysFromCivilAndOrderValues) {
  EXPECT_EQ(clip_guard_hwm::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(clip_guard_hwm::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(clip_guard_hwm::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(clip_guard_hwm::days_from_civil(1600, 1, 1), -135140) << "floor division before the epoch";

  struct Case {
    std::string text;
    std::optional<int64_t> value;
  };
  const std::vector<Case> cases{
      {"2025-01-01T00:00:00Z", 1'735'689'600'000},
      {"  2025-01-01T00:00:00Z\n", 1'735'689'600'000},
      {"2024-02-29T12:00:00Z", 1'709'208'000'000},
      {"2023-02-29T12:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00+01:00", 1'704'063'600'000},
      {"2023-12-31T23:00:00Z", 1'704'063'600'000},
      {"2024-01-01T00:00:00-00:30", 1'704'069'000'000},
      {"2024-01-01T00:00:00.5Z", 1'704'067'200'500},
      {"2024-01-01T00:00:00.123456Z", 1'704'067'200'123},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01t00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00z", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:60Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00+24:00", std::nullopt},
      {"2024-01-01T00:00:00+01:60", std::nullopt},
      {"2024-01-01T00:00:00+0100", std::nullopt},
      {"2024-01-01T00:00:00Z ", 1'704'067'200'000},
      {"2024-01-01T00:00:00ZZ", std::nullopt},
      {"+024-01-01T00:00:00Z", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_guard_hwm::iat_order(c.text), c.value) << c.text;
}

TEST(ClipPolicyIssuedAt, LaterOfTwo) {
  const std::string plus = "2024-01-01T01:00:00+01:00", utc = "2024-01-01T00:00:00Z", later = "2024-01-02T00:00:00Z";
  EXPECT_EQ(clip_guard_hwm::max_iat(plus, utc), plus) << "equal values: the first";
  EXPECT_EQ(clip_guard_hwm::max_iat(utc, plus), utc);
  EXPECT_EQ(clip_guard_hwm::max_iat(utc, later), later);
  EXPECT_EQ(clip_guard_hwm::max_iat("not a time", utc), utc);
  EXPECT_EQ(clip_guard_hwm::max_iat(" " + utc, std::nullopt), " " + utc) << "returned exactly as passed";
  EXPECT_EQ(clip_guard_hwm::max_iat("0", std::nullopt), std::nullopt);
}
