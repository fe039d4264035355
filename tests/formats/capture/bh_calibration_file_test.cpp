/*
 * Checks that camera calibration text is parsed into a table, that the table's own operations keep
 * its arrays in step, and that writing gives text the reader accepts again. Reader tests join a
 * header with a literal body, or open a fixture file, and then compare both the table and the
 * messages collected in globalErrorChain. That chain is shared by the whole process, so the
 * fixture empties it around each test, and loops over several inputs empty it once more per input.
 * Writer tests compare the exact text for one sample table, then save and reload that table to
 * show that no value changes.
 */
#include "formats/capture/bh_calibration_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/capture/bh_calibration_test_support.h"
#include "toolkit/core/error_chain.h"

namespace bh_calibration_file_test {

namespace {

using calibration_test::chainMessages;
using calibration_test::fixturePath;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each vector holds the eleven DLT coefficients in order, so index 3 is L4 and index 7 is L8.
// kDltD differs from kDltA in just those two places, which exposes a mixed-up column. Tests
// compare floats exactly: text "0.01" and the literal 0.01f give the same float, so no tolerance
// is needed.
const std::vector<float> kDltA = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.01f};
const std::vector<float> kDltB = {0, 0, 1, 0, 0, 1, 0, 0, 0.01f, 0, 0};
const std::vector<float> kDltD = {-1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 0.01f};
// Eleven zeros are what a camera without a fixed DLT returns, so this doubles as the expected
// value for "not set".
const std::vector<float> kZeroDlt(11, 0.0f);

// The text ends with a line feed so that a body can follow directly. It is a char array, so
// callers wrap it in std::string before adding a literal, because two arrays cannot be joined with
// +.
const char kHeader[] = "Kel Camera Calibration File\nv1.00\n";

BtDArray<float> toArray(const std::vector<float>& values) {
  BtDArray<float> array;
  for (float v : values) array.append(v);
  return array;
}

// Copying into a std::vector lets the tests compare coefficients with == and print them when a
// comparison fails.
std::vector<float> toVector(const BtDArray<float>& array) {
  return std::vector<float>(array.begin(), array.end());
}

std::vector<float> fixedDlt(const CalibrationFileData& table, int camera) {
  BtDArray<float> dlt;
  table.getCameraDLT(dlt, camera);
  return toVector(dlt);
}

// Use this only for frames that should be accepted: a refusal is recorded as a test failure here.
// Tests of refused frames call getFrameDLT themselves.
std::vector<float> frameDlt(const CalibrationFileData& table, int camera, int frame) {
  BtDArray<float> dlt;
  EXPECT_TRUE(table.getFrameDLT(dlt, camera, frame));
  return toVector(dlt);
}

// Keeps a null name apart from an empty one, since the writer treats them differently: a null name
// gives no NAME line, while an empty one gives "NAME: " with nothing after it.
std::string nameOf(const CalibrationFileData& table, int camera) {
  const BtStr& name = table.extra[camera].name;
  return name.isNull() ? "<null>" : name.c_str();
}

class CalibrationFileTest : public ::testing::Test {
 protected:
  // Messages left by an earlier test would otherwise show up in chainMessages() and break the
  // exact comparisons.
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  // Reads a file text (header included) with the expected camera count.
  static bool readText(CalibrationFileData& table, const std::string& text, int expected = 0) {
    // cameraCount is input and result at once: the reader takes it as the expected count and
    // leaves the number of cameras read in it. With 0 there is no expectation, which is why tests
    // with two or three cameras can use the default.
    table.cameraCount = expected;
    std::istringstream in(text);
    return readCalibrationStream(table, in);
  }
};

// --- Reading ---------------------------------------------------------------------

TEST_F(CalibrationFileTest, ReadsNamedCameraAndFrameCameraWithRegion) {
  CalibrationFileData table;
  // ASSERT rather than EXPECT, because the lines below index into the camera arrays and must not
  // run on a table that was not filled.
  ASSERT_TRUE(loadCalibrationFile(table, fixturePath("calib_two_cameras.cal").c_str()));
  EXPECT_THAT(chainMessages(), IsEmpty());
  ASSERT_EQ(table.cameraCount, 2);

  EXPECT_EQ(nameOf(table, 0), "camA");
  EXPECT_EQ(fixedDlt(table, 0), kDltA);
  EXPECT_EQ(table.extra[0].K, 1e-6f);
  EXPECT_FALSE(hasNonDefaultDistortion(table.extra[0].distortion));  // K is kept apart
  EXPECT_FALSE(table.hasFrames(0));
  EXPECT_EQ(frameDlt(table, 0, 3), kDltA);  // no frame DLTs: the fixed one
  EXPECT_TRUE(table.extra[0].region.isNone());

  EXPECT_EQ(nameOf(table, 1), "<null>");
  EXPECT_EQ(fixedDlt(table, 1), kZeroDlt);
  ASSERT_EQ(table.frameDLTs[1].count(), 2);  // FRAME_ID 2 covers frames 1 and 2
  EXPECT_EQ(frameDlt(table, 1, 1), kDltD);
  EXPECT_EQ(frameDlt(table, 1, 2), kDltD);
  // The argument order is left, right, top, bottom, as the writer test shows: the same region is
  // written as LEFT_EDGE_X 0, RIGHT_EDGE_X 512, TOP_EDGE_Y 0 and BOTTOM_EDGE_Y 440.
  EXPECT_EQ(table.extra[1].region, ImageRegion(0, 512, 0, 440));
  EXPECT_TRUE(table.anyCameraHasFrames());
}

TEST_F(CalibrationFileTest, LastCameraWithoutFinalLineFeedIsRead) {
  CalibrationFileData table;
  ASSERT_TRUE(loadCalibrationFile(table, fixturePath("calib_no_final_newline.cal").c_str()));
  EXPECT_THAT(chainMessages(), IsEmpty());
  ASSERT_EQ(table.cameraCount, 2);
  EXPECT_EQ(nameOf(table, 1), "last");
  EXPECT_EQ(fixedDlt(table, 1), kDltB);

  // The same holds for a value line that ends the file, and with an
  // expected count of 2 the file is exactly right.
  CalibrationFileData lastLine;
  EXPECT_TRUE(readText(lastLine,
                       std::string(kHeader) + "CAMERA {\n}\nCAMERA {\n  NAME: x\n  K: 0.5\n}", 2));
  EXPECT_THAT(chainMessages(), IsEmpty());
  EXPECT_EQ(lastLine.extra[1].K, 0.5f);
}

TEST_F(CalibrationFileTest, CameraCountMustMatchTheExpectedCount) {
  CalibrationFileData table;
  // Setting the field directly only states the expectation; it does not size the arrays as
  // setCameraCount would. After the mismatch the count must be the 2 cameras found, not the 3
  // asked for, or a loop up to cameraCount would run past the arrays.
  table.cameraCount = 3;
  std::ifstream in(fixturePath("calib_two_cameras.cal"));
  EXPECT_FALSE(readCalibrationStream(table, in));
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: The calibration file contains 2 cameras, but 3 cameras were "
                          "expected."));
  EXPECT_EQ(table.cameraCount, 2);  // the arrays and the count agree
  EXPECT_EQ(table.extra.count(), 2);
}

