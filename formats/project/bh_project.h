// The capture project (".prj"): the in-memory model, its record types and the
// entry-type table that names every entry of the project file.
//
// A project holds the paths of every data file of one capture, a few capture
// settings, the structured block entries, the entries this program does not
// know (kept so that they are written back) and a change list that names, in
// words, what changed since the project was read or saved.
//
// Data model (fields of BhProject; a field named in capitals is the entry of
// that written name; "null" is the null BtStr, distinct from the empty text):
//   fileName                absolute path of the file read; null for a new or
//                           temporary project
//   path and text entries   BtStr, null while unset: ACQUISITION_HOST,
//                           PROBLEM_SPEC, PROBLEM_TYPE, PROBLEM_DEF,
//                           CALIBRATION, MEASURED_INSTRUMENT, MEASURED,
//                           SCALE_DEF, UNSCALED_BODY_DEF, FIRST_FRAME_TC (the
//                           timecode text as read), RAW_DATA, RAW_DATA_MASK,
//                           POINT_POSITIONS, GLOB_IDS, THREEDDATA, IMAGES_DIR,
//                           SCANS_DIR, BODY_DEF, LIMITS, SEARCH_PARAMS,
//                           EST_POSITION, GFX_MODEL, GFX_MAPPING, GFX_SCALING,
//                           PATTERN, MOTION, DEVICE_DATA, OCCLUSION_MAP, NOTES
//                           (free text of several lines)
//   NUM_CAMERAS, FRAMES_PER_SEC   int, -1 while unset
//   THRESHOLDS              BtDArray<short>
//   ACQUIRED_IMAGE_GLOB_COORDS    camera number -> ImageRegion
//   block lists             IDENTIFIED_POINT_COLOR_OVERRIDES, ADDITIONAL_CAMERA,
//                           MARKER_LOCAL_FCURVE, MARKER_WEIGHT_FCURVE, the six
//                           system-variable curve lists, FRAME_RANGE, DEVICE,
//                           BODY_SEARCH_PARAMS, POSE, SCALING_VAR
//   background, MOVIE       the project-level BACKGROUND_MOVIE block
//   MAX_POINT_ERROR 0.4, MARKER_RADIUS and IMPULSE (optional, absent),
//   IMAGE_DISPLAY_GAMMA 2.0, FLOOR_Y 0, MIN_VISIBILITY 2,
//   MIN_KEEP_VISIBILITY 1   the defaults of a new project
//   TEMPORARY_FILE          paths, in file order
//   changes                 null, or labels joined by ", " (each at most once)
//   modificationTime        seconds; the file's time when read or saved
//   properties              entries not recognised, in file order, and the
//                           FRAME_RATE / TIMECODE_RATE properties
//
// Unrecognised entries: each is kept as one child of `properties`, named
// exactly as read (digits included) and holding its value text (a block's
// body with its line ends). The n-th child called NAME is addressed by the
// path NAME<n> when NAME does not itself end in digits; names that do (such
// as TAKE_20240115) are kept and written back all the same.
//
// Entry types: every entry the format knows has a small integer, its entry
// type (BhProjectEntry below); the entry-type table maps the names under
// which an entry is read to its type, its kind (line or block) and the name
// under which it is written. Five legacy names are read as synonyms and
// written under their current names: FIELDS_PER_SEC (FRAMES_PER_SEC),
// FIRST_FIELD_TC (FIRST_FRAME_TC), UNSCALED_MODELS (UNSCALED_BODY_DEF),
// MAPPING (GLOB_IDS) and MODELS (BODY_DEF).
//
// Record types are kept in BtDArrays: each is relocatable by a byte copy
// (BtStr, BtDArray and plain numbers only). Arrays own their elements.
//
// The operations are spread over the project's sources by job:
//   bh_project.cpp          model, table, equality, properties
//   bh_project_values.cpp   setEntry / unsetEntry, the change list, setters
//   bh_project_reader.cpp   read, readStream
//   bh_project_blocks.cpp   the block sections (free functions)
//   bh_project_writer.cpp   write, writeFile, save, removeTemporaryData
// Messages go to globalErrorChain; see each source's header.
#ifndef NADLET_FORMATS_PROJECT_BH_PROJECT_H
#define NADLET_FORMATS_PROJECT_BH_PROJECT_H

