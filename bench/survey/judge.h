#pragma once

// How far a saved calibration lies from the truth, and the verdict on it.

#include <string>

#include "formats/capture/bh_imu_calib.h"
#include "samples/generator/sample_capture.h"

namespace survey {

// The deviations of a found calibration from the true one.
struct Deviation {
  double rotationDegrees = 0;  // the larger angle between found and true BASE or WORLD rotation
  double distance = 0;         // the larger distance between the translations (body units, cm)
  // The larger timing error over the IMU's samples, in ms: at its first
  // sample (the TIME_OFFSET error) and at its last, where the FRAME_RATE
  // error has added its drift (seconds of samples times the relative rate
  // error).
  double timeMilliseconds = 0;
  bool withinTolerance = false;  // within the repository sample's tolerances, as --compare judges
};

// How long the IMUs' samples of a capture made with the options last
// (seconds): the take, or the first seconds that IMUs which stop early
// record. A FRAME_RATE error drifts their time up to their last sample, not
// to the take's end.
double imuSeconds(const sample::SampleCaptureOptions& options);

// The deviation of found from truth, for IMU samples that last
// sampleSeconds (imuSeconds).
Deviation deviationOf(const BhIMUCalibData::Calibration& found,
                      const BhIMUCalibData::Calibration& truth, double sampleSeconds);

// Verdicts from best to worst; refused and broken runs saved nothing.
enum class Verdict {
  kWithin,   // within the sample's tolerances, and near
  kNear,     // within 1°, 1 cm and 5 ms
  kOff,      // within 10°, 5 cm and 50 ms
  kWrong,    // beyond those, or a save of faulty data
  kRefused,  // nothing saved, with the run's messages
  kBroken,   // the run crashed, hung or saved a file that does not read back
};
inline constexpr int kVerdictCount = 6;

const char* verdictName(Verdict verdict);

// The verdict on a saved calibration of right data.
Verdict verdictOf(const Deviation& deviation);

}  // namespace survey
