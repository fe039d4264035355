#include "app/calibrate_imu.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>

#include "app/body_rotations.h"
#include "app/fit_check.h"
#include "app/marker_cost.h"
#include "app/master_imu.h"
#include "app/imu_time_walk.h"
#include "app/optical_cost.h"
#include "app/start_decision.h"
#include "app/start_search.h"
#include "app/steady_turn.h"
#include "toolkit/numerics/bt_rotation.h"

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

// The per-frame work of one IMU's steps: the pool it runs on and the body's
// rotation in every marker frame, made once.
struct FrameWork {
  BtWorkerPool& pool;
  const BodyRotations& bodies;
};

// The starting rotations: orientations of the IMU and of the body from its
// markers, collected under an identity calibration with the IMU's clock
// started as given (what CollectMarkerAndIMUOrientationsFunction collects,
// in the same order). The estimate's BASE_POSE rotation, when given, is
// kept.
FittedRotations fitInitialRotations(const BtDArray<BhIMUFrame>& imuFrames,
                                    const MarkerData& markers, const MarkerTimer& markerTimer,
                                    float imuRate, const IMUStart& start,
                                    const BhIMUCalibData::Calibration* estimate,
                                    const FrameWork& work) {
  const IMUTimer imuTimer{start.time.value_or(0.0f), imuRate, start.frame};
  const int count = markers.frames.count();
  // The IMU's rotation per matched frame, then kept where the body's is
  // known.
  BtDArray<Rotation> imuRotations;
  imuRotations.setSize(count);
  const int first = forEachMatchedFrame(
      imuFrames, markers.frames, identityCalibration(), imuTimer, markerTimer, work.pool,
      [&](int k, const Pose& imuPose, const Pose&) { imuRotations[k] = imuPose.rotation; });
  BtDArray<Rotation> markerRotations;
  int kept = 0;
  for (int k = first; k < count; ++k) {
    if (!work.bodies.has(k)) continue;
    markerRotations.append(work.bodies[k]);
    imuRotations[kept++] = imuRotations[k];
  }
  imuRotations.setSize(kept);
  FittedRotations rotations;
  rotations.base = estimate != nullptr
                       ? estimate->basePose.rotation
                       : fitBaseRotation(markerRotations, imuRotations, &work.pool);
  rotations.world = fitWorldRotation(markerRotations, imuRotations, &work.pool);
  return rotations;
}

// The IMU's clock starts at its first frame, zeroFrame: its time is where
// the IMU start places it.
CalibrationEstimate initialEstimate(const FittedRotations& rotations, float imuRate,
                                    const IMUStart& start, const MarkerTimer& markerTimer,
                                    std::int32_t zeroFrame) {
  CalibrationEstimate estimate;
  BhIMUCalibData::Calibration& calibration = estimate.imu_calib;
  calibration = identityCalibration();
  calibration.basePose.rotation = rotations.base;
  calibration.worldPose.rotation = rotations.world;
  calibration.frameRate = imuRate;
  const std::int64_t frames = static_cast<std::int64_t>(start.frame) - zeroFrame;
  estimate.imu_frame_zero_time = -static_cast<float>(frames) / imuRate;
  if (start.time) estimate.imu_frame_zero_time += *start.time;
  estimate.imu_zero_frame = zeroFrame;
  estimate.marker_timer = markerTimer;
  return estimate;
}

// The time of the IMU's first frame under the estimate.
float firstIMUFrameTime(const BtDArray<BhIMUFrame>& imuFrames, const CalibrationEstimate& estimate) {
  return imuTimerOf(estimate).timeOf(firstFrameNumber(imuFrames));
}

