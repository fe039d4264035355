#include "app/optical_cost.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <sstream>

#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_rotation.h"
#include "toolkit/numerics/bt_svd.h"

namespace {

constexpr int kMaxPasses = 10;
// Past kMaxPasses, passes go on while one still lowers the cost by more than
// kConvergedShare of it, up to kMaxConvergencePasses in all: a minimum is
// only saved once it is reached.
constexpr int kMaxConvergencePasses = 200;
constexpr int kIterationsPerPass = 20;
constexpr float kPassTolerance = 1e-8f;
constexpr float kInitialTravel = 0.1f;
// The most passes along the curvature directions in one minimisation. A
// valley without a minimum on the take (a turntable's steady turn trades
// time against heading without end, and the IMU slides off the take) lowers
// the cost a little at every such pass; the checks judge where it ends.
// Minimisations that reach a minimum use two to four.
constexpr int kMaxCurvaturePasses = 5;
// The scales of kCurvatureSteps the curvature directions are taken at, in
// turn until a pass along them lowers the cost. An IMU's noisy poses,
// interpolated between its samples, make the cost rough over the fine
// steps; where a time error trades against a turn along a valley that only
// a little sway bends (a turntable), their differences miss the valley's
// direction, and those over steps ten times as long find it. The longer
// steps' directions are taken over at most kLongStepFrames marker frames
// spread over the take (the pass along them over every frame): a direction
// needs no more, and on a long take the differences would cost as much as
// the rest of the minimisation.
constexpr float kCurvatureStepScales[] = {1.0f, 10.0f};
constexpr int kLongStepFrames = 2400;
// The most moves to a cheaper point along the weakest curvature direction
// in one minimisation.
constexpr int kMaxWeakestMoves = 3;
constexpr float kExpansion = 1.5f;
constexpr float kStepLimit = 1000.0f;
// A refinement that has not closed its bracket after this many trials keeps
// its best point (far beyond what a working cost surface needs).
constexpr int kMaxRefinements = 1000;

BtPoint toPoint(const Vector& v) { return BtPoint(v.x, v.y, v.z); }

float squaredLength(const BtPoint& p) { return p.x * p.x + p.y * p.y + p.z * p.z; }

// Rates below 1.0, and rates that are not numbers, become 1.0.
float atLeastOne(float rate) { return rate >= 1.0f ? rate : 1.0f; }

void writeVec3Tag(BtTagWriter& writer, const char* name, const BtPoint& p) {
  const float values[3] = {p.x, p.y, p.z};
  writer.writeVec3(name, values);
}

void writeEstimateRecord(BtTagWriter& writer, const char* name, const CalibrationEstimate& estimate) {
  writer.beginBlock(name);
  writer.beginBlock("imu_calib");
  writeIMUCalibFields(writer, estimate.imu_calib);
  writer.endBlock();
  writeFloatTag(writer, "imu_frame_zero_time", estimate.imu_frame_zero_time);
  writer.beginBlock("marker_timer");
  writeMarkerTimer(writer, estimate.marker_timer);
  writer.endBlock();
  writer.endBlock();
}

bool isZero(const BtDArray<float>& v) {
  for (float x : v) {
    if (x != 0.0f) return false;
  }
  return true;
}

float euclideanLength(const BtDArray<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

}  // namespace

// --- Records ---------------------------------------------------------------------------

void writeFloatTag(BtTagWriter& writer, const BtStr& name, float value) {
  if (value == FLT_MAX) {
    writer.writeTag(name, "MAX");
    return;
  }
  std::ostringstream text;
  text.copyfmt(writer.stream());
  text.width(0);
  text << value;
  writer.writeTag(name, text.str().c_str());
}

void writeMarkerTimer(BtTagWriter& writer, const MarkerTimer& timer) {
  writeFloatTag(writer, "start_time", timer.start_time);
  writeFloatTag(writer, "frame_rate", timer.frame_rate);
}

void writeRotationAngles(BtTagWriter& writer, const BtRotMatrix& rotation) {
  writeVec3Tag(writer, "ANGLES", BtRotMatrixToRotationVector(rotation));
  writeVec3Tag(writer, "x_axis", rotation.row(0));
  writeVec3Tag(writer, "y_axis", rotation.row(1));
  writeVec3Tag(writer, "z_axis", rotation.row(2));
}

void writeMatrixRows(BtTagWriter& writer, const BtRotMatrix& rotation) {
  std::ostream& out = writer.stream();
  for (int r = 0; r < 3; ++r) {
    out << writer.indent().c_str() << rotation(r, 0) << " " << rotation(r, 1) << " "
        << rotation(r, 2) << "\n";
  }
}

namespace {

bool readRotationVectorValue(BhScanner& scanner, BtRotMatrix& rotation) {
  if (!scanner.fetchValue(&globalErrorChain)) return false;
  float v[3];
  if (!scanVec3(scanner.value(), v, &globalErrorChain)) return false;
  scanner.checkValueEnd(&globalErrorChain);
  rotation = BtRotationVectorToRotMatrix(BtPoint(v[0], v[1], v[2]));
  return true;
}

}  // namespace

bool readRotationAngles(BhScanner& scanner, BtRotMatrix& rotation) {
  const BhScanner::Value* current = scanner.currentSection();
  if (current == nullptr) return false;
  if (current->isSingleValue) return readRotationVectorValue(scanner, rotation);
  if (!scanner.enter("ANGLES", &globalErrorChain)) return false;
  // The scanner leaves ANGLES whatever the outcome, so the caller stays at
  // the entry it handed in.
  const bool read = readRotationVectorValue(scanner, rotation);
  scanner.leave();
  return read;
}

// --- Mean marker offset and the cost --------------------------------------------------

OptionalVector meanMarkerOffset(const Pose& bodyPose, const BtDArray<Vector>& markerLocals,
                                MarkerValues<Vector> measured, MarkerValues<bool> visible,
                                bool verbose, std::ostream& log) {
  const int markers = std::min({markerLocals.count(), measured.count(), visible.count()});
  BtPoint sum;
  int seen = 0;
  for (int i = 0; i < markers; ++i) {
    if (!visible[i]) continue;
    const BtPoint predicted =
        bodyPose.rotation.multiplyRowVector(toPoint(markerLocals[i])) + bodyPose.translation;
    const BtPoint actual = toPoint(measured[i]);
    const BtPoint offset = actual - predicted;
    if (verbose) {
      BtTagWriter writer(log);
      writeVec3Tag(writer, "predicted_global", predicted);
      writeVec3Tag(writer, "actual_global", actual);
      writeVec3Tag(writer, "offset", offset);
    }
    sum += offset;
    ++seen;
  }
  if (seen == 0) return std::nullopt;
  const BtPoint mean = sum / static_cast<float>(seen);
  return Vector{mean.x, mean.y, mean.z};
}

void CalibrateIMUCostFunction::AccumulateCostsFunction::operator()(const Pose& /*imuPose*/,
                                                                    const Pose& bodyPose,
                                                                    const MarkerFrameView& frame) {
  ++matched_;
  const BtDArray<Vector>& locals = owner_.markerLocals();
  const OptionalVector offset = meanMarkerOffset(bodyPose, locals, frame.positions, frame.visible,
                                                 owner_.verbose(), owner_.log());
  if (!offset) return;  // nothing visible: the frame adds 0

  // Shifted so that the predicted visible markers share the measured ones'
  // centroid.
  Pose shifted = bodyPose;
  shifted.translation += toPoint(*offset);
  const int markers = std::min({locals.count(), frame.positions.count(), frame.visible.count()});
  float frameSum = 0.0f;
  for (int i = 0; i < markers; ++i) {
    if (!frame.visible[i]) continue;
    const BtPoint predicted =
        shifted.rotation.multiplyRowVector(toPoint(locals[i])) + shifted.translation;
    frameSum += squaredLength(predicted - toPoint(frame.positions[i]));
  }
  if (owner_.verbose()) {
    owner_.log() << "frame " << frame.frameNumber << " error: " << frameSum << "\n";
  }
  *sum_ += frameSum;
}

CalibrateIMUCostFunction::CalibrateIMUCostFunction(CalibrationEstimate& estimate,
                                                   const BtDArray<BhIMUFrame>& imuFrames,
                                                   const MarkerFrames& markerFrames,
                                                   const BtDArray<Vector>& markerLocals,
                                                   bool verbose, std::ostream& log)
    : estimate_(&estimate),
      imuFrames_(imuFrames),
      markerFrames_(markerFrames),
      markerLocals_(markerLocals),
      verbose_(verbose),
      log_(&log) {
  parameters_ = parametersFromEstimate();
}

BtDArray<float> CalibrateIMUCostFunction::parametersFromEstimate() const {
  const BhIMUCalibData::Calibration& calib = estimate_->imu_calib;
  const BtPoint world = BtRotMatrixToRotationVector(calib.worldPose.rotation);
  const BtPoint base = BtRotMatrixToRotationVector(calib.basePose.rotation);
  BtDArray<float> parameters;
  parameters.setSize(kCostParameters);
  for (int i = 0; i < 3; ++i) {
    parameters[i] = world[i];
    parameters[3 + i] = base[i];
  }
  parameters[6] = estimate_->imu_frame_zero_time;
  parameters[7] = calib.frameRate;
  return parameters;
}

void CalibrateIMUCostFunction::applyParameters(const BtDArray<float>& p) {
  BhIMUCalibData::Calibration& calib = estimate_->imu_calib;
  if (p.count() >= kCostParameters) {
    calib.worldPose.rotation = BtRotationVectorToRotMatrix(BtPoint(p[0], p[1], p[2]));
    calib.basePose.rotation = BtRotationVectorToRotMatrix(BtPoint(p[3], p[4], p[5]));
    estimate_->imu_frame_zero_time = p[6];
    calib.frameRate = atLeastOne(p[7]);
  }
  estimate_->marker_timer.frame_rate = atLeastOne(estimate_->marker_timer.frame_rate);
}

MarkerCostEvaluator& CalibrateIMUCostFunction::evaluator() {
  if (!evaluator_) {
    evaluator_ = std::make_unique<MarkerCostEvaluator>(imuFrames_, markerFrames_, markerLocals_,
                                                       btWorkerThreadCount());
  }
  return *evaluator_;
}

float CalibrateIMUCostFunction::fastAverageCost() {
  const IMUTimer imuTimer = imuTimerOf(*estimate_);
  const BhIMUCalibData::Calibration& calibration = estimate_->imu_calib;
  const MarkerTimer& markerTimer = estimate_->marker_timer;
  if (const std::optional<RecentCosts::Cost> kept =
          recent_.find(calibration, imuTimer, markerTimer)) {
    matched_ = kept->matched;
    return kept->average;
  }
  MarkerCostEvaluator& fast = evaluator();
  const RecentCosts::Cost cost{fast.averageCost(calibration, imuTimer, markerTimer),
                               fast.matchedFrameCount()};
  recent_.keep(calibration, imuTimer, markerTimer, cost);
  matched_ = cost.matched;
  return cost.average;
}

float CalibrateIMUCostFunction::evaluate(const BtDArray<float>& point) {
  applyParameters(point);
  return averageMarkerCost(*this);
}

IMUTimer imuTimerOf(const CalibrationEstimate& estimate) {
  return IMUTimer{estimate.imu_frame_zero_time, estimate.imu_calib.frameRate,
                  estimate.imu_zero_frame};
}

FrameNumberSpan frameNumberSpan(const BtDArray<BhIMUFrame>& imuFrames) {
  FrameNumberSpan span{imuFrames[0].frame, imuFrames[0].frame};
  for (const BhIMUFrame& frame : imuFrames) {
    span.earliest = std::min<std::int64_t>(span.earliest, frame.frame);
    span.latest = std::max<std::int64_t>(span.latest, frame.frame);
  }
  return span;
}

float averageMarkerCost(CalibrateIMUCostFunction& cost) {
  const CalibrationEstimate& estimate = cost.estimate();
  const IMUTimer imuTimer = imuTimerOf(estimate);
  if (!cost.verbose()) return cost.fastAverageCost();
  float sum = 0.0f;
  CalibrateIMUCostFunction::AccumulateCostsFunction accumulate(cost, &sum);
  matchFrames(cost.imuFrames(), cost.markerFrames(), estimate.imu_calib, imuTimer,
              estimate.marker_timer, accumulate, cost.verbose(), cost.log());
  const int frames = cost.markerFrames().count();
  // A trial that pairs no marker frame explains nothing: it must not look
  // like a perfect fit.
  const float average =
      frames > 0 && accumulate.matched() > 0 ? sum / static_cast<float>(frames) : FLT_MAX;
  if (cost.verbose()) {
    BtTagWriter writer(cost.log());
    writeFloatTag(writer, "avg_marker_cost", average);
  }
  return average;
}

float estimateCost(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                   const BtDArray<Vector>& markerLocals, CalibrationEstimate estimate, bool verbose,
                   std::ostream& log) {
  CalibrateIMUCostFunction cost(estimate, imuFrames, markerFrames, markerLocals, verbose, log);
  return averageMarkerCost(cost);
}

// --- Line search -----------------------------------------------------------------------

PowellMinimizer::PowellMinimizer(int n, float minimum, std::ostream& logStream)
    : minimumTravel(minimum), log(&logStream) {
  point.setSize(n);
  travel.setSize(n, kInitialTravel);
  directions.setSize(n);
  for (BtDArray<float>& direction : directions) direction.setSize(n);
  startPoint.setSize(n);
}

namespace {

// One bracketing line search; see lineSearch.
class LineSearch {
 public:
  LineSearch(PowellMinimizer& minimizer, BtDArray<float>& base, const BtDArray<float>& direction,
             PowellCost& cost)
      : minimizer_(minimizer), base_(base), direction_(direction), cost_(cost) {}

