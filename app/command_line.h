#pragma once

// The program's command line: the executor interface and the two front ends
// that turn an argument vector into one call of it.
//
// `parseCommandLine` is the front end of nadlet:
//   nadlet                       the usage block (below)
//   nadlet -h | -help | --help   the usage block
//   nadlet -v                    the version text and "\n"
//   nadlet -changes              "\n", the change history, "\n"
//   nadlet [<options>] <project> [<output>]
//                                one calibration run (NadletExecutor::run)
// Options are read from the first word on while at least two words remain,
// so a word left alone at the end is always the project:
//   -body <name>  -estimate <path>  -imu <name>  -output_motion <path>
//                 take the next word unchanged (also one beginning with '-');
//                 a repeated option replaces the earlier value
//   -no_frame_number_compensation  sets the flag
//   any other word beginning with '-'  "Unknown option: <word>\n"
// After the options: the project, then an optional output path; a third
// word gives "Too many arguments given.\n", followed by "Options go before
// <project>.\n" when a word after the project is an option's word. A project
// or output that is an option's word (an option after the project, or one
// whose value was forgotten) is refused before anything is read, with
// "The option <word> needs a value, and options go before <project>.\n"
// ("Options go before <project>.\n" for -no_frame_number_compensation) and
// the usage block; a project or output that is -h, -help or --help gives
// the usage block alone. When the options use up every word, "No value specified
// for <project>.\n" is written and nothing runs.
// Every answer that does not run a calibration returns 1; a run returns 1
// when NadletExecutor::run succeeded and 0 when it failed. All texts go to
// the stream given; nothing goes onto the message chain.
//
// Usage block, byte for byte:
//   "\n" "Usage: nadlet -v\n" "\n" "Usage: nadlet -changes\n" "\n"
//   "Usage: nadlet [<options>] <project> [<output nadlet>]\n"
//   "  Options:\n"
//   "    -no_frame_number_compensation\n"
//   "    -body <attached body name>\n"
//   "    -estimate <nadlet>\n"
//   "    -imu <imu name>\n"
//   "    -output_motion <motion file>\n"
//   "\n"
//
// `parseLegacyCommandLine` is the front end of the older command tilk, kept
// for the tools that still speak its grammar; it reaches a `LegacyExecutor`,
// which this program does not implement.
//
// Every string option that was not given reaches an executor as the null
// `BtStr`.

#include <optional>
#include <ostream>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// What the command line of nadlet reaches.
class NadletExecutor {
 public:
  virtual BtStr version() = 0;
  virtual BtStr changes() = 0;
  // project is the argument as given; the other strings are null when their
  // option or argument was not given. True when the run ended without error.
  virtual bool run(const char* project, const BtStr& body, const BtStr& estimate, const BtStr& imu,
                   const BtStr& output, const BtStr& outputMotion,
                   bool noFrameNumberCompensation) = 0;

 protected:
  NadletExecutor() = default;
  NadletExecutor(const NadletExecutor&) = default;
  NadletExecutor& operator=(const NadletExecutor&) = default;
  ~NadletExecutor() = default;
};

int parseCommandLine(int argc, char** argv, std::ostream& out, NadletExecutor& executor);

// --- The program's own executor ---------------------------------------------------------

// "nadlet 0.2.0\n", "\n", then a short description; every line ends in "\n".
BtStr nadletVersionText();

// Seven entries, newest first: "YYYY-MM-DD  <version>  <text>\n", each
// continuation line indented by 19 blanks.
BtStr nadletChangeHistory();

// The run of the program's executor: runCalibration with the project, the
// options, the global chain and the standard error stream (no IMU data path,
// stream path or marker frame rate: the project's files and the estimated
// rates are used); then the global chain is printed to the standard error
// stream and cleared, whether the run succeeded or not. Returns the run's
// result.
bool runNadletCalibration(const char* project, const BtStr& body, const BtStr& estimate,
                          const BtStr& imu, const BtStr& output, const BtStr& outputMotion,
                          bool noFrameNumberCompensation);

// --- The older command's front end ---------------------------------------------------------

// What the older command line reaches, in slot order.
class LegacyExecutor {
 public:
  virtual BtStr version() = 0;
  virtual BtStr changes() = 0;
  // The calibration of the older grammar. A null string: not given;
  // markerFrameRate absent: to be estimated. True on success.
  virtual bool calibrate(const BtStr& imuDataPath, const BtStr& project, const BtStr& estimate,
                         const BtStr& output, std::optional<float> markerFrameRate,
                         const BtStr& body, const BtStr& streamPath, const BtStr& imuName,
                         ErrorChain& chain) = 0;
  virtual void simulateTake(const BtStr& simulationData, const BtStr& takeDir,
                            ErrorChain& chain) = 0;
  virtual void defaultOperation(int argc, char** argv) = 0;

 protected:
  LegacyExecutor() = default;
  LegacyExecutor(const LegacyExecutor&) = default;
  LegacyExecutor& operator=(const LegacyExecutor&) = default;
  ~LegacyExecutor() = default;
};

// The older grammar:
//   tilk -v | -changes | -? | -h
//   tilk -calib [-stream <path>] [-imu <name>] [-body <name>] [-auto_estimate]
//        <project>
//   tilk -calib [options] <imu data> <project> [<marker frame rate>]
//        <camera body> [<imu calib estimate>] <new imu calib>
//        (the rate and the estimate only without -auto_estimate)
//   tilk -simulate_take <sim params> <take dir>
//   anything else goes to the default operation.
// Missing words give "No value specified for <name>.\n" and 1; a zero marker
// frame rate gives "Invalid value specified for <marker frame rate>.\n" and 1.
// A calibration returns 0 on success; on failure the global chain is printed
// to out and 1 returned. -simulate_take prints the global chain to out and
// the default operation prints it to the standard error stream; both then
// return 1 when the newest printed message was an error, else 0.
int parseLegacyCommandLine(int argc, char** argv, std::ostream& out, LegacyExecutor& executor);

// The words of an argument vector still to be read.
struct ArgumentCursor {
  int argc = 0;
  char** argv = nullptr;
  int index = 1;  // the next unread word
  std::ostream* out = nullptr;
};

// The next word, the cursor advancing past it; when none is left, writes
// "No value specified for <" + name + ">.\n" to the cursor's stream and
// returns null. A null name sets the stream's bad bit in place of the name.
const char* nextArgument(ArgumentCursor& cursor, const char* name);
