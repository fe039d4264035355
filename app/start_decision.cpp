#include "app/start_decision.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <ostream>

#include "app/frame_matcher.h"

namespace {

// The minimiser's iterations per pass and its tolerance, as the
// minimisation's own passes have them.
constexpr int kIterationsPerPass = 20;
constexpr float kPassTolerance = 1e-8f;

// A start minimised over the decision's frames: the minimised estimate, the
// number of frames it matches, its cost per matched frame (FLT_MAX when none
// is matched), and each frame's error with WORLD_POSE's rotation fitted to
// the frame's part alone (negative where it is not matched).
struct Minimum {
  CalibrationEstimate estimate;
  int matched = 0;
  float cost = FLT_MAX;
  BtDArray<float> partErrors;
  bool stampsValley = false;
};

// The average of the errors of matched frames (those not negative); FLT_MAX
// without one, or when it is not a finite number.
float averageError(const BtDArray<float>& errors) {
  double sum = 0.0;
  int matched = 0;
  for (const float error : errors) {
    if (error < 0.0f) continue;
    sum += error;
    ++matched;
  }
  const double average = matched > 0 ? sum / matched : HUGE_VAL;
  return std::isfinite(average) && average < FLT_MAX ? static_cast<float>(average) : FLT_MAX;
}

// The first frame of part p of the decision's frames (p = kDecisionParts:
// one past the last frame).
int partBegin(int count, int p) { return count * p / kDecisionParts; }

// The cost with only WORLD_POSE's rotation free (parameters 0-2), the
// others held where they are.
class WorldRotationCost : public PowellCost {
 public:
  WorldRotationCost(CalibrateIMUCostFunction& cost, const BtDArray<float>& held)
      : cost_(cost), point_(held) {}
  float evaluate(const BtDArray<float>& world) override {
    for (int i = 0; i < 3; ++i) point_[i] = world[i];
    return cost_.evaluate(point_);
  }

 private:
  CalibrateIMUCostFunction& cost_;
  BtDArray<float> point_;
};

// The frames a start is minimised over: every marker frame of a short take,
// else kDecisionFrames spread evenly over it.
MarkerFrames decisionFrames(const MarkerFrames& frames) {
  const int count = frames.count();
  const int stride = std::max(1, (count + kDecisionFrames - 1) / kDecisionFrames);
  BtDArray<int> indices;
  for (int k = 0; k < count; k += stride) indices.append(k);
  return frames.selection(indices);
}

// The time of the IMU's first frame under the estimate.
float firstFrameTime(const BtDArray<BhIMUFrame>& imuFrames, const CalibrationEstimate& estimate) {
  return imuTimerOf(estimate).timeOf(static_cast<std::int32_t>(imuFrames[0].frame));
}

// Minimises the cost from the start over the frames and measures it.
class StartMinimizer {
 public:
  StartMinimizer(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                 BtWorkerPool& pool)
      : imuFrames_(imuFrames),
        locals_(markers.markerLocals),
        frames_(decisionFrames(markers.frames)),
        pool_(pool) {}

  Minimum minimize(CalibrationEstimate start) {
    std::ostream quiet(nullptr);
    CalibrateIMUCostFunction cost(start, imuFrames_, frames_, locals_, false, quiet);
    minimizeOver(cost, cost.parameters());
    cost.applyParameters(cost.parameters());
    Minimum minimum;
    minimum.estimate = start;
    const BtDArray<float> errors = frameErrors(start, frames_, cost);
    for (const float error : errors) minimum.matched += error >= 0.0f ? 1 : 0;
    minimum.cost = averageError(errors);
    return minimum;
  }

  // The minimum's per-frame errors with WORLD_POSE's rotation fitted to each
  // part of the frames alone: an IMU world frame that drifts slowly (a
  // heading drift) costs each part only its own misfit.
  void fitPartsAlone(Minimum& minimum) {
    const int count = frames_.count();
    minimum.partErrors.setSize(count, -1.0f);
    for (int p = 0; p < kDecisionParts; ++p) {
      BtDArray<int> indices;
      for (int k = partBegin(count, p); k < partBegin(count, p + 1); ++k) indices.append(k);
      if (indices.isEmpty()) continue;
      const MarkerFrames part = frames_.selection(indices);
      CalibrationEstimate local = minimum.estimate;
      std::ostream quiet(nullptr);
      CalibrateIMUCostFunction cost(local, imuFrames_, part, locals_, false, quiet);
      WorldRotationCost worldOnly(cost, cost.parameters());
      BtDArray<float> world;
      for (int i = 0; i < 3; ++i) world.append(cost.parameters()[i]);
      minimizeOver(worldOnly, world);
      BtDArray<float> fitted = cost.parameters();
      for (int i = 0; i < 3; ++i) fitted[i] = world[i];
      cost.applyParameters(fitted);
      const BtDArray<float> errors = frameErrors(local, part, cost);
      for (int i = 0; i < indices.count(); ++i) minimum.partErrors[indices[i]] = errors[i];
    }
    minimum.cost = averageError(minimum.partErrors);
  }

