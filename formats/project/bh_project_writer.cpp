/*
 * Writes a project as text, one entry per line or block, and manages the files that belong to it.
 * BhProject::write sends the fields in a fixed order and leaves out null paths and numbers at
 * their defaults; writeFile wraps it in an atomic replacement of the target, and save adds the
 * bookkeeping for the project's own file. removeTemporaryData deletes the data files of a capture
 * and then the project file, and refuses to start when the images directory lies outside the
 * capture's directory. The rest hands out kept entries as maps and builds the path of a file
 * reference.
 */
#include "formats/project/bh_project_writer.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/project/bh_project_blocks.h"
#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr const char* kProjectMagic = "Kel Project File";
constexpr float kProjectVersion = 3.0f;

// PROBLEM_TYPE must stay ahead of PROBLEM_DEF: setEntry clears the definition when it reads the
// type, so the reverse order would lose the definition on reading.
constexpr int kLeadingPathEntries[] = {kEntryProblemSpec, kEntryProblemType,
                                       kEntryProblemDef,  kEntryMeasuredInstrument,
                                       kEntryCalibration, kEntryAcquisitionHost};

// Each type here needs a case in pathField, whose default would otherwise write the occlusion
// map's path under that type's name.
constexpr int kDataPathEntries[] = {
    kEntryFirstFrameTc, kEntryMeasured,    kEntryScaleDef,       kEntryUnscaledBodyDef,
    kEntryRawData,      kEntryRawDataMask, kEntryPointPositions, kEntryDeviceData,
    kEntryImagesDir,    kEntryScansDir,    kEntryGlobIds,        kEntryThreeDData,
    kEntryBodyDef,      kEntryLimits,      kEntrySearchParams,   kEntryEstPosition,
    kEntryGfxModel,     kEntryGfxMapping,  kEntryGfxScaling,     kEntryPattern,
    kEntryMotion,       kEntryOcclusionMap};

// The writer's order of the system-variable curve kinds.
constexpr int kSysVarCurveOrder[] = {kEntryLowerLimitFCurve,       kEntryUpperLimitFCurve,
                                     kEntryLowerLimitWeightFCurve, kEntryUpperLimitWeightFCurve,
                                     kEntryGuideValueFCurve,       kEntryGuideWeightFCurve};

// Returns a reference into the project, valid as long as the project is. Only types from the two
// lists above may be passed; the default case stands for kEntryOcclusionMap.
const BtStr& pathField(const BhProject& project, int entryType) {
  switch (entryType) {
    case kEntryProblemSpec:
      return project.PROBLEM_SPEC;
    case kEntryProblemType:
      return project.PROBLEM_TYPE;
    case kEntryProblemDef:
      return project.PROBLEM_DEF;
    case kEntryMeasuredInstrument:
      return project.MEASURED_INSTRUMENT;
    case kEntryCalibration:
      return project.CALIBRATION;
    case kEntryAcquisitionHost:
      return project.ACQUISITION_HOST;
    case kEntryFirstFrameTc:
      return project.FIRST_FRAME_TC;
    case kEntryMeasured:
      return project.MEASURED;
    case kEntryScaleDef:
      return project.SCALE_DEF;
    case kEntryUnscaledBodyDef:
      return project.UNSCALED_BODY_DEF;
    case kEntryRawData:
      return project.RAW_DATA;
    case kEntryRawDataMask:
      return project.RAW_DATA_MASK;
    case kEntryPointPositions:
      return project.POINT_POSITIONS;
    case kEntryDeviceData:
      return project.DEVICE_DATA;
    case kEntryImagesDir:
      return project.IMAGES_DIR;
    case kEntryScansDir:
      return project.SCANS_DIR;
    case kEntryGlobIds:
      return project.GLOB_IDS;
    case kEntryThreeDData:
      return project.THREEDDATA;
    case kEntryBodyDef:
      return project.BODY_DEF;
    case kEntryLimits:
      return project.LIMITS;
    case kEntrySearchParams:
      return project.SEARCH_PARAMS;
    case kEntryEstPosition:
      return project.EST_POSITION;
    case kEntryGfxModel:
      return project.GFX_MODEL;
    case kEntryGfxMapping:
      return project.GFX_MAPPING;
    case kEntryGfxScaling:
      return project.GFX_SCALING;
    case kEntryPattern:
      return project.PATTERN;
    case kEntryMotion:
      return project.MOTION;
    default:
      return project.OCCLUSION_MAP;
  }
}

