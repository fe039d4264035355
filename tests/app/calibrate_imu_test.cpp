#include "app/calibrate_imu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/imu_pose_estimator.h"
#include "app/optical_cost.h"
#include "tests/app/synthetic_imu_data.h"
#include "tests/support/test_support.h"
#include "toolkit/numerics/bt_rotation.h"

namespace calibrate_imu_test {

namespace {

using synthetic::distance;
using synthetic::makePose;
using synthetic::maxDifference;

using nadlet_test::messages;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

int countLinesStartingWith(const std::string& text, const std::string& prefix) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (startsWith(line, prefix)) ++count;
  }
  return count;
}

// The first line that begins with prefix after its leading blanks, without
// them.
std::string firstTrimmedLine(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (startsWith(trimmed, prefix)) return trimmed;
  }
  return "";
}

// The body of the first top-level block named name in text, from its
// "name {" line to its unindented "}" line.
std::string blockBody(const std::string& text, const std::string& name) {
  const std::size_t open = text.find(name + " {\n");
  if (open == std::string::npos) return "";
  const std::size_t begin = open + name.size() + 3;
  const std::size_t end = text.find("\n}\n", begin);
  return end == std::string::npos ? "" : text.substr(begin, end + 1 - begin);
}

void appendNamed(AllIMUData& data, const char* name, const BhIMUFrame& frame) {
  data.frames.append(AllIMUData::NamedFrame{BtStr(name), frame});
}

IMUStreamTiming imuStream(BhFrameTime first, BhFrameTime last) {
  IMUStreamTiming timing;
  timing.span.extend(first);
  timing.span.extend(last);
  return timing;
}

// --- Small pieces ----------------------------------------------------------------------------

TEST(TimeOffsetFromRangesTest, FirstIMUFrameTimeLessTheStreamDifference) {
  const FrameTimeRange imu{BhFrameTime{20, 109.5}, BhFrameTime{339, 112.69}};
  const FrameTimeRange markers{BhFrameTime{1, 110.0}, BhFrameTime{141, 112.8}};
  // Frame 20 at (20 − 10) / 100 − 0.3 = −0.2; the streams differ by −0.5.
  EXPECT_FLOAT_EQ(timeOffsetFromRanges(imu, markers, IMUTimer{-0.3f, 100.0f, 10}), 0.3f);
  EXPECT_FLOAT_EQ(timeOffsetFromRanges(imu, markers, IMUTimer{-0.7f, 100.0f, 0}), -0.0f);
}

// The start refusal names both starts; where one lies within 0.05 s of the
// stamps' start it blames the motion, not the stamps, and a start that
// rounds to zero is shown without a sign. Given an estimate, it does not
// advise giving one.
TEST(AmbiguousStartMessageTest, NamesBothStartsAndBlamesTheStampsOrTheMotion) {
  const std::string tooFarOff =
      " s from the stream stamps: the stamps are too far off to tell which. Correct the stream "
      "timing or give an estimate.";
  const std::string repeats =
      " s from the stream stamps: its motion repeats itself too closely for the data to tell "
      "which. Give an estimate, or record motion that repeats itself less.";
  const std::string tooFarOffWithEstimate =
      " s from the stream stamps: the stamps are too far off to tell which, and the estimate "
      "given does not tell either. Correct the stream timing.";
  const std::string repeatsWithEstimate =
      " s from the stream stamps: its motion repeats itself too closely for the data to tell "
      "which, and the estimate given does not tell either. Record motion that repeats itself "
      "less.";
  const std::string head = "IMU hips fits the marker data about as well with its start ";
  struct Case {
    float found, rival;
    bool estimateGiven;
    std::string expected;
  };
  const Case cases[] = {
      {-0.098f, 0.429f, false, head + "-0.098 s or 0.429" + tooFarOff},
      {0.0495f, 0.56f, false, head + "0.049 s or 0.560" + repeats},
      {0.56f, -0.0495f, false, head + "0.560 s or -0.049" + repeats},
      {-0.0004f, 0.557f, false, head + "0.000 s or 0.557" + repeats},
      {0.051f, -0.051f, false, head + "0.051 s or -0.051" + tooFarOff},
      {-0.098f, 0.429f, true, head + "-0.098 s or 0.429" + tooFarOffWithEstimate},
      {-0.0004f, 0.557f, true, head + "0.000 s or 0.557" + repeatsWithEstimate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(
                  ambiguousStartMessage(BtStr("hips"), c.found, c.rival, c.estimateGiven).c_str()),
              c.expected);
  }
  EXPECT_EQ(std::string(threeDecimals(-0.0f).c_str()), "0.000");
  EXPECT_EQ(std::string(threeDecimals(-0.0005001f).c_str()), "-0.001");
}

