// The nadlet executable never loses a file that existed before its run: not
// when a save fails (a full disk), not when the estimate is also the output,
// not when an input fails its check, and not when the run is killed at any
// moment; a signal that ends it leaves no temporary file.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/capture/bh_imu_calib.h"
#include "samples/generator/sample_capture.h"
#include "tests/app/nadlet_program_test_support.h"
#include "tests/support/test_support.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/error_chain.h"

namespace nadlet_interrupted_save_test {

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

// Under a file-size limit, with SIGXFSZ at its default action, the save's
// first write past the limit fails instead of ending the process: the run
// ends normally with the save's message above the system's reason, the old
// files stay byte for byte and no temporary file stays. The motion save and
// the calibration save alike.
TEST_F(NadletInterruptedSaveTest, AFileSizeLimitFailsTheSaveWithTheSystemsReason) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string motion = capture.path("motion.mot");
  const std::string output = capture.path("result.nadlet");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string ending;
  };
  const std::vector<Case> cases = {
      {"calibration", {capture.projectPath(), output},
       "ERROR: Unable to write " + output + ".\n       File too large\n\n"},
      {"motion", {"-output_motion", motion, capture.projectPath(), output},
       "ERROR: Unable to save file \"" + motion + "\".\n       File too large\n\n"},
  };
  for (const Case& c : cases) {
    for (const rlim_t limit : {rlim_t{0}, rlim_t{100}}) {
      SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(limit));
      nadlet_test::writeFile(motion, "a motion file that must survive\n");
      nadlet_test::writeFile(output, "a calibration that must survive\n");
      const Outcome run = runNadlet(c.words, limit);
      ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
      EXPECT_EQ(WEXITSTATUS(run.status), 0);
      EXPECT_THAT(run.said, ::testing::EndsWith(c.ending));
      EXPECT_THAT(run.said, ::testing::Not(HasSubstr("Saved")));
      EXPECT_EQ(sample::readFile(motion), "a motion file that must survive\n");
      EXPECT_EQ(sample::readFile(output), "a calibration that must survive\n");
      EXPECT_EQ(strayFiles(capture, {"motion.mot", "result.nadlet"}), std::vector<std::string>{});
    }
  }
}

// SIGTERM or SIGINT at many moments of a run over an existing calibration:
// the file is always the old one or a complete new one, and nothing else is
// left.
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
    // The signal's handler removed any temporary file.
    EXPECT_EQ(strayFiles(capture, {"result.nadlet", "estimate.nadlet"}),
              std::vector<std::string>{});
  }
  // A kill at the very start always finds the old file; how many later
  // kills came after the save depends on the machine's load.
  EXPECT_GT(kept, 0);
  RecordProperty("replaced", replaced);
}

// The environment that preloads the fsync stand-in, which holds the first
// sync of a run and names the synced file in marker.
std::vector<std::string> holdingTheSync(const std::string& marker) {
  std::vector<std::string> environment = {"LD_PRELOAD=" NADLET_HOLD_FSYNC_LIBRARY,
                                          "NADLET_HOLD_FSYNC=" + marker};
#if defined(__SANITIZE_ADDRESS__)
  // The stand-in is loaded before the sanitizer's runtime.
  const char* options = std::getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                        ":verify_asan_link_order=0");
#endif
  return environment;
}

// Waits until the file exists or the child has ended; false when it never
// appeared.
bool waitForFileOf(pid_t child, const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return false;
    ::usleep(10000);
  }
  return false;
}

