#pragma once
// The device's own text recognition on Linux: Tesseract with its English data, behind the one
// call the `ocr_image` command needs.
#include <string>
#include <string_view>

#include "result.h"

namespace ocr_tesseract {

// Recognises the text of an image file's bytes (any format the image library reads: PNG,
// JPEG, TIFF, BMP, GIF, WebP, ...): the lines of two passes over the once-decoded picture,
// merged by `ocr::merge_lines` and joined by line feeds; empty when nothing was found. A
// picture over the pixel cap is refused from its header, before it is decoded. Runs on the
// calling thread; calls are serialised.
Result<std::string> recognize(std::string_view image);

}  // namespace ocr_tesseract
