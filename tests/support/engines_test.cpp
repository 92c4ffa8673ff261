// The suites ctest runs on MariaDB are exactly those declared on both engines (plus the
// MariaDB-only MariaDb* suites), and each declaration names a suite of this binary.
#include "support/engines.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace tessarine::testing {
namespace {

// The suites of ctest's MariaDB filter ("A.*:B.*:MariaDb*"), as the build read them.
std::set<std::string> filterSuites() {
  std::set<std::string> out;
  std::string_view filter = TESSARINE_MARIADB_FILTER;
  while (!filter.empty()) {
    size_t colon = filter.find(':');
    std::string_view pattern = filter.substr(0, colon);
    filter = colon == std::string_view::npos ? std::string_view() : filter.substr(colon + 1);
    if (pattern == "MariaDb*") continue;
    EXPECT_TRUE(pattern.ends_with(".*")) << pattern;
    out.insert(std::string(pattern.substr(0, pattern.size() - 2)));
  }
  return out;
}

TEST(SuiteEnginesTest, MariaDbRunCoversEveryDeclaredSuite) {
  std::string_view filter = TESSARINE_MARIADB_FILTER;
  EXPECT_TRUE(filter.ends_with(":MariaDb*")) << filter;
  EXPECT_EQ(filterSuites(), SuitesOnBothEngines())
      << "the build read other declarations than the binary holds: configure again";
}

TEST(SuiteEnginesTest, EveryDeclarationNamesASuite) {
  std::set<std::string> suites;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    suites.insert(unit.GetTestSuite(i)->name());
  }
  for (const std::string& declared : SuitesOnBothEngines()) {
    EXPECT_TRUE(suites.contains(declared)) << declared << " is declared but has no tests";
  }
}

// A suite that starts a service on the engine under test without a declaration fails; this
// suite declares nothing.
TEST(SuiteEnginesTest, UndeclaredServiceSuiteFails) {
  EXPECT_NONFATAL_FAILURE(CheckSuiteEngines(), "without saying which engines it runs on");
}

}  // namespace
}  // namespace tessarine::testing
