#pragma once

// Whether a minimised optical calibration is supported by the marker data,
// judged before it is saved.
//
// The minimiser always ends somewhere, also with IMU data that do not belong
// to the markers (another IMU's data, a start it could not reach, a stuck
// sensor). These judgements refuse such an end:
//
// The fit, on the cost's own terms: over the marker frames the frame matcher
// pairs with the IMU frames, the body's markers are placed by the
// calibration, shifted as a whole onto the visible measured markers, and
// their distances to them are taken (the cost's per-frame walk, so the sum
// of squares is the cost's). The residual is the RMS of those distances per
// visible marker observation; the spread is the RMS distance of the same
// markers' local positions (every marker visible in at least one matched
// frame) from their centroid. A small orientation error θ (radians) leaves a
// residual of about θ·spread, marker noise a few percent of the spread;
// a residual beyond kMarkerFitShare of the spread is an orientation wrong
// by about a quarter radian or more throughout, and is refused.
//
// The turning: a rigidly mounted IMU turns exactly as far as the body does,
// whatever its calibration (the largest angle from the first orientation is
// the same for both). A stuck sensor does not turn at all, yet on a short
// take whose body turns little the minimiser explains the markers with it
// within the fit; an IMU that turns by less than kIMUTurningShare of a body
// turn of at least kBodyTurningFloor is refused.
//
// The second axis: turns about one axis alone cannot separate the IMU's
// mounting (BASE_POSE) from its world frame (WORLD_POSE): turning both
// about that axis fits the markers as well. Over the same frames, the
// body's rotation vectors from its first orientation are taken; their
// spread about their mean along the second principal axis (the RMS, in
// radians: the second singular value over the square root of their number)
// is how far the body turns about a second axis. What it pins down is
// measured against the orientation noise, the fit's residual over the
// markers' spread (radians): when the turning is below
// kSecondAxisNoiseMultiple times the noise, or below kSecondAxisFloor at
// all, the body turned about one axis only and the result is refused. (A
// short take turns little about every axis; precise data pin it
// nonetheless.) A heading drift is not orientation noise, yet over one
// world rotation for the whole take it adds to the residual: where the
// turning falls short of the noise, the residual is taken again with the
// drift fitted part by part (driftFreeResidual), and the smaller one is the
// noise. A walk at 1° IMU noise and 1° mount wobble, its heading drifting
// 5° over 20 s, turns 0.034 rad about its second axis; its residual gave a
// noise of 0.036 rad and refused it, the drift-free one 0.029 rad.
//
// The handedness: the body's turns between marker frames
// kMirrorPairGap or more apart, as rotation vectors, are the IMU's turned by
// the mounting. Data whose orientation columns are exchanged, or one of them
// negated, turn as a mirror image instead: the best mirrored fit of the
// IMU's turns to the body's leaves less of the best rotation's residual
// than noise can give it, and the IMU is refused. Right data leave the
// mirror no better than the rotation, or better only by noise, by about one
// over the square root of the number of pairs kMirrorPairGap apart (0.99 of
// the residual or more over a 20 s take, 0.95 over a noisy 1 s one): the
// share is refused below 1 - sqrt(kMirrorPairGap / span) over judged frames
// spanning `span` seconds (0.93 over 20 s), and always below
// kMirrorShareFloor. A negated column on a walk, or exchanged columns on a
// swing about one axis, leave the mirror 0.6-0.7 of it, and a rotation then
// fits the markers far off. It is judged after the second axis: turns about
// one axis, or in one plane, fit a mirror image as well as a rotation, and
// on a short noisy take noise alone may favour the mirror further.
//
// The drift: an IMU heading that drifts is let free as one more parameter
// (drift_shift.h), and the calibration is refused when the drift the data
// show would move its BASE_POSE or WORLD_POSE rotation by more than
// kDriftShiftAngle or the IMU's time at its first or last frame by more
// than kDriftShiftTime: over such a motion the data cannot tell the drift
// from the poses, time and rate, and the result lies about that far off, a
// wrong calibration (beyond 10° or 50 ms) rather than one a little off.
// It is refused too when the heading drifts by more than kDriftSpanAngle
// over the take, however well the motion tells the drift apart: WORLD_POSE
// is one rotation for the whole take, so it lies half the drift from the
// IMU's heading at the take's start and end, beyond the tolerance there.
// And it is refused when, with the drift free, the data fit better with a
// frame rate nearer the one the calibration started from (the stream
// timing's, or the estimate's: DriftFreeFit::rateValley, drift_shift.h), at
// a time of the IMU's first or last frame more than kDriftRateTime from the
// one found: the minimum took a drift for a rate error (a turntable's
// steady turn at R1-like noise was saved 46-65 ms off), and the time found
// lies at least that far off; the cost's roughness along that valley holds
// the minimisation short of its bottom, so half the tolerance is judged.
// The same holds where that fit does not end cheaper but the data do not
// prefer the rate found throughout (it costs less in all kFitParts parts of
// the take but kMovedDearerParts, start_decision.h): the data cannot tell
// the drift from a rate error (a heading drifting 10° over a clock 1% fast
// was saved 56 ms off once the IMU's data ended where they were found to).
// Last, it is refused when, with the drift free and minimised, its poses at
// the start of its data (where its heading starts to drift) lie more than
// kDriftStartAngle (the tolerance and that fit's own error) from the ones
// found (`DriftFreeFit::start`): the found poses lie about half the drift
// from them, and further where the poses took part of the drift for a turn
// of their own (turning in place drifting 17-19°, saved 10.1-11.5° off,
// though within the span limit).
// That minimisation is taken only where one Newton step puts the poses at
// the start more than kDriftStartProbe from the found ones: the step sees
// them to within a few degrees of the minimum. Judged after the drift's
// other judgements: faulty data keep the messages above.
//
// The one clock (keepsOneClock, not one of the judgements above): the data
// of this take keep one clock with the markers, and fitted to each part of
// the take alone (part_fit.h: partClocks), a part's own time moves from the
// one found by noise only. Another take's data keep time with the markers
// only where its motion happens to: some part's own time lies more than the
// tolerance (kToleranceTime) from the one found, or two parts' own times lie
// more than the tolerance apart (another take's walk moved parts 20-50 ms
// either way), each lowering its part's cost to less than kOwnClockShare of
// it (the share keeps a part whose time the data hardly pin, as a still one,
// from counting). It tells another
// take's data from a start the data cannot decide (calibrate_imu.h). It
// does not judge a result to be saved: over a slow turn a drifting heading
// moves a part's own time as far, and IMU data that end before the take
// leave their last part's time free. The data of a take under 8 s are not
// judged.
//
// Every figure judged must be a finite number; one that is not refuses the
// IMU.

