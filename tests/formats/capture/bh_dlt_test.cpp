/*
 * Exercises the set of DLT cameras stored as one array per coefficient, together with the vectors
 * derived from them. Most tests fill the coefficients through dltOf, which also computes each
 * camera's centre, image steps and principal point; the tests then compare these with closed
 * forms, cast rays from them or turn them back into coefficients. The remaining tests resize and
 * clear the set and move it through file tables and calibration files, where values narrow to
 * float and per-frame DLTs are dropped. Vectors do not follow a change of coefficients until they
 * are computed again.
 */
#include "formats/capture/bh_dlt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/formats/capture/bh_calibration_test_support.h"
#include "toolkit/core/error_chain.h"

namespace bh_dlt_test {

namespace {

using calibration_test::chainMessages;
using calibration_test::fixturePath;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Vec {
  double x, y, z;
};

// Closed-form cameras: DLT, centre O, A, B and the point O + W.
struct DltCamera {
  const char* name;
  std::vector<double> dlt;
  // With O the centre, the ray through image point (x, y) runs along W + A (x - 256) + B (256 -
  // y), where W is principalPoint - position.
  Vec position, xStep, yStep, principalPoint;
};

// Each entry can be verified with the DLT formula at O + W, where the image point must be (256,
// 256). For D, the point (10, 20, 0) gives the numerators -10 + 10 = 0 and 20 - 20 = 0 over the
// denominator 1. For E, the point (0, 0, -200) has the denominator -2 + 1 = -1.
const DltCamera kCameras[] = {
    {"A at (0, 0, -100) looking along +z",
     {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.01},
     {0, 0, -100},
     {-1, 0, 0},
     {0, 1, 0},
     {0, 0, 0}},
    {"B at (-100, 0, 0) looking along +x",
     {0, 0, 1, 0, 0, 1, 0, 0, 0.01, 0, 0},
     {-100, 0, 0},
     {0, 0, 1},
     {0, 1, 0},
     {0, 0, 0}},
    // L4 = 1 and L8 = -2 carry the factor 10: the centre is (10, 20, -100).
    {"D off axis",
     {-1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 0.01},
     {10, 20, -100},
     {-1, 0, 0},
     {0, 1, 0},
     {10, 20, 0}},
    // Positive determinant: the matrix is negated, W points backwards.
    {"E mirrored",
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.01},
     {0, 0, -100},
     {-1, 0, 0},
     {0, -1, 0},
     {0, 0, -200}},
};

// A camera without a closed form, rotated and off axis.
const std::vector<double> kGenericDlt = {-0.9,  0.1,    0.2,   1.5,   0.05, 1.1,
                                         -0.3,  -2.2,   0.001, -0.002, 0.009};

// The order matters: the count sizes the arrays, the coefficients are written straight into them,
// and the vectors are computed last from the finished coefficients. A row of eleven zeros stands
// for a camera without a DLT.
BhDlt_t dltOf(const std::vector<std::vector<double>>& cameras) {
  BhDlt_t dlt;
  dlt.setCameraCount(static_cast<std::int64_t>(cameras.size()));
  for (size_t camera = 0; camera < cameras.size(); ++camera) {
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      // Storage is by coefficient first and camera second, so a camera's DLT is spread over eleven
      // arrays; coefficients(i) is the array of L(i + 1).
      dlt.coefficients(i)[static_cast<int>(camera)] = cameras[camera][i];
    }
  }
  dlt.computeCameraVectors();
  return dlt;
}

std::vector<double> coefficientsOf(const BhDlt_t& dlt, int camera) {
  std::vector<double> values;
  for (int i = 0; i < kDltCoefficientCount; ++i) values.push_back(dlt.coefficients(i)[camera]);
  return values;
}

// The image position of a world point by the DLT formula.
void project(const std::vector<double>& l, const double p[3], double& x, double& y) {
  // The denominator is zero on the focal plane through the camera centre, so callers must pass
  // points off that plane.
  const double c = l[8] * p[0] + l[9] * p[1] + l[10] * p[2] + 1;
  x = (l[0] * p[0] + l[1] * p[1] + l[2] * p[2] + 10 * l[3]) / c + 256;
  // Image y runs downwards, hence the subtraction. With camera A the point (-44, 56, 0) has
  // denominator 1 and lands at x = 44 + 256 = 300, y = 256 - 56 = 200.
  y = 256 - (l[4] * p[0] + l[5] * p[1] + l[6] * p[2] + 10 * l[7]) / c;
}

