#include "app/calibration_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "formats/capture/bh_imu_calib.h"
#include "formats/model/ba_motion.h"
#include "formats/model/ba_motion_file.h"
#include "samples/generator/sample_capture.h"
#include "toolkit/numerics/bt_rotation.h"
#include "tests/support/test_support.h"

namespace calibration_driver_test {

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using sample::SampleCapture;
using sample::RecordEdits;
using sample::SampleCaptureOptions;
using sample::SampleIMU;

using nadlet_test::messages;

std::vector<std::string> namesOf(const BhIMUCalibData& data) {
  std::vector<std::string> names;
  for (const BhIMUCalibData::IMU& imu : data.imus()) names.push_back(imu.name.c_str());
  return names;
}

// How far a recovered calibration may lie from the one the IMU was made
// with: a rotation matrix element, a translation (cm), FRAME_RATE (Hz) and
// TIME_OFFSET (s).
struct Tolerances {
  float rotation;
  float translation;
  float frameRate;
  float timeOffset;
};

void expectWithin(const BhIMUCalibData::Calibration& actual,
                  const BhIMUCalibData::Calibration& known, const Tolerances& most,
                  const std::string& what = "") {
  const sample::CalibrationDifference d = sample::difference(actual, known);
  EXPECT_LT(d.baseRotation, most.rotation) << what;
  EXPECT_LT(d.worldRotation, most.rotation) << what;
  EXPECT_LT(d.baseTranslation, most.translation) << what;
  EXPECT_LT(d.worldTranslation, most.translation) << what;
  EXPECT_LT(d.frameRate, most.frameRate) << what;
  EXPECT_LT(d.timeOffset, most.timeOffset) << what;
}

// The optical road recovers the calibration an IMU was made with.
void expectCloseToKnown(const BhIMUCalibData::Calibration& actual,
                        const BhIMUCalibData::Calibration& known, const std::string& what) {
  expectWithin(actual, known, {0.005f, 0.05f, 0.1f, 0.001f}, what);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(actual.magScale[i], known.magScale[i]) << what;
    EXPECT_EQ(actual.magOffset[i], known.magOffset[i]) << what;
  }
}

// Where an IMU's calibration line appears in the log; npos when never.
std::size_t calibratingAt(const std::string& log, const std::string& imu) {
  return log.find("Calibrating " + imu + " using optical data.\n");
}

SampleIMU imu(const std::string& name, int variant, bool master = false) {
  return SampleIMU{name, sample::knownCalibration(variant), master};
}

// IMU A's known calibration as an estimate, its BASE_POSE rotation turned
// 3.5° about (1, 2, 2) / 3.
SampleIMU imuAWithBaseTurned() {
  SampleIMU turned = imu("A", 0);
  const float angle = 3.5f * std::numbers::pi_v<float> / 180.0f;
  turned.calibration.basePose.rotation =
      BtRotationVectorToRotMatrix(BtPoint(angle / 3.0f, 2.0f * angle / 3.0f, 2.0f * angle / 3.0f)) *
      turned.calibration.basePose.rotation;
  return turned;
}

// A one-second capture: every optical calibration of it takes a few seconds.
SampleCaptureOptions shortCapture(std::vector<SampleIMU> imus) {
  SampleCaptureOptions options;
  options.duration = 1.0f;
  options.imus = std::move(imus);
  return options;
}

// The arguments of one run; null strings unless set.
struct RunArguments {
  BtStr imuDataPath;
  BtStr estimatePath;
  BtStr outputPath;
  std::optional<float> markerFrameRate;
  BtStr bodyName;
  BtStr streamPath;
  BtStr imuName;
  BtStr outputMotionPath;
  bool noFrameNumberCompensation = false;
};

class CalibrationDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  bool run(const SampleCapture& capture, const RunArguments& r) {
    return run(capture.projectPath(), r);
  }
  bool run(const std::string& project, const RunArguments& r) {
    return runCalibration(r.imuDataPath, project.c_str(), r.estimatePath, r.outputPath,
                          r.markerFrameRate, r.bodyName, r.streamPath, r.imuName,
                          r.outputMotionPath, r.noFrameNumberCompensation, globalErrorChain, log);
  }

  BhIMUCalibData readOutput(const std::string& path) {
    BhIMUCalibData data;
    EXPECT_TRUE(data.read(path.c_str(), nullptr)) << path;
    return data;
  }

  // Expects the output to hold A alone, within 5° (about 0.0875 in a matrix
  // element), 5 cm, 0.1 Hz and 10 ms of its known calibration with stamps
  // `shift` seconds late: the noise, drift or wobble of a steady walk leave
  // errors of a few degrees.
  void expectAWithinAFewDegrees(const std::string& output, double shift) {
    const BhIMUCalibData data = readOutput(output);
    ASSERT_THAT(namesOf(data), ElementsAre("A"));
    expectAWithinAFewDegrees(data.imus()[0].calibration, shift);
  }
  void expectAWithinAFewDegrees(const BhIMUCalibData::Calibration& found, double shift) {
    BhIMUCalibData::Calibration known = sample::knownCalibration(0);
    known.timeOffset -= static_cast<float>(shift);
    expectWithin(found, known, {0.0875f, 5.0f, 0.1f, 0.01f});
  }

  // Calibrates a capture of the one IMU A made with the options (started
  // from the estimate when one is given), expects the run to save A alone
  // and say nothing, and gives A's saved calibration.
  BhIMUCalibData::Calibration savedQuietly(const SampleCaptureOptions& options,
                                           const std::vector<SampleIMU>& estimate = {}) {
    return savedWith(options, IsEmpty(), estimate);
  }

  // The same, the run's messages matching expectedMessages.
  BhIMUCalibData::Calibration savedWith(
      const SampleCaptureOptions& options,
      const ::testing::Matcher<std::vector<std::string>>& expectedMessages,
      const std::vector<SampleIMU>& estimate = {}) {
    globalErrorChain.clear();
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();
    if (!estimate.empty()) {
      r.estimatePath = capture.writeEstimate("estimate.nadlet", estimate).c_str();
    }
    EXPECT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));
    EXPECT_THAT(messages(globalErrorChain), expectedMessages);
    const BhIMUCalibData data = readOutput(output);
    EXPECT_THAT(namesOf(data), ElementsAre("A"));
    return data.imus().isEmpty() ? BhIMUCalibData::Calibration() : data.imus()[0].calibration;
  }

  // Calibrates a capture of the one IMU A made with the options and expects
  // the run to say nothing, save, and find A close to known.
  void expectIMUARecovered(
      const SampleCaptureOptions& options, const BhIMUCalibData::Calibration& known,
      const ::testing::Matcher<std::vector<std::string>>& expectedMessages = IsEmpty()) {
    globalErrorChain.clear();
    log.str("");
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();

    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

    EXPECT_THAT(messages(globalErrorChain), expectedMessages);
    EXPECT_THAT(log.str(), EndsWith("\n\nSaved " + output + "\n"));
    const BhIMUCalibData data = readOutput(output);
    ASSERT_THAT(namesOf(data), ElementsAre("A"));
    expectCloseToKnown(data.imus()[0].calibration, known, "A");
  }

  // A run whose start was taken from the search warns of it; the start moved
  // about `moved` seconds from the stamps.
  static ::testing::Matcher<std::vector<std::string>> movedStartWarning(double moved) {
    return ElementsAre(::testing::Truly([moved](const std::string& text) {
      const std::string head = "W: IMU A is calibrated with its start ";
      const std::string tail =
          " s from the stream stamps, where it fits the marker data: the capture's stream "
          "timing is off by about that much.";
      if (text.rfind(head, 0) != 0 || !text.ends_with(tail)) return false;
      const std::string figure = text.substr(head.size(), text.size() - head.size() - tail.size());
      return figure.size() >= 5 && figure[figure.size() - 4] == '.' &&
             std::fabs(std::stod(figure) - moved) < 0.05;
    }));
  }

  // A capture of the one IMU A made with the options, its stamps `shift`
  // seconds off, is saved within 10° (a matrix element of a turn by it moves
  // by at most about 0.17), 5 cm, 0.1 Hz (a clock that drifts) and 50 ms of
  // the truth, the move of its start told where the stamps are off (started
  // from the estimate when one is given).
  void expectSavedWithinTolerance(SampleCaptureOptions options, double shift,
                                  const std::vector<SampleIMU>& estimate = {}) {
    options.imuStampShift = shift;
    BhIMUCalibData::Calibration known = sample::knownCalibration(0);
    known.timeOffset -= static_cast<float>(shift);
    const ::testing::Matcher<std::vector<std::string>> expectedMessages =
        shift == 0.0 ? ::testing::Matcher<std::vector<std::string>>(IsEmpty())
                     : movedStartWarning(-shift);
    expectWithin(savedWith(options, expectedMessages, estimate), known, {0.17f, 5.0f, 0.1f, 0.05f});
  }

  // The same for each capture, its stamps off by its shift.
  void expectEachSavedWithinTolerance(
      const std::vector<std::pair<SampleCaptureOptions, double>>& takes) {
    for (const auto& [options, shift] : takes) {
      SCOPED_TRACE(shift);
      expectSavedWithinTolerance(options, shift);
    }
  }

  // Calibrates a capture of the one IMU A made with the options over an
  // existing output, expects the run to fail after it began calibrating A,
  // with no synopsis, nothing saved and the output as it was; the run's
  // messages.
  std::vector<std::string> refusedRunMessages(const SampleCaptureOptions& options,
                                              const std::vector<SampleIMU>& estimate = {}) {
    globalErrorChain.clear();
    log.str("");
    const SampleCapture capture(options);
    const std::string output = capture.path("out.nadlet");
    // A save of an estimate's IMUs keeps the output's other IMUs: it must
    // read as a calibration file.
    const std::string previous =
        estimate.empty() ? "Quarn IMU Calibration File\nv1.00\nFRAME_RATE: 7\n"
                         : sample::readFile(capture.writeEstimate("previous.nadlet", estimate));
    std::ofstream(output) << previous;
    RunArguments r;
    r.outputPath = output.c_str();
    if (!estimate.empty()) {
      r.estimatePath = capture.writeEstimate("estimate.nadlet", estimate).c_str();
    }

    EXPECT_FALSE(run(capture, r));

    EXPECT_THAT(log.str(), HasSubstr("Calibrating A using optical data.\n"));
    EXPECT_THAT(log.str(), Not(HasSubstr("rotation error")));
    EXPECT_THAT(log.str(), Not(HasSubstr("Saved")));
    EXPECT_EQ(sample::readFile(output), previous);
    return messages(globalErrorChain);
  }

  // A named capture and the one message its run must be refused with.
  struct Refusal {
    const char* name;
    SampleCaptureOptions options;
    const char* message;
  };

  // Expects each capture's run refused with its message alone.
  void expectRefused(std::initializer_list<Refusal> refusals) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(refusal.name);
      EXPECT_THAT(refusedRunMessages(refusal.options), ElementsAre(refusal.message));
    }
  }

  std::ostringstream log;
};

// --- The four roads ---------------------------------------------------------------------

TEST_F(CalibrationDriverTest, WithoutIMUNameOrEstimateCalibratesEveryStreamIMUInNameOrder) {
  // The stream table lists B before A; the run goes by name.
  const SampleCapture capture(shortCapture({imu("B", 1), imu("A", 0)}));
  const std::string output = capture.path("out.nadlet");
  RunArguments r;
  r.outputPath = output.c_str();

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  EXPECT_THAT(messages(globalErrorChain), IsEmpty());
  const std::string text = log.str();
  EXPECT_THAT(text, StartsWith("Reading Marker locals\nReading Marker frames\n"));
  ASSERT_NE(calibratingAt(text, "A"), std::string::npos);
  ASSERT_NE(calibratingAt(text, "B"), std::string::npos);
  EXPECT_LT(calibratingAt(text, "A"), calibratingAt(text, "B"));
  EXPECT_THAT(text, HasSubstr("\n\nA:\n  rotation error: "));
  EXPECT_LT(text.find("\nA:\n"), text.find("\nB:\n"));
  EXPECT_THAT(text, EndsWith("\n\nSaved " + output + "\n"));

  const BhIMUCalibData data = readOutput(output);
  ASSERT_THAT(namesOf(data), ElementsAre("A", "B"));
  expectCloseToKnown(data.imus()[0].calibration, sample::knownCalibration(0), "A");
  expectCloseToKnown(data.imus()[1].calibration, sample::knownCalibration(1), "B");
}

// The estimate's MAG values are never estimated: the output keeps them.
SampleIMU withMAG(SampleIMU entry, float scale, float offset) {
  for (int i = 0; i < 3; ++i) {
    entry.calibration.magScale[i] = scale + static_cast<float>(i);
    entry.calibration.magOffset[i] = offset - static_cast<float>(i);
  }
  return entry;
}

TEST_F(CalibrationDriverTest, WithEstimateCalibratesEveryEstimateIMUInFileOrder) {
  const SampleCapture capture(shortCapture({imu("A", 0), imu("B", 1)}));
  // Starting values the calibration must replace: only BASE_POSE's rotation
  // is used as a start, and MAG is kept.
  const SampleIMU knownB = withMAG(imu("B", 1), 2.0f, 0.25f);
  const SampleIMU knownA = withMAG(imu("A", 0), 0.5f, -3.0f);
  std::vector<SampleIMU> start = {knownB, knownA};
  for (SampleIMU& entry : start) {
    entry.calibration.basePose.translation = BtPoint(9, 9, 9);
    entry.calibration.worldPose = BhIMUCalibData::Pose{};
    entry.calibration.frameRate = 50.0f;
    entry.calibration.timeOffset = 3.0f;
  }
  RunArguments r;
  r.estimatePath = capture.writeEstimate("estimate.nadlet", start).c_str();
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  const std::string text = log.str();
  EXPECT_LT(calibratingAt(text, "B"), calibratingAt(text, "A"));
  EXPECT_LT(text.find("\nB:\n"), text.find("\nA:\n"));
  EXPECT_THAT(text, EndsWith("Saved " + output + "\n"));
  const BhIMUCalibData data = readOutput(output);
  ASSERT_THAT(namesOf(data), ElementsAre("B", "A"));
  expectCloseToKnown(data.imus()[0].calibration, knownB.calibration, "B");
  expectCloseToKnown(data.imus()[1].calibration, knownA.calibration, "A");
}

