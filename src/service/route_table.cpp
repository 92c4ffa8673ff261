// The service's whole route table, in one place: the client's page and files, Google sign-in,
// single sign-on and log-out, the health checks, and the JSON API under "/view/api" by group.
#include "identity/logout.hpp"
#include "identity/oidc.hpp"
#include "service/routes.hpp"
#include "webapp/webapp.hpp"

namespace tessarine::service {

// The handlers registered here bind to the objects that deps and parts refer to, not to the two
// structs, so those objects must outlive the router while the structs need not outlive this call
// for these lambdas.
void SetupRoutes(http::Router& root, const Deps& deps, const RouteParts& parts) {
  const webapp::WebApp& web = parts.webapp;
  root.Get("/", [&web](http::Request& q, http::Response& r) { web.indexPageHandler(q, r); });
  root.Get("/*", [&web](http::Request& q, http::Response& r) { web.staticFileHandler(q, r); });

  // A local that ends with this function, so the handler below captures it by value.
  identity::GoogleSignIn google{deps.settings, parts.verifier, deps.sealer};
  root.Post("/oauth2/redirect/google",
            deps.pipeline.ToJSONResponseW([google](http::Response& res, http::Request& req) {
              return identity::AuthenticationHandler(google, res, req);
            }));
  root.Post("/view/api/logout", [&sealer = deps.sealer, &accounts = parts.accounts,
                                 &pipeline = deps.pipeline](http::Request& req,
                                                            http::Response& res) {
    // This route is not wrapped by the pipeline's JSON adapters, so it makes the CORS check
    // itself; on false the log-out does not run.
    if (!pipeline.checkCORS(res, req)) return;
    identity::LogoutHandler(sealer, accounts, req, res);
  });
  // Single sign-on through an OpenID Connect provider, when one is configured.
  identity::OidcConfig oidcConfig = identity::OidcConfigFrom(deps.settings);
  // Both routes below share ownership of this one object, which keeps it alive after set-up. They
  // are registered even when no provider is configured; the handlers then get a null provider.
  auto oidc = std::make_shared<identity::OidcSignIn>(identity::OidcSignIn{
      deps.settings, deps.sealer,
      oidcConfig.Enabled() ? std::make_shared<identity::OidcProvider>(
                                 oidcConfig, identity::OidcOptionsFrom(deps.settings))
                           : nullptr});
  root.Get("/oauth2/oidc/login", [oidc](http::Request& req, http::Response& res) {
    identity::OidcLoginHandler(*oidc, req, res);
  });
  root.Get("/oauth2/oidc/callback", [oidc](http::Request& req, http::Response& res) {
    identity::OidcCallbackHandler(*oidc, req, res);
  });
  // With this limit, a poll that starts a three-second probe gets 503 after two seconds, and one
  // arriving half a second later joins the same probe and gets its outcome.
  SetupHealthHandlers(root, deps.db, std::chrono::seconds(2));
  SetupMetricsHandlers(root, deps);

  root.Route("/view/api", [&](http::Router& api) {
    api.Route("/schema", [&](http::Router& g) { SetupSchemaHandlers(g, deps); });
    api.Get("/app/init",
            deps.pipeline.ToJSONResponseW([&web](http::Response& res, http::Request& req) {
              return web.AppInitHandler(res, req);
            }));
    // Decided once, at set-up: in production mode the group is never registered, and a later
    // change of the setting does not add or remove it.
    if (!deps.settings.ProductionMode) {
      api.Route("/dev", [&](http::Router& g) { SetupDevHandlers(g, deps); });
    }
    SetupRecentHandlers(api, deps);
    // Prefixes add up through the nested routers: "/create" in the token group is served at
    // "/view/api/user/token/create".
    api.Route("/user", [&](http::Router& g) {
      SetupUserHandlers(g, deps);
      g.Route("/token", [&](http::Router& t) { SetupTokenHandlers(t, deps); });
    });
    api.Route("/team", [&](http::Router& g) { SetupTeamHandlers(g, deps); });
    api.Route("/workbook", [&](http::Router& g) {
      SetupWorkbookHandlers(g, deps);
      SetupWorkbookActivityHandler(g, deps);
    });
    SetupAuditHandlers(api, deps);
  });
}

}  // namespace tessarine::service
