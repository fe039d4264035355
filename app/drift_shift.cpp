#include "app/drift_shift.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "app/part_fit.h"
#include "app/pose_fit.h"
#include "toolkit/numerics/bt_rotation.h"

namespace {

// The cost's eight parameters, then the drift.
constexpr int kParameters = kCostParameters;
constexpr int kCoordinates = kParameters + 1;
constexpr int kDrift = kParameters;
// The differences' steps: the parameters' curvature steps, and the turn of
// WORLD_POSE about its vertical (radians) whose differences, weighted by
// each frame's time, give the drift's.
constexpr std::array<double, kCoordinates> kSteps = {
    kCurvatureSteps[0], kCurvatureSteps[1], kCurvatureSteps[2], kCurvatureSteps[3],
    kCurvatureSteps[4], kCurvatureSteps[5], kCurvatureSteps[6], kCurvatureSteps[7], 2e-3};

// The most marker frames the drift is judged over, spread over the take.
constexpr int kDriftFrames = 1200;

using Moves = std::array<int, kCoordinates>;  // steps along each coordinate: -1, 0 or 1

// The frames' errors (the cost's per-frame walk) at points a few steps from
// the estimate, WORLD_POSE turned about its vertical for the drift's steps
// (the turn each frame gets is the drift times its weight, applied by the
// Hessian's sums). Unmatched frames count 0.
class FrameErrorSampler {
 public:
  FrameErrorSampler(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                    const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                    BtWorkerPool& pool)
      : imuFrames_(imuFrames),
        frames_(frames),
        pool_(pool),
        working_(estimate),
        quiet_(nullptr),
        cost_(working_, imuFrames, frames, markerLocals, false, quiet_),
        origin_(cost_.parameters()) {}

  std::vector<double> errorsAt(const Moves& moves) {
    BtDArray<float> point = origin_;
    for (int p = 0; p < kParameters; ++p) {
      point[p] += static_cast<float>(moves[p] * kSteps[p]);
    }
    cost_.applyParameters(point);
    const BtPoint yaw(0.0f, 0.0f, static_cast<float>(moves[kDrift] * kSteps[kDrift]));
    working_.imu_calib.worldPose.rotation =
        BtRotationVectorToRotMatrix(yaw) * working_.imu_calib.worldPose.rotation;
    const BtDArray<float> errors = frameErrors(imuFrames_, frames_, working_, cost_, pool_);
    std::vector<double> values(static_cast<std::size_t>(errors.count()), 0.0);
    for (int k = 0; k < errors.count(); ++k) {
      if (errors[k] >= 0.0f) values[static_cast<std::size_t>(k)] = errors[k];
    }
    return values;
  }

  const BtDArray<float>& origin() const { return origin_; }

 private:
  const BtDArray<BhIMUFrame>& imuFrames_;
  const MarkerFrames& frames_;
  BtWorkerPool& pool_;
  CalibrationEstimate working_;
  std::ostream quiet_;
  CalibrateIMUCostFunction cost_;
  const BtDArray<float> origin_;
};

// The cost with the heading's drift free: the frames cut in take order into
// kDriftBins bins, each costed with WORLD_POSE turned about its vertical by
// the drift times the bin's mean time from the frames' mean over their span
// (a drift that builds steadily, in steps of a bin). The point: the cost's
// eight parameters, then the drift (radians over the span). Like the cost,
// the sum over matched frames over the number of all frames (FLT_MAX when
// none is matched).
class DriftingHeadingCost : public PowellCost {
 public:
  static constexpr int kDriftBins = 24;

  DriftingHeadingCost(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                      const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate)
      : quiet_(nullptr), frameCount_(frames.count()) {
    double mean = 0.0;
    for (int k = 0; k < frameCount_; ++k) {
      mean += estimate.marker_timer.timeOf(frames[k].frameNumber) / frameCount_;
    }
    const double span = estimate.marker_timer.timeOf(frames[frameCount_ - 1].frameNumber) -
                        estimate.marker_timer.timeOf(frames[0].frameNumber);
    startWeight_ =
        span > 0.0 ? (estimate.marker_timer.timeOf(frames[0].frameNumber) - mean) / span : 0.0;
    for (int b = 0; b < kDriftBins; ++b) {
      BtDArray<int> indices;
      double time = 0.0;
      for (int k = frameCount_ * b / kDriftBins; k < frameCount_ * (b + 1) / kDriftBins; ++k) {
        indices.append(k);
        time += estimate.marker_timer.timeOf(frames[k].frameNumber);
      }
      if (indices.isEmpty()) continue;
      Bin bin;
      bin.weight = span > 0.0 ? (time / indices.count() - mean) / span : 0.0;
      bin.count = indices.count();
      bin.frames = std::make_unique<MarkerFrames>(frames.selection(indices));
      bin.estimate = std::make_unique<CalibrationEstimate>(estimate);
      bin.cost = std::make_unique<CalibrateIMUCostFunction>(*bin.estimate, imuFrames, *bin.frames,
                                                             markerLocals, false, quiet_);
      bins_.push_back(std::move(bin));
    }
  }

