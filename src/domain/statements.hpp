// The SQL of the domain operations, one named text per statement, for each SQL dialect the
// service runs on. Operations take their texts from their scope (Scope::SQL()); no SQL is
// written inside an operation. Texts that every dialect reads alike are written once; the
// differences between dialects live in statements.cpp only.
//
// A text may hold one list marker "(?*)": ExpandList replaces it by as many placeholders as
// the list has values. Texts named "...Tail" follow "SELECT <record columns> FROM `table` "
// (db::Find, db::First) or "DELETE FROM `table` " (db::Delete).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "db/dialect.hpp"

namespace tessarine::domain {

struct Statements {
  // ---- teams ----
  // (team_id, member_id, role) -> a row when the user holds that team role.
  std::string_view TeamMemberWithRole;
  // (team_id, member_id) -> a row when the user is a member.
  std::string_view TeamMember;
  // (member_id, is_active, role): every active team and the teams the user administers,
  // with the user's team role (id, name, description, created_date, is_active, role).
  std::string_view VisibleTeams;
  // (is_active, member_id): the user's active teams with the user's team role (columns as
  // VisibleTeams).
  std::string_view MyActiveTeams;
  // (name pattern): id and name of the teams whose name is LIKE the pattern.
  std::string_view TeamsLov;
  // (team_id): the memberships whose user exists, with member_name.
  std::string_view TeamMembers;

  // ---- child lists (team members, workbook grants) ----
  // Tails over `team_member` / `workbook_access`: (parent id, ids...).
  std::string_view MembersByIdsTail;
  std::string_view GrantsByIdsTail;
  // (parent id, role) -> a row when some child of the parent holds the role.
  std::string_view TeamHasRole;
  std::string_view WorkbookHasRole;

  // ---- workbooks ----
  // (workbook_id, user_id): the grants of a workbook held by the user directly; with the
  // list, (workbook_id, user_id, team ids...) also those of the listed teams. Columns
  // team_id, role.
  std::string_view GrantsOfUser;
  std::string_view GrantsOfUserOrTeams;
  // (user_id) / (user_id, team ids..., user_id): the workbooks reached by the user's grants
  // (and by the listed teams'), one row per grant: the list columns of a workbook, then
  // acl_id, team_id, user_id, role.
  std::string_view MyWorkbooks;
  std::string_view MyWorkbooksWithTeams;
  // (team_id): the workbooks granted to a team with the team's grant as role.
  std::string_view TeamWorkbooks;
  // (workbook_id): the grants of a workbook with user_name and team_name.
  std::string_view WorkbookGrants;
  // (id): deletes the workbook row.
  std::string_view DeleteWorkbookTail;

  // ---- the trash of deleted workbooks ----
  // (deleted_by_id, deleted_date, id): copies the workbook row into the trash.
  std::string_view TrashWorkbook;
  // (id): copies a trashed workbook back into `workbook`, its lock released.
  std::string_view UntrashWorkbook;
  // (id): deletes the trash row.
  std::string_view DeleteTrashRow;
  // (id) -> id, name, deleted_by_id, deleted_by_name, deleted_date of a trashed workbook.
  std::string_view TrashRow;
  // () -> the columns of TrashRow for every trashed workbook, latest deletion first.
  std::string_view TrashAll;
  // (user_id) / (user_id, team ids...): the columns of TrashRow and team_id, role for each
  // grant of a trashed workbook held by the user (or one of the listed teams), latest
  // deletion first.
  std::string_view TrashOfUser;
  std::string_view TrashOfUserOrTeams;
  // (deleted_date) -> id of every workbook trashed before that time.
  std::string_view TrashBefore;
  // (workbook_id): deletes the grants / the content rows of a workbook.
  std::string_view DeleteGrantsOf;
  std::string_view DeleteContentOf;
  // (entity, pattern) -> user_id, recent of the recent lists whose text is LIKE pattern.
  std::string_view RecentListsLike;
  // (content, id): the document of a new workbook's content row (a duplicate's).
  std::string_view SetNewContent;

  // ---- content and lock ----
  // (workbook id): every workbook column and the content (wbc_content) and version
  // (wbc_version) of its content row.
  std::string_view WorkbookWithContent;
  // (workbook id): the head and workbook_id of a workbook's content row, without the
  // document.
  std::string_view ContentHead;
  // (locked_by_id, version, updated_date, updated_by_id, id): takes a free lock.
  std::string_view TakeLock;
  // (workbook id) -> locked_by_id: the workbook row, which a save reads (and on a server
  // locks) before the content row, as taking the lock does.
  std::string_view WorkbookLock;
  // (workbook id), each: the workbook row's version raised and set back, empty where one
  // writer at a time is the rule (SQLite). A cluster checks conflicts between nodes only on
  // rows written, and a row lock binds its own node alone: a save writes the workbook row so
  // that one racing a lock taken on another node is refused by the cluster, not let through.
  std::string_view CertifyWorkbookUp;
  std::string_view CertifyWorkbookBack;
  // (id) -> a row when the workbook exists.
  std::string_view WorkbookExists;
  // (user id) -> name.
  std::string_view UserName;
  // (workbook id): every column of a workbook's content row, document included.
  std::string_view ContentRow;

