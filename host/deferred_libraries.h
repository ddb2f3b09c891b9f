#pragma once
// The libraries that only some commands need, loaded on their first use instead of at start:
// libcurl (the HTTP client) and Tesseract, Leptonica and the OpenMP runtime (text recognition).
// The dynamic linker relocates every library an executable names before its main runs, and
// these, with the libraries they name in turn (TLS, LDAP, SSH, image formats), were the larger
// part of the host's own share of that time before the window could show.
//
// Each library is found by its soname, the name the dynamic linker would have looked for,
// read at build time from the very library the host is built against. A library that cannot
// be loaded, or lacks a function, fails the call that needed it with a text naming both;
// the outcome of the first attempt is kept for the life of the process.
#include <curl/curl.h>
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/capi.h>

#include <string>

#include "result.h"

namespace deferred_libraries {

// A library opened by soname, never closed (its threads and static objects may outlive any
// caller).
class Library {
 public:
  static Result<Library> open(const std::string& soname);

  // The library's function of this name, as a pointer of the declared type F*.
  template <typename F>
  Result<F*> function(const char* name) const {
    void* address = TRY(symbol(name));
    return reinterpret_cast<F*>(address);
  }

 private:
  Library(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

// The functions of libcurl the HTTP client calls, under libcurl's names without "curl_".
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// The functions of the text recognition: Tesseract's C interface, Leptonica's picture reading
// and the OpenMP runtime's team sizing, under their own names.
struct Ocr {
  decltype(&::TessBaseAPICreate) TessBaseAPICreate;
  decltype(&::TessBaseAPIDelete) TessBaseAPIDelete;
  decltype(&::TessBaseAPISetVariable) TessBaseAPISetVariable;
  decltype(&::TessBaseAPIInit2) TessBaseAPIInit2;
  decltype(&::TessBaseAPISetPageSegMode) TessBaseAPISetPageSegMode;
  decltype(&::TessBaseAPISetImage2) TessBaseAPISetImage2;
  decltype(&::TessBaseAPIRecognize) TessBaseAPIRecognize;
  decltype(&::TessBaseAPIGetIterator) TessBaseAPIGetIterator;
  decltype(&::TessResultIteratorGetUTF8Text) TessResultIteratorGetUTF8Text;
  decltype(&::TessResultIteratorNext) TessResultIteratorNext;
  decltype(&::TessResultIteratorDelete) TessResultIteratorDelete;
  decltype(&::TessDeleteText) TessDeleteText;
  decltype(&::setMsgSeverity) setMsgSeverity;
  decltype(&::pixReadHeaderMem) pixReadHeaderMem;
  decltype(&::pixReadMem) pixReadMem;
  decltype(&::pixDestroy) pixDestroy;
  decltype(&::omp_set_dynamic) omp_set_dynamic;
};

// The loaded functions, loading the libraries on the first call (from any thread, once).
Result<const Curl*> curl();
Result<const Ocr*> ocr();

// Loads them all: the executable's --version, by which the updater sees that a release starts
// on this machine, fails as a start would have failed while these libraries were linked.
Result<void> load_all();

}  // namespace deferred_libraries
