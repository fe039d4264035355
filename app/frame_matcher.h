#pragma once

// Pairing IMU frames with target frames in time.
//
// The IMU and the cameras run on different clocks and at different rates.
// `FrameMatcher` walks the IMU frames and the target frames (marker frames,
// or the frames of a master IMU) together in time, feeds the IMU frames one
// by one into an `IMUPoseEstimator`, interpolates the IMU pose at each target
// time and hands every matched target frame to a callback object.
//
// Shared types
//   `Pose`         the IMU calibration's pose: translation (three f32), then a
//                  3x3 f32 rotation row by row. Points are row vectors: a pose
//                  places p at p·R + t. "A then B" is the pose with rotation
//                  R_A·R_B and translation t_A·R_B + t_B.
//   `FrameTimer`   f32 start time, f32 frame rate, i32 zero frame: frame n
//                  lies at ((n − zero frame) as f32) / frame rate + start time,
//                  all in single precision. `IMUTimer` (IMU frames, start time
//                  = the time of IMU frame `zero_frame`) and `MarkerTimer`
//                  (marker frames) are this record.
//
// The walk (`FrameMatcher::match`)
//   1. A fresh estimator is made with the calibration's WORLD_POSE as its
//      relative pose and a copy of the calibration (BASE_POSE used).
//   2. Without IMU frames there is no callback (targets are only timed).
//   3. Targets earlier than IMU frame 0 are skipped, in order.
//   4. IMU frame 0 is applied. Then, while IMU frames remain: when no target
//      is left, or the current IMU time is earlier than the next target's
//      time, the next IMU frame is applied; otherwise the target is matched
//      with the pose interpolated between the previous and the current IMU
//      frame at fraction (target − previous) / (current − previous)
//      (imu_time_walk.h).
//   5. Targets left after the last IMU frame was applied all receive the last
//      IMU frame's pose (also those between the last two IMU frames).
//   A target matched before a second IMU frame exists receives the current
//   pose unchanged. So does one matched while the last two IMU times do not
//   increase, which only times that are not finite numbers (a zero or
//   missing rate) can bring about: no fraction is formed from a zero or
//   undefined time step.
//   The callback receives, per matched target in target order: the IMU pose
//   at the target time, the body pose (inverse BASE_POSE, then the IMU pose,
//   then WORLD_POSE: it carries a body-local marker position into the global
//   frame of the reconstructed markers) and the target frame.
//   The walk is one merge pass of at most n + m steps; it cannot fail and
//   reports nothing. A target's only field read is its frame number (an IMU
//   frame's unsigned number is read as the signed 32-bit value it stores).
//
// Verbose records (tag/value text written to `log`, blocks indented by two
// blanks, a time equal to FLT_MAX written as "MAX"):
//   "First IMU frame number", "First IMU frame time", and with targets
//   "First Marker frame number", "First Marker frame time"; a "marker_time"
//   per target timed while skipping; after the first update a "frame" block
//   and an "after first update: imu_relative_pose" block, then the line
//   "Beginning loop through IMU frames"; per step "next_marker_time" and
//   "current_imu_time", after each update "updated estimator at time", a
//   "frame" block and an "after update: imu_relative_pose" block; at the end
//   "final imu relative pose", "final IMU pose" and "final camera pose"
//   blocks. A pose block holds "TRANSLATION" and a "ROTATION" block
//   (`writeRotationAngles`). "Marker" is written for master IMU targets too.

#include <cstdint>
#include <functional>
#include <iostream>

#include "app/imu_time_walk.h"
#include "app/marker_data.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

using Pose = BhIMUCalibData::Pose;

struct FrameTimer {
  float start_time = 0.0f;
  float frame_rate = 0.0f;
  std::int32_t zero_frame = 0;

  // ((frameNumber − zero_frame) as f32) / frame_rate + start_time. The
  // difference is formed in 64 bits, so no frame number overflows it.
  float timeOf(std::int64_t frameNumber) const;
};

using IMUTimer = FrameTimer;
using MarkerTimer = FrameTimer;

class FrameMatcher {
 public:
  // The per-frame purpose of a walk. One virtual operation; implementations
  // carry their own state. Not deleted through this interface.
  template <class T>
  class MatchedFrameFunction {
   public:
    virtual void operator()(const Pose& imuPose, const Pose& bodyPose, const T& target) = 0;

   protected:
    MatchedFrameFunction() = default;
    MatchedFrameFunction(const MatchedFrameFunction&) = default;
    MatchedFrameFunction& operator=(const MatchedFrameFunction&) = default;
    ~MatchedFrameFunction() = default;
  };

  // The walk above, over marker frames or over IMU frames. Verbose records
  // go to log.
  static void match(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& targets,
                    const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                    const FrameTimer& targetTimer, MatchedFrameFunction<MarkerFrameView>& callback,
                    bool verbose, std::ostream& log = std::cerr);
  static void match(const BtDArray<BhIMUFrame>& imuFrames, const BtDArray<BhIMUFrame>& targets,
                    const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                    const FrameTimer& targetTimer, MatchedFrameFunction<BhIMUFrame>& callback,
                    bool verbose, std::ostream& log = std::cerr);
};

// The same walks as `FrameMatcher::match`, which forwards to them.
void matchFrames(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& targets,
                 const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                 const FrameTimer& targetTimer,
                 FrameMatcher::MatchedFrameFunction<MarkerFrameView>& callback, bool verbose,
                 std::ostream& log = std::cerr);
void matchFrames(const BtDArray<BhIMUFrame>& imuFrames, const BtDArray<BhIMUFrame>& targets,
                 const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                 const FrameTimer& targetTimer,
                 FrameMatcher::MatchedFrameFunction<BhIMUFrame>& callback, bool verbose,
                 std::ostream& log = std::cerr);

// The walk's pairing of marker frames with the IMU frames, without poses:
// the first target matched (every one from it on is; the target count when
// there is no IMU frame), and per matched target j (target first + j) the IMU
// frame whose pose the walk had applied last when it matched it, with the
// fraction its pose is interpolated at (1 for the targets left once the last
// IMU frame was applied).
struct MatchedTargets {
  int first = 0;
  BtDArray<IMUFramePair> pairs;
};
MatchedTargets pairTargets(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& targets,
                           const IMUTimer& imuTimer, const FrameTimer& targetTimer);

// The walk's callback work for matched target k, given the poses the walk
// hands it.
using MatchedFrameTask = std::function<void(int k, const Pose& imuPose, const Pose& bodyPose)>;

// What the walk does without records, the matched targets spread over the
// pool: task is called once per matched target, with poses bit for bit the
// walk's, in no fixed order and on any of the pool's threads (a task writes
// each target's result to its own place). The pairing stays one serial pass;
// the IMU poses are made per range of targets from the two IMU frames around
// each. Returns the first target matched (as pairTargets).
int forEachMatchedFrame(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& targets,
                        const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                        const FrameTimer& targetTimer, BtWorkerPool& pool,
                        const MatchedFrameTask& task);

// The frame number a target is timed by.
inline std::int64_t targetFrameNumber(const MarkerFrameView& frame) { return frame.frameNumber; }
inline std::int64_t targetFrameNumber(const BhIMUFrame& frame) {
  return static_cast<std::int32_t>(frame.frame);
}
