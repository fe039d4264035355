/*
 * Reads and writes the camera calibration text format: a header, then one CAMERA block per camera
 * with nested DLT, FRAME, lens and region entries. Reading goes from loadCalibrationFile through
 * readCalibrationStream and readCalibrationFile to the section readers, where the body of a nested
 * block arrives as the value of its tag and is parsed again through a stream of its own. Failures
 * travel on globalErrorChain, and several section readers return nothing, so their callers must
 * test the chain directly after the call. Writing goes from saveCalibrationFile through
 * saveCalibrationText, which replaces the target only with a complete file, to writeCamera.
 * Keyword tables shared by both directions keep the reader and the writer in step.
 */
#include "formats/capture/bh_calibration_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_dmatrix.h"

// Written as the file's identification and compared on reading; readCalibrationStream also tests
// its first character alone to turn away foreign input early.
const BtStr cameraCalibrationFileMagic("Kel Camera Calibration File");

namespace {

// Handed to both the header reader and the header writer, so a change affects which files are
// accepted as well as what is written.
constexpr float kFileVersion = 1.0f;

// Lets loops index the eleven separately named arrays: entry i is L(i+1), so 0 is L1 and 10 is
// L11. The order is also that of the numbers in a DLT block; swapping entries would silently
// change the meaning of files.
BtDArray<float> CalibrationFileData::*const kCoefficientMembers[kDltCoefficientCount] = {
    &CalibrationFileData::L1, &CalibrationFileData::L2,  &CalibrationFileData::L3,
    &CalibrationFileData::L4, &CalibrationFileData::L5,  &CalibrationFileData::L6,
    &CalibrationFileData::L7, &CalibrationFileData::L8,  &CalibrationFileData::L9,
    &CalibrationFileData::L10, &CalibrationFileData::L11};

// The nine lens values under their file keywords, in file order.
struct LensField {
  const char* keyword;
  float LensDistortion::*member;
};
// Drives reading, writing and hasNonDefaultDistortion alike. A lens value left out here would be
// refused as unknown on reading, dropped on writing and ignored when deciding whether a DISTORTION
// block is needed. The order matters only for output, since reading looks entries up by keyword.
constexpr LensField kLensFields[] = {
    {"RADIAL1", &LensDistortion::RADIAL1},
    {"RADIAL2", &LensDistortion::RADIAL2},
    {"RADIAL3", &LensDistortion::RADIAL3},
    {"TANGENTIAL1", &LensDistortion::TANGENTIAL1},
    {"TANGENTIAL2", &LensDistortion::TANGENTIAL2},
    {"CENTER_X", &LensDistortion::CENTER_X},
    {"CENTER_Y", &LensDistortion::CENTER_Y},
    {"SCALE_X", &LensDistortion::SCALE_X},
    {"SCALE_Y", &LensDistortion::SCALE_Y},
};

struct RegionField {
  const char* keyword;
  float ImageRegion::*member;
};
// Shared by readImageRegion and writeCamera, so both always agree on the keyword of each edge.
constexpr RegionField kRegionFields[] = {
    {"LEFT_EDGE_X", &ImageRegion::left},
    {"RIGHT_EDGE_X", &ImageRegion::right},
    {"TOP_EDGE_Y", &ImageRegion::top},
    {"BOTTOM_EDGE_Y", &ImageRegion::bottom},
};

// Only the newest entry counts: a warning pushed last does not stop a read. The chain must not
// already end in an error when a read starts, or the first test after the header would take that
// old error for a new failure.
bool globalFailed() { return globalErrorChain.newestIsError(); }

// Reads eleven numbers by stream extraction, narrowing each to float and
// handing it to store(i, value) as soon as it is read; text after the
// eleventh is ignored. False when an extraction fails or a number is beyond
// the float range (it could not be written back).
template <class Store>
bool extractDlt(const BtStr& text, Store store) {
  BtISStream in(text.c_str());
  for (int i = 0; i < kDltCoefficientCount; ++i) {
    double value = 0.0;
    if (!(in >> value)) return false;
    const float narrowed = static_cast<float>(value);
    // 1e39 fits a double, so the extraction succeeds, but it narrows to infinity and is caught
    // here; 1e400 already fails the extraction above.
    if (!std::isfinite(narrowed)) return false;
    store(i, narrowed);
  }
  return true;
}

// The whole text as a finite float (no inf or NaN, also none by overflow).
bool readFiniteFloat(const BtStr& text, float* value) {
  return text.toFloat(value) && std::isfinite(*value);
}

// One tag/value entry.
struct Entry {
  BtStr tag;
  BtStr value;
  bool isSingleValue = false;
};

// Loops that test only for kEntry stop on kEnd and kError alike; the difference then shows only in
// the error chain, which their callers have to check.
enum class EntryResult { kEntry, kEnd, kError };

// The next entry of a text, kEnd at its end, kError when the text cannot be
// read (the message is then on chain). The end is told by the absence of a
// tag, so an entry that runs into the end of its text (no final line feed)
// is still used.

EntryResult nextEntry(std::istream& in, Entry& entry, ErrorChain* chain) {
  // Cleared first because a null tag is the sign of the end: a tag left from the previous entry
  // could otherwise pass for a new one and keep the caller looping.
  entry.tag.setNull();
  entry.value.setNull();
  entry.isSingleValue = false;
  if (!readTag(in, entry.tag, entry.value, &entry.isSingleValue, chain)) {
    return EntryResult::kError;
  }
  return entry.tag.isNull() ? EntryResult::kEnd : EntryResult::kEntry;
}

// ---------------------------------------------------------------------------
// Section readers

int totalFrameDlts(const CalibrationFileData& table) {
  // Summed over all cameras because kMaxCalibrationFrameDLTs limits the whole file, not one
  // camera.
  int total = 0;
  for (const auto& frames : table.frameDLTs) total += frames.count();
  return total;
}

// One FRAME block of camera `camera`. Messages on globalErrorChain.
bool readFrameSection(CalibrationFileData& table, std::istream& in, int camera) {
  // FRAME_ID and DLT may come in either order. Both are collected in locals and checked before the
  // table is touched, so a refused block leaves the camera's frames as they were.
  long frameId = 0;
  bool haveFrameId = false;
  BtDArray<float> dlt;
  Entry entry;
  for (;;) {
    const EntryResult result = nextEntry(in, entry, &globalErrorChain);
    if (result == EntryResult::kError) return false;
    if (result == EntryResult::kEnd) break;
    if (entry.tag == "FRAME_ID") {
      if (haveFrameId) {
        pushGlobalError("FRAME_ID specified multiple times.");
        return false;
      }
      if (!scanLong(entry.value, &frameId, &globalErrorChain)) {
        pushGlobalError("Error reading FRAME_ID.");
        return false;
      }
      if (frameId < 1) {
        pushGlobalError("Invalid value for FRAME_ID.");
        return false;
      }
      // Testing the limit while the value is still a long keeps the later narrowing to int from
      // changing it.
      if (frameId > kMaxCalibrationFrameId) {
        pushGlobalErrorf("FRAME_ID %ld exceeds the limit of %d frames.", frameId,
                         kMaxCalibrationFrameId);
        return false;
      }
      haveFrameId = true;
    } else if (entry.tag == "DLT") {
      // The size doubles as the "already seen" flag: it is 0 until the first DLT entry sets it to
      // eleven. The check after the loop relies on the same rule.
      if (dlt.count() != 0) {
        pushGlobalError("DLT specified multiple times.");
        return false;
      }
      dlt.setSize(kDltCoefficientCount);
      if (!extractDlt(entry.value, [&dlt](int i, float v) { dlt[i] = v; })) {
        pushGlobalErrorf("Error reading DLT parameters in camera %d.", camera + 1);
        return false;
      }
    } else {
      pushGlobalError(BtStr("Unknown keyword ") + entry.tag + ".");
      return false;
    }
  }
  if (!haveFrameId) {
    pushGlobalError("No FRAME_ID specified.");
    return false;
  }
  if (dlt.count() == 0) {
    pushGlobalError("No DLT specified.");
    return false;
  }

  BtDArray<BtDArray<float>>& frames = table.frameDLTs[camera];
  const int known = frames.count();
  const int frame = static_cast<int>(frameId);
  // Frame numbers must rise strictly within a camera, so a duplicate is refused too: with 3 frames
  // known, FRAME_ID 3 fails and 4 is the lowest accepted.
  if (frame <= known) {
    pushGlobalError("Camera frames must be in order.");
    return false;
  }
  // Counts the frames filled into a gap as well as the new one, so a short file with a huge
  // FRAME_ID cannot get round the limit: with 2 known, FRAME_ID 5 adds 3. Subtracting the total
  // from the limit, rather than adding to it, keeps the test free of overflow.
  const int added = frame - known;
  if (added > kMaxCalibrationFrameDLTs - totalFrameDlts(table)) {
    pushGlobalErrorf("FRAME_ID %d of camera %d brings the file above %d frame DLTs.", frame,
                     camera + 1, kMaxCalibrationFrameDLTs);
    return false;
  }
  // A gap repeats the last known frame; a first FRAME_ID n covers 1..n.
  if (known > 0) {
    // A copy, not a reference, because setSize may move the elements. With 2 known and FRAME_ID 5,
    // the array grows to 4, frames 3 and 4 repeating frame 2, and the append makes frame 5.
    // Without a gap, setSize keeps the size and only the append acts.
    const BtDArray<float> previous = frames[known - 1];
    frames.setSize(frame - 1, previous);
    frames.append(dlt);
  } else {
    // With nothing earlier to repeat, the leading gap takes this DLT: a first FRAME_ID 4 gives
    // four equal frames.
    frames.setSize(frame, dlt);
  }
  return true;
}

// A DISTORTION block. Unknown keywords are only reported on std::cerr.
void readDistortionSection(LensDistortion& lens, std::istream& in) {
  // Values go straight into the lens, so keywords absent from the block keep what it held, and a
  // repeated keyword overwrites the earlier value.
  Entry entry;
  while (nextEntry(in, entry, &globalErrorChain) == EntryResult::kEntry) {
    bool known = false;
    for (const LensField& field : kLensFields) {
      if (entry.tag != field.keyword) continue;
      known = true;
      if (!readFiniteFloat(entry.value, &(lens.*field.member))) {
        pushGlobalErrorf("Invalid %s value.", field.keyword);
      }
      break;
    }
    if (!known) std::cerr << "Unknown keyword " << messageExcerpt(entry.tag).c_str() << "\n";
    if (globalFailed()) return;
  }
}

// One CAMERA block into camera `camera` of the table.
void readCameraSection(CalibrationFileData& table, std::istream& in, int camera,
                       ErrorChain* chain) {
  const int number = camera + 1;
  // The reference stays valid for the whole block because the table is resized only between
  // cameras, in readCameraSections.
  CameraExtraParameters& extra = table.extra[camera];
  Entry entry;
  while (nextEntry(in, entry, chain) == EntryResult::kEntry) {
    const BtStr& tag = entry.tag;
    if (tag == "DLT") {
      // Stores directly into the table: when the seventh number is bad, the first six are already
      // there. Callers must treat the table as unusable after a failure.
      const bool complete = extractDlt(entry.value, [&table, camera](int i, float v) {
        table.coefficients(i)[camera] = v;
      });
      if (!complete) {
        pushErrorf(chain, "Error reading DLT parameters in camera %d.", number);
        return;
      }
    } else if (tag == "NAME") {
      extra.name = entry.value;
    } else if (tag == "K") {
      float k = 0.0f;
      if (!readFiniteFloat(entry.value, &k)) {
        pushErrorf(chain, "Invalid K value in camera %d.", number);
        return;
      }
      extra.K = k;
    } else if (tag == "DISTORTION" || tag == "IMAGE_REGION" || tag == "FRAME") {
      // The stream reads the body in place: entry.value outlives it.
      BtISStream body(entry.value.c_str());
      bool failed = false;
      if (tag == "DISTORTION") {
        readDistortionSection(extra.distortion, body);
        failed = globalFailed();
      } else if (tag == "IMAGE_REGION") {
        readImageRegion(extra.region, body, &globalErrorChain);
        failed = globalFailed();
      } else {
        failed = !readFrameSection(table, body, camera);
      }
      if (failed) {
        // Goes on top of the inner reader's message, so the chain leads from the precise cause to
        // the section and camera it belongs to.
        pushGlobalErrorf("Error reading %s parameters in camera %d.", tag.c_str(), number);
        return;
      }
    } else {
      // The rest of this camera's block is skipped; the file read goes on.
      pushGlobalWarningf("Unknown keyword \"%s\" in camera %d.", messageExcerpt(tag).c_str(),
                         number);
      // The newest entry is now a warning, so the globalFailed test in readCameraSections passes
      // and the next CAMERA block is read. Entries of this camera read before the unknown keyword
      // are kept.
      return;
    }
  }
}

// The header and every CAMERA block. The table grows in doubling steps (the
// arrays grow exactly, so one step per camera would cost quadratic copying);
// camerasRead counts the cameras begun, the failing one included.
bool readCameraSections(CalibrationFileData& table, std::istream& in, int& camerasRead) {
  readDataFileHeader(in, cameraCalibrationFileMagic, &globalErrorChain, kFileVersion);
  if (globalFailed()) return false;

  Entry entry;
  for (;;) {
    const EntryResult result = nextEntry(in, entry, &globalErrorChain);
    if (result == EntryResult::kError) return false;
    if (result == EntryResult::kEnd) return true;
    if (entry.tag != "CAMERA") {
      pushGlobalErrorf("Invalid keyword \"%s\".", messageExcerpt(entry.tag).c_str());
      return false;
    }
    if (camerasRead >= kMaxCalibrationCameras) {
      pushGlobalErrorf("The calibration file holds more than %d cameras.",
                       kMaxCalibrationCameras);
      return false;
    }
    const int camera = camerasRead++;
    if (camera >= table.cameraCount) {
      // The capacity runs 8, 16, 32 and so on up to the limit. The check above guarantees that
      // camera is below the limit, so the clamped size always has a slot for it. Until
      // readCalibrationFile trims it, cameraCount is this capacity and not the number of cameras
      // read.
      table.setCameraCount(std::clamp(2 * table.cameraCount, 8, kMaxCalibrationCameras));
    }
    {
      // The inner scope ends the stream before nextEntry overwrites the entry.value it reads from.
      BtISStream body(entry.value.c_str());
      readCameraSection(table, body, camera, &globalErrorChain);
    }
    if (globalFailed()) return false;
    const CameraExtraParameters& extra = table.extra[camera];
    // Tested after the whole block, so the order of K and DISTORTION does not matter. A DISTORTION
    // block that holds only default values, or a K of 0, does not conflict.
    if (extra.K != 0.0f && hasNonDefaultDistortion(extra.distortion)) {
      pushGlobalErrorf("A camera cannot have both K and DISTORTION values\n");
      return false;
    }
  }
}

// ---------------------------------------------------------------------------
// Writing helpers

// The fewest significant digits, from six, that read back to the same float:
// the short form of plain values, and no loss for the rest.
void writeShortestFloat(std::ostream& out, float value) {
  char text[64];
  // For example 0.1f passes at six digits as "0.1", while the float nearest to 1/3 fails at six
  // and seven and passes at eight as "0.33333334". Nine significant digits are enough for every
  // finite float, so the loop need not go further.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value || digits == 9) break;
  }
  out << text;
}

