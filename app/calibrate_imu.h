#pragma once

// Calibrating one IMU from everything a run has loaded.
//
// `calibrateOneIMU` estimates the IMU's frame rate from the stream timing,
// recognises the master IMU (whose calibration is given), collects the IMU's
// frames, optionally hands them over for a motion file, and then calibrates the
// IMU optically (the run has marker data) or against the master IMU (it has
// none).
//
// Steps, in order (a failure leaves the result absent, its reason on chain):
//   1. With stream timing: the IMU's sample range (`imuSampleRange`; absent:
//      fail) and its rate (`rateFromTimeRange`); a usable rate is written as
//      "calculated_imu_rate: <rate>\n" to out.
//   2. The master IMU (inputs' master name equals the IMU name) is not
//      calibrated: the result is the master calibration with both errors 0,
//      FRAME_RATE replaced by the rate of step 1 when there is one.
//   3. The IMU's frames (`collectIMUFrames`); fail when an error is newest.
//   4. With motionFrames: a copy of the frames goes there, for the IMU's
//      motion file (`writeMotion`, calibration_output.h), which the caller
//      writes once every IMU of its run has succeeded.
//   5. IMU rate: without a supplied marker frame rate the rate of step 1;
//      with one, the estimate's FRAME_RATE when there is an estimate, else
//      the rate of step 1. None: "IMU frame rate could not be determined for
//      <name>."
//   6. No marker data: the master road (below).
//   7. "Calibrating <name> using optical data.\n" to out.
//   8. Marker rate: with stream timing, from the marker range
//      (`streamMarkerRate`); a usable one is written as
//      "calculated_marker_rate: <rate>\n". A supplied marker frame rate wins
//      over it. None: "Marker frame rate could not be determined." (a run
//      stops before this, naming the stream timing file: calibration_driver.h).
//   9. BASE_POSE rotation: the estimate's, or else fitted (`fitBaseRotation`)
//      from orientations collected by the frame matcher under an identity
//      calibration with the IMU timer {s, IMU rate, f} and the initial
//      marker timer, where frame f starts at s (the IMU clock's start below).
//  10. WORLD_POSE rotation: always fitted the same way (`fitWorldRotation`).
//  11. The start is also judged on the data: the search (`searchStart`,
//      start_search.h) offers valleys of trial starts, and `decideStart`
//      (start_decision.h) minimises from the stamps' start and from them
//      over a share of the frames and decides on the minimised costs. When
//      the cheapest minimum's FRAME_RATE places the IMU's last frame more
//      than kSameMinimumDistance from where the IMU rate places it (its
//      first frame at one time), steps 9-11 are done again at that rate,
//      the valleys offered at the IMU rate weighed with those offered
//      there, and that decision and initial estimate hold. When
//      another minimum is decisively cheaper, the initial estimate is that
//      minimum (its rotations, time of the IMU's first frame and
//      FRAME_RATE). When the data cannot decide between two minima, the
//      cheaper one is minimised over every frame (without records) and
//      judged by the checks of step 13 (fit, turning, second axis,
//      handedness, drift) and the one clock (`keepsOneClock`,
//      fit_check.h; the clock only where the other, minimised likewise,
//      keeps none either); one that fails them fails the IMU with that
//      check's message, else the IMU fails with the message of
//      `ambiguousStartMessage`
//      (below) for the two minima's first IMU frames less the stamps' one.
//  12. The initial estimate (below) is minimised (`minimizePowell`, records
//      on out, passes until the minimum is reached: optical_cost.h); its
//      cost is the result's rotation error. With an estimate, whose
//      BASE_POSE rotation far off leads to a minimum of its own, steps 9-11
//      are also done without it (BASE_POSE fitted), and when they decide a
//      start, that one is minimised too: its minimum is the result (its
//      records the ones on out) when the data prefer it throughout
//      (`dataPreferThroughout`, start_decision.h) and it costs less than the
//      estimate's by more than kConvergedShare of the cost (or the
//      estimate's slid off the take: fewer than half the frames its start
//      matched).
//  13. The translations are fitted (`fitPoseSetTranslations`) to the body
//      poses collected with the minimised estimate; its RMS is the
//      translation error. When no marker frame was matched (the start
//      matches none, or the minimised cost or the translation error is still
//      FLT_MAX) the IMU fails with
//        "No marker frame could be matched with IMU <name>."
//      The cost divides by every marker frame, matched or not, so a time
//      that leaves frames unmatched costs less: an optimum that matches n
//      marker frames, fewer than half of the m its start matched, only slid
//      off the take, and the IMU fails with
//        "Only <n> of the <m> marker frames matched at the start are matched
//        with IMU <name> at the optimum."
//      The matched marker frames are those the frame matcher pairs: every
//      one from the first that is not earlier than the first IMU frame.
//      Frames after the last IMU frame are matched with its pose alone: when
//      the marker frames from the first IMU frame to the last span less than
//      0.25 s (the rate, the clock and the translations are then not pinned)
//      the IMU fails with
//        "The marker frames matched with IMU <name> span only <s> s, less
//        than the 0.25 s a calibration needs."
//      (<s> with three decimals). When the stamps' start matched no marker
//      frame and the start search found one that does, every failure of
//      this step is the "No marker frame could be matched" one.
//      A minimised cost or translation error that is not a finite number
//      fails the IMU with
//        "IMU <name>: its average marker cost is not a finite number, so no
//        calibration can be saved for it." (or "translation residual").
//      Then the result must fit the marker data, turn with the body, turn
//      about a second axis and turn as a rotation of it, not as its mirror
//      image, and a heading drift the data show must neither move it far
//      nor span more than twice the tolerance over the take, nor have been
//      taken for a frame rate error (judged against the IMU rate of step 5)
//      (`optimumFitsMarkers`, fit_check.h), and along a fast steady turn the
//      data must fix its time (`probeSteadyTurn`, steady_turn.h); else the
//      IMU fails with that check's message. An IMU that stopped before the
//      cameras has its start decided a second way too, on the marker frames
//      each start's own data cover (IMUEnd::kOwn); the result must lie
//      within the tolerance (kToleranceAngle, kToleranceTime) of a minimum
//      that way reaches, and, given an estimate, of one it reaches with the
//      estimate unused as well, unless the estimate tells the result from
//      each such minimum (the result's BASE_POSE rotation lies nearer the
//      estimate's by more than kToleranceAngle); else the IMU fails with the
//      message of `ambiguousStartMessage` for the result and such a
//      minimum.
//      Last, a calibration holding a value that is not a finite number fails
//      the IMU with
//        "IMU <name>: its calibration holds a value that is not a finite
//        number, so it cannot be saved."
//      A result whose IMU's first frame lies kMovedStartDistance (0.05 s) or
//      more from where the stamps put it is saved with the warning
//        "IMU <name> is calibrated with its start <d> s from the stream
//        stamps, where it fits the marker data: the capture's stream timing
//        is off by about that much."
//      (<d>: the saved first IMU frame's time less the stamps' one, three
//      decimals).
//  14. TIME_OFFSET from the IMU and marker ranges (`timeOffsetFromRanges`)
//      when both are known, else 0.
//   Master road: "Calibrating <name> using IMU <master> as master.\n"; the
//      master's frames; then, with stream timing, the master's sample range
//      and rate, and `calibrateAgainstMaster` (master_imu.h) from the initial
//      time (f32)(first IMU stream time − first master stream time). Messages:
//      "No stream data to estimate rates.", "Unable to estimate frame rate
//      for IMU <master>.", "Can't get IMU time range."
//
// With an estimate, the result of either road keeps the estimate's MAG scale
// and offset (they are never estimated here).
//
// Initial estimate of the optical road:
//   MAG scale (1, 1, 1), offset 0; BASE_POSE and WORLD_POSE with zero
//   translations and the rotations of steps 9 and 10; FRAME_RATE the IMU
//   rate; TIME_OFFSET 0; the IMU timer's zero frame the number z of the
//   IMU's first data frame (imu_zero_frame), so that its times keep their
//   milliseconds in single precision also for frame numbers in the
//   millions; imu_frame_zero_time (z − f) / IMU rate + s (frame f at time s,
//   the IMU clock's start), or the minimum decideStart moved to; marker
//   timer {0, marker rate, first marker frame number}.
//
// The IMU clock's start: when both the IMU's and the markers' time ranges
//   are known, the IMU's first sample in the stream file (frame f = its
//   number after frame-number compensation, the number its IMU data frame
//   carries) lies at the start difference s = (first IMU stream time − first
//   marker stream time), in double then f32. So every IMU frame keeps its
//   stream time, also when the IMU data lacks the stream's first samples or
//   holds earlier ones, and an IMU that starts seconds after or before the
//   cameras is searched for where it is. Without both ranges the first IMU
//   data frame lies at 0 (s is not added). TIME_OFFSET then measures only
//   what the start search and the minimiser moved beyond the stream file.
//
// Names in texts: a null name is written "Unnamed IMU".
//
// Soundness beyond the plain steps:
//   - A rate counts as usable only when it is finite and above 0; a stream
//     whose frame numbers do not increase over its time range gives no rate
//     rather than a division by zero.
//   - A master IMU (or a master road) without a master calibration fails with
//     "No calibration for <master>." instead of reading a missing record.
//   - Marker data without frames counts as no marker data.
//   - Every message of this file goes to the chain given.

