#pragma once

// Which start the minimisation of an IMU begins from, decided on the
// minimised cost, with the stream stamps as the prior.
//
// The start search (start_search.h) offers the valleys of its trials; a
// trial's cost only sketches the data's fit, so `decideStart` minimises
// from the stamps' start and from each valley offered near the stamps'
// start, or farther off with a trial costing at most kCandidateShare times
// the cheapest trial, over at most kDecisionFrames marker frames spread over
// the take and kDecisionPasses passes of the minimiser, and judges the
// minimised costs. When the stamps' own valley is the only one, its bottom
// within kSameMinimumDistance of the stamps' start, the stamps' start is kept
// without minimising.
//
// A minimum is judged on its errors part by part: the frames are cut into
// kDecisionParts parts in take order, and in each part WORLD_POSE's rotation
// is fitted to the part alone, from the minimum, before the part's frames
// are costed. An IMU whose world frame drifts slowly about the vertical (a
// heading drift) then costs each start only what its own misfit costs: over
// the take as a whole, a drift spreads unevenly over the markers and may
// cost a wrong start less than the right one. A minimum's cost is the
// average of these errors over the frames it matches, so that frames left
// unmatched do not make a start cheaper.
//
//   - A minimum counts when it matches at least half as many of these frames
//     as the stamps' minimum (without one, as the minimum matching most).
//     Minima whose first IMU frames lie within kSameMinimumDistance of each
//     other are one.
//   - The stamps' valley is the stamps' minimum, or the minimum reached from
//     the bottom of the valley the stamps' start lies in when that one is
//     cheaper.
//   - One minimum is decisively cheaper than another when, over the frames
//     both match, it costs less as a whole and in every one of the parts but
//     one: the data prefer it throughout, not by a few frames.
//   - The stamps' valley is kept when no other minimum costs less. The
//     cheapest other replaces it when it is decisively cheaper than the
//     stamps' valley and than every other minimum. Otherwise the data cannot
//     decide between the two: the start is refused.
//   - Without a stamps' minimum (the stamps place the IMU where it matches
//     no marker frame) the cheapest minimum is taken when it is decisively
//     cheaper than every other; otherwise it is refused.

#include <optional>

#include "app/marker_data.h"
#include "app/optical_cost.h"
#include "app/start_search.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

// The valleys farther off than kStartSearchReach minimised from: those
// whose trial costs at most this multiple of the cheapest trial's.
inline constexpr float kCandidateShare = 4.0f;
// The most marker frames, and the most passes of the minimiser, a start is
// minimised over; the parts of the take a decisive minimum must be cheaper
// in (all but one); the largest distance (seconds) between the first IMU
// frames of minima that are one.
inline constexpr int kDecisionFrames = 600;
inline constexpr int kDecisionPasses = 3;
inline constexpr int kDecisionParts = 8;
inline constexpr float kSameMinimumDistance = 0.05f;

// The outcome. moved: the minimum to start the minimisation from instead of
// the stamps' start (absent: the stamps' start is kept). rival: present when
// the data cannot decide; then chosen and rival are the two minima the data
// cannot tell apart, cheapest first, and chosen is the one to judge the
// data by.
struct StartDecision {
  std::optional<CalibrationEstimate> moved;
  std::optional<CalibrationEstimate> chosen;
  std::optional<CalibrationEstimate> rival;
};

// The decision above. stamps: the estimate the stamps' start gives (its
// rotations fitted there, FRAME_RATE the IMU's rate, its marker timer that
// of every start); stampsMatchNone: it matches no marker frame. The
// minimisations' evaluations and the per-frame work run on the pool; the
// decision is the same for any thread count.
StartDecision decideStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                          const CalibrationEstimate& stamps, bool stampsMatchNone,
                          const StartCandidates& candidates, BtWorkerPool& pool);
