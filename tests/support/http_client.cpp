// libcurl-backed test client.
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <stdexcept>

#include "core/util.hpp"

namespace tessarine::testing {

std::string HttpResponse::Header(std::string_view name) const {
  std::string lower = core::ToLower(name);
  // The stored names were lower-cased by onHeader, so only the wanted name is folded here. Headers
  // keep their order of arrival, and the first match wins.
  for (auto& [k, v] : headers) {
    if (k == lower) return v;
  }
  return {};
}

std::vector<std::string> HttpResponse::SetCookies() const {
  std::vector<std::string> out;
  for (auto& [k, v] : headers) {
    if (k == "set-cookie") out.push_back(v);
  }
  return out;
}

std::string HttpResponse::SetCookie(std::string_view name) const {
  // The "=" belongs to the prefix so that a longer name does not match: asking for "csrf" must not
  // find "csrf_token=abc".
  std::string prefix = std::string(name) + "=";
  std::string found;
  for (auto& c : SetCookies()) {
    if (c.starts_with(prefix)) found = c;  // the browser keeps the later one
  }
  return found;
}

namespace {
// libcurl may deliver a body in several pieces, so each call appends. Returning any other number
// than size * n would make libcurl abort the transfer.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}
// libcurl calls this once per header line, the status line and the closing blank line included.
// Those normally hold no colon and are skipped, but they must still be reported as consumed.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  std::string_view line(data, size * n);
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    headers->emplace_back(core::ToLower(line.substr(0, colon)),
                          std::string(core::Trim(line.substr(colon + 1))));
  }
  return size * n;
}
}  // namespace

// An HTTP error status is returned like any other reply; only a failed transfer throws. Each call
// has its own curl handle, so what carries over between requests is this object's cookies_ and
// defaults_.
HttpResponse HttpClient::Request(const std::string& method, const std::string& path,
                                 const std::string& body, Headers headers) {
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init");
  HttpResponse r;
  std::string url = base_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Without NOBODY, libcurl would wait for the body that a HEAD reply's Content-Length announces
  // but never sends.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // A POST without a body still sets the fields, so it goes out with a length of zero. libcurl
  // does not copy POSTFIELDS: `body` has to stay alive until curl_easy_perform returns.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Keeps libcurl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  struct curl_slist* list = nullptr;
  bool hasContentType = false;
  headers.insert(headers.begin(), defaults_.begin(), defaults_.end());
  for (auto& [k, v] : headers) {
    if (core::EqualsIgnoreCase(k, "Content-Type")) hasContentType = true;
    list = curl_slist_append(list, (k + ": " + v).c_str());
  }
  // A header name with nothing after the colon tells libcurl to leave that header out. Otherwise
  // it would add its form content type to any request with POSTFIELDS.
  if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
  // Stops libcurl from announcing a larger body with "Expect: 100-continue" and waiting for the
  // go-ahead before sending it.
  list = curl_slist_append(list, "Expect:");
  std::string cookieHeader;
  for (auto& [k, v] : cookies_) {
    if (!cookieHeader.empty()) cookieHeader += "; ";
    cookieHeader += k + "=" + v;
  }
  if (!cookieHeader.empty()) list = curl_slist_append(list, ("Cookie: " + cookieHeader).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  // libcurl reads the list during the transfer, so it can be freed only now. Both releases come
  // before the check of rc, which may throw.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
  for (auto& c : r.SetCookies()) {
    size_t eq = c.find('='), semi = c.find(';');
    std::string name = c.substr(0, eq);
    // For "sid=abc; Path=/", eq is 3 and semi is 7, so 7 - 3 - 1 = 3 characters are taken: "abc".
    // Without a semicolon the value runs to the end.
    std::string value = c.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
    if (c.find("Max-Age=0") != std::string::npos) {
      cookies_.erase(name);
    } else {
      cookies_[name] = value;
    }
  }
  return r;
}

HttpResponse HttpClient::PostJSON(const std::string& path, const nlohmann::json& body,
                                  bool sendCSRF) {
  Headers headers{{"Content-Type", "application/json"}};
  // The count comes first because operator[] on a missing name would insert an empty cookie, which
  // later requests would then send.
  if (sendCSRF && cookies_.count("csrf_token")) {
    headers.emplace_back("X-CSRF-TOKEN", cookies_["csrf_token"]);
  }
  return Request("POST", path, body.dump(), headers);
}

HttpResponse HttpClient::RequestWithCSRF(const std::string& method, const std::string& path,
                                         const nlohmann::json& body) {
  Headers headers;
  if (cookies_.count("csrf_token")) headers.emplace_back("X-CSRF-TOKEN", cookies_["csrf_token"]);
  // A null body means no body at all; dumping it would send the text "null".
  if (!body.is_null()) headers.emplace_back("Content-Type", "application/json");
  return Request(method, path, body.is_null() ? std::string() : body.dump(), headers);
}

}  // namespace tessarine::testing