#include <iostream>
#include <optional>

#include "app/frame_matcher.h"
#include "app/frame_period.h"
#include "app/marker_data.h"
#include "app/pose_fit.h"
#include "app/stream_input.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// The optical data of a run: the body's local marker positions (one per
// marker, in marker-id order) and the reconstructed marker frames, held
// frame-major in contiguous storage (MarkerFrames). Copies copy every array
// element by element.
struct MarkerData {
  BtDArray<Vector> markerLocals;
  MarkerFrames frames;
};

// What every calibration of a run receives besides the IMU's starting
// calibration and name. The pointers are the run's own objects (not owned),
// null where the run has none.
struct CalibrationInputs {
  const AllIMUData* imuData = nullptr;
  const MarkerData* markerData = nullptr;      // null: no optical data
  std::optional<float> markerFrameRate;        // absent: estimated
  const StreamTiming* streamTiming = nullptr;  // null: no stream data
  BtStr masterIMUName;                         // null: no master IMU
  const BhIMUCalibData::Calibration* masterCalibration = nullptr;
  // Not null: set to the IMU's frames at step 4, for its motion file (the
  // master IMU, not calibrated, leaves it unset).
  std::optional<BtDArray<BhIMUFrame>>* motionFrames = nullptr;
};

// The outcome of calibrating one IMU.
//   rotationError     optical road: the final average marker cost; master
//                     road: the rotation fit error against the master
//   translationError  the RMS residual of the translation fit
struct IMUCalibrationResult {
  float rotationError = 0.0f;
  float translationError = 0.0f;
  BhIMUCalibData::Calibration calibration;
};

