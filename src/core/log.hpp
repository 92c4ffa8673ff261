// The two process-wide loggers. Both are safe for concurrent use.
//  - The plain logger: lines on standard error prefixed with the local date and time
//    ("2024/03/05 10:11:12 text"); Fatal ends the process with status 1.
//  - AppLogger: structured entries on standard output, one line each:
//    time (ISO 8601, milliseconds, zone offset) TAB level TAB caller TAB message TAB fields
//    as JSON; error entries are followed by a stack trace. Flushed after every entry.
// With the JSON format (SetFormat) both write every entry as one JSON object a line instead;
// either way, an entry written while a request runs on the thread names its request id.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <source_location>
#include <string>
#include <string_view>

namespace tessarine::log {

// How entries are written. kText: the forms above. kJSON: one object a line,
//   {"time","level","logger","message","caller","request_id","fields","stacktrace"}
// with "time" in RFC 3339 UTC with milliseconds ("2024-03-05T10:11:12.345Z"), "logger"
// "plain" or "app", and "caller", "request_id", "fields" and "stacktrace" only when there
// are some. Set once at start-up, before requests are served (read without a lock).
enum class Format { kText, kJSON };
void SetFormat(Format format);
Format CurrentFormat();
// "text" or "" -> kText, "json" -> kJSON, anything else nullopt.
std::optional<Format> ParseFormat(std::string_view text);

// The request whose work the calling thread does while the object lives: every entry either
// logger writes on this thread meanwhile carries `id`. Nests (the previous id comes back).
class RequestIdScope {
 public:
  explicit RequestIdScope(std::string_view id);
  ~RequestIdScope();
  RequestIdScope(const RequestIdScope&) = delete;
  RequestIdScope& operator=(const RequestIdScope&) = delete;

 private:
  std::string_view previous_;
};
// The request id of the calling thread's RequestIdScope, or "".
std::string_view CurrentRequestId();

void Println(std::string_view line);
// A plain line with fields: the text format writes `line` only, the JSON format adds the
// fields (the access log's method, path, status...).
void Println(std::string_view line, const nlohmann::ordered_json& fields);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Println(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line and ends the process with status 1 (no destructors run).
[[noreturn]] void Fatal(std::string_view line);

template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  Fatal(fmt::format(format, std::forward<Args>(args)...));
}

// The caller as log lines name it: the last folder, the file name and the line
// ("api/pipeline.cpp:120").
std::string ShortCaller(const std::source_location& where);

class AppLogger {
 public:
  static void Info(std::string_view message, const nlohmann::ordered_json& fields = {},
                   std::source_location where = std::source_location::current());
  // Something went wrong and was dealt with (a database transaction tried again): no stack.
  static void Warn(std::string_view message, const nlohmann::ordered_json& fields = {},
                   std::source_location where = std::source_location::current());
  static void Error(std::string_view message, const nlohmann::ordered_json& fields = {},
                    std::source_location where = std::source_location::current());
  static void Flush();
};

enum class Stream;
// One JSON entry on `stream`'s descriptor whatever the format (other writers of the two
// streams use it in the JSON format: the statement log, as logger `logger`).
void JSONEntry(Stream stream, std::string_view level, std::string_view logger,
               std::string_view message, std::string_view caller,
               const nlohmann::ordered_json& fields);

// The current stack as text, one frame a line (symbol names demangled where known).
std::string StackTrace(int skipFrames = 1);

// Test seam: every line written by either logger (without its line end) is also passed to
// `observer`. Pass an empty function to remove it. Thread-safe.
enum class Stream { kPlain, kApp };
void SetObserver(std::function<void(Stream, std::string_view)> observer);

}  // namespace tessarine::log
