/*
 * Turns the text blocks of a project into in-memory records and writes the records back as text,
 * mostly as one reader and one writer per kind of block. Short bodies are walked entry by entry,
 * so a repeated tag overwrites the earlier one, and nested sections are handed on as text to be
 * walked again. Bodies with required values are read by tag through a scanner, where a successful
 * enter has to be matched by a leave. Details of a failure go to an error chain, usually the
 * global one; several helpers return nothing, so their callers look at the newest message to learn
 * the outcome. Writers share the output stream and pass their indent along when one continues a
 * block that another has opened.
 */
#include "formats/project/bh_project_blocks.h"

#include <iostream>
#include <set>
#include <vector>

#include "formats/project/bh_project_reader.h"
#include "toolkit/core/bt_color.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/numerics/bt_rotation.h"

namespace {

// --- Shared reading helpers ---------------------------------------------------------------

// The entries of a body, one by one, read with readTag. next() is false at
// the end of the body, and after a syntax error (failed() then; readTag's
// message is on the chain). A value is never null.
class EntryWalker {
 public:
  explicit EntryWalker(std::istream& in, ErrorChain* chain = &globalErrorChain)
      : in_(in), chain_(chain) {}

  // Clears the three public fields before each read so that nothing of the previous entry shows
  // through. A failure is sticky: once failed_ is set, further calls return false without touching
  // the stream. Turning a null value into "" lets the readers use null for a tag that was not
  // given, as readPoseFrame does with NAME.
  bool next() {
    tag.setNull();
    value.setNull();
    isSingleValue = false;
    if (failed_ || !readTag(in_, tag, value, &isSingleValue, chain_)) {
      failed_ = true;
      return false;
    }
    if (tag.isNull()) return false;
    if (value.isNull()) value = "";
    return true;
  }
  bool failed() const { return failed_; }

  BtStr tag;
  BtStr value;
  bool isSingleValue = false;

