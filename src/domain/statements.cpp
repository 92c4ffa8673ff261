// The domain's SQL texts per dialect. SQLite's table is complete; every other dialect starts
// from it and replaces only the texts it reads differently (see mysqlStatements). The
// columns a list selects for a record come from the record's column sets (listTexts).
#include "domain/statements.hpp"

#include "core/message.hpp"
#include "domain/teams.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::domain {

namespace {

// The texts whose selected columns are a record's column set, built once.
struct ListTexts {
  std::string MyWorkbooksFrom;
  std::string MyWorkbooks;
  std::string MyWorkbooksWithTeams;       // SQLite's
  std::string MyWorkbooksWithTeamsMySQL;  // NULL-safe comparison written "<=>"
  std::string TeamWorkbooks;
  std::string VisibleTeams;
  std::string MyActiveTeams;
  std::string TeamMembers;
  std::string WorkbookGrants;
};

const ListTexts& listTexts() {
  static const ListTexts t = [] {
    ListTexts t;
    const std::string workbook = db::SelectColumns(workbook::Workbook::ListColumns(), "wb");
    t.MyWorkbooksFrom = "SELECT " + workbook +
                        ", acl.id AS acl_id, acl.team_id, acl.user_id, acl.role FROM `workbook` "
                        "AS wb JOIN `workbook_access` AS acl ON wb.id = acl.workbook_id WHERE ";
    t.MyWorkbooks = t.MyWorkbooksFrom + "acl.user_id = ?";
    // The direct grants, then the teams' grants that are not also the user's: the same rows
    // in the same order as one condition "user OR teams", without the set of rows seen
    // that such a condition keeps for the whole result. MySQL writes a comparison that
    // holds for NULL as "IS NOT" does with "<=>".
    t.MyWorkbooksWithTeams = t.MyWorkbooks + " UNION ALL " + t.MyWorkbooksFrom +
                             "acl.team_id IN (?*) AND acl.user_id IS NOT ?";
    t.MyWorkbooksWithTeamsMySQL = t.MyWorkbooks + " UNION ALL " + t.MyWorkbooksFrom +
                                  "acl.team_id IN (?*) AND NOT (acl.user_id <=> ?)";
    t.TeamWorkbooks = "SELECT " + workbook +
                      ", acl.role FROM `workbook` AS wb JOIN `workbook_access` AS acl ON "
                      "wb.id = acl.workbook_id WHERE acl.team_id = ?";
    const std::string team = "SELECT " + db::SelectColumns(team::Team::ListColumns(), "t") +
                             ", tm.role FROM `team` AS t ";
    t.VisibleTeams = team +
                     "LEFT JOIN `team_member` AS tm ON t.id = tm.team_id "
                     "AND tm.member_id = ? WHERE t.is_active = ? OR tm.role = ?";
    t.MyActiveTeams = team +
                      "JOIN `team_member` AS tm ON t.id = tm.team_id "
                      "WHERE t.is_active = ? AND tm.member_id = ?";
    t.TeamMembers = "SELECT " + db::SelectColumns(team::TeamMember::ListColumns(), "tm") +
                    ", u.name AS member_name FROM `team_member` AS tm JOIN `user` AS u ON "
                    "tm.member_id = u.id WHERE team_id = ?";
    t.WorkbookGrants =
        "SELECT " + db::SelectColumns(workbook::WorkbookAccess::GrantColumns(), "acl") +
        ", u.name AS user_name, t.name AS team_name FROM `workbook_access` AS acl "
        "LEFT JOIN `user` AS u ON acl.user_id = u.id LEFT JOIN `team` AS t ON acl.team_id = t.id "
        "WHERE workbook_id = ?";
    return t;
  }();
  return t;
}

#define TESSARINE_GRANTS_OF_USER \
  "SELECT acl.team_id, acl.role FROM `workbook_access` AS acl WHERE acl.workbook_id = ? AND "

#define TESSARINE_TRASH_SELECT \
  "SELECT tr.id, tr.name, tr.deleted_by_id, u.name AS deleted_by_name, tr.deleted_date"
#define TESSARINE_TRASH_COLUMNS                                \
  TESSARINE_TRASH_SELECT                                       \
      " FROM `workbook_trash` AS tr LEFT JOIN `user` AS u ON " \
      "u.id = tr.deleted_by_id "
#define TESSARINE_TRASH_GRANTS                                         \
  TESSARINE_TRASH_SELECT                                               \
      ", acl.team_id, acl.role FROM `workbook_trash` AS tr JOIN "      \
      "`workbook_access` AS acl ON acl.workbook_id = tr.id LEFT JOIN " \
      "`user` AS u ON u.id = tr.deleted_by_id WHERE "

Statements sqliteStatements() {
  const ListTexts& lists = listTexts();
  return Statements{
      .TeamMemberWithRole =
          "SELECT 1 FROM `team_member` WHERE team_id = ? AND member_id = ? AND role = ? LIMIT 1",
      .TeamMember = "SELECT 1 FROM `team_member` WHERE team_id = ? AND member_id = ? LIMIT 1",
      .VisibleTeams = lists.VisibleTeams,
      .MyActiveTeams = lists.MyActiveTeams,
      .TeamsLov = "SELECT t.id, t.name FROM `team` AS t WHERE t.name LIKE ?",
      .TeamMembers = lists.TeamMembers,

      .MembersByIdsTail = "WHERE team_id = ? AND id IN (?*)",
      .GrantsByIdsTail = "WHERE workbook_id = ? AND id IN (?*)",
      .TeamHasRole = "SELECT 1 FROM `team_member` WHERE team_id = ? AND role = ? LIMIT 1",
      .WorkbookHasRole =
          "SELECT 1 FROM `workbook_access` WHERE workbook_id = ? AND role = ? LIMIT 1",

      .GrantsOfUser = TESSARINE_GRANTS_OF_USER "acl.user_id = ?",
      .GrantsOfUserOrTeams = TESSARINE_GRANTS_OF_USER "(acl.user_id = ? OR acl.team_id IN (?*))",
      .MyWorkbooks = lists.MyWorkbooks,
      .MyWorkbooksWithTeams = lists.MyWorkbooksWithTeams,
      .TeamWorkbooks = lists.TeamWorkbooks,
      .WorkbookGrants = lists.WorkbookGrants,
      .DeleteWorkbookTail = "WHERE `id` = ?",

      .TrashWorkbook =
          "INSERT INTO `workbook_trash` (id, version, created_date, created_by_id, updated_date, "
          "updated_by_id, name, description, is_active, locked_by_id, content_id, deleted_by_id, "
          "deleted_date) SELECT id, version, created_date, created_by_id, updated_date, "
          "updated_by_id, name, description, is_active, locked_by_id, content_id, ?, ? "
          "FROM `workbook` WHERE id = ?",
      .UntrashWorkbook =
          "INSERT INTO `workbook` (id, version, created_date, created_by_id, updated_date, "
          "updated_by_id, name, description, is_active, locked_by_id, content_id) SELECT id, "
          "version, created_date, created_by_id, updated_date, updated_by_id, name, "
          "description, is_active, NULL, content_id FROM `workbook_trash` WHERE id = ?",
      .DeleteTrashRow = "DELETE FROM `workbook_trash` WHERE id = ?",
      .TrashRow = TESSARINE_TRASH_COLUMNS "WHERE tr.id = ?",
      .TrashAll = TESSARINE_TRASH_COLUMNS "ORDER BY tr.deleted_date DESC, tr.id",
      .TrashOfUser = TESSARINE_TRASH_GRANTS "acl.user_id = ? ORDER BY tr.deleted_date DESC, tr.id",
      .TrashOfUserOrTeams = TESSARINE_TRASH_GRANTS
      "(acl.user_id = ? OR acl.team_id IN (?*)) ORDER BY tr.deleted_date DESC, tr.id",
      .TrashBefore = "SELECT id FROM `workbook_trash` WHERE deleted_date < ?",
      .DeleteGrantsOf = "DELETE FROM `workbook_access` WHERE workbook_id = ?",
      .DeleteContentOf = "DELETE FROM `workbook_content` WHERE workbook_id = ?",
      .RecentListsLike =
          "SELECT user_id, recent FROM `recent_data` WHERE entity = ? AND recent LIKE ?",
      .SetNewContent = "UPDATE `workbook_content` SET content = ? WHERE id = ?",

      .WorkbookWithContent =
          "SELECT wb.*, wbc.content AS wbc_content, wbc.version AS wbc_version FROM `workbook` "
          "AS wb LEFT JOIN "
          "`workbook_content` AS wbc ON wb.content_id = wbc.id WHERE wb.id = ? LIMIT 1",
      .ContentHead =
          "SELECT wbc.id, wbc.version, wbc.created_date, wbc.created_by_id, wbc.updated_date, "
          "wbc.updated_by_id, wbc.workbook_id FROM `workbook_content` AS wbc "
          "JOIN `workbook` AS wb ON wbc.id = wb.content_id WHERE wb.id = ? LIMIT 1",
      .TakeLock =
          "UPDATE `workbook` SET `locked_by_id` = ?, `version` = ?, `updated_date` = ?, "
          "`updated_by_id` = ? WHERE `id` = ? AND `locked_by_id` IS NULL",
      .WorkbookLock = "SELECT locked_by_id, name FROM `workbook` WHERE id = ? LIMIT 1",
      .WorkbookExists = "SELECT 1 FROM `workbook` WHERE id = ? LIMIT 1",
      .UserName = "SELECT name FROM `user` WHERE id = ? LIMIT 1",
      .ContentRow =
          "SELECT wbc.id, wbc.version, wbc.created_date, wbc.created_by_id, wbc.updated_date, "
          "wbc.updated_by_id, wbc.workbook_id, wbc.content FROM `workbook_content` AS wbc "
          "JOIN `workbook` AS wb ON wbc.id = wb.content_id WHERE wb.id = ? LIMIT 1",

      .InsertHistory =
          "INSERT INTO `workbook_history` (workbook_id, version, saved_by_id, saved_date, bytes, "
          "encoding, data) VALUES (?, ?, ?, ?, ?, ?, ?)",
      .HistoryHeads =
          "SELECT 0 AS part, n.version, n.encoding, n.label FROM (SELECT version, encoding, "
          "label FROM `workbook_history` WHERE workbook_id = ? ORDER BY version DESC LIMIT ?) AS n "
          "UNION ALL SELECT 1, f.version, f.encoding, f.label FROM (SELECT version, encoding, "
          "label FROM `workbook_history` WHERE workbook_id = ? ORDER BY version DESC LIMIT 2 "
          "OFFSET ?) AS f",
      .HistoryBeyond =
          "SELECT version FROM `workbook_history` WHERE workbook_id = ? "
          "ORDER BY version DESC LIMIT 1 OFFSET ?",
      .DeleteHistoryUpTo =
          "DELETE FROM `workbook_history` WHERE workbook_id = ? AND version <= ? AND label IS NULL",
      .LabelHistoryWhole =
          "UPDATE `workbook_history` SET label = ?, encoding = ?, data = ? "
          "WHERE workbook_id = ? AND version = ?",
      .UnlabelHistory =
          "UPDATE `workbook_history` SET label = NULL WHERE workbook_id = ? AND version = ?",
      .ReuseHistory =
          "UPDATE `workbook_history` SET version = ?, saved_by_id = ?, saved_date = ?, bytes = ?, "
          "encoding = ?, data = ? WHERE workbook_id = ? AND version = ?",
      .DeleteHistory = "DELETE FROM `workbook_history` WHERE workbook_id = ?",
      .HistoryList =
          "SELECT h.version, h.saved_by_id, u.name AS saved_by_name, h.saved_date, h.bytes, "
          "h.label "
          "FROM `workbook_history` AS h LEFT JOIN `user` AS u ON h.saved_by_id = u.id "
          "WHERE h.workbook_id = ? ORDER BY h.version DESC",
      .HistoryFrom =
          "SELECT version, encoding, bytes FROM `workbook_history` "
          "WHERE workbook_id = ? AND version >= ? ORDER BY version",
      .HistoryData =
          "SELECT version, data FROM `workbook_history` "
          "WHERE workbook_id = ? AND version >= ? AND version <= ? ORDER BY version",

      .RecentList = "SELECT recent FROM `recent_data` WHERE user_id = ? AND entity = ?",
      .InsertRecentList = "INSERT INTO `recent_data` (user_id, entity, recent) VALUES (?, ?, ?)",
      .UpdateRecentList = "UPDATE `recent_data` SET recent = ? WHERE user_id = ? AND entity = ?",
      .TeamNames = "SELECT id, name FROM `team` WHERE id IN (?*)",
      .WorkbookNames = "SELECT id, name FROM `workbook` WHERE id IN (?*)",

      // "%" and "_" typed in a prefix are escaped with "\" so that they match themselves.
      .UsersByEmailLikeTail = "WHERE `email` LIKE ? ESCAPE '\\'",
      .FirstUserByEmailLikeTail = "WHERE `email` LIKE ? ESCAPE '\\' ORDER BY `id`",
      .UserByEmailTail = "WHERE `email` = ?",
      // A range of the case-insensitive e-mail index (bounds compared with NOCASE, which folds
      // ASCII letters as LIKE does).
      .UserLovBetween =
          "SELECT u.`id`, u.`name`, u.`email` FROM `user` AS u "
          "WHERE u.`email` >= ? COLLATE NOCASE AND u.`email` < ? COLLATE NOCASE",
      .UserLovBetweenLike =
          "SELECT u.`id`, u.`name`, u.`email` FROM `user` AS u "
          "WHERE u.`email` >= ? COLLATE NOCASE AND u.`email` < ? COLLATE NOCASE "
          "AND u.`email` LIKE ? ESCAPE '\\'",
      .UserLovFromLike =
          "SELECT u.`id`, u.`name`, u.`email` FROM `user` AS u "
          "WHERE u.`email` >= ? COLLATE NOCASE AND u.`email` LIKE ? ESCAPE '\\'",
      .AnyUserWithRole = "SELECT 1 FROM `user` WHERE `role` = ? LIMIT 1",
      .LoginUsers = "SELECT `id`, `name`, `email`, `role` FROM `user` WHERE `is_active` = ?",
      .UsersByEmailNoCaseTail = "WHERE `email` = ? COLLATE NOCASE ORDER BY `id`",
      .OtherActiveAdmins =
          "SELECT `id` FROM `user` WHERE `role` = 'admin' AND `is_active` = ? AND `id` <> ?",
      .SessionAccount =
          "SELECT u.`is_active`, u.`role`, (SELECT COUNT(*) FROM `user_logout` AS ul "
          "WHERE ul.`id` = ?) AS ended FROM `user` AS u WHERE u.`id` = ?",
      .EndSession =
          "INSERT OR IGNORE INTO `user_logout` (`id`, `user_id`, `expires_date`) "
          "VALUES (?, ?, ?)",
      .PurgeEndedSessions = "DELETE FROM `user_logout` WHERE `expires_date` < ?",
      .UserListCount =
          "SELECT COUNT(*) FROM `user` WHERE (? = '' OR `name` LIKE ? ESCAPE '\\' "
          "OR `email` LIKE ? ESCAPE '\\')",
      .UserListPage =
          "SELECT * FROM `user` WHERE (? = '' OR `name` LIKE ? ESCAPE '\\' "
          "OR `email` LIKE ? ESCAPE '\\') ORDER BY `name` COLLATE NOCASE, `id` LIMIT ? OFFSET ?",
      .UserListSelect =
          "SELECT * FROM `user` WHERE (? = '' OR `name` LIKE ? ESCAPE '\\' "
          "OR `email` LIKE ? ESCAPE '\\')",
      .UserListNameOrder = "`name` COLLATE NOCASE",
  };
}

// MySQL and MariaDB: SQLite's texts except where the dialect reads them differently.
Statements mysqlStatements() {
  Statements s = sqliteStatements();
  // A backslash inside a string literal escapes the next character: the escape character
  // itself is written as two.
  s.UsersByEmailLikeTail = "WHERE `email` LIKE ? ESCAPE '\\\\'";
  s.FirstUserByEmailLikeTail = "WHERE `email` LIKE ? ESCAPE '\\\\' ORDER BY `id`";
  s.MyWorkbooksWithTeams = listTexts().MyWorkbooksWithTeamsMySQL;
  // A row whose values end as they began is still in the transaction's write set: each
  // statement changes it.
  s.CertifyWorkbookUp = "UPDATE `workbook` SET `version` = `version` + 1 WHERE `id` = ?";
  s.CertifyWorkbookBack = "UPDATE `workbook` SET `version` = `version` - 1 WHERE `id` = ?";
  // The e-mail column's collation ignores case and accents: the exact address is compared
  // byte for byte, as SQLite's "=" does.
  s.UserByEmailTail = "WHERE `email` COLLATE utf8mb4_bin = ?";
  // The look-up's range bounds follow SQLite's NOCASE order, which this collation does not
  // share: every prefix is read with LIKE alone, which under the collation finds a superset
  // (case and accents ignored); the caller keeps only the addresses whose first bytes match
  // the prefix with ASCII letters folded.
  s.UserLovBetween = "";
  s.UserLovBetweenLike = "";
  s.UserLovFromLike = "";
  s.UserLovLike =
      "SELECT u.`id`, u.`name`, u.`email` FROM `user` AS u WHERE u.`email` LIKE ? ESCAPE '\\\\'";
  // The column's own collation ignores case (and accents, which its unique index ignores
  // too, so at most one account answers).
  s.UsersByEmailNoCaseTail = "WHERE `email` = ? ORDER BY `id`";
  s.EndSession =
      "INSERT IGNORE INTO `user_logout` (`id`, `user_id`, `expires_date`) "
      "VALUES (?, ?, ?)";
  s.UserListCount =
      "SELECT COUNT(*) FROM `user` WHERE (? = '' OR `name` LIKE ? ESCAPE '\\\\' "
      "OR `email` LIKE ? ESCAPE '\\\\')";
  s.UserListPage =
      "SELECT * FROM `user` WHERE (? = '' OR `name` LIKE ? ESCAPE '\\\\' "
      "OR `email` LIKE ? ESCAPE '\\\\') ORDER BY `name`, `id` LIMIT ? OFFSET ?";
  s.UserListSelect =
      "SELECT * FROM `user` WHERE (? = '' OR `name` LIKE ? ESCAPE '\\\\' "
      "OR `email` LIKE ? ESCAPE '\\\\')";
  s.UserListNameOrder = "`name`";
  // Inside a write transaction reads lock their rows, in the order the join reads them. A
  // save and a lock both lock the workbook's row first and its content row second (the lock
  // reads them through WorkbookWithContent, whose left join reads the workbook first), so
  // the two never wait for each other in a circle, whatever plan the optimizer prefers.
  s.ContentHead =
      "SELECT wbc.id, wbc.version, wbc.created_date, wbc.created_by_id, wbc.updated_date, "
      "wbc.updated_by_id, wbc.workbook_id FROM `workbook` AS wb "
      "STRAIGHT_JOIN `workbook_content` AS wbc ON wbc.id = wb.content_id WHERE wb.id = ? LIMIT 1";
  // One user's list is one hot row when the same person works from several places: read in
  // the client and written back, it stays locked across round trips, and on a cluster whose
  // every node takes writes, a change that arrives from another node meanwhile aborts the
  // transaction. Here the server reads and writes the row within the statement. The text it
  // writes is the one EncodeRecent writes: the new entries, then the stored ones whose id is
  // not among them, in order, as many as `keep`.
  s.PushRecentList =
      "UPDATE `recent_data` SET recent = (SELECT CONCAT('[', ?, COALESCE(CONCAT(',', "
      "GROUP_CONCAT(CONCAT('{\"id\":', JSON_QUOTE(jt.id), ',\"ts\":', "
      "JSON_QUOTE(COALESCE(jt.ts, ?)), '}') ORDER BY jt.n SEPARATOR ',')), ''), ']') "
      "FROM JSON_TABLE(`recent_data`.recent, '$[*]' COLUMNS (n FOR ORDINALITY, "
      "id VARCHAR(255) PATH '$.id', ts VARCHAR(64) PATH '$.ts')) AS jt "
      "WHERE NOT JSON_CONTAINS(?, JSON_QUOTE(jt.id)) AND jt.n - (SELECT COUNT(*) FROM "
      "JSON_TABLE(`recent_data`.recent, '$[*]' COLUMNS (n FOR ORDINALITY, "
      "id VARCHAR(255) PATH '$.id')) AS j2 WHERE j2.n < jt.n AND "
      "JSON_CONTAINS(?, JSON_QUOTE(j2.id))) <= ?) WHERE user_id = ? AND entity = ?";
  return s;
}

#undef TESSARINE_GRANTS_OF_USER
#undef TESSARINE_TRASH_SELECT
#undef TESSARINE_TRASH_COLUMNS
#undef TESSARINE_TRASH_GRANTS

}  // namespace

