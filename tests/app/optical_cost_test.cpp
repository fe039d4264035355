/*
 * Tests a line search, the Powell minimiser built on it, the marker cost it minimises for an IMU
 * calibration, and the text records of rotations and timers. Small cost classes that count their
 * evaluations exercise the search alone; synthetic captures with a known calibration then go
 * through estimateCost and minimizePowell, which must find that calibration again. Logs and
 * records are caught in string streams and compared as text, so wording and number format are part
 * of what is fixed here. The reader tests share the global error chain and clear it between cases.
 */
#include "app/optical_cost.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>

#include "app/imu_pose_estimator.h"
#include "tests/app/synthetic_imu_data.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_rotation.h"

namespace optical_cost_test {

namespace {

using synthetic::distance;
using synthetic::makePose;
using synthetic::maxDifference;

// The prefix must stand at the very start of a line, so counting "cost: " leaves out the "estimate
// cost: " line of the same records.
int countLinesStartingWith(const std::string& text, const std::string& prefix) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// --- Line search and Powell on plain functions --------------------------------------

// Σ c_i (x_i − m_i)² plus a coupling term; counts evaluations.
class QuadraticCost : public PowellCost {
 public:
  // At (0, 0, 0) the squares give 1·9 + 10·4 + 4·0.25 = 50 and the coupling 5·(−3)·2 = −30, so the
  // cost is 20. The arrays below hold three values, so p may have at most three coordinates.
  float evaluate(const BtDArray<float>& p) override {
    ++evaluations;
    float sum = 0.0f;
    for (int i = 0; i < p.count(); ++i) {
      const float d = p[i] - minimum[i];
      sum += weight[i] * d * d;
    }
    if (p.count() >= 2) sum += coupling * (p[0] - minimum[0]) * (p[1] - minimum[1]);
    return sum;
  }
  // Kept as a list, so that a test can tell one report from none or several.
  void lineSearchSucceeded(float error) override { reported.push_back(error); }

  float minimum[3] = {3.0f, -2.0f, 0.5f};
  float weight[3] = {1.0f, 10.0f, 4.0f};
  // Ties the first two coordinates together, so that minimising one shifts the best value of the
  // other. It must stay below 2·√(1·10) ≈ 6.3 in size, or the cost has no lowest point; at 5 the
  // minimum remains at the values above, with cost 0.
  float coupling = 5.0f;
  int evaluations = 0;
  std::vector<float> reported;
};

// Offers no descent in any direction, so a search on it has to give up by itself; the value may
// also be NaN or infinite.
class ConstantCost : public PowellCost {
 public:
  explicit ConstantCost(float value) : value_(value) {}
  float evaluate(const BtDArray<float>&) override {
    ++evaluations;
    return value_;
  }
  int evaluations = 0;

