// The optical calibration of one IMU: one cost evaluation, and a whole run.
//
// Cost evaluation: a capture of 2,000, 20,000, 100,000 or 500,000 marker frames
// (6 markers seen in every frame at 100 Hz) and one 100 Hz IMU, made in
// memory from a known calibration as the sample capture makes them. One
// iteration evaluates the cost at a trial point near the truth (one of a few
// close points in turn, the timers kept, so that each is evaluated); reported as
// wall time per marker per frame ("per_marker_frame"), with one thread, four
// threads and every hardware thread (500,000 frames: one thread). The same
// with the timing moved at every evaluation, on one thread.
//
// Whole run: the 20,000-frame sample capture (6 markers, 4 cameras, one
// 100 Hz IMU) written once, then calibrated from reading to the saved file
// per iteration; wall time and the number of costs a run evaluated (not
// those answered as kept from an evaluation of the same point). The same
// for a 20 s walk at 120 Hz whose IMU records its first 12 s, its stamps
// 0.1 s late (an IMU that stops early has its start decided twice).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/command_line.h"
#include "app/imu_pose_estimator.h"
#include "app/optical_cost.h"
#include "samples/generator/sample_capture.h"
#include "toolkit/numerics/bt_rotation.h"

#if __has_include("app/marker_cost.h")
#include "app/marker_cost.h"
#define NADLET_BENCH_EVALUATION_COUNT 1
#endif

namespace {

constexpr int kMarkers = 6;
static_assert(kMarkers <= sample::kMaxMarkers);
constexpr float kRate = 100.0f;
// The cost benchmarks evaluate kDistinctPoints points in turn, more than the
// cost function keeps (RecentCosts::kKept), a step of the BASE_POSE rotation
// vector (radians) or of the zero time (seconds) apart.
constexpr int kDistinctPoints = 64;
static_assert(kDistinctPoints > RecentCosts::kKept);
constexpr float kTurnStep = 1e-6f;
constexpr float kTimeStep = 1e-7f;

struct Capture {
  BtDArray<BhIMUFrame> imuFrames;
  MarkerFrames markerFrames;
  BtDArray<Vector> locals;
  CalibrationEstimate estimate;  // a start near the truth

