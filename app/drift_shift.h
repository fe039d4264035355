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
// The figures are taken over at most 1,200 marker frames spread over the
// take, the same for any thread count.

#include "app/marker_data.h"
#include "app/optical_cost.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

// The move: the larger angle (radians) by which BASE_POSE's or WORLD_POSE's
// rotation turns, the larger distance (seconds) by which the IMU's time at
// its first or its last frame moves, and the drift (radians over the judged
// frames' span). judged: false where the nine parameters' Hessian cannot be
// solved (too few frames, or a drift the data cannot fix at all; other
// checks judge those), all figures 0.
struct DriftShift {
  bool judged = false;
  float angle = 0.0f;
  float time = 0.0f;
  float drift = 0.0f;
};

DriftShift driftShift(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                      const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                      BtWorkerPool& pool);
