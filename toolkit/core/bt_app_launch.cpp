/*
 * Finds programs and script files by trying directories in order, and starts programs as detached
 * processes. For a program, the command line is split into words, the first word is looked up as a
 * file, and LaunchPlan and startDetached run it through two forks and a status pipe. For a script,
 * scriptDirs feeds candidateDirs, which feeds candidates, and find asks the checker about each
 * path in turn. A failed search gives a null string, a failed start gives false.
 */
#include "toolkit/core/bt_app_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "toolkit/core/bt_file.h"

namespace {

constexpr const char* kDefaultScriptPath = "$QUARN_DATA_DIR/tcl:$QUARN_DIR/lib/tcl";

bool isCommandBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// --- Starting a program without a shell ---------------------------------------------

// The argument vectors of one start, built before forking so that the
// children only call async-signal-safe functions. `direct` runs the program
// itself; `viaShell` hands a file without a "#!" line to /bin/sh as a script
// (as the exec family does), its path passed as an argument, never parsed.
class LaunchPlan {
 public:
  // The vectors point into program_ and words, so words must outlive the plan. words[0] is skipped
  // because the path found replaces it: "view -x a" found in /opt/bin gives direct_
  // {"/opt/bin/view", "-x", "a", null} and viaShell_ {"sh", "/opt/bin/view", "-x", "a", null}.
  LaunchPlan(const BtStr& program, const BtDArray<BtStr>& words) : program_(program) {
    direct_.push_back(program_.c_str());
    viaShell_.push_back("sh");
    viaShell_.push_back(program_.c_str());
    for (int i = 1; i < words.count(); ++i) {
      direct_.push_back(words[i].c_str());
      viaShell_.push_back(words[i].c_str());
    }
    direct_.push_back(nullptr);
    viaShell_.push_back(nullptr);
  }

  // Runs in the grandchild: replaces the process or answers the errno.
  int exec() const {
    execv(direct_[0], const_cast<char* const*>(direct_.data()));
    // execv returns only on failure. ENOEXEC means the file is executable but has no format the
    // kernel recognises, which is the one case handed on to /bin/sh.
    if (errno != ENOEXEC) return errno;
    execv("/bin/sh", const_cast<char* const*>(viaShell_.data()));
    return errno;
  }

 private:
  BtStr program_;
  std::vector<const char*> direct_;
  std::vector<const char*> viaShell_;
};

void writeErrno(int fd, int error) {
  const ssize_t written = write(fd, &error, sizeof error);
  static_cast<void>(written);
}

// Starts the program detached: an intermediate child forks the program and
// ends at once, so the program belongs to init and never lingers as a zombie
// of ours. A close-on-exec pipe tells whether the exec succeeded (end of file)
// or failed (the errno arrives).
bool startDetached(const LaunchPlan& plan) {
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return false;
  // If this open fails, the program is still started and keeps the inherited standard input.
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t worker = fork();
    if (worker == 0) {
      // The duplicate does not carry the close-on-exec flag, so standard input survives the exec
      // while devNull itself is closed.
      if (devNull >= 0) dup2(devNull, STDIN_FILENO);
      sigset_t none;
      sigemptyset(&none);
      // The signal mask is kept across exec, so it is emptied here; otherwise signals blocked by
      // the calling thread would stay blocked in the new program.
      sigprocmask(SIG_SETMASK, &none, nullptr);
      writeErrno(status[1], plan.exec());
      // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
      // run and flush a second time.
      _exit(127);
    }
    // A failed second fork travels through the pipe like a failed exec, so the parent sees bytes
    // and not end of file.
    if (worker < 0) writeErrno(status[1], errno);
    _exit(0);
  }

