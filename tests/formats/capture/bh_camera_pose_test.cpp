/*
 * Checks how a calibration model turns a camera's DLT coefficients and an image region into a pose
 * and two angles of view. The tests build a model with modelOf, query it through poseOf and
 * compare the rows of the matrix: rows 0 to 2 hold the image x axis, the image y axis and the
 * reverse of the direction towards the region's centre, row 3 the camera centre. Expected values
 * come from cameras that can be solved by hand, from the rules of a rotation matrix, or from a
 * round trip through setCameraPose.
 */
#include "formats/capture/bh_camera_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "formats/capture/bh_calibration_data.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_geometry.h"

namespace bh_camera_pose_test {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The denominator 0.01 z + 1 vanishes at z = -100, and both numerators, -x and y, must vanish
// there too, which fixes the centre.
const std::vector<float> kAxisCamera = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.01f};  // at (0, 0, -100)
// L4 and L8 count ten times: -x + 10 * 1 = 0 gives x = 10, and y + 10 * -2 = 0 gives y = 20.
const std::vector<float> kOffAxisCamera = {-1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 0.01f};  // (10, 20, -100)
const std::vector<float> kGenericCamera = {-0.9f, 0.1f,   0.2f,   1.5f,  0.05f, 1.1f,
                                           -0.3f, -2.2f, 0.001f, -0.002f, 0.009f};

// A region symmetric about the DLT image origin (256, 256).
const ImageRegion kCentredRegion(156, 356, 156, 356);
// The middle row is 220, not 256, so with this region the pose's z axis tilts away from the
// optical axis of kAxisCamera.
const ImageRegion kWholeImage(0, 512, 0, 440);

BtDArray<float> toArray(const std::vector<float>& values) {
  BtDArray<float> array;
  for (float v : values) array.append(v);
  return array;
}

BhCalibrationData modelOf(const std::vector<std::vector<float>>& dlts) {
  BhCalibrationData model;
  model.setCameraCount(static_cast<int>(dlts.size()));
  for (size_t camera = 0; camera < dlts.size(); ++camera) {
    model.setDLT(static_cast<int>(camera), toArray(dlts[camera]));
  }
  return model;
}

struct Pose {
  BtCoordSystem pose;
  // The angles start at -1, which no test expects back, so a 0 written on failure can be told from
  // a value left untouched.
  float horizontal = -1;
  float vertical = -1;
  bool found = false;
};

Pose poseOf(const BhCalibrationData& model, int camera, const ImageRegion& region) {
  Pose result;
  result.found = model.cameraPoseAndFieldOfView(camera, region, result.pose, result.horizontal,
                                                result.vertical);
  return result;
}

void expectRow(const BtCoordSystem& m, int row, float x, float y, float z, float w,
               double tolerance = 1e-5) {
  EXPECT_NEAR(m(row, 0), x, tolerance) << "row " << row;
  EXPECT_NEAR(m(row, 1), y, tolerance) << "row " << row;
  EXPECT_NEAR(m(row, 2), z, tolerance) << "row " << row;
  // The last column of an affine matrix is exactly 0, 0, 0, 1, so the tolerance applies to x, y
  // and z alone.
  EXPECT_EQ(m(row, 3), w) << "row " << row;
}

void expectSamePose(const BtCoordSystem& actual, const BtCoordSystem& expected,
                    double tolerance) {
  for (int row = 0; row < 4; ++row) {
    expectRow(actual, row, expected(row, 0), expected(row, 1), expected(row, 2),
              expected(row, 3), tolerance);
  }
}

void expectOrthonormalRightHanded(const BtCoordSystem& pose) {
  const BtRotMatrix r = BtGetRotation(pose);
  // A rotation times its transpose is the identity. A mirrored matrix passes that check as well,
  // with determinant -1, so the determinant is tested separately.
  const BtRotMatrix product = r * r.transposed();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(product(i, j), i == j ? 1 : 0, 1e-5);
  }
  EXPECT_NEAR(r.determinant(), 1, 1e-5);
}

TEST(AngleBetweenTest, ClosedForms) {
  // Lengths must not matter, and a zero vector must give 0 instead of dividing by zero. In the
  // nearly opposite pair the cosine can round to just below -1, where acos would return NaN and
  // fail the comparison.
  const struct {
    float a[3], b[3];
    float angle;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, kPi / 2},
      {{0, 0, 3}, {0, 0, 0.5f}, 0},
      {{1, 0, 0}, {-2, 0, 0}, kPi},
      {{2, 0, 0}, {1, 1, 0}, kPi / 4},
      {{0, 1, 1}, {0, -1, 1}, kPi / 2},
      {{1, 2, 3}, {-1, -2, -3.0001f}, kPi},
      {{0, 0, 0}, {0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    // Near 0 and pi the arc cosine magnifies rounding: a cosine off by 6e-8 moves the angle by
    // about sqrt(2 * 6e-8) = 3.5e-4, hence the wide tolerance.
    EXPECT_NEAR(angleBetween(c.a, c.b), c.angle, 1e-3) << c.a[0] << " " << c.b[0];
    EXPECT_FLOAT_EQ(angleBetween(c.a, c.b), angleBetween(c.b, c.a));
  }
}

class CameraPoseTest : public ::testing::Test {
 protected:
  // The chain is global, so it is emptied on both sides of a test to keep messages from leaking
  // into the next one.
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }
};

