// A small HTTPS client over libcurl, for the few outgoing requests the service makes
// (Google's signing keys; an OpenID provider's discovery, keys and token endpoint). libcurl
// and the many libraries it depends on are loaded on the first request, not at start: most
// runs never make one, and loading them up front costs a few megabytes of resident memory
// and start-up time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tessarine::http {

struct FetchOptions {
  std::string url;
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds timeout{5000};  // the whole transfer
  size_t maxBytes = 1 << 20;                // longer answers are an error
  bool httpsOnly = true;
  std::string caFile;  // certificate authorities to trust instead of the system's (tests)
  // A POST of this "application/x-www-form-urlencoded" body instead of a GET.
  std::optional<std::string> postForm;
  // HTTP Basic credentials, sent when `basicUser` is not empty.
  std::string basicUser, basicPassword;
  // "Authorization: Bearer <token>", sent when not empty.
  std::string bearerToken;
};

struct FetchResult {
  long status = 0;
  std::string body;
  std::string cacheControl;  // the Cache-Control header, or ""
};

// Performs the GET (or POST); throws std::runtime_error with libcurl's explanation when the
// transfer fails (unreachable, time-out, certificate not trusted, answer too large) or when libcurl
// cannot be loaded. Redirects are not followed. Thread-safe.
FetchResult Fetch(const FetchOptions& options);

}  // namespace tessarine::http