// Tolerance 1e-9 for double cameras; 1e-4 where a coefficient was a float
// (0.01f puts the centre 2e-6 off).
void expectVec(const BhDlt_t::Double3& actual, const Vec& expected, const std::string& what,
               double tolerance = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

class DltTest : public ::testing::Test {
 protected:
  // Several tests compare the whole message chain, so leftovers from an earlier test would make
  // them fail.
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }
};

// --- Camera vectors and rays -------------------------------------------------------

TEST_F(DltTest, CameraVectorsOfClosedFormCameras) {
  for (const DltCamera& c : kCameras) {
    // Each camera gets a set of its own, so its vectors are found at index 0.
    const BhDlt_t dlt = dltOf({c.dlt});
    expectVec(dlt.position[0], c.position, std::string(c.name) + " position");
    expectVec(dlt.xStep[0], c.xStep, std::string(c.name) + " xStep");
    expectVec(dlt.yStep[0], c.yStep, std::string(c.name) + " yStep");
    expectVec(dlt.principalPoint[0], c.principalPoint, std::string(c.name) + " O + W");
    EXPECT_TRUE(dlt.hasDLT(0)) << c.name;
    EXPECT_TRUE(dlt.hasVectors(0)) << c.name;
  }
}

// Numerators and denominator all vanish at the centre O, so along a ray they scale by the same
// factor s, which cancels out. That is why points behind the camera (s = -3) project to the same
// image point, and why s = 0, a division of zero by zero, is left out.
TEST_F(DltTest, EveryPointOfARayProjectsBackToItsImagePoint) {
  std::vector<std::vector<double>> dlts;
  for (const DltCamera& c : kCameras) dlts.push_back(c.dlt);
  // The generic camera has no hand-made vectors to compare with; projecting its rays back checks
  // them without any.
  dlts.push_back(kGenericDlt);
  const BhDlt_t dlt = dltOf(dlts);
  for (int camera = 0; camera < static_cast<int>(dlts.size()); ++camera) {
    for (float x : {10.0f, 256.0f, 300.5f, 511.0f}) {
      for (float y : {0.0f, 256.0f, 439.0f}) {
        const BtPoint d = dlt.rayDirection(camera, x, y);
        // position holds doubles, so the world points keep the centre's full precision.
        const BhDlt_t::Double3& o = dlt.position[camera];
        for (double s : {-3.0, 0.25, 2.0}) {
          const double point[3] = {o.x + s * d.x, o.y + s * d.y, o.z + s * d.z};
          double px = 0, py = 0;
          project(dlts[camera], point, px, py);
          ASSERT_NEAR(px, x, 1e-3) << "camera " << camera << " s " << s;
          ASSERT_NEAR(py, y, 1e-3) << "camera " << camera << " s " << s;
        }
      }
    }
  }
  // Camera A by hand: W + A u + B v = (0, 0, 100) + (-1, 0, 0) 44 + (0, 1, 0) 56.
  const BtPoint a = dlt.rayDirection(0, 300, 200);
  EXPECT_EQ(a, BtPoint(-44, 56, 100));
}

TEST_F(DltTest, RaysIgnoreTheLens) {
  BhDlt_t dlt = dltOf({kCameras[0].dlt});
  const BtPoint plain = dlt.rayDirection(0, 356, 256);
  dlt.extra[0].K = 1e-6f;
  dlt.extra[0].distortion = LensDistortion(1e-6f);
  EXPECT_EQ(dlt.rayDirection(0, 356, 256), plain);
  // Here u = 356 - 256 = 100 and v = 0, so the ray is (0, 0, 100) + 100 * (-1, 0, 0).
  EXPECT_EQ(plain, BtPoint(-100, 0, 100));
}

