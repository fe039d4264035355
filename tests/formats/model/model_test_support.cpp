/*
 * Turns the global chain into text, locates fixtures, and points the global cancel callback at one
 * ScriptedCancel; a second live instance would take that callback over.
 */
#include "model_test_support.h"


namespace model_test {

std::vector<std::string> messages() {
  return nadlet_test::chainTexts(globalErrorChain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::warningPrefixed);
}

std::string fixture(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/model/" + name;
}

TempDir::TempDir() : dir_(testing::TempDir() + "model_test_") {
  if (!dir_.valid()) ADD_FAILURE() << "mkdtemp failed";
}

ScriptedCancel::ScriptedCancel(int cancelAtCall) : cancelAtCall_(cancelAtCall) {
  cancelCallback = &ScriptedCancel::answer;
  cancelCallbackData = this;
}

ScriptedCancel::~ScriptedCancel() {
  cancelCallback = nullptr;
  cancelCallbackData = nullptr;
}

// With cancelAtCall_ 3, calls 1 and 2 answer false, call 3 and later ones true; below 1, calls are
// still counted.
bool ScriptedCancel::answer(void* self) {
  auto* cancel = static_cast<ScriptedCancel*>(self);
  ++cancel->calls_;
  return cancel->cancelAtCall_ >= 1 && cancel->calls_ >= cancel->cancelAtCall_;
}

}  // namespace model_test