#include <optional>

#include "app/body_rotations.h"
#include "app/drift_shift.h"
#include "app/marker_data.h"
#include "app/optical_cost.h"
#include "app/part_fit.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_worker_pool.h"
#include "toolkit/core/error_chain.h"

// The largest residual accepted, as a share of the spread.
inline constexpr float kMarkerFitShare = 0.25f;
// An IMU is refused when the body turns by at least kBodyTurningFloor
// (radians) and the IMU by less than kIMUTurningShare of the body's turn.
inline constexpr float kBodyTurningFloor = 0.02f;
inline constexpr float kIMUTurningShare = 0.25f;
// A pair's least time apart (seconds), and the residual share of the
// mirrored fit below which the data are always taken to be mirrored.
inline constexpr float kMirrorPairGap = 0.1f;
inline constexpr float kMirrorShareFloor = 0.5f;
// The body's turning (radians, RMS) about its second axis is accepted from
// this floor and this multiple of the orientation noise on.
inline constexpr float kSecondAxisFloor = 0.001f;
inline constexpr float kSecondAxisNoiseMultiple = 1.0f;
// The share of a part's cost its own time must leave, beyond the
// tolerance, for the data to keep no one clock with the markers, and the
// most marker frames and passes of the minimiser it is judged over (and
// the drift-free residual taken).
inline constexpr float kOwnClockShare = 0.5f;
inline constexpr int kClockFrames = 2400;
inline constexpr int kClockPasses = 10;
// The most a drift may move the calibration: the tolerance, radians (10°)
// and seconds.
inline constexpr float kDriftShiftAngle = kToleranceAngle;
inline constexpr float kDriftShiftTime = kToleranceTime;
// The most an IMU's heading may drift over the take (radians): half of it
// is the tolerance.
inline constexpr float kDriftSpanAngle = 2.0f * kToleranceAngle;
// The most the IMU's time may move (seconds) where the data, with the drift
// free, fit better nearer the stream's rate.
inline constexpr float kDriftRateTime = kToleranceTime / 2.0f;
// The most the found poses may lie from the drifting ones at the start of
// the IMU's data (radians): the tolerance and half a degree, for the
// drifting fit's own error (over 825 drifting saves measured, its figure
// exceeded a save's rotation error by 0.41° at most), so that no result
// within the tolerance is refused. And the angle the Newton step's figure
// must pass for that to be judged.
inline constexpr float kDriftStartAngle = kToleranceAngle + 0.00872665f;
inline constexpr float kDriftStartProbe = kToleranceAngle / 2.0f;

