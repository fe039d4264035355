#include "app/start_decision.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <ostream>

#include "app/frame_matcher.h"
#include "app/part_fit.h"
#include "app/pose_fit.h"

namespace {

// A start minimised over the decision's frames: the minimised estimate, the
// number of those frames it matches (and its start matched), its cost per
// matched frame (FLT_MAX when none is matched; once judged, over the judged
// frames), and each judged frame's error with WORLD_POSE's rotation fitted
// to the frame's part alone (negative where it is not matched).
struct Minimum {
  CalibrationEstimate estimate;
  int matched = 0;
  int startMatched = 0;
  float cost = FLT_MAX;
  BtDArray<float> partErrors;
  bool stampsValley = false;
};

// The number of matched frames among errors as frameErrors gives them.
int matchedCount(const BtDArray<float>& errors) {
  int matched = 0;
  for (const float error : errors) matched += error >= 0.0f ? 1 : 0;
  return matched;
}

// The time of the IMU's first frame under the estimate.
float firstFrameTime(const BtDArray<BhIMUFrame>& imuFrames, const CalibrationEstimate& estimate) {
  return imuTimerOf(estimate).timeOf(static_cast<std::int32_t>(imuFrames[0].frame));
}

// The time of the IMU's latest frame under the estimate.
float latestFrameTime(const BtDArray<BhIMUFrame>& imuFrames, const CalibrationEstimate& estimate) {
  return imuTimerOf(estimate).timeOf(static_cast<std::int32_t>(frameNumberSpan(imuFrames).latest));
}

// Whether two minima are one: their first IMU frames lie within
// kSameMinimumDistance of each other.
bool sameMinimum(const BtDArray<BhIMUFrame>& imuFrames, const Minimum& a, const Minimum& b) {
  return std::fabs(firstFrameTime(imuFrames, a.estimate) - firstFrameTime(imuFrames, b.estimate)) <
         kSameMinimumDistance;
}

// Adds the minimum to minima, one per minimum: merged with those it is one
// with, the cheapest stays (in the place of the first), in the stamps'
// valley when any of them is.
void addMinimum(const BtDArray<BhIMUFrame>& imuFrames, BtDArray<Minimum>& minima,
                const Minimum& minimum) {
  BtDArray<Minimum> merged;
  int place = -1;
  for (const Minimum& other : minima) {
    if (!sameMinimum(imuFrames, other, minimum)) {
      merged.append(other);
      continue;
    }
    if (place < 0) {
      place = merged.count();
      merged.append(minimum);
    }
    Minimum& one = merged[place];
    const bool stampsValley = one.stampsValley || other.stampsValley;
    if (!(one.cost < other.cost)) one = other;
    one.stampsValley = stampsValley;
  }
  if (place < 0) merged.append(minimum);
  minima = merged;
}

// Measures the minimum on the judged frames: its errors, each part's with
// WORLD_POSE's rotation fitted to it alone, and its cost from them.
void measureParts(Minimum& minimum, const BtDArray<BhIMUFrame>& imuFrames,
                  const MarkerFrames& judgedFrames, const BtDArray<Vector>& locals,
                  BtWorkerPool& pool) {
  minimum.partErrors =
      partFittedErrors(imuFrames, judgedFrames, locals, minimum.estimate, kDecisionPasses, pool);
  minimum.cost = averageError(minimum.partErrors);
}

// Minimises the cost from the start over the frames and measures it; for
// IMUEnd::kOwn over the frames up to the estimate's own end.
class StartMinimizer {
 public:
  StartMinimizer(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers, IMUEnd imuEnd,
                 BtWorkerPool& pool)
      : imuFrames_(imuFrames),
        locals_(markers.markerLocals),
        frames_(spreadFrames(markers.frames, kDecisionFrames)),
        judgedFrames_(spreadFrames(markers.frames, kJudgedFrames)),
        ownEnds_(imuEnd == IMUEnd::kOwn),
        pool_(pool) {}

