// Every writer of the model formats on a full disk and on a target that is
// no regular file: the previous file stays byte for byte and the writer
// reports the failure with its own message.

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/model/ba_motion_file.h"
#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "model_test_support.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace {

using nadlet_test::failedSaveOutcome;
using nadlet_test::readFile;
using nadlet_test::saveOutcome;
using nadlet_test::writeFile;
using Messages = std::vector<std::string>;

const std::string kPrevious = "the previous file, which must survive\n";

// One writer: saves its data to the path and tells the outcome; the
// messages it gives when the writing fails and when the target is refused
// (after BtAtomicFile's), each "%s" standing for the path.
struct Writer {
  const char* name;
  std::function<std::string(const std::string&)> save;
  Messages writeFailure;
  Messages refusal;
};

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

std::vector<Writer> modelWriters() {
  return {
      {"text motion", [](const std::string& path) { return saveMotionAs(kBaTextFile, path); },
       {"Unable to save file \"%s\"."},
       {"Unable to save file \"%s\"."}},
      {"binary motion", [](const std::string& path) { return saveMotionAs(kBaBinaryFile, path); },
       {"Unable to save file \"%s\"."},
       {"Unable to save file \"%s\"."}},
      {"problem definition",
       [](const std::string& path) {
         BhProblemDef def;
         def.read(BtStr(model_test::fixture("arm.pdf").c_str()), true);
         return saveOutcome(def.writeFile(BtStr(path.c_str())), globalErrorChain);
       },
       {"Unable to write '%s'."},
       {"Couldn't create file \"%s\"."}},
      {"body definition",
       [](const std::string& path) {
         return saveOutcome(smallBodyDef().writeFile(BtStr(path.c_str()), nullptr),
                            globalErrorChain);
       },
       {"Unable to write '%s'."},
       {"Couldn't create file \"%s\"."}},
  };
}

class ModelFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    globalErrorChain.clear();
  }
  void TearDown() override { globalErrorChain.clear(); }

  nadlet_test::ScratchDir dir_{"/tmp/model_full_disk_test."};
};

// A file-size limit of 0, and one of half the complete file, make every
// write fail part way.
TEST_F(ModelFullDiskTest, AFailedWriteLeavesThePreviousFileByteForByte) {
  const std::string target = dir_.file("target");
  for (const Writer& writer : modelWriters()) {
    SCOPED_TRACE(writer.name);
    ASSERT_EQ(writer.save(target), "true");
    const std::size_t complete = readFile(target).size();
    ASSERT_GT(complete, 2u);
    globalErrorChain.clear();
    for (const rlim_t limit : {rlim_t{0}, static_cast<rlim_t>(complete / 2)}) {
      SCOPED_TRACE(limit);
      writeFile(target, kPrevious);
      const std::optional<std::string> result =
          nadlet_test::runWithFileSizeLimit(limit, [&] { return writer.save(target); });
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, failedSaveOutcome(writer.writeFailure, target));
      EXPECT_EQ(readFile(target), kPrevious);
      EXPECT_EQ(nadlet_test::directoryEntries(dir_.path()), Messages{"target"});
    }
  }
}

TEST_F(ModelFullDiskTest, ADeviceOrFifoTargetIsRefusedAndKept) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string linkToDevice = dir_.file("full.mot");
  ASSERT_EQ(::symlink("/dev/null", linkToDevice.c_str()), 0);
  for (const Writer& writer : modelWriters()) {
    SCOPED_TRACE(writer.name);
    for (const std::string& target : {fifo, linkToDevice, std::string("/dev/null")}) {
      SCOPED_TRACE(target);
      globalErrorChain.clear();
      Messages messages = {"File \"%s\" is not a regular file."};
      messages.insert(messages.end(), writer.refusal.begin(), writer.refusal.end());
      EXPECT_EQ(writer.save(target), failedSaveOutcome(messages, target));
    }
  }
  struct stat info;
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::lstat(linkToDevice.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(nadlet_test::directoryEntries(dir_.path()), (Messages{"fifo", "full.mot"}));
}

}  // namespace
