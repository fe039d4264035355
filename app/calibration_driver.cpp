#include "app/calibration_driver.h"

#include "app/calibrate_imu.h"
#include "app/calibration_output.h"
#include "app/marker_data.h"
#include "app/project_data_access.h"
#include "app/stream_input.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/project/bh_project.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_file.h"

namespace {

// The least number of local marker positions a body needs for its pose.
constexpr int kMinimumMarkerCount = 3;

bool errorIsNewest(const ErrorChain& chain) { return chain.newestIsError(); }

// The stream timing file the project names; a path at which no file exists
// is reported on out and dropped (the run goes on without stream timing).
BtStr projectStreamPath(const ProjectDataAccess& access, ErrorChain& chain, std::ostream& out) {
  const BtStr path = access.streamPath(chain);
  if (path.isNull() || fileExists(path.c_str())) return path;
  out << "Missing file " << path.c_str() << "\n";
  return BtStr();
}

// The calibration directory, the project's name and ".nadlet".
BtStr defaultOutputPath(const BtStr& projectPath) {
  BtStr name;
  BtSplitPath(projectPath.isNull() ? "" : projectPath.c_str(), nullptr, &name, nullptr);
  if (name.isNull()) name = "";
  return BtJoinPathExt(appCalibDir(), name, "nadlet");
}

// The body's local marker positions and, when there are enough of them, the
// marker frames of the raw data. Absent when the run has no optical data;
// the caller then tests the chain for the failures of this step.
std::optional<MarkerData> readMarkerData(const BtStr& projectPath, const BtStr& bodyName,
                                         ErrorChain& chain, std::ostream& out) {
  BtDArray<Vector> locals;
  BtDArray<int> markerIds;
  out << "Reading Marker locals\n";
  if (!readMarkerLocals(locals, markerIds, projectPath, bodyName, chain)) return std::nullopt;
  if (locals.count() < kMinimumMarkerCount) {
    BtStr message;
    message.format("There must be at least %d on body %s.", kMinimumMarkerCount,
                   bodyName.isNull() ? "" : bodyName.c_str());
    pushError(&chain, message);
    return std::nullopt;
  }

  out << "Reading Marker frames\n";
  MarkerDataReader reader;
  if (!reader.read(projectPath, markerIds, chain)) return std::nullopt;
  // The frames' array is made once. Each frame starts as a copy of the one
  // before: a marker not seen keeps the position it had.
  MarkerData data;
  data.frames.setSize(reader.frameCount());
  for (int k = 0; k < data.frames.count(); ++k) {
    MarkerFrame& frame = data.frames[k];
    if (k == 0) {
      frame.positions.initSize(reader.markerCount(), Vector{});
      frame.visible.initSize(reader.markerCount(), false);
    } else {
      frame = data.frames[k - 1];
    }
    if (!reader.nextFrame(frame, chain)) {
      data.frames.resize(k);
      break;
    }
  }
  if (data.frames.count() == 0) {
    out << "There are no frames in the project\n";
    return std::nullopt;
  }
  data.markerLocals = locals;
  return data;
}

// Step 17: the calibration of the IMUs, the synopsis and the written file.
class CalibrationRoads {
 public:
  CalibrationRoads(const CalibrationInputs& inputs, const BtStr& outputPath, ErrorChain& chain,
                   std::ostream& out)
      : inputs_(inputs), outputPath_(outputPath), chain_(chain), out_(out) {}

  // One named IMU, from its estimate or (null) from nothing; saved as a
  // single unnamed calibration.
  bool calibrateOne(const BhIMUCalibData::Calibration* start, const BtStr& imuName) {
    std::optional<IMUCalibrationResult> result = calibrate(start, imuName);
    if (!result) return false;
    addToSynopsis(*result, imuName);
    printSynopsis(synopsis_, out_);
    saveCalibration(result->calibration, outputPath_, out_);
    return !errorIsNewest(chain_);
  }

  // Every IMU of the estimate in file order, each from its own entry; the
  // whole estimate, updated, is saved.
  bool calibrateEstimate(const BhIMUCalibData& estimate) {
    severalIMUs_ = estimate.count() > 1;
    BhIMUCalibData updated;
    for (const BhIMUCalibData::IMU& imu : estimate.imus()) {
      std::optional<IMUCalibrationResult> result = calibrate(&imu.calibration, imu.name);
      if (!result) return false;
      updated.addIMU(result->calibration, imu.name);
      addToSynopsis(*result, imu.name);
    }
    return printAndSave(updated);
  }

  // Every IMU stream of the stream timing in name order, from nothing. A
  // stream file without IMU streams stops the run: nothing would be
  // calibrated, and a file without IMUs would replace the output.
  bool calibrateStreams(const StreamTiming& timing, const BtStr& streamPath) {
    if (timing.imus.empty()) {
      pushError(&chain_, "No IMU to calibrate: the stream timing file '" + streamPath +
                             "' lists no IMU stream.");
      return false;
    }
    severalIMUs_ = timing.imus.size() > 1;
    BhIMUCalibData calibrated;
    for (const auto& [name, imuTiming] : timing.imus) {
      std::optional<IMUCalibrationResult> result = calibrate(nullptr, name);
      if (!result) return false;
      calibrated.addIMU(result->calibration, name);
      addToSynopsis(*result, name);
    }
    return printAndSave(calibrated);
  }

