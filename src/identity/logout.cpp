// Log-out.
#include "identity/logout.hpp"

#include "api/pipeline.hpp"
#include "domain/live.hpp"

#include "core/log.hpp"

namespace tessarine::identity {

void LogoutHandler(const SessionSealer& sealer, const AccountCheck& accounts, http::Request& req,
                   http::Response& res) {
  res.status = 200;
  if (req.method != "POST") return;
  Session session;
  try {
    session = sealer.ReadSession(req);
  } catch (const std::exception&) {
    return;
  }
  // Ending a session is a change like any other: a page elsewhere, which cannot read the
  // session's token, cannot end it. The refusal carries a fresh token, as every CSRF refusal
  // does, so that the client's one retry succeeds.
  if (!sealer.ValidCSRF(req, session.Id)) {
    res.status = 403;
    res.headers.Set("Content-Type", "application/json");
    res.body = api::EncodeJSON(core::ToJSON(core::CSRFError())) + "\n";
    api::WriteCSRFToken(res, sealer.CSRFTokenFor(req));
    return;
  }
  SessionSealer::ClearSession(res);
  try {
    accounts.EndSession(db::GetDB(req.ctx).database(), session);
    domain::live::Publish(domain::Scope::FromContext(req.ctx), "", domain::live::kAccess);
  } catch (const std::exception& e) {
    // The browser forgets the cookie all the same; a copy of it would still be accepted.
    log::AppLogger::Error("session end error", {{"error", e.what()}});
    res.status = 500;
  }
}

}  // namespace tessarine::identity
