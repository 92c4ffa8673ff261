// The caller's workbook list written as text: the same bytes as the encoded tree of its
// records, for every member that may be present, absent or hold awkward text.
#include "domain/workbooks.hpp"

#include <gtest/gtest.h>

#include "api/pipeline.hpp"

namespace tessarine::domain::workbook {
namespace {

// The reference: the list as a tree, encoded as replies are (before their "<>&" escaping).
std::string treeText(const std::vector<WorkbookAcl>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& w : list) a.push_back(ToJSON(w));
  // The replace handler writes U+FFFD for malformed bytes; the default handler would throw on the
  // rows that are not UTF-8.
  return a.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The baseline that each case alters. The creator, updater, lock holder, markers and access list
// are left unset, so a case that sets one shows where it appears and how its commas fall.
WorkbookAcl plain() {
  WorkbookAcl w;
  w.Id = "0123456789abcdef0123456789abcdef";
  w.Version = 7;
  // One time has a fraction and the other has none, so both forms are compared.
  w.CreatedAt = *db::ParseDbTime("2024-03-05 10:11:12.345+00:00");
  w.UpdatedAt = *db::ParseDbTime("2024-03-05 10:11:13+00:00");
  w.Name = "Sales";
  w.Description = "Quarterly";
  w.IsActive = true;
  w.ContentId = "c1";
  w.Role = "editor";
  w.AclId = "a1";
  w.TeamId = "t1";
  return w;
}

TEST(WorkbookListTextTest, SameBytesAsTheTree) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(WorkbookAcl&);
  } cases[] = {
      {"plain", [](WorkbookAcl&) {}},
      {"zero times, no role, no active flag",
       [](WorkbookAcl& w) {
         w.CreatedAt = db::ZeroTime();
         w.UpdatedAt = db::ZeroTime();
         w.Role.clear();
         w.IsActive.reset();
       }},
      {"inactive, locked",
       [](WorkbookAcl& w) {
         w.IsActive = false;
         w.LockedById = "u2";
       }},
      {"creator, updater and markers",
       [](WorkbookAcl& w) {
         w.CreatedById = "u1";
         w.UpdatedById = "u2";
         w.SysAction = "delete";
         w.SysIndex = 3;
         // The largest 64-bit unsigned value; a writer that went through a signed type would print
         // -1.
         w.Version = 18446744073709551615u;
       }},
      {"quotes, controls, escapes",
       [](WorkbookAcl& w) {
         w.Name = "a\"b\\c\b\f\n\r\t\x01\x1f\x7f/";
         // The length of 10 keeps the NUL and the text after it.
         w.Description = std::string("nul\0inside", 10);
       }},
      {"unicode and markup",
       [](WorkbookAcl& w) {
         w.Name = "<é€😀>&\u2028\u2029";
         w.UserId = "</script>";
       }},
      {"bytes that are not UTF-8",
       [](WorkbookAcl& w) {
         w.Name = "bad \xff\xfe end";
         w.Description = "cut \xe2\x82";
         w.TeamId = "\xc3(";
         // Sequences cut short by "x", by a valid euro sign and by the end of the text, mixed with
         // overlong forms, a surrogate and a value above U+10FFFF. The two writers must agree on
         // how many U+FFFD each run yields, not just that one appears.
         w.AclId = "\xf0\x9f\x98x\xe2\x82\xe2\x82\xac\xe0\x80\xed\xa0\x80\xf4\x90\xc0\xaf\xf0\x9f";
         w.UserId = "\x80\xbf\xf5\xe1\x80";
       }},
      {"an access list",
       [](WorkbookAcl& w) {
         WorkbookAccess a;
         a.Id = "g1";
         a.UserId = "u1";
         a.Role = "admin";
         a.UserName = "Ann";
         w.Acl.push_back(a);
       }},
  };
  for (const auto& c : cases) {
    WorkbookAcl w = plain();
    c.change(w);
    // The unchanged second entry exercises the separator and shows that the altered one leaves
    // nothing behind.
    std::vector<WorkbookAcl> list{w, plain()};
    EXPECT_EQ(EncodeWorkbookAcls(list), treeText(list)) << c.what;
    // The reply escapes both the same way afterwards.
    std::string text = EncodeWorkbookAcls(list);
    // Works in place, so each text is encoded afresh into its own variable first.
    api::EscapeEncodedJSON(text);
    std::string tree = treeText(list);
    api::EscapeEncodedJSON(tree);
    EXPECT_EQ(text, tree) << c.what;
  }
  EXPECT_EQ(EncodeWorkbookAcls({}), "[]");
}

}  // namespace
}  // namespace tessarine::domain::workbook
