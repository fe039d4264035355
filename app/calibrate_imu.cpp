#include "app/calibrate_imu.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "app/fit_check.h"
#include "app/marker_cost.h"
#include "app/master_imu.h"
#include "app/optical_cost.h"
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

// The time from the first to the last marker frame that lies within the
// IMU's frames under the estimate (0 when fewer than two do). Frames after
// the last IMU frame are matched with its pose alone and tell nothing.
float coveredSpan(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                  const CalibrationEstimate& estimate) {
  if (imuFrames.isEmpty()) return 0.0f;
  const IMUTimer timer = imuTimerOf(estimate);
  const float firstIMUTime = timer.timeOf(firstFrameNumber(imuFrames));
  const float lastIMUTime =
      timer.timeOf(static_cast<std::int32_t>(imuFrames[imuFrames.count() - 1].frame));
  std::optional<float> first;
  float last = 0.0f;
  for (int k = 0; k < markers.frames.count(); ++k) {
    const float time = estimate.marker_timer.timeOf(markers.frames[k].frameNumber);
    if (time < firstIMUTime || time > lastIMUTime) continue;
    if (!first) first = time;
    last = time;
  }
  return first ? last - *first : 0.0f;
}

// --- Choosing the start time ------------------------------------------------------------

// The trials' reach on either side of the stamps' start and their step
// (seconds; the step is the marker frame period when that is longer), the
// most cost valleys refined, and the most pairs of consecutive marker frames
// a trial looks at.
constexpr float kStartSearchReach = 1.0f;
constexpr float kStartSearchStep = 0.02f;
constexpr int kStartSearchValleys = 4;
constexpr int kStartSearchPairs = 250;
// The stamps' start is kept unless a trial at least this far from it
// (seconds) costs less than this share of the stamps' start's cost.
constexpr float kStartSearchDistance = 0.05f;
constexpr float kStartSearchCostShare = 0.5f;

// Trial starts of the IMU clock, each judged as the minimisation would start
// from it: the rotations fitted as for the start (steps 9 and 10), then the
// average marker cost. A trial looks at up to kStartSearchPairs pairs of
// consecutive marker frames spread evenly over the take, so that it costs a
// small share of one evaluation of a long take.
class StartSearch {
 public:
  // The time of IMU frame 0, and of the pairs' frames the number matched
  // and their mean error (the average marker cost over the matched frames
  // alone, so that frames left unmatched do not make a trial cheaper;
  // FLT_MAX when none is matched).
  struct Trial {
    float zeroTime = 0.0f;
    float cost = FLT_MAX;
    int matched = 0;
  };

  StartSearch(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
              const MarkerTimer& markerTimer, float imuRate,
              const BhIMUCalibData::Calibration* estimate);

  Trial evaluate(float zeroTime);

 private:
  // A pair of frames whose markers give both body rotations: the index of
  // the earlier one in frames_ (the later one follows it) and the body's
  // relative rotation vectors (pose_fit.h) between them.
  struct Pair {
    int first = 0;
    BtPoint bodyLeft;
    BtPoint bodyRight;
  };
  // A walk over the IMU frames for times asked in increasing order: the
  // time of IMU frame 0, the frame reached (the later of the two frames
  // around the last time asked) and the times of it and of its predecessor.
  struct IMUWalk {
    float firstTime = 0.0f;
    int frame = 0;
    float previous = 0.0f;
    float current = 0.0f;
  };

  // The IMU's rotation at the time, interpolated as the frame matcher does;
  // absent before IMU frame 0 and after the last IMU frame.
  std::optional<Rotation> imuRotationAt(IMUWalk& walk, const IMUTimer& timer, float time) const;
  // The relative rotation vectors of the body and of the IMU over every pair
  // that lies within the IMU's frames, into the per-trial lists.
  void collectRelativeRotations(const IMUTimer& timer);

