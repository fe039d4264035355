#include "app/steady_turn.h"

#include <cmath>

#include "app/fit_check.h"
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
    const BtPoint step = BtRotMatrixToRotationVector(bodies[from] * bodies[to].transposed());
    for (int i = 0; i < 3; ++i) turn[i] += step[i];
    seconds += timeOf(to) - timeOf(from);
    from = to;
  }
  if (!(seconds > 0.0)) return 0.0f;
  return static_cast<float>(
      std::sqrt(turn[0] * turn[0] + turn[1] * turn[1] + turn[2] * turn[2]) / seconds);
}

SteadyTurnProbe probeSteadyTurn(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                                const CalibrationEstimate& result, const BodyRotations& bodies,
                                const StampsMovedCalibration& calibrateWithStampsMoved,
                                BtWorkerPool& pool) {
  SteadyTurnProbe probe;
  probe.rate = meanTurnRate(markers.frames, result.marker_timer, bodies);
  if (!(probe.rate * kToleranceTime > kToleranceAngle)) return probe;
  probe.probed = true;
  const float own = estimateCost(imuFrames, markers.frames, markers.markerLocals, result, false);
  const float reach = kProbeReachAngle / probe.rate;
  for (const float start : {-reach, reach}) {
    const std::optional<CalibrationEstimate> end = calibrateWithStampsMoved(start);
    if (!end) continue;
    const float angle = posesApart(*end, result);
    const bool undecided =
        angle > kToleranceAngle && !dataPreferThroughout(imuFrames, markers, result, *end, pool);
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

bool steadyTurnIsAcceptable(const SteadyTurnProbe& probe, const char* shownName,
                            ErrorChain& chain) {
  if (!probe.probed) return true;
  if (!std::isfinite(probe.rate) || !std::isfinite(probe.time) || !std::isfinite(probe.angle) ||
      !std::isfinite(probe.costShare)) {
    pushError(&chain, notFiniteFigureMessage(shownName, "steady turn"));
    return false;
  }
  if (!probe.undecided) return true;
  BtStr figures;
  figures.format(": its body turns steadily, by %g rad/s, and its time follows the stream stamps, "
                 "not the marker data: calibrated again with its stamps moved by %g s, it ends %g "
                 "s from the time found with its poses turned by %g rad, more than %g rad, at %g "
                 "of the cost, and the data do not prefer the poses found throughout. Record the "
                 "body turning less steadily.",
                 static_cast<double>(probe.rate), static_cast<double>(probe.start),
                 static_cast<double>(probe.time), static_cast<double>(probe.angle),
                 static_cast<double>(kToleranceAngle), static_cast<double>(probe.costShare));
  pushError(&chain, BtStr("IMU ") + shownName + figures);
  return false;
}
