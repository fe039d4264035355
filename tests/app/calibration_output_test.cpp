/*
 * Checks what a calibration run leaves behind: the printed synopsis, calibration files, motion
 * files and indented text records. Most tests build a small input by hand, pass a string stream
 * and often an ErrorChain to the function under test, then compare its answer, the printed text,
 * the messages and the bytes on disk. Tests that write files share a fixture that supplies a
 * scratch directory and clears globalErrorChain, since some calls report there and a leftover
 * message would spoil a later check. Several written files are also loaded again, so that writer
 * and reader are held to the same format.
 */
#include "app/calibration_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/frame_matcher.h"
#include "formats/model/ba_motion.h"
#include "formats/model/ba_motion_file.h"
#include "tests/app/synthetic_imu_data.h"
#include "tests/support/test_support.h"
#include "toolkit/numerics/bt_rotation.h"

namespace calibration_output_test {

namespace {

using synthetic::makePose;
using ::testing::ElementsAre;

using nadlet_test::messages;

using nadlet_test::readFile;

// A fresh directory per test, removed afterwards; the global chain starts and
// ends empty.
class CalibrationOutputTest : public ::testing::Test {
 protected:
  // The chain is global to the process, so messages of an earlier test would otherwise be seen
  // here. A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test writes into a
  // directory that could not be made.
  void SetUp() override {
    globalErrorChain.clear();
    ASSERT_TRUE(dir_.valid());
  }
  void TearDown() override { globalErrorChain.clear(); }

  std::string path(const std::string& name) const { return dir_.file(name); }
  // A path inside a directory that does not exist.
  std::string unwritablePath() const { return dir_.file("missing/out.nadlet"); }

