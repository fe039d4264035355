#include "app/fit_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/calibration_driver.h"
#include "samples/generator/sample_capture.h"
#include "tests/app/synthetic_imu_data.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace fit_check_test {

namespace {

using nadlet_test::messages;

// The turning of a take, its body rotations fitted and its frames walked on
// a pool of the given threads.
Turning turningOf(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                  const BtDArray<Vector>& locals, const CalibrationEstimate& estimate,
                  int threads = 1) {
  BtWorkerPool pool(threads);
  const BodyRotations bodies(markerFrames, locals, pool);
  return turning(imuFrames, markerFrames, estimate, bodies, pool);
}

// A judgement's verdict and what it put on the chain: nothing when it
// accepted (refusal null), else exactly the refusal.
void expectVerdict(bool accepted, const ErrorChain& chain, const char* refusal) {
  EXPECT_EQ(accepted, refusal == nullptr);
  if (refusal == nullptr) {
    EXPECT_TRUE(messages(chain).empty());
  } else {
    EXPECT_THAT(messages(chain), ::testing::ElementsAre(refusal));
  }
}

MarkerFrame frameOf(int number, std::initializer_list<Vector> positions,
                    std::initializer_list<bool> visible) {
  MarkerFrame frame;
  frame.frameNumber = number;
  for (const Vector& p : positions) frame.positions.append(p);
  for (bool v : visible) frame.visible.append(v);
  return frame;
}

// --- Residual and spread -------------------------------------------------------------

// Ten IMU frames at rest (identity pose, 10 per second from 0 s) and an
// estimate that places the locals as they are: a matched frame's markers are
// predicted at the locals, shifted onto the measured ones as a whole.
struct RestingIMU {
  BtDArray<BhIMUFrame> imuFrames;
  CalibrationEstimate estimate;
  RestingIMU() {
    for (int n = 0; n < 10; ++n) {
      imuFrames.append(synthetic::imuFrame(n, BtPoint(0, 0, 0), BtPoint(0, 0, 0)));
    }
    estimate.imu_calib.frameRate = 10.0f;
    estimate.marker_timer = MarkerTimer{0.0f, 10.0f, 0};
  }
};

// Locals (1, 0, 0) and (0, 2, 0) lie sqrt(1.25) from their centroid. Measured
// at (1, 0, 1) and (0, 2, 3) they are each 1 from the prediction shifted by
// (0, 0, 2): the cost's frame error 2 over 2 observations.
TEST(MarkerFitTest, ResidualPerVisibleObservationAndSpreadOfTheMarkersUsed) {
  const Vector kFar{100, 100, 100};
  struct Case {
    const char* what;
    std::vector<Vector> locals;
    std::vector<MarkerFrame> frames;
    float zeroTime;  // of IMU frame 0
    float residual;
    float spread;
    int observations;
  };
  const Case cases[] = {
      {"two markers, one frame",
       {{1, 0, 0}, {0, 2, 0}},
       {frameOf(4, {{1, 0, 1}, {0, 2, 3}}, {true, true})},
       0.0f, 1.0f, std::sqrt(1.25f), 2},
      // A marker never seen in a matched frame counts in neither figure.
      {"a third marker never visible",
       {{1, 0, 0}, {0, 2, 0}, {50, -20, 7}},
       {frameOf(4, {{1, 0, 1}, {0, 2, 3}, kFar}, {true, true, false})},
       0.0f, 1.0f, std::sqrt(1.25f), 2},
      // A local without a measured position is not used either.
      {"a local beyond the frames' markers",
       {{1, 0, 0}, {0, 2, 0}, {50, -20, 7}},
       {frameOf(4, {{1, 0, 1}, {0, 2, 3}}, {true, true})},
       0.0f, 1.0f, std::sqrt(1.25f), 2},
      // A lone visible marker is met exactly by the shift: 0 for one more
      // observation.
      {"a frame with one visible marker",
       {{1, 0, 0}, {0, 2, 0}},
       {frameOf(4, {{1, 0, 1}, {0, 2, 3}}, {true, true}),
        frameOf(5, {{7, 7, 7}, kFar}, {true, false})},
       0.0f, std::sqrt(2.0f / 3.0f), std::sqrt(1.25f), 3},
      // Frames before IMU frame 0 are not matched, whatever they hold.
      {"an unmatched frame before the IMU starts",
       {{1, 0, 0}, {0, 2, 0}},
       {frameOf(1, {{0, 0, 0}, kFar}, {true, true}),
        frameOf(4, {{1, 0, 1}, {0, 2, 3}}, {true, true})},
       0.25f, 1.0f, std::sqrt(1.25f), 2},
      // Markers used in different frames make the spread together.
      {"markers used in different frames",
       {{1, 0, 0}, {0, 2, 0}, {-1, 0, 0}},
       {frameOf(4, {{1, 0, 1}, {0, 2, 3}, kFar}, {true, true, false}),
        frameOf(5, {kFar, {0, 2, 0}, {-1, 0, 0}}, {false, true, true})},
       0.0f, std::sqrt(2.0f / 4.0f), std::sqrt(14.0f / 9.0f), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestingIMU imu;
    imu.estimate.imu_frame_zero_time = c.zeroTime;
    BtDArray<Vector> locals;
    for (const Vector& local : c.locals) locals.append(local);
    BtDArray<MarkerFrame> frames;
    for (const MarkerFrame& frame : c.frames) frames.append(frame);
    const MarkerFrames markerFrames(frames);
    BtWorkerPool pool(1);
    const std::optional<MarkerFit> fit =
        markerFit(imu.imuFrames, markerFrames, locals, imu.estimate, pool);
    ASSERT_TRUE(fit.has_value());
    EXPECT_FLOAT_EQ(fit->residual, c.residual);
    EXPECT_FLOAT_EQ(fit->spread, c.spread);
    EXPECT_EQ(fit->observations, c.observations);
  }
}

TEST(MarkerFitTest, AbsentWithoutAVisibleMarkerInAMatchedFrame) {
  const RestingIMU imu;
  BtDArray<Vector> locals;
  locals.append(Vector{1, 0, 0});
  locals.append(Vector{0, 2, 0});
  BtWorkerPool pool(1);
  BtDArray<MarkerFrame> hidden;
  hidden.append(frameOf(4, {{1, 0, 1}, {0, 2, 3}}, {false, false}));
  EXPECT_FALSE(
      markerFit(imu.imuFrames, MarkerFrames(hidden), locals, imu.estimate, pool).has_value());
  // Visible, but before IMU frame 0.
  BtDArray<MarkerFrame> early;
  early.append(frameOf(1, {{1, 0, 1}, {0, 2, 3}}, {true, true}));
  CalibrationEstimate late = imu.estimate;
  late.imu_frame_zero_time = 0.25f;
  EXPECT_FALSE(markerFit(imu.imuFrames, MarkerFrames(early), locals, late, pool).has_value());
}

TEST(MarkerFitTest, SpreadOfNoMarkerIsZero) {
  BtDArray<Vector> locals;
  locals.append(Vector{1, 2, 3});
  BtDArray<bool> used;
  EXPECT_EQ(markerSpread(locals, used), 0.0f);
  used.append(false);
  EXPECT_EQ(markerSpread(locals, used), 0.0f);
  used[0] = true;  // one marker lies at its own centroid
  EXPECT_EQ(markerSpread(locals, used), 0.0f);
}

// A residual up to the share of the spread passes; beyond it the IMU is
// refused, figures in %g.
TEST(MarkerFitTest, AResidualBeyondTheShareOfTheSpreadIsRefused) {
  struct Case {
    const char* what;
    std::optional<MarkerFit> fit;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {"no fit", std::nullopt, nullptr},
      {"exact", MarkerFit{0.0f, 10.0f, 6}, nullptr},
      {"at the share", MarkerFit{2.5f, 10.0f, 6}, nullptr},
      {"nothing to spread", MarkerFit{0.0f, 0.0f, 1}, nullptr},
      {"beyond the share", MarkerFit{2.5002f, 10.0f, 6},
       "E: The markers placed by the calibration of IMU A lie 2.5002 from the measured ones "
       "(RMS), more than 0.25 of their spread 10: its data do not fit the marker data."},
      {"far beyond", MarkerFit{7.45422f, 10.183f, 5000},
       "E: The markers placed by the calibration of IMU A lie 7.45422 from the measured ones "
       "(RMS), more than 0.25 of their spread 10.183: its data do not fit the marker data."},
      {"residual not a number", MarkerFit{NAN, 10.0f, 6},
       "E: IMU A: its marker fit residual is not a finite number, so no calibration can be saved "
       "for it."},
      {"spread infinite", MarkerFit{1.0f, INFINITY, 6},
       "E: IMU A: its marker fit residual is not a finite number, so no calibration can be saved "
       "for it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorChain chain;
    expectVerdict(markerFitIsAcceptable(c.fit, "A", chain), chain, c.message);
  }
}

// --- Turning -------------------------------------------------------------------------

// IMU frames 10 per second turning about z by `imuRate` rad/s, and marker
// frames 10 per second of a body turning about x by `bodyRate` rad/s: the
// frame matcher pairs marker frame f with IMU frame f.
struct TurningTake {
  BtDArray<BhIMUFrame> imuFrames;
  BtDArray<MarkerFrame> markerFrames;
  BtDArray<Vector> locals = synthetic::bodyLocals();
  CalibrationEstimate estimate;
  TurningTake(float imuRate, float bodyRate, int frames) {
    estimate.imu_calib.frameRate = 10.0f;
    estimate.marker_timer = MarkerTimer{0.0f, 10.0f, 0};
    for (int n = 0; n < frames; ++n) {
      const float t = static_cast<float>(n) / 10.0f;
      imuFrames.append(synthetic::imuFrame(n, BtPoint(imuRate * t, 0, 0), BtPoint(0, 0, 0)));
      const Pose body = synthetic::makePose(BtPoint(bodyRate * t, 0, 0), BtPoint(0, 0, 0));
      markerFrames.append(synthetic::markerFrame(n, body, locals));
    }
  }
};

TEST(TurningTest, LargestAnglesFromTheFirstFrameWithABodyPose) {
  struct Case {
    const char* what;
    float imuRate;
    float bodyRate;
    int hiddenFrame;  // its markers all hidden; -1: none
    float imu;
    float body;
  };
  const Case cases[] = {
      {"both turn alike", 0.5f, 0.5f, -1, 0.45f, 0.45f},
      {"the IMU stands still", 0.0f, 0.5f, -1, 0.0f, 0.45f},
      {"the body stands still", 0.5f, 0.0f, -1, 0.45f, 0.0f},
      // Without frame 0's pose, frame 1 is the first: both turn 0.8 × rate.
      {"the first frame without a pose", 0.5f, 0.25f, 0, 0.4f, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TurningTake take(c.imuRate, c.bodyRate, 10);
    if (c.hiddenFrame >= 0) {
      for (bool& visible : take.markerFrames[c.hiddenFrame].visible) visible = false;
    }
    const Turning found =
        turningOf(take.imuFrames, MarkerFrames(take.markerFrames), take.locals, take.estimate);
    EXPECT_NEAR(found.imu, c.imu, 1e-4f);
    EXPECT_NEAR(found.body, c.body, 1e-4f);
  }
}

// A long take whose IMU starts after the first marker frames and stops
// before the last ones: the fit and the turning, walked on pools of any
// size, are the same to the bit.
TEST(TurningTest, FiguresAreTheSameForAnyThreadCount) {
  BtDArray<BhIMUFrame> imuFrames;
  for (int n = 0; n < 2500; ++n) {
    const float t = static_cast<float>(n) / 100.0f;
    imuFrames.append(
        synthetic::imuFrame(n, synthetic::motionAngles(t), synthetic::motionTranslation(t)));
  }
  const BtDArray<Vector> locals = synthetic::bodyLocals();
  BtDArray<MarkerFrame> frames;
  for (int k = 0; k < 3300; ++k) {
    const float t = static_cast<float>(k) / 120.0f;
    MarkerFrame frame = synthetic::markerFrame(
        k, synthetic::makePose(synthetic::motionAngles(1.01f * t), synthetic::motionTranslation(t)),
        locals);
    if (k % 5 == 1) frame.visible[k % locals.count()] = false;
    if (k % 13 == 2) frame.visible[0] = frame.visible[1] = frame.visible[2] = false;
    frames.append(frame);
  }
  const MarkerFrames markerFrames(frames);
  CalibrationEstimate estimate;
  estimate.imu_calib.frameRate = 100.0f;
  estimate.imu_calib.basePose = synthetic::makePose(BtPoint(0.2f, 0.1f, -0.3f), BtPoint(1, 0, 2));
  estimate.imu_frame_zero_time = 0.4f;
  estimate.marker_timer = MarkerTimer{0.0f, 120.0f, 0};
  BtWorkerPool serial(1);
  const std::optional<MarkerFit> fit = markerFit(imuFrames, markerFrames, locals, estimate, serial);
  ASSERT_TRUE(fit.has_value());
  // The residual is the cost's own walk's sum over the observations.
  CalibrationEstimate working = estimate;
  const CalibrateIMUCostFunction cost(working, imuFrames, markerFrames, locals, false);
  float sum = 0.0f;
  CalibrateIMUCostFunction::AccumulateCostsFunction accumulate(cost, &sum);
  FrameMatcher::match(imuFrames, markerFrames, estimate.imu_calib,
                      IMUTimer{estimate.imu_frame_zero_time, 100.0f, 0}, estimate.marker_timer,
                      accumulate, false);
  const float residual = std::sqrt(sum / static_cast<float>(fit->observations));
  EXPECT_EQ(std::memcmp(&residual, &fit->residual, sizeof(float)), 0);
  const Turning found = turningOf(imuFrames, markerFrames, locals, estimate);
  EXPECT_GT(found.secondAxis, 0.1f);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    BtWorkerPool pool(threads);
    const std::optional<MarkerFit> spreadFit =
        markerFit(imuFrames, markerFrames, locals, estimate, pool);
    ASSERT_TRUE(spreadFit.has_value());
    EXPECT_EQ(std::memcmp(&spreadFit->residual, &fit->residual, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&spreadFit->spread, &fit->spread, sizeof(float)), 0);
    EXPECT_EQ(spreadFit->observations, fit->observations);
    const Turning spread = turningOf(imuFrames, markerFrames, locals, estimate, threads);
    EXPECT_EQ(std::memcmp(&spread, &found, sizeof(Turning)), 0);
  }
}

// The IMU is refused only when the body turns at least 0.02 rad and the IMU
// less than a quarter of that.
TEST(TurningTest, AnIMUThatDoesNotFollowATurningBodyIsRefused) {
  struct Case {
    Turning turning;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {Turning{0.0f, 0.0f}, nullptr},
      {Turning{0.0f, 0.0199f}, nullptr},
      {Turning{0.005f, 0.02f}, nullptr},
      {Turning{1.2f, 1.3f}, nullptr},
      {Turning{2.0f, 0.5f}, nullptr},
      {Turning{0.0049f, 0.02f},
       "E: IMU A turns by 0.0049 rad over the matched marker frames, its body by 0.02 rad: its "
       "data do not follow the body."},
      {Turning{5.82077e-09f, 0.0331306f},
       "E: IMU A turns by 5.82077e-09 rad over the matched marker frames, its body by 0.0331306 "
       "rad: its data do not follow the body."},
      {Turning{NAN, 0.3f},
       "E: IMU A: its turning is not a finite number, so no calibration can be saved for it."},
      {Turning{0.3f, NAN},
       "E: IMU A: its turning is not a finite number, so no calibration can be saved for it."},
      {Turning{0.3f, 0.3f, NAN},
       "E: IMU A: its turning is not a finite number, so no calibration can be saved for it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.turning.imu) + " " + std::to_string(c.turning.body));
    ErrorChain chain;
    expectVerdict(turningIsAcceptable(c.turning, "A", chain), chain, c.message);
  }
}

// IMU turns that fit the body's as a mirror image better than as a rotation
// by more than noise gives the mirror over the take are refused: below
// 1 - sqrt(0.1 s / span), never above 0.5 (right data leave the mirror 0.99
// of the rotation's residual or more over 20 s, 0.95 over a noisy second).
TEST(HandednessTest, MirroredTurnsAreRefused) {
  const char* refusal =
      "E: The turns of IMU A fit its body's as a mirror image, not as a rotation: its orientation "
      "data are mirrored, as when two angle columns are exchanged or one is negated.";
  struct Case {
    float mirrored;
    float span;
    bool accepted;
  };
  const Case cases[] = {
      {1.0f, 20.0f, true},   {0.99f, 20.0f, true},  {0.93f, 20.0f, true},
      {0.92f, 20.0f, false}, {0.6f, 20.0f, false},  {0.0f, 20.0f, false},
      {0.95f, 1.0f, true},   {0.69f, 1.0f, true},   {0.68f, 1.0f, false},
      {0.5f, 0.05f, true},   {0.49f, 0.05f, false}, {0.49f, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mirrored << " over " << c.span << " s");
    ErrorChain judged;
    Turning turned;
    turned.mirrored = c.mirrored;
    turned.span = c.span;
    expectVerdict(handednessIsAcceptable(turned, "A", judged), judged,
                  c.accepted ? nullptr : refusal);
  }
}

TEST(HandednessTest, TheLimitRisesWithTheSpanFromTheFloor) {
  EXPECT_EQ(mirrorShareLimit(0.0f), kMirrorShareFloor);
  EXPECT_EQ(mirrorShareLimit(0.4f), kMirrorShareFloor);
  EXPECT_FLOAT_EQ(mirrorShareLimit(1.0f), 1.0f - std::sqrt(0.1f));
  EXPECT_FLOAT_EQ(mirrorShareLimit(20.0f), 1.0f - std::sqrt(0.005f));
  EXPECT_EQ(mirrorShareLimit(std::nanf("")), kMirrorShareFloor);
}

// The spread along the second principal axis of the rotation vectors: none
// for vectors on one line, whatever their spread along it.
TEST(SecondAxisTest, SpreadAlongTheSecondPrincipalAxis) {
  struct Case {
    const char* what;
    std::vector<BtPoint> vectors;
    float spread;
  };
  const Case cases[] = {
      {"none", {}, 0.0f},
      {"one", {BtPoint(0.3f, 0.1f, 0.0f)}, 0.0f},
      {"on a line", {BtPoint(0, 0, 0), BtPoint(0.5f, 1.0f, 0), BtPoint(1.0f, 2.0f, 0)}, 0.0f},
      // Variances 0.18 and 0.02 along x and y.
      {"a cross", {BtPoint(0.6f, 0, 0), BtPoint(-0.6f, 0, 0), BtPoint(0, 0.2f, 0),
                   BtPoint(0, -0.2f, 0)}, std::sqrt(0.02f)},
      {"the cross turned",
       {BtPoint(0, 0.6f, 0.6f), BtPoint(0, -0.6f, -0.6f), BtPoint(0.2f, 0, 0),
        BtPoint(-0.2f, 0, 0)}, std::sqrt(0.02f)},
      {"three axes", {BtPoint(1, 0, 0), BtPoint(-1, 0, 0), BtPoint(0, 0.5f, 0),
                      BtPoint(0, -0.5f, 0), BtPoint(0, 0, 0.1f), BtPoint(0, 0, -0.1f)},
       std::sqrt(0.25f / 3.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BtDArray<BtPoint> vectors;
    for (const BtPoint& v : c.vectors) vectors.append(v);
    EXPECT_NEAR(axisSpread(vectors).second, c.spread, 1e-4f);
  }
}

// A body turning about x alone turns about no second axis, and is refused;
// so is one whose turning about a second axis is below the floor, and one
// whose turning is less than the orientation noise, with the two figures.
TEST(SecondAxisTest, ABodyTurningAboutOneAxisOnlyIsRefused) {
  const TurningTake take(1.0f, 1.0f, 20);
  const Turning found = turningOf(take.imuFrames, take.markerFrames, take.locals, take.estimate);
  EXPECT_GT(found.body, 1.5f);
  EXPECT_LT(found.secondAxis, 1e-4f);
  const std::string oneAxis =
      "E: IMU A: its body turns about one axis only over the matched marker frames, which cannot "
      "fix its base and world poses. Record the body turning about a second axis too.";
  const std::string belowNoise =
      "E: IMU A: its body turns about a second axis by only 0.02 rad (RMS) over the matched "
      "marker frames, less than its orientation noise of 0.0201 rad, which cannot fix its base "
      "and world poses. Record the body turning further about a second axis.";
  struct Case {
    float second, noise;
    const std::string* refusal;  // null: accepted
  };
  const Case cases[] = {{0.02f, 0.01f, nullptr},
                        {0.02f, 0.02f, nullptr},
                        {0.02f, 0.0201f, &belowNoise},
                        {kSecondAxisFloor, 0.0f, nullptr},
                        {0.00099f, 0.0f, &oneAxis},
                        {0.0f, 0.0f, &oneAxis},
                        {0.0f, 0.01f, &oneAxis}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.second) + " " + std::to_string(c.noise));
    ErrorChain judged;
    expectVerdict(secondAxisIsAcceptable(Turning{1.0f, 1.0f, c.second}, c.noise, "A", judged),
                  judged, c.refusal == nullptr ? nullptr : c.refusal->c_str());
  }
}

// Parts not judged pass; so do parts whose own time moves no farther than
// the tolerance, or leaves at least the share of their cost (a time the
// part hardly pins). Beyond both, the IMU is refused with the farthest such
// part's figures; within the tolerance, it is refused when two such parts'
// times lie farther apart than it, with the earliest's and the latest's. A
// figure that is no number refuses it too.
TEST(OneClockTest, APartWhoseOwnTimeLiesBeyondTheToleranceIsRefused) {
  const std::string wandering =
      "E: IMU A: its data follow the marker data on no one clock: fitted to one of 8 parts of "
      "the take alone, its time moves by -0.08 s, more than 0.05 s, and the part's cost falls to "
      "0.2 of its cost at the time found, less than 0.5. They may be another take's data.";
  const std::string apart =
      "E: IMU A: its data follow the marker data on no one clock: fitted to each of 8 parts of "
      "the take alone, the times of two parts lie 0.07 s apart, more than 0.05 s, and those "
      "parts' costs fall to 0.2 and 0.3 of their costs at the time found, less than 0.5. They "
      "may be another take's data.";
  const std::string notANumber =
      "E: IMU A: its clock is not a finite number, so no calibration can be saved for it.";
  const auto parts = [](std::initializer_list<PartClock> list) {
    BtDArray<PartClock> clocks;
    for (const PartClock& clock : list) clocks.append(clock);
    return clocks;
  };
  struct Case {
    BtDArray<PartClock> clocks;
    const std::string* refusal;  // null: accepted
  };
  const Case cases[] = {
      {parts({}), nullptr},
      {parts({{0.001f, 0.99f}, {0.2f, 0.9f}}), nullptr},
      {parts({{0.03f, 0.1f}, {kToleranceTime, 0.1f}}), nullptr},
      {parts({{0.06f, kOwnClockShare}}), nullptr},
      {parts({{0.03f, 0.3f}, {-0.04f, 0.2f}, {0.01f, 0.1f}, {0.2f, 0.9f}}), &apart},
      {parts({{0.03f, 0.3f}, {-0.04f, kOwnClockShare}}), nullptr},
      {parts({{0.001f, 0.99f}, {0.06f, 0.3f}, {-0.08f, 0.2f}, {0.2f, 0.9f}}), &wandering},
      {parts({{0.06f, 0.3f}, {NAN, 0.2f}}), &notANumber},
      {parts({{0.001f, INFINITY}}), &notANumber}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clocks.count());
    ErrorChain judged;
    expectVerdict(oneClockIsAcceptable(c.clocks, "A", judged), judged,
                  c.refusal == nullptr ? nullptr : c.refusal->c_str());
  }
}

// A shift not judged passes, so does one at the limits; beyond any
// limit, or with a figure that is no number, the IMU is refused with the
// figures (a move beyond its limits named before a drift beyond its own).
TEST(DriftTest, ADriftThatMovesTheCalibrationBeyondEitherLimitIsRefused) {
  const std::string turned =
      "E: IMU A: its data show its heading drifting by -0.2 rad over the take, and a drift the "
      "motion cannot tell from its calibration: letting it drift moves its poses by 0.2 rad and "
      "its time by 0.01 s, more than 0.174533 rad or 0.05 s.";
  const std::string late =
      "E: IMU A: its data show its heading drifting by 0.1 rad over the take, and a drift the "
      "motion cannot tell from its calibration: letting it drift moves its poses by 0.01 rad and "
      "its time by 0.06 s, more than 0.174533 rad or 0.05 s.";
  const std::string wandering =
      "E: IMU A: its data show its heading drifting by -0.36 rad over the take, more than "
      "0.349066 rad: one world pose cannot follow its heading that closely over the whole take. "
      "Record a shorter take, or one whose IMU drifts less.";
  const std::string notANumber =
      "E: IMU A: its drift is not a finite number, so no calibration can be saved for it.";
  struct Case {
    DriftShift shift;
    const std::string* refusal;  // null: accepted
  };
  const Case cases[] = {{DriftShift{}, nullptr},
                        {DriftShift{true, kDriftShiftAngle, kDriftShiftTime, kDriftSpanAngle},
                         nullptr},
                        {DriftShift{true, 0.01f, 0.001f, -kDriftSpanAngle}, nullptr},
                        {DriftShift{true, 0.01f, 0.001f, -0.36f}, &wandering},
                        {DriftShift{true, 0.2f, 0.01f, -0.2f}, &turned},
                        {DriftShift{true, 0.01f, 0.06f, 0.1f}, &late},
                        {DriftShift{true, NAN, 0.0f, 0.0f}, &notANumber},
                        {DriftShift{true, 0.0f, 0.0f, INFINITY}, &notANumber}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shift.angle) + " " + std::to_string(c.shift.time) + " " +
                 std::to_string(c.shift.drift));
    ErrorChain judged;
    expectVerdict(driftShiftIsAcceptable(c.shift, "A", judged), judged,
                  c.refusal == nullptr ? nullptr : c.refusal->c_str());
  }
}

// A valley not judged passes; so does one whose minimisation from the
// stream's rate ends no cheaper (by more than the converged share) and
// cheaper in at most one part, at a rate no nearer the stream's than the
// one found, or moves the time by no more than the limit. Cheaper, nearer
// and farther, the IMU is refused with the figures; so it is where the
// stream's side, no cheaper over the take, is cheaper in two parts or more.
// A figure that is no number refuses it too.
TEST(DriftTest, ADriftTheMinimumTookForARateErrorIsRefused) {
  const std::string rateError =
      "E: IMU A: its data fit better with its heading drifting by -0.06 rad over the take and its "
      "frame rate 99.9 Hz, nearer its starting rate of 100 Hz: the drift was taken for a frame "
      "rate error, which moves its time by 0.03 s, more than 0.025 s.";
  const std::string undecided =
      "E: IMU A: its data fit about as well with its heading drifting by -0.06 rad over the take "
      "and its frame rate 99.9 Hz, nearer its starting rate of 100 Hz, which fits better in 2 of "
      "8 parts of the take: the data cannot tell the drift from a frame rate error, which moves "
      "its time by 0.03 s, more than 0.025 s.";
  const std::string notANumber =
      "E: IMU A: its drift is not a finite number, so no calibration can be saved for it.";
  // Started at 100 Hz, found at 99.7 Hz; the stream side ends at 99.9 Hz
  // (at 99.6 Hz, the other side of the rate found).
  const auto valley = [](float fromEstimate, float fromStream, float time, float rate = 99.9f,
                         int streamCheaperParts = 0) {
    return DriftRateValley{true, fromEstimate, fromStream, 100.0f, 99.7f, -0.06f, rate, time,
                           streamCheaperParts};
  };
  struct Case {
    DriftRateValley valley;
    const std::string* refusal;  // null: accepted
  };
  const Case cases[] = {{DriftRateValley{}, nullptr},
                        {valley(1.0f, 1.0f, 0.03f), nullptr},
                        {valley(1.0f, 1.0f - 0.5f * kConvergedShare, 0.03f), nullptr},
                        {valley(1.0f, 0.9f, kDriftRateTime), nullptr},
                        {valley(1.0f, 0.9f, 0.03f), &rateError},
                        {valley(1.0f, 0.9f, 0.03f, 99.6f), nullptr},
                        {valley(1.0f, 1.1f, 0.08f), nullptr},
                        {valley(1.0f, 1.1f, 0.03f, 99.9f, 1), nullptr},
                        {valley(1.0f, 1.1f, 0.03f, 99.9f, 2), &undecided},
                        {valley(1.0f, 1.1f, kDriftRateTime, 99.9f, 8), nullptr},
                        {valley(1.0f, 1.1f, 0.03f, 99.6f, 8), nullptr},
                        {valley(1.0f, 0.9f, 0.03f, 99.9f, 2), &rateError},
                        {valley(NAN, 0.9f, 0.03f), &notANumber},
                        {valley(1.0f, 0.9f, INFINITY), &notANumber}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.valley.fromEstimate) + " " +
                 std::to_string(c.valley.fromStream) + " " + std::to_string(c.valley.time));
    ErrorChain judged;
    expectVerdict(driftRateIsAcceptable(c.valley, "A", judged), judged,
                  c.refusal == nullptr ? nullptr : c.refusal->c_str());
  }
}

