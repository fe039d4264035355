/*
 * Checks saving, loading and probing of motion files in text, binary and compressed form, and the
 * reading of prediction files. Most calls report trouble through globalErrorChain, which
 * messages() turns into lines starting with E or W, the broadest message first and its cause after
 * it. The calls add to that chain without emptying it, so a test clears it before each new failure
 * it wants to compare exactly. Files made during a test live in a ScratchDir, while fixed samples
 * come from dataPath.
 */
#include "formats/model/ba_motion_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/model/ba_motion_text.h"
#include "motion_test_support.h"
#include "toolkit/core/bt_file.h"

namespace ba_motion_file_test {

namespace {

using motion_test::ChainTest;
using motion_test::dataPath;
using motion_test::frameNumbers;
using motion_test::messages;
using motion_test::packed;
using motion_test::ScratchDir;
using nadlet_test::readFile;
using nadlet_test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the motion used for round trips: thirty frames numbered 3 to 90 in steps of three, each
// with two values. The values are whole or half numbers, which a float holds exactly, so a text
// round trip can be compared for equality.
BaMotion tripMotion(int fileType) {
  BaMotion motion;
  for (int f = 1; f <= 30; ++f) {
    BaFrame frame(f * 3, {static_cast<float>(f) * 0.5f, -static_cast<float>(f)});
    // The timecode moves on by one each frame and carries after four: f = 3 gives 0 and 3 in the
    // middle fields, f = 4 gives 1 and 0.
    frame.setTimecode("master", packed(10, 0, f / 4, f % 4, 0), 0.0f);
    // Only f = 7, 14, 21 and 28 get this tag, so a single file covers frames with and without it.
    if (f % 7 == 0) BaTagList::set(frame.tags, "marker", "seen");
    motion.insertFrame(frame);
  }
  motion.setFrameRate(120.0f);
  motion.setFileType(fileType);
  return motion;
}

class BaMotionFileTest : public ChainTest {};

// Runs all four pairings of file type and file name. The loaded motion must equal the saved one,
// and the probe must report the same type without a motion to load into.
TEST_F(BaMotionFileTest, SaveAndLoadBothFormsAndCompressed) {
  ScratchDir dir;
  for (const int fileType : {kBaTextFile, kBaBinaryFile}) {
    for (const char* name : {"trip.mot", "trip.mot.gz"}) {
      SCOPED_TRACE(std::string(name) + (fileType == kBaTextFile ? " text" : " binary"));
      // Emptied on each round so that a message left by one pairing is not blamed on the next.
      globalErrorChain.clear();
      const std::string path = dir.file(name);
      const BaMotion motion = tripMotion(fileType);
      saveMotion(motion, path.c_str(), &globalErrorChain);
      ASSERT_THAT(messages(), IsEmpty());
      BaMotion back;
      // A value that matches neither file type, so the check below passes only if loading sets the
      // type from the file.
      back.setFileType(99);
      loadMotion(back, path.c_str(), 0.0f);
      ASSERT_THAT(messages(), IsEmpty());
      EXPECT_EQ(back, motion);
      EXPECT_EQ(back.fileType(), fileType);

      float version = 0.0f;
      int type = 0;
      EXPECT_TRUE(probeMotionFile(path.c_str(), &version, &type));
      EXPECT_EQ(version, 1.0f);
      EXPECT_EQ(type, fileType);
    }
  }
}

// Pins the text layout byte for byte, trailing blanks included: the header id, the version, the
// frame count, the variable count, then each frame with its own two heading lines. No file type is
// set here, so this also shows that text is the default.
TEST_F(BaMotionFileTest, SavedFileHoldsTheWrittenBytes) {
  ScratchDir dir;
  const std::string path = dir.file("two.mot");
  BaMotion motion;
  motion.insertFrame(BaFrame(1, {1.0f}));
  saveMotion(motion, path.c_str(), &globalErrorChain);
  EXPECT_EQ(readFile(path),
            "Kel System Variable File\nv1.00\n1\n1\n Results for frame 1   \n"
            "    Value      #   Description\n    1         1  \n");
}

TEST_F(BaMotionFileTest, LoadsTheTextFixture) {
  BaMotion motion;
  loadMotion(motion, dataPath("motion_text_tagged.txt").c_str(), 0.0f);
  ASSERT_THAT(messages(), IsEmpty());
  EXPECT_THAT(frameNumbers(motion), ElementsAre(2, 5, 9));
  EXPECT_EQ(motion.variableCount(), 2);
  EXPECT_EQ(motion.frameAt(0).value(1), -1.25f);
  EXPECT_EQ(motion.frameAt(1).masterTimecode, packed(10, 0, 0, 1, 0));
  // The last frame has no master timecode, so a missing one must stay missing and not turn into a
  // zero value.
  EXPECT_FALSE(motion.frameAt(2).hasMasterTimecode());
  EXPECT_EQ(BaTagList::find(motion.frameAt(1).tags.get(), "gain"), "2");
  // A timecode under another name is kept beside the master one.
  EXPECT_TRUE(frameHasTimecode(motion.frameAt(1), "video"));
  float rate = 0.0f;
  EXPECT_TRUE(motion.frameRate(rate));
  EXPECT_EQ(rate, 120.0f);
  // The same variable is used again, so it must change from 120 to 30; the two rates are stored
  // separately.
  EXPECT_TRUE(motion.timecodeRate(rate));
  EXPECT_EQ(rate, 30.0f);
}

TEST_F(BaMotionFileTest, LoadsTheBinaryFixture) {
  BaMotion motion;
  loadMotion(motion, dataPath("motion_binary_two_frames.bin").c_str(), 0.0f);
  ASSERT_THAT(messages(), IsEmpty());
  // The type comes from the file's contents, as nothing was set on the motion beforehand.
  EXPECT_EQ(motion.fileType(), kBaBinaryFile);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 3));
  EXPECT_EQ(motion.frameAt(0).value(1), -2.0f);
  EXPECT_EQ(BaTagList::find(motion.frameAt(0).tags.get(), "a"), "bc");
  EXPECT_EQ(motion.frameAt(1).masterTimecode, packed(10, 0, 0, 12, 30));
  // The frame rate can also be read as a motion tag, where it is text with six decimals.
  EXPECT_EQ(motion.tag("FRAME_RATE"), "120.000000");
}

