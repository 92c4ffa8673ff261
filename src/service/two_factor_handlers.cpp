// Handlers of the "/user/2fa" routes and the second step of a local log-in.
#include "service/two_factor_handlers.hpp"

#include <ctime>

#include "core/util.hpp"
#include "db/entity.hpp"
#include "domain/two_factor.hpp"
#include "domain/users.hpp"
#include "service/account_session.hpp"

namespace tessarine::service {

namespace {

using api::Json;
using api::Result;

// Names this service in the otpauth URI that "/begin" returns.
constexpr const char* kIssuer = "Tessarine";

std::time_t nowSeconds() { return std::time(nullptr); }

// The switch has no default, so a compiler can warn when a new state is not handled. kOff breaks
// out to the final return, which also catches a value outside the enumerators.
const char* stateText(domain::TwoFactorState s) {
  switch (s) {
    case domain::TwoFactorState::kPending:
      return "pending";
    case domain::TwoFactorState::kOn:
      return "on";
    case domain::TwoFactorState::kReset:
      return "reset";
    case domain::TwoFactorState::kOff:
      break;
  }
  return "off";
}

// The person a "/2fa" request is for: the session's (cookie and CSRF; never a token), or,
// where `credentials` allows, the account of "email" and "password" in the body.
enum class Credentials { kSessionOnly, kSessionOrPassword };
db::User personOf(http::Request& req, const api::Body& body, const Deps& deps,
                  domain::LoginThrottle& throttle, Credentials credentials) {
  // Checked first, so a request carrying a bearer token is refused even when it also brings a
  // session cookie or a correct password.
  if (identity::BearerToken(req)) {
    throw core::ApiError(core::Refusal::kTwoFactorNeedsSession);
  }
  auto email = api::OptionalString(body, "email");
  // A session cookie wins over the body: with both present, "email" is ignored and the session
  // decides whose account this is.
  if (credentials == Credentials::kSessionOrPassword && email &&
      !identity::SessionSealer::HasSessionCookie(req)) {
    // No CSRF check on this path, since the password in the body identifies the person, not a
    // cookie that a browser attaches by itself.
    return domain::CheckPassword(noUser(req), throttle, PasswordLoginOf(req, body),
                                 deps.settings);
  }
  core::SessionUser user = deps.guards.CurrentUser(req);
  if (!api::ValidateRequestCSRF(req)) throw core::ApiError(core::CSRFError());
  return domain::SignedInAccount(noUser(req), user.Id);
}

// Trimming serves only the blank check: "  " is refused, while " 123456" is returned with its
// space.
std::string requireCode(const api::Body& body) {
  std::string code = api::OptionalString(body, "code").value_or("");
  if (core::Trim(code).empty()) throw core::ApiError(core::InvalidInput("code"));
  return code;
}

}  // namespace

namespace {

// The client's address without its port.
std::string clientAddress(const http::Request& req) {
  std::string_view a = req.remoteAddr;
  // A bracketed IPv6 address: in "[::1]:8080" the bracket closes at index 4, so 3 characters from
  // index 1 give "::1". Without a closing bracket, everything after the opening one is kept.
  if (a.starts_with('[')) {
    size_t close = a.find(']');
    return std::string(a.substr(1, close == std::string_view::npos ? a.npos : close - 1));
  }
  size_t colon = a.rfind(':');
  if (colon != std::string_view::npos && a.find(':') == colon) a = a.substr(0, colon);
  return std::string(a);
}

}  // namespace

// Shared by "/login" and the password path here, so both hand the throttle an address in the same
// form.
domain::PasswordLogin PasswordLoginOf(const http::Request& req, const api::Body& body) {
  return {.Email = api::OptionalString(body, "email").value_or(""),
          .Password = api::OptionalString(body, "password").value_or(""),
          .Otp = api::OptionalString(body, "otp").value_or(""),
          .Address = clientAddress(req)};
}

// A sealed secret is worth nothing as a cookie, and the other way round.
domain::SecretSeal SecretSealOf(const identity::SessionSealer& sealer) {
  // The key is derived again on each call, so what "/begin" seals can be opened by "/confirm" only
  // while the session key stays the same.
  auto key = core::HexDecode(sealer.Sign("two-factor secrets", "v1"));
  auto box = std::make_shared<identity::SessionSealer>(key.value_or(std::string(32, '\0')));
  // Both functions hold the sealer through the shared pointer, so it lives as long as either of
  // them.
  return {[box](std::string_view s) { return box->encrypt(s); },
          [box](std::string_view s) { return box->decrypt(s); }};
}

// `throttle` is the one "/login" uses, so password failures on either route count together.
// Handlers keep copies of `deps` and the pointer because they run after this call has returned.
void SetupTwoFactorHandlers(http::Router& twoFactor, const Deps& deps,
                            std::shared_ptr<domain::LoginThrottle> throttle) {
  const api::Pipeline& p = deps.pipeline;
  const identity::Guards& g = deps.guards;

  twoFactor.Get(
      "/status",
      p.ToJSONResponse(g.APIWithSession([deps](http::Request& req, const core::SessionUser& user) {
        db::User account = domain::SignedInAccount(noUser(req), user.Id);
        auto state = domain::GetTwoFactorState(noUser(req), user.Id);
        return Result::Value(
            Json{{"state", stateText(state)},
                 {"required", domain::TwoFactorRequired(noUser(req), deps.settings)},
                 {"local", account.Password.has_value() && !account.Password->empty()}});
      })));

  twoFactor.Post("/begin", p.ToJSONReqResponse([deps, throttle](http::Request& req,
                                                                const api::Body& body) {
    db::User account = personOf(req, body, deps, *throttle, Credentials::kSessionOrPassword);
    // Refused before a secret is made: an account without a password has no local log-in for codes
    // to protect.
    if (!account.Password || account.Password->empty()) {
      return Result::Error(domain::OtpLocalOnly());
    }
    std::string secret = domain::BeginTwoFactor(noUser(req), account.Id, SecretSealOf(deps.sealer));
    // The same text goes out twice, on its own and inside the URI.
    std::string base32 = domain::Base32(secret);
    return Result::Value(Json{{"secret", base32},
                              {"otpauthUri", domain::OtpAuthUri(kIssuer, account.Email, base32)}});
  }));

  twoFactor.Post(
      "/confirm", p.ToJSONReqResponseW([deps, throttle](http::Response& res, http::Request& req,
                                                        const api::Body& body) {
        // This condition must match the one in personOf that picks the password path. If they
        // drifted apart, a password caller could end without a session, or a session caller could
        // be given a second one.
        bool signingIn = !identity::SessionSealer::HasSessionCookie(req) &&
                         api::OptionalString(body, "email").has_value();
        db::User account = personOf(req, body, deps, *throttle, Credentials::kSessionOrPassword);
        // personOf has already run, so a missing code is reported only to a caller whose identity
        // is established.
        auto codes = domain::ConfirmTwoFactor(noUser(req), account.Id, requireCode(body),
                                              SecretSealOf(deps.sealer), nowSeconds());
        Json reply{{"recoveryCodes", codes}};
        if (signingIn) {
          // Reached only once the code is confirmed; a refusal throws earlier and leaves the
          // failure counts as they are. The address and account key select the counts to settle.
          throttle->Succeeded(clientAddress(req),
                              domain::LoginAccountKey(noUser(req), account.Email));
          reply["user"] = core::ToJSON(writeSession(res, deps.sealer, account));
        }
        return Result::Value(std::move(reply));
      }));

  twoFactor.Post("/disable", p.ToJSONReqResponse([deps, throttle](http::Request& req,
                                                                  const api::Body& body) {
    // Session only: an e-mail and password in the body cannot stand in for being signed in.
    db::User account = personOf(req, body, deps, *throttle, Credentials::kSessionOnly);
    // The session alone is not enough, a code is needed too. The reply's "off" is fixed text, sent
    // only when this call returns without throwing.
    domain::TurnOffTwoFactor(noUser(req), *throttle, account, clientAddress(req),
                             requireCode(body), SecretSealOf(deps.sealer), nowSeconds());
    return Result::Value(Json{{"state", "off"}});
  }));

  // Whether every local account must use codes: the administrators' choice, and whether the
  // service's own setting requires them anyway.
  twoFactor.Get("/policy", p.ToJSONResponse(g.APIWithAdminSession([deps](http::Request& req) {
    // The two values are independent: with the setting on and the administrators' choice off, the
    // reply is "required" false and "requiredBySetting" true.
    return Result::Value(Json{{"required", domain::TwoFactorRequiredByAdmin(RequestScope(req))},
                              {"requiredBySetting", domain::TwoFactorRequired(deps.settings)}});
  })));
  twoFactor.Post("/policy", p.ToJSONReqResponse(g.APIJSONWithAdminSession(
                                [deps](http::Request& req, const api::Body& body) {
                                  auto it = body.find("required");
                                  // Only a JSON boolean is taken. A missing member, null or the
                                  // string "true" is refused, so a malformed body never changes
                                  // the policy.
                                  if (it == body.end() || !it->is_boolean()) {
                                    throw core::ApiError(core::InvalidInput("required"));
                                  }
                                  domain::SetTwoFactorRequired(RequestScope(req), it->get<bool>());
                                  return Result::Value(Json{
                                      {"required", it->get<bool>()},
                                      {"requiredBySetting", domain::TwoFactorRequired(deps.settings)}});
                                })));

  // An administrator turns a person's codes off; that person is told at the next sign-in.
  twoFactor.Post(
      "/reset",
      p.ToJSONReqResponse(g.APIJSONWithAdminSession([](http::Request& req, const api::Body& body) {
        std::string id = api::RequireString(body, "id");
        // The reply uses the word stateText gives for kReset, which "/status" reports separately
        // from "off".
        domain::ResetTwoFactor(RequestScope(req), id);
        return Result::Value(Json{{"id", id}, {"state", "reset"}});
      })));
}

}  // namespace tessarine::service
