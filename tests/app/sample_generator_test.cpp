// The sample generator's imperfections, faults and shaped motions: each
// changes only what it names, so the truth a capture is made from stays
// exact.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "samples/generator/sample_capture.h"
#include "toolkit/numerics/bt_rotation.h"

namespace sample_generator_test {

namespace {

sample::SampleCaptureOptions oneIMU(int motion) {
  sample::SampleCaptureOptions options;
  options.imus = {sample::SampleIMU{"A", sample::knownCalibration(0)}};
  options.duration = 2.0f;
  options.motion = motion;
  return options;
}

struct Files {
  std::string raw, str, imu;
};

Files filesOf(const sample::SampleCaptureOptions& options) {
  const sample::SampleCapture capture(options);
  EXPECT_TRUE(capture.ok());
  return Files{sample::readFile(capture.path("take.raw")), sample::readFile(capture.path("take.str")),
               sample::readFile(capture.path("take.imu"))};
}

// The stream times take.str records for the IMU (stream 2), in order.
std::vector<double> imuStamps(const std::string& stream) {
  std::vector<double> stamps;
  std::istringstream lines(stream.substr(stream.find("---\n") + 4));
  double time = 0;
  int id = 0;
  int frame = 0;
  while (lines >> time >> id >> frame) {
    if (id == 2) stamps.push_back(time);
  }
  return stamps;
}

// The three orientation columns of each take.imu line.
std::vector<std::vector<double>> angleColumns(const std::string& data) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(data);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("A:", 0) != 0) continue;
    std::istringstream fields(line);
    std::string frame, timecode;
    std::vector<double> angles(3);
    fields >> frame >> timecode >> angles[0] >> angles[1] >> angles[2];
    rows.push_back(angles);
  }
  return rows;
}

double degrees(const BtRotMatrix& a, const BtRotMatrix& b) {
  double trace = 0;
  for (int i = 0; i < 9; ++i) trace += static_cast<double>(a[i]) * b[i];
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

}  // namespace

// The stamp clock's drift leaves the first stamp where it was and spreads
// the others by 1 + d from it; the markers and IMU data do not change.
TEST(SampleGeneratorTest, ClockDriftStretchesOnlyTheIMUStampsFromTheFirst) {
  const sample::SampleCaptureOptions right = oneIMU(0);
  sample::SampleCaptureOptions drifting = right;
  drifting.imuClockDrift = 0.05;
  const Files a = filesOf(right);
  const Files b = filesOf(drifting);
  EXPECT_EQ(a.raw, b.raw);
  EXPECT_EQ(a.imu, b.imu);
  const std::vector<double> rightStamps = imuStamps(a.str);
  const std::vector<double> driftStamps = imuStamps(b.str);
  ASSERT_EQ(rightStamps.size(), driftStamps.size());
  ASSERT_GT(rightStamps.size(), 200u);
  EXPECT_EQ(rightStamps[0], driftStamps[0]);
  for (std::size_t k = 1; k < rightStamps.size(); ++k) {
    EXPECT_NEAR(driftStamps[k] - driftStamps[0], (rightStamps[k] - rightStamps[0]) * 1.05, 2e-6);
  }
}

// Faulty columns exchange or negate the first angle column of the IMU data
// and change nothing else.
TEST(SampleGeneratorTest, ColumnFaultsSwapOrNegateTheFirstAngleColumn) {
  const Files right = filesOf(oneIMU(0));
  const std::vector<std::vector<double>> rows = angleColumns(right.imu);
  ASSERT_FALSE(rows.empty());
  for (const sample::ColumnFault fault : {sample::ColumnFault::kSwapped, sample::ColumnFault::kNegated}) {
    sample::SampleCaptureOptions options = oneIMU(0);
    options.columnFault = fault;
    const Files faulty = filesOf(options);
    EXPECT_EQ(right.raw, faulty.raw);
    EXPECT_EQ(right.str, faulty.str);
    const std::vector<std::vector<double>> faultyRows = angleColumns(faulty.imu);
    ASSERT_EQ(rows.size(), faultyRows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::vector<double> expected =
          fault == sample::ColumnFault::kSwapped
              ? std::vector<double>{rows[k][1], rows[k][0], rows[k][2]}
              : std::vector<double>{-rows[k][0], rows[k][1], rows[k][2]};
      ASSERT_EQ(expected, faultyRows[k]) << "line " << k;
    }
  }
}

