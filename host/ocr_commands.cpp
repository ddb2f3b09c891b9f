#include "ocr_commands.h"

#include <string_view>

#include "ocr.h"
#include "ocr_provider.h"

namespace ocr_commands {

Result<nlohmann::json> ocr_capability() { return ocr::capability(ocr_provider::has_device_key()); }

Result<nlohmann::json> ocr_image(const std::string& image, const std::string&, bool,
                                 const ocr_tesseract::Worker& worker) {
  return ocr::inspect(image, [&worker](std::string_view bytes) { return ocr_tesseract::recognize(bytes, worker); });
}

}  // namespace ocr_commands
