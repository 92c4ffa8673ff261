// The stored forms of replaced documents, on zstd: whole frames, and deltas whose changed
// middle is compressed with the successor's middle as reference ("prefix" in zstd's words).
#include "domain/history_codec.hpp"

#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "core/message.hpp"

namespace tessarine::domain::history {

namespace {

// Whole documents are written rarely (see history.cpp) and decide most of the history's size
// on disk; the changed middles of deltas are usually small, and a save waits for them.
constexpr int kWholeLevel = 3;
constexpr int kDeltaLevel = 3;
// A middle that shares no long runs with its successor's (a document rewritten throughout)
// gains nothing from the long-distance matcher, which then costs about as much again as the
// compression itself: it is compressed at the fastest level, with the successor's middle
// still as reference for what the level's own matcher finds.
constexpr int kRewriteLevel = 1;
// A delta starts with the shared prefix's and suffix's lengths and the CRC-32 of the whole
// document: the frame's own checksum covers only the middle, and a delta applied to another
// successor than its own would otherwise rebuild a wrong document without notice.
constexpr size_t kDeltaHead = 20;
// Up to this many bytes of input and reference, a thread's compression context is kept.
constexpr size_t kReuseUpTo = size_t{128} << 10;
// Middles from this size on are looked for long runs shared with the successor's; below it
// the level's own matcher, whose window covers the reference, finds them.
constexpr size_t kLongRunsFrom = size_t{1} << 20;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

void check(size_t rc) {
  if (ZSTD_isError(rc)) {
    throw core::Error(std::string("history compression failed: ") + ZSTD_getErrorName(rc));
  }
}

// The window that reaches from the end of `total` bytes back to their start.
int windowLogFor(size_t total) {
  const ZSTD_bounds b = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  return std::clamp<int>(std::bit_width(total), b.lowerBound, b.upperBound);
}

// Appends one frame of `src` (with `ref` as the reference the decoder is given too); `longRuns`
// turns on the long-distance matcher for a reference.
void compressInto(std::string& out, std::string_view src, std::string_view ref, int level,
                  bool longRuns) {
  // Small documents, the usual case, reuse the thread's context: making one and its tables
  // costs more than compressing a few kilobytes. Its tables stay as small as those inputs.
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> kept;
  std::unique_ptr<ZSTD_CCtx, CCtxFree> own;
  ZSTD_CCtx* cctx = nullptr;
  if (src.size() + ref.size() <= kReuseUpTo) {
    if (!kept) kept.reset(ZSTD_createCCtx());
    cctx = kept.get();
    if (cctx != nullptr) ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  } else {
    own.reset(ZSTD_createCCtx());
    cctx = own.get();
  }
  if (cctx == nullptr) throw core::Error("history compression failed: out of memory");
  check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level));
  check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1));
  if (!ref.empty()) {
    // The reference must lie inside the window; in a large one, the runs shared with `src`
    // are found by the long-distance matcher rather than by the level's small hash tables.
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog,
                                 windowLogFor(ref.size() + src.size())));
    if (longRuns) {
      check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1));
    }
    check(ZSTD_CCtx_refPrefix(cctx, ref.data(), ref.size()));
  }
  // Room for the worst case, left uninitialised: the frame is usually a small part of it,
  // and only the pages it fills are ever touched.
  const size_t at = out.size();
  size_t n = 0;
  out.resize_and_overwrite(at + ZSTD_compressBound(src.size()), [&](char* p, size_t size) {
    n = ZSTD_compress2(cctx, p + at, size - at, src.data(), src.size());
    return ZSTD_isError(n) ? at : at + n;
  });
  check(n);
}

// Whether `mid` shares long runs with `ref`, judged from a few samples of `mid` looked for
// near where they would lie in `ref` (as far off as the sizes differ, and some more).
bool sharesLongRuns(std::string_view mid, std::string_view ref) {
  constexpr size_t kSamples = 16;
  constexpr size_t kSample = 64;  // the long-distance matcher's shortest match
  constexpr size_t kSlack = size_t{256} << 10;
  if (mid.size() < kLongRunsFrom || ref.size() < kSample) return false;
  const size_t drift = (mid.size() > ref.size() ? mid.size() - ref.size() : ref.size() - mid.size()) + kSlack;
  size_t found = 0;
  for (size_t k = 0; k < kSamples; ++k) {
    const size_t at = (mid.size() - kSample) * (2 * k + 1) / (2 * kSamples);
    const size_t expected = static_cast<size_t>(static_cast<double>(at) *
                                                static_cast<double>(ref.size()) /
                                                static_cast<double>(mid.size()));
    const size_t from = expected > drift ? expected - drift : 0;
    const size_t to = std::min(ref.size(), expected + drift + kSample);
    if (to > from && memmem(ref.data() + from, to - from, mid.data() + at, kSample) != nullptr) {
      ++found;
    }
  }
  return found * 4 >= kSamples;
}

