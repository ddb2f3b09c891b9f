#include "os_patch.h"

#include <re2/re2.h>

#include <vector>

#include "utf8.h"

namespace os_patch {

namespace {

using std::chrono::milliseconds;

// The simulation reads only the local package lists; on a busy machine it still takes a while.
constexpr milliseconds APT_TIMEOUT{60'000};
// The software update listing asks the vendor's servers and may take minutes.
constexpr milliseconds SOFTWAREUPDATE_TIMEOUT{600'000};

constexpr std::string_view APT_GET = "/usr/bin/apt-get";
constexpr std::string_view SOFTWAREUPDATE = "/usr/sbin/softwareupdate";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string_view without_leading_space(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string_view{} : line.substr(first);
}

json up_to_date_or_pending(std::vector<std::string> titles, size_t labels) {
  const size_t count = titles.empty() ? labels : titles.size();
  return {{"count", count}, {"titles", std::move(titles)}, {"upToDate", count == 0}};
}

// What a failed run says about itself: the first line of its standard error.
std::string failure_reason(const child_process::Finished& finished, std::string_view program) {
  if (finished.timed_out) return std::string(program) + " did not finish in time";
  for (std::string_view line : lines_of(finished.err)) {
    if (std::string reason = utf8::trim(line); !reason.empty()) return reason;
  }
  return std::string(program) + " failed";
}

json apt_status(const ProgramRunner& run) {
  child_process::Request request{
      .program = std::string(APT_GET),
      .args = {"-s", "-q", "dist-upgrade"},
      .timeout = APT_TIMEOUT,
      .capture_stderr = true,
      // Untranslated messages, so the listing reads the same on every machine.
      .env = std::vector<std::string>{"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
  };
  const Result<child_process::Finished> finished = run(request);
  if (!finished) return failed(finished.error());
  if (!finished->exited_ok) return failed(failure_reason(*finished, "apt-get"));
  return from_apt_listing(finished->out);
}

json softwareupdate_status(const ProgramRunner& run) {
  const Result<child_process::Finished> finished = run({
      .program = std::string(SOFTWAREUPDATE),
      .args = {"-l"},
      .timeout = SOFTWAREUPDATE_TIMEOUT,
      .capture_stderr = true,
  });
  if (!finished) return failed(finished.error());
  if (finished->timed_out) return failed(failure_reason(*finished, "softwareupdate"));
  return from_softwareupdate_listing(finished->out + finished->err);
}

}  // namespace

json failed(std::string reason) { return {{"count", 0}, {"error", std::move(reason)}, {"upToDate", nullptr}}; }

json from_apt_listing(std::string_view listing) {
  // "Inst <package> [<installed version>] (<new version> <origins> [<architecture>])"
  static const RE2 install(R"(^Inst (\S+)(?: \[[^\]]*\])? \((\S+) )");
  static const RE2 summary(R"(^\d+ upgraded, \d+ newly installed, \d+ to remove and \d+ not upgraded\.$)");
  std::vector<std::string> titles;
  bool summarised = false;
  for (std::string_view line : lines_of(listing)) {
    std::string package, version;
    if (RE2::PartialMatch(line, install, &package, &version))
      titles.push_back(package + " " + version);
    else if (RE2::FullMatch(line, summary))
      summarised = true;
  }
  if (!summarised) return failed("the package listing could not be read");
  return up_to_date_or_pending(std::move(titles), 0);
}

json from_softwareupdate_listing(std::string_view listing) {
  if (listing.find("No new software available") != std::string_view::npos) return up_to_date_or_pending({}, 0);
  std::vector<std::string> titles;
  size_t labels = 0;
  for (std::string_view line : lines_of(listing)) {
    const std::string_view text = without_leading_space(line);
    if (text.starts_with("* Label:")) ++labels;
    if (!text.starts_with("Title:")) continue;
    std::string title = utf8::trim(text);
    while (title.starts_with("Title:")) title.erase(0, 6);
    title = utf8::trim(title);
    while (title.ends_with(',')) title.pop_back();
    titles.push_back(std::move(title));
  }
  if (titles.empty() && labels == 0) return failed("the update listing could not be read");
  return up_to_date_or_pending(std::move(titles), labels);
}

json patch_status(std::string_view os, const ProgramRunner& run) {
  if (os == "linux") return apt_status(run);
  if (os == "darwin") return softwareupdate_status(run);
  return failed("no update listing on this system");
}

}  // namespace os_patch
