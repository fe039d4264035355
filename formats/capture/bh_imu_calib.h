// The IMU calibration file: per IMU the magnetometer scale and offset, two
// poses, the frame rate and a time offset; and the IMU angle codes.
//
// File format (tag/value text after the data-file header
// "Quarn IMU Calibration File" / "v1.00"; any version 1.x is read)
//   Top-level form: the fields of one unnamed IMU stand at the top level.
//   Section form: one "IMU" section per IMU, each with an optional NAME and
//   the fields of that IMU. A file is in section form as soon as its top
//   level holds an "IMU" entry; every other top-level entry is then ignored.
//
//   Fields of one IMU:
//     ANGULAR_VELOCITY { OFFSET: x y z  SCALE: x y z }  optional; checked,
//                                                      values discarded
//     LINEAR_ACCEL { OFFSET: x y z  SCALE: x y z }      the same
//     MAG { OFFSET: x y z  SCALE: x y z }               optional; magOffset,
//                                                      magScale
//     BASE_POSE { TRANSLATION: x y z  ROTATION: a b c [DEG|RAD] }  required
//     FRAME_RATE: f                                    required, above 0
//     WORLD_POSE { as BASE_POSE }                      optional
//     TIME_OFFSET: f                                   optional
//   ROTATION is a rotation vector (axis times angle). The unit word is
//   compared exactly: "DEG" scales by 0.017453292, "RAD" or no word means
//   radians, any other word is refused.
//   NAME is the whole value, trimmed, so that any name written (for example
//   "imu-1" or "3") reads back as written; it must fit on one line.
//
//   Written file, top-level form (one unnamed IMU whose world pose is the
//   identity; every number at nine significant digits, which reproduces
//   every float):
//     Quarn IMU Calibration File
//     v1.00
//     ANGULAR_VELOCITY {
//       OFFSET: 0 0 0
//       SCALE: 1 1 1
//     }
//     LINEAR_ACCEL {
//       OFFSET: 0 0 0
//       SCALE: 1 1 1
//     }
//     MAG {
//       OFFSET: 0 0 0
//       SCALE: 1 1 1
//     }
//     BASE_POSE {
//       TRANSLATION: 1 2 3
//       ROTATION: 0 0 1.57079637
//     }
//     FRAME_RATE: 100
//     TIME_OFFSET: 0.5                 (only when not 0)
//   Section form (every other set): per IMU "IMU {", "NAME: <name>" when the
//   name is not empty, MAG only when not (1 1 1)/(0 0 0), BASE_POSE,
//   WORLD_POSE only when not the identity, FRAME_RATE, TIME_OFFSET only when
//   not 0, "}"; rotation lines end in " RAD"; two blanks of indent per level.
//
// Data model
//   Calibration: magScale f32[3], magOffset f32[3], basePose, worldPose,
//   frameRate f32, timeOffset f32 (a plain record; a default-constructed one
//   holds the defaults of a file that omits the optional fields).
//   Pose: translation (BtPoint), then rotation (BtRotMatrix).
//   IMU: BtStr name (empty: the unnamed IMU), then its Calibration.
//   BhIMUCalibData: the entries in file order (names need not be unique).
//
// IMU angle codes: an angle held as a signed 16-bit step count in which 32767
// steps make pi radians; the codes travel in f32 fields (the orientation of
// the IMU data frames).
//
// Messages. Reading reports on globalErrorChain (the scanner's and the value
// scanners' messages included) and leaves the set unchanged on any error;
// read(path) adds "Unable to open <path>." or "Unable to read <path>.":
//   "Invalid value for FRAME_RATE."  "Invalid units for <path>."
//   "Invalid value specified for <path>." (a rotation vector too long to
//   turn into a rotation in single precision)
//   "Unable to read IMU.NAME." (a name continued over several lines)
//   warnings: "Invalid value for IMU." (an IMU value line, skipped),
//   "Unknown value: IMU.<tag>.", "Extra characters after value for <path>."
// Lookup (on the given chain): "No unnamed IMU found.", "No IMU named <name>.".
// Writing (saved whole through BtAtomicOFStream: a failed save leaves the
// previous file as it was, and a target that is not a regular file is
// refused with BtAtomicFile's message first): "Unable to create <path>."
// (write), "Unable to open <path>" (saveSingleIMUCalibration, no full stop),
// and "Unable to write <path>." when writing or closing failed (callers must
// not report it saved).
#ifndef NADLET_FORMATS_CAPTURE_BH_IMU_CALIB_H
#define NADLET_FORMATS_CAPTURE_BH_IMU_CALIB_H

#include <cstdint>
#include <istream>
#include <ostream>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_geometry.h"

class BhIMUCalibData {
 public:
  struct Pose {
    BtPoint translation;   // (0, 0, 0) by default
    BtRotMatrix rotation;  // the identity by default

    bool operator==(const Pose& other) const {
      return translation == other.translation && rotation == other.rotation;
    }
    bool operator!=(const Pose& other) const { return !(*this == other); }
  };

  struct Calibration {
    float magScale[3] = {1.0f, 1.0f, 1.0f};
    float magOffset[3] = {0.0f, 0.0f, 0.0f};
    Pose basePose;
    Pose worldPose;
    float frameRate = 100.0f;
    float timeOffset = 0.0f;

