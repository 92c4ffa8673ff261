// How the content history stores a replaced document: whole and compressed, or as the
// difference from the document that replaced it (which the history or the current content
// keeps). Documents are opaque bytes here; nothing is parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::domain::history {

// The stored forms, as written in the history table's `encoding` column.
inline constexpr std::string_view kWhole = "zstd";         // the document, compressed
inline constexpr std::string_view kDelta = "zstd-delta";   // the document given its successor

// `doc` compressed on its own (kWhole).
std::string PackWhole(std::string_view doc);

// `doc` as a delta from `next`, the document that replaced it (kDelta): the lengths of the
// prefix and suffix the two share, then the rest of `doc` compressed with the rest of `next`
// as reference. A document that differs from its successor in a few places costs little more
// than those places.
std::string PackDelta(std::string_view doc, std::string_view next);

// The document back from what PackWhole/PackDelta wrote (`next` only for kDelta). nullopt
// when `packed` is damaged, does not fit `next`, or does not come to `bytes` bytes: the
// frames carry checksums, so a damaged row is found rather than returned as a document.
std::optional<std::string> Unpack(std::string_view encoding, std::string_view packed,
                                  std::string_view next, uint64_t bytes);

}  // namespace tessarine::domain::history