 private:
  float value_;
};

BtDArray<float> vectorOf(std::initializer_list<float> values) {
  BtDArray<float> v;
  for (float x : values) v.append(x);
  return v;
}

TEST(LineSearchTest, FindsTheMinimumAlongADirection) {
  // A short step the right way, one the wrong way and one past the minimum: from 0 the cost is 9,
  // at 7 it is already 16, and all three must end at 3.
  for (float initialStep : {0.1f, -0.1f, 7.0f}) {
    SCOPED_TRACE(initialStep);
    QuadraticCost cost;
    PowellMinimizer minimizer(1, minimumTravel);
    BtDArray<float> base = vectorOf({0.0f});
    // The search takes the error at the base as input and replaces it with the error at the point
    // it finds.
    float error = cost.evaluate(base);
    float step = initialStep;
    ASSERT_TRUE(lineSearch(minimizer, error, step, base, vectorOf({1.0f}), cost));
    EXPECT_NEAR(base[0], 3.0f, 1e-3f);
    // The base began at 0 and the direction has length 1, so the step handed back equals the
    // coordinate reached.
    EXPECT_NEAR(step, base[0], 1e-6f);
    EXPECT_LT(error, 1e-5f);
    ASSERT_EQ(cost.reported.size(), 1u);
    // Exact equality: the cost object hears the very value the caller gets back, not a second
    // evaluation that may round differently.
    EXPECT_EQ(cost.reported[0], error);
  }
}

TEST(LineSearchTest, FlatOrNumberlessCostsFailWithoutMovingAndEnd) {
  // NaN makes every ordering comparison false and infinity is never lower than itself, so neither
  // may pass for an improvement or keep the expansion running.
  for (float value : {2.0f, NAN, INFINITY}) {
    SCOPED_TRACE(value);
    ConstantCost cost(value);
    PowellMinimizer minimizer(2, minimumTravel);
    BtDArray<float> base = vectorOf({1.0f, 2.0f});
    float error = value;
    float step = 0.1f;
    EXPECT_FALSE(lineSearch(minimizer, error, step, base, vectorOf({0.0f, 1.0f}), cost));
    // Compared exactly, since a failed search must leave the base as it was and not merely close
    // to it.
    EXPECT_EQ(base[0], 1.0f);
    EXPECT_EQ(base[1], 2.0f);
    EXPECT_EQ(step, 0.0f);
    // About 23 expansion steps each way from 0.1 to beyond 1000, and the
    // final evaluation at the base.
    EXPECT_LE(cost.evaluations, 50);
  }
}

TEST(LineSearchTest, DegenerateStepsAndDirectionsFailAtOnce) {
  struct Case {
    float step;
    BtDArray<float> direction;
  };
  // In turn: no step, two steps that are not finite, a direction of zero length, and a direction
  // with one component for a base of two.
  const Case cases[] = {{0.0f, vectorOf({1.0f, 0.0f})},
                        {NAN, vectorOf({1.0f, 0.0f})},
                        {INFINITY, vectorOf({1.0f, 0.0f})},
                        {0.1f, vectorOf({0.0f, 0.0f})},
                        {0.1f, vectorOf({1.0f})}};
  for (const Case& c : cases) {
    QuadraticCost cost;
    PowellMinimizer minimizer(2, minimumTravel);
    BtDArray<float> base = vectorOf({0.0f, 0.0f});
    // This cost is never negative, so −1 cannot be mistaken for a result: if the search left error
    // alone, the comparison below would show it.
    float error = -1.0f;
    float step = c.step;
    EXPECT_FALSE(lineSearch(minimizer, error, step, base, c.direction, cost));
    EXPECT_EQ(base[0], 0.0f);
    EXPECT_EQ(step, 0.0f);
    EXPECT_EQ(error, cost.evaluate(base));  // recomputed at the base
    // One evaluation by the search and one by the line above. At (0, 0) both give 9 + 40 − 30 =
    // 19.
    EXPECT_EQ(cost.evaluations, 2);
  }
}

// The coupling keeps one sweep along the axes from landing on the minimum, so the pass has to
// repeat its searches. x carries the start in and the solution out.
TEST(PowellPassTest, ConvergesOnACoupledQuadratic) {
  QuadraticCost cost;
  PowellMinimizer minimizer(3, minimumTravel);
  minimizer.settings = PowellSettings{20, 1e-8f, false};
  BtDArray<float> x = vectorOf({0.0f, 0.0f, 0.0f});
  const float error = powellPass(minimizer, x, cost);
  EXPECT_NEAR(x[0], 3.0f, 1e-3f);
  EXPECT_NEAR(x[1], -2.0f, 1e-3f);
  EXPECT_NEAR(x[2], 0.5f, 1e-3f);
  EXPECT_LT(error, 1e-5f);
}

TEST(PowellPassTest, NegativeIterationLimitOnlyEvaluates) {
  QuadraticCost cost;
  PowellMinimizer minimizer(3, minimumTravel);
  minimizer.settings.maxIterations = -1;
  BtDArray<float> x = vectorOf({0.0f, 0.0f, 0.0f});
  powellPass(minimizer, x, cost);
  // The one evaluation yields the error that powellPass returns; a line search would have added
  // more.
  EXPECT_EQ(cost.evaluations, 1);
  EXPECT_EQ(x[0], 0.0f);
}

TEST(PowellPassTest, VerboseLines) {
  // With a constant cost the only direction fails at once, which keeps the log short enough to
  // compare as a whole.
  ConstantCost cost(1.0f);
  std::ostringstream log;
  PowellMinimizer minimizer(1, minimumTravel, log);
  minimizer.settings.verbose = true;
  BtDArray<float> x = vectorOf({0.0f});
  powellPass(minimizer, x, cost);
  EXPECT_EQ(log.str(),
            "Starting error = 1\n"
            "powell: current_error=1\n"
            "No minimum found for direction 0.max travel = 0\n");
}

// --- Marker cost -------------------------------------------------------------------------

TEST(MeanMarkerOffsetTest, MeanOfTheVisibleOffsets) {
  BtDArray<Vector> locals;
  locals.append(Vector{1, 0, 0});
  locals.append(Vector{0, 1, 0});
  locals.append(Vector{0, 0, 1});
  BtDArray<Vector> measured;
  measured.append(Vector{2, 0, 0});
  // Hidden below. Its prediction is (1, 1, 0), so if it were counted the mean in x would be 49 / 3
  // instead of 0.
  measured.append(Vector{50, 50, 50});
  measured.append(Vector{1, 2, 5});
  BtDArray<bool> visible;
  visible.append(true);
  visible.append(false);
  visible.append(true);
  const Pose pose{BtPoint(1, 0, 0), BtRotMatrix(1.0f)};
  std::ostringstream log;
  const OptionalVector offset = meanMarkerOffset(pose, locals, measured, visible, true, log);
  ASSERT_TRUE(offset.has_value());
  // Offsets (0, 0, 0) and (0, 2, 4).
  EXPECT_EQ(offset->x, 0.0f);
  // The divisor is the two visible markers, not all three: (0 + 2) / 2 = 1 and (0 + 4) / 2 = 2.
  EXPECT_EQ(offset->y, 1.0f);
  EXPECT_EQ(offset->z, 2.0f);
  // An offset is the actual position minus the predicted one, and the hidden marker leaves no
  // lines at all.
  EXPECT_EQ(log.str(),
            "predicted_global: 2 0 0\n"
            "actual_global: 2 0 0\n"
            "offset: 0 0 0\n"
            "predicted_global: 1 0 1\n"
            "actual_global: 1 2 5\n"
            "offset: 0 2 4\n");
}

TEST(MeanMarkerOffsetTest, NothingVisibleOrShortArraysReadNothingBeyondThem) {
  const BtDArray<Vector> locals = synthetic::bodyLocals();
  BtDArray<Vector> measured;
  BtDArray<bool> visible;
  // With no markers to average there is no offset, rather than a zero one that would look like a
  // perfect match.
  EXPECT_FALSE(meanMarkerOffset(Pose(), locals, measured, visible, false).has_value());
  measured.append(Vector{1, 1, 1});
  visible.append(true);
  visible.append(true);  // longer than the positions
  const OptionalVector offset = meanMarkerOffset(Pose(), locals, measured, visible, false);
  ASSERT_TRUE(offset.has_value());
  // The second flag has no position behind it, so marker 0 alone makes up the mean; the default
  // pose leaves its local position where it is.
  EXPECT_EQ(offset->x, 1.0f - locals[0].x);
}

// The synthetic capture of the ground-truth tests: IMU frames at 100 per
// second whose frame 0 lies at −0.3 s, marker frames at 50 per second from 0 s,
// so that marker frame f coincides with IMU frame 2f + 30.
struct SyntheticCapture {
  BtDArray<BhIMUFrame> imuFrames;
  BtDArray<MarkerFrame> markerFrames;
  BtDArray<Vector> locals = synthetic::bodyLocals();
  CalibrationEstimate truth;

