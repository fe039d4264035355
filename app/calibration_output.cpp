#include "app/calibration_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <string>
#include <utility>
#include <vector>

#include "formats/model/ba_frame.h"
#include "formats/model/ba_motion.h"
#include "formats/model/ba_motion_file.h"
#include "toolkit/core/bt_atomic_file.h"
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

// The file a save at path replaces: a symbolic link followed, also a
// dangling one, as the save itself follows it (BtAtomicFile).
BtStr replacedPathOfSave(const BtStr& path) { return BtAtomicFile::replacedPathFor(path.c_str()); }

// The directory in which a save at path makes its temporary file: that of
// the file it replaces, the current directory for a bare name.
BtStr directoryOfSave(const BtStr& path) {
  const BtStr dir = BtDirName(replacedPathOfSave(path).c_str());
  if (!dir.isNull()) return dir;
  ErrorChain unused;
  const BtStr current = BtAbsolutePath(".", &unused);
  return current.isNull() ? BtStr(".") : current;
}

// The message a writer adds when its file cannot be created.
void pushCannotCreate(const BtStr& path, SavedFileKind kind, ErrorChain& chain) {
  switch (kind) {
    case SavedFileKind::kSingleCalibration:
      pushError(&chain, "Unable to open " + path);
      return;
    case SavedFileKind::kCalibration:
      pushError(&chain, "Unable to create " + path + ".");
      return;
    case SavedFileKind::kMotion:
      pushErrorf(&chain, "Unable to save file \"%s\".", path.c_str());
      return;
  }
}

// A target that exists as a regular file on a file system mounted
// read-only: the system's reason, then the save's own message (any kind of
// save; "Check permissions." would send the user the wrong way).
bool checkWritableFileSystem(const BtStr& path, SavedFileKind kind, ErrorChain& chain) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  if (::access(path.c_str(), W_OK) == 0 || errno != EROFS) return true;
  BtPushSystemError(&chain, EROFS);
  pushCannotCreate(path, kind, chain);
  return false;
}

// A target that exists as a regular file the process may not write is
// refused as a truncating open would refuse it: the reason, then the save's
// own message. access(2) answers for the process's user (root passes).
bool checkExistingTarget(const BtStr& path, SavedFileKind kind, ErrorChain& chain) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  if (fileWritable(path.c_str())) return true;
  pushError(&chain, "Insufficient access to write to existing file.  Check permissions.");
  pushCannotCreate(path, kind, chain);
  return false;
}

// The limit pathconf gives for the directory, else the system's own.
long pathLimit(const BtStr& dir, int name, long fallback) {
  const long limit = ::pathconf(dir.c_str(), name);
  return limit > 0 ? limit : fallback;
}

// The name the save creates fits the file system: the last component of
// the file it replaces (a symbolic link followed) within the directory's
// name limit, and the given path and the replaced one within the path limit
// (which counts the terminating NUL). Otherwise the system's reason, then
// the save's own message. The temporary file's name is shortened to fit, so
// only the final rename would find out.
bool checkSaveName(const BtStr& path, SavedFileKind kind, ErrorChain& chain) {
  const BtStr replaced = replacedPathOfSave(path);
  const BtStr dir = directoryOfSave(path);
  const BtStr name = BtBaseName(replaced.c_str());
  const long pathMax = pathLimit(dir, _PC_PATH_MAX, PATH_MAX);
  const bool nameFits = name.isNull() || name.length() <= pathLimit(dir, _PC_NAME_MAX, NAME_MAX);
  if (nameFits && path.length() < pathMax && replaced.length() < pathMax) return true;
  BtPushSystemError(&chain, ENAMETOOLONG);
  pushCannotCreate(path, kind, chain);
  return false;
}

// Under the save's own message when its temporary file could not be made:
// the directory that is missing.
void pushMissingDirectory(const BtStr& path, ErrorChain& chain) {
  const BtStr dir = directoryOfSave(path);
  struct stat info;
  if (::stat(dir.c_str(), &info) == 0 || errno != ENOENT) return;
  pushError(&chain, "The directory " + dir + " does not exist.");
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
  if (!checkSaveLocation(path, SavedFileKind::kSingleCalibration, globalErrorChain)) return false;
  if (!saveSingleIMUCalibration(calibration, pathText(path))) return false;
  printSaved(path, out);
  return true;
}

