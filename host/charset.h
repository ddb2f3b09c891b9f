#pragma once
// Text of an HTTP reply body: the bytes decoded by the charset that the reply's Content-Type
// names, looked up as the WHATWG Encoding standard looks up labels, with byte-order-mark
// sniffing. Decoding never fails: malformed input becomes U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace charset {

// The WHATWG encoding name of a label ("latin1" → "windows-1252", " UTF8 " → "UTF-8"), or
// nothing for a label the standard does not know.
std::optional<std::string> encoding_for_label(std::string_view label);

// The "charset" parameter of a Content-Type value, when the value consists of printable ASCII
// and tabs and parses as a media type ("type/subtype" with parameters); otherwise nothing.
std::optional<std::string> charset_parameter(std::string_view content_type);

// The body as UTF-8 text. A byte-order mark (EF BB BF, FF FE, FE FF) decides the encoding and
// is removed; otherwise the Content-Type's charset does, and UTF-8 without a usable label.
std::string decode(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace charset
