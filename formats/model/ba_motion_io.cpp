/*
 * Supplies the rules that motion readers and writers have in common, so that a file that passes
 * the writer's checks fits what the readers accept. A reader asks BaFrameSelection about each file
 * position, gives the frames it takes to BaFrameCollector, which enforces increasing numbers, and
 * moves them into the motion in one go at the end. Writers run checkMotionWritable over the whole
 * motion before their first byte. The line helpers at the end report only through their result and
 * the stream state, leaving the messages to their callers.
 */
#include "formats/model/ba_motion_io.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "formats/model/ba_motion_binary.h"
#include "toolkit/core/bt_tag_reader.h"

// --- Decimation -----------------------------------------------------------------------------

BaFrameSelection::BaFrameSelection(float skipFraction) {
  // NaN needs its own test because every ordered comparison with it is false. Capping keep at 1
  // makes successive targets differ by at least one, so takes() never has to accept a position
  // twice.
  const float keep = 1.0f - skipFraction;
  keep_ = std::isnan(keep) || keep > 1.0f ? 1.0 : static_cast<double>(keep);
}

// The target moves only on an exact match. If the caller left out the position that is due, no
// later one would match, so skipped frames must be asked about too.
bool BaFrameSelection::takes(std::int64_t position) {
  if (position != next_) return false;
  ++m_;
  // Handled apart to avoid dividing by zero or stepping backwards; the new target is a position no
  // file reaches.
  if (keep_ <= 0.0) {
    next_ = std::numeric_limits<std::int64_t>::max();
  } else {
    // With skipFraction 0.25, keep is 0.75 and m = 1, 2, 3, 4, 5 gives 1, 3, 4, 5, 7. Together
    // with position 0, this drops positions 2 and 6, one frame in four.
    const double next = std::floor(static_cast<double>(m_) / keep_ + 0.5);
    // Converting a double that does not fit into the integer is undefined, so the bound stays a
    // little below the largest 64-bit value.
    next_ =
        next < 9.0e18 ? static_cast<std::int64_t>(next) : std::numeric_limits<std::int64_t>::max();
  }
  return true;
}

// --- Stored frames --------------------------------------------------------------------------

bool BaFrameCollector::store(std::unique_ptr<BaFrame> frame) {
  // Only the last stored frame is compared, so numbers of frames skipped by decimation play no
  // part. A refused frame is destroyed with its pointer.
  if (!frames_.empty()) {
    const int previous = frames_.back()->frame;
    if (frame->frame == previous) {
      pushGlobalErrorf("Duplicate frame #%d in file.", frame->frame);
      return false;
    }
    if (frame->frame < previous) {
      pushGlobalErrorf("Frame %d comes after frame %d.", frame->frame, previous);
      return false;
    }
  }
  frames_.push_back(std::move(frame));
  return true;
}

void BaFrameCollector::reportReadFailure() const {
  if (frames_.empty()) {
    pushGlobalError("Unable to read first frame.");
  } else {
    // In a decimated read, this names the last frame kept, which may lie several frames before the
    // failure.
    pushGlobalErrorf("Unable to read frame.  Last successfully read frame was %d.",
                     frames_.back()->frame);
  }
}

bool BaFrameCollector::canceled() const {
  // The empty test is needed because 0 % 20 is 0 too. The answer depends on the current count
  // alone, so ask once, right after store().
  return !frames_.empty() && frames_.size() % 20 == 0 && checkCanceled();
}

void BaFrameCollector::moveInto(BaMotion& motion) { motion.adoptFrames(frames_); }

// --- Writability -----------------------------------------------------------------------------