TEST(IdentityCalibrationTest, UnitMagScaleAndIdentityPoses) {
  const BhIMUCalibData::Calibration calibration = identityCalibration();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calibration.magScale[i], 1.0f);
    EXPECT_EQ(calibration.magOffset[i], 0.0f);
  }
  EXPECT_EQ(calibration.basePose, Pose(BtPoint(0, 0, 0), BtRotMatrix(1.0f)));
  EXPECT_EQ(calibration.worldPose, Pose(BtPoint(0, 0, 0), BtRotMatrix(1.0f)));
  EXPECT_EQ(calibration.frameRate, 0.0f);
  EXPECT_EQ(calibration.timeOffset, 0.0f);
}

TEST(CollectorsTest, OrientationsOnlyOfFramesWithAFittableBody) {
  const BtDArray<Vector> locals = synthetic::bodyLocals();
  const Pose body = makePose(BtPoint(0.2f, -0.1f, 0.4f), BtPoint(5, 6, 7));
  const Pose imu = makePose(BtPoint(-0.3f, 0.5f, 0.1f), BtPoint(1, 2, 3));
  BtDArray<Rotation> markerRotations;
  BtDArray<Rotation> imuRotations;
  CollectMarkerAndIMUOrientationsFunction collect(locals, markerRotations, imuRotations);

  MarkerFrame seen = synthetic::markerFrame(0, body, locals);
  collect(imu, Pose(), seen);
  MarkerFrame twoVisible = seen;
  twoVisible.visible[0] = false;
  twoVisible.visible[3] = false;
  collect(imu, Pose(), twoVisible);  // too few markers for a pose

  ASSERT_EQ(markerRotations.count(), 1);
  ASSERT_EQ(imuRotations.count(), 1);
  EXPECT_LT(maxDifference(markerRotations[0], body.rotation), 1e-5f);
  EXPECT_EQ(imuRotations[0], imu.rotation);
}

TEST(CollectorsTest, OffsetsMoveThePredictedPoseOntoTheMarkers) {
  const BtDArray<Vector> locals = synthetic::bodyLocals();
  const Pose truth = makePose(BtPoint(0.2f, -0.1f, 0.4f), BtPoint(5, 6, 7));
  Pose predicted = truth;
  predicted.translation = BtPoint(-1, 0, 2);
  const Pose imu = makePose(BtPoint(0.1f, 0.1f, 0.1f), BtPoint(8, 9, 10));
  BtDArray<Vector> imuPositions;
  BtDArray<Pose> bodyPoses;
  CollectOffsetsFunction collect(locals, imuPositions, bodyPoses);

  MarkerFrame frame = synthetic::markerFrame(0, truth, locals);
  frame.visible[1] = false;
  collect(imu, predicted, frame);
  MarkerFrame unseen = frame;
  for (int i = 0; i < unseen.visible.count(); ++i) unseen.visible[i] = false;
  collect(imu, predicted, unseen);  // no offset: nothing collected

  ASSERT_EQ(bodyPoses.count(), 1);
  ASSERT_EQ(imuPositions.count(), 1);
  EXPECT_LT(distance(bodyPoses[0].translation, truth.translation), 1e-4f);
  EXPECT_EQ(bodyPoses[0].rotation, truth.rotation);
  EXPECT_EQ(imuPositions[0].x, 8.0f);
  EXPECT_EQ(imuPositions[0].y, 9.0f);
  EXPECT_EQ(imuPositions[0].z, 10.0f);
}

// --- The optical road -----------------------------------------------------------------------

