// Teams: records, rights, the member-list update and the team queries.
#include "domain/live.hpp"
#include "domain/teams.hpp"

#include <fmt/format.h>

#include "core/message.hpp"
#include "db/named_row.hpp"
#include "db/record_fields.hpp"
#include "domain/audit.hpp"
#include "domain/child_list.hpp"
#include "domain/fields.hpp"
#include "domain/roles.hpp"

namespace tessarine::domain::team {

namespace {

// A row of the team lists: the team's columns and the caller's team role ("role").
Team scanListTeam(const db::NamedRow& row) {
  // Only the list columns are read, so the fields outside that set, Members among them, keep their
  // defaults.
  Team t;
  db::Scan(row, t, Team::ListColumns());
  // A null role, as for a team the caller doesn't belong to, becomes an empty string.
  t.Role = row.OptText("role").value_or("");
  return t;
}

// Handed over as a function, not as a finished message: CreateTeam passes it to InsertChildren and
// memberList puts it in the Duplicate slot, so both paths refuse a repeated member with the same
// code.
core::Message memberUnique() {
  return core::Refuse(core::Refusal::kTeamMemberUnique);
}

core::Message needsAdmin() {
  return core::Refuse(core::Refusal::kTeamNeedsAdmin);
}

// The member list of a team as UpdateTeam edits it.
ChildList<TeamMember> memberList(const Scope& scope) {
  return ChildList<TeamMember>{
      .Parent = &TeamMember::TeamId,
      .ByIdsTail = scope.SQL().MembersByIdsTail,
      .HasRole = scope.SQL().TeamHasRole,
      .CheckNew =
          [](const TeamMember& m) {
            // The refusal says "member", the JSON name of MemberId, so the client can match it to
            // the key it sent.
            if (m.MemberId.empty()) throw core::ApiError(core::RequiredFieldError("member"));
          },
      .Duplicate = memberUnique,
      .NeedsAdmin = needsAdmin,
  };
}

// A new team's texts as they are stored: the name trimmed and required, the description
// required; each within its record limit. Refusals name the field; nothing is written.
void checkNewText(Team& team) {
  // Trimming comes before the emptiness test, so a name of three blanks is refused as missing,
  // while " Ops " is stored as "Ops". The order of the checks also decides which field is named
  // when several are wrong.
  team.Name = TrimmedText(team.Name, kRecordNameMax, "name");
  if (team.Name.empty()) throw core::ApiError(core::RequiredFieldError("name"));
  if (team.Description.empty()) throw core::ApiError(core::RequiredFieldError("description"));
  CheckLength(team.Description, kRecordDescriptionMax, "description");
}

// The texts of an update: an empty member means "unchanged"; a name given as blanks only is
// refused as a missing name.
void checkChangedText(Team& team) {
  // Emptiness is tested twice with different meanings: before trimming it means that no name was
  // sent, after trimming that the name sent held nothing but blanks.
  if (!team.Name.empty()) {
    team.Name = TrimmedText(team.Name, kRecordNameMax, "name");
    if (team.Name.empty()) throw core::ApiError(core::RequiredFieldError("name"));
  }
  CheckLength(team.Description, kRecordDescriptionMax, "description");
}

// Turns memberships into audit entries. The first value is the id of the membership row, not of
// the user, who follows as type, id and name. UpdateTeam takes one such list before the edit and
// one after it and compares them.
std::vector<audit::Grant> memberGrants(const std::vector<TeamMember>& members) {
  std::vector<audit::Grant> out;
  for (const auto& m : members) {
    out.push_back({m.Id, "user", m.MemberId, m.MemberName, m.Role});
  }
  return out;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid; C++ makes the initialisation of a local static safe between threads.
const db::TableDef<TeamMember>& TeamMember::Table() {
  static const auto table = db::TableFromFields<TeamMember>("team_member");
  return table;
}

// The member's name is not among these columns because it comes from a join; GetTeamMembers reads
// it separately.
const db::ColumnSet<TeamMember>& TeamMember::ListColumns() {
  static const auto set =
      db::OnlyColumns<TeamMember>({"id", "version", "created_date", "member_id", "role"});
  return set;
}

const db::TableDef<Team>& Team::Table() {
  static const auto table = db::TableFromFields<Team>("team");
  return table;
}

const db::ColumnSet<Team>& Team::ListColumns() {
  static const auto set = db::OnlyColumns<Team>(
      {"id", "created_date", "updated_date", "name", "description", "is_active"});
  return set;
}

// The base hook runs first, as Id is copied into the membership afterwards. Without a user on the
// statement no membership is added and Role stays as it was. Each run appends one more entry, so a
// record must not pass through here twice.
void Team::BeforeCreate(db::Statement& stmt) {
  Entity::BeforeCreate(stmt);
  if (const auto* user = stmt.User()) {
    TeamMember creator;
    creator.TeamId = Id;
    creator.MemberId = user->Id;
    creator.Role = std::string(kRoleAdmin);
    creator.MemberName = user->Name;
    Members.push_back(std::move(creator));
    Role = std::string(kRoleAdmin);
  }
}

nlohmann::ordered_json ToJSON(const TeamMember& m) { return db::RecordToJSON(m); }

nlohmann::ordered_json ToJSON(const Team& t) { return db::RecordToJSON(t); }

nlohmann::ordered_json ToJSON(const TeamLOVData& d) {
  return nlohmann::ordered_json{{"id", d.Id}, {"name", d.Name}};
}

Team TeamFromJSON(const nlohmann::json& body) { return db::RecordFromJSON<Team>(body); }

// The caller's system role goes along with the refusal as its argument.
void assertSysManager(const core::SessionUser& user) {
  if (user.IsManager()) return;
  throw core::ApiError(core::Refusal::kTeamSysPermission, user.Role);
}

// The system role is checked first, without a query, so a team admin who lacks it gets the system
// refusal and not "team_not_admin". The query has no row handler, since only the number of rows
// matters.
void AssertManage(const Scope& scope, std::string_view teamId) {
  const auto& user = scope.Caller();
  assertSysManager(user);
  if (scope.DB().Query(scope.SQL().TeamMemberWithRole, {teamId, user.Id, kRoleAdmin}, nullptr) ==
      0) {
    throw core::ApiError(core::Refusal::kTeamNotAdmin);
  }
}

bool IsMember(const Scope& scope, std::string_view teamId) {
  return scope.DB().Query(scope.SQL().TeamMember, {teamId, scope.Caller().Id}, nullptr) > 0;
}

Team CreateTeam(const Scope& scope, Team team) {
  assertSysManager(scope.Caller());
  checkNewText(team);
  // A role set by the caller of this function is dropped; BeforeCreate fills in the real one.
  team.Role.clear();
  return Transact(scope, [&](const TxScope& tx) {
    // A copy per try: the hooks stamp the record and append the membership.
    Team t = team;
    db::Insert(tx.DB(), t);  // BeforeCreate appends the creator's membership last
    // Overwrites whatever team id the request gave its members, so each membership lands in the
    // team just inserted.
    for (auto& m : t.Members) m.TeamId = t.Id;
    // The team row must exist before its members. The creator is already in the list here, so a
    // request that also names the caller as a member holds that user twice and is refused as a
    // duplicate.
    InsertChildren(tx.DB(), t.Members, memberUnique);
    // The members are read back inside the transaction so that the audit entry carries their names
    // from the user table, not from the request.
    audit::Record(tx, {.Action = "team.created",
                       .Target = audit::TeamObject(t.Id, t.Name),
                       .Detail = {{"description", t.Description},
                                  {"members", audit::GrantList(memberGrants(
                                                  GetTeamMembers(tx, t.Id)))}}});
    return t;
  });
}

std::vector<Team> GetTeams(const Scope& scope) {
  std::vector<Team> out;
  // Parameters are bound by position: caller, active flag, admin role. The active-teams query
  // below takes the flag first.
  db::QueryNamed(scope.DB(), scope.SQL().VisibleTeams, {scope.Caller().Id, true, kRoleAdmin},
                 [&](const db::NamedRow& row) { out.push_back(scanListTeam(row)); });
  return out;
}

std::vector<Team> GetMyActiveTeams(const Scope& scope) {
  std::vector<Team> out;
  db::QueryNamed(scope.DB(), scope.SQL().MyActiveTeams, {true, scope.Caller().Id},
                 [&](const db::NamedRow& row) { out.push_back(scanListTeam(row)); });
  return out;
}

Team GetTeam(const Scope& scope, std::string_view teamId) {
  return db::Get<Team>(scope.DB(), teamId);
}

Team UpdateTeam(const Scope& scope, Team team) {
  // Id, rights and texts are checked before the transaction opens, so these refusals cost no
  // write.
  if (team.Id.empty()) throw core::ApiError(core::InvalidInput("team id is not present"));
  AssertManage(scope, team.Id);
  checkChangedText(team);
  const auto& user = scope.Caller();
  Team updated = Transact(scope, [&](const TxScope& tx) {
    Team stored = db::Get<Team>(tx.DB(), team.Id);
    // A request that names the version it was made from is refused when the row has moved
    // on since: nothing of it is written. One without a version (0) is applied as it comes.
    if (team.Version != 0) stored.ValidateVersion(team.Version);
    // Copied before ApplyEdits changes `stored`; the audit comparison below needs the old values.
    const Team before = stored;
    const auto membersBefore = memberGrants(GetTeamMembers(tx, team.Id));

    // The team row is written only when ApplyEdits reports a change, so an edit of the member list
    // alone skips this update.
    if (db::ApplyEdits(stored, team)) db::VersionedUpdate(tx.DB(), stored).Save();

    std::string ownRole;
    std::vector<TeamMember> members = team.Members;  // filled in: afresh on every try
    ApplyChildList(tx, memberList(tx), team.Id, members, {}, [&](const TeamMember& row) {
      if (row.MemberId == user.Id) ownRole = row.Role;
    });

    nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    audit::FieldChange(detail, "name", before.Name, stored.Name);
    audit::FieldChange(detail, "description", before.Description, stored.Description);
    // An unset flag counts as active on both sides, so going from unset to true is not logged as a
    // change.
    audit::FieldChange(detail, "active", before.IsActive.value_or(true), stored.IsActive.value_or(true));
    auto memberChanges = audit::GrantChanges(membersBefore, memberGrants(GetTeamMembers(tx, team.Id)));
    if (!memberChanges.empty()) detail["members"] = std::move(memberChanges);
    // An update that altered no field and no membership leaves no audit entry.
    if (!detail.empty()) {
      audit::Record(tx, {.Action = "team.changed",
                         .Target = audit::TeamObject(stored.Id, stored.Name),
                         .Detail = std::move(detail)});
    }

    stored.Members = std::move(members);
    // Stays empty unless the callback above was given the caller's own row.
    stored.Role = ownRole;
    return stored;
  });
  // Members' roles on the team's workbooks may have changed.
  live::Publish(scope, "", live::kAccess);
  return updated;
}

std::vector<TeamLOVData> GetTeamsLov(const Scope& scope, std::string_view q) {
  std::vector<TeamLOVData> out;
  try {
    // A prefix search: "Op" is sent as "Op%", and an empty `q` becomes "%", which matches every
    // name.
    db::QueryNamed(scope.DB(), scope.SQL().TeamsLov, {std::string(q) + "%"},
                   [&](const db::NamedRow& row) {
                     out.push_back(TeamLOVData{row.Text("id"), row.Text("name")});
                   });
  } catch (const db::DbError& e) {
    // An unavailable database is passed on to the caller; any other database error ends in an
    // empty list, and rows collected before the failure are dropped.
    if (e.IsUnavailable()) throw;
    out.clear();
  }
  return out;
}

std::vector<TeamMember> GetTeamMembers(const Scope& scope, std::string_view teamId) {
  std::vector<TeamMember> out;
  db::QueryNamed(scope.DB(), scope.SQL().TeamMembers, {teamId}, [&](const db::NamedRow& row) {
    // The row is filled in place. TeamId stays empty, as it is not one of the list columns.
    TeamMember& m = out.emplace_back();
    db::Scan(row, m, TeamMember::ListColumns());
    m.MemberName = row.Text("member_name");
  });
  return out;
}

}  // namespace tessarine::domain::team