  float evaluate(const BtDArray<float>& point) override {
    BtDArray<float> parameters;
    for (int p = 0; p < kCostParameters; ++p) parameters.append(point[p]);
    double sum = 0.0;
    bool matched = false;
    for (Bin& bin : bins_) {
      bin.cost->applyParameters(parameters);
      const BtPoint yaw(0.0f, 0.0f, static_cast<float>(point[kCostParameters] * bin.weight));
      BtRotMatrix& world = bin.estimate->imu_calib.worldPose.rotation;
      world = BtRotationVectorToRotMatrix(yaw) * world;
      const float cost = bin.cost->fastAverageCost();
      bin.last = cost;
      if (cost == FLT_MAX) continue;
      matched = true;
      sum += static_cast<double>(cost) * bin.count;
    }
    return matched ? static_cast<float>(sum / frameCount_) : FLT_MAX;
  }

  // The cost at the point in each of `parts` runs of bins in take order (the
  // average over the run's matched frames; FLT_MAX where none is matched).
  BtDArray<float> partCosts(const BtDArray<float>& point, int parts) {
    evaluate(point);
    BtDArray<float> costs;
    const int count = static_cast<int>(bins_.size());
    for (int r = 0; r < parts; ++r) {
      double sum = 0.0;
      int frames = 0;
      for (int b = count * r / parts; b < count * (r + 1) / parts; ++b) {
        if (bins_[b].last == FLT_MAX) continue;
        sum += static_cast<double>(bins_[b].last) * bins_[b].count;
        frames += bins_[b].count;
      }
      costs.append(frames > 0 ? static_cast<float>(sum / frames) : FLT_MAX);
    }
    return costs;
  }

  // The share of the drift WORLD_POSE is turned by at the first frame
  // (negative: before the frames' mean time).
  double startWeight() const { return startWeight_; }

  // The point of the estimate the cost was made with, without a drift.
  BtDArray<float> origin() const {
    BtDArray<float> point = bins_.front().cost->parameters();
    point.append(0.0f);
    return point;
  }

 private:
  struct Bin {
    double weight = 0.0;
    int count = 0;
    float last = FLT_MAX;  // its cost at the point last evaluated
    std::unique_ptr<MarkerFrames> frames;
    std::unique_ptr<CalibrationEstimate> estimate;
    std::unique_ptr<CalibrateIMUCostFunction> cost;
  };
  std::ostream quiet_;
  int frameCount_;
  double startWeight_ = 0.0;
  std::vector<Bin> bins_;
};

// The estimate with the cost's eight parameters of point applied.
CalibrationEstimate withParameters(const BtDArray<BhIMUFrame>& imuFrames,
                                   const MarkerFrames& frames,
                                   const BtDArray<Vector>& markerLocals,
                                   CalibrationEstimate estimate, const BtDArray<float>& point) {
  std::ostream quiet(nullptr);
  CalibrateIMUCostFunction cost(estimate, imuFrames, frames, markerLocals, false, quiet);
  BtDArray<float> parameters;
  for (int p = 0; p < kCostParameters; ++p) parameters.append(point[p]);
  cost.applyParameters(parameters);
  return estimate;
}

// The larger move of the IMU's time at its first or last frame from a to b.
float endsMove(const BtDArray<BhIMUFrame>& imuFrames, const CalibrationEstimate& a,
               const CalibrationEstimate& b) {
  float move = 0.0f;
  for (const int i : {0, imuFrames.count() - 1}) {
    const auto frame = static_cast<std::int32_t>(imuFrames[i].frame);
    move = std::max(move, std::fabs(imuTimerOf(a).timeOf(frame) - imuTimerOf(b).timeOf(frame)));
  }
  return move;
}

// The passes of each minimisation with the drift free (as a start is
// minimised when the start is decided).
constexpr int kDriftPasses = 10;

// The larger angle by which found's BASE_POSE rotation lies from
// drifting's, or its WORLD_POSE rotation from drifting's turned about its
// vertical by yaw (radians: the drift at the first judged frame).
float startAngleBetween(const CalibrationEstimate& found, const CalibrationEstimate& drifting,
                        double yaw) {
  const BtPoint turn(0.0f, 0.0f, static_cast<float>(yaw));
  const BtRotMatrix world =
      BtRotationVectorToRotMatrix(turn) * drifting.imu_calib.worldPose.rotation;
  return std::max(
      angleBetween(found.imu_calib.basePose.rotation, drifting.imu_calib.basePose.rotation),
      angleBetween(found.imu_calib.worldPose.rotation, world));
}

Moves step(int a, int signA, int b = -1, int signB = 0) {
  Moves moves{};
  moves[static_cast<std::size_t>(a)] += signA;
  if (b >= 0) moves[static_cast<std::size_t>(b)] += signB;
  return moves;
}

}  // namespace