  // GoogleTest builds a new fixture object for each test, and this member gives each of those
  // objects its own directory. Two tests can therefore use the same file name without meeting.
  nadlet_test::ScratchDir dir_{::testing::TempDir() + "calibration_output_"};
};

// The seed makes calibrations differ, so mixed-up entries show. Seed 1 gives frame rate 101 and
// time offset 0.25, seed 2 gives 102 and 0.5. These values are exact in a float, which lets tests
// compare them with == after a round trip.
BhIMUCalibData::Calibration sampleCalibration(float seed) {
  BhIMUCalibData::Calibration calibration;
  calibration.basePose = makePose(BtPoint(0.1f * seed, -0.2f, 0.3f), BtPoint(1, 2, seed));
  calibration.worldPose = makePose(BtPoint(-0.3f, 0.2f * seed, 0.1f), BtPoint(10, -20, 30));
  calibration.frameRate = 100.0f + seed;
  calibration.timeOffset = 0.25f * seed;
  return calibration;
}

// --- Synopsis ---------------------------------------------------------------------------

TEST(SynopsisTest, PrintsEveryEntryInOrder) {
  // The three entries differ in the kind of name: a real one, a null BtStr and an empty one. Null
  // prints as "Unnamed IMU:", while an empty name is taken as given and leaves a bare ":".
  BtDArray<CalibrateOneIMUSynopsis> synopsis;
  appendSynopsis(synopsis, CalibrateOneIMUSynopsis{0.5f, 0.25f, sampleCalibration(1), BtStr("imu1")});
  // Numbers follow the default stream format of six significant digits: 1/3 prints as 0.333333 and
  // 1234567 as 1.23457e+06. Very small and very large values, as in the next entry, switch to
  // exponent form in the same way.
  appendSynopsis(synopsis, CalibrateOneIMUSynopsis{1.0f / 3.0f, 1234567.0f, sampleCalibration(2), BtStr()});
  appendSynopsis(synopsis, CalibrateOneIMUSynopsis{1e-7f, FLT_MAX, sampleCalibration(3), BtStr("")});
  std::ostringstream out;
  printSynopsis(synopsis, out);
  // One line end comes before the first entry and one after the last; entries themselves are not
  // separated by empty lines.
  EXPECT_EQ(out.str(),
            "\n"
            "imu1:\n"
            "  rotation error: 0.5\n"
            "  translation error: 0.25\n"
            "Unnamed IMU:\n"
            "  rotation error: 0.333333\n"
            "  translation error: 1.23457e+06\n"
            ":\n"
            "  rotation error: 1e-07\n"
            "  translation error: 3.40282e+38\n"
            "\n");
}

// The line ends around the list do not depend on its length, so an empty synopsis still writes
// both of them and nothing else.
TEST(SynopsisTest, EmptySynopsisWritesTwoLineEnds) {
  const BtDArray<CalibrateOneIMUSynopsis> synopsis;
  std::ostringstream out;
  printSynopsis(synopsis, out);
  EXPECT_EQ(out.str(), "\n\n");
}

TEST(SynopsisTest, AppendCopiesTheEntryAndSharesTheName) {
  BtDArray<CalibrateOneIMUSynopsis> synopsis;
  const CalibrateOneIMUSynopsis entry{0.5f, 0.25f, sampleCalibration(4), BtStr("hips")};
  appendSynopsis(synopsis, entry);
  // The argument refers into the storage that the append may have to enlarge. The entry must
  // survive that move, which the loop below checks by comparing both stored elements with the
  // original.
  appendSynopsis(synopsis, synopsis[0]);  // an element of the array itself
  ASSERT_EQ(synopsis.count(), 2);
  for (const CalibrateOneIMUSynopsis& stored : synopsis) {
    EXPECT_EQ(stored.rotationError, 0.5f);
    EXPECT_EQ(stored.translationError, 0.25f);
    EXPECT_EQ(stored.calibration, entry.calibration);
    EXPECT_EQ(stored.imuName, "hips");
  }
  // EXPECT_EQ on two C strings compares addresses, not text. It holds only if the name went
  // through both appends, from entry to element 0 to element 1, without its characters being
  // duplicated.
  EXPECT_EQ(synopsis[1].imuName.c_str(), entry.imuName.c_str());
}

// --- Saving calibrations --------------------------------------------------------------

TEST_F(CalibrationOutputTest, SingleCalibrationIsSavedAndReadsBack) {
  const BhIMUCalibData::Calibration calibration = sampleCalibration(1);
  const std::string file = path("take.nadlet");
  std::ostringstream out;
  // This overload takes no chain, so its messages can be seen only on globalErrorChain. The
  // calibration is saved without a name and comes back below as a single IMU whose name is empty.
  EXPECT_TRUE(saveCalibration(calibration, BtStr(file.c_str()), out));
  EXPECT_EQ(out.str(), "Saved " + file + "\n");
  EXPECT_FALSE(globalErrorChain.hasMessages());

  BhIMUCalibData data;
  ASSERT_TRUE(data.read(BtStr(file.c_str()), &globalErrorChain));
  ASSERT_EQ(data.count(), 1);
  EXPECT_EQ(data.imus()[0].name, "");
  // Frame rate, time offset and translation must come back exactly. The rotation is allowed a
  // largest difference of 1e-6, so a change to its stored form has to stay within that bound.
  EXPECT_EQ(data.imus()[0].calibration.frameRate, calibration.frameRate);
  EXPECT_EQ(data.imus()[0].calibration.timeOffset, calibration.timeOffset);
  EXPECT_EQ(data.imus()[0].calibration.basePose.translation, calibration.basePose.translation);
  EXPECT_LT(synthetic::maxDifference(data.imus()[0].calibration.worldPose.rotation,
                                     calibration.worldPose.rotation),
            1e-6f);
}

TEST_F(CalibrationOutputTest, SingleSaveThatFailsPrintsNoSavedLine) {
  // Opening fails in two ways here: the parent directory does not exist, or the target is itself a
  // directory. Both must give the same error text, false as the answer and no output.
  for (const std::string& target : {unwritablePath(), dir_.path()}) {
    SCOPED_TRACE(target);
    globalErrorChain.clear();
    std::ostringstream out;
    EXPECT_FALSE(saveCalibration(sampleCalibration(1), BtStr(target.c_str()), out));
    EXPECT_EQ(out.str(), "");
    ASSERT_TRUE(globalErrorChain.newestIsError());
    // The messages helper lists the newest message first, so index 0 is the error that the save
    // has just pushed.
    EXPECT_EQ(messages(globalErrorChain)[0], "E: Unable to open " + target);
  }
}

TEST_F(CalibrationOutputTest, WholeDataIsSavedInOrder) {
  BhIMUCalibData data;
  data.addIMU(sampleCalibration(1), BtStr("hips"));
  data.addIMU(sampleCalibration(2), BtStr("chest"));
  const std::string file = path("all.nadlet");
  ErrorChain chain;
  std::ostringstream out;
  EXPECT_TRUE(saveCalibration(data, BtStr(file.c_str()), chain, out));
  EXPECT_EQ(out.str(), "Saved " + file + "\n");
  EXPECT_FALSE(chain.hasMessages());

  // The expected bytes come from writing the same data to a string stream, so this test ties the
  // file to write() without fixing the text format. A change of format needs no change here.
  std::ostringstream expected;
  data.write(expected);
  EXPECT_EQ(readFile(file), expected.str());
}

// The error of a failed save lands on the chain given, not on the global
// chain, and the failure alone decides: no "Saved" line follows it, while an
// older message on the global chain does not stop the line of a save that
// worked.
TEST_F(CalibrationOutputTest, WholeDataSaveJudgesItsOwnWrite) {
  BhIMUCalibData data;
  data.addIMU(sampleCalibration(1), BtStr("hips"));

  ErrorChain chain;
  std::ostringstream out;
  const std::string target = unwritablePath();
  EXPECT_FALSE(saveCalibration(data, BtStr(target.c_str()), chain, out));
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(chain.newestIsError());
  // The wording differs from the overload for a single calibration, which says "Unable to open"
  // and ends without a full stop. Both texts are compared exactly.
  EXPECT_EQ(messages(chain)[0], "E: Unable to create " + target + ".");
  EXPECT_FALSE(globalErrorChain.hasMessages());

  pushGlobalWarning("An older warning.");
  const std::string file = path("ok.nadlet");
  std::ostringstream saved;
  // A second chain is used because the first still holds the error of the failed save.
  ErrorChain quiet;
  EXPECT_TRUE(saveCalibration(data, BtStr(file.c_str()), quiet, saved));
  EXPECT_EQ(saved.str(), "Saved " + file + "\n");
}

// --- Motion file -------------------------------------------------------------------------

BhIMUFrame orientationFrame(std::uint32_t number, float x, float y, float z) {
  // Orientation readings are scaled so that 32767 stands for pi radians. A reading of 1000 thus
  // reaches the motion file as 1000 / 32767 * pi = 0.095876724, and -16383.5 as -pi / 2.
  BhIMUFrame frame;
  frame.frame = number;
  frame.orientation[0] = x;
  frame.orientation[1] = y;
  frame.orientation[2] = z;
  frame.position[0] = 99.0f;  // positions never reach the motion
  // A nonzero mag value would show up in the byte comparisons if it were ever written to the
  // motion, just like the position above.
  frame.mag[2] = 7.0f;
  return frame;
}

TEST_F(CalibrationOutputTest, MotionFileOfATinyCaseByteForByte) {
  BtDArray<BhIMUFrame> frames;
  // Frame 7 is given before frame 3, so the expected file below also proves the sorting. Its two
  // header numbers are 2 and 3 for two frames of three values; the empty list in the next test
  // gives 0 and 0.
  frames.append(orientationFrame(7, 32767.0f, -16383.5f, 0.0f));
  frames.append(orientationFrame(3, 1000.0f, 0.0f, -32767.0f));
  const std::string file = path("imu.sv");
  ErrorChain chain;
  std::ostringstream out;
  EXPECT_TRUE(writeMotion(frames, BtStr(file.c_str()), chain, out));
  EXPECT_EQ(out.str(), "Saved " + file + "\n");
  EXPECT_FALSE(chain.hasMessages());
  // Frames in frame-number order; values are the angles in radians.
  EXPECT_EQ(readFile(file),
            "Kel System Variable File\n"
            "v1.00\n"
            "2\n"
            "3\n"
            " Results for frame 3   \n"
            "    Value      #   Description\n"
            "    0.095876724 1  \n"
            "    0         2  \n"
            "    -3.1415927 3  \n"
            " Results for frame 7   \n"
            "    Value      #   Description\n"
            "    3.1415927 1  \n"
            "    -1.5707964 2  \n"
            "    0         3  \n");
}

TEST_F(CalibrationOutputTest, EmptyFrameListGivesAMotionWithoutFrames) {
  const std::string file = path("empty.sv");
  ErrorChain chain;
  std::ostringstream out;
  // Having no frames at all counts as success and leaves a file with just the header. That differs
  // from a list whose frames are all too high, which is refused without touching the file.
  EXPECT_TRUE(writeMotion(BtDArray<BhIMUFrame>(), BtStr(file.c_str()), chain, out));
  EXPECT_EQ(out.str(), "Saved " + file + "\n");
  EXPECT_EQ(readFile(file), "Kel System Variable File\nv1.00\n0\n0\n");
}

// Renumbered IMU frames start at 0; motion files start at 1: every number
// moves up by one and the file reads back.
TEST_F(CalibrationOutputTest, MotionFramesFromZeroAreNumberedFromOne) {
  // The presence of a 0 moves the whole list, not just that frame: 0, 1, 3 become 1, 2, 4. The gap
  // before the last frame is kept, so frames are shifted rather than counted afresh.
  BtDArray<BhIMUFrame> frames;
  frames.append(orientationFrame(0, 0.0f, 0.0f, 0.0f));
  frames.append(orientationFrame(1, 0.0f, 0.0f, 0.0f));
  frames.append(orientationFrame(3, 0.0f, 0.0f, 0.0f));
  const std::string file = path("zero.sv");
  ErrorChain chain;
  std::ostringstream out;
  EXPECT_TRUE(writeMotion(frames, BtStr(file.c_str()), chain, out));
  EXPECT_EQ(out.str(), "Saved " + file + "\n");
  EXPECT_FALSE(chain.hasMessages());
  BtDArray<int> numbers;
  readMotionFrameNumbers(file.c_str(), numbers);
  EXPECT_THAT(std::vector<int>(numbers.begin(), numbers.end()), ElementsAre(1, 2, 4));
  BaMotion motion;
  loadMotion(motion, file.c_str(), 0.0f);
  // loadMotion is given no chain in this call, so the global chain is where a complaint about the
  // file would appear.
  EXPECT_FALSE(globalErrorChain.hasMessages());
  EXPECT_EQ(motion.frameCount(), 3);
}

TEST(IMUMotionPathTest, TheIMUNameGoesBeforeTheExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* expected;
  };
  // The name goes in after an underscore, before the extension, and a .gz ending counts together
  // with the extension before it. Dots in directory names do not count, as data.d/motion shows. A
  // null or empty name leaves the path unchanged. Slashes in a name become underscores while its
  // dots stay, so "../../etc/x" is added as "_.._.._etc_x".
  const Case cases[] = {
      {"m.txt", "hips", "m_hips.txt"},
      {"out/m.txt.gz", "hips", "out/m_hips.txt.gz"},
      {"m.Z", "knee", "m_knee.Z"},
      {"data.d/motion", "hips", "data.d/motion_hips"},
      {"/a/b/m.sv", "", "/a/b/m.sv"},
      {"m.sv", nullptr, "m.sv"},
      // A name never leads out of the directory.
      {"out/m.txt", "arm/left", "out/m_arm_left.txt"},
      {"out/m.txt", "../../etc/x", "out/m_.._.._etc_x.txt"},
      {"out/m.txt.gz", "/abs", "out/m__abs.txt.gz"},
      // A name whose only dot leads it has no extension.
      {"dir/.motion", "hips", "dir/.motion_hips"},
      {".motion", "hips", ".motion_hips"},
      {"dir/.motion.gz", "hips", "dir/.motion_hips.gz"},
      {"a.d/.m", "hips", "a.d/.m_hips"},
      {"dir/.m.txt", "hips", "dir/.m_hips.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(imuMotionPath(BtStr(c.path), BtStr(c.name)).c_str(), c.expected);
  }
}

// A motion file holds each frame number once, from 1 to 10000000: the IMU
// frames it cannot hold are left out with a warning per kind, counted and
// named by their motion frame numbers, and the file reads back.
TEST_F(CalibrationOutputTest, MotionFramesAFileCannotHoldAreLeftOutWithAWarning) {
  // The input numbers are IMU frame numbers, while written and the warnings use motion frame
  // numbers. The two differ by one when the list holds a 0. An empty warnings list means that the
  // chain must stay empty.
  struct Case {
    std::vector<std::uint32_t> numbers;
    std::vector<int> written;
    std::vector<std::string> warnings;  // after "W: The motion file <path> leaves out "
  };
  const std::string once = ": a motion file holds each frame number once.";
  const std::string end = ": motion frame numbers end at 10000000.";
  // In the third case the 0 shifts the list to 1, 7, 7, 2, 2: two frames are dropped and the
  // repeated numbers are named in rising order. Five repeated numbers are spelled out at most,
  // then "and 1 more". The limit applies after the shift, and 4294967295 becomes 4294967296, so
  // the sum needs more than 32 bits. Frames beyond the limit are not reported as repeats too.
  const Case cases[] = {
      {{5, 7, 7, 8}, {5, 7, 8}, {"1 IMU frame that repeats frame 7" + once}},
      {{7, 5, 7, 7}, {5, 7}, {"2 IMU frames that repeat frame 7" + once}},
      {{0, 6, 6, 1, 1}, {1, 2, 7}, {"2 IMU frames that repeat frames 2 and 7" + once}},
      {{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7},
       {1, 2, 3, 4, 5, 6, 7},
       {"6 IMU frames that repeat frames 1, 2, 3, 4, 5 and 1 more" + once}},
      {{9999999, 10000000, 10000001}, {9999999, 10000000}, {"1 IMU frame numbered 10000001" + end}},
      {{0, 9999999, 1000000045, 4294967295u},
       {1, 10000000},
       {"2 IMU frames numbered 1000000046 to 4294967296" + end}},
      // Newest first: the repeats are told first.
      {{3, 3, 20000000, 20000000}, {3}, {"2 IMU frames numbered 20000000" + end,
                                          "1 IMU frame that repeats frame 3" + once}},
      {{1, 2, 10000000}, {1, 2, 10000000}, {}},
  };
  // The cases share one path, so from the second pass on each write also has to replace an
  // existing file completely.
  const std::string file = path("left_out.sv");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.numbers));
    BtDArray<BhIMUFrame> frames;
    // Each frame's x angle tells which it is, so that the first of a number
    // is seen to stay.
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      frames.append(orientationFrame(c.numbers[i], static_cast<float>(i), 0.0f, 0.0f));
    }
    ErrorChain chain;
    std::ostringstream out;
    // Leaving frames out is no failure: the call answers true and prints its "Saved" line, and the
    // loss is told through warnings on the chain.
    EXPECT_TRUE(writeMotion(frames, BtStr(file.c_str()), chain, out));
    EXPECT_EQ(out.str(), "Saved " + file + "\n");
    std::vector<std::string> expected;
    for (const std::string& w : c.warnings) {
      expected.push_back("W: The motion file " + file + " leaves out " + w);
    }
    EXPECT_EQ(messages(chain), expected);
    BaMotion motion;
    loadMotion(motion, file.c_str(), 0.0f);
    EXPECT_FALSE(globalErrorChain.hasMessages())
        << ::testing::PrintToString(messages(globalErrorChain));
    std::vector<int> numbers;
    for (int i = 0; i < motion.frameCount(); ++i) numbers.push_back(motion.frameAt(i).frame);
    EXPECT_EQ(numbers, c.written);
    // A message from one case must not make the next case fail as well.
    globalErrorChain.clear();
  }

  // The bytes: of the two frames 7 the first stays (x angle 1, given second).
  BtDArray<BhIMUFrame> frames;
  frames.append(orientationFrame(8, 0.0f, 0.0f, 0.0f));
  // This reading comes out as 3.1415927, whereas the later frame 7 has zero angles, so the bytes
  // tell which of the two was kept. Frame 8 comes first in the list to show that sorting does not
  // upset that choice.
  frames.append(orientationFrame(7, 32767.0f, 0.0f, 0.0f));
  frames.append(orientationFrame(7, 0.0f, 0.0f, 0.0f));
  ErrorChain chain;
  std::ostringstream out;
  ASSERT_TRUE(writeMotion(frames, BtStr(file.c_str()), chain, out));
  const std::string zero =
      "    Value      #   Description\n"
      "    0         1  \n"
      "    0         2  \n"
      "    0         3  \n";
  EXPECT_EQ(readFile(file), "Kel System Variable File\nv1.00\n2\n3\n Results for frame 7   \n"
                            "    Value      #   Description\n"
                            "    3.1415927 1  \n"
                            "    0         2  \n"
                            "    0         3  \n"
                            " Results for frame 8   \n" +
                                zero);
}

