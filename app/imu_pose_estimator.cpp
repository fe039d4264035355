/*
 * Chains rigid poses on row vectors to carry an IMU's readings into the global frame and on to the
 * body that holds it. Frames enter through update, which keeps the last two poses; the queries
 * blend between these, then apply the relative pose and the inverse of the calibration's base
 * pose. The alignment methods run the chain backwards, solving for the relative pose from a known
 * world pose, so they need a current pose or an existing relative pose to change anything.
 */
#include "app/imu_pose_estimator.h"

#include "toolkit/numerics/bt_rotation.h"

namespace {

// The stand-in for a pose that is not there.
Pose zeroPose() { return Pose{BtPoint(), BtRotMatrix(0.0f)}; }

// R_a · M(weight · rotation vector of R_aᵀ·R_b): weight 0 gives R_a, 1 gives
// R_b (up to rounding).
BtRotMatrix rotationTowards(const BtRotMatrix& a, const BtRotMatrix& b, float weight) {
  // Scaling the rotation vector keeps the axis and scales the angle: a 90 degree turn from a to b
  // with weight 0.25 gives a turned by 22.5 degrees.
  const BtPoint v = BtRotMatrixToRotationVector(a.transposed() * b);
  return a * BtRotationVectorToRotMatrix(v * weight);
}

}  // namespace

Pose composePoses(const Pose& p, const Pose& q) {
  return Pose{q.rotation.multiplyRowVector(p.translation) + q.translation, p.rotation * q.rotation};
}

// Composing q with the result gives p back, up to rounding.
Pose poseDelta(const Pose& p, const Pose& q) { return composePoses(inversePose(q), p); }

Pose inversePose(const Pose& p) {
  // −t·Rᵀ is −(R·t) with t as a column.
  return Pose{-p.rotation.multiplyColumnVector(p.translation), p.rotation.transposed()};
}

Pose imuFramePose(const BhIMUFrame& frame) {
  Pose pose;
  pose.rotation = imuAnglesToRotMatrix(frame.orientation);
  for (int i = 0; i < 3; ++i) {
    // Dividing by 10.0 works in double and narrows only the quotient, so 25 gives 2.5.
    pose.translation[i] = static_cast<float>(frame.position[i] / 10.0);
  }
  return pose;
}

// --- IMUFramePose ----------------------------------------------------------------

void IMUFramePose::update(const BhIMUFrame& imuFrame) {
  frame = imuFrame.frame;
  pose = imuFramePose(imuFrame);
  absent = false;
}

IMUFramePose& IMUFramePose::operator=(const OptionalPose& other) {
  absent = !other.has_value();
  // An absent pose still overwrites the old one with zeros, so readers must check absent first.
  pose = other.value_or(zeroPose());
  return *this;
}

// --- IMUPoseEstimator ------------------------------------------------------------

IMUPoseEstimator::IMUPoseEstimator(const BhIMUCalibData::Calibration& calibration)
    : calibration_(calibration) {}

IMUPoseEstimator::IMUPoseEstimator(const Pose& relative,
                                   const BhIMUCalibData::Calibration& calibration)
    : relativeTranslation_(relative.translation),
      relativeRotation_(relative.rotation),
      calibration_(calibration) {}

void IMUPoseEstimator::update(const BhIMUFrame& frame) {
  // Without the test, an update after setWorldPose has cleared current_ would erase previous_ too;
  // as it is, the older pose stays as the start for poseAt.
  if (current_) previous_ = current_;
  current_ = FramePose{static_cast<std::int32_t>(frame.frame), imuFramePose(frame)};
}

OptionalPose IMUPoseEstimator::currentPose() const {
  if (!current_) return std::nullopt;
  return current_->pose;
}

std::optional<std::int32_t> IMUPoseEstimator::currentFrameNumber() const {
  if (!current_) return std::nullopt;
  return current_->frame;
}

Pose IMUPoseEstimator::poseAt(float f) const {
  const Pose p1 = current_ ? current_->pose : zeroPose();
  // Exact ends return the stored pose without rounding. Testing 1 first also means a single update
  // is enough for the fraction 1 that IMUTimeWalk gives before a second frame.
  if (f == 1.0f) return p1;
  const Pose p0 = previous_ ? previous_->pose : zeroPose();
  if (f == 0.0f) return p0;
  // f is not clamped, so values outside 0 to 1 extrapolate.
  return Pose{p0.translation * (1.0f - f) + p1.translation * f,
              rotationTowards(p0.rotation, p1.rotation, f)};
}

