#pragma once

// Whether a minimised optical calibration is supported by the marker data,
// judged before it is saved.
//
// The minimiser always ends somewhere, also with IMU data that do not belong
// to the markers (another IMU's data, a start it could not reach, a stuck
// sensor). Two judgements refuse such an end:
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

#include <optional>

#include "app/marker_data.h"
#include "app/optical_cost.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// The largest residual accepted, as a share of the spread.
inline constexpr float kMarkerFitShare = 0.25f;
// An IMU is refused when the body turns by at least kBodyTurningFloor
// (radians) and the IMU by less than kIMUTurningShare of the body's turn.
inline constexpr float kBodyTurningFloor = 0.02f;
inline constexpr float kIMUTurningShare = 0.25f;

// Both judgements of the minimised estimate, the fit first: true when the
// IMU passes them, else false with the first refusal's message on the chain
// (shownName as texts write the IMU's name).
bool optimumFitsMarkers(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                        const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate,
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
                                   const CalibrationEstimate& estimate);

// The RMS distance of the locals at the flagged indices from their centroid
// (0 without a flagged one).
float markerSpread(const BtDArray<Vector>& markerLocals, const BtDArray<bool>& used);

// True when the fit is absent or its residual is at most kMarkerFitShare of
// its spread; else false, with on the chain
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
struct Turning {
  float imu = 0.0f;
  float body = 0.0f;
};
Turning turning(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& markerFrames,
                const BtDArray<Vector>& markerLocals, const CalibrationEstimate& estimate);

// True unless the turning is refused (above); else false, with on the chain
//   "IMU <name> turns by <imu> rad over the matched marker frames, its body
//   by <body> rad: its data do not follow the body."
bool turningIsAcceptable(const Turning& turning, const char* shownName, ErrorChain& chain);