 private:
  // Neither the stream nor the chain is owned; both have to outlive the walker. The readers of
  // nested sections therefore declare their BtISStream before the walker.
  std::istream& in_;
  ErrorChain* chain_;
  bool failed_ = false;
};

// The failure signal of helpers that return nothing, such as readBackgroundProperty. It looks at
// the chain as a whole, so an error that was already newest before a reader began counts as well.
bool globalErrorIsNewest() { return globalErrorChain.newestIsError(); }

void pushInvalidValue(const BtStr& tag) { pushGlobalError("Invalid value for " + tag + "."); }

void warnInvalidValue(const BtStr& tag) { pushGlobalWarning("Invalid value for " + tag + "."); }

// Expands without a caller's environment. In an additional camera only MOVIE is expanded with the
// BtAbstractEnv passed in; WCAM, MOTION, DIR and IMAGE come through here.
BtStr expandedWithProcessEnv(const BtStr& path) { return path.withEnvPathExpanded(); }

// --- Required values of a scanner block ------------------------------------------------------
// Each enters the tag, reads its single value, warns about text after it and
// leaves the tag again. A failure leaves its messages on the global chain:
// the scanner's own, then "Error reading <path>." for a value that does not
// scan, or "Invalid value for <path>." for an integer that is not above 0.

void pushErrorReading(const BhScanner& scanner) {
  pushGlobalError("Error reading " + scanner.path() + ".");
}

// Once enter has succeeded, leave runs whether or not the value could be read, so the scanner is
// back at the level where the caller had it. The check for trailing text is made only after a good
// scan, so a value that failed is not reported a second time. If enter fails there is nothing to
// leave.
template <class ScanValue>
bool readRequired(BhScanner& scanner, const char* tag, ScanValue scanValue) {
  if (!scanner.enter(tag)) return false;
  bool ok = scanner.fetchValue();
  if (ok) ok = scanValue();
  if (ok) scanner.checkValueEnd();
  scanner.leave();
  return ok;
}

// Writes to out only when the whole check has passed, so a failed read leaves the caller's field
// as it was.
bool readPositiveInt(BhScanner& scanner, const char* tag, int* out) {
  return readRequired(scanner, tag, [&] {
    int value = 0;
    if (!scanInt(scanner.value(), &value)) {
      pushErrorReading(scanner);
      return false;
    }
    // Text such as "0" or "-3" scans as an integer and is refused here. The message is built
    // inside the callback, while the tag is still entered, because after leave the scanner's path
    // would no longer name it.
    if (value <= 0) {
      pushGlobalError("Invalid value for " + scanner.path() + ".");
      return false;
    }
    *out = value;
    return true;
  });
}

bool scanFloatValue(BhScanner& scanner, float* out) {
  if (scanFloat(scanner.value(), out)) return true;
  pushErrorReading(scanner);
  return false;
}

// The three numbers are taken one after the other from the same value text. For "1 2" the first
// two scans succeed and the third fails, which gives the message about Z followed by the one with
// the path. The point is assigned only after all three are read.
bool scanPointValue(BhScanner& scanner, BtPoint* out) {
  static const char* const kAxes[3] = {"X", "Y", "Z"};
  float xyz[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    if (!scanFloat(scanner.value(), &xyz[i])) {
      pushGlobalErrorf("Unable to read %s value.", kAxes[i]);
      pushErrorReading(scanner);
      return false;
    }
  }
  *out = BtPoint(xyz[0], xyz[1], xyz[2]);
  return true;
}

// An empty quoted text comes out as "" and not as null, so a present but empty description or name
// can be told from one that was not set.
bool scanQuotedValue(BhScanner& scanner, BtStr* out) {
  BtStr text;
  if (!scanDoubleQuoted(scanner.value(), text)) {
    pushErrorReading(scanner);
    return false;
  }
  *out = text.isNull() ? BtStr("") : text;
  return true;
}

bool readFloat(BhScanner& scanner, const char* tag, float* out) {
  return readRequired(scanner, tag, [&] { return scanFloatValue(scanner, out); });
}

bool readQuoted(BhScanner& scanner, const char* tag, BtStr* out) {
  return readRequired(scanner, tag, [&] { return scanQuotedValue(scanner, out); });
}

// These overloads let readKey be written once: the type of the key's VALUE field picks the scan
// for a number or for a point.
bool scanKeyValue(BhScanner& scanner, float* out) { return scanFloatValue(scanner, out); }
bool scanKeyValue(BhScanner& scanner, BtPoint* out) { return scanPointValue(scanner, out); }

// --- Curve keys ---------------------------------------------------------------------------------

template <class T>
void setNoExplicitTangents(BhProject::FCurveKey<T>& key) {
  // The tangents are still filled with zeros so that the record has defined contents, but the flag
  // is what counts: writeKeys writes no tangents for such a key.
  key.tangents = FCurveKeyTangents<T>{false, 0, 0, T{}, T{}};
  key.noExplicitTangents = true;
}

template <class T>
void setTangentsFromSection(BhProject::FCurveKey<T>& key, const FCurveKeySection<T>& section) {
  // A unified section carries one type and one value, which are copied to both sides; a value of
  // 0.5 becomes both inValue and outValue. Otherwise each side takes its own pair. The integer
  // types of the section are converted to the curve's tangent types on the way.
  FCurveKeyTangents<T>& tangents = key.tangents;
  tangents.unified = section.unified;
  if (section.unified) {
    tangents.inType = tangents.outType = BtFCurve::tangentTypeFromInt(section.type);
    tangents.inValue = tangents.outValue = section.value;
  } else {
    tangents.inType = BtFCurve::tangentTypeFromInt(section.inType);
    tangents.outType = BtFCurve::tangentTypeFromInt(section.outType);
    tangents.inValue = section.inValue;
    tangents.outValue = section.outValue;
  }
  key.noExplicitTangents = false;
}

// The optional TANGENTS section of the current KEY.
template <class T>
bool readKeyTangents(BhScanner& scanner, BhProject::FCurveKey<T>& key) {
  // A key without TANGENTS is valid and succeeds with the no-tangents mark. When there are
  // several, the first one found is used.
  BtDArray<BhScanner::Value*>* found = scanner.find("TANGENTS");
  if (found == nullptr || found->isEmpty()) {
    setNoExplicitTangents(key);
    return true;
  }
  // The body is taken before anything looks into the section, which would
  // replace the text by parsed children.
  const BhScanner::Value* node = (*found)[0];
  const bool isSection = !node->isSingleValue;
  const BtStr body = node->text.isNull() ? BtStr("") : node->text;
  if (!scanner.enter("TANGENTS")) return false;
  bool ok = false;
  // A TANGENTS given as a plain value makes the key fail, since ok stays false on this path;
  // requireSection is called while the tag is still entered.
  if (!isSection) {
    scanner.requireSection();
  } else {
    BtISStream in(body.c_str());
    FCurveKeySection<T> section;
    // The return value alone does not decide: a section that was read but left an error as the
    // newest message on the global chain fails too, and the key's tangents are then not set.
    ok = readFCurveKeySection<T>(in, &section, 3, &globalErrorChain) && !globalErrorIsNewest();
    if (ok) setTangentsFromSection(key, section);
  }
  scanner.leave();
  return ok;
}

// Reads the index-th KEY of the current section. The steps are chained with &&, so the first
// failure ends the key and later tags add no messages of their own.
template <class T>
bool readKey(BhScanner& scanner, int index, BhProject::FCurveKey<T>& key) {
  if (!scanner.enterAt("KEY", index)) return false;
  bool ok = readPositiveInt(scanner, "FRAME_ID", &key.FRAME_ID) &&
            readRequired(scanner, "VALUE", [&] { return scanKeyValue(scanner, &key.VALUE); }) &&
            readKeyTangents(scanner, key);
  // Comes after FRAME_ID, VALUE and TANGENTS have been asked for, and only for a key that was read
  // completely.
  if (ok) scanner.reportUnknownValues();
  scanner.leave();
  return ok;
}

template <class T>
bool readKeys(BhScanner& scanner, BtDArray<BhProject::FCurveKey<T>>& out) {
  // There has to be a current section in which KEY can be counted. A section without a KEY
  // succeeds and adds nothing. If a key fails, the ones before it stay in out; the curve readers
  // below then return no curve at all.
  if (scanner.currentSection() == nullptr) return false;
  const int count = scanner.count("KEY");
  for (int i = 0; i < count; ++i) {
    BhProject::FCurveKey<T> key;
    if (!readKey(scanner, i, key)) return false;
    out.append(key);
  }
  return true;
}

// --- Additional camera sections -------------------------------------------------------------

void readRiziCam(BhProject::AdditionalCamera& camera, const BtStr& body) {
  // A value that cannot be converted gives a warning and the loop goes on, with the field keeping
  // what it had. Tags not listed here are passed over without a message. A syntax error ends the
  // loop, and its message on the global chain is the only sign of it.
  BtISStream in(body.c_str());
  EntryWalker entries(in);
  while (entries.next()) {
    const BtStr& tag = entries.tag;
    const BtStr& value = entries.value;
    if (tag == "WCAM") {
      camera.WCAM = expandedWithProcessEnv(value);
    } else if (tag == "FPS" || tag == "BASE_FPS") {
      float number = 0.0f;
      if (value.toFloat(&number, false)) {
        (tag == "FPS" ? camera.FPS : camera.BASE_FPS) = number;
      } else {
        warnInvalidValue(tag);
      }
    } else if (tag == "POSE_ROT_ORDER") {
      BtRotationOrder order = BtRotationOrderXYZ;
      if (BtRotationOrderFromName(&order, value)) {
        camera.POSE_ROT_ORDER.set(order);
      } else {
        pushGlobalWarning("Unknown POSE_ROT_ORDER.");
      }
    } else if (tag == "INTERP_MODE") {
      if (value == "constant") {
        camera.INTERP_MODE = BhProject::kInterpConstant;
      } else if (value == "smooth") {
        camera.INTERP_MODE = BhProject::kInterpSmooth;
      } else {
        // An unknown mode falls back to smooth, while an unknown rotation order above leaves its
        // field untouched.
        pushGlobalWarning("Unknown INTERP_MODE");
        camera.INTERP_MODE = BhProject::kInterpSmooth;
      }
    }
  }
}

// The tags of an image section that are no background property are shown
// on the standard error stream; a property whose value fails ends the
// section.
enum class ImageSection { kMovie, kSequence, kSingleImage };

// First picks out the tags that belong to the given kind of section, then offers the rest to
// readBackgroundProperty. The three kinds fill the same camera.background, so when a camera has
// several of these sections, the properties read later overwrite the earlier ones.
void readCameraImageSection(BhProject::AdditionalCamera& camera, const BtStr& body,
                            ImageSection kind, BtAbstractEnv& env) {
  BtISStream in(body.c_str());
  EntryWalker entries(in);
  bool stepRead = false;
  while (entries.next()) {
    const BtStr& tag = entries.tag;
    const BtStr& value = entries.value;
    if (kind == ImageSection::kMovie && tag == "MOVIE") {
      camera.MOVIE = value.withEnvPathExpanded(env);
      continue;
    }
    if (kind == ImageSection::kSequence) {
      if (tag == "DIR") {
        camera.DIR = expandedWithProcessEnv(value);
        continue;
      }
      if (tag == "TEMPLATE") {
        camera.TEMPLATE = value;
        continue;
      }
      if (tag == "START" || tag == "END" || tag == "STEP") {
        int number = 0;
        if (value.toInt(&number)) {
          (tag == "START" ? camera.START : tag == "END" ? camera.END : camera.STEP) = number;
          if (tag == "STEP") stepRead = true;
        } else {
          warnInvalidValue(tag);
        }
        continue;
      }
    }
    if (kind == ImageSection::kSingleImage && tag == "IMAGE") {
      camera.IMAGE = expandedWithProcessEnv(value);
      continue;
    }
    bool handled = false;
    // This call returns nothing: handled tells whether the tag is known, and a bad value shows
    // only as an error on the global chain. That is why the chain is looked at before the next
    // entry is read.
    readBackgroundProperty(camera.background, tag, value, &handled);
    if (!handled && kind != ImageSection::kMovie) {
      std::cerr << "tag: " << messageExcerpt(tag) << "\n";
    }
    if (globalErrorIsNewest()) break;
  }
  // A sequence whose STEP is missing or not an integer ends with 1, even if an earlier
  // BACKGROUND_IMAGES section of the same camera had set another step. writeAdditionalCamera
  // relies on this when it leaves out a STEP of 1.
  if (kind == ImageSection::kSequence && !stepRead) camera.STEP = 1;
}

// --- Colour overrides -----------------------------------------------------------------------

struct OverrideSection {
  const char* name;
  bool isRoot;
  // Copied into the override for the two SELECTED_BODY sections. The -1 of ROOT is never used,
  // because readOverrideSection leaves the target unset for it.
  int target;
};

constexpr OverrideSection kOverrideSections[] = {
    {"ROOT", true, -1},
    {"SELECTED_BODY", false, BhProject::kSelectedBody},
    {"SELECTED_BODY_DESCENDANTS", false, BhProject::kSelectedBodyDescendants},
};

// The result points into the constant table above, so it stays valid and is not to be freed. A tag
// that names no override section gives null.
const OverrideSection* findOverrideSection(const BtStr& tag) {
  for (const OverrideSection& section : kOverrideSections) {
    if (tag == section.name) return &section;
  }
  return nullptr;
}

// One section's override; none after an error (on the global chain).
std::optional<BhProject::IdPointColorOverride> readOverrideSection(const OverrideSection& kind,
                                                                   const BtStr& body,
                                                                   std::ostream& errorStream) {
  BhProject::IdPointColorOverride result;
  // An unset target is the mark of a root override; writeIdPointColorOverrides looks at nothing
  // else to choose ROOT and to write the NAME.
  if (!kind.isRoot) result.target.set(kind.target);
  bool hasName = false;
  bool hasColour = false;
  BtISStream in(body.c_str());
  EntryWalker entries(in);
  while (entries.next()) {
    if (kind.isRoot && entries.tag == "NAME") {
      result.name = entries.value;
      hasName = true;
    } else if (entries.tag == "COLOR") {
      BtStr text = entries.value;
      unsigned rgb = 0;
      if (!scanColor(text, &rgb)) {
        pushGlobalError("Unable to read value for COLOR.");
        return std::nullopt;
      }
      result.colour = BtColorFromRgbInt(rgb);
      hasColour = true;
    } else if (!kind.isRoot) {
      // A ROOT section skips unknown tags silently, while the other two name them on the stream.
      // NAME is one of the unknown tags there, because those sections are identified by their
      // target.
      errorStream << "Unknown tag " << messageExcerpt(entries.tag) << ".\n";
    }
  }
  // Asked before the checks for missing tags, so that a section cut short by a syntax error is not
  // also reported as lacking NAME or COLOR.
  if (entries.failed()) return std::nullopt;
  if (kind.isRoot && !hasName) {
    pushGlobalError("No NAME specified.");
    return std::nullopt;
  }
  if (!hasColour) {
    pushGlobalError("No COLOR specified.");
    return std::nullopt;
  }
  return result;
}

// --- Image regions -------------------------------------------------------------------------------

// The cameras of one CAMERAS value: numbers and ranges a-b separated by white
// space and '#' comment lines. False after an error on chain.
bool readCameraList(const BtStr& value, std::set<int>& cameras, ErrorChain* chain) {
  // The numbers are collected in a local set and moved to the caller only when the whole value has
  // been read. An error thus leaves cameras unchanged, and a second CAMERAS value replaces the
  // first instead of adding to it.
  std::set<int> listed;
  auto add = [&](long long camera) {
    listed.insert(static_cast<int>(camera));
    // The limit is checked on the size of the set, so a number that is listed twice counts once.
    if (static_cast<int>(listed.size()) <= kMaxRegionCameras) return true;
    pushErrorf(chain, "More than %d cameras have image regions.", kMaxRegionCameras);
    return false;
  };
  BtStr rest = value;
  for (;;) {
    skipBlanksAndComments(rest, true);
    if (rest.isNull() || rest.length() == 0) break;
    int first = 0;
    if (!scanInt(rest, &first, chain)) return false;
    // The character left after the first number decides between a single camera and a range. For
    // "3-5 9" the first turn scans 3, drops the '-', scans 5 and adds 3, 4 and 5; the next turn
    // finds 9 with no '-' behind it and adds it alone.
    if (rest.length() == 0 || rest[0] != '-') {
      if (!add(first)) return false;
      continue;
    }
    rest.remove(0, 1);
    int last = 0;
    if (!scanInt(rest, &last, chain)) return false;
    if (last < first) {
      pushError(chain, "Bad range.");
      return false;
    }
    // Checked before the loop so that a huge range is refused without being expanded. The
    // difference is taken in long long because it may not fit an int, as for -2000000000 to
    // 2000000000. A difference of kMaxRegionCameras - 1 is the largest that passes, since both
    // ends are listed.
    if (static_cast<long long>(last) - first >= kMaxRegionCameras) {
      pushErrorf(chain, "Camera range %d-%d lists more than %d cameras.", first, last,
                 kMaxRegionCameras);
      return false;
    }
    // The counter is wider than int because last may be the largest int, and stepping an int past
    // that would overflow.
    for (long long camera = first; camera <= last; ++camera) {
      if (!add(camera)) return false;
    }
  }
  cameras = std::move(listed);
  return true;
}

// "CAMERAS:" followed by " a-b" for every run of two or more consecutive
// numbers and " a" for a single one.
BtStr cameraRunsText(const std::vector<int>& cameras) {
  // Expects the numbers in ascending order without repeats. For 1, 2, 3, 7 the inner loop moves j
  // from the 1 to the 3, giving " 1-3", and the next turn gives " 7". Each run starts with a
  // blank, so the text can directly follow the "CAMERAS:" that the caller writes; an empty list
  // gives "".
  BtStr text("");
  std::size_t i = 0;
  while (i < cameras.size()) {
    std::size_t j = i;
    while (j + 1 < cameras.size() &&
           static_cast<long long>(cameras[j + 1]) == static_cast<long long>(cameras[j]) + 1) {
      ++j;
    }
    if (j > i) {
      text.appendFormat(" %d-%d", cameras[i], cameras[j]);
    } else {
      text.appendFormat(" %d", cameras[i]);
    }
    i = j + 1;
  }
  return text;
}

BtStr intText(int value) {
  BtStr text;
  text.format("%d", value);
  return text;
}

const char* rotationText(int rotation) {
  // Null stands for no rotation and tells writeBackgroundProperties to leave the ROTATION tag out.
  // The texts are the three integers that readBackgroundProperty maps back.
  switch (rotation) {
    case BhProject::kRotateMinus90:
      return "-90";
    case BhProject::kRotate90:
      return "90";
    case BhProject::kRotate180:
      return "180";
    default:
      return nullptr;
  }
}

// Declared without a general body: only the float and BtPoint forms below exist, and a curve of
// another value type needs its own specialisation before it will link.
template <class T>
void writeKey(BtTagWriter& writer, const BhProject::FCurveKey<T>& key);

template <>
void writeKey<float>(BtTagWriter& writer, const BhProject::FCurveKey<float>& key) {
  writer.writeTag("FRAME_ID", intText(key.FRAME_ID));
  writer.writeTag("VALUE", floatText(key.VALUE));
}

template <>
void writeKey<BtPoint>(BtTagWriter& writer, const BhProject::FCurveKey<BtPoint>& key) {
  writer.writeTag("FRAME_ID", intText(key.FRAME_ID));
  const float xyz[3] = {key.VALUE.x, key.VALUE.y, key.VALUE.z};
  writer.writeVec3("VALUE", xyz);
}

template <class T>
void writeKeys(BtTagWriter& writer, const BtDArray<BhProject::FCurveKey<T>>& keys) {
  for (const BhProject::FCurveKey<T>& key : keys) {
    writer.beginBlock("KEY");
    writeKey<T>(writer, key);
    if (!key.noExplicitTangents) {
      // The tangents are written straight to the stream and not through the writer, so they are
      // handed the indent that holds inside the open KEY block.
      BtStr indent = writer.indent();
      writeFCurveKeyTangents<T>(writer.stream(), key.tangents, indent);
    }
    writer.endBlock();
  }
}

template <class T>
void writeMarkerCurve(std::ostream& out, const char* blockName,
                      const BhProject::MarkerPropertyFCurve<T>& curve) {
  BtTagWriter writer(out);
  writer.beginBlock(blockName);
  writer.writeTag("MARKER_ID", intText(curve.MARKER_ID));
  writeKeys<T>(writer, curve.keys);
  writer.endBlock();
}

}  // namespace

