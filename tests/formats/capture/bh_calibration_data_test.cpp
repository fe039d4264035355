/*
 * Checks the calibration model against cameras whose centres and image positions are known in
 * closed form, so a failure points to the model and not to measured data. The hand-made DLT rows
 * go through modelOf into a model; its rays, vectors and projections are then compared with the
 * same rows put through the independent formula in project. Other tests fill the model from
 * tables, fixture files or matrices, and check what survives copying, clearing, failed reads and a
 * write followed by a read. The error chain is shared by the whole process, so the fixture class
 * empties it around each test, and tests that provoke several failures clear it in between.
 */
#include "formats/capture/bh_calibration_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/capture/bh_calibration_test_support.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_svd.h"

namespace bh_calibration_data_test {

namespace {

using calibration_test::chainMessages;
using calibration_test::fixturePath;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Closed-form cameras (centre, DLT) that all see the point (25, -25, 25).
struct DltCamera {
  const char* name;
  // World position of the camera as worked out by hand. It is only compared with results and is
  // never used to build the model.
  float centre[3];
  // The coefficients L1 to L11 in order, so dlt[3] is L4 and dlt[7] is L8. The constant term of
  // the denominator is not stored; it is fixed at 1.
  std::vector<float> dlt;
  // Image position of kTarget by the formula in project. For camera A, a = -25, b = -25 and c =
  // 1.25, giving x = 256 - 20 = 236 and y = 256 + 20 = 276.
  float pixelOfTarget[2];
};

// Tests pick these by index: 0 is A, 3 is D with its off-axis centre, 4 is E with the mirrored
// matrix. The first four must also stay in the order of the four-camera fixture file, which is
// compared with them by index.
const DltCamera kCameras[] = {
    {"A looks along +z", {0, 0, -100}, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.01f}, {236, 276}},
    {"B looks along +x", {-100, 0, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 0.01f, 0, 0}, {276, 276}},
    {"C looks along -y", {0, 100, 0}, {-1, 0, 0, 0, 0, 0, 1, 0, 0, -0.01f, 0}, {236, 236}},
    // L4 = 1 and L8 = -2 place the centre at (10, 20, -100) only with the
    // factor 10; without it the centre would be (1, 2, -100).
    {"D off axis", {10, 20, -100}, {-1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 0.01f}, {244, 292}},
    // Upper-left block with a positive determinant: the camera matrix is
    // negated, the projection stays.
    {"E mirrored", {0, 0, -100}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.01f}, {276, 276}},
};
// With this point the denominator is 0.01 * 25 + 1 = 1.25 for the five cameras above, so the pixel
// positions come out as whole numbers.
const float kTarget[3] = {25, -25, 25};

BtDArray<float> toArray(const std::vector<float>& values) {
  BtDArray<float> array;
  for (float v : values) array.append(v);
  return array;
}

// The model keeps one array per coefficient, indexed by camera, so a camera's DLT has to be
// gathered across the arrays. The result is the DLT in use now, not an entry of the frame list.
std::vector<float> currentDlt(const BhCalibrationData& model, int camera) {
  std::vector<float> dlt;
  for (int i = 0; i < kDltCoefficientCount; ++i) dlt.push_back(model.coefficients(i)[camera]);
  return dlt;
}

// The corrected image position of a world point by the DLT formula.
void project(const std::vector<float>& l, const float p[3], float& x, float& y) {
  // The 1 is the fixed constant term. c is 0 in the plane through the camera centre and changes
  // sign behind the camera, so callers must not pass the centre itself.
  const float c = l[8] * p[0] + l[9] * p[1] + l[10] * p[2] + 1;
  // L4 and L8 are stored at a tenth of their value in world units, hence the factor 10 here and in
  // b. With L4 = 1 the constant term of a is 10.
  const float a = l[0] * p[0] + l[1] * p[1] + l[2] * p[2] + 10 * l[3];
  const float b = l[4] * p[0] + l[5] * p[1] + l[6] * p[2] + 10 * l[7];
  x = a / c + 256;
  // Image y runs against b: a positive b / c gives a y below 256. Both axes are measured from 256.
  y = 256 - b / c;
}

// Camera numbers follow the order of the list, not the order in kCameras: modelOf({kCameras[3],
// kCameras[4]}) has D as camera 0 and E as camera 1. The count is set first so that setDLT has a
// camera to write to.
BhCalibrationData modelOf(std::initializer_list<DltCamera> cameras) {
  BhCalibrationData model;
  model.setCameraCount(static_cast<int>(cameras.size()));
  int camera = 0;
  for (const DltCamera& c : cameras) model.setDLT(camera++, toArray(c.dlt));
  return model;
}

// The tolerance is absolute and suits the coordinates used here, which reach about 100. A mismatch
// is reported under the label and the test goes on.
void expectVector(const float actual[3], float x, float y, float z, const char* what) {
  EXPECT_NEAR(actual[0], x, 1e-4) << what;
  EXPECT_NEAR(actual[1], y, 1e-4) << what;
  EXPECT_NEAR(actual[2], z, 1e-4) << what;
}

// Without the clearing, a message left by one test would turn up in the chainMessages() comparison
// of the next. Clearing on both sides also covers tests outside this class that run in the same
// process.
class CalibrationDataTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }
};

// --- Geometry --------------------------------------------------------------------

TEST_F(CalibrationDataTest, RaysOfFourCamerasMeetAtTheTarget) {
  BhCalibrationData model;
  ASSERT_TRUE(model.read(fixturePath("calib_four_cameras.cal").c_str()));
  EXPECT_THAT(chainMessages(), IsEmpty());
  ASSERT_EQ(model.cameraCount, 4);

  // One row per camera, the layout BtNearestPointToLines takes: direction and origin with the same
  // index make one line.
  float directions[4][3];
  float origins[4][3];
  for (int camera = 0; camera < 4; ++camera) {
    const DltCamera& c = kCameras[camera];
    float x = 0, y = 0;
    project(c.dlt, kTarget, x, y);
    // Checks the hand-worked pixel against the formula first, so that a wrong table entry is not
    // mistaken for a wrong ray below.
    EXPECT_FLOAT_EQ(x, c.pixelOfTarget[0]) << c.name;
    EXPECT_FLOAT_EQ(y, c.pixelOfTarget[1]) << c.name;

    float direction[3];
    ASSERT_TRUE(model.pixelToRay(origins[camera], direction, camera, x, y)) << c.name;
    expectVector(origins[camera], c.centre[0], c.centre[1], c.centre[2], c.name);
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                   direction[2] * direction[2]);
    // pixelToRay does not return unit vectors; camera A's rays, for example, have a z component of
    // 100. They are scaled to length 1 here before the lines are intersected.
    for (int i = 0; i < 3; ++i) directions[camera][i] = direction[i] / length;
  }
  // The four rays come from different centres, so a wrong direction or origin in one of them pulls
  // the nearest point away from the target.
  float nearest[3];
  BtNearestPointToLines(nearest, directions, origins, 4);
  expectVector(nearest, 25, -25, 25, "nearest point of the four rays");
}

