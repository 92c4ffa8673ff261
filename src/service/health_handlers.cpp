// The health endpoints a load balancer polls: "/healthz" (the process answers) and
// "/readyz" (the database can take a write now). Plain text, no session, no cookie, no access-log line.
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "db/db.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

void plain(http::Response& res, int status, std::string body) {
  res.status = status;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("Cache-Control", "no-store");
  res.body = std::move(body);
}

// One database probe at a time, shared by every poll that arrives while it runs: a poll
// never opens more than one connection, and a database that hangs ties up one thread only.
class ReadinessProbe : public std::enable_shared_from_this<ReadinessProbe> {
 public:
  explicit ReadinessProbe(db::Database& db) : db_(db) {}

  // The probe's outcome ("" when the database can take a write now, else what stands in
  // the way), or nullopt when it has not answered within `limit`.
  std::optional<std::string> Check(std::chrono::milliseconds limit) {
    std::shared_future<std::string> running;
    {
      std::lock_guard lock(mutex_);
      if (!pending_.valid() ||
          pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        auto promise = std::make_shared<std::promise<std::string>>();
        pending_ = promise->get_future().share();
        // Detached: a probe that outlives its poll finishes on its own, keeping the probe
        // alive; the database outlives every thread of the service's requests.
        std::thread([self = shared_from_this(), promise] {
          std::string outcome;
          try {
            outcome = self->db_.Readiness();
          } catch (const std::exception& e) {
            outcome = e.what();
          }
          self->noteChange(outcome);
          promise->set_value(outcome);
        }).detach();
      }
      running = pending_;
    }
    if (running.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return running.get();
  }

 private:
  // The reason goes to the log once, when readiness changes, not at every poll.
  void noteChange(const std::string& outcome) {
    std::lock_guard lock(mutex_);
    if (outcome == last_) return;
    if (outcome.empty()) {
      log::AppLogger::Info("ready: the database takes writes again");
    } else {
      log::AppLogger::Warn("not ready", {{"error", outcome}});
    }
    last_ = outcome;
  }

  db::Database& db_;
  std::mutex mutex_;
  std::shared_future<std::string> pending_;  // guarded by mutex_
  std::string last_;                         // guarded by mutex_
};

}  // namespace

void SetupHealthHandlers(http::Router& root, db::Database& db, std::chrono::milliseconds limit) {
  root.Get("/healthz", [](http::Request&, http::Response& res) { plain(res, 200, "ok\n"); });
  auto probe = std::make_shared<ReadinessProbe>(db);
  root.Get("/readyz", [probe, limit](http::Request&, http::Response& res) {
    auto outcome = probe->Check(limit);
    if (outcome && outcome->empty()) {
      plain(res, 200, "ready\n");
      return;
    }
    static auto& unavailable = core::metrics::Registry::Default().Counter(
        "tessarine_http_unavailable_total", "Replies with status 503, by cause.", {"cause"});
    unavailable.Inc({"not_ready"});
    // The reason stays in the service: the endpoint is open to anyone who can reach it.
    res.headers.Set("Retry-After", "5");
    plain(res, 503, outcome ? "database unavailable\n" : "database did not answer in time\n");
  });
}

}  // namespace tessarine::service