// A capture built from a known calibration: IMU "hips" at 100 frames per
// second, frames 20 to 339, whose frame 22 coincides with marker frame 0;
// marker frames 0 to 140 at 50 per second, marker frame f at IMU frame
// 2f + 22. The markers are the body's locals placed by inverse(BASE_POSE),
// then the IMU's pose, then WORLD_POSE. The stream timing puts the first IMU
// sample 0.01 s later than the markers say, so TIME_OFFSET is −0.01.
struct OpticalCapture {
  static constexpr float kIMURate = 100.0f;
  static constexpr float kMarkerRate = 50.0f;
  static constexpr float kTimeOffset = -0.01f;

  Pose base = makePose(BtPoint(0.3f, -0.2f, 0.5f), BtPoint(2, 1, -1));
  Pose world = makePose(BtPoint(-0.1f, 0.4f, 0.2f), BtPoint(100, 50, 20));
  AllIMUData imuData;
  MarkerData markers;
  std::optional<StreamTiming> timing;

  OpticalCapture() {
    markers.markerLocals = synthetic::bodyLocals();
    BtDArray<BhIMUFrame> frames;
    for (int n = 20; n < 340; ++n) {
      const float t = (n - 20) / kIMURate;
      frames.append(synthetic::imuFrame(n, synthetic::motionAngles(t), synthetic::motionTranslation(t)));
      appendNamed(imuData, "hips", frames[frames.count() - 1]);
      if (n % 3 == 0) appendNamed(imuData, "chest", synthetic::imuFrame(n, BtPoint(), BtPoint()));
    }
    BtDArray<MarkerFrame> markerFrames;
    for (int f = 0; f <= 140; ++f) {
      const Pose body =
          composePoses(composePoses(inversePose(base), imuFramePose(frames[2 * f + 2])), world);
      markerFrames.append(synthetic::markerFrame(f, body, markers.markerLocals));
    }
    markers.frames = markerFrames;
    FrameTimeSpan markerSpan;
    markerSpan.extend(BhFrameTime{1, 10.0});
    markerSpan.extend(BhFrameTime{141, 12.8});
    IMUStreamTimings imus;
    imus[BtStr("hips")] = imuStream(BhFrameTime{20, 9.99}, BhFrameTime{339, 13.18});
    imus[BtStr("chest")] = imuStream(BhFrameTime{21, 9.99}, BhFrameTime{339, 13.17});
    timing.emplace(markerSpan, imus);
  }

  CalibrationInputs inputs() const {
    CalibrationInputs inputs;
    inputs.imuData = &imuData;
    inputs.markerData = &markers;
    inputs.streamTiming = &*timing;
    return inputs;
  }

  // MAG is never estimated: it is (1, 1, 1) / 0, or the estimate's when one
  // is given.
  void expectRecovered(const IMUCalibrationResult& result, float timeOffset,
                       const BhIMUCalibData::Calibration* estimate = nullptr) const {
    const BhIMUCalibData::Calibration& calibration = result.calibration;
    EXPECT_LT(maxDifference(calibration.basePose.rotation, base.rotation), 1e-4f);
    EXPECT_LT(maxDifference(calibration.worldPose.rotation, world.rotation), 1e-4f);
    EXPECT_LT(distance(calibration.basePose.translation, base.translation), 1e-2f);
    EXPECT_LT(distance(calibration.worldPose.translation, world.translation), 1e-2f);
    EXPECT_NEAR(calibration.frameRate, kIMURate, 0.01f);
    EXPECT_NEAR(calibration.timeOffset, timeOffset, 1e-4f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(calibration.magScale[i], estimate != nullptr ? estimate->magScale[i] : 1.0f);
      EXPECT_EQ(calibration.magOffset[i], estimate != nullptr ? estimate->magOffset[i] : 0.0f);
    }
    EXPECT_LT(result.rotationError, 1e-6f);
    EXPECT_LT(result.translationError, 1e-2f);
  }
};