// The vectors make up a ray: from position, the direction to a corrected pixel is (x - 256) *
// xStep + (256 - y) * yStep + principal. For camera A and the pixel (236, 276) that is (20, 0, 0)
// + (0, -20, 0) + (0, 0, 100), which is 0.8 times the way from the centre to kTarget.
TEST_F(CalibrationDataTest, CameraVectorsOfTheAxisCamera) {
  const BhCalibrationData model = modelOf({kCameras[0], kCameras[3]});
  expectVector(model.position[0], 0, 0, -100, "position");
  expectVector(model.xStep[0], -1, 0, 0, "xStep");
  expectVector(model.yStep[0], 0, 1, 0, "yStep");
  expectVector(model.principal[0], 0, 0, 100, "principal");
  // principalPoint is position + principal: (0, 0, -100) + (0, 0, 100) is the world origin.
  expectVector(model.principalPoint[0], 0, 0, 0, "principalPoint");
  // The factor 10 camera: the world origin projects to (266, 276).
  expectVector(model.position[1], 10, 20, -100, "position D");
  // With the origin only the constant terms remain: a = 10 * 1, b = 10 * -2, c = 1, so x = 256 +
  // 10 and y = 256 + 20. Leaving out the factor 10 would give (257, 258).
  float x = 0, y = 0;
  const float origin[3] = {0, 0, 0};
  project(kCameras[3].dlt, origin, x, y);
  EXPECT_FLOAT_EQ(x, 266);
  EXPECT_FLOAT_EQ(y, 276);
}

TEST_F(CalibrationDataTest, EveryPointOfARayProjectsBackToItsPixel) {
  for (const DltCamera& c : kCameras) {
    const BhCalibrationData model = modelOf({c});
    for (float x : {12.0f, 256.0f, 301.5f, 500.0f}) {
      for (float y : {3.0f, 220.0f, 439.0f}) {
        float origin[3], direction[3];
        ASSERT_TRUE(model.pixelToRay(origin, direction, 0, x, y));
        // A negative s lies behind the centre. It projects to the same pixel because numerators
        // and denominator change sign together. s = 0 is left out, as it is the centre itself,
        // where the formula divides 0 by 0.
        for (float s : {-2.0f, 0.5f, 3.0f}) {
          const float point[3] = {origin[0] + s * direction[0], origin[1] + s * direction[1],
                                  origin[2] + s * direction[2]};
          float px = 0, py = 0;
          project(c.dlt, point, px, py);
          // A fatal assertion, so a wrong ray stops the test at its first point instead of
          // reporting each pixel and step.
          ASSERT_NEAR(px, x, 1e-3) << c.name << " s " << s;
          ASSERT_NEAR(py, y, 1e-3) << c.name << " s " << s;
        }
      }
    }
  }
}

TEST_F(CalibrationDataTest, CameraMatrixIsNegatedForAPositiveDeterminant) {
  // Camera D's upper-left block has the diagonal -1, 1, 0.01, so its determinant is negative and
  // the matrix keeps its sign. Camera E's diagonal 1, 1, 0.01 is positive and makes the model
  // negate it.
  const BhCalibrationData model = modelOf({kCameras[3], kCameras[4]});
  const BtCoordSystem plain = model.cameraMatrix(0);
  // The matrix acts on row vectors: (x, y, z, 1) times it gives a, b and c of the formula in
  // columns 0 to 2. The constant terms therefore sit in row 3, with the factor 10 already applied:
  // 10 * L4 = 10, 10 * L8 = -20, and 1.
  EXPECT_EQ(plain(3, 0), 10.0f);
  EXPECT_EQ(plain(3, 1), -20.0f);
  EXPECT_EQ(plain(3, 2), 1.0f);
  EXPECT_EQ(plain(0, 0), -1.0f);
  EXPECT_EQ(plain(2, 2), 0.01f);

  const BtCoordSystem mirrored = model.cameraMatrix(1);
  EXPECT_EQ(mirrored(0, 0), -1.0f);
  EXPECT_EQ(mirrored(1, 1), -1.0f);
  EXPECT_EQ(mirrored(2, 2), -0.01f);
  EXPECT_EQ(mirrored(3, 2), -1.0f);
  // The last column is (0, 0, 0, 1) and takes no part in the negation, so the matrix stays a valid
  // transform.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(mirrored(row, 3), 0.0f);
  EXPECT_EQ(mirrored(3, 3), 1.0f);
  // The position does not depend on the sign of the matrix, since (-M) has the same centre as M.
  // The step and principal vectors do: principal points to -z here, although camera A at the same
  // place has +z.
  expectVector(model.position[1], 0, 0, -100, "mirrored position");
  expectVector(model.yStep[1], 0, -1, 0, "mirrored yStep");
  expectVector(model.principal[1], 0, 0, -100, "mirrored principal");

  // The inverse camera matrix holds the vectors as rows.
  const BtCoordSystem inverse = model.inverseCameraMatrix(0);
  // Row 3 is the position. Being the inverse, it is accurate only to rounding, unlike the entries
  // of the camera matrix above, which are compared exactly.
  EXPECT_NEAR(inverse(3, 0), 10, 1e-4);
  EXPECT_NEAR(inverse(3, 1), 20, 1e-4);
  EXPECT_NEAR(inverse(3, 2), -100, 1e-4);
}

TEST_F(CalibrationDataTest, LensCorrectsTheBlobBeforeTheRay) {
  BhCalibrationData model = modelOf({kCameras[0]});
  // K works on the squared distance from the lens centre at (256, 256). For a blob 100 units to
  // the side the factor is 1 + 1e-6 * 10000 = 1.01, which moves it to 101 units.
  model.setK(0, 1e-6f);
  float origin[3], direction[3];
  // (356, 256) is corrected to (357, 256): the ray passes (-101, 0, 0).
  ASSERT_TRUE(model.pixelToRay(origin, direction, 0, 356, 256));
  expectVector(origin, 0, 0, -100, "origin");
  // 101 * xStep + principal = (-101, 0, 0) + (0, 0, 100). Without the lens the x component would
  // be -100.
  expectVector(direction, -101, 0, 100, "direction");
}

