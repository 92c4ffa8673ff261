// Two-factor codes at the "/user" routes: the "/2fa" group, and the second step of a local
// log-in (user_handlers.cpp) for an account whose codes are on or must be set up.
#pragma once

#include <optional>

#include "api/pipeline.hpp"
#include "db/user.hpp"
#include "domain/login_guard.hpp"
#include "domain/password_login.hpp"
#include "identity/session_cookie.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

// "/2fa/status", "/begin", "/confirm", "/disable" (the signed-in person, by session: a token
// cannot change them), and "/reset" (administrators). "/begin" and "/confirm" also take
// "email" and "password" instead of a session, for a person whose sign-in leads through
// setting codes up; "/confirm" then signs in. Password failures count in `throttle`.
void SetupTwoFactorHandlers(http::Router& twoFactor, const Deps& deps,
                            std::shared_ptr<domain::LoginThrottle> throttle);

// The log-in a body asks for: "email", "password" and "otp" (absent: empty), from the
// client's address without its port ("127.0.0.1", "::1").
domain::PasswordLogin PasswordLoginOf(const http::Request& req, const api::Body& body);

// How two-factor secrets are sealed: under a key of their own, derived from the session key.
domain::SecretSeal SecretSealOf(const identity::SessionSealer& sealer);

}  // namespace tessarine::service
