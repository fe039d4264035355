// The stream timing file: when each frame of each data stream of a capture
// was taken.
//
// File format (text)
//   An optional header, told apart by the first character of the file:
//     line 1  "Quarn Stream File"
//     line 2  'v' and the version; its integer part must be 1 ("v1.00")
//     then a descriptor section of tag/value entries (blank and '#' lines
//     skipped), made of blocks
//       STREAM {
//         ID: <integer, 1 to kMaxStreamId>       required
//         TYPE: cameras | imu | <any other word>  required
//         NAME: <name without blanks>             optional, default empty
//       }
//     ended by a line whose first character is '-' (conventionally a row of
//     dashes) or by the end of the input. The '-' line is recognised only
//     where the next entry would begin (after the version line, after a
//     block's closing line or after a single-value line); after a blank or
//     comment line it is read as an entry and fails there.
//   Without the header the whole file is timing lines and the default
//   descriptor table applies: stream 1 the cameras, stream 2 one unnamed IMU.
//
//   Timing lines: "<time> <stream id> <frame number>", separated by blanks;
//   the time a decimal number (handed over as read), the id and the frame
//   32-bit integers; the rest of the line is ignored. Any number of lines
//   beginning with '#' may follow a timing line. Lines of stream ids that
//   the table does not hold, or whose descriptor has type 0, are skipped.
//
//   Example:
//     Quarn Stream File
//     v1.00
//     STREAM {
//       ID: 1
//       TYPE: cameras
//     }
//     STREAM {
//       ID: 3
//       TYPE: imu
//       NAME: left
//     }
//     ---
//     0.000 1 1
//     0.004 3 17
//
// Data model
//   Descriptor table: BtDArray<StreamDescriptor>; the descriptor of stream
//   id i is entry i - 1. Entries between declared ids are {0, ""}.
//   BhStreamTimingRecord: f64 time, i32 stream id (0 = end of data), i32
//   frame number.
//   BhFrameTime: i32 frame number, f64 time; one sample of a stream as the
//   application collects them per IMU.
//
// Reader protocol: open (header, table, first record), then next until it
// returns false. False from next with an error on the chain is a failure;
// false without one is the end of the data. The input stream is not owned:
// the caller passes it to every call.
//
// Messages (errors on the chain given to open, newest first as pushed):
//   the data-file header's own messages
//   readTag's syntax messages
//   "Invalid integer value."                       (ID not an integer)
//   "A stream name cannot contain spaces."
//   "No ID was gven for the stream."
//   "No type was given for the stream."
//   "Invalid stream ID"                            (ID below 1)
//   "Stream ID <id> is too large; the largest stream ID is 65535."
//   "Invalid line."                                (a malformed timing line)
//   then, when the stream reads through a BtTextPosition,
//   "Line <n> of '<file>' is not a timing line."
//   reportLongLine's message                       (a line longer than
//                                                   kBtMaxLineLength)
//   then, when a STREAM block failed, its place, the first unknown tag in it
//   when it has one (a misspelt ID or TYPE):
//   "Line <n> of '<file>' holds the unknown tag '<tag>' in a STREAM block."
//   "The STREAM block at line <n> of '<file>' is not valid."
// Unknown tags are reported on the standard error stream:
//   "Unknown tag <tag>" (section level), "Unknown tag: <tag>" (in STREAM).
//
// Skipped entries (`skippedEntries`): an unknown tag, and a stream whose type
// is neither "cameras" nor "imu" (a misspelt type, or a stream the
// calibration does not use), each make one sentence:
//   "Line <n> of '<file>' holds the unknown tag '<tag>'."
//   "Line <n> of '<file>' holds the unknown tag '<tag>' in a STREAM block."
//   "Line <n> of '<file>' gives stream <id> the type '<word>', which is
//    neither 'cameras' nor 'imu': its records are skipped."
// (without a BtTextPosition: "The stream table holds ...", "Stream <id> has
// the type ...").
#ifndef NADLET_FORMATS_CAPTURE_BH_STREAM_TIMING_H
#define NADLET_FORMATS_CAPTURE_BH_STREAM_TIMING_H

#include <cstdint>
#include <istream>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

class BtTextPosition;

namespace BhStreamTimingDataNamespace {

// Stream types.
constexpr std::uint32_t kOtherStream = 0;
constexpr std::uint32_t kCamerasStream = 1;
constexpr std::uint32_t kImuStream = 2;

// One entry of the descriptor table (a plain value, relocatable).
struct StreamDescriptor {
  std::uint32_t type = kOtherStream;  // 1 cameras, 2 imu, 0 any other
  BtStr name;                         // no blanks; empty for unnamed

