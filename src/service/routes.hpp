// The route groups of the JSON API under "/view/api". Each Setup function registers its
// group's routes on the router it is given (already mounted at the group's path, except
// SetupRecentHandlers, which registers on the "/view/api" router itself). Handlers stay thin:
// decode and check input, call one domain operation, return its value.
#pragma once

#include <chrono>

#include "api/pipeline.hpp"
#include "core/settings.hpp"
#include "http/router.hpp"
#include "identity/guards.hpp"
#include "identity/session_cookie.hpp"

namespace tessarine::db {
class Database;
}
namespace tessarine::identity {
class AccountCheck;
class GoogleVerifier;
}  // namespace tessarine::identity
namespace tessarine::webapp {
class WebApp;
}

namespace tessarine::service {

class LiveStreams;
class AuditExports;

// What handlers need; everything outlives every request.
struct Deps {
  core::Settings& settings;
  const api::Pipeline& pipeline;
  const identity::Guards& guards;
  const identity::SessionSealer& sealer;
  db::Database& db;
  LiveStreams* live = nullptr;  // the workbooks' event streams; none: no "/events" route
  AuditExports* exports = nullptr;  // the audit trail's exports; none: no "/audit/export"
};

// What the routes outside the JSON groups need besides Deps; each outlives every request.
struct RouteParts {
  const webapp::WebApp& webapp;
  const identity::AccountCheck& accounts;
  identity::GoogleVerifier& verifier;
};

// Every route of the service, on the top-level router: GET "/" and "/*" (the client's page
// and files), POST "/oauth2/redirect/google" and "/view/api/logout", GET
// "/oauth2/oidc/login" and "/oauth2/oidc/callback" (single sign-on), the health checks, and
// the groups below under "/view/api" (with GET "/app/init"; "/dev" outside production mode).
void SetupRoutes(http::Router& root, const Deps& deps, const RouteParts& parts);

void SetupSchemaHandlers(http::Router& schema, const Deps& deps);      // "/schema"
void SetupDevHandlers(http::Router& dev, const Deps& deps);            // "/dev", development only
void SetupRecentHandlers(http::Router& api, const Deps& deps);         // "/recent/add"
void SetupUserHandlers(http::Router& user, const Deps& deps);          // "/user"
void SetupTokenHandlers(http::Router& token, const Deps& deps);        // "/user/token"
void SetupTeamHandlers(http::Router& team, const Deps& deps);          // "/team"
void SetupWorkbookHandlers(http::Router& workbook, const Deps& deps);  // "/workbook"
// "/audit" and "/audit/export" (system administrators), on the "/view/api" router.
void SetupAuditHandlers(http::Router& api, const Deps& deps);
// "/{workbookId}/activity" (the workbook's admins), on the "/workbook" router.
void SetupWorkbookActivityHandler(http::Router& workbook, const Deps& deps);
// "/metrics" on the top-level router: for loopback clients, or with the bearer token of
// TESSARINE_METRICS_TOKEN.
void SetupMetricsHandlers(http::Router& root, const Deps& deps);

// "/healthz" and "/readyz" on the top-level router, outside the API: no session. "/readyz"
// answers 503 when a "SELECT 1" fails or takes longer than `limit`.
inline constexpr const char* kHealthPaths[] = {"/healthz", "/readyz"};
void SetupHealthHandlers(http::Router& root, db::Database& db, std::chrono::milliseconds limit);

}  // namespace tessarine::service