// A motion file that would hold no frame, all numbers beyond 10000000, is
// refused and the file at the path stays; the refusal names the IMU.
TEST_F(CalibrationOutputTest, MotionFramesOfWhichNoneFitsAreRefused) {
  const std::string file = path("none.sv");
  const std::string previous = "a motion file that must survive\n";
  // Old content is put in place first, so that the test notices if the file is opened for writing,
  // and thereby emptied, before the frames have been judged.
  nadlet_test::writeFile(file, previous);
  BtDArray<BhIMUFrame> frames;
  frames.append(orientationFrame(10000001, 0, 0, 0));
  frames.append(orientationFrame(4294967295u, 0, 0, 0));
  ErrorChain chain;
  std::ostringstream out;
  EXPECT_FALSE(writeMotion(frames, BtStr(file.c_str()), chain, out));
  // There is no 0 in this list, so nothing is shifted and the range is given with the original
  // numbers.
  EXPECT_EQ(messages(chain), std::vector<std::string>{
                                 "E: No frame fits a motion file: the frames would be motion "
                                 "frames 10000001 to 4294967295, and motion frame numbers end at "
                                 "10000000."});
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(readFile(file), previous);

  struct Case {
    const BtStr* name;
    std::uint32_t smallest;
    std::uint32_t largest;
    std::string refusal;
  };
  // The name has three forms that lead to two wordings: a pointer to a null or an empty BtStr
  // speaks of "the unnamed IMU", while a null pointer leaves the IMU out of the sentence.
  const BtStr hips("hips");
  const BtStr empty("");
  const BtStr null;
  const Case cases[] = {
      {&hips, 10000001, 10000002,
       "No frame of IMU hips fits a motion file: its frames would be motion frames 10000001 "
       "to 10000002"},
      {&empty, 10000001, 10000001,
       "No frame of the unnamed IMU fits a motion file: its frame would be motion frame "
       "10000001"},
      {&null, 4294967295u, 4294967295u,
       "No frame of the unnamed IMU fits a motion file: its frame would be motion frame "
       "4294967295"},
      {nullptr, 20000000, 30000000,
       "No frame fits a motion file: the frames would be motion frames 20000000 to 30000000"},
  };
  // The check needs just the smallest and largest number, no frames. If both are equal, the
  // message changes to the singular, "its frame would be motion frame 10000001".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ErrorChain refused;
    EXPECT_FALSE(checkMotionFramesFit(c.smallest, c.largest, c.name, refused));
    EXPECT_EQ(messages(refused), std::vector<std::string>{
                                     "E: " + c.refusal +
                                     ", and motion frame numbers end at 10000000."});
  }
  // One frame that fits is enough; frames from 0 move up by one.
  ErrorChain fits;
  // The smallest number decides: 10000000 still fits, however high the largest is. No warning is
  // given here about the frames that do not fit; writeMotion reports those when it drops them.
  EXPECT_TRUE(checkMotionFramesFit(10000000, 4294967295u, &hips, fits));
  EXPECT_TRUE(checkMotionFramesFit(0, 4294967295u, &hips, fits));
  EXPECT_FALSE(fits.hasMessages());
}

