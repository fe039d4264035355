// Every writer of the project formats on a full disk and on a target that
// is no regular file: the previous file stays byte for byte and the writer
// reports the failure with its own message.

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/project/bh_problem_spec.h"
#include "formats/project/bh_project.h"
#include "project_test_support.h"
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

std::vector<Writer> projectWriters() {
  return {
      {"project",
       [](const std::string& path) {
         BhProject project;
         project.read(BtStr(project_test::dataPath("full.prj").c_str()));
         globalErrorChain.clear();
         return saveOutcome(project.writeFile(path.c_str()), globalErrorChain);
       },
       {"Unable to write %s."},
       {"Unable to create %s."}},
      {"problem specification",
       [](const std::string& path) {
         BhProblemSpec spec;
         ErrorChain chain;
         loadProblemSpec(spec, BtStr(project_test::dataPath("psp_full_no_lf.psp").c_str()),
                         &chain);
         chain.clear();
         return saveOutcome(saveProblemSpec(spec, BtStr(path.c_str()), &chain), chain);
       },
       {"Unable to write '%s'."},
       {"Unable to open '%s'."}},
  };
}

class ProjectFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    globalErrorChain.clear();
  }
  void TearDown() override { globalErrorChain.clear(); }

  nadlet_test::ScratchDir dir_{"/tmp/project_full_disk_test."};
};

// A file-size limit of 0, and one of half the complete file, make every
// write fail part way.
TEST_F(ProjectFullDiskTest, AFailedWriteLeavesThePreviousFileByteForByte) {
  const std::string target = dir_.file("target");
  for (const Writer& writer : projectWriters()) {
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

TEST_F(ProjectFullDiskTest, ADeviceOrFifoTargetIsRefusedAndKept) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Writer& writer : projectWriters()) {
    SCOPED_TRACE(writer.name);
    for (const std::string& target : {fifo, std::string("/dev/null")}) {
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
  ASSERT_EQ(::lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(nadlet_test::directoryEntries(dir_.path()), Messages{"fifo"});
}

}  // namespace
