#include "app/marker_cost.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "app/optical_cost.h"
#include "tests/app/synthetic_imu_data.h"
#include "tests/support/test_support.h"
#include "toolkit/core/bt_worker_pool.h"
#include "toolkit/numerics/bt_rotation.h"

namespace marker_cost_test {

namespace {

using synthetic::makePose;

// The reference: the frame matcher's walk with the cost callback, as the
// path that writes records computes it (without writing them).
// matched: the number of marker frames the walk matched.
float referenceCost(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                    const BtDArray<Vector>& locals, CalibrationEstimate estimate,
                    int* matched = nullptr) {
  CalibrateIMUCostFunction cost(estimate, imuFrames, markerFrames, locals, false);
  float sum = 0.0f;
  CalibrateIMUCostFunction::AccumulateCostsFunction accumulate(cost, &sum);
  const IMUTimer imuTimer{estimate.imu_frame_zero_time, estimate.imu_calib.frameRate, 0};
  matchFrames(imuFrames, markerFrames, estimate.imu_calib, imuTimer, estimate.marker_timer,
              accumulate, false);
  if (matched != nullptr) *matched = accumulate.matched();
  if (markerFrames.count() == 0 || accumulate.matched() == 0) return FLT_MAX;
  return sum / static_cast<float>(markerFrames.count());
}

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// A capture with every case the walk and the frame error know: marker frames
// before the first IMU frame and after the last, marker frames exactly at IMU
// frame times, IMU frames that do not turn (a zero rotation vector), hidden
// markers, frames with nothing visible, frames with fewer positions or flags
// than markers, and a repeated IMU frame number (two equal times).
struct MixedCapture {
  BtDArray<BhIMUFrame> imuFrames;
  MarkerFrames markerFrames;
  BtDArray<Vector> locals = synthetic::bodyLocals();
  CalibrationEstimate estimate;

  explicit MixedCapture(int markerFrameCount) {
    locals.append(Vector{-8.0f, 2.0f, -3.0f});
    estimate.imu_calib.basePose = makePose(BtPoint(0.3f, -0.2f, 0.5f), BtPoint(2, 1, -1));
    estimate.imu_calib.worldPose = makePose(BtPoint(-0.1f, 0.4f, 0.2f), BtPoint(100, 50, 20));
    estimate.imu_calib.frameRate = 100.0f;
    estimate.imu_frame_zero_time = -0.3f;
    estimate.marker_timer = MarkerTimer{0.0f, 60.0f, 0};
    const int imuCount = markerFrameCount * 100 / 60 + 20;
    for (int n = 0; n < imuCount; ++n) {
      const float t = n / 100.0f;
      // Every 50th frame repeats the turn of the one before.
      const float turnTime = n % 50 == 1 ? (n - 1) / 100.0f : t;
      const int number = n == 40 ? 39 : n;  // one repeated number
      imuFrames.append(synthetic::imuFrame(static_cast<std::uint32_t>(number),
                                           synthetic::motionAngles(turnTime),
                                           synthetic::motionTranslation(t)));
    }
    BtDArray<MarkerFrame> frames;
    for (int f = -5; f < markerFrameCount; ++f) {
      const float t = f / 60.0f;
      const Pose body = makePose(synthetic::motionAngles(t), synthetic::motionTranslation(t));
      MarkerFrame frame = synthetic::markerFrame(f, body, locals);
      for (int i = 0; i < frame.positions.count(); ++i) {
        // Measurement noise, so that no cost vanishes.
        frame.positions[i].x += 0.01f * std::sin(0.7f * f + i);
        frame.positions[i].z -= 0.02f * std::cos(1.3f * f - i);
      }
      if (f % 7 == 0) frame.visible[f % 5] = false;
      if (f % 97 == 3) {
        for (int i = 0; i < frame.visible.count(); ++i) frame.visible[i] = false;
      }
      if (f % 89 == 5) frame.positions.setSize(2);
      if (f % 83 == 6) frame.visible.setSize(3);
      frames.append(frame);
    }
    markerFrames = frames;
  }
};

// Trial estimates around the capture's, as a minimisation visits them: per
// turn of the poses, kTimings pairs of IMU zero time and rate (trial i has
// timing i % kTimings).
constexpr std::size_t kTimings = 12;
std::vector<CalibrationEstimate> trials(const CalibrationEstimate& base) {
  std::vector<CalibrationEstimate> result;
  const BtPoint turns[] = {BtPoint(0, 0, 0), BtPoint(0.01f, -0.02f, 0.005f),
                           BtPoint(-0.3f, 0.1f, 0.2f)};
  const float zeroTimes[] = {-0.3f, -0.2875f, 0.05f, -0.31234f};
  const float rates[] = {100.0f, 99.37f, 120.0f};
  for (const BtPoint& turn : turns) {
    for (float zeroTime : zeroTimes) {
      for (float rate : rates) {
        CalibrationEstimate e = base;
        e.imu_calib.basePose.rotation =
            base.imu_calib.basePose.rotation * BtRotationVectorToRotMatrix(turn);
        e.imu_calib.worldPose.rotation =
            BtRotationVectorToRotMatrix(turn * 0.5f) * base.imu_calib.worldPose.rotation;
        e.imu_frame_zero_time = zeroTime;
        e.imu_calib.frameRate = rate;
        result.push_back(e);
      }
    }
  }
  return result;
}

float evaluatorCost(MarkerCostEvaluator& evaluator, const CalibrationEstimate& e) {
  const IMUTimer imuTimer{e.imu_frame_zero_time, e.imu_calib.frameRate, 0};
  return evaluator.averageCost(e.imu_calib, imuTimer, e.marker_timer);
}

using Instructions = MarkerCostEvaluator::Instructions;

// The equality tests run with the block loops of each instruction set; those
// the CPU lacks are skipped.
class MarkerCostInstructionsTest : public ::testing::TestWithParam<Instructions> {
 protected:
  void SetUp() override {
    if (!MarkerCostEvaluator::useInstructions(GetParam())) {
      GTEST_SKIP() << "the CPU or the build lacks these instructions";
    }
  }
  void TearDown() override { MarkerCostEvaluator::useInstructions(saved_); }

