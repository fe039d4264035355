// Helpers of the motion tests: building small motions, reading the message
// chain, and a private temporary directory.
#ifndef NADLET_TESTS_FORMATS_MODEL_MOTION_TEST_SUPPORT_H
#define NADLET_TESTS_FORMATS_MODEL_MOTION_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/model/ba_motion.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace motion_test {

// The chain's texts, newest first, with "E " or "W " before each.
inline std::vector<std::string> messages(const ErrorChain& chain = globalErrorChain) {
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kNewestFirst,
                                 [](const ErrorChainNode& n) {
                                   return std::string(n.isError() ? "E " : "W ") + n.text().c_str();
                                 });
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

inline std::string dataPath(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/model/" + name;
}

// A fresh directory under the test temp dir, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() : dir_(::testing::TempDir() + "nadlet_motion_") {}

  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  nadlet_test::ScratchDir dir_;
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
