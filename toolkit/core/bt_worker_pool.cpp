#include "toolkit/core/bt_worker_pool.h"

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

void BtWorkerPool::takeParts(std::unique_lock<std::mutex>& lock) {
  while (nextPart_ < parts_) {
    const int part = nextPart_++;
    const std::function<void(int)>& task = *task_;
    lock.unlock();
    task(part);
    lock.lock();
    if (++finishedParts_ == parts_) done_.notify_one();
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
  wake_.notify_all();
  takeParts(lock);
  // A worker touches the task only for a part it took, so once every part
  // has finished no worker holds it.
  done_.wait(lock, [this] { return finishedParts_ == parts_; });
  task_ = nullptr;
  parts_ = 0;
  nextPart_ = 0;
}

void BtWorkerPool::workerLoop() {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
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