 private:
  std::optional<IMUCalibrationResult> calibrate(const BhIMUCalibData::Calibration* start,
                                                const BtStr& imuName) {
    // Several IMUs write their motion files side by side, each under its name.
    CalibrationInputs inputs = inputs_;
    if (severalIMUs_) inputs.motionPath = imuMotionPath(inputs_.motionPath, imuName);
    std::optional<IMUCalibrationResult> result;
    calibrateOneIMU(result, start, imuName, chain_, out_, inputs);
    return result;
  }

  // An unnamed IMU (the empty name) is headed "Unnamed IMU" in the synopsis.
  void addToSynopsis(const IMUCalibrationResult& result, const BtStr& imuName) {
    CalibrateOneIMUSynopsis entry;
    entry.rotationError = result.rotationError;
    entry.translationError = result.translationError;
    entry.calibration = result.calibration;
    if (!imuName.isNull() && imuName.length() > 0) entry.imuName = imuName;
    appendSynopsis(synopsis_, entry);
  }

  bool printAndSave(const BhIMUCalibData& data) {
    printSynopsis(synopsis_, out_);
    saveCalibration(data, outputPath_, chain_, out_);
    return !errorIsNewest(chain_);
  }

  const CalibrationInputs& inputs_;
  const BtStr& outputPath_;
  ErrorChain& chain_;
  std::ostream& out_;
  BtDArray<CalibrateOneIMUSynopsis> synopsis_;
  bool severalIMUs_ = false;
};

void pushNoStreamNoEstimate(ErrorChain& chain) {
  pushError(&chain, "No stream file was specified and no estimate was given.");
}

}  // namespace

bool runCalibration(const BtStr& imuDataPathArgument, const BtStr& projectPath,
                    const BtStr& estimatePath, const BtStr& outputPathArgument,
                    std::optional<float> markerFrameRate, const BtStr& bodyNameArgument,
                    const BtStr& streamPathArgument, const BtStr& imuName,
                    const BtStr& outputMotionPath, bool noFrameNumberCompensation,
                    ErrorChain& chain, std::ostream& out) {
  BhProject project;
  project.read(projectPath);
  if (errorIsNewest(chain)) return false;

  SystemStorage storage;
  BtSystemEnv env;
  const BtStr currentDir = BtCurrentDir();
  const ProjectDataAccess access(storage, project, env, currentDir);

  const BtStr imuDataPath =
      imuDataPathArgument.isNull() ? access.imuDataPath(chain) : imuDataPathArgument;
  if (errorIsNewest(chain)) return false;

  ProblemSetupCache setupCache(access);
  const BtStr bodyName = bodyNameArgument.isNull() ? chooseCalibrationSubject(setupCache, chain)
                                                   : bodyNameArgument;
  if (errorIsNewest(chain)) return false;

  BtStr streamPath = streamPathArgument;
  if (streamPath.isNull()) {
    streamPath = projectStreamPath(access, chain, out);
    if (errorIsNewest(chain)) return false;
  }
  std::optional<StreamTiming> streamTiming;
  if (!streamPath.isNull()) {
    streamTiming = readStreamTiming(streamPath, noFrameNumberCompensation, chain, out);
    if (!streamTiming) return false;
  }

  const std::optional<AllIMUData> imuData =
      readIMUFrames(imuDataPath, streamTiming ? &*streamTiming : nullptr, chain, out);
  if (!imuData) {
    pushError(&chain, "Error reading IMU Frames.");
    return false;
  }

  const BtStr outputPath =
      outputPathArgument.isNull() ? defaultOutputPath(projectPath) : outputPathArgument;

  std::optional<BhIMUCalibData> estimate;
  const BhIMUCalibData::Calibration* namedEstimate = nullptr;
  if (!estimatePath.isNull()) {
    estimate.emplace();
    estimate->read(estimatePath, &chain);
    if (errorIsNewest(chain)) return false;
    if (!imuName.isNull()) {
      namedEstimate = estimate->findIMU(imuName, &chain);
      if (namedEstimate == nullptr) {
        pushGlobalError("Unable to read " + estimatePath + ".");
        return false;
      }
    }
  }

  const std::optional<MarkerData> markerData =
      readMarkerData(projectPath, bodyName, chain, out);
  if (errorIsNewest(chain)) return false;

  BtStr masterIMUName;
  std::optional<BhIMUCalibData::Calibration> masterCalibration;
  if (!markerData) {
    masterIMUName = findMasterIMU(setupCache, chain);
    if (errorIsNewest(chain)) return false;
    if (!masterIMUName.isNull()) {
      masterCalibration = findProblemSetupIMUCalibration(setupCache, masterIMUName, chain);
      if (!masterCalibration) return false;
    }
  }

  CalibrationInputs inputs;
  inputs.imuData = &*imuData;
  inputs.markerData = markerData ? &*markerData : nullptr;
  inputs.markerFrameRate = markerFrameRate;
  inputs.streamTiming = streamTiming ? &*streamTiming : nullptr;
  inputs.masterIMUName = masterIMUName;
  inputs.masterCalibration = masterCalibration ? &*masterCalibration : nullptr;
  inputs.motionPath = outputMotionPath;

  CalibrationRoads roads(inputs, outputPath, chain, out);
  if (!imuName.isNull()) {
    if (estimate) {
      const BhIMUCalibData::Calibration start = *namedEstimate;
      return roads.calibrateOne(&start, imuName);
    }
    if (!streamTiming) {
      pushNoStreamNoEstimate(chain);
      return false;
    }
    return roads.calibrateOne(nullptr, imuName);
  }
  if (estimate) return roads.calibrateEstimate(*estimate);
  if (!streamTiming) {
    pushNoStreamNoEstimate(chain);
    return false;
  }
  return roads.calibrateStreams(*streamTiming, streamPath);
}