  SyntheticCapture() {
    truth.imu_calib.basePose = makePose(BtPoint(0.3f, -0.2f, 0.5f), BtPoint(2, 1, -1));
    truth.imu_calib.worldPose = makePose(BtPoint(-0.1f, 0.4f, 0.2f), BtPoint(100, 50, 20));
    truth.imu_calib.frameRate = 100.0f;
    truth.imu_frame_zero_time = -0.3f;
    truth.marker_timer = MarkerTimer{0.0f, 50.0f, 0};
    // t runs from IMU frame 0, not from the marker clock. The 200 frames therefore cover −0.3 s to
    // 1.69 s on that clock.
    for (int n = 0; n < 200; ++n) {
      const float t = n / 100.0f;
      imuFrames.append(synthetic::imuFrame(n, synthetic::motionAngles(t), synthetic::motionTranslation(t)));
    }
    // The last index used is 2·80 + 30 = 190, within the 200 IMU frames, and marker frame 80 lies
    // at 1.6 s. Raising either count or rate means checking this again.
    for (int f = 0; f <= 80; ++f) {
      const Pose imu = imuFramePose(imuFrames[2 * f + 30]);
      // The order is inverse base pose, IMU pose, world pose. The cost has to predict the body in
      // the same order, or it would not vanish at the truth.
      const Pose body = composePoses(composePoses(inversePose(truth.imu_calib.basePose), imu),
                                     truth.imu_calib.worldPose);
      markerFrames.append(synthetic::markerFrame(f, body, locals));
    }
  }
};

TEST(AverageMarkerCostTest, CostAtTheTruthVanishesAndGrowsAwayFromIt) {
  const SyntheticCapture capture;
  const float atTruth =
      estimateCost(capture.imuFrames, capture.markerFrames, capture.locals, capture.truth, false);
  EXPECT_LT(atTruth, 1e-8f);
  // Translations do not count.
  CalibrationEstimate moved = capture.truth;
  // Large shifts on purpose: the cost must ignore an offset common to a frame's markers, so only
  // rounding may remain.
  moved.imu_calib.worldPose.translation = BtPoint(-5, 7, 1);
  moved.imu_calib.basePose.translation = BtPoint(3, 3, 3);
  EXPECT_LT(estimateCost(capture.imuFrames, capture.markerFrames, capture.locals, moved, false), 1e-6f);
  // Time and rotation do.
  CalibrationEstimate late = capture.truth;
  // 0.02 s is two IMU frames at 100 per second, enough for the markers to be paired with a visibly
  // different pose.
  late.imu_frame_zero_time += 0.02f;
  EXPECT_GT(estimateCost(capture.imuFrames, capture.markerFrames, capture.locals, late, false), 1e-3f);
  CalibrationEstimate turned = capture.truth;
  turned.imu_calib.basePose.rotation = BtRotationVectorToRotMatrix(BtPoint(0.3f, -0.2f, 0.55f));
  EXPECT_GT(estimateCost(capture.imuFrames, capture.markerFrames, capture.locals, turned, false), 1e-3f);
}

TEST(AverageMarkerCostTest, EveryMarkerFrameCountsInTheDivisor) {
  SyntheticCapture capture;
  CalibrationEstimate rotated = capture.truth;
  // Turned away from the truth so that the cost is clearly above zero; at the truth, dividing by
  // more frames would change nothing measurable.
  rotated.imu_calib.basePose.rotation = BtRotationVectorToRotMatrix(BtPoint(0.3f, -0.2f, 0.6f));
  const float all = estimateCost(capture.imuFrames, capture.markerFrames, capture.locals, rotated, false);

  // Frames that add nothing (no visible marker; out of the IMU's time range)
  // still divide.
  BtDArray<MarkerFrame> more = capture.markerFrames;
  MarkerFrame hidden = capture.markerFrames[0];
  for (int i = 0; i < hidden.visible.count(); ++i) hidden.visible[i] = false;
  more.insert(0, 1, hidden);
  MarkerFrame early = capture.markerFrames[0];
  // At 50 frames per second this is −2 s, well before IMU frame 0 at −0.3 s.
  early.frameNumber = -100;
  more.insert(0, 1, early);
  const int frames = capture.markerFrames.count();
  const float diluted = estimateCost(capture.imuFrames, more, capture.locals, rotated, false);
  // Both sums are the same, but 81 frames have become 83, so the mean falls to 81 / 83 of its
  // value.
  EXPECT_NEAR(diluted, all * frames / (frames + 2), all * 1e-5f);
}

// Nothing explained costs the most, also when the trial's timing pairs no
// marker frame with the IMU frames (a sum over no frame must not look like a
// perfect fit).
TEST(AverageMarkerCostTest, NoMarkerFramesOrNoneMatchedCostMax) {
  const SyntheticCapture capture;
  CalibrationEstimate late = capture.truth;
  late.imu_frame_zero_time = 1000.0f;  // IMU frame 0 after every marker frame
  struct Case {
    const char* name;
    BtDArray<BhIMUFrame> imuFrames;
    BtDArray<MarkerFrame> markerFrames;
    CalibrationEstimate estimate;
  };
  const Case cases[] = {
      {"no marker frames", capture.imuFrames, BtDArray<MarkerFrame>(), capture.truth},
      {"no IMU frames", BtDArray<BhIMUFrame>(), capture.markerFrames, capture.truth},
      {"IMU starts after the markers", capture.imuFrames, capture.markerFrames, late},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimateCost(c.imuFrames, c.markerFrames, capture.locals, c.estimate, false),
              FLT_MAX);
    // Asked again with the log on: writing it must not change the result, and FLT_MAX has to
    // appear as the word MAX.
    std::ostringstream log;
    EXPECT_EQ(estimateCost(c.imuFrames, c.markerFrames, capture.locals, c.estimate, true, log),
              FLT_MAX);
    EXPECT_NE(log.str().find("avg_marker_cost: MAX\n"), std::string::npos);
  }
  // One matched frame (the last, at 1.6 s) is enough for a finite cost.
  CalibrationEstimate lastOnly = capture.truth;
  // Marker frame 80 now falls on the time of IMU frame 0 itself, and the frames before it are too
  // early; the start of the range therefore counts as inside.
  lastOnly.imu_frame_zero_time = 1.6f;
  EXPECT_LT(estimateCost(capture.imuFrames, capture.markerFrames, capture.locals, lastOnly, false),
            FLT_MAX);
}

TEST(AverageMarkerCostTest, VerboseLines) {
  BtDArray<BhIMUFrame> imu;
  imu.append(synthetic::imuFrame(0, BtPoint(0, 0, 0), BtPoint(0, 0, 0)));
  BtDArray<Vector> locals;
  locals.append(Vector{1, 0, 0});
  locals.append(Vector{0, 2, 0});
  MarkerFrame frame;
  // Not 0, so that the log line "frame 4 error" shows the frame's own number rather than its place
  // in the array.
  frame.frameNumber = 4;
  frame.positions.append(Vector{1, 0, 1});
  frame.positions.append(Vector{0, 2, 3});
  frame.visible.append(true);
  frame.visible.append(true);
  BtDArray<MarkerFrame> markers;
  markers.append(frame);
  CalibrationEstimate estimate;
  estimate.imu_calib.frameRate = 10.0f;
  estimate.marker_timer = MarkerTimer{0.0f, 10.0f, 0};
  std::ostringstream log;
  // The offsets are (0, 0, 1) and (0, 0, 3) with mean (0, 0, 2). Each lies 1 away from it, and the
  // squares add up to 1 + 1 = 2.
  EXPECT_EQ(estimateCost(imu, markers, locals, estimate, true, log), 2.0f);
  const std::string text = log.str();
  EXPECT_NE(text.find("predicted_global: 1 0 0\nactual_global: 1 0 1\noffset: 0 0 1\n"
                      "predicted_global: 0 2 0\nactual_global: 0 2 3\noffset: 0 0 3\n"
                      "frame 4 error: 2\n"),
            std::string::npos)
      << text;
  // The expected line has 19 characters with its newline, so this checks that the mean is the last
  // thing written.
  EXPECT_EQ(text.substr(text.size() - 19), "avg_marker_cost: 2\n");
  EXPECT_EQ(countLinesStartingWith(text, "First IMU frame number: 0"), 1);
}

TEST(CalibrateIMUCostFunctionTest, ParametersRoundTripAndRatesAreRaisedToOne) {
  CalibrationEstimate estimate;
  estimate.imu_calib.worldPose.rotation = BtRotationVectorToRotMatrix(BtPoint(0.1f, 0.2f, 0.3f));
  estimate.imu_calib.basePose.rotation = BtRotationVectorToRotMatrix(BtPoint(-0.4f, 0.0f, 0.5f));
  estimate.imu_frame_zero_time = -2.5f;
  estimate.imu_calib.frameRate = 0.25f;
  estimate.marker_timer.frame_rate = NAN;
  // Left empty, since converting between the estimate and the parameters evaluates no cost.
  const BtDArray<BhIMUFrame> imu;
  const MarkerFrames markers;
  const BtDArray<Vector> locals;
  // The cost function works on this estimate itself: applyParameters below changes it in place, so
  // it must live at least as long.
  CalibrateIMUCostFunction cost(estimate, imu, markers, locals, false);
  const BtDArray<float> p = cost.parametersFromEstimate();
  // Places 0 to 2 hold the world rotation vector, 3 to 5 the base rotation vector, 6 the time of
  // IMU frame 0 and 7 the IMU frame rate.
  ASSERT_EQ(p.count(), 8);
  EXPECT_NEAR(p[2], 0.3f, 1e-6f);
  EXPECT_NEAR(p[3], -0.4f, 1e-6f);
  EXPECT_EQ(p[6], -2.5f);
  // Read out as it stands; a rate is raised to 1 only when parameters are applied.
  EXPECT_EQ(p[7], 0.25f);
  BtDArray<float> changed = p;
  changed[0] = 0.7f;
  cost.applyParameters(changed);
  EXPECT_EQ(estimate.imu_calib.worldPose.rotation, BtRotationVectorToRotMatrix(BtPoint(0.7f, p[1], p[2])));
  EXPECT_EQ(estimate.imu_calib.frameRate, 1.0f);
  // The marker rate is not among the eight parameters, yet applying them raises it too, here from
  // NaN.
  EXPECT_EQ(estimate.marker_timer.frame_rate, 1.0f);
  changed[7] = NAN;
  cost.applyParameters(changed);
  EXPECT_EQ(estimate.imu_calib.frameRate, 1.0f);
  // A rate above 1 passes through unchanged, so 1 is a lower bound and not a fixed value.
  changed[7] = 120.0f;
  cost.applyParameters(changed);
  EXPECT_EQ(estimate.imu_calib.frameRate, 120.0f);
}

// --- The minimiser -----------------------------------------------------------------------

// The costs of the records' "cost" lines, in order.
std::vector<float> passCosts(const std::string& records) {
  std::vector<float> costs;
  std::istringstream lines(records);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("cost: ", 0) == 0) costs.push_back(std::stof(line.substr(6)));
  }
  return costs;
}

