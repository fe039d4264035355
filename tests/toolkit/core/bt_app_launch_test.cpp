/*
 * Checks finding a program, starting it in the background, and finding Tcl scripts. The search
 * tests build small directory trees and compare both the directory found and the text printed to
 * stderr. The start tests run real shell scripts that write what they received to a file, wait for
 * that file, and then look for leftover child processes. The script finder is tested mostly on
 * fakes for the environment, the executable's path and file existence, so its candidate order can
 * be compared exactly; one last test goes through the real file system.
 */
#include "toolkit/core/bt_app_launch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_file.h"

namespace bt_app_launch_test {

namespace {

using namespace std::chrono_literals;

// --- Helpers ------------------------------------------------------------------------

std::vector<std::string> texts(const BtDArray<BtStr>& strings) {
  // A null string is listed as "<null>", so a comparison can tell it from an empty one.
  std::vector<std::string> result;
  for (const BtStr& s : strings) result.push_back(s.isNull() ? "<null>" : s.c_str());
  return result;
}

std::string show(const BtStr& s) { return s.isNull() ? "<null>" : s.c_str(); }

// A fresh directory whose name holds a blank, a quote and a ';', as shell
// lines built from it would break on them; removed with its contents.
class ScratchDir {
 public:
  // EXPECT_TRUE, since GoogleTest's ASSERT macros cannot be used in a constructor; a failure is
  // recorded and the test goes on.
  ScratchDir() : dir_("/tmp/app launch;'") { EXPECT_TRUE(dir_.valid()); }

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string write(const std::string& name, const std::string& content, int mode = 0644) const {
    const std::string p = file(name);
    // Lets name contain a subdirectory, as in "CALIB/f.tcl".
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    nadlet_test::writeFile(p, content);
    // The mode given to chmod is not reduced by the umask, so the file ends up with exactly these
    // bits.
    chmod(p.c_str(), static_cast<mode_t>(mode));
    return p;
  }