TEST_F(CalibrationDriverTest, IMUNameWithEstimateCalibratesThatIMUAloneAndSavesItUnnamed) {
  const SampleCapture capture(shortCapture({imu("A", 0), imu("B", 1)}));
  RunArguments r;
  const SampleIMU knownB = withMAG(imu("B", 1), 1.5f, 7.0f);
  r.estimatePath = capture.writeEstimate("estimate.nadlet", {imu("A", 0), knownB}).c_str();
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();
  r.imuName = "B";

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  const std::string text = log.str();
  EXPECT_EQ(calibratingAt(text, "A"), std::string::npos);
  EXPECT_NE(calibratingAt(text, "B"), std::string::npos);
  EXPECT_THAT(text, HasSubstr("\n\nB:\n  rotation error: "));
  EXPECT_THAT(text, Not(HasSubstr("\nA:\n")));
  EXPECT_THAT(text, EndsWith("Saved " + output + "\n"));
  const BhIMUCalibData data = readOutput(output);
  ASSERT_THAT(namesOf(data), ElementsAre(""));
  EXPECT_THAT(sample::readFile(output), Not(HasSubstr("NAME")));
  expectCloseToKnown(data.imus()[0].calibration, knownB.calibration, "B");
}

TEST_F(CalibrationDriverTest, IMUNameWithoutEstimateCalibratesThatIMUAndWritesItsMotion) {
  const SampleCapture capture(shortCapture({imu("A", 0), imu("B", 1)}));
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  const std::string motion = capture.path("a.mot");
  r.outputPath = output.c_str();
  r.imuName = "A";
  r.outputMotionPath = motion.c_str();

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  const std::string text = log.str();
  EXPECT_NE(calibratingAt(text, "A"), std::string::npos);
  EXPECT_EQ(calibratingAt(text, "B"), std::string::npos);
  // The motion file once the IMU has succeeded, just before the calibration.
  EXPECT_THAT(text, EndsWith("\n\nSaved " + motion + "\nSaved " + output + "\n"));
  EXPECT_TRUE(std::filesystem::exists(motion));
  const BhIMUCalibData data = readOutput(output);
  ASSERT_THAT(namesOf(data), ElementsAre(""));
  expectCloseToKnown(data.imus()[0].calibration, sample::knownCalibration(0), "A");
}

TEST_F(CalibrationDriverTest, IMUNameWithEstimateCalibratesWithoutStreamTimingAtAGivenMarkerRate) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  // The project's STREAM entry names a file that does not exist.
  const std::string missing = "/nonexistent/take.str";
  options.extraProjectEntries = "STREAM: " + missing + "\n";
  const SampleCapture capture(options);
  RunArguments r;
  r.estimatePath = capture.writeEstimate("estimate.nadlet", {imu("A", 0)}).c_str();
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();
  r.imuName = "A";
  r.markerFrameRate = 60.0f;

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  const std::string text = log.str();
  EXPECT_THAT(text, StartsWith("Missing file " + missing + "\nReading Marker locals\n"));
  EXPECT_THAT(text, Not(HasSubstr("calculated_")));
  const BhIMUCalibData data = readOutput(output);
  ASSERT_EQ(data.count(), 1);
  // Without stream times the clocks cannot be related: TIME_OFFSET stays 0.
  EXPECT_EQ(data.imus()[0].calibration.timeOffset, 0.0f);
  BhIMUCalibData::Calibration known = sample::knownCalibration(0);
  known.timeOffset = 0.0f;
  expectCloseToKnown(data.imus()[0].calibration, known, "A");
}

// The unnamed IMU keeps its empty name in the file and is headed "Unnamed IMU"
// in the synopsis.
TEST_F(CalibrationDriverTest, TheUnnamedIMUIsCalibratedUnderItsEmptyName) {
  const SampleCapture capture(shortCapture({imu("", 2)}));
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();
  r.bodyName = "hips";

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  EXPECT_THAT(log.str(), HasSubstr("\n\nUnnamed IMU:\n  rotation error: "));
  EXPECT_THAT(log.str(), EndsWith("\n\nSaved " + output + "\n"));
  const BhIMUCalibData data = readOutput(output);
  ASSERT_THAT(namesOf(data), ElementsAre(""));
  expectCloseToKnown(data.imus()[0].calibration, sample::knownCalibration(2), "unnamed");
}

// --- Stopping ------------------------------------------------------------------------------

// The roads that need stream timing or an estimate stop without either.
TEST_F(CalibrationDriverTest, MissingStreamFileWithoutEstimateStopsBothRoadsThatNeedIt) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  const std::string missing = "/nonexistent/take.str";
  options.extraProjectEntries = "STREAM: " + missing + "\n";
  const SampleCapture capture(options);
  for (const char* imuName : {static_cast<const char*>(nullptr), "A"}) {
    SCOPED_TRACE(imuName == nullptr ? "no IMU name" : imuName);
    globalErrorChain.clear();
    log.str("");
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();
    r.imuName = imuName;

    EXPECT_FALSE(run(capture, r));

    EXPECT_THAT(messages(globalErrorChain),
                ElementsAre("E: No stream file was specified and no estimate was given."));
    EXPECT_EQ(log.str(), "Missing file " + missing +
                             "\nReading Marker locals\nReading Marker frames\n");
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST_F(CalibrationDriverTest, AFailingIMUStopsTheRunBeforeAnythingIsPrintedOrSaved) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  RunArguments r;
  r.estimatePath = capture.writeEstimate("estimate.nadlet", {imu("A", 0), imu("ghost", 1)}).c_str();
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();

  EXPECT_FALSE(run(capture, r));

  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: No calibration was saved, since IMU ghost could not be calibrated. "
                          "To calibrate IMU A, run again with -imu A and an output of its own.",
                          "E: The stream data does not contain IMU ghost."));
  const std::string text = log.str();
  EXPECT_NE(calibratingAt(text, "A"), std::string::npos);
  EXPECT_THAT(text, Not(HasSubstr("rotation error")));
  EXPECT_THAT(text, Not(HasSubstr("Saved")));
  EXPECT_FALSE(std::filesystem::exists(output));
}

// Failures before any calibration: the newest message names the step.
TEST_F(CalibrationDriverTest, EarlyFailuresStopWithTheirMessages) {
  SampleCaptureOptions options = shortCapture({imu("A", 0), imu("B", 1)});
  const SampleCapture capture(options);
  SampleCaptureOptions twoMarkerOptions = options;
  twoMarkerOptions.markerCount = 2;
  const SampleCapture twoMarkerCapture(twoMarkerOptions);
  const std::string estimate =
      capture.writeEstimate("estimate.nadlet", {imu("A", 0), imu("B", 1)});
  const std::string output = capture.path("out.nadlet");

  struct Case {
    std::string what;
    std::string project;
    RunArguments run;
    std::vector<std::string> messages;
    std::string log;
  };
  RunArguments withMissingIMU;
  withMissingIMU.estimatePath = estimate.c_str();
  withMissingIMU.imuName = "C";
  RunArguments withIMUData;
  withIMUData.imuDataPath = capture.path("none.imu").c_str();
  RunArguments withStream;
  withStream.streamPath = capture.path("none.str").c_str();
  RunArguments withEstimate;
  withEstimate.estimatePath = capture.path("none.nadlet").c_str();
  RunArguments withBody;
  withBody.bodyName = "chest";
  const std::string locals = "Reading Marker locals\n";

  const std::vector<Case> cases = {
      {"missing project", capture.path("none.prj"), RunArguments{},
       {"E: Unable to open file '" + capture.path("none.prj") + "'."}, ""},
      {"IMU not in the estimate", capture.projectPath(), withMissingIMU,
       {"E: Unable to read " + estimate + ".", "E: No IMU named C."}, ""},
      {"IMU data file missing", capture.projectPath(), withIMUData,
       {"E: Error reading IMU Frames.", "E: Couldn't open " + capture.path("none.imu") + "."}, ""},
      {"given stream file missing", capture.projectPath(), withStream,
       {"E: Could not open " + capture.path("none.str") + "."}, ""},
      {"estimate missing", capture.projectPath(), withEstimate,
       {"E: Unable to open " + capture.path("none.nadlet") + "."}, ""},
      {"body given", capture.projectPath(), withBody, {"E: No body chest in the probdef."},
       locals},
      {"two markers", twoMarkerCapture.projectPath(), RunArguments{},
       {"E: There must be at least 3 on body hips."}, locals},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    log.str("");
    RunArguments r = c.run;
    r.outputPath = output.c_str();

    EXPECT_FALSE(run(c.project, r));

    EXPECT_EQ(messages(globalErrorChain), c.messages);
    EXPECT_EQ(log.str(), c.log);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// --- Without optical data -------------------------------------------------------------------

TEST_F(CalibrationDriverTest, RawDataWithoutFramesCalibratesAgainstTheMasterIMU) {
  SampleCaptureOptions options = shortCapture({imu("A", 1), imu("M", 0, true)});
  options.withMarkerFrames = false;
  const SampleCapture capture(options);
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  const std::string text = log.str();
  EXPECT_THAT(text, HasSubstr("Reading Marker locals\nReading Marker frames\n"
                              "There are no frames in the project\n"));
  EXPECT_THAT(text, HasSubstr("Calibrating A using IMU M as master.\n"));
  EXPECT_THAT(text, HasSubstr("rotation error: "));
  EXPECT_THAT(text, Not(HasSubstr("using optical data")));
  EXPECT_THAT(text, EndsWith("\n\nSaved " + output + "\n"));
  const BhIMUCalibData data = readOutput(output);
  ASSERT_THAT(namesOf(data), ElementsAre("A", "M"));
  // The master keeps its calibration, with the rate estimated from the
  // stream; the other IMU's world rotation is found against it, roughly (its
  // poses are interpolated at the master's frame times).
  const sample::CalibrationDifference master =
      sample::difference(data.imus()[1].calibration, sample::knownCalibration(0));
  EXPECT_LT(master.baseRotation, 1e-5f);
  EXPECT_LT(master.worldRotation, 1e-5f);
  EXPECT_LT(master.baseTranslation, 1e-5f);
  EXPECT_LT(master.worldTranslation, 1e-5f);
  EXPECT_LT(master.frameRate, 0.01f);
  EXPECT_EQ(master.timeOffset, 0.0f);
  EXPECT_LT(sample::difference(data.imus()[0].calibration, sample::knownCalibration(1))
                .worldRotation,
            0.05f);
  EXPECT_NEAR(data.imus()[0].calibration.frameRate, 125.0f, 0.01f);
}

TEST_F(CalibrationDriverTest, RawDataWithoutFramesAndWithoutMasterIMUStops) {
  SampleCaptureOptions options = shortCapture({imu("A", 1)});
  options.withMarkerFrames = false;
  const SampleCapture capture(options);
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();

  EXPECT_FALSE(run(capture, r));

  // The message under it names the file that gave no frame.
  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: The marker data hold no frame: the raw data file '" +
                              capture.path("take.raw") + "' gives none.",
                          "E: No IMU found with fixed world position and orientation."));
  EXPECT_EQ(log.str(), "Reading Marker locals\nReading Marker frames\n"
                       "There are no frames in the project\n");
  EXPECT_FALSE(std::filesystem::exists(output));
}

// --- Captures as real sessions make them -----------------------------------------------

// The IMU's recording starts well after or before the cameras': the stream
// file's start difference places it, and the calibration is recovered as on
// an aligned capture.
TEST_F(CalibrationDriverTest, AnIMUStartingLaterOrEarlierThanTheCamerasIsRecovered) {
  struct Case {
    const char* what;
    float imuStart;
    float duration;
  };
  for (const Case& c : {Case{"2 s after", 2.0f, 3.0f}, Case{"5 s after", 5.0f, 6.0f},
                        Case{"1 s before", -1.0f, 1.0f}, Case{"3 s before", -3.0f, 1.0f}}) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.imuStart = c.imuStart;
    options.duration = c.duration;
    expectIMUARecovered(options, sample::knownCalibration(0));
  }
}

