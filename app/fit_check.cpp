/*
 * Judges whether a minimised IMU calibration may be kept, by measuring how its poses sit against
 * the marker data and comparing each figure with a limit. Measuring functions such as `markerFit`,
 * `turning` and `driftFreeResidual` return plain figures, and the matching `...IsAcceptable`
 * functions turn them into a verdict, pushing one message onto the `ErrorChain` when they refuse.
 * `optimumFitsMarkers` runs the chain of checks in a fixed order and stops at the first refusal,
 * while `keepsOneClock` is a separate entry that asks whether parts of the take agree on the IMU's
 * time. A figure that cannot be judged for want of data counts as acceptable, but one that is not
 * finite is refused.
 */
#include "app/fit_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "app/frame_matcher.h"
#include "app/parallel_ranges.h"
#include "app/pose_fit.h"
#include "app/start_decision.h"
#include "toolkit/numerics/bt_geometry.h"
#include "toolkit/numerics/bt_rotation.h"

namespace {

// The visible marker observations of a frame among the markers, each
// marker seen flagged in used.
int countObservations(const MarkerFrameView& frame, int markers, BtDArray<bool>& used) {
  // A frame may hold fewer positions or visibility flags than there are markers, so the shortest
  // of the three bounds the walk. `used` must hold at least that many entries; it is only ever set
  // here, so calls over several frames gather the union of the markers seen.
  const int count = std::min({markers, frame.positions.count(), frame.visible.count()});
  int observations = 0;
  for (int i = 0; i < count; ++i) {
    if (!frame.visible[i]) continue;
    ++observations;
    used[i] = true;
  }
  return observations;
}

// The eigenvalues of a symmetric 3x3 matrix, largest first (the closed
// form through the characteristic polynomial's trigonometric roots).
std::array<double, 3> symmetricEigenvalues(const double a[3][3]) {
  const double offDiagonal = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
  std::array<double, 3> values{a[0][0], a[1][1], a[2][2]};
  // A diagonal matrix already shows its eigenvalues. Leaving here also keeps `p` below from being
  // zero for a multiple of the identity, where the division by it would fail.
  if (offDiagonal == 0.0) {
    std::sort(values.begin(), values.end(), std::greater<>());
    return values;
  }
  // The matrix is shifted by its mean eigenvalue `q` and scaled by `p`, so that the eigenvalues
  // become 2·cos of three angles 120 degrees apart. For the rows (2,1,0), (1,2,0), (0,0,2): q = 2,
  // p = 0.577, the determinant of b is 0 and phi is 30 degrees, which gives 3 for the largest, 1
  // for the smallest and 6 - 3 - 1 = 2 for the middle one.
  const double q = (a[0][0] + a[1][1] + a[2][2]) / 3.0;
  const double p2 = (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) +
                    (a[2][2] - q) * (a[2][2] - q) + 2.0 * offDiagonal;
  const double p = std::sqrt(p2 / 6.0);
  double b[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) b[r][c] = (a[r][c] - (r == c ? q : 0.0)) / p;
  }
  const double determinant = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                             b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                             b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  // Rounding can push the half determinant just past 1 or -1, where acos would return NaN.
  const double half = std::clamp(determinant / 2.0, -1.0, 1.0);
  const double phi = std::acos(half) / 3.0;
  const double largest = q + 2.0 * p * std::cos(phi);
  const double smallest = q + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0);
  // phi lies between 0 and 60 degrees, which fixes the order largest to smallest. The middle value
  // follows from the trace, 3q, being the sum of all three.
  return {largest, 3.0 * q - largest - smallest, smallest};
}

