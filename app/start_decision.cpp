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
// is matched), and each frame's error (negative where it is not matched).
struct Minimum {
  CalibrationEstimate estimate;
  int matched = 0;
  float cost = FLT_MAX;
  BtDArray<float> errors;
  bool stampsValley = false;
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
    BtDArray<float>& x = cost.parameters();
    PowellMinimizer minimizer(static_cast<int>(x.count()), minimumTravel, quiet);
    float previous = cost.evaluate(x);
    for (int pass = 0; pass < kDecisionPasses; ++pass) {
      minimizer.settings.maxIterations = kIterationsPerPass;
      minimizer.settings.tolerance = kPassTolerance;
      const float passCost = powellPass(minimizer, x, cost);
      if (!(passCost < previous)) break;
      previous = passCost;
    }
    cost.applyParameters(x);
    return measure(start, cost);
  }

 private:
  // The per-frame errors of the cost, summed as a whole and per part.
  Minimum measure(const CalibrationEstimate& estimate, const CalibrateIMUCostFunction& cost) {
    const int count = frames_.count();
    BtDArray<float> errors;
    errors.setSize(count, 0.0f);
    BtDArray<bool> matched;
    matched.setSize(count, false);
    forEachMatchedFrame(imuFrames_, frames_, estimate.imu_calib, imuTimerOf(estimate),
                        estimate.marker_timer, pool_,
                        [&](int k, const Pose& imuPose, const Pose& bodyPose) {
                          CalibrateIMUCostFunction::AccumulateCostsFunction accumulate(
                              cost, &errors[k]);
                          accumulate(imuPose, bodyPose, frames_[k]);
                          matched[k] = true;
                        });
    Minimum minimum;
    minimum.estimate = estimate;
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
      if (!matched[k]) {
        errors[k] = -1.0f;
        continue;
      }
      sum += errors[k];
      ++minimum.matched;
    }
    if (minimum.matched > 0) minimum.cost = static_cast<float>(sum / minimum.matched);
    if (!std::isfinite(minimum.cost)) minimum.cost = FLT_MAX;
    minimum.errors = errors;
    return minimum;
  }

  const BtDArray<BhIMUFrame>& imuFrames_;
  const BtDArray<Vector>& locals_;
  const MarkerFrames frames_;
  BtWorkerPool& pool_;
};

// Whether a is decisively cheaper than b (see the header): the frames both
// match, in take order, are cut into kDecisionParts parts of equal count
// (fewer when there are fewer frames).
bool decisivelyCheaper(const Minimum& a, const Minimum& b) {
  if (!(a.cost < b.cost)) return false;
  BtDArray<int> shared;
  for (int k = 0; k < a.errors.count(); ++k) {
    if (a.errors[k] >= 0.0f && b.errors[k] >= 0.0f) shared.append(k);
  }
  const int parts = std::min(kDecisionParts, shared.count());
  int dearer = 0;
  for (int p = 0; p < parts; ++p) {
    const int begin = shared.count() * p / parts;
    const int end = shared.count() * (p + 1) / parts;
    double sumA = 0.0;
    double sumB = 0.0;
    for (int i = begin; i < end; ++i) {
      sumA += a.errors[shared[i]];
      sumB += b.errors[shared[i]];
    }
    if (!(sumA < sumB)) ++dearer;
  }
  return dearer <= 1;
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
  // The others, cheapest first.
  BtDArray<const Minimum*> others;
  for (const Minimum& minimum : minima) {
    if (!kept || !sameMinimum(minimum, *kept)) others.append(&minimum);
  }

  if (kept && (others.isEmpty() || !(others[0]->cost < kept->cost))) {
    if (keptMoved) decision.moved = kept->estimate;
    return decision;
  }
  if (others.isEmpty()) return decision;
  const Minimum& best = *others[0];
  // What best must be decisively cheaper than: the stamps' valley and every
  // other minimum.
  const Minimum* rival = nullptr;
  if (kept && !decisivelyCheaper(best, *kept)) rival = &*kept;
  for (int i = 1; rival == nullptr && i < others.count(); ++i) {
    if (!decisivelyCheaper(best, *others[i])) rival = others[i];
  }
  if (rival == nullptr) {
    decision.moved = best.estimate;
    return decision;
  }
  decision.chosen = best.estimate;
  decision.rival = rival->estimate;
  return decision;
}
