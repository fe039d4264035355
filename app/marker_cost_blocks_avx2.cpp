#include "app/marker_cost_blocks.h"

// Compiled like app/marker_cost_blocks.cpp, with AVX2 as well (and without
// FMA) where the compiler targets x86-64 (see CMakeLists.txt).

#ifdef __AVX2__

#include "app/marker_cost_block_loops.h"

namespace marker_cost_blocks {

const BlockCode* avx2Code() {
  static constexpr BlockCode kCode{&imuPoseLoop, &frameErrorLoops};
  return &kCode;
}

}  // namespace marker_cost_blocks

#else

namespace marker_cost_blocks {

const BlockCode* avx2Code() { return nullptr; }

}  // namespace marker_cost_blocks

#endif
