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
#include "domain/scope.hpp"

namespace tessarine::domain::team {

// One user's membership of one team (table `team_member`); (team_id, member_id) is unique.
// Fields: see RecordFields<TeamMember> below.
struct TeamMember : db::Entity {
  std::string TeamId;
  std::string MemberId;
  std::string Role;        // a team role ("admin", "editor", "viewer"; stored as given)
  std::string MemberName;  // from a join with user

  static const db::TableDef<TeamMember>& Table();
  static std::string_view TableName() { return "team_member"; }
  // The columns of a team's member list (GetTeamMembers): no creator, updater or team.
  static const db::ColumnSet<TeamMember>& ListColumns();
};

// A team (table `team`). Never deleted; inactive teams are hidden from all but their admins.
// Fields: see RecordFields<Team> below.
struct Team : db::Entity {
  std::string Name;
  std::string Description;
  std::optional<bool> IsActive;
  std::vector<TeamMember> Members;
  std::string Role;  // the caller's team role

  static const db::TableDef<Team>& Table();
  static std::string_view TableName() { return "team"; }
  // The columns of the team lists (GetTeams, GetMyActiveTeams): the head's id, creation and
  // update dates, name, description and the active flag.
  static const db::ColumnSet<Team>& ListColumns();

  // Entity's insert hook, then the creator's membership (role "admin", named) is appended to
  // Members and Role becomes "admin". CreateTeam inserts Members after the team.
  void BeforeCreate(db::Statement& stmt);
};

}  // namespace tessarine::domain::team

// The declared fields (db::Field: column, JSON name, member, flags), in JSON order.
template <>
struct tessarine::db::RecordFields<tessarine::domain::team::TeamMember> {
  using R = domain::team::TeamMember;
  static constexpr auto kOwn =
      Fields(Field{"team_id", "team", &R::TeamId, field::kOmitEmpty},
             Field{"member_id", "member", &R::MemberId, field::kOmitEmpty},
             Field{"role", "role", &R::Role}, Field{"", "name", &R::MemberName, field::kOmitEmpty});
};

template <>
struct tessarine::db::RecordFields<tessarine::domain::team::Team> {
  using R = domain::team::Team;
  static constexpr auto kOwn =
      Fields(Field{"name", "name", &R::Name, field::kEdited},
             Field{"description", "description", &R::Description, field::kEdited},
             Field{"is_active", "isActive", &R::IsActive,
                   field::kOmitEmpty | field::kTrueAtInsert | field::kEdited},
             Field{"", "members", &R::Members, field::kOmitEmpty},
             Field{"", "role", &R::Role, field::kOmitEmpty | field::kReadOnly});
};

namespace tessarine::domain::team {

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
// members; Role only when the caller's own membership changed role. A `version` other than
// the stored one is refused with version_mismatch before anything is written; none (0)
// skips the comparison.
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
