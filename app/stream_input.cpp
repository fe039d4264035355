#include "app/stream_input.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_text_position.h"

namespace {

const char* textOf(const BtStr& s) { return s.isNull() ? "" : s.c_str(); }

bool isUnnamed(const BtStr& name) { return name.isNull() || name.length() == 0; }

// Names compare as texts; a null name is the empty one.
bool sameIMUName(const BtStr& a, const BtStr& b) {
  return std::strcmp(textOf(a), textOf(b)) == 0;
}

// The key under which an IMU stream name is stored: never null.
BtStr nameKey(const BtStr& name) { return name.isNull() ? BtStr("") : name; }

using RawSamples = std::map<BtStr, BtDArray<BhFrameTime>, StreamNameLess>;

// The IMU stream timings of the raw samples, each renumbered unless
// compensation is off.
IMUStreamTimings timingsOfSamples(RawSamples& samples, bool noFrameNumberCompensation,
                                  std::ostream& progress) {
  IMUStreamTimings timings;
  for (auto& [name, frames] : samples) {
    IMUStreamTiming& timing = timings[name];
    if (!noFrameNumberCompensation) timing.frameRenumbering = renumberFramesByPeriod(frames, progress);
    for (const BhFrameTime& frame : frames) timing.span.extend(frame);
  }
  return timings;
}

// The renumbering of the IMU of that name, or null when there is none.
const FrameRenumbering* renumberingOf(const StreamTiming* timing, const BtStr& name) {
  if (timing == nullptr) return nullptr;
  const IMUStreamTiming* imu = findIMUStreamTiming(*timing, name);
  if (imu == nullptr || !imu->frameRenumbering) return nullptr;
  return &*imu->frameRenumbering;
}

// The number of IMU samples the stream timing renumbers: as many frames as
// the IMU data usually holds.
std::size_t expectedIMUFrames(const StreamTiming* timing) {
  std::size_t count = 0;
  if (timing == nullptr) return count;
  for (const auto& [name, imu] : timing->imus) {
    if (imu.frameRenumbering) count += imu.frameRenumbering->size();
  }
  return count;
}

// The file frame number of an assigned one; the larger file number wins when
// several map to the same assigned number.
std::map<int, int> reverseRenumbering(const FrameRenumbering& renumbering) {
  std::map<int, int> reverse;
  for (const auto& [fileFrame, assigned] : renumbering) {
    auto [it, inserted] = reverse.emplace(assigned, fileFrame);
    if (!inserted && it->second < fileFrame) it->second = fileFrame;
  }
  return reverse;
}

// Writes the frame number as the IMU data file gives it: the reverse-mapped
// file number when there is one, else the number itself.
void writeFileFrame(std::ostream& out, std::uint32_t frame, const std::map<int, int>* reverse) {
  if (reverse != nullptr) {
    const auto it = reverse->find(static_cast<std::int32_t>(frame));
    if (it != reverse->end()) {
      out << it->second;
      return;
    }
  }
  out << frame;
}

}  // namespace

void FrameTimeSpan::extend(const BhFrameTime& time) {
  if (!first || time.time < first->time) first = time;
  if (!last || !(time.time < last->time)) last = time;
}

bool StreamNameLess::operator()(const BtStr& a, const BtStr& b) const {
  return std::strcmp(textOf(a), textOf(b)) < 0;
}

StreamTiming::StreamTiming(const FrameTimeSpan& markers, IMUStreamTimings imuTimings)
    : markerSpan(markers), imus(std::move(imuTimings)) {}

std::optional<StreamTiming> readStreamTiming(const BtStr& path, bool noFrameNumberCompensation,
                                             ErrorChain& chain, std::ostream& progress) {
  BtIFStream in;
  if (!path.isNull()) in.open(path.c_str(), &chain);
  if (!in.is_open()) {
    chain.pushError(BtStr("Could not open ") + textOf(path) + ".");
    return std::nullopt;
  }
  // Messages about the file's lines name the file and the line.
  const BtTextPosition position(in, path.c_str());
  BhStreamTimingReader reader;
  if (!reader.open(in, &chain)) return std::nullopt;
  return buildStreamTiming(reader, in, noFrameNumberCompensation, chain, progress);
}

std::optional<StreamTiming> buildStreamTiming(BhStreamTimingReader& reader, std::istream& in,
                                              bool noFrameNumberCompensation, ErrorChain& chain,
                                              std::ostream& progress) {
  // Gathered first, so that each stream's array is made once.
  std::map<BtStr, std::vector<BhFrameTime>, StreamNameLess> gathered;
  for (const BtStr& name : reader.streamNames(BhStreamTimingDataNamespace::kImuStream)) {
    gathered[nameKey(name)];
  }

  FrameTimeSpan markerSpan;
  BhStreamTimingRecord record;
  while (reader.next(in, &record, &chain)) {
    const BhFrameTime sample{record.frame, record.time};
    switch (reader.streamType(record)) {
      case BhStreamTimingDataNamespace::kCamerasStream:
        markerSpan.extend(sample);
        break;
      case BhStreamTimingDataNamespace::kImuStream:
        gathered[nameKey(reader.streamName(record))].push_back(sample);
        break;
      default:
        break;
    }
  }
  // The reader stops for good at a rejected line, its message on the chain;
  // it stops without one at the end of the data.
  if (!reader.error().isNull()) return std::nullopt;

  RawSamples samples;
  for (const auto& [name, list] : gathered) {
    BtDArray<BhFrameTime>& frames = samples[name];
    frames.setSize(static_cast<int>(list.size()));
    for (std::size_t k = 0; k < list.size(); ++k) frames[static_cast<int>(k)] = list[k];
  }
  StreamTiming timing(markerSpan, timingsOfSamples(samples, noFrameNumberCompensation, progress));
  timing.skippedEntries = reader.skippedEntries();
  return timing;
}

