/*
 * Writes and reads the text form of a motion and handles the headers of text, binary and
 * prediction files. A text file is a header, the two counts, the frames and then motion tags up to
 * the end of the input. Frames carry no length, so readFrameText, skipFrameText and
 * readFrameNumberText must each consume the same lines: frame line, tag line, one line per
 * variable. A change to writeFrameText has to be followed in all three. Errors are pushed
 * innermost first, and the callers add the more general message.
 */
#include "formats/model/ba_motion_text.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <vector>

#include "formats/model/ba_motion_io.h"

const char* const kBaMotionTextMagic = "Kel System Variable File";
const char* const kBaMotionBinaryMagic = "Kel System Variable File Binary";
const char* const kBaMotionPredictionMagic = "Kel System Variable Prediction File";

namespace {

constexpr int kHeaderLineLimit = 80;
constexpr int kRestOfLineLimit = 80;
constexpr int kSkippedPrefix = 19;  // " Results for frame "
constexpr std::streamsize kUnlimited = std::numeric_limits<std::streamsize>::max();

bool versionAccepted(float version) {
  // Only the integer part counts: against an application version of 1.x, a file of version 1.73
  // passes and one of 2.00 does not.
  if (std::floor(version) == std::floor(kBaMotionFileVersion)) return true;
  pushGlobalErrorf("Unsupported datafile version %.2f.  Application uses version %.2f.",
                   static_cast<double>(version), static_cast<double>(kBaMotionFileVersion));
  return false;
}

// The first header line, at most 80 characters; false (with its message)
// when it cannot be read.
bool readHeaderLine(std::istream& is, char (&line)[kHeaderLineLimit + 2]) {
  line[0] = '\0';
  // The size includes the terminating null, so up to 80 characters fit. A longer line sets failbit
  // and is reported as a read error, not as a wrong id.
  is.getline(line, kHeaderLineLimit + 1);
  if (is.fail()) {
    pushGlobalError("Error reading file.");
    return false;
  }
  return true;
}

// 'v' (not compared) and the version number.
bool readVersion(std::istream& is, float& version) {
  // The line end behind the number stays unread, and each caller has to allow for it.
  is.get();
  is >> version;
  if (is.fail()) {
    pushGlobalError("Unable to read datafile version number.");
    return false;
  }
  return true;
}

}  // namespace

// --- Header -------------------------------------------------------------------------------------

bool writeSysVarFileHeader(std::ostream& os, int fileType, ErrorChain* chain) {
  if (chain == nullptr) chain = &globalErrorChain;
  os << (fileType == kBaTextFile ? kBaMotionTextMagic : kBaMotionBinaryMagic) << '\n';
  if (!os) {
    pushError(chain, "Unable to write data file id.");
    return false;
  }
  const std::streamsize precision = os.precision();
  // Both flags stay set on the stream after this call, unlike the precision. The left adjustment
  // shapes the padding of the frames written later; writeFrameText clears the fixed notation
  // itself for its values.
  os.setf(std::ios_base::fixed, std::ios_base::floatfield);
  os.setf(std::ios_base::left, std::ios_base::adjustfield);
  os << 'v' << std::setprecision(2) << kBaMotionFileVersion << '\n';
  os.precision(precision);
  if (!os) {
    pushError(chain, "Unable to write data file version.");
    return false;
  }
  return true;
}

bool checkSysVarFileHeader(std::istream& is, float* version, int* fileType) {
  // Cleared first, so that a caller sees 0 after any failure; version is left untouched in that
  // case.
  if (fileType != nullptr) *fileType = 0;
  char line[kHeaderLineLimit + 2];
  if (!readHeaderLine(is, line)) return false;
  int type = 0;
  // Whole lines are compared because the text id is the beginning of the binary id; a prefix test
  // for text would accept binary files too.
  if (std::strcmp(line, kBaMotionBinaryMagic) == 0) {
    type = kBaBinaryFile;
  } else if (std::strcmp(line, kBaMotionTextMagic) == 0) {
    type = kBaTextFile;
  } else {
    pushGlobalError("Invalid datafile header id.");
    return false;
  }
  float fileVersion = 0.0f;
  if (!readVersion(is, fileVersion)) return false;
  // Text bodies start with a number whose extraction skips white space, but binary data would be
  // read one byte off if the line end stayed.
  if (type == kBaBinaryFile) {
    is.get();  // the line end before the binary blocks
    if (is.fail()) {
      pushGlobalError("Unable to read datafile version number.");
      return false;
    }
  }
  if (!versionAccepted(fileVersion)) return false;
  if (version != nullptr) *version = fileVersion;
  if (fileType != nullptr) *fileType = type;
  return true;
}

