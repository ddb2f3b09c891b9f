#include "ocr_tesseract.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "child_process.h"
#include "deferred_libraries.h"
#include "json_text.h"
#include "ocr.h"
#include "utf8.h"

namespace ocr_tesseract {
namespace {

// The language data of the Debian package tesseract-ocr-eng, found in the library's own
// data directory.
constexpr const char* LANGUAGE = "eng";

using deferred_libraries::Ocr;

struct PixDeleter {
  const Ocr* libs;
  void operator()(Pix* pix) const { libs->pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct EngineDeleter {
  const Ocr* libs;
  void operator()(TessBaseAPI* api) const { libs->TessBaseAPIDelete(api); }
};
using EnginePtr = std::unique_ptr<TessBaseAPI, EngineDeleter>;

constexpr const char* BUDGET_VARIABLE = "ZELVOR_E2E_OCR_BUDGET_MS";
constexpr const char* FAILED = "text recognition failed";
constexpr const char* NOT_STARTED = "text recognition could not start: ";
constexpr const char* NOT_AVAILABLE = "text recognition is not available: ";

Result<const Ocr*> libraries() {
  const auto loaded = deferred_libraries::ocr();
  if (!loaded) return fail(NOT_AVAILABLE + loaded.error());
  return *loaded;
}

// Loads the engine; its model takes a moment to read, once per child.
Result<EnginePtr> loaded_engine(const Ocr& libs) {
  EnginePtr api(libs.TessBaseAPICreate(), EngineDeleter{&libs});
  libs.TessBaseAPISetVariable(api.get(), "debug_file", "/dev/null");
  if (libs.TessBaseAPIInit2(api.get(), nullptr, LANGUAGE, tesseract::OEM_LSTM_ONLY) != 0) {
    return fail(std::string(NOT_AVAILABLE) + "no English language data");
  }
  return api;
}

// The text lines of one recognition pass, each without its surrounding white space; blank
// lines (noise) are left out.
std::vector<std::string> recognized_lines(const Ocr& libs, TessBaseAPI* api, Pix* pix, TessPageSegMode mode) {
  libs.TessBaseAPISetPageSegMode(api, mode);
  libs.TessBaseAPISetImage2(api, pix);
  std::vector<std::string> lines;
  if (libs.TessBaseAPIRecognize(api, nullptr) != 0) return lines;
  const auto delete_iterator = [&libs](TessResultIterator* it) { libs.TessResultIteratorDelete(it); };
  std::unique_ptr<TessResultIterator, decltype(delete_iterator)> it(libs.TessBaseAPIGetIterator(api), delete_iterator);
  if (!it) return lines;
  const auto delete_text = [&libs](char* text) { libs.TessDeleteText(text); };
  do {
    std::unique_ptr<char, decltype(delete_text)> text(
        libs.TessResultIteratorGetUTF8Text(it.get(), tesseract::RIL_TEXTLINE), delete_text);
    if (!text) continue;
    std::string line = utf8::trim(utf8::lossy(text.get()));
    if (!line.empty()) lines.push_back(std::move(line));
  } while (libs.TessResultIteratorNext(it.get(), tesseract::RIL_TEXTLINE));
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

// Refuses, from the header alone, what is no picture the library reads or a picture over the
// pixel cap; nothing is decoded.
Result<void> check_header(const Ocr& libs, std::string_view image) {
  const auto* data = reinterpret_cast<const l_uint8*>(image.data());
  l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
  if (libs.pixReadHeaderMem(data, image.size(), &format, &width, &height, &bits, &samples, &colormap) != 0 ||
      width <= 0 || height <= 0) {
    return fail("image format not supported");
  }
  return ocr::check_dimensions(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
}

// The child's answer: its text, or the refusal it wrote; a child that was killed or crashed
// without a word gets a text of the host's own.
Result<std::string> child_answer(const Result<child_process::Finished>& finished) {
  if (!finished) return fail(NOT_STARTED + finished.error());
  if (finished->timed_out) return fail(ocr::TOO_SLOW);
  if (finished->exited_ok) return finished->out;
  if (finished->out.empty()) return fail(FAILED);
  return fail(finished->out);
}

// Standard input, up to one byte past the largest image: enough to know it is too large.
Result<std::string> read_input() {
  std::string bytes;
  char block[64 * 1024];
  while (bytes.size() <= ocr::MAX_IMAGE_BYTES) {
    const ssize_t n = read(STDIN_FILENO, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("image cannot be read");
    if (n == 0) return bytes;
    bytes.append(block, static_cast<size_t>(n));
  }
  return fail(ocr::TOO_LARGE);
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::mutex& worker_lock() {
  static std::mutex lock;
  return lock;
}

Worker& worker_slot() {
  static Worker worker = worker_setup(false);
  return worker;
}

}  // namespace

Worker worker_setup(bool automation, const platform::EnvReader& env) {
  Worker worker{child_process::own_executable(), ocr::TIME_BUDGET};
  if (!automation) return worker;
  if (const auto budget = env(BUDGET_VARIABLE)) {
    const auto parsed = json_text::parse(*budget);
    if (parsed && parsed->is_number_unsigned() && parsed->get<uint64_t>() > 0) {
      worker.budget = std::chrono::milliseconds(parsed->get<uint64_t>());
    }
  }
  return worker;
}

Worker configured_worker() {
  std::lock_guard lock(worker_lock());
  return worker_slot();
}

void configure(Worker worker) {
  std::lock_guard lock(worker_lock());
  worker_slot() = std::move(worker);
}

Result<std::string> recognize(std::string_view image, const Worker& worker) {
  const Ocr* libs = TRY(libraries());
  TRY(check_header(*libs, image));
  static ocr::Gate gate(ocr::RECOGNITIONS_AT_ONCE, ocr::RECOGNITIONS_WAITING);
  return gate.through([&]() -> Result<std::string> {
    return child_answer(child_process::run(
        {.program = worker.program, .args = {RECOGNIZE_FLAG}, .timeout = worker.budget, .input = std::string(image)}));
  });
}

Result<std::string> recognize_here(std::string_view image) {
  const Ocr* libs = TRY(libraries());
  TRY(check_header(*libs, image));
  auto api = TRY(loaded_engine(*libs));
  const auto* data = reinterpret_cast<const l_uint8*>(image.data());
  PixPtr pix(libs->pixReadMem(data, image.size()), PixDeleter{libs});
  if (!pix) return fail("image cannot be decoded");
  // The engine's parallel parts start as many threads as they like, and those spin while they
  // wait: on a busy machine one picture then takes minutes instead of a second. Letting the
  // thread library size each team by the machine's load keeps recognition quick under load.
  libs->omp_set_dynamic(1);
  // The layout pass reads the page as blocks of text; the sparse pass looks for text anywhere,
  // in no order, and adds what the layout missed (labels, scattered words of a screenshot).
  auto lines = recognized_lines(*libs, api.get(), pix.get(), tesseract::PSM_AUTO);
  lines = ocr::merge_lines(std::move(lines), recognized_lines(*libs, api.get(), pix.get(), tesseract::PSM_SPARSE_TEXT));
  return joined(lines);
}

int child_main() {
  // A child whose host has gone (the window closed mid-recognition) has no one to answer and
  // stops at once instead of finishing a long picture.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Only the answer goes to standard output: whatever the libraries print goes nowhere.
  const int answer = dup(STDOUT_FILENO);
  if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  auto image = read_input();
  auto text = image ? recognize_here(*image) : Result<std::string>(fail(image.error()));
  write_all(answer, text ? *text : text.error());
  return text ? 0 : 1;
}

}  // namespace ocr_tesseract
