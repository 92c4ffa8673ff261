// The audit trail's routes: the trail for system administrators (a page at a time, and the
// export as JSON lines), and one workbook's activity for the workbook's admins.
#include "api/pipeline.hpp"
#include "domain/access.hpp"
#include "domain/audit.hpp"
#include "service/request_scope.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

using api::Json;
using api::Result;

// Events the export writes in one reply; a longer trail is taken in parts, each reply naming
// the next part's cursor in "X-Audit-Next-Cursor".
constexpr size_t kExportMaxEvents = 50000;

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

  // Not an envelope: one event a line, newest first, for the operator's tools.
  api.Get("/audit/export", [&p, &g](http::Request& req, http::Response& res) {
    std::optional<core::SessionUser> user;
    try {
      user = g.CurrentUser(req);
      if (user->Role != "admin") throw core::ApiError(identity::PermissionDenied());
    } catch (const core::ApiError& e) {
      p.process(res, req, Result::Error(e.message()), 0);
      return;
    }
    domain::Scope scope = domain::Scope::For(RequestScope(req).DB().database(), &*user);
    std::string body;
    std::string next;
    try {
      auto filter = filterOf(req);
      std::string cursor = req.Query("cursor");
      size_t written = 0;
      do {
        auto page = domain::audit::List(scope, filter, cursor, 1000);
        for (const auto& e : page.Events) {
          body += api::EncodeJSON(domain::audit::ToJSON(e));
          body += '\n';
        }
        written += page.Events.size();
        cursor = std::move(page.Next);
      } while (!cursor.empty() && written < kExportMaxEvents);
      next = std::move(cursor);
    } catch (const core::ApiError& e) {
      p.process(res, req, Result::Error(e.message()), 0);
      return;
    }
    res.status = 200;
    res.headers.Set("Content-Type", "application/x-ndjson; charset=utf-8");
    res.headers.Set("Content-Disposition", "attachment; filename=\"audit.jsonl\"");
    res.headers.Set("Cache-Control", "no-store");
    if (!next.empty()) res.headers.Set("X-Audit-Next-Cursor", next);
    res.body = std::move(body);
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
