// The start-up sequence and the listener.
#include "app/service.hpp"

#include <thread>

#include "app/audit_sweep.hpp"
#include "app/server_limits.hpp"
#include "app/trash_sweep.hpp"
#include "app/shared_key.hpp"
#include "core/embedded.hpp"
#include "core/log.hpp"
#include "core/open_url.hpp"
#include "core/settings_table.hpp"
#include "db/db.hpp"
#include "http/middleware.hpp"
#include "domain/live.hpp"
#include "domain/users.hpp"
#include "identity/admin_setup.hpp"
#include "identity/logout.hpp"
#include "service/audit_export.hpp"
#include "service/live.hpp"
#include "service/routes.hpp"
#include "webapp/security_headers.hpp"

namespace tessarine::app {

// Assembles the web service and runs its listener. Build must come first: it fills runtime_ with
// the session, account and database objects, sets up the router and settles the address, which
// Start then uses to open either the TLS listener or the plain one. A started server is published
// in server_ under mutex_, and Wait, Shutdown and Port work on a copy of that handle from
// whichever thread calls them. The same mutex guards the cached setup token.
Service::Service(core::Settings& settings, StartupHooks& hooks)
    : settings_(settings), hooks_(hooks), runtime_{.settings = settings} {}

Service::~Service() {
  Shutdown(std::chrono::steady_clock::now());
  auditSweep_.reset();
  // The server's threads end here unless someone else still holds the server: a stream
  // closing on them reaches the feed, which goes with this service.
  ServerHandle last;
  {
    std::lock_guard lock(mutex_);
    last = std::move(server_);
  }
  // Outside the lock: a handler still running may ask this service for its address.
  last.reset();
}

void Service::Build() {
  log::Printf("{}: {}", settings_.AppName, core::BuildVersion());
  log::Println("Starting Tessarine server ...");

  runtime_.sealer = std::make_unique<identity::SessionSealer>(identity::LoadSessionKey(settings_));
  runtime_.pipeline = std::make_unique<api::Pipeline>(
      settings_, [&sealer = *runtime_.sealer](const http::Request& req) {
        return sealer.CSRFTokenFor(req);
      });
  // A 401 means the session cookie is no good (absent, lapsed, its account deactivated or
  // the session ended): the browser is told to drop it.
  runtime_.pipeline->OnLoginRequired([](const http::Request& req, http::Response& res) {
    if (identity::SessionSealer::HasSessionCookie(req)) {
      identity::SessionSealer::ExpireSessionCookie(res);
    }
  });
  runtime_.accounts =
      hooks_.AccountCheckHook
          ? hooks_.AccountCheckHook(settings_)
          : std::make_unique<identity::AccountCheck>(identity::AccountCacheSetting(settings_));
  runtime_.guards = std::make_unique<identity::Guards>(*runtime_.sealer, *runtime_.accounts);
  runtime_.google =
      std::make_shared<identity::GoogleVerifier>(std::make_shared<identity::HttpGoogleKeySource>());

  // The client files carry the start time as their modification time.
  auto startTime = std::chrono::system_clock::now();
  router_ = std::make_shared<http::Router>();
  http::TrustedProxies trusted;
  try {
    trusted = http::TrustedProxies::Parse(core::TextSetting(settings_.env, "TRUSTED_PROXIES"));
  } catch (const std::invalid_argument& e) {
    log::Fatalf("TRUSTED_PROXIES: {}", e.what());
  }
  router_->Use(http::RequestID(trusted));
  router_->Use(http::RequestMetrics());
  router_->Use(http::RealIP(std::move(trusted), HTTPS() ? "https" : "http"));
  router_->Use(http::AccessLog({std::begin(service::kHealthPaths), std::end(service::kHealthPaths)}));
  router_->Use(webapp::SecurityHeaders(settings_));
  router_->Use(http::Recoverer());

  const embedded::EmbeddedFile* index = embedded::Find(embedded::Dist(), "index.html");
  if (index == nullptr) log::Fatal("open dist/index.html: file does not exist");
  webapp_ = std::make_unique<webapp::WebApp>(settings_, *runtime_.guards, std::string(index->data),
                                             startTime);

  auditDays_ = AuditDaysSetting(settings_.env);
  if (!hooks_.DatabaseInitHook) log::Fatal("no database: DatabaseInitHook is not installed");
  hooks_.DatabaseInitHook(runtime_);
  if (!runtime_.db) log::Fatal("no database: DatabaseInitHook opened none");
  webapp_->SetDefaults(webapp::Oinit(settings_));
  if (hooks_.AfterInitHook) hooks_.AfterInitHook(runtime_);
  CheckSharedSessionKey(settings_, *runtime_.db, *runtime_.sealer);
  // The schema is current now.
  trashSweep_ = std::make_unique<TrashSweep>(runtime_.db);

  service::Deps deps{settings_, *runtime_.pipeline, *runtime_.guards, *runtime_.sealer,
                     *runtime_.db};
  feed_ = std::make_unique<domain::live::Feed>(*runtime_.db);
  live_ = std::make_unique<service::LiveStreams>(deps, *feed_);
  deps.live = live_.get();
  exports_ = std::make_unique<service::AuditExports>(*runtime_.db);
  deps.exports = exports_.get();
  service::SetupRoutes(*router_, deps, {*webapp_, *runtime_.accounts, *runtime_.google});

  // Address and service URL.
  std::string host = settings_.ProductionMode && !HTTPS() ? "0.0.0.0" : "localhost";
  std::string port =
      HTTPS() ? "4443" : std::to_string(core::WholeSetting(settings_.env, "PORT"));
  address_ = host + ":" + port;
  runtime_.ServiceURL = std::string(HTTPS() ? "https" : "http") + "://" + address_;
  runtime_.SetupAddress = [this] { return SetupAddress(); };
}

std::string Service::SetupAddress() {
  try {
    // An empty result means there is no address to offer: an active administrator exists, or the
    // query failed and was logged.
    if (domain::HasActiveAdmin(domain::Scope::For(*runtime_.db, nullptr))) return {};
  } catch (const std::exception& e) {
    log::Printf("cannot tell whether an administrator exists: {}", e.what());
    return {};
  }
  auto now = std::chrono::system_clock::now();
  std::string token;
  {
    std::lock_guard lock(mutex_);
    // Renewed a minute before it expires, so that an address handed out stays usable.
    if (setupToken_.empty() ||
        !identity::SetupTokenValid(*runtime_.sealer, setupToken_, now + std::chrono::minutes(1))) {
      setupToken_ = identity::NewSetupToken(*runtime_.sealer, now);
    }
    // Copied out so that the lock ends with this block: Port() below takes mutex_ as well.
    token = setupToken_;
  }
  // The address a browser on this machine opens, whatever interface the service binds.
  uint16_t port = Port();
  // Before a server is published Port() gives 0, and the text after the last colon of address_ is
  // used instead: "localhost:4442" yields "4442".
  std::string portText = port != 0 ? std::to_string(port) : address_.substr(address_.rfind(':') + 1);
  return std::string(HTTPS() ? "https" : "http") + "://localhost:" + portText +
         "/setup?token=" + token;
}

bool MayBlock(const http::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return true;
  std::string_view path = req.path;
  if (path.starts_with("/view/") || path.starts_with("/oauth2/")) return true;
  if (path == "/") return false;
  // Client files are answered from memory.
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return true;
  return !webapp::IsClientFileType(path.substr(dot + 1));
}

std::string Service::Start() {
  // Every request's context carries the open database, where GetDB finds it.
  // and the live feed, which its changes are published to.
  http::Handler handler = [router = router_, db = runtime_.db, feed = feed_.get()](
                              http::Request& q, http::Response& r) {
    q.ctx = domain::live::WithFeed(db::WithDatabase(q.ctx, *db), *feed);
    router->Serve(q, r);
  };
  // Bodies are read only as far as their route takes them.
  Serving serving(std::move(handler), [router = router_](const http::Request& req) {
    return router->BodyRuleFor(req);
  });
  ServerHandle server;
  if (HTTPS()) {
    auto result = hooks_.TLSListenHook(address_, std::move(serving), runtime_);
    if (!result) return result.error();
    server = *result;
  } else {
    size_t colon = address_.rfind(':');
    http::ServerOptions options;
    options.host = address_.substr(0, colon);
    options.port = address_.substr(colon + 1);
    options.mayBlock = MayBlock;
    options.bodyRule = std::move(serving.bodyRule);
    ApplyServerLimits(settings_.env, options);
    options.signedIn = SignedInTest(*runtime_.sealer);
    server = std::make_shared<http::Server>(options, std::move(serving.handler));
    if (std::string err = server->Listen(); !err.empty()) return err;
    server->Start();
  }
  if (!auditSweep_) auditSweep_ = std::make_unique<AuditSweep>(*runtime_.db, auditDays_);
  std::lock_guard lock(mutex_);
  server_ = std::move(server);
  return {};
}

void Service::Wait() {
  if (auto s = Server()) s->Wait();
}

// Hands out a copy, so that callers do not hold mutex_ while they use the server; a long Wait()
// would otherwise block Shutdown().
ServerHandle Service::Server() const {
  std::lock_guard lock(mutex_);
  return server_;
}

// An empty string also covers the case of no published server.
std::string Service::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto s = Server();
  if (!s) return {};
  return s->Shutdown(deadline);
}

uint16_t Service::Port() const {
  auto s = Server();
  return s ? s->Port() : 0;
}

void OpenBrowser(const std::string& url) {
  if (!core::OpenURL(url)) log::Printf("could not open the browser at {}", url);
}

}  // namespace tessarine::app
