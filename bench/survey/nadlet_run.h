#pragma once

// One run of a nadlet program on a capture, started from its path with an
// argument vector (no shell), on one thread.

#include <string>
#include <vector>

namespace survey {

struct RunOutcome {
  bool started = false;
  bool exited = false;  // false: killed by a signal, or by the time limit
  bool timedOut = false;
  int exitStatus = -1;
  std::string errorText;  // the run's standard error stream
};

// Runs `program project output` in the project's directory with
// NADLET_THREADS=1, its standard output discarded and its standard error
// kept in errorPath; a run still going after timeLimitSeconds is killed.
RunOutcome runNadlet(const std::string& program, const std::string& project,
                     const std::string& output, const std::string& errorPath,
                     double timeLimitSeconds);

// The ERROR messages of a run's standard error stream, each with its
// continuation lines joined into one line.
std::vector<std::string> errorMessages(const std::string& errorText);

}  // namespace survey