// The IMU data lacks the stream file's first samples, or holds samples the
// stream file does not list: every IMU frame keeps the time the stream file
// gives its number, with frame-number compensation and without it.
TEST_F(CalibrationDriverTest, IMUDataStartingAfterOrBeforeTheStreamTimingIsRecovered) {
  struct Case {
    const char* what;
    int samplesOnlyInStream;
    int samplesOnlyInIMUData;
    bool noFrameNumberCompensation;
  };
  const Case cases[] = {
      {"data 1.5 s after the stream timing", 150, 0, false},
      {"data 1.5 s after the stream timing, numbers as they are", 150, 0, true},
      {"data 1 s before the stream timing", 0, 100, false},
      {"data 1 s before the stream timing, numbers as they are", 0, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    log.str("");
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 3.0f;
    options.samplesOnlyInStream = c.samplesOnlyInStream;
    options.samplesOnlyInIMUData = c.samplesOnlyInIMUData;
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();
    r.noFrameNumberCompensation = c.noFrameNumberCompensation;

    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

    EXPECT_THAT(messages(globalErrorChain), IsEmpty());
    // With compensation the samples the stream file lacks are dropped.
    const bool dropped = log.str().find(
        "Ignoring frame 1000 since it had no timing data in the stream file.\n") !=
        std::string::npos;
    EXPECT_EQ(dropped, c.samplesOnlyInIMUData > 0 && !c.noFrameNumberCompensation);
    const BhIMUCalibData data = readOutput(output);
    ASSERT_THAT(namesOf(data), ElementsAre("A"));
    expectCloseToKnown(data.imus()[0].calibration, sample::knownCalibration(0), "A");
  }
}

// The IMU's stream stamps are up to a second late or early (a wireless IMU's
// latency): the calibration starts where the data fit best and is recovered
// as on a capture with right stamps, on several motions. TIME_OFFSET then
// holds the shift too.
class StampShiftTest : public CalibrationDriverTest,
                       public ::testing::WithParamInterface<int> {};

TEST_P(StampShiftTest, StampsUpToASecondOffAreRecovered) {
  for (const double shift : {-1.0, -0.5, -0.3, 0.2, 0.3, 0.5, 1.0}) {
    SCOPED_TRACE(shift);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 1.5f;
    options.motion = GetParam();
    options.imuStampShift = shift;
    BhIMUCalibData::Calibration known = sample::knownCalibration(0);
    known.timeOffset -= static_cast<float>(shift);
    expectIMUARecovered(options, known, movedStartWarning(-shift));
  }
}

INSTANTIATE_TEST_SUITE_P(Motions, StampShiftTest, ::testing::Values(0, 1, 2));

// IMU data that no calibration explains ends with an error naming the IMU,
// and the previous output stays as it was: a stuck sensor and lines that all
// carry one frame number let the minimiser slide the IMU's frames off the
// take (the cost divides by every marker frame, matched or not); reversed
// lines put the stream's first sample, which starts the IMU clock, last, so
// that the start matches no marker frame.
TEST_F(CalibrationDriverTest, FaultyIMUDataFailsAndKeepsThePreviousOutput) {
  struct Case {
    const char* what;
    bool stuck;
    bool reversed;
    bool oneFrameNumber;
    bool slides;  // else no marker frame is matched
  };
  const Case cases[] = {
      {"a stuck sensor", true, false, false, true},
      {"reversed lines", false, true, false, false},
      {"one frame number", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 2.0f;  // 120 marker frames
    options.stuckIMU = c.stuck;
    options.reversedIMUData = c.reversed;
    options.oneIMUFrameNumber = c.oneFrameNumber;

    const std::vector<std::string> found = refusedRunMessages(options);

    ASSERT_EQ(found.size(), 1u);
    if (c.slides) {
      // The start matches all 120 marker frames, the optimum fewer than 60.
      int optimum = -1;
      ASSERT_EQ(std::sscanf(found[0].c_str(), "E: Only %d of the 120 ", &optimum), 1) << found[0];
      EXPECT_LT(2 * optimum, 120);
      EXPECT_EQ(found[0], "E: Only " + std::to_string(optimum) +
                              " of the 120 marker frames matched at the start are matched "
                              "with IMU A at the optimum.");
    } else {
      EXPECT_EQ(found[0], "E: No marker frame could be matched with IMU A.");
    }
  }
}

// Stamps that place the IMU after the take's end, so that the stamps' start
// matches no marker frame: the start is searched for where the data fit,
// and the calibration is recovered. TIME_OFFSET then holds the shift too.
TEST_F(CalibrationDriverTest, StampsPlacingTheIMUAfterTheTakeStartWhereTheDataFit) {
  struct Case {
    const char* what;
    int motion;
    int markerCount;
    float duration;
    float imuStart;
    double shift;
  };
  const Case cases[] = {
      {"an IMU over the take's last 1 s, stamps 1 s late", 0, 4, 3.0f, 2.0f, 1.0},
      {"an IMU over the take's last 0.5 s, stamps 0.8 s late", 2, 4, 3.0f, 2.5f, 0.8},
      {"a 0.5 s take with three markers, stamps 1 s late", 1, 3, 0.5f, -0.05f, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.motion = c.motion;
    options.markerCount = c.markerCount;
    options.duration = c.duration;
    options.imuStart = c.imuStart;
    options.imuStampShift = c.shift;
    BhIMUCalibData::Calibration known = sample::knownCalibration(0);
    known.timeOffset -= static_cast<float>(c.shift);
    expectIMUARecovered(options, known, movedStartWarning(-c.shift));
  }
}

// Marker frames within the IMU's frames over too short a time pin neither
// its clock nor its translations: the IMU fails after the minimisation, and
// the previous output stays as it was. The IMU data or the stream timing
// starts with the take's last three marker frames (two periods, 0.033 s).
TEST_F(CalibrationDriverTest, MatchedFramesSpanningTooShortATimeFailAndKeepThePreviousOutput) {
  struct Case {
    const char* what;
    int motion;
    float duration;
    int samplesOnlyInStream;
    int samplesOnlyInIMUData;
    double shift;
    const char* span;
  };
  const Case cases[] = {
      {"IMU data from the take's last 0.05 s", 0, 1.0f, 100, 0, 0.0, "0.033"},
      {"stream timing from the take's last 0.05 s", 0, 1.0f, 0, 100, 0.0, "0.033"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.motion = c.motion;
    options.duration = c.duration;
    options.samplesOnlyInStream = c.samplesOnlyInStream;
    options.samplesOnlyInIMUData = c.samplesOnlyInIMUData;
    options.imuStampShift = c.shift;

    EXPECT_THAT(refusedRunMessages(options),
                ElementsAre(std::string("E: The marker frames matched with IMU A span only ") +
                            c.span + " s, less than the 0.25 s a calibration needs."));
    // Refused after the minimisation.
    EXPECT_THAT(log.str(), HasSubstr("\nresult {\n"));
  }
}

// An IMU that stops before the cameras: marker frames after its last frame
// are not matched, just as those before its first frame are not, and the
// calibration is recovered from the frames it covers. The IMU recorded only
// the take's first second or 0.35 s (both files), or its data file holds
// only the first half of the samples its stream timing lists. The 0.35 s
// keep every marker frame up to the IMU's last one: 0.05 s fewer would span
// less than a calibration needs.
TEST_F(CalibrationDriverTest, AnIMUThatStopsBeforeTheCamerasIsRecoveredFromTheFramesItCovers) {
  struct Case {
    const char* what;
    int motion;
    float recordsFor;
    float dataFor;
  };
  const Case cases[] = {
      {"records the first 1 s", 0, 1.0f, 0.0f},
      {"records the first 1 s, another motion", 1, 1.0f, 0.0f},
      {"records the first 0.35 s", 0, 0.35f, 0.0f},
      {"records the first 0.35 s, another motion", 1, 0.35f, 0.0f},
      {"data hold the first 2 s of 4 s", 0, 0.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 4.0f;
    options.motion = c.motion;
    options.imuRecordsFor = c.recordsFor;
    options.imuDataFor = c.dataFor;
    globalErrorChain.clear();
    log.str("");
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();

    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

    EXPECT_THAT(messages(globalErrorChain), IsEmpty());
    const BhIMUCalibData data = readOutput(output);
    ASSERT_THAT(namesOf(data), ElementsAre("A"));
    // 0.25° (in radians), 0.25 cm, 0.02 Hz, 0.5 ms.
    expectWithin(data.imus()[0].calibration, sample::knownCalibration(0),
                 {0.0043f, 0.25f, 0.02f, 0.0005f});
  }
}

// A stuck sensor fits about as badly at every start: it is refused for its
// data (its minimum slides off the take), not for its start.
TEST_F(CalibrationDriverTest, AStuckSensorIsRefusedForItsDataNotItsStart) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  options.motion = 3;
  options.duration = 3.0f;
  options.stuckIMU = true;

  EXPECT_THAT(refusedRunMessages(options),
              ElementsAre("E: Only 2 of the 180 marker frames matched at the start are matched "
                          "with IMU A at the optimum."));
}

// Gait nearly repeats itself every half cycle (turned about the vertical)
// and every cycle. With markers as noisy as 4 mm, or IMU noise of 3°, the
// body's turns about its second axis are lost in the noise, whatever the
// start: stamps a cycle or more off are refused for that.
TEST_F(CalibrationDriverTest, NoisyWalkingWithStampsACycleOffIsRefused) {
  struct Case {
    double shift;
    int variant;
    float jitter;
    float imuNoise;
    unsigned seed;
    const char* figures;
  };
  const Case cases[] = {
      {-1.5, 2, 0.4f, 0.2f, 3,
       "0.0580674 rad (RMS) over the matched marker frames, less than its orientation noise of "
       "0.06161 rad"},
      {1.11, 1, 0.05f, 3.0f, 2,
       "0.0489577 rad (RMS) over the matched marker frames, less than its orientation noise of "
       "0.0590451 rad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    SampleCaptureOptions options = shortCapture({imu("A", c.variant)});
    options.duration = 20.0f;
    options.motion = sample::kWalkingMotion;
    options.markerJitter = c.jitter;
    options.imuNoiseDegrees = c.imuNoise;
    options.seed = c.seed;
    options.imuStampShift = c.shift;

    EXPECT_THAT(refusedRunMessages(options),
                ElementsAre(std::string("E: IMU A: its body turns about a second axis by only ") +
                            c.figures +
                            ", which cannot fix its base and world poses. Record the body "
                            "turning further about a second axis."));
  }
}

// A walking take (gait repeats itself every half cycle, turned about the
// vertical) with stamps a few tenths of a second off, with IMU noise, or with
// a stream that claims a rate 5 % off: the start is decided on the minimised
// cost with the stamps as the prior, and the IMU is saved within 1°, 1 cm and
// 5 ms of the truth, neither refused nor half a gait cycle off. A saved
// start at least 0.05 s from the stamps' is told, by its own move.
TEST_F(CalibrationDriverTest, WalkingWithStampsAFewTenthsOffIsSavedRight) {
  struct Case {
    const char* what;
    double shift;
    float imuNoise;
    double clockDrift;
  };
  const Case cases[] = {
      {"right stamps, IMU noise 0.5 degrees", 0.0, 0.5f, 0.0},
      {"stamps 0.1 s late", 0.1, 0.0f, 0.0},
      {"stamps 0.2 s early", -0.2, 0.0f, 0.0},
      {"stamps 0.3 s late, IMU noise 0.5 degrees", 0.3, 0.5f, 0.0},
      {"stamps 1.11 s late (a gait cycle), IMU noise 0.2 degrees", 1.11, 0.2f, 0.0},
      {"a stream that claims a rate 5 % high", 0.0, 0.0f, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 20.0f;
    options.motion = sample::kWalkingMotion;
    options.markerJitter = 0.05f;
    options.imuNoiseDegrees = c.imuNoise;
    options.imuStampShift = c.shift;
    options.imuClockDrift = c.clockDrift;
    globalErrorChain.clear();
    log.str("");
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();

    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

    if (std::fabs(c.shift) >= 0.05) {
      EXPECT_THAT(messages(globalErrorChain), movedStartWarning(-c.shift));
    } else {
      EXPECT_THAT(messages(globalErrorChain), IsEmpty());
    }
    const BhIMUCalibData data = readOutput(output);
    ASSERT_THAT(namesOf(data), ElementsAre("A"));
    BhIMUCalibData::Calibration known = sample::knownCalibration(0);
    known.timeOffset -= static_cast<float>(c.shift);
    // 1° (a matrix element of a turn by it moves by at most about 0.0175),
    // 1 cm, 0.1 Hz, 5 ms.
    expectWithin(data.imus()[0].calibration, known, {0.0175f, 1.0f, 0.1f, 0.005f});
  }
}

// A 20 s take of the motion: 6 markers 6-20 cm from the body's origin,
// spread over it, 0.5 mm jitter.
SampleCaptureOptions twentySecondTake(int motion) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  options.duration = 20.0f;
  options.motion = motion;
  options.markerCount = sample::kMaxMarkers;
  options.markerLayout = sample::MarkerLayout::kSpread;
  options.markerJitter = 0.05f;
  return options;
}

// A 20 s take of the steady gait, which repeats itself turned 180° half a
// cycle on, so that only small differences between its half cycles tell
// the right start from the half-cycle one.
SampleCaptureOptions steadyWalk() { return twentySecondTake(sample::kSteadyWalkingMotion); }

// A 20 s take as the survey takes it: markers at 120 Hz, the seed's noise,
// the motion started 7 s later for each seed after the first.
SampleCaptureOptions surveyedTake(int motion, unsigned seed) {
  SampleCaptureOptions options = twentySecondTake(motion);
  options.markerRate = 120.0f;
  options.seed = seed;
  options.motionStart = 7.0f * static_cast<float>(seed - 1);
  return options;
}

// The survey's imperfection levels: marker jitter (centimetres), IMU
// orientation noise, heading drift and loose-mount wobble (degrees), and
// clock drift.
struct Imperfections {
  float jitter;
  float noise;
  float drift;
  float wobble;
  double clockDrift;
};
constexpr Imperfections kR1{0.1f, 1.0f, 5.0f, 1.0f, 3e-4};
constexpr Imperfections kR3{0.4f, 5.0f, 20.0f, 3.0f, 1e-3};

// A surveyed take swaying by `sway` degrees at an imperfection level.
SampleCaptureOptions imperfectTake(int motion, unsigned seed, double sway,
                                   const Imperfections& level) {
  SampleCaptureOptions options = surveyedTake(motion, seed);
  options.motionShape.swayDegrees = sway;
  options.markerJitter = level.jitter;
  options.imuNoiseDegrees = level.noise;
  options.imuDriftDegrees = level.drift;
  options.mountWobbleDegrees = level.wobble;
  options.imuClockDrift = level.clockDrift;
  return options;
}

// The steady walk at R1 as the survey takes it.
SampleCaptureOptions walkAtR1(unsigned seed) {
  return imperfectTake(sample::kSteadyWalkingMotion, seed, 0.0, kR1);
}

// The steady walk as the survey takes it.
SampleCaptureOptions surveyedSteadyWalk(unsigned seed) {
  return surveyedTake(sample::kSteadyWalkingMotion, seed);
}

// Steady walks whose start the data decide, saved at the right start,
// neither refused nor turned 180°:
//   - an IMU heading that drifts 5° over the take costs the right start more
//     than the half-cycle one over the take as a whole, the drift spread
//     unevenly over the markers; part by part, each with the IMU's world
//     frame fitted to it alone, the right start is the cheaper;
//   - with 0.5° of IMU noise and stamps half a cycle late, a few hundred
//     frames do not tell the two half cycles apart; the take's 2,400 do, and
//     the start moves to the right one;
//   - with 1° of IMU noise and right stamps, a few hundred frames leave the
//     right start's rate unsettled, dearer than the half-cycle one; its
//     minimum settled over the take's frames is the cheaper;
//   - with stamps half a cycle late that claim a rate 3 % low, the starts
//     offered at the claimed rate drift off the data over the take, and only
//     the half-cycle one reaches the data's rate when minimised; offered
//     again at that rate, the right start is found.
// A saved start at least 0.05 s from the stamps' is told, by its own move.
// Drift and noise leave errors of a few degrees.
TEST_F(CalibrationDriverTest, SteadyWalksWhoseDataDecideAreSavedAtTheRightStart) {
  struct Case {
    const char* what;
    float driftDegrees;
    float noiseDegrees;
    double shift;
    double clockDrift;
  };
  const Case cases[] = {
      {"the IMU's heading drifting 5 degrees, right stamps", 5.0f, 0.0f, 0.0, 0.0},
      {"IMU noise 0.5 degrees, stamps half a cycle late", 0.0f, 0.5f, 0.55, 0.0},
      {"IMU noise 1 degree, right stamps", 0.0f, 1.0f, 0.0, 0.0},
      {"stamps half a cycle late, claiming a rate 3 % low", 0.0f, 0.0f, 0.55, -0.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = steadyWalk();
    options.imuDriftDegrees = c.driftDegrees;
    options.imuNoiseDegrees = c.noiseDegrees;
    options.imuStampShift = c.shift;
    options.imuClockDrift = c.clockDrift;
    globalErrorChain.clear();
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();

    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

    if (c.shift != 0.0) {
      EXPECT_THAT(messages(globalErrorChain), movedStartWarning(-c.shift));
    } else {
      EXPECT_THAT(messages(globalErrorChain), IsEmpty());
    }
    expectAWithinAFewDegrees(output, c.shift);
  }
}

// Stamps 0.25 s late, 1° of IMU noise, an estimate: the minimisation from
// the stamps' start slides to the right start, 0.24 s off, and the stamps'
// valley is kept. The calibration's minimisation starts where that one slid
// to: started from the stamps' start again, it ended in another minimum,
// BASE and WORLD about 10° off.
TEST_F(CalibrationDriverTest, AStampsStartThatSlidWhileDecidedIsMinimisedFromWhereItSlid) {
  SampleCaptureOptions options = surveyedSteadyWalk(4);
  options.imuNoiseDegrees = 1.0f;
  options.imuStampShift = 0.25;
  const SampleCapture capture(options);
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();
  const std::string estimate = capture.writeEstimate("estimate.nadlet", {imu("A", 0)});
  r.estimatePath = estimate.c_str();

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  EXPECT_THAT(messages(globalErrorChain), movedStartWarning(-0.25));
  expectAWithinAFewDegrees(output, 0.25);
}

// A 0.3 s take on exact markers, started from an estimate made with another
// IMU's calibration (BASE_POSE 38° off): the minimisation from the
// estimate's BASE_POSE ends in a minimum of its own, and was saved there,
// 38° and 6.5-8.7 cm off. The start the data alone give is minimised from
// too, and its minimum, which the data prefer throughout, is saved: within
// the sample's tolerances.
TEST_F(CalibrationDriverTest, AShortTakeFromAFarEstimateIsSavedAtTheMinimumTheDataPrefer) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  options.duration = 0.3f;
  expectCloseToKnown(savedQuietly(options, {SampleIMU{"A", sample::knownCalibration(1)}}),
                     sample::knownCalibration(0), "A");
}

// With the IMU's mount wobbling by 1° and right stamps, the steady gait's
// two half cycles fit within 4 % of each other, each cheaper in some parts
// of the take. The stamps' one is the cheaper, and the other is the gait
// turned 180°: the stamps decide, and the IMU is saved (it was refused).
TEST_F(CalibrationDriverTest, ASteadyWalkWhoseHalfCyclesThePartsCannotTellApartIsSavedAtTheStamps) {
  SampleCaptureOptions options = surveyedSteadyWalk(3);
  options.mountWobbleDegrees = 1.0f;
  expectAWithinAFewDegrees(savedQuietly(options), 0.0);
}

// A steady walk of 1.1 s at 120 Hz, about one gait cycle, right stamps: a
// start half a cycle later still matches half its frames, and fits them
// about as well. It is never saved half a cycle off: where the stamps'
// start is the cheaper it is kept, and the IMU saved within 1°, 1 cm and
// 5 ms; where the half-cycle one is the cheaper but not throughout the
// take, the IMU is refused with advice that works: given an estimate, it
// is saved as near.
TEST_F(CalibrationDriverTest, AOneCycleSteadyWalkIsNotSavedHalfACycleOff) {
  const Tolerances near{0.0175f, 1.0f, 0.2f, 0.005f};
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    SampleCaptureOptions options = steadyWalk();
    options.duration = 1.1f;
    options.markerRate = 120.0f;
    options.seed = seed;
    options.motionStart = 7.0f * static_cast<float>(seed - 1);
    globalErrorChain.clear();
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();
    if (seed == 1) {
      ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));
      EXPECT_THAT(messages(globalErrorChain), IsEmpty());
      expectWithin(readOutput(output).imus()[0].calibration, sample::knownCalibration(0), near);
      continue;
    }
    EXPECT_FALSE(run(capture, r));
    EXPECT_THAT(messages(globalErrorChain),
                ElementsAre(AllOf(StartsWith("E: IMU A fits the marker data about as well with "
                                             "its start "),
                                  EndsWith(" s from the stream stamps: its motion repeats itself "
                                           "too closely for the data to tell which. Give an "
                                           "estimate, or record motion that repeats itself "
                                           "less."))));
    EXPECT_FALSE(std::filesystem::exists(output));

    globalErrorChain.clear();
    const std::string estimate = capture.writeEstimate("estimate.nadlet", {imu("A", 0)});
    r.estimatePath = estimate.c_str();
    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));
    expectWithin(readOutput(output).imus()[0].calibration, sample::knownCalibration(0), near);
  }
}