 private:
  const Instructions saved_ = MarkerCostEvaluator::instructions();
};

INSTANTIATE_TEST_SUITE_P(BlockLoops, MarkerCostInstructionsTest,
                         ::testing::Values(Instructions::kBaseline, Instructions::kAvx2,
                                           Instructions::kAvx512),
                         [](const ::testing::TestParamInfo<Instructions>& info) {
                           switch (info.param) {
                             case Instructions::kAvx2:
                               return "Avx2";
                             case Instructions::kAvx512:
                               return "Avx512";
                             case Instructions::kBaseline:
                               break;
                           }
                           return "Baseline";
                         });

TEST_P(MarkerCostInstructionsTest, EqualsTheMatcherWalkBitForBitForAnyThreadCount) {
  const MixedCapture capture(1500);
  const std::vector<CalibrationEstimate> points = trials(capture.estimate);
  std::vector<float> expected;
  for (const CalibrationEstimate& e : points) {
    expected.push_back(referenceCost(capture.imuFrames, capture.markerFrames, capture.locals, e));
  }
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    MarkerCostEvaluator evaluator(capture.imuFrames, capture.markerFrames, capture.locals, threads);
    EXPECT_EQ(evaluator.threadCount(), threads);
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE("trial " + std::to_string(i));
      const float cost = evaluatorCost(evaluator, points[i]);
      EXPECT_EQ(bits(cost), bits(expected[i])) << cost << " against " << expected[i];
    }
    // Again with the trials of equal timers one after the other (the poses
    // turn, the timers stay).
    for (std::size_t timing = 0; timing < kTimings; ++timing) {
      for (std::size_t i = timing; i < points.size(); i += kTimings) {
        SCOPED_TRACE("trial " + std::to_string(i) + " after one of equal timers");
        const float cost = evaluatorCost(evaluator, points[i]);
        EXPECT_EQ(bits(cost), bits(expected[i])) << cost << " against " << expected[i];
      }
    }
  }
}