#include <cstdint>
#include <iosfwd>
#include <map>

#include "formats/capture/bh_image_region.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_color.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/numerics/bt_curve_keys.h"
#include "toolkit/numerics/bt_geometry.h"

// --- Entry types and the entry-type table -------------------------------------------

enum BhProjectEntry : int {
  kEntryProblemSpec = 0,
  kEntryProblemType = 1,
  kEntryProblemDef = 2,
  kEntryMeasuredInstrument = 3,
  kEntryCalibration = 4,
  kEntryAcquisitionHost = 5,
  kEntryThresholds = 6,
  kEntryNumCameras = 7,
  kEntryFramesPerSec = 8,
  kEntryFirstFrameTc = 9,
  kEntryRawData = 10,
  kEntryPointPositions = 11,
  kEntryImagesDir = 12,
  kEntryGlobIds = 13,
  kEntryThreeDData = 14,
  kEntryBodyDef = 15,
  kEntryLimits = 16,
  kEntrySearchParams = 17,
  kEntryEstPosition = 18,
  kEntryGfxModel = 19,
  kEntryGfxMapping = 20,
  kEntryGfxScaling = 21,
  kEntryMotion = 22,
  kEntryNotes = 23,
  kEntryMeasured = 24,
  kEntryScaleDef = 25,
  kEntryUnscaledBodyDef = 26,
  kEntryOcclusionMap = 27,
  kEntryPose = 28,
  kEntryBackgroundMovie = 29,
  kEntryMaxPointError = 30,
  kEntryMarkerRadius = 31,
  kEntryImpulse = 32,
  kEntryAcquiredImageGlobCoords = 33,
  kEntryFloorY = 34,
  kEntryPattern = 35,
  kEntryIdPointColorOverrides = 36,
  kEntryAdditionalCamera = 37,
  kEntryFrameRange = 38,
  kEntryMarkerLocalFCurve = 39,
  kEntryMarkerWeightFCurve = 40,
  kEntryScansDir = 41,
  kEntryMinVisibility = 42,
  kEntryRawDataMask = 43,
  kEntryMinKeepVisibility = 44,
  kEntryDeviceData = 45,
  kEntryDevice = 46,
  kEntryLowerLimitFCurve = 47,
  kEntryUpperLimitFCurve = 48,
  kEntryGuideValueFCurve = 49,
  kEntryGuideWeightScale = 50,
  kEntryGuideWeightFCurve = 51,
  kEntryLowerLimitWeightFCurve = 52,
  kEntryUpperLimitWeightFCurve = 53,
  kEntryBodySearchParams = 54,
  kEntryImageDisplayGamma = 55,
  kEntryScalingVar = 56,
  kEntryTemporaryFile = 57,
  kEntryProjectIsTemporary = 58,
  kEntryTypeCount = 59,
};

// One row of the entry-type table.
struct EntryTypeLookupRec_t {
  int isBlock;                // 1: NAME { body }, 0: NAME: value
  const char* name;           // read under this name
  const char* preferredName;  // null, or the written name (also read)
  int entryType;
};

// The table, built on first use: 59 rows in lookup order, each entry type
// 0 to 58 exactly once (rows 53 to 58 are the system-variable curves).
const BtDArray<EntryTypeLookupRec_t>& entryTypeTable();

// The written name of the entry type (preferredName, else name). A type no
// row carries writes "No name found for entry type %d." to stderr and
// answers null.
const char* entryTypeName(int entryType);

// The column at which a single-line entry's value starts, counted from 0:
// the longest written name (IDENTIFIED_POINT_COLOR_OVERRIDES, 32) plus 3,
// i.e. 35. The writer pads "NAME:" with blanks to this width.
int labelWidth();

// "yes" or "no".
const char* yesNoText(bool value);

// The property keys "FRAME_RATE" and "TIMECODE_RATE", and the empty text
// that BhProject::property answers for a missing property.
extern const BtStr kFrameRateProperty;
extern const BtStr kTimecodeRateProperty;
extern const BtStr kEmptyPropertyValue;

// --- Records -------------------------------------------------------------------------------

// A value that may be absent. Two optionals are equal when both are absent,
// or both are present with equal values (a NaN value is never equal).
template <class T>
struct BhOptional {
  T value{};
  bool unset = true;

