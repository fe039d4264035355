/*
 * Converts a motion to and from a stream of big-endian bytes: two length-prefixed stats blocks,
 * then one fixed-size record per frame. The writer sizes the records for the frame with the most
 * tag bytes, and smaller frames are padded with zeros. The reader has to decode the stats first,
 * because variable count, timecode flag and record size are what give a record's bytes their
 * meaning. Each record is then pulled whole into a reused buffer and walked with bounds checks,
 * filling a frame or, when the frame pointer is null, only being checked.
 */
#include "formats/model/ba_motion_binary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "formats/model/ba_motion_io.h"
#include "toolkit/core/bt_sstream.h"

namespace {

// Upper limit on how far a buffer grows ahead of the data. A block that states 1000000 bytes but
// holds 10 makes the buffer 65536 bytes long, then trims it to 10.
constexpr std::size_t kReadChunk = 65536;

// --- Big-endian bytes -------------------------------------------------------------------------

void putU32(std::uint8_t* p, std::uint32_t v) {
  // Shifting the value, rather than copying its memory, gives the same byte order on every host.
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void putU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::uint32_t getU32(const std::uint8_t* p) {
  // The casts come before the shifts because a plain uint8_t promotes to int, where a top byte of
  // 128 or more would reach the sign bit.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

std::uint16_t getU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void writeU32(std::ostream& os, std::uint32_t v) {
  std::uint8_t bytes[4];
  putU32(bytes, v);
  os.write(reinterpret_cast<const char*>(bytes), 4);
}

// n bytes into buffer, which grows with the bytes that actually arrive; a
// short read pushes "Error reading %d bytes.".
bool readBytes(std::istream& is, std::vector<std::uint8_t>& buffer, std::uint32_t n) {
  // With n == 0 the loop never runs and an empty buffer counts as success, so callers check the
  // size before they index into it.
  buffer.clear();
  std::size_t done = 0;
  while (done < n) {
    // For n = 70000 this gives one chunk of 65536 and one of 4464.
    const std::size_t chunk = std::min<std::size_t>(n - done, kReadChunk);
    buffer.resize(done + chunk);
    is.read(reinterpret_cast<char*>(buffer.data() + done), static_cast<std::streamsize>(chunk));
    const std::size_t got = static_cast<std::size_t>(is.gcount());
    done += got;
    if (got < chunk) {
      // Drops the zero bytes that resize added beyond what arrived, so the buffer holds real data
      // only. The message still names the full length asked for, not the shortfall.
      buffer.resize(done);
      pushGlobalErrorf("Error reading %lld bytes.", static_cast<long long>(n));
      return false;
    }
  }
  return true;
}

// A block: its u32 length, then that many bytes. False when the length
// cannot be read (no message) or the bytes fall short.
bool readBlock(std::istream& is, std::vector<std::uint8_t>& block) {
  std::uint8_t length[4];
  is.read(reinterpret_cast<char*>(length), 4);
  if (is.gcount() < 4) return false;
  return readBytes(is, block, getU32(length));
}

// Walks the bytes of one record.
class RecordCursor {
 public:
  // The cursor only borrows the bytes, so the vector behind them must outlive it and must not be
  // resized meanwhile.
  RecordCursor(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
  std::size_t left() const { return left_; }
  const std::uint8_t* here() const { return p_; }
  std::uint8_t u8() { return take(1)[0]; }
  std::uint16_t u16() { return getU16(take(2)); }
  std::uint32_t u32() { return getU32(take(4)); }

 private:
  // Does no bounds check of its own. Callers compare left() with the size first, since left_ is
  // unsigned and would wrap to a huge value if n exceeded it.
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* at = p_;
    p_ += n;
    left_ -= n;
    return at;
  }

  const std::uint8_t* p_;
  std::size_t left_;
};

// Common exit for a bad record: clearing the frame keeps a half-decoded one from reaching the
// caller. A null frame means the record is only being checked.
bool failRecord(BaFrame* frame, const char* message) {
  pushGlobalError(message);
  if (frame != nullptr) frame->clear();
  return false;
}

// The tags of a record's tag block (count byte first, length L).
bool parseTags(RecordCursor& cursor, BaFrame* frame) {
  if (cursor.left() < 2) return true;
  const std::uint16_t length = cursor.u16();
  if (cursor.left() < length) return true;  // cut short: no tags
  if (length == 0) return failRecord(frame, "Unable to read the number of tag values.");
  const std::uint8_t count = cursor.u8();
  const char* text = reinterpret_cast<const char*>(cursor.here());
  // The length includes the count byte already taken, hence the - 1. One tag "a" = "bc" takes 2 +
  // 3 = 5 text bytes, so its length is 6 and end is text + 5.
  const char* const end = text + (length - 1);
  for (int k = 0; k < count; ++k) {
    // The search stops at end, so a string without its NUL cannot run into the padding. If the
    // count promises more tags than the text holds, text reaches end, the search covers zero bytes
    // and the record is refused.
    const char* keyEnd = static_cast<const char*>(std::memchr(text, '\0', end - text));
    if (keyEnd == nullptr) return failRecord(frame, "Unable to read the tag.");
    const char* value = keyEnd + 1;
    const char* valueEnd = static_cast<const char*>(std::memchr(value, '\0', end - value));
    if (valueEnd == nullptr) return failRecord(frame, "Unable to read the tag value.");
    if (frame != nullptr) BaTagList::set(frame->tags, BtStr(text), BtStr(value));
    text = valueEnd + 1;
  }
  return true;
}

bool parseRecord(const std::vector<std::uint8_t>& bytes, int variableCount, bool hasTimecode,
                 BaFrame* frame) {
  // Fields are taken strictly in file order, because each one's position depends on those before
  // it. Checking with a null frame takes the same steps, so both modes accept the same records.
  RecordCursor cursor(bytes.data(), bytes.size());
  if (cursor.left() < 4) return failRecord(frame, "Unable to read frame id.");
  // An id of 2^31 or more turns negative in this cast and is then refused by the lower bound.
  const int number = static_cast<int>(cursor.u32());
  if (number < kBaMinFileFrame || number > kBaMaxFileFrame) {
    pushGlobalErrorf("Invalid frame id %d.", number);
    if (frame != nullptr) frame->clear();
    return false;
  }
  if (frame != nullptr) frame->frame = number;

  if (hasTimecode) {
    if (cursor.left() < 1) return failRecord(frame, "Unable to read existence of timecode.");
    // Any nonzero byte counts as present, although the writer only produces 1.
    if (cursor.u8() != 0) {
      static const char* const kMissing[5] = {
          "Unable to read timecode (hour).", "Unable to read timecode (minute).",
          "Unable to read timecode (second).", "Unable to read timecode (frame).",
          "Unable to read timecode (frame_rate)."};
      int fields[5];
      for (int k = 0; k < 5; ++k) {
        if (cursor.left() < 1) return failRecord(frame, kMissing[k]);
        fields[k] = cursor.u8();
      }
      // Fields beyond their ranges would pack into another timecode.
      if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59 || fields[3] > kBtTimecodeMaxFrame ||
          fields[4] > kBtTimecodeMaxRate) {
        pushGlobalErrorf("Invalid timecode in frame %d.", number);
        if (frame != nullptr) frame->clear();
        return false;
      }
      const BtTimecode tc{fields[0], fields[1], fields[2], fields[3], fields[4]};
      BtPackedTimecode packed = 0;
      tc.pack(packed);
      if (frame != nullptr) {
        frame->masterTimecode = packed;
        frame->noTimecode = 0;
      }
    }
  }

  // The bytes of all values are there before any storage is made for them.
  const std::uint64_t valueBytes = 4 * static_cast<std::uint64_t>(variableCount);
  if (cursor.left() < valueBytes) return failRecord(frame, "Unable to read sys var value.");
  if (frame != nullptr) frame->setValueCount(variableCount);
  for (int i = 0; i < variableCount; ++i) {
    // Read even when there is no frame to fill, because the cursor has to move past the values to
    // reach the tag block.
    const float value = std::bit_cast<float>(cursor.u32());
    if (frame != nullptr) frame->values[i].value = value;
  }
  return parseTags(cursor, frame);
}

}  // namespace

// --- Record size --------------------------------------------------------------------------------

std::int64_t binaryTagBytes(const BaFrame& frame) {
  std::int64_t bytes = 0;
  // No tag list costs nothing here; the length and count fields that every record carries are
  // added by the callers.
  if (!frame.tags) return 0;
  frame.tags->forEach([&](const BaTagEntry& entry) {
    // The + 1 is the closing NUL, and a null string is stored as an empty one. Key "a" with value
    // "bc" gives 2 + 3 = 5. This sum must agree with the bytes writeFrameBinary copies.
    bytes += (entry.key.isNull() ? 0 : entry.key.length()) + 1;
    bytes += (entry.value.isNull() ? 0 : entry.value.length()) + 1;
  });
  return bytes;
}

std::int64_t binaryRecordSize(const BaMotion& motion) {
  // One frame with a master timecode is enough to reserve the timecode bytes in every record,
  // since all records share one size.
  const bool hasTimecode = motion.hasTimecode(kBaMasterStream);
  const std::int64_t base =
      4 * static_cast<std::int64_t>(motion.variableCount()) + (hasTimecode ? 11 : 5);
  std::int64_t maxTagBytes = 0;
  for (int i = 0; i < motion.frameCount(); ++i) {
    maxTagBytes = std::max(maxTagBytes, binaryTagBytes(motion.frameAt(i)));
  }
  // With 10 variables, timecodes and at most 5 tag bytes, the size is 40 + 11 + 5 + 3 = 59;
  // without any tags it is 40 + 11 + 2 = 53. The tagged form is one byte larger than
  // writeFrameBinary fills, and that byte goes out as zero padding.
  return maxTagBytes > 0 ? base + maxTagBytes + 3 : base + 2;
}

// --- Writing -----------------------------------------------------------------------------------

bool writeFrameBinary(const BaFrame& frame, std::ostream& os, int recordSize, bool hasTimecode) {
  // A frame without its own timecode still writes the exists byte, as 0, when the motion has
  // timecodes. The five fields are then left out and the values follow directly.
  const bool withTimecode = hasTimecode && frame.hasMasterTimecode();
  const std::int64_t tagBytes = binaryTagBytes(frame);
  const int tagCount = frame.tags ? frame.tags->count() : 0;
  // Adds up exactly what the code below stores: id, optional timecode part, values, 3 bytes for
  // length and count, and the tags. Comparing it with recordSize first keeps p inside the record.
  const std::int64_t needed = 4 + (hasTimecode ? 1 : 0) + (withTimecode ? 5 : 0) +
                              4 * static_cast<std::int64_t>(frame.valueCount()) + 3 + tagBytes;
  // The tag limits follow from the field widths: the count goes into one byte, and 1 + 65534 is
  // the largest length that fits in 16 bits.
  if (recordSize < 0 || needed > recordSize || tagCount > kBaMaxBinaryTags ||
      tagBytes > kBaMaxBinaryTagBytes) {
    return false;
  }
  // Zero-filled up front, so whatever the frame does not use is already the padding.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(recordSize), 0);
  std::uint8_t* p = record.data();
  putU32(p, static_cast<std::uint32_t>(frame.frame));
  p += 4;
  if (hasTimecode) {
    *p++ = withTimecode ? 1 : 0;
    if (withTimecode) {
      BtTimecode tc;
      BtUnpackTimecode(frame.masterTimecode, tc);
      for (int field : {tc.hour, tc.minute, tc.second, tc.frame, tc.rate}) {
        *p++ = static_cast<std::uint8_t>(field);
      }
    }
  }
  for (int i = 0; i < frame.valueCount(); ++i) {
    putU32(p, std::bit_cast<std::uint32_t>(frame.value(i)));
    p += 4;
  }
  putU16(p, static_cast<std::uint16_t>(1 + tagBytes));
  p += 2;
  *p++ = static_cast<std::uint8_t>(tagCount);
  if (frame.tags) {
    frame.tags->forEach([&](const BaTagEntry& entry) {
      // Key first, then value, each closed by a NUL. A null string writes just the NUL, matching
      // what binaryTagBytes counted.
      for (const BtStr* text : {&entry.key, &entry.value}) {
        const int n = text->isNull() ? 0 : text->length();
        if (n > 0) std::memcpy(p, text->c_str(), static_cast<std::size_t>(n));
        p += n;
        *p++ = 0;
      }
    });
  }
  os.write(reinterpret_cast<const char*>(record.data()), recordSize);
  return !os.fail();
}

bool writeMotionBinary(const BaMotion& motion, std::ostream& os, ErrorChain* chain) {
  if (chain == nullptr) chain = &globalErrorChain;
  // Checked before the first byte goes out, so a refused motion leaves the stream untouched.
  if (!checkMotionWritable(motion, kBaBinaryFile, chain, true)) return false;
  const bool hasTimecode = motion.hasTimecode(kBaMasterStream);
  const int recordSize = static_cast<int>(binaryRecordSize(motion));

  // The length of the first block: two 4-byte counts.
  writeU32(os, 8);
  writeU32(os, static_cast<std::uint32_t>(motion.frameCount()));
  writeU32(os, static_cast<std::uint32_t>(motion.variableCount()));
  std::string tagText;
  for (const auto& [key, value] : motion.tags()) {
    tagText += key.c_str();
    tagText += ':';
    tagText += value.c_str();
    tagText += '\n';
  }
  // 5 is the timecode flag plus the 4-byte record size, and the last 1 is the closing NUL. The
  // text "a:b\n" gives 5 + 4 + 1 = 10.
  writeU32(os, static_cast<std::uint32_t>(5 + tagText.size() + 1));
  os.put(hasTimecode ? 1 : 0);
  writeU32(os, static_cast<std::uint32_t>(recordSize));
  os.write(tagText.data(), static_cast<std::streamsize>(tagText.size()));
  os.put('\0');
  // Stream errors stay set until cleared, so this one test covers all the writes above it.
  if (!os) {
    pushError(chain, "Unable to write stats.");
    return false;
  }
  for (int i = 0; i < motion.frameCount(); ++i) {
    const BaFrame& frame = motion.frameAt(i);
    if (!writeFrameBinary(frame, os, recordSize, hasTimecode) || !os) {
      pushErrorf(chain, "Unable to write frame %d.", frame.frame);
      return false;
    }
  }
  return true;
}

// --- Reading ------------------------------------------------------------------------------------

BaBinaryRecordReader::BaBinaryRecordReader(int variableCount, bool hasTimecode, int recordSize)
    : variableCount_(variableCount), hasTimecode_(hasTimecode), recordSize_(recordSize) {}

bool BaBinaryRecordReader::readRecord(std::istream& is) {
  // Takes the full record whatever it contains, padding included, which leaves the stream at the
  // start of the next record even if the contents are refused later.
  return recordSize_ >= 0 && readBytes(is, buffer_, static_cast<std::uint32_t>(recordSize_));
}

bool BaBinaryRecordReader::read(std::istream& is, BaFrame* frame) {
  // Cleared before reading, so a short read also leaves an empty frame and a reused one carries
  // nothing over.
  if (frame != nullptr) frame->clear();
  if (!readRecord(is)) return false;
  return parseRecord(buffer_, variableCount_, hasTimecode_, frame);
}

int BaBinaryRecordReader::readFrameNumber(std::istream& is) {
  // 0 can stand for failure because frame numbers in a file start at 1. The number returned has
  // not been checked against the allowed range, unlike in read().
  if (!readRecord(is)) return 0;
  if (buffer_.size() < 4) {
    pushGlobalError("Unable to read frame id.");
    return 0;
  }
  return static_cast<int>(getU32(buffer_.data()));
}

bool readFrameBinary(BaFrame& frame, std::istream& is, int variableCount, bool hasTimecode,
                     int recordSize) {
  return BaBinaryRecordReader(variableCount, hasTimecode, recordSize).read(is, &frame);
}

bool validateFrameBinary(std::istream& is, int variableCount, bool hasTimecode, int recordSize) {
  return BaBinaryRecordReader(variableCount, hasTimecode, recordSize).read(is, nullptr);
}

int readFrameNumberBinary(std::istream& is, int recordSize) {
  // Only the record size matters for fetching the id, so the other two arguments are placeholders.
  return BaBinaryRecordReader(0, false, recordSize).readFrameNumber(is);
}

bool readBinaryStats(std::istream& is, BaBinaryStats& stats, bool secondBlock) {
  std::vector<std::uint8_t> block;
  const auto failStats = [](const char* message) {
    if (message != nullptr) pushGlobalError(message);
    pushGlobalError("Unable to read stats.");
    return false;
  };
  if (!readBlock(is, block)) return failStats("Unexpected end of file.");
  // Two size tests in a row so that the message names the first field that is missing. A longer
  // block is accepted and its extra bytes are ignored.
  if (block.size() < 4) return failStats("Unable to read number of frames.");
  if (block.size() < 8) return failStats("Unable to read number of system variables.");
  stats.frames = getU32(block.data());
  const std::uint32_t variables = getU32(block.data() + 4);
  // Checked before the cast to int, and low enough that the record size arithmetic stays in range.
  if (variables > kBaMaxBinaryVariables) {
    pushGlobalErrorf("Invalid number of variables (%u) in the motion.", variables);
    return failStats(nullptr);
  }
  stats.variables = static_cast<int>(variables);
  if (!secondBlock) return true;

  const auto failExtra = [](const char* message) {
    if (message != nullptr) pushGlobalError(message);
    pushGlobalError("Unable to read extra stats.");
    return false;
  };
  if (!readBlock(is, block)) return failExtra("Unexpected end of file.");
  if (block.empty()) return failExtra("Unable to read existence of timecode.");
  // 5 bytes are the timecode flag and the record size; the tag text starts right after them.
  if (block.size() < 5) return failExtra("Unable to read frame size.");
  stats.hasTimecode = block[0] != 0;
  const std::uint32_t recordSize = getU32(block.data() + 1);
  if (recordSize > kBaMaxBinaryRecordSize) {
    pushGlobalErrorf("Invalid frame size %u.", recordSize);
    return failExtra(nullptr);
  }
  stats.recordSize = static_cast<int>(recordSize);
  const auto textBegin = block.begin() + 5;
  const auto nul = std::find(textBegin, block.end(), std::uint8_t{0});
  // Set before the text is parsed, so that readMotionBinary can tell a refused tag text from an
  // absent one.
  stats.hasTagText = nul != block.end();
  if (stats.hasTagText) {
    const std::string text(textBegin, nul);
    BtISStream in(text.c_str());
    // Leaves without the "extra stats" message that the other failures of this block add.
    if (!readMotionTags(in, stats.tags)) return false;
  }
  return true;
}

bool readMotionBinary(BaMotion& motion, std::istream& is, float skipFraction) {
  motion.clear();
  BaBinaryStats stats;
  if (!readBinaryStats(is, stats, true)) {
    // The block did hold a tag text but it was refused, so the motion's tags are emptied rather
    // than left as they were.
    if (stats.hasTagText) motion.setTags(BaMotion::TagMap());
    return false;
  }
  motion.setVariableCount(stats.variables);
  if (stats.hasTagText) motion.setTags(stats.tags);

  BaBinaryRecordReader reader(stats.variables, stats.hasTimecode, stats.recordSize);
  BaFrameSelection selection(skipFraction);
  BaFrameCollector collector;
  // The 64-bit position can reach any 32-bit frame count the file states. A count of 0 skips the
  // loop and gives a motion without frames.
  for (std::int64_t position = 0; position < stats.frames; ++position) {
    if (selection.takes(position)) {
      auto frame = std::make_unique<BaFrame>();
      if (!reader.read(is, frame.get())) {
        collector.reportReadFailure();
        motion.clear();
        return false;
      }
      if (!collector.store(std::move(frame)) || collector.canceled()) {
        motion.clear();
        return false;
      }
    } else if (!reader.read(is, nullptr)) {
      pushGlobalError("Unable to skip sample.");
      motion.clear();
      return false;
    }
    // Looks ahead after a complete record, so a file with fewer frames than stated ends quietly
    // here. Without this the next read would fail and discard everything.
    if (is.peek() == std::char_traits<char>::eof()) break;
  }
  // Frames reach the motion only now, so the failure paths above have none to undo.
  collector.moveInto(motion);
  // Runs once all frames are in place, because the records carry no timecode fraction.
  motion.stripeAllTimecodeFractions();
  return true;
}
