#include "model_test_support.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace model_test {

std::vector<std::string> messages() {
  std::vector<std::string> texts;
  for (const ErrorChainNode* node = globalErrorChain.head(); node != nullptr; node = node->next()) {
    texts.insert(texts.begin(),
                 std::string(node->isWarning() ? "WARNING: " : "") + node->text().c_str());
  }
  return texts;
}

std::string fixture(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/model/" + name;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  dir_ = testing::TempDir() + "/model_test_" + std::to_string(getpid()) + "_" +
         std::to_string(counter++);
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

ScriptedCancel::ScriptedCancel(int cancelAtCall) : cancelAtCall_(cancelAtCall) {
  cancelCallback = &ScriptedCancel::answer;
  cancelCallbackData = this;
}

ScriptedCancel::~ScriptedCancel() {
  cancelCallback = nullptr;
  cancelCallbackData = nullptr;
}

bool ScriptedCancel::answer(void* self) {
  auto* cancel = static_cast<ScriptedCancel*>(self);
  ++cancel->calls_;
  return cancel->cancelAtCall_ >= 1 && cancel->calls_ >= cancel->cancelAtCall_;
}

}  // namespace model_test
