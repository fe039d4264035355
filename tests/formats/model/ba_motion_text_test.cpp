/*
 * Checks the text form of a motion in both directions: motions are written to string streams and
 * compared byte for byte, and hand-built text is read back and compared by frame numbers, tags and
 * errors. The header has to be written before the body on the same stream, because it also leaves
 * the stream left-adjusted and so decides the layout of what follows. Reading goes through the
 * header, the two counts, the frames and then the motion tags, and a failure at any of these
 * points leaves an empty motion. Errors gather in globalErrorChain, newest first, so loops over
 * several cases clear it before each one.
 */
#include "formats/model/ba_motion_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "formats/model/ba_motion_file.h"
#include "motion_test_support.h"

namespace ba_motion_text_test {

namespace {

using motion_test::ChainTest;
using motion_test::frameNumbers;
using motion_test::messages;
using motion_test::packed;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two counts, of frames and then of variables, come directly after this on lines of their own,
// so cases append them to it.
const char* const kHeader = "Kel System Variable File\nv1.00\n";

std::string saved(const BaMotion& motion) {
  std::ostringstream out;
  EXPECT_TRUE(writeSysVarFileHeader(out, kBaTextFile, &globalErrorChain));
  // The return value is not checked here; a failed write shows up in the text or the messages that
  // the caller compares.
  writeMotionText(motion, out, &globalErrorChain);
  return out.str();
}

// A text frame as the writer lays it out after the header.
std::string frameText(int number, std::initializer_list<const char*> values) {
  std::ostringstream out;
  // The number fills a field of four characters, left-adjusted: one digit is followed by three
  // blanks and two digits by two. Longer numbers still get two blanks, which the reader accepts.
  out << " Results for frame " << number << std::string(number < 10 ? 3 : 2, ' ') << "\n";
  out << "    Value      #   Description\n";
  int id = 1;
  // The ids count up from 1 without a gap because the reader checks each one against the position
  // it expects.
  for (const char* v : values) out << "    " << v << "  " << id++ << "  \n";
  return out.str();
}

bool readText(BaMotion& motion, const std::string& text, float skipFraction = 0.0f) {
  std::istringstream in(text);
  // A skipFraction of 0 keeps all frames; larger values thin them out while reading.
  return readMotionStream(motion, in, skipFraction);
}

class BaMotionTextTest : public ChainTest {};

TEST_F(BaMotionTextTest, SavedBytesOfTwoFrames) {
  BaMotion motion;
  motion.insertFrame(BaFrame(1, {1.5f, -2.0f, 0.125f}));
  motion.insertFrame(BaFrame(2, {3.14159265f, 1e-5f, 100.0f}));
  // Values have eight significant digits in a field of nine characters, followed by a separate
  // blank. 3.1415927 just fills the field, and 9.9999997e-06 overruns it, yet the blank still
  // keeps it apart from its id.
  EXPECT_EQ(saved(motion),
            "Kel System Variable File\n"
            "v1.00\n"
            "2\n"
            "3\n"
            " Results for frame 1   \n"
            "    Value      #   Description\n"
            "    1.5       1  \n"
            "    -2        2  \n"
            "    0.125     3  \n"
            " Results for frame 2   \n"
            "    Value      #   Description\n"
            "    3.1415927 1  \n"
            "    9.9999997e-06 2  \n"  // wider than the field
            "    100       3  \n");
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(BaMotionTextTest, SavedBytesWithTimecodeTagsAndMotionTags) {
  BaMotion motion;
  BaFrame frame(7, {0.5f});
  // Neither the rate 30 nor the fraction 0.25 appears in the expected text, so a master timecode
  // loses both when saved.
  frame.setTimecode("master", packed(10, 0, 0, 12, 30), 0.25f);
  // With frame tags present, a line starting with ':' takes the place of the column heading.
  // Quotes inside a value are escaped with a backslash so that the reader can find the closing
  // one.
  BaTagList::set(frame.tags, "gain", "2");
  BaTagList::set(frame.tags, "note", "a \"q\"");
  motion.insertFrame(frame);
  motion.setFrameRate(120.0f);
  // Set after FRAME_RATE but expected before it: motion tags are written by key, not in the order
  // they were set.
  motion.setTag("A_TAG", "x y");
  EXPECT_EQ(saved(motion),
            "Kel System Variable File\n"
            "v1.00\n"
            "1\n"
            "1\n"
            " Results for frame 7    10:00:00:12\n"
            ":gain \"2\"  :note \"a \\\"q\\\"\"\n"
            "    0.5       1  \n"
            "A_TAG: x y\n"
            "FRAME_RATE: 120.000000\n");
}

TEST_F(BaMotionTextTest, FreshStreamIsRightAdjusted) {
  // No header was written to this stream, so it keeps the default right adjustment. The field
  // widths are the same as in a saved file, with the padding on the other side.
  std::ostringstream out;
  EXPECT_TRUE(writeFrameText(BaFrame(1, {1.5f}), out, &globalErrorChain));
  EXPECT_EQ(out.str(),
            " Results for frame    1\n"
            "    Value      #   Description\n"
            "          1.5   1\n");
  BaMotion motion;
  motion.insertFrame(BaFrame(3, {0.0f}));
  std::ostringstream frames;
  // Unlike writeFrameText(), this ends the frame with an empty line.
  motion.writeFramesText(frames);
  EXPECT_EQ(frames.str(),
            " Results for frame    3\n"
            "    Value      #   Description\n"
            "            0   1\n\n");
}

TEST_F(BaMotionTextTest, RoundTripGivesAnEqualMotion) {
  BaMotion motion;
  const float values[][3] = {
      {0.1f, -0.0f, 1.0f / 3.0f}, {123456.78f, 1e-30f, -7.25e20f}, {3.0f, 4.0f, 5.0f}};
  for (int i = 0; i < 3; ++i) {
    BaFrame frame(i * 2 + 1, values[i], 3);
    // The first frame gets no timecode, so the round trip covers frames with and without one. The
    // rate is 0 because the text holds none, and 0 is what reading gives back.
    if (i > 0) frame.setTimecode("master", packed(1, 2, 3, i, 0), 0.0f);
    motion.insertFrame(frame);
  }
  BaTagList::set(motion.frameAt(1).tags, "note", "back\\slash \"quoted\"");
  motion.frameAt(2).setTimecode("video", packed(0, 0, 0, 1, 0), 0.0f);
  motion.setFrameRate(119.88f);
  motion.setTimecodeRate(29.97f);
  const std::string text = saved(motion);

  BaMotion back;
  ASSERT_TRUE(readText(back, text));
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_EQ(back, motion);
  EXPECT_EQ(back.fileType(), kBaTextFile);
  EXPECT_EQ(back.tag("TIMECODE_RATE"), "29.969999");  // "%f" of the float
  // Equality ignores the file type and tags other than the rates, so comparing the second save
  // byte for byte catches what the check above would let through.
  EXPECT_EQ(saved(back), text);
}

TEST_F(BaMotionTextTest, NonFiniteValuesReadBack) {
  BaMotion motion;
  const float inf = std::numeric_limits<float>::infinity();
  motion.insertFrame(BaFrame(1, {std::numeric_limits<float>::quiet_NaN(), inf, -inf}));
  BaMotion back;
  ASSERT_TRUE(readText(back, saved(motion)));
  ASSERT_EQ(back.frameCount(), 1);
  // A NaN is unequal to itself, so neither this value nor the motion as a whole can be checked
  // with an equality test.
  EXPECT_TRUE(std::isnan(back.frameAt(0).value(0)));
  EXPECT_EQ(back.frameAt(0).value(1), inf);
  EXPECT_EQ(back.frameAt(0).value(2), -inf);
}

TEST_F(BaMotionTextTest, ReaderErrors) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> chain;  // newest first
  };
  // A valid frame that several cases append, so that the failure comes from what surrounds it.
  const std::string one = frameText(1, {"1"});
  // Each chain runs from the outermost step to the cause. An error in the first frame is wrapped
  // differently from one in a later frame, which names the last frame read. In "wrong id" the
  // fourth row says 5 where 4 is due. Frame numbers run from 1 to 10000000, so 0 and 10000001 are
  // refused. The huge counts fail only where the data runs out: two thousand million frames are
  // announced, one is read, and the second is reported.
  const Case cases[] = {
      {"duplicate frame",
       std::string(kHeader) + "2\n1\n" + one + one,
       {"E Duplicate frame #1 in file."}},
      {"decreasing frame",
       std::string(kHeader) + "2\n1\n" + frameText(9, {"1"}) + frameText(7, {"1"}),
       {"E Frame 7 comes after frame 9."}},
      {"carriage return after the magic",
       "Kel System Variable File\r\nv1.00\n0\n0\n",
       {"E Not a valid Kel System Variable File.", "E Unable to validate datafile header.",
        "E Invalid datafile header id."}},
      {"version 2",
       "Kel System Variable File\nv2.00\n0\n0\n",
       {"E Not a valid Kel System Variable File.", "E Unable to validate datafile header.",
        "E Unsupported datafile version 2.00.  Application uses version 1.00."}},
      {"no version",
       "Kel System Variable File\nvx\n",
       {"E Not a valid Kel System Variable File.", "E Unable to validate datafile header.",
        "E Unable to read datafile version number."}},
      {"header line too long",
       std::string(90, 'K') + "\n",
       {"E Not a valid Kel System Variable File.", "E Unable to validate datafile header.",
        "E Error reading file."}},
      {"wrong id",
       std::string(kHeader) + "1\n4\n Results for frame 1\nx\n 1 1\n 2 2\n 3 3\n 4 5\n",
       {"E Unable to read first frame.",
        "E Unable to the read system variable after system variable id 3.",
        "E Invalid id for system variable 4."}},
      {"frame id 0",
       std::string(kHeader) + "1\n1\n" + frameText(0, {"1"}),
       {"E Unable to read first frame.", "E Invalid frame id 0."}},
      {"frame id beyond the range",
       std::string(kHeader) + "1\n0\n Results for frame 10000001\n",
       {"E Unable to read first frame.", "E Invalid frame id 10000001."}},
      {"bad timecode",
       std::string(kHeader) + "1\n0\n Results for frame 1 10:99:00:00\nx\n",
       {"E Unable to read first frame.", "E Unable to convert \"10:99:00:00\" to timecode."}},
      {"no tag line",
       std::string(kHeader) + "1\n0\n Results for frame 1\n",
       {"E Unable to read first frame.", "E Unexpected end of file encountered."}},
      {"bad tag line",
       std::string(kHeader) + "1\n0\n Results for frame 1\n:k \"open\n",
       {"E Unable to read first frame.", "E Unable to read tag value pair.",
        "E Unable to read value for tag \"k\".", "E No closing '\"' found."}},
      {"negative frame count", std::string(kHeader) + "-1\n1\n", {"E Invalid frame count"}},
      {"negative variable count",
       std::string(kHeader) + "1\n-2\n",
       {"E Invalid number of variables (-2) in the motion."}},
      {"no frame count", std::string(kHeader) + "x\n", {"E Unable to read number of frames."}},
      {"no variable count",
       std::string(kHeader) + "1\n",
       {"E Unable to read number of variables."}},
      {"second frame fails",
       std::string(kHeader) + "2\n1\n" + one + " Results for frame x\n",
       {"E Unable to read frame.  Last successfully read frame was 1.", "E Error reading file."}},
      {"value missing",
       std::string(kHeader) + "1\n2\n" + one,
       {"E Unable to read first frame.",
        "E Unable to the read system variable after system variable id 1.",
        "E Error reading file"}},
      {"value not a number",
       std::string(kHeader) + "1\n1\n" + frameText(1, {"abc"}),
       {"E Unable to read first frame.", "E Unable to read first system variable.",
        "E Error reading file"}},
      {"huge frame count",
       std::string(kHeader) + "2000000000\n1\n" + one,
       {"E Unable to read frame.  Last successfully read frame was 1.", "E Error reading file."}},
      {"huge variable count",
       std::string(kHeader) + "1\n2000000000\n" + one,
       {"E Unable to read first frame.",
        "E Unable to the read system variable after system variable id 1.",
        "E Error reading file"}},
      {"motion tags that readTag refuses",
       std::string(kHeader) + "1\n1\n" + one + "BAD LINE\n",
       {"E No ':' or '{' following tag 'BAD LINE'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    BaMotion motion;
    motion.insertFrame(BaFrame(99, {0.0f}));  // replaced by the read
    EXPECT_FALSE(readText(motion, c.text));
    EXPECT_EQ(messages(), c.chain);
    // The motion held frame 99 before the call, so an empty result means that a failed read
    // discards both the old contents and the frames read so far.
    EXPECT_TRUE(motion.isEmpty());
    EXPECT_EQ(motion.variableCount(), 0);
  }
}

TEST_F(BaMotionTextTest, AcceptedVariants) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<int> frames;
  };
  // A higher minor version is accepted, while 2.00 is refused above. Frame numbers may jump as
  // long as they increase, and 10000000 is the highest allowed. The heading line may hold other
  // text, here "x", and the last row needs neither a description nor a line end.
  const Case cases[] = {
      {"version 1.99", "Kel System Variable File\nv1.99\n1\n1\n" + frameText(3, {"2"}), {3}},
      {"gaps in the numbers",
       std::string(kHeader) + "2\n1\n" + frameText(3, {"2"}) + frameText(10000000, {"2"}),
       {3, 10000000}},
      {"no frames", std::string(kHeader) + "0\n0\n", {}},
      {"last line without line end",
       std::string(kHeader) + "1\n1\n Results for frame 2\nx\n  5 1",
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    BaMotion motion;
    EXPECT_TRUE(readText(motion, c.text));
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_EQ(frameNumbers(motion), c.frames);
  }
}

TEST_F(BaMotionTextTest, MotionTagsFollowTheFrames) {
  // The tags start right after the last row of the last frame, and the line beginning with '#' is
  // passed over without an error.
  const std::string text = std::string(kHeader) + "1\n1\n" + frameText(1, {"1"}) +
                           "FRAME_RATE: 60\n# a comment\nTIMECODE_RATE: 30\nFRAME_RATE: 120\n";
  BaMotion motion;
  ASSERT_TRUE(readText(motion, text));
  EXPECT_EQ(motion.tag("FRAME_RATE"), "120");  // the later entry wins
  EXPECT_EQ(motion.tag("TIMECODE_RATE"), "30");
}

std::string tenFrames(int statedCount) {
  // The stated count may differ from the ten frames that follow, which lets a case announce more
  // than the text holds.
  std::string text = std::string(kHeader) + std::to_string(statedCount) + "\n1\n";
  for (int n = 1; n <= 10; ++n) text += frameText(n, {"1"});
  return text;
}

TEST_F(BaMotionTextTest, DecimationTable) {
  struct Case {
    float skipFraction;
    std::vector<int> frames;
  };
  // The first frame is kept in each case. The spacing matches 1 / (1 - skipFraction): 0.75 keeps
  // every fourth frame and 0.5 every second. At 1 or more nothing after the first is kept, and a
  // negative value or NaN counts as no skipping.
  const Case cases[] = {
      {0.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {0.75f, {1, 5, 9}},
      {0.5f, {1, 3, 5, 7, 9}},
      {1.0f, {1}},
      {2.0f, {1}},
      {-1.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {std::numeric_limits<float>::quiet_NaN(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skipFraction);
    globalErrorChain.clear();
    BaMotion motion;
    EXPECT_TRUE(readText(motion, tenFrames(10), c.skipFraction));
    EXPECT_EQ(frameNumbers(motion), c.frames);
    EXPECT_THAT(messages(), IsEmpty());
  }
}

TEST_F(BaMotionTextTest, SkippingIntoTheEndKeepsTheFramesRead) {
  BaMotion motion;
  // After keeping frame 9 the reader skips 10 and meets the end while skipping the next. An end
  // reached among skipped frames finishes the read normally, while without skipping the same
  // overstated count is an error.
  EXPECT_TRUE(readText(motion, tenFrames(2000000000), 0.75f));
  EXPECT_EQ(frameNumbers(motion), std::vector<int>({1, 5, 9}));
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(BaMotionTextTest, ASkippedFrameThatFails) {
  // At 0.5 the second frame is one to be skipped, but its rows are still parsed. Its first row has
  // id 7 where 1 is due, so the read fails and frame 1 is dropped as well.
  std::string text = std::string(kHeader) + "3\n1\n" + frameText(1, {"1"}) +
                     " Results for frame 2\nx\n    1  7\n" + frameText(3, {"1"});
  BaMotion motion;
  EXPECT_FALSE(readText(motion, text, 0.5f));
  EXPECT_THAT(messages(),
              ElementsAre("E Unable to skip frame.", "E Unable to read first system variable.",
                          "E Invalid id for system variable 1."));
  EXPECT_TRUE(motion.isEmpty());
}

TEST_F(BaMotionTextTest, CancelIsAskedEveryTwentiethFrame) {
  std::string text = std::string(kHeader) + "45\n1\n";
  for (int n = 1; n <= 45; ++n) text += frameText(n, {"1"});
  int asked = 0;
  // The callback is a plain function pointer, so its lambda cannot capture anything and reaches
  // the counter through this pointer.
  cancelCallbackData = &asked;
  cancelCallback = [](void* data) {
    ++*static_cast<int*>(data);
    return false;
  };
  BaMotion motion;
  EXPECT_TRUE(readText(motion, text));
  // In 45 frames the twentieth and the fortieth cause a question, and the five left over cause
  // none.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(motion.frameCount(), 45);

  cancelCallback = [](void*) { return true; };
  // The motion still holds 45 frames from the first read, so finding it empty afterwards shows
  // that cancelling clears it just as an error does.
  EXPECT_FALSE(readText(motion, text));
  EXPECT_THAT(messages(), ElementsAre("E Canceled."));
  EXPECT_TRUE(motion.isEmpty());
}

TEST_F(BaMotionTextTest, ReadStripesFractions) {
  std::string text = std::string(kHeader) + "12\n0\n";
  for (int n = 1; n <= 12; ++n) {
    // Four frames share each of the timecode frames 0, 1 and 2. The text has no fractions, so
    // those checked below can only come from the reader striping after the frames are in.
    text += " Results for frame " + std::to_string(n) + " 10:00:00:0" +
            std::to_string((n - 1) / 4) + "\n    Value      #   Description\n";
  }
  BaMotion motion;
  ASSERT_TRUE(readText(motion, text));
  ASSERT_EQ(motion.frameCount(), 12);
  // Indexes 4 and 7 are frames 5 and 8, the first and last of the second timecode: 0.5 / 4 = 0.125
  // and 3.5 / 4 = 0.875.
  EXPECT_FLOAT_EQ(motion.frameAt(4).fraction, 0.125f);
  EXPECT_FLOAT_EQ(motion.frameAt(7).fraction, 0.875f);
  EXPECT_EQ(motion.frameAt(11).masterTimecode, packed(10, 0, 0, 2, 0));
}

TEST_F(BaMotionTextTest, StreamTimecodesWithAndWithoutARateWriteBackTheSame) {
  // Two frames per video timecode; only the first frame of each gives the
  // rate, which the written text no longer holds.
  std::string text = std::string(kHeader) + "8\n1\n";
  for (int n = 1; n <= 8; ++n) {
    // Odd frames carry the rate and even ones do not, so the two frames of a timecode differ in
    // their text. Taken as different timecodes, each would be a run of one frame and get .5000
    // instead of .2500 and .7500.
    const std::string rate = n % 2 == 1 ? "/30" : "";
    text += " Results for frame " + std::to_string(n) + "\n:$$tc_video \"01:00:00:0" +
            std::to_string((n - 1) / 2) + rate + "\"\n    0 1\n";
  }
  BaMotion motion;
  ASSERT_TRUE(readText(motion, text)) << testing::PrintToString(messages());
  const std::string first = saved(motion);
  std::string expected = std::string(kHeader) + "8\n1\n";
  for (int n = 1; n <= 8; ++n) {
    expected += " Results for frame " + std::to_string(n) + "   \n:$$tc_video \"01:00:00:0" +
                std::to_string((n - 1) / 2) + (n % 2 == 1 ? ".2500" : ".7500") +
                "\"\n    0         1  \n";
  }
  EXPECT_EQ(first, expected);

  BaMotion again;
  ASSERT_TRUE(readText(again, first)) << testing::PrintToString(messages());
  // The second read starts from text that already has fractions and no rates. Getting the same
  // bytes again shows that a further load and save does not shift them.
  EXPECT_EQ(saved(again), first);
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(BaMotionTextTest, WriterRefusesWhatWouldNotReadBack) {
  struct Case {
    const char* what;
    std::function<void(BaMotion&)> spoil;
    std::string message;
  };
  // Each entry damages a motion that is otherwise fit to write, in a way the text form cannot
  // carry. The first shrinks one frame to a single value while the motion still counts two
  // variables, and the last uses hour 30.
  const Case cases[] = {
      {"value count", [](BaMotion& m) { m.frameAt(1).setValueCount(1); },
       "E Frame 2 holds 1 values, but the motion has 2 system variables."},
      {"key with a blank", [](BaMotion& m) { BaTagList::set(m.frameAt(0).tags, "two words", "v"); },
       "E Frame 1 has the tag \"two words\", which a text motion file cannot hold."},
      {"value with a line end", [](BaMotion& m) { BaTagList::set(m.frameAt(0).tags, "k", "a\nb"); },
       "E Frame 1 has the tag \"k\", which a text motion file cannot hold."},
      {"motion tag with a colon", [](BaMotion& m) { m.setTag("BAD:KEY", "v"); },
       "E The motion tag \"BAD:KEY\" cannot be written to a motion file."},
      {"motion tag value ending in a backslash", [](BaMotion& m) { m.setTag("K", "v\\"); },
       "E The motion tag \"K\" cannot be written to a motion file."},
      {"timecode beyond a day",
       [](BaMotion& m) { m.frameAt(0).setTimecode("master", packed(30, 0, 0, 0, 0), 0.0f); },
       "E Frame 1 has an invalid timecode."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    BaMotion motion;
    motion.insertFrame(BaFrame(1, {1.0f, 2.0f}));
    motion.insertFrame(BaFrame(2, {3.0f, 4.0f}));
    c.spoil(motion);
    std::ostringstream out;
    EXPECT_FALSE(writeMotionText(motion, out, &globalErrorChain));
    // The whole motion is checked before the first byte goes out, so a refusal leaves the stream
    // empty and not with half a file.
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(messages(), ElementsAre(c.message));
  }
}

TEST_F(BaMotionTextTest, WriterWarnsAboutNumbersReadersRefuse) {
  BaMotion motion;
  // Frame 0 is below the lowest number files hold, and the second frame 4 does not increase. Both
  // only cause warnings: the call returns true and the text is written, although the reader would
  // refuse it.
  motion.insertFrame(BaFrame(0, {1.0f}));
  motion.insertFrame(BaFrame(4, {1.0f}));
  motion.insertFrame(BaFrame(4, {2.0f}));
  std::ostringstream out;
  EXPECT_TRUE(writeMotionText(motion, out, &globalErrorChain));
  EXPECT_THAT(messages(),
              ElementsAre("W Frame 4 does not come after frame 4; the file will not read back.",
                          "W Frame 0 lies outside the frame numbers 1 to 10000000 that motion "
                          "files hold; the file will not read back."));
  // The number is padded on the left here because no header was written to this stream beforehand.
  EXPECT_NE(out.str().find(" Results for frame    0"), std::string::npos);
}

TEST_F(BaMotionTextTest, WriterReportsAFailedStream) {
  std::ostringstream out;
  // With the stream already marked bad, each write fails at its first item. The two calls add one
  // error each, and the later one, about the number of frames, is listed first.
  out.setstate(std::ios_base::badbit);
  EXPECT_FALSE(writeSysVarFileHeader(out, kBaTextFile, &globalErrorChain));
  EXPECT_FALSE(writeMotionText(BaMotion(1, 1), out, &globalErrorChain));
  EXPECT_THAT(messages(), ElementsAre("E Unable to write number of frames.",
                                      "E Unable to write data file id."));
}

}  // namespace

}  // namespace ba_motion_text_test