// Marker rates that change between evaluations, and timings where no fraction
// can be formed (a rate that is not a number, equal IMU times), every marker
// frame lies before or after the IMU frames, or the IMU frames end before
// the take does.
TEST_P(MarkerCostInstructionsTest, EqualsTheMatcherWalkOnOddTimings) {
  const MixedCapture capture(200);
  MarkerCostEvaluator evaluator(capture.imuFrames, capture.markerFrames, capture.locals, 2);
  struct Case {
    const char* name;
    float zeroTime;
    float imuRate;
    float markerStart;
    float markerRate;
  };
  const Case cases[] = {
      {"as made", -0.3f, 100.0f, 0.0f, 60.0f},
      {"marker rate changed", -0.3f, 100.0f, 0.0f, 61.5f},
      {"marker start changed", -0.3f, 100.0f, 0.25f, 61.5f},
      {"IMU rate not a number", -0.3f, NAN, 0.0f, 60.0f},
      {"IMU rate infinite", -0.3f, INFINITY, 0.0f, 60.0f},
      {"IMU after every marker frame", 100.0f, 100.0f, 0.0f, 60.0f},
      {"IMU before every marker frame", -100.0f, 100.0f, 0.0f, 60.0f},
      {"IMU frames ending halfway through the take", -0.3f, 200.0f, 0.0f, 60.0f},
      {"IMU frames within the take", 0.4f, 300.0f, 0.0f, 60.0f},
      {"marker rate not a number", -0.3f, 100.0f, 0.0f, NAN},
      {"rates equal", 0.0f, 60.0f, 0.0f, 60.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationEstimate e = capture.estimate;
    e.imu_frame_zero_time = c.zeroTime;
    e.imu_calib.frameRate = c.imuRate;
    e.marker_timer = MarkerTimer{c.markerStart, c.markerRate, 0};
    int matched = 0;
    const float expected =
        referenceCost(capture.imuFrames, capture.markerFrames, capture.locals, e, &matched);
    EXPECT_EQ(bits(evaluatorCost(evaluator, e)), bits(expected)) << expected;
    EXPECT_EQ(evaluator.matchedFrameCount(), matched);
  }
}

// A minimisation moves the poses far more often than the timers: the match
// and the IMU poses kept from the evaluation before serve only while both
// timers stay the same bit for bit. Each step's cost is the reference's.
TEST_P(MarkerCostInstructionsTest, KeepsTheMatchOnlyWhileBothTimersStayTheSame) {
  const MixedCapture capture(700);
  const CalibrationEstimate base = capture.estimate;
  auto turned = [&](float angle) {
    CalibrationEstimate e = base;
    e.imu_calib.basePose.rotation =
        base.imu_calib.basePose.rotation * BtRotationVectorToRotMatrix(BtPoint(angle, 0, 0));
    e.imu_calib.worldPose.translation.y += angle;
    return e;
  };
  struct Step {
    const char* name;
    CalibrationEstimate estimate;
  };
  std::vector<Step> steps;
  steps.push_back({"first", base});
  steps.push_back({"poses moved", turned(0.05f)});
  steps.push_back({"poses moved again", turned(-0.1f)});
  CalibrationEstimate e = turned(-0.1f);
  e.imu_frame_zero_time = -0.2875f;
  steps.push_back({"zero time moved", e});
  e.imu_calib.frameRate = 99.37f;
  steps.push_back({"IMU rate changed", e});
  e.marker_timer.start_time = 0.01f;
  steps.push_back({"marker start changed", e});
  e.marker_timer.frame_rate = 59.5f;
  steps.push_back({"marker rate changed", e});
  e.marker_timer.zero_frame = 3;
  steps.push_back({"marker zero frame changed", e});
  steps.push_back({"same again", e});
  e.imu_frame_zero_time = 0.0f;
  steps.push_back({"zero time +0", e});
  e.imu_frame_zero_time = -0.0f;
  steps.push_back({"zero time -0", e});
  steps.push_back({"nothing matched", turned(0.2f)});
  steps.back().estimate.imu_frame_zero_time = 100.0f;
  steps.push_back({"nothing matched, poses moved", turned(0.3f)});
  steps.back().estimate.imu_frame_zero_time = 100.0f;
  steps.push_back({"back to the first", base});
  steps.push_back({"IMU rate not a number", turned(0.01f)});
  steps.back().estimate.imu_calib.frameRate = NAN;
  steps.push_back({"IMU rate not a number, poses moved", turned(0.02f)});
  steps.back().estimate.imu_calib.frameRate = NAN;
  for (int threads : {1, 3}) {
    MarkerCostEvaluator evaluator(capture.imuFrames, capture.markerFrames, capture.locals, threads);
    EXPECT_EQ(evaluator.matchedFrameCount(), 0);
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.name) + ", threads " + std::to_string(threads));
      int matched = 0;
      const float expected = referenceCost(capture.imuFrames, capture.markerFrames,
                                           capture.locals, step.estimate, &matched);
      EXPECT_EQ(bits(evaluatorCost(evaluator, step.estimate)), bits(expected)) << expected;
      EXPECT_EQ(evaluator.matchedFrameCount(), matched);
    }
  }
}