TEST_F(CalibrationDataTest, NoRayWithoutADltOrFromASingularOne) {
  BhCalibrationData model;
  model.setCameraCount(3);
  // Camera 1: all coefficients 0 from a table; camera 2: a DLT whose
  // denominator terms are all 0 (singular upper-left block).
  model.setDLT(0, toArray(kCameras[0].dlt));
  // Being set and being usable are separate: hasDLT is true for this camera because it has
  // coefficients, yet its matrix has no inverse and so no ray can be formed.
  model.setDLT(2, toArray({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(model.hasDLT(0));
  EXPECT_FALSE(model.hasDLT(1));
  EXPECT_TRUE(model.hasDLT(2));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int camera;
    float x, y;
    const char* what;
  };
  const Case cases[] = {{1, 300, 200, "no DLT"},
                        {2, 300, 200, "singular DLT"},
                        {0, nan, 200, "NaN blob"}};
  for (const Case& c : cases) {
    // Filled with 7 so that the checks below prove the failing call writes zeros, and does not
    // merely leave the output as it was.
    float origin[3] = {7, 7, 7}, direction[3] = {7, 7, 7};
    EXPECT_FALSE(model.pixelToRay(origin, direction, c.camera, c.x, c.y)) << c.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(origin[i], 0.0f) << c.what;
      EXPECT_EQ(direction[i], 0.0f) << c.what;
    }
  }
}

// --- Frames and lens ---------------------------------------------------------------

TEST_F(CalibrationDataTest, SelectFrameClampsToTheFrameList) {
  CalibrationFileData table;
  table.setCameraCount(2);
  const int kFrameSources[] = {0, 3, 4};  // the cameras whose DLTs frames 1..3 get
  // Frame DLTs go in by append, so frame n is entry n - 1. Three different cameras are used to
  // make a wrong choice of frame visible.
  for (int source : kFrameSources) table.frameDLTs[0].append(toArray(kCameras[source].dlt));
  table.setCameraDLT(1, toArray(kCameras[1].dlt));
  BhCalibrationData model(table);

  EXPECT_EQ(model.frameCount(0), 3);
  EXPECT_EQ(model.frameCount(1), 0);
  const BtDArray<int> numbers = model.frameNumbers(0);
  ASSERT_EQ(numbers.count(), 3);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[2], 3);
  EXPECT_EQ(model.frameNumbers(1).count(), 0);
  // Clamping needs at least one entry. With an empty list there is nothing to clamp to, and the
  // result is null.
  EXPECT_EQ(model.frameDLT(1, 1), nullptr);

  // Frame 1 is selected on taking the table over.
  EXPECT_TRUE(model.hasDLT(0));
  EXPECT_EQ(currentDlt(model, 0), kCameras[0].dlt);
  const struct {
    int frame;
    // Frame numbers below 1 give the first entry and those above 3 the last: -5 becomes index 0,
    // 1000 becomes index 2.
    int expectedIndex;
  } cases[] = {{0, 0}, {1, 0}, {-5, 0}, {2, 1}, {3, 2}, {4, 2}, {1000, 2}};
  for (const auto& c : cases) {
    model.selectFrame(c.frame);
    EXPECT_EQ(currentDlt(model, 0), kCameras[kFrameSources[c.expectedIndex]].dlt) << c.frame;
    const BtDArray<float>* entry = model.frameDLT(0, c.frame);
    ASSERT_NE(entry, nullptr);
    // Compares addresses, not values: frameDLT returns the entry in the model's own list and makes
    // no copy.
    EXPECT_EQ(entry, &model.frameDLTs[0][c.expectedIndex]) << c.frame;
    EXPECT_EQ(currentDlt(model, 1), kCameras[1].dlt) << "camera without frames keeps its DLT";
  }
  // Frame 2 holds camera D. If selectFrame copied only the coefficients, position would still
  // belong to the camera selected before and rays would start at the wrong point.
  model.selectFrame(2);
  expectVector(model.position[0], 10, 20, -100, "vectors follow the frame");
}

TEST_F(CalibrationDataTest, NonZeroKReplacesTheTableLens) {
  CalibrationFileData table;
  table.setCameraCount(2);
  // Both cameras get the same table lens and differ only in K, so the difference in the result
  // comes from K alone.
  table.extra[0].K = 0.002f;
  table.extra[0].distortion.RADIAL2 = 0.5f;
  table.extra[0].distortion.SCALE_X = 300;
  table.extra[1].distortion.RADIAL2 = 0.5f;
  table.extra[1].distortion.SCALE_X = 300;
  const BhCalibrationData model(table);

  const LensDistortion& fromK = model.extra[0].distortion;
  // The lens is rebuilt as a whole: K becomes RADIAL1, the other terms go back to 0, the scale to
  // 1 and the centre to 256. Nothing of the table's RADIAL2 or SCALE_X is mixed in.
  EXPECT_EQ(fromK.RADIAL1, 0.002f);
  EXPECT_EQ(fromK.RADIAL2, 0.0f);
  EXPECT_EQ(fromK.SCALE_X, 1.0f);
  EXPECT_EQ(fromK.CENTER_X, 256.0f);
  EXPECT_EQ(model.extra[1].distortion.RADIAL2, 0.5f);
  EXPECT_EQ(model.extra[1].distortion.SCALE_X, 300.0f);

  BhCalibrationData edited = model;
  edited.applyK(1);  // K 0: nothing changes
  EXPECT_EQ(edited.extra[1].distortion.RADIAL2, 0.5f);
  edited.setK(1, 0.0f);  // setK rebuilds the lens even for 0
  EXPECT_EQ(edited.extra[1].distortion.RADIAL2, 0.0f);
  EXPECT_EQ(edited.extra[1].distortion.SCALE_X, 1.0f);
}

TEST_F(CalibrationDataTest, AllZeroCoefficientsMeanNoDlt) {
  CalibrationFileData table;
  table.setCameraCount(2);
  table.setCameraDLT(0, toArray(kCameras[0].dlt));
  const BhCalibrationData model(table);
  EXPECT_TRUE(model.hasDLT(0));
  // A table carries no flag of its own here, so a camera that was never given coefficients is
  // recognised by their all being 0.
  EXPECT_FALSE(model.hasDLT(1));
  expectVector(model.position[1], 0, 0, 0, "position of a camera without DLT");
  expectVector(model.principal[1], 0, 0, 0, "principal of a camera without DLT");
}

TEST_F(CalibrationDataTest, TakingATableOverClearsVectorsOfCamerasThatLostTheirDlt) {
  BhCalibrationData model = modelOf({kCameras[0], kCameras[1]});
  CalibrationFileData table;
  table.setCameraCount(2);
  table.setCameraDLT(1, toArray(kCameras[3].dlt));
  // The model already holds vectors for both cameras. Camera 0 loses its DLT in the table and
  // camera 1 gets another one, which covers both clearing and recomputing.
  model.fromFileData(table);

  EXPECT_FALSE(model.hasDLT(0));
  // Pointers to the five vector arrays, so that one loop checks camera 0 in each. A vector array
  // added to the model belongs in this list too.
  for (auto vectors : {&model.position, &model.xStep, &model.yStep, &model.principal,
                       &model.principalPoint}) {
    expectVector((*vectors)[0], 0, 0, 0, "stale vector");
  }
  float origin[3], direction[3];
  EXPECT_FALSE(model.pixelToRay(origin, direction, 0, 300, 200));
  EXPECT_TRUE(model.hasDLT(1));
  expectVector(model.position[1], 10, 20, -100, "new DLT");
}