  bool isSet() const { return !unset; }
  void set(T v) {
    value = v;
    unset = false;
  }
  void reset() {
    value = T{};
    unset = true;
  }
  bool operator==(const BhOptional& other) const {
    if (unset || other.unset) return unset == other.unset;
    return value == other.value;
  }
  bool operator!=(const BhOptional& other) const { return !(*this == other); }
};

// One BODY_SEARCH_PARAMS block: a body and its search-parameter file.
class BhBodySearchParamsPaths {
 public:
  struct Entry {
    BtStr BODY_NAME;
    BtStr SEARCH_PARAMS;
    bool operator==(const Entry& other) const {
      return BODY_NAME == other.BODY_NAME && SEARCH_PARAMS == other.SEARCH_PARAMS;
    }
  };
};

// What a reader gathers besides the project while it reads one file.
struct BhProjectReaderFlags {
  bool temporary = false;           // PROJECT_IS_TEMPORARY was given
  bool linearGuideWeights = false;  // GUIDE_WEIGHT_SCALE was not "quadratic"
};

class BhProject {
 public:
  // ROTATION of the background properties.
  enum Rotation { kNoRotation = 0, kRotateMinus90 = 1, kRotate90 = 2, kRotate180 = 3 };
  // INTERP_MODE of an additional camera.
  enum InterpMode { kInterpNone = 0, kInterpConstant = 1, kInterpSmooth = 2 };
  // target of a colour override (absent: the named root body).
  enum OverrideTarget { kSelectedBody = 0, kSelectedBodyDescendants = 1 };

  // Display settings of a background movie or image sequence.
  struct BackgroundProperties {
    int FRAME_OFFSET = 0;
    BhOptional<float> ZOOM_FACTOR;
    BhOptional<int> X_OFFSET;
    BhOptional<int> Y_OFFSET;
    BhOptional<float> OVERSCAN;
    float timeScalingNumerator = 60.0f;  // TIME_SCALING a/b
    float timeScalingDenominator = 30.0f;
    bool CYCLE = false;
    bool ENABLED = true;
    bool IS_FILM_PLATE = true;
    int ROTATION = kNoRotation;

    bool operator==(const BackgroundProperties& other) const;
    bool operator!=(const BackgroundProperties& other) const { return !(*this == other); }
  };

  struct AdditionalCamera {
    int FRAME_OFFSET = 0;
    BtStr WCAM;
    BtStr MOTION;
    float FPS = 0.0f;
    float BASE_FPS = 0.0f;
    BhOptional<int> POSE_ROT_ORDER;  // a BtRotationOrder; absent: xyz, not given
    int INTERP_MODE = kInterpNone;
    BtStr MOVIE;
    bool singleImage = true;  // BACKGROUND_IMAGE (true) or BACKGROUND_IMAGES
    BtStr IMAGE;
    BtStr DIR;
    BtStr TEMPLATE;
    int START = 0;
    int END = 0;
    int STEP = 0;
    BackgroundProperties background;

    bool operator==(const AdditionalCamera& other) const;
  };

  struct IdPointColorOverride {
    BtColor colour = 0;        // 0x00BBGGRR
    BtStr name;                // the root body; null for the selected-body targets
    BhOptional<int> target;    // absent: named root; else an OverrideTarget

    bool operator==(const IdPointColorOverride& other) const {
      return name == other.name && colour == other.colour && target == other.target;
    }
  };

  struct PoseFrame {
    BtStr NAME;
    int FRAME = 0;
    bool operator==(const PoseFrame& other) const {
      return NAME == other.NAME && FRAME == other.FRAME;
    }
  };

  struct FrameRange {
    int START = 0;
    int END = 0;
    BtStr NAME;
    BtDArray<BtStr> BODY_NAME_SUFFIX;
    bool operator==(const FrameRange& other) const {
      return START == other.START && END == other.END && NAME == other.NAME &&
             BODY_NAME_SUFFIX == other.BODY_NAME_SUFFIX;
    }
  };

  struct ScalingVar {
    BtStr DESCRIPTION;
    float VALUE = 0.0f;
    bool operator==(const ScalingVar& other) const {
      return DESCRIPTION == other.DESCRIPTION && VALUE == other.VALUE;
    }
  };

