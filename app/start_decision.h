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
// A minimum is minimised further over at most kJudgedFrames marker frames
// spread over the take (a few hundred frames leave the rate and time of
// noisy data unsettled), then judged on its errors over them, part by part
// with WORLD_POSE's rotation fitted to each part alone where the parts are
// long enough (part_fit.h):
// over the take as a whole, an IMU heading drift may cost a wrong start less
// than the right one. Its cost is the average of these errors over the
// frames it matches, so that frames left unmatched do not make a start
// cheaper. Two minima are compared over the judged frames both match, cut
// in take order into kFitParts parts of equal count (fewer when there are
// fewer frames).
//
//   - A minimum counts when it matches at least half as many of the frames
//     it is minimised over as the stamps' minimum (without one, as the
//     minimum matching most).
//     Minima whose first IMU frames lie within kSameMinimumDistance of each
//     other are one, also when they meet only once judged (a minimum is
//     never named as its own rival).
//   - The stamps' valley is the stamps' minimum, or the minimum reached from
//     the bottom of the valley the stamps' start lies in when that one is
//     cheaper. Where, for an IMU covering the take (IMUEnd::kCoversTake),
//     other minima are decisively cheaper than it (as below), the stamps
//     lie in none of the data's valleys but between them (a walk's stamps a
//     fifth of a second off, where the minimum reached fits three times
//     worse than the right one or its half cycle), and the one of those
//     whose first IMU frame lies nearest the stamps' is the stamps' valley:
//     when it is the motion repeating the stamps' valley's (as below:
//     turned apart, or alike) and matches as many judged frames as the
//     stamps' valley and every other so preferred (one matching fewer is
//     minimised over fewer, and fits them better for it). A minimum at the
//     stamps' valley's own time, its poses turned apart from it, that costs
//     less and that no minimum is so preferred to (the motion's half cycle
//     reached at the right time: a walk's stamps a twentieth of a second
//     early), stands for the stamps' valley instead where it matches as
//     many judged frames and lies nearer the stamps than that nearest one,
//     or there is none. Kept, it is
//     where the minimisation starts when its first IMU frame lies
//     kSameMinimumDistance or more from the stamps' one (the stamps' own
//     minimum may slide that far along the take), unless it is the stamps'
//     own minimum and matches fewer than half the frames the stamps' start
//     matches (it slid off the take: the minimisation judges that from the
//     stamps' start).
//   - One minimum is decisively cheaper than another when it costs less and
//     is cheaper in all of those parts but kMovedDearerParts: the data
//     prefer it throughout, not by a few frames.
//   - The stamps' valley is kept when it costs least and, against every
//     other minimum, costs less in most parts too, dearer in at most
//     kKeptDearerParts (the stamps count for it), or the motion repeating
//     itself: a minimum whose BASE_POSE or WORLD_POSE rotation lies more
//     than a quarter turn from the stamps' valley's is the motion repeating
//     itself turned (a gait half a cycle on, its poses turned 180°), and
//     one whose rotations both lie within the tolerance (kToleranceAngle)
//     of the stamps' valley's is the motion repeating itself a cycle on
//     (its poses saved right either way), which the parts of a noisy take
//     may not tell from the right one (at 1° of IMU noise, a walk's right
//     start was dearer in half the parts than a cycle on, 6 % cheaper in
//     all); costing least and lying in the valley of the stamps' start, the
//     stamps' valley is the one the stamps and the data both prefer. Where
//     the data moved it off the stamps' start (stamps a tenth of a second
//     off), the stamps do not quite back it: the first such minimum is
//     named (repeatRival), and the data are judged at both as where the data
//     cannot decide (another take's walk, kept unjudged, was saved 180°
//     off). (Not for an IMU that stopped early, judged IMUEnd::kAtStamps,
//     against a minimum whose last IMU frame lies kSameMinimumDistance or
//     more before the stamps' valley's: the marker frames end where the
//     stamps end the IMU, and those after that minimum's end take its last
//     pose, which favours the stamps' valley however the data lie; a clean
//     walk recording 10 s, its stamps half a cycle late, was saved 180°
//     off.) A neighbour along one
//     valley (a turntable's time traded against its heading), its poses
//     turned by more than the tolerance and less than a quarter turn, is
//     judged part by part. The cheapest other replaces it when it is
//     decisively cheaper than the stamps' valley and than every other
//     minimum, and, for an IMU covering the take, matches as many judged
//     frames as each (one matching fewer is minimised over fewer and fits
//     them better for it: 3 s of walk at R1, its stamps 0.3 s off, moved a
//     cycle on where its IMU started a second into the take, matching a
//     third fewer frames, and was saved 1.1 s off). Otherwise the data
//     cannot decide between the cheapest and the first it is not cheaper
//     than in that way: the start is refused. (A gait repeats itself turned
//     half a cycle on; where noise leaves the two half cycles' minima within
//     a few percent of each other, the half cycle the stamps do not lie in
//     is taken only when the data prefer it throughout.)
//   - Without a stamps' minimum (the stamps place the IMU where it matches
//     no marker frame) the cheapest minimum is taken when it is decisively
//     cheaper than every other; otherwise it is refused.
//   - Where the data cannot decide between two minima turned apart (more
//     than kTurnedApartAngle: the motion repeating itself turned), for an
//     IMU covering the take (IMUEnd::kCoversTake: the cost of a minimum of
//     one that stopped early depends on where it ends), every minimum is
//     minimised on over the judged frames to convergence (at most
//     kJudgedPasses passes, ending once one lowers the cost by no more than
//     kConvergedShare) and judged again. Where that judgement keeps the
//     stamps' valley, it is kept; otherwise the start is refused as before.
//     A minimum stopped short of its bottom makes its valley look dearer
//     than it is: passes stopped once one lowers the cost by a thousandth
//     left a walk's right minimum (1° of IMU noise, stamps a tenth of a
//     second off) 1-2 % dearer than the same minimum reached from right
//     stamps, dearer than its half cycle, and the walk was refused. The
//     converged judgement moves the start nowhere else (on a short noisy
//     walk it took a minimum a cycle and a half off), and does not decide
//     between neighbours along one valley (a turntable's stamps' minimum
//     slid onto its neighbour, and was saved 40° off).

