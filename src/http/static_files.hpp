// A file server over an embedded file tree. Files under "assets/" carry a hash of their
// content in their names, so browsers keep them for a year without asking again; every other
// file carries one fixed modification time (the process start) and is revalidated on each use.
#pragma once

#include <chrono>
#include <span>

#include "core/embedded.hpp"
#include "http/types.hpp"

namespace tessarine::http {

// Whether the request's If-None-Match names `tag` ("*" names every tag), compared weakly as
// for GET: W/"a" and "a" are the same tag.
bool IfNoneMatchHas(const Request& req, std::string_view tag);

class StaticFileServer {
 public:
  // `encoded` holds compressed variants of `tree`'s files, named "<path>.gz" and "<path>.br"
  // (may be empty).
  StaticFileServer(std::span<const embedded::EmbeddedFile> tree,
                   std::chrono::system_clock::time_point fixedModTime,
                   std::span<const embedded::EmbeddedFile> encoded = {});

  // Serves `path` ("/assets/x.js"; a folder path serves its "index.html"): content type by
  // extension, Last-Modified = the fixed time, 304 when If-Modified-Since is not older,
  // 404 for a missing file. Caching: a file under "assets/" is "public, max-age=31536000,
  // immutable" with the weak validator ETag W/"<file name>" (the same after a restart; a
  // matching If-None-Match gets 304); every other file "no-cache, max-age=0". A file's brotli or gzip variant is sent instead when the request's
  // Accept-Encoding allows it and the variant is smaller; every reply about a file says
  // "Vary: Accept-Encoding". The body refers to the embedded bytes (no copy).
  void Serve(std::string_view path, const Request& req, Response& res) const;

  // Whether a path ("/assets/index-1a2b.js") names a file whose name changes with its content.
  static bool IsFingerprinted(std::string_view path);

  // Content type for a file name's extension ("application/octet-stream" when unknown).
  static std::string_view ContentType(std::string_view name);

 private:
  std::span<const embedded::EmbeddedFile> tree_;
  std::span<const embedded::EmbeddedFile> encoded_;
  std::chrono::system_clock::time_point modTime_;  // whole seconds
  std::string modTimeText_;
};

}  // namespace tessarine::http
