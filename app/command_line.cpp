/*
 * Turns an argument vector into a single executor call for two command grammars, and supplies the
 * texts and the calibration run behind the newer one. parseCommandLine gathers options into a
 * RunOptions through one table of option words, checks the remaining words as project and output,
 * and only then starts the run. The older grammar moves an ArgumentCursor along the vector,
 * nextArgument reporting any missing word itself. Messages from the work itself collect on
 * globalErrorChain, which is printed after the executor returns. The two front ends use opposite
 * result values for a calibration: success is 1 in the newer and 0 in the older.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/calibration_driver.h"

namespace {

// Plain text, not built from kValueOptions or kCompensationOption: an option added or renamed
// there must be changed here by hand.
const char* const kOptionsUsage =
    "Usage: nadlet [<options>] <project> [<output nadlet>]\n"
    "  Options:\n"
    "    -no_frame_number_compensation\n"
    "    -body <attached body name>\n"
    "    -estimate <nadlet>\n"
    "    -imu <imu name>\n"
    "    -output_motion <motion file>\n";

// The version number also heads kChangeHistory as separate text, so nothing but care keeps the two
// equal.
const char* const kVersionText =
    "nadlet 0.2.0\n"
    "\n"
    "Calibrates the IMUs of a capture against its optical marker data,\n"
    "or against the master IMU when the capture has none.\n";

const char* const kChangeHistory =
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
    "2018-12-20  0.0.1  First release\n";

bool isWord(const char* argument, const char* word) { return std::strcmp(argument, word) == 0; }

// The options of one run as the entry collects them.
struct RunOptions {
  // A string left untouched stays null, which is how the executor tells an option not given from
  // one that was.
  BtStr body;
  BtStr estimate;
  BtStr imu;
  BtStr outputMotion;
  bool noFrameNumberCompensation = false;
};

// The options that take the next word as their value.
struct ValueOption {
  const char* word;
  BtStr RunOptions::*value;
};
// Each row ties an option's word to the RunOptions field it fills. Parsing, the refusal of option
// words as paths and the hint about option order all look here, so a new option with a value needs
// just a field, a row and its usage line.
const ValueOption kValueOptions[] = {
    {"-body", &RunOptions::body},
    {"-estimate", &RunOptions::estimate},
    {"-imu", &RunOptions::imu},
    {"-output_motion", &RunOptions::outputMotion},
};
const char* const kCompensationOption = "-no_frame_number_compensation";

// The option with a value that a word names, or null for any other word.
const ValueOption* findValueOption(const char* word) {
  for (const ValueOption& option : kValueOptions) {
    // The whole word must match, so "-imu=hips" is not taken for "-imu". The pointer returned is
    // into the static table and stays valid.
    if (isWord(word, option.word)) return &option;
  }
  return nullptr;
}

bool isValueOptionWord(const char* word) { return findValueOption(word) != nullptr; }

bool isOptionWord(const char* word) {
  return isValueOptionWord(word) || isWord(word, kCompensationOption);
}

bool isHelpWord(const char* word) {
  return isWord(word, "-h") || isWord(word, "-help") || isWord(word, "--help");
}

void writeUsage(std::ostream& out) {
  out << "\n"
      << "Usage: nadlet -v\n"
      << "\n"
      << "Usage: nadlet -changes\n"
      << "\n"
      << kOptionsUsage << "\n";
}

void writeText(std::ostream& out, const BtStr& text) {
  // A null string writes nothing, so that no null character pointer can reach the stream.
  if (!text.isNull()) out << text.c_str();
}

// A project or output path that is an option's own word is an option out of
// place (after the project, or with its value forgotten): it is refused with
// the usage rather than read or written as a file; a help word there asks
// for the usage alone. True when answered.
bool refuseOptionWordAsPath(const char* word, std::ostream& out) {
  if (isHelpWord(word)) {
    // the usage alone
  } else if (isWord(word, kCompensationOption)) {
    out << "Options go before <project>.\n";
  } else if (isValueOptionWord(word)) {
    out << "The option " << word << " needs a value, and options go before <project>.\n";
  } else {
    // An ordinary path leaves here before the usage is written, so the caller can go on with the
    // output untouched.
    return false;
  }
  writeUsage(out);
  return true;
}

}  // namespace

int parseCommandLine(int argc, char** argv, std::ostream& out, NadletExecutor& executor) {
  if (argc <= 1 || isHelpWord(argv[1])) {
    writeUsage(out);
    return 1;
  }
  // Like the help words above, -v and -changes are recognised as the first word only, and words
  // after them are ignored.
  if (isWord(argv[1], "-v")) {
    writeText(out, executor.version());
    out << "\n";
    return 1;
  }
  if (isWord(argv[1], "-changes")) {
    out << "\n";
    writeText(out, executor.changes());
    out << "\n";
    return 1;
  }

  RunOptions options;
  int i = 1;
  // Two remaining words guarantee that argv[i + 1] exists for an option's value. For "nadlet -body
  // hips take.prj", argc is 4: at i = 1 three words remain and -body takes hips, then at i = 3 one
  // remains and the loop leaves it as the project.
  while (argc - i >= 2) {
    const char* word = argv[i];
    if (const ValueOption* option = findValueOption(word)) {
      options.*option->value = argv[i + 1];
      i += 2;
    } else if (isWord(word, kCompensationOption)) {
      options.noFrameNumberCompensation = true;
      i += 1;
    } else if (word[0] == '-') {
      out << "Unknown option: " << word << "\n";
      return 1;
    } else {
      break;
    }
  }

  // Reached when the last option took the last word: "nadlet -body hips" has argc 3 and ends the
  // loop with i = 3.
  if (i >= argc) {
    out << "No value specified for <project>.\n";
    return 1;
  }
  if (i + 2 < argc) {
    out << "Too many arguments given.\n";
    // The search starts after the project, since more than two words can remain only when the loop
    // stopped at a word without a leading '-'. "nadlet take.prj out -imu hips" gets the hint
    // because of -imu.
    if (std::any_of(argv + i + 1, argv + argc, isOptionWord)) {
      out << "Options go before <project>.\n";
    }
    return 1;
  }
  // One or two words are left, and both are checked before the run so that a misplaced option
  // cannot become a file name. In "nadlet take.prj -imu" the loop stops at take.prj, and -imu is
  // refused here as the output.
  for (int k = i; k < argc; ++k) {
    if (refuseOptionWordAsPath(argv[k], out)) return 1;
  }
  const char* project = argv[i];
  BtStr output;
  if (i + 1 < argc) output = argv[i + 1];
  const bool succeeded = executor.run(project, options.body, options.estimate, options.imu, output,
                                      options.outputMotion, options.noFrameNumberCompensation);
  return succeeded ? 1 : 0;
}

BtStr nadletVersionText() { return BtStr(kVersionText); }

BtStr nadletChangeHistory() { return BtStr(kChangeHistory); }

bool runNadletCalibration(const char* project, const BtStr& body, const BtStr& estimate,
                          const BtStr& imu, const BtStr& output, const BtStr& outputMotion,
                          bool noFrameNumberCompensation) {
  const BtStr projectPath(project);
  const bool succeeded =
      runCalibration(BtStr(), projectPath, estimate, output, std::nullopt, body, BtStr(), imu,
                     outputMotion, noFrameNumberCompensation, globalErrorChain, std::cerr);
  // Printed on success too, so that warnings of a run that worked are still seen.
  printErrorsToCerr(&globalErrorChain);
  return succeeded;
}

// --- The older command ------------------------------------------------------------------

namespace {

const char* const kLegacyUsages[] = {
    "Usage: tilk -v\n",
    "Usage: tilk -changes\n",
    "Usage: tilk [-host <hostname>] <imu calib>\n"
    "            [<imu data> [<project> <frame rate> <camera body>]]\n",
    "Usage: tilk -calib [-stream <stream>] [-imu <imu name>]\n"
    "            <imu data> <project> <project frame rate>\n"
    "            <camera body> <imu calib estimate>\n"
    "            <new imu calib>\n",
    "Usage: tilk -calib -auto_estimate [<options>]\n"
    "            <imu data> <project> <camera body> <new imu calib>\n"
    "  Options:\n"
    "    -stream <.str file path>\n"
    "    -imu <imu name>\n",
    "Usage: tilk -calib [<options>] <project>\n"
    "  Options:\n"
    "    -stream <.str file path>\n"
    "    -body <attached body name>\n"
    "    -imu <imu name>\n",
    "Usage: tilk -simulate_take <sim data> <take dir>\n",
};

void writeLegacyUsage(std::ostream& out) {
  for (const char* usage : kLegacyUsages) out << "\n" << usage;
  out << "\n";
}

// "-calib": options, then either the project alone or the long form.
int parseLegacyCalibration(ArgumentCursor& cursor, LegacyExecutor& executor) {
  std::ostream& out = *cursor.out;
  BtStr streamPath;
  BtStr imuName;
  BtStr body;
  bool autoEstimate = false;
  while (cursor.index < cursor.argc) {
    const char* word = cursor.argv[cursor.index];
    // An option with a value only sets these two; the shared code at the loop's end reads the word
    // and stores it.
    BtStr* value = nullptr;
    const char* valueName = nullptr;
    if (isWord(word, "-stream")) {
      value = &streamPath;
      valueName = "stream path";
    } else if (isWord(word, "-imu")) {
      value = &imuName;
      valueName = "imu name";
    } else if (isWord(word, "-body")) {
      value = &body;
      valueName = "<body>";
    } else if (isWord(word, "-auto_estimate")) {
      autoEstimate = true;
      ++cursor.index;
      continue;
    } else {
      // Any other word ends the options, even one beginning with '-', and is read as the first
      // positional word.
      break;
    }
    ++cursor.index;
    const char* argument = nextArgument(cursor, valueName);
    if (argument == nullptr) return 1;
    *value = argument;
  }
  if (cursor.index >= cursor.argc) {
    // Called only for its message: the cursor is at the end, so it returns null.
    nextArgument(cursor, "project");
    return 1;
  }

  bool succeeded = false;
  // A single word left is the project alone. The -auto_estimate flag has no effect in this form,
  // where the rate and the estimate are passed as not given.
  if (cursor.argc - cursor.index == 1) {
    const BtStr project(cursor.argv[cursor.index]);
    succeeded = executor.calibrate(BtStr(), project, BtStr(), BtStr(), std::nullopt, body,
                                   streamPath, imuName, globalErrorChain);
  } else {
    // At least two words remain here, so this read finds one. The long form takes six words, or
    // four with -auto_estimate, which drops the rate before the camera body and the estimate after
    // it.
    const BtStr imuDataPath(nextArgument(cursor, "imu data"));
    const char* project = nextArgument(cursor, "project");
    if (project == nullptr) return 1;
    std::optional<float> markerFrameRate;
    if (!autoEstimate) {
      const char* rateText = nextArgument(cursor, "marker frame rate");
      if (rateText == nullptr) return 1;
      const float rate = static_cast<float>(std::strtod(rateText, nullptr));
      // strtod gives 0 when it can read no number, so a word such as "abc" is refused here along
      // with a plain 0.
      if (rate == 0.0f) {
        out << "Invalid value specified for <" << "marker frame rate" << ">.\n";
        return 1;
      }
      markerFrameRate = rate;
    }
    const char* cameraBody = nextArgument(cursor, "camera body");
    if (cameraBody == nullptr) return 1;
    BtStr estimate;
    if (!autoEstimate) {
      const char* estimateText = nextArgument(cursor, "imu calib estimate");
      if (estimateText == nullptr) return 1;
      estimate = estimateText;
    }
    const char* newCalibration = nextArgument(cursor, "new imu calib");
    if (newCalibration == nullptr) return 1;
    succeeded = executor.calibrate(imuDataPath, BtStr(project), estimate, BtStr(newCalibration),
                                   markerFrameRate, BtStr(cameraBody), streamPath, imuName,
                                   globalErrorChain);
  }
  if (succeeded) return 0;
  printErrors(&globalErrorChain, out);
  return 1;
}

int parseLegacySimulateTake(ArgumentCursor& cursor, LegacyExecutor& executor) {
  const char* simulationData = nextArgument(cursor, "sim params");
  if (simulationData == nullptr) return 1;
  const char* takeDir = nextArgument(cursor, "take dir");
  if (takeDir == nullptr) return 1;
  executor.simulateTake(BtStr(simulationData), BtStr(takeDir), globalErrorChain);
  // simulateTake returns nothing, so the outcome is taken from what it left on the chain.
  return printErrors(&globalErrorChain, *cursor.out) ? 1 : 0;
}

}  // namespace

int parseLegacyCommandLine(int argc, char** argv, std::ostream& out, LegacyExecutor& executor) {
  // Gives the comparisons below a valid string when there is no first word, since strcmp must not
  // receive null.
  const char* first = argc > 1 ? argv[1] : "";
  if (isWord(first, "-v")) {
    out << "tilk ";
    writeText(out, executor.version());
    out << "\n";
    return 1;
  }
  if (isWord(first, "-changes")) {
    out << "\n";
    writeText(out, executor.changes());
    out << "\n";
    return 1;
  }
  if (isWord(first, "-?") || isWord(first, "-h")) {
    writeLegacyUsage(out);
    return 1;
  }
  if (isWord(first, "-calib")) {
    // Index 2 skips the program's name and the command word.
    ArgumentCursor cursor{argc, argv, 2, &out};
    return parseLegacyCalibration(cursor, executor);
  }
  if (isWord(first, "-simulate_take")) {
    ArgumentCursor cursor{argc, argv, 2, &out};
    return parseLegacySimulateTake(cursor, executor);
  }
  executor.defaultOperation(argc, argv);
  return printErrorsToCerr(&globalErrorChain) ? 1 : 0;
}

const char* nextArgument(ArgumentCursor& cursor, const char* name) {
  // The cursor moves only when a word is handed out. The pointer is into argv itself, not a copy.
  if (cursor.index < cursor.argc) return cursor.argv[cursor.index++];
  std::ostream& out = *cursor.out;
  out << "No value specified for <";
  if (name == nullptr) {
    // With the bad bit set, the stream drops later output until its state is cleared. The callers
    // here pass a name each time.
    out.setstate(std::ios_base::badbit);
    return nullptr;
  }
  out << name << ">.\n";
  return nullptr;
}