// --- Background properties ---------------------------------------------------------------------

void readBackgroundProperty(BhProject::BackgroundProperties& properties, const BtStr& tag,
                            const BtStr& value, bool* handled) {
  *handled = true;
  // handled says only that the tag is a background property, not that its value was good. A bad
  // value pushes an error on the global chain and leaves the property as it was, so callers have
  // to look at both.
  int number = 0;
  float real = 0.0f;
  bool flag = false;
  if (tag == "FRAME_OFFSET") {
    if (value.toInt(&number))
      properties.FRAME_OFFSET = number;
    else
      pushInvalidValue(tag);
  } else if (tag == "ZOOM_FACTOR") {
    if (value.toFloat(&real, false))
      properties.ZOOM_FACTOR.set(real);
    else
      pushInvalidValue(tag);
  } else if (tag == "OVERSCAN") {
    if (value.toFloat(&real, true))
      properties.OVERSCAN.set(real);
    else
      pushInvalidValue(tag);
  } else if (tag == "TIME_SCALING") {
    unsigned slash = 0;
    float numerator = 0.0f;
    float denominator = 0.0f;
    // There must be text on both sides of the slash. In "24/25" the slash is at 2 and 3 is below
    // the length 5, so the parts are 24 and 25; "24/" fails because 3 is not below 3, and "/25"
    // because the slash is at 0. Blanks around the slash are trimmed. Both parts go to locals
    // first, so a bad denominator does not leave a new numerator behind.
    const bool split =
        value.find('/', &slash) && slash > 0 && static_cast<int>(slash) + 1 < value.length();
    if (split && BtStr(value.left(static_cast<int>(slash))).trimRight().toFloat(&numerator) &&
        BtStr(value.withoutLeft(static_cast<int>(slash) + 1)).trimLeft().toFloat(&denominator)) {
      properties.timeScalingNumerator = numerator;
      properties.timeScalingDenominator = denominator;
    } else {
      pushInvalidValue(tag);
    }
  } else if (tag == "X_OFFSET" || tag == "Y_OFFSET") {
    if (value.toInt(&number)) {
      (tag == "X_OFFSET" ? properties.X_OFFSET : properties.Y_OFFSET).set(number);
    } else {
      pushInvalidValue(tag);
    }
  } else if (tag == "ROTATION") {
    if (!value.toInt(&number)) {
      pushInvalidValue(tag);
    } else {
      // Integers other than 90, 180 and -90, such as 0 or 45, mean no rotation and push no
      // message; only text that is not an integer is an error.
      properties.ROTATION = number == 90    ? BhProject::kRotate90
                            : number == 180 ? BhProject::kRotate180
                            : number == -90 ? BhProject::kRotateMinus90
                                            : BhProject::kNoRotation;
    }
  } else if (tag == "CYCLE" || tag == "ENABLED" || tag == "IS_FILM_PLATE") {
    if (!value.toBool(&flag)) {
      pushInvalidValue(tag);
    } else {
      (tag == "CYCLE"     ? properties.CYCLE
       : tag == "ENABLED" ? properties.ENABLED
                          : properties.IS_FILM_PLATE) = flag;
    }
  } else {
    *handled = false;
  }
}