TEST_F(CalibrationFileTest, WrongFirstCharacterLeavesTheTableUntouched) {
  CalibrationFileData table;
  table.setCameraCount(1);
  table.setCameraDLT(0, toArray(kDltA));
  table.extra[0].name = "kept";
  std::ifstream in(fixturePath("calib_not_calibration.cal"));
  // Called directly because readText would overwrite cameraCount with its expected value and hide
  // whether the reader had left it alone. The header has to be rejected before the old cameras are
  // dropped.
  EXPECT_FALSE(readCalibrationStream(table, in));
  EXPECT_THAT(chainMessages(), ElementsAre("E: Invalid calibration file header."));
  EXPECT_EQ(table.cameraCount, 1);
  EXPECT_EQ(fixedDlt(table, 0), kDltA);
  EXPECT_EQ(nameOf(table, 0), "kept");
}

TEST_F(CalibrationFileTest, HeaderErrorsComeFromTheHeaderReader) {
  CalibrationFileData table;
  EXPECT_FALSE(readText(table, "Kel Camera Calibration File\nv2.00\nCAMERA {\n}\n"));
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: Unsupported datafile version 2.00. Application uses version 1.00."));
  globalErrorChain.clear();
  // A wrong first line gives two messages, the specific one on top of the general one, whereas a
  // wrong version gives a single message.
  EXPECT_FALSE(readText(table, "Kel Camera File\nv1.00\n"));
  EXPECT_THAT(chainMessages(), ElementsAre("E: File is not a Kel Camera Calibration File",
                                           "E: Invalid datafile header id."));
  EXPECT_EQ(table.cameraCount, 0);
}

TEST_F(CalibrationFileTest, MissingFileNamesThePath) {
  CalibrationFileData table;
  const std::string path = fixturePath("calib_missing.cal");
  EXPECT_FALSE(loadCalibrationFile(table, path.c_str()));
  // A file that cannot be opened gives this one message. The "Unable to read calibration file"
  // line is added only when reading had started and then failed.
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: Cannot open calibration data file '" + path + "'."));
}

TEST_F(CalibrationFileTest, FailedReadOfAFileAddsThePathOnTop) {
  CalibrationFileData table;
  const std::string path = fixturePath("calib_bad_frame.cal");
  EXPECT_FALSE(loadCalibrationFile(table, path.c_str()));
  // The chain lists the newest message first, so it runs from the outermost context down to the
  // cause: the file, then the block and camera, then the broken rule.
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: Unable to read calibration file '" + path + "'.",
                          "E: Error reading FRAME parameters in camera 1.",
                          "E: Camera frames must be in order."));
  // What was read before the error stays.
  ASSERT_EQ(table.cameraCount, 1);
  EXPECT_EQ(table.frameDLTs[0].count(), 5);
}

