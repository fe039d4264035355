#include "app/calibration_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "app/calibrate_imu.h"
#include "app/calibration_output.h"
#include "app/marker_data.h"
#include "app/project_data_access.h"
#include "app/run_outputs.h"
#include "app/stream_input.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/model/bh_model_support.h"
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

// Every file the run reads that the project names or it finds from the
// project, under its role. The problem definition is the project's, else the
// one found through its problem and problem specification (found quietly:
// the run reports on them when it reads the definition). The files the
// definitions include are known once they are read (includedFilesOfRun).
// The problem setup, which a run reads only when it needs it, is left out
// unless withProblemSetup.
RunInputs inputsOfRun(const BtStr& projectPath, const BhProject& project,
                      const ProjectDataAccess& access, const BtStr& imuDataPath,
                      const BtStr& streamPath, bool withProblemSetup) {
  ErrorChain unused;  // a path the project cannot give is no input
  RunInputs inputs;
  inputs.add("project", projectPath);
  inputs.add("raw data", project.RAW_DATA);
  inputs.add("glob ids", project.GLOB_IDS);
  inputs.add("camera calibration", project.CALIBRATION);
  inputs.add("stream timing", streamPath);
  inputs.add("IMU data", imuDataPath);
  if (withProblemSetup) inputs.add("problem setup", access.problemSetupPath(unused));
  inputs.add("problem definition", quietProblemDefinitionFile(project));
  inputs.add("problem specification", problemSpecificationFile(project));
  inputs.add("body definition", project.BODY_DEF);
  return inputs;
}

// The files the problem and body definitions included, under the role
// "included <kind>" ("included problem definition", "included body
// definition").
RunInputs includedFilesOfRun(const BhIncludeLog& log) {
  RunInputs inputs;
  for (const BhIncludeLog::File& file : log.files()) {
    const BtStr role = "included " + file.kind;
    inputs.add(role, file.path);
  }
  return inputs;
}

// "IMU <name>", or "the unnamed IMU" for the empty name.
BtStr imuText(const BtStr& imuName) {
  if (imuName.isNull() || imuName.length() == 0) return BtStr("the unnamed IMU");
  return "IMU " + imuName;
}

// The calibration file at path, read with the reader's messages kept apart
// (some go to the process-wide chain): absent when it does not read, the
// newest message then in *reason (null when there is none).
std::optional<BhIMUCalibData> readQuietly(const BtStr& path, BtStr* reason) {
  BhIMUCalibData data;
  ErrorChain unread;
  const ErrorChain global = globalErrorChain;
  globalErrorChain.clear();
  const bool read = data.read(path, &unread);
  if (!read && reason != nullptr && globalErrorChain.head() != nullptr) {
    *reason = globalErrorChain.head()->text();
  }
  globalErrorChain = global;
  if (!read) return std::nullopt;
  return data;
}

