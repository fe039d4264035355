// The program's entry: the command line of nadlet reaching its one executor.
//
// The process ends with status 0 whatever the command line answered; only
// the toolkit's fatal paths end it otherwise.

#include <iostream>

#include "app/command_line.h"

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
  NormalExecutor executor;
  parseCommandLine(argc, argv, std::cerr, executor);
  return 0;
}
