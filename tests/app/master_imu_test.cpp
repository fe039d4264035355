/*
 * Builds a synthetic capture in which a second IMU rides on the master with known BASE_POSE,
 * WORLD_POSE and clock, then checks that the code under test recovers them. The tests climb from
 * the bottom up: pairing poses at master times, fitting both poses at a given time, searching for
 * the time, and the whole calibration that ends in a time offset. The last two feed input that
 * can't be matched and expect the start time to stay put. Each test makes its own MasterCapture,
 * so no state passes between them.
 */
#include "app/master_imu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>

#include "app/pose_fit.h"
#include "tests/app/synthetic_imu_data.h"
#include "toolkit/numerics/bt_rotation.h"

namespace master_imu_test {

namespace {

using synthetic::distance;
using synthetic::makePose;
using synthetic::maxDifference;

// Searching backwards from position 0 can match only at the start of the line, so a prefix further
// along isn't counted. A last line without a newline still counts.
int countLinesStartingWith(const std::string& text, const std::string& prefix) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// The master's raw pose (before its WORLD_POSE) at time t.
Pose masterRawPose(float t) {
  // The half-speed motion and the angle codes must stay the same as for the master frames built in
  // MasterCapture; otherwise the two IMUs would follow different motions and no fixed BASE and
  // WORLD could relate them.
  const BtPoint angles = synthetic::motionAngles(0.5f * t);
  const float codes[3] = {synthetic::imuAngleCode(angles.x), synthetic::imuAngleCode(angles.y),
                          synthetic::imuAngleCode(angles.z)};
  return Pose{synthetic::motionTranslation(0.5f * t), imuAnglesToRotMatrix(codes)};
}

// A capture without optical data: the master IMU at 50 frames per second
// from frame 500 at time 0, and an IMU mounted with a known BASE_POSE and
// WORLD_POSE relative to the master, at 100 frames per second, whose frame
// 20 lies at time 0.123 on the master's clock.
struct MasterCapture {
  // Deliberately off the master's grid: master times are multiples of 0.02 and IMU times are
  // 0.123, 0.133 and so on, so no IMU frame falls exactly on a master frame.
  static constexpr float kIMUZeroTime = 0.123f;
  static constexpr float kIMURate = 100.0f;

  BhIMUCalibData::Calibration masterCalibration;
  // Time at the reference frame, frame rate, reference frame: frame 507 lies at 0 + 7 / 50 = 0.14.
  IMUTimer masterTimer{0.0f, 50.0f, 500};
  BtDArray<BhIMUFrame> masterFrames;
  BtDArray<BhIMUFrame> imuFrames;
  Pose base = makePose(BtPoint(0.4f, -0.3f, 0.2f), BtPoint(1, -2, 0.5f));
  Pose world = makePose(BtPoint(-0.2f, 0.1f, 0.9f), BtPoint(30, 40, -10));