  // Same type and same name (a null name counts as the empty one).
  bool operator==(const StreamDescriptor& other) const;
  bool operator!=(const StreamDescriptor& other) const { return !(*this == other); }
};

using StreamDescriptors = BtDArray<StreamDescriptor>;

// {1, ""}: the cameras, unnamed.
StreamDescriptor defaultCamerasDescriptor();
// {2, ""}: one unnamed IMU.
StreamDescriptor defaultImuDescriptor();
// The table used for a file without header: cameras, then one unnamed IMU.
StreamDescriptors makeDefaultStreamDescriptors();
// True when the table holds at most two entries and each equals the default
// entry at its position (an empty table counts as default).
bool isDefaultStreamDescriptors(const StreamDescriptors& table);
// Append an entry and return its stream id (the new entry count).
int appendStreamDescriptor(StreamDescriptors& table, const StreamDescriptor& descriptor);
int appendStreamDescriptor(StreamDescriptors& table, std::uint32_t type, const BtStr& name);

}  // namespace BhStreamTimingDataNamespace

// One timing line.
struct BhStreamTimingRecord {
  double time = 0.0;
  std::int32_t streamId = 0;  // 0: end of data
  std::int32_t frame = 0;

  bool operator==(const BhStreamTimingRecord& other) const = default;
};

// One sample of a stream: its frame number and its time in the stream timing
// file.
struct BhFrameTime {
  std::int32_t frame = 0;
  double time = 0.0;

  bool operator==(const BhFrameTime& other) const = default;
};

class BhStreamTimingReader {
 public:
  using StreamDescriptor = BhStreamTimingDataNamespace::StreamDescriptor;
  using StreamDescriptors = BhStreamTimingDataNamespace::StreamDescriptors;

  // Stream ids above this are refused: an id sizes the descriptor table.
  static constexpr int kMaxStreamId = 65535;

  BhStreamTimingReader() = default;

  // Reads the header and descriptor table (readHeader); on success reads the
  // first record and returns true. A failed open leaves the table empty.
  // chain null means globalErrorChain.
  bool open(std::istream& in, ErrorChain* chain);

  // When a line was rejected: pushes "Invalid line." (and the line's place)
  // or the long line's message on chain and returns false (on every call
  // from then on). At the end of data: false without a
  // message. Else copies the current record to *out, reads the next one and
  // returns true.
  bool next(std::istream& in, BhStreamTimingRecord* out, ErrorChain* chain);

  // 0 for stream id 0 (or an id the table does not hold), else the type of
  // the record's descriptor.
  std::uint32_t streamType(const BhStreamTimingRecord& record) const;
  // The name of the record's stream; the empty text for an id the table does
  // not hold.
  const BtStr& streamName(const BhStreamTimingRecord& record) const;
  // The names of all descriptors of that type, in table order.
  BtDArray<BtStr> streamNames(std::uint32_t type) const;
  // 1 <= id <= number of descriptors.
  bool isValidStreamId(int id) const;

  int currentStreamId() const { return current_.streamId; }
  double currentTime() const { return current_.time; }
  // 0 when a line was rejected or at the end of data, else the type of the
  // current record's stream.
  std::uint32_t currentStreamType() const;

  const StreamDescriptors& descriptors() const { return descriptors_; }
  // What the stream table held that the reader passed over, in file order,
  // each a sentence naming the file and the line when the stream reads
  // through a BtTextPosition (see "Skipped entries" at the top of this file).
  // A caller whose stream is missing can tell why; empty without a header.
  const BtDArray<BtStr>& skippedEntries() const { return skipped_; }
  // Null while no line was rejected, else the message of the rejected line.
  const BtStr& error() const { return error_; }

  // The optional header and the descriptor table (the first step of open).
  // Without a header the default table applies and nothing is consumed.
  bool readHeader(std::istream& in, ErrorChain* chain);

 private:
  bool readStreamBlock(const BtStr& body, const BtTextPosition* place, StreamDescriptors& table,
                       ErrorChain* chain);
  // One timing line into current_ (or end of data, or the error text), read
  // within the bound on a line's length.
  void readLine(std::istream& in);
  void readBoundedLine(std::istream& in);
  // readLine until a record of a known, typed stream, the end, or an error.
  void readNextRecord(std::istream& in);

  StreamDescriptors descriptors_;
  BhStreamTimingRecord current_;
  BtStr error_;
  BtStr errorPlace_;  // where the rejected line is, when known
  BtDArray<BtStr> skipped_;
};

#endif  // NADLET_FORMATS_CAPTURE_BH_STREAM_TIMING_H
