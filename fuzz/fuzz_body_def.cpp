// Reads arbitrary bytes as a body definition (model) file against a fixed
// problem definition (includes are kept, not resolved: no file is opened).
// Whatever the reader accepts must be written, read back and written again
// to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "formats/model/bh_body_def.h"
#include "formats/model/bh_body_def_edit.h"
#include "formats/model/bh_problem_def.h"
#include "toolkit/core/error_chain.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
  }
}

// Bodies of every type: "a" none, "b" type one, "c" type two, "d" both.
const BhProblemDef& problemDefinition() {
  static const BhProblemDef def = [] {
    BhProblemDef pd;
    pd.addBody("a", "ReferenceSystemZero", 1);
    pd.addBody("b", "a", 2).type = 1;
    pd.addBody("c", "a", 3).type = 2;
    pd.addBody("d", "a", 4).type = 3;
    pd.addBody("b_x", "a", 5).type = 1;
    return pd;
  }();
  return def;
}

// A tag/value entry cannot hold a value with a line break or a final '\'.
bool entryHolds(const BtStr& value) {
  if (value.isNull() || value.length() == 0) return true;
  return std::strchr(value.c_str(), '\n') == nullptr && value[value.length() - 1] != '\\';
}

std::string written(const BhBodyDef& def) {
  std::ostringstream out;
  check(def.write(out, &problemDefinition()), "write");
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the suffix the bodies are looked up with.
  const char* suffix = size > 0 && (data[0] & 1) ? "_x" : "";
  std::istringstream in(input);
  BhBodyDef def;
  const bool read = def.readStream(in, &problemDefinition(), suffix);
  def.setProblemDef(&problemDefinition());
  def.validate();
  globalErrorChain.clear();
  if (!read) return 0;
  bool holds = true;
  def.includes().forEach([&holds](const BhBodyDef::Include& include) {
    holds = holds && entryHolds(include.fileName) && entryHolds(include.bodyNameSuffix);
  });
  if (!holds || suffix[0] != '\0') return 0;

  const std::string text = written(def);
  std::istringstream back(text);
  BhBodyDef again;
  check(again.readStream(back, &problemDefinition(), ""), "read back");
  check(again == def || written(again) == text, "content changed");
  check(written(again) == text, "text changed");
  globalErrorChain.clear();
  return 0;
}
