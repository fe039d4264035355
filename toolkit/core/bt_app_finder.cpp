#include "toolkit/core/bt_app_finder.h"

#include <iostream>

#include "toolkit/core/bt_file.h"

namespace {

// The directory part of path; a path without one stands in a directory of
// its own kind: "/" for the root, "." for a relative name.
BtStr parentDirectory(const BtStr& path) {
  const BtStr dir = BtDirName(path.c_str());
  if (!dir.isNull()) return dir;
  return path == "/" ? BtStr("/") : BtStr(".");
}

}  // namespace

BtStr exeScriptDir(const BtStr& exePath) {
  BtStr exe = exePath;
  if (exe.isNull()) {
    std::cerr << "Could not get path of executable\n";
    exe = ".";
  }
  const BtStr root = parentDirectory(parentDirectory(exe));
  return BtJoinPath(BtJoinPath(root, "lib"), "tcl");
}
