// How many processors this process may use: the ones its affinity mask allows, bounded by
// its cgroup's processor quota (a container's or a unit's CPUQuota).
#pragma once

#include <optional>
#include <string_view>

namespace tessarine::core {

// The processors the process may run on (sched_getaffinity), at most the whole-core ceiling
// of its cgroup's quota (v2 cpu.max, v1 cpu.cfs_quota_us / cpu.cfs_period_us); at least 1.
// Read afresh at each call.
unsigned UsableCpus();

// The processors a cgroup quota allows, rounded up: from the text of a v2 "cpu.max"
// ("150000 100000" -> 2, "max 100000" -> nullopt) or from v1 quota and period texts
// ("-1": nullopt). nullopt when there is no quota or the text does not read.
std::optional<unsigned> QuotaCpus(std::string_view cpuMax);
std::optional<unsigned> QuotaCpus(std::string_view quotaUs, std::string_view periodUs);

}  // namespace tessarine::core
