// Workbooks: the workbook and access-list records with their declared fields, their JSON
// forms (workbook_json.cpp), the caller's list (workbook_list.cpp) and the workbook
// operations (workbooks.cpp; the caller's role and the checks are domain/access.hpp). Every
// operation acts for the caller of its scope and throws core::ApiError for a refusal or
// db::DbError for a database failure.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session_user.hpp"
#include "db/entity.hpp"
#include "domain/access.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain::workbook {

// One grant of a workbook role to a user or a team (table `workbook_access`);
// (workbook_id, user_id) and (workbook_id, team_id) are each unique. Fields: see
// RecordFields<WorkbookAccess> below.
struct WorkbookAccess : db::Entity {
  std::string WorkbookId;
  std::optional<std::string> UserId;
  std::optional<std::string> TeamId;
  std::string Role;      // "admin", "editor", "viewer" (stored as given)
  std::string UserName;  // from a join with user
  std::string TeamName;  // from a join with team

  static const db::TableDef<WorkbookAccess>& Table();
  static std::string_view TableName() { return "workbook_access"; }
  // The columns of a workbook's access list (GetAcls): no creator, updater or workbook.
  static const db::ColumnSet<WorkbookAccess>& GrantColumns();
};

// A workbook (table `workbook`). Fields: see RecordFields<Workbook> below.
struct Workbook : db::Entity {
  std::string Name;
  std::string Description;
  std::optional<bool> IsActive;
  std::optional<std::string> LockedById;  // the edit lock's holder
  std::string ContentId;                  // the one content row
  std::vector<WorkbookAccess> Acl;
  bool AclGiven = false;  // a request carried "acl" (even empty); not stored
  std::string Role;       // the caller's role
  // "content", omitted when absent: the JSON document exactly as stored (valid JSON text),
  // never parsed by the server; written after the declared fields (EncodeWorkbookParts).
  std::optional<std::string> Content;
  // The version of the content row (the count of its saves) that `Content` holds, or that a
  // save wrote.
  std::optional<uint64_t> ContentVersion;

  static const db::TableDef<Workbook>& Table();
  static std::string_view TableName() { return "workbook"; }
  // The columns of a list entry (GetMyWorkbooks, GetTeamWorkbooks): no creator or updater.
  static const db::ColumnSet<Workbook>& ListColumns();

  // Entity's insert hook, then: inserts the first content row ({}) through the statement's
  // handle and takes its identifier as ContentId, and appends to Acl the caller's "admin"
  // grant (named). CreateWorkbook inserts Acl after the workbook. Throws db::DbError when the
  // content row cannot be inserted.
  void BeforeCreate(db::Statement& stmt);
};

// A workbook with one of the access rows that reach it (GetMyWorkbooks); its own members
// (kWorkbookAclFields below) follow the workbook's in JSON.
struct WorkbookAcl : Workbook {
  std::string AclId;
  std::string TeamId;
  std::string UserId;
};

}  // namespace tessarine::domain::workbook

// The declared fields (db::Field: column, JSON name, member, flags), in JSON order.
template <>
struct tessarine::db::RecordFields<tessarine::domain::workbook::WorkbookAccess> {
  using R = domain::workbook::WorkbookAccess;
  static constexpr auto kOwn = Fields(Field{"workbook_id", "workbook_id", &R::WorkbookId},
                                      Field{"user_id", "user", &R::UserId, field::kOmitEmpty},
                                      Field{"team_id", "team", &R::TeamId, field::kOmitEmpty},
                                      Field{"role", "role", &R::Role},
                                      Field{"", "userName", &R::UserName, field::kOmitEmpty},
                                      Field{"", "teamName", &R::TeamName, field::kOmitEmpty});
};

template <>
struct tessarine::db::RecordFields<tessarine::domain::workbook::Workbook> {
  using R = domain::workbook::Workbook;
  static constexpr auto kOwn = Fields(
      Field{"name", "name", &R::Name, field::kEdited},
      Field{"description", "description", &R::Description, field::kEdited},
      Field{"is_active", "isActive", &R::IsActive,
            field::kOmitEmpty | field::kTrueAtInsert | field::kEdited},
      Field{"locked_by_id", "lockedBy", &R::LockedById},
      Field{"content_id", "contentId", &R::ContentId}, Field{"", "acl", &R::Acl, field::kOmitEmpty},
      Field{"", "role", &R::Role, field::kOmitEmpty},
      Field{"", "contentVersion", &R::ContentVersion, field::kOmitEmpty | field::kReadOnly});
};

