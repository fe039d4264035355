/*
 * Saves motions to disk and loads or probes motion and prediction files, leaving the body formats
 * to the text and binary readers and writers. A read opens the file, checks the header, which
 * yields the file type, and picks the body reader by that type. Messages pile up on
 * globalErrorChain from the specific to the general, and several functions also take the newest
 * message as part of their verdict, so a chain that already ends in an error spoils a good read.
 * Saving checks the motion before the output is opened and gives up an incomplete file by failing
 * the stream before close().
 */
#include "formats/model/ba_motion_file.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "formats/model/ba_motion_binary.h"
#include "formats/model/ba_motion_io.h"
#include "formats/model/ba_motion_text.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_file.h"

namespace {

// Most characters dropped per skipped line, the line end included; whatever lies beyond stays in
// the stream and is read as the start of the next line.
constexpr int kPredictionLineLimit = 80;
constexpr int kSkippedPrefix = 19;  // " Results for frame "

const char* pathText(const char* path) { return path != nullptr ? path : ""; }

void pushOpenFailure(const char* path) {
  pushGlobalErrorf("Unable to open file '%s'.", pathText(path));
}

// Reads a compressed input to its end, so that its command ends normally.
void drainIfCompressed(BtCompIFStream& in) {
  // A stream that has already failed is left alone, since ignore() could take nothing from it.
  if (in.isCompressed() && in) in.ignore(std::numeric_limits<std::streamsize>::max());
}

// Opens path for reading. On failure the opener's messages stand, followed
// by "Unable to open file '<path>'." unless onlyWhenSilent and the opener
// reported an error itself.
bool openForReading(BtCompIFStream& in, const char* path, bool onlyWhenSilent) {
  if (path == nullptr) {
    pushOpenFailure(path);
    return false;
  }
  in.open(path, &globalErrorChain);
  if (!in.fail() && in.is_open()) return true;
  if (!onlyWhenSilent || !globalErrorChain.newestIsError()) pushOpenFailure(path);
  return false;
}

// Opening and header check of the probing readers.
bool openProbed(BtCompIFStream& in, const char* path, int& fileType) {
  // Both callers return on a null path before coming here, because path goes to open() and into
  // the message untested.
  in.open(path, &globalErrorChain);
  if (in.fail() || !in.is_open()) {
    pushGlobalError(BtStr("Unable to open file '") + path + "'.");
    return false;
  }
  if (!checkSysVarFileHeader(in, nullptr, &fileType)) {
    pushGlobalError("Unable to validate datafile header.");
    pushGlobalError("Invalid Kel System Variable File.");
    return false;
  }
  return true;
}

// Reads the frame numbers of an opened motion file one by one; visit
// answers whether to go on. False after an error.
template <class Visit>
bool visitFrameNumbers(std::istream& in, int fileType, std::int64_t& stated, Visit visit) {
  if (fileType == kBaTextFile) {
    int frames = 0;
    int variables = 0;
    if (!readMotionTextCounts(in, &frames, &variables)) return false;
    stated = frames;
    for (std::int64_t k = 0; k < frames; ++k) {
      const int number = readFrameNumberText(in, variables);
      // Zero is the failure result of readFrameNumberText, but a file can also hold the number 0,
      // so only an error on the chain tells the two apart.
      if (number == 0 && globalErrorChain.newestIsError()) return false;
      // A visitor that has seen enough ends the walk as a success.
      if (!visit(number)) return true;
    }
    return true;
  }
  BaBinaryStats stats;
  if (!readBinaryStats(in, stats, true)) return false;
  // Set before the loop so that the caller can see a negative count: the loop then runs zero times
  // and the result is still true.
  stated = static_cast<std::int32_t>(stats.frames);
  BaBinaryRecordReader reader(0, false, stats.recordSize);
  for (std::int64_t k = 0; k < stated; ++k) {
    const int number = reader.readFrameNumber(in);
    if (number == 0 && globalErrorChain.newestIsError()) return false;
    if (!visit(number)) return true;
  }
  return true;
}

}  // namespace

// --- Saving and loading -----------------------------------------------------------------------

