// How many CPUs this process may use: the CPUs of its affinity mask (as
// `taskset` or a container's cpuset leaves it), bounded by the CPU quota of
// its control group when one is set (a container limited to 2 CPUs).
//
// A quota grants `quota` microseconds of CPU time per `period`, that is
// quota / period CPUs' worth, rounded up (a quota of 1.5 CPUs keeps two
// busy) and at least 1. Control groups nest: every group from the process's
// own one (named in /proc/self/cgroup) up to the root of the hierarchy may
// set a quota, and the smallest holds. Both layouts are read:
//   - the unified hierarchy (v2) mounted at /sys/fs/cgroup, whose cpu.max
//     holds "<quota> <period>", or "max <period>" for no quota;
//   - the hierarchy of the cpu controller (v1) mounted at /sys/fs/cgroup/cpu
//     or /sys/fs/cgroup/cpu,cpuacct, whose cpu.cfs_quota_us holds the quota
//     (-1 for none) and cpu.cfs_period_us the period.
// A group directory that does not exist under the mount (a container that
// sees only its own group at the mount's root) is passed over. Files that
// are missing or do not read as such numbers set no quota.
#ifndef NADLET_TOOLKIT_CORE_BT_CPU_COUNT_H
#define NADLET_TOOLKIT_CORE_BT_CPU_COUNT_H

#include <optional>
#include <string>
#include <string_view>

// The CPUs the process may use, at least 1: the CPUs of the calling thread's
// affinity mask (threads inherit it, so from the main thread it is the
// process's; std::thread::hardware_concurrency() when it cannot be read),
// bounded by btCgroupCpuLimit("/sys/fs/cgroup", text of /proc/self/cgroup).
int btUsableCpuCount();

// The CPUs granted by the text of a v2 cpu.max file; nothing for "max" (no
// quota) or text that is not two positive whole numbers.
std::optional<int> btCpuQuotaFromCpuMax(std::string_view cpuMax);

// The CPUs granted by the texts of the v1 files cpu.cfs_quota_us and
// cpu.cfs_period_us; nothing for a quota of -1 (none) or text that is not a
// positive whole number.
std::optional<int> btCpuQuotaFromCfs(std::string_view quota, std::string_view period);

// The smallest quota set for the process's groups, the hierarchies mounted
// under `mountRoot` (in place of /sys/fs/cgroup) and the groups named by
// `selfCgroup` (the text of /proc/self/cgroup: lines of
// "<id>:<controllers>:<path>"); nothing when no group sets one.
std::optional<int> btCgroupCpuLimit(const std::string& mountRoot, std::string_view selfCgroup);

#endif  // NADLET_TOOLKIT_CORE_BT_CPU_COUNT_H
