// The clipboard policy decision: precedence of its sources, trust from the machine key file or
// the pins, the rollback and pin marks, and every refusal reason with its status text.
#include "clip_guard_decide.h"

#include <gtest/gtest.h>

#include "clip_guard_hwm.h"
#include "policy_signer.h"

namespace {

using clip_guard::Mode;
using clip_guard_hwm::Mark;
using clip_guard_policy::Decided;
using clip_guard_policy::Inputs;
using json = nlohmann::json;
using Refusals = std::vector<std::string>;

const std::string TENANT = "acme";
const std::string JAN = "2025-01-01T00:00:00Z", FEB = "2025-02-01T00:00:00Z", MAR = "2025-03-01T00:00:00Z";
// The decision's clock: 2025-06-01T00:00:00Z.
constexpr uint64_t NOW = 1'748'736'000'000;

const PolicySigner& console_key() {
  static const PolicySigner key;
  return key;
}
const PolicySigner& other_key() {
  static const PolicySigner key;
  return key;
}

json signed_policy(const std::string& mode, const json& iat, const PolicySigner& key = console_key(),
                   const std::string& tenant = TENANT) {
  return key.policy(mode, tenant, iat);
}

std::string pin(const std::string& tenant, const std::vector<std::string>& keys, const json& iat = nullptr,
                const json& v = 1) {
  json document = {{"v", v}, {"tenant", tenant}, {"keys", keys}};
  if (!iat.is_null()) document["iat"] = iat;
  return document.dump();
}

std::string high_water_mark(const std::string& tenant, const std::string& iat) {
  return json{{"v", 1}, {"tenant", tenant}, {"iat", iat}}.dump();
}

// The inputs of a device whose machine key file lists the console's key.
Inputs anchored() { return {.machine_keys = console_key().key_line() + "\n", .tenant = TENANT, .now_ms = NOW}; }
// The inputs of a device that trusts the console's key through the user's pin.
Inputs pinned() {
  return {.pins = {pin(TENANT, {console_key().key_line()}), std::nullopt}, .tenant = TENANT, .now_ms = NOW};
}
Inputs unanchored() { return {.tenant = TENANT, .now_ms = NOW}; }

template <class Change>
Inputs with(Inputs inputs, Change change) {
  change(inputs);
  return inputs;
}

std::string iat_at(uint64_t ms) { return clip_guard::iso8601(ms); }

}  // namespace

TEST(ClipPolicyDecide, TheAdministratorObjectWinsAndOnlyPinRefusalsAreReported) {
  const Decided d = clip_guard_policy::decide_with(with(anchored(), [](Inputs& in) {
    in.admin = json{{"mode", "coach"}, {"approvedApps", {"Claude"}}};
    in.console = signed_policy("clear", MAR);
    in.previous = signed_policy("alert", FEB);
    in.pins = {pin("globex", {console_key().key_line()})};
  }));
  EXPECT_EQ(d.status, "admin");
  EXPECT_EQ(d.policy.mode, Mode::Coach);
  EXPECT_EQ(d.policy.approved_apps, std::set<std::string>{"claude"});
  EXPECT_EQ(d.refusals, Refusals{"pin-other-tenant"});
  EXPECT_FALSE(d.adopted);
  EXPECT_FALSE(d.carried);
  EXPECT_FALSE(d.changed);
}