// A name as one value line: line breaks become blanks (a value line cannot
// hold them), and a blank after a final backslash keeps it from joining the
// next line (reading trims the blank again).
void writeName(std::ostream& out, const BtStr& name) {
  out << "  NAME: ";
  const char* text = name.c_str();
  char last = '\0';
  for (const char* p = text; *p != '\0'; ++p) {
    last = (*p == '\n' || *p == '\r') ? ' ' : *p;
    out << last;
  }
  if (last == '\\') out << ' ';
  out << "\n";
}

// The indent is put before each line, so the same block serves directly in a CAMERA and one level
// deeper in a FRAME.
void writeDltBlock(std::ostream& out, const char* indent,
                   const float (&coefficients)[kDltCoefficientCount]) {
  out << indent << "DLT {\n";
  for (float coefficient : coefficients) {
    out << indent << "  ";
    BtWriteFloatPrecise(out, coefficient);
    out << "\n";
  }
  out << indent << "}\n";
}

void writeCamera(const CalibrationFileData& table, int camera, std::ostream& out) {
  const CameraExtraParameters& extra = table.extra[camera];
  out << "CAMERA {\n";
  if (!extra.name.isNull()) writeName(out, extra.name);

  // A camera with frame DLTs is written as FRAME blocks only; its fixed coefficients in L1 to L11
  // do not reach the file.
  const BtDArray<BtDArray<float>>& frames = table.frameDLTs[camera];
  float coefficients[kDltCoefficientCount];
  if (frames.count() == 0) {
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      coefficients[i] = table.coefficients(i)[camera];
    }
    writeDltBlock(out, "  ", coefficients);
  } else {
    for (int f = 0; f < frames.count(); ++f) {
      for (int i = 0; i < kDltCoefficientCount; ++i) {
        // A frame DLT with fewer than eleven values is padded with zeros, because the reader
        // refuses a block that holds fewer numbers.
        coefficients[i] = i < frames[f].count() ? frames[f][i] : 0.0f;
      }
      out << "  FRAME {\n";
      // Every frame is written out, including those that reading filled into gaps: a file with
      // FRAME_ID 1 and 4 comes back with 1, 2, 3 and 4.
      out << "    FRAME_ID: " << f + 1 << "\n";
      writeDltBlock(out, "    ", coefficients);
      out << "  }\n";
    }
  }

  // K and DISTORTION exclude each other, as readCameraSections refuses a camera with both. A
  // non-zero K wins, and the lens values are then not written.
  if (extra.K == 0.0f) {
    const LensDistortion defaults;
    if (hasNonDefaultDistortion(extra.distortion)) {
      out << "  DISTORTION {\n";
      for (const LensField& field : kLensFields) {
        const float value = extra.distortion.*field.member;
        // Leaving a default value out loses nothing as long as reading starts from a default lens,
        // because readDistortionSection changes only the values it finds.
        if (value == defaults.*field.member) continue;
        out << "    " << field.keyword << ": ";
        writeShortestFloat(out, value);
        out << "\n";
      }
      out << "  }\n";
    }
  } else {
    out << "  K: ";
    writeShortestFloat(out, extra.K);
    out << "\n";
  }

  // A region equal to the default is left out; otherwise all four edges are written, even those
  // that match the default.
  if (extra.region != ImageRegion()) {
    out << "  IMAGE_REGION {\n";
    for (const RegionField& field : kRegionFields) {
      out << "    " << field.keyword << ": ";
      writeShortestFloat(out, extra.region.*field.member);
      out << "\n";
    }
    out << "  }\n";
  }
  out << "}\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// CalibrationFileData

