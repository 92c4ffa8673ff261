// A file server over an embedded file tree. Every file carries one fixed modification time
// (the process start), so conditional requests work and every launch invalidates what
// browsers cached.
#pragma once

#include <chrono>
#include <span>

#include "core/embedded.hpp"
#include "http/types.hpp"

namespace tessarine::http {

class StaticFileServer {
 public:
  // `encoded` holds compressed variants of `tree`'s files, named "<path>.gz" and "<path>.br"
  // (may be empty).
  StaticFileServer(std::span<const embedded::EmbeddedFile> tree,
                   std::chrono::system_clock::time_point fixedModTime,
                   std::span<const embedded::EmbeddedFile> encoded = {});

  // Serves `path` ("/assets/x.js"; a folder path serves its "index.html"): content type by
  // extension, Last-Modified = the fixed time, 304 when If-Modified-Since is not older,
  // 404 for a missing file. A file's brotli or gzip variant is sent instead when the request's
  // Accept-Encoding allows it and the variant is smaller; every reply about a file says
  // "Vary: Accept-Encoding". The body refers to the embedded bytes (no copy).
  void Serve(std::string_view path, const Request& req, Response& res) const;

  // Content type for a file name's extension ("application/octet-stream" when unknown).
  static std::string_view ContentType(std::string_view name);

 private:
  std::span<const embedded::EmbeddedFile> tree_;
  std::span<const embedded::EmbeddedFile> encoded_;
  std::chrono::system_clock::time_point modTime_;  // whole seconds
  std::string modTimeText_;
};

}  // namespace tessarine::http
