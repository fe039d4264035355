#include "app/marker_cost.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>

#include "app/imu_pose_estimator.h"
#include "app/imu_time_walk.h"
#include "toolkit/numerics/bt_rotation.h"

// This file is compiled with floating-point contraction off (see
// CMakeLists.txt), like the block loops: the interpolation inputs made here
// are those of the reference path.

namespace {

using marker_cost_blocks::BlockCode;
using marker_cost_blocks::BlockMarkers;
using marker_cost_blocks::PoseInputs;
using marker_cost_blocks::Transforms;

// The visibility mask of a visible marker.
constexpr std::uint32_t kVisible = 0xFFFFFFFFu;
// The blocks of an evaluation are shared out in parts of at least this many
// blocks, at most this many parts per thread.
constexpr int kMinBlocksPerPart = 8;
constexpr int kPartsPerThread = 4;
// The evaluator's preparation is shared out in parts of at least this many
// IMU or marker frames, one part per thread.
constexpr int kMinPreparedPerPart = 4096;

std::atomic<std::int64_t> evaluations{0};

// The AVX2 loops when the CPU has AVX2 and the program was built with them.
const BlockCode* cpuAvx2Code() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) return marker_cost_blocks::avx2Code();
#endif
  return nullptr;
}

// Likewise the AVX-512 loops.
const BlockCode* cpuAvx512Code() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
    return marker_cost_blocks::avx512Code();
  }
#endif
  return nullptr;
}

// The loops of an instruction set; null where the CPU or the build lacks it.
const BlockCode* codeOf(MarkerCostEvaluator::Instructions set) {
  switch (set) {
    case MarkerCostEvaluator::Instructions::kAvx512:
      return cpuAvx512Code();
    case MarkerCostEvaluator::Instructions::kAvx2:
      return cpuAvx2Code();
    case MarkerCostEvaluator::Instructions::kBaseline:
      break;
  }
  return &marker_cost_blocks::kBaselineCode;
}

// The widest loops the CPU runs.
const BlockCode* widestCode() {
  using Instructions = MarkerCostEvaluator::Instructions;
  for (const Instructions set : {Instructions::kAvx512, Instructions::kAvx2}) {
    if (const BlockCode* code = codeOf(set)) return code;
  }
  return &marker_cost_blocks::kBaselineCode;
}

// The block loops in use.
std::atomic<const BlockCode*>& blockCode() {
  static std::atomic<const BlockCode*> code{widestCode()};
  return code;
}

// Whether two timers are equal bit for bit (a value that is not a number
// equals itself, +0 differs from −0).
bool sameTimer(const FrameTimer& a, const FrameTimer& b) {
  return std::bit_cast<std::uint32_t>(a.start_time) == std::bit_cast<std::uint32_t>(b.start_time) &&
         std::bit_cast<std::uint32_t>(a.frame_rate) == std::bit_cast<std::uint32_t>(b.frame_rate) &&
         a.zero_frame == b.zero_frame;
}

[[gnu::always_inline]] inline void setIdentityTurn(PoseInputs& in, int j) {
  in.axis[0][j] = 0.0f;
  in.axis[1][j] = 0.0f;
  in.axis[2][j] = 0.0f;
  in.sine[j] = 0.0f;
  in.cosine[j] = 1.0f;
}

[[gnu::always_inline]] inline void setExactPose(PoseInputs& in, int j, const float* pose) {
  for (int e = 0; e < 9; ++e) in.r0[e][j] = pose[e];
  for (int e = 0; e < 3; ++e) {
    in.t0[e][j] = pose[9 + e];
    in.t1[e][j] = pose[9 + e];
  }
  in.fraction[j] = 0.0f;
  in.exact[j] = 1.0f;
  setIdentityTurn(in, j);
}

// The time of an IMU frame by its number, as FrameTimer::timeOf makes it.
[[gnu::always_inline]] inline float imuTimeOf(const IMUTimer& timer, std::int32_t number) {
  const float frames = static_cast<float>(static_cast<std::int64_t>(number) -
                                          static_cast<std::int64_t>(timer.zero_frame));
  return frames / timer.frame_rate + timer.start_time;
}