// Another take's IMU data are the data of the same motion recorded from a
// later time, beside this take's markers and stream timing.
TEST(SampleGeneratorTest, AnotherTakesIMUDataAreThoseOfTheMotionLater) {
  sample::SampleCaptureOptions options = oneIMU(sample::kWalkingMotion);
  options.otherTakeStart = 40.0f;
  sample::SampleCaptureOptions later = oneIMU(sample::kWalkingMotion);
  later.motionStart = 40.0f;
  const Files right = filesOf(oneIMU(sample::kWalkingMotion));
  const Files other = filesOf(options);
  EXPECT_EQ(right.raw, other.raw);
  EXPECT_EQ(right.str, other.str);
  EXPECT_NE(right.imu, other.imu);
  EXPECT_EQ(filesOf(later).imu, other.imu);
}

// A loose mount turns the IMU on the body by at most the amplitude about
// each axis, and by more than nothing.
TEST(SampleGeneratorTest, MountWobbleTurnsTheIMUByAtMostItsAmplitude) {
  sample::SampleCaptureOptions options = oneIMU(0);
  options.mountWobbleDegrees = 2.0f;
  const Files right = filesOf(oneIMU(0));
  const Files loose = filesOf(options);
  EXPECT_EQ(right.raw, loose.raw);
  EXPECT_EQ(right.str, loose.str);
  const std::vector<std::vector<double>> a = angleColumns(right.imu);
  const std::vector<std::vector<double>> b = angleColumns(loose.imu);
  ASSERT_EQ(a.size(), b.size());
  static constexpr int kIMUAxes[3] = {3, 2, 1};
  const auto rotation = [](const std::vector<double>& row) {
    float angles[3];
    for (int i = 0; i < 3; ++i) angles[i] = static_cast<float>(row[i] / 32767.0 * std::numbers::pi);
    BtRotMatrix m;
    return BtEulerAnglesToRotMatrix(m, angles, kIMUAxes);
  };
  double largest = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    largest = std::max(largest, degrees(rotation(a[k]), rotation(b[k])));
  }
  EXPECT_GT(largest, 1.0);
  EXPECT_LE(largest, 2.0 * std::sqrt(3.0) + 0.01);
}

// The shaped motions: a swing turns about its pivot, which stays put; the
// turns without sway turn about the vertical alone; the shape's frequency
// sets the swing's period.
TEST(SampleGeneratorTest, ShapedMotionsSwingAboutTheirPivotAndTurnAboutTheVertical) {
  struct Case {
    int motion;
    double pivotHeight;
  };
  for (const Case c : {Case{sample::kArmSwingMotion, 30.0}, Case{sample::kPendulumMotion, 60.0}}) {
    SCOPED_TRACE(c.motion);
    const sample::MotionShape shape{0.8, 3.0};
    const BtPoint pivot(0.0f, 0.0f, static_cast<float>(c.pivotHeight));
    for (const double t : {0.0, 0.3, 1.1, 7.9}) {
      const BhIMUCalibData::Pose pose = sample::bodyPose(t, c.motion, shape);
      const BtPoint moved = pose.rotation.multiplyRowVector(pivot) + pose.translation;
      EXPECT_NEAR(BtLength(moved - pivot), 0.0, 1e-4);
    }
    const sample::MotionShape still{0.8, 0.0};
    const double period = 1.0 / 0.8;
    EXPECT_LT(degrees(sample::bodyPose(0.4, c.motion, still).rotation,
                      sample::bodyPose(0.4 + period, c.motion, still).rotation),
              0.05);  // float matrices: the angle between equal ones reads up to ~0.03°
    EXPECT_GT(degrees(sample::bodyPose(0.4, c.motion, still).rotation,
                      sample::bodyPose(0.4 + period / 4, c.motion, still).rotation),
              10.0);
  }
  for (const int motion : {sample::kTurnInPlaceMotion, sample::kTurntableMotion}) {
    SCOPED_TRACE(motion);
    for (const double t : {0.7, 2.2, 13.0}) {
      const BtRotMatrix level = sample::bodyPose(t, motion, sample::MotionShape{}).rotation;
      EXPECT_NEAR(level[8], 1.0, 1e-6);  // the vertical stays vertical
      EXPECT_GT(degrees(level, sample::bodyPose(0.0, motion).rotation), 1.0);
      const BtRotMatrix swaying = sample::bodyPose(t, motion, sample::MotionShape{0.0, 5.0}).rotation;
      EXPECT_LT(swaying[8], 1.0 - 1e-5);
      EXPECT_LE(degrees(level, swaying), 5.0 * std::sqrt(2.0) + 0.01);
    }
  }
}