// Half a minute of nodding, turning and leaning that starts 14 s in, the
// IMU's data ending at 15 s, its clock 1 % fast, its heading drifting 10°:
// the data barely fix the start. The stamps' valley, the cheaper, slides
// 0.077 s off the stamps' start while minimised, and a rival lies 1.1 s
// off with its poses turned. (Kept unjudged, the stamps' valley was saved
// with its time 64 ms off.)
// The cheaper one, minimised over every frame up to the IMU's end as found
// (the stamps put it 0.15 s late) and judged, took the drift for a frame
// rate error: with the drift free, the stream's rate fits about as well,
// better in 3 of 8 parts, and the refusal names that. (Judged without those
// parts, it was saved 56 ms off.)
TEST_F(CalibrationDriverTest, AStampsValleyTheDataMovedOffTheStampsIsJudgedOnEachPartOfTheTake) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  options.duration = 30.0f;
  options.markerRate = 120.0f;
  options.markerCount = 6;
  options.markerLayout = sample::MarkerLayout::kSpread;
  options.seed = 3;
  options.motion = sample::kNodTurnLeanMotion;
  options.motionStart = 14.0f;
  options.markerJitter = 0.1f;
  options.imuNoiseDegrees = 1.0f;
  options.imuDriftDegrees = 10.0f;
  options.mountWobbleDegrees = 1.0f;
  options.imuClockDrift = 0.01;
  options.imuDataFor = 15.0f;

  EXPECT_THAT(refusedRunMessages(options),
              ElementsAre("E: IMU A: its data fit about as well with its heading drifting by "
                          "-0.0867863 rad over the take and its frame rate 99.2237 Hz, nearer its "
                          "starting rate of 99.0099 Hz, which fits better in 3 of 8 parts of the "
                          "take: the data cannot tell the drift from a frame rate error, which "
                          "moves its time by 0.1293 s, more than 0.025 s."));
}

// IMU data of another take of the uneven gait, 3.3 s later: fitted to a
// part of the take alone, their time moves by 94 ms and the part's cost
// falls to a twentieth: the IMU is refused for its data, not for its
// timing, and the previous output stays.
TEST_F(CalibrationDriverTest, AnotherTakeOfAnUnevenWalkIsRefusedForItsClock) {
  SampleCaptureOptions options = surveyedSteadyWalk(1);
  options.motion = sample::kWalkingMotion;
  options.otherTakeStart = 3.3f;

  EXPECT_THAT(refusedRunMessages(options),
              ElementsAre("E: IMU A: its data follow the marker data on no one clock: fitted to "
                          "one of 8 parts of the take alone, its time moves by 0.0941083 s, more "
                          "than 0.05 s, and the part's cost falls to 0.0537903 of its cost at the "
                          "time found, less than 0.5. They may be another take's data."));
}

