// The plain logger and AppLogger over spdlog.
#include "core/log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace tessarine::log {
namespace {

struct Loggers {
  std::shared_ptr<spdlog::logger> plain;
  std::shared_ptr<spdlog::logger> app;
  std::mutex observerMutex;
  std::function<void(Stream, std::string_view)> observer;  // guarded by observerMutex

  Loggers() {
    plain = std::make_shared<spdlog::logger>("plain",
                                             std::make_shared<spdlog::sinks::stderr_sink_mt>());
    plain->set_pattern("%Y/%m/%d %H:%M:%S %v");
    plain->flush_on(spdlog::level::trace);
    app = std::make_shared<spdlog::logger>("app",
                                           std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // AppLogger lines are formatted here, so the pattern is the bare message.
    app->set_pattern("%v");
    app->set_level(spdlog::level::info);
    app->flush_on(spdlog::level::info);
    // The logger's own failures go to standard error.
    app->set_error_handler([](const std::string& msg) {
      std::fprintf(stderr, "AppLogger error: %s\n", msg.c_str());
    });
  }

  void observe(Stream s, std::string_view line) {
    std::lock_guard lock(observerMutex);
    if (observer) observer(s, line);
  }
};

Loggers& loggers() {
  static Loggers* l = new Loggers();  // never destroyed: logging must work during exit
  return *l;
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

std::string shortCaller(const std::source_location& where) {
  std::string_view file = where.file_name();
  // Keep the last folder and the file name: "api/pipeline.cpp:120".
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = file.rfind('/', last - 1);
    if (prev != std::string_view::npos) file = file.substr(prev + 1);
  }
  return fmt::format("{}:{}", file, where.line());
}

void appLine(spdlog::level::level_enum level, std::string_view levelText, std::string_view msg,
             const nlohmann::ordered_json& fields, const std::source_location& where) {
  std::string line = fmt::format("{}\t{}\t{}\t{}", isoNow(), levelText, shortCaller(where), msg);
  if (fields.is_object() && !fields.empty()) {
    line += '\t';
    line += fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (level >= spdlog::level::err) {
    line += '\n';
    line += StackTrace(3);
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  auto& l = loggers();
  l.app->log(level, line);
  l.observe(Stream::kApp, line);
}

}  // namespace

void Println(std::string_view line) {
  auto& l = loggers();
  l.plain->info(line);
  l.observe(Stream::kPlain, line);
}

void Fatal(std::string_view line) {
  Println(line);
  loggers().plain->flush();
  std::fflush(stdout);
  std::_Exit(1);
}

void AppLogger::Info(std::string_view message, const nlohmann::ordered_json& fields,
                     std::source_location where) {
  appLine(spdlog::level::info, "INFO", message, fields, where);
}

void AppLogger::Error(std::string_view message, const nlohmann::ordered_json& fields,
                      std::source_location where) {
  appLine(spdlog::level::err, "ERROR", message, fields, where);
}

void AppLogger::Flush() { loggers().app->flush(); }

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

void SetObserver(std::function<void(Stream, std::string_view)> observer) {
  auto& l = loggers();
  std::lock_guard lock(l.observerMutex);
  l.observer = std::move(observer);
}

}  // namespace tessarine::log
