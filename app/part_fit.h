#pragma once

// The cost of an estimate frame by frame, and with the IMU's world frame
// fitted to each part of the take alone.
//
// An IMU's world frame may drift slowly about the vertical over a take (a
// heading drift). The whole take's cost then holds the drift's misfit as
// well as the estimate's own, and spreads it unevenly over the markers: a
// wrong estimate may cost less than the right one. Fitting WORLD_POSE's
// rotation to each part of the take alone (kFitParts parts of equal count,
// in take order) leaves each part only its own misfit.

#include "app/marker_data.h"
#include "app/optical_cost.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

inline constexpr int kFitParts = 8;

// The cost's error of each frame under the estimate (as the cost's walk adds
// it), -1 where the frame is not matched, FLT_MAX where the error is not a
// finite number. cost: a cost object over these frames, its parameters those
// of the estimate. The per-frame work runs on the pool.
BtDArray<float> frameErrors(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                            const CalibrationEstimate& estimate,
                            const CalibrateIMUCostFunction& cost, BtWorkerPool& pool);

// Whether the frames span at least a second per part (a take of 8 s or
// more), as a world rotation fitted to each part alone needs.
bool spanFitsParts(const MarkerFrames& frames, const CalibrationEstimate& estimate);

// The errors as frameErrors gives them, each part's with WORLD_POSE's
// rotation minimised over the part alone (from the estimate's, by `passes`
// passes of the minimiser while they lower the part's cost). Frames spanning
// less than a second per part (a take under 8 s) are costed as a whole,
// under the estimate's own rotation: a drift needs time to build, and a
// rotation fitted to a fraction of a second fits the frames' noise and
// motion.
BtDArray<float> partFittedErrors(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                                 const BtDArray<Vector>& markerLocals,
                                 const CalibrationEstimate& estimate, int passes,
                                 BtWorkerPool& pool);

// The IMU's own time of each part of the take: over the kFitParts parts,
// each with WORLD_POSE's rotation minimised over it alone, the move of the
// IMU's time that, minimised over the part as well, lowers its cost
// further (seconds, from the estimate's), and the share of the part's cost
// left there. Data of the take move a part's time by noise only; data whose
// time wanders against the markers, as another take's does, move some
// parts' far, and lose much of their cost there. A part whose own time
// matches fewer of its frames keeps the estimate's (frames left unmatched
// cost nothing: move 0, share 1), and a part without a matched frame is
// left out. Empty for frames spanning less than a second per part.
struct PartClock {
  float timeMove = 0.0f;
  float costShare = 1.0f;
};
BtDArray<PartClock> partClocks(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                               const BtDArray<Vector>& markerLocals,
                               const CalibrationEstimate& estimate, int passes);

// The estimate with BASE_POSE's and WORLD_POSE's rotations minimised over
// the frames (by `passes` passes of the minimiser while they lower the cost
// by more than kSettledShare of it), its time and FRAME_RATE held.
CalibrationEstimate posesFitted(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& frames,
                                const BtDArray<Vector>& markerLocals,
                                const CalibrationEstimate& estimate, int passes);

// The average of the errors of matched frames (those not negative); FLT_MAX
// without one, or when it is not a finite number.
float averageError(const BtDArray<float>& errors);

// Passes of Powell's minimiser from x (each of at most 20 iterations, to the
// minimisation's own tolerance), at most `passes`, while each lowers the
// cost by more than settledShare of it (by default kSettledShare, a
// thousandth).
inline constexpr float kSettledShare = 1e-3f;
void minimizeByPasses(PowellCost& cost, BtDArray<float>& x, int passes,
                      float settledShare = kSettledShare);
