#pragma once

// The average marker cost of one IMU's calibration, computed fast for the
// many evaluations of a minimisation.
//
// The result is, bit for bit, the one of walking the frame matcher with a
// cost callback (averageMarkerCost without records): every floating-point
// operation of that path is done here in the same order, without contraction
// or reassociation. What does not depend on the calibration's parameters is
// prepared once, when the evaluator is made (in parts on the pool):
//   - the pose of every IMU frame and the rotation vector carrying each IMU
//     frame's rotation into the next one's;
//   - the marker frames in blocks of kBlock frames (the blocks of frame
//     numbers' multiples of kBlock), each block's rows of every marker's
//     coordinates side by side, with visibility as a 0/1 mask and the count
//     of visible markers per frame;
//   - the marker frames' times (made again only when the marker timer
//     changes).
// Each evaluation then walks the two clocks once (which IMU frames and which
// fraction each marker frame is matched with), computes every matched
// frame's error in blocks of frames (straight loops over the block that the
// compiler vectorises), spread over a fixed pool of threads, and adds the
// frames' errors in frame order, part by part as the parts finish, while
// later parts are still computed. The result is the same for any thread
// count.
//
// The walk, too, is done in the parts: each part starts it at the IMU frame
// a binary search over the IMU times guesses for its first frame (right
// while the IMU times increase). Afterwards each part's start is checked
// against the walk carried on from the end of the part before; should one
// differ (IMU times that do not increase), the walk is made again on one
// thread and the frames' errors with it.
//
// What depends only on the two timers (the walk and the matched frames'
// interpolated IMU poses) is kept from one evaluation to the next: an
// evaluation whose IMU and marker timers equal, bit for bit, those of the
// previous one (a minimisation moving only the poses) starts from the body
// poses.
//
// The block loops are built for the baseline instruction set, for AVX2 and
// for AVX-512; the widest the CPU has is used. All give the same bits.
//
// A trial that matches no marker frame, like one without marker frames,
// costs FLT_MAX.

#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "app/frame_matcher.h"
#include "app/marker_cost_blocks.h"
#include "app/marker_data.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

// An allocator whose resize leaves new elements of trivial types unset, so
// that a large array is first written, and its memory first touched, by the
// parts of the pool that fill it side by side.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

class MarkerCostEvaluator {
 public:
  // The frames are copied into the evaluator's own layout; threads as for
  // BtWorkerPool.
  MarkerCostEvaluator(const BtDArray<BhIMUFrame>& imuFrames,
                      const MarkerFrames& markerFrames,
                      const BtDArray<Vector>& markerLocals, int threads);

  // The sum of the matched frames' errors divided by the number of marker
  // frames; FLT_MAX without marker frames or without a matched one.
  float averageCost(const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                    const MarkerTimer& markerTimer);

  int threadCount() const { return pool_.threadCount(); }

  // The IMU frames as prepared: their count, and per frame its number, its
  // rotation and the rotation vector from the previous frame's rotation
  // (zero for frame 0).
  int imuFrameCount() const { return static_cast<int>(imuFrameNumbers_.size()); }
  std::int32_t imuFrameNumber(int i) const { return imuFrameNumbers_[static_cast<std::size_t>(i)]; }
  BtRotMatrix imuRotation(int i) const;
  BtPoint intervalVector(int i) const;
  // The number of marker frames the last averageCost call matched with IMU
  // frames (0 before the first call, without IMU frames and without marker
  // frames).
  int matchedFrameCount() const { return matchedCount_; }

  // The number of averageCost calls of all evaluators of the process (for
  // measurements).
  static std::int64_t evaluationCount();

  // The instruction set of the block loops of every evaluator of the
  // process: the widest the CPU has (AVX-512, AVX2, the baseline). Tests
  // choose one with useInstructions; false (and no change) for a set the
  // CPU or the build lacks.
  enum class Instructions { kBaseline, kAvx2, kAvx512 };
  static Instructions instructions();
  static bool useInstructions(Instructions set);

  // Frames per block of the vectorised loops.
  static constexpr int kBlock = marker_cost_blocks::kBlockFrames;

