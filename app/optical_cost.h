#pragma once

// The optical calibration of one IMU: the average marker cost, the line
// search and Powell's minimiser, and the records they write.
//
// The cost. For every marker frame that the frame matcher pairs with the IMU
// frames, the body pose predicted from the IMU under the estimate places the
// body's markers (local positions) in the world; the prediction is shifted by
// its mean offset from the visible measured markers (so that translations do
// not count), and the squared distances of the visible markers are summed.
// The sum over frames is divided by the number of ALL marker frames, matched
// or not. Without marker frames, or when no marker frame is matched, the cost
// is FLT_MAX (nothing is explained).
//
// Without verbose records the cost is computed by a MarkerCostEvaluator
// (marker_cost.h), made at the cost object's first evaluation and kept for
// its life: the same value, bit for bit, as the frame matcher's walk, which
// computes it when records are asked for.
//
// The parameter vector (`BtDArray<float>` of 8):
//   0-2  rotation vector of WORLD_POSE's rotation
//   3-5  rotation vector of BASE_POSE's rotation
//   6    imu_frame_zero_time
//   7    FRAME_RATE (raised to 1.0 when below 1.0 or not a number)
// Applying a vector also raises the marker frame rate to 1.0 when it is below
// 1.0 or not a number. Translations, MAG, TIME_OFFSET and the marker start
// time are never changed here.
//
// The line search brackets the minimum along a direction (expansion by 1.5,
// failing when no rise is found within a step of magnitude 1000), then
// refines it by parabolas until the bracket is no wider than the tolerance.
// Powell's method runs line searches along a set of directions, replacing the
// direction of largest travel by each iteration's displacement. Every loop is
// bounded, also for a zero step, a zero direction or a cost that is not a
// number: such a search fails and leaves the point where it was.
//
// Records of `minimizePowell` (tag/value text on the given stream, numbers in
// the stream's current format, FLT_MAX as "MAX"):
//   estimate {                 the estimate as passed in
//     imu_calib {
//       (writeIMUCalibFields)
//     }
//     imu_frame_zero_time: v
//     marker_timer {
//       start_time: v
//       frame_rate: v
//     }
//   }
//   estimate cost: c
//   cost: c                    once per pass. Where the passes along the
//                              unit directions would stop (the cost
//                              repeats; past the tenth, a pass lowers it by
//                              no more than 1e-5 of it), one pass along the
//                              cost's principal curvature directions (the
//                              eigenvectors of its Hessian, by central
//                              differences; when a pass along them does not
//                              lower the cost, one along those taken over
//                              steps ten times as long and at most 2,400
//                              marker frames spread over the take) follows:
//                              when it lowers the cost by more than 1e-5 of
//                              it, its line is written and the passes go on
//                              from there; otherwise they stop where they
//                              were (a narrow valley across the unit
//                              directions, as when a time error trades
//                              against a turn, holds the unit directions on
//                              its slope short of the minimum, and only a
//                              minimum is saved). At most five passes along
//                              the curvature directions (a valley without a
//                              minimum on the take, as a turntable's, would
//                              lower the cost a little at each), 200 in all.
//                              Where the passes stop because the curvature
//                              pass did not lower the cost, the cost may
//                              still be lower farther along the direction it
//                              pins least: a point as far as the tolerance
//                              along it (cheaperAlongWeakestDirection) that
//                              costs less by more than 1e-5 of the cost is
//                              moved to, its cost written as a line, and the
//                              passes go on from there, with five curvature
//                              passes again (at most three such moves).
//   result { as estimate }     the minimised estimate

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>

#include "app/frame_matcher.h"
#include "app/marker_cost.h"
#include "app/marker_data.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bh_scanner.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/numerics/bt_geometry.h"

// The working estimate of one IMU. Its IMU clock starts at the IMU's first
// frame (imu_zero_frame, its number), so that times stay exact in single
// precision also for frame numbers in the millions.
struct CalibrationEstimate {
  BhIMUCalibData::Calibration imu_calib;
  float imu_frame_zero_time = 0.0f;  // time of IMU frame imu_zero_frame on the marker clock
  std::int32_t imu_zero_frame = 0;
  MarkerTimer marker_timer;
};

// The estimate's IMU timer: {imu_frame_zero_time, FRAME_RATE, imu_zero_frame}.
IMUTimer imuTimerOf(const CalibrationEstimate& estimate);

// The IMU's earliest and latest frame numbers (imuFrames not empty). The
// data's lines may stray from their order: a last line carrying an early
// frame number, taken for the IMU's end, made an IMU that covers a walk look
// as if it had stopped after 3 s, and its start was refused as one the data
// cannot decide.
struct FrameNumberSpan {
  std::int64_t earliest;
  std::int64_t latest;
};
FrameNumberSpan frameNumberSpan(const BtDArray<BhIMUFrame>& imuFrames);

using OptionalVector = std::optional<Vector>;

