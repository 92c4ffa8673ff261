// Handlers of the "/user" routes: local sign-up and log-in, the admins' account update and
// search, and the e-mail look-up every signed-in user may make.
#include <charconv>
#include <cmath>
#include <limits>

#include "api/json_text.hpp"
#include "db/db.hpp"
#include "domain/live.hpp"
#include "domain/login_guard.hpp"
#include "domain/users.hpp"
#include "identity/admin_setup.hpp"
#include "service/account_session.hpp"
#include "service/routes.hpp"
#include "service/two_factor_handlers.hpp"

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

constexpr int64_t kUserPageDefault = 50;
constexpr int64_t kUserPageMax = 500;

// A whole number of the query string within [min, max]; `fallback` when absent.
int64_t queryNumber(const http::Request& req, std::string_view key, int64_t fallback, int64_t min,
                    int64_t max) {
  std::string text = req.Query(key);
  if (text.empty()) return fallback;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    throw core::ApiError(core::InvalidInput(key));
  }
  return v;
}

std::optional<bool> optionalBool(const api::Body& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw core::ApiError(core::InvalidInput(key));
  return it->get<bool>();
}

// The members of a sign-up body; an absent one reads as empty.
domain::SignUpRequest signUpRequest(const api::Body& body) {
  return {.Name = api::OptionalString(body, "name").value_or(""),
          .Email = api::OptionalString(body, "email").value_or(""),
          .Password = api::OptionalString(body, "password").value_or(""),
          .Role = api::OptionalString(body, "role").value_or("")};
}

// Whether the body's "token" is a valid set-up address now.
domain::SetupAddress setupAddress(const identity::SessionSealer& sealer, const api::Body& body) {
  std::string token = api::OptionalString(body, "token").value_or("");
  return identity::SetupTokenValid(sealer, token, std::chrono::system_clock::now())
             ? domain::SetupAddress::kValid
             : domain::SetupAddress::kInvalid;
}

}  // namespace

void SetupUserHandlers(http::Router& user, const Deps& deps) {
  const api::Pipeline& p = deps.pipeline;
  const identity::Guards& g = deps.guards;

  // A self sign-up, or an admin making an account (a request with a live session or a
  // token: the role asked for is stored).
  user.Post("/create", p.ToJSONReqResponse([&settings = deps.settings, &g](http::Request& req,
                                                                            const api::Body& body) {
    std::optional<core::SessionUser> asker = g.SignedInCaller(req);
    domain::Scope scope = domain::Scope::For(RequestScope(req).DB().database(),
                                             asker ? &*asker : nullptr);
    return Result::Value(db::ToJSON(domain::SignUp(scope, signUpRequest(body), settings)));
  }));

  // The administrator of an installation that has none, made through the set-up address
  // printed at start; the new admin is signed in.
  user.Post("/setup",
            p.ToJSONReqResponseW([&settings = deps.settings, &sealer = deps.sealer](
                                     http::Response& res, http::Request& req,
                                     const api::Body& body) {
              db::User account = domain::SetUpAdmin(noUser(req), setupAddress(sealer, body),
                                                    signUpRequest(body), settings);
              return Result::Value(core::ToJSON(writeSession(res, sealer, account)));
            }));

  // What the set-up page shows when it opens: "ready" (the form), "done" (an administrator
  // exists: sign in) or "invalid" (a token that is wrong or expired: restart for a new one).
  // Nothing is used up.
  user.Post("/setup/check",
            p.ToJSONReqResponseW([&sealer = deps.sealer](http::Response&, http::Request& req,
                                                         const api::Body& body) {
              return Result::Value(
                  Json{{"state", domain::SetupState(noUser(req), setupAddress(sealer, body))}});
            }));

  // Log-in with e-mail and password (and a second factor where the account has one).
  // Failures are counted per client address (the socket's peer without its port, or the
  // client a trusted proxy names), per account from that address and per account; past a
  // few, each attempt must wait longer before a password is checked again. The counts are
  // kept in the database, so every instance on it sees the same ones.
  auto throttleOptions = domain::LoginThrottleOptions::FromEnvironment(deps.settings.env);
  auto throttle = std::make_shared<domain::LoginThrottle>(
      throttleOptions, domain::LoginThrottle::Clock{},
      domain::DatabaseThrottleStore(deps.db, throttleOptions.forgetAfter));
  user.Post("/login", p.ToJSONReqResponseW([&settings = deps.settings, &sealer = deps.sealer,
                                            throttle](http::Response& res, http::Request& req,
                                                      const api::Body& body) {
    std::chrono::seconds wait{0};
    try {
      auto login = domain::LogInWithPassword(noUser(req), *throttle, PasswordLoginOf(req, body),
                                             settings, SecretSealOf(sealer), std::time(nullptr),
                                             &wait);
      Json reply = core::ToJSON(writeSession(res, sealer, login.Account));
      if (login.Notice) reply["notice"] = login.Notice->Msg;
      return Result::Value(std::move(reply));
    } catch (const core::ApiError& e) {
      if (e.message().Is(core::Refusal::kLoginThrottled)) {
        res.headers.Set("Retry-After", std::to_string(std::max<int64_t>(1, wait.count())));
      }
      throw;
    }
  }));
  user.Route("/2fa", [&](http::Router& g2) { SetupTwoFactorHandlers(g2, deps, throttle); });

  // An admin changes an account's role or active flag.
  user.Post(
      "/update",
      p.ToJSONReqResponse(g.APIJSONWithAdminSession([&g](http::Request& req, const api::Body& body) {
        domain::UserChanges changes;
        changes.Id = api::RequireString(body, "id");
        changes.Version = requireVersion(body);
        changes.IsActive = optionalBool(body, "isActive");
        changes.Role = api::OptionalString(body, "role").value_or("");
        auto updated = domain::UpdateUser(RequestScope(req), changes);
        // The account's sessions see the change at their next request on this instance.
        g.Accounts().AccountsChanged();
        domain::live::Publish(RequestScope(req), "", domain::live::kAccess);
        return Result::Value(db::ToJSON(updated));
      })));

  // The user list: a page of accounts sorted by name, with a filter over name and e-mail.
  user.Get("/list", p.ToJSONResponse(g.APIWithAdminSession([](http::Request& req) {
    int64_t offset = queryNumber(req, "offset", 0, 0, std::numeric_limits<int32_t>::max());
    int64_t limit = queryNumber(req, "limit", kUserPageDefault, 1, kUserPageMax);
    auto page = domain::ListUsers(RequestScope(req), req.Query("q"), offset, limit, req.Query("sort"));
    return Result::Value(Json{{"total", page.Total},
                              {"offset", offset},
                              {"users", usersJSON(page.Users)}});
  })));

  // Accounts by e-mail prefix, whole records (admins).
  user.Get("/lov/all", p.ToJSONResponse(g.APIWithAdminSession([](http::Request& req) {
    return Result::Value(usersJSON(domain::FindUsersByEmail(RequestScope(req), req.Query("q"))));
  })));

  // Accounts by e-mail prefix as id, name and e-mail (any signed-in user).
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
             } catch (const db::DbError& e) {
               if (e.IsUnavailable()) throw;
               text.resize(1);  // back to "[": a failed search lists nothing
             }
             text += ']';
             return Result::Encoded(std::move(text));
           })));
}

}  // namespace tessarine::service