void saveMotion(const BaMotion& motion, const char* path, ErrorChain* chain) {
  if (chain == nullptr) chain = &globalErrorChain;
  if (path == nullptr) {
    pushErrorf(chain, "Unable to save file \"%s\".", "");
    return;
  }
  if (!BtCheckWritable(path, chain)) return;
  const int type = motion.fileType();
  // Refused before the file is touched, so that an old file stays intact. A
  // type without a body would give a file that no reader takes.
  if (type != kBaTextFile && type != kBaBinaryFile) {
    pushErrorf(chain, "Unknown motion file type %d.", type);
    pushErrorf(chain, "Unable to save file \"%s\".", path);
    return;
  }
  // Warnings are off here because writeMotionText repeats this check with them on; asking twice
  // would put each warning on the chain twice.
  if (!checkMotionWritable(motion, type, chain, false)) {
    pushErrorf(chain, "Unable to save file \"%s\".", path);
    return;
  }
  BtCompOFStream out(path, chain);
  if (out.fail() || !out.is_open()) {
    pushErrorf(chain, "Unable to save file \"%s\".", path);
    return;
  }
  // Each step runs only if the one before it succeeded, and at most one of the two body writers
  // matches the type.
  bool written = writeSysVarFileHeader(out, type, chain);
  if (written && type == kBaTextFile) written = writeMotionText(motion, out, chain);
  if (written && type == kBaBinaryFile) written = writeMotionBinary(motion, out, chain);
  // Only a whole file replaces the target; a stream given up is failed, so
  // that close() throws it away (leaving any previous file as it was) and
  // tells why a write failed.
  if (!written) out.setstate(std::ios_base::failbit);
  out.close();
  // The stream is asked after close(), since a write may fail as late as that.
  if (!written || out.fail()) pushErrorf(chain, "Unable to save file \"%s\".", path);
}

bool readMotionStream(BaMotion& motion, std::istream& is, float skipFraction) {
  motion.clear();
  int fileType = 0;
  if (!checkSysVarFileHeader(is, nullptr, &fileType)) {
    pushGlobalError("Unable to validate datafile header.");
    pushGlobalError("Not a valid Kel System Variable File.");
    return false;
  }
  // The body reader comes after this and readMotionText begins with motion.clear(), so clear()
  // must not reset the file type.
  motion.setFileType(fileType);
  // A header that passes yields one of two types, so whatever is not text is binary.
  return fileType == kBaTextFile ? readMotionText(motion, is, skipFraction)
                                 : readMotionBinary(motion, is, skipFraction);
}

void loadMotion(BaMotion& motion, const char* path, float skipFraction) {
  motion.clear();
  BtCompIFStream in;
  // A null path is refused in here as well, so path can be printed below without a test.
  if (!openForReading(in, path, true)) return;
  const bool read = readMotionStream(motion, in, skipFraction);
  // A compressed file reports a failing decompressor when its data ends.
  if (!read || globalErrorChain.newestIsError()) {
    motion.clear();
    pushGlobalErrorf("Unable to read file '%s'.", path);
  }
}

// --- Probing ------------------------------------------------------------------------------------

bool probeMotionFile(const char* path, float* version, int* fileType) {
  BtCompIFStream in;
  if (!openForReading(in, path, false)) return false;
  const bool ok = checkSysVarFileHeader(in, version, fileType);
  // Also reached after a rejected header: with a wrong id line the stream is still good, and the
  // remaining data is read off.
  drainIfCompressed(in);
  return ok;
}

bool readMotionCounts(const char* path, int* frames, int* variables) {
  // A missing file is caught before the opener sees it, so the caller gets this one message and
  // none of the opener's.
  if (path == nullptr || !fileExists(path)) {
    pushOpenFailure(path);
    return false;
  }
  BtCompIFStream in;
  if (!openForReading(in, path, false)) return false;
  int fileType = 0;
  if (!checkSysVarFileHeader(in, nullptr, &fileType)) {
    pushGlobalError("Unable to validate datafile header.");
    pushGlobalError("Not a valid Kel System Variable File.");
    pushGlobalErrorf("Unable to read file '%s'.", path);
    return false;
  }
  bool ok = false;
  if (fileType == kBaTextFile) {
    // readMotionTextCounts accepts null for either result; the binary branch has to test for that
    // itself.
    ok = readMotionTextCounts(in, frames, variables);
  } else {
    BaBinaryStats stats;
    ok = readBinaryStats(in, stats, false);
    if (ok && frames != nullptr) *frames = static_cast<std::int32_t>(stats.frames);
    if (ok && variables != nullptr) *variables = stats.variables;
  }
  if (!ok) {
    pushGlobalErrorf("Unable to read file '%s'.", path);
    return false;
  }
  drainIfCompressed(in);
  return true;
}

bool motionFileHasFrame(const char* path, int frame) {
  if (path == nullptr) return false;
  BtCompIFStream in;
  int fileType = 0;
  if (!openProbed(in, path, fileType)) return false;
  bool found = false;
  std::int64_t stated = 0;
  visitFrameNumbers(in, fileType, stated, [&](int number) {
    // Relies on increasing frame numbers. For frames 3, 7, 9 and a wanted frame 5, the 3 goes on,
    // the 7 leaves found false and ends the walk, and the 9 is not read.
    found = number == frame;
    return number < frame;
  });
  // The result of the walk is not used; a read error shows as the newest message and turns the
  // answer into false.
  return found && !globalErrorChain.newestIsError();
}