// The share Turning::mirrored of fit_check.h over the frames from first on
// whose body rotation is known (imuRotations: the IMU's at those frames).
// The best orthogonal fit of the IMU's turn vectors a to the body's b comes
// from the singular values s of M = sum of a^T b: a rotation leaves
// |a|^2 + |b|^2 - 2 (s1 + s2 + d s3), a mirror the same with -d, where d is
// the sign of M's determinant.
float mirroredShare(const MarkerFrames& markerFrames, const MarkerTimer& markerTimer,
                    const BtDArray<Rotation>& imuRotations, const BodyRotations& bodies,
                    int first) {
  const int count = markerFrames.count();
  const auto timeOf = [&](int k) { return markerTimer.timeOf(markerFrames[k].frameNumber); };
  double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double squares = 0.0;
  int pairs = 0;
  // `later` only moves forward, so pairing stays linear in the frame count; this relies on marker
  // times rising with the index. With a gap of 0.25 s and frames 0.1 s apart, frame 0 pairs with
  // frame 3, frame 1 with frame 4, and so on.
  int later = first;
  for (int k = first; k < count; ++k) {
    if (!bodies.has(k)) continue;
    later = std::max(later, k + 1);
    while (later < count && timeOf(later) - timeOf(k) < kMirrorPairGap) ++later;
    // Once no frame lies far enough after k, none does for the frames after k either, so the walk
    // ends. A partner without a body rotation, in contrast, only drops this one pair.
    if (later >= count) break;
    if (!bodies.has(later)) continue;
    // Multiplying by the later transpose cancels any fixed rotation applied on the right of both
    // orientations. One applied on the left merely turns every vector alike, which the orthogonal
    // fit absorbs, so a and b can be compared without knowing how the IMU sits on the body.
    const BtPoint a =
        BtRotMatrixToRotationVector(imuRotations[k] * imuRotations[later].transposed());
    const BtPoint b = BtRotMatrixToRotationVector(bodies[k] * bodies[later].transposed());
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += static_cast<double>(a[r]) * b[c];
    }
    squares += static_cast<double>(BtDot(a, a)) + BtDot(b, b);
    ++pairs;
  }
  // A share of 1 means that a mirror fits no better than a rotation, so it is the neutral answer
  // wherever the pairs cannot decide.
  if (pairs < 2) return 1.0f;
  double mtm[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      mtm[r][c] = m[0][r] * m[0][c] + m[1][r] * m[1][c] + m[2][r] * m[2][c];
    }
  }
  // The singular values of M are the square roots of the eigenvalues of its transpose times
  // itself. The clamp is there because rounding can leave an eigenvalue that should be 0 slightly
  // negative.
  const std::array<double, 3> eigen = symmetricEigenvalues(mtm);
  double s[3];
  for (int i = 0; i < 3; ++i) s[i] = std::sqrt(std::max(0.0, eigen[i]));
  const double determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                             m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // Only a negative determinant makes the mirror the better fit. At zero, as when all the turns
  // lie in one plane, both fit equally well; the negated test sends a NaN here too.
  if (!(determinant < 0.0)) return 1.0f;
  // From here d is -1, so the smallest singular value counts against the rotation and for the
  // mirror. If the body's turns are the negatives of the IMU's unit turns about x, y and z, then M
  // is minus the identity, squares is 6, the rotation leaves 6 - 2 = 4, the mirror 6 - 6 = 0, and
  // the share is 0.
  const double rotation = squares - 2.0 * (s[0] + s[1] - s[2]);
  const double mirror = squares - 2.0 * (s[0] + s[1] + s[2]);
  if (!(rotation > 0.0)) return 1.0f;
  const double share = std::max(0.0, mirror) / rotation;
  return std::isfinite(share) ? static_cast<float>(share) : 1.0f;
}

}  // namespace

