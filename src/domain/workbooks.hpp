// Workbooks: the workbook and access-list records and the workbook operations and lists
// (the caller's role and the checks are domain/access.hpp). Every operation acts for the
// caller of its scope and throws core::ApiError for a refusal or db::DbError for a database
// failure.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session_user.hpp"
#include "db/entity.hpp"
#include "domain/access.hpp"
#include "domain/common.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain::workbook {

// One grant of a workbook role to a user or a team (table `workbook_access`);
// (workbook_id, user_id) and (workbook_id, team_id) are each unique.
struct WorkbookAccess : db::Entity {
  std::string WorkbookId;             // "workbook_id"
  std::optional<std::string> UserId;  // "user", omitted when absent
  std::optional<std::string> TeamId;  // "team", omitted when absent
  std::string Role;                   // "role": "admin", "editor", "viewer" (stored as given)
  std::string UserName;               // "userName", omitted when empty; read only
  std::string TeamName;               // "teamName", omitted when empty; read only

  static const db::TableDef<WorkbookAccess>& Table();
  static std::string_view TableName() { return "workbook_access"; }
};

// A workbook (table `workbook`).
struct Workbook : db::Entity {
  std::string Name;                       // "name"
  std::string Description;                // "description"
  std::optional<bool> IsActive;           // "isActive" when present; stored true when absent
  std::optional<std::string> LockedById;  // "lockedBy", null when free: the edit lock's holder
  std::string ContentId;                  // "contentId": the one content row
  std::vector<WorkbookAccess> Acl;        // "acl", omitted when empty
  bool AclGiven = false;                  // a request carried "acl" (even empty); not stored
  std::string Role;                       // "role", omitted when empty; read only
  // "content", omitted when absent: the JSON document exactly as stored (valid JSON text),
  // never parsed by the server.
  std::optional<std::string> Content;
  // "contentVersion", omitted when absent; read only: the version of the content row (the
  // count of its saves) that `Content` holds, or that a save wrote.
  std::optional<uint64_t> ContentVersion;

  static const db::TableDef<Workbook>& Table();
  static std::string_view TableName() { return "workbook"; }
  const std::string& GetName() const { return Name; }

  // Entity's insert hook, then: inserts the first content row ({}) through the statement's
  // handle and takes its identifier as ContentId, and appends to Acl the caller's "admin"
  // grant (named). CreateWorkbook inserts Acl after the workbook. Throws db::DbError when the
  // content row cannot be inserted.
  void BeforeCreate(db::Statement& stmt);
};

// A workbook with one of the access rows that reach it (GetMyWorkbooks).
struct WorkbookAcl : Workbook {
  std::string AclId;   // "AclId"
  std::string TeamId;  // "TeamId"
  std::string UserId;  // "UserId"
};

// JSON forms. The workbook's "content" member, when present, is written from its stored text,
// so EncodeWorkbook gives the encoded text (for api::Result::Encoded); ToJSON leaves it out.
nlohmann::ordered_json ToJSON(const WorkbookAccess& a);
nlohmann::ordered_json ToJSON(const Workbook& w);  // without "content"
nlohmann::ordered_json ToJSON(const WorkbookAcl& w);
std::string EncodeWorkbook(const Workbook& w);
// The same text in parts that follow one another, the stored content (moved, not copied) a
// part of its own.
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
Workbook UpdateWorkbook(const Scope& scope, Workbook workbook);

// Every workbook the caller reaches through a direct grant or an active team, once each, in
// first-seen order, with the folded role. Two reads.
std::vector<WorkbookAcl> GetMyWorkbooks(const Scope& scope);

// The workbooks granted to a team, each with the team's grant as role. The caller must be a
// member of the team ("team_not_member").
std::vector<Workbook> GetTeamWorkbooks(const Scope& scope, std::string_view teamId);

// The access list of a workbook with user and team names; needs AssertView.
std::vector<WorkbookAccess> GetAcls(const Scope& scope, std::string_view workbookId);

// One workbook with the caller's role; AssertView; DbError not-found when the row is gone.
Workbook GetWorkbook(const Scope& scope, std::string_view workbookId);

// AssertEdit, then deletes the workbook row and its content history in one transaction
// (grants and the content row stay).
void DeleteWorkbook(const Scope& scope, std::string_view workbookId);

}  // namespace tessarine::domain::workbook
