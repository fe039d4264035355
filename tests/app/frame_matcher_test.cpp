/*
 * Checks how target frames, either marker frames or the IMU frames of a master recording, are
 * paired with IMU poses interpolated at their times. The tests number frames, let a timer turn the
 * numbers into times, run the matcher with a recorder as callback, and compare what it collected
 * with poses worked out by hand. Targets before the first IMU frame are expected to be dropped,
 * and later ones to be served in order. The last group takes the serial walk as the reference and
 * requires the pool version to give the same poses bit for bit.
 */
#include "app/frame_matcher.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/imu_pose_estimator.h"
#include "tests/app/synthetic_imu_data.h"
#include "toolkit/numerics/bt_rotation.h"

namespace frame_matcher_test {

namespace {

using synthetic::distance;
using synthetic::makePose;
using synthetic::maxDifference;

// One callback as recorded. The poses are copies, so they can still be compared after the matcher
// has returned.
struct Match {
  long long target;
  Pose imuPose;
  Pose bodyPose;
};

// Appends in call order without any locking, so it suits the serial walk. The pool tests write to
// one slot per target instead.
template <class T>
class Recorder : public FrameMatcher::MatchedFrameFunction<T> {
 public:
  void operator()(const Pose& imuPose, const Pose& bodyPose, const T& target) override {
    // Reduces a target to its number, which lets marker and IMU targets share one Match type.
    matches.push_back(Match{targetFrameNumber(target), imuPose, bodyPose});
  }
  std::vector<Match> matches;
};

// Sets nothing but the number, because a target's time comes from its number and the timer.
MarkerFrame markerNumbered(int number) {
  MarkerFrame frame;
  frame.frameNumber = number;
  return frame;
}

// Keeps the numbers as given, gaps and negatives included, so a test can place targets before,
// between and after the IMU frames.
BtDArray<MarkerFrame> markersNumbered(std::initializer_list<int> numbers) {
  BtDArray<MarkerFrame> frames;
  for (int n : numbers) frames.append(markerNumbered(n));
  return frames;
}

// A pose counts as finite when its three translation and nine rotation entries are neither NaN nor
// infinite.
bool isFinite(const Pose& pose) {
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(pose.translation[i])) return false;
  }
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(pose.rotation[i])) return false;
  }
  return true;
}

// The timing table of the pairing tests: IMU frames 0-3 at 10 per second
// (times 0, 0.1, 0.2, 0.3), turning about z and moving along x.
BtDArray<BhIMUFrame> tableIMUFrames() {
  BtDArray<BhIMUFrame> frames;
  frames.append(synthetic::imuFrame(0, BtPoint(0, 0, 0.0f), BtPoint(0, 0, 0)));
  frames.append(synthetic::imuFrame(1, BtPoint(0, 0, 0.2f), BtPoint(1, 0, 0)));
  frames.append(synthetic::imuFrame(2, BtPoint(0, 0, 0.4f), BtPoint(2, 0, 0)));
  // The last step is twice as long as the earlier ones, in turn and in distance. A pose
  // interpolated at time 0.25 would lie at x = 3, clearly apart from this frame's x = 4.
  frames.append(synthetic::imuFrame(3, BtPoint(0, 0, 0.8f), BtPoint(4, 0, 0)));
  return frames;
}

// The fields are a start time, a rate and the number of the frame at that start time. IMU frame n
// thus lies at n / 10 and marker frame n at n / 20, so marker 2n falls exactly on IMU frame n.
constexpr IMUTimer kTableIMUTimer{0.0f, 10.0f, 0};
constexpr MarkerTimer kTableMarkerTimer{0.0f, 20.0f, 0};

TEST(FrameTimerTest, TimeOfAFrame) {
  const FrameTimer timer{1.5f, 4.0f, 10};
  EXPECT_EQ(timer.timeOf(10), 1.5f);
  // 1.5 + (12 - 10) / 4 = 2.0. Frame 8 below comes before the reference frame, so its offset is
  // negative: 1.5 - 2 / 4 = 1.0.
  EXPECT_EQ(timer.timeOf(12), 2.0f);
  EXPECT_EQ(timer.timeOf(8), 1.0f);
  // No overflow for extreme frame numbers.
  const FrameTimer far{0.0f, 1.0f, INT32_MIN};
  // The difference of the two numbers is 4294967295, which a 32-bit int cannot hold, so it has to
  // be formed in a wider type. Both sides are compared after rounding to float.
  EXPECT_EQ(far.timeOf(INT32_MAX), 4294967295.0f);
}