// A start not judged passes, and so do poses up to the limit (the tolerance
// and the drifting fit's own error) from the drifting ones at the start of
// the data; beyond it the IMU is refused with the figures, and a figure
// that is no number refuses it too.
TEST(DriftTest, PosesBeyondTheLimitAtTheStartOfTheDataAreRefused) {
  const std::string beyond =
      "E: IMU A: its data show its heading drifting by -0.31 rad over the take, and with the "
      "drift free its poses at the start of its data lie 0.19 rad from the ones found, more than "
      "0.18326 rad: one world pose cannot follow its heading closely enough over the whole take. "
      "Record a shorter take, or one whose IMU drifts less.";
  const std::string notANumber =
      "E: IMU A: its drift is not a finite number, so no calibration can be saved for it.";
  struct Case {
    DriftStart start;
    const std::string* refusal;  // null: accepted
  };
  const Case cases[] = {{DriftStart{}, nullptr},
                        {DriftStart{false, 1.0f, 1.0f}, nullptr},
                        {DriftStart{true, kToleranceAngle + 0.001f, -0.34f}, nullptr},
                        {DriftStart{true, kDriftStartAngle, -0.34f}, nullptr},
                        {DriftStart{true, 0.19f, -0.31f}, &beyond},
                        {DriftStart{true, NAN, -0.31f}, &notANumber},
                        {DriftStart{true, 0.01f, INFINITY}, &notANumber}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start.angle) + " " + std::to_string(c.start.drift));
    ErrorChain judged;
    expectVerdict(driftStartIsAcceptable(c.start, "A", judged), judged,
                  c.refusal == nullptr ? nullptr : c.refusal->c_str());
  }
}