  MarkerTimer markerTimer_;
  float imuRate_;
  const BhIMUCalibData::Calibration* estimate_;
  BtDArray<std::int32_t> imuFrameNumbers_;
  BtDArray<Rotation> imuRotations_;
  BtDArray<BtPoint> intervalVectors_;  // from each IMU frame's predecessor (frame 0: zero)
  MarkerFrames frames_;                // the pairs' frames, in take order
  BtDArray<float> frameTimes_;
  BtDArray<Pair> pairs_;
  MarkerCostEvaluator evaluator_;
  // Per trial: the relative rotation vectors of the pairs the IMU covers.
  BtDArray<BtPoint> bodyLeft_, bodyRight_, imuLeft_, imuRight_;
};

// Pairs of consecutive marker frames spread evenly over the take, at most
// pairCount: every frame when the take has few.
MarkerFrames pairedFrames(const MarkerFrames& frames, int pairCount) {
  const int stride = std::max(1, (frames.count() + pairCount - 1) / pairCount);
  BtDArray<int> indices;
  for (int k = 0; k < frames.count(); k += stride) {
    indices.append(k);
    if (stride > 1 && k + 1 < frames.count()) indices.append(k + 1);
  }
  return frames.selection(indices);
}

StartSearch::StartSearch(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                         const MarkerTimer& markerTimer, float imuRate,
                         const BhIMUCalibData::Calibration* estimate)
    : markerTimer_(markerTimer),
      imuRate_(imuRate),
      estimate_(estimate),
      frames_(pairedFrames(markers.frames, kStartSearchPairs)),
      evaluator_(imuFrames, frames_, markers.markerLocals, 1) {
  // Sized once: an append reallocates the whole array.
  const int n = imuFrames.count();
  imuFrameNumbers_.setSize(n);
  imuRotations_.setSize(n);
  intervalVectors_.setSize(n);
  for (int i = 0; i < n; ++i) {
    imuFrameNumbers_[i] = static_cast<std::int32_t>(imuFrames[i].frame);
    imuRotations_[i] = imuFramePose(imuFrames[i]).rotation;
    intervalVectors_[i] =
        i == 0 ? BtPoint(0.0f, 0.0f, 0.0f)
               : BtRotMatrixToRotationVector(imuRotations_[i - 1].transposed() * imuRotations_[i]);
  }
  // Without a stride every frame pairs with the next; with one, the frames
  // come in pairs.
  const bool everyFrame = frames_.count() == markers.frames.count();
  std::optional<Rotation> previous;
  frameTimes_.setSize(frames_.count());
  for (int k = 0; k < frames_.count(); ++k) {
    frameTimes_[k] = markerTimer.timeOf(frames_[k].frameNumber);
    const OptionalPose pose = bodyPoseFromMarkers(frames_[k], markers.markerLocals);
    const std::optional<Rotation> rotation =
        pose ? std::optional<Rotation>(pose->rotation) : std::nullopt;
    if (rotation && previous && (everyFrame || k % 2 == 1)) {
      Pair pair;
      pair.first = k - 1;
      pair.bodyLeft = BtRotMatrixToRotationVector(*previous * rotation->transposed());
      pair.bodyRight = BtRotMatrixToRotationVector(rotation->transposed() * *previous);
      pairs_.append(pair);
    }
    previous = rotation;
  }
}

std::optional<Rotation> StartSearch::imuRotationAt(IMUWalk& walk, const IMUTimer& timer,
                                                    float time) const {
  const int n = imuFrameNumbers_.count();
  if (time < walk.firstTime) return std::nullopt;
  while (walk.current < time && walk.frame + 1 < n) {
    ++walk.frame;
    walk.previous = walk.current;
    walk.current = timer.timeOf(imuFrameNumbers_[walk.frame]);
  }
  if (walk.current < time) return std::nullopt;
  const int i = walk.frame;
  if (i == 0 || !(walk.current > walk.previous)) return imuRotations_[i];
  const float fraction = (time - walk.previous) / (walk.current - walk.previous);
  return imuRotations_[i - 1] * BtRotationVectorToRotMatrix(intervalVectors_[i] * fraction);
}

