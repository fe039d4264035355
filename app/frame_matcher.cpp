/*
 * Matches target frames to IMU poses in time order, either in one serial walk or spread over a
 * worker pool. The serial path, `walkFrames`, moves time and estimator together and calls back as
 * it goes. The pooled path first lets `pairTargets` settle which IMU frame and fraction each
 * target gets, then rebuilds just the poses needed in every range. Both paths rest on the same
 * early skip, the same time formula and the same `IMUTimeWalk` decisions, so a change to the loop
 * in one has to be made in the other or their poses drift apart.
 */
#include "app/frame_matcher.h"

#include <cfloat>

#include "app/calibration_output.h"
#include "app/imu_pose_estimator.h"
#include "app/imu_time_walk.h"
#include "app/optical_cost.h"
#include "app/parallel_ranges.h"
#include "toolkit/core/bt_tag_writer.h"

float FrameTimer::timeOf(std::int64_t frameNumber) const {
  const float frames = static_cast<float>(frameNumber - static_cast<std::int64_t>(zero_frame));
  return frames / frame_rate + start_time;
}

namespace {

// --- Verbose records ----------------------------------------------------------------

void writeIntTag(BtTagWriter& writer, const char* name, std::int64_t value) {
  BtStr text;
  text.format("%lld", static_cast<long long>(value));
  writer.writeTag(name, text);
}

void writeLine(BtTagWriter& writer, const char* text) {
  writer.stream() << writer.indent().c_str() << text << "\n";
}

// indent, name, ": ", three values separated by blanks in the stream's format.
void writeThreeValues(BtTagWriter& writer, const char* name, const float values[3]) {
  writer.writeVec3(name, values);
}

void writeFrameBlock(BtTagWriter& writer, const BhIMUFrame& frame) {
  writer.beginBlock("frame");
  writeIMUFrameRecord(writer, frame);
  writer.endBlock();
}

// Blocks nest: the first `endBlock` closes ROTATION, the second the named block, and both are
// needed to bring the indent back for later records.
void writePoseBlock(BtTagWriter& writer, const char* name, const Pose& pose) {
  writer.beginBlock(name);
  const float translation[3] = {pose.translation.x, pose.translation.y, pose.translation.z};
  writeThreeValues(writer, "TRANSLATION", translation);
  writer.beginBlock("ROTATION");
  writeRotationAngles(writer, pose.rotation);
  writer.endBlock();
  writer.endBlock();
}

// An absent pose leaves no trace in the log, not even an empty block.
void writeOptionalPoseBlock(BtTagWriter& writer, const char* name, const OptionalPose& pose) {
  if (pose) writePoseBlock(writer, name, *pose);
}

// --- The walk --------------------------------------------------------------------------

// Times the targets from k on while they lie before firstImuTime; returns the
// first target not skipped (m when all are).
template <class Targets>
int skipEarlyTargets(const Targets& targets, const FrameTimer& targetTimer, float firstImuTime,
                     BtTagWriter* records) {
  int k = 0;
  const int m = targets.count();
  while (k < m) {
    const float time = targetTimer.timeOf(targetFrameNumber(targets[k]));
    // Written before the test, so the first target kept is recorded as well as those skipped.
    if (records != nullptr) writeFloatTag(*records, "marker_time", time);
    // A target exactly at the first IMU time is kept. The negated comparison also stops on a NaN
    // time, so such a target is not skipped.
    if (!(time < firstImuTime)) break;
    ++k;
  }
  return k;
}

// The walk of matchFrames over any array of targets: BtDArray<BhIMUFrame>
// or MarkerFrames (whose elements are MarkerFrameView).
template <class Targets, class T>
void walkFrames(const BtDArray<BhIMUFrame>& imuFrames, const Targets& targets,
                const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                const FrameTimer& targetTimer, FrameMatcher::MatchedFrameFunction<T>& callback,
                bool verbose, std::ostream& log) {
  IMUPoseEstimator estimator(calibration.worldPose, calibration);
  BtTagWriter writer(log);
  // A null `records` is what silences the walk; the writer itself is built either way.
  BtTagWriter* records = verbose ? &writer : nullptr;
  const int n = imuFrames.count();
  const int m = targets.count();

  // The same signed reading as `targetFrameNumber` uses for IMU frames, so a stored 0xFFFFFFFF is
  // timed as frame -1 on both sides.
  auto imuTime = [&](int i) { return imuTimer.timeOf(static_cast<std::int32_t>(imuFrames[i].frame)); };

  if (n == 0) {
    // Nothing to match against: the targets are only timed.
    if (records != nullptr) {
      for (int k = 0; k < m; ++k) {
        writeFloatTag(writer, "marker_time", targetTimer.timeOf(targetFrameNumber(targets[k])));
      }
    }
    return;
  }

  const float currentTime = imuTime(0);
  if (records != nullptr) {
    writeIntTag(writer, "First IMU frame number", imuFrames[0].frame);
    writeFloatTag(writer, "First IMU frame time", currentTime);
    if (m > 0) {
      writeIntTag(writer, "First Marker frame number", targetFrameNumber(targets[0]));
      writeFloatTag(writer, "First Marker frame time", targetTimer.timeOf(targetFrameNumber(targets[0])));
    }
  }
  int k = skipEarlyTargets(targets, targetTimer, currentTime, records);

  // Has to come before the loop: the walk starts at frame 0's time and the estimator must already
  // hold that frame.
  estimator.update(imuFrames[0]);
  if (records != nullptr) {
    writeFrameBlock(writer, imuFrames[0]);
    writeOptionalPoseBlock(writer, "after first update: imu_relative_pose", estimator.currentPose());
    writeLine(writer, "Beginning loop through IMU frames");
  }

  IMUTimeWalk walk(n, currentTime);
  // A turn either applies one IMU frame or matches one target, never both. With IMU times 0, 10,
  // 20, 30 and a target at 14, two turns apply the frames at 10 and 20, and the third matches at
  // fraction (14 - 10) / (20 - 10) = 0.4. Without the frame at 30 the loop would end once 20 is
  // applied, and the target would fall to the code after it.
  while (walk.canAdvance()) {
    const float targetTime = k < m ? targetTimer.timeOf(targetFrameNumber(targets[k])) : FLT_MAX;
    if (records != nullptr) {
      writeFloatTag(writer, "next_marker_time", targetTime);
      writeFloatTag(writer, "current_imu_time", walk.currentTime());
    }
    // `k == m` is tested first, so the FLT_MAX above serves the records and does not decide the
    // step. IMU frames are still applied after the last target, which lets the final records show
    // the last frame's state.
    if (k == m || !walk.reached(targetTime)) {
      const int i = walk.nextFrame();
      estimator.update(imuFrames[i]);
      // Estimator and walk advance together; if one moved without the other, the fraction would
      // refer to a different pair of frames than the poses being interpolated.
      walk.advance(imuTime(i));
      if (records != nullptr) {
        writeFloatTag(writer, "updated estimator at time", walk.currentTime());
        writeFrameBlock(writer, imuFrames[i]);
        writeOptionalPoseBlock(writer, "after update: imu_relative_pose", estimator.currentPose());
      }
      continue;
    }
    const Pose imuPose = estimator.poseAt(walk.pairOf(targetTime).fraction);
    const Pose bodyPose = estimator.bodyPose(imuPose);
    callback(imuPose, bodyPose, targets[k]);
    // The IMU side stays put, so several targets within one interval are matched against the same
    // two frames at different fractions.
    ++k;
  }

  // Every remaining target gets the last IMU frame's pose.
  if (k < m) {
    const Pose imuPose = estimator.poseAt(1.0f);
    const Pose bodyPose = estimator.bodyPose(imuPose);
    for (; k < m; ++k) callback(imuPose, bodyPose, targets[k]);
  }

  if (records != nullptr) {
    writeOptionalPoseBlock(writer, "final imu relative pose", estimator.currentPose());
    writeOptionalPoseBlock(writer, "final IMU pose", estimator.worldPose());
    writePoseBlock(writer, "final camera pose", estimator.bodyPose(estimator.poseAt(1.0f)));
  }
}

}  // namespace

