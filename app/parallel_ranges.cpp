#include "app/parallel_ranges.h"

#include <algorithm>
#include <cstdint>

namespace {

// Ranges shorter than this cost more to hand out than they save.
constexpr int kShortestRange = 256;
// Ranges per thread, so that a thread that starts late takes fewer.
constexpr int kRangesPerThread = 4;

}  // namespace

void runInRanges(BtWorkerPool& pool, int count, const std::function<void(int begin, int end)>& task) {
  if (count <= 0) return;
  const int ranges =
      std::max(1, std::min(kRangesPerThread * pool.threadCount(), count / kShortestRange));
  const auto edge = [&](int range) {
    return static_cast<int>(static_cast<std::int64_t>(count) * range / ranges);
  };
  pool.run(ranges, [&](int range) { task(edge(range), edge(range + 1)); });
}