TEST(CalibrateOneIMUTest, OpticalRoadRecoversAKnownCalibration) {
  const OpticalCapture capture;
  std::optional<IMUCalibrationResult> result;
  ErrorChain chain;
  std::ostringstream out;
  calibrateOneIMU(result, nullptr, BtStr("hips"), chain, out, capture.inputs());
  ASSERT_TRUE(result.has_value()) << (chain.hasMessages() ? messages(chain)[0] : "");
  EXPECT_FALSE(chain.hasMessages());
  capture.expectRecovered(*result, OpticalCapture::kTimeOffset);

  const std::string text = out.str();
  EXPECT_TRUE(startsWith(text,
                         "calculated_imu_rate: 100\n"
                         "Calibrating hips using optical data.\n"
                         "calculated_marker_rate: 50\n"
                         "estimate {\n"))
      << text.substr(0, 200);
  EXPECT_EQ(countLinesStartingWith(text, "estimate cost: "), 1);
  EXPECT_EQ(countLinesStartingWith(text, "result {"), 1);
  // The starting estimate places the first IMU frame (20), where its clock
  // starts, where the stream file does: 9.99 − 10.0 = −0.01 s from the first
  // marker frame.
  EXPECT_NE(blockBody(text, "estimate").find("imu_frame_zero_time: -0.01\n"), std::string::npos);
}

// A supplied marker rate with an estimate takes the IMU rate from the
// estimate and needs no stream timing; the estimate gives the starting
// BASE_POSE rotation and its MAG, which the result keeps (WORLD_POSE,
// translations and times are not used). Without stream ranges TIME_OFFSET
// stays 0. The IMU's frames are handed over for its motion file, which the
// caller writes.
TEST(CalibrateOneIMUTest, SuppliedRatesAndAnEstimateWithoutStreamTiming) {
  const OpticalCapture capture;
  CalibrationInputs inputs = capture.inputs();
  inputs.streamTiming = nullptr;
  inputs.markerFrameRate = OpticalCapture::kMarkerRate;
  std::optional<BtDArray<BhIMUFrame>> motionFrames;
  inputs.motionFrames = &motionFrames;

  BhIMUCalibData::Calibration estimate;
  estimate.basePose = makePose(BtPoint(0.31f, -0.21f, 0.48f), BtPoint(50, 50, 50));
  estimate.worldPose = makePose(BtPoint(2.0f, 0.0f, 0.0f), BtPoint(-9, -9, -9));
  estimate.magScale[0] = 2.0f;
  estimate.magOffset[1] = 3.0f;
  estimate.frameRate = OpticalCapture::kIMURate;
  estimate.timeOffset = 7.0f;

  std::optional<IMUCalibrationResult> result;
  ErrorChain chain;
  std::ostringstream out;
  calibrateOneIMU(result, &estimate, BtStr("hips"), chain, out, inputs);
  ASSERT_TRUE(result.has_value()) << (chain.hasMessages() ? messages(chain)[0] : "");
  capture.expectRecovered(*result, 0.0f, &estimate);
  EXPECT_EQ(result->calibration.timeOffset, 0.0f);

  const std::string text = out.str();
  EXPECT_TRUE(startsWith(text, "Calibrating hips using optical data.\nestimate {\n"))
      << text.substr(0, 200);
  // The starting BASE_POSE is the estimate's rotation with a zero translation
  // (BASE_POSE is the first pose of the fields).
  std::ostringstream expected;
  BtTagWriter writer(expected);
  BhIMUCalibData::Calibration start;
  start.basePose.rotation = estimate.basePose.rotation;
  writeIMUCalibFields(writer, start);
  const std::string startBlock = blockBody(text, "estimate");
  EXPECT_EQ(firstTrimmedLine(startBlock, "ROTATION: "), firstTrimmedLine(expected.str(), "ROTATION: "));
  EXPECT_EQ(firstTrimmedLine(startBlock, "TRANSLATION: "), "TRANSLATION: 0 0 0");
  EXPECT_EQ(firstTrimmedLine(startBlock, "FRAME_RATE: "), "FRAME_RATE: 100");
  // Without stream ranges the first IMU frame starts at the first marker frame
  // (negated zero, as for an IMU whose first frame is 0).
  EXPECT_EQ(firstTrimmedLine(startBlock, "imu_frame_zero_time: "), "imu_frame_zero_time: -0");

  // Every frame of this IMU, as collected.
  ASSERT_TRUE(motionFrames.has_value());
  EXPECT_EQ(motionFrames->count(), 320);
}

