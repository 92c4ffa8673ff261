// The audit trail's routes: the trail for system administrators (a page at a time, and the
// export as JSON lines), and one workbook's activity for the workbook's admins.
#include <fmt/format.h>

#include "api/pipeline.hpp"
#include "db/error.hpp"
#include "domain/access.hpp"
#include "domain/audit.hpp"
#include "service/audit_export.hpp"
#include "service/request_scope.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

using api::Json;
using api::Result;

domain::audit::Filter filterOf(const http::Request& req) {
  return domain::audit::FilterFromQuery([&req](std::string_view key) { return req.Query(key); });
}

Json pageJSON(const domain::audit::Page& page) {
  Json events = Json::array();
  for (const auto& e : page.Events) events.push_back(domain::audit::ToJSON(e));
  return Json{{"events", std::move(events)},
              {"next", page.Next.empty() ? Json(nullptr) : Json(page.Next)}};
}

}  // namespace

void SetupAuditHandlers(http::Router& api, const Deps& deps) {
  const api::Pipeline& p = deps.pipeline;
  const identity::Guards& g = deps.guards;

  api.Get("/audit", p.ToJSONResponse(g.APIWithAdminSession([](http::Request& req) {
    auto page = domain::audit::List(RequestScope(req), filterOf(req), req.Query("cursor"));
    return Result::Value(pageJSON(page));
  })));

  // Not an envelope: one event a line, newest first, for the operator's tools; the whole
  // trail in one reply, streamed as the client reads it.
  if (deps.exports == nullptr) return;
  api.Get("/audit/export", [&p, &g, &exports = *deps.exports](http::Request& req,
                                                               http::Response& res) {
    auto refuse = [&](const core::Message& m) { p.process(res, req, Result::Error(m), 0); };
    std::shared_ptr<http::StreamSource> source;
    try {
      core::SessionUser user = g.CurrentUser(req);
      if (user.Role != "admin") throw core::ApiError(identity::PermissionDenied());
      domain::Scope scope = domain::Scope::For(RequestScope(req).DB().database(), &user);
      auto filter = filterOf(req);
      // A "cursor" (of the trail's pages) starts the export after it.
      auto first = domain::audit::List(scope, filter, req.Query("cursor"), exports.PageEvents());
      source = exports.Start(std::move(user), std::move(filter), std::move(first));
    } catch (const core::ApiError& e) {
      return refuse(e.message());
    } catch (const db::DbError& e) {
      if (!e.IsUnavailable()) throw;
      return refuse(core::Refuse(core::Refusal::kDatabaseUnavailable));
    }
    if (!source) {
      return refuse(core::Refuse(core::Refusal::kTooManyExports, std::to_string(kMaxOpenExports)));
    }
    res.status = 200;
    res.headers.Set("Content-Type", "application/x-ndjson; charset=utf-8");
    res.headers.Set("Content-Disposition", "attachment; filename=\"audit.jsonl\"");
    res.headers.Set("Cache-Control", "no-store");
    // Proxies that buffer replies (nginx) pass this one on as it is written.
    res.headers.Set("X-Accel-Buffering", "no");
    res.stream = std::move(source);
  });
}

void SetupWorkbookActivityHandler(http::Router& workbook, const Deps& deps) {
  workbook.Get(
      "/{workbookId}/activity",
      deps.pipeline.ToJSONResponse(
          deps.guards.APIWithSession([](http::Request& req, const core::SessionUser&) {
            domain::Scope scope = RequestScope(req);
            std::string id(req.Param("workbookId"));
            domain::workbook::AssertManage(scope, id);
            domain::audit::Filter filter = filterOf(req);
            filter.Object = id;
            return Result::Value(pageJSON(domain::audit::List(scope, filter, req.Query("cursor"))));
          })));
}

}  // namespace tessarine::service
