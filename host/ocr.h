#pragma once
// Text recognition in images for the page's review: the logic of the commands `ocr_capability`
// and `ocr_image` (ocr_commands). The image is read on the device by the engine of this
// platform and never leaves it. The engine itself is a parameter (the real one is
// ocr_tesseract), so the command logic runs without it in tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace ocr {

using json = nlohmann::json;

// The engine that reads images on this platform.
inline constexpr const char* ENGINE = "linux-tesseract";
// The largest image accepted, in bytes (4 MiB).
inline constexpr size_t MAX_IMAGE_BYTES = 4 * 1024 * 1024;
// The largest picture decoded. A small compressed file can stand for a huge picture (a 4 MiB
// PNG of one colour can hold a gigapixel), so the size in the image's header is checked before
// anything is decoded: 40 million pixels holds an 8K screenshot with room to spare, and each
// side must fit the engine's 16-bit coordinates.
inline constexpr uint64_t MAX_IMAGE_PIXELS = 40'000'000;
inline constexpr uint32_t MAX_IMAGE_SIDE = 32'767;

// How long the recognition of one picture may take. A screenshot takes a second or two, a
// large dense page some seconds more on a loaded machine; past this the picture is taken to be
// one the engine cannot finish (dense noise keeps it busy for many minutes) and the work ends.
inline constexpr std::chrono::milliseconds TIME_BUDGET{90'000};
// Recognitions running at once: two, so that one slow picture does not hold up the next.
inline constexpr size_t RECOGNITIONS_AT_ONCE = 2;
// Recognitions that may wait for their turn: a handful of pictures dropped together are all
// read, while a flood of calls is refused at once rather than holding the asynchronous workers
// that the console calls need.
inline constexpr size_t RECOGNITIONS_WAITING = 6;

inline constexpr const char* NOT_BASE64 = "image is not valid base64";
inline constexpr const char* TOO_LARGE = "image too large to inspect";
inline constexpr const char* TOO_SLOW = "text recognition took too long";
inline constexpr const char* BUSY = "text recognition is busy with other images";

// Recognises the text of the image's bytes: the lines joined by line feeds, or an error text.
using Recognizer = std::function<Result<std::string>(std::string_view image)>;

// The reply of `ocr_capability`; `provider_key` says whether an AI provider key is present on
// this device.
json capability(bool provider_key);

// The reply of `ocr_image` for the base64 text of an image: {engine, leftDevice, text}, or
// "image is not valid base64", "image too large to inspect" or the recogniser's own error.
Result<json> inspect(std::string_view image_base64, const Recognizer& recognize);

// Whether a picture of this size may be decoded: refused with "image too large to inspect".
Result<void> check_dimensions(uint64_t width, uint64_t height);

// The lines of two recognition passes over one image: every line of the first pass as it came
// (repetitions kept), then each line of the second pass that is not already among the lines
// collected so far.
std::vector<std::string> merge_lines(std::vector<std::string> first, const std::vector<std::string>& second);

// Bounds the recognitions under way: at most `running` at once and `waiting` more waiting for
// a place; a call beyond those is refused with "text recognition is busy with other images"
// without waiting. Every running call ends within its budget, so a waiting one is never held
// for long.
class Gate {
 public:
  Gate(size_t running, size_t waiting) : max_running_(running), max_waiting_(waiting) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  Result<std::string> through(const std::function<Result<std::string>()>& work);

 private:
  const size_t max_running_;
  const size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable turn_;
  size_t running_ = 0;
  size_t waiting_ = 0;
};

}  // namespace ocr
