/*
 * Calibrates one IMU against another by pairing their poses at the second one's frame times and
 * fitting the rotations and translations that relate the two sequences. calibrateAgainstMaster
 * first lets a one-dimensional Powell search move the IMU's zero time, then runs the full fit once
 * at the time the search left behind. Both stages get their pose pairs from
 * collectMasterAndIMUPoses, where the frame matcher calls a collector that appends to two parallel
 * lists. The search scores rotation only; translations are solved afterwards and have no influence
 * on the chosen time.
 */
#include "app/master_imu.h"

#include <cfloat>

#include "app/optical_cost.h"
#include "app/pose_fit.h"

namespace {

// The calibration the IMU's own poses are taken with: identity poses, unit
// MAG scale, the IMU's rate.
BhIMUCalibData::Calibration identityCalibration(float frameRate) {
  // Base and world are identity so that the rotations and translations fitted later are the IMU's
  // whole calibration, not corrections on top of an earlier one.
  BhIMUCalibData::Calibration calibration;
  calibration.basePose = Pose{BtPoint(), BtRotMatrix(1.0f)};
  calibration.worldPose = Pose{BtPoint(), BtRotMatrix(1.0f)};
  calibration.frameRate = frameRate;
  calibration.timeOffset = 0.0f;
  return calibration;
}

// An empty list gives 0, so a timer can still be built without reading frames[0].
std::int32_t firstFrameNumber(const BtDArray<BhIMUFrame>& frames) {
  return frames.isEmpty() ? 0 : static_cast<std::int32_t>(frames[0].frame);
}

// The rotation fit error as a function of the IMU's zero time.
class MasterTimeCost : public PowellCost {
 public:
  // Everything except imuRate is held by reference, so the frames, timer, calibration, time
  // variable and stream must outlive this object.
  MasterTimeCost(const BtDArray<BhIMUFrame>& imuFrames, const BtDArray<BhIMUFrame>& masterFrames,
                 const IMUTimer& masterTimer, const BhIMUCalibData::Calibration& masterCalibration,
                 float imuRate, float& imuZeroTime, std::ostream& out)
      : imuFrames_(imuFrames),
        masterFrames_(masterFrames),
        masterTimer_(masterTimer),
        masterCalibration_(masterCalibration),
        imuRate_(imuRate),
        imuZeroTime_(imuZeroTime),
        out_(out) {}

  // The cost depends on t alone: pose pairs are collected again and both rotations fitted again at
  // each call. Storing t in imuZeroTime_ is how the time gets back to the caller, since
  // minimizeMasterTime does not read its own x after the search.
  float evaluate(const BtDArray<float>& point) override {
    const float t = point[0];
    imuZeroTime_ = t;
    const IMUTimer imuTimer{t, imuRate_, firstFrameNumber(imuFrames_)};
    BtDArray<Pose> imuPoses;
    BtDArray<Pose> masterPoses;
    // IMU list first, master list second. Both have the same type, so swapping them would compile
    // and silently exchange the two roles in the fits.
    collectMasterAndIMUPoses(imuPoses, masterPoses, imuFrames_, masterFrames_, masterTimer_,
                             imuTimer, masterCalibration_);
    const BtDArray<Rotation> masterRotations = rotationsOfPoses(masterPoses);
    const BtDArray<Rotation> imuRotations = rotationsOfPoses(imuPoses);
    const BtRotMatrix base = fitBaseRotation(masterRotations, imuRotations);
    const BtRotMatrix world = fitWorldRotation(masterRotations, imuRotations);
    return rotationFitError(masterRotations, imuRotations, base, world);
  }

  void lineSearchSucceeded(float error) override {
    out_ << "rotation error: " << error << "\n";
  }

 private:
  const BtDArray<BhIMUFrame>& imuFrames_;
  const BtDArray<BhIMUFrame>& masterFrames_;
  const IMUTimer& masterTimer_;
  const BhIMUCalibData::Calibration& masterCalibration_;
  const float imuRate_;
  float& imuZeroTime_;
  std::ostream& out_;
};

}  // namespace

// Here the master list comes first, the reverse of collectMasterAndIMUPoses. The estimator starts
// from the calibration's world pose and is kept across calls.
CollectIMUOrientationsFunction::CollectIMUOrientationsFunction(
    BtDArray<Pose>& masterPoses, BtDArray<Pose>& imuPoses,
    const BhIMUCalibData::Calibration& masterCalibration)
    : masterPoses_(masterPoses),
      imuPoses_(imuPoses),
      master_(masterCalibration.worldPose, masterCalibration) {}

void CollectIMUOrientationsFunction::operator()(const Pose& imuPose, const Pose& /*bodyPose*/,
                                                const BhIMUFrame& masterFrame) {
  // The update has to come before worldPose is read, so that the master pose belongs to the frame
  // just matched.
  master_.update(masterFrame);
  const OptionalPose masterPose = master_.worldPose();
  // Leaving before either append keeps the lists paired index by index.
  if (!masterPose) return;  // never: the estimator has a relative pose and a frame
  imuPoses_.append(imuPose);
  masterPoses_.append(*masterPose);
}

