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

struct Observer {
  std::atomic<bool> set{false};
  std::mutex mutex;
  std::function<void(Stream, std::string_view)> fn;  // guarded by mutex
};

Observer& observer() {
  static Observer* o = new Observer();  // never destroyed: logging must work during exit
  return *o;
}

// Passes the entry from `from` on (without its line end) to the test observer, then writes
// it whole with its line end.
void emit(int fd, Stream stream, std::string& entry, size_t from = 0) {
  auto& o = observer();
  if (o.set.load(std::memory_order_acquire)) {
    std::lock_guard lock(o.mutex);
    if (o.fn) o.fn(stream, std::string_view(entry).substr(from));
  }
  entry += '\n';
  core::WriteEntry(fd, entry);
}

std::string isoNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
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
  if (z.size() == 5) z.insert(3, ":");
  return fmt::format("{}.{:03d}{}", buf, ms, z);
}


void appLine(bool error, std::string_view levelText, std::string_view msg,
             const nlohmann::ordered_json& fields, const std::source_location& where) {
  thread_local std::string line;
  line.clear();
  fmt::format_to(std::back_inserter(line), "{}\t{}\t{}\t{}", isoNow(), levelText,
                 ShortCaller(where), msg);
  if (fields.is_object() && !fields.empty()) {
    line += '\t';
    line += fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (error) {
    line += '\n';
    line += StackTrace(3);
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  emit(STDOUT_FILENO, Stream::kApp, line);
}

}  // namespace

std::string ShortCaller(const std::source_location& where) {
  std::string_view file = where.file_name();
  // Keep the last folder and the file name: "api/pipeline.cpp:120".
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = file.rfind('/', last - 1);
    if (prev != std::string_view::npos) file = file.substr(prev + 1);
  }
  return fmt::format("{}:{}", file, where.line());
}

void Println(std::string_view line) {
  thread_local std::string entry;
  entry.clear();
  entry += core::LocalStamp();
  entry += ' ';
  size_t from = entry.size();
  entry += line;
  emit(STDERR_FILENO, Stream::kPlain, entry, from);
}

void Fatal(std::string_view line) {
  Println(line);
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

std::string StackTrace(int skipFrames) {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = skipFrames; i < n; ++i) {
    std::string text = symbols ? symbols[i] : "?";
    // backtrace_symbols gives "binary(mangled+0x12) [0xaddr]": demangle the name.
    size_t open = text.find('('), plus = text.find('+', open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = text.substr(open + 1, plus - open - 1);
      int status = 0;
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
  std::free(symbols);
  return out;
}

void SetObserver(std::function<void(Stream, std::string_view)> fn) {
  auto& o = observer();
  std::lock_guard lock(o.mutex);
  o.set.store(static_cast<bool>(fn), std::memory_order_release);
  o.fn = std::move(fn);
}

}  // namespace tessarine::log
