// Workbooks: records, the effective role, the checks, and the workbook operations and lists.
#include "domain/workbooks.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "api/json_text.hpp"
#include "core/message.hpp"
#include "db/named_row.hpp"
#include "db/user.hpp"
#include "domain/child_list.hpp"
#include "domain/content.hpp"
#include "domain/fields.hpp"
#include "domain/history.hpp"
#include "domain/roles.hpp"
#include "domain/teams.hpp"

namespace tessarine::domain::workbook {

namespace {

core::Message accessUnique() {
  return core::NewMessage(
      "access_member_unique",
      "Users and teams cannot be granted access to the workbook more than once");
}

core::Message needsAdmin() {
  return core::NewMessage("workbook_needs_admin",
                          "Atleast one user or team should be the admin of the workbook");
}

bool knownRole(std::string_view role) {
  return role == kRoleAdmin || role == kRoleEditor || role == kRoleViewer;
}

// A new grant the caller may make: a workbook role, to a user or a team that exists. Refusals name the member at fault; nothing is written.
void checkGrant(const Scope& scope, const WorkbookAccess& a) {
  if (!a.UserId && !a.TeamId) {
    throw core::ApiError(core::NewMessage("wb_acl_user_or_team", "User or team are required"));
  }
  if (a.UserId && a.TeamId) throw core::ApiError(core::InvalidInput("acl"));
  if (!knownRole(a.Role)) throw core::ApiError(core::InvalidInput("acl.role"));
  if (a.UserId) {
    try {
      db::Get<db::User>(scope.DB(), *a.UserId);
    } catch (const db::DbError& e) {
      if (!e.IsNotFound()) throw;
      throw core::ApiError(core::InvalidInput("acl.user"));
    }
  }
  // Any existing team may be granted a role, as the sharing dialog offers every team.
  if (a.TeamId) {
    try {
      db::Get<team::Team>(scope.DB(), *a.TeamId);
    } catch (const db::DbError& e) {
      if (!e.IsNotFound()) throw;
      throw core::ApiError(core::InvalidInput("acl.team"));
    }
  }
}

// The access list of a workbook as UpdateWorkbook edits it.
ChildList<WorkbookAccess> grantList(const Scope& scope) {
  return ChildList<WorkbookAccess>{
      .Parent = &WorkbookAccess::WorkbookId,
      .ByIdsTail = scope.SQL().GrantsByIdsTail,
      .HasRole = scope.SQL().WorkbookHasRole,
      .CheckNew = [scope](const WorkbookAccess& a) { checkGrant(scope, a); },
      .Duplicate = accessUnique,
      .NeedsAdmin = needsAdmin,
  };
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
  if (w.ContentVersion) j["contentVersion"] = *w.ContentVersion;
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
  parts.push_back(ToJSON(w).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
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

namespace {

void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void appendText(std::string& out, std::string_view key, std::string_view text) {
  appendKey(out, key);
  api::AppendJSONString(out, text);
}

void appendNumber(std::string& out, std::string_view key, uint64_t n) {
  appendKey(out, key);
  out += fmt::format_int(n).str();
}

// The members of ToJSON(const Workbook&) for a list entry, without the braces.
void appendListWorkbook(std::string& out, const Workbook& w) {
  appendText(out, "id", w.Id);
  out += ',';
  appendNumber(out, "version", w.Version);
  out += ',';
  appendText(out, "createdDate", db::FormatJSONTime(w.CreatedAt));
  if (!w.CreatedById.empty()) {
    out += ',';
    appendText(out, "createdBy", w.CreatedById);
  }
  out += ',';
  appendText(out, "updatedDate", db::FormatJSONTime(w.UpdatedAt));
  if (!w.UpdatedById.empty()) {
    out += ',';
    appendText(out, "updatedBy", w.UpdatedById);
  }
  if (!w.SysAction.empty()) {
    out += ',';
    appendText(out, "sys_action", w.SysAction);
  }
  if (w.SysIndex) {
    out += ',';
    appendNumber(out, "sys_index", *w.SysIndex);
  }
  out += ',';
  appendText(out, "name", w.Name);
  out += ',';
  appendText(out, "description", w.Description);
  if (w.IsActive) {
    out += ',';
    appendKey(out, "isActive");
    out += *w.IsActive ? "true" : "false";
  }
  out += ',';
  if (w.LockedById) {
    appendText(out, "lockedBy", *w.LockedById);
  } else {
    appendKey(out, "lockedBy");
    out += "null";
  }
  out += ',';
  appendText(out, "contentId", w.ContentId);
  if (!w.Acl.empty()) {
    // Not filled by the list; written through the tree as ToJSON does.
    out += ',';
    appendKey(out, "acl");
    nlohmann::ordered_json acl = nlohmann::ordered_json::array();
    for (const auto& a : w.Acl) acl.push_back(ToJSON(a));
    out += acl.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  if (!w.Role.empty()) {
    out += ',';
    appendText(out, "role", w.Role);
  }
}

}  // namespace

std::string EncodeWorkbookAcls(const std::vector<WorkbookAcl>& list) {
  std::string out;
  // About 370 bytes an entry: one allocation for most lists.
  out.reserve(2 + list.size() * 384);
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const WorkbookAcl& w = list[i];
    if (i > 0) out += ',';
    out += '{';
    appendListWorkbook(out, w);
    out += ',';
    appendText(out, "AclId", w.AclId);
    out += ',';
    appendText(out, "TeamId", w.TeamId);
    out += ',';
    appendText(out, "UserId", w.UserId);
    out += '}';
  }
  out += ']';
  return out;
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

// ---- operations ----

Workbook CreateWorkbook(const Scope& scope, Workbook workbook) {
  checkNewText(workbook);
  assertSysEditor(scope.Caller());
  workbook.Role.clear();
  workbook.Content.reset();
  workbook.LockedById.reset();
  return Transact(scope, [&](const TxScope& tx) {
    // A copy per try: the hooks stamp the record and append the grant.
    Workbook w = workbook;
    for (const auto& a : w.Acl) checkGrant(tx, a);
    db::Insert(tx.DB(), w);  // BeforeCreate inserts the content row and appends the grant
    for (auto& a : w.Acl) a.WorkbookId = w.Id;
    InsertChildren(tx.DB(), w.Acl, accessUnique);
    return w;
  });
}

Workbook UpdateWorkbook(const Scope& scope, Workbook workbook) {
  if (workbook.Id.empty()) throw core::ApiError(core::InvalidInput("workbook id is not present"));
  // The caller's teams are read once, for the check and for the answer's fresh role.
  CallerRoles roles(scope);
  if (!workbook.Acl.empty()) {
    roles.AssertManage(workbook.Id);
  } else {
    roles.AssertEdit(workbook.Id);
  }
  checkChangedText(workbook);
  // A role change names a workbook role too (new entries are checked whole as they are
  // classified).
  for (const auto& a : workbook.Acl) {
    if (a.Id.empty() || a.SysAction == "delete" || a.Role.empty()) continue;
    if (!knownRole(a.Role)) throw core::ApiError(core::InvalidInput("acl.role"));
  }
  std::vector<WorkbookAccess> acl;
  Workbook updated = Transact(scope, [&](const TxScope& tx) {
    Workbook stored = db::Get<Workbook>(tx.DB(), workbook.Id);
    acl = workbook.Acl;  // filled in by the list's application: afresh on every try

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
    if (changed) db::VersionedUpdate(tx.DB(), stored).Save();

    ApplyChildList(tx, grantList(tx), workbook.Id, acl, [](const ChildListCounts& n) {
      std::fprintf(stdout, "cud %zu %zu %zu\n", n.Added, n.Changed, n.Removed);
      std::fflush(stdout);
    });
    return stored;
  });
  if (workbook.AclGiven) {
    updated.Role = roles.Role(workbook.Id);
    updated.Acl = std::move(acl);
  }
  return updated;
}

namespace {

// The position of each workbook in a list being built, found by its identifier: open
// addressing over the list's own entries, so no key is copied and no node allocated per
// entry (lists run to tens of thousands of workbooks).
class ListIndex {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  // The position of `id` in `list`, or kNone; Add(position) then files a new one under the
  // same identifier.
  size_t Find(const std::vector<WorkbookAcl>& list, std::string_view id) {
    hash_ = std::hash<std::string_view>{}(id);
    const size_t mask = slots_.size() - 1;
    for (slot_ = hash_ & mask;; slot_ = (slot_ + 1) & mask) {
      const Slot& s = slots_[slot_];
      if (s.position == kNone) return kNone;
      if (s.hash == hash_ && list[s.position].Id == id) return s.position;
    }
  }
  void Add(size_t position) {
    slots_[slot_] = {hash_, position};
    if (++used_ * 2 > slots_.size()) grow();
  }

 private:
  struct Slot {
    size_t hash = 0;
    size_t position = kNone;
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.position == kNone) continue;
      size_t i = s.hash & mask;
      while (slots_[i].position != kNone) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(256);
  size_t used_ = 0;
  size_t hash_ = 0;  // of the identifier last looked for
  size_t slot_ = 0;  // where it would go
};

}  // namespace

std::vector<WorkbookAcl> GetMyWorkbooks(const Scope& scope) {
  const ActiveTeams teams = getMyActiveTeamsMap(scope);
  db::Params params{scope.Caller().Id};
  for (const auto& [teamId, teamRole] : teams) params.emplace_back(teamId);
  if (!teams.empty()) params.emplace_back(scope.Caller().Id);
  const std::string sql = teams.empty()
                              ? std::string(scope.SQL().MyWorkbooks)
                              : ExpandList(scope.SQL().MyWorkbooksWithTeams, teams.size());
  std::vector<WorkbookAcl> out;
  ListIndex index;
  db::QueryNamed(scope.DB(), sql, params, [&](const db::NamedRow& row) {
    const std::string* teamRole = teamRoleOf(teams, row.TextView("team_id"));
    std::string role = row.Text("role");
    if (teamRole) role = CapTeamGrant(role, *teamRole);
    if (size_t seen = index.Find(out, row.TextView("id")); seen != ListIndex::kNone) {
      auto& entry = out[seen];
      if (entry.Role != kRoleAdmin) entry.Role = FoldRole(entry.Role, role);
      return;
    }
    index.Add(out.size());
    WorkbookAcl& entry = out.emplace_back();
    db::Scan(row, static_cast<Workbook&>(entry));
    entry.AclId = row.Text("acl_id");
    entry.TeamId = row.OptText("team_id").value_or("");
    entry.UserId = row.OptText("user_id").value_or("");
    entry.Role = FoldRole("", role);
  });
  return out;
}

std::vector<Workbook> GetTeamWorkbooks(const Scope& scope, std::string_view teamId) {
  if (!team::IsMember(scope, teamId)) {
    throw core::ApiError(
        core::NewMessage("team_not_member", "Only members of a team can see its workbooks"));
  }
  std::vector<Workbook> out;
  db::QueryNamed(scope.DB(), scope.SQL().TeamWorkbooks, {teamId}, [&](const db::NamedRow& row) {
    Workbook& w = out.emplace_back();
    db::Scan(row, w);
    w.Role = row.Text("role");
  });
  return out;
}

std::vector<WorkbookAccess> GetAcls(const Scope& scope, std::string_view workbookId) {
  AssertView(scope, workbookId);
  std::vector<WorkbookAccess> out;
  db::QueryNamed(scope.DB(), scope.SQL().WorkbookGrants, {workbookId},
                 [&](const db::NamedRow& row) {
                   WorkbookAccess& a = out.emplace_back();
                   db::Scan(row, a);
                   a.UserName = row.OptText("user_name").value_or("");
                   a.TeamName = row.OptText("team_name").value_or("");
                 });
  return out;
}

Workbook GetWorkbook(const Scope& scope, std::string_view workbookId) {
  CallerRoles roles(scope);
  // One reading of the grants serves both the check and the answer's role.
  std::string role = roles.Role(workbookId);
  if (role.empty()) {
    roles.AssertView(workbookId);  // refuses (unless a grant arrived in between)
    role = roles.Role(workbookId);
  }
  Workbook w = db::Get<Workbook>(scope.DB(), workbookId);
  w.Role = std::move(role);
  return w;
}

void DeleteWorkbook(const Scope& scope, std::string_view workbookId) {
  AssertEdit(scope, workbookId);
  Transact(scope, [&](const TxScope& tx) {
    db::Delete<Workbook>(tx.DB(), tx.SQL().DeleteWorkbookTail, {workbookId});
    DeleteHistory(tx, workbookId);
  });
}

}  // namespace tessarine::domain::workbook
