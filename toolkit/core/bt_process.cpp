#include "toolkit/core/bt_process.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_worker_pool.h"
#include "toolkit/core/error_chain.h"

// --- Signals -----------------------------------------------------------------

namespace {

void writeToStderr(const char* text) {
  // write(2) only: this runs inside signal handlers.
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

constexpr int kFatalSignals[] = {SIGQUIT, SIGILL, SIGABRT, SIGFPE,
                                 SIGBUS,  SIGSEGV, SIGKILL};
constexpr int kReportedSignals[] = {SIGHUP,  SIGINT,  SIGSEGV, SIGPIPE,
                                    SIGALRM, SIGTERM, SIGUSR1, SIGUSR2};

// The registered paths. A slot is claimed by `taken` and its path written
// between two steps of `sequence` (odd while the path is written); `created`
// says that this process made the file. A handler may interrupt any thread
// at any moment, and another thread may reuse a slot while a handler reads
// it: a handler copies the path and uses the copy only when `sequence` did
// not move meanwhile and the slot is still marked created, so it never
// unlinks a half-written name. Every field, the path's characters too, is a
// lock-free atomic, which a signal handler may read.
struct PathSlot {
  std::atomic<bool> taken{false};
  std::atomic<unsigned> sequence{0};
  std::atomic<bool> created{false};
};

PathSlot pathSlots[kBtMaxRegisteredPaths];
std::atomic<char> slotPaths[kBtMaxRegisteredPaths][PATH_MAX];

// Copies slot's path into copy (PATH_MAX bytes); false when the slot is not
// marked created or was changed while being read.
bool copyCreatedPath(int slot, char* copy) {
  PathSlot& entry = pathSlots[slot];
  if (!entry.created.load()) return false;
  const unsigned before = entry.sequence.load();
  if ((before & 1u) != 0) return false;
  std::size_t i = 0;
  for (; i + 1 < PATH_MAX; ++i) {
    copy[i] = slotPaths[slot][i].load(std::memory_order_relaxed);
    if (copy[i] == '\0') break;
  }
  copy[i] = '\0';
  std::atomic_thread_fence(std::memory_order_acquire);
  return entry.sequence.load(std::memory_order_relaxed) == before && entry.created.load();
}

constexpr int kInterruptSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Removes the registered paths, then lets the signal end the process as it
// would have without this handler.
void removePathsAndResignal(int sig) {
  BtRemoveRegisteredPaths();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  ::sigaction(sig, &defaultAction, nullptr);
  // Delivered with the default action once the handler returns (the signal
  // is blocked while it runs).
  ::raise(sig);
}

void installInterruptHandlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (const int sig : kInterruptSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    // A program's own handler, or an ignored signal, stays as it is.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction cleanup {};
    cleanup.sa_handler = removePathsAndResignal;
    sigemptyset(&cleanup.sa_mask);
    ::sigaction(sig, &cleanup, nullptr);
  }
}

}  // namespace

int BtRegisterTempPath(const char* path) {
  if (path == nullptr || std::strlen(path) >= PATH_MAX) return -1;
  installInterruptHandlers();
  for (int i = 0; i < kBtMaxRegisteredPaths; ++i) {
    PathSlot& entry = pathSlots[i];
    if (entry.taken.exchange(true)) continue;
    entry.created.store(false);
    entry.sequence.fetch_add(1);
    for (std::size_t c = 0;; ++c) {
      slotPaths[i][c].store(path[c], std::memory_order_relaxed);
      if (path[c] == '\0') break;
    }
    entry.sequence.fetch_add(1, std::memory_order_release);
    return i;
  }
  return -1;
}

void BtMarkTempPathCreated(int slot) {
  if (slot < 0 || slot >= kBtMaxRegisteredPaths) return;
  pathSlots[slot].created.store(true);
}

void BtReleaseTempPath(int slot) {
  if (slot < 0 || slot >= kBtMaxRegisteredPaths) return;
  pathSlots[slot].created.store(false);
  pathSlots[slot].taken.store(false);
}

void BtRemoveRegisteredPaths() {
  char path[PATH_MAX];
  for (int i = 0; i < kBtMaxRegisteredPaths; ++i) {
    if (copyCreatedPath(i, path)) ::unlink(path);
  }
}

namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kInterruptSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

