// Reading raw camera data files of a long capture.
//
// A synthetic capture (16 cameras, 40 markers, 20,000 frames; every camera
// sees most markers in every frame) is written once in both forms to a
// temporary directory. Each form is then read whole with BhRawData::read
// (MB/s of file and frames/s; releasing the set afterwards is not timed),
// and, side by side, the same bytes are read through the same kind of stream
// without parsing, which is the rate a reader could reach at best.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/capture/bh_raw_data.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr int kCameras = 16;
constexpr int kMarkers = 40;
constexpr int kFrames = 20000;

class SyntheticCapture {
 public:
  SyntheticCapture() {
    dir_ = std::filesystem::temp_directory_path() /
           ("bench_raw_data_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    BhRawData data;
    build(data);
    data.mode = kBhRawText;
    data.writeFile(textPath().c_str());
    data.mode = kBhRawBinary;
    data.writeFile(binaryPath().c_str());
    if (globalErrorChain.hasMessages()) {
      printGlobalErrors();
      std::abort();
    }
  }
  ~SyntheticCapture() { std::filesystem::remove_all(dir_); }
  SyntheticCapture(const SyntheticCapture&) = delete;
  SyntheticCapture& operator=(const SyntheticCapture&) = delete;

  std::string textPath() const { return (dir_ / "capture.raw").string(); }
  std::string binaryPath() const { return (dir_ / "capture_binary.raw").string(); }

 private:
  // Markers wander through the image; each camera misses about one in eight.
  static void build(BhRawData& data) {
    std::uint32_t state = 2024;
    auto next = [&state]() {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    BhRDFrame frame;
    frame.setCameraCount(kCameras);
    for (int k = 0; k < kCameras; ++k) {
      frame.cameras[k] = std::make_unique<BhRDCamera>(static_cast<std::uint32_t>(k + 1)).release();
    }
    for (int f = 1; f <= kFrames; ++f) {
      frame.frame = static_cast<std::uint32_t>(f);
      frame.noTimecode = 0;
      frame.timecode = BtPackTimecode(10, (f / 3600) % 60, (f / 60) % 60, f % 60, 0);
      for (int k = 0; k < kCameras; ++k) {
        BtDArray<BhRDGlob>& globs = frame.cameras[k]->globs;
        globs.resize(kMarkers);
        int seen = 0;
        for (int m = 0; m < kMarkers; ++m) {
          if (next() % 8 == 0) continue;
          globs[seen].pixels = static_cast<int>(3 + next() % 20);
          globs[seen].x = static_cast<float>(next() % 5110000) / 10000.0f;
          globs[seen].y = static_cast<float>(next() % 4390000) / 10000.0f;
          ++seen;
        }
        globs.resize(seen);
      }
      data.addFrame(frame);
    }
  }

  std::filesystem::path dir_;
};

const SyntheticCapture& capture() {
  static const SyntheticCapture instance;
  return instance;
}

void readParsed(benchmark::State& state, const std::string& path) {
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  BhRawData data;
  for (auto _ : state) {
    data.read(path.c_str());
    // Releasing the set is not part of reading it.
    state.PauseTiming();
    const bool complete = !globalErrorChain.hasMessages() && data.heldFrameCount() == kFrames;
    data.clear();
    state.ResumeTiming();
    if (!complete) {
      printGlobalErrors();
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// The same bytes through the same stream kind, in 64 KiB reads, unparsed.
void readUnparsed(benchmark::State& state, const std::string& path) {
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    BtCompIFStream stream(path.c_str(), &globalErrorChain,
                          std::ios_base::in | std::ios_base::binary);
    std::int64_t total = 0;
    while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           stream.gcount() > 0) {
      total += stream.gcount();
    }
    if (total != bytes) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_ReadText(benchmark::State& state) { readParsed(state, capture().textPath()); }
void BM_ReadTextUnparsed(benchmark::State& state) { readUnparsed(state, capture().textPath()); }
void BM_ReadBinary(benchmark::State& state) { readParsed(state, capture().binaryPath()); }
void BM_ReadBinaryUnparsed(benchmark::State& state) {
  readUnparsed(state, capture().binaryPath());
}

BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTextUnparsed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBinaryUnparsed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
