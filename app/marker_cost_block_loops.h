#pragma once

// The block loops of app/marker_cost_blocks.h, included by the two sources
// that compile them for one instruction set each. Everything here has
// internal linkage, so each source keeps its own code; nothing here calls a
// function that could be shared between the two (a shared inline function
// could be taken from the AVX2 source by the baseline code).

#include <cstdint>

#include "app/marker_cost_blocks.h"

namespace marker_cost_blocks {
namespace {

constexpr int kBlock = kBlockFrames;

void imuPoseLoop(const PoseInputs& __restrict in, BlockPoses& __restrict out) {
  for (int j = 0; j < kBlock; ++j) {
    const float x = in.axis[0][j], y = in.axis[1][j], z = in.axis[2][j];
    const float s = in.sine[j], c = in.cosine[j];
    const float q = 1.0f - c;
    const float m0 = x * x * q + c, m1 = x * y * q + z * s, m2 = x * z * q - y * s;
    const float m3 = x * y * q - z * s, m4 = y * y * q + c, m5 = y * z * q + x * s;
    const float m6 = x * z * q + y * s, m7 = y * z * q - x * s, m8 = z * z * q + c;

    const float a0 = in.r0[0][j], a1 = in.r0[1][j], a2 = in.r0[2][j];
    const float a3 = in.r0[3][j], a4 = in.r0[4][j], a5 = in.r0[5][j];
    const float a6 = in.r0[6][j], a7 = in.r0[7][j], a8 = in.r0[8][j];
    const bool exact = in.exact[j] != 0.0f;
    out.r[0][j] = exact ? a0 : 0.0f + a0 * m0 + a1 * m3 + a2 * m6;
    out.r[1][j] = exact ? a1 : 0.0f + a0 * m1 + a1 * m4 + a2 * m7;
    out.r[2][j] = exact ? a2 : 0.0f + a0 * m2 + a1 * m5 + a2 * m8;
    out.r[3][j] = exact ? a3 : 0.0f + a3 * m0 + a4 * m3 + a5 * m6;
    out.r[4][j] = exact ? a4 : 0.0f + a3 * m1 + a4 * m4 + a5 * m7;
    out.r[5][j] = exact ? a5 : 0.0f + a3 * m2 + a4 * m5 + a5 * m8;
    out.r[6][j] = exact ? a6 : 0.0f + a6 * m0 + a7 * m3 + a8 * m6;
    out.r[7][j] = exact ? a7 : 0.0f + a6 * m1 + a7 * m4 + a8 * m7;
    out.r[8][j] = exact ? a8 : 0.0f + a6 * m2 + a7 * m5 + a8 * m8;
    const float f = in.fraction[j];
    const float g = 1.0f - f;
    out.t[0][j] = exact ? in.t0[0][j] : in.t0[0][j] * g + in.t1[0][j] * f;
    out.t[1][j] = exact ? in.t0[1][j] : in.t0[1][j] * g + in.t1[1][j] * f;
    out.t[2][j] = exact ? in.t0[2][j] : in.t0[2][j] * g + in.t1[2][j] * f;
  }
}

// The body pose of every frame of the block: inverse BASE_POSE, then the IMU
// pose, then WORLD_POSE. The operations are those of composePoses and the
// 3x3 product (a sum that starts at 0 and adds the three products in order).
void bodyPoseLoop(const BlockPoses& __restrict imu, const Transforms& transforms,
                  BlockPoses& __restrict out) {
  const float* w = transforms.world;
  const float* b = transforms.inverseBase;
  const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6],
              w7 = w[7], w8 = w[8];
  const float b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4], b5 = b[5], b6 = b[6],
              b7 = b[7], b8 = b[8];
  const float wtx = transforms.worldT[0], wty = transforms.worldT[1], wtz = transforms.worldT[2];
  const float btx = transforms.inverseBaseT[0], bty = transforms.inverseBaseT[1],
              btz = transforms.inverseBaseT[2];
  for (int j = 0; j < kBlock; ++j) {
    const float i0 = imu.r[0][j], i1 = imu.r[1][j], i2 = imu.r[2][j];
    const float i3 = imu.r[3][j], i4 = imu.r[4][j], i5 = imu.r[5][j];
    const float i6 = imu.r[6][j], i7 = imu.r[7][j], i8 = imu.r[8][j];
    const float tx = imu.t[0][j], ty = imu.t[1][j], tz = imu.t[2][j];

    // The IMU pose then WORLD_POSE.
    const float x0 = 0.0f + i0 * w0 + i1 * w3 + i2 * w6;
    const float x1 = 0.0f + i0 * w1 + i1 * w4 + i2 * w7;
    const float x2 = 0.0f + i0 * w2 + i1 * w5 + i2 * w8;
    const float x3 = 0.0f + i3 * w0 + i4 * w3 + i5 * w6;
    const float x4 = 0.0f + i3 * w1 + i4 * w4 + i5 * w7;
    const float x5 = 0.0f + i3 * w2 + i4 * w5 + i5 * w8;
    const float x6 = 0.0f + i6 * w0 + i7 * w3 + i8 * w6;
    const float x7 = 0.0f + i6 * w1 + i7 * w4 + i8 * w7;
    const float x8 = 0.0f + i6 * w2 + i7 * w5 + i8 * w8;
    const float xtx = (tx * w0 + ty * w3 + tz * w6) + wtx;
    const float xty = (tx * w1 + ty * w4 + tz * w7) + wty;
    const float xtz = (tx * w2 + ty * w5 + tz * w8) + wtz;

    // Inverse BASE_POSE, then that.
    out.r[0][j] = 0.0f + b0 * x0 + b1 * x3 + b2 * x6;
    out.r[1][j] = 0.0f + b0 * x1 + b1 * x4 + b2 * x7;
    out.r[2][j] = 0.0f + b0 * x2 + b1 * x5 + b2 * x8;
    out.r[3][j] = 0.0f + b3 * x0 + b4 * x3 + b5 * x6;
    out.r[4][j] = 0.0f + b3 * x1 + b4 * x4 + b5 * x7;
    out.r[5][j] = 0.0f + b3 * x2 + b4 * x5 + b5 * x8;
    out.r[6][j] = 0.0f + b6 * x0 + b7 * x3 + b8 * x6;
    out.r[7][j] = 0.0f + b6 * x1 + b7 * x4 + b8 * x7;
    out.r[8][j] = 0.0f + b6 * x2 + b7 * x5 + b8 * x8;
    out.t[0][j] = (btx * x0 + bty * x3 + btz * x6) + xtx;
    out.t[1][j] = (btx * x1 + bty * x4 + btz * x7) + xty;
    out.t[2][j] = (btx * x2 + bty * x5 + btz * x8) + xtz;
  }
}

