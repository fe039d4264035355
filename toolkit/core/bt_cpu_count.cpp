/*
 * Works out a usable CPU count by taking the affinity mask's count and lowering it to the tightest
 * control group quota found. btUsableCpuCount passes the text of /proc/self/cgroup to
 * btCgroupCpuLimit, which picks the v1 or v2 reader for a line and climbs from the group it names
 * to the mount. A file or number that cannot be read travels through the helpers as nullopt, which
 * keepSmaller ignores, so it leaves the count as it was. Nothing is cached: each call reads the
 * files again.
 */
#include "toolkit/core/bt_cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr std::string_view kSpace = " \t\n";

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) + 1 - first);
}

// The whole number that `text` holds between white space.
std::optional<long long> wholeNumber(std::string_view text) {
  text = trimmed(text);
  long long value = 0;
  // from_chars takes no leading blank or plus sign and stops at the first character that does not
  // fit, so the end check refuses text such as 100x. A number too large for long long sets error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// quota / period CPUs, rounded up.
std::optional<int> cpusFor(std::optional<long long> quota, std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  // Adding the extra CPU after the division cannot overflow, as quota + period - 1 could: 150000 /
  // 100000 gives 1 + 1 = 2, and 50000 / 100000 gives 0 + 1 = 1.
  const long long cpus = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<int>(std::min<long long>(cpus, INT_MAX));
}

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void keepSmaller(std::optional<int>& limit, std::optional<int> quota) {
  if (quota && (!limit || *quota < *limit)) limit = quota;
}

// The quota of the group at `dir` of a v2 (unified) hierarchy.
std::optional<int> unifiedQuota(const std::string& dir) {
  const std::optional<std::string> cpuMax = fileText(dir + "/cpu.max");
  return cpuMax ? btCpuQuotaFromCpuMax(*cpuMax) : std::nullopt;
}

// The quota of the group at `dir` of a v1 cpu controller hierarchy.
std::optional<int> cfsQuota(const std::string& dir) {
  const std::optional<std::string> quota = fileText(dir + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = fileText(dir + "/cpu.cfs_period_us");
  return quota && period ? btCpuQuotaFromCfs(*quota, *period) : std::nullopt;
}

// The smallest quota of the group `path` of the hierarchy mounted at `mount`
// and of every group above it.
template <class Quota>
std::optional<int> smallestQuotaUp(const std::string& mount, std::string path, Quota quota) {
  std::optional<int> limit;
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    // For /a/b this asks mount/a/b, mount/a and then mount itself, where the path is empty and no
    // slash is left. A group without a quota does not stop the climb, since a parent may set one.
    keepSmaller(limit, quota(mount + path));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return limit;
    path.resize(slash);
  }
}

bool namesController(std::string_view controllers, std::string_view name) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    // Whole names are compared, so cpu matches neither cpuset nor cpuacct.
    if (controllers.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

// The CPUs of the calling thread's affinity mask; 0 when it cannot be read.
int affinityCpuCount() {
  // Machines with more CPUs than a cpu_set_t holds need a larger mask.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool read = ::sched_getaffinity(0, size, set) == 0;
    const int count = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (read) return count;
    // EINVAL means the mask is smaller than the kernel's, so the loop doubles it and tries again;
    // for another error a larger mask is no help.
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

int btUsableCpuCount() {
  int cpus = affinityCpuCount();
  if (cpus < 1) cpus = static_cast<int>(std::thread::hardware_concurrency());
  const std::optional<std::string> selfCgroup = fileText("/proc/self/cgroup");
  if (selfCgroup) {
    const std::optional<int> limit = btCgroupCpuLimit("/sys/fs/cgroup", *selfCgroup);
    if (limit && *limit < cpus) cpus = *limit;
  }
  // hardware_concurrency may answer 0 when it does not know the count.
  return std::max(cpus, 1);
}

std::optional<int> btCpuQuotaFromCpuMax(std::string_view cpuMax) {
  cpuMax = trimmed(cpuMax);
  const std::size_t space = cpuMax.find_first_of(kSpace);
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = cpuMax.substr(0, space);
  if (quota == "max") return std::nullopt;
  // The rest still begins with the blank, which wholeNumber trims; a third field would leave a
  // blank inside and give nullopt.
  return cpusFor(wholeNumber(quota), wholeNumber(cpuMax.substr(space)));
}

std::optional<int> btCpuQuotaFromCfs(std::string_view quota, std::string_view period) {
  return cpusFor(wholeNumber(quota), wholeNumber(period));
}

std::optional<int> btCgroupCpuLimit(const std::string& mountRoot, std::string_view selfCgroup) {
  std::optional<int> limit;
  std::istringstream lines{std::string(selfCgroup)};
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    // Only the first two colons split the line, so the path may itself hold colons.
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    // The v2 line has id 0 and an empty controller list, as in 0::/user.slice.
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      keepSmaller(limit, smallestQuotaUp(mountRoot, path, unifiedQuota));
    } else if (namesController(controllers, "cpu")) {
      for (const char* mount : {"/cpu", "/cpu,cpuacct"}) {
        keepSmaller(limit, smallestQuotaUp(mountRoot + mount, path, cfsQuota));
      }
    }
  }
  return limit;
}
