// What a run writes, checked before it reads its capture data: no output is
// one of its inputs, every output's directory can take the file, an estimate
// without IMUs and an IMU none of whose frames a motion file can hold stop
// the run. A refused run leaves every file as it was.

#include "app/run_outputs.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/calibration_driver.h"
#include "app/calibration_output.h"
#include "samples/generator/sample_capture.h"
#include "tests/app/nadlet_program_test_support.h"
#include "tests/support/test_support.h"

namespace run_outputs_test {

namespace {

using ::testing::ElementsAre;
using sample::SampleCapture;
using sample::SampleCaptureOptions;
using sample::SampleIMU;

using nadlet_test::messages;

// Every file below dir with its bytes (a symbolic link with its target).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    if (entry.is_symlink()) {
      files[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[path] = nadlet_test::readFile(path);
    } else {
      files[path] = "<directory>";
    }
  }
  return files;
}

// Whether the tests run as root, for whom access(2) finds every directory
// writable.
bool runningAsRoot() { return ::geteuid() == 0; }

// Runs `run` (returning a std::string) in a child process that holds no
// privilege: as root, the child becomes the user and group nobody, for whom
// access(2) answers as the permissions say. Nothing when the child could not
// drop root or did not end normally.
template <class Run>
std::optional<std::string> runUnprivileged(Run run) {
  return nadlet_test::runInChildProcess(
      [] { return !runningAsRoot() || (::setgid(65534) == 0 && ::setuid(65534) == 0); }, run);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- Same file ----------------------------------------------------------------------------

TEST(SameFileTest, OneFileByInodeOrByItsResolvedPath) {
  nadlet_test::ScratchDir dir(::testing::TempDir() + "same_file_");
  ASSERT_TRUE(dir.valid());
  const std::string file = dir.file("take.imu");
  nadlet_test::writeFile(file, "data\n");
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(file, dir.file("soft.imu"));
  std::filesystem::create_hard_link(file, dir.file("hard.imu"));
  std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("subLink"));
  nadlet_test::writeFile(dir.file("other.imu"), "data\n");
  // Dangling links: a save to one writes its target.
  std::filesystem::create_symlink("new.nadlet", dir.file("dangling.nadlet"));
  std::filesystem::create_symlink("sub/../dangling.nadlet", dir.file("twice.nadlet"));
  std::filesystem::create_symlink(dir.file("subLink/new.txt"), dir.file("sub/absolute.txt"));
  const std::string relative =
      std::filesystem::relative(file, std::filesystem::current_path()).string();
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {file, file, true},
      {dir.file("soft.imu"), file, true},
      {dir.file("hard.imu"), file, true},
      {relative, file, true},
      {relative + ".new", file + ".new", true},
      {dir.file("sub/../take.imu"), file, true},
      {dir.file("none/../take.imu"), file, true},  // the same absolute path
      {dir.file("other.imu"), file, false},        // equal bytes, another file
      // Files that do not exist yet: by their resolved paths.
      {dir.file("new.nadlet"), dir.file("sub/../new.nadlet"), true},
      {dir.file("subLink/new.nadlet"), dir.file("sub/new.nadlet"), true},
      {dir.file("new.nadlet"), dir.file("new.txt"), false},
      {dir.file("new.nadlet"), file, false},
      {dir.file("dangling.nadlet"), dir.file("new.nadlet"), true},
      {dir.file("twice.nadlet"), dir.file("new.nadlet"), true},
      {dir.file("twice.nadlet"), dir.file("dangling.nadlet"), true},
      {dir.file("sub/absolute.txt"), dir.file("sub/new.txt"), true},
      {dir.file("dangling.nadlet"), dir.file("new.txt"), false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(sameFile(BtStr(c.a.c_str()), BtStr(c.b.c_str())), c.same);
    EXPECT_EQ(sameFile(BtStr(c.b.c_str()), BtStr(c.a.c_str())), c.same);
  }
  EXPECT_FALSE(sameFile(BtStr(), BtStr()));
}

TEST(RunInputsTest, AnOutputThatIsAnInputIsNamedWithTheFirstRoleItHas) {
  nadlet_test::ScratchDir dir(::testing::TempDir() + "run_inputs_");
  ASSERT_TRUE(dir.valid());
  nadlet_test::writeFile(dir.file("take.raw.gz"), "compressed\n");
  nadlet_test::writeFile(dir.file("take.str"), "stream\n");
  RunInputs inputs;
  inputs.add("raw data", BtStr(dir.file("take.raw").c_str()));  // read as take.raw.gz
  inputs.add("stream timing", BtStr(dir.file("take.str").c_str()));
  inputs.add("IMU data", BtStr(dir.file("take.str").c_str()));
  inputs.add("problem setup", BtStr());
  inputs.add("problem definition", BtStr(""));
  struct Case {
    std::string output;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {dir.file("take.raw.gz"),
       {"E: The output " + dir.file("take.raw.gz") + " is the run's raw data file."}},
      // Not there yet, but where the next run would find its raw data.
      {dir.file("take.raw"),
       {"E: The output " + dir.file("take.raw") + " is the run's raw data file."}},
      {dir.file("take.str"),
       {"E: The output " + dir.file("take.str") + " is the run's stream timing file."}},
      {dir.file("take.nadlet"), {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ErrorChain chain;
    EXPECT_EQ(inputs.checkOutput(BtStr(c.output.c_str()), chain), c.messages.empty());
    EXPECT_EQ(messages(chain), c.messages);
  }
}

// --- Whole runs -----------------------------------------------------------------------------

SampleIMU imu(const std::string& name, int variant) {
  return SampleIMU{name, sample::knownCalibration(variant)};
}

SampleCaptureOptions shortCapture(std::vector<SampleIMU> imus) {
  SampleCaptureOptions options;
  options.duration = 0.3f;
  options.imus = std::move(imus);
  return options;
}

struct RunArguments {
  std::string output;
  std::string estimate;
  std::string body;
  std::string imu;
  std::string motion;
  bool noFrameNumberCompensation = false;
  bool imuGiven = false;
};

BtStr given(const std::string& text) { return text.empty() ? BtStr() : BtStr(text.c_str()); }

class RunOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  bool run(const SampleCapture& capture, const RunArguments& r) {
    globalErrorChain.clear();
    log.str("");
    return runCalibration(BtStr(), BtStr(capture.projectPath().c_str()), given(r.estimate),
                          given(r.output), std::nullopt, given(r.body), BtStr(),
                          r.imuGiven ? BtStr(r.imu.c_str()) : BtStr(), given(r.motion),
                          r.noFrameNumberCompensation, globalErrorChain, log);
  }

  std::ostringstream log;
};

// A calibration output that is one of the run's inputs, under any name.
TEST_F(RunOutputsTest, ACalibrationOutputThatIsAnInputStopsTheRunBeforeItReadsData) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  std::filesystem::create_symlink(capture.path("take.imu"), capture.path("link.nadlet"));
  std::filesystem::create_hard_link(capture.path("take.raw"), capture.path("hard.nadlet"));
  struct Case {
    std::string output;
    std::string role;
  };
  const Case cases[] = {
      {capture.path("take.prj"), "project"},
      {capture.path("take.raw"), "raw data"},
      {capture.path("take.gid"), "glob ids"},
      {capture.path("take.cal"), "camera calibration"},
      {capture.path("take.str"), "stream timing"},
      {capture.path("take.imu"), "IMU data"},
      {capture.path("take.psf"), "problem setup"},
      {capture.path("take.pdf"), "problem definition"},
      {capture.path("take.bdf"), "body definition"},
      {capture.path("link.nadlet"), "IMU data"},
      {capture.path("hard.nadlet"), "raw data"},
      {capture.dir() + "/./missing/../take.str", "stream timing"},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    for (const bool oneIMU : {false, true}) {
      SCOPED_TRACE(c.output + (oneIMU ? " with -imu" : ""));
      RunArguments r;
      r.output = c.output;
      r.imuGiven = oneIMU;
      r.imu = "A";

      EXPECT_FALSE(run(capture, r));

      EXPECT_THAT(messages(globalErrorChain),
                  ElementsAre("E: The output " + c.output + " is the run's " + c.role + " file."));
      EXPECT_EQ(log.str(), "");
      EXPECT_EQ(snapshot(capture.dir()), before);
    }
  }
}

