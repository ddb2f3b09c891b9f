#pragma once
// The commands `ocr_capability` and `ocr_image` on this device: the command logic (ocr) with
// the device's own engine (ocr_tesseract) and its provider key lookup (ocr_provider).
#include <string>

#include <nlohmann/json.hpp>

#include "ocr_tesseract.h"
#include "result.h"

namespace ocr_commands {

Result<nlohmann::json> ocr_capability();

// Recognition runs in the worker's child within its budget; on the asynchronous workers.
// "mime" and "allowProvider" change nothing here: the image is always read on the device.
Result<nlohmann::json> ocr_image(const std::string& image, const std::string& mime, bool allow_provider,
                                 const ocr_tesseract::Worker& worker = ocr_tesseract::configured_worker());

}  // namespace ocr_commands