// The frame matcher's walk over the IMU frames (IMUTimeWalk with the loop
// that drives it), taken up at any state. The state is only the frame moved
// to next: the current time is that of the frame before it, the previous
// time that of the frame before that (the first frame's while none is).
class ResumedWalk {
 public:
  ResumedWalk(const IMUTimer& timer, const std::int32_t* numbers, int count, int next)
      : timer_(timer), numbers_(numbers), count_(count), next_(next),
        previous_(timeOf(std::max(next - 2, 0))), current_(timeOf(next - 1)) {}

  // The state for a target from the first IMU frame on: the first frame
  // not earlier than the target is looked for by halving, as if the IMU
  // times increased; the frame after it is moved to next (at most count).
  static int guessedNext(const IMUTimer& timer, const std::int32_t* numbers, int count,
                         float target) {
    int low = 1;
    int high = count;
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (imuTimeOf(timer, numbers[middle - 1]) < target) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  int next() const { return next_; }

  // Moves on as the frame matcher's loop does for a target: while a frame
  // is left and the current one is earlier.
  void moveOnFor(float target) {
    while (next_ < count_ && current_ < target) {
      previous_ = current_;
      current_ = timeOf(next_);
      ++next_;
    }
  }

  // The pairing of the target moved on for. Once no frame is left, the
  // frame matcher gives the last frame as it is, even to a target reached.
  void pair(float target, std::int32_t& frame, float& fraction) const {
    frame = next_ - 1;
    fraction = 1.0f;
    if (next_ == count_) return;
    if (next_ >= 2 && current_ > previous_) {
      fraction = (target - previous_) / (current_ - previous_);
    }
  }

 private:
  float timeOf(int i) const { return imuTimeOf(timer_, numbers_[i]); }

  const IMUTimer& timer_;
  const std::int32_t* numbers_;
  int count_;
  int next_;
  float previous_;
  float current_;
};

}  // namespace

MarkerCostEvaluator::MarkerCostEvaluator(const BtDArray<BhIMUFrame>& imuFrames,
                                         const MarkerFrames& markerFrames,
                                         const BtDArray<Vector>& markerLocals, int threads)
    : markerCount_(markerLocals.count()), frameCount_(markerFrames.count()), pool_(threads) {
  const int n = imuFrames.count();
  imuFrameNumbers_.resize(static_cast<std::size_t>(n));
  imuPoses_.resize(static_cast<std::size_t>(n) * 12);
  intervalVectors_.resize(static_cast<std::size_t>(n) * 3);
  const int imuParts = preparationParts(n);
  pool_.run(imuParts, [&](int part) {
    prepareIMUFrames(imuFrames, shareOf(n, part, imuParts), shareOf(n, part + 1, imuParts));
  });

  locals_.resize(static_cast<std::size_t>(markerCount_) * 3);
  for (int mk = 0; mk < markerCount_; ++mk) {
    locals_[mk * 3] = markerLocals[mk].x;
    locals_[mk * 3 + 1] = markerLocals[mk].y;
    locals_[mk * 3 + 2] = markerLocals[mk].z;
  }

  const int m = frameCount_;
  blockCount_ = (m + kBlock - 1) / kBlock;
  const std::size_t rows = static_cast<std::size_t>(blockCount_) * markerCount_;
  measured_.resize(rows * 3 * kBlock);
  visible_.resize(rows * kBlock);
  visibleCount_.resize(static_cast<std::size_t>(blockCount_) * kBlock);
  frameNumbers_.resize(static_cast<std::size_t>(m));
  const int blockParts = preparationParts(m);
  pool_.run(blockParts, [&](int part) {
    layOutBlocks(markerFrames, shareOf(blockCount_, part, blockParts),
                 shareOf(blockCount_, part + 1, blockParts));
  });
  markerTimes_.resize(static_cast<std::size_t>(m));
  matchIndex_.resize(static_cast<std::size_t>(m));
  matchFraction_.resize(static_cast<std::size_t>(m));
  frameError_.resize(static_cast<std::size_t>(blockCount_) * kBlock);
  partWalks_.reserve(static_cast<std::size_t>(maxParts()));
}

int MarkerCostEvaluator::preparationParts(int frames) const {
  return std::max(1, std::min(pool_.threadCount(), frames / kMinPreparedPerPart));
}

int MarkerCostEvaluator::shareOf(int count, int part, int parts) {
  return static_cast<int>(static_cast<std::int64_t>(count) * part / parts);
}

