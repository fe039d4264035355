/*
 * Tests reading raw data files one frame at a time, in text and binary form, with the whole-file
 * reader BhRawData as the reference. Frames are reached in three ways: through an index
 * (buildFrameIndex, then seekRawDataFrame), in file order (a frame header, then its data read or
 * skipped), and by a forward search from the file header. Most of these calls report failure
 * through globalErrorChain, so tests compare its complete message list and clear it before
 * provoking the next failure. Input is put together from strings and small byte helpers, and
 * written to a scratch directory where a real file is needed.
 */
#include "formats/capture/bh_raw_data_random.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/capture/bh_raw_data.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace bh_raw_data_random_test {

namespace {

const std::string kDataDir = std::string(NADLET_TEST_DATA_DIR) + "/capture/";

// The chain oldest first; warnings carry a "WARNING: " prefix.
std::vector<std::string> messages() {
  // In this order the cause precedes the messages that callers add to it. Warnings are listed too,
  // so a comparison with an empty list rules them out as well as errors.
  return nadlet_test::chainTexts(globalErrorChain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::warningPrefixed);
}
using Messages = std::vector<std::string>;

// --- Binary building blocks (little-endian) ---------------------------------------
std::string u8(unsigned v) { return std::string(1, static_cast<char>(v)); }
// Low byte first: 1344 is 0x0540 and becomes the bytes 40 05. u32 builds on this by writing its
// low half first.
std::string u16(unsigned v) { return u8(v & 0xFF) + u8((v >> 8) & 0xFF); }
std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
// The 6 is the size of the fields behind it, two bytes of camera count and four of frame count.
std::string binaryHeader(unsigned cameras, std::uint32_t frames) {
  return "Kel Raw Data File Binary\nv1.00\n" + u8(6) + u16(cameras) + u32(frames);
}
// The leading 4 is the size of the header, which here holds nothing but the frame number.
std::string frameHeader(std::uint32_t number) { return u8(4) + u32(number); }
// The size 9 is made up of four bytes of frame number, one byte giving the timecode length, and
// the four timecode bytes. The size is what tells this form from the one without a timecode.
std::string frameHeaderTc(std::uint32_t number, int h, int m, int s, int f) {
  return u8(9) + u32(number) + u8(4) + u8(h) + u8(m) + u8(s) + u8(f);
}
// Coordinates are stored in units of 1/128: 1344 stands for 10.5 and 2592 for 20.25. No glob
// number is stored, unlike in the text form.
std::string glob(unsigned x, unsigned y) { return u16(x) + u16(y); }

// Two cameras; frames 3, 1, 5, 2 in file order (no frame 4); frames 3 and 5
// have timecodes; every camera count from 0 to 2 occurs.
const std::string kTextScrambled =
    "2\n4\n"
    "3 01:02:03:04\n1\n1 10.5000  20.2500 \n0\n"
    "1\n2\n1 1.0000   2.0000  \n2 3.0000   4.0000  \n1\n7 5.5000   6.5000  \n"
    "5 00:00:01:00\n0\n0\n"
    "2\n1\n1 100.0000 200.0000\n0\n";
// The same frames, timecodes and coordinates as in the text above. The glob that the text numbers
// 7 loses that number here, as the binary form has no place for it.
const std::string kBinaryScrambled =
    binaryHeader(2, 4) +
    frameHeaderTc(3, 1, 2, 3, 4) + u16(1) + glob(1344, 2592) + u16(0) +
    frameHeader(1) + u16(2) + glob(128, 256) + glob(384, 512) + u16(1) + glob(704, 832) +
    frameHeaderTc(5, 0, 0, 1, 0) + u16(0) + u16(0) +
    frameHeader(2) + u16(1) + glob(12800, 25600) + u16(0);

// Removes at most one line feed and leaves empty text alone.
std::string withoutFinalLineFeed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Frame number, camera numbers, timecode and globs.
void expectSameFrame(const BhRDFrame& actual, const BhRDFrame& expected) {
  EXPECT_EQ(actual.frame, expected.frame);
  EXPECT_TRUE(actual == expected) << "frame " << expected.frame;
  // The loop below indexes both slots and counts, so they have to agree first. A failed ASSERT
  // leaves this helper alone; the calling test carries on.
  ASSERT_EQ(actual.cameras.count(), expected.cameras.count());
  for (int k = 0; k < actual.cameras.count(); ++k) {
    ASSERT_NE(actual.cameras[k], nullptr);
    // Slot k holds camera k + 1, as camera numbers start at 1.
    EXPECT_EQ(actual.cameras[k]->camera, static_cast<std::uint32_t>(k + 1));
  }
}

// The state a frame must be in after a failed read or search: number 0, no timecode, no cameras.
// Callers pass in frames that held data before, so leftovers would show.
void expectEmptyFrame(const BhRDFrame& frame) {
  EXPECT_EQ(frame.frame, 0u);
  EXPECT_EQ(frame.noTimecode, 1);
  EXPECT_EQ(frame.cameras.count(), 0);
}

// Keeps the tests apart: the error chain and the cancel callback are globals, and a callback left
// in place by one test would cancel the work of later ones.
class RawRandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    globalErrorChain.clear();
    ASSERT_TRUE(dir_.valid());
  }
  void TearDown() override {
    cancelCallback = nullptr;
    globalErrorChain.clear();
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_.file(name);
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before the path is returned. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  nadlet_test::ScratchDir dir_{::testing::TempDir() + "raw_random_test_"};
};

