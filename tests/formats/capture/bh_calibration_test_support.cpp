#include "tests/formats/capture/bh_calibration_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "toolkit/core/error_chain.h"

namespace calibration_test {

std::vector<std::string> chainMessages() {
  std::vector<std::string> messages;
  for (const ErrorChainNode* node = globalErrorChain.head(); node != nullptr;
       node = node->next()) {
    messages.push_back(std::string(node->isWarning() ? "W: " : "E: ") + node->text().c_str());
  }
  return messages;
}

std::string fixturePath(const char* name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/capture/" + name;
}

ScratchDir::ScratchDir() {
  std::string pattern = testing::TempDir() + "nadlet_calibration_XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace calibration_test
