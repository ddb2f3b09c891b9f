#pragma once
// The application's self-updater. It asks update endpoints (https only) for a release manifest,
// downloads the announced release, verifies its minisign signature against the updater's public
// key and installs it in place of the running executable.
//
// The protocol:
// - Request: GET <endpoint>?target=linux&arch=<machine>&current_version=<running version>, with
//   "Accept: application/json"; 30 seconds at most; no redirect is followed.
// - Reply: 204 means there is no update. 200 carries the manifest, a JSON object
//   {"version": "<semantic version>", "url": "<https URL of the release>",
//    "signature": "<the text of the release's .minisig file>"}; other members are ignored.
//   A version that is not newer than the running one is no update either. Any other reply, or
//   one that cannot be read, is that endpoint's failure, and the next endpoint is asked.
// - The release is the new executable itself. Its signature's trusted comment names the
//   release's version as the field "version:<version>": the whole comment, or one of its
//   fields separated by tabs, as in minisign's own "timestamp:…\tfile:…" (a space does not
//   separate fields: "file:zelvor version:9.0.0" is a file name, not a version). So the
//   version a release is installed as is vouched for by the key holder, not by whoever answers
//   the endpoint: a release signed for an older or the running version is refused however it is
//   announced.
// - Before it replaces anything, the verified release must be an ELF executable of this
//   machine's kind (class, byte order, processor) and must start: run with "--version" it
//   prints "zelvor <its signed version>" and a line feed.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"
#include "minisign.h"
#include "result.h"
#include "shell.h"
#include "whatwg_url.h"

namespace updater {

// What the updater replaces and compares with.
struct Install {
  std::string executable;       // absolute path of the executable to replace
  std::string running_version;  // the version of the executable that runs now
  std::string arch;             // the machine, as uname names it
  // How long a release may take to print its version before it counts as not starting.
  std::chrono::milliseconds start_timeout{10'000};
};

// The version field of a release's trusted comment, or an error text when it has none or
// more than one.
Result<std::string> signed_version(std::string_view trusted_comment);

// A release newer than the running version, as an endpoint announced it.
class Update {
 public:
  const std::string& version() const { return version_; }
  const std::string& url() const { return url_; }

  // Downloads the release (no total time-out: 30 seconds to connect, and a transfer slower than
  // 1 KiB a second for a whole minute ends it) into an owner-only file beside the executable,
  // hashing it on the way so it is never held in memory, calling `on_chunk` as the bytes arrive
  // and `on_downloaded` once they are all there; an answer other than 200 is refused before any
  // of its body is stored. Verifies the signature and the version it names, that the release is
  // an executable for this machine and that it starts; then puts the signature beside the
  // executable as "<executable>.minisig" and renames the release over the executable, keeping
  // the old file's permission bits, in that order, so no crash can leave the new executable
  // without its signature. Any failure before the rename leaves the executable and its
  // signature as they were and removes the staged file. One install runs at a time in this
  // process: a second call waits for the first.
  Result<void> download_and_install(const http_client::BodyProgress& on_chunk,
                                    const std::function<void()>& on_downloaded) const;

 private:
  friend class Updater;
  Update(std::string version, std::string url, std::string signature, minisign::PublicKey key, Install install)
      : version_(std::move(version)),
        url_(std::move(url)),
        signature_(std::move(signature)),
        key_(key),
        install_(std::move(install)) {}

  std::string version_;
  std::string url_;
  std::string signature_;
  minisign::PublicKey key_;
  Install install_;
};

class Updater {
 public:
  // Asks the endpoints in order until one answers: an update, none, or an error text naming
  // what each endpoint did.
  Result<std::optional<Update>> check() const;

 private:
  friend class Builder;
  Updater(std::vector<whatwg_url::Url> endpoints, minisign::PublicKey key, Install install)
      : endpoints_(std::move(endpoints)), key_(key), install_(std::move(install)) {}

  std::vector<whatwg_url::Url> endpoints_;
  minisign::PublicKey key_;
  Install install_;
};

class Builder {
 public:
  // Starts from the application configuration's updater settings.
  Builder(shell::UpdaterSettings settings, Install install);

  // Replaces the configured endpoints. Fails when one is not https.
  Result<void> endpoints(std::vector<whatwg_url::Url> urls);

  // Fails when the public key is unusable, or a configured endpoint is not an https URL.
  Result<Updater> build() const;

 private:
  shell::UpdaterSettings settings_;
  std::optional<std::vector<whatwg_url::Url>> endpoints_;
  Install install_;
};

}  // namespace updater
