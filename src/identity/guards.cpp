// API guards.
#include "identity/guards.hpp"

#include "core/util.hpp"
#include "domain/api_tokens.hpp"

namespace tessarine::identity {

namespace {

// The owner of the API token `token` as the account is now, within the token's scope.
core::SessionUser tokenUser(const http::Request& req, std::string_view token) {
  // Looked up with no acting user, as the owner is what the query has to find.
  auto owner = domain::FindApiTokenOwner(domain::Scope::For(db::GetDB(req.ctx).database(), nullptr),
                                         token, db::Now());
  if (!owner) throw core::ApiError(core::LoginRequired());
  // Any scope other than "write" counts as read-only: such a token passes for GET and HEAD, while
  // a POST gets TokenReadOnly.
  if (owner->Scope != "write" && req.method != "GET" && req.method != "HEAD") {
    throw core::ApiError(TokenReadOnly());
  }
  // Filled by position, so the values must keep the order SessionUser expects.
  return core::SessionUser{owner->UserId, owner->Name, owner->Role, owner->Email, false, ""};
}

}  // namespace

core::Message TokenReadOnly() {
  return core::Refuse(core::Refusal::kTokenReadOnly);
}

std::optional<std::string_view> BearerToken(const http::Request& req) {
  std::string_view h = core::Trim(req.headers.Get("Authorization"));
  constexpr std::string_view kScheme = "bearer ";
  // The scheme matches in any letter case, and "Bearer abc" gives "abc". A header of just "Bearer
  // " is trimmed to 6 characters, shorter than the 7 of kScheme, so it counts as no token and the
  // session cookie is used.
  if (h.size() < kScheme.size() || !core::EqualsIgnoreCase(h.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  return core::Trim(h.substr(kScheme.size()));
}

const core::Message& PermissionDenied() {
  static const core::Message m = core::Refuse(core::Refusal::kPermissionDenied);
  return m;
}

core::SessionUser Guards::admit(http::Request& req, RoleTest test, const std::string& role) const {
  // check throws on refusal, so the context gains a user only for an admitted request.
  core::SessionUser user = check(req, test, role);
  // The request belongs to this call alone, so its context is extended in place rather
  // than copying the request (and a body that may be megabytes long).
  req.ctx = core::WithUserContext(user, req.ctx);
  return user;
}

bool Guards::allowed(const core::SessionUser& user, RoleTest test, const std::string& role) {
  // kNone asks for no particular role, kAdmin compares the role exactly and ignores `role`, and
  // kRank leaves the comparison to HasRole.
  return test == RoleTest::kNone || (test == RoleTest::kAdmin && user.Role == "admin") ||
         (test == RoleTest::kRank && user.HasRole(role));
}

core::SessionUser Guards::CurrentUser(const http::Request& req) const {
  // A bearer token takes precedence over the cookie: if it is refused the call throws and does not
  // fall back to the session. No role is tested here.
  if (auto token = BearerToken(req)) return tokenUser(req, *token);
  Session session = sealer_.ReadSession(req);
  return accounts_.Current(db::GetDB(req.ctx).database(), session);
}

std::optional<core::SessionUser> Guards::SignedInCaller(const http::Request& req) const {
  // Errors of a token reach the caller; only those of a cookie session become nullopt below.
  if (BearerToken(req)) return CurrentUser(req);
  if (!SessionSealer::HasSessionCookie(req)) return std::nullopt;
  std::optional<core::SessionUser> user;
  // Catches refusals only: a db::DbError passes through, so a database failure is not mistaken for
  // a signed-out visitor.
  try {
    user = CurrentUser(req);
  } catch (const core::ApiError&) {
    // A lapsed or ended session: the browser shows the sign-up panel, so this is one.
    return std::nullopt;
  }
  // Tested after the session is known to be live, so a visitor with a lapsed session gets nullopt
  // and not a CSRF error.
  if (!api::ValidateRequestCSRF(req)) throw core::ApiError(core::CSRFError());
  return user;
}

core::SessionUser Guards::check(const http::Request& req, RoleTest test,
                                const std::string& role) const {
  // The token path has no CSRF test: browsers do not attach an Authorization bearer header by
  // themselves as they do cookies.
  if (auto token = BearerToken(req)) {
    core::SessionUser user = tokenUser(req, *token);
    if (!allowed(user, test, role)) throw core::ApiError(PermissionDenied());
    return user;
  }
  Session session = sealer_.ReadSession(req);
  // Needs the session's identifier, so it follows ReadSession; it precedes Current so that a
  // request failing it costs no database query.
  if (!sealer_.ValidCSRF(req, session.Id)) throw core::ApiError(core::CSRFError());
  core::SessionUser user = accounts_.Current(db::GetDB(req.ctx).database(), session);
  if (!allowed(user, test, role)) throw core::ApiError(PermissionDenied());
  return user;
}

std::function<bool(const http::Request&)> Guards::admits(RoleTest test, std::string role) const {
  // Captures `this`, so the Guards object must outlive the returned function. It is a first test
  // without the database, and true is not yet admission: admit decides in the handler.
  return [this, test, role = std::move(role)](const http::Request& req) {
    try {
      // A token's owner and scope are known only to the database: the handler decides.
      if (auto token = BearerToken(req)) return domain::LooksLikeApiToken(*token);
      Session session = sealer_.ReadSession(req);
      if (!api::ValidateRequestCSRF(req)) return false;
      auto known = accounts_.Known(session);
      // With nothing fresh in memory the answer is true and the handler asks the database. A
      // remembered role that falls short gives false, and a remembered ended session makes Known
      // throw, which also ends as false.
      return !known || allowed(*known, test, role);
    } catch (...) {
      // Whatever fails here fails again in the handler, which answers it.
      return false;
    }
  };
}

api::Guarded<api::JSONHandler> Guards::APIWithAdminSession(APIHandlerWithAdminSession h) const {
  return {[this, h = std::move(h)](http::Request& req) {
            // Throws before `h` runs if the caller is refused. The returned user is dropped
            // because this handler takes only the request, whose context now carries it.
            admit(req, RoleTest::kAdmin, {});
            return h(req);
          },
          admits(RoleTest::kAdmin, {})};
}

api::Guarded<api::JSONReqHandler> Guards::APIJSONWithAdminSession(
    APIJSONHandlerWithAdminSession h) const {
  return {[this, h = std::move(h)](http::Request& req, const api::Body& body) {
            admit(req, RoleTest::kAdmin, {});
            return h(req, body);
          },
          admits(RoleTest::kAdmin, {})};
}

api::Guarded<api::JSONHandler> Guards::APIWithRoleSession(APIHandlerWithRoleSession h,
                                                          std::string role) const {
  // Built first, while `role` still has its value: the lambda below moves it away, and elements of
  // a braced list are evaluated left to right.
  auto test = admits(RoleTest::kRank, role);
  return {[this, h = std::move(h), role = std::move(role)](http::Request& req) {
            admit(req, RoleTest::kRank, role);
            return h(req);
          },
          std::move(test)};
}

api::Guarded<api::JSONHandler> Guards::APIWithSession(APIHandlerWithSession h) const {
  return {[this, h = std::move(h)](http::Request& req) {
            // kNone still demands a valid token, or a live session with its CSRF proof; only the
            // role test is left out.
            core::SessionUser user = admit(req, RoleTest::kNone, {});
            return h(req, user);
          },
          admits(RoleTest::kNone, {})};
}

api::Guarded<api::JSONReqHandler> Guards::APIJSONWithSession(APIJSONHandlerWithSession h) const {
  return {[this, h = std::move(h)](http::Request& req, const api::Body& body) {
            core::SessionUser user = admit(req, RoleTest::kNone, {});
            return h(req, body, user);
          },
          admits(RoleTest::kNone, {})};
}

api::Guarded<api::JSONReqHandlerW> Guards::APIWJSONWithSession(APIWJSONHandlerWithSession h) const {
  return {[this, h = std::move(h)](http::Response& res, http::Request& req, const api::Body& body) {
            // Runs before the handler sees `res`, so a refused request leaves the response
            // untouched by it.
            core::SessionUser user = admit(req, RoleTest::kNone, {});
            return h(res, req, body, user);
          },
          admits(RoleTest::kNone, {})};
}

}  // namespace tessarine::identity
