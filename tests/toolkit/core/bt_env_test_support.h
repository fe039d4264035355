// Test support for files, paths and the environment: scratch directories,
// a map-backed environment, scoped process variables, message-chain
// listings, and child processes.
//
// Child processes re-run this test binary with one disabled test selected
// (the child body) in a controlled environment: the environment is exactly
// the list given (as `env -i` would make it) plus the two variables that
// tell the child where to put its results. A child body records key/value
// pairs with childPut; the parent reads them back from ChildResult::values.
// With asNobody a root parent runs the child as uid/gid 65534 without
// supplementary groups (setpriv), so that permission checks mean something;
// a parent that is not root runs it as itself. Exit status 126 or 127 means
// the child could not be started at all.
#ifndef NADLET_TESTS_TOOLKIT_CORE_BT_ENV_TEST_SUPPORT_H
#define NADLET_TESTS_TOOLKIT_CORE_BT_ENV_TEST_SUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/error_chain.h"

namespace files_env_test {

// A fresh directory under /tmp (mode 0755 so that other users can look in),
// removed with its contents when the object dies.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Creates (or truncates) a file with the given content and mode.
  std::string write(const std::string& name, const std::string& content,
                    int mode = 0644) const;

 private:
  std::string path_;
};

// An environment held in a map; records nothing else.
class MapEnv : public BtAbstractEnv {
 public:
  MapEnv() = default;
  MapEnv(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values(values) {}
  char* getenv(const char* name) override;
  void setenv(const char* name, const char* value) override;
  void unsetenv(const char* name) override;

  std::map<std::string, std::string> values;
};

// Sets (or, with a null value, unsets) a process variable; restores it.
using nadlet_test::ScopedEnvVar;

// The chain's texts, oldest first (so the newest is last).
std::vector<std::string> messagesOldestFirst(const ErrorChain& chain);

struct ChildResult {
  int exitStatus = -1;  // exit code, or 128 + signal
  std::string stdoutText;
  std::string stderrText;
  std::map<std::string, std::string> values;
};

// Runs the disabled test `childTest` ("Suite.Name") of this binary with
// exactly `environment` ("NAME=value" entries) plus the result variables.
ChildResult runChild(const std::string& childTest,
                     const std::vector<std::string>& environment,
                     bool asNobody = false);

// True inside a child run (the body should do its work).
bool inChild();
// Records key = value for the parent (values may hold any characters).
void childPut(const std::string& key, const std::string& value);
// A child's input: the variable's value, or "" when unset.
std::string childArg(const char* name);

// The text of a BtStr for recording: "<null>" for the null string.
std::string show(const BtStr& s);

}  // namespace files_env_test

#endif  // NADLET_TESTS_TOOLKIT_CORE_BT_ENV_TEST_SUPPORT_H