void writeKeptEntries(std::ostream& out, const BtTagTree& properties) {
  BtTagWriter writer(out);
  for (const BtTagTree& entry : properties.children()) {
    // The null test comes first, as the search needs text to look in. A value with a line break
    // would spill over a single-line entry, so it is written as a block.
    if (!entry.value().isNull() && entry.value().find('\n')) {
      writeTextBlock(out, entry.name(), entry.value());
    } else {
      entry.writeNode(writer);
    }
  }
}

// --- Removing a temporary capture ---------------------------------------------------------------

// Removes one file when it is there; true when it is gone afterwards.
bool removeFileIfPresent(const BtStr& path) {
  if (path.isNull()) return true;
  // RAW_DATA, GLOB_IDS and MOTION are stored without their compression ending, so the name on disk
  // has to be looked up: "take.raw" may stand for "take.raw.gz".
  const BtStr resolved = BtResolveCompressedName(path.c_str());
  if (!fileExists(resolved.c_str())) return true;
  // ENOENT counts as success because the file may vanish between the check and the unlink.
  return ::unlink(resolved.c_str()) == 0 || errno == ENOENT;
}

// Callback for nftw: 0 continues the walk, any other value stops it. std::remove deletes files and
// empty directories alike, and an entry that is already gone is no failure.
int removeTreeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// The path made absolute with every "..", "." and symbolic link resolved;
// empty when it does not resolve.
std::string resolvedPath(const char* path) {
  // With a null buffer, realpath allocates the result itself, so it has to be released with free
  // once it has been copied.
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return std::string();
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// The resolved images directory when it lies strictly inside the resolved
// directory of the project file (never that directory itself, never "/");
// empty otherwise.
std::string imagesDirInsideCapture(const BtStr& imagesDir, const BtStr& projectFile) {
  if (projectFile.isNull()) return std::string();
  const BtStr projectDir = BtDirName(BtAbsolutePath(projectFile.c_str()).c_str());
  if (projectDir.isNull()) return std::string();
  const std::string capture = resolvedPath(projectDir.c_str());
  const std::string images = resolvedPath(imagesDir.c_str());
  // An unresolved path on either side is refused along with "/" and the capture directory itself,
  // since without both real locations nothing can be said about containment.
  if (capture.empty() || images.empty() || images == "/" || images == capture) {
    return std::string();
  }
  // The closing slash makes the comparison stop at a directory boundary. With "/data/take1" as
  // capture, "/data/take1/images" matches "/data/take1/", while "/data/take10/images" does not.
  // The root already ends in a slash and gets no second one.
  const std::string prefix = capture == "/" ? capture : capture + "/";
  return images.compare(0, prefix.size(), prefix) == 0 ? images : std::string();
}

// Removes the directory and everything in it without following symbolic
// links and without a shell, so that the name is never split or interpreted.
// The walk starts at the resolved directory; a link that named it goes too.
bool removeTree(const BtStr& path, const std::string& resolved) {
  // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
  // FTW_PHYS reports a symbolic link as itself, so the link is deleted and its target is left
  // alone. At most 16 directories are held open at once.
  const int result = ::nftw(resolved.c_str(), removeTreeEntry, 16, FTW_DEPTH | FTW_PHYS);
  struct stat info;
  // lstat looks at the link and not at its target, which is gone by now.
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(path.c_str());
  // A walk without errors is not enough: both names must also have disappeared before success is
  // reported.
  return result == 0 && ::lstat(resolved.c_str(), &info) != 0 &&
         ::lstat(path.c_str(), &info) != 0;
}

void setErrorText(BtStr* errorText, const BtStr& path) {
  if (errorText != nullptr) *errorText = "Unable to remove " + path + ".";
}

// The images directory a removal takes: its resolved path, or the empty text
// when there is none to remove. False with the error text when it cannot be
// removed: it is there but outside the capture's own directory, or it cannot
// be looked at.
bool imagesDirToRemove(const BtStr& path, const BtStr& projectFile, std::string* resolved,
                       BtStr* errorText) {
  // Cleared first, so that a true result with empty text reliably means that there is nothing to
  // remove.
  resolved->clear();
  if (path.isNull() || path.length() == 0) return true;
  struct stat info;
  // lstat also finds a link whose target is missing. Such a link does not resolve, so it is
  // refused below instead of passing as absent.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    setErrorText(errorText, path);
    return false;
  }
  *resolved = imagesDirInsideCapture(path, projectFile);
  if (resolved->empty()) {
    if (errorText != nullptr) {
      *errorText = "Unable to remove " + path +
                   ": the images directory is not inside the capture's directory.";
    }
    return false;
  }
  return true;
}