void readMotionFrameNumbers(const char* path, BtDArray<int>& numbers) {
  numbers.clear();
  if (path == nullptr) return;
  BtCompIFStream in;
  int fileType = 0;
  if (!openProbed(in, path, fileType)) return;
  // The numbers gather here first, so that the caller's array stays empty when the walk fails
  // halfway.
  std::vector<int> collected;
  std::int64_t stated = 0;
  bool negative = false;
  const bool ok = visitFrameNumbers(in, fileType, stated, [&](int number) {
    collected.push_back(number);
    return true;
  });
  // visitFrameNumbers does not treat a negative count as a failure, so it is caught here. If the
  // counts could not be read, stated is still 0 and no second message is added.
  if (stated < 0) {
    pushGlobalErrorf("Invalid number of frames (%d) in the motion.", static_cast<int>(stated));
    negative = true;
  }
  if (!ok || negative) return;
  numbers.resize(static_cast<int>(collected.size()));
  for (int i = 0; i < numbers.count(); ++i) numbers[i] = collected[i];
}

// --- Prediction file
// -------------------------------------------------------------------------------

namespace {

// The one frame of a prediction file; values until a value line cannot be
// read. Only a value line that reads but carries the wrong id is an error.
bool readPredictionFrame(BaFrame& frame, std::istream& is) {
  frame.clear();
  // The header check stops right behind the version number, so its line end is still unread and
  // counts as one of the 19 characters. That leaves the last blank of the prefix in the stream,
  // which the extraction of the number passes over as white space.
  is.ignore(kSkippedPrefix);
  int number = 0;
  if (!(is >> number)) {
    pushGlobalError("Error reading file.");
    return false;
  }
  if (number < kBaMinFileFrame || number > kBaMaxFileFrame) {
    pushGlobalErrorf("Invalid frame id %d.", number);
    return false;
  }
  frame.frame = number;
  // The first skip accepts the end of the input and the second does not, so a file that stops
  // after the frame number fails here.
  if (!skipRestOfLine(is, kPredictionLineLimit) || !skipWholeLine(is, kPredictionLineLimit)) {
    pushGlobalError("Unexpected end of file encountered.");
    return false;
  }
  std::vector<float> values;
  for (int id = 1;; ++id) {
    float value = 0.0f;
    int readId = 0;
    // Ends the list without a message of its own. Lines "0.5 1", "0.7 2" and then "end" give two
    // values, while "0.5 1" followed by "0.7 3" reaches the id check below and is an error.
    if (!readFloatWord(is, value) || !(is >> readId)) break;
    if (readId != id) {
      pushGlobalErrorf("Invalid id for system variable %d.", id);
      if (id == 1) {
        pushGlobalError("Unable to read first system variable.");
      } else {
        pushGlobalErrorf("Unable to the read system variable after system variable id %d.", id - 1);
      }
      return false;
    }
    // Stored before the rest of the line is skipped, so the value counts even if that skip fails.
    values.push_back(value);
    if (!skipRestOfLine(is, kPredictionLineLimit)) break;
  }
  // A file without value lines is accepted and gives a frame with zero values.
  frame.setValueCount(static_cast<int>(values.size()));
  for (int i = 0; i < frame.valueCount(); ++i) frame.values[i].value = values[i];
  return true;
}

}  // namespace

bool readPredictionStream(BaMotion& motion, std::istream& is) {
  motion.clear();
  // The call without a file type selects the prediction header check; the overload with one checks
  // motion headers.
  if (!checkSysVarFileHeader(is, nullptr)) {
    pushGlobalError("Unable to validate datafile header.");
    pushGlobalError("Not a valid Kel System Variable Prediction File.");
    return false;
  }
  auto frame = std::make_unique<BaFrame>();
  if (!readPredictionFrame(*frame, is)) {
    pushGlobalError("Unable to read frame.");
    return false;
  }
  // Taken now, because the pointer is null once the frame has been moved into the vector.
  const int values = frame->valueCount();
  std::vector<std::unique_ptr<BaFrame>> frames;
  frames.push_back(std::move(frame));
  motion.adoptFrames(frames);
  motion.setVariableCount(values);
  return true;
}

void loadPrediction(BaMotion& motion, const char* path) {
  motion.clear();
  BtCompIFStream in;
  if (!openForReading(in, path, false)) return;
  const bool read = readPredictionStream(motion, in);
  // If read is false, the messages are already complete and the motion is already empty, so only a
  // read that seemed to succeed needs this.
  if (read && globalErrorChain.newestIsError()) {  // a failing decompressor
    motion.clear();
    pushGlobalError("Unable to read frame.");
  }
}

bool probePredictionFile(const char* path) {
  BtCompIFStream in;
  if (!openForReading(in, path, false)) return false;
  const bool ok = checkSysVarFileHeader(in, nullptr);
  drainIfCompressed(in);
  return ok;
}
