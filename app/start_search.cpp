#include "app/start_search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "app/body_rotations.h"
#include "app/imu_time_walk.h"
#include "app/marker_cost.h"
#include "app/optical_cost.h"
#include "app/pose_fit.h"
#include "toolkit/numerics/bt_rotation.h"

namespace {

// Pairs of marker frames (indices into the take's frames) whose later frame
// is the first at least kStartSearchPairGap after the earlier one, their
// earlier frames spread evenly over the take, at most pairCount; and the
// frames they use, in take order.
struct FramePairs {
  BtDArray<int> frames;
  BtDArray<int> first;   // per pair: its earlier frame's place in frames
  BtDArray<int> second;  // its later frame's
};

FramePairs spreadPairs(const MarkerData& markers, const MarkerTimer& markerTimer, int pairCount) {
  const int count = markers.frames.count();
  const auto timeOf = [&](int k) { return markerTimer.timeOf(markers.frames[k].frameNumber); };
  // The later frame of each frame's pair (count: none).
  BtDArray<int> partner;
  partner.setSize(count);
  int later = 0;
  for (int k = 0; k < count; ++k) {
    later = std::max(later, k + 1);
    while (later < count && timeOf(later) - timeOf(k) < kStartSearchPairGap) ++later;
    partner[k] = later;
  }
  int anchors = 0;
  while (anchors < count && partner[anchors] < count) ++anchors;
  BtDArray<bool> used;
  used.setSize(count, false);
  BtDArray<int> firsts;
  const int stride = std::max(1, (anchors + pairCount - 1) / std::max(1, pairCount));
  for (int k = 0; k < anchors; k += stride) {
    firsts.append(k);
    used[k] = true;
    used[partner[k]] = true;
  }
  FramePairs pairs;
  BtDArray<int> place;
  place.setSize(count, -1);
  for (int k = 0; k < count; ++k) {
    if (!used[k]) continue;
    place[k] = pairs.frames.count();
    pairs.frames.append(k);
  }
  for (const int k : firsts) {
    pairs.first.append(place[k]);
    pairs.second.append(place[partner[k]]);
  }
  return pairs;
}

// Trial starts of the IMU clock, each judged as the minimisation would start
// from it: the rotations fitted over pairs of marker frames, then the
// average marker cost. A pair's frames lie kStartSearchPairGap or more
// apart, so that the body turns between them by more than its markers' noise
// turns it. A trial looks at up to kStartSearchPairs pairs spread evenly over
// the take, so that it costs a small share of one evaluation of a long take.
// Trials are asked in batches: their rotations are fitted side by side on
// the pool (each from its own lists), their costs one after the other by the
// one evaluator.
class StartSearch {
 public:
  // The time of the IMU's first frame, and of the pairs' frames the number
  // matched
  // and their mean error (the average marker cost over the matched frames
  // alone, so that frames left unmatched do not make a trial cheaper;
  // FLT_MAX when none is matched).
  struct Trial {
    float zeroTime = 0.0f;
    float rate = 0.0f;
    float cost = FLT_MAX;
    int matched = 0;
  };

  StartSearch(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
              const MarkerTimer& markerTimer, float imuRate,
              const BhIMUCalibData::Calibration* estimate, IMUEnd imuEnd,
              const BodyRotations& bodies, BtWorkerPool& pool);

  // The trials at the times, in their order, at the IMU's rate or the one
  // given.
  BtDArray<Trial> evaluate(const BtDArray<float>& zeroTimes);
  BtDArray<Trial> evaluate(const BtDArray<float>& zeroTimes, float rate);
  Trial evaluate(float zeroTime);
  // The rotations a trial starts from: BASE_POSE's and WORLD_POSE's.
  BhIMUCalibData::Calibration trialCalibration(float zeroTime, float rate) const;

 private:
  // A pair of frames whose markers give both body rotations: the indices of
  // its earlier and its later frame in frames_ and the body's relative
  // rotation vectors (pose_fit.h) between them.
  struct Pair {
    int first = 0;
    int second = 0;
    BtPoint bodyLeft;
    BtPoint bodyRight;
  };
  // The relative rotation vectors of the body and of the IMU over the pairs
  // one trial's IMU frames cover.
  struct RelativeRotations {
    BtDArray<BtPoint> bodyLeft, bodyRight, imuLeft, imuRight;
  };

