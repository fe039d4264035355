#include "toolkit/core/bt_worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_cpu_count.h"

namespace bt_worker_pool_test {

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

// A starter that lets `allowed` threads start and refuses the rest, as a
// process limit does.
BtWorkerPool::ThreadStarter startingAtMost(int allowed, int* asked) {
  return [allowed, asked](std::thread& thread, std::function<void()> body) {
    if ((*asked)++ >= allowed) return false;
    return BtWorkerPool::startThread(thread, std::move(body));
  };
}

// Threads the system refuses are done without: the pool keeps those it
// started (the calling thread at least), asks for no more after a refusal,
// and still runs every part of every job.
TEST(BtWorkerPoolTest, RunsWithTheThreadsItCouldStart) {
  struct Case {
    int threads;
    int allowed;
    int expectedThreads;
    int expectedAsked;
  };
  const Case cases[] = {{8, 0, 1, 1}, {8, 3, 4, 4}, {8, 7, 8, 7}, {2, 0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.allowed << " allowed");
    int asked = 0;
    BtWorkerPool pool(c.threads, startingAtMost(c.allowed, &asked));
    EXPECT_EQ(pool.threadCount(), c.expectedThreads);
    EXPECT_EQ(asked, c.expectedAsked);
    std::vector<int> runs(40, 0);
    for (int job = 0; job < 5; ++job) {
      pool.run(40, [&](int part) { ++runs[static_cast<std::size_t>(part)]; });
    }
    for (int count : runs) EXPECT_EQ(count, 5);
  }
}

// A starter that fails after it started the thread (it throws, or answers
// false) leaves a running thread behind: the pool keeps and joins it instead
// of destroying it joinable, and asks for no more.
TEST(BtWorkerPoolTest, AThreadStartedByAFailingStarterIsKeptAndJoined) {
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws ? "throws" : "answers false");
    int asked = 0;
    {
      BtWorkerPool pool(5, [&](std::thread& thread, std::function<void()> body) {
        const bool started = BtWorkerPool::startThread(thread, std::move(body));
        if (++asked < 2) return started;
        if (throws) throw std::runtime_error("starter failed");
        return false;
      });
      EXPECT_EQ(pool.threadCount(), 3);
      EXPECT_EQ(asked, 2);
      std::vector<int> runs(20, 0);
      pool.run(20, [&](int part) { ++runs[static_cast<std::size_t>(part)]; });
      EXPECT_EQ(runs, std::vector<int>(20, 1));
    }
  }
}

// The same under a real limit: in a child process that may run no further
// thread (RLIMIT_NPROC of 0, under an unprivileged user when the tests run
// as root, whom the limit does not bind), a pool of 8 has the calling thread
// only and runs its job there. The child answers through its exit status.
TEST(BtWorkerPoolTest, AProcessThreadLimitLeavesTheCallingThread) {
  constexpr int kSkipped = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(kSkipped);
    const struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(kSkipped);
    // The limit must hold, or the test shows nothing.
    std::thread probe;
    if (BtWorkerPool::startThread(probe, [] {})) {
      probe.join();
      ::_exit(kSkipped);
    }
    BtWorkerPool pool(8);
    int sum = 0;
    pool.run(10, [&](int part) { sum += part; });
    ::_exit(pool.threadCount() == 1 && sum == 45 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no thread limit could be set";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A part that throws stops neither the other parts nor the pool: run()
// returns only after every part has run, then throws what the lowest-numbered
// failing part threw, for any thread count. The slow parts write to the
// job's local state after the fast parts (on the calling thread too) have
// thrown, so a run() that left early would let them write to a dead frame.
TEST(BtWorkerPoolTest, HandsOnTheFirstPartsExceptionAfterAllParts) {
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    BtWorkerPool pool(threads);
    for (int job = 0; job < 3; ++job) {
      std::vector<int> ran(16, 0);
      std::string caught;
      try {
        pool.run(16, [&](int part) {
          if (part % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ran[static_cast<std::size_t>(part)] = 1;
            return;
          }
          ran[static_cast<std::size_t>(part)] = 1;
          if (part == 2) throw std::bad_alloc();
          if (part % 4 == 3) throw std::runtime_error("part " + std::to_string(part));
        });
      } catch (const std::bad_alloc&) {
        caught = "bad_alloc";
      } catch (const std::exception& e) {
        caught = e.what();
      }
      EXPECT_EQ(caught, "bad_alloc");
      EXPECT_EQ(ran, std::vector<int>(16, 1));
    }
    // Without a throwing part the pool carries on as before.
    std::atomic<int> sum{0};
    pool.run(16, [&](int part) { sum += part; });
    EXPECT_EQ(sum.load(), 120);
  }
}

// A single throwing part is handed on as it was thrown, once the parts after
// it have run too; with one thread as with several.
TEST(BtWorkerPoolTest, HandsOnTheExceptionOfAnyPart) {
  for (int threads : {1, 4}) {
    for (int parts : {1, 5}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << parts << " parts");
      BtWorkerPool pool(threads);
      std::atomic<int> ran{0};
      EXPECT_THROW(pool.run(parts,
                            [&](int part) {
                              ++ran;
                              if (part == 0) throw std::out_of_range("first");
                            }),
                   std::out_of_range);
      EXPECT_EQ(ran.load(), parts);
    }
  }
}

