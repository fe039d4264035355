#pragma once

// What a run writes: the synopsis of the calibrated IMUs, the IMU
// calibration file with its "Saved" line, the motion file of an IMU's
// orientations, and the tag/value records of an IMU frame.
//
// Synopsis (`printSynopsis`), one entry per calibrated IMU in order, errors
// in the stream's current floating-point format (six significant digits by
// default):
//
//   (empty line)
//   imu1:
//     rotation error: 0.5
//     translation error: 0.25
//   (empty line)
//
// An entry without a name (null) is headed "Unnamed IMU:"; an empty synopsis
// writes two line ends.
//
// Saving: "Saved <path>\n" follows a calibration or motion file only when it
// was written completely; a failed write leaves its error on the chain and
// prints nothing (a warning alone does not stop the line). A save replaces
// the file through a temporary file beside it, so the file's directory must
// be writable also when the file itself is: every save first refuses, with
//   "Unable to save <path>: its directory <dir> is not writable (a save
//    replaces the file through a temporary file beside it)."
// a file that exists and may be written in a directory that may not
// (`checkSaveDirectory`; <dir> is the directory of the file replaced, a
// symbolic link followed, and the current directory for a bare name).
//
// Where a save can put its file (`checkSaveLocation`), asked by a run before
// it reads its capture data, so that a long run does not end in a failed
// save, and by every calibration save before it writes: checkSaveDirectory;
// the name the save creates must fit the file system (the last component of
// the file it replaces, a symbolic link followed as the save follows it,
// also a dangling one, within the directory's name limit, the whole path
// within the path limit: the system's reason, "File name too long"); an
// existing regular file on a file system mounted read-only gives the
// system's reason, "Read-only file system"; an existing regular file the
// process may not write (access(2), so root passes) is refused as a
// truncating open would refuse it (a motion file by BtCheckWritable, which
// says the same); then the first step of the save itself is tried (its
// temporary file is created beside the file it replaces and removed again),
// and when that fails for a directory that does not exist (for a link, its
// target's), "The directory <dir> does not exist." goes beneath the save's
// own message. Each refusal ends with the save's own message,
// per kind of file:
//   one unnamed calibration  "Unable to open <path>"
//   a calibration of IMUs    "Unable to create <path>."
//   a motion file            "Unable to save file \"<path>\"." (BtCheckWritable
//                            refusals end with its own "File \"<path>\" is
//                            unwritable.")
// For example, a write-protected calibration:
//   "Unable to create <path>."
//   "Insufficient access to write to existing file.  Check permissions."
// The file at path is never changed.
//
// Motion file (`writeMotion`): a text motion file with one frame per IMU
// frame, numbered as the IMU frame (frames in frame-number order), holding
// three system-variable values: the IMU's orientation angles x, y, z in
// radians (`imuAnglesToRadians`). No positions, no timecodes, no tags.
// Motion files number their frames from 1: when the smallest IMU frame
// number is below 1 (renumbered frames start at 0), every number is shifted
// by the same amount so that the smallest is 1 (`motionFrameNumber`). A
// motion file holds each frame number once, from 1 to 10000000, so that its
// readers take it back: the IMU frames it cannot hold are left out, each
// kind with a warning once the file is saved (numbers are motion frame
// numbers; a list names five numbers, then "and <k> more"):
//   "The motion file <path> leaves out <n> IMU frame(s) that repeat(s)
//    frame(s) <list>: a motion file holds each frame number once."
//        (of the frames of one number the first given stays)
//   "The motion file <path> leaves out <n> IMU frame(s) numbered <first>
//    [to <last>]: motion frame numbers end at 10000000."
// When no frame would be left, the save is refused and the file at the
// path stays (`checkMotionFramesFit`):
//   "No frame of IMU <name> fits a motion file: its frames would be motion
//    frames <first> to <last>, and motion frame numbers end at 10000000."
// ("its frame would be motion frame <first>" for one frame; "of the unnamed
// IMU" for the IMU without a name; writeMotion, which is not told the IMU,
// says "No frame fits a motion file: the frames would be ...").
//
// A run that calibrates several IMUs writes one motion file per IMU
// (`imuMotionPath`): the given path with "_" and the IMU's name inserted
// before its extension, a compression extension (".gz", ".Z") staying last
// (m.txt.gz gives m_hips.txt.gz); the unnamed IMU keeps the given path. Every
// '/' of the name becomes '_', so that the file stays in the given path's
// directory (arm/left gives m_arm_left.txt). A file name whose only dot is
// its first character has no extension: the name goes at its end
// (dir/.motion gives dir/.motion_hips).
//
// IMU frame record (`writeIMUFrameRecord`), at the writer's indent:
//   frame number: 17
//   timecode: 01:02:03:04          ("--:--:--:--" when the hour part is 255)
//   measurements {
//     orientation: ox oy oz
//     position: px py pz
//     mag: mx my mz
//   }
// Numbers in the stream's current floating-point format.

