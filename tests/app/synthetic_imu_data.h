#pragma once

// Builders of synthetic IMU frames, marker frames and poses for the tests of
// the frame matcher, the cost, the fits and the master-IMU calibration.

#include <cmath>
#include <cstdint>

#include "app/frame_matcher.h"
#include "app/imu_pose_estimator.h"
#include "app/marker_data.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/numerics/bt_rotation.h"

namespace synthetic {

inline Pose makePose(const BtPoint& rotationVector, const BtPoint& translation) {
  return Pose{translation, BtRotationVectorToRotMatrix(rotationVector)};
}

// IMU angle codes (32767 steps to pi radians, not rounded) of angles in
// radians.
inline float imuAngleCode(float radians) {
  return static_cast<float>(radians / 3.14159265358979 * 32767.0);
}

// An IMU frame from angles in radians and a translation (stored as position
// × 10), without a timecode.
inline BhIMUFrame imuFrame(std::uint32_t number, const BtPoint& anglesRadians,
                           const BtPoint& translation) {
  BhIMUFrame frame;
  frame.frame = number;
  for (int i = 0; i < 3; ++i) {
    frame.orientation[i] = imuAngleCode(anglesRadians[i]);
    frame.position[i] = translation[i] * 10.0f;
  }
  for (std::uint32_t& part : frame.timecode) part = BhIMUFrame::kNoTimecodePart;
  return frame;
}

// The IMU frame whose pose is the given one.
inline BhIMUFrame imuFrameOfPose(std::uint32_t number, const Pose& pose) {
  static constexpr int kIMUAxes[3] = {3, 2, 1};
  float angles[3];
  BtRotMatrixToEulerAngles(angles, kIMUAxes, pose.rotation);
  return imuFrame(number, BtPoint(angles[0], angles[1], angles[2]), pose.translation);
}

// A smooth motion with rotation about every axis, as a function of time.
inline BtPoint motionAngles(float t) {
  return BtPoint(1.5f * std::sin(3.1f * t), 1.2f * std::sin(2.3f * t + 0.4f),
                 1.4f * std::sin(1.7f * t + 1.0f));
}
inline BtPoint motionTranslation(float t) {
  return BtPoint(30.0f * std::sin(0.5f * t), 20.0f * std::cos(0.7f * t), 5.0f * t);
}

// A marker frame whose markers are the locals placed by bodyPose, all
// visible.
inline MarkerFrame markerFrame(int number, const Pose& bodyPose, const BtDArray<Vector>& locals) {
  MarkerFrame frame;
  frame.frameNumber = number;
  for (const Vector& local : locals) {
    const BtPoint p =
        bodyPose.rotation.multiplyRowVector(BtPoint(local.x, local.y, local.z)) + bodyPose.translation;
    frame.positions.append(Vector{p.x, p.y, p.z});
    frame.visible.append(true);
  }
  return frame;
}

inline BtDArray<Vector> bodyLocals() {
  BtDArray<Vector> locals;
  locals.append(Vector{10.0f, 0.0f, 0.0f});
  locals.append(Vector{0.0f, 12.0f, 1.0f});
  locals.append(Vector{-3.0f, -4.0f, 9.0f});
  locals.append(Vector{5.0f, 6.0f, -7.0f});
  return locals;
}

// Largest element difference of two matrices.
inline float maxDifference(const BtRotMatrix& a, const BtRotMatrix& b) {
  float worst = 0.0f;
  for (int i = 0; i < 9; ++i) worst = std::fmax(worst, std::fabs(a[i] - b[i]));
  return worst;
}

inline float distance(const BtPoint& a, const BtPoint& b) { return BtLength(a - b); }

}  // namespace synthetic