bool checkSysVarFileHeader(std::istream& is, float* version) {
  char line[kHeaderLineLimit + 2];
  if (!readHeaderLine(is, line)) return false;
  // Only the beginning is compared, so the line may go on after the id.
  if (std::strncmp(line, kBaMotionPredictionMagic, std::strlen(kBaMotionPredictionMagic)) != 0) {
    pushGlobalError("Invalid datafile header id.");
    return false;
  }
  float fileVersion = 0.0f;
  if (!readVersion(is, fileVersion) || !versionAccepted(fileVersion)) return false;
  if (version != nullptr) *version = fileVersion;
  return true;
}

// --- Writing -----------------------------------------------------------------------------------

bool writeFrameText(const BaFrame& frame, std::ostream& os, ErrorChain* chain) {
  if (chain == nullptr) chain = &globalErrorChain;
  // The width is a minimum, so numbers above 9999 are written in full. After the header's left
  // adjustment, the blanks follow the number, and readFrameText trims them away.
  os << " Results for frame " << std::setw(4) << frame.frame;
  if (!os) {
    pushError(chain, "Unable to write frame number.");
    return false;
  }
  if (frame.hasMasterTimecode()) os << ' ' << BtPackedTimecodeToString(frame.masterTimecode, false);
  os << '\n';
  if (!os) {
    pushError(chain, frame.hasMasterTimecode() ? "Unable to write timecode."
                                               : "Unable to write frame number.");
    return false;
  }
  // A tag line is written even for a frame without tags, because the readers always take one line
  // here.
  if (frame.tags) {
    os << frame.tags->toString(true) << '\n';
  } else {
    os << kBaNoTagsLine << '\n';
  }
  if (!os) {
    pushError(chain, "Unable to write system variable header.");
    return false;
  }
  // Values in general notation whatever the stream's setting; the padding
  // follows the stream's adjustment.
  const std::ios_base::fmtflags flags = os.flags();
  const std::streamsize precision = os.precision();
  os.unsetf(std::ios_base::floatfield);
  // At most 8 significant digits are written: 0.5 stays "0.5" and 123456.789 becomes "123456.79".
  os.precision(8);
  bool ok = true;
  for (int i = 0; ok && i < frame.valueCount(); ++i) {
    os << "    " << std::setw(9) << frame.value(i);
    if (!os) {
      pushError(chain, "Unable to write system variable value.");
      ok = false;
      break;
    }
    // Ids count from 1 while the values are indexed from 0; the readers refuse a line whose id is
    // out of step.
    os << ' ' << std::setw(3) << i + 1 << '\n';
    if (!os) {
      pushError(chain, "Unable to write system variable id.");
      ok = false;
    }
  }
  // Reached after a failed write too, so the stream always gets its own formatting back.
  os.flags(flags);
  os.precision(precision);
  if (!ok) pushError(chain, "Unable to write system variable.");
  return ok;
}

bool writeMotionText(const BaMotion& motion, std::ostream& os, ErrorChain* chain) {
  if (chain == nullptr) chain = &globalErrorChain;
  // Runs before the first body byte, so a motion that does not fit leaves the body unwritten. It
  // also issues the frame number warnings.
  if (!checkMotionWritable(motion, kBaTextFile, chain, true)) return false;
  os << motion.frameCount() << '\n';
  if (!os) {
    pushError(chain, "Unable to write number of frames.");
    return false;
  }
  os << motion.variableCount() << '\n';
  if (!os) {
    pushError(chain, "Unable to write number of system variables.");
    return false;
  }
  for (int i = 0; i < motion.frameCount(); ++i) {
    if (!writeFrameText(motion.frameAt(i), os, chain) || !os) {
      pushError(chain, "Unable to write frame.");
      return false;
    }
  }
  // Tags go last and have no count, since the reader takes everything after the last frame as
  // tags.
  for (const auto& [key, value] : motion.tags()) os << key << ": " << value << '\n';
  if (!os) {
    pushError(chain, "Unable to write motion tags.");
    return false;
  }
  return true;
}

// --- Reading ------------------------------------------------------------------------------------