// A capture long enough that the evaluator is prepared in parts: the
// prepared IMU frames and the costs are those of one thread, bit for bit.
TEST(MarkerCostEvaluatorTest, PreparedInPartsAsOnOneThread) {
  const MixedCapture capture(9000);  // 15,020 IMU frames, 141 blocks
  MarkerCostEvaluator one(capture.imuFrames, capture.markerFrames, capture.locals, 1);
  MarkerCostEvaluator three(capture.imuFrames, capture.markerFrames, capture.locals, 3);
  ASSERT_EQ(three.imuFrameCount(), one.imuFrameCount());
  for (int i = 0; i < one.imuFrameCount(); ++i) {
    ASSERT_EQ(three.imuFrameNumber(i), one.imuFrameNumber(i)) << "frame " << i;
    for (int e = 0; e < 9; ++e) {
      ASSERT_EQ(bits(three.imuRotation(i)[e]), bits(one.imuRotation(i)[e])) << "frame " << i;
    }
    for (int e = 0; e < 3; ++e) {
      ASSERT_EQ(bits(three.intervalVector(i)[e]), bits(one.intervalVector(i)[e]))
          << "frame " << i;
    }
  }
  const std::vector<CalibrationEstimate> points = trials(capture.estimate);
  for (std::size_t i = 0; i < points.size(); i += 5) {
    SCOPED_TRACE("trial " + std::to_string(i));
    const float expected =
        referenceCost(capture.imuFrames, capture.markerFrames, capture.locals, points[i]);
    EXPECT_EQ(bits(evaluatorCost(one, points[i])), bits(expected));
    EXPECT_EQ(bits(evaluatorCost(three, points[i])), bits(expected));
  }
}

// The parts walk the two clocks each from a guessed start: right while the
// IMU times increase, and made good on one thread where they do not. Either
// way the costs are the reference's for any thread count.
TEST(MarkerCostEvaluatorTest, WalkInPartsEqualsTheMatcherWalk) {
  const MixedCapture capture(6000);  // 10,020 IMU frames, 94 blocks
  const int imuCount = capture.imuFrames.count();
  struct Case {
    const char* name;
    std::function<std::int64_t(int, std::int64_t)> number;  // index, number made
    float zeroTime;
    float imuRate;
    int imuFrames;  // the first ones of the capture's
  };
  const auto same = [](int, std::int64_t number) { return number; };
  const Case cases[] = {
      {"IMU times increasing", same, -0.3f, 100.0f, imuCount},
      {"IMU frames on a faster clock", same, -0.3f, 99.37f, imuCount},
      {"frame numbers starting again", [](int i, std::int64_t n) { return i < 4000 ? n : n - 2000; },
       -0.3f, 100.0f, imuCount},
      {"one frame number far ahead",
       [](int i, std::int64_t n) { return i == 1000 ? n + 3000 : n; }, -0.3f, 100.0f, imuCount},
      {"one frame number far back", [](int i, std::int64_t n) { return i == 3000 ? 0 : n; },
       -0.3f, 100.0f, imuCount},
      {"every frame number thrice", [](int i, std::int64_t) { return i / 3 * 3; }, -0.3f, 100.0f,
       imuCount},
      {"rate zero", same, -0.3f, 0.0f, imuCount},
      {"rate negative", same, -0.3f, -100.0f, imuCount},
      {"start not a number", same, NAN, 100.0f, imuCount},
      {"marker frames before and after the IMU frames", same, 30.0f, 300.0f, imuCount},
      {"a single IMU frame", same, 40.0f, 100.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BtDArray<BhIMUFrame> imuFrames;
    for (int i = 0; i < c.imuFrames; ++i) {
      BhIMUFrame frame = capture.imuFrames[i];
      frame.frame = static_cast<std::uint32_t>(c.number(i, frame.frame));
      imuFrames.append(frame);
    }
    CalibrationEstimate e = capture.estimate;
    e.imu_frame_zero_time = c.zeroTime;
    e.imu_calib.frameRate = c.imuRate;
    int matched = 0;
    const float expected =
        referenceCost(imuFrames, capture.markerFrames, capture.locals, e, &matched);
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      MarkerCostEvaluator evaluator(imuFrames, capture.markerFrames, capture.locals, threads);
      EXPECT_EQ(bits(evaluatorCost(evaluator, e)), bits(expected)) << expected;
      EXPECT_EQ(evaluator.matchedFrameCount(), matched);
    }
  }
}