// --- Refused runs ----------------------------------------------------------------------

// Every line of take.imu naming A names B and the other way round: each IMU's
// data under the other's name.
void exchangeIMUData(const std::string& path) {
  std::istringstream lines(nadlet_test::readFile(path));
  std::string exchanged;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("A:", 0) == 0) {
      line[0] = 'B';
    } else if (line.rfind("B:", 0) == 0) {
      line[0] = 'A';
    }
    exchanged += line + "\n";
  }
  nadlet_test::writeFile(path, exchanged);
}

// Captures whose IMU data no calibration explains, though the optimum
// matches as many marker frames as the start (so that no other rule stops
// them): the run ends with an error naming the IMU, prints no synopsis, and
// the previous output stays as it was.
TEST(RefusedFitTest, IMUDataThatDoNotFitTheMarkersKeepThePreviousOutput) {
  struct Case {
    const char* what;
    sample::SampleCaptureOptions options;
    bool exchanged;  // A's and B's data exchanged in take.imu
    const char* message;
  };
  const auto capture = [](int motion, float duration, double shift, bool stuck) {
    sample::SampleCaptureOptions options;
    options.imus = {sample::SampleIMU{"A", sample::knownCalibration(0)}};
    options.motion = motion;
    options.duration = duration;
    options.imuStampShift = shift;
    options.stuckIMU = stuck;
    return options;
  };
  // The repository's sample (absolute paths, plain raw data).
  sample::SampleCaptureOptions repositorySample;
  repositorySample.imus = {sample::SampleIMU{"A", sample::knownCalibration(0)},
                           sample::SampleIMU{"B", sample::knownCalibration(2)}};
  repositorySample.markerCount = sample::kMaxMarkers;
  repositorySample.duration = 20.0f;
  const Case cases[] = {
      // A stuck sensor whose optimum fits the markers well enough and
      // matches as many frames as its start.
      {"a stuck sensor on a short take", capture(3, 0.75f, -0.5, true), false,
       "E: IMU A turns by 6.82857e-08 rad over the matched marker frames, its body by 1.07549 "
       "rad: its data do not follow the body."},
      // A's data file holds B's samples, recorded at B's rate, which A's
      // calibration follows; B's data file holds fewer samples than its
      // stream timing lists, and B is refused.
      {"the data of A and B exchanged", repositorySample, true,
       "E: The markers placed by the calibration of IMU B lie 6.59514 from the measured ones "
       "(RMS), more than 0.25 of their spread 10.183: its data do not fit the marker data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const nadlet_test::ScratchDir scratch(::testing::TempDir() + "refused_fit_");
    ASSERT_TRUE(scratch.valid());
    sample::SampleCaptureOptions options = c.options;
    options.directory = scratch.file("capture");
    const sample::SampleCapture capture(options);
    ASSERT_TRUE(capture.ok());
    if (c.exchanged) exchangeIMUData(capture.path("take.imu"));
    const std::string output = scratch.file("out.nadlet");
    const std::string previous = "Quarn IMU Calibration File\nv1.00\nFRAME_RATE: 7\n";
    nadlet_test::writeFile(output, previous);
    globalErrorChain.clear();
    std::ostringstream log;

    EXPECT_FALSE(runCalibration(BtStr(), capture.projectPath().c_str(), BtStr(),
                                output.c_str(), std::nullopt, BtStr(), BtStr(), BtStr(), BtStr(),
                                false, globalErrorChain, log));

    if (c.exchanged) {
      // A run of several IMUs says that none was saved.
      EXPECT_THAT(messages(globalErrorChain),
                  ::testing::ElementsAre(::testing::StartsWith("E: No calibration was saved"),
                                         c.message));
    } else {
      EXPECT_THAT(messages(globalErrorChain), ::testing::ElementsAre(c.message));
    }
    EXPECT_THAT(log.str(), ::testing::HasSubstr("Calibrating A using optical data.\n"));
    EXPECT_THAT(log.str(), ::testing::Not(::testing::HasSubstr("rotation error")));
    EXPECT_THAT(log.str(), ::testing::Not(::testing::HasSubstr("Saved")));
    EXPECT_EQ(nadlet_test::readFile(output), previous);
    globalErrorChain.clear();
  }
}

}  // namespace

}  // namespace fit_check_test
