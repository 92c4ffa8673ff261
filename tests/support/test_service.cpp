// In-process service fixture.
#include "support/test_service.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "app/hooks.hpp"
#include "core/log.hpp"

namespace tessarine::testing {

std::filesystem::path MakeTempDir(std::string_view tag) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("tess-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TestService::TestService(TestServiceOptions options) {
  dir_ = options.dir;
  if (dir_.empty()) {
    dir_ = MakeTempDir("svc");
    ownsDir_ = true;
  }
  std::map<std::string, std::string> env = options.env;
  env.emplace("XDG_CONFIG_HOME", dir_.string());
  env.emplace("PORT", "0");
  settings_ = std::make_unique<core::Settings>();
  settings_->LoadFromEnvironment(core::Environment(env));
  hooks_ = std::make_unique<app::StartupHooks>();
  app::InstallDataHooks(*hooks_);
  if (options.configure) options.configure(*settings_, *hooks_);
  service_ = std::make_unique<app::Service>(*settings_, *hooks_);
  service_->Build();
  if (options.routes) options.routes(*service_);
  if (std::string err = service_->Start(); !err.empty()) throw std::runtime_error(err);
}

TestService::~TestService() {
  service_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  service_.reset();
  if (ownsDir_) std::filesystem::remove_all(dir_);
}

std::string TestService::Base() const {
  return std::string(service_->HTTPS() ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(service_->Port());
}

void SignIn(HttpClient& client, TestService& svc, const core::SessionUser& user) {
  http::Response sealed;
  svc.Service().runtime().sealer->WriteSessionCookie(sealed, user);
  std::string cookie(sealed.headers.Get("Set-Cookie"));
  size_t eq = cookie.find('='), semi = cookie.find(';');
  client.Cookies()["zqv_session"] = cookie.substr(eq + 1, semi - eq - 1);
  client.Get("/view/api/app/init");  // sets csrf_token
}

LogCapture::LogCapture() {
  log::SetObserver([this](log::Stream, std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() { log::SetObserver({}); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::Contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (auto& l : lines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tessarine::testing