namespace {

// The text must not be null; callers test isNull() first.
bool hasLineEnd(const char* text) { return std::strpbrk(text, "\n\r") != nullptr; }

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool trimmed(const BtStr& text) {
  const int n = text.length();
  // The length test comes first so that an empty text is not indexed; empty counts as trimmed.
  return n == 0 || (!isBlank(text[0]) && !isBlank(text[n - 1]));
}

// The first tag of the list that fails the test, or null.
const BaTagEntry* firstTagFailing(const BaTagList* tags,
                                  bool (*writable)(const BtStr&, const BtStr&)) {
  const BaTagEntry* failing = nullptr;
  if (tags == nullptr) return nullptr;
  tags->forEach([&](const BaTagEntry& entry) {
    // The walk goes on after a hit, so this guard is what keeps the first failing tag. The pointer
    // refers into the list and is good only as long as the list is unchanged.
    if (failing == nullptr && !writable(entry.key, entry.value)) failing = &entry;
  });
  return failing;
}

bool binaryTagWritable(const BtStr& key, const BtStr& value) {
  return !key.isNull() && !value.isNull();
}

bool checkFrame(const BaFrame& frame, int variableCount, int fileType, ErrorChain* chain) {
  // The text reader takes exactly variableCount value lines per frame, so a frame with more or
  // fewer would shift everything behind it.
  if (frame.valueCount() != variableCount) {
    pushErrorf(chain, "Frame %d holds %d values, but the motion has %d system variables.",
               frame.frame, frame.valueCount(), variableCount);
    return false;
  }
  if (frame.hasMasterTimecode() && !timecodeWritable(frame.masterTimecode)) {
    pushErrorf(chain, "Frame %d has an invalid timecode.", frame.frame);
    return false;
  }
  if (fileType == kBaTextFile) {
    const BaTagEntry* bad = firstTagFailing(frame.tags.get(), frameTagTextWritable);
    if (bad != nullptr) {
      pushErrorf(chain, "Frame %d has the tag \"%s\", which a text motion file cannot hold.",
                 frame.frame, bad->key.isNull() ? "" : bad->key.c_str());
      return false;
    }
    return true;
  }
  // Null keys and values are ruled out before the tag bytes are counted below.
  if (firstTagFailing(frame.tags.get(), binaryTagWritable) != nullptr) {
    pushErrorf(chain, "Frame %d has a tag with a null key or value.", frame.frame);
    return false;
  }
  const int count = frame.tags ? frame.tags->count() : 0;
  if (count > kBaMaxBinaryTags) {
    pushErrorf(chain, "Frame %d has %d tags; a binary motion file holds at most 255.", frame.frame,
               count);
    return false;
  }
  const std::int64_t bytes = binaryTagBytes(frame);
  if (bytes > kBaMaxBinaryTagBytes) {
    pushErrorf(chain,
               "The tags of frame %d take %lld bytes; a binary motion file holds at most 65534.",
               frame.frame, static_cast<long long>(bytes));
    return false;
  }
  return true;
}

void warnAboutNumbers(const BaMotion& motion, ErrorChain* chain) {
  bool warnedRange = false;
  bool warnedOrder = false;
  for (int i = 0; i < motion.frameCount(); ++i) {
    const int number = motion.frameAt(i).frame;
    if (!warnedRange && (number < kBaMinFileFrame || number > kBaMaxFileFrame)) {
      pushWarningf(chain,
                   "Frame %d lies outside the frame numbers 1 to 10000000 that motion files "
                   "hold; the file will not read back.",
                   number);
      warnedRange = true;
    }
    // Each kind of warning appears once. Numbers 5, 5, 3 give one order warning, for the second 5.
    if (!warnedOrder && i > 0 && number <= motion.frameAt(i - 1).frame) {
      pushWarningf(chain, "Frame %d does not come after frame %d; the file will not read back.",
                   number, motion.frameAt(i - 1).frame);
      warnedOrder = true;
    }
  }
}

}  // namespace

