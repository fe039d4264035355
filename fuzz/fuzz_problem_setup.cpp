// Arbitrary bytes as a problem setup file. Nothing may crash, hang or read out
// of bounds; the verdict must agree with the chain, and a deep copy of what
// was read must equal it field by field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "formats/project/bh_problem_setup.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool sameSubject(const BhProblemSetup::Subject& a, const BhProblemSetup::Subject& b) {
  if (a.PROJECT != b.PROJECT || a.ENABLED != b.ENABLED || a.SUBJECT_ID != b.SUBJECT_ID ||
      a.PATTERN != b.PATTERN || a.TARGET_ANIM != b.TARGET_ANIM || a.CHARMAP != b.CHARMAP ||
      a.ATTACHED_OBJECT != b.ATTACHED_OBJECT || a.IMUs.count() != b.IMUs.count()) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!(a.REFERENCE_OFFSET[i] == b.REFERENCE_OFFSET[i])) return false;
  }
  if (a.STEADY_CAMERA.enabled != b.STEADY_CAMERA.enabled ||
      a.STEADY_CAMERA.values[0] != b.STEADY_CAMERA.values[0] ||
      a.STEADY_CAMERA.values[1] != b.STEADY_CAMERA.values[1]) {
    return false;
  }
  for (int i = 0; i < a.IMUs.count(); ++i) {
    if (a.IMUs[i] != b.IMUs[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader notes unknown IMU tags on the standard error stream; keep the
  // fuzzer's output readable.
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream notes;
  BhProblemSetup setup;
  const bool complete = setup.readStream(in, BtSystemEnv::shared(), notes);
  // Complete exactly when no error was pushed; bad IMU numbers leave nothing.
  check(complete == !globalErrorChain.hasMessages());
  globalErrorChain.clear();

  for (const BhProblemSetup::Subject* subject : setup.subjects) {
    check(subject != nullptr);
    check(!(subject->STEADY_CAMERA.values[0] < 0) && !(subject->STEADY_CAMERA.values[1] < 0));
  }

  const BhProblemSetup copy = setup;
  check(copy.PROBLEM_NAME == setup.PROBLEM_NAME);
  check(copy.subjects.count() == setup.subjects.count());
  for (int i = 0; i < setup.subjects.count(); ++i) {
    check(copy.subject(i) != setup.subject(i));
    check(sameSubject(*copy.subject(i), *setup.subject(i)));
  }
  return 0;
}