TEST_F(CameraPoseTest, AxisCameraOverACentredRegion) {
  const BhCalibrationData model = modelOf({kAxisCamera});
  const Pose p = poseOf(model, 0, kCentredRegion);
  ASSERT_TRUE(p.found);
  // Image x runs along world -x, image y along +y, the camera looks along
  // +z (so the pose's z is -z), from (0, 0, -100).
  expectRow(p.pose, 0, -1, 0, 0, 0);
  expectRow(p.pose, 1, 0, 1, 0, 0);
  expectRow(p.pose, 2, 0, 0, -1, 0);
  expectRow(p.pose, 3, 0, 0, -100, 1);
  // Half width 100 image units at focal length 100.
  EXPECT_NEAR(p.horizontal, kPi / 2, 1e-6);
  EXPECT_NEAR(p.vertical, kPi / 2, 1e-6);
}

TEST_F(CameraPoseTest, AxisCameraOverTheWholeImage) {
  const BhCalibrationData model = modelOf({kAxisCamera});
  const Pose p = poseOf(model, 0, kWholeImage);
  ASSERT_TRUE(p.found);
  // The image centre (256, 220) lies 36 units below the DLT origin. The
  // left-middle and right-middle rays are (+-256, 36, 100); the top edge is
  // 256 units above the origin, the bottom edge 184 below.
  EXPECT_NEAR(p.horizontal, std::acos((-256.0 * 256 + 36 * 36 + 100 * 100) /
                                      (256.0 * 256 + 36 * 36 + 100 * 100)),
              1e-6);
  // The two parts are about 1.198 and 1.073 radians. They are unequal because the region reaches
  // further above the DLT origin than below it.
  EXPECT_NEAR(p.vertical, std::atan(2.56) + std::atan(1.84), 1e-6);
  // z bisects the top-middle ray (0, 256, 100) and the bottom-middle ray
  // (0, -184, 100): it is -(0, 36, 100) normalised.
  const float n = std::sqrt(36.0f * 36.0f + 100.0f * 100.0f);
  expectRow(p.pose, 0, -1, 0, 0, 0);
  // n is about 106.28, so y is (0, 0.941, -0.339). It tilts together with z to stay perpendicular:
  // 100 * -36 + -36 * -100 = 0. The x axis is unaffected, as the shift is purely vertical.
  expectRow(p.pose, 1, 0, 100 / n, -36 / n, 0);
  expectRow(p.pose, 2, 0, -36 / n, -100 / n, 0);
  expectRow(p.pose, 3, 0, 0, -100, 1);
}

TEST_F(CameraPoseTest, PoseIsOrthonormalAndCentredOnTheCamera) {
  const BhCalibrationData model = modelOf({kOffAxisCamera, kGenericCamera});
  for (int camera = 0; camera < 2; ++camera) {
    const Pose p = poseOf(model, camera, kWholeImage);
    ASSERT_TRUE(p.found) << camera;
    expectOrthonormalRightHanded(p.pose);
    // The looser tolerance is for the centre, whose coordinates are far larger than the axis
    // components.
    expectRow(p.pose, 3, model.position[camera][0], model.position[camera][1],
              model.position[camera][2], 1, 1e-3);
    EXPECT_GT(p.horizontal, 0);
    EXPECT_LT(p.horizontal, kPi);
  }
  // The loop compares with the model's own position, so this line adds a centre worked out by
  // hand.
  expectRow(poseOf(model, 0, kWholeImage).pose, 3, 10, 20, -100, 1, 1e-4);
}

TEST_F(CameraPoseTest, NarrowerRegionNarrowsOnlyItsAngle) {
  const BhCalibrationData model = modelOf({kGenericCamera});
  const Pose wide = poseOf(model, 0, kCentredRegion);
  // Half the width around the same middle column 256, with the same top and bottom edges: the
  // top-middle and bottom-middle rays stay put, and so must the vertical angle.
  const Pose narrow = poseOf(model, 0, ImageRegion(206, 306, 156, 356));
  ASSERT_TRUE(wide.found);
  ASSERT_TRUE(narrow.found);
  EXPECT_LT(narrow.horizontal, wide.horizontal);
  EXPECT_FLOAT_EQ(narrow.vertical, wide.vertical);
}

