// The survey: calibrates generated captures of named families, several
// seeds each, with a nadlet program given by its path, and tells per family
// how the saved calibrations lie against the truth the captures were made
// from, and why runs were refused.
//
//   survey --nadlet <program> [--family <glob>]... [--seeds <n>] [--jobs <n>]
//          [--keep <directory>] [--summary]
//   survey --list [--family <glob>]...
//
// --family   only the families whose names match one of the globs (fnmatch;
//            "walk/*" is every walking family); default: every family
// --seeds    seeds 1 to n of each family (default 6)
// --jobs     nadlet runs side by side, each with NADLET_THREADS=1 (default 4)
// --keep     captures (and the calibrations found) are written under the
//            directory, <family>/seed<n> with each '/' of the family's name
//            as '_', and kept; default: a temporary directory, removed
// --summary  only the summary line and the families that fail
// --list     prints the families' names and what each should end in
//
// Verdicts per run: "within" the sample's tolerances (as make_sample_capture
// --compare judges), "near" (within 1°, 1 cm and 5 ms), "off" (within 10°,
// 5 cm and 50 ms), "wrong" (beyond those, or any save of faulty data),
// "refused" (nothing saved) and "broken" (a crash, a hang, a nonzero exit
// status or a saved file that does not read back). A run of several IMUs
// takes its worst IMU's verdict.
//
// Exit status 0 when no family fails, 1 when one does (a wrong save, a broken
// run, or a refusal in a family whose right data must be saved), 2 for a bad
// command line.

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/survey/families.h"
#include "bench/survey/family_tally.h"
#include "bench/survey/nadlet_run.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr double kRunTimeLimitSeconds = 900.0;

struct Settings {
  std::string nadlet;
  std::vector<std::string> globs;
  int seeds = 6;
  int jobs = 4;
  std::string keep;
  bool summaryOnly = false;
  bool list = false;
};

void printUsage() {
  std::cerr << "Usage: survey --nadlet <program> [--family <glob>]... [--seeds <n>] [--jobs <n>]\n"
               "              [--keep <directory>] [--summary]\n"
               "       survey --list [--family <glob>]...\n";
}

std::optional<int> positiveNumber(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1000) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<Settings> parseCommandLine(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--list") {
      settings.list = true;
    } else if (word == "--summary") {
      settings.summaryOnly = true;
    } else if (word == "--nadlet" && hasValue) {
      settings.nadlet = argv[++i];
    } else if (word == "--family" && hasValue) {
      settings.globs.emplace_back(argv[++i]);
    } else if (word == "--keep" && hasValue) {
      settings.keep = argv[++i];
    } else if ((word == "--seeds" || word == "--jobs") && hasValue) {
      const std::optional<int> value = positiveNumber(argv[++i]);
      if (!value) return std::nullopt;
      (word == "--seeds" ? settings.seeds : settings.jobs) = *value;
    } else {
      return std::nullopt;
    }
  }
  if (!settings.list && settings.nadlet.empty()) return std::nullopt;
  // The runs start in their captures' directories.
  std::error_code ignored;
  if (!settings.nadlet.empty()) settings.nadlet = std::filesystem::absolute(settings.nadlet, ignored);
  if (!settings.keep.empty()) settings.keep = std::filesystem::absolute(settings.keep, ignored);
  return settings;
}

bool selected(const survey::Family& family, const std::vector<std::string>& globs) {
  if (globs.empty()) return true;
  return std::any_of(globs.begin(), globs.end(), [&family](const std::string& glob) {
    return fnmatch(glob.c_str(), family.name.c_str(), 0) == 0;
  });
}

// One run: a family's capture at one seed.
struct Task {
  std::size_t family;
  int seed;
  double weight;  // the longer and the more IMUs, the earlier it starts
};

// Runs the tasks side by side and fills in their families' tallies.
class SurveyRunner {
 public:
  SurveyRunner(const Settings& settings, const std::vector<survey::Family>& families,
               std::string workDirectory)
      : settings_(settings), families_(families), work_(std::move(workDirectory)) {}

