#include "deferred_libraries.h"

#include <dlfcn.h>

#include "build_settings.h"

namespace deferred_libraries {

Result<Library> Library::open(const std::string& soname) {
  // Every function bound at once, so a library that does not fit fails here and not at a
  // later call; kept local, so none of its symbols stands in for one of another library's.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(soname + " cannot be loaded: " + (why != nullptr ? why : "unknown error"));
  }
  return Library(handle, soname);
}

Result<void*> Library::symbol(const char* name) const {
  void* address = dlsym(handle_, name);
  if (address == nullptr) return fail(soname_ + " has no function " + name);
  return address;
}

namespace {

template <typename F>
Result<void> bind(const Library& library, F*& slot, const char* name) {
  slot = TRY(library.function<F>(name));
  return {};
}

Result<Curl> load_curl() {
  const auto library = TRY(Library::open(build_settings::CURL_SONAME));
  Curl api{};
  TRY(bind(library, api.global_init, "curl_global_init"));
  TRY(bind(library, api.easy_init, "curl_easy_init"));
  TRY(bind(library, api.easy_setopt, "curl_easy_setopt"));
  TRY(bind(library, api.easy_perform, "curl_easy_perform"));
  TRY(bind(library, api.easy_cleanup, "curl_easy_cleanup"));
  TRY(bind(library, api.easy_strerror, "curl_easy_strerror"));
  TRY(bind(library, api.slist_append, "curl_slist_append"));
  TRY(bind(library, api.slist_free_all, "curl_slist_free_all"));
  TRY(bind(library, api.url, "curl_url"));
  TRY(bind(library, api.url_set, "curl_url_set"));
  TRY(bind(library, api.url_get, "curl_url_get"));
  TRY(bind(library, api.url_cleanup, "curl_url_cleanup"));
  TRY(bind(library, api.url_strerror, "curl_url_strerror"));
  TRY(bind(library, api.free, "curl_free"));
  // libcurl's global set-up is not thread-safe; here it runs once, under the static's guard.
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

Result<Ocr> load_ocr() {
  const auto tesseract = TRY(Library::open(build_settings::TESSERACT_SONAME));
  const auto leptonica = TRY(Library::open(build_settings::LEPTONICA_SONAME));
  const auto openmp = TRY(Library::open(build_settings::OPENMP_SONAME));
  Ocr api{};
  TRY(bind(tesseract, api.TessBaseAPICreate, "TessBaseAPICreate"));
  TRY(bind(tesseract, api.TessBaseAPIDelete, "TessBaseAPIDelete"));
  TRY(bind(tesseract, api.TessBaseAPISetVariable, "TessBaseAPISetVariable"));
  TRY(bind(tesseract, api.TessBaseAPIInit2, "TessBaseAPIInit2"));
  TRY(bind(tesseract, api.TessBaseAPISetPageSegMode, "TessBaseAPISetPageSegMode"));
  TRY(bind(tesseract, api.TessBaseAPISetImage2, "TessBaseAPISetImage2"));
  TRY(bind(tesseract, api.TessBaseAPIRecognize, "TessBaseAPIRecognize"));
  TRY(bind(tesseract, api.TessBaseAPIGetIterator, "TessBaseAPIGetIterator"));
  TRY(bind(tesseract, api.TessResultIteratorGetUTF8Text, "TessResultIteratorGetUTF8Text"));
  TRY(bind(tesseract, api.TessResultIteratorNext, "TessResultIteratorNext"));
  TRY(bind(tesseract, api.TessResultIteratorDelete, "TessResultIteratorDelete"));
  TRY(bind(tesseract, api.TessDeleteText, "TessDeleteText"));
  TRY(bind(leptonica, api.setMsgSeverity, "setMsgSeverity"));
  TRY(bind(leptonica, api.pixReadHeaderMem, "pixReadHeaderMem"));
  TRY(bind(leptonica, api.pixReadMem, "pixReadMem"));
  TRY(bind(leptonica, api.pixDestroy, "pixDestroy"));
  TRY(bind(openmp, api.omp_set_dynamic, "omp_set_dynamic"));
  // The image library's notes go nowhere: standard error carries only the host's own
  // diagnostics, and a hostile picture's header would otherwise write there.
  api.setMsgSeverity(L_SEVERITY_NONE);
  return api;
}

}  // namespace

Result<const Curl*> curl() {
  static const Result<Curl> loaded = load_curl();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

Result<const Ocr*> ocr() {
  static const Result<Ocr> loaded = load_ocr();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

Result<void> load_all() {
  TRY(curl());
  TRY(ocr());
  return {};
}

}  // namespace deferred_libraries
