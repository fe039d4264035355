#include "app/marker_cost_blocks.h"

// Compiled like app/marker_cost_blocks.cpp, with AVX-512 (F, BW, DQ and VL;
// without FMA) and 512-bit vectors where the compiler targets x86-64 (see
// CMakeLists.txt).

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && \
    defined(__AVX512VL__)

#include "app/marker_cost_block_loops.h"

namespace marker_cost_blocks {

const BlockCode* avx512Code() {
  static constexpr BlockCode kCode{&imuPoseLoop, &frameErrorLoops};
  return &kCode;
}

}  // namespace marker_cost_blocks

#else

namespace marker_cost_blocks {

const BlockCode* avx512Code() { return nullptr; }

}  // namespace marker_cost_blocks

#endif
