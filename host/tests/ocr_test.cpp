// Text recognition: the commands' rules over a fake engine, the merge of the two passes, the
// pixel cap, the bound on recognitions under way, and the real Tesseract engine (in the
// application's own child) over pictures rendered by the test tool text_png or drawn here.
#include "ocr.h"

#include <dirent.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "base64.h"
#include "child_process.h"
#include "commands.h"
#include "json_text.h"
#include "ocr_tesseract.h"
#include "temp_tree.h"

namespace {

// A recogniser that remembers what it was given.
struct FakeEngine {
  std::optional<std::string> seen;
  Result<std::string> answer = std::string("line one\nline two");
  ocr::Recognizer recognizer() {
    return [this](std::string_view image) {
      seen = std::string(image);
      return answer;
    };
  }
};

TEST(OcrCapability, NamesTheDeviceEngineAndTheLimitInSortedKeys) {
  EXPECT_EQ(json_text::compact(ocr::capability(false)),
            R"({"engine":"linux-tesseract","maxBytes":4194304,"native":true,"providerFallback":false})");
  EXPECT_EQ(ocr::capability(true)["providerFallback"], true);
}

TEST(OcrImage, RecognisesDecodedBytesUpToTheLimitAndRefusesTheRest) {
  const std::string at_limit(ocr::MAX_IMAGE_BYTES, 'x');
  FakeEngine engine;
  auto reply = ocr::inspect(base64::encode(at_limit), engine.recognizer());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json_text::compact(*reply), R"({"engine":"linux-tesseract","leftDevice":false,"text":"line one\nline two"})");
  EXPECT_EQ(engine.seen, at_limit);

  struct Refusal {
    std::string image;
    const char* error;
  };
  const Refusal refusals[] = {
      {base64::encode(at_limit + "x"), ocr::TOO_LARGE},
      {"aGVs\nbG8=", ocr::NOT_BASE64},
      {"aGVsbG8", ocr::NOT_BASE64},
      {"aGVsbG9=", ocr::NOT_BASE64},
      {"aGVs*G8=", ocr::NOT_BASE64},
  };
  for (const auto& r : refusals) {
    FakeEngine untouched;
    auto refused = ocr::inspect(r.image, untouched.recognizer());
    ASSERT_FALSE(refused) << r.error;
    EXPECT_EQ(refused.error(), r.error);
    EXPECT_FALSE(untouched.seen) << "nothing is recognised after a refusal";
  }

  FakeEngine failing;
  failing.answer = fail("image format not supported");
  EXPECT_EQ(ocr::inspect("aGVsbG8=", failing.recognizer()).error(), "image format not supported");
}

TEST(OcrLines, TheSecondPassAddsOnlyWhatTheFirstMissed) {
  using Lines = std::vector<std::string>;
  struct Case {
    Lines first, second, merged;
  };
  const Case cases[] = {
      {{"a", "b"}, {"b", "c"}, {"a", "b", "c"}},
      // The first pass keeps its own repetitions; the second adds a missed line once.
      {{"a", "a"}, {"c", "c", "a"}, {"a", "a", "c"}},
      {{}, {"x"}, {"x"}},
      {{"x"}, {}, {"x"}},
      // Equality is exact: a line read differently is a line of its own.
      {{"AKIA0"}, {"AKIAO"}, {"AKIA0", "AKIAO"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr::merge_lines(c.first, c.second), c.merged);
}

TEST(OcrDimensions, PicturesOverThePixelCapOrTheEnginesSidesAreRefused) {
  struct Case {
    uint64_t width, height;
    bool fits;
  };
  const Case cases[] = {
      {1, 1, true},         {7680, 4320, true},  {32767, 1220, true},   {8000, 5000, true},
      {8000, 5001, false},  {32768, 1, false},   {1, 32768, false},     {1u << 31, 1u << 31, false},
  };
  for (const auto& c : cases) {
    const auto fits = ocr::check_dimensions(c.width, c.height);
    EXPECT_EQ(fits.has_value(), c.fits) << c.width << " x " << c.height;
    if (!fits) {
      EXPECT_EQ(fits.error(), ocr::TOO_LARGE);
    }
  }
}

// A PNG of the lines, rendered by the test tool.
std::string picture(const TempTree& tree, const std::vector<std::string>& lines) {
  const std::string path = tree.path("picture.png");
  std::vector<std::string> args = {path};
  args.insert(args.end(), lines.begin(), lines.end());
  auto ran = child_process::run({.program = ZELVOR_TEXT_PNG, .args = args, .capture_stderr = true});
  EXPECT_TRUE(ran && ran->exited_ok) << (ran ? ran->err : ran.error());
  return TempTree::read(path).value_or("");
}

// The application itself recognises in its child, with the default budget unless a test
// shortens it.
ocr_tesseract::Worker app_worker(std::chrono::milliseconds budget = ocr::TIME_BUDGET) {
  return {ZELVOR_BINARY, budget};
}

Result<std::string> recognize(std::string_view image) { return ocr_tesseract::recognize(image, app_worker()); }

TEST(OcrTesseract, ReadsTheLinesOfARenderedPicture) {
  TempTree tree;
  const auto text = recognize(picture(tree, {"deploy key for staging", "key id AKIAIOSFODNN7EXAMPLE"}));
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("deploy key for staging\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("AKIAIOSFODNN7EXAMPLE"), std::string::npos) << *text;
  EXPECT_EQ(text->find("\n\n"), std::string::npos) << "no blank lines: " << *text;
}

TEST(OcrTesseract, ABlankPictureHasNoText) {
  TempTree tree;
  const auto text = recognize(picture(tree, {" "}));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "");
}

TEST(OcrTesseract, RefusesWhatIsNoPictureAndAHugeOneFromItsHeaderAlone) {
  EXPECT_EQ(recognize("not a picture").error(), "image format not supported");
  EXPECT_EQ(recognize("").error(), "image format not supported");
  // A header that promises 48 million grey pixels and carries none of them: decoding would
  // fail, so the refusal shows that the size was checked first.
  EXPECT_EQ(recognize("P5\n8000 6000\n255\n").error(), ocr::TOO_LARGE);
}

}  // namespace
