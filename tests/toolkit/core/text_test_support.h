// Helpers shared by the tests of the text readers, timecode and colours.
#ifndef NADLET_TESTS_TOOLKIT_CORE_TEXT_TEST_SUPPORT_H
#define NADLET_TESTS_TOOLKIT_CORE_TEXT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

namespace text_test {

// The messages of a chain, newest first, each as "E: text" or "W: text".
inline std::vector<std::string> messages(const ErrorChain& chain) {
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kNewestFirst,
                                 nadlet_test::severityTagged);
}

inline std::string str(const BtStr& s) {
  return s.isNull() ? std::string("<null>") : std::string(s.c_str());
}

// Starts and ends every test with an empty global chain.
class GlobalChainTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }
  static std::vector<std::string> globalMessages() {
    return messages(globalErrorChain);
  }
};

}  // namespace text_test

#endif  // NADLET_TESTS_TOOLKIT_CORE_TEXT_TEST_SUPPORT_H
