// Tests of the clock and of the database and JSON forms of times.
#include "db/time.hpp"

#include <gtest/gtest.h>

#include "db/test_support.hpp"

namespace tessarine::db {
namespace {

using namespace std::chrono;

// Builds instants from calendar parts and uses them to check both text forms in both directions,
// then checks the clock that stamps are read from. Expected times come from chrono arithmetic, so
// a mistake shared by formatter and parser would still show. The clock tests replace a
// process-wide pointer, so each has to take its clock out again before that clock is destroyed.
Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

struct FormCase {
  Time time;
  const char* db;
  const char* json;
};

// Trailing zeros go but leading ones stay: 300 ms gives ".3" and 7 ms gives ".007". The five-digit
// year is only formatted, because the parser takes exactly four year digits.
TEST(DbTimeTest, FormsOfKnownTimes) {
  const FormCase cases[] = {
      {at(2024, 3, 5, 10, 11, 12, 345), "2024-03-05 10:11:12.345+00:00",
       "2024-03-05T10:11:12.345Z"},
      {at(2024, 3, 5, 10, 11, 12, 300), "2024-03-05 10:11:12.3+00:00", "2024-03-05T10:11:12.3Z"},
      {at(2024, 3, 5, 10, 11, 12, 120), "2024-03-05 10:11:12.12+00:00", "2024-03-05T10:11:12.12Z"},
      {at(2024, 3, 5, 10, 11, 12, 7), "2024-03-05 10:11:12.007+00:00", "2024-03-05T10:11:12.007Z"},
      {at(2024, 3, 5, 10, 11, 12, 0), "2024-03-05 10:11:12+00:00", "2024-03-05T10:11:12Z"},
      {at(1999, 12, 31, 23, 59, 59, 999), "1999-12-31 23:59:59.999+00:00",
       "1999-12-31T23:59:59.999Z"},
      {ZeroTime(), "0001-01-01 00:00:00+00:00", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    EXPECT_EQ(FormatDbTime(c.time), c.db);
    EXPECT_EQ(FormatJSONTime(c.time), c.json);
    EXPECT_EQ(ParseDbTime(c.db), c.time);
    EXPECT_EQ(ParseJSONTime(c.json), c.time);
  }
  // Years of five digits are written in full.
  EXPECT_EQ(FormatJSONTime(at(10000, 1, 2, 3, 4, 5, 60)), "10000-01-02T03:04:05.06Z");
}

// The two results are kept apart because the JSON form insists on a "T" separator and an offset,
// while the database form needs neither; nullopt means the text is refused.
struct ParseCase {
  const char* text;
  std::optional<Time> db;    // ParseDbTime
  std::optional<Time> json;  // ParseJSONTime
};

TEST(DbTimeTest, ParsesOtherSpellings) {
  const Time t = at(2024, 3, 5, 10, 11, 12, 345);
  // Offsets are subtracted to reach UTC: 12:11 at +02:00 and 09:41 at -00:30 are both 10:11.
  // Digits after the third add nothing, so ".3456" reads as 345 ms.
  const ParseCase cases[] = {
      {"2024-03-05T10:11:12.345Z", t, t},
      {"2024-03-05 10:11:12.345678901+00:00", t, std::nullopt},
      {"2024-03-05T10:11:12.3456Z", t, t},
      {"2024-03-05T12:11:12.345+02:00", t, t},
      {"2024-03-05T09:41:12.345-00:30", t, t},
      {"2024-03-05 10:11:12.345", t, std::nullopt},
      {"2024-03-05", std::nullopt, std::nullopt},
      {"2024-13-05 10:11:12", std::nullopt, std::nullopt},
      {"2024-03-05 10:11:12.+00:00", std::nullopt, std::nullopt},
      {"2024-03-05 10:11:12Zjunk", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDbTime(c.text), c.db);
    EXPECT_EQ(ParseJSONTime(c.text), c.json);
  }
}

TEST(DbTimeTest, NowIsWholeMillisecondsInUTC) {
  // Floored like Now() itself; otherwise a reading within the same millisecond could come out
  // later than Now().
  auto before = floor<milliseconds>(system_clock::now());
  Time now = Now();
  auto after = system_clock::now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  // The stored form carries at most three fraction digits and reads back equal.
  std::string text = FormatDbTime(now);
  EXPECT_TRUE(text.ends_with("+00:00"));
  EXPECT_EQ(ParseDbTime(text), now);
  EXPECT_EQ(ParseJSONTime(FormatJSONTime(now)), now);
}

TEST(DbTimeTest, ZeroTimeIsYearOne) {
  EXPECT_TRUE(IsZero(ZeroTime()));
  // A default Time is the 1970 epoch, not the "no time" value.
  EXPECT_FALSE(IsZero(Time{}));
  EXPECT_EQ(year_month_day{floor<days>(ZeroTime())}.year(), year{1});
}

// A fixed clock: Now() answers what it is set to.
struct FixedClock : Clock {
  // Not synchronised, so it is set before the clock is installed.
  Time at;
  Time Now() const override { return at; }
};

TEST(DbTimeTest, NowReadsTheInstalledClockUntilItIsRemoved) {
  FixedClock fixed;
  fixed.at = sys_days{year{2024} / March / 5} + hours(10) + minutes(11) + seconds(12) +
             milliseconds(345);
  SetClockForTesting(&fixed);
  EXPECT_EQ(Now(), fixed.at);
  EXPECT_EQ(FormatDbTime(Now()), "2024-03-05 10:11:12.345+00:00");
  // Must come before the function ends, as the installed pointer refers to a local object.
  SetClockForTesting(nullptr);
  // Holds only when the system's clock is already past early March 2026.
  EXPECT_GT(Now(), fixed.at + years(2));

  // The tests' clock follows the system's and moves forward on demand: a later stamp
  // without a sleep.
  Time before;
  {
    // Installed for this block only; its destructor brings the system's clock back.
    testing::TestClock clock;
    before = Now();
    clock.Advance(milliseconds(1));
    EXPECT_GT(Now(), before);
    clock.Advance(hours(24));
    EXPECT_GE(Now(), before + hours(24));
  }
  // With the offset gone, the time is below the advanced reading again.
  EXPECT_LT(Now(), before + hours(24));
}

}  // namespace
}  // namespace tessarine::db
