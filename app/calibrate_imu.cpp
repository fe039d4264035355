#include "app/calibrate_imu.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "app/calibration_output.h"
#include "app/master_imu.h"
#include "app/optical_cost.h"

namespace {

const char kUnnamedIMU[] = "Unnamed IMU";

// The name as texts show it.
const char* shownName(const BtStr& name) { return name.isNull() ? kUnnamedIMU : name.c_str(); }

// Only a finite, positive rate times frames; anything else would turn every
// frame time into an infinity or a NaN.
bool isUsableRate(float rate) { return std::isfinite(rate) && rate > 0.0f; }

std::optional<float> usableRate(const std::optional<float>& rate) {
  if (rate && isUsableRate(*rate)) return rate;
  return std::nullopt;
}

std::int32_t firstFrameNumber(const BtDArray<BhIMUFrame>& frames) {
  return static_cast<std::int32_t>(frames[0].frame);
}

// The frames of one IMU, or false when there are none (collectIMUFrames
// puts its message on the global chain; the given chain is judged too).
bool collectFrames(BtDArray<BhIMUFrame>& frames, const CalibrationInputs& inputs,
                   const BtStr& name, ErrorChain& chain, std::ostream& out) {
  if (inputs.imuData == nullptr) {
    pushErrorf(&chain, "IMU data contains no frames.");
    return false;
  }
  collectIMUFrames(frames, *inputs.imuData, inputs.streamTiming, name, chain, out);
  return !chain.newestIsError() && !frames.isEmpty();
}

// --- The optical road ------------------------------------------------------------------

struct FittedRotations {
  BtRotMatrix base;
  BtRotMatrix world;
};

// Where the IMU's clock starts: IMU frame `frame` lies at `time` on the
// marker clock (absent: at 0, which is then not added).
struct IMUStart {
  std::optional<float> time;
  std::int32_t frame = 0;
};

// The starting rotations: orientations of the IMU and of the body from its
// markers, collected under an identity calibration with the IMU's clock
// started as given. The estimate's BASE_POSE rotation, when given, is kept.
FittedRotations fitInitialRotations(const BtDArray<BhIMUFrame>& imuFrames,
                                    const MarkerData& markers, const MarkerTimer& markerTimer,
                                    float imuRate, const IMUStart& start,
                                    const BhIMUCalibData::Calibration* estimate) {
  BtDArray<Rotation> markerRotations;
  BtDArray<Rotation> imuRotations;
  CollectMarkerAndIMUOrientationsFunction collect(markers.markerLocals, markerRotations,
                                                  imuRotations);
  const IMUTimer imuTimer{start.time.value_or(0.0f), imuRate, start.frame};
  FrameMatcher::match(imuFrames, markers.frames, identityCalibration(), imuTimer, markerTimer,
                      collect, false);
  FittedRotations rotations;
  rotations.base = estimate != nullptr ? estimate->basePose.rotation
                                       : fitBaseRotation(markerRotations, imuRotations);
  rotations.world = fitWorldRotation(markerRotations, imuRotations);
  return rotations;
}

CalibrationEstimate initialEstimate(const FittedRotations& rotations, float imuRate,
                                    const IMUStart& start, const MarkerTimer& markerTimer) {
  CalibrationEstimate estimate;
  BhIMUCalibData::Calibration& calibration = estimate.imu_calib;
  calibration = identityCalibration();
  calibration.basePose.rotation = rotations.base;
  calibration.worldPose.rotation = rotations.world;
  calibration.frameRate = imuRate;
  estimate.imu_frame_zero_time = -static_cast<float>(start.frame) / imuRate;
  if (start.time) estimate.imu_frame_zero_time += *start.time;
  estimate.marker_timer = markerTimer;
  return estimate;
}

IMUTimer imuTimerOf(const CalibrationEstimate& estimate) {
  return IMUTimer{estimate.imu_frame_zero_time, estimate.imu_calib.frameRate, 0};
}

// Fits both translations to the body poses predicted by the minimised
// estimate and moved onto the measured markers; returns the RMS residual
// (FLT_MAX, translations 0, when no solution exists).
float fitTranslations(CalibrationEstimate& estimate, const BtDArray<BhIMUFrame>& imuFrames,
                      const MarkerData& markers) {
  BtDArray<Vector> imuPositions;
  BtDArray<Pose> bodyPoses;
  CollectOffsetsFunction collect(markers.markerLocals, imuPositions, bodyPoses);
  FrameMatcher::match(imuFrames, markers.frames, estimate.imu_calib, imuTimerOf(estimate),
                      estimate.marker_timer, collect, false);
  BhIMUCalibData::Calibration& calibration = estimate.imu_calib;
  const std::optional<PoseSetTranslations> fit =
      fitPoseSetTranslations(bodyPoses, imuPositions, calibration.worldPose.rotation);
  if (!fit) {
    calibration.basePose.translation = BtPoint(0.0f, 0.0f, 0.0f);
    calibration.worldPose.translation = BtPoint(0.0f, 0.0f, 0.0f);
    return FLT_MAX;
  }
  calibration.basePose.translation = fit->base;
  calibration.worldPose.translation = fit->world;
  return fit->rmsResidual;
}

// --- Matched marker frames -------------------------------------------------------------

// The number of marker frames the frame matcher pairs with the IMU frames
// under the estimate: every marker frame from the first one that is not
// earlier than IMU frame 0.
int matchedFrameCount(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                      const CalibrationEstimate& estimate) {
  if (imuFrames.isEmpty()) return 0;
  const float firstIMUTime = imuTimerOf(estimate).timeOf(firstFrameNumber(imuFrames));
  const int count = markers.frames.count();
  int skipped = 0;
  while (skipped < count &&
         estimate.marker_timer.timeOf(markers.frames[skipped].frameNumber) < firstIMUTime) {
    ++skipped;
  }
  return count - skipped;
}

std::optional<IMUCalibrationResult> calibrateOptically(
    const BtDArray<BhIMUFrame>& imuFrames, const BtStr& imuName, float imuRate,
    const std::optional<FrameTimeRange>& imuRange, const BhIMUCalibData::Calibration* estimate,
    ErrorChain& chain, std::ostream& out, const CalibrationInputs& inputs) {
  const MarkerData& markers = *inputs.markerData;
  out << "Calibrating " << shownName(imuName) << " using optical data.\n";

  std::optional<FrameTimeRange> markerRange;
  std::optional<float> computedMarkerRate;
  if (inputs.streamTiming != nullptr) {
    markerRange = markerTimeRange(*inputs.streamTiming);
    if (markerRange) computedMarkerRate = usableRate(rateFromTimeRange(*markerRange));
    if (computedMarkerRate) out << "calculated_marker_rate: " << *computedMarkerRate << "\n";
  }
  const std::optional<float> markerRate =
      inputs.markerFrameRate ? inputs.markerFrameRate : computedMarkerRate;
  if (!markerRate) {
    pushErrorf(&chain, "Marker frame rate could not be determined.");
    return std::nullopt;
  }
  const MarkerTimer markerTimer{0.0f, *markerRate, markers.frames[0].frameNumber};
  // The IMU's first sample in the stream file starts where that file places
  // it relative to the first marker frame (its frame number as compensated,
  // so that every IMU frame keeps its stream time); without both ranges the
  // first IMU frame starts at the first marker frame.
  IMUStart start{std::nullopt, firstFrameNumber(imuFrames)};
  if (imuRange && markerRange) {
    start.time = static_cast<float>(imuRange->first.time - markerRange->first.time);
    start.frame = imuRange->first.frame;
  }

  const FittedRotations rotations =
      fitInitialRotations(imuFrames, markers, markerTimer, imuRate, start, estimate);
  CalibrationEstimate calibrationEstimate =
      initialEstimate(rotations, imuRate, start, markerTimer);
  const int startMatched = matchedFrameCount(imuFrames, markers, calibrationEstimate);

  IMUCalibrationResult result;
  result.rotationError =
      minimizePowell(imuFrames, markers.frames, markers.markerLocals, calibrationEstimate, out);
  result.translationError = fitTranslations(calibrationEstimate, imuFrames, markers);
  if (startMatched == 0 || result.rotationError == FLT_MAX ||
      result.translationError == FLT_MAX) {
    // No marker frame was matched: the start matched none (so the optimum
    // cannot be judged against it), no trial explained one, or no frame
    // placed a marker for the translations. The poses would be only the
    // start.
    pushError(&chain, BtStr("No marker frame could be matched with IMU ") + shownName(imuName) +
                          ".");
    return std::nullopt;
  }
  // The cost divides by every marker frame, matched or not: a minimum that
  // left most of the start's frames unmatched only slid off the take.
  const int optimumMatched = matchedFrameCount(imuFrames, markers, calibrationEstimate);
  if (2 * optimumMatched < startMatched) {
    BtStr message;
    message.format("Only %d of the %d marker frames matched at the start are matched with IMU ",
                   optimumMatched, startMatched);
    pushError(&chain, message + shownName(imuName) + " at the optimum.");
    return std::nullopt;
  }
  if (imuRange && markerRange) {
    calibrationEstimate.imu_calib.timeOffset =
        timeOffsetFromRanges(*imuRange, *markerRange, imuTimerOf(calibrationEstimate));
  }
  result.calibration = calibrationEstimate.imu_calib;
  return result;
}

// --- The master road -------------------------------------------------------------------

std::optional<IMUCalibrationResult> calibrateAgainstMasterIMU(
    const BtDArray<BhIMUFrame>& imuFrames, const BtStr& imuName, float imuRate, ErrorChain& chain,
    std::ostream& out, const CalibrationInputs& inputs) {
  const BtStr& masterName = inputs.masterIMUName;
  out << "Calibrating " << shownName(imuName) << " " << "using IMU " << shownName(masterName)
      << " as master.\n";
  BtDArray<BhIMUFrame> masterFrames;
  if (!collectFrames(masterFrames, inputs, masterName, chain, out)) return std::nullopt;
  if (inputs.streamTiming == nullptr) {
    pushErrorf(&chain, "No stream data to estimate rates.");
    return std::nullopt;
  }
  const StreamTiming& timing = *inputs.streamTiming;
  const std::optional<FrameTimeRange> masterRange = imuSampleRange(timing, masterName, chain);
  if (!masterRange) return std::nullopt;
  const std::optional<float> masterRate = usableRate(rateFromTimeRange(*masterRange));
  if (!masterRate) {
    pushError(&chain, BtStr("Unable to estimate frame rate for IMU ") + shownName(masterName) + ".");
    return std::nullopt;
  }
  const std::optional<FrameTimeRange> imuRange = imuSampleRange(timing, imuName, chain);
  if (!imuRange) {
    pushErrorf(&chain, "Can't get IMU time range.");
    return std::nullopt;
  }
  if (inputs.masterCalibration == nullptr) {
    pushError(&chain, BtStr("No calibration for ") + shownName(masterName) + ".");
    return std::nullopt;
  }

  const IMUTimer masterTimer{0.0f, *masterRate, firstFrameNumber(masterFrames)};
  const float initialTime = static_cast<float>(imuRange->first.time - masterRange->first.time);
  const MasterCalibration master = calibrateAgainstMaster(
      imuFrames, masterFrames, masterTimer, *inputs.masterCalibration, imuRate, initialTime, out);
  IMUCalibrationResult result;
  result.rotationError = master.rotationError;
  result.translationError = master.translationError;
  result.calibration = master.calibration;
  return result;
}

}  // namespace

