// Log-out and the registration of the identity routes.
#include "identity/identity.hpp"

namespace tessarine::identity {

// Ends a session by expiring its cookies in the browser, and binds the Google sign-in and log-out
// routes to the shared sealer. The log-out lambda holds the sealer by reference, so the sealer
// must outlive the router.
void LogoutHandler(const SessionSealer& sealer, http::Request& req, http::Response& res) {
  res.status = 200;
  if (req.method != "POST") return;
  try {
    // Called only for its exception: a throw means there is no session to end, and the cookies
    // stay untouched.
    sealer.ReadSessionCookie(req);
  } catch (const std::exception&) {
    return;
  }
  SessionSealer::ClearSession(res);
}

void SetupIdentityHandlers(http::Router& router, const api::Pipeline& pipeline,
                           const SessionSealer& sealer, const core::Settings& settings,
                           GoogleVerifier& verifier) {
  GoogleSignIn google{settings, verifier, sealer};
  router.Post("/oauth2/redirect/google",
              pipeline.ToJSONResponseW([google](http::Response& res, http::Request& req) {
                return AuthenticationHandler(google, res, req);
              }));
  router.Post("/view/api/logout", [&sealer](http::Request& req, http::Response& res) {
    LogoutHandler(sealer, req, res);
  });
}

}  // namespace tessarine::identity