// The order matters: each later check takes for granted what the earlier ones established, and the
// minimisations with the drift free come last. A refusal returns at once, so the chain receives
// the message of the first failing check alone.
bool optimumFitsMarkers(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                        const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                        float streamRate, const BodyRotations& bodies, BtWorkerPool& pool,
                        const char* shownName, ErrorChain& chain) {
  const std::optional<MarkerFit> fit =
      markerFit(imuFrames, markerFrames, markerLocals, estimate, pool);
  if (!markerFitIsAcceptable(fit, shownName, chain)) return false;
  const Turning found = turning(imuFrames, markerFrames, estimate, bodies, pool);
  if (!turningIsAcceptable(found, shownName, chain)) return false;
  // The fit's residual over the markers' spread: the orientation noise. A
  // heading drift is not noise: where the second axis falls short of it,
  // it is taken again with the drift fitted part by part.
  float noiseAngle = fit && fit->spread > 0.0f ? fit->residual / fit->spread : 0.0f;
  // A positive `noiseAngle` also implies that `fit` holds a value and a positive spread, which the
  // division below needs. The second residual can only lower the noise: a residual of 0.004 over a
  // spread of 0.1 gives 0.04 rad, and a part-by-part residual of 0.002 brings it down to 0.02 rad,
  // halving the second-axis turn asked for.
  if (noiseAngle > 0.0f && found.secondAxis < kSecondAxisNoiseMultiple * noiseAngle) {
    const std::optional<float> driftFree =
        driftFreeResidual(imuFrames, markerFrames, markerLocals, estimate, pool);
    if (driftFree) noiseAngle = std::min(noiseAngle, *driftFree / fit->spread);
  }
  if (!secondAxisIsAcceptable(found, noiseAngle, shownName, chain)) return false;
  if (!handednessIsAcceptable(found, shownName, chain)) return false;
  const DriftShift shift = driftShift(imuFrames, markerFrames, markerLocals, estimate, pool);
  if (!driftShiftIsAcceptable(shift, shownName, chain)) return false;
  // One object serves both remaining checks, so that its minimum from the estimate is found once.
  // It keeps references to the IMU frames and the marker positions, which therefore have to
  // outlive it.
  DriftFreeFit driftFree(imuFrames, markerFrames, markerLocals, estimate);
  if (!driftRateIsAcceptable(driftFree.rateValley(streamRate), shownName, chain)) return false;
  // The start check costs a minimisation of its own if none has run yet, so the one-step figure
  // from `driftShift` decides whether it is worth asking. A NaN `startAngle` fails this comparison
  // and goes on to the full check.
  if (shift.startAngle <= kDriftStartProbe) return true;
  return driftStartIsAcceptable(driftFree.start(), shownName, chain);
}

// Uses the same frame selection and number of passes as `driftFreeResidual`, so both see the take
// cut from the same frames.
bool keepsOneClock(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                   const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                   const char* shownName, ErrorChain& chain) {
  return oneClockIsAcceptable(partClocks(imuFrames, spreadFrames(markerFrames, kClockFrames),
                                         markerLocals, estimate, kClockPasses),
                              shownName, chain);
}

// `figure` has to be a singular noun phrase, since it completes the sentence "its ... is not a
// finite number".
BtStr notFiniteFigureMessage(const char* shownName, const char* figure) {
  return BtStr("IMU ") + shownName + ": its " + figure +
         " is not a finite number, so no calibration can be saved for it.";
}

std::optional<MarkerFit> markerFit(const BtDArray<BhIMUFrame>& imuFrames,
                                   const MarkerFrames& markerFrames,
                                   const BtDArray<Vector>& markerLocals,
                                   const CalibrationEstimate& estimate, BtWorkerPool& pool) {
  // The cost is built on a copy, so the caller's estimate stays as it was whatever happens to the
  // cost's parameters.
  CalibrationEstimate working = estimate;
  const CalibrateIMUCostFunction cost(working, imuFrames, markerFrames, markerLocals, false);
  // The cost's per-frame errors (AccumulateCostsFunction), each on its own,
  // then summed in frame order as the cost's walk sums them.
  const int count = markerFrames.count();
  // Each frame has its own slot, sized before the pool starts, so no two workers write to the same
  // one. Float addition depends on its order, and summing the slots afterwards in frame order
  // gives the same residual for any thread count.
  BtDArray<float> frameErrors;
  frameErrors.setSize(count, 0.0f);
  const IMUTimer imuTimer = imuTimerOf(working);
  const int first = forEachMatchedFrame(
      imuFrames, markerFrames, working.imu_calib, imuTimer, working.marker_timer, pool,
      [&](int k, const Pose& imuPose, const Pose& bodyPose) {
        CalibrateIMUCostFunction::AccumulateCostsFunction accumulate(cost, &frameErrors[k]);
        accumulate(imuPose, bodyPose, markerFrames[k]);
      });
  float sum = 0.0f;
  int observations = 0;
  BtDArray<bool> used;
  used.setSize(markerLocals.count(), false);
  for (int k = first; k < count; ++k) {
    sum += frameErrors[k];
    observations += countObservations(markerFrames[k], markerLocals.count(), used);
  }
  // Without a visible marker there is nothing to divide by, and `markerFitIsAcceptable` lets an
  // absent fit pass.
  if (observations == 0) return std::nullopt;
  MarkerFit fit;
  fit.observations = observations;
  // The mean is taken per visible marker, not per frame, so frames with many markers weigh more.
  // An error sum of 0.0008 over 200 observations gives a residual of 0.002.
  fit.residual = std::sqrt(sum / static_cast<float>(fit.observations));
  fit.spread = markerSpread(markerLocals, used);
  return fit;
}