  Minimum minimize(CalibrationEstimate start) {
    Minimum minimum;
    const MarkerFrames startFrames = upToOwnEnd(frames_, start);
    if (!startFrames.isEmpty()) {
      std::ostream quiet(nullptr);
      const CalibrateIMUCostFunction cost(start, imuFrames_, startFrames, locals_, false, quiet);
      minimum.startMatched =
          matchedCount(frameErrors(imuFrames_, startFrames, start, cost, pool_));
    }
    const MarkerFrames frames = minimizeUpToOwnEnd(start, frames_);
    minimum.estimate = start;
    if (frames.isEmpty()) return minimum;
    std::ostream quiet(nullptr);
    const CalibrateIMUCostFunction cost(start, imuFrames_, frames, locals_, false, quiet);
    const BtDArray<float> errors = frameErrors(imuFrames_, frames, start, cost, pool_);
    minimum.matched = matchedCount(errors);
    minimum.cost = averageError(errors);
    return minimum;
  }

  // The minimum minimised further over the judged frames, by at most
  // `passes` passes while one lowers the cost by more than settledShare of
  // it (a few hundred frames leave its rate and time unsettled on noisy
  // data), then its errors on them, each part's with WORLD_POSE's rotation
  // fitted to it alone, and its cost from them (frames after its own end,
  // for IMUEnd::kOwn, count as unmatched).
  void judge(Minimum& minimum, int passes, float settledShare) {
    const MarkerFrames frames =
        minimizeUpToOwnEnd(minimum.estimate, judgedFrames_, passes, settledShare);
    if (frames.isEmpty()) {
      minimum.partErrors.setSize(judgedFrames_.count(), -1.0f);
      minimum.cost = FLT_MAX;
      return;
    }
    measureParts(minimum, imuFrames_, frames, locals_, pool_);
    while (minimum.partErrors.count() < judgedFrames_.count()) minimum.partErrors.append(-1.0f);
  }

 private:
  // The frames up to the estimate's own last IMU frame less kIMUEndMargin
  // (IMUEnd::kOwn), else all of them.
  MarkerFrames upToOwnEnd(const MarkerFrames& frames, const CalibrationEstimate& estimate) const {
    if (!ownEnds_) return frames;
    const float end = latestFrameTime(imuFrames_, estimate) - kIMUEndMargin;
    int covered = frames.count();
    while (covered > 0 && !(estimate.marker_timer.timeOf(frames[covered - 1].frameNumber) <= end)) {
      --covered;
    }
    MarkerFrames cut = frames;
    cut.truncate(covered);
    return cut;
  }

  // Minimises from the estimate over the frames up to its own end, cut
  // again where the minimum puts its end while that moves the cut, at most
  // kOwnEndPasses times, each by at most `passes` passes while one lowers
  // the cost by more than settledShare of it; the frames up to the end
  // found.
  MarkerFrames minimizeUpToOwnEnd(CalibrationEstimate& estimate, const MarkerFrames& all,
                                  int passes = kDecisionPasses,
                                  float settledShare = kSettledShare) const {
    MarkerFrames frames = upToOwnEnd(all, estimate);
    for (int pass = 0; pass < kOwnEndPasses && !frames.isEmpty(); ++pass) {
      std::ostream quiet(nullptr);
      CalibrateIMUCostFunction cost(estimate, imuFrames_, frames, locals_, false, quiet);
      minimizeByPasses(cost, cost.parameters(), passes, settledShare);
      cost.applyParameters(cost.parameters());
      if (!ownEnds_) break;
      MarkerFrames again = upToOwnEnd(all, estimate);
      if (again.count() == frames.count()) break;
      frames = std::move(again);
    }
    return frames;
  }

  // The most minimisations from one start as its end moves.
  static constexpr int kOwnEndPasses = 3;

