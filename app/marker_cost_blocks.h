#pragma once

// The block loops of the marker cost: one block of kBlockFrames marker frames
// at a time, as straight loops over the block that the compiler vectorises.
//
// The loops are compiled three times: for the baseline instruction set, for
// AVX2 (app/marker_cost_blocks_avx2.cpp) and for AVX-512
// (app/marker_cost_blocks_avx512.cpp). All are compiled without contraction
// into fused multiply-adds and without reassociation, each lane doing the
// scalar operations in their order, so all give the same bits. The AVX2 and
// AVX-512 loops run only on a CPU that has those instructions.

#include <cstddef>
#include <cstdint>

namespace marker_cost_blocks {

inline constexpr int kBlockFrames = 64;

// The inputs of one block's IMU poses: for an interpolated frame the earlier
// pose (r0, t0), the later translation t1, the fraction and the axis, sine
// and cosine of the turn from r0; for a frame that takes an IMU frame's pose
// as it is, that pose in r0 and t0 and exact set to 1.
struct PoseInputs {
  float r0[9][kBlockFrames];
  float t0[3][kBlockFrames];
  float t1[3][kBlockFrames];
  float fraction[kBlockFrames];
  float axis[3][kBlockFrames];
  float sine[kBlockFrames];
  float cosine[kBlockFrames];
  float exact[kBlockFrames];
};

// Poses of a block's frames: rotation row by row, translation.
struct BlockPoses {
  float r[9][kBlockFrames];
  float t[3][kBlockFrames];
};

// The calibration's two fixed transforms of an evaluation: WORLD_POSE (the
// relative pose) and the inverse of BASE_POSE.
struct Transforms {
  float world[9];
  float worldT[3];
  float inverseBase[9];
  float inverseBaseT[3];
};

// One block's measured markers. Marker mk's coordinates for the block's
// frames start at element mk * measuredStride of measuredX, Y and Z, its
// visibility at element mk * visibleStride of visible; each holds a whole
// block from there.
struct BlockMarkers {
  const float* measuredX;
  const float* measuredY;
  const float* measuredZ;
  std::size_t measuredStride;
  const std::uint32_t* visible;  // all ones for a visible marker, else 0
  std::size_t visibleStride;
  const float* locals;  // 3 per marker
  int markerCount;
  const float* visibleCount;  // per frame of the block, a whole block
};

// The code of one instruction set.
struct BlockCode {
  // The IMU pose of every frame of the block (as IMUPoseEstimator::poseAt
  // and BtRotationAboutAxis compute it).
  void (*imuPoses)(const PoseInputs& in, BlockPoses& out);
  // The error of every frame of the block into errors (a whole block; a
  // frame without visible markers gets 0). rotated: room for 3 * kBlockFrames
  // floats per marker.
  void (*frameErrors)(const BlockPoses& imu, const Transforms& transforms,
                      const BlockMarkers& markers, float* rotated, float* errors);
};

// Built for any x86-64 CPU.
extern const BlockCode kBaselineCode;
// Null when the program was built without them.
const BlockCode* avx2Code();
const BlockCode* avx512Code();

}  // namespace marker_cost_blocks
