// Identity routes on the top-level router: Google sign-in and log-out.
#pragma once

#include "api/pipeline.hpp"
#include "http/router.hpp"
#include "identity/account_check.hpp"
#include "identity/google.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// POST: when the request carries a readable session, ends it (its cookie is refused from
// then on, on every instance sharing the database) and expires the session and CSRF
// cookies. Status 200 with an empty body; 500 (cookies still expired) when the end of the
// session cannot be recorded. No cross-origin or CSRF check.
void LogoutHandler(const SessionSealer& sealer, const AccountCheck& accounts, http::Request& req,
                   http::Response& res);

// Registers POST "/oauth2/redirect/google" (AuthenticationHandler under ToJSONResponseW) and
// POST "/view/api/logout" (LogoutHandler, no wrapper) on the top-level router. Every
// argument must outlive the router.
void SetupIdentityHandlers(http::Router& router, const api::Pipeline& pipeline,
                           const SessionSealer& sealer, const AccountCheck& accounts,
                           const core::Settings& settings, GoogleVerifier& verifier);

}  // namespace tessarine::identity