  // The IMU's rotation at the paired time, interpolated as the frame
  // matcher does.
  Rotation imuRotationAt(const IMUFramePair& pair) const;
  // The relative rotation vectors over every pair that lies within the IMU's
  // frames when the IMU's first frame lies at zeroTime (offsets: per IMU
  // frame, its frames from the first over the rate).
  RelativeRotations relativeRotations(float zeroTime, const BtDArray<float>& offsets) const;
  // Per IMU frame: its frames from the first over the rate.
  BtDArray<float> frameOffsets(float rate) const;
  // The evaluator a trial is costed by and the number of frames_ it costs
  // (IMUEnd::kOwn: those up to the trial's own last frame less
  // kIMUEndMargin, each prefix's evaluator made once; else all); null when
  // its own end lies before every one of them (it covers none).
  MarkerCostEvaluator* evaluatorFor(float zeroTime, float rate, int& frameCount);

  // The IMU's frames and the markers' locals, for the prefixes' evaluators.
  const BtDArray<BhIMUFrame>& imuFrames_;
  const BtDArray<Vector>& markerLocals_;
  MarkerTimer markerTimer_;
  float imuRate_;
  // The IMU clock starts at the IMU's first frame: trials time its frames
  // from it, as the estimate's IMU timer does.
  std::int32_t zeroFrame_ = 0;
  const BhIMUCalibData::Calibration* estimate_;
  const bool ownEnds_;
  // The IMU's latest frame number less its first frame's.
  std::int64_t latestFrameOffset_ = 0;
  BtWorkerPool& pool_;
  FramePairs spread_;    // the pairs, as indices into the take's frames
  MarkerFrames frames_;  // the pairs' frames, in take order
  BtDArray<float> frameTimes_;
  BtDArray<Pair> pairs_;
  // Also holds the IMU frames' numbers, rotations and interval vectors.
  MarkerCostEvaluator evaluator_;
  // IMUEnd::kOwn: per count of frames_ a trial is costed on, short of all.
  std::map<int, std::unique_ptr<MarkerCostEvaluator>> prefixEvaluators_;
  // Per IMU frame: its frames from the first over the rate, which the IMU
  // timer adds the time of the first frame to (FrameTimer::timeOf).
  BtDArray<float> imuFrameOffsets_;
};

StartSearch::StartSearch(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                         const MarkerTimer& markerTimer, float imuRate,
                         const BhIMUCalibData::Calibration* estimate, IMUEnd imuEnd,
                         const BodyRotations& bodies, BtWorkerPool& pool)
    : imuFrames_(imuFrames),
      markerLocals_(markers.markerLocals),
      markerTimer_(markerTimer),
      imuRate_(imuRate),
      zeroFrame_(imuFrames.isEmpty() ? 0 : static_cast<std::int32_t>(imuFrames[0].frame)),
      estimate_(estimate),
      ownEnds_(imuEnd == IMUEnd::kOwn && !imuFrames.isEmpty()),
      pool_(pool),
      spread_(spreadPairs(markers, markerTimer, kStartSearchPairs)),
      frames_(markers.frames.selection(spread_.frames)),
      evaluator_(imuFrames, frames_, markers.markerLocals, 1) {
  const FramePairs& spread = spread_;
  frameTimes_.setSize(frames_.count());
  for (int k = 0; k < frames_.count(); ++k) {
    frameTimes_[k] = markerTimer.timeOf(frames_[k].frameNumber);
  }
  for (int p = 0; p < spread.first.count(); ++p) {
    const int earlier = spread.frames[spread.first[p]];
    const int later = spread.frames[spread.second[p]];
    if (!bodies.has(earlier) || !bodies.has(later)) continue;
    const Rotation& a = bodies[earlier];
    const Rotation& b = bodies[later];
    Pair pair;
    pair.first = spread.first[p];
    pair.second = spread.second[p];
    pair.bodyLeft = BtRotMatrixToRotationVector(a * b.transposed());
    pair.bodyRight = BtRotMatrixToRotationVector(b.transposed() * a);
    pairs_.append(pair);
  }
  imuFrameOffsets_ = frameOffsets(imuRate);
  if (ownEnds_) latestFrameOffset_ = frameNumberSpan(imuFrames).latest - zeroFrame_;
}

MarkerCostEvaluator* StartSearch::evaluatorFor(float zeroTime, float rate, int& frameCount) {
  frameCount = frames_.count();
  if (!ownEnds_) return &evaluator_;
  const float end =
      zeroTime + static_cast<float>(latestFrameOffset_) / rate - kIMUEndMargin;
  int covered = frameCount;
  while (covered > 0 && !(frameTimes_[covered - 1] <= end)) --covered;
  if (covered == 0) return nullptr;
  if (covered == frameCount) return &evaluator_;
  std::unique_ptr<MarkerCostEvaluator>& prefix = prefixEvaluators_[covered];
  if (!prefix) {
    MarkerFrames frames = frames_;
    frames.truncate(covered);
    prefix = std::make_unique<MarkerCostEvaluator>(imuFrames_, frames, markerLocals_, 1);
  }
  frameCount = covered;
  return prefix.get();
}

BtDArray<float> StartSearch::frameOffsets(float rate) const {
  BtDArray<float> offsets;
  offsets.setSize(evaluator_.imuFrameCount());
  for (int i = 0; i < offsets.count(); ++i) {
    const std::int64_t number = evaluator_.imuFrameNumber(i);
    offsets[i] = static_cast<float>(number - zeroFrame_) / rate;
  }
  return offsets;
}

Rotation StartSearch::imuRotationAt(const IMUFramePair& pair) const {
  const Rotation later = evaluator_.imuRotation(pair.frame);
  if (pair.fraction == 1.0f) return later;
  return evaluator_.imuRotation(pair.frame - 1) *
         BtRotationVectorToRotMatrix(evaluator_.intervalVector(pair.frame) * pair.fraction);
}

StartSearch::RelativeRotations StartSearch::relativeRotations(
    float zeroTime, const BtDArray<float>& offsets) const {
  RelativeRotations rotations;
  const int n = offsets.count();
  if (n == 0) return rotations;
  // The IMU timer's time of frame i: its offset plus the first frame's time.
  const auto imuTime = [&](int i) { return offsets[i] + zeroTime; };
  const float firstTime = imuTime(0);
  // The IMU's rotation at every frame within its frames, in take order.
  BtDArray<std::optional<Rotation>> imuRotations;
  imuRotations.setSize(frames_.count());
  IMUTimeWalk walk(n, firstTime);
  for (int k = 0; k < frames_.count(); ++k) {
    if (frameTimes_[k] < firstTime) continue;
    const std::optional<IMUFramePair> paired = walk.pair(frameTimes_[k], imuTime);
    if (!paired) break;
    imuRotations[k] = imuRotationAt(*paired);
  }
  for (BtDArray<BtPoint>* list : {&rotations.bodyLeft, &rotations.bodyRight, &rotations.imuLeft,
                                  &rotations.imuRight}) {
    list->setSize(pairs_.count());
  }
  int used = 0;
  for (const Pair& pair : pairs_) {
    const std::optional<Rotation>& earlier = imuRotations[pair.first];
    const std::optional<Rotation>& later = imuRotations[pair.second];
    if (!earlier || !later) continue;
    rotations.bodyLeft[used] = pair.bodyLeft;
    rotations.bodyRight[used] = pair.bodyRight;
    rotations.imuLeft[used] = BtRotMatrixToRotationVector(*earlier * later->transposed());
    rotations.imuRight[used] = BtRotMatrixToRotationVector(later->transposed() * *earlier);
    ++used;
  }
  for (BtDArray<BtPoint>* list : {&rotations.bodyLeft, &rotations.bodyRight, &rotations.imuLeft,
                                  &rotations.imuRight}) {
    list->setSize(used);
  }
  return rotations;
}

BhIMUCalibData::Calibration StartSearch::trialCalibration(float zeroTime, float rate) const {
  const RelativeRotations rotations =
      rate == imuRate_ ? relativeRotations(zeroTime, imuFrameOffsets_)
                       : relativeRotations(zeroTime, frameOffsets(rate));
  BhIMUCalibData::Calibration calibration = identityCalibration();
  calibration.basePose.rotation = estimate_ != nullptr
                                      ? estimate_->basePose.rotation
                                      : fitRotation(rotations.bodyLeft, rotations.imuLeft);
  calibration.worldPose.rotation = fitRotation(rotations.bodyRight, rotations.imuRight);
  return calibration;
}

BtDArray<StartSearch::Trial> StartSearch::evaluate(const BtDArray<float>& zeroTimes) {
  return evaluate(zeroTimes, imuRate_);
}

BtDArray<StartSearch::Trial> StartSearch::evaluate(const BtDArray<float>& zeroTimes, float rate) {
  BtDArray<BhIMUCalibData::Calibration> calibrations;
  calibrations.setSize(zeroTimes.count());
  pool_.run(zeroTimes.count(),
            [&](int t) { calibrations[t] = trialCalibration(zeroTimes[t], rate); });
  BtDArray<Trial> trials;
  for (int t = 0; t < zeroTimes.count(); ++t) {
    const IMUTimer timer{zeroTimes[t], rate, zeroFrame_};
    int frameCount = 0;
    MarkerCostEvaluator* const evaluator = evaluatorFor(zeroTimes[t], rate, frameCount);
    Trial trial;
    trial.zeroTime = zeroTimes[t];
    trial.rate = rate;
    if (evaluator == nullptr) {
      trials.append(trial);
      continue;
    }
    const float average = evaluator->averageCost(calibrations[t], timer, markerTimer_);
    trial.matched = evaluator->matchedFrameCount();
    if (trial.matched > 0 && average != FLT_MAX) {
      trial.cost = average * static_cast<float>(frameCount) / static_cast<float>(trial.matched);
    }
    trials.append(trial);
  }
  return trials;
}

StartSearch::Trial StartSearch::evaluate(float zeroTime) {
  BtDArray<float> zeroTimes;
  zeroTimes.append(zeroTime);
  return evaluate(zeroTimes)[0];
}

// The time of the cheapest trial in a cost valley: the vertex of the
// parabola through the grid trial at index j and its neighbours, when all
// three are eligible and the parabola opens upwards; else absent (the grid
// trial itself).
std::optional<float> vertexTime(const BtDArray<StartSearch::Trial>& grid, int j, float step) {
  const float before = grid[j - 1].cost;
  const float at = grid[j].cost;
  const float after = grid[j + 1].cost;
  const float curvature = before - 2.0f * at + after;
  if (before == FLT_MAX || after == FLT_MAX || !(curvature > 0.0f)) return std::nullopt;
  const float offset = 0.5f * (before - after) / curvature;
  return grid[j].zeroTime + offset * step;
}

// The grid index of the valley bottom reached from index j by stepping to
// the cheaper neighbour while one is cheaper.
int valleyBottom(const BtDArray<StartSearch::Trial>& grid, int j) {
  while (true) {
    int next = j;
    if (j > 0 && grid[j - 1].cost < grid[next].cost) next = j - 1;
    if (j + 1 < grid.count() && grid[j + 1].cost < grid[next].cost) next = j + 1;
    if (next == j) return j;
    j = next;
  }
}

}  // namespace

