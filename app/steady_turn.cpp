/*
 * Measures how fast the body turns and, where it turns fast enough, tests whether a calibration
 * shifted in time would do as well as the result. Both probes begin with the same rate check and
 * return before any costly work when the turn is slow. One calibrates again from moved stamps
 * through the caller's function, the other shifts the result itself and fits its poses again. Each
 * fills a SteadyTurnProbe, which steadyTurnIsAcceptable turns into a verdict and an error message
 * chosen by alongTurn. The probes share no state, so neither depends on the other having run.
 */
#include "app/steady_turn.h"

#include <cmath>

#include "app/fit_check.h"
#include "app/part_fit.h"
#include "app/start_decision.h"
#include "toolkit/numerics/bt_geometry.h"
#include "toolkit/numerics/bt_rotation.h"

float meanTurnRate(const MarkerFrames& markerFrames, const MarkerTimer& markerTimer,
                   const BodyRotations& bodies) {
  const int count = markerFrames.count();
  const auto timeOf = [&](int k) { return markerTimer.timeOf(markerFrames[k].frameNumber); };
  double turn[3] = {0.0, 0.0, 0.0};
  double seconds = 0.0;
  int from = 0;
  while (from < count && !bodies.has(from)) ++from;
  // About a fixed axis the steps from one frame with a pose to the next add
  // up to the whole turn, unwrapped.
  for (int to = from + 1; to < count; ++to) {
    if (!bodies.has(to)) continue;
    // Only the length of the sum is used, so the sense of the product does not matter as long as
    // it is the same at each step. Turns of +0.2 and -0.2 rad about one axis add up to 0.
    const BtPoint step = BtRotMatrixToRotationVector(bodies[from] * bodies[to].transposed());
    for (int i = 0; i < 3; ++i) turn[i] += step[i];
    seconds += timeOf(to) - timeOf(from);
    // Moves on only at a frame with a pose, so a gap is bridged by one longer step and its time
    // still counts.
    from = to;
  }
  // With fewer than two poses no step was added and the division would be by zero.
  if (!(seconds > 0.0)) return 0.0f;
  return static_cast<float>(
      std::sqrt(turn[0] * turn[0] + turn[1] * turn[1] + turn[2] * turn[2]) / seconds);
}

namespace {

// A probe of the result with its rate of turn, probed where the body turns
// fast enough.
SteadyTurnProbe probeAtRate(const MarkerData& markers, const CalibrationEstimate& result,
                            const BodyRotations& bodies) {
  SteadyTurnProbe probe;
  probe.rate = meanTurnRate(markers.frames, result.marker_timer, bodies);
  probe.probed = probe.rate * kToleranceTime > kToleranceAngle;
  return probe;
}

}  // namespace

SteadyTurnProbe probeSteadyTurn(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                                const CalibrationEstimate& result, const BodyRotations& bodies,
                                const StampsMovedCalibration& calibrateWithStampsMoved,
                                BtWorkerPool& pool) {
  SteadyTurnProbe probe = probeAtRate(markers, result, bodies);
  if (!probe.probed) return probe;
  const float own = estimateCost(imuFrames, markers.frames, markers.markerLocals, result, false);
  // A faster turn needs a smaller move: at twice the rate, half the time turns the heading as far.
  const float reach = kProbeReachAngle / probe.rate;
  for (const float start : {-reach, reach}) {
    const std::optional<CalibrationEstimate> end = calibrateWithStampsMoved(start);
    // A move that yields no calibration is no evidence either way; if neither does, the probe
    // stays decided with these figures at 0.
    if (!end) continue;
    const float angle = posesApart(*end, result);
    const bool undecided =
        angle > kToleranceAngle && !dataPreferThroughout(imuFrames, markers, result, *end, pool);
    // The first undecided end is kept for good, and it displaces a decided one even at a smaller
    // angle: a decided end at 0.3 rad gives way to an undecided one at 0.2 rad. Between decided
    // ends the larger angle wins.
    if (probe.undecided || (!undecided && angle <= probe.angle)) continue;
    probe.start = start;
    probe.time = end->imu_frame_zero_time - result.imu_frame_zero_time;
    probe.angle = angle;
    // A result of exact data may cost nothing: no share is formed from it.
    const float cost = estimateCost(imuFrames, markers.frames, markers.markerLocals, *end, false);
    probe.costShare = own > 0.0f ? cost / own : 1.0f;
    probe.undecided = undecided;
  }
  return probe;
}