// A run whose IMUs the user chose, one with -imu or those of the estimate,
// saves only those (save: "a one-IMU save", "a save of the estimate's
// IMUs"): over an existing calibration file of other IMUs it would drop
// them. A file of one unnamed IMU (an earlier one-IMU save), or of saved
// IMUs alone, may be replaced; so may a file that is no IMU calibration at
// all. A file that begins as a calibration but does not read (a byte-order
// mark, a damaged end) may hold other IMUs: it is refused, with the reason
// it does not read.
bool checkSaveOverOutput(const BtStr& outputPath, const BtDArray<BtStr>& saved, const char* save,
                         ErrorChain& chain) {
  struct stat info;
  if (::stat(outputPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  BtStr reason;
  const std::optional<BhIMUCalibData> existing = readQuietly(outputPath, &reason);
  if (!existing) {
    if (!BhIMUCalibData::beginsAsCalibrationFile(outputPath)) return true;
    // The reason beneath: the mark, else the reader's newest message.
    if (checkNoByteOrderMark("output", outputPath, chain) && !reason.isNull()) {
      pushError(&chain, reason);
    }
    pushError(&chain, "The output " + outputPath +
                          " begins as an IMU calibration file but does not read as one: " + save +
                          " would drop any other IMU it holds. Mend the file, or give the run "
                          "an output of its own.");
    return false;
  }
  const auto unnamed = [](const BtStr& name) { return name.isNull() || name.length() == 0; };
  if (existing->count() == 1 && unnamed(existing->imus()[0].name)) return true;
  const auto isSaved = [&](const BtStr& name) {
    return std::any_of(saved.begin(), saved.end(), [&](const BtStr& kept) {
      return unnamed(kept) ? unnamed(name) : name == kept;
    });
  };
  BtDArray<BtStr> others;
  for (const BhIMUCalibData::IMU& imu : existing->imus()) {
    const BtStr shown = unnamed(imu.name) ? BtStr("the unnamed IMU") : imu.name;
    if (!isSaved(imu.name) && std::find(others.begin(), others.end(), shown) == others.end()) {
      others.append(shown);
    }
  }
  if (others.isEmpty()) return true;
  BtStr names;
  for (const BtStr& name : others) names = names.isNull() ? name : names + ", " + name;
  pushError(&chain, "The output " + outputPath + " holds the calibrations of other IMUs (" +
                        names + "), which " + save + " would drop.");
  return false;
}

// The IMUs whose calibrations the run saves, when the user chose them: the
// named one, else the estimate's (read here before the run reads its data;
// none when it does not read, which the run reports when it reads it).
// Absent for a run of every IMU of the stream timing.
std::optional<BtDArray<BtStr>> chosenIMUs(const BtStr& imuName, const BtStr& estimatePath) {
  BtDArray<BtStr> names;
  if (!imuName.isNull()) {
    names.append(imuName);
    return names;
  }
  if (estimatePath.isNull()) return std::nullopt;
  const std::optional<BhIMUCalibData> estimate = readQuietly(estimatePath, nullptr);
  if (!estimate) return std::nullopt;
  for (const BhIMUCalibData::IMU& imu : estimate->imus()) names.append(imu.name);
  return names;
}

// Some frame of the IMU in the IMU data fits a motion file's frame numbers.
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
  return !any || checkMotionFramesFit(smallest, largest, &imuName, chain);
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
             const BtStr& estimatePath, const BtStr& imuName)
      : inputs_(inputs),
        motionClashes_(inputs),
        outputPath_(outputPath),
        motionPath_(motionPath),
        estimatePath_(estimatePath),
        imuName_(imuName),
        oneNamedIMU_(!imuName.isNull()) {
    // The result may replace the estimate; a motion file may not.
    motionClashes_.add("estimate", estimatePath);
    motionClashes_.add("IMU calibration", outputPath);
    calibration_.add("IMU calibration", outputPath);
  }

  const BtStr& outputPath() const { return outputPath_; }
  const BtStr& motionPath() const { return motionPath_; }

  // Before the capture's data is read: the calibration output (for a run of
  // IMUs the user chose, with -imu or the estimate, also what an existing
  // file there holds) and the motion
  // path. A run of one named IMU writes its motion at the given path, which
  // is checked whole. Other runs learn their motion paths with their IMUs
  // (checkMotion), all in the given path's directory: here the given path
  // may not be the calibration's, and the directory must take a file (the
  // whole save is tried when no file is at the given path yet).
  bool checkBeforeReading(ErrorChain& chain) const {
    if (!inputs_.checkOutput(outputPath_, chain)) return false;
    if (const std::optional<BtDArray<BtStr>> saved = chosenIMUs(imuName_, estimatePath_)) {
      const char* save = oneNamedIMU_ ? "a one-IMU save" : "a save of the estimate's IMUs";
      if (!checkSaveOverOutput(outputPath_, *saved, save, chain)) return false;
    }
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
  // checkLaterInputs.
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

  // Inputs the run learns as it reads them, once checkIMUs has passed: the
  // files its definitions include, and, without marker frames, the master
  // IMU's calibration. Neither the calibration nor a motion file may replace
  // one.
  bool checkLaterInputs(const RunInputs& later, ErrorChain& chain) const {
    if (!later.checkOutput(outputPath_, chain)) return false;
    for (const MotionFile& motion : motionFiles_) {
      if (!later.checkOutput(motion.path, chain)) return false;
    }
    return true;
  }

 private:
  struct MotionFile {
    BtStr imuName;
    BtStr path;
  };

  RunInputs inputs_;
  RunInputs motionClashes_;  // the inputs, the estimate and the calibration
  RunInputs calibration_;    // the calibration alone
  BtStr outputPath_;
  BtStr motionPath_;
  BtStr estimatePath_;
  BtStr imuName_;  // null: every IMU of the run
  bool oneNamedIMU_;
  BtDArray<MotionFile> motionFiles_;  // every IMU's, once checkIMUs has passed
};

// The body's local marker positions and, when there are enough of them, the
// marker frames of the raw data. Absent when the run has no optical data;
// the caller then tests the chain for the failures of this step. When the
// files were read but gave no frame, *noFrame tells which file gave none.
std::optional<MarkerData> readMarkerData(const BtStr& projectPath, const BtStr& bodyName,
                                         ErrorChain& chain, std::ostream& out, BtStr* noFrame) {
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
    *noFrame = reader.whichFileGivesNoFrame();
    return std::nullopt;
  }
  data.markerLocals = locals;
  return data;
}

