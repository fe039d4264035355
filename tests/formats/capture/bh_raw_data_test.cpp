/*
 * Exercises a set of raw camera frames: reading it from text and binary streams, writing it back,
 * and editing it in memory. Small byte builders and fixture files supply the input, the readers
 * fill a BhRawData, and the tests compare its tables and the messages left on globalErrorChain.
 * That chain is shared by the whole process, so it has to be cleared before a step whose messages
 * are checked. Throughout, frame n sits in slot n - 1 of the frame table and a gap is a null slot.
 * Several tests run one input through different stream buffers, because the way characters arrive
 * must not change the result.
 */
#include "formats/capture/bh_raw_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/error_chain.h"

namespace bh_raw_data_test {

namespace {

// Ends in a slash, so a fixture's name can be appended directly.
const std::string kDataDir = std::string(NADLET_TEST_DATA_DIR) + "/capture/";

// The chain oldest first; warnings carry a "WARNING: " prefix.
std::vector<std::string> messages() {
  // The order matters to every expected list below: the innermost cause comes first and the
  // outermost context last.
  return nadlet_test::chainTexts(globalErrorChain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::warningPrefixed);
}

using nadlet_test::readFile;

// --- Binary building blocks (little-endian) ---------------------------------------
std::string u8(unsigned v) { return std::string(1, static_cast<char>(v)); }
// Low byte first: 384 is 0x0180 and gives the bytes 80 01. Higher bits are dropped by the masks,
// so callers must stay within 65535.
std::string u16(unsigned v) { return u8(v & 0xFF) + u8((v >> 8) & 0xFF); }
std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
const std::string kMagic = "Kel Raw Data File Binary\nv1.00\n";
// The 6 is the length of the rest of the header: two bytes for the cameras plus four for the
// frames. Tests that need a wrong or longer length build the header by hand.
std::string binaryHeader(unsigned cameras, std::uint32_t frames) {
  return kMagic + u8(6) + u16(cameras) + u32(frames);
}
// The shortest frame header: a length of 4 covers the frame number alone, so the frame has no
// timecode.
std::string frameHeader(std::uint32_t number) { return u8(4) + u32(number); }
// Length 9 is four bytes of frame number, one byte holding the timecode's own length (the second
// 4), and four timecode bytes.
std::string frameHeaderTc(std::uint32_t number, int h, int m, int s, int f) {
  return u8(9) + u32(number) + u8(4) + u8(h) + u8(m) + u8(s) + u8(f);
}
// Coordinates are given in units of 1/128 pixel, so binaryGlob(128, 256) stands for x 1.0 and y
// 2.0. There is no field for the pixel count.
std::string binaryGlob(unsigned x, unsigned y) { return u16(x) + u16(y); }

using nadlet_test::TrickleBuf;
using nadlet_test::UnbufferedBuf;

// Gives each test an empty error chain and a directory of its own for the files it writes.
class RawDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    globalErrorChain.clear();
    // A fatal failure in SetUp keeps the test body from running, so no test writes files without a
    // valid directory.
    ASSERT_TRUE(dir_.valid());
  }
  void TearDown() override {
    // Cleared on the way out too, so messages a test provoked on purpose do not reach whatever
    // runs next in the process.
    globalErrorChain.clear();
  }
  std::string tempPath(const std::string& name) const { return dir_.file(name); }

  nadlet_test::ScratchDir dir_{::testing::TempDir() + "raw_data_test_"};
};

// The capture of the two-frame fixtures: camera 1 sees two globs and camera 2
// one in frame 1 (timecode 10:00:00:01); in frame 2 camera 1 sees nothing.
void expectTwoFrameCapture(const BhRawData& data) {
  // ASSERT macros leave this helper but not the test that called it. They stand before the
  // indexing that relies on them, here frames[0] and frames[1].
  ASSERT_EQ(data.frames.count(), 2);
  EXPECT_EQ(data.cameraCount, 2);
  EXPECT_EQ(data.frameCount, 2);
  const BhRDFrame* first = data.frames[0];
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->frame, 1u);
  EXPECT_EQ(first->noTimecode, 0);
  EXPECT_EQ(first->timecode, BtPackTimecode(10, 0, 0, 1, 0));
  ASSERT_EQ(first->cameras.count(), 2);
  EXPECT_EQ(first->cameras[0]->camera, 1u);
  EXPECT_EQ(first->cameras[1]->camera, 2u);
  ASSERT_EQ(first->cameras[0]->globs.count(), 2);
  // The fields are pixels, x and y. The fixtures keep the pixel count at 1 because the binary form
  // cannot carry another value, which lets one check serve both forms.
  EXPECT_EQ(first->cameras[0]->globs[1], (BhRDGlob{1, 300.0f, 100.0f}));
  const BhRDFrame* second = data.frames[1];
  ASSERT_NE(second, nullptr);
  // noTimecode is an inverted flag: 1 means the timecode field has no meaning, so its value is not
  // compared here.
  EXPECT_EQ(second->noTimecode, 1);
  EXPECT_EQ(second->cameras[0]->globs.count(), 0);
  ASSERT_EQ(second->cameras[1]->globs.count(), 1);
  EXPECT_EQ(second->cameras[1]->globs[0], (BhRDGlob{1, 305.0f, 105.0f}));
}

// A camera for a frame to own.
BhRDCamera* newCamera(int number) {
  // The frame's camera table holds raw pointers, so ownership is given up here. A camera that is
  // never stored in a frame would leak.
  return std::make_unique<BhRDCamera>(static_cast<std::uint32_t>(number)).release();
}

// One inner list per camera, numbered from 1 in order. {{}} is a single camera without globs and
// {{}, {}} is two of them. The noTimecode flag keeps its default of 1.
BhRDFrame makeFrame(std::uint32_t number, const std::vector<std::vector<BhRDGlob>>& cameras) {
  BhRDFrame frame;
  frame.frame = number;
  // The slots must exist before they are filled; setCameraCount leaves new ones null, and the loop
  // then puts a camera in each.
  frame.setCameraCount(static_cast<int>(cameras.size()));
  for (std::size_t k = 0; k < cameras.size(); ++k) {
    frame.cameras[static_cast<int>(k)] = newCamera(static_cast<int>(k + 1));
    for (const BhRDGlob& glob : cameras[k]) frame.cameras[static_cast<int>(k)]->globs.append(glob);
  }
  return frame;
}

// --- Reading the text form ---------------------------------------------------------

struct TextCase {
  const char* name;
  // The complete input, starting with the camera count and the frame count.
  std::string text;
  std::vector<std::string> messages;  // oldest first; empty: success
};