// Passes past the tenth run only while the cost falls, and the last one
// leaves it as it was or lowers it by about 1e-5 of it at most (the records'
// six digits round the rest).
void expectConvergedPasses(const std::string& records) {
  const std::vector<float> costs = passCosts(records);
  // Index 10 is the eleventh pass, compared with the tenth. With ten passes or fewer neither check
  // in this function applies.
  for (std::size_t i = 10; i < costs.size(); ++i) {
    EXPECT_LE(costs[i], costs[i - 1]) << "pass " << i + 1;
  }
  if (costs.size() > 10) {
    const float before = costs[costs.size() - 2];
    // Rounding to six digits can shift each cost by up to 5e-6 of itself, and two of them by 1e-5;
    // added to the 1e-5 allowed, that makes 2e-5. After 0.5, for example, the last cost may not be
    // below 0.49999.
    EXPECT_LE(before - costs.back(), 2e-5f * before);
  }
}

TEST(MinimizePowellTest, RecoversTheCalibrationOfASyntheticCapture) {
  const SyntheticCapture capture;
  // Begins as a copy of the truth, so that only the values changed below are wrong and the rest
  // can be checked for staying as they were.
  CalibrationEstimate estimate = capture.truth;
  estimate.imu_calib.worldPose.rotation = BtRotationVectorToRotMatrix(BtPoint(-0.05f, 0.45f, 0.17f));
  estimate.imu_calib.basePose.rotation = BtRotationVectorToRotMatrix(BtPoint(0.33f, -0.16f, 0.46f));
  estimate.imu_frame_zero_time = -0.31f;
  estimate.imu_calib.frameRate = 100.8f;
  std::ostringstream out;
  const float cost =
      minimizePowell(capture.imuFrames, capture.markerFrames, capture.locals, estimate, out);

  EXPECT_LT(cost, 1e-6f);
  EXPECT_LT(maxDifference(estimate.imu_calib.worldPose.rotation, capture.truth.imu_calib.worldPose.rotation),
            1e-4f);
  EXPECT_LT(maxDifference(estimate.imu_calib.basePose.rotation, capture.truth.imu_calib.basePose.rotation),
            1e-4f);
  EXPECT_NEAR(estimate.imu_frame_zero_time, -0.3f, 1e-4f);
  EXPECT_NEAR(estimate.imu_calib.frameRate, 100.0f, 0.01f);
  // Not parameters: unchanged.
  EXPECT_EQ(estimate.imu_calib.basePose.translation, capture.truth.imu_calib.basePose.translation);
  EXPECT_EQ(estimate.marker_timer.start_time, 0.0f);

  const std::string records = out.str();
  // rfind with position 0 finds the text only at the very start, so the estimate block must be the
  // first thing written.
  EXPECT_EQ(records.rfind("estimate {\n", 0), 0u);
  EXPECT_EQ(countLinesStartingWith(records, "estimate cost: "), 1);
  const int passes = countLinesStartingWith(records, "cost: ");
  EXPECT_GE(passes, 1);
  // An upper bound on the passes, so that a search that never settles shows up here.
  EXPECT_LE(passes, 200);
  EXPECT_EQ(countLinesStartingWith(records, "result {"), 1);
  expectConvergedPasses(records);
}

