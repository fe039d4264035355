#include "app/run_outputs.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "toolkit/core/bt_file.h"

namespace {

bool names(const BtStr& path) { return !path.isNull() && path.length() > 0; }

// Links followed before a path is taken as it stands (the system's own
// bound is of this order).
constexpr int kMostLinksFollowed = 40;

// The target of the symbolic link at path, null when path is no link.
BtStr linkTarget(const BtStr& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return BtStr();
  target.resize(static_cast<std::size_t>(length));
  return BtStr(target.c_str());
}

// The path a save to path writes, for a file that need not exist: absolute,
// "." and ".." resolved as text, the symbolic links of its directory
// resolved when that exists, and a symbolic link at the path itself
// followed, also a dangling one (a save writes through it to its target).
BtStr resolvedName(const BtStr& path) {
  ErrorChain unused;
  BtStr current = BtAbsolutePath(path.c_str(), &unused);
  if (current.isNull()) return path;
  for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
    const BtStr base = BtBaseName(current.c_str());
    const BtStr parent = BtDirName(current.c_str());
    if (parent.isNull() || base.isNull()) return current;
    char* resolved = ::realpath(parent.c_str(), nullptr);
    if (resolved == nullptr) return current;
    const BtStr directory(resolved);
    std::free(resolved);
    current = BtJoinPath(directory, base);
    const BtStr target = linkTarget(current);
    if (target.isNull()) return current;
    const BtStr next = target[0] == '/' ? target : BtJoinPath(directory, target);
    current = BtAbsolutePath(next.c_str(), &unused);
    if (current.isNull()) return next;
  }
  return current;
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

bool checkNoByteOrderMark(const BtStr& role, const BtStr& path, ErrorChain& chain) {
  if (!names(path)) return true;
  const BtStr read = BtResolveCompressedName(path.c_str());
  if (read.isNull() || BtCompressionKind(read.c_str(), nullptr)) return true;
  if (!BtStartsWithByteOrderMark(read.c_str())) return true;
  pushError(&chain, "The " + role + " file " + path +
                        " starts with a UTF-8 byte-order mark (the bytes EF BB BF), which the "
                        "file's format does not allow: save it without the mark.");
  return false;
}

bool RunInputs::checkNoByteOrderMarks(ErrorChain& chain) const {
  for (const Input& input : inputs_) {
    if (!checkNoByteOrderMark(input.role, input.path, chain)) return false;
  }
  return true;
}

void RunInputs::add(const BtStr& role, const BtStr& path) {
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