std::optional<float> driftFreeResidual(const BtDArray<BhIMUFrame>& imuFrames,
                                       const MarkerFrames& markerFrames,
                                       const BtDArray<Vector>& markerLocals,
                                       const CalibrationEstimate& estimate, BtWorkerPool& pool) {
  const MarkerFrames frames = spreadFrames(markerFrames, kClockFrames);
  // A take too short to be fitted part by part gives no figure, and the caller then keeps the
  // noise it took from the whole-take fit.
  if (!spanFitsParts(frames, estimate)) return std::nullopt;
  const BtDArray<float> errors =
      partFittedErrors(imuFrames, frames, markerLocals, estimate, kClockPasses, pool);
  double sum = 0.0;
  int observations = 0;
  BtDArray<bool> used;
  used.setSize(markerLocals.count(), false);
  for (int k = 0; k < frames.count(); ++k) {
    // A negative error marks a frame without a fitted error. Its observations are skipped along
    // with it, since counting them would lower the residual falsely.
    if (errors[k] < 0.0f) continue;
    sum += errors[k];
    observations += countObservations(frames[k], markerLocals.count(), used);
  }
  if (observations == 0) return std::nullopt;
  const double residual = std::sqrt(sum / observations);
  // A NaN error is not below zero and so reaches the sum; it is caught here and reported as no
  // figure, which leaves the caller's noise unchanged.
  if (!std::isfinite(residual)) return std::nullopt;
  return static_cast<float>(residual);
}

// The RMS distance of the seen markers from their centroid, the lever arm that turns a residual
// into an angle. Two markers 0.2 apart give 0.1; one marker, or none, gives 0, which callers must
// not divide by.
float markerSpread(const BtDArray<Vector>& markerLocals, const BtDArray<bool>& used) {
  const int markers = std::min(markerLocals.count(), used.count());
  double x = 0.0, y = 0.0, z = 0.0;
  int count = 0;
  for (int i = 0; i < markers; ++i) {
    if (!used[i]) continue;
    x += markerLocals[i].x;
    y += markerLocals[i].y;
    z += markerLocals[i].z;
    ++count;
  }
  if (count == 0) return 0.0f;
  x /= count;
  y /= count;
  z /= count;
  double squares = 0.0;
  for (int i = 0; i < markers; ++i) {
    if (!used[i]) continue;
    const double dx = markerLocals[i].x - x, dy = markerLocals[i].y - y,
                 dz = markerLocals[i].z - z;
    squares += dx * dx + dy * dy + dz * dz;
  }
  return static_cast<float>(std::sqrt(squares / count));
}

bool markerFitIsAcceptable(const std::optional<MarkerFit>& fit, const char* shownName,
                           ErrorChain& chain) {
  if (!fit) return true;
  // This has to come before the comparison below, which a NaN would pass.
  if (!std::isfinite(fit->residual) || !std::isfinite(fit->spread)) {
    pushError(&chain, notFiniteFigureMessage(shownName, "marker fit residual"));
    return false;
  }
  // The limit scales with the marker set, so a small set has to fit more closely than a wide one.
  // With a spread of 0, any residual above 0 is refused.
  if (!(fit->residual > kMarkerFitShare * fit->spread)) return true;
  BtStr figures;
  figures.format(" lie %g from the measured ones (RMS), more than %g of their spread %g: its data "
                 "do not fit the marker data.",
                 static_cast<double>(fit->residual), static_cast<double>(kMarkerFitShare),
                 static_cast<double>(fit->spread));
  pushError(&chain, BtStr("The markers placed by the calibration of IMU ") + shownName + figures);
  return false;
}

