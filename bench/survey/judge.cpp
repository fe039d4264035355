/*
 * Measures how far a saved calibration lies from the true one and grades the distance. deviationOf
 * reduces the poses and the timing to three numbers plus a tolerance flag, using the sample length
 * that imuSeconds gives. verdictOf then looks only at that Deviation, so the limits of the grades
 * stand in one place.
 */
#include "bench/survey/judge.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "samples/generator/sample_capture.h"

namespace survey {

namespace {

// The angle of the turn from one rotation to the other, in degrees.
double angleBetween(const BtRotMatrix& a, const BtRotMatrix& b) {
  double trace = 0;  // trace of a times b transposed
  for (int i = 0; i < 9; ++i) trace += static_cast<double>(a[i]) * b[i];
  // The trace of a rotation by an angle is 1 + 2 cos(angle), so a trace of 3 gives 0° and a trace
  // of 1 gives 90°. Rounding can push the cosine just past 1, where acos would return NaN, hence
  // the clamp.
  const double cosine = std::clamp((trace - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(cosine) * 180.0 / std::numbers::pi;
}

double distanceBetween(const BtPoint& a, const BtPoint& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  const double dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

double imuSeconds(const sample::SampleCaptureOptions& options) {
  double seconds = options.duration;
  for (const float part : {options.imuRecordsFor, options.imuDataFor}) {
    // Zero or less means no early stop. A 20 s take with one part at 8 gives 8.
    if (part > 0.0f) seconds = std::min(seconds, static_cast<double>(part));
  }
  return seconds;
}

Deviation deviationOf(const BhIMUCalibData::Calibration& found,
                      const BhIMUCalibData::Calibration& truth, double sampleSeconds) {
  Deviation d;
  d.rotationDegrees = std::max(angleBetween(found.basePose.rotation, truth.basePose.rotation),
                               angleBetween(found.worldPose.rotation, truth.worldPose.rotation));
  d.distance =
      std::max(distanceBetween(found.basePose.translation, truth.basePose.translation),
               distanceBetween(found.worldPose.translation, truth.worldPose.translation));
  // A sample T seconds after the first lies at offset + T * truth / found
  // by the found calibration, at offset + T by the true one.
  const double offsetError = static_cast<double>(found.timeOffset) - truth.timeOffset;
  // The error grows linearly with T, so its largest size is at the first or the last sample. With
  // a true rate of 100 Hz, 100.1 found and 20 s of samples, the drift is 20 * (100 / 100.1 - 1),
  // about -20 ms. A found rate of zero or less has no usable drift and counts as infinite.
  const double rateDrift =
      found.frameRate > 0 ? sampleSeconds * (static_cast<double>(truth.frameRate) / found.frameRate - 1.0)
                          : INFINITY;
  d.timeMilliseconds = 1000.0 * std::max(std::fabs(offsetError), std::fabs(offsetError + rateDrift));
  if (!std::isfinite(d.rotationDegrees) || !std::isfinite(d.distance) ||
      !std::isfinite(d.timeMilliseconds)) {
    // Infinity fails each limit in verdictOf, so such a calibration ends as kWrong.
    d.rotationDegrees = d.distance = d.timeMilliseconds = INFINITY;
  }

  const sample::CalibrationDifference difference = sample::difference(found, truth);
  const sample::CalibrationDifference limit = sample::repositorySampleTolerances();
  // Set apart from the three numbers above, which it neither reads nor changes.
  d.withinTolerance = difference.baseRotation <= limit.baseRotation &&
                      difference.worldRotation <= limit.worldRotation &&
                      difference.baseTranslation <= limit.baseTranslation &&
                      difference.worldTranslation <= limit.worldTranslation &&
                      difference.frameRate <= limit.frameRate &&
                      difference.timeOffset <= limit.timeOffset;
  return d;
}

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kWithin:
      return "within";
    case Verdict::kNear:
      return "near";
    case Verdict::kOff:
      return "off";
    case Verdict::kWrong:
      return "wrong";
    case Verdict::kRefused:
      return "refused";
    case Verdict::kBroken:
      return "broken";
  }
  return "?";
}

Verdict verdictOf(const Deviation& deviation) {
  const bool near = deviation.rotationDegrees <= 1.0 && deviation.distance <= 1.0 &&
                    deviation.timeMilliseconds <= 5.0;
  // The sample's FRAME_RATE tolerance (0.1 Hz) lets a long take's last
  // samples drift 20 ms and more: within counts only what is also near.
  if (deviation.withinTolerance && near) return Verdict::kWithin;
  if (near) return Verdict::kNear;
  // The limits are inclusive, and one field beyond its limit is enough for kWrong.
  if (deviation.rotationDegrees <= 10.0 && deviation.distance <= 5.0 &&
      deviation.timeMilliseconds <= 50.0) {
    return Verdict::kOff;
  }
  return Verdict::kWrong;
}

}  // namespace survey