// Calibrates the IMU of that name (see the top of this file). estimate is the
// starting calibration given for this IMU (null: none). The result is emptied
// first and set only on success; progress lines and the minimiser's records
// go to out.
void calibrateOneIMU(std::optional<IMUCalibrationResult>& result,
                     const BhIMUCalibData::Calibration* estimate, const BtStr& imuName,
                     ErrorChain& chain, std::ostream& out, const CalibrationInputs& inputs);

// The marker frame rate the stream timing's camera records give
// (rateFromTimeRange of the marker range), when it is a finite number above
// 0; absent otherwise (no camera record, one time, frame numbers that do not
// increase with it).
std::optional<float> streamMarkerRate(const StreamTiming& timing);

// True when calibrateOneIMU would fail for every IMU of a run of these
// inputs alike, whatever its own data: without stream timing no IMU frame
// rate (unless a marker frame rate is given, with which an estimate's
// frame rate serves), and with marker frames no marker frame rate (none
// given, and no usable one from the stream timing's camera records).
bool failsForEveryIMU(const CalibrationInputs& inputs);

// The refusal of a start the data cannot decide between two minima, found
// and rival seconds from the stamps' start:
//   "IMU <name> fits the marker data about as well with its start <found> s
//   or <rival> s from the stream stamps: the stamps are too far off to tell
//   which. Correct the stream timing or give an estimate."
// When one of them lies within 0.05 s of the stamps' start, the stamps may
// well be right, and the text after "stamps: " is instead
//   "its motion repeats itself too closely for the data to tell which. Give
//   an estimate, or record motion that repeats itself less."
// With an estimate given (estimateGiven), which did not tell them apart,
// the advice names what is left to do instead:
//   "the stamps are too far off to tell which, and the estimate given does
//   not tell either. Correct the stream timing."
//   "its motion repeats itself too closely for the data to tell which, and
//   the estimate given does not tell either. Record motion that repeats
//   itself less."
// Both figures as threeDecimals shows them.
BtStr ambiguousStartMessage(const BtStr& imuName, float found, float rival, bool estimateGiven);