void collectMasterAndIMUPoses(BtDArray<Pose>& imuPoses, BtDArray<Pose>& masterPoses,
                              const BtDArray<BhIMUFrame>& imuFrames,
                              const BtDArray<BhIMUFrame>& masterFrames, const IMUTimer& masterTimer,
                              const IMUTimer& imuTimer,
                              const BhIMUCalibData::Calibration& masterCalibration) {
  // The collector only appends, so without clearing, pairs from an earlier call would mix with the
  // new ones.
  imuPoses.clear();
  masterPoses.clear();
  const BhIMUCalibData::Calibration calibration = identityCalibration(imuTimer.frame_rate);
  CollectIMUOrientationsFunction collect(masterPoses, imuPoses, masterCalibration);
  // The IMU's timer goes before the master's here, matching the order of the frame lists but
  // opposite to this function's own parameters.
  FrameMatcher::match(imuFrames, masterFrames, calibration, imuTimer, masterTimer, collect, false);
}

std::pair<float, float> fitAgainstMaster(const BtDArray<BhIMUFrame>& imuFrames,
                                         const BtDArray<BhIMUFrame>& masterFrames,
                                         const IMUTimer& imuTimer, const IMUTimer& masterTimer,
                                         const BhIMUCalibData::Calibration& masterCalibration,
                                         BtRotMatrix& baseRotation, BtRotMatrix& worldRotation,
                                         BtPoint& baseTranslation, BtPoint& worldTranslation) {
  BtDArray<Pose> imuPoses;
  BtDArray<Pose> masterPoses;
  collectMasterAndIMUPoses(imuPoses, masterPoses, imuFrames, masterFrames, masterTimer, imuTimer,
                           masterCalibration);
  const BtDArray<Rotation> masterRotations = rotationsOfPoses(masterPoses);
  const BtDArray<Rotation> imuRotations = rotationsOfPoses(imuPoses);
  baseRotation = fitBaseRotation(masterRotations, imuRotations);
  worldRotation = fitWorldRotation(masterRotations, imuRotations);

  // These values stand when no translations are found; the rotations fitted above are still
  // returned.
  float translationError = FLT_MAX;
  baseTranslation = BtPoint();
  worldTranslation = BtPoint();
  // Uses worldRotation, so the rotation fit must come first.
  const std::optional<PoseSetTranslations> translations =
      fitPoseSetTranslations(masterPoses, positionsOfPoses(imuPoses), worldRotation);
  if (translations) {
    baseTranslation = translations->base;
    worldTranslation = translations->world;
    translationError = translations->rmsResidual;
  }
  const float rotationError =
      rotationFitError(masterRotations, imuRotations, baseRotation, worldRotation);
  // Translation error first; both are floats, so callers depend on this order.
  return {translationError, rotationError};
}

void minimizeMasterTime(const BtDArray<BhIMUFrame>& imuFrames,
                        const BtDArray<BhIMUFrame>& masterFrames, const IMUTimer& masterTimer,
                        const BhIMUCalibData::Calibration& masterCalibration, float imuRate,
                        float& imuZeroTime, std::ostream& out) {
  // The cost writes each tried time straight into the caller's imuZeroTime.
  MasterTimeCost cost(imuFrames, masterFrames, masterTimer, masterCalibration, imuRate, imuZeroTime,
                      out);
  PowellMinimizer minimizer(1, masterMinimumTravel, out);
  minimizer.settings = PowellSettings{0, masterMinimumTravel, false};
  BtDArray<float> x;
  // One entry, matching the minimizer's single dimension; the value is copied before the cost
  // starts overwriting imuZeroTime.
  x.append(imuZeroTime);
  powellPass(minimizer, x, cost);
}

MasterCalibration calibrateAgainstMaster(const BtDArray<BhIMUFrame>& imuFrames,
                                         const BtDArray<BhIMUFrame>& masterFrames,
                                         const IMUTimer& masterTimer,
                                         const BhIMUCalibData::Calibration& masterCalibration,
                                         float imuRate, float initialTime, std::ostream& out) {
  // The search works on a copy because initialTime is needed unchanged for the time offset below.
  float t = initialTime;
  minimizeMasterTime(imuFrames, masterFrames, masterTimer, masterCalibration, imuRate, t, out);

  MasterCalibration result;
  BhIMUCalibData::Calibration& calibration = result.calibration;
  // Built only after the search, so that the final fit uses the time it left in t.
  const IMUTimer imuTimer{t, imuRate, firstFrameNumber(imuFrames)};
  // The fit writes its rotations and translations directly into the result's base and world poses.
  const std::pair<float, float> errors = fitAgainstMaster(
      imuFrames, masterFrames, imuTimer, masterTimer, masterCalibration, calibration.basePose.rotation,
      calibration.worldPose.rotation, calibration.basePose.translation,
      calibration.worldPose.translation);
  result.translationError = errors.first;
  result.rotationError = errors.second;
  for (int i = 0; i < 3; ++i) {
    calibration.magScale[i] = 1.0f;
    calibration.magOffset[i] = 0.0f;
  }
  calibration.frameRate = imuRate;
  // The offset is the shift from the starting time, not the time itself: a start of 2.0 and a
  // final t of 2.25 give 0.25.
  calibration.timeOffset = t - initialTime;
  return result;
}
