// Finding companion files of the application relative to its executable.
#ifndef NADLET_TOOLKIT_CORE_BT_APP_FINDER_H
#define NADLET_TOOLKIT_CORE_BT_APP_FINDER_H

#include "toolkit/core/bt_str.h"

// The "lib/tcl" directory beside the executable's parent directory:
// "/opt/q/bin/nadlet" -> "/opt/q/lib/tcl". A null exePath writes "Could not
// get path of executable\n" to std::cerr and stands for ".". A directory
// level that is missing counts as "." for a relative path and as "/" at the
// root ("bin/x" -> "./lib/tcl", "/x" -> "/lib/tcl").
BtStr exeScriptDir(const BtStr& exePath);

#endif  // NADLET_TOOLKIT_CORE_BT_APP_FINDER_H