SteadyTurnProbe probeAlongTurn(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                               const CalibrationEstimate& result, const BodyRotations& bodies,
                               BtWorkerPool& pool) {
  SteadyTurnProbe probe = probeAtRate(markers, result, bodies);
  if (!probe.probed) return probe;
  probe.alongTurn = true;
  const float reach = kProbeReachAngle / probe.rate;
  // The result moved along the turn, its poses fitted again there, against
  // the result's own fitted over the same frames.
  const MarkerFrames judgedFrames = spreadFrames(markers.frames, kJudgedFrames);
  const CalibrationEstimate fitted =
      posesFitted(imuFrames, judgedFrames, markers.markerLocals, result, kDecisionPasses);
  for (const float move : {-reach, reach}) {
    CalibrationEstimate moved = result;
    moved.imu_frame_zero_time += move;
    moved = posesFitted(imuFrames, judgedFrames, markers.markerLocals, moved, kDecisionPasses);
    // Measured from the result as it would be saved, whereas the preference below is judged
    // against its refitted copy.
    const float angle = posesApart(moved, result);
    if (!(angle > kToleranceAngle) ||
        dataPreferInMostParts(imuFrames, markers, fitted, moved, pool)) {
      continue;
    }
    probe.start = 0.0f;
    probe.time = move;
    probe.angle = angle;
    // These costs over all marker frames serve the report only; the verdict was reached above.
    const float own = estimateCost(imuFrames, markers.frames, markers.markerLocals, result, false);
    const float cost = estimateCost(imuFrames, markers.frames, markers.markerLocals, moved, false);
    probe.costShare = own > 0.0f ? cost / own : 1.0f;
    probe.undecided = true;
    // One shift the data do not reject is enough, so the later one is not tried.
    break;
  }
  return probe;
}

bool steadyTurnIsAcceptable(const SteadyTurnProbe& probe, const char* shownName,
                            ErrorChain& chain) {
  if (!probe.probed) return true;
  // Comes before the undecided test, so that a figure that is not finite refuses the IMU even when
  // the probe counts as decided.
  if (!std::isfinite(probe.rate) || !std::isfinite(probe.time) || !std::isfinite(probe.angle) ||
      !std::isfinite(probe.costShare)) {
    pushError(&chain, notFiniteFigureMessage(shownName, "steady turn"));
    return false;
  }
  if (!probe.undecided) return true;
  BtStr figures;
  if (probe.alongTurn) {
    // The cost share is a ratio: 1.02 means the moved calibration costs 2 % more than the result.
    figures.format(": its body turns steadily, by %g rad/s, and the marker data do not fix its "
                   "time: with its time moved by %g s and its poses fitted again, turned by %g "
                   "rad, more than %g rad, it fits at %g of the cost, and the data do not prefer "
                   "the time found in most parts of the take. Record the body turning less "
                   "steadily.",
                   static_cast<double>(probe.rate), static_cast<double>(probe.time),
                   static_cast<double>(probe.angle), static_cast<double>(kToleranceAngle),
                   static_cast<double>(probe.costShare));
  } else {
    // Prints both the move of the stamps and the move of the time found; the closer the two, the
    // more the time follows the stamps.
    figures.format(": its body turns steadily, by %g rad/s, and its time follows the stream "
                   "stamps, not the marker data: calibrated again with its stamps moved by %g s, "
                   "it ends %g s from the time found with its poses turned by %g rad, more than "
                   "%g rad, at %g of the cost, and the data do not prefer the poses found "
                   "throughout. Record the body turning less steadily.",
                   static_cast<double>(probe.rate), static_cast<double>(probe.start),
                   static_cast<double>(probe.time), static_cast<double>(probe.angle),
                   static_cast<double>(kToleranceAngle), static_cast<double>(probe.costShare));
  }
  pushError(&chain, BtStr("IMU ") + shownName + figures);
  return false;
}