// The capture's IMU data with its "hips" frames changed by edit; a frame
// for which edit returns false is left out.
template <class Edit>
AllIMUData editedHipsFrames(const AllIMUData& data, Edit edit) {
  AllIMUData edited;
  for (AllIMUData::NamedFrame named : data.frames) {
    if (named.name == BtStr("hips") && !edit(named.frame)) continue;
    edited.frames.append(named);
  }
  return edited;
}

// The starting estimate's time of the IMU's first frame, as its record shows
// it.
float startingZeroTime(const std::string& out) {
  const std::string line = firstTrimmedLine(blockBody(out, "estimate"), "imu_frame_zero_time: ");
  return line.empty() ? FLT_MAX : std::stof(line.substr(line.find(' ') + 1));
}

// The stream file's first "hips" sample (frame 20) places the IMU clock, also
// when the IMU data lacks the frames before 50: every frame keeps its stream
// time, and TIME_OFFSET is what the minimiser moved. The clock's zero frame
// is the first data frame (50), 0.3 s after frame 20.
TEST(CalibrateOneIMUTest, TheStreamsFirstIMUSampleStartsTheIMUClock) {
  const OpticalCapture capture;
  const AllIMUData late =
      editedHipsFrames(capture.imuData, [](BhIMUFrame& frame) { return frame.frame >= 50; });
  CalibrationInputs inputs = capture.inputs();
  inputs.imuData = &late;
  std::optional<IMUCalibrationResult> result;
  ErrorChain chain;
  std::ostringstream out;
  calibrateOneIMU(result, nullptr, BtStr("hips"), chain, out, inputs);
  ASSERT_TRUE(result.has_value()) << (chain.hasMessages() ? messages(chain)[0] : "");
  EXPECT_NE(blockBody(out.str(), "estimate").find("imu_frame_zero_time: 0.29\n"),
            std::string::npos);
  capture.expectRecovered(*result, OpticalCapture::kTimeOffset);
}

// Stamps half a second late put the start far outside the minimiser's reach:
// the start is taken from the data, where the stamps place frame 20 at
// 0.49 s but the markers at −0.01 s.
TEST(CalibrateOneIMUTest, StampsHalfASecondLateStartWhereTheDataFitBest) {
  const OpticalCapture capture;
  IMUStreamTimings imus = capture.timing->imus;
  imus[BtStr("hips")] = imuStream(BhFrameTime{20, 10.49}, BhFrameTime{339, 13.68});
  const StreamTiming late(capture.timing->markerSpan, imus);
  CalibrationInputs inputs = capture.inputs();
  inputs.streamTiming = &late;
  std::optional<IMUCalibrationResult> result;
  ErrorChain chain;
  std::ostringstream out;
  calibrateOneIMU(result, nullptr, BtStr("hips"), chain, out, inputs);
  ASSERT_TRUE(result.has_value()) << (chain.hasMessages() ? messages(chain)[0] : "");
  // The stamps' start of frame 20 would be 0.49.
  EXPECT_NEAR(startingZeroTime(out.str()), -0.01f, 0.02f);
  capture.expectRecovered(*result, OpticalCapture::kTimeOffset - 0.5f);
  // The user is told how far the start moved.
  EXPECT_THAT(messages(chain),
              ::testing::ElementsAre("W: IMU hips is calibrated with its start -0.510 s from the "
                                     "stream stamps, where it fits the marker data: the "
                                     "capture's stream timing is off by about that much."));
}