// Repeats the decisions of `walkFrames` from times alone, which makes it cheap enough to run
// serially before the pooled work.
MatchedTargets pairTargets(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& targets,
                           const IMUTimer& imuTimer, const FrameTimer& targetTimer) {
  MatchedTargets matched;
  const int n = imuFrames.count();
  const int m = targets.count();
  // Set ahead of the early return, so that without IMU frames the result says no target matched
  // and `pairs` stays empty.
  matched.first = m;
  if (n == 0) return matched;
  const auto imuTime = [&](int i) {
    return imuTimer.timeOf(static_cast<std::int32_t>(imuFrames[i].frame));
  };
  const float firstTime = imuTime(0);
  int k = skipEarlyTargets(targets, targetTimer, firstTime, nullptr);
  matched.first = k;
  matched.pairs.setSize(m - k);
  // The walk's loop, its estimator updates left out.
  IMUTimeWalk walk(n, firstTime);
  // Unlike the full walk, this stops as soon as the targets run out, since no estimator depends on
  // the remaining IMU frames.
  while (k < m && walk.canAdvance()) {
    const float targetTime = targetTimer.timeOf(targetFrameNumber(targets[k]));
    if (!walk.reached(targetTime)) {
      walk.advance(imuTime(walk.nextFrame()));
      continue;
    }
    matched.pairs[k - matched.first] = walk.pairOf(targetTime);
    ++k;
  }
  // Fills the slots the loop did not reach, so every pair is set. Frame n - 1 at fraction 1
  // corresponds to the `poseAt(1.0f)` of the full walk.
  for (; k < m; ++k) matched.pairs[k - matched.first] = IMUFramePair{n - 1, 1.0f};
  return matched;
}

