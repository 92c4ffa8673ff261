// A small HTTP client for service tests (libcurl): keeps cookies like a browser would (by
// name; Max-Age=0 deletes) and can send the CSRF header from the cookie.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessarine::testing {

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::string Header(std::string_view name) const;  // first value or ""
  std::vector<std::string> SetCookies() const;      // every Set-Cookie value
  // The Set-Cookie value for cookie `name`, or "".
  std::string SetCookie(std::string_view name) const;
  nlohmann::json Json() const { return nlohmann::json::parse(body); }
};

class HttpClient {
 public:
  explicit HttpClient(std::string base) : base_(std::move(base)) {}

  using Headers = std::vector<std::pair<std::string, std::string>>;
  HttpResponse Request(const std::string& method, const std::string& path,
                       const std::string& body = "", Headers headers = {});
  HttpResponse Get(const std::string& path, Headers headers = {}) {
    return Request("GET", path, "", std::move(headers));
  }
  // A JSON POST with the CSRF header taken from the cookie jar (when sendCSRF).
  HttpResponse PostJSON(const std::string& path, const nlohmann::json& body, bool sendCSRF = true);

  // Any method, with the CSRF header from the cookie jar; `body` sent as JSON when non-null.
  HttpResponse RequestWithCSRF(const std::string& method, const std::string& path,
                               const nlohmann::json& body = nullptr);

  std::map<std::string, std::string>& Cookies() { return cookies_; }
  const std::string& Base() const { return base_; }
  // A header sent with every later request, before the request's own headers.
  void DefaultHeader(std::string name, std::string value) {
    defaults_.emplace_back(std::move(name), std::move(value));
  }

 private:
  std::string base_;
  Headers defaults_;
  std::map<std::string, std::string> cookies_;
};

}  // namespace tessarine::testing
