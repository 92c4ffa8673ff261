// The recent-list rule and its stored form.
#include "domain/recent.hpp"

#include <gtest/gtest.h>

#include "db/db.hpp"

namespace tessarine::domain {
namespace {

// Keeps only the ids, in list order, so that a failed comparison shows an ordering mistake without
// the times mixed in.
std::vector<std::string> ids(const std::vector<RData>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Id);
  return out;
}

// Each entry gets the zero time, so a head stamped with `now` can only have got its time from the
// push, not from the stored entry.
std::vector<RData> listOf(std::initializer_list<const char*> names) {
  std::vector<RData> out;
  for (const char* n : names) out.push_back(RData{n, db::ZeroTime()});
  return out;
}

// PushRecent puts the new id first, then copies stored entries other than that id until the list
// holds twelve. With "1" to "12" stored, pushing "a" leaves room for eleven, so "12" falls off;
// pushing "12" skips its old place, so the other eleven all fit.
TEST(RecentListTest, PushTable) {
  db::Time now = *db::ParseJSONTime("2024-03-05T10:11:12.345Z");
  struct Case {
    const char* what;
    std::vector<RData> stored;
    const char* id;
    std::vector<std::string> want;
  } cases[] = {
      {"first entry", {}, "a", {"a"}},
      {"new entry at the head", listOf({"b", "c"}), "a", {"a", "b", "c"}},
      {"head refreshed", listOf({"a", "b"}), "a", {"a", "b"}},
      {"moved to the head", listOf({"b", "a", "c"}), "a", {"a", "b", "c"}},
      {"thirteenth drops the oldest",
       listOf({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}), "a",
       {"a", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
      {"moving within a full list keeps twelve",
       listOf({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}), "12",
       {"12", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
  };
  for (const auto& c : cases) {
    auto got = PushRecent(c.stored, c.id, now);
    EXPECT_EQ(ids(got), c.want) << c.what;
    EXPECT_EQ(got.front().AccessedAt, now) << c.what;
  }
}

TEST(RecentListTest, StoredFormRoundTrips) {
  // The three times differ in their fraction: milliseconds, none at all, and one ending in zeros,
  // which is written as ".3".
  std::vector<RData> list{{"a", *db::ParseJSONTime("2024-03-05T10:11:12.345Z")},
                          {"b", *db::ParseJSONTime("2024-03-05T10:11:12Z")},
                          {"c", *db::ParseJSONTime("2024-03-05T10:11:12.300Z")}};
  std::string text = EncodeRecent(list);
  // The exact text matters, key order included: lists already stored have this form.
  EXPECT_EQ(text,
            R"([{"id":"a","ts":"2024-03-05T10:11:12.345Z"},{"id":"b","ts":"2024-03-05T10:11:12Z"},)"
            R"({"id":"c","ts":"2024-03-05T10:11:12.3Z"}])");
  auto back = DecodeRecent(text);
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].Id, list[i].Id);
    EXPECT_EQ(back[i].AccessedAt, list[i].AccessedAt);
  }
  EXPECT_TRUE(DecodeRecent("[]").empty());
  EXPECT_THROW(DecodeRecent("{}"), db::DbError);
  // The entry is refused for its missing "id", before its "ts" is looked at.
  EXPECT_THROW(DecodeRecent(R"([{"ts":"x"}])"), db::DbError);
}

}  // namespace
}  // namespace tessarine::domain
