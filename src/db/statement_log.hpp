// The statement log: every statement the service runs is written as one entry, its values
// inlined or left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>

#include "db/error.hpp"
#include "db/value.hpp"

namespace tessarine::db {

// Where the statement log goes; called with one whole entry.
using StatementSink = std::function<void(std::string_view entry)>;

// Whether the statement log is written.
enum class StatementLogging { kOff, kOn };

// Whether an entry shows the bound values in the SQL or only its placeholders (production
// mode: values may be personal; secrets are masked in either form).
enum class LoggedValues { kInlined, kPlaceholders };

// Writes one entry to `sink`, or to standard output (flushed) when `sink` is empty: "\r\n",
// the local date and time, the caller (`where`: folder/file:line), then the elapsed time,
// the rows (`rows` < 0: unknown, "-") and the SQL. Slow statements (a second or more) and
// failures (`error` non-null: its text) are flagged in red. Thread-safe; each thread reuses
// one buffer.
void LogStatement(const StatementSink& sink, LoggedValues values,
                  const std::source_location& where, std::chrono::steady_clock::duration elapsed,
                  int64_t rows, std::string_view sql, const Params& params,
                  const DbError* error);

}  // namespace tessarine::db