namespace tessarine::domain::workbook {

// The members a list entry adds to its workbook's (JSON only).
inline constexpr auto kWorkbookAclFields = db::Fields(
    db::Field{"", "AclId", &WorkbookAcl::AclId}, db::Field{"", "TeamId", &WorkbookAcl::TeamId},
    db::Field{"", "UserId", &WorkbookAcl::UserId});

// JSON forms. The workbook's "content" member, when present, is written from its stored text,
// so EncodeWorkbookParts gives the encoded text (for api::Result::Encoded); ToJSON leaves it
// out.
nlohmann::ordered_json ToJSON(const WorkbookAccess& a);
nlohmann::ordered_json ToJSON(const Workbook& w);  // without "content"
nlohmann::ordered_json ToJSON(const WorkbookAcl& w);
// The workbook's JSON text in parts that follow one another, the stored content (moved, not
// copied) a part of its own.
std::vector<std::string> EncodeWorkbookParts(Workbook w);
// The JSON array of ToJSON(w) for every entry, written without building a tree: the same
// text as dumping the array (U+FFFD for bytes that are not UTF-8), before the reply's own
// escaping of "<", ">" and "&". For the caller's workbook list, which runs to thousands.
std::string EncodeWorkbookAcls(const std::vector<WorkbookAcl>& list);
// Reads a Workbook from a request body (unknown keys and "content" ignored); a member of the
// wrong kind is refused with InvalidInput naming it.
Workbook WorkbookFromJSON(const nlohmann::json& body);

// ---- operations ----

// Creates the workbook, its content row {} and the caller's "admin" grant in one
// transaction; returns it with contentId and acl (no role). The name is stored trimmed.
// Refusals: required name (blank after trimming) then description, InvalidInput("name")
// past 100 characters, InvalidInput("description") past 250; then the caller's rights.
Workbook CreateWorkbook(const Scope& scope, Workbook workbook);

// Applies the field changes and the edited access list in one transaction (AssertManage
// when acl has entries, else AssertEdit); every refusal rolls all of it back. Writes the
// diagnostic line "cud <new> <changed> <removed>" on standard output. With an acl in the
// request (even empty) the answer carries the fresh role and the response entries. A name
// given is trimmed and may not be blank; name and description keep CreateWorkbook's limits.
// A `version` other than the stored one is refused with version_mismatch before anything is
// written; none (0) skips the comparison.
Workbook UpdateWorkbook(const Scope& scope, Workbook workbook);

// A new workbook "Copy of <name>" (cut to the name's limit) with the description and the
// content document of `workbookId`, owned by the caller: the caller's "admin" grant only,
// no history, a free lock. Needs AssertView on the source and a system role of editor;
// answers as CreateWorkbook does.
Workbook DuplicateWorkbook(const Scope& scope, std::string_view workbookId);

// Every workbook the caller reaches through a direct grant or an active team, once each, in
// first-seen order, with the folded role. Two reads.
std::vector<WorkbookAcl> GetMyWorkbooks(const Scope& scope);

// The workbooks granted to a team, each with the team's grant as role. The caller must be a
// member of the team ("team_not_member").
std::vector<Workbook> GetTeamWorkbooks(const Scope& scope, std::string_view teamId);

// The access list of a workbook with user and team names; needs AssertView; DbError
// not-found when the workbook row is gone (in the trash).
std::vector<WorkbookAccess> GetAcls(const Scope& scope, std::string_view workbookId);

// One workbook with the caller's role; AssertView; DbError not-found when the row is gone.
Workbook GetWorkbook(const Scope& scope, std::string_view workbookId);

// AssertEdit, then moves the workbook row to the trash in one transaction, stamped with the
// caller and the time: from then on every list and route answers as for a workbook that
// does not exist, while its grants, content row and history stay for UndeleteWorkbook. A
// workbook that is not there (or already in the trash) changes nothing.
void DeleteWorkbook(const Scope& scope, std::string_view workbookId);

// ---- the trash (workbook_trash.cpp) ----

// A deleted workbook as the trash lists it.
struct TrashEntry {
  std::string Id;                       // "id"
  std::string Name;                     // "name"
  std::string DeletedById;              // "deletedBy": {"id": ..., "name": ...}
  std::string DeletedByName;            //   the name is empty when the account is gone
  db::Time DeletedAt = db::ZeroTime();  // "deletedDate"
  db::Time PurgeAt = db::ZeroTime();    // "purgeDate": deletedDate + the trash days
};

nlohmann::ordered_json ToJSON(const TrashEntry& e);

// The deleted workbooks the caller may restore (an admin of the workbook through a grant,
// or any of them for a system admin), latest deletion first.
std::vector<TrashEntry> GetTrash(const Scope& scope);

// Puts a trashed workbook back with its grants, content and history, its lock released, and
// answers it as GetWorkbook does. Refused with "workbook_not_admin" unless the caller is an
// admin of the workbook or a system admin; DbError not-found when it is not in the trash.
Workbook UndeleteWorkbook(const Scope& scope, std::string_view workbookId);

// Purges for good every workbook deleted before `before`: its trash row, grants, content
// row, history and the recent-list entries that name it, each workbook in a transaction of
// its own. Returns how many were purged.
size_t PurgeTrash(const Scope& scope, db::Time before);

// PurgeTrash of what has been in the trash longer than the database's TrashDays.
size_t PurgeExpiredTrash(const Scope& scope);

}  // namespace tessarine::domain::workbook
