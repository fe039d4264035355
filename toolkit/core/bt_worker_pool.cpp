#include "toolkit/core/bt_worker_pool.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "toolkit/core/bt_cpu_count.h"
#include "toolkit/core/bt_process.h"

namespace {

// Calls task(part); what it throws is returned instead.
std::exception_ptr callPart(const std::function<void(int)>& task, int part) noexcept {
  try {
    task(part);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// How long a thread watches for what it waits for before it sleeps.
constexpr std::chrono::microseconds kWatch{50};

// Spins until ready() or kWatch has passed; whether ready().
template <typename Ready>
bool watch(const Ready& ready) {
  const auto end = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= end) return ready();
  }
}

// The workers running in the process, for the out-of-memory reports.
std::atomic<int> runningWorkers{0};

// Counts the calling worker as running while it lives.
class RunningWorker {
 public:
  RunningWorker() { runningWorkers.fetch_add(1, std::memory_order_relaxed); }
  ~RunningWorker() { runningWorkers.fetch_sub(1, std::memory_order_relaxed); }
  RunningWorker(const RunningWorker&) = delete;
  RunningWorker& operator=(const RunningWorker&) = delete;
};

// Once per process, before its first worker: under a limit on the address
// space, one malloc arena for every thread, since each further arena
// reserves 64 MB of it or more. Without a limit the reservations cost
// nothing, and an arena per thread spares the workers waiting for each
// other's allocations (the parallel read of raw data takes some 70% longer
// on one arena).
void keepToOneArenaUnderALimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      ::mallopt(M_ARENA_MAX, 1);
    }
  });
}

// Serialises the changes of the default thread attributes in startThread.
std::mutex threadAttributesMutex;

}  // namespace

BtWorkerPool::BtWorkerPool(int threads, const ThreadStarter& start) {
  const int workers = threads > 1 ? threads - 1 : 0;
  if (workers > 0) keepToOneArenaUnderALimit();
  // Room for every worker first: a thread once started goes into its place
  // without any allocation that could fail and leave it joinable.
  try {
    workers_.reserve(static_cast<std::size_t>(workers));
  } catch (const std::bad_alloc&) {
    return;
  } catch (const std::length_error&) {
    return;
  }
  for (int i = 0; i < workers; ++i) {
    workers_.emplace_back();
    bool started = false;
    try {
      started = start(workers_.back(), [this] { workerLoop(); });
    } catch (...) {
      started = false;
    }
    // A thread that runs is kept (and joined at the end) whatever the
    // starter answered; a refused one means the limit is reached: the next
    // would be too.
    const bool running = workers_.back().joinable();
    if (!running) workers_.pop_back();
    if (!started || !running) break;
  }
}

BtWorkerPool::~BtWorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool BtWorkerPool::startThread(std::thread& thread, std::function<void()> body) {
  // std::thread starts its thread with the process's default attributes:
  // they carry the stack size while this thread is started, and are given
  // back afterwards.
  const std::lock_guard<std::mutex> lock(threadAttributesMutex);
  pthread_attr_t previous;
  const bool havePrevious = ::pthread_getattr_default_np(&previous) == 0;
  bool bounded = false;
  if (havePrevious) {
    pthread_attr_t attributes;
    if (::pthread_getattr_default_np(&attributes) == 0) {
      bounded = ::pthread_attr_setstacksize(&attributes, kStackBytes) == 0 &&
                ::pthread_setattr_default_np(&attributes) == 0;
      ::pthread_attr_destroy(&attributes);
    }
  }
  bool started = true;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  if (bounded) ::pthread_setattr_default_np(&previous);
  if (havePrevious) ::pthread_attr_destroy(&previous);
  return started;
}

void BtWorkerPool::run(int parts, const std::function<void(int)>& task) {
  runJob(parts, task, nullptr);
}

void BtWorkerPool::run(int parts, const std::function<void(int)>& task,
                       const std::function<void(int)>& inOrder) {
  runJob(parts, task, &inOrder);
}