BtDArray<float>& CalibrationFileData::coefficients(int i) {
  // The index is not checked: i must lie in 0..10.
  return this->*kCoefficientMembers[i];
}

const BtDArray<float>& CalibrationFileData::coefficients(int i) const {
  return this->*kCoefficientMembers[i];
}

// Keeps the thirteen per-camera arrays and cameraCount at the same length. Resize through this
// method only, since the loops here run to cameraCount and index all of the arrays.
void CalibrationFileData::setCameraCount(int n) {
  frameDLTs.setSize(n);
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i).setSize(n);
  extra.setSize(n);
  cameraCount = n;
}

// Each of the eleven source arrays must hold at least cameraCount values. The parameter hides the
// accessor of the same name, hence the explicit this.
void CalibrationFileData::setCoefficients(
    const BtDArray<float> coefficients[kDltCoefficientCount]) {
  for (int camera = 0; camera < cameraCount; ++camera) {
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      this->coefficients(i)[camera] = coefficients[i][camera];
    }
  }
}

// Needs at least eleven values in dlt; the frame DLTs of the camera are not touched.
void CalibrationFileData::setCameraDLT(int camera, const BtDArray<float>& dlt) {
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = dlt[i];
}

void CalibrationFileData::getCameraDLT(BtDArray<float>& out, int camera) const {
  if (out.count() != kDltCoefficientCount) out.setSize(kDltCoefficientCount);
  for (int i = 0; i < kDltCoefficientCount; ++i) out[i] = coefficients(i)[camera];
}