// SIGHUP, SIGINT or SIGTERM while the calibration's temporary file is
// written whole and being synced (the sync held): the run ends by the
// signal, the temporary file is gone and the old calibration stays byte for
// byte, its mode too.
TEST_F(NadletInterruptedSaveTest, ASignalDuringTheSyncLeavesTheOldCalibrationAndNoTemporary) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string output =
      capture.writeEstimate("result.nadlet", {SampleIMU{"A", sample::knownCalibration(2)}});
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  const std::string previous = sample::readFile(output);
  const std::string estimate =
      capture.writeEstimate("estimate.nadlet", {SampleIMU{"A", sample::knownCalibration(0)}});
  const std::vector<std::string> words = {"-estimate", estimate, capture.projectPath(), output};
  // What a whole run writes, into another file.
  const std::string reference = capture.path("reference.nadlet");
  ASSERT_THAT(runNadlet({"-estimate", estimate, capture.projectPath(), reference}, std::nullopt)
                  .said,
              HasSubstr("Saved " + reference));
  const std::string complete = sample::readFile(reference);
  const nadlet_test::ScratchDir markers("/tmp/nadlet_interrupted_save_test.");
  ASSERT_TRUE(markers.valid());

  for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const std::string marker = markers.file("held" + std::to_string(sig));
    nadlet_program::Start start;
    start.words = words;
    start.environment = holdingTheSync(marker);
    const pid_t child = startNadlet(start);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitForFileOf(child, marker));
    // Held at the sync of the temporary file, which holds the whole text.
    const std::string temporary = sample::readFile(marker);
    EXPECT_EQ(temporary.rfind(capture.path(".result.nadlet.tmp-"), 0), 0u) << temporary;
    EXPECT_EQ(sample::readFile(temporary), complete);
    struct stat info;
    ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    ::kill(child, sig);
    const int status = waitFor(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(sample::readFile(output), previous);
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(strayFiles(capture, {"result.nadlet", "estimate.nadlet", "reference.nadlet"}),
              std::vector<std::string>{});
  }
}

// Compressed raw data that fails gzip's check at its end (a wrong CRC before
// blank lines the reader never needs, or the 8-byte trailer cut off) fails
// the run; the previous calibration and the inputs stay byte for byte.
TEST_F(NadletInterruptedSaveTest, CompressedRawDataThatFailsItsCheckFailsTheRun) {
  sample::SampleCaptureOptions options = oneIMU(0.3f);
  options.compressed = true;
  const SampleCapture capture(options);
  const std::string raw = capture.path("take.raw.gz");
  // The raw data, followed by blank lines, compressed whole.
  std::string text;
  {
    ErrorChain chain;
    BtCompIFStream in(raw.c_str(), &chain);
    ASSERT_TRUE(in.good());
    std::getline(in, text, '\0');
  }
  {
    ErrorChain chain;
    BtCompOFStream out(raw.c_str(), &chain);
    out << text << "\n\n\n";
    out.close();
    ASSERT_FALSE(out.fail());
  }
  const std::string whole = sample::readFile(raw);
  const std::string output =
      capture.writeEstimate("result.nadlet", {SampleIMU{"A", sample::knownCalibration(2)}});
  const std::string previous = sample::readFile(output);
  std::string wrongCrc = whole;
  wrongCrc[wrongCrc.size() - 8] = static_cast<char>(wrongCrc[wrongCrc.size() - 8] ^ 0xff);
  const struct {
    std::string bytes;
    const char* said;
  } damages[] = {
      {wrongCrc, "invalid compressed data--crc error"},
      {whole.substr(0, whole.size() - 8), "unexpected end of file"},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.said);
    nadlet_test::writeFile(raw, damage.bytes);
    std::map<std::string, std::string> inputs;
    for (const std::string& name : nadlet_test::directoryEntries(capture.dir())) {
      inputs[name] = sample::readFile(capture.path(name));
    }
    const Outcome run = runNadlet({capture.projectPath(), output}, std::nullopt);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    ErrorChain expected;
    expected.pushError(BtStr(("gzip: " + raw + ": " + damage.said).c_str()));
    expected.pushError(BtStr(("Command 'gunzip' for '" + raw + "' ended with exit status 1.").c_str()));
    expected.pushError(BtStr(("Unable to decompress " + raw + ".").c_str()));
    std::ostringstream printed;
    printErrors(&expected, printed);
    EXPECT_EQ(run.said, "Reading Marker locals\nReading Marker frames\n" + printed.str());
    EXPECT_EQ(sample::readFile(output), previous);
    for (const auto& [name, bytes] : inputs) {
      EXPECT_EQ(sample::readFile(capture.path(name)), bytes) << name;
    }
    EXPECT_EQ(strayFiles(capture, {"result.nadlet"}), std::vector<std::string>{});
  }
}

}  // namespace

}  // namespace nadlet_interrupted_save_test
