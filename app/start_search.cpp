#include "app/start_search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "app/body_rotations.h"
#include "app/imu_time_walk.h"
#include "app/marker_cost.h"
#include "app/optical_cost.h"
#include "app/pose_fit.h"
#include "toolkit/numerics/bt_rotation.h"

namespace {

// Trial starts of the IMU clock, each judged as the minimisation would start
// from it: the rotations fitted as for the start, then the average marker
// cost. A trial looks at up to kStartSearchPairs pairs of consecutive marker
// frames spread evenly over the take, so that it costs a small share of one
// evaluation of a long take. Trials are asked in batches: their rotations
// are fitted side by side on the pool (each from its own lists), their costs
// one after the other by the one evaluator.
class StartSearch {
 public:
  // The time of the IMU's first frame, and of the pairs' frames the number matched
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
              const BhIMUCalibData::Calibration* estimate, const BodyRotations& bodies,
              BtWorkerPool& pool);

  // The trials at the times, in their order.
  BtDArray<Trial> evaluate(const BtDArray<float>& zeroTimes);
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
  // The relative rotation vectors of the body and of the IMU over the pairs
  // one trial's IMU frames cover.
  struct RelativeRotations {
    BtDArray<BtPoint> bodyLeft, bodyRight, imuLeft, imuRight;
  };

  // The IMU's rotation at the paired time, interpolated as the frame
  // matcher does.
  Rotation imuRotationAt(const IMUFramePair& pair) const;
  // The relative rotation vectors over every pair that lies within the IMU's
  // frames when IMU frame 0 lies at zeroTime.
  RelativeRotations relativeRotations(float zeroTime) const;
  // The rotations a trial starts from: BASE_POSE's and WORLD_POSE's.
  BhIMUCalibData::Calibration trialCalibration(float zeroTime) const;

  MarkerTimer markerTimer_;
  float imuRate_;
  // The IMU clock starts at the IMU's first frame: trials time its frames
  // from it, as the estimate's IMU timer does.
  std::int32_t zeroFrame_ = 0;
  const BhIMUCalibData::Calibration* estimate_;
  BtWorkerPool& pool_;
  MarkerFrames frames_;  // the pairs' frames, in take order
  BtDArray<float> frameTimes_;
  BtDArray<Pair> pairs_;
  // Also holds the IMU frames' numbers, rotations and interval vectors.
  MarkerCostEvaluator evaluator_;
  // Per IMU frame: its frames from the first over the rate, which the IMU
  // timer adds the time of the first frame to (FrameTimer::timeOf).
  BtDArray<float> imuFrameOffsets_;
};

// The indices of pairs of consecutive marker frames spread evenly over the
// take, at most pairCount: every frame when the take has few.
BtDArray<int> pairedIndices(int frameCount, int pairCount) {
  const int stride = std::max(1, (frameCount + pairCount - 1) / pairCount);
  BtDArray<int> indices;
  for (int k = 0; k < frameCount; k += stride) {
    indices.append(k);
    if (stride > 1 && k + 1 < frameCount) indices.append(k + 1);
  }
  return indices;
}

StartSearch::StartSearch(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                         const MarkerTimer& markerTimer, float imuRate,
                         const BhIMUCalibData::Calibration* estimate, const BodyRotations& bodies,
                         BtWorkerPool& pool)
    : markerTimer_(markerTimer),
      imuRate_(imuRate),
      estimate_(estimate),
      pool_(pool),
      frames_(markers.frames.selection(pairedIndices(markers.frames.count(), kStartSearchPairs))),
      evaluator_(imuFrames, frames_, markers.markerLocals, 1) {
  const BtDArray<int> indices = pairedIndices(markers.frames.count(), kStartSearchPairs);
  // Without a stride every frame pairs with the next; with one, the frames
  // come in pairs.
  const bool everyFrame = frames_.count() == markers.frames.count();
  std::optional<Rotation> previous;
  frameTimes_.setSize(frames_.count());
  for (int k = 0; k < frames_.count(); ++k) {
    frameTimes_[k] = markerTimer.timeOf(frames_[k].frameNumber);
    const int index = indices[k];
    const std::optional<Rotation> rotation =
        bodies.has(index) ? std::optional<Rotation>(bodies[index]) : std::nullopt;
    if (rotation && previous && (everyFrame || k % 2 == 1)) {
      Pair pair;
      pair.first = k - 1;
      pair.bodyLeft = BtRotMatrixToRotationVector(*previous * rotation->transposed());
      pair.bodyRight = BtRotMatrixToRotationVector(rotation->transposed() * *previous);
      pairs_.append(pair);
    }
    previous = rotation;
  }
  imuFrameOffsets_.setSize(evaluator_.imuFrameCount());
  if (!imuFrames.isEmpty()) zeroFrame_ = static_cast<std::int32_t>(imuFrames[0].frame);
  for (int i = 0; i < imuFrameOffsets_.count(); ++i) {
    const std::int64_t number = evaluator_.imuFrameNumber(i);
    imuFrameOffsets_[i] = static_cast<float>(number - zeroFrame_) / imuRate;
  }
}

