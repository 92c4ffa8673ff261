// The live streams of workbooks: the route that opens them and the count of streams each
// session holds open.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "domain/live.hpp"
#include "http/router.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

// Streams a session may hold open at once unless TESSARINE_MAX_STREAMS_PER_SESSION says.
inline constexpr size_t kDefaultStreamsPerSession = 8;

// Opens the event streams of one instance on its feed. Thread-safe; outlives every stream
// (the server's connections are closed before it goes).
class LiveStreams {
 public:
  LiveStreams(const Deps& deps, domain::live::Feed& feed);

  // GET /view/api/workbook/{workbookId}/events for a signed-in caller who may view the
  // workbook (the session cookie is the credential; the route changes nothing, so no CSRF
  // header is asked for). Query "mode=editing" counts the caller as editing when they may
  // edit, else viewing. A reconnect's Last-Event-ID (or query "lastEventId") replays the
  // saves after it. Refusals: the pipeline's (401 login required, 400 the access message),
  // 429 "too_many_streams" past the session's limit.
  void Open(http::Request& req, http::Response& res);
  // The route's endpoint, calling Open.
  http::Endpoint Endpoint();

 private:
  class Stream;
  bool take(const std::string& sessionId);
  void release(const std::string& sessionId);

  const Deps deps_;
  domain::live::Feed& feed_;
  const size_t perSession_;
  std::mutex mutex_;
  std::unordered_map<std::string, size_t> open_;  // guarded by mutex_: streams by session id
};

}  // namespace tessarine::service
