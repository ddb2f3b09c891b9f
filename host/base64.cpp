#include "base64.h"

#include <openssl/evp.h>

#include <array>

namespace base64 {
namespace {

constexpr unsigned char NOT_IN_ALPHABET = 0xFF;

constexpr std::array<unsigned char, 256> alphabet_values() {
  std::array<unsigned char, 256> values{};
  values.fill(NOT_IN_ALPHABET);
  constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < ALPHABET.size(); ++i)
    values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<unsigned char>(i);
  return values;
}

constexpr auto VALUES = alphabet_values();

// OpenSSL's block calls take an int length, so long texts go through in whole groups of this size.
constexpr size_t CHUNK_BYTES = 3 * 1024 * 1024;
constexpr size_t CHUNK_CHARS = CHUNK_BYTES / 3 * 4;

unsigned char value_of(char c) { return VALUES[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<size_t> decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const size_t fill = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const size_t data = text.size() - fill;
  for (size_t i = 0; i < data; ++i) {
    if (value_of(text[i]) == NOT_IN_ALPHABET) return std::nullopt;
  }
  if (fill > 0) {
    // The last character before the fill carries 4 (for "==") or 2 (for "=") bits that belong
    // to no byte; they must be zero, or two texts would decode to the same bytes.
    const unsigned char unused_bits = fill == 2 ? 0x0F : 0x03;
    if ((value_of(text[data - 1]) & unused_bits) != 0) return std::nullopt;
  }
  return text.size() / 4 * 3 - fill;
}

std::optional<std::string> decode(std::string_view text) {
  const auto size = decoded_size(text);
  if (!size) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  for (size_t at = 0; at < text.size(); at += CHUNK_CHARS) {
    const auto part = text.substr(at, CHUNK_CHARS);
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + at / 4 * 3),
                    reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()));
  }
  out.resize(*size);
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += CHUNK_BYTES) {
    const auto part = bytes.substr(at, CHUNK_BYTES);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(part.data()),
                                                   static_cast<int>(part.size())));
  }
  out.resize(written);
  return out;
}

}  // namespace base64