TEST(MarkerCostEvaluatorTest, NothingToMatchCostsMax) {
  const MixedCapture capture(20);
  MarkerCostEvaluator noMarkers(capture.imuFrames, BtDArray<MarkerFrame>(), capture.locals, 1);
  EXPECT_EQ(evaluatorCost(noMarkers, capture.estimate), FLT_MAX);
  EXPECT_EQ(noMarkers.matchedFrameCount(), 0);
  MarkerCostEvaluator noIMU(BtDArray<BhIMUFrame>(), capture.markerFrames, capture.locals, 1);
  EXPECT_EQ(evaluatorCost(noIMU, capture.estimate), FLT_MAX);
  EXPECT_EQ(noIMU.matchedFrameCount(), 0);
  MarkerCostEvaluator noLocals(capture.imuFrames, capture.markerFrames, BtDArray<Vector>(), 1);
  EXPECT_EQ(evaluatorCost(noLocals, capture.estimate), 0.0f);
}

// The cost object takes its thread count from the environment; a Powell
// iteration (a line search along every direction, then along their sum)
// takes the same path for one thread and for several.
TEST(MarkerCostEvaluatorTest, MinimiserPathDoesNotDependOnTheThreadCount) {
  const MixedCapture capture(1100);  // two parts of the work from 1024 frames on
  std::vector<std::uint32_t> results[2];
  const char* counts[2] = {"1", "5"};
  for (int i = 0; i < 2; ++i) {
    const nadlet_test::ScopedEnvVar threads("NADLET_THREADS", counts[i]);
    CalibrationEstimate estimate = capture.estimate;
    estimate.imu_calib.basePose.rotation =
        estimate.imu_calib.basePose.rotation * BtRotationVectorToRotMatrix(BtPoint(0.02f, 0, 0));
    CalibrateIMUCostFunction cost(estimate, capture.imuFrames, capture.markerFrames,
                                  capture.locals, false);
    EXPECT_EQ(cost.evaluator().threadCount(), i == 0 ? 1 : 5);
    PowellMinimizer minimizer(8, minimumTravel);
    minimizer.settings.maxIterations = 1;
    minimizer.settings.tolerance = 1e-8f;
    BtDArray<float>& x = cost.parameters();
    results[i].push_back(bits(powellPass(minimizer, x, cost)));
    for (float value : x) results[i].push_back(bits(value));
  }
  EXPECT_EQ(results[0], results[1]);
}