TEST_F(BaMotionFileTest, LoadFailures) {
  ScratchDir dir;
  const std::string missing = dir.file("missing.mot");
  BaMotion motion;
  // Gives the motion a frame to lose. A failed load must leave it empty, not with its former
  // contents.
  motion.insertFrame(BaFrame(1, {0.0f}));
  loadMotion(motion, missing.c_str(), 0.0f);
  EXPECT_THAT(messages(),
              ElementsAre("E Unable to open \"" + missing + "\".", "E File does not exist."));
  EXPECT_TRUE(motion.isEmpty());

  globalErrorChain.clear();
  const std::string other = dir.file("other.txt");
  // The version line is valid but the header id belongs to another kind of file, so reading stops
  // at the id. The chain then runs from the file name down to that cause.
  writeFile(other, "Kel Raw Data File\nv1.00\n");
  loadMotion(motion, other.c_str(), 0.0f);
  EXPECT_THAT(messages(), ElementsAre("E Unable to read file '" + other + "'.",
                                      "E Not a valid Kel System Variable File.",
                                      "E Unable to validate datafile header.",
                                      "E Invalid datafile header id."));

  globalErrorChain.clear();
  const std::string duplicate = dir.file("duplicate.mot");
  // The header announces two frames and both carry number 4. The second is refused, and the first
  // is not kept either.
  writeFile(duplicate,
            "Kel System Variable File\nv1.00\n2\n0\n Results for frame 4\nx\n"
            " Results for frame 4\nx\n");
  // Filled again so that the emptiness check after this load has something to prove.
  motion.insertFrame(BaFrame(1, {0.0f}));
  loadMotion(motion, duplicate.c_str(), 0.0f);
  EXPECT_THAT(messages(), ElementsAre("E Unable to read file '" + duplicate + "'.",
                                      "E Duplicate frame #4 in file."));
  EXPECT_TRUE(motion.isEmpty());
}