// One malformed body and the complete chain it must produce. The label is printed when a check
// fails, since the loop would not otherwise show which case it was on.
struct ReaderErrorCase {
  const char* what;
  const char* body;  // the text after the header
  std::vector<std::string> messages;  // newest first
};

// Camera numbers in messages count from 1, so the cases for camera 2 open with an empty CAMERA
// block. The keywords made of %s, %n and %d must come back unchanged, which shows that file text
// is not used as a format string.
TEST_F(CalibrationFileTest, ReaderErrorsHaveExactTexts) {
  // Some cases sit on a numeric edge. 1e39 is a valid double but lies above the largest float,
  // about 3.4e38. FRAME_ID 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits; its
  // block also has a complete DLT, so a wrapped ID would be accepted and the test would fail.
  // Using FRAME_ID 5 twice shows that IDs must rise strictly, not merely avoid falling.
  const ReaderErrorCase cases[] = {
      {"top-level keyword", "CAMERA {\n}\nLENS {\n}\n", {"E: Invalid keyword \"LENS\"."}},
      {"tag is no format", "%s%n%d {\n}\n", {"E: Invalid keyword \"%s%n%d\"."}},
      {"top-level value line", "DLT: 1\n", {"E: Invalid keyword \"DLT\"."}},
      {"short DLT", "CAMERA {\n  DLT: 1 2 3\n}\n",
       {"E: Error reading DLT parameters in camera 1."}},
      {"DLT in camera 2", "CAMERA {\n}\nCAMERA {\n  DLT {\n    1\n    x\n  }\n}\n",
       {"E: Error reading DLT parameters in camera 2."}},
      {"bad K", "CAMERA {\n  K: 0.5 # note\n}\n", {"E: Invalid K value in camera 1."}},
      {"infinite K", "CAMERA {\n  K: inf\n}\n", {"E: Invalid K value in camera 1."}},
      {"K beyond float", "CAMERA {\n  K: 1e39\n}\n", {"E: Invalid K value in camera 1."}},
      {"DLT beyond float", "CAMERA {\n  DLT: 1 2 3 4 5 6 7 8 9 10 -1e39\n}\n",
       {"E: Error reading DLT parameters in camera 1."}},
      {"region edge beyond float",
       "CAMERA {\n  IMAGE_REGION {\n    RIGHT_EDGE_X: 1e300\n  }\n}\n",
       {"E: Error reading IMAGE_REGION parameters in camera 1.",
        "E: Invalid RIGHT_EDGE_X value."}},
      {"K and DISTORTION", "CAMERA {\n  K: 0.5\n  DISTORTION {\n    RADIAL1: 0.1\n  }\n}\n",
       {"E: A camera cannot have both K and DISTORTION values\n"}},
      {"DISTORTION value", "CAMERA {\n  DISTORTION {\n    SCALE_Y: wide\n  }\n}\n",
       {"E: Error reading DISTORTION parameters in camera 1.", "E: Invalid SCALE_Y value."}},
      {"IMAGE_REGION value", "CAMERA {\n  IMAGE_REGION {\n    TOP_EDGE_Y: nan\n  }\n}\n",
       {"E: Error reading IMAGE_REGION parameters in camera 1.",
        "E: Invalid TOP_EDGE_Y value."}},
      {"FRAME_ID twice",
       "CAMERA {\n  FRAME {\n    FRAME_ID: 1\n    FRAME_ID: 2\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.",
        "E: FRAME_ID specified multiple times."}},
      {"FRAME_ID not a number", "CAMERA {\n  FRAME {\n    FRAME_ID: one\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.", "E: Error reading FRAME_ID.",
        "E: Invalid integer value."}},
      {"FRAME_ID 0", "CAMERA {\n  FRAME {\n    FRAME_ID: 0\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.", "E: Invalid value for FRAME_ID."}},
      {"FRAME_ID huge", "CAMERA {\n  FRAME {\n    FRAME_ID: 100000000\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.",
        "E: FRAME_ID 100000000 exceeds the limit of 1000000 frames."}},
      {"FRAME_ID beyond int",
       "CAMERA {\n  FRAME {\n    FRAME_ID: 4294967297\n    DLT: 1 0 0 0 0 1 0 0 0 0 1\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.",
        "E: FRAME_ID 4294967297 exceeds the limit of 1000000 frames."}},
      {"DLT twice",
       "CAMERA {\n  FRAME {\n    DLT: 1 2 3 4 5 6 7 8 9 10 11\n    DLT: 1 2 3 4 5 6 7 8 9 10 "
       "11\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.", "E: DLT specified multiple times."}},
      {"FRAME DLT short", "CAMERA {\n}\nCAMERA {\n  FRAME {\n    DLT: 1 2\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 2.",
        "E: Error reading DLT parameters in camera 2."}},
      {"FRAME keyword", "CAMERA {\n  FRAME {\n    TIME: 3\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.", "E: Unknown keyword TIME."}},
      {"FRAME keyword is no format", "CAMERA {\n  FRAME {\n    %s%n: 3\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.", "E: Unknown keyword %s%n."}},
      {"no FRAME_ID", "CAMERA {\n  FRAME {\n    DLT: 1 2 3 4 5 6 7 8 9 10 11\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.", "E: No FRAME_ID specified."}},
      {"no DLT", "CAMERA {\n  FRAME {\n    FRAME_ID: 3\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.", "E: No DLT specified."}},
      {"frames out of order",
       "CAMERA {\n  FRAME {\n    FRAME_ID: 5\n    DLT: 1 0 0 0 0 1 0 0 0 0 1\n  }\n"
       "  FRAME {\n    FRAME_ID: 5\n    DLT: 1 0 0 0 0 1 0 0 0 0 1\n  }\n}\n",
       {"E: Error reading FRAME parameters in camera 1.", "E: Camera frames must be in order."}},
      {"unclosed block", "CAMERA {\n  NAME: x\n",
       {"E: Hit end of file without reading '}' for tag CAMERA"}},
  };
  for (const ReaderErrorCase& c : cases) {
    // Each case needs an empty chain and a new table, because the whole chain is compared and the
    // messages of earlier cases would be counted too.
    globalErrorChain.clear();
    CalibrationFileData table;
    EXPECT_FALSE(readText(table, std::string(kHeader) + c.body)) << c.what;
    EXPECT_EQ(chainMessages(), c.messages) << c.what;
  }
}

