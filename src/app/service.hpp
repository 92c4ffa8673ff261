// The service: the start-up sequence that assembles the router, the hooks through which the
// database, schema, TLS and desktop layers plug in, and the listener with its graceful
// shutdown. The process entry (app.hpp) drives one Service; tests start several in one
// process, each on its own port and configuration folder.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "api/pipeline.hpp"
#include "core/settings.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "identity/google.hpp"
#include "identity/guards.hpp"
#include "identity/session_cookie.hpp"
#include "webapp/webapp.hpp"

namespace tessarine::db {
class Database;
}
namespace tessarine::domain::live {
class Feed;
}
namespace tessarine::service {
class LiveStreams;
class AuditExports;
}

namespace tessarine::app {

class TrashSweep;
class AuditSweep;

// What the layers share at run time. Built by Service; outlives every request.
struct Runtime {
  core::Settings& settings;
  std::unique_ptr<identity::SessionSealer> sealer{};
  std::unique_ptr<api::Pipeline> pipeline{};
  std::unique_ptr<identity::AccountCheck> accounts{};
  std::unique_ptr<identity::Guards> guards{};
  std::shared_ptr<db::Database> db{};  // set by DatabaseInitHook
  std::string ServiceURL{};
  // Google ID tokens; tests replace its key source with a local one.
  std::shared_ptr<identity::GoogleVerifier> google{};
  // The one-time set-up address ("<scheme>://localhost:<port>/setup?token=...") while the
  // installation has no active administrator, else "". Set by the service; callable once
  // it listens, from any thread (the desktop opens it at its first start).
  std::function<std::string()> SetupAddress{};
};

using ServerHandle = std::shared_ptr<http::Server>;

// What a listener serves: every request goes to `handler`; `bodyRule` decides from a
// request's head how its body is read (empty: every body, up to the server's own limit).
struct Serving {
  http::Handler handler;
  std::function<http::BodyRule(const http::Request&)> bodyRule;

  Serving(http::Handler h, std::function<http::BodyRule(const http::Request&)> rule = {})
      : handler(std::move(h)), bodyRule(std::move(rule)) {}
  template <class F>
  requires std::is_invocable_v<F&, http::Request&, http::Response&> Serving(F&& f)
      : handler(std::forward<F>(f)) {}  // NOLINT: a plain handler serves alone
};

// Start-up hooks: function slots the layers fill before the entry runs; empty means skip.
struct StartupHooks {
  std::function<void(Runtime&)> DatabaseInitHook;
  std::function<void(Runtime&)> AfterInitHook;
  std::function<void(Runtime&)> SchemaMigrateHook;
  // (address, what to serve) -> a running server, or the error (e.g. a failed bind), serving
  // HTTPS.
  std::function<std::expected<ServerHandle, std::string>(const std::string&, Serving, Runtime&)>
      TLSListenHook;
  std::function<void(Runtime&)> RunDesktopHook;
  // The account check behind the guards. Empty: identity::AccountCheck with the cache time
  // of TESSARINE_ACCOUNT_CACHE_MS.
  std::function<std::unique_ptr<identity::AccountCheck>(const core::Settings&)> AccountCheckHook;
  // At shutdown, once requests are drained and before the database closes: ends the work
  // that still writes to it (the desktop's backup schedule).
  std::function<void()> BeforeCloseHook;
  // (address, the listen error) -> exit status: the address is taken by another program; the
  // hook tells the person what holds it. Empty: the browser opens there and the error is fatal.
  std::function<int(const std::string&, const std::string&)> PortTakenHook;
};

class Service {
 public:
  Service(core::Settings& settings, StartupHooks& hooks);
  ~Service();

  // Start-up steps up to the address: log lines, router and middleware, the index page, the
  // client files, the database, Oinit, AfterInitHook, the identity routes and the API.
  // Fatal log (status 1) when the index page is missing.
  void Build();

  // "localhost:4442"; "0.0.0.0:port" in production without TLS; port 4443 with TLS.
  const std::string& Address() const { return address_; }
  const std::string& ServiceURL() const { return runtime_.ServiceURL; }
  bool HTTPS() const { return static_cast<bool>(hooks_.TLSListenHook); }

  // Binds and starts serving (HTTPS through TLSListenHook). Returns "" or the listen error.
  // Does not block.
  std::string Start();
  // Blocks until serving ends.
  void Wait();
  // The running server, or null before Start succeeded.
  ServerHandle Server() const;
  // Graceful shutdown until `deadline`; "" or the error. A service never started is done.
  std::string Shutdown(std::chrono::steady_clock::time_point deadline);
  uint16_t Port() const;

  // Listen somewhere else than the address the start-up chose (tests: an ephemeral port
  // instead of the fixed HTTPS one). Call between Build and Start.
  void OverrideAddress(std::string address) { address_ = std::move(address); }

  http::Router& router() { return *router_; }
  Runtime& runtime() { return runtime_; }
  // The audit trail's exports (from Build).
  service::AuditExports& auditExports() { return *exports_; }

  // Runtime::SetupAddress: the same token for the life of the process (a new one once it
  // expired); "" when an active admin exists or the database cannot tell.
  std::string SetupAddress();

 private:
  core::Settings& settings_;
  StartupHooks& hooks_;
  Runtime runtime_;
  // Declared before the server: their streams end before they go (the feed first, whose
  // streams count in the streams' table).
  std::unique_ptr<service::LiveStreams> live_;
  std::unique_ptr<domain::live::Feed> feed_;
  // Before the database: its exports' threads read it.
  std::unique_ptr<service::AuditExports> exports_;
  std::shared_ptr<http::Router> router_;
  std::unique_ptr<webapp::WebApp> webapp_;
  std::string address_;
  int auditDays_ = 365;
  std::unique_ptr<AuditSweep> auditSweep_;  // from Start; touched by Start and the destructor
  mutable std::mutex mutex_;
  ServerHandle server_;     // guarded by mutex_
  std::string setupToken_;  // guarded by mutex_
  // Last: stopped before the database it sweeps is let go.
  std::unique_ptr<TrashSweep> trashSweep_;
};

// False only for requests answered from memory (client files); everything else may block
// and runs on the server's worker threads.
bool MayBlock(const http::Request& req);

// Opens `url` in the user's default browser (xdg-open, spawned with an argument vector).
void OpenBrowser(const std::string& url);

}  // namespace tessarine::app