// The ten passes of a flat valley end with the cost still falling: the
// passes go on from the result (each from fresh directions) until one
// leaves it as it was or lowers it by 1e-5 of it at most.
TEST(MinimizePowellTest, PassesGoOnPastTenWhileTheCostStillFalls) {
  const SyntheticCapture capture;
  CalibrationEstimate estimate = capture.truth;
  // Far from the truth in both rotations, the clock and the rate: more than
  // ten passes are needed.
  estimate.imu_calib.worldPose.rotation = BtRotationVectorToRotMatrix(BtPoint(0.4f, 0.1f, -0.6f));
  estimate.imu_calib.basePose.rotation = BtRotationVectorToRotMatrix(BtPoint(0.6f, -0.5f, 0.1f));
  estimate.imu_frame_zero_time = -0.36f;
  estimate.imu_calib.frameRate = 103.0f;
  std::ostringstream out;
  minimizePowell(capture.imuFrames, capture.markerFrames, capture.locals, estimate, out);
  const std::vector<float> costs = passCosts(out.str());
  // Without an eleventh pass expectConvergedPasses would check nothing, so the start has to stay
  // this far from the truth.
  EXPECT_GT(costs.size(), 10u);
  expectConvergedPasses(out.str());
}

// Three markers seen exactly where the identity rotations put them, so that
// every cost below is exactly 0 and the records are exact.
struct StillCapture {
  BtDArray<BhIMUFrame> imuFrames;
  BtDArray<MarkerFrame> markerFrames;
  BtDArray<Vector> locals;
  CalibrationEstimate estimate;