Turning turning(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                const CalibrationEstimate& estimate, const BodyRotations& bodies,
                BtWorkerPool& pool) {
  // The IMU's rotation at every matched frame whose markers give the body's.
  const int count = markerFrames.count();
  // Slots of frames without a body rotation are never filled, so every reader has to ask
  // `bodies.has` first, as the loops below and `mirroredShare` do.
  BtDArray<Rotation> imuRotations;
  imuRotations.setSize(count);
  const IMUTimer imuTimer = imuTimerOf(estimate);
  int first = forEachMatchedFrame(
      imuFrames, markerFrames, estimate.imu_calib, imuTimer, estimate.marker_timer, pool,
      [&](int k, const Pose& imuPose, const Pose&) {
        if (bodies.has(k)) imuRotations[k] = imuPose.rotation;
      });
  while (first < count && !bodies.has(first)) ++first;
  Turning turning;
  // With no frame to measure from, the default figures are returned.
  if (first >= count) return turning;
  // Per later frame: both angles from the first frame's orientations and
  // the body's turn from its first orientation.
  const Rotation& firstIMU = imuRotations[first];
  const Rotation& firstBody = bodies[first];
  BtDArray<float> imuAngles, bodyAngles;
  BtDArray<BtPoint> bodyTurns;
  imuAngles.setSize(count);
  bodyAngles.setSize(count);
  bodyTurns.setSize(count);
  // The ranges count from 0 over the frames after `first`, hence the offset: with first = 3 and
  // count = 10 there are 6 items, frames 4 to 9. Each item writes only its own index, so the
  // ranges need no locking.
  runInRanges(pool, count - first - 1, [&](int begin, int end) {
    for (int k = first + 1 + begin; k < first + 1 + end; ++k) {
      if (!bodies.has(k)) continue;
      imuAngles[k] = angleBetween(firstIMU, imuRotations[k]);
      bodyAngles[k] = angleBetween(firstBody, bodies[k]);
      bodyTurns[k] = BtRotMatrixToRotationVector(firstBody.transposed() * bodies[k]);
    }
  });
  // The largest angles and the turns in frame order, the first frame's left
  // out.
  int turns = 0;
  int last = first;
  for (int k = first + 1; k < count; ++k) {
    if (!bodies.has(k)) continue;
    last = k;
    turning.imu = std::max(turning.imu, imuAngles[k]);
    turning.body = std::max(turning.body, bodyAngles[k]);
    // The turns are packed to the front in place. `turns` stays below k, so no entry is
    // overwritten before it has been read: with first = 2 and bodies at 4 and 7, those turns move
    // to slots 0 and 1. The array is then cut to that length so that unfilled slots do not enter
    // the spread.
    bodyTurns[turns++] = bodyTurns[k];
  }
  bodyTurns.setSize(turns);
  turning.secondAxis = axisSpread(bodyTurns).second;
  turning.mirrored = mirroredShare(markerFrames, estimate.marker_timer, imuRotations, bodies, first);
  // The span runs between the first and last frames with a known body rotation, not over the whole
  // take, because only those supply turns to `mirroredShare`.
  turning.span = estimate.marker_timer.timeOf(markerFrames[last].frameNumber) -
                 estimate.marker_timer.timeOf(markerFrames[first].frameNumber);
  return turning;
}

// The limit rises towards 1 as the span grows, since a longer take holds more separate turns and a
// smaller advantage of the mirror becomes telling. A span of 4 gaps gives 1 - 0.5 = 0.5 and one of
// 100 gaps gives 0.9, unless the floor is higher. A span of one gap or less, or NaN, gets the
// floor.
float mirrorShareLimit(float span) {
  if (!(span > kMirrorPairGap)) return kMirrorShareFloor;
  return std::max(kMirrorShareFloor, 1.0f - std::sqrt(kMirrorPairGap / span));
}

bool handednessIsAcceptable(const Turning& turning, const char* shownName, ErrorChain& chain) {
  // A low share means that the mirror leaves far less error than the best rotation does.
  if (!(turning.mirrored < mirrorShareLimit(turning.span))) return true;
  pushError(&chain, BtStr("The turns of IMU ") + shownName +
                        " fit its body's as a mirror image, not as a rotation: its orientation "
                        "data are mirrored, as when two angle columns are exchanged or one is "
                        "negated.");
  return false;
}