TEST_F(CalibrationDataTest, CountAndClearKeepRegionAndName) {
  BhCalibrationData model = modelOf({kCameras[0], kCameras[1]});
  model.extra[1].name = "side";
  model.extra[1].region = ImageRegion(1, 2, 3, 4);
  model.setK(1, 0.25f);
  model.frameDLTs[1].append(toArray(kCameras[0].dlt));
  // Takes away what describes the optics (DLT, vectors, K, lens, frames) and keeps what identifies
  // the camera's image, its name and region.
  model.clearCamera(1);
  EXPECT_FALSE(model.hasDLT(1));
  EXPECT_EQ(currentDlt(model, 1), std::vector<float>(11, 0.0f));
  expectVector(model.xStep[1], 0, 0, 0, "cleared xStep");
  EXPECT_EQ(model.extra[1].K, 0.0f);
  EXPECT_EQ(model.extra[1].distortion.RADIAL1, 0.0f);
  EXPECT_EQ(model.frameCount(1), 0);
  EXPECT_STREQ(model.extra[1].name.c_str(), "side");
  EXPECT_EQ(model.extra[1].region, ImageRegion(1, 2, 3, 4));

  // Shrinking to one camera discards camera 1 for good. Growing again must yield blank cameras, so
  // neither the name "side" nor the region may reappear, while camera 0 keeps its DLT throughout.
  model.setCameraCount(1);
  model.setCameraCount(3);
  EXPECT_EQ(model.cameraCount, 3);
  EXPECT_EQ(model.position.count(), 3);
  EXPECT_EQ(model.extra.count(), 3);
  EXPECT_TRUE(model.hasDLT(0));
  for (int camera = 1; camera < 3; ++camera) {
    EXPECT_FALSE(model.hasDLT(camera));
    EXPECT_TRUE(model.extra[camera].name.isNull());
    EXPECT_TRUE(model.extra[camera].region.isNone());
    expectVector(model.position[camera], 0, 0, 0, "new camera");
  }
}

// --- Copying ---------------------------------------------------------------------

TEST_F(CalibrationDataTest, CopiesAreDeepAndSelfAssignmentChangesNothing) {
  BhCalibrationData model;
  ASSERT_TRUE(model.read(fixturePath("calib_two_cameras.cal").c_str()));
  BhCalibrationData copy;
  copy = model;
  EXPECT_EQ(copy.magic, 9532010);
  EXPECT_TRUE(copy == model);
  // Name, region and vectors are checked one by one because the comparison above does not look at
  // names and regions.
  EXPECT_STREQ(copy.extra[0].name.c_str(), "camA");
  EXPECT_EQ(copy.extra[1].region, ImageRegion(0, 512, 0, 440));
  expectVector(copy.position[1], 10, 20, -100, "copied vectors");

  // Changes the innermost level, a coefficient within a frame within a camera. A copy that shared
  // any level of the nested arrays would change the model too.
  copy.frameDLTs[1][0][0] = 5;
  copy.extra[0].name = "changed";
  EXPECT_EQ(model.frameDLTs[1][0][0], -1.0f);
  EXPECT_STREQ(model.extra[0].name.c_str(), "camA");
  EXPECT_FALSE(copy == model);

  const BhCalibrationData before(model);
  // Assigns the object to itself. An assignment that emptied its arrays before copying from the
  // source would lose the data here.
  model = *&model;
  EXPECT_TRUE(model == before);
  EXPECT_STREQ(model.extra[0].name.c_str(), "camA");
}

// --- Reading -----------------------------------------------------------------------

TEST_F(CalibrationDataTest, ReadsTheFileIntoTheModel) {
  BhCalibrationData model;
  ASSERT_TRUE(model.read(fixturePath("calib_two_cameras.cal").c_str()));
  EXPECT_THAT(chainMessages(), IsEmpty());
  ASSERT_EQ(model.cameraCount, 2);
  EXPECT_TRUE(model.hasDLT(0));
  EXPECT_EQ(model.extra[0].distortion.RADIAL1, 1e-6f);  // from K
  EXPECT_EQ(model.frameCount(1), 2);
  EXPECT_TRUE(model.hasDLT(1));
  // Camera 1 has a list of two frame DLTs, and a current DLT is in place straight after reading,
  // without a call of selectFrame.
  EXPECT_EQ(currentDlt(model, 1), kCameras[3].dlt);

  // This file ends without a line break, so its last line must be taken in at the end of the
  // input. The last camera is checked because it is the one that would be cut short.
  BhCalibrationData lastCamera;
  ASSERT_TRUE(lastCamera.read(fixturePath("calib_no_final_newline.cal").c_str()));
  ASSERT_EQ(lastCamera.cameraCount, 2);
  EXPECT_STREQ(lastCamera.extra[1].name.c_str(), "last");
  EXPECT_TRUE(lastCamera.hasDLT(1));
  expectVector(lastCamera.position[1], -100, 0, 0, "last camera");
}

TEST_F(CalibrationDataTest, FailedReadsLeaveTheModelAsItWas) {
  BhCalibrationData model;
  ASSERT_TRUE(model.read(fixturePath("calib_four_cameras.cal").c_str()));
  // A full copy taken before the failures. The cases below compare against it, since read may
  // change the model only once the whole file has been accepted.
  const BhCalibrationData before(model);

  const std::string missing = fixturePath("calib_missing.cal");
  EXPECT_FALSE(model.read(missing.c_str()));
  EXPECT_THAT(chainMessages(), ElementsAre("E: Cannot open calibration file '" + missing + "'."));
  EXPECT_TRUE(model == before);

  globalErrorChain.clear();
  {
    // Makes sure that the variable is unset for this block, whatever the environment of the test
    // run holds. The message then shows the path as given, with the variable not expanded,
    // followed by the cause.
    const nadlet_test::ScopedEnvVar unset("NADLET_CAL_TEST_UNSET", nullptr);
    EXPECT_FALSE(model.read("/nonexistent/$NADLET_CAL_TEST_UNSET/take.cal"));
    EXPECT_THAT(chainMessages(),
                ElementsAre("E: Cannot open calibration file "
                            "'/nonexistent/$NADLET_CAL_TEST_UNSET/take.cal'.",
                            "E: The variable NADLET_CAL_TEST_UNSET is not set."));
  }

  globalErrorChain.clear();
  const std::string badFrame = fixturePath("calib_bad_frame.cal");
  // A model without cameras expects no particular count, so this read gets as far as the frame
  // error. The messages run from the outermost step to the innermost cause.
  BhCalibrationData empty;
  EXPECT_FALSE(empty.read(badFrame.c_str()));
  EXPECT_THAT(chainMessages(), ElementsAre("E: Unable to read " + badFrame,
                                           "E: Error reading FRAME parameters in camera 1.",
                                           "E: Camera frames must be in order."));
  EXPECT_EQ(empty.cameraCount, 0);

  // The model's camera count is the count the file must have.
  globalErrorChain.clear();
  const std::string two = fixturePath("calib_two_cameras.cal");
  // The file itself is valid and was read by an empty model above. It fails only because this
  // model already has four cameras. Code that wants to load a file with another count has to start
  // from an empty model.
  EXPECT_FALSE(model.read(two.c_str()));
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: Unable to read " + two,
                          "E: The calibration file contains 2 cameras, but 4 cameras were "
                          "expected."));
  EXPECT_TRUE(model == before);
  EXPECT_STREQ(model.extra[3].name.c_str(), "D");
  expectVector(model.position[3], 10, 20, -100, "vectors kept");
}

TEST_F(CalibrationDataTest, ReadFromAStreamHasNoPathMessages) {
  BhCalibrationData model;
  std::istringstream in("not a calibration file\n");
  EXPECT_FALSE(model.read(in));
  // The "Unable to read" message with the path is added by the overload that takes a path. A
  // stream has no name, so the chain holds the parser's message alone.
  EXPECT_THAT(chainMessages(), ElementsAre("E: Invalid calibration file header."));
  EXPECT_EQ(model.cameraCount, 0);
}