  struct Device {
    BtStr ADDRESS;
    BtStr PROBLEM_TYPE;
    bool operator==(const Device& other) const {
      return ADDRESS == other.ADDRESS && PROBLEM_TYPE == other.PROBLEM_TYPE;
    }
  };

  // One key of a curve; T is float or BtPoint. Tangent kinds 1 spline,
  // 2 fixed, 3 flat, 4 linear. Keys are equal when FRAME_ID and VALUE are
  // and either both have no explicit tangents, or neither has and the
  // unified flags and kinds agree, with the in/out values compared only for
  // a fixed (2) in/out kind.
  template <class T>
  struct FCurveKey {
    int FRAME_ID = 0;
    T VALUE{};
    FCurveKeyTangents<T> tangents{false, 0, 0, T{}, T{}};
    bool noExplicitTangents = false;

    bool operator==(const FCurveKey& other) const {
      if (!(FRAME_ID == other.FRAME_ID && VALUE == other.VALUE)) return false;
      if (noExplicitTangents || other.noExplicitTangents) {
        return noExplicitTangents == other.noExplicitTangents;
      }
      const FCurveKeyTangents<T>& a = tangents;
      const FCurveKeyTangents<T>& b = other.tangents;
      if (a.unified != b.unified || a.inType != b.inType || a.outType != b.outType) return false;
      if (a.inType == BtFCurve::kFixedTangent && !(a.inValue == b.inValue)) return false;
      if (a.outType == BtFCurve::kFixedTangent && !(a.outValue == b.outValue)) return false;
      return true;
    }
  };

  template <class T>
  struct MarkerPropertyFCurve {
    int MARKER_ID = 0;
    BtDArray<FCurveKey<T>> keys;
    bool operator==(const MarkerPropertyFCurve& other) const {
      return MARKER_ID == other.MARKER_ID && keys == other.keys;
    }
  };

  struct SysVarPropertyFCurve {
    BtStr SYS_VAR_DESCRIPTION;
    BtDArray<FCurveKey<float>> keys;
    bool operator==(const SysVarPropertyFCurve& other) const {
      return SYS_VAR_DESCRIPTION == other.SYS_VAR_DESCRIPTION && keys == other.keys;
    }
  };

  using AcquiredImageGlobCoords = std::map<int, ImageRegion>;
  using SysVarFCurves = BtDArray<SysVarPropertyFCurve>;

  // --- Whole object (bh_project.cpp) -----------------------------------------------------
  // Every field at its default; builds the entry-type table on first use.
  BhProject();
  BhProject(const BhProject&) = default;
  BhProject& operator=(const BhProject&) = default;
  ~BhProject();

  // Resets the path and text entries (NOTES included), fileName, changes,
  // THRESHOLDS, POSE, IDENTIFIED_POINT_COLOR_OVERRIDES, NUM_CAMERAS,
  // FRAMES_PER_SEC, the background block (all its properties, OVERSCAN and
  // IS_FILM_PLATE included), MAX_POINT_ERROR, IMAGE_DISPLAY_GAMMA and
  // FLOOR_Y. RAW_DATA_MASK, POINT_POSITIONS, SCANS_DIR, DEVICE_DATA, the
  // other lists, the region map, MARKER_RADIUS, IMPULSE, the visibilities,
  // TEMPORARY_FILE, modificationTime and properties stay.
  void clear();

  // No file name, no path entry set (NOTES and DEVICE_DATA, RAW_DATA_MASK,
  // POINT_POSITIONS, SCANS_DIR aside), no thresholds, NUM_CAMERAS and
  // FRAMES_PER_SEC unset. Lists, floats and properties are not looked at.
  bool isEmpty() const;

  // Every entry and fileName compared (floats with ==, so a NaN field makes
  // projects unequal); changes, modificationTime and properties are not.
  bool operator==(const BhProject& other) const;
  bool operator!=(const BhProject& other) const { return !(*this == other); }

  // The value of the properties node at key; "" when absent or null.
  BtStr property(const BtStr& key) const;
  // properties.set(key, value): creates the node, or removes it for "".
  void setProperty(const BtStr& key, const BtStr& value);
  void setProperties(const std::map<BtStr, BtStr>& values);
  void setFrameRate(const BtStr& rate);
  void setTimecodeRate(const BtStr& rate);
  // The property as a finite float; false when "" or not a number.
  bool frameRate(float* out) const;
  bool timecodeRate(float* out) const;