// --- Same frames as the whole-file reader -------------------------------------------

struct FileCase {
  const char* name;
  std::string path;  // a fixture, or empty to write `bytes`
  std::string bytes;
};

// Both formats appear with ordered and scrambled frames. In "0\n2\n2\n1" there are no cameras and
// two frames, so a frame is just its number, and the final 1 is ended by the end of the input.
std::vector<FileCase> sameFrameCases() {
  return {
      {"text fixture", kDataDir + "raw_text_two_frames.raw", ""},
      {"text fixture without final line feed", kDataDir + "raw_text_two_frames_no_lf.raw", ""},
      {"binary fixture", kDataDir + "raw_binary_two_frames.raw", ""},
      {"binary fixture, one frame", kDataDir + "raw_binary_one_frame.raw", ""},
      {"text out of order with a gap", "", kTextScrambled},
      {"text out of order, no final line feed", "", withoutFinalLineFeed(kTextScrambled)},
      {"text, last frame without cameras or line feed", "", "0\n2\n2\n1"},
      {"binary out of order with a gap", "", kBinaryScrambled},
  };
}

TEST_F(RawRandomTest, EveryFrameReadsAsTheWholeFileReaderReadsIt) {
  for (const FileCase& c : sameFrameCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path.empty() ? write("case.raw", c.bytes) : c.path;
    BhRawData whole;
    whole.read(path.c_str());
    ASSERT_EQ(messages(), Messages{});
    ASSERT_GT(whole.heldFrameCount(), 0);
    // This counts slots up to the highest frame number, gaps included: the scrambled data has 5
    // slots but holds 4 frames.
    const int size = whole.frames.count();

    // By index, from the highest number down and back up.
    RawDataRandomReader reader(path.c_str());
    EXPECT_EQ(reader.isBinary(), whole.mode == kBhRawBinary);
    EXPECT_EQ(reader.cameraCount(), static_cast<std::uint32_t>(whole.cameraCount));
    buildFrameIndex(reader);
    ASSERT_EQ(messages(), Messages{});
    EXPECT_EQ(reader.positions().count(), size);
    // Indexing passes over the whole file, yet the reader counts as not having read any frame
    // afterwards.
    EXPECT_EQ(reader.framesRead(), 0);
    // For 5 slots the order is 5 4 3 2 1 1 2 3 4 5, which takes in seeks backwards, forwards and
    // to the frame just read.
    std::vector<int> order;
    for (int n = size; n >= 1; --n) order.push_back(n);
    for (int n = 1; n <= size; ++n) order.push_back(n);
    for (int n : order) {
      BhRDFrame frame;
      const bool found = seekRawDataFrame(reader, n, frame);
      ASSERT_EQ(messages(), Messages{}) << "frame " << n;
      // A gap in the numbering must give false with an empty chain, so a missing frame can be told
      // from a failure.
      ASSERT_EQ(found, whole.frameAt(n) != nullptr) << "frame " << n;
      if (found) expectSameFrame(frame, *whole.frameAt(n));
    }

    // In file order, from the start.
    RawDataRandomReader sequential(path.c_str());
    int held = 0;
    BhRDFrame frame;  // reused: nothing of a frame may stay in the next
    while (sequential.framesRead() < static_cast<std::int32_t>(sequential.frameCount())) {
      sequential.readNextFrame(frame);
      // This assertion also guards the loop: a failed read does not raise framesRead, so without
      // it the loop could run forever.
      ASSERT_EQ(messages(), Messages{});
      ASSERT_NE(whole.frameAt(static_cast<int>(frame.frame)), nullptr);
      expectSameFrame(frame, *whole.frameAt(static_cast<int>(frame.frame)));
      ++held;
    }
    EXPECT_EQ(held, whole.heldFrameCount());

    // By forward search, over a stream and over the file.
    for (int n = 1; n <= size; ++n) {
      // Gaps are left out because the forward search, unlike a seek, reports a missing frame as an
      // error.
      if (whole.frameAt(n) == nullptr) continue;
      // Each search gets a fresh stream, since it begins by reading the file header and then moves
      // forward only.
      std::ifstream in(path, std::ios::binary);
      BhRDFrame searched;
      readRawDataFrame(in, n, searched);
      ASSERT_EQ(messages(), Messages{}) << "frame " << n;
      expectSameFrame(searched, *whole.frameAt(n));
      BhRDFrame fromFile;
      readRawDataFrameFile(path.c_str(), n, fromFile);
      ASSERT_EQ(messages(), Messages{}) << "frame " << n;
      expectSameFrame(fromFile, *whole.frameAt(n));
    }
  }
}

