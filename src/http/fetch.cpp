// libcurl is opened with dlopen on first use; only its types and constants come from its
// header.
#include "http/fetch.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/util.hpp"

namespace tessarine::http {

namespace {

// Runs one HTTP transfer per call through libcurl functions looked up at run time. The first call
// loads the library and fills a table of function pointers that later calls share; a load failure
// is kept in the same table and thrown by each Fetch. Every transfer has its own handle and its
// own state, which the two callbacks fill while libcurl runs. Fetch then turns that state into a
// result or an exception.
struct Curl {
  CURL* (*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  std::string error;  // why loading failed, or ""
};

template <class F>
void bind(void* lib, const char* name, F& fn, std::string& error) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  // Only the first missing function is reported; later lookups leave the message alone.
  if (fn == nullptr && error.empty()) error = std::string("libcurl lacks ") + name;
}

const Curl& curl() {
  // A function-local static is initialised once even when threads race to it. A failed load is
  // remembered as well, so it is not tried again.
  static const Curl api = [] {
    Curl c;
    // RTLD_NOW resolves symbols at load time, so an unresolved function shows up here and not in
    // the middle of a transfer.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      c.error = std::string("cannot load libcurl: ") + (why ? why : "unknown error");
      return c;
    }
    bind(lib, "curl_easy_init", c.easyInit, c.error);
    bind(lib, "curl_easy_setopt", c.easySetopt, c.error);
    bind(lib, "curl_easy_perform", c.easyPerform, c.error);
    bind(lib, "curl_easy_getinfo", c.easyGetinfo, c.error);
    bind(lib, "curl_easy_cleanup", c.easyCleanup, c.error);
    bind(lib, "curl_easy_strerror", c.easyStrerror, c.error);
    // Needed only during loading, so it stays out of the table. The check of c.error below also
    // keeps a null pointer from being called.
    CURLcode (*globalInit)(long) = nullptr;
    bind(lib, "curl_global_init", globalInit, c.error);
    // Once, before any transfer and before other threads use libcurl.
    if (c.error.empty() && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      c.error = "libcurl failed to initialise";
    }
    return c;  // the library stays loaded for the life of the process
  }();
  return api;
}

struct Transfer {
  FetchResult result;
  size_t maxBytes = 0;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Checked before appending, so the body never exceeds maxBytes; an answer of exactly that size
  // is accepted.
  if (t->result.body.size() + size * n > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer
  }
  t->result.body.append(data, size * n);
  return size * n;
}

// libcurl calls this once per header line. A status line such as "HTTP/1.1 200 OK" has no colon
// and is passed over; if Cache-Control is repeated, the last one stays.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  size_t colon = line.find(':');
  if (colon != std::string_view::npos &&
      core::EqualsIgnoreCase(core::Trim(line.substr(0, colon)), "cache-control")) {
    t->result.cacheControl = std::string(core::Trim(line.substr(colon + 1)));
  }
  // Any other count would make libcurl abort the transfer, so ignored lines are reported as
  // consumed too.
  return size * n;
}

}  // namespace

FetchResult Fetch(const FetchOptions& options) {
  const Curl& c = curl();
  if (!c.error.empty()) throw std::runtime_error(c.error);
  std::unique_ptr<CURL, void (*)(CURL*)> handle(c.easyInit(), c.easyCleanup);
  if (!handle) throw std::runtime_error("curl: cannot start a transfer");
  CURL* h = handle.get();
  Transfer t;
  t.maxBytes = options.maxBytes;
  char error[CURL_ERROR_SIZE] = {0};
  c.easySetopt(h, CURLOPT_URL, options.url.c_str());
  c.easySetopt(h, CURLOPT_PROTOCOLS_STR, options.httpsOnly ? "https" : "http,https");
  // Keeps libcurl from using signals for time-outs, which would be unsafe with several threads.
  c.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  // easySetopt is variadic and converts nothing, so numeric options must be passed as long.
  c.easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  c.easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  c.easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easySetopt(h, CURLOPT_ERRORBUFFER, error);
  c.easySetopt(h, CURLOPT_WRITEFUNCTION, onBody);
  c.easySetopt(h, CURLOPT_WRITEDATA, &t);
  c.easySetopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  c.easySetopt(h, CURLOPT_HEADERDATA, &t);
  if (!options.caFile.empty()) c.easySetopt(h, CURLOPT_CAINFO, options.caFile.c_str());
  if (options.postForm) {
    // libcurl keeps this pointer without copying the body, so postForm must stay unchanged until
    // the transfer ends.
    c.easySetopt(h, CURLOPT_POSTFIELDS, options.postForm->c_str());
    c.easySetopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.postForm->size()));
  }
  if (!options.basicUser.empty()) {
    c.easySetopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    c.easySetopt(h, CURLOPT_USERNAME, options.basicUser.c_str());
    c.easySetopt(h, CURLOPT_PASSWORD, options.basicPassword.c_str());
  }
  if (!options.bearerToken.empty()) {
    // Replaces the Basic choice above when both kinds of credentials are set.
    c.easySetopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    c.easySetopt(h, CURLOPT_XOAUTH2_BEARER, options.bearerToken.c_str());
  }
  CURLcode rc = c.easyPerform(h);
  // Tested before rc, because the refused write also makes libcurl fail, with a less helpful
  // message.
  if (t.tooLarge)
    throw std::runtime_error("answer larger than " + std::to_string(t.maxBytes) + " bytes");
  if (rc != CURLE_OK) {
    throw std::runtime_error(error[0] != '\0' ? error : c.easyStrerror(rc));
  }
  // An HTTP error such as 404 is still a completed transfer: the caller gets it as a status, not
  // an exception.
  c.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &t.result.status);
  return std::move(t.result);
}

}  // namespace tessarine::http
