#pragma once
// Whether the operating system has pending updates (`os_patch_status`). On Linux the listing is
// the package manager's simulated upgrade (apt-get -s), on macOS the software update listing.
// Replies {upToDate, count, titles}, or {upToDate: null, count: 0, error} when the listing
// could not be had or read: a failed listing is never reported as up to date.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "result.h"

namespace os_patch {

using json = nlohmann::json;

// Runs one program to its end (child_process::run in the application).
using ProgramRunner = std::function<Result<child_process::Finished>(const child_process::Request&)>;

// The patch status of the named operating system ("linux" or "darwin"; any other has no
// listing and gives the error shape).
json patch_status(std::string_view os, const ProgramRunner& run);

// The reply for an apt-get simulated upgrade's standard output, the error shape when it is not
// such a listing.
json from_apt_listing(std::string_view listing);

// The reply for a software update listing (standard output, then standard error); the error
// shape when it holds neither the "nothing new" line nor any update.
json from_softwareupdate_listing(std::string_view listing);

// The error shape.
json failed(std::string reason);

}  // namespace os_patch