bool readBackgroundMovie(std::istream& body, BhProject::BackgroundProperties& properties,
                         BtStr& movie) {
  // Both outputs are reset first, so properties missing from the body have their defaults and a
  // null movie afterwards means that no MOVIE was given.
  properties = BhProject::BackgroundProperties();
  movie.setNull();
  EntryWalker entries(body);
  while (entries.next()) {
    if (entries.tag == "MOVIE") {
      movie = expandedWithProcessEnv(entries.value);
    } else {
      // The flag is not looked at: unknown tags are passed over here, while a bad value of a known
      // one ends the reading through the chain check below.
      bool handled = false;
      readBackgroundProperty(properties, entries.tag, entries.value, &handled);
    }
    if (globalErrorIsNewest()) return false;
  }
  if (entries.failed()) return false;
  if (movie.isNull()) {
    pushGlobalError("No MOVIE specified.");
    return false;
  }
  return true;
}

void writeBackgroundProperties(std::ostream& out, const BhProject::BackgroundProperties& properties,
                               const BtStr& indent) {
  // Starts with the caller's indent because these tags go into a block that the caller's own
  // writer has opened on the same stream. TIME_SCALING and CYCLE are always written; the others
  // appear only when they are set or differ from 0, from no rotation or from yes.
  BtTagWriter writer(out, indent);
  if (properties.FRAME_OFFSET != 0)
    writer.writeTag("FRAME_OFFSET", intText(properties.FRAME_OFFSET));
  if (properties.ZOOM_FACTOR.isSet()) {
    writer.writeTag("ZOOM_FACTOR", floatText(properties.ZOOM_FACTOR.value));
  }
  if (properties.OVERSCAN.isSet())
    writer.writeTag("OVERSCAN", floatText(properties.OVERSCAN.value));
  writer.writeTag("TIME_SCALING", floatText(properties.timeScalingNumerator) + "/" +
                                      floatText(properties.timeScalingDenominator));
  if (properties.X_OFFSET.isSet()) writer.writeTag("X_OFFSET", intText(properties.X_OFFSET.value));
  if (properties.Y_OFFSET.isSet()) writer.writeTag("Y_OFFSET", intText(properties.Y_OFFSET.value));
  if (const char* rotation = rotationText(properties.ROTATION)) {
    writer.writeTag("ROTATION", rotation);
  }
  writer.writeTag("CYCLE", yesNoText(properties.CYCLE));
  if (!properties.ENABLED) writer.writeTag("ENABLED", yesNoText(false));
  if (!properties.IS_FILM_PLATE) writer.writeTag("IS_FILM_PLATE", yesNoText(false));
}