TEST_F(RawRandomTest, IndexOfFramesOneTwoFour) {
  const std::string path = write("gaps.raw", "1\n3\n1\n1\n1 1.0000 1.0000\n2\n0\n4\n2\n"
                                             "1 4.0000 4.0000\n2 4.5000 4.5000\n");
  RawDataRandomReader reader(path.c_str());
  buildFrameIndex(reader);
  ASSERT_EQ(messages(), Messages{});
  // Three frames give four positions, because the index has one entry for each number up to the
  // highest, with frame n at n - 1.
  ASSERT_EQ(reader.positions().count(), 4);
  // Zero can serve as the mark for a missing frame because the file header occupies the start of
  // the file, so no frame begins at offset 0.
  EXPECT_EQ(std::streamoff(reader.positions()[2]), 0);  // no frame 3

  BhRDFrame frame;
  EXPECT_TRUE(seekRawDataFrame(reader, 4, frame));
  EXPECT_EQ(frame.frame, 4u);
  EXPECT_EQ(frame.globCount(), 2);
  EXPECT_EQ(reader.framesRead(), 4);  // n - 1, then the frame read

  EXPECT_FALSE(seekRawDataFrame(reader, 3, frame));
  EXPECT_EQ(messages(), Messages{});
  expectEmptyFrame(frame);

  // Numbers outside the index, above or below, give a message, whereas the gap at 3 above was
  // silent.
  for (int n : {5, 0, -1}) {
    globalErrorChain.clear();
    EXPECT_FALSE(seekRawDataFrame(reader, n, frame));
    EXPECT_EQ(messages(), Messages{"Frame " + std::to_string(n) + " does not exist."});
  }
  globalErrorChain.clear();
  EXPECT_TRUE(seekRawDataFrame(reader, 1, frame));
  EXPECT_EQ(frame.frame, 1u);
}

TEST_F(RawRandomTest, SequentialReadingThenIndexingStartsFromTheFirstFrame) {
  const std::string path = write("scrambled.raw", kTextScrambled);
  RawDataRandomReader reader(path.c_str());
  BhRDFrame frame;
  reader.readNextFrame(frame);
  EXPECT_EQ(frame.frame, 3u);
  EXPECT_EQ(reader.readFrameHeader(), 1);  // a header waits for its data
  // Indexing drops the pending header and returns to the first frame. The counter restarts too:
  // after the next read framesRead() is 1, not 2.
  buildFrameIndex(reader);
  ASSERT_EQ(messages(), Messages{});
  EXPECT_EQ(reader.positions().count(), 5);
  // The stream stands at the first frame again.
  reader.readNextFrame(frame);
  EXPECT_EQ(frame.frame, 3u);
  EXPECT_EQ(reader.framesRead(), 1);
}

// --- Frame headers, data and skipping --------------------------------------------------

TEST_F(RawRandomTest, FrameHeadersGiveNumberAndTimecode) {
  for (const std::string& bytes : {kTextScrambled, kBinaryScrambled}) {
    std::istringstream in(bytes);
    RawDataRandomReader reader(in);
    ASSERT_EQ(messages(), Messages{});
    EXPECT_EQ(reader.frameCount(), 4u);
    // Listed in file order, and the same for the text and the binary bytes. kBhRawNoTimecode is
    // what a header without a timecode yields.
    const std::uint32_t expected[][2] = {{3, BtPackTimecode(1, 2, 3, 4, 0)},
                                         {1, kBhRawNoTimecode},
                                         {5, BtPackTimecode(0, 0, 1, 0, 0)},
                                         {2, kBhRawNoTimecode}};
    for (const auto& [number, timecode] : expected) {
      std::uint32_t tc = 0;
      EXPECT_EQ(reader.readFrameHeader(&tc), static_cast<int>(number));
      EXPECT_EQ(tc, timecode);
      EXPECT_EQ(reader.currentFrame(), static_cast<int>(number));
      EXPECT_EQ(reader.hasTimecode(), timecode != kBhRawNoTimecode);
      // The data must be consumed before the next header can be read. Skipped frames count as
      // read, hence the total of 4 after the loop.
      reader.skipFrameData();
      ASSERT_EQ(messages(), Messages{});
    }
    EXPECT_EQ(reader.framesRead(), 4);
  }
}