bool checkMotionWritable(const BaMotion& motion, int fileType, ErrorChain* chain, bool warn) {
  if (chain == nullptr) chain = &globalErrorChain;
  if (motion.variableCount() < 0) {
    pushErrorf(chain, "Invalid number of variables (%d) in the motion.", motion.variableCount());
    return false;
  }
  for (const auto& [key, value] : motion.tags()) {
    if (!motionTagWritable(key, value)) {
      pushErrorf(chain, "The motion tag \"%s\" cannot be written to a motion file.", key.c_str());
      return false;
    }
  }
  for (int i = 0; i < motion.frameCount(); ++i) {
    if (!checkFrame(motion.frameAt(i), motion.variableCount(), fileType, chain)) return false;
  }
  // One record size applies to the whole motion, so it is checked once, after the frames have
  // passed.
  if (fileType == kBaBinaryFile) {
    const std::int64_t recordSize = binaryRecordSize(motion);
    if (recordSize > kBaMaxBinaryRecordSize) {
      pushErrorf(chain,
                 "The frame records of the motion would take %lld bytes each, more than a "
                 "binary motion file holds.",
                 static_cast<long long>(recordSize));
      return false;
    }
  }
  // Comes last, so a refused motion gets its error without warnings beside it.
  if (warn) warnAboutNumbers(motion, chain);
  return true;
}

bool motionTagWritable(const BtStr& key, const BtStr& value) {
  if (key.isNull() || value.isNull() || key.length() == 0) return false;
  if (!trimmed(key) || !trimmed(value)) return false;
  if (key[0] == '#' || std::strpbrk(key.c_str(), ":\n\r") != nullptr) return false;
  if (hasLineEnd(value.c_str())) return false;
  // The length test guards the index. A backslash inside the value is fine; only one at its end is
  // refused.
  return value.length() == 0 || value[value.length() - 1] != '\\';
}

bool frameTagTextWritable(const BtStr& key, const BtStr& value) {
  if (key.isNull() || value.isNull() || key.length() == 0) return false;
  // Blanks are refused in the key only: "head pos" fails as a key but passes as a value, and so
  // does an empty value.
  if (key[0] == '"' || std::strpbrk(key.c_str(), " \t\n\r") != nullptr) return false;
  return !hasLineEnd(value.c_str());
}

bool timecodeWritable(BtPackedTimecode tc) {
  BtTimecode fields;
  BtUnpackTimecode(tc, fields);
  return fields.hour >= 0 && fields.hour <= 23 && fields.minute >= 0 && fields.minute <= 59 &&
         fields.second >= 0 && fields.second <= 59 && fields.frame >= 0 &&
         fields.frame <= kBtTimecodeMaxFrame && fields.rate >= 0 &&
         fields.rate <= kBtTimecodeMaxRate;
}

// --- Motion tags -------------------------------------------------------------------------------

bool readMotionTags(std::istream& is, BaMotion::TagMap& tags) {
  tags.clear();
  for (;;) {
    BtStr tag;
    BtStr value;
    if (!readTag(is, tag, value, nullptr, &globalErrorChain)) {
      tags.clear();
      return false;
    }
    // A null tag marks the end of the input, not an error.
    if (tag.isNull()) return true;
    // A missing value is stored as an empty string, because motionTagWritable refuses null values
    // and the motion could not be saved again.
    tags[tag] = value.isNull() ? BtStr("") : value;
  }
}

// --- Line helpers --------------------------------------------------------------------------------

bool readFloatWord(std::istream& is, float& out) {
  BtStr word;
  is >> word;
  if (is.fail() || word.isNull() || word.length() == 0) {
    is.setstate(std::ios_base::failbit);
    return false;
  }
  const char* text = word.c_str();
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(text, &end);
  // The whole word must convert: "1.5x" is refused, where extracting a float directly would take
  // 1.5 and leave the x behind. A word too large for a float, such as "1e50", becomes infinity and
  // passes.
  if (end == text || *end != '\0') {
    is.setstate(std::ios_base::failbit);
    return false;
  }
  out = value;
  return true;
}

bool skipRestOfLine(std::istream& is, std::streamsize limit) {
  if (is.fail()) return false;
  // Tested before ignore(), which would set failbit on a stream already at its end and turn a last
  // line without a line end into a failure.
  if (is.eof()) return true;
  is.ignore(limit, '\n');
  return !is.fail();
}

bool skipWholeLine(std::istream& is, std::streamsize limit) {
  // Peeking tells a missing line from an empty one: a lone line end still counts as a line.
  if (is.fail() || is.peek() == std::char_traits<char>::eof()) return false;
  is.ignore(limit > 0 ? limit : std::numeric_limits<std::streamsize>::max(), '\n');
  return !is.fail();
}