// A stuck sensor (every frame with frame 20's orientation) explains the
// markers no better at one time than at another. It is refused for its data,
// not with the message of a start the data cannot tell: its minimum slides
// off the take.
TEST(CalibrateOneIMUTest, AStuckSensorFailsForItsDataNotForItsStart) {
  const OpticalCapture capture;
  const BhIMUFrame first = capture.imuData.frames[0].frame;
  const AllIMUData stuck = editedHipsFrames(capture.imuData, [&](BhIMUFrame& frame) {
    for (int i = 0; i < 3; ++i) frame.orientation[i] = first.orientation[i];
    return true;
  });
  CalibrationInputs inputs = capture.inputs();
  inputs.imuData = &stuck;
  std::optional<IMUCalibrationResult> result = IMUCalibrationResult{};
  ErrorChain chain;
  std::ostringstream out;
  calibrateOneIMU(result, nullptr, BtStr("hips"), chain, out, inputs);
  EXPECT_FALSE(result.has_value());
  EXPECT_THAT(messages(chain),
              ::testing::ElementsAre("E: Only 1 of the 141 marker frames matched at the start "
                                     "are matched with IMU hips at the optimum."));
}

// --- The master road ------------------------------------------------------------------------

// A capture without optical data: the master IMU "master" at 50 frames per
// second, frames 500 to 649, and the IMU "knee", mounted with a known
// BASE_POSE and WORLD_POSE relative to the master, at 100 frames per second,
// frames 20 to 339, whose frame 20 lies at 0.123 s on the master's clock.
// The stream timing says 0.1 s, so TIME_OFFSET is 0.023.
struct MasterCapture {
  static constexpr float kIMURate = 100.0f;
  static constexpr float kTrueStart = 0.123f;

  BhIMUCalibData::Calibration masterCalibration;
  Pose base = makePose(BtPoint(0.4f, -0.3f, 0.2f), BtPoint(1, -2, 0.5f));
  Pose world = makePose(BtPoint(-0.2f, 0.1f, 0.9f), BtPoint(30, 40, -10));
  AllIMUData imuData;
  std::optional<StreamTiming> timing;

  // The master's own pose at time t.
  static Pose masterRawPose(float t) {
    const BtPoint angles = synthetic::motionAngles(0.5f * t);
    const float codes[3] = {synthetic::imuAngleCode(angles.x), synthetic::imuAngleCode(angles.y),
                            synthetic::imuAngleCode(angles.z)};
    return Pose{synthetic::motionTranslation(0.5f * t), imuAnglesToRotMatrix(codes)};
  }

  MasterCapture() {
    masterCalibration.worldPose = makePose(BtPoint(0.1f, 0.2f, -0.3f), BtPoint(5, 5, 5));
    masterCalibration.frameRate = 12.0f;  // replaced by the estimated rate
    for (int m = 0; m < 150; ++m) {
      const float t = m / 50.0f;
      appendNamed(imuData, "master",
                  synthetic::imuFrame(500 + m, synthetic::motionAngles(0.5f * t),
                                      synthetic::motionTranslation(0.5f * t)));
    }
    // The master's world pose M = inverse(BASE) then I then WORLD, so the
    // IMU's pose is I = BASE then M then inverse(WORLD).
    for (int n = 20; n < 340; ++n) {
      const float t = (n - 20) / kIMURate + kTrueStart;
      const Pose masterWorld = composePoses(masterRawPose(t), masterCalibration.worldPose);
      const Pose imu = composePoses(composePoses(base, masterWorld), inversePose(world));
      appendNamed(imuData, "knee", synthetic::imuFrameOfPose(n, imu));
    }
    IMUStreamTimings imus;
    imus[BtStr("master")] = imuStream(BhFrameTime{500, 100.0}, BhFrameTime{649, 102.98});
    imus[BtStr("knee")] = imuStream(BhFrameTime{20, 100.1}, BhFrameTime{339, 103.29});
    timing.emplace(FrameTimeSpan(), imus);
  }

  CalibrationInputs inputs() const {
    CalibrationInputs inputs;
    inputs.imuData = &imuData;
    inputs.streamTiming = &*timing;
    inputs.masterIMUName = BtStr("master");
    inputs.masterCalibration = &masterCalibration;
    return inputs;
  }
};