StartCandidates searchStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                            const MarkerTimer& markerTimer, float imuRate,
                            const BhIMUCalibData::Calibration* estimate, float zeroTime,
                            bool stampsMatchNone, IMUEnd imuEnd, const BodyRotations& bodies,
                            BtWorkerPool& pool) {
  StartSearch search(imuFrames, markers, markerTimer, imuRate, estimate, imuEnd, bodies, pool);
  const StartSearch::Trial stamped = search.evaluate(zeroTime);
  if (stamped.matched == 0 && !stampsMatchNone) return {};
  const auto eligible = [&](StartSearch::Trial trial) {
    if (2 * trial.matched < stamped.matched) trial.cost = FLT_MAX;
    return trial;
  };
  const float period = 1.0f / markerTimer.frame_rate;
  const float step = period > kStartSearchStep ? period : kStartSearchStep;
  const int reach = static_cast<int>(std::ceil(kStartSearchReach / step)) + 1;
  const int wide = std::max(reach, static_cast<int>(std::ceil(kStartSearchRivalReach / step)) + 1);
  BtDArray<float> gridTimes;
  for (int j = -wide; j <= wide; ++j) {
    if (j != 0) gridTimes.append(zeroTime + static_cast<float>(j) * step);
  }
  const BtDArray<StartSearch::Trial> others = search.evaluate(gridTimes);
  BtDArray<StartSearch::Trial> grid;
  for (int j = -wide, next = 0; j <= wide; ++j) {
    grid.append(j == 0 ? stamped : eligible(others[next++]));
  }

  // The valleys: the cheapest ones, and the one the stamps' start lies in.
  BtDArray<int> valleys;
  for (int j = 1; j + 1 < grid.count(); ++j) {
    const float cost = grid[j].cost;
    if (cost != FLT_MAX && cost < grid[j - 1].cost && cost <= grid[j + 1].cost) valleys.append(j);
  }
  std::sort(valleys.begin(), valleys.end(),
            [&](int a, int b) { return grid[a].cost < grid[b].cost; });
  if (valleys.count() > kStartSearchValleys) valleys.setSize(kStartSearchValleys);
  // The cheapest trial within the reach, also at its edge (a valley just
  // past the reach is reached from there).
  int cheapestWithin = wide;
  for (int j = wide - reach; j <= wide + reach; ++j) {
    if (grid[j].cost < grid[cheapestWithin].cost) cheapestWithin = j;
  }
  if (grid[cheapestWithin].cost != FLT_MAX && cheapestWithin > 0 &&
      cheapestWithin + 1 < grid.count() &&
      std::find(valleys.begin(), valleys.end(), cheapestWithin) == valleys.end()) {
    valleys.append(cheapestWithin);
  }
  const int stampsValley = valleyBottom(grid, wide);
  if (grid[stampsValley].cost != FLT_MAX && stampsValley > 0 && stampsValley + 1 < grid.count() &&
      std::find(valleys.begin(), valleys.end(), stampsValley) == valleys.end()) {
    valleys.append(stampsValley);
  }

  // Each valley's bottom: its grid trial, or the refined one when cheaper.
  BtDArray<float> vertexTimes;
  BtDArray<std::optional<float>> vertices;
  for (const int j : valleys) {
    const std::optional<float> vertex = vertexTime(grid, j, step);
    vertices.append(vertex);
    if (vertex) vertexTimes.append(*vertex);
  }
  const BtDArray<StartSearch::Trial> vertexTrials = search.evaluate(vertexTimes);
  StartCandidates candidates;
  if (stamped.matched > 0) candidates.stampsMatched = true;
  int next = 0;
  for (int v = 0; v < valleys.count(); ++v) {
    StartSearch::Trial bottom = grid[valleys[v]];
    if (vertices[v]) {
      const StartSearch::Trial refined = eligible(vertexTrials[next++]);
      if (refined.cost < bottom.cost) bottom = refined;
    }
    StartCandidate candidate;
    candidate.zeroTime = bottom.zeroTime;
    candidate.trialCost = bottom.cost;
    candidate.calibration = search.trialCalibration(bottom.zeroTime, imuRate);
    candidate.frameRate = imuRate;
    candidate.withinReach = std::abs(valleys[v] - wide) <= reach;
    candidate.stampsValley = valleys[v] == stampsValley;
    candidates.valleys.append(candidate);
  }
  // A stream whose stamps claim a rate some percent off leaves the IMU's
  // frames ever further from the markers': rates about the claimed one are
  // tried with the IMU's first frame where the stamps put it (zeroTime, the
  // time of the clock's first frame at any rate).
  if (stamped.matched > 0 && imuFrames.count() > 0) {
    std::optional<StartSearch::Trial> best;
    for (int k = -kRateTrials; k <= kRateTrials; ++k) {
      if (k == 0) continue;
      const float rate = imuRate * (1.0f + static_cast<float>(k) * kRateTrialStep);
      BtDArray<float> times;
      times.append(zeroTime);
      const StartSearch::Trial trial = eligible(search.evaluate(times, rate)[0]);
      if (trial.cost < stamped.cost && (!best || trial.cost < best->cost)) best = trial;
    }
    if (best) {
      StartCandidate candidate;
      candidate.zeroTime = best->zeroTime;
      candidate.trialCost = best->cost;
      candidate.calibration = search.trialCalibration(best->zeroTime, best->rate);
      candidate.frameRate = best->rate;
      candidate.withinReach = true;
      candidates.valleys.append(candidate);
    }
  }
  return candidates;
}