// "IMU <name>: its <figure> is not a finite number, so no calibration can be
// saved for it."
BtStr notFiniteFigureMessage(const char* shownName, const char* figure);

// The judgements of the minimised estimate, the fit first, then the turning,
// the second axis, the handedness and the drift: true when the IMU passes
// them, else false with the first refusal's message on the chain (shownName
// as texts write the IMU's name). bodies: the body's rotations of the
// marker frames.
// streamRate: the IMU frame rate the calibration started from (the stream
// timing's, or the estimate's). The per-frame work runs on the pool; the
// figures are the same for any thread count.
bool optimumFitsMarkers(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                        const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                        float streamRate, const BodyRotations& bodies, BtWorkerPool& pool,
                        const char* shownName, ErrorChain& chain);

// --- The fit ---------------------------------------------------------------------------

struct MarkerFit {
  float residual = 0.0f;
  float spread = 0.0f;
  int observations = 0;  // visible marker observations of the matched frames
};

// The fit of the estimate; absent when no matched frame has a visible
// marker.
std::optional<MarkerFit> markerFit(const BtDArray<BhIMUFrame>& imuFrames,
                                   const MarkerFrames& markerFrames,
                                   const BtDArray<Vector>& markerLocals,
                                   const CalibrationEstimate& estimate, BtWorkerPool& pool);

// The RMS distance of the locals at the flagged indices from their centroid
// (0 without a flagged one).
float markerSpread(const BtDArray<Vector>& markerLocals, const BtDArray<bool>& used);

// The fit's residual (RMS, as MarkerFit's) with the IMU's heading drift
// left out: over at most kClockFrames marker frames spread over the take,
// each part's WORLD_POSE rotation fitted to it alone (partFittedErrors,
// kClockPasses passes). Absent where those frames span less than a second
// per part (spanFitsParts), without a visible marker observation, or when
// it is not a finite number.
std::optional<float> driftFreeResidual(const BtDArray<BhIMUFrame>& imuFrames,
                                       const MarkerFrames& markerFrames,
                                       const BtDArray<Vector>& markerLocals,
                                       const CalibrationEstimate& estimate, BtWorkerPool& pool);

