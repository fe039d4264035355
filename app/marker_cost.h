#pragma once

// The average marker cost of one IMU's calibration, computed fast for the
// many evaluations of a minimisation.
//
// The result is, bit for bit, the one of walking the frame matcher with a
// cost callback (averageMarkerCost without records): every floating-point
// operation of that path is done here in the same order, without contraction
// or reassociation. What does not depend on the calibration's parameters is
// prepared once, when the evaluator is made:
//   - the pose of every IMU frame and the rotation vector carrying each IMU
//     frame's rotation into the next one's;
//   - the marker frames as contiguous arrays per marker and coordinate, with
//     visibility as a 0/1 mask and the count of visible markers per frame;
//   - the marker frames' times (made again only when the marker timer
//     changes).
// Each evaluation then walks the two clocks once (which IMU frames and which
// fraction each marker frame is matched with), computes every matched
// frame's error in blocks of frames (straight loops over the block that the
// compiler vectorises), spread over a fixed pool of threads, and adds the
// frames' errors in frame order on the calling thread. The result is the
// same for any thread count.
//
// A trial that matches no marker frame, like one without marker frames,
// costs FLT_MAX.

#include <cstdint>
#include <vector>

#include "app/frame_matcher.h"
#include "app/marker_data.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"

class MarkerCostEvaluator {
 public:
  // The frames are copied into the evaluator's own layout; threads as for
  // BtWorkerPool.
  MarkerCostEvaluator(const BtDArray<BhIMUFrame>& imuFrames,
                      const BtDArray<MarkerFrame>& markerFrames,
                      const BtDArray<Vector>& markerLocals, int threads);

  // The sum of the matched frames' errors divided by the number of marker
  // frames; FLT_MAX without marker frames or without a matched one.
  float averageCost(const BhIMUCalibData::Calibration& calibration, const IMUTimer& imuTimer,
                    const MarkerTimer& markerTimer);

  int threadCount() const { return pool_.threadCount(); }
  // The number of marker frames matched by the last averageCost call.
  int matchedFrameCount() const { return matchedFrames_; }

  // The number of averageCost calls of all evaluators of the process (for
  // measurements).
  static std::int64_t evaluationCount();

  // Frames per block of the vectorised loops.
  static constexpr int kBlock = 64;

 private:
  struct Transforms;

  // The matched range [first, markerCount); first == markerCount when none
  // is matched. Fills matchIndex_ and matchFraction_ over the range.
  int matchFrames(const IMUTimer& imuTimer, const MarkerTimer& markerTimer);
  void updateMarkerTimes(const MarkerTimer& markerTimer);
  // The errors of frames [begin, end) into frameError_.
  void frameErrors(const Transforms& transforms, int begin, int end);
  // rotated: room for the block's turned marker locals (3 * kBlock floats
  // per marker).
  void blockErrors(const Transforms& transforms, int begin, int count, float* rotated);

  int markerCount_ = 0;  // markers per frame (the body's locals)
  int frameCount_ = 0;   // marker frames
  int matchedFrames_ = 0;  // by the last evaluation
  int stride_ = 0;       // frames per marker row of the arrays, block padded

  // Per IMU frame: its number, its pose (rotation row by row, translation)
  // and the rotation vector from the previous frame's rotation (zero for
  // frame 0).
  std::vector<std::int32_t> imuFrameNumbers_;
  std::vector<float> imuPoses_;          // 12 per frame
  std::vector<float> intervalVectors_;   // 3 per frame

  std::vector<float> locals_;  // 3 per marker
  // Marker rows: element marker * stride_ + frame.
  std::vector<float> measuredX_, measuredY_, measuredZ_;
  std::vector<std::uint32_t> visible_;  // all ones for a visible marker, else 0
  std::vector<float> visibleCount_;  // per frame
  std::vector<std::int32_t> frameNumbers_;

  std::vector<float> markerTimes_;
  bool haveMarkerTimes_ = false;
  MarkerTimer timedBy_;

  // Per marker frame, for the matched range of the current evaluation.
  std::vector<std::int32_t> matchIndex_;  // the IMU frame matched (the later one)
  std::vector<float> matchFraction_;
  std::vector<float> frameError_;

  BtWorkerPool pool_;
};