TEST(FrameMatcherTest, PairsTargetsWithInterpolatedPosesByTheTimingTable) {
  const BtDArray<BhIMUFrame> imu = tableIMUFrames();
  // Marker times: -0.1, -0.05 (skipped), 0, 0.05, 0.1, 0.15, 0.25, 0.45.
  const BtDArray<MarkerFrame> markers = markersNumbered({-2, -1, 0, 1, 2, 3, 5, 9});
  Recorder<MarkerFrameView> recorder;
  FrameMatcher::match(imu, markers, BhIMUCalibData::Calibration(), kTableIMUTimer,
                      kTableMarkerTimer, recorder, false);

  const Pose p0 = imuFramePose(imu[0]);
  const Pose p1 = imuFramePose(imu[1]);
  const Pose p3 = imuFramePose(imu[3]);
  // Of the eight targets, -2 and -1 lie before IMU time 0 and get no callback.
  ASSERT_EQ(recorder.matches.size(), 6u);
  const long long expectedTargets[] = {0, 1, 2, 3, 5, 9};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(recorder.matches[i].target, expectedTargets[i]);

  // At the first IMU time: the first frame's pose unchanged.
  EXPECT_EQ(recorder.matches[0].imuPose, p0);
  // Halfway between frames 0 and 1.
  EXPECT_LT(distance(recorder.matches[1].imuPose.translation, BtPoint(0.5f, 0, 0)), 1e-5f);
  // The turn is compared as a rotation vector, where half the way means half the length. Taking
  // the full turn from p1 itself keeps the check free of any sign convention.
  const BtPoint halfTurn = BtRotMatrixToRotationVector(recorder.matches[1].imuPose.rotation);
  EXPECT_NEAR(halfTurn.z, 0.5f * BtRotMatrixToRotationVector(p1.rotation).z, 1e-5f);
  // Exactly at frame 1: its pose.
  EXPECT_EQ(recorder.matches[2].imuPose, p1);
  // Halfway between frames 1 and 2.
  EXPECT_LT(distance(recorder.matches[3].imuPose.translation, BtPoint(1.5f, 0, 0)), 1e-4f);
  // Between the last two frames and after the last one: the last frame's pose.
  EXPECT_EQ(recorder.matches[4].imuPose, p3);
  // Marker 9 lies at 0.45, past IMU frame 3 at 0.3. The last pose is held there, not extrapolated.
  EXPECT_EQ(recorder.matches[5].imuPose, p3);
}

TEST(FrameMatcherTest, BodyPoseCarriesLocalsThroughBaseIMUAndWorld) {
  BhIMUCalibData::Calibration calibration;
  // Both calibration poses turn about mixed axes and shift, so a swapped order or a missing
  // inverse would change the result.
  calibration.basePose = makePose(BtPoint(0.3f, -0.1f, 0.2f), BtPoint(1, 2, 3));
  calibration.worldPose = makePose(BtPoint(0.0f, 0.5f, -0.4f), BtPoint(-10, 20, 5));
  const BtDArray<BhIMUFrame> imu = tableIMUFrames();
  // Times 0, 0.05 and 0.35: on the first IMU frame, between two frames and after the last one.
  const BtDArray<MarkerFrame> markers = markersNumbered({0, 1, 7});
  Recorder<MarkerFrameView> recorder;
  FrameMatcher::match(imu, markers, calibration, kTableIMUTimer, kTableMarkerTimer, recorder, false);
  ASSERT_EQ(recorder.matches.size(), 3u);
  for (const Match& match : recorder.matches) {
    // The chain starts with the inverse of basePose, goes on with the recorded IMU pose and ends
    // with worldPose. Building it from the recorded pose tests the composition apart from the
    // interpolation.
    const Pose expected = composePoses(
        composePoses(inversePose(calibration.basePose), match.imuPose), calibration.worldPose);
    EXPECT_LT(maxDifference(match.bodyPose.rotation, expected.rotation), 1e-6f);
    EXPECT_LT(distance(match.bodyPose.translation, expected.translation), 1e-5f);
  }
}

