/*
 * Checks the reader and the writer of IMU text files against each other and against literal text.
 * Input comes from fixture files, from string streams and from files the tests write themselves;
 * readAll drains a reader into Named values, which are compared with frames built by frameOf.
 * Because the end of the data and an error both end that loop, tests look at failed() and at the
 * messages in globalErrorChain as well. The chain is shared, so a test that provokes several
 * failures clears it between them.
 */
#include "formats/capture/bh_imu_data.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/capture/imu_test_support.h"
#include "tests/support/test_support.h"

namespace bh_imu_data_test {

namespace {

using imu_test::str;

// Builds a frame from flat lists. The nine values fill three vectors in file order: {100, 200,
// 300, 1, 2, 3, 4, 5, 6} gives orientation 100 200 300, position 1 2 3 and mag 4 5 6. Indexing is
// unchecked, so callers must pass at least four timecode fields and nine values.
BhIMUFrame frameOf(std::uint32_t number, std::vector<std::uint32_t> timecode,
                   std::vector<float> values) {
  BhIMUFrame f;
  f.frame = number;
  for (int i = 0; i < 4; ++i) f.timecode[i] = timecode[i];
  for (int i = 0; i < 3; ++i) {
    f.orientation[i] = values[i];
    f.position[i] = values[3 + i];
    f.mag[i] = values[6 + i];
  }
  return f;
}

// Lists the values in the same order as frameOf takes them, so a failure message can be compared
// directly with the expected list in the test.
void PrintTo(const BhIMUFrame& f, std::ostream* os) {
  *os << "{" << f.frame << ", " << f.timecode[0] << ":" << f.timecode[1] << ":" << f.timecode[2]
      << ":" << f.timecode[3];
  for (float v : f.orientation) *os << " " << v;
  for (float v : f.position) *os << " " << v;
  for (float v : f.mag) *os << " " << v;
  *os << "}";
}

// Pairs a frame with the name the reader returned beside it. The defaulted comparison goes member
// by member, so an expected frame under a wrong name counts as a mismatch.
struct Named {
  std::string name;
  BhIMUFrame frame;
  bool operator==(const Named&) const = default;
};

void PrintTo(const Named& n, std::ostream* os) {
  *os << "\"" << n.name << "\" ";
  PrintTo(n.frame, os);
}

// Collects frames until readFrame returns false. One frame and one name object serve every call,
// so each result is copied into the vector before the next read. False means either end of data or
// an error; frames read before an error are kept, and the caller has to ask failed() which of the
// two it was.
std::vector<Named> readAll(BhIMUDataReader& reader) {
  std::vector<Named> frames;
  BhIMUFrame frame;
  BtStr name;
  while (reader.readFrame(frame, name)) frames.push_back({str(name), frame});
  return frames;
}

// The value 255 in a timecode field stands for "--" in the text. The fields are independent of one
// another: the writer test prints {1, 2, 255, 4} as 01:02:--:04.
const std::vector<std::uint32_t> kNoTimecode = {255, 255, 255, 255};

class BhIMUDataTest : public imu_test::ChainTest {};

TEST_F(BhIMUDataTest, FileWithoutHeader) {
  BhIMUDataReader reader;
  ASSERT_TRUE(
      reader.open(imu_test::fixturePath("imu_data_no_header.imu").c_str(), &globalErrorChain));
  const std::vector<Named> expected = {
      {"", frameOf(1, {10, 0, 0, 1}, {100, 200, 300, 1, 2, 3, 4, 5, 6})}};
  EXPECT_EQ(readAll(reader), expected);
  EXPECT_FALSE(reader.failed());
  reader.close();
  // After close() a read yields no frame, and it leaves the chain empty rather than reporting an
  // error.
  BhIMUFrame frame;
  BtStr name;
  EXPECT_FALSE(reader.readFrame(frame, name));
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhIMUDataTest, HeaderIsSkippedAndNamesSplitAtTheLastColon) {
  // The header holds a comment, a value line and a block; a blank line sits
  // between frames, and the last line has no final line feed.
  BhIMUDataReader reader;
  ASSERT_TRUE(reader.open(imu_test::fixturePath("imu_data_header.imu").c_str(), &globalErrorChain));
  // The text after the last colon is the frame number and everything before it is the name, which
  // is how a name such as a:b can keep a colon of its own.
  const std::vector<Named> expected = {
      {"hips", frameOf(12, kNoTimecode, {0, 0, 16384, 0.5f, -1, 2, 7, 8, 9})},
      {"imu-2", frameOf(13, {10, 0, 0, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"a:b", frameOf(14, {10, 0, 0, 3}, {-1, -2, -3, -4, -5, -6, -7, -8, -9})},
  };
  EXPECT_EQ(readAll(reader), expected);
  EXPECT_FALSE(reader.failed());
  // The count covers header and blank lines too, so it stands at 12 after just three frames.
  EXPECT_EQ(reader.lineNumber(), 12);
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhIMUDataTest, MalformedLineIsAnErrorNamingItsLine) {
  BhIMUDataReader reader;
  ASSERT_TRUE(
      reader.open(imu_test::fixturePath("imu_data_malformed.imu").c_str(), &globalErrorChain));
  EXPECT_EQ(readAll(reader).size(), 1u);
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.lineNumber(), 2);
  EXPECT_EQ(globalMessages(),
            std::vector<std::string>{"E: Line 2 of the IMU data holds 8 of the 9 values."});

  // Header lines count: the block of the header spans three lines.
  globalErrorChain.clear();
  std::istringstream in(
      "Quarn IMU Data File\nv1.00\nDEVICE {\n  PORT: 3\n}\n---\n"
      "1  --:--:--:--  1 2 3  4 5 6  7 8 9\n"
      "2  --:--:--:--  1 2 3  4 5 6  7 8 x\n");
  ASSERT_TRUE(reader.attach(in, &globalErrorChain));
  EXPECT_EQ(readAll(reader).size(), 1u);
  EXPECT_EQ(globalMessages(),
            std::vector<std::string>{"E: Invalid value 'x' on line 8 of the IMU data."});
}

TEST_F(BhIMUDataTest, LineErrors) {
  const std::string good = "    1  10:00:00:01  1 2 3  4 5 6  7 8 9\n";
  struct Case {
    const char* name;
    // Lines that contain a NUL are built from a literal with an explicit length, since a plain C
    // string would end at the NUL. Where a digit follows, the literal is split after \0, because
    // "\02" would be read as one octal escape.
    std::string line;
    // Given without the "E: " prefix, which the loop adds. Quoted words are cut after 80
    // characters: the long timecode shows its 11 leading characters and 69 zeros, then "...",
    // while a word of exactly 80 characters appears whole. A NUL is shown as \0.
    std::string message;
  };
  // The range cases sit just past a limit: 4294967296 is 2^32, one more than a 32-bit frame number
  // can hold, and 1e39 fits a double but not a float, whose largest value is about 3.4e38.
  const Case cases[] = {
      {"eight numbers", "5  10:00:00:01  1 2 3  4 5 6  7 8\n",
       "Line 2 of the IMU data holds 8 of the 9 values."},
      {"no numbers", "5  10:00:00:01\n", "Line 2 of the IMU data holds 0 of the 9 values."},
      {"missing timecode", "hips:5\n", "Missing timecode on line 2 of the IMU data."},
      {"bad timecode", "5  10:00:xx:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid timecode '10:00:xx:01' on line 2 of the IMU data."},
      {"frame not a number", "hips:x  10:00:00:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid frame number 'x' on line 2 of the IMU data."},
      {"frame with trailing letters", "hips:12abc  10:00:00:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid frame number '12abc' on line 2 of the IMU data."},
      {"name without frame", "hips:  10:00:00:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid frame number '' on line 2 of the IMU data."},
      {"frame beyond 32 bits", "4294967296  10:00:00:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid frame number '4294967296' on line 2 of the IMU data."},
      {"negative frame", "hips:-1  10:00:00:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid frame number '-1' on line 2 of the IMU data."},
      {"negative frame of many digits", "-000000000001  10:00:00:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid frame number '-000000000001' on line 2 of the IMU data."},
      // A NUL ends the C string a word is checked through: it must not cut
      // the word to the digits before it.
      {"NUL inside a value", std::string("5  10:00:00:01  40\0" "2.004 2 3  4 5 6  7 8 9\n", 43),
       "Invalid value '40\\02.004' on line 2 of the IMU data."},
      {"NUL ending a value", std::string("5  10:00:00:01  1 2 3  4 5 6  7 8 9\0\n", 37),
       "Invalid value '9\\0' on line 2 of the IMU data."},
      {"NUL inside the frame", std::string("hips:4\0" "0  10:00:00:01  1 2 3  4 5 6  7 8 9\n", 43),
       "Invalid frame number '4\\00' on line 2 of the IMU data."},
      {"NUL inside the name", std::string("hi\0ps:40  10:00:00:01  1 2 3  4 5 6  7 8 9\n", 43),
       "Invalid value 'hi\\0ps:40' on line 2 of the IMU data."},
      {"NUL inside the timecode", std::string("5  10:00:00:01\0" "7  1 2 3  4 5 6  7 8 9\n", 38),
       "Invalid timecode '10:00:00:01\\07' on line 2 of the IMU data."},
      {"word for a number", "5  10:00:00:01  1 2 three  4 5 6  7 8 9\n",
       "Invalid value 'three' on line 2 of the IMU data."},
      {"number beyond float range", "5  10:00:00:01  1 2 3  4 5 6  7 8 1e39\n",
       "Invalid value '1e39' on line 2 of the IMU data."},
      {"not a number", "5  10:00:00:01  1 2 3  nan 5 6  7 8 9\n",
       "Invalid value 'nan' on line 2 of the IMU data."},
      {"frame of 80 characters", std::string(79, '7') + "x  10:00:00:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid frame number '" + std::string(79, '7') + "x' on line 2 of the IMU data."},
      {"frame beyond 80 characters",
       std::string(81, '7') + "x  10:00:00:01  1 2 3  4 5 6  7 8 9\n",
       "Invalid frame number '" + std::string(80, '7') + "...' on line 2 of the IMU data."},
      {"timecode beyond 80 characters",
       "5  10:00:00:01" + std::string(81, '0') + "  1 2 3  4 5 6  7 8 9\n",
       "Invalid timecode '10:00:00:01" + std::string(69, '0') + "...' on line 2 of the IMU data."},
      {"value beyond 80 characters",
       "5  10:00:00:01  1 2 3  4 5 6  7 8 " + std::string(81, 'v') + "\n",
       "Invalid value '" + std::string(80, 'v') + "...' on line 2 of the IMU data."},
      {"line too long", "5  10:00:00:01  1 2 3  4 5 6  7 8 9" + std::string(70000, ' ') + "\n",
       "Line 2 of the IMU data is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    std::istringstream in(good + c.line + good);
    BhIMUDataReader reader;
    // With a null chain the messages go to globalErrorChain, which is why it is cleared for each
    // case and checked below.
    ASSERT_TRUE(reader.attach(in, nullptr));
    // Capturing starts after attach, so it covers the reading alone. GetCapturedStderr must follow
    // before the next case, as gtest allows one capture of a stream at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(readAll(reader).size(), 1u);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: " + c.message});
    // Only the case without a timecode prints to stderr in addition to its chain message. The name
    // is turned into a std::string because comparing two char pointers would compare addresses.
    EXPECT_EQ(stderrText, std::string(c.name) == std::string("missing timecode")
                              ? "Failed to read timecode string\n"
                              : "");
  }
}

TEST_F(BhIMUDataTest, LineFormsThatRead) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Named> frames;
  };
  // These forms sit next to ones that LineErrors refuses: -0 reads as frame 0 although -1 is an
  // error, 4294967295 is the last number before 2^32, and ":3" has an empty name while "hips:"
  // lacks a number. Input without frames is no error.
  const Case cases[] = {
      {"no final line feed",
       "7  --:--:--:--  1 2 3  4 5 6  7 8 9",
       {{"", frameOf(7, kNoTimecode, {1, 2, 3, 4, 5, 6, 7, 8, 9})}}},
      {"carriage returns and tabs",
       "7\t01:02:03:04\t1 2 3\t4 5 6\t7 8 9\r\n",
       {{"", frameOf(7, {1, 2, 3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9})}}},
      {"frame minus zero",
       "-0  --:--:--:--  0 0 0  0 0 0  0 0 0\n",
       {{"", frameOf(0, kNoTimecode, {0, 0, 0, 0, 0, 0, 0, 0, 0})}}},
      {"largest frame",
       "4294967295  --:--:--:--  0 0 0  0 0 0  0 0 0\n",
       {{"", frameOf(4294967295u, kNoTimecode, {0, 0, 0, 0, 0, 0, 0, 0, 0})}}},
      {"blank lines only", "\n   \n\n", {}},
      {"empty input", "", {}},
      {"empty name before the colon",
       ":3  --:--:--:--  0 0 0  0 0 0  0 0 0\n",
       {{"", frameOf(3, kNoTimecode, {0, 0, 0, 0, 0, 0, 0, 0, 0})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    BhIMUDataReader reader;
    ASSERT_TRUE(reader.attach(in, &globalErrorChain));
    EXPECT_EQ(readAll(reader), c.frames);
    EXPECT_FALSE(reader.failed());
  }
  // The chain is not cleared between the cases, so this one check covers them all.
  EXPECT_TRUE(globalMessages().empty());
}

// Lines are taken from the reader's buffer a run at a time: a line that
// crosses the end of the buffer's block reads as any other, and the bound on
// a line's length holds across blocks (the carriage return before the line
// feed counts towards it).
TEST_F(BhIMUDataTest, LinesAcrossBufferBlocksAndTheLengthBound) {
  std::string text;
  std::vector<Named> expected;
  // The term k % 17 adds 0 to 16 spaces, none at k = 17 and 16 at k = 33, which shifts the line
  // ends steadily against the block size.
  for (std::uint32_t k = 1; k <= 400; ++k) {
    // Lines of differing lengths, so that line ends fall everywhere in a block.
    text += "hips:" + std::to_string(k) + std::string(k % 17, ' ') + "  --:--:--:--  1 2 3  4 5 6  7 8 9\n";
    expected.push_back({"hips", frameOf(k, kNoTimecode, {1, 2, 3, 4, 5, 6, 7, 8, 9})});
  }
  const std::string longest = "1  --:--:--:--  1 2 3  4 5 6  7 8 9";
  // Trailing spaces bring the 35 characters up to exactly kMaxLineLength, not counting the line
  // feed. This is the longest line that must still read.
  const std::string padding(BhIMUDataReader::kMaxLineLength - longest.size(), ' ');
  {
    std::istringstream in(text + longest + padding + "\n");
    BhIMUDataReader reader;
    ASSERT_TRUE(reader.attach(in, &globalErrorChain));
    std::vector<Named> withLongest = expected;
    withLongest.push_back({"", frameOf(1, kNoTimecode, {1, 2, 3, 4, 5, 6, 7, 8, 9})});
    EXPECT_EQ(readAll(reader), withLongest);
    EXPECT_FALSE(reader.failed());
    EXPECT_TRUE(globalMessages().empty());
  }
  for (const char* end : {" \n", "\r\n"}) {
    SCOPED_TRACE(end);
    globalErrorChain.clear();
    std::istringstream in(text + longest + padding + end);
    BhIMUDataReader reader;
    ASSERT_TRUE(reader.attach(in, &globalErrorChain));
    EXPECT_EQ(readAll(reader), expected);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: Line 401 of the IMU data is too long."});
  }
}

// Every number form reads as the nearest double to the decimal, then
// rounded to float (strtod's value), whichever way the reader converts it;
// frame numbers as strtol reads them.
TEST_F(BhIMUDataTest, NumbersReadAsStrtodReadsThem) {
  // The words cover signs, a missing digit on either side of the point, exponents, hexadecimal,
  // and digit strings longer than a double can hold exactly. For instance 16777217 is 2^24 + 1,
  // the first whole number a float cannot represent, and becomes 16777216.
  const std::vector<std::string> words = {
      "0", "-0", "1", "-1", "0.1", "-0.1", ".5", "-.5", "5.", "3.14159265",
      "123456789012345", "1234567890123456", "0.000000000000001", "99999.999999999",
      "16777217", "0.30000000000000004", "1e3", "-2.5E-3", "+7", "0x10", "7.0000001",
      "100000000000000000000000", "123.456789012345678", "-987654.321", "1.00000005960464477539"};
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    // The word is tried as the first value, followed by a space, and as the last, followed by the
    // line feed. The leading zeros in 0012 must not turn the frame number into octal, which would
    // give 10.
    std::istringstream in("0012  --:--:--:--  " + word + " 0 0  0 0 0  0 0 " + word + "\n");
    BhIMUDataReader reader;
    ASSERT_TRUE(reader.attach(in, &globalErrorChain));
    const std::vector<Named> frames = readAll(reader);
    ASSERT_EQ(frames.size(), 1u);
    const float expected = static_cast<float>(std::strtod(word.c_str(), nullptr));
    // Bits are compared because 0 and -0 are equal as floats: a lost sign on "-0" would pass an
    // ordinary comparison.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(frames[0].frame.orientation[0]),
              std::bit_cast<std::uint32_t>(expected));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(frames[0].frame.mag[2]),
              std::bit_cast<std::uint32_t>(expected));
    EXPECT_EQ(frames[0].frame.frame, 12u);
  }
  // A plus sign and leading zeros are accepted; negative numbers, 2^32 and trailing letters are
  // not. The frame field matters only where reads is true, since the contents after a failed read
  // are not checked.
  const struct {
    const char* word;
    bool reads;
    std::uint32_t frame;
  } numbers[] = {{"-2147483648", false, 0}, {"-2147483649", false, 0},
                 {"-1", false, 0},          {"+4294967295", true, 4294967295u},
                 {"4294967296", false, 0},  {"00000000001", true, 1},
                 {"+5", true, 5},                    {"5x", false, 0}};
  for (const auto& number : numbers) {
    SCOPED_TRACE(number.word);
    std::istringstream in(std::string(number.word) + "  --:--:--:--  0 0 0  0 0 0  0 0 0\n");
    BhIMUDataReader reader;
    ASSERT_TRUE(reader.attach(in, &globalErrorChain));
    BhIMUFrame frame;
    BtStr name;
    EXPECT_EQ(reader.readFrame(frame, name), number.reads);
    if (number.reads) {
      EXPECT_EQ(frame.frame, number.frame);
    }
    globalErrorChain.clear();
  }
}

TEST_F(BhIMUDataTest, HeaderErrorsAndOpenFailures) {
  BhIMUDataReader reader;
  EXPECT_FALSE(reader.open("/nonexistent/data.imu", &globalErrorChain));
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: Couldn't open /nonexistent/data.imu."});
  globalErrorChain.clear();
  {
    // The variable must be unset for this block, whatever the environment of the test run holds.
    // The first message keeps the path as it was given, with the variable unexpanded, and the
    // second gives the cause.
    const nadlet_test::ScopedEnvVar unset("NADLET_IMU_TEST_UNSET", nullptr);
    EXPECT_FALSE(reader.open("/nonexistent/$NADLET_IMU_TEST_UNSET/data.imu", &globalErrorChain));
    EXPECT_EQ(globalMessages(),
              (std::vector<std::string>{
                  "E: Couldn't open /nonexistent/$NADLET_IMU_TEST_UNSET/data.imu.",
                  "E: The variable NADLET_IMU_TEST_UNSET is not set."}));
  }

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  };
  // In the last case the blank line makes the dashes count as a tag instead of the end of the
  // header, and a tag needs ':' or '{' behind it.
  const Case cases[] = {
      {"major version 2",
       "Quarn IMU Data File\nv2.00\n---\n",
       {"E: Unsupported datafile version 2.00. Application uses version 1.00."}},
      {"wrong magic",
       "Quarn Stream File\nv1.00\n---\n",
       {"E: File is not a Quarn IMU Data File", "E: Invalid datafile header id."}},
      {"blank line before the dashes",
       "Quarn IMU Data File\nv1.00\nA: 1\n\n---\n",
       {"E: No ':' or '{' following tag '---'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own chain, so nothing needs clearing. The reader is shared on purpose: it
    // has to accept new input after every failed open or attach.
    ErrorChain chain;
    std::istringstream in(c.text);
    EXPECT_FALSE(reader.attach(in, &chain));
    EXPECT_EQ(imu_test::messages(chain), c.messages);
  }

  // A header without the dashes ends with the input.
  globalErrorChain.clear();
  std::istringstream headerOnly("Quarn IMU Data File\nv1.00\nA: 1\n");
  EXPECT_TRUE(reader.attach(headerOnly, &globalErrorChain));
  EXPECT_TRUE(readAll(reader).empty());
}

TEST_F(BhIMUDataTest, WriterLayout) {
  std::ostringstream out;
  BhIMUDataWriter writer;
  writer.attach(out, true);
  writer.writeFrame(frameOf(7, kNoTimecode, {0, 0, 16384, 0, 0, 0, 0, 0, 0}), BtStr(""));
  writer.writeFrame(frameOf(17, {10, 0, 0, 1}, {100, 200, 300, 1, 2, 3, 4, 5, 6}), BtStr("hips"));
  // Shows what the columns do with awkward values: a frame number wider than its column pushes the
  // rest to the right, one timecode field alone is "--", and 1234567 comes out as 1.23457e+06
  // because six significant digits are written.
  writer.writeFrame(frameOf(123456, {1, 2, 255, 4}, {0.125f, -1.5f, 1e-7f, 1234567, 0, 0, 0, 0, 0}),
                    BtStr(""));
  EXPECT_TRUE(writer.close());
  EXPECT_EQ(
      out.str(),
      "Quarn IMU Data File\nv1.00\n---\n"
      "    7  --:--:--:--       0      0  16384       0      0      0       0      0      0\n"
      "hips:17  10:00:00:01     100    200    300       1      2      3       4      5      6\n"
      "123456  01:02:--:04   0.125   -1.5  1e-07  1.23457e+06      0      0       0      0      "
      "0\n");
}

TEST_F(BhIMUDataTest, WrittenFramesReadBack) {
  const std::string path = tempPath("frames.imu");
  // The values need no more than six significant digits, so the text keeps them exactly and the
  // frames can be compared for equality. The name l:arm returns whole because the reader splits at
  // the last colon.
  const std::vector<Named> frames = {
      {"", frameOf(7, kNoTimecode, {0, 0, 16384, 0, 0, 0, 0, 0, 0})},
      {"hips", frameOf(8, {23, 59, 59, 29}, {-32767, 32767, 1, 0.5f, -0.25f, 12, 100, -200, 3})},
      {"l:arm", frameOf(9, {0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9})},
  };
  for (bool header : {true, false}) {
    SCOPED_TRACE(header);
    BhIMUDataWriter writer;
    ASSERT_TRUE(writer.open(path.c_str(), header, &globalErrorChain));
    for (const Named& f : frames) writer.writeFrame(f.frame, BtStr(f.name.c_str()));
    // The writer is closed, and its result checked, before the reader opens the same path; an
    // earlier read could meet an incomplete file.
    ASSERT_TRUE(writer.close());

    BhIMUDataReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), &globalErrorChain));
    EXPECT_EQ(readAll(reader), frames);
    EXPECT_FALSE(reader.failed());
    reader.close();
  }
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhIMUDataTest, WriterReportsFailures) {
  BhIMUDataWriter writer;
  EXPECT_FALSE(writer.open("/nonexistent/dir/out.imu", true, &globalErrorChain));
  EXPECT_EQ(globalMessages(),
            (std::vector<std::string>{
                "E: Couldn't open /nonexistent/dir/out.imu.",
                "E: Unable to create a temporary file for \"/nonexistent/dir/out.imu\".",
                "E: No such file or directory"}));

  // A device is no file to replace (a failing write: capture_full_disk_test).
  globalErrorChain.clear();
  EXPECT_FALSE(writer.open("/dev/null", true, &globalErrorChain));
  EXPECT_EQ(globalMessages(),
            (std::vector<std::string>{"E: Couldn't open /dev/null.",
                                      "E: File \"/dev/null\" is not a regular file."}));
  // Neither open succeeded, and closing a writer that has nothing open counts as success.
  EXPECT_TRUE(writer.close());
}

}  // namespace

}  // namespace bh_imu_data_test
