/*
 * Builds, copies and tags a motion, and spreads sub-frame fractions over its timecodes. Each frame
 * is a separate heap object owned through the frame array, so inserting one moves pointers and
 * never the frames themselves. The variable count is stored beside the frames, and the methods
 * that resize or select values update both together. Striping works on one stream at a time: a
 * first pass measures the average run of equal timecodes, and a second writes the fractions back
 * through each frame's timecode setter.
 */
#include "formats/model/ba_motion.h"

#include <ostream>
#include <utility>

#include "formats/model/ba_motion_text.h"
#include "toolkit/core/bt_timecode.h"

const char* const kBaFrameRateTag = "FRAME_RATE";
const char* const kBaTimecodeRateTag = "TIMECODE_RATE";

// --- Construction -------------------------------------------------------------------

BaMotion::BaMotion(int variableCount, int frameCount) {
  variableCount_ = variableCount < 0 ? 0 : variableCount;
  if (frameCount <= 0) return;
  frames_.resize(frameCount);
  for (int i = 0; i < frameCount; ++i) {
    frames_[i] = std::make_unique<BaFrame>(i + 1, variableCount_);
  }
}

BaMotion::BaMotion(const BaAnalysedFrame& analysed) {
  auto frame = std::make_unique<BaFrame>();
  frame->setValuesFromResults(analysed.results);
  // Read the count before the move below, which leaves the local pointer null.
  variableCount_ = frame->valueCount();
  frames_.resize(1);
  frames_[0] = std::move(frame);
}

BaMotion::BaMotion(const BaMotion& other) { *this = other; }

// Deep copy: every frame is cloned. The self-check is needed because clear() would destroy the
// source frames before they are copied.
BaMotion& BaMotion::operator=(const BaMotion& other) {
  if (this == &other) return *this;
  clear();
  variableCount_ = other.variableCount_;
  fileType_ = other.fileType_;
  tags_ = other.tags_;
  if (other.frameCount() > 0) {
    frames_.resize(other.frameCount());
    for (int i = 0; i < other.frameCount(); ++i) {
      frames_[i] = std::make_unique<BaFrame>(other.frameAt(i));
    }
  }
  return *this;
}

// --- Frames -------------------------------------------------------------------------------

void BaMotion::clear() {
  frames_.clear();
  variableCount_ = 0;
}

// Expects index in 0..count. Pointers shift from the back so that none is overwritten: with 3
// frames and index 1, slot 2 goes to 3, then 1 to 2, and slot 1 takes the new frame.
void BaMotion::insertAt(int index, std::unique_ptr<BaFrame> frame) {
  const int oldCount = frames_.count();
  frames_.resize(oldCount + 1);  // the new slot is null
  for (int i = oldCount; i > index; --i) frames_[i] = std::move(frames_[i - 1]);
  frames_[index] = std::move(frame);
}

BaFrame* BaMotion::insertFrame(const BaFrame& frame) {
  auto copy = std::make_unique<BaFrame>(frame);
  BaFrame* stored = copy.get();
  // Must be tested before the insertion, while an empty motion can still be recognised.
  if (frames_.isEmpty()) variableCount_ = frame.valueCount();
  insertAt(upperBound(frame.frame), std::move(copy));
  return stored;
}

void BaMotion::setVariableCount(int n) {
  if (n < 0) n = 0;
  for (int i = 0; i < frameCount(); ++i) frames_[i]->setValueCount(n);
  variableCount_ = n;
}

void BaMotion::selectVariables(const BtDArray<int>& ids) {
  for (int i = 0; i < frameCount(); ++i) frames_[i]->selectValues(ids);
  // Ids out of range still yield a value of 0.0, so each frame ends up with exactly this many
  // values.
  variableCount_ = ids.count();
}

bool BaMotion::validate() const {
  for (int i = 0; i < frameCount(); ++i) frames_[i]->isValid();
  return true;
}

// Takes ownership and leaves the caller's vector empty; an empty vector leaves the motion without
// frames.
void BaMotion::adoptFrames(std::vector<std::unique_ptr<BaFrame>>& frames) {
  frames_.clear();
  if (frames.empty()) return;
  frames_.resize(static_cast<int>(frames.size()));
  for (int i = 0; i < frames_.count(); ++i) frames_[i] = std::move(frames[i]);
  frames.clear();
}

std::uint64_t BaMotion::estimatedBytes(int variables, int frames) {
  // Same size per frame as bytesPerFrame(), since (v + 7) * 4 = 4v + 28; 10 variables and 100
  // frames give 6800. Widening first keeps the product out of 32-bit arithmetic.
  const std::int64_t bytes = (static_cast<std::int64_t>(variables) + 7) * 4 * frames;
  return bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes);
}

// --- Motion tags ---------------------------------------------------------------------

BtStr BaMotion::tag(const BtStr& key) const {
  if (key.isNull()) return BtStr("");
  const auto it = tags_.find(key);
  return it == tags_.end() ? BtStr("") : it->second;
}

void BaMotion::setTag(const BtStr& key, const BtStr& value) {
  if (key.isNull()) return;
  tags_[key] = value;
}