void BtWorkerPool::runJob(int parts, const std::function<void(int)>& task,
                          const std::function<void(int)>* inOrder) {
  if (parts <= 0) return;
  if (workers_.empty() || parts == 1) {
    std::exception_ptr error;
    for (int part = 0; part < parts; ++part) {
      std::exception_ptr thrown = callPart(task, part);
      if (!thrown && !error && inOrder != nullptr) thrown = callPart(*inOrder, part);
      if (thrown && !error) error = std::move(thrown);
    }
    if (error) std::rethrow_exception(error);
    return;
  }

  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  inOrder_ = inOrder;
  parts_ = parts;
  nextPart_ = 0;
  finishedParts_ = 0;
  if (inOrder != nullptr) finished_.assign(static_cast<std::size_t>(parts), 0);
  ordered_ = 0;
  error_ = nullptr;
  errorPart_ = parts;
  doneFlag_.store(false, std::memory_order_relaxed);
  job_.fetch_add(1, std::memory_order_release);
  // Wake only as many workers as there are parts besides the caller's.
  const int helpers = std::min(parts - 1, static_cast<int>(workers_.size()));
  if (helpers == static_cast<int>(workers_.size())) {
    wake_.notify_all();
  } else {
    for (int i = 0; i < helpers; ++i) wake_.notify_one();
  }
  takeParts(lock);
  if (!jobDone()) {
    lock.unlock();
    watch([&] { return doneFlag_.load(std::memory_order_acquire); });
    lock.lock();
  }
  // A worker touches the task only for a part it took, and the in-order
  // calls only while it makes them, so once every part has finished and no
  // thread makes in-order calls no worker holds either.
  done_.wait(lock, [&] { return jobDone(); });
  task_ = nullptr;
  inOrder_ = nullptr;
  parts_ = 0;
  nextPart_ = 0;
  const std::exception_ptr error = std::exchange(error_, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void BtWorkerPool::takeParts(std::unique_lock<std::mutex>& lock) {
  while (nextPart_ < parts_) {
    const int part = nextPart_++;
    const std::function<void(int)>& task = *task_;
    lock.unlock();
    std::exception_ptr thrown = callPart(task, part);
    lock.lock();
    keepError(std::move(thrown), part);
    ++finishedParts_;
    if (inOrder_ != nullptr) {
      finished_[static_cast<std::size_t>(part)] = 1;
      callInOrder(lock);
    }
    if (jobDone()) finishJob();
  }
}

void BtWorkerPool::finishJob() {
  doneFlag_.store(true, std::memory_order_release);
  done_.notify_one();
}

void BtWorkerPool::callInOrder(std::unique_lock<std::mutex>& lock) {
  if (ordering_) return;  // that thread sees this part's flag before it stops
  while (ordered_ < parts_ && ordered_ < errorPart_ &&
         finished_[static_cast<std::size_t>(ordered_)] != 0) {
    const int part = ordered_;
    const std::function<void(int)>& inOrder = *inOrder_;
    ordering_ = true;
    lock.unlock();
    std::exception_ptr thrown = callPart(inOrder, part);
    lock.lock();
    ordering_ = false;
    keepError(std::move(thrown), part);
    ++ordered_;
  }
}

void BtWorkerPool::keepError(std::exception_ptr thrown, int part) {
  if (thrown && part < errorPart_) {
    error_ = std::move(thrown);
    errorPart_ = part;
  }
}

void BtWorkerPool::workerLoop() {
  const RunningWorker counted;
  // Interrupts go to the threads that make files, never to a worker.
  BtInterruptsHeld::holdForGood();
  std::unique_lock<std::mutex> lock(mutex_);
  std::uint64_t seen = 0;
  for (;;) {
    if (!stopping_ && job_ == seen) {
      lock.unlock();
      watch([&] {
        return stopping_.load(std::memory_order_acquire) ||
               job_.load(std::memory_order_acquire) != seen;
      });
      lock.lock();
    }
    wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
    if (stopping_) return;
    seen = job_;
    takeParts(lock);
  }
}

int btRunningWorkerThreads() { return runningWorkers.load(std::memory_order_relaxed); }

void btThreadMemoryAdvice(char* buffer, std::size_t size) {
  if (size == 0) return;
  buffer[0] = '\0';
  const int workers = btRunningWorkerThreads();
  if (workers <= 0) return;
  std::snprintf(buffer, size,
                "%d threads were running; NADLET_THREADS=1 runs on one, which needs less "
                "memory.\n",
                workers + 1);
}

int btWorkerThreadCount() {
  if (const char* text = std::getenv("NADLET_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 1 && value <= 256) return static_cast<int>(value);
  }
  return btUsableCpuCount();
}
