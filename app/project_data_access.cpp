/*
 * Turns a project's entries into file paths, loads the problem setup through a replaceable
 * storage, and answers which subject, body and IMUs a run uses. A question goes to the cache,
 * which asks the access object for the setup; that object works out the path and hands it to the
 * storage. Loads report through error chains, so success is judged by the newest message. The
 * chosen subject and IMU lookups are pointers into the loaded setup and depend on it staying in
 * place.
 */
#include "app/project_data_access.h"

#include <cstring>
#include <set>

#include "app/run_outputs.h"
#include "toolkit/core/bt_file.h"

namespace {

// Storage implementations may report on the chain they are given or, like
// the file readers, on the global one; a load has failed when either has an
// error newest.
bool errorIsNewest(const ErrorChain& chain) {
  // Both chains count, so a caller should start a load with neither chain's newest message being
  // an error; one left from before would make a good load look failed.
  return chain.newestIsError() || globalErrorChain.newestIsError();
}

// Gives strcmp a valid pointer for a null string and makes null and empty compare equal.
const char* textOf(const BtStr& s) { return s.isNull() ? "" : s.c_str(); }

// Body names ordered as texts; a missing name is the empty one.
struct BodyNameLess {
  bool operator()(const BtStr& a, const BtStr& b) const {
    return std::strcmp(textOf(a), textOf(b)) < 0;
  }
};

bool hasEnabledIMU(const BhProblemSetup::Subject& subject) {
  for (const BhProblemSetup::Subject::IMU& imu : subject.IMUs) {
    if (imu.ENABLED) return true;
  }
  return false;
}

// For messages only; lookups keep using the name as given, so a null name is never searched for
// under this text.
BtStr shownIMUName(const BtStr& name) { return name.isNull() ? BtStr("Unnamed IMU") : name; }

// The first enabled IMU of that name among the enabled subjects with enabled
// IMUs; null when there is none.
const BhProblemSetup::Subject::IMU* findEnabledIMU(const BhProblemSetup& setup,
                                                   const BtStr& imuName) {
  // Goes through the same subject filter as the subject choice, and the first match in file order
  // wins when a name repeats. The pointer returned points into the setup and lives no longer than
  // it.
  for (const BhProblemSetup::Subject* subject : enabledSubjectsWithIMUs(setup)) {
    for (const BhProblemSetup::Subject::IMU& imu : subject->IMUs) {
      if (imu.ENABLED && imu.ID == imuName) return &imu;
    }
  }
  return nullptr;
}

}  // namespace

// --- Storage -----------------------------------------------------------------------------

void SystemStorage::readProblemSetup(BhProblemSetup& setup, const BtStr& path,
                                     ErrorChain& chain) {
  // Returning here leaves the setup as constructed; the caller learns of the refusal from the
  // chain, not from the object.
  if (!checkNoByteOrderMark("problem setup", path, chain)) return;
  // This read is given no chain, which is why the check after a load must also look at the global
  // one.
  setup.read(path);
}

void SystemStorage::readIMUCalibration(BhIMUCalibData& data, const BtStr& path,
                                       ErrorChain& chain) {
  if (!checkNoByteOrderMark("IMU calibration", path, chain)) return;
  data.read(path, &chain);
}

// --- Project data access -------------------------------------------------------------------

ProjectDataAccess::ProjectDataAccess(Storage& storage, const BhProject& project,
                                     BtAbstractEnv& env, const BtStr& currentDir)
    : storage_(&storage), project_(&project), env_(&env), currentDir_(currentDir) {}

BtStr ProjectDataAccess::dataPath(const BtStr& tag, const BtStr& extension,
                                  ErrorChain& chain) const {
  const BtStr given = project_->property(tag);
  // An entry that is present but empty counts as missing and falls through to the default path.
  if (!given.isNull() && given.length() > 0) return given.withEnvPathExpanded(*env_);
  return defaultDataPath(extension, chain);
}

