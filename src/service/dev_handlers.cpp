// Handlers of the "/dev" routes, mounted only outside production mode: the list of active
// accounts and taking over another account's session.
#include "domain/users.hpp"
#include "service/account_session.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

void SetupDevHandlers(http::Router& dev, const Deps& deps) {
  const api::Pipeline& p = deps.pipeline;
  const identity::Guards& g = deps.guards;

  // impersonate: an admin takes over the session of the first account whose e-mail begins
  // with the given text; the admin's own session is replaced.
  dev.Post("/impersonate",
           p.ToJSONReqResponseW(g.APIWJSONWithSession(
               [&sealer = deps.sealer](http::Response& res, http::Request& req,
                                       const api::Body& body, const core::SessionUser&) {
                 db::User account =
                     domain::Impersonate(RequestScope(req), api::RequireString(body, "email"));
                 return api::Result::Value(core::ToJSON(writeSession(res, sealer, account)));
               })));

  // The active accounts an admin may take over.
  dev.Get("/user/list", p.ToJSONResponse(g.APIWithAdminSession([](http::Request& req) {
    api::Json list = api::Json::array();
    for (const auto& u : domain::GetLoginUsers(RequestScope(req))) list.push_back(db::ToJSON(u));
    return api::Result::Value(std::move(list));
  })));
}

}  // namespace tessarine::service