namespace {

void pushValueFailure(int id) {
  // The first variable has no predecessor to name.
  if (id == 1) {
    pushGlobalError("Unable to read first system variable.");
  } else {
    pushGlobalErrorf("Unable to the read system variable after system variable id %d.", id - 1);
  }
}

// One value line: the value, the id that must be `id`, the rest of the line.
// With endOfInput given, running into the end of the input is reported there
// instead of as an error.
bool readValueLine(std::istream& is, int id, float& value, bool* endOfInput) {
  const auto failed = [&](const char* message) {
    // A word cut off by the end of the input lands here as well. A wrong id does not go through
    // this helper, so it remains an error even on the last line.
    if (endOfInput != nullptr && is.eof()) {
      *endOfInput = true;
      return false;
    }
    pushGlobalError(message);
    pushValueFailure(id);
    return false;
  };
  if (!readFloatWord(is, value)) return failed("Error reading file");
  int readId = 0;
  if (!(is >> readId)) return failed("Error reading file");
  if (readId != id) {
    pushGlobalErrorf("Invalid id for system variable %d.", id);
    pushValueFailure(id);
    return false;
  }
  if (!skipRestOfLine(is, kRestOfLineLimit)) return failed("Error reading file");
  return true;
}

// The frame line up to its number; false with "Error reading file." or
// "Invalid frame id %d.".
bool readFrameNumberLine(std::istream& is, int& number, bool checkRange) {
  // The prefix is dropped unchecked, so the stream must stand at the start of the line. From "
  // Results for frame 12" the 19 characters leave "12".
  is.ignore(kSkippedPrefix);
  if (!(is >> number)) {
    pushGlobalError("Error reading file.");
    return false;
  }
  if (checkRange && (number < kBaMinFileFrame || number > kBaMaxFileFrame)) {
    pushGlobalErrorf("Invalid frame id %d.", number);
    return false;
  }
  return true;
}

}  // namespace

bool readFrameText(BaFrame& frame, std::istream& is, int variableCount) {
  frame.clear();
  int number = 0;
  if (!readFrameNumberLine(is, number, true)) return false;
  frame.frame = number;

  BtStr rest;
  rest.readLine(is);
  // This is whatever follows the number on its line. Padding alone trims to nothing and means that
  // the frame has no timecode; any other text must convert.
  if (!rest.isNull()) {
    rest.trimLeft();
    rest.trimRight();
    if (rest.length() > 0) {
      BtPackedTimecode tc = 0;
      if (!BtPackedTimecodeFromString(rest.c_str(), tc, false)) {
        pushGlobalErrorf("Unable to convert \"%s\" to timecode.", rest.c_str());
        return false;
      }
      frame.masterTimecode = tc;
      frame.noTimecode = 0;
    }
  }

  BtStr tagLine;
  tagLine.readLine(is);
  if (tagLine.isNull()) {
    pushGlobalError("Unexpected end of file encountered.");
    frame.clear();
    return false;
  }
  // The parsed list goes straight into the frame, so a failure clears the frame again.
  if (!BaTagList::fromString(tagLine, frame.tags, true, &globalErrorChain)) {
    frame.clear();
    return false;
  }

  // Values grow with the lines actually read, not with the stated count.
  std::vector<float> values;
  for (int id = 1; id <= variableCount; ++id) {
    float value = 0.0f;
    if (!readValueLine(is, id, value, nullptr)) {
      frame.clear();
      return false;
    }
    values.push_back(value);
  }
  // The count must not be negative; readMotionText refuses such files before the first frame.
  frame.setValueCount(variableCount);
  for (int i = 0; i < variableCount; ++i) frame.values[i].value = values[i];
  return true;
}

BaSkipResult skipFrameText(std::istream& is, int variableCount) {
  const auto failure = [&]() {
    // Lets a file that ends inside a skipped frame count as ended, not as damaged.
    return is.eof() ? BaSkipResult::kEndOfInput : BaSkipResult::kFailed;
  };
  is.ignore(kSkippedPrefix);
  int number = 0;
  if (!(is >> number)) {
    if (is.eof()) return BaSkipResult::kEndOfInput;
    pushGlobalError("Error reading file.");
    return BaSkipResult::kFailed;
  }
  // No limit here: a remainder left behind would be taken for the tag line.
  if (!skipRestOfLine(is, kUnlimited)) return failure();
  BtStr tagLine;
  tagLine.readLine(is);
  if (tagLine.isNull()) return BaSkipResult::kEndOfInput;
  for (int id = 1; id <= variableCount; ++id) {
    float value = 0.0f;
    bool endOfInput = false;
    if (!readValueLine(is, id, value, &endOfInput)) {
      return endOfInput ? BaSkipResult::kEndOfInput : BaSkipResult::kFailed;
    }
  }
  return BaSkipResult::kSkipped;
}

