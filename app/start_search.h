#pragma once

// Where an IMU's clock may start on the marker clock, judged on the data.
//
// The stream stamps place the IMU only as well as its latency is known, and
// the minimiser finds the truth only from a start within about 0.2 s of it.
// `searchStart` offers the starts worth minimising from; `decideStart`
// (start_decision.h) minimises from them and chooses:
//
//   - Trial times of the IMU's first frame step by kStartSearchStep (or the
//     marker frame period when longer) over kStartSearchRivalReach and one
//     step more on either side of the stamps' time (the stamps' time among
//     them). Each trial fits both rotations (fitRotation of the relative
//     rotations of body and IMU over pairs of marker frames
//     kStartSearchPairGap or more apart, so that the body turns between them
//     by more than its markers' noise turns it) and evaluates the average
//     marker cost, both over at most kStartSearchPairs pairs spread over the
//     take; a trial's cost is that average over its matched frames alone
//     (frames left unmatched do not make it cheaper).
//   - A trial counts when it matches at least half as many of these frames
//     as the stamps' time (every trial, when the stamps' time matches no
//     marker frame at all).
//   - The kStartSearchValleys cheapest valleys (local minima) of the counted
//     trials, the cheapest trial within kStartSearchReach and one step of
//     the stamps' time (a valley just past that reach is reached from its
//     edge), and the valley the stamps' time lies in (the bottom reached
//     from it downhill), are offered, each at its grid trial or at the
//     vertex of the parabola through it and its neighbours, whichever costs
//     less, with the rotations fitted there. Those within kStartSearchReach
//     and one step are always minimised from; farther ones (motion that
//     repeats a cycle past that reach) when their trials are cheap.
//   - A stream that claims a rate some percent off puts the IMU's later
//     frames ever further off. Rates within kRateTrials steps of
//     kRateTrialStep of the claimed one are tried with the IMU's first frame
//     where the stamps put it; the cheapest is offered when it costs less
//     than the stamps' trial.
//   - An IMU that stopped before the cameras is judged on the marker frames
//     up to where the stamps end it (IMUEnd::kAtStamps): the frames after a
//     start's own end, up to there, take its last pose and count against it.
//     Judged IMUEnd::kOwn, each trial is costed on the frames up to its own
//     last frame less kIMUEndMargin instead, so that only frames its data
//     cover count (the rotations are fitted over those alike).

#include <optional>

#include "app/body_rotations.h"
#include "app/calibrate_imu.h"
#include "app/frame_matcher.h"
#include "app/optical_cost.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

// How the marker frames a start is judged on end (see above and
// start_decision.h): kCoversTake, the IMU covers them (a frame after its last
// one takes its last pose); kAtStamps, it stopped before the cameras and they
// end where the stamps end it; kOwn, it stopped before the cameras and each
// start is judged on those up to its own last frame less kIMUEndMargin.
enum class IMUEnd { kCoversTake, kAtStamps, kOwn };

// How far before an early-stopping IMU's last frame the marker frames it is
// judged on end (seconds). Stamps late by up to this much put its true end
// earlier, and a marker frame after the true end takes the IMU's last pose:
// along a fast turn those few frames outweigh the whole take and pull the
// time found back to the stamps' (an exact IMU on a table turning twice a
// second, stamps 0.05 s late, was saved 28° off).
inline constexpr float kIMUEndMargin = kToleranceTime;

// The reach (seconds) of the valleys always minimised from on either side
// of the stamps' start and the trials' step (seconds), the most cost valleys
// offered, and the most pairs of marker frames a trial looks at.
inline constexpr float kStartSearchReach = 1.0f;
inline constexpr float kStartSearchStep = 0.02f;
inline constexpr int kStartSearchValleys = 6;
inline constexpr int kStartSearchPairs = 250;
// The least time (seconds) between a pair's two marker frames.
inline constexpr float kStartSearchPairGap = 0.1f;
// The reach (seconds) over which valleys are looked for on either side of
// the stamps' start.
inline constexpr float kStartSearchRivalReach = 2.2f;
// Rates tried on either side of the claimed one, and their step (a share of
// it).
inline constexpr int kRateTrials = 12;
inline constexpr float kRateTrialStep = 0.005f;

// A start the search offers: the time of the IMU's first frame, the IMU's
// frame rate, the trial's cost and the calibration a trial there starts from
// (both rotations fitted, the rest as identityCalibration).
struct StartCandidate {
  float zeroTime = 0.0f;
  float frameRate = 0.0f;
  float trialCost = 0.0f;
  BhIMUCalibData::Calibration calibration;
  bool withinReach = false;   // within kStartSearchReach and one step
  bool stampsValley = false;  // the valley the stamps' start lies in
};

// The offer: the valleys, cheapest first (the stamps' own valley last when
// it is not among the cheapest). stampsMatched: the stamps' start matches
// a marker frame of the trials. Without valleys the stamps' start is kept
// as it is.
struct StartCandidates {
  BtDArray<StartCandidate> valleys;
  bool stampsMatched = false;
};

// The search above from the stamps' time zeroTime of the IMU's first frame
// (IMU timer {zeroTime, imuRate, that frame's number}). estimate: the IMU's
// starting calibration, whose BASE_POSE rotation every trial keeps (null:
// fitted per trial).
// stampsMatchNone: the stamps' start matches no marker frame (without it, a
// stamps' start that matches none of the trials' frames offers nothing).
// imuEnd: how the marker frames a trial is costed on end. bodies: the body's
// rotations of the marker frames. The trials' rotations are fitted on the
// pool; the offer is the same for any thread count.
StartCandidates searchStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                            const MarkerTimer& markerTimer, float imuRate,
                            const BhIMUCalibData::Calibration* estimate, float zeroTime,
                            bool stampsMatchNone, IMUEnd imuEnd, const BodyRotations& bodies,
                            BtWorkerPool& pool);
