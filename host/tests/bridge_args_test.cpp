#include "bridge_args.h"

#include <gtest/gtest.h>

#include "json_text.h"

using bridge_args::Payload;
using bridge_args::Reader;
using nlohmann::json;

namespace {

Payload args(const char* text) { return Payload{*json_text::parse(text), false}; }

std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

}  // namespace

TEST(BridgeArgs, SixteenBitUnsignedAcceptsOnlyIntegersInRange) {
  struct Case {
    const char* object;
    std::optional<uint16_t> value;
    const char* reason;  // the complaint, when refused
  };
  const Case cases[] = {
      {R"({"cols": 80})", 80, ""},
      {R"({"cols": 0})", 0, ""},
      {R"({"cols": 65535})", 65535, ""},
      {R"({"cols": 70000})", {}, "invalid value: integer `70000`, expected an integer from 0 to 65535"},
      {R"({"cols": -1})", {}, "invalid value: integer `-1`, expected an integer from 0 to 65535"},
      {R"({"cols": 80.5})", {}, "invalid type: floating point `80.5`, expected an integer from 0 to 65535"},
      {R"({"cols": "80"})", {}, "invalid type: string \"80\", expected an integer from 0 to 65535"},
      {R"({"cols": null})", {}, "invalid type: null, expected an integer from 0 to 65535"},
      {R"({})", {}, "command term_open missing required key cols"},
      {R"({"rows": 24})", {}, "command term_open missing required key cols"},
  };
  for (const auto& c : cases) {
    const Payload payload = args(c.object);
    const auto cols = Reader("term_open", payload).u16("cols");
    if (c.value) {
      ASSERT_TRUE(cols) << c.object << ": " << cols.error();
      EXPECT_EQ(*cols, *c.value);
    } else {
      ASSERT_FALSE(cols) << c.object;
      EXPECT_EQ(cols.error(), invalid("cols", "term_open", c.reason)) << c.object;
    }
  }
}

TEST(BridgeArgs, BytesPayloadFailsEveryKeyedArgument) {
  const Payload bytes{json::object(), true};
  const Reader reader("open_url", bytes);
  EXPECT_EQ(reader.text("url").error(),
            invalid("url", "open_url",
                    "command open_url expected a value for key url but the IPC call used a bytes payload"));
  // Optional kinds too: there is no argument object to find the key absent in.
  EXPECT_FALSE(reader.optional_text("tool"));
}

TEST(BridgeArgs, AnyValueNeedsTheKeyButTakesNull) {
  const Payload with_null = args(R"({"entry": null})");
  const auto entry = Reader("native_log", with_null).any("entry");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->is_null());
  const Payload without = args("{}");
  EXPECT_EQ(Reader("native_log", without).any("entry").error(),
            "invalid args `entry` for command `native_log`: command native_log missing required key entry");
}

TEST(BridgeArgs, OptionalTextReadsAbsentAndNullAsNone) {
  for (const char* object : {R"({})", R"({"tool": null})", R"({"cols": 1, "other": [1]})"}) {
    const Payload payload = args(object);
    const auto tool = Reader("term_open", payload).optional_text("tool");
    ASSERT_TRUE(tool) << object;
    EXPECT_FALSE(*tool) << object;
  }
  const Payload codex = args(R"({"tool": "codex"})");
  EXPECT_EQ(Reader("term_open", codex).optional_text("tool")->value(), "codex");
  const Payload number = args(R"({"tool": 3})");
  EXPECT_EQ(Reader("term_open", number).optional_text("tool").error(),
            invalid("tool", "term_open", "invalid type: integer `3`, expected a string"));
}

TEST(BridgeArgs, ExtraKeysAndNonObjectArgumentsReadAsAbsentKeys) {
  const Payload extra = args(R"({"cols": 100, "rows": 30, "tool": "x"})");
  const Reader reader("term_resize", extra);
  EXPECT_EQ(*reader.u16("cols"), 100);
  EXPECT_EQ(*reader.u16("rows"), 30);
  const Payload list = args("[1, 2]");
  EXPECT_EQ(Reader("dir_sensitive", list).text("path").error(),
            invalid("path", "dir_sensitive", "command dir_sensitive missing required key path"));
}