void MarkerCostEvaluator::prepareIMUFrames(const BtDArray<BhIMUFrame>& imuFrames, int begin,
                                           int end) {
  // The pose before the range is made again: it is the same function of
  // the same frame.
  BtRotMatrix previous;
  if (begin > 0) previous = imuFramePose(imuFrames[begin - 1]).rotation;
  for (int i = begin; i < end; ++i) {
    imuFrameNumbers_[i] = static_cast<std::int32_t>(imuFrames[i].frame);
    const Pose pose = imuFramePose(imuFrames[i]);
    float* out = &imuPoses_[static_cast<std::size_t>(i) * 12];
    for (int e = 0; e < 9; ++e) out[e] = pose.rotation[e];
    for (int e = 0; e < 3; ++e) out[9 + e] = pose.translation[e];
    const BtPoint v = i > 0 ? BtRotMatrixToRotationVector(previous.transposed() * pose.rotation)
                            : BtPoint(0.0f, 0.0f, 0.0f);
    for (int e = 0; e < 3; ++e) intervalVectors_[static_cast<std::size_t>(i) * 3 + e] = v[e];
    previous = pose.rotation;
  }
}

void MarkerCostEvaluator::layOutBlocks(const MarkerFrames& markerFrames, int firstBlock,
                                       int endBlock) {
  // Hidden markers and the padding of the last block stay 0.
  const std::size_t rows = static_cast<std::size_t>(markerCount_) * (endBlock - firstBlock);
  const std::size_t firstRow = static_cast<std::size_t>(firstBlock) * markerCount_;
  std::fill_n(measured_.data() + firstRow * 3 * kBlock, rows * 3 * kBlock, 0.0f);
  std::fill_n(visible_.data() + firstRow * kBlock, rows * kBlock, 0u);
  std::fill_n(visibleCount_.data() + static_cast<std::size_t>(firstBlock) * kBlock,
              static_cast<std::size_t>(endBlock - firstBlock) * kBlock, 0.0f);
  const int end = std::min(frameCount_, endBlock * kBlock);
  for (int k = firstBlock * kBlock; k < end; ++k) {
    const MarkerFrameView frame = markerFrames[k];
    frameNumbers_[k] = frame.frameNumber;
    const int markers = std::min({markerCount_, frame.positions.count(), frame.visible.count()});
    const std::size_t row0 = static_cast<std::size_t>(k / kBlock) * markerCount_;
    const int j = k % kBlock;
    int seen = 0;
    for (int mk = 0; mk < markers; ++mk) {
      if (!frame.visible[mk]) continue;
      const std::size_t row = row0 + static_cast<std::size_t>(mk);
      measured_[(row * 3 + 0) * kBlock + j] = frame.positions[mk].x;
      measured_[(row * 3 + 1) * kBlock + j] = frame.positions[mk].y;
      measured_[(row * 3 + 2) * kBlock + j] = frame.positions[mk].z;
      visible_[row * kBlock + j] = kVisible;
      ++seen;
    }
    visibleCount_[k] = static_cast<float>(seen);
  }
}

int MarkerCostEvaluator::maxParts() const { return kPartsPerThread * pool_.threadCount(); }


BtRotMatrix MarkerCostEvaluator::imuRotation(int i) const {
  BtRotMatrix rotation;
  const float* pose = &imuPoses_[static_cast<std::size_t>(i) * 12];
  for (int e = 0; e < 9; ++e) rotation[e] = pose[e];
  return rotation;
}

BtPoint MarkerCostEvaluator::intervalVector(int i) const {
  const float* v = &intervalVectors_[static_cast<std::size_t>(i) * 3];
  return BtPoint(v[0], v[1], v[2]);
}

void MarkerCostEvaluator::updateMarkerTimes(const MarkerTimer& timer) {
  if (haveMarkerTimes_ && sameTimer(timer, timedBy_)) return;
  for (int k = 0; k < frameCount_; ++k) markerTimes_[k] = timer.timeOf(frameNumbers_[k]);
  haveMarkerTimes_ = true;
  timedBy_ = timer;
}

void MarkerCostEvaluator::skipUnmatched(const IMUTimer& imuTimer,
                                        const MarkerTimer& markerTimer) {
  const int m = frameCount_;
  firstMatched_ = m;
  if (imuFrameNumbers_.empty()) return;
  updateMarkerTimes(markerTimer);
  const float firstTime = imuTimeOf(imuTimer, imuFrameNumbers_[0]);
  int k = 0;
  while (k < m && markerTimes_[k] < firstTime) ++k;
  firstMatched_ = k;
}

