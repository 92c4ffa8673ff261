// Two-factor codes at the "/user" routes: the "/2fa" group, and the second step of a local
// log-in (user_handlers.cpp) for an account whose codes are on or must be set up.
#pragma once

#include <optional>

#include "api/pipeline.hpp"
#include "db/user.hpp"
#include "domain/login_guard.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

// "/2fa/status", "/begin", "/confirm", "/disable" (the signed-in person, by session: a token
// cannot change them), and "/reset" (administrators). "/begin" and "/confirm" also take
// "email" and "password" instead of a session, for a person whose sign-in leads through
// setting codes up; "/confirm" then signs in. Password failures count in `throttle`.
void SetupTwoFactorHandlers(http::Router& twoFactor, const Deps& deps,
                            std::shared_ptr<domain::LoginThrottle> throttle);

// The second step of a log-in whose password was right, for `account`: throws
// OtpRequired() when its codes are on and the body has no "otp", OtpInvalid() (counted as a
// failure in `throttle` under `address` and `accountKey`, see LoginAccountKey) for a wrong or used code, and
// OtpSetupRequired() when codes are required and not set up. Returns the notice to show
// (an administrator reset the codes) or nothing.
std::optional<core::Message> SecondFactorAtLogin(const Deps& deps, const api::Body& body,
                                                 const db::User& account,
                                                 domain::LoginThrottle& throttle,
                                                 std::string_view address, std::string_view accountKey);

// The client's address without its port: "127.0.0.1", "::1".
std::string ClientAddress(const http::Request& req);

}  // namespace tessarine::service
