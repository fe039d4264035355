// Small helpers that every test suite needs: whole-file reads and writes,
// scratch directories, scoped process environment variables and the texts of
// an error chain as a list.
//
// Header only and free of GoogleTest, so that fuzz targets may use it too.
// Suites keep their own wording of chain listings (labels, order) by passing
// a formatter to chainTexts.
#ifndef NADLET_TESTS_SUPPORT_TEST_SUPPORT_H
#define NADLET_TESTS_SUPPORT_TEST_SUPPORT_H

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "toolkit/core/error_chain.h"

namespace nadlet_test {

// The whole content of a file ("" when it cannot be read).
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates or truncates the file and writes the bytes unchanged.
inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh directory made by mkdtemp from `prefix` + "XXXXXX", removed with
// everything in it when the object dies. path() is "" when it could not be
// made (valid() is then false; the caller reports that).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with a null value, unsets) a process environment variable for the
// object's lifetime and restores the old state afterwards.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Order of a chain listing. The chain's head is its newest message.
enum class ChainOrder { kNewestFirst, kOldestFirst };

// One entry per message of the chain, made by `format(node)`.
template <class Format>
std::vector<std::string> chainTexts(const ErrorChain& chain, ChainOrder order, Format format) {
  std::vector<std::string> texts;
  for (const ErrorChainNode* node = chain.head(); node != nullptr; node = node->next()) {
    texts.push_back(format(*node));
  }
  if (order == ChainOrder::kOldestFirst) std::reverse(texts.begin(), texts.end());
  return texts;
}

// Formatters for chainTexts.
// The bare text; "<null>" for a null text.
inline std::string plainText(const ErrorChainNode& node) {
  return node.text().isNull() ? "<null>" : node.text().c_str();
}
// "E: text" for an error, "W: text" for a warning.
inline std::string severityTagged(const ErrorChainNode& node) {
  return std::string(node.isWarning() ? "W: " : "E: ") + node.text().c_str();
}
// The text, with a "WARNING: " prefix for a warning.
inline std::string warningPrefixed(const ErrorChainNode& node) {
  return std::string(node.isWarning() ? "WARNING: " : "") + node.text().c_str();
}

}  // namespace nadlet_test

#endif  // NADLET_TESTS_SUPPORT_TEST_SUPPORT_H