// --- Collectors ------------------------------------------------------------------------

void CollectMarkerAndIMUOrientationsFunction::operator()(const Pose& imuPose, const Pose& /*bodyPose*/,
                                                         const MarkerFrame& frame) {
  const OptionalPose markerPose = bodyPoseFromMarkers(frame, markerLocals_);
  if (!markerPose) return;
  imuRotations_.append(imuPose.rotation);
  markerRotations_.append(markerPose->rotation);
}

void CollectOffsetsFunction::operator()(const Pose& imuPose, const Pose& bodyPose,
                                        const MarkerFrame& frame) {
  const OptionalVector offset =
      meanMarkerOffset(bodyPose, markerLocals_, frame.positions, frame.visible, false);
  if (!offset) return;
  Pose moved = bodyPose;
  moved.translation = moved.translation + BtPoint(offset->x, offset->y, offset->z);
  bodyPoses_.append(moved);
  imuPositions_.append(Vector{imuPose.translation.x, imuPose.translation.y, imuPose.translation.z});
}

// --- Calibrating one IMU ---------------------------------------------------------------

BhIMUCalibData::Calibration identityCalibration() {
  BhIMUCalibData::Calibration calibration;
  for (int i = 0; i < 3; ++i) {
    calibration.magScale[i] = 1.0f;
    calibration.magOffset[i] = 0.0f;
  }
  calibration.basePose = Pose{BtPoint(0.0f, 0.0f, 0.0f), BtRotMatrix(1.0f)};
  calibration.worldPose = Pose{BtPoint(0.0f, 0.0f, 0.0f), BtRotMatrix(1.0f)};
  calibration.frameRate = 0.0f;
  calibration.timeOffset = 0.0f;
  return calibration;
}