BtStr ProjectDataAccess::defaultDataPath(const BtStr& extension, ErrorChain& chain) const {
  if (project_->RAW_DATA.isNull()) {
    pushErrorf(&chain, "No raw data in project.");
    return BtStr();
  }
  // A null current directory is passed on as a null pointer rather than as text.
  const BtStr rawData = BtAbsolutePath(project_->RAW_DATA.c_str(),
                                       currentDir_.isNull() ? nullptr : currentDir_.c_str(), &chain);
  if (rawData.isNull()) return BtStr();
  BtStr directory;
  BtStr name;
  // The raw file's own extension is dropped here. In directory /data, a raw file walk.raw asked
  // for with "psf" becomes /data/walk.psf.
  BtSplitPath(rawData.c_str(), &directory, &name, nullptr);
  return BtJoinPathExt(directory, name, extension);
}

BtStr ProjectDataAccess::imuDataPath(ErrorChain& chain) const {
  return dataPath("IMU", "imu", chain);
}

BtStr ProjectDataAccess::streamPath(ErrorChain& chain) const {
  return dataPath("STREAM", "str", chain);
}

BtStr ProjectDataAccess::problemSetupPath(ErrorChain& chain) const {
  return dataPath("PROBLEM_SETUP", "psf", chain);
}

std::optional<BhProblemSetup> ProjectDataAccess::loadProblemSetup(ErrorChain& chain) const {
  const BtStr path = problemSetupPath(chain);
  // The chain is checked as well as the path, so a path that came with an error is not read.
  if (path.isNull() || chain.newestIsError()) return std::nullopt;
  BhProblemSetup setup;
  storage_->readProblemSetup(setup, path, chain);
  if (errorIsNewest(chain)) return std::nullopt;
  return setup;
}

// --- Problem setup questions -----------------------------------------------------------------

const BhProblemSetup* ProblemSetupCache::get(ErrorChain& chain) {
  if (!setup_) {
    setup_ = access_->loadProblemSetup(chain);
    if (!setup_) return nullptr;
  }
  // Once filled, the optional is not assigned again, so this pointer and the chosen subject stay
  // valid as long as the cache lives.
  return &*setup_;
}

// Collects pointers, not copies, so the setup must outlive the list.
BtDArray<const BhProblemSetup::Subject*> enabledSubjectsWithIMUs(const BhProblemSetup& setup) {
  BtDArray<const BhProblemSetup::Subject*> subjects;
  for (const BhProblemSetup::Subject* subject : setup.subjects) {
    if (subject->ENABLED && hasEnabledIMU(*subject)) subjects.append(subject);
  }
  return subjects;
}

// The checks run from subject to body and each failure returns null with its own message. The
// cache is changed only after the last one, so a failed call leaves any earlier choice standing.
BtStr chooseCalibrationSubject(ProblemSetupCache& cache, ErrorChain& chain) {
  const BhProblemSetup* setup = cache.get(chain);
  if (setup == nullptr) return BtStr();

  const BtDArray<const BhProblemSetup::Subject*> subjects = enabledSubjectsWithIMUs(*setup);
  if (subjects.isEmpty()) {
    pushErrorf(&chain, "No enabled subject has enabled IMUs.");
    return BtStr();
  }
  if (subjects.count() > 1) {
    pushErrorf(&chain, "Multiple enabled subjects have IMUs.");
    return BtStr();
  }
  const BhProblemSetup::Subject& subject = *subjects[0];

  // The set merges repeated names: three enabled IMUs on "Pelvis" give one entry. One on "Pelvis"
  // and one without a body give two, and so count as multiple bodies.
  std::set<BtStr, BodyNameLess> bodies;
  for (const BhProblemSetup::Subject::IMU& imu : subject.IMUs) {
    if (imu.ENABLED) bodies.insert(imu.BODY_NAME);
  }
  // The set cannot be empty here, because the subject was selected for having an enabled IMU; a
  // size other than 1 means several bodies.
  if (bodies.size() != 1) {
    pushErrorf(&chain, "Enabled IMUs are on multiple bodies.");
    return BtStr();
  }
  const BtStr& body = *bodies.begin();

  BtStr suffix("");
  if (!subject.SUBJECT_ID.isNull() && subject.SUBJECT_ID.length() > 0) {
    // Body "Pelvis" with subject id "7" gives "Pelvis_7"; without an id the body name stands
    // alone.
    suffix = "_" + subject.SUBJECT_ID;
  }
  // Reached with an empty name only when none of the enabled IMUs names a body, as a mixture has
  // already failed above.
  if (body.isNull() || body.length() == 0) {
    pushErrorf(&chain, "The IMU has no associated body.");
    return BtStr();
  }

  cache.setChosenSubject(&subject);
  return body + suffix;
}