  bool run(float& error, float& step) {
    const float initial = std::fabs(step);
    if (direction_.count() != base_.count() || isZero(direction_) || !(initial > 0.0f) ||
        !std::isfinite(initial)) {
      return fail(error, step);
    }
    best_ = 0.0f;
    bestError_ = error;
    right_ = left_ = 0.0f;
    rightError_ = leftError_ = error;
    if (!expandForward(initial) || !expandBackward(initial)) return fail(error, step);
    refine();
    for (int i = 0; i < base_.count(); ++i) base_[i] += best_ * direction_[i];
    error = bestError_;
    step = best_;
    cost_.lineSearchSucceeded(error);
    return true;
  }

 private:
  float evaluateAt(float t) {
    BtDArray<float>& point = minimizer_.point;
    if (point.count() != base_.count()) point.setSize(base_.count());
    for (int i = 0; i < base_.count(); ++i) point[i] = base_[i] + t * direction_[i];
    return cost_.evaluate(point);
  }

  bool fail(float& error, float& step) {
    error = cost_.evaluate(base_);
    step = 0.0f;
    return false;
  }

  // Steps forward until the error rises past an improvement. False when no
  // rise is found within the step limit (an error that is not a number never
  // counts as a rise there).
  bool expandForward(float initial) {
    float t = initial;
    for (;;) {
      const float e = evaluateAt(t);
      if (t > kStepLimit && !(e > bestError_)) return false;
      if (e > bestError_) {
        right_ = t;
        rightError_ = e;
      } else if (e < bestError_) {
        left_ = best_;
        leftError_ = bestError_;
        best_ = t;
        bestError_ = e;
      }
      t *= kExpansion;
      if (best_ < right_ && bestError_ < rightError_) return true;
    }
  }

