// The survey's judging (bench/survey): the deviation of a saved calibration
// from the truth and its verdict on hand-made faults, and the moved start
// read from a run's warnings.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "bench/survey/judge.h"
#include "bench/survey/nadlet_run.h"
#include "samples/generator/sample_capture.h"
#include "toolkit/numerics/bt_rotation.h"

namespace survey_judge_test {

namespace {

using Calibration = BhIMUCalibData::Calibration;

BtRotMatrix turn(double degrees, double x, double y, double z) {
  const double radians = degrees * std::numbers::pi / 180.0;
  return BtRotationVectorToRotMatrix(BtPoint(static_cast<float>(radians * x),
                                             static_cast<float>(radians * y),
                                             static_cast<float>(radians * z)));
}

}  // namespace

// A found calibration made from the truth by one fault, over a 20 s take:
// the larger of the BASE and WORLD angles, the larger distance, the timing
// error at the first sample or at the take's end, and the verdict.
TEST(SurveyJudgeTest, DeviationsAndVerdictsOfHandMadeFaults) {
  struct Case {
    const char* name;
    void (*fault)(Calibration&);
    double degrees, distance, milliseconds;
    survey::Verdict verdict;
  };
  const Case cases[] = {
      {"the truth", [](Calibration&) {}, 0.0, 0.0, 0.0, survey::Verdict::kWithin},
      {"BASE and WORLD turned 180° about the vertical",
       [](Calibration& c) {
         c.basePose.rotation = turn(180.0, 0, 0, 1) * c.basePose.rotation;
         c.worldPose.rotation = turn(180.0, 0, 0, 1) * c.worldPose.rotation;
       },
       180.0, 0.0, 0.0, survey::Verdict::kWrong},
      {"WORLD turned 0.5°",
       [](Calibration& c) { c.worldPose.rotation = turn(0.5, 0, 1, 0) * c.worldPose.rotation; },
       0.5, 0.0, 0.0, survey::Verdict::kNear},
      {"BASE turned 5°",
       [](Calibration& c) { c.basePose.rotation = turn(5.0, 1, 0, 0) * c.basePose.rotation; }, 5.0,
       0.0, 0.0, survey::Verdict::kOff},
      {"BASE 3 cm off",
       [](Calibration& c) { c.basePose.translation = c.basePose.translation + BtPoint(3, 0, 0); },
       0.0, 3.0, 0.0, survey::Verdict::kOff},
      {"TIME_OFFSET one swing (1 s) off", [](Calibration& c) { c.timeOffset += 1.0f; }, 0.0, 0.0,
       1000.0, survey::Verdict::kWrong},
      {"TIME_OFFSET 3 ms off", [](Calibration& c) { c.timeOffset += 0.003f; }, 0.0, 0.0, 3.0,
       survey::Verdict::kNear},
      // 100 Hz found as 101 Hz: 20 s of samples end 198 ms early.
      {"FRAME_RATE 1 % off", [](Calibration& c) { c.frameRate = 101.0f; }, 0.0, 0.0, 198.02,
       survey::Verdict::kWrong},
      // Within the sample's 0.1 Hz, yet 20 s of samples end 10 ms off: not
      // within, however the sample's tolerances have it.
      {"FRAME_RATE 0.05 Hz off", [](Calibration& c) { c.frameRate = 99.95f; }, 0.0, 0.0, 10.005,
       survey::Verdict::kOff},
  };
  const Calibration truth = sample::knownCalibration(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calibration found = truth;
    c.fault(found);
    const survey::Deviation d = survey::deviationOf(found, truth, 20.0);
    EXPECT_NEAR(d.rotationDegrees, c.degrees, 0.05);
    EXPECT_NEAR(d.distance, c.distance, 1e-4);
    EXPECT_NEAR(d.timeMilliseconds, c.milliseconds, 0.05);
    EXPECT_EQ(std::string(survey::verdictName(survey::verdictOf(d))),
              survey::verdictName(c.verdict));
  }
}

// A FRAME_RATE error drifts an IMU's time up to its last sample: over a
// 20 s take, 0.3 % of rate is 60 ms (wrong) for an IMU that records the
// whole take, 24 ms (off) for one that records its first 8 s or whose data
// file holds them.
TEST(SurveyJudgeTest, TheTimeIsJudgedAtTheIMUsLastSample) {
  struct Case {
    const char* name;
    float recordsFor;
    float dataFor;
    double seconds;
    double milliseconds;
    survey::Verdict verdict;
  };
  const Case cases[] = {
      {"the whole take", 0.0f, 0.0f, 20.0, 60.0, survey::Verdict::kWrong},
      {"records 8 s", 8.0f, 0.0f, 8.0, 24.0, survey::Verdict::kOff},
      {"data hold 8 s", 0.0f, 8.0f, 8.0, 24.0, survey::Verdict::kOff},
      {"records longer than the take", 30.0f, 0.0f, 20.0, 60.0, survey::Verdict::kWrong},
  };
  const Calibration truth = sample::knownCalibration(0);
  Calibration found = truth;
  found.frameRate = truth.frameRate / 1.003f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sample::SampleCaptureOptions options;
    options.duration = 20.0f;
    options.imuRecordsFor = c.recordsFor;
    options.imuDataFor = c.dataFor;
    EXPECT_EQ(survey::imuSeconds(options), c.seconds);
    const survey::Deviation d = survey::deviationOf(found, truth, survey::imuSeconds(options));
    EXPECT_NEAR(d.timeMilliseconds, c.milliseconds, 0.05);
    EXPECT_EQ(std::string(survey::verdictName(survey::verdictOf(d))),
              survey::verdictName(c.verdict));
  }
}

// The moved start of a run's warnings, their lines joined; other warnings
// and errors give none.
TEST(SurveyJudgeTest, MovedStartIsReadFromTheWarningsOnly) {
  const std::string errorText =
      "\n\nERROR: IMU hips_imu fits the marker data about as well with its start\n"
      "       -0.098 s or 0.429 s from the stream stamps: the stamps are too far\n"
      "       off to tell which. Correct the stream timing or give an estimate.\n"
      "\n\nWARNING: IMU hips_imu is calibrated with its start -0.275 s from the\n"
      "         stream stamps, where it fits the marker data: the capture's\n"
      "         stream timing is off by about that much.\n"
      "\n\nWARNING: IMU A is calibrated with its start 1.020\n"
      "         s from the stream stamps, where it fits the marker data.\n";
  const std::vector<std::string> warnings = survey::warningMessages(errorText);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "IMU hips_imu is calibrated with its start -0.275 s from the stream stamps, where it "
            "fits the marker data: the capture's stream timing is off by about that much.");
  const std::optional<survey::MovedStart> first = survey::warnedStart(warnings[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->imu, "hips_imu");
  EXPECT_EQ(first->start, -0.275);
  const std::optional<survey::MovedStart> second = survey::warnedStart(warnings[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->imu, "A");
  EXPECT_EQ(second->start, 1.020);
  EXPECT_EQ(survey::errorMessages(errorText).size(), 1u);
  for (const char* other :
       {"IMU hips_imu fits the marker data about as well with its start -0.098 s or 0.429 s",
        "IMU A is calibrated with its start soon s from the stream stamps",
        "IMU A is calibrated with its start 0.5 s later", "The IMU is calibrated with its start",
        "IMU is calibrated with its start 0.5 s from the stream stamps"}) {
    EXPECT_FALSE(survey::warnedStart(other)) << other;
  }
}

}  // namespace survey_judge_test
