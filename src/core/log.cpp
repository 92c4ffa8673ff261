// The plain logger and AppLogger. Each entry is formatted in a per-thread buffer and written
// with one write(2): entries of concurrent threads never mix and the request path takes no
// lock.
#include "core/log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/output.hpp"

namespace tessarine::log {
namespace {

// The flag lets emit skip the mutex while no observer is installed, so ordinary logging takes no
// lock here.
struct Observer {
  std::atomic<bool> set{false};
  std::mutex mutex;
  std::function<void(Stream, std::string_view)> fn;  // guarded by mutex
};

std::atomic<Format> currentFormat{Format::kText};
// A view, not a copy: the characters given to a RequestIdScope must outlive that scope.
thread_local std::string_view requestId;

Observer& observer() {
  static Observer* o = new Observer();  // never destroyed: logging must work during exit
  return *o;
}

// Passes the entry from `from` on (without its line end) to the test observer, then writes
// it whole with its line end.
void emit(int fd, Stream stream, std::string& entry, size_t from = 0) {
  // The function is tested again under the mutex because it may have been removed after the flag
  // was read. It runs with the mutex held, so an observer must neither log nor call SetObserver.
  auto& o = observer();
  if (o.set.load(std::memory_order_acquire)) {
    std::lock_guard lock(o.mutex);
    if (o.fn) o.fn(stream, std::string_view(entry).substr(from));
  }
  // Added only after the observer has seen the entry. It changes the caller's buffer, so a reused
  // buffer has to be cleared or assigned before its next entry.
  entry += '\n';
  core::WriteEntry(fd, entry);
}

std::string isoNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  // The milliseconds come from the same instant as the seconds below, so the two parts cannot
  // straddle a second.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &tm);
  // ISO 8601 wants the offset as +hh:mm.
  std::string z(zone);
  // "+0100" becomes "+01:00"; a zone text of any other length is left as it is.
  if (z.size() == 5) z.insert(3, ":");
  return fmt::format("{}.{:03d}{}", buf, ms, z);
}

// "2024-03-05T10:11:12.345Z": the JSON lines' time, in UTC whatever the machine's zone.
std::string utcNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03d}Z", buf, ms);
}

// One JSON entry; `caller` and `stack` may be empty; `logger` empty names the stream's.
void jsonLine(int fd, Stream stream, std::string_view level, std::string_view msg,
              std::string_view caller, const nlohmann::ordered_json& fields,
              std::string_view stack, std::string_view logger = {}) {
  // An ordered object writes its keys in the order they are assigned, so the statements below fix
  // the layout of the line.
  nlohmann::ordered_json j;
  j["time"] = utcNow();
  j["level"] = level;
  if (logger.empty()) logger = stream == Stream::kPlain ? "plain" : "app";
  j["logger"] = logger;
  j["message"] = msg;
  if (!caller.empty()) j["caller"] = caller;
  if (!requestId.empty()) j["request_id"] = requestId;
  if (fields.is_object() && !fields.empty()) j["fields"] = fields;
  if (!stack.empty()) j["stacktrace"] = stack;
  thread_local std::string line;
  // Text that is not UTF-8 (a client's bytes in a path) is replaced, never dropped whole.
  line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  emit(fd, stream, line);
}

