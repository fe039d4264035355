#pragma once

// Whether the marker data fix the time of an IMU whose body turns steadily.
//
// Along a steady turn a time error turns the IMU's heading with it: the body
// a moment later is the body now turned by the rate of turn times that
// moment, so the cost trades the time against WORLD_POSE's heading (against
// BASE_POSE about a spinning body's axis), and only the changes of the rate
// of turn (the body's sway) tell them apart. With a noisy IMU the cost is
// rough along that valley, each time pairing the marker frames with other
// noisy samples, and the minimisation ends in a trough near its start, the
// stamps'. The time found is then the stamps' whether they are right or
// not, and the heading lies their error times the rate of turn off: at one
// turn a second, stamps 50 ms off put it 18° off.
//
// Where the body turns so fast that a time error of kToleranceTime turns
// the heading by more than kToleranceAngle, the result is probed: the
// calibration is done again (its start decided and minimised) with the
// stamps moved, once earlier and once later, by the time that turns the
// heading by kProbeReachAngle. Where the data fix the time, both come back
// to the result. One that ends with its BASE_POSE or WORLD_POSE rotation
// more than kToleranceAngle from the result's is another calibration,
// beyond the tolerance, that the stamps alone tell from the result: the IMU
// is refused unless the data prefer the result to it throughout
// (`dataPreferThroughout`, start_decision.h: the result costs less and is
// cheaper in all parts of the take but one). Slower motions are not
// probed: along them a time error within the tolerance turns the heading by
// less than its tolerance.
//
// A calibration done again may end in a trough of its own near the result
// while the valley runs on, flat, past the tolerance: on a table turning
// three times a second, at 1° of IMU noise and stamps 0.08 s late, both
// ended within the tolerance of a result saved 18° off, where the truth
// cost no less than it. So the result is also judged against itself moved
// along the turn (`probeAlongTurn`): its time moved, once earlier and once
// later, by the same time (a time that turns the heading by twice the
// tolerance, so that the moved calibration lies beyond the tolerance from
// any truth within the tolerance of the result), its poses fitted again
// there over the judged frames (`posesFitted`, part_fit.h), and the
// result's likewise at its own time. The data fix the time to the
// tolerance only where they prefer the result to both in most parts of the
// take (`dataPreferInMostParts`, start_decision.h); otherwise a calibration
// beyond the tolerance fits about as well, and the IMU is refused. (Asked
// to prefer the result throughout, a spinning top at 1° of IMU noise,
// saved 2-3° off, was refused where the moved one was dearer by 0.9-1.5 %
// but in two parts of eight.)

#include <functional>
#include <optional>

#include "app/body_rotations.h"
#include "app/calibrate_imu.h"
#include "app/marker_data.h"
#include "app/optical_cost.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"
#include "toolkit/core/error_chain.h"

// The turn of the heading (radians, twice the tolerance) whose time the
// stamps are moved by (a calibration that follows the stamps then lies
// clear of the tolerance).
inline constexpr float kProbeReachAngle = 2.0f * kToleranceAngle;

// The body's mean rate of turn (radians per second): its turns from each
// frame whose markers give its pose to the next such frame, added as
// rotation vectors (so that turns back and forth cancel), over the time
// from the first such frame to the last. 0 without two such frames.
float meanTurnRate(const MarkerFrames& markerFrames, const MarkerTimer& markerTimer,
                   const BodyRotations& bodies);

// The probe of a result. probed: false where the body turns too slowly to
// be probed (rate · kToleranceTime at most kToleranceAngle); then the other
// figures are 0. Of the calibration judged (done again: the first that the
// data do not tell from the result, else the one farthest from it; moved
// along the turn: the first beyond the tolerance the data do not prefer
// the result to, the figures 0 where there is none): start, the move of the
// stamps (seconds; 0 moved along the turn); time, the move of its zero time
// from the result's; angle, the larger angle (radians) between its
// BASE_POSE or WORLD_POSE rotation and the result's; costShare, its cost
// over the result's (1 where the result costs nothing); undecided, whether
// its angle exceeds kToleranceAngle and the data do not prefer the result
// to it throughout (moved along the turn: in most parts); alongTurn,
// whether it is the result moved along the turn.
struct SteadyTurnProbe {
  float rate = 0.0f;
  bool probed = false;
  float start = 0.0f;
  float time = 0.0f;
  float angle = 0.0f;
  float costShare = 0.0f;
  bool undecided = false;
  bool alongTurn = false;
};

// The minimised calibration the IMU reaches with its stamps moved by the
// given seconds (absent: its start matches no marker frame).
using StampsMovedCalibration = std::function<std::optional<CalibrationEstimate>(float)>;

// Probes the result (above) through calibrateWithStampsMoved. The per-frame
// work of the judgement runs on the pool; the probe is the same for any
// thread count.
SteadyTurnProbe probeSteadyTurn(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                                const CalibrationEstimate& result, const BodyRotations& bodies,
                                const StampsMovedCalibration& calibrateWithStampsMoved,
                                BtWorkerPool& pool);

// Probes the result against itself moved along the turn (above). The
// per-frame work runs on the pool; the probe is the same for any thread
// count.
SteadyTurnProbe probeAlongTurn(const BtDArray<BhIMUFrame>& imuFrames, const MarkerData& markers,
                               const CalibrationEstimate& result, const BodyRotations& bodies,
                               BtWorkerPool& pool);

// True unless the probe is undecided; else false, with on the chain
//   "IMU <name>: its body turns steadily, by <rate> rad/s, and its time
//   follows the stream stamps, not the marker data: calibrated again with
//   its stamps moved by <start> s, it ends <time> s from the time found
//   with its poses turned by <angle> rad, more than <kToleranceAngle> rad,
//   at <costShare> of the cost, and the data do not prefer the poses found
//   throughout. Record the body turning less steadily."
// or, for a calibration moved along the turn,
//   "IMU <name>: its body turns steadily, by <rate> rad/s, and the marker
//   data do not fix its time: with its time moved by <time> s and its
//   poses fitted again, turned by <angle> rad, more than <kToleranceAngle>
//   rad, it fits at <costShare> of the cost, and the data do not prefer the
//   time found in most parts of the take. Record the body turning less
//   steadily."
// (a figure that is not a finite number: the message of
// notFiniteFigureMessage, fit_check.h, for the "steady turn").
bool steadyTurnIsAcceptable(const SteadyTurnProbe& probe, const char* shownName,
                            ErrorChain& chain);
