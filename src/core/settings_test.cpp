// Settings: version text, environment flags and the configuration file.
#include "core/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/log.hpp"

namespace tessarine::core {
namespace {

// Checks how settings come from a version and hash, from environment variables and from a JSON
// file on disk. The fixture gives each test its own temporary folder and collects plain log lines,
// and env() points XDG_CONFIG_HOME at that folder, so the code under test and the test's own file
// access meet at one path. A test writes config.json or leaves it absent, calls
// LoadFromEnvironment, then compares the settings, the bytes on disk or the log. Saving comes
// after loading, because the save functions take the loaded Settings.
TEST(BuildVersionTest, Table) {
  struct Case {
    const char* version;
    const char* hash;
    // The first character goes even when it is not a v: "x" leaves nothing, hence "Version
    // .deadbee". An empty hash adds no dot.
    const char* want;
  } cases[] = {
      {"v0.1.0", "74bcfaa", "Version 0.1.0.74bcfaa"},
      {"v0.1.0.74bcfaa", "74bcfaa", "Version 0.1.0.74bcfaa"},  // hash shown once
      {"v1.2.3-abc", "abc", "Version 1.2.3-abc"},
      {"v2.0.0", "", "Version 2.0.0"},
      {"x", "deadbee", "Version .deadbee"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildVersion(c.version, c.hash), c.want) << c.version << " " << c.hash;
  }
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test runs side by side out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("tess-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended without TearDown may have left files under a reused process id; they would
    // break the tests that expect no file.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The observer holds a pointer to this fixture, so TearDown has to clear it before the fixture
    // is destroyed.
    log::SetObserver([this](log::Stream s, std::string_view line) {
      if (s == log::Stream::kPlain) lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    log::SetObserver({});
    std::filesystem::remove_all(dir_);
  }
  // The folder is set last and replaces any XDG_CONFIG_HOME in `extra`, so no caller can lead a
  // test to a real configuration.
  Environment env(std::map<std::string, std::string> extra = {}) {
    extra["XDG_CONFIG_HOME"] = dir_.string();
    return Environment(extra);
  }
  std::filesystem::path configPath() const { return dir_ / "tessarine" / "config.json"; }
  void writeConfig(std::string_view text) {
    std::filesystem::create_directories(dir_ / "tessarine");
    // The unnamed stream closes at the end of the statement, so the text is on file before a load
    // reads it.
    std::ofstream(configPath()) << text;
  }
  bool logged(std::string_view prefix) const {
    for (auto& l : lines_) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

  std::filesystem::path dir_;
  std::vector<std::string> lines_;
};

// The first row sets both flags at once, showing they are independent; the last shows that a
// trailing space already defeats the match.
TEST_F(ConfigTest, ModeFlagsAreExactAndCaseSensitive) {
  struct Case {
    const char* nodeEnv;
    const char* launch;
    bool production;
    bool test;
  } cases[] = {{"production", "test", true, true},
               {"Production", "Test", false, false},
               {"", "", false, false},
               {"production ", "test", false, true}};
  for (const auto& c : cases) {
    Settings s;
    s.LoadFromEnvironment(env({{"NODE_ENV", c.nodeEnv}, {"APP_LAUNCH_MODE", c.launch}}));
    EXPECT_EQ(s.ProductionMode, c.production) << c.nodeEnv;
    EXPECT_EQ(s.TestMode, c.test) << c.launch;
    EXPECT_FALSE(s.LocalUsersAllowed);
    EXPECT_EQ(s.AppName, "Tessarine Server");
  }
}

TEST_F(ConfigTest, ConfigFolderIsOwnerOnlyAndHomeIsTheFallback) {
  Settings s;
  // Built without env(), which would set XDG_CONFIG_HOME and hide the fallback to HOME.
  s.LoadFromEnvironment(Environment({{"HOME", dir_.string()}}));
  EXPECT_EQ(s.ConfigDir, dir_ / ".config" / "tessarine");
  ConfigFile(s);
  struct stat st {};
  ASSERT_EQ(::stat(s.ConfigDir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ConfigTest, GoogleClientIdFromEnvironmentWinsOverFile) {
  writeConfig(R"({"GOOGLE_CLIENT_ID":"from-file","other":1})");
  Settings s;
  s.LoadFromEnvironment(env({{"GOOGLE_CLIENT_ID", "from-env"}}));
  EXPECT_EQ(s.GoogleClientId.Get(), "from-env");
  // The second load has no variable and finds "from-file", which proves the file was readable and
  // that the first result came from precedence.
  Settings t;
  t.LoadFromEnvironment(env());
  EXPECT_EQ(t.GoogleClientId.Get(), "from-file");
}

TEST_F(ConfigTest, NoFileMeansEmptyIdAndNoLogLine) {
  Settings s;
  s.LoadFromEnvironment(env());
  EXPECT_EQ(s.GoogleClientId.Get(), "");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ConfigTest, SaveCreatesCompactOwnerOnlyFile) {
  Settings s;
  s.LoadFromEnvironment(env());
  EXPECT_TRUE(SaveGoogleClientId(s, "abc.apps").has_value());
  std::ifstream in(configPath());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // An exact comparison: a space or a final newline in the saved file would fail it.
  EXPECT_EQ(text, R"({"GOOGLE_CLIENT_ID":"abc.apps"})");
  struct stat st {};
  ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigTest, SavingKeepsTheMembersItDoesNotWrite) {
  writeConfig(R"({"GOOGLE_CLIENT_ID":"old","OIDC_ISSUER":"https://id.example","OIDC_CLIENT_ID":"bi"})");
  Settings s;
  s.LoadFromEnvironment(env());
  EXPECT_TRUE(SaveGoogleClientId(s, "new.apps").has_value());
  std::ifstream in(configPath());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            R"({"GOOGLE_CLIENT_ID":"new.apps","OIDC_ISSUER":"https://id.example","OIDC_CLIENT_ID":"bi"})");
}

TEST_F(ConfigTest, SetupValuesSetAndRemoveFurtherMembersAndKeepTheRest) {
  writeConfig(R"({"GOOGLE_CLIENT_ID":"id","OIDC_ISSUER":"https://old.example","OIDC_CLIENT_SECRET":"s3","LIMIT":7})");
  Settings s;
  s.LoadFromEnvironment(env());
  auto config = getConfig(s);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->Members.at("OIDC_CLIENT_SECRET"), "s3");
  // LIMIT is a number, so it is absent from Members, yet the save below must still write it back.
  EXPECT_FALSE(config->Members.contains("LIMIT")) << "only text members";
  // An empty value removes its member. A known name keeps its place, and the new OIDC_NAME goes to
  // the end.
  EXPECT_TRUE(SaveSetupValues(s, {{"OIDC_ISSUER", "https://id.example"},
                                  {"OIDC_CLIENT_SECRET", ""},
                                  {"OIDC_NAME", "Acme ID"}})
                  .has_value());
  std::ifstream in(configPath());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            R"({"GOOGLE_CLIENT_ID":"id","OIDC_ISSUER":"https://id.example","LIMIT":7,"OIDC_NAME":"Acme ID"})");
}

TEST_F(ConfigTest, MalformedFileIsLoggedAndNeverOverwritten) {
  writeConfig("{");
  Settings s;
  s.LoadFromEnvironment(env());
  EXPECT_TRUE(logged("error parsing config"));
  EXPECT_TRUE(logged("error getting config"));
  // The file cannot be parsed, so the save reports failure and leaves its single byte alone rather
  // than lose what the user wrote.
  EXPECT_FALSE(SaveGoogleClientId(s, "new-id").has_value());
  EXPECT_EQ(s.GoogleClientId.Get(), "new-id");  // in memory all the same
  std::ifstream in(configPath());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{");
}

}  // namespace
}  // namespace tessarine::core
