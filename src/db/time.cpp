// The clock and the text forms of stored and serialised times.
#include "db/time.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cctype>

namespace tessarine::db {
namespace {

using namespace std::chrono;

// "YYYY-MM-DD?HH:MM:SS" then the fraction (".345", without trailing zeros) as one text.
// "YYYY-MM-DD<sep>hh:mm:ss[.fff]<suffix>", the fraction without trailing zeros and left out
// when zero. Written by hand: lists format two times for each of thousands of records.
std::string formatParts(Time t, char sep, std::string_view suffix) {
  // floor rounds towards the past, so the time of day is never negative even before 1970: one
  // millisecond before the epoch gives 1969-12-31 and 23:59:59.999.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  int year = int(ymd.year());
  int ms = static_cast<int>(hms.subseconds().count());
  // The quick path below writes exactly four year digits; year 12024 would pass 120 to `two`,
  // whose first character would then not be a digit. Such years go through fmt, which widens the
  // field.
  if (year < 0 || year > 9999) {
    std::string out =
        fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", year, unsigned(ymd.month()),
                    unsigned(ymd.day()), sep, hms.hours().count(), hms.minutes().count(),
                    hms.seconds().count());
    if (ms != 0) {
      // ms is not zero here, so a non-zero digit stops the trimming before the point: 340 gives
      // ".34".
      std::string frac = fmt::format(".{:03d}", ms);
      while (frac.back() == '0') frac.pop_back();
      out += frac;
    }
    return out += suffix;
  }
  // At most 23 characters are used: 19 for date and time, 4 for the fraction. The suffix goes
  // straight into the string.
  char buf[24];
  char* p = buf;
  // Holds for 0 to 99 only, which is why the year is split into two halves, 2024 into 20 and 24.
  auto two = [&p](unsigned v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(static_cast<unsigned>(year) / 100);
  two(static_cast<unsigned>(year) % 100);
  *p++ = '-';
  two(unsigned(ymd.month()));
  *p++ = '-';
  two(unsigned(ymd.day()));
  *p++ = sep;
  two(static_cast<unsigned>(hms.hours().count()));
  *p++ = ':';
  two(static_cast<unsigned>(hms.minutes().count()));
  *p++ = ':';
  two(static_cast<unsigned>(hms.seconds().count()));
  // Leading zeros stay and trailing ones go: 5 gives ".005", 300 gives ".3".
  if (ms != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + ms / 100);
    *p++ = static_cast<char>('0' + ms / 10 % 10);
    *p++ = static_cast<char>('0' + ms % 10);
    while (p[-1] == '0') --p;
  }
  std::string out;
  out.reserve(static_cast<size_t>(p - buf) + suffix.size());
  out.append(buf, p);
  return out += suffix;
}

// Reads `n` digits at `pos`; false when they are not all digits.
bool digits(std::string_view s, size_t& pos, size_t n, int& value) {
  // `pos` moves only on success; after a failure `value` may hold part of a number and must not be
  // used.
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    // The cast matters: isdigit is undefined for negative values, which a plain char may have for
    // non-ASCII bytes.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Shared parser. `offsetRequired` and the accepted separators differ between the forms.
std::optional<Time> parse(std::string_view s, bool offsetRequired, bool blankAllowed) {
  size_t pos = 0;
  int y, mo, d, h, mi, sec;
  if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, d))
    return std::nullopt;
  // Guards the read of the separator below; a date alone is refused.
  if (pos >= s.size()) return std::nullopt;
  char sep = s[pos++];
  if (!(sep == 'T' || sep == 't' || (blankAllowed && sep == ' '))) return std::nullopt;
  if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, sec))
    return std::nullopt;
  int ms = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // Runs 100, 10, 1, then 0, so digits past the third add nothing and cannot overflow: ".3456"
    // gives 345, ".5" gives 500.
    int scale = 100;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      ms += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point without digits after it is refused.
    if (pos == start) return std::nullopt;
  }
  int offsetMinutes = 0;
  if (pos == s.size()) {
    if (offsetRequired) return std::nullopt;
  } else if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    // The sign is kept apart so that it covers the minutes too: "-05:30" becomes -330.
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om))
      return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  // Anything left after the offset makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() turns away dates such as 30 February before they are converted. Second 60, a leap second,
  // is let through and rolls over: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  Time t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + milliseconds{ms};
  // The text holds local time, which is UTC plus the offset, so the offset is taken away: 10:11 at
  // +02:00 is 08:11 UTC.
  return t - minutes{offsetMinutes};
}

}  // namespace

namespace {
// The one seam of the stamps' clock: null in production, so Now() costs one relaxed-enough
// load beside the system call.
std::atomic<const Clock*> gTestClock{nullptr};
}  // namespace

Time Now() {
  if (const Clock* c = gTestClock.load(std::memory_order_acquire)) return c->Now();
  return floor<milliseconds>(system_clock::now());
}

void SetClockForTesting(const Clock* clock) { gTestClock.store(clock, std::memory_order_release); }

// Year 1 lies within the four-digit range, so this value formats and parses like other times.
Time ZeroTime() { return sys_days{year{1} / January / 1}; }

bool IsZero(Time t) { return t == ZeroTime(); }

// The suffix can be fixed because a Time is already in UTC.
std::string FormatDbTime(Time t) { return formatParts(t, ' ', "+00:00"); }

std::optional<Time> ParseDbTime(std::string_view text) {
  return parse(text, /*offsetRequired=*/false, /*blankAllowed=*/true);
}

std::string FormatJSONTime(Time t) { return formatParts(t, 'T', "Z"); }

// Stricter than the database form: without an offset, or with a blank as separator, the text is
// refused.
std::optional<Time> ParseJSONTime(std::string_view text) {
  return parse(text, /*offsetRequired=*/true, /*blankAllowed=*/false);
}

}  // namespace tessarine::db
