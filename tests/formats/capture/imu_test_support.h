// Helpers shared by the tests of the stream timing, IMU data and IMU
// calibration files.
#ifndef NADLET_TESTS_FORMATS_CAPTURE_IMU_TEST_SUPPORT_H
#define NADLET_TESTS_FORMATS_CAPTURE_IMU_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

namespace imu_test {

// The messages of a chain, newest first, each as "E: text" or "W: text".
inline std::vector<std::string> messages(const ErrorChain& chain) {
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kNewestFirst,
                                 nadlet_test::severityTagged);
}

inline std::string str(const BtStr& s) { return s.isNull() ? std::string("<null>") : s.c_str(); }

inline std::string fixturePath(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/capture/" + name;
}

using nadlet_test::readFile;
using nadlet_test::writeFile;

// Starts and ends every test with an empty global chain, and offers a fresh
// temporary directory that is removed afterwards.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override {
    globalErrorChain.clear();
    dir_.reset();
  }

  static std::vector<std::string> globalMessages() { return messages(globalErrorChain); }

  std::string tempPath(const std::string& name) {
    if (!dir_) {
      dir_.emplace(::testing::TempDir() + "nadlet_imu_");
      if (!dir_->valid()) {
        ADD_FAILURE() << "mkdtemp failed";
        dir_.reset();
        return name;
      }
    }
    return dir_->file(name);
  }

 private:
  std::optional<nadlet_test::ScratchDir> dir_;
};

}  // namespace imu_test

#endif  // NADLET_TESTS_FORMATS_CAPTURE_IMU_TEST_SUPPORT_H