void writeBackgroundMovie(std::ostream& out, const BhProject::BackgroundProperties& properties,
                          const BtStr& movie) {
  // A null movie stands for none. No block is written then, as readBackgroundMovie would refuse
  // one without MOVIE.
  if (movie.isNull()) return;
  BtTagWriter writer(out);
  writer.beginBlock("BACKGROUND_MOVIE");
  writer.writePath("MOVIE", movie);
  writeBackgroundProperties(out, properties, writer.indent());
  writer.endBlock();
}

// --- ADDITIONAL_CAMERA ---------------------------------------------------------------------------

void readAdditionalCamera(BhProject::AdditionalCamera& record, std::istream& body,
                          BtAbstractEnv& env) {
  // The outer walk delivers each section as text, and the section's reader walks that text with a
  // walker of its own. A section tag that comes as a plain value is ignored. An error inside a
  // section ends only that section, and nothing is returned, so a caller has to look at the global
  // chain for problems.
  EntryWalker entries(body);
  while (entries.next()) {
    const BtStr& tag = entries.tag;
    const bool isSection = !entries.isSingleValue;
    if (tag == "RIZI_CAM") {
      if (isSection) readRiziCam(record, entries.value);
    } else if (tag == "BACKGROUND_MOVIE") {
      if (isSection) readCameraImageSection(record, entries.value, ImageSection::kMovie, env);
    } else if (tag == "BACKGROUND_IMAGES") {
      if (isSection) {
        // The last of the BACKGROUND_IMAGES and BACKGROUND_IMAGE sections decides this flag, and
        // with it which of the two writeAdditionalCamera writes.
        record.singleImage = false;
        readCameraImageSection(record, entries.value, ImageSection::kSequence, env);
      }
    } else if (tag == "BACKGROUND_IMAGE") {
      if (isSection) {
        record.singleImage = true;
        readCameraImageSection(record, entries.value, ImageSection::kSingleImage, env);
      }
    } else if (tag == "FRAME_OFFSET") {
      int number = 0;
      if (entries.value.toInt(&number))
        record.FRAME_OFFSET = number;
      else
        warnInvalidValue(tag);
    } else if (tag == "MOTION") {
      record.MOTION = expandedWithProcessEnv(entries.value);
    }
  }
}

void writeAdditionalCamera(std::ostream& out, const BhProject::AdditionalCamera& camera) {
  BtTagWriter writer(out);
  writer.beginBlock("ADDITIONAL_CAMERA");
  if (camera.FRAME_OFFSET != 0) writer.writeTag("FRAME_OFFSET", intText(camera.FRAME_OFFSET));
  // The whole RIZI_CAM block depends on WCAM: the rates, the rotation order and the interpolation
  // mode are written only together with it.
  if (!camera.WCAM.isNull()) {
    writer.beginBlock("RIZI_CAM");
    writer.writePath("WCAM", camera.WCAM);
    if (camera.FPS != 0.0f) writer.writeTag("FPS", floatText(camera.FPS));
    if (camera.BASE_FPS != 0.0f) writer.writeTag("BASE_FPS", floatText(camera.BASE_FPS));
    if (camera.POSE_ROT_ORDER.isSet()) {
      writer.writeTag(
          "POSE_ROT_ORDER",
          BtRotationOrderName(static_cast<BtRotationOrder>(camera.POSE_ROT_ORDER.value)));
    }
    if (camera.INTERP_MODE == BhProject::kInterpConstant)
      writer.writeTag("INTERP_MODE", "constant");
    if (camera.INTERP_MODE == BhProject::kInterpSmooth) writer.writeTag("INTERP_MODE", "smooth");
    writer.endBlock();
  }
  if (!camera.MOTION.isNull()) writer.writePath("MOTION", camera.MOTION);
  // A movie and images can both be written for one camera. The record holds a single set of
  // background properties, so each block repeats the same ones.
  if (!camera.MOVIE.isNull()) {
    writer.beginBlock("BACKGROUND_MOVIE");
    writer.writePath("MOVIE", camera.MOVIE);
    writeBackgroundProperties(out, camera.background, writer.indent());
    writer.endBlock();
  }
  // With singleImage false the sequence block is written even if nothing names its images, whereas
  // the single image block also needs an IMAGE.
  if (!camera.singleImage) {
    writer.beginBlock("BACKGROUND_IMAGES");
    // A section read without DIR or TEMPLATE keeps them null; they are then
    // left out, and read back as null.
    if (!camera.DIR.isNull()) writer.writePath("DIR", camera.DIR);
    if (!camera.TEMPLATE.isNull()) writer.writeTag("TEMPLATE", camera.TEMPLATE);
    writer.writeTag("START", intText(camera.START));
    writer.writeTag("END", intText(camera.END));
    // May be left out because the reader sets 1 for a sequence without STEP.
    if (camera.STEP != 1) writer.writeTag("STEP", intText(camera.STEP));
    writeBackgroundProperties(out, camera.background, writer.indent());
    writer.endBlock();
  } else if (!camera.IMAGE.isNull()) {
    writer.beginBlock("BACKGROUND_IMAGE");
    writer.writePath("IMAGE", camera.IMAGE);
    writeBackgroundProperties(out, camera.background, writer.indent());
    writer.endBlock();
  }
  writer.endBlock();
}

// --- POSE
// ------------------------------------------------------------------------------------------