TEST(ClipPolicyDecide, AFreshConsolePolicyIsTakenUnderEachTrust) {
  struct Case {
    std::string name;
    Inputs inputs;
    std::string status;
    std::optional<Mark> carried;
  };
  const json fresh = signed_policy("clear", MAR);
  const std::vector<Case> cases{
      {"anchored", with(anchored(), [&](Inputs& in) { in.console = fresh; }), "anchored", Mark{TENANT, MAR}},
      {"pinned", with(pinned(), [&](Inputs& in) { in.console = fresh; }), "pinned", Mark{TENANT, MAR}},
      {"unanchored: any signature string, and no mark raised",
       with(unanchored(), [&](Inputs& in) { in.console = other_key().policy("clear", "globex", MAR); }),
       "unanchored (envelope only)", std::nullopt},
      {"dated exactly ten minutes ahead of the clock",
       with(anchored(), [](Inputs& in) { in.console = signed_policy("clear", iat_at(NOW + 600'000)); }), "anchored",
       Mark{TENANT, iat_at(NOW + 600'000)}},
      {"a machine key file wins over pins that name other keys",
       with(anchored(),
            [&](Inputs& in) {
              in.pins = {pin(TENANT, {other_key().key_line()})};
              in.console = fresh;
            }),
       "anchored", Mark{TENANT, MAR}},
  };
  for (const auto& c : cases) {
    const Decided d = clip_guard_policy::decide_with(c.inputs);
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(d.policy.mode, Mode::Clear) << c.name;
    EXPECT_TRUE(d.changed) << c.name;
    EXPECT_EQ(d.adopted, c.inputs.console) << c.name;
    EXPECT_EQ(d.carried, c.carried) << c.name;
    EXPECT_TRUE(d.refusals.empty()) << c.name;
  }
}

TEST(ClipPolicyDecide, ARefusedConsolePolicyLeavesTheLastGoodOneInForce) {
  json tampered = signed_policy("clear", MAR);
  tampered["clipboardGuard"]["mode"] = "off";
  json unsigned_policy = {{"clipboardGuard", {{"mode", "clear"}}}};
  struct Case {
    std::string name;
    Inputs inputs;
    std::string status;
    Refusals refusals;
    Mode mode;
  };
  const auto previous_feb = [](Inputs in) {
    in.previous = signed_policy("alert", FEB);
    return in;
  };
  const std::vector<Case> cases{
      {"a tampered field",
       with(previous_feb(anchored()), [&](Inputs& in) { in.console = tampered; }),
       "verified earlier in this run (live policy not taken: policy-untrusted)",
       {"policy-untrusted"},
       Mode::Alert},
      {"a key that is not listed",
       with(anchored(), [](Inputs& in) { in.console = signed_policy("clear", MAR, other_key()); }),
       "no verified policy (live policy not taken: policy-untrusted)",
       {"policy-untrusted"},
       Mode::Off},
      {"another tenant",
       with(pinned(), [](Inputs& in) { in.console = signed_policy("clear", MAR, console_key(), "globex"); }),
       "no verified policy (live policy not taken: policy-mismatch)",
       {"policy-mismatch"},
       Mode::Off},
      {"unsigned under keyed trust",
       with(anchored(), [&](Inputs& in) { in.console = unsigned_policy; }),
       "no verified policy (live policy not taken: policy-unsigned)",
       {"policy-unsigned"},
       Mode::Off},
      {"unsigned without any key",
       with(unanchored(), [&](Inputs& in) { in.console = unsigned_policy; }),
       "no verified policy (live policy not taken: policy-unsigned)",
       {"policy-unsigned"},
       Mode::Off},
      {"older than the policy adopted earlier in this run",
       with(previous_feb(anchored()), [](Inputs& in) { in.console = signed_policy("clear", JAN); }),
       "verified earlier in this run (live policy not taken: policy-rollback)",
       {"policy-rollback"},
       Mode::Alert},
      {"one millisecond older than the carried mark",
       with(previous_feb(anchored()),
            [](Inputs& in) {
              in.carried = Mark{TENANT, MAR};
              in.console = signed_policy("clear", "2025-02-28T23:59:59.999Z");
            }),
       "verified earlier in this run (live policy not taken: policy-rollback)",
       {"policy-rollback"},
       Mode::Alert},
      {"older than the machine's high-water mark",
       with(anchored(),
            [](Inputs& in) {
              in.high_water_mark = high_water_mark(TENANT, MAR);
              in.console = signed_policy("clear", FEB);
            }),
       "no verified policy (live policy not taken: policy-rollback)",
       {"policy-rollback"},
       Mode::Off},
      {"dated further ahead of the clock",
       with(anchored(), [](Inputs& in) { in.console = signed_policy("clear", iat_at(NOW + 600'001)); }),
       "no verified policy (live policy not taken: policy-future)",
       {"policy-future"},
       Mode::Off},
      {"older than the saved copy, after a restart",
       with(anchored(),
            [](Inputs& in) {
              in.saved = signed_policy("coach", MAR);
              in.console = signed_policy("clear", FEB);
            }),
       "saved copy, verified (anchored) (live policy not taken: policy-rollback)",
       {"policy-rollback"},
       Mode::Coach},
  };
  for (const auto& c : cases) {
    const Decided d = clip_guard_policy::decide_with(c.inputs);
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(d.refusals, c.refusals) << c.name;
    EXPECT_EQ(d.policy.mode, c.mode) << c.name;
    EXPECT_FALSE(d.changed) << c.name;
  }
}

TEST(ClipPolicyDecide, RollbackMarks) {
  // A policy as old as the mark is taken.
  Decided d = clip_guard_policy::decide_with(with(anchored(), [](Inputs& in) {
    in.previous = signed_policy("alert", FEB);
    in.console = signed_policy("clear", "2025-02-01T01:00:00+01:00");
  }));
  EXPECT_EQ(d.status, "anchored");
  EXPECT_EQ(d.carried, (Mark{TENANT, FEB})) << "equal times: the mark keeps the earlier text";

  // An issued-at without an order value is never a rollback and never raises the mark.
  d = clip_guard_policy::decide_with(with(anchored(), [](Inputs& in) {
    in.previous = signed_policy("alert", FEB);
    in.console = signed_policy("coach", "2024-01-01T00:00:00");
  }));
  EXPECT_EQ(d.status, "anchored");
  EXPECT_EQ(d.carried, (Mark{TENANT, FEB}));

  // A genuine saved copy dated far ahead of the clock neither stays in force nor holds later
  // policies back as a mark.
  d = clip_guard_policy::decide_with(with(anchored(), [](Inputs& in) {
    in.saved = signed_policy("coach", "2099-01-01T00:00:00Z");
    in.console = signed_policy("clear", MAR);
  }));
  EXPECT_EQ(d.status, "anchored");
  EXPECT_TRUE(d.changed);
  EXPECT_EQ(d.carried, (Mark{TENANT, MAR}));

  // A carried mark counts only while a policy was adopted in this run, and only its tenant's.
  for (const auto& carried : {Mark{TENANT, MAR}, Mark{"globex", MAR}}) {
    d = clip_guard_policy::decide_with(with(anchored(), [&](Inputs& in) {
      in.carried = carried;
      in.console = signed_policy("clear", FEB);
    }));
    EXPECT_EQ(d.status, "anchored") << carried.tenant << ": no previous policy";
  }
  d = clip_guard_policy::decide_with(with(anchored(), [](Inputs& in) {
    in.previous = signed_policy("alert", JAN);
    in.carried = Mark{"globex", MAR};
    in.console = signed_policy("clear", FEB);
  }));
  EXPECT_EQ(d.status, "anchored");

  // A high-water mark of another tenant counts only on a device without a tenant.
  for (const auto& [tenant, status] :
       {std::pair{TENANT, std::string("anchored")},
        std::pair{std::string(""), std::string("no verified policy (live policy not taken: policy-rollback)")}}) {
    d = clip_guard_policy::decide_with(with(anchored(), [&](Inputs& in) {
      in.tenant = tenant;
      in.high_water_mark = high_water_mark("globex", MAR);
      in.console = signed_policy("clear", FEB, console_key(), tenant);
    }));
    EXPECT_EQ(d.status, status) << "device tenant \"" << tenant << "\"";
  }
}

TEST(ClipPolicyDecide, PinsAndThePinMark) {
  const std::string key = console_key().key_line();
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> pins;
    std::string status;
    Refusals refusals;
  };
  const std::vector<Case> cases{
      {"two pins of the tenant give their keys together",
       {pin(TENANT, {other_key().key_line()}), pin(TENANT, {key, other_key().key_line()})},
       "pinned",
       {}},
      {"a pin of another tenant discards every pinned key",
       {pin(TENANT, {key}), pin("globex", {key})},
       "no verified policy (live policy not taken: pin-refused)",
       {"pin-other-tenant"}},
      {"a version given as text",
       {pin(TENANT, {key}, nullptr, "1")},
       "no verified policy (live policy not taken: pin-refused)",
       {"pin-unreadable"}},
      {"a version given as 1.0",
       {pin(TENANT, {key}, nullptr, 1.0)},
       "no verified policy (live policy not taken: pin-refused)",
       {"pin-unreadable"}},
      {"a pin without keys",
       {pin(TENANT, {"not a key"})},
       "no verified policy (live policy not taken: pin-refused)",
       {"pin-unreadable"}},
      {"a pin that is not JSON",
       {std::string("{\"v\": 1,")},
       "no verified policy (live policy not taken: pin-refused)",
       {"pin-unreadable"}},
      {"blank and missing pins count as none", {std::string(" \n"), std::nullopt}, "unanchored (envelope only)", {}},
      {"a pin mark exactly ten minutes ahead",
       {pin(TENANT, {key}, iat_at(NOW + 600'000))},
       "pinned",
       {"policy-behind-pin-mark"}},
      {"a pin mark further ahead is ignored",
       {pin(TENANT, {key}, iat_at(NOW + 600'001))},
       "pinned (a future pin mark was ignored)",
       {"hwm-future"}},
      {"a pin mark after the policy",
       {pin(TENANT, {key}, "2025-04-01T00:00:00Z")},
       "pinned",
       {"policy-behind-pin-mark"}},
  };
  for (const auto& c : cases) {
    const Decided d = clip_guard_policy::decide_with(with(unanchored(), [&](Inputs& in) {
      in.pins = c.pins;
      in.console = signed_policy("clear", MAR);
    }));
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(d.refusals, c.refusals) << c.name;
  }

  // With a machine key file, refused pins are still reported; the machine keys verify.
  const Decided d = clip_guard_policy::decide_with(with(anchored(), [&](Inputs& in) {
    in.pins = {pin("globex", {key})};
    in.console = signed_policy("clear", MAR);
  }));
  EXPECT_EQ(d.status, "anchored");
  EXPECT_EQ(d.refusals, Refusals{"pin-other-tenant"});
}

TEST(ClipPolicyDecide, AMachineKeyFileWithoutAUsableKeyRefusesEveryConsolePolicy) {
  for (const std::string text : {"", "not a key\n", "-----BEGIN PUBLIC KEY-----\n"}) {
    const Decided d = clip_guard_policy::decide_with(with(pinned(), [&](Inputs& in) {
      in.machine_keys = text;
      in.console = signed_policy("clear", MAR);
      in.saved = signed_policy("coach", FEB);
    }));
    EXPECT_EQ(d.status, "no verified policy (live policy not taken: policy-untrusted)") << text;
    EXPECT_EQ(d.refusals, (Refusals{"policy-untrusted", "stored-policy-unverifiable"})) << text;
    EXPECT_EQ(d.policy.mode, Mode::Off) << text;
  }
}

TEST(ClipPolicyDecide, WhatIsKeptWithoutAFreshPolicy) {
  struct Case {
    std::string name;
    Inputs inputs;
    std::string status;
    Refusals refusals;
    Mode mode;
    std::optional<Mark> carried;
  };
  const json saved = signed_policy("coach", FEB);
  const std::vector<Case> cases{
      {"the saved copy, when nothing was adopted in this run",
       with(anchored(), [&](Inputs& in) { in.saved = saved; }),
       "saved copy, verified (anchored)",
       {},
       Mode::Coach,
       Mark{TENANT, FEB}},
      {"the policy adopted earlier in this run before the saved copy",
       with(pinned(),
            [&](Inputs& in) {
              in.saved = saved;
              in.previous = signed_policy("alert", JAN);
            }),
       "verified earlier in this run",
       {},
       Mode::Alert,
       Mark{TENANT, FEB}},
      {"a previous policy that the machine keys no longer verify is forgotten",
       with(anchored(),
            [&](Inputs& in) {
              in.saved = saved;
              in.previous = signed_policy("alert", MAR, other_key());
            }),
       "saved copy, verified (anchored)",
       {"memory-policy-untrusted"},
       Mode::Coach,
       Mark{TENANT, FEB}},
      {"a saved copy without any key to verify it",
       with(unanchored(), [&](Inputs& in) { in.saved = saved; }),
       "no verified policy",
       {},
       Mode::Off,
       std::nullopt},
      {"a saved copy with a refused pin",
       with(unanchored(),
            [&](Inputs& in) {
              in.saved = saved;
              in.pins = {pin("globex", {console_key().key_line()})};
            }),
       "no verified policy",
       {"pin-other-tenant", "stored-policy-unverifiable"},
       Mode::Off,
       std::nullopt},
      {"a saved copy signed by another key",
       with(anchored(), [](Inputs& in) { in.saved = signed_policy("coach", FEB, other_key()); }),
       "no verified policy",
       {"stored-policy-untrusted"},
       Mode::Off,
       std::nullopt},
      {"a saved copy dated further ahead of the clock",
       with(anchored(), [](Inputs& in) { in.saved = signed_policy("coach", iat_at(NOW + 600'001)); }),
       "no verified policy",
       {"stored-policy-future"},
       Mode::Off,
       std::nullopt},
      {"a saved copy older than the machine's high-water mark",
       with(anchored(),
            [&](Inputs& in) {
              in.saved = saved;
              in.high_water_mark = high_water_mark(TENANT, MAR);
            }),
       "no verified policy",
       {"stored-policy-rollback"},
       Mode::Off,
       Mark{TENANT, MAR}},
      {"a saved copy older than the pin mark is still used",
       with(pinned(),
            [&](Inputs& in) {
              in.saved = saved;
              in.pins = {pin(TENANT, {console_key().key_line()}, MAR)};
            }),
       "saved copy, verified (pinned)",
       {"stored-policy-behind-pin-mark"},
       Mode::Coach,
       Mark{TENANT, FEB}},
  };
  for (const auto& c : cases) {
    const Decided d = clip_guard_policy::decide_with(c.inputs);
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(d.refusals, c.refusals) << c.name;
    EXPECT_EQ(d.policy.mode, c.mode) << c.name;
    EXPECT_EQ(d.carried, c.carried) << c.name;
    EXPECT_FALSE(d.changed) << c.name;
  }
}
