// The access rules held at every route: a signed-in caller without any grant on a workbook
// learns nothing of it and changes nothing, whatever route they try; an unknown id gets the
// same answer; grants on create and update name known roles, existing users and teams the
// caller is in.
//
// Case groups: AccessRulesTest*.
#include <gtest/gtest.h>

#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(AccessRulesTest);

const std::string kApi = "/view/api";

struct Call {
  const char* method;
  std::string path;  // under kApi; "{id}" is replaced
  JsonValue body;
};

HttpResponse send(Actor& a, const Call& c, const std::string& id) {
  std::string path = kApi + c.path;
  if (size_t at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, id);
  std::string body = c.body.is_null() ? "" : c.body.dump();
  if (size_t at = body.find("{id}"); at != std::string::npos) body.replace(at, 4, id);
  return a.client->Request(c.method, path, body,
                           {{"Content-Type", "application/json"},
                            {"X-CSRF-TOKEN", a.client->Cookies()["csrf_token"]}});
}

// Every workbook route, tried by an editor with no grant: refused, with nothing of the
// workbook in the answer, the same answer as for an id that does not exist, and the rows
// unchanged.
TEST(AccessRulesTest, EveryRouteRefusesACallerWithoutAccess) {
  Workspace ws;
  Actor owner = ws.NewUser("olga", "editor");
  Actor stranger = ws.NewUser("sam", "editor");
  JsonValue made = Data(owner.Post(kApi + "/workbook/create",
                                   {{"name", "Quarterly secret"}, {"description", "hidden text"}}));
  std::string id = made["id"];
  std::string contentId = made["contentId"];
  std::string unknown(32, 'e');
  std::string rowsBefore = ws.Text("SELECT version || locked_by_id FROM workbook WHERE id = ?", {id});
  int64_t grantsBefore = ws.Count("SELECT count(*) FROM workbook_access");

  const Call calls[] = {
      {"GET", "/workbook/{id}/", nullptr},
      {"GET", "/workbook/{id}/content", nullptr},
      {"POST", "/workbook/{id}/content", {{"id", "{id}"}, {"content", {{"a", 1}}}}},
      {"GET", "/workbook/{id}/acl/list", nullptr},
      {"GET", "/workbook/{id}/lock", nullptr},
      {"POST", "/workbook/{id}/unlock", JsonValue::object()},
      {"POST", "/workbook/{id}/force-unlock", JsonValue::object()},
      {"DELETE", "/workbook/{id}/", nullptr},
      {"POST", "/workbook/update", {{"id", "{id}"}, {"version", 1}, {"name", "taken over"}}},
      {"POST", "/workbook/update",
       {{"id", "{id}"}, {"version", 1}, {"acl", {{{"user", "x"}, {"role", "admin"}}}}}},
      {"POST", "/recent/add", {{"entity", "workbook"}, {"id", "{id}"}}},
  };
  for (const auto& c : calls) {
    std::string what = std::string(c.method) + " " + c.path + " " + c.body.dump();
    HttpResponse r = send(stranger, c, id);
    EXPECT_EQ(r.status, 400) << what << ": " << r.body;
    for (const std::string& secret : {std::string("Quarterly secret"), std::string("hidden text"),
                                      contentId, owner.id()}) {
      EXPECT_EQ(r.body.find(secret), std::string::npos) << what << " shows " << secret;
    }
    HttpResponse none = send(stranger, c, unknown);
    EXPECT_EQ(Code(r), Code(none)) << what << ": an unknown id is answered alike";
  }
  EXPECT_EQ(ws.Text("SELECT version || locked_by_id FROM workbook WHERE id = ?", {id}), rowsBefore);
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_access"), grantsBefore);
  EXPECT_EQ(Data(stranger.Get(kApi + "/workbook/recent")), JsonValue::array());
}