bool saveCalibration(const BhIMUCalibData& data, const BtStr& path, ErrorChain& chain,
                     std::ostream& out) {
  if (!checkSaveLocation(path, SavedFileKind::kCalibration, chain)) return false;
  if (!data.write(BtStr(pathText(path)), &chain)) return false;
  printSaved(path, out);
  return true;
}

bool checkSaveDirectory(const BtStr& path, ErrorChain& chain) {
  const char* text = pathText(path);
  if (!fileExists(text) || BtIsDirectory(text, true) || !fileWritable(text)) return true;
  const BtStr dir = directoryOfSave(path);
  if (fileWritable(dir.c_str())) return true;
  pushError(&chain, BtStr("Unable to save ") + text + ": its directory " + dir +
                        " is not writable (a save replaces the file through a temporary file "
                        "beside it).");
  return false;
}

bool checkSaveLocation(const BtStr& path, SavedFileKind kind, ErrorChain& chain) {
  const BtStr text(pathText(path));
  if (!checkSaveDirectory(text, chain)) return false;
  if (!checkSaveName(text, kind, chain)) return false;
  if (!checkWritableFileSystem(text, kind, chain)) return false;
  if (kind == SavedFileKind::kMotion && !BtCheckWritable(text.c_str(), &chain)) return false;
  if (kind != SavedFileKind::kMotion && !checkExistingTarget(text, kind, chain)) return false;
  // The save's own first step, undone at once: its temporary file.
  BtAtomicFile trial;
  if (!trial.open(text.c_str(), &chain)) {
    pushMissingDirectory(text, chain);
    pushCannotCreate(text, kind, chain);
    return false;
  }
  trial.discard();
  return true;
}

// --- Motion file -------------------------------------------------------------------------

namespace {

// How many numbers a warning names before it only counts the rest.
constexpr std::size_t kNamedNumbers = 5;

// "7", "7 and 9", "7, 9 and 12"; beyond kNamedNumbers: "7, 9, 12, 15, 20
// and 4 more".
std::string numberList(const std::vector<std::int64_t>& numbers) {
  const std::size_t named = std::min(numbers.size(), kNamedNumbers);
  std::string text;
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) text += i + 1 == named && named == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[i]);
  }
  if (named < numbers.size()) text += " and " + std::to_string(numbers.size() - named) + " more";
  return text;
}

std::string framesText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " IMU frame" : " IMU frames");
}

// The IMU frames a motion file holds, in motion frame order, and those it
// leaves out: a frame numbered like one before it (the first of a number
// stays), and one numbered beyond the motion files' last frame number.
class MotionFrameChoice {
 public:
  explicit MotionFrameChoice(const BtDArray<BhIMUFrame>& frames) {
    std::uint32_t smallest = UINT32_MAX;
    for (const BhIMUFrame& frame : frames) smallest = std::min(smallest, frame.frame);
    std::vector<std::pair<std::int64_t, int>> numbered;
    numbered.reserve(static_cast<std::size_t>(frames.count()));
    for (int i = 0; i < frames.count(); ++i) {
      numbered.emplace_back(motionFrameNumber(frames[i].frame, smallest), i);
    }
    // Frames of one number keep the order they were given in.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [number, index] : numbered) {
      if (number > kBaMaxFileFrame) {
        beyond_.push_back(number);
      } else if (!kept_.empty() && kept_.back().first == number) {
        if (repeatedNumbers_.empty() || repeatedNumbers_.back() != number) {
          repeatedNumbers_.push_back(number);
        }
        ++repeats_;
      } else {
        kept_.emplace_back(number, index);
      }
    }
  }

  // (motion frame number, index of the IMU frame), in motion frame order.
  const std::vector<std::pair<std::int64_t, int>>& kept() const { return kept_; }

  // The warnings of the frames left out of the file at path.
  void warn(const char* path, ErrorChain& chain) const {
    const std::string file = std::string("The motion file ") + path + " leaves out ";
    if (repeats_ > 0) {
      const std::string repeated = std::string(repeats_ == 1 ? " that repeats " : " that repeat ") +
                                   (repeatedNumbers_.size() == 1 ? "frame " : "frames ") +
                                   numberList(repeatedNumbers_);
      pushWarning(&chain, BtStr((file + framesText(repeats_) + repeated +
                                 ": a motion file holds each frame number once.")
                                    .c_str()));
    }
    if (!beyond_.empty()) {
      std::string numbers = std::to_string(beyond_.front());
      if (beyond_.back() != beyond_.front()) numbers += " to " + std::to_string(beyond_.back());
      pushWarning(&chain, BtStr((file + framesText(beyond_.size()) + " numbered " + numbers +
                                 ": motion frame numbers end at " +
                                 std::to_string(kBaMaxFileFrame) + ".")
                                    .c_str()));
    }
  }

 private:
  std::vector<std::pair<std::int64_t, int>> kept_;
  std::vector<std::int64_t> repeatedNumbers_;  // each once, increasing
  std::size_t repeats_ = 0;                    // frames left out as repeats
  std::vector<std::int64_t> beyond_;           // increasing
};

}  // namespace

