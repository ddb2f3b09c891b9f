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
#include "json_text.h"
#include "ocr_commands.h"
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
  EXPECT_EQ(json_text::compact(*reply),
            R"({"engine":"linux-tesseract","leftDevice":false,"text":"line one\nline two"})");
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
      {1, 1, true},        {7680, 4320, true}, {32767, 1220, true}, {8000, 5000, true},
      {8000, 5001, false}, {32768, 1, false},  {1, 32768, false},   {1u << 31, 1u << 31, false},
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

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// A PNG of a 1-bit picture, blank or of random dots: dense noise keeps the engine's layout
// analysis busy for minutes, the way a hostile picture would.
std::string png_of(int width, int height, bool noise) {
  std::unique_ptr<Pix, PixDeleter> pix(pixCreate(width, height, 1));
  if (noise) {
    std::mt19937 random(36);
    l_uint32* words = pixGetData(pix.get());
    const size_t count = static_cast<size_t>(pixGetWpl(pix.get())) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) words[i] = random();
  }
  l_uint8* bytes = nullptr;
  size_t size = 0;
  if (pixWriteMemPng(&bytes, &size, pix.get(), 0) != 0) return {};
  std::string png(reinterpret_cast<const char*>(bytes), size);
  lept_free(bytes);
  return png;
}

// The processes this test has started and not yet reaped.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  while (proc) {
    const dirent* entry = readdir(proc.get());
    if (entry == nullptr) break;
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The parent's id is the second field after the name, which ends at the last ')'.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(line.substr(name_end + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found.push_back(pid);
  }
  return found;
}

// Hostile and ordinary pictures through the command body, each with its reply or its error.
TEST(OcrImage, HostilePicturesEndInAClearErrorAndOrdinaryOnesAreRead) {
  using std::chrono::milliseconds;
  TempTree tree;
  struct Case {
    const char* what;
    std::string image;
    ocr_tesseract::Worker worker;
    std::string error;     // the expected error, or empty for a reply
    std::string contains;  // a reply's text holds this
  };
  // A worker that cannot start: a refusal that names no start failure shows nothing started.
  const ocr_tesseract::Worker never_started{"/nonexistent/zelvor", ocr::TIME_BUDGET};
  const milliseconds short_budget{1500};
  const Case cases[] = {
      {"dense noise past a short budget", png_of(2500, 2500, true), app_worker(short_budget), ocr::TOO_SLOW, ""},
      // A small file of a huge blank picture: refused from its header.
      {"over the pixel cap", png_of(8001, 5000, false), never_started, ocr::TOO_LARGE, ""},
      {"not a picture", "GIF87a but no more", never_started, "image format not supported", ""},
      {"an ordinary screenshot", picture(tree, {"token ghp_16C7e42F292c6912E7710c838347Ae178B4a"}), app_worker(), "",
       "ghp_16C7e42F292c6912E7710c838347Ae178B4a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.image.empty());
    const auto started = std::chrono::steady_clock::now();
    const auto reply = ocr_commands::ocr_image(base64::encode(c.image), "image/png", false, c.worker);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ((*reply)["engine"], ocr::ENGINE);
      EXPECT_NE((*reply)["text"].get<std::string>().find(c.contains), std::string::npos) << (*reply)["text"];
    } else {
      ASSERT_FALSE(reply) << json_text::compact(*reply);
      EXPECT_EQ(reply.error(), c.error);
    }
    // The budget is a hard stop: the call returns soon after it (the margin is for a loaded
    // machine) and the child doing the work is gone, not left running.
    EXPECT_LT(took, c.worker.budget + std::chrono::seconds(15));
    EXPECT_TRUE(children().empty());
  }
}

TEST(OcrWorker, OnlyAnAutomationSessionMayShortenTheBudget) {
  struct Case {
    bool automation;
    std::optional<std::string> variable;
    std::chrono::milliseconds budget;
  };
  const Case cases[] = {
      {false, "2500", ocr::TIME_BUDGET},      {true, "2500", std::chrono::milliseconds(2500)},
      {true, std::nullopt, ocr::TIME_BUDGET}, {true, "0", ocr::TIME_BUDGET},
      {true, "-5", ocr::TIME_BUDGET},         {true, "soon", ocr::TIME_BUDGET},
  };
  for (const auto& c : cases) {
    const auto worker = ocr_tesseract::worker_setup(c.automation, [&](const std::string& name) {
      return name == "ZELVOR_E2E_OCR_BUDGET_MS" ? c.variable : std::nullopt;
    });
    EXPECT_EQ(worker.budget, c.budget) << c.automation << " " << c.variable.value_or("unset");
    EXPECT_EQ(worker.program, child_process::own_executable());
  }
}

// A recognition that says when it has started and then holds its place until released.
struct Held {
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::function<Result<std::string>()> work() {
    return [this] {
      started.set_value();
      released.wait();
      return Result<std::string>("held");
    };
  }
};

std::function<Result<std::string>()> answer(std::string text) {
  return [text] { return Result<std::string>(text); };
}

TEST(OcrGate, OneWaitsForTheRunningPlaceAndACallBeyondIsRefusedAtOnce) {
  using namespace std::chrono_literals;
  ocr::Gate gate(1, 1);
  Held held;
  auto first = std::async(std::launch::async, [&] { return gate.through(held.work()); });
  held.started.get_future().wait();
  // Two more arrive while the one running place is taken: whichever comes second finds the one
  // waiting place taken too and is refused without waiting; the other waits its turn.
  auto second = std::async(std::launch::async, [&] { return gate.through(answer("second")); });
  auto third = std::async(std::launch::async, [&] { return gate.through(answer("third")); });
  std::future<Result<std::string>>* refused = nullptr;
  std::future<Result<std::string>>* waiting = nullptr;
  while (refused == nullptr) {
    if (second.wait_for(5ms) == std::future_status::ready)
      refused = &second, waiting = &third;
    else if (third.wait_for(5ms) == std::future_status::ready)
      refused = &third, waiting = &second;
  }
  EXPECT_EQ(refused->get().error(), ocr::BUSY);
  EXPECT_EQ(waiting->wait_for(50ms), std::future_status::timeout) << "it waits while the first runs";
  held.release.set_value();
  EXPECT_EQ(first.get().value(), "held");
  EXPECT_TRUE(waiting->get().has_value());
  // Work that throws gives its place back: the next call runs at once.
  EXPECT_THROW(gate.through([]() -> Result<std::string> { throw std::runtime_error("engine fault"); }),
               std::runtime_error);
  EXPECT_EQ(gate.through(answer("later")).value(), "later");
}

}  // namespace
