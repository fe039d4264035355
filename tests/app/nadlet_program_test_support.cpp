/*
 * Runs the nadlet executable as a child process for tests, with chosen arguments, environment,
 * output targets, directory and resource limits. startNadlet prepares all strings and pointer
 * arrays in the parent and then forks; the child redirects its streams, changes directory, lowers
 * its limits and calls execve, in that order. Callers collect the process id with waitFor, or let
 * runNadlet do both and reduce the result to an exit code.
 */
#include "tests/app/nadlet_program_test_support.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_support.h"

extern char** environ;

namespace nadlet_program {

namespace {

// The process environment with the own NAME=value entries first, replacing
// their namesakes; an own entry NAME without '=' only removes its namesake.
std::vector<std::string> environmentWith(const std::vector<std::string>& own) {
  std::vector<std::string> entries;
  for (const std::string& o : own) {
    if (o.find('=') != std::string::npos) entries.push_back(o);
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    bool replaced = false;
    if (equals != std::string::npos) {
      const std::string name = text.substr(0, equals);
      for (const std::string& o : own) {
        // The character after the name decides: for PATH, own entries PATH=/x and PATH both match,
        // but PATHS=1 does not, since an S follows.
        replaced |= o.compare(0, name.size(), name) == 0 &&
                    (o.size() == name.size() || o[name.size()] == '=');
      }
    }
    if (!replaced) entries.push_back(text);
  }
  return entries;
}

// The pointers reach into texts, so the strings must outlive them and stay unchanged; the closing
// null is how execve finds the end.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: the descriptor the stream is to go to (-1 on failure).
int openOutput(const Output& output) {
  if (!output.path.empty()) return ::open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (output.descriptor >= 0) return output.descriptor;
  return ::open("/dev/null", O_WRONLY);
}

// The wait status of the child, nothing when it cannot be waited for.
std::optional<int> waitStatus(pid_t child) {
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) return std::nullopt;
  return status;
}

}  // namespace

std::string nadletPath() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "nadlet").string();
}

pid_t startNadlet(const Start& start) {
  const std::string program = nadletPath();
  std::vector<std::string> argumentText = {program};
  argumentText.insert(argumentText.end(), start.words.begin(), start.words.end());
  const std::vector<char*> argv = pointersTo(argumentText);
  std::vector<std::string> environmentText = environmentWith(start.environment);
  const std::vector<char*> envp = pointersTo(environmentText);

  const pid_t child = ::fork();
  if (child == 0) {
    // Opened before chdir, so a relative path counts from the test process's directory, not from
    // start.directory.
    const int out = openOutput(start.standardOutput);
    const int err = openOutput(start.standardError);
    // _exit, unlike exit, skips the stdio buffers and exit handlers copied from the test process,
    // so nothing is flushed twice.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (!start.directory.empty() && ::chdir(start.directory.c_str()) != 0) ::_exit(126);
    if (start.fileSizeLimit) {
      // At its default action, as a shell leaves it: the program itself
      // must turn a write past the limit into a failed save.
      ::signal(SIGXFSZ, SIG_DFL);
      struct rlimit tight;
      ::getrlimit(RLIMIT_FSIZE, &tight);
      // Lowers the soft limit only, and execve keeps it; a value above the hard limit makes
      // setrlimit fail.
      tight.rlim_cur = *start.fileSizeLimit;
      if (::setrlimit(RLIMIT_FSIZE, &tight) != 0) ::_exit(125);
    }
    if (start.addressSpaceLimit) {
      struct rlimit bounded;
      ::getrlimit(RLIMIT_AS, &bounded);
      bounded.rlim_cur = *start.addressSpaceLimit;
      if (::setrlimit(RLIMIT_AS, &bounded) != 0) ::_exit(125);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

int waitFor(pid_t child) { return waitStatus(child).value_or(0); }

void NadletProgramFixture::SetUp() {
  ASSERT_TRUE(std::filesystem::exists(nadletPath()))
      << "the nadlet executable is built beside the tests' directory: " << nadletPath();
}

sample::SampleCaptureOptions NadletProgramFixture::oneIMU(float duration) {
  sample::SampleCaptureOptions options;
  options.duration = duration;
  options.imus.push_back(sample::SampleIMU{"A", sample::knownCalibration(0)});
  return options;
}

int runNadlet(const Start& start) {
  const pid_t child = startNadlet(start);
  if (child <= 0) return -1;
  // Works on the optional status, so a failed wait gives -1, as does death by a signal; codes 125
  // to 127 can also come from the child's setup before nadlet ran.
  const std::optional<int> status = waitStatus(child);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace nadlet_program
