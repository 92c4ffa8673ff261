// Content codings: which one a client accepts (Accept-Encoding), gzip/brotli themselves, and
// undoing the coding of a request body (Content-Encoding).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessarine::http {

enum class Coding { kIdentity, kGzip, kBrotli };

// The reply coding for a request's Accept-Encoding value, among the codings on offer: the
// acceptable one with the highest weight, brotli before gzip at equal weight; a coding with
// q=0 is never chosen, and "*" stands for every coding not named. Identity when nothing on
// offer is acceptable (also when identity itself is refused: an uncoded reply is still one
// the client can read, and the alternative is no reply at all).
Coding ChooseCoding(std::string_view acceptEncoding, bool offerGzip, bool offerBrotli);

// The Content-Encoding token of a coding ("" for identity).
std::string_view CodingName(Coding c);

// gzip (RFC 1952) of `data` at level `level` (1..12; 1..9 as zlib counts them, higher ones
// smaller and slower), with no time or name in the header.
std::string GzipCompress(std::string_view data, int level);

// How undoing a request body's coding ended.
enum class BodyDecoding {
  kOk,           // the body is now the decoded bytes
  kUnsupported,  // a coding other than gzip, or more than one
  kCorrupt,      // not a gzip stream, cut short, trailing bytes, or a failed check
  kTooLarge,     // the decoded body would pass the limit, or expand past the ratio
  kOverBudget,   // the decoded bytes found no room in the server's body budget
};

// What inflating a request body may hold and spend.
struct BodyDecodingLimits {
  size_t limit = 0;  // decoded bytes at most
  // Decoded bytes per encoded byte read so far at most, past the first kRatioAllowance
  // bytes (0: no bound). No document compresses that well; a stream that does is a bomb,
  // and is refused as soon as its output runs ahead, not after filling the limit.
  size_t maxRatio = 0;
  // Charged with every growth of the output buffer before it is made (false: no room); the
  // caller gives the bytes back when the request is done with. Empty: nothing is charged.
  std::function<bool(size_t)> charge;
};

// Decoded bytes any stream may reach before the ratio counts, so that a small document of
// one repeated value is never refused.
constexpr size_t kRatioAllowance = size_t{1} << 20;

// Undoes the Content-Encoding `contentEncoding` of `body` in place. "" and "identity" leave
// the body as it is (whatever its size: the undecoded limit is the server's); "gzip" and
// "x-gzip", in any case, are inflated, one member or several one after another. Inflating
// stops as soon as the output would pass `limit`, so no more than `limit` bytes (plus one)
// are ever held. On any outcome but kOk `body` is unchanged. Throws std::bad_alloc when
// memory runs out.
BodyDecoding DecodeRequestBody(std::string_view contentEncoding, std::string& body, size_t limit);
// The same with a ratio bound and the output charged as it grows (see BodyDecodingLimits).
BodyDecoding DecodeRequestBody(std::string_view contentEncoding, std::string& body,
                               const BodyDecodingLimits& limits);

}  // namespace tessarine::http
