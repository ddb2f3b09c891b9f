#pragma once
// The device's own text recognition on Linux: Tesseract with its English data, behind the one
// call the `ocr_image` command needs.
//
// Recognition runs in a child process (this executable started again with RECOGNIZE_FLAG),
// never in the host: a hostile picture (dense noise) can keep the engine busy for many minutes
// in its layout analysis, which the engine's cancel hook does not reach, so the only sure stop
// is ending the process that does the work. The runner kills the child at the time budget.
#include <chrono>
#include <string>
#include <string_view>

#include "platform.h"
#include "result.h"

namespace ocr_tesseract {

// The argument that makes the executable recognise the picture on its standard input instead
// of starting the application (see `child_main`).
inline constexpr const char* RECOGNIZE_FLAG = "--recognize-image";

// Where and for how long one picture is recognised.
struct Worker {
  std::string program;  // an executable whose entry runs `child_main` when given RECOGNIZE_FLAG
  std::chrono::milliseconds budget;
};

// This executable with the default budget. In an automation session (the end-to-end tests)
// ZELVOR_E2E_OCR_BUDGET_MS may shorten the budget, so a slow picture fails within a test's time.
Worker worker_setup(bool automation, const platform::EnvReader& env = platform::process_env);

// The worker the `ocr_image` command uses: `worker_setup(false)` until the setup hook sets
// another.
Worker configured_worker();
void configure(Worker worker);

// Recognises the text of an image file's bytes (any format the image library reads: PNG,
// JPEG, TIFF, BMP, GIF, WebP, ...): the lines of two passes over the once-decoded picture,
// merged by `ocr::merge_lines` and joined by line feeds; empty when nothing was found. A
// picture over the pixel cap is refused from its header, before anything is decoded or
// started. Past the worker's budget the child is killed and the call fails with
// "text recognition took too long". A few calls run at once and a few more wait their turn;
// any beyond those are refused at once (`ocr::Gate`).
Result<std::string> recognize(std::string_view image, const Worker& worker);

// The same recognition in this process, on the calling thread, with no time limit: only the
// child runs it.
Result<std::string> recognize_here(std::string_view image);

// The child's entry: reads the picture from standard input, recognises it, writes the text to
// standard output and returns 0; on a refusal it writes the error text instead and returns 1.
int child_main();

}  // namespace ocr_tesseract
