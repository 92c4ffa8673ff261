// Content codings: which one a client accepts (Accept-Encoding), and gzip/brotli themselves.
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

}  // namespace tessarine::http