TEST(FrameMatcherTest, NoCallbackWithoutIMUFramesOrTargets) {
  Recorder<MarkerFrameView> recorder;
  FrameMatcher::match(BtDArray<BhIMUFrame>(), markersNumbered({0, 1}), BhIMUCalibData::Calibration(),
                      kTableIMUTimer, kTableMarkerTimer, recorder, false);
  FrameMatcher::match(tableIMUFrames(), BtDArray<MarkerFrame>(), BhIMUCalibData::Calibration(),
                      kTableIMUTimer, kTableMarkerTimer, recorder, false);
  // Both calls share the recorder, so a callback from either one would show here.
  EXPECT_TRUE(recorder.matches.empty());
}

TEST(FrameMatcherTest, SingleIMUFrameServesEveryTargetAtOrAfterIt) {
  BtDArray<BhIMUFrame> imu;
  imu.append(synthetic::imuFrame(4, BtPoint(0.1f, 0, 0), BtPoint(3, 0, 0)));  // time 0.4
  Recorder<MarkerFrameView> recorder;
  // Times 0.35 (skipped), 0.4, 0.5, 2.0.
  matchFrames(imu, markersNumbered({7, 8, 10, 40}), BhIMUCalibData::Calibration(), kTableIMUTimer,
              kTableMarkerTimer, recorder, false);
  ASSERT_EQ(recorder.matches.size(), 3u);
  // Marker 8 lies at 8 / 20 = 0.4, exactly on the IMU frame, and a target at that very time is
  // already served.
  EXPECT_EQ(recorder.matches[0].target, 8);
  // With no second frame to interpolate towards, the pose must be the frame's own, hence the exact
  // comparison.
  for (const Match& match : recorder.matches) EXPECT_EQ(match.imuPose, imuFramePose(imu[0]));
}

TEST(FrameMatcherTest, ARepeatedIMUFrameNumberGivesTheFirstOfThemAtItsTime) {
  BtDArray<BhIMUFrame> imu;
  imu.append(synthetic::imuFrame(0, BtPoint(0, 0, 0), BtPoint(0, 0, 0)));
  imu.append(synthetic::imuFrame(1, BtPoint(0, 0, 0.2f), BtPoint(1, 0, 0)));
  imu.append(synthetic::imuFrame(1, BtPoint(0, 0, 0.3f), BtPoint(2, 0, 0)));
  imu.append(synthetic::imuFrame(2, BtPoint(0, 0, 0.4f), BtPoint(3, 0, 0)));
  Recorder<MarkerFrameView> recorder;
  matchFrames(imu, markersNumbered({2}), BhIMUCalibData::Calibration(), kTableIMUTimer,
              kTableMarkerTimer, recorder, false);  // the target lies at time 0.1
  ASSERT_EQ(recorder.matches.size(), 1u);
  // Frames imu[1] and imu[2] share time 0.1, so the interval between them has no length. The tie
  // goes to the earlier entry, at x = 1 and not x = 2.
  EXPECT_EQ(recorder.matches[0].imuPose, imuFramePose(imu[1]));
}

TEST(FrameMatcherTest, DegenerateRatesEndAndGiveFinitePoses) {
  const BtDArray<MarkerFrame> markers = markersNumbered({0, 1, 2, 3});
  // With times formed as offset / rate, these rates leave them undefined, running backwards or all
  // equal. The walk must still come to an end, which the test shows by returning.
  for (float rate : {0.0f, NAN, -5.0f, INFINITY}) {
    SCOPED_TRACE(rate);
    Recorder<MarkerFrameView> recorder;
    matchFrames(tableIMUFrames(), markers, BhIMUCalibData::Calibration(), IMUTimer{0.0f, rate, 0},
                kTableMarkerTimer, recorder, false);
    // How many targets match is left open here. The bound says that no target is reported twice
    // over.
    EXPECT_LE(recorder.matches.size(), 4u);
    for (const Match& match : recorder.matches) EXPECT_TRUE(isFinite(match.imuPose));
    // Now the target timer has the odd rate while the IMU times are regular.
    Recorder<MarkerFrameView> targets;
    matchFrames(tableIMUFrames(), markers, BhIMUCalibData::Calibration(), kTableIMUTimer,
                MarkerTimer{0.0f, rate, 0}, targets, false);
    EXPECT_LE(targets.matches.size(), 4u);
  }
}

