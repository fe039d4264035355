#include "toolkit/core/bt_worker_pool.h"

#include <chrono>
#include <cstdlib>

BtWorkerPool::BtWorkerPool(int threads) {
  const int workers = threads > 1 ? threads - 1 : 0;
  workers_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { workerLoop(); });
}

BtWorkerPool::~BtWorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

template <class Watch>
void BtWorkerPool::spinWhile(Watch watch) {
  constexpr auto kSpinTime = std::chrono::microseconds(100);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; watch(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() - start > kSpinTime) return;
  }
}

void BtWorkerPool::takeParts(std::unique_lock<std::mutex>& lock) {
  while (nextPart_ < parts_) {
    const int part = nextPart_++;
    const std::function<void(int)>& task = *task_;
    lock.unlock();
    task(part);
    lock.lock();
    if (++finishedParts_ == parts_ && mainWaiting_) done_.notify_one();
  }
}

void BtWorkerPool::run(int parts, const std::function<void(int)>& task) {
  if (parts <= 0) return;
  if (workers_.empty() || parts == 1) {
    for (int part = 0; part < parts; ++part) task(part);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  parts_ = parts;
  nextPart_ = 0;
  finishedParts_ = 0;
  ++job_;
  if (sleepingWorkers_ > 0) wake_.notify_all();
  takeParts(lock);
  // A worker touches the task only for a part it took, so once every part
  // has finished no worker holds it.
  if (finishedParts_ != parts_) {
    lock.unlock();
    spinWhile([&] { return finishedParts_.load() != parts; });
    lock.lock();
    mainWaiting_ = true;
    done_.wait(lock, [&] { return finishedParts_ == parts_; });
    mainWaiting_ = false;
  }
  task_ = nullptr;
  parts_ = 0;
  nextPart_ = 0;
}

void BtWorkerPool::workerLoop() {
  std::uint64_t seen = 0;
  for (;;) {
    spinWhile([&] { return job_.load() == seen && !stopping_.load(); });
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepingWorkers_;
    wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
    --sleepingWorkers_;
    if (stopping_) return;
    seen = job_;
    takeParts(lock);
  }
}

int btWorkerThreadCount() {
  if (const char* text = std::getenv("NADLET_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 1 && value <= 256) return static_cast<int>(value);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}
