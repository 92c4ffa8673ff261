// The one clock of all stored stamps and the two text forms of a time: the database form
// ("2024-03-05 10:11:12.345+00:00") and the JSON form ("2024-03-05T10:11:12.345Z").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::db {

// A UTC instant with millisecond precision.
using Time = std::chrono::sys_time<std::chrono::milliseconds>;

// The current time in UTC, truncated to whole milliseconds: the system's clock, or the clock
// a test installed (SetClockForTesting). Thread-safe.
Time Now();

// Where Now() reads the time when a test replaces the system's clock.
class Clock {
 public:
  virtual ~Clock() = default;
  // UTC, whole milliseconds. Called from any thread at once.
  virtual Time Now() const = 0;
};

// Test hook: Now() reads `clock` from here on; nullptr restores the system's clock. `clock`
// must outlive its installation. Production code never calls it (db/test_support.hpp's
// TestClock installs itself for the length of a test).
void SetClockForTesting(const Clock* clock);

// The "no time" value: 0001-01-01 00:00:00 UTC. Records start with it.
Time ZeroTime();
bool IsZero(Time t);

// "2024-03-05 10:11:12.345+00:00": the fraction without trailing zeros, none when zero.
std::string FormatDbTime(Time t);
// Reads the database form, and also a "T" separator, "Z" or any "+hh:mm"/"-hh:mm" offset,
// a missing offset (UTC) and fractions of any length (truncated to milliseconds). nullopt
// when the text is not a time.
std::optional<Time> ParseDbTime(std::string_view text);

// RFC 3339 in UTC: "2024-03-05T10:11:12.345Z", the fraction only as far as it has non-zero
// digits.
std::string FormatJSONTime(Time t);
// Reads RFC 3339 (any offset, any fraction length); nullopt when malformed.
std::optional<Time> ParseJSONTime(std::string_view text);

}  // namespace tessarine::db
