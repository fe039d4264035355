#pragma once

// Helpers shared by the model tests: the message chain as text, temporary
// directories, fixture paths and a scripted cancel callback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/error_chain.h"

namespace model_test {

// The global chain oldest first; warnings carry a "WARNING: " prefix.
std::vector<std::string> messages();

template <class T>
std::vector<T> toVector(const BtArray<T>& array) {
  return std::vector<T>(array.begin(), array.end());
}

// Path of a fixture under tests/data/model/.
std::string fixture(const std::string& name);

// A fresh directory under testing::TempDir(), removed with its content.
class TempDir {
 public:
  TempDir();
  std::string path(const std::string& name) const { return dir_.file(name); }

 private:
  nadlet_test::ScratchDir dir_;
};

// Installs a cancel callback that answers true from its n-th call on
// (n < 1: never) and counts the calls; uninstalls on destruction.
class ScriptedCancel {
 public:
  explicit ScriptedCancel(int cancelAtCall);
  ~ScriptedCancel();
  ScriptedCancel(const ScriptedCancel&) = delete;
  ScriptedCancel& operator=(const ScriptedCancel&) = delete;
  int calls() const { return calls_; }

 private:
  static bool answer(void* self);
  int cancelAtCall_;
  int calls_ = 0;
};

// Clears the global chain before and after every test.
class ChainTest : public testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }
};

}  // namespace model_test
