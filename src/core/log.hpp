// The two process-wide loggers. Both are safe for concurrent use.
//  - The plain logger: lines on standard error prefixed with the local date and time
//    ("2024/03/05 10:11:12 text"); Fatal ends the process with status 1.
//  - AppLogger: structured entries on standard output, one line each:
//    time (ISO 8601, milliseconds, zone offset) TAB level TAB caller TAB message TAB fields
//    as JSON; error entries are followed by a stack trace. Flushed after every entry.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <source_location>
#include <string>
#include <string_view>

namespace tessarine::log {

void Println(std::string_view line);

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

// The current stack as text, one frame a line (symbol names demangled where known).
std::string StackTrace(int skipFrames = 1);

// Test seam: every line written by either logger (without its line end) is also passed to
// `observer`. Pass an empty function to remove it. Thread-safe.
enum class Stream { kPlain, kApp };
void SetObserver(std::function<void(Stream, std::string_view)> observer);

}  // namespace tessarine::log
