// Arbitrary bytes as a problem specification file. Nothing may crash, hang or
// read out of bounds; the verdict must agree with the chain given (and the
// global chain stay untouched). What is accepted is written, read and written
// again: the written text must read without error and give the same bytes.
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
  check(again == first);
  BhProblemSpec third;
  check(readBack(again, third));
  check(second == third);

  // A copy keeps the files and the kind, not the user values.
  const BhProblemSpec copy(spec);
  BhProblemSpec expected;
  expected = spec;
  expected.clearUserValues();
  check(copy == expected);
  check(copy == spec || !spec.userValues().empty());
  return 0;
}