// The frame matcher's walk, keeping only what each matched frame needs.
void MarkerCostEvaluator::matchFrames(const IMUTimer& imuTimer, const MarkerTimer& markerTimer) {
  skipUnmatched(imuTimer, markerTimer);
  const int n = static_cast<int>(imuFrameNumbers_.size());
  const int m = frameCount_;
  if (n == 0) return;
  int k = firstMatched_;
  IMUTimeWalk walk(n, imuTimeOf(imuTimer, imuFrameNumbers_[0]));
  while (walk.canAdvance() && k < m) {
    const float target = markerTimes_[k];
    if (!walk.reached(target)) {
      walk.advance(imuTimeOf(imuTimer, imuFrameNumbers_[walk.nextFrame()]));
      continue;
    }
    const IMUFramePair pair = walk.pairOf(target);
    matchIndex_[k] = pair.frame;
    matchFraction_[k] = pair.fraction;
    ++k;
  }
  // The frame matcher's rule: every frame left takes the last IMU pose.
  for (; k < m; ++k) {
    matchIndex_[k] = n - 1;
    matchFraction_[k] = 1.0f;
  }
}

void MarkerCostEvaluator::walkPart(const IMUTimer& imuTimer, int part, int begin, int end,
                                   bool fromFirst) {
  PartWalk& record = partWalks_[static_cast<std::size_t>(part)];
  record.begin = begin;
  // A part without frames (not made by averageCost) joins nothing.
  record.startNext = -1;
  record.endNext = -1;
  if (begin >= end) return;
  const int n = static_cast<int>(imuFrameNumbers_.size());
  const std::int32_t* numbers = imuFrameNumbers_.data();
  const int start =
      fromFirst ? 1 : ResumedWalk::guessedNext(imuTimer, numbers, n, markerTimes_[begin]);
  ResumedWalk walk(imuTimer, numbers, n, start);
  for (int k = begin; k < end; ++k) {
    const float target = markerTimes_[k];
    walk.moveOnFor(target);
    if (k == begin) record.startNext = walk.next();
    walk.pair(target, matchIndex_[k], matchFraction_[k]);
  }
  record.endNext = walk.next();
}

bool MarkerCostEvaluator::partWalksJoin(const IMUTimer& imuTimer, int parts) const {
  const int n = static_cast<int>(imuFrameNumbers_.size());
  for (int r = 1; r < parts; ++r) {
    const PartWalk& before = partWalks_[static_cast<std::size_t>(r - 1)];
    const PartWalk& walked = partWalks_[static_cast<std::size_t>(r)];
    if (before.endNext < 1 || walked.startNext < 1) return false;
    ResumedWalk walk(imuTimer, imuFrameNumbers_.data(), n, before.endNext);
    walk.moveOnFor(markerTimes_[walked.begin]);
    if (walk.next() != walked.startNext) return false;
  }
  return true;
}

std::int64_t MarkerCostEvaluator::evaluationCount() { return evaluations.load(); }

MarkerCostEvaluator::Instructions MarkerCostEvaluator::instructions() {
  const BlockCode* code = blockCode().load();
  for (const Instructions set : {Instructions::kAvx512, Instructions::kAvx2}) {
    if (code == codeOf(set)) return set;
  }
  return Instructions::kBaseline;
}

bool MarkerCostEvaluator::useInstructions(Instructions set) {
  const BlockCode* code = codeOf(set);
  if (code == nullptr) return false;
  blockCode().store(code);
  return true;
}

bool MarkerCostEvaluator::matchIsKept(const IMUTimer& imuTimer,
                                      const MarkerTimer& markerTimer) const {
  return haveMatch_ && sameTimer(imuTimer, matchedImuTimer_) &&
         sameTimer(markerTimer, matchedMarkerTimer_);
}

