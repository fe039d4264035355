#include "app/marker_cost_blocks.h"

#include "app/marker_cost_block_loops.h"

// Compiled with vectorisation on and floating-point contraction off (see
// CMakeLists.txt), for the baseline instruction set.

namespace marker_cost_blocks {

const BlockCode kBaselineCode{&imuPoseLoop, &frameErrorLoops};

}  // namespace marker_cost_blocks
