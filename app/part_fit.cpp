/*
 * Splits a take's marker frames into parts and costs an estimate on them, either frame by frame or
 * after minimising a few of its eight parameters while the rest stay held. Each fit wraps the full
 * cost in one that exposes just the free parameters, runs Powell passes over them and evaluates
 * the minimum once more, so that the wrapped point and the estimate behind the cost both hold the
 * result. Parts are fitted on copies of the estimate, so no part's fit affects another. Per-frame
 * errors use -1 for an unmatched frame, a mark the averaging relies on.
 */
#include "app/part_fit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <ostream>

#include "app/frame_matcher.h"

namespace {

// The minimiser's iterations per pass and its tolerance, as the
// minimisation's own passes have them.
constexpr int kIterationsPerPass = 20;
constexpr float kPassTolerance = 1e-8f;
// The shortest part (seconds) a world rotation is fitted to alone: a heading
// drift needs time to build, and a rotation fitted to a fraction of a second
// of frames fits their noise and their motion.
constexpr float kShortestFittedPart = 1.0f;

// The first of `count` frames in part p of kFitParts (p = kFitParts: one
// past the last frame).
int partBegin(int count, int p) { return count * p / kFitParts; }

// The cost with some parameters free, the others held where they are.
class HeldParametersCost : public PowellCost {
 public:
  // `held` is the full parameter vector and is copied. The order of `free` sets the order of the
  // short vector the minimiser sees: with {0, 1, 2, 6}, element 3 is parameter 6.
  HeldParametersCost(CalibrateIMUCostFunction& cost, const BtDArray<float>& held,
                     std::initializer_list<int> free)
      : cost_(cost), point_(held) {
    for (const int index : free) free_.append(index);
  }
  // Overwrites the free entries of point_ and keeps them, so point() gives the last trial, not the
  // best one. Callers therefore evaluate the minimum again before reading it.
  float evaluate(const BtDArray<float>& values) override {
    for (int i = 0; i < free_.count(); ++i) point_[free_[i]] = values[i];
    return cost_.evaluate(point_);
  }
  BtDArray<float> freeValues() const {
    BtDArray<float> values;
    for (const int index : free_) values.append(point_[index]);
    return values;
  }
  const BtDArray<float>& point() const { return point_; }

 private:
  CalibrateIMUCostFunction& cost_;
  BtDArray<float> point_;
  BtDArray<int> free_;
};

// The cost's parameters with WORLD_POSE's rotation (parameters 0-2)
// minimised over its frames, the others as they stand.
BtDArray<float> worldFitted(CalibrateIMUCostFunction& cost, int passes) {
  HeldParametersCost worldOnly(cost, cost.parameters(), {0, 1, 2});
  BtDArray<float> world = worldOnly.freeValues();
  minimizeByPasses(worldOnly, world, passes);
  // The minimiser's last trial need not be its minimum; this puts the minimum into point() before
  // it is returned.
  worldOnly.evaluate(world);
  return worldOnly.point();
}

// Calls visit(indices, part, local, cost) for each part of kFitParts that
// holds a frame: the indices of its frames, the frames, a copy of the
// estimate and a cost of that copy over the part.
template <typename Visit>
void forEachPart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                 const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                 const Visit& visit) {
  const int count = frames.count();
  for (int p = 0; p < kFitParts; ++p) {
    BtDArray<int> indices;
    // The integer division spreads the remainder over the parts: of 100 frames, part 0 takes 0 to
    // 11 and part 1 takes 12 to 24. With fewer frames than parts some ranges are empty and are
    // skipped below.
    for (int k = partBegin(count, p); k < partBegin(count, p + 1); ++k) indices.append(k);
    if (indices.isEmpty()) continue;
    const MarkerFrames part = frames.selection(indices);
    // A fresh copy for each part, which the cost below writes into. Every part thus starts from
    // the caller's estimate, and the references passed to visit end with this loop turn.
    CalibrationEstimate local = estimate;
    std::ostream quiet(nullptr);
    CalibrateIMUCostFunction cost(local, imuFrames, part, markerLocals, false, quiet);
    visit(indices, part, local, cost);
  }
}

}  // namespace

bool spanFitsParts(const MarkerFrames& frames, const CalibrationEstimate& estimate) {
  const int count = frames.count();
  if (count == 0) return false;
  // Taken from the first and last frame, so the frames must be in take order. Times 7.99 s apart
  // fail the test below, 8 s apart pass.
  const float span = estimate.marker_timer.timeOf(frames[count - 1].frameNumber) -
                     estimate.marker_timer.timeOf(frames[0].frameNumber);
  return span >= kFitParts * kShortestFittedPart;
}

BtDArray<float> frameErrors(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                            const CalibrationEstimate& estimate,
                            const CalibrateIMUCostFunction& cost, BtWorkerPool& pool) {
  BtDArray<float> errors;
  errors.setSize(frames.count(), -1.0f);
  forEachMatchedFrame(imuFrames, frames, estimate.imu_calib, imuTimerOf(estimate),
                      estimate.marker_timer, pool,
                      [&](int k, const Pose& imuPose, const Pose& bodyPose) {
                        float error = 0.0f;
                        CalibrateIMUCostFunction::AccumulateCostsFunction accumulate(cost, &error);
                        // The accumulator and its sum are local to the call and each call writes
                        // its own errors[k], so pool threads share no result.
                        accumulate(imuPose, bodyPose, frames[k]);
                        // A NaN would pass averageError's test for negative errors and spoil the
                        // whole sum.
                        errors[k] = std::isfinite(error) ? error : FLT_MAX;
                      });
  return errors;
}

