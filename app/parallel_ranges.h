#pragma once

// Per-item work over a pool in contiguous ranges.
//
// `runInRanges` cuts the items [0, count) into contiguous ranges and calls
// task(begin, end) once per range, the ranges spread over the pool's
// threads. Which thread takes a range, and how the items are cut, is not
// fixed: a task writes each item's result to that item's own place, and the
// caller combines the results in item order afterwards, so that they are the
// same for any thread count.

#include <functional>

#include "toolkit/core/bt_worker_pool.h"

void runInRanges(BtWorkerPool& pool, int count, const std::function<void(int begin, int end)>& task);
