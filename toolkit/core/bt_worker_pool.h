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
// Idle workers sleep until the next job or the pool's end; the calling thread
// sleeps while the last parts finish elsewhere.
//
// The pool starts as many workers as the system lets it: when a thread cannot
// be started (a process or memory limit), the pool runs with the workers it
// has, down to none, and says nothing; threadCount() tells how many threads
// it has. A thread that runs is always kept, even when its starter failed
// after starting it, so that no failure leaves a thread nobody joins. A pool of one thread has no workers: run() calls the parts in order
// on the calling thread. The workers live as long as the pool. One job at a
// time: run() is not to be called from two threads at once, nor from a task.
#ifndef NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H
#define NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BtWorkerPool {
 public:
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

  // The system's way of starting a thread: std::thread, false when it
  // throws for want of resources.
  static bool startThread(std::thread& thread, std::function<void()> body);

 private:
  void workerLoop();
  // Takes parts of the current job until none is left; mutex_ held on entry
  // and on return.
  void takeParts(std::unique_lock<std::mutex>& lock);

  // All below guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or stopping
  std::condition_variable done_;  // the last part of the current job finished
  const std::function<void(int)>* task_ = nullptr;
  int parts_ = 0;
  int nextPart_ = 0;
  int finishedParts_ = 0;
  std::exception_ptr error_;  // thrown by part errorPart_ of the current job
  int errorPart_ = 0;
  std::uint64_t job_ = 0;  // numbers the jobs
  bool stopping_ = false;

  std::vector<std::thread> workers_;
};

// The number of threads for parallel work: the environment variable
// NADLET_THREADS when it holds a whole number from 1 to 256, otherwise the
// number of CPUs the process may use (btUsableCpuCount).
int btWorkerThreadCount();

#endif  // NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H