std::optional<BhProject::PoseFrame> readPoseFrame(std::istream& body) {
  BhProject::PoseFrame pose;
  EntryWalker entries(body);
  while (entries.next()) {
    if (entries.tag == "NAME") {
      pose.NAME = entries.value;
    } else if (entries.tag == "FRAME") {
      int frame = 0;
      if (!entries.value.toInt(&frame) || frame < 1) {
        pushGlobalError("Invalid FRAME");
        return std::nullopt;
      }
      pose.FRAME = frame;
    }
  }
  if (entries.failed()) return std::nullopt;
  // 0 can stand for a missing FRAME because a value below 1 has already been refused in the loop.
  if (pose.FRAME == 0) {
    pushGlobalError("No FRAME specified.");
    return std::nullopt;
  }
  // Only a missing tag is refused: a NAME without text arrives from the walker as "" and passes.
  if (pose.NAME.isNull()) {
    pushGlobalError("No NAME specified.");
    return std::nullopt;
  }
  return pose;
}

void writePoseFrame(std::ostream& out, const BhProject::PoseFrame& frame) {
  BtTagWriter writer(out);
  writer.beginBlock("POSE");
  writer.writeTag("NAME", frame.NAME);
  writer.writeTag("FRAME", intText(frame.FRAME));
  writer.endBlock();
}

// --- BODY_SEARCH_PARAMS ----------------------------------------------------------------------