  // The same backwards, until a left bracket exists (at once when the forward
  // expansion made one).
  bool expandBackward(float initial) {
    float t = -initial;
    while (!(left_ < best_ && bestError_ < leftError_)) {
      const float e = evaluateAt(t);
      if (t < -kStepLimit && !(e > bestError_)) return false;
      if (e > bestError_) {
        left_ = t;
        leftError_ = e;
      } else if (e < bestError_) {
        right_ = best_;
        rightError_ = bestError_;
        best_ = t;
        bestError_ = e;
      }
      t *= kExpansion;
    }
    return true;
  }

  // Parabolic steps inside the bracket (left_, right_) around best_.
  void refine() {
    const float tolerance = minimizer_.settings.tolerance;
    for (int trial = 0; trial < kMaxRefinements && right_ - left_ > tolerance; ++trial) {
      const float a = right_ - best_;
      const float c = left_ - best_;
      const float numerator = a * a * (leftError_ - bestError_) - c * c * (rightError_ - bestError_);
      const float denominator = 2.0f * (a * (leftError_ - bestError_) - c * (rightError_ - bestError_));
      float t = best_ + numerator / denominator;
      if (t >= best_ && t - best_ < a / 10.0f) {
        reportPush();
        t = best_ + a / 10.0f;
      }
      if (t < best_ && best_ - t < (best_ - left_) / 10.0f) {
        reportPush();
        t = best_ - (best_ - left_) / 10.0f;
      }
      // A vertex outside the open bracket (rounding, or errors that are not
      // numbers) would not narrow it: keep the best point.
      if (!(t > left_ && t < right_)) return;
      const float e = evaluateAt(t);
      if (e < bestError_) {
        bestError_ = e;
        best_ = t;
        return;
      }
      if (e == bestError_) return;
      // A worse trial (or one that is not a number) narrows the bracket.
      if (best_ < t) {
        right_ = t;
        rightError_ = e;
      } else {
        left_ = t;
        leftError_ = e;
      }
    }
  }

