// The texts of team and workbook records over HTTP: names are stored trimmed and may not be
// blank, and names and descriptions keep their record limits (100 and 250 characters), on
// creation and on update, with the field named in the refusal and nothing written.
#include <gtest/gtest.h>

#include "service/workspace_fixture.hpp"
#include "support/engines.hpp"

namespace tessarine::testing {
namespace {

TESSARINE_SUITE_ON_BOTH_ENGINES(RecordTextTest);

struct Kind {
  const char* api;    // "/view/api/team"
  const char* table;  // "team"
};
const Kind kKinds[] = {{"/view/api/team", "team"}, {"/view/api/workbook", "workbook"}};

// `n` characters of two bytes each: limits count characters, not bytes.
std::string wide(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "é";
  return s;
}

struct Refusal {
  const char* what;
  JsonValue body;  // name and description
  std::string code, message;
};

std::vector<Refusal> refusals() {
  return {
      {"blank name",
       {{"name", "   "}, {"description", "d"}},
       "required_field",
       "Field name is required"},
      {"name of line ends",
       {{"name", "\n\t "}, {"description", "d"}},
       "required_field",
       "Field name is required"},
      {"name of 101",
       {{"name", std::string(101, 'n')}, {"description", "d"}},
       "invalid_input",
       "Invalid input (name)"},
      {"name of 101 wide",
       {{"name", wide(101)}, {"description", "d"}},
       "invalid_input",
       "Invalid input (name)"},
      {"description of 251",
       {{"name", "N"}, {"description", std::string(251, 'd')}},
       "invalid_input",
       "Invalid input (description)"},
  };
}

TEST(RecordTextTest, CreationTrimsNamesAndKeepsLimits) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  for (const auto& k : kKinds) {
    for (const auto& r : refusals()) {
      auto res = m.Post(std::string(k.api) + "/create", r.body);
      EXPECT_EQ(Code(res), r.code) << k.table << ": " << r.what;
      EXPECT_EQ(MessageText(res), r.message) << k.table << ": " << r.what;
    }
    EXPECT_EQ(ws.Count(std::string("SELECT count(*) FROM ") + k.table), 0) << k.table;

    // At the limits, and with blanks around the name.
    auto made = Data(m.Post(std::string(k.api) + "/create",
                            {{"name", "  " + wide(100) + " \t"}, {"description", wide(250)}}));
    EXPECT_EQ(made["name"], wide(100)) << k.table;
    std::string id = made["id"];
    EXPECT_EQ(ws.Text(std::string("SELECT name FROM ") + k.table + " WHERE id = ?", {id}),
              wide(100));
    EXPECT_EQ(ws.Text(std::string("SELECT description FROM ") + k.table + " WHERE id = ?", {id}),
              wide(250));
  }
}

TEST(RecordTextTest, UpdatesTrimNamesAndKeepLimits) {
  Workspace ws;
  Actor m = ws.NewUser("mia", "manager");
  for (const auto& k : kKinds) {
    std::string id = Data(
        m.Post(std::string(k.api) + "/create", {{"name", "Plan"}, {"description", "d"}}))["id"];
    const std::string row =
        std::string("SELECT name || '|' || description || '|' || version FROM ") + k.table +
        " WHERE id = ?";
    const std::string before = ws.Text(row, {id});
    for (auto r : refusals()) {
      r.body["id"] = id;
      auto res = m.Post(std::string(k.api) + "/update", r.body);
      EXPECT_EQ(Code(res), r.code) << k.table << ": " << r.what;
      EXPECT_EQ(MessageText(res), r.message) << k.table << ": " << r.what;
    }
    EXPECT_EQ(ws.Text(row, {id}), before) << k.table;

    auto updated =
        Data(m.Post(std::string(k.api) + "/update", {{"id", id}, {"name", "  Q3 plan "}}));
    EXPECT_EQ(updated["name"], "Q3 plan") << k.table;
    EXPECT_EQ(ws.Text(std::string("SELECT name FROM ") + k.table + " WHERE id = ?", {id}),
              "Q3 plan");
  }
}

}  // namespace
}  // namespace tessarine::testing