 private:
  // kDecisionPasses passes of the minimiser from x, while they lower the
  // cost.
  static void minimizeOver(PowellCost& cost, BtDArray<float>& x) {
    std::ostream quiet(nullptr);
    PowellMinimizer minimizer(static_cast<int>(x.count()), minimumTravel, quiet);
    float previous = cost.evaluate(x);
    for (int pass = 0; pass < kDecisionPasses; ++pass) {
      minimizer.settings.maxIterations = kIterationsPerPass;
      minimizer.settings.tolerance = kPassTolerance;
      const float passCost = powellPass(minimizer, x, cost);
      if (!(passCost < previous)) break;
      previous = passCost;
    }
  }

  // The cost's error of each of the frames under the estimate (-1 where the
  // frame is not matched).
  BtDArray<float> frameErrors(const CalibrationEstimate& estimate, const MarkerFrames& frames,
                              const CalibrateIMUCostFunction& cost) {
    BtDArray<float> errors;
    errors.setSize(frames.count(), -1.0f);
    forEachMatchedFrame(imuFrames_, frames, estimate.imu_calib, imuTimerOf(estimate),
                        estimate.marker_timer, pool_,
                        [&](int k, const Pose& imuPose, const Pose& bodyPose) {
                          float error = 0.0f;
                          CalibrateIMUCostFunction::AccumulateCostsFunction accumulate(cost,
                                                                                       &error);
                          accumulate(imuPose, bodyPose, frames[k]);
                          errors[k] = std::isfinite(error) ? error : FLT_MAX;
                        });
    return errors;
  }

  const BtDArray<BhIMUFrame>& imuFrames_;
  const BtDArray<Vector>& locals_;
  const MarkerFrames frames_;
  BtWorkerPool& pool_;
};

// Whether a is decisively cheaper than b (see the header), on their part
// errors over the frames both match.
bool decisivelyCheaper(const Minimum& a, const Minimum& b) {
  const int count = a.partErrors.count();
  double totalA = 0.0;
  double totalB = 0.0;
  int dearer = 0;
  int parts = 0;
  for (int p = 0; p < kDecisionParts; ++p) {
    double sumA = 0.0;
    double sumB = 0.0;
    int shared = 0;
    for (int k = partBegin(count, p); k < partBegin(count, p + 1); ++k) {
      if (a.partErrors[k] < 0.0f || b.partErrors[k] < 0.0f) continue;
      sumA += a.partErrors[k];
      sumB += b.partErrors[k];
      ++shared;
    }
    if (shared == 0) continue;
    ++parts;
    totalA += sumA;
    totalB += sumB;
    if (!(sumA < sumB)) ++dearer;
  }
  return parts > 0 && totalA < totalB && dearer <= 1;
}

}  // namespace