// True when the fit is absent or its residual is at most kMarkerFitShare of
// its spread; else false, with on the chain (residual or spread not a finite
// number: the message of notFiniteFigureMessage for the "marker fit
// residual")
//   "The markers placed by the calibration of IMU <name> lie <residual> from
//   the measured ones (RMS), more than <share> of their spread <spread>: its
//   data do not fit the marker data."
bool markerFitIsAcceptable(const std::optional<MarkerFit>& fit, const char* shownName,
                           ErrorChain& chain);

// --- The turning -----------------------------------------------------------------------

// The largest angles (radians) between an orientation at a matched marker
// frame whose markers give the body's pose (`bodyPoseFromMarkers`) and the
// one at the first such frame: the IMU's as the frame matcher interpolates
// it, the body's from the markers. Both 0 with fewer than two such frames.
// secondAxis: the body's turning about its second axis (above; 0 with fewer
// than two such frames).
// mirrored: the residual of the best mirrored fit of the IMU's turns to the
// body's over that of the best rotation, when the mirrored one fits better
// (1 otherwise, and with fewer than two such frames).
// span: the seconds from the first such frame to the last (0 with fewer
// than two).
struct Turning {
  float imu = 0.0f;
  float body = 0.0f;
  float secondAxis = 0.0f;
  float mirrored = 1.0f;
  float span = 0.0f;
};
// bodies: the body's rotations of markerFrames.
Turning turning(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                const CalibrationEstimate& estimate, const BodyRotations& bodies,
                BtWorkerPool& pool);

// True unless the turning is refused (above); else false, with on the chain
//   "IMU <name> turns by <imu> rad over the matched marker frames, its body
//   by <body> rad: its data do not follow the body."
// (a turning that is not a finite number: the message of
// notFiniteFigureMessage for the "turning").
bool turningIsAcceptable(const Turning& turning, const char* shownName, ErrorChain& chain);

// The share of the rotation's residual below which a mirrored fit over
// frames spanning `span` seconds refuses the data (above):
// max(kMirrorShareFloor, 1 - sqrt(kMirrorPairGap / span)).
float mirrorShareLimit(float span);

// True unless the mirrored fit leaves less than mirrorShareLimit(span) of
// the rotation's residual; else false, with on the chain
//   "The turns of IMU <name> fit its body's as a mirror image, not as a
//   rotation: its orientation data are mirrored, as when two angle columns
//   are exchanged or one is negated."
bool handednessIsAcceptable(const Turning& turning, const char* shownName, ErrorChain& chain);

// True when the body turns by at least kSecondAxisFloor and by at least
// kSecondAxisNoiseMultiple times the orientation noise (radians) about its
// second axis; else false, with on the chain (below the floor)
//   "IMU <name>: its body turns about one axis only over the matched marker
//   frames, which cannot fix its base and world poses. Record the body
//   turning about a second axis too."
// or (from the floor on, below the noise: a walk, say, whose IMU is noisy)
//   "IMU <name>: its body turns about a second axis by only <turn> rad (RMS)
//   over the matched marker frames, less than its orientation noise of
//   <noise> rad, which cannot fix its base and world poses. Record the body
//   turning further about a second axis."
bool secondAxisIsAcceptable(const Turning& turning, float noiseAngle, const char* shownName,
                            ErrorChain& chain);

// The RMS spreads (radians) of the rotation vectors about their mean along
// their main and their second principal axis (both 0 with fewer than two).
struct AxisSpread {
  float main = 0.0f;
  float second = 0.0f;
};
AxisSpread axisSpread(const BtDArray<BtPoint>& rotationVectors);

// --- The one clock ---------------------------------------------------------------------

// Whether the data keep one clock with the markers (above): partClocks over
// at most kClockFrames marker frames spread over the take, judged by
// oneClockIsAcceptable.
bool keepsOneClock(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                   const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
                   const char* shownName, ErrorChain& chain);