float timeOffsetFromRanges(const FrameTimeRange& imuRange, const FrameTimeRange& markerRange,
                           const IMUTimer& imuTimer) {
  const float firstIMUTime = imuTimer.timeOf(imuRange.first.frame);
  const float streamDifference = static_cast<float>(imuRange.first.time - markerRange.first.time);
  return firstIMUTime - streamDifference;
}

void calibrateOneIMU(std::optional<IMUCalibrationResult>& result,
                     const BhIMUCalibData::Calibration* estimate, const BtStr& imuName,
                     ErrorChain& chain, std::ostream& out, const CalibrationInputs& inputs) {
  result.reset();

  std::optional<FrameTimeRange> imuRange;
  std::optional<float> computedIMURate;
  if (inputs.streamTiming != nullptr) {
    imuRange = imuSampleRange(*inputs.streamTiming, imuName, chain);
    if (!imuRange) return;
    computedIMURate = usableRate(rateFromTimeRange(*imuRange));
    if (computedIMURate) out << "calculated_imu_rate: " << *computedIMURate << "\n";
  }

  if (!inputs.masterIMUName.isNull() && inputs.masterIMUName == imuName) {
    // The master's calibration is given, not computed.
    if (inputs.masterCalibration == nullptr) {
      pushError(&chain, BtStr("No calibration for ") + shownName(imuName) + ".");
      return;
    }
    IMUCalibrationResult master;
    master.calibration = *inputs.masterCalibration;
    if (computedIMURate) master.calibration.frameRate = *computedIMURate;
    result = master;
    return;
  }

  BtDArray<BhIMUFrame> imuFrames;
  if (!collectFrames(imuFrames, inputs, imuName, chain, out)) return;
  if (!inputs.motionPath.isNull() && !writeMotion(imuFrames, inputs.motionPath, chain, out)) return;

  std::optional<float> imuRate = computedIMURate;
  if (inputs.markerFrameRate && estimate != nullptr) imuRate = usableRate(estimate->frameRate);
  if (!imuRate) {
    pushError(&chain,
              BtStr("IMU frame rate could not be determined for ") + shownName(imuName) + ".");
    return;
  }

  const bool haveMarkers = inputs.markerData != nullptr && !inputs.markerData->frames.isEmpty();
  if (haveMarkers) {
    result = calibrateOptically(imuFrames, imuName, *imuRate, imuRange, estimate, chain, out, inputs);
  } else {
    result = calibrateAgainstMasterIMU(imuFrames, imuName, *imuRate, chain, out, inputs);
  }
  if (result && estimate != nullptr) {
    // MAG is never estimated here: the estimate's values are kept.
    for (int i = 0; i < 3; ++i) {
      result->calibration.magScale[i] = estimate->magScale[i];
      result->calibration.magOffset[i] = estimate->magOffset[i];
    }
  }
}