OptionalPose IMUPoseEstimator::relativePose() const {
  if (!relativeTranslation_ || !relativeRotation_) return std::nullopt;
  return Pose{*relativeTranslation_, *relativeRotation_};
}

Pose IMUPoseEstimator::applyRelative(const Pose& p) const {
  const OptionalPose relative = relativePose();
  // Falls back to p, whereas worldPose and cameraPose report absence.
  return relative ? composePoses(p, *relative) : p;
}

OptionalPose IMUPoseEstimator::worldPose() const {
  const OptionalPose relative = relativePose();
  if (!current_ || !relative) return std::nullopt;
  return composePoses(current_->pose, *relative);
}

Pose IMUPoseEstimator::baseRelative(const Pose& p) const {
  return composePoses(inversePose(calibration_.basePose), p);
}

Pose IMUPoseEstimator::bodyPose(const Pose& imuPose) const {
  return baseRelative(applyRelative(imuPose));
}

Pose IMUPoseEstimator::bodyPoseAt(float f) const { return bodyPose(poseAt(f)); }

OptionalPose IMUPoseEstimator::cameraPose() const {
  const OptionalPose world = worldPose();
  if (!world) return std::nullopt;
  return baseRelative(*world);
}

void IMUPoseEstimator::setRelativePose(const Pose& relative) {
  relativeTranslation_ = relative.translation;
  relativeRotation_ = relative.rotation;
}

void IMUPoseEstimator::setRelativeTranslation(const BtPoint& translation) {
  relativeTranslation_ = translation;
}

void IMUPoseEstimator::setRelativeRotation(const BtRotMatrix& rotation) {
  relativeRotation_ = rotation;
}

void IMUPoseEstimator::setWorldPose(const OptionalPose& world) {
  if (!world) {
    current_.reset();
    return;
  }
  const OptionalPose relative = relativePose();
  // Undoing the relative pose here makes worldPose return the given world again, up to rounding.
  // previous_ and an existing frame number stay as they are.
  const Pose pose = relative ? composePoses(*world, inversePose(*relative)) : *world;
  if (current_) {
    current_->pose = pose;
  } else {
    current_ = FramePose{0, pose};
  }
}

void IMUPoseEstimator::alignTo(const Pose& world, bool keepTranslation, bool keepRotation) {
  if (!current_) return;
  // Both halves are solved together, so with one kept, worldPose meets the target only if the kept
  // half already agrees.
  const Pose relative = composePoses(inversePose(current_->pose), world);
  if (!keepTranslation) relativeTranslation_ = relative.translation;
  if (!keepRotation) relativeRotation_ = relative.rotation;
}

void IMUPoseEstimator::correctTowards(const Pose& world, bool keepTranslation, bool keepRotation,
                                      float translationWeight, float rotationWeight) {
  const OptionalPose relative = relativePose();
  if (!relative) return;
  const float wt = keepTranslation ? 0.0f : translationWeight;
  const float wr = keepRotation ? 0.0f : rotationWeight;
  const Pose k = current_ ? current_->pose : zeroPose();
  // The IMU pose that the present relative pose would map onto W.
  const Pose q = composePoses(world, inversePose(*relative));

  Pose blend;
  // The weight goes to k, the actual IMU pose. With identity rotations, k = 10, relative 2 and
  // world 15, q is 13; weight 0.25 blends to 12.25, and the relative translation becomes 2.75, a
  // quarter of the way from 2 to 5.
  blend.translation = q.translation * (1.0f - wt) + k.translation * wt;
  if (wr == 0.0f) {
    blend.rotation = q.rotation;
  } else if (wr == 1.0f) {
    blend.rotation = k.rotation;
  } else {
    blend.rotation = rotationTowards(q.rotation, k.rotation, wr);
  }

  Pose corrected = composePoses(inversePose(blend), world);
  // inversePose takes the transpose as the inverse, which holds only for orthonormal matrices, and
  // this result feeds the next correction, so rounding would otherwise build up.
  BtReorthonormalizeRotMatrix(corrected.rotation);
  if (!keepTranslation) relativeTranslation_ = corrected.translation;
  if (!keepRotation) relativeRotation_ = corrected.rotation;
}
