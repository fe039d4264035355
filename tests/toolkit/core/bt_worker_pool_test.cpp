#include "toolkit/core/bt_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Every part runs exactly once per job, whatever the thread and part counts,
// and a pool serves many jobs in a row.
TEST(BtWorkerPoolTest, RunsEveryPartOncePerJob) {
  for (int threads : {0, 1, 2, 5}) {
    BtWorkerPool pool(threads);
    EXPECT_EQ(pool.threadCount(), threads < 1 ? 1 : threads);
    for (int parts : {0, 1, 3, 64}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << parts << " parts");
      std::vector<int> runs(static_cast<std::size_t>(parts), 0);
      for (int job = 0; job < 20; ++job) {
        pool.run(parts, [&](int part) { ++runs[static_cast<std::size_t>(part)]; });
      }
      for (int count : runs) EXPECT_EQ(count, 20);
    }
  }
}

// With several threads the parts really run side by side: each part waits
// until all have started, which only ends when every thread takes one.
TEST(BtWorkerPoolTest, PartsRunOnSeveralThreads) {
  BtWorkerPool pool(3);
  std::atomic<int> started{0};
  std::vector<std::thread::id> ids(3);
  pool.run(3, [&](int part) {
    ids[static_cast<std::size_t>(part)] = std::this_thread::get_id();
    ++started;
    while (started.load() < 3) std::this_thread::yield();
  });
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);
}

TEST(BtWorkerPoolTest, ThreadCountFromTheEnvironment) {
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  const int fallback = hardware > 0 ? hardware : 1;
  struct Case {
    const char* value;
    int expected;
  };
  const Case cases[] = {{"1", 1}, {"7", 7}, {"256", 256}, {"0", fallback}, {"-2", fallback},
                        {"257", fallback}, {"4x", fallback}, {"", fallback}, {nullptr, fallback}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    const nadlet_test::ScopedEnvVar variable("NADLET_THREADS", c.value);
    EXPECT_EQ(btWorkerThreadCount(), c.expected);
  }
}

}  // namespace