// Unlocking a workbook that is not locked answers only to a caller who may open it.
TEST(AccessRulesTest, UnlockChecksAccessFirst) {
  Workspace ws;
  Actor owner = ws.NewUser("olga", "editor");
  Actor viewer = ws.NewUser("vera", "editor");
  std::string id = Data(owner.Post(kApi + "/workbook/create",
                                   {{"name", "Plan"},
                                    {"description", "d"},
                                    {"acl", {{{"user", viewer.id()}, {"role", "viewer"}}}}}))["id"];
  EXPECT_EQ(Data(viewer.Post(kApi + "/workbook/" + id + "/unlock", JsonValue::object()))["name"],
            "Plan");
  EXPECT_EQ(Code(viewer.Post(kApi + "/workbook/" + id + "/force-unlock", JsonValue::object())),
            "workbook_not_editor");
  EXPECT_EQ(Data(owner.Post(kApi + "/workbook/" + id + "/force-unlock", JsonValue::object()))["name"],
            "Plan");
}

// Grants given with a new workbook, or added by an update, are checked as the access list's
// own edits are: a workbook role, a user or a team that exists (the sharing dialog offers
// every team, the caller's or not).
TEST(AccessRulesTest, GrantsOnCreateAndUpdateAreChecked) {
  Workspace ws;
  Actor owner = ws.NewUser("olga", "manager");
  Actor other = ws.NewUser("otto", "manager");
  Actor friendly = ws.NewUser("fay", "viewer");
  std::string mine = Data(owner.Post(kApi + "/team/create", {{"name", "Mine"}, {"description", "d"}}))["id"];
  std::string theirs =
      Data(other.Post(kApi + "/team/create", {{"name", "Theirs"}, {"description", "d"}}))["id"];
  struct Case {
    const char* name;
    JsonValue grant;
    const char* message;  // "" when taken
  } cases[] = {
      {"a system role", {{"user", friendly.id()}, {"role", "owner"}}, "Invalid input (acl.role)"},
      {"superuser", {{"user", friendly.id()}, {"role", "superuser"}}, "Invalid input (acl.role)"},
      {"a user that does not exist", {{"user", std::string(32, 'a')}, {"role", "viewer"}},
       "Invalid input (acl.user)"},
      {"a team that does not exist", {{"team", std::string(32, 'b')}, {"role", "editor"}},
       "Invalid input (acl.team)"},
      {"a user", {{"user", friendly.id()}, {"role", "viewer"}}, ""},
      {"the caller's team", {{"team", mine}, {"role", "editor"}}, ""},
      {"a team the caller is not in", {{"team", theirs}, {"role", "editor"}}, ""},
  };
  for (const auto& c : cases) {
    int64_t workbooks = ws.Count("SELECT count(*) FROM workbook");
    auto r = owner.Post(kApi + "/workbook/create",
                        {{"name", c.name}, {"description", "d"}, {"acl", {c.grant}}});
    if (std::string(c.message).empty()) {
      Data(r);
      EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook"), workbooks + 1) << c.name;
    } else {
      EXPECT_EQ(MessageText(r), c.message) << "create with " << c.name;
      EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook"), workbooks) << c.name;
    }
  }
  EXPECT_EQ(Data(other.Get(kApi + "/workbook/list/team/" + theirs)).size(), 1u);

  JsonValue wb = Data(owner.Post(kApi + "/workbook/create", {{"name", "Later"}, {"description", "d"}}));
  int64_t grants = ws.Count("SELECT count(*) FROM workbook_access");
  for (const auto& c : cases) {
    if (std::string(c.message).empty()) continue;
    auto r = owner.Post(kApi + "/workbook/update",
                        {{"id", wb["id"]}, {"version", wb["version"]}, {"acl", {c.grant}}});
    EXPECT_EQ(MessageText(r), c.message) << "update with " << c.name;
  }
  EXPECT_EQ(ws.Count("SELECT count(*) FROM workbook_access"), grants);
}

}  // namespace
}  // namespace tessarine::testing