// Past the last frame the last one holds: with 3 frames, frame 2 gives element 1 and frame 7 gives
// element 2. A camera without frames answers its fixed DLT for any frame from 1. A frame below 1
// empties out and answers false instead of falling back to the first.
bool CalibrationFileData::getFrameDLT(BtDArray<float>& out, int camera, int frame) const {
  if (frame < 1) {
    out.clear();
    return false;
  }
  const BtDArray<BtDArray<float>>& frames = frameDLTs[camera];
  if (frames.count() == 0) {
    getCameraDLT(out, camera);
  } else {
    out = frames[frame <= frames.count() ? frame - 1 : frames.count() - 1];
  }
  return true;
}

bool CalibrationFileData::hasFrames(int camera) const { return frameDLTs[camera].count() > 0; }

bool CalibrationFileData::anyCameraHasFrames() const {
  for (int camera = 0; camera < cameraCount; ++camera) {
    if (hasFrames(camera)) return true;
  }
  return false;
}

// Eleven zero coefficients without frame DLTs count as no calibration. K, lens, region and name
// are not considered, so a camera with only a name has no data.
bool CalibrationFileData::cameraHasData(int camera) const {
  if (hasFrames(camera)) return true;
  for (int i = 0; i < kDltCoefficientCount; ++i) {
    if (coefficients(i)[camera] != 0.0f) return true;  // NaN counts as data
  }
  return false;
}