TEST_F(BaMotionFileTest, SaveFailures) {
  ScratchDir dir;
  // The parent directory does not exist, so the file cannot be created.
  const std::string noDir = dir.file("nodir/out.mot");
  saveMotion(tripMotion(kBaTextFile), noDir.c_str(), &globalErrorChain);
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().front(), "E File \"" + noDir + "\" is unwritable.");

  // A refused motion leaves an existing file as it was.
  globalErrorChain.clear();
  const std::string path = dir.file("kept.mot");
  writeFile(path, "old contents");
  BaMotion bad = tripMotion(kBaBinaryFile);
  // Index 3 is the fourth frame, number 4 * 3 = 12, which is the number the message names. It now
  // holds one value while the motion still counts two.
  bad.frameAt(3).setValueCount(1);
  saveMotion(bad, path.c_str(), &globalErrorChain);
  EXPECT_THAT(messages(), ElementsAre("E Unable to save file \"" + path + "\".",
                                      "E Frame 12 holds 1 values, but the motion has 2 system "
                                      "variables."));
  // The motion has to be checked before the target is opened for writing, or the old contents
  // would be gone by the time the save is refused.
  EXPECT_EQ(readFile(path), "old contents");

  globalErrorChain.clear();
  BaMotion unknown = tripMotion(kBaTextFile);
  // Type 3 is neither text nor binary, and it too must be refused before the existing file is
  // touched.
  unknown.setFileType(3);
  saveMotion(unknown, path.c_str(), &globalErrorChain);
  EXPECT_THAT(messages(), ElementsAre("E Unable to save file \"" + path + "\".",
                                      "E Unknown motion file type 3."));
  EXPECT_EQ(readFile(path), "old contents");

  // Messages go to the chain the caller gave.
  globalErrorChain.clear();
  ErrorChain own;
  // The same refusal as before gives its two messages to the caller's chain, and the global one
  // stays empty.
  saveMotion(bad, path.c_str(), &own);
  EXPECT_THAT(messages(), IsEmpty());
  EXPECT_EQ(messages(own).size(), 2u);
}

// A link to a device is neither written through nor removed (a failing
// write over an existing file: model_full_disk_test).
TEST_F(BaMotionFileTest, AFailedSaveDeletesNothing) {
  // /dev/full is a Linux device on which every write fails for lack of space; systems without it
  // skip the test.
  if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  const std::string path = dir.file("full.mot");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  saveMotion(tripMotion(kBaTextFile), path.c_str(), &globalErrorChain);
  EXPECT_THAT(messages(), ElementsAre("E Unable to save file \"" + path + "\".",
                                      "E File \"" + path + "\" is not a regular file."));
  // Cleaning up after a failed save must not remove what was at the path before, so both the link
  // and its target have to be there still.
  EXPECT_TRUE(BtIsSymlink(path.c_str()));
  EXPECT_TRUE(fileExists("/dev/full"));
}

