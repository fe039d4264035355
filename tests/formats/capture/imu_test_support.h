// Helpers shared by the tests of the stream timing, IMU data and IMU
// calibration files.
#ifndef NADLET_TESTS_FORMATS_CAPTURE_IMU_TEST_SUPPORT_H
#define NADLET_TESTS_FORMATS_CAPTURE_IMU_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

namespace imu_test {

// The messages of a chain, newest first, each as "E: text" or "W: text".
inline std::vector<std::string> messages(const ErrorChain& chain) {
  std::vector<std::string> out;
  for (const ErrorChainNode* node = chain.head(); node != nullptr; node = node->next()) {
    out.push_back(std::string(node->isWarning() ? "W: " : "E: ") + node->text().c_str());
  }
  return out;
}

inline std::string str(const BtStr& s) { return s.isNull() ? std::string("<null>") : s.c_str(); }

inline std::string fixturePath(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/capture/" + name;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Starts and ends every test with an empty global chain, and offers a fresh
// temporary directory that is removed afterwards.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override {
    globalErrorChain.clear();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  static std::vector<std::string> globalMessages() { return messages(globalErrorChain); }

  std::string tempPath(const std::string& name) {
    if (dir_.empty()) {
      std::string pattern = ::testing::TempDir() + "nadlet_imu_XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return name;
      }
      dir_ = pattern;
    }
    return dir_ + "/" + name;
  }

 private:
  std::string dir_;
};

}  // namespace imu_test

#endif  // NADLET_TESTS_FORMATS_CAPTURE_IMU_TEST_SUPPORT_H
