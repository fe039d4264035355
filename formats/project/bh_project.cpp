/*
 * Builds the table that ties each project entry name to its type and kind, and supplies the
 * whole-object operations of the project: reset, emptiness test, equality and the text properties.
 * The table is made once and shared; name lookup and the label column are both derived from its
 * rows, so a new row reaches them without further edits. Reset and the emptiness test walk one
 * common list of text members, while equality keeps a longer list of its own. The two rates live
 * as text in the property tree and are turned into numbers only when asked for.
 */
#include "formats/project/bh_project.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

// The rate setters and getters below share these two keys, so a rate is always looked up under the
// name it was stored under.
const BtStr kFrameRateProperty("FRAME_RATE");
const BtStr kTimecodeRateProperty("TIMECODE_RATE");
// property() gives this for an absent node and for a node whose value is null, so its callers
// cannot tell the two apart.
const BtStr kEmptyPropertyValue("");

namespace {

// Rows 0 to 52 of the table, in lookup order.
constexpr EntryTypeLookupRec_t kConstantRows[] = {
    {1, "NOTES", nullptr, kEntryNotes},
    {0, "PROBLEM_SPEC", nullptr, kEntryProblemSpec},
    {0, "PROBLEM_TYPE", nullptr, kEntryProblemType},
    {0, "PROBLEM_DEF", nullptr, kEntryProblemDef},
    {0, "MEASURED_INSTRUMENT", nullptr, kEntryMeasuredInstrument},
    {0, "CALIBRATION", nullptr, kEntryCalibration},
    {0, "ACQUISITION_HOST", nullptr, kEntryAcquisitionHost},
    {0, "THRESHOLDS", nullptr, kEntryThresholds},
    {0, "NUM_CAMERAS", nullptr, kEntryNumCameras},
    {0, "FIELDS_PER_SEC", "FRAMES_PER_SEC", kEntryFramesPerSec},
    {0, "FIRST_FIELD_TC", "FIRST_FRAME_TC", kEntryFirstFrameTc},
    {0, "MEASURED", nullptr, kEntryMeasured},
    {0, "SCALE_DEF", nullptr, kEntryScaleDef},
    {0, "UNSCALED_MODELS", "UNSCALED_BODY_DEF", kEntryUnscaledBodyDef},
    {0, "RAW_DATA", nullptr, kEntryRawData},
    {0, "POINT_POSITIONS", nullptr, kEntryPointPositions},
    {0, "RAW_DATA_MASK", nullptr, kEntryRawDataMask},
    {0, "DEVICE_DATA", nullptr, kEntryDeviceData},
    {1, "DEVICE", nullptr, kEntryDevice},
    {0, "IMAGES_DIR", nullptr, kEntryImagesDir},
    {0, "SCANS_DIR", nullptr, kEntryScansDir},
    {0, "MAPPING", "GLOB_IDS", kEntryGlobIds},
    {0, "THREEDDATA", nullptr, kEntryThreeDData},
    {0, "MODELS", "BODY_DEF", kEntryBodyDef},
    {0, "LIMITS", nullptr, kEntryLimits},
    {0, "SEARCH_PARAMS", nullptr, kEntrySearchParams},
    {0, "EST_POSITION", nullptr, kEntryEstPosition},
    {0, "GFX_MODEL", nullptr, kEntryGfxModel},
    {0, "GFX_MAPPING", nullptr, kEntryGfxMapping},
    {0, "GFX_SCALING", nullptr, kEntryGfxScaling},
    {0, "PATTERN", nullptr, kEntryPattern},
    {0, "MOTION", nullptr, kEntryMotion},
    {0, "OCCLUSION_MAP", nullptr, kEntryOcclusionMap},
    {1, "POSE", nullptr, kEntryPose},
    {1, "BACKGROUND_MOVIE", nullptr, kEntryBackgroundMovie},
    {0, "MAX_POINT_ERROR", nullptr, kEntryMaxPointError},
    {0, "IMPULSE", nullptr, kEntryImpulse},
    {0, "MARKER_RADIUS", nullptr, kEntryMarkerRadius},
    {0, "IMAGE_DISPLAY_GAMMA", nullptr, kEntryImageDisplayGamma},
    {0, "MIN_VISIBILITY", nullptr, kEntryMinVisibility},
    {0, "MIN_KEEP_VISIBILITY", nullptr, kEntryMinKeepVisibility},
    {0, "FLOOR_Y", nullptr, kEntryFloorY},
    {1, "ACQUIRED_IMAGE_GLOB_COORDS", nullptr, kEntryAcquiredImageGlobCoords},
    {1, "IDENTIFIED_POINT_COLOR_OVERRIDES", nullptr, kEntryIdPointColorOverrides},
    {1, "ADDITIONAL_CAMERA", nullptr, kEntryAdditionalCamera},
    {1, "SCALING_VAR", nullptr, kEntryScalingVar},
    {1, "FRAME_RANGE", nullptr, kEntryFrameRange},
    {1, "MARKER_LOCAL_FCURVE", nullptr, kEntryMarkerLocalFCurve},
    {1, "MARKER_WEIGHT_FCURVE", nullptr, kEntryMarkerWeightFCurve},
    {1, "BODY_SEARCH_PARAMS", nullptr, kEntryBodySearchParams},
    {0, "TEMPORARY_FILE", nullptr, kEntryTemporaryFile},
    {0, "PROJECT_IS_TEMPORARY", nullptr, kEntryProjectIsTemporary},
    {0, "GUIDE_WEIGHT_SCALE", nullptr, kEntryGuideWeightScale},
};

// Rows 53 to 58, appended when the table is built.
constexpr EntryTypeLookupRec_t kCurveRows[] = {
    {1, "LOWER_LIMIT_FCURVE", nullptr, kEntryLowerLimitFCurve},
    {1, "UPPER_LIMIT_FCURVE", nullptr, kEntryUpperLimitFCurve},
    {1, "LOWER_LIMIT_WEIGHT_FCURVE", nullptr, kEntryLowerLimitWeightFCurve},
    {1, "UPPER_LIMIT_WEIGHT_FCURVE", nullptr, kEntryUpperLimitWeightFCurve},
    {1, "GUIDE_VALUE_FCURVE", nullptr, kEntryGuideValueFCurve},
    {1, "GUIDE_WEIGHT_FCURVE", nullptr, kEntryGuideWeightFCurve},
};

// Joins the two row arrays into one table: 53 constant rows at indexes 0 to 52, then the 6 curve
// rows at 53 to 58, 59 in all. Rows hold pointers to string literals, so copying a row copies no
// text and the names stay valid for the whole run.
BtDArray<EntryTypeLookupRec_t> buildEntryTypeTable() {
  BtDArray<EntryTypeLookupRec_t> table;
  // Row 0 serves only as a filler here; the loop that follows assigns every slot its own row.
  table.initSize(static_cast<int>(std::size(kConstantRows)), kConstantRows[0]);
  for (int i = 0; i < table.count(); ++i) table[i] = kConstantRows[i];
  for (const EntryTypeLookupRec_t& row : kCurveRows) table.append(row);
  return table;
}

// A row with a preferred name is read under both names but written under that one: FIELDS_PER_SEC
// gives FRAMES_PER_SEC, while NOTES, which has none, gives NOTES.
const char* writtenName(const EntryTypeLookupRec_t& row) {
  return row.preferredName != nullptr ? row.preferredName : row.name;
}

bool sameText(const BtStr& a, const BtStr& b) { return a == b; }

}  // namespace