// The readers here answer questions about a file without filling a BaMotion. They are tried on
// good files of both forms first, then on a missing file, a wrong header, and counts that do not
// fit the contents.
TEST_F(BaMotionFileTest, ProbingReaders) {
  ScratchDir dir;
  const std::string text = dataPath("motion_text_tagged.txt");
  const std::string binary = dataPath("motion_binary_two_frames.bin");

  // Starting values that no file would give, so a reader that reports success without storing its
  // counts is noticed.
  int frames = -1;
  int variables = -1;
  EXPECT_TRUE(readMotionCounts(text.c_str(), &frames, &variables));
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(variables, 2);
  EXPECT_TRUE(readMotionCounts(binary.c_str(), &frames, &variables));
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(variables, 2);

  // The first frame's tag line is longer than 80 characters.
  EXPECT_TRUE(motionFileHasFrame(text.c_str(), 5));
  EXPECT_TRUE(motionFileHasFrame(text.c_str(), 9));
  // Number 4 falls between frames 2 and 5, and 10 lies past the last frame 9; both must give a
  // plain no, with no message on the chain.
  EXPECT_FALSE(motionFileHasFrame(text.c_str(), 4));
  EXPECT_FALSE(motionFileHasFrame(text.c_str(), 10));
  EXPECT_TRUE(motionFileHasFrame(binary.c_str(), 3));
  EXPECT_FALSE(motionFileHasFrame(binary.c_str(), 2));

  BtDArray<int> numbers;
  readMotionFrameNumbers(text.c_str(), numbers);
  EXPECT_THAT(std::vector<int>(numbers.begin(), numbers.end()), ElementsAre(2, 5, 9));
  // The array still holds 2, 5, 9 from the text file. The reader has to replace them, not add to
  // them.
  readMotionFrameNumbers(binary.c_str(), numbers);
  EXPECT_THAT(std::vector<int>(numbers.begin(), numbers.end()), ElementsAre(1, 3));
  EXPECT_THAT(messages(), IsEmpty());

  const std::string missing = dir.file("none.mot");
  EXPECT_FALSE(readMotionCounts(missing.c_str(), &frames, &variables));
  EXPECT_THAT(messages(), ElementsAre("E Unable to open file '" + missing + "'."));

  // These three must report an unopenable file in the same words. Only the first message is
  // compared, so each may add details of its own.
  for (const auto& probe : std::vector<std::function<bool()>>{
           [&] { return probeMotionFile(missing.c_str(), nullptr, nullptr); },
           [&] { return motionFileHasFrame(missing.c_str(), 1); },
           [&] { return probePredictionFile(missing.c_str()); }}) {
    globalErrorChain.clear();
    EXPECT_FALSE(probe());
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().front(), "E Unable to open file '" + missing + "'.");
  }

  globalErrorChain.clear();
  const std::string junk = dir.file("junk.mot");
  writeFile(junk, "junk\n");
  EXPECT_FALSE(readMotionCounts(junk.c_str(), &frames, &variables));
  // readMotionCounts names the file in front of the header messages, while motionFileHasFrame
  // below starts with a general line and no path.
  EXPECT_THAT(messages(), ElementsAre("E Unable to read file '" + junk + "'.",
                                      "E Not a valid Kel System Variable File.",
                                      "E Unable to validate datafile header.",
                                      "E Invalid datafile header id."));
  globalErrorChain.clear();
  EXPECT_FALSE(motionFileHasFrame(junk.c_str(), 1));
  EXPECT_THAT(messages(), ElementsAre("E Invalid Kel System Variable File.",
                                      "E Unable to validate datafile header.",
                                      "E Invalid datafile header id."));

  globalErrorChain.clear();
  const std::string negative = dir.file("negative.mot");
  // A negative frame count is refused by its value. The array holds 1 and 3 from the earlier read,
  // and must be empty afterwards.
  writeFile(negative, "Kel System Variable File\nv1.00\n-3\n1\n");
  readMotionFrameNumbers(negative.c_str(), numbers);
  EXPECT_TRUE(numbers.isEmpty());
  EXPECT_THAT(messages(), ElementsAre("E Invalid number of frames (-3) in the motion."));

  globalErrorChain.clear();
  const std::string truncated = dir.file("truncated.mot");
  // The header promises two billion frames but one follows. The reader must run into the end of
  // the file and report it, and the number already read is not handed back.
  writeFile(truncated, "Kel System Variable File\nv1.00\n2000000000\n3\n Results for frame 1\nx\n");
  readMotionFrameNumbers(truncated.c_str(), numbers);
  EXPECT_TRUE(numbers.isEmpty());
  EXPECT_THAT(messages(), ElementsAre("E File read error."));
}

