/*
 * Runs nadlet once as a child process under a time limit and picks the ERROR messages out of what
 * it wrote. runNadlet prepares the redirections, starts the child, polls until it has ended, and
 * only then reads the error file into the outcome. errorMessages works on such text alone and
 * needs no process.
 */
#include "bench/survey/nadlet_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "samples/generator/sample_capture.h"

extern char** environ;

namespace survey {

namespace {

// This process's environment with NADLET_THREADS=1 in place of its own.
std::vector<std::string> oneThreadEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The 15 characters compared include the '=', so a variable whose name merely begins with
    // NADLET_THREADS is kept.
    if (std::strncmp(*entry, "NADLET_THREADS=", 15) != 0) entries.emplace_back(*entry);
  }
  entries.emplace_back("NADLET_THREADS=1");
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  // The pointers lead into words, which must stay alive and unchanged until the spawn is done. The
  // null pointer added last marks the end of the list for posix_spawn.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Spawn file actions that close themselves.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  // The object owns the actions; a copy would destroy them a second time.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  bool ok() const { return ok_; }
  void open(int descriptor, const std::string& path, int flags) {
    // Once a step has failed, ok_ stays false and the later steps are skipped, so the caller can
    // check once at the end.
    ok_ = ok_ && posix_spawn_file_actions_addopen(&actions_, descriptor, path.c_str(), flags,
                                                  0644) == 0;
  }
  void changeDirectory(const std::string& directory) {
    ok_ = ok_ && posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()) == 0;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

RunOutcome runNadlet(const std::string& program, const std::string& project,
                     const std::string& output, const std::string& errorPath,
                     double timeLimitSeconds) {
  RunOutcome outcome;
  FileActions actions;
  actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
  actions.open(STDERR_FILENO, errorPath, O_WRONLY | O_CREAT | O_TRUNC);
  // Added after the opens, so a relative errorPath still resolves against this process's
  // directory. The child resolves relative project and output paths against the new one, and
  // project needs a directory part.
  actions.changeDirectory(std::filesystem::path(project).parent_path().string());
  if (!actions.ok()) return outcome;

  std::vector<std::string> words = {program, project, output};
  std::vector<std::string> environment = oneThreadEnvironment();
  std::vector<char*> argv = pointersTo(words);
  std::vector<char*> envp = pointersTo(environment);
  pid_t child = -1;
  if (posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv.data(), envp.data()) != 0) {
    return outcome;
  }
  outcome.started = true;

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(timeLimitSeconds);
  int status = 0;
  for (;;) {
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited == child) break;
    if (waited < 0) return outcome;
    // The kill is sent once, and the loop goes on until waitpid has collected the child, so no
    // zombie is left.
    if (std::chrono::steady_clock::now() > deadline && !outcome.timedOut) {
      outcome.timedOut = true;
      kill(child, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A run past its limit does not count as exited, even if it ended by itself just before the
  // kill.
  outcome.exited = WIFEXITED(status) && !outcome.timedOut;
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.errorText = sample::readFile(errorPath);
  return outcome;
}

std::vector<std::string> errorMessages(const std::string& errorText) {
  std::vector<std::string> messages;
  std::istringstream lines(errorText);
  std::string line;
  bool inError = false;
  while (std::getline(lines, line)) {
    if (line.rfind("ERROR: ", 0) == 0) {
      messages.push_back(line.substr(7));
      inError = true;
    } else if (inError && line.rfind("       ", 0) == 0) {
      // Seven blanks, the width of "ERROR: ", continue the message: "ERROR: no overlap" and then "
      // in time" give "no overlap in time". Another kind of line ends it, so indented lines after
      // a warning are not joined on.
      messages.back() += " " + line.substr(7);
    } else {
      inError = false;
    }
  }
  return messages;
}

}  // namespace survey
