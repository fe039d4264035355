// The program as a whole: the nadlet executable run on a synthetic capture.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/capture/bh_imu_calib.h"
#include "samples/generator/sample_capture.h"
#include "tests/app/nadlet_program_test_support.h"
#include "tests/support/test_support.h"

namespace nadlet_program_test {

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using sample::SampleCapture;

struct ProgramResult {
  int exitStatus = -1;
  std::string standardOutput;
  std::string standardError;
};

// Runs nadlet with the words and the process environment with the given
// NAME=value entries replacing their namesakes (NAME alone: removed), in the
// directory given (empty: this process's); its two output streams go to
// files in scratchDir.
ProgramResult runNadlet(const std::vector<std::string>& words, const std::string& scratchDir,
                        const std::vector<std::string>& environment = {},
                        const std::string& directory = "") {
  const std::string outPath = scratchDir + "/stdout.txt";
  const std::string errPath = scratchDir + "/stderr.txt";
  nadlet_program::Start start;
  start.words = words;
  start.environment = environment;
  start.directory = directory;
  start.standardOutput.path = outPath;
  start.standardError.path = errPath;
  ProgramResult result;
  result.exitStatus = nadlet_program::runNadlet(start);
  result.standardOutput = sample::readFile(outPath);
  result.standardError = sample::readFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

class NadletProgramTest : public nadlet_program::NadletProgramFixture {
 protected:

  static void expectKnownCalibration(const std::string& path) {
    BhIMUCalibData data;
    ASSERT_TRUE(data.read(path.c_str(), nullptr)) << path;
    ASSERT_EQ(data.count(), 1);
    EXPECT_STREQ(data.imus()[0].name.c_str(), "A");
    const sample::CalibrationDifference d =
        sample::difference(data.imus()[0].calibration, sample::knownCalibration(0));
    EXPECT_LT(d.baseRotation, 0.005f);
    EXPECT_LT(d.worldRotation, 0.005f);
    EXPECT_LT(d.baseTranslation, 0.05f);
    EXPECT_LT(d.worldTranslation, 0.05f);
    EXPECT_LT(d.frameRate, 0.1f);
    EXPECT_LT(d.timeOffset, 0.001f);
  }
};

TEST_F(NadletProgramTest, CalibratesTheSampleCaptureAndSavesTheCalibration) {
  const SampleCapture capture(oneIMU(1.5f));
  const std::string output = capture.path("result.nadlet");

  const ProgramResult result = runNadlet({capture.projectPath(), output}, capture.dir());

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_THAT(result.standardError,
              StartsWith("Reading Marker locals\nReading Marker frames\ncalculated_imu_rate: 100\n"
                         "Calibrating A using optical data.\ncalculated_marker_rate: 60\n"
                         "estimate {\n"));
  EXPECT_THAT(result.standardError, HasSubstr("\n\nA:\n  rotation error: "));
  EXPECT_THAT(result.standardError, EndsWith("\n\nSaved " + output + "\n"));
  EXPECT_THAT(result.standardError, ::testing::Not(HasSubstr("ERROR")));
  expectKnownCalibration(output);
}

// Without an output path the calibration goes to the calibration directory
// of the data directory; a given body needs no problem setup.
TEST_F(NadletProgramTest, SavesIntoTheCalibrationDirectoryByDefault) {
  const SampleCapture capture(oneIMU(1.5f));
  std::filesystem::remove(capture.path("take.psf"));
  const std::string dataDir = capture.path("data");
  std::filesystem::create_directories(dataDir + "/calib");
  const std::string output = dataDir + "/calib/take.nadlet";

  const ProgramResult result =
      runNadlet({"-body", "hips", "-no_frame_number_compensation", capture.projectPath()},
                capture.dir(), {"QUARN_DATA_DIR=" + dataDir});

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.standardError, EndsWith("\n\nSaved " + output + "\n"));
  expectKnownCalibration(output);
}

// The common workflow: a run of every IMU saves A and B to the default
// output; a run of A alone would replace that file with one unnamed
// calibration, so it stops before reading any data and keeps the file; to
// an output of its own it saves.
TEST_F(NadletProgramTest, AOneIMURunKeepsTheDefaultOutputOfSeveralIMUs) {
  sample::SampleCaptureOptions options = oneIMU(1.5f);
  options.imus.push_back(sample::SampleIMU{"B", sample::knownCalibration(1)});
  const SampleCapture capture(options);
  const std::string dataDir = capture.path("data");
  std::filesystem::create_directories(dataDir + "/calib");
  const std::string output = dataDir + "/calib/take.nadlet";
  const std::vector<std::string> environment = {"QUARN_DATA_DIR=" + dataDir};
  ASSERT_THAT(runNadlet({capture.projectPath()}, capture.dir(), environment).standardError,
              EndsWith("\n\nSaved " + output + "\n"));
  const std::string both = nadlet_test::readFile(output);
  const std::vector<std::string> calibrations = nadlet_test::directoryEntries(dataDir + "/calib");

  const ProgramResult refused =
      runNadlet({"-imu", "A", capture.projectPath()}, capture.dir(), environment);

  EXPECT_EQ(refused.exitStatus, 0);
  std::string unwrapped = refused.standardError;  // the lines as one, wherever the path ends
  for (std::size_t at; (at = unwrapped.find("\n       ")) != std::string::npos;) {
    unwrapped.replace(at, 8, " ");
  }
  EXPECT_EQ(unwrapped, "\n\nERROR: The output " + output +
                           " holds the calibrations of other IMUs (B), which a one-IMU save "
                           "would drop.\n\n");
  EXPECT_EQ(nadlet_test::readFile(output), both);
  EXPECT_EQ(nadlet_test::directoryEntries(dataDir + "/calib"), calibrations);

  const std::string own = capture.path("a.nadlet");
  EXPECT_THAT(runNadlet({"-imu", "A", capture.projectPath(), own}, capture.dir(), environment)
                  .standardError,
              EndsWith("\n\nSaved " + own + "\n"));
  EXPECT_EQ(nadlet_test::readFile(output), both);
}

// IMU data that is a directory or a FIFO without a writer ends the run with
// a message naming it (no abort from a failed read, no wait on the FIFO).
TEST_F(NadletProgramTest, IMUDataThatIsNoRegularFileEndsTheRunWithAMessage) {
  const SampleCapture capture(oneIMU(1.5f));
  const std::string imuData = capture.path("take.imu");
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    std::filesystem::remove_all(imuData);
    if (fifo) {
      ASSERT_EQ(::mkfifo(imuData.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(imuData);
    }
    const ProgramResult result =
        runNadlet({capture.projectPath(), capture.path("result.nadlet")}, capture.dir());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.standardError,
                EndsWith("\n\nERROR: Error reading IMU Frames.\n       Couldn't open " + imuData +
                         ".\n       " + imuData +
                         (fifo ? " is not a regular file." : " is a directory.") + "\n\n"));
    EXPECT_FALSE(std::filesystem::exists(capture.path("result.nadlet")));
  }
}

// A project path that does not open while it holds references to unset
// variables: beneath the open failure, one line per unset variable in the
// order of the path. The problem setup's path is made from the raw data's
// against the current directory, here the root.
TEST_F(NadletProgramTest, AnOpenFailureNamesTheUnsetVariablesOfThePath) {
  const SampleCapture capture(oneIMU(1.5f));
  const std::vector<std::string> unset = {"QUARN_DATA_DIR", "CAPTURES", "TAKE"};
  // The project with the stored path (plus the extension) in the tagged entry,
  // or in the five entries of the sample's project for the empty tag, and the
  // capture's files in the others; an IMU entry only when tagged.
  auto project = [&](const std::string& tag, const std::string& storedPath) {
    const std::pair<std::string, std::string> entries[] = {
        {"PROBLEM_DEF", "pdf"}, {"BODY_DEF", "bdf"},    {"RAW_DATA", "raw"},
        {"GLOB_IDS", "gid"},    {"CALIBRATION", "cal"}, {"IMU", "imu"}};
    std::string text = "Kel Project File\nv3.00\n";
    for (const auto& [entry, extension] : entries) {
      if (tag == entry || (tag.empty() && entry != "IMU")) {
        text += entry + ": " + storedPath + "." + extension + "\n";
      } else if (entry != "IMU") {
        text += entry + ": " + capture.path("take." + extension) + "\n";
      }
    }
    return text;
  };
  struct Case {
    std::string tag;  // the entry given the stored path; empty: every entry
    std::string storedPath;
    std::string standardError;
  };
  const std::vector<Case> cases = {
      {"", "$QUARN_DATA_DIR/capture/session1/take1",
       "\n\nERROR: Unable to open \"/$QUARN_DATA_DIR/capture/session1/take1.psf\".\n"
       "       File does not exist.\n"
       "       The variable QUARN_DATA_DIR is not set.\n\n"},
      {"CALIBRATION", "$CAPTURES/$TAKE/$CAPTURES/take",
       "Reading Marker locals\nReading Marker frames\n"
       "\n\nERROR: Cannot open calibration file '$CAPTURES/$TAKE/$CAPTURES/take.cal'.\n"
       "       The variable CAPTURES is not set.\n"
       "       The variable TAKE is not set.\n\n"},
      {"IMU", "$QUARN_DATA_DIR/take",
       "\n\nERROR: Error reading IMU Frames.\n"
       "       Couldn't open $QUARN_DATA_DIR/take.imu.\n"
       "       The variable QUARN_DATA_DIR is not set.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedPath);
    const std::string projectPath = capture.path("stored.prj");
    nadlet_test::writeFile(projectPath, project(c.tag, c.storedPath));
    const ProgramResult result =
        runNadlet({projectPath, capture.path("result.nadlet")}, capture.dir(), unset, "/");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.standardError);
  }
}

// The project's stream file is missing because its path refers to unset
// variables: the run goes on without stream timing and, having no estimate
// either, stops; beneath that, one line per unset variable in the order of
// the path.
TEST_F(NadletProgramTest, AMissingStreamFileNamesTheUnsetVariablesOfItsPath) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string project = nadlet_test::readFile(capture.projectPath());
  const std::string output = capture.path("result.nadlet");
  nadlet_test::writeFile(output, "a calibration that must survive\n");
  struct Case {
    std::string stream;
    std::vector<std::string> words;
    std::string standardError;
  };
  const std::string reading = "Reading Marker locals\nReading Marker frames\n";
  const std::string stopped =
      "\n\nERROR: No stream file was specified and no estimate was given.\n";
  const std::vector<Case> cases = {
      {"$NOPE/take.str", {capture.projectPath(), output},
       "Missing file $NOPE/take.str\n" + reading + stopped +
           "       The variable NOPE is not set.\n\n"},
      {"$ALSO/$NOPE/$ALSO/take.str", {"-imu", "A", capture.projectPath(), output},
       "Missing file $ALSO/$NOPE/$ALSO/take.str\n" + reading + stopped +
           "       The variable ALSO is not set.\n"
           "       The variable NOPE is not set.\n\n"},
      {capture.dir() + "/missing.str", {capture.projectPath(), output},
       "Missing file " + capture.dir() + "/missing.str\n" + reading + stopped + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    nadlet_test::writeFile(capture.projectPath(), project + "STREAM: " + c.stream + "\n");

    const ProgramResult result = runNadlet(c.words, capture.dir(), {"NOPE", "ALSO"});

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(nadlet_test::readFile(output), "a calibration that must survive\n");
  }
}

using nadlet_program::kUsage;

// Every path below a directory, with its size (0 for a directory).
std::vector<std::pair<std::string, std::uintmax_t>> listing(const std::string& dir) {
  std::vector<std::pair<std::string, std::uintmax_t>> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    entries.emplace_back(entry.path().string(), entry.is_regular_file() ? entry.file_size() : 0);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// An option's word where the project or the output stands is refused with
// the usage before anything is read or written; the help words print the
// usage.
TEST_F(NadletProgramTest, OptionWordsOutOfPlaceAreRefusedAndHelpPrintsTheUsage) {
  const SampleCapture capture(oneIMU(1.5f));
  const std::string dataDir = capture.path("data");
  std::filesystem::create_directories(dataDir + "/calib");
  const std::string project = capture.projectPath();
  const std::string optionsGoFirst = "Options go before <project>.\n";
  auto needsValue = [](const std::string& option) {
    return "The option " + option + " needs a value, and options go before <project>.\n" +
           kUsage;
  };
  struct Case {
    std::vector<std::string> words;
    std::string standardError;
  };
  const std::vector<Case> cases = {
      {{project, "-imu"}, needsValue("-imu")},
      {{"-imu"}, needsValue("-imu")},
      {{"-body", "hips", project, "-estimate"}, needsValue("-estimate")},
      {{project, "-output_motion"}, needsValue("-output_motion")},
      {{project, "-no_frame_number_compensation"}, optionsGoFirst + kUsage},
      {{project, "-imu", "A"}, "Too many arguments given.\n" + optionsGoFirst},
      {{project, "out.nadlet", "-no_frame_number_compensation"},
       "Too many arguments given.\n" + optionsGoFirst},
      {{"-h"}, kUsage},
      {{"-help"}, kUsage},
      {{"--help"}, kUsage},
      {{"-h", project}, kUsage},
      {{project, "--help"}, kUsage},
      {{project, "-h"}, kUsage},
  };
  const auto before = listing(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const ProgramResult result =
        runNadlet(c.words, capture.dir(), {"QUARN_DATA_DIR=" + dataDir}, capture.dir());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(listing(capture.dir()), before);
  }
}

// Every file of the capture's directory with its bytes.
std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : nadlet_test::directoryEntries(dir)) {
    files[name] = nadlet_test::readFile(dir + "/" + name);
  }
  return files;
}