bool turningIsAcceptable(const Turning& turning, const char* shownName, ErrorChain& chain) {
  // A NaN would make the test below false and so be accepted, hence the check first.
  if (!std::isfinite(turning.imu) || !std::isfinite(turning.body) ||
      !std::isfinite(turning.secondAxis)) {
    pushError(&chain, notFiniteFigureMessage(shownName, "turning"));
    return false;
  }
  // A body that hardly turns says nothing about whether the IMU follows it, so the share is judged
  // only from the floor upwards. The test is one-sided: an IMU that turns more than its body is
  // not refused here.
  if (!(turning.body >= kBodyTurningFloor && turning.imu < kIMUTurningShare * turning.body)) {
    return true;
  }
  BtStr figures;
  figures.format(" turns by %g rad over the matched marker frames, its body by %g rad: its data "
                 "do not follow the body.",
                 static_cast<double>(turning.imu), static_cast<double>(turning.body));
  pushError(&chain, BtStr("IMU ") + shownName + figures);
  return false;
}

bool secondAxisIsAcceptable(const Turning& turning, float noiseAngle, const char* shownName,
                            ErrorChain& chain) {
  // Two bounds apply: a fixed floor, and a multiple of the noise that a real turn has to stand out
  // from. With a multiple of 3, a noise of 0.02 rad would ask for 0.06 rad. A noise of 0 leaves
  // the floor alone in force.
  if (turning.secondAxis >= kSecondAxisFloor &&
      turning.secondAxis >= kSecondAxisNoiseMultiple * noiseAngle) {
    return true;
  }
  // Above the floor but refused means that the noise bound failed, so the message names both
  // figures; below the floor, the turn counts as being about one axis only.
  if (turning.secondAxis >= kSecondAxisFloor) {
    BtStr figures;
    figures.format(": its body turns about a second axis by only %g rad (RMS) over the matched "
                   "marker frames, less than its orientation noise of %g rad, which cannot fix "
                   "its base and world poses. Record the body turning further about a second "
                   "axis.",
                   static_cast<double>(turning.secondAxis),
                   static_cast<double>(noiseAngle));
    pushError(&chain, BtStr("IMU ") + shownName + figures);
    return false;
  }
  pushError(&chain, BtStr("IMU ") + shownName +
                        ": its body turns about one axis only over the matched marker frames, "
                        "which cannot fix its base and world poses. Record the body turning "
                        "about a second axis too.");
  return false;
}

// Finds the principal directions of the rotation vectors and returns the RMS spread along the
// widest two. Turns about a single axis lie on one line, so their second spread is 0. The vectors
// (1,0,0), (-1,0,0), (0,0.5,0) and (0,-0.5,0) have the scatter diagonal 0.5, 0.125, 0 and give
// 0.707 and 0.354.
AxisSpread axisSpread(const BtDArray<BtPoint>& rotationVectors) {
  const int count = rotationVectors.count();
  if (count < 2) return AxisSpread{};
  double mean[3] = {0.0, 0.0, 0.0};
  for (const BtPoint& v : rotationVectors) {
    for (int e = 0; e < 3; ++e) mean[e] += v[e];
  }
  // Removing the mean makes the spread independent of which orientation the turns are measured
  // from, to the extent that this only offsets the vectors.
  for (double& e : mean) e /= count;
  // The scatter matrix of the vectors about their mean, per vector.
  double scatter[3][3] = {};
  for (const BtPoint& v : rotationVectors) {
    const double d[3] = {v[0] - mean[0], v[1] - mean[1], v[2] - mean[2]};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) scatter[r][c] += d[r] * d[c] / count;
    }
  }
  const std::array<double, 3> eigenvalues = symmetricEigenvalues(scatter);
  return AxisSpread{static_cast<float>(std::sqrt(std::max(0.0, eigenvalues[0]))),
                    static_cast<float>(std::sqrt(std::max(0.0, eigenvalues[1])))};
}

