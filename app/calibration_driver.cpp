#include "app/calibration_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/calibrate_imu.h"
#include "app/calibration_output.h"
#include "app/marker_data.h"
#include "app/project_data_access.h"
#include "app/run_outputs.h"
#include "app/stream_input.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/project/bh_default_paths.h"
#include "formats/project/bh_project.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_worker_pool.h"

namespace {

// The least number of local marker positions a body needs for its pose.
constexpr int kMinimumMarkerCount = 3;

bool errorIsNewest(const ErrorChain& chain) { return chain.newestIsError(); }

// The stream timing file the project names; a path at which no file exists
// is reported on out, kept in missing and dropped (the run goes on without
// stream timing).
BtStr projectStreamPath(const ProjectDataAccess& access, ErrorChain& chain, std::ostream& out,
                        BtStr& missing) {
  const BtStr path = access.streamPath(chain);
  if (path.isNull() || fileExists(path.c_str())) return path;
  out << "Missing file " << path.c_str() << "\n";
  missing = path;
  return BtStr();
}

// The calibration directory, the project's name and ".nadlet".
BtStr defaultOutputPath(const BtStr& projectPath) {
  BtStr name;
  BtSplitPath(projectPath.isNull() ? "" : projectPath.c_str(), nullptr, &name, nullptr);
  if (name.isNull()) name = "";
  return BtJoinPathExt(appCalibDir(), name, "nadlet");
}

// Every file the run reads, under its role. The problem definition is the
// project's, else the one found through its problem (found quietly: the run
// reports on it when it reads the definition).
RunInputs inputsOfRun(const BtStr& projectPath, const BhProject& project,
                      const ProjectDataAccess& access, const BtStr& imuDataPath,
                      const BtStr& streamPath) {
  ErrorChain unused;  // a path the project cannot give is no input
  RunInputs inputs;
  inputs.add("project", projectPath);
  inputs.add("raw data", project.RAW_DATA);
  inputs.add("glob ids", project.GLOB_IDS);
  inputs.add("camera calibration", project.CALIBRATION);
  inputs.add("stream timing", streamPath);
  inputs.add("IMU data", imuDataPath);
  inputs.add("problem setup", access.problemSetupPath(unused));
  inputs.add("problem definition", quietProblemDefinitionFile(project));
  inputs.add("body definition", project.BODY_DEF);
  return inputs;
}

// The IMU's frames in the IMU data fit a motion file's frame numbers.
bool checkMotionFrames(const AllIMUData& data, const BtStr& imuName, ErrorChain& chain) {
  const char* name = imuName.isNull() ? "" : imuName.c_str();
  bool any = false;
  std::uint32_t smallest = 0;
  std::uint32_t largest = 0;
  for (const AllIMUData::NamedFrame& named : data.frames) {
    if (std::strcmp(named.name.isNull() ? "" : named.name.c_str(), name) != 0) continue;
    const std::uint32_t number = named.frame.frame;
    smallest = any ? std::min(smallest, number) : number;
    largest = any ? std::max(largest, number) : number;
    any = true;
  }
  return !any || checkMotionFrameRange(smallest, largest, &imuName, chain);
}

// Several IMUs write their motion files side by side, each under its name.
BtStr motionPathOfIMU(const BtStr& motionPath, const BtStr& imuName, bool severalIMUs) {
  return severalIMUs ? imuMotionPath(motionPath, imuName) : motionPath;
}

// The IMUs the run calibrates, in that order: the named one, else the
// estimate's, else the stream timing's. None when the run has neither an
// estimate nor stream timing (it stops before it calibrates).
BtDArray<BtStr> imusOfRun(const BtStr& imuName, const BhIMUCalibData* estimate,
                          const StreamTiming* streamTiming) {
  BtDArray<BtStr> names;
  if (estimate == nullptr && streamTiming == nullptr) return names;
  if (!imuName.isNull()) {
    names.append(imuName);
  } else if (estimate != nullptr) {
    for (const BhIMUCalibData::IMU& imu : estimate->imus()) names.append(imu.name);
  } else {
    for (const auto& [name, imuTiming] : streamTiming->imus) names.append(name);
  }
  return names;
}

// Where the run writes: the calibration and the motion files, held against
// the run's inputs and checked where they are saved.
class RunOutputs {
 public:
  RunOutputs(const RunInputs& inputs, const BtStr& outputPath, const BtStr& motionPath,
             const BtStr& estimatePath, bool oneNamedIMU)
      : inputs_(inputs),
        motionClashes_(inputs),
        outputPath_(outputPath),
        motionPath_(motionPath),
        oneNamedIMU_(oneNamedIMU) {
    // The result may replace the estimate; a motion file may not.
    motionClashes_.add("estimate", estimatePath);
    motionClashes_.add("IMU calibration", outputPath);
    calibration_.add("IMU calibration", outputPath);
  }