void StartSearch::collectRelativeRotations(const IMUTimer& timer) {
  const int pairs = pairs_.count();
  for (BtDArray<BtPoint>* list : {&bodyLeft_, &bodyRight_, &imuLeft_, &imuRight_}) {
    list->setSize(pairs);
  }
  int used = 0;
  if (!imuFrameNumbers_.isEmpty()) {
    const float firstTime = timer.timeOf(imuFrameNumbers_[0]);
    IMUWalk walk{firstTime, 0, firstTime, firstTime};
    for (const Pair& pair : pairs_) {
      const std::optional<Rotation> earlier =
          imuRotationAt(walk, timer, frameTimes_[pair.first]);
      if (!earlier) continue;
      const std::optional<Rotation> later =
          imuRotationAt(walk, timer, frameTimes_[pair.first + 1]);
      if (!later) continue;
      bodyLeft_[used] = pair.bodyLeft;
      bodyRight_[used] = pair.bodyRight;
      imuLeft_[used] = BtRotMatrixToRotationVector(*earlier * later->transposed());
      imuRight_[used] = BtRotMatrixToRotationVector(later->transposed() * *earlier);
      ++used;
    }
  }
  for (BtDArray<BtPoint>* list : {&bodyLeft_, &bodyRight_, &imuLeft_, &imuRight_}) {
    list->setSize(used);
  }
}

StartSearch::Trial StartSearch::evaluate(float zeroTime) {
  const IMUTimer timer{zeroTime, imuRate_, 0};
  collectRelativeRotations(timer);
  BhIMUCalibData::Calibration calibration = identityCalibration();
  calibration.basePose.rotation = estimate_ != nullptr ? estimate_->basePose.rotation
                                                       : fitRotation(bodyLeft_, imuLeft_);
  calibration.worldPose.rotation = fitRotation(bodyRight_, imuRight_);
  const float average = evaluator_.averageCost(calibration, timer, markerTimer_);
  Trial trial;
  trial.zeroTime = zeroTime;
  trial.matched = evaluator_.matchedFrameCount();
  if (trial.matched > 0 && average != FLT_MAX) {
    trial.cost = average * static_cast<float>(frames_.count()) / static_cast<float>(trial.matched);
  }
  return trial;
}

// The cheapest trial in a cost valley: the vertex of the parabola through
// the grid trial at index j and its neighbours, when all three are eligible
// and the parabola opens upwards; else the grid trial itself.
StartSearch::Trial refinedTrial(StartSearch& search, const BtDArray<StartSearch::Trial>& grid,
                                int j, float step) {
  const float before = grid[j - 1].cost;
  const float at = grid[j].cost;
  const float after = grid[j + 1].cost;
  const float curvature = before - 2.0f * at + after;
  if (before == FLT_MAX || after == FLT_MAX || !(curvature > 0.0f)) return grid[j];
  const float offset = 0.5f * (before - after) / curvature;
  return search.evaluate(grid[j].zeroTime + offset * step);
}

// The time of IMU frame 0 to start the minimisation from instead of the
// stamps' start zeroTime, or absent to keep that. Trials step over
// kStartSearchReach (and one step more) on either side; a trial is eligible
// when it matches at least half as many marker frames as the stamps' start.
// When the stamps' start matches no marker frame at all (stampsMatchNone),
// the search still looks for one that does, and every trial is eligible.
// The kStartSearchValleys cheapest valleys of the eligible trials are each
// refined by one trial at their parabola's vertex. The cheapest eligible
// trial replaces the stamps' start when it lies at least
// kStartSearchDistance away and costs less than kStartSearchCostShare of it:
// a start that the stamps put near the truth is kept as it is.
std::optional<float> searchedStart(StartSearch& search, float zeroTime, float markerRate,
                                   bool stampsMatchNone) {
  const StartSearch::Trial stamped = search.evaluate(zeroTime);
  if (stamped.matched == 0 && !stampsMatchNone) return std::nullopt;
  const auto eligible = [&](StartSearch::Trial trial) {
    if (2 * trial.matched < stamped.matched) trial.cost = FLT_MAX;
    return trial;
  };
  const float period = 1.0f / markerRate;
  const float step = period > kStartSearchStep ? period : kStartSearchStep;
  const int reach = static_cast<int>(std::ceil(kStartSearchReach / step)) + 1;
  BtDArray<StartSearch::Trial> grid;
  for (int j = -reach; j <= reach; ++j) {
    grid.append(j == 0 ? stamped
                       : eligible(search.evaluate(zeroTime + static_cast<float>(j) * step)));
  }

  BtDArray<int> valleys;
  for (int j = 1; j + 1 < grid.count(); ++j) {
    const float cost = grid[j].cost;
    if (cost != FLT_MAX && cost < grid[j - 1].cost && cost <= grid[j + 1].cost) valleys.append(j);
  }
  std::sort(valleys.begin(), valleys.end(),
            [&](int a, int b) { return grid[a].cost < grid[b].cost; });
  StartSearch::Trial best = stamped;
  for (const StartSearch::Trial& trial : grid) {
    if (trial.cost < best.cost) best = trial;
  }
  for (int v = 0; v < std::min(valleys.count(), kStartSearchValleys); ++v) {
    const StartSearch::Trial refined = eligible(refinedTrial(search, grid, valleys[v], step));
    if (refined.cost < best.cost) best = refined;
  }
  if (std::fabs(best.zeroTime - zeroTime) < kStartSearchDistance) return std::nullopt;
  if (!(best.cost < kStartSearchCostShare * stamped.cost)) return std::nullopt;
  return best.zeroTime;
}

