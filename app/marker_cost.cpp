#include "app/marker_cost.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>

#include "app/imu_pose_estimator.h"
#include "toolkit/numerics/bt_rotation.h"

// This file is compiled with vectorisation on and floating-point contraction
// off (see CMakeLists.txt): the loops over a block of frames become vector
// code, each lane doing exactly the scalar operations of the reference path.

namespace {

constexpr int kBlock = MarkerCostEvaluator::kBlock;
// The visibility mask of a visible marker.
constexpr std::uint32_t kVisible = 0xFFFFFFFFu;
// The blocks of an evaluation are shared out in parts of at least this many
// blocks, at most this many parts per thread.
constexpr int kMinBlocksPerPart = 8;
constexpr int kPartsPerThread = 4;

std::atomic<std::int64_t> evaluations{0};

// The inputs of one block's IMU poses: for an interpolated frame the earlier
// pose (r0, t0), the later translation t1, the fraction and the axis, sine
// and cosine of the turn from r0; for a frame that takes an IMU frame's pose
// as it is, that pose in r0 and t0 and exact set to 1.
struct PoseInputs {
  float r0[9][kBlock];
  float t0[3][kBlock];
  float t1[3][kBlock];
  float fraction[kBlock];
  float axis[3][kBlock];
  float sine[kBlock];
  float cosine[kBlock];
  float exact[kBlock];
};

// Body poses of a block: rotation row by row, translation.
struct BodyPoses {
  float r[9][kBlock];
  float t[3][kBlock];
};

// The per-frame sums of a block.
struct MarkerSums {
  float x[kBlock];
  float y[kBlock];
  float z[kBlock];
  float error[kBlock];
};

[[gnu::always_inline]] inline void setIdentityTurn(PoseInputs& in, int j) {
  in.axis[0][j] = 0.0f;
  in.axis[1][j] = 0.0f;
  in.axis[2][j] = 0.0f;
  in.sine[j] = 0.0f;
  in.cosine[j] = 1.0f;
}

[[gnu::always_inline]] inline void setExactPose(PoseInputs& in, int j, const float* pose) {
  for (int e = 0; e < 9; ++e) in.r0[e][j] = pose[e];
  for (int e = 0; e < 3; ++e) {
    in.t0[e][j] = pose[9 + e];
    in.t1[e][j] = pose[9 + e];
  }
  in.fraction[j] = 0.0f;
  in.exact[j] = 1.0f;
  setIdentityTurn(in, j);
}

}  // namespace

// The calibration's two fixed transforms of an evaluation: WORLD_POSE (the
// relative pose) and the inverse of BASE_POSE.
struct MarkerCostEvaluator::Transforms {
  float world[9];
  float worldT[3];
  float inverseBase[9];
  float inverseBaseT[3];
};