 private:
  nadlet_test::ScratchDir dir_;
};

using nadlet_test::readFile;

// Waits up to 10 s for a file to appear.
bool waitForFile(const std::string& path) {
  // 1000 tries with 10 ms between them. The file merely has to exist, so a script must write under
  // another name and rename the finished file, or a test could read half of it.
  for (int i = 0; i < 1000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Sets (or, with null, unsets) a process variable for the object's lifetime.
using nadlet_test::ScopedEnvVar;

class MapEnv : public BtAbstractEnv {
 public:
  char* getenv(const char* name) override {
    const auto it = values.find(name);
    // Null means the name is not set, while a name set to "" gives an empty string. The result is
    // a malloc'd copy, so later changes to the map do not reach it.
    return it == values.end() ? nullptr : strdup(it->second.c_str());
  }
  void setenv(const char* name, const char* value) override { values[name] = value; }
  void unsetenv(const char* name) override { values.erase(name); }

  std::map<std::string, std::string> values;
};

// --- Search paths and the application search ---------------------------------------

TEST(BtAppLaunchTest, SplitSearchPathSkipsEmptyEntries) {
  // Empty entries vanish wherever they stand, and a null list behaves like an empty one.
  const std::pair<BtStr, std::vector<std::string>> cases[] = {
      {"/usr/bin::/bin", {"/usr/bin", "/bin"}},
      {":/a:", {"/a"}},
      {"a", {"a"}},
      {"", {}},
      {":::", {}},
      {BtStr(), {}},
  };
  for (const auto& [list, expected] : cases) {
    EXPECT_EQ(texts(splitSearchPath(list)), expected) << show(list);
  }
}

// Directories for the search: a bin directory, an executable's directory
// and two PATH entries.
class BtAppLaunchSearchTest : public testing::Test {
 protected:
  std::string bin() const { return root_.file("bin"); }
  std::string exe() const { return root_.file("exe"); }
  std::string pathA() const { return root_.file("pa"); }
  std::string pathB() const { return root_.file("pb"); }
  void put(const std::string& dir, const std::string& name) const {
    // dir is absolute, but write() wants a name below the root, so the root's path and the slash
    // after it are cut off: "<root>/pa" becomes "pa". Directories come into being here, so those
    // without a put() do not exist.
    root_.write(dir.substr(root_.path().size() + 1) + "/" + name, "", 0755);
  }
  BtDArray<BtStr> firstDirs() const {
    BtDArray<BtStr> dirs;
    dirs.append(bin().c_str());
    dirs.append(exe().c_str());
    return dirs;
  }
  // The double colon puts an empty entry between the two directories; it must be neither searched
  // nor listed.
  BtStr searchPath() const { return (pathA() + "::" + pathB()).c_str(); }

  BtStr find(const char* name, std::string* err) const {
    // Each call replaces *err with what this one search printed.
    testing::internal::CaptureStderr();
    const BtStr dir = findApplicationDirIn(name, firstDirs(), searchPath());
    *err = testing::internal::GetCapturedStderr();
    return dir;
  }

 private:
  ScratchDir root_;
};

TEST_F(BtAppLaunchSearchTest, TheFirstDirectoryHoldingTheNameWins) {
  // Each name lies so that one step of the order decides: "both" pits the bin directory against
  // PATH, "beside" the executable's directory against PATH, and "late" is found in the last entry
  // alone.
  put(bin(), "both");
  put(pathA(), "both");
  put(exe(), "beside");
  put(pathB(), "beside");
  put(pathB(), "late");
  std::string err;
  EXPECT_EQ(show(find("both", &err)), bin());
  EXPECT_EQ(show(find("beside", &err)), exe());
  EXPECT_EQ(show(find("late", &err)), pathB());  // the empty entry is skipped
  EXPECT_EQ(err, "");
}

TEST_F(BtAppLaunchSearchTest, NotFoundListsEveryDirectoryTried) {
  std::string err;
  EXPECT_TRUE(find("missing", &err).isNull());
  // None of the four directories was created, and they are still listed, in search order.
  EXPECT_EQ(err, "Couldn't find application missing\n  looked in " + bin() + "\n  looked in " +
                     exe() + "\n  looked in " + pathA() + "\n  looked in " + pathB() + "\n");
  // An empty name is refused before any directory is tried, so no "looked in" line follows.
  EXPECT_TRUE(find("", &err).isNull());
  EXPECT_EQ(err, "Couldn't find application \n");
}

TEST(BtAppLaunchTest, AnUnsetPathIsSearchedAsEmpty) {
  const ScopedEnvVar noPath("PATH", nullptr);
  // The two fixed directories depend on where the test program runs, so the expected text is built
  // from the functions that name them. With PATH unset, no further lines may follow.
  BtStr expected = "Couldn't find application nadlet-test-no-such-app\n  looked in ";
  expected += appBinDir();
  expected += "\n  looked in ";
  expected += BtDirName(BtExecutablePath().c_str());
  expected += "\n";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(findApplicationDir("nadlet-test-no-such-app").isNull());
  EXPECT_TRUE(findApplication("nadlet-test-no-such-app").isNull());
  const std::string err = testing::internal::GetCapturedStderr();
  // findApplication prints the same report as findApplicationDir, hence the text twice.
  EXPECT_EQ(err, std::string(expected.c_str()) + expected.c_str());
}

TEST(BtAppLaunchTest, FindApplicationJoinsTheDirectoryFoundOnPath) {
  const ScratchDir dir;
  dir.write("nadlet-test-app", "", 0755);
  // PATH holds just the scratch directory, and the unusual name keeps the directories searched
  // before PATH from matching.
  const ScopedEnvVar path("PATH", dir.path().c_str());
  EXPECT_EQ(show(findApplicationDir("nadlet-test-app")), dir.path());
  EXPECT_EQ(show(findApplication("nadlet-test-app")), dir.file("nadlet-test-app"));
}

// --- Command lines and background starts -------------------------------------------

TEST(BtAppLaunchTest, CommandLinesSplitIntoLiteralWords) {
  // Quotes group characters and may touch: 'it''s' joins to its, and "a"'b'c to abc. An empty pair
  // of quotes still makes a word, an open quote runs to the end of the line, and shell operators
  // such as ; and | are ordinary characters.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"app a\tb\r\nc  ", {"app", "a", "b", "c"}},
      {"app 'x y' \"p \\\"q\\\" \\\\ r\" s\\ t", {"app", "x y", "p \"q\" \\ r", "s t"}},
      {"app a;b $(c) `d` >e |f &", {"app", "a;b", "$(c)", "`d`", ">e", "|f", "&"}},
      {"app 'it''s' \"a\"'b'c", {"app", "its", "abc"}},
      {"app '' \"\"", {"app", "", ""}},
      {"app 'open to the end", {"app", "open to the end"}},
      {"  ", {}},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(texts(splitCommandLine(line)), expected) << line;
  }
  EXPECT_TRUE(splitCommandLine(BtStr()).isEmpty());
}

// Records its arguments after the first, one per line, and where its standard
// input comes from, into the file named by its first argument.
constexpr const char* kRecorder =
    "#!/bin/sh\n"
    "out=\"$1\"; shift\n"
    "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
    "  printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"; } > \"$out.part\"\n"
    "mv \"$out.part\" \"$out\"\n";

// The process ids of this process's children (of all its threads).
std::set<int> childrenOfThisProcess() {
  std::set<int> children;
  // With the error code, a directory that cannot be opened gives an empty loop rather than an
  // exception.
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    // The kernel lists children per thread, so the files of all threads are merged.
    std::ifstream in(task.path() / "children");
    int pid = 0;
    while (in >> pid) children.insert(pid);
  }
  return children;
}

// Children that appeared since `before` and are still ours; the background
// start must hand its program over at once (no zombies left behind).
std::set<int> newChildren(const std::set<int>& before) {
  // Comparing with an earlier snapshot keeps children that already existed from counting as
  // leftovers.
  std::set<int> added;
  for (const int pid : childrenOfThisProcess()) {
    if (before.count(pid) == 0) added.insert(pid);
  }
  return added;
}

// word in double quotes, as splitCommandLine reads it back.
std::string quoteWord(const std::string& word) {
  std::string quoted = "\"";
  for (const char c : word) {
    // Inside double quotes just these two characters need a backslash: a"b becomes "a\"b", and
    // blanks or single quotes pass as they are.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

TEST(BtAppLaunchTest, BackgroundStartPassesEveryWordLiterally) {
  const ScratchDir dir;  // its name holds a blank, a quote and a ';'
  dir.write("recorder", kRecorder, 0755);
  // The script itself calls mv and readlink, so the system directories have to stay on PATH beside
  // the scratch directory.
  const ScopedEnvVar path("PATH", (dir.path() + ":/usr/bin:/bin").c_str());
  const std::string out = dir.file("out");
  // If a shell ever read this word, it would run touch and create the file "pwned"; its absence is
  // checked below.
  const std::string injection = "x;touch " + dir.file("pwned");
  // The output path contains a blank and a quote, so it must be quoted to arrive as one word.
  const std::string line = "recorder " + quoteWord(out) + " " + quoteWord(injection) +
                           " '$HOME' '*' \"it's\" `id`";
  // Must be taken before the start, or the new child would count as an old one.
  const std::set<int> before = childrenOfThisProcess();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(runApplicationInBackground(line.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The start returns without waiting for the program, so the file may not be there yet.
  ASSERT_TRUE(waitForFile(out));
  // The first argument is used up as the output path; the others arrive unexpanded and in order,
  // and standard input is the null device.
  EXPECT_EQ(readFile(out), injection + "\n$HOME\n*\nit's\n`id`\nstdin=/dev/null\n");
  EXPECT_NE(access(dir.file("pwned").c_str(), F_OK), 0);
  EXPECT_TRUE(newChildren(before).empty());
}

TEST(BtAppLaunchTest, AScriptWithoutInterpreterLineRunsUnderSh) {
  const ScratchDir dir;
  // Without a "#!" line the kernel refuses to execute the file, so the launcher has to hand it to
  // sh. $1 is the output path and $2 the quoted word "a b".
  dir.write("plain", "printf '%s\\n' \"$2\" > \"$1.part\"; mv \"$1.part\" \"$1\"\n", 0755);
  const ScopedEnvVar path("PATH", (dir.path() + ":/usr/bin:/bin").c_str());
  const std::string out = dir.file("out");
  const std::set<int> before = childrenOfThisProcess();
  EXPECT_TRUE(runApplicationInBackground(("plain " + quoteWord(out) + " 'a b'").c_str()));
  ASSERT_TRUE(waitForFile(out));
  EXPECT_EQ(readFile(out), "a b\n");
  EXPECT_TRUE(newChildren(before).empty());
}

TEST(BtAppLaunchTest, AProgramThatCannotStartIsReported) {
  const ScratchDir dir;
  // The search asks whether the file exists, not whether it may run, so the failure comes from the
  // start itself. Without any execute bit, even root cannot run it.
  dir.write("not-executable", kRecorder, 0644);  // found (it exists) but cannot run
  const ScopedEnvVar path("PATH", dir.path().c_str());
  const std::set<int> before = childrenOfThisProcess();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runApplicationInBackground("not-executable  x"));
  // The message repeats the command line as given, with both blanks, rather than the words joined
  // again.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't execute not-executable  x\n");
  // The failed attempt must not leave a child behind either.
  EXPECT_TRUE(newChildren(before).empty());
}

TEST(BtAppLaunchTest, AProgramThatIsNotFoundDoesNotRun) {
  const ScratchDir dir;
  const ScopedEnvVar path("PATH", dir.path().c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runApplicationInBackground("nadlet-test-no-such-app arg"));
  const std::string err = testing::internal::GetCapturedStderr();
  // Cuts out the first line with its line break; the lines after it name directories that differ
  // between machines, so just the scratch directory is looked for.
  EXPECT_EQ(err.substr(0, err.find('\n') + 1),
            "Couldn't find application nadlet-test-no-such-app\n");
  EXPECT_NE(err.find("  looked in " + dir.path() + "\n"), std::string::npos) << err;
  // A failed search ends the attempt, so there is no second complaint about executing.
  EXPECT_EQ(err.find("Couldn't execute"), std::string::npos);

  testing::internal::CaptureStderr();
  // A line without words is searched as an empty name, which lists no directories.
  EXPECT_FALSE(runApplicationInBackground(""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't find application \n");
}

// --- Script finder -------------------------------------------------------------------

class FakeExecutableFinder : public BtTclScriptFinder::ExecutableFinder {
 public:
  BtStr executablePath() override {
    // Counted so that a test can show the executable's path was not asked for at all.
    ++calls;
    return "/opt/q/bin/nadlet";
  }
  int calls = 0;
};

// Answers yes for the paths in `present` and records every question.
class FakeExistenceChecker : public BtTclScriptFinder::ExistenceChecker {
 public:
  bool exists(const BtStr& path) override {
    // Noted before the answer is given, so asked shows the order of the checks and where the
    // search stopped.
    asked.push_back(path.c_str());
    return present.count(path.c_str()) != 0;
  }
  std::set<std::string> present;
  std::vector<std::string> asked;
};

// Application directories with the data directory /data and the base
// directory /base over a private environment.
class BtTclScriptFinderTest : public testing::Test {
 protected:
  BtTclScriptFinderTest() : dirs_(env_, "/data", BtStr(), BtStr()) {
    env_.values["HOME"] = "/home/u";
    // The trailing slash must not turn up doubled: the expected paths begin with "/base/lib/tcl".
    dirs_.baseDir = "/base/";
  }
  BtTclScriptFinder finder(const BtStr& subdir) {
    // The finder works on the fixture's own objects, so a change to env_.values after this call
    // still affects it, and it must not be used after the fixture is gone.
    return BtTclScriptFinder(&dirs_, &exe_, subdir);
  }

  MapEnv env_;
  // Declared after env_, which its constructor receives.
  BtAppDirs dirs_;
  FakeExecutableFinder exe_;
};

TEST_F(BtTclScriptFinderTest, DefaultOrderTriesTheSubdirectoryFirstInEachDirectory) {
  const BtTclScriptFinder f = finder("calib");
  // Three directories, each with and without the subdirectory, make six candidates: data directory
  // first, then base directory, then the one derived from the executable.
  EXPECT_FALSE(f.tryUpperCase);
  EXPECT_EQ(texts(f.candidates("f.tcl")),
            (std::vector<std::string>{"/data/tcl/calib/f.tcl", "/data/tcl/f.tcl",
                                      "/base/lib/tcl/calib/f.tcl", "/base/lib/tcl/f.tcl",
                                      "/opt/q/lib/tcl/calib/f.tcl", "/opt/q/lib/tcl/f.tcl"}));
}

TEST_F(BtTclScriptFinderTest, UpperCaseSubdirectoryComesRightAfterTheSubdirectory) {
  BtTclScriptFinder f = finder("calib");
  // Adds a third form to each directory, so three directories give nine entries.
  f.tryUpperCase = true;
  EXPECT_EQ(texts(f.candidateDirs()),
            (std::vector<std::string>{"/data/tcl/calib", "/data/tcl/CALIB", "/data/tcl",
                                      "/base/lib/tcl/calib", "/base/lib/tcl/CALIB",
                                      "/base/lib/tcl", "/opt/q/lib/tcl/calib",
                                      "/opt/q/lib/tcl/CALIB", "/opt/q/lib/tcl"}));
  EXPECT_EQ(show(f.subdir), "calib");  // the upper-case form is a copy
}

TEST_F(BtTclScriptFinderTest, QuarnTclReplacesTheDefaultsAndTheExecutableDirectory) {
  // Expansion and splitting together: $QUARN_DIR is the base directory, so the first entry becomes
  // "/base/scripts"; the empty entry is dropped, "/abs/x/" keeps its slash, and the unknown
  // $NOT_SET stays as written.
  env_.values["QUARN_TCL"] = "$QUARN_DIR/scripts::/abs/x/:$HOME/t:$NOT_SET/y";
  const BtTclScriptFinder f = finder("calib");
  EXPECT_EQ(texts(f.scriptDirs()),
            (std::vector<std::string>{"/base/scripts", "/abs/x/", "/home/u/t", "$NOT_SET/y"}));
  // With QUARN_TCL set, the directory beside the executable is not needed, so its path is not
  // looked up.
  EXPECT_EQ(exe_.calls, 0);
  EXPECT_EQ(show(f.getenv("HOME")), "/home/u");
  EXPECT_TRUE(f.getenv("NOT_SET").isNull());
  EXPECT_EQ(show(f.expand("$QUARN_DATA_DIR/tcl")), "/data/tcl");

  // The same finder sees the new value, as the variable is read on each call. Unset would bring
  // the defaults back; empty does not.
  env_.values["QUARN_TCL"] = "";  // set but empty: no script directories at all
  EXPECT_TRUE(f.scriptDirs().isEmpty());
}

TEST_F(BtTclScriptFinderTest, FindAnswersTheFirstCandidateThatExists) {
  const BtTclScriptFinder f = finder("calib");
  FakeExistenceChecker checker;
  checker.present = {"/base/lib/tcl/f.tcl", "/opt/q/lib/tcl/f.tcl"};
  EXPECT_EQ(show(f.find("f.tcl", checker)), "/base/lib/tcl/f.tcl");
  // The fourth candidate exists, so the fifth and sixth are not asked about, although the sixth
  // exists too.
  EXPECT_EQ(checker.asked,
            (std::vector<std::string>{"/data/tcl/calib/f.tcl", "/data/tcl/f.tcl",
                                      "/base/lib/tcl/calib/f.tcl", "/base/lib/tcl/f.tcl"}));

  checker.present.clear();
  checker.asked.clear();
  EXPECT_TRUE(f.find("f.tcl", checker).isNull());
  // With nothing present, all six candidates are tried before the null answer.
  EXPECT_EQ(checker.asked.size(), 6u);
}

TEST_F(BtTclScriptFinderTest, WithoutSubdirectoryOnlyTheDirectoriesAreTried) {
  // An empty subdirectory and a null one act alike: one entry per directory, with no doubled
  // slash.
  EXPECT_EQ(texts(finder("").candidates("f.tcl")),
            (std::vector<std::string>{"/data/tcl/f.tcl", "/base/lib/tcl/f.tcl",
                                      "/opt/q/lib/tcl/f.tcl"}));
  EXPECT_EQ(texts(finder(BtStr()).candidateDirs()),
            (std::vector<std::string>{"/data/tcl", "/base/lib/tcl", "/opt/q/lib/tcl"}));
}

TEST(BtAppLaunchTest, FindTclScriptLooksInTheRealFileSystem) {
  const ScratchDir first;
  const ScratchDir second;
  // f.tcl exists just below the upper-case name, while g.tcl exists in the second directory itself
  // and in the first one's calib.
  second.write("CALIB/f.tcl", "");
  second.write("g.tcl", "");
  first.write("calib/g.tcl", "");
  // The list is split at colons alone, so the blank, quote and ';' in the scratch names do no
  // harm.
  const ScopedEnvVar tcl("QUARN_TCL", (first.path() + ":" + second.path()).c_str());
  // All forms in the first directory miss, then calib in the second, and CALIB matches; with the
  // flag off, the next call finds nothing.
  EXPECT_EQ(show(findTclScript("f.tcl", "calib", true)), second.file("CALIB/f.tcl"));
  EXPECT_TRUE(findTclScript("f.tcl", "calib", false).isNull());
  // The first directory's calib comes before anything in the second. With the subdirectory
  // "other", which exists in neither, the search falls through to the plain second directory.
  EXPECT_EQ(show(findTclScript("g.tcl", "calib", false)), first.file("calib/g.tcl"));
  EXPECT_EQ(show(findTclScript("g.tcl", "other", false)), second.file("g.tcl"));
}

}  // namespace

}  // namespace bt_app_launch_test