  const BtStr& outputPath() const { return outputPath_; }
  const BtStr& motionPath() const { return motionPath_; }

  // Before the capture's data is read: the calibration output and the motion
  // path. A run of one named IMU writes its motion at the given path, which
  // is checked whole. Other runs learn their motion paths with their IMUs
  // (checkMotion), all in the given path's directory: here the given path
  // may not be the calibration's, and the directory must take a file (the
  // whole save is tried when no file is at the given path yet).
  bool checkBeforeReading(ErrorChain& chain) const {
    if (!inputs_.checkOutput(outputPath_, chain)) return false;
    const bool motion = !motionPath_.isNull();
    const RunInputs& clashes = oneNamedIMU_ ? motionClashes_ : calibration_;
    if (motion && !clashes.checkOutput(motionPath_, chain)) return false;
    const SavedFileKind kind =
        oneNamedIMU_ ? SavedFileKind::kSingleCalibration : SavedFileKind::kCalibration;
    if (!checkSaveLocation(outputPath_, kind, chain)) return false;
    if (!motion) return true;
    if (oneNamedIMU_ || !fileExists(motionPath_.c_str())) {
      return checkSaveLocation(motionPath_, SavedFileKind::kMotion, chain);
    }
    return checkSaveDirectory(motionPath_, chain);
  }

  // Once the IMUs are known (in the order they are calibrated) and before
  // the marker data is read: when the run writes motion, the motion file of
  // every IMU is none of the run's files nor another IMU's, can be saved,
  // and can number the IMU's frames. The motion files are kept for
  // checkMasterCalibration.
  bool checkIMUs(const BtDArray<BtStr>& imuNames, const AllIMUData& imuData, ErrorChain& chain) {
    if (motionPath_.isNull()) return true;
    const bool severalIMUs = imuNames.count() > 1;
    for (const BtStr& imuName : imuNames) {
      const BtStr path = motionPathOfIMU(motionPath_, imuName, severalIMUs);
      if (!motionClashes_.checkOutput(path, chain)) return false;
      for (const MotionFile& earlier : motionFiles_) {
        if (!sameFile(earlier.path, path)) continue;
        pushError(&chain, "The motion files of " + imuText(earlier.imuName) + " and " +
                              imuText(imuName) + " would both be " + path + ".");
        return false;
      }
      if (!checkSaveLocation(path, SavedFileKind::kMotion, chain)) return false;
      if (!checkMotionFrames(imuData, imuName, chain)) return false;
      motionFiles_.append(MotionFile{imuName, path});
    }
    return true;
  }

  // A run without marker frames reads the master IMU's calibration at path:
  // neither the calibration nor a motion file may replace it.
  bool checkMasterCalibration(const BtStr& path, ErrorChain& chain) const {
    RunInputs master;
    master.add("master IMU calibration", path);
    if (!master.checkOutput(outputPath_, chain)) return false;
    for (const MotionFile& motion : motionFiles_) {
      if (!master.checkOutput(motion.path, chain)) return false;
    }
    return true;
  }

 private:
  struct MotionFile {
    BtStr imuName;
    BtStr path;
  };

  // "IMU <name>", or "the unnamed IMU" for the empty name.
  static BtStr imuText(const BtStr& imuName) {
    if (imuName.isNull() || imuName.length() == 0) return BtStr("the unnamed IMU");
    return "IMU " + imuName;
  }

  RunInputs inputs_;
  RunInputs motionClashes_;  // the inputs, the estimate and the calibration
  RunInputs calibration_;    // the calibration alone
  BtStr outputPath_;
  BtStr motionPath_;
  bool oneNamedIMU_;
  BtDArray<MotionFile> motionFiles_;  // every IMU's, once checkIMUs has passed
};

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
  MarkerData data;
  BtWorkerPool pool(btWorkerThreadCount());
  reader.readAllFrames(data.frames, pool, chain);
  if (data.frames.count() == 0) {
    out << "There are no frames in the project\n";
    return std::nullopt;
  }
  data.markerLocals = locals;
  return data;
}

