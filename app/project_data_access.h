#pragma once

// How a run reaches the data files of its project and what it asks of the
// problem setup.
//
// `Storage` loads the problem setup and IMU calibration files, so that a run
// can be given other sources than the file system; `SystemStorage` reads the
// files. Neither operation returns a verdict: the caller judges a load by
// whether an error is the newest message afterwards.
//
// `ProjectDataAccess` finds the project's data files: the path of a project
// entry ("IMU", "STREAM", "PROBLEM_SETUP") with $NAME references expanded,
// or else the raw data file's path, made absolute against the current
// directory, with its extension replaced ("imu", "str", "psf"). It holds the
// storage, the project and the environment (not owned; they outlive it) and
// the current directory.
//
// `ProblemSetupCache` loads the problem setup once (a failed load is tried
// again by the next question) and remembers the subject chosen for the run:
//   chooseCalibrationSubject    the body carrying the enabled IMUs of the one
//                               enabled subject that has any, with "_" and
//                               the subject id appended when it has one;
//   findMasterIMU               the first enabled IMU of that subject with
//                               fixed world position and orientation;
//   findProblemSetupIMUCalibration  the calibration the setup names for an
//                               enabled IMU, read through the storage.
// Messages (all errors; where each goes is said at each function):
//   "No raw data in project."   "No enabled subject has enabled IMUs."
//   "Multiple enabled subjects have IMUs."   "Enabled IMUs are on multiple
//   bodies."   "The IMU has no associated body."   "No IMU found with fixed
//   world position and orientation."   "Missing IMU <name> in <path>."
//   "No calibration for <name>."   "Unable to get calibration for <name>."
//   "Invalid IMU calibration file <path>."
// where <name> is the IMU name, or "Unnamed IMU" for a null name.
//
// Body names: an IMU without BODY_NAME counts as one with the empty name,
// that is, as an IMU without a body.

#include <optional>

#include "formats/capture/bh_imu_calib.h"
#include "formats/project/bh_problem_setup.h"
#include "formats/project/bh_project.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

class Storage {
 public:
  // Fills a freshly constructed setup from path.
  virtual void readProblemSetup(BhProblemSetup& setup, const BtStr& path, ErrorChain& chain) = 0;
  // Fills freshly constructed calibration data from path.
  virtual void readIMUCalibration(BhIMUCalibData& data, const BtStr& path, ErrorChain& chain) = 0;
  virtual ~Storage() = default;

 protected:
  Storage() = default;
  Storage(const Storage&) = default;
  Storage& operator=(const Storage&) = default;
};

// The file system. Problem setup messages go to the global chain, IMU
// calibration messages to the chain given; a file that starts with a UTF-8
// byte-order mark is refused unread, on the chain given
// (checkNoByteOrderMark: "The problem setup file <path> ...", "The IMU
// calibration file <path> ...").
class SystemStorage final : public Storage {
 public:
  void readProblemSetup(BhProblemSetup& setup, const BtStr& path, ErrorChain& chain) override;
  void readIMUCalibration(BhIMUCalibData& data, const BtStr& path, ErrorChain& chain) override;
};

class ProjectDataAccess {
 public:
  ProjectDataAccess(Storage& storage, const BhProject& project, BtAbstractEnv& env,
                    const BtStr& currentDir);

  // The project's property of that tag, $NAME references expanded (trailing
  // '/' of each value removed); when the project has none,
  // defaultDataPath(extension).
  BtStr dataPath(const BtStr& tag, const BtStr& extension, ErrorChain& chain) const;
  // The raw data file's absolute path with the extension replaced. Null with
  // "No raw data in project." on chain when the project has no raw data.
  BtStr defaultDataPath(const BtStr& extension, ErrorChain& chain) const;

  BtStr imuDataPath(ErrorChain& chain) const;       // "IMU", "imu"
  BtStr streamPath(ErrorChain& chain) const;        // "STREAM", "str"
  BtStr problemSetupPath(ErrorChain& chain) const;  // "PROBLEM_SETUP", "psf"

  // The problem setup at problemSetupPath, read through the storage; absent
  // when the path or the read fails.
  std::optional<BhProblemSetup> loadProblemSetup(ErrorChain& chain) const;

  Storage& storage() const { return *storage_; }
  const BhProject& project() const { return *project_; }

 private:
  Storage* storage_;
  const BhProject* project_;
  BtAbstractEnv* env_;
  BtStr currentDir_;
};

class ProblemSetupCache {
 public:
  explicit ProblemSetupCache(const ProjectDataAccess& access) : access_(&access) {}
  // The chosen subject points into the cached setup: a copy would dangle.
  ProblemSetupCache(const ProblemSetupCache&) = delete;
  ProblemSetupCache& operator=(const ProblemSetupCache&) = delete;

  // The cached setup, loaded on first use; null when loading fails (the cache
  // then stays empty and the next call loads again).
  const BhProblemSetup* get(ErrorChain& chain);

  // The cached setup, null when none is loaded; never loads.
  const BhProblemSetup* loaded() const { return setup_ ? &*setup_ : nullptr; }

  const ProjectDataAccess& access() const { return *access_; }
  // The subject chooseCalibrationSubject settled on; null before.
  const BhProblemSetup::Subject* chosenSubject() const { return chosenSubject_; }
  void setChosenSubject(const BhProblemSetup::Subject* subject) { chosenSubject_ = subject; }

 private:
  const ProjectDataAccess* access_;
  std::optional<BhProblemSetup> setup_;
  const BhProblemSetup::Subject* chosenSubject_ = nullptr;
};

// The enabled subjects with at least one enabled IMU, in file order.
BtDArray<const BhProblemSetup::Subject*> enabledSubjectsWithIMUs(const BhProblemSetup& setup);

// The body name of the run (messages on chain); null on failure.
BtStr chooseCalibrationSubject(ProblemSetupCache& cache, ErrorChain& chain);

// The ID of the master IMU (messages on chain), choosing the subject first
// when none is chosen; null on failure.
BtStr findMasterIMU(ProblemSetupCache& cache, ErrorChain& chain);

// The CALIBRATION entry of the enabled IMU of that name in the setup the
// cache holds, without a message; null when the cache holds no setup or the
// setup names no such file.
BtStr problemSetupIMUCalibrationPath(const ProblemSetupCache& cache, const BtStr& imuName);

// The calibration the problem setup gives for the enabled IMU of that name
// (messages of this function on the global chain, the storage's and the
// look-up's on chain); absent on failure.
std::optional<BhIMUCalibData::Calibration> findProblemSetupIMUCalibration(
    ProblemSetupCache& cache, const BtStr& imuName, ErrorChain& chain);
