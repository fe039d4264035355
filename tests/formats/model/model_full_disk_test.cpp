// Every writer of the model formats on a full disk and on a target that is
// no regular file: the previous file stays byte for byte and the writer
// reports the failure with its own message.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/model/ba_motion_file.h"
#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "model_test_support.h"
#include "tests/support/full_disk_test_support.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace {

using nadlet_test::saveOutcome;

std::string saveMotionAs(int fileType, const std::string& path) {
  BaMotion motion;
  loadMotion(motion, model_test::fixture("motion_text_tagged.txt").c_str(), 0.0f);
  motion.setFileType(fileType);
  ErrorChain chain;
  saveMotion(motion, path.c_str(), &chain);
  return saveOutcome(!chain.newestIsError(), chain);
}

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

}  // namespace
