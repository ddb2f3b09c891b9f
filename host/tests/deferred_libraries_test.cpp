// The libraries loaded on first use: what a missing library or function says, that the real
// ones load, and that the executable does not name them (which would put them back on the
// path before the window shows).
#include "deferred_libraries.h"

#include <gtest/gtest.h>

#include <cstring>

#include "build_settings.h"
#include "child_process.h"

namespace {

using deferred_libraries::Library;

TEST(DeferredLibraries, NamesWhatIsMissing) {
  const auto missing = Library::open("libzelvor-no-such-library.so.0");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("libzelvor-no-such-library.so.0 cannot be loaded: ")) << missing.error();

  const auto libc = Library::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  const auto absent = libc->function<void()>("zelvor_no_such_function");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "libc.so.6 has no function zelvor_no_such_function");
  const auto found = libc->function<decltype(std::strlen)>("strlen");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)("four"), 4u);
}

TEST(DeferredLibraries, LoadTheLibrariesTheHostIsBuiltAgainst) {
  const auto curl = deferred_libraries::curl();
  ASSERT_TRUE(curl) << curl.error();
  EXPECT_NE((*curl)->easy_setopt, nullptr);
  const auto ocr = deferred_libraries::ocr();
  ASSERT_TRUE(ocr) << ocr.error();
  EXPECT_NE((*ocr)->omp_set_dynamic, nullptr);
}

TEST(DeferredLibraries, TheExecutableDoesNotNameThem) {
  // The dynamic linker lists what it would load and runs nothing.
  const auto listed = child_process::run(
      {.program = ZELVOR_BINARY, .args = {"--version"}, .env = std::vector<std::string>{"LD_TRACE_LOADED_OBJECTS=1"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_NE(listed->out.find("libwebkit2gtk"), std::string::npos) << listed->out;
  for (const char* soname : {build_settings::CURL_SONAME, build_settings::TESSERACT_SONAME,
                             build_settings::LEPTONICA_SONAME, build_settings::OPENMP_SONAME}) {
    EXPECT_EQ(listed->out.find(soname), std::string::npos) << soname << " is loaded at start:\n" << listed->out;
  }
}

}  // namespace
