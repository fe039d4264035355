// The IMU data file: the recorded frames of one or more IMUs, one text line
// per frame and IMU.
//
// File format
//   Optional header, present when the first character of the file is 'Q':
//     "Quarn IMU Data File"
//     "v1.00"                      (any version 1.x is read)
//     any tag/value entries        (read and ignored)
//     a line beginning with '-'    (the writer writes "---")
//   Frame lines, fields separated by blanks:
//     [NAME:]FRAME  TIMECODE  OX OY OZ  PX PY PZ  MX MY MZ
//   - NAME is everything before the LAST ':' of the first word ("a:b:12" is
//     IMU a:b, frame 12); without a ':' the IMU is unnamed (empty name).
//   - FRAME is a decimal integer from 0 to 4294967295 (u32).
//   - TIMECODE is "hh:mm:ss:ff", or "--:--:--:--" for none (all four parts
//     255).
//   - Nine numbers: orientation x, y, z in IMU angle codes (32767 steps to pi
//     radians), position x, y, z and magnetometer x, y, z. Text after the
//     ninth number is ignored.
//   Example (as the writer writes it, six significant digits):
//     Quarn IMU Data File
//     v1.00
//     ---
//     hips:17  10:00:00:01     100    200    300       1      2      3       4      5      6
//         7  --:--:--:--       0      0  16384       0      0      0       0      0      0
//
// Reading: readFrame returns false at the end of the data (no message) and
// on a malformed line, which it reports as an error naming the file line, on
// the chain given to open or attach (null: globalErrorChain):
//   "Invalid frame number '<text>' on line <n> of the IMU data."
//   "Missing timecode on line <n> of the IMU data."
//   "Invalid timecode '<text>' on line <n> of the IMU data."
//   "Line <n> of the IMU data holds <k> of the 9 values."
//   "Invalid value '<text>' on line <n> of the IMU data."
//   "Line <n> of the IMU data is too long."
// A NUL character is invalid in every word: the word is refused with its
// message, the NUL quoted as "\0" (an IMU name with one: "Invalid value").
// (a missing timecode also writes "Failed to read timecode string\n" to the
// standard error stream). Blank lines are skipped, and the last line is read
// also without a final line feed. Opening: "Couldn't open <path>." and the
// header's own messages.
#ifndef NADLET_FORMATS_CAPTURE_BH_IMU_DATA_H
#define NADLET_FORMATS_CAPTURE_BH_IMU_DATA_H

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// One IMU sample (a plain record).
struct BhIMUFrame {
  static constexpr std::uint32_t kNoTimecodePart = 255;

  std::uint32_t frame = 0;
  std::uint32_t timecode[4] = {0, 0, 0, 0};  // hour, minute, second, frame
  float orientation[3] = {0, 0, 0};          // IMU angle codes
  float position[3] = {0, 0, 0};
  float mag[3] = {0, 0, 0};

  bool operator==(const BhIMUFrame& other) const;
};

// Makes in current and reads its optional header (nothing is consumed when
// the first character is not 'Q'). False with the header's message on chain
// (null: globalErrorChain) when the header is malformed.
bool readIMUDataHeader(std::istream*& current, std::istream& in, ErrorChain* chain);

// "Quarn IMU Data File", "v1.00", "---", each on its own line.
void writeIMUDataHeader(std::ostream& out);

// Reads frame lines from a file it owns (open) or from a caller's stream
// (attach). Holds the owned file (null for a caller's stream), a line-counting
// view of the input (for the line numbers of messages) and the current stream
// that frames are read from. Reading from a caller's stream buffers ahead.
class BhIMUDataReader {
 public:
  // Lines longer than this are refused.
  static constexpr int kMaxLineLength = 65536;

  BhIMUDataReader();  // no stream
  ~BhIMUDataReader();
  BhIMUDataReader(const BhIMUDataReader&) = delete;
  BhIMUDataReader& operator=(const BhIMUDataReader&) = delete;

  // Opens the file and reads its optional header. "Couldn't open <path>." on
  // chain when it does not open (after "<path> is a directory." or "<path> is
  // not a regular file." for what is no regular file, see BtIFStream, and
  // after BtPushUnsetVariableNotes(path)). When the header fails, the file
  // stays owned until close.
  bool open(const char* path, ErrorChain* chain);
  // The same for a caller's stream (not owned).
  bool attach(std::istream& in, ErrorChain* chain);

  // Reads the next frame line into out and name (empty for an unnamed line;
  // a name whose text is the line's is kept, so frames copied out share it).
  // False at the end of the data, or with an error on the chain for a
  // malformed line (failed() then answers true).
  bool readFrame(BhIMUFrame& out, BtStr& name);
  bool failed() const { return failed_; }
  // The file line of the last frame read or rejected (header lines count).
  long lineNumber() const { return lineNumber_; }

  // Forgets the current stream and closes the owned one.
  void close();

 private:
  struct Input;

  bool readHeader(ErrorChain* chain);
  bool reject(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::unique_ptr<Input> input_;
  std::istream* current_ = nullptr;
  ErrorChain* chain_ = nullptr;
  long lineNumber_ = 0;
  bool failed_ = false;
};

// Writes frame lines to a file it owns (open) or to a caller's stream
// (attach). Numbers use the stream's current float format (six significant
// digits on a fresh stream).
class BhIMUDataWriter {
 public:
  BhIMUDataWriter();   // no stream
  ~BhIMUDataWriter();  // an owned file not closed is not saved
  BhIMUDataWriter(const BhIMUDataWriter&) = delete;
  BhIMUDataWriter& operator=(const BhIMUDataWriter&) = delete;

  // Starts saving the file (BtAtomicOFStream: it replaces a previous file
  // only when close() succeeds), writing the header when asked. "Couldn't
  // open <path>." on chain (null: globalErrorChain) when it cannot.
  bool open(const char* path, bool writeHeader, ErrorChain* chain);
  // Writes to a caller's stream, the header first when asked.
  void attach(std::ostream& out, bool writeHeader);

  // One frame line: NAME: before the frame when the name is not empty (the
  // frame then unpadded, else right-aligned in 5), two blanks, the timecode
  // ("--" for a part of 255), then the three vectors, each number
  // right-aligned in 6, one blank within a vector and two between them.
  void writeFrame(const BhIMUFrame& frame, const BtStr& name);

  // Flushes and forgets the stream, putting an owned file in place. False
  // when any write failed; for an owned file "Unable to write <path>." then
  // goes on the chain given to open (a previous file stays as it was).
  bool close();

 private:
  std::unique_ptr<BtAtomicOFStream> owned_;
  std::ostream* current_ = nullptr;
  ErrorChain* chain_ = nullptr;
  BtStr path_;
};

#endif  // NADLET_FORMATS_CAPTURE_BH_IMU_DATA_H
