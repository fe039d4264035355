// Finding companion applications and script files.
//
// Both searches build an ordered list of candidate directories and take the
// first candidate that exists (only existence is tested, not permissions).
//
// Applications are looked for in the application's bin directory, then in
// the directory of the running executable, then along PATH; the first
// directory holding a file of that name wins. runApplicationInBackground
// starts one without a shell: the command line is split into words (quotes
// group, nothing is expanded), the program gets exactly those words as its
// arguments, and no word of it, file name or not, is ever read by a shell.
//
// Script files are looked for by BtTclScriptFinder in the script
// directories: the entries of QUARN_TCL, or by default the data directory's
// "tcl", the base directory's "lib/tcl" and the lib/tcl directory beside the
// executable (exeScriptDir). Inside each directory the sub-path `subdir` is
// tried first (then its upper-case form, when asked), then the directory
// itself. The finder reaches the executable's location and the file system
// only through two small interfaces, so that its search order can be
// checked without real files.
#ifndef NADLET_TOOLKIT_CORE_BT_APP_LAUNCH_H
#define NADLET_TOOLKIT_CORE_BT_APP_LAUNCH_H

#include "toolkit/core/bt_app_finder.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str.h"

// --- Applications ------------------------------------------------------------------

// The ':'-separated entries of list, in order; empty entries are skipped. A
// null list gives none.
BtDArray<BtStr> splitSearchPath(const BtStr& list);

// [appBinDir(), the directory of the running executable]; the second is left
// out when the executable's path cannot be had.
BtDArray<BtStr> defaultAppSearchDirs();

// The first of firstDirs, then of the entries of searchPath (a PATH-style
// list; null counts as empty), that holds a file called name. When none
// does: "Couldn't find application " + name + "\n" on std::cerr, then
// "  looked in " + dir + "\n" for every directory tried, in order, and the
// null string. A null or empty name is found nowhere.
BtStr findApplicationDirIn(const BtStr& name, const BtDArray<BtStr>& firstDirs,
                           const BtStr& searchPath);
// findApplicationDirIn(name, defaultAppSearchDirs(), PATH of the process).
// An unset PATH counts as empty: the search reports "not found" instead of
// ending the process.
BtStr findApplicationDir(const BtStr& name);
// BtJoinPath(findApplicationDir(name), name); null when not found.
BtStr findApplication(const BtStr& name);

// The words of a command line: split at blanks, tabs, carriage returns and
// line feeds; single quotes keep everything up to the next single quote,
// double quotes keep everything but a backslash escape of '"' or '\', and a
// backslash outside quotes keeps the next character. Nothing is expanded.
// An unterminated quote runs to the end of the line.
BtDArray<BtStr> splitCommandLine(const BtStr& commandLine);

// Starts the application named by the first word of commandLine (found by
// findApplicationDir) in the background with the remaining words as its
// arguments, without a shell, its standard input on /dev/null; the program
// is not waited for (it is handed to init at once). When it cannot be
// started, "Couldn't execute " + commandLine + "\n" goes to std::cerr. When
// it is not found nothing runs (the search has already reported). Answers
// whether it was started.
bool runApplicationInBackground(const BtStr& commandLine);

// --- Script files -------------------------------------------------------------------

class BtTclScriptFinder {
 public:
  // Where the running executable lives.
  class ExecutableFinder {
   public:
    virtual ~ExecutableFinder() = default;
    virtual BtStr executablePath() = 0;
  };
  // Whether a candidate file exists.
  class ExistenceChecker {
   public:
    virtual ~ExistenceChecker() = default;
    virtual bool exists(const BtStr& path) = 0;
  };

  // tryUpperCase starts false.
  BtTclScriptFinder(BtAppDirs* dirs, ExecutableFinder* executableFinder, const BtStr& subdir);

  // The variable's value in dirs' environment; null when unset.
  BtStr getenv(const BtStr& name) const;
  // text with "$NAME" references expanded through a VirtualEnv over dirs, so
  // that "$QUARN_DATA_DIR" and "$QUARN_DIR" mean the application's data and
  // base directories (without their trailing '/').
  BtStr expand(const BtStr& text) const;
  // The entries of QUARN_TCL, each expanded (set but empty: none). When
  // QUARN_TCL is unset: "$QUARN_DATA_DIR/tcl", "$QUARN_DIR/lib/tcl"
  // (expanded), then exeScriptDir(the executable's path).
  BtDArray<BtStr> scriptDirs() const;
  // For each script directory d: d/subdir, d/SUBDIR (with tryUpperCase),
  // then d. A null or empty subdir adds only d.
  BtDArray<BtStr> candidateDirs() const;
  // BtJoinPath(d, file) for every candidate directory d, in order.
  BtDArray<BtStr> candidates(const BtStr& file) const;
  // The first candidate that checker says exists; null when none does.
  BtStr find(const BtStr& file, ExistenceChecker& checker) const;

  BtStr subdir;
  BtAppDirs* dirs;
  ExecutableFinder* executableFinder;
  bool tryUpperCase;
};

// Looks for file with a finder over BtAppDirs::instance(), the real
// executable path (BtExecutablePath) and the real file system (fileExists).
BtStr findTclScript(const BtStr& file, const BtStr& subdir, bool tryUpperCase);

#endif  // NADLET_TOOLKIT_CORE_BT_APP_LAUNCH_H