// The frame `packed` decompressed into exactly `size` bytes, or nullopt.
std::optional<std::string> decompress(std::string_view packed, std::string_view ref,
                                      size_t size) {
  unsigned long long declared = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (declared != size) return std::nullopt;
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return std::nullopt;
  // The window a delta's frame needs covers its reference as well.
  const int most = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound;
  if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, most))) {
    return std::nullopt;
  }
  if (!ref.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), ref.data(), ref.size()))) {
    return std::nullopt;
  }
  std::string out(size, '\0');
  size_t n = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), packed.data(), packed.size());
  if (ZSTD_isError(n) || n != size) return std::nullopt;
  return out;
}

void putLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

uint64_t getLE(std::string_view in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return v;
}

uint32_t crcOf(std::string_view doc) { return libdeflate_crc32(0, doc.data(), doc.size()); }

}  // namespace

std::string PackWhole(std::string_view doc) {
  std::string out;
  compressInto(out, doc, {}, kWholeLevel, false);
  return out;
}

std::string PackDelta(std::string_view doc, std::string_view next) {
  const size_t most = std::min(doc.size(), next.size());
  size_t prefix = 0;
  // Compared in blocks first: for documents of many megabytes this is the save's main cost
  // after the write itself.
  constexpr size_t kBlock = 4096;
  while (prefix + kBlock <= most && std::memcmp(doc.data() + prefix, next.data() + prefix, kBlock) == 0) {
    prefix += kBlock;
  }
  while (prefix < most && doc[prefix] == next[prefix]) ++prefix;
  size_t suffix = 0;
  const size_t suffixMost = most - prefix;
  while (suffix + kBlock <= suffixMost &&
         std::memcmp(doc.data() + doc.size() - suffix - kBlock,
                     next.data() + next.size() - suffix - kBlock, kBlock) == 0) {
    suffix += kBlock;
  }
  while (suffix < suffixMost && doc[doc.size() - suffix - 1] == next[next.size() - suffix - 1]) {
    ++suffix;
  }
  std::string out;
  putLE(out, prefix, 8);
  putLE(out, suffix, 8);
  putLE(out, crcOf(doc), 4);
  const std::string_view mid = doc.substr(prefix, doc.size() - prefix - suffix);
  const std::string_view ref = next.substr(prefix, next.size() - prefix - suffix);
  const bool longRuns = sharesLongRuns(mid, ref);
  const bool rewritten = !longRuns && mid.size() >= kLongRunsFrom;
  compressInto(out, mid, ref, rewritten ? kRewriteLevel : kDeltaLevel, longRuns);
  return out;
}

std::optional<std::string> Unpack(std::string_view encoding, std::string_view packed,
                                  std::string_view next, uint64_t bytes) {
  if (encoding == kWhole) return decompress(packed, {}, bytes);
  if (encoding != kDelta || packed.size() < kDeltaHead) return std::nullopt;
  const uint64_t prefix = getLE(packed, 8);
  const uint64_t suffix = getLE(packed.substr(8), 8);
  const uint64_t crc = getLE(packed.substr(16), 4);
  if (prefix > next.size() || suffix > next.size() - prefix || prefix > bytes ||
      suffix > bytes - prefix) {
    return std::nullopt;
  }
  const std::string_view ref = next.substr(prefix, next.size() - prefix - suffix);
  auto middle = decompress(packed.substr(kDeltaHead), ref, bytes - prefix - suffix);
  if (!middle) return std::nullopt;
  std::string out;
  out.reserve(bytes);
  out.append(next.substr(0, prefix));
  out.append(*middle);
  out.append(next.substr(next.size() - suffix));
  if (crcOf(out) != crc) return std::nullopt;
  return out;
}

}  // namespace tessarine::domain::history
