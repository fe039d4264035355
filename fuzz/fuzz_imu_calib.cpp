// Feeds arbitrary text to the IMU calibration reader. A set it accepts is
// written and must read back: same names, every value but the rotations bit
// for bit, the rotations within single-precision rounding; written again it
// gives the same bytes, but for the rotation angles.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "formats/capture/bh_imu_calib.h"

namespace {

bool sameVec3(const float a[3], const float b[3]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool closeRotations(const BtRotMatrix& a, const BtRotMatrix& b) {
  for (int i = 0; i < 9; ++i) {
    if (!(std::fabs(a[i] - b[i]) <= 1e-4f)) return false;
  }
  return true;
}

bool closeCalibrations(const BhIMUCalibData::Calibration& a, const BhIMUCalibData::Calibration& b) {
  return sameVec3(a.magScale, b.magScale) && sameVec3(a.magOffset, b.magOffset) &&
         a.basePose.translation == b.basePose.translation &&
         a.worldPose.translation == b.worldPose.translation && a.frameRate == b.frameRate &&
         a.timeOffset == b.timeOffset && closeRotations(a.basePose.rotation, b.basePose.rotation) &&
         closeRotations(a.worldPose.rotation, b.worldPose.rotation);
}

// The text without its ROTATION lines. Rotations are kept as matrices and
// written as angles: the angles of a matrix rebuilt from written angles may
// differ in the last digits, so those lines are compared by value above.
std::string withoutRotations(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("ROTATION:") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  BhIMUCalibData set;
  const bool accepted = set.read(in);
  if (accepted == globalErrorChain.newestIsError()) std::abort();
  globalErrorChain.clear();
  if (!accepted) {
    if (set.count() != 0) std::abort();
    return 0;
  }
  for (const BhIMUCalibData::IMU& imu : set.imus()) {
    if (!(imu.calibration.frameRate > 0)) std::abort();
  }

  // An empty set is written as the header alone, which is not a readable
  // calibration file (every file names at least one IMU).
  if (set.count() == 0) return 0;

  std::ostringstream out;
  set.write(out);
  std::istringstream again(out.str());
  BhIMUCalibData back;
  if (!back.read(again) || back.count() != set.count()) std::abort();
  for (int i = 0; i < set.count(); ++i) {
    if (back.imus()[i].name != set.imus()[i].name) std::abort();
    if (!closeCalibrations(back.imus()[i].calibration, set.imus()[i].calibration)) std::abort();
  }
  std::ostringstream second;
  back.write(second);
  if (withoutRotations(second.str()) != withoutRotations(out.str())) std::abort();
  globalErrorChain.clear();
  return 0;
}