#include <optional>

#include "app/marker_data.h"
#include "app/optical_cost.h"
#include "app/part_fit.h"
#include "app/start_search.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

// The valleys farther off than kStartSearchReach minimised from: those
// whose trial costs at most this multiple of the cheapest trial's.
inline constexpr float kCandidateShare = 4.0f;
// The most marker frames, and the most passes of the minimiser, a start is
// minimised over (passes end once one lowers the cost by no more than a
// thousandth); the most marker frames a minimum is judged on (more than it
// is minimised over: on noisy data a few hundred frames cannot tell the
// small differences of a steady gait's half cycles); the largest distance
// (seconds) between the first IMU frames of minima that are one.
inline constexpr int kDecisionFrames = 600;
inline constexpr int kJudgedFrames = 2400;
inline constexpr int kDecisionPasses = 10;
// The most passes of the minimiser the minima are minimised on over the
// judged frames where the data cannot decide between two minima turned
// apart, passes ending once one lowers the cost by no more than
// kConvergedShare.
inline constexpr int kJudgedPasses = 40;
inline constexpr float kSameMinimumDistance = 0.05f;
// The parts (of kFitParts) in which a minimum may cost more than another and
// still be preferred: to be kept as the stamps' valley (fewer than half),
// and to replace it (one).
inline constexpr int kKeptDearerParts = 3;
inline constexpr int kMovedDearerParts = 1;
// The angle (radians, a quarter turn) beyond which two minima's BASE_POSE
// or WORLD_POSE rotations lie turned apart.
inline constexpr float kTurnedApartAngle = 1.5707963f;

// The outcome. moved: the minimum to start the minimisation from instead of
// the stamps' start (absent: the stamps' start is kept). rival: present when
// the data cannot decide; then chosen and rival are the two minima the data
// cannot tell apart, cheapest first, and chosen is the one to judge the
// data by. cheapestRate: the FRAME_RATE of the cheapest minimum (absent
// when none was minimised). movedAlongStampsValley: moved is the stamps'
// valley, its minimum away from the stamps' start. repeatRival: present
// where moved is the stamps' valley, kept over a minimum of the motion
// repeating itself that the parts do not tell from it (the data are judged
// at both, as where the data cannot decide).
struct StartDecision {
  std::optional<CalibrationEstimate> moved;
  bool movedAlongStampsValley = false;
  std::optional<CalibrationEstimate> repeatRival;
  std::optional<CalibrationEstimate> chosen;
  std::optional<CalibrationEstimate> rival;
  std::optional<float> cheapestRate;
};

// The decision above. stamps: the estimate the stamps' start gives (its
// rotations fitted there, FRAME_RATE the IMU's rate, its marker timer that
// of every start); stampsMatchNone: it matches no marker frame; imuEnd: how
// the marker frames a minimum is judged on end (start_search.h): for
// IMUEnd::kOwn, an IMU that stopped before the cameras, each minimum is
// minimised and judged on the frames up to its own last frame less
// kIMUEndMargin (cut again while its end moves), those after it counted as
// unmatched, and the exception above for a minimum that ends earlier does
// not apply. The minimisations' evaluations and the per-frame work run on
// the pool; the decision is the same for any thread count.
StartDecision decideStart(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                          const CalibrationEstimate& stamps, bool stampsMatchNone, IMUEnd imuEnd,
                          const StartCandidates& candidates, BtWorkerPool& pool);

// The larger angle (radians) between two estimates' BASE_POSE or WORLD_POSE
// rotations.
float posesApart(const CalibrationEstimate& a, const CalibrationEstimate& b);

// Whether the data prefer one minimised estimate to another throughout, as
// the decision judges a move: over the judged frames, part by part with
// WORLD_POSE's rotation fitted to each part alone, `preferred` matches at
// least half as many frames as `other`, costs less per matched frame and is
// cheaper in all parts but kMovedDearerParts. The per-frame work runs
// on the pool; the judgement is the same for any thread count.
bool dataPreferThroughout(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                          const CalibrationEstimate& preferred, const CalibrationEstimate& other,
                          BtWorkerPool& pool);

// The same, but cheaper in most parts: in all but kKeptDearerParts, as the
// stamps' valley is kept.
bool dataPreferInMostParts(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                           const CalibrationEstimate& preferred, const CalibrationEstimate& other,
                           BtWorkerPool& pool);
