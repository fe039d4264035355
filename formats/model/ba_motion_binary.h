// The binary form of the system-variable motion file. Every multi-byte
// integer is big-endian.
//
// Layout after the header lines "Kel System Variable File Binary" and
// "v1.00" (ba_motion_text.h):
//   u32 8, then block 1: u32 frame count, u32 number of system variables
//   u32 5 + n + 1, then block 2: u8 hasTimecode (1 when records carry the
//       timecode part), u32 recordSize, n bytes of motion tags as
//       "key:value\n" in key order, one NUL
//   one record of recordSize bytes per frame, in frame order:
//     u32 frame number (1 to 10000000)
//     [u8 exists, [u8 hour, minute, second, frame, rate]]   with hasTimecode;
//         the five bytes only when exists is 1
//     u32 bit pattern of each float value, in id order
//     u16 L = 1 + tag bytes, u8 tag count, per tag key NUL value NUL
//     padding (zero bytes) up to recordSize
//   recordSize = base + maxTagBytes + 3 when some frame has tags, else
//   base + 2, where base is 4 * variables + 11 when some frame has a master
//   timecode, else 4 * variables + 5, and maxTagBytes the largest sum over a
//   frame's tags of key length + 1 + value length + 1.
//   The master timecode's fraction is not stored; per-stream timecodes are
//   ordinary "$$tc_" tags.
//
// Reading (messages on globalErrorChain, newest last):
//   a block is its u32 length and that many bytes; a short read gives
//   "Error reading %d bytes." (the length).
//   block 1: "Unexpected end of file." (block not read), "Unable to read
//     number of frames.", "Unable to read number of system variables.",
//     "Invalid number of variables (%u) in the motion." (above
//     kBaMaxBinaryVariables), then "Unable to read stats."
//   block 2: "Unexpected end of file.", "Unable to read existence of
//     timecode." (empty block), "Unable to read frame size.", "Invalid frame
//     size %u." (above 2147483647), then "Unable to read extra stats."; the
//     tag text before the NUL replaces the motion's tags (without a NUL they
//     stay as they were; a tag text that readTag refuses fails the read).
//   records (readFrameBinary; validateFrameBinary checks the same):
//     "Error reading %d bytes.", "Unable to read frame id.", "Invalid frame
//     id %d.", "Unable to read existence of timecode.", "Unable to read
//     timecode (hour)." ... "(minute)", "(second)", "(frame)",
//     "(frame_rate).", "Invalid timecode in frame %d." (fields that no
//     timecode has), "Unable to read sys var value.", "Unable to read the
//     number of tag values." (L = 0), "Unable to read the tag.", "Unable to
//     read the tag value.". A tag block cut short by the record's end drops
//     the tags without a message.
//   then the collector's messages (ba_motion_io.h), and "Unable to skip
//   sample." for a skipped record that fails. The end of the input after a
//   record ends the frames early, keeping those read. Storage grows with the
//   bytes actually read: stated lengths, counts and record sizes never
//   allocate ahead of the data. Any failure, and a cancel, leaves the motion
//   without frames.
#ifndef NADLET_FORMATS_MODEL_BA_MOTION_BINARY_H
#define NADLET_FORMATS_MODEL_BA_MOTION_BINARY_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "formats/model/ba_motion.h"

constexpr int kBaMaxBinaryTags = 255;
constexpr int kBaMaxBinaryTagBytes = 65534;
constexpr std::int64_t kBaMaxBinaryRecordSize = 2147483647;
// The most variables whose records fit kBaMaxBinaryRecordSize with the
// largest tag block.
constexpr std::int64_t kBaMaxBinaryVariables =
    (kBaMaxBinaryRecordSize - 11 - kBaMaxBinaryTagBytes - 3) / 4;

// Sum over the frame's tags of key length + 1 + value length + 1.
std::int64_t binaryTagBytes(const BaFrame& frame);
// The record size the writer uses for the motion (see above).
std::int64_t binaryRecordSize(const BaMotion& motion);

// The binary body after the header. Nothing is written for a motion that
// fails checkMotionWritable. Errors: "Unable to write stats.", "Unable to
// write frame %d.".
bool writeMotionBinary(const BaMotion& motion, std::ostream& os, ErrorChain* chain);
// One record of exactly recordSize bytes; false (nothing written) when the
// frame does not fit recordSize, or when the stream failed.
bool writeFrameBinary(const BaFrame& frame, std::ostream& os, int recordSize, bool hasTimecode);

bool readMotionBinary(BaMotion& motion, std::istream& is, float skipFraction);
bool readFrameBinary(BaFrame& frame, std::istream& is, int variableCount, bool hasTimecode,
                     int recordSize);
bool validateFrameBinary(std::istream& is, int variableCount, bool hasTimecode, int recordSize);
// The frame number of the next record; 0 after "Error reading %d bytes." or
// "Unable to read frame id.".
int readFrameNumberBinary(std::istream& is, int recordSize);

// What blocks 1 and 2 state.
struct BaBinaryStats {
  std::uint32_t frames = 0;
  int variables = 0;
  bool hasTimecode = false;
  int recordSize = 0;
  bool hasTagText = false;  // block 2 held a NUL-terminated tag text
  BaMotion::TagMap tags;
};
// Block 1 and, with secondBlock, block 2 with their messages (above).
bool readBinaryStats(std::istream& is, BaBinaryStats& stats, bool secondBlock);

// Reads records of one size, reusing one buffer; frames as readFrameBinary.
class BaBinaryRecordReader {
 public:
  BaBinaryRecordReader(int variableCount, bool hasTimecode, int recordSize);
  // Reads one record into frame, or only checks it when frame is null.
  bool read(std::istream& is, BaFrame* frame);
  int readFrameNumber(std::istream& is);

 private:
  bool readRecord(std::istream& is);

  int variableCount_;
  bool hasTimecode_;
  int recordSize_;
  std::vector<std::uint8_t> buffer_;
};

#endif  // NADLET_FORMATS_MODEL_BA_MOTION_BINARY_H