float MarkerCostEvaluator::averageCost(const BhIMUCalibData::Calibration& calibration,
                                       const IMUTimer& imuTimer, const MarkerTimer& markerTimer) {
  evaluations.fetch_add(1, std::memory_order_relaxed);
  const int m = frameCount_;
  matchedCount_ = 0;
  if (m == 0) return FLT_MAX;
  const bool posesKept = matchIsKept(imuTimer, markerTimer);
  if (!posesKept) {
    // A match left half made (the parallel run below threw) is not kept.
    forgetMatch();
    skipUnmatched(imuTimer, markerTimer);
    matchedPoses_.resize(static_cast<std::size_t>(blockCount_));
  }
  const int first = firstMatched_;
  matchedCount_ = m - first;
  if (first >= m) {
    rememberMatch(imuTimer, markerTimer);
    return FLT_MAX;
  }

  Transforms transforms;
  const BtRotMatrix& world = calibration.worldPose.rotation;
  const Pose inverseBase = inversePose(calibration.basePose);
  for (int e = 0; e < 9; ++e) {
    transforms.world[e] = world[e];
    transforms.inverseBase[e] = inverseBase.rotation[e];
  }
  for (int e = 0; e < 3; ++e) {
    transforms.worldT[e] = calibration.worldPose.translation[e];
    transforms.inverseBaseT[e] = inverseBase.translation[e];
  }

  const BlockCode& code = *blockCode().load();
  float sum = sumOfErrors(code, transforms, imuTimer,
                          posesKept ? PoseSource::kKept : PoseSource::kWalk);
  if (!posesKept && !partWalksJoin(imuTimer, static_cast<int>(partWalks_.size()))) {
    // The guessed starts missed: the walk on one thread, and everything
    // after it again.
    matchFrames(imuTimer, markerTimer);
    sum = sumOfErrors(code, transforms, imuTimer, PoseSource::kMatchGiven);
  }
  rememberMatch(imuTimer, markerTimer);
  return sum / static_cast<float>(m);
}

float MarkerCostEvaluator::sumOfErrors(const BlockCode& code, const Transforms& transforms,
                                       const IMUTimer& imuTimer, PoseSource source) {
  const int m = frameCount_;
  const int first = firstMatched_;
  const int firstBlock = first / kBlock;
  const int blocks = blockCount_ - firstBlock;
  // More parts than threads, so that threads that run late take fewer.
  const int parts = std::max(1, std::min(maxParts(), blocks / kMinBlocksPerPart));
  const auto blockAt = [&](int p) { return firstBlock + shareOf(blocks, p, parts); };
  const auto frameAt = [&](int p) { return std::max(first, blockAt(p) * kBlock); };
  if (source == PoseSource::kWalk) partWalks_.resize(static_cast<std::size_t>(parts));
  // The frames' errors are added in frame order, part by part as the parts
  // finish, while later parts are still computed.
  float sum = 0.0f;
  pool_.run(
      parts,
      [&](int part) {
        if (source == PoseSource::kWalk) {
          // The first part's walk is the one-thread walk itself.
          walkPart(imuTimer, part, frameAt(part), std::min(m, frameAt(part + 1)), part == 0);
        }
        frameErrors(code, transforms, blockAt(part), blockAt(part + 1),
                    source == PoseSource::kKept);
      },
      [&](int part) {
        const int end = std::min(m, blockAt(part + 1) * kBlock);
        for (int k = frameAt(part); k < end; ++k) sum += frameError_[k];
      });
  return sum;
}

void MarkerCostEvaluator::forgetMatch() {
  haveMatch_ = false;
  matchedImuTimer_ = IMUTimer{};
  matchedMarkerTimer_ = MarkerTimer{};
}

void MarkerCostEvaluator::rememberMatch(const IMUTimer& imuTimer, const MarkerTimer& markerTimer) {
  haveMatch_ = true;
  matchedImuTimer_ = imuTimer;
  matchedMarkerTimer_ = markerTimer;
}