// An output that is a dangling symbolic link: a save writes its target,
// which is held to the inputs and to the other output. Here the raw data is
// read as take.raw.gz, and a save to a link to take.raw would make the file
// the next run reads.
TEST_F(RunOutputsTest, AnOutputThatIsADanglingLinkIsHeldToItsTarget) {
  SampleCaptureOptions options = shortCapture({imu("A", 0)});
  options.compressed = true;
  const SampleCapture capture(options);
  std::string project = nadlet_test::readFile(capture.projectPath());
  project.replace(project.find("take.raw.gz"), 11, "take.raw");
  nadlet_test::writeFile(capture.projectPath(), project);
  std::filesystem::create_directory(capture.path("sub"));
  std::filesystem::create_symlink("take.raw", capture.path("x"));
  std::filesystem::create_symlink("../x", capture.path("sub/y"));
  std::filesystem::create_symlink("new.nadlet", capture.path("dl"));
  const std::string fresh = capture.path("new.nadlet");
  struct Case {
    std::string output;
    std::string motion;
    std::string message;
  };
  const Case cases[] = {
      {capture.path("x"), "",
       "E: The output " + capture.path("x") + " is the run's raw data file."},
      {capture.path("sub/y"), "",
       "E: The output " + capture.path("sub/y") + " is the run's raw data file."},
      {capture.path("dl"), fresh, "E: The output " + fresh + " is the run's IMU calibration file."},
      {fresh, capture.path("dl"),
       "E: The output " + capture.path("dl") + " is the run's IMU calibration file."},
      {capture.path("result.nadlet"), capture.path("x"),
       "E: The output " + capture.path("x") + " is the run's raw data file."},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    for (const bool oneIMU : {false, true}) {
      SCOPED_TRACE(c.output + " | " + c.motion + (oneIMU ? " with -imu" : ""));
      RunArguments r;
      r.output = c.output;
      r.motion = c.motion;
      r.imuGiven = oneIMU;
      r.imu = "A";

      EXPECT_FALSE(run(capture, r));

      EXPECT_THAT(messages(globalErrorChain), ElementsAre(c.message));
      EXPECT_EQ(log.str(), "");
      EXPECT_EQ(snapshot(capture.dir()), before);
    }
  }
}