// The frame sums of a block.
struct MarkerSums {
  float x[kBlock];
  float y[kBlock];
  float z[kBlock];
  float error[kBlock];
};

// value where the mask is all ones, +0 where it is 0. Adding +0 leaves a sum
// unchanged: the sums start at +0 and never become −0. So adding every
// marker's masked term equals adding only the visible markers' terms, and the
// loops stay free of branches.
[[gnu::always_inline]] inline float masked(float value, std::uint32_t mask) {
  return __builtin_bit_cast(float, __builtin_bit_cast(std::uint32_t, value) & mask);
}

// Adds each frame's offsets (measured − predicted) of one marker to the sums
// where the marker is visible. The marker's local position turned by each
// frame's body rotation is kept in rotated (x, y, z rows of kBlock) for the
// second pass.
void addOffsets(const BlockPoses& pose, const float local[3], const float* mx, const float* my,
                const float* mz, const std::uint32_t* visible, float* rotated, MarkerSums& sums) {
  const float lx = local[0], ly = local[1], lz = local[2];
  float* rx = rotated;
  float* ry = rotated + kBlock;
  float* rz = rotated + 2 * kBlock;
  for (int j = 0; j < kBlock; ++j) {
    rx[j] = lx * pose.r[0][j] + ly * pose.r[3][j] + lz * pose.r[6][j];
    ry[j] = lx * pose.r[1][j] + ly * pose.r[4][j] + lz * pose.r[7][j];
    rz[j] = lx * pose.r[2][j] + ly * pose.r[5][j] + lz * pose.r[8][j];
    const float px = rx[j] + pose.t[0][j];
    const float py = ry[j] + pose.t[1][j];
    const float pz = rz[j] + pose.t[2][j];
    sums.x[j] += masked(mx[j] - px, visible[j]);
    sums.y[j] += masked(my[j] - py, visible[j]);
    sums.z[j] += masked(mz[j] - pz, visible[j]);
  }
}