// Fits both translations to the body poses predicted by the minimised
// estimate and moved onto the measured markers (what CollectOffsetsFunction
// collects, in the same order); returns the RMS residual (FLT_MAX,
// translations 0, when no solution exists).
float fitTranslations(CalibrationEstimate& estimate, const BtDArray<BhIMUFrame>& imuFrames,
                      const MarkerData& markers, BtWorkerPool& pool) {
  const int count = markers.frames.count();
  BtDArray<Vector> imuPositions;
  BtDArray<Pose> bodyPoses;
  BtDArray<bool> moved;
  imuPositions.setSize(count);
  bodyPoses.setSize(count);
  moved.setSize(count, false);
  const int first = forEachMatchedFrame(
      imuFrames, markers.frames, estimate.imu_calib, imuTimerOf(estimate), estimate.marker_timer,
      pool, [&](int k, const Pose& imuPose, const Pose& bodyPose) {
        const std::optional<Pose> onMarkers =
            bodyPoseOnMarkers(bodyPose, markers.markerLocals, markers.frames[k]);
        if (!onMarkers) return;
        bodyPoses[k] = *onMarkers;
        imuPositions[k] = positionOf(imuPose);
        moved[k] = true;
      });
  int kept = 0;
  for (int k = first; k < count; ++k) {
    if (!moved[k]) continue;
    bodyPoses[kept] = bodyPoses[k];
    imuPositions[kept] = imuPositions[k];
    ++kept;
  }
  bodyPoses.setSize(kept);
  imuPositions.setSize(kept);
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

// The marker frames the frame matcher pairs with the IMU frames under the
// estimate (every one from the first that is not earlier than the first IMU
// frame): their number, and the time from the first to the last of them
// that lie within the IMU's frames (0 when fewer than two do; frames after
// the last IMU frame are matched with its pose alone and tell nothing).
struct MatchedFrames {
  int count = 0;
  float span = 0.0f;
};

MatchedFrames matchedFrames(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                            const CalibrationEstimate& estimate) {
  MatchedFrames matched;
  if (imuFrames.isEmpty()) return matched;
  const IMUTimer timer = imuTimerOf(estimate);
  const auto imuTime = [&](int i) {
    return timer.timeOf(static_cast<std::int32_t>(imuFrames[i].frame));
  };
  const auto markerTime = [&](int k) {
    return estimate.marker_timer.timeOf(markers.frames[k].frameNumber);
  };
  const float firstIMUTime = imuTime(0);
  const int count = markers.frames.count();
  int k = 0;
  while (k < count && markerTime(k) < firstIMUTime) ++k;
  matched.count = count - k;
  IMUTimeWalk walk(imuFrames.count(), firstIMUTime);
  std::optional<float> first;
  float last = 0.0f;
  for (; k < count; ++k) {
    const float time = markerTime(k);
    if (!walk.pair(time, imuTime)) break;
    if (!first) first = time;
    last = time;
  }
  matched.span = first ? last - *first : 0.0f;
  return matched;
}

// The shortest time (seconds) the marker frames within the IMU's frames may
// span at the optimum. Frames close together in time pin neither the IMU's
// rate nor its clock, and the body turns too little between them to part
// the two translations: the result would be the start, bent to fit a few
// poses. Half a second of frames calibrates an IMU; this is half that.
constexpr float kShortestCoveredSpan = 0.25f;

// The marker frames up to kIMUEndMargin before `last`, the IMU's last frame
// under some timing, the IMU's frames starting at `first`. Where the marker
// frames within its frames span less than half a second (twice
// kShortestCoveredSpan), those up to its last frame: a short record keeps
// every frame it has. Absent when no frame is left out, or when none would
// be left.
std::optional<MarkerData> markersUpTo(const MarkerData& markers, const MarkerTimer& markerTimer,
                                      float first, float last) {
  const int count = markers.frames.count();
  const auto markerTime = [&](int k) { return markerTimer.timeOf(markers.frames[k].frameNumber); };
  const float coveredSpan = last - std::max(first, markerTime(0));
  const float margin = coveredSpan >= 2.0f * kShortestCoveredSpan ? kIMUEndMargin : 0.0f;
  int k = count;
  while (k > 0 && !(markerTime(k - 1) <= last - margin)) --k;
  if (k == 0 || k == count) return std::nullopt;
  MarkerData covered = markers;
  covered.frames.truncate(k);
  return covered;
}

// The times of an IMU's earliest and latest frames under an estimate's
// timing.
struct IMUSpan {
  float first;
  float last;
  float period;
};

IMUSpan imuSpanOf(const BtDArray<BhIMUFrame>& imuFrames, const CalibrationEstimate& estimate) {
  const IMUTimer timer = imuTimerOf(estimate);
  const FrameNumberSpan frames = frameNumberSpan(imuFrames);
  return IMUSpan{timer.timeOf(static_cast<std::int32_t>(frames.earliest)),
                 timer.timeOf(static_cast<std::int32_t>(frames.latest)),
                 1.0f / timer.frame_rate};
}

// The marker frames up to kIMUEndMargin before the IMU's last frame under the
// estimate's timing (markersUpTo), when the IMU stopped before the cameras:
// its frames, with one period more, span less time than the marker frames,
// and marker frames lie more than one IMU period after its last one.
std::optional<MarkerData> markersUpToIMUEnd(const BtDArray<BhIMUFrame>& imuFrames,
                                            const MarkerData& markers,
                                            const CalibrationEstimate& estimate) {
  const int count = markers.frames.count();
  if (imuFrames.isEmpty() || count == 0) return std::nullopt;
  const IMUSpan imu = imuSpanOf(imuFrames, estimate);
  const auto markerTime = [&](int k) {
    return estimate.marker_timer.timeOf(markers.frames[k].frameNumber);
  };
  // An IMU that recorded as long as the cameras ends before the take only
  // because its stamps place it so; one whose next frame would have come
  // after the take's last frame covers the take.
  if (!(imu.last + imu.period - imu.first < markerTime(count - 1) - markerTime(0))) {
    return std::nullopt;
  }
  if (!(imu.last + imu.period < markerTime(count - 1))) return std::nullopt;
  return markersUpTo(markers, estimate.marker_timer, imu.first, imu.last);
}

// The most minimisations markersUpToFoundEnd makes: stamps up to 0.2 s late
// settle in three, and a bound keeps a minimum that kept moving earlier from
// walking along the whole take.
constexpr int kFoundEndPasses = 5;

// The marker frames an early-stopping IMU is calibrated on, cut where the
// minimum found from the start ends the IMU rather than where the stamps
// do: with stamps later than kIMUEndMargin, the minimum keeps marker frames
// after its last frame or at its edge, and along a fast turn those pull it
// toward the stamps (an exact IMU on a table turning twice a second, stamps
// 0.1 s late, was saved 25° off). The frame matcher gives a marker frame
// after the IMU's last frame but one its last pose as it is, so a minimum
// holds such frames, or sits at their edge, where the last frame kept lies
// less than two IMU periods before its last frame or after it. Then the
// frames are cut at kIMUEndMargin before that end (markersUpTo) and
// minimised again, until the minimum keeps no such frame or no frame is
// left out, at most kFoundEndPasses times. Frames are only ever left out,
// never taken back. Absent when the first minimum keeps none.
std::optional<MarkerData> markersUpToFoundEnd(const BtDArray<BhIMUFrame>& imuFrames,
                                              const MarkerData& markers,
                                              const CalibrationEstimate& start) {
  std::optional<MarkerData> cut;
  CalibrationEstimate found = start;
  std::ostream quiet(nullptr);
  for (int pass = 0; pass < kFoundEndPasses; ++pass) {
    const MarkerData& current = cut ? *cut : markers;
    minimizePowell(imuFrames, current.frames, current.markerLocals, found, quiet);
    const int count = current.frames.count();
    const IMUSpan imu = imuSpanOf(imuFrames, found);
    const float lastMarker = found.marker_timer.timeOf(current.frames[count - 1].frameNumber);
    if (!(lastMarker > imu.last - 2.0f * imu.period)) return cut;
    std::optional<MarkerData> again = markersUpTo(current, found.marker_timer, imu.first, imu.last);
    if (!again) return cut;
    cut = std::move(again);
  }
  return cut;
}

// A saved start this far (seconds) or farther from the stamps' start is told
// to the user, also when the minimisation from the stamps' start got there.
constexpr float kMovedStartDistance = 0.05f;

// Whether every value the calibration file would hold is a finite number.
bool calibrationIsFinite(const BhIMUCalibData::Calibration& calibration) {
  bool finite = std::isfinite(calibration.frameRate) && std::isfinite(calibration.timeOffset);
  for (const Pose* pose : {&calibration.basePose, &calibration.worldPose}) {
    for (int e = 0; e < 3; ++e) finite = finite && std::isfinite(pose->translation[e]);
    for (int e = 0; e < 9; ++e) finite = finite && std::isfinite(pose->rotation[e]);
  }
  for (int i = 0; i < 3; ++i) {
    finite = finite && std::isfinite(calibration.magScale[i]) &&
             std::isfinite(calibration.magOffset[i]);
  }
  return finite;
}

BtStr unmatchedMessage(const BtStr& imuName) {
  return BtStr("No marker frame could be matched with IMU ") + shownName(imuName) + ".";
}

// The reason to refuse the optimum: it left most of the start's marker
// frames unmatched, or the marker frames within the IMU's frames span less
// than kShortestCoveredSpan; absent when neither holds.
std::optional<BtStr> optimumRefusal(const BtDArray<BhIMUFrame>& imuFrames,
                                    const MarkerData& markers,
                                    const CalibrationEstimate& estimate, int startMatched,
                                    const BtStr& imuName) {
  // The cost divides by every marker frame, matched or not: a minimum that
  // left most of the start's frames unmatched only slid off the take.
  const MatchedFrames optimum = matchedFrames(imuFrames, markers, estimate);
  BtStr message;
  if (2 * optimum.count < startMatched) {
    message.format("Only %d of the %d marker frames matched at the start are matched with IMU ",
                   optimum.count, startMatched);
    return message + shownName(imuName) + " at the optimum.";
  }
  const float span = optimum.span;
  if (span >= kShortestCoveredSpan) return std::nullopt;
  message.format("The marker frames matched with IMU %s span only %.3f s, less than the %.2f s "
                 "a calibration needs.",
                 shownName(imuName), static_cast<double>(span),
                 static_cast<double>(kShortestCoveredSpan));
  return message;
}

// Minimises from the start, with the records on out. With a start the data
// alone give besides (an estimate's BASE_POSE set the start, and one far
// off leads to a minimum of its own), minimises from that one too and keeps
// it when the data prefer its minimum throughout and it costs less by more
// than kConvergedShare of the cost (or the start's own minimum slid off the
// take, matching fewer than half the frames its start matched): where both
// reach one minimum, the estimate's stays. Its records are then the ones
// written, and startMatched its count. Returns the minimum's cost.
float minimizeFromStarts(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                         CalibrationEstimate& estimate, int& startMatched,
                         const std::optional<CalibrationEstimate>& fittedStart,
                         const FrameWork& work, std::ostream& out) {
  if (!fittedStart) {
    return minimizePowell(imuFrames, markers.frames, markers.markerLocals, estimate, out);
  }
  std::ostringstream ownRecords;
  std::ostringstream fittedRecords;
  ownRecords.copyfmt(out);
  fittedRecords.copyfmt(out);
  const float own =
      minimizePowell(imuFrames, markers.frames, markers.markerLocals, estimate, ownRecords);
  CalibrationEstimate fitted = *fittedStart;
  const int fittedMatched = matchedFrames(imuFrames, markers, fitted).count;
  const float fittedCost =
      minimizePowell(imuFrames, markers.frames, markers.markerLocals, fitted, fittedRecords);
  const bool ownSlidOff = 2 * matchedFrames(imuFrames, markers, estimate).count < startMatched;
  const bool fittedCheaper = own - fittedCost > kConvergedShare * std::fabs(own);
  if (fittedMatched > 0 && (fittedCheaper || ownSlidOff) &&
      dataPreferThroughout(imuFrames, markers, fitted, estimate, work.pool)) {
    estimate = fitted;
    startMatched = fittedMatched;
    out << fittedRecords.str();
    return fittedCost;
  }
  out << ownRecords.str();
  return own;
}

// Steps 12 to 14 over the take's marker frames from the initial estimate
// (and from fittedStart, see minimizeFromStarts); imuRate is the rate the
// checks take for the stream's; otherMinima: the minima reached where the
// start is judged another way (ownEndsMinima), one of which a result to be
// saved must lie within the tolerance of (none: no such judgement);
// estimate: the estimate the calibration started from (null: none);
// dataAloneMinima: for an IMU that stopped early and an estimate, the
// minima otherMinima are with the estimate unused (ownEndsMinima without
// it), one of which a result must lie within the tolerance of, unless the
// estimate tells it from each (null: no such judgement).
std::optional<IMUCalibrationResult> minimizeAndJudge(
    const BtDArray<BhIMUFrame>& imuFrames, const BtStr& imuName,
    const std::optional<FrameTimeRange>& imuRange, const std::optional<FrameTimeRange>& markerRange,
    const MarkerData& markers, CalibrationEstimate& calibrationEstimate,
    const std::optional<CalibrationEstimate>& fittedStart, int startMatched, bool stampsMatchNone,
    float stampsStart, float imuRate, const StampsMovedCalibration& calibrateWithStampsMoved,
    const BtDArray<CalibrationEstimate>& otherMinima, const BhIMUCalibData::Calibration* estimate,
    const std::function<BtDArray<CalibrationEstimate>()>& dataAloneMinima, const FrameWork& work,
    ErrorChain& chain, std::ostream& out) {
  IMUCalibrationResult result;
  result.rotationError = minimizeFromStarts(imuFrames, markers, calibrationEstimate, startMatched,
                                            fittedStart, work, out);
  result.translationError = fitTranslations(calibrationEstimate, imuFrames, markers, work.pool);
  if (startMatched == 0 || result.rotationError == FLT_MAX ||
      result.translationError == FLT_MAX) {
    // No marker frame was matched: the start matched none (so the optimum
    // cannot be judged against it), no trial explained one, or no frame
    // placed a marker for the translations. The poses would be only the
    // start.
    pushError(&chain, unmatchedMessage(imuName));
    return std::nullopt;
  }
  if (!std::isfinite(result.rotationError)) {
    pushError(&chain, notFiniteFigureMessage(shownName(imuName), "average marker cost"));
    return std::nullopt;
  }
  if (!std::isfinite(result.translationError)) {
    pushError(&chain, notFiniteFigureMessage(shownName(imuName), "translation residual"));
    return std::nullopt;
  }
  if (const std::optional<BtStr> refusal =
          optimumRefusal(imuFrames, markers, calibrationEstimate, startMatched, imuName)) {
    pushError(&chain, stampsMatchNone ? unmatchedMessage(imuName) : *refusal);
    return std::nullopt;
  }
  // A result whose markers the data cannot place is no calibration.
  if (!optimumFitsMarkers(imuFrames, markers.frames, markers.markerLocals, calibrationEstimate,
                          imuRate, work.bodies, work.pool, shownName(imuName), chain)) {
    return std::nullopt;
  }
  // Along a fast steady turn the time found may be only the stamps'.
  if (!steadyTurnIsAcceptable(probeSteadyTurn(imuFrames, markers, calibrationEstimate, work.bodies,
                                              calibrateWithStampsMoved, work.pool),
                              shownName(imuName), chain)) {
    return std::nullopt;
  }
  // A result beyond the tolerance of every minimum the start judged another
  // way reaches: the data cannot decide between them.
  const auto withinTolerance = [&](const CalibrationEstimate& other) {
    return std::fabs(firstIMUFrameTime(imuFrames, other) -
                     firstIMUFrameTime(imuFrames, calibrationEstimate)) < kToleranceTime &&
           posesApart(other, calibrationEstimate) <= kToleranceAngle;
  };
  const auto refusedBeside = [&](const BtDArray<CalibrationEstimate>& minima) {
    if (minima.isEmpty() || std::any_of(minima.begin(), minima.end(), withinTolerance)) {
      return false;
    }
    pushError(&chain, ambiguousStartMessage(
                          imuName, firstIMUFrameTime(imuFrames, calibrationEstimate) - stampsStart,
                          firstIMUFrameTime(imuFrames, minima[0]) - stampsStart,
                          estimate != nullptr));
    return true;
  };
  if (refusedBeside(otherMinima)) return std::nullopt;
  // The estimate's base rotation starts the trials of both ways of judging,
  // and may lead them both to a start the data alone refute (a spinning top
  // stopping early, its stamps 0.2 s late, given its base rotation within
  // 4°, was saved 94° off at a start 1.75 s on). A result beyond the
  // tolerance of every minimum the data alone reach is saved only where the
  // estimate tells it from each: its base rotation lies nearer the
  // estimate's, by more than the tolerance.
  if (estimate != nullptr && dataAloneMinima) {
    const auto fromEstimate = [&](const CalibrationEstimate& minimum) {
      return angleBetween(minimum.imu_calib.basePose.rotation, estimate->basePose.rotation);
    };
    const float resultFromEstimate = fromEstimate(calibrationEstimate);
    BtDArray<CalibrationEstimate> untold;
    for (const CalibrationEstimate& minimum : dataAloneMinima()) {
      if (!(fromEstimate(minimum) - resultFromEstimate > kToleranceAngle)) untold.append(minimum);
    }
    if (untold.count() > 0 && refusedBeside(untold)) return std::nullopt;
  }
  // Along a fast steady turn the data may not fix the time to the tolerance
  // (after the judgements that name another start: theirs is the clearer
  // reason).
  if (!steadyTurnIsAcceptable(
          probeAlongTurn(imuFrames, markers, calibrationEstimate, work.bodies, work.pool),
          shownName(imuName), chain)) {
    return std::nullopt;
  }
  if (imuRange && markerRange) {
    calibrationEstimate.imu_calib.timeOffset =
        timeOffsetFromRanges(*imuRange, *markerRange, imuTimerOf(calibrationEstimate));
  }
  result.calibration = calibrationEstimate.imu_calib;
  if (!calibrationIsFinite(result.calibration)) {
    pushError(&chain, BtStr("IMU ") + shownName(imuName) +
                          ": its calibration holds a value that is not a finite number, so it "
                          "cannot be saved.");
    return std::nullopt;
  }
  const float move = firstIMUFrameTime(imuFrames, calibrationEstimate) - stampsStart;
  if (std::fabs(move) >= kMovedStartDistance) {
    // The capture's synchronisation is off: the user should know by how much
    // (the move of the start saved).
    BtStr moved;
    moved.format(" is calibrated with its start %.3f s from the stream stamps, where it fits the "
                 "marker data: the capture's stream timing is off by about that much.",
                 static_cast<double>(move));
    pushWarning(&chain, BtStr("IMU ") + shownName(imuName) + moved);
  }
  return result;
}

// The start decided at one IMU rate (start_decision.h): the estimate the
// stamps give at that rate, whether it matches no marker frame, the valleys
// offered and the decision; framesAtRate: the marker frames it was decided
// on, where they are fewer than those given (an early-stopping IMU's end
// placed at that rate).
struct DecidedStart {
  CalibrationEstimate stamps;
  bool stampsMatchNone = false;
  StartCandidates offered;
  StartDecision decision;
  std::optional<MarkerData> framesAtRate;
};

// The start rotations, the search and the decision at the rate; earlier:
// valleys offered at another rate, which the decision weighs too; imuEnd as
// searchStart and decideStart take it.
DecidedStart decideStartAtRate(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                               const MarkerTimer& markerTimer, float imuRate,
                               const IMUStart& start, std::int32_t zeroFrame,
                               const BhIMUCalibData::Calibration* estimate, const FrameWork& work,
                               IMUEnd imuEnd, const StartCandidates* earlier = nullptr) {
  const FittedRotations rotations =
      fitInitialRotations(imuFrames, markers, markerTimer, imuRate, start, estimate, work);
  DecidedStart decided;
  decided.stamps = initialEstimate(rotations, imuRate, start, markerTimer, zeroFrame);
  // A start found where the stamps' start matched nothing is a second
  // chance: when it fails too, the IMU fails for the stamps' reason.
  decided.stampsMatchNone = matchedFrames(imuFrames, markers, decided.stamps).count == 0;
  decided.offered = searchStart(imuFrames, markers, markerTimer, imuRate, estimate,
                                decided.stamps.imu_frame_zero_time, decided.stampsMatchNone,
                                imuEnd, work.bodies, work.pool);
  StartCandidates weighed = decided.offered;
  if (earlier != nullptr) {
    for (const StartCandidate& valley : earlier->valleys) weighed.valleys.append(valley);
  }
  decided.decision = decideStart(imuFrames, markers, decided.stamps, decided.stampsMatchNone,
                                 imuEnd, weighed, work.pool);
  return decided;
}

// Whether two IMU rates place the IMU's latest frame more than
// kSameMinimumDistance apart, its earliest frame at one time.
bool ratesPartOverTake(const BtDArray<BhIMUFrame>& imuFrames, float rate, float otherRate) {
  const FrameNumberSpan span = frameNumberSpan(imuFrames);
  const double frames = static_cast<double>(span.latest - span.earliest);
  const double apart = std::fabs(frames / rate - frames / otherRate);
  return apart > kSameMinimumDistance;
}

// The start decided at the IMU's rate, and again at the data's. A rate
// claim the data contradict leaves the valleys offered at the claimed rate
// drifting off the data over the take, and a start minimised to the data's
// rate may be the only one that converged: the start is decided again at
// the rate the data gave the cheapest minimum, the valleys offered at the
// claimed rate weighed with those offered there.
// imuEnd other than IMUEnd::kCoversTake: the marker frames end where the
// stamps place the end of an IMU that stopped before the cameras
// (markersUpToIMUEnd). A claimed rate
// too low places that end too late, and the marker frames after the true
// end take the IMU's last pose: along a spinning top's turn they outweigh
// the take, so that the stamps' start slid off and a start 1.8 s away was
// saved 80° off. So at the data's rate the frames end where that rate
// places the end (never later than given), and the start is decided on
// them (framesAtRate).
DecidedStart decideStartOverRates(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                                  const MarkerTimer& markerTimer, float imuRate,
                                  const IMUStart& start, std::int32_t zeroFrame,
                                  const BhIMUCalibData::Calibration* estimate,
                                  const FrameWork& work, IMUEnd imuEnd) {
  DecidedStart startAt = decideStartAtRate(imuFrames, markers, markerTimer, imuRate, start,
                                           zeroFrame, estimate, work, imuEnd);
  const std::optional<float> dataRate = usableRate(startAt.decision.cheapestRate);
  if (dataRate && ratesPartOverTake(imuFrames, imuRate, *dataRate)) {
    const StartCandidates claimed = startAt.offered;
    std::optional<MarkerData> framesAtRate;
    if (imuEnd != IMUEnd::kCoversTake) {
      framesAtRate = markersUpToIMUEnd(
          imuFrames, markers,
          initialEstimate(FittedRotations{}, *dataRate, start, markerTimer, zeroFrame));
    }
    startAt = decideStartAtRate(imuFrames, framesAtRate ? *framesAtRate : markers, markerTimer,
                                *dataRate, start, zeroFrame, estimate, work, imuEnd, &claimed);
    startAt.framesAtRate = std::move(framesAtRate);
  }
  return startAt;
}

// The minima an IMU that stopped before the cameras reaches when each start
// is judged on the marker frames up to its own end (IMUEnd::kOwn): the start
// decided so, or the two the data cannot decide between so, each minimised
// over the frames up to its end as found. None where one of those starts
// lies within kSameMinimumDistance of `decided` (the start decided on the
// frames up to where the stamps end the IMU), unless the data cannot decide
// so between `decided` and a start earlier than it that lies about as near
// the stamps' start (less than kSameMinimumDistance farther): then that
// start alone. The frames after an earlier start's end count against it
// where the stamps end the IMU, so that a later start decided there may owe
// its decision to them alone, and the stamps do not decide either (a walk
// recording 2 s, its stamps half a cycle late, given an estimate, was saved
// a gait cycle on). Lying farther, the earlier start is one the stamps
// refute too.
// The frames after a start's own end, up to where the stamps end the IMU,
// take its last pose and count against it: along a fast turn they outweigh
// the whole take (an exact IMU on a spinning top recording 12 s of 20, its
// stamps 0.2 s late, was saved 95° off where the spin nearly repeats), while
// on a noisy gait they are all that tells two half cycles apart. Neither
// way of judging is right for every take, so a result is saved only where
// it lies within the tolerance of one of these minima (minimizeAndJudge).
BtDArray<CalibrationEstimate> ownEndsMinima(const BtDArray<BhIMUFrame>& imuFrames,
                                            const MarkerData& markers,
                                            const MarkerTimer& markerTimer, float imuRate,
                                            const IMUStart& start, std::int32_t zeroFrame,
                                            const BhIMUCalibData::Calibration* estimate,
                                            const FrameWork& work,
                                            const CalibrationEstimate& decided) {
  const DecidedStart own = decideStartOverRates(imuFrames, markers, markerTimer, imuRate, start,
                                                zeroFrame, estimate, work, IMUEnd::kOwn);
  BtDArray<CalibrationEstimate> minima;
  if (own.decision.rival) {
    minima.append(*own.decision.chosen);
    minima.append(*own.decision.rival);
  } else {
    minima.append(own.decision.moved ? *own.decision.moved : own.stamps);
  }
  const float decidedTime = firstIMUFrameTime(imuFrames, decided);
  const auto isDecided = [&](const CalibrationEstimate& minimum) {
    return std::fabs(firstIMUFrameTime(imuFrames, minimum) - decidedTime) < kSameMinimumDistance;
  };
  if (std::any_of(minima.begin(), minima.end(), isDecided)) {
    if (!own.decision.rival) return {};
    const CalibrationEstimate& other =
        isDecided(*own.decision.chosen) ? *own.decision.rival : *own.decision.chosen;
    const float stampsTime = firstIMUFrameTime(imuFrames, own.stamps);
    const float otherTime = firstIMUFrameTime(imuFrames, other);
    if (isDecided(other) || !(otherTime < decidedTime) ||
        !(std::fabs(otherTime - stampsTime) <
          std::fabs(decidedTime - stampsTime) + kSameMinimumDistance)) {
      return {};
    }
    minima = BtDArray<CalibrationEstimate>();
    minima.append(other);
  }
  std::ostream quiet(nullptr);
  for (CalibrationEstimate& minimum : minima) {
    const std::optional<MarkerData> cut = markersUpToFoundEnd(imuFrames, markers, minimum);
    const MarkerData& frames = cut ? *cut : markers;
    minimizePowell(imuFrames, frames.frames, frames.markerLocals, minimum, quiet);
  }
  return minima;
}

// Whether the IMU's data fail the checks of fit_check.h at the cheaper of
// two minima the data cannot tell apart, minimised on every frame (quietly),
// or keep no one clock with the markers there nor at the other (another
// take's data fit about as well at several starts, and keep time with the
// markers at none); then the check's message is on chain. Data that keep one
// clock at the other minimum are not judged by their clock at the cheaper:
// a walk whose stamps lie a gait cycle late, its IMU stopping early, wanders
// against the markers at the cheaper minimum, a cycle off, as another take's
// data would. A minimum that slides off the take or spans too short a time
// tells of the timing, not of the data, and is not judged.
bool dataFailAtCheapest(const BtDArray<BhIMUFrame>& imuFrames, const BtStr& imuName,
                        const MarkerData& markers, const CalibrationEstimate& cheapest,
                        const CalibrationEstimate& other, float imuRate, const FrameWork& work,
                        ErrorChain& chain) {
  std::ostream quiet(nullptr);
  // A minimum minimised over every frame, absent where it slides off.
  const auto minimised =
      [&](const CalibrationEstimate& start) -> std::optional<CalibrationEstimate> {
    CalibrationEstimate probe = start;
    const int startMatched = matchedFrames(imuFrames, markers, probe).count;
    minimizePowell(imuFrames, markers.frames, markers.markerLocals, probe, quiet);
    if (startMatched == 0 ||
        optimumRefusal(imuFrames, markers, probe, startMatched, imuName).has_value()) {
      return std::nullopt;
    }
    return probe;
  };
  const std::optional<CalibrationEstimate> probe = minimised(cheapest);
  if (!probe) return false;
  if (!optimumFitsMarkers(imuFrames, markers.frames, markers.markerLocals, *probe, imuRate,
                          work.bodies, work.pool, shownName(imuName), chain)) {
    return true;
  }
  ErrorChain clock;
  if (keepsOneClock(imuFrames, markers.frames, markers.markerLocals, *probe, shownName(imuName),
                    clock)) {
    return false;
  }
  const std::optional<CalibrationEstimate> otherProbe = minimised(other);
  ErrorChain otherClock;
  if (otherProbe && keepsOneClock(imuFrames, markers.frames, markers.markerLocals, *otherProbe,
                                  shownName(imuName), otherClock)) {
    return false;
  }
  pushError(&chain, clock.head()->text());
  return true;
}

std::optional<IMUCalibrationResult> calibrateOptically(
    const BtDArray<BhIMUFrame>& imuFrames, const BtStr& imuName, float imuRate,
    const std::optional<FrameTimeRange>& imuRange, const BhIMUCalibData::Calibration* estimate,
    ErrorChain& chain, std::ostream& out, const CalibrationInputs& inputs) {
  out << "Calibrating " << shownName(imuName) << " using optical data.\n";

  std::optional<FrameTimeRange> markerRange;
  std::optional<float> computedMarkerRate;
  if (inputs.streamTiming != nullptr) {
    markerRange = markerTimeRange(*inputs.streamTiming);
    computedMarkerRate = streamMarkerRate(*inputs.streamTiming);
    if (computedMarkerRate) out << "calculated_marker_rate: " << *computedMarkerRate << "\n";
  }
  const std::optional<float> markerRate =
      inputs.markerFrameRate ? inputs.markerFrameRate : computedMarkerRate;
  if (!markerRate) {
    // A misspelt "cameras" leaves the file without camera records.
    if (inputs.streamTiming != nullptr && !markerRange) {
      pushSkippedStreamEntries(*inputs.streamTiming, chain);
    }
    pushErrorf(&chain, "Marker frame rate could not be determined.");
    return std::nullopt;
  }
  const MarkerTimer markerTimer{0.0f, *markerRate, inputs.markerData->frames[0].frameNumber};
  // The IMU's first sample in the stream file starts where that file places
  // it relative to the first marker frame (its frame number as compensated,
  // so that every IMU frame keeps its stream time); without both ranges the
  // first IMU frame starts at the first marker frame.
  IMUStart start{std::nullopt, firstFrameNumber(imuFrames)};
  if (imuRange && markerRange) {
    start.time = static_cast<float>(imuRange->first.time - markerRange->first.time);
    start.frame = imuRange->first.frame;
  }

  // An IMU that recorded for less time than the cameras and whose stamps
  // place its last frame more than one IMU period before the take's last
  // frame stopped before the cameras: it recorded nothing after its last
  // frame, so the marker frames later than that, and those within
  // kIMUEndMargin before it, are left out of the calibration, just as those
  // before its first frame are never matched.
  // (An IMU that recorded as long as the cameras yet ends before them is
  // judged on every frame: its stamps are off, and the search decides. One
  // whose last frame lies within a period of the take's last frame covers
  // the take: later frames take its last pose.)
  // Decided once, at the stamps' timing (the estimate's rotations unused).
  const std::int32_t zeroFrame = firstFrameNumber(imuFrames);
  const CalibrationEstimate stampsTiming =
      initialEstimate(FittedRotations{}, imuRate, start, markerTimer, zeroFrame);
  const std::optional<MarkerData> coveredMarkers =
      markersUpToIMUEnd(imuFrames, *inputs.markerData, stampsTiming);
  const MarkerData& stampedMarkers = coveredMarkers ? *coveredMarkers : *inputs.markerData;
  BtWorkerPool pool(btWorkerThreadCount());
  // Every later set of marker frames is a prefix of these, so their body
  // rotations serve all.
  const BodyRotations bodies(stampedMarkers.frames, stampedMarkers.markerLocals, pool);
  const FrameWork work{pool, bodies};
  const DecidedStart startAt = decideStartOverRates(
      imuFrames, stampedMarkers, markerTimer, imuRate, start, zeroFrame, estimate, work,
      coveredMarkers ? IMUEnd::kAtStamps : IMUEnd::kCoversTake);
  const MarkerData& markers = startAt.framesAtRate ? *startAt.framesAtRate : stampedMarkers;
  CalibrationEstimate calibrationEstimate = startAt.stamps;
  const bool stampsMatchNone = startAt.stampsMatchNone;
  const StartDecision& decided = startAt.decision;
  const float stampsStart = firstIMUFrameTime(imuFrames, calibrationEstimate);
  if (decided.rival) {
    // Data that fit at no start (a stuck sensor, another take's data) are
    // refused for what is wrong with them, not for their timing.
    if (dataFailAtCheapest(imuFrames, imuName, markers, *decided.chosen, *decided.rival, imuRate,
                           work, chain)) {
      return std::nullopt;
    }
    pushError(&chain, ambiguousStartMessage(
                          imuName, firstIMUFrameTime(imuFrames, *decided.chosen) - stampsStart,
                          firstIMUFrameTime(imuFrames, *decided.rival) - stampsStart,
                          estimate != nullptr));
    return std::nullopt;
  }
  // A stamps' valley the data moved off the stamps' start, kept over a
  // minimum of the motion repeating itself, is judged as an undecided start
  // is: the stamps do not quite back it, and another take's data fit both.
  if (decided.repeatRival &&
      dataFailAtCheapest(imuFrames, imuName, markers, *decided.moved, *decided.repeatRival,
                         imuRate, work, chain)) {
    return std::nullopt;
  }
  if (decided.moved) calibrationEstimate = *decided.moved;
  const BtDArray<CalibrationEstimate> otherMinima =
      coveredMarkers ? ownEndsMinima(imuFrames, stampedMarkers, markerTimer, imuRate, start,
                                     zeroFrame, estimate, work, calibrationEstimate)
                     : BtDArray<CalibrationEstimate>();
  // The same judged with the estimate unused, made only where needed.
  std::function<BtDArray<CalibrationEstimate>()> dataAloneMinima;
  if (coveredMarkers && estimate != nullptr) {
    dataAloneMinima = [&, decidedStart = calibrationEstimate]() {
      return ownEndsMinima(imuFrames, stampedMarkers, markerTimer, imuRate, start, zeroFrame,
                           nullptr, work, decidedStart);
    };
  }
  // An early-stopping IMU started in the stamps' valley is calibrated on the
  // marker frames up to its end as found. (Not after a move to another
  // valley: the frames the cut would leave out may be those that refute it;
  // on a table turning twice a second, a 1° noisy IMU moved there, its
  // stamps 0.1 s late, was saved 20° off without them.)
  const std::optional<MarkerData> foundCut =
      coveredMarkers && (!decided.moved || decided.movedAlongStampsValley)
          ? markersUpToFoundEnd(imuFrames, markers, calibrationEstimate)
          : std::nullopt;
  const MarkerData& judged = foundCut ? *foundCut : markers;
  const int startMatched = matchedFrames(imuFrames, judged, calibrationEstimate).count;
  // With an estimate, the start the data alone give is minimised from too.
  // (Here and in the probe below the start is decided as for an IMU that
  // covers the judged frames: they already end where the decision put the
  // IMU's end.)
  std::optional<CalibrationEstimate> fittedStart;
  if (estimate != nullptr) {
    const DecidedStart fitted = decideStartOverRates(imuFrames, judged, markerTimer, imuRate,
                                                     start, zeroFrame, nullptr, work,
                                                     IMUEnd::kCoversTake);
    if (!fitted.decision.rival) {
      fittedStart = fitted.decision.moved ? *fitted.decision.moved : fitted.stamps;
    }
  }
  // The minimum the calibration reaches with the stamps moved: the start
  // decided there and minimised, quietly.
  const StampsMovedCalibration calibrateWithStampsMoved =
      [&](float shift) -> std::optional<CalibrationEstimate> {
    IMUStart moved = start;
    moved.time = start.time.value_or(0.0f) + shift;
    const DecidedStart movedAt = decideStartOverRates(imuFrames, judged, markerTimer, imuRate,
                                                      moved, zeroFrame, estimate, work,
                                                      IMUEnd::kCoversTake);
    CalibrationEstimate reached = movedAt.stamps;
    if (movedAt.decision.rival) {
      reached = *movedAt.decision.chosen;
    } else if (movedAt.decision.moved) {
      reached = *movedAt.decision.moved;
    }
    if (matchedFrames(imuFrames, judged, reached).count == 0) return std::nullopt;
    std::ostream quiet(nullptr);
    minimizePowell(imuFrames, judged.frames, judged.markerLocals, reached, quiet);
    return reached;
  };
  return minimizeAndJudge(imuFrames, imuName, imuRange, markerRange, judged, calibrationEstimate,
                          fittedStart, startMatched, stampsMatchNone, stampsStart, imuRate,
                          calibrateWithStampsMoved, otherMinima, estimate, dataAloneMinima, work,
                          chain, out);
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
                                                         const MarkerFrameView& frame) {
  const OptionalPose markerPose = bodyPoseFromMarkers(frame, markerLocals_);
  if (!markerPose) return;
  imuRotations_.append(imuPose.rotation);
  markerRotations_.append(markerPose->rotation);
}

void CollectOffsetsFunction::operator()(const Pose& imuPose, const Pose& bodyPose,
                                        const MarkerFrameView& frame) {
  const std::optional<Pose> moved = bodyPoseOnMarkers(bodyPose, markerLocals_, frame);
  if (!moved) return;
  bodyPoses_.append(*moved);
  imuPositions_.append(positionOf(imuPose));
}

std::optional<Pose> bodyPoseOnMarkers(const Pose& bodyPose, const BtDArray<Vector>& markerLocals,
                                      const MarkerFrameView& frame) {
  const OptionalVector offset =
      meanMarkerOffset(bodyPose, markerLocals, frame.positions, frame.visible, false);
  if (!offset) return std::nullopt;
  Pose moved = bodyPose;
  moved.translation = moved.translation + BtPoint(offset->x, offset->y, offset->z);
  return moved;
}

Vector positionOf(const Pose& pose) {
  return Vector{pose.translation.x, pose.translation.y, pose.translation.z};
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

std::optional<float> streamMarkerRate(const StreamTiming& timing) {
  const std::optional<FrameTimeRange> range = markerTimeRange(timing);
  if (!range) return std::nullopt;
  return usableRate(rateFromTimeRange(*range));
}

float timeOffsetFromRanges(const FrameTimeRange& imuRange, const FrameTimeRange& markerRange,
                           const IMUTimer& imuTimer) {
  const float firstIMUTime = imuTimer.timeOf(imuRange.first.frame);
  const float streamDifference = static_cast<float>(imuRange.first.time - markerRange.first.time);
  return firstIMUTime - streamDifference;
}

bool failsForEveryIMU(const CalibrationInputs& inputs) {
  if (inputs.markerFrameRate) return false;
  if (inputs.streamTiming == nullptr) return true;
  const bool haveMarkers = inputs.markerData != nullptr && !inputs.markerData->frames.isEmpty();
  if (!haveMarkers) return false;
  return !streamMarkerRate(*inputs.streamTiming);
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
  if (inputs.motionFrames != nullptr) *inputs.motionFrames = imuFrames;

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

BtStr threeDecimals(float figure) {
  BtStr text;
  text.format("%.3f", static_cast<double>(figure));
  if (text == "-0.000") text = "0.000";
  return text;
}

BtStr ambiguousStartMessage(const BtStr& imuName, float found, float rival, bool estimateGiven) {
  const bool stampsStartIsOne = std::fabs(found) < kMovedStartDistance ||
                                std::fabs(rival) < kMovedStartDistance;
  const char* advice = nullptr;
  if (stampsStartIsOne) {
    advice = estimateGiven ? "its motion repeats itself too closely for the data to tell which, "
                             "and the estimate given does not tell either. Record motion that "
                             "repeats itself less."
                           : "its motion repeats itself too closely for the data to tell which. "
                             "Give an estimate, or record motion that repeats itself less.";
  } else {
    advice = estimateGiven ? "the stamps are too far off to tell which, and the estimate given "
                             "does not tell either. Correct the stream timing."
                           : "the stamps are too far off to tell which. Correct the stream "
                             "timing or give an estimate.";
  }
  BtStr message;
  message.format(" fits the marker data about as well with its start %s s or %s s from the "
                 "stream stamps: %s",
                 threeDecimals(found).c_str(), threeDecimals(rival).c_str(), advice);
  return BtStr("IMU ") + shownName(imuName) + message;
}