TEST(FrameMatcherTest, MasterIMUFramesAreTargetsTimedByTheirFrameNumber) {
  BtDArray<BhIMUFrame> master;
  // The master frames' own poses are all zero and play no part. As targets they count by number:
  // frame 101 lies at 0.05 + 1 / 20 = 0.1.
  master.append(synthetic::imuFrame(100, BtPoint(0, 0, 0), BtPoint(0, 0, 0)));  // time 0.05
  master.append(synthetic::imuFrame(101, BtPoint(0, 0, 0), BtPoint(0, 0, 0)));  // time 0.10
  Recorder<BhIMUFrame> recorder;
  FrameMatcher::match(tableIMUFrames(), master, BhIMUCalibData::Calibration(), kTableIMUTimer,
                      IMUTimer{0.05f, 20.0f, 100}, recorder, false);
  ASSERT_EQ(recorder.matches.size(), 2u);
  EXPECT_EQ(recorder.matches[0].target, 100);
  // Time 0.05 is halfway between IMU frame 0 at x = 0 and frame 1 at x = 1.
  EXPECT_LT(distance(recorder.matches[0].imuPose.translation, BtPoint(0.5f, 0, 0)), 1e-5f);
  EXPECT_EQ(recorder.matches[1].imuPose, imuFramePose(tableIMUFrames()[1]));
}

TEST(FrameMatcherTest, VerboseRecords) {
  BtDArray<BhIMUFrame> imu;
  BhIMUFrame first;
  first.frame = 0;
  first.timecode[0] = 1;
  first.timecode[1] = 2;
  first.timecode[2] = 3;
  first.timecode[3] = 4;
  // Positions are logged raw but enter the pose divided by ten: 10 here becomes the translation 1
  // in the log, and 30 below becomes 3.
  first.position[0] = 10.0f;
  imu.append(first);
  BhIMUFrame second;
  second.frame = 1;
  // With all four parts set to this marker value, the timecode prints as dashes.
  for (std::uint32_t& part : second.timecode) part = BhIMUFrame::kNoTimecodePart;
  // Comes out as 1.57084 radians, slightly more than a quarter turn, which is why the logged axes
  // hold -4.79658e-05 where an exact quarter turn would give zero.
  second.orientation[2] = 16384.0f;
  second.position[0] = 30.0f;
  second.mag[1] = 0.5f;
  imu.append(second);
  Recorder<MarkerFrameView> recorder;
  std::ostringstream log;
  // Marker times -0.05 (skipped) and 0.05.
  FrameMatcher::match(imu, markersNumbered({-1, 1}), BhIMUCalibData::Calibration(), kTableIMUTimer,
                      kTableMarkerTimer, recorder, true, log);
  EXPECT_EQ(recorder.matches.size(), 1u);
  // The text is compared whole, so wording, order and number format are all fixed. The skipped
  // target still logs its time. Marker 1 at 0.05 lies between the two frames, but the second is
  // the last one, so the final translation is 3 and not the midpoint 2. The default calibration
  // leaves the camera pose equal to the IMU pose.
  EXPECT_EQ(log.str(),
            "First IMU frame number: 0\n"
            "First IMU frame time: 0\n"
            "First Marker frame number: -1\n"
            "First Marker frame time: -0.05\n"
            "marker_time: -0.05\n"
            "marker_time: 0.05\n"
            "frame {\n"
            "  frame number: 0\n"
            "  timecode: 01:02:03:04\n"
            "  measurements {\n"
            "    orientation: 0 0 0\n"
            "    position: 10 0 0\n"
            "    mag: 0 0 0\n"
            "  }\n"
            "}\n"
            "after first update: imu_relative_pose {\n"
            "  TRANSLATION: 1 0 0\n"
            "  ROTATION {\n"
            "    ANGLES: 0 0 0\n"
            "    x_axis: 1 0 0\n"
            "    y_axis: 0 1 0\n"
            "    z_axis: 0 0 1\n"
            "  }\n"
            "}\n"
            "Beginning loop through IMU frames\n"
            "next_marker_time: 0.05\n"
            "current_imu_time: 0\n"
            "updated estimator at time: 0.1\n"
            "frame {\n"
            "  frame number: 1\n"
            "  timecode: --:--:--:--\n"
            "  measurements {\n"
            "    orientation: 0 0 16384\n"
            "    position: 30 0 0\n"
            "    mag: 0 0.5 0\n"
            "  }\n"
            "}\n"
            "after update: imu_relative_pose {\n"
            "  TRANSLATION: 3 0 0\n"
            "  ROTATION {\n"
            "    ANGLES: 0 0 1.57084\n"
            "    x_axis: -4.79658e-05 1 0\n"
            "    y_axis: -1 -4.79658e-05 0\n"
            "    z_axis: 0 0 1\n"
            "  }\n"
            "}\n"
            "final imu relative pose {\n"
            "  TRANSLATION: 3 0 0\n"
            "  ROTATION {\n"
            "    ANGLES: 0 0 1.57084\n"
            "    x_axis: -4.79658e-05 1 0\n"
            "    y_axis: -1 -4.79658e-05 0\n"
            "    z_axis: 0 0 1\n"
            "  }\n"
            "}\n"
            "final IMU pose {\n"
            "  TRANSLATION: 3 0 0\n"
            "  ROTATION {\n"
            "    ANGLES: 0 0 1.57084\n"
            "    x_axis: -4.79658e-05 1 0\n"
            "    y_axis: -1 -4.79658e-05 0\n"
            "    z_axis: 0 0 1\n"
            "  }\n"
            "}\n"
            "final camera pose {\n"
            "  TRANSLATION: 3 0 0\n"
            "  ROTATION {\n"
            "    ANGLES: 0 0 1.57084\n"
            "    x_axis: -4.79658e-05 1 0\n"
            "    y_axis: -1 -4.79658e-05 0\n"
            "    z_axis: 0 0 1\n"
            "  }\n"
            "}\n");
}