// Removes the images directory found by imagesDirToRemove (none: nothing to
// do); false with the error text when it stays.
bool removeImagesDir(const BtStr& path, const std::string& resolved, BtStr* errorText) {
  // An empty resolved path skips removeTree, which must never be given one.
  if (resolved.empty() || removeTree(path, resolved)) return true;
  setErrorText(errorText, path);
  return false;
}

}  // namespace

// --- Single-line entries ------------------------------------------------------------------------

BtStr entryLabel(int entryType) {
  const char* name = entryTypeName(entryType);
  BtStr label;
  label.format("%s:", name != nullptr ? name : "");
  // Short labels are brought to a common width so that values line up; longer ones are left whole.
  if (label.length() < labelWidth()) label.setLength(labelWidth());
  return label;
}

void writePathEntry(std::ostream& out, int entryType, const BtStr& path) {
  // A null path leaves no line at all, so the field is also unset when the file is read back.
  if (path.isNull()) return;
  // The first frame's timecode is read as it stands, so it is written so.
  const BtStr stored =
      entryType == kEntryFirstFrameTc ? path : path.pathToStore(dataDirVariableName());
  out << entryLabel(entryType) << stored << "\n";
}

void writeIntEntry(std::ostream& out, int entryType, int value, int defaultValue) {
  // Leaving the line out is only correct when defaultValue is what a project holds without that
  // entry.
  if (value == defaultValue) return;
  out << entryLabel(entryType) << value << "\n";
}

// A null defaultValue means that the number is written whatever it is. The optional fields use
// this, after their caller has checked isSet().
void writeFloatEntry(std::ostream& out, int entryType, float value, const float* defaultValue) {
  if (defaultValue != nullptr && value == *defaultValue) return;
  out << entryLabel(entryType) << floatText(value) << "\n";
}

void writeTemporaryFiles(std::ostream& out, const BtDArray<BtStr>& paths) {
  for (const BtStr& path : paths) writePathEntry(out, kEntryTemporaryFile, path);
}

// --- The whole file -----------------------------------------------------------------------------