// The spread layout places the markers 6-20 units from the body's origin
// and changes nothing but the markers; the default is the compact layout.
TEST(SampleGeneratorTest, SpreadLayoutPlacesTheMarkersFromSixToTwentyUnitsOut) {
  const double distances[sample::kMaxMarkers] = {6.0, 8.944, 11.489, 14.0, 16.882, 20.0};
  for (int k = 0; k < sample::kMaxMarkers; ++k) {
    EXPECT_NEAR(BtLength(sample::markerLocal(k, sample::MarkerLayout::kSpread)), distances[k],
                1e-3);
    const BtPoint compact = sample::markerLocal(k);
    EXPECT_TRUE(BtLength(compact) > 8.7 && BtLength(compact) < 12.1) << k;
  }
  sample::SampleCaptureOptions options = oneIMU(0);
  options.markerCount = sample::kMaxMarkers;
  EXPECT_EQ(options.markerLayout, sample::MarkerLayout::kCompact);
  const Files compact = filesOf(options);
  options.markerLayout = sample::MarkerLayout::kSpread;
  const sample::SampleCapture spread(options);
  EXPECT_EQ(sample::readFile(spread.path("take.bdf")),
            "Kel Model File\nv1.00\n0    ; # of cameras\n1    ; # of bodies\n hips\n"
            "  1.000000    0.000000    0.000000\n"
            "  0.000000    1.000000    0.000000\n"
            "  0.000000    0.000000    1.000000\n"
            "  0.000000    0.000000    0.000000\n"
            "6    ; # of real points\n"
            "  1   6   0   0\n  2   0   8   4\n  3   -4   -4   10\n"
            "  4   12   4   -6\n  5   -14   8   -5\n  6   0   -16   -12\n"
            "0    ; # of fixed points \n0    ; # of double points\n0    ; # of artificial pairs\n");
  EXPECT_NE(sample::readFile(spread.path("take.raw")), compact.raw);
  EXPECT_EQ(sample::readFile(spread.path("take.str")), compact.str);
  EXPECT_EQ(sample::readFile(spread.path("take.imu")), compact.imu);
}

namespace {

// The smallest difference (degrees, of the rotation vectors) between the
// pose at t and the pose at t + shift turned 180° about the vertical, over
// shifts from 0.45 s to 0.65 s.
double halfCycleMismatch(int motion, double t) {
  const BtPoint now = BtRotMatrixToRotationVector(sample::bodyPose(t, motion).rotation);
  const BtPoint turned(-now.x, -now.y, now.z);
  double best = 1e9;
  for (double shift = 0.45; shift <= 0.65; shift += 0.0005) {
    const BtPoint later = BtRotMatrixToRotationVector(sample::bodyPose(t + shift, motion).rotation);
    best = std::min(best, static_cast<double>(BtLength(later - turned)) * 180.0 / std::numbers::pi);
  }
  return best;
}

}  // namespace

// Half a gait cycle on, the steady walk repeats itself turned 180° about the
// vertical to a few hundredths of a degree; the walking motion is degrees off.
TEST(SampleGeneratorTest, SteadyWalkRepeatsItselfTurnedHalfACycleOn) {
  double steadyWorst = 0.0;
  double walkingWorst = 0.0;
  for (const double t : {0.3, 2.9, 6.1, 11.7, 17.2}) {
    steadyWorst = std::max(steadyWorst, halfCycleMismatch(sample::kSteadyWalkingMotion, t));
    walkingWorst = std::max(walkingWorst, halfCycleMismatch(sample::kWalkingMotion, t));
  }
  EXPECT_LT(steadyWorst, 0.1);
  EXPECT_GT(walkingWorst, 1.0);
  // Its turns stay within 2.4° about the horizontal and 3.1° about the
  // vertical axis.
  for (double t = 0.0; t < 20.0; t += 0.05) {
    const BtPoint turn =
        BtRotMatrixToRotationVector(sample::bodyPose(t, sample::kSteadyWalkingMotion).rotation);
    EXPECT_LE(std::hypot(turn.x, turn.y) * 180.0 / std::numbers::pi, 2.4 * std::sqrt(2.0));
    EXPECT_LE(std::fabs(turn.z) * 180.0 / std::numbers::pi, 3.1 + 1e-3);
  }
}

}  // namespace sample_generator_test
