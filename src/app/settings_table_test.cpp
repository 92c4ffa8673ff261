// The settings table against what reads it and what documents it: the README's settings
// tables name every setting with its default, the records' own defaults agree with the
// table's, and every kind reads one way (a bad value ends start-up naming it).
//
// Case groups: SettingsReadmeTest, SettingsDefaultsTest, SettingsReadTest.
#include "core/settings_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/audit_sweep.hpp"
#include "core/util.hpp"
#include "db/db.hpp"
#include "domain/login_guard.hpp"
#include "http/server.hpp"
#include "identity/account_check.hpp"
#include "identity/oidc.hpp"
#include "schema/snapshots.hpp"
#include "service/live.hpp"

namespace tessarine::core {
namespace {

// ---- the README ----

struct Row {
  std::string text;
  std::vector<std::string> names;  // the settings it names, in order
  std::vector<std::string> cells;
};

// The rows of the README's tables whose first cell names environment settings (a backticked
// NAME or NAME=value); rows of build settings ("(CMake)") are not the environment's.
std::vector<Row> settingRows() {
  std::ifstream in(TESSARINE_README);
  EXPECT_TRUE(in) << TESSARINE_README;
  std::vector<Row> rows;
  const std::regex name("`([A-Z][A-Z0-9_]*)(=[^`]*)?`");
  for (std::string line; std::getline(in, line);) {
    std::string_view l = Trim(line);
    if (!l.starts_with("| ") || line.find("(CMake)") != std::string::npos) continue;
    Row row{std::string(l), {}, {}};
    for (auto cell : Split(l.substr(1), '|')) row.cells.emplace_back(Trim(cell));
    // The settings a row is about are in its first cell.
    const std::string& first = row.cells.front();
    for (std::sregex_iterator it(first.begin(), first.end(), name), end; it != end; ++it) {
      row.names.push_back((*it)[1]);
    }
    if (!row.names.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// Whether `row` states `decl`'s default: in a column of defaults, at the setting's place
// among the first cell's names ("20, 5, 100"), else in words ("default 4442", "default
// `text`", "default \"Single sign-on\"").
bool statesDefault(const Row& row, const SettingDecl& decl) {
  const std::string d(decl.Default);
  if (row.cells.size() >= 2) {
    std::vector<std::string> first;
    std::regex name("`([A-Z][A-Z0-9_]*)");
    for (std::sregex_iterator it(row.cells[0].begin(), row.cells[0].end(), name), end; it != end;
         ++it) {
      first.push_back((*it)[1]);
    }
    std::vector<std::string_view> parts;
    for (auto p : Split(row.cells[1], ',')) parts.push_back(Trim(p));
    for (size_t i = 0; i < first.size() && first.size() == parts.size(); ++i) {
      if (first[i] == decl.Name &&
          (parts[i] == d || parts[i].starts_with(d + " "))) {
        return true;
      }
    }
  }
  for (const std::string& form : {"default " + d, "default `" + d + "`", "default \"" + d + "\""}) {
    size_t at = row.text.find(form);
    // A whole value: "default 50" is not "default 500".
    if (at != std::string::npos) {
      size_t after = at + form.size();
      if (after == row.text.size() || !std::isalnum(static_cast<unsigned char>(row.text[after]))) {
        return true;
      }
    }
  }
  return false;
}

TEST(SettingsReadmeTest, EverySettingIsDocumentedWithItsDefault) {
  auto rows = settingRows();
  ASSERT_FALSE(rows.empty());
  std::set<std::string> documented;
  for (const auto& row : rows) {
    for (const auto& n : row.names) {
      documented.insert(n);
      // Nothing the README names is missing from the table.
      EXPECT_NO_THROW(SettingOf(n)) << n << " in: " << row.text;
    }
  }
  for (const auto& decl : SettingsTable()) {
    SCOPED_TRACE(std::string(decl.Name));
    EXPECT_TRUE(documented.count(std::string(decl.Name)));
    if (decl.Default.empty()) continue;
    bool stated = false;
    for (const auto& row : rows) {
      bool names = std::find(row.names.begin(), row.names.end(), decl.Name) != row.names.end();
      stated = stated || (names && statesDefault(row, decl));
    }
    EXPECT_TRUE(stated) << "no row of the README states the default " << decl.Default;
  }
}

TEST(SettingsReadmeTest, TheTableIsWellFormed) {
  std::set<std::string_view> names;
  for (const auto& decl : SettingsTable()) {
    SCOPED_TRACE(std::string(decl.Name));
    EXPECT_TRUE(names.insert(decl.Name).second) << "declared twice";
    // A default is a value of its own kind.
    if (!decl.Default.empty()) EXPECT_EQ(SettingError(decl, decl.Default), std::nullopt);
    if (decl.Kind == SettingKind::kWhole) EXPECT_LE(decl.Min, decl.Max);
    if (decl.Kind == SettingKind::kChoice) EXPECT_NE(decl.Choices.find('|'), std::string_view::npos);
  }
  EXPECT_THROW(SettingOf("TESSARINE_NOT_A_SETTING"), std::logic_error);
  // Read as another kind than declared: the caller's fault.
  EXPECT_THROW(WholeSetting(Environment(), "DB_HOST"), std::logic_error);
  // A setting whose default is worked out elsewhere is read only when set.
  EXPECT_THROW(WholeSetting(Environment(), "TESSARINE_MAX_CONNECTIONS"), std::logic_error);
}

// Every setting the sources read is declared, and read as its kind: a name mistyped in a
// reader that only runs later (the desktop's update check) fails here, not in the product.
TEST(SettingsReadmeTest, EveryNameTheSourcesReadIsDeclaredAndReadAsItsKind) {
  const std::filesystem::path src = std::filesystem::path(TESSARINE_README).parent_path() / "src";
  const std::regex call(R"re(\b(Text|Whole|Flag)Setting(IfSet)?\(\s*[^;]*?,\s*"([A-Z][A-Z0-9_]*)"\s*\))re");
  size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const auto& path = entry.path();
    if (path.extension() != ".cpp" || path.filename().string().ends_with("_test.cpp")) continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    for (std::sregex_iterator it(body.begin(), body.end(), call), end; it != end; ++it) {
      ++seen;
      const std::string kind = (*it)[1];
      const std::string name = (*it)[3];
      SCOPED_TRACE(path.filename().string() + ": " + name);
      const SettingDecl* decl = nullptr;
      EXPECT_NO_THROW(decl = &SettingOf(name));
      if (decl == nullptr) continue;
      if (kind == "Whole") EXPECT_EQ(decl->Kind, SettingKind::kWhole);
      if (kind == "Flag") EXPECT_EQ(decl->Kind, SettingKind::kFlag);
      if (kind == "Text") {
        EXPECT_TRUE(decl->Kind == SettingKind::kText || decl->Kind == SettingKind::kSecret ||
                    decl->Kind == SettingKind::kChoice);
      }
      if (kind == "Whole" && (*it)[2].length() == 0) EXPECT_FALSE(decl->Default.empty());
    }
  }
  // The readers were found (the pattern matches the code as written).
  EXPECT_GT(seen, 30u);
}

// ---- the records' own defaults ----

int64_t declared(std::string_view name) {
  return WholeSetting(Environment(), name);
}

TEST(SettingsDefaultsTest, TheRecordsDefaultsAreTheTables) {
  http::ServerOptions server;
  EXPECT_EQ(server.bodyBudget, static_cast<size_t>(declared("TESSARINE_BODY_BUDGET")));
  EXPECT_EQ(server.anonymousBodyBudget,
            static_cast<size_t>(declared("TESSARINE_ANONYMOUS_BODY_BUDGET")));
  EXPECT_EQ(server.minTransferRate, static_cast<size_t>(declared("TESSARINE_MIN_TRANSFER_RATE")));
  EXPECT_EQ(server.transferGrace.count(), declared("TESSARINE_TRANSFER_GRACE"));
  EXPECT_EQ(server.maxInflateRatio, static_cast<size_t>(declared("TESSARINE_MAX_INFLATE_RATIO")));

  domain::LoginThrottleOptions login;
  EXPECT_EQ(login.freePerAddress, declared("TESSARINE_LOGIN_FREE_PER_ADDRESS"));
  EXPECT_EQ(login.freePerPair, declared("TESSARINE_LOGIN_FREE_PER_PAIR"));
  EXPECT_EQ(login.freePerAccount, declared("TESSARINE_LOGIN_FREE_PER_ACCOUNT"));
  EXPECT_EQ(login.firstWait.count(), declared("TESSARINE_LOGIN_FIRST_WAIT_MS"));
  EXPECT_EQ(login.maxWait.count(), declared("TESSARINE_LOGIN_MAX_WAIT_MS"));

  EXPECT_EQ(identity::kAccountCacheDefault.count(), declared("TESSARINE_ACCOUNT_CACHE_MS"));
  db::DbOptions db;
  EXPECT_EQ(db.HistoryVersions, static_cast<size_t>(declared("TESSARINE_HISTORY_VERSIONS")));
  EXPECT_EQ(db.TrashDays, static_cast<size_t>(declared("TESSARINE_TRASH_DAYS")));
  EXPECT_EQ(service::kDefaultStreamsPerSession,
            static_cast<size_t>(declared("TESSARINE_MAX_STREAMS_PER_SESSION")));
  EXPECT_EQ(app::AuditDaysSetting(Environment()), declared("TESSARINE_AUDIT_DAYS"));
  EXPECT_EQ(schema::BackupDay(Environment()), std::chrono::hours(24));

  identity::OidcOptions oidc;
  EXPECT_EQ(std::chrono::milliseconds(oidc.MinRefetchInterval).count(),
            declared("TESSARINE_OIDC_KEY_REFETCH_MS"));
  identity::OidcConfig sso;
  EXPECT_EQ(sso.Name, SettingOf("OIDC_NAME").Default);
  EXPECT_EQ(sso.Scopes, SettingOf("OIDC_SCOPES").Default);
  EXPECT_EQ(sso.GroupsClaim, SettingOf("OIDC_GROUPS_CLAIM").Default);
}

// ---- reading ----

Environment with(std::string name, std::string value) {
  return Environment(std::map<std::string, std::string>{{std::move(name), std::move(value)}});
}

TEST(SettingsReadTest, EachKindReadsItsValueOrItsDefault) {
  EXPECT_EQ(WholeSetting(Environment(), "PORT"), 4442);
  EXPECT_EQ(WholeSetting(with("PORT", "8080"), "PORT"), 8080);
  EXPECT_EQ(WholeSettingIfSet(Environment(), "TESSARINE_MAX_CONNECTIONS"), std::nullopt);
  EXPECT_EQ(WholeSettingIfSet(with("TESSARINE_MAX_CONNECTIONS", "40"), "TESSARINE_MAX_CONNECTIONS"),
            40);
  EXPECT_EQ(TextSetting(Environment(), "DB_HOST"), "127.0.0.1");
  EXPECT_EQ(TextSetting(Environment(), "TESSARINE_LOG_FORMAT"), "text");
  EXPECT_EQ(TextSetting(with("DB_TYPE", "mysql"), "DB_TYPE"), "mysql");
  EXPECT_EQ(TextSettingIfSet(Environment(), "OIDC_NAME"), std::nullopt);
  // A text is any text: "Production" is no error, and no production mode either.
  EXPECT_EQ(TextSetting(with("NODE_ENV", "Production"), "NODE_ENV"), "Production");
  struct Flag {
    const char* text;
    bool value;
  };
  for (const Flag& f : {Flag{"", false}, Flag{"true", true}, Flag{" TRUE ", true}, Flag{"1", true},
                        Flag{"false", false}, Flag{"0", false}}) {
    EXPECT_EQ(FlagSetting(with("TESSARINE_REQUIRE_TWO_FACTOR", f.text),
                          "TESSARINE_REQUIRE_TWO_FACTOR"),
              f.value)
        << f.text;
  }
}

// The values that used to be taken silently for the default (or for "off") end start-up.
TEST(SettingsReadTest, ABadValueEndsStartUpWithALineNamingIt) {
  struct Case {
    const char* name;
    const char* value;
    const char* line;
    SettingProduct product = SettingProduct::kServer;
  };
  const Case cases[] = {
      {"PORT", "http", "PORT: \"http\" is not a whole number from 0 to 65535"},
      {"DB_PORT", "99999", "DB_PORT: \"99999\" is not a whole number from 1 to 65535"},
      {"DB_TYPE", "postgres", "DB_TYPE: \"postgres\" is neither sqlite nor mysql"},
      {"TESSARINE_LOG_FORMAT", "xml", "TESSARINE_LOG_FORMAT: \"xml\" is neither text nor json"},
      {"TESSARINE_LOG_SQL", "on", "TESSARINE_LOG_SQL: \"on\" is neither true nor false"},
      {"TESSARINE_REQUIRE_TWO_FACTOR", "yes",
       "TESSARINE_REQUIRE_TWO_FACTOR: \"yes\" is neither true nor false"},
      {"TESSARINE_HISTORY_VERSIONS", "100001",
       "TESSARINE_HISTORY_VERSIONS: \"100001\" is not a whole number from 0 to 100000"},
      {"TESSARINE_MAX_STREAMS_PER_SESSION", "0",
       "TESSARINE_MAX_STREAMS_PER_SESSION: \"0\" is not a whole number from 1 to"},
      {"TESSARINE_OIDC_KEY_REFETCH_MS", "soon", "TESSARINE_OIDC_KEY_REFETCH_MS: \"soon\" is not"},
      {"TESSARINE_BACKUP_DAY_MS", "0", "TESSARINE_BACKUP_DAY_MS: \"0\" is not a whole number",
       SettingProduct::kDesktop},
      {"TESSARINE_UPDATE_TIMEOUT_MS", "10s", "TESSARINE_UPDATE_TIMEOUT_MS: \"10s\" is not",
       SettingProduct::kDesktop},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(CheckSettings(with(c.name, c.value), c.product), ::testing::ExitedWithCode(1),
                std::regex_replace(c.line, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)"))
        << c.name;
  }
  // A setting of the other product is not the server's to refuse.
  CheckSettings(with("TESSARINE_BACKUP_DAY_MS", "0"), SettingProduct::kServer);
  // The readers refuse as the check does.
  EXPECT_EXIT(WholeSetting(with("TESSARINE_AUDIT_DAYS", "0"), "TESSARINE_AUDIT_DAYS"),
              ::testing::ExitedWithCode(1), "TESSARINE_AUDIT_DAYS: \"0\" is not a whole number");
}

}  // namespace
}  // namespace tessarine::core
