// Identity routes on the top-level router: Google sign-in and log-out.
#pragma once

#include "api/pipeline.hpp"
#include "http/router.hpp"
#include "identity/google.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// POST: when the request carries a readable session, expires the session and CSRF cookies.
// Always status 200 with an empty body. No cross-origin or CSRF check.
void LogoutHandler(const SessionSealer& sealer, http::Request& req, http::Response& res);

// Registers POST "/oauth2/redirect/google" (AuthenticationHandler under ToJSONResponseW) and
// POST "/view/api/logout" (LogoutHandler, no wrapper) on the top-level router. Every
// argument must outlive the router.
void SetupIdentityHandlers(http::Router& router, const api::Pipeline& pipeline,
                           const SessionSealer& sealer, const core::Settings& settings,
                           GoogleVerifier& verifier);

}  // namespace tessarine::identity