// A project that names its problem, not its problem definition: the
// definition the problem specification names is an input all the same, for
// the calibration and for a motion file.
TEST_F(RunOutputsTest, TheProblemDefinitionOfTheProblemSpecificationIsAnInput) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  const std::string definition = capture.path("walk.pdf");
  nadlet_test::writeFile(definition, nadlet_test::readFile(capture.path("take.pdf")));
  nadlet_test::writeFile(capture.path("walk.psp"),
                         "Kel Problem Specification File\nv1.00\nPROBDEF: " + definition +
                             "\nMatch: BodyName\n");
  nadlet_test::writeFile(capture.projectPath(),
                         nadlet_test::readFile(capture.projectPath()) + "PROBLEM_TYPE: walk\n" +
                             "PROBLEM_SPEC: " + capture.path("walk.psp") + "\n");
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  RunArguments calibration;
  calibration.output = definition;
  RunArguments motion;
  motion.output = capture.path("result.nadlet");
  motion.imuGiven = true;
  motion.imu = "A";
  motion.motion = definition;
  for (const RunArguments& r : {calibration, motion}) {
    SCOPED_TRACE(r.motion.empty() ? "calibration" : "motion");

    EXPECT_FALSE(run(capture, r));

    EXPECT_THAT(messages(globalErrorChain),
                ElementsAre("E: The output " + definition +
                            " is the run's problem definition file."));
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// A motion file may not replace an input, the estimate or the calibration;
// a run of several IMUs is held to the motion path of each IMU.
TEST_F(RunOutputsTest, AMotionOutputThatIsAnotherFileOfTheRunStopsIt) {
  const SampleCapture capture(shortCapture({imu("A", 0), imu("B", 1)}));
  const std::string estimate = capture.writeEstimate("estimate.nadlet", {imu("A", 0)});
  const std::string output = capture.path("result.nadlet");
  struct Case {
    std::string what;
    RunArguments run;
    std::string message;
    std::string log;
  };
  RunArguments onIMUData;
  onIMUData.imuGiven = true;
  onIMUData.imu = "A";
  onIMUData.motion = capture.path("take.imu");
  RunArguments onEstimate = onIMUData;
  onEstimate.estimate = estimate;
  onEstimate.motion = estimate;
  RunArguments onOutput = onIMUData;
  onOutput.motion = output;
  RunArguments onOutputOfEstimateIMU;
  onOutputOfEstimateIMU.estimate = estimate;
  onOutputOfEstimateIMU.motion = output;
  RunArguments perIMU;  // two IMUs: result.nadlet gives result_A.nadlet
  perIMU.motion = output;
  perIMU.output = capture.path("result_A.nadlet");
  const std::vector<Case> cases = {
      {"IMU data", onIMUData,
       "E: The output " + capture.path("take.imu") + " is the run's IMU data file.", ""},
      {"estimate", onEstimate, "E: The output " + estimate + " is the run's estimate file.", ""},
      {"calibration", onOutput,
       "E: The output " + output + " is the run's IMU calibration file.", ""},
      {"calibration, every IMU", onOutputOfEstimateIMU,
       "E: The output " + output + " is the run's IMU calibration file.", ""},
      {"calibration of one of two IMUs", perIMU,
       "E: The output " + capture.path("result_A.nadlet") + " is the run's IMU calibration file.",
       ""},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunArguments r = c.run;
    if (r.output.empty()) r.output = output;

    EXPECT_FALSE(run(capture, r));

    EXPECT_THAT(messages(globalErrorChain), ElementsAre(c.message));
    EXPECT_EQ(log.str(), c.log);
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// Two IMUs whose motion files would have one name: the second would replace
// the first. Names that differ only in '/' and '_', an estimate holding one
// IMU (or two unnamed ones) twice, and a motion file that is a link to
// another.
TEST_F(RunOutputsTest, TwoIMUsWithOneMotionFileStopTheRun) {
  const SampleCapture capture(shortCapture({imu("x/y", 0), imu("x_y", 1)}));
  const std::string twice = capture.writeEstimate("twice.nadlet", {imu("A", 0), imu("A", 0)});
  const std::string unnamed = capture.writeEstimate("unnamed.nadlet", {imu("", 0), imu("", 1)});
  const std::string linked = capture.writeEstimate("linked.nadlet", {imu("A", 0), imu("B", 1)});
  std::filesystem::create_symlink("m_A.txt", capture.path("m_B.txt"));
  const std::string motion = capture.path("m.txt");
  nadlet_test::writeFile(capture.path("m_x_y.txt"), "a motion file that must survive\n");
  nadlet_test::writeFile(capture.path("m_A.txt"), "a motion file that must survive\n");
  nadlet_test::writeFile(capture.path("result.nadlet"), "a calibration that must survive\n");
  struct Case {
    std::string what;
    std::string estimate;
    std::string message;
  };
  const Case cases[] = {
      {"stream timing", "",
       "E: The motion files of IMU x/y and IMU x_y would both be " + capture.path("m_x_y.txt") +
           "."},
      {"estimate", twice,
       "E: The motion files of IMU A and IMU A would both be " + capture.path("m_A.txt") + "."},
      {"unnamed", unnamed,
       "E: The motion files of the unnamed IMU and the unnamed IMU would both be " + motion + "."},
      {"one file under two names", linked,
       "E: The motion files of IMU A and IMU B would both be " + capture.path("m_B.txt") + "."},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunArguments r;
    r.output = capture.path("result.nadlet");
    r.estimate = c.estimate;
    r.motion = motion;

    EXPECT_FALSE(run(capture, r));

    EXPECT_THAT(messages(globalErrorChain), ElementsAre(c.message));
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// A capture without marker frames is calibrated against the master IMU,
// whose calibration file the problem setup names: neither the calibration
// nor a motion file may replace it. It is known once the run has found no
// marker frames, before any IMU is calibrated.
TEST_F(RunOutputsTest, TheMasterIMUCalibrationIsAnInputOfARunWithoutMarkerFrames) {
  SampleCaptureOptions options =
      shortCapture({imu("A", 1), SampleIMU{"M", sample::knownCalibration(0), true}});
  options.withMarkerFrames = false;
  const SampleCapture capture(options);
  const std::string master = capture.path("M.imucal");
  // m.txt gives m_A.txt for IMU A: a link to the master's calibration.
  std::filesystem::create_symlink(master, capture.path("m_A.txt"));
  struct Case {
    std::string what;
    RunArguments run;
    std::string output;
  };
  RunArguments calibration;
  calibration.output = master;
  RunArguments oneMotion;
  oneMotion.output = capture.path("result.nadlet");
  oneMotion.imuGiven = true;
  oneMotion.imu = "A";
  oneMotion.motion = master;
  RunArguments perIMU;
  perIMU.output = capture.path("result.nadlet");
  perIMU.motion = capture.path("m.txt");
  const Case cases[] = {
      {"calibration", calibration, master},
      {"motion of one IMU", oneMotion, master},
      {"motion of IMU A of two", perIMU, capture.path("m_A.txt")},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);

    EXPECT_FALSE(run(capture, c.run));

    EXPECT_THAT(messages(globalErrorChain),
                ElementsAre("E: The output " + c.output +
                            " is the run's master IMU calibration file."));
    EXPECT_EQ(log.str(),
              "Reading Marker locals\nReading Marker frames\n"
              "There are no frames in the project\n");
    EXPECT_EQ(snapshot(capture.dir()), before);
  }

  // Read when the run needs it, the master's calibration is refused with a
  // byte-order mark too.
  nadlet_test::writeFile(master, "\xEF\xBB\xBF" + nadlet_test::readFile(master));
  RunArguments r;
  r.output = capture.path("result.nadlet");
  EXPECT_FALSE(run(capture, r));
  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: Unable to get calibration for M.",
                          "E: The IMU calibration file " + master +
                          " starts with a UTF-8 byte-order mark (the bytes EF BB BF), which the "
                          "file's format does not allow: save it without the mark."));
}

// The calibration may replace the estimate it started from: the run goes on
// (here to a body the capture does not have) and the estimate stays until a
// result replaces it.
TEST_F(RunOutputsTest, TheCalibrationMayReplaceTheEstimate) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  const std::string estimate = capture.writeEstimate("estimate.nadlet", {imu("A", 0)});
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  RunArguments r;
  r.estimate = estimate;
  r.output = estimate;
  r.body = "chest";

  EXPECT_FALSE(run(capture, r));

  EXPECT_THAT(messages(globalErrorChain), ElementsAre("E: No body chest in the probdef."));
  EXPECT_EQ(log.str(), "Reading Marker locals\n");
  EXPECT_EQ(snapshot(capture.dir()), before);
}

TEST_F(RunOutputsTest, AnEstimateWithoutIMUsStopsTheRunAndWritesNothing) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  const std::string estimate = capture.path("none.nadlet");
  nadlet_test::writeFile(estimate, "Quarn IMU Calibration File\nv1.00\nIMU: none\n");
  const std::string output = capture.path("result.nadlet");
  nadlet_test::writeFile(output, "a calibration that must survive\n");
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  RunArguments r;
  r.estimate = estimate;
  r.output = output;
  r.motion = capture.path("motion.txt");

  EXPECT_FALSE(run(capture, r));

  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: The estimate '" + estimate + "' holds no IMU calibration.",
                          "W: Invalid value for IMU."));
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(snapshot(capture.dir()), before);
}