// Checks the exact message chain for each kind of broken text, and that a failed read leaves
// nothing behind, not even the counts it had already read.
TEST_F(RawDataTest, TextReaderMessagesAndEmptySetOnFailure) {
  const std::string frame1 = "1\n1\n1 10.0000 20.0000\n";
  // Some inputs sit just past a limit. 4294967297 is 2^32 + 1 and would pass as frame 1 if cut to
  // 32 bits; 1e39 is above the largest float, so it would become infinity. In the case of four
  // cameras the first holds no globs, the second holds one, and "bad" stands where the third's
  // count belongs, hence "camera was 2".
  const std::vector<TextCase> cases = {
      {"no camera count", "", {"Unable to read number of cameras."}},
      {"no frame count", "2\n", {"Unable to read number of frames."}},
      {"negative camera count", "-1\n1\n",
       {"Invalid number of cameras -1.", "Unable to read number of cameras."}},
      {"camera count beyond the limit", "70000\n1\n",
       {"Invalid number of cameras 70000.", "Unable to read number of cameras."}},
      {"declares more frames than it holds", "1\n3\n" + frame1 + "2\n0\n",
       {"Unable to read frame number.", "Unable to read frame header.",
        "The last successfully read frame was 2."}},
      {"no frame at all", "1\n1\n",
       {"Unable to read frame number.", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"frame number is text", "1\n1\nabc\n0\n",
       {"Unable to read frame number.", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"frame number 0", "1\n1\n0\n0\n", {"Invalid frame number."}},
      {"negative frame number", "1\n1\n-1\n0\n", {"Invalid frame number."}},
      {"frame number beyond the limit", "1\n1\n2000000000\n0\n",
       {"Frame 2000000000: frame numbers above 10000000 are not supported.",
        "Invalid frame number."}},
      {"frame number beyond 32 bits", "1\n1\n4294967297\n0\n",
       {"Unable to read frame number.", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"duplicate frame", "1\n3\n" + frame1 + "2\n0\n1\n0\n",
       {"Duplicate frame number.", "The last successfully read frame was 2."}},
      {"no glob count", "1\n1\n1\nx\n",
       {"Error reading number of globs for camera.", "Cannot read data for camera.",
        "An error occurred reading the first camera.", "Unable to read frame data.",
        "An error occurred while reading the first frame."}},
      {"negative glob count", "1\n1\n1\n-2\n",
       {"Frame 1, camera 1: invalid number of globs -2.",
        "Error reading number of globs for camera.", "Cannot read data for camera.",
        "An error occurred reading the first camera.", "Unable to read frame data.",
        "An error occurred while reading the first frame."}},
      {"no pixel count", "1\n2\n" + frame1 + "2\n1\nx 1.0 2.0\n",
       {"Unable to read number of pixels.", "Unable to read data for glob.",
        "Cannot read data for camera.", "An error occurred reading the first camera.",
        "Unable to read frame data.", "The last successfully read frame was 1."}},
      {"no x", "1\n1\n1\n1\n1 x 2.0\n",
       {"Error reading value for x.", "Unable to read data for glob.",
        "Cannot read data for camera.", "An error occurred reading the first camera.",
        "Unable to read frame data.", "An error occurred while reading the first frame."}},
      {"no y at the end of the input", "1\n1\n1\n1\n1 1.0",
       {"Error reading value for y.", "Unable to read data for glob.",
        "Cannot read data for camera.", "An error occurred reading the first camera.",
        "Unable to read frame data.", "An error occurred while reading the first frame."}},
      {"infinite coordinate", "1\n1\n1\n1\n1 1e39 2.0\n",
       {"Error reading value for x.", "Unable to read data for glob.",
        "Cannot read data for camera.", "An error occurred reading the first camera.",
        "Unable to read frame data.", "An error occurred while reading the first frame."}},
      {"third of four cameras fails", "4\n1\n1\n0\n1\n1 1.0 2.0\nbad\n0\n",
       {"Error reading number of globs for camera.", "Cannot read data for camera.",
        "The last successfully read camera was 2.", "Unable to read frame data.",
        "An error occurred while reading the first frame."}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    // A new set per case, so one case cannot hide a leftover of another.
    BhRawData data;
    data.addFrame(makeFrame(7, {{}}));  // stale content must not survive
    std::istringstream in(c.text);
    data.readText(in);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(data.frames.count(), 0);
    EXPECT_EQ(data.frameCount, 0);
    // Reset as well, although most of these texts fail after a valid camera count has been read. A
    // successful read of an empty capture keeps the count instead.
    EXPECT_EQ(data.cameraCount, 0);
  }
}

TEST_F(RawDataTest, TextFixturesWithAndWithoutFinalLineFeed) {
  // The second fixture ends without a line feed, so the last number is ended by the end of the
  // input and must still be accepted.
  for (const char* name : {"raw_text_two_frames.raw", "raw_text_two_frames_no_lf.raw"}) {
    SCOPED_TRACE(name);
    globalErrorChain.clear();
    std::ifstream in(kDataDir + name);
    BhRawData data;
    // readStream picks the form from the content and records it in mode, which is why mode is
    // checked afterwards.
    data.readStream(in);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(data.mode, kBhRawText);
    expectTwoFrameCapture(data);
  }
}

TEST_F(RawDataTest, TextReaderSuccessShapes) {
  struct Case {
    const char* name;
    std::string text;
    // The highest frame number held, not how many frames there are: frames 1, 2 and 4 give a table
    // of 4.
    int tableSize;
    // The frame numbers expected in non-null slots, in ascending order whatever their order in the
    // text.
    std::vector<int> held;
  };
  // The declared count limits how many frames are read, not which numbers they may have: with a
  // count of 1, frame 2 is read into a table of two slots and frame 5 is left alone. A negative
  // count acts like zero. Without cameras, a frame is its number line followed by an empty line.
  const std::vector<Case> cases = {
      {"no frames", "2\n0\n", 0, {}},
      {"negative frame count reads nothing", "2\n-3\n", 0, {}},
      {"gap at frame 3", "1\n3\n1\n0\n2\n0\n4\n0\n", 4, {1, 2, 4}},
      {"frames out of order", "1\n3\n3\n0\n1\n0\n2\n0\n", 3, {1, 2, 3}},
      {"frames beyond the declared count are not read", "1\n1\n2\n0\n5\n0\n", 2, {2}},
      {"no cameras: one empty line per frame", "0\n2\n1\n\n2\n\n", 2, {1, 2}},
      {"no cameras, no final line feed", "0\n1\n1", 1, {1}},
      {"CR LF line ends", "1\r\n1\r\n1 01:02:03:04\r\n1\r\n1 1.5 2.5\r\n", 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    std::istringstream in(c.text);
    BhRawData data;
    data.readText(in);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(data.frames.count(), c.tableSize);
    std::vector<int> held;
    for (int i = 0; i < data.frames.count(); ++i) {
      // Gaps are legal, so a null slot is passed over here and shows up as a missing number in
      // held.
      if (data.frames[i] != nullptr) {
        held.push_back(i + 1);
        EXPECT_EQ(data.frames[i]->frame, static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(data.frames[i]->cameras.count(), data.cameraCount);
      }
    }
    EXPECT_EQ(held, c.held);
  }
}

// The counterpart of the failure cases: zero frames is a success, so the two cameras declared in
// the header stay on record.
TEST_F(RawDataTest, TextCountsAreKeptForAnEmptyCapture) {
  std::istringstream in("2\n0\n");
  BhRawData data;
  data.readText(in);
  EXPECT_EQ(data.cameraCount, 2);
  EXPECT_EQ(data.frameCount, 0);
  EXPECT_EQ(data.frames.count(), 0);
}

// A bad timecode costs the frame its timecode and nothing else; the glob after it is still read.
// The quoted text has lost the blanks that surrounded it in the input.
TEST_F(RawDataTest, TextTimecodeThatDoesNotParseIsAWarning) {
  std::istringstream in("1\n1\n1  not a timecode \n1\n1 1.0 2.0\n");
  BhRawData data;
  data.readText(in);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"WARNING: Unable to convert \"not a timecode\" to timecode."});
  ASSERT_EQ(data.frames.count(), 1);
  EXPECT_EQ(data.frames[0]->noTimecode, 1);
  EXPECT_EQ(data.frames[0]->cameras[0]->globs[0], (BhRDGlob{1, 1.0f, 2.0f}));
}

// The timecode text quoted by the warning is cut after 80 characters, with
// "..." added; one of 80 characters is quoted whole.
TEST_F(RawDataTest, TextTimecodeWarningQuotesAtMost80Characters) {
  // The two lengths on either side of the cut: 80 is quoted whole, and 81 loses its last character
  // and gains the dots.
  for (const std::size_t length : {std::size_t{80}, std::size_t{81}}) {
    SCOPED_TRACE(length);
    const std::string text(length, 't');
    const std::string quoted = length <= 80 ? text : text.substr(0, 80) + "...";
    globalErrorChain.clear();
    std::istringstream in("1\n1\n1  " + text + "\n1\n1 1.0 2.0\n");
    BhRawData data;
    data.readText(in);
    EXPECT_EQ(messages(), std::vector<std::string>{"WARNING: Unable to convert \"" + quoted +
                                                   "\" to timecode."});
    ASSERT_EQ(data.frames.count(), 1);
  }
}

TEST_F(RawDataTest, TextNumbersConvertLikeStrtof) {
  // Awkward values for a hand-written conversion: 16777217 is 2^24 + 1, which a float cannot hold,
  // 1e-40 is below the normal float range, 3.4e38 is close to its top, and the last two have more
  // digits than a 64-bit integer can hold.
  const std::vector<std::string> tokens = {
      "0",        "-0.0",      "123.4567", "511.9922", "0.1",       "1e3",     "-2.5E-3",
      ".5",       "7.",        "+3.25",    "16777217", "0.30000001", "3.4e38", "1e-40",
      "100.2999999999999999999999", "12345678901234567890.5"};
  std::string text = "1\n1\n1\n" + std::to_string(tokens.size()) + "\n";
  for (const std::string& token : tokens) text += "1 " + token + " " + token + "\n";
  // The large step offers the whole text at once; a step of 3 cuts most numbers in the middle.
  // Both must give the same bits.
  for (std::size_t step : {std::size_t{1 << 20}, std::size_t{3}}) {
    SCOPED_TRACE(step);
    TrickleBuf buf(text, step);
    std::istream in(&buf);
    BhRawData data;
    data.readText(in);
    ASSERT_EQ(messages(), std::vector<std::string>{});
    ASSERT_EQ(data.frames.count(), 1);
    const BtDArray<BhRDGlob>& globs = data.frames[0]->cameras[0]->globs;
    ASSERT_EQ(globs.count(), static_cast<int>(tokens.size()));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const float expected = std::strtof(tokens[i].c_str(), nullptr);
      // Compares bytes rather than values, because -0.0 == 0.0 would hide a lost sign.
      EXPECT_EQ(std::memcmp(&globs[static_cast<int>(i)].x, &expected, sizeof expected), 0)
          << tokens[i];
    }
  }
}

TEST_F(RawDataTest, RandomGlobLinesConvertLikeStrtof) {
  // Numbers of every length and decimal position around the fast paths'
  // limits, with blank runs of every length between them, read through a
  // whole buffer (fast paths) and a trickling one (character by character).
  std::uint32_t state = 77;
  // A linear congruential generator with a fixed seed, so a failure repeats on every run. Unsigned
  // overflow is the intended modulus of 2^32. The low 8 bits are dropped because they repeat after
  // short periods in such a generator.
  auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  // Builds an optional sign, 1 to 11 digits and, if wanted, a point at any position from before
  // the first digit to after the last. With three digits, point 0 gives ".123" and point 3 gives
  // "123.".
  auto number = [&](bool decimal) {
    std::string token = next(5) == 0 ? "-" : (next(9) == 0 ? "+" : "");
    const int digits = 1 + static_cast<int>(next(11));
    // The range includes digits itself, which the loop never reaches; the test after the loop adds
    // that trailing point. -1 matches no position and leaves an integer.
    const int point = decimal ? static_cast<int>(next(digits + 1)) : -1;
    for (int i = 0; i < digits; ++i) {
      if (i == point) token += '.';
      token += static_cast<char>('0' + next(10));
    }
    if (point == digits) token += '.';
    return token;
  };
  auto blanks = [&]() {
    static const char kBlank[] = " \t\r \n  ";
    std::string run(1 + next(20), ' ');
    // next(7) reaches the seven blanks and not the terminating null. One of them is a line feed,
    // so the fields of a glob may be spread over several lines and must still be read as one glob.
    for (char& c : run) c = kBlank[next(7)];
    return run;
  };
  const int count = 30000;
  std::vector<std::string> x, y;
  std::vector<int> pixels;
  // No line feed after the count: each glob below begins with its own run of blanks, which
  // separates it from what came before.
  std::string text = "1\n1\n1\n" + std::to_string(count);
  for (int i = 0; i < count; ++i) {
    // Pixel counts run from -50000 to 49999, so the integer path meets negative values too.
    const std::string p = std::to_string(static_cast<int>(next(100000)) - 50000);
    x.push_back(number(true));
    y.push_back(number(true));
    pixels.push_back(std::stoi(p));
    text += blanks() + p + blanks() + x.back() + blanks() + y.back();
  }
  text += "\n";
  // 1 << 24 is larger than the text can get (under 93 bytes for each of the 30000 globs), so the
  // first pass has everything in the buffer. The second gets 7 characters at a time.
  for (std::size_t step : {std::size_t{1} << 24, std::size_t{7}}) {
    SCOPED_TRACE(step);
    TrickleBuf buf(text, step);
    std::istream in(&buf);
    BhRawData data;
    data.readText(in);
    ASSERT_EQ(messages(), std::vector<std::string>{});
    const BtDArray<BhRDGlob>& globs = data.frames[0]->cameras[0]->globs;
    ASSERT_EQ(globs.count(), count);
    for (int i = 0; i < count; ++i) {
      const float ex = std::strtof(x[i].c_str(), nullptr);
      const float ey = std::strtof(y[i].c_str(), nullptr);
      // ASSERT rather than EXPECT, so a broken conversion stops at its first wrong glob and does
      // not report thousands.
      ASSERT_EQ(globs[i].pixels, pixels[i]);
      ASSERT_EQ(std::memcmp(&globs[i].x, &ex, sizeof ex), 0) << x[i];
      ASSERT_EQ(std::memcmp(&globs[i].y, &ey, sizeof ey), 0) << y[i];
    }
  }
}

TEST_F(RawDataTest, ReadsTheSameThroughAnyBufferSize) {
  // Numbers and binary fields cut by the end of the get area, and a buffer
  // without a get area at all, give the same set; the stream stops right
  // after the data.
  const std::string text = readFile(kDataDir + "raw_text_two_frames.raw") + "tail";
  const std::string binary = readFile(kDataDir + "raw_binary_two_frames.raw") + "tail";
  for (const std::string* input : {&text, &binary}) {
    // The small steps cut nearly every field, the odd ones at shifting places; 64 leaves several
    // fields whole between the cuts.
    for (std::size_t step : {1, 2, 3, 5, 7, 64}) {
      SCOPED_TRACE(step);
      globalErrorChain.clear();
      TrickleBuf buf(*input, step);
      std::istream in(&buf);
      BhRawData data;
      data.readStream(in);
      EXPECT_EQ(messages(), std::vector<std::string>{});
      expectTwoFrameCapture(data);
      std::string rest;
      // A reader may leave state flags set on the stream, and extraction does nothing while they
      // are, so they are dropped before the tail is read.
      in.clear();
      in >> rest;
      EXPECT_EQ(rest, "tail");
    }
    globalErrorChain.clear();
    UnbufferedBuf buf(*input);
    std::istream in(&buf);
    BhRawData data;
    data.readStream(in);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    expectTwoFrameCapture(data);
  }
}

// The text of frames first..last of three cameras; camera k of frame f
// holds (f + k) % 5 globs.
std::string textFrames(int first, int last) {
  std::string text;
  char line[64];
  for (int f = first; f <= last; ++f) {
    text += std::to_string(f) + "\n";
    for (int k = 0; k < 3; ++k) {
      // Frame 1 gives its cameras 1, 2 and 3 globs; frame 4 gives 4, 0 and 1. Empty cameras
      // therefore turn up at changing places.
      const int globs = (f + k) % 5;
      text += std::to_string(globs) + "\n";
      for (int g = 0; g < globs; ++g) {
        // The same padded notation as the text writer uses. Up to frame 400 the coordinates stay
        // positive and below 512, so a line fits easily in the buffer.
        std::snprintf(line, sizeof line, "%d %-8.4f %-8.4f\n", 1 + g, 0.37 * f + g, 511.0 - 0.11 * f * (k + 1));
        text += line;
      }
    }
  }
  return text;
}

TEST_F(RawDataTest, LongTextsReadTheSameOnAnyThreadCountAsOneCharacterAtATime) {
  // Frames that the stream buffer holds whole are read side by side; any
  // frame of another shape, and every frame of a buffer without characters
  // ready, is read the careful way. Both give the same set, messages and
  // stream position, whatever the shapes around the frames.
  const std::string head = "3\n400\n";
  const std::string before = textFrames(1, 150);
  const std::string after = textFrames(152, 400);
  // Replaces the first match only, and returns the text unchanged if there is none.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // The variants cover shapes that are valid but unusual, shapes that must fail partway, and
  // declared counts that are higher or lower than the frames present. The declared 400 with 150
  // frames must fail; the declared 100 with 150 must stop early.
  const std::vector<std::string> texts = {
      head + before + textFrames(151, 151) + after + "tail",
      head + before + "151 01:02:03:04\n0\n0\n0\n" + after,          // a timecode
      head + before + "151 not a timecode\n0\n0\n0\n" + after,
      head + before + "151\n1\n1 1e2 5\n0\n0\n" + after,              // an exponent
      head + before + "151\n2\n1 2.0 3.0 1 4.0 5.0\n0\n0\n" + after,  // two globs on a line
      head + before + "151\r\n0\r\n0\r\n0\r\n\n\n" + after,
      head + before + "00000151\n0\n0\n0\n" + after,                     // eight digits
      head + before + "151\n-1\n0\n0\n" + after,                         // a negative count
      head + before + "151\n0\n0\n0\n" + replaced(after, "160\n", "150\n"),  // a duplicate
      head + before + "151\n0\n0\n0\n" + replaced(after, "2 ", "2 x"),  // a bad glob
      head + before,                                                     // frames missing
      "0\n3\n1\n\n2\n\n3\n\n",                                         // no cameras
      replaced(head, "400", "100") + before,                             // more than declared
  };
  struct Outcome {
    // Comparing the written text catches differences in frames, timecodes and globs without a
    // check for each field.
    std::string data;  // the set as written, with its counts
    std::vector<std::string> messages;
    std::string rest;
  };
  // Reads one buffer and gathers everything a caller could notice. The chain is cleared first, so
  // the outcome holds the messages of this read alone.
  const auto readThrough = [](std::streambuf& buffer) {
    globalErrorChain.clear();
    std::istream in(&buffer);
    BhRawData data;
    data.readText(in);
    // The messages are taken before writeText below, so anything the writer might report stays out
    // of the comparison.
    Outcome outcome{std::to_string(data.cameraCount) + " " + std::to_string(data.frameCount) +
                        " " + std::to_string(data.frames.count()) + "\n",
                    messages(), ""};
    std::ostringstream written;
    data.writeText(written);
    outcome.data += written.str();
    outcome.rest = nadlet_test::restOfStream(in);
    return outcome;
  };
  for (const char* threads : {"1", "3", "8"}) {
    // Set inside the loop so that all three reads of every text below run under this thread count.
    const nadlet_test::ScopedEnvVar threadCount("NADLET_THREADS", threads);
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(threads) + " threads, text of " + std::to_string(text.size()) + " bytes");
      // This buffer never has characters ready, which forces the careful path. Its outcome is the
      // standard for the other two.
      UnbufferedBuf unbuffered(text);
      const Outcome careful = readThrough(unbuffered);
      std::stringbuf whole(text);
      const Outcome sideBySide = readThrough(whole);
      EXPECT_EQ(sideBySide.data, careful.data);
      EXPECT_EQ(sideBySide.messages, careful.messages);
      EXPECT_EQ(sideBySide.rest, careful.rest);
      // Pieces of 4096 characters hold many frames whole and cut others at their ends, so both
      // paths take turns within one read.
      TrickleBuf trickle(text, 4096);
      const Outcome cut = readThrough(trickle);
      EXPECT_EQ(cut.data, careful.data);
      EXPECT_EQ(cut.messages, careful.messages);
      EXPECT_EQ(cut.rest, careful.rest);
    }
  }
  // The usual text is read whole, its tail left in the stream.
  std::stringbuf usual(texts[0]);
  const Outcome read = readThrough(usual);
  EXPECT_EQ(read.messages, std::vector<std::string>{});
  // The first ten characters are the counts: 3 cameras, 400 frames and a table of 400 slots.
  EXPECT_EQ(read.data.substr(0, 10), "3 400 400\n");
  // Reading stops right after the last number, so the line feed that follows it is still in the
  // stream.
  EXPECT_EQ(read.rest, "\ntail");
}

TEST_F(RawDataTest, CancelEndsReadingWithAnEmptySet) {
  std::string text = "1\n120\n";
  for (int i = 1; i <= 120; ++i) text += std::to_string(i) + "\n0\n";
  // The callback is a plain function pointer, so its lambda cannot capture; a static can be used
  // without a capture.
  static int polls = 0;
  // The initializer of a static runs once per process, so a repeated run of the test needs this
  // reset.
  polls = 0;
  // Says no at the first poll and cancels at the second, which leaves the last 20 of the 120
  // frames unread.
  cancelCallback = [](void*) { return ++polls == 2; };
  std::istringstream in(text);
  BhRawData data;
  data.readText(in);
  // The callback is global. Left in place it would be asked by later reads as well.
  cancelCallback = nullptr;
  EXPECT_EQ(polls, 2);  // asked after frames 50 and 100
  EXPECT_EQ(messages(), std::vector<std::string>{"Canceled."});
  EXPECT_EQ(data.frames.count(), 0);
}

// --- Reading the binary form ---------------------------------------------------

struct BinaryCase {
  const char* name;
  std::string bytes;
  // Oldest first, as in TextCase.
  std::vector<std::string> messages;
};

TEST_F(RawDataTest, BinaryReaderMessagesAndEmptySetOnFailure) {
  // Frame 1 of a single-camera capture, with one glob at 1.0, 2.0.
  const std::string oneGlobFrame = frameHeader(1) + u16(1) + binaryGlob(128, 256);
  // The lengths are what most of these bend. In "timecode bytes beyond the frame header", length 6
  // leaves one byte after the number and the timecode length, yet four are claimed. 0xFFFFFFFF is
  // -1 when read as signed. An error in the camera data ends with "Unable to read frame data.";
  // the text reader would add a line about the last good frame.
  const std::vector<BinaryCase> cases = {
      {"wrong magic", "Kel Raw Data Fyle Binary\nv1.00\n" + u8(6) + u16(1) + u32(0),
       {"Invalid datafile header id.", "File is not a Kel Raw Data File."}},
      {"no version", "Kel Raw Data File Binary\nvx\n",
       {"Unable to read datafile version number.", "File is not a Kel Raw Data File."}},
      {"version 2", "Kel Raw Data File Binary\nv2.00\n" + u8(6) + u16(1) + u32(0),
       {"Unsupported datafile version 2.00.  Application uses version 1.00.",
        "File is not a Kel Raw Data File."}},
      {"no header length", kMagic, {"Unable to read header information."}},
      {"header length 5", kMagic + u8(5) + u16(1) + u16(0), {"Invalid header size."}},
      {"short header", kMagic + u8(6) + u16(1), {"Unable to read header information."}},
      {"declares more frames than it holds", binaryHeader(1, 2) + oneGlobFrame,
       {"Unable to read frame number.", "Unable to read frame header.",
        "The last successfully read frame was 1."}},
      {"frame header cut short", binaryHeader(1, 1) + u8(4) + u16(1),
       {"Unable to read frame number.", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"frame header too short for a number", binaryHeader(1, 1) + u8(2) + u16(1) + u16(0),
       {"Invalid frame header size 2.", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"timecode length 3", binaryHeader(1, 1) + u8(9) + u32(1) + u8(3) + u32(0) + u16(0),
       {"Invalid timecode for frame 1", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"timecode bytes beyond the frame header",
       binaryHeader(1, 1) + u8(6) + u32(5) + u8(4) + u8(10) + u16(0),
       {"Invalid timecode for frame 5", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"hour 24", binaryHeader(1, 1) + frameHeaderTc(3, 24, 0, 0, 0) + u16(0),
       {"Invalid timecode for frame 3", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"frame 157 of a second", binaryHeader(1, 1) + frameHeaderTc(3, 1, 0, 0, 157) + u16(0),
       {"Invalid timecode for frame 3", "Unable to read frame header.",
        "An error occurred while reading the first frame."}},
      {"no glob count", binaryHeader(2, 1) + oneGlobFrame,
       {"Hit end of file.", "File read error.", "Cannot read camera 2",
        "Unable to read frame data."}},
      {"glob x cut short", binaryHeader(1, 1) + frameHeader(1) + u16(2) + binaryGlob(1, 2) + u8(1),
       {"Hit end of file.", "Cannot read X coordinate.", "Unable to read glob 2",
        "Cannot read camera 1", "Unable to read frame data."}},
      {"glob y missing", binaryHeader(1, 1) + frameHeader(1) + u16(1) + u16(1),
       {"Hit end of file.", "Cannot read Y coordinate.", "Unable to read glob 1",
        "Cannot read camera 1", "Unable to read frame data."}},
      {"frame number 0", binaryHeader(1, 1) + frameHeader(0) + u16(0), {"Invalid frame number."}},
      {"negative frame number", binaryHeader(1, 1) + frameHeader(0xFFFFFFFFu) + u16(0),
       {"Invalid frame number."}},
      {"frame number beyond the limit", binaryHeader(1, 1) + frameHeader(2000000000) + u16(0),
       {"Frame 2000000000: frame numbers above 10000000 are not supported.",
        "Invalid frame number."}},
      {"duplicate frame", binaryHeader(1, 2) + oneGlobFrame + oneGlobFrame,
       {"Duplicate frame number."}},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    BhRawData data;
    // Frame 7 would leave seven slots in the table, so a reader that failed without emptying the
    // set would be noticed.
    data.addFrame(makeFrame(7, {{}}));
    std::istringstream in(c.bytes);
    data.readBinary(in);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(data.frames.count(), 0);
    EXPECT_EQ(data.frameCount, 0);
  }
}

TEST_F(RawDataTest, BinaryFixturesAndHeaderVariants) {
  {
    // Opened in binary mode so that the platform cannot translate line ends within the data.
    std::ifstream in(kDataDir + "raw_binary_two_frames.raw", std::ios::binary);
    BhRawData data;
    data.readStream(in);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(data.mode, kBhRawBinary);
    expectTwoFrameCapture(data);
  }
  {
    std::ifstream in(kDataDir + "raw_binary_one_frame.raw", std::ios::binary);
    BhRawData data;
    data.readStream(in);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    ASSERT_EQ(data.frames.count(), 1);
    EXPECT_EQ(data.frames[0]->timecode, BtPackTimecode(10, 0, 0, 1, 0));
    // Both values are whole multiples of 1/128 pixel (12864 and 25632 units), so they compare
    // exactly.
    EXPECT_EQ(data.frames[0]->cameras[0]->globs[0], (BhRDGlob{1, 100.5f, 200.25f}));
  }
  {
    // A longer header and a longer frame header: the extra bytes are ignored.
    const std::string bytes = kMagic + u8(9) + u16(1) + u32(1) + "xyz" + u8(12) + u32(2) +
                              u8(4) + u8(1) + u8(2) + u8(3) + u8(4) + "abc" + u16(0);
    // The header length 9 is the usual 6 plus "xyz". The frame header length 12 is 4 for the
    // number, 1 for the timecode length, 4 for the timecode and 3 for "abc". A reader that did not
    // skip by length would take those letters for data.
    std::istringstream in(bytes);
    BhRawData data;
    data.readBinary(in);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    ASSERT_EQ(data.frames.count(), 2);
    EXPECT_EQ(data.frames[0], nullptr);
    EXPECT_EQ(data.frames[1]->timecode, BtPackTimecode(1, 2, 3, 4, 0));
  }
  {
    // Timecode length 0 means no timecode even in a long frame header.
    const std::string bytes = binaryHeader(1, 1) + u8(9) + u32(1) + u8(0) + u32(0) + u16(0);
    // The four zero bytes after the timecode length still belong to the frame header, whose length
    // is 9, and have to be skipped before the glob count.
    std::istringstream in(bytes);
    BhRawData data;
    data.readBinary(in);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    ASSERT_EQ(data.frames.count(), 1);
    EXPECT_EQ(data.frames[0]->noTimecode, 1);
  }
}

TEST_F(RawDataTest, BinaryCoordinateUnits) {
  struct Case {
    float written;
    // The expected 16-bit value, in 1/128 pixel.
    unsigned units;
    float readBack;
  };
  // Values are scaled by 128, rounded and held within 0 to 65535. 100.3 becomes 12838.4, is stored
  // as 12838 and reads back as 100.296875. 1/256 is half a unit and rounds up to 1. 512.0 would be
  // 65536 and stops at 65535, and NaN becomes 0.
  const std::vector<Case> cases = {
      {100.3f, 12838, 100.296875f}, {512.0f, 65535, 511.9921875f}, {-1.0f, 0, 0.0f},
      {3.0f, 384, 3.0f},            {0.00390625f, 1, 0.0078125f},  {1e30f, 65535, 511.9921875f},
      {std::nanf(""), 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    BhRDCamera camera(1);
    // The pixel count 5 does not survive: the binary form has no place for it, and the reader
    // fills in 1.
    camera.globs.append(BhRDGlob{5, c.written, c.written});
    std::ostringstream out;
    camera.writeBinary(out);
    EXPECT_EQ(out.str(), u16(1) + binaryGlob(c.units, c.units));

    // writeBinary on a camera gives just its glob count and globs, so the headers are put in front
    // to make a readable stream.
    std::istringstream in(binaryHeader(1, 1) + frameHeader(1) + out.str());
    BhRawData data;
    data.readBinary(in);
    ASSERT_EQ(data.frames.count(), 1);
    EXPECT_EQ(data.frames[0]->cameras[0]->globs[0], (BhRDGlob{1, c.readBack, c.readBack}));
  }
}

// --- Writing ---------------------------------------------------------------------

TEST_F(RawDataTest, WritersReproduceTheFixturesByteForByte) {
  std::ifstream in(kDataDir + "raw_text_two_frames.raw");
  BhRawData data;
  data.readStream(in);
  ASSERT_EQ(messages(), std::vector<std::string>{});

  std::ostringstream text;
  data.write(text, kBhRawText);
  EXPECT_EQ(text.str(), readFile(kDataDir + "raw_text_two_frames.raw"));
  std::ostringstream binary;
  // Written from the set that was read as text, so this also proves that the two fixtures hold the
  // same capture.
  data.write(binary, kBhRawBinary);
  EXPECT_EQ(binary.str(), readFile(kDataDir + "raw_binary_two_frames.raw"));
  std::ostringstream nothing;
  // A form that is neither text nor binary writes nothing.
  data.write(nothing, 3);
  EXPECT_EQ(nothing.str(), "");
}

TEST_F(RawDataTest, TextGlobLinesUsePaddedFixedNotation) {
  struct Case {
    BhRDGlob glob;
    const char* line;
  };
  // Each coordinate is left-aligned in eight columns with four decimals, so 3.0 gives "3.0000" and
  // two blanks, and the separator makes it three. Longer numbers are not cut, and a tiny negative
  // value keeps its sign as "-0.0000".
  const std::vector<Case> cases = {
      {{1, 3.0f, 4.0f}, "1 3.0000   4.0000  "},
      {{12, 100.25f, 0.5f}, "12 100.2500 0.5000  "},
      {{1, -0.00001f, -2.5f}, "1 -0.0000  -2.5000 "},
      {{1, 1234567.0f, 0.75f}, "1 1234567.0000 0.7500  "},
      {{1, 1e10f, 0.0f}, "1 10000000000.0000 0.0000  "},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    c.glob.writeText(out);
    EXPECT_EQ(out.str(), c.line);
  }
  // The fast formatting agrees with printf over a wide spread of values.
  std::uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1664525u + 1013904223u;
    float value;
    std::uint32_t bits = state;
    // Uses the generator's bits as a float, which reaches huge, tiny and negative values. Copying
    // the bytes avoids reading an integer through a float pointer.
    std::memcpy(&value, &bits, sizeof value);
    // Every second value lies between 0 and 512, about halfway between two four-decimal numbers,
    // where a rounding error is most likely to show.
    if (i % 2 == 0) value = static_cast<float>(state % 5120000) / 10000.0f + 0.00005f;
    if (!std::isfinite(value)) continue;
    // The largest float has 39 digits before the point, so two of them with signs, decimals and
    // separators stay under 100 characters.
    char expected[128];
    std::snprintf(expected, sizeof expected, "0 %-8.4f %-8.4f", static_cast<double>(value),
                  static_cast<double>(value));
    std::ostringstream out;
    BhRDGlob{0, value, value}.writeText(out);
    ASSERT_EQ(out.str(), expected) << value;
  }
}

TEST_F(RawDataTest, BinaryWriterRefusesCountsAbove65535) {
  BhRawData many;
  BhRDFrame frame = makeFrame(1, {{}});
  // One more than a 16-bit count can express; cut to 16 bits it would be written as 0.
  frame.cameras[0]->globs.setSize(65536, BhRDGlob{1, 1.0f, 1.0f});
  many.addFrame(frame);
  std::ostringstream out;
  many.writeBinary(out);
  // The counts are checked before the first byte goes out, so a refusal leaves no partial output.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Frame 1, camera 1: cannot write 65536 globs in binary raw "
                                     "data; the limit is 65535."});

  globalErrorChain.clear();
  BhRawData cameras;
  cameras.addFrame(makeFrame(1, {{}}));
  // One camera from the frame plus 65535 makes 65536.
  cameras.addCameras(65535);
  std::ostringstream out2;
  cameras.writeBinary(out2);
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "Cannot write 65536 cameras in binary raw data; the limit is 65535."});
}

TEST_F(RawDataTest, WritersRefuseFramesThatDisagreeWithTheCameraCount) {
  BhRawData data;
  data.addFrame(makeFrame(1, {{}, {}}));
  // The first frame set the camera count to 2. addFrame accepts a frame with fewer cameras, so the
  // mismatch comes to light when the set is written.
  data.addFrame(makeFrame(2, {{}}));
  for (int form : {kBhRawText, kBhRawBinary}) {
    globalErrorChain.clear();
    std::ostringstream out;
    data.write(out, form);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Frame 2 has 1 cameras, but the raw data has 2."});
  }
}

TEST_F(RawDataTest, NullCamerasAreWrittenEmpty) {
  BhRawData data;
  BhRDFrame frame;
  frame.frame = 1;
  frame.setCameraCount(2);
  // Slot 0 stays null, as setCameraCount left it. Writing must neither fail on it nor skip it, or
  // the next camera's globs would be taken for camera 1's.
  frame.cameras[1] = newCamera(2);
  frame.cameras[1]->globs.append(BhRDGlob{1, 1.0f, 2.0f});
  data.addFrame(frame);
  std::ostringstream text;
  data.writeText(text);
  // Two cameras, one frame, frame number 1 without a timecode, no globs for the null camera, then
  // one glob for the second.
  EXPECT_EQ(text.str(), "2\n1\n1\n0\n1\n1 1.0000   2.0000  \n");
  std::ostringstream binary;
  data.writeBinary(binary);
  EXPECT_EQ(binary.str(),
            binaryHeader(2, 1) + frameHeader(1) + u16(0) + u16(1) + binaryGlob(128, 256));
}

// --- Round trips -------------------------------------------------------------------

// A capture whose values survive both forms exactly: coordinates on 1/16
// pixel inside [0, 512), pixel counts 1.
BhRawData syntheticCapture(int cameras, int frames, int globs) {
  BhRawData data;
  std::uint32_t state = 99;
  for (int f = 1; f <= frames; ++f) {
    // Leaves out frames 3, 10, 17 and so on, so the round trips have to preserve null slots as
    // well.
    if (f % 7 == 3) continue;  // gaps
    BhRDFrame frame;
    frame.frame = static_cast<std::uint32_t>(f);
    // Even frames get a timecode and odd ones do not, which mixes both kinds of frame header in
    // one capture.
    if (f % 2 == 0) {
      frame.noTimecode = 0;
      frame.timecode = BtPackTimecode(f % 24, f % 60, (f / 3) % 60, f % 30, 0);
    }
    frame.setCameraCount(cameras);
    for (int k = 0; k < cameras; ++k) {
      frame.cameras[k] = newCamera(k + 1);
      // Runs from 0 to globs inclusive, so some cameras are empty.
      const int n = (f + k) % (globs + 1);
      for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        // A sixteenth of a pixel is 8 binary units and 0.0625 in decimal, so neither 1/128 steps
        // nor four decimals lose anything. x takes the low 13 bits and y the bits above them.
        const float x = static_cast<float>(state % 8192) / 16.0f;
        const float y = static_cast<float>((state >> 13) % 7040) / 16.0f;
        frame.cameras[k]->globs.append(BhRDGlob{1, x, y});
      }
    }
    data.addFrame(frame);
  }
  return data;
}

TEST_F(RawDataTest, TextAndBinaryRoundTripsGiveTheSameData) {
  const BhRawData original = syntheticCapture(5, 120, 9);
  ASSERT_EQ(messages(), std::vector<std::string>{});
  BhRawData fromText;
  BhRawData fromBinary;
  for (int form : {kBhRawText, kBhRawBinary}) {
    std::stringstream stream;
    original.write(stream, form);
    // Both copies are kept after the loop so that they can be compared with each other as well as
    // with the original.
    BhRawData& copy = form == kBhRawText ? fromText : fromBinary;
    copy.readStream(stream);
    ASSERT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(copy.mode, form);
    // Checked separately because comparing two sets does not look at the counts.
    EXPECT_EQ(copy.frameCount, original.frameCount);
    EXPECT_EQ(copy.cameraCount, 5);
  }
  EXPECT_TRUE(fromText == original);
  EXPECT_TRUE(fromBinary == original);
  EXPECT_TRUE(fromText == fromBinary);
}

TEST_F(RawDataTest, FilesAreWrittenInTheModeReadAndCompressedOnRequest) {
  BhRawData binary;
  binary.read((kDataDir + "raw_binary_two_frames.raw").c_str());
  ASSERT_EQ(messages(), std::vector<std::string>{});
  const std::string plain = tempPath("copy.raw");
  // writeFile takes no form; it follows mode, which read set to binary.
  binary.writeFile(plain.c_str());
  ASSERT_EQ(messages(), std::vector<std::string>{});
  EXPECT_EQ(readFile(plain), readFile(kDataDir + "raw_binary_two_frames.raw"));
  EXPECT_TRUE(isBinaryRawFile(plain.c_str()));

  // Changing mode is enough to change the form written. The .gz copy then goes through the same
  // probe and read calls as a plain file.
  binary.mode = kBhRawText;
  const std::string packed = tempPath("copy.raw.gz");
  binary.writeFile(packed.c_str());
  ASSERT_EQ(messages(), std::vector<std::string>{});
  EXPECT_FALSE(isBinaryRawFile(packed.c_str()));
  BhRawData back;
  back.read(packed.c_str());
  EXPECT_EQ(messages(), std::vector<std::string>{});
  EXPECT_EQ(back.mode, kBhRawText);
  expectTwoFrameCapture(back);
}

TEST_F(RawDataTest, FileErrors) {
  const std::string missing = tempPath("missing.raw");
  BhRawData data;
  data.addFrame(makeFrame(3, {{}}));
  data.read(missing.c_str());
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"File does not exist.",
                                      "Unable to open \"" + missing + "\"."}));
  // A file that cannot be opened does not touch the set, so frame 3 still gives three slots. A
  // file that opens but holds bad data empties it, as the next part shows.
  EXPECT_EQ(data.frames.count(), 3);  // left as it was

  globalErrorChain.clear();
  EXPECT_FALSE(isBinaryRawFile(missing.c_str()));
  EXPECT_EQ(messages().back(), "Unable to open \"" + missing + "\".");

  globalErrorChain.clear();
  const std::string bad = tempPath("bad.raw");
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // read opens it.
  std::ofstream(bad) << "1\n1\n0\n0\n";
  data.read(bad.c_str());
  EXPECT_EQ(messages(), (std::vector<std::string>{"Invalid frame number.",
                                                  "Unable to read raw data file \"" + bad +
                                                      "\"."}));
  EXPECT_EQ(data.frames.count(), 0);

  globalErrorChain.clear();
  const std::string unwritable = tempPath("no/such/dir/out.raw");
  data.writeFile(unwritable.c_str());
  // The missing directories are not created on the way to the error.
  EXPECT_FALSE(std::filesystem::exists(unwritable));
  EXPECT_EQ(messages().back(), "File \"" + unwritable + "\" is unwritable.");
}