StartDecision decideStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                          const CalibrationEstimate& stamps, bool stampsMatchNone,
                          const StartCandidates& candidates, BtWorkerPool& pool) {
  StartDecision decision;
  if (candidates.valleys.isEmpty() || imuFrames.isEmpty()) return decision;
  // The valleys worth minimising from: those near the stamps' start, and
  // those farther off whose trials cost at most kCandidateShare times the
  // cheapest.
  float cheapestTrial = FLT_MAX;
  for (const StartCandidate& candidate : candidates.valleys) {
    cheapestTrial = std::min(cheapestTrial, candidate.trialCost);
  }
  BtDArray<StartCandidate> valleys;
  for (const StartCandidate& candidate : candidates.valleys) {
    if (candidate.withinReach || candidate.trialCost <= kCandidateShare * cheapestTrial) {
      valleys.append(candidate);
    }
  }
  // The stamps' start alone, at the bottom of its valley: it is kept as it
  // is.
  if (!stampsMatchNone && candidates.stampsMatched && valleys.count() == 1 &&
      valleys[0].stampsValley &&
      std::fabs(valleys[0].zeroTime - stamps.imu_frame_zero_time) < kSameMinimumDistance) {
    return decision;
  }
  StartMinimizer minimizer(imuFrames, markers, pool);
  std::optional<Minimum> stampsMinimum;
  if (!stampsMatchNone && candidates.stampsMatched) {
    stampsMinimum = minimizer.minimize(stamps);
    if (stampsMinimum->matched == 0) stampsMinimum.reset();
  }
  const auto sameMinimum = [&](const Minimum& a, const Minimum& b) {
    return std::fabs(firstFrameTime(imuFrames, a.estimate) - firstFrameTime(imuFrames, b.estimate)) <
           kSameMinimumDistance;
  };

  // The valleys' minima that count, one per minimum (the cheapest).
  BtDArray<Minimum> minima;
  for (const StartCandidate& candidate : valleys) {
    CalibrationEstimate start = stamps;
    start.imu_calib.basePose.rotation = candidate.calibration.basePose.rotation;
    start.imu_calib.worldPose.rotation = candidate.calibration.worldPose.rotation;
    start.imu_frame_zero_time = candidate.zeroTime;
    start.imu_calib.frameRate = candidate.frameRate;
    Minimum minimum = minimizer.minimize(start);
    minimum.stampsValley = candidate.stampsValley;
    if (minimum.cost == FLT_MAX) continue;
    if (minimum.matched == 0) continue;
    bool merged = false;
    for (Minimum& other : minima) {
      if (!sameMinimum(other, minimum)) continue;
      merged = true;
      if (minimum.cost < other.cost) {
        minimum.stampsValley = minimum.stampsValley || other.stampsValley;
        other = minimum;
      } else {
        other.stampsValley = other.stampsValley || minimum.stampsValley;
      }
    }
    if (!merged) minima.append(minimum);
  }
  // Only minima that match at least half as many frames as the stamps' (or,
  // without it, as the one matching most) count.
  int reference = 0;
  for (const Minimum& minimum : minima) reference = std::max(reference, minimum.matched);
  if (stampsMinimum) reference = stampsMinimum->matched;
  BtDArray<Minimum> counted;
  for (const Minimum& minimum : minima) {
    if (2 * minimum.matched >= reference) counted.append(minimum);
  }
  minima = counted;
  for (Minimum& minimum : minima) minimizer.fitPartsAlone(minimum);
  if (stampsMinimum) minimizer.fitPartsAlone(*stampsMinimum);
  std::sort(minima.begin(), minima.end(),
            [](const Minimum& a, const Minimum& b) { return a.cost < b.cost; });

  // The stamps' valley, and whether it moved from the stamps' own minimum.
  std::optional<Minimum> kept = stampsMinimum;
  bool keptMoved = false;
  if (kept) {
    for (const Minimum& minimum : minima) {
      if (minimum.stampsValley && !sameMinimum(minimum, *kept) &&
          minimum.cost < kept->cost) {
        kept = minimum;
        keptMoved = true;
      }
    }
  }
  // Every minimum that counts, the stamps' valley among them, cheapest
  // first.
  BtDArray<Minimum> contenders;
  if (kept) contenders.append(*kept);
  for (const Minimum& minimum : minima) {
    if (!kept || !sameMinimum(minimum, *kept)) contenders.append(minimum);
  }
  if (contenders.isEmpty()) return decision;
  std::stable_sort(contenders.begin(), contenders.end(),
                   [](const Minimum& a, const Minimum& b) { return a.cost < b.cost; });
  // The stamps' valley is kept when no other minimum is cheaper.
  const bool keptIsCheapest = kept && sameMinimum(contenders[0], *kept);
  if (keptIsCheapest) {
    if (keptMoved) decision.moved = contenders[0].estimate;
    return decision;
  }
  // Else the cheapest replaces it when decisively cheaper than every other.
  const Minimum& best = contenders[0];
  const Minimum* rival = nullptr;
  for (int i = 1; rival == nullptr && i < contenders.count(); ++i) {
    if (!decisivelyCheaper(best, contenders[i])) rival = &contenders[i];
  }
  if (rival != nullptr) {
    decision.chosen = best.estimate;
    decision.rival = rival->estimate;
    return decision;
  }
  decision.moved = best.estimate;
  return decision;
}
