#pragma once

// Calibrating an IMU against the master IMU, for captures without optical
// data.
//
// The master IMU's frames, turned into world poses with the master's
// calibration, take the place of the marker-based body poses. The IMU's own
// poses are taken with an identity calibration at the times of the master's
// frames (the frame matcher with the master frames as targets). Only the
// IMU's time origin t is optimised (its rate stays as estimated); the
// objective is `rotationFitError` of the two rotation sequences after the
// best base and world rotations are fitted.
//
// Timers: the IMU's {t, IMU rate, number of its first frame}; the master's
// {0, master rate, number of the master's first frame}.
//
// The minimisation over t is one Powell pass (`powellPass`, optical_cost.h)
// with one direction, tolerance 1e-4, minimum travel 1e-4 and
// no iteration limit; it writes "rotation error: " + the new error + "\n" to
// the output stream after every successful line search. The caller's time
// variable holds the time of the last evaluation.

#include <iostream>
#include <utility>

#include "app/frame_matcher.h"
#include "app/imu_pose_estimator.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/numerics/bt_geometry.h"

// The master minimiser's minimum travel (and tolerance).
inline constexpr float masterMinimumTravel = 1e-4f;

// Collects, per master frame matched by the frame matcher, the master's world
// pose (its estimator updated with that frame) and the IMU pose at that time.
class CollectIMUOrientationsFunction : public FrameMatcher::MatchedFrameFunction<BhIMUFrame> {
 public:
  CollectIMUOrientationsFunction(BtDArray<Pose>& masterPoses, BtDArray<Pose>& imuPoses,
                                 const BhIMUCalibData::Calibration& masterCalibration);
  void operator()(const Pose& imuPose, const Pose& bodyPose, const BhIMUFrame& masterFrame) override;

 private:
  BtDArray<Pose>& masterPoses_;
  BtDArray<Pose>& imuPoses_;
  IMUPoseEstimator master_;
};

// Replaces both lists by the poses collected as above (equal lengths).
void collectMasterAndIMUPoses(BtDArray<Pose>& imuPoses, BtDArray<Pose>& masterPoses,
                              const BtDArray<BhIMUFrame>& imuFrames,
                              const BtDArray<BhIMUFrame>& masterFrames, const IMUTimer& masterTimer,
                              const IMUTimer& imuTimer,
                              const BhIMUCalibData::Calibration& masterCalibration);

// Fits BASE_POSE and WORLD_POSE rotations and translations for the IMU timer;
// returns (translation error, rotation error). Translations the solver cannot
// find (input that is not finite) come out 0 with the translation error
// FLT_MAX.
std::pair<float, float> fitAgainstMaster(const BtDArray<BhIMUFrame>& imuFrames,
                                         const BtDArray<BhIMUFrame>& masterFrames,
                                         const IMUTimer& imuTimer, const IMUTimer& masterTimer,
                                         const BhIMUCalibData::Calibration& masterCalibration,
                                         BtRotMatrix& baseRotation, BtRotMatrix& worldRotation,
                                         BtPoint& baseTranslation, BtPoint& worldTranslation);

// Minimises the rotation fit error over the IMU's zero time, starting from
// imuZeroTime and leaving the last evaluated time there.
void minimizeMasterTime(const BtDArray<BhIMUFrame>& imuFrames,
                        const BtDArray<BhIMUFrame>& masterFrames, const IMUTimer& masterTimer,
                        const BhIMUCalibData::Calibration& masterCalibration, float imuRate,
                        float& imuZeroTime, std::ostream& out);

// The outcome of the master road.
struct MasterCalibration {
  float rotationError = 0.0f;
  float translationError = 0.0f;
  BhIMUCalibData::Calibration calibration;
};

// The whole master road: t := initialTime (first IMU stream time − first
// master stream time), minimizeMasterTime, then fitAgainstMaster at t. The
// calibration has MAG scale (1, 1, 1) and offset 0, the fitted poses,
// FRAME_RATE = imuRate and TIME_OFFSET = t − initialTime.
MasterCalibration calibrateAgainstMaster(const BtDArray<BhIMUFrame>& imuFrames,
                                         const BtDArray<BhIMUFrame>& masterFrames,
                                         const IMUTimer& masterTimer,
                                         const BhIMUCalibData::Calibration& masterCalibration,
                                         float imuRate, float initialTime, std::ostream& out);