std::int64_t motionFrameNumber(std::uint32_t number, std::uint32_t smallest) {
  // Motion files number their frames from 1: frames from 0 (renumbered
  // frames) all move up by one.
  return static_cast<std::int64_t>(number) + (smallest == 0 ? 1 : 0);
}

bool checkMotionFramesFit(std::uint32_t smallest, std::uint32_t largest, const BtStr* imuName,
                          ErrorChain& chain) {
  const std::int64_t first = motionFrameNumber(smallest, smallest);
  if (first <= kBaMaxFileFrame) return true;
  const std::int64_t last = motionFrameNumber(largest, smallest);
  std::string subject = "No frame";
  std::string whose = "the";
  if (imuName != nullptr) {
    subject += imuName->isNull() || imuName->length() == 0
                   ? std::string(" of the unnamed IMU")
                   : std::string(" of IMU ") + imuName->c_str();
    whose = "its";
  }
  const std::string numbers = first == last ? "frame would be motion frame " + std::to_string(first)
                                            : "frames would be motion frames " +
                                                  std::to_string(first) + " to " +
                                                  std::to_string(last);
  pushError(&chain, BtStr((subject + " fits a motion file: " + whose + " " + numbers +
                           ", and motion frame numbers end at " + std::to_string(kBaMaxFileFrame) +
                           ".")
                              .c_str()));
  return false;
}

BtStr imuMotionPath(const BtStr& path, const BtStr& imuName) {
  if (path.isNull() || imuName.isNull() || imuName.length() == 0) return path;
  // A name never leads into another directory: each '/' becomes '_'.
  std::string name = imuName.c_str();
  std::replace(name.begin(), name.end(), '/', '_');
  BtStr compression;
  const std::string base = BtStripCompressionExt(path.c_str(), &compression).c_str();
  const std::size_t slash = base.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The extension starts at the last dot of the file name, unless that dot
  // begins the name (".motion" has none).
  std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot <= nameStart) dot = base.size();
  const std::string named = base.substr(0, dot) + "_" + name + base.substr(dot) +
                            (compression.isNull() ? "" : compression.c_str());
  return BtStr(named.c_str());
}

bool writeMotion(const BtDArray<BhIMUFrame>& frames, const BtStr& path, ErrorChain& chain,
                 std::ostream& out) {
  std::uint32_t smallest = UINT32_MAX;
  std::uint32_t largest = 0;
  for (const BhIMUFrame& imuFrame : frames) {
    smallest = std::min(smallest, imuFrame.frame);
    largest = std::max(largest, imuFrame.frame);
  }
  if (!frames.isEmpty() && !checkMotionFramesFit(smallest, largest, nullptr, chain)) return false;
  if (!checkSaveDirectory(BtStr(pathText(path)), chain)) return false;
  const MotionFrameChoice choice(frames);
  BaMotion motion;
  motion.setFileType(kBaTextFile);
  for (const auto& [number, index] : choice.kept()) {
    float radians[3];
    imuAnglesToRadians(frames[index].orientation, radians);
    motion.insertFrame(BaFrame(static_cast<int>(number), radians, 3));
  }
  const ErrorChainNode* before = chain.head();
  saveMotion(motion, pathText(path), &chain);
  if (pushedErrorSince(chain, before)) return false;
  choice.warn(pathText(path), chain);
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