// True unless, among the parts whose own time leaves less than
// kOwnClockShare of the part's cost, one's time moves by more than
// kToleranceTime or two's lie more than kToleranceTime apart (no part: not
// judged); else false, with on the chain, for the largest such move,
//   "IMU <name>: its data follow the marker data on no one clock: fitted
//   to one of <kFitParts> parts of the take alone, its time moves by
//   <move> s, more than <kToleranceTime> s, and the part's cost falls to
//   <share> of its cost at the time found, less than <kOwnClockShare>.
//   They may be another take's data."
// or, without one, for the earliest and the latest such part,
//   "IMU <name>: its data follow the marker data on no one clock: fitted
//   to each of <kFitParts> parts of the take alone, the times of two parts
//   lie <gap> s apart, more than <kToleranceTime> s, and those parts' costs
//   fall to <share> and <share> of their costs at the time found, less than
//   <kOwnClockShare>. They may be another take's data."
// (a figure that is not a finite number: the message of
// notFiniteFigureMessage for the "clock").
bool oneClockIsAcceptable(const BtDArray<PartClock>& clocks, const char* shownName,
                          ErrorChain& chain);

// --- The drift -------------------------------------------------------------------------

// True unless the drift moves the calibration by more than kDriftShiftAngle
// or kDriftShiftTime, or drifts by more than kDriftSpanAngle (a shift not
// judged passes); else false, with on the chain
//   "IMU <name>: its data show its heading drifting by <drift> rad over the
//   take, and a drift the motion cannot tell from its calibration: letting
//   it drift moves its poses by <angle> rad and its time by <time> s, more
//   than <kDriftShiftAngle> rad or <kDriftShiftTime> s."
// or (the move within its limits, the drift beyond its own)
//   "IMU <name>: its data show its heading drifting by <drift> rad over the
//   take, more than <kDriftSpanAngle> rad: one world pose cannot follow its
//   heading that closely over the whole take. Record a shorter take, or one
//   whose IMU drifts less."
bool driftShiftIsAcceptable(const DriftShift& shift, const char* shownName, ErrorChain& chain);

// True unless the valley is judged, the minimisation from the stream's rate
// ends with its frame rate nearer the stream's than the estimate's, the
// IMU's time there moves by more than kDriftRateTime, and it ends cheaper
// than the one from the estimate by more than kConvergedShare of its cost,
// or costs less in more than kMovedDearerParts of the kFitParts parts of
// the take; else false, with on the chain
//   "IMU <name>: its data fit better with its heading drifting by <drift>
//   rad over the take and its frame rate <rate> Hz, nearer its starting
//   rate of <streamRate> Hz: the drift was taken for a frame rate error,
//   which moves its time by <time> s, more than <kDriftRateTime> s."
// where it ends cheaper, else
//   "IMU <name>: its data fit about as well with its heading drifting by
//   <drift> rad over the take and its frame rate <rate> Hz, nearer its
//   starting rate of <streamRate> Hz, which fits better in <parts> of
//   <kFitParts> parts of the take: the data cannot tell the drift from a
//   frame rate error, which moves its time by <time> s, more than
//   <kDriftRateTime> s."
// (a figure that is not a finite number: the message of
// notFiniteFigureMessage for the "drift").
bool driftRateIsAcceptable(const DriftRateValley& valley, const char* shownName,
                           ErrorChain& chain);

// True unless the start is judged and its angle exceeds kDriftStartAngle;
// else false, with on the chain
//   "IMU <name>: its data show its heading drifting by <drift> rad over the
//   take, and with the drift free its poses at the start of its data lie
//   <angle> rad from the ones found, more than <kDriftStartAngle> rad: one
//   world pose cannot follow its heading closely enough over the whole
//   take. Record a shorter take, or one whose IMU drifts less."
// (a figure that is not a finite number: the message of
// notFiniteFigureMessage for the "drift").
bool driftStartIsAcceptable(const DriftStart& start, const char* shownName, ErrorChain& chain);
