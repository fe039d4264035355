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
// Jobs tend to come in quick succession (one per cost evaluation), so a
// thread that has nothing to do watches for the next job (or the end of the
// current one) for a short while before it sleeps: waking a sleeping thread
// costs more than a short job.
//
// A pool of one thread has no workers: run() calls the parts in order on the
// calling thread. The workers live as long as the pool. One job at a time:
// run() is not to be called from two threads at once, nor from a task.
#ifndef NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H
#define NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BtWorkerPool {
 public:
  // threads counts the calling thread; values below 1 count as 1.
  explicit BtWorkerPool(int threads);
  ~BtWorkerPool();
  BtWorkerPool(const BtWorkerPool&) = delete;
  BtWorkerPool& operator=(const BtWorkerPool&) = delete;

  int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

  void run(int parts, const std::function<void(int)>& task);

 private:
  void workerLoop();
  // Takes parts of the current job until none is left; mutex_ held on entry
  // and on return.
  void takeParts(std::unique_lock<std::mutex>& lock);

  // Spins while watch() is true, for a short time at most.
  template <class Watch>
  static void spinWhile(Watch watch);

  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or stopping
  std::condition_variable done_;  // the last part of the current job finished
  const std::function<void(int)>* task_ = nullptr;
  int parts_ = 0;
  int nextPart_ = 0;
  int sleepingWorkers_ = 0;
  bool mainWaiting_ = false;
  // Changed under mutex_; also read without it while spinning.
  std::atomic<int> finishedParts_{0};
  std::atomic<std::uint64_t> job_{0};  // numbers the jobs
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};

// The number of threads for parallel work: the environment variable
// NADLET_THREADS when it holds a whole number from 1 to 256, otherwise the
// number of hardware threads (at least 1).
int btWorkerThreadCount();

#endif  // NADLET_TOOLKIT_CORE_BT_WORKER_POOL_H
