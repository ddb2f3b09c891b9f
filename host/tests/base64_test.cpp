// Strict standard base64: one reading per text, so what the size check sees is what is decoded.
#include "base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, DecodesStrictStandardTextOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xfb\xff\xbf"},
      // Wrong length, or the fill missing or short.
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zm9", std::nullopt},
      // "=" anywhere but as the fill of the last group.
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"=Zm9", std::nullopt},
      // Characters outside the alphabet: line breaks, blanks, the URL-safe letters.
      {"Zm9v\nYmFy", std::nullopt},
      {"Zm9v\r\n", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"-_-_", std::nullopt},
      // Fill bits left set: "Zh==" and "Zm9=" would decode to the same bytes as "Zg==", "Zm8=".
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64::decoded_size(c.text), c.bytes ? std::optional<size_t>(c.bytes->size()) : std::nullopt) << c.text;
  }
}

TEST(Base64, EncodesWhatItDecodesAtEveryLengthAndAcrossBlocks) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (size_t n = 0; n <= 6; ++n) EXPECT_EQ(base64::decode(base64::encode(bytes.substr(0, n))), bytes.substr(0, n));
  EXPECT_EQ(base64::encode("foob"), "Zm9vYg==");
  // Larger than the blocks the library is handed at once, and not a multiple of them.
  std::string large;
  while (large.size() < 7 * 1024 * 1024 + 1) large += bytes;
  const std::string text = base64::encode(large);
  EXPECT_EQ(text.size(), (large.size() + 2) / 3 * 4);
  EXPECT_EQ(base64::decode(text), large);
}

}  // namespace
