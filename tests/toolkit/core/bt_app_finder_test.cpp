/*
 * Checks that exeScriptDir drops the last two parts of an executable's path and appends lib/tcl,
 * and that it prints to stderr just for a null path.
 */
#include "toolkit/core/bt_app_finder.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/toolkit/core/bt_env_test_support.h"

namespace bt_app_finder_test {

namespace {

using files_env_test::show;

TEST(BtAppFinderTest, ExeScriptDirIsBesideTheExecutablesParent) {
  // "a/b/c" loses c and b and gives "a/lib/tcl". With nothing left, a relative path falls back to
  // "." and an absolute one stays at the root.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/q/bin/nadlet", "/opt/q/lib/tcl"},
      {"/usr/bin/x", "/usr/lib/tcl"},
      {"/bin/x", "/lib/tcl"},
      {"/x", "/lib/tcl"},
      {"bin/x", "./lib/tcl"},
      {"x", "./lib/tcl"},
      {"a/b/c", "a/lib/tcl"},
  };
  for (const auto& [exe, expected] : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(show(exeScriptDir(exe)), expected) << exe;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << exe;
  }
}

TEST(BtAppFinderTest, ExeScriptDirWithoutAnExecutablePath) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(show(exeScriptDir(BtStr())), "./lib/tcl");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not get path of executable\n");
}

}  // namespace

}  // namespace bt_app_finder_test