// --- Writing -----------------------------------------------------------------------

TEST_F(CalibrationDataTest, WrittenFileReadsBackToTheSameModel) {
  BhCalibrationData model;
  ASSERT_TRUE(model.read(fixturePath("calib_two_cameras.cal").c_str()));
  model.setCameraCount(4);
  // Values that have no short decimal form or lie far apart in size, such as 1/3, 1e-7 and
  // 123456.789. Text with too few digits would read back as a different float and break the exact
  // comparison below.
  model.setDLT(2, toArray({0.1f, 1.0f / 3, -2.718281828f, 1e-7f, 123456.789f, 0.5f, 0.25f,
                           -3.0f, 1e-5f, -0.333333343f, 7.0f / 9}));
  // Camera 2 is left without a K, because a non-zero K replaces the lens on reading and these
  // terms would not come back.
  model.extra[2].distortion.TANGENTIAL1 = 1.0f / 7;
  model.extra[2].distortion.SCALE_Y = 321.987654f;
  model.extra[2].region = ImageRegion(0.1f, 511.9f, -0.25f, 1.0f / 3);
  // A camera without coefficients must still be written, or the file would read back with three
  // cameras.
  model.extra[3].name = "spare";  // no DLT at all

  calibration_test::ScratchDir dir;
  const std::string path = dir.path("model.cal");
  ASSERT_TRUE(model.write(path.c_str()));
  EXPECT_THAT(chainMessages(), IsEmpty());

  BhCalibrationData back;
  ASSERT_TRUE(back.read(path.c_str()));
  EXPECT_THAT(chainMessages(), IsEmpty());
  EXPECT_TRUE(back == model);
  for (int camera = 0; camera < 4; ++camera) {
    // Equality of models skips regions and names, so a writer that lost them would pass the
    // comparison above.
    EXPECT_EQ(back.extra[camera].region, model.extra[camera].region) << camera;
    EXPECT_EQ(back.extra[camera].name, model.extra[camera].name) << camera;
    for (int i = 0; i < 3; ++i) {
      // Exact comparison is possible although the vectors are derived values: the same
      // coefficients put through the same calculation give the same bits.
      EXPECT_EQ(back.position[camera][i], model.position[camera][i]) << camera;
      EXPECT_EQ(back.principal[camera][i], model.principal[camera][i]) << camera;
    }
  }

  // Writing it again gives the same bytes.
  std::ostringstream first, second;
  ASSERT_TRUE(model.write(first));
  ASSERT_TRUE(back.write(second));
  EXPECT_EQ(first.str(), second.str());
}

TEST_F(CalibrationDataTest, WriteReportsFailures) {
  const BhCalibrationData model = modelOf({kCameras[0]});
  EXPECT_FALSE(model.write("/nonexistent-dir/model.cal"));
  // Fatal, because front() on an empty vector is undefined behaviour.
  ASSERT_FALSE(chainMessages().empty());
  EXPECT_EQ(chainMessages().front(), "E: File \"/nonexistent-dir/model.cal\" is unwritable.");

  // A device is no file to replace.
  globalErrorChain.clear();
  EXPECT_FALSE(model.write("/dev/null"));
  EXPECT_EQ(chainMessages(), (std::vector<std::string>{
                                 "E: Cannot create calibration file '/dev/null'.",
                                 "E: File \"/dev/null\" is not a regular file."}));
}

TEST_F(CalibrationDataTest, EqualityIgnoresNamesAndRegionsButNotNaN) {
  BhCalibrationData a = modelOf({kCameras[0]});
  BhCalibrationData b = a;
  b.extra[0].name = "other";
  b.extra[0].region = ImageRegion(1, 2, 3, 4);
  EXPECT_TRUE(a == b);
  // In contrast to name and region, the lens takes part in equality; a change in one of its fields
  // is enough.
  b.extra[0].distortion.CENTER_Y = 250;
  EXPECT_FALSE(a == b);
  a.L5[0] = std::numeric_limits<float>::quiet_NaN();
  // Values are compared as floats, and NaN differs from itself, so a model with a NaN is not even
  // equal to itself. A shortcut for identical addresses would change this.
  EXPECT_FALSE(a == a);
}

// --- Projection ----------------------------------------------------------------------

float nan() { return std::numeric_limits<float>::quiet_NaN(); }

TEST_F(CalibrationDataTest, ProjectionFollowsTheDltFormula) {
  // The camera numbers in this test are 0 for D, 1 for E and 2 for A.
  const BhCalibrationData model = modelOf({kCameras[3], kCameras[4], kCameras[0]});
  // Camera D, (25, -25, 25): a = -25 + 10 L4, b = -25 + 10 L8, c = 0.25 + 1.
  float h[3];
  // Returns a, b and c before the division and before 256 is added. Here -15 / 1.25 = -12 gives x
  // = 244, and 45 / 1.25 = 36 gives y = 292.
  model.projectHomogeneous(kTarget, 0, h);
  EXPECT_FLOAT_EQ(h[0], -15);
  EXPECT_FLOAT_EQ(h[1], -45);
  EXPECT_FLOAT_EQ(h[2], 1.25f);
  float x = 0, y = 0;
  EXPECT_TRUE(model.projectToImage(kTarget, 0, x, y));
  EXPECT_FLOAT_EQ(x, 244);
  EXPECT_FLOAT_EQ(y, 292);

  // The mirrored camera's coefficients are used as stored, without the sign
  // of its camera matrix.
  const float point[3] = {10, 20, 0};
  model.projectHomogeneous(point, 1, h);
  // With the sign of the camera matrix these would be -10, -20 and -1. The pixel would be the
  // same, but the negative denominator would make a point in front count as behind.
  EXPECT_FLOAT_EQ(h[0], 10);
  EXPECT_FLOAT_EQ(h[1], 20);
  EXPECT_FLOAT_EQ(h[2], 1);
  model.projectToImage(point, 1, x, y);
  EXPECT_FLOAT_EQ(x, 266);
  EXPECT_FLOAT_EQ(y, 236);

  // Behind camera A (at z = -100, looking along +z).
  const float behind[3] = {0, 0, -200};
  // The denominator is 0.01 * -200 + 1 = -1, so the result is false. The image position is written
  // all the same, so a caller has to look at the result before using x and y.
  EXPECT_FALSE(model.projectToImage(behind, 2, x, y));
  EXPECT_FLOAT_EQ(x, 256);
  const float origin[3] = {0, 0, 0};
  EXPECT_TRUE(model.projectToImage(origin, 2, x, y));
}

