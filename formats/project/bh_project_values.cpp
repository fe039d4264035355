/*
 * Turns the text of project entries into BhProject fields, resets those fields, and keeps the list
 * of labels that says what has changed. setEntry first looks the type up in the path table, then
 * tries the single-value types in its switch, and passes the remaining known types to
 * setBlockEntry, which parses into locals and stores when no error came up. unsetEntry follows the
 * same table-then-switch path in order to put defaults back. Both share their labels with the
 * direct setters through noteChange, which compares label text, so one field must carry the same
 * label wherever it is changed. Errors in values go to globalErrorChain, not to a return value.
 */
#include "formats/project/bh_project_values.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "formats/project/bh_project_blocks.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_text_position.h"

namespace {

// Which environment resolves the "$NAME" references of a value: the process's own, the one the
// caller hands to setEntry, or none, in which case the text is stored as it stands.
enum class Expansion { kNone, kProcess, kReader };

// A path or text entry: its field, how its value is expanded, whether it
// loses a compression extension, and its change label.
struct PathEntry {
  int entryType;
  // A pointer to member, so that one row serves both setEntry and unsetEntry for whichever project
  // they run on.
  BtStr BhProject::*field;
  Expansion expansion;
  // Must agree with the strip argument of the field's own setter, or the stored name would depend
  // on whether it came from entry text or from code.
  bool stripCompression;
  // The direct setters repeat these words as literals. noteChange finds duplicates by text, so a
  // label changed here has to be changed there too.
  const char* label;
};

// A type listed here never reaches the switch statements of setEntry and unsetEntry. A new path
// entry needs a row here and, to be saved, a place in one of the writer's path lists and a case in
// its pathField. NOTES has a row as well, though the writer puts it out as a text block and not as
// a path line.
const PathEntry kPathEntries[] = {
    {kEntryProblemSpec, &BhProject::PROBLEM_SPEC, Expansion::kProcess, false,
     "Problem Specification File"},
    {kEntryProblemType, &BhProject::PROBLEM_TYPE, Expansion::kProcess, false, "Problem Type"},
    {kEntryProblemDef, &BhProject::PROBLEM_DEF, Expansion::kReader, false,
     "Problem Definition File"},
    {kEntryMeasuredInstrument, &BhProject::MEASURED_INSTRUMENT, Expansion::kProcess, false,
     "Measured Instrument File"},
    {kEntryCalibration, &BhProject::CALIBRATION, Expansion::kReader, false, "Calibration File"},
    {kEntryAcquisitionHost, &BhProject::ACQUISITION_HOST, Expansion::kProcess, false,
     "Acquisition Host"},
    {kEntryFirstFrameTc, &BhProject::FIRST_FRAME_TC, Expansion::kNone, false,
     "First Frame Timecode"},
    {kEntryRawData, &BhProject::RAW_DATA, Expansion::kReader, true, "Raw Data File"},
    {kEntryPointPositions, &BhProject::POINT_POSITIONS, Expansion::kProcess, false,
     "Point Positions"},
    {kEntryImagesDir, &BhProject::IMAGES_DIR, Expansion::kProcess, false, "Images Directory"},
    {kEntryGlobIds, &BhProject::GLOB_IDS, Expansion::kReader, true, "Glob Id File"},
    {kEntryThreeDData, &BhProject::THREEDDATA, Expansion::kProcess, false, "3D Data File"},
    {kEntryBodyDef, &BhProject::BODY_DEF, Expansion::kReader, false, "Body Definition File"},
    {kEntryLimits, &BhProject::LIMITS, Expansion::kReader, false, "Limits File"},
    {kEntrySearchParams, &BhProject::SEARCH_PARAMS, Expansion::kReader, false,
     "Search Parameters File"},
    {kEntryEstPosition, &BhProject::EST_POSITION, Expansion::kProcess, false, "Estimated Position"},
    {kEntryGfxModel, &BhProject::GFX_MODEL, Expansion::kReader, true, "Graphics Model File"},
    {kEntryGfxMapping, &BhProject::GFX_MAPPING, Expansion::kProcess, false, "Graphic Mapping File"},
    {kEntryGfxScaling, &BhProject::GFX_SCALING, Expansion::kReader, false, "Graphic Scaling File"},
    {kEntryMotion, &BhProject::MOTION, Expansion::kReader, true, "Motion File"},
    {kEntryNotes, &BhProject::NOTES, Expansion::kNone, false, "Notes"},
    {kEntryMeasured, &BhProject::MEASURED, Expansion::kProcess, false, "Measured File"},
    {kEntryScaleDef, &BhProject::SCALE_DEF, Expansion::kProcess, false, "Scale Definition File"},
    {kEntryUnscaledBodyDef, &BhProject::UNSCALED_BODY_DEF, Expansion::kProcess, false,
     "Unscaled Body Definition File"},
    {kEntryOcclusionMap, &BhProject::OCCLUSION_MAP, Expansion::kProcess, false,
     "Occlusion Map File"},
    {kEntryPattern, &BhProject::PATTERN, Expansion::kReader, false, "Pattern File"},
    {kEntryScansDir, &BhProject::SCANS_DIR, Expansion::kProcess, false, "Scans Directory"},
    {kEntryRawDataMask, &BhProject::RAW_DATA_MASK, Expansion::kProcess, false,
     "Raw Data Mask File"},
    {kEntryDeviceData, &BhProject::DEVICE_DATA, Expansion::kProcess, false, "Device Data File"},
};

// Null is the normal answer for a type that is no path entry; callers then go on to their own
// switch. The returned pointer refers to the static table and stays valid.
const PathEntry* findPathEntry(int entryType) {
  for (const PathEntry& entry : kPathEntries) {
    if (entry.entryType == entryType) return &entry;
  }
  return nullptr;
}

struct LabelRow {
  int entryType;
  const char* label;
};

// Labels of the entries that are no path entry.
constexpr LabelRow kOtherLabels[] = {
    {kEntryNumCameras, "Number of Cameras"},
    {kEntryFramesPerSec, "Frames Per Second"},
    {kEntryMinVisibility, "Min Visibility"},
    {kEntryMinKeepVisibility, "Min Keep Visibility"},
    {kEntryMaxPointError, "Max Point Error"},
    {kEntryFloorY, "Floor Y"},
    {kEntryImageDisplayGamma, "Image Display Gamma"},
    {kEntryBackgroundMovie, "Background Movie"},
    {kEntryIdPointColorOverrides, "Identified Point Color Overrides"},
    {kEntryPose, "Pose Frames"},
    {kEntryAdditionalCamera, "Additional Cameras"},
    {kEntryFrameRange, "Frame Ranges"},
    {kEntryMarkerLocalFCurve, "Marker local fcurves"},
    {kEntryMarkerWeightFCurve, "Marker weight fcurves"},
    {kEntryBodySearchParams, "Body Search Params"},
    {kEntryScalingVar, "Scaling var values"},
    {kEntryDevice, "Devices"},
    {kEntryLowerLimitFCurve, "System variable lower limit fcurves"},
    {kEntryUpperLimitFCurve, "System variable upper limit fcurves"},
    {kEntryGuideValueFCurve, "System variable guide value fcurves"},
    {kEntryGuideWeightFCurve, "System variable guide weight fcurves"},
    {kEntryLowerLimitWeightFCurve, "System variable lower limit weight fcurves"},
    {kEntryUpperLimitWeightFCurve, "System variable upper limit weight fcurves"},
};

// readerEnv matters for kReader rows only; the other two kinds ignore it.
BtStr expandedValue(const BtStr& value, Expansion expansion, BtAbstractEnv& readerEnv) {
  switch (expansion) {
    case Expansion::kProcess:
      return value.withEnvPathExpanded();
    case Expansion::kReader:
      return value.withEnvPathExpanded(readerEnv);
    case Expansion::kNone:
      break;
  }
  return value;
}

// The path without a ".gz" or ".Z" ending, which opening the file tries
// again. A name that would then not read back as itself keeps its ending:
// one ending in white space (the project file trims its values), or in
// another such ending (reading it back would strip that one too).
BtStr withoutCompressionExt(const BtStr& path) {
  // A null path is returned before its characters are asked for, so unsetting a field through a
  // stripping setter works.
  if (path.isNull()) return path;
  const BtStr stripped = BtStripCompressionExt(path.c_str(), nullptr);
  BtStr trimmed = stripped;
  trimmed.trimRight();
  // Both tests compare lengths. "take.gz" gives "take", which neither trimming nor a second strip
  // shortens, so "take" is stored. "take .gz" gives "take ", 5 characters against 4 once trimmed,
  // and "take.gz.Z" gives "take.gz", which a second strip shortens to "take"; both keep their full
  // name.
  const bool readsBack =
      trimmed.length() == stripped.length() &&
      BtStripCompressionExt(stripped.c_str(), nullptr).length() == stripped.length();
  return readsBack ? stripped : path;
}

// strtol at the start of the text, clamped to the int range (so that an
// overlong number does not wrap to the "unset" value -1).
int leadingInt(const char* text) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  // Where long has 64 bits, "4294967295" parses in full and a plain cast to int would commonly
  // give -1; here it becomes 2147483647. The test must come before the cast.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Text that starts with no number gives 0, and trailing text is ignored: "1.5mm" gives 1.5.
// Callers cannot tell a real 0 from unreadable text.
float leadingFloat(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

// Floats differ unless ==; a NaN on either side therefore is a change.
bool floatChanged(float before, float after) { return !(before == after); }

// Names an entry for a message. The result may point into the caller's buffer, so it must not
// outlive that buffer. The longest int, "-2147483648", takes 12 bytes with its terminator and fits
// the 16.
const char* entryNameOrNumber(int entryType, char (&buffer)[16]) {
  // The range is checked first so that entryTypeName is asked only about known types; a type with
  // no name falls through to its number.
  if (entryType >= 0 && entryType < kEntryTypeCount) {
    if (const char* name = entryTypeName(entryType)) return name;
  }
  std::snprintf(buffer, sizeof buffer, "%d", entryType);
  return buffer;
}

}  // namespace

// Searches the path rows first and the other labels second. A null result can go straight to
// noteChange, which ignores it, so callers need no test of their own.
const char* entryChangeLabel(int entryType) {
  if (const PathEntry* entry = findPathEntry(entryType)) return entry->label;
  for (const LabelRow& row : kOtherLabels) {
    if (row.entryType == entryType) return row.label;
  }
  return nullptr;
}

// Covers the same six types as sysVarFCurves; a new curve kind has to be added to both, to
// kOtherLabels and to the writer's curve order.
const char* sysVarFCurveKindWords(int entryType) {
  switch (entryType) {
    case kEntryLowerLimitFCurve:
      return "lower limit";
    case kEntryUpperLimitFCurve:
      return "upper limit";
    case kEntryGuideValueFCurve:
      return "guide value";
    case kEntryGuideWeightFCurve:
      return "guide weight";
    case kEntryLowerLimitWeightFCurve:
      return "lower limit weight";
    case kEntryUpperLimitWeightFCurve:
      return "upper limit weight";
    default:
      return nullptr;
  }
}

// --- Change list ------------------------------------------------------------------------------

void BhProject::noteChange(const char* label) {
  // Entries without a label change silently: entryChangeLabel gives null for them and the list
  // stays as it is.
  if (label == nullptr) return;
  if (changes.isNull()) {
    changes = label;
    return;
  }
  // This is a substring test, not a comparison of whole labels. Once "Unscaled Body Definition
  // File" is in the list, "Body Definition File" counts as present and is not added. A list that
  // already holds a label therefore does not grow when the same field changes again.
  if (changes.find(label)) return;
  changes += ", ";
  changes += label;
}

void BhProject::storeText(BtStr& field, const BtStr& value, const char* label) {
  // The comparison has to come before the assignment, which would make both sides equal.
  if (field != value) noteChange(label);
  field = value;
}

// --- Single setters ------------------------------------------------------------------------------

namespace {

// Stores path (without compression extension when strip is set), noting the
// label when the path as passed differs from the stored one.
void setPathField(BhProject& project, BtStr& field, const BtStr& path, const char* label,
                  bool strip) {
  // The comparison uses the path before stripping. With "take.raw" stored, passing "take.raw.gz"
  // notes the label although the field ends up as "take.raw" again.
  if (field != path) project.noteChange(label);
  field = strip ? withoutCompressionExt(path) : path;
}

}  // namespace

void BhProject::setImagesDir(const BtStr& path) {
  setPathField(*this, IMAGES_DIR, path, "Images Directory", false);
}
void BhProject::setScansDir(const BtStr& path) {
  setPathField(*this, SCANS_DIR, path, "Scans Directory", false);
}
// Raw data, glob ids and motion are the setters here that strip a compression ending, in line with
// their rows in kPathEntries.
void BhProject::setRawData(const BtStr& path) {
  setPathField(*this, RAW_DATA, path, "Raw Data File", true);
}
void BhProject::setPointPositions(const BtStr& path) {
  setPathField(*this, POINT_POSITIONS, path, "Point Positions", false);
}
void BhProject::setRawDataMask(const BtStr& path) {
  setPathField(*this, RAW_DATA_MASK, path, "Raw Data Mask File", false);
}
void BhProject::setDeviceDataFile(const BtStr& path) {
  setPathField(*this, DEVICE_DATA, path, "Device Data File", false);
}
void BhProject::setGlobIds(const BtStr& path) {
  setPathField(*this, GLOB_IDS, path, "Glob Id File", true);
}
void BhProject::setMotion(const BtStr& path) {
  setPathField(*this, MOTION, path, "Motion File", true);
}
void BhProject::setOcclusionMap(const BtStr& path) {
  setPathField(*this, OCCLUSION_MAP, path, "Occlusion Map File", false);
}

void BhProject::setMarkerLocalFCurves(const BtDArray<MarkerPropertyFCurve<BtPoint>>& curves) {
  // Equal curves return early, so the list is neither copied nor noted as changed.
  if (MARKER_LOCAL_FCURVE == curves) return;
  MARKER_LOCAL_FCURVE = curves;
  noteChange("Marker local fcurves");
}

BhProject::SysVarFCurves* BhProject::sysVarFCurves(int entryType) {
  // Reuses the const overload so that the mapping from type to list exists once. Casting const
  // away is valid because this overload runs on a non-const project.
  return const_cast<SysVarFCurves*>(static_cast<const BhProject*>(this)->sysVarFCurves(entryType));
}

// Null means that the type is not a system-variable curve kind. setBlockEntry and unsetEntry rely
// on that to recognize the types left over after their switches.
const BhProject::SysVarFCurves* BhProject::sysVarFCurves(int entryType) const {
  switch (entryType) {
    case kEntryLowerLimitFCurve:
      return &LOWER_LIMIT_FCURVE;
    case kEntryUpperLimitFCurve:
      return &UPPER_LIMIT_FCURVE;
    case kEntryGuideValueFCurve:
      return &GUIDE_VALUE_FCURVE;
    case kEntryGuideWeightFCurve:
      return &GUIDE_WEIGHT_FCURVE;
    case kEntryLowerLimitWeightFCurve:
      return &LOWER_LIMIT_WEIGHT_FCURVE;
    case kEntryUpperLimitWeightFCurve:
      return &UPPER_LIMIT_WEIGHT_FCURVE;
    default:
      return nullptr;
  }
}

void BhProject::setFileName(const BtStr& name) {
  // The name is made absolute before it is compared and stored, so the comparison is between
  // absolute names. save() and removeTemporaryData() later act on this stored name. A null name
  // stays null and means that the project has no file.
  const BtStr absolute = name.isNull() ? name : BtAbsolutePath(name.c_str());
  if (fileName != absolute) noteChange("File Name");
  fileName = absolute;
}

namespace {

template <class T>
void setNumber(BhProject& project, T& field, T value, const char* label) {
  // Written as a negated == so that a NaN on either side counts as a change, as floatChanged does
  // for entry text.
  if (!(field == value)) project.noteChange(label);
  field = value;
}

// For lists, comparing first spares both the copy and the label when nothing differs. The label
// may be null, in which case the list is stored without a note.
template <class List>
void setList(BhProject& project, List& field, const List& value, const char* label) {
  if (field == value) return;
  field = value;
  project.noteChange(label);
}

}  // namespace

void BhProject::setMaxPointError(float value) {
  setNumber(*this, MAX_POINT_ERROR, value, "Max Point Error");
}

void BhProject::setMarkerRadius(float value) {
  // isSet() is tested first because an unset radius can hold any leftover number; setting it is a
  // change even when that number equals the new one.
  if (MARKER_RADIUS.isSet() && MARKER_RADIUS.value == value) return;
  MARKER_RADIUS.set(value);
  noteChange("Marker Radius");
}

// Wraps the number as a set optional and passes it to the other overload, so that comparing,
// storing and noting happen in one place.
void BhProject::setImpulse(float value) {
  BhOptional<float> impulse;
  impulse.set(value);
  setImpulse(impulse);
}

// Also takes an unset optional, which is how a caller can remove the impulse and still have the
// change noted.
void BhProject::setImpulse(const BhOptional<float>& value) {
  if (IMPULSE == value) return;
  IMPULSE = value;
  noteChange("Impulse");
}

void BhProject::setImageDisplayGamma(float value) {
  setNumber(*this, IMAGE_DISPLAY_GAMMA, value, "Image Display Gamma");
}

void BhProject::setMinVisibility(int value) {
  setNumber(*this, MIN_VISIBILITY, value, "Min Visibility");
}

void BhProject::setMinKeepVisibility(int value) {
  setNumber(*this, MIN_KEEP_VISIBILITY, value, "Min Keep Visibility");
}

void BhProject::setFloorY(float value) { setNumber(*this, FLOOR_Y, value, "Floor Y"); }

void BhProject::setMarkerWeightFCurves(const BtDArray<MarkerPropertyFCurve<float>>& curves) {
  setList(*this, MARKER_WEIGHT_FCURVE, curves, "Marker weight fcurves");
}

void BhProject::setAdditionalCameras(const BtDArray<AdditionalCamera>& cameras) {
  setList(*this, ADDITIONAL_CAMERA, cameras, "Additional Cameras");
}

// Notes the change without comparing, so passing an equal device list still marks the project as
// changed.
void BhProject::setDevices(const BtDArray<Device>& devices) {
  DEVICE = devices;
  noteChange("Devices");
}

void BhProject::setBodySearchParams(const BtDArray<BhBodySearchParamsPaths::Entry>& entries) {
  setList(*this, BODY_SEARCH_PARAMS, entries, "Body Search Params");
}

// Unlike setBodySearchParams, this stores and notes even when the entries are equal to the current
// ones.
void BhProject::replaceBodySearchParams(const BtDArray<BhBodySearchParamsPaths::Entry>& entries) {
  BODY_SEARCH_PARAMS = entries;
  noteChange("Body Search Params");
}

// The six curve setters take their label from entryChangeLabel, so their wording cannot drift from
// what unsetEntry notes for the same list.
void BhProject::setLowerLimitFCurves(const SysVarFCurves& curves) {
  setList(*this, LOWER_LIMIT_FCURVE, curves, entryChangeLabel(kEntryLowerLimitFCurve));
}
void BhProject::setUpperLimitFCurves(const SysVarFCurves& curves) {
  setList(*this, UPPER_LIMIT_FCURVE, curves, entryChangeLabel(kEntryUpperLimitFCurve));
}
void BhProject::setGuideValueFCurves(const SysVarFCurves& curves) {
  setList(*this, GUIDE_VALUE_FCURVE, curves, entryChangeLabel(kEntryGuideValueFCurve));
}
void BhProject::setGuideWeightFCurves(const SysVarFCurves& curves) {
  setList(*this, GUIDE_WEIGHT_FCURVE, curves, entryChangeLabel(kEntryGuideWeightFCurve));
}
void BhProject::setLowerLimitWeightFCurves(const SysVarFCurves& curves) {
  setList(*this, LOWER_LIMIT_WEIGHT_FCURVE, curves, entryChangeLabel(kEntryLowerLimitWeightFCurve));
}
void BhProject::setUpperLimitWeightFCurves(const SysVarFCurves& curves) {
  setList(*this, UPPER_LIMIT_WEIGHT_FCURVE, curves, entryChangeLabel(kEntryUpperLimitWeightFCurve));
}

// The append functions and setAcquiredImageRegion leave the change list alone. A caller that wants
// the addition listed has to call noteChange itself.
void BhProject::appendPoseFrame(const PoseFrame& frame) { POSE.append(frame); }

void BhProject::appendDevice(const Device& device) { DEVICE.append(device); }

void BhProject::setAcquiredImageRegion(int camera, const ImageRegion& region) {
  ACQUIRED_IMAGE_GLOB_COORDS[camera] = region;
}

// --- setEntry
// ----------------------------------------------------------------------------------------

void BhProject::setEntry(int entryType, const char* value, BtAbstractEnv& env,
                         std::ostream& errorStream, BhProjectReaderFlags* flags) {
  // A null value is handled as empty text, so the code below needs no null checks.
  const BtStr text(value != nullptr ? value : "");
  if (const PathEntry* entry = findPathEntry(entryType)) {
    // Expansion comes before stripping, so an ending that arrives through a variable's value is
    // stripped too.
    const BtStr expanded = expandedValue(text, entry->expansion, env);
    if (entry->stripCompression) {
      setPathField(*this, this->*entry->field, expanded, entry->label, true);
    } else {
      storeText(this->*entry->field, expanded, entry->label);
    }
    // The problem definition belongs to the previous type. It is dropped without a label, and a
    // definition must therefore be set after the type, which is the order the writer uses.
    if (entryType == kEntryProblemType) PROBLEM_DEF.setNull();
    return;
  }

  switch (entryType) {
    case kEntryTemporaryFile:
      // Each entry of this type adds one path, so repeated lines build up the list. No label is
      // noted.
      TEMPORARY_FILE.append(text.withEnvPathExpanded(env));
      return;
    case kEntryNumCameras:
    case kEntryFramesPerSec:
    case kEntryMinVisibility:
    case kEntryMinKeepVisibility: {
      // A reference picks the field, so that the four integers share one parse, compare and store.
      // The last branch stands for kEntryMinKeepVisibility, the only case left.
      int& field = entryType == kEntryNumCameras      ? NUM_CAMERAS
                   : entryType == kEntryFramesPerSec  ? FRAMES_PER_SEC
                   : entryType == kEntryMinVisibility ? MIN_VISIBILITY
                                                      : MIN_KEEP_VISIBILITY;
      // "24 fps" stores 24 and "fps" stores 0; neither raises an error.
      const int number = leadingInt(text.c_str());
      if (field != number) noteChange(entryChangeLabel(entryType));
      field = number;
      return;
    }
    case kEntryMaxPointError:
    case kEntryFloorY: {
      float& field = entryType == kEntryMaxPointError ? MAX_POINT_ERROR : FLOOR_Y;
      const float number = leadingFloat(text.c_str());
      if (floatChanged(field, number)) noteChange(entryChangeLabel(entryType));
      field = number;
      return;
    }
    case kEntryImageDisplayGamma: {
      const float gamma = leadingFloat(text.c_str());
      // The negated test rejects NaN as well as 0 and negative numbers. Text without a number
      // reads as 0 and so ends here too. The old gamma stays in place.
      if (!(gamma > 0.0f)) {
        pushGlobalError(BtStr("Invalid value for ") + entryTypeName(entryType) + ".");
        return;
      }
      if (floatChanged(IMAGE_DISPLAY_GAMMA, gamma)) noteChange(entryChangeLabel(entryType));
      IMAGE_DISPLAY_GAMMA = gamma;
      return;
    }
    case kEntryMarkerRadius:
    case kEntryImpulse: {
      float number = 0.0f;
      // Stricter than leadingFloat: trailing text makes the value invalid, and the field then
      // keeps its old state. A good value is stored without noting a change.
      if (text.length() == 0 || !text.toFloat(&number, false)) {
        pushGlobalError(BtStr("Invalid value for ") + entryTypeName(entryType) + ".");
        return;
      }
      (entryType == kEntryMarkerRadius ? MARKER_RADIUS : IMPULSE).set(number);
      return;
    }
    case kEntryThresholds: {
      // Collected in a new list that replaces the old one, so a second entry does not add to the
      // first. "10 20 x 30" stores 10 and 20.
      BtDArray<short> thresholds;
      BtISStream in(text.c_str());
      short threshold = 0;
      while (in >> threshold) thresholds.append(threshold);
      THRESHOLDS = thresholds;
      return;
    }
    case kEntryGuideWeightScale:
      // "quadratic" is what holds when the flag is not raised, so there is nothing to do.
      if (text == "quadratic") return;
      if (text != "linear") {
        pushGlobalWarning(BtStr("Unknown value for ") + entryTypeName(entryType) + ": " +
                          messageExcerpt(text));
      }
      // Reached by "linear" and, after the warning, by unknown words. The setting lives in the
      // reader's flags and not in the project; a caller that passes no flags loses it.
      if (flags != nullptr) flags->linearGuideWeights = true;
      return;
    case kEntryProjectIsTemporary:
      // The value text is not looked at: the presence of the entry is enough, whatever follows the
      // name.
      if (flags != nullptr) flags->temporary = true;
      return;
    default:
      break;
  }

  // Known types still unhandled here are blocks. Types outside the range are reported on stderr
  // and leave both the project and the error chain as they were.
  if (entryType >= 0 && entryType < kEntryTypeCount) {
    setBlockEntry(entryType, text.c_str(), env, errorStream);
    return;
  }
  char number[16];
  std::fprintf(stderr, "Unhandled set entry '%s'\n", entryNameOrNumber(entryType, number));
}

void BhProject::setBlockEntry(int entryType, const char* body, BtAbstractEnv& env,
                              std::ostream& errorStream) {
  // Must be created before any reader runs, so that errors from earlier entries do not make this
  // block fail.
  const BhErrorMark mark;
  BtISStream in(body);

  // DEVICE appends its device itself and adds no section message.
  if (entryType == kEntryDevice) {
    readDevice(*this, body, &globalErrorChain);
    return;
  }
  if (entryType == kEntryBodySearchParams) {
    const std::optional<BhBodySearchParamsPaths::Entry> entry = readBodySearchParamsEntry(in, env);
    // Here a missing entry counts as a failure too, even when the reader pushed no error. The
    // remaining block types drop a missing result silently.
    if (entry && !mark.errorSince()) {
      BODY_SEARCH_PARAMS.append(*entry);
      noteChange(entryChangeLabel(entryType));
    } else {
      pushGlobalError(BtStr("Unable to read ") + entryTypeName(entryType) + " section.");
    }
    return;
  }

  // The other blocks read into locals and store only when no error came up.
  const auto failed = [&] {
    // Has a side effect: on failure it pushes the section message. Call it once per block, or the
    // message appears twice.
    if (!mark.errorSince()) return false;
    pushGlobalError(BtStr("Unable to read ") + entryTypeName(entryType) + " section.");
    return true;
  };
  switch (entryType) {
    case kEntryPose: {
      const std::optional<PoseFrame> pose = readPoseFrame(in);
      // failed() stands first so that its message is pushed even when the reader returned nothing.
      // A reader that returns nothing without an error leaves the list unchanged and adds no
      // message.
      if (!failed() && pose) POSE.append(*pose);
      return;
    }
    case kEntryBackgroundMovie: {
      BackgroundProperties properties;
      BtStr movie;
      const bool ok = readBackgroundMovie(in, properties, movie);
      // failed() comes before !ok for the same reason: with the order swapped, a false ok would
      // skip the section message.
      if (failed() || !ok) return;
      // The movie and its properties form one entry with one label, so a difference in either
      // notes it once.
      if (properties != background || movie != MOVIE) noteChange(entryChangeLabel(entryType));
      background = properties;
      MOVIE = movie;
      return;
    }
    case kEntryAcquiredImageGlobCoords: {
      // Starts from a copy of the current map, so an error halfway through the section cannot
      // leave the project with partly read regions.
      AcquiredImageGlobCoords regions = ACQUIRED_IMAGE_GLOB_COORDS;
      readAcquiredImageGlobCoords(regions, in, &globalErrorChain);
      if (!failed()) ACQUIRED_IMAGE_GLOB_COORDS = std::move(regions);
      return;
    }
    case kEntryIdPointColorOverrides: {
      BtDArray<IdPointColorOverride> overrides;
      readIdPointColorOverrides(overrides, in, errorStream);
      // An equal list returns early, so reading the same overrides again notes nothing.
      if (failed() || overrides == IDENTIFIED_POINT_COLOR_OVERRIDES) return;
      IDENTIFIED_POINT_COLOR_OVERRIDES = overrides;
      noteChange(entryChangeLabel(entryType));
      return;
    }
    case kEntryAdditionalCamera: {
      AdditionalCamera camera;
      readAdditionalCamera(camera, in, env);
      // Appended blocks such as this one note no label, unlike unsetEntry, which notes one when it
      // empties the same list.
      if (!failed()) ADDITIONAL_CAMERA.append(camera);
      return;
    }
    case kEntryFrameRange: {
      const std::optional<FrameRange> range = readFrameRange(in);
      if (!failed() && range) FRAME_RANGE.append(*range);
      return;
    }
    case kEntryMarkerLocalFCurve: {
      const std::optional<MarkerPropertyFCurve<BtPoint>> curve = readMarkerLocalFCurve(in);
      if (!failed() && curve) MARKER_LOCAL_FCURVE.append(*curve);
      return;
    }
    case kEntryMarkerWeightFCurve: {
      const std::optional<MarkerPropertyFCurve<float>> curve = readMarkerWeightFCurve(in);
      if (!failed() && curve) MARKER_WEIGHT_FCURVE.append(*curve);
      return;
    }
    case kEntryScalingVar: {
      const std::optional<ScalingVar> variable = readScalingVar(in);
      if (!failed() && variable) SCALING_VAR.append(*variable);
      return;
    }
    default:
      break;
  }
  // Handles the six curve kinds with one reader. A type that no case knows gives null here and is
  // passed over without a message.
  if (SysVarFCurves* curves = sysVarFCurves(entryType)) {
    const std::optional<SysVarPropertyFCurve> curve = readSysVarFCurve(in);
    if (!failed() && curve) curves->append(*curve);
  }
}

// --- unsetEntry
// ---------------------------------------------------------------------------------------

void BhProject::unsetEntry(int entryType) {
  if (const PathEntry* entry = findPathEntry(entryType)) {
    // Stores a default-constructed string and notes the label only when the field held something
    // different.
    storeText(this->*entry->field, BtStr(), entry->label);
    if (entryType == kEntryProblemType) PROBLEM_DEF.setNull();
    return;
  }
  // Null for entries without a label; the helpers below may pass it on because noteChange ignores
  // null.
  const char* label = entryChangeLabel(entryType);
  const auto resetInt = [&](int& field, int value) {
    if (field != value) noteChange(label);
    field = value;
  };
  const auto resetFloat = [&](float& field, float value) {
    if (floatChanged(field, value)) noteChange(label);
    field = value;
  };
  // Generic because the lists differ in element type. An already empty list notes nothing.
  const auto emptyList = [&](auto& list) {
    if (!list.isEmpty()) noteChange(label);
    list.clear();
  };
  switch (entryType) {
    case kEntryNumCameras:
      // The values restored here and below are the ones BhProject::write leaves out of the file.
      // The two sets must match, or a field reset here would be written as if it had been chosen,
      // or a chosen value would be dropped.
      return resetInt(NUM_CAMERAS, -1);
    case kEntryFramesPerSec:
      return resetInt(FRAMES_PER_SEC, -1);
    case kEntryMinVisibility:
      return resetInt(MIN_VISIBILITY, 2);
    case kEntryMinKeepVisibility:
      return resetInt(MIN_KEEP_VISIBILITY, 1);
    case kEntryMaxPointError:
      return resetFloat(MAX_POINT_ERROR, 0.4f);
    case kEntryImageDisplayGamma:
      return resetFloat(IMAGE_DISPLAY_GAMMA, 2.0f);
    case kEntryFloorY:
      return resetFloat(FLOOR_Y, 0.0f);
    case kEntryMarkerRadius:
      // This entry and the next four groups have no label, so they are reset without touching the
      // change list.
      return MARKER_RADIUS.reset();
    case kEntryImpulse:
      return IMPULSE.reset();
    case kEntryThresholds:
      return THRESHOLDS.clear();
    case kEntryAcquiredImageGlobCoords:
      return ACQUIRED_IMAGE_GLOB_COORDS.clear();
    case kEntryTemporaryFile:
      return TEMPORARY_FILE.clear();
    case kEntryBackgroundMovie:
      // Compared with a default object before the reset, so that unsetting an absent movie is not
      // listed as a change.
      if (background != BackgroundProperties() || !MOVIE.isNull()) noteChange(label);
      background = BackgroundProperties();
      MOVIE.setNull();
      return;
    case kEntryPose:
      return emptyList(POSE);
    case kEntryIdPointColorOverrides:
      return emptyList(IDENTIFIED_POINT_COLOR_OVERRIDES);
    case kEntryAdditionalCamera:
      return emptyList(ADDITIONAL_CAMERA);
    case kEntryFrameRange:
      return emptyList(FRAME_RANGE);
    case kEntryMarkerLocalFCurve:
      return emptyList(MARKER_LOCAL_FCURVE);
    case kEntryMarkerWeightFCurve:
      return emptyList(MARKER_WEIGHT_FCURVE);
    case kEntryBodySearchParams:
      return emptyList(BODY_SEARCH_PARAMS);
    case kEntryScalingVar:
      return emptyList(SCALING_VAR);
    case kEntryDevice:
      // Noted even when there are no devices, as setDevices does, unlike the lists that go through
      // emptyList.
      noteChange(label);
      return DEVICE.clear();
    // These two act on the reader's flags, so the project holds nothing to reset.
    case kEntryGuideWeightScale:
    case kEntryProjectIsTemporary:
      return;
    default:
      break;
  }
  if (SysVarFCurves* curves = sysVarFCurves(entryType)) return emptyList(*curves);
  char number[16];
  // Unlike the message in setEntry, this can be reached by a known type, which is then reported by
  // name instead of number.
  std::fprintf(stderr, "Unhandled unset entry: %s\n", entryNameOrNumber(entryType, number));
}