MarkerCostEvaluator::MarkerCostEvaluator(const BtDArray<BhIMUFrame>& imuFrames,
                                         const BtDArray<MarkerFrame>& markerFrames,
                                         const BtDArray<Vector>& markerLocals, int threads)
    : markerCount_(markerLocals.count()), frameCount_(markerFrames.count()), pool_(threads) {
  const int n = imuFrames.count();
  imuFrameNumbers_.resize(static_cast<std::size_t>(n));
  imuPoses_.resize(static_cast<std::size_t>(n) * 12);
  intervalVectors_.assign(static_cast<std::size_t>(n) * 3, 0.0f);
  BtRotMatrix previous;
  for (int i = 0; i < n; ++i) {
    imuFrameNumbers_[i] = static_cast<std::int32_t>(imuFrames[i].frame);
    const Pose pose = imuFramePose(imuFrames[i]);
    float* out = &imuPoses_[static_cast<std::size_t>(i) * 12];
    for (int e = 0; e < 9; ++e) out[e] = pose.rotation[e];
    for (int e = 0; e < 3; ++e) out[9 + e] = pose.translation[e];
    if (i > 0) {
      const BtPoint v = BtRotMatrixToRotationVector(previous.transposed() * pose.rotation);
      for (int e = 0; e < 3; ++e) intervalVectors_[static_cast<std::size_t>(i) * 3 + e] = v[e];
    }
    previous = pose.rotation;
  }

  locals_.resize(static_cast<std::size_t>(markerCount_) * 3);
  for (int mk = 0; mk < markerCount_; ++mk) {
    locals_[mk * 3] = markerLocals[mk].x;
    locals_[mk * 3 + 1] = markerLocals[mk].y;
    locals_[mk * 3 + 2] = markerLocals[mk].z;
  }

  // Rows padded to whole blocks, plus one block, so that a block starting
  // anywhere in a row may read kBlock frames.
  const int m = frameCount_;
  stride_ = (m + kBlock - 1) / kBlock * kBlock;
  const std::size_t cells = static_cast<std::size_t>(markerCount_) * stride_ + kBlock;
  measuredX_.assign(cells, 0.0f);
  measuredY_.assign(cells, 0.0f);
  measuredZ_.assign(cells, 0.0f);
  visible_.assign(cells, 0u);
  visibleCount_.assign(static_cast<std::size_t>(m), 0.0f);
  frameNumbers_.resize(static_cast<std::size_t>(m));
  for (int k = 0; k < m; ++k) {
    const MarkerFrame& frame = markerFrames[k];
    frameNumbers_[k] = frame.frameNumber;
    const int markers = std::min({markerCount_, frame.positions.count(), frame.visible.count()});
    int seen = 0;
    for (int mk = 0; mk < markers; ++mk) {
      if (!frame.visible[mk]) continue;
      const std::size_t cell = static_cast<std::size_t>(mk) * stride_ + k;
      measuredX_[cell] = frame.positions[mk].x;
      measuredY_[cell] = frame.positions[mk].y;
      measuredZ_[cell] = frame.positions[mk].z;
      visible_[cell] = kVisible;
      ++seen;
    }
    visibleCount_[k] = static_cast<float>(seen);
  }
  markerTimes_.resize(static_cast<std::size_t>(m));
  matchIndex_.resize(static_cast<std::size_t>(m));
  matchFraction_.resize(static_cast<std::size_t>(m));
  frameError_.resize(static_cast<std::size_t>(m));
}

void MarkerCostEvaluator::updateMarkerTimes(const MarkerTimer& timer) {
  if (haveMarkerTimes_ && timer.start_time == timedBy_.start_time &&
      timer.frame_rate == timedBy_.frame_rate && timer.zero_frame == timedBy_.zero_frame) {
    return;
  }
  for (int k = 0; k < frameCount_; ++k) markerTimes_[k] = timer.timeOf(frameNumbers_[k]);
  haveMarkerTimes_ = true;
  timedBy_ = timer;
}

// The frame matcher's walk, keeping only what each matched frame needs.
int MarkerCostEvaluator::matchFrames(const IMUTimer& imuTimer, const MarkerTimer& markerTimer) {
  const int n = static_cast<int>(imuFrameNumbers_.size());
  const int m = frameCount_;
  if (n == 0) return m;
  updateMarkerTimes(markerTimer);
  auto imuTime = [&](int i) {
    const float frames = static_cast<float>(static_cast<std::int64_t>(imuFrameNumbers_[i]) -
                                            static_cast<std::int64_t>(imuTimer.zero_frame));
    return frames / imuTimer.frame_rate + imuTimer.start_time;
  };

  float current = imuTime(0);
  int k = 0;
  while (k < m && markerTimes_[k] < current) ++k;
  const int first = k;
  float previous = current;
  bool havePrevious = false;
  int i = 1;
  while (i < n && k < m) {
    const float target = markerTimes_[k];
    if (current < target) {
      previous = current;
      current = imuTime(i);
      havePrevious = true;
      ++i;
      continue;
    }
    float fraction = 1.0f;
    if (havePrevious && current > previous) {
      fraction = (target - previous) / (current - previous);
    }
    matchIndex_[k] = i - 1;
    matchFraction_[k] = fraction;
    ++k;
  }
  for (; k < m; ++k) {
    matchIndex_[k] = n - 1;
    matchFraction_[k] = 1.0f;
  }
  return first;
}

std::int64_t MarkerCostEvaluator::evaluationCount() { return evaluations.load(); }

