// Workbooks: records, the effective role, the checks, and the workbook operations and lists.
#include "domain/workbooks.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <unordered_map>

#include "core/message.hpp"
#include "domain/content.hpp"
#include "domain/fields.hpp"
#include "domain/roles.hpp"

namespace tessarine::domain::workbook {

namespace {

// The workbook columns of the list queries, in the order scanListWorkbook reads them.
constexpr std::string_view kListColumns =
    "wb.id, wb.version, wb.name, wb.description, wb.created_date, wb.updated_date, "
    "wb.is_active, wb.locked_by_id, wb.content_id";

void scanListWorkbook(const db::Row& row, Workbook& w) {
  w.Id = row.Text(0);
  w.Version = static_cast<uint64_t>(row.Int(1));
  w.Name = row.Text(2);
  w.Description = row.Text(3);
  w.CreatedAt = row.TimeAt(4);
  w.UpdatedAt = row.TimeAt(5);
  w.IsActive = row.OptBool(6);
  w.LockedById = row.OptText(7);
  w.ContentId = row.Text(8);
}

core::Message accessUnique() {
  return core::NewMessage("access_member_unique",
                          "Users and teams cannot be granted access to the workbook more than once");
}

void insertGrants(const db::Handle& h, std::vector<WorkbookAccess>& grants) {
  try {
    db::InsertAll(h, std::span<WorkbookAccess>(grants));
  } catch (const db::DbError& e) {
    if (e.IsDuplicateKey()) throw core::ApiError(accessUnique());
    throw;
  }
}

// The caller's team role for a row's team, when that team is one of the caller's active teams.
std::optional<std::string> teamRoleOf(const std::map<std::string, team::Team>& teams,
                                      const std::optional<std::string>& teamId) {
  if (!teamId || teamId->empty()) return std::nullopt;
  auto it = teams.find(*teamId);
  if (it == teams.end()) return std::nullopt;
  return it->second.Role;
}

WorkbookAccess accessFromJSON(const nlohmann::json& e) {
  if (!e.is_object()) throw core::ApiError(core::InvalidInput("acl"));
  WorkbookAccess a;
  try {
    db::EntityFromJSON(e, a);
  } catch (const core::ApiError&) {
    throw core::ApiError(core::InvalidInput("acl"));
  }
  ReadString(e, "workbook_id", a.WorkbookId, "acl.workbook_id");
  ReadOptString(e, "user", a.UserId, "acl.user");
  ReadOptString(e, "team", a.TeamId, "acl.team");
  ReadString(e, "role", a.Role, "acl.role");
  ReadString(e, "userName", a.UserName, "acl.userName");
  ReadString(e, "teamName", a.TeamName, "acl.teamName");
  return a;
}

// A new workbook's texts as they are stored: the name trimmed and required, the description
// required; each within its record limit. Refusals name the field; nothing is written.
void checkNewText(Workbook& workbook) {
  workbook.Name = TrimmedText(workbook.Name, kRecordNameMax, "name");
  if (workbook.Name.empty()) throw core::ApiError(core::RequiredFieldError("name"));
  if (workbook.Description.empty()) throw core::ApiError(core::RequiredFieldError("description"));
  CheckLength(workbook.Description, kRecordDescriptionMax, "description");
}

// The texts of an update: an empty member means "unchanged"; a name given as blanks only is
// refused as a missing name.
void checkChangedText(Workbook& workbook) {
  if (!workbook.Name.empty()) {
    workbook.Name = TrimmedText(workbook.Name, kRecordNameMax, "name");
    if (workbook.Name.empty()) throw core::ApiError(core::RequiredFieldError("name"));
  }
  CheckLength(workbook.Description, kRecordDescriptionMax, "description");
}

}  // namespace

const db::TableDef<WorkbookAccess>& WorkbookAccess::Table() {
  static const auto table = db::MakeTable<WorkbookAccess>(
      "workbook_access", {db::Col<WorkbookAccess>("workbook_id", &WorkbookAccess::WorkbookId),
                          db::Col<WorkbookAccess>("user_id", &WorkbookAccess::UserId),
                          db::Col<WorkbookAccess>("team_id", &WorkbookAccess::TeamId),
                          db::Col<WorkbookAccess>("role", &WorkbookAccess::Role)});
  return table;
}

const db::TableDef<Workbook>& Workbook::Table() {
  static const auto table = db::MakeTable<Workbook>(
      "workbook", {db::Col<Workbook>("name", &Workbook::Name),
                   db::Col<Workbook>("description", &Workbook::Description),
                   db::ColDefault<Workbook>("is_active", &Workbook::IsActive, true),
                   db::Col<Workbook>("locked_by_id", &Workbook::LockedById),
                   db::Col<Workbook>("content_id", &Workbook::ContentId)});
  return table;
}

void Workbook::BeforeCreate(db::Statement& stmt) {
  Entity::BeforeCreate(stmt);
  WorkbookContent content;
  content.WorkbookId = Id;
  content.Content = "{}";
  db::Insert(db::GetDB(stmt.Context()), content);
  ContentId = content.Id;
  if (const auto* user = stmt.User()) {
    WorkbookAccess grant;
    grant.WorkbookId = Id;
    grant.UserId = user->Id;
    grant.Role = std::string(kRoleAdmin);
    grant.UserName = user->Name;
    Acl.push_back(std::move(grant));
  }
}

nlohmann::ordered_json ToJSON(const WorkbookAccess& a) {
  nlohmann::ordered_json j;
  db::EntityToJSON(a, j);
  j["workbook_id"] = a.WorkbookId;
  if (a.UserId) j["user"] = *a.UserId;
  if (a.TeamId) j["team"] = *a.TeamId;
  j["role"] = a.Role;
  if (!a.UserName.empty()) j["userName"] = a.UserName;
  if (!a.TeamName.empty()) j["teamName"] = a.TeamName;
  return j;
}

nlohmann::ordered_json ToJSON(const Workbook& w) {
  nlohmann::ordered_json j;
  db::EntityToJSON(w, j);
  j["name"] = w.Name;
  j["description"] = w.Description;
  if (w.IsActive) j["isActive"] = *w.IsActive;
  j["lockedBy"] = w.LockedById ? nlohmann::ordered_json(*w.LockedById) : nullptr;
  j["contentId"] = w.ContentId;
  if (!w.Acl.empty()) {
    auto& acl = j["acl"] = nlohmann::ordered_json::array();
    for (const auto& a : w.Acl) acl.push_back(ToJSON(a));
  }
  if (!w.Role.empty()) j["role"] = w.Role;
  return j;
}

nlohmann::ordered_json ToJSON(const WorkbookAcl& w) {
  nlohmann::ordered_json j = ToJSON(static_cast<const Workbook&>(w));
  j["AclId"] = w.AclId;
  j["TeamId"] = w.TeamId;
  j["UserId"] = w.UserId;
  return j;
}

std::vector<std::string> EncodeWorkbookParts(Workbook w) {
  std::vector<std::string> parts;
  parts.push_back(
      ToJSON(w).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  if (w.Content) {
    // "content" is the record's last member: the stored text goes in before the brace.
    parts.back().pop_back();
    parts.back() += R"(,"content":)";
    parts.push_back(std::move(*w.Content));
    parts.emplace_back("}");
  }
  return parts;
}

std::string EncodeWorkbook(const Workbook& w) {
  std::string text;
  for (const auto& part : EncodeWorkbookParts(w)) text += part;
  return text;
}

Workbook WorkbookFromJSON(const nlohmann::json& body) {
  if (!body.is_object()) throw core::ApiError(core::InvalidInput("body"));
  Workbook w;
  db::EntityFromJSON(body, w);
  ReadString(body, "name", w.Name, "name");
  ReadString(body, "description", w.Description, "description");
  ReadOptBool(body, "isActive", w.IsActive, "isActive");
  ReadOptString(body, "lockedBy", w.LockedById, "lockedBy");
  ReadString(body, "contentId", w.ContentId, "contentId");
  ReadString(body, "role", w.Role, "role");
  if (auto it = body.find("acl"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) throw core::ApiError(core::InvalidInput("acl"));
    w.AclGiven = true;
    for (const auto& e : *it) w.Acl.push_back(accessFromJSON(e));
  }
  return w;
}

// ---- roles and checks ----

std::map<std::string, team::Team> getMyActiveTeamsMap(const core::Context& ctx) {
  std::map<std::string, team::Team> out;
  for (auto& t : team::GetMyActiveTeams(ctx)) {
    std::string id = t.Id;
    out.emplace(std::move(id), std::move(t));
  }
  return out;
}

Query getRoleQuery(const core::Context& ctx, std::string_view workbookId,
                   std::initializer_list<std::string_view> teamRoles) {
  Query teams = team::GetMyActiveTeamsQuery(ctx);
  db::Params roles(teamRoles.begin(), teamRoles.end());
  teams.And("tm.role IN (" + Placeholders(roles.size()) + ")", roles);
  Query q;
  q.From = "`workbook_access` AS acl";
  q.And("acl.workbook_id = ?", {workbookId});
  db::Params params{Caller(ctx).Id};
  params.insert(params.end(), teams.Params.begin(), teams.Params.end());
  q.And("acl.user_id = ? OR acl.team_id IN (" + teams.SQL("t.id") + ")", params);
  return q;
}

std::string getRole(const core::Context& ctx, std::string_view workbookId) {
  try {
    auto teams = getMyActiveTeamsMap(ctx);
    Query q = getRoleQuery(ctx, workbookId, {kRoleAdmin, kRoleEditor, kRoleViewer});
    std::vector<AccessRow> rows;
    db::GetDB(ctx).Query(q.SQL("acl.team_id, acl.role"), q.Params, [&](const db::Row& row) {
      rows.push_back(AccessRow{row.Text(1), teamRoleOf(teams, row.OptText(0))});
    });
    return FoldAccessRows(rows);
  } catch (const db::DbError&) {
    return "";
  }
}

bool hasRole(const core::Context& ctx, std::string_view workbookId,
             std::initializer_list<std::string_view> roles) {
  std::string role = getRole(ctx, workbookId);
  for (auto r : roles) {
    if (role == r) return true;
  }
  return false;
}

void assertSysEditor(const core::SessionUser& user) {
  if (user.IsEditor()) return;
  throw core::ApiError(core::NewMessage(
      "workbook_sys_permission_error",
      fmt::format("Users with {} role cannot edit a workbook", user.Role)));
}

void AssertView(const core::Context& ctx, std::string_view workbookId) {
  if (!getRole(ctx, workbookId).empty()) return;
  throw core::ApiError(
      core::NewMessage("workbook_not_viewer", "Only users with access can view the workbook"));
}

void AssertEdit(const core::Context& ctx, std::string_view workbookId) {
  assertSysEditor(Caller(ctx));
  if (hasRole(ctx, workbookId, {kRoleEditor, kRoleAdmin})) return;
  throw core::ApiError(core::NewMessage("workbook_not_editor",
                                        "Only users with editor role can edit the workbook"));
}

void AssertManage(const core::Context& ctx, std::string_view workbookId) {
  assertSysEditor(Caller(ctx));
  if (hasRole(ctx, workbookId, {kRoleAdmin})) return;
  throw core::ApiError(core::NewMessage(
      "workbook_not_admin", "Only users with admin role can manage the workbook access"));
}

// ---- operations ----

Workbook CreateWorkbook(const core::Context& ctx, Workbook workbook) {
  checkNewText(workbook);
  assertSysEditor(Caller(ctx));
  workbook.Role.clear();
  workbook.Content.reset();
  workbook.LockedById.reset();
  return db::Transact(ctx, [&](const core::Context& tx) {
    db::Handle h = db::GetDB(tx);
    db::Insert(h, workbook);  // BeforeCreate inserts the content row and appends the grant
    for (auto& a : workbook.Acl) a.WorkbookId = workbook.Id;
    insertGrants(h, workbook.Acl);
    return workbook;
  });
}

Workbook UpdateWorkbook(const core::Context& ctx, Workbook workbook) {
  if (workbook.Id.empty()) throw core::ApiError(core::InvalidInput("workbook id is not present"));
  if (!workbook.Acl.empty()) {
    AssertManage(ctx, workbook.Id);
  } else {
    AssertEdit(ctx, workbook.Id);
  }
  checkChangedText(workbook);
  Workbook updated = db::Transact(ctx, [&](const core::Context& tx) {
    db::Handle h = db::GetDB(tx);
    Workbook stored = db::Get<Workbook>(h, workbook.Id);

    bool changed = false;
    if (!workbook.Name.empty() && workbook.Name != stored.Name) {
      stored.Name = workbook.Name;
      changed = true;
    }
    if (!workbook.Description.empty() && workbook.Description != stored.Description) {
      stored.Description = workbook.Description;
      changed = true;
    }
    if (workbook.IsActive && workbook.IsActive != stored.IsActive) {
      stored.IsActive = workbook.IsActive;
      changed = true;
    }
    if (changed) db::VersionedUpdate(h, stored).Save();

    std::vector<WorkbookAccess> added;
    std::vector<size_t> addedAt;
    db::Params removeIds{workbook.Id};
    db::Params changeIds{workbook.Id};
    for (size_t i = 0; i < workbook.Acl.size(); ++i) {
      auto& a = workbook.Acl[i];
      switch (ClassifyChild(a.Id, a.SysAction)) {
        case ChildChange::kNew:
          if (!a.UserId && !a.TeamId) {
            throw core::ApiError(
                core::NewMessage("wb_acl_user_or_team", "User or team are required"));
          }
          a.WorkbookId = workbook.Id;
          added.push_back(a);
          addedAt.push_back(i);
          break;
        case ChildChange::kRemove: removeIds.emplace_back(a.Id); break;
        case ChildChange::kRoleChange: changeIds.emplace_back(a.Id); break;
      }
    }
    std::fprintf(stdout, "cud %zu %zu %zu\n", added.size(), changeIds.size() - 1,
                 removeIds.size() - 1);
    std::fflush(stdout);

    if (removeIds.size() > 1) {
      db::Delete<WorkbookAccess>(
          h, "WHERE workbook_id = ? AND id IN (" + Placeholders(removeIds.size() - 1) + ")",
          removeIds);
    }

    std::unordered_map<std::string, WorkbookAccess> current;
    if (changeIds.size() > 1) {
      for (auto& a : db::Find<WorkbookAccess>(
               h, "WHERE workbook_id = ? AND id IN (" + Placeholders(changeIds.size() - 1) + ")",
               changeIds)) {
        current.emplace(a.Id, std::move(a));
      }
    }
    for (auto& a : workbook.Acl) {
      if (ClassifyChild(a.Id, a.SysAction) != ChildChange::kRoleChange) continue;
      auto it = current.find(a.Id);
      if (it == current.end()) throw core::ApiError(core::InvalidRequest("Non existing data"));
      WorkbookAccess& row = it->second;
      if (!a.Role.empty() && a.Role != row.Role) {
        row.Role = a.Role;
        db::VersionedUpdate(h, row).Update({"role"});
      }
      a = row;
    }

    insertGrants(h, added);
    for (size_t k = 0; k < added.size(); ++k) workbook.Acl[addedAt[k]] = added[k];

    bool hasAdmin = false;
    h.Query("SELECT 1 FROM `workbook_access` WHERE workbook_id = ? AND role = ? LIMIT 1",
            {workbook.Id, kRoleAdmin}, [&](const db::Row&) { hasAdmin = true; });
    if (!hasAdmin) {
      throw core::ApiError(core::NewMessage(
          "workbook_needs_admin", "Atleast one user or team should be the admin of the workbook"));
    }
    return stored;
  });
  if (workbook.AclGiven) {
    updated.Role = getRole(ctx, workbook.Id);
    updated.Acl = std::move(workbook.Acl);
  }
  return updated;
}

std::vector<WorkbookAcl> GetMyWorkbooks(const core::Context& ctx) {
  auto teams = getMyActiveTeamsMap(ctx);
  const auto& user = Caller(ctx);
  std::string sql = fmt::format(
      "SELECT {}, acl.id AS acl_id, acl.team_id, acl.user_id, acl.role FROM `workbook` AS wb "
      "JOIN `workbook_access` AS acl ON wb.id = acl.workbook_id WHERE acl.user_id = ?",
      kListColumns);
  db::Params params{user.Id};
  if (!teams.empty()) {
    Query active = team::GetMyActiveTeamsQuery(ctx);
    sql += " OR acl.team_id IN (" + active.SQL("t.id") + ")";
    params.insert(params.end(), active.Params.begin(), active.Params.end());
  }
  std::vector<WorkbookAcl> out;
  std::unordered_map<std::string, size_t> index;
  db::GetDB(ctx).Query(sql, params, [&](const db::Row& row) {
    std::optional<std::string> teamId = row.OptText(10);
    auto teamRole = teamRoleOf(teams, teamId);
    std::string role = row.Text(12);
    if (teamRole) role = CapTeamGrant(role, *teamRole);
    std::string id = row.Text(0);
    auto [it, fresh] = index.try_emplace(id, out.size());
    if (!fresh) {
      auto& entry = out[it->second];
      if (entry.Role != kRoleAdmin) entry.Role = FoldRole(entry.Role, role);
      return;
    }
    WorkbookAcl& entry = out.emplace_back();
    scanListWorkbook(row, entry);
    entry.AclId = row.Text(9);
    entry.TeamId = teamId.value_or("");
    entry.UserId = row.OptText(11).value_or("");
    entry.Role = FoldRole("", role);
  });
  return out;
}

std::vector<Workbook> GetTeamWorkbooks(const core::Context& ctx, std::string_view teamId) {
  if (!team::IsMember(ctx, teamId)) {
    throw core::ApiError(
        core::NewMessage("team_not_member", "Only members of a team can see its workbooks"));
  }
  std::vector<Workbook> out;
  db::GetDB(ctx).Query(
      fmt::format("SELECT {}, acl.role FROM `workbook` AS wb JOIN `workbook_access` AS acl ON "
                  "wb.id = acl.workbook_id WHERE acl.team_id = ?",
                  kListColumns),
      {teamId}, [&](const db::Row& row) {
        Workbook& w = out.emplace_back();
        scanListWorkbook(row, w);
        w.Role = row.Text(9);
      });
  return out;
}

std::vector<WorkbookAccess> GetAcls(const core::Context& ctx, std::string_view workbookId) {
  AssertView(ctx, workbookId);
  std::vector<WorkbookAccess> out;
  db::GetDB(ctx).Query(
      "SELECT acl.id, acl.version, acl.role, acl.created_date, acl.user_id, u.name AS user_name, "
      "acl.team_id, t.name AS team_name FROM `workbook_access` AS acl "
      "LEFT JOIN `user` AS u ON acl.user_id = u.id LEFT JOIN `team` AS t ON acl.team_id = t.id "
      "WHERE workbook_id = ?",
      {workbookId}, [&](const db::Row& row) {
        WorkbookAccess& a = out.emplace_back();
        a.Id = row.Text(0);
        a.Version = static_cast<uint64_t>(row.Int(1));
        a.Role = row.Text(2);
        a.CreatedAt = row.TimeAt(3);
        a.UserId = row.OptText(4);
        a.UserName = row.OptText(5).value_or("");
        a.TeamId = row.OptText(6);
        a.TeamName = row.OptText(7).value_or("");
      });
  return out;
}

Workbook GetWorkbook(const core::Context& ctx, std::string_view workbookId) {
  AssertView(ctx, workbookId);
  Workbook w = db::Get<Workbook>(db::GetDB(ctx), workbookId);
  w.Role = getRole(ctx, workbookId);
  return w;
}

void DeleteWorkbook(const core::Context& ctx, std::string_view workbookId) {
  AssertEdit(ctx, workbookId);
  db::Delete<Workbook>(db::GetDB(ctx), "WHERE `id` = ?", {workbookId});
}

}  // namespace tessarine::domain::workbook