DriftShift driftShift(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                      const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                      BtWorkerPool& pool) {
  DriftShift shift;
  const MarkerFrames frames = spreadFrames(markerFrames, kDriftFrames);
  const int count = frames.count();
  if (count < 2 || imuFrames.isEmpty()) return shift;
  // Each frame's weight along the drift: its time from the frames' mean.
  std::vector<double> weights(static_cast<std::size_t>(count));
  double mean = 0.0;
  for (int k = 0; k < count; ++k) {
    weights[k] = estimate.marker_timer.timeOf(frames[k].frameNumber);
    mean += weights[k] / count;
  }
  for (double& w : weights) w -= mean;
  const auto weight = [&](int coordinate, int k) {
    return coordinate == kDrift ? weights[k] : 1.0;
  };

  // The nine coordinates' Hessian and the drift's gradient, from central
  // differences of the frames' errors.
  FrameErrorSampler sampler(imuFrames, frames, markerLocals, estimate, pool);
  const std::vector<double> centre = sampler.errorsAt(Moves{});
  std::vector<double> hessian(kCoordinates * kCoordinates, 0.0);
  double driftGradient = 0.0;
  std::array<std::vector<double>, kCoordinates> ups, downs;
  for (int a = 0; a < kCoordinates; ++a) {
    ups[a] = sampler.errorsAt(step(a, 1));
    downs[a] = sampler.errorsAt(step(a, -1));
    const std::vector<double>& up = ups[a];
    const std::vector<double>& down = downs[a];
    double second = 0.0;
    for (int k = 0; k < count; ++k) {
      const double w = weight(a, k);
      second += w * w * (up[k] - 2.0 * centre[k] + down[k]);
      if (a == kDrift) driftGradient += w * (up[k] - down[k]) / (2.0 * kSteps[a]);
    }
    hessian[a * kCoordinates + a] = second / (kSteps[a] * kSteps[a]);
  }
  // The mixed elements from two more points per pair, with the single
  // steps' (second order, as the four-point difference).
  for (int a = 0; a < kCoordinates; ++a) {
    for (int b = a + 1; b < kCoordinates; ++b) {
      const std::vector<double> both = sampler.errorsAt(step(a, 1, b, 1));
      const std::vector<double> neither = sampler.errorsAt(step(a, -1, b, -1));
      double mixed = 0.0;
      for (int k = 0; k < count; ++k) {
        mixed += weight(a, k) * weight(b, k) *
                 (both[k] - ups[a][k] - ups[b][k] + 2.0 * centre[k] - downs[a][k] - downs[b][k] +
                  neither[k]);
      }
      const double element = mixed / (2.0 * kSteps[a] * kSteps[b]);
      hessian[a * kCoordinates + b] = element;
      hessian[b * kCoordinates + a] = element;
    }
  }

  // One Newton step from the minimum: the eight parameters' gradient is
  // zero there, the drift's is the data's pull.
  std::vector<double> pull(kCoordinates, 0.0);
  pull[kDrift] = -driftGradient;
  std::vector<double> move;
  if (!solveLinearSystem(hessian, pull, move, kCoordinates)) return shift;

  BtDArray<float> point = sampler.origin();
  for (int p = 0; p < kParameters; ++p) point[p] += static_cast<float>(move[p]);
  const CalibrationEstimate moved = withParameters(imuFrames, frames, markerLocals, estimate, point);
  shift.judged = true;
  shift.angle = std::max(
      angleBetween(estimate.imu_calib.basePose.rotation, moved.imu_calib.basePose.rotation),
      angleBetween(estimate.imu_calib.worldPose.rotation, moved.imu_calib.worldPose.rotation));
  shift.time = endsMove(imuFrames, estimate, moved);
  const double span = weights.back() - weights.front();
  shift.drift = static_cast<float>(move[kDrift] * span);
  shift.startAngle = startAngleBetween(estimate, moved, move[kDrift] * weights.front());
  return shift;
}