TEST_F(CalibrationDataTest, ProjectToObservedAppliesTheLens) {
  BhCalibrationData model = modelOf({kCameras[0]});
  model.setK(0, 1e-6f);
  // (-101, 0, 0) projects to the corrected (357, 256), observed at (356, 256).
  const float point[3] = {-101, 0, 0};
  float x = 0, y = 0;
  model.projectToImage(point, 0, x, y);
  EXPECT_FLOAT_EQ(x, 357);
  // Runs the lens the other way round from pixelToRay: the corrected position is known and the
  // blob position that leads to it is sought. The result is compared with a tolerance for that
  // reason.
  model.projectToObserved(point, 0, x, y);
  EXPECT_NEAR(x, 356, 1e-3);
  EXPECT_NEAR(y, 256, 1e-3);
  // A point behind the camera is projected all the same.
  const float behind[3] = {101, 0, -200};
  // a = -101 and c = -1, so the quotient is 101 as for the point in front. There is no result to
  // tell the two apart; a caller that cares must ask projectToImage or isVisible.
  model.projectToObserved(behind, 0, x, y);
  EXPECT_NEAR(x, 356, 1e-3);
}

TEST_F(CalibrationDataTest, Visibility) {
  // Four copies of camera A, so the cases differ only in region and lens. The table below counts
  // cameras from 0, the comments and the failure message from 1.
  BhCalibrationData model = modelOf({kCameras[0], kCameras[0], kCameras[0], kCameras[0]});
  model.setCameraCount(5);  // camera 5 has no DLT
  model.extra[1].region = ImageRegion(200, 300, 200, 300);
  // A region larger than the image takes the place of the usual 512 by 440 limits, so x = 756 is
  // accepted. The wider image bounds still apply, and x = 800 is refused.
  model.extra[2].region = ImageRegion(-1000, 1000, -1000, 1000);
  // Camera 4: a barrel lens that maps nothing to corrected points beyond
  // about 122 units from its centre.
  model.extra[3].distortion.RADIAL1 = -1e-5f;

  // Camera A maps (X, Y, 0) to (256 - X, 256 - Y).
  const struct {
    // Index in the model, from 0. The limits themselves count as inside: x = 512 and y = 440 are
    // visible, one unit further is not.
    int camera;
    float point[3];
    bool visible;
    const char* what;
  } cases[] = {
      {0, {0, 0, 0}, true, "centre"},
      {0, {0, 0, -200}, false, "behind the camera"},
      {0, {-256, 0, 0}, true, "x = 512, on the edge"},
      {0, {-257, 0, 0}, false, "x = 513"},
      {0, {0, -184, 0}, true, "y = 440, on the edge"},
      {0, {0, -185, 0}, false, "y = 441: the image is 440 high"},
      {0, {256, 256, 0}, true, "(0, 0)"},
      {0, {nan(), 0, 0}, false, "NaN point"},
      {0, {0, nan(), 0}, false, "NaN point"},
      {1, {0, 0, 0}, true, "inside the region"},
      {1, {-50, 0, 0}, false, "outside the region"},
      {2, {-500, 0, 0}, true, "x = 756, inside the image bounds"},
      {2, {-544, 0, 0}, false, "x = 800, past the image bounds"},
      {3, {-50, 0, 0}, true, "lens inverts"},
      {3, {-150, 0, 0}, false, "lens cannot reach the point"},
      {4, {0, 0, 0}, false, "no DLT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model.isVisible(c.point, c.camera), c.visible)
        << "camera " << c.camera + 1 << ": " << c.what;
  }
}

// --- Setting a camera from matrices ----------------------------------------------------

TEST_F(CalibrationDataTest, CameraMatrixRoundTrips) {
  for (const DltCamera& c : kCameras) {
    BhCalibrationData model = modelOf({c});
    // Camera E's matrix comes out negated, with -1 in (3, 2). Setting it divides by that entry to
    // bring the constant term back to 1, which also restores the stored signs.
    ASSERT_TRUE(model.setCameraMatrix(model.cameraMatrix(0), 0)) << c.name;
    const std::vector<float> back = currentDlt(model, 0);
    for (int i = 0; i < kDltCoefficientCount; ++i) EXPECT_NEAR(back[i], c.dlt[i], 1e-7) << c.name;

    // Starts from a fresh model so that the second route does not build on the result of the
    // first. It goes through two inversions, hence the wider tolerance of 1e-5.
    model = modelOf({c});
    ASSERT_TRUE(model.setInverseCameraMatrix(model.inverseCameraMatrix(0), 0)) << c.name;
    const std::vector<float> inverted = currentDlt(model, 0);
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      EXPECT_NEAR(inverted[i], c.dlt[i], 1e-5) << c.name;
    }
  }
}

TEST_F(CalibrationDataTest, MatricesWithoutAFiniteDltAreRefused) {
  BhCalibrationData model = modelOf({kCameras[3]});
  model.frameDLTs[0].append(toArray(kCameras[0].dlt));
  BtCoordSystem m = model.cameraMatrix(0);
  // This entry becomes the constant 1 of the denominator by division. At 0 no scale can achieve
  // that, so no DLT exists for the matrix.
  m(3, 2) = 0;
  EXPECT_FALSE(model.setCameraMatrix(m, 0));
  // Puts the entry back, so that the NaN is the only reason for the next refusal.
  m(3, 2) = 1;
  m(1, 1) = nan();
  EXPECT_FALSE(model.setCameraMatrix(m, 0));
  // A refused matrix must leave coefficients and vectors alone; a half-written camera would give
  // rays that do not fit its projection.
  EXPECT_EQ(currentDlt(model, 0), kCameras[3].dlt);
  expectVector(model.position[0], 10, 20, -100, "camera kept");

  // A camera whose z axis is perpendicular to its position.
  const BtCoordSystem atOrigin(BtRotMatrix(), BtPoint(50, 0, 0));
  // The rotation is the identity, so the viewing axis is along z and the position (50, 0, 0) has
  // no part along it. The world origin then lies at depth 0, the same zero constant term as above.
  EXPECT_FALSE(model.setCameraPose(0, atOrigin));
  EXPECT_EQ(currentDlt(model, 0), kCameras[3].dlt);
}

TEST_F(CalibrationDataTest, CameraAtAKnownPose) {
  // At (0, 0, 100), image axes along x and y, z backwards: it looks along -z.
  BhCalibrationData model;
  model.setCameraCount(1);
  // Name, K and a frame DLT are set beforehand so that the end of the test can show that setting a
  // pose leaves them in place.
  model.extra[0].name = "posed";
  model.setK(0, 1e-6f);
  model.frameDLTs[0].append(toArray(kCameras[0].dlt));
  ASSERT_TRUE(model.setCameraPose(0, BtCoordSystem(BtRotMatrix(), BtPoint(0, 0, 100))));

  EXPECT_TRUE(model.hasDLT(0));
  // The depth of a point is 100 - z, and dividing by 100 makes the constant term 1: c = 1 - 0.01 *
  // z. The same division turns x and y into 0.01 * x and 0.01 * y.
  const std::vector<float> expected = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, -0.01f};
  const std::vector<float> dlt = currentDlt(model, 0);
  for (int i = 0; i < kDltCoefficientCount; ++i) EXPECT_NEAR(dlt[i], expected[i], 1e-9) << i;
  expectVector(model.position[0], 0, 0, 100, "position");
  expectVector(model.xStep[0], 100, 0, 0, "xStep");
  expectVector(model.yStep[0], 0, 100, 0, "yStep");
  expectVector(model.principal[0], 0, 0, -100, "principal");

  // Focal length 1: (10, 5, 0) lies 100 units ahead and 0.1, 0.05 aside.
  const float point[3] = {10, 5, 0};
  float x = 0, y = 0;
  EXPECT_TRUE(model.projectToImage(point, 0, x, y));
  // a = 0.1, b = 0.05 and c = 1. One image unit equals one focal length here, so the whole view is
  // tiny compared with the cameras in kCameras.
  EXPECT_FLOAT_EQ(x, 256.1f);
  EXPECT_FLOAT_EQ(y, 255.95f);
  const float behind[3] = {0, 0, 200};
  // At z = 200 the denominator is 1 - 2 = -1: the point is on the far side of the camera.
  EXPECT_FALSE(model.projectToImage(behind, 0, x, y));

  // Lens, name and frame DLTs stay.
  EXPECT_EQ(model.extra[0].K, 1e-6f);
  EXPECT_STREQ(model.extra[0].name.c_str(), "posed");
  EXPECT_EQ(model.frameCount(0), 1);
}

