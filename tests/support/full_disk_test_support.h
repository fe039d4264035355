// The checks every format library makes of its writers on a full disk and on
// a target that is no regular file: a fixture with a scratch directory that
// runs a table of writers through both.
//
// Header only. Unlike test_support.h it uses GoogleTest.
#ifndef NADLET_TESTS_SUPPORT_FULL_DISK_TEST_SUPPORT_H
#define NADLET_TESTS_SUPPORT_FULL_DISK_TEST_SUPPORT_H

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace nadlet_test {

// What a failed write must leave in place.
inline const std::string kPreviousFile = "the previous file, which must survive\n";

// One writer: saves its data to the path and tells the outcome (as
// saveOutcome gives it); the messages it gives when the writing fails and
// when the target is refused (after BtAtomicFile's), each "%s" standing for
// the path.
struct FullDiskWriter {
  const char* name;
  std::function<std::string(const std::string&)> save;
  std::vector<std::string> writeFailure;
  std::vector<std::string> refusal;
};

// A scratch directory made from the prefix, and globalErrorChain cleared
// before and after each test.
class FullDiskTest : public ::testing::Test {
 protected:
  explicit FullDiskTest(const std::string& prefix) : dir_(prefix) {}

  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    globalErrorChain.clear();
  }
  void TearDown() override { globalErrorChain.clear(); }

  // A file-size limit of 0, and one of half the complete file, make every
  // write fail part way: each writer reports its failure and the previous
  // file stays byte for byte, with nothing beside it.
  void expectFailedWritesKeepThePreviousFile(const std::vector<FullDiskWriter>& writers) {
    using Messages = std::vector<std::string>;
    const std::string target = dir_.file("target");
    for (const FullDiskWriter& writer : writers) {
      SCOPED_TRACE(writer.name);
      ASSERT_EQ(writer.save(target), "true");
      const std::size_t complete = readFile(target).size();
      ASSERT_GT(complete, 2u);
      globalErrorChain.clear();
      for (const rlim_t limit : {rlim_t{0}, static_cast<rlim_t>(complete / 2)}) {
        SCOPED_TRACE(limit);
        writeFile(target, kPreviousFile);
        const std::optional<std::string> result =
            runWithFileSizeLimit(limit, [&] { return writer.save(target); });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, failedSaveOutcome(writer.writeFailure, target));
        EXPECT_EQ(readFile(target), kPreviousFile);
        EXPECT_EQ(directoryEntries(dir_.path()), Messages{"target"});
      }
    }
  }

  // Every writer refuses a fifo made in the directory, each of the
  // symbolic links to /dev/null made there under `deviceLinks`, and
  // /dev/null itself; all of them stay what they were.
  void expectNonRegularTargetsRefusedAndKept(const std::vector<FullDiskWriter>& writers,
                                             const std::vector<std::string>& deviceLinks = {}) {
    using Messages = std::vector<std::string>;
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> targets = {fifo};
    for (const std::string& name : deviceLinks) {
      targets.push_back(dir_.file(name));
      ASSERT_EQ(::symlink("/dev/null", targets.back().c_str()), 0);
    }
    targets.push_back("/dev/null");
    for (const FullDiskWriter& writer : writers) {
      SCOPED_TRACE(writer.name);
      for (const std::string& target : targets) {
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
    for (const std::string& name : deviceLinks) {
      ASSERT_EQ(::lstat(dir_.file(name).c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    ASSERT_EQ(::lstat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    Messages entries = {"fifo"};
    entries.insert(entries.end(), deviceLinks.begin(), deviceLinks.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(directoryEntries(dir_.path()), entries);
  }

  ScratchDir dir_;
};

}  // namespace nadlet_test

#endif  // NADLET_TESTS_SUPPORT_FULL_DISK_TEST_SUPPORT_H