#include <cstdint>
#include <iostream>

#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/core/error_chain.h"

// One synopsis entry: an IMU's calibration result with the IMU's name (null
// for an IMU without a name). The first three fields are those of an
// `IMUCalibrationResult` (calibrate_imu.h).
struct CalibrateOneIMUSynopsis {
  float rotationError = 0.0f;
  float translationError = 0.0f;
  BhIMUCalibData::Calibration calibration;
  BtStr imuName;
};

// Grows the synopsis by exactly one entry, a copy of entry (the name shared).
void appendSynopsis(BtDArray<CalibrateOneIMUSynopsis>& synopsis,
                    const CalibrateOneIMUSynopsis& entry);

// Writes the synopsis (see the top of this file) to out.
void printSynopsis(const BtDArray<CalibrateOneIMUSynopsis>& synopsis, std::ostream& out = std::cerr);

// "Saved " + path + "\n".
void printSaved(const BtStr& path, std::ostream& out = std::cerr);

// Writes one calibration without a name (`saveSingleIMUCalibration`, messages
// on globalErrorChain), then the "Saved" line. False, without the line, when
// the location is refused (checkSaveLocation) or the file was not written.
bool saveCalibration(const BhIMUCalibData::Calibration& calibration, const BtStr& path,
                     std::ostream& out = std::cerr);

// Writes every IMU of the data (`BhIMUCalibData::write`, messages on chain),
// then the "Saved" line. False, without the line, when the location is
// refused (checkSaveLocation) or the file was not written.
bool saveCalibration(const BhIMUCalibData& data, const BtStr& path, ErrorChain& chain,
                     std::ostream& out = std::cerr);

// False, with the refusal of a save whose directory may not be written (see
// the top of this file) on chain, when the file at path exists and may be
// written while its directory may not; access(2) answers for the process's
// user. True otherwise.
bool checkSaveDirectory(const BtStr& path, ErrorChain& chain);

// The kinds of file a run saves (see the top of this file).
enum class SavedFileKind {
  kSingleCalibration,  // saveCalibration of one unnamed calibration
  kCalibration,        // saveCalibration of every IMU of the data
  kMotion,             // writeMotion
};

// Whether a save of that kind can put its file at path (see the top of this
// file); false with the save's messages on chain.
bool checkSaveLocation(const BtStr& path, SavedFileKind kind, ErrorChain& chain);

// The motion frame number of an IMU frame numbered number among frames whose
// smallest number is smallest (see the top of this file).
std::int64_t motionFrameNumber(std::uint32_t number, std::uint32_t smallest);

// Whether IMU frames numbered from smallest to largest leave a frame a
// motion file holds; otherwise false with the refusal (see the top of this
// file) on chain, naming the IMU of that name (a null imuName: no IMU named).
bool checkMotionFramesFit(std::uint32_t smallest, std::uint32_t largest, const BtStr* imuName,
                          ErrorChain& chain);

// The motion path of the named IMU in a run of several IMUs (see the top of
// this file); a null or empty name gives the path unchanged.
BtStr imuMotionPath(const BtStr& path, const BtStr& imuName);

// Writes the motion file of the frames' orientations (see the top of this
// file) with `saveMotion` (messages on chain, among them "Unable to save file
// \"<path>\"."), then the warnings of the frames left out and the "Saved"
// line. False, without the line, when no frame fits, the directory is
// refused or saving pushed an error.
bool writeMotion(const BtDArray<BhIMUFrame>& frames, const BtStr& path, ErrorChain& chain,
                 std::ostream& out = std::cerr);

// --- Records ---------------------------------------------------------------------

// indent, name, ": ", the four parts hour, minute, second, frame as at least
// two digits each joined by ':' ("--:--:--:--" when the hour is 255), "\n".
// The stream's fill character is kept.
void writeTimecodeRecord(BtTagWriter& writer, const BtStr& name, const std::uint32_t parts[4]);

// "orientation" m[0..2], "position" m[3..5], "mag" m[6..8], each a line of
// indent, name, ": " and three numbers separated by blanks.
void writeIMUMeasurements(BtTagWriter& writer, const float measurements[9]);

// The frame number, the "timecode" record and the "measurements" block.
void writeIMUFrameRecord(BtTagWriter& writer, const BhIMUFrame& frame);