BtDArray<float> partFittedErrors(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                                 const BtDArray<Vector>& markerLocals,
                                 const CalibrationEstimate& estimate, int passes,
                                 BtWorkerPool& pool) {
  const int count = frames.count();
  BtDArray<float> errors;
  errors.setSize(count, -1.0f);
  if (count == 0) return errors;
  if (!spanFitsParts(frames, estimate)) {
    CalibrationEstimate whole = estimate;
    std::ostream quiet(nullptr);
    CalibrateIMUCostFunction cost(whole, imuFrames, frames, markerLocals, false, quiet);
    return frameErrors(imuFrames, frames, whole, cost, pool);
  }
  forEachPart(imuFrames, frames, markerLocals, estimate,
              [&](const BtDArray<int>& indices, const MarkerFrames& part,
                  const CalibrationEstimate& local, CalibrateIMUCostFunction& cost) {
                // Writes the fitted rotation into the estimate `cost` was built on, which is the
                // same object as `local`; frameErrors then reads it from there.
                cost.applyParameters(worldFitted(cost, passes));
                const BtDArray<float> partErrors = frameErrors(imuFrames, part, local, cost, pool);
                for (int i = 0; i < indices.count(); ++i) errors[indices[i]] = partErrors[i];
              });
  return errors;
}

BtDArray<PartClock> partClocks(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                               const BtDArray<Vector>& markerLocals,
                               const CalibrationEstimate& estimate, int passes) {
  BtDArray<PartClock> clocks;
  if (frames.isEmpty() || !spanFitsParts(frames, estimate)) return clocks;
  forEachPart(imuFrames, frames, markerLocals, estimate,
              [&](const BtDArray<int>&, const MarkerFrames&, const CalibrationEstimate&,
                  CalibrateIMUCostFunction& cost) {
                const BtDArray<float> world = worldFitted(cost, passes);
                // The baseline: both the cost and the matched count below belong to this
                // evaluation, with the time still the estimate's.
                const float heldCost = cost.evaluate(world);
                const int heldMatched = cost.matchedFrameCount();
                // Leaves this part's visit only; the next part is still handled.
                if (heldMatched == 0 || !(heldCost < FLT_MAX)) return;
                // WORLD_POSE's rotation and the IMU's zero time (parameter 6).
                HeldParametersCost worldAndTime(cost, world, {0, 1, 2, 6});
                BtDArray<float> free = worldAndTime.freeValues();
                minimizeByPasses(worldAndTime, free, passes);
                const float ownCost = worldAndTime.evaluate(free);
                PartClock clock;
                // matchedFrameCount() now refers to the evaluation just above, so nothing may be
                // evaluated in between.
                if (cost.matchedFrameCount() >= heldMatched && ownCost < heldCost) {
                  // free[3] is parameter 6 after the fit and world[6] the same time before it:
                  // 2.03 against 2.00 gives a move of 0.03 s. A cost falling from 0.8 to 0.2 gives
                  // a share of 0.25.
                  clock.timeMove = free[3] - world[6];
                  clock.costShare = heldCost > 0.0f ? ownCost / heldCost : 1.0f;
                }
                clocks.append(clock);
              });
  return clocks;
}

CalibrationEstimate posesFitted(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                                const BtDArray<Vector>& markerLocals,
                                const CalibrationEstimate& estimate, int passes) {
  CalibrationEstimate fitted = estimate;
  if (frames.isEmpty()) return fitted;
  std::ostream quiet(nullptr);
  CalibrateIMUCostFunction cost(fitted, imuFrames, frames, markerLocals, false, quiet);
  // WORLD_POSE's rotation (parameters 0-2) and BASE_POSE's (3-5).
  HeldParametersCost poses(cost, cost.parameters(), {0, 1, 2, 3, 4, 5});
  BtDArray<float> free = poses.freeValues();
  minimizeByPasses(poses, free, passes);
  poses.evaluate(free);
  // The cost refers to `fitted`, so applying the point is what changes the returned estimate.
  cost.applyParameters(poses.point());
  return fitted;
}

float averageError(const BtDArray<float>& errors) {
  // Summed in double, where several FLT_MAX errors add up without overflowing.
  double sum = 0.0;
  int matched = 0;
  for (const float error : errors) {
    if (error < 0.0f) continue;
    sum += error;
    ++matched;
  }
  // Without a matched frame the infinite average turns into FLT_MAX below.
  const double average = matched > 0 ? sum / matched : HUGE_VAL;
  return std::isfinite(average) && average < FLT_MAX ? static_cast<float>(average) : FLT_MAX;
}

void minimizeByPasses(PowellCost& cost, BtDArray<float>& x, int passes, float settledShare) {
  std::ostream quiet(nullptr);
  PowellMinimizer minimizer(static_cast<int>(x.count()), minimumTravel, quiet);
  float previous = cost.evaluate(x);
  for (int pass = 0; pass < passes; ++pass) {
    minimizer.settings.maxIterations = kIterationsPerPass;
    minimizer.settings.tolerance = kPassTolerance;
    const float passCost = powellPass(minimizer, x, cost);
    // Written as a negation so that a NaN cost also ends the passes.
    if (!(passCost < previous)) break;
    // With a previous cost of 2.0 and a share of 0.001, a pass reaching 1.999 gains less than
    // 0.002 and is the last, its result kept in x; one reaching 1.99 lets the passes go on.
    const bool settled = !(previous - passCost > settledShare * previous);
    previous = passCost;
    if (settled) break;
  }
}
