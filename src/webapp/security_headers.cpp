// Security headers of every reply, and the escaping of what the index page inserts.
#include "webapp/security_headers.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace tessarine::webapp {

namespace {

// "scheme://host[:port]" of an http(s) address, or "" when it has none or holds a character
// that could end a source expression (space, ';', ',', quotes).
std::string originOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view name = url.substr(0, scheme);
  if (name != "https" && name != "http") return {};
  size_t end = url.find_first_of("/?#", scheme + 3);
  std::string_view origin = url.substr(0, end);
  if (origin.size() == scheme + 3) return {};
  bool plain = std::all_of(origin.begin(), origin.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == ':' || c == '/' || c == '[' || c == ']';
  });
  return plain ? std::string(origin) : std::string();
}

}  // namespace

std::string ContentSecurityPolicy(std::string_view libraryURL, std::string_view designerURL) {
  std::string hosts;
  for (std::string_view url : {libraryURL, designerURL}) {
    std::string origin = originOf(url);
    if (origin.empty() || hosts.find(" " + origin + " ") != std::string::npos) continue;
    hosts += " " + origin + " ";
  }
  // Collapses the separators the duplicate check relied on.
  std::string list;
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i] == ' ' && (list.empty() || list.back() == ' ')) continue;
    list += hosts[i];
  }
  if (!list.empty() && list.back() == ' ') list.pop_back();
  std::string extra = list.empty() ? "" : " " + list;
  // Anything not named below comes from this service only. Style attributes and elements
  // written by the BI library need 'unsafe-inline' for styles; scripts get no such
  // allowance. The library reads data from whatever addresses a workbook names (CSV files,
  // Google Sheets and Drive), so connections may go to any web address; its charts and
  // styles use images and fonts from its hosts and inline data. Google sign-in runs in a
  // frame of its own.
  return "default-src 'self'; script-src 'self'" + extra +
         " https://accounts.google.com/gsi/client; style-src 'self' 'unsafe-inline'" + extra +
         " https://accounts.google.com/gsi/style; connect-src 'self' https: http:; img-src "
         "'self' data: blob:" + extra + " https:; font-src 'self' data:" + extra +
         "; frame-src https://accounts.google.com/gsi/; worker-src 'self' blob:" + extra +
         "; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

http::Middleware SecurityHeaders(const core::Settings& settings) {
  struct Cache {
    std::mutex mutex;
    std::string lib, designer, policy;  // guarded by mutex
  };
  auto cache = std::make_shared<Cache>();
  return [&settings, cache](http::Request& req, http::Response& res, const http::Handler& next) {
    next(req, res);
    std::string lib = settings.LibraryURL.Get();
    std::string designer = settings.DesignerLibraryURL.Get();
    std::string policy;
    {
      std::lock_guard lock(cache->mutex);
      if (cache->policy.empty() || cache->lib != lib || cache->designer != designer) {
        cache->policy = ContentSecurityPolicy(lib, designer);
        cache->lib = std::move(lib);
        cache->designer = std::move(designer);
      }
      policy = cache->policy;
    }
    auto add = [&](const char* name, std::string value) {
      if (!res.headers.Has(name)) res.headers.Add(name, std::move(value));
    };
    add("Content-Security-Policy", std::move(policy));
    add("X-Content-Type-Options", "nosniff");
    add("X-Frame-Options", "DENY");
    add("Referrer-Policy", "same-origin");
  };
}

std::string EscapeHTMLAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tessarine::webapp