const Statements* FindStatements(const db::Dialect& dialect) {
  // The one place that pairs an engine with its texts.
  if (&dialect == &db::SqliteDialect()) {
    static const Statements sqlite = sqliteStatements();
    return &sqlite;
  }
  if (&dialect == &db::MysqlDialect()) {
    static const Statements mysql = mysqlStatements();
    return &mysql;
  }
  return nullptr;
}

const Statements& StatementsFor(const db::Dialect& dialect) {
  if (const Statements* s = FindStatements(dialect)) return *s;
  throw core::Error("no SQL texts for the database kind " + std::string(dialect.Name));
}

const Statements& StatementsFor(std::string_view type) {
  if (type.empty()) return StatementsFor(db::SqliteDialect());
  const db::Dialect* dialect = db::FindDialect(type);
  if (dialect == nullptr) {
    throw core::Error("no SQL texts for the database kind " + std::string(type));
  }
  return StatementsFor(*dialect);
}

std::string ExpandList(std::string_view sql, size_t n) {
  constexpr std::string_view kMarker = "(?*)";
  size_t at = sql.find(kMarker);
  if (at == std::string_view::npos || n == 0) {
    throw core::Error("statement without a list of values: " + std::string(sql));
  }
  std::string out;
  out.reserve(sql.size() + n * 3);
  out.append(sql.substr(0, at));
  out += '(';
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  out += ')';
  out.append(sql.substr(at + kMarker.size()));
  return out;
}

}  // namespace tessarine::domain