  void reportPush() {
    if (minimizer_.settings.verbose) {
      *minimizer_.log << "Adjusting change in the step so it isn't too small.\n";
    }
  }

  PowellMinimizer& minimizer_;
  BtDArray<float>& base_;
  const BtDArray<float>& direction_;
  PowellCost& cost_;
  float best_ = 0.0f;
  float bestError_ = 0.0f;
  float right_ = 0.0f;
  float rightError_ = 0.0f;
  float left_ = 0.0f;
  float leftError_ = 0.0f;
};

}  // namespace

bool lineSearch(PowellMinimizer& minimizer, float& error, float& step, BtDArray<float>& base,
                const BtDArray<float>& direction, PowellCost& cost) {
  return LineSearch(minimizer, base, direction, cost).run(error, step);
}

// --- Powell ----------------------------------------------------------------------------

namespace {

// Powell's iterations from x along the minimizer's directions and travels as
// they stand (see powellPass).
float powellIterations(PowellMinimizer& minimizer, BtDArray<float>& x, PowellCost& cost) {
  const int n = x.count();
  const PowellSettings& settings = minimizer.settings;
  std::ostream& log = *minimizer.log;
  float error = cost.evaluate(x);
  if (settings.verbose) log << "Starting error = " << error << "\n";
  if (settings.maxIterations < 0 || n == 0) return error;

  for (int k = 0;;) {
    if (settings.verbose) log << "powell: current_error=" << error << "\n";
    minimizer.startPoint = x;

    float maxTravel = 0.0f;
    int maxIndex = -1;
    for (int i = 0; i < n; ++i) {
      float step = minimizer.travel[i];
      if (!lineSearch(minimizer, error, step, x, minimizer.directions[i], cost)) {
        minimizer.travel[i] = minimizer.minimumTravel;
        if (settings.verbose) log << "No minimum found for direction " << i << ".";
        continue;
      }
      minimizer.travel[i] = std::max(std::fabs(step), minimizer.minimumTravel);
      if (settings.verbose) log << "Direction " << i << " travel = " << step << "\n";
      if (minimizer.travel[i] > maxTravel) {
        maxTravel = minimizer.travel[i];
        maxIndex = i;
      }
    }
    if (settings.verbose) log << "max travel = " << maxTravel << "\n";
    if (settings.tolerance > maxTravel || maxIndex < 0) break;

    // The direction of largest travel gives way to this iteration's
    // displacement.
    for (int i = maxIndex; i + 1 < n; ++i) {
      minimizer.directions[i] = minimizer.directions[i + 1];
      minimizer.travel[i] = minimizer.travel[i + 1];
    }
    BtDArray<float>& newest = minimizer.directions[n - 1];
    for (int i = 0; i < n; ++i) newest[i] = x[i] - minimizer.startPoint[i];
    const float displacement = euclideanLength(newest);
    if (!(displacement >= settings.tolerance)) break;
    for (float& element : newest) element /= displacement;
    float step = displacement;
    lineSearch(minimizer, error, step, x, newest, cost);
    minimizer.travel[n - 1] = std::max(std::fabs(step), minimizer.minimumTravel);
    if (settings.verbose) log << "Final travel = " << step << "\n";

    ++k;
    if (settings.maxIterations != 0 && k >= settings.maxIterations) break;
  }
  return error;
}

// The cost's principal curvature directions at x, strongest first: the
// unit eigenvectors of its Hessian taken by central differences, each
// parameter stepped by stepScale times its kCurvatureSteps entry (and so
// measured in those units, which keeps the matrix well scaled; element i of
// a direction is in units of kCurvatureSteps[i]). Absent when a cost is not
// a finite number or the decomposition fails. Leaves the cost evaluated at
// x.
std::optional<BtDArray<BtDArray<float>>> curvatureDirections(const BtDArray<float>& x,
                                                             float stepScale, PowellCost& cost) {
  const int n = x.count();
  if (n != kCostParameters) return std::nullopt;
  BtDArray<float> point = x;
  const auto costAt = [&](int i, float si, int j, float sj) {
    point = x;
    point[i] += si * stepScale * kCurvatureSteps[i];
    point[j] += sj * stepScale * kCurvatureSteps[j];
    return static_cast<double>(cost.evaluate(point));
  };
  const double centre = cost.evaluate(x);
  BtFloatMatrix hessian(n, n);
  for (int i = 0; i < n; ++i) {
    hessian(i, i) = static_cast<float>(costAt(i, 1.0f, i, 0.0f) - 2.0 * centre +
                                       costAt(i, -1.0f, i, 0.0f));
    for (int j = i + 1; j < n; ++j) {
      const double mixed = (costAt(i, 1.0f, j, 1.0f) - costAt(i, 1.0f, j, -1.0f) -
                            costAt(i, -1.0f, j, 1.0f) + costAt(i, -1.0f, j, -1.0f)) /
                           4.0;
      hessian(i, j) = hessian(j, i) = static_cast<float>(mixed);
    }
  }
  cost.evaluate(x);
  BtSvd svd;
  if (!hessian.isFinite() || !computeSvd(svd, hessian, true, false, true)) return std::nullopt;
  // A symmetric matrix's right singular vectors are its eigenvectors.
  BtDArray<BtDArray<float>> directions;
  directions.setSize(n);
  for (int d = 0; d < n; ++d) {
    directions[d].initSize(n, 0.0f);
    for (int i = 0; i < n; ++i) directions[d][i] = svd.V(i, d);
  }
  return directions;
}

// Sets the minimizer's directions to principal curvature directions
// (curvatureDirections), mapped back to parameter units and normalised;
// travels kInitialTravel. Being conjugate, they follow a narrow valley that
// runs across the unit directions. False, directions unchanged, when a
// direction has no finite length.
bool setCurvatureDirections(PowellMinimizer& minimizer,
                            const BtDArray<BtDArray<float>>& eigenvectors) {
  BtDArray<BtDArray<float>> directions = eigenvectors;
  for (BtDArray<float>& direction : directions) {
    double length = 0.0;
    for (int i = 0; i < direction.count(); ++i) {
      const double element = static_cast<double>(direction[i]) * kCurvatureSteps[i];
      length += element * element;
    }
    length = std::sqrt(length);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    for (int i = 0; i < direction.count(); ++i) {
      direction[i] = static_cast<float>(static_cast<double>(direction[i]) * kCurvatureSteps[i] /
                                        length);
    }
  }
  minimizer.directions = directions;
  minimizer.travel.initSize(directions.count(), kInitialTravel);
  return true;
}

// The cost over a point offset from an origin along a set of directions:
// the parameters are the offsets' coefficients.
class OffsetCost : public PowellCost {
 public:
  OffsetCost(PowellCost& cost, const BtDArray<float>& origin,
             const BtDArray<BtDArray<float>>& directions)
      : cost_(cost), origin_(origin), directions_(directions) {}
  BtDArray<float> pointOf(const BtDArray<float>& coefficients) const {
    BtDArray<float> point = origin_;
    for (int d = 0; d < directions_.count(); ++d) {
      for (int i = 0; i < point.count(); ++i) point[i] += coefficients[d] * directions_[d][i];
    }
    return point;
  }
  float evaluate(const BtDArray<float>& coefficients) override {
    return cost_.evaluate(pointOf(coefficients));
  }