void MarkerCostEvaluator::frameErrors(const BlockCode& code, const Transforms& transforms,
                                      int firstBlock, int endBlock, bool posesKept) {
  // Each thread's room for the turned marker positions is kept from one
  // evaluation to the next: no allocation per part, and warm in its cache.
  thread_local std::vector<float> rotated;
  rotated.resize(static_cast<std::size_t>(markerCount_) * 3 * kBlock);
  for (int b = firstBlock; b < endBlock; ++b) {
    if (!posesKept) matchedPoses(code, b);
    const auto rows = static_cast<std::size_t>(b) * markerCount_;
    BlockMarkers markers;
    markers.measuredX = measured_.data() + rows * 3 * kBlock;
    markers.measuredY = markers.measuredX + kBlock;
    markers.measuredZ = markers.measuredX + 2 * kBlock;
    markers.measuredStride = 3 * kBlock;
    markers.visible = visible_.data() + rows * kBlock;
    markers.visibleStride = kBlock;
    markers.locals = locals_.data();
    markers.markerCount = markerCount_;
    const auto begin = static_cast<std::size_t>(b) * kBlock;
    markers.visibleCount = &visibleCount_[begin];
    code.frameErrors(matchedPoses_[static_cast<std::size_t>(b)], transforms, markers,
                     rotated.data(), &frameError_[begin]);
  }
}

void MarkerCostEvaluator::matchedPoses(const BlockCode& code, int b) {
  const int begin = b * kBlock;
  PoseInputs in;
  for (int j = 0; j < kBlock; ++j) {
    const int k = begin + j;
    if (k < firstMatched_ || k >= frameCount_) {
      // Frames not matched and padding: any finite pose; their results are
      // not used.
      setExactPose(in, j, &imuPoses_[0]);
      continue;
    }
    const int c = matchIndex_[k];
    const float f = matchFraction_[k];
    const float* later = &imuPoses_[static_cast<std::size_t>(c) * 12];
    if (f == 1.0f) {
      setExactPose(in, j, later);
      continue;
    }
    // A fraction other than 1 is only formed between two IMU frames, so
    // c >= 1 here.
    const float* earlier = later - 12;
    if (f == 0.0f) {
      setExactPose(in, j, earlier);
      continue;
    }
    for (int e = 0; e < 9; ++e) in.r0[e][j] = earlier[e];
    for (int e = 0; e < 3; ++e) {
      in.t0[e][j] = earlier[9 + e];
      in.t1[e][j] = later[9 + e];
    }
    in.fraction[j] = f;
    in.exact[j] = 0.0f;
    const float* v = &intervalVectors_[static_cast<std::size_t>(c) * 3];
    const float vx = v[0] * f, vy = v[1] * f, vz = v[2] * f;
    const float angle = std::sqrt(vx * vx + vy * vy + vz * vz);
    if (!(angle > 0.0f)) {
      setIdentityTurn(in, j);
      continue;
    }
    in.axis[0][j] = vx / angle;
    in.axis[1][j] = vy / angle;
    in.axis[2][j] = vz / angle;
    ::sincosf(angle, &in.sine[j], &in.cosine[j]);
  }
  code.imuPoses(in, matchedPoses_[static_cast<std::size_t>(b)]);
}

RecentCosts::Key RecentCosts::keyOf(const BhIMUCalibData::Calibration& calibration,
                                    const IMUTimer& imuTimer, const MarkerTimer& markerTimer) {
  Key key{};
  std::size_t at = 0;
  const auto put = [&](float value) { key[at++] = std::bit_cast<std::uint32_t>(value); };
  for (const Pose* pose : {&calibration.worldPose, &calibration.basePose}) {
    for (int e = 0; e < 9; ++e) put(pose->rotation[e]);
    for (int e = 0; e < 3; ++e) put(pose->translation[e]);
  }
  for (const FrameTimer* timer : {&imuTimer, &markerTimer}) {
    put(timer->start_time);
    put(timer->frame_rate);
    key[at++] = std::bit_cast<std::uint32_t>(timer->zero_frame);
  }
  return key;
}

std::optional<RecentCosts::Cost> RecentCosts::find(const BhIMUCalibData::Calibration& calibration,
                                                   const IMUTimer& imuTimer,
                                                   const MarkerTimer& markerTimer) const {
  const Key key = keyOf(calibration, imuTimer, markerTimer);
  for (int i = 0; i < count_; ++i) {
    if (keys_[static_cast<std::size_t>(i)] == key) return costs_[static_cast<std::size_t>(i)];
  }
  return std::nullopt;
}

void RecentCosts::keep(const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                       const MarkerTimer& markerTimer, const Cost& cost) {
  keys_[static_cast<std::size_t>(next_)] = keyOf(calibration, imuTimer, markerTimer);
  costs_[static_cast<std::size_t>(next_)] = cost;
  next_ = (next_ + 1) % kKept;
  count_ = std::min(count_ + 1, kKept);
}