// A failing write: capture_full_disk_test.
TEST_F(RawDataTest, WriteFileRefusesADevice) {
  BhRawData data = syntheticCapture(2, 400, 20);
  data.writeFile("/dev/null");
  EXPECT_EQ(messages().back(), "Unable to open \"/dev/null\".");
}

// A writer that refuses the data once the file is open gives the stream up:
// the old file stays byte for byte, plain or compressed, in either mode,
// and no temporary file stays.
TEST_F(RawDataTest, ARefusedWriteLeavesTheOldFile) {
  BhRawData data;
  data.addFrame(makeFrame(1, {{}, {}}));
  // One camera against the two of frame 1, which the writers refuse in both forms.
  data.addFrame(makeFrame(2, {{}}));
  const std::string old = "the old raw data\n";
  for (const char* name : {"take.raw", "take.raw.gz"}) {
    for (const int form : {kBhRawText, kBhRawBinary}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(form));
      globalErrorChain.clear();
      const std::string path = tempPath(name);
      // Put back on every pass, so each combination of name and form has an old file to lose.
      nadlet_test::writeFile(path, old);
      data.mode = form;
      data.writeFile(path.c_str());
      EXPECT_EQ(messages(), (std::vector<std::string>{
                                "Frame 2 has 1 cameras, but the raw data has 2.",
                                "Unable to write raw data file \"" + path + "\"."}));
      EXPECT_EQ(readFile(path), old);
      // The old file must be the only entry. This depends on the unlink below, which empties the
      // directory for the next pass.
      EXPECT_EQ(nadlet_test::directoryEntries(dir_.path()), std::vector<std::string>{name});
      ::unlink(path.c_str());
    }
  }
}