// A keyword quoted by a message is cut after 80 characters and "..." added;
// one of 80 characters is quoted whole.
TEST_F(CalibrationFileTest, QuotedKeywordsAreCutAfter80Characters) {
  // The two lengths lie on either side of the limit: 80 is quoted whole, while 81 becomes the
  // first 80 characters plus "...", 83 in total.
  for (const std::size_t length : {std::size_t{80}, std::size_t{81}}) {
    SCOPED_TRACE(length);
    const std::string word(length, 'Q');
    const std::string quoted = length <= 80 ? word : word.substr(0, 80) + "...";
    globalErrorChain.clear();
    CalibrationFileData table;
    // At top level an unknown keyword is an error and reading fails. The same word inside a CAMERA
    // or DISTORTION block, tried next, only gives a warning and reading succeeds.
    EXPECT_FALSE(readText(table, std::string(kHeader) + word + " {\n}\n"));
    EXPECT_EQ(chainMessages(), std::vector<std::string>{"E: Invalid keyword \"" + quoted + "\"."});

    globalErrorChain.clear();
    // Capture has to start before the read, because an unknown DISTORTION keyword is reported on
    // stderr and not in the chain. The text below puts the long word in both kinds of block, so
    // one read checks the cut on both routes.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(readText(table, std::string(kHeader) + "CAMERA {\n  " + word +
                                    ": 1\n}\nCAMERA {\n  DISTORTION {\n    " + word +
                                    ": 3\n  }\n}\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown keyword " + quoted + "\n");
    EXPECT_EQ(chainMessages(),
              std::vector<std::string>{"W: Unknown keyword \"" + quoted + "\" in camera 1."});
  }
}

TEST_F(CalibrationFileTest, KAndDistortionGoTogetherOnlyWithDefaults) {
  // The first body passes because a K of 0 counts as not set. The second passes although K is 0.5,
  // because its DISTORTION block only repeats default values. A nonzero K with RADIAL1 0.1 is
  // refused in the error cases above.
  const char* accepted[] = {
      "CAMERA {\n  K: 0\n  DISTORTION {\n    RADIAL1: 0.1\n  }\n}\n",
      "CAMERA {\n  K: 0.5\n  DISTORTION {\n    CENTER_X: 256\n    SCALE_Y: 1\n  }\n}\n",
  };
  for (const char* body : accepted) {
    globalErrorChain.clear();
    CalibrationFileData table;
    EXPECT_TRUE(readText(table, std::string(kHeader) + body)) << body;
    EXPECT_THAT(chainMessages(), IsEmpty()) << body;
  }
}

