// Shared helpers of the project tests: message lists, files, temporary
// directories and controlled environments.
#ifndef NADLET_TESTS_FORMATS_PROJECT_PROJECT_TEST_SUPPORT_H
#define NADLET_TESTS_FORMATS_PROJECT_PROJECT_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

namespace project_test {

inline std::string dataPath(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/project/" + name;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The global chain's messages, oldest first; each error as "E: text", each
// warning as "W: text". Clears the chain.
inline std::vector<std::string> takeMessages() {
  std::vector<std::string> messages;
  for (const ErrorChainNode* node = globalErrorChain.head(); node != nullptr;
       node = node->next()) {
    messages.insert(messages.begin(),
                    std::string(node->isError() ? "E: " : "W: ") + node->text().c_str());
  }
  globalErrorChain.clear();
  return messages;
}

inline std::string text(const BtStr& s) { return s.isNull() ? "<null>" : s.c_str(); }

// A directory under the test temp directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = testing::TempDir() + "nadlet_project_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = ::mkdtemp(buffer.data());
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Creates the file (and its directories) with the given text.
  std::string make(const std::string& name, const std::string& text = "x\n") const {
    const std::string full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    writeFile(full, text);
    return full;
  }

 private:
  std::string path_;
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
class ScopedProcessEnv {
 public:
  ScopedProcessEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedProcessEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedProcessEnv(const ScopedProcessEnv&) = delete;
  ScopedProcessEnv& operator=(const ScopedProcessEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Every test starts and ends with an empty message chain.
class ProjectTest : public testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }
};

}  // namespace project_test

#endif  // NADLET_TESTS_FORMATS_PROJECT_PROJECT_TEST_SUPPORT_H
