#include "app/run_outputs.h"

#include <sys/stat.h>

#include <cstdlib>

#include "toolkit/core/bt_file.h"

namespace {

bool names(const BtStr& path) { return !path.isNull() && path.length() > 0; }

// The absolute path of a file that need not exist, "." and ".." resolved as
// text, then the symbolic links of its directory when that exists.
BtStr resolvedName(const BtStr& path) {
  ErrorChain unused;
  const BtStr absolute = BtAbsolutePath(path.c_str(), &unused);
  if (absolute.isNull()) return path;
  const BtStr base = BtBaseName(absolute.c_str());
  const BtStr parent = BtDirName(absolute.c_str());
  if (parent.isNull() || base.isNull()) return absolute;
  char* resolved = ::realpath(parent.c_str(), nullptr);
  if (resolved == nullptr) return absolute;
  const BtStr result = BtJoinPath(BtStr(resolved), base);
  std::free(resolved);
  return result;
}

}  // namespace

bool sameFile(const BtStr& a, const BtStr& b) {
  if (!names(a) || !names(b)) return false;
  struct stat infoA;
  struct stat infoB;
  const bool aExists = ::stat(a.c_str(), &infoA) == 0;
  const bool bExists = ::stat(b.c_str(), &infoB) == 0;
  if (aExists && bExists) return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
  return resolvedName(a) == resolvedName(b);
}

void RunInputs::add(const char* role, const BtStr& path) {
  if (!names(path)) return;
  inputs_.append(Input{role, path});
}

bool RunInputs::checkOutput(const BtStr& output, ErrorChain& chain) const {
  for (const Input& input : inputs_) {
    const BtStr compressed = BtResolveCompressedName(input.path.c_str());
    if (sameFile(output, input.path) || sameFile(output, compressed)) {
      pushError(&chain, "The output " + output + " is the run's " + input.role + " file.");
      return false;
    }
  }
  return true;
}