TEST_F(CalibrationFileTest, DistortionValuesAreReadByKeyword) {
  CalibrationFileData table;
  // Every keyword gets a different value, so two swapped fields would be noticed. The values are
  // exact in binary, which makes the float comparisons exact.
  ASSERT_TRUE(readText(table, std::string(kHeader) +
                                  "CAMERA {\n  DISTORTION {\n    RADIAL1: 0.5\n    RADIAL2: 0.25\n"
                                  "    RADIAL3: 0.125\n    TANGENTIAL1: -1\n    TANGENTIAL2: -2\n"
                                  "    CENTER_X: 250\n    CENTER_Y: 230\n    SCALE_X: 300\n"
                                  "    SCALE_Y: 400\n  }\n}\n"));
  const LensDistortion& lens = table.extra[0].distortion;
  EXPECT_EQ(lens.RADIAL1, 0.5f);
  EXPECT_EQ(lens.RADIAL2, 0.25f);
  EXPECT_EQ(lens.RADIAL3, 0.125f);
  EXPECT_EQ(lens.TANGENTIAL1, -1.0f);
  EXPECT_EQ(lens.TANGENTIAL2, -2.0f);
  EXPECT_EQ(lens.CENTER_X, 250.0f);
  EXPECT_EQ(lens.CENTER_Y, 230.0f);
  EXPECT_EQ(lens.SCALE_X, 300.0f);
  EXPECT_EQ(lens.SCALE_Y, 400.0f);
}

TEST_F(CalibrationFileTest, UnknownKeywordsWarnAndReadingGoesOn) {
  // In a CAMERA block the rest of that block is skipped: the region after
  // the unknown tag is lost, the next camera is read normally.
  CalibrationFileData table;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(readText(table, std::string(kHeader) +
                                  "CAMERA {\n  NAME: one\n  COLOR: red\n  IMAGE_REGION {\n"
                                  "    LEFT_EDGE_X: 5\n  }\n}\n"
                                  "CAMERA {\n  NAME: two\n  IMAGE_REGION {\n    LEFT_EDGE_X: 1\n"
                                  "    CORNER: 3\n    RIGHT_EDGE_X: 2\n  }\n"
                                  "  DISTORTION {\n    WARP: 3\n    RADIAL1: 0.5\n  }\n}\n"
                                  "CAMERA {\n  %n%s: 1\n}\n"));
  // Only the DISTORTION keyword reaches stderr; the unknown keywords from the CAMERA and
  // IMAGE_REGION blocks appear in the chain as warnings.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown keyword WARP\n");
  // The newest warning comes first, so camera 3 is listed before camera 1. The IMAGE_REGION
  // warning carries no camera number.
  EXPECT_THAT(chainMessages(), ElementsAre("W: Unknown keyword \"%n%s\" in camera 3.",
                                           "W: Unknown keyword CORNER.",
                                           "W: Unknown keyword \"COLOR\" in camera 1."));
  ASSERT_EQ(table.cameraCount, 3);
  EXPECT_EQ(nameOf(table, 0), "one");
  EXPECT_TRUE(table.extra[0].region.isNone());
  EXPECT_EQ(nameOf(table, 1), "two");
  // Inside IMAGE_REGION just the unknown line is skipped: RIGHT_EDGE_X after CORNER is still read,
  // and the two edges that were not given stay 0. DISTORTION behaves the same way, so RADIAL1
  // after WARP is kept.
  EXPECT_EQ(table.extra[1].region, ImageRegion(1, 2, 0, 0));
  EXPECT_EQ(table.extra[1].distortion.RADIAL1, 0.5f);
}

TEST_F(CalibrationFileTest, FrameGapsRepeatTheLastKnownFrame) {
  CalibrationFileData table;
  // The second FRAME puts DLT before FRAME_ID, so a block can be stored only once both are known.
  // The fixed DLT follows the frames to show that it does not disturb them.
  ASSERT_TRUE(readText(table, std::string(kHeader) +
                                  "CAMERA {\n"
                                  "  FRAME {\n    FRAME_ID: 2\n    DLT: -1 0 0 0 0 1 0 0 0 0 0.01\n  }\n"
                                  "  FRAME {\n    DLT: -1 0 0 1 0 1 0 -2 0 0 0.01\n    FRAME_ID: 5\n  }\n"
                                  "  DLT: 0 0 1 0 0 1 0 0 0.01 0 0\n"
                                  "}\n"));
  // FRAME_ID 2 fills frames 1 and 2 with kDltA, as nothing earlier exists to repeat. FRAME_ID 5
  // then fills the gap at 3 and 4 with kDltA again and puts kDltD at 5, giving five entries.
  ASSERT_EQ(table.frameDLTs[0].count(), 5);
  for (int frame = 1; frame <= 4; ++frame) EXPECT_EQ(frameDlt(table, 0, frame), kDltA) << frame;
  EXPECT_EQ(frameDlt(table, 0, 5), kDltD);
  // Frames past the last give the last; frames below 1 are refused.
  EXPECT_EQ(frameDlt(table, 0, 9), kDltD);
  // The smallest int is included because subtracting 1 from it to form an index would overflow, so
  // the range check has to come before that arithmetic.
  for (int frame : {0, -7, std::numeric_limits<int>::min()}) {
    // The array starts with eleven values so that a count of 0 proves a refused call empties it
    // and leaves no stale coefficients for the caller.
    BtDArray<float> out = toArray(kDltB);
    EXPECT_FALSE(table.getFrameDLT(out, 0, frame)) << frame;
    EXPECT_EQ(out.count(), 0) << frame;
  }
  // The fixed DLT is kept apart from the frame DLTs.
  EXPECT_EQ(fixedDlt(table, 0), kDltB);
}

