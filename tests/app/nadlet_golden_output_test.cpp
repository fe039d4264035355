// Whole calibrations whose every printed byte and every byte of the saved
// calibration are pinned: the standard error text (records, costs, synopsis)
// and the written file of nadlet runs on synthetic captures are compared with
// stored expected files, for one worker thread and for several.
//
// With NADLET_WRITE_EXPECTED=1 in the environment the tests write the
// expected files (from a one-thread run) instead of comparing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "samples/generator/sample_capture.h"
#include "tests/app/nadlet_program_test_support.h"
#include "tests/support/test_support.h"

namespace nadlet_golden_output_test {

namespace {

using nadlet_program::nadletPath;
using sample::SampleCapture;
using sample::SampleCaptureOptions;
using sample::SampleIMU;

const char* const kCapturePlaceholder = "<capture>";

std::string expectedPath(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/app/expected/" + name;
}

bool writingExpected() {
  const char* value = std::getenv("NADLET_WRITE_EXPECTED");
  return value != nullptr && std::string(value) == "1";
}

// Every occurrence of from replaced by to.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Runs nadlet with the words and NADLET_THREADS=threads; returns its exit
// status (-1 when it did not exit) and its standard error text.
int runNadlet(const std::vector<std::string>& words, int threads, const std::string& errPath) {
  nadlet_program::Start start;
  start.words = words;
  start.environment = {"NADLET_THREADS=" + std::to_string(threads)};
  start.standardError.path = errPath;
  return nadlet_program::runNadlet(start);
}

struct GoldenCase {
  std::string name;  // expected files <name>.stderr and <name>.nadlet
  SampleCaptureOptions options;
};

void checkAgainstExpected(const GoldenCase& c) {
  ASSERT_TRUE(std::filesystem::exists(nadletPath())) << nadletPath();
  const SampleCapture capture(c.options);
  ASSERT_TRUE(capture.ok());
  const std::string output = capture.path("result.nadlet");
  const std::string errPath = capture.path("stderr.txt");
  const std::string stderrName = expectedPath(c.name + ".stderr");
  const std::string fileName = expectedPath(c.name + ".nadlet");

  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::filesystem::remove(output);
    ASSERT_EQ(runNadlet({capture.projectPath(), output}, threads, errPath), 0);
    const std::string standardError =
        replaceAll(nadlet_test::readFile(errPath), capture.dir(), kCapturePlaceholder);
    const std::string written =
        replaceAll(nadlet_test::readFile(output), capture.dir(), kCapturePlaceholder);
    ASSERT_NE(written, "");
    if (writingExpected()) {
      std::filesystem::create_directories(expectedPath(""));
      nadlet_test::writeFile(stderrName, standardError);
      nadlet_test::writeFile(fileName, written);
      return;
    }
    const std::string expectedError = nadlet_test::readFile(stderrName);
    ASSERT_NE(expectedError, "") << stderrName << " (NADLET_WRITE_EXPECTED=1 writes it)";
    EXPECT_TRUE(standardError == expectedError) << "standard error differs from " << stderrName;
    EXPECT_TRUE(written == nadlet_test::readFile(fileName)) << "saved file differs from " << fileName;
  }
}

// Six markers seen at 100 Hz, one 100 Hz IMU.
TEST(NadletGoldenOutputTest, OneIMUSixMarkersIsByteIdentical) {
  GoldenCase c{"one_imu_six_markers", {}};
  c.options.markerCount = 6;
  c.options.markerRate = 100.0f;
  c.options.duration = 3.0f;
  c.options.imus.push_back(SampleIMU{"A", sample::knownCalibration(0)});
  checkAgainstExpected(c);
}

// Two IMUs at 100 Hz and 125 Hz, four markers seen at 60 Hz.
TEST(NadletGoldenOutputTest, TwoIMUsAreByteIdentical) {
  GoldenCase c{"two_imus_four_markers", {}};
  c.options.markerCount = 4;
  c.options.markerRate = 60.0f;
  c.options.duration = 2.5f;
  c.options.imus.push_back(SampleIMU{"A", sample::knownCalibration(0)});
  c.options.imus.push_back(SampleIMU{"B", sample::knownCalibration(1)});
  checkAgainstExpected(c);
}

}  // namespace

}  // namespace nadlet_golden_output_test