bool readMotionTextCounts(std::istream& is, int* frames, int* variables) {
  int frameCount = 0;
  int variableCount = 0;
  if (!(is >> frameCount)) {
    pushGlobalError("Unable to read number of frames.");
    return false;
  }
  if (!(is >> variableCount)) {
    pushGlobalError("Unable to read number of variables.");
    return false;
  }
  // Leaves the stream at the start of the first frame line, where the fixed prefix is counted
  // from. The result does not matter, since a file without frames may end here.
  skipRestOfLine(is, kRestOfLineLimit);
  if (frames != nullptr) *frames = frameCount;
  if (variables != nullptr) *variables = variableCount;
  return true;
}

bool readMotionText(BaMotion& motion, std::istream& is, float skipFraction) {
  motion.clear();
  int frameCount = 0;
  int variableCount = 0;
  if (!readMotionTextCounts(is, &frameCount, &variableCount)) return false;
  if (frameCount < 0) {
    if (!globalErrorChain.newestIsError()) pushGlobalError("Invalid frame count");
    return false;
  }
  if (variableCount < 0) {
    pushGlobalErrorf("Invalid number of variables (%d) in the motion.", variableCount);
    return false;
  }
  motion.setVariableCount(variableCount);

  BaFrameSelection selection(skipFraction);
  BaFrameCollector collector;
  bool endedEarly = false;
  // The stated count is only an upper bound when frames are skipped, because the input may end
  // sooner.
  for (std::int64_t position = 0; position < frameCount && !endedEarly; ++position) {
    if (selection.takes(position)) {
      auto frame = std::make_unique<BaFrame>();
      if (!readFrameText(*frame, is, variableCount)) {
        // The cause is already on the chain; this adds how far the read got.
        collector.reportReadFailure();
        motion.clear();
        return false;
      }
      // The order matters: the frame has to be stored before canceled() looks at the count.
      if (!collector.store(std::move(frame)) || collector.canceled()) {
        motion.clear();
        return false;
      }
      continue;
    }
    switch (skipFrameText(is, variableCount)) {
      case BaSkipResult::kSkipped:
        break;
      case BaSkipResult::kEndOfInput:
        // The frames so far are kept. With half the frames skipped and a file that ends after
        // position 50, position 51 is a skipped one, and the 26 frames at 0, 2, ... 50 are loaded.
        // Had the end met a position to be taken, the read would have failed.
        endedEarly = true;
        break;
      case BaSkipResult::kFailed:
        pushGlobalError("Unable to skip frame.");
        motion.clear();
        return false;
    }
  }
  // The frames move before the tags are read, so a tag error has to empty the motion again.
  collector.moveInto(motion);
  motion.stripeAllTimecodeFractions();

  BaMotion::TagMap tags;
  // After an early end nothing is left to read, and the motion gets an empty tag map.
  if (!endedEarly && !readMotionTags(is, tags)) {
    motion.setTags(BaMotion::TagMap());
    motion.clear();
    return false;
  }
  motion.setTags(tags);
  return true;
}

int readFrameNumberText(std::istream& is, int variableCount) {
  is.ignore(kSkippedPrefix);
  int number = 0;
  if (!(is >> number)) {
    pushGlobalError("Unable to read frame number.");
    // Zero is also returned for a frame numbered 0, as no range is checked here; callers look at
    // the chain to tell them apart.
    return 0;
  }
  // The frame and tag lines are passed over whole: a tag line can be long.
  bool ok = skipRestOfLine(is, kUnlimited) && skipWholeLine(is, 0);
  // Value lines are counted but not parsed, so wrong ids or malformed values go unnoticed and the
  // walk over the frame numbers stays cheap.
  for (int id = 1; ok && id <= variableCount; ++id) ok = skipWholeLine(is, kRestOfLineLimit);
  if (!ok) {
    pushGlobalError("File read error.");
    return 0;
  }
  return number;
}