// The figure with three decimals; one that rounds to zero is shown without
// a sign ("0.000", not "-0.000").
BtStr threeDecimals(float figure);

// ((first IMU frame − zero frame) / frame rate + zero time)
//   − (first IMU stream time − first marker stream time), in f32.
float timeOffsetFromRanges(const FrameTimeRange& imuRange, const FrameTimeRange& markerRange,
                           const IMUTimer& imuTimer);

// The calibration the orientations are collected under: MAG scale (1, 1, 1),
// everything else 0, both rotations the identity.
BhIMUCalibData::Calibration identityCalibration();

// Per matched marker frame: when the body's pose can be fitted to the frame's
// markers (`bodyPoseFromMarkers`), appends its rotation to markerRotations and
// the IMU pose's rotation to imuRotations (the lists stay the same length).
class CollectMarkerAndIMUOrientationsFunction
    : public FrameMatcher::MatchedFrameFunction<MarkerFrameView> {
 public:
  CollectMarkerAndIMUOrientationsFunction(const BtDArray<Vector>& markerLocals,
                                          BtDArray<Rotation>& markerRotations,
                                          BtDArray<Rotation>& imuRotations)
      : markerLocals_(markerLocals), markerRotations_(markerRotations), imuRotations_(imuRotations) {}
  void operator()(const Pose& imuPose, const Pose& bodyPose,
                  const MarkerFrameView& frame) override;

 private:
  const BtDArray<Vector>& markerLocals_;
  BtDArray<Rotation>& markerRotations_;
  BtDArray<Rotation>& imuRotations_;
};

// The body pose moved by the frame's mean marker offset
// (`meanMarkerOffset`); absent when no marker is visible.
std::optional<Pose> bodyPoseOnMarkers(const Pose& bodyPose, const BtDArray<Vector>& markerLocals,
                                      const MarkerFrameView& frame);
// A pose's translation as a Vector.
Vector positionOf(const Pose& pose);

// Per matched marker frame with a visible marker: appends bodyPoseOnMarkers
// to bodyPoses and the IMU pose's translation to imuPositions (the lists
// stay the same length).
class CollectOffsetsFunction : public FrameMatcher::MatchedFrameFunction<MarkerFrameView> {
 public:
  CollectOffsetsFunction(const BtDArray<Vector>& markerLocals, BtDArray<Vector>& imuPositions,
                         BtDArray<Pose>& bodyPoses)
      : markerLocals_(markerLocals), imuPositions_(imuPositions), bodyPoses_(bodyPoses) {}
  void operator()(const Pose& imuPose, const Pose& bodyPose,
                  const MarkerFrameView& frame) override;

 private:
  const BtDArray<Vector>& markerLocals_;
  BtDArray<Vector>& imuPositions_;
  BtDArray<Pose>& bodyPoses_;
};
