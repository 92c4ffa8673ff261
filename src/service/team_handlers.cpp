// Handlers of the team routes: create, update, list of values, list, recent teams, one team
// and its members.
#include "domain/recent.hpp"
#include "domain/teams.hpp"
#include "service/handler_support.hpp"
#include "service/routes.hpp"

namespace tessarine::service {

namespace {

namespace team = domain::team;
using api::Result;
using detail::ListJSON;

// Runs behind the role guard, whose handlers take the request alone. The body is decoded while the
// arguments are built, so one that fails to decode does not reach CreateTeam.
Result createTeamHandler(http::Request& req) {
  return Result::Value(team::ToJSON(
      team::CreateTeam(RequestScope(req), team::TeamFromJSON(detail::DecodeObject(req.body)))));
}

Result updateTeamHandler(http::Request& req) {
  return Result::Value(team::ToJSON(
      team::UpdateTeam(RequestScope(req), team::TeamFromJSON(detail::DecodeObject(req.body)))));
}

// The guard hands over the session user, but it is left unnamed: the domain call learns who is
// asking through RequestScope.
Result getTeamsLov(http::Request& req, const core::SessionUser&) {
  return Result::Value(ListJSON(team::GetTeamsLov(RequestScope(req), req.Query("q"))));
}

Result getTeams(http::Request& req, const core::SessionUser&) {
  return Result::Value(ListJSON(team::GetTeams(RequestScope(req))));
}

Result recentTeams(http::Request& req, const core::SessionUser&) {
  // The kind text picks the list and the type argument says what its entries are read as, so the
  // two must be changed together.
  return Result::Value(ListJSON(domain::GetRecentData<team::Team>(RequestScope(req), "team")));
}

Result getTeam(http::Request& req, const core::SessionUser&) {
  return Result::Value(team::ToJSON(team::GetTeam(RequestScope(req), req.Param("teamId"))));
}

Result getTeamMembers(http::Request& req, const core::SessionUser&) {
  return Result::Value(ListJSON(team::GetTeamMembers(RequestScope(req), req.Param("teamId"))));
}

}  // namespace

// The two writes ask for the "manager" role, while the reads ask for a session and leave further
// checks to the domain calls.
void SetupTeamHandlers(http::Router& group, const Deps& deps) {
  const auto& p = deps.pipeline;
  const auto& g = deps.guards;
  group.Post("/create", p.ToJSONResponse(g.APIWithRoleSession(createTeamHandler, "manager")));
  group.Post("/update", p.ToJSONResponse(g.APIWithRoleSession(updateTeamHandler, "manager")));
  group.Get("/lov", p.ToJSONResponse(g.APIWithSession(getTeamsLov)));
  group.Get("/list", p.ToJSONResponse(g.APIWithSession(getTeams)));
  group.Get("/recent", p.ToJSONResponse(g.APIWithSession(recentTeams)));
  // The name in braces must stay equal to the "teamId" that getTeam and getTeamMembers ask
  // req.Param for.
  group.Route("/{teamId}", [&](http::Router& one) {
    one.Get("/", p.ToJSONResponse(g.APIWithSession(getTeam)));
    one.Get("/member/list", p.ToJSONResponse(g.APIWithSession(getTeamMembers)));
  });
}

}  // namespace tessarine::service