// The mean offset over the visible markers, added to the body translation:
// the sums become the shifted translation.
void shiftTranslations(const BlockPoses& pose, const float* visibleCount, MarkerSums& sums) {
  for (int j = 0; j < kBlock; ++j) {
    const float count = visibleCount[j] > 0.0f ? visibleCount[j] : 1.0f;
    sums.x[j] = pose.t[0][j] + sums.x[j] / count;
    sums.y[j] = pose.t[1][j] + sums.y[j] / count;
    sums.z[j] = pose.t[2][j] + sums.z[j] / count;
    sums.error[j] = 0.0f;
  }
}

// Adds each frame's squared distance of one marker, predicted with the
// shifted translation (in sums.x, y, z), where the marker is visible.
void addSquaredDistances(const float* rotated, const float* mx, const float* my, const float* mz,
                         const std::uint32_t* visible, MarkerSums& sums) {
  const float* rx = rotated;
  const float* ry = rotated + kBlock;
  const float* rz = rotated + 2 * kBlock;
  for (int j = 0; j < kBlock; ++j) {
    const float dx = (rx[j] + sums.x[j]) - mx[j];
    const float dy = (ry[j] + sums.y[j]) - my[j];
    const float dz = (rz[j] + sums.z[j]) - mz[j];
    const float squared = dx * dx + dy * dy + dz * dz;
    sums.error[j] += masked(squared, visible[j]);
  }
}

void frameErrorLoops(const BlockPoses& imu, const Transforms& transforms,
                     const BlockMarkers& markers, float* rotated, float* errors) {
  BlockPoses pose;
  bodyPoseLoop(imu, transforms, pose);

  MarkerSums sums;
  for (int j = 0; j < kBlock; ++j) sums.x[j] = sums.y[j] = sums.z[j] = 0.0f;
  for (int mk = 0; mk < markers.markerCount; ++mk) {
    const std::size_t row = static_cast<std::size_t>(mk) * markers.measuredStride;
    addOffsets(pose, &markers.locals[mk * 3], markers.measuredX + row, markers.measuredY + row,
               markers.measuredZ + row,
               markers.visible + static_cast<std::size_t>(mk) * markers.visibleStride,
               rotated + static_cast<std::size_t>(mk) * 3 * kBlock, sums);
  }
  shiftTranslations(pose, markers.visibleCount, sums);
  for (int mk = 0; mk < markers.markerCount; ++mk) {
    const std::size_t row = static_cast<std::size_t>(mk) * markers.measuredStride;
    addSquaredDistances(rotated + static_cast<std::size_t>(mk) * 3 * kBlock,
                        markers.measuredX + row, markers.measuredY + row, markers.measuredZ + row,
                        markers.visible + static_cast<std::size_t>(mk) * markers.visibleStride,
                        sums);
  }
  // A frame without visible markers adds 0.
  for (int j = 0; j < kBlock; ++j) {
    errors[j] = markers.visibleCount[j] > 0.0f ? sums.error[j] : 0.0f;
  }
}

}  // namespace
}  // namespace marker_cost_blocks
