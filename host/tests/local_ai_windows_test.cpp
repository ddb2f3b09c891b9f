#include "local_ai_windows.h"

#include <gtest/gtest.h>

#include "fake_machine.h"

using nlohmann::json;
namespace law = local_ai_windows;

TEST(LocalAiWindows, AdapterVendorAndTier) {
  struct Case {
    const char* name;
    const char* maker;
    const char* vendor;
    const char* tier;
  } cases[] = {
      {"NVIDIA GeForce RTX 3060", "NVIDIA", "nvidia", "nvidia-rtx30plus"},
      {"NVIDIA GeForce RTX 2080 Ti", "NVIDIA", "nvidia", "nvidia-other"},
      {"NVIDIA RTX A4000", "NVIDIA", "nvidia", "nvidia-rtx30plus"},
      {"NVIDIA RTX 4000 Ada Generation", "", "nvidia", "nvidia-rtx30plus"},
      {"NVIDIA GeForce GTX 1660", "NVIDIA", "nvidia", "nvidia-other"},
      {"AMD Radeon RX 7800 XT", "Advanced Micro Devices, Inc.", "amd", "amd-rdna3plus"},
      {"AMD Radeon RX 6700 XT", "", "amd", "amd-other"},
      {"AMD Radeon 780M Graphics", "", "amd", "amd-rdna3plus"},
      {"Intel(R) Arc(TM) A770 Graphics", "Intel Corporation", "intel", "intel-arc"},
      {"Intel(R) UHD Graphics 770", "Intel Corporation", "intel", "intel-other"},
      {"Microsoft Basic Display Adapter", "Microsoft", "virtual", "virtual"},
      {"Adreno X1-85", "", "qualcomm", "qualcomm"},
      {"Card", "Gamdia", "other", "other"},  // "amd" inside a word is not AMD
      {"", "", "other", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(law::vendor_of(c.name, c.maker), c.vendor) << c.name;
    EXPECT_EQ(law::gpu_tier(c.name, c.maker), c.tier) << c.name;
  }
}

TEST(LocalAiWindows, PlatformValue) {
  EXPECT_EQ(law::parse_windows_ai(json::object()), json::parse(R"({"aionPreview": [], "appSdkRuntime": [], "gpus": [],
    "localInference": {"npu": false, "suitedGpu": false}, "npu": {"count": 0, "present": false, "vendors": []}, "windowsMlEps": []})"));
  for (const char* not_object : {"[]", "null", "3"})
    EXPECT_EQ(law::parse_windows_ai(json::parse(not_object)), std::nullopt);

  const json value = *law::parse_windows_ai(json::parse(R"({
    "p": [
      {"n": "MicrosoftCorporationII.WinML.Intel.OpenVINO.EP", "v": "1.8.15.0"},
      {"n": "Microsoft.WinML.QNN.NVIDIA.EP", "v": "1.0"},
      {"n": "Microsoft.WinML.Other", "v": "2"},
      {"n": "Microsoft.WindowsAppRuntime.1.6", "v": "6000.1.2"},
      {"n": "Microsoft.AionInstructPreview.X", "v": "1.2.3.4.5"},
      {"n": "Microsoft.AionInstructPreview.X", "v": "1.2-beta"},
      {"n": "Microsoft.AionInstructPreview.X", "v": "1.0"},
      {"n": "Microsoft.AionInstructPreview.X", "v": "2.0"},
      {"n": "Microsoft.WinML.bad_name", "v": "1"},
      {"n": "Contoso.Unrelated", "v": "1"},
      "not an object"
    ],
    "g": [{"n": "NVIDIA GeForce GTX 1660", "m": "NVIDIA"}, {"n": "Microsoft Basic Display Adapter"}, 7],
    "a": [{"n": "Intel(R) AI Boost", "m": "Intel Corporation"}, {"n": "Qualcomm(R) Hexagon(TM) NPU"}, {"n": "Intel NPU"}]
  })"));
  EXPECT_EQ(value["windowsMlEps"], json::parse(R"([
    {"ep": "OpenVINO", "name": "MicrosoftCorporationII.WinML.Intel.OpenVINO.EP", "version": "1.8.15.0"},
    {"ep": "QNN", "name": "Microsoft.WinML.QNN.NVIDIA.EP", "version": "1.0"},
    {"ep": "unknown", "name": "Microsoft.WinML.Other", "version": "2"}])"));
  EXPECT_EQ(value["appSdkRuntime"],
            json::parse(R"([{"name": "Microsoft.WindowsAppRuntime.1.6", "version": "6000.1.2"}])"));
  EXPECT_EQ(value["aionPreview"], json::parse(R"([
    {"name": "Microsoft.AionInstructPreview.X", "version": null},
    {"name": "Microsoft.AionInstructPreview.X", "version": "1.0"},
    {"name": "Microsoft.AionInstructPreview.X", "version": "2.0"}])"));
  EXPECT_EQ(value["gpus"],
            json::parse(R"([{"tier": "nvidia-other", "vendor": "nvidia"}, {"tier": "other", "vendor": "other"}])"));
  EXPECT_EQ(value["npu"], json::parse(R"({"count": 3, "present": true, "vendors": ["intel", "qualcomm"]})"));
  EXPECT_EQ(value["localInference"], json::parse(R"({"npu": true, "suitedGpu": false})"));

  const json single = *law::parse_windows_ai(json::parse(R"({"p": {"n": "Microsoft.WinML.A", "v": "1"},
    "g": [{"n": "NVIDIA GeForce RTX 3060"}], "a": "neither"})"));
  EXPECT_EQ(single["windowsMlEps"].size(), 1u) << "a single object is a one-element list";
  EXPECT_EQ(single["localInference"], json::parse(R"({"npu": false, "suitedGpu": true})"));
}

TEST(LocalAiWindows, ConnectorList) {
  EXPECT_EQ(law::parse_odr_list(json::array()), json::parse(R"({"count": 0, "items": []})"));
  for (const char* none : {"{}", "{\"servers\": {}}", "\"x\"", "null"})
    EXPECT_EQ(law::parse_odr_list(json::parse(none)), std::nullopt) << none;
  json many = json::array({"a string", 3});
  for (int i = 0; i < 150; ++i) many.push_back({{"name", "c" + std::to_string(i)}});
  const json counted = *law::parse_odr_list(many);
  EXPECT_EQ(counted["count"], 150);
  EXPECT_EQ(counted["items"].size(), 100u);

  const json found = *law::parse_odr_list(json::parse(R"({"structuredContent": {"servers": [
    {"server": {"name": "C:\\Tools\\files", "packages": [{"registryType": "MSIX"}], "remotes": []}, "name": "files"},
    {"name": "~/bin/tool", "packages": [{"identifier": "Example.Files_abcdefgh12345"}], "remotes": [{"url": "x"}]},
    {"manifest": {"name": "\tWe\u0007ather "}, "packages": ["x", {"identifier": "Example.Files_abcdefgh1234i"}]},
    {"name": "npm only", "packages": [{"registryType": "npm", "identifier": "@x/y"}]}
  ]}, "servers": []})"));
  EXPECT_EQ(found["items"], json::parse(R"([
    {"contained": true, "name": "files", "packaged": true},
    {"contained": false, "name": null, "packaged": true},
    {"contained": false, "name": "Weather", "packaged": false},
    {"contained": false, "name": "npm only", "packaged": false}])"));
  EXPECT_EQ((*law::parse_odr_list(json::parse(R"({"structuredContent": {}, "servers": [{"name": "own"}]})")))["count"],
            1);
}

