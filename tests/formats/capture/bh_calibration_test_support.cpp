/*
 * Turns the global message chain into comparable text and ties a temporary directory's lifetime to
 * an object.
 */
#include "tests/formats/capture/bh_calibration_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace calibration_test {

std::vector<std::string> chainMessages() {
  return nadlet_test::chainTexts(globalErrorChain, nadlet_test::ChainOrder::kNewestFirst,
                                 nadlet_test::severityTagged);
}

std::string fixturePath(const char* name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/capture/" + name;
}

ScratchDir::ScratchDir() {
  std::string pattern = testing::TempDir() + "nadlet_calibration_XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so pattern is a real path on success; on failure dir_
  // stays empty and the destructor removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace calibration_test
