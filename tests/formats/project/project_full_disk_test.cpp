// Every writer of the project formats on a full disk and on a target that
// is no regular file: the previous file stays byte for byte and the writer
// reports the failure with its own message.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/project/bh_problem_spec.h"
#include "formats/project/bh_project.h"
#include "project_test_support.h"
#include "tests/support/full_disk_test_support.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace project_full_disk_test {

namespace {

using nadlet_test::saveOutcome;

std::vector<nadlet_test::FullDiskWriter> projectWriters() {
  return {
      {"project",
       [](const std::string& path) {
         BhProject project;
         project.read(BtStr(project_test::dataPath("full.prj").c_str()));
         globalErrorChain.clear();
         return saveOutcome(project.writeFile(path.c_str()), globalErrorChain);
       },
       {"File too large", "Unable to write %s."},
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
       {"File too large", "Unable to write '%s'."},
       {"Unable to open '%s'."}},
  };
}

class ProjectFullDiskTest : public nadlet_test::FullDiskTest {
 protected:
  ProjectFullDiskTest() : FullDiskTest("/tmp/project_full_disk_test.") {}
};

TEST_F(ProjectFullDiskTest, AFailedWriteLeavesThePreviousFileByteForByte) {
  expectFailedWritesKeepThePreviousFile(projectWriters());
}

TEST_F(ProjectFullDiskTest, ADeviceOrFifoTargetIsRefusedAndKept) {
  expectNonRegularTargetsRefusedAndKept(projectWriters());
}

}  // namespace

}  // namespace project_full_disk_test