// --- Entry-type table -------------------------------------------------------------------

const BtDArray<EntryTypeLookupRec_t>& entryTypeTable() {
  // A function-local static is built on the first call, once even if several threads arrive
  // together, and the returned reference stays good until program exit.
  static const BtDArray<EntryTypeLookupRec_t> table = buildEntryTypeTable();
  return table;
}

// Scans the rows in order and answers from the first match; as each type has a single row, order
// does not affect the result. Callers must be ready for null, for example with -1 or
// kEntryTypeCount (59).
const char* entryTypeName(int entryType) {
  for (const EntryTypeLookupRec_t& row : entryTypeTable()) {
    if (row.entryType == entryType) return writtenName(row);
  }
  std::fprintf(stderr, "No name found for entry type %d.", entryType);
  return nullptr;
}

int labelWidth() {
  // Measured once over the written names, not the legacy ones. Block names count as well, and the
  // longest, at 32 characters, is a block's; every single-line name is therefore shorter and keeps
  // a wider gap before its value. A new name longer than 32 would move the value column of every
  // line.
  static const int width = [] {
    int longest = 0;
    for (const EntryTypeLookupRec_t& row : entryTypeTable()) {
      // The cast gives std::max two int arguments; strlen yields size_t, and mixed types would not
      // compile.
      longest = std::max(longest, static_cast<int>(std::strlen(writtenName(row))));
    }
    return longest + 3;
  }();
  return width;
}

