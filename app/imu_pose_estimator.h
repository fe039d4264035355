#pragma once

// Poses of one IMU from its frames.
//
// An `IMUPoseEstimator` holds the IMU's own pose from the latest frame and the
// one before, a relative pose that carries the IMU's own world frame into the
// global frame of the optical data (usually the calibration's WORLD_POSE),
// and a copy of the IMU calibration whose BASE_POSE places the IMU on its
// body. From these it gives the IMU pose between two frames, the IMU's world
// pose and the pose of the body that carries it.
//
// Poses (`Pose`, see frame_matcher.h) act on row vectors: p·R + t; "A then
// B" has rotation R_A·R_B and translation t_A·R_B + t_B; the inverse of
// (R, t) is (Rᵀ, −t·Rᵀ).
//
// Layout of the estimator, in member order:
//   relative translation and relative rotation, each with its own presence
//   (the two halves of the relative pose are set independently);
//   current frame number and IMU pose, absent before the first update;
//   previous frame number and IMU pose, absent until the second update;
//   a copy of the IMU calibration (only BASE_POSE is used).
//
// An IMU frame's pose: rotation of its orientation codes
// (`imuAnglesToRotMatrix`), translation = its position, each value divided by
// 10.0.

#include <cstdint>
#include <optional>

#include "app/frame_matcher.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/numerics/bt_geometry.h"

using OptionalPose = std::optional<Pose>;

// P then Q.
Pose composePoses(const Pose& p, const Pose& q);
// inverse(Q) then P.
Pose poseDelta(const Pose& p, const Pose& q);
// (Rᵀ, −t·Rᵀ).
Pose inversePose(const Pose& p);
// The pose of one IMU frame (see above).
Pose imuFramePose(const BhIMUFrame& frame);

// A frame number with the pose of that frame.
struct IMUFramePose {
  std::uint32_t frame = 0;
  Pose pose;
  bool absent = true;

  // Present, with the frame's number and pose.
  void update(const BhIMUFrame& imuFrame);
  // Takes the pose of an optional (absent stays absent, the number is kept).
  IMUFramePose& operator=(const OptionalPose& other);
};

class IMUPoseEstimator {
 public:
  // No relative pose.
  explicit IMUPoseEstimator(const BhIMUCalibData::Calibration& calibration);
  // Both halves of the relative pose set.
  IMUPoseEstimator(const Pose& relative, const BhIMUCalibData::Calibration& calibration);

  // The previous pose becomes the current one (when there is one); the
  // current pose becomes the frame's pose.
  void update(const BhIMUFrame& frame);

  OptionalPose currentPose() const;
  // The current frame number, absent before the first update.
  std::optional<std::int32_t> currentFrameNumber() const;
  // f = 1 exactly: the current pose. Otherwise between the previous pose P0
  // and the current P1: f = 0 gives P0; else translation (1 − f)·t0 + f·t1 and
  // rotation R0·M(f·v), v the rotation vector of R0ᵀ·R1. A missing pose counts
  // as all zeros (the frame matcher never asks for one).
  Pose poseAt(float f) const;

  // Present only when both halves are present.
  OptionalPose relativePose() const;
  // P then the relative pose; P itself when the relative pose is absent.
  Pose applyRelative(const Pose& p) const;
  // The current pose then the relative pose; absent when either is absent.
  OptionalPose worldPose() const;
  // inverse(BASE_POSE) then P.
  Pose baseRelative(const Pose& p) const;
  // baseRelative(applyRelative(P)): carries a body-local point into the
  // global frame.
  Pose bodyPose(const Pose& imuPose) const;
  Pose bodyPoseAt(float f) const;
  // baseRelative(worldPose()), absent when the world pose is absent.
  OptionalPose cameraPose() const;

  void setRelativePose(const Pose& relative);
  void setRelativeTranslation(const BtPoint& translation);
  void setRelativeRotation(const BtRotMatrix& rotation);

  // Absent W: the current pose becomes absent. Otherwise the current pose
  // becomes W, or W then inverse(relative) when the relative pose is present.
  void setWorldPose(const OptionalPose& world);
  // With a current pose K, the relative pose becomes inverse(K) then W; the
  // translation is stored unless keepTranslation, the rotation unless
  // keepRotation. Nothing without a current pose.
  void alignTo(const Pose& world, bool keepTranslation, bool keepRotation);
  // Moves the relative pose towards the one that maps the current pose onto
  // W, by the given weights (0: unchanged; 1: as alignTo). A keep flag makes
  // its weight 0 and leaves its half unchanged. Nothing without a relative
  // pose; a missing current pose counts as all zeros.
  void correctTowards(const Pose& world, bool keepTranslation, bool keepRotation,
                      float translationWeight, float rotationWeight);

  const BhIMUCalibData::Calibration& calibration() const { return calibration_; }

 private:
  struct FramePose {
    std::int32_t frame = 0;
    Pose pose;
  };

  std::optional<BtPoint> relativeTranslation_;
  std::optional<BtRotMatrix> relativeRotation_;
  std::optional<FramePose> current_;
  std::optional<FramePose> previous_;
  BhIMUCalibData::Calibration calibration_;
};