CalibrationFileCamera CalibrationFileData::getCamera(int camera) const {
  CalibrationFileCamera data;
  getCameraDLT(data.dlt, camera);
  data.K = extra[camera].K;
  data.distortion = extra[camera].distortion;
  data.region = extra[camera].region;
  data.name = extra[camera].name;
  data.frameDLTs = frameDLTs[camera];
  return data;
}

// The counterpart of getCamera. data.dlt must hold eleven values even when data.frameDLTs is
// filled, because the fixed coefficients are copied in either case.
void CalibrationFileData::setCamera(int camera, const CalibrationFileCamera& data) {
  setCameraDLT(camera, data.dlt);
  extra[camera].K = data.K;
  extra[camera].distortion = data.distortion;
  extra[camera].region = data.region;
  extra[camera].name = data.name;
  frameDLTs[camera] = data.frameDLTs;
}

// Afterwards cameraHasData answers false for this camera, while the slot itself and the indices of
// the other cameras stay.
void CalibrationFileData::clearCamera(int camera) {
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = 0.0f;
  extra[camera].distortion = LensDistortion();
  frameDLTs[camera].clear();
}

// One differing value is enough, and a NaN counts as different because it equals nothing.
bool hasNonDefaultDistortion(const LensDistortion& lens) {
  const LensDistortion defaults;
  for (const LensField& field : kLensFields) {
    if (!(lens.*field.member == defaults.*field.member)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Reading

bool readCalibrationStream(CalibrationFileData& table, std::istream& in) {
  // peek leaves the character in the stream, so the header reader still sees the whole header. It
  // returns the character as an unsigned value, hence the cast, and an empty stream gives
  // end-of-file, which matches no character and is refused. The table is still untouched at this
  // point.
  const int first = in.peek();
  if (first != static_cast<unsigned char>(cameraCalibrationFileMagic.c_str()[0])) {
    pushGlobalErrorf("Invalid calibration file header.");
    return false;
  }
  return readCalibrationFile(table, in);
}

bool readCalibrationFile(CalibrationFileData& table, std::istream& in) {
  // The incoming count is the caller's expectation, 0 accepting any number, and must be saved
  // before the table is emptied on the next line.
  const int expected = table.cameraCount;
  table.setCameraCount(0);
  int camerasRead = 0;
  const bool parsed = readCameraSections(table, in, camerasRead);
  // Done before the result is tested, so a failed read also leaves a consistent table, holding the
  // cameras begun so far. The earlier contents are gone by then: a caller that must keep them has
  // to read into a separate table.
  table.setCameraCount(camerasRead);  // releases the spare slots
  if (!parsed) return false;
  if (expected != 0 && camerasRead != expected) {
    pushGlobalErrorf("The calibration file contains %d cameras, but %d cameras were expected.",
                     camerasRead, expected);
    return false;
  }
  return true;
}

bool loadCalibrationFile(CalibrationFileData& table, const char* path) {
  BtIFStream in(path, &globalErrorChain);
  if (!in.is_open()) {
    pushGlobalErrorf("Cannot open calibration data file '%s'.", path);
    return false;
  }
  const BtTextPosition position(in, path);
  // The result can be ignored because each failure leaves an error as the newest entry on the
  // chain, which is what the next test looks at.
  readCalibrationStream(table, in);
  if (globalFailed()) {
    pushGlobalErrorf("Unable to read calibration file '%s'.", path);
    return false;
  }
  return true;
}

// Edges that the block does not name keep the value the region came with. An unknown keyword gives
// only a warning, so the check at the end of the loop lets reading go on.
void readImageRegion(ImageRegion& region, std::istream& in, ErrorChain* chain) {
  Entry entry;
  while (nextEntry(in, entry, chain) == EntryResult::kEntry) {
    bool known = false;
    for (const RegionField& field : kRegionFields) {
      if (entry.tag != field.keyword) continue;
      known = true;
      if (!readFiniteFloat(entry.value, &(region.*field.member))) {
        pushErrorf(chain, "Invalid %s value.", field.keyword);
      }
      break;
    }
    if (!known) pushWarning(chain, BtStr("Unknown keyword ") + entry.tag + ".");
    if (chain->newestIsError()) return;
  }
}

// ---------------------------------------------------------------------------
// Writing

bool writeCalibrationFile(const CalibrationFileData& table, std::ostream& out) {
  writeDataFileHeader(out, cameraCalibrationFileMagic.c_str(), kFileVersion);
  for (int camera = 0; camera < table.cameraCount; ++camera) writeCamera(table, camera, out);
  // Buffered output may fail only when it reaches its destination, so the flush has to come before
  // the stream is tested.
  out.flush();
  if (!out) {
    pushGlobalErrorf("Unable to write calibration data.");
    return false;
  }
  return true;
}

bool saveCalibrationFile(const CalibrationFileData& table, const char* path) {
  return saveCalibrationText(path, "Cannot write calibration data file '%s'.",
                             [&table](std::ostream& out) { return writeCalibrationFile(table, out); });
}

// Runs check, open, write and close in that order and adds a message for the step that failed.
// cannotOpenFormat is used as a format with the path as its only argument, so it must hold exactly
// one %s.
bool saveCalibrationText(const char* path, const char* cannotOpenFormat,
                         const std::function<bool(std::ostream&)>& write) {
  if (!BtCheckWritable(path, &globalErrorChain)) return false;
  BtAtomicOFStream out(path, &globalErrorChain);
  if (!out.is_open()) {
    pushGlobalErrorf(cannotOpenFormat, path);
    return false;
  }
  bool written = write(out);
  // Only a whole file replaces the target: a stream failed here is thrown
  // away by close(), which tells why a write failed.
  if (!written) out.setstate(std::ios_base::failbit);
  out.close();
  // Closing can fail although every write succeeded. When written is already false, the failbit
  // was set on purpose just above, and a message about closing would mislead.
  if (written && out.fail()) {
    pushGlobalErrorf("Unable to close calibration file '%s'.", path);
    written = false;
  }
  if (!written) {
    pushGlobalErrorf("Unable to write calibration file '%s'.", path);
    return false;
  }
  return true;
}
