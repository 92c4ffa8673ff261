// Records read from request bodies and written back through their declared fields: which
// members a request sets, the refusal that names a member of the wrong kind (inside a list,
// the list or "list.member"), and the members an answer leaves out or writes as null.
#include <gtest/gtest.h>

#include "core/message.hpp"
#include "domain/teams.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::domain {
namespace {

// The refusal's text for a body, or "" when it is read.
template <class Read>
std::string refusal(Read read, const char* body) {
  try {
    read(nlohmann::json::parse(body));
  } catch (const core::ApiError& e) {
    return e.message().Msg;
  }
  return "";
}

TEST(RecordJSONTest, RefusalsNameTheMember) {
  auto workbook = [](const nlohmann::json& j) { workbook::WorkbookFromJSON(j); };
  auto team = [](const nlohmann::json& j) { team::TeamFromJSON(j); };
  struct Case {
    bool ofTeam;
    const char* body;
    const char* want;  // "" when read
  } cases[] = {
      {false, R"([])", "Invalid input (body)"},
      {false, R"({"version":-1})", "Invalid input (version)"},
      {false, R"({"sys_index":1.5})", "Invalid input (sys_index)"},
      {false, R"({"name":5,"description":5})", "Invalid input (name)"},
      {false, R"({"isActive":"yes"})", "Invalid input (isActive)"},
      {false, R"({"lockedBy":1})", "Invalid input (lockedBy)"},
      {false, R"({"role":5})", "Invalid input (role)"},
      // Plain members are read before lists.
      {false, R"({"acl":5,"role":5})", "Invalid input (role)"},
      {false, R"({"acl":5})", "Invalid input (acl)"},
      {false, R"({"acl":[5]})", "Invalid input (acl)"},
      {false, R"({"acl":[{"version":"1"}]})", "Invalid input (acl)"},
      {false, R"({"acl":[{"user":5}]})", "Invalid input (acl.user)"},
      {false, R"({"acl":[{"teamName":true}]})", "Invalid input (acl.teamName)"},
      // The server's own members and unknown ones are not read.
      {false, R"({"contentVersion":"x","createdDate":5,"content":5,"other":[]})", ""},
      {false, R"({"name":null,"acl":null})", ""},
      {true, R"({"description":[]})", "Invalid input (description)"},
      {true, R"({"members":{}})", "Invalid input (members)"},
      {true, R"({"members":[{"id":5}]})", "Invalid input (members)"},
      {true, R"({"members":[{"name":1}]})", "Invalid input (members.name)"},
      {true, R"({"role":5,"members":[{"member":"u","role":"viewer"}]})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ofTeam ? refusal(team, c.body) : refusal(workbook, c.body), c.want) << c.body;
  }
}

TEST(RecordJSONTest, ReadAndWrittenBack) {
  auto w = workbook::WorkbookFromJSON(nlohmann::json::parse(
      R"({"id":"w","version":3,"name":"N","description":"D","isActive":false,"role":"viewer",
          "contentVersion":9,"acl":[{"id":"g","user":"u","role":"editor","userName":"Ann"}]})"));
  EXPECT_TRUE(w.AclGiven);
  EXPECT_FALSE(w.ContentVersion);
  EXPECT_EQ(workbook::ToJSON(w).dump(),
            R"({"id":"w","version":3,"createdDate":"0001-01-01T00:00:00Z","updatedDate":)"
            R"("0001-01-01T00:00:00Z","name":"N","description":"D","isActive":false,)"
            R"("lockedBy":null,"contentId":"","acl":[{"id":"g","version":0,"createdDate":)"
            R"("0001-01-01T00:00:00Z","updatedDate":"0001-01-01T00:00:00Z","workbook_id":"",)"
            R"("user":"u","role":"editor","userName":"Ann"}],"role":"viewer"})");
  EXPECT_FALSE(workbook::WorkbookFromJSON(nlohmann::json::parse(R"({"acl":null})")).AclGiven);
  EXPECT_TRUE(workbook::WorkbookFromJSON(nlohmann::json::parse(R"({"acl":[]})")).AclGiven);

  auto t = team::TeamFromJSON(nlohmann::json::parse(
      R"({"name":"T","role":"admin","members":[{"member":"u","role":"viewer","name":"Bo"}]})"));
  EXPECT_TRUE(t.Role.empty()) << "the caller's team role is the server's";
  EXPECT_EQ(team::ToJSON(t).dump(),
            R"({"id":"","version":0,"createdDate":"0001-01-01T00:00:00Z","updatedDate":)"
            R"("0001-01-01T00:00:00Z","name":"T","description":"","members":[{"id":"",)"
            R"("version":0,"createdDate":"0001-01-01T00:00:00Z","updatedDate":)"
            R"("0001-01-01T00:00:00Z","member":"u","role":"viewer","name":"Bo"}]})");
}

}  // namespace
}  // namespace tessarine::domain
