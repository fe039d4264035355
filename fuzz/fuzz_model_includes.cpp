// Arbitrary bytes as up to four files of a kinematic model (parts, see
// fuzz_files_support.h), written as "0" to "3" in a scratch directory whose
// path is $NADLET_FUZZ_DIR: file 0 is read as a problem definition and file
// 1 as a body definition against it, both with their includes resolved, so
// that INCLUDE blocks naming "$NADLET_FUZZ_DIR/<n>" read the other files.
// Nothing may crash, hang or read out of bounds; a merged definition that is
// written must read back and write again to the same bytes.
//
// Inputs with more than kMaxBraces '{' or more than kMaxBytes bytes are
// skipped: each include block may read a whole file again, so a few blocks
// per file multiply into very many reads and very large merged models.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "formats/model/bh_problem_def_file.h"
#include "fuzz/fuzz_files_support.h"
#include "fuzz/problem_def_fuzz_support.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr char kTarget[] = "fuzz_model_includes";
constexpr std::size_t kMaxBytes = 16384;
constexpr long kMaxBraces = 8;

void check(bool condition, const char* what) { fuzz_files::check(condition, kTarget, what); }

// The name-field notation cannot hold a name that starts with a quote, nor
// a quote or a line end inside a name, nor a short name holding a line end.
bool nameFieldHolds(const BtStr& name) {
  if (name.isNull() || name.length() == 0) return true;
  if (name[0] == '"' || std::strchr(name.c_str(), '\n') != nullptr) return false;
  return name.length() <= 20 || std::strchr(name.c_str(), '"') == nullptr;
}

bool representable(const BhProblemDef& def) {
  if (!problem_def_fuzz::everyBodyNameHolds(def, nameFieldHolds)) return false;
  for (const BhPDDSysVar* var : def.sysVars()) {
    if (!var->description.isNull() && std::strchr(var->description.c_str(), '\n') != nullptr) {
      return false;
    }
  }
  return true;
}

// Written text, or "" when the writer refused the definition (with an error).
std::string written(const BhProblemDef& def) {
  std::ostringstream out;
  if (!def.write(out)) {
    check(globalErrorChain.newestIsError(), "problem definition refused without an error");
    return std::string();
  }
  return out.str();
}

void checkProblemDefRoundTrip(const BhProblemDef& def) {
  if (!representable(def)) return;
  const std::string text = written(def);
  globalErrorChain.clear();
  if (text.empty()) return;
  std::istringstream in(text);
  BhProblemDef again;
  check(again.readStream(in, false), "merged problem definition does not read back");
  check(written(again) == text, "merged problem definition writes other bytes");
  globalErrorChain.clear();
}

std::string written(const BhBodyDef& def, const BhProblemDef& pd) {
  std::ostringstream out;
  check(def.write(out, &pd), "body definition write");
  return out.str();
}

void checkBodyDefRoundTrip(const BhBodyDef& def, const BhProblemDef& pd) {
  const std::string text = written(def, pd);
  std::istringstream in(text);
  BhBodyDef again;
  check(again.readStream(in, &pd, ""), "merged body definition does not read back");
  check(written(again, pd) == text, "merged body definition writes other bytes");
  globalErrorChain.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_files::NullBuffer nullBuffer;
  std::cerr.rdbuf(&nullBuffer);
  if (size > kMaxBytes || std::count(data, data + size, '{') > kMaxBraces) return 0;

  const std::vector<std::string> parts = fuzz_files::splitParts(data, size, 4);
  const fuzz_files::ScratchDir& dir = fuzz_files::ScratchDir::instance();
  std::string paths[4];
  for (int i = 0; i < 4; ++i) {
    const std::string name(1, static_cast<char>('0' + i));
    if (static_cast<std::size_t>(i) < parts.size()) {
      paths[i] = dir.write(name, parts[i]);
    } else {
      dir.remove(name);
      paths[i] = dir.file(name);
    }
  }

  globalErrorChain.clear();
  BhProblemDef pd;
  const bool pdRead = pd.read(paths[0].c_str(), true);
  check(pdRead != globalErrorChain.newestIsError(), "problem definition verdict and chain");
  globalErrorChain.clear();
  if (pdRead) {
    check(pd.includes().count() == 0, "includes left after resolving");
    pd.validate(nullptr);
    globalErrorChain.clear();
    checkProblemDefRoundTrip(pd);
  }

  BhBodyDef bd;
  const bool bdRead = bd.read(paths[1].c_str(), &pd, true);
  globalErrorChain.clear();
  if (bdRead && pdRead) checkBodyDefRoundTrip(bd, pd);
  globalErrorChain.clear();
  return 0;
}