// The axis (2, -1, 2) has length 3, so dividing by 3 makes it a unit vector. It is aligned with no
// coordinate axis, so rotation and translation both affect x, y and z.
BtCoordSystem rigidTransform() {
  return BtCoordSystem(BtRotationAboutAxis(BtPoint(2, -1, 2) / 3.0f, 0.4f), BtPoint(5, -7, 12));
}

TEST_F(CalibrationDataTest, TransformedCameraSeesTheMovedWorld) {
  // No coefficient is 0, unlike in kCameras, so a mixed-up row or a missing term cannot hide
  // behind a zero.
  const std::vector<float> generic = {-0.9f, 0.1f,   0.2f,   1.5f,  0.05f, 1.1f,
                                      -0.3f, -2.2f, 0.001f, -0.002f, 0.009f};
  BtCoordSystem scale(2.0f);
  // The constructor puts 2 on the whole diagonal. Setting the last entry back to 1 makes it a real
  // scaling; left at 2 it would cancel out on division by w, as in the third transform.
  scale(3, 3) = 1.0f;
  // Rigid; rigid and a uniform scale of 2; rigid with every w doubled (the
  // same transform, in homogeneous form).
  const BtCoordSystem transforms[] = {rigidTransform(), rigidTransform() * scale,
                                      rigidTransform() * BtCoordSystem(2.0f)};
  for (const BtCoordSystem& f : transforms) {
    for (const DltCamera& c : {kCameras[0], kCameras[3], DltCamera{"generic", {}, generic, {}}}) {
      const BhCalibrationData before = modelOf({c});
      BhCalibrationData after = before;
      // Moves the camera along with the world: the new camera sees the moved point where the old
      // one saw the original. This needs the inverse of f in front of the camera matrix, the
      // opposite of premultiplyCameraMatrix.
      ASSERT_TRUE(after.transformCamera(f, 0)) << c.name;
      for (const BtPoint& p : {BtPoint(0, 0, 0), BtPoint(25, -25, 25), BtPoint(-30, 10, 40)}) {
        const float old[3] = {p.x, p.y, p.z};
        const BtPoint q = f.transformPoint(p);
        const float moved[3] = {q.x, q.y, q.z};
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        const bool front0 = before.projectToImage(old, 0, x0, y0);
        const bool front1 = after.projectToImage(moved, 0, x1, y1);
        EXPECT_NEAR(x1, x0, 2e-3) << c.name;
        EXPECT_NEAR(y1, y0, 2e-3) << c.name;
        // The sign of the denominator must survive too. A matrix scaled by a negative number gives
        // the same pixels but swaps front and back.
        EXPECT_EQ(front1, front0) << c.name;
      }
    }
  }
}

TEST_F(CalibrationDataTest, PremultipliedCameraProjectsTheTransformedPoint) {
  BhCalibrationData model = modelOf({kCameras[3]});
  const BhCalibrationData before = model;
  const BtCoordSystem f = rigidTransform();
  // Puts f in front of the camera matrix, so a point passes through f first and then through the
  // old camera. The comparison therefore projects q with the old model and p with the new one.
  ASSERT_TRUE(model.premultiplyCameraMatrix(f, 0));
  for (const BtPoint& p : {BtPoint(0, 0, 0), BtPoint(25, -25, 25), BtPoint(-30, 10, 40)}) {
    const float point[3] = {p.x, p.y, p.z};
    const BtPoint q = f.transformPoint(p);
    const float transformed[3] = {q.x, q.y, q.z};
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    before.projectToImage(transformed, 0, x0, y0);
    model.projectToImage(point, 0, x1, y1);
    EXPECT_NEAR(x1, x0, 1e-3);
    EXPECT_NEAR(y1, y0, 1e-3);
  }
}

TEST_F(CalibrationDataTest, ShiftImageMovesProjectionsAndTheLensCentre) {
  BhCalibrationData model = modelOf({kCameras[3]});
  model.setK(0, 1e-6f);
  const BhCalibrationData before = model;
  ASSERT_TRUE(model.shiftImage(0, 3, -2));
  for (const BtPoint& p : {BtPoint(0, 0, 0), BtPoint(25, -25, 25), BtPoint(-30, 10, 40)}) {
    const float point[3] = {p.x, p.y, p.z};
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    before.projectToImage(point, 0, x0, y0);
    model.projectToImage(point, 0, x1, y1);
    EXPECT_NEAR(x1, x0 + 3, 1e-3);
    EXPECT_NEAR(y1, y0 - 2, 1e-3);
  }
  // K has to go to 0, since a later applyK with a non-zero K would rebuild the lens with its
  // centre at 256 and undo the shift. The strength lives on in RADIAL1, and the centre moves to
  // 256 + 3 and 256 - 2.
  EXPECT_EQ(model.extra[0].K, 0.0f);
  EXPECT_EQ(model.extra[0].distortion.RADIAL1, 1e-6f);
  EXPECT_EQ(model.extra[0].distortion.CENTER_X, 259.0f);
  EXPECT_EQ(model.extra[0].distortion.CENTER_Y, 254.0f);
  model.applyK(0);  // K 0: the shifted lens stays
  EXPECT_EQ(model.extra[0].distortion.CENTER_X, 259.0f);
}

// --- Copying, clearing, frames ----------------------------------------------------------