// --- The set -----------------------------------------------------------------------

TEST_F(RawDataTest, Navigation) {
  // Frames 1, 2 and 4, with a gap at 3.
  std::istringstream in("1\n3\n1\n0\n2\n0\n4\n0\n");
  BhRawData data;
  data.readText(in);
  ASSERT_EQ(data.frames.count(), 4);
  EXPECT_EQ(data.frames[2], nullptr);
  EXPECT_EQ(data.firstFrameNumber(), 1);
  // The search skips the null slot of frame 3.
  EXPECT_EQ(data.nextFrameNumber(2), 4);
  // 0 works as a start before the first frame, and as a result it means there is no such frame, so
  // a loop can begin and end with it.
  EXPECT_EQ(data.nextFrameNumber(0), 1);
  EXPECT_EQ(data.nextFrameNumber(4), 0);
  EXPECT_EQ(data.nextFrameNumber(9), 0);
  EXPECT_EQ(data.previousFrameNumber(4), 2);
  EXPECT_EQ(data.previousFrameNumber(1), 0);
  // The starting number need not exist: 5 is beyond the table and still finds frame 4.
  EXPECT_EQ(data.previousFrameNumber(5), 4);
  const BhRawData empty;
  EXPECT_EQ(empty.firstFrameNumber(), 0);
  EXPECT_EQ(empty.previousFrameNumber(3), 0);
  EXPECT_EQ(empty.nextFrameNumber(0), 0);
}