void BaMotion::removeTag(const BtStr& key) {
  if (!key.isNull()) tags_.erase(key);
}

// --- Frame tags and streams ---------------------------------------------------------

std::vector<BtStr> BaMotion::frameTagKeys(bool skipHidden) const {
  // The set both removes duplicates across frames and gives the sorted order.
  std::set<BtStr> keys;
  for (int i = 0; i < frameCount(); ++i) {
    const BaTagList* list = frames_[i]->tags.get();
    if (list == nullptr) continue;
    list->forEach([&](const BaTagEntry& entry) {
      if (entry.key.isNull()) return;
      if (skipHidden && BaTagList::isHiddenKey(entry.key)) return;
      keys.insert(entry.key);
    });
  }
  return std::vector<BtStr>(keys.begin(), keys.end());
}

void BaMotion::removeFrameTag(const BtStr& key) {
  // The null value makes set() remove the entry, and a tag list left empty is dropped.
  for (int i = 0; i < frameCount(); ++i) BaTagList::set(frames_[i]->tags, key, BtStr());
}

void BaMotion::streamNames(std::set<BtStr>& names) const {
  names.insert(BtStr(kBaMasterStream));
  for (int i = 0; i < frameCount(); ++i) frames_[i]->streamNames(names);
}

void BaMotion::writeFramesText(std::ostream& os) const {
  for (int i = 0; i < frameCount(); ++i) {
    writeFrameText(*frames_[i], os, &globalErrorChain);
    os << '\n';
  }
}

// --- Striping of timecode fractions ----------------------------------------------------

namespace {

// Frames share a timecode when hour, minute, second and frame agree: a rate
// given with one frame's timecode and not with the next one's (the text form
// keeps no rate, so it is lost on writing) does not start a new timecode.
bool sameTimecode(BtPackedTimecode a, BtPackedTimecode b) {
  return BtComparePackedTimecodes(a, b) == 0;
}

// How far apart the timecode changes of a stream lie: the number of complete
// runs of equal timecodes and the frames they hold. The first change only
// opens the first measured run (the run before it may be cut off), and the
// run still open at the end is not counted.
struct RunMeasure {
  int spans = 0;
  long long total = 0;
};

RunMeasure measureRuns(const BaMotion& motion, const BtStr& stream) {
  RunMeasure measure;
  // Index of the first frame of the open run, or -1 while no run is open.
  int start = -1;
  bool firstChange = true;
  for (int i = 0; i < motion.frameCount(); ++i) {
    const BaFrame& frame = motion.frameAt(i);
    if (!frameHasTimecode(frame, stream)) {
      // A frame without this timecode closes the open run and counts it, whether or not a change
      // was seen before.
      if (start >= 0) {
        ++measure.spans;
        measure.total += i - start;
        start = -1;
      }
    } else if (start < 0) {
      start = i;
    } else if (!sameTimecode(frame.timecode(stream), motion.frameAt(start).timecode(stream))) {
      // With changes at indexes 2, 6 and 10, the one at 2 only opens a run; those at 6 and 10 add
      // 4 frames each, giving 2 spans and a total of 8.
      if (firstChange) {
        firstChange = false;
      } else {
        ++measure.spans;
        measure.total += i - start;
      }
      start = i;
    }
  }
  return measure;
}

}  // namespace

void BaMotion::stripeTimecodeFractions(const BtStr& stream) {
  const RunMeasure measure = measureRuns(*this, stream);
  // Without a measured run there is no average to divide by, so existing fractions stay.
  if (measure.spans == 0) return;
  // One over the average run length: 8 frames in 2 spans give 0.25. Starting half a step in yields
  // 0.125, 0.375, 0.625, 0.875.
  float increment = 1.0f / (static_cast<float>(measure.total) / static_cast<float>(measure.spans));
  float fraction = 0.5f * increment;
  BtPackedTimecode previous = 0;
  bool first = true;
  for (int i = 0; i < frameCount(); ++i) {
    BaFrame& frame = *frames_[i];
    if (!frameHasTimecode(frame, stream)) continue;
    const BtPackedTimecode tc = frame.timecode(stream);
    // A new timecode carries the remainder over: 1.125 becomes 0.125. The flag is needed because
    // previous holds no real timecode before the first frame.
    if (!first && !sameTimecode(tc, previous)) fraction -= 1.0f;
    first = false;
    // The timecode changed earlier than the step predicted. The step grows by half the shortfall
    // and the fraction restarts just above 0: at -0.375 a step of 0.25 becomes 0.4375.
    if (fraction <= 0.0f) {
      increment -= 0.5f * fraction;
      fraction = 0.01f;
    } else if (fraction >= 1.0f) {
      // The run is longer than predicted, so the step shrinks by half the excess and the fraction
      // is held below 1: at 1.2 the step loses 0.1.
      increment -= (fraction - 1.0f) * 0.5f;
      fraction = 0.99f;
    }
    previous = tc;
    frame.setTimecode(stream, tc, fraction);
    fraction += increment;
  }
}

void BaMotion::stripeAllTimecodeFractions() {
  std::set<BtStr> names;
  streamNames(names);
  for (const BtStr& name : names) stripeTimecodeFractions(name);
}
