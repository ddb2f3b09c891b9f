#include "updater.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "json_text.h"
#include "private_file.h"
#include "semver.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

// The manifest is a few hundred bytes; an endpoint is asked once per page load, so a slow one
// must not hold the check for long.
constexpr auto MANIFEST_TIMEOUT = 30s;
constexpr size_t MANIFEST_CAP = 1024 * 1024;
// The release is the whole executable (some tens of megabytes) and may come over a slow link,
// so it has no total time-out; a dead connection is caught by these instead.
constexpr auto DOWNLOAD_CONNECT_TIMEOUT = 30s;
constexpr http_client::LowSpeed DOWNLOAD_LOW_SPEED{.bytes_per_second = 1024, .period = 60s};
constexpr size_t RELEASE_CAP = 512 * 1024 * 1024;
// The signature file beside the executable is what about_info's "signed" checks; anyone may
// read it, as anyone may read the executable.
constexpr mode_t SIGNATURE_MODE = 0644;
constexpr std::string_view VERSION_FIELD = "version:";

// Two installs never run at once: each would rename its own file over the executable.
std::mutex install_mutex;

std::string with_query(whatwg_url::Url url, const Install& install) {
  const std::string variables =
      "target=linux&arch=" + install.arch + "&current_version=" + install.running_version;
  url.query = url.query && !url.query->empty() ? *url.query + "&" + variables : variables;
  return url.href();
}

struct Manifest {
  std::string version, url, signature;
};

Result<Manifest> read_manifest(const std::string& body) {
  const auto parsed = json_text::parse(body);
  if (!parsed || !parsed->is_object()) return fail("the release manifest is not a JSON object");
  const std::string* version = json_text::string_member(*parsed, "version");
  const std::string* url = json_text::string_member(*parsed, "url");
  const std::string* signature = json_text::string_member(*parsed, "signature");
  if (!version || !url || !signature) return fail("the release manifest lacks its version, url or signature");
  if (!semver::parse(*version)) return fail("the release manifest's version is not a version: " + *version);
  const auto download = whatwg_url::parse(*url);
  if (!download || download->scheme != "https") return fail("the release manifest's url is not an https URL");
  return Manifest{*version, download->href(), *signature};
}

bool newer(const std::string& version, const std::string& running) {
  const auto candidate = semver::parse(version);
  const auto current = semver::parse(running);
  return candidate && current && semver::compare(*candidate, *current) > 0;
}

Result<std::string> download(const std::string& url, const http_client::BodyProgress& on_chunk) {
  const auto reply = http_client::fetch({.url = url,
                                         .timeout = 0ms,
                                         .connect_timeout = DOWNLOAD_CONNECT_TIMEOUT,
                                         .low_speed = DOWNLOAD_LOW_SPEED,
                                         .body_cap = RELEASE_CAP,
                                         .on_body = on_chunk});
  if (!reply) return fail("the release download failed: " + reply.error());
  if (reply->status != 200) return fail("the release download answered " + std::to_string(reply->status));
  if (!reply->body) return fail("the release download failed: " + reply->body_error);
  return std::move(*reply->body);
}

// The version the signature vouches for must be newer than the running one (no downgrade,
// whatever the manifest said) and the one the manifest announced.
Result<void> check_signed_version(const std::string& trusted_comment, const std::string& announced,
                                  const std::string& running) {
  const auto version = signed_version(trusted_comment);
  if (!version) return fail(version.error());
  if (!newer(*version, running)) {
    return fail("the release is signed as version " + *version + ", which is not newer than the running version " +
                running);
  }
  const auto a = semver::parse(*version), b = semver::parse(announced);
  if (!a || !b || semver::compare(*a, *b) != 0) {
    return fail("the release is signed as version " + *version + " but was announced as " + announced);
  }
  return {};
}