// IMU data of another take of the same steady gait, 40 s later, fit the
// marker data about as well at starts a fraction of a cycle apart, each in
// some parts of the take and not in others: no start is preferred
// throughout, and the IMU is refused for its data, not for its timing, the
// previous output kept. Where some part's own time lies beyond the
// tolerance (seed 5), the refusal names that; where the time wanders less
// (seeds 3 and 4), it names two parts whose times lie farther apart than
// the tolerance (before, it named the start, as for a walk whose stamps
// are off, and sent the user to the stream timing).
TEST_F(CalibrationDriverTest, AnotherTakeOfASteadyWalkIsRefused) {
  const auto clock = AllOf(StartsWith("E: IMU A: its data follow the marker data on no one clock: "
                                      "fitted to one of 8 parts of the take alone, its time moves "
                                      "by "),
                           EndsWith(" of its cost at the time found, less than 0.5. They may be "
                                    "another take's data."));
  struct Case {
    unsigned seed;
    const char* refusal;  // null: the clock of one part
  };
  const Case cases[] = {
      {3u,
       "E: IMU A: its data follow the marker data on no one clock: fitted to each of 8 parts of "
       "the take alone, the times of two parts lie 0.083288 s apart, more than 0.05 s, and those "
       "parts' costs fall to 0.431803 and 0.12474 of their costs at the time found, less than "
       "0.5. They may be another take's data."},
      {4u,
       "E: IMU A: its data follow the marker data on no one clock: fitted to each of 8 parts of "
       "the take alone, the times of two parts lie 0.0683765 s apart, more than 0.05 s, and those "
       "parts' costs fall to 0.22806 and 0.266943 of their costs at the time found, less than "
       "0.5. They may be another take's data."},
      {5u, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    SampleCaptureOptions options = steadyWalk();
    options.seed = c.seed;
    options.motionStart = 7.0f * static_cast<float>(c.seed - 1);
    options.otherTakeStart = 40.0f;

    if (c.refusal == nullptr) {
      EXPECT_THAT(refusedRunMessages(options), ElementsAre(clock));
    } else {
      EXPECT_THAT(refusedRunMessages(options), ElementsAre(c.refusal));
    }
  }
}

// A clean walk whose IMU's data end after 10 s, its stamps late by half a
// gait cycle or a whole one. The marker frames end where the stamps end the
// IMU, and those after the right start's end take its last pose, which
// favours the stamps' valley: half a cycle late, that valley (turned 180°)
// costs less, and was saved 180° and 0.55 s off; a cycle late, the parts of
// the take keep times apart there as another take's data would, but keep
// one clock at the other start. Each is refused for the start the data
// cannot decide, not for its data.
TEST_F(CalibrationDriverTest, AnEarlyStoppingWalkWithStampsACycleOrHalfLateIsRefusedForItsTiming) {
  const struct {
    double shift;
    const char* refusal;
  } cases[] = {
      {0.55,
       "E: IMU A fits the marker data about as well with its start 0.013 s or -0.538 s from the "
       "stream stamps: its motion repeats itself too closely for the data to tell which. Give an "
       "estimate, or record motion that repeats itself less."},
      {1.11,
       "E: IMU A fits the marker data about as well with its start 0.007 s or -0.545 s from the "
       "stream stamps: its motion repeats itself too closely for the data to tell which. Give an "
       "estimate, or record motion that repeats itself less."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    SampleCaptureOptions options = surveyedSteadyWalk(1);
    options.imuStampShift = c.shift;
    options.imuDataFor = 10.0f;

    EXPECT_THAT(refusedRunMessages(options), ElementsAre(c.refusal));
  }
}

// Stamps more than a second off, on a 3 s or a 1.5 s take of motion that
// does not repeat itself: the start whose minimum is decisively cheaper than
// every other is taken (from the cheapest trial within a second of the
// stamps, or from a valley farther off), and the warning gives the move of
// the start saved (not that of the trial it was minimised from).
TEST_F(CalibrationDriverTest, StampsMoreThanASecondOffAreRecoveredWhereTheDataDecide) {
  struct Case {
    int motion;
    float duration;
    double shift;
  };
  for (const Case& c : {Case{0, 3.0f, -1.5}, Case{0, 3.0f, 1.15}, Case{3, 1.5f, 1.05}}) {
    const double shift = c.shift;
    SCOPED_TRACE(shift);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.motion = c.motion;
    options.duration = c.duration;
    options.imuStampShift = shift;
    BhIMUCalibData::Calibration known = sample::knownCalibration(0);
    known.timeOffset -= static_cast<float>(shift);
    expectIMUARecovered(options, known, movedStartWarning(-shift));
  }
}

// Orientation data with two angle columns exchanged turn as a mirror image
// of the body; on a walking take such data fit the markers as a rotation at
// no start, and the IMU is refused for its data.
TEST_F(CalibrationDriverTest, MirroredOrientationDataAreRefused) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  options.duration = 20.0f;
  options.motion = sample::kWalkingMotion;
  options.markerJitter = 0.05f;
  options.columnFault = sample::ColumnFault::kSwapped;

  EXPECT_THAT(refusedRunMessages(options),
              ElementsAre("E: The turns of IMU A fit its body's as a mirror image, not as a "
                          "rotation: its orientation data are mirrored, as when two angle "
                          "columns are exchanged or one is negated."));
}

// A negated angle column on a steady walk, or exchanged columns on a
// swinging pendulum, leave the mirror image only somewhat better than a
// rotation (its residual 0.6-0.7 of the rotation's). Such data were saved
// 26-28° off (walk, stamps half a cycle late) and 154° off (pendulum), or
// refused as motion that repeats itself (walk, right stamps); they are
// refused for their data.
TEST_F(CalibrationDriverTest, DataTurningNearlyAsAMirrorImageAreRefused) {
  struct Case {
    const char* what;
    int motion;
    sample::ColumnFault fault;
    double shift;
    unsigned seed;
  };
  const Case cases[] = {
      {"steady walk, a column negated", sample::kSteadyWalkingMotion,
       sample::ColumnFault::kNegated, 0.0, 1},
      {"steady walk, a column negated, stamps half a cycle late", sample::kSteadyWalkingMotion,
       sample::ColumnFault::kNegated, 0.55, 2},
      {"pendulum, columns exchanged", sample::kPendulumMotion, sample::ColumnFault::kSwapped, 0.0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = surveyedTake(c.motion, c.seed);
    if (c.motion == sample::kPendulumMotion) options.motionShape = sample::MotionShape{1.0, 3.0};
    options.columnFault = c.fault;
    options.imuStampShift = c.shift;

    EXPECT_THAT(refusedRunMessages(options),
                ElementsAre("E: The turns of IMU A fit its body's as a mirror image, not as a "
                            "rotation: its orientation data are mirrored, as when two angle "
                            "columns are exchanged or one is negated."));
  }
}

// Turns in about one plane fit a mirror image as well as a rotation, and on
// a short noisy take noise alone may favour the mirror: such right data are
// refused for their second axis, not as mirrored (half a second of a steady
// walk at 1 mm jitter, 1° IMU noise, 5° heading drift, 1° mount wobble and
// clock drift 3e-4, whose mirror image fits at 0.896 of a rotation's
// residual).
TEST_F(CalibrationDriverTest, AShortNoisyWalkIsRefusedForItsSecondAxisNotAsMirrored) {
  SampleCaptureOptions options = surveyedTake(sample::kSteadyWalkingMotion, 3);
  options.duration = 0.5f;
  options.markerJitter = 0.1f;
  options.imuNoiseDegrees = 1.0f;
  options.imuDriftDegrees = 5.0f;
  options.mountWobbleDegrees = 1.0f;
  options.imuClockDrift = 3e-4;

  EXPECT_THAT(refusedRunMessages(options),
              ElementsAre("E: IMU A: its body turns about a second axis by only 0.0125228 rad "
                          "(RMS) over the matched marker frames, less than its orientation noise "
                          "of 0.022483 rad, which cannot fix its base and world poses. Record "
                          "the body turning further about a second axis."));
}

// A walk at R1 (1 mm of marker jitter, 1° of IMU noise, a 1° loose mount,
// the IMU's heading drifting 5° over 20 s, a clock drift of 3e-4), right
// stamps: the body turns 0.034 rad (RMS) about its second axis. Over one
// world pose for the whole take the residual holds the drift's misfit too,
// an orientation noise of 0.036 rad, and the IMU was refused; with the drift
// fitted part by part the noise is 0.029 rad, and the walk is saved within
// the tolerance (the drift and the wobble leave it a few degrees off).
TEST_F(CalibrationDriverTest, AWalksHeadingDriftIsNotTakenForOrientationNoise) {
  for (const unsigned seed : {1u, 4u}) {
    SCOPED_TRACE(seed);
    expectSavedWithinTolerance(walkAtR1(seed), 0.0);
  }
}

// A walk at R1 with its stamps 0.1 s late or early: the data move the
// stamps' valley a tenth of a second off the stamps' start, and half a gait
// cycle on the walk repeats itself turned 180°, at nearly the same cost,
// cheaper in some parts of the take. The stamps' valley, the cheaper, is
// kept over it, the data judged at both (as where the data cannot decide),
// and the walk is saved within the tolerance, its move told. Before, the
// two were judged part by part, and the IMU was refused as fitting "about
// as well with its start -0.101 s or 0.459 s from the stream stamps".
TEST_F(CalibrationDriverTest, AWalksStampsValleyTheDataMovedIsKeptOverItsTurnedHalfCycle) {
  expectEachSavedWithinTolerance({{walkAtR1(2), 0.1}, {walkAtR1(4), -0.1}});
}

// A walk at R1 whose stamps lie in none of its valleys is saved at the one
// they lie nearest: stamps a fifth of a second late or early lie between
// the right start and its half cycle, the minimum reached from them fits
// three times worse than either, and the two are within a few percent of
// each other, each dearer in some parts of the take. It was refused as
// fitting "about as well with its start -0.192 s or 0.366 s from the stream
// stamps".
TEST_F(CalibrationDriverTest, AWalksStampsBetweenItsValleysTakeTheNearer) {
  expectEachSavedWithinTolerance({{walkAtR1(2), 0.2}, {walkAtR1(1), -0.2}});
}

// A walk at R1 whose stamps, a twentieth of a second early, reach its half
// cycle's poses at the right time: the right poses there fit the data
// better, no minimum is preferred to them throughout, and they stand for
// the stamps' valley. Before, the half cycle was kept and the walk refused
// as drifting ("letting it drift moves its poses by 0.227549 rad and its
// time by 0.495493 s").
TEST_F(CalibrationDriverTest, AWalksStampsMinimumTurnedAtTheRightTimeGivesWayToTheRightOne) {
  expectSavedWithinTolerance(walkAtR1(4), -0.05);
}

// A 12 s walk at R1, its stamps 0.35 s late, started from an estimate whose
// BASE_POSE is 3.5° off: a half cycle at the stamps' minimum's time fits
// better but matches fewer judged frames, and the right start nearest the
// stamps is taken instead of it.
TEST_F(CalibrationDriverTest, AHalfCycleAtTheStampsMinimumsTimeMatchingFewerFramesIsPassedOver) {
  SampleCaptureOptions walk = walkAtR1(11);
  walk.duration = 12.0f;
  expectSavedWithinTolerance(walk, 0.35, {imuAWithBaseTurned()});
}

// A walk at R1 with its stamps right, whose right start is 6 % cheaper than
// a gait cycle on, its poses alike, yet dearer in half the parts of the
// take: the stamps' valley is kept over the cycle on, its poses saved right
// either way. Before, it was refused as fitting "about as well with its
// start 0.012 s or 1.113 s from the stream stamps".
TEST_F(CalibrationDriverTest, AWalksStampsValleyIsKeptOverTheWalkACycleOn) {
  expectSavedWithinTolerance(walkAtR1(3), 0.0);
}

// A walk at R1 with its stamps a tenth of a second late or early, whose
// right minimum, minimised by passes that stop once one lowers the cost by
// a thousandth, cost 1-2 % more reached from those stamps than from right
// ones, more than its half cycle: the walk was refused at the half cycle
// ("its data show its heading drifting by -0.0920881 rad over the take,
// and a drift the motion cannot tell from its calibration ..."). Minimised
// on to convergence before the stamps' valley is left, the right minimum is
// the cheaper and is kept.
TEST_F(CalibrationDriverTest, MinimaAreConvergedBeforeTheStampsValleyIsLeft) {
  for (const double shift : {0.1, -0.1}) {
    SCOPED_TRACE(shift);
    expectSavedWithinTolerance(walkAtR1(3), shift);
  }
}

// A walk whose stamps lie nearer its half cycle than its right start, the
// half cycle the cheapest, is refused: the stamps lie past the midpoint,
// and the data do not decide. Taking the cheapest minimum where it also
// lies nearest the stamps saved these 180° off:
//   - 10 s of walk at R1, stamps 0.33 s late: the half cycle 0.4 % cheaper,
//     0.23 s from the stamps, the right start 0.32 s;
//   - 8 s, stamps 0.3 s late: the half cycle 14 % cheaper, 0.04 s nearer.
TEST_F(CalibrationDriverTest, AWalkWhoseStampsLieNearerItsHalfCycleIsRefused) {
  const auto walk = [](unsigned seed, float duration, double shift) {
    SampleCaptureOptions options = walkAtR1(seed);
    options.duration = duration;
    options.imuStampShift = shift;
    return options;
  };
  expectRefused({
      {"10 s, stamps 0.33 s late", walk(2, 10.0f, 0.33),
       "E: IMU A fits the marker data about as well with its start 0.227 s or -0.319 s from the "
       "stream stamps: the stamps are too far off to tell which. Correct the stream timing or "
       "give an estimate."},
      {"8 s, stamps 0.3 s late", walk(2, 8.0f, 0.3),
       "E: IMU A fits the marker data about as well with its start 0.256 s or 0.813 s from the "
       "stream stamps: the stamps are too far off to tell which. Correct the stream timing or "
       "give an estimate."},
  });
}

// The converged judgement keeps the stamps' valley and decides nothing
// else; these were saved wrong where it did, and are refused:
//   - three seconds of a walk at R1, its stamps a gait cycle late: the
//     converged minima were cheaper a cycle and a half off in all parts but
//     one, and the walk was saved there, 178° off;
//   - a turntable swaying 0.5°, its heading drifting 5°: the stamps'
//     minimum slid along the flat valley (time traded against heading) onto
//     its neighbour 12° from it, the two the data could not decide between,
//     and the turntable was saved there, 40° and 187 ms off.
TEST_F(CalibrationDriverTest, TheConvergedJudgementOnlyKeepsTheStampsValley) {
  SampleCaptureOptions shortWalk = walkAtR1(3);
  shortWalk.duration = 3.0f;
  shortWalk.imuStampShift = 1.11;
  SampleCaptureOptions turntable = surveyedTake(sample::kTurntableMotion, 6);
  turntable.motionShape = sample::MotionShape{0.0, 0.5};
  turntable.imuDriftDegrees = 5.0f;
  expectRefused({
      {"short walk", shortWalk,
       "E: IMU A fits the marker data about as well with its start 0.546 s or -0.018 s from the "
       "stream stamps: its motion repeats itself too closely for the data to tell which. Give an "
       "estimate, or record motion that repeats itself less."},
      {"turntable", turntable,
       "E: IMU A: its data show its heading drifting by -0.0733015 rad over the take, and with the "
       "drift free its poses at the start of its data lie 0.369632 rad from the ones found, more "
       "than 0.18326 rad: one world pose cannot follow its heading closely enough over the whole "
       "take. Record a shorter take, or one whose IMU drifts less."},
  });
}

// A minimum that matches fewer marker frames than another, minimised over
// fewer, fits them better: three seconds of walk at R1 with its stamps
// 0.3 s early or late moved to a minimum a cycle or a cycle and a half on,
// its IMU starting a second into the take, and was saved 1.1 s off (9°) or
// 174° off. It replaces the stamps' valley no more; the walks are refused.
TEST_F(CalibrationDriverTest, AStartMatchingFewerFramesDoesNotReplaceTheStampsValley) {
  const auto shortWalk = [](unsigned seed, double shift) {
    SampleCaptureOptions options = walkAtR1(seed);
    options.duration = 3.0f;
    options.imuStampShift = shift;
    return options;
  };
  expectRefused({
      {"stamps 0.3 s early", shortWalk(1, -0.3),
       "E: IMU A fits the marker data about as well with its start 1.396 s or 0.850 s from the "
       "stream stamps: the stamps are too far off to tell which. Correct the stream timing or "
       "give an estimate."},
      {"stamps 0.3 s late", shortWalk(6, 0.3),
       "E: IMU A fits the marker data about as well with its start 1.358 s or 0.810 s from the "
       "stream stamps: the stamps are too far off to tell which. Correct the stream timing or "
       "give an estimate."},
  });
}

// Two minima of the start decision that meet once minimised over more
// frames are one: orientation data stored in reverse on an arm swing were
// refused as fitting "about as well with its start -0.104 s or -0.104 s",
// the same start twice; they match no marker frame anywhere.
TEST_F(CalibrationDriverTest, AStartIsNeverItsOwnRival) {
  SampleCaptureOptions options = surveyedTake(sample::kArmSwingMotion, 3);
  options.motionShape = sample::MotionShape{1.0, 3.0};
  options.reversedIMUData = true;

  EXPECT_THAT(refusedRunMessages(options),
              ElementsAre("E: No marker frame could be matched with IMU A."));
}

// Passes along the parameters one by one stall on the slope of a narrow
// valley that runs across them: on a spinning top a time error trades
// against a turn about the spin axis, and half a second of exact data pins
// the time, the rate and the turns only together. They stopped there 1-3°
// and 3-4 ms off; a pass along the cost's principal curvature directions
// carries the minimisation down to the minimum, within the sample's
// tolerances.
TEST_F(CalibrationDriverTest, AMinimisationIsCarriedDownANarrowValleyToItsMinimum) {
  SampleCaptureOptions spin = surveyedTake(sample::kSpinMotion, 2);
  SampleCaptureOptions halfSecond = surveyedTake(0, 5);
  halfSecond.duration = 0.5f;
  halfSecond.markerJitter = 0.0f;
  for (const auto& [what, options] : {std::pair{"a spinning top", spin},
                                      std::pair{"half a second of exact data", halfSecond}}) {
    SCOPED_TRACE(what);
    expectIMUARecovered(options, sample::knownCalibration(0));
  }
}

// The start search, the starting rotations and the checks spread their work
// over the threads: a run whose start is moved and one refused for a rival
// start say, log and save the same for one thread and for several.
TEST_F(CalibrationDriverTest, MovedAndRivalStartsDoNotDependOnTheThreadCount) {
  struct Case {
    const char* what;
    int motion;
    float duration;
    double shift;
  };
  const Case cases[] = {
      {"stamps 1 s late, start moved", 0, 3.0f, 1.0},
      {"stamps 1.05 s late, a rival start", 3, 1.5f, 1.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.motion = c.motion;
    options.duration = c.duration;
    options.imuStampShift = c.shift;
    const SampleCapture capture(options);
    std::string outcomes[2];
    const char* threads[2] = {"1", "5"};
    for (int i = 0; i < 2; ++i) {
      const nadlet_test::ScopedEnvVar threadCount("NADLET_THREADS", threads[i]);
      globalErrorChain.clear();
      log.str("");
      const std::string output = capture.path("out.nadlet");
      std::remove(output.c_str());
      RunArguments r;
      r.outputPath = output.c_str();
      const bool saved = run(capture, r);
      outcomes[i] = (saved ? "saved\n" : "refused\n") +
                    ::testing::PrintToString(messages(globalErrorChain)) + log.str() +
                    (saved ? nadlet_test::readFile(output) : std::string());
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    EXPECT_THAT(outcomes[0], HasSubstr("from the stream stamps"));
  }
}

// A subject who stands and turns once about the vertical, with 1 mm marker
// jitter and 1° IMU noise: turning both the IMU's mounting and its world
// frame about that axis fits about as well, so the IMU is refused after the
// minimisation.
TEST_F(CalibrationDriverTest, ABodyTurningAboutOneAxisOnlyIsRefused) {
  struct Case {
    int motion;
    const char* figures;
  };
  const Case cases[] = {
      {sample::kStandingTurn30Motion,
       "0.00712529 rad (RMS) over the matched marker frames, less than its orientation noise of "
       "0.0259509 rad"},
      {sample::kStandingTurn90Motion,
       "0.00701473 rad (RMS) over the matched marker frames, less than its orientation noise of "
       "0.0246622 rad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.motion);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 3.0f;
    options.motion = c.motion;
    options.markerJitter = 0.1f;
    options.imuNoiseDegrees = 1.0f;

    EXPECT_THAT(refusedRunMessages(options),
                ElementsAre(std::string("E: IMU A: its body turns about a second axis by only ") +
                            c.figures +
                            ", which cannot fix its base and world poses. Record the body "
                            "turning further about a second axis."));
    EXPECT_THAT(log.str(), HasSubstr("\nresult {\n"));
  }
}

// A turntable turning steadily about one axis trades time against heading
// without end: along that valley the cost falls a little at every pass as
// the IMU slides off the take. The minimisation it is judged at follows the
// valley for five passes along the curvature directions at most, and at
// most three moves along its weakest direction (left to go on, it slid 4 s
// along the take to the 200-pass limit, in three times the time, and ended
// at a second-axis turn of 0.00230206 rad), and the one-axis motion is
// refused.
TEST_F(CalibrationDriverTest, AValleyWithoutAMinimumEndsAfterAFewCurvaturePasses) {
  EXPECT_THAT(refusedRunMessages(surveyedTake(sample::kTurntableMotion, 1)),
              ElementsAre("E: IMU A: its body turns about a second axis by only 0.00222691 rad "
                          "(RMS) over the matched marker frames, less than its orientation noise "
                          "of 0.00581529 rad, which cannot fix its base and world poses. Record "
                          "the body turning further about a second axis."));
}

// A turntable turning twice a second, swaying by 2°, filmed at 30 Hz for
// 10 s, its IMU's orientation 1° noisy: along the steady turn the time
// trades against the heading, and the noisy samples make the cost rough
// there, so the minimisation keeps the time the stamps give (the survey's
// takes of it were saved 10-16° off in 4 of 6 seeds). Calibrated again with
// the stamps 28 ms earlier, it ends 33 ms from the time found, its poses
// 25° off, no dearer in most parts of the take, and the IMU is refused. A
// spinning top whose data are exact comes back to its time and is saved
// (AMinimisationIsCarriedDownANarrowValleyToItsMinimum). The probes say
// the same for one thread and for several.
TEST_F(CalibrationDriverTest, ATimeThatFollowsTheStampsAlongAFastSteadyTurnIsRefused) {
  SampleCaptureOptions turntable = surveyedTake(sample::kTurntableMotion, 1);
  turntable.duration = 10.0f;
  turntable.markerRate = 30.0f;
  turntable.imuNoiseDegrees = 1.0f;
  turntable.motionShape.frequency = 2.0;
  turntable.motionShape.swayDegrees = 2.0;
  for (const char* threads : {"1", "5"}) {
    SCOPED_TRACE(threads);
    const nadlet_test::ScopedEnvVar threadCount("NADLET_THREADS", threads);
    EXPECT_THAT(
        refusedRunMessages(turntable),
        ElementsAre("E: IMU A: its body turns steadily, by 12.5581 rad/s, and its time follows "
                    "the stream stamps, not the marker data: calibrated again with its stamps "
                    "moved by -0.0277961 s, it ends -0.0333005 s from the time found with its "
                    "poses turned by 0.432281 rad, more than 0.174533 rad, at 1.01824 of the "
                    "cost, and the data do not prefer the poses found throughout. Record the "
                    "body turning less steadily."));
  }
}

// A table turning three times a second, swaying by 3°, at R1, its stamps
// 0.08 s late: along the turn the cost is rough and flat, calibrated again
// with the stamps moved it ends within the tolerance of the time found, or
// where the data prefer the time found throughout, and the take was saved
// 18° off. Moved along the turn by the time that turns the heading twice
// the tolerance, its poses fitted again, the result is dearer in half the
// parts of the take, and the IMU is refused.
TEST_F(CalibrationDriverTest, ATimeTheDataDoNotFixAlongAFastSteadyTurnIsRefused) {
  SampleCaptureOptions turntable = imperfectTake(sample::kTurntableMotion, 2, 3.0, kR1);
  turntable.motionShape.frequency = 3.0;
  turntable.imuStampShift = 0.08;
  EXPECT_THAT(refusedRunMessages(turntable),
              ElementsAre("E: IMU A: its body turns steadily, by 18.8235 rad/s, and the marker "
                          "data do not fix its time: with its time moved by -0.0185442 s and its "
                          "poses fitted again, turned by 0.348881 rad, more than 0.174533 rad, it "
                          "fits at 1.0025 of the cost, and the data do not prefer the time found "
                          "in most parts of the take. Record the body turning less steadily."));
}

// A spinning top with 1° of IMU noise: moved along the turn either way, it
// costs more, and the data fix its time. It is saved.
TEST_F(CalibrationDriverTest, ASpinningTopWhoseTimeTheDataFixAlongItsTurnIsSaved) {
  SampleCaptureOptions spin = surveyedTake(sample::kSpinMotion, 3);
  spin.imuNoiseDegrees = 1.0f;
  expectSavedWithinTolerance(spin, 0.0);
}

// An IMU on a table turning twice a second that records the first 3 s of a
// 6 s take, its data exact and its stamps 0.05-0.2 s late or 0.05 s early:
// the marker frames after its true end take its last pose, and those the
// late stamps put before their end pulled the time back to the stamps
// (saved 29° and 37 ms off at 0.05 s, 25° and 37 ms at 0.1 s, where the
// cut at the stamps' end less 0.05 s still left some). Its time is
// recovered either way. For two of these stamps, the start decided on the
// frames up to each start's own end lies 60-210 ms from the one decided on
// the frames up to the stamps' end, and both reach one minimum.
TEST_F(CalibrationDriverTest, AnIMUThatStopsEarlyIsRecoveredWithItsStampsLateOrEarly) {
  for (const double shift : {0.05, 0.1, 0.2, -0.05}) {
    SCOPED_TRACE(shift);
    SampleCaptureOptions options = surveyedTake(sample::kTurntableMotion, 1);
    options.duration = 6.0f;
    options.imuRecordsFor = 3.0f;
    options.motionShape.frequency = 2.0;
    options.motionShape.swayDegrees = 5.0;
    options.imuStampShift = shift;
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();
    globalErrorChain.clear();

    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

    BhIMUCalibData::Calibration known = sample::knownCalibration(0);
    known.timeOffset -= static_cast<float>(shift);
    // 3° (in radians), 0.5 cm, 0.05 Hz, 5 ms.
    expectWithin(readOutput(output).imus()[0].calibration, known, {0.0524f, 0.5f, 0.05f, 0.005f});
  }
}

// The same table's IMU 1° noisy, recording the first 8 s of 20 s with its
// stamps 0.1 s late: the start decision moves it to another valley, which
// the steady-turn probe refuses. Cut again where the minimum from there
// ends the IMU, the frames that refute that valley were left out, and it
// was saved 20° off.
TEST_F(CalibrationDriverTest, AnIMUThatStopsEarlyMovedToAnotherValleyKeepsTheFramesThatRefuteIt) {
  SampleCaptureOptions options = surveyedTake(sample::kTurntableMotion, 4);
  options.imuNoiseDegrees = 1.0f;
  options.imuRecordsFor = 8.0f;
  options.motionShape.frequency = 2.0;
  options.motionShape.swayDegrees = 5.0;
  options.imuStampShift = 0.1;
  EXPECT_THAT(
      refusedRunMessages(options),
      ElementsAre("E: IMU A: its body turns steadily, by 12.519 rad/s, and its time follows the "
                  "stream stamps, not the marker data: calibrated again with its stamps moved by "
                  "-0.0278828 s, it ends 0.0266517 s from the time found with its poses turned "
                  "by 0.317731 rad, more than 0.174533 rad, at 1.04395 of the cost, and the data "
                  "do not prefer the poses found throughout. Record the body turning less "
                  "steadily."));
}

// The IMUs that stop early of the tests below.
//   - A spinning top whose exact IMU records the first 12 s of 20, its stamps
//     0.2 s late.
//   - A walk whose IMU records the first 2 s, its stamps half a gait cycle
//     late.
SampleCaptureOptions spinRecording12sStampsLate() {
  SampleCaptureOptions spin = surveyedTake(sample::kSpinMotion, 1);
  spin.imuRecordsFor = 12.0f;
  spin.imuStampShift = 0.2;
  return spin;
}

SampleCaptureOptions walkRecording2sHalfACycleLate() {
  SampleCaptureOptions walk = surveyedSteadyWalk(6);
  walk.imuRecordsFor = 2.0f;
  walk.imuStampShift = 0.55;
  return walk;
}

// An IMU that stops early, judged on the marker frames up to where the
// stamps end it (the frames after its true end take its last pose) and on
// the frames up to each start's own end, the result lying beyond the
// tolerance of the other way's minima: refused, where it was saved wrong.
//   - The spinning top: the frames after its true end cost the right start
//     more than one 1.75 s on where the spin nearly repeats (saved there,
//     95° off); judged the other way, the right start is the one.
//   - The walk: judged the other way, the data cannot decide between two
//     starts, and the result, at the stamps' start, lies at neither (saved
//     there, 180° off).
TEST_F(CalibrationDriverTest, AnIMUThatStopsEarlyIsRefusedWhereTheOtherWayOfJudgingItsStartParts) {
  expectRefused({
      {"spinning top", spinRecording12sStampsLate(),
       "E: IMU A fits the marker data about as well with its start 1.566 s or -0.188 s from the "
       "stream stamps: the stamps are too far off to tell which. Correct the stream timing or "
       "give an estimate."},
      {"walk", walkRecording2sHalfACycleLate(),
       "E: IMU A fits the marker data about as well with its start -0.004 s or -1.064 s from the "
       "stream stamps: its motion repeats itself too closely for the data to tell which. Give an "
       "estimate, or record motion that repeats itself less."},
  });
}

// The same IMUs given an estimate. Given its exact calibration, each is
// refused still, and the refusal no longer advises giving one. Given the
// top's calibration with its base rotation 3.5° off, the trials the
// estimate starts led both ways of judging to the start 1.75 s on, where the
// top was saved 94° off; judged with the estimate unused as well, the data
// reach the right start alone, and the estimate does not tell the result
// from it (it lies nearer the estimate than the result does): refused.
// (A test each: a run given an estimate takes long under the sanitizers.)
const char* const kSpinGivenAnEstimateRefusal =
    "E: IMU A fits the marker data about as well with its start 1.567 s or -0.188 s from the "
    "stream stamps: the stamps are too far off to tell which, and the estimate given does not "
    "tell either. Correct the stream timing.";

TEST_F(CalibrationDriverTest, ASpinningTopThatStopsEarlyIsRefusedGivenItsExactCalibration) {
  EXPECT_THAT(refusedRunMessages(spinRecording12sStampsLate(), {imu("A", 0)}),
              ElementsAre(kSpinGivenAnEstimateRefusal));
}

TEST_F(CalibrationDriverTest, ASpinningTopThatStopsEarlyIsRefusedGivenABaseRotationOff) {
  EXPECT_THAT(refusedRunMessages(spinRecording12sStampsLate(), {imuAWithBaseTurned()}),
              ElementsAre(kSpinGivenAnEstimateRefusal));
}

TEST_F(CalibrationDriverTest, AWalkThatStopsEarlyIsRefusedGivenItsExactCalibration) {
  EXPECT_THAT(refusedRunMessages(walkRecording2sHalfACycleLate(), {imu("A", 0)}),
              ElementsAre("E: IMU A fits the marker data about as well with its start -0.004 s "
                          "or -0.537 s from the stream stamps: its motion repeats itself too "
                          "closely for the data to tell which, and the estimate given does not "
                          "tell either. Record motion that repeats itself less."));
}

// A walk recording its first 2 s, its stamps half a gait cycle late, given
// its calibration with the base rotation 3.5° off: judged on the marker
// frames up to where the stamps end it, the start a cycle on (0.53 s from
// the stamps, 1.08 s from the truth) was decisively the cheaper, for the
// frames after an earlier start's end take its last pose and count against
// it. Judged on the frames up to each start's own end, the data cannot
// tell that start from the right one, which starts earlier: that judgement
// names the two, and the stamps lie about as near each (0.53 s and 0.54 s):
// the walk is refused. Before, it was saved a gait cycle off, its
// FRAME_RATE 2.5 % off. A walk at R1 recording 12 s, its stamps 0.1 s late,
// whose own end cannot tell its right start (0.07 s from the stamps) from
// the half cycle before it (0.64 s) either, is saved: the stamps back it.
TEST_F(CalibrationDriverTest, AWalkThatStopsEarlyIsRefusedWhereItsOwnEndCannotTellAnEarlierStart) {
  SampleCaptureOptions walk = walkRecording2sHalfACycleLate();
  walk.seed = 1;
  walk.motionStart = 0.0f;
  EXPECT_THAT(refusedRunMessages(walk, {imuAWithBaseTurned()}),
              ElementsAre("E: IMU A fits the marker data about as well with its start 0.530 s "
                          "or -0.537 s from the stream stamps: the stamps are too far off to "
                          "tell which, and the estimate given does not tell either. Correct the "
                          "stream timing."));
  SampleCaptureOptions longerWalk = walkAtR1(11);
  longerWalk.imuRecordsFor = 12.0f;
  expectSavedWithinTolerance(longerWalk, 0.1);
}

// An IMU that stops early while the stream timing claims a rate too low:
// the claim places its end late too, and the marker frames after its true
// end take its last pose. Decided again at the rate the data give, the
// frames end where that rate puts the IMU's end. Before, a walk recording
// 12 s under a claim 5 % off was refused as fitting about as well half a
// gait cycle on, and a top spinning at R1 through a minute, its data
// covering 12 s under a claim 2 % off, was saved 80° and 1.76 s off.
TEST_F(CalibrationDriverTest, AnIMUThatStopsEarlyUnderAWrongRateClaimEndsWhereTheDataPutIt) {
  SampleCaptureOptions walk = surveyedSteadyWalk(1);
  walk.imuRecordsFor = 12.0f;
  walk.imuClockDrift = 0.05;
  SampleCaptureOptions spin = surveyedTake(sample::kSpinMotion, 1);
  spin.duration = 60.0f;
  spin.markerJitter = kR1.jitter;
  spin.imuNoiseDegrees = kR1.noise;
  spin.imuDriftDegrees = 8.0f;
  spin.mountWobbleDegrees = kR1.wobble;
  spin.imuDataFor = 12.0f;
  spin.imuClockDrift = 0.02;
  const struct {
    const char* name;
    SampleCaptureOptions options;
    Tolerances tolerance;
  } kCases[] = {
      // 0.5° (in radians), 0.2 cm, 0.05 Hz, 2 ms.
      {"walk", walk, {0.0087f, 0.2f, 0.05f, 0.002f}},
      // 5°, 0.5 cm, 0.05 Hz, 10 ms.
      {"spinning top", spin, {0.0873f, 0.5f, 0.05f, 0.01f}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SampleCapture capture(c.options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();
    globalErrorChain.clear();

    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

    expectWithin(readOutput(output).imus()[0].calibration, sample::knownCalibration(0),
                 c.tolerance);
  }
}

// An IMU whose data cover a walk, the last line carrying an early frame
// number (the file's order strayed): the IMU ends at its latest frame, not
// at its last line's, and is saved right. Before, it was taken to have
// stopped after 3 s, and the start on those 3 s was refused as one the data
// cannot decide.
TEST_F(CalibrationDriverTest, AnIMUWhoseLastLineStraysFromTheOrderEndsAtItsLatestFrame) {
  SampleCaptureOptions options = surveyedSteadyWalk(1);
  const SampleCapture capture(options);
  std::string data = sample::readFile(capture.path("take.imu"));
  const std::size_t lastLine = data.rfind("\nA:", data.size() - 2);
  ASSERT_NE(lastLine, std::string::npos);
  const std::size_t number = lastLine + 3;
  data.replace(number, data.find(' ', number) - number, "1300");
  std::ofstream(capture.path("take.imu")) << data;
  globalErrorChain.clear();
  log.str("");
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  EXPECT_THAT(log.str(), HasSubstr("IMU data has a skip between frames"));
  expectCloseToKnown(readOutput(output).imus()[0].calibration, sample::knownCalibration(0), "A");
}

// An IMU whose heading drifts 10° over the take while the body turns
// steadily about the vertical, swaying by 1.5° (a turntable), or over a
// minute of nodding, turning and leaning whose second half is mostly
// still: the drift is the same as a rate and time error there, and the
// minimum takes it for one. Let free, the drift the data show (about 10°)
// moves the calibration by a tenth of a second or more, and the IMU is
// refused. Before, the survey's takes of both were saved up to 35° and
// 0.23 s, and 7° and 0.20 s off.
TEST_F(CalibrationDriverTest, AnIMUWhoseDriftTheDataTakeForATimeErrorIsRefused) {
  SampleCaptureOptions turntable = surveyedTake(sample::kTurntableMotion, 1);
  turntable.motionShape.swayDegrees = 1.5;
  turntable.imuDriftDegrees = 10.0f;
  SampleCaptureOptions minute = surveyedTake(sample::kNodTurnLeanMotion, 1);
  minute.duration = 60.0f;
  minute.imuDriftDegrees = 10.0f;
  struct Case {
    const char* what;
    SampleCaptureOptions options;
    const char* figures;
  };
  const Case cases[] = {
      {"a turntable", turntable, "-0.159852 rad over the take, and a drift the motion cannot tell from its "
       "calibration: letting it drift moves its poses by 0.257058 rad and its time by 0.121817 s"},
      {"a minute of nodding, turning and leaning", minute, "-0.172624 rad over the take, and a drift the motion cannot tell from its "
       "calibration: letting it drift moves its poses by 0.0892285 rad and its time by 0.168076 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(refusedRunMessages(c.options),
                ElementsAre(std::string("E: IMU A: its data show its heading drifting by ") +
                            c.figures + ", more than 0.174533 rad or 0.05 s."));
  }
}

// Turning in place with 12° of sway, its IMU at R1 but for its heading:
//   - drifting 25° over the take: the sway tells the drift apart, so
//     letting it drift hardly moves the calibration, but one world pose lies
//     half the drift from the IMU's heading at the take's start and end;
//   - drifting 19°: within the span limit, but the poses took part of the
//     drift for a turn of their own. With the drift free, the poses at the
//     start of the data, where the heading starts to drift, lie beyond the
//     tolerance (and the fit's own error) from the ones found. Before, it
//     was saved 11.1° off.
TEST_F(CalibrationDriverTest, AnIMUWhoseHeadingDriftsTooFarForOneWorldPoseIsRefused) {
  struct Case {
    unsigned seed;
    float driftDegrees;
    const char* refusal;
  };
  const Case cases[] = {
      {3, 25.0f,
       "E: IMU A: its data show its heading drifting by -0.431212 rad over the take, more than "
       "0.349066 rad: one world pose cannot follow its heading that closely over the whole take. "
       "Record a shorter take, or one whose IMU drifts less."},
      {3, 19.0f,
       "E: IMU A: its data show its heading drifting by -0.331382 rad over the take, and with the "
       "drift free its poses at the start of its data lie 0.191702 rad from the ones found, more "
       "than 0.18326 rad: one world pose cannot follow its heading closely enough over the whole "
       "take. Record a shorter take, or one whose IMU drifts less."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driftDegrees);
    SampleCaptureOptions options = imperfectTake(sample::kTurnInPlaceMotion, c.seed, 12.0, kR1);
    options.imuDriftDegrees = c.driftDegrees;
    EXPECT_THAT(refusedRunMessages(options), ElementsAre(c.refusal));
  }
}

// A turntable swaying 5°, its IMU with R1-like imperfections (1° of noise,
// 5° of heading drift, a 1° loose mount, 1 mm of marker jitter, a clock
// drift of 3e-4): over the steady turn the minimum took the drift for a
// frame rate 0.3 % low, and one Newton step of the drift sees little of it
// on the noisy samples. With the drift free, the minimisation from the
// stream's rate ends cheaper, its time 34 ms from the one found: the IMU is
// refused. Before, it was saved with its time 57 ms off.
TEST_F(CalibrationDriverTest, ADriftTakenForAFrameRateErrorIsRefused) {
  EXPECT_THAT(refusedRunMessages(imperfectTake(sample::kTurntableMotion, 1, 5.0, kR1)),
              ElementsAre("E: IMU A: its data fit better with its heading drifting by -0.0663105 "
                          "rad over the take and its frame rate 99.9244 Hz, nearer its starting "
                          "rate of 99.97 Hz: the drift was taken for a frame rate error, which moves "
                          "its time by 0.0342201 s, more than 0.025 s."));
}

// A turntable swaying by 3°, its IMU with 1° of orientation noise: time
// trades against heading along a narrow valley that only the sway bends.
// The curvature directions taken over the fine steps do not follow it (the
// noisy IMU poses, interpolated between samples, make the cost rough at
// that scale), and the minimiser stopped on its slope, 5.2° and 57 ms off.
// Over steps ten times as long they do: 1.0° and 9 ms.
TEST_F(CalibrationDriverTest, AMinimumAlongATurntablesNarrowValleyIsReached) {
  SampleCaptureOptions options = surveyedTake(sample::kTurntableMotion, 5);
  options.motionShape.swayDegrees = 3.0;
  options.imuNoiseDegrees = 1.0f;
  expectWithin(savedQuietly(options), sample::knownCalibration(0), {0.0262f, 0.5f, 0.01f, 0.015f});
}

// An IMU spinning like a top, its heading drifting 8°, with 1° of noise and
// a loose mount, whose data cover 12 s of a minute: time trades against the
// spin's heading, and the minimisation stopped at one of the minima along
// that direction, 10.7° and 13 ms off. A point as far as the tolerance along
// the direction the cost pins least costs less, and the minimum reached from
// it is 2.3° and 3 ms off.
TEST_F(CalibrationDriverTest, AMinimumIsSoughtFartherAlongTheDirectionTheCostPinsLeast) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  options.duration = 60.0f;
  options.markerRate = 120.0f;
  options.markerCount = 6;
  options.markerLayout = sample::MarkerLayout::kSpread;
  options.motion = sample::kSpinMotion;
  options.markerJitter = 0.1f;
  options.imuNoiseDegrees = 1.0f;
  options.imuDriftDegrees = 8.0f;
  options.mountWobbleDegrees = 1.0f;
  options.imuDataFor = 12.0f;
  expectWithin(savedQuietly(options), sample::knownCalibration(0), {0.0524f, 0.5f, 0.05f, 0.005f});
}

// A body standing on one spot that turns 30° once, swaying by 0.3°, on
// exact markers: the sway barely places the IMU along the vertical, and the
// translations, solved in single precision alone, were saved 6-10 cm off
// (the survey's takes). They are saved within the sample's tolerances.
TEST_F(CalibrationDriverTest, ABodyStandingWithOneTurnOnExactMarkersKeepsItsTranslations) {
  SampleCaptureOptions options = surveyedTake(sample::kStandingTurn30Motion, 1);
  options.markerJitter = 0.0f;
  expectCloseToKnown(savedQuietly(options), sample::knownCalibration(0), "A");
}

// A run of several IMUs stops at the first that fails and saves none; the
// user is told so and how to calibrate the others, advice that works: one
// run each, each to an output of its own.
TEST_F(CalibrationDriverTest, ARunOfSeveralIMUsThatStopsSaysNothingWasSavedAndWhatToDo) {
  SampleCaptureOptions options = shortCapture({imu("A", 0), imu("B", 1), imu("C", 2)});
  options.duration = 2.0f;
  options.imus[1].stuck = true;
  const SampleCapture capture(options);
  const std::string output = capture.path("out.nadlet");
  RunArguments r;
  r.outputPath = output.c_str();

  EXPECT_FALSE(run(capture, r));

  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: No calibration was saved, since IMU B could not be calibrated. To "
                          "calibrate the other IMUs, run again once for each with an output of "
                          "its own: -imu A, -imu C.",
                          StartsWith("E: Only ")));
  EXPECT_EQ(calibratingAt(log.str(), "C"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(output));

  // One IMU at a time: a failing IMU says only what failed.
  globalErrorChain.clear();
  r.imuName = "B";
  EXPECT_FALSE(run(capture, r));
  EXPECT_THAT(messages(globalErrorChain), ElementsAre(StartsWith("E: Only ")));

  // The advice, followed: A and C each saved to a file of its own.
  for (const char* name : {"A", "C"}) {
    SCOPED_TRACE(name);
    globalErrorChain.clear();
    log.str("");
    const std::string own = capture.path(std::string(name) + ".nadlet");
    r.imuName = name;
    r.outputPath = own.c_str();
    EXPECT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));
    EXPECT_THAT(log.str(), HasSubstr("Saved " + own + "\n"));
  }
}

// A cause that stops every IMU alike (no marker frame rate, as a misspelt
// camera stream type leaves; no IMU frame rate, without stream timing) gets
// no advice to run the others: each of them, run alone, fails the same way.
TEST_F(CalibrationDriverTest, AStopThatEveryIMUWouldMeetGivesNoAdviceToRunTheOthers) {
  const SampleCapture misspelt(shortCapture({imu("A", 0), imu("B", 1)}));
  const std::string stream = misspelt.path("take.str");
  std::string timing = nadlet_test::readFile(stream);
  timing.replace(timing.find("TYPE: cameras"), 13, "TYPE: camera");
  nadlet_test::writeFile(stream, timing);
  SampleCaptureOptions withoutTiming = shortCapture({imu("A", 0), imu("B", 1)});
  withoutTiming.extraProjectEntries = "STREAM: /nonexistent/take.str\n";
  const SampleCapture unstamped(withoutTiming);
  const std::string estimate =
      unstamped.writeEstimate("estimate.nadlet", {imu("A", 0), imu("B", 1)});
  const std::string skipped = "' gives stream 1 the type 'camera', which is neither 'cameras' "
                              "nor 'imu': its records are skipped.";
  struct Case {
    const SampleCapture* capture;
    const char* estimate;
    std::string cause;
    bool beforeAnyIMU;  // the run stops before it calibrates an IMU
  };
  const Case cases[] = {
      {&misspelt, nullptr,
       "The stream timing file '" + stream +
           "' holds no camera record, so the marker frame rate could not be determined.",
       true},
      {&unstamped, estimate.c_str(), "IMU frame rate could not be determined for ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string output = c.capture->path("out.nadlet");
    for (const char* imuName : {static_cast<const char*>(nullptr), "B"}) {
      globalErrorChain.clear();
      RunArguments r;
      r.outputPath = output.c_str();
      r.estimatePath = c.estimate;
      r.imuName = imuName;

      EXPECT_FALSE(run(*c.capture, r));

      std::vector<std::string> said = messages(globalErrorChain);
      if (imuName == nullptr && !c.beforeAnyIMU) {
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.front(),
                  "E: No calibration was saved, since IMU A could not be calibrated.");
        said.erase(said.begin());
      }
      const std::string cause = "E: " + c.cause + (c.estimate ? (imuName ? "B." : "A.") : "");
      if (c.estimate != nullptr) {
        EXPECT_THAT(said, ElementsAre(cause));
      } else {
        EXPECT_THAT(said, ElementsAre(cause, AllOf(StartsWith("E: Line 5 of '"),
                                                   EndsWith("take.str" + skipped))));
      }
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

// One sample lost among exactly regular time stamps: the frames after it keep
// their place, the rate is right and the gap is reported.
TEST_F(CalibrationDriverTest, ALostSampleAmongRegularStampsKeepsItsGap) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  options.lostIMUSample = 40;
  const SampleCapture capture(options);
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  const std::string text = log.str();
  EXPECT_THAT(text, StartsWith("Reading Marker locals\nReading Marker frames\n"
                               "calculated_imu_rate: 100\n"
                               "IMU data has a skip between frames 1039 and 1041\n"
                               "Calibrating A using optical data.\n"));
  EXPECT_THAT(text, Not(HasSubstr("n_samples:")));
  const BhIMUCalibData data = readOutput(output);
  ASSERT_THAT(namesOf(data), ElementsAre("A"));
  expectCloseToKnown(data.imus()[0].calibration, sample::knownCalibration(0), "A");
}

// The number of IMU data lines of that IMU ("A:" prefix).
int imuLines(const SampleCapture& capture, const std::string& name) {
  std::istringstream lines(sample::readFile(capture.path("take.imu")));
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.rfind(name + ":", 0) == 0;
  return count;
}

// Every IMU frame in a motion file that reads back, numbered from 1.
void expectMotionOfEveryFrame(const std::string& path, int frames) {
  SCOPED_TRACE(path);
  BaMotion motion;
  loadMotion(motion, path.c_str(), 0.0f);
  EXPECT_FALSE(globalErrorChain.hasMessages())
      << ::testing::PrintToString(messages(globalErrorChain));
  ASSERT_EQ(motion.frameCount(), frames);
  EXPECT_EQ(motion.frameAt(0).frame, 1);
  EXPECT_EQ(motion.frameAt(frames - 1).frame, frames);
}

TEST_F(CalibrationDriverTest, MotionFilesReadBackAndSeveralIMUsWriteOneEach) {
  // Half a second: only the motion files are looked at.
  SampleCaptureOptions options = shortCapture({imu("B", 1), imu("A", 0)});
  options.duration = 0.5f;
  const SampleCapture capture(options);
  const std::string output = capture.path("out.nadlet");
  const std::string motion = capture.path("m.txt");
  RunArguments one;
  one.outputPath = output.c_str();
  one.outputMotionPath = motion.c_str();
  one.imuName = "A";

  ASSERT_TRUE(run(capture, one)) << ::testing::PrintToString(messages(globalErrorChain));
  // Written once the IMU has succeeded, just before the calibration.
  EXPECT_THAT(log.str(), EndsWith("\n\nSaved " + motion + "\nSaved " + output + "\n"));
  expectMotionOfEveryFrame(motion, imuLines(capture, "A"));
  std::filesystem::remove(motion);

  log.str("");
  RunArguments both = one;
  both.imuName = BtStr();
  ASSERT_TRUE(run(capture, both)) << ::testing::PrintToString(messages(globalErrorChain));
  const std::string motionA = capture.path("m_A.txt");
  const std::string motionB = capture.path("m_B.txt");
  const std::string text = log.str();
  EXPECT_THAT(text, EndsWith("\n\nSaved " + motionA + "\nSaved " + motionB + "\nSaved " +
                             output + "\n"));
  EXPECT_GT(text.find("Saved " + motionA + "\n"), text.find("\nB:\n"));
  EXPECT_FALSE(std::filesystem::exists(motion));
  expectMotionOfEveryFrame(motionA, imuLines(capture, "A"));
  expectMotionOfEveryFrame(motionB, imuLines(capture, "B"));
  EXPECT_NE(sample::readFile(motionA), sample::readFile(motionB));
}

// A motion file holds each frame number once, up to 10000000. Of an IMU
// sample recorded twice (one frame number and one time in both files) the
// repeat is left out; with the IMU data's own numbers, the last frames
// numbered beyond 10000000 are left out. Each is named in a warning; the
// calibration and the other frames are saved, and the motion file reads
// back.
TEST_F(CalibrationDriverTest, MotionFilesLeaveOutTheFramesTheyCannotHold) {
  struct Case {
    std::string what;
    bool repeated;
    int leftOut;
    std::string warning;  // after "W: The motion file <path> leaves out "
  };
  const Case cases[] = {
      {"a sample recorded twice", true, 1,
       "1 IMU frame that repeats frame 8: a motion file holds each frame number once."},
      {"the last three frames numbered 20000000 higher", false, 3,
       "3 IMU frames numbered 20001062 to 20001064: motion frame numbers end at 10000000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    log.str("");
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 0.5f;
    if (c.repeated) options.repeatedIMUSample = 7;
    const SampleCapture capture(options);
    const std::string output = capture.path("out.nadlet");
    const std::string motion = capture.path("m.txt");
    RunArguments r;
    r.outputPath = output.c_str();
    r.outputMotionPath = motion.c_str();
    if (!c.repeated) {
      // Frames 1062 to 1064 (the last three) become 20001062 to 20001064.
      std::string data = sample::readFile(capture.path("take.imu"));
      for (const char* frame : {"A:1062 ", "A:1063 ", "A:1064 "}) {
        const std::size_t at = data.find(frame);
        ASSERT_NE(at, std::string::npos) << frame;
        data.replace(at + 2, 0, "2000");
      }
      std::ofstream(capture.path("take.imu")) << data;
      r.noFrameNumberCompensation = true;
    }

    ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

    EXPECT_THAT(messages(globalErrorChain),
                ElementsAre("W: The motion file " + motion + " leaves out " + c.warning));
    EXPECT_THAT(log.str(), EndsWith("\n\nSaved " + motion + "\nSaved " + output + "\n"));
    EXPECT_THAT(namesOf(readOutput(output)), ElementsAre("A"));
    globalErrorChain.clear();
    BaMotion read;
    loadMotion(read, motion.c_str(), 0.0f);
    EXPECT_FALSE(globalErrorChain.hasMessages())
        << ::testing::PrintToString(messages(globalErrorChain));
    EXPECT_EQ(read.frameCount(), imuLines(capture, "A") - c.leftOut);
  }
}

// Runs that have nothing to calibrate stop before anything is written; the
// previous output stays as it was.
TEST_F(CalibrationDriverTest, NothingToCalibrateStopsAndKeepsThePreviousOutput) {
  SampleCaptureOptions withoutIMUStreams = shortCapture({imu("A", 0)});
  withoutIMUStreams.streamWithoutIMUs = true;
  SampleCaptureOptions withoutCameras = shortCapture({imu("A", 0)});
  withoutCameras.calibrationWithoutCameras = true;
  const SampleCapture noStreams(withoutIMUStreams);
  const SampleCapture noCameras(withoutCameras);
  struct Case {
    const SampleCapture* capture;
    std::string message;
  };
  const Case cases[] = {
      {&noStreams, "E: No IMU to calibrate: the stream timing file '" +
                       noStreams.path("take.str") + "' lists no IMU stream."},
      {&noCameras, "E: No marker frame could be matched with IMU A."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    globalErrorChain.clear();
    log.str("");
    const std::string output = c.capture->path("out.nadlet");
    const std::string previous = "Quarn IMU Calibration File\nv1.00\nFRAME_RATE: 7\n";
    std::ofstream(output) << previous;
    RunArguments r;
    r.outputPath = output.c_str();

    EXPECT_FALSE(run(*c.capture, r));

    ASSERT_FALSE(messages(globalErrorChain).empty());
    EXPECT_EQ(messages(globalErrorChain)[0], c.message);
    EXPECT_THAT(log.str(), Not(HasSubstr("rotation error")));
    EXPECT_THAT(log.str(), Not(HasSubstr("Saved")));
    EXPECT_EQ(sample::readFile(output), previous);
  }
}

// --- Stream timing as equipment writes it ------------------------------------------------

class StreamTimingAsWrittenTest : public CalibrationDriverTest {
 protected:
  // Calibrates the capture of the options (one IMU A made with
  // knownCalibration(0)), expects the run to say nothing and save A close to
  // it, and returns the saved calibration's bytes.
  std::string savedCalibration(const SampleCaptureOptions& options,
                               bool noFrameNumberCompensation = false) {
    globalErrorChain.clear();
    log.str("");
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();
    r.noFrameNumberCompensation = noFrameNumberCompensation;
    EXPECT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));
    EXPECT_THAT(messages(globalErrorChain), IsEmpty());
    if (!std::filesystem::exists(output)) return "";
    const BhIMUCalibData data = readOutput(output);
    EXPECT_THAT(namesOf(data), ElementsAre("A"));
    if (data.count() == 1) {
      expectCloseToKnown(data.imus()[0].calibration, sample::knownCalibration(0), "A");
    }
    return sample::readFile(output);
  }
};

// A capture host stamps each sample when it arrives: stamps moved by up to
// 0.3 or 0.4 of the IMU's period, also with samples lost and frame numbers
// that count the samples received (so that only the stamps show the loss).
// Each sample keeps its place on the stamps' line: no false skip, and A is
// recovered.
TEST_F(StreamTimingAsWrittenTest, JitteredStampsAreRecovered) {
  struct Case {
    const char* what;
    double jitter;
    double lost;
  };
  for (const Case& c : {Case{"up to 3 ms", 0.003, 0.0}, Case{"up to 4 ms", 0.004, 0.0},
                        Case{"up to 3 ms, 5 % lost, numbers counting those received", 0.003,
                             0.05}}) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 2.0f;
    RecordEdits& edits = options.imus[0].edits;
    edits.stampJitter = c.jitter;
    edits.lostShare = c.lost;
    edits.numbersCountReceived = c.lost > 0.0;
    EXPECT_FALSE(savedCalibration(options).empty());
    if (c.lost == 0.0) {
      EXPECT_THAT(log.str(), Not(HasSubstr("IMU data has a skip")));
    }
  }
}

// Records written twice or swapped with the next one: the run saves exactly
// what it saves from the stream timing as recorded.
TEST_F(StreamTimingAsWrittenTest, RepeatedAndSwappedRecordsChangeNothing) {
  SampleCaptureOptions recorded = shortCapture({imu("A", 0)});
  recorded.duration = 2.0f;
  const std::string expected = savedCalibration(recorded);
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char* what;
    std::vector<int> repeated;
    std::vector<int> swapped;
  };
  const Case cases[] = {
      {"one record written twice", {10}, {}},
      {"five records written twice", {10, 50, 90, 130, 170}, {}},
      {"one adjacent pair swapped", {}, {40}},
      {"every 50th pair swapped", {}, {50, 100, 150, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = recorded;
    options.imus[0].edits.repeatedRecords = c.repeated;
    options.imus[0].edits.swappedRecords = c.swapped;
    EXPECT_EQ(savedCalibration(options), expected);
  }
}

// Frame numbers of a counter that ran for days, taken as they are: the IMU
// clock starts at the first frame, so the calibration is exactly the one of
// numbers from 1000.
TEST_F(StreamTimingAsWrittenTest, FrameNumbersInTheMillionsKeepTheirMilliseconds) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  const std::string expected = savedCalibration(options, true);
  ASSERT_FALSE(expected.empty());
  for (const int first : {20001000, 200001000}) {
    SCOPED_TRACE(first);
    options.firstIMUFrame = first;
    EXPECT_EQ(savedCalibration(options, true), expected);
  }
}

// The start decided on the data times the IMU's frames from its first frame
// too: stamps 1.15 s late (the start moved on the minimised costs) and a
// stream that claims a rate 5 % high (a rate trial taken), with frame
// numbers of a counter that ran for days, save, warn and log exactly what
// numbers from 1000 do.
TEST_F(StreamTimingAsWrittenTest, AStartDecidedOnTheDataKeepsItsMillisecondsInTheMillions) {
  // The run's messages, its log from the first cost to the synopsis, and
  // its saved calibration, which must lie close to known.
  const auto outcome = [&](const SampleCaptureOptions& options,
                           const BhIMUCalibData::Calibration& known) {
    globalErrorChain.clear();
    log.str("");
    const SampleCapture capture(options);
    RunArguments r;
    const std::string output = capture.path("out.nadlet");
    r.outputPath = output.c_str();
    r.noFrameNumberCompensation = true;
    EXPECT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));
    const std::string text = log.str();
    const std::size_t costs = text.find("\nestimate cost: ");
    const std::size_t saved = text.rfind("\n\nSaved ");
    if (costs == std::string::npos || saved == std::string::npos || saved < costs) {
      ADD_FAILURE() << text;
      return std::make_tuple(messages(globalErrorChain), std::string(), std::string());
    }
    const BhIMUCalibData data = readOutput(output);
    EXPECT_THAT(namesOf(data), ElementsAre("A"));
    if (data.count() == 1) {
      expectCloseToKnown(data.imus()[0].calibration, known, "A");
    }
    return std::make_tuple(messages(globalErrorChain), text.substr(costs, saved - costs),
                           sample::readFile(output));
  };
  struct Case {
    const char* what;
    double shift;
    double clockDrift;
  };
  for (const Case& c :
       {Case{"stamps 1.15 s late", 1.15, 0.0}, Case{"a rate claim 5 % high", 0.0, 0.05}}) {
    SCOPED_TRACE(c.what);
    SampleCaptureOptions options = shortCapture({imu("A", 0)});
    options.duration = 3.0f;
    options.imuStampShift = c.shift;
    options.imuClockDrift = c.clockDrift;
    BhIMUCalibData::Calibration known = sample::knownCalibration(0);
    known.timeOffset -= static_cast<float>(c.shift);
    const auto expected = outcome(options, known);
    if (c.shift != 0.0) {
      EXPECT_THAT(std::get<0>(expected), movedStartWarning(-c.shift));
    }
    for (const int first : {20001000, 200001000}) {
      SCOPED_TRACE(first);
      options.firstIMUFrame = first;
      EXPECT_EQ(outcome(options, known), expected);
    }
  }
}

// The camera records' span runs from the earliest to the latest, wherever
// they lie in the file; camera records that give no marker frame rate stop
// the run before any IMU, naming the stream timing file and its records.
TEST_F(StreamTimingAsWrittenTest, TheMarkerRateComesFromTheEarliestAndLatestCameraRecord) {
  SampleCaptureOptions options = shortCapture({imu("A", 0), imu("B", 1)});
  const std::string expected = savedCalibration(shortCapture({imu("A", 0)}));
  SampleCaptureOptions moved = shortCapture({imu("A", 0)});
  moved.firstCameraRecordLast = true;
  EXPECT_EQ(savedCalibration(moved), expected);

  const SampleCapture capture(options);
  const std::string stream = capture.path("take.str");
  const std::string recorded = sample::readFile(stream);
  // The stream timing with the camera records whose frame keep(frame) holds.
  const auto withCameraRecords = [&](auto keep) {
    std::istringstream lines(recorded);
    std::string text;
    bool records = false;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      double time = 0;
      int id = 0;
      int frame = 0;
      const bool camera = records && (fields >> time >> id >> frame) && id == 1;
      if (!camera || keep(frame)) text += line + "\n";
      records = records || line == "---";
    }
    std::ofstream(stream) << text;
  };
  const std::string output = capture.path("out.nadlet");
  const std::string previous = "Quarn IMU Calibration File\nv1.00\nFRAME_RATE: 7\n";
  struct Case {
    const char* what;
    std::function<bool(int)> keep;
    std::string message;
  };
  const Case cases[] = {
      {"one camera record", [](int frame) { return frame == 1; },
       "E: The camera records of the stream timing file '" + stream +
           "' give no marker frame rate: they run from frame 1 at 100.000000 s to frame 1 at "
           "100.000000 s."},
      {"no camera record", [](int) { return false; },
       "E: The stream timing file '" + stream +
           "' holds no camera record, so the marker frame rate could not be determined."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    withCameraRecords(c.keep);
    std::ofstream(output) << previous;
    globalErrorChain.clear();
    log.str("");
    RunArguments r;
    r.outputPath = output.c_str();

    EXPECT_FALSE(run(capture, r));

    EXPECT_THAT(messages(globalErrorChain), ElementsAre(c.message));
    EXPECT_EQ(log.str(), "Reading Marker locals\nReading Marker frames\n");
    EXPECT_EQ(sample::readFile(output), previous);
  }
}

// --- The master IMU and raw data without cameras ----------------------------------------

TEST_F(CalibrationDriverTest, ADisabledMasterIsPassedOverForTheEnabledOne) {
  SampleIMU disabled = imu("D", 2, true);
  disabled.enabled = false;
  SampleCaptureOptions options = shortCapture({imu("A", 1), disabled, imu("M", 0, true)});
  options.withMarkerFrames = false;
  const SampleCapture capture(options);
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();
  r.imuName = "A";

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  EXPECT_THAT(messages(globalErrorChain), IsEmpty());
  EXPECT_THAT(log.str(), HasSubstr("Calibrating A using IMU M as master.\n"));
  EXPECT_THAT(log.str(), EndsWith("\n\nSaved " + output + "\n"));
  const BhIMUCalibData data = readOutput(output);
  ASSERT_EQ(data.count(), 1);
  EXPECT_LT(sample::difference(data.imus()[0].calibration, sample::knownCalibration(1))
                .worldRotation,
            0.05f);
}

// Raw data that declares no cameras holds no optical data: a warning says so
// and the run goes on against the master IMU.
TEST_F(CalibrationDriverTest, RawDataWithoutCamerasWarnsAndCalibratesAgainstTheMasterIMU) {
  SampleCaptureOptions options = shortCapture({imu("A", 1), imu("M", 0, true)});
  options.rawDataWithoutCameras = true;
  const SampleCapture capture(options);
  RunArguments r;
  const std::string output = capture.path("out.nadlet");
  r.outputPath = output.c_str();

  ASSERT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));

  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("W: The raw data file '" + capture.path("take.raw") +
                          "' holds no cameras."));
  const std::string text = log.str();
  EXPECT_THAT(text, StartsWith("Reading Marker locals\nReading Marker frames\n"
                               "calculated_imu_rate: 125\n"
                               "Calibrating A using IMU M as master.\n"));
  EXPECT_THAT(text, EndsWith("\n\nSaved " + output + "\n"));
  ASSERT_THAT(namesOf(readOutput(output)), ElementsAre("A", "M"));
}

}  // namespace

}  // namespace calibration_driver_test