  BtDArray<Device>& devices() { return DEVICE; }

  // --- Entries, change list, setters (bh_project_values.cpp) -----------------------------
  // Applies one entry's value text (a line's value or a block's body).
  // Errors on globalErrorChain; only IDENTIFIED_POINT_COLOR_OVERRIDES writes
  // to errorStream.
  void setEntry(int entryType, const char* value, BtAbstractEnv& env,
                std::ostream& errorStream, BhProjectReaderFlags* flags);
  // Puts one entry back to its default, noting its label when it changed.
  void unsetEntry(int entryType);
  // Appends a label to the change list unless the list already holds its
  // text (plain substring test).
  void noteChange(const char* label);

  // Path setters: store the path and note the label when it differs (null
  // and empty differ). setRawData, setGlobIds and setMotion store a non-null
  // path without ".gz" / ".Z" (unless the name would then not read back as
  // itself, as setEntry); the comparison uses the path as passed.
  void setImagesDir(const BtStr& path);
  void setScansDir(const BtStr& path);
  void setRawData(const BtStr& path);
  void setPointPositions(const BtStr& path);
  void setRawDataMask(const BtStr& path);
  void setDeviceDataFile(const BtStr& path);
  void setGlobIds(const BtStr& path);
  void setMotion(const BtStr& path);
  void setOcclusionMap(const BtStr& path);
  // The name made absolute; "File Name" noted when it differs.
  void setFileName(const BtStr& name);

  // Value setters: store and note their label only on a change.
  void setMaxPointError(float value);
  void setMarkerRadius(float value);
  void setImpulse(float value);
  void setImpulse(const BhOptional<float>& value);  // absent: unsets
  void setImageDisplayGamma(float value);
  void setMinVisibility(int value);
  void setMinKeepVisibility(int value);
  void setFloorY(float value);

  // List setters: replace the list and note the label when it differs
  // element-wise (setDevices and replaceBodySearchParams always note).
  void setMarkerLocalFCurves(const BtDArray<MarkerPropertyFCurve<BtPoint>>& curves);
  void setMarkerWeightFCurves(const BtDArray<MarkerPropertyFCurve<float>>& curves);
  void setAdditionalCameras(const BtDArray<AdditionalCamera>& cameras);
  void setDevices(const BtDArray<Device>& devices);
  void setBodySearchParams(const BtDArray<BhBodySearchParamsPaths::Entry>& entries);
  void replaceBodySearchParams(const BtDArray<BhBodySearchParamsPaths::Entry>& entries);
  void setLowerLimitFCurves(const SysVarFCurves& curves);
  void setUpperLimitFCurves(const SysVarFCurves& curves);
  void setGuideValueFCurves(const SysVarFCurves& curves);
  void setGuideWeightFCurves(const SysVarFCurves& curves);
  void setLowerLimitWeightFCurves(const SysVarFCurves& curves);
  void setUpperLimitWeightFCurves(const SysVarFCurves& curves);
  // Without a note.
  void appendPoseFrame(const PoseFrame& frame);
  void appendDevice(const Device& device);
  void setAcquiredImageRegion(int camera, const ImageRegion& region);

  // The curve list of a system-variable curve entry type (47, 48, 49, 51,
  // 52, 53); null for any other type.
  SysVarFCurves* sysVarFCurves(int entryType);
  const SysVarFCurves* sysVarFCurves(int entryType) const;

  // --- Reading (bh_project_reader.cpp) ---------------------------------------------------
  bool read(const BtStr& path);
  bool read(const BtStr& path, BtAbstractEnv& env);
  bool readStream(std::istream& in, BtAbstractEnv& env, std::ostream& errorStream);
  bool readStream(std::istream& in);
  // modificationTime := the file's time; "Unable to stat file '%s'." when 0.
  bool recordFileTime(const char* path);
  // Keeps an entry the table does not know as the next child called name;
  // an empty value is not kept.
  void storeUnrecognisedEntry(const BtStr& name, const BtStr& value);