  StillCapture() {
    imuFrames.append(synthetic::imuFrame(0, BtPoint(0, 0, 0), BtPoint(0, 0, 0)));
    locals.append(Vector{1, 0, 0});
    locals.append(Vector{0, 2, 0});
    locals.append(Vector{0, 0, 3});
    MarkerFrame frame;
    frame.frameNumber = 0;
    for (const Vector& local : locals) {
      // The same shift (5, −3, 2) for every marker. A common shift does not count, so the cost is
      // 0 rather than merely small.
      frame.positions.append(Vector{local.x + 5, local.y - 3, local.z + 2});
      frame.visible.append(true);
    }
    markerFrames.append(frame);
    // Values unlike their neighbours, which must come through the minimiser untouched and reappear
    // in both blocks of the records.
    estimate.imu_calib.magScale[0] = 2.0f;
    estimate.imu_calib.basePose.translation = BtPoint(1, 2, 3);
    estimate.imu_calib.worldPose.translation = BtPoint(-1, 0, 4);
    // This rate and the marker rate of 0 below are under 1, so the result block must show both
    // raised to 1.
    estimate.imu_calib.frameRate = 0.5f;
    estimate.imu_calib.timeOffset = 0.25f;
    estimate.imu_frame_zero_time = 0.0f;
    estimate.marker_timer = MarkerTimer{0.0f, 0.0f, 0};
  }
};