// A run refused for a fault of one input file says which file or which IMU
// is at fault, and leaves every file as it was: the inputs, the old output,
// and nothing beside them.
TEST_F(NadletProgramTest, ARefusedRunNamesTheFileOrIMUAtFault) {
  struct Case {
    const char* name;
    bool twoIMUs;
    std::function<void(const SampleCapture&)> spoil;
    std::function<std::string(const SampleCapture&)> ending;
  };
  // The first frame line of take.imu (the third line), spoiled by edit.
  const auto editFirstIMULine = [](const SampleCapture& capture,
                                   const std::function<void(std::string&)>& edit) {
    std::string text = nadlet_test::readFile(capture.path("take.imu"));
    const std::size_t start = text.find("---\n") + 4;
    std::string line = text.substr(start, text.find('\n', start) - start);
    const std::size_t length = line.size();
    edit(line);
    text.replace(start, length, line);
    nadlet_test::writeFile(capture.path("take.imu"), text);
  };
  const std::vector<Case> cases = {
      {"an IMU of the stream timing without IMU data", true,
       [](const SampleCapture& capture) {
         std::string kept;
         std::istringstream lines(nadlet_test::readFile(capture.path("take.imu")));
         for (std::string line; std::getline(lines, line);) {
           if (line.rfind("B:", 0) != 0) kept += line + "\n";
         }
         nadlet_test::writeFile(capture.path("take.imu"), kept);
       },
       [](const SampleCapture&) {
         return std::string(
             "\n\nERROR: No calibration was saved, since IMU B could not be calibrated. To\n"
             "       calibrate IMU A, run again with -imu A and an output of its own.\n"
             "       IMU data contains no frames for IMU B.\n\n");
       }},
      {"raw data of -1 frames", false,
       [](const SampleCapture& capture) {
         std::string text = nadlet_test::readFile(capture.path("take.raw"));
         const std::size_t second = text.find('\n') + 1;
         text.replace(second, text.find('\n', second) - second, "-1");
         nadlet_test::writeFile(capture.path("take.raw"), text);
       },
       [](const SampleCapture&) {
         return std::string(
             "There are no frames in the project\n\n\n"
             "ERROR: The marker data hold no frame: the raw data file 'take.raw' gives\n"
             "       none.\n"
             "       No IMU found with fixed world position and orientation.\n\n");
       }},
      {"an empty glob id file", false,
       [](const SampleCapture& capture) { nadlet_test::writeFile(capture.path("take.gid"), ""); },
       [](const SampleCapture&) {
         return std::string(
             "There are no frames in the project\n\n\n"
             "ERROR: The marker data hold no frame: the glob id file 'take.gid' gives none.\n"
             "       No IMU found with fixed world position and orientation.\n\n");
       }},
      {"a NUL inside an IMU value", false,
       [&](const SampleCapture& capture) {
         editFirstIMULine(capture, [](std::string& line) {
           const std::size_t value = line.rfind(' ') + 1;
           line.replace(value, std::string::npos, std::string("40\0" "2.004", 8));
         });
       },
       [](const SampleCapture& capture) {
         return "\n\nERROR: Error reading IMU Frames.\n       Error reading " +
                capture.path("take.imu") +
                ".\n       Invalid value '40\\02.004' on line 4 of the IMU data.\n\n";
       }},
      {"IMU frame number -1", false,
       [&](const SampleCapture& capture) {
         editFirstIMULine(capture, [](std::string& line) {
           line.replace(line.find(':') + 1, line.find(' ') - line.find(':') - 1, "-1");
         });
       },
       [](const SampleCapture& capture) {
         return "\n\nERROR: Error reading IMU Frames.\n       Error reading " +
                capture.path("take.imu") +
                ".\n       Invalid frame number '-1' on line 4 of the IMU data.\n\n";
       }},
      {"a stream timing line without its frame number", false,
       [](const SampleCapture& capture) {
         std::string text = nadlet_test::readFile(capture.path("take.str"));
         const std::size_t start = text.find("---\n") + 4;
         const std::size_t second = text.find('\n', start) + 1;
         text.replace(second, text.find('\n', second) - second, "99.95 2");
         nadlet_test::writeFile(capture.path("take.str"), text);
       },
       [](const SampleCapture& capture) {
         return "\n\nERROR: Line 14 of '" + capture.path("take.str") +
                "' is not a timing line.\n       Invalid line.\n\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sample::SampleCaptureOptions options = oneIMU(0.3f);
    if (c.twoIMUs) options.imus.push_back(sample::SampleIMU{"B", sample::knownCalibration(1)});
    // Names relative to the capture's directory, and a directory name of
    // one length, keep the messages' wrapping the same on every run.
    options.relativePaths = true;
    const nadlet_test::ScratchDir dir("/tmp/nr.");
    ASSERT_TRUE(dir.valid());
    options.directory = dir.path();
    const SampleCapture capture(options);
    const std::string output = capture.path("result.nadlet");
    nadlet_test::writeFile(output, "a calibration that must survive\n");
    c.spoil(capture);
    const std::map<std::string, std::string> before = filesOf(capture.dir());

    const ProgramResult result =
        runNadlet({"take.prj", "result.nadlet"}, capture.dir(), {}, capture.dir());

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(result.standardError, EndsWith(c.ending(capture)));
    EXPECT_THAT(result.standardError, ::testing::Not(HasSubstr("Saved")));
    EXPECT_EQ(filesOf(capture.dir()), before);
  }
}

// Every worker thread costs the process little address space: under a
// limit of 100 MB (ulimit -v 102400), which a run on one thread fits with
// room to spare, runs on 8 and 16 threads save the same calibration as one
// thread does. (AddressSanitizer reserves terabytes of shadow memory, so a
// sanitized build cannot run under such a limit.)
TEST_F(NadletProgramTest, SeveralThreadsRunWithinABoundedAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory exceeds any such limit";
#endif
  const SampleCapture capture(oneIMU(1.5f));
  std::string oneThread;
  for (const int threads : {1, 8, 16}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const std::string output = capture.path("t" + std::to_string(threads) + ".nadlet");
    nadlet_program::Start start;
    start.words = {capture.projectPath(), output};
    start.environment = {"NADLET_THREADS=" + std::to_string(threads)};
    start.standardError.path = capture.path("stderr.txt");
    start.addressSpaceLimit = rlim_t{100} * 1024 * 1024;

    EXPECT_EQ(nadlet_program::runNadlet(start), 0);

    const std::string log = sample::readFile(start.standardError.path);
    EXPECT_THAT(log, EndsWith("\n\nSaved " + output + "\n"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Unable to allocate memory")));
    if (threads == 1) {
      oneThread = sample::readFile(output);
      expectKnownCalibration(output);
    } else {
      EXPECT_EQ(sample::readFile(output), oneThread);
    }
  }
}

// The answers that do not run a calibration, each byte for byte.
TEST_F(NadletProgramTest, AnswersWithoutRunningAndEndsWithStatusZero) {
  const SampleCapture capture(oneIMU(1.5f));
  const std::string missing = capture.path("missing.prj");
  const std::string unopened = "\n\nERROR: Unable to open file '" + missing + "'.\n\n";
  struct Case {
    std::vector<std::string> words;
    std::string standardError;
  };
  const std::vector<Case> cases = {
      {{missing}, unopened},
      {{"-v"},
       "nadlet 0.2.0\n\n"
       "Calibrates the IMUs of a capture against its optical marker data,\n"
       "or against the master IMU when the capture has none.\n\n"},
      {{"-v", missing}, "nadlet 0.2.0\n\n"
                        "Calibrates the IMUs of a capture against its optical marker data,\n"
                        "or against the master IMU when the capture has none.\n\n"},
      {{"-x", missing}, "Unknown option: -x\n"},
      {{"-body", "hips", "-h", missing}, "Unknown option: -h\n"},
      {{"--imu", "A", missing}, "Unknown option: --imu\n"},
      {{}, kUsage},
      {{missing, "out.nadlet", "extra"}, "Too many arguments given.\n"},
      {{missing, "-IMU", "A"}, "Too many arguments given.\n"},
      {{"-imu", "A"}, "No value specified for <project>.\n"},
      {{"-imu", missing}, "No value specified for <project>.\n"},
      {{missing, "-Imu"}, unopened},
      {{missing, "-v"}, unopened},
      {{"-no_frame_number_compensation", missing}, unopened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const ProgramResult result = runNadlet(c.words, capture.dir());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.standardError);
  }
  const ProgramResult changes = runNadlet({"-changes"}, capture.dir());
  EXPECT_THAT(changes.standardError,
              StartsWith("\n2026-02-17  0.2.0  Now handles improperly numbered IMU frames.\n"));
  EXPECT_THAT(changes.standardError, EndsWith("2018-12-20  0.0.1  First release\n\n"));
}

}  // namespace

}  // namespace nadlet_program_test
