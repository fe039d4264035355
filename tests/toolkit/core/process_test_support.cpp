/*
 * Helpers for tests that run other processes: a temporary directory that removes itself,
 * executable copies of one script under chosen names, a wait for a file to appear, and a search
 * for pipes by process id.
 */
#include "tests/toolkit/core/process_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace process_test {

ScratchDir::ScratchDir() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/nadlet-process-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = made != nullptr ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  // "/tmp" is the fallback after a failed mkdtemp; without this return the whole directory would
  // be removed.
  if (path_ == "/tmp") return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

StandinCommands::StandinCommands(const std::vector<std::string>& names) {
  const std::string script = readFile(NADLET_TEST_DATA_DIR "/process/standin.sh");
  for (const std::string& name : names) {
    const std::string target = dir_.file(name);
    writeFile(target, script);
    ::chmod(target.c_str(), 0755);
  }
}

bool waitForFile(const std::string& path) {
  // Up to 400 pauses of 50 ms, about 20 seconds. The file only has to exist; its content may still
  // be incomplete.
  for (int i = 0; i < 400; ++i) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> pipesOfThisProcess() { return pipesOfProcess(::getpid()); }

std::vector<std::string> pipesOfProcess(int pid) {
  // The dot keeps process 23 from matching a name that ends in ".123".
  const std::string suffix = "." + std::to_string(pid);
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/var/tmp")) {
    const std::string name = entry.path().filename().string();
    // The size test comes before the subtraction, which would wrap around for a shorter name.
    const bool ours = (name.rfind("compifstream", 0) == 0 || name.rfind("compofstream", 0) == 0) &&
                      name.size() > suffix.size() &&
                      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (ours) found.push_back(entry.path().string());
  }
  return found;
}

std::vector<std::string> messagesOf(const ErrorChain& chain) {
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kNewestFirst,
                                 nadlet_test::plainText);
}

}  // namespace process_test