TEST(CalibrateOneIMUTest, MasterRoadRecoversAKnownCalibration) {
  const MasterCapture capture;
  std::optional<IMUCalibrationResult> result;
  ErrorChain chain;
  std::ostringstream out;
  calibrateOneIMU(result, nullptr, BtStr("knee"), chain, out, capture.inputs());
  ASSERT_TRUE(result.has_value()) << (chain.hasMessages() ? messages(chain)[0] : "");
  EXPECT_FALSE(chain.hasMessages());

  const BhIMUCalibData::Calibration& calibration = result->calibration;
  EXPECT_LT(maxDifference(calibration.basePose.rotation, capture.base.rotation), 2e-4f);
  EXPECT_LT(maxDifference(calibration.worldPose.rotation, capture.world.rotation), 2e-4f);
  EXPECT_LT(distance(calibration.basePose.translation, capture.base.translation), 0.01f);
  EXPECT_LT(distance(calibration.worldPose.translation, capture.world.translation), 0.01f);
  EXPECT_NEAR(calibration.frameRate, MasterCapture::kIMURate, 0.01f);
  EXPECT_NEAR(calibration.timeOffset, 0.023f, 1e-4f);
  EXPECT_EQ(calibration.magScale[1], 1.0f);
  EXPECT_EQ(calibration.magOffset[1], 0.0f);
  EXPECT_LT(result->rotationError, 1e-4f);
  EXPECT_LT(result->translationError, 0.01f);

  const std::string text = out.str();
  EXPECT_TRUE(startsWith(text,
                         "calculated_imu_rate: 100\n"
                         "Calibrating knee using IMU master as master.\n"
                         "rotation error: "))
      << text.substr(0, 200);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(countLinesStartingWith(text, "rotation error: "), lines - 2);
}

TEST(CalibrateOneIMUTest, TheMasterKeepsItsCalibrationWithTheEstimatedRate) {
  const MasterCapture capture;
  std::optional<IMUCalibrationResult> result;
  ErrorChain chain;
  std::ostringstream out;
  calibrateOneIMU(result, nullptr, BtStr("master"), chain, out, capture.inputs());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(out.str(), "calculated_imu_rate: 50\n");
  EXPECT_EQ(result->rotationError, 0.0f);
  EXPECT_EQ(result->translationError, 0.0f);
  BhIMUCalibData::Calibration expected = capture.masterCalibration;
  expected.frameRate = 50.0f;
  EXPECT_EQ(result->calibration, expected);

  // Without stream timing the rate cannot be estimated and stays as given.
  CalibrationInputs inputs = capture.inputs();
  inputs.streamTiming = nullptr;
  std::ostringstream quiet;
  calibrateOneIMU(result, nullptr, BtStr("master"), chain, quiet, inputs);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(result->calibration, capture.masterCalibration);
  EXPECT_FALSE(chain.hasMessages());
}

// --- Failures -----------------------------------------------------------------------------