BtInterruptsHeld::BtInterruptsHeld() {
  const sigset_t held = interruptSignals();
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

BtInterruptsHeld::~BtInterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void BtInterruptsHeld::holdForGood() {
  const sigset_t held = interruptSignals();
  ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

const char* BtSignalLine(int sig) {
  switch (sig) {
    case 1: return "hangup\n";
    case 2: return "interrupt (rubout)\n";
    case 3: return "quit (ASCII FS)\n";
    case 4: return "illegal instruction\n";
    case 6: return "Abort\n";
    case 8: return "Arithmetic Exception\n";
    case 9: return "Killed\n";
    case 10: return "User Signal 1\n";
    case 11: return "Segmentation Fault\n";
    case 12: return "User Signal 2\n";
    case 13: return "Broken Pipe\n";
    case 14: return "Alarm Clock\n";
    case 15: return "Terminated\n";
    case 17: return "Child Status Changed\n";
    case 18: return "Continued\n";
    case 19:
    case 20:
    case 21:
    case 22: return "Stopped\n";
    default: return nullptr;
  }
}

void BtSignalHandler(int sig) {
  writeToStderr("signal caught: \n");
  if (const char* line = BtSignalLine(sig)) writeToStderr(line);
  BtRemoveRegisteredPaths();
  // abort() raises SIGABRT, which may lead back here: report only once.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

namespace {

[[noreturn]] void reportOutOfMemory() {
  char advice[128];
  btThreadMemoryAdvice(advice, sizeof advice);
  writeToStderr("\nUnable to allocate memory!\n");
  writeToStderr(advice);
  writeToStderr("\n");
  // No pipe or temporary file of a save may outlive the process.
  BtRemoveRegisteredPaths();
  ::_exit(1);
}

}  // namespace

void BtInstallOutOfMemoryHandler() { std::set_new_handler(reportOutOfMemory); }

BtSignalHandlerFunction BtInstallSignalHandlers(bool fatalOnly) {
  BtSignalHandlerFunction last = SIG_DFL;
  for (int sig : kFatalSignals) last = std::signal(sig, BtSignalHandler);
  if (fatalOnly) return last;
  // SIGCHLD, SIGCONT and the stop signals stay as they are: none is fatal.
  for (int sig : kReportedSignals) last = std::signal(sig, BtSignalHandler);
  return last;
}

// --- Commands ----------------------------------------------------------------

namespace {

bool isRunnableFile(const BtStr& candidate) {
  struct stat info;
  // access(X_OK) alone lets a directory of the command's name pass.
  return fileExists(candidate.c_str()) && fileExecutable(candidate.c_str()) &&
         ::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

bool BtFindInPath(const char* command, BtStr* fullPath) {
  BtSystemEnv env;
  const BtStr path = getEnvOrNull("PATH", env);
  if (path.isNull()) return false;
  const char* rest = path.c_str();
  while (*rest != '\0') {
    if (*rest == ':') {
      ++rest;
      continue;
    }
    const char* end = std::strchr(rest, ':');
    const int entryLength =
        end != nullptr ? static_cast<int>(end - rest) : static_cast<int>(std::strlen(rest));
    BtStr candidate(rest, entryLength);
    if (rest[entryLength - 1] != '/') candidate += "/";
    candidate += command;
    if (isRunnableFile(candidate)) {
      if (fullPath != nullptr) *fullPath = candidate;
      return true;
    }
    rest += entryLength;
  }
  return false;
}

BtStr BtShellQuote(const char* text) {
  BtStr quoted("'");
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\'') {
      quoted += "'\\''";
    } else {
      const char one[2] = {*c, '\0'};
      quoted += one;
    }
  }
  quoted += "'";
  return quoted;
}

BtStr BtTerminalCommandLine(const char* terminal, const char* command,
                            const char* title, const char* name) {
  const bool isKonsole = std::strcmp(terminal, "konsole") == 0;
  BtStr line(terminal);
  line += " ";
  if (title != nullptr) {
    line += isKonsole ? "--title " : "-title ";
    line += BtShellQuote(title);
    line += " ";
  }
  if (name != nullptr) {
    line += isKonsole ? "--name " : "-n ";
    line += BtShellQuote(name);
    line += " ";
  }
  BtStr script(command);
  script += ";echo \"Command COMPLETE\";read dummy_read_var";
  line += "-e sh -c ";
  line += BtShellQuote(script.c_str());
  line += " &";
  return line;
}

void BtRunInTerminal(const char* command, const char* title, const char* name) {
  const char* terminal = nullptr;
  if (BtFindInPath("konsole", nullptr)) {
    terminal = "konsole";
  } else if (BtFindInPath("rxvt", nullptr)) {
    terminal = "rxvt";
  } else {
    pushGlobalErrorf(
        "Unable to execute terminal program.  Supported terminals are konsole "
        "and rxvt.");
    return;
  }
  const BtStr line = BtTerminalCommandLine(terminal, command, title, name);
  if (std::system(line.c_str()) == -1) {
    pushGlobalErrorf("Unable to execute command \"%s\".", command);
  }
}

// --- Processes, user, host, time ------------------------------------------------

bool BtProcessAlive(int pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

bool BtUserInfo(BtStr* login, BtStr* fullName) {
  const struct passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr) return false;
  if (login != nullptr) *login = entry->pw_name;
  if (fullName != nullptr) *fullName = entry->pw_gecos;
  return true;
}

BtStr BtHostName() {
  char buffer[80] = {};
  // One byte short of the buffer, so that a cut name stays terminated.
  ::gethostname(buffer, sizeof buffer - 1);
  return BtStr(buffer);
}

int BtClockTicks() {
  return static_cast<int>(::sysconf(_SC_CLK_TCK));
}

void BtSleepTicks(int ticks) {
  const int perSecond = BtClockTicks();
  if (perSecond <= 0 || ticks <= 0) return;
  struct timespec duration;
  duration.tv_sec = ticks / perSecond;
  duration.tv_nsec = (1000000000L / perSecond) * (ticks % perSecond);
  ::nanosleep(&duration, nullptr);
}

int BtProcessorCount() {
  return ::get_nprocs_conf();
}

int BtSystemConstant() {
  return 64;
}