TEST_F(CameraPoseTest, LensPlaysNoPart) {
  BhCalibrationData model = modelOf({kGenericCamera});
  const Pose plain = poseOf(model, 0, kWholeImage);
  // Lens values are changed after the first query, and the results must match exactly, since
  // neither K nor the distortion centre may enter the calculation.
  model.setK(0, 1e-4f);
  model.extra[0].distortion.CENTER_X = 300;
  const Pose withLens = poseOf(model, 0, kWholeImage);
  EXPECT_EQ(withLens.pose, plain.pose);
  EXPECT_EQ(withLens.horizontal, plain.horizontal);
  EXPECT_EQ(withLens.vertical, plain.vertical);
}

TEST_F(CameraPoseTest, UsesTheSelectedFrame) {
  BhCalibrationData model = modelOf({kAxisCamera});
  model.frameDLTs[0].append(toArray(kAxisCamera));
  model.frameDLTs[0].append(toArray(kOffAxisCamera));
  // Frames count from 1, so 2 picks the off-axis DLT. It is tried first because frame 1 equals the
  // fixed DLT and alone could not show that the selection has an effect.
  model.selectFrame(2);
  expectRow(poseOf(model, 0, kCentredRegion).pose, 3, 10, 20, -100, 1, 1e-4);
  model.selectFrame(1);
  expectRow(poseOf(model, 0, kCentredRegion).pose, 3, 0, 0, -100, 1, 1e-4);
}

TEST_F(CameraPoseTest, NoPoseWithoutAFiniteDlt) {
  BhCalibrationData model = modelOf({kAxisCamera, kAxisCamera});
  model.setCameraCount(3);                                     // camera 3: no DLT
  // With L9 to L11 all zero the denominator is 1 everywhere, so the camera has no finite centre.
  model.setDLT(1, toArray({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));  // singular
  for (int camera : {1, 2}) {
    const Pose p = poseOf(model, camera, kCentredRegion);
    EXPECT_FALSE(p.found) << camera;
    // Failure must reset the outputs to a default pose and zero angles, and must not disturb the
    // valid camera 0.
    EXPECT_EQ(p.pose, BtCoordSystem()) << camera;
    EXPECT_EQ(p.horizontal, 0.0f) << camera;
    EXPECT_EQ(p.vertical, 0.0f) << camera;
  }
  EXPECT_TRUE(poseOf(model, 0, kCentredRegion).found);
}

// --- A camera set from a pose reads the pose back -----------------------------------

TEST_F(CameraPoseTest, CameraSetFromAPoseGivesThePoseBack) {
  const BtRotMatrix rotations[] = {
      BtRotMatrix(),
      BtRotationAboutAxis(BtPoint(1, 2, 3) / BtLength(1, 2, 3), 0.7f),
      BtRotationAboutAxis(BtPoint(0, 1, 0), 2.5f),
  };
  // A DLT's denominator has the constant 1, so it cannot express a camera whose focal plane holds
  // the world origin. These positions avoid that for each rotation; with the identity, for
  // example, z is 100, 120 or -80, never 0.
  const BtPoint positions[] = {{0, 0, 100}, {30, -40, 120}, {-5, 60, -80}};
  for (const BtRotMatrix& rotation : rotations) {
    for (const BtPoint& position : positions) {
      const BtCoordSystem pose(rotation, position);
      BhCalibrationData model;
      model.setCameraCount(1);
      ASSERT_TRUE(model.setCameraPose(0, pose));
      // The region has to be symmetric about the DLT origin: an off-centre one would turn z
      // towards its own middle and the pose would not come back.
      const Pose back = poseOf(model, 0, kCentredRegion);
      ASSERT_TRUE(back.found);
      expectSamePose(back.pose, pose, 2e-4);
      // A camera set from a pose has a focal length of one image unit.
      EXPECT_NEAR(back.horizontal, 2 * std::atan(100.0f), 1e-5);
      EXPECT_NEAR(back.vertical, 2 * std::atan(100.0f), 1e-5);
    }
  }
}

TEST_F(CameraPoseTest, PoseOfACameraSetsAnEquivalentCamera) {
  // The pose of a camera, set back, gives a camera with the same centre and
  // viewing axes (its focal length is 1, so only directions are compared).
  const BhCalibrationData model = modelOf({kGenericCamera});
  const Pose p = poseOf(model, 0, kCentredRegion);
  ASSERT_TRUE(p.found);
  BhCalibrationData fromPose;
  fromPose.setCameraCount(1);
  ASSERT_TRUE(fromPose.setCameraPose(0, p.pose));
  const Pose again = poseOf(fromPose, 0, kCentredRegion);
  ASSERT_TRUE(again.found);
  expectSamePose(again.pose, p.pose, 2e-4);
}

}  // namespace

}  // namespace bh_camera_pose_test
