/*
 * Reads, looks up and writes IMU calibrations as tagged text, and converts angles to and from
 * 16-bit step codes. Reading checks the file header, then parses each IMU into a temporary list
 * that replaces the stored set only after the last one succeeds. Writing picks between a flat
 * layout and one section per IMU, leaving out optional values that the reader's defaults would
 * restore. The single-calibration functions are thin wrappers that build a temporary set and use
 * the same reader, lookup and writer. The angle code functions at the end are independent of the
 * file handling.
 */
#include "formats/capture/bh_imu_calib.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>

#include "toolkit/core/bh_scanner.h"
#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/numerics/bt_rotation.h"

namespace {

using Calibration = BhIMUCalibData::Calibration;
using Pose = BhIMUCalibData::Pose;
using IMU = BhIMUCalibData::IMU;

const char kCalibFileMagic[] = "Quarn IMU Calibration File";
constexpr float kCalibFileVersion = 1.0f;
constexpr int kWrittenPrecision = 9;  // reproduces every float
constexpr float kDegreesToRadians = 0.017453292f;
constexpr int kIMUAngleAxes[3] = {3, 2, 1};

// Null and empty names both mean unnamed; lookup and writing go through this test so that the two
// act alike.
bool isEmptyName(const BtStr& name) { return name.isNull() || name.length() == 0; }

bool sameVec3(const float a[3], const float b[3]) {
  // Exact comparison: -0 equals 0, and a NaN component makes a vector differ even from itself.
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// --- Reading -------------------------------------------------------------------

// Reads the fields of one IMU at the scanner's current entry. Every method
// answers false on the first failure, its message on globalErrorChain.
class CalibFieldReader {
 public:
  explicit CalibFieldReader(BhScanner& scanner) : scanner_(scanner) {}

  // Fields guarded by has() are optional and keep the value that calibration came in with;
  // BASE_POSE and FRAME_RATE have no guard and so are required. On failure calibration may be
  // partly filled, so the caller must drop it.
  bool readFields(Calibration& calibration) {
    // Calibration has no place for these two blocks. They are still parsed, so a malformed one
    // fails the read.
    float scratchScale[3];
    float scratchOffset[3];
    if (scanner_.has("ANGULAR_VELOCITY") &&
        !readOffsetScaleBlock("ANGULAR_VELOCITY", scratchScale, scratchOffset)) {
      return false;
    }
    if (scanner_.has("LINEAR_ACCEL") &&
        !readOffsetScaleBlock("LINEAR_ACCEL", scratchScale, scratchOffset)) {
      return false;
    }
    if (scanner_.has("MAG") &&
        !readOffsetScaleBlock("MAG", calibration.magScale, calibration.magOffset)) {
      return false;
    }
    if (!readPoseBlock("BASE_POSE", calibration.basePose)) return false;
    if (!readFloatField("FRAME_RATE", calibration.frameRate)) return false;
    if (scanner_.has("WORLD_POSE") && !readPoseBlock("WORLD_POSE", calibration.worldPose)) {
      return false;
    }
    if (scanner_.has("TIME_OFFSET") && !readFloatField("TIME_OFFSET", calibration.timeOffset)) {
      return false;
    }
    // Written as a negation so that NaN is refused together with 0 and negative rates.
    if (!(calibration.frameRate > 0.0f)) {
      pushGlobalErrorf("Invalid value for FRAME_RATE.");
      return false;
    }
    return true;
  }

 private:
  bool readVec3Field(const char* tag, float out[3]) {
    // A failure returns with the scanner still inside the tag. That is acceptable only because
    // each caller passes the failure up until the whole read is abandoned; code that wanted to
    // carry on would have to leave() first.
    if (!scanner_.enter(tag) || !scanner_.fetchValue() || !scanVec3(scanner_.value(), out)) {
      return false;
    }
    // The result is not used: extra text after the value does not fail the read. The check must
    // come before leave(), while this value is still the current one.
    scanner_.checkValueEnd();
    scanner_.leave();
    return true;
  }

  bool readFloatField(const char* tag, float& out) {
    if (!scanner_.enter(tag) || !scanner_.fetchValue() || !scanFloat(scanner_.value(), &out)) {
      return false;
    }
    scanner_.checkValueEnd();
    scanner_.leave();
    return true;
  }

  // The parameters are scale, then offset, although OFFSET is read first. Both are plain float
  // arrays, so the compiler would not notice a swap at a call.
  bool readOffsetScaleBlock(const char* tag, float scale[3], float offset[3]) {
    if (!scanner_.enter(tag)) return false;
    if (!readVec3Field("OFFSET", offset) || !readVec3Field("SCALE", scale)) return false;
    scanner_.leave();
    return true;
  }

  bool readPoseBlock(const char* tag, Pose& pose) {
    if (!scanner_.enter(tag)) return false;
    float translation[3];
    if (!readVec3Field("TRANSLATION", translation)) return false;
    if (!scanner_.enter("ROTATION") || !scanner_.fetchValue()) return false;
    float vector[3];
    for (float& component : vector) {
      // Each scan continues where the previous one stopped in the same value, which leaves the
      // optional unit word for the identifier scan below.
      if (!scanFloat(scanner_.value(), &component)) return false;
    }
    // A missing or malformed unit word means radians; only a word that is
    // neither unit is refused.
    ErrorChain discarded;
    const BtStr unit = scanIdentifier(scanner_.value(), &discarded);
    if (!unit.isNull()) {
      if (unit == "DEG") {
        // For "0 0 90 DEG" the last component becomes 90 * 0.017453292, about 1.5707963, a quarter
        // turn about z.
        for (float& component : vector) component *= kDegreesToRadians;
      } else if (unit != "RAD") {
        // The message is built before leave(), so that path() still names the ROTATION entry.
        pushGlobalError("Invalid units for " + scanner_.path() + ".");
        return false;
      }
    }
    // A vector too long for single precision gives no rotation at all.
    const BtRotMatrix rotation =
        BtRotationVectorToRotMatrix(BtPoint(vector[0], vector[1], vector[2]));
    if (!rotation.isValid()) {
      pushGlobalError("Invalid value specified for " + scanner_.path() + ".");
      return false;
    }
    // The pose is assigned only here, after translation, unit and rotation have all been accepted,
    // so a failure leaves it as it was.
    pose.translation = BtPoint(translation[0], translation[1], translation[2]);
    pose.rotation = rotation;
    scanner_.checkValueEnd();
    scanner_.leave();  // ROTATION
    scanner_.leave();  // the pose
    return true;
  }

  BhScanner& scanner_;
};

// NAME of the current IMU section: the whole value, trimmed. A NAME that is a
// section leaves the name empty with a warning. Several NAME entries, or a
// name continued over several lines, fail the read: an IMU whose name cannot
// be kept must not turn into the unnamed IMU that answers every name.
bool readIMUName(BhScanner& scanner, BtStr& name) {
  name = "";
  if (!scanner.has("NAME")) return true;
  if (!scanner.enter("NAME")) return false;
  if (scanner.fetchValue()) {
    BtStr value = scanner.value().isNull() ? BtStr("") : scanner.value();
    value.trimLeft();
    value.trimRight();
    // Tested after trimming, so it judges only the text that would be kept as the name.
    if (value.find('\n') || value.find('\r')) {
      pushGlobalError("Unable to read " + scanner.path() + ".");
      return false;
    }
    name = value;
  } else if (ErrorChainNode* newest = globalErrorChain.head()) {
    // The message from the failed fetchValue is the newest on the chain; turning it into a warning
    // lets the read go on with an empty name.
    newest->setWarning();
  }
  scanner.leave();
  return true;
}

// Reads every IMU into entries; false on the first error.
bool readEntries(BhScanner& scanner, BtDArray<IMU>& entries) {
  if (scanner.currentSection() == nullptr) return false;  // syntax error
  // Without an IMU entry the fields are read straight from the top level, as one unnamed IMU. This
  // branch does not call reportUnknownValues.
  if (!scanner.has("IMU")) {
    IMU imu{BtStr(""), Calibration{}};
    if (!CalibFieldReader(scanner).readFields(imu.calibration)) return false;
    entries.append(imu);
    return true;
  }
  const int count = scanner.count("IMU");
  for (int i = 0; i < count; ++i) {
    if ((*scanner.find("IMU"))[i]->isSingleValue) {
      pushGlobalWarningf("Invalid value for IMU.");
      // Nothing has been entered yet, so no leave() is due. If every IMU entry is such a plain
      // value, the function still returns true, with an empty list.
      continue;
    }
    if (!scanner.enterAt("IMU", i) || !scanner.requireSection()) return false;
    IMU imu{BtStr(""), Calibration{}};
    if (!readIMUName(scanner, imu.name)) return false;
    if (!CalibFieldReader(scanner).readFields(imu.calibration)) return false;
    // Called after the name and fields have been read but before leave(), so that it looks at this
    // IMU's section.
    scanner.reportUnknownValues();
    entries.append(imu);
    scanner.leave();
  }
  return true;
}

// --- Writing -------------------------------------------------------------------

void writeFloatLine(BtTagWriter& writer, const char* tag, float value) {
  writer.stream() << writer.indent() << tag << ": " << static_cast<double>(value) << "\n";
}

void writeVec3Line(BtTagWriter& writer, const char* tag, float x, float y, float z) {
  const float v[3] = {x, y, z};
  writer.writeVec3(tag, v);
}

void writePose(BtTagWriter& writer, const char* tag, const Pose& pose, bool withUnit) {
  writer.beginBlock(tag);
  writeVec3Line(writer, "TRANSLATION", pose.translation.x, pose.translation.y, pose.translation.z);
  const BtPoint rotation = BtRotMatrixToRotationVector(pose.rotation);
  // The numbers are radians with or without the unit word, and the reader takes a missing word as
  // radians, so both forms read back alike.
  writer.stream() << writer.indent() << "ROTATION: " << static_cast<double>(rotation.x) << " "
                  << static_cast<double>(rotation.y) << " " << static_cast<double>(rotation.z)
                  << (withUnit ? " RAD\n" : "\n");
  writer.endBlock();
}

// The model stores nothing for these blocks, so neutral values are written: offset 0 and scale 1.
void writeFixedOffsetScaleBlock(BtTagWriter& writer, const char* tag) {
  writer.beginBlock(tag);
  writeVec3Line(writer, "OFFSET", 0.0f, 0.0f, 0.0f);
  writeVec3Line(writer, "SCALE", 1.0f, 1.0f, 1.0f);
  writer.endBlock();
}

// The flat layout has no room for a name or a world pose, so a set needing either must use
// sections or that data would be lost on saving.
bool isTopLevelForm(const BtDArray<IMU>& imus) {
  return imus.count() == 1 && isEmptyName(imus[0].name) &&
         imus[0].calibration.worldPose == identityIMUPose();
}

// Puts a written file in place; false (the previous file kept) when any
// write or the close failed.
bool finishFile(BtAtomicOFStream& out) {
  // close() has to come first: buffered text may be written only then, and a failure at that point
  // shows up only in the fail() that follows.
  out.close();
  return !out.fail();
}

}  // namespace

// --- BhIMUCalibData --------------------------------------------------------------

bool BhIMUCalibData::Calibration::operator==(const Calibration& other) const {
  return sameVec3(magScale, other.magScale) && sameVec3(magOffset, other.magOffset) &&
         basePose == other.basePose && worldPose == other.worldPose &&
         frameRate == other.frameRate && timeOffset == other.timeOffset;
}

Pose identityIMUPose() {
  // Built by the same conversion that the reader applies to ROTATION. A file's "0 0 0" therefore
  // gives exactly this matrix, and the exact comparisons that decide the layout and WORLD_POSE
  // hold.
  return Pose{BtPoint(0.0f, 0.0f, 0.0f), BtRotationVectorToRotMatrix(BtPoint(0.0f, 0.0f, 0.0f))};
}

bool BhIMUCalibData::read(const BtStr& path, ErrorChain* chain) {
  BtIFStream in(path.c_str(), chain);
  if (!in.is_open()) {
    BtPushUnsetVariableNotes(path.c_str(), chain);
    pushError(chain, "Unable to open " + path + ".");
    return false;
  }
  const BtTextPosition position(in, path.c_str());
  if (!read(in)) {
    pushError(chain, "Unable to read " + path + ".");
    return false;
  }
  return true;
}

bool BhIMUCalibData::beginsAsCalibrationFile(const BtStr& path) {
  ErrorChain unused;
  BtIFStream in(path.c_str(), &unused);
  if (!in.is_open()) return false;
  // The mark, the first line and its line end: no more is read.
  char start[3 + sizeof kCalibFileMagic + 1] = {};
  // The buffer is 31 bytes: 3 for the mark, 26 for the text and 2 for a CR LF pair. A shorter file
  // sets the stream's fail state, which does not matter because gcount() tells how much arrived.
  in.read(start, sizeof start);
  std::string line(start, static_cast<std::size_t>(in.gcount()));
  if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  const std::size_t end = line.find_first_of("\r\n");
  // Without a line end, end is npos and the whole text is compared. The spare bytes ensure that a
  // longer first line that merely starts with the magic text does not match.
  return line.substr(0, end) == kCalibFileMagic;
}

bool BhIMUCalibData::read(std::istream& in) {
  // Consumes the header lines, so the scanner below starts at the first tag.
  if (!readDataFileHeader(in, BtStr(kCalibFileMagic), &globalErrorChain, kCalibFileVersion)) {
    return false;
  }
  BhScanner scanner(in);
  BtDArray<IMU> entries;
  if (!readEntries(scanner, entries)) return false;
  // The only change to the stored set, reached after all entries were read; an earlier error
  // leaves the old set in place.
  imus_ = entries;
  return true;
}

BhIMUCalibData::Calibration* BhIMUCalibData::findIMU(const BtStr& name, ErrorChain* chain) {
  // as_const selects the const overload; without it this function would call itself forever.
  // Casting the const away is valid because this object is not const.
  return const_cast<Calibration*>(std::as_const(*this).findIMU(name, chain));
}

const BhIMUCalibData::Calibration* BhIMUCalibData::findIMU(const BtStr& name,
                                                           ErrorChain* chain) const {
  if (imus_.count() == 1 && isEmptyName(imus_[0].name)) return &imus_[0].calibration;
  const bool wantUnnamed = isEmptyName(name);
  for (const IMU& imu : imus_) {
    // With duplicate names the first entry wins. The pointer refers to an element of imus_, so do
    // not keep it across a read or addIMU.
    if (wantUnnamed ? isEmptyName(imu.name) : imu.name == name) return &imu.calibration;
  }
  if (wantUnnamed) {
    pushErrorf(chain, "No unnamed IMU found.");
  } else {
    pushError(chain, "No IMU named " + name + ".");
  }
  return nullptr;
}

void BhIMUCalibData::addIMU(const Calibration& calibration, const BtStr& name) {
  // A null name is stored as empty text, the form the reader also gives unnamed IMUs, so equality
  // between sets does not depend on which was used. Duplicates are not checked.
  imus_.append(IMU{name.isNull() ? BtStr("") : name, calibration});
}

bool BhIMUCalibData::write(const BtStr& path, ErrorChain* chain) const {
  BtAtomicOFStream out(path.c_str(), chain);
  if (!out.is_open()) {
    pushError(chain, "Unable to create " + path + ".");
    return false;
  }
  // This overload returns nothing; write errors collect in the stream's state, which finishFile
  // examines.
  write(out);
  if (!finishFile(out)) {
    pushError(chain, "Unable to write " + path + ".");
    return false;
  }
  return true;
}

void BhIMUCalibData::write(std::ostream& out) const {
  writeDataFileHeader(out, kCalibFileMagic, kCalibFileVersion);
  // Set after the header has been written, so the fields get this number format whatever the
  // header writer did to the stream.
  out.unsetf(std::ios::floatfield);
  out.precision(kWrittenPrecision);
  BtTagWriter writer(out, BtStr(""));
  if (isTopLevelForm(imus_)) {
    writeIMUCalibFields(writer, imus_[0].calibration, true);
    return;
  }
  for (const IMU& imu : imus_) {
    writer.beginBlock("IMU");
    if (!isEmptyName(imu.name)) writer.writeTag("NAME", imu.name);
    writeIMUCalibFields(writer, imu.calibration, false);
    writer.endBlock();
  }
}

// --- One calibration -------------------------------------------------------------

bool readSingleIMUCalibration(Calibration& out, std::istream& in, const BtStr& name,
                              ErrorChain* chain) {
  BhIMUCalibData data;
  if (!data.read(in)) return false;
  const Calibration* found = data.findIMU(name, chain);
  if (found == nullptr) return false;
  out = *found;
  return true;
}

bool readSingleIMUCalibration(Calibration& out, std::istream& in, ErrorChain* chain) {
  // The empty name asks for the unnamed IMU, so a file holding only named IMUs fails here, even if
  // it has just one.
  return readSingleIMUCalibration(out, in, BtStr(""), chain);
}

bool loadSingleIMUCalibration(Calibration& out, const char* path, const BtStr& name) {
  // A null path becomes empty text, which gives the open call and the messages a valid string.
  const BtStr pathText(path != nullptr ? path : "");
  BtIFStream in(pathText.c_str(), &globalErrorChain);
  if (!in.is_open()) {
    pushGlobalError("Unable to open " + pathText + ".");
    return false;
  }
  const BtTextPosition position(in, pathText.c_str());
  if (!readSingleIMUCalibration(out, in, name, &globalErrorChain)) {
    pushGlobalError("Unable to read " + pathText + ".");
    return false;
  }
  return true;
}

bool loadSingleIMUCalibration(Calibration& out, const char* path) {
  return loadSingleIMUCalibration(out, path, BtStr(""));
}

bool saveSingleIMUCalibration(const Calibration& calibration, const char* path) {
  const BtStr pathText(path != nullptr ? path : "");
  BtAtomicOFStream out(pathText.c_str(), &globalErrorChain);
  if (!out.is_open()) {
    pushGlobalError("Unable to open " + pathText);
    return false;
  }
  writeSingleIMUCalibration(calibration, out);
  if (!finishFile(out)) {
    pushGlobalError("Unable to write " + pathText + ".");
    return false;
  }
  return true;
}

void writeSingleIMUCalibration(const Calibration& calibration, std::ostream& out) {
  BhIMUCalibData data;
  // Stored unnamed and alone, the calibration answers every name when the output is read back. The
  // set's writer then chooses the layout: flat for an identity world pose, otherwise one IMU
  // section.
  data.addIMU(calibration, BtStr(""));
  data.write(out);
}

void writeIMUCalibFields(BtTagWriter& writer, const Calibration& calibration, bool topLevelForm) {
  if (topLevelForm) {
    writeFixedOffsetScaleBlock(writer, "ANGULAR_VELOCITY");
    writeFixedOffsetScaleBlock(writer, "LINEAR_ACCEL");
  }
  const float unitScale[3] = {1.0f, 1.0f, 1.0f};
  const float zeroOffset[3] = {0.0f, 0.0f, 0.0f};
  // In section form, scale (1, 1, 1) with offset (0, 0, 0) is left out because a new Calibration
  // already holds those values. One differing component writes the whole block.
  if (topLevelForm || !sameVec3(calibration.magScale, unitScale) ||
      !sameVec3(calibration.magOffset, zeroOffset)) {
    writer.beginBlock("MAG");
    writer.writeVec3("OFFSET", calibration.magOffset);
    writer.writeVec3("SCALE", calibration.magScale);
    writer.endBlock();
  }
  writePose(writer, "BASE_POSE", calibration.basePose, !topLevelForm);
  // A caller passing topLevelForm itself must make sure the world pose is the identity, since it
  // is dropped without a message; the set's writer tests this in isTopLevelForm.
  if (!topLevelForm && calibration.worldPose != identityIMUPose()) {
    writePose(writer, "WORLD_POSE", calibration.worldPose, true);
  }
  writeFloatLine(writer, "FRAME_RATE", calibration.frameRate);
  if (calibration.timeOffset != 0.0f) writeFloatLine(writer, "TIME_OFFSET", calibration.timeOffset);
}

// --- IMU angle codes -------------------------------------------------------------

std::int32_t radiansToIMUAngle(float radians) {
  // NaN and infinity must stop here: they would come out of fmod as NaN, and converting NaN to an
  // integer is undefined.
  if (!std::isfinite(radians)) return 0;
  const double steps = std::floor(static_cast<double>(radians) / std::numbers::pi * 32767.0 + 0.5);
  // Shifting by 32768 makes the wrapped range start at 0. An angle of 2 pi is 65534 steps: 98302
  // mod 65536 is 32766, and taking the shift off gives -2.
  double wrapped = std::fmod(steps + 32768.0, 65536.0);
  // fmod keeps the sign of its first argument. For -2 pi, -65534 + 32768 = -32766 stays negative
  // and becomes 32770 here, giving code 2.
  if (wrapped < 0.0) wrapped += 65536.0;
  return static_cast<std::int32_t>(wrapped) - 32768;
}

void imuAnglesToRadians(const float codes[3], float radians[3]) {
  for (int i = 0; i < 3; ++i) {
    // Code 32767 gives exactly 1 and thus pi; -32768 gives slightly more than a half turn the
    // other way. Codes are not range-checked.
    const float turns = codes[i] / 32767.0f;
    radians[i] = static_cast<float>(static_cast<double>(turns) * std::numbers::pi);
  }
}

BtRotMatrix imuAnglesToRotMatrix(const float codes[3]) {
  float angles[3];
  imuAnglesToRadians(codes, angles);
  BtRotMatrix rotation;
  // Uses the same axis triple as rotMatrixToIMUAngles; changing it in one place only would stop
  // the two from being inverses.
  BtEulerAnglesToRotMatrix(rotation, angles, kIMUAngleAxes);
  return rotation;
}

void rotMatrixToIMUAngles(const BtRotMatrix& rotation, float codes[3]) {
  float angles[3];
  BtRotMatrixToEulerAngles(angles, kIMUAngleAxes, rotation);
  // Codes are whole numbers of magnitude up to 32768, which a float holds exactly. Rounding to a
  // step moves each angle by at most about 0.00005 radians. Euler angles are not unique, so codes
  // may differ from those that built the rotation.
  for (int i = 0; i < 3; ++i) codes[i] = static_cast<float>(radiansToIMUAngle(angles[i]));
}
