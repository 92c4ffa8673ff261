// The stored forms of replaced documents: whole and delta round trips over tables of small
// and large document pairs, the size of a delta for a small change, and damaged or
// mismatched input refused rather than rebuilt wrongly.
#include "domain/history_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessarine::domain::history {
namespace {

// A JSON document of about `bytes` bytes, rows named after `word`.
std::string rowsDocument(size_t bytes, const std::string& word) {
  // The size is tested before each row, so the result overshoots `bytes` by at most one row and
  // the closing "]}". Row numbers make each row differ a little from the next.
  std::string doc = "{\"rows\":[";
  for (int i = 0; doc.size() < bytes; ++i) {
    if (i > 0) doc += ',';
    doc += "{\"i\":" + std::to_string(i) + ",\"name\":\"" + word + " " + std::to_string(i) +
           "\",\"v\":[1.5,-2,true,null]}";
  }
  return doc + "]}";
}

// Overwrites in place: as many bytes go out as come in, so while `at + with.size()` stays inside
// the document its length does not change. `doc` is taken by value, which leaves the caller's copy
// intact.
std::string replaced(std::string doc, size_t at, std::string_view with) {
  return doc.replace(at, with.size(), with);
}

TEST(HistoryCodecTest, WholeRoundTrips) {
  // The binary case passes its length, 9, because a plain literal would end at the leading NUL and
  // test an empty string instead.
  for (const std::string& doc :
       {std::string(), std::string("{}"), std::string("\0\xff binary", 9), rowsDocument(1 << 20, "w")}) {
    std::string packed = PackWhole(doc);
    auto back = Unpack(kWhole, packed, "", doc.size());
    // Stops the test here on failure, since the next line dereferences the optional.
    ASSERT_TRUE(back.has_value()) << doc.size();
    EXPECT_TRUE(*back == doc) << doc.size();
  }
  std::string big = rowsDocument(1 << 20, "w");
  EXPECT_LT(PackWhole(big).size(), big.size() / 5) << "JSON of the designer's kind compresses";
}

TEST(HistoryCodecTest, DeltaRoundTripsOverPairs) {
  const std::string base = rowsDocument(200000, "row");
  struct Case {
    const char* what;
    std::string doc;
    std::string next;
  } cases[] = {
      {"same", base, base},
      {"one change inside", base, replaced(base, 100000, "CHANGED")},
      {"change at the start", base, replaced(base, 0, "[")},
      {"change at the end", base, replaced(base, base.size() - 3, "XYZ")},
      {"changes at both ends", base, replaced(replaced(base, 5, "A"), base.size() - 5, "B")},
      {"doc longer", base + base.substr(0, 1000), base},
      {"doc shorter", base.substr(0, 150000) + "]}", base},
      {"inserted in the middle", base.substr(0, 1000) + "INSERTED" + base.substr(1000), base},
      {"unrelated", rowsDocument(50000, "abc"), rowsDocument(60000, "XYZ")},
      {"empty doc", "", base},
      {"empty next", base, ""},
      {"both empty", "", ""},
      // Prefix and suffix would overlap: the shared part is counted once.
      {"overlapping ends", "aaaa", "aaa"},
      {"overlapping ends, shorter", "aaa", "aaaa"},
  };
  for (const auto& c : cases) {
    // What is left to compress varies with the pair. "same" is all prefix and leaves an empty
    // middle; "inserted in the middle" shares 1000 bytes in front and the rest behind, leaving the
    // 8 bytes of INSERTED and an empty reference.
    std::string packed = PackDelta(c.doc, c.next);
    auto back = Unpack(kDelta, packed, c.next, c.doc.size());
    ASSERT_TRUE(back.has_value()) << c.what;
    EXPECT_TRUE(*back == c.doc) << c.what;
  }
}

// Large pairs take the paths a large middle may take: runs shared far apart, a document
// rewritten throughout, half of one rewritten; each rebuilds exactly, and none costs much
// more than the document compressed whole (a rewritten one is packed at the fastest level).
TEST(HistoryCodecTest, LargePairsRoundTrip) {
  const std::string base = rowsDocument(3 << 20, "row");
  const std::string other = rowsDocument(3 << 20, "ROW");
  struct Case {
    const char* what;
    std::string doc;
    std::string next;
  } cases[] = {
      {"edits far apart", replaced(replaced(base, 4000, "one"), 2500000, "two"), base},
      {"rewritten throughout", base, other},
      {"half rewritten", base.substr(0, base.size() / 2) + other.substr(base.size() / 2), base},
      {"grown by a third", base + base.substr(0, base.size() / 3), base},
      {"shrunk to a third", base.substr(0, base.size() / 3) + "]}", other},
  };
  for (const auto& c : cases) {
    std::string packed = PackDelta(c.doc, c.next);
    EXPECT_LE(packed.size(), PackWhole(c.doc).size() * 5 / 4) << c.what;
    auto back = Unpack(kDelta, packed, c.next, c.doc.size());
    ASSERT_TRUE(back.has_value()) << c.what;
    EXPECT_TRUE(*back == c.doc) << c.what;
  }
}

TEST(HistoryCodecTest, SmallChangeCostsLittle) {
  const std::string next = rowsDocument(4 << 20, "row");
  // With changes at 1000 and 3000000, the shared prefix and suffix leave a middle of about 3 MB.
  // The limit below therefore holds only if that middle is matched against the successor's, which
  // needs the reference, the wide window and long-distance matching in the codec.
  std::string doc = replaced(replaced(next, 1000, "first"), 3000000, "second");
  std::string packed = PackDelta(doc, next);
  EXPECT_LT(packed.size(), 4096u) << "two changes far apart in 4 MB";
  auto back = Unpack(kDelta, packed, next, doc.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == doc);
}

TEST(HistoryCodecTest, DamagedOrMismatchedInputIsRefused) {
  const std::string next = rowsDocument(100000, "row");
  // As long as `next`, so a mix-up of the two cannot be noticed by length alone.
  const std::string doc = replaced(next, 50000, "CHANGED");
  const std::string delta = PackDelta(doc, next);
  const std::string whole = PackWhole(doc);
  std::string flippedDelta = delta;
  flippedDelta[delta.size() / 2] ^= 0x20;
  std::string flippedWhole = whole;
  flippedWhole[whole.size() / 2] ^= 0x20;
  std::string badHead = delta;
  // Lengths are little-endian, so this changes the lowest byte of the prefix: 50000 (0xC350)
  // becomes 50175 (0xC3FF), and the stored suffix no longer fits in what remains of the successor.
  badHead[0] = '\xff';  // a prefix longer than the successor
  struct Case {
    const char* what;
    std::string_view encoding;
    std::string packed;
    std::string next;
    uint64_t bytes;
  } cases[] = {
      {"delta byte flipped", kDelta, flippedDelta, next, doc.size()},
      {"whole byte flipped", kWhole, flippedWhole, "", doc.size()},
      {"delta against another successor", kDelta, delta, replaced(next, 10, "other"), doc.size()},
      {"delta against a shorter successor", kDelta, delta, next.substr(0, 1000), doc.size()},
      {"prefix beyond the successor", kDelta, badHead, next, doc.size()},
      {"wrong size", kDelta, delta, next, doc.size() + 1},
      {"whole of wrong size", kWhole, whole, "", doc.size() - 1},
      {"truncated delta", kDelta, delta.substr(0, delta.size() - 4), next, doc.size()},
      {"truncated head", kDelta, delta.substr(0, 10), next, doc.size()},
      {"unknown encoding", "gzip", whole, "", doc.size()},
      {"delta read as whole", kWhole, delta, "", doc.size()},
  };
  // The cases reach different checks. The other successor differs only at byte 10, inside the
  // shared prefix, so its middle decompresses and the CRC-32 of the whole document must refuse it;
  // the 10-byte head is refused before its lengths are read.
  for (const auto& c : cases) {
    EXPECT_FALSE(Unpack(c.encoding, c.packed, c.next, c.bytes).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace tessarine::domain::history
