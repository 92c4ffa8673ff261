// The table of refusal kinds: each kind well formed, codes unique, and no refusal code spelt
// outside the table, neither in the service's sources nor in the web client's.
//
// Case groups: the table itself; Refuse; the service's sources; the client's list of codes.
#include "core/refusal_kinds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/message.hpp"

namespace tessarine::core {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = TESSARINE_SOURCE_DIR;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string, std::less<>> declaredCodes() {
  std::set<std::string, std::less<>> codes;
  for (const auto& k : RefusalKinds()) {
    if (!k.code.empty()) codes.emplace(k.code);
  }
  return codes;
}

bool shared(std::string_view code) {
  for (auto c : kSharedCodes) {
    if (c == code) return true;
  }
  return false;
}

TEST(RefusalKindsTest, EveryKindIsWellFormed) {
  const std::set<int> statuses = {400, 401, 403, 413, 415, 429, 503};
  const std::regex codeForm("[a-z][a-z0-9_]*(\\.[a-z]+)?");
  std::map<std::string_view, std::vector<const RefusalKind*>> byCode;
  std::set<std::pair<std::string_view, std::string_view>> codeAndText;
  size_t i = 0;
  for (const RefusalKind& k : RefusalKinds()) {
    SCOPED_TRACE(std::string(k.text));
    EXPECT_EQ(static_cast<size_t>(k.kind), i++) << "entry i declares the kind with the value i";
    EXPECT_TRUE(statuses.contains(k.status)) << k.status;
    EXPECT_FALSE(k.text.empty());
    size_t holes = 0;
    for (size_t at = k.text.find("{}"); at != std::string_view::npos;
         at = k.text.find("{}", at + 2)) {
      ++holes;
    }
    EXPECT_EQ(holes, k.detail == RefusalDetail::kDetail ? 1u : 0u)
        << "one {} exactly when it carries a detail";
    if (k.detail == RefusalDetail::kNone) EXPECT_EQ(k.text.find('{'), std::string_view::npos);
    if (k.code.empty()) {
      // A reply without a code cannot be told apart by its status: they all share one.
      EXPECT_EQ(k.status, 400);
    } else {
      EXPECT_TRUE(std::regex_match(std::string(k.code), codeForm)) << k.code;
      byCode[k.code].push_back(&k);
    }
    EXPECT_TRUE(codeAndText.emplace(k.code, k.text).second) << "declared twice";
  }
  EXPECT_EQ(i, RefusalKinds().size());
  for (const auto& [code, kinds] : byCode) {
    if (kinds.size() == 1) continue;
    EXPECT_TRUE(shared(code)) << code << " names " << kinds.size() << " kinds";
    for (const RefusalKind* k : kinds) EXPECT_EQ(k->status, kinds.front()->status) << code;
  }
  for (auto code : kSharedCodes) EXPECT_GT(byCode[code].size(), 1u) << code << " is shared no more";
}

TEST(RefusalKindsTest, RefuseFillsTheDetail) {
  struct Case {
    Message m;
    std::string code;
    std::string text;
  } cases[] = {
      {Refuse(Refusal::kLockedByAnother, "Ann"), "wb_locked_by_another",
       "This workbook is locked by Ann"},
      {Refuse(Refusal::kLockedByAnother, "another user"), "wb_locked_by_another",
       "This workbook is locked by another user"},
      {InvalidInput("name"), "invalid_input", "Invalid input (name)"},
      {RequiredFieldError("email"), "required_field", "Field email is required"},
      // A detail with braces of its own is text, not a format.
      {Refuse(Refusal::kInvalidRequest, "{x}"), "invalid_request", "Invalid request ({x})"},
      {Refuse(Refusal::kInvalidLogin), "", "Invalid login"},
      {Refuse(Refusal::kOtpNotOn, "ignored"), "otp_not_on", "Two-factor codes are not on"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.m.Type, "e");
    EXPECT_EQ(k.m.Code, k.code);
    EXPECT_EQ(k.m.Msg, k.text);
  }
  EXPECT_TRUE(Refuse(Refusal::kInvalidLogin).Is(Refusal::kInvalidLogin));
  EXPECT_FALSE(Refuse(Refusal::kAdminOnly).Is(Refusal::kInvalidLogin));
  EXPECT_EQ(ApiError(Refusal::kSetupDone).message(), Refuse(Refusal::kSetupDone));
}

// Sources of the service other than the table and the tests: no refusal code written as a
// text of its own (a site refuses with its kind), and no Message built by hand.
TEST(RefusalKindsTest, NoCodeSpeltOutsideTheTable) {
  auto codes = declaredCodes();
  const std::regex literal("\"([a-z][a-z0-9_.]*)\"");
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kSourceDir / "src")) {
    std::string name = e.path().filename().string();
    if (!e.is_regular_file() || e.path().extension() != ".cpp" || name.ends_with("_test.cpp")) {
      continue;
    }
    ++files;
    std::string text = readFile(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
      EXPECT_FALSE(codes.contains((*it)[1].str()))
          << e.path() << " spells the refusal code " << (*it)[1] << ": refuse with its kind";
    }
    EXPECT_EQ(text.find("NewMessage"), std::string::npos) << e.path();
    // A Message's text and code are its kind's: never rewritten after it is made.
    EXPECT_EQ(text.find(".Msg = "), std::string::npos) << e.path();
    EXPECT_EQ(text.find(".Code = "), std::string::npos) << e.path();
  }
  EXPECT_GT(files, 100u);
}

// The client's codes are declared ones, and the client compares codes only through its list.
TEST(RefusalKindsTest, ClientCodesAreDeclared) {
  auto codes = declaredCodes();
  const fs::path list = kSourceDir / "client/src/lib/refusal-codes.ts";
  std::string text = readFile(list);
  const std::regex quoted("\\w+: '([^']*)'");
  size_t listed = 0;
  std::set<std::string> clientCodes;
  for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
    ++listed;
    clientCodes.insert((*it)[1].str());
    EXPECT_TRUE(codes.contains((*it)[1].str())) << (*it)[1] << " is no refusal code of the service";
  }
  EXPECT_GT(listed, 0u) << list;
  const std::regex literal("['\"`]([a-z][a-z0-9_.]*)['\"`]");
  for (const auto& e : fs::recursive_directory_iterator(kSourceDir / "client/src")) {
    std::string name = e.path().filename().string();
    bool script = name.ends_with(".ts") || name.ends_with(".tsx");
    if (!e.is_regular_file() || !script || name.find(".test.") != std::string::npos ||
        e.path() == list) {
      continue;
    }
    std::string source = readFile(e.path());
    for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
      std::string word = (*it)[1].str();
      // Only words with an underscore or a dot are taken for codes: "admin" is a role too.
      if (word.find_first_of("_.") == std::string::npos) continue;
      EXPECT_FALSE(codes.contains(word))
          << e.path() << " spells the refusal code " << word << ": use RefusalCode";
    }
  }
}

}  // namespace
}  // namespace tessarine::core
