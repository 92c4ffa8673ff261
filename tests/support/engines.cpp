// The registry of the suites' engine declarations and the check that every service suite
// has one.
#include "support/engines.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

#include "support/test_service.hpp"

namespace tessarine::testing {

namespace {

struct Registry {
  std::mutex mutex;
  struct Declaration {
    SuiteEngines engines;
    std::string why;
  };
  std::map<std::string, Declaration, std::less<>> suites;  // guarded by mutex
};

// Built on first use: declarations run during static initialisation, in any file order.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool DeclareSuiteEngines(std::string_view suite, SuiteEngines engines, std::string_view why) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.suites.insert_or_assign(std::string(suite), Registry::Declaration{engines, std::string(why)});
  return true;
}

std::set<std::string> SuitesOnBothEngines() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::set<std::string> out;
  for (const auto& [suite, declared] : r.suites) {
    if (declared.engines == SuiteEngines::kBoth) out.insert(suite);
  }
  return out;
}

void CheckSuiteEngines() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return;
  std::string_view suite = test->test_suite_name();
  // A parameterised suite's name carries its instantiation's prefix ("Cases/SuiteName").
  if (size_t slash = suite.rfind('/'); slash != std::string_view::npos) {
    suite = suite.substr(slash + 1);
  }
  if (suite.starts_with("MariaDb")) return;
  std::optional<Registry::Declaration> declared;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.suites.find(suite); it != r.suites.end()) declared = it->second;
  }
  if (!declared) {
    ADD_FAILURE() << "the suite " << suite
                  << " starts a service on the engine under test without saying which engines "
                     "it runs on: declare TESSARINE_SUITE_ON_BOTH_ENGINES("
                  << suite << ") in its file (or TESSARINE_SUITE_ON_SQLITE_ONLY with the reason)";
  } else if (declared->engines == SuiteEngines::kSqliteOnly &&
             EngineUnderTest() == TestEngine::kMariaDb) {
    ADD_FAILURE() << "the suite " << suite << " runs on SQLite only: " << declared->why;
  }
}

}  // namespace tessarine::testing