  // --- Writing (bh_project_writer.cpp) ---------------------------------------------------
  bool write(std::ostream& out) const;
  bool writeFile(const char* path, bool temporary) const;
  bool writeFile(const char* path) const;
  bool saveTemporary(const BtStr& path) const;
  bool save();
  bool removeTemporaryData(BtStr* errorText);
  // name -> value of every kept entry with a value; a repeated name is
  // stored as name2, name3, ... (the first free number).
  std::map<BtStr, BtStr> unknownEntryValues() const;
  // FRAME_RATE and TIMECODE_RATE into values, each when not "".
  void copyRateProperties(std::map<BtStr, BtStr>& values) const;

  // --- Fields ------------------------------------------------------------------------------
  BtStr fileName;
  BtStr ACQUISITION_HOST;
  BtStr PROBLEM_SPEC;
  BtStr PROBLEM_TYPE;
  BtStr PROBLEM_DEF;
  BtStr CALIBRATION;
  BtStr MEASURED_INSTRUMENT;
  BtStr MEASURED;
  BtStr SCALE_DEF;
  BtStr UNSCALED_BODY_DEF;
  int NUM_CAMERAS = -1;
  int FRAMES_PER_SEC = -1;
  BtDArray<short> THRESHOLDS;
  AcquiredImageGlobCoords ACQUIRED_IMAGE_GLOB_COORDS;
  BtDArray<IdPointColorOverride> IDENTIFIED_POINT_COLOR_OVERRIDES;
  BtDArray<AdditionalCamera> ADDITIONAL_CAMERA;
  BtDArray<MarkerPropertyFCurve<BtPoint>> MARKER_LOCAL_FCURVE;
  BtDArray<MarkerPropertyFCurve<float>> MARKER_WEIGHT_FCURVE;
  SysVarFCurves LOWER_LIMIT_FCURVE;
  SysVarFCurves UPPER_LIMIT_FCURVE;
  SysVarFCurves GUIDE_VALUE_FCURVE;
  SysVarFCurves LOWER_LIMIT_WEIGHT_FCURVE;
  SysVarFCurves UPPER_LIMIT_WEIGHT_FCURVE;
  SysVarFCurves GUIDE_WEIGHT_FCURVE;
  BtDArray<FrameRange> FRAME_RANGE;
  BtStr FIRST_FRAME_TC;
  BtStr RAW_DATA;
  BtStr RAW_DATA_MASK;
  BtStr POINT_POSITIONS;
  BtStr GLOB_IDS;
  BtStr THREEDDATA;
  BtStr IMAGES_DIR;
  BtStr SCANS_DIR;
  BtStr BODY_DEF;
  BtStr LIMITS;
  BtStr SEARCH_PARAMS;
  BtStr EST_POSITION;
  BtStr GFX_MODEL;
  BtStr GFX_MAPPING;
  BtStr GFX_SCALING;
  BtStr PATTERN;
  BtStr MOTION;
  BtStr DEVICE_DATA;
  BtDArray<Device> DEVICE;
  BtStr OCCLUSION_MAP;
  BtStr NOTES;
  BtDArray<BhBodySearchParamsPaths::Entry> BODY_SEARCH_PARAMS;
  BtDArray<PoseFrame> POSE;
  BackgroundProperties background;  // BACKGROUND_MOVIE properties
  BtStr MOVIE;                      // BACKGROUND_MOVIE MOVIE
  float MAX_POINT_ERROR = 0.4f;
  BhOptional<float> MARKER_RADIUS;
  BhOptional<float> IMPULSE;
  float IMAGE_DISPLAY_GAMMA = 2.0f;
  BtDArray<ScalingVar> SCALING_VAR;
  float FLOOR_Y = 0.0f;
  BtStr changes;
  std::uint64_t modificationTime = 0;
  int MIN_VISIBILITY = 2;
  int MIN_KEEP_VISIBILITY = 1;
  BtDArray<BtStr> TEMPORARY_FILE;
  BtTagTree properties;

 private:
  // The entry loop shared by read and readStream (after the header).
  bool readEntries(std::istream& in, BtAbstractEnv& env, std::ostream& errorStream,
                   BhProjectReaderFlags& flags);
  // setEntry of the block entries.
  void setBlockEntry(int entryType, const char* body, BtAbstractEnv& env,
                     std::ostream& errorStream);
  // Stores a path or text entry and notes its label on a change.
  void storeText(BtStr& field, const BtStr& value, const char* label);
};

#endif  // NADLET_FORMATS_PROJECT_BH_PROJECT_H
