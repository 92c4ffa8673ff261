// Tests of the entity head: identifiers, insert and update stamps, versioned updates, the
// version check, JSON forms, and the account record's insert hook.
#include "db/entity.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "db/test_support.hpp"
#include "db/user.hpp"

namespace tessarine::db {
namespace {

using testing::OpenTestDatabase;
using testing::TempDir;

// A record on the `team` table, declared as domain code declares one.
struct TestTeam : Entity {
  std::string Name;
  std::string Description;
  // Optional so that unset and false stay apart: Insert fills an unset value with the column's
  // default, true, while a false set by hand is written as false.
  std::optional<bool> IsActive;
  static const TableDef<TestTeam>& Table() {
    // Built on the first call and kept for the life of the program, so the reference handed out
    // stays valid.
    static const auto t =
        MakeTable<TestTeam>("team", {Col<TestTeam>("name", &TestTeam::Name),
                                     Col<TestTeam>("description", &TestTeam::Description),
                                     ColDefault<TestTeam>("is_active", &TestTeam::IsActive, true)});
    return t;
  }
};

core::SessionUser admin() {
  core::SessionUser u;
  u.Id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  u.Name = "Admin";
  u.Role = "admin";
  return u;
}

class EntityTest : public ::testing::Test {
 protected:
  // Must stand before db_, whose initializer reads its path. Members are destroyed in reverse
  // order, so the database goes before the folder it lives in.
  TempDir tmp_;
  std::unique_ptr<Database> db_ = OpenTestDatabase(tmp_.path());
  // The context carries no user, so inserts and updates through this handle have nobody to stamp;
  // signedIn() differs only in adding admin() to the context.
  Handle anonymous() { return GetDB(WithDatabase({}, *db_)); }
  Handle signedIn() { return GetDB(core::WithUserContext(admin(), WithDatabase({}, *db_))); }
};

TEST(EidTest, ThirtyTwoLowercaseHexDigits) {
  std::set<std::string> seen;
  const std::regex hex("[0-9a-f]{32}");
  for (int i = 0; i < 1000; ++i) {
    std::string id = Eid();
    EXPECT_TRUE(std::regex_match(id, hex)) << id;
    // Without hyphens the version digit of a UUID follows the first two groups, 8 + 4 digits,
    // which puts it at index 12.
    EXPECT_EQ(id[12], '4') << "version 4";
    seen.insert(id);
  }
  // The set drops repeats, so a size of 1000 shows that no two identifiers were equal.
  EXPECT_EQ(seen.size(), 1000u);
}

struct InsertCase {
  const char* name;
  bool withUser;
  std::string expectCreator;  // "" for none; "self" for the record's own id
};

TEST_F(EntityTest, InsertStampsIdsVersionsAndUsers) {
  const InsertCase cases[] = {
      {"team, signed in", true, admin().Id},
      {"team, no user", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTeam t;
    // Insert must replace an identifier the caller has set, not keep it.
    t.Id = "preset-identifier";
    t.Name = "T";
    Insert(c.withUser ? signedIn() : anonymous(), t);
    EXPECT_NE(t.Id, "preset-identifier");
    EXPECT_EQ(t.Id.size(), 32u);
    EXPECT_EQ(t.Version, 1u);
    EXPECT_EQ(t.CreatedById, c.expectCreator);
    EXPECT_EQ(t.UpdatedById, c.expectCreator);
    EXPECT_EQ(t.CreatedAt, t.UpdatedAt);
    EXPECT_FALSE(IsZero(t.CreatedAt));
    // The test never sets IsActive: Insert puts the default into the caller's record too, not just
    // into the row.
    EXPECT_EQ(t.IsActive, true);

    // Reading the row back shows that the stamps survive storage without losing precision, since
    // they must equal those left in t.
    TestTeam back = Get<TestTeam>(anonymous(), t.Id);
    EXPECT_EQ(back.Version, 1u);
    EXPECT_EQ(back.CreatedAt, t.CreatedAt);
    EXPECT_EQ(back.UpdatedAt, t.UpdatedAt);
    EXPECT_EQ(back.CreatedById, c.expectCreator);
    EXPECT_EQ(back.IsActive, true);
  }
}

TEST_F(EntityTest, AccountRecordsItsCreator) {
  const InsertCase cases[] = {
      {"self sign-up", false, "self"},
      {"created by an admin", true, admin().Id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    User u;
    u.Name = "N";
    // Both cases insert into one database, so the address is built from the case's name to keep
    // the two accounts from colliding.
    u.Email = std::string(c.name) + "@x";
    u.Role = "editor";
    Insert(c.withUser ? signedIn() : anonymous(), u);
    // The record's own id exists only after Insert, so "self" is resolved here and not in the
    // table of cases.
    std::string want = c.expectCreator == "self" ? u.Id : c.expectCreator;
    User back = Get<User>(anonymous(), u.Id);
    EXPECT_EQ(back.CreatedById, want);
    EXPECT_EQ(back.UpdatedById, want);
    EXPECT_EQ(back.Version, 1u);
    EXPECT_EQ(back.IsActive, true);
    auto j = ToJSON(back);
    EXPECT_EQ(j["createdBy"], want);
    EXPECT_EQ(j["updatedBy"], want);
  }
}

// Insert gives version 1 and the two updates raise it to 3. Both copies then hold 3: the first
// write matches the row and makes it 4, the second still looks for 3, matches no row and returns 0
// without throwing.
TEST_F(EntityTest, VersionedUpdateOfStaleCopyChangesNothing) {
  TestTeam t;
  t.Name = "v1";
  Insert(anonymous(), t);
  Update(anonymous(), t, {"name"});
  Update(anonymous(), t, {"name"});
  ASSERT_EQ(t.Version, 3u);

  TestTeam first = Get<TestTeam>(anonymous(), t.Id);
  TestTeam second = first;
  first.Name = "first";
  EXPECT_EQ(VersionedUpdate(signedIn(), first).Update({"name"}), 1);
  EXPECT_EQ(first.Version, 4u);
  second.Name = "second";
  EXPECT_EQ(VersionedUpdate(signedIn(), second).Update({"name"}), 0);

  TestTeam stored = Get<TestTeam>(anonymous(), t.Id);
  EXPECT_EQ(stored.Version, 4u);
  EXPECT_EQ(stored.Name, "first");
  EXPECT_EQ(stored.UpdatedById, admin().Id);
  // The row was inserted without a user, and a later update by a signed-in user stamps the updater
  // but leaves the creator empty.
  EXPECT_EQ(stored.CreatedById, "");
}

TEST_F(EntityTest, UpdateWithoutUserKeepsUpdaterAndRaisesVersionAndStamp) {
  testing::TestClock clock;
  TestTeam t;
  Insert(signedIn(), t);
  Time inserted = t.UpdatedAt;
  // Moves the time on between the two writes; with equal stamps the strict comparison of UpdatedAt
  // below would fail.
  clock.Advance(std::chrono::milliseconds(3));
  t.Description = "changed";
  EXPECT_EQ(Update(anonymous(), t, {"description"}), 1);
  TestTeam back = Get<TestTeam>(anonymous(), t.Id);
  EXPECT_EQ(back.Version, 2u);
  // With no user in the context the update leaves the previous updater in place instead of
  // blanking it.
  EXPECT_EQ(back.UpdatedById, admin().Id);
  EXPECT_GT(back.UpdatedAt, inserted);
  EXPECT_EQ(back.CreatedAt, inserted);
  EXPECT_EQ(back.Description, "changed");
}

TEST_F(EntityTest, SaveWritesAllButCreationColumns) {
  TestTeam t;
  t.Name = "a";
  Insert(anonymous(), t);
  Time created = t.CreatedAt;
  t.Name = "b";
  t.Description = "d";
  t.IsActive = false;
  t.CreatedAt = Now() + std::chrono::hours(1);  // never written by an update
  EXPECT_EQ(Save(signedIn(), t), 1);
  TestTeam back = Get<TestTeam>(anonymous(), t.Id);
  EXPECT_EQ(back.Name, "b");
  EXPECT_EQ(back.IsActive, false);
  // Compared with the stamp taken before t.CreatedAt was moved an hour ahead, so a Save that wrote
  // the column would show here.
  EXPECT_EQ(back.CreatedAt, created);
  EXPECT_EQ(back.Version, 2u);
}

TEST_F(EntityTest, InsertAllStoresEveryRecordOrNone) {
  std::vector<TestTeam> teams(3);
  for (size_t i = 0; i < teams.size(); ++i) teams[i].Name = "t" + std::to_string(i);
  InsertAll(signedIn(), std::span(teams));
  EXPECT_EQ(Find<TestTeam>(anonymous(), "ORDER BY name").size(), 3u);
  for (const auto& t : teams) EXPECT_EQ(t.Version, 1u);

  std::vector<User> users(2);
  for (auto& u : users) {
    u.Name = "same";
    u.Email = "same@x";
    u.Role = "viewer";
  }
  // The two accounts are alike, so the second is refused as a duplicate. The table must then be
  // empty, which shows that the first was rolled back with it.
  try {
    InsertAll(anonymous(), std::span(users));
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.IsDuplicateKey());
  }
  EXPECT_TRUE(Find<User>(anonymous()).empty());
}

TEST_F(EntityTest, FindFirstAndDelete) {
  TestTeam a, b;
  a.Name = "a";
  b.Name = "b";
  Insert(anonymous(), a);
  Insert(anonymous(), b);
  auto found = First<TestTeam>(anonymous(), "WHERE name = ?", {"b"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Id, b.Id);
  // No matching row gives an empty result, not a kNotFound error.
  EXPECT_FALSE(First<TestTeam>(anonymous(), "WHERE name = ?", {"zzz"}));
  EXPECT_EQ(Delete<TestTeam>(anonymous(), "WHERE id = ?", {a.Id}), 1);
  EXPECT_EQ(Find<TestTeam>(anonymous()).size(), 1u);
}

struct VersionCase {
  uint64_t given;
  bool refused;
};

// A version above the stored one is refused like one below it, and 0 is not taken as "no version
// given".
TEST(EntityVersionTest, ValidateVersionIsExact) {
  Entity e;
  e.Version = 3;
  const VersionCase cases[] = {{3, false}, {4, true}, {2, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    try {
      e.ValidateVersion(c.given);
      // Reached only when nothing was thrown; the handler checks the opposite, so each case is
      // judged on either path.
      EXPECT_FALSE(c.refused);
    } catch (const core::ApiError& err) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(err.message().Code, "version_mismatch");
      EXPECT_EQ(err.message().Type, "e");
      EXPECT_EQ(err.message().Msg,
                "Data in the server is already updated. Please refresh and try again");
    }
  }
}

TEST(EntityJSONTest, EmptyHeadKeepsDatesAndDropsEmptyMarkers) {
  Entity e;
  nlohmann::ordered_json j;
  EntityToJSON(e, j);
  EXPECT_EQ(j.dump(), R"({"id":"","version":0,"createdDate":"0001-01-01T00:00:00Z",)"
                      R"("updatedDate":"0001-01-01T00:00:00Z"})");
  e.CreatedById = "c";
  e.UpdatedById = "u";
  e.SysAction = "delete";
  // Zero is a value here, not an absence: sys_index is left out only while unset.
  e.SysIndex = 0;
  // EntityToJSON writes into the object it is given; a fresh one keeps members of the first call,
  // and their order, out of the compared text.
  j = nlohmann::ordered_json();
  EntityToJSON(e, j);
  EXPECT_EQ(j.dump(),
            R"({"id":"","version":0,"createdDate":"0001-01-01T00:00:00Z","createdBy":"c",)"
            R"("updatedDate":"0001-01-01T00:00:00Z","updatedBy":"u","sys_action":"delete",)"
            R"("sys_index":0})");
}

TEST(EntityJSONTest, ReadsClientMembersAndRefusesWrongKinds) {
  Entity e;
  EntityFromJSON(nlohmann::json::parse(R"({"id":"x","version":3,"sys_action":"delete",
      "sys_index":2,"createdBy":"ignored"})"),
                 e);
  EXPECT_EQ(e.Id, "x");
  EXPECT_EQ(e.Version, 3u);
  EXPECT_EQ(e.SysAction, "delete");
  EXPECT_EQ(e.SysIndex, 2u);
  // Creator stamps are not read from the client's JSON, so a caller cannot claim another creator.
  EXPECT_EQ(e.CreatedById, "");
  for (const char* bad :
       {R"({"id":1})", R"({"version":"3"})", R"({"version":-1})", R"({"sys_index":"a"})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(EntityFromJSON(nlohmann::json::parse(bad), e), core::ApiError);
  }
}

TEST(UserJSONTest, MembersInOrderWithoutSecrets) {
  User u;
  u.Id = "i";
  u.Version = 2;
  u.CreatedById = "c";
  u.UpdatedById = "c";
  u.Name = "N";
  u.Email = "e@x";
  u.Role = "editor";
  // Iid and Password are filled in so that their absence from the text comes from ToJSON and not
  // from empty values.
  u.Iid = "google-sub";
  u.Password = "hash";
  EXPECT_EQ(ToJSON(u).dump(),
            R"({"id":"i","version":2,"createdDate":"0001-01-01T00:00:00Z","createdBy":"c",)"
            R"("updatedDate":"0001-01-01T00:00:00Z","updatedBy":"c","name":"N","email":"e@x",)"
            R"("role":"editor","lastLoginDate":null})");
  u.IsActive = false;
  // The database's form, with a space and "+00:00", comes out of ToJSON with "T" and "Z",
  // milliseconds kept. Unset, this date is written as null, whereas an unset isActive is dropped.
  u.LastLoginDate = ParseDbTime("2024-03-05 10:11:12.345+00:00");
  auto j = ToJSON(u);
  EXPECT_EQ(j["isActive"], false);
  EXPECT_EQ(j["lastLoginDate"], "2024-03-05T10:11:12.345Z");
  EXPECT_FALSE(j.contains("iid"));
  EXPECT_FALSE(j.contains("password"));
  EXPECT_EQ(ToJSON(UserLOV{"i", "N", "e@x"}).dump(), R"({"id":"i","name":"N","email":"e@x"})");
}

}  // namespace
}  // namespace tessarine::db
