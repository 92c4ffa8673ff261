// The processors a process may use: quota texts, and the affinity mask of a running thread.
#include "core/cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace tessarine::core {
namespace {

TEST(CpusTest, QuotaTexts) {
  struct Case {
    std::string_view cpuMax;
    std::optional<unsigned> cpus;
  };
  const Case v2[] = {{"max 100000\n", std::nullopt}, {"100000 100000\n", 1u},
                     {"150000 100000", 2u},          {"15000 100000", 1u},
                     {"400000 100000\n", 4u},        {"", std::nullopt},
                     {"garbage", std::nullopt}};
  for (const auto& c : v2) EXPECT_EQ(QuotaCpus(c.cpuMax), c.cpus) << c.cpuMax;
  EXPECT_EQ(QuotaCpus("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(QuotaCpus("250000\n", "100000\n"), 3u);
}

// A thread held to one processor counts one; the count never exceeds the mask.
TEST(CpusTest, AffinityBoundsTheCount) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_LE(UsableCpus(), static_cast<unsigned>(CPU_COUNT(&all)));
  EXPECT_GE(UsableCpus(), 1u);
  unsigned held = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
    held = UsableCpus();
  }).join();
  EXPECT_EQ(held, 1u);
}

}  // namespace
}  // namespace tessarine::core