TEST_F(DltTest, CameraWithoutCoefficientsHasZeroVectorsAndRays) {
  BhDlt_t dlt = dltOf({kCameras[0].dlt, std::vector<double>(11, 0.0)});
  EXPECT_FALSE(dlt.hasDLT(1));
  EXPECT_FALSE(dlt.hasVectors(1));
  // Without vectors a ray has no direction; the zero vector is the result callers have to expect.
  EXPECT_EQ(dlt.rayDirection(1, 300, 100), BtPoint(0, 0, 0));
  expectVec(dlt.position[1], {0, 0, 0}, "position");
  expectVec(dlt.principalPoint[1], {0, 0, 0}, "O + W");

  // Recomputing after the coefficients are gone clears stale vectors.
  for (int i = 0; i < kDltCoefficientCount; ++i) dlt.coefficients(i)[0] = 0.0;
  // Writing to the coefficient arrays does not touch the vectors, so the old ones would remain
  // without this call.
  dlt.computeCameraVectors();
  EXPECT_FALSE(dlt.hasVectors(0));

  // A NaN coefficient counts as a DLT, a NaN vector component as vectors.
  dlt.L7[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(dlt.hasDLT(1));
  // The coefficient goes back to zero so that the next check concerns the vectors alone.
  dlt.L7[1] = 0.0;
  dlt.yStep[1].z = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(dlt.hasVectors(1));
}

// --- DLT from vectors ----------------------------------------------------------------

TEST_F(DltTest, DltFromVectorsGivesTheCoefficientsBack) {
  std::vector<std::vector<double>> dlts;
  for (const DltCamera& c : kCameras) dlts.push_back(c.dlt);
  dlts.push_back(kGenericDlt);
  BhDlt_t dlt = dltOf(dlts);
  for (int camera = 0; camera < static_cast<int>(dlts.size()); ++camera) {
    // Overwriting with 99 exposes any coefficient that the conversion fails to write.
    for (int i = 0; i < kDltCoefficientCount; ++i) dlt.coefficients(i)[camera] = 99.0;
    ASSERT_TRUE(dlt.setDLTFromVectors(camera)) << camera;
    const std::vector<double> back = coefficientsOf(dlt, camera);
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      EXPECT_NEAR(back[i], dlts[camera][i], 1e-12) << "camera " << camera << " L" << i + 1;
    }
  }
}

TEST_F(DltTest, DltFromVectorsOfDegenerateCameras) {
  BhDlt_t dlt = dltOf({kCameras[0].dlt, kCameras[0].dlt, std::vector<double>(11, 0.0)});

  // A camera at the world origin: its focal plane holds the origin, which a
  // DLT (denominator constant 1) cannot express. Refused, coefficients kept.
  dlt.position[0] = {0, 0, 0};
  // Both points move by 100 along z, so W is still (0, 0, 100) and the refusal is due to the
  // position alone: the denominator would be 0.01 z, with no constant to scale to 1.
  dlt.principalPoint[0] = {0, 0, 100};
  EXPECT_FALSE(dlt.setDLTFromVectors(0));
  EXPECT_EQ(coefficientsOf(dlt, 0), kCameras[0].dlt);

  // Singular vectors: A and B parallel.
  dlt.yStep[1] = {-2, 0, 0};
  // With A = (-1, 0, 0) and B = (-2, 0, 0) the image axes span a line, so the vectors cannot be
  // inverted.
  EXPECT_FALSE(dlt.setDLTFromVectors(1));
  EXPECT_EQ(coefficientsOf(dlt, 1), kCameras[0].dlt);

  // No vectors: no DLT.
  for (int i = 0; i < kDltCoefficientCount; ++i) dlt.coefficients(i)[2] = 5.0;
  // An empty camera is a valid input, so the call succeeds and replaces the 5s with zeros. A true
  // result therefore does not mean that the camera has a DLT; hasDLT tells that.
  EXPECT_TRUE(dlt.setDLTFromVectors(2));
  EXPECT_EQ(coefficientsOf(dlt, 2), std::vector<double>(11, 0.0));
}

// --- Size and clearing -----------------------------------------------------------------