// An output whose directory cannot take the file stops the run before it
// reads the capture's data (here the IMU data is missing: reading it would
// fail first), with the messages the save itself gives.
TEST_F(RunOutputsTest, AnOutputWhoseDirectoryCannotTakeItStopsTheRunFirst) {
  const SampleCapture capture(shortCapture({imu("A", 0), imu("B", 1)}));
  std::filesystem::remove(capture.path("take.imu"));
  nadlet_test::writeFile(capture.path("plain"), "a file, not a directory\n");
  std::filesystem::create_directory(capture.path("folder"));
  const std::string missing = capture.path("missing/result.nadlet");
  const std::string underFile = capture.path("plain/result.nadlet");
  const std::string folder = capture.path("folder");
  const std::string motion = capture.path("missing/motion.txt");
  // A dangling symbolic link into the missing directory: the save writes
  // its target, so the directory named is the target's.
  const std::string link = capture.path("link.nadlet");
  std::filesystem::create_symlink("missing/result.nadlet", link);
  struct Case {
    std::string what;
    RunArguments run;
    std::vector<std::string> messages;
  };
  auto calibrationTo = [](const std::string& output, bool oneIMU) {
    RunArguments r;
    r.output = output;
    r.imuGiven = oneIMU;
    r.imu = "A";
    return r;
  };
  auto motionTo = [&](const std::string& path, bool oneIMU) {
    RunArguments r = calibrationTo(capture.path("result.nadlet"), oneIMU);
    r.motion = path;
    return r;
  };
  const std::vector<Case> cases = {
      {"missing directory", calibrationTo(missing, false),
       {"E: Unable to create " + missing + ".",
        "E: The directory " + capture.path("missing") + " does not exist.",
        "E: Unable to create a temporary file for \"" + missing + "\".",
        "E: No such file or directory"}},
      {"missing directory, one IMU", calibrationTo(missing, true),
       {"E: Unable to open " + missing,
        "E: The directory " + capture.path("missing") + " does not exist.",
        "E: Unable to create a temporary file for \"" + missing + "\".",
        "E: No such file or directory"}},
      {"missing directories", calibrationTo(capture.path("missing/deeper/result.nadlet"), false),
       {"E: Unable to create " + capture.path("missing/deeper/result.nadlet") + ".",
        "E: The directory " + capture.path("missing/deeper") + " does not exist.",
        "E: Unable to create a temporary file for \"" +
            capture.path("missing/deeper/result.nadlet") + "\".",
        "E: No such file or directory"}},
      {"a file for a directory", calibrationTo(underFile, false),
       {"E: Unable to create " + underFile + ".",
        "E: Unable to create a temporary file for \"" + underFile + "\".",
        "E: Not a directory"}},
      {"a directory for the file", calibrationTo(folder, false),
       {"E: Unable to create " + folder + ".", "E: File \"" + folder + "\" is not a regular file."}},
      {"motion, one IMU", motionTo(motion, true),
       {"E: File \"" + motion + "\" is unwritable.",
        "E: Parent directory \"" + capture.path("missing") + "\" does not exist."}},
      {"motion, every IMU", motionTo(motion, false),
       {"E: File \"" + motion + "\" is unwritable.",
        "E: Parent directory \"" + capture.path("missing") + "\" does not exist."}},
      {"dangling link", calibrationTo(link, false),
       {"E: Unable to create " + link + ".",
        "E: The directory " + capture.path("missing") + " does not exist.",
        "E: Unable to create a temporary file for \"" + link + "\".",
        "E: No such file or directory"}},
      {"dangling link, one IMU", calibrationTo(link, true),
       {"E: Unable to open " + link,
        "E: The directory " + capture.path("missing") + " does not exist.",
        "E: Unable to create a temporary file for \"" + link + "\".",
        "E: No such file or directory"}},
      {"motion, dangling link", motionTo(link, true),
       {"E: Unable to save file \"" + link + "\".",
        "E: The directory " + capture.path("missing") + " does not exist.",
        "E: Unable to create a temporary file for \"" + link + "\".",
        "E: No such file or directory"}},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);

    EXPECT_FALSE(run(capture, c.run));

    EXPECT_EQ(messages(globalErrorChain), c.messages);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// A run of one IMU saves one unnamed calibration: over any existing output
// that holds calibrations of other IMUs it would drop them, so it is refused
// before any data is read (here the IMU data is missing: reading it would
// fail first), under any name of the file. An output of one unnamed IMU (an
// earlier one-IMU save) or of the named IMU alone, a file that is no
// calibration, and a run of every IMU go on to the missing IMU data.
TEST_F(RunOutputsTest, AOneIMURunMayNotDropTheOtherIMUsOfAnExistingOutput) {
  const SampleCapture capture(shortCapture({imu("A", 0), imu("B", 1)}));
  std::filesystem::remove(capture.path("take.imu"));
  const std::string both = capture.writeEstimate("both.nadlet", {imu("A", 0), imu("B", 1)});
  const std::string onlyB = capture.writeEstimate("b.nadlet", {imu("B", 1)});
  const std::string onlyA = capture.writeEstimate("a.nadlet", {imu("A", 0)});
  const std::string unnamed = capture.writeEstimate("unnamed.nadlet", {imu("", 0)});
  const std::string notes = capture.path("notes.nadlet");
  nadlet_test::writeFile(notes, "not a calibration\n");
  const std::string link = capture.path("link.nadlet");
  std::filesystem::create_symlink("both.nadlet", link);
  struct Case {
    std::string output;
    bool oneIMU;
    std::string dropped;  // empty: the run goes on
  };
  const Case cases[] = {
      {both, true, "B"},       {link, true, "B"},         {onlyB, true, "B"},
      {onlyA, true, ""},       {unnamed, true, ""},       {notes, true, ""},
      {both, false, ""},       {capture.path("new.nadlet"), true, ""},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + (c.oneIMU ? " with -imu" : ""));
    RunArguments r;
    r.output = c.output;
    r.imuGiven = c.oneIMU;
    r.imu = "A";

    EXPECT_FALSE(run(capture, r));

    if (c.dropped.empty()) {
      EXPECT_THAT(messages(globalErrorChain),
                  ElementsAre("E: Error reading IMU Frames.",
                              "E: Couldn't open " + capture.path("take.imu") + "."));
    } else {
      EXPECT_THAT(messages(globalErrorChain),
                  ElementsAre("E: The output " + c.output +
                              " holds the calibrations of other IMUs (" + c.dropped +
                              "), which a one-IMU save would drop."));
    }
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// A UTF-8 byte-order mark, which an editor may put at the start of any text
// file, makes every reader of a capture refuse the file in its own words
// ("Not a project file.", "Invalid datafile header id.", "Invalid frame
// number '<mark>Quarn'"): the run names the mark and the file instead, before
// it reads the file (every file but the project and the problem setup before
// any data is read). A problem setup that a run with a body does not read
// may hold the mark.
TEST_F(RunOutputsTest, AnInputThatStartsWithAByteOrderMarkIsNamed) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  const std::string estimate = capture.writeEstimate("estimate.nadlet", {imu("A", 0)});
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    std::string file;
    std::string role;
  };
  const Case cases[] = {
      {capture.projectPath(), "project"},
      {capture.path("take.raw"), "raw data"},
      {capture.path("take.gid"), "glob ids"},
      {capture.path("take.cal"), "camera calibration"},
      {capture.path("take.str"), "stream timing"},
      {capture.path("take.imu"), "IMU data"},
      {capture.path("take.psf"), "problem setup"},
      {capture.path("take.pdf"), "problem definition"},
      {capture.path("take.bdf"), "body definition"},
      {estimate, "estimate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = nadlet_test::readFile(c.file);
    nadlet_test::writeFile(c.file, mark + text);
    const std::map<std::string, std::string> before = snapshot(capture.dir());
    RunArguments r;
    r.output = capture.path("result.nadlet");
    r.estimate = estimate;

    EXPECT_FALSE(run(capture, r));

    EXPECT_THAT(messages(globalErrorChain),
                ElementsAre("E: The " + c.role + " file " + c.file +
                            " starts with a UTF-8 byte-order mark (the bytes EF BB BF), which "
                            "the file's format does not allow: save it without the mark."));
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(snapshot(capture.dir()), before);
    nadlet_test::writeFile(c.file, text);
  }

  // A run given its body does not read the problem setup.
  const std::string setup = nadlet_test::readFile(capture.path("take.psf"));
  nadlet_test::writeFile(capture.path("take.psf"), mark + setup);
  RunArguments r;
  r.output = capture.path("result.nadlet");
  r.body = "hips";
  EXPECT_TRUE(run(capture, r)) << ::testing::PrintToString(messages(globalErrorChain));
}

// A file that may be written in a directory that may not: a save needs the
// directory for its temporary file, and says so, before the run reads its
// data and again at every save.
TEST_F(RunOutputsTest, AWritableFileInADirectoryThatIsNotStopsEverySave) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  // The capture readable by everyone; its directory writable by root alone,
  // or by nobody when the tests do not run as root.
  std::filesystem::permissions(capture.dir(), std::filesystem::perms(0755));
  const std::string output = capture.path("result.nadlet");
  const std::string motion = capture.path("motion.txt");
  const std::string openDir = capture.path("open");
  std::filesystem::create_directory(openDir);
  std::filesystem::permissions(openDir, std::filesystem::perms(0777));
  for (const std::string& file : {output, motion}) {
    nadlet_test::writeFile(file, "a file that must survive\n");
    std::filesystem::permissions(file, std::filesystem::perms(0666));
  }
  if (!runningAsRoot()) std::filesystem::permissions(capture.dir(), std::filesystem::perms(0555));
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  auto refusal = [&](const std::string& path) {
    return "E: Unable to save " + path + ": its directory " + capture.dir() +
           " is not writable (a save replaces the file through a temporary file beside it).";
  };

  const std::optional<std::string> said = runUnprivileged([&] {
    std::vector<std::string> lines;
    auto note = [&](const std::string& what, bool result, const ErrorChain& chain) {
      lines.push_back(what + (result ? " true" : " false"));
      for (const std::string& m : messages(chain)) lines.push_back(m);
    };
    std::ostringstream out;
    for (const bool oneIMU : {false, true}) {
      RunArguments r;
      r.output = output;
      r.imuGiven = oneIMU;
      r.imu = "A";
      note("run", run(capture, r), globalErrorChain);
      r.output = openDir + "/new.nadlet";
      r.motion = motion;
      note("run with motion", run(capture, r), globalErrorChain);
    }
    globalErrorChain.clear();
    note("single save", saveCalibration(BhIMUCalibData::Calibration{}, BtStr(output.c_str()), out),
         globalErrorChain);
    ErrorChain chain;
    BhIMUCalibData data;
    data.addIMU(BhIMUCalibData::Calibration{}, BtStr("A"));
    note("save", saveCalibration(data, BtStr(output.c_str()), chain, out), chain);
    ErrorChain motionChain;
    BtDArray<BhIMUFrame> frames;
    frames.append(BhIMUFrame{});
    note("motion save", writeMotion(frames, BtStr(motion.c_str()), motionChain, out),
         motionChain);
    lines.push_back("log: " + log.str() + out.str());
    return joined(lines);
  });

  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(*said, joined({"run false", refusal(output),  //
                           "run with motion false", refusal(motion),
                           "run false", refusal(output),  //
                           "run with motion false", refusal(motion),
                           "single save false", refusal(output),  //
                           "save false", refusal(output),         //
                           "motion save false", refusal(motion),  //
                           "log: "}));
  EXPECT_EQ(snapshot(capture.dir()), before);
  std::filesystem::permissions(capture.dir(), std::filesystem::perms(0755));
}