TEST_F(BaMotionFileTest, PredictionFile) {
  // Put on the chain first to show that a successful load leaves earlier messages alone.
  pushGlobalWarning("an older warning");
  BaMotion motion;
  loadPrediction(motion, dataPath("motion_prediction_three.txt").c_str());
  EXPECT_THAT(messages(), ElementsAre("W an older warning"));  // kept
  // A prediction file gives a motion of exactly one frame, whose variable count is the number of
  // values read.
  ASSERT_EQ(motion.frameCount(), 1);
  EXPECT_EQ(motion.variableCount(), 3);
  EXPECT_EQ(motion.frameAt(0).frame, 12);
  EXPECT_EQ(motion.frameAt(0).value(0), 0.25f);
  EXPECT_EQ(motion.frameAt(0).value(2), 7.5f);
  EXPECT_TRUE(probePredictionFile(dataPath("motion_prediction_three.txt").c_str()));

  globalErrorChain.clear();
  // The motion still holds the frame loaded above, so its being empty afterwards shows that a
  // failed read clears it. The messages name the last good id, 1, and the position that failed, 2.
  loadPrediction(motion, dataPath("motion_prediction_bad_id.txt").c_str());
  EXPECT_THAT(messages(), ElementsAre("E Unable to read frame.",
                                      "E Unable to the read system variable after system "
                                      "variable id 1.",
                                      "E Invalid id for system variable 2."));
  EXPECT_TRUE(motion.isEmpty());

  globalErrorChain.clear();
  // A valid motion file is not a prediction file: the two have different header ids, and both the
  // loader and the probe must refuse it.
  loadPrediction(motion, dataPath("motion_text_tagged.txt").c_str());
  EXPECT_THAT(messages(), ElementsAre("E Not a valid Kel System Variable Prediction File.",
                                      "E Unable to validate datafile header.",
                                      "E Invalid datafile header id."));
  globalErrorChain.clear();
  EXPECT_FALSE(probePredictionFile(dataPath("motion_text_tagged.txt").c_str()));

  globalErrorChain.clear();
  ScratchDir dir;
  const std::string missing = dir.file("none.prd");
  loadPrediction(motion, missing.c_str());
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().front(), "E Unable to open file '" + missing + "'.");
}

// Feeds short texts straight to the stream reader, so each edge of the format can be tried without
// a file on disk.
TEST_F(BaMotionFileTest, PredictionStreamCases) {
  struct Case {
    const char* what;
    std::string text;
    // The number of values expected, or -1 when reading must fail. Zero is a success: the frame
    // exists but has no values.
    int values;
    std::vector<std::string> chain;
  };
  const std::string head = "Kel System Variable Prediction File\nv1.00\n";
  // Values are read until a line that is not one or the end of the text, so "end" simply closes
  // the list and a last " 2" with nothing after it is dropped without an error. The heading is
  // stricter: the frame number may not be 0, and the line after it must be present.
  const Case cases[] = {
      {"no values", head + " Results for frame 1\nx\n", 0, {}},
      {"stops at a line that is not a value", head + " Results for frame 1\nx\n 1 1\nend\n", 1, {}},
      {"value without id at the end", head + " Results for frame 1\nx\n 1 1\n 2", 1, {}},
      {"frame id 0",
       head + " Results for frame 0\nx\n",
       -1,
       {"E Unable to read frame.", "E Invalid frame id 0."}},
      {"no second line",
       head + " Results for frame 3",
       -1,
       {"E Unable to read frame.", "E Unexpected end of file encountered."}},
      {"version 2",
       "Kel System Variable Prediction File\nv2.5\n",
       -1,
       {"E Not a valid Kel System Variable Prediction File.",
        "E Unable to validate datafile header.",
        "E Unsupported datafile version 2.50.  Application uses version 1.00."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    BaMotion motion;
    std::istringstream in(c.text);
    // One comparison covers both outcomes, since values is negative exactly in the cases that must
    // fail.
    EXPECT_EQ(readPredictionStream(motion, in), c.values >= 0);
    // Compared in full, so a successful case must also leave the chain empty.
    EXPECT_EQ(messages(), c.chain);
    if (c.values >= 0) {
      ASSERT_EQ(motion.frameCount(), 1);
      EXPECT_EQ(motion.variableCount(), c.values);
    } else {
      // A failed read must not leave a half-filled frame behind.
      EXPECT_TRUE(motion.isEmpty());
    }
  }
}

}  // namespace

}  // namespace ba_motion_file_test