Result<void> install_release(const Install& install, const std::string& release, const std::string& signature) {
  if (install.executable.empty()) return fail("the application's executable cannot be found");
  struct stat current {};
  if (stat(install.executable.c_str(), &current) != 0) return fail(os_error_text(errno));
  if (auto replaced = private_file::replace_file(install.executable, release, current.st_mode & 0777); !replaced) {
    return replaced;
  }
  if (auto kept = private_file::replace_file(install.executable + ".minisig", signature, SIGNATURE_MODE); !kept) {
    return fail("the update was installed, but its signature could not be put beside it: " + kept.error());
  }
  return {};
}

}  // namespace

Result<std::string> signed_version(std::string_view trusted_comment) {
  std::optional<std::string> version;
  while (!trusted_comment.empty()) {
    const size_t end = trusted_comment.find_first_of("\t ");
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(VERSION_FIELD)) {
      if (version) return fail("the release signature names more than one version");
      version = std::string(field.substr(VERSION_FIELD.size()));
    }
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  if (!version || !semver::parse(*version)) return fail("the release signature does not name its version");
  return *version;
}

Result<void> Update::download_and_install(const http_client::BodyProgress& on_chunk,
                                          const std::function<void()>& on_downloaded) const {
  const std::lock_guard one_install(install_mutex);
  auto release = download(url_, on_chunk);
  if (!release) return fail(release.error());
  if (on_downloaded) on_downloaded();
  const auto verified = minisign::verify(key_, signature_, *release);
  if (!verified) return fail("the release signature does not verify: " + verified.error());
  if (auto version = check_signed_version(*verified, version_, install_.running_version); !version) return version;
  return install_release(install_, *release, signature_);
}

Result<std::optional<Update>> Updater::check() const {
  std::string failures;
  for (const auto& endpoint : endpoints_) {
    const std::string url = with_query(endpoint, install_);
    const auto reply = http_client::fetch({.url = url,
                                           .headers = {{"Accept", "application/json"}},
                                           .timeout = MANIFEST_TIMEOUT,
                                           .body_cap = MANIFEST_CAP});
    Result<Manifest> manifest = fail("");
    if (!reply) {
      manifest = fail(reply.error());
    } else if (reply->status == 204) {
      return std::nullopt;
    } else if (reply->status != 200) {
      manifest = fail("answered " + std::to_string(reply->status));
    } else if (!reply->body) {
      manifest = fail(reply->body_error);
    } else {
      manifest = read_manifest(*reply->body);
    }
    if (manifest) {
      if (!newer(manifest->version, install_.running_version)) return std::nullopt;
      return Update(manifest->version, manifest->url, manifest->signature, key_, install_);
    }
    failures += (failures.empty() ? "" : "; ") + endpoint.href() + ": " + manifest.error();
  }
  return fail("the update check failed: " + failures);
}

Builder::Builder(shell::UpdaterSettings settings, Install install)
    : settings_(std::move(settings)), install_(std::move(install)) {}

Result<void> Builder::endpoints(std::vector<whatwg_url::Url> urls) {
  for (const auto& url : urls) {
    if (url.scheme != "https") return fail("the update endpoint " + url.href() + " is not https");
  }
  endpoints_ = std::move(urls);
  return {};
}

Result<Updater> Builder::build() const {
  const auto key = minisign::parse_public_key(settings_.pubkey);
  if (!key) return fail("the updater's public key is unusable: " + key.error());
  std::vector<whatwg_url::Url> endpoints;
  if (endpoints_) {
    endpoints = *endpoints_;
  } else {
    for (const auto& text : settings_.endpoints) {
      auto url = whatwg_url::parse(text);
      if (!url || url->scheme != "https") return fail("the configured update endpoint " + text + " is not https");
      endpoints.push_back(std::move(*url));
    }
  }
  if (endpoints.empty()) return fail("the updater has no endpoint");
  return Updater(std::move(endpoints), *key, install_);
}

}  // namespace updater
