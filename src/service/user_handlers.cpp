// Handlers of the "/user" routes: local sign-up and log-in, the admins' account update and
// search, and the e-mail look-up every signed-in user may make.
#include <cmath>

#include "api/json_text.hpp"
#include "db/db.hpp"
#include "domain/login_guard.hpp"
#include "domain/users.hpp"
#include "service/account_session.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

using api::Json;
using api::Result;

Json usersJSON(const std::vector<db::User>& users) {
  Json list = Json::array();
  for (const auto& u : users) list.push_back(db::ToJSON(u));
  return list;
}

// "version": a JSON number holding a whole, non-negative value.
uint64_t requireVersion(const api::Body& body) {
  auto it = body.find("version");
  if (it == body.end() || !it->is_number()) throw core::ApiError(core::InvalidInput("version"));
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v < 0) throw core::ApiError(core::InvalidInput("version"));
    return static_cast<uint64_t>(v);
  }
  double d = it->get<double>();
  if (!(d >= 0) || d != std::floor(d) || d > 1.8e19) {
    throw core::ApiError(core::InvalidInput("version"));
  }
  return static_cast<uint64_t>(d);
}

std::optional<bool> optionalBool(const api::Body& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw core::ApiError(core::InvalidInput(key));
  return it->get<bool>();
}

// The client's address without its port: "127.0.0.1", "::1".
std::string clientAddress(const http::Request& req) {
  std::string_view a = req.remoteAddr;
  if (a.starts_with('[')) {
    size_t close = a.find(']');
    return std::string(a.substr(1, close == std::string_view::npos ? a.npos : close - 1));
  }
  size_t colon = a.rfind(':');
  if (colon != std::string_view::npos && a.find(':') == colon) a = a.substr(0, colon);
  return std::string(a);
}

}  // namespace

void SetupUserHandlers(http::Router& user, const Deps& deps) {
  const api::Pipeline& p = deps.pipeline;
  const identity::Guards& g = deps.guards;

  // signup: anyone may make a local account (an editor, or the first admin, never the role
  // the body names).
  user.Post("/create", p.ToJSONReqResponse([&settings = deps.settings](http::Request& req,
                                                                       const api::Body& body) {
    // An absent member reads as an empty one: the account rules name what is missing.
    std::string name = api::OptionalString(body, "name").value_or("");
    std::string email = api::OptionalString(body, "email").value_or("");
    std::string password = api::OptionalString(body, "password").value_or("");
    if (!password.empty() && settings.ProductionMode && !settings.LocalUsersAllowed) {
      return Result::Error(domain::LocalUsersNotAllowed());
    }
    db::User account;
    account.Name = std::move(name);
    account.Email = std::move(email);
    if (!password.empty()) account.Password = std::move(password);
    return withDbErrors([&] {
      // No signed-in user: the account records itself as its creator.
      domain::CreateUser(noUser(req), account, settings);
      return Result::Value(db::ToJSON(account));
    });
  }));

  // login
  // Failures are counted per client address (the socket's peer, without its port) and per
  // account; past a few, each attempt must wait longer before a password is checked again.
  auto throttle = std::make_shared<domain::LoginThrottle>(
      domain::LoginThrottleOptions::FromEnvironment(deps.settings.env));
  user.Post("/login", p.ToJSONReqResponseW([&settings = deps.settings, &sealer = deps.sealer,
                                            throttle](http::Response& res, http::Request& req,
                                                      const api::Body& body) {
    std::string password = api::OptionalString(body, "password").value_or("");
    std::string email = api::OptionalString(body, "email").value_or("");
    std::string address = clientAddress(req);
    throttle->Admit(address, email);
    return withDbErrors([&] {
      db::User account;
      try {
        account = domain::LocalLogin(noUser(req), email, password, settings);
      } catch (const core::ApiError& e) {
        if (e.message().Code == domain::InvalidLogin().Code &&
            e.message().Msg == domain::InvalidLogin().Msg) {
          throttle->Failed(address, email);
        }
        throw;
      }
      throttle->Succeeded(email);
      return Result::Value(core::ToJSON(writeSession(res, sealer, account)));
    });
  }));

  // updateUserHandler
  user.Post(
      "/update",
      p.ToJSONReqResponse(g.APIJSONWithAdminSession([](http::Request& req, const api::Body& body) {
        domain::UserChanges changes;
        changes.Id = api::RequireString(body, "id");
        changes.Version = requireVersion(body);
        changes.IsActive = optionalBool(body, "isActive");
        changes.Role = api::OptionalString(body, "role").value_or("");
        return withDbErrors([&] {
          return Result::Value(db::ToJSON(domain::UpdateUser(RequestScope(req), changes)));
        });
      })));

  // findUsersHandler
  user.Get("/lov/all", p.ToJSONResponse(g.APIWithAdminSession([](http::Request& req) {
    return Result::Value(usersJSON(domain::FindUsersByEmail(RequestScope(req), req.Query("q"))));
  })));

  // usersLOV
  user.Get("/lov",
           p.ToJSONResponse(g.APIWithSession([](http::Request& req, const core::SessionUser&) {
             // Written as text: the list can be long and is asked for at every keystroke.
             std::string text = "[";
             try {
               domain::EachUserLOVByEmail(RequestScope(req), req.Query("q"), [&](const auto& u) {
                 if (text.size() > 1) text += ',';
                 text += R"({"id":)";
                 api::AppendJSONString(text, u.Id);
                 text += R"(,"name":)";
                 api::AppendJSONString(text, u.Name);
                 text += R"(,"email":)";
                 api::AppendJSONString(text, u.Email);
                 text += '}';
               });
             } catch (const db::DbError&) {
               text.resize(1);  // back to "[": a failed search lists nothing
             }
             text += ']';
             return Result::Encoded(std::move(text));
           })));
}

}  // namespace tessarine::service