// A kept cost is found only for inputs equal bit for bit in everything the
// evaluator reads, and only while it is one of the last kKept kept.
TEST(RecentCostsTest, FindsACostOnlyForTheSameInputsBitForBit) {
  const MixedCapture capture(10);
  const BhIMUCalibData::Calibration calibration = capture.estimate.imu_calib;
  const IMUTimer imuTimer{-0.3f, 100.0f, 0};
  const MarkerTimer markerTimer{0.0f, 60.0f, 0};
  struct Case {
    const char* name;
    std::function<void(BhIMUCalibData::Calibration&, IMUTimer&, MarkerTimer&)> change;
  };
  const float next = std::nextafter(calibration.worldPose.rotation[4], 2.0f);
  const Case cases[] = {
      {"WORLD_POSE rotation, one bit",
       [&](auto& c, auto&, auto&) { c.worldPose.rotation[4] = next; }},
      {"WORLD_POSE translation", [](auto& c, auto&, auto&) { c.worldPose.translation.z += 1.0f; }},
      {"BASE_POSE rotation", [](auto& c, auto&, auto&) { c.basePose.rotation[0] *= -1.0f; }},
      {"BASE_POSE translation", [](auto& c, auto&, auto&) { c.basePose.translation.x += 1.0f; }},
      {"IMU start", [](auto&, auto& t, auto&) { t.start_time = -0.29f; }},
      {"IMU rate", [](auto&, auto& t, auto&) { t.frame_rate = 99.0f; }},
      {"IMU zero frame", [](auto&, auto& t, auto&) { t.zero_frame = 1; }},
      {"marker start -0", [](auto&, auto&, auto& m) { m.start_time = -0.0f; }},
      {"marker rate", [](auto&, auto&, auto& m) { m.frame_rate = 59.0f; }},
      {"marker zero frame", [](auto&, auto&, auto& m) { m.zero_frame = -1; }},
  };
  RecentCosts recent;
  EXPECT_FALSE(recent.find(calibration, imuTimer, markerTimer));
  recent.keep(calibration, imuTimer, markerTimer, RecentCosts::Cost{2.5f, 7});
  const std::optional<RecentCosts::Cost> found = recent.find(calibration, imuTimer, markerTimer);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->average, 2.5f);
  EXPECT_EQ(found->matched, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BhIMUCalibData::Calibration changed = calibration;
    IMUTimer imu = imuTimer;
    MarkerTimer markers = markerTimer;
    c.change(changed, imu, markers);
    EXPECT_FALSE(recent.find(changed, imu, markers));
  }

  // kKept more costs: the first is forgotten, the last kKept are found.
  for (int i = 1; i <= RecentCosts::kKept; ++i) {
    const IMUTimer later{imuTimer.start_time + 0.01f * static_cast<float>(i), 100.0f, 0};
    recent.keep(calibration, later, markerTimer, RecentCosts::Cost{static_cast<float>(i), i});
  }
  EXPECT_FALSE(recent.find(calibration, imuTimer, markerTimer));
  for (int i = 1; i <= RecentCosts::kKept; ++i) {
    const IMUTimer later{imuTimer.start_time + 0.01f * static_cast<float>(i), 100.0f, 0};
    const std::optional<RecentCosts::Cost> kept = recent.find(calibration, later, markerTimer);
    ASSERT_TRUE(kept) << "cost " << i;
    EXPECT_EQ(kept->matched, i);
  }
}

// The cost function answers a point it evaluated lately without evaluating
// it again, with the same bits and the same count of matched frames as the
// reference.
TEST(RecentCostsTest, ThePointEvaluatedLatelyIsNotEvaluatedAgain) {
  const MixedCapture capture(600);
  CalibrationEstimate estimate = capture.estimate;
  CalibrateIMUCostFunction cost(estimate, capture.imuFrames, capture.markerFrames, capture.locals,
                                false);
  const BtDArray<float> start = cost.parametersFromEstimate();
  BtDArray<float> late = start;
  late[6] += 4.0f;  // the IMU's frames start 4 s later: fewer frames match
  struct Step {
    const char* name;
    const BtDArray<float>& point;
    bool evaluated;
  };
  const Step steps[] = {{"start", start, true},
                        {"late", late, true},
                        {"start again", start, false},
                        {"late again", late, false}};
  std::vector<int> matchedCounts;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    CalibrationEstimate reference = estimate;
    CalibrateIMUCostFunction referenceFunction(reference, capture.imuFrames, capture.markerFrames,
                                               capture.locals, false);
    referenceFunction.applyParameters(step.point);
    int matched = 0;
    const float expected = referenceCost(capture.imuFrames, capture.markerFrames, capture.locals,
                                         reference, &matched);
    const std::int64_t before = MarkerCostEvaluator::evaluationCount();
    EXPECT_EQ(bits(cost.evaluate(step.point)), bits(expected)) << expected;
    EXPECT_EQ(MarkerCostEvaluator::evaluationCount() - before, step.evaluated ? 1 : 0);
    EXPECT_EQ(cost.matchedFrameCount(), matched);
    matchedCounts.push_back(matched);
  }
  // The two points match different frames, so each count was the point's own.
  EXPECT_NE(matchedCounts[0], matchedCounts[1]);
}

}  // namespace

}  // namespace marker_cost_test