TEST_F(RawDataTest, AddFrameCountsNewNumbersOnly) {
  BhRawData data;
  // Frame 3 alone makes a table of three slots but a frameCount of 1, and the camera count comes
  // from this frame.
  data.addFrame(makeFrame(3, {{{1, 1, 1}}, {}}));
  EXPECT_EQ(data.frames.count(), 3);
  EXPECT_EQ(data.frameCount, 1);
  EXPECT_EQ(data.cameraCount, 2);
  // The same number again replaces the frame's content and leaves the count as it was.
  data.addFrame(makeFrame(3, {{{1, 2, 2}}, {}}));
  EXPECT_EQ(data.frameCount, 1);
  EXPECT_EQ(data.frames[2]->cameras[0]->globs[0].x, 2.0f);
  data.addFrame(makeFrame(1, {{}, {}}));
  EXPECT_EQ(data.frameCount, 2);

  std::stringstream stream;
  data.writeText(stream);
  BhRawData back;
  back.readText(stream);
  EXPECT_EQ(messages(), std::vector<std::string>{});
  EXPECT_TRUE(back == data);

  data.addFrame(makeFrame(0, {{}, {}}));
  EXPECT_EQ(messages(), std::vector<std::string>{"Invalid frame number."});
  EXPECT_EQ(data.frameCount, 2);

  globalErrorChain.clear();
  // assignFrame replaces an existing frame and never adds one, so frame 2, still a gap, is refused
  // below.
  data.assignFrame(makeFrame(1, {{{4, 4, 4}}, {}}));
  EXPECT_EQ(data.frames[0]->cameras[0]->globs[0].pixels, 4);
  data.assignFrame(makeFrame(2, {{}, {}}));
  EXPECT_EQ(messages(), std::vector<std::string>{"Frame 2 does not exist."});
}