// The IMU data numbers every frame beyond what a motion file holds
// (frame-number compensation off keeps the file's numbers), beyond an int
// even: no frame would be left, and the run names the IMU and its frames and
// stops before it reads the marker data.
TEST_F(RunOutputsTest, MotionFrameNumbersOfWhichNoneFitsStopTheRun) {
  for (const std::string name : {"A", ""}) {
    SCOPED_TRACE("IMU '" + name + "'");
    const SampleCapture capture(shortCapture({imu(name, 0)}));
    // Every frame number moved up by 2^31 - 1000.
    const std::string imuData = capture.path("take.imu");
    std::istringstream lines(nadlet_test::readFile(imuData));
    std::string text;
    std::uint32_t smallest = UINT32_MAX;
    std::uint32_t largest = 0;
    for (std::string line; std::getline(lines, line);) {
      // [NAME:]FRAME is the first word of a frame line.
      const std::string word = line.substr(0, line.find(' '));
      const std::size_t colon = word.rfind(':');
      const std::size_t start = colon == std::string::npos ? 0 : colon + 1;
      const std::string frame = word.substr(start);
      const std::size_t end = word.size();
      if (end < line.size() && !frame.empty() &&
          frame.find_first_not_of("0123456789") == std::string::npos) {
        const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(frame)) + 2147482648u;
        smallest = std::min(smallest, number);
        largest = std::max(largest, number);
        line = line.substr(0, start) + std::to_string(number) + line.substr(end);
      }
      text += line + "\n";
    }
    ASSERT_GT(largest, 2147483647u);
    nadlet_test::writeFile(imuData, text);
    const std::string motion = capture.path("motion.txt");
    nadlet_test::writeFile(motion, "a motion file that must survive\n");
    const std::map<std::string, std::string> before = snapshot(capture.dir());
    RunArguments r;
    r.output = capture.path("result.nadlet");
    r.motion = motion;
    r.noFrameNumberCompensation = true;

    EXPECT_FALSE(run(capture, r));

    const std::string imuText = name.empty() ? "the unnamed IMU" : "IMU " + name;
    EXPECT_THAT(messages(globalErrorChain),
                ElementsAre("E: No frame of " + imuText +
                            " fits a motion file: its frames would be motion frames " +
                            std::to_string(smallest) + " to " + std::to_string(largest) +
                            ", and motion frame numbers end at 10000000."));
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// A project that finds its problem definition through its .psp file, and
// definitions that include others: the .psp file and every included
// definition, nested or not, are inputs no output may replace. The .psp
// file is known before the run reads its data, the included files once the
// definitions are read (before any IMU is calibrated).
TEST_F(RunOutputsTest, TheProblemSpecificationAndTheIncludedDefinitionsAreInputs) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  const std::string specification = capture.path("walk.psp");
  const std::string subProblem = capture.path("sub.pdf");
  const std::string nestedProblem = capture.path("nested.pdf");
  const std::string subBody = capture.path("sub.bdf");
  const std::string emptyProblem =
      "Kel Problem Definition File\nv1.00\n  0\n  0\n  0\n  0\n  0\n  0\n";
  auto including = [](const std::string& path) {
    return "INCLUDE {\n  FILE_NAME: " + path + "\n}\n";
  };
  nadlet_test::writeFile(nestedProblem, emptyProblem);
  nadlet_test::writeFile(subProblem, emptyProblem + including(nestedProblem));
  nadlet_test::writeFile(subBody, "Kel Model File\nv1.00\n0\n0\n0\n0\n0\n0\n");
  for (const auto& [definition, included] :
       {std::pair{capture.path("take.pdf"), subProblem}, std::pair{capture.path("take.bdf"), subBody}}) {
    nadlet_test::writeFile(definition, nadlet_test::readFile(definition) + including(included));
  }
  nadlet_test::writeFile(specification, "Kel Problem Specification File\nv1.00\nPROBDEF: " +
                                            capture.path("take.pdf") + "\nMatch: BodyName\n");
  nadlet_test::writeFile(capture.projectPath(), nadlet_test::readFile(capture.projectPath()) +
                                                    "PROBLEM_TYPE: walk\nPROBLEM_SPEC: " +
                                                    specification + "\n");
  const std::string definitionsRead = "Reading Marker locals\nReading Marker frames\n";
  struct Case {
    std::string input;
    std::string role;
    std::string log;
  };
  const Case cases[] = {
      {specification, "problem specification", ""},
      {subProblem, "included problem definition", definitionsRead},
      {nestedProblem, "included problem definition", definitionsRead},
      {subBody, "included body definition", definitionsRead},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    for (const bool motion : {false, true}) {
      for (const bool oneIMU : {false, true}) {
        SCOPED_TRACE(c.input + (motion ? " as motion" : "") + (oneIMU ? " with -imu" : ""));
        RunArguments r;
        r.output = motion ? capture.path("result.nadlet") : c.input;
        r.motion = motion ? c.input : "";
        r.imuGiven = oneIMU;
        r.imu = "A";

        EXPECT_FALSE(run(capture, r));

        EXPECT_THAT(messages(globalErrorChain),
                    ElementsAre("E: The output " + c.input + " is the run's " + c.role + " file."));
        EXPECT_EQ(log.str(), c.log);
        EXPECT_EQ(snapshot(capture.dir()), before);
      }
    }
  }
}

