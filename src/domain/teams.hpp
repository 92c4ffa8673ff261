// Teams and their members: the records, who may create and manage a team, the member-list
// update applied in one transaction, and the team queries (list, list of values, members,
// the caller's active teams). Every operation acts for the caller of its scope and throws
// core::ApiError for a refusal or db::DbError for a database failure.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session_user.hpp"
#include "db/entity.hpp"
#include "domain/common.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain::team {

// One user's membership of one team (table `team_member`); (team_id, member_id) is unique.
struct TeamMember : db::Entity {
  std::string TeamId;      // "team", omitted when empty
  std::string MemberId;    // "member", omitted when empty
  std::string Role;        // "role": a team role ("admin", "editor", "viewer"; stored as given)
  std::string MemberName;  // "name", omitted when empty; read only (from a join with user)

  static const db::TableDef<TeamMember>& Table();
  static std::string_view TableName() { return "team_member"; }
};

// A team (table `team`). Never deleted; inactive teams are hidden from all but their admins.
struct Team : db::Entity {
  std::string Name;                 // "name"
  std::string Description;          // "description"
  std::optional<bool> IsActive;     // "isActive" when present; stored true when absent
  std::vector<TeamMember> Members;  // "members", omitted when empty
  std::string Role;                 // "role", omitted when empty: the caller's team role

  static const db::TableDef<Team>& Table();
  static std::string_view TableName() { return "team"; }
  const std::string& GetName() const { return Name; }

  // Entity's insert hook, then the creator's membership (role "admin", named) is appended to
  // Members and Role becomes "admin". CreateTeam inserts Members after the team.
  void BeforeCreate(db::Statement& stmt);
};

struct TeamLOVData {
  std::string Id;    // "id"
  std::string Name;  // "name"
};

nlohmann::ordered_json ToJSON(const TeamMember& m);
nlohmann::ordered_json ToJSON(const Team& t);
nlohmann::ordered_json ToJSON(const TeamLOVData& d);
// Reads a Team from a request body (unknown keys ignored); a member of the wrong kind is
// refused with InvalidInput naming it.
Team TeamFromJSON(const nlohmann::json& body);

// Creates `team` with the caller as its admin member; returns it as inserted (members named
// where known, role "admin"). The name is stored trimmed. Refusals:
// "team_sys_permission_error", required name (blank after trimming) then description,
// InvalidInput("name") past 100 characters, InvalidInput("description") past 250,
// "team_member_unique" for a member listed twice.
Team CreateTeam(const Scope& scope, Team team);

// Every active team, and the inactive ones the caller administers, each with the caller's
// team role (empty when not a member).
std::vector<Team> GetTeams(const Scope& scope);

// The caller's active teams, each with Role = the caller's team role.
std::vector<Team> GetMyActiveTeams(const Scope& scope);

// One team row (no members, no role); DbError not-found when unknown.
Team GetTeam(const Scope& scope, std::string_view teamId);

// Applies the field changes and the edited member list of `team` in one transaction; every
// refusal rolls all of it back. A name given is trimmed and may not be blank; name and
// description keep the limits of CreateTeam. Returns the stored team with the response
// members; Role only when the caller's own membership changed role.
Team UpdateTeam(const Scope& scope, Team team);

// Teams whose name starts with `q` (LIKE wildcards in q act as such), inactive included.
// A database failure gives an empty list.
std::vector<TeamLOVData> GetTeamsLov(const Scope& scope, std::string_view q);

// The memberships of a team whose user exists, with the member's name.
std::vector<TeamMember> GetTeamMembers(const Scope& scope, std::string_view teamId);

// Passes when the caller is a manager or admin of the system and an "admin" of the team;
// refuses with "team_sys_permission_error" or "team_not_admin".
void AssertManage(const Scope& scope, std::string_view teamId);

// Passes for the system roles "manager" and "admin"; else "team_sys_permission_error".
void assertSysManager(const core::SessionUser& user);

// True when the caller is a member of the team, in any team role.
bool IsMember(const Scope& scope, std::string_view teamId);

}  // namespace tessarine::domain::team
