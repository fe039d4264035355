// The nadlet executable never loses a file that existed before its run: not
// when a save fails (a full disk), not when the estimate is also the output,
// and not when the run is killed at any moment.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/capture/bh_imu_calib.h"
#include "samples/generator/sample_capture.h"
#include "tests/app/nadlet_program_test_support.h"
#include "tests/support/test_support.h"

namespace {

using nadlet_program::startNadlet;
using nadlet_program::waitFor;
using ::testing::HasSubstr;
using sample::SampleCapture;
using sample::SampleIMU;

struct Outcome {
  int status = -1;
  std::string said;  // standard output and error together
};

// Runs nadlet to its end, its output collected through a pipe (which no
// file-size limit touches).
Outcome runNadlet(const std::vector<std::string>& words, std::optional<rlim_t> limit) {
  Outcome outcome;
  int channel[2];
  if (::pipe(channel) != 0) return outcome;
  nadlet_program::Start start;
  start.words = words;
  start.standardOutput.descriptor = channel[1];
  start.standardError.descriptor = channel[1];
  start.fileSizeLimit = limit;
  const pid_t child = startNadlet(start);
  ::close(channel[1]);
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(channel[0], chunk, sizeof chunk)) > 0) {
    outcome.said.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  if (child > 0) outcome.status = waitFor(child);
  return outcome;
}

class NadletInterruptedSaveTest : public nadlet_program::NadletProgramFixture {
 protected:
  // The names in the capture's directory other than the sample's own.
  static std::vector<std::string> strayFiles(const SampleCapture& capture,
                                             const std::vector<std::string>& known) {
    std::vector<std::string> stray;
    for (const std::string& name : nadlet_test::directoryEntries(capture.dir())) {
      bool isKnown = name.rfind("take.", 0) == 0;
      for (const std::string& k : known) isKnown |= name == k;
      if (!isKnown) stray.push_back(name);
    }
    return stray;
  }
};

// The estimate is also the output, and the disk is full: the estimate stays
// as it was and the failure is reported.
TEST_F(NadletInterruptedSaveTest, AFailedSaveOverTheEstimateKeepsTheEstimate) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string estimate =
      capture.writeEstimate("estimate.nadlet", {SampleIMU{"A", sample::knownCalibration(1)}});
  const std::string previous = sample::readFile(estimate);
  ASSERT_FALSE(previous.empty());
  for (const rlim_t limit : {rlim_t{0}, rlim_t{200}}) {
    SCOPED_TRACE(limit);
    const Outcome run =
        runNadlet({"-estimate", estimate, capture.projectPath(), estimate}, limit);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_THAT(run.said, HasSubstr("ERROR: Unable to write " + estimate + "."));
    EXPECT_THAT(run.said, ::testing::Not(HasSubstr("Saved")));
    EXPECT_EQ(sample::readFile(estimate), previous);
    EXPECT_EQ(strayFiles(capture, {"estimate.nadlet"}), std::vector<std::string>{});
  }
}

// A motion output that cannot be written leaves the file that was at its
// path (and the calibration output is then not written at all).
TEST_F(NadletInterruptedSaveTest, AFailedMotionSaveKeepsTheFileAtItsPath) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string motion = capture.path("motion.mot");
  const std::string output = capture.path("result.nadlet");
  nadlet_test::writeFile(motion, "a motion file that must survive\n");
  nadlet_test::writeFile(output, "a calibration that must survive\n");
  const Outcome run =
      runNadlet({"-output_motion", motion, capture.projectPath(), output}, rlim_t{0});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_THAT(run.said, HasSubstr("Unable to save file \"" + motion + "\"."));
  EXPECT_EQ(sample::readFile(motion), "a motion file that must survive\n");
  EXPECT_EQ(sample::readFile(output), "a calibration that must survive\n");
  EXPECT_EQ(strayFiles(capture, {"motion.mot", "result.nadlet"}), std::vector<std::string>{});
}

// SIGTERM or SIGINT at many moments of a run over an existing calibration:
// the file is always the old one or a complete new one; whatever else a
// killed run leaves is a temporary file named as such.
TEST_F(NadletInterruptedSaveTest, AKilledRunLeavesTheOldOrACompleteNewCalibration) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string output =
      capture.writeEstimate("result.nadlet", {SampleIMU{"A", sample::knownCalibration(2)}});
  const std::string previous = sample::readFile(output);
  // Starting from the true calibration keeps each run short.
  const std::string estimate =
      capture.writeEstimate("estimate.nadlet", {SampleIMU{"A", sample::knownCalibration(0)}});
  const std::vector<std::string> words = {"-estimate", estimate, capture.projectPath(), output};

  // One whole run tells how long a run takes here.
  const auto start = std::chrono::steady_clock::now();
  const Outcome full = runNadlet(words, std::nullopt);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(WIFEXITED(full.status));
  ASSERT_THAT(full.said, HasSubstr("Saved " + output));
  const std::string complete = sample::readFile(output);
  ASSERT_NE(complete, previous);

  // Kill points over the whole run, most of them towards its end, where it
  // saves. A sanitized run is some fifteen times slower: fewer points keep
  // the test within seconds.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kEarly = 4;
  constexpr int kLate = 12;
#else
  constexpr int kEarly = 10;
  constexpr int kLate = 30;
#endif
  int replaced = 0;
  int kept = 0;
  for (int i = 0; i < kEarly + kLate; ++i) {
    nadlet_test::writeFile(output, previous);
    const double share = i < kEarly ? 0.9 * i / kEarly : 0.9 + 0.2 * (i - kEarly) / kLate;
    const auto delay = std::chrono::microseconds(static_cast<long>(share * whole.count()));
    nadlet_program::Start start;
    start.words = words;
    const pid_t child = startNadlet(start);
    ASSERT_GT(child, 0);
    struct timespec pause = {static_cast<time_t>(delay.count() / 1000000),
                             static_cast<long>(delay.count() % 1000000) * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    ::kill(child, i % 2 == 0 ? SIGTERM : SIGINT);
    waitFor(child);

    const std::string now = sample::readFile(output);
    SCOPED_TRACE("kill point " + std::to_string(i));
    if (now == previous) {
      ++kept;
    } else {
      // A complete new calibration: it reads back whole, as the full run
      // wrote it.
      EXPECT_EQ(now, complete);
      BhIMUCalibData data;
      EXPECT_TRUE(data.read(output.c_str(), nullptr));
      ++replaced;
    }
    for (const std::string& name : strayFiles(capture, {"result.nadlet", "estimate.nadlet"})) {
      EXPECT_EQ(name.rfind(".result.nadlet.tmp-", 0), 0u) << name;
      std::filesystem::remove(capture.path(name));
    }
  }
  // A kill at the very start always finds the old file; how many later
  // kills came after the save depends on the machine's load.
  EXPECT_GT(kept, 0);
  RecordProperty("replaced", replaced);
}

}  // namespace
