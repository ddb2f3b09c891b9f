#include "mcp_pkg.h"

#include <random>

#include <gtest/gtest.h>

#include "json_text.h"

using mcp_pkg::json;
using mcp_pkg::Launch;

namespace {

json parsed(std::string_view text) {
  std::optional<json> value = json_text::parse(text);
  if (!value) ADD_FAILURE() << "fixture is not JSON: " << text;
  return value.value_or(json());
}

std::string describe(const Launch& launch) {
  struct {
    std::string operator()(const mcp_pkg::NpmSpec& l) { return "npm " + l.name + " " + l.version.value_or("-"); }
    std::string operator()(const mcp_pkg::PypiSpec& l) { return "pypi " + l.name + " [" + l.spec + "]"; }
    std::string operator()(const mcp_pkg::PythonModule&) { return "module"; }
    std::string operator()(const mcp_pkg::DockerImage& l) { return "docker " + l.image; }
    std::string operator()(const mcp_pkg::Local&) { return "local"; }
    std::string operator()(const mcp_pkg::Unresolved& l) {
      return l.spec ? "unresolved [" + *l.spec + "]" : "unresolved";
    }
  } visitor;
  return std::visit(visitor, launch);
}

Launch npm(std::string name, std::optional<std::string> version = std::nullopt) {
  return mcp_pkg::NpmSpec{std::move(name), std::move(version)};
}
Launch pypi(std::string name, std::string spec) { return mcp_pkg::PypiSpec{std::move(name), std::move(spec)}; }
Launch docker(std::string image) { return mcp_pkg::DockerImage{std::move(image)}; }
Launch unresolved(std::optional<std::string> spec = std::nullopt) { return mcp_pkg::Unresolved{std::move(spec)}; }
const Launch kLocal = mcp_pkg::Local{};
const Launch kModule = mcp_pkg::PythonModule{};

// A declaration of a command with arguments.
json launch(std::string command, std::vector<std::string> args) {
  return {{"command", std::move(command)}, {"args", std::move(args)}};
}

// A package record with the reputation members null.
json record(std::string eco, json name = nullptr, json version = nullptr, json pinned = nullptr) {
  return {{"eco", eco},       {"maintainers", nullptr}, {"maintainersOrg", nullptr}, {"name", name},
          {"pinned", pinned}, {"scan", nullptr},        {"version", version}};
}

const std::string kDigest = "sha256:" + std::string(64, 'a');

}  // namespace

TEST(McpSplitCommand, QuotesEscapesAndBareRuns) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {R"(a "b c" 'd e')", {"a", "b c", "d e"}},
      {R"("say \"hi\" \\ now")", {R"(say "hi" \ now)"}},
      {R"(a"b c")", {"a\"b", "c\""}},  // a quote inside a bare run is kept
      {R"("unterminated x)", {"\"unterminated", "x"}},
      {R"("" x '')", {"", "x", ""}},
      {"'multi\nline' \t tail", {"multi\nline", "tail"}},
      {"x\xE3\x80\x80y", {"x", "y"}},  // ideographic space separates
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_pkg::split_command(c.text), c.tokens) << c.text;
}