const char* yesNoText(bool value) { return value ? "yes" : "no"; }

// --- Records -------------------------------------------------------------------------------

bool BhProject::BackgroundProperties::operator==(const BackgroundProperties& other) const {
  // The time scaling is compared part by part, not as a ratio: 60/30 and 2/1 are unequal although
  // both give 2. An absent optional also differs from one that is set to zero.
  return FRAME_OFFSET == other.FRAME_OFFSET && ZOOM_FACTOR == other.ZOOM_FACTOR &&
         X_OFFSET == other.X_OFFSET && Y_OFFSET == other.Y_OFFSET && OVERSCAN == other.OVERSCAN &&
         timeScalingNumerator == other.timeScalingNumerator &&
         timeScalingDenominator == other.timeScalingDenominator && CYCLE == other.CYCLE &&
         ENABLED == other.ENABLED && IS_FILM_PLATE == other.IS_FILM_PLATE &&
         ROTATION == other.ROTATION;
}

// All fields take part, including IMAGE, DIR and TEMPLATE, whichever form singleImage selects. A
// camera without POSE_ROT_ORDER differs from one that states xyz, though both mean the same
// rotation order.
bool BhProject::AdditionalCamera::operator==(const AdditionalCamera& other) const {
  return FRAME_OFFSET == other.FRAME_OFFSET && WCAM == other.WCAM && MOTION == other.MOTION &&
         FPS == other.FPS && BASE_FPS == other.BASE_FPS && POSE_ROT_ORDER == other.POSE_ROT_ORDER &&
         INTERP_MODE == other.INTERP_MODE && MOVIE == other.MOVIE &&
         singleImage == other.singleImage && IMAGE == other.IMAGE && DIR == other.DIR &&
         TEMPLATE == other.TEMPLATE && START == other.START && END == other.END &&
         STEP == other.STEP && background == other.background;
}

// --- Whole object ----------------------------------------------------------------------------

BhProject::BhProject() {
  // Both results are dropped; the calls are made so that the shared table and width already exist
  // once any project does. Later projects find them built and pay almost nothing.
  entryTypeTable();
  labelWidth();
}

// clear() resets only some of the fields; the remaining lists, the region map and the properties
// are released by their own destructors right afterwards.
BhProject::~BhProject() { clear(); }

namespace {

// The texts whose being set makes a project non-empty (NOTES and the change
// log do not count).
constexpr BtStr BhProject::*kContentTexts[] = {
    &BhProject::fileName,
    &BhProject::ACQUISITION_HOST,
    &BhProject::PROBLEM_SPEC,
    &BhProject::PROBLEM_TYPE,
    &BhProject::PROBLEM_DEF,
    &BhProject::MEASURED_INSTRUMENT,
    &BhProject::CALIBRATION,
    &BhProject::FIRST_FRAME_TC,
    &BhProject::MEASURED,
    &BhProject::SCALE_DEF,
    &BhProject::UNSCALED_BODY_DEF,
    &BhProject::RAW_DATA,
    &BhProject::IMAGES_DIR,
    &BhProject::GLOB_IDS,
    &BhProject::THREEDDATA,
    &BhProject::BODY_DEF,
    &BhProject::LIMITS,
    &BhProject::SEARCH_PARAMS,
    &BhProject::EST_POSITION,
    &BhProject::GFX_MODEL,
    &BhProject::GFX_MAPPING,
    &BhProject::GFX_SCALING,
    &BhProject::PATTERN,
    &BhProject::MOTION,
    &BhProject::OCCLUSION_MAP,
};

}  // namespace

