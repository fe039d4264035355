// The program run on long sample captures: reading them, and a whole
// calibration.
//
// Captures: the sample capture's motion with 6 markers seen by 4 cameras at
// 100 Hz and one 100 Hz IMU, of 20,000, 100,000 and 500,000 marker frames.
// Each is written once into the temporary directory
// (nadlet_bench_capture_<frames>[_no_imu_stream]) and kept there for later
// runs, since writing the longest takes a while; remove the directories to
// write them again.
//
// Reading: the capture's stream timing lists no IMU stream, so a run reads
// the project, the stream timing, the IMU data and the marker data (raw
// camera data, glob ids, calibration, the reconstructed marker frames) and
// then stops, as nothing is to be calibrated. Reported as wall time per
// marker frame ("per_frame").
//
// Whole calibration: the 100,000-frame capture calibrated from reading to
// the saved file, with one thread (NADLET_THREADS=1).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/command_line.h"
#include "samples/generator/sample_capture.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr float kRate = 100.0f;

// The kept capture of that many marker frames; empty when it could not be
// written.
std::string capturePath(int frames, bool imuStream) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("nadlet_bench_capture_" + std::to_string(frames) + (imuStream ? "" : "_no_imu_stream"));
  const std::filesystem::path project = dir / "take.prj";
  const std::filesystem::path complete = dir / "complete";
  if (std::filesystem::exists(complete)) return project.string();
  sample::SampleCaptureOptions options;
  options.markerCount = sample::kMaxMarkers;
  options.markerRate = kRate;
  options.duration = static_cast<float>(frames) / kRate;
  options.imus.push_back(sample::SampleIMU{"A", sample::knownCalibration(0)});
  options.streamWithoutIMUs = !imuStream;
  options.directory = dir.string();
  const sample::SampleCapture capture(options);
  if (!capture.ok()) return std::string();
  std::ofstream(complete) << "written\n";
  return project.string();
}

// One run of the program on the project, its progress and messages dropped.
bool runQuietly(const std::string& project, const std::string& output) {
  std::ostringstream discarded;
  std::streambuf* const saved = std::cerr.rdbuf(discarded.rdbuf());
  const bool ok = runNadletCalibration(project.c_str(), BtStr(), BtStr(), BtStr(),
                                       BtStr(output.c_str()), BtStr(), false);
  std::cerr.rdbuf(saved);
  globalErrorChain.clear();
  return ok;
}

void BM_ReadCapture(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::string project = capturePath(frames, false);
  if (project.empty()) {
    state.SkipWithError("the capture could not be written");
    return;
  }
  const std::string output =
      (std::filesystem::path(project).parent_path() / "result.nadlet").string();
  for (auto _ : state) {
    // Stops after reading: the stream timing lists no IMU to calibrate.
    benchmark::DoNotOptimize(runQuietly(project, output));
  }
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(frames),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadCapture)
    ->ArgName("frames")
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WholeCalibrationOneThread(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::string project = capturePath(frames, true);
  if (project.empty()) {
    state.SkipWithError("the capture could not be written");
    return;
  }
  const std::string output =
      (std::filesystem::path(project).parent_path() / "result.nadlet").string();
  ::setenv("NADLET_THREADS", "1", 1);
  for (auto _ : state) {
    if (!runQuietly(project, output)) {
      state.SkipWithError("the calibration failed");
      break;
    }
  }
  ::unsetenv("NADLET_THREADS");
}
BENCHMARK(BM_WholeCalibrationOneThread)
    ->ArgName("frames")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
