/*
 * Runs a single test of this binary in a fresh process with a controlled environment and collects
 * what it reports. runChild() makes a scratch directory, passes the path of a values file in an
 * environment variable, starts the child and waits for it. In the child, inChild() recognises that
 * variable and childPut() appends escaped lines to the file, which the parent then parses into a
 * map. The other helpers provide temporary files, an environment held in memory and readable text
 * for null strings.
 */
#include "tests/toolkit/core/bt_env_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "toolkit/core/bt_str.h"

namespace files_env_test {

namespace {

// Does two jobs: its presence marks a process as a child, and its value is the file that
// childPut() writes to.
constexpr const char kOutVariable[] = "NADLET_FILES_ENV_CHILD_OUT";

// Keeps each value on one line of the values file. Backslashes are doubled as well, so a literal
// backslash followed by n cannot be mistaken for a line break.
std::string escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash takes the next character with it, and one at the very end, with nothing to
    // follow, is kept as it stands.
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string selfExecutable() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace

ScratchDir::ScratchDir() {
  // A writable array, because mkdtemp() replaces the X characters in place.
  char pattern[] = "/tmp/nadlet-files-env-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    path_ = "/nonexistent-scratch";
    return;
  }
  path_ = made;
  ::chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  // Errors are collected here instead of thrown, since an exception leaving a destructor would end
  // the process.
  std::error_code ignored;
  // Restore permissions that a test took away, so that removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are left out because chmod() follows them and would change a directory outside the
    // scratch tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      ::chmod(it->path().c_str(), 0755);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& content,
                              int mode) const {
  const std::string path = file(name);
  nadlet_test::writeFile(path, content);
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
  return path;
}

char* MapEnv::getenv(const char* name) {
  const auto it = values.find(name);
  // The caller gets its own copy and has to free it. Null stands for a missing name only; an empty
  // value gives an empty string.
  return it == values.end() ? nullptr : BtStrDup(it->second.c_str());
}

void MapEnv::setenv(const char* name, const char* value) { values[name] = value; }

void MapEnv::unsetenv(const char* name) { values.erase(name); }

std::vector<std::string> messagesOldestFirst(const ErrorChain& chain) {
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::plainText);
}

ChildResult runChild(const std::string& childTest,
                     const std::vector<std::string>& environment, bool asNobody) {
  ChildResult result;
  const ScratchDir scratch;
  ::chmod(scratch.path().c_str(), 0777);
  // All three files are created here with open permissions, so that a child running as another
  // user can write to them.
  const std::string outFile = scratch.write("values", "", 0666);
  const std::string stdoutFile = scratch.write("stdout", "", 0666);
  const std::string stderrFile = scratch.write("stderr", "", 0666);

  std::vector<std::string> args;
  // Only root can (and needs to) drop to another user.
  if (asNobody && ::geteuid() == 0) {
    args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  args.push_back(selfExecutable());
  args.push_back("--gtest_filter=" + childTest);
  args.push_back("--gtest_also_run_disabled_tests");

  // The child inherits nothing by itself. Only the given entries, the output path and the
  // sanitizer options reach it.
  std::vector<std::string> env = environment;
  env.push_back(std::string(kOutVariable) + "=" + outFile);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }

  // These arrays point into the strings of args and env, so neither vector may change until the
  // child has been started. Both need a closing null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn() returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return result;
  }
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gets 128 plus its number, as in a shell: signal 6 gives 134.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.stdoutText = nadlet_test::readFile(stdoutFile);
  result.stderrText = nadlet_test::readFile(stderrFile);

  std::istringstream lines(nadlet_test::readFile(outFile));
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first '=' separates, so values may contain more of them but keys may not.
    const std::string::size_type eq = line.find('=');
    if (eq != std::string::npos) result.values[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  return result;
}

bool inChild() { return std::getenv(kOutVariable) != nullptr; }

void childPut(const std::string& key, const std::string& value) {
  const char* path = std::getenv(kOutVariable);
  if (path == nullptr) return;
  // Opened for appending and closed at each call, so earlier lines survive even if the child dies
  // later.
  std::ofstream out(path, std::ios::app);
  out << key << "=" << escape(value) << "\n";
}

// A missing variable and an empty one look the same to the caller.
std::string childArg(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string show(const BtStr& s) { return s.isNull() ? "<null>" : s.c_str(); }

}  // namespace files_env_test