    // Exact comparison of every field.
    bool operator==(const Calibration& other) const;
    bool operator!=(const Calibration& other) const { return !(*this == other); }
  };

  struct IMU {
    BtStr name;  // the empty text names the unnamed IMU
    Calibration calibration;

    bool operator==(const IMU& other) const {
      return name == other.name && calibration == other.calibration;
    }
  };

  BhIMUCalibData() = default;

  const BtDArray<IMU>& imus() const { return imus_; }
  int count() const { return imus_.count(); }
  bool operator==(const BhIMUCalibData& other) const { return imus_ == other.imus_; }

  // Opens the file and parses it (read(istream&)). "Unable to open <path>."
  // when it does not open (after BtIFStream's refusal of what is no regular
  // file and after BtPushUnsetVariableNotes(path)), "Unable to read <path>."
  // after the parser's own messages (on globalErrorChain) when it is not a
  // valid calibration file; these go to chain (null: globalErrorChain). True when the set was
  // replaced by the file's entries.
  bool read(const BtStr& path, ErrorChain* chain);
  // The parser: replaces the entries only when the whole text was read
  // without error. True then.
  bool read(std::istream& in);

  // True when the file at path begins with a calibration file's first line,
  // after a UTF-8 byte-order mark if it has one: a file written as a
  // calibration, though it may not read as one (nothing is reported).
  static bool beginsAsCalibrationFile(const BtStr& path);

  // The calibration to use for an IMU name: a set holding exactly one entry
  // whose name is empty answers every name; otherwise the first entry of
  // exactly that name. Null (with a message on chain, null: the global one)
  // when there is none.
  Calibration* findIMU(const BtStr& name, ErrorChain* chain);
  const Calibration* findIMU(const BtStr& name, ErrorChain* chain) const;

  // Appends one entry (the set grows by exactly one).
  void addIMU(const Calibration& calibration, const BtStr& name);

  // Saves the whole set as the file (replacing it only when all of it was
  // written). False, with
  // "Unable to create <path>." or "Unable to write <path>." on chain (null:
  // the global one), when the file cannot be created or the writing failed.
  bool write(const BtStr& path, ErrorChain* chain) const;
  // The whole file on a stream. Sets the stream's precision to 9 (general
  // notation) and leaves it so.
  void write(std::ostream& out) const;

 private:
  BtDArray<IMU> imus_;
};

// The identity pose: translation (0, 0, 0), rotation of the zero rotation
// vector.
BhIMUCalibData::Pose identityIMUPose();

// Reads the stream into a temporary set and, when that succeeds and the set
// has a calibration for name (findIMU on chain), copies it to out. out is
// untouched otherwise. True when out was set.
bool readSingleIMUCalibration(BhIMUCalibData::Calibration& out, std::istream& in, const BtStr& name,
                              ErrorChain* chain);
bool readSingleIMUCalibration(BhIMUCalibData::Calibration& out, std::istream& in,
                              ErrorChain* chain);

// Opens the path and reads one calibration (readSingleIMUCalibration on
// globalErrorChain). "Unable to open <path>." when it does not open (after
// BtIFStream's refusal of what is no regular file); "Unable
// to read <path>." after the reader's messages. True when out was set.
bool loadSingleIMUCalibration(BhIMUCalibData::Calibration& out, const char* path,
                              const BtStr& name);
bool loadSingleIMUCalibration(BhIMUCalibData::Calibration& out, const char* path);

// Writes one calibration without a name (top-level form unless its world
// pose is not the identity) to the path. "Unable to open <path>" or "Unable
// to write <path>." on globalErrorChain and false when it was not written.
bool saveSingleIMUCalibration(const BhIMUCalibData::Calibration& calibration, const char* path);
void writeSingleIMUCalibration(const BhIMUCalibData::Calibration& calibration, std::ostream& out);

// The fields of one calibration at the writer's indent, in the layout above;
// topLevelForm adds the fixed ANGULAR_VELOCITY and LINEAR_ACCEL sections,
// always writes MAG, never WORLD_POSE, and writes rotations without " RAD".
// Numbers use the stream's current precision (the file writers set 9).
void writeIMUCalibFields(BtTagWriter& writer, const BhIMUCalibData::Calibration& calibration,
                         bool topLevelForm = false);

// --- IMU angle codes (32767 steps to pi radians) --------------------------------
// floor(radians / pi * 32767 + 0.5) in double precision, wrapped into
// -32768..32767 (multiples of 65536). A NaN or infinite angle gives 0.
std::int32_t radiansToIMUAngle(float radians);
// Each code divided by 32767 (single precision), times pi (double).
void imuAnglesToRadians(const float codes[3], float radians[3]);
// The angles of imuAnglesToRadians as a rotation, axis triple (3, 2, 1): the x
// angle about x, y about y, z about z, a row vector turned about z first.
BtRotMatrix imuAnglesToRotMatrix(const float codes[3]);
// The inverse: Euler angles for the triple (3, 2, 1), each coded by
// radiansToIMUAngle.
void rotMatrixToIMUAngles(const BtRotMatrix& rotation, float codes[3]);

#endif  // NADLET_FORMATS_CAPTURE_BH_IMU_CALIB_H
