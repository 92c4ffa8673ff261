// The log-in throttle on a hand-moved clock: free failures, doubling waits up to the cap,
// per-account and per-address keys, what a success clears, forgetting, the table's bound.
#include "domain/login_guard.hpp"

#include <gtest/gtest.h>

#include <map>

#include "db/test_support.hpp"

namespace tessarine::domain {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

struct Fixture {
  Time now{std::chrono::hours(1)};
  LoginThrottle throttle;
  explicit Fixture(LoginThrottleOptions o) : throttle(o, [this] { return now; }) {}
  bool admitted(std::string_view address, std::string_view email) {
    try {
      throttle.Admit(address, email);
      return true;
    } catch (const core::ApiError& e) {
      EXPECT_EQ(e.message().Code, "login_throttled");
      return false;
    }
  }
};

LoginThrottleOptions small() {
  LoginThrottleOptions o;
  o.freePerAccount = 2;
  o.freePerAddress = 4;
  o.firstWait = 1s;
  o.maxWait = 5s;
  o.forgetAfter = 60s;
  return o;
}

TEST(LoginThrottleTest, AccountWaitsDoubleUpToTheCap) {
  Fixture f(small());
  // Each from a new address: only the account's count matters.
  struct Step {
    int failures;  // total after this step
    std::chrono::seconds wait;
  } steps[] = {{1, 0s}, {2, 0s}, {3, 1s}, {4, 2s}, {5, 4s}, {6, 5s}, {7, 5s}};
  for (const auto& s : steps) {
    std::string address = "10.0.0." + std::to_string(s.failures);
    ASSERT_TRUE(f.admitted(address, "ann@example.com")) << s.failures;
    f.throttle.Failed(address, "ann@example.com");
    if (s.wait > 0s) {
      EXPECT_FALSE(f.admitted("10.9.9.9", "ANN@example.com")) << "case is ignored, " << s.failures;
      f.now += s.wait - 1ms;
      EXPECT_FALSE(f.admitted("10.9.9.9", "ann@example.com")) << s.failures;
      f.now += 1ms;
    }
    EXPECT_TRUE(f.admitted("10.9.9.9", "ann@example.com")) << s.failures;
    EXPECT_TRUE(f.admitted("10.9.9.9", "bob@example.com")) << "another account is not slowed";
  }
  f.throttle.Succeeded("10.9.9.9", "ann@example.com");
  f.throttle.Failed("10.1.1.1", "ann@example.com");
  EXPECT_TRUE(f.admitted("10.1.1.2", "ann@example.com")) << "a success starts the count anew";
}

TEST(LoginThrottleTest, AnAddressTryingManyAccountsIsSlowed) {
  Fixture f(small());
  for (int i = 0; i < 4; ++i) {
    std::string email = "user" + std::to_string(i) + "@example.com";
    ASSERT_TRUE(f.admitted("10.0.0.1", email));
    f.throttle.Failed("10.0.0.1", email);
    f.throttle.Succeeded("10.0.0.1", email);  // a success does not clear the address
  }
  EXPECT_TRUE(f.admitted("10.0.0.1", "new@example.com"));
  f.throttle.Failed("10.0.0.1", "new@example.com");
  EXPECT_FALSE(f.admitted("10.0.0.1", "another@example.com"));
  EXPECT_TRUE(f.admitted("10.0.0.2", "another@example.com")) << "other addresses are not slowed";
  // Failures are forgotten a while after the last one.
  f.now += 61s;
  f.throttle.Failed("10.0.0.1", "new@example.com");
  EXPECT_TRUE(f.admitted("10.0.0.1", "another@example.com"));
}

TEST(LoginThrottleTest, TheTableStaysBounded) {
  LoginThrottleOptions o = small();
  o.maxKeys = 100;
  Fixture f(o);
  for (int i = 0; i < 1000; ++i) {
    f.now += 1ms;
    f.throttle.Failed("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                      "u" + std::to_string(i));
  }
  // The most recent failures are still counted: three more put the last account at a wait.
  for (int i = 0; i < 3; ++i) f.throttle.Failed("10.8.8.8", "u999");
  EXPECT_FALSE(f.admitted("10.9.9.9", "u999"));
}

// A stranger's guesses slow the stranger: from their address, and at that account from
// their address, quickly; the account as a whole only after many more.
TEST(LoginThrottleTest, AStrangerCannotLockTheOwnerOut) {
  LoginThrottleOptions o = small();
  o.freePerAddress = 20;
  o.freePerPair = 3;
  o.freePerAccount = 50;
  Fixture f(o);
  // A patient guesser: each try once the last wait (at most 5 s) is over.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(f.admitted("10.6.6.6", "ann@example.com")) << i;
    f.throttle.Failed("10.6.6.6", "ann@example.com");
    if (i < 29) f.now += 5s;
  }
  EXPECT_FALSE(f.admitted("10.6.6.6", "ann@example.com"));
  EXPECT_FALSE(f.admitted("10.6.6.6", "bob@example.com")) << "the address is slowed too";
  EXPECT_TRUE(f.admitted("10.1.1.1", "ann@example.com")) << "the owner elsewhere gets in";
}

// Two throttles on one database (two instances of the service) see the same counts.
TEST(LoginThrottleTest, InstancesOnOneDatabaseShareTheCounts) {
  db::testing::TempDir dir;
  auto database = db::testing::OpenTestDatabase(dir.path());
  LoginThrottleOptions o = small();
  Time now = std::chrono::system_clock::now();
  auto clock = [&now] { return now; };
  LoginThrottle a(o, clock, DatabaseThrottleStore(*database, o.forgetAfter));
  LoginThrottle b(o, clock, DatabaseThrottleStore(*database, o.forgetAfter));
  // Two failures on each instance: the account's two free ones are spent between them.
  a.Failed("10.0.0.1", "id:ann");
  b.Failed("10.0.0.2", "id:ann");
  a.Failed("10.0.0.3", "id:ann");
  std::chrono::seconds wait{0};
  EXPECT_THROW(b.Admit("10.0.0.4", "id:ann", &wait), core::ApiError);
  EXPECT_EQ(wait, 1s);
  now += 1s;
  EXPECT_NO_THROW(b.Admit("10.0.0.4", "id:ann"));
  // A success on one clears the account on both.
  a.Failed("10.0.0.5", "id:ann");
  EXPECT_THROW(a.Admit("10.0.0.4", "id:ann"), core::ApiError);
  b.Succeeded("10.0.0.4", "id:ann");
  EXPECT_NO_THROW(a.Admit("10.0.0.4", "id:ann"));
}

TEST(LoginThrottleTest, SettingsFromTheEnvironment) {
  core::Environment env(std::map<std::string, std::string>{
      {"TESSARINE_LOGIN_FREE_PER_ACCOUNT", "7"}, {"TESSARINE_LOGIN_FIRST_WAIT_MS", "250"}});
  auto o = LoginThrottleOptions::FromEnvironment(env);
  EXPECT_EQ(o.freePerAccount, 7);
  EXPECT_EQ(o.firstWait, 250ms);
  EXPECT_EQ(o.freePerAddress, LoginThrottleOptions{}.freePerAddress);
  EXPECT_EXIT(LoginThrottleOptions::FromEnvironment(core::Environment(
                  std::map<std::string, std::string>{{"TESSARINE_LOGIN_MAX_WAIT_MS", "5s"}})),
              ::testing::ExitedWithCode(1), "TESSARINE_LOGIN_MAX_WAIT_MS: \"5s\" is not a whole number");
}

}  // namespace
}  // namespace tessarine::domain