TEST_F(CalibrationOutputTest, MotionSaveThatFailsPrintsNoSavedLine) {
  BtDArray<BhIMUFrame> frames;
  frames.append(orientationFrame(1, 0.0f, 0.0f, 0.0f));
  ErrorChain chain;
  // An older warning lies on the same chain, so the checks below also show that the new error is
  // placed on top of it.
  pushWarning(&chain, "An older warning.");
  std::ostringstream out;
  const std::string target = unwritablePath();
  EXPECT_FALSE(writeMotion(frames, BtStr(target.c_str()), chain, out));
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(chain.newestIsError());
  EXPECT_EQ(messages(chain)[0], "E: File \"" + target + "\" is unwritable.");
  // A failed save must leave nothing at the target, not even an empty file.
  EXPECT_FALSE(std::filesystem::exists(target));
}

// --- Records --------------------------------------------------------------------------------

TEST(IMURecordTest, TimecodeRecords) {
  struct Case {
    std::uint32_t parts[4];
    const char* expected;
  };
  // Parts are padded to two digits but never cut, so 120 keeps three. A first part of 255 turns
  // the complete timecode into dashes, even when the other parts hold usable numbers.
  const Case cases[] = {
      {{1, 2, 3, 4}, "  timecode: 01:02:03:04\n"},
      {{23, 59, 0, 120}, "  timecode: 23:59:00:120\n"},
      {{255, 1, 2, 3}, "  timecode: --:--:--:--\n"},
      {{255, 255, 255, 255}, "  timecode: --:--:--:--\n"},
      {{0, 0, 0, 0}, "  timecode: 00:00:00:00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::ostringstream out;
    // The record must not depend on these settings. With hex in force 23 would print as 17, and
    // with left alignment and this fill 1 would print as "1*" instead of "01". Afterwards the
    // stream must have the caller's settings again.
    out << std::left << std::hex;  // a stream left in another state
    out.fill('*');
    BtTagWriter writer(out, BtStr("  "));
    writeTimecodeRecord(writer, BtStr("timecode"), c.parts);
    EXPECT_EQ(out.str(), c.expected);
    EXPECT_EQ(out.fill(), '*');
    EXPECT_TRUE(out.flags() & std::ios_base::left);
    EXPECT_TRUE(out.flags() & std::ios_base::hex);
  }
}

TEST(IMURecordTest, FrameRecordWithMeasurementsBlock) {
  BhIMUFrame frame;
  // This number is above 2147483647, so it would print as negative if it passed through a signed
  // 32-bit integer.
  frame.frame = 4000000000u;
  const std::uint32_t timecode[4] = {10, 0, 5, 29};
  for (int i = 0; i < 4; ++i) frame.timecode[i] = timecode[i];
  // The nine values lie in the order orientation, position, mag, three each, which is the layout
  // writeIMUMeasurements expects in its flat array. Records show raw readings: 16384 stays 16384
  // and is not turned into an angle.
  const float values[9] = {100.0f, -200.5f, 16384.0f, 1.0f, 2.25f, 3.0f, 0.125f, -5.0f, 6e-05f};
  for (int i = 0; i < 3; ++i) {
    frame.orientation[i] = values[i];
    frame.position[i] = values[3 + i];
    frame.mag[i] = values[6 + i];
  }
  std::ostringstream out;
  BtTagWriter writer(out, BtStr("  "));
  writeIMUFrameRecord(writer, frame);
  EXPECT_EQ(out.str(),
            "  frame number: 4000000000\n"
            "  timecode: 10:00:05:29\n"
            "  measurements {\n"
            "    orientation: 100 -200.5 16384\n"
            "    position: 1 2.25 3\n"
            "    mag: 0.125 -5 6e-05\n"
            "  }\n");
  // The measurements block indents its lines by two more spaces. The writer must return to the old
  // indent, or whatever is written next would be shifted.
  EXPECT_EQ(writer.indent(), "  ");

  std::ostringstream measurements;
  // A writer made without an indent begins at the left edge. Called alone, the function writes the
  // three lines without the surrounding braces.
  BtTagWriter plain(measurements);
  writeIMUMeasurements(plain, values);
  EXPECT_EQ(measurements.str(),
            "orientation: 100 -200.5 16384\n"
            "position: 1 2.25 3\n"
            "mag: 0.125 -5 6e-05\n");
}

}  // namespace

}  // namespace calibration_output_test
