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
// then stops, as nothing is to be calibrated. Each read runs in a child
// process of its own, as the program does: repeated reads in one process
// would reuse the heap a short capture's earlier read left behind (no page
// faults), while a long capture's memory goes back to the system between
// reads, and the figures per frame would compare different things. Reported
// as wall time per marker frame ("per_frame", the fork and wait included),
// the child's CPU time per marker frame ("cpu_per_frame", in seconds) and its
// peak resident memory per marker frame ("peak_bytes_per_frame", the
// program's own baseline included).
//
// Whole calibration: the 100,000-frame capture calibrated from reading to
// the saved file, with one thread (NADLET_THREADS=1).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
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

struct ChildUsage {
  long peakBytes = 0;    // peak resident memory
  double cpuSeconds = 0;  // user and system time
};

// Runs the program on the project in a child process; what the child used,
// or nothing when it could not run or failed.
std::optional<ChildUsage> readInChild(const std::string& project, const std::string& output) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // Nothing is to be calibrated, so the run reports a failure once it has
    // read everything; the read itself is what is timed.
    runQuietly(project, output);
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return ChildUsage{usage.ru_maxrss * 1024L, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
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
  long peak = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    // Stops after reading: the stream timing lists no IMU to calibrate.
    const std::optional<ChildUsage> used = readInChild(project, output);
    if (!used) {
      state.SkipWithError("the reading child failed");
      break;
    }
    peak = std::max(peak, used->peakBytes);
    cpuSeconds += used->cpuSeconds;
  }
  if (state.error_occurred()) return;
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(frames),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // CPU time is the steadier figure on a machine that runs other work too.
  state.counters["cpu_per_frame"] = benchmark::Counter(
      cpuSeconds / static_cast<double>(frames), benchmark::Counter::kAvgIterations);
  state.counters["peak_bytes_per_frame"] =
      static_cast<double>(peak) / static_cast<double>(frames);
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