void appLine(bool error, std::string_view levelText, std::string_view msg,
             const nlohmann::ordered_json& fields, const std::source_location& where) {
  if (currentFormat.load(std::memory_order_relaxed) == Format::kJSON) {
    // The three skipped frames are StackTrace, appLine and AppLogger::Error, so the trace starts
    // at the code that logged, provided none of them is inlined. A new call layer in between
    // changes this number, here and in the text branch.
    std::string stack = error ? StackTrace(3) : std::string();
    if (!stack.empty() && stack.back() == '\n') stack.pop_back();
    jsonLine(STDOUT_FILENO, Stream::kApp, levelText, msg, ShortCaller(where), fields, stack);
    return;
  }
  thread_local std::string line;
  line.clear();
  fmt::format_to(std::back_inserter(line), "{}\t{}\t{}\t{}", isoNow(), levelText,
                 ShortCaller(where), msg);
  if (!requestId.empty()) {
    // Works on a copy because the caller's fields are const. Fields that are not an object give
    // way to an empty one, and a "request_id" already among them is overwritten.
    nlohmann::ordered_json withId = fields.is_object() ? fields : nlohmann::ordered_json::object();
    withId["request_id"] = requestId;
    line += '\t';
    line += withId.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if (fields.is_object() && !fields.empty()) {
    line += '\t';
    line += fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // The trace joins the same buffer, so an error entry of several lines still goes out through one
  // emit call.
  if (error) {
    line += '\n';
    line += StackTrace(3);
    // StackTrace ends each frame with a line end and emit adds its own; without this an empty line
    // would follow the entry.
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  emit(STDOUT_FILENO, Stream::kApp, line);
}

}  // namespace

std::string ShortCaller(const std::source_location& where) {
  std::string_view file = where.file_name();
  // Keep the last folder and the file name: "api/pipeline.cpp:120".
  size_t last = file.rfind('/');
  // The test for last > 0 keeps last - 1 from wrapping around. For "/src/api/pipeline.cpp" the
  // last slash is at 8 and the one before at 4, which leaves "api/pipeline.cpp"; a path with fewer
  // than two slashes stays whole.
  if (last != std::string_view::npos && last > 0) {
    size_t prev = file.rfind('/', last - 1);
    if (prev != std::string_view::npos) file = file.substr(prev + 1);
  }
  return fmt::format("{}:{}", file, where.line());
}

// An empty `logger` falls back to the stream's own name, "plain" or "app".
void JSONEntry(Stream stream, std::string_view level, std::string_view logger,
               std::string_view message, std::string_view caller,
               const nlohmann::ordered_json& fields) {
  jsonLine(stream == Stream::kPlain ? STDERR_FILENO : STDOUT_FILENO, stream, level, message,
           caller, fields, {}, logger);
}

void SetFormat(Format format) { currentFormat.store(format, std::memory_order_relaxed); }
Format CurrentFormat() { return currentFormat.load(std::memory_order_relaxed); }

// The match is exact and case-sensitive: "JSON" gives nullopt.
std::optional<Format> ParseFormat(std::string_view text) {
  if (text.empty() || text == "text") return Format::kText;
  if (text == "json") return Format::kJSON;
  return std::nullopt;
}

// The old id is saved before the new one replaces it. Scopes must end in reverse order, on the
// thread that opened them, or the wrong id comes back.
RequestIdScope::RequestIdScope(std::string_view id) : previous_(requestId) { requestId = id; }
RequestIdScope::~RequestIdScope() { requestId = previous_; }
std::string_view CurrentRequestId() { return requestId; }

// The default JSON value is null, not an object, so no "fields" key is written.
void Println(std::string_view line) { Println(line, nlohmann::ordered_json()); }

void Println(std::string_view line, const nlohmann::ordered_json& fields) {
  if (currentFormat.load(std::memory_order_relaxed) == Format::kJSON) {
    jsonLine(STDERR_FILENO, Stream::kPlain, "INFO", line, {}, fields, {});
    return;
  }
  thread_local std::string entry;
  entry.clear();
  entry += core::LocalStamp();
  entry += ' ';
  // Marks where the text starts after the time stamp, so the observer receives the line alone.
  size_t from = entry.size();
  entry += line;
  emit(STDERR_FILENO, Stream::kPlain, entry, from);
}

void Fatal(std::string_view line) {
  if (currentFormat.load(std::memory_order_relaxed) == Format::kJSON) {
    jsonLine(STDERR_FILENO, Stream::kPlain, "FATAL", line, {}, {}, {});
  } else {
    Println(line);
  }
  // _Exit does not flush stdio buffers, so output that other code left in stdout would be lost
  // without this.
  std::fflush(stdout);
  std::_Exit(1);
}

void AppLogger::Info(std::string_view message, const nlohmann::ordered_json& fields,
                     std::source_location where) {
  appLine(false, "INFO", message, fields, where);
}

void AppLogger::Warn(std::string_view message, const nlohmann::ordered_json& fields,
                     std::source_location where) {
  appLine(false, "WARN", message, fields, where);
}

void AppLogger::Error(std::string_view message, const nlohmann::ordered_json& fields,
                      std::source_location where) {
  appLine(true, "ERROR", message, fields, where);
}

// Entries are written when logged; what remains is output of other writers on stdout.
void AppLogger::Flush() { std::fflush(stdout); }

// Captures at most 64 frames, the skipped ones included; deeper stacks are cut at the outer end.
std::string StackTrace(int skipFrames) {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = skipFrames; i < n; ++i) {
    // backtrace_symbols returns null when it cannot allocate; each frame then reads "?".
    std::string text = symbols ? symbols[i] : "?";
    // backtrace_symbols gives "binary(mangled+0x12) [0xaddr]": demangle the name.
    size_t open = text.find('('), plus = text.find('+', open);
    // The last condition rules out frames without a name, such as "binary(+0x12)", where nothing
    // stands between the parenthesis and the plus.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = text.substr(open + 1, plus - open - 1);
      int status = 0;
      // Fails with a nonzero status for names that are not mangled C++ names, such as "main";
      // those stay as they are. The result is allocated with malloc, hence the free below, which
      // accepts null.
      char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && demangled) {
        text = text.substr(0, open + 1) + demangled + text.substr(plus);
      }
      std::free(demangled);
    }
    out += '\t';
    out += text;
    out += '\n';
  }
  // The array and its strings are one allocation, so a single free releases them all.
  std::free(symbols);
  return out;
}

// Takes the mutex that emit holds while it calls the observer. Once this returns, the previous
// observer is not running and will not be called again, so what it captured by reference may be
// destroyed.
void SetObserver(std::function<void(Stream, std::string_view)> fn) {
  auto& o = observer();
  std::lock_guard lock(o.mutex);
  o.set.store(static_cast<bool>(fn), std::memory_order_release);
  o.fn = std::move(fn);
}

}  // namespace tessarine::log
