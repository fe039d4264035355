#include "app/part_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/pose_fit.h"
#include "tests/app/synthetic_imu_data.h"

namespace part_fit_test {

namespace {

// A take of IMU frames at 100 per second from 0 s and marker frames at 50
// per second over its first `seconds`, the markers placed by the truth's
// calibration from the IMU's pose wanderAmplitude · sin(2π t / 4 s) seconds
// after the marker frame's time t (0: the take's own data, on one clock),
// each marker moved a little off its place (the measurements' noise).
// Until stillUntil, the body holds still.
struct WanderingTake {
  BtDArray<BhIMUFrame> imuFrames;
  MarkerFrames markerFrames;
  BtDArray<Vector> locals = synthetic::bodyLocals();
  CalibrationEstimate truth;

  WanderingTake(float seconds, float wanderAmplitude, float stillUntil = 0.0f) {
    truth.imu_calib.basePose = synthetic::makePose(BtPoint(0.3f, -0.2f, 0.5f), BtPoint(2, 1, -1));
    truth.imu_calib.worldPose =
        synthetic::makePose(BtPoint(-0.1f, 0.4f, 0.2f), BtPoint(100, 50, 20));
    truth.imu_calib.frameRate = 100.0f;
    truth.marker_timer = MarkerTimer{0.0f, 50.0f, 0};
    const auto angles = [stillUntil](float t) {
      return synthetic::motionAngles(std::max(t, stillUntil));
    };
    const int imuCount = static_cast<int>(seconds * 100.0f) + 1;
    for (int n = 0; n < imuCount; ++n) {
      const float t = n / 100.0f;
      imuFrames.append(synthetic::imuFrame(n, angles(t), synthetic::motionTranslation(t)));
    }
    BtDArray<MarkerFrame> frames;
    for (int f = 0; f <= static_cast<int>(seconds * 50.0f); ++f) {
      const float t = f / 50.0f;
      const float at = t + wanderAmplitude * std::sin(2.0f * 3.14159265f * t / 4.0f);
      const Pose imuPose = imuFramePose(
          synthetic::imuFrame(0, angles(at), synthetic::motionTranslation(at)));
      const Pose body = composePoses(
          composePoses(inversePose(truth.imu_calib.basePose), imuPose), truth.imu_calib.worldPose);
      MarkerFrame frame = synthetic::markerFrame(f, body, locals);
      for (int m = 0; m < frame.positions.count(); ++m) {
        frame.positions[m].x += 0.05f * std::sin(7.3f * f + 1.1f * m);
        frame.positions[m].y += 0.05f * std::sin(5.9f * f + 2.3f * m);
        frame.positions[m].z += 0.05f * std::sin(6.7f * f + 0.7f * m);
      }
      frames.append(frame);
    }
    markerFrames = MarkerFrames(frames);
  }

  BtDArray<PartClock> clocks() const {
    return partClocks(imuFrames, markerFrames, locals, truth, 10);
  }
};

}  // namespace

// Data on the markers' own clock move no part's own time; data whose time
// wanders against the markers by 0.1 s, as another take's does, move some
// part's beyond the tolerance, and lose most of that part's cost there.
TEST(PartClocksTest, OneClockMovesNoPartAWanderingClockMovesSomeFar) {
  const BtDArray<PartClock> one = WanderingTake(12.0f, 0.0f).clocks();
  ASSERT_EQ(one.count(), kFitParts);
  for (const PartClock& clock : one) {
    EXPECT_LT(std::fabs(clock.timeMove), 0.001f);
    EXPECT_GT(clock.costShare, 0.99f);
  }
  const BtDArray<PartClock> wandering = WanderingTake(12.0f, 0.1f).clocks();
  ASSERT_EQ(wandering.count(), kFitParts);
  int far = 0;
  for (const PartClock& clock : wandering) {
    if (std::fabs(clock.timeMove) > kToleranceTime && clock.costShare < 0.5f) ++far;
  }
  EXPECT_GT(far, 0);
}

// Parts under a second (a take under 8 s) are not judged, nor frames none
// of which the IMU's data cover.
TEST(PartClocksTest, ShortTakesAndUnmatchedFramesAreNotJudged) {
  EXPECT_TRUE(WanderingTake(6.0f, 0.1f).clocks().isEmpty());
  WanderingTake late(12.0f, 0.0f);
  late.truth.imu_frame_zero_time = 100.0f;
  EXPECT_TRUE(late.clocks().isEmpty());
}

// Where the body holds still over the take's first parts, a time moved so
// far that the IMU's data no longer cover a part's frames leaves them
// unmatched and their cost out of the part's average: such a move is not
// the part's own clock, and the part keeps the estimate's time.
TEST(PartClocksTest, APartSlidingOffTheIMUDataKeepsTheEstimatesTime) {
  const BtDArray<PartClock> clocks = WanderingTake(12.0f, 0.0f, 4.5f).clocks();
  ASSERT_EQ(clocks.count(), kFitParts);
  for (const PartClock& clock : clocks) EXPECT_LT(std::fabs(clock.timeMove), 0.001f);
}

// The poses fitted with the time and FRAME_RATE held: turned off the truth
// by a few degrees, both rotations come back to it; the time and the rate
// stay exactly as given, also where the time is off.
TEST(PosesFittedTest, BothRotationsComeBackTheTimeAndRateAreHeld) {
  const WanderingTake take(12.0f, 0.0f);
  const BhIMUCalibData::Calibration& truth = take.truth.imu_calib;
  CalibrationEstimate turned = take.truth;
  turned.imu_calib.basePose.rotation =
      BtRotationVectorToRotMatrix(BtPoint(0.05f, 0.0f, -0.03f)) * truth.basePose.rotation;
  turned.imu_calib.worldPose.rotation =
      BtRotationVectorToRotMatrix(BtPoint(0.0f, -0.04f, 0.05f)) * truth.worldPose.rotation;
  const CalibrationEstimate fitted =
      posesFitted(take.imuFrames, take.markerFrames, take.locals, turned, 10);
  EXPECT_LT(angleBetween(fitted.imu_calib.basePose.rotation, truth.basePose.rotation), 0.005f);
  EXPECT_LT(angleBetween(fitted.imu_calib.worldPose.rotation, truth.worldPose.rotation), 0.005f);
  EXPECT_EQ(fitted.imu_frame_zero_time, turned.imu_frame_zero_time);
  EXPECT_EQ(fitted.imu_calib.frameRate, turned.imu_calib.frameRate);

  CalibrationEstimate late = turned;
  late.imu_frame_zero_time += 0.01f;
  late.imu_calib.frameRate = 100.2f;
  const CalibrationEstimate held =
      posesFitted(take.imuFrames, take.markerFrames, take.locals, late, 10);
  EXPECT_EQ(held.imu_frame_zero_time, late.imu_frame_zero_time);
  EXPECT_EQ(held.imu_calib.frameRate, late.imu_calib.frameRate);
}

}  // namespace part_fit_test
