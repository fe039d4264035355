#pragma once

// The body's rotation from its markers in every marker frame of a take.
//
// The fit of the body's pose to a frame's markers (`bodyPoseFromMarkers`)
// does not depend on the calibration, and several steps read it for the
// frames the IMU is matched with: the starting rotations and the turning
// check. `BodyRotations` fits it once per frame, the frames spread over a
// pool (each frame's result is its own, so the table is the same for any
// thread count), and keeps the rotation alone: the translation is read by
// no one.

#include "app/marker_data.h"
#include "app/pose_fit.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

class BodyRotations {
 public:
  BodyRotations(const MarkerFrames& frames, const BtDArray<Vector>& markerLocals,
                BtWorkerPool& pool);

  int count() const { return fitted_.count(); }
  // Whether frame k's markers give the body's pose.
  bool has(int k) const { return fitted_[k]; }
  // The body's rotation in frame k (only when has(k)).
  const Rotation& operator[](int k) const { return rotations_[k]; }

 private:
  BtDArray<Rotation> rotations_;
  BtDArray<bool> fitted_;
};