TEST_F(CalibrationDataTest, CopyCameraTakesDltLensRegionAndNameButNotFrames) {
  BhCalibrationData source = modelOf({kCameras[3], kCameras[0]});
  source.setCameraCount(3);  // camera 3 without DLT
  source.setK(0, 1e-6f);
  source.extra[0].region = ImageRegion(1, 2, 3, 4);
  source.extra[0].name = "D";
  source.frameDLTs[0].append(toArray(kCameras[1].dlt));
  source.extra[2].name = "empty";

  BhCalibrationData model = modelOf({kCameras[0], kCameras[1]});
  // The destination comes first: camera 1 of the model receives camera 0 of the source, which is
  // D.
  model.copyCamera(1, source, 0);
  EXPECT_TRUE(model.hasDLT(1));
  EXPECT_EQ(currentDlt(model, 1), kCameras[3].dlt);
  expectVector(model.position[1], 10, 20, -100, "recomputed vectors");
  EXPECT_EQ(model.extra[1].K, 1e-6f);
  EXPECT_EQ(model.extra[1].distortion.RADIAL1, 1e-6f);
  EXPECT_EQ(model.extra[1].region, ImageRegion(1, 2, 3, 4));
  EXPECT_STREQ(model.extra[1].name.c_str(), "D");
  // The source camera has one frame DLT, so the 0 shows that frame lists are left out of the copy.
  EXPECT_EQ(model.frameCount(1), 0);

  // A camera without a DLT leaves no vectors of the former one behind.
  model.copyCamera(0, source, 2);
  EXPECT_FALSE(model.hasDLT(0));
  EXPECT_EQ(currentDlt(model, 0), std::vector<float>(11, 0.0f));
  expectVector(model.position[0], 0, 0, 0, "no DLT");
  expectVector(model.principal[0], 0, 0, 0, "no DLT");
  EXPECT_STREQ(model.extra[0].name.c_str(), "empty");

  // Within one model.
  model.copyCamera(0, model, 1);
  // Source and destination belong to the same object here, so the copy must not clear or resize
  // anything it still has to read.
  EXPECT_EQ(currentDlt(model, 0), kCameras[3].dlt);
  EXPECT_STREQ(model.extra[0].name.c_str(), "D");
}

TEST_F(CalibrationDataTest, DisableAllCamerasAndEmptiness) {
  BhCalibrationData model;
  EXPECT_TRUE(model.isEmpty());
  model.setCameraCount(2);
  EXPECT_TRUE(model.isEmpty());
  model.frameDLTs[1].append(toArray(kCameras[0].dlt));
  // isEmpty looks at the frame lists as well as at hasDLT, so a model that holds only frames still
  // counts as having data.
  EXPECT_FALSE(model.isEmpty()) << "a frame list without hasDLT";
  model.frameDLTs[1].clear();
  model.setDLT(0, toArray(kCameras[3].dlt));
  EXPECT_FALSE(model.isEmpty());

  model.frameDLTs[0].append(toArray(kCameras[3].dlt));
  model.setK(0, 1e-6f);
  model.disableAllCameras();
  EXPECT_TRUE(model.isEmpty());
  // hasDLT is a state of its own and not derived from the coefficients each time: they stay in
  // place below while the camera counts as having none.
  EXPECT_FALSE(model.hasDLT(0));
  EXPECT_EQ(model.frameCount(0), 0);
  EXPECT_EQ(currentDlt(model, 0), kCameras[3].dlt);
  expectVector(model.position[0], 10, 20, -100, "vectors stay");
  EXPECT_EQ(model.extra[0].K, 1e-6f);
  float origin[3], direction[3];
  // The vectors are still valid numbers, so rays and visibility must depend on hasDLT and not on
  // the vectors being non-zero.
  EXPECT_FALSE(model.pixelToRay(origin, direction, 0, 256, 256));
  EXPECT_FALSE(model.isVisible(kTarget, 0));
}

TEST_F(CalibrationDataTest, StoreFrameDltAppendsOrOverwrites) {
  BhCalibrationData model = modelOf({kCameras[0]});
  // Stores the camera's current DLT under a frame number counted from 1. To fill a list, set a DLT
  // and store it, in turn.
  ASSERT_TRUE(model.storeFrameDLT(0, 1));  // count + 1 on an empty list
  model.setDLT(0, toArray(kCameras[1].dlt));
  ASSERT_TRUE(model.storeFrameDLT(0, 2));
  model.setDLT(0, toArray(kCameras[2].dlt));
  ASSERT_TRUE(model.storeFrameDLT(0, 3));
  ASSERT_EQ(model.frameCount(0), 3);

  model.setDLT(0, toArray(kCameras[3].dlt));
  // Frame 1 exists, so its entry is replaced and the count stays 3. The entries of frames 2 and 3
  // must not move.
  ASSERT_TRUE(model.storeFrameDLT(0, 1));
  EXPECT_EQ(model.frameCount(0), 3);
  const std::vector<float> expected[] = {kCameras[3].dlt, kCameras[1].dlt, kCameras[2].dlt};
  for (int frame = 0; frame < 3; ++frame) {
    const BtDArray<float>& entry = model.frameDLTs[0][frame];
    ASSERT_EQ(entry.count(), 11);
    EXPECT_EQ(std::vector<float>(entry.begin(), entry.end()), expected[frame]) << frame + 1;
  }

  // Frames outside 1 .. count + 1 are refused.
  for (int frame : {0, -1, 5, 1000000}) {
    EXPECT_FALSE(model.storeFrameDLT(0, frame)) << frame;
    EXPECT_EQ(model.frameCount(0), 3) << frame;
  }
}

// --- Writing one frame -----------------------------------------------------------------

TEST_F(CalibrationDataTest, TableForAFrameHoldsOneFixedDltPerCamera) {
  CalibrationFileData source;
  source.setCameraCount(2);
  for (int camera : {0, 3, 4}) source.frameDLTs[0].append(toArray(kCameras[camera].dlt));
  source.setCameraDLT(1, toArray(kCameras[1].dlt));
  source.extra[1].name = "fixed";
  source.extra[1].K = 1e-6f;
  BhCalibrationData model(source);
  // Frame 3 is selected on purpose. The table must follow the frame asked for, so the result for
  // frame 2 has to be camera D and not the selected E.
  model.selectFrame(3);

  CalibrationFileData table;
  table.setCameraCount(2);
  table.frameDLTs[0].append(toArray(kCameras[2].dlt));  // stale frames are dropped
  const struct {
    int frame;
    int expectedCamera;
  } cases[] = {{2, 3}, {0, 0}, {1, 0}, {99, 4}};
  for (const auto& c : cases) {
    // The table is reused from case to case, so each call must replace the DLT left by the one
    // before.
    model.toFileDataForFrame(&table, c.frame);
    ASSERT_EQ(table.cameraCount, 2);
    BtDArray<float> dlt;
    table.getCameraDLT(dlt, 0);
    // The frame's DLT arrives as the camera's fixed DLT. Camera 1 has no frames and passes on its
    // own DLT for any frame number.
    EXPECT_EQ(std::vector<float>(dlt.begin(), dlt.end()), kCameras[c.expectedCamera].dlt)
        << "frame " << c.frame;
    table.getCameraDLT(dlt, 1);
    EXPECT_EQ(std::vector<float>(dlt.begin(), dlt.end()), kCameras[1].dlt);
    EXPECT_FALSE(table.anyCameraHasFrames());
    EXPECT_STREQ(table.extra[1].name.c_str(), "fixed");
    EXPECT_EQ(table.extra[1].K, 1e-6f);
  }
  // A null table is accepted and the call simply returns.
  model.toFileDataForFrame(nullptr, 1);  // nothing to fill

  std::ostringstream out;
  ASSERT_TRUE(writeCalibrationFile(table, out));
  // The table holds no frame lists, so the written text has no FRAME entry and describes a
  // calibration that does not change over time.
  EXPECT_EQ(out.str().find("FRAME"), std::string::npos);
}

}  // namespace

}  // namespace bh_calibration_data_test