int forEachMatchedFrame(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& targets,
                        const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                        const FrameTimer& targetTimer, BtWorkerPool& pool,
                        const MatchedFrameTask& task) {
  const MatchedTargets matched = pairTargets(imuFrames, targets, imuTimer, targetTimer);
  runInRanges(pool, matched.pairs.count(), [&](int begin, int end) {
    // The estimator's poses depend only on the last two frames applied: the
    // frame before a target's and its own give the walk's state.
    IMUPoseEstimator estimator(calibration.worldPose, calibration);
    // No frame applied yet; each range begins with a fresh estimator of its own, as updates change
    // its state.
    int applied = -1;
    for (int j = begin; j < end; ++j) {
      const IMUFramePair& pair = matched.pairs[j];
      if (pair.frame != applied) {
        // If frame 4 was applied last and frame 5 is wanted, 4 is already in place and only 5 is
        // added. If 9 is wanted, 8 and then 9 are applied and 5 to 7 are passed over. Frame 0 has
        // no predecessor.
        if (pair.frame > 0 && pair.frame - 1 != applied) estimator.update(imuFrames[pair.frame - 1]);
        estimator.update(imuFrames[pair.frame]);
        applied = pair.frame;
      }
      const Pose imuPose = estimator.poseAt(pair.fraction);
      // Pairs count from the first matched target, so with `first` 3, pair 0 is target 3. Both
      // poses last only for the call; a task that needs them later must copy them.
      task(matched.first + j, imuPose, estimator.bodyPose(imuPose));
    }
  });
  return matched.first;
}

void matchFrames(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& targets,
                 const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                 const FrameTimer& targetTimer,
                 FrameMatcher::MatchedFrameFunction<MarkerFrameView>& callback, bool verbose,
                 std::ostream& log) {
  walkFrames(imuFrames, targets, calibration, imuTimer, targetTimer, callback, verbose, log);
}

// Master IMU targets are timed by `targetTimer`, not `imuTimer`, although both arrays hold the
// same frame type.
void matchFrames(const BtDArray<BhIMUFrame>& imuFrames, const BtDArray<BhIMUFrame>& targets,
                 const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                 const FrameTimer& targetTimer,
                 FrameMatcher::MatchedFrameFunction<BhIMUFrame>& callback, bool verbose,
                 std::ostream& log) {
  walkFrames(imuFrames, targets, calibration, imuTimer, targetTimer, callback, verbose, log);
}

// Runs the same template as `matchFrames`, so either entry point gives the same callbacks and
// records.
void FrameMatcher::match(const BtDArray<BhIMUFrame>& imuFrames, const MarkerFrames& targets,
                         const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                         const FrameTimer& targetTimer,
                         MatchedFrameFunction<MarkerFrameView>& callback, bool verbose,
                         std::ostream& log) {
  walkFrames(imuFrames, targets, calibration, imuTimer, targetTimer, callback, verbose, log);
}

void FrameMatcher::match(const BtDArray<BhIMUFrame>& imuFrames, const BtDArray<BhIMUFrame>& targets,
                         const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                         const FrameTimer& targetTimer, MatchedFrameFunction<BhIMUFrame>& callback,
                         bool verbose, std::ostream& log) {
  walkFrames(imuFrames, targets, calibration, imuTimer, targetTimer, callback, verbose, log);
}