  const BtDArray<BhIMUFrame>& imuFrames_;
  const BtDArray<Vector>& locals_;
  const MarkerFrames frames_;
  const MarkerFrames judgedFrames_;
  const bool ownEnds_;
  BtWorkerPool& pool_;
};

// Whether a is cheaper than b (see the header): it costs less, and the
// judged frames both match, in take order, cut into kFitParts parts of equal
// count (fewer when there are fewer frames), leave it dearer in at most
// dearerPartsAllowed of them.
bool cheaperInParts(const Minimum& a, const Minimum& b, int dearerPartsAllowed) {
  if (!(a.cost < b.cost)) return false;
  BtDArray<int> shared;
  for (int k = 0; k < a.partErrors.count(); ++k) {
    if (a.partErrors[k] >= 0.0f && b.partErrors[k] >= 0.0f) shared.append(k);
  }
  const int parts = std::min(kFitParts, shared.count());
  int dearerParts = 0;
  for (int p = 0; p < parts; ++p) {
    double sumA = 0.0;
    double sumB = 0.0;
    for (int i = shared.count() * p / parts; i < shared.count() * (p + 1) / parts; ++i) {
      sumA += a.partErrors[shared[i]];
      sumB += b.partErrors[shared[i]];
    }
    if (!(sumA < sumB)) ++dearerParts;
  }
  return dearerParts <= dearerPartsAllowed;
}

// Whether two minima are the motion repeating itself (see the header): their
// poses turned apart, or alike.
bool repeatsItself(const CalibrationEstimate& a, const CalibrationEstimate& b) {
  const float apart = posesApart(a, b);
  return apart > kTurnedApartAngle || apart < kToleranceAngle;
}

// Whether no minimum, the stamps' valley among them, is preferred to the
// candidate throughout.
bool noneBeatsThroughout(const Minimum& candidate, const Minimum& valley,
                         const BtDArray<Minimum>& minima) {
  if (cheaperInParts(valley, candidate, kMovedDearerParts)) return false;
  for (const Minimum& other : minima) {
    if (&other != &candidate && cheaperInParts(other, candidate, kMovedDearerParts)) return false;
  }
  return true;
}

// The cheapest minimum at the stamps' valley's own time, cheaper than it,
// its poses turned apart from it, that no minimum is preferred to
// throughout: a walk's stamps a twentieth of a second early reached its
// half cycle's poses at the right time, while the right poses there fit
// the data better. None otherwise.
const Minimum* turnedInPlace(const BtDArray<BhIMUFrame>& imuFrames, const Minimum& valley,
                             const BtDArray<Minimum>& minima) {
  const Minimum* turned = nullptr;
  for (const Minimum& minimum : minima) {
    if (!sameMinimum(imuFrames, minimum, valley) || !(minimum.cost < valley.cost) ||
        !(posesApart(minimum.estimate, valley.estimate) > kTurnedApartAngle) ||
        !noneBeatsThroughout(minimum, valley, minima)) {
      continue;
    }
    if (turned == nullptr || minimum.cost < turned->cost) turned = &minimum;
  }
  return turned;
}

// The valley the stamps lie nearest where they lie in none of the data's
// own: a walk's stamps a fifth of a second off lie on the slope between its
// right valley and its half cycle's, where the minimum reached from them
// fits three times worse than either. So where other minima are preferred
// to the stamps' valley throughout, the one whose first IMU frame lies
// nearest the stamps' is theirs, when it is the motion repeating the
// stamps' valley's (not a neighbour along one valley, a turntable's time
// traded against its heading: that is the stamps' own valley, slid) and
// matches as many judged frames as the stamps' valley and every other so
// preferred: one matching fewer is minimised over fewer and fits them
// better for it (a 10 s walk's half cycle, its IMU starting half a second
// into the take, came out cheaper than the right start 0.33 s from the
// stamps; a 3 s walk's minimum a cycle and a half off, matching 168 frames,
// was preferred throughout to the stamps' own valley a cycle off, matching
// 235). The stamps' valley's half cycle at its own time (turnedInPlace) is
// theirs instead where it matches as many judged frames and lies nearer the
// stamps than that one, or there is none. None otherwise.
const Minimum* nearestPreferredValley(const BtDArray<BhIMUFrame>& imuFrames,
                                      const CalibrationEstimate& stamps, const Minimum& valley,
                                      const BtDArray<Minimum>& minima) {
  const float stampsTime = firstFrameTime(imuFrames, stamps);
  const auto distance = [&](const Minimum& minimum) {
    return std::fabs(firstFrameTime(imuFrames, minimum.estimate) - stampsTime);
  };
  const Minimum* nearest = nullptr;
  int mostMatched = matchedCount(valley.partErrors);
  for (const Minimum& minimum : minima) {
    if (sameMinimum(imuFrames, minimum, valley) ||
        !cheaperInParts(minimum, valley, kMovedDearerParts)) {
      continue;
    }
    mostMatched = std::max(mostMatched, matchedCount(minimum.partErrors));
    if (nearest == nullptr || distance(minimum) < distance(*nearest)) nearest = &minimum;
  }
  if (nearest != nullptr && (!repeatsItself(nearest->estimate, valley.estimate) ||
                             matchedCount(nearest->partErrors) < mostMatched)) {
    nearest = nullptr;
  }
  const Minimum* turned = turnedInPlace(imuFrames, valley, minima);
  if (turned != nullptr && matchedCount(turned->partErrors) >= mostMatched &&
      (nearest == nullptr || distance(*turned) < distance(*nearest))) {
    return turned;
  }
  return nearest;
}

// The decision on the judged minima (see the header): minima, one per
// minimum, cheapest first, and the stamps' own minimum.
StartDecision chooseStart(const BtDArray<BhIMUFrame>& imuFrames, const CalibrationEstimate& stamps,
                          const std::optional<Minimum>& stampsMinimum,
                          const BtDArray<Minimum>& minima, IMUEnd imuEnd) {
  StartDecision decision;
  // The stamps' valley, and whether it lies away from the stamps' start:
  // another minimum of the valley replaced the stamps' own, or the stamps'
  // own slid along the take off the stamps' start while minimised (the
  // minimisation that follows then starts where it slid to, not from the
  // stamps' start again; one that slid off the take, matching fewer than
  // half the frames its start matched, is left to that minimisation's own
  // judgement).
  std::optional<Minimum> kept = stampsMinimum;
  bool keptMoved = false;
  if (kept) {
    keptMoved = !(std::fabs(firstFrameTime(imuFrames, kept->estimate) -
                            firstFrameTime(imuFrames, stamps)) < kSameMinimumDistance) &&
                2 * kept->matched >= kept->startMatched;
    for (const Minimum& minimum : minima) {
      if (minimum.stampsValley && !sameMinimum(imuFrames, minimum, *kept) &&
          minimum.cost < kept->cost) {
        kept = minimum;
        keptMoved = true;
      }
    }
  }
  // A stamps' valley the data fit nowhere near: the stamps lie between the
  // data's own valleys, and the nearest of those is theirs.
  if (kept && imuEnd == IMUEnd::kCoversTake) {
    if (const Minimum* nearest = nearestPreferredValley(imuFrames, stamps, *kept, minima)) {
      kept = *nearest;
      keptMoved = true;
    }
  }
  // Every minimum that counts, the stamps' valley among them, cheapest
  // first.
  BtDArray<Minimum> contenders;
  if (kept) contenders.append(*kept);
  for (const Minimum& minimum : minima) {
    if (!kept || !sameMinimum(imuFrames, minimum, *kept)) contenders.append(minimum);
  }
  if (contenders.isEmpty()) return decision;
  std::stable_sort(contenders.begin(), contenders.end(),
                   [](const Minimum& a, const Minimum& b) { return a.cost < b.cost; });
  // The stamps' valley is kept when it is the cheapest and the data prefer it
  // to every other in most parts, or the other is the motion repeating
  // itself (the first such other named where the data moved it off the
  // stamps' start); another replaces it when that one is the cheapest and
  // decisively cheaper than every other.
  const Minimum& best = contenders[0];
  decision.cheapestRate = best.estimate.imu_calib.frameRate;
  const bool bestIsKept = kept && sameMinimum(imuFrames, best, *kept);
  const int dearerPartsAllowed = bestIsKept ? kKeptDearerParts : kMovedDearerParts;
  // An IMU that stopped early: whether the other ends that far before the
  // stamps' valley (see the header).
  const float bestEnd = latestFrameTime(imuFrames, best.estimate);
  const auto endsBeforeBest = [&](const Minimum& other) {
    return imuEnd == IMUEnd::kAtStamps &&
           latestFrameTime(imuFrames, other.estimate) < bestEnd - kSameMinimumDistance;
  };
  // The rival named is the stamps' valley when the cheapest is not preferred
  // to it, else the cheapest other it is not preferred to.
  const Minimum* rival = nullptr;
  const Minimum* repeatRival = nullptr;
  // Another replaces the stamps' valley only where it matches as many
  // judged frames as each minimum it is preferred to (an IMU covering the
  // take): one matching fewer is minimised over fewer, and fits them better.
  // The first it matches fewer than is named only where the data prefer it
  // to every other.
  const auto matchesAsMany = [&](const Minimum& other) {
    return bestIsKept || imuEnd != IMUEnd::kCoversTake ||
           matchedCount(best.partErrors) >= matchedCount(other.partErrors);
  };
  const Minimum* coversMore = nullptr;
  for (int i = 1; i < contenders.count(); ++i) {
    if (cheaperInParts(best, contenders[i], dearerPartsAllowed)) {
      if (!matchesAsMany(contenders[i]) && coversMore == nullptr) coversMore = &contenders[i];
      continue;
    }
    if (bestIsKept && best.cost < contenders[i].cost &&
        repeatsItself(best.estimate, contenders[i].estimate) && !endsBeforeBest(contenders[i])) {
      if (keptMoved && !repeatRival) repeatRival = &contenders[i];
      continue;
    }
    const bool isKept = kept && sameMinimum(imuFrames, contenders[i], *kept);
    if (rival == nullptr || isKept) rival = &contenders[i];
    if (isKept) break;
  }
  if (rival == nullptr) rival = coversMore;
  if (rival != nullptr) {
    decision.chosen = best.estimate;
    decision.rival = rival->estimate;
    return decision;
  }
  if (!bestIsKept || keptMoved) decision.moved = best.estimate;
  decision.movedAlongStampsValley = bestIsKept && keptMoved;
  if (repeatRival != nullptr) decision.repeatRival = repeatRival->estimate;
  return decision;
}

// Whether the decision leaves the stamps' valley for another minimum, or
// refuses the start.
bool leavesStampsValley(const StartDecision& decision) {
  return decision.rival || (decision.moved && !decision.movedAlongStampsValley);
}

// Judges the minima and the stamps' own minimum (StartMinimizer::judge, to
// the given convergence), then merges those that met; cheapest first.
void judgeMinima(StartMinimizer& minimizer, const BtDArray<BhIMUFrame>& imuFrames,
                 BtDArray<Minimum>& minima, std::optional<Minimum>& stampsMinimum, int passes,
                 float settledShare) {
  for (Minimum& minimum : minima) minimizer.judge(minimum, passes, settledShare);
  if (stampsMinimum) minimizer.judge(*stampsMinimum, passes, settledShare);
  // Minima apart while minimised over the decision's frames may meet over
  // the judged ones: one minimum is no rival of itself.
  BtDArray<Minimum> judged;
  for (const Minimum& minimum : minima) addMinimum(imuFrames, judged, minimum);
  minima = judged;
  std::sort(minima.begin(), minima.end(),
            [](const Minimum& a, const Minimum& b) { return a.cost < b.cost; });
}

// Whether the data prefer `preferred` to `other` over the judged frames,
// part by part, with at most dearerPartsAllowed parts where it is dearer.
bool dataPrefer(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                const CalibrationEstimate& preferred, const CalibrationEstimate& other,
                int dearerPartsAllowed, BtWorkerPool& pool) {
  const MarkerFrames judgedFrames = spreadFrames(markers.frames, kJudgedFrames);
  const auto measured = [&](const CalibrationEstimate& estimate) {
    Minimum minimum;
    minimum.estimate = estimate;
    measureParts(minimum, imuFrames, judgedFrames, markers.markerLocals, pool);
    return minimum;
  };
  const Minimum a = measured(preferred);
  const Minimum b = measured(other);
  return 2 * matchedCount(a.partErrors) >= matchedCount(b.partErrors) &&
         cheaperInParts(a, b, dearerPartsAllowed);
}

}  // namespace

