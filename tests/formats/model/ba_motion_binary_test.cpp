/*
 * Checks the binary motion format in both directions against bytes built by hand, so that a
 * mistake shared by reader and writer cannot cancel out. A file is two text lines, a block with
 * the counts, a block with the timecode flag, record size and motion tags, and then records of one
 * fixed size. The Bytes builder and head put such files together, saved and readBytes run the real
 * writer and reader, and the tests compare bytes, motions and the messages on the global chain.
 * Later tests go through damaged input, tolerated oddities, size limits and the functions for
 * single records.
 */
#include "formats/model/ba_motion_binary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "formats/model/ba_motion_file.h"
#include "formats/model/ba_motion_text.h"
#include "motion_test_support.h"

namespace ba_motion_binary_test {

namespace {

using motion_test::ChainTest;
using motion_test::frameNumbers;
using motion_test::messages;
using motion_test::packed;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* const kHeader = "Kel System Variable File Binary\nv1.00\n";

// Big-endian bytes written out by hand.
class Bytes {
 public:
  // Only the low 8 bits survive the cast, so wider values have to be split by the callers below.
  // Returning the object lets a record be written as one chain.
  Bytes& u8(int v) {
    s_ += static_cast<char>(v);
    return *this;
  }
  Bytes& u16(int v) { return u8(v >> 8).u8(v & 0xFF); }
  Bytes& u32(std::uint32_t v) {
    return u8(v >> 24).u8((v >> 16) & 0xFF).u8((v >> 8) & 0xFF).u8(v & 0xFF);
  }
  // Adds the characters without a terminator. Text with a NUL inside must come as a std::string
  // built with an explicit length, or it ends at the first NUL.
  Bytes& text(const std::string& t) {
    s_ += t;
    return *this;
  }
  Bytes& zeros(int n) {
    s_.append(static_cast<std::size_t>(n), '\0');
    return *this;
  }
  Bytes& add(const Bytes& other) {
    s_ += other.s_;
    return *this;
  }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// Header, block 1 and block 2 (no tags).
Bytes head(std::uint32_t frames, std::uint32_t variables, int hasTimecode,
           std::uint32_t recordSize) {
  // Block 1 is 8 bytes: two 4-byte counts. Block 2 is 6 bytes: the timecode flag, the 4-byte
  // record size and a single NUL, which is an empty tag text.
  Bytes b;
  b.text(kHeader).u32(8).u32(frames).u32(variables).u32(6).u8(hasTimecode).u32(recordSize).u8(0);
  return b;
}

// The result of the motion writer is not checked here. A refusal shows as missing bytes and as a
// message on the global chain.
std::string saved(const BaMotion& motion) {
  std::ostringstream out;
  EXPECT_TRUE(writeSysVarFileHeader(out, kBaBinaryFile, &globalErrorChain));
  writeMotionBinary(motion, out, &globalErrorChain);
  return out.str();
}

// Goes through the general stream reader, so the bytes must begin with the header lines. A skip
// fraction of 0 keeps every record.
bool readBytes(BaMotion& motion, const std::string& bytes, float skipFraction = 0.0f) {
  std::istringstream in(bytes);
  return readMotionStream(motion, in, skipFraction);
}

// Two frames, a master timecode on the second, a tag on the first and a
// motion tag: every part of the layout.
BaMotion sampleMotion() {
  BaMotion motion;
  BaFrame first(1, {1.0f, -2.0f});
  BaTagList::set(first.tags, "a", "bc");
  motion.insertFrame(first);
  BaFrame third(3, {0.0f, 0.5f});
  third.setTimecode("master", packed(10, 0, 0, 12, 30), 0.0f);
  motion.insertFrame(third);
  // The frame rate shows up in the file as the motion tag FRAME_RATE, which is why the hand-built
  // block 2 contains that line.
  motion.setFrameRate(120.0f);
  motion.setFileType(kBaBinaryFile);
  return motion;
}

// Block 2 is 1 flag byte, 4 for the record size, 22 of tag text and a NUL: 28. Frame 1 takes 4 + 1
// + 8 + 2 + 1 + 5 = 21 bytes and frame 3, with 5 timecode bytes but no tags, also 21; zeros fill
// both up to 27. The length before the tags includes the count byte, so it is 6 for "a=bc" and 1
// for no tags.
Bytes sampleBytes() {
  Bytes b;
  b.text(kHeader);
  b.u32(8).u32(2).u32(2);                                         // block 1
  b.u32(28).u8(1).u32(27).text("FRAME_RATE:120.000000\n").u8(0);  // block 2
  // frame 1: no timecode, values 1.0 and -2.0, tag a=bc, 6 padding bytes
  b.u32(1)
      .u8(0)
      .u32(0x3F800000)
      .u32(0xC0000000)
      .u16(6)
      .u8(1)
      .text(std::string("a\0bc\0", 5))
      .zeros(6);
  // frame 3: 10:00:00:12 at 30, values 0.0 and 0.5, no tags, 6 padding bytes
  b.u32(3).u8(1).u8(10).u8(0).u8(0).u8(12).u8(30).u32(0).u32(0x3F000000).u16(1).u8(0).zeros(6);
  return b;
}

class BaMotionBinaryTest : public ChainTest {};

// The record size is one for the whole file and has to cover both the timecode and the largest tag
// block, even though no single frame here has both.
TEST_F(BaMotionBinaryTest, WrittenBytesAreBigEndianAsLaidOut) {
  const BaMotion motion = sampleMotion();
  EXPECT_EQ(binaryRecordSize(motion), 27);
  EXPECT_EQ(saved(motion), sampleBytes().str());
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(BaMotionBinaryTest, HandBuiltBytesReadAsTheMotion) {
  BaMotion motion;
  ASSERT_TRUE(readBytes(motion, sampleBytes().str()));
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_EQ(motion, sampleMotion());
  EXPECT_EQ(motion.fileType(), kBaBinaryFile);
  EXPECT_EQ(motion.tag("FRAME_RATE"), "120.000000");
  // The file-wide flag says that timecodes occur, but whether a frame has one is decided by the
  // byte in its own record.
  EXPECT_FALSE(motion.frameAt(0).hasMasterTimecode());
  EXPECT_EQ(motion.frameAt(1).masterTimecode, packed(10, 0, 0, 12, 30));
}

TEST_F(BaMotionBinaryTest, RecordSizes) {
  BaMotion plain;
  plain.insertFrame(BaFrame(1, {1.0f, 2.0f}));
  // The 15 bytes are frame id 4, two values 8, tag block length 2 and tag count 1. Without any
  // timecode in the motion the records have no exists byte.
  EXPECT_EQ(binaryRecordSize(plain), 4 * 2 + 5 + 2);
  // After the header come block 1 with its length (4 + 8), the length of block 2, its 6 bytes and
  // one record.
  EXPECT_EQ(saved(plain).size(), std::strlen(kHeader) + 12 + 4 + 6 + 15);

  BaMotion tagged(plain);
  BaTagList::set(tagged.frameAt(0).tags, "a", "bc");
  // The tag's text with its two NULs is 5 bytes, but the record size grows by 6.
  EXPECT_EQ(binaryRecordSize(tagged), binaryRecordSize(plain) + 6);

  BaMotion timed(plain);
  timed.insertFrame(BaFrame(2, {0.0f, 0.0f}));
  timed.frameAt(1).setTimecode("master", packed(0, 0, 0, 1, 25), 0.0f);
  // One frame with a timecode makes every record 6 bytes longer: the exists byte and 5 bytes for
  // hour, minute, second, frame and rate.
  EXPECT_EQ(binaryRecordSize(timed), 4 * 2 + 11 + 2);
  // Frame 1 has no timecode: exists 0 and its values at offset 5.
  const std::string bytes = saved(timed);
  // Skips the header, block 1 with its length, and block 2 with its length. The frame id fills the
  // first 4 bytes of the record, so the exists byte is at offset 4. The space saved by the absent
  // timecode goes to the end as padding.
  const std::size_t record1 = std::strlen(kHeader) + 12 + 4 + 6;
  EXPECT_EQ(bytes[record1 + 4], '\0');
  EXPECT_EQ(bytes.substr(record1 + 5, 4), std::string("\x3F\x80\x00\x00", 4));
}

TEST_F(BaMotionBinaryTest, RoundTripKeepsBitPatternsTagsAndRates) {
  BaMotion motion;
  // The smallest denormal, negative zero and a third would each change if values went through text
  // or were normalised on the way.
  BaFrame frame(2, {std::numeric_limits<float>::denorm_min(), -0.0f, 1.0f / 3.0f});
  BaTagList::set(frame.tags, "with blanks", "line\nbreak");
  BaTagList::set(frame.tags, "", "empty key");
  frame.setTimecode("video", packed(23, 59, 59, 29, 0), 0.0f);
  motion.insertFrame(frame);
  // Ten million is the highest frame id the reader takes; ReaderErrors shows the next one being
  // refused.
  motion.insertFrame(BaFrame(10000000, {5.0f, 6.0f, 7.0f}));
  motion.setTimecodeRate(30.0f);
  motion.setFileType(kBaBinaryFile);
  const std::string bytes = saved(motion);
  BaMotion back;
  ASSERT_TRUE(readBytes(back, bytes));
  // Reading stripes every stream: the video tag's fraction is rewritten.
  BaMotion expected(motion);
  // The video timecode was saved with fraction 0 and comes back as 29.5000, so the expected motion
  // needs the same striping before it can be compared.
  expected.stripeAllTimecodeFractions();
  EXPECT_EQ(BaTagList::find(expected.frameAt(0).tags.get(), "$$tc_video"), "23:59:59:29.5000");
  EXPECT_EQ(back, expected);
  // Frame equality treats -0.0 and 0.0 as the same, so the sign needs a check of its own.
  EXPECT_EQ(std::signbit(back.frameAt(0).value(1)), true);
  // Striping has been applied by the first read, so a second round trip must change nothing, down
  // to the bytes.
  const std::string again = saved(back);
  BaMotion backAgain;
  ASSERT_TRUE(readBytes(backAgain, again));
  EXPECT_EQ(backAgain, back);
  EXPECT_EQ(saved(backAgain), again);

  // Kept apart from the motion above because a frame with a NaN is unequal even to its copy.
  BaMotion nan;
  nan.insertFrame(BaFrame(1, {std::numeric_limits<float>::quiet_NaN()}));
  BaMotion nanBack;
  ASSERT_TRUE(readBytes(nanBack, saved(nan)));
  EXPECT_TRUE(std::isnan(nanBack.frameAt(0).value(0)));
}

TEST_F(BaMotionBinaryTest, ReaderErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> chain;  // newest first
  };
  // One record of recordSize 15 (2 variables, no timecode) after the blocks.
  const auto record = [](std::uint32_t number) {
    // Frame id 4, two values 8, tag block length 2 and tag count 1 make the 15 bytes stated in the
    // head calls that use it.
    return Bytes().u32(number).u32(0).u32(0).u16(1).u8(0);
  };
  // Most damaged records state a size that ends inside a field. "Timecode cut short" has 7 bytes:
  // id 4, exists 1, hour and minute, so the second is missing. Huge sizes come with little data
  // and must end in an error, not in a read past the input. A frame id is read as signed, so
  // 0xFFFFFFFF is reported as -1, while the variable count is reported unsigned. Trouble in the
  // first record gets another outer message than in later ones, which name the last frame read.
  const Case cases[] = {
      {"no block 1",
       Bytes().text(kHeader).u8(0).str(),
       {"E Unable to read stats.", "E Unexpected end of file."}},
      {"block 1 cut short",
       Bytes().text(kHeader).u32(100).u32(1).u32(2).str(),
       {"E Unable to read stats.", "E Unexpected end of file.", "E Error reading 100 bytes."}},
      {"block 1 of 3 bytes",
       Bytes().text(kHeader).u32(3).u8(0).u8(0).u8(1).str(),
       {"E Unable to read stats.", "E Unable to read number of frames."}},
      {"block 1 of 6 bytes",
       Bytes().text(kHeader).u32(6).u32(1).u16(0).str(),
       {"E Unable to read stats.", "E Unable to read number of system variables."}},
      {"too many variables",
       Bytes().text(kHeader).u32(8).u32(1).u32(0xFFFFFFFF).str(),
       {"E Unable to read stats.", "E Invalid number of variables (4294967295) in the motion."}},
      {"no block 2",
       Bytes().text(kHeader).u32(8).u32(1).u32(2).str(),
       {"E Unable to read extra stats.", "E Unexpected end of file."}},
      {"huge block 2",
       Bytes().text(kHeader).u32(8).u32(1).u32(2).u32(0xFFFFFFF0).u8(1).str(),
       {"E Unable to read extra stats.", "E Unexpected end of file.",
        "E Error reading 4294967280 bytes."}},
      {"empty block 2",
       Bytes().text(kHeader).u32(8).u32(1).u32(2).u32(0).str(),
       {"E Unable to read extra stats.", "E Unable to read existence of timecode."}},
      {"block 2 of 3 bytes",
       Bytes().text(kHeader).u32(8).u32(1).u32(2).u32(3).u8(0).u16(0).str(),
       {"E Unable to read extra stats.", "E Unable to read frame size."}},
      {"huge record size",
       head(1, 2, 0, 0x80000000).str(),
       {"E Unable to read extra stats.", "E Invalid frame size 2147483648."}},
      {"tag text readTag refuses",
       Bytes().text(kHeader).u32(8).u32(0).u32(2).u32(10).u8(0).u32(15).text("BAD\n").u8(0).str(),
       {"E No ':' or '{' following tag 'BAD'."}},
      {"frame id 0",
       head(1, 2, 0, 15).add(record(0)).str(),
       {"E Unable to read first frame.", "E Invalid frame id 0."}},
      {"frame id beyond the range",
       head(1, 2, 0, 15).add(record(10000001)).str(),
       {"E Unable to read first frame.", "E Invalid frame id 10000001."}},
      {"negative frame id",
       head(1, 2, 0, 15).add(record(0xFFFFFFFF)).str(),
       {"E Unable to read first frame.", "E Invalid frame id -1."}},
      {"record cut short",
       head(1, 2, 0, 15).u32(1).u32(0).str(),
       {"E Unable to read first frame.", "E Error reading 15 bytes."}},
      {"huge record with little data",
       head(3, 2, 0, 2000000000).add(record(1)).str(),
       {"E Unable to read first frame.", "E Error reading 2000000000 bytes."}},
      {"record of 3 bytes",
       head(1, 2, 0, 3).u8(0).u8(0).u8(1).str(),
       {"E Unable to read first frame.", "E Unable to read frame id."}},
      {"no exists byte",
       head(1, 2, 1, 4).u32(1).str(),
       {"E Unable to read first frame.", "E Unable to read existence of timecode."}},
      {"timecode cut short",
       head(1, 0, 1, 7).u32(1).u8(1).u8(10).u8(0).str(),
       {"E Unable to read first frame.", "E Unable to read timecode (second)."}},
      {"no rate byte",
       head(1, 0, 1, 9).u32(1).u8(1).u8(10).u8(0).u8(0).u8(0).str(),
       {"E Unable to read first frame.", "E Unable to read timecode (frame_rate)."}},
      {"hour 24",
       head(1, 0, 1, 13).u32(1).u8(1).u8(24).u8(0).u8(0).u8(0).u8(30).u16(1).u8(0).str(),
       {"E Unable to read first frame.", "E Invalid timecode in frame 1."}},
      {"frame 157",
       head(1, 0, 1, 13).u32(1).u8(1).u8(1).u8(0).u8(0).u8(157).u8(0).u16(1).u8(0).str(),
       {"E Unable to read first frame.", "E Invalid timecode in frame 1."}},
      {"values cut short",
       head(1, 2, 0, 8).u32(1).u32(0).str(),
       {"E Unable to read first frame.", "E Unable to read sys var value."}},
      {"tag length 0",
       head(1, 0, 0, 6).u32(1).u16(0).str(),
       {"E Unable to read first frame.", "E Unable to read the number of tag values."}},
      {"tag key without NUL",
       head(1, 0, 0, 9).u32(1).u16(3).u8(1).text("ab").str(),
       {"E Unable to read first frame.", "E Unable to read the tag."}},
      {"tag value without NUL",
       head(1, 0, 0, 10).u32(1).u16(4).u8(1).text(std::string("a\0b", 3)).str(),
       {"E Unable to read first frame.", "E Unable to read the tag value."}},
      {"duplicate frame",
       head(2, 2, 0, 15).add(record(4)).add(record(4)).str(),
       {"E Duplicate frame #4 in file."}},
      {"second record bad",
       head(2, 2, 0, 15).add(record(4)).add(record(0)).str(),
       {"E Unable to read frame.  Last successfully read frame was 4.", "E Invalid frame id 0."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    BaMotion motion;
    // Gives the motion old content, so the final check shows that a failed read empties it and
    // does not just leave it untouched.
    motion.insertFrame(BaFrame(99, {0.0f}));
    EXPECT_FALSE(readBytes(motion, c.bytes));
    EXPECT_EQ(messages(), c.chain);
    EXPECT_TRUE(motion.isEmpty());
  }
}

TEST_F(BaMotionBinaryTest, AcceptedVariants) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> frames;
    std::vector<std::string> tags;  // of the first frame
  };
  // Here the sizes disagree but the record is still usable. In the first case the tag block claims
  // 9 bytes while only 3 of the 9-byte record are left, so the tags are dropped without a message.
  // A stated count of 1000000 frames is no promise: reading stops quietly when the data ends after
  // a whole record. Extra bytes in block 1, here the value 77, are skipped by its stated length.
  const Case cases[] = {
      {"tag block longer than the record: no tags",
       head(1, 0, 0, 9).u32(1).u16(9).u8(1).text(std::string("a\0", 2)).str(),
       {1},
       {}},
      {"fewer than 2 bytes after the values: no tags",
       head(1, 1, 0, 9).u32(1).u32(0).u8(7).str(),
       {1},
       {}},
      {"count 0 with a tag block",
       head(1, 0, 0, 11).u32(1).u16(5).u8(0).text(std::string("a\0b\0", 4)).str(),
       {1},
       {}},
      {"two tags",
       head(1, 0, 0, 15).u32(1).u16(9).u8(2).text(std::string("a\0b\0c\0d\0", 8)).str(),
       {1},
       {"a=b", "c=d"}},
      {"exists 0 in a file with timecodes",
       head(1, 0, 1, 8).u32(2).u8(0).u16(1).u8(0).str(),
       {2},
       {}},
      {"more frames stated than stored", head(1000000, 0, 0, 7).u32(5).u16(1).u8(0).str(), {5}, {}},
      {"block 1 longer than 8 bytes",
       Bytes()
           .text(kHeader)
           .u32(12)
           .u32(1)
           .u32(0)
           .u32(77)
           .u32(6)
           .u8(0)
           .u32(7)
           .u8(0)
           .u32(8)
           .u16(1)
           .u8(0)
           .str(),
       {8},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    BaMotion motion;
    EXPECT_TRUE(readBytes(motion, c.bytes));
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_EQ(frameNumbers(motion), c.frames);
    std::vector<std::string> tags;
    // The frame's tag pointer is null when its record gave no tags, so it is tested before use.
    if (motion.frameCount() > 0 && motion.frameAt(0).tags) {
      motion.frameAt(0).tags->forEach([&](const BaTagEntry& e) {
        tags.push_back(std::string(e.key.c_str()) + "=" + e.value.c_str());
      });
    }
    EXPECT_EQ(tags, c.tags);
  }
}

// A block 2 of 5 bytes ends after the record size and says nothing about tags, so those already in
// the motion stay. With 6 bytes there is an empty tag text, which replaces them with none.
TEST_F(BaMotionBinaryTest, BlockTwoWithoutNulKeepsTheMotionTags) {
  BaMotion motion;
  motion.setTag("KEPT", "yes");
  const std::string bytes = Bytes().text(kHeader).u32(8).u32(0).u32(0).u32(5).u8(0).u32(7).str();
  ASSERT_TRUE(readBytes(motion, bytes));
  EXPECT_EQ(motion.tag("KEPT"), "yes");
  const std::string withTags =
      Bytes().text(kHeader).u32(8).u32(0).u32(0).u32(6).u8(0).u32(7).u8(0).str();
  ASSERT_TRUE(readBytes(motion, withTags));
  EXPECT_TRUE(motion.tags().empty());
}

// With a fraction of 0.5 every second record is passed over, so of frames 1 to 6 the reader keeps
// 1, 3 and 5.
TEST_F(BaMotionBinaryTest, DecimationAndSkippedRecords) {
  Bytes good = head(6, 0, 0, 7);
  for (int n = 1; n <= 6; ++n) good.u32(n).u16(1).u8(0);
  BaMotion motion;
  ASSERT_TRUE(readBytes(motion, good.str(), 0.5f));
  EXPECT_EQ(frameNumbers(motion), std::vector<int>({1, 3, 5}));

  Bytes bad = head(3, 0, 0, 7);
  // The bad id 0 is in the second record, which is one to be skipped. Skipped records are still
  // checked, and the error discards frame 1 as well.
  bad.u32(1).u16(1).u8(0).u32(0).u16(1).u8(0).u32(3).u16(1).u8(0);
  EXPECT_FALSE(readBytes(motion, bad.str(), 0.5f));
  EXPECT_THAT(messages(), ElementsAre("E Unable to skip sample.", "E Invalid frame id 0."));
  EXPECT_TRUE(motion.isEmpty());
}

TEST_F(BaMotionBinaryTest, CancelEmptiesTheMotion) {
  // The reader has to ask the callback at some point within these 25 records; once it answers
  // true, frames already read are thrown away too.
  Bytes bytes = head(25, 0, 0, 7);
  for (int n = 1; n <= 25; ++n) bytes.u32(n).u16(1).u8(0);
  cancelCallback = [](void*) { return true; };
  BaMotion motion;
  EXPECT_FALSE(readBytes(motion, bytes.str()));
  EXPECT_THAT(messages(), ElementsAre("E Canceled."));
  EXPECT_TRUE(motion.isEmpty());
}

TEST_F(BaMotionBinaryTest, WriterRefusesWhatTheFormCannotHold) {
  struct Case {
    const char* what;
    std::function<void(BaMotion&)> spoil;
    std::string message;
  };
  // The tag limits follow from the field widths: the count is one byte, and the 16-bit block
  // length includes that count byte. A key of 65532 characters with "v" and two NULs takes 65535
  // bytes, which with the count no longer fits. A motion tag ends at its line end, so one inside
  // the value cannot be written.
  const Case cases[] = {
      {"value count", [](BaMotion& m) { m.frameAt(0).setValueCount(3); },
       "E Frame 1 holds 3 values, but the motion has 2 system variables."},
      {"256 tags",
       [](BaMotion& m) {
         for (int k = 0; k < 256; ++k)
           BaTagList::set(m.frameAt(0).tags, std::to_string(k).c_str(), "v");
       },
       "E Frame 1 has 256 tags; a binary motion file holds at most 255."},
      {"a tag block beyond 65535 bytes",
       [](BaMotion& m) { BaTagList::set(m.frameAt(0).tags, std::string(65532, 'k').c_str(), "v"); },
       "E The tags of frame 1 take 65535 bytes; a binary motion file holds at most 65534."},
      {"null tag value",
       [](BaMotion& m) {
         // The pair is appended directly, because setting a null value would remove the key and
         // leave nothing to refuse.
         m.frameAt(0).tags = std::make_unique<BaTagList>();
         m.frameAt(0).tags->append({"k", BtStr()});
       },
       "E Frame 1 has a tag with a null key or value."},
      {"motion tag with a line end", [](BaMotion& m) { m.setTag("K", "a\nb"); },
       "E The motion tag \"K\" cannot be written to a motion file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    BaMotion motion;
    // The first frame fixes the motion at 2 system variables, which the value count case then
    // contradicts.
    motion.insertFrame(BaFrame(1, {1.0f, 2.0f}));
    c.spoil(motion);
    std::ostringstream out;
    EXPECT_FALSE(writeMotionBinary(motion, out, &globalErrorChain));
    // The checks have to come before any output: a refused motion must not leave part of a file
    // behind.
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(messages(), ElementsAre(c.message));
  }
  // 255 tags, or 65534 tag bytes, are the most the form holds.
  for (const bool manyTags : {true, false}) {
    SCOPED_TRACE(manyTags ? "255 tags" : "65534 bytes");
    globalErrorChain.clear();
    BaMotion fits;
    fits.insertFrame(BaFrame(1, {1.0f}));
    if (manyTags) {
      for (int k = 0; k < 255; ++k)
        BaTagList::set(fits.frameAt(0).tags, std::to_string(k).c_str(), "v");
    } else {
      // 65531 characters, "v" and two NULs make 65534 bytes. With the count byte the block length
      // is 65535, the largest a 16-bit field can state.
      BaTagList::set(fits.frameAt(0).tags, std::string(65531, 'k').c_str(), "v");
    }
    BaMotion back;
    ASSERT_TRUE(readBytes(back, saved(fits)));
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_EQ(back, fits);
  }
}

TEST_F(BaMotionBinaryTest, FrameRecordThatDoesNotFitIsNotWritten) {
  std::ostringstream out;
  // Two values without timecode or tags need 15 bytes, so a record size of 10 is refused as a
  // whole and not cut off.
  EXPECT_FALSE(writeFrameBinary(BaFrame(1, {1.0f, 2.0f}), out, 10, false));
  EXPECT_EQ(out.str(), "");
  // With 20 bytes the 15 that are needed fit, and the record is still filled up to its full size,
  // so that the next one starts where the reader expects it.
  EXPECT_TRUE(writeFrameBinary(BaFrame(1, {1.0f, 2.0f}), out, 20, false));
  EXPECT_EQ(out.str().size(), 20u);
}

TEST_F(BaMotionBinaryTest, SingleRecordFunctions) {
  // Two records of 11 bytes each: frame id 4, one value 4, tag block length 2 and tag count 1. The
  // first holds frame 7 with value 2.0, the second frame 9.
  std::istringstream in(
      Bytes().u32(7).u32(0x40000000).u16(1).u8(0).u32(9).u32(0).u16(1).u8(0).str());
  BaFrame frame;
  ASSERT_TRUE(readFrameBinary(frame, in, 1, false, 11));
  EXPECT_EQ(frame, BaFrame(7, {2.0f}));
  // Reads a whole record although only the id is wanted, so the stream is then at the next record,
  // or here at the end.
  EXPECT_EQ(readFrameNumberBinary(in, 11), 9);
  // Failure is returned as 0, which cannot be mistaken for a frame since 0 is not a valid id. The
  // reason is on the global chain.
  EXPECT_EQ(readFrameNumberBinary(in, 11), 0);
  EXPECT_THAT(messages(), ElementsAre("E Error reading 11 bytes."));
  globalErrorChain.clear();
  // The 2 stated bytes can be read in full but are too few for the 4-byte id, so the message
  // differs from the one for missing data.
  std::istringstream shortRecord(Bytes().u8(1).u8(2).str());
  EXPECT_EQ(readFrameNumberBinary(shortRecord, 2), 0);
  EXPECT_THAT(messages(), ElementsAre("E Unable to read frame id."));
  // With no variables and no timecode a record is 7 bytes: id, tag block length and tag count.
  std::istringstream valid(Bytes().u32(3).u16(1).u8(0).str());
  EXPECT_TRUE(validateFrameBinary(valid, 0, false, 7));
}

}  // namespace

}  // namespace ba_motion_binary_test