float MarkerCostEvaluator::averageCost(const BhIMUCalibData::Calibration& calibration,
                                       const IMUTimer& imuTimer, const MarkerTimer& markerTimer) {
  evaluations.fetch_add(1, std::memory_order_relaxed);
  matchedFrames_ = 0;
  const int m = frameCount_;
  if (m == 0) return FLT_MAX;
  const int first = matchFrames(imuTimer, markerTimer);
  matchedFrames_ = m - first;
  if (first >= m) return FLT_MAX;

  Transforms transforms;
  const BtRotMatrix& world = calibration.worldPose.rotation;
  const Pose inverseBase = inversePose(calibration.basePose);
  for (int e = 0; e < 9; ++e) {
    transforms.world[e] = world[e];
    transforms.inverseBase[e] = inverseBase.rotation[e];
  }
  for (int e = 0; e < 3; ++e) {
    transforms.worldT[e] = calibration.worldPose.translation[e];
    transforms.inverseBaseT[e] = inverseBase.translation[e];
  }

  const int matched = m - first;
  const int blocks = (matched + kBlock - 1) / kBlock;
  // More parts than threads, so that threads that run late take fewer.
  const int parts =
      std::max(1, std::min(kPartsPerThread * pool_.threadCount(), blocks / kMinBlocksPerPart));
  pool_.run(parts, [&](int part) {
    const auto blockAt = [&](int p) {
      return static_cast<int>(static_cast<std::int64_t>(blocks) * p / parts);
    };
    const int begin = first + blockAt(part) * kBlock;
    const int end = std::min(m, first + blockAt(part + 1) * kBlock);
    frameErrors(transforms, begin, end);
  });

  float sum = 0.0f;
  for (int k = first; k < m; ++k) sum += frameError_[k];
  return sum / static_cast<float>(m);
}

void MarkerCostEvaluator::frameErrors(const Transforms& transforms, int begin, int end) {
  std::vector<float> rotated(static_cast<std::size_t>(markerCount_) * 3 * kBlock);
  for (int k = begin; k < end; k += kBlock) {
    blockErrors(transforms, k, std::min(kBlock, end - k), rotated.data());
  }
}

namespace {

// The IMU pose of every frame of the block, then its body pose: inverse
// BASE_POSE, then the IMU pose, then WORLD_POSE. The operations are those of
// IMUPoseEstimator::poseAt, BtRotationAboutAxis, composePoses and the 3x3
// product (a sum that starts at 0 and adds the three products in order).
void bodyPoses(const PoseInputs& in, const float w[9], const float wt[3], const float b[9],
               const float bt[3], BodyPoses& out) {
  const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6],
              w7 = w[7], w8 = w[8];
  const float b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4], b5 = b[5], b6 = b[6],
              b7 = b[7], b8 = b[8];
  const float wtx = wt[0], wty = wt[1], wtz = wt[2];
  const float btx = bt[0], bty = bt[1], btz = bt[2];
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
    // The IMU pose.
    const float i0 = exact ? a0 : 0.0f + a0 * m0 + a1 * m3 + a2 * m6;
    const float i1 = exact ? a1 : 0.0f + a0 * m1 + a1 * m4 + a2 * m7;
    const float i2 = exact ? a2 : 0.0f + a0 * m2 + a1 * m5 + a2 * m8;
    const float i3 = exact ? a3 : 0.0f + a3 * m0 + a4 * m3 + a5 * m6;
    const float i4 = exact ? a4 : 0.0f + a3 * m1 + a4 * m4 + a5 * m7;
    const float i5 = exact ? a5 : 0.0f + a3 * m2 + a4 * m5 + a5 * m8;
    const float i6 = exact ? a6 : 0.0f + a6 * m0 + a7 * m3 + a8 * m6;
    const float i7 = exact ? a7 : 0.0f + a6 * m1 + a7 * m4 + a8 * m7;
    const float i8 = exact ? a8 : 0.0f + a6 * m2 + a7 * m5 + a8 * m8;
    const float f = in.fraction[j];
    const float g = 1.0f - f;
    const float tx = exact ? in.t0[0][j] : in.t0[0][j] * g + in.t1[0][j] * f;
    const float ty = exact ? in.t0[1][j] : in.t0[1][j] * g + in.t1[1][j] * f;
    const float tz = exact ? in.t0[2][j] : in.t0[2][j] * g + in.t1[2][j] * f;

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

// value where the mask is all ones, +0 where it is 0. Adding +0 leaves a sum
// unchanged: the sums start at +0 and never become −0. So adding every
// marker's masked term equals adding only the visible markers' terms, and the
// loops stay free of branches.
inline float masked(float value, std::uint32_t mask) {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) & mask);
}

