// The program's entry: the command line of nadlet reaching its one executor.
//
// The process ends with status 0 whatever the command line answered; only
// the toolkit's fatal paths end it otherwise.

#include <csignal>
#include <iostream>

#include "app/command_line.h"
#include "toolkit/core/bt_process.h"

namespace {

class NormalExecutor final : public NadletExecutor {
 public:
  BtStr version() override { return nadletVersionText(); }
  BtStr changes() override { return nadletChangeHistory(); }
  bool run(const char* project, const BtStr& body, const BtStr& estimate, const BtStr& imu,
           const BtStr& output, const BtStr& outputMotion,
           bool noFrameNumberCompensation) override {
    return runNadletCalibration(project, body, estimate, imu, output, outputMotion,
                                noFrameNumberCompensation);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit fails (EFBIG) and the save reports it,
  // instead of the signal ending the process in the middle of a save.
  std::signal(SIGXFSZ, SIG_IGN);
  BtInstallOutOfMemoryHandler();
  NormalExecutor executor;
  parseCommandLine(argc, argv, std::cerr, executor);
  return 0;
}