TEST_F(RawRandomTest, ReadingIntoAFrameReplacesItsTimecode) {
  std::istringstream in(kTextScrambled);
  RawDataRandomReader reader(in);
  BhRDFrame frame;
  // Fills the frame with a timecode that frame 1 lacks, so anything kept from frame 3 would show
  // in the checks below. The three globs expected there are two from the first camera and one from
  // the second.
  reader.readNextFrame(frame);  // frame 3, with timecode
  ASSERT_TRUE(frame.hasTimecode());
  ASSERT_EQ(reader.readFrameHeader(), 1);
  reader.readFrameData(frame);
  EXPECT_EQ(messages(), Messages{});
  EXPECT_EQ(frame.frame, 1u);
  EXPECT_FALSE(frame.hasTimecode());
  EXPECT_EQ(frame.globCount(), 3);
}

// A skip ends where a read would, whatever the layout of the numbers.
TEST_F(RawRandomTest, SkippingFollowsTheNumbersNotTheLines) {
  // One camera and two frames. The first frame has two globs: one with 90 spaces inside its line,
  // the other spread over three lines, so counting lines would end the skip in the wrong place.
  // The last glob, "1 1-2", has no space between its coordinates and reads as x = 1, y = -2.
  const std::string text = "1\n2\n1\n2\n1" + std::string(90, ' ') + "10.0000 20.0000\n"
                           "3\n4.0\n5.0e0\n"
                           "2\n1\n1 1-2\n";
  std::istringstream wholeIn(text);
  BhRawData whole;
  whole.readStream(wholeIn);
  ASSERT_EQ(messages(), Messages{});
  // Settles how the whole-file reader takes "1-2" before it is used as the reference.
  ASSERT_EQ(whole.frameAt(2)->cameras[0]->globs[0], (BhRDGlob{1, 1.0f, -2.0f}));

  std::istringstream in(text);
  RawDataRandomReader reader(in);
  ASSERT_EQ(reader.readFrameHeader(), 1);
  reader.skipFrameData();
  EXPECT_EQ(reader.framesRead(), 1);
  BhRDFrame frame;
  reader.readNextFrame(frame);
  ASSERT_EQ(messages(), Messages{});
  expectSameFrame(frame, *whole.frameAt(2));
}

struct SkipCase {
  const char* name;
  std::string bytes;
  Messages messages;
};

TEST_F(RawRandomTest, SkipFailures) {
  // Every input has a readable header for frame 1 and breaks in the data behind it. In the last
  // case two globs need eight bytes and five are present.
  const std::vector<SkipCase> cases = {
      {"text glob count missing", "2\n1\n1\n0\nx", {"Unable to read number of globs.",
                                                    "Unable to read camera data."}},
      {"text negative glob count", "1\n1\n1\n-3\n",
       {"Frame 1, camera 1: invalid number of globs -3.", "Unable to read number of globs.",
        "Unable to read camera data."}},
      {"text glob cut short", "1\n1\n1\n2\n1 1 1\n1 1\n", {"Unable to read glob data.",
                                                           "Unable to read camera data."}},
      {"binary glob count cut short", binaryHeader(1, 1) + frameHeader(1) + u8(1),
       {"Unable to read number of globs.", "Unable to read camera data."}},
      {"binary globs cut short", binaryHeader(1, 1) + frameHeader(1) + u16(2) + glob(1, 1) + u8(0),
       {"Unable to read glob data.", "Unable to read camera data."}},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    std::istringstream in(c.bytes);
    RawDataRandomReader reader(in);
    ASSERT_EQ(reader.readFrameHeader(), 1);
    reader.skipFrameData();
    EXPECT_EQ(messages(), c.messages);
    // A failed skip does not count as a frame read.
    EXPECT_EQ(reader.framesRead(), 0);
  }
}

// Serves the read, file header and index failure tests alike: the input, and the complete list of
// messages it must cause, oldest first.
struct ReadCase {
  const char* name;
  std::string bytes;
  Messages messages;
};

