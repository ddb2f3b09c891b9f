#pragma once
// Which management console may receive this device's install token, and the record of that
// decision on disk. An administrator's console always wins; otherwise the console recorded
// by an enrolment in the application decides. The user configuration's serverUrl only seeds
// the record once, on first use by an enrolled device: the user configuration and the page's
// storage can be written by any program of the user, the agent included, so neither may
// redirect the install token.
#include <string>

#include "result.h"

namespace console_binding {

// The console origin rule. Trims the text, parses it as a WHATWG URL and admits https, or
// plain http only to "localhost", "127.0.0.1" or "[::1]", without user name or password;
// the result is "<scheme>://<host>[:<port>]" with the host in lower case and no default
// port. Every console origin that is stored, reported or compared is this output, and
// origins are compared byte for byte. Failure: one of the rule's refusal texts.
Result<std::string> normalize_origin(const std::string& url);

}  // namespace console_binding