bool BhProject::write(std::ostream& out) const {
  // The return value does not reflect stream errors; whoever owns the stream must check its state,
  // as writeFile does after closing.
  writeDataFileHeader(out, kProjectMagic, kProjectVersion);
  for (const int entryType : kLeadingPathEntries) {
    writePathEntry(out, entryType, pathField(*this, entryType));
  }
  // One line of numbers separated by spaces, which is the form setEntry reads back. An empty list
  // writes no line.
  if (!THRESHOLDS.isEmpty()) {
    out << entryLabel(kEntryThresholds);
    for (const short threshold : THRESHOLDS) out << threshold << " ";
    out << "\n";
  }
  writeIntEntry(out, kEntryNumCameras, NUM_CAMERAS, -1);
  writeIntEntry(out, kEntryFramesPerSec, FRAMES_PER_SEC, -1);
  for (const int entryType : kDataPathEntries) {
    writePathEntry(out, entryType, pathField(*this, entryType));
  }
  for (const BhBodySearchParamsPaths::Entry& entry : BODY_SEARCH_PARAMS) {
    writeBodySearchParams(out, entry);
  }
  writeTextBlock(out, entryTypeName(kEntryNotes), NOTES);
  for (const PoseFrame& frame : POSE) writePoseFrame(out, frame);
  writeBackgroundMovie(out, background, MOVIE);

  // Named locals because writeFloatEntry takes the address of a default. They and the integer
  // defaults have to stay equal to the values unsetEntry restores.
  const float defaultMaxPointError = 0.4f;
  const float defaultGamma = 2.0f;
  const float defaultFloorY = 0.0f;
  writeFloatEntry(out, kEntryMaxPointError, MAX_POINT_ERROR, &defaultMaxPointError);
  // Being set decides here, not the number, so a radius or impulse of 0 is still written.
  if (MARKER_RADIUS.isSet()) writeFloatEntry(out, kEntryMarkerRadius, MARKER_RADIUS.value);
  if (IMPULSE.isSet()) writeFloatEntry(out, kEntryImpulse, IMPULSE.value);
  writeFloatEntry(out, kEntryImageDisplayGamma, IMAGE_DISPLAY_GAMMA, &defaultGamma);
  writeIntEntry(out, kEntryMinVisibility, MIN_VISIBILITY, 2);
  writeIntEntry(out, kEntryMinKeepVisibility, MIN_KEEP_VISIBILITY, 1);
  writeFloatEntry(out, kEntryFloorY, FLOOR_Y, &defaultFloorY);

  writeAcquiredImageGlobCoords(out, entryTypeName(kEntryAcquiredImageGlobCoords),
                               ACQUIRED_IMAGE_GLOB_COORDS, BtStr(""));
  writeIdPointColorOverrides(out, IDENTIFIED_POINT_COLOR_OVERRIDES);
  for (const AdditionalCamera& camera : ADDITIONAL_CAMERA) writeAdditionalCamera(out, camera);
  for (const FrameRange& range : FRAME_RANGE) writeFrameRange(out, range);
  for (const auto& curve : MARKER_LOCAL_FCURVE) writeMarkerLocalFCurve(out, curve);
  for (const auto& curve : MARKER_WEIGHT_FCURVE) writeMarkerWeightFCurve(out, curve);
  for (const int entryType : kSysVarCurveOrder) {
    // The pointer is dereferenced without a test, so sysVarFCurves must know each type in
    // kSysVarCurveOrder.
    writeSysVarFCurves(out, entryTypeName(entryType), *sysVarFCurves(entryType));
  }
  for (const Device& device : DEVICE) writeDevice(out, device);
  for (const ScalingVar& variable : SCALING_VAR) writeScalingVar(out, variable);
  writeTemporaryFiles(out, TEMPORARY_FILE);
  writeKeptEntries(out, properties);
  return true;
}

bool BhProject::writeFile(const char* path) const { return writeFile(path, false); }

bool BhProject::writeFile(const char* path, bool temporary) const {
  // The null test must come first, as the path is used in everything that follows.
  if (path == nullptr || !BtCheckWritable(path, &globalErrorChain)) return false;
  BtAtomicOFStream out(path, &globalErrorChain);
  if (!out.is_open()) {
    pushGlobalError(BtStr("Unable to create ") + path + ".");
    return false;
  }
  write(out);
  // Written after the project's own entries. The reader only looks for the entry's presence, not
  // for "yes".
  if (temporary) out << "PROJECT_IS_TEMPORARY: yes\n";
  // Closing comes before the check because buffered output may fail only at this point.
  out.close();
  // A stream that failed replaced nothing: never report it written.
  if (out.fail()) {
    pushGlobalError(BtStr("Unable to write ") + path + ".");
    return false;
  }
  return true;
}

