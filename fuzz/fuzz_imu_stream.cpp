// Arbitrary bytes as the stream timing file and the IMU data file of a
// capture (two parts, see fuzz_files_support.h), read from files the way the
// application does: the timing with and without frame-number compensation,
// then the IMU frames renumbered through it, then each IMU's frames
// collected. Nothing may crash, hang or read out of bounds; a renumbered
// frame carries a number the renumbering assigns, and every collected frame
// belongs to its IMU.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/stream_input.h"
#include "fuzz/fuzz_files_support.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr char kTarget[] = "fuzz_imu_stream";

void check(bool condition, const char* what) { fuzz_files::check(condition, kTarget, what); }

BtStr nameOf(const BtStr& name) { return name.isNull() ? BtStr("") : name; }

void exercise(const BtStr& timingPath, const BtStr& imuPath, bool noCompensation) {
  std::ostream& progress = fuzz_files::nullStream();
  globalErrorChain.clear();
  const std::optional<StreamTiming> timing =
      readStreamTiming(timingPath, noCompensation, globalErrorChain, progress);
  check(timing.has_value() != globalErrorChain.newestIsError(), "timing verdict and chain");
  globalErrorChain.clear();
  if (timing) {
    (void)markerTimeRange(*timing);
    for (const auto& [name, imu] : timing->imus) {
      check(imu.frameRenumbering.has_value() == !noCompensation, "renumbering presence");
      const std::optional<FrameTimeRange> range = imuSampleRange(*timing, name, globalErrorChain);
      if (range) (void)imuStreamTimeRange(*timing, name);
      globalErrorChain.clear();
    }
  }

  const StreamTiming* const timingOrNull = timing ? &*timing : nullptr;
  const std::optional<AllIMUData> data =
      readIMUFrames(imuPath, timingOrNull, globalErrorChain, progress);
  check(data.has_value() != globalErrorChain.newestIsError(), "IMU verdict and chain");
  globalErrorChain.clear();
  if (!data) return;

  std::set<std::string> names;
  for (const AllIMUData::NamedFrame& named : data->frames) {
    names.insert(nameOf(named.name).c_str());
    if (timingOrNull == nullptr) continue;
    const IMUStreamTiming* imu = findIMUStreamTiming(*timingOrNull, named.name);
    if (imu == nullptr || !imu->frameRenumbering) continue;
    bool assigned = false;
    for (const auto& [fileNumber, number] : *imu->frameRenumbering) {
      assigned = assigned || static_cast<std::uint32_t>(number) == named.frame.frame;
    }
    check(assigned, "a renumbered frame carries a number the renumbering never assigns");
  }
  if (timing) {
    for (const auto& [name, imu] : timing->imus) names.insert(nameOf(name).c_str());
  }
  names.insert("");
  for (const std::string& name : names) {
    BtDArray<BhIMUFrame> frames;
    collectIMUFrames(frames, *data, timingOrNull, BtStr(name.c_str()), globalErrorChain, progress);
    int count = 0;
    for (const AllIMUData::NamedFrame& named : data->frames) {
      count += std::string(nameOf(named.name).c_str()) == name ? 1 : 0;
    }
    check(frames.count() == count, "collected frames are not the IMU's frames");
    globalErrorChain.clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_files::NullBuffer nullBuffer;
  std::cerr.rdbuf(&nullBuffer);
  const std::vector<std::string> parts = fuzz_files::splitParts(data, size, 2);
  const fuzz_files::ScratchDir& dir = fuzz_files::ScratchDir::instance();
  const std::string timingPath = dir.write("take.str", parts[0]);
  const std::string imuPath = dir.write("take.imu", parts.size() > 1 ? parts[1] : std::string());
  exercise(timingPath.c_str(), imuPath.c_str(), false);
  exercise(timingPath.c_str(), imuPath.c_str(), true);
  return 0;
}