TEST(McpBase, StripsDirectoriesWindowsSuffixesAndCase) {
  struct Case {
    std::string program, base;
  } cases[] = {
      {R"(C:\Tools\NPX.CMD)", "npx"},
      {"/usr/local/bin/uvx", "uvx"},
      {"node.exe", "node"},
      {"Python3.Bat", "python3"},
      {"", ""},
      {"dir/", ""},
      {"tool.exe.txt", "tool.exe.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_pkg::base(c.program), c.base) << c.program;
}

TEST(McpLaunch, DeclarationsGiveTheirLaunch) {
  const std::string long_name(215, 'a');
  struct Case {
    json declaration;
    Launch expected;
  } cases[] = {
      // npm launchers and their options
      {launch("npx", {"-y", "pkg@1.2.3"}), npm("pkg", "1.2.3")},
      {launch("npx", {"--registry", "R", "pkg"}), npm("pkg")},
      {launch("npx", {"--registry=R", "pkg"}), npm("pkg")},
      {launch("npx", {"-p", "@scope/tool@2.0.0", "run-it"}), npm("@scope/tool", "2.0.0")},
      {launch("npx", {"--package=pkg@1", "bin"}), npm("pkg", "1")},
      {launch("npx", {"@scope/tool"}), npm("@scope/tool")},
      {launch("npx", {"pkg@"}), npm("pkg")},
      {launch("npx", {"-p"}), unresolved("")},
      {launch("npx", {"--", "pkg"}), npm("pkg")},
      {launch("npx", {"--", ""}), unresolved()},
      {launch("npx", {"./server"}), unresolved("./server")},
      {launch("npx", {"github:user/repo"}), unresolved("github:user/repo")},
      {launch("npx", {"pkg.tgz"}), unresolved("pkg.tgz")},
      {launch("npx", {" a b "}), unresolved(" a b ")},
      {launch("npx", {}), unresolved()},
      {launch("npx", {"-y"}), unresolved()},
      {launch("npx", {long_name}), unresolved(long_name)},
      {launch("npx", {long_name.substr(1)}), npm(long_name.substr(1))},
      {launch("npm", {"exec", "--", "pkg@latest"}), npm("pkg", "latest")},
      {launch("npm", {"x", "-w", "ws", "pkg"}), npm("pkg")},
      {launch("npm", {"start"}), unresolved()},
      {launch("/usr/local/bin/npm", {"start"}), kLocal},
      {launch("pnpx", {"-p", "x", "pkg"}), npm("x")},  // -p means nothing to pnpx
      {launch("bunx", {"--registry", "R", "pkg@2"}), npm("pkg", "2")},
      {launch("bun", {"x", "-p", "tool", "cmd"}), npm("tool")},
      {launch("pnpm", {"dlx", "--reporter", "silent", "pkg"}), npm("pkg")},
      {launch("yarn", {"dlx", "-p", "pkg", "bin"}), npm("pkg")},
      {launch(R"(C:\Tools\NPX.CMD)", {"pkg"}), npm("pkg")},
      // PyPI launchers
      {launch("uvx", {"--from", "pkg==1.0", "tool"}), pypi("pkg", "pkg==1.0")},
      {launch("uvx", {"--from=pkg", "tool"}), pypi("pkg", "pkg")},
      {launch("uvx", {"--python", "3.12", "pkg"}), pypi("pkg", "pkg")},
      {launch("uvx", {"--python=3.12", "pkg"}), pypi("pkg", "pkg")},
      {launch("uvx", {"-q", "pkg[cli]>=2"}), pypi("pkg", "pkg[cli]>=2")},
      {launch("uvx", {" pkg "}), pypi("pkg", " pkg ")},
      {launch("uvx", {"git+https://host/r.git"}), unresolved("git+https://host/r.git")},
      {launch("uvx", {"https://host/p"}), unresolved("https://host/p")},
      {launch("uvx", {"./dir"}), unresolved("./dir")},
      {launch("uvx", {"tool.whl"}), unresolved("tool.whl")},
      {launch("uvx", {"a b"}), unresolved("a b")},
      {launch("uvx", {""}), unresolved("")},
      {launch("uvx", {}), unresolved()},
      {launch("pipx", {"run", "pkg"}), pypi("pkg", "pkg")},
      {launch("pipx", {"install", "pkg"}), unresolved()},
      {launch("uv", {"tool", "run", "--spec", "pkg==2", "x"}), pypi("pkg", "pkg==2")},
      {launch("uv", {"run", "server.py"}), kLocal},
      {launch("uv", {"run", "--with", "x", "y"}), kLocal},
      // interpreters and script runners
      {launch("python", {"-m", "srv"}), kModule},
      {launch("python3.12", {"-m", "srv"}), kModule},
      {launch("py", {"-u", "-m", "srv"}), kModule},
      {launch("python312", {"-m", "srv"}), unresolved()},
      {launch("python", {"srv.py"}), kLocal},
      {launch("python", {"-m"}), unresolved()},
      {launch("python", {"--version"}), unresolved()},
      {launch("python", {}), unresolved()},
      {launch("deno", {"run", "--allow-net", "main.ts"}), kLocal},
      {launch("deno", {"run", "--allow-net"}), unresolved()},
      {launch("bun", {"server.ts"}), kLocal},
      {launch("node", {}), unresolved()},
      // containers
      {launch("docker", {"run", "-i", "--rm", "-e", "KEY=v", "image:tag"}), docker("image:tag")},
      {launch("docker", {"run", "--env=K", "image"}), docker("image")},
      {launch("podman", {"--remote", "run", "-v", "/a:/b", "img"}), docker("img")},
      {launch("docker", {"pull", "image"}), unresolved()},
      {launch("docker", {"run"}), unresolved()},
      {launch("docker", {"run", "--rm", "-e"}), unresolved()},
      // one command line in one string
      {json{{"command", "npx -y pkg"}}, npm("pkg")},
      {json{{"command", "npx -y pkg"}, {"args", json::array()}}, unresolved()},
      {json{{"command", "npx"}, {"args", {1, nullptr, "pkg"}}}, npm("pkg")},
      {json{{"command", "npx"}, {"args", "pkg"}}, unresolved()},
      {json{{"command", "  "}}, unresolved()},
      {json{{"command", 5}}, unresolved()},
      // wrappers
      {launch("sh", {"-c", "npx -y pkg"}), npm("pkg")},
      {launch("/bin/bash", {"-c", "uvx tool", "ignored"}), pypi("tool", "tool")},
      {launch("sh", {"-c"}), unresolved()},
      {launch("sh", {"-lc", "npx pkg"}), unresolved()},
      {launch("sh", {"-c", " "}), unresolved()},
      {launch("cmd", {"/C", "npx", "pkg"}), npm("pkg")},
      {launch("cmd", {"/c"}), unresolved()},
      {launch("node", {"/opt/hooks/zelvor-mcp-guard.mjs", "--policy", "p", "--", "npx", "pkg"}), npm("pkg")},
      {launch("node", {"/opt/hooks/zelvor-mcp-guard.mjs", "--policy", "p"}), kLocal},
      {launch("node", {"zelvor-mcp-guard.mjs", "--"}), unresolved()},
      {launch("node", {"zelvor-mcp-guard.mjs", "--", "sh", "-c", "npx pkg"}), npm("pkg")},
      // the unwrapped line is not looked through again
      {launch("sh", {"-c", "node zelvor-mcp-guard.mjs -- npx pkg"}), kLocal},
      {launch("sh", {"-c", "bash -c 'npx pkg'"}), unresolved()},
      // remote servers
      {json{{"url", "https://mcp.example/sse"}, {"command", "npx"}, {"args", {"pkg"}}}, unresolved()},
      {json{{"url", ""}, {"command", "npx"}, {"args", {"pkg"}}}, npm("pkg")},
      {json{{"url", nullptr}, {"command", "npx"}, {"args", {"pkg"}}}, npm("pkg")},
      {json("npx pkg"), unresolved()},
      {json::array({"npx", "pkg"}), unresolved()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(mcp_pkg::launch_of(c.declaration)), describe(c.expected)) << c.declaration.dump();
  }
}

TEST(McpDerive, LaunchesGiveTheirPackageRecord) {
  const std::string tag65(65, 't');
  struct Case {
    json declaration;
    json expected;
  } cases[] = {
      // npm versions and pins
      {launch("npx", {"pkg@1.2.3"}), record("npm", "pkg", "1.2.3", true)},
      {launch("npx", {"pkg@v1.2.3"}), record("npm", "pkg", "v1.2.3", true)},
      {launch("npx", {"pkg@1.2.3-beta.1+build.5"}), record("npm", "pkg", "1.2.3-beta.1+build.5", true)},
      {launch("npx", {"pkg@1.2"}), record("npm", "pkg", "1.2", false)},
      {launch("npx", {"pkg@latest"}), record("npm", "pkg", "latest", false)},
      {launch("npx", {"pkg@^1.2.0"}), record("npm", "pkg", "^1.2.0", false)},
      {launch("npx", {"pkg@~1.2.3"}), record("npm", "pkg", "~1.2.3", false)},
      {launch("npx", {"@Acme/Tool"}), record("npm", "@Acme/Tool", nullptr, false)},
      {launch("npx", {"pkg@.1"}), record("npm", "pkg", nullptr, false)},  // clamped away
      // PyPI versions and pins
      {launch("uvx", {"pkg==1.0"}), record("pypi", "pkg", "1.0", true)},
      {launch("uvx", {"pkg===1.0"}), record("pypi", "pkg", "1.0", true)},
      {launch("uvx", {"pkg@1.0"}), record("pypi", "pkg", "1.0", true)},
      {launch("uvx", {"pkg @ 1.0"}), record("pypi", "pkg", "1.0", true)},
      {launch("uvx", {"pkg[extra]==1.0"}), record("pypi", "pkg", "1.0", true)},
      {launch("uvx", {"pkg==latest"}), record("pypi", "pkg", "latest", false)},
      {launch("uvx", {"pkg@latest"}), record("pypi", "pkg", "latest", false)},
      {launch("uvx", {"pkg>=1.0"}), record("pypi", "pkg", ">=1.0", false)},
      {launch("uvx", {"pkg>=1.2,<2"}), record("pypi", "pkg", ">=1.2,<2", false)},
      {launch("uvx", {"pkg==1.0.*"}), record("pypi", "pkg", "1.0.*", false)},
      {launch("uvx", {"pkg"}), record("pypi", "pkg", nullptr, false)},
      {launch("uvx", {"pkg=="}), record("pypi", "pkg", nullptr, false)},
      // container images
      {launch("docker", {"run", "postgres:16"}), record("docker", "postgres", "16", false)},
      {launch("docker", {"run", "registry.corp.example/img:1"}), record("docker", nullptr, nullptr, false)},
      {launch("docker", {"run", "localhost:5000/img"}), record("docker", nullptr, nullptr, false)},
      {launch("docker", {"run", "localhost/img"}), record("docker", nullptr, nullptr, false)},
      {launch("docker", {"run", "team/img"}), record("docker", "team/img", nullptr, false)},
      {launch("docker", {"run", "Org/Img"}), record("docker", "org/img", nullptr, false)},
      {launch("docker", {"run", "GHCR.IO/org/img:2"}), record("docker", "ghcr.io/org/img", "2", false)},
      {launch("docker", {"run", "img:1.0@" + kDigest}), record("docker", "img:1.0@" + kDigest, nullptr, true)},
      {launch("docker", {"run", "img@" + kDigest}), record("docker", "img@" + kDigest, nullptr, true)},
      {launch("docker", {"run", "img:1.0@sha256:" + std::string(63, 'a') + "A"}),
       record("docker", "img", "1.0", false)},
      {launch("docker", {"run", "img:1.0@sha256:abc"}), record("docker", "img", "1.0", false)},
      {launch("docker", {"run", "corp.example/img@" + kDigest}), record("docker", nullptr, nullptr, true)},
      {launch("docker", {"run", "img:" + tag65}), record("docker", "img", nullptr, false)},
      {launch("docker", {"run", ""}), record("docker", nullptr, nullptr, false)},
      // everything else
      {launch("python", {"-m", "srv"}), record("other")},
      {launch("node", {"server.js"}), record("local")},
      {launch("npx", {"file:./x"}), record("local")},
      {launch("npx", {"FILE:///srv/pkg"}), record("local")},  // a file URL is local, not remote
      {launch("npx", {"./x"}), record("local")},
      {launch("uvx", {"pkg.tar.gz"}), record("local")},
      {launch("npx", {"github:u/r"}), record("other")},
      {launch("npx", {"npm:alias@1"}), record("other")},
      {launch("npx", {"x://y"}), record("other")},
      {launch("npx", {"-p"}), record("other")},
      {launch("npx", {"a name"}), record("other")},
      {json{{"url", "https://mcp.example"}}, record("other")},
      {json(42), record("other")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mcp_pkg::derive(c.declaration), c.expected) << c.declaration.dump();
  }
}

TEST(McpClamp, OnlyWellFormedMembersPass) {
  const json scan = {{"findings", {"tool-metadata"}}, {"verdict", "warn"}};
  const std::string kelvin214 = [] {
    std::string s;
    for (int i = 0; i < 214; ++i) s += "\xE2\x84\xAA";  // KELVIN SIGN: three bytes, one character
    return s;
  }();
  struct Case {
    json value;
    json expected;
  } cases[] = {
      {json{{"eco", "Docker"}, {"name", "img"}}, record("other")},
      {json{{"name", "img"}}, record("other")},
      {json("npm"), record("other")},
      {json{{"eco", "local"}, {"name", "x"}, {"version", "1"}, {"pinned", true}}, record("local")},
      {json{{"eco", "npm"}, {"name", std::string(215, 'a')}}, record("npm")},
      {json{{"eco", "npm"}, {"name", std::string(214, 'a')}}, record("npm", std::string(214, 'a'))},
      {json{{"eco", "npm"}, {"name", kelvin214}}, record("npm", kelvin214)},
      {json{{"eco", "pypi"}, {"name", "-bad"}}, record("pypi")},
      {json{{"eco", "docker"}, {"name", "Upper"}}, record("docker")},
      {json{{"eco", "npm"}, {"name", "p"}, {"version", std::string(64, '1')}},
       record("npm", "p", std::string(64, '1'))},
      {json{{"eco", "npm"}, {"name", "p"}, {"version", std::string(65, '1')}}, record("npm", "p")},
      {json{{"eco", "npm"}, {"name", "p"}, {"version", ".1"}}, record("npm", "p")},
      {json{{"eco", "npm"}, {"name", "p"}, {"version", "1 2"}}, record("npm", "p")},
      {json{{"eco", "npm"}, {"name", "p"}, {"version", ""}}, record("npm", "p")},
      {json{{"eco", "npm"}, {"pinned", "true"}}, record("npm")},
      {json{{"eco", "docker"}, {"maintainers", 3}, {"maintainersOrg", true}, {"scan", scan}}, record("docker")},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_pkg::clamp(c.value), c.expected) << c.value.dump();

  json reputation = record("pypi", "p", "1", false);
  reputation["maintainers"] = 2;
  reputation["maintainersOrg"] = true;
  reputation["scan"] = scan;
  EXPECT_EQ(mcp_pkg::clamp(reputation), reputation);
}

TEST(McpClamp, CountsAreWholeNumbersFromOneCappedAtAThousand) {
  struct Case {
    json value;
    json expected;
  } cases[] = {
      {json(2.5), nullptr},  {json(0), nullptr},
      {json(-3), nullptr},   {json("7"), nullptr},
      {json(true), nullptr}, {json(1.0), 1},
      {json(7), 7},          {json(1e9), 1000},
      {json(1000), 1000},    {parsed("18446744073709551615"), 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_pkg::clean_count(c.value), c.expected) << c.value.dump();
}

TEST(McpClamp, ScansKeepOnlyKnownCodesSortedAndCapped) {
  EXPECT_EQ(mcp_pkg::vocab().size(), 40u);
  for (const char* verdict : {"Warn", "error", ""}) {
    EXPECT_TRUE(mcp_pkg::clean_scan({{"verdict", verdict}, {"findings", json::array()}}).is_null()) << verdict;
  }
  EXPECT_TRUE(mcp_pkg::clean_scan(json{{"findings", {"tool-metadata"}}}).is_null());
  EXPECT_TRUE(mcp_pkg::clean_scan(json::array()).is_null());

  const json mixed = {{"verdict", "block"},
                      {"findings", {"tool-metadata", "x", "threat-12", "threat-12345", 7, "tool-metadata"}}};
  EXPECT_EQ(mcp_pkg::clean_scan(mixed), (json{{"findings", {"threat-12", "tool-metadata"}}, {"verdict", "block"}}));
  EXPECT_EQ(mcp_pkg::clean_scan({{"verdict", "clear"}, {"findings", "tool-metadata"}}),
            (json{{"findings", json::array()}, {"verdict", "clear"}}));

  json all = json::array();
  for (auto it = mcp_pkg::vocab().rbegin(); it != mcp_pkg::vocab().rend(); ++it) all.push_back(*it);
  const json cut = mcp_pkg::clean_scan({{"verdict", "warn"}, {"findings", all}})["findings"];
  ASSERT_EQ(cut.size(), 32u);
  EXPECT_EQ(cut.front(), *mcp_pkg::vocab().begin());
  EXPECT_TRUE(std::is_sorted(cut.begin(), cut.end()));
}

namespace {

// A fixed "now" and times relative to it, in milliseconds.
constexpr double kNow = 1'750'000'000'000;
constexpr double kDay = 86'400'000;

json maintainers_part(json at, json count, json org = nullptr) {
  json part = {{"at", at}, {"count", count}};
  if (!org.is_null()) part["org"] = org;
  return part;
}
json scan_part(json at, json verdict, json findings) {
  return {{"at", at}, {"verdict", verdict}, {"findings", findings}};
}

json with_reputation(json base, json maintainers, json org, json scan) {
  base["maintainers"] = maintainers;
  base["maintainersOrg"] = org;
  base["scan"] = scan;
  return base;
}

}  // namespace

TEST(McpReputation, FreshCachePartsCompleteNpmAndPypiRecords) {
  const json warn = {{"findings", {"single-maintainer"}}, {"verdict", "warn"}};
  const json warn_part = scan_part(kNow - kDay, "warn", {"single-maintainer", "made-up"});
  struct Case {
    std::string name;
    json declaration;
    std::string key;
    json entry;
    json expected;
  } cases[] = {
      {"both parts fresh",
       launch("npx", {"pkg@1.2.3"}),
       "npm:pkg@1.2.3",
       {{"m", maintainers_part(kNow, 3, true)}, {"s", warn_part}},
       with_reputation(record("npm", "pkg", "1.2.3", true), 3, true, warn)},
      {"stale maintainers, fresh scan",
       launch("npx", {"pkg"}),
       "npm:pkg@",
       {{"m", maintainers_part(kNow - 8 * kDay, 3, true)}, {"s", warn_part}},
       with_reputation(record("npm", "pkg", nullptr, false), nullptr, nullptr, warn)},
      {"limits are inclusive",
       launch("npx", {"pkg"}),
       "npm:pkg@",
       {{"m", maintainers_part(kNow - 7 * kDay, 2)}, {"s", scan_part(kNow + kDay, "clear", json::array())}},
       with_reputation(record("npm", "pkg", nullptr, false), 2, false,
                       {{"findings", json::array()}, {"verdict", "clear"}})},
      {"a day and a millisecond ahead",
       launch("npx", {"pkg"}),
       "npm:pkg@",
       {{"m", maintainers_part(kNow + kDay + 1, 2)}, {"s", scan_part(kNow + kDay + 1, "clear", json::array())}},
       record("npm", "pkg", nullptr, false)},
      {"undated or text-dated parts",
       launch("npx", {"pkg"}),
       "npm:pkg@",
       {{"m", {{"count", 2}}}, {"s", scan_part("1750000000000", "clear", json::array())}},
       record("npm", "pkg", nullptr, false)},
      {"keys use the lower-cased name",
       launch("npx", {"PKG"}),
       "npm:pkg@",
       {{"m", maintainers_part(kNow, 4)}},
       with_reputation(record("npm", "PKG", nullptr, false), 4, false, nullptr)},
      {"upper-case keys are never found",
       launch("npx", {"pkg"}),
       "npm:PKG@",
       {{"m", maintainers_part(kNow, 4)}},
       record("npm", "pkg", nullptr, false)},
      {"a large count is capped",
       launch("uvx", {"tool==2.0"}),
       "pypi:tool@2.0",
       {{"m", maintainers_part(kNow, 5000, false)}},
       with_reputation(record("pypi", "tool", "2.0", true), 1000, false, nullptr)},
      {"a zero count is no fact",
       launch("uvx", {"tool"}),
       "pypi:tool@",
       {{"m", maintainers_part(kNow, 0, true)}},
       record("pypi", "tool", nullptr, false)},
      {"a fractional count is no fact",
       launch("uvx", {"tool"}),
       "pypi:tool@",
       {{"m", maintainers_part(kNow, 2.5, true)}},
       record("pypi", "tool", nullptr, false)},
      {"an unknown verdict is no scan",
       launch("uvx", {"tool"}),
       "pypi:tool@",
       {{"s", scan_part(kNow, "unsafe", {"pkg-typosquat"})}},
       record("pypi", "tool", nullptr, false)},
      {"an entry that is not an object", launch("npx", {"pkg"}), "npm:pkg@", json("m"),
       record("npm", "pkg", nullptr, false)},
      {"no facts for containers",
       launch("docker", {"run", "img"}),
       "docker:img@",
       {{"m", maintainers_part(kNow, 4)}},
       record("docker", "img", nullptr, false)},
      {"no facts for local programs",
       launch("node", {"pkg"}),
       "local:@",
       {{"m", maintainers_part(kNow, 4)}},
       record("local")},
  };
  for (const auto& c : cases) {
    const json cache = {{"v", 1}, {"entries", {{c.key, c.entry}}}};
    EXPECT_EQ(mcp_pkg::pkg_for(c.declaration, cache, kNow), c.expected) << c.name;
  }
}

TEST(McpReputation, CacheIsReadOnlyWhenWellFormedAndNeverWithoutHome) {
  const json empty = {{"entries", json::object()}, {"v", 1}};
  std::vector<std::string> asked;
  std::optional<std::string> content;
  const file_reader::FileReader reader = [&](const std::string& path, file_reader::Cap) -> file_reader::ReadResult {
    asked.push_back(path);
    if (!content) return std::unexpected(file_reader::ReadError::Unreadable);
    return *content;
  };

  content = R"({"v": 1, "entries": {"npm:p@": {}}, "extra": true})";
  EXPECT_EQ(mcp_pkg::read_cache("/home/dev", reader), parsed(*content));
  EXPECT_EQ(asked, std::vector<std::string>{"/home/dev/.zelvor/mcp-pkg.json"});

  for (const char* text :
       {R"({"v": 2, "entries": {"npm:p@": {}}})", R"({"v": 1.0, "entries": {"npm:p@": {}}})",
        R"({"v": "1", "entries": {"npm:p@": {}}})", R"({"v": 1})", R"({"v": 1, "entries": []})", R"([1])", "{", ""}) {
    content = text;
    EXPECT_EQ(mcp_pkg::read_cache("/home/dev", reader), empty) << text;
  }
  content = std::nullopt;
  EXPECT_EQ(mcp_pkg::read_cache("/home/dev", reader), empty);

  asked.clear();
  content = R"({"v": 1, "entries": {"npm:p@": {}}})";
  EXPECT_EQ(mcp_pkg::read_cache(std::nullopt, reader), empty);
  EXPECT_EQ(mcp_pkg::read_cache("", reader), empty);
  EXPECT_TRUE(asked.empty()) << "read " << asked.front();
}

// Declarations built from hostile fragments never make the analysis throw, and what it returns
// is already a fixed point of the whitelist.
TEST(McpDerive, ArbitraryDeclarationsGiveWellFormedRecords) {
  const std::vector<std::string> fragments = {"npx",
                                              "uvx",
                                              "docker",
                                              "run",
                                              "sh",
                                              "-c",
                                              "cmd",
                                              "/c",
                                              "--",
                                              "-p",
                                              "--from",
                                              "=",
                                              "@",
                                              "@@",
                                              "pkg@",
                                              "\"",
                                              "'",
                                              "\\",
                                              " ",
                                              "",
                                              "a=b",
                                              "--package=",
                                              "zelvor-mcp-guard.mjs",
                                              "python",
                                              "-m",
                                              "file:",
                                              "x.tgz",
                                              "img@sha256:",
                                              ":",
                                              "/",
                                              "\xE2\x84\xAA",
                                              "\xE3\x80\x80",
                                              "\n",
                                              "==1",
                                              "[x]",
                                              "npm",
                                              "exec",
                                              "bun",
                                              "x"};
  std::mt19937 random(20240611);  // fixed seed: a failure is reproducible
  auto pick = [&] { return fragments[random() % fragments.size()]; };
  for (int round = 0; round < 3000; ++round) {
    std::string command;
    for (int k = random() % 4; k >= 0; --k) command += pick() + (random() % 2 ? " " : "");
    json declaration = {{"command", command}};
    if (random() % 3) {
      json args = json::array();
      for (int k = random() % 6; k > 0; --k) args.push_back(pick() + (random() % 3 ? "" : pick()));
      declaration["args"] = args;
    }
    const json record = mcp_pkg::derive(declaration);
    ASSERT_EQ(mcp_pkg::clamp(record), record) << declaration.dump();
    ASSERT_EQ(record.size(), 7u) << declaration.dump();
  }
}
