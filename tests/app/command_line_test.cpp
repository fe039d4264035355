/*
 * Runs the argument parsers of two programs, nadlet and tilk, against executors that record what
 * they are asked to do instead of calibrating. A test turns a word list into argc and argv, hands
 * the parser a string stream and a recording executor, and compares the answer, the printed text
 * and the recorded calls. The answers differ: nadlet gives 1 for a successful run and 0 for a
 * failed one, while tilk gives 0 for success and 1 for failure. Other tests cover the version and
 * history texts and a real run that fails, reading standard error through a temporary redirect.
 */
#include "app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/nadlet_program_test_support.h"

namespace command_line_test {

namespace {

using ::testing::StartsWith;

using Text = std::optional<std::string>;  // nullopt: a null BtStr

// Keeps a null BtStr apart from an empty one, so a test can tell an option that was not given from
// one given as an empty word.
Text textOf(const BtStr& s) { return s.isNull() ? Text() : Text(s.c_str()); }

// An argument vector with the program name in front.
class Arguments {
 public:
  // The program name is inserted before any pointer is taken, because inserting may move the
  // strings and leave earlier pointers dangling. The closing null pointer follows the convention
  // for main's argv. The pointers lead into this object's own strings, so a copy of the object
  // would still point into the original.
  Arguments(const char* program, const std::vector<std::string>& words) : words_(words) {
    words_.insert(words_.begin(), program);
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  // Counts the program name but not the closing null pointer: an empty word list gives 1.
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Writes what the standard error stream receives into a string while alive.
class CapturedStderr {
 public:
  // Calling rdbuf with a buffer installs it and returns the old one, which is kept for the
  // destructor. text_ must stay declared before previous_, since members are initialised in that
  // order and this initialiser already uses text_.
  CapturedStderr() : previous_(std::cerr.rdbuf(text_.rdbuf())) {}
  // The old buffer has to be put back before text_ is destroyed, or std::cerr would keep a pointer
  // to a dead buffer. A destructor body runs before the members go, so the order holds.
  ~CapturedStderr() { std::cerr.rdbuf(previous_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* previous_;
};

// --- nadlet -----------------------------------------------------------------------------

struct RunCall {
  // One recorded call of run, with its arguments in the order of the parameters. Fields left at
  // their defaults mean null text and a flag that is off, so an expected call needs to set just
  // what differs.
  std::string project;
  Text body, estimate, imu, output, outputMotion;
  bool noFrameNumberCompensation = false;
  bool operator==(const RunCall&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it in failure messages.
// Null prints without quotes, so it cannot be confused with the word "null" given as text.
void PrintTo(const RunCall& c, std::ostream* os) {
  auto show = [](const Text& t) { return t ? "\"" + *t + "\"" : std::string("null"); };
  *os << "{project \"" << c.project << "\", body " << show(c.body) << ", estimate "
      << show(c.estimate) << ", imu " << show(c.imu) << ", output " << show(c.output)
      << ", motion " << show(c.outputMotion) << ", flag " << c.noFrameNumberCompensation << "}";
}

class RecordingExecutor final : public NadletExecutor {
 public:
  // These fixed texts end in one line end, which makes visible what the parser adds: one more line
  // end after the version, and for the changes an empty line in front as well.
  BtStr version() override { return "VERSION\n"; }
  BtStr changes() override { return "CHANGES\n"; }
  bool run(const char* project, const BtStr& body, const BtStr& estimate, const BtStr& imu,
           const BtStr& output, const BtStr& outputMotion,
           bool noFrameNumberCompensation) override {
    // The arguments are copied into strings of the recorder's own, so the comparison after parsing
    // does not depend on how long the parser keeps its values. The project must not be null, since
    // it is turned into a std::string.
    calls.push_back(RunCall{project, textOf(body), textOf(estimate), textOf(imu), textOf(output),
                            textOf(outputMotion), noFrameNumberCompensation});
    return result;
  }

  std::vector<RunCall> calls;
  // The answer that run gives back; a test sets it to false to play a failed calibration.
  bool result = true;
};

using nadlet_program::kUsage;

RunCall projectOnly(const std::string& project) {
  RunCall call;
  call.project = project;
  return call;
}

TEST(CommandLineTest, ParsesEachFormOfTheCommandLine) {
  // An empty run means that the executor must not be called at all, so the line has to be settled
  // by the printed text alone.
  struct Case {
    std::vector<std::string> words;
    int result;
    std::string out;
    std::optional<RunCall> run;
  };
  RunCall withOutput = projectOnly("p.prj");
  withOutput.output = "out";
  RunCall dashVAsOutput = projectOnly("x");
  // The version option counts as such only in first place. After a project, "-v" is an ordinary
  // word and becomes the output.
  dashVAsOutput.output = "-v";
  RunCall imuX = projectOnly("p.prj");
  imuX.imu = "x";
  RunCall flag = projectOnly("p.prj");
  flag.noFrameNumberCompensation = true;
  // Option words are matched with their exact case, so "-Imu" after the project is taken as an
  // output name.
  RunCall nearOptionWordAsOutput = projectOnly("p.prj");
  nearOptionWordAsOutput.output = "-Imu";
  RunCall dashEstimate = projectOnly("p.prj");
  dashEstimate.estimate = "-x";
  // The values follow the field order of RunCall: project, body, estimate, imu, output, output
  // motion, flag. The matching command line below gives its options in another order.
  RunCall everything{"p.prj", "b", "e", "i", "o", "m", true};
  RunCall repeated = projectOnly("p.prj");
  repeated.body = "second";

  const std::string usage = kUsage;
  const std::string optionsGoFirst = "Options go before <project>.\n";
  auto needsValue = [&](const std::string& option) {
    return "The option " + option + " needs a value, and options go before <project>.\n" + usage;
  };
  // Help counts as the first or the last word; in between, "-h" is an unknown option. A value is
  // taken as it stands, so "-estimate -x" is accepted and "-body b -imu p.prj" uses up the project
  // as the IMU name. Known option words after the project bring a hint about the order, while
  // "-Imu hips_imu" is just too many arguments. A repeated option keeps its last value.
  const std::vector<Case> cases = {
      {{}, 1, kUsage, std::nullopt},
      {{"-h"}, 1, kUsage, std::nullopt},
      {{"-help"}, 1, kUsage, std::nullopt},
      {{"--help"}, 1, kUsage, std::nullopt},
      {{"-h", "p.prj"}, 1, kUsage, std::nullopt},
      {{"p.prj", "--help"}, 1, kUsage, std::nullopt},
      {{"p.prj", "-h"}, 1, kUsage, std::nullopt},
      {{"-imu", "A", "-help"}, 1, kUsage, std::nullopt},
      {{"-body", "b", "-h", "p.prj"}, 1, "Unknown option: -h\n", std::nullopt},
      {{"-v"}, 1, "VERSION\n\n", std::nullopt},
      {{"-v", "extra"}, 1, "VERSION\n\n", std::nullopt},
      {{"-changes", "extra"}, 1, "\nCHANGES\n\n", std::nullopt},
      {{"x", "-v"}, 1, "", dashVAsOutput},
      {{"p.prj"}, 1, "", projectOnly("p.prj")},
      {{"p.prj", "out"}, 1, "", withOutput},
      {{"a", "b", "c"}, 1, "Too many arguments given.\n", std::nullopt},
      {{"-imu"}, 1, needsValue("-imu"), std::nullopt},
      {{"-estimate"}, 1, needsValue("-estimate"), std::nullopt},
      {{"p.prj", "-imu"}, 1, needsValue("-imu"), std::nullopt},
      {{"p.prj", "-body"}, 1, needsValue("-body"), std::nullopt},
      {{"-body", "b", "p.prj", "-output_motion"}, 1, needsValue("-output_motion"), std::nullopt},
      {{"-no_frame_number_compensation", "-estimate"}, 1, needsValue("-estimate"), std::nullopt},
      {{"-no_frame_number_compensation"}, 1, optionsGoFirst + usage, std::nullopt},
      {{"p.prj", "-no_frame_number_compensation"}, 1, optionsGoFirst + usage, std::nullopt},
      {{"p.prj", "-Imu"}, 1, "", nearOptionWordAsOutput},
      {{"p.prj", "-imu", "hips_imu"}, 1, "Too many arguments given.\n" + optionsGoFirst,
       std::nullopt},
      {{"p.prj", "o", "-no_frame_number_compensation"}, 1,
       "Too many arguments given.\n" + optionsGoFirst, std::nullopt},
      {{"p.prj", "-Imu", "hips_imu"}, 1, "Too many arguments given.\n", std::nullopt},
      {{"-imu", "x", "p.prj"}, 1, "", imuX},
      {{"-imu", "x"}, 1, "No value specified for <project>.\n", std::nullopt},
      {{"-body", "b", "-imu", "p.prj"}, 1, "No value specified for <project>.\n", std::nullopt},
      {{"-foo", "p.prj"}, 1, "Unknown option: -foo\n", std::nullopt},
      {{"-", "p.prj"}, 1, "Unknown option: -\n", std::nullopt},
      {{"-Body", "b", "p.prj"}, 1, "Unknown option: -Body\n", std::nullopt},
      {{"-no_frame_number_compensation", "p.prj"}, 1, "", flag},
      {{"-no_frame_number_compsenation", "p.prj"},
       1,
       "Unknown option: -no_frame_number_compsenation\n",
       std::nullopt},
      {{"-estimate", "-x", "p.prj"}, 1, "", dashEstimate},
      {{"-body", "b", "-v", "p.prj"}, 1, "Unknown option: -v\n", std::nullopt},
      {{"-output_motion", "m", "-imu", "i", "-no_frame_number_compensation", "-estimate", "e",
        "-body", "b", "p.prj", "o"},
       1, "", everything},
      {{"-body", "first", "-body", "second", "p.prj"}, 1, "", repeated},
      {{"-body", "b", "p.prj", "o", "extra"}, 1, "Too many arguments given.\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Arguments arguments("nadlet", c.words);
    // A new executor for each case, so calls recorded for one command line cannot count for the
    // next.
    RecordingExecutor executor;
    std::ostringstream out;

    EXPECT_EQ(parseCommandLine(arguments.argc(), arguments.argv(), out, executor), c.result);

    EXPECT_EQ(out.str(), c.out);
    if (c.run) {
      // Stops the test here if no call was recorded, because the next line reads the first
      // element.
      ASSERT_EQ(executor.calls.size(), 1u);
      EXPECT_EQ(executor.calls[0], *c.run);
    } else {
      EXPECT_TRUE(executor.calls.empty());
    }
  }
}

// Every option line of the usage names an option the parser takes, with a
// value when the line shows one.
TEST(CommandLineTest, EveryOptionTheUsageListsIsAccepted) {
  std::istringstream usage(kUsage);
  std::string line;
  int options = 0;
  while (std::getline(usage, line)) {
    // Option lines are recognised by four spaces and a dash. A different indent in the usage text
    // would make the loop pass them over, which the count at the end would reveal.
    if (line.rfind("    -", 0) != 0) continue;
    ++options;
    SCOPED_TRACE(line);
    std::istringstream words(line);
    std::string option;
    words >> option;
    std::vector<std::string> arguments{option};
    // An angle bracket in the line means that the option takes a value. Such a line is tried as
    // option, "value", "p.prj", the others as option and "p.prj".
    if (line.find('<') != std::string::npos) arguments.push_back("value");
    arguments.push_back("p.prj");
    Arguments argv("nadlet", arguments);
    RecordingExecutor executor;
    std::ostringstream out;
    parseCommandLine(argv.argc(), argv.argv(), out, executor);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(executor.calls.size(), 1u);
  }
  // Without this count the test would also pass if no line matched. Five is the number of options
  // that the table above uses, so a new option in the usage needs a new number here.
  EXPECT_EQ(options, 5);
}

// The answer is the reverse of the usual process exit status, where 0 stands for success. Code
// that hands it on has to take that into account.
TEST(CommandLineTest, ARunAnswersOneForSuccessAndZeroForFailure) {
  for (const bool succeeded : {true, false}) {
    Arguments arguments("nadlet", {"p.prj"});
    RecordingExecutor executor;
    executor.result = succeeded;
    std::ostringstream out;
    EXPECT_EQ(parseCommandLine(arguments.argc(), arguments.argv(), out, executor),
              succeeded ? 1 : 0);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(CommandLineTest, VersionTextBeginsWithTheProgramAndAnEmptyLine) {
  const std::string text = nadletVersionText().c_str();
  // Just the beginning and the last character are fixed, so the text in between may change freely,
  // but a new version number has to be entered here.
  EXPECT_THAT(text, StartsWith("nadlet 0.2.0\n\n"));
  EXPECT_EQ(text.back(), '\n');
}

TEST(CommandLineTest, ChangeHistoryListsTheSevenReleasesNewestFirst) {
  // The comparison is exact, spaces and line breaks included. An addition to the history or a
  // change of a single letter must be repeated here.
  EXPECT_STREQ(nadletChangeHistory().c_str(),
               "2026-02-17  0.2.0  Now handles improperly numbered IMU frames.\n"
               "                   Added -no_frame_number_compensation option.\n"
               "2026-02-01  0.1.4  Fixed a crash if the markers on the body didn't start\n"
               "                   with ID 1.\n"
               "2021-11-04  0.1.3  Fixed a crash if the last marker on the body was\n"
               "                   never visible.\n"
               "2019-04-11  0.1.2  Fixed a crash if the .gid file was incomptible with\n"
               "                   the .raw file.\n"
               "2019-03-21  0.1.1  Added support for IMU, STREAM, and PROBLEM_SETUP tags\n"
               "                   in the .prj.\n"
               "2019-01-25  0.1.0  Now handles calibrating without optical data.\n"
               "2018-12-20  0.0.1  First release\n");
}

// The program's run prints the chain after the driver, also on failure, and
// leaves it empty.
TEST(CommandLineTest, ProgramRunPrintsAndClearsTheMessageChain) {
  // This test has no fixture to clear the chain for it, so it begins by doing that itself.
  globalErrorChain.clear();
  bool succeeded = true;
  std::string printed;
  {
    // The inner block limits the redirect: the text is fetched while the capture is alive, and
    // standard error is back in place before the checks below run.
    const CapturedStderr captured;
    succeeded = runNadletCalibration("/nonexistent/take.prj", BtStr(), BtStr(), BtStr(), BtStr(),
                                     BtStr(), false);
    printed = captured.text();
  }
  EXPECT_FALSE(succeeded);
  // The project cannot be opened, so the run fails at once. The printed chain has two line ends in
  // front, the severity in capitals and an empty line at the end.
  EXPECT_EQ(printed, "\n\nERROR: Unable to open file '/nonexistent/take.prj'.\n\n");
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

// --- tilk ---------------------------------------------------------------------------------

struct CalibrateCall {
  Text imuData, project, estimate, output;
  // An absent rate is kept apart from a number, because the forms that take no frame rate must
  // pass nothing rather than 0.
  std::optional<float> markerFrameRate;
  Text body, stream, imu;
  bool operator==(const CalibrateCall&) const = default;
};

void PrintTo(const CalibrateCall& c, std::ostream* os) {
  auto show = [](const Text& t) { return t ? "\"" + *t + "\"" : std::string("null"); };
  *os << "{imu data " << show(c.imuData) << ", project " << show(c.project) << ", estimate "
      << show(c.estimate) << ", output " << show(c.output) << ", rate "
      << (c.markerFrameRate ? std::to_string(*c.markerFrameRate) : "absent") << ", body "
      << show(c.body) << ", stream " << show(c.stream) << ", imu " << show(c.imu) << "}";
}

class RecordingLegacyExecutor final : public LegacyExecutor {
 public:
  BtStr version() override { return "VERSION\n"; }
  BtStr changes() override { return "CHANGES\n"; }
  bool calibrate(const BtStr& imuDataPath, const BtStr& project, const BtStr& estimate,
                 const BtStr& output, std::optional<float> markerFrameRate, const BtStr& body,
                 const BtStr& streamPath, const BtStr& imuName, ErrorChain& chain) override {
    calibrations.push_back(CalibrateCall{textOf(imuDataPath), textOf(project), textOf(estimate),
                                         textOf(output), markerFrameRate, textOf(body),
                                         textOf(streamPath), textOf(imuName)});
    // The error goes to the chain that the parser passes in, as a real calibration would report
    // it, and the false answer accompanies it.
    if (!succeed) pushError(&chain, "Calibration failed.");
    return succeed;
  }
  // This operation returns nothing, so messages on the chain are the parser's one way to learn how
  // it went. The two flags let a test choose between silence, a warning and an error.
  void simulateTake(const BtStr& simulationData, const BtStr& takeDir, ErrorChain& chain) override {
    simulations.push_back(std::string(simulationData.c_str()) + " " + takeDir.c_str());
    if (message) (messageIsError ? pushError : pushWarning)(&chain, "Simulated.");
  }
  void defaultOperation(int argc, char** argv) override {
    // Records the count and the last word, enough to show that argv arrives unchanged. With no
    // words after the program name the last one is the program itself, giving "1 tilk".
    defaults.push_back(std::to_string(argc) + " " + argv[argc - 1]);
    // No chain is passed to the default operation, so its message goes to the global one. The
    // conditional picks which of the two push functions is called.
    if (message) (messageIsError ? pushError : pushWarning)(&globalErrorChain, "Defaulted.");
  }

  std::vector<CalibrateCall> calibrations;
  std::vector<std::string> simulations;
  std::vector<std::string> defaults;
  bool succeed = true;
  bool message = false;
  bool messageIsError = false;
};

class LegacyCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  // The argument vector is new for each call, but the executor and the stream belong to the
  // fixture and keep their content. A test that parses more than once has to empty them in
  // between.
  int parse(const std::vector<std::string>& words) {
    Arguments arguments("tilk", words);
    return parseLegacyCommandLine(arguments.argc(), arguments.argv(), out, executor);
  }

  RecordingLegacyExecutor executor;
  std::ostringstream out;
};

// The expected usage is written out in full here, so a change to tilk's usage text has to be made
// in both places.
const char* const kLegacyUsage =
    "\nUsage: tilk -v\n"
    "\nUsage: tilk -changes\n"
    "\nUsage: tilk [-host <hostname>] <imu calib>\n"
    "            [<imu data> [<project> <frame rate> <camera body>]]\n"
    "\nUsage: tilk -calib [-stream <stream>] [-imu <imu name>]\n"
    "            <imu data> <project> <project frame rate>\n"
    "            <camera body> <imu calib estimate>\n"
    "            <new imu calib>\n"
    "\nUsage: tilk -calib -auto_estimate [<options>]\n"
    "            <imu data> <project> <camera body> <new imu calib>\n"
    "  Options:\n"
    "    -stream <.str file path>\n"
    "    -imu <imu name>\n"
    "\nUsage: tilk -calib [<options>] <project>\n"
    "  Options:\n"
    "    -stream <.str file path>\n"
    "    -body <attached body name>\n"
    "    -imu <imu name>\n"
    "\nUsage: tilk -simulate_take <sim data> <take dir>\n"
    "\n";

TEST_F(LegacyCommandLineTest, AnswersVersionChangesAndUsage) {
  // A further word after "-v" is ignored. In contrast to nadlet, the parser puts the program name
  // in front of the version.
  EXPECT_EQ(parse({"-v", "x"}), 1);
  EXPECT_EQ(out.str(), "tilk VERSION\n\n");
  out.str("");
  EXPECT_EQ(parse({"-changes"}), 1);
  EXPECT_EQ(out.str(), "\nCHANGES\n\n");
  for (const char* help : {"-?", "-h"}) {
    out.str("");
    EXPECT_EQ(parse({help}), 1);
    EXPECT_EQ(out.str(), kLegacyUsage);
  }
  EXPECT_TRUE(executor.calibrations.empty());
}

TEST_F(LegacyCommandLineTest, ParsesTheCalibrationForms) {
  struct Case {
    std::vector<std::string> words;
    int result;
    std::string out;
    std::optional<CalibrateCall> call;
  };
  CalibrateCall projectOnly;
  projectOnly.project = "p.prj";
  CalibrateCall options = projectOnly;
  options.stream = "s.str";
  options.imu = "i";
  options.body = "b";
  // The fields follow the order of calibrate's parameters, not that of the command line, where
  // rate and body come before the estimate and the new calibration.
  CalibrateCall longForm{"d.imu", "p.prj", "est", "new", 59.94f, "hips", Text(), Text()};
  CalibrateCall autoEstimate{"d.imu", "p.prj", Text(), "new", std::nullopt, "hips", "s", Text()};

  // A single word after the options is taken as the project, even with -auto_estimate. Two or more
  // select a longer form: with -auto_estimate it has no rate and no estimate, otherwise a rate
  // must be third, and "0" or "abc" is refused. Missing words are reported one at a time in
  // command-line order. An extra word at the end of the long form is ignored, unlike in nadlet.
  const std::vector<Case> cases = {
      {{"-calib", "p.prj"}, 0, "", projectOnly},
      {{"-calib", "-auto_estimate", "-stream", "s.str", "-imu", "i", "-body", "b", "p.prj"},
       0,
       "",
       options},
      {{"-calib", "d.imu", "p.prj", "59.94", "hips", "est", "new", "ignored"}, 0, "", longForm},
      {{"-calib", "-stream", "s", "-auto_estimate", "d.imu", "p.prj", "hips", "new"},
       0,
       "",
       autoEstimate},
      {{"-calib"}, 1, "No value specified for <project>.\n", std::nullopt},
      {{"-calib", "-auto_estimate"}, 1, "No value specified for <project>.\n", std::nullopt},
      {{"-calib", "-stream"}, 1, "No value specified for <stream path>.\n", std::nullopt},
      {{"-calib", "-imu"}, 1, "No value specified for <imu name>.\n", std::nullopt},
      {{"-calib", "-body"}, 1, "No value specified for <<body>>.\n", std::nullopt},
      {{"-calib", "d.imu", "p.prj"}, 1, "No value specified for <marker frame rate>.\n",
       std::nullopt},
      {{"-calib", "d.imu", "p.prj", "0", "hips", "est", "new"},
       1,
       "Invalid value specified for <marker frame rate>.\n",
       std::nullopt},
      {{"-calib", "d.imu", "p.prj", "abc", "hips", "est", "new"},
       1,
       "Invalid value specified for <marker frame rate>.\n",
       std::nullopt},
      {{"-calib", "d.imu", "p.prj", "60"}, 1, "No value specified for <camera body>.\n",
       std::nullopt},
      {{"-calib", "d.imu", "p.prj", "60", "hips"}, 1,
       "No value specified for <imu calib estimate>.\n", std::nullopt},
      {{"-calib", "d.imu", "p.prj", "60", "hips", "est"}, 1,
       "No value specified for <new imu calib>.\n", std::nullopt},
      {{"-calib", "-auto_estimate", "d.imu", "p.prj", "hips"}, 1,
       "No value specified for <new imu calib>.\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // Stream and executor outlive a single case, so both are emptied before the next command line
    // is parsed.
    executor.calibrations.clear();
    out.str("");

    EXPECT_EQ(parse(c.words), c.result);

    EXPECT_EQ(out.str(), c.out);
    if (c.call) {
      ASSERT_EQ(executor.calibrations.size(), 1u);
      EXPECT_EQ(executor.calibrations[0], *c.call);
    } else {
      EXPECT_TRUE(executor.calibrations.empty());
    }
  }
}

TEST_F(LegacyCommandLineTest, AFailedCalibrationPrintsTheChainToTheStream) {
  executor.succeed = false;
  EXPECT_EQ(parse({"-calib", "p.prj"}), 1);
  // The chain is printed to the stream given to the parser, not to standard error, and is empty
  // afterwards. The default operation below differs in this.
  EXPECT_EQ(out.str(), "\n\nERROR: Calibration failed.\n\n");
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

TEST_F(LegacyCommandLineTest, SimulateTakeAnswersByTheNewestMessage) {
  EXPECT_EQ(parse({"-simulate_take"}), 1);
  EXPECT_EQ(out.str(), "No value specified for <sim params>.\n");
  out.str("");
  // Both words are checked before the simulation begins, so a missing directory never leads to a
  // half-started run.
  EXPECT_EQ(parse({"-simulate_take", "sim"}), 1);
  EXPECT_EQ(out.str(), "No value specified for <take dir>.\n");
  EXPECT_TRUE(executor.simulations.empty());

  struct Case {
    bool message, isError;
    int result;
    std::string out;
  };
  // A warning is printed but still counts as success with answer 0; an error is printed and gives
  // 1. With no message nothing is printed at all.
  for (const Case& c : {Case{false, false, 0, ""}, Case{true, false, 0, "\n\nWARNING: Simulated.\n\n"},
                        Case{true, true, 1, "\n\nERROR: Simulated.\n\n"}}) {
    out.str("");
    executor.message = c.message;
    executor.messageIsError = c.isError;
    EXPECT_EQ(parse({"-simulate_take", "sim", "take"}), c.result);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_FALSE(globalErrorChain.hasMessages());
  }
  // Three passes, three recorded calls: the two attempts with missing words left no trace.
  EXPECT_EQ(executor.simulations, std::vector<std::string>(3, "sim take"));
}

TEST_F(LegacyCommandLineTest, AnythingElseGoesToTheDefaultOperation) {
  executor.message = true;
  executor.messageIsError = true;
  std::string printed;
  {
    // The default operation reports to standard error, so the text has to be caught there while
    // the parser's own stream stays empty.
    const CapturedStderr captured;
    EXPECT_EQ(parse({"calib.imucal"}), 1);
    printed = captured.text();
  }
  EXPECT_EQ(printed, "\n\nERROR: Defaulted.\n\n");
  EXPECT_EQ(out.str(), "");
  executor.message = false;
  // No words at all is not a usage error: the default operation still runs, and without a message
  // the answer is 0.
  EXPECT_EQ(parse({}), 0);
  EXPECT_EQ(executor.defaults, (std::vector<std::string>{"2 calib.imucal", "1 tilk"}));
}

TEST(NextArgumentTest, HandsOutWordsThenReportsTheMissingOne) {
  Arguments arguments("tilk", {"a"});
  std::ostringstream out;
  // The cursor starts at index 1 to pass over the program name. It holds a pointer to the stream,
  // which therefore has to outlive it.
  ArgumentCursor cursor{arguments.argc(), arguments.argv(), 1, &out};
  EXPECT_STREQ(nextArgument(cursor, "first"), "a");
  EXPECT_EQ(cursor.index, 2);
  // The index is now 2 and equals the count, so there is nothing left to hand out. The call
  // answers null and names the missing word in its message; the stream stays usable.
  EXPECT_EQ(nextArgument(cursor, "second"), nullptr);
  EXPECT_EQ(out.str(), "No value specified for <second>.\n");
  EXPECT_TRUE(out.good());
  // A null name still gives a null answer but leaves the stream in the bad state, where further
  // output is dropped. The check of the printed text therefore has to come before this call.
  EXPECT_EQ(nextArgument(cursor, nullptr), nullptr);
  EXPECT_TRUE(out.bad());
}

}  // namespace

}  // namespace command_line_test