TEST_F(RawDataTest, AppendRenumbersAfterTheLastFrame) {
  BhRawData first;
  first.addFrame(makeFrame(1, {{{1, 1, 1}}}));
  first.addFrame(makeFrame(2, {{}}));
  BhRawData second;
  second.addFrame(makeFrame(2, {{{1, 5, 5}}}));
  // Two slots are in use, so frame 2 becomes 2 + 2 = 4. Slot 2 stays null because the second set
  // has no frame 1: gaps move along with the frames.
  first.append(second);
  ASSERT_EQ(first.frames.count(), 4);
  EXPECT_EQ(first.frames[2], nullptr);
  EXPECT_EQ(first.frames[3]->frame, 4u);
  EXPECT_EQ(first.frames[3]->cameras[0]->globs[0].x, 5.0f);
  EXPECT_EQ(first.frameCount, 3);

  // Appending a set to itself must work from the size it had at the start. Four slots become eight
  // and three frames become six; following the growing table would never end.
  first.append(first);
  EXPECT_EQ(first.frames.count(), 8);
  EXPECT_EQ(first.frameCount, 6);
  EXPECT_EQ(first.frames[7]->frame, 8u);

  BhRawData empty;
  // With nothing to follow, the frames keep their numbers.
  empty.append(second);
  EXPECT_TRUE(empty == second);
  EXPECT_EQ(empty.frameCount, 1);

  BhRawData twoCameras;
  twoCameras.addFrame(makeFrame(1, {{}, {}}));
  // One camera against two: the append is refused as a whole and the table keeps its eight slots.
  first.append(twoCameras);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Cannot append raw data with differing number of cameras."});
  EXPECT_EQ(first.frames.count(), 8);
}

