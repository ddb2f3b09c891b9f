#pragma once
// The console origin rule: the one form in which a management console's address is stored,
// reported and compared, by the console binding, the administrator's configuration, the
// console channel and enrolment alike.
#include <string>

#include "result.h"

namespace console_origin {

// Trims the text, parses it as a WHATWG URL and admits https, or plain http only to
// "localhost", "127.0.0.1" or "[::1]", without user name or password; the result is
// "<scheme>://<host>[:<port>]" with the host in lower case and no default port. Every console
// origin that is stored, reported or compared is this output, and origins are compared byte for
// byte. Failure: one of the rule's refusal texts.
Result<std::string> normalize_origin(const std::string& url);

}  // namespace console_origin
