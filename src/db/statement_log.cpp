// The statement log: one entry per statement run, with its caller, time, rows and SQL.
#include "db/statement_log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <iterator>

#include "core/log.hpp"
#include "core/output.hpp"
#include "core/util.hpp"

namespace tessarine::db {

namespace {

// Appends the SQL with each "?" outside quotes replaced by its value's literal.
void appendInlined(std::string& out, std::string_view sql, const Params& params) {
  size_t next = 0;
  char quote = 0;
  size_t run = 0;  // start of the text not yet copied
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?' && next < params.size()) {
      out.append(sql.substr(run, i - run));
      out += params[next++].ToLiteral();
      run = i + 1;
    }
  }
  out.append(sql.substr(run));
}

constexpr const char* kReset = "\033[0m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kBlue = "\033[34;1m";
constexpr const char* kRed = "\033[31;1m";
constexpr const char* kMagenta = "\033[35m";

void writeStdout(std::string_view entry) { core::WriteEntry(STDOUT_FILENO, entry); }

}  // namespace

void LogStatement(const StatementSink& sink, LoggedValues values,
                  const std::source_location& where, std::chrono::steady_clock::duration elapsed,
                  int64_t rows, std::string_view sql, const Params& params,
                  const DbError* error) {
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  if (!sink && log::CurrentFormat() == log::Format::kJSON) {
    // A collector that reads JSON lines must be able to read standard output whole.
    std::string text;
    if (values == LoggedValues::kPlaceholders || params.empty()) {
      text = sql;
    } else {
      appendInlined(text, sql, params);
    }
    nlohmann::ordered_json fields{{"duration_ms", ms}};
    if (rows >= 0) fields["rows"] = rows;
    if (error != nullptr) fields["error"] = error->what();
    if (elapsed >= std::chrono::seconds(1)) fields["slow"] = true;
    log::JSONEntry(log::Stream::kApp, error != nullptr ? "ERROR" : "DEBUG", "sql", text,
                   log::ShortCaller(where), fields);
    return;
  }
  // One buffer per thread: the log runs for every statement, so it avoids fresh allocations.
  thread_local std::string entry;
  entry.clear();
  entry += "\r\n";
  entry += core::LocalStamp();
  entry += ' ';
  entry += kGreen;
  entry += log::ShortCaller(where);
  entry += kReset;
  if (error != nullptr) {
    fmt::format_to(std::back_inserter(entry), " {}{}{}", kMagenta, error->what(), kReset);
  } else if (elapsed >= std::chrono::seconds(1)) {
    fmt::format_to(std::back_inserter(entry), " {}SLOW SQL >= 1s{}", kRed, kReset);
  }
  entry += '\n';
  entry += error != nullptr ? kRed : kYellow;
  fmt::format_to(std::back_inserter(entry), "[{:.3f}ms] {}[rows:", ms, kBlue);
  if (rows < 0) {
    entry += '-';
  } else {
    fmt::format_to(std::back_inserter(entry), "{}", rows);
  }
  entry += ']';
  entry += kReset;
  entry += ' ';
  if (values == LoggedValues::kPlaceholders || params.empty()) {
    entry += sql;
  } else {
    appendInlined(entry, sql, params);
  }
  entry += '\n';
  if (sink) {
    sink(entry);
  } else {
    writeStdout(entry);
  }
}

}  // namespace tessarine::db
