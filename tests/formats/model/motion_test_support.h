// Helpers of the motion tests: building small motions, reading the message
// chain, and a private temporary directory.
#ifndef NADLET_TESTS_FORMATS_MODEL_MOTION_TEST_SUPPORT_H
#define NADLET_TESTS_FORMATS_MODEL_MOTION_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "formats/model/ba_motion.h"
#include "toolkit/core/error_chain.h"

namespace motion_test {

// The chain's texts, newest first, with "E " or "W " before each.
inline std::vector<std::string> messages(const ErrorChain& chain = globalErrorChain) {
  std::vector<std::string> out;
  for (const ErrorChainNode* n = chain.head(); n != nullptr; n = n->next()) {
    out.push_back(std::string(n->isError() ? "E " : "W ") + n->text().c_str());
  }
  return out;
}

inline std::vector<int> frameNumbers(const BaMotion& motion) {
  std::vector<int> out;
  for (int i = 0; i < motion.frameCount(); ++i) out.push_back(motion.frameAt(i).frame);
  return out;
}

// The first value of every frame (the tests store a frame's original number
// there to follow its content).
inline std::vector<float> firstValues(const BaMotion& motion) {
  std::vector<float> out;
  for (int i = 0; i < motion.frameCount(); ++i) out.push_back(motion.frameAt(i).value(0));
  return out;
}

// Frames with the given numbers, each holding its number as its one value.
inline BaMotion numberedMotion(std::initializer_list<int> numbers) {
  BaMotion motion;
  for (int n : numbers) motion.insertFrame(BaFrame(n, {static_cast<float>(n)}));
  return motion;
}

inline BaMotion rangeMotion(int first, int last) {
  BaMotion motion;
  for (int n = first; n <= last; ++n) motion.insertFrame(BaFrame(n, {static_cast<float>(n)}));
  return motion;
}

inline BtPackedTimecode packed(int h, int m, int s, int f, int rate) {
  return BtPackTimecode(h, m, s, f, rate);
}

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string dataPath(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/model/" + name;
}

// A fresh directory under the test temp dir, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "nadlet_motion_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    path_ = made != nullptr ? made : "";
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Clears the global chain around every test.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override {
    globalErrorChain.clear();
    cancelCallback = nullptr;
    cancelCallbackData = nullptr;
  }
};

}  // namespace motion_test

#endif  // NADLET_TESTS_FORMATS_MODEL_MOTION_TEST_SUPPORT_H