// Step 17: the calibration of the IMUs, the synopsis and the written files.
// The motion file of every IMU was checked before the marker data was read
// (RunOutputs::checkIMUs); the motion files are written only once every IMU
// has succeeded, just before the calibration, so that a failed run replaces
// no file.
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
    if (!saveMotionFiles(SavedFileKind::kSingleCalibration)) return false;
    saveCalibration(result->calibration, outputs_.outputPath(), out_);
    return !errorIsNewest(chain_);
  }

  // Every IMU of the estimate in file order, each from its own entry; the
  // whole estimate, updated, is saved.
  bool calibrateEstimate(const BhIMUCalibData& estimate) {
    severalIMUs_ = estimate.count() > 1;
    BtDArray<BtStr> names;
    for (const BhIMUCalibData::IMU& imu : estimate.imus()) names.append(imu.name);
    BhIMUCalibData updated;
    for (const BhIMUCalibData::IMU& imu : estimate.imus()) {
      std::optional<IMUCalibrationResult> result = calibrate(&imu.calibration, imu.name);
      if (!result) return stopped(imu.name, names);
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
      pushSkippedStreamEntries(timing, chain_);
      pushError(&chain_, "No IMU to calibrate: the stream timing file '" + streamPath +
                             "' lists no IMU stream.");
      return false;
    }
    severalIMUs_ = timing.imus.size() > 1;
    BtDArray<BtStr> names;
    for (const auto& [name, imuTiming] : timing.imus) names.append(name);
    BhIMUCalibData calibrated;
    for (const auto& [name, imuTiming] : timing.imus) {
      std::optional<IMUCalibrationResult> result = calibrate(nullptr, name);
      if (!result) return stopped(name, names);
      calibrated.addIMU(result->calibration, name);
      addToSynopsis(*result, name);
    }
    return printAndSave(calibrated);
  }

 private:
  // A motion file to write once every IMU has succeeded.
  struct Motion {
    BtStr path;
    BtDArray<BhIMUFrame> frames;
  };

  BtStr motionPathOf(const BtStr& imuName) const {
    return motionPathOfIMU(outputs_.motionPath(), imuName, severalIMUs_);
  }

  // With a motion path, the IMU's frames are kept for its motion file.
  std::optional<IMUCalibrationResult> calibrate(const BhIMUCalibData::Calibration* start,
                                                const BtStr& imuName) {
    CalibrationInputs inputs = inputs_;
    std::optional<BtDArray<BhIMUFrame>> frames;
    if (!outputs_.motionPath().isNull()) inputs.motionFrames = &frames;
    std::optional<IMUCalibrationResult> result;
    calibrateOneIMU(result, start, imuName, chain_, out_, inputs);
    if (result && frames) motions_.push_back(Motion{motionPathOf(imuName), std::move(*frames)});
    return result;
  }

  // Every IMU has succeeded: the motion files, each "Saved". Before the
  // first is written, the location of every file the run saves (the
  // calibration as a save of that kind) is checked again, so that a refusal
  // replaces no file.
  bool saveMotionFiles(SavedFileKind kind) {
    if (motions_.empty()) return true;
    if (!checkSaveLocation(outputs_.outputPath(), kind, chain_)) return false;
    for (const Motion& motion : motions_) {
      if (!checkSaveLocation(motion.path, SavedFileKind::kMotion, chain_)) return false;
    }
    for (const Motion& motion : motions_) {
      if (!writeMotion(motion.frames, motion.path, chain_, out_)) return false;
    }
    return true;
  }

  // A run of several IMUs stops at the first that fails and saves none: the
  // user is told so, and how to calibrate the others (imuNames, the run's
  // IMUs): one run each with -imu, each to an output of its own, since a
  // one-IMU save keeps one calibration only; no advice when the cause would
  // stop every IMU alike (no frame rate). Returns false.
  bool stopped(const BtStr& imuName, const BtDArray<BtStr>& imuNames) {
    if (!severalIMUs_) return false;
    const auto unnamed = [](const BtStr& name) { return name.isNull() || name.length() == 0; };
    // "-imu <name>" of each other IMU, once; none when the cause would stop
    // them alike.
    BtDArray<BtStr> options;
    BtStr other;
    const bool othersStopAlike = failsForEveryIMU(inputs_);
    for (const BtStr& name : imuNames) {
      if (othersStopAlike || (unnamed(name) ? unnamed(imuName) : name == imuName)) continue;
      const BtStr option = unnamed(name) ? BtStr("-imu \"\"") : "-imu " + name;
      if (std::find(options.begin(), options.end(), option) != options.end()) continue;
      options.append(option);
      other = unnamed(name) ? BtStr("the unnamed IMU") : "IMU " + name;
    }
    BtStr listed;
    for (const BtStr& option : options) listed = listed.isNull() ? option : listed + ", " + option;
    BtStr advice("");
    if (options.count() == 1) {
      advice = " To calibrate " + other + ", run again with " + listed +
               " and an output of its own.";
    } else if (options.count() > 1) {
      advice = " To calibrate the other IMUs, run again once for each with an output of its "
               "own: " + listed + ".";
    }
    const BtStr shown = unnamed(imuName) ? BtStr("Unnamed IMU") : imuName;
    pushError(&chain_, "No calibration was saved, since IMU " + shown +
                           " could not be calibrated." + advice);
    return false;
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
    if (!saveMotionFiles(SavedFileKind::kCalibration)) return false;
    saveCalibration(data, outputs_.outputPath(), chain_, out_);
    return !errorIsNewest(chain_);
  }

  const CalibrationInputs& inputs_;
  const RunOutputs& outputs_;
  ErrorChain& chain_;
  std::ostream& out_;
  BtDArray<CalibrateOneIMUSynopsis> synopsis_;
  std::vector<Motion> motions_;  // of the IMUs calibrated so far
  bool severalIMUs_ = false;
};

