// Process-level services: the fatal-signal reporter, the PATH search for
// commands, running a command in a terminal window, a process-alive test, the
// user's login and full name, the host name, clock ticks and tick sleeping,
// and the processor count. All are free functions without state.
//
// Signals
//   BtSignalHandler writes "signal caught: \n" and one line naming the signal
//   to the standard error stream with write(2) (it may run inside a signal
//   handler), then ends the process with abort(). The lines by number:
//     1 "hangup\n"  2 "interrupt (rubout)\n"  3 "quit (ASCII FS)\n"
//     4 "illegal instruction\n"  6 "Abort\n"  8 "Arithmetic Exception\n"
//     9 "Killed\n"  10 "User Signal 1\n"  11 "Segmentation Fault\n"
//     12 "User Signal 2\n"  13 "Broken Pipe\n"  14 "Alarm Clock\n"
//     15 "Terminated\n"  17 "Child Status Changed\n"  18 "Continued\n"
//     19..22 "Stopped\n"; any other number prints no second line.
//   BtInstallSignalHandlers installs it for the fatal signals 3, 4, 6, 8, 7,
//   11 (and asks for 9, which the system refuses); without fatalOnly also for
//   1, 2, 13, 14, 15, 10, 12. It never installs it for SIGCHLD, SIGCONT or the
//   stop signals: a child that ends, a continue or a Ctrl-Z is no reason to
//   die.
//
// Temporary files and pipes
//   The compressed streams register the named pipes they make, and the
//   whole-file saves (BtAtomicFile) the temporary files they write, while
//   those exist (at most kBtMaxRegisteredPaths at a time, paths shorter than
//   PATH_MAX; others are simply not registered). A path is registered before
//   the file is made, marked created once this process has made it
//   (BtMarkTempPathCreated), and released after it is removed or renamed.
//   Every handler of this toolkit, and the allocation-failure reports of the
//   arrays, strings and operator new, remove the paths marked created with
//   unlink(2) before the process ends, so an interrupted run leaves none
//   behind; a name whose exclusive create failed belongs to someone else and
//   is never removed. The savers make and mark a file with the interrupts
//   held (BtInterruptsHeld), so no interrupt falls between the two. A slot
//   reused by another thread while a handler reads it is skipped, never read
//   half-written. The first registration installs, for
//   SIGHUP, SIGINT and SIGTERM where the disposition is still the default,
//   a handler that removes them and then ends the process by the same signal
//   with its default action (exit status as without the handler).
//
// Commands
//   BtFindInPath walks PATH from the front (empty entries skipped) and answers
//   the first entry + "/" + command that exists, is executable and is no
//   directory.
//   BtRunInTerminal starts konsole (preferred) or rxvt in the background; the
//   terminal runs `command` through sh -c, then announces
//   "Command COMPLETE" and waits for Enter. Title, name and command are
//   single-quoted for the launching shell, so no quote in them can break out.
//   Its messages go to globalErrorChain:
//     "Unable to execute terminal program.  Supported terminals are konsole and rxvt."
//     "Unable to execute command \"%s\"."
#ifndef NADLET_TOOLKIT_CORE_BT_PROCESS_H
#define NADLET_TOOLKIT_CORE_BT_PROCESS_H

#include <signal.h>

#include "toolkit/core/bt_str.h"

using BtSignalHandlerFunction = void (*)(int);

// Reports the signal on stderr and aborts; never returns.
[[noreturn]] void BtSignalHandler(int sig);
// The line that BtSignalHandler writes after "signal caught: \n" for sig
// ("hangup\n", ...), or null for a number without a line.
const char* BtSignalLine(int sig);
// Installs BtSignalHandler (see above); returns the result of the last
// signal() call.
BtSignalHandlerFunction BtInstallSignalHandlers(bool fatalOnly);

constexpr int kBtMaxRegisteredPaths = 256;
// Registers path for removal by the signal handlers (and installs them, see
// above); the slot to mark and release, or -1 when it could not be
// registered. Nothing is removed before the slot is marked created.
int BtRegisterTempPath(const char* path);
// Marks the slot's file as made by this process (-1 is ignored).
void BtMarkTempPathCreated(int slot);
// Forgets the slot's path (call once the file is removed or renamed); -1 is
// ignored.
void BtReleaseTempPath(int slot);
// Unlinks every registered path marked created; async-signal-safe.
void BtRemoveRegisteredPaths();

// Holds SIGHUP, SIGINT and SIGTERM back from the calling thread while it
// lives (they stay pending and arrive when it ends). A temporary file is
// made and marked created under it, so that an interrupt that arrives while
// the file is being made removes it instead of leaving it unmarked. The
// worker pool's threads hold them back for good, so that they reach the
// thread that makes the files.
class BtInterruptsHeld {
 public:
  BtInterruptsHeld();
  ~BtInterruptsHeld();
  BtInterruptsHeld(const BtInterruptsHeld&) = delete;
  BtInterruptsHeld& operator=(const BtInterruptsHeld&) = delete;

  // Blocks them in the calling thread for good.
  static void holdForGood();

 private:
  sigset_t previous_;
};

// Makes an allocation failure of operator new end the process at once, as
// the arrays' does, instead of throwing std::bad_alloc: it writes
// "\nUnable to allocate memory!\n", the advice of btThreadMemoryAdvice
// (bt_worker_pool.h: while workers run, that NADLET_THREADS=1 needs less)
// and "\n" to the standard error stream, removes the registered paths and
// ends the process with _exit status 1. The saves under way replace nothing;
// no std::abort.
void BtInstallOutOfMemoryHandler();

// True when command is found on PATH; fullPath, when given, receives the
// candidate found. PATH unset or nothing found: false, fullPath untouched.
bool BtFindInPath(const char* command, BtStr* fullPath);

// Runs command in a new terminal window in the background; title and name
// may be null.
void BtRunInTerminal(const char* command, const char* title, const char* name);
// The shell line BtRunInTerminal runs for the terminal program `terminal`
// ("konsole" or "rxvt"), ending in " &".
BtStr BtTerminalCommandLine(const char* terminal, const char* command,
                            const char* title, const char* name);
// text wrapped in single quotes for the shell, each ' written as '\''.
BtStr BtShellQuote(const char* text);

// kill(pid, 0) succeeds; a pid of 0 or below (a process group) is false.
bool BtProcessAlive(int pid);
// The effective user's password entry: login receives pw_name and fullName
// pw_gecos, each only when given. False, outputs untouched, without an entry.
bool BtUserInfo(BtStr* login, BtStr* fullName);
// gethostname, always NUL-terminated (at most 79 characters).
BtStr BtHostName();
// sysconf(_SC_CLK_TCK).
int BtClockTicks();
// Sleeps ticks / BtClockTicks() seconds; an interrupted sleep is not resumed.
void BtSleepTicks(int ticks);
// get_nprocs_conf().
int BtProcessorCount();
// Always 64.
int BtSystemConstant();

#endif  // NADLET_TOOLKIT_CORE_BT_PROCESS_H