TEST_F(DltTest, CameraCountAndClear) {
  BhDlt_t dlt = dltOf({kCameras[0].dlt, kCameras[2].dlt});
  dlt.extra[1].K = 0.5f;
  dlt.extra[1].distortion.RADIAL2 = 0.25f;
  dlt.extra[1].distortion.CENTER_X = 250;
  dlt.extra[1].region = ImageRegion(1, 2, 3, 4);
  dlt.extra[1].name = "side";

  CameraExtraParameters& cleared = dlt.clearCamera(1);
  // The returned reference is the camera's own entry in extra, so a caller can go on to fill it in
  // place.
  EXPECT_EQ(&cleared, &dlt.extra[1]);
  EXPECT_FALSE(dlt.hasDLT(1));
  EXPECT_FALSE(dlt.hasVectors(1));
  // Clearing drops the DLT, the vectors and the distortion, whose centre returns to 256, but keeps
  // K, the region and the name.
  EXPECT_EQ(cleared.K, 0.5f);
  EXPECT_EQ(cleared.distortion.RADIAL1, 0.0f);
  EXPECT_EQ(cleared.distortion.RADIAL2, 0.0f);
  EXPECT_EQ(cleared.distortion.CENTER_X, 256.0f);
  EXPECT_EQ(cleared.region, ImageRegion(1, 2, 3, 4));
  EXPECT_STREQ(cleared.name.c_str(), "side");
  EXPECT_TRUE(dlt.hasDLT(0));

  // Shrinking and growing again must yield fresh cameras: the K, region and name that camera 1
  // still held may not reappear, while camera 0 survives.
  dlt.setCameraCount(1);
  dlt.setCameraCount(3);
  EXPECT_EQ(dlt.cameraCount, 3);
  EXPECT_EQ(dlt.L11.count(), 3);
  EXPECT_EQ(dlt.principalPoint.count(), 3);
  EXPECT_TRUE(dlt.hasDLT(0));
  for (int camera = 1; camera < 3; ++camera) {
    EXPECT_FALSE(dlt.hasDLT(camera));
    EXPECT_FALSE(dlt.hasVectors(camera));
    EXPECT_EQ(dlt.extra[camera].K, 0.0f);
    EXPECT_TRUE(dlt.extra[camera].name.isNull());
    EXPECT_TRUE(dlt.extra[camera].region.isNone());
    EXPECT_EQ(dlt.extra[camera].distortion.SCALE_Y, 1.0f);
  }
  // A negative count is treated as zero and empties the set.
  dlt.setCameraCount(-4);
  EXPECT_EQ(dlt.cameraCount, 0);
  EXPECT_EQ(dlt.extra.count(), 0);
}

// --- Tables and files --------------------------------------------------------------------

TEST_F(DltTest, TableTakeOverKeepsOnlyFixedCoefficients) {
  CalibrationFileData table;
  table.setCameraCount(2);
  BtDArray<float> dltA;
  for (double v : kCameras[0].dlt) dltA.append(static_cast<float>(v));
  table.setCameraDLT(0, dltA);
  table.extra[0].K = 1e-6f;
  table.extra[0].name = "front";
  // Camera 1 gets a frame DLT but no fixed one, so it must arrive without a DLT while its region
  // is still taken over.
  table.frameDLTs[1].append(dltA);
  table.extra[1].region = ImageRegion(0, 512, 0, 440);

  BhDlt_t dlt;
  dlt.setFromFileData(table);
  ASSERT_EQ(dlt.cameraCount, 2);
  // 0.01f widens to about 0.00999999978, which differs from the double 0.01, so the comparison
  // needs the cast.
  EXPECT_EQ(dlt.L11[0], static_cast<double>(0.01f));  // widened, not re-rounded
  EXPECT_EQ(dlt.extra[0].K, 1e-6f);
  EXPECT_STREQ(dlt.extra[0].name.c_str(), "front");
  expectVec(dlt.position[0], {0, 0, -100}, "vectors computed", 1e-4);
  EXPECT_FALSE(dlt.hasDLT(1));
  EXPECT_FALSE(dlt.hasVectors(1));
  EXPECT_EQ(dlt.extra[1].region, ImageRegion(0, 512, 0, 440));

  BhDlt_t plain;
  plain.fromFileData(table);
  // fromFileData copies the coefficients without deriving vectors, whereas setFromFileData above
  // does both.
  EXPECT_FALSE(plain.hasVectors(0));

  // Back into the same, filled table: the frames are gone and camera 1 is
  // written with its (zero) fixed coefficients.
  dlt.L4[1] = 1.0 / 3;
  dlt.toFileData(table);
  EXPECT_EQ(table.cameraCount, 2);
  EXPECT_EQ(table.frameDLTs[1].count(), 0);
  // Narrowing the double 1/3 gives the float nearest to it, which is what 1.0f / 3 yields, so
  // exact equality holds.
  EXPECT_EQ(table.L4[1], 1.0f / 3);
  EXPECT_EQ(table.L11[0], 0.01f);
  EXPECT_STREQ(table.extra[0].name.c_str(), "front");
}

TEST_F(DltTest, ReadsAFileKeepingOnlyFixedCoefficients) {
  BhDlt_t dlt;
  ASSERT_TRUE(readDltFile(fixturePath("calib_two_cameras.cal").c_str(), dlt));
  EXPECT_THAT(chainMessages(), IsEmpty());
  ASSERT_EQ(dlt.cameraCount, 2);
  EXPECT_EQ(dlt.L1[0], -1.0);
  EXPECT_EQ(dlt.extra[0].K, 1e-6f);
  EXPECT_STREQ(dlt.extra[0].name.c_str(), "camA");
  // Reading also computes the vectors; no separate call is needed before the position is used.
  expectVec(dlt.position[0], {0, 0, -100}, "camera 1", 1e-4);
  // Camera 2 has frame DLTs only.
  EXPECT_FALSE(dlt.hasDLT(1));
  EXPECT_FALSE(dlt.hasVectors(1));
  EXPECT_EQ(dlt.extra[1].region, ImageRegion(0, 512, 0, 440));
}

