// The caller's workbook list: read in two statements and folded to one entry per workbook,
// and written as text from the declared fields (domain/record_text.hpp); and the workbooks
// of a team.
#include <functional>
#include <string>
#include <vector>

#include "db/named_row.hpp"
#include "domain/access.hpp"
#include "domain/record_text.hpp"
#include "domain/roles.hpp"
#include "domain/teams.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::domain::workbook {

std::string EncodeWorkbookAcls(const std::vector<WorkbookAcl>& list) {
  std::string out;
  // About 370 bytes an entry: one allocation for most lists.
  out.reserve(2 + list.size() * 384);
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const WorkbookAcl& w = list[i];
    if (i > 0) out += ',';
    AppendRecordText<db::RecordFields<Workbook>::kOwn, kWorkbookAclFields>(out, w);
  }
  out += ']';
  return out;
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
    db::Scan(row, static_cast<Workbook&>(entry), Workbook::ListColumns());
    entry.AclId = row.Text("acl_id");
    entry.TeamId = row.OptText("team_id").value_or("");
    entry.UserId = row.OptText("user_id").value_or("");
    entry.Role = FoldRole("", role);
  });
  return out;
}

std::vector<Workbook> GetTeamWorkbooks(const Scope& scope, std::string_view teamId) {
  if (!team::IsMember(scope, teamId)) {
    throw core::ApiError(core::Refusal::kTeamNotMember);
  }
  std::vector<Workbook> out;
  db::QueryNamed(scope.DB(), scope.SQL().TeamWorkbooks, {teamId}, [&](const db::NamedRow& row) {
    Workbook& w = out.emplace_back();
    db::Scan(row, w, Workbook::ListColumns());
    w.Role = row.Text("role");
  });
  return out;
}

}  // namespace tessarine::domain::workbook