struct DriftFreeFit::Minimum {
  DriftingHeadingCost cost;
  BtDArray<float> point;

  Minimum(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
          const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate)
      : cost(imuFrames, frames, markerLocals, estimate), point(cost.origin()) {
    minimizeByPasses(cost, point, kDriftPasses);
  }
};

DriftFreeFit::DriftFreeFit(const BtDArray<BhIMUFrame>& imuFrames,
                           const MarkerFrames& markerFrames,
                           const BtDArray<Vector>& markerLocals,
                           const CalibrationEstimate& estimate)
    : imuFrames_(imuFrames),
      markerLocals_(markerLocals),
      estimate_(estimate),
      frames_(spreadFrames(markerFrames, kDriftFrames)) {}

DriftFreeFit::~DriftFreeFit() = default;

bool DriftFreeFit::enoughFrames() const {
  return frames_.count() >= DriftingHeadingCost::kDriftBins && imuFrames_.count() >= 2;
}

DriftFreeFit::Minimum* DriftFreeFit::minimum() {
  if (!minimised_) {
    minimised_ = true;
    if (enoughFrames()) {
      minimum_ = std::make_unique<Minimum>(imuFrames_, frames_, markerLocals_, estimate_);
    }
  }
  return minimum_.get();
}

DriftStart DriftFreeFit::start() {
  DriftStart start;
  Minimum* const found = minimum();
  if (found == nullptr) return start;
  const CalibrationEstimate drifting =
      withParameters(imuFrames_, frames_, markerLocals_, estimate_, found->point);
  const double drift = found->point[kCostParameters];
  start.judged = true;
  start.angle = startAngleBetween(estimate_, drifting, drift * found->cost.startWeight());
  start.drift = static_cast<float>(drift);
  return start;
}

DriftRateValley DriftFreeFit::rateValley(float streamRate) {
  DriftRateValley valley;
  if (!enoughFrames() || !(streamRate > 0.0f)) return valley;
  // The stream's rate, the IMU's middle frame where the estimate puts it.
  CalibrationEstimate streamStart = estimate_;
  const auto middle = static_cast<std::int32_t>(imuFrames_[imuFrames_.count() / 2].frame);
  const float middleTime = imuTimerOf(estimate_).timeOf(middle);
  streamStart.imu_calib.frameRate = streamRate;
  streamStart.imu_frame_zero_time = 0.0f;
  streamStart.imu_frame_zero_time = middleTime - imuTimerOf(streamStart).timeOf(middle);
  if (!(endsMove(imuFrames_, estimate_, streamStart) >= kDriftRateStart)) return valley;

  Minimum& fromEstimate = *minimum();
  DriftingHeadingCost fromStream(imuFrames_, frames_, markerLocals_, streamStart);
  BtDArray<float> streamEnd = fromStream.origin();
  minimizeByPasses(fromStream, streamEnd, kDriftPasses);
  const CalibrationEstimate streamSide =
      withParameters(imuFrames_, frames_, markerLocals_, streamStart, streamEnd);
  valley.judged = true;
  valley.fromEstimate = fromEstimate.cost.evaluate(fromEstimate.point);
  valley.fromStream = fromStream.evaluate(streamEnd);
  valley.streamRate = streamRate;
  valley.estimateRate = estimate_.imu_calib.frameRate;
  valley.drift = streamEnd[kCostParameters];
  valley.frameRate = streamSide.imu_calib.frameRate;
  valley.time = endsMove(imuFrames_, estimate_, streamSide);
  const BtDArray<float> estimateParts = fromEstimate.cost.partCosts(fromEstimate.point, kFitParts);
  const BtDArray<float> streamParts = fromStream.partCosts(streamEnd, kFitParts);
  for (int r = 0; r < estimateParts.count(); ++r) {
    if (streamParts[r] < estimateParts[r]) ++valley.streamCheaperParts;
  }
  return valley;
}