bool driftShiftIsAcceptable(const DriftShift& shift, const char* shownName, ErrorChain& chain) {
  if (!std::isfinite(shift.angle) || !std::isfinite(shift.time) || !std::isfinite(shift.drift)) {
    pushError(&chain, notFiniteFigureMessage(shownName, "drift"));
    return false;
  }
  // Small moves of both pose and time mean that the motion tells the drift apart from the
  // calibration, so only the drift's own size is left to judge. Its sign gives the direction,
  // hence the absolute value. If either move is too large, the second message below applies,
  // whatever the drift's size.
  if (shift.angle <= kDriftShiftAngle && shift.time <= kDriftShiftTime) {
    if (std::fabs(shift.drift) <= kDriftSpanAngle) return true;
    BtStr figures;
    figures.format(": its data show its heading drifting by %g rad over the take, more than %g "
                   "rad: one world pose cannot follow its heading that closely over the whole "
                   "take. Record a shorter take, or one whose IMU drifts less.",
                   static_cast<double>(shift.drift), static_cast<double>(kDriftSpanAngle));
    pushError(&chain, BtStr("IMU ") + shownName + figures);
    return false;
  }
  BtStr figures;
  figures.format(": its data show its heading drifting by %g rad over the take, and a drift the "
                 "motion cannot tell from its calibration: letting it drift moves its poses by %g "
                 "rad and its time by %g s, more than %g rad or %g s.",
                 static_cast<double>(shift.drift), static_cast<double>(shift.angle),
                 static_cast<double>(shift.time), static_cast<double>(kDriftShiftAngle),
                 static_cast<double>(kDriftShiftTime));
  pushError(&chain, BtStr("IMU ") + shownName + figures);
  return false;
}

bool driftStartIsAcceptable(const DriftStart& start, const char* shownName, ErrorChain& chain) {
  if (!start.judged) return true;
  if (!std::isfinite(start.angle) || !std::isfinite(start.drift)) {
    pushError(&chain, notFiniteFigureMessage(shownName, "drift"));
    return false;
  }
  // Only the angle decides; the drift is there for the message.
  if (start.angle <= kDriftStartAngle) return true;
  BtStr figures;
  figures.format(": its data show its heading drifting by %g rad over the take, and with the "
                 "drift free its poses at the start of its data lie %g rad from the ones found, "
                 "more than %g rad: one world pose cannot follow its heading closely enough over "
                 "the whole take. Record a shorter take, or one whose IMU drifts less.",
                 static_cast<double>(start.drift), static_cast<double>(start.angle),
                 static_cast<double>(kDriftStartAngle));
  pushError(&chain, BtStr("IMU ") + shownName + figures);
  return false;
}

bool oneClockIsAcceptable(const BtDArray<PartClock>& clocks, const char* shownName,
                          ErrorChain& chain) {
  // Among the parts whose own time lowers their cost that far: the farthest
  // from the time found, the earliest and the latest.
  const PartClock* farthest = nullptr;
  const PartClock* earliest = nullptr;
  const PartClock* latest = nullptr;
  for (const PartClock& clock : clocks) {
    // A NaN `costShare` would otherwise drop the part silently at the next test.
    if (!std::isfinite(clock.timeMove) || !std::isfinite(clock.costShare)) {
      pushError(&chain, notFiniteFigureMessage(shownName, "clock"));
      return false;
    }
    // A part whose cost hardly falls at its own time gives no real evidence for that time, so its
    // move is ignored however large it is.
    if (!(clock.costShare < kOwnClockShare)) continue;
    // `farthest` goes by the size of the move, while the earliest and latest go by its sign, so
    // that parts pulling in opposite directions can be compared.
    if (farthest == nullptr || std::fabs(clock.timeMove) > std::fabs(farthest->timeMove)) {
      farthest = &clock;
    }
    if (earliest == nullptr || clock.timeMove < earliest->timeMove) earliest = &clock;
    if (latest == nullptr || clock.timeMove > latest->timeMove) latest = &clock;
  }
  if (farthest == nullptr) return true;
  BtStr figures;
  // One part far from the time found is enough to refuse. Otherwise two parts may still disagree
  // with each other: with a tolerance of 0.01 s, moves of -0.008 s and 0.007 s each pass alone but
  // lie 0.015 s apart.
  if (std::fabs(farthest->timeMove) > kToleranceTime) {
    figures.format(": its data follow the marker data on no one clock: fitted to one of %d parts "
                   "of the take alone, its time moves by %g s, more than %g s, and the part's cost "
                   "falls to %g of its cost at the time found, less than %g. They may be another "
                   "take's data.",
                   kFitParts, static_cast<double>(farthest->timeMove),
                   static_cast<double>(kToleranceTime), static_cast<double>(farthest->costShare),
                   static_cast<double>(kOwnClockShare));
  } else {
    // `earliest` and `latest` are set whenever `farthest` is, so neither is null here. If a single
    // part qualified, both point to it and the gap is 0.
    const float gap = latest->timeMove - earliest->timeMove;
    if (!(gap > kToleranceTime)) return true;
    figures.format(": its data follow the marker data on no one clock: fitted to each of %d parts "
                   "of the take alone, the times of two parts lie %g s apart, more than %g s, and "
                   "those parts' costs fall to %g and %g of their costs at the time found, less "
                   "than %g. They may be another take's data.",
                   kFitParts, static_cast<double>(gap), static_cast<double>(kToleranceTime),
                   static_cast<double>(earliest->costShare),
                   static_cast<double>(latest->costShare), static_cast<double>(kOwnClockShare));
  }
  pushError(&chain, BtStr("IMU ") + shownName + figures);
  return false;
}

