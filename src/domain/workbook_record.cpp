// The workbook and access-list records: their tables and column sets from the declared
// fields (domain/workbooks.hpp), and the workbook's insert hook.
#include "db/record_fields.hpp"
#include "domain/content.hpp"
#include "domain/roles.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::domain::workbook {

const db::TableDef<WorkbookAccess>& WorkbookAccess::Table() {
  static const auto table = db::TableFromFields<WorkbookAccess>("workbook_access");
  return table;
}

// A scan with this set leaves WorkbookId and the user and team names unfilled; GetAcls takes the
// names from the joined row itself.
const db::ColumnSet<WorkbookAccess>& WorkbookAccess::GrantColumns() {
  static const auto set = db::OnlyColumns<WorkbookAccess>(
      {"id", "version", "created_date", "user_id", "team_id", "role"});
  return set;
}

const db::TableDef<Workbook>& Workbook::Table() {
  static const auto table = db::TableFromFields<Workbook>("workbook");
  return table;
}

const db::ColumnSet<Workbook>& Workbook::ListColumns() {
  static const auto set = db::ColumnsBut<Workbook>({"created_by_id", "updated_by_id"});
  return set;
}

void Workbook::BeforeCreate(db::Statement& stmt) {
  Entity::BeforeCreate(stmt);
  WorkbookContent content;
  content.WorkbookId = Id;
  content.Content = "{}";
  // Inserted before ContentId is read: nothing here sets content.Id, so the insert has to supply
  // it.
  db::Insert(db::GetDB(stmt.Context()), content);
  ContentId = content.Id;
  // Without a signed-in user the workbook gets its content row but no admin grant.
  if (const auto* user = stmt.User()) {
    WorkbookAccess grant;
    grant.WorkbookId = Id;
    grant.UserId = user->Id;
    grant.Role = std::string(kRoleAdmin);
    grant.UserName = user->Name;
    // Only appended in memory: CreateWorkbook and DuplicateWorkbook store Acl through
    // InsertChildren once the workbook row is in. A second run on the same record would append a
    // second grant.
    Acl.push_back(std::move(grant));
  }
}

}  // namespace tessarine::domain::workbook