// Uses the same text list as isEmpty() and resets the thresholds and both counters too, so
// isEmpty() holds after this call. A text added to kContentTexts is picked up by both methods.
void BhProject::clear() {
  for (BtStr BhProject::*field : kContentTexts) (this->*field).setNull();
  NOTES.setNull();
  changes.setNull();
  THRESHOLDS.clear();
  POSE.clear();
  IDENTIFIED_POINT_COLOR_OVERRIDES.clear();
  // -1 is the unset mark that isEmpty() tests for; 0 would count as a value.
  NUM_CAMERAS = -1;
  FRAMES_PER_SEC = -1;
  // The whole background block goes back to its defaults, OVERSCAN and
  // IS_FILM_PLATE included, so that a cleared project writes no stale flag.
  background = BackgroundProperties();
  // MOVIE is a member of the project, not of BackgroundProperties, so the assignment above does
  // not reach it.
  MOVIE.setNull();
  // These three values repeat the member initialisers in the class; change both places together,
  // or a cleared project will differ from a new one.
  MAX_POINT_ERROR = 0.4f;
  IMAGE_DISPLAY_GAMMA = 2.0f;
  FLOOR_Y = 0.0f;
}

// Stops at the first text that is not null; an empty text that is not null counts as set. A
// project holding only NOTES or POSE frames is still reported as empty.
bool BhProject::isEmpty() const {
  for (BtStr BhProject::*field : kContentTexts) {
    if (!(this->*field).isNull()) return false;
  }
  return THRESHOLDS.isEmpty() && NUM_CAMERAS == -1 && FRAMES_PER_SEC == -1;
}

// The list is separate from kContentTexts because it also covers NOTES, RAW_DATA_MASK,
// POINT_POSITIONS, SCANS_DIR and DEVICE_DATA. Nothing here is derived from the class, so a new
// field is ignored until it is added by hand. Since fileName counts, the same content under two
// paths is unequal.
bool BhProject::operator==(const BhProject& other) const {
  const BtStr BhProject::*const texts[] = {
      &BhProject::fileName,
      &BhProject::ACQUISITION_HOST,
      &BhProject::PROBLEM_SPEC,
      &BhProject::PROBLEM_TYPE,
      &BhProject::PROBLEM_DEF,
      &BhProject::CALIBRATION,
      &BhProject::MEASURED_INSTRUMENT,
      &BhProject::MEASURED,
      &BhProject::SCALE_DEF,
      &BhProject::UNSCALED_BODY_DEF,
      &BhProject::FIRST_FRAME_TC,
      &BhProject::RAW_DATA,
      &BhProject::RAW_DATA_MASK,
      &BhProject::POINT_POSITIONS,
      &BhProject::GLOB_IDS,
      &BhProject::THREEDDATA,
      &BhProject::IMAGES_DIR,
      &BhProject::SCANS_DIR,
      &BhProject::BODY_DEF,
      &BhProject::LIMITS,
      &BhProject::SEARCH_PARAMS,
      &BhProject::EST_POSITION,
      &BhProject::GFX_MODEL,
      &BhProject::GFX_MAPPING,
      &BhProject::GFX_SCALING,
      &BhProject::PATTERN,
      &BhProject::MOTION,
      &BhProject::DEVICE_DATA,
      &BhProject::OCCLUSION_MAP,
      &BhProject::NOTES,
  };
  for (const BtStr BhProject::*field : texts) {
    if (!sameText(this->*field, other.*field)) return false;
  }
  // Properties are left out, so two projects that differ only in their FRAME_RATE property compare
  // equal, whereas a different FRAMES_PER_SEC makes them unequal.
  return THRESHOLDS == other.THRESHOLDS && NUM_CAMERAS == other.NUM_CAMERAS &&
         FRAMES_PER_SEC == other.FRAMES_PER_SEC && DEVICE == other.DEVICE && POSE == other.POSE &&
         background == other.background && MOVIE == other.MOVIE &&
         IDENTIFIED_POINT_COLOR_OVERRIDES == other.IDENTIFIED_POINT_COLOR_OVERRIDES &&
         ADDITIONAL_CAMERA == other.ADDITIONAL_CAMERA && MAX_POINT_ERROR == other.MAX_POINT_ERROR &&
         MARKER_RADIUS == other.MARKER_RADIUS && IMPULSE == other.IMPULSE &&
         MIN_VISIBILITY == other.MIN_VISIBILITY &&
         MIN_KEEP_VISIBILITY == other.MIN_KEEP_VISIBILITY && FLOOR_Y == other.FLOOR_Y &&
         ACQUIRED_IMAGE_GLOB_COORDS == other.ACQUIRED_IMAGE_GLOB_COORDS &&
         MARKER_LOCAL_FCURVE == other.MARKER_LOCAL_FCURVE &&
         MARKER_WEIGHT_FCURVE == other.MARKER_WEIGHT_FCURVE &&
         LOWER_LIMIT_FCURVE == other.LOWER_LIMIT_FCURVE &&
         UPPER_LIMIT_FCURVE == other.UPPER_LIMIT_FCURVE &&
         GUIDE_VALUE_FCURVE == other.GUIDE_VALUE_FCURVE &&
         GUIDE_WEIGHT_FCURVE == other.GUIDE_WEIGHT_FCURVE &&
         LOWER_LIMIT_WEIGHT_FCURVE == other.LOWER_LIMIT_WEIGHT_FCURVE &&
         UPPER_LIMIT_WEIGHT_FCURVE == other.UPPER_LIMIT_WEIGHT_FCURVE &&
         BODY_SEARCH_PARAMS == other.BODY_SEARCH_PARAMS &&
         IMAGE_DISPLAY_GAMMA == other.IMAGE_DISPLAY_GAMMA && SCALING_VAR == other.SCALING_VAR &&
         FRAME_RANGE == other.FRAME_RANGE && TEMPORARY_FILE == other.TEMPORARY_FILE;
}

