// Which database engines a service suite runs on. A suite whose services follow the engine
// under test (TestService without DB_TYPE in its environment) says so in its own file:
//
//   TESSARINE_SUITE_ON_BOTH_ENGINES(TeamCreateTest);
//   TESSARINE_SUITE_ON_SQLITE_ONLY(RestoreTest, "restores SQLite snapshot files");
//
// ctest runs the suites declared on both engines once more against the test run's MariaDB
// server (CMakeLists.txt reads the declarations from the test sources). A suite that starts
// such a service without a declaration fails, so none runs on SQLite only by omission. Suites
// named MariaDb* run on MariaDB only and need no declaration.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tessarine::testing {

enum class SuiteEngines { kBoth, kSqliteOnly };

// Records the declaration of `suite` (static initialisation); `why` says why a suite runs on
// SQLite only. Returns true, for the macro's static.
bool DeclareSuiteEngines(std::string_view suite, SuiteEngines engines, std::string_view why);

// The suites declared on both engines.
std::set<std::string> SuitesOnBothEngines();

// Fails the running test (a gtest failure) when its suite starts a service that follows the
// engine under test without saying which engines it runs on, or when a suite declared on
// SQLite only runs on MariaDB. Outside a test, does nothing.
void CheckSuiteEngines();

}  // namespace tessarine::testing

#define TESSARINE_SUITE_ON_BOTH_ENGINES(suite)                                                     \
  [[maybe_unused]] static const bool suite##_engines_ = ::tessarine::testing::DeclareSuiteEngines( \
      #suite, ::tessarine::testing::SuiteEngines::kBoth, "")

#define TESSARINE_SUITE_ON_SQLITE_ONLY(suite, why)                                                 \
  [[maybe_unused]] static const bool suite##_engines_ = ::tessarine::testing::DeclareSuiteEngines( \
      #suite, ::tessarine::testing::SuiteEngines::kSqliteOnly, why)
