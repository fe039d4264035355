#pragma once

// Starting the nadlet executable, for the tests that run the program as a
// whole.

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samples/generator/sample_capture.h"

namespace nadlet_program {

// The usage block the program writes for no arguments, a help word and an
// option word out of place.
inline constexpr const char* kUsage =
    "\n"
    "Usage: nadlet -v\n"
    "\n"
    "Usage: nadlet -changes\n"
    "\n"
    "Usage: nadlet [<options>] <project> [<output nadlet>]\n"
    "  Options:\n"
    "    -no_frame_number_compensation\n"
    "    -body <attached body name>\n"
    "    -estimate <nadlet>\n"
    "    -imu <imu name>\n"
    "    -output_motion <motion file>\n"
    "\n";


// The executable lies at the top of the build tree, the test binary one
// directory below it.
std::string nadletPath();

// Where one of nadlet's output streams goes: the file at path (created or
// truncated), else the open descriptor, else /dev/null.
struct Output {
  std::string path;
  int descriptor = -1;
};

struct Start {
  std::vector<std::string> words;
  // NAME=value entries replacing their namesakes in the process environment;
  // an entry NAME alone removes its namesake.
  std::vector<std::string> environment;
  Output standardOutput;
  Output standardError;
  // The current directory nadlet starts in; empty: this process's.
  std::string directory;
  // With a limit, nadlet's files may grow to at most that many bytes
  // (SIGXFSZ at its default action, which the program must survive).
  std::optional<rlim_t> fileSizeLimit;
  // With a limit, nadlet's address space (RLIMIT_AS, as ulimit -v sets it)
  // holds at most that many bytes.
  std::optional<rlim_t> addressSpaceLimit;
};

// Starts nadlet; the child's process id (-1 when none could be made).
pid_t startNadlet(const Start& start);

// The wait status of the child (0 when it cannot be waited for).
int waitFor(pid_t child);

// Runs nadlet to its end: its exit status, or -1 when it did not exit.
int runNadlet(const Start& start);

// A test that runs the executable: it must have been built.
class NadletProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // A sample capture of one IMU "A" made with knownCalibration(0).
  static sample::SampleCaptureOptions oneIMU(float duration);
};

}  // namespace nadlet_program
