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
  StaticFileServer(std::span<const embedded::EmbeddedFile> tree,
                   std::chrono::system_clock::time_point fixedModTime);

  // Serves `path` ("/assets/x.js"; a folder path serves its "index.html"): content type by
  // extension, Last-Modified = the fixed time, 304 when If-Modified-Since is not older,
  // 404 for a missing file. The body refers to the embedded bytes (no copy).
  void Serve(std::string_view path, const Request& req, Response& res) const;

  // Content type for a file name's extension ("application/octet-stream" when unknown).
  static std::string_view ContentType(std::string_view name);

 private:
  std::span<const embedded::EmbeddedFile> tree_;
  std::chrono::system_clock::time_point modTime_;  // whole seconds
  std::string modTimeText_;
};

}  // namespace tessarine::http