// Used for the estimate block and the result block alike, which fixes that the search leaves the
// magnetometer values, translations and zero rotations as they are.
const char kStillCalib[] =
    "    MAG {\n"
    "      OFFSET: 0 0 0\n"
    "      SCALE: 2 1 1\n"
    "    }\n"
    "    BASE_POSE {\n"
    "      TRANSLATION: 1 2 3\n"
    "      ROTATION: 0 0 0 RAD\n"
    "    }\n"
    "    WORLD_POSE {\n"
    "      TRANSLATION: -1 0 4\n"
    "      ROTATION: 0 0 0 RAD\n"
    "    }\n";

TEST(MinimizePowellTest, RecordsOfATinyCase) {
  StillCapture capture;
  std::ostringstream out;
  const float cost =
      minimizePowell(capture.imuFrames, capture.markerFrames, capture.locals, capture.estimate, out);
  // Exactly 0 already at the start, so nothing can be gained and a single "cost: " line is
  // expected below.
  EXPECT_EQ(cost, 0.0f);
  EXPECT_EQ(out.str(), std::string("estimate {\n"
                                   "  imu_calib {\n") +
                           kStillCalib +
                           "    FRAME_RATE: 0.5\n"
                           "    TIME_OFFSET: 0.25\n"
                           "  }\n"
                           "  imu_frame_zero_time: 0\n"
                           "  marker_timer {\n"
                           "    start_time: 0\n"
                           "    frame_rate: 0\n"
                           "  }\n"
                           "}\n"
                           "estimate cost: 0\n"
                           "cost: 0\n"
                           "result {\n"
                           "  imu_calib {\n" +
                           kStillCalib +
                           "    FRAME_RATE: 1\n"
                           "    TIME_OFFSET: 0.25\n"
                           "  }\n"
                           "  imu_frame_zero_time: 0\n"
                           "  marker_timer {\n"
                           "    start_time: 0\n"
                           "    frame_rate: 1\n"
                           "  }\n"
                           "}\n");
  // The caller's estimate holds the raised rates too, not just the text of the records.
  EXPECT_EQ(capture.estimate.imu_calib.frameRate, 1.0f);
  EXPECT_EQ(capture.estimate.marker_timer.frame_rate, 1.0f);
}

TEST(MinimizePowellTest, WithoutMarkerFramesOrWithNumberlessMarkersItEnds) {
  StillCapture capture;
  std::ostringstream out;
  EXPECT_EQ(minimizePowell(capture.imuFrames, BtDArray<MarkerFrame>(), capture.locals,
                           capture.estimate, out),
            FLT_MAX);
  EXPECT_EQ(countLinesStartingWith(out.str(), "estimate cost: MAX"), 1);
  // FLT_MAX does not change from pass to pass, so the search ends after the first one.
  EXPECT_EQ(countLinesStartingWith(out.str(), "cost: MAX"), 1);

  StillCapture broken;
  // One coordinate that is no number is enough to make the whole cost NaN.
  broken.markerFrames[0].positions[1] = Vector{NAN, 0, 0};
  std::ostringstream brokenOut;
  EXPECT_TRUE(std::isnan(minimizePowell(broken.imuFrames, broken.markerFrames, broken.locals,
                                        broken.estimate, brokenOut)));
  // A NaN cost is neither equal to the one before nor lower, so the passes do not settle early and
  // do not go on past the tenth.
  EXPECT_EQ(countLinesStartingWith(brokenOut.str(), "cost: "), 10);
}