TEST_F(CalibrationFileTest, FileWithTooManyCamerasFailsBeforeGrowing) {
  std::string text = kHeader;
  // The <= is deliberate: it adds kMaxCalibrationCameras + 1 blocks, one more than allowed. The
  // read fails at the extra block, and the cameras before it stay in the table.
  for (int i = 0; i <= kMaxCalibrationCameras; ++i) text += "CAMERA {\n}\n";
  CalibrationFileData table;
  EXPECT_FALSE(readText(table, text));
  EXPECT_THAT(chainMessages(),
              ElementsAre("E: The calibration file holds more than 4096 cameras."));
  EXPECT_EQ(table.cameraCount, kMaxCalibrationCameras);
}

// --- Table operations ------------------------------------------------------------

TEST(CalibrationFileDataTest, SetCameraCountGivesNewCamerasTheDefaults) {
  CalibrationFileData table;
  table.setCameraCount(2);
  table.setCameraDLT(1, toArray(kDltA));
  table.extra[1].name = "b";
  // Shrinking to 1 and growing to 3 brings camera 1 back. It must return with defaults and not
  // with the DLT and the name "b" it had before.
  table.setCameraCount(1);
  table.setCameraCount(3);
  ASSERT_EQ(table.cameraCount, 3);
  for (int camera = 0; camera < 3; ++camera) {
    EXPECT_EQ(fixedDlt(table, camera), kZeroDlt) << camera;
    EXPECT_EQ(nameOf(table, camera), "<null>") << camera;
    EXPECT_EQ(table.extra[camera].K, 0.0f);
    EXPECT_FALSE(hasNonDefaultDistortion(table.extra[camera].distortion));
    EXPECT_TRUE(table.extra[camera].region.isNone());
    EXPECT_FALSE(table.hasFrames(camera));
    EXPECT_FALSE(table.cameraHasData(camera));
  }
  EXPECT_FALSE(table.anyCameraHasFrames());
}