// The in-order calls come one at a time, in part order, each after its part's
// task has returned, for any thread and part count; parts that finish out of
// order (the slow ones) wait for their turn.
TEST(BtWorkerPoolTest, InOrderCallsFollowThePartsInOrder) {
  for (int threads : {1, 2, 5}) {
    BtWorkerPool pool(threads);
    for (int parts : {1, 3, 64}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << parts << " parts");
      for (int job = 0; job < 5; ++job) {
        std::vector<char> finished(static_cast<std::size_t>(parts), 0);
        std::vector<int> order;
        std::atomic<int> inside{0};
        pool.run(
            parts,
            [&](int part) {
              if (part % 7 == job) std::this_thread::sleep_for(std::chrono::microseconds(300));
              finished[static_cast<std::size_t>(part)] = 1;
            },
            [&](int part) {
              EXPECT_EQ(inside.fetch_add(1), 0);
              EXPECT_EQ(finished[static_cast<std::size_t>(part)], 1) << "part " << part;
              order.push_back(part);
              inside.fetch_sub(1);
            });
        std::vector<int> expected(static_cast<std::size_t>(parts));
        for (int part = 0; part < parts; ++part) expected[static_cast<std::size_t>(part)] = part;
        EXPECT_EQ(order, expected);
      }
    }
  }
}

// With several threads the in-order calls overlap the later parts: the last
// part goes on only once part 0's in-order call has been made.
TEST(BtWorkerPoolTest, InOrderCallsOverlapLaterParts) {
  BtWorkerPool pool(3);
  std::atomic<bool> firstCombined{false};
  bool lastSawIt = false;
  pool.run(
      6,
      [&](int part) {
        if (part != 5) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!firstCombined.load() && std::chrono::steady_clock::now() < end) {
          std::this_thread::yield();
        }
        lastSawIt = firstCombined.load();
      },
      [&](int part) {
        if (part == 0) firstCombined = true;
      });
  EXPECT_TRUE(lastSawIt);
}

// The in-order calls stop before the first part whose task or in-order call
// threw, and run() throws that exception once every part has run.
TEST(BtWorkerPoolTest, InOrderCallsStopBeforeTheFirstFailure) {
  struct Case {
    const char* name;
    int taskThrows;     // the part whose task throws, or -1
    int inOrderThrows;  // the part whose in-order call throws, or -1
    std::vector<int> combined;
    const char* caught;
  };
  const Case cases[] = {
      {"task of part 5", 5, -1, {0, 1, 2, 3, 4}, "task 5"},
      {"task of part 0", 0, -1, {}, "task 0"},
      {"in-order call of part 2", -1, 2, {0, 1, 2}, "in order 2"},
      {"in-order call before a task", 6, 2, {0, 1, 2}, "in order 2"},
      {"task before an in-order call", 1, 2, {0}, "task 1"},
  };
  for (int threads : {1, 4}) {
    BtWorkerPool pool(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " threads");
      std::atomic<int> ran{0};
      std::vector<int> combined;
      std::string caught;
      try {
        pool.run(
            8,
            [&](int part) {
              ++ran;
              if (part == c.taskThrows) throw std::runtime_error("task " + std::to_string(part));
            },
            [&](int part) {
              combined.push_back(part);
              if (part == c.inOrderThrows) {
                throw std::runtime_error("in order " + std::to_string(part));
              }
            });
      } catch (const std::exception& e) {
        caught = e.what();
      }
      EXPECT_EQ(ran.load(), 8);
      EXPECT_EQ(combined, c.combined);
      EXPECT_EQ(caught, c.caught);
    }
  }
}

// A worker's stack is the pool's small one, and the process's default
// thread attributes are as they were once the workers have started. While
// workers run, a report of memory that could not be allocated advises one
// thread; without workers it adds nothing.
TEST(BtWorkerPoolTest, WorkersHaveSmallStacksAndAreCountedForTheMemoryAdvice) {
  const auto defaultStack = [] {
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (::pthread_getattr_default_np(&attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &size);
      ::pthread_attr_destroy(&attributes);
    }
    return size;
  };
  const std::size_t before = defaultStack();
  char advice[128] = "unset";
  std::vector<std::size_t> stacks(3, 0);
  std::vector<int> running(3, 0);
  {
    BtWorkerPool pool(3);
    ASSERT_EQ(pool.threadCount(), 3);
    EXPECT_EQ(defaultStack(), before);
    // Each part waits until all have started, so that both workers run.
    std::atomic<int> started{0};
    const std::thread::id caller = std::this_thread::get_id();
    pool.run(3, [&](int part) {
      ++started;
      while (started.load() < 3) std::this_thread::yield();
      running[static_cast<std::size_t>(part)] = btRunningWorkerThreads();
      if (std::this_thread::get_id() == caller) return;
      pthread_attr_t attributes;
      if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &stacks[static_cast<std::size_t>(part)]);
        ::pthread_attr_destroy(&attributes);
      }
    });
    btThreadMemoryAdvice(advice, sizeof advice);
  }
  int workers = 0;
  for (std::size_t part = 0; part < stacks.size(); ++part) {
    EXPECT_EQ(running[part], 2);
    if (stacks[part] == 0) continue;  // the calling thread's part
    ++workers;
    EXPECT_GE(stacks[part], BtWorkerPool::kStackBytes);
    EXPECT_LE(stacks[part], BtWorkerPool::kStackBytes + 64 * 1024);
  }
  EXPECT_EQ(workers, 2);
  EXPECT_STREQ(advice, "3 threads were running; NADLET_THREADS=1 runs on one, which needs less "
                       "memory.\n");
  EXPECT_EQ(btRunningWorkerThreads(), 0);
  btThreadMemoryAdvice(advice, sizeof advice);
  EXPECT_STREQ(advice, "");
  char small[8] = "unset";
  btThreadMemoryAdvice(small, 0);
  EXPECT_STREQ(small, "unset");
}

TEST(BtWorkerPoolTest, ThreadCountFromTheEnvironment) {
  const int fallback = btUsableCpuCount();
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

}  // namespace bt_worker_pool_test
