#pragma once

// How far a heading that drifts would move a minimised calibration.
//
// An IMU's heading may drift slowly about the vertical of its world frame
// (the gyroscopes' bias). The cost holds WORLD_POSE fixed over the take, so
// a drift is fitted as best the other parameters can: on a walk it leaves a
// residual and turns the poses a little; over a steady turn about one axis
// (a turntable) it is the same as a FRAME_RATE and TIME_OFFSET error, and
// the minimum takes it for one, saved far off with a good fit.
//
// The drift is let free as a ninth parameter: WORLD_POSE's rotation turned
// about its vertical (z) by drift · (t - mid), t a frame's marker time and
// mid the frames' mean time. At the minimum the cost's gradient along the
// eight parameters is zero and along the drift it is the data's pull
// towards one; one Newton step of the nine, through their Hessian (taken by
// differences of the frames' errors), gives the drift the data show and how
// far the eight parameters move with it. Data without a drift move them
// by a fraction of a degree and a millisecond or two at most; a drift that
// the motion cannot tell from the poses, time and rate moves them about as
// far as it put them off.
//
// Along a steady turn the data tell the drift from a FRAME_RATE error only
// by the body's sway, and noisy IMU samples make the cost rough at the
// scale of a sample: one Newton step may see a small part of the drift
// (`driftShift`), and the minimum found may have taken the drift for a rate
// error. `DriftFreeFit::rateValley` minimises the cost with the drift free
// twice: from the minimum found, and from it with FRAME_RATE set to the
// stream timing's rate (the IMU's middle frame kept at its time). Where the
// second ends cheaper, the data prefer a drift to the rate found, and the
// move of the IMU's time there is how far off the time found lies at least
// (the rough valley may hold the second short of its bottom); where it ends
// cheaper in several parts of the take, though not over the whole, the data
// cannot tell the two apart.
//
// A heading drifts from where the IMU's data start (its gyroscopes' bias
// builds from there), so the world pose its data need is the heading at
// their start. One WORLD_POSE for the whole take lies about half the drift
// from it, and further where the poses took part of the drift for a turn
// of their own: `DriftFreeFit::start` minimises the cost with the drift
// free from the minimum found and tells how far the found poses lie from
// that minimum's at the start of the data.
//
// The figures are taken over at most 1,200 marker frames spread over the
// take, the same for any thread count.

#include <memory>

#include "app/marker_data.h"
#include "app/optical_cost.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

// The move: the larger angle (radians) by which BASE_POSE's or WORLD_POSE's
// rotation turns, the larger distance (seconds) by which the IMU's time at
// its first or its last frame moves, and the drift (radians over the judged
// frames' span). startAngle: the larger angle by which BASE_POSE's rotation
// turns, or WORLD_POSE's lies from the moved one at the first judged frame
// (turned back there by the drift). judged: false where the nine
// parameters' Hessian cannot be solved (too few frames, or a drift the data
// cannot fix at all; other checks judge those), all figures 0.
struct DriftShift {
  bool judged = false;
  float angle = 0.0f;
  float time = 0.0f;
  float drift = 0.0f;
  float startAngle = 0.0f;
};

DriftShift driftShift(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                      const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                      BtWorkerPool& pool);

// The two minimisations with the drift free (above): their costs, the
// stream's rate and the estimate's FRAME_RATE, and where the one from the
// stream's rate ends: its drift (radians over the judged frames' span), its
// FRAME_RATE and the larger move of the IMU's time at its first or last
// frame from the estimate; streamCheaperParts: in how many of kFitParts
// parts of the judged frames, in take order, the one from the stream's rate
// costs less. judged: false when the
// stream's rate moves the IMU's first and last frames by less than
// kDriftRateStart from where the estimate puts them (both would start
// alike), or with too few frames; then all figures are 0.
struct DriftRateValley {
  bool judged = false;
  float fromEstimate = 0.0f;
  float fromStream = 0.0f;
  float streamRate = 0.0f;
  float estimateRate = 0.0f;
  float drift = 0.0f;
  float frameRate = 0.0f;
  float time = 0.0f;
  int streamCheaperParts = 0;
};

// The least move (seconds) of the IMU's first or last frame by which the
// stream's rate starts the second minimisation apart from the first.
inline constexpr float kDriftRateStart = 0.005f;

// Where the minimum with the drift free puts the IMU's poses at the start of
// its data: the larger angle (radians) by which the estimate's BASE_POSE
// rotation lies from the minimum's, or its WORLD_POSE rotation from the
// minimum's turned back by the drift to the first judged frame, and the
// minimum's drift (radians over the judged frames' span). judged: false
// with too few frames; then both figures are 0.
struct DriftStart {
  bool judged = false;
  float angle = 0.0f;
  float drift = 0.0f;
};

// The cost with the drift free, minimised from an estimate over the judged
// frames (ten passes, as a start is minimised when the start is decided),
// for the judgements above that need it: the minimisation runs once, when
// first asked for, and serves both.
class DriftFreeFit {
 public:
  DriftFreeFit(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
               const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate);
  ~DriftFreeFit();
  DriftFreeFit(const DriftFreeFit&) = delete;
  DriftFreeFit& operator=(const DriftFreeFit&) = delete;

  DriftStart start();
  // streamRate: the IMU frame rate the calibration started from (the stream
  // timing's, or the estimate's).
  DriftRateValley rateValley(float streamRate);

 private:
  struct Minimum;
  // Whether there are frames enough to minimise over (one per drift step).
  bool enoughFrames() const;
  // The minimum from the estimate; absent without frames enough.
  Minimum* minimum();

  const BtDArray<BhIMUFrame>& imuFrames_;
  const BtDArray<Vector>& markerLocals_;
  const CalibrationEstimate estimate_;
  const MarkerFrames frames_;
  std::unique_ptr<Minimum> minimum_;
  bool minimised_ = false;
};