  explicit Capture(int frames) {
    const BhIMUCalibData::Calibration truth = sample::knownCalibration(0);
    for (int k = 0; k < kMarkers; ++k) {
      const BtPoint local = sample::markerLocal(k);
      locals.append(Vector{local.x, local.y, local.z});
    }
    const double imuStart = -0.05;
    const int imuCount = static_cast<int>(std::ceil((frames / kRate + 0.1 - imuStart) * kRate));
    for (int k = 0; k < imuCount; ++k) {
      const Pose imu = sample::imuPose(sample::bodyPose(imuStart + k / kRate), truth);
      BhIMUFrame frame;
      frame.frame = static_cast<std::uint32_t>(k);
      rotMatrixToIMUAngles(imu.rotation, frame.orientation);
      for (int i = 0; i < 3; ++i) frame.position[i] = imu.translation[i] * 10.0f;
      imuFrames.append(frame);
    }
    markerFrames.setSize(frames, kMarkers);
    for (int m = 0; m < frames; ++m) {
      const Pose body = sample::bodyPose(m / kRate);
      MarkerFrame frame;
      frame.frameNumber = m;
      for (int k = 0; k < kMarkers; ++k) {
        const BtPoint p = sample::markerPosition(body, k);
        frame.positions.append(Vector{p.x, p.y, p.z});
        frame.visible.append(true);
      }
      markerFrames.set(m, frame);
    }
    estimate.imu_calib = truth;
    estimate.imu_calib.basePose.rotation =
        truth.basePose.rotation * BtRotationVectorToRotMatrix(BtPoint(0.02f, -0.01f, 0.03f));
    estimate.imu_frame_zero_time = static_cast<float>(imuStart) + 0.003f;
    estimate.marker_timer = MarkerTimer{0.0f, kRate, 0};
  }
};

int hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// Arguments: marker frames, threads (0: every hardware thread).
void BM_CostEvaluation(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : hardwareThreads();
  // One capture at a time, kept while the frame count stays.
  static std::unique_ptr<Capture> capture;
  if (!capture || capture->markerFrames.count() != frames) {
    capture.reset();
    capture = std::make_unique<Capture>(frames);
  }
  ::setenv("NADLET_THREADS", std::to_string(threads).c_str(), 1);
  CalibrationEstimate estimate = capture->estimate;
  CalibrateIMUCostFunction cost(estimate, capture->imuFrames, capture->markerFrames,
                                capture->locals, false);
  BtDArray<float> point = cost.parametersFromEstimate();
  point[6] += 0.0004f;
  float value = cost.evaluate(point);  // the first evaluation prepares
  // The BASE_POSE rotation turned a little at each evaluation, the timers
  // kept: a point evaluated lately would be answered without evaluating.
  const float baseX = point[3];
  int turn = 0;
  for (auto _ : state) {
    point[3] = baseX + kTurnStep * static_cast<float>(turn);
    turn = (turn + 1) % kDistinctPoints;
    value = cost.evaluate(point);
    benchmark::DoNotOptimize(value);
  }
  ::unsetenv("NADLET_THREADS");
  state.counters["threads"] = threads;
  state.counters["per_marker_frame"] = benchmark::Counter(
      static_cast<double>(frames) * kMarkers,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CostEvaluation)
    ->ArgsProduct({{2000, 20000, 100000}, {1, 4, 0}})
    ->Args({500000, 1})
    ->ArgNames({"frames", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// As BM_CostEvaluation, one thread, with the IMU zero time moved between
// two values from one evaluation to the next (as when a minimisation moves
// the timing): nothing that depends on the timers is kept.
void BM_CostEvaluationMovingTimers(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const Capture capture(frames);
  ::setenv("NADLET_THREADS", "1", 1);
  CalibrationEstimate estimate = capture.estimate;
  CalibrateIMUCostFunction cost(estimate, capture.imuFrames, capture.markerFrames,
                                capture.locals, false);
  BtDArray<float> point = cost.parametersFromEstimate();
  const float zeroTimes[2] = {point[6] + 0.0004f, point[6] - 0.0003f};
  int turn = 0;
  for (auto _ : state) {
    // Each of the two zero times a little apart from one pass of the
    // points to the next, so that none was evaluated lately.
    point[6] = zeroTimes[turn % 2] + kTimeStep * static_cast<float>(turn / 2);
    turn = (turn + 1) % kDistinctPoints;
    benchmark::DoNotOptimize(cost.evaluate(point));
  }
  ::unsetenv("NADLET_THREADS");
  state.counters["per_marker_frame"] = benchmark::Counter(
      static_cast<double>(frames) * kMarkers,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CostEvaluationMovingTimers)
    ->ArgName("frames")
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

#ifdef NADLET_BENCH_EVALUATION_COUNT
// As BM_CostEvaluation on one thread, with the block loops of each
// instruction set the CPU has (0 baseline, 1 AVX2, 2 AVX-512), and the
// preparation of the evaluator (its constructor) alone.
void BM_CostEvaluationInstructions(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const auto set = static_cast<MarkerCostEvaluator::Instructions>(state.range(1));
  const MarkerCostEvaluator::Instructions saved = MarkerCostEvaluator::instructions();
  if (!MarkerCostEvaluator::useInstructions(set)) {
    state.SkipWithError("the CPU or the build lacks these instructions");
    return;
  }
  const Capture capture(frames);
  MarkerCostEvaluator evaluator(capture.imuFrames, capture.markerFrames, capture.locals, 1);
  const CalibrationEstimate& e = capture.estimate;
  const IMUTimer imuTimer{e.imu_frame_zero_time, e.imu_calib.frameRate, 0};
  float value = evaluator.averageCost(e.imu_calib, imuTimer, e.marker_timer);
  for (auto _ : state) {
    value = evaluator.averageCost(e.imu_calib, imuTimer, e.marker_timer);
    benchmark::DoNotOptimize(value);
  }
  MarkerCostEvaluator::useInstructions(saved);
}
BENCHMARK(BM_CostEvaluationInstructions)
    ->ArgsProduct({{20000, 100000}, {0, 1, 2}})
    ->ArgNames({"frames", "set"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Arguments: marker frames, threads.
void BM_CostEvaluatorPreparation(benchmark::State& state) {
  const Capture capture(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    MarkerCostEvaluator evaluator(capture.imuFrames, capture.markerFrames, capture.locals,
                                  threads);
    benchmark::DoNotOptimize(evaluator.imuFrameCount());
  }
}
BENCHMARK(BM_CostEvaluatorPreparation)
    ->ArgsProduct({{20000, 100000}, {1, 4}})
    ->ArgNames({"frames", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

void calibrateWholeCapture(benchmark::State& state, const sample::SampleCaptureOptions& options) {
  const sample::SampleCapture capture(options);
  if (!capture.ok()) {
    state.SkipWithError("the sample capture could not be written");
    return;
  }
  const std::string output = capture.path("result.nadlet");
  std::ostringstream discarded;
  double evaluations = 0;
  for (auto _ : state) {
#ifdef NADLET_BENCH_EVALUATION_COUNT
    const std::int64_t before = MarkerCostEvaluator::evaluationCount();
#endif
    std::streambuf* const saved = std::cerr.rdbuf(discarded.rdbuf());
    const bool ok = runNadletCalibration(capture.projectPath().c_str(), BtStr(), BtStr(), BtStr(),
                                         BtStr(output.c_str()), BtStr(), false);
    std::cerr.rdbuf(saved);
    discarded.str("");
    if (!ok) {
      state.SkipWithError("the calibration failed");
      return;
    }
#ifdef NADLET_BENCH_EVALUATION_COUNT
    evaluations = static_cast<double>(MarkerCostEvaluator::evaluationCount() - before);
#endif
  }
  state.counters["evaluations"] = evaluations;
}

void BM_WholeCalibration(benchmark::State& state) {
  sample::SampleCaptureOptions options;
  options.markerCount = kMarkers;
  options.markerRate = kRate;
  options.duration = 200.0f;  // 20,000 marker frames
  options.imus.push_back(sample::SampleIMU{"A", sample::knownCalibration(0)});
  calibrateWholeCapture(state, options);
}
BENCHMARK(BM_WholeCalibration)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_EarlyStoppingCalibration(benchmark::State& state) {
  sample::SampleCaptureOptions options;
  options.markerCount = kMarkers;
  options.markerRate = 120.0f;
  options.duration = 20.0f;
  options.motion = sample::kSteadyWalkingMotion;
  options.imuRecordsFor = 12.0f;
  options.imuStampShift = 0.1;
  options.imus.push_back(sample::SampleIMU{"A", sample::knownCalibration(0)});
  calibrateWholeCapture(state, options);
}
BENCHMARK(BM_EarlyStoppingCalibration)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
