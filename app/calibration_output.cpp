#include "app/calibration_output.h"

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <string>

#include "formats/model/ba_frame.h"
#include "formats/model/ba_motion.h"
#include "formats/model/ba_motion_file.h"
#include "toolkit/core/bt_file.h"

namespace {

const char kUnnamedIMU[] = "Unnamed IMU";

// The text of a path for the writers and the "Saved" line; a null path is
// the empty text, which no file can be created at.
const char* pathText(const BtStr& path) { return path.isNull() ? "" : path.c_str(); }

// Whether a message newer than `before` is an error: a call that pushes an
// error failed even when it pushed a warning on top.
bool pushedErrorSince(const ErrorChain& chain, const ErrorChainNode* before) {
  for (const ErrorChainNode* node = chain.head(); node != nullptr && node != before;
       node = node->next()) {
    if (node->isError()) return true;
  }
  return false;
}

void writeThreeValues(BtTagWriter& writer, const char* name, const float values[3]) {
  writer.writeVec3(name, values);
}

}  // namespace

// --- Synopsis ------------------------------------------------------------------------

void appendSynopsis(BtDArray<CalibrateOneIMUSynopsis>& synopsis,
                    const CalibrateOneIMUSynopsis& entry) {
  synopsis.append(entry);
}

void printSynopsis(const BtDArray<CalibrateOneIMUSynopsis>& synopsis, std::ostream& out) {
  out << "\n";
  for (const CalibrateOneIMUSynopsis& entry : synopsis) {
    out << (entry.imuName.isNull() ? kUnnamedIMU : entry.imuName.c_str()) << ":\n";
    out << "  rotation error: " << static_cast<double>(entry.rotationError) << "\n";
    out << "  translation error: " << static_cast<double>(entry.translationError) << "\n";
  }
  out << "\n";
}

// --- Saving ----------------------------------------------------------------------------

void printSaved(const BtStr& path, std::ostream& out) { out << "Saved " << pathText(path) << "\n"; }

bool saveCalibration(const BhIMUCalibData::Calibration& calibration, const BtStr& path,
                     std::ostream& out) {
  if (!saveSingleIMUCalibration(calibration, pathText(path))) return false;
  printSaved(path, out);
  return true;
}

bool saveCalibration(const BhIMUCalibData& data, const BtStr& path, ErrorChain& chain,
                     std::ostream& out) {
  if (!data.write(BtStr(pathText(path)), &chain)) return false;
  printSaved(path, out);
  return true;
}

BtStr imuMotionPath(const BtStr& path, const BtStr& imuName) {
  if (path.isNull() || imuName.isNull() || imuName.length() == 0) return path;
  BtStr compression;
  const std::string base = BtStripCompressionExt(path.c_str(), &compression).c_str();
  const std::size_t nameStart = base.find_last_of('/') == std::string::npos
                                    ? 0
                                    : base.find_last_of('/') + 1;
  std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) dot = base.size();
  const std::string named =
      base.substr(0, dot) + "_" + imuName.c_str() + base.substr(dot) +
      (compression.isNull() ? "" : compression.c_str());
  return BtStr(named.c_str());
}

bool writeMotion(const BtDArray<BhIMUFrame>& frames, const BtStr& path, ErrorChain& chain,
                 std::ostream& out) {
  // Motion files number their frames from 1: a smallest number below that
  // (renumbered frames start at 0) moves every number up by the same amount.
  std::int64_t smallest = 1;
  for (const BhIMUFrame& imuFrame : frames) {
    smallest = std::min<std::int64_t>(smallest, static_cast<int>(imuFrame.frame));
  }
  const std::int64_t shift = 1 - smallest;
  BaMotion motion;
  motion.setFileType(kBaTextFile);
  for (const BhIMUFrame& imuFrame : frames) {
    float radians[3];
    imuAnglesToRadians(imuFrame.orientation, radians);
    const BaFrame frame(static_cast<int>(static_cast<int>(imuFrame.frame) + shift), radians, 3);
    motion.insertFrame(frame);
  }
  const ErrorChainNode* before = chain.head();
  saveMotion(motion, pathText(path), &chain);
  if (pushedErrorSince(chain, before)) return false;
  printSaved(path, out);
  return true;
}

// --- Records ---------------------------------------------------------------------------

void writeTimecodeRecord(BtTagWriter& writer, const BtStr& name, const std::uint32_t parts[4]) {
  std::ostream& out = writer.stream();
  out << writer.indent().c_str() << name.c_str() << ": ";
  if (parts[0] == BhIMUFrame::kNoTimecodePart) {
    out << "--:--:--:--";
  } else {
    // Zero-padded on the left whatever adjustment or base the stream was
    // left in; its fill and flags are given back afterwards.
    const char fill = out.fill('0');
    const std::ios_base::fmtflags flags = out.flags();
    out.setf(std::ios_base::right | std::ios_base::dec,
             std::ios_base::adjustfield | std::ios_base::basefield);
    for (int i = 0; i < 4; ++i) {
      if (i > 0) out << ':';
      out << std::setw(2) << parts[i];
    }
    out.flags(flags);
    out.fill(fill);
  }
  out << "\n";
}

void writeIMUMeasurements(BtTagWriter& writer, const float measurements[9]) {
  writeThreeValues(writer, "orientation", measurements);
  writeThreeValues(writer, "position", measurements + 3);
  writeThreeValues(writer, "mag", measurements + 6);
}

void writeIMUFrameRecord(BtTagWriter& writer, const BhIMUFrame& frame) {
  writer.stream() << writer.indent().c_str() << "frame number" << ": " << frame.frame << "\n";
  writeTimecodeRecord(writer, "timecode", frame.timecode);
  const float measurements[9] = {frame.orientation[0], frame.orientation[1], frame.orientation[2],
                                 frame.position[0],    frame.position[1],    frame.position[2],
                                 frame.mag[0],         frame.mag[1],         frame.mag[2]};
  writer.beginBlock("measurements");
  writeIMUMeasurements(writer, measurements);
  writer.endBlock();
}
