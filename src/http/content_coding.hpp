// Content codings: which one a client accepts (Accept-Encoding), gzip/brotli themselves, and
// undoing the coding of a request body (Content-Encoding).
#pragma once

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
  kTooLarge,     // the decoded body would pass the limit
};

// Undoes the Content-Encoding `contentEncoding` of `body` in place. "" and "identity" leave
// the body as it is (whatever its size: the undecoded limit is the server's); "gzip" and
// "x-gzip", in any case, are inflated, one member or several one after another. Inflating
// stops as soon as the output would pass `limit`, so no more than `limit` bytes (plus one)
// are ever held. On any outcome but kOk `body` is unchanged. Throws std::bad_alloc when
// memory runs out.
BodyDecoding DecodeRequestBody(std::string_view contentEncoding, std::string& body, size_t limit);

}  // namespace tessarine::http