// The travel a direction keeps at least (the optical minimiser's tolerance).
inline constexpr float minimumTravel = 1e-8f;
// The share of the cost by which a pass of the minimisation must lower it
// to go on: costs closer than that are one minimum, reached.
inline constexpr float kConvergedShare = 1e-5f;

// What a minimisation minimises: evaluate applies a point and returns its
// cost. lineSearchSucceeded is told the new error after every successful line
// search.
class PowellCost {
 public:
  virtual float evaluate(const BtDArray<float>& point) = 0;
  virtual void lineSearchSucceeded(float error) { (void)error; }

 protected:
  PowellCost() = default;
  PowellCost(const PowellCost&) = default;
  PowellCost& operator=(const PowellCost&) = default;
  ~PowellCost() = default;
};

// maxIterations: 0 no limit, negative skips the iterations.
struct PowellSettings {
  int maxIterations = 0;
  float tolerance = 1e-4f;
  bool verbose = false;
};

// The working state of a minimisation over n parameters.
struct PowellMinimizer {
  PowellMinimizer(int n, float minimumTravel, std::ostream& log = std::cerr);

  BtDArray<float> point;       // the line search's trial point
  BtDArray<float> travel;      // last travel per direction slot (next initial step)
  BtDArray<BtDArray<float>> directions;
  BtDArray<float> startPoint;  // the point at the start of the current iteration
  PowellSettings settings;
  float minimumTravel;
  std::ostream* log;           // verbose lines
};

// Along direction from base. On entry error is the cost at base and step the
// initial step (its magnitude is used). On success base has moved to the
// minimum, error is the cost there and step the distance moved (in units of
// the direction). On failure base is unchanged, error is the cost at base
// (evaluated again) and step is 0.
bool lineSearch(PowellMinimizer& minimizer, float& error, float& step, BtDArray<float>& base,
                const BtDArray<float>& direction, PowellCost& cost);

// One pass: directions reset to the unit vectors with travels 0.1, x
// evaluated, then iterations until the largest travel or the displacement of
// an iteration is below the tolerance, or maxIterations is reached. Returns
// the error at x.
float powellPass(PowellMinimizer& minimizer, BtDArray<float>& x, PowellCost& cost);

// The cost object of one IMU. Holds references only: the caller owns frames,
// markers and estimate.
class CalibrateIMUCostFunction final : public PowellCost {
 public:
  // Adds each matched frame's error to *sum and counts the matched frames.
  class AccumulateCostsFunction : public FrameMatcher::MatchedFrameFunction<MarkerFrameView> {
   public:
    AccumulateCostsFunction(const CalibrateIMUCostFunction& owner, float* sum)
        : owner_(owner), sum_(sum) {}
    // imuPose is not used.
    void operator()(const Pose& imuPose, const Pose& bodyPose,
                    const MarkerFrameView& frame) override;
    int matched() const { return matched_; }

   private:
    const CalibrateIMUCostFunction& owner_;
    float* sum_;
    int matched_ = 0;
  };

  CalibrateIMUCostFunction(CalibrationEstimate& estimate, const BtDArray<BhIMUFrame>& imuFrames,
                           const MarkerFrames& markerFrames,
                           const BtDArray<Vector>& markerLocals, bool verbose,
                           std::ostream& log = std::cerr);
  // Would keep a reference to the temporary MarkerFrames made from them.
  CalibrateIMUCostFunction(CalibrationEstimate& estimate, const BtDArray<BhIMUFrame>& imuFrames,
                           const BtDArray<MarkerFrame>& markerFrames,
                           const BtDArray<Vector>& markerLocals, bool verbose,
                           std::ostream& log = std::cerr) = delete;

  // The parameter vector of the estimate as it stands.
  BtDArray<float> parametersFromEstimate() const;
  // Writes an 8-element vector into the estimate (see above).
  void applyParameters(const BtDArray<float>& parameters);
  // applyParameters, then averageMarkerCost.
  float evaluate(const BtDArray<float>& point) override;

  BtDArray<float>& parameters() { return parameters_; }
  CalibrationEstimate& estimate() const { return *estimate_; }
  const BtDArray<BhIMUFrame>& imuFrames() const { return imuFrames_; }
  const MarkerFrames& markerFrames() const { return markerFrames_; }
  const BtDArray<Vector>& markerLocals() const { return markerLocals_; }
  bool verbose() const { return verbose_; }
  std::ostream& log() const { return *log_; }
  // The fast evaluator of the cost, made at the first call (with
  // btWorkerThreadCount() threads).
  MarkerCostEvaluator& evaluator();
  // The estimate's cost as it stands, by the evaluator, or as kept from one
  // of the last evaluations of the same inputs (RecentCosts); and the
  // number of marker frames it matched.
  float fastAverageCost();
  int matchedFrameCount() const { return matched_; }

