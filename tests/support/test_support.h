// Small helpers that every test suite needs: whole-file reads and writes,
// scratch directories, scoped process environment variables and the texts of
// an error chain as a list.
//
// Header only and free of GoogleTest, so that fuzz targets may use it too.
// Suites keep their own wording of chain listings (labels, order) by passing
// a formatter to chainTexts.
#ifndef NADLET_TESTS_SUPPORT_TEST_SUPPORT_H
#define NADLET_TESTS_SUPPORT_TEST_SUPPORT_H

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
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

// A test program starts as from a terminal, whatever it runs under: a
// background job of a shell ignores SIGINT, and the children that tests end
// by a signal would inherit that and run on. Set once, before any test.
inline const bool kInterruptSignalsRestored = [] {
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, SIG_DFL);
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&interrupts, sig);
  ::sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
  return true;
}();

// Runs `run` (returning a std::string) in a forked child process after
// `prepare` (returning false when the child cannot be set up) and answers
// the text `run` returned: nothing when the child could not be prepared or
// did not end normally.
template <class Prepare, class Run>
std::optional<std::string> runInChildProcess(Prepare prepare, Run run) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (!prepare()) ::_exit(2);
    const std::string text = run();
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(channel[1], text.data() + sent, text.size() - sent);
      if (n <= 0) ::_exit(3);
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  if (child < 0) {
    ::close(channel[0]);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(channel[0], chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

// Runs `run` (returning a std::string) in a child process whose files may
// grow to at most `limit` bytes, as on a full disk: SIGXFSZ is ignored there,
// so a write past the limit fails with EFBIG. Answers the text `run`
// returned, or nothing when the child did not end normally.
template <class Run>
std::optional<std::string> runWithFileSizeLimit(rlim_t limit, Run run) {
  return runInChildProcess(
      [limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight;
        ::getrlimit(RLIMIT_FSIZE, &tight);
        tight.rlim_cur = limit;
        return ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
      },
      run);
}

// The outcome of a save as one text: "true" or "false", then "|" and each
// message of the chain, oldest first.
inline std::string saveOutcome(bool result, const ErrorChain& chain) {
  std::vector<std::string> newestFirst;
  for (const ErrorChainNode* node = chain.head(); node != nullptr; node = node->next()) {
    newestFirst.push_back(node->text().isNull() ? "<null>" : node->text().c_str());
  }
  std::string text = result ? "true" : "false";
  for (auto m = newestFirst.rbegin(); m != newestFirst.rend(); ++m) text += "|" + *m;
  return text;
}

// The outcome of a failed save with these messages, oldest first; every
// "%s" in them stands for path.
inline std::string failedSaveOutcome(const std::vector<std::string>& messages,
                                     const std::string& path) {
  std::string text = "false";
  for (std::string m : messages) {
    for (std::size_t at; (at = m.find("%s")) != std::string::npos;) m.replace(at, 2, path);
    text += "|" + m;
  }
  return text;
}

// Text lines that compress, but not to nothing (a pseudo-random sequence).
inline std::string textPayload(int lines) {
  std::string text;
  std::uint32_t state = 12345;
  for (int i = 0; i < lines; ++i) {
    state = state * 1103515245u + 12345u;
    text += "frame " + std::to_string(i) + " " + std::to_string(state % 100000) + "\n";
  }
  return text;
}

// The names in a directory, sorted ("." and ".." left out).
inline std::vector<std::string> directoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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

// The chain's messages newest first, each tagged with its severity.
inline std::vector<std::string> messages(const ErrorChain& chain) {
  return chainTexts(chain, ChainOrder::kNewestFirst, severityTagged);
}

// What the stream holds from where reading stopped, its state cleared first.
inline std::string restOfStream(std::istream& in) {
  in.clear();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stream buffer that hands out its text a few bytes at a time, so that
// numbers and binary fields cross the end of the get area.
class TrickleBuf : public std::streambuf {
 public:
  TrickleBuf(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}

 protected:
  int_type underflow() override {
    if (pos_ >= text_.size()) return traits_type::eof();
    const std::size_t n = std::min(step_, text_.size() - pos_);
    char* begin = text_.data() + pos_;
    setg(begin, begin, begin + n);
    pos_ += n;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string text_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// Handing out one character per call without any get area.
class UnbufferedBuf : public std::streambuf {
 public:
  explicit UnbufferedBuf(std::string text) : text_(std::move(text)) {}

 protected:
  int_type underflow() override {
    return pos_ < text_.size() ? traits_type::to_int_type(text_[pos_]) : traits_type::eof();
  }
  int_type uflow() override {
    return pos_ < text_.size() ? traits_type::to_int_type(text_[pos_++]) : traits_type::eof();
  }
  int_type pbackfail(int_type c) override {
    if (pos_ == 0) return traits_type::eof();
    --pos_;
    return c;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

}  // namespace nadlet_test

#endif  // NADLET_TESTS_SUPPORT_TEST_SUPPORT_H
