// Feeds arbitrary text to the project reader. Whatever it reads (the whole
// file, or the entries before a failing one) is written; that text must read
// back without error and be written again byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "formats/project/bh_project.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/error_chain.h"

namespace {

std::string written(const BhProject& project) {
  std::ostringstream out;
  project.write(out);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  std::ostringstream errors;
  BtSystemEnv& env = BtSystemEnv::shared();

  // Both header forms: the input as it is, and the input after a valid
  // header, so that the entry grammar gets most of the work.
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& input : {text, "Kel Project File\nv3.00\n" + text}) {
    BhProject project;
    std::istringstream in(input);
    project.readStream(in, env, errors);
    globalErrorChain.clear();

    const std::string first = written(project);
    BhProject reread;
    std::istringstream again(first);
    if (!reread.readStream(again, env, errors)) std::abort();
    if (written(reread) != first) std::abort();
    globalErrorChain.clear();
  }
  return 0;
}
