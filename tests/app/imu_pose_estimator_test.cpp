/*
 * Checks the pose algebra and then the estimator, on a few hand-picked poses and synthetic IMU
 * frames. In the estimator, update turns a frame into the current pose, the relative pose carries
 * that into the world pose, and the base pose leads from there to the camera pose. The relative
 * pose is given at construction, set in two halves, or solved from a wanted world pose by alignTo
 * and correctTowards, which need a current pose first. Results reached by different arithmetic are
 * compared within a tolerance, while values that must be passed on or computed alike are compared
 * exactly.
 */
#include "app/imu_pose_estimator.h"

#include <gtest/gtest.h>

#include "tests/app/synthetic_imu_data.h"
#include "toolkit/numerics/bt_rotation.h"

namespace imu_pose_estimator_test {

namespace {

using synthetic::distance;
using synthetic::makePose;
using synthetic::maxDifference;

// An absolute bound, fit for coordinates of a few units. Near 100 adjacent floats are already
// about 7.6e-6 apart, so tests with larger or longer sums use looser bounds.
constexpr float kTol = 1e-5f;

// The point is a row vector on the left of the matrix, so in a product of rotations the left
// factor acts first. The translation is added after the turn.
BtPoint apply(const Pose& pose, const BtPoint& p) {
  return pose.rotation.multiplyRowVector(p) + pose.translation;
}

BhIMUCalibData::Calibration calibrationWithBase(const Pose& base) {
  BhIMUCalibData::Calibration calibration;
  calibration.basePose = base;
  return calibration;
}

TEST(PoseAlgebraTest, ComposeActsLeftFirstAndInverseUndoes) {
  const Pose a = makePose(BtPoint(0.3f, -0.2f, 0.9f), BtPoint(1, 2, 3));
  const Pose b = makePose(BtPoint(-0.5f, 0.1f, 0.2f), BtPoint(-4, 0.5f, 7));
  const BtPoint p(0.7f, -1.5f, 2.0f);
  // The two poses turn about different axes, so composing them in the wrong order would fail here.
  EXPECT_LT(distance(apply(composePoses(a, b), p), apply(b, apply(a, p))), kTol);

  const Pose identity = composePoses(a, inversePose(a));
  EXPECT_LT(maxDifference(identity.rotation, BtRotMatrix(1.0f)), kTol);
  EXPECT_LT(distance(identity.translation, BtPoint()), kTol);

  // poseDelta(P, Q) is inverse(Q) then P.
  EXPECT_LT(distance(apply(poseDelta(a, b), p), apply(a, apply(inversePose(b), p))), kTol);
}

// The position is divided by ten, so 10, 20, 30 becomes 1, 2, 3, while the orientation codes go
// through imuAnglesToRotMatrix unchanged.
TEST(IMUPoseEstimatorTest, UpdateTakesRotationOfCodesAndPositionOverTen) {
  IMUPoseEstimator estimator{BhIMUCalibData::Calibration()};
  EXPECT_FALSE(estimator.currentPose().has_value());
  BhIMUFrame frame;
  frame.frame = 7;
  frame.orientation[0] = 16384.0f;
  frame.orientation[2] = -3000.0f;
  frame.position[0] = 10.0f;
  frame.position[1] = 20.0f;
  frame.position[2] = 30.0f;
  estimator.update(frame);

  const OptionalPose current = estimator.currentPose();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->translation, BtPoint(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(current->rotation, imuAnglesToRotMatrix(frame.orientation));
  EXPECT_EQ(estimator.currentFrameNumber(), 7);
  // With one frame, fraction 1 is the frame's pose.
  EXPECT_EQ(estimator.poseAt(1.0f), *current);
}

TEST(IMUPoseEstimatorTest, InterpolatesTranslationLinearlyAndRotationAlongTheRelativeRotation) {
  IMUPoseEstimator estimator{BhIMUCalibData::Calibration()};
  const BhIMUFrame first = synthetic::imuFrame(0, BtPoint(0.1f, 0.2f, 0.3f), BtPoint(1, 2, 3));
  const BhIMUFrame second = synthetic::imuFrame(1, BtPoint(0.5f, -0.2f, 0.9f), BtPoint(3, 6, -1));
  estimator.update(first);
  estimator.update(second);
  const Pose p0 = imuFramePose(first);
  const Pose p1 = imuFramePose(second);

  // The ends must be the frames' own poses exactly, with no rounding from the interpolation: 0 is
  // the earlier frame, 1 the latest.
  EXPECT_EQ(estimator.poseAt(0.0f), p0);
  EXPECT_EQ(estimator.poseAt(1.0f), p1);

  const Pose half = estimator.poseAt(0.5f);
  // Midway between (1, 2, 3) and (3, 6, -1).
  EXPECT_LT(distance(half.translation, BtPoint(2, 4, 1)), kTol);
  // Halfway: the step from p0 to half is half the step from p0 to p1, and
  // the same again reaches p1.
  const BtPoint whole = BtRotMatrixToRotationVector(p0.rotation.transposed() * p1.rotation);
  // The transpose of a rotation is its inverse, so this product is the turn from p0 to half. As a
  // rotation vector its length is the angle, which is why doubling it can be compared with the
  // whole turn.
  const BtPoint firstHalf = BtRotMatrixToRotationVector(p0.rotation.transposed() * half.rotation);
  EXPECT_LT(distance(firstHalf * 2.0f, whole), kTol);
  const BtPoint secondHalf = BtRotMatrixToRotationVector(half.rotation.transposed() * p1.rotation);
  EXPECT_LT(distance(secondHalf, firstHalf), kTol);
}

TEST(IMUPoseEstimatorTest, BodyPoseIsInverseBaseThenIMUThenWorld) {
  const Pose base = makePose(BtPoint(0.2f, 0.4f, -0.1f), BtPoint(1, -1, 2));
  const Pose world = makePose(BtPoint(-0.3f, 0.0f, 0.8f), BtPoint(100, 50, 0));
  const Pose imu = makePose(BtPoint(0.6f, 0.1f, 0.2f), BtPoint(5, 6, 7));
  // No update is needed: bodyPose and applyRelative take the IMU pose as an argument and do not
  // use the current pose.
  const IMUPoseEstimator estimator(world, calibrationWithBase(base));
  const BtPoint local(3, 4, 5);
  const BtPoint expected = apply(world, apply(imu, apply(inversePose(base), local)));
  // Looser than kTol because the world translation brings coordinates to around 100.
  EXPECT_LT(distance(apply(estimator.bodyPose(imu), local), expected), 1e-4f);
  EXPECT_EQ(estimator.applyRelative(imu), composePoses(imu, world));

  // Without a relative pose the IMU pose passes through applyRelative.
  const IMUPoseEstimator bare{calibrationWithBase(base)};
  EXPECT_EQ(bare.applyRelative(imu), imu);
  // The base pose still applies when the relative pose is missing.
  EXPECT_EQ(bare.bodyPose(imu), composePoses(inversePose(base), imu));
}

TEST(IMUPoseEstimatorTest, WorldAndCameraPoseNeedBothRelativeHalvesAndACurrentPose) {
  IMUPoseEstimator estimator{BhIMUCalibData::Calibration()};
  estimator.setRelativeTranslation(BtPoint(1, 2, 3));
  EXPECT_FALSE(estimator.worldPose().has_value());  // no current pose
  estimator.update(synthetic::imuFrame(3, BtPoint(0.1f, 0, 0), BtPoint(1, 1, 1)));
  // There is a current pose now, but a translation without a rotation does not count as a relative
  // pose, so the world and camera poses stay empty too.
  EXPECT_FALSE(estimator.relativePose().has_value());
  EXPECT_FALSE(estimator.worldPose().has_value());
  EXPECT_FALSE(estimator.cameraPose().has_value());

  const BtRotMatrix rotation = BtRotationVectorToRotMatrix(BtPoint(0, 0, 0.5f));
  estimator.setRelativeRotation(rotation);
  ASSERT_TRUE(estimator.worldPose().has_value());
  const Pose relative{BtPoint(1, 2, 3), rotation};
  EXPECT_EQ(*estimator.worldPose(), composePoses(*estimator.currentPose(), relative));
  EXPECT_EQ(*estimator.cameraPose(), estimator.baseRelative(*estimator.worldPose()));
}

TEST(IMUPoseEstimatorTest, SetWorldPoseAndAlignTo) {
  const Pose relative = makePose(BtPoint(0.1f, 0.2f, 0.3f), BtPoint(4, 5, 6));
  const Pose world = makePose(BtPoint(-0.4f, 0.5f, 0.1f), BtPoint(-1, 0, 9));
  IMUPoseEstimator estimator(relative, BhIMUCalibData::Calibration());
  // Needs no update before it: the current pose is solved so that, followed by the relative pose,
  // it gives the wanted world pose.
  estimator.setWorldPose(world);
  ASSERT_TRUE(estimator.worldPose().has_value());
  EXPECT_LT(maxDifference(estimator.worldPose()->rotation, world.rotation), kTol);
  EXPECT_LT(distance(estimator.worldPose()->translation, world.translation), 1e-4f);
  // An empty world pose clears the current pose, which sets up the alignTo case below.
  estimator.setWorldPose(std::nullopt);
  EXPECT_FALSE(estimator.currentPose().has_value());

  // alignTo without a current pose changes nothing.
  estimator.alignTo(world, false, false);
  // Also shows that neither setWorldPose call touched the relative pose.
  EXPECT_EQ(*estimator.relativePose(), relative);

  estimator.update(synthetic::imuFrame(0, BtPoint(0.3f, -0.2f, 0.1f), BtPoint(7, 8, 9)));
  // The first flag holds the translation and the second the rotation, so the translation must come
  // through bit for bit.
  estimator.alignTo(world, true, false);  // rotation only
  EXPECT_EQ(estimator.relativePose()->translation, relative.translation);
  estimator.alignTo(world, false, false);
  EXPECT_LT(maxDifference(estimator.worldPose()->rotation, world.rotation), kTol);
  EXPECT_LT(distance(estimator.worldPose()->translation, world.translation), 1e-4f);
}

TEST(IMUPoseEstimatorTest, CorrectTowardsMovesByItsWeights) {
  const Pose relative = makePose(BtPoint(0.1f, 0.2f, 0.3f), BtPoint(4, 5, 6));
  const Pose world = makePose(BtPoint(-0.4f, 0.5f, 0.1f), BtPoint(-1, 0, 9));
  const BhIMUFrame frame = synthetic::imuFrame(0, BtPoint(0.3f, -0.2f, 0.1f), BtPoint(7, 8, 9));

  IMUPoseEstimator full(relative, BhIMUCalibData::Calibration());
  full.update(frame);
  // With both weights at 1 a single call goes the whole way to the wanted world pose.
  full.correctTowards(world, false, false, 1.0f, 1.0f);
  EXPECT_LT(maxDifference(full.worldPose()->rotation, world.rotation), 1e-4f);
  EXPECT_LT(distance(full.worldPose()->translation, world.translation), 1e-3f);

  IMUPoseEstimator none(relative, BhIMUCalibData::Calibration());
  none.update(frame);
  none.correctTowards(world, false, false, 0.0f, 0.0f);
  // Zero weights may still pass the pose through arithmetic, so it is compared within a tolerance.
  EXPECT_LT(maxDifference(none.relativePose()->rotation, relative.rotation), 1e-4f);
  EXPECT_LT(distance(none.relativePose()->translation, relative.translation), 1e-3f);

  IMUPoseEstimator kept(relative, BhIMUCalibData::Calibration());
  kept.update(frame);
  // The hold flags win over full weights, and the relative pose stays exactly equal.
  kept.correctTowards(world, true, true, 1.0f, 1.0f);
  EXPECT_EQ(*kept.relativePose(), relative);

  // Without a relative pose nothing happens.
  IMUPoseEstimator bare{BhIMUCalibData::Calibration()};
  // The update leaves the missing relative pose as the only reason for nothing to happen.
  bare.update(frame);
  bare.correctTowards(world, false, false, 1.0f, 1.0f);
  EXPECT_FALSE(bare.relativePose().has_value());
}

TEST(IMUFramePoseTest, UpdateAndAssignFromOptional) {
  IMUFramePose framePose;
  EXPECT_TRUE(framePose.absent);
  const BhIMUFrame frame = synthetic::imuFrame(12, BtPoint(0.2f, 0, 0), BtPoint(1, 2, 3));
  framePose.update(frame);
  EXPECT_FALSE(framePose.absent);
  EXPECT_EQ(framePose.frame, 12u);
  EXPECT_EQ(framePose.pose, imuFramePose(frame));
  // Assigning an empty optional marks the pose absent again, and assigning a filled one makes it
  // present without an update.
  framePose = OptionalPose();
  EXPECT_TRUE(framePose.absent);
  framePose = OptionalPose(imuFramePose(frame));
  EXPECT_FALSE(framePose.absent);
}

}  // namespace

}  // namespace imu_pose_estimator_test