TEST_F(RawDataTest, CopiesAreDeepAndEqualityFollowsItsRules) {
  BhRawData data = syntheticCapture(3, 20, 4);
  data.mode = kBhRawBinary;
  BhRawData copy(data);
  EXPECT_TRUE(copy == data);
  EXPECT_EQ(copy.mode, kBhRawBinary);
  // Changes a glob list deep inside the copy. If frames or cameras were shared, data would change
  // too and the two would still be equal.
  copy.frames[0]->cameras[1]->globs.append(BhRDGlob{1, 1, 1});
  EXPECT_FALSE(copy == data);
  copy = data;
  EXPECT_TRUE(copy == data);
  const BhRawData& alias = copy;
  // Assigning a set to itself must not free its content before copying it.
  copy = alias;
  EXPECT_TRUE(copy == data);

  // Frame numbers, camera numbers and counts are not compared; timecodes only
  // when present; NaN equals nothing.
  BhRDFrame a = makeFrame(1, {{{1, 1, 1}}});
  BhRDFrame b = makeFrame(9, {{{1, 1, 1}}});
  b.cameras[0]->camera = 5;
  b.timecode = 77;
  // The timecodes differ, but both frames are marked as having none, so the values are ignored.
  EXPECT_TRUE(a == b);
  b.noTimecode = 0;
  EXPECT_FALSE(a == b);
  a.noTimecode = 0;
  a.timecode = 77;
  EXPECT_TRUE(a == b);
  BhRDFrame withNan = makeFrame(1, {{{1, std::nanf(""), 1}}});
  // A frame can be unequal even to itself, so equality is no test of identity.
  EXPECT_FALSE(withNan == withNan);

  BhRDFrame* copied = copyRawFrame(a);
  EXPECT_TRUE(*copied == a);
  EXPECT_EQ(copied->frame, 1u);
  EXPECT_EQ(copied->globCount(), 1);
  // Deletes the frame and also sets the caller's pointer to null, as the next line checks.
  deleteRawFrame(copied);
  EXPECT_EQ(copied, nullptr);
  BhRDFrame* fresh = newRawFrame();
  EXPECT_EQ(fresh->frame, 0u);
  EXPECT_EQ(fresh->noTimecode, 1);
  EXPECT_EQ(fresh->cameras.count(), 0);
  deleteRawFrame(fresh);
}

