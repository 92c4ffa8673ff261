// The edit of a parent's child list (a team's members, a workbook's grants), applied inside
// the parent's transaction. The request carries the edited entries: one without "id" is new,
// one with "id" and "sys_action" "delete" is removed, any other with "id" changes its role.
// The whole edit costs one delete, one read, one update per changed role, one insert and
// the admin check, whatever the number of entries.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/message.hpp"
#include "db/entity.hpp"
#include "domain/roles.hpp"
#include "domain/scope.hpp"

namespace tessarine::domain {

// How one kind of child list is stored and refused.
template <db::Record C>
struct ChildList {
  std::string C::*Parent;      // the member naming the parent (TeamId, WorkbookId)
  std::string_view ByIdsTail;  // "WHERE <parent> = ? AND id IN (?*)" over the child table
  std::string_view HasRole;    // (parent id, role) -> a row when some child holds the role
  // Refuses a new entry that cannot be stored (it runs while the list is classified).
  std::function<void(const C&)> CheckNew;
  core::Message (*Duplicate)();   // a new child that already exists, or is listed twice
  core::Message (*NeedsAdmin)();  // no child left with the role "admin"
};

// Inserts `children` in one statement (nothing for none); a unique-key violation (a child
// that exists already, or is listed twice) is refused with `duplicate`. Throws db::DbError
// for any other failure; then no child is stored.
template <db::Record C>
void InsertChildren(const db::Handle& h, std::vector<C>& children, core::Message (*duplicate)()) {
  try {
    db::InsertAll(h, std::span<C>(children));
  } catch (const db::DbError& err) {
    if (err.IsDuplicateKey()) throw core::ApiError(duplicate());
    throw;
  }
}

// What an edit did, for the caller's own report.
struct ChildListCounts {
  size_t Added = 0, Changed = 0, Removed = 0;
};

// Applies `entries` (the request's list, in request order) to the children of `parentId`:
//  1. classifies the entries (CheckNew refuses a new one) and calls `classified`;
//  2. deletes the listed removals among the parent's children (other ids are ignored);
//  3. reads the parent's children named by role changes ("Non existing data" for an id
//     that names none) and writes each non-empty, different role with a versioned update,
//     calling `roleChanged` with the updated row;
//  4. inserts the new entries in one statement (Duplicate on a unique-key violation);
//  5. refuses with NeedsAdmin when no child of the parent holds "admin".
// On return every entry with an id that is not a removal is its stored row (as updated),
// every new entry carries its identifier and stamps, and removals are as sent. Throws
// core::ApiError for a refusal and db::DbError; the caller's transaction then rolls back.
template <db::Record C>
void ApplyChildList(const TxScope& tx, const ChildList<C>& list, const std::string& parentId,
                    std::vector<C>& entries,
                    const std::function<void(const ChildListCounts&)>& classified = {},
                    const std::function<void(const std::type_identity_t<C>&)>& roleChanged = {}) {
  const db::Handle& h = tx.DB();
  std::vector<C> added;
  std::vector<size_t> addedAt;
  db::Params removeIds{parentId};
  db::Params changeIds{parentId};
  for (size_t i = 0; i < entries.size(); ++i) {
    C& e = entries[i];
    switch (ClassifyChild(e.Id, e.SysAction)) {
      case ChildChange::kNew:
        if (list.CheckNew) list.CheckNew(e);
        e.*list.Parent = parentId;
        added.push_back(e);
        addedAt.push_back(i);
        break;
      case ChildChange::kRemove:
        removeIds.emplace_back(e.Id);
        break;
      case ChildChange::kRoleChange:
        changeIds.emplace_back(e.Id);
        break;
    }
  }
  if (classified) classified({added.size(), changeIds.size() - 1, removeIds.size() - 1});

  if (removeIds.size() > 1) {
    db::Delete<C>(h, ExpandList(list.ByIdsTail, removeIds.size() - 1), removeIds);
  }

  std::unordered_map<std::string, C> current;
  if (changeIds.size() > 1) {
    for (auto& row : db::Find<C>(h, ExpandList(list.ByIdsTail, changeIds.size() - 1), changeIds)) {
      std::string id = row.Id;
      current.emplace(std::move(id), std::move(row));
    }
  }
  for (auto& e : entries) {
    if (ClassifyChild(e.Id, e.SysAction) != ChildChange::kRoleChange) continue;
    auto it = current.find(e.Id);
    if (it == current.end()) throw core::ApiError(core::InvalidRequest("Non existing data"));
    C& row = it->second;
    if (!e.Role.empty() && e.Role != row.Role) {
      row.Role = e.Role;
      db::VersionedUpdate(h, row).Update({"role"});
      if (roleChanged) roleChanged(row);
    }
    e = row;
  }

  InsertChildren(h, added, list.Duplicate);
  for (size_t k = 0; k < added.size(); ++k) entries[addedAt[k]] = std::move(added[k]);

  if (h.Query(list.HasRole, {parentId, kRoleAdmin}, nullptr) == 0) {
    throw core::ApiError(list.NeedsAdmin());
  }
}

}  // namespace tessarine::domain