  // ---- content history ----
  // (workbook_id, version, saved_by_id, saved_date, bytes, encoding, data).
  std::string_view InsertHistory;
  // (workbook_id, n, workbook_id, m) -> part, version, encoding, label: the n newest versions
  // (part 0, newest first), then the two newest versions older than the m newest (part 1,
  // newest first). What a save reads of the history before it keeps a version, in one
  // statement.
  std::string_view HistoryHeads;
  // (workbook_id, n) -> version: the newest version older than the n newest.
  std::string_view HistoryBeyond;
  // (workbook_id, version): deletes that version and every older one, but for the
  // labelled ones.
  std::string_view DeleteHistoryUpTo;
  // (label, encoding, data, workbook_id, version): labels a version, its document stored
  // whole (it then refers to no other version and outlives the pruning of its neighbours).
  std::string_view LabelHistoryWhole;
  // (workbook_id, version): takes the label off a version.
  std::string_view UnlabelHistory;
  // (version, saved_by_id, saved_date, bytes, encoding, data, workbook_id, old version):
  // rewrites the row of one version as another.
  std::string_view ReuseHistory;
  // (workbook_id): deletes every version.
  std::string_view DeleteHistory;
  // (workbook_id): version, saved_by_id, saved_by_name, saved_date, bytes, label; newest
  // first.
  std::string_view HistoryList;
  // (workbook_id, version): version, encoding and bytes of that version and every newer
  // one, oldest first.
  std::string_view HistoryFrom;
  // (workbook_id, first, last): version and data of the versions first..last.
  std::string_view HistoryData;

  // ---- recent items ----
  // (user_id, entity) -> recent.
  std::string_view RecentList;
  // (user_id, entity, recent).
  std::string_view InsertRecentList;
  // (recent, user_id, entity).
  std::string_view UpdateRecentList;
  // (entries, zero time, ids, ids, keep, user_id, entity): the stored list with `entries`
  // (the JSON text of the new entries without the brackets, whose ids are the JSON array
  // `ids`) at its head, then at most `keep` of the stored entries not among them, in order;
  // entries without a time get the zero time. The server reads and writes the row within
  // the statement. Empty where the dialect has no such statement: the list is then read and
  // written back inside a write transaction.
  std::string_view PushRecentList;
  // (ids...): id and name of the listed teams / workbooks.
  std::string_view TeamNames;
  std::string_view WorkbookNames;

  // ---- accounts ----
  // Tails over `user`: (pattern) for "email LIKE pattern" with "\" escaping; the same in
  // id order; (email) exactly.
  std::string_view UsersByEmailLikeTail;
  std::string_view FirstUserByEmailLikeTail;
  std::string_view UserByEmailTail;
  // The look-up list (id, name, email) over a range of e-mails compared without the case of
  // ASCII letters: (lower, upper); (lower, upper, pattern); (lower, pattern).
  std::string_view UserLovBetween;
  std::string_view UserLovBetweenLike;
  std::string_view UserLovFromLike;
  // (pattern): a superset of the look-up list, for a dialect whose order is not NOCASE's; the
  // caller keeps the matching rows. Empty where the ranges above are used.
  std::string_view UserLovLike;
  // (role) -> a row when some account holds the system role.
  std::string_view AnyUserWithRole;
  // (is_active): id, name, email and role of the active accounts.
  std::string_view LoginUsers;
  // Tail over `user`: (email) for the accounts whose e-mail equals it with the case of
  // letters ignored (SQLite: ASCII letters; MySQL: the column's collation).
  std::string_view UsersByEmailNoCaseTail;
  // (is_active, id) -> one row per other active admin account.
  std::string_view OtherActiveAdmins;
  // (session id, account id) -> is_active, role and ended (the number of ended-session rows
  // of that session id) of the account; no row when the account does not exist.
  std::string_view SessionAccount;
  // (session id, account id, expires_date): records an ended session; a session ended twice
  // keeps its first row.
  std::string_view EndSession;
  // (now): removes the ended sessions that would have lapsed by now.
  std::string_view PurgeEndedSessions;
  // The user list: (pattern, pattern, pattern) where an empty pattern ("") matches every
  // account and another one matches name or e-mail with LIKE; the count, and the page with
  // (..., limit, offset) appended, sorted by name (case ignored), then id.
  std::string_view UserListCount;
  std::string_view UserListPage;
  // The same page in another order: UserListSelect, then " ORDER BY " and one of the fixed
  // orders ListUsers offers (UserListNameOrder for the name, as UserListPage sorts), then
  // ", `id` LIMIT ? OFFSET ?".
  std::string_view UserListSelect;
  std::string_view UserListNameOrder;
};

// The texts of `dialect`, or nullptr for a dialect without texts (a test checks that every
// entry of db::Dialects() has them).
const Statements* FindStatements(const db::Dialect& dialect);
// The texts of `dialect`; throws core::Error for a dialect without texts.
const Statements& StatementsFor(const db::Dialect& dialect);
// The texts for a database of kind `type` (db::DbConfig::Type; "" is SQLite). Throws
// core::Error for a kind without texts.
const Statements& StatementsFor(std::string_view type);

// `sql` with its list marker "(?*)" replaced by "(?, ?, ...)" with `n` placeholders (n > 0).
std::string ExpandList(std::string_view sql, size_t n);

}  // namespace tessarine::domain