Rotation StartSearch::imuRotationAt(const IMUFramePair& pair) const {
  const Rotation later = evaluator_.imuRotation(pair.frame);
  if (pair.fraction == 1.0f) return later;
  return evaluator_.imuRotation(pair.frame - 1) *
         BtRotationVectorToRotMatrix(evaluator_.intervalVector(pair.frame) * pair.fraction);
}

StartSearch::RelativeRotations StartSearch::relativeRotations(float zeroTime) const {
  RelativeRotations rotations;
  const int n = imuFrameOffsets_.count();
  if (n == 0) return rotations;
  for (BtDArray<BtPoint>* list : {&rotations.bodyLeft, &rotations.bodyRight, &rotations.imuLeft,
                                  &rotations.imuRight}) {
    list->setSize(pairs_.count());
  }
  int used = 0;
  // The IMU timer's time of frame i: its offset plus the first frame's time.
  const auto imuTime = [&](int i) { return imuFrameOffsets_[i] + zeroTime; };
  const float firstTime = imuTime(0);
  IMUTimeWalk walk(n, firstTime);
  for (const Pair& pair : pairs_) {
    const float earlierTime = frameTimes_[pair.first];
    if (earlierTime < firstTime) continue;
    const std::optional<IMUFramePair> earlier = walk.pair(earlierTime, imuTime);
    if (!earlier) break;
    const std::optional<IMUFramePair> later = walk.pair(frameTimes_[pair.first + 1], imuTime);
    if (!later) break;
    const Rotation earlierRotation = imuRotationAt(*earlier);
    const Rotation laterRotation = imuRotationAt(*later);
    rotations.bodyLeft[used] = pair.bodyLeft;
    rotations.bodyRight[used] = pair.bodyRight;
    rotations.imuLeft[used] = BtRotMatrixToRotationVector(earlierRotation * laterRotation.transposed());
    rotations.imuRight[used] =
        BtRotMatrixToRotationVector(laterRotation.transposed() * earlierRotation);
    ++used;
  }
  for (BtDArray<BtPoint>* list : {&rotations.bodyLeft, &rotations.bodyRight, &rotations.imuLeft,
                                  &rotations.imuRight}) {
    list->setSize(used);
  }
  return rotations;
}

BhIMUCalibData::Calibration StartSearch::trialCalibration(float zeroTime) const {
  const RelativeRotations rotations = relativeRotations(zeroTime);
  BhIMUCalibData::Calibration calibration = identityCalibration();
  calibration.basePose.rotation = estimate_ != nullptr
                                      ? estimate_->basePose.rotation
                                      : fitRotation(rotations.bodyLeft, rotations.imuLeft);
  calibration.worldPose.rotation = fitRotation(rotations.bodyRight, rotations.imuRight);
  return calibration;
}

