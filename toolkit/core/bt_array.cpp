#include "toolkit/core/bt_array.h"

#include <cinttypes>
#include <cstdio>

#include "toolkit/core/bt_process.h"
#include "toolkit/core/bt_worker_pool.h"

namespace bt_array_detail {

void reportAllocationFailure(int count, std::uint64_t bytes) {
  char advice[128];
  btThreadMemoryAdvice(advice, sizeof advice);
  std::fprintf(stderr,
               "\nUnable to allocate memory!\n"
               "Attempted to allocate %d elements, total size: %" PRIu64 ".\n%s\n",
               count, bytes, advice);
  std::fflush(stderr);
  // No pipe or temporary file of a save may outlive the process.
  BtRemoveRegisteredPaths();
  std::abort();
}

void* reallocateStorage(void* old, int count, std::size_t elementSize) {
  // The reported byte count is the int count widened to 64 bits times the
  // element size.
  const std::int64_t signedBytes =
      static_cast<std::int64_t>(count) * static_cast<std::int64_t>(elementSize);
  const std::uint64_t bytes = static_cast<std::uint64_t>(signedBytes);
  if (count <= 0) reportAllocationFailure(count, bytes);
  const std::uint64_t roomBytes = slotsFor(count) * elementSize;
  void* storage = old == nullptr ? std::malloc(static_cast<std::size_t>(roomBytes))
                                 : std::realloc(old, static_cast<std::size_t>(roomBytes));
  if (storage == nullptr) reportAllocationFailure(count, bytes);
  return storage;
}

}  // namespace bt_array_detail
