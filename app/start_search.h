#pragma once

// Where an IMU's clock starts on the marker clock, judged on the data.
//
// The stream stamps place the IMU only as well as its latency is known, and
// the minimiser finds the truth only from a start within about 0.2 s of it.
// `searchStart` decides whether the minimisation starts from the stamps'
// start or from a better one, and whether the data can tell at all:
//
//   - Trial times of the IMU's first frame step by kStartSearchStep (or the marker
//     frame period when longer) over kStartSearchReach and one step more on
//     either side of the stamps' time (the stamps' time among them). Each
//     trial fits both rotations as the start of the minimisation does
//     (fitRotation of the relative rotations of body and IMU over pairs of
//     consecutive marker frames) and evaluates the average marker cost, both
//     over at most kStartSearchPairs pairs spread over the take; a trial's
//     cost is that average over its matched frames alone (frames left
//     unmatched do not make it cheaper).
//   - A trial counts when it matches at least half as many of these frames
//     as the stamps' time (every trial, when the stamps' time matches no
//     marker frame at all).
//   - The kStartSearchValleys cheapest valleys (local minima) of the counted
//     trials are refined by one more trial each, at the vertex of the
//     parabola through the valley's trial and its neighbours.
//   - The cheapest counted trial replaces the stamps' time when it lies at
//     least kStartSearchDistance from it and costs less than
//     kStartSearchCostShare of it; otherwise the stamps' time is kept, so a
//     capture whose stamps are right starts, and ends, as without the
//     search.
//   - Motion that repeats itself (gait, shifted by a cycle or by half of one
//     and turned about the vertical) fits about as well at several starts,
//     and the data cannot tell which is right. A replacing trial has a
//     rival when a refined trial of another valley costs at most
//     kStartSearchRivalShare times as much; a kept start has one when a
//     refined trial of another valley costs at most kKeptStartRivalShare of
//     the refined cost of the valley the stamps' time lies in (the valley
//     bottom reached from it downhill). Another valley is a separate local
//     minimum: not a neighbour of the first's grid trial, at least
//     kStartSearchRivalDistance from it, with a grid trial between them
//     costing more than kStartSearchRivalShare times the dearer of the two.
//   - Motion that repeats a cycle further off than that reach leaves a
//     valley past it that the choice cannot see. When no rival is found
//     within the reach, the grid is stepped on to kStartSearchRivalReach on
//     either side (the choice unchanged), and up to kStartSearchValleys + 2
//     of the cheapest valleys of the whole grid are refined: one is a rival
//     of a replacing trial as above (at most kStartSearchRivalShare times
//     its cost), of a kept start when it costs at most
//     kFartherKeptRivalShare of the kept start's valley.

#include <optional>

#include "app/body_rotations.h"
#include "app/calibrate_imu.h"
#include "app/frame_matcher.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

// The trials' reach on either side of the stamps' start and their step
// (seconds), the most cost valleys refined, and the most pairs of
// consecutive marker frames a trial looks at.
inline constexpr float kStartSearchReach = 1.0f;
inline constexpr float kStartSearchStep = 0.02f;
inline constexpr int kStartSearchValleys = 4;
inline constexpr int kStartSearchPairs = 250;
// The stamps' start is kept unless a trial at least this far from it
// (seconds) costs less than this share of the stamps' start's cost.
inline constexpr float kStartSearchDistance = 0.05f;
inline constexpr float kStartSearchCostShare = 0.5f;
// A start of another valley fits about as well as the one found when it
// costs at most this multiple of its cost; a kept start has a rival when
// another valley costs at most this share of the kept start's valley
// (costs less: the stamps then lie in a valley of repeating motion, not in
// the truth's). Valleys closer than kStartSearchRivalDistance (seconds) are
// one: the minimiser reaches the same optimum from either.
inline constexpr float kStartSearchRivalShare = 1.5f;
inline constexpr float kKeptStartRivalShare = 0.9f;
inline constexpr float kStartSearchRivalDistance = 0.2f;
// The reach (seconds) over which a start the search moved to is looked at
// for rivals: wider than the choice's, so that a repeat of the motion just
// past it is seen.
inline constexpr float kStartSearchRivalReach = 2.2f;
// A kept start has a rival there when it costs at most this share of the
// kept start's valley.
inline constexpr float kFartherKeptRivalShare = 1.0f;

// The outcome: the time of the IMU's first frame found (absent: the stamps' start is
// kept), and a start of another valley that fits about as well (absent:
// none does; present: start holds the start it rivals, also a kept one).
struct StartChoice {
  std::optional<float> start;
  std::optional<float> rival;
};

// The search above from the stamps' time zeroTime of the IMU's first frame
// (IMU timer {zeroTime, imuRate, that frame's number}). estimate: the IMU's starting calibration,
// whose BASE_POSE rotation every trial keeps (null: fitted per trial).
// stampsMatchNone: the stamps' start matches no marker frame. bodies: the
// body's rotations of the marker frames. The trials' rotations are fitted on
// the pool; the choice is the same for any thread count.
StartChoice searchStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                        const MarkerTimer& markerTimer, float imuRate,
                        const BhIMUCalibData::Calibration* estimate, float zeroTime,
                        bool stampsMatchNone, const BodyRotations& bodies, BtWorkerPool& pool);