BtDArray<StartSearch::Trial> StartSearch::evaluate(const BtDArray<float>& zeroTimes) {
  BtDArray<BhIMUCalibData::Calibration> calibrations;
  calibrations.setSize(zeroTimes.count());
  pool_.run(zeroTimes.count(), [&](int t) { calibrations[t] = trialCalibration(zeroTimes[t]); });
  BtDArray<Trial> trials;
  for (int t = 0; t < zeroTimes.count(); ++t) {
    const IMUTimer timer{zeroTimes[t], imuRate_, zeroFrame_};
    const float average = evaluator_.averageCost(calibrations[t], timer, markerTimer_);
    Trial trial;
    trial.zeroTime = zeroTimes[t];
    trial.matched = evaluator_.matchedFrameCount();
    if (trial.matched > 0 && average != FLT_MAX) {
      trial.cost =
          average * static_cast<float>(frames_.count()) / static_cast<float>(trial.matched);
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

// A trial with its grid index (a refined trial: its valley's).
struct PlacedTrial {
  StartSearch::Trial trial;
  int index = 0;
};

// The cheapest trials of the first `count` valleys (grid indices), in their
// order, each made eligible.
template <class Eligible>
BtDArray<PlacedTrial> refinedTrials(StartSearch& search, const BtDArray<StartSearch::Trial>& grid,
                                    const BtDArray<int>& valleys, int count, float step,
                                    const Eligible& eligible) {
  count = std::min(count, valleys.count());
  BtDArray<float> vertexTimes;
  BtDArray<std::optional<float>> vertices;
  for (int v = 0; v < count; ++v) {
    vertices.append(vertexTime(grid, valleys[v], step));
    if (vertices[v]) vertexTimes.append(*vertices[v]);
  }
  const BtDArray<StartSearch::Trial> vertexTrials = search.evaluate(vertexTimes);
  BtDArray<PlacedTrial> refined;
  int next = 0;
  for (int v = 0; v < count; ++v) {
    const StartSearch::Trial trial = vertices[v] ? vertexTrials[next++] : grid[valleys[v]];
    refined.append(PlacedTrial{eligible(trial), valleys[v]});
  }
  return refined;
}

// Whether the grid between indices a and b (either order) rises above
// both ends' refined costs by the rival share: the two are separate valleys,
// not one valley with a ripple of noise in it.
bool ridgeBetween(const BtDArray<StartSearch::Trial>& grid, const PlacedTrial& a,
                  const PlacedTrial& b) {
  const float higher = std::max(a.trial.cost, b.trial.cost);
  for (int j = std::min(a.index, b.index) + 1; j < std::max(a.index, b.index); ++j) {
    if (grid[j].cost > kStartSearchRivalShare * higher) return true;
  }
  return false;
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

// The cheapest of the refined trials that rivals the chosen one (another
// valley costing at most share times its cost; grid: the trials the indices
// place).
std::optional<StartSearch::Trial> rivalAmong(const BtDArray<StartSearch::Trial>& grid,
                                             const BtDArray<PlacedTrial>& refined,
                                             const PlacedTrial& chosen, float share) {
  std::optional<StartSearch::Trial> rival;
  for (const PlacedTrial& other : refined) {
    if (std::abs(other.index - chosen.index) <= 1) continue;
    if (std::fabs(other.trial.zeroTime - chosen.trial.zeroTime) < kStartSearchRivalDistance) {
      continue;
    }
    if (!(other.trial.cost <= share * chosen.trial.cost)) continue;
    if (!ridgeBetween(grid, chosen, other)) continue;
    if (!rival || other.trial.cost < rival->cost) rival = other.trial;
  }
  return rival;
}

// A rival of the chosen start from the valleys of a grid stepped on to
// kStartSearchRivalReach: motion that repeats a cycle past the reach of the
// choice leaves valleys there that fit as well, which the choice cannot
// see. grid and reach: the choice's grid and its reach in steps; share: as
// for rivalAmong.
template <class Eligible>
std::optional<StartSearch::Trial> distantRival(StartSearch& search,
                                               const BtDArray<StartSearch::Trial>& grid,
                                               const PlacedTrial& chosen, float zeroTime,
                                               float step, int reach, const Eligible& eligible,
                                               float share) {
  const int wide = std::max(reach, static_cast<int>(std::ceil(kStartSearchRivalReach / step)) + 1);
  BtDArray<float> outerTimes;
  for (int j = -wide; j <= wide; ++j) {
    if (j < -reach || j > reach) outerTimes.append(zeroTime + static_cast<float>(j) * step);
  }
  const BtDArray<StartSearch::Trial> outer = search.evaluate(outerTimes);
  BtDArray<StartSearch::Trial> wideGrid;
  int next = 0;
  for (int j = -wide; j <= wide; ++j) {
    const bool inner = j >= -reach && j <= reach;
    wideGrid.append(inner ? grid[j + reach] : eligible(outer[next++]));
  }
  BtDArray<int> valleys;
  for (int j = 1; j + 1 < wideGrid.count(); ++j) {
    const float cost = wideGrid[j].cost;
    if (cost != FLT_MAX && cost < wideGrid[j - 1].cost && cost <= wideGrid[j + 1].cost) {
      valleys.append(j);
    }
  }
  std::sort(valleys.begin(), valleys.end(),
            [&](int a, int b) { return wideGrid[a].cost < wideGrid[b].cost; });
  const BtDArray<PlacedTrial> refined =
      refinedTrials(search, wideGrid, valleys, kStartSearchValleys + 2, step, eligible);
  const PlacedTrial placed{chosen.trial, chosen.index + wide - reach};
  return rivalAmong(wideGrid, refined, placed, share);
}

}  // namespace

StartChoice searchStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                        const MarkerTimer& markerTimer, float imuRate,
                        const BhIMUCalibData::Calibration* estimate, float zeroTime,
                        bool stampsMatchNone, const BodyRotations& bodies, BtWorkerPool& pool) {
  StartSearch search(imuFrames, markers, markerTimer, imuRate, estimate, bodies, pool);
  const StartSearch::Trial stamped = search.evaluate(zeroTime);
  if (stamped.matched == 0 && !stampsMatchNone) return {};
  const auto eligible = [&](StartSearch::Trial trial) {
    if (2 * trial.matched < stamped.matched) trial.cost = FLT_MAX;
    return trial;
  };
  const float period = 1.0f / markerTimer.frame_rate;
  const float step = period > kStartSearchStep ? period : kStartSearchStep;
  const int reach = static_cast<int>(std::ceil(kStartSearchReach / step)) + 1;
  BtDArray<float> gridTimes;
  for (int j = -reach; j <= reach; ++j) {
    if (j != 0) gridTimes.append(zeroTime + static_cast<float>(j) * step);
  }
  const BtDArray<StartSearch::Trial> others = search.evaluate(gridTimes);
  BtDArray<StartSearch::Trial> grid;
  for (int j = -reach, next = 0; j <= reach; ++j) {
    grid.append(j == 0 ? stamped : eligible(others[next++]));
  }

  BtDArray<int> valleys;
  for (int j = 1; j + 1 < grid.count(); ++j) {
    const float cost = grid[j].cost;
    if (cost != FLT_MAX && cost < grid[j - 1].cost && cost <= grid[j + 1].cost) valleys.append(j);
  }
  std::sort(valleys.begin(), valleys.end(),
            [&](int a, int b) { return grid[a].cost < grid[b].cost; });
  PlacedTrial best{stamped, reach};
  for (int j = 0; j < grid.count(); ++j) {
    if (grid[j].cost < best.trial.cost) best = PlacedTrial{grid[j], j};
  }
  const BtDArray<PlacedTrial> refined =
      refinedTrials(search, grid, valleys, kStartSearchValleys, step, eligible);
  for (const PlacedTrial& trial : refined) {
    if (trial.trial.cost < best.trial.cost) best = trial;
  }
  const bool moved = std::fabs(best.trial.zeroTime - zeroTime) >= kStartSearchDistance &&
                     best.trial.cost < kStartSearchCostShare * stamped.cost;
  // The start kept is judged by the valley it lies in.
  PlacedTrial chosen = best;
  if (!moved) {
    const int valley = valleyBottom(grid, reach);
    chosen = PlacedTrial{grid[valley], valley};
    for (const PlacedTrial& trial : refined) {
      if (trial.index == valley && trial.trial.cost < chosen.trial.cost) chosen = trial;
    }
  }
  const float share = moved ? kStartSearchRivalShare : kKeptStartRivalShare;
  std::optional<StartSearch::Trial> rival = rivalAmong(grid, refined, chosen, share);
  if (!rival) {
    rival = distantRival(search, grid, chosen, zeroTime, step, reach, eligible,
                         moved ? kStartSearchRivalShare : kFartherKeptRivalShare);
  }
  StartChoice choice;
  if (moved) choice.start = best.trial.zeroTime;
  if (rival) {
    choice.start = chosen.trial.zeroTime;
    choice.rival = rival->zeroTime;
  }
  return choice;
}