// Each case leaves the result absent with its message newest on the chain
// and the output written so far.
TEST(CalibrateOneIMUTest, FailuresLeaveTheResultAbsent) {
  const MasterCapture master;
  const OpticalCapture optical;
  BhIMUCalibData::Calibration estimate;
  estimate.frameRate = 100.0f;
  // Data that single cases point at.
  std::optional<StreamTiming> noCameras;
  std::optional<StreamTiming> stuck;
  std::optional<StreamTiming> oneInstant;
  AllIMUData unnamed;
  AllIMUData otherIMUsOnly;

  struct Case {
    const char* label;
    CalibrationInputs inputs;
    const BhIMUCalibData::Calibration* estimate;
    BtStr name;
    std::string message;
    std::string output;
  };
  std::vector<Case> cases;
  {
    CalibrationInputs in = optical.inputs();
    in.streamTiming = nullptr;
    cases.push_back({"no stream timing, no rates", in, nullptr, BtStr("hips"),
                     "E: IMU frame rate could not be determined for hips.", ""});
    appendNamed(unnamed, "", synthetic::imuFrame(1, BtPoint(), BtPoint()));
    CalibrationInputs unnamedInputs = in;
    unnamedInputs.imuData = &unnamed;
    cases.push_back({"unnamed IMU without rate", unnamedInputs, nullptr, BtStr(),
                     "E: IMU frame rate could not be determined for Unnamed IMU.", ""});
    in.markerFrameRate = 50.0f;
    cases.push_back({"a marker rate alone needs an estimate", in, nullptr, BtStr("hips"),
                     "E: IMU frame rate could not be determined for hips.", ""});
  }
  {
    cases.push_back({"IMU missing from the stream timing", optical.inputs(), nullptr,
                     BtStr("knee"), "E: The stream data does not contain IMU knee.", ""});
  }
  {
    // A stream timing without camera records gives no marker rate.
    IMUStreamTimings imus;
    imus[BtStr("hips")] = imuStream(BhFrameTime{20, 9.99}, BhFrameTime{339, 13.18});
    noCameras.emplace(FrameTimeSpan(), imus);
    CalibrationInputs in = optical.inputs();
    in.streamTiming = &*noCameras;
    cases.push_back({"no marker rate", in, nullptr, BtStr("hips"),
                     "E: Marker frame rate could not be determined.",
                     "calculated_imu_rate: 100\nCalibrating hips using optical data.\n"});
  }
  {
    // Frame numbers that do not increase over the stream's time give no rate
    // (rather than a rate of zero).
    IMUStreamTimings imus;
    imus[BtStr("hips")] = imuStream(BhFrameTime{20, 9.99}, BhFrameTime{20, 13.18});
    stuck.emplace(FrameTimeSpan(), imus);
    CalibrationInputs in = optical.inputs();
    in.streamTiming = &*stuck;
    cases.push_back({"zero IMU rate", in, nullptr, BtStr("hips"),
                     "E: IMU frame rate could not be determined for hips.", ""});
  }
  {
    appendNamed(otherIMUsOnly, "chest", synthetic::imuFrame(1, BtPoint(), BtPoint()));
    CalibrationInputs in = optical.inputs();
    in.imuData = &otherIMUsOnly;
    cases.push_back({"no frames of the IMU", in, nullptr, BtStr("hips"),
                     "E: IMU data contains no frames for IMU hips.", "calculated_imu_rate: 100\n"});
    in.imuData = nullptr;
    cases.push_back({"no IMU data at all", in, nullptr, BtStr("hips"),
                     "E: IMU data contains no frames.", "calculated_imu_rate: 100\n"});
  }
  {
    CalibrationInputs in = master.inputs();
    in.streamTiming = nullptr;
    in.markerFrameRate = 50.0f;
    cases.push_back({"master road without stream timing", in, &estimate, BtStr("knee"),
                     "E: No stream data to estimate rates.",
                     "Calibrating knee using IMU master as master.\n"});
  }
  {
    IMUStreamTimings imus = master.timing->imus;
    imus[BtStr("master")] = imuStream(BhFrameTime{500, 100.0}, BhFrameTime{649, 100.0});
    oneInstant.emplace(FrameTimeSpan(), imus);
    CalibrationInputs in = master.inputs();
    in.streamTiming = &*oneInstant;
    cases.push_back({"master rate not estimable", in, nullptr, BtStr("knee"),
                     "E: Unable to estimate frame rate for IMU master.",
                     "calculated_imu_rate: 100\nCalibrating knee using IMU master as master.\n"});
  }
  {
    CalibrationInputs in = master.inputs();
    in.masterCalibration = nullptr;
    cases.push_back({"master road without master calibration", in, nullptr, BtStr("knee"),
                     "E: No calibration for master.",
                     "calculated_imu_rate: 100\nCalibrating knee using IMU master as master.\n"});
    cases.push_back({"the master without its calibration", in, nullptr, BtStr("master"),
                     "E: No calibration for master.", "calculated_imu_rate: 50\n"});
    in.masterIMUName = BtStr();
    cases.push_back({"no master IMU", in, nullptr, BtStr("knee"),
                     "E: IMU data contains no frames.",
                     "calculated_imu_rate: 100\nCalibrating knee using IMU Unnamed IMU as master.\n"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    globalErrorChain.clear();
    ErrorChain& chain = globalErrorChain;  // the chain of every run
    std::optional<IMUCalibrationResult> result = IMUCalibrationResult{};
    std::ostringstream out;
    calibrateOneIMU(result, c.estimate, c.name, chain, out, c.inputs);
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(chain.newestIsError());
    EXPECT_EQ(messages(chain)[0], c.message);
    EXPECT_EQ(out.str(), c.output);
  }
  globalErrorChain.clear();
}

}  // namespace

}  // namespace calibrate_imu_test
