/*
 * Exercises signal reporting, temporary path removal, PATH lookup, terminal start-up and several
 * system queries. Whatever would end the process or change its signal handlers runs in a forked
 * child through runInChild, which returns the wait status and all that the child wrote to standard
 * error. Failed gtest checks in that child would not reach the parent, so its code collects
 * complaints in a string, writeReport sends them through the pipe, and the parent compares the
 * text and the exit status. The PATH and terminal tests run in the test process itself, with
 * environment variables replaced for one scope.
 */
#include "toolkit/core/bt_process.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/core/process_test_support.h"
#include "toolkit/core/error_chain.h"

namespace bt_process_test {

namespace {

using process_test::messagesOf;
using process_test::readFile;
using process_test::ScopedEnvVar;
using process_test::ScratchDir;
using process_test::StandinCommands;
using process_test::waitForFile;

// --- Running code in a child process ------------------------------------------

struct ChildResult {
  // The raw value from waitpid, to be read with WIFEXITED, WIFSIGNALED and their companions. If no
  // pipe could be made it stays 0, which looks like a normal exit; the recorded test failure then
  // tells the difference.
  int status = 0;
  std::string errorOutput;
};

// Runs body in a forked child whose standard error goes to a pipe; the child
// ends with _exit(0) when body returns.
ChildResult runInChild(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    // A core limit of zero keeps the many expected aborts from leaving core files behind.
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // When body returns, _exit skips the exit handlers and the buffered output copied from the
    // parent, which would otherwise run or appear a second time.
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has to give up its own write end first: a pipe reports the end of its data only
  // when every write end is closed, so the loop below would otherwise wait forever.
  ChildResult result;
  char chunk[256];
  ssize_t got;
  // The pipe is drained before waitpid. A child that writes more than the pipe holds blocks until
  // someone reads, so waiting first could leave both processes stuck.
  while ((got = ::read(fds[0], chunk, sizeof chunk)) > 0) {
    result.errorOutput.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

// Sends the collected report to the parent in one write. If that fails the child exits with 2, so
// the parent's check for status 0 notices a report that got lost. An empty report writes zero
// bytes and counts as success.
void writeReport(const std::string& report) {
  if (::write(STDERR_FILENO, report.data(), report.size()) < 0) ::_exit(2);
}

// WTERMSIG has a meaning only once WIFSIGNALED holds, hence the order. A child that exits by
// itself, with whatever code, does not count as aborted.
bool killedByAbort(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

// --- Signals -------------------------------------------------------------------------

TEST(BtSignalHandler, ReportsEachSignalByNameAndAborts) {
  struct Case {
    int sig;
    // The text expected after the common first line; empty where the handler is to add no name.
    const char* line;
  };
  // The numbers follow Linux on x86, where 7 is SIGBUS, 10 is SIGUSR1 and 17 is SIGCHLD. Rows 7,
  // 16, 23 and 64 expect the first line alone, and 19 to 22 share one text.
  const Case cases[] = {
      {1, "hangup\n"},
      {2, "interrupt (rubout)\n"},
      {3, "quit (ASCII FS)\n"},
      {4, "illegal instruction\n"},
      {6, "Abort\n"},
      {7, ""},
      {8, "Arithmetic Exception\n"},
      {9, "Killed\n"},
      {10, "User Signal 1\n"},
      {11, "Segmentation Fault\n"},
      {12, "User Signal 2\n"},
      {13, "Broken Pipe\n"},
      {14, "Alarm Clock\n"},
      {15, "Terminated\n"},
      {16, ""},
      {17, "Child Status Changed\n"},
      {18, "Continued\n"},
      {19, "Stopped\n"},
      {20, "Stopped\n"},
      {21, "Stopped\n"},
      {22, "Stopped\n"},
      {23, ""},
      {64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    // The handler is called as a plain function, not through raise. That way 9 and 19, which no
    // process can catch, are covered too.
    const ChildResult result = runInChild([&] { BtSignalHandler(c.sig); });
    EXPECT_EQ(result.errorOutput, std::string("signal caught: \n") + c.line);
    EXPECT_TRUE(killedByAbort(result.status));
  }
}

TEST(BtSignalHandler, ReportsARaisedSignalOnceEvenThoughAbortIsCaughtToo) {
  const ChildResult result = runInChild([] {
    // With false the wide set of signals gets the reporter, SIGTERM included; with true SIGTERM
    // would be left alone and end the child without any text.
    BtInstallSignalHandlers(false);
    ::raise(SIGTERM);
  });
  // Not followed by a second report for the SIGABRT of abort().
  EXPECT_EQ(result.errorOutput, "signal caught: \nTerminated\n");
  EXPECT_TRUE(killedByAbort(result.status));
}

// Passing a null new action to sigaction only queries the present one, so looking changes nothing.
bool handledByReporter(int sig) {
  struct sigaction current;
  ::sigaction(sig, nullptr, &current);
  return current.sa_handler == BtSignalHandler;
}

TEST(BtInstallSignalHandlers, InstallsTheReporterOnlyForSignalsThatEndTheProcess) {
  const ChildResult result = runInChild([] {
    BtInstallSignalHandlers(false);
    std::string report;
    // Signal 9 is missing from the list because the system lets nobody install a handler for
    // SIGKILL.
    for (int sig : {1, 2, 3, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15}) {
      if (!handledByReporter(sig)) report += "missing " + std::to_string(sig) + "\n";
    }
    // Child, continue and terminal stop signals do not end a process by default. With the reporter
    // on them they would, since it aborts after its text.
    for (int sig : {17, 18, 20, 21, 22}) {
      if (handledByReporter(sig)) report += "fatal " + std::to_string(sig) + "\n";
    }
    // A child that ends and a continue signal are survived.
    if (std::system("true") != 0) report += "system failed\n";
    ::raise(SIGCONT);
    // Written only if the child outlived both the command run by system and the raised SIGCONT; an
    // abort on the way would give the parent different text and a signal status.
    report += "alive\n";
    writeReport(report);
  });
  EXPECT_EQ(result.errorOutput, "alive\n");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
}

TEST(BtInstallSignalHandlers, FatalOnlyLeavesTheOtherSignalsAlone) {
  const ChildResult result = runInChild([] {
    const BtSignalHandlerFunction last = BtInstallSignalHandlers(true);
    std::string report;
    if (!handledByReporter(SIGSEGV) || !handledByReporter(SIGABRT)) report += "fatal missing\n";
    if (handledByReporter(SIGHUP) || handledByReporter(SIGTERM)) report += "too many\n";
    // The last request (SIGKILL) is refused by the system.
    if (last != SIG_ERR) report += "unexpected result\n";
    // The result is the previous action of the last signal requested, here SIGUSR2. The first call
    // finds SIG_DFL, because the fatal-only call before it did not touch that signal; the second
    // finds the handler that the first one installed.
    if (BtInstallSignalHandlers(false) != SIG_DFL) report += "SIGUSR2 was not default\n";
    if (BtInstallSignalHandlers(false) != BtSignalHandler) report += "not reinstalled\n";
    writeReport(report);
  });
  EXPECT_EQ(result.errorOutput, "");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
}

// --- Registered temporary paths ------------------------------------------------------

// Registered paths are removed on request, released ones are not; the first
// registration puts the removing handler on SIGINT, SIGTERM and SIGHUP where
// they are at their default, and leaves a program's own handler alone.
TEST(BtRegisterTempPath, RemovesWhatIsRegisteredAndKeepsOwnHandlers) {
  const ScratchDir dir;
  const std::string kept = dir.file("kept");
  const std::string removed = dir.file("removed");
  // A temporary file's path may be far longer than a pipe's.
  const std::string deep = dir.file(std::string(200, 'd'));
  const ChildResult result = runInChild([&] {
    std::string report;
    for (const std::string& path : {kept, removed}) {
      if (::mkfifo(path.c_str(), 0600) != 0) report += "mkfifo failed\n";
    }
    process_test::writeFile(deep, "temporary");
    ::signal(SIGHUP, SIG_IGN);
    // SIGHUP is set to ignored before this call because the first registration is the one that
    // looks at the present actions and decides where to put its handler.
    const int keptSlot = BtRegisterTempPath(kept.c_str());
    const int removedSlot = BtRegisterTempPath(removed.c_str());
    const int deepSlot = BtRegisterTempPath(deep.c_str());
    if (keptSlot < 0 || removedSlot < 0 || deepSlot < 0 || keptSlot == removedSlot) {
      report += "slots\n";
    }
    // Removal considers marked paths only. All three are marked, so that "kept" survives because
    // of its release and not for lack of a mark.
    for (const int slot : {keptSlot, removedSlot, deepSlot}) BtMarkTempPathCreated(slot);
    // PATH_MAX includes the terminating null, so a name of PATH_MAX characters is one too long. It
    // and a null pointer get -1 instead of a slot.
    if (BtRegisterTempPath(std::string(PATH_MAX, 'x').c_str()) != -1) report += "long path\n";
    if (BtRegisterTempPath(nullptr) != -1) report += "null path\n";
    BtReleaseTempPath(keptSlot);
    // Releasing -1 must do nothing, so that the result of a refused registration can be handed
    // back unchecked.
    BtReleaseTempPath(-1);
    // Called directly instead of through a signal, which leaves the child alive to look at the
    // result.
    BtRemoveRegisteredPaths();
    if (::access(kept.c_str(), F_OK) != 0) report += "released path removed\n";
    if (::access(removed.c_str(), F_OK) == 0) report += "registered path kept\n";
    if (::access(deep.c_str(), F_OK) == 0) report += "long registered path kept\n";
    for (const int sig : {SIGINT, SIGTERM}) {
      struct sigaction action {};
      ::sigaction(sig, nullptr, &action);
      if (action.sa_handler == SIG_DFL) report += "no handler " + std::to_string(sig) + "\n";
    }
    struct sigaction hangup {};
    ::sigaction(SIGHUP, nullptr, &hangup);
    if (hangup.sa_handler != SIG_IGN) report += "SIGHUP replaced\n";
    BtReleaseTempPath(removedSlot);
    BtReleaseTempPath(deepSlot);
    writeReport(report);
  });
  EXPECT_EQ(result.errorOutput, "");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
}

// Only a path marked created is removed: a name registered for an
// exclusive create that failed belongs to another process and stays.
TEST(BtRegisterTempPath, RemovesOnlyWhatThisProcessCreated) {
  const ScratchDir dir;
  const std::string strangers = dir.file("theirs");
  const std::string ours = dir.file("ours");
  const ChildResult result = runInChild([&] {
    std::string report;
    process_test::writeFile(strangers, "another process's file");
    const int theirSlot = BtRegisterTempPath(strangers.c_str());
    // The order is register, create, mark. If the mark came before the creation, a removal in
    // between could delete a file of the same name that another process had made.
    const int ourSlot = BtRegisterTempPath(ours.c_str());
    process_test::writeFile(ours, "made here");
    BtMarkTempPathCreated(ourSlot);
    // As with the release, a mark for slot -1 is accepted and has no effect.
    BtMarkTempPathCreated(-1);
    BtRemoveRegisteredPaths();
    if (::access(strangers.c_str(), F_OK) != 0) report += "a stranger's file removed\n";
    if (::access(ours.c_str(), F_OK) == 0) report += "own file kept\n";
    BtReleaseTempPath(theirSlot);
    BtReleaseTempPath(ourSlot);
    writeReport(report);
  });
  EXPECT_EQ(result.errorOutput, "");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
}

// One thread reuses a slot over and over, alternately for a created file
// and for a name it never made, while another removes the registered paths
// as a handler would: a name read half-written (the start of one name with
// the end of the other) would remove a stranger's file of that name. Every
// such mix exists, and each must survive.
TEST(BtRegisterTempPath, ASlotReusedWhileBeingReadIsNeverReadHalfWritten) {
  const ScratchDir dir;
  const std::string made = dir.file("AAAAAAAAAAAAAAAA");
  const std::string notMade = dir.file("BBBBBBBBBBBBBBBB");
  std::vector<std::string> mixes;
  // The 15 split points in both directions give 30 names, one for each way the 16 differing
  // characters can be half replaced. A split of 3, for example, gives three Bs before thirteen As,
  // and three As before thirteen Bs.
  for (std::size_t split = 1; split < 16; ++split) {
    mixes.push_back(dir.file(std::string(split, 'B') + std::string(16 - split, 'A')));
    mixes.push_back(dir.file(std::string(split, 'A') + std::string(16 - split, 'B')));
  }
  const ChildResult result = runInChild([&] {
    for (const std::string& mix : mixes) process_test::writeFile(mix, "a stranger's file");
    process_test::writeFile(notMade, "a stranger's file");
    std::atomic<bool> stop{false};
    std::thread reuser([&] {
      while (!stop.load()) {
        // No file of this name is ever created. The mark merely makes the slot a candidate for
        // removal, so that the other thread goes on to read and use the name in it.
        const int ourSlot = BtRegisterTempPath(made.c_str());
        BtMarkTempPathCreated(ourSlot);
        BtReleaseTempPath(ourSlot);
        // The release just before frees the slot, so this registration can write the second name
        // over the first. It is never marked, so the file of that name has to survive as well.
        BtReleaseTempPath(BtRegisterTempPath(notMade.c_str()));
      }
    });
    // Whether a read falls into the middle of a reuse is a matter of chance; the large number of
    // passes makes a hit likely, but a passing run is no proof.
    for (int pass = 0; pass < 200000; ++pass) BtRemoveRegisteredPaths();
    // The thread has to be stopped and joined before body ends: destroying a std::thread that is
    // still joinable calls std::terminate.
    stop.store(true);
    reuser.join();
    std::string report;
    for (const std::string& path : mixes) {
      if (::access(path.c_str(), F_OK) != 0) report += path + " removed\n";
    }
    if (::access(notMade.c_str(), F_OK) != 0) report += "a name never made removed\n";
    writeReport(report);
  });
  EXPECT_EQ(result.errorOutput, "");
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0);
}

// --- PATH search ---------------------------------------------------------------------

TEST(BtFindInPath, WalksPathEntriesInOrder) {
  ScratchDir dir;
  // A directory named like the command, and a file that is not executable,
  // are skipped.
  ::mkdir(dir.file("shadow").c_str(), 0755);
  ::mkdir(dir.file("shadow/sh").c_str(), 0755);
  ::mkdir(dir.file("plain").c_str(), 0755);
  // The chmod that follows leaves no execute bit at all. Even root may not execute such a file, so
  // the case also holds when the tests run as root.
  process_test::writeFile(dir.file("plain/sh"), "not a program");
  ::chmod(dir.file("plain/sh").c_str(), 0644);

  struct Case {
    std::string path;
    const char* expected;
  };
  // Empty entries are expected to yield no match: "/nonexistent::/bin" goes on to /bin/sh and
  // ":::" finds nothing. The trailing slash in ":/usr/bin/" must not be doubled in the result.
  const Case cases[] = {
      {"/bin", "/bin/sh"},
      {":/usr/bin/", "/usr/bin/sh"},
      {"/nonexistent::/bin", "/bin/sh"},
      {"/usr/bin:/bin", "/usr/bin/sh"},
      {dir.file("shadow") + ":" + dir.file("plain") + ":/bin", "/bin/sh"},
      {"", nullptr},
      {":::", nullptr},
      {dir.path(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    ScopedEnvVar path("PATH", c.path.c_str());
    // The marker text shows whether a search that finds nothing leaves the output unwritten. A
    // null output, tried below, only asks whether the command exists.
    BtStr found("untouched");
    EXPECT_EQ(BtFindInPath("sh", &found), c.expected != nullptr);
    EXPECT_STREQ(found.c_str(), c.expected != nullptr ? c.expected : "untouched");
    EXPECT_EQ(BtFindInPath("sh", nullptr), c.expected != nullptr);
  }
}

TEST(BtFindInPath, UnsetPathFindsNothingAndLeavesTheOutputAlone) {
  ScopedEnvVar path("PATH", nullptr);
  BtStr found("untouched");
  EXPECT_FALSE(BtFindInPath("sh", &found));
  EXPECT_STREQ(found.c_str(), "untouched");
}

// --- Terminal ------------------------------------------------------------------------

TEST(BtShellQuote, QuotesEveryCharacterForTheShell) {
  EXPECT_STREQ(BtShellQuote("ls").c_str(), "'ls'");
  // An empty text still needs its pair of quotes, or the shell would drop the argument altogether.
  EXPECT_STREQ(BtShellQuote("").c_str(), "''");
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting opened again: 'it' then \' then 's'.
  EXPECT_STREQ(BtShellQuote("it's").c_str(), "'it'\\''s'");
  EXPECT_STREQ(BtShellQuote("a \"b\" $c;`d`").c_str(), "'a \"b\" $c;`d`'");
}

TEST(BtTerminalCommandLine, BuildsTheLineOfEachTerminal) {
  // The command and the echo and read after it form one quoted argument of sh -c. The final & puts
  // the terminal in the background, and a null title or name leaves out the option together with
  // its value.
  EXPECT_STREQ(BtTerminalCommandLine("konsole", "ls", nullptr, nullptr).c_str(),
               "konsole -e sh -c 'ls;echo \"Command COMPLETE\";read dummy_read_var' &");
  EXPECT_STREQ(BtTerminalCommandLine("konsole", "ls", "T", "N").c_str(),
               "konsole --title 'T' --name 'N' -e sh -c "
               "'ls;echo \"Command COMPLETE\";read dummy_read_var' &");
  EXPECT_STREQ(BtTerminalCommandLine("rxvt", "ls", "T", "N").c_str(),
               "rxvt -title 'T' -n 'N' -e sh -c "
               "'ls;echo \"Command COMPLETE\";read dummy_read_var' &");
  EXPECT_STREQ(BtTerminalCommandLine("rxvt", "ls", nullptr, "N").c_str(),
               "rxvt -n 'N' -e sh -c 'ls;echo \"Command COMPLETE\";read dummy_read_var' &");
}

class BtRunInTerminalTest : public ::testing::Test {
 protected:
  // BtRunInTerminal reports through this global chain, so a message left by one test would spoil
  // the next one's check.
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  // Runs the command with the stand-ins on PATH; the recorded arguments.
  std::string run(const StandinCommands& terminals, const char* command, const char* title,
                  const char* name) {
    ScratchDir logDir;
    const std::string log = logDir.file("arguments");
    ScopedEnvVar path("PATH", terminals.searchPath().c_str());
    // Names the file in which the started command records its arguments. It has to be set before
    // the start, because a child process gets its environment at that moment.
    ScopedEnvVar logVar("NADLET_STANDIN_LOG", log.c_str());
    BtRunInTerminal(command, title, name);
    // The terminal runs in the background, so BtRunInTerminal may return before the log exists. If
    // it never appears, the returned text matches no expectation and the test fails.
    if (!waitForFile(log)) return "<terminal never started>";
    return readFile(log);
  }
};

TEST_F(BtRunInTerminalTest, StartsKonsoleWithTheCommand) {
  const StandinCommands terminals({"konsole"});
  // The log holds the command name and then each argument in brackets on its own line, which makes
  // argument boundaries visible: the whole text for sh -c must arrive as one argument.
  EXPECT_EQ(run(terminals, "ls", nullptr, nullptr),
            "konsole\n[-e]\n[sh]\n[-c]\n[ls;echo \"Command COMPLETE\";read dummy_read_var]\n");
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

TEST_F(BtRunInTerminalTest, PrefersKonsoleOverRxvt) {
  const StandinCommands terminals({"konsole", "rxvt"});
  EXPECT_EQ(run(terminals, "ls", "Title", "name"),
            "konsole\n[--title]\n[Title]\n[--name]\n[name]\n[-e]\n[sh]\n[-c]\n"
            "[ls;echo \"Command COMPLETE\";read dummy_read_var]\n");
}

TEST_F(BtRunInTerminalTest, FallsBackToRxvt) {
  const StandinCommands terminals({"rxvt"});
  EXPECT_EQ(run(terminals, "make all", "Build", nullptr),
            "rxvt\n[-title]\n[Build]\n[-e]\n[sh]\n[-c]\n"
            "[make all;echo \"Command COMPLETE\";read dummy_read_var]\n");
}

TEST_F(BtRunInTerminalTest, QuotesInTitleNameAndCommandCannotBreakOut) {
  const StandinCommands terminals({"konsole"});
  ScratchDir canaryDir;
  const std::string canary = canaryDir.file("CANARY");
  // The title carries a command substitution in double quotes, and the name a single quote meant
  // to end the quoting. A shell that ran either of them would create the canary file.
  const std::string title = "it's \"$(touch " + canary + ")\"";
  const std::string name = "'; touch " + canary + "; '";
  // Its own quotes and $HOME have to arrive unchanged, since expanding them is the job of the
  // inner sh and not of the shell that starts the terminal.
  const std::string command = "echo 'done' \"$HOME\"";
  EXPECT_EQ(run(terminals, command.c_str(), title.c_str(), name.c_str()),
            "konsole\n[--title]\n[" + title + "]\n[--name]\n[" + name + "]\n[-e]\n[sh]\n[-c]\n[" +
                command + ";echo \"Command COMPLETE\";read dummy_read_var]\n");
  // The argument log lives in a different directory, so any entry here comes from an executed
  // touch.
  EXPECT_TRUE(canaryDir.entries().empty());
}

TEST_F(BtRunInTerminalTest, ReportsWhenNoTerminalIsThere) {
  ScratchDir empty;
  ScopedEnvVar path("PATH", empty.path().c_str());
  BtRunInTerminal("ls", nullptr, nullptr);
  EXPECT_EQ(messagesOf(globalErrorChain),
            std::vector<std::string>{
                "Unable to execute terminal program.  Supported terminals are konsole and rxvt."});
  EXPECT_TRUE(globalErrorChain.newestIsError());
}

// --- Processes, user, host, time -----------------------------------------------------

TEST(BtProcessAlive, TellsLiveProcessesFromEndedOnes) {
  EXPECT_TRUE(BtProcessAlive(::getpid()));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // The wait also reaps the child. Until then an ended process still has an entry in the process
  // table and could pass for a live one.
  int status;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(BtProcessAlive(child));
  // For kill(), 0 and -1 mean groups of processes and not a single one; here neither counts as a
  // live process.
  EXPECT_FALSE(BtProcessAlive(0));
  EXPECT_FALSE(BtProcessAlive(-1));
}

TEST(BtUserInfo, GivesTheEffectiveUsersEntry) {
  const struct passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  // Both fields are copied at once, because getpwuid returns storage that a later lookup, such as
  // one made by BtUserInfo, may overwrite.
  const std::string expectedLogin = entry->pw_name;
  const std::string expectedName = entry->pw_gecos;
  BtStr login;
  BtStr fullName;
  ASSERT_TRUE(BtUserInfo(&login, &fullName));
  EXPECT_EQ(login.c_str(), expectedLogin);
  EXPECT_EQ(fullName.c_str(), expectedName);
  BtStr onlyLogin;
  EXPECT_TRUE(BtUserInfo(&onlyLogin, nullptr));
  EXPECT_EQ(onlyLogin.c_str(), expectedLogin);
  EXPECT_TRUE(BtUserInfo(nullptr, nullptr));
}

TEST(BtHostName, IsTheSystemsHostName) {
  char expected[256] = {};
  // The size passed is one less than the zeroed buffer, so the name stays terminated even if the
  // system cuts it.
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  EXPECT_STREQ(BtHostName().c_str(), expected);
}

TEST(BtSystemQueries, AnswerFromTheSystem) {
  EXPECT_EQ(BtClockTicks(), static_cast<int>(::sysconf(_SC_CLK_TCK)));
  // get_nprocs_conf counts the configured processors, including those that are offline at the
  // moment.
  EXPECT_EQ(BtProcessorCount(), ::get_nprocs_conf());
  EXPECT_GT(BtProcessorCount(), 0);
  EXPECT_EQ(BtSystemConstant(), 64);
}

TEST(BtSleepTicks, ReturnsForShortAndEmptySleeps) {
  // No duration is measured; the point is that the call comes back, also for zero and negative
  // counts.
  BtSleepTicks(5);
  BtSleepTicks(0);
  BtSleepTicks(-3);
}

}  // namespace

}  // namespace bt_process_test