// The shortest time (seconds) the marker frames within the IMU's frames may
// span at the optimum. Frames close together in time pin neither the IMU's
// rate nor its clock, and the body turns too little between them to part
// the two translations: the result would be the start, bent to fit a few
// poses. Half a second of frames calibrates an IMU; this is half that.
constexpr float kShortestCoveredSpan = 0.25f;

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
  const int optimumMatched = matchedFrameCount(imuFrames, markers, estimate);
  BtStr message;
  if (2 * optimumMatched < startMatched) {
    message.format("Only %d of the %d marker frames matched at the start are matched with IMU ",
                   optimumMatched, startMatched);
    return message + shownName(imuName) + " at the optimum.";
  }
  const float span = coveredSpan(imuFrames, markers, estimate);
  if (span >= kShortestCoveredSpan) return std::nullopt;
  message.format("The marker frames matched with IMU %s span only %.3f s, less than the %.2f s "
                 "a calibration needs.",
                 shownName(imuName), static_cast<double>(span),
                 static_cast<double>(kShortestCoveredSpan));
  return message;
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

  FittedRotations rotations =
      fitInitialRotations(imuFrames, markers, markerTimer, imuRate, start, estimate);
  CalibrationEstimate calibrationEstimate =
      initialEstimate(rotations, imuRate, start, markerTimer);
  StartSearch search(imuFrames, markers, markerTimer, imuRate, estimate);
  // A start found where the stamps' start matched nothing is a second
  // chance: when it fails too, the IMU fails for the stamps' reason.
  const bool stampsMatchNone = matchedFrameCount(imuFrames, markers, calibrationEstimate) == 0;
  const std::optional<float> searched = searchedStart(
      search, calibrationEstimate.imu_frame_zero_time, *markerRate, stampsMatchNone);
  if (searched) {
    const IMUStart better{*searched, 0};
    rotations = fitInitialRotations(imuFrames, markers, markerTimer, imuRate, better, estimate);
    calibrationEstimate = initialEstimate(rotations, imuRate, better, markerTimer);
  }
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
    pushError(&chain, unmatchedMessage(imuName));
    return std::nullopt;
  }
  if (const std::optional<BtStr> refusal =
          optimumRefusal(imuFrames, markers, calibrationEstimate, startMatched, imuName)) {
    pushError(&chain, stampsMatchNone ? unmatchedMessage(imuName) : *refusal);
    return std::nullopt;
  }
  // A result whose markers the data cannot place is no calibration.
  if (!optimumFitsMarkers(imuFrames, markers.frames, markers.markerLocals, calibrationEstimate,
                          shownName(imuName), chain)) {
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
                                                         const MarkerFrameView& frame) {
  const OptionalPose markerPose = bodyPoseFromMarkers(frame, markerLocals_);
  if (!markerPose) return;
  imuRotations_.append(imuPose.rotation);
  markerRotations_.append(markerPose->rotation);
}

void CollectOffsetsFunction::operator()(const Pose& imuPose, const Pose& bodyPose,
                                        const MarkerFrameView& frame) {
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