// Read failures of one frame, with the messages of the frame readers.
TEST_F(RawRandomTest, ReadFailures) {
  // Where a camera fails, the messages tell how far the frame got. With four cameras, the first
  // two are empty and the third has x where its y belongs, so camera 2 is named as the last good
  // one. In the last binary case camera 2 announces a glob but ends after its x coordinate.
  const std::vector<ReadCase> cases = {
      {"text frame number missing", "1\n1\n", {"Unable to read frame number."}},
      {"text frame number 0", "1\n1\n0\n0\n", {"Invalid frame number."}},
      {"text frame number -4", "1\n1\n-4\n0\n", {"Invalid frame number."}},
      {"text frame number above the limit", "1\n1\n20000000\n0\n",
       {"Frame 20000000: frame numbers above 10000000 are not supported.",
        "Invalid frame number."}},
      {"text third camera of four fails", "4\n1\n1\n0\n0\n1\n1 1 x\n0\n",
       {"Error reading value for y.", "Unable to read data for glob.",
        "Cannot read data for camera.", "The last successfully read camera was 2.",
        "Unable to read frame 1"}},
      {"binary frame header too short", binaryHeader(1, 1) + u8(2) + u16(1),
       {"Invalid frame header size 2."}},
      {"binary timecode length 3", binaryHeader(1, 1) + u8(9) + u32(1) + u8(3) + u32(0) + u16(0),
       {"Invalid timecode for frame 1"}},
      {"binary camera cut short", binaryHeader(2, 1) + frameHeader(1) + u16(0) + u16(1) + u16(7),
       {"Hit end of file.", "Cannot read Y coordinate.", "Unable to read glob 1",
        "Cannot read camera 2", "Unable to read frame 1"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    std::istringstream in(c.bytes);
    RawDataRandomReader reader(in);
    // The file header is sound in each case, so the messages that follow come from reading the
    // frame.
    ASSERT_EQ(messages(), Messages{});
    BhRDFrame frame;
    reader.readNextFrame(frame);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(reader.framesRead(), 0);
  }
}

TEST_F(RawRandomTest, DataWithoutAHeaderIsRefused) {
  std::istringstream in(kTextScrambled);
  RawDataRandomReader reader(in);
  BhRDFrame frame;
  reader.readFrameData(frame);
  EXPECT_EQ(messages(), Messages{"No raw data frame header has been read."});
  globalErrorChain.clear();
  // Reads a complete frame and so uses up its header. The skip after it finds no header waiting
  // and is refused, which leaves framesRead() at 1.
  reader.readNextFrame(frame);
  reader.skipFrameData();
  EXPECT_EQ(messages(), Messages{"No raw data frame header has been read."});
  EXPECT_EQ(reader.framesRead(), 1);
}

// --- File headers ---------------------------------------------------------------------

TEST_F(RawRandomTest, FileHeaderFailures) {
  const std::vector<ReadCase> cases = {
      {"empty", "", {"Unable to read number of cameras.", "Unable to read raw data statistics."}},
      {"text camera count missing", "x\n",
       {"Unable to read number of cameras.", "Unable to read raw data statistics."}},
      {"text negative camera count", "-1\n1\n",
       {"Invalid number of cameras -1.", "Unable to read number of cameras.",
        "Unable to read raw data statistics."}},
      {"text frame count missing", "2\n",
       {"Unable to read number of frames.", "Unable to read raw data statistics."}},
      {"binary magic wrong", "Kel Raw Data Fish Binary\nv1.00\n" + u8(6) + u16(1) + u32(1),
       {"Invalid datafile header id.", "File is not a a Kel Raw Data file."}},
      {"binary version 2", "Kel Raw Data File Binary\nv2.00\n" + u8(6) + u16(1) + u32(1),
       {"Unsupported datafile version 2.00.  Application uses version 1.00.",
        "File is not a a Kel Raw Data file."}},
      {"binary header size 5", "Kel Raw Data File Binary\nv1.00\n" + u8(5) + u16(1) + u16(1),
       {"Invalid header size.", "Unable to read raw data statistics."}},
      {"binary header cut short", "Kel Raw Data File Binary\nv1.00\n" + u8(6) + u16(1),
       {"Unable to read header information.", "Unable to read raw data statistics."}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    std::istringstream in(c.bytes);
    RawDataRandomReader reader(in);
    EXPECT_EQ(messages(), c.messages);
    // Both counts stay 0 after a failed header, even when one of them was readable, as the camera
    // count in "2\n" is.
    EXPECT_EQ(reader.frameCount(), 0u);
    EXPECT_EQ(reader.cameraCount(), 0u);
    // The forward search stops at the same messages.
    globalErrorChain.clear();
    // The first reader has consumed its stream, so the search needs another one over the same
    // bytes.
    std::istringstream again(c.bytes);
    BhRDFrame frame;
    readRawDataFrame(again, 1, frame);
    EXPECT_EQ(messages(), c.messages);
  }
}

// Frame counts are taken as signed: 0x80000000 is -2147483648 as a 32-bit number and is treated
// like -7, as no frames at all. The data behind the -7 is left unread.
TEST_F(RawRandomTest, DeclaredCountsBelowOneMeanNoFrames) {
  for (const std::string& bytes :
       {std::string("2\n0\n"), std::string("2\n-7\n1\n0\n0\n"), binaryHeader(3, 0x80000000u)}) {
    const std::string path = write("empty.raw", bytes);
    RawDataRandomReader reader(path.c_str());
    EXPECT_EQ(reader.frameCount(), 0u);
    buildFrameIndex(reader);
    EXPECT_EQ(messages(), Messages{});
    EXPECT_EQ(reader.positions().count(), 0);
    BhRDFrame frame;
    // An index of a file without frames is still a valid index, so the message says that the frame
    // does not exist, not that indexing was left out.
    EXPECT_FALSE(seekRawDataFrame(reader, 1, frame));
    EXPECT_EQ(messages(), Messages{"Frame 1 does not exist."});
    globalErrorChain.clear();
  }
}

// --- Forward search ---------------------------------------------------------------------

TEST_F(RawRandomTest, ForwardSearchReportsMissingFrames) {
  const std::string gaps = "1\n3\n1\n0\n2\n0\n4\n1\n1 4.0000 4.0000\n";
  // The file holds frames 1, 2 and 4. The four numbers are a gap, one past the end, one below the
  // first and one above the supported limit of 10000000, and all get the same message.
  for (int n : {3, 9, 0, 10000001}) {
    SCOPED_TRACE(n);
    globalErrorChain.clear();
    std::istringstream in(gaps);
    BhRDFrame frame;
    // A stale number, so that expectEmptyFrame can prove the search cleared the frame.
    frame.frame = 77;
    readRawDataFrame(in, n, frame);
    EXPECT_EQ(messages(), Messages{"Frame " + std::to_string(n) + " does not exist."});
    expectEmptyFrame(frame);
  }
  // Frames beyond the declared count are not read.
  globalErrorChain.clear();
  std::istringstream in("1\n1\n1\n0\n2\n0\n");
  BhRDFrame frame;
  readRawDataFrame(in, 2, frame);
  EXPECT_EQ(messages(), Messages{"Frame 2 does not exist."});
}

// The file order is 3, 1, 5, 2, so meeting a higher number must not end the search for frame 2.
TEST_F(RawRandomTest, ForwardSearchFindsFramesOutOfOrder) {
  std::istringstream in(kTextScrambled);
  BhRDFrame frame;
  readRawDataFrame(in, 2, frame);  // the last frame of the file, after 3 and 5
  EXPECT_EQ(messages(), Messages{});
  EXPECT_EQ(frame.frame, 2u);
  EXPECT_EQ(frame.globCount(), 1);
}

TEST_F(RawRandomTest, ForwardSearchStopsAtAReadError) {
  // Frame 2 has x for its glob count. The search for frame 3 must read through it and therefore
  // ends with the error of frame 2, although frame 3 behind it is sound.
  std::istringstream in("1\n3\n1\n0\n2\nx\n3\n0\n");
  BhRDFrame frame;
  readRawDataFrame(in, 3, frame);
  EXPECT_EQ(messages(), (Messages{"Error reading number of globs for camera.",
                                  "Cannot read data for camera.",
                                  "An error occurred reading the first camera.",
                                  "Unable to read frame 2"}));
  expectEmptyFrame(frame);
}

TEST_F(RawRandomTest, FileFunctionsReportThePath) {
  const std::string missing = dir_.file("missing.raw");
  BhRDFrame frame;
  readRawDataFrameFile(missing.c_str(), 1, frame);
  EXPECT_EQ(messages(), (Messages{"File does not exist.", "Unable to open \"" + missing + "\".",
                                  "Unable to open raw data file \"" + missing + "\"."}));

  globalErrorChain.clear();
  RawDataRandomReader reader(missing.c_str());
  EXPECT_EQ(messages().back(), "Unable to open raw data file \"" + missing + "\".");
  EXPECT_FALSE(reader.hasStream());
  EXPECT_EQ(reader.frameCount(), 0u);
  // With no file open, each operation must add this one message and return, the same for reading,
  // skipping, indexing and seeking.
  const Messages noFile{"No raw data file is open."};
  globalErrorChain.clear();
  EXPECT_EQ(reader.readFrameHeader(), 0);
  EXPECT_EQ(messages(), noFile);
  globalErrorChain.clear();
  reader.readNextFrame(frame);
  EXPECT_EQ(messages(), noFile);
  globalErrorChain.clear();
  reader.skipFrameData();
  EXPECT_EQ(messages(), noFile);
  globalErrorChain.clear();
  buildFrameIndex(reader);
  EXPECT_EQ(messages(), noFile);
  globalErrorChain.clear();
  EXPECT_FALSE(seekRawDataFrame(reader, 1, frame));
  EXPECT_EQ(messages(), noFile);

  globalErrorChain.clear();
  const std::string gaps = write("gaps.raw", "1\n2\n1\n0\n4\n0\n");
  // The file function adds a message with the path on top of the one the search itself gives.
  readRawDataFrameFile(gaps.c_str(), 3, frame);
  EXPECT_EQ(messages(), (Messages{"Frame 3 does not exist.",
                                  "Unable to read raw data file \"" + gaps + "\"."}));
}

// --- Index failures -------------------------------------------------------------------

TEST_F(RawRandomTest, IndexFailuresKeepThePreviousIndex) {
  const std::string path = write("changing.raw", "1\n2\n1\n0\n2\n1\n1 2.0000 2.0000\n");
  RawDataRandomReader reader(path.c_str());
  buildFrameIndex(reader);
  ASSERT_EQ(messages(), Messages{});
  ASSERT_EQ(reader.positions().count(), 2);
  // Kept to show that the failed attempts below leave the old positions in place, not just their
  // number.
  const std::streampos second = reader.positions()[1];

  // The file changes under the open reader (same inode, new contents).
  const std::vector<ReadCase> changes = {
      {"duplicate", "1\n2\n2\n0\n2\n1\n1 2.0000 2.0000\n", {"Duplicate frame number."}},
      {"frame 0", "1\n2\n1\n0\n0\n0\n", {"Invalid frame number."}},
      {"huge frame number", "1\n2\n1\n0\n2000000000\n0\n",
       {"Frame 2000000000: frame numbers above 10000000 are not supported.",
        "Invalid frame number."}},
      {"fewer frames than declared", "1\n2\n1\n0\n",
       {"Unable to read frame number."}},
  };
  for (const ReadCase& c : changes) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    {
      // Truncating rewrites the same file, so the reader's open handle sees the new contents. The
      // enclosing block closes the stream, which flushes the bytes before indexing starts.
      std::ofstream rewrite(path, std::ios::binary | std::ios::trunc);
      rewrite << c.bytes;
    }
    buildFrameIndex(reader);
    EXPECT_EQ(messages(), c.messages);
    ASSERT_EQ(reader.positions().count(), 2);
    EXPECT_EQ(reader.positions()[1], second);
  }

  // Seeking through the old index finds another frame there now.
  globalErrorChain.clear();
  {
    std::ofstream rewrite(path, std::ios::binary | std::ios::trunc);
    // The layout is that of the first contents with 3 in place of 2. The old offset therefore
    // still leads to a frame header, and only the number gives the change away.
    rewrite << "1\n2\n1\n0\n3\n1\n1 2.0000 2.0000\n";
  }
  BhRDFrame frame;
  EXPECT_FALSE(seekRawDataFrame(reader, 2, frame));
  EXPECT_EQ(messages(), Messages{"Frame 2 was not found at its indexed position."});
  expectEmptyFrame(frame);
  // The stream is usable again after the failure.
  globalErrorChain.clear();
  EXPECT_TRUE(seekRawDataFrame(reader, 1, frame));
  EXPECT_EQ(messages(), Messages{});
}

// Files the whole-file reader refuses cannot be indexed either.
TEST_F(RawRandomTest, IndexingFailsWhereTheWholeFileReaderFails) {
  // The binary number 0xFFFFFFFF reads as -1 and 0x7FFFFFFF as 2147483647. In the cases with zero
  // cameras a frame consists of its header alone.
  const std::vector<ReadCase> cases = {
      {"text counts without frames or line feed", "1\n1", {"Unable to read frame number."}},
      {"text duplicate", "1\n2\n1\n0\n1\n0\n", {"Duplicate frame number."}},
      {"binary frame 0", binaryHeader(1, 1) + frameHeader(0) + u16(0), {"Invalid frame number."}},
      {"binary frame -1", binaryHeader(1, 1) + frameHeader(0xFFFFFFFFu) + u16(0),
       {"Invalid frame number."}},
      {"binary huge frame number", binaryHeader(0, 1) + frameHeader(0x7FFFFFFF),
       {"Frame 2147483647: frame numbers above 10000000 are not supported.",
        "Invalid frame number."}},
      {"binary duplicate", binaryHeader(0, 2) + frameHeader(7) + frameHeader(7),
       {"Duplicate frame number."}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    const std::string path = write("bad.raw", c.bytes);
    BhRawData whole;
    whole.read(path.c_str());
    EXPECT_TRUE(globalErrorChain.newestIsError());
    globalErrorChain.clear();
    RawDataRandomReader reader(path.c_str());
    // Opening reads just the file header, which is sound in these files; the faults come to light
    // when the frames are indexed.
    ASSERT_EQ(messages(), Messages{});
    buildFrameIndex(reader);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(reader.positions().count(), 0);
    globalErrorChain.clear();
    BhRDFrame frame;
    EXPECT_FALSE(seekRawDataFrame(reader, 1, frame));
    // A failed first attempt leaves no index at all, and the seek says so instead of calling the
    // frame missing.
    EXPECT_EQ(messages(), Messages{"The raw data frames have not been indexed."});
  }
}

TEST_F(RawRandomTest, OnlyFilesTheReaderOpenedUncompressedCanBeIndexed) {
  std::istringstream in(kTextScrambled);
  RawDataRandomReader overStream(in);
  buildFrameIndex(overStream);
  EXPECT_EQ(messages(),
            Messages{"Cannot index raw data frames of a stream the reader did not open."});
  globalErrorChain.clear();
  BhRDFrame frame;
  EXPECT_FALSE(seekRawDataFrame(overStream, 1, frame));
  EXPECT_EQ(messages(), Messages{"The raw data frames have not been indexed."});

  // A compressed file is read through a pipe: in file order only.
  globalErrorChain.clear();
  std::istringstream bytes(kBinaryScrambled);
  BhRawData data;
  data.readStream(bytes);
  const std::string packed = dir_.file("packed.raw.gz");
  // Goes through the whole-file reader and writer to get a compressed file. The writer puts the
  // frames in order of their numbers, so frame 1 comes first although the source bytes begin with
  // frame 3.
  data.writeFile(packed.c_str());
  ASSERT_EQ(messages(), Messages{});
  RawDataRandomReader compressed(packed.c_str());
  ASSERT_EQ(messages(), Messages{});
  buildFrameIndex(compressed);
  EXPECT_EQ(messages(), Messages{"Cannot index raw data frames of a compressed file."});
  globalErrorChain.clear();
  compressed.readNextFrame(frame);  // written in slot order
  EXPECT_EQ(messages(), Messages{});
  EXPECT_EQ(frame.frame, 1u);
  // The forward search never has to go back, so it works on a compressed file too. The glob was
  // stored as 12800 and 25600, which are 100 and 200 in units of 1/128.
  readRawDataFrameFile(packed.c_str(), 2, frame);
  EXPECT_EQ(messages(), Messages{});
  EXPECT_EQ(frame.frame, 2u);
  EXPECT_EQ(frame.cameras[0]->globs[0], (BhRDGlob{1, 100.0f, 200.0f}));
}

TEST_F(RawRandomTest, CancelStopsIndexingAndTheSearch) {
  std::string text = "1\n120\n";
  for (int i = 1; i <= 120; ++i) text += std::to_string(i) + "\n0\n";
  const std::string path = write("long.raw", text);
  // Static, so that the lambda can use it without a capture. It keeps its value between runs of
  // the test in one process, hence the separate reset.
  static int polls = 0;
  polls = 0;
  cancelCallback = [](void*) { return ++polls == 2; };
  RawDataRandomReader reader(path.c_str());
  buildFrameIndex(reader);
  EXPECT_EQ(polls, 2);  // asked before frames 51 and 101
  EXPECT_EQ(messages(), Messages{"Canceled."});
  EXPECT_EQ(reader.positions().count(), 0);

  globalErrorChain.clear();
  // The callback cancels when the count is exactly 2. Without this reset the next poll would be
  // the third and the search would run to its end.
  polls = 0;
  BhRDFrame frame;
  readRawDataFrameFile(path.c_str(), 120, frame);
  EXPECT_EQ(messages(), (Messages{"Canceled.", "Unable to read raw data file \"" + path + "\"."}));
  expectEmptyFrame(frame);
}

}  // namespace

}  // namespace bh_raw_data_random_test
