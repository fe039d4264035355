#pragma once

// The time-related inputs of a capture: the stream timing file and the IMU
// data file, turned into the structures the calibration works on.
//
// Stream timing (`StreamTiming`, built by `readStreamTiming`):
//   markerSpan  earliest and latest record of every "cameras" stream;
//   imus        per IMU stream name (ordered as strcmp; the unnamed stream has
//               the empty name) an `IMUStreamTiming`: the span of its sample
//               records (earliest and latest) and, unless frame-number
//               compensation is off, the renumbering from the file's frame
//               numbers to the numbers rebuilt from the sample times, in
//               time order and without repeated records (frame_period.h;
//               the span then holds the rebuilt numbers, and the times on
//               the line of jittered stamps).
//               Every "imu" stream of the file's stream table has an entry,
//               also one without records (its span is then empty, and with
//               compensation on its renumbering is present and empty).
//
// IMU data (`AllIMUData`, built by `readIMUFrames`): every frame line of the
// IMU data file in file order with its IMU name (empty for a line without
// one). With a renumbering for the frame's IMU, the frame number is replaced
// by the assigned number; a frame whose number the stream timing never names
// is dropped with the progress line
//   "Ignoring frame <n> since it had no timing data in the stream file.\n"
//
// `collectIMUFrames` picks the frames of one IMU in file order and writes
//   "IMU data has a skip between frames <a> and <b>\n"
// to the progress stream wherever the frame numbers do not go up by one,
// naming the file's frame numbers.
//
// Messages are errors, pushed as listed at each function; the caller judges a
// step by whether the newest message of the chain is an error. Progress
// lines are not messages: they go to the progress stream (the standard error
// stream in the program).
//
// IMU names: a null name is taken as the empty name (the unnamed IMU)
// wherever names are compared or looked up.

#include <iostream>
#include <map>
#include <optional>
#include <ostream>

#include "app/frame_period.h"
#include "formats/capture/bh_imu_data.h"
#include "formats/capture/bh_stream_timing.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// The earliest and the latest frame time a span was extended with (of equal
// times, the first given and the last given), so that a record out of place
// in the file does not shorten the span; both absent until the first
// extend.
struct FrameTimeSpan {
  std::optional<BhFrameTime> first;
  std::optional<BhFrameTime> last;

  void extend(const BhFrameTime& time);
};

// strcmp order of stream names, a null name ordered as the empty one.
struct StreamNameLess {
  bool operator()(const BtStr& a, const BtStr& b) const;
};

// Frame number in the stream timing file -> frame number rebuilt from the
// sample times.
using FrameRenumbering = std::map<int, int>;

struct IMUStreamTiming {
  FrameTimeSpan span;
  std::optional<FrameRenumbering> frameRenumbering;  // absent: compensation off
};

using IMUStreamTimings = std::map<BtStr, IMUStreamTiming, StreamNameLess>;

struct StreamTiming {
  FrameTimeSpan markerSpan;
  IMUStreamTimings imus;
  // What the file's stream table held that was passed over: unknown tags
  // and streams of another type than "cameras" or "imu", each a sentence
  // naming the file and line (BhStreamTimingReader::skippedEntries).
  BtDArray<BtStr> skippedEntries;

  StreamTiming(const FrameTimeSpan& markers, IMUStreamTimings imuTimings);
};

struct AllIMUData {
  struct NamedFrame {
    BtStr name;  // empty for a line without a name
    BhIMUFrame frame;
  };
  BtDArray<NamedFrame> frames;  // file order
};

// Opens the stream timing file and builds its timing (buildStreamTiming).
// "Could not open <path>." when the file does not open (after BtIFStream's
// refusal of a directory or other non-regular file); the reader's own
// messages when its header, stream table or a timing line is malformed; a
// line longer than kBtMaxLineLength: "Line <n> of '<path>' is longer than
// 1048576 characters.". The renumbering writes the period estimator's lines to progress.
std::optional<StreamTiming> readStreamTiming(const BtStr& path, bool noFrameNumberCompensation,
                                             ErrorChain& chain,
                                             std::ostream& progress = std::cerr);

// Reads every record from a reader prepared by BhStreamTimingReader::open.
// Absent when reading stopped at a malformed line (the reader's message on
// the chain).
std::optional<StreamTiming> buildStreamTiming(BhStreamTimingReader& reader, std::istream& in,
                                              bool noFrameNumberCompensation, ErrorChain& chain,
                                              std::ostream& progress = std::cerr);

// Pushes each of the timing's skipped entries as an error, beneath the
// message of a stream that could not be found: they may tell why (a
// misspelt TYPE or tag).
void pushSkippedStreamEntries(const StreamTiming& timing, ErrorChain& chain);

// (first, last) of the marker span; absent when the file has no camera
// record.
std::optional<FrameTimeRange> markerTimeRange(const StreamTiming& timing);

// The timing of the IMU stream of that name, or null.
const IMUStreamTiming* findIMUStreamTiming(const StreamTiming& timing, const BtStr& name);

// The first and last sample of an IMU. Precondition: the IMU is present and
// has samples (check with findIMUStreamTiming); otherwise both are zero.
FrameTimeRange imuStreamTimeRange(const StreamTiming& timing, const BtStr& name);

// The first and last sample of an IMU, or absent with one of
//   "No samples found for IMU <name>."     "No samples found for unnamed IMU."
//   "The stream data does not contain IMU <name>."
//   "The stream data does not contain an unnamed IMU."
// the last two above the timing's skipped entries (pushSkippedStreamEntries).
std::optional<FrameTimeRange> imuSampleRange(const StreamTiming& timing, const BtStr& name,
                                             ErrorChain& chain);

// Reads every frame of the IMU data file, renumbered through timing when it
// is given (may be null). Absent when the file does not open (the reader's
// message on chain) or a frame line is malformed: the reader's message,
// which names the line of the file, then "Error reading <path>." on the
// global chain.
std::optional<AllIMUData> readIMUFrames(const BtStr& path, const StreamTiming* timing,
                                        ErrorChain& chain, std::ostream& progress);

// Appends the frames of the named IMU to result, in file order, writing the
// skip lines to progress. When result is empty afterwards, pushes "IMU data
// contains no frames for IMU <name>." (unnamed IMU: "IMU data contains no
// frames.") on the global chain (chain is not used).
void collectIMUFrames(BtDArray<BhIMUFrame>& result, const AllIMUData& data,
                      const StreamTiming* timing, const BtStr& name, ErrorChain& chain,
                      std::ostream& progress);

// readIMUFrames, then collectIMUFrames for the name; false only when
// readIMUFrames fails.
bool readOneIMUFrames(BtDArray<BhIMUFrame>& result, const BtStr& path,
                      const StreamTiming* timing, ErrorChain& chain, std::ostream& progress,
                      const BtStr& name);