// A run of one IMU saves one unnamed calibration: over the estimate it
// started from, when that holds other IMUs too, it would drop them. Refused
// under any name of the file, before the marker data is read. So is a run
// of an estimate's IMUs over an output that holds others. A one-IMU
// estimate, a run of every IMU and another output go on (here to a body the
// capture does not have).
TEST_F(RunOutputsTest, AOneIMURunMayNotReplaceAnEstimateOfOtherIMUs) {
  const SampleCapture capture(shortCapture({imu("A", 0), imu("B", 1)}));
  const std::string both = capture.writeEstimate("both.nadlet", {imu("A", 0), imu("B", 1)});
  const std::string mixed = capture.writeEstimate(
      "mixed.nadlet", {imu("B", 1), imu("A", 0), imu("", 2), imu("B", 1), imu("A", 0)});
  const std::string single = capture.writeEstimate("single.nadlet", {imu("A", 0)});
  const std::string unnamed = capture.writeEstimate("unnamed.nadlet", {imu("", 0)});
  const std::string link = capture.path("link.nadlet");
  std::filesystem::create_symlink(both, link);
  struct Case {
    std::string estimate;
    std::string output;
    bool oneIMU;
    std::vector<std::string> messages;
    std::string log;
  };
  auto dropping = [](const std::string& output, const std::string& names,
                     const std::string& save = "a one-IMU save") {
    return std::vector<std::string>{"E: The output " + output +
                                    " holds the calibrations of other IMUs (" + names +
                                    "), which " + save + " would drop."};
  };
  const std::string estimateSave = "a save of the estimate's IMUs";
  const std::vector<std::string> goesOn = {"E: No body chest in the probdef."};
  const Case cases[] = {
      {both, both, true, dropping(both, "B"), ""},
      {both, link, true, dropping(link, "B"), ""},
      {link, both, true, dropping(both, "B"), ""},
      {mixed, mixed, true, dropping(mixed, "B, the unnamed IMU"), ""},
      {single, single, true, goesOn, "Reading Marker locals\n"},
      {unnamed, unnamed, true, goesOn, "Reading Marker locals\n"},
      {both, both, false, goesOn, "Reading Marker locals\n"},
      {both, capture.path("result.nadlet"), true, goesOn, "Reading Marker locals\n"},
      {single, both, false, dropping(both, "B", estimateSave), ""},
      {single, mixed, false, dropping(mixed, "B, the unnamed IMU", estimateSave), ""},
      {both, single, false, goesOn, "Reading Marker locals\n"},
      {both, unnamed, false, goesOn, "Reading Marker locals\n"},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimate + " | " + c.output + (c.oneIMU ? " with -imu" : ""));
    RunArguments r;
    r.estimate = c.estimate;
    r.output = c.output;
    r.imuGiven = c.oneIMU;
    r.imu = "A";
    r.body = "chest";

    EXPECT_FALSE(run(capture, r));

    EXPECT_EQ(messages(globalErrorChain), c.messages);
    EXPECT_EQ(log.str(), c.log);
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// An output that begins as an IMU calibration file but does not read (a
// byte-order mark an editor added, a damaged end) may hold other IMUs: a
// one-IMU run refuses it before the marker data is read, naming why it does
// not read, and keeps it. A file that is no calibration at all, and a run
// of every IMU, go on (here to a body the capture does not have).
TEST_F(RunOutputsTest, AOneIMURunKeepsAnOutputThatBeginsAsACalibrationButDoesNotRead) {
  const SampleCapture capture(shortCapture({imu("A", 0), imu("B", 1)}));
  const std::string both =
      nadlet_test::readFile(capture.writeEstimate("both.nadlet", {imu("A", 0), imu("B", 1)}));
  const std::string marked = capture.path("marked.nadlet");
  nadlet_test::writeFile(marked, "\xEF\xBB\xBF" + both);
  const std::string cut = capture.path("cut.nadlet");
  nadlet_test::writeFile(cut, both.substr(0, both.size() - 2));
  const std::string text = capture.path("notes.nadlet");
  nadlet_test::writeFile(text, "Quarn IMU Calibration Files are kept elsewhere\n");
  auto refused = [](const std::string& output, const std::string& reason) {
    return std::vector<std::string>{
        "E: The output " + output +
            " begins as an IMU calibration file but does not read as one: a one-IMU save "
            "would drop any other IMU it holds. Mend the file, or give the run an output of "
            "its own.",
        "E: " + reason};
  };
  const std::vector<std::string> goesOn = {"E: No body chest in the probdef."};
  struct Case {
    std::string output;
    bool oneIMU;
    std::vector<std::string> messages;
    std::string log;
  };
  const Case cases[] = {
      {marked, true,
       refused(marked, "The output file " + marked +
                           " starts with a UTF-8 byte-order mark (the bytes EF BB BF), which "
                           "the file's format does not allow: save it without the mark."),
       ""},
      {cut, true, refused(cut, "Hit end of file without reading '}' for tag IMU"), ""},
      {text, true, goesOn, "Reading Marker locals\n"},
      {marked, false, goesOn, "Reading Marker locals\n"},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + (c.oneIMU ? " with -imu" : ""));
    RunArguments r;
    r.output = c.output;
    r.imuGiven = c.oneIMU;
    r.imu = "A";
    r.body = "chest";

    EXPECT_FALSE(run(capture, r));

    EXPECT_EQ(messages(globalErrorChain), c.messages);
    EXPECT_EQ(log.str(), c.log);
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// A file its owner made read-only, in a directory anyone may write: every
// save refuses it as a truncating open would, before the run reads its data
// and again at the save itself, as the motion road always has. access(2)
// lets root write any file, so the runs are made as an unprivileged user.
TEST_F(RunOutputsTest, AWriteProtectedOutputIsRefusedByEverySave) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  std::filesystem::permissions(capture.dir(), std::filesystem::perms(0777));
  const std::string output = capture.path("result.nadlet");
  const std::string motion = capture.path("motion.txt");
  for (const std::string& file : {output, motion}) {
    nadlet_test::writeFile(file, "a file its owner keeps\n");
    std::filesystem::permissions(file, std::filesystem::perms(0444));
  }
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  const std::string denied =
      "E: Insufficient access to write to existing file.  Check permissions.";

  const std::optional<std::string> said = runUnprivileged([&] {
    std::vector<std::string> lines;
    auto note = [&](const std::string& what, bool result, const ErrorChain& chain) {
      lines.push_back(what + (result ? " true" : " false"));
      for (const std::string& m : messages(chain)) lines.push_back(m);
    };
    std::ostringstream out;
    for (const bool oneIMU : {false, true}) {
      RunArguments r;
      r.output = output;
      r.imuGiven = oneIMU;
      r.imu = "A";
      note("run", run(capture, r), globalErrorChain);
      r.output = capture.path("fresh.nadlet");
      r.motion = motion;
      note("run with motion", run(capture, r), globalErrorChain);
      out << log.str();
    }
    globalErrorChain.clear();
    note("single save", saveCalibration(BhIMUCalibData::Calibration{}, BtStr(output.c_str()), out),
         globalErrorChain);
    ErrorChain chain;
    BhIMUCalibData data;
    data.addIMU(BhIMUCalibData::Calibration{}, BtStr("A"));
    note("save", saveCalibration(data, BtStr(output.c_str()), chain, out), chain);
    lines.push_back("log: " + out.str());
    return joined(lines);
  });

  ASSERT_TRUE(said.has_value());
  const std::string motionRefused = "E: File \"" + motion + "\" is unwritable.";
  EXPECT_EQ(*said, joined({"run false", "E: Unable to create " + output + ".", denied,  //
                           "run with motion false", motionRefused, denied,              //
                           "run false", "E: Unable to open " + output, denied,           //
                           "run with motion false", motionRefused, denied,              //
                           "single save false", "E: Unable to open " + output, denied,   //
                           "save false", "E: Unable to create " + output + ".", denied,  //
                           "log: "}));
  EXPECT_EQ(snapshot(capture.dir()), before);
}

// Mounts an empty file system at dir, in a mount namespace of this process's
// own (a user namespace's too when it holds no privilege), puts the file
// with the text there and makes the file system read-only. False when the
// process may not.
bool mountReadOnlyWithFile(const std::string& dir, const std::string& file,
                           const std::string& text) {
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
  nadlet_test::writeFile(file, text);
  return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// An existing output on a file system mounted read-only: every save says
// so, before the run reads its marker data (a calibration, and the motion
// file of a one-IMU run, before any data), rather than sending the user to
// the file's permissions; so does a new motion file there. Skipped where no
// file system may be mounted.
TEST_F(RunOutputsTest, AnOutputOnAReadOnlyFileSystemIsRefusedWithThatReason) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  const std::string readOnly = capture.path("read-only");
  std::filesystem::create_directory(readOnly);
  const std::string output = readOnly + "/result.nadlet";
  const std::map<std::string, std::string> before = snapshot(capture.dir());

  const std::optional<std::string> said = nadlet_test::runInChildProcess(
      [&] { return mountReadOnlyWithFile(readOnly, output, "a file that must survive\n"); },
      [&] {
        std::vector<std::string> lines;
        for (const bool oneIMU : {false, true}) {
          for (const bool motion : {false, true}) {
            RunArguments r;
            r.output = motion ? capture.path("fresh.nadlet") : output;
            r.motion = motion ? output : "";
            r.imuGiven = oneIMU;
            r.imu = "A";
            r.body = "chest";  // a run the checks let pass fails at the body
            lines.push_back(run(capture, r) ? "true" : "false");
            for (const std::string& m : messages(globalErrorChain)) lines.push_back(m);
            lines.push_back("log: " + log.str());
          }
        }
        for (const bool oneIMU : {false, true}) {  // a new motion file there
          RunArguments r;
          r.output = capture.path("fresh.nadlet");
          r.motion = readOnly + "/new.txt";
          r.imuGiven = oneIMU;
          r.imu = "A";
          r.body = "chest";
          lines.push_back(run(capture, r) ? "true" : "false");
          for (const std::string& m : messages(globalErrorChain)) lines.push_back(m);
        }
        lines.push_back(nadlet_test::readFile(output));
        return joined(lines);
      });

  if (!said) GTEST_SKIP() << "no file system could be mounted read-only here";
  const std::string readOnlyReason = "E: Read-only file system";
  EXPECT_EQ(*said, joined({"false", "E: Unable to create " + output + ".", readOnlyReason, "log: ",
                           "false", "E: Unable to save file \"" + output + "\".", readOnlyReason,
                           "log: ",  //
                           "false", "E: Unable to open " + output, readOnlyReason, "log: ",
                           "false", "E: Unable to save file \"" + output + "\".", readOnlyReason,
                           "log: ",  //
                           "false", "E: File \"" + readOnly + "/new.txt\" is unwritable.",
                           readOnlyReason,  //
                           "false", "E: File \"" + readOnly + "/new.txt\" is unwritable.",
                           readOnlyReason,  //
                           "a file that must survive\n"}));
  EXPECT_EQ(snapshot(capture.dir()), before);
}

// An output name the file system cannot hold, a last component beyond the
// directory's name limit or a path beyond the path limit, stops the run
// before it reads its data (here the IMU data is missing: reading it would
// fail first), with the system's reason under the save's own message.
TEST_F(RunOutputsTest, AnOutputNameTooLongForTheFileSystemStopsTheRunFirst) {
  const SampleCapture capture(shortCapture({imu("A", 0)}));
  std::filesystem::remove(capture.path("take.imu"));
  // 256 bytes, one beyond the usual name limit.
  const std::string longName = capture.path(std::string(249, 'n') + ".nadlet");
  std::string longPath = capture.dir() + "/";
  while (longPath.size() < 4096) longPath += "./";
  longPath += "result.nadlet";
  const std::string tooLong = "E: File name too long";
  struct Case {
    std::string what;
    RunArguments run;
    std::vector<std::string> messages;
  };
  auto calibrationTo = [](const std::string& output, bool oneIMU) {
    RunArguments r;
    r.output = output;
    r.imuGiven = oneIMU;
    r.imu = "A";
    return r;
  };
  RunArguments motion = calibrationTo(capture.path("result.nadlet"), true);
  motion.motion = longName;
  // Short names that are symbolic links to the long one: the save would
  // write the link's target, and fail only at its final rename. A motion
  // file beside them must survive.
  const std::string link = capture.path("link.nadlet");
  std::filesystem::create_symlink(std::string(249, 'n') + ".nadlet", link);
  nadlet_test::writeFile(capture.path("m.txt"), "a motion file that must survive\n");
  RunArguments linkWithMotion = calibrationTo(link, true);
  linkWithMotion.motion = capture.path("m.txt");
  RunArguments motionLink = calibrationTo(capture.path("result.nadlet"), true);
  motionLink.motion = link;
  RunArguments motionLinkEveryIMU = motionLink;
  motionLinkEveryIMU.imuGiven = false;
  const std::vector<Case> cases = {
      {"name", calibrationTo(longName, false),
       {"E: Unable to create " + longName + ".", tooLong}},
      {"name, one IMU", calibrationTo(longName, true), {"E: Unable to open " + longName, tooLong}},
      {"path", calibrationTo(longPath, false), {"E: Unable to create " + longPath + ".", tooLong}},
      {"motion name", motion, {"E: Unable to save file \"" + longName + "\".", tooLong}},
      {"link", calibrationTo(link, false), {"E: Unable to create " + link + ".", tooLong}},
      {"link, one IMU, with motion", linkWithMotion, {"E: Unable to open " + link, tooLong}},
      {"motion link", motionLink, {"E: Unable to save file \"" + link + "\".", tooLong}},
      {"motion link, every IMU", motionLinkEveryIMU,
       {"E: Unable to save file \"" + link + "\".", tooLong}},
  };
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);

    EXPECT_FALSE(run(capture, c.run));

    EXPECT_EQ(messages(globalErrorChain), c.messages);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
  // The name one byte shorter fits: the run goes on to the missing IMU data.
  RunArguments fits = calibrationTo(capture.path(std::string(248, 'n') + ".nadlet"), false);
  EXPECT_FALSE(run(capture, fits));
  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: Error reading IMU Frames.",
                          "E: Couldn't open " + capture.path("take.imu") + "."));
  EXPECT_EQ(snapshot(capture.dir()), before);
}

