#include "app/body_rotations.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/app/synthetic_imu_data.h"

namespace body_rotations_test {

namespace {

// Frames of the smooth motion, some with too few visible markers for a pose.
MarkerFrames movingBody(const BtDArray<Vector>& locals, int count) {
  BtDArray<MarkerFrame> frames;
  for (int k = 0; k < count; ++k) {
    const float t = static_cast<float>(k) / 100.0f;
    MarkerFrame frame = synthetic::markerFrame(
        k, synthetic::makePose(synthetic::motionAngles(t), synthetic::motionTranslation(t)),
        locals);
    if (k % 7 == 3) frame.visible[0] = false;  // three markers still give the pose
    if (k % 11 == 5) frame.visible[1] = frame.visible[2] = false;
    frames.append(frame);
  }
  return MarkerFrames(frames);
}

// The table holds each frame's bodyPoseFromMarkers rotation to the bit, and
// no rotation where that fit gives none, for any thread count.
TEST(BodyRotationsTest, EveryFramesRotationAsTheFitGivesIt) {
  const BtDArray<Vector> locals = synthetic::bodyLocals();
  const MarkerFrames frames = movingBody(locals, 2000);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    BtWorkerPool pool(threads);
    const BodyRotations bodies(frames, locals, pool);
    ASSERT_EQ(bodies.count(), frames.count());
    int fitted = 0;
    for (int k = 0; k < frames.count(); ++k) {
      const OptionalPose pose = bodyPoseFromMarkers(frames[k], locals);
      ASSERT_EQ(bodies.has(k), pose.has_value()) << k;
      if (!pose) continue;
      ++fitted;
      EXPECT_EQ(std::memcmp(&bodies[k], &pose->rotation, sizeof(Rotation)), 0) << k;
    }
    EXPECT_GT(fitted, 1000);
    EXPECT_LT(fitted, frames.count());
  }
}

TEST(BodyRotationsTest, NoFramesGiveAnEmptyTable) {
  BtWorkerPool pool(4);
  EXPECT_EQ(BodyRotations(MarkerFrames(), synthetic::bodyLocals(), pool).count(), 0);
}

}  // namespace

}  // namespace body_rotations_test