// --- Record writers and reader --------------------------------------------------------------

TEST(RotationRecordsTest, WritersWriteTheRotationVectorAndTheRows) {
  std::ostringstream out;
  BtTagWriter writer(out, BtStr("  "));
  // Half a radian about z: cos 0.5 = 0.877583 and sin 0.5 = 0.479426. The sine stands in the
  // x_axis row with a plus sign, which fixes the matrix as written by rows.
  const BtRotMatrix rotation = BtRotationVectorToRotMatrix(BtPoint(0, 0, 0.5f));
  writeRotationAngles(writer, rotation);
  writeMatrixRows(writer, BtRotMatrix(2.0f));
  // FLT_MAX is written as MAX, and the last value, 3, does not appear in the output.
  writeMarkerTimer(writer, MarkerTimer{FLT_MAX, 25.0f, 3});
  writeFloatTag(writer, "v", -1.5f);
  EXPECT_EQ(out.str(),
            "  ANGLES: 0 0 0.5\n"
            "  x_axis: 0.877583 0.479426 0\n"
            "  y_axis: -0.479426 0.877583 0\n"
            "  z_axis: 0 0 1\n"
            "  2 0 0\n"
            "  0 2 0\n"
            "  0 0 2\n"
            "  start_time: MAX\n"
            "  frame_rate: 25\n"
            "  v: -1.5\n");
}

TEST(RotationRecordsTest, ReaderTakesASingleValueOrTheAnglesOfABlock) {
  // The chain is global and may hold entries from earlier tests; the check for an empty one below
  // needs a fresh start.
  globalErrorChain.clear();
  {
    BtISStream in("R: 0 0 0.5\n");
    BhScanner scanner(in);
    ASSERT_TRUE(scanner.enter("R"));
    BtRotMatrix rotation;
    EXPECT_TRUE(readRotationAngles(scanner, rotation));
    EXPECT_EQ(rotation, BtRotationVectorToRotMatrix(BtPoint(0, 0, 0.5f)));
  }
  {
    // The rotation comes from ANGLES alone; the axis row beside it is passed over without an
    // error.
    BtISStream in("R {\n  ANGLES: 0.5 0 0\n  x_axis: 1 0 0\n}\n");
    BhScanner scanner(in);
    ASSERT_TRUE(scanner.enter("R"));
    BtRotMatrix rotation;
    EXPECT_TRUE(readRotationAngles(scanner, rotation));
    EXPECT_EQ(rotation, BtRotationVectorToRotMatrix(BtPoint(0.5f, 0, 0)));
    // The scanner must be back at the tag it was given, so that the caller can go on reading from
    // there.
    EXPECT_EQ(scanner.path(), BtStr("R"));
  }
  EXPECT_EQ(globalErrorChain.head(), nullptr);
  {
    BtISStream in("R {\n  ANGLES: 0.5 zero 0\n}\n");
    BhScanner scanner(in);
    ASSERT_TRUE(scanner.enter("R"));
    // Three times the identity is no rotation, so any write to it by a failed read would be seen.
    BtRotMatrix rotation(3.0f);
    EXPECT_FALSE(readRotationAngles(scanner, rotation));
    EXPECT_EQ(rotation, BtRotMatrix(3.0f));
    EXPECT_EQ(scanner.path(), BtStr("R"));
    EXPECT_TRUE(globalErrorChain.newestIsError());
  }
  // Removes the error just provoked, so that the head examined below belongs to the missing tag.
  globalErrorChain.clear();
  {
    BtISStream in("R {\n  x_axis: 1 0 0\n}\n");
    BhScanner scanner(in);
    ASSERT_TRUE(scanner.enter("R"));
    BtRotMatrix rotation(3.0f);
    EXPECT_FALSE(readRotationAngles(scanner, rotation));
    ASSERT_NE(globalErrorChain.head(), nullptr);
    // The message names the full path, R.ANGLES, so a reader of the error can find the block that
    // lacks it.
    EXPECT_EQ(globalErrorChain.head()->text(), BtStr("No value specified for R.ANGLES."));
  }
  // Leaves no error behind for tests that run later in the same process.
  globalErrorChain.clear();
}

}  // namespace

}  // namespace optical_cost_test