// A run that fails replaces no file, motion files included: they are
// written only once every IMU has succeeded, just before the calibration. A
// stuck sensor (the run's only IMU), and a second IMU that cannot be
// calibrated (the estimate names B, which the capture does not record)
// after the first has been, leave every file as it was and no temporary.
TEST_F(RunOutputsTest, AFailedRunReplacesNoMotionFile) {
  SampleCaptureOptions stuckOptions = shortCapture({imu("A", 0)});
  stuckOptions.motion = 3;
  stuckOptions.duration = 0.75f;
  stuckOptions.imuStampShift = -0.5;
  stuckOptions.stuckIMU = true;
  const SampleCapture stuck(stuckOptions);
  SampleCaptureOptions secondOptions = shortCapture({imu("A", 0)});
  secondOptions.duration = 1.0f;
  const SampleCapture second(secondOptions);
  const std::string estimate = second.writeEstimate("estimate.nadlet", {imu("A", 0), imu("B", 1)});
  struct Case {
    std::string what;
    const SampleCapture* capture;
    RunArguments run;
    std::vector<std::string> motionFiles;
    std::string message;
  };
  RunArguments stuckRun;
  stuckRun.output = stuck.path("result.nadlet");
  stuckRun.motion = stuck.path("m.txt");
  RunArguments stuckOne = stuckRun;
  stuckOne.imuGiven = true;
  stuckOne.imu = "A";
  RunArguments secondRun;
  secondRun.output = second.path("result.nadlet");
  secondRun.estimate = estimate;
  secondRun.motion = second.path("m.txt");
  const std::string stuckMessage =
      "E: IMU A turns by 6.82857e-08 rad over the matched marker frames, its body by 1.07549 "
      "rad: its data do not follow the body.";
  const Case cases[] = {
      {"stuck", &stuck, stuckRun, {stuck.path("m.txt")}, stuckMessage},
      {"stuck, one IMU", &stuck, stuckOne, {stuck.path("m.txt")}, stuckMessage},
      {"second IMU", &second, secondRun, {second.path("m_A.txt"), second.path("m_B.txt")},
       "E: No calibration was saved, since IMU B could not be calibrated. To calibrate IMU A, "
       "run again with -imu A and an output of its own."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nadlet_test::writeFile(c.run.output, "a calibration that must survive\n");
    for (const std::string& file : c.motionFiles) {
      nadlet_test::writeFile(file, "a motion file that must survive\n");
    }
    const std::map<std::string, std::string> before = snapshot(c.capture->dir());

    EXPECT_FALSE(run(*c.capture, c.run));

    ASSERT_FALSE(messages(globalErrorChain).empty());
    EXPECT_EQ(messages(globalErrorChain)[0], c.message);
    EXPECT_THAT(log.str(), ::testing::HasSubstr("Calibrating A using optical data.\n"));
    EXPECT_THAT(log.str(), ::testing::Not(::testing::HasSubstr("Saved")));
    EXPECT_EQ(snapshot(c.capture->dir()), before);
  }
}

// The program itself, as a user would slip: the IMU data named as the
// output, and a motion file at the calibration's path.
class RunOutputsProgramTest : public nadlet_program::NadletProgramFixture {};

TEST_F(RunOutputsProgramTest, TheProgramRefusesToReplaceAFileOfItsRun) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string output = capture.path("result.nadlet");
  struct Case {
    std::vector<std::string> words;
    std::string said;
  };
  const Case cases[] = {
      {{capture.projectPath(), capture.path("take.imu")},
       "The output " + capture.path("take.imu") + " is the run's IMU data file."},
      {{capture.projectPath(), capture.projectPath()},
       "The output " + capture.projectPath() + " is the run's project file."},
      {{"-output_motion", output, capture.projectPath(), output},
       "The output " + output + " is the run's IMU calibration file."},
  };
  nadlet_test::ScratchDir scratch(::testing::TempDir() + "run_outputs_program_");
  ASSERT_TRUE(scratch.valid());
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    nadlet_program::Start start;
    start.words = c.words;
    start.standardError.path = scratch.file("stderr.txt");

    EXPECT_EQ(nadlet_program::runNadlet(start), 0);

    // The chain's printer folds long lines, going on after 7 blanks.
    std::string said = nadlet_test::readFile(scratch.file("stderr.txt"));
    for (std::size_t at; (at = said.find("\n       ")) != std::string::npos;) {
      said.replace(at, 8, " ");
    }
    EXPECT_EQ(said, "\n\nERROR: " + c.said + "\n\n");
    EXPECT_EQ(snapshot(capture.dir()), before);
  }
}