TEST(BridgeArgs, SixtyFourBitUnsignedAndLists) {
  const Payload big = args(R"({"id": 18446744073709551615})");
  EXPECT_EQ(*Reader("clipguard_result", big).u64("id"), UINT64_MAX);
  const Payload negative = args(R"({"id": -3})");
  EXPECT_FALSE(Reader("clipguard_result", negative).u64("id"));

  const Payload domains = args(R"({"corporateDomains": ["a.example", "b.example"]})");
  EXPECT_EQ(Reader("device_accounts", domains).optional_texts("corporateDomains")->value(),
            (std::vector<std::string>{"a.example", "b.example"}));
  const Payload mixed = args(R"({"corporateDomains": ["a.example", 7]})");
  EXPECT_EQ(Reader("device_accounts", mixed).optional_texts("corporateDomains").error(),
            invalid("corporateDomains", "device_accounts", "invalid type: integer `7`, expected a string at index 1"));
}

TEST(BridgeArgs, FindingsNeedAllThreeFieldsInEveryElement) {
  const Payload good =
      args(R"({"findings": [{"detectorId": "aws-key", "threatId": 12, "riskLevel": "High", "extra": 1}]})");
  const auto findings = Reader("clipguard_result", good).optional_findings("findings");
  ASSERT_TRUE(findings);
  ASSERT_EQ((*findings)->size(), 1u);
  EXPECT_EQ((**findings)[0].detector_id, "aws-key");
  EXPECT_EQ((**findings)[0].threat_id, 12);
  EXPECT_EQ((**findings)[0].risk_level, "High");

  const std::pair<const char*, const char*> refused[] = {
      {R"({"findings": [{"detectorId": "a", "threatId": 1, "riskLevel": "Low"}, {"detectorId": "b", "riskLevel": "Low"}]})",
       "missing field `threatId` at index 1"},
      {R"({"findings": [{"detectorId": "a", "threatId": -1, "riskLevel": "Low"}]})",
       "invalid value: integer `-1`, expected a non-negative integer in field `threatId` at index 0"},
      {R"({"findings": [{"detectorId": "a", "threatId": 1.5, "riskLevel": "Low"}]})",
       "invalid type: floating point `1.5`, expected a non-negative integer in field `threatId` at index 0"},
      {R"({"findings": {"detectorId": "a"}})", "invalid type: an object, expected a list of findings"},
  };
  for (const auto& [object, reason] : refused) {
    const Payload payload = args(object);
    EXPECT_EQ(Reader("clipguard_result", payload).optional_findings("findings").error(),
              invalid("findings", "clipguard_result", reason));
  }
  const Payload none = args(R"({"findings": null})");
  EXPECT_FALSE(*Reader("clipguard_result", none).optional_findings("findings"));
}

TEST(BridgeArgs, ConsoleRequestFields) {
  const Payload full = args(
      R"({"req": {"method": "post", "path": "/api/alerts", "body": {"x": 1}, "credentialed": true,
                  "base": null, "clientId": "c-1", "unknown": 5}})");
  const auto req = Reader("console_fetch", full).console_request("req");
  ASSERT_TRUE(req) << req.error();
  EXPECT_EQ(req->method, "post");
  EXPECT_EQ(req->path, "/api/alerts");
  EXPECT_EQ(req->body, json({{"x", 1}}));
  EXPECT_TRUE(req->credentialed);
  EXPECT_FALSE(req->base);
  EXPECT_EQ(req->client_id, "c-1");

  const Payload minimal = args(R"({"req": {"method": "GET", "path": "/api/policy", "body": null}})");
  const auto plain = Reader("console_fetch", minimal).console_request("req");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->credentialed);
  EXPECT_FALSE(plain->body);

  const std::pair<const char*, const char*> refused[] = {
      {R"({"req": {"path": "/x"}})", "missing field `method`"},
      {R"({"req": {"method": "GET", "path": 1}})", "invalid type: integer `1`, expected a string in field `path`"},
      {R"({"req": {"method": "GET", "path": "/", "credentialed": null}})",
       "invalid type: null, expected a boolean in field `credentialed`"},
      {R"({"req": {"method": "GET", "path": "/", "base": false}})",
       "invalid type: boolean `false`, expected a string in field `base`"},
      {R"({"req": "GET /"})", "invalid type: string \"GET /\", expected a console request object"},
      {R"({})", "command console_fetch missing required key req"},
  };
  for (const auto& [object, reason] : refused) {
    const Payload payload = args(object);
    EXPECT_EQ(Reader("console_fetch", payload).console_request("req").error(), invalid("req", "console_fetch", reason))
        << object;
  }
}
