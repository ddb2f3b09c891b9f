#include "ocr_tesseract.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ocr.h"
#include "utf8.h"

namespace ocr_tesseract {
namespace {

// The language data of the Debian package tesseract-ocr-eng, found in the library's own
// data directory.
constexpr const char* LANGUAGE = "eng";

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The engine is loaded once (its model takes a moment to read) and used by one call at a time.
struct Engine {
  std::mutex lock;
  std::unique_ptr<tesseract::TessBaseAPI> api;
};

Engine& engine() {
  static Engine instance;
  return instance;
}

// Loads the engine on first use; a failed load is tried again at the next call.
Result<tesseract::TessBaseAPI*> loaded(Engine& e) {
  if (e.api) return e.api.get();
  // The library's notes go nowhere: standard error carries only the host's own diagnostics.
  setMsgSeverity(L_SEVERITY_NONE);
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  api->SetVariable("debug_file", "/dev/null");
  if (api->Init(nullptr, LANGUAGE, tesseract::OEM_LSTM_ONLY) != 0) {
    return fail("text recognition is not available: no English language data");
  }
  e.api = std::move(api);
  return e.api.get();
}

// The text lines of one recognition pass, each without its surrounding white space; blank
// lines (noise) are left out.
std::vector<std::string> recognized_lines(tesseract::TessBaseAPI& api, Pix* pix, tesseract::PageSegMode mode) {
  api.SetPageSegMode(mode);
  api.SetImage(pix);
  std::vector<std::string> lines;
  if (api.Recognize(nullptr) != 0) return lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text) continue;
    std::string line = utf8::trim(utf8::lossy(text.get()));
    if (!line.empty()) lines.push_back(std::move(line));
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

Result<std::string> recognize(std::string_view image) {
  const auto* data = reinterpret_cast<const l_uint8*>(image.data());
  l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
  if (pixReadHeaderMem(data, image.size(), &format, &width, &height, &bits, &samples, &colormap) != 0 ||
      width <= 0 || height <= 0) {
    return fail("image format not supported");
  }
  if (auto fits = ocr::check_dimensions(static_cast<uint64_t>(width), static_cast<uint64_t>(height)); !fits) {
    return fail(fits.error());
  }
  Engine& e = engine();
  std::lock_guard guard(e.lock);
  auto api = loaded(e);
  if (!api) return fail(api.error());
  PixPtr pix(pixReadMem(data, image.size()));
  if (!pix) return fail("image cannot be decoded");
  // The engine's parallel parts start as many threads as they like, and those spin while they
  // wait: on a busy machine one picture then takes minutes instead of a second. Letting the
  // thread library size each team by the machine's load keeps recognition quick under load.
  omp_set_dynamic(1);
  // The layout pass reads the page as blocks of text; the sparse pass looks for text anywhere,
  // in no order, and adds what the layout missed (labels, scattered words of a screenshot).
  auto lines = recognized_lines(**api, pix.get(), tesseract::PSM_AUTO);
  lines = ocr::merge_lines(std::move(lines), recognized_lines(**api, pix.get(), tesseract::PSM_SPARSE_TEXT));
  (*api)->Clear();
  return joined(lines);
}

}  // namespace ocr_tesseract
