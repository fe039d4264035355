// A small fixed pool of worker threads that runs one job at a time.
//
// run(parts, task) calls task(part) once for every part in [0, parts), spread
// over the calling thread and the workers, and returns when every call has
// returned. Which thread runs a part is not fixed, so a task that must give
// the same result for any thread count writes each part's result to its own
// place and the caller combines them in part order afterwards. Threads take
// the parts one at a time as they come, so a worker that wakes late (a busy
// machine) takes fewer or none, and run() never waits for it.
//
// A part that throws does not stop the others: every part runs, and once all
// have returned run() rethrows the exception of the lowest-numbered part that
// threw (the others are dropped), whatever the thread count. No thread
// touches the task after run() has returned or thrown.
//
// run(parts, task, inOrder) also calls inOrder(part) for the parts in part
// order, each once task(part) has returned, never two at once: whichever
// thread finishes the part that is next in order makes the calls that are
// due, while later parts still run elsewhere. So a combination in part
// order (a sum of the parts' results, say) overlaps the parts' work. The
// in-order calls stop before the first part whose task or in-order call
// threw; that exception counts as the part's.
//
// An idle worker watches for the next job for a few microseconds, then
// sleeps until the next job or the pool's end; the calling thread likewise
// watches, then sleeps, while the last parts finish elsewhere. Watching
// spares the wake-up of a sleeping thread where jobs come one after the
// other (the evaluations of a minimisation) and costs little otherwise.
//
// The pool starts as many workers as the system lets it: when a thread cannot
// be started (a process or memory limit), the pool runs with the workers it
// has, down to none, and says nothing; threadCount() tells how many threads
// it has. A thread that runs is always kept, even when its starter failed
// after starting it, so that no failure leaves a thread nobody joins. A pool of one thread has no workers: run() calls the parts in order
// on the calling thread. The workers live as long as the pool. One job at a
// time: run() is not to be called from two threads at once, nor from a task.
//
// A worker costs the process little address space, so that a run fits a
// limit on it (ulimit -v, RLIMIT_AS) with any number of threads:
// startThread gives a thread a stack of kStackBytes (the system's default is
// 8 MB), and when the first worker starts under such a limit the process
// keeps to one malloc arena (glibc: M_ARENA_MAX 1), where each further arena
// a thread would take reserves 64 MB or more. Without a limit the threads
// keep glibc's arena each, whose reservations cost nothing but spare the
// workers waiting for each other's allocations.
#ifndef NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H
#define NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BtWorkerPool {
 public:
  // The stack of every thread startThread starts: the pool's tasks keep
  // their data on the heap and nest shallowly.
  static constexpr std::size_t kStackBytes = 1024 * 1024;

  // Starts `thread` running `body`; false when the system refuses a thread.
  using ThreadStarter = std::function<bool(std::thread& thread, std::function<void()> body)>;

  // threads counts the calling thread; values below 1 count as 1. The
  // workers are started by `start` (tests pass one that refuses some).
  explicit BtWorkerPool(int threads, const ThreadStarter& start = startThread);
  ~BtWorkerPool();
  BtWorkerPool(const BtWorkerPool&) = delete;
  BtWorkerPool& operator=(const BtWorkerPool&) = delete;

  int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

  void run(int parts, const std::function<void(int)>& task);
  void run(int parts, const std::function<void(int)>& task,
           const std::function<void(int)>& inOrder);

  // The system's way of starting a thread: std::thread with a stack of
  // kStackBytes, false when it throws for want of resources.
  static bool startThread(std::thread& thread, std::function<void()> body);

 private:
  // inOrder may be null.
  void runJob(int parts, const std::function<void(int)>& task,
              const std::function<void(int)>* inOrder);
  void workerLoop();
  // Takes parts of the current job until none is left; mutex_ held on entry
  // and on return.
  void takeParts(std::unique_lock<std::mutex>& lock);
  // Makes the in-order calls that are due unless another thread makes them;
  // mutex_ held on entry and on return.
  void callInOrder(std::unique_lock<std::mutex>& lock);
  // Records what part `part` threw, if anything.
  void keepError(std::exception_ptr thrown, int part);
  bool jobDone() const { return finishedParts_ == parts_ && !ordering_; }
  // Marks the job done for the calling thread; mutex_ held.
  void finishJob();

  // All below guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or stopping
  std::condition_variable done_;  // the last part of the current job finished
  const std::function<void(int)>* task_ = nullptr;
  const std::function<void(int)>* inOrder_ = nullptr;
  int parts_ = 0;
  int nextPart_ = 0;
  int finishedParts_ = 0;
  std::vector<char> finished_;  // per part of the current job, with inOrder_
  int ordered_ = 0;             // the next part for inOrder_
  bool ordering_ = false;       // a thread is making in-order calls
  std::exception_ptr error_;  // thrown by part errorPart_ of the current job
  int errorPart_ = 0;
  // Written with mutex_ held; read without it while watching.
  std::atomic<std::uint64_t> job_ = 0;  // numbers the jobs
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> doneFlag_ = false;  // jobDone() of the current job

  std::vector<std::thread> workers_;
};

// The workers of every pool that are running now (the calling threads of
// run() not counted).
int btRunningWorkerThreads();

// For a report of memory that could not be allocated: while workers run,
// "<n> threads were running; NADLET_THREADS=1 runs on one, which needs less
// memory.\n" (n counting the calling thread), else the empty text, written
// into buffer (cut to its size). Allocates nothing.
void btThreadMemoryAdvice(char* buffer, std::size_t size);

// The number of threads for parallel work: the environment variable
// NADLET_THREADS when it holds a whole number from 1 to 256, otherwise the
// number of CPUs the process may use (btUsableCpuCount).
int btWorkerThreadCount();

#endif  // NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H