// An output in a directory that does not exist: the program names the
// directory under the save's own message, before it reads the capture.
TEST_F(RunOutputsProgramTest, TheProgramNamesAMissingOutputDirectory) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string output = capture.path("missing/result.nadlet");
  nadlet_test::ScratchDir scratch(::testing::TempDir() + "run_outputs_program_");
  ASSERT_TRUE(scratch.valid());
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  nadlet_program::Start start;
  start.words = {capture.projectPath(), output};
  start.standardError.path = scratch.file("stderr.txt");

  EXPECT_EQ(nadlet_program::runNadlet(start), 0);

  std::string said = nadlet_test::readFile(scratch.file("stderr.txt"));
  for (std::size_t at; (at = said.find("\n       ")) != std::string::npos;) {
    said.replace(at, 8, " ");
  }
  EXPECT_EQ(said, "\n\nERROR: Unable to create " + output + ". The directory " +
                      capture.path("missing") +
                      " does not exist. Unable to create a temporary file for \"" + output +
                      "\". No such file or directory\n\n");
  EXPECT_EQ(snapshot(capture.dir()), before);
}

// A project that names its problem alone: the problem definition is the
// problem's default in the data directory, and the program keeps it.
TEST_F(RunOutputsProgramTest, TheProblemsDefaultDefinitionIsKept) {
  const SampleCapture capture(oneIMU(0.3f));
  const std::string data = capture.path("data");
  const std::string definition = data + "/probspec/walk/walk.pdf";
  std::filesystem::create_directories(data + "/probspec/walk");
  nadlet_test::writeFile(definition, nadlet_test::readFile(capture.path("take.pdf")));
  nadlet_test::writeFile(capture.projectPath(),
                         nadlet_test::readFile(capture.projectPath()) + "PROBLEM_TYPE: walk\n");
  nadlet_test::ScratchDir scratch(::testing::TempDir() + "run_outputs_program_");
  ASSERT_TRUE(scratch.valid());
  const std::map<std::string, std::string> before = snapshot(capture.dir());
  nadlet_program::Start start;
  start.words = {capture.projectPath(), definition};
  start.environment = {"QUARN_DATA_DIR=" + data, "KEL_DATA_DIR"};
  start.standardError.path = scratch.file("stderr.txt");

  EXPECT_EQ(nadlet_program::runNadlet(start), 0);

  std::string said = nadlet_test::readFile(scratch.file("stderr.txt"));
  for (std::size_t at; (at = said.find("\n       ")) != std::string::npos;) {
    said.replace(at, 8, " ");
  }
  EXPECT_EQ(said, "\n\nERROR: The output " + definition +
                      " is the run's problem definition file.\n\n");
  EXPECT_EQ(snapshot(capture.dir()), before);
}

}  // namespace

}  // namespace run_outputs_test
