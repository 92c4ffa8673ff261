// GET /view/api/workbook/{workbookId}/events: a workbook's live events as server-sent
// events (lock, saved, presence, access), for as long as the caller may view it.
#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <unordered_map>

#include "core/settings_table.hpp"
#include "db/error.hpp"
#include "domain/access.hpp"
#include "domain/history.hpp"
#include "domain/live.hpp"
#include "domain/roles.hpp"
#include "http/stream.hpp"
#include "service/live.hpp"
#include "service/request_scope.hpp"

namespace tessarine::service {

namespace {

namespace live = domain::live;

// How long a browser waits before it reconnects a stream that broke.
constexpr int kRetryMs = 3000;

std::optional<int64_t> lastEventId(const http::Request& req) {
  std::string_view text = req.headers.Get("Last-Event-ID");
  std::string query;
  if (text.empty()) {
    query = req.Query("lastEventId");
    text = query;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

// One open stream: the server's source of its body and the feed's subscriber. Holds its
// session's place among the streams of that session until it goes.
class LiveStreams::Stream final : public http::StreamSource,
                                  public live::Subscriber,
                                  public std::enable_shared_from_this<Stream> {
 public:
  Stream(LiveStreams& owner, http::Request account, core::SessionUser user, std::string sessionId,
         live::Visit visit, std::optional<int64_t> lastId)
      : owner_(owner),
        account_(std::move(account)),
        user_(std::move(user)),
        sessionId_(std::move(sessionId)),
        visit_(std::move(visit)),
        lastId_(lastId) {}
  ~Stream() override { owner_.release(sessionId_); }

  void Opened(std::shared_ptr<http::StreamWriter> writer) override {
    writer_ = std::move(writer);
    writer_->Send(fmt::format("retry: {}\n\n", kRetryMs));
    token_ = owner_.feed_.Join(shared_from_this(), visit_, lastId_);
  }
  void Ended() override { owner_.feed_.Leave(token_); }

  void Send(int64_t id, std::string_view event, const std::string& data) override {
    writer_->Send(fmt::format("id: {}\nevent: {}\ndata: {}\n\n", id, event, data));
  }
  void KeepAlive() override { writer_->Send(": keep-alive\n\n"); }
  void End() override { writer_->Close(); }

  // The account as it is now (the session still valid, the account active) and its role
  // on the workbook now.
  std::string RoleNow() override {
    try {
      core::SessionUser now = owner_.deps_.guards.CurrentUser(account_);
      domain::Scope scope = domain::Scope::For(owner_.deps_.db, &now);
      // A deleted workbook's grants may outlive it: its streams end with it.
      domain::workbook::AssertWorkbookExists(scope, visit_.WorkbookId);
      return domain::workbook::CallerRoles(scope).Role(visit_.WorkbookId);
    } catch (const core::ApiError&) {
      return {};
    } catch (const db::DbError& e) {
      // An outage is no loss of access: the stream stays, and is checked again at the next
      // change.
      if (e.IsUnavailable()) throw;
      return {};
    }
  }

 private:
  LiveStreams& owner_;
  http::Request account_;  // the cookies and database of the request that opened it
  core::SessionUser user_;
  std::string sessionId_;
  live::Visit visit_;
  std::optional<int64_t> lastId_;
  std::shared_ptr<http::StreamWriter> writer_;  // set before the feed knows the stream
  uint64_t token_ = 0;
};

LiveStreams::LiveStreams(const Deps& deps, live::Feed& feed)
    : deps_(deps),
      feed_(feed),
      perSession_(static_cast<size_t>(
          core::WholeSetting(deps.settings.env, "TESSARINE_MAX_STREAMS_PER_SESSION"))) {}

bool LiveStreams::take(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  size_t& n = open_[sessionId];
  if (n >= perSession_) return false;
  ++n;
  return true;
}

void LiveStreams::release(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(sessionId);
  if (it != open_.end() && --it->second == 0) open_.erase(it);
}

void LiveStreams::Open(http::Request& req, http::Response& res) {
  const api::Pipeline& pipeline = deps_.pipeline;
  if (!pipeline.checkCORS(res, req)) return;
  auto refuse = [&](const core::Message& m) {
    pipeline.process(res, req, api::Result::Error(m), 0);
  };
  try {
    core::SessionUser user = deps_.guards.CurrentUser(req);
    std::string sessionId = deps_.sealer.ReadSession(req).Id;
    std::string workbookId(req.Param("workbookId"));
    domain::Scope scope = domain::Scope::For(deps_.db, &user);
    domain::workbook::AssertView(scope, workbookId);
    std::string role = domain::workbook::CallerRoles(scope).Role(workbookId);
    bool edits = req.Query("mode") == "editing" && user.IsEditor() &&
                 (role == domain::kRoleAdmin || role == domain::kRoleEditor);
    if (!take(sessionId)) {
      return refuse(core::Refuse(core::Refusal::kTooManyStreams, std::to_string(perSession_)));
    }
    // What a later check of the account needs of this request: its cookies and database.
    http::Request account;
    for (auto cookie : req.headers.GetAll("Cookie")) {
      account.headers.Add("Cookie", std::string(cookie));
    }
    account.ctx = req.ctx;
    live::Visit visit{workbookId, user.Id, user.Name, edits ? "editing" : "viewing", role};
    auto stream = std::make_shared<Stream>(*this, std::move(account), user, std::move(sessionId),
                                           std::move(visit), lastEventId(req));
    res.status = 200;
    res.headers.Set("Content-Type", "text/event-stream; charset=utf-8");
    res.headers.Set("Cache-Control", "no-store");
    // Proxies that buffer replies (nginx) pass this one on as it is written.
    res.headers.Set("X-Accel-Buffering", "no");
    res.stream = std::move(stream);
  } catch (const core::ApiError& e) {
    refuse(e.message());
  } catch (const db::DbError& e) {
    // As every other route answers an outage.
    if (!e.IsUnavailable()) throw;
    refuse(core::Refuse(core::Refusal::kDatabaseUnavailable));
  }
}

http::Endpoint LiveStreams::Endpoint() {
  return http::Endpoint([this](http::Request& q, http::Response& r) { Open(q, r); });
}

}  // namespace tessarine::service