  // The parent's write end has to be closed before the read below, or end of file would never
  // arrive and the read would block after a successful exec.
  close(status[1]);
  if (devNull >= 0) close(devNull);
  bool started = false;
  if (middle > 0) {
    // Reaps the intermediate child, which ends right after its fork, so this wait is short. A
    // signal that interrupts it only causes another try.
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
      got = read(status[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    // No bytes means that the last write end was closed by the exec. If the first fork failed,
    // this block is skipped and started stays false.
    started = got == 0;
  }
  close(status[0]);
  return started;
}

// --- The real seams of the script finder --------------------------------------------

class RealExecutableFinder final : public BtTclScriptFinder::ExecutableFinder {
 public:
  BtStr executablePath() override { return BtExecutablePath(); }
};

class RealExistenceChecker final : public BtTclScriptFinder::ExistenceChecker {
 public:
  bool exists(const BtStr& path) override { return !path.isNull() && fileExists(path.c_str()); }
};

}  // namespace

// --- Applications ------------------------------------------------------------------

BtDArray<BtStr> splitSearchPath(const BtStr& list) {
  BtDArray<BtStr> entries;
  if (list.isNull()) return entries;
  const char* const text = list.c_str();
  int start = 0;
  for (int i = 0;; ++i) {
    // The terminator is treated like a separator so that the last entry is cut by the same code.
    // "/a::/b" gives "/a" and "/b": at the second ':' i equals start, so nothing is appended.
    if (text[i] != ':' && text[i] != '\0') continue;
    if (i > start) entries.append(BtStr(text + start, i - start));
    if (text[i] == '\0') break;
    start = i + 1;
  }
  return entries;
}

BtDArray<BtStr> defaultAppSearchDirs() {
  BtDArray<BtStr> dirs;
  dirs.append(appBinDir());
  const BtStr exe = BtExecutablePath();
  if (!exe.isNull()) {
    const BtStr exeDir = BtDirName(exe.c_str());
    if (!exeDir.isNull()) dirs.append(exeDir);
  }
  return dirs;
}

BtStr findApplicationDirIn(const BtStr& name, const BtDArray<BtStr>& firstDirs,
                           const BtStr& searchPath) {
  BtDArray<BtStr> tried;
  if (!name.isNull() && name.length() > 0) {
    // Works on a copy so that the PATH entries can follow the caller's directories in one list.
    // Null directories are neither tried nor listed in the report.
    BtDArray<BtStr> dirs = firstDirs;
    for (const BtStr& entry : splitSearchPath(searchPath)) dirs.append(entry);
    for (const BtStr& dir : dirs) {
      if (dir.isNull()) continue;
      tried.append(dir);
      if (fileExists(BtJoinPath(dir, name).c_str())) return dir;
    }
  }
  std::cerr << "Couldn't find application " << (name.isNull() ? "" : name.c_str()) << "\n";
  for (const BtStr& dir : tried) std::cerr << "  looked in " << dir.c_str() << "\n";
  return BtStr();
}

BtStr findApplicationDir(const BtStr& name) {
  return findApplicationDirIn(name, defaultAppSearchDirs(), getEnvOrNull("PATH"));
}

BtStr findApplication(const BtStr& name) {
  const BtStr dir = findApplicationDir(name);
  if (dir.isNull()) return BtStr();
  return BtJoinPath(dir, name);
}

BtDArray<BtStr> splitCommandLine(const BtStr& commandLine) {
  BtDArray<BtStr> words;
  if (commandLine.isNull()) return words;
  const char* p = commandLine.c_str();
  for (;;) {
    while (isCommandBlank(*p)) ++p;
    if (*p == '\0') break;
    // A word begins at any non-blank character, a quote included, so a pair of quotes with nothing
    // between them still yields an empty word: a "" b makes three words.
    BtStr word("");
    char piece[2] = {'\0', '\0'};
    auto keep = [&](char c) {
      piece[0] = c;
      word += piece;
    };
    // Quoted and plain pieces that touch build one word: ab'c d'"e" becomes abc de.
    while (*p != '\0' && !isCommandBlank(*p)) {
      if (*p == '\'') {
        for (++p; *p != '\0' && *p != '\''; ++p) keep(*p);
        if (*p == '\'') ++p;
      } else if (*p == '"') {
        for (++p; *p != '\0' && *p != '"'; ++p) {
          // Inside double quotes a backslash disappears only before '"' or another backslash; in
          // "a\n" both the backslash and the n are kept.
          if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
          keep(*p);
        }
        if (*p == '"') ++p;
      } else if (*p == '\\' && p[1] != '\0') {
        keep(p[1]);
        p += 2;
      } else {
        // A lone backslash at the very end of the line also lands here and is kept as it is.
        keep(*p);
        ++p;
      }
    }
    words.append(word);
  }
  return words;
}

bool runApplicationInBackground(const BtStr& commandLine) {
  const BtDArray<BtStr> words = splitCommandLine(commandLine);
  // A command line without words searches for an empty name, which fails and reports like an
  // unknown program.
  const BtStr name = words.isEmpty() ? BtStr("") : words[0];
  const BtStr dir = findApplicationDir(name);
  if (dir.isNull()) return false;
  const LaunchPlan plan(BtJoinPath(dir, name), words);
  if (startDetached(plan)) return true;
  std::cerr << "Couldn't execute " << (commandLine.isNull() ? "" : commandLine.c_str()) << "\n";
  return false;
}

// --- Script files -------------------------------------------------------------------

BtTclScriptFinder::BtTclScriptFinder(BtAppDirs* dirs, ExecutableFinder* executableFinder,
                                     const BtStr& subdir)
    : subdir(subdir), dirs(dirs), executableFinder(executableFinder), tryUpperCase(false) {}

BtStr BtTclScriptFinder::getenv(const BtStr& name) const {
  return getEnvOrNull(name.c_str(), *dirs->env);
}

BtStr BtTclScriptFinder::expand(const BtStr& text) const {
  VirtualEnv env(dirs);
  return text.withEnvPathExpanded(env);
}

BtDArray<BtStr> BtTclScriptFinder::scriptDirs() const {
  BtStr list = getenv("QUARN_TCL");
  const bool byDefault = list.isNull();
  if (byDefault) list = kDefaultScriptPath;
  BtDArray<BtStr> result;
  // Splitting comes before expansion, so a ':' inside an expanded directory name does not cut it
  // in two.
  for (const BtStr& entry : splitSearchPath(list)) result.append(expand(entry));
  // The directory beside the executable is added only to the default list; a QUARN_TCL that is set
  // replaces all defaults.
  if (byDefault) result.append(exeScriptDir(executableFinder->executablePath()));
  return result;
}

BtDArray<BtStr> BtTclScriptFinder::candidateDirs() const {
  // With subdir "gui", tryUpperCase on and script directories /s and /t, the order is /s/gui,
  // /s/GUI, /s, /t/gui, /t/GUI, /t. Everything under one directory therefore comes before the
  // next.
  const bool withSubdir = !subdir.isNull() && subdir.length() > 0;
  BtStr upper = subdir;
  if (withSubdir) upper.toUpper();
  BtDArray<BtStr> result;
  for (const BtStr& dir : scriptDirs()) {
    if (withSubdir) {
      result.append(BtJoinPath(dir, subdir));
      if (tryUpperCase) result.append(BtJoinPath(dir, upper));
    }
    result.append(dir);
  }
  return result;
}

BtDArray<BtStr> BtTclScriptFinder::candidates(const BtStr& file) const {
  BtDArray<BtStr> result;
  for (const BtStr& dir : candidateDirs()) result.append(BtJoinPath(dir, file));
  return result;
}

BtStr BtTclScriptFinder::find(const BtStr& file, ExistenceChecker& checker) const {
  for (const BtStr& candidate : candidates(file)) {
    // The first hit wins, so the order built by candidateDirs decides which of several files with
    // the same name is used.
    if (!candidate.isNull() && checker.exists(candidate)) return candidate;
  }
  return BtStr();
}

BtStr findTclScript(const BtStr& file, const BtStr& subdir, bool tryUpperCase) {
  RealExecutableFinder executableFinder;
  RealExistenceChecker existenceChecker;
  // The finder keeps a plain pointer to executableFinder, which therefore has to live until find
  // returns.
  BtTclScriptFinder finder(&BtAppDirs::instance(), &executableFinder, subdir);
  finder.tryUpperCase = tryUpperCase;
  return finder.find(file, existenceChecker);
}
