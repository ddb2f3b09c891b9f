#include "updater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "child_process.h"
#include "elf_check.h"
#include "file_reader.h"
#include "json_text.h"
#include "private_file.h"
#include "semver.h"
#include "utility_commands.h"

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
// The staged release may be run by its owner alone while it is checked.
constexpr mode_t CHECK_MODE = 0700;
// minisign's trusted comment is fields "name:value" joined by tabs ("timestamp:…\tfile:…").
constexpr char FIELD_SEPARATOR = '\t';
constexpr std::string_view VERSION_FIELD = "version:";
// The most of a release's unexpected --version output an error quotes.
constexpr size_t QUOTED_OUTPUT = 120;

// Two installs never run at once: each would rename its own file over the executable.
std::mutex install_mutex;

std::string with_query(whatwg_url::Url url, const Install& install) {
  const std::string variables = "target=linux&arch=" + install.arch + "&current_version=" + install.running_version;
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

// Streams the release into the staged file, hashing it on the way for a prehashed signature,
// so no more than a piece of it is ever in memory.
Result<void> download(const std::string& url, private_file::Staged& staged, minisign::Prehash& prehash,
                      const http_client::BodyProgress& on_chunk) {
  std::optional<std::string> write_error;
  const auto reply = http_client::fetch({.url = url,
                                         .timeout = 0ms,
                                         .connect_timeout = DOWNLOAD_CONNECT_TIMEOUT,
                                         .low_speed = DOWNLOAD_LOW_SPEED,
                                         .body_cap = RELEASE_CAP,
                                         .on_body = on_chunk,
                                         .body_sink =
                                             [&](std::string_view piece) {
                                               if (auto written = staged.write(piece); !written) {
                                                 write_error = written.error();
                                                 return false;
                                               }
                                               prehash.update(piece);
                                               return true;
                                             },
                                         // Only a release is written beside the executable: an
                                         // error page, however long, is never stored.
                                         .accept_status = [](long status) { return status == 200; }});
  if (!reply) return fail("the release download failed: " + reply.error());
  if (reply->status != 200) return fail("the release download answered " + std::to_string(reply->status));
  if (write_error) return fail("the release could not be written beside the executable: " + *write_error);
  if (!reply->body) return fail("the release download failed: " + reply->body_error);
  if (auto finished = staged.finish(); !finished) {
    return fail("the release could not be written beside the executable: " + finished.error());
  }
  return {};
}

// A read-only mapping of the staged release, for a legacy signature, which signs the data
// itself rather than its digest: the pages come from the file as they are read, so the release
// is never copied into memory.
class MappedRelease {
 public:
  ~MappedRelease() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  Result<std::string_view> map(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0;
    const int stat_error = errno;
    if (sized && st.st_size > 0) {
      size_ = static_cast<size_t>(st.st_size);
      void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      data_ = data == MAP_FAILED ? nullptr : data;
    }
    const int map_error = errno;
    close(fd);
    if (!sized) return fail(os_error_text(stat_error));
    if (size_ == 0) return std::string_view();
    if (data_ == nullptr) return fail(os_error_text(map_error));
    return std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

Result<std::string> verify_staged(const minisign::PublicKey& key, const std::string& signature,
                                  const private_file::Staged& staged, minisign::Prehash& prehash) {
  MappedRelease mapped;
  return minisign::verify_hashed(key, signature, prehash.digest(), [&] { return mapped.map(staged.temp_path()); });
}

Result<std::string> file_head(const std::string& path) {
  const auto head = private_file::read_head(path, [](uint64_t) { return elf_check::HEADER_BYTES; });
  if (!head) return fail(os_error_text(head.error()));
  return head->bytes;
}

// The release must be a program for this machine: the same kind of ELF executable as the one
// running now.
Result<void> check_executable(const private_file::Staged& staged) {
  const auto own = file_head("/proc/self/exe");
  if (!own) return fail("the running executable cannot be read: " + own.error());
  const auto candidate = file_head(staged.temp_path());
  if (!candidate) return fail("the release cannot be read back: " + candidate.error());
  return elf_check::runs_here(*candidate, *own);
}

std::string quoted(std::string text) {
  if (text.size() > QUOTED_OUTPUT) text = text.substr(0, QUOTED_OUTPUT) + "…";
  return json_text::compact(text);
}

// The release must start: run with --version it prints the version line of the version it
// is signed as. It runs where it was staged, beside the executable, since a temporary
// directory may not allow programs to run; its working directory, home and temporary
// directory are a scratch directory removed afterwards, so nothing it writes lands elsewhere.
Result<void> check_starts(private_file::Staged& staged, const std::string& version, std::chrono::milliseconds timeout) {
  if (auto moded = staged.set_mode(CHECK_MODE); !moded) return fail("the release cannot be run: " + moded.error());
  std::error_code error;
  std::string scratch = (std::filesystem::temp_directory_path(error) / "zelvor-release-check.XXXXXX").string();
  if (error || mkdtemp(scratch.data()) == nullptr) return fail("the release cannot be run: no scratch directory");
  const auto finished = child_process::run(
      {.program = staged.temp_path(),
       .args = {"--version"},
       .timeout = timeout,
       .env = std::vector<std::string>{"HOME=" + scratch, "TMPDIR=" + scratch, "PATH=/usr/bin:/bin", "LC_ALL=C"},
       .working_dir = scratch});
  std::filesystem::remove_all(scratch, error);
  if (!finished) return fail("the release does not start: " + finished.error());
  if (finished->timed_out) {
    return fail("the release does not start: --version gave no answer within " + std::to_string(timeout.count()) +
                " ms");
  }
  if (!finished->exited_ok) return fail("the release does not start: --version failed");
  if (finished->out != utility_commands::version_line(version)) {
    return fail("the release does not start as version " + version + ": --version printed " + quoted(finished->out));
  }
  return {};
}

// The version the signature vouches for must be newer than the running one (no downgrade,
// whatever the manifest said) and the one the manifest announced.
Result<std::string> check_signed_version(const std::string& trusted_comment, const std::string& announced,
                                         const std::string& running) {
  auto version = TRY(signed_version(trusted_comment));
  if (!newer(version, running)) {
    return fail("the release is signed as version " + version + ", which is not newer than the running version " +
                running);
  }
  const auto a = semver::parse(version), b = semver::parse(announced);
  if (!a || !b || semver::compare(*a, *b) != 0) {
    return fail("the release is signed as version " + version + " but was announced as " + announced);
  }
  return version;
}

// Puts back the signature file as it was before an install that did not happen: its earlier
// content, or no file when there was none (or it could not be read or written back, since no
// signature reads as unsigned as truly as a wrong one).
void restore_signature(const std::string& path, const file_reader::ReadResult& earlier) {
  if (earlier && private_file::replace_file(path, *earlier, SIGNATURE_MODE)) return;
  unlink(path.c_str());
}

// The verified release takes the executable's place with its permission bits, its signature
// beside it. The signature goes first, each by an atomic rename: a crash between the two leaves
// the earlier executable beside a signature that does not verify it (it reads as unsigned),
// never a new executable without its signature. When the executable cannot be replaced, the
// earlier signature is put back.
Result<void> install_release(const Install& install, private_file::Staged& staged, mode_t mode,
                             const std::string& signature) {
  const std::string signature_path = install.executable + ".minisig";
  const auto earlier = file_reader::read_bytes(signature_path, file_reader::SIGNATURE_CAP);
  if (auto kept = private_file::replace_file(signature_path, signature, SIGNATURE_MODE); !kept) {
    return fail("the release's signature could not be put beside the executable: " + kept.error());
  }
  if (auto replaced = staged.commit(mode); !replaced) {
    restore_signature(signature_path, earlier);
    return replaced;
  }
  return {};
}

}  // namespace

Result<std::string> signed_version(std::string_view trusted_comment) {
  std::optional<std::string> version;
  for (;;) {
    const size_t end = trusted_comment.find(FIELD_SEPARATOR);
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
  if (install_.executable.empty()) return fail("the application's executable cannot be found");
  struct stat current {};
  if (stat(install_.executable.c_str(), &current) != 0) return fail(os_error_text(errno));
  // Whatever is refused below, the staged file goes with it.
  auto staged = private_file::Staged::create(install_.executable);
  if (!staged) return fail("the release could not be written beside the executable: " + staged.error());
  minisign::Prehash prehash;
  TRY(download(url_, *staged, prehash, on_chunk));
  if (on_downloaded) on_downloaded();
  const auto verified = verify_staged(key_, signature_, *staged, prehash);
  if (!verified) return fail("the release signature does not verify: " + verified.error());
  const auto version = TRY(check_signed_version(*verified, version_, install_.running_version));
  TRY(check_executable(*staged));
  TRY(check_starts(*staged, version, install_.start_timeout));
  return install_release(install_, *staged, current.st_mode & 0777, signature_);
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