bool driftRateIsAcceptable(const DriftRateValley& valley, const char* shownName,
                           ErrorChain& chain) {
  if (!valley.judged) return true;
  // A NaN rate would make `nearerStream` false and so pass as acceptable, which is why all the
  // figures are checked first.
  if (!std::isfinite(valley.fromEstimate) || !std::isfinite(valley.fromStream) ||
      !std::isfinite(valley.streamRate) || !std::isfinite(valley.estimateRate) ||
      !std::isfinite(valley.drift) || !std::isfinite(valley.frameRate) ||
      !std::isfinite(valley.time)) {
    pushError(&chain, notFiniteFigureMessage(shownName, "drift"));
    return false;
  }
  // The stream's side has to be cheaper by a margin, so that two minima equal but for convergence
  // do not count as different. With costs near 100 and a share of 0.01, it would have to end below
  // 99.
  const bool streamSideCheaper =
      valley.fromStream < valley.fromEstimate - kConvergedShare * valley.fromEstimate;
  // The data prefer the rate found throughout, as dataPreferThroughout judges.
  const bool foundPreferredThroughout = valley.streamCheaperParts <= kMovedDearerParts;
  // The second minimum speaks for a drift only if its rate stayed closer to the stream's than the
  // estimate's is. With a stream rate of 100 Hz and an estimate of 101 Hz, ending at 100.2 Hz
  // counts and ending at 101.5 Hz does not.
  const bool nearerStream = std::fabs(valley.frameRate - valley.streamRate) <
                            std::fabs(valley.estimateRate - valley.streamRate);
  // Refusal needs all three: the stream's side cheaper overall or in enough parts, a rate nearer
  // the stream's, and a time move above the limit. Any one missing accepts the calibration.
  if ((!streamSideCheaper && foundPreferredThroughout) || !nearerStream ||
      valley.time <= kDriftRateTime) {
    return true;
  }
  BtStr figures;
  // The wording follows the strength of the evidence: a cheaper total says that the drift was
  // taken for a rate error, while cheaper parts alone say only that the data cannot tell the two
  // apart.
  if (streamSideCheaper) {
    figures.format(": its data fit better with its heading drifting by %g rad over the take and "
                   "its frame rate %g Hz, nearer its starting rate of %g Hz: the drift was taken "
                   "for a frame rate error, which moves its time by %g s, more than %g s.",
                   static_cast<double>(valley.drift), static_cast<double>(valley.frameRate),
                   static_cast<double>(valley.streamRate), static_cast<double>(valley.time),
                   static_cast<double>(kDriftRateTime));
  } else {
    figures.format(": its data fit about as well with its heading drifting by %g rad over the "
                   "take and its frame rate %g Hz, nearer its starting rate of %g Hz, which fits "
                   "better in %d of %d parts of the take: the data cannot tell the drift from a "
                   "frame rate error, which moves its time by %g s, more than %g s.",
                   static_cast<double>(valley.drift), static_cast<double>(valley.frameRate),
                   static_cast<double>(valley.streamRate), valley.streamCheaperParts, kFitParts,
                   static_cast<double>(valley.time), static_cast<double>(kDriftRateTime));
  }
  pushError(&chain, BtStr("IMU ") + shownName + figures);
  return false;
}
