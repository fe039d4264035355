#include "app/start_search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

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
// evaluation of a long take.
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

  // The IMU's rotation at the paired time, interpolated as the frame
  // matcher does.
  Rotation imuRotationAt(const IMUFramePair& pair) const;
  // The relative rotation vectors of the body and of the IMU over every pair
  // that lies within the IMU's frames, into the per-trial lists.
  void collectRelativeRotations(const IMUTimer& timer);

  MarkerTimer markerTimer_;
  float imuRate_;
  const BhIMUCalibData::Calibration* estimate_;
  MarkerFrames frames_;  // the pairs' frames, in take order
  BtDArray<float> frameTimes_;
  BtDArray<Pair> pairs_;
  // Also holds the IMU frames' numbers, rotations and interval vectors.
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

Rotation StartSearch::imuRotationAt(const IMUFramePair& pair) const {
  const Rotation later = evaluator_.imuRotation(pair.frame);
  if (pair.fraction == 1.0f) return later;
  return evaluator_.imuRotation(pair.frame - 1) *
         BtRotationVectorToRotMatrix(evaluator_.intervalVector(pair.frame) * pair.fraction);
}

void StartSearch::collectRelativeRotations(const IMUTimer& timer) {
  const int pairs = pairs_.count();
  for (BtDArray<BtPoint>* list : {&bodyLeft_, &bodyRight_, &imuLeft_, &imuRight_}) {
    list->setSize(pairs);
  }
  int used = 0;
  const int n = evaluator_.imuFrameCount();
  if (n > 0) {
    const auto imuTime = [&](int i) { return timer.timeOf(evaluator_.imuFrameNumber(i)); };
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
      bodyLeft_[used] = pair.bodyLeft;
      bodyRight_[used] = pair.bodyRight;
      imuLeft_[used] = BtRotMatrixToRotationVector(earlierRotation * laterRotation.transposed());
      imuRight_[used] = BtRotMatrixToRotationVector(laterRotation.transposed() * earlierRotation);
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

// A trial with its grid index (a refined trial: its valley's).
struct PlacedTrial {
  StartSearch::Trial trial;
  int index = 0;
};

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
  BtDArray<StartSearch::Trial> wideGrid;
  for (int j = -wide; j <= wide; ++j) {
    const bool inner = j >= -reach && j <= reach;
    wideGrid.append(inner ? grid[j + reach]
                          : eligible(search.evaluate(zeroTime + static_cast<float>(j) * step)));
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
  BtDArray<PlacedTrial> refined;
  for (int v = 0; v < std::min(valleys.count(), kStartSearchValleys + 2); ++v) {
    refined.append(
        PlacedTrial{eligible(refinedTrial(search, wideGrid, valleys[v], step)), valleys[v]});
  }
  const PlacedTrial placed{chosen.trial, chosen.index + wide - reach};
  return rivalAmong(wideGrid, refined, placed, share);
}

}  // namespace

StartChoice searchStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                        const MarkerTimer& markerTimer, float imuRate,
                        const BhIMUCalibData::Calibration* estimate, float zeroTime,
                        bool stampsMatchNone) {
  StartSearch search(imuFrames, markers, markerTimer, imuRate, estimate);
  const StartSearch::Trial stamped = search.evaluate(zeroTime);
  if (stamped.matched == 0 && !stampsMatchNone) return {};
  const auto eligible = [&](StartSearch::Trial trial) {
    if (2 * trial.matched < stamped.matched) trial.cost = FLT_MAX;
    return trial;
  };
  const float period = 1.0f / markerTimer.frame_rate;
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
  PlacedTrial best{stamped, reach};
  for (int j = 0; j < grid.count(); ++j) {
    if (grid[j].cost < best.trial.cost) best = PlacedTrial{grid[j], j};
  }
  BtDArray<PlacedTrial> refined;
  for (int v = 0; v < std::min(valleys.count(), kStartSearchValleys); ++v) {
    refined.append(PlacedTrial{eligible(refinedTrial(search, grid, valleys[v], step)), valleys[v]});
    if (refined[v].trial.cost < best.trial.cost) best = refined[v];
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
