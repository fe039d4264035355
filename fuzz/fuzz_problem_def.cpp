// Reads arbitrary bytes as a problem definition file (includes are kept, not
// resolved: no file is opened). Whatever the reader accepts must be written,
// read back and written again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "formats/model/bh_problem_def.h"
#include "formats/model/bh_problem_def_file.h"
#include "fuzz/problem_def_fuzz_support.h"
#include "toolkit/core/error_chain.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
  }
}

// The name-field notation cannot hold a name that starts with a quote, nor
// a quote inside a name long enough to be quoted.
bool nameFieldHolds(const BtStr& name) {
  if (name.isNull() || name.length() == 0) return true;
  if (name[0] == '"') return false;
  return name.length() <= 20 || std::strchr(name.c_str(), '"') == nullptr;
}

// A tag/value entry cannot hold a value with a line break or a final '\'.
bool entryHolds(const BtStr& value) {
  if (value.isNull() || value.length() == 0) return true;
  return std::strchr(value.c_str(), '\n') == nullptr && value[value.length() - 1] != '\\';
}

bool representable(const BhProblemDef& def) {
  if (!problem_def_fuzz::everyBodyNameHolds(def, nameFieldHolds)) return false;
  bool holds = true;
  def.includes().forEach([&holds](const BhProblemDef::Include& include) {
    holds = holds && entryHolds(include.fileName) && entryHolds(include.bodyNameSuffix);
  });
  return holds;
}

std::string written(const BhProblemDef& def) {
  std::ostringstream out;
  check(def.write(out), "write");
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  BhProblemDef def;
  const bool read = def.readStream(in, false);
  // Whatever was read before a failure is a valid model too.
  def.validate(nullptr);
  globalErrorChain.clear();
  if (!read || !representable(def)) return 0;

  const std::string text = written(def);
  std::istringstream back(text);
  BhProblemDef again;
  check(again.readStream(back, false), "read back");
  check(written(again) == text, "text changed");
  globalErrorChain.clear();
  return 0;
}