float posesApart(const CalibrationEstimate& a, const CalibrationEstimate& b) {
  return std::max(angleBetween(a.imu_calib.basePose.rotation, b.imu_calib.basePose.rotation),
                  angleBetween(a.imu_calib.worldPose.rotation, b.imu_calib.worldPose.rotation));
}

StartDecision decideStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                          const CalibrationEstimate& stamps, bool stampsMatchNone,
                          IMUEnd imuEnd, const StartCandidates& candidates,
                          BtWorkerPool& pool) {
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
  StartMinimizer minimizer(imuFrames, markers, imuEnd, pool);
  std::optional<Minimum> stampsMinimum;
  if (!stampsMatchNone && candidates.stampsMatched) {
    stampsMinimum = minimizer.minimize(stamps);
    if (stampsMinimum->matched == 0) stampsMinimum.reset();
  }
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
    addMinimum(imuFrames, minima, minimum);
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
  judgeMinima(minimizer, imuFrames, minima, stampsMinimum, kDecisionPasses, kSettledShare);
  const StartDecision first = chooseStart(imuFrames, stamps, stampsMinimum, minima, imuEnd);
  if (imuEnd != IMUEnd::kCoversTake || !first.rival ||
      !(posesApart(*first.chosen, *first.rival) > kTurnedApartAngle)) {
    return first;
  }
  // Where the data cannot decide between two minima turned apart (the
  // motion repeating itself turned, as a gait half a cycle on), the minima
  // are minimised on to convergence and judged again, and the stamps'
  // valley is kept where that judgement keeps it: a minimum stopped short of
  // its bottom makes the valley it lies in look dearer than it is.
  // Otherwise the first judgement stands: on a short noisy walk the
  // converged minima moved the start a cycle and a half off, decisively
  // cheaper there in all parts of three seconds but one. (Not between
  // neighbours along one valley: along a turntable's flat valley, its time
  // traded against its heading, the stamps' minimum slid onto its neighbour
  // 12° from it, and the turntable was saved 40° off where the data could
  // not decide between the two. Nor for an IMU that stopped early: there
  // the frames a minimum is judged on end with it, or count against it
  // after its end; a walk recording 2 s, its stamps half a cycle late, its
  // exact calibration given, was kept in the stamps' valley, 180° off,
  // where it was refused.)
  judgeMinima(minimizer, imuFrames, minima, stampsMinimum, kJudgedPasses, kConvergedShare);
  const StartDecision converged = chooseStart(imuFrames, stamps, stampsMinimum, minima, imuEnd);
  return leavesStampsValley(converged) ? first : converged;
}

bool dataPreferThroughout(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                          const CalibrationEstimate& preferred, const CalibrationEstimate& other,
                          BtWorkerPool& pool) {
  return dataPrefer(imuFrames, markers, preferred, other, kMovedDearerParts, pool);
}

bool dataPreferInMostParts(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                           const CalibrationEstimate& preferred, const CalibrationEstimate& other,
                           BtWorkerPool& pool) {
  return dataPrefer(imuFrames, markers, preferred, other, kKeptDearerParts, pool);
}