// Adds each frame's offsets (measured − predicted) of one marker to the sums
// where the marker is visible.
// The marker's local position turned by each frame's body rotation is kept
// in rotated (x, y, z rows of kBlock) for the second pass.
void addOffsets(const BodyPoses& pose, const float local[3], const float* mx, const float* my,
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

// The mean offset over the visible markers, added to the body translation:
// the sums become the shifted translation.
void shiftTranslations(const BodyPoses& pose, const float* visibleCount, MarkerSums& sums) {
  for (int j = 0; j < kBlock; ++j) {
    const float count = visibleCount[j] > 0.0f ? visibleCount[j] : 1.0f;
    sums.x[j] = pose.t[0][j] + sums.x[j] / count;
    sums.y[j] = pose.t[1][j] + sums.y[j] / count;
    sums.z[j] = pose.t[2][j] + sums.z[j] / count;
    sums.error[j] = 0.0f;
  }
}

}  // namespace

void MarkerCostEvaluator::blockErrors(const Transforms& transforms, int begin, int count,
                                      float* rotated) {
  PoseInputs in;
  for (int j = 0; j < kBlock; ++j) {
    if (j >= count) {
      // Padding lanes: any finite pose; their results are not used.
      setExactPose(in, j, &imuPoses_[0]);
      continue;
    }
    const int k = begin + j;
    const int c = matchIndex_[k];
    const float f = matchFraction_[k];
    const float* later = &imuPoses_[static_cast<std::size_t>(c) * 12];
    if (f == 1.0f) {
      setExactPose(in, j, later);
      continue;
    }
    // A fraction other than 1 is only formed between two IMU frames, so
    // c >= 1 here.
    const float* earlier = later - 12;
    if (f == 0.0f) {
      setExactPose(in, j, earlier);
      continue;
    }
    for (int e = 0; e < 9; ++e) in.r0[e][j] = earlier[e];
    for (int e = 0; e < 3; ++e) {
      in.t0[e][j] = earlier[9 + e];
      in.t1[e][j] = later[9 + e];
    }
    in.fraction[j] = f;
    in.exact[j] = 0.0f;
    const float* v = &intervalVectors_[static_cast<std::size_t>(c) * 3];
    const float vx = v[0] * f, vy = v[1] * f, vz = v[2] * f;
    const float angle = std::sqrt(vx * vx + vy * vy + vz * vz);
    if (!(angle > 0.0f)) {
      setIdentityTurn(in, j);
      continue;
    }
    in.axis[0][j] = vx / angle;
    in.axis[1][j] = vy / angle;
    in.axis[2][j] = vz / angle;
    ::sincosf(angle, &in.sine[j], &in.cosine[j]);
  }

  BodyPoses pose;
  bodyPoses(in, transforms.world, transforms.worldT, transforms.inverseBase,
            transforms.inverseBaseT, pose);

  MarkerSums sums;
  for (int j = 0; j < kBlock; ++j) sums.x[j] = sums.y[j] = sums.z[j] = 0.0f;
  for (int mk = 0; mk < markerCount_; ++mk) {
    const std::size_t row = static_cast<std::size_t>(mk) * stride_ + begin;
    addOffsets(pose, &locals_[mk * 3], &measuredX_[row], &measuredY_[row], &measuredZ_[row],
               &visible_[row], &rotated[static_cast<std::size_t>(mk) * 3 * kBlock], sums);
  }
  float counts[kBlock];
  for (int j = 0; j < kBlock; ++j) counts[j] = 0.0f;
  for (int j = 0; j < count; ++j) counts[j] = visibleCount_[begin + j];
  shiftTranslations(pose, counts, sums);
  for (int mk = 0; mk < markerCount_; ++mk) {
    const std::size_t row = static_cast<std::size_t>(mk) * stride_ + begin;
    addSquaredDistances(&rotated[static_cast<std::size_t>(mk) * 3 * kBlock], &measuredX_[row],
                        &measuredY_[row], &measuredZ_[row], &visible_[row], sums);
  }
  // A frame without visible markers adds 0.
  for (int j = 0; j < count; ++j) {
    frameError_[begin + j] = counts[j] > 0.0f ? sums.error[j] : 0.0f;
  }
}