// --- Properties --------------------------------------------------------------------------------

BtStr BhProject::property(const BtStr& key) const {
  const BtTagTree* node = properties.find(key);
  // The pointer test has to come first, since value() may only be called on a node that was found.
  if (node == nullptr || node->value().isNull()) return kEmptyPropertyValue;
  return node->value();
}

void BhProject::setProperty(const BtStr& key, const BtStr& value) { properties.set(key, value); }

void BhProject::setProperties(const std::map<BtStr, BtStr>& values) {
  // Merges rather than replaces: properties whose keys are not in the map stay. The map is walked
  // in ascending key order, so that is the order in which new nodes are created.
  for (const auto& [key, value] : values) setProperty(key, value);
}

// Touches only the property; the integer FRAMES_PER_SEC entry is a separate field and keeps its
// value. The text is not checked here, so one that is no number shows up only when frameRate()
// returns false.
void BhProject::setFrameRate(const BtStr& rate) { setProperty(kFrameRateProperty, rate); }

void BhProject::setTimecodeRate(const BtStr& rate) { setProperty(kTimecodeRateProperty, rate); }

namespace {

// Writes to out only on success, so a caller can preload a default and ignore a false result. With
// "29.97" it stores 29.97 and returns true; with an empty or null text it returns false and out is
// untouched. The pointer itself must not be null.
bool propertyAsFloat(const BtStr& text, float* out) {
  if (text.isNull() || text.length() == 0) return false;
  // Parsing into a local keeps whatever toFloat leaves behind on failure away from the caller's
  // variable.
  float value = 0.0f;
  if (!text.toFloat(&value, false)) return false;
  *out = value;
  return true;
}

}  // namespace

// property() returns a temporary that lives until the end of this statement, long enough for the
// conversion that takes it by reference.
bool BhProject::frameRate(float* out) const {
  return propertyAsFloat(property(kFrameRateProperty), out);
}

// Independent of frameRate(): a missing timecode rate yields false and does not fall back to the
// frame rate.
bool BhProject::timecodeRate(float* out) const {
  return propertyAsFloat(property(kTimecodeRateProperty), out);
}
