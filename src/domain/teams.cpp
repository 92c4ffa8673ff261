// Teams: records, rights, the member-list update and the team queries.
#include "domain/teams.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "core/message.hpp"
#include "domain/fields.hpp"
#include "domain/roles.hpp"

namespace tessarine::domain::team {

namespace {

constexpr std::string_view kTeamColumns =
    "t.id, t.name, t.description, t.created_date, t.is_active, tm.role";

// A row of kTeamColumns.
Team scanListTeam(const db::Row& row) {
  Team t;
  t.Id = row.Text(0);
  t.Name = row.Text(1);
  t.Description = row.Text(2);
  t.CreatedAt = row.TimeAt(3);
  t.IsActive = row.OptBool(4);
  t.Role = row.OptText(5).value_or("");
  return t;
}

core::Message memberUnique() {
  return core::NewMessage("team_member_unique",
                          "Users cannot be added to the team more than once");
}

// Inserts `members` in one statement; a duplicate membership is refused as such.
void insertMembers(const db::Handle& h, std::vector<TeamMember>& members) {
  try {
    db::InsertAll(h, std::span<TeamMember>(members));
  } catch (const db::DbError& e) {
    if (e.IsDuplicateKey()) throw core::ApiError(memberUnique());
    throw;
  }
}

// A new team's texts as they are stored: the name trimmed and required, the description
// required; each within its record limit. Refusals name the field; nothing is written.
void checkNewText(Team& team) {
  team.Name = TrimmedText(team.Name, kRecordNameMax, "name");
  if (team.Name.empty()) throw core::ApiError(core::RequiredFieldError("name"));
  if (team.Description.empty()) throw core::ApiError(core::RequiredFieldError("description"));
  CheckLength(team.Description, kRecordDescriptionMax, "description");
}

// The texts of an update: an empty member means "unchanged"; a name given as blanks only is
// refused as a missing name.
void checkChangedText(Team& team) {
  if (!team.Name.empty()) {
    team.Name = TrimmedText(team.Name, kRecordNameMax, "name");
    if (team.Name.empty()) throw core::ApiError(core::RequiredFieldError("name"));
  }
  CheckLength(team.Description, kRecordDescriptionMax, "description");
}

}  // namespace

const db::TableDef<TeamMember>& TeamMember::Table() {
  static const auto table = db::MakeTable<TeamMember>(
      "team_member", {db::Col<TeamMember>("team_id", &TeamMember::TeamId),
                      db::Col<TeamMember>("member_id", &TeamMember::MemberId),
                      db::Col<TeamMember>("role", &TeamMember::Role)});
  return table;
}

const db::TableDef<Team>& Team::Table() {
  static const auto table = db::MakeTable<Team>(
      "team", {db::Col<Team>("name", &Team::Name), db::Col<Team>("description", &Team::Description),
               db::ColDefault<Team>("is_active", &Team::IsActive, true)});
  return table;
}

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

nlohmann::ordered_json ToJSON(const TeamMember& m) {
  nlohmann::ordered_json j;
  db::EntityToJSON(m, j);
  if (!m.TeamId.empty()) j["team"] = m.TeamId;
  if (!m.MemberId.empty()) j["member"] = m.MemberId;
  j["role"] = m.Role;
  if (!m.MemberName.empty()) j["name"] = m.MemberName;
  return j;
}

nlohmann::ordered_json ToJSON(const Team& t) {
  nlohmann::ordered_json j;
  db::EntityToJSON(t, j);
  j["name"] = t.Name;
  j["description"] = t.Description;
  if (t.IsActive) j["isActive"] = *t.IsActive;
  if (!t.Members.empty()) {
    auto& members = j["members"] = nlohmann::ordered_json::array();
    for (const auto& m : t.Members) members.push_back(ToJSON(m));
  }
  if (!t.Role.empty()) j["role"] = t.Role;
  return j;
}

nlohmann::ordered_json ToJSON(const TeamLOVData& d) {
  return nlohmann::ordered_json{{"id", d.Id}, {"name", d.Name}};
}

Team TeamFromJSON(const nlohmann::json& body) {
  if (!body.is_object()) throw core::ApiError(core::InvalidInput("body"));
  Team t;
  db::EntityFromJSON(body, t);
  ReadString(body, "name", t.Name, "name");
  ReadString(body, "description", t.Description, "description");
  ReadOptBool(body, "isActive", t.IsActive, "isActive");
  if (auto it = body.find("members"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) throw core::ApiError(core::InvalidInput("members"));
    for (const auto& e : *it) {
      if (!e.is_object()) throw core::ApiError(core::InvalidInput("members"));
      TeamMember m;
      try {
        db::EntityFromJSON(e, m);
      } catch (const core::ApiError&) {
        throw core::ApiError(core::InvalidInput("members"));
      }
      ReadString(e, "team", m.TeamId, "members.team");
      ReadString(e, "member", m.MemberId, "members.member");
      ReadString(e, "role", m.Role, "members.role");
      ReadString(e, "name", m.MemberName, "members.name");
      t.Members.push_back(std::move(m));
    }
  }
  return t;
}

void assertSysManager(const core::SessionUser& user) {
  if (user.IsManager()) return;
  throw core::ApiError(core::NewMessage("team_sys_permission_error",
                                        fmt::format("Users with {} role cannot manage a team",
                                                    user.Role)));
}

void AssertManage(const core::Context& ctx, std::string_view teamId) {
  const auto& user = Caller(ctx);
  assertSysManager(user);
  bool admin = false;
  db::GetDB(ctx).Query(
      "SELECT 1 FROM `team_member` WHERE team_id = ? AND member_id = ? AND role = ? LIMIT 1",
      {teamId, user.Id, kRoleAdmin}, [&](const db::Row&) { admin = true; });
  if (!admin) {
    throw core::ApiError(
        core::NewMessage("team_not_admin", "Only admins of a team can manage it"));
  }
}

bool IsMember(const core::Context& ctx, std::string_view teamId) {
  bool member = false;
  db::GetDB(ctx).Query("SELECT 1 FROM `team_member` WHERE team_id = ? AND member_id = ? LIMIT 1",
                       {teamId, Caller(ctx).Id}, [&](const db::Row&) { member = true; });
  return member;
}

Team CreateTeam(const core::Context& ctx, Team team) {
  assertSysManager(Caller(ctx));
  checkNewText(team);
  team.Role.clear();
  return db::Transact(ctx, [&](const core::Context& tx) {
    db::Handle h = db::GetDB(tx);
    db::Insert(h, team);  // BeforeCreate appends the creator's membership last
    for (auto& m : team.Members) m.TeamId = team.Id;
    insertMembers(h, team.Members);
    return team;
  });
}

std::vector<Team> GetTeams(const core::Context& ctx) {
  const auto& user = Caller(ctx);
  std::vector<Team> out;
  db::GetDB(ctx).Query(
      fmt::format("SELECT {} FROM `team` AS t LEFT JOIN `team_member` AS tm ON t.id = tm.team_id "
                  "AND tm.member_id = ? WHERE t.is_active = ? OR tm.role = ?",
                  kTeamColumns),
      {user.Id, true, kRoleAdmin}, [&](const db::Row& row) { out.push_back(scanListTeam(row)); });
  return out;
}

Query GetMyActiveTeamsQuery(const core::Context& ctx) {
  Query q;
  q.From = "`team` AS t JOIN `team_member` AS tm ON t.id = tm.team_id";
  q.And("t.is_active = ? AND tm.member_id = ?", {true, Caller(ctx).Id});
  return q;
}

std::vector<Team> GetMyActiveTeams(const core::Context& ctx) {
  Query q = GetMyActiveTeamsQuery(ctx);
  std::vector<Team> out;
  db::GetDB(ctx).Query(q.SQL(kTeamColumns), q.Params,
                       [&](const db::Row& row) { out.push_back(scanListTeam(row)); });
  return out;
}

Team GetTeam(const core::Context& ctx, std::string_view teamId) {
  return db::Get<Team>(db::GetDB(ctx), teamId);
}

Team UpdateTeam(const core::Context& ctx, Team team) {
  if (team.Id.empty()) throw core::ApiError(core::InvalidInput("team id is not present"));
  AssertManage(ctx, team.Id);
  checkChangedText(team);
  const auto& user = Caller(ctx);
  return db::Transact(ctx, [&](const core::Context& tx) {
    db::Handle h = db::GetDB(tx);
    Team stored = db::Get<Team>(h, team.Id);

    bool changed = false;
    if (!team.Name.empty() && team.Name != stored.Name) {
      stored.Name = team.Name;
      changed = true;
    }
    if (!team.Description.empty() && team.Description != stored.Description) {
      stored.Description = team.Description;
      changed = true;
    }
    if (team.IsActive && team.IsActive != stored.IsActive) {
      stored.IsActive = team.IsActive;
      changed = true;
    }
    if (changed) db::VersionedUpdate(h, stored).Save();

    // Classify the edited list in request order.
    std::vector<TeamMember> added;
    std::vector<size_t> addedAt;
    db::Params removeIds{team.Id};
    db::Params changeIds{team.Id};
    for (size_t i = 0; i < team.Members.size(); ++i) {
      auto& m = team.Members[i];
      switch (ClassifyChild(m.Id, m.SysAction)) {
        case ChildChange::kNew:
          if (m.MemberId.empty()) throw core::ApiError(core::RequiredFieldError("member"));
          m.TeamId = team.Id;
          added.push_back(m);
          addedAt.push_back(i);
          break;
        case ChildChange::kRemove: removeIds.emplace_back(m.Id); break;
        case ChildChange::kRoleChange: changeIds.emplace_back(m.Id); break;
      }
    }

    if (removeIds.size() > 1) {
      db::Delete<TeamMember>(
          h, "WHERE team_id = ? AND id IN (" + Placeholders(removeIds.size() - 1) + ")",
          removeIds);
    }

    std::unordered_map<std::string, TeamMember> current;
    if (changeIds.size() > 1) {
      for (auto& m : db::Find<TeamMember>(
               h, "WHERE team_id = ? AND id IN (" + Placeholders(changeIds.size() - 1) + ")",
               changeIds)) {
        current.emplace(m.Id, std::move(m));
      }
    }
    std::string ownRole;
    for (auto& m : team.Members) {
      if (ClassifyChild(m.Id, m.SysAction) != ChildChange::kRoleChange) continue;
      auto it = current.find(m.Id);
      if (it == current.end()) throw core::ApiError(core::InvalidRequest("Non existing data"));
      TeamMember& row = it->second;
      if (!m.Role.empty() && m.Role != row.Role) {
        row.Role = m.Role;
        db::VersionedUpdate(h, row).Update({"role"});
        if (row.MemberId == user.Id) ownRole = row.Role;
      }
      m = row;
    }

    insertMembers(h, added);
    for (size_t k = 0; k < added.size(); ++k) team.Members[addedAt[k]] = added[k];

    bool hasAdmin = false;
    h.Query("SELECT 1 FROM `team_member` WHERE team_id = ? AND role = ? LIMIT 1",
            {team.Id, kRoleAdmin}, [&](const db::Row&) { hasAdmin = true; });
    if (!hasAdmin) {
      throw core::ApiError(
          core::NewMessage("team_needs_admin", "Atleast one user should be the admin of the team"));
    }

    stored.Members = std::move(team.Members);
    stored.Role = ownRole;
    return stored;
  });
}

std::vector<TeamLOVData> GetTeamsLov(const core::Context& ctx, std::string_view q) {
  std::vector<TeamLOVData> out;
  try {
    db::GetDB(ctx).Query("SELECT t.id, t.name FROM `team` AS t WHERE t.name LIKE ?",
                         {std::string(q) + "%"}, [&](const db::Row& row) {
                           out.push_back(TeamLOVData{row.Text(0), row.Text(1)});
                         });
  } catch (const db::DbError&) {
    out.clear();
  }
  return out;
}

std::vector<TeamMember> GetTeamMembers(const core::Context& ctx, std::string_view teamId) {
  std::vector<TeamMember> out;
  db::GetDB(ctx).Query(
      "SELECT tm.id, tm.version, tm.role, tm.created_date, tm.member_id, u.name AS member_name "
      "FROM `team_member` AS tm JOIN `user` AS u ON tm.member_id = u.id WHERE team_id = ?",
      {teamId}, [&](const db::Row& row) {
        TeamMember m;
        m.Id = row.Text(0);
        m.Version = static_cast<uint64_t>(row.Int(1));
        m.Role = row.Text(2);
        m.CreatedAt = row.TimeAt(3);
        m.MemberId = row.Text(4);
        m.MemberName = row.Text(5);
        out.push_back(std::move(m));
      });
  return out;
}

}  // namespace tessarine::domain::team