BtStr findMasterIMU(ProblemSetupCache& cache, ErrorChain& chain) {
  if (cache.chosenSubject() == nullptr) {
    // The returned name is not needed; the call is made for the subject it stores in the cache,
    // and its messages explain a failure.
    chooseCalibrationSubject(cache, chain);
    if (cache.chosenSubject() == nullptr || chain.newestIsError()) return BtStr();
  }
  for (const BhProblemSetup::Subject::IMU& imu : cache.chosenSubject()->IMUs) {
    // A disabled IMU cannot be the master: its calibration is not looked up.
    if (imu.ENABLED && imu.FIXED_WORLD_POS && imu.FIXED_WORLD_ORIENT) return imu.ID;
  }
  pushErrorf(&chain, "No IMU found with fixed world position and orientation.");
  return BtStr();
}

BtStr problemSetupIMUCalibrationPath(const ProblemSetupCache& cache, const BtStr& imuName) {
  // Uses the setup already held, so asking for this path never starts a load or adds a message.
  const BhProblemSetup* setup = cache.loaded();
  if (setup == nullptr) return BtStr();
  const BhProblemSetup::Subject::IMU* found = findEnabledIMU(*setup, imuName);
  return found == nullptr ? BtStr() : found->CALIBRATION;
}

std::optional<BhIMUCalibData::Calibration> findProblemSetupIMUCalibration(
    ProblemSetupCache& cache, const BtStr& imuName, ErrorChain& chain) {
  const BhProblemSetup* setup = cache.get(chain);
  if (setup == nullptr) return std::nullopt;
  const BtStr shown = shownIMUName(imuName);

  // Searches with the name as given, while the messages use the shown form.
  const BhProblemSetup::Subject::IMU* found = findEnabledIMU(*setup, imuName);
  if (found == nullptr) {
    pushGlobalError("Missing IMU " + shown + " in " + cache.access().problemSetupPath(chain) + ".");
    return std::nullopt;
  }
  // Tested before the read so that a missing entry gets its own message rather than a failed
  // load's.
  if (found->CALIBRATION.isNull()) {
    pushGlobalError("No calibration for " + shown + ".");
    return std::nullopt;
  }

  BhIMUCalibData data;
  cache.access().storage().readIMUCalibration(data, found->CALIBRATION, chain);
  // Judged before the lookup, so that a failed read is not reported as a file lacking this IMU.
  // The storage's message stays, and this one adds which IMU was affected.
  if (errorIsNewest(chain)) {
    pushGlobalError("Unable to get calibration for " + shown + ".");
    return std::nullopt;
  }
  const BhIMUCalibData::Calibration* calibration = data.findIMU(imuName, &chain);
  if (calibration == nullptr) {
    pushGlobalError("Invalid IMU calibration file " + found->CALIBRATION + ".");
    return std::nullopt;
  }
  // Returned by value because the data it was found in is local and ends with this call.
  return *calibration;
}