// Step 17: the calibration of the IMUs, the synopsis and the written file.
// The motion file of every IMU was checked before the marker data was read
// (RunOutputs::checkIMUs).
class CalibrationRoads {
 public:
  CalibrationRoads(const CalibrationInputs& inputs, const RunOutputs& outputs, ErrorChain& chain,
                   std::ostream& out)
      : inputs_(inputs), outputs_(outputs), chain_(chain), out_(out) {}

  // One named IMU, from its estimate or (null) from nothing; saved as a
  // single unnamed calibration.
  bool calibrateOne(const BhIMUCalibData::Calibration* start, const BtStr& imuName) {
    std::optional<IMUCalibrationResult> result = calibrate(start, imuName);
    if (!result) return false;
    addToSynopsis(*result, imuName);
    printSynopsis(synopsis_, out_);
    saveCalibration(result->calibration, outputs_.outputPath(), out_);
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
  BtStr motionPathOf(const BtStr& imuName) const {
    return motionPathOfIMU(outputs_.motionPath(), imuName, severalIMUs_);
  }

  std::optional<IMUCalibrationResult> calibrate(const BhIMUCalibData::Calibration* start,
                                                const BtStr& imuName) {
    CalibrationInputs inputs = inputs_;
    inputs.motionPath = motionPathOf(imuName);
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
    saveCalibration(data, outputs_.outputPath(), chain_, out_);
    return !errorIsNewest(chain_);
  }

  const CalibrationInputs& inputs_;
  const RunOutputs& outputs_;
  ErrorChain& chain_;
  std::ostream& out_;
  BtDArray<CalibrateOneIMUSynopsis> synopsis_;
  bool severalIMUs_ = false;
};

// Beneath the message, when the project's stream file was missing, the
// variables its path refers to that are not set (the reason it was missing).
void pushNoStreamNoEstimate(const BtStr& missingStreamPath, ErrorChain& chain) {
  if (!missingStreamPath.isNull()) BtPushUnsetVariableNotes(missingStreamPath.c_str(), &chain);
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
  BtStr missingStreamPath;
  if (streamPath.isNull()) {
    streamPath = projectStreamPath(access, chain, out, missingStreamPath);
    if (errorIsNewest(chain)) return false;
  }
  const BtStr outputPath =
      outputPathArgument.isNull() ? defaultOutputPath(projectPath) : outputPathArgument;
  RunOutputs outputs(inputsOfRun(projectPath, project, access, imuDataPath, streamPath),
                           outputPath, outputMotionPath, estimatePath, !imuName.isNull());
  if (!outputs.checkBeforeReading(chain)) return false;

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

  std::optional<BhIMUCalibData> estimate;
  const BhIMUCalibData::Calibration* namedEstimate = nullptr;
  if (!estimatePath.isNull()) {
    estimate.emplace();
    estimate->read(estimatePath, &chain);
    if (errorIsNewest(chain)) return false;
    // Nothing would be calibrated, and a file without IMUs would replace the
    // output.
    if (imuName.isNull() && estimate->count() == 0) {
      pushError(&chain, "The estimate '" + estimatePath + "' holds no IMU calibration.");
      return false;
    }
    if (!imuName.isNull()) {
      namedEstimate = estimate->findIMU(imuName, &chain);
      if (namedEstimate == nullptr) {
        pushGlobalError("Unable to read " + estimatePath + ".");
        return false;
      }
    }
  }

  if (!outputs.checkIMUs(imusOfRun(imuName, estimate ? &*estimate : nullptr,
                                  streamTiming ? &*streamTiming : nullptr),
                        *imuData, chain)) {
    return false;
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
      const BtStr masterPath = problemSetupIMUCalibrationPath(setupCache, masterIMUName);
      if (!outputs.checkMasterCalibration(masterPath, chain)) return false;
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

  CalibrationRoads roads(inputs, outputs, chain, out);
  if (!imuName.isNull()) {
    if (estimate) {
      const BhIMUCalibData::Calibration start = *namedEstimate;
      return roads.calibrateOne(&start, imuName);
    }
    if (!streamTiming) {
      pushNoStreamNoEstimate(missingStreamPath, chain);
      return false;
    }
    return roads.calibrateOne(nullptr, imuName);
  }
  if (estimate) return roads.calibrateEstimate(*estimate);
  if (!streamTiming) {
    pushNoStreamNoEstimate(missingStreamPath, chain);
    return false;
  }
  return roads.calibrateStreams(*streamTiming, streamPath);
}
