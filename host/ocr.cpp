#include "ocr.h"

#include <algorithm>

#include "base64.h"

namespace ocr {

json capability(bool provider_key) {
  return {{"engine", ENGINE}, {"maxBytes", MAX_IMAGE_BYTES}, {"native", true}, {"providerFallback", provider_key}};
}

Result<json> inspect(std::string_view image_base64, const Recognizer& recognize) {
  const auto size = base64::decoded_size(image_base64);
  if (!size) return fail(NOT_BASE64);
  if (*size > MAX_IMAGE_BYTES) return fail(TOO_LARGE);
  const auto image = base64::decode(image_base64);
  if (!image) return fail(NOT_BASE64);
  auto text = TRY(recognize(*image));
  return json{{"engine", ENGINE}, {"leftDevice", false}, {"text", std::move(text)}};
}

Result<void> check_dimensions(uint64_t width, uint64_t height) {
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > MAX_IMAGE_PIXELS) return fail(TOO_LARGE);
  return {};
}

Result<std::string> Gate::through(const std::function<Result<std::string>()>& work) {
  {
    std::unique_lock lock(mutex_);
    if (running_ >= max_running_) {
      if (waiting_ >= max_waiting_) return fail(BUSY);
      ++waiting_;
      turn_.wait(lock, [this] { return running_ < max_running_; });
      --waiting_;
    }
    ++running_;
  }
  // The place is given back however the work ends, an exception included.
  struct Release {
    Gate& gate;
    ~Release() {
      {
        std::lock_guard lock(gate.mutex_);
        --gate.running_;
      }
      gate.turn_.notify_one();
    }
  } release{*this};
  return work();
}

std::vector<std::string> merge_lines(std::vector<std::string> first, const std::vector<std::string>& second) {
  for (const auto& line : second) {
    if (std::find(first.begin(), first.end(), line) == first.end()) first.push_back(line);
  }
  return first;
}

}  // namespace ocr