TEST(LocalAiWindows, ConnectorNames) {
  const auto name = [](const json& v) { return law::odr_name(&v); };
  EXPECT_EQ(name(std::string(200, 'n')), std::string(128, 'n'));
  EXPECT_EQ(name(std::string(130, 'x') + "é"), std::string(128, 'x'));
  EXPECT_EQ(name("é" + std::string(200, 'y')), "é" + std::string(127, 'y')) << "characters, not bytes";
  for (const json& refused :
       {json("https://x"), json("D:stuff"), json("/usr/bin/x"), json("a\\b"), json(" \t "), json(5)}) {
    EXPECT_EQ(name(refused), std::nullopt) << refused.dump();
  }
  EXPECT_EQ(law::odr_name(nullptr), std::nullopt);
}

TEST(LocalAiWindows, ProbesRunTheirProgramsThroughTheRunner) {
  fake_machine::Programs programs;
  programs.outputs["powershell"] = "  {\"p\": [], \"g\": [], \"a\": []}\r\n";
  programs.outputs["odr.exe"] = "[{\"name\": \"x\"}]";
  EXPECT_EQ((*law::windows_ai_platform(programs.runner()))["gpus"], json::array());
  EXPECT_EQ((*law::odr_agent_connectors(programs.runner()))["count"], 1);
  ASSERT_EQ(programs.calls->size(), 2u);
  EXPECT_EQ((*programs.calls)[0], "powershell -NoProfile -NonInteractive -Command " + law::platform_script());
  const std::string script = law::platform_script();
  EXPECT_TRUE(script.starts_with("$ErrorActionPreference='SilentlyContinue'; $re='^(Microsoft\\.WindowsAppRuntime\\.|"))
      << script;
  EXPECT_TRUE(script.ends_with("; ConvertTo-Json -Compress -Depth 4 -InputObject @{p=$p;g=$g;a=$a}")) << script;
  EXPECT_EQ((*programs.calls)[1], "odr.exe list");

  fake_machine::Programs broken;
  broken.outputs["powershell"] = "{\"p\": [";
  broken.outputs["odr.exe"] = "";
  EXPECT_EQ(law::windows_ai_platform(broken.runner()), std::nullopt);
  EXPECT_EQ(law::odr_agent_connectors(broken.runner()), std::nullopt);
  EXPECT_EQ(law::windows_ai_platform(fake_machine::Programs{}.runner()), std::nullopt);
}