bool isValidBodyNameText(const BtStr& name) {
  // Null is accepted, and so is an empty name, for which the loop does not run. Callers that need
  // a name have to test for that themselves.
  if (name.isNull()) return true;
  for (int i = 0; i < name.length(); ++i) {
    // In the "POSIX" locale letters, digits and punctuation are exactly the
    // visible ASCII characters.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Refuses the blank (0x20), tabs and other control characters, and every byte from 0x7F up, so
    // a name with UTF-8 letters outside ASCII fails at its first such byte.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool checkBodyName(const BtStr& name, ErrorChain* chain) {
  if (isValidBodyNameText(name)) return true;
  pushErrorf(chain, "Body name \"%s\" has invalid characters.", messageExcerpt(name).c_str());
  return false;
}

bool checkBodyNameSuffix(const BtStr& suffix, ErrorChain* chain) {
  if (isValidBodyNameText(suffix)) return true;
  pushError(chain, "Body name suffix \"" + messageExcerpt(suffix) + "\" has invalid characters.");
  return false;
}

namespace {

// The whole single value of tag; null when it is missing or not a single
// value (the scanner's messages on the global chain).
BtStr readWholeValue(BhScanner& scanner, const char* tag, bool checkName) {
  // Takes the text of the value as it stands, inner blanks included, where readRequired would scan
  // it and warn about what follows. An empty value is returned as "", because null is the caller's
  // sign of failure.
  if (!scanner.enter(tag)) return BtStr();
  BtStr value;
  // Entering may succeed and still leave an error on the global chain; the value is then not
  // fetched, but the tag is left all the same.
  if (!globalErrorIsNewest() && scanner.fetchValue()) {
    value = scanner.value().isNull() ? BtStr("") : scanner.value();
    if (checkName && !checkBodyName(value, &globalErrorChain)) {
      pushGlobalError("Invalid value specified for " + scanner.path() + ".");
      value.setNull();
    }
  }
  scanner.leave();
  return value;
}

}  // namespace

std::optional<BhBodySearchParamsPaths::Entry> readBodySearchParamsEntry(std::istream& body,
                                                                        BtAbstractEnv& env) {
  BhScanner scanner(body);
  const BtStr name = readWholeValue(scanner, "BODY_NAME", true);
  // Stops at the first value that fails, so SEARCH_PARAMS is not looked at after a bad BODY_NAME.
  // Only the path is expanded with env; the name is kept as written.
  if (name.isNull()) return std::nullopt;
  const BtStr path = readWholeValue(scanner, "SEARCH_PARAMS", false);
  if (path.isNull()) return std::nullopt;
  return BhBodySearchParamsPaths::Entry{name, path.withEnvPathExpanded(env)};
}

void writeBodySearchParams(std::ostream& out, const BhBodySearchParamsPaths::Entry& entry) {
  BtTagWriter writer(out);
  writer.beginBlock("BODY_SEARCH_PARAMS");
  writer.writeTag("BODY_NAME", entry.BODY_NAME);
  writer.writePath("SEARCH_PARAMS", entry.SEARCH_PARAMS);
  writer.endBlock();
}

// --- IDENTIFIED_POINT_COLOR_OVERRIDES ----------------------------------------------------------

void readIdPointColorOverrides(BtDArray<BhProject::IdPointColorOverride>& out, std::istream& body,
                               std::ostream& errorStream) {
  // Reading stops at the first section that fails, and the overrides appended before it stay in
  // out. Unknown tags and override tags given as plain values are skipped without a message.
  EntryWalker entries(body);
  while (entries.next()) {
    const OverrideSection* kind = findOverrideSection(entries.tag);
    if (kind == nullptr || entries.isSingleValue) continue;
    const std::optional<BhProject::IdPointColorOverride> colour =
        readOverrideSection(*kind, entries.value, errorStream);
    if (!colour || globalErrorIsNewest()) {
      // Adds the name of the section after the message that gives the detail, so the chain tells
      // both what was wrong and where.
      if (globalErrorIsNewest())
        pushGlobalError(BtStr("Unable to read ") + kind->name + " section.");
      return;
    }
    out.append(*colour);
  }
}

void writeIdPointColorOverrides(std::ostream& out,
                                const BtDArray<BhProject::IdPointColorOverride>& overrides) {
  if (overrides.isEmpty()) return;
  BtTagWriter writer(out);
  writer.beginBlock("IDENTIFIED_POINT_COLOR_OVERRIDES");
  for (const BhProject::IdPointColorOverride& colour : overrides) {
    // The choice follows the reader's convention: an unset target is ROOT. A set target other than
    // kSelectedBody is written as the descendants section, so a further kind of target would need
    // a case here as well as a row in kOverrideSections.
    const char* section = !colour.target.isSet() ? "ROOT"
                          : colour.target.value == BhProject::kSelectedBody
                              ? "SELECTED_BODY"
                              : "SELECTED_BODY_DESCENDANTS";
    writer.beginBlock(section);
    if (!colour.target.isSet()) writer.writeTag("NAME", colour.name);
    writer.writeTag("COLOR", BtRgbToHexString(BtColorToRgbInt(colour.colour)));
    writer.endBlock();
  }
  writer.endBlock();
}

// --- Function curves ----------------------------------------------------------------------------

bool readFCurveKeys(BhScanner& scanner, BtDArray<BhProject::FCurveKey<float>>& out) {
  return readKeys<float>(scanner, out);
}

std::optional<BhProject::MarkerPropertyFCurve<BtPoint>> readMarkerLocalFCurve(std::istream& body) {
  BhScanner scanner(body);
  BhProject::MarkerPropertyFCurve<BtPoint> curve;
  if (!readPositiveInt(scanner, "MARKER_ID", &curve.MARKER_ID)) return std::nullopt;
  if (!readKeys<BtPoint>(scanner, curve.keys)) return std::nullopt;
  return curve;
}

std::optional<BhProject::MarkerPropertyFCurve<float>> readMarkerWeightFCurve(std::istream& body) {
  BhScanner scanner(body);
  BhProject::MarkerPropertyFCurve<float> curve;
  if (!readPositiveInt(scanner, "MARKER_ID", &curve.MARKER_ID)) return std::nullopt;
  if (!readFCurveKeys(scanner, curve.keys)) return std::nullopt;
  return curve;
}

std::optional<BhProject::SysVarPropertyFCurve> readSysVarFCurve(std::istream& body) {
  BhScanner scanner(body);
  BhProject::SysVarPropertyFCurve curve;
  // These curves are identified by a quoted description instead of a positive number. An empty
  // description is accepted.
  if (!readQuoted(scanner, "SYS_VAR_DESCRIPTION", &curve.SYS_VAR_DESCRIPTION)) return std::nullopt;
  if (!readFCurveKeys(scanner, curve.keys)) return std::nullopt;
  return curve;
}

void writeFCurveKeys(BtTagWriter& writer, const BtDArray<BhProject::FCurveKey<float>>& keys) {
  writeKeys<float>(writer, keys);
}

void writeMarkerLocalFCurve(std::ostream& out,
                            const BhProject::MarkerPropertyFCurve<BtPoint>& curve) {
  writeMarkerCurve<BtPoint>(out, "MARKER_LOCAL_FCURVE", curve);
}

void writeMarkerWeightFCurve(std::ostream& out,
                             const BhProject::MarkerPropertyFCurve<float>& curve) {
  writeMarkerCurve<float>(out, "MARKER_WEIGHT_FCURVE", curve);
}

void writeSysVarFCurves(std::ostream& out, const BtStr& blockName,
                        const BtDArray<BhProject::SysVarPropertyFCurve>& curves) {
  // Returning before anything is written also keeps the GUIDE_WEIGHT_SCALE line out when there are
  // no curves. That line is written once, ahead of the first block and outside of it, and so
  // covers all the curves that follow.
  if (curves.isEmpty()) return;
  BtTagWriter writer(out);
  // The writer keeps guide weights as they are in memory, so it says so.
  if (blockName == "GUIDE_WEIGHT_FCURVE") writer.writeTag("GUIDE_WEIGHT_SCALE", "linear");
  for (const BhProject::SysVarPropertyFCurve& curve : curves) {
    writer.beginBlock(blockName);
    writer.writeQuoted("SYS_VAR_DESCRIPTION",
                       curve.SYS_VAR_DESCRIPTION.isNull() ? "" : curve.SYS_VAR_DESCRIPTION.c_str());
    writeFCurveKeys(writer, curve.keys);
    writer.endBlock();
  }
}

// --- FRAME_RANGE, SCALING_VAR, DEVICE ------------------------------------------------------------

std::optional<BhProject::FrameRange> readFrameRange(std::istream& body) {
  BhScanner scanner(body);
  BhProject::FrameRange range;
  if (!readPositiveInt(scanner, "START", &range.START) ||
      !readPositiveInt(scanner, "END", &range.END) || !readQuoted(scanner, "NAME", &range.NAME)) {
    return std::nullopt;
  }
  // The suffix may be repeated, so the entries are visited by index and kept in that order; having
  // none is valid. The steps are those of readRequired, which itself can enter only by tag.
  const int suffixes = scanner.count("BODY_NAME_SUFFIX");
  for (int i = 0; i < suffixes; ++i) {
    if (!scanner.enterAt("BODY_NAME_SUFFIX", i)) return std::nullopt;
    BtStr suffix;
    const bool ok = scanner.fetchValue() && scanQuotedValue(scanner, &suffix);
    if (ok) scanner.checkValueEnd();
    // Done before the test of ok so that the scanner is left on the failing path too.
    scanner.leave();
    if (!ok) return std::nullopt;
    range.BODY_NAME_SUFFIX.append(suffix);
  }
  return range;
}

std::optional<BhProject::ScalingVar> readScalingVar(std::istream& body) {
  BhScanner scanner(body);
  BhProject::ScalingVar variable;
  if (!readQuoted(scanner, "DESCRIPTION", &variable.DESCRIPTION) ||
      !readFloat(scanner, "VALUE", &variable.VALUE)) {
    return std::nullopt;
  }
  return variable;
}

void writeFrameRange(std::ostream& out, const BhProject::FrameRange& range) {
  BtTagWriter writer(out);
  writer.beginBlock("FRAME_RANGE");
  writer.writeTag("START", intText(range.START));
  writer.writeTag("END", intText(range.END));
  writer.writeQuoted("NAME", range.NAME.isNull() ? "" : range.NAME.c_str());
  for (const BtStr& suffix : range.BODY_NAME_SUFFIX) {
    writer.writeQuoted("BODY_NAME_SUFFIX", suffix.isNull() ? "" : suffix.c_str());
  }
  writer.endBlock();
}

void writeScalingVar(std::ostream& out, const BhProject::ScalingVar& variable) {
  BtTagWriter writer(out);
  writer.beginBlock("SCALING_VAR");
  writer.writeQuoted("DESCRIPTION",
                     variable.DESCRIPTION.isNull() ? "" : variable.DESCRIPTION.c_str());
  writer.writeTag("VALUE", floatText(variable.VALUE));
  writer.endBlock();
}

namespace {

// The first token of tag's value; null when the tag is missing, has no
// token, or an error is newest on chain afterwards.
BtStr readFirstToken(BhScanner& scanner, const char* tag, ErrorChain* chain) {
  if (!scanner.enter(tag, chain)) return BtStr();
  BtStr token;
  // On failure the token is set back to null, since scanToken may already have put text into it.
  if (scanner.fetchValue(chain) && scanToken(scanner.value(), " \t\n\r", token, chain)) {
    scanner.checkValueEnd(chain);
  } else {
    token.setNull();
  }
  scanner.leave();
  // Comes last so that an error from any of the steps counts, even after a token was found. An
  // error that was newest on the chain before the call has the same effect.
  if (chain->newestIsError()) token.setNull();
  return token;
}

}  // namespace

void readDevice(BhProject& project, const char* body, ErrorChain* chain) {
  // Both pointers may be null: a missing chain means the global one, and a missing body is read as
  // empty text, which yields no ADDRESS.
  if (chain == nullptr) chain = &globalErrorChain;
  BtISStream in(body != nullptr ? body : "");
  BhScanner scanner(in);
  BhProject::Device device;
  // The device is built locally and added to the project only when both tokens are there, so a
  // failure leaves the project unchanged. Nothing is returned; a caller learns of a failure from
  // the chain.
  device.ADDRESS = readFirstToken(scanner, "ADDRESS", chain);
  if (device.ADDRESS.isNull()) return;
  device.PROBLEM_TYPE = readFirstToken(scanner, "PROBLEM_TYPE", chain);
  if (device.PROBLEM_TYPE.isNull()) return;
  project.appendDevice(device);
}

void writeDevice(std::ostream& out, const BhProject::Device& device) {
  BtTagWriter writer(out);
  writer.beginBlock("DEVICE");
  writer.writeTag("ADDRESS", device.ADDRESS);
  writer.writeTag("PROBLEM_TYPE", device.PROBLEM_TYPE);
  writer.endBlock();
}

// --- ACQUIRED_IMAGE_GLOB_COORDS
// -------------------------------------------------------------------

bool readImageRegionEdge(const BtStr& tag, const BtStr& value, const char* edgeName, float* edge,
                         ErrorChain* chain) {
  // True means that the tag matched, not that the number was good. The caller's chain of ||
  // therefore stops at the matching edge, and a bad number, which leaves the edge unchanged, is
  // found by asking the error chain.
  if (tag != edgeName) return false;
  float number = 0.0f;
  if (value.toFloat(&number, false)) {
    *edge = number;
  } else {
    pushError(chain, "Invalid value for " + tag + ".");
  }
  return true;
}

void readAcquiredImageGlobCoords(std::map<int, ImageRegion>& regions, std::istream& body,
                                 ErrorChain* chain) {
  if (chain == nullptr) chain = &globalErrorChain;
  // Cameras and edges are gathered locally, and their order in the body does not matter. The map
  // is changed only in the last line, so an error leaves it as it was. An edge that is not given
  // keeps the value a new ImageRegion has.
  std::set<int> cameras;
  ImageRegion region;
  EntryWalker entries(body, chain);
  while (entries.next()) {
    const BtStr& tag = entries.tag;
    const BtStr& value = entries.value;
    if (tag == "CAMERAS") {
      if (!readCameraList(value, cameras, chain)) return;
    } else if (readImageRegionEdge(tag, value, "LEFT_EDGE_X", &region.left, chain) ||
               readImageRegionEdge(tag, value, "RIGHT_EDGE_X", &region.right, chain) ||
               readImageRegionEdge(tag, value, "TOP_EDGE_Y", &region.top, chain) ||
               readImageRegionEdge(tag, value, "BOTTOM_EDGE_Y", &region.bottom, chain)) {
      if (chain->newestIsError()) return;
    } else {
      pushWarning(chain, "Unknown tag " + messageExcerpt(tag) + ".");
    }
  }
  if (entries.failed() || chain->newestIsError()) return;

  // Only cameras without a region yet count towards the limit, because the others are merely
  // overwritten. With regions for 1 to 4 and a block for 3-6, two are added and the total tested
  // is 6.
  int added = 0;
  for (const int camera : cameras) added += regions.count(camera) == 0 ? 1 : 0;
  if (static_cast<long long>(regions.size()) + added > kMaxRegionCameras) {
    pushErrorf(chain, "More than %d cameras have image regions.", kMaxRegionCameras);
    return;
  }
  for (const int camera : cameras) regions[camera] = region;
}

void writeAcquiredImageGlobCoords(std::ostream& out, const BtStr& blockName,
                                  const std::map<int, ImageRegion>& regions, const BtStr& indent) {
  // Turns the map round so that cameras with equal regions share one block. The blocks come in the
  // order of the regions, not of the cameras. Each list is ascending because the source map is
  // walked in key order, which cameraRunsText depends on.
  std::map<ImageRegion, std::vector<int>> groups;
  for (const auto& [camera, region] : regions) groups[region].push_back(camera);
  BtTagWriter writer(out, indent);
  for (const auto& [region, cameras] : groups) {
    writer.beginBlock(blockName);
    // Written directly because the run text brings its own leading blank, giving for example
    // "CAMERAS: 1-3 7".
    writer.stream() << writer.indent() << "CAMERAS:" << cameraRunsText(cameras) << "\n";
    writer.writeTag("LEFT_EDGE_X", floatText(region.left));
    writer.writeTag("RIGHT_EDGE_X", floatText(region.right));
    writer.writeTag("TOP_EDGE_Y", floatText(region.top));
    writer.writeTag("BOTTOM_EDGE_Y", floatText(region.bottom));
    writer.endBlock();
  }
}

// --- Text blocks
// ------------------------------------------------------------------------------------

void writeTextBlock(std::ostream& out, const BtStr& name, const BtStr& text) {
  // Null writes no block at all, whereas an empty text writes a block with one empty line, since
  // the loop below runs at least once.
  if (text.isNull()) return;
  out << name << " {\n";
  // Written line by line as the block reader will read it back. A text read
  // from a file never holds a line that would end the block early; one set
  // in memory may, and such a line is written as a comment so that it does
  // not cut the block short and let the rest of the text be read as
  // entries. A text whose nested sections stay open (its block was ended by
  // "*END*") is closed the same way. As in the block reader, a line that
  // ends in '\' and the line it joins neither open nor close a section.
  const char* rest = text.c_str();
  // Counts the sections opened by the text itself. For the lines "A {", "B: 1", "}", "}" it goes
  // to 1 and back to 0, so the second brace would end the block and is written as "# }".
  int depth = 0;
  bool joined = false;
  do {
    int length = 0;
    while (rest[length] != '\0' && rest[length] != '\n' && rest[length] != '\r') ++length;
    const BhBlockLine kind = classifyBlockLine(rest, length);
    const bool continues = length > 0 && rest[length - 1] == '\\';
    const bool counts = !joined && !continues;
    // An end marker ends the block at any depth, a closing brace only when no section of the text
    // is open. Both tests use the joined state left by the previous line, so joined must not be
    // updated before this point.
    const bool endsBlock = (!joined && kind == BhBlockLine::kEndMarker) ||
                           (counts && kind == BhBlockLine::kClosingBrace && depth == 0);
    joined = continues;
    if (endsBlock) {
      out << "# ";
    } else if (counts && kind == BhBlockLine::kClosingBrace) {
      --depth;
    } else if (counts && kind == BhBlockLine::kOpensSection) {
      ++depth;
    }
    out.write(rest, length);
    out << '\n';
    rest += length;
    // Steps over one line end, be it "\n", "\r" or the pair "\r\n", and each is written as "\n". A
    // line end at the very end of the text leads straight to the terminator, so it adds no empty
    // line.
    if (rest[0] == '\r' && rest[1] == '\n') ++rest;
    if (rest[0] != '\0') ++rest;
  } while (rest[0] != '\0');
  // A last line ending in '\' would join the closing line to the text.
  if (joined) out << '\n';
  out << (depth > 0 ? "*END*\n" : "}\n");
}

BtStr floatText(float value) {
  // The digits are whatever BtOSStream gives a float by default, so its formatting sets the
  // precision of the numbers written through this function.
  BtOSStream text;
  text << value;
  return text.str();
}
