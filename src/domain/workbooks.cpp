// The workbook operations: create, update with the access list, read, the access list, and
// delete (the records are workbook_record.cpp, their JSON workbook_json.cpp, the caller's
// list workbook_list.cpp).
#include "domain/live.hpp"
#include "domain/workbooks.hpp"

#include <fmt/format.h>
#include <vector>

#include "core/log.hpp"
#include "core/message.hpp"
#include "db/named_row.hpp"
#include "db/record_fields.hpp"
#include "db/user.hpp"
#include "domain/audit.hpp"
#include "domain/child_list.hpp"
#include "domain/content.hpp"
#include "domain/fields.hpp"
#include "domain/history.hpp"
#include "domain/roles.hpp"
#include "domain/teams.hpp"

namespace tessarine::domain::workbook {

namespace {

core::Message accessUnique() {
  return core::Refuse(core::Refusal::kAccessMemberUnique);
}

core::Message needsAdmin() {
  return core::Refuse(core::Refusal::kWorkbookNeedsAdmin);
}

bool knownRole(std::string_view role) {
  return role == kRoleAdmin || role == kRoleEditor || role == kRoleViewer;
}

// A new grant the caller may make: a workbook role, to a user or a team that exists. Refusals name
// the member at fault; nothing is written.
void checkGrant(const Scope& scope, const WorkbookAccess& a) {
  if (!a.UserId && !a.TeamId) {
    throw core::ApiError(core::Refusal::kAclUserOrTeam);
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

// "Copy of <name>", cut at a character boundary to the name's limit.
std::string copyName(std::string_view name) {
  std::string out = "Copy of " + std::string(name);
  if (CharCount(out) <= kRecordNameMax) return out;
  size_t chars = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kRecordNameMax) {
      out.resize(i);
      break;
    }
  }
  return std::string(TrimSpace(out));
}

// The grants as the trail names them, read inside the change's transaction.
std::vector<audit::Grant> storedGrants(const TxScope& tx, std::string_view workbookId) {
  std::vector<audit::Grant> out;
  db::QueryNamed(tx.DB(), tx.SQL().WorkbookGrants, {workbookId}, [&](const db::NamedRow& row) {
    WorkbookAccess a;
    db::Scan(row, a, WorkbookAccess::GrantColumns());
    if (a.TeamId) {
      out.push_back({a.Id, "team", *a.TeamId, row.OptText("team_name").value_or(""), a.Role});
    } else {
      out.push_back({a.Id, "user", a.UserId.value_or(""), row.OptText("user_name").value_or(""),
                     a.Role});
    }
  });
  return out;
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
    audit::Record(tx, {.Action = "workbook.created",
                       .Target = audit::WorkbookObject(w.Id, w.Name),
                       .Detail = {{"description", w.Description},
                                  {"grants", audit::GrantList(storedGrants(tx, w.Id))}}});
    return w;
  });
}

Workbook DuplicateWorkbook(const Scope& scope, std::string_view workbookId) {
  Workbook source = GetContent(scope, workbookId);  // AssertView, then the stored document
  assertSysEditor(scope.Caller());
  Workbook copy;
  copy.Name = copyName(source.Name);
  copy.Description = source.Description;
  const std::string doc = source.Content.value_or("{}");
  return Transact(scope, [&](const TxScope& tx) {
    Workbook w = copy;       // a copy per try, as CreateWorkbook's
    db::Insert(tx.DB(), w);  // BeforeCreate inserts the content row {} and the caller's grant
    for (auto& a : w.Acl) a.WorkbookId = w.Id;
    InsertChildren(tx.DB(), w.Acl, accessUnique);
    // The document may be tens of megabytes: kept out of the statement log.
    tx.DB().Exec(tx.SQL().SetNewContent, {db::Secret{doc}, w.ContentId});
    audit::Record(tx, {.Action = "workbook.duplicated",
                       .Target = audit::WorkbookObject(w.Id, w.Name),
                       .Detail = {{"from", {{"id", source.Id}, {"name", source.Name}}}}});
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
    // A request that names the version it was made from is refused when the row has moved
    // on since: nothing of it is written. One without a version (0) is applied as it comes.
    if (workbook.Version != 0) stored.ValidateVersion(workbook.Version);
    acl = workbook.Acl;  // filled in by the list's application: afresh on every try
    const Workbook before = stored;
    std::vector<audit::Grant> grantsBefore;
    if (!acl.empty()) grantsBefore = storedGrants(tx, workbook.Id);

    if (db::ApplyEdits(stored, workbook)) db::VersionedUpdate(tx.DB(), stored).Save();

    ApplyChildList(tx, grantList(tx), workbook.Id, acl, [](const ChildListCounts& n) {
      log::AppLogger::Info(fmt::format("cud {} {} {}", n.Added, n.Changed, n.Removed));
    });
    nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    audit::FieldChange(detail, "name", before.Name, stored.Name);
    audit::FieldChange(detail, "description", before.Description, stored.Description);
    audit::FieldChange(detail, "active", before.IsActive.value_or(true),
                       stored.IsActive.value_or(true));
    if (!acl.empty()) {
      auto grants = audit::GrantChanges(grantsBefore, storedGrants(tx, workbook.Id));
      if (!grants.empty()) detail["grants"] = std::move(grants);
    }
    if (!detail.empty()) {
      audit::Record(tx, {.Action = "workbook.changed",
                         .Target = audit::WorkbookObject(stored.Id, stored.Name),
                         .Detail = std::move(detail)});
    }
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
  // A deleted workbook keeps its grants in the trash, unseen like the rest of it.
  if (scope.DB().Query(scope.SQL().WorkbookExists, {workbookId}, nullptr) == 0) {
    throw db::DbError::NotFound();
  }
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
    Workbook w = db::Get<Workbook>(tx.DB(), workbookId);
    // The row moves to the trash whole; what hangs off it (grants, content, history) stays
    // where it is, unseen while the row is away.
    tx.DB().Exec(tx.SQL().TrashWorkbook, {tx.Caller().Id, db::Now(), workbookId});
    db::Delete<Workbook>(tx.DB(), tx.SQL().DeleteWorkbookTail, {workbookId});
    audit::Record(tx, {.Action = "workbook.deleted", .Target = audit::WorkbookObject(w.Id, w.Name)});
  });
  live::Publish(scope, workbookId, live::kAccess);
}

}  // namespace tessarine::domain::workbook