TEST(FrameMatcherTest, VerboseWithoutIMUFramesOnlyTimesTheTargets) {
  Recorder<MarkerFrameView> recorder;
  std::ostringstream log;
  FrameMatcher::match(BtDArray<BhIMUFrame>(), markersNumbered({1, 2}), BhIMUCalibData::Calibration(),
                      kTableIMUTimer, kTableMarkerTimer, recorder, true, log);
  // The header about the first frames is absent too, since there is no first IMU frame to
  // describe.
  EXPECT_EQ(log.str(), "marker_time: 0.05\nmarker_time: 0.1\n");
}

// --- The walk spread over a pool ------------------------------------------------------

bool sameBits(const Pose& a, const Pose& b) { return std::memcmp(&a, &b, sizeof(Pose)) == 0; }

// IMU frames of the smooth motion at the rate, numbered from 0.
BtDArray<BhIMUFrame> movingIMUFrames(int count, float rate) {
  BtDArray<BhIMUFrame> frames;
  for (int n = 0; n < count; ++n) {
    // Sampling the motion at n / rate ties the pose to the time that a timer starting at 0 with
    // the same rate gives frame n. Other rates then sample the same path more or less densely.
    const float t = static_cast<float>(n) / rate;
    frames.append(synthetic::imuFrame(n, synthetic::motionAngles(t), synthetic::motionTranslation(t)));
  }
  return frames;
}

// The walk's matches against those of forEachMatchedFrame on pools of 1 to
// 8 threads: the same targets, the same poses to the bit.
void expectSpreadWalkIsTheWalk(const BtDArray<BhIMUFrame>& imu, const MarkerFrames& targets,
                               const BhIMUCalibData::Calibration& calibration,
                               const IMUTimer& imuTimer, const MarkerTimer& markerTimer) {
  Recorder<MarkerFrameView> recorder;
  FrameMatcher::match(imu, targets, calibration, imuTimer, markerTimer, recorder, false);
  const int m = targets.count();
  // The walk skips targets at the front only, so its matches are the tail of the target list, and
  // the length of that tail gives the index of the first one served.
  const int expectedFirst = m - static_cast<int>(recorder.matches.size());
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    BtWorkerPool pool(threads);
    // One slot per target, sized beforehand: callbacks may come from several threads and in any
    // order, and each writes to its own slot, so no lock is needed.
    std::vector<std::optional<Match>> spread(m);
    const int first = forEachMatchedFrame(
        imu, targets, calibration, imuTimer, markerTimer, pool,
        [&](int k, const Pose& imuPose, const Pose& bodyPose) {
          // A filled slot would mean that the target was delivered twice. A failure here leaves
          // the callback, not the whole test.
          ASSERT_FALSE(spread[k].has_value());
          spread[k] = Match{targets[k].frameNumber, imuPose, bodyPose};
        });
    // The return value is the index of the first matched target. Without IMU frames it is the
    // target count, as no target has a match.
    EXPECT_EQ(first, imu.isEmpty() ? m : expectedFirst);
    // Targets before the first match must not reach the callback at all.
    for (int k = 0; k < expectedFirst; ++k) EXPECT_FALSE(spread[k].has_value()) << k;
    for (int k = expectedFirst; k < m; ++k) {
      ASSERT_TRUE(spread[k].has_value()) << k;
      // Match 0 of the walk belongs to target expectedFirst, hence the shift.
      const Match& walked = recorder.matches[k - expectedFirst];
      EXPECT_EQ(spread[k]->target, walked.target);
      // Comparing bits is stricter than comparing values: zeros of opposite sign differ, while
      // identical NaN entries still count as the same.
      EXPECT_TRUE(sameBits(spread[k]->imuPose, walked.imuPose)) << k;
      EXPECT_TRUE(sameBits(spread[k]->bodyPose, walked.bodyPose)) << k;
    }
  }
}

