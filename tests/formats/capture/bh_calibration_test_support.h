#pragma once

// Helpers shared by the camera calibration tests: the global message chain
// as text, fixture paths and a scratch directory.

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace calibration_test {

// The messages of globalErrorChain, newest first, each as "E: text" for an
// error or "W: text" for a warning.
std::vector<std::string> chainMessages();

// The absolute path of a fixture under tests/data/capture/.
std::string fixturePath(const char* name);

// A fresh directory for written files, removed with its files on
// destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// The whole content of a file ("" when it cannot be read).
using nadlet_test::readFile;

}  // namespace calibration_test