TEST(CalibrationFileDataTest, CoefficientAccessAndCameraData) {
  CalibrationFileData table;
  table.setCameraCount(2);
  // The layout is turned round: one array per coefficient, each with one entry per camera.
  // columns[3] is {0, 1} and columns[7] is {0, -2}, so they become L4 and L8, with camera 1 at
  // index 1.
  BtDArray<float> columns[kDltCoefficientCount];
  for (int i = 0; i < kDltCoefficientCount; ++i) {
    columns[i].append(kDltA[i]);
    columns[i].append(kDltD[i]);
  }
  table.setCoefficients(columns);
  EXPECT_EQ(fixedDlt(table, 0), kDltA);
  EXPECT_EQ(fixedDlt(table, 1), kDltD);
  EXPECT_EQ(table.L4[1], 1.0f);
  EXPECT_EQ(table.L8[1], -2.0f);

  // Thirteen entries, two more than a DLT has, show that getCameraDLT replaces the contents
  // instead of appending or overwriting only the front.
  BtDArray<float> out = toArray({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  table.getCameraDLT(out, 0);
  EXPECT_EQ(toVector(out), kDltA);

  table.setCameraDLT(0, toArray(kZeroDlt));
  EXPECT_FALSE(table.cameraHasData(0));
  // A DLT of zeros counts as no data, but NaN is not equal to zero, so a single NaN coefficient
  // makes the camera count as having data.
  table.L11[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(table.cameraHasData(0));
}

TEST(CalibrationFileDataTest, GetAndSetCameraCopyEverything) {
  CalibrationFileData table;
  table.setCameraCount(2);
  CalibrationFileCamera camera;
  camera.dlt = toArray(kDltD);
  camera.K = 0.25f;
  camera.distortion.SCALE_X = 300;
  camera.region = ImageRegion(1, 2, 3, 4);
  camera.name = "side";
  camera.frameDLTs.append(toArray(kDltA));
  camera.frameDLTs.append(toArray(kDltB));
  // Written to camera 1 and not 0, so that an index ignored by setCamera or getCamera would show.
  // The fields set above differ from their defaults, so a field that was not copied would show as
  // well.
  table.setCamera(1, camera);

  const CalibrationFileCamera copy = table.getCamera(1);
  EXPECT_EQ(toVector(copy.dlt), kDltD);
  EXPECT_EQ(copy.K, 0.25f);
  EXPECT_EQ(copy.distortion.SCALE_X, 300.0f);
  EXPECT_EQ(copy.region, ImageRegion(1, 2, 3, 4));
  EXPECT_STREQ(copy.name.c_str(), "side");
  ASSERT_EQ(copy.frameDLTs.count(), 2);
  EXPECT_EQ(toVector(copy.frameDLTs[1]), kDltB);

  // clearCamera drops DLTs and lens values but keeps K, region and name.
  table.clearCamera(1);
  EXPECT_EQ(fixedDlt(table, 1), kZeroDlt);
  EXPECT_FALSE(table.hasFrames(1));
  EXPECT_FALSE(hasNonDefaultDistortion(table.extra[1].distortion));
  EXPECT_EQ(table.extra[1].K, 0.25f);
  EXPECT_EQ(table.extra[1].region, ImageRegion(1, 2, 3, 4));
  EXPECT_EQ(nameOf(table, 1), "side");
}

// --- Writing ---------------------------------------------------------------------

std::string dltBlock(const char* indent, const std::vector<const char*>& values) {
  std::string text = std::string(indent) + "DLT {\n";
  for (const char* v : values) text += std::string(indent) + "  " + v + "\n";
  return text + indent + "}\n";
}

// The three cameras cover the writer's choices: name, fixed DLT and K; frame DLTs and a region
// without a name; and an empty name with distortion but no DLT. The round-trip and failure tests
// use the same table.
CalibrationFileData threeCameraTable() {
  CalibrationFileData table;
  table.setCameraCount(3);
  table.setCameraDLT(0, toArray(kDltA));
  table.extra[0].name = "camA";
  table.extra[0].K = 1e-6f;
  table.frameDLTs[1].append(toArray(kDltD));
  // Frames are numbered from 1 in the file, so entry 0 is written as FRAME_ID 1 and this second
  // entry as FRAME_ID 2.
  table.frameDLTs[1].append(toArray(kDltB));
  table.extra[1].region = ImageRegion(0, 512, 0, 440);
  table.extra[2].name = "";
  table.extra[2].distortion.RADIAL1 = 0.001f;
  table.extra[2].distortion.SCALE_X = 1234.5625f;  // needs eight digits
  return table;
}

TEST_F(CalibrationFileTest, WriterGivesTheExactText) {
  std::ostringstream out;
  EXPECT_TRUE(writeCalibrationFile(threeCameraTable(), out));
  // Defaults are left out, such as a null name, a K of 0 or a region of none. The all-zero fixed
  // DLT is dropped for camera 1, which has frames, but written for camera 2, which has none. DLT
  // values use nine significant digits, so 0.01f appears as 0.00999999978, while K and distortion
  // values use shorter text such as 1e-06 and 0.001.
  const std::string expected =
      std::string(kHeader) + "CAMERA {\n  NAME: camA\n" +
      dltBlock("  ", {"-1", "0", "0", "0", "0", "1", "0", "0", "0", "0", "0.00999999978"}) +
      "  K: 1e-06\n}\n"
      "CAMERA {\n  FRAME {\n    FRAME_ID: 1\n" +
      dltBlock("    ", {"-1", "0", "0", "1", "0", "1", "0", "-2", "0", "0", "0.00999999978"}) +
      "  }\n  FRAME {\n    FRAME_ID: 2\n" +
      dltBlock("    ", {"0", "0", "1", "0", "0", "1", "0", "0", "0.00999999978", "0", "0"}) +
      "  }\n  IMAGE_REGION {\n    LEFT_EDGE_X: 0\n    RIGHT_EDGE_X: 512\n    TOP_EDGE_Y: 0\n"
      "    BOTTOM_EDGE_Y: 440\n  }\n}\n"
      "CAMERA {\n  NAME: \n" +
      dltBlock("  ", {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}) +
      "  DISTORTION {\n    RADIAL1: 0.001\n    SCALE_X: 1234.5625\n  }\n}\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_THAT(chainMessages(), IsEmpty());
}

TEST_F(CalibrationFileTest, NamesAreWrittenAsOneValueLine) {
  // A name read across a continuation holds a line break; one ending in a
  // backslash would join the next line. Both must leave a readable file.
  CalibrationFileData table;
  // In the file the first name ends in a backslash directly before the line feed, which continues
  // the value. In the second a space follows the backslash, so the line is complete and its DLT is
  // read separately.
  ASSERT_TRUE(readText(table, std::string(kHeader) +
                                  "CAMERA {\n  NAME: left\\\n  upper\n}\n"
                                  "CAMERA {\n  NAME: C:\\ \n  DLT: 1 0 0 0 0 1 0 0 0 0 1\n}\n"));
  EXPECT_EQ(nameOf(table, 0), "left\n  upper");
  EXPECT_EQ(nameOf(table, 1), "C:\\");

  std::ostringstream out;
  ASSERT_TRUE(writeCalibrationFile(table, out));
  // The line feed becomes one space and the two spaces of indentation stay, which gives three
  // spaces between the words. That name therefore reads back changed, but on one line.
  EXPECT_NE(out.str().find("  NAME: left   upper\n"), std::string::npos);
  // The added space keeps the backslash from being the last character on the line. The reader
  // drops it again, so this name comes back as it was.
  EXPECT_NE(out.str().find("  NAME: C:\\ \n"), std::string::npos);

  CalibrationFileData back;
  EXPECT_TRUE(readText(back, out.str(), 2));
  EXPECT_THAT(chainMessages(), IsEmpty());
  EXPECT_EQ(nameOf(back, 0), "left   upper");
  EXPECT_EQ(nameOf(back, 1), "C:\\");
  // Had the backslash joined the next line, the DLT would have become part of the name and camera
  // 1 would read back as zeros.
  EXPECT_EQ(fixedDlt(back, 1), fixedDlt(table, 1));
}

TEST_F(CalibrationFileTest, WriterWithoutCamerasWritesOnlyTheHeader) {
  std::ostringstream out;
  EXPECT_TRUE(writeCalibrationFile(CalibrationFileData(), out));
  EXPECT_EQ(out.str(), kHeader);
}

// The counts are compared first because the loop indexes both tables. ASSERT returns only from
// this helper, so a mismatch is recorded here while the calling test carries on.
void expectSameTable(const CalibrationFileData& a, const CalibrationFileData& b) {
  ASSERT_EQ(a.cameraCount, b.cameraCount);
  for (int camera = 0; camera < a.cameraCount; ++camera) {
    EXPECT_EQ(fixedDlt(a, camera), fixedDlt(b, camera)) << camera;
    EXPECT_EQ(a.frameDLTs[camera], b.frameDLTs[camera]) << camera;
    EXPECT_EQ(a.extra[camera].K, b.extra[camera].K) << camera;
    EXPECT_EQ(a.extra[camera].region, b.extra[camera].region) << camera;
    EXPECT_EQ(nameOf(a, camera), nameOf(b, camera)) << camera;
    const LensDistortion& la = a.extra[camera].distortion;
    const LensDistortion& lb = b.extra[camera].distortion;
    EXPECT_EQ(la.RADIAL1, lb.RADIAL1);
    EXPECT_EQ(la.RADIAL2, lb.RADIAL2);
    EXPECT_EQ(la.RADIAL3, lb.RADIAL3);
    EXPECT_EQ(la.TANGENTIAL1, lb.TANGENTIAL1);
    EXPECT_EQ(la.TANGENTIAL2, lb.TANGENTIAL2);
    EXPECT_EQ(la.CENTER_X, lb.CENTER_X);
    EXPECT_EQ(la.CENTER_Y, lb.CENTER_Y);
    EXPECT_EQ(la.SCALE_X, lb.SCALE_X);
    EXPECT_EQ(la.SCALE_Y, lb.SCALE_Y);
  }
}

TEST_F(CalibrationFileTest, WrittenFileReadsBackToTheSameTable) {
  CalibrationFileData table = threeCameraTable();
  // Values that need all nine digits must survive too.
  table.setCameraDLT(2, toArray({0.1f, 1.0f / 3, -2.718281828f, 1e-7f, 123456.789f, 0, 0, 0,
                                 1e-5f, -0.333333343f, 7.0f / 9}));
  table.extra[2].distortion.CENTER_Y = 255.123456f;
  table.extra[1].region = ImageRegion(0.1f, 511.9f, -0.25f, 1.0f / 3);

  calibration_test::ScratchDir dir;
  const std::string path = dir.path("written.cal");
  ASSERT_TRUE(saveCalibrationFile(table, path.c_str()));
  EXPECT_THAT(chainMessages(), IsEmpty());

  CalibrationFileData back;
  ASSERT_TRUE(loadCalibrationFile(back, path.c_str()));
  expectSameTable(table, back);
}

TEST_F(CalibrationFileTest, SaveReportsUnwritablePathsAndFailedWrites) {
  CalibrationFileData table = threeCameraTable();
  EXPECT_FALSE(saveCalibrationFile(table, "/nonexistent-dir/cameras.cal"));
  // Guards the front() call below, which is undefined on an empty vector. Only the newest message
  // is checked for this path.
  ASSERT_FALSE(chainMessages().empty());
  EXPECT_EQ(chainMessages().front(), "E: File \"/nonexistent-dir/cameras.cal\" is unwritable.");

  // A device is no file to replace (a failing write: capture_full_disk_test).
  globalErrorChain.clear();
  // Opening and writing /dev/null would normally succeed, so the refusal has to come from checking
  // the kind of file and not from a failed write.
  EXPECT_FALSE(saveCalibrationFile(table, "/dev/null"));
  EXPECT_EQ(chainMessages(), (std::vector<std::string>{
                                 "E: Cannot write calibration data file '/dev/null'.",
                                 "E: File \"/dev/null\" is not a regular file."}));
}

TEST_F(CalibrationFileTest, WriterReportsAFailedStream) {
  std::ostringstream out;
  // With badbit set beforehand each insertion does nothing and throws no exception, so the writer
  // can notice the failure only by checking the stream state.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(writeCalibrationFile(threeCameraTable(), out));
  EXPECT_THAT(chainMessages(), ElementsAre("E: Unable to write calibration data."));
}

}  // namespace

}  // namespace bh_calibration_file_test