 private:
  PowellCost& cost_;
  const BtDArray<float>& origin_;
  const BtDArray<BtDArray<float>>& directions_;
};

// How many times the step of a parameter move reaches the tolerance: its
// largest share of kToleranceAngle in WORLD_POSE's or BASE_POSE's rotation
// vector, or of kToleranceTime in the IMU's time at its first or last frame
// (the zero time's move less the rate's over the frames from the zero
// frame).
float toleranceReach(const BtDArray<float>& move, const BtDArray<float>& x,
                     const BtDArray<BhIMUFrame>& imuFrames, std::int32_t zeroFrame) {
  const auto length3 = [&](int first) {
    return std::sqrt(move[first] * move[first] + move[first + 1] * move[first + 1] +
                     move[first + 2] * move[first + 2]);
  };
  float reach = std::max(length3(0), length3(3)) / kToleranceAngle;
  const float rate = atLeastOne(x[7]);
  for (const int i : {0, imuFrames.count() - 1}) {
    const auto frames =
        static_cast<float>(static_cast<std::int32_t>(imuFrames[i].frame) - zeroFrame);
    reach = std::max(reach, std::fabs(move[6] - frames / (rate * rate) * move[7]) / kToleranceTime);
  }
  return reach;
}

}  // namespace

std::optional<BtDArray<float>> cheaperAlongWeakestDirection(
    const BtDArray<BhIMUFrame>& imuFrames, std::int32_t zeroFrame, const BtDArray<float>& x,
    const BtDArray<BtDArray<float>>& curvature, CalibrateIMUCostFunction& cost,
    PowellCost& probeCost) {
  if (imuFrames.isEmpty() || curvature.count() != kCostParameters) return std::nullopt;
  // A cost and its average over the frames it matches.
  struct Costs {
    float all = FLT_MAX;
    double perMatched = DBL_MAX;
  };
  const auto costsAt = [&](const BtDArray<float>& point) {
    Costs costs;
    costs.all = cost.evaluate(point);
    const int matched = cost.matchedFrameCount();
    if (matched > 0 && costs.all != FLT_MAX) {
      costs.perMatched = static_cast<double>(costs.all) * cost.markerFrames().count() / matched;
    }
    return costs;
  };
  const Costs here = costsAt(x);
  if (!(here.all < FLT_MAX) || !std::isfinite(here.all)) return std::nullopt;
  // In parameter units: a unit eigenvector's step.
  BtDArray<BtDArray<float>> steps = curvature;
  for (BtDArray<float>& direction : steps) {
    for (int i = 0; i < kCostParameters; ++i) direction[i] *= kCurvatureSteps[i];
  }
  const BtDArray<float> weakest = steps[kCostParameters - 1];
  const float reach = toleranceReach(weakest, x, imuFrames, zeroFrame);
  if (!(reach > 0.0f) || !std::isfinite(reach)) return std::nullopt;
  BtDArray<BtDArray<float>> others = steps;
  others.setSize(kCostParameters - 1);
  std::optional<BtDArray<float>> cheapest;
  Costs cheapestCosts = here;
  const auto lower = [](float a, float b) { return b - a > kConvergedShare * std::fabs(b); };
  for (const float sign : {-1.0f, 1.0f}) {
    BtDArray<float> end = x;
    for (int i = 0; i < kCostParameters; ++i) end[i] += sign / reach * weakest[i];
    // The other directions settled by one line search each: being
    // conjugate, they reach the bottom of a quadratic cost that way.
    OffsetCost settle(probeCost, end, others);
    BtDArray<float> coefficients;
    coefficients.initSize(kCostParameters - 1, 0.0f);
    std::ostream quiet(nullptr);
    PowellMinimizer settler(kCostParameters - 1, minimumTravel, quiet);
    settler.settings.maxIterations = 1;
    settler.settings.tolerance = kPassTolerance;
    powellPass(settler, coefficients, settle);
    const BtDArray<float> settled = settle.pointOf(coefficients);
    // Cheaper over every frame and over the frames it matches: an end the
    // IMU slid off the take along is not.
    const Costs settledCosts = costsAt(settled);
    if (lower(settledCosts.all, here.all) &&
        lower(static_cast<float>(settledCosts.perMatched), static_cast<float>(here.perMatched)) &&
        settledCosts.all < cheapestCosts.all) {
      cheapest = settled;
      cheapestCosts = settledCosts;
    }
  }
  cost.evaluate(x);
  return cheapest;
}

float powellPass(PowellMinimizer& minimizer, BtDArray<float>& x, PowellCost& cost) {
  const int n = x.count();
  minimizer.travel.initSize(n, kInitialTravel);
  minimizer.directions.setSize(n);
  for (int i = 0; i < n; ++i) {
    minimizer.directions[i].initSize(n, 0.0f);
    minimizer.directions[i][i] = 1.0f;
  }
  return powellIterations(minimizer, x, cost);
}

float minimizePowell(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                     const BtDArray<Vector>& markerLocals, CalibrationEstimate& estimate,
                     std::ostream& out) {
  CalibrateIMUCostFunction cost(estimate, imuFrames, markerFrames, markerLocals, false, out);
  BtDArray<float>& x = cost.parameters();
  PowellMinimizer minimizer(kCostParameters, minimumTravel, out);
  BtTagWriter writer(out);

  writeEstimateRecord(writer, "estimate", estimate);
  cost.applyParameters(x);
  float previous = averageMarkerCost(cost);
  writeFloatTag(writer, "estimate cost", previous);

  minimizer.settings.maxIterations = kIterationsPerPass;
  minimizer.settings.tolerance = kPassTolerance;
  // The cost the longer steps' directions are taken over: over frames
  // spread over a take of more than kLongStepFrames, else the take's own.
  const bool spreadOut = markerFrames.count() > kLongStepFrames;
  const MarkerFrames longStepFrames =
      spreadOut ? spreadFrames(markerFrames, kLongStepFrames) : MarkerFrames();
  CalibrationEstimate longStepEstimate = estimate;
  std::ostream quiet(nullptr);
  CalibrateIMUCostFunction spreadCost(longStepEstimate, imuFrames, longStepFrames, markerLocals,
                                      false, quiet);
  PowellCost& longStepCost = spreadOut ? static_cast<PowellCost&>(spreadCost) : cost;
  int curvaturePasses = 0;
  int weakestMoves = 0;
  for (int pass = 0; pass < kMaxConvergencePasses; ++pass) {
    powellPass(minimizer, x, cost);
    cost.applyParameters(x);
    const float passCost = averageMarkerCost(cost);
    writeFloatTag(writer, "cost", passCost);
    const bool converged = !(previous - passCost > kConvergedShare * std::fabs(previous));
    const bool repeated = passCost == previous;
    previous = passCost;
    if (!repeated && !(pass + 1 >= kMaxPasses && converged)) continue;
    // Where the passes along the unit directions end, one more searches
    // along the principal curvature directions; the passes go on from it
    // only when it lowers the cost by more than kConvergedShare, and else
    // end where they were.
    if (++pass >= kMaxConvergencePasses || ++curvaturePasses > kMaxCurvaturePasses) break;
    const BtDArray<float> reached = x;
    std::optional<float> curvedCost;
    std::optional<BtDArray<BtDArray<float>>> longStepCurvature;
    for (const float stepScale : kCurvatureStepScales) {
      const std::optional<BtDArray<BtDArray<float>>> curvature =
          curvatureDirections(x, stepScale, stepScale == 1.0f ? cost : longStepCost);
      if (!curvature || !setCurvatureDirections(minimizer, *curvature)) continue;
      if (stepScale != 1.0f) longStepCurvature = curvature;
      powellIterations(minimizer, x, cost);
      cost.applyParameters(x);
      const float lowered = averageMarkerCost(cost);
      if (previous - lowered > kConvergedShare * std::fabs(previous)) {
        curvedCost = lowered;
        break;
      }
      x = reached;
      cost.applyParameters(x);
    }
    if (curvedCost) {
      writeFloatTag(writer, "cost", *curvedCost);
      previous = *curvedCost;
      continue;
    }
    // Reached: unless a point as far as the tolerance along the direction
    // the cost pins least is cheaper, the passes end here.
    if (!longStepCurvature || ++weakestMoves > kMaxWeakestMoves) break;
    const std::optional<BtDArray<float>> cheaper = cheaperAlongWeakestDirection(
        imuFrames, estimate.imu_zero_frame, x, *longStepCurvature, cost, longStepCost);
    if (!cheaper) break;
    x = *cheaper;
    cost.applyParameters(x);
    previous = averageMarkerCost(cost);
    writeFloatTag(writer, "cost", previous);
    curvaturePasses = 0;
  }

  writeEstimateRecord(writer, "result", estimate);
  cost.applyParameters(x);
  return averageMarkerCost(cost);
}