 private:
  // The matched range [firstMatched_, markerCount) (firstMatched_ ==
  // markerCount when none is matched): the frames from the first one not
  // earlier than the first IMU frame (frames after the last IMU frame take
  // its pose, as in the frame matcher). Fills
  // matchIndex_ and matchFraction_ over the range. Blocks are counted from
  // the first frame: the matched range's first and last blocks may hold
  // frames outside it, whose results are not used.
  void matchFrames(const IMUTimer& imuTimer, const MarkerTimer& markerTimer);
  // Only the start of matchFrames: the marker times and firstMatched_.
  void skipUnmatched(const IMUTimer& imuTimer, const MarkerTimer& markerTimer);
  // The walk over the frames [begin, end) of part `part`, into matchIndex_
  // and matchFraction_, begun from the first IMU frame (fromFirst) or from a
  // guessed state; its states go to partWalks_[part].
  void walkPart(const IMUTimer& imuTimer, int part, int begin, int end, bool fromFirst);
  // Whether the parts' walks are, joined, the walk of matchFrames: each
  // part's start is where the walk goes on to from the part before.
  bool partWalksJoin(const IMUTimer& imuTimer, int parts) const;
  void updateMarkerTimes(const MarkerTimer& markerTimer);
  // Whether the timers are those the kept match was made with.
  bool matchIsKept(const IMUTimer& imuTimer, const MarkerTimer& markerTimer) const;
  void rememberMatch(const IMUTimer& imuTimer, const MarkerTimer& markerTimer);
  void forgetMatch();
  // The interpolated IMU poses of block b's matched frames into
  // matchedPoses_[b].
  void matchedPoses(const marker_cost_blocks::BlockCode& code, int b);
  // Where an evaluation's parts take the matched frames' IMU poses from: the
  // match walked by the part itself, the match made before the parts, or
  // the poses kept from the evaluation before.
  enum class PoseSource { kWalk, kMatchGiven, kKept };
  // One evaluation's parts over the blocks from the first matched frame's:
  // the frames' errors into frameError_, and their sum in frame order.
  float sumOfErrors(const marker_cost_blocks::BlockCode& code,
                    const marker_cost_blocks::Transforms& transforms, const IMUTimer& imuTimer,
                    PoseSource source);
  // The errors of the frames of blocks [firstBlock, endBlock) into
  // frameError_; the IMU poses are made first unless kept.
  void frameErrors(const marker_cost_blocks::BlockCode& code,
                   const marker_cost_blocks::Transforms& transforms, int firstBlock, int endBlock,
                   bool posesKept);
  // The parts the preparation of `frames` IMU or marker frames is shared out
  // in, and where part `part` of `parts` begins in a range of `count`.
  int preparationParts(int frames) const;
  static int shareOf(int count, int part, int parts);
  // The IMU frames [begin, end) into imuFrameNumbers_, imuPoses_ and
  // intervalVectors_.
  void prepareIMUFrames(const BtDArray<BhIMUFrame>& imuFrames, int begin, int end);
  // The marker frames of blocks [firstBlock, endBlock) into the blocks'
  // layout and frameNumbers_.
  void layOutBlocks(const MarkerFrames& markerFrames, int firstBlock, int endBlock);
  // The most parts an evaluation is shared out in.
  int maxParts() const;

  int markerCount_ = 0;  // markers per frame (the body's locals)
  int frameCount_ = 0;   // marker frames
  int blockCount_ = 0;   // blocks of kBlock frames, the last one padded

  // Per IMU frame: its number, its pose (rotation row by row, translation)
  // and the rotation vector from the previous frame's rotation (zero for
  // frame 0).
  UnsetVector<std::int32_t> imuFrameNumbers_;
  UnsetVector<float> imuPoses_;          // 12 per frame
  UnsetVector<float> intervalVectors_;   // 3 per frame

  std::vector<float> locals_;  // 3 per marker
  // Frame k = block b * kBlock + j, marker mk, coordinate c: element
  // ((b * markerCount_ + mk) * 3 + c) * kBlock + j of measured_ and element
  // (b * markerCount_ + mk) * kBlock + j of visible_.
  UnsetVector<float> measured_;
  UnsetVector<std::uint32_t> visible_;  // all ones for a visible marker, else 0
  UnsetVector<float> visibleCount_;  // per frame, padded to whole blocks
  UnsetVector<std::int32_t> frameNumbers_;

  std::vector<float> markerTimes_;
  bool haveMarkerTimes_ = false;
  MarkerTimer timedBy_;

  // Per marker frame, for the matched range of the current evaluation.
  std::vector<std::int32_t> matchIndex_;  // the IMU frame matched (the later one)
  std::vector<float> matchFraction_;
  UnsetVector<float> frameError_;  // padded to whole blocks

  // The kept match: the timers it was made with, its first frame and the
  // IMU poses of the blocks' frames.
  bool haveMatch_ = false;
  IMUTimer matchedImuTimer_;
  MarkerTimer matchedMarkerTimer_;
  int firstMatched_ = 0;
  UnsetVector<marker_cost_blocks::BlockPoses> matchedPoses_;
  // Per part of the last evaluation that walked in its parts: its first
  // frame, and the walk's state (the IMU frame to move to next) right after
  // moving on for that frame and at its end.
  struct PartWalk {
    int begin = 0;
    int startNext = 0;
    int endNext = 0;
  };
  std::vector<PartWalk> partWalks_;
  int matchedCount_ = 0;

  BtWorkerPool pool_;
};

// The costs of the last kKept evaluations by their inputs, bit for bit. A
// minimisation comes back to points it has evaluated (a line search whose
// steps no longer move the point, the cost taken again where a pass ended);
// the evaluator is a function of its inputs alone, so a kept cost is the one
// it would compute.
class RecentCosts {
 public:
  struct Cost {
    float average = FLT_MAX;  // as MarkerCostEvaluator::averageCost
    int matched = 0;          // as MarkerCostEvaluator::matchedFrameCount
  };

  std::optional<Cost> find(const BhIMUCalibData::Calibration& calibration,
                           const IMUTimer& imuTimer, const MarkerTimer& markerTimer) const;
  // Keeps the cost, in place of the one kept longest when kKept are.
  void keep(const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
            const MarkerTimer& markerTimer, const Cost& cost);

  static constexpr int kKept = 16;

 private:
  // The bits of what the evaluator reads: WORLD_POSE and BASE_POSE
  // (rotation, translation) and the two timers.
  using Key = std::array<std::uint32_t, 30>;
  static Key keyOf(const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                   const MarkerTimer& markerTimer);

  std::array<Key, kKept> keys_{};
  std::array<Cost, kKept> costs_{};
  int count_ = 0;
  int next_ = 0;  // where the next cost is kept
};