void pushSkippedStreamEntries(const StreamTiming& timing, ErrorChain& chain) {
  for (const BtStr& entry : timing.skippedEntries) pushError(&chain, entry);
}

std::optional<FrameTimeRange> markerTimeRange(const StreamTiming& timing) {
  if (!timing.markerSpan.first) return std::nullopt;
  return FrameTimeRange{*timing.markerSpan.first, *timing.markerSpan.last};
}

const IMUStreamTiming* findIMUStreamTiming(const StreamTiming& timing, const BtStr& name) {
  const auto it = timing.imus.find(name);
  return it == timing.imus.end() ? nullptr : &it->second;
}

FrameTimeRange imuStreamTimeRange(const StreamTiming& timing, const BtStr& name) {
  const IMUStreamTiming* imu = findIMUStreamTiming(timing, name);
  if (imu == nullptr || !imu->span.first) return {};
  return FrameTimeRange{*imu->span.first, *imu->span.last};
}

std::optional<FrameTimeRange> imuSampleRange(const StreamTiming& timing, const BtStr& name,
                                             ErrorChain& chain) {
  const IMUStreamTiming* imu = findIMUStreamTiming(timing, name);
  if (imu == nullptr) {
    pushSkippedStreamEntries(timing, chain);
    if (isUnnamed(name)) {
      pushErrorf(&chain, "The stream data does not contain an unnamed IMU.");
    } else {
      pushError(&chain, "The stream data does not contain IMU " + name + ".");
    }
    return std::nullopt;
  }
  if (!imu->span.first) {
    if (isUnnamed(name)) {
      pushErrorf(&chain, "No samples found for unnamed IMU.");
    } else {
      pushError(&chain, "No samples found for IMU " + name + ".");
    }
    return std::nullopt;
  }
  return imuStreamTimeRange(timing, name);
}

std::optional<AllIMUData> readIMUFrames(const BtStr& path, const StreamTiming* timing,
                                        ErrorChain& chain, std::ostream& progress) {
  BhIMUDataReader reader;
  if (!reader.open(textOf(path), &chain)) return std::nullopt;

  // The frames are gathered first, so that the array of them is made once;
  // the stream timing's samples tell how many to expect.
  std::vector<AllIMUData::NamedFrame> frames;
  frames.reserve(expectedIMUFrames(timing));
  AllIMUData::NamedFrame named;
  while (reader.readFrame(named.frame, named.name)) {
    const FrameRenumbering* renumbering = renumberingOf(timing, named.name);
    if (renumbering == nullptr) {
      frames.push_back(named);
    } else {
      const auto it = renumbering->find(static_cast<std::int32_t>(named.frame.frame));
      if (it != renumbering->end()) {
        named.frame.frame = static_cast<std::uint32_t>(it->second);
        frames.push_back(named);
      } else {
        progress << "Ignoring frame " << named.frame.frame
                 << " since it had no timing data in the stream file.\n";
      }
    }
  }
  // A malformed line, not the end of the data, stopped the reader; its own
  // message names the line of the file, this one the file.
  if (reader.failed()) {
    pushGlobalError(BtStr("Error reading ") + textOf(path) + ".");
    return std::nullopt;
  }
  AllIMUData data;
  data.frames.setSize(static_cast<int>(frames.size()));
  for (std::size_t k = 0; k < frames.size(); ++k) {
    data.frames[static_cast<int>(k)] = std::move(frames[k]);
  }
  return data;
}

void collectIMUFrames(BtDArray<BhIMUFrame>& result, const AllIMUData& data,
                      const StreamTiming* timing, const BtStr& name, ErrorChain& /*chain*/,
                      std::ostream& progress) {
  std::map<int, int> reverse;
  const FrameRenumbering* renumbering = renumberingOf(timing, name);
  if (renumbering != nullptr) reverse = reverseRenumbering(*renumbering);
  const std::map<int, int>* fileFrames = renumbering != nullptr ? &reverse : nullptr;

  // The result grows once, by the number of frames of the IMU.
  int next = result.count();
  int added = 0;
  for (const AllIMUData::NamedFrame& named : data.frames) {
    if (sameIMUName(named.name, name)) ++added;
  }
  result.setSize(next + added);

  std::int64_t previous = -1;
  for (const AllIMUData::NamedFrame& named : data.frames) {
    if (!sameIMUName(named.name, name)) continue;
    const std::uint32_t current = named.frame.frame;
    if (previous >= 0 && static_cast<std::int64_t>(current) != previous + 1) {
      progress << "IMU data has a skip between frames ";
      writeFileFrame(progress, static_cast<std::uint32_t>(previous), fileFrames);
      progress << " and ";
      writeFileFrame(progress, current, fileFrames);
      progress << "\n";
    }
    result[next++] = named.frame;
    previous = current;
  }
  if (!result.isEmpty()) return;
  // In a run of several IMUs the message must say whose frames are missing.
  if (isUnnamed(name)) {
    pushGlobalErrorf("IMU data contains no frames.");
  } else {
    pushGlobalError("IMU data contains no frames for IMU " + name + ".");
  }
}

bool readOneIMUFrames(BtDArray<BhIMUFrame>& result, const BtStr& path,
                      const StreamTiming* timing, ErrorChain& chain, std::ostream& progress,
                      const BtStr& name) {
  const std::optional<AllIMUData> data = readIMUFrames(path, timing, chain, progress);
  if (!data) return false;
  collectIMUFrames(result, *data, timing, name, chain, progress);
  return true;
}