 private:
  BtDArray<float> parameters_;
  CalibrationEstimate* estimate_;
  const BtDArray<BhIMUFrame>& imuFrames_;
  const MarkerFrames& markerFrames_;
  const BtDArray<Vector>& markerLocals_;
  bool verbose_;
  std::ostream* log_;
  std::unique_ptr<MarkerCostEvaluator> evaluator_;
  RecentCosts recent_;
  int matched_ = 0;
};

// The cost's parameters: the world and base rotation vectors (radians), the
// IMU's zero time (seconds) and its frame rate (Hz); and the steps by which
// each is moved where the cost's curvature is taken by differences.
inline constexpr int kCostParameters = 8;
inline constexpr float kCurvatureSteps[kCostParameters] = {2e-3f, 2e-3f, 2e-3f, 2e-3f,
                                                           2e-3f, 2e-3f, 1e-3f, 1e-2f};

// The tolerance a calibration is judged by: a turn of its BASE_POSE or
// WORLD_POSE rotation (radians, 10°), or a move of the IMU's time at its
// first or last frame (seconds). A result farther from the truth is wrong.
inline constexpr float kToleranceAngle = 0.174533f;
inline constexpr float kToleranceTime = 0.05f;

// A point that costs less than x, found along the direction the cost pins
// least, or absent. A minimum the passes reach may be one of several along
// a direction the data pin only loosely (an IMU spinning fast, its time
// traded against its heading over noisy samples).
//   - curvature: the unit eigenvectors of the cost's Hessian at x, strongest
//     first, element i in units of kCurvatureSteps[i] (as the minimisation
//     takes them over probeCost by steps ten times kCurvatureSteps).
//   - The weakest, in parameter units, is scaled to reach the tolerance: the
//     largest of its BASE_POSE or WORLD_POSE rotation vector's length over
//     kToleranceAngle and of the move of the IMU's time at its first or last
//     frame (zeroFrame its zero frame) over kToleranceTime is one.
//   - At both of its ends, the other eigenvectors are settled over probeCost
//     by one line search each.
//   - The end that costs least over `cost` is returned when it costs less
//     than x by more than kConvergedShare of the cost, both over all frames
//     and on average over the frames it matches (an end the IMU slid along
//     the take to, matching fewer frames, is not cheaper).
// Leaves `cost` evaluated at x, probeCost at its last trial.
std::optional<BtDArray<float>> cheaperAlongWeakestDirection(
    const BtDArray<BhIMUFrame>& imuFrames, std::int32_t zeroFrame, const BtDArray<float>& x,
    const BtDArray<BtDArray<float>>& curvature, CalibrateIMUCostFunction& cost,
    PowellCost& probeCost);

// Minimises the average marker cost over the 8 parameters, writing the
// records to out; leaves the result in the estimate and returns its cost.
float minimizePowell(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                     const BtDArray<Vector>& markerLocals, CalibrationEstimate& estimate,
                     std::ostream& out);

// The cost of the estimate in its present state (no parameters applied).
// With verbose set, it writes per matched frame its markers ("predicted_global",
// "actual_global", "offset"), "frame N error: E", the matcher's records and
// "avg_marker_cost" to log.
float averageMarkerCost(CalibrateIMUCostFunction& cost);
float estimateCost(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                   const BtDArray<Vector>& markerLocals, CalibrationEstimate estimate, bool verbose,
                   std::ostream& log = std::cerr);

// The mean of (measured − predicted) over the visible markers, predicted =
// local·R + t. Absent when no marker is visible. Markers are those with an
// index in all three arrays. With verbose set, writes per visible marker the
// lines "predicted_global: x y z", "actual_global: x y z", "offset: x y z".
OptionalVector meanMarkerOffset(const Pose& bodyPose, const BtDArray<Vector>& markerLocals,
                                MarkerValues<Vector> measured, MarkerValues<bool> visible,
                                bool verbose, std::ostream& log = std::cerr);

// "start_time" and "frame_rate" tag lines ("MAX" for FLT_MAX).
void writeMarkerTimer(BtTagWriter& writer, const MarkerTimer& timer);
// "ANGLES: " + the rotation vector, then "x_axis", "y_axis", "z_axis" with
// rows 0, 1, 2.
void writeRotationAngles(BtTagWriter& writer, const BtRotMatrix& rotation);
// The three rows, each the indent and three numbers separated by blanks.
void writeMatrixRows(BtTagWriter& writer, const BtRotMatrix& rotation);
// A rotation vector from the current entry (a single value, or the "ANGLES"
// entry of a block) into rotation. False, with the scanner's messages on the
// global chain and rotation unchanged, when it cannot be read.
bool readRotationAngles(BhScanner& scanner, BtRotMatrix& rotation);

// A float tag line through the writer: the value in the stream's current
// format, or "MAX" when it equals FLT_MAX.
void writeFloatTag(BtTagWriter& writer, const BtStr& name, float value);
