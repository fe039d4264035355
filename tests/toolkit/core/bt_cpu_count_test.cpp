#include "toolkit/core/bt_cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_worker_pool.h"

namespace bt_cpu_count_test {

namespace {

using Cpus = std::optional<int>;

TEST(BtCpuCountTest, QuotaFromCpuMax) {
  struct Case {
    const char* text;
    Cpus expected;
  };
  const Case cases[] = {
      {"200000 100000\n", 2},  // two CPUs
      {"150000 100000\n", 2},  // one and a half keep two busy
      {"50000 100000\n", 1},   // half a CPU is still one thread
      {"1 1000000", 1},
      {"100000 100000", 1},
      {"400000 50000\n", 8},
      {"max 100000\n", std::nullopt},  // no quota
      {"", std::nullopt},
      {"100000\n", std::nullopt},
      {"-1 100000", std::nullopt},
      {"0 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"100000 x", std::nullopt},
      {"1e5 100000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(btCpuQuotaFromCpuMax(c.text), c.expected);
  }
}

TEST(BtCpuCountTest, QuotaFromCfsFiles) {
  struct Case {
    const char* quota;
    const char* period;
    Cpus expected;
  };
  const Case cases[] = {
      {"300000\n", "100000\n", 3},
      {"250000\n", "100000\n", 3},
      {"1000\n", "100000\n", 1},
      {"-1\n", "100000\n", std::nullopt},  // no quota
      {"100000\n", "0\n", std::nullopt},
      {"", "100000\n", std::nullopt},
      {"12ab\n", "100000\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.quota << " / " << c.period);
    EXPECT_EQ(btCpuQuotaFromCfs(c.quota, c.period), c.expected);
  }
}

// Group hierarchies laid out in a scratch directory as under /sys/fs/cgroup.
class BtCgroupCpuLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.valid()); }

  void write(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = root_.file(relative);
    std::filesystem::create_directories(path.parent_path());
    nadlet_test::writeFile(path.string(), text);
  }
  Cpus limit(const std::string& selfCgroup) const {
    return btCgroupCpuLimit(root_.path(), selfCgroup);
  }

  nadlet_test::ScratchDir root_{"/tmp/bt_cgroup_test_"};
};

TEST_F(BtCgroupCpuLimitTest, UnifiedHierarchyTakesTheSmallestQuotaUpToTheRoot) {
  write("cpu.max", "max 100000\n");
  write("a/cpu.max", "300000 100000\n");
  write("a/b/cpu.max", "max 100000\n");
  write("a/b/c/cpu.max", "500000 100000\n");
  write("d/cpu.max", "max 100000\n");
  EXPECT_EQ(limit("0::/a/b/c\n"), 3);
  EXPECT_EQ(limit("0::/a/b\n"), 3);
  EXPECT_EQ(limit("0::/d\n"), std::nullopt);
  EXPECT_EQ(limit("0::/\n"), std::nullopt);
  // A container sees its own group at the mount's root and a path that does
  // not exist below it.
  write("cpu.max", "150000 100000\n");
  EXPECT_EQ(limit("0::/system.slice/container-1.scope\n"), 2);
}

TEST_F(BtCgroupCpuLimitTest, CpuControllerHierarchy) {
  write("cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  write("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  write("cpu,cpuacct/docker/x/cpu.cfs_quota_us", "200000\n");
  write("cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n");
  const std::string self =
      "12:memory:/docker/x\n"
      "4:cpu,cpuacct:/docker/x\n"
      "0::/\n";
  EXPECT_EQ(limit(self), 2);
  // Without the quota, and with the controller mounted alone.
  EXPECT_EQ(limit("4:cpu,cpuacct:/\n"), std::nullopt);
  write("cpu/cpu.cfs_quota_us", "50000\n");
  write("cpu/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(limit("1:cpu:/\n2:cpuacct:/\n"), 1);
  // Only the cpu controller's line counts.
  EXPECT_EQ(limit("1:cpuacct:/\n2:cpuset:/\n"), std::nullopt);
}

TEST_F(BtCgroupCpuLimitTest, MissingOrMalformedTextSetsNoQuota) {
  write("cpu.max", "100000 100000\n");
  EXPECT_EQ(limit(""), std::nullopt);
  EXPECT_EQ(limit("garbage\n"), std::nullopt);
  EXPECT_EQ(limit("0:/\n"), std::nullopt);
  EXPECT_EQ(limit("0::relative\n"), std::nullopt);
  EXPECT_EQ(limit("1:name=systemd:/\n"), std::nullopt);
  // The quota without its period file.
  write("cpu/cpu.cfs_quota_us", "50000\n");
  EXPECT_EQ(limit("1:cpu:/\n"), std::nullopt);
}

// The default thread count follows the affinity mask: a thread bound to one
// CPU, then to two, counts that many (a CPU quota may lower the second).
// sched_setaffinity binds only the calling thread, which is the one that
// asks.
TEST(BtCpuCountTest, DefaultThreadCountFollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  const nadlet_test::ScopedEnvVar unset("NADLET_THREADS", nullptr);
  const int usable = btUsableCpuCount();
  EXPECT_GE(usable, 1);
  EXPECT_LE(usable, static_cast<int>(allowed.size()));
  for (std::size_t bound : {std::size_t{1}, std::size_t{2}}) {
    if (bound > allowed.size()) break;
    SCOPED_TRACE(::testing::Message() << bound << " CPUs");
    int counted = 0;
    int threads = 0;
    bool set = false;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < bound; ++i) CPU_SET(allowed[i], &some);
      set = ::sched_setaffinity(0, sizeof some, &some) == 0;
      counted = btUsableCpuCount();
      threads = btWorkerThreadCount();
    }).join();
    ASSERT_TRUE(set);
    EXPECT_EQ(counted, std::min(static_cast<int>(bound), usable));
    EXPECT_EQ(threads, counted);
  }
}

}  // namespace

}  // namespace bt_cpu_count_test
