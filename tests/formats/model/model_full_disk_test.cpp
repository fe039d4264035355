// Every writer of the model formats on a full disk and on a target that is
// no regular file: the previous file stays byte for byte and the writer
// reports the failure with its own message.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/model/ba_frame.h"
#include "formats/model/ba_motion_file.h"
#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "model_test_support.h"
#include "tests/support/full_disk_test_support.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace model_full_disk_test {

namespace {

using nadlet_test::saveOutcome;

// Loads the tagged text fixture, overrides its file type and saves it through a chain of its own.
// The outcome is read off that chain: the save counts as done unless the newest message is an
// error.
std::string saveMotionAs(int fileType, const std::string& path) {
  BaMotion motion;
  loadMotion(motion, model_test::fixture("motion_text_tagged.txt").c_str(), 0.0f);
  motion.setFileType(fileType);
  ErrorChain chain;
  saveMotion(motion, path.c_str(), &chain);
  return saveOutcome(!chain.newestIsError(), chain);
}

// Built in memory, so the body definition case needs no fixture and can be written with a null
// problem definition.
BhBodyDef smallBodyDef() {
  BhBodyDef def;
  def.setCameraCount(2);
  BhBDBody pelvis;
  pelvis.name = "pelvis";
  def.appendBody(pelvis);
  def.appendRealMarker(BhBDMarker{1, 0.5f, 1.25f, -3.0f});
  def.appendRealMarker(BhBDMarker{2, -0.5f, 2.5f, 3.0f});
  return def;
}

// Pairs each writer with two message lists, oldest first, where %s stands for the target path. The
// first list is for a write that runs out of room and starts with the system's reason; the second
// is for a refused target and has no such reason. The motion writers end both with the same text,
// while the definition writers say "Couldn't create file" on refusal.
std::vector<nadlet_test::FullDiskWriter> modelWriters() {
  return {
      {"text motion", [](const std::string& path) { return saveMotionAs(kBaTextFile, path); },
       {"File too large", "Unable to save file \"%s\"."},
       {"Unable to save file \"%s\"."}},
      {"binary motion", [](const std::string& path) { return saveMotionAs(kBaBinaryFile, path); },
       {"File too large", "Unable to save file \"%s\"."},
       {"Unable to save file \"%s\"."}},
      {"problem definition",
       [](const std::string& path) {
         BhProblemDef def;
         def.read(BtStr(model_test::fixture("arm.pdf").c_str()), true);
         // The definition writers report through the global chain, so the outcome pairs their
         // return value with that chain and not with a local one.
         return saveOutcome(def.writeFile(BtStr(path.c_str())), globalErrorChain);
       },
       {"File too large", "Unable to write '%s'."},
       {"Couldn't create file \"%s\"."}},
      {"body definition",
       [](const std::string& path) {
         return saveOutcome(smallBodyDef().writeFile(BtStr(path.c_str()), nullptr),
                            globalErrorChain);
       },
       {"File too large", "Unable to write '%s'."},
       {"Couldn't create file \"%s\"."}},
  };
}

class ModelFullDiskTest : public nadlet_test::FullDiskTest {
 protected:
  ModelFullDiskTest() : FullDiskTest("/tmp/model_full_disk_test.") {}
};

TEST_F(ModelFullDiskTest, AFailedWriteLeavesThePreviousFileByteForByte) {
  expectFailedWritesKeepThePreviousFile(modelWriters());
}

TEST_F(ModelFullDiskTest, ADeviceOrFifoTargetIsRefusedAndKept) {
  expectNonRegularTargetsRefusedAndKept(modelWriters(), {"full.mot"});
}

// A motion far longer than the stream's buffer fails part-way, in a write
// of the frames: the writer's messages, then the system's reason, then the
// save's own; the previous file stays and nothing is left beside it.
TEST_F(ModelFullDiskTest, AMotionThatFailsPartWayTellsTheSystemsReason) {
  BaMotion motion;
  motion.setFileType(kBaTextFile);
  // 20000 frames of three values make 60000 numbers of text, far past the limit of 1000 set below,
  // so the failure comes while frames are still being written.
  for (int number = 1; number <= 20000; ++number) {
    const float values[3] = {0.25f * static_cast<float>(number), 1.5f, -2.75f};
    motion.insertFrame(BaFrame(number, values, 3));
  }
  const std::string target = dir_.file("take.mot");
  nadlet_test::writeFile(target, nadlet_test::kPreviousFile);
  const std::optional<std::string> result = nadlet_test::runWithFileSizeLimit(1000, [&] {
    ErrorChain chain;
    saveMotion(motion, target.c_str(), &chain);
    return saveOutcome(!chain.newestIsError(), chain);
  });
  // Without an outcome there is nothing to dereference below, so the test stops here.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, nadlet_test::failedSaveOutcome({"Unable to write system variable value.",
                                                     "Unable to write system variable.",
                                                     "Unable to write frame.", "File too large",
                                                     "Unable to save file \"%s\"."},
                                                    target));
  EXPECT_EQ(nadlet_test::readFile(target), nadlet_test::kPreviousFile);
  // Listing the whole directory also catches a partial file left under another name.
  EXPECT_EQ(nadlet_test::directoryEntries(dir_.path()), std::vector<std::string>{"take.mot"});
}

}  // namespace

}  // namespace model_full_disk_test
