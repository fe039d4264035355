#include "app/fit_check.h"

#include <algorithm>
#include <cmath>

#include "app/frame_matcher.h"
#include "app/pose_fit.h"
#include "toolkit/numerics/bt_geometry.h"
#include "toolkit/numerics/bt_rotation.h"

namespace {

// The cost's per-frame walk (AccumulateCostsFunction), which also counts the
// visible marker observations it sums over and flags the markers among them.
class CountedCostsFunction : public FrameMatcher::MatchedFrameFunction<MarkerFrameView> {
 public:
  CountedCostsFunction(const CalibrateIMUCostFunction& cost, float* sum, BtDArray<bool>& used)
      : accumulate_(cost, sum), locals_(cost.markerLocals()), used_(used) {}

  void operator()(const Pose& imuPose, const Pose& bodyPose,
                  const MarkerFrameView& frame) override {
    accumulate_(imuPose, bodyPose, frame);
    const int markers =
        std::min({locals_.count(), frame.positions.count(), frame.visible.count()});
    for (int i = 0; i < markers; ++i) {
      if (!frame.visible[i]) continue;
      ++observations_;
      used_[i] = true;
    }
  }

  int observations() const { return observations_; }

 private:
  CalibrateIMUCostFunction::AccumulateCostsFunction accumulate_;
  const BtDArray<Vector>& locals_;
  BtDArray<bool>& used_;
  int observations_ = 0;
};

// The largest angles from the first matched frame's orientations.
class TurningFunction : public FrameMatcher::MatchedFrameFunction<MarkerFrameView> {
 public:
  explicit TurningFunction(const BtDArray<Vector>& markerLocals) : locals_(markerLocals) {}

  void operator()(const Pose& imuPose, const Pose& /*bodyPose*/,
                  const MarkerFrameView& frame) override {
    const OptionalPose body = bodyPoseFromMarkers(frame, locals_);
    if (!body) return;
    if (!firstIMU_) {
      firstIMU_ = imuPose.rotation;
      firstBody_ = body->rotation;
      return;
    }
    turning_.imu = std::max(turning_.imu, angleBetween(*firstIMU_, imuPose.rotation));
    turning_.body = std::max(turning_.body, angleBetween(*firstBody_, body->rotation));
  }

  const Turning& result() const { return turning_; }

 private:
  static float angleBetween(const Rotation& a, const Rotation& b) {
    return BtLength(BtRotMatrixToRotationVector(a.transposed() * b));
  }

  const BtDArray<Vector>& locals_;
  std::optional<Rotation> firstIMU_;
  std::optional<Rotation> firstBody_;
  Turning turning_;
};

}  // namespace

bool optimumFitsMarkers(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                        const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                        const char* shownName, ErrorChain& chain) {
  return markerFitIsAcceptable(markerFit(imuFrames, markerFrames, markerLocals, estimate),
                               shownName, chain) &&
         turningIsAcceptable(turning(imuFrames, markerFrames, markerLocals, estimate), shownName,
                             chain);
}

std::optional<MarkerFit> markerFit(const BtDArray<BhIMUFrame>& imuFrames,
                                   const MarkerFrames& markerFrames,
                                   const BtDArray<Vector>& markerLocals,
                                   const CalibrationEstimate& estimate) {
  CalibrationEstimate working = estimate;
  const CalibrateIMUCostFunction cost(working, imuFrames, markerFrames, markerLocals, false);
  float sum = 0.0f;
  BtDArray<bool> used;
  used.setSize(markerLocals.count(), false);
  CountedCostsFunction walk(cost, &sum, used);
  const IMUTimer imuTimer{working.imu_frame_zero_time, working.imu_calib.frameRate, 0};
  FrameMatcher::match(imuFrames, markerFrames, working.imu_calib, imuTimer,
                      working.marker_timer, walk, false);
  if (walk.observations() == 0) return std::nullopt;
  MarkerFit fit;
  fit.observations = walk.observations();
  fit.residual = std::sqrt(sum / static_cast<float>(fit.observations));
  fit.spread = markerSpread(markerLocals, used);
  return fit;
}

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
  if (!fit || !(fit->residual > kMarkerFitShare * fit->spread)) return true;
  BtStr figures;
  figures.format(" lie %g from the measured ones (RMS), more than %g of their spread %g: its data "
                 "do not fit the marker data.",
                 static_cast<double>(fit->residual), static_cast<double>(kMarkerFitShare),
                 static_cast<double>(fit->spread));
  pushError(&chain, BtStr("The markers placed by the calibration of IMU ") + shownName + figures);
  return false;
}

Turning turning(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate) {
  TurningFunction walk(markerLocals);
  const IMUTimer imuTimer{estimate.imu_frame_zero_time, estimate.imu_calib.frameRate, 0};
  FrameMatcher::match(imuFrames, markerFrames, estimate.imu_calib, imuTimer,
                      estimate.marker_timer, walk, false);
  return walk.result();
}

bool turningIsAcceptable(const Turning& turning, const char* shownName, ErrorChain& chain) {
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
