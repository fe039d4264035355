#include "app/pose_fit.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/app/synthetic_imu_data.h"
#include "toolkit/numerics/bt_rotation.h"

namespace pose_fit_test {

namespace {

using synthetic::distance;
using synthetic::makePose;
using synthetic::maxDifference;

BtDArray<BtPoint> samplePoints() {
  BtDArray<BtPoint> points;
  points.append(BtPoint(1, 0, 0));
  points.append(BtPoint(0, 2, 0));
  points.append(BtPoint(0, 0, 3));
  points.append(BtPoint(-1, 1, 0.5f));
  points.append(BtPoint(2, -1, 1));
  return points;
}

// Body rotations baseᵀ·I_k·world for a sequence of IMU rotations I_k.
void rotationSequences(const BtRotMatrix& base, const BtRotMatrix& world, BtDArray<Rotation>& body,
                       BtDArray<Rotation>& imu) {
  for (int k = 0; k < 12; ++k) {
    const BtRotMatrix r = BtRotationVectorToRotMatrix(synthetic::motionAngles(0.3f * k));
    imu.append(r);
    body.append(base.transposed() * r * world);
  }
}

TEST(PoseFitTest, CentroidAndTranslate) {
  const BtDArray<BtPoint> points = samplePoints();
  EXPECT_LT(distance(pointsCentroid(points), BtPoint(0.4f, 0.4f, 0.9f)), 1e-6f);
  EXPECT_EQ(pointsCentroid(BtDArray<BtPoint>()), BtPoint());
  const BtDArray<BtPoint> moved = translatePoints(points, BtPoint(1, 2, 3));
  ASSERT_EQ(moved.count(), points.count());
  EXPECT_EQ(moved[1], BtPoint(1, 4, 3));
  BtDArray<Vector> vectors;
  vectors.append(Vector{1, 2, 3});
  vectors.append(Vector{3, 2, 1});
  EXPECT_EQ(pointsCentroid(vectors), BtPoint(2, 2, 2));
  EXPECT_EQ(translatePoints(vectors, BtPoint(1, 0, 0))[1].x, 4.0f);
}

TEST(PoseFitTest, FitRotationRecoversAKnownRotation) {
  const BtRotMatrix truth = BtRotationVectorToRotMatrix(BtPoint(0.4f, -1.1f, 0.7f));
  const BtDArray<BtPoint> b = samplePoints();
  BtDArray<BtPoint> a;
  for (const BtPoint& p : b) a.append(truth.multiplyRowVector(p));
  EXPECT_LT(maxDifference(fitRotation(a, b), truth), 1e-5f);
}

TEST(PoseFitTest, FitRotationOfMirrorImageDataIsAProperRotation) {
  const BtDArray<BtPoint> b = samplePoints();
  BtDArray<BtPoint> a;
  for (const BtPoint& p : b) a.append(BtPoint(-p.x, p.y, p.z));  // a reflection fits best
  const BtRotMatrix r = fitRotation(a, b);
  EXPECT_NEAR(r.determinant(), 1.0f, 1e-5f);
  EXPECT_LT(maxDifference(r * r.transposed(), BtRotMatrix(1.0f)), 1e-5f);
}

TEST(PoseFitTest, BodyPoseFromMarkersRecoversThePose) {
  const Pose truth = makePose(BtPoint(0.3f, 0.9f, -0.2f), BtPoint(100, -20, 35));
  const BtDArray<Vector> locals = synthetic::bodyLocals();
  MarkerFrame frame = synthetic::markerFrame(3, truth, locals);
  frame.visible[1] = false;  // three visible markers are enough
  frame.positions[1] = Vector{1e6f, 1e6f, 1e6f};
  const OptionalPose pose = bodyPoseFromMarkers(frame, locals);
  ASSERT_TRUE(pose.has_value());
  EXPECT_LT(maxDifference(pose->rotation, truth.rotation), 1e-5f);
  EXPECT_LT(distance(pose->translation, truth.translation), 1e-3f);
}

TEST(PoseFitTest, BodyPoseNeedsThreeLocalsAndThreeVisibleMarkers) {
  const BtDArray<Vector> locals = synthetic::bodyLocals();
  MarkerFrame frame = synthetic::markerFrame(0, Pose(), locals);
  frame.visible[0] = false;
  frame.visible[2] = false;
  EXPECT_FALSE(bodyPoseFromMarkers(frame, locals).has_value());

  BtDArray<Vector> twoLocals;
  twoLocals.append(locals[0]);
  twoLocals.append(locals[1]);
  EXPECT_FALSE(bodyPoseFromMarkers(synthetic::markerFrame(0, Pose(), locals), twoLocals).has_value());

  // A frame with fewer positions than locals uses the markers it has.
  MarkerFrame shortFrame = synthetic::markerFrame(0, Pose(), locals);
  shortFrame.positions.resize(3);
  EXPECT_TRUE(bodyPoseFromMarkers(shortFrame, locals).has_value());
  shortFrame.visible.resize(2);
  EXPECT_FALSE(bodyPoseFromMarkers(shortFrame, locals).has_value());
}

TEST(PoseFitTest, RelativeRotationVectorsOfConsecutiveEntries) {
  BtDArray<Rotation> rotations;
  EXPECT_TRUE(leftRelativeRotationVectors(rotations).isEmpty());
  rotations.append(BtRotationVectorToRotMatrix(BtPoint(0, 0, 0.2f)));
  EXPECT_TRUE(rightRelativeRotationVectors(rotations).isEmpty());
  rotations.append(BtRotationVectorToRotMatrix(BtPoint(0, 0, 0.5f)));
  rotations.append(BtRotationVectorToRotMatrix(BtPoint(0, 0, 0.6f)));
  const BtDArray<BtPoint> left = leftRelativeRotationVectors(rotations);
  const BtDArray<BtPoint> right = rightRelativeRotationVectors(rotations);
  ASSERT_EQ(left.count(), 2);
  ASSERT_EQ(right.count(), 2);
  // R0·R1ᵀ turns back by 0.3; R1ᵀ·R0 as well (rotations about one axis).
  EXPECT_LT(distance(left[0], BtPoint(0, 0, -0.3f)), 1e-5f);
  EXPECT_LT(distance(right[1], BtPoint(0, 0, -0.1f)), 1e-5f);
}

// Made on a pool, the vectors are the same to the bit for any thread count.
TEST(PoseFitTest, RelativeRotationVectorsOnAPoolAreTheSame) {
  BtDArray<Rotation> rotations;
  for (int k = 0; k < 3000; ++k) {
    rotations.append(
        BtRotationVectorToRotMatrix(synthetic::motionAngles(static_cast<float>(k) / 100.0f)));
  }
  const BtDArray<BtPoint> left = leftRelativeRotationVectors(rotations);
  const BtDArray<BtPoint> right = rightRelativeRotationVectors(rotations);
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    BtWorkerPool pool(threads);
    const BtDArray<BtPoint> spreadLeft = leftRelativeRotationVectors(rotations, &pool);
    const BtDArray<BtPoint> spreadRight = rightRelativeRotationVectors(rotations, &pool);
    ASSERT_EQ(spreadLeft.count(), left.count());
    ASSERT_EQ(spreadRight.count(), right.count());
    EXPECT_EQ(std::memcmp(spreadLeft.data(), left.data(), sizeof(BtPoint) * left.count()), 0);
    EXPECT_EQ(std::memcmp(spreadRight.data(), right.data(), sizeof(BtPoint) * right.count()), 0);
  }
}

TEST(PoseFitTest, BaseAndWorldRotationsAreRecoveredAndTheFitErrorVanishes) {
  const BtRotMatrix base = BtRotationVectorToRotMatrix(BtPoint(0.5f, -0.3f, 1.2f));
  const BtRotMatrix world = BtRotationVectorToRotMatrix(BtPoint(-0.9f, 0.4f, 0.1f));
  BtDArray<Rotation> body;
  BtDArray<Rotation> imu;
  rotationSequences(base, world, body, imu);
  const BtRotMatrix fittedBase = fitBaseRotation(body, imu);
  const BtRotMatrix fittedWorld = fitWorldRotation(body, imu);
  EXPECT_LT(maxDifference(fittedBase, base), 1e-4f);
  EXPECT_LT(maxDifference(fittedWorld, world), 1e-4f);
  EXPECT_LT(rotationFitError(body, imu, fittedBase, fittedWorld), 1e-4f);
  EXPECT_GT(rotationFitError(body, imu, BtRotMatrix(1.0f), BtRotMatrix(1.0f)), 0.1f);
}

TEST(PoseFitTest, RotationFitErrorWithoutPairsIsMaxNotANumber) {
  BtDArray<Rotation> one;
  one.append(BtRotMatrix(1.0f));
  EXPECT_EQ(rotationFitError(one, one, BtRotMatrix(1.0f), BtRotMatrix(1.0f)), FLT_MAX);
  EXPECT_EQ(rotationFitError(BtDArray<Rotation>(), BtDArray<Rotation>(), BtRotMatrix(1.0f),
                             BtRotMatrix(1.0f)),
            FLT_MAX);
}

TEST(PoseFitTest, PoseSetTranslationsAreRecovered) {
  // Body pose = inverse(BASE) then IMU then WORLD for known poses.
  const Pose base = makePose(BtPoint(0.2f, 0.1f, -0.4f), BtPoint(3, -2, 7));
  const Pose world = makePose(BtPoint(0.0f, 0.6f, 0.3f), BtPoint(-50, 20, 10));
  BtDArray<Pose> bodyPoses;
  BtDArray<Vector> imuPositions;
  for (int k = 0; k < 10; ++k) {
    const Pose imu = makePose(synthetic::motionAngles(0.4f * k), synthetic::motionTranslation(0.4f * k));
    bodyPoses.append(composePoses(composePoses(inversePose(base), imu), world));
    imuPositions.append(Vector{imu.translation.x, imu.translation.y, imu.translation.z});
  }
  const std::optional<PoseSetTranslations> fit =
      fitPoseSetTranslations(bodyPoses, imuPositions, world.rotation);
  ASSERT_TRUE(fit.has_value());
  EXPECT_LT(distance(fit->base, base.translation), 1e-3f);
  EXPECT_LT(distance(fit->world, world.translation), 1e-3f);
  EXPECT_LT(fit->rmsResidual, 1e-3f);
}

// Poses of a body standing on one spot and turning 30° about the vertical
// once over 2,000 frames while it tilts to and fro by up to `tiltDegrees`
// about a level axis, with the IMU positions that belong to them.
struct StandingTurn {
  BtDArray<Pose> bodyPoses;
  BtDArray<Vector> imuPositions;
  Pose base;
  Pose world;
};

StandingTurn standingTurn(float tiltDegrees) {
  StandingTurn turn;
  turn.base = makePose(BtPoint(0.2f, 0.1f, -0.4f), BtPoint(3, -2, 7));
  turn.world = makePose(BtPoint(0.0f, 0.0f, 0.3f), BtPoint(-50, 20, 10));
  const int frames = 2000;
  for (int k = 0; k < frames; ++k) {
    const float share = std::sin(3.0f * 6.2831853f * static_cast<float>(k) / frames);
    Pose imu;
    imu.rotation =
        BtRotationVectorToRotMatrix(BtPoint(0, 0, 0.5236f * static_cast<float>(k) / frames)) *
        BtRotationVectorToRotMatrix(BtPoint(tiltDegrees * 0.0174533f * share, 0, 0));
    imu.translation = BtPoint(10, 5, 100);
    turn.bodyPoses.append(composePoses(composePoses(inversePose(turn.base), imu), turn.world));
    turn.imuPositions.append(Vector{imu.translation.x, imu.translation.y, imu.translation.z});
  }
  return turn;
}

// A body that barely tilts away from the axis it turns about leaves the
// normal equations nearly singular: solved in single precision alone they
// put the translations of exact data 0.6-2.3 units off along that axis (and
// 6-10 cm off on a survey's 20 s take). The translations come out exact.
// Tilting further, both precisions agree.
TEST(PoseFitTest, TranslationsOfABodyThatBarelyTiltsAreExact) {
  for (const float tilt : {0.1f, 0.3f, 30.0f}) {
    SCOPED_TRACE(tilt);
    const StandingTurn turn = standingTurn(tilt);
    const std::optional<PoseSetTranslations> fit =
        fitPoseSetTranslations(turn.bodyPoses, turn.imuPositions, turn.world.rotation);
    ASSERT_TRUE(fit.has_value());
    EXPECT_LT(distance(fit->base, turn.base.translation), 1e-2f);
    EXPECT_LT(distance(fit->world, turn.world.translation), 1e-2f);
    EXPECT_LT(fit->rmsResidual, 1e-2f);
  }
  // Turning about the vertical alone, nothing places the IMU along it: the
  // single-precision solution stays, finite and near.
  const StandingTurn turn = standingTurn(0.0f);
  const std::optional<PoseSetTranslations> fit =
      fitPoseSetTranslations(turn.bodyPoses, turn.imuPositions, turn.world.rotation);
  ASSERT_TRUE(fit.has_value());
  EXPECT_LT(distance(fit->base, turn.base.translation), 100.0f);
  EXPECT_LT(fit->rmsResidual, 1e-2f);
}

// Elimination with partial pivoting: a system that needs a row exchange is
// solved; a singular one, one whose solution is not a number, or one with a
// pivot within the share asked of its largest diagonal element, is not.
TEST(PoseFitTest, LinearSystemsAreSolvedWhereTheyCanBe) {
  std::vector<double> x;
  ASSERT_TRUE(solveLinearSystem({0, 2, 1, 1}, {4, 3}, x, 2));
  EXPECT_DOUBLE_EQ(x[0], 1.0);
  EXPECT_DOUBLE_EQ(x[1], 2.0);
  EXPECT_FALSE(solveLinearSystem({1, 2, 2, 4}, {1, 2}, x, 2));
  EXPECT_FALSE(solveLinearSystem({1, 0, 0, 1e-320}, {1, 1}, x, 2));
  EXPECT_TRUE(solveLinearSystem({1, 0, 0, 1e-11}, {1, 1}, x, 2, 1e-12));
  EXPECT_FALSE(solveLinearSystem({1, 0, 0, 1e-13}, {1, 1}, x, 2, 1e-12));
}

TEST(PoseFitTest, PoseSetTranslationsOfNothingAndOfBadInput) {
  const std::optional<PoseSetTranslations> empty =
      fitPoseSetTranslations(BtDArray<Pose>(), BtDArray<Vector>(), BtRotMatrix(1.0f));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->base, BtPoint());
  EXPECT_EQ(empty->world, BtPoint());
  EXPECT_EQ(empty->rmsResidual, FLT_MAX);

  BtDArray<Pose> poses;
  poses.append(Pose());
  BtDArray<Vector> positions;
  positions.append(Vector{NAN, 0, 0});
  EXPECT_FALSE(fitPoseSetTranslations(poses, positions, BtRotMatrix(1.0f)).has_value());
}

TEST(PoseFitTest, RotationsAndPositionsOfPoses) {
  BtDArray<Pose> poses;
  poses.append(makePose(BtPoint(0, 0, 1), BtPoint(1, 2, 3)));
  poses.append(makePose(BtPoint(1, 0, 0), BtPoint(4, 5, 6)));
  const BtDArray<Rotation> rotations = rotationsOfPoses(poses);
  const BtDArray<Vector> positions = positionsOfPoses(poses);
  ASSERT_EQ(rotations.count(), 2);
  ASSERT_EQ(positions.count(), 2);
  EXPECT_EQ(rotations[1], poses[1].rotation);
  EXPECT_EQ(positions[1].z, 6.0f);
}

}  // namespace

}  // namespace pose_fit_test
