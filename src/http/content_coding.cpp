// Accept-Encoding negotiation and gzip.
#include "http/content_coding.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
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

// Output room to start an inflation with: gzip'd JSON is usually a tenth of its size, so ten
// times the input spares most of the regrowth; never more than the limit allows, and never
// more than a few MiB before any of it is earned: room is charged to the body budget, and
// many bombs each reserving ten times their size would crowd out honest saves. A document
// that is larger costs a few doublings, small beside its inflation.
size_t firstRoom(size_t inSize, size_t limit) {
  constexpr size_t kMinRoom = size_t{64} << 10;
  constexpr size_t kMaxRoom = size_t{4} << 20;
  size_t room = inSize > std::numeric_limits<size_t>::max() / 10 ? inSize : inSize * 10;
  return std::min({std::max(room, kMinRoom), kMaxRoom, limit + 1});
}

// zlib's stream, freed on every way out.
struct Inflater {
  z_stream z{};
  Inflater() {
    // 16 + window bits: gzip framing only (a bare deflate or zlib stream is corrupt here).
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&z); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Inflates the gzip members of `in` into `out`, holding at most limit + 1 bytes of output.
// zlib rather than the one-shot decompressor of the replies: a one-shot call must be given
// the whole output room up front, and the only size a gzip stream states (its trailer) is the
// sender's word, so a stream can only be trusted as far as it has actually inflated.
BodyDecoding gunzipLimited(std::string_view in, const BodyDecodingLimits& limits,
                           std::string& out) {
  if (in.empty()) return BodyDecoding::kCorrupt;
  const size_t limit = limits.limit;
  Inflater inf;
  z_stream& z = inf.z;
  // zlib counts in 32-bit units: the input is fed in slices of that. The output is offered
  // a few MiB at a time so that the ratio is checked while a bomb is still small.
  constexpr size_t kSlice = std::numeric_limits<uInt>::max();
  constexpr size_t kOutStep = size_t{1} << 20;
  // The most the output may reach for the input read so far.
  auto ratioCap = [&](size_t consumed) {
    if (limits.maxRatio == 0) return std::numeric_limits<size_t>::max();
    if (consumed > (std::numeric_limits<size_t>::max() - kRatioAllowance) / limits.maxRatio) {
      return std::numeric_limits<size_t>::max();
    }
    return consumed * limits.maxRatio + kRatioAllowance;
  };
  size_t charged = 0;
  auto grow = [&](size_t size) {
    if (size > charged && limits.charge && !limits.charge(size - charged)) return false;
    charged = std::max(charged, size);
    out.resize(size);
    return true;
  };
  size_t inPos = 0, produced = 0;
  if (!grow(std::min(firstRoom(in.size(), limit), ratioCap(in.size())))) {
    return BodyDecoding::kOverBudget;
  }
  for (;;) {
    if (z.avail_in == 0 && inPos < in.size()) {
      size_t n = std::min(kSlice, in.size() - inPos);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + inPos));
      z.avail_in = static_cast<uInt>(n);
      inPos += n;
    }
    if (produced == out.size()) {
      if (out.size() > limit) return BodyDecoding::kTooLarge;
      if (!grow(std::min(out.size() * 2, limit + 1))) return BodyDecoding::kOverBudget;
    }
    size_t room = std::min({kSlice, kOutStep, out.size() - produced});
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (produced > limit) return BodyDecoding::kTooLarge;
    if (produced > ratioCap(inPos - z.avail_in)) return BodyDecoding::kTooLarge;
    switch (rc) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        if (z.avail_in == 0 && inPos == in.size()) {
          out.resize(produced);
          return BodyDecoding::kOk;
        }
        // Another member follows (what concatenated gzip files are).
        if (inflateReset(&z) != Z_OK) return BodyDecoding::kCorrupt;
        break;
      case Z_BUF_ERROR:
        // No progress possible: with output room and no input left, the input ended inside a
        // member.
        if (z.avail_out != 0 && z.avail_in == 0 && inPos == in.size()) {
          return BodyDecoding::kCorrupt;
        }
        break;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return BodyDecoding::kCorrupt;
    }
  }
}

}  // namespace

BodyDecoding DecodeRequestBody(std::string_view contentEncoding, std::string& body,
                               size_t limit) {
  return DecodeRequestBody(contentEncoding, body, BodyDecodingLimits{.limit = limit});
}

BodyDecoding DecodeRequestBody(std::string_view contentEncoding, std::string& body,
                               const BodyDecodingLimits& limits) {
  std::string_view coding = trim(contentEncoding);
  if (coding.empty() || core::EqualsIgnoreCase(coding, "identity")) return BodyDecoding::kOk;
  if (!core::EqualsIgnoreCase(coding, "gzip") && !core::EqualsIgnoreCase(coding, "x-gzip")) {
    return BodyDecoding::kUnsupported;
  }
  std::string out;
  BodyDecoding result = gunzipLimited(body, limits, out);
  if (result == BodyDecoding::kOk) {
    body = std::move(out);
  } else {
    // The refused output is freed at once, not with the request.
    std::string().swap(out);
  }
  return result;
}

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
  // A whole reply at once: libdeflate does that at about 1.6 times zlib's speed with smaller
  // output at the same level. A compressor holds its tables (hundreds of KB at the low
  // levels), so each thread keeps one per level.
  if (level < 1 || level > 12) throw std::runtime_error("gzip: no such level");
  struct Compressors {
    std::array<libdeflate_compressor*, 13> byLevel{};
    ~Compressors() {
      for (libdeflate_compressor* c : byLevel) libdeflate_free_compressor(c);
    }
  };
  thread_local Compressors compressors;
  libdeflate_compressor*& c = compressors.byLevel[static_cast<size_t>(level)];
  if (c == nullptr) {
    c = libdeflate_alloc_compressor(level);
    if (c == nullptr) throw std::runtime_error("gzip: out of memory");
  }
  std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
  size_t produced = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
  if (produced == 0) throw std::runtime_error("gzip: compression failed");
  out.resize(produced);
  return out;
}

}  // namespace tessarine::http
