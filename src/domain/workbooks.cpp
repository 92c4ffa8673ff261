// The workbook operations: create, update with the access list, read, the access list, and
// delete (the records are workbook_record.cpp, their JSON workbook_json.cpp, the caller's
// list workbook_list.cpp).
#include "domain/live.hpp"
#include "domain/workbooks.hpp"

#include <cstdio>
#include <vector>

#include "core/message.hpp"
#include "db/named_row.hpp"
#include "db/record_fields.hpp"
#include "db/user.hpp"
#include "domain/child_list.hpp"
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

// A new grant the caller may make: a workbook role, to a user or a team that exists. Refusals name
// the member at fault; nothing is written.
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

    if (db::ApplyEdits(stored, workbook)) db::VersionedUpdate(tx.DB(), stored).Save();

    ApplyChildList(tx, grantList(tx), workbook.Id, acl, [](const ChildListCounts& n) {
      std::fprintf(stdout, "cud %zu %zu %zu\n", n.Added, n.Changed, n.Removed);
      std::fflush(stdout);
    });
    return stored;
  });
  live::Publish(scope, workbook.Id, live::kAccess);
  if (workbook.AclGiven) {
    updated.Role = roles.Role(workbook.Id);
    updated.Acl = std::move(acl);
  }
  return updated;
}

std::vector<WorkbookAccess> GetAcls(const Scope& scope, std::string_view workbookId) {
  AssertView(scope, workbookId);
  std::vector<WorkbookAccess> out;
  db::QueryNamed(scope.DB(), scope.SQL().WorkbookGrants, {workbookId},
                 [&](const db::NamedRow& row) {
                   WorkbookAccess& a = out.emplace_back();
                   db::Scan(row, a, WorkbookAccess::GrantColumns());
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
  live::Publish(scope, workbookId, live::kAccess);
}

}  // namespace tessarine::domain::workbook