// A run with marker frames takes their rate from the stream timing's camera
// records, unless it is given: without one, the run stops before any IMU,
// naming the file and the records rather than an IMU.
bool checkMarkerRate(const StreamTiming& timing, const BtStr& streamPath, ErrorChain& chain) {
  if (streamMarkerRate(timing)) return true;
  const std::optional<FrameTimeRange> range = markerTimeRange(timing);
  if (!range) {
    // A misspelt "cameras" leaves the file without camera records: the
    // entries passed over stand beneath the message.
    pushSkippedStreamEntries(timing, chain);
    pushError(&chain, "The stream timing file '" + streamPath +
                          "' holds no camera record, so the marker frame rate could not be "
                          "determined.");
    return false;
  }
  BtStr records;
  records.format("' give no marker frame rate: they run from frame %d at %.6f s to frame %d at "
                 "%.6f s.",
                 range->first.frame, range->first.time, range->last.frame, range->last.time);
  pushError(&chain, "The camera records of the stream timing file '" + streamPath + records);
  return false;
}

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
  if (!checkNoByteOrderMark("project", projectPath, chain)) return false;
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
  RunOutputs outputs(inputsOfRun(projectPath, project, access, imuDataPath, streamPath, true),
                     outputPath, outputMotionPath, estimatePath, imuName);
  if (!outputs.checkBeforeReading(chain)) return false;
  // The files read from here on (the problem setup is checked as it is
  // loaded, when the run needs it).
  RunInputs toRead = inputsOfRun(projectPath, project, access, imuDataPath, streamPath, false);
  toRead.add("estimate", estimatePath);
  if (!toRead.checkNoByteOrderMarks(chain)) return false;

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

  BhIncludeLog includes;  // the files the definitions include, as they are read
  BtStr noMarkerFrame;
  const std::optional<MarkerData> markerData =
      readMarkerData(projectPath, bodyName, chain, out, &noMarkerFrame);
  if (errorIsNewest(chain)) return false;
  if (!outputs.checkLaterInputs(includedFilesOfRun(includes), chain)) return false;

  BtStr masterIMUName;
  std::optional<BhIMUCalibData::Calibration> masterCalibration;
  if (!markerData) {
    masterIMUName = findMasterIMU(setupCache, chain);
    if (errorIsNewest(chain)) {
      // Without a master IMU the run needed marker frames: say why none came.
      if (!noMarkerFrame.isNull()) {
        pushError(&chain, "The marker data hold no frame: " + noMarkerFrame + ".");
      }
      return false;
    }
    if (!masterIMUName.isNull()) {
      masterCalibration = findProblemSetupIMUCalibration(setupCache, masterIMUName, chain);
      if (!masterCalibration) return false;
      const BtStr masterPath = problemSetupIMUCalibrationPath(setupCache, masterIMUName);
      RunInputs master;
      master.add("master IMU calibration", masterPath);
      if (!outputs.checkLaterInputs(master, chain)) return false;
    }
  }

  if (markerData && !markerFrameRate && streamTiming &&
      !checkMarkerRate(*streamTiming, streamPath, chain)) {
    return false;
  }

  CalibrationInputs inputs;
  inputs.imuData = &*imuData;
  inputs.markerData = markerData ? &*markerData : nullptr;
  inputs.markerFrameRate = markerFrameRate;
  inputs.streamTiming = streamTiming ? &*streamTiming : nullptr;
  inputs.masterIMUName = masterIMUName;
  inputs.masterCalibration = masterCalibration ? &*masterCalibration : nullptr;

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
