// The processors a process may use, from its affinity and its cgroup's quota.
#include "core/cpus.hpp"

#include <sched.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tessarine::core {

namespace {

// Strips trailing line ends and spaces, then accepts the text only when from_chars consumes all of
// it. "100000\n" gives 100000 and "-1\n" gives -1, while "max", "" and "12x" give nullopt.
std::optional<long long> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Integer division rounded up: 150000 over 100000 is 249999 / 100000 = 2, and 15000 over 100000 is
// 114999 / 100000 = 1. A quota that passes the check therefore never yields 0.
std::optional<unsigned> ceilingOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<unsigned>((quota + period - 1) / period);
}

// A file that cannot be opened reads as "", which the callers take as no quota there.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The quota of this process's cgroup, from /proc/self/cgroup: the v2 line "0::/path", or
// the v1 line of the cpu controller ("4:cpu,cpuacct:/path").
std::optional<unsigned> ownQuota() {
  std::istringstream lines(readAll("/proc/self/cgroup"));
  std::string line;
  while (std::getline(lines, line)) {
    size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    // The v2 line names no controllers. Without a quota there, the remaining lines are still
    // tried.
    if (controllers.empty()) {
      if (auto q = QuotaCpus(readAll("/sys/fs/cgroup" + path + "/cpu.max"))) return q;
      continue;
    }
    // The added commas make the search match a whole list entry: "cpuacct,cpu" matches, "cpuset"
    // does not.
    std::string list = "," + controllers + ",";
    if (list.find(",cpu,") == std::string::npos) continue;
    // The first root with a readable quota file decides, even when its text says there is no
    // quota.
    for (const std::string root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
      std::string quota = readAll(root + path + "/cpu.cfs_quota_us");
      if (quota.empty()) continue;
      return QuotaCpus(quota, readAll(root + path + "/cpu.cfs_period_us"));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> QuotaCpus(std::string_view cpuMax) {
  size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto quota = number(cpuMax.substr(0, space));
  auto period = number(cpuMax.substr(space + 1));
  if (!quota || !period) return std::nullopt;  // "max": no quota
  return ceilingOf(*quota, *period);
}

std::optional<unsigned> QuotaCpus(std::string_view quotaUs, std::string_view periodUs) {
  auto quota = number(quotaUs);
  auto period = number(periodUs);
  if (!quota || !period) return std::nullopt;
  return ceilingOf(*quota, *period);
}

unsigned UsableCpus() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  // Reached when the affinity call fails; hardware_concurrency may itself return 0, which the last
  // line turns into 1.
  if (n == 0) n = std::thread::hardware_concurrency();
  if (auto quota = ownQuota(); quota && *quota < n) n = *quota;
  return n > 0 ? n : 1;
}

}  // namespace tessarine::core
