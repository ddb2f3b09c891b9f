#pragma once
// Brotli streams for tests that build small asset tables the way the build tool builds the real one.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <string_view>

namespace test_brotli {

inline std::string compress(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

}  // namespace test_brotli