  MasterCapture() {
    // Set before the IMU loop below, which builds this pose into every IMU frame.
    masterCalibration.worldPose = makePose(BtPoint(0.1f, 0.2f, -0.3f), BtPoint(5, 5, 5));
    for (int m = 0; m < 150; ++m) {
      const float t = m / 50.0f;
      const BtPoint angles = synthetic::motionAngles(0.5f * t);
      masterFrames.append(synthetic::imuFrame(500 + m, angles, synthetic::motionTranslation(0.5f * t)));
    }
    // The master's world pose M = inverse(BASE) then I then WORLD, so the
    // IMU pose is I = BASE then M then inverse(WORLD).
    for (int n = 20; n < 340; ++n) {
      // Runs from 0.123 to 3.313, past the last master frame at 2.98, so only the start of the
      // master's capture lacks IMU data.
      const float t = (n - 20) / kIMURate + kIMUZeroTime;
      // Evaluates the motion at the IMU's own time instead of reading masterFrames, so the IMU
      // frames carry no error from the master's coarser sampling.
      const Pose masterWorld = composePoses(masterRawPose(t), masterCalibration.worldPose);
      const Pose imu = composePoses(composePoses(base, masterWorld), inversePose(world));
      imuFrames.append(synthetic::imuFrameOfPose(n, imu));
    }
  }
};

TEST(MasterIMUTest, CollectsMasterWorldPosesAndIMUPosesAtMasterTimes) {
  const MasterCapture capture;
  BtDArray<Pose> imuPoses;
  BtDArray<Pose> masterPoses;
  imuPoses.append(Pose());  // replaced, not appended to
  const IMUTimer imuTimer{MasterCapture::kIMUZeroTime, MasterCapture::kIMURate, 20};
  collectMasterAndIMUPoses(imuPoses, masterPoses, capture.imuFrames, capture.masterFrames,
                           capture.masterTimer, imuTimer, capture.masterCalibration);
  // Master frames from time 0.123 on: frame 7 (0.14) to the last.
  ASSERT_EQ(masterPoses.count(), 150 - 7);
  // The arrays are parallel: entry i of both belongs to the same master frame.
  ASSERT_EQ(imuPoses.count(), masterPoses.count());
  const Pose firstMaster =
      composePoses(imuFramePose(capture.masterFrames[7]), capture.masterCalibration.worldPose);
  // Exact, because the master's pose is taken at its own frame. The IMU's pose is wanted at 0.14,
  // which is 1.7 frames after frame 20 and so between two frames; hence the tolerances below.
  EXPECT_EQ(masterPoses[0], firstMaster);
  // The IMU pose at the master's time maps onto the master pose.
  const Pose predicted =
      composePoses(composePoses(inversePose(capture.base), imuPoses[0]), capture.world);
  EXPECT_LT(maxDifference(predicted.rotation, firstMaster.rotation), 1e-3f);
  EXPECT_LT(distance(predicted.translation, firstMaster.translation), 1e-2f);
}

TEST(MasterIMUTest, FitAtTheTrueTimeRecoversBothPoses) {
  const MasterCapture capture;
  BtRotMatrix baseRotation;
  BtRotMatrix worldRotation;
  BtPoint baseTranslation;
  BtPoint worldTranslation;
  // The true clock is passed in, so this checks the pose fit apart from the time search. The four
  // results come back through the last arguments.
  const std::pair<float, float> errors = fitAgainstMaster(
      capture.imuFrames, capture.masterFrames,
      IMUTimer{MasterCapture::kIMUZeroTime, MasterCapture::kIMURate, 20}, capture.masterTimer,
      capture.masterCalibration, baseRotation, worldRotation, baseTranslation, worldTranslation);
  EXPECT_LT(maxDifference(baseRotation, capture.base.rotation), 2e-4f);
  EXPECT_LT(maxDifference(worldRotation, capture.world.rotation), 2e-4f);
  EXPECT_LT(distance(baseTranslation, capture.base.translation), 0.01f);
  EXPECT_LT(distance(worldTranslation, capture.world.translation), 0.01f);
  EXPECT_LT(errors.first, 0.01f);   // translation error
  EXPECT_LT(errors.second, 1e-4f);  // rotation error
}

TEST(MasterIMUTest, MinimisingTheTimeFindsTheIMUClock) {
  const MasterCapture capture;
  // Starts three IMU frames late. No frame number is passed with t, which stands for the time of
  // the first IMU frame, here frame 20; the search overwrites it.
  float t = MasterCapture::kIMUZeroTime + 0.03f;
  std::ostringstream out;
  minimizeMasterTime(capture.imuFrames, capture.masterFrames, capture.masterTimer,
                     capture.masterCalibration, MasterCapture::kIMURate, t, out);
  EXPECT_NEAR(t, MasterCapture::kIMUZeroTime, 1e-4f);
  const std::string text = out.str();
  EXPECT_GE(countLinesStartingWith(text, "rotation error: "), 1);
  // Equal counts mean that every printed line is an error record; the check above keeps empty
  // output from passing.
  EXPECT_EQ(countLinesStartingWith(text, "rotation error: "),
            std::count(text.begin(), text.end(), '\n'));
}

TEST(MasterIMUTest, TheMasterRoadGivesTheCalibrationAndTheTimeOffset) {
  const MasterCapture capture;
  const float initial = MasterCapture::kIMUZeroTime - 0.02f;
  std::ostringstream out;
  const MasterCalibration result =
      calibrateAgainstMaster(capture.imuFrames, capture.masterFrames, capture.masterTimer,
                             capture.masterCalibration, MasterCapture::kIMURate, initial, out);
  const BhIMUCalibData::Calibration& calibration = result.calibration;
  // The offset is the time found less the initial one: 0.123 - 0.103 = 0.02, positive when the
  // search moves later.
  EXPECT_NEAR(calibration.timeOffset, 0.02f, 1e-4f);
  EXPECT_EQ(calibration.frameRate, MasterCapture::kIMURate);  // never changed
  EXPECT_EQ(calibration.magScale[0], 1.0f);
  EXPECT_EQ(calibration.magOffset[2], 0.0f);
  EXPECT_LT(maxDifference(calibration.basePose.rotation, capture.base.rotation), 2e-4f);
  EXPECT_LT(maxDifference(calibration.worldPose.rotation, capture.world.rotation), 2e-4f);
  EXPECT_LT(distance(calibration.basePose.translation, capture.base.translation), 0.01f);
  EXPECT_LT(distance(calibration.worldPose.translation, capture.world.translation), 0.01f);
  EXPECT_LT(result.rotationError, 1e-4f);
  EXPECT_LT(result.translationError, 0.01f);
}

TEST(MasterIMUTest, AClockThatAgreesEndsNearAZeroTimeOffset) {
  const MasterCapture capture;
  std::ostringstream out;
  const MasterCalibration result = calibrateAgainstMaster(
      capture.imuFrames, capture.masterFrames, capture.masterTimer, capture.masterCalibration,
      MasterCapture::kIMURate, MasterCapture::kIMUZeroTime, out);
  EXPECT_NEAR(result.calibration.timeOffset, 0.0f, 1e-4f);
}

TEST(MasterIMUTest, WithoutOverlapNothingMovesAndTheErrorsAreMax) {
  const MasterCapture capture;
  // The cast gives both list entries one pointer type, which the braced list needs. Null stands
  // for the pass with no frames.
  for (const BtDArray<BhIMUFrame>* imu : {&capture.imuFrames, static_cast<const BtDArray<BhIMUFrame>*>(nullptr)}) {
    const BtDArray<BhIMUFrame> none;
    const BtDArray<BhIMUFrame>& frames = imu != nullptr ? *imu : none;
    // IMU frames far after every master frame, beyond the reach of the line
    // search (or none at all): nothing matches.
    const float start = imu != nullptr ? 1e5f : 0.5f;
    float t = start;
    std::ostringstream out;
    minimizeMasterTime(frames, capture.masterFrames, capture.masterTimer, capture.masterCalibration,
                       MasterCapture::kIMURate, t, out);
    // Exact comparison: a failed search must hand back the very value it was given, not one close
    // to it.
    EXPECT_EQ(t, start);
    EXPECT_EQ(out.str(), "");
    const MasterCalibration result =
        calibrateAgainstMaster(frames, capture.masterFrames, capture.masterTimer,
                               capture.masterCalibration, MasterCapture::kIMURate, start, out);
    // FLT_MAX tells the caller that no fit was made, while the offset stays exactly 0 because the
    // time never left its start.
    EXPECT_EQ(result.rotationError, FLT_MAX);
    EXPECT_EQ(result.translationError, FLT_MAX);
    EXPECT_EQ(result.calibration.timeOffset, 0.0f);
  }
}

TEST(MasterIMUTest, NumberlessRatesEnd) {
  const MasterCapture capture;
  // The frames of one side have no finite times: the cost does not depend on
  // t, every search fails and t stays where it was.
  for (float rate : {NAN, 0.0f}) {
    SCOPED_TRACE(rate);
    float t = 0.1f;
    std::ostringstream out;
    minimizeMasterTime(capture.imuFrames, capture.masterFrames, capture.masterTimer,
                       capture.masterCalibration, rate, t, out);
    EXPECT_EQ(t, 0.1f);
    // The second search spoils the master's rate instead, on a copy since the capture is const,
    // and goes on from the t the first one left.
    IMUTimer masterTimer = capture.masterTimer;
    masterTimer.frame_rate = rate;
    minimizeMasterTime(capture.imuFrames, capture.masterFrames, masterTimer,
                       capture.masterCalibration, MasterCapture::kIMURate, t, out);
    EXPECT_EQ(t, 0.1f);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace

}  // namespace master_imu_test