bool BhProject::saveTemporary(const BtStr& path) const {
  // A null path returns false without pushing an error. The project's own file name, file time and
  // change list stay untouched.
  return !path.isNull() && writeFile(path.c_str(), true);
}

bool BhProject::save() {
  if (fileName.isNull()) {
    pushGlobalError("Unable to save a project without a file name.");
    return false;
  }
  if (!writeFile(fileName.c_str(), false)) return false;
  // Both steps wait for a successful write: the recorded time then belongs to the new file, and
  // after a failure the change list still shows what is unsaved.
  recordFileTime(fileName.c_str());
  changes.setNull();
  return true;
}

bool BhProject::removeTemporaryData(BtStr* errorText) {
  // An images directory that may not be removed refuses the whole removal
  // before any file goes.
  std::string imagesDir;
  if (!imagesDirToRemove(IMAGES_DIR, fileName, &imagesDir, errorText)) return false;
  if (!removeFileIfPresent(RAW_DATA)) {
    setErrorText(errorText, BtResolveCompressedName(RAW_DATA.c_str()));
    return false;
  }
  // Each field is cleared as soon as its file is gone. If a later step fails, the project no
  // longer names deleted files, and a second call goes on with what is left.
  setRawData(BtStr());
  if (!removeFileIfPresent(GLOB_IDS)) {
    setErrorText(errorText, BtResolveCompressedName(GLOB_IDS.c_str()));
    return false;
  }
  setGlobIds(BtStr());
  // Uses the location resolved at the start, before anything was deleted. IMAGES_DIR is passed
  // along to remove a link of that name and to word the error.
  if (!removeImagesDir(IMAGES_DIR, imagesDir, errorText)) return false;
  setImagesDir(BtStr());
  if (!removeFileIfPresent(MOTION)) {
    setErrorText(errorText, BtResolveCompressedName(MOTION.c_str()));
    return false;
  }
  setMotion(BtStr());
  // A temporary project read from a file has no file name: nothing to delete.
  if (!fileName.isNull() && ::unlink(fileName.c_str()) != 0 && errno != ENOENT) {
    setErrorText(errorText, fileName);
    return false;
  }
  // Reached only when every step has succeeded; the project file goes last, so a failure before
  // that leaves it on disk.
  clear();
  return true;
}

// --- Property maps -------------------------------------------------------------------------------

std::map<BtStr, BtStr> BhProject::unknownEntryValues() const {
  std::map<BtStr, BtStr> values;
  for (const BtTagTree& entry : properties.children()) {
    if (entry.value().isNull() || entry.name().isNull()) continue;
    BtStr key = entry.name();
    // A map holds one value per key, so repeated names get a number: three entries "A" become "A",
    // "A2" and "A3". A number already taken by another entry is passed over.
    for (int n = 2; values.count(key) != 0; ++n) {
      // Starts again from the plain name each round; otherwise the third key would be "A23".
      key = entry.name();
      key.appendFormat("%d", n);
    }
    values[key] = entry.value();
  }
  return values;
}

void BhProject::copyRateProperties(std::map<BtStr, BtStr>& values) const {
  for (const BtStr* key : {&kFrameRateProperty, &kTimecodeRateProperty}) {
    const BtStr value = property(*key);
    // A property that is not there leaves the caller's value alone; one that is there overwrites
    // it.
    if (value != kEmptyPropertyValue) values[*key] = value;
  }
}

// --- File reference record ----------------------------------------------------------------------

void BhProjectFileRef::reset() { *this = BhProjectFileRef(); }

BtStr BhProjectFileRef::fullPath() const {
  // The flag decides which fields count: either path alone, or directory and name joined.
  return isSinglePath ? path : BtJoinPath(directory, name);
}
