// Handler of the recent-items report (POST "/recent/add" on the API router); the two recent
// lists are served by the team and workbook groups.
#include "domain/recent.hpp"
#include "service/handler_support.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

api::Result addRecentData(http::Request& req, const api::Body& body, const core::SessionUser&) {
  // Both members are read before anything is written.
  std::string kind = api::RequireString(body, "entity");
  std::string id = api::RequireString(body, "id");
  domain::AddRecentData(RequestScope(req), kind, id);
  return api::Result::Value(api::Json::array());
}

}  // namespace

void SetupRecentHandlers(http::Router& api, const Deps& deps) {
  api.Post("/recent/add",
           deps.pipeline.ToJSONReqResponse(deps.guards.APIJSONWithSession(addRecentData)));
}

}  // namespace tessarine::service
