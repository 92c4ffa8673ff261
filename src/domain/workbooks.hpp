// Workbooks: the workbook and access-list records, the caller's effective role from direct
// and team grants, the checks built on it, and the workbook operations and lists. Every
// operation acts for the user of its context and throws core::ApiError for a refusal or
// db::DbError for a database failure.
#pragma once

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/session_user.hpp"
#include "db/entity.hpp"
#include "domain/common.hpp"
#include "domain/teams.hpp"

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
// Reads a Workbook from a request body (unknown keys and "content" ignored); a member of the
// wrong kind is refused with InvalidInput naming it.
Workbook WorkbookFromJSON(const nlohmann::json& body);

// ---- roles and checks ----

// Team identifier -> the caller's active team (Role = the caller's team role).
std::map<std::string, team::Team> getMyActiveTeamsMap(const core::Context& ctx);

// The access rows of the workbook that apply to the caller: direct grants, and grants to
// active teams in which the caller's team role is one of `teamRoles`. Selects nothing yet.
Query getRoleQuery(const core::Context& ctx, std::string_view workbookId,
                   std::initializer_list<std::string_view> teamRoles);

// The caller's effective role on the workbook ("" for none); never fails (a database error
// gives "").
std::string getRole(const core::Context& ctx, std::string_view workbookId);

bool hasRole(const core::Context& ctx, std::string_view workbookId,
             std::initializer_list<std::string_view> roles);

// Passes for the system roles "editor", "manager", "admin"; else
// "workbook_sys_permission_error".
void assertSysEditor(const core::SessionUser& user);
// Any role, else "workbook_not_viewer".
void AssertView(const core::Context& ctx, std::string_view workbookId);
// assertSysEditor, then "editor" or "admin", else "workbook_not_editor".
void AssertEdit(const core::Context& ctx, std::string_view workbookId);
// assertSysEditor, then "admin", else "workbook_not_admin".
void AssertManage(const core::Context& ctx, std::string_view workbookId);

// ---- operations ----

// Creates the workbook, its content row {} and the caller's "admin" grant in one
// transaction; returns it with contentId and acl (no role). The name is stored trimmed.
// Refusals: required name (blank after trimming) then description, InvalidInput("name")
// past 100 characters, InvalidInput("description") past 250; then the caller's rights.
Workbook CreateWorkbook(const core::Context& ctx, Workbook workbook);

// Applies the field changes and the edited access list in one transaction (AssertManage
// when acl has entries, else AssertEdit); every refusal rolls all of it back. Writes the
// diagnostic line "cud <new> <changed> <removed>" on standard output. With an acl in the
// request (even empty) the answer carries the fresh role and the response entries. A name
// given is trimmed and may not be blank; name and description keep CreateWorkbook's limits.
Workbook UpdateWorkbook(const core::Context& ctx, Workbook workbook);

// Every workbook the caller reaches through a direct grant or an active team, once each, in
// first-seen order, with the folded role. Two reads.
std::vector<WorkbookAcl> GetMyWorkbooks(const core::Context& ctx);

// The workbooks granted to a team, each with the team's grant as role. The caller must be a
// member of the team ("team_not_member").
std::vector<Workbook> GetTeamWorkbooks(const core::Context& ctx, std::string_view teamId);

// The access list of a workbook with user and team names; needs AssertView.
std::vector<WorkbookAccess> GetAcls(const core::Context& ctx, std::string_view workbookId);

// One workbook with the caller's role; AssertView; DbError not-found when the row is gone.
Workbook GetWorkbook(const core::Context& ctx, std::string_view workbookId);

// AssertEdit, then deletes the workbook row only (grants and content stay).
void DeleteWorkbook(const core::Context& ctx, std::string_view workbookId);

}  // namespace tessarine::domain::workbook
