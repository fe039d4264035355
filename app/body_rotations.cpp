/*
 * Sizes both tables before the pool runs, so workers store each fit at its frame's index and never
 * append.
 */
#include "app/body_rotations.h"

#include "app/parallel_ranges.h"

BodyRotations::BodyRotations(const MarkerFrames& frames, const BtDArray<Vector>& markerLocals,
                             BtWorkerPool& pool) {
  const int count = frames.count();
  rotations_.setSize(count);
  fitted_.setSize(count, false);
  runInRanges(pool, count, [&](int begin, int end) {
    for (int k = begin; k < end; ++k) {
      const OptionalPose pose = bodyPoseFromMarkers(frames[k], markerLocals);
      // A failed fit leaves fitted_[k] false and rotations_[k] unassigned.
      if (!pose) continue;
      rotations_[k] = pose->rotation;
      fitted_[k] = true;
    }
  });
}
