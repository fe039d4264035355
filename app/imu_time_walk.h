#pragma once

// Where target times fall among an IMU's frame times: the one rule by which
// the frame matcher, the cost evaluator, the start search and the count of
// matched marker frames pair a marker frame with the IMU's frames.
//
// Targets are asked in time order. A target earlier than the first IMU
// frame is not paired (the callers skip those at the start). A target is
// paired with the two IMU frames around it: the later one is the first
// frame whose time is not earlier than the target's, and the fraction is
// (target − previous) / (current − previous). A target paired before a
// second IMU frame was reached, or while the two times do not increase
// (times that are not finite numbers), takes the current frame as it is
// (fraction 1). A target later than the last IMU frame is not paired by
// `pair`: the IMU recorded nothing there, just as before its first frame.
// The frame matcher (and the cost evaluator like it) instead give every
// target left once the last frame is reached that frame's pose
// (frame_matcher.h).

#include <optional>

// The pairing of one target: the later of the two IMU frames around it and
// the fraction of the way from the earlier one.
struct IMUFramePair {
  int frame = 0;
  float fraction = 1.0f;
};

// The walk's state: the IMU frames reached so far. The caller applies each
// frame the walk moves to (`advance`) in order.
class IMUTimeWalk {
 public:
  IMUTimeWalk(int frameCount, float firstTime)
      : frameCount_(frameCount), previous_(firstTime), current_(firstTime) {}

  // Whether the target can be paired with the frames reached (its time is
  // not later than the current frame's).
  bool reached(float targetTime) const { return !(current_ < targetTime); }
  // Whether an IMU frame is left to move to.
  bool canAdvance() const { return next_ < frameCount_; }
  // The frame moved to next, and the move itself given that frame's time.
  int nextFrame() const { return next_; }
  void advance(float time) {
    previous_ = current_;
    current_ = time;
    havePrevious_ = true;
    ++next_;
  }
  float currentTime() const { return current_; }

  // The pairing of a reached target.
  IMUFramePair pairOf(float targetTime) const {
    float fraction = 1.0f;
    if (havePrevious_ && current_ > previous_) {
      fraction = (targetTime - previous_) / (current_ - previous_);
    }
    return IMUFramePair{next_ - 1, fraction};
  }

  // Moves on as far as the target needs (imuTime(i): the time of frame i)
  // and pairs it; absent when it lies after the last frame.
  template <class IMUTime>
  std::optional<IMUFramePair> pair(float targetTime, const IMUTime& imuTime) {
    while (!reached(targetTime) && canAdvance()) advance(imuTime(next_));
    if (!reached(targetTime)) return std::nullopt;
    return pairOf(targetTime);
  }

 private:
  int frameCount_ = 0;
  int next_ = 1;
  float previous_ = 0.0f;
  float current_ = 0.0f;
  bool havePrevious_ = false;
};