TEST_F(DltTest, FailedReadsLeaveTheCamerasAsTheyWere) {
  BhDlt_t dlt;
  // The set is filled first, so that a failed read has something to damage.
  ASSERT_TRUE(readDltFile(fixturePath("calib_four_cameras.cal").c_str(), dlt));
  ASSERT_EQ(dlt.cameraCount, 4);

  const std::string missing = fixturePath("calib_missing.cal");
  EXPECT_FALSE(readDltFile(missing.c_str(), dlt));
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: Cannot open calibration data file '" + missing + "'."));

  // Without this the message about the missing file would still be in the chain and break the next
  // exact comparison.
  globalErrorChain.clear();
  const std::string bad = fixturePath("calib_bad_frame.cal");
  EXPECT_FALSE(readDltFile(bad.c_str(), dlt));
  // Newest first means outermost first: the file, then the block being read, and last the original
  // cause.
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: Unable to read calibration file '" + bad + "'.",
                          "E: Error reading FRAME parameters in camera 1.",
                          "E: Camera frames must be in order."));

  EXPECT_EQ(dlt.cameraCount, 4);
  EXPECT_STREQ(dlt.extra[3].name.c_str(), "D");
  // The file fails part of the way through, yet coefficients, names and vectors of the earlier
  // read must all survive, not a mixture of both files.
  expectVec(dlt.position[3], {10, 20, -100}, "camera D kept", 1e-4);
}

TEST_F(DltTest, WritesAFileOfFixedDlts) {
  BhDlt_t dlt = dltOf({kCameras[2].dlt, std::vector<double>(11, 0.0)});
  dlt.L11[0] = 0.01;  // narrowed to 0.01f, written with nine digits
  dlt.extra[0].name = "D";
  dlt.extra[0].K = 1e-6f;
  dlt.extra[1].region = ImageRegion(0, 512, 0, 440);

  calibration_test::ScratchDir dir;
  const std::string path = dir.path("dlt.cal");
  ASSERT_TRUE(writeDltFile(path.c_str(), dlt));
  EXPECT_THAT(chainMessages(), IsEmpty());
  // Camera 2 has no DLT but still gets a block of eleven zeros. An unset name, a zero K and an
  // unset region produce no entry, which is why the two blocks differ in shape.
  EXPECT_EQ(calibration_test::readFile(path),
            "Kel Camera Calibration File\n"
            "v1.00\n"
            "CAMERA {\n"
            "  NAME: D\n"
            "  DLT {\n"
            "    -1\n    0\n    0\n    1\n    0\n    1\n    0\n    -2\n    0\n    0\n"
            "    0.00999999978\n"
            "  }\n"
            "  K: 1e-06\n"
            "}\n"
            "CAMERA {\n"
            "  DLT {\n"
            "    0\n    0\n    0\n    0\n    0\n    0\n    0\n    0\n    0\n    0\n    0\n"
            "  }\n"
            "  IMAGE_REGION {\n"
            "    LEFT_EDGE_X: 0\n"
            "    RIGHT_EDGE_X: 512\n"
            "    TOP_EDGE_Y: 0\n"
            "    BOTTOM_EDGE_Y: 440\n"
            "  }\n"
            "}\n");

  BhDlt_t back;
  ASSERT_TRUE(readDltFile(path.c_str(), back));
  ASSERT_EQ(back.cameraCount, 2);
  // Nine significant digits are enough to identify a float, so the value comes back exactly.
  EXPECT_EQ(back.L11[0], static_cast<double>(0.01f));
  expectVec(back.position[0], {10, 20, -100}, "read back", 1e-4);
  // The block of zeros reads back as a camera without a DLT, so that state survives the round
  // trip.
  EXPECT_FALSE(back.hasDLT(1));

  EXPECT_FALSE(writeDltFile("/nonexistent-dir/dlt.cal", dlt));
  // The general failure comes first and its reason, the missing parent directory, second.
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: File \"/nonexistent-dir/dlt.cal\" is unwritable.",
                          "E: Parent directory \"/nonexistent-dir\" does not exist."));
}

}  // namespace

}  // namespace bh_dlt_test