TEST_F(RawDataTest, CameraEditing) {
  BhRawData data;
  data.addFrame(makeFrame(1, {{{1, 1, 1}}}));
  data.addFrame(makeFrame(3, {{}}));
  // Frame 2 is a gap, so adding cameras has to pass over a null slot. One camera plus two gives
  // three in the frames that exist.
  data.addCameras(2);
  EXPECT_EQ(data.cameraCount, 3);
  ASSERT_EQ(data.frames[2]->cameras.count(), 3);
  EXPECT_EQ(data.frames[2]->cameras[2]->camera, 3u);
  EXPECT_EQ(data.frames[2]->cameras[2]->globs.count(), 0);

  BhRDFrame& frame = *data.frames[0];
  frame.setCameraCount(1);
  EXPECT_EQ(frame.cameras.count(), 1);
  frame.setCameraCount(2);
  // Growing gives an empty slot, not a camera, unlike addCameras. globCount below has to cope with
  // the null.
  EXPECT_EQ(frame.cameras[1], nullptr);
  EXPECT_EQ(frame.globCount(), 1);
  frame.clearCameras();
  EXPECT_EQ(frame.cameras.count(), 0);

  BhRDGlob globs[3] = {{1, 0, 3}, {2, 0, 1}, {3, 0, 2}};
  BtDoubleLinkedList list;
  // The list holds the addresses of the local array, which has to outlive it.
  for (BhRDGlob& glob : globs) list.append(&glob);
  BhRDCamera camera(4);
  camera.setGlobs(list);
  ASSERT_EQ(camera.globs.count(), 3);
  EXPECT_EQ(camera.globs[0].pixels, 1);
  // Sorts by y ascending: the y values 3, 1, 2 belong to pixel counts 1, 2, 3, so the order
  // becomes 2, 3, 1.
  camera.sortGlobs();
  EXPECT_EQ(camera.globs[0].pixels, 2);
  EXPECT_EQ(camera.globs[2].pixels, 1);
  // The second argument selects descending order when 1; the last two are the first and last
  // index, both included.
  sortGlobsByY(camera.globs, 1, 0, 2);
  EXPECT_EQ(camera.globs[0].y, 3.0f);
  EXPECT_EQ(camera.globs[2].y, 1.0f);
  BhRDCamera other(9);
  // Copies the globs and leaves the camera number alone. The two cameras compare equal despite
  // numbers 9 and 4.
  other.assignGlobs(camera);
  EXPECT_EQ(other.camera, 9u);
  EXPECT_TRUE(other == camera);
  other.clearGlobs();
  EXPECT_EQ(other.globs.count(), 0);
}

TEST_F(RawDataTest, SortGlobsByYOrdersLargeInputs) {
  BtDArray<BhRDGlob> globs;
  globs.setSize(25000);
  std::uint32_t state = 7;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    // With 1000 possible values for 20000 globs, equal keys are common here as well.
    globs[i] = BhRDGlob{i, 0.0f, static_cast<float>(state % 1000)};
  }
  // A long run of one key is a hard case for quicksort-like methods, which can slow down or
  // recurse deeply on it.
  for (int i = 20000; i < 25000; ++i) globs[i] = BhRDGlob{i, 0.0f, 5.0f};  // many equal keys
  sortGlobsByY(globs, 0, 0, globs.count() - 1);
  // Checks the order of neighbours and nothing about the order among equal keys.
  for (int i = 1; i < globs.count(); ++i) ASSERT_LE(globs[i - 1].y, globs[i].y);
  sortGlobsByY(globs, 1, 0, globs.count() - 1);
  for (int i = 1; i < globs.count(); ++i) ASSERT_GE(globs[i - 1].y, globs[i].y);
  // Taken after the sort so that the three calls with unusable ranges can be shown to change
  // nothing.
  BtDArray<BhRDGlob> copy = globs;
  sortGlobsByY(globs, 0, 5, 2);     // hi not above lo
  sortGlobsByY(globs, 0, 0, -1);    // hi negative
  sortGlobsByY(globs, 0, 30000, 30001);  // lo beyond the count
  EXPECT_TRUE(copy == globs);
}

TEST_F(RawDataTest, StreamProbes) {
  std::istringstream binary("Kel");
  EXPECT_TRUE(isBinaryRawStream(binary));
  // The probe looks at the stream without consuming anything, so a reader can start at the first
  // character.
  EXPECT_EQ(binary.get(), 'K');
  std::istringstream text("2\n");
  EXPECT_FALSE(isBinaryRawStream(text));
  std::istringstream textHeader("");
  // The text form has no magic to check, so even an empty stream passes.
  EXPECT_TRUE(checkRawTextHeader(textHeader));

  // A leading part of the magic passes the id check.
  std::istringstream partial("Kel Raw\nv1.00\n");
  EXPECT_TRUE(checkRawBinaryHeader(partial));
  std::istringstream version2("Kel Raw Data File Binary\nv2.5\n");
  EXPECT_FALSE(checkRawBinaryHeader(version2));
  // An unsupported version also sets the stream's bad bit, so the failure is visible to code that
  // looks at the stream alone.
  EXPECT_TRUE(version2.bad());

  // readAs uses the form given and leaves mode alone.
  BhRawData data;
  data.mode = kBhRawBinary;
  std::ifstream in(kDataDir + "raw_text_two_frames.raw");
  globalErrorChain.clear();
  // mode says binary and the content is text, so a reader that followed mode would fail here.
  data.readAs(in, kBhRawText);
  EXPECT_EQ(data.mode, kBhRawBinary);
  expectTwoFrameCapture(data);
}

}  // namespace

}  // namespace bh_raw_data_test
