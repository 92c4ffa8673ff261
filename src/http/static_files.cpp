// Embedded file server.
#include "http/static_files.hpp"

#include <string>

#include "http/content_coding.hpp"

namespace tessarine::http {

StaticFileServer::StaticFileServer(std::span<const embedded::EmbeddedFile> tree,
                                   std::chrono::system_clock::time_point fixedModTime,
                                   std::span<const embedded::EmbeddedFile> encoded)
    : tree_(tree),
      encoded_(encoded),
      modTime_(std::chrono::floor<std::chrono::seconds>(fixedModTime)),
      modTimeText_(FormatHTTPDate(fixedModTime)) {}

std::string_view StaticFileServer::ContentType(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "woff2") return "font/woff2";
  if (ext == "map") return "application/json";
  return "application/octet-stream";
}

namespace {

constexpr std::string_view kAssetsFolder = "assets/";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache, max-age=0";

}  // namespace

bool IfNoneMatchHas(const Request& req, std::string_view tag) {
  auto opaque = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  std::string_view want = opaque(tag);
  std::string_view list = req.headers.Get("If-None-Match");
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*" || opaque(item) == want) return true;
  }
  return false;
}

bool StaticFileServer::IsFingerprinted(std::string_view path) {
  if (path.starts_with("/")) path.remove_prefix(1);
  return path.starts_with(kAssetsFolder) && path.size() > kAssetsFolder.size();
}

void StaticFileServer::Serve(std::string_view path, const Request& req, Response& res) const {
  // "/index.html" is answered with a redirect to its folder, as "/" serves it.
  if (path.ends_with("/index.html")) {
    res.status = 301;
    res.headers.Set("Location", "./");
    return;
  }
  std::string_view rel = path.starts_with("/") ? path.substr(1) : path;
  std::string folderIndex;  // only built for folder paths
  if (rel.empty() || rel.back() == '/') {
    folderIndex = std::string(rel) + "index.html";
    rel = folderIndex;
  }
  // Paths never leave the embedded tree: lookups are exact matches on stored names.
  const embedded::EmbeddedFile* file = embedded::Find(tree_, rel);
  if (file == nullptr) {
    res.status = 404;
    res.headers.Set("Cache-Control", std::string(kRevalidate));
    res.headers.Set("Content-Type", "text/plain; charset=utf-8");
    res.headers.Set("X-Content-Type-Options", "nosniff");
    res.body = "404 page not found\n";
    return;
  }
  res.headers.Set("Last-Modified", modTimeText_);
  // The body depends on Accept-Encoding for every file: caches must key on it, 304s included.
  res.headers.Set("Vary", "Accept-Encoding");
  if (IsFingerprinted(rel)) {
    // The name is the version: a validator from it survives restarts, unlike the start time.
    std::string tag = "W/\"" + std::string(rel.substr(rel.rfind('/') + 1)) + "\"";
    res.headers.Set("Cache-Control", std::string(kImmutable));
    res.headers.Set("ETag", tag);
    if (IfNoneMatchHas(req, tag)) {
      res.status = 304;
      res.headers.Remove("Content-Type");
      return;
    }
  } else {
    res.headers.Set("Cache-Control", std::string(kRevalidate));
  }
  std::string_view ims = req.headers.Get("If-Modified-Since");
  if (!ims.empty() && !req.headers.Has("If-None-Match")) {
    if (auto t = ParseHTTPDate(ims); t && modTime_ <= *t) {
      res.status = 304;
      res.headers.Remove("Content-Type");
      return;
    }
  }
  res.status = 200;
  res.headers.Set("Content-Type", std::string(ContentType(file->path)));
  res.staticBody = file->data;
  res.hasStaticBody = true;
  if (encoded_.empty()) return;
  std::string_view accept = req.headers.Get("Accept-Encoding");
  if (accept.empty()) return;
  // A variant is used only when it is smaller than the file (the build keeps no other kind,
  // but the table is checked here too).
  auto variant = [&](std::string_view suffix) -> const embedded::EmbeddedFile* {
    char buf[256];  // client file names are short: no allocation on this path
    if (rel.size() + suffix.size() > sizeof(buf)) return nullptr;
    rel.copy(buf, rel.size());
    suffix.copy(buf + rel.size(), suffix.size());
    const embedded::EmbeddedFile* v =
        embedded::Find(encoded_, std::string_view(buf, rel.size() + suffix.size()));
    return v != nullptr && v->data.size() < file->data.size() ? v : nullptr;
  };
  const embedded::EmbeddedFile* gz = variant(".gz");
  const embedded::EmbeddedFile* br = variant(".br");
  Coding coding = ChooseCoding(accept, gz != nullptr, br != nullptr);
  if (coding == Coding::kIdentity) return;
  res.staticBody = (coding == Coding::kBrotli ? br : gz)->data;
  res.headers.Set("Content-Encoding", std::string(CodingName(coding)));
}

}  // namespace tessarine::http
