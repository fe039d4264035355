// Helpers shared by the process and compressed-stream tests: scratch
// directories, scoped environment variables, stand-in commands on PATH and
// a look at the named pipes this process has left in /var/tmp.
#ifndef NADLET_TESTS_TOOLKIT_CORE_PROCESS_TEST_SUPPORT_H
#define NADLET_TESTS_TOOLKIT_CORE_PROCESS_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace process_test {

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// Sets (or, with a null value, unsets) an environment variable for the
// object's lifetime and restores the old state afterwards.
using nadlet_test::ScopedEnvVar;

// A directory of stand-in commands (copies of tests/data/process/standin.sh
// under the commands' names).
class StandinCommands {
 public:
  explicit StandinCommands(const std::vector<std::string>& names);
  const std::string& dir() const { return dir_.path(); }
  // The directory first, then the system's own commands.
  std::string searchPath() const { return dir_.path() + ":/usr/bin:/bin"; }

 private:
  ScratchDir dir_;
};

using nadlet_test::readFile;
using nadlet_test::writeFile;
// Waits (at most some seconds) until the file exists; false when it never did.
bool waitForFile(const std::string& path);

// Paths of "/var/tmp/compifstream*.<pid>" and "/var/tmp/compofstream*.<pid>"
// of this process.
std::vector<std::string> pipesOfThisProcess();
// The same for the process pid.
std::vector<std::string> pipesOfProcess(int pid);

// The texts of the chain, newest first.
std::vector<std::string> messagesOf(const ErrorChain& chain);

}  // namespace process_test

#endif  // NADLET_TESTS_TOOLKIT_CORE_PROCESS_TEST_SUPPORT_H
