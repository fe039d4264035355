// Arbitrary bytes as a problem specification file. Nothing may crash, hang or
// read out of bounds; the verdict must agree with the chain given (and the
// global chain stay untouched). What is accepted is written and read again:
// the written text must read without error, and a second round must change
// nothing (the first may normalise: continued values lose empty lines and
// "$NAME" references are expanded).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "formats/project/bh_problem_spec.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string written(const BhProblemSpec& spec) {
  std::ostringstream out;
  writeProblemSpec(spec, out);
  return out.str();
}

bool readBack(const std::string& text, BhProblemSpec& spec) {
  ErrorChain chain;
  std::istringstream in(text);
  const bool ok = readProblemSpec(spec, in, &chain);
  check(ok == !chain.hasMessages());
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  ErrorChain chain;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  BhProblemSpec spec;
  const bool accepted = readProblemSpec(spec, in, &chain);
  check(accepted == !chain.hasMessages());
  check(!globalErrorChain.hasMessages());
  if (!accepted) return 0;

  const std::string first = written(spec);
  BhProblemSpec second;
  check(readBack(first, second));
  const std::string again = written(second);
  BhProblemSpec third;
  check(readBack(again, third));
  check(second == third);
  check(written(third) == again);

  const BhProblemSpec copy(spec);
  check(copy == spec);
  return 0;
}
