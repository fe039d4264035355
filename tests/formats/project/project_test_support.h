// Shared helpers of the project tests: message lists, files, temporary
// directories and controlled environments.
#ifndef NADLET_TESTS_FORMATS_PROJECT_PROJECT_TEST_SUPPORT_H
#define NADLET_TESTS_FORMATS_PROJECT_PROJECT_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

namespace project_test {

inline std::string dataPath(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/project/" + name;
}

using nadlet_test::readFile;
using nadlet_test::writeFile;

// The global chain's messages, oldest first; each error as "E: text", each
// warning as "W: text". Clears the chain.
inline std::vector<std::string> takeMessages() {
  std::vector<std::string> messages = nadlet_test::chainTexts(
      globalErrorChain, nadlet_test::ChainOrder::kOldestFirst, nadlet_test::severityTagged);
  globalErrorChain.clear();
  return messages;
}

inline std::string text(const BtStr& s) { return s.isNull() ? "<null>" : s.c_str(); }

// A directory under the test temp directory, removed with its contents.
class TempDir {
 public:
  TempDir() : dir_(testing::TempDir() + "nadlet_project_") {}

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // Creates the file (and its directories) with the given text.
  std::string make(const std::string& name, const std::string& text = "x\n") const {
    const std::string full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    writeFile(full, text);
    return full;
  }

 private:
  nadlet_test::ScratchDir dir_;
};

// An environment of its own: a map of variables.
class MapEnv final : public BtAbstractEnv {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  char* getenv(const char* name) override {
    const auto it = values_.find(name);
    return it == values_.end() ? nullptr : ::strdup(it->second.c_str());
  }
  void setenv(const char* name, const char* value) override { values_[name] = value; }
  void unsetenv(const char* name) override { values_.erase(name); }

 private:
  std::map<std::string, std::string> values_;
};

// Sets (or unsets) a process environment variable for one scope.
using ScopedProcessEnv = nadlet_test::ScopedEnvVar;

// Every test starts and ends with an empty message chain.
class ProjectTest : public testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }
};

}  // namespace project_test

#endif  // NADLET_TESTS_FORMATS_PROJECT_PROJECT_TEST_SUPPORT_H
