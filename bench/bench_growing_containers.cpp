// Appending to the toolkit's growable containers one piece at a time.
//
// Each benchmark builds a container of n elements (10^3 to 10^7) by single
// appends; "per_element" is the time per append. It should stay flat as n
// grows whatever the allocator: an allocator that never grows a block in
// place (the address sanitizer's, for one) copies the whole block at every
// reallocation, so storage sized to exactly what it holds would make the
// time per append grow with n.

#include <benchmark/benchmark.h>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_str.h"

namespace {

void setPerElement(benchmark::State& state) {
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ArrayAppend(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    BtDArray<double> array;
    for (int i = 0; i < n; ++i) array.append(0.5 * i);
    benchmark::DoNotOptimize(array.data());
  }
  setPerElement(state);
}
BENCHMARK(BM_ArrayAppend)->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMillisecond);

void BM_StringAppend(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    BtStr text("");
    for (int i = 0; i < n; ++i) text += "x";
    benchmark::DoNotOptimize(text.c_str());
  }
  setPerElement(state);
}
BENCHMARK(BM_StringAppend)->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMillisecond);

void BM_StringStreamPut(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    BtOSStream out;
    for (int i = 0; i < n; ++i) out.put('x');
    benchmark::DoNotOptimize(out.text());
  }
  setPerElement(state);
}
BENCHMARK(BM_StringStreamPut)->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
