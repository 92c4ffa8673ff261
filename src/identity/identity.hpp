// Identity routes on the top-level router: log-out (and, with the sign-in work, the Google
// credential route).
#pragma once

#include "api/pipeline.hpp"
#include "http/router.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::identity {

// POST: when the request carries a readable session, expires the session and CSRF cookies.
// Always status 200 with an empty body. No cross-origin or CSRF check.
void LogoutHandler(const SessionSealer& sealer, http::Request& req, http::Response& res);

// Registers POST "/view/api/logout" on the top-level router.
void SetupIdentityHandlers(http::Router& router, const api::Pipeline& pipeline,
                           const SessionSealer& sealer);

}  // namespace tessarine::identity
