// "/metrics": the process's metrics in the Prometheus text format, for this machine or for
// a scraper that presents the metrics token. The gauges read from the stored data are
// refreshed at most every few seconds, whatever the number of scrapers.
#include <chrono>
#include <mutex>

#include "core/metrics.hpp"
#include "core/settings.hpp"
#include "core/settings_table.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "domain/gauges.hpp"
#include "http/middleware.hpp"
#include "identity/session_cookie.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

constexpr auto kStoredGaugesMaxAge = std::chrono::seconds(5);

void plain(http::Response& res, int status, std::string body) {
  res.status = status;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("Cache-Control", "no-store");
  res.body = std::move(body);
}

// The bearer token of an "Authorization: Bearer <token>" header, or "".
std::string_view bearerOf(const http::Request& req) {
  std::string_view auth = core::Trim(req.headers.Get("Authorization"));
  constexpr std::string_view kScheme = "Bearer ";
  if (auth.size() <= kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(auth[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return {};
    }
  }
  return core::Trim(auth.substr(kScheme.size()));
}

class Scrape {
 public:
  Scrape(db::Database& db) : db_(db) {
    auto& reg = core::metrics::Registry::Default();
    build_ = &reg.Gauge("tessarine_build_info", "The running build: 1, labelled with its version.",
                        {"version", "commit"});
    build_->Set({core::Version(), core::CommitHash()}, 1);
    pool_ = &reg.Gauge("tessarine_db_pool_connections",
                       "Pooled database connections, by state (open, in_use).", {"state"});
    up_ = &reg.Gauge("tessarine_db_up", "1 when the last read of the stored gauges succeeded.");
    locks_ = &reg.Gauge("tessarine_workbook_locks_held", "Workbooks whose edit lock is held.");
    history_ = &reg.Gauge("tessarine_history_stored_bytes",
                          "Bytes the content history keeps, as stored (compressed).");
    sessions_ = &reg.Gauge(
        "tessarine_sessions_active",
        "Accounts signed in within one session lifetime (sessions live in cookies: an upper "
        "bound).");
    audit_ = &reg.Gauge("tessarine_audit_events", "Events kept in the audit trail.");
    // Present from the first scrape, at zero, so that rates and alerts see them begin.
    for (const char* outcome : {"commit", "rollback"}) {
      reg.Counter("tessarine_db_transactions_total", "Database transactions ended, by outcome.",
                  {"outcome"})
          .With({outcome});
    }
    reg.Counter("tessarine_content_saves_total", "Workbook content saves committed.").With({});
    reg.Counter("tessarine_content_saved_bytes_total", "Bytes of workbook content saved.").With({});
    reg.Counter("tessarine_login_throttled_total",
                "Log-ins refused by the throttle before a password check.")
        .With({});
    reg.Counter("tessarine_db_pool_waits_total",
                "Times a statement waited for a free pooled connection.")
        .With({});
    reg.Counter("tessarine_http_connections_refused_total",
                "Connections refused at once because the server or the address was full.")
        .With({});
    reg.Gauge("tessarine_http_connections_open", "Client connections open.").With({});
  }

  std::string Text() {
    auto pool = db_.Pool();
    pool_->Set({"open"}, static_cast<double>(pool.open));
    pool_->Set({"in_use"}, static_cast<double>(pool.inUse));
    refreshStored();
    return core::metrics::Registry::Default().Expose();
  }

 private:
  void refreshStored() {
    std::lock_guard lock(mutex_);  // one reader at a time; the others use its figures
    auto now = std::chrono::steady_clock::now();
    if (read_ && now - readAt_ < kStoredGaugesMaxAge) return;
    readAt_ = now;
    read_ = true;
    try {
      auto g = domain::ReadStoredGauges(domain::Scope::For(db_, nullptr),
                                        std::chrono::duration_cast<std::chrono::seconds>(
                                            identity::kSessionMaxAge));
      locks_->Set({}, static_cast<double>(g.LocksHeld));
      history_->Set({}, static_cast<double>(g.HistoryBytes));
      sessions_->Set({}, static_cast<double>(g.RecentSignIns));
      audit_->Set({}, static_cast<double>(g.AuditEvents));
      up_->Set({}, 1);
    } catch (const std::exception&) {
      // The figures of the last good read stay; the outage shows as db_up 0.
      up_->Set({}, 0);
    }
  }

  db::Database& db_;
  core::metrics::Family *build_, *pool_, *up_, *locks_, *history_, *sessions_, *audit_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point readAt_{};  // guarded by mutex_
  bool read_ = false;                               // guarded by mutex_
};

}  // namespace

void SetupMetricsHandlers(http::Router& root, const Deps& deps) {
  auto scrape = std::make_shared<Scrape>(deps.db);
  std::string token = core::TextSetting(deps.settings.env, "TESSARINE_METRICS_TOKEN");
  root.Get("/metrics", [scrape, token](http::Request& req, http::Response& res) {
    // The client's address after the trusted-proxy rule: a scraper elsewhere that reaches
    // the service through a proxy on this machine is not "this machine".
    bool local = http::IsLoopback(req.remoteAddr);
    if (!local) {
      if (token.empty()) {
        plain(res, 403, "metrics are served to this machine only\n");
        return;
      }
      if (!core::ConstantTimeEquals(bearerOf(req), token)) {
        res.headers.Set("WWW-Authenticate", "Bearer realm=\"metrics\"");
        plain(res, 401, "a valid metrics token is required\n");
        return;
      }
    }
    plain(res, 200, scrape->Text());
    res.headers.Set("Content-Type", std::string(core::metrics::kContentType));
  });
}

}  // namespace tessarine::service