  std::vector<survey::FamilyTally> run(std::vector<Task> tasks) {
    std::sort(tasks.begin(), tasks.end(),
              [](const Task& a, const Task& b) { return a.weight > b.weight; });
    std::vector<survey::FamilyTally> tallies;
    for (const survey::Family& family : families_) tallies.emplace_back(family);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    const auto worker = [&] {
      for (std::size_t i = next++; i < tasks.size(); i = next++) {
        const Task& task = tasks[i];
        survey::RunRecord record = runOne(task, i);
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          tallies[task.family].add(record);
        }
        const std::size_t finished = ++done;
        if (finished % 50 == 0 || finished == tasks.size()) {
          std::fprintf(stderr, "survey: %zu of %zu runs done\n", finished, tasks.size());
        }
      }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < settings_.jobs; ++j) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
    return tallies;
  }

 private:
  std::string captureDirectory(const Task& task, std::size_t index) const {
    if (settings_.keep.empty()) return work_ + "/" + std::to_string(index);
    std::string name = families_[task.family].name;
    std::replace(name.begin(), name.end(), '/', '_');
    return settings_.keep + "/" + name + "/seed" + std::to_string(task.seed);
  }

  survey::RunRecord runOne(const Task& task, std::size_t index) {
    const survey::Family& family = families_[task.family];
    const std::string directory = captureDirectory(task, index);
    const sample::SampleCaptureOptions options = survey::runOptions(family, task.seed, directory);
    std::string project;
    {
      // The generator and the calibration reader run one at a time.
      const std::lock_guard<std::mutex> lock(mutex_);
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
      const sample::SampleCapture capture(options);
      if (!capture.ok()) return survey::RunRecord::broken("the capture could not be written");
      project = capture.projectPath();
    }
    const std::string output = directory + "/found.nadlet";
    const survey::RunOutcome outcome = survey::runNadlet(
        settings_.nadlet, project, output, directory + "/nadlet.log", kRunTimeLimitSeconds);
    survey::RunRecord record;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      record = survey::judgeRun(family, options, outcome, output);
    }
    if (settings_.keep.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    }
    return record;
  }

  const Settings& settings_;
  const std::vector<survey::Family>& families_;
  const std::string work_;
  std::mutex mutex_;
};

std::string temporaryWorkDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string root = tmp && *tmp ? tmp : "/tmp";
  return root + "/nadlet_survey_" + std::to_string(::getpid());
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Settings> settings = parseCommandLine(argc, argv);
  if (!settings) {
    printUsage();
    return 2;
  }
  std::vector<survey::Family> families;
  for (survey::Family& family : survey::allFamilies()) {
    if (selected(family, settings->globs)) families.push_back(std::move(family));
  }
  if (settings->list) {
    for (const survey::Family& family : families) {
      std::printf("%-40s %s\n", family.name.c_str(), survey::expectationName(family.expectation));
    }
    return 0;
  }
  if (families.empty()) {
    std::cerr << "survey: no family matches.\n";
    return 2;
  }
  if (::access(settings->nadlet.c_str(), X_OK) != 0) {
    std::cerr << "survey: " << settings->nadlet << " is not an executable program.\n";
    return 2;
  }

  std::vector<Task> tasks;
  for (std::size_t f = 0; f < families.size(); ++f) {
    const sample::SampleCaptureOptions& options = families[f].options;
    const double weight = options.duration * static_cast<double>(options.imus.size());
    for (int seed = 1; seed <= settings->seeds; ++seed) tasks.push_back(Task{f, seed, weight});
  }
  const std::string work = temporaryWorkDirectory();
  const auto start = std::chrono::steady_clock::now();
  SurveyRunner runner(*settings, families, work);
  const std::vector<survey::FamilyTally> tallies = runner.run(std::move(tasks));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);

  survey::printTable(tallies, settings->summaryOnly, std::cout);
  const bool failed = survey::printSummary(tallies, settings->seeds, seconds, settings->nadlet,
                                           std::cout);
  return failed ? 1 : 0;
}