TEST(ForEachMatchedFrameTest, GivesTheWalksPosesToTheBitOnAnyPool) {
  BhIMUCalibData::Calibration calibration;
  calibration.basePose = synthetic::makePose(BtPoint(0.3f, -0.2f, 0.1f), BtPoint(1, 2, 3));
  calibration.worldPose = synthetic::makePose(BtPoint(-0.1f, 0.4f, 0.7f), BtPoint(-5, 4, 2));
  struct Case {
    const char* what;
    int imuFrames;
    float imuRate;
    int firstTarget;  // frame number, targets numbered on from it
    int targets;
    float markerRate;
  };
  // In the first case 60 targets precede time 0, and the last lies at 2439 / 120 = 20.325 s, after
  // the last IMU frame at 19.99 s. In the last case the final target is number -101, at -1.01 s,
  // so nothing is matched.
  const Case cases[] = {
      // Targets before the IMU's first frame and after its last one.
      {"cameras faster", 2000, 100.0f, -60, 2500, 120.0f},
      {"IMU faster", 3000, 240.0f, -5, 700, 50.0f},
      {"equal rates", 1500, 100.0f, 0, 1500, 100.0f},
      {"a single IMU frame", 1, 100.0f, -3, 600, 100.0f},
      {"no IMU frame", 0, 100.0f, 0, 600, 100.0f},
      {"every target before the IMU", 500, 100.0f, -900, 800, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BtDArray<MarkerFrame> targets;
    for (int k = 0; k < c.targets; ++k) targets.append(markerNumbered(c.firstTarget + k));
    // The frames and their timer share the rate, so the poses belong to the times they are matched
    // at.
    expectSpreadWalkIsTheWalk(movingIMUFrames(c.imuFrames, c.imuRate), targets, calibration,
                              IMUTimer{0.0f, c.imuRate, 0}, MarkerTimer{0.0f, c.markerRate, 0});
  }
}

TEST(ForEachMatchedFrameTest, RepeatedFrameNumbersAndDegenerateRatesAsTheWalk) {
  BtDArray<BhIMUFrame> repeated = movingIMUFrames(900, 100.0f);
  // Twenty frames now share the time 3.0, and the next one follows at 3.2. Target 330 at 330 / 110
  // = 3.0 falls right on the repeats, and targets 331 to 351 fall into the gap behind them.
  for (int i = 300; i < 320; ++i) repeated[i].frame = 300;
  BtDArray<MarkerFrame> targets;
  for (int k = 0; k < 800; ++k) targets.append(markerNumbered(k));
  const BhIMUCalibData::Calibration calibration;
  expectSpreadWalkIsTheWalk(repeated, targets, calibration, IMUTimer{0.0f, 100.0f, 0},
                            MarkerTimer{0.0f, 110.0f, 0});
  // No particular result is expected for these rates, just that the pool version agrees with the
  // walk on which targets match and on their poses.
  for (float rate : {0.0f, NAN, -5.0f, INFINITY}) {
    SCOPED_TRACE(rate);
    // The frames are still sampled at 100 per second. The odd rate goes into the timer alone,
    // first on the IMU side and then on the target side.
    expectSpreadWalkIsTheWalk(movingIMUFrames(700, 100.0f), targets, calibration,
                              IMUTimer{0.0f, rate, 0}, MarkerTimer{0.0f, 100.0f, 0});
    expectSpreadWalkIsTheWalk(movingIMUFrames(700, 100.0f), targets, calibration,
                              IMUTimer{0.0f, 100.0f, 0}, MarkerTimer{0.0f, rate, 0});
  }
}

}  // namespace

}  // namespace frame_matcher_test
