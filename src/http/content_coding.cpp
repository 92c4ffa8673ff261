// Accept-Encoding negotiation and gzip.
#include "http/content_coding.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "core/util.hpp"

namespace tessarine::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The weight of a "q=" parameter in thousandths (0..1000); 1000 when there is none; -1 when
// malformed (the element is then ignored).
int weightOf(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() < 2 || !(p[0] == 'q' || p[0] == 'Q') || trim(p.substr(1)).empty()) continue;
    std::string_view rest = trim(p.substr(1));
    if (rest.front() != '=') continue;
    std::string_view v = trim(rest.substr(1));
    // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
    if (v.empty() || (v[0] != '0' && v[0] != '1')) return -1;
    int whole = v[0] - '0';
    int frac = 0, digits = 0;
    if (v.size() > 1) {
      if (v[1] != '.') return -1;
      for (size_t i = 2; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9' || digits == 3) return -1;
        frac = frac * 10 + (v[i] - '0');
        ++digits;
      }
    }
    while (digits++ < 3) frac *= 10;
    int w = whole * 1000 + frac;
    return w > 1000 ? -1 : w;
  }
  return 1000;
}

}  // namespace

Coding ChooseCoding(std::string_view acceptEncoding, bool offerGzip, bool offerBrotli) {
  if (!offerGzip && !offerBrotli) return Coding::kIdentity;
  int gzip = -1, br = -1, star = -1;  // -1: not named
  std::string_view rest = acceptEncoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    int w = semi == std::string_view::npos ? 1000 : weightOf(item.substr(semi + 1));
    if (w < 0 || name.empty()) continue;
    if (core::EqualsIgnoreCase(name, "gzip") || core::EqualsIgnoreCase(name, "x-gzip")) {
      gzip = std::max(gzip, w);
    } else if (core::EqualsIgnoreCase(name, "br")) {
      br = std::max(br, w);
    } else if (name == "*") {
      star = std::max(star, w);
    }
  }
  if (gzip < 0) gzip = star;
  if (br < 0) br = star;
  if (!offerGzip) gzip = 0;
  if (!offerBrotli) br = 0;
  if (br > 0 && br >= gzip) return Coding::kBrotli;
  if (gzip > 0) return Coding::kGzip;
  return Coding::kIdentity;
}

std::string_view CodingName(Coding c) {
  switch (c) {
    case Coding::kGzip:
      return "gzip";
    case Coding::kBrotli:
      return "br";
    case Coding::kIdentity:
      break;
  }
  return "";
}

std::string GzipCompress(std::string_view data, int level) {
  z_stream zs{};
  // 15 + 16: a gzip wrapper (zlib writes a zero time and no name); memLevel 8 is zlib's default.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  out.resize(produced);
  return out;
}

}  // namespace tessarine::http
