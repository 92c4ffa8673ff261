// Handlers of the "/user/token" routes: a person's API tokens (make, list, revoke), and the
// administrators' view of every account's tokens.
#include "api/json_text.hpp"
#include "db/time.hpp"
#include "domain/api_tokens.hpp"
#include "service/request_scope.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

using api::Json;
using api::Result;

// Builds the one JSON form of a token that create, list and all share. The token's secret text is
// not part of it, and lastUsedDate is null for a token without a recorded use. The owner's fields
// are added only on request, which here is the administrators' list.
Json tokenJSON(const domain::ApiToken& t, bool withOwner) {
  Json j{{"id", t.Id},
         {"name", t.Name},
         {"scope", t.Scope},
         {"createdDate", db::FormatJSONTime(t.CreatedDate)},
         {"expiresDate", db::FormatJSONTime(t.ExpiresDate)},
         {"lastUsedDate", t.LastUsedDate ? Json(db::FormatJSONTime(*t.LastUsedDate)) : Json()}};
  if (withOwner) {
    j["userId"] = t.UserId;
    j["userName"] = t.UserName;
    j["userEmail"] = t.UserEmail;
  }
  return j;
}

// "expiresInDays": a whole JSON number.
int requireDays(const api::Body& body) {
  // A missing member, a string such as "30" and a fraction form such as 30.0 are all refused; 30
  // passes.
  auto it = body.find("expiresInDays");
  if (it == body.end() || !it->is_number_integer()) {
    throw core::ApiError(core::InvalidInput("expiresInDays"));
  }
  // Read at 64 bits so that the range is checked before the narrowing: 4294967297 is refused here,
  // whereas a cast to a 32-bit int first would turn it into 1. The cast at the end is then within
  // range.
  auto v = it->get<int64_t>();
  if (v < 1 || v > domain::kApiTokenMaxDays) {
    throw core::ApiError(core::InvalidInput("expiresInDays"));
  }
  return static_cast<int>(v);
}

}  // namespace

// The handlers capture nothing: each takes its database and user from the request's context
// through RequestScope, so they depend on the guard around them having run first.
void SetupTokenHandlers(http::Router& token, const Deps& deps) {
  const api::Pipeline& p = deps.pipeline;
  const identity::Guards& g = deps.guards;

  // A token cannot make tokens: one that leaked would otherwise outlive its own expiry.
  token.Post("/create", p.ToJSONReqResponse(g.APIJSONWithSession([](http::Request& req,
                                                                    const api::Body& body,
                                                                    const core::SessionUser&) {
    // Comes before any member is read, so a caller using a token gets this refusal whatever the
    // body holds.
    if (identity::BearerToken(req)) {
      return Result::Error(core::Refuse(core::Refusal::kTokenNeedsSession));
    }
    domain::NewApiTokenRequest request;
    request.Name = api::RequireString(body, "name");
    request.Scope = api::RequireString(body, "scope");
    // The days are checked before CreateApiToken runs, so a bad value leaves no token behind.
    request.ExpiresInDays = requireDays(body);
    auto [t, text] = domain::CreateApiToken(RequestScope(req), request);
    Json j = tokenJSON(t, false);
    // Only this reply carries the token's text; the lists below are built from tokenJSON alone, so
    // the caller has to keep it now.
    j["token"] = text;
    return Result::Value(std::move(j));
  })));

  token.Get("/list",
            p.ToJSONResponse(g.APIWithSession([](http::Request& req, const core::SessionUser&) {
              // Starts as an array so that a caller without tokens gets [] and not null.
              Json list = Json::array();
              for (const auto& t :
                   domain::ListApiTokens(RequestScope(req), domain::TokenOwners::kCaller)) {
                list.push_back(tokenJSON(t, false));
              }
              return Result::Value(std::move(list));
            })));

  // Every account's tokens, for administrators.
  token.Get("/all", p.ToJSONResponse(g.APIWithAdminSession([](http::Request& req) {
    Json list = Json::array();
    for (const auto& t : domain::ListApiTokens(RequestScope(req), domain::TokenOwners::kEveryone)) {
      list.push_back(tokenJSON(t, true));
    }
    return Result::Value(std::move(list));
  })));

  // One's own token; an administrator may revoke anyone's.
  token.Post("/revoke",
             p.ToJSONReqResponse(g.APIJSONWithSession(
                 [](http::Request& req, const api::Body& body, const core::SessionUser& user) {
                   std::string id = api::RequireString(body, "id");
                   // The role picks whose tokens the id is looked for among: an administrator's
                   // call covers everyone's, any other role's only the caller's own.
                   domain::RevokeApiToken(RequestScope(req), id,
                                          user.Role == "admin" ? domain::TokenOwners::kEveryone
                                                               : domain::TokenOwners::kCaller);
                   return Result::Value(Json{{"id", id}});
                 })));
}

}  // namespace tessarine::service
