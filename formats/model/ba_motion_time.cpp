// BaMotion: rate tags, equality, timecode queries, restripe and lookups by
// frame number.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "formats/model/ba_motion.h"

namespace {

// Rates under a thousandth, zero and negatives count as no rate at all, so a bad tag reads the
// same as a missing one.
constexpr float kMinRate = 0.001f;
constexpr float kMaxRate = 3.4028235e38f;
constexpr float kRateTolerance = 0.0001f;

// On a range failure out may already hold the rejected number, so callers must look at the result
// before using it.
bool validRate(const BaMotion::TagMap& tags, const char* key, float& out) {
  const auto it = tags.find(BtStr(key));
  if (it == tags.end() || it->second.isNull()) return false;
  if (!it->second.toFloat(&out, false)) return false;
  // NaN fails both comparisons and infinity lies above kMaxRate, so neither gets through as a
  // rate.
  return out >= kMinRate && out <= kMaxRate;
}

// Both rates valid and within the tolerance, or both invalid.
bool sameRate(const BaMotion::TagMap& a, const BaMotion::TagMap& b, const char* key) {
  float x = 0.0f;
  float y = 0.0f;
  const bool hasX = validRate(a, key, x);
  const bool hasY = validRate(b, key, y);
  if (hasX != hasY) return false;
  // The tolerance absorbs rounding in the stored text: 29.97 and 29.97003 differ by 0.00003 and
  // match, while 29.97 and 30 do not.
  return !hasX || std::fabs(static_cast<double>(x) - y) <= kRateTolerance;
}

// "%f" keeps six decimals, so a float rate of 29.97 is stored as "29.969999"; sameRate allows for
// that loss.
BtStr rateText(float rate) {
  BtStr text;
  text.format("%f", static_cast<double>(rate));
  return text;
}

}  // namespace

// --- Rates ------------------------------------------------------------------------------

bool BaMotion::frameRate(float& out) const { return validRate(tags_, kBaFrameRateTag, out); }

bool BaMotion::timecodeRate(float& out) const { return validRate(tags_, kBaTimecodeRateTag, out); }

void BaMotion::setFrameRate(float rate) {
  // Zero or a negative rate means "no rate" and drops the tag instead of storing a value that
  // validRate would refuse.
  if (rate <= 0.0f) {
    removeFrameRate();
  } else {
    setTag(kBaFrameRateTag, rateText(rate));
  }
}

// Unlike setFrameRate, this stores zero and negative values too; timecodeRate() then reports no
// valid rate for them.
void BaMotion::setTimecodeRate(float rate) { setTag(kBaTimecodeRateTag, rateText(rate)); }

void BaMotion::removeFrameRate() { removeTag(kBaFrameRateTag); }

void BaMotion::removeTimecodeRate() { removeTag(kBaTimecodeRateTag); }

// Of the motion's tags only the two rates take part; a difference in another motion tag does not
// make motions unequal. The counts are compared first so that frameAt(i) exists on both sides of
// the loop.
bool BaMotion::operator==(const BaMotion& other) const {
  if (frameCount() != other.frameCount() || variableCount_ != other.variableCount_) {
    return false;
  }
  if (!sameRate(tags_, other.tags_, kBaFrameRateTag)) return false;
  if (!sameRate(tags_, other.tags_, kBaTimecodeRateTag)) return false;
  for (int i = 0; i < frameCount(); ++i) {
    if (frameAt(i) != other.frameAt(i)) return false;
  }
  return true;
}

// --- Timecodes over the motion ------------------------------------------------------

bool BaMotion::hasTimecode(const BtStr& stream) const {
  // The master stream lives in a field of the frame, while other streams are tags whose key is the
  // prefix followed by the stream name.
  const bool master = stream == kBaMasterStream;
  const BtStr key = kBaStreamTimecodePrefix + stream;
  for (int i = 0; i < frameCount(); ++i) {
    const BaFrame& frame = frameAt(i);
    if (master ? frame.hasMasterTimecode() : !BaTagList::find(frame.tags.get(), key).isNull()) {
      return true;
    }
  }
  return false;
}

// The two ends are searched separately: first is the earliest frame in motion order at or after
// from, last the latest at or before to. With timecodes 10 to 14 on frames 1 to 5, the limits 11
// and 13 give frames 2 to 4.
BaTimecodeFrameRange BaMotion::frameRangeOfTimecodes(BtPackedTimecode from,
                                                     BtPackedTimecode to) const {
  BaTimecodeFrameRange range;
  bool foundFirst = false;
  bool foundLast = false;
  for (int i = 0; i < frameCount(); ++i) {
    const BaFrame& frame = frameAt(i);
    if (!frame.hasMasterTimecode()) continue;
    if (!foundFirst && BtComparePackedTimecodes(frame.masterTimecode, from) >= 0) {
      range.first = frame.frame;
      foundFirst = true;
    }
    if (BtComparePackedTimecodes(frame.masterTimecode, to) <= 0) {
      range.last = frame.frame;
      foundLast = true;
    }
  }
  if (!foundFirst || !foundLast) return BaTimecodeFrameRange{};
  range.invalid = 0;
  return range;
}

// --- Restripe ----------------------------------------------------------------------------

namespace {

// Turns a packed timecode into a running frame count, so that two timecodes can be subtracted.
int frameCountAt(BtPackedTimecode packed, int rate) {
  BtTimecode tc;
  BtUnpackTimecode(packed, tc);
  return tc.toFrameCount(rate, false);
}

}  // namespace

// Estimates one start timecode from the frames that have one, then derives the timecode of each
// frame from its number. Nothing is written to the motion until all checks have passed, so an
// error leaves it unchanged.
void restripeMotionTimecode(BaMotion& motion, int closeness, ErrorChain* chain, float timecodeRate,
                            float frameRate) {
  if (chain == nullptr) chain = &globalErrorChain;
  // A frame rate of 0 asks for the motion's own tag, which frameRate() writes into the parameter.
  if (frameRate == 0.0f && !motion.frameRate(frameRate)) {
    pushError(chain, "Unable to determine the frame rate of the motion.");
    return;
  }
  // The packed form holds rates 0..157.
  if (!(timecodeRate > 0.0f && timecodeRate < kBtTimecodeMaxRate + 0.5f)) {
    pushErrorf(chain, "Invalid timecode rate %g.", static_cast<double>(timecodeRate));
    return;
  }
  BtDArray<BtTimecodeFrame> list;
  for (int i = 0; i < motion.frameCount(); ++i) {
    const BaFrame& frame = motion.frameAt(i);
    if (frame.hasMasterTimecode()) list.append(BtTimecodeFrame{frame.masterTimecode, frame.frame});
  }
  if (list.isEmpty()) {
    pushError(chain, "At least one frame of the motion must have timecode.");
    return;
  }
  // The packed form takes a whole rate, so 29.97 becomes 30 here; the estimate and the map keep
  // working with the unrounded rate.
  const int rate = static_cast<int>(std::floor(timecodeRate + 0.5f));
  BtFractionalTimecode start = BtEstimateTimecodeStart(list, timecodeRate, frameRate);
  BtSetPackedTimecodeRate(start.timecode, rate);
  const BtFrameTimecodeMap map(start, 1, timecodeRate, frameRate);

  // A negative closeness skips this check. Otherwise one frame without timecode is enough to
  // refuse the restripe.
  if (closeness >= 0) {
    for (int i = 0; i < motion.frameCount(); ++i) {
      const BaFrame& frame = motion.frameAt(i);
      if (!frame.hasMasterTimecode()) {
        pushErrorf(chain, "Frame %d must already have timecode.", frame.frame);
        pushErrorf(chain, "Restripe timecode failed closeness requirement of %d timecode frame(s).",
                   closeness);
        return;
      }
      // Works on a copy, so setting the rate for the comparison does not alter the frame.
      BtPackedTimecode own = frame.masterTimecode;
      BtSetPackedTimecodeRate(own, rate);
      const BtPackedTimecode mapped = map.timecodeAt(frame.frame).timecode;
      const long long difference = static_cast<long long>(frameCountAt(own, rate)) -
                                   frameCountAt(mapped, BtPackedTimecodeRate(mapped));
      // With closeness 1 and rate 30, an existing 01:00:00:10 against a mapped 01:00:00:12 differs
      // by 2 and fails.
      if (std::llabs(difference) > closeness) {
        pushErrorf(chain, "Restripe timecode failed closeness requirement of %d timecode frame(s).",
                   closeness);
        return;
      }
    }
  }
  for (int i = 0; i < motion.frameCount(); ++i) {
    BaFrame& frame = motion.frameAt(i);
    frame.masterTimecode = map.timecodeAt(frame.frame).timecode;
    frame.noTimecode = 0;
  }
  // Must follow the loop, because the fractions belong to the new master timecodes.
  motion.stripeTimecodeFractions(kBaMasterStream);
}

// --- Lookups by frame number -------------------------------------------------------------

int BaMotion::lowerBound(int n) const {
  // Binary search for the first position whose frame number is at least n, or frameCount() if
  // there is none. It relies on ascending frame numbers: for 1, 2, 5 the number 3 gives position
  // 2.
  int low = 0;
  int high = frameCount();
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (frameAt(mid).frame < n) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Gives the first position past n, so with repeated numbers 1, 2, 2, 5 the bounds of 2 are
// positions 1 and 3.
int BaMotion::upperBound(int n) const {
  int low = 0;
  int high = frameCount();
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (frameAt(mid).frame <= n) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

BaFrame* BaMotion::findFrame(int n) {
  const int p = lowerBound(n);
  return p < frameCount() && frameAt(p).frame == n ? &frameAt(p) : nullptr;
}

const BaFrame* BaMotion::findFrame(int n) const {
  const int p = lowerBound(n);
  return p < frameCount() && frameAt(p).frame == n ? &frameAt(p) : nullptr;
}

int BaMotion::frameAfter(int n, int steps) const {
  if (steps == 0) return n;
  const int p = lowerBound(n);
  if (p == frameCount()) return -1;
  // If n has no frame, its lower bound is already the next frame and uses up one step. In 1, 2, 5,
  // 8 one step from 3 gives 2 + 1 - 1 = 2, the frame 5.
  const long long q = static_cast<long long>(p) + steps - (frameAt(p).frame != n ? 1 : 0);
  if (q < 0 || q >= frameCount()) return -1;
  return frameAt(static_cast<int>(q)).frame;
}

int BaMotion::frameBefore(int n, int steps) const {
  if (steps == 0) return n;
  // No correction is needed here: the position before the lower bound holds the closest smaller
  // number whether or not n exists.
  const long long q = static_cast<long long>(lowerBound(n)) - steps;
  if (q < 0 || q >= frameCount()) return -1;
  return frameAt(static_cast<int>(q)).frame;
}

// An empty motion gives -1. For frames 10 and 14, the number 12 is a tie: direction 0 gives 14 and
// 1 gives 10. Another direction aborts, but only when a tie is reached.
int BaMotion::nearestFrame(int n, int tieDirection) const {
  if (findFrame(n) != nullptr) return n;
  const int before = frameBefore(n, 1);
  const int after = frameAfter(n, 1);
  if (before == -1) return after;
  if (after == -1) return before;
  const long long toBefore = static_cast<long long>(n) - before;
  const long long toAfter = static_cast<long long>(after) - n;
  if (toAfter < toBefore) return after;
  if (toBefore < toAfter) return before;
  if (tieDirection == 0) return after;
  if (tieDirection == 1) return before;
  std::cerr << "Invalid search direction." << std::endl;
  std::abort();
}

int BaMotion::countFramesInRange(int first, int last) const {
  if (first > last) return 0;
  // Both ends are inclusive: in 1, 2, 5, 8 the range 2 to 5 gives 3 - 1 = 2.
  return upperBound(last) - lowerBound(first);
}

int BaMotion::runEnd(int n) const {
  int p = lowerBound(n);
  if (p == frameCount() || frameAt(p).frame != n) return -1;
  // Widened so that adding 1 to the largest int cannot overflow.
  while (p + 1 < frameCount() && static_cast<long long>(frameAt(p + 1).frame) ==
                                     static_cast<long long>(frameAt(p).frame) + 1) {
    ++p;
  }
  return frameAt(p).frame;
}

int BaMotion::firstMissingAfter(int n) const {
  // For frames 1, 2, 3, 6 and n = 1, the run from 2 ends at 3, so the result is 4.
  if (frameAfter(n, 1) == n + 1) return runEnd(n + 1) + 1;
  return n + 1;
}

// Appends the numbers strictly between first and last that have no frame: frames 2, 3, 6 with the
// limits 2 and 8 add 4, 5 and 7.
void BaMotion::missingFrames(int first, int last, BtDArray<int>& out) const {
  if (first >= last) return;
  // Count first, so that the output grows once.
  const auto visitGaps = [&](auto emit) {
    long long previous = first;
    for (int i = upperBound(first); i < frameCount() && frameAt(i).frame < last; ++i) {
      const long long number = frameAt(i).frame;
      for (long long m = previous + 1; m < number; ++m) emit(static_cast<int>(m));
      if (number > previous) previous = number;
    }
    for (long long m = previous + 1; m < last; ++m) emit(static_cast<int>(m));
  };
  // Gaps are counted by arithmetic, not by walking them.
  long long missing = 0;
  {
    // Must take the same steps as visitGaps, since this total sizes the array that visitGaps then
    // fills without a bounds check.
    long long previous = first;
    for (int i = upperBound(first); i < frameCount() && frameAt(i).frame < last; ++i) {
      const long long number = frameAt(i).frame;
      if (number > previous + 1) missing += number - previous - 1;
      if (number > previous) previous = number;
    }
    if (last > previous + 1) missing += last - previous - 1;
  }
  if (missing == 0 || out.count() + missing > 2147483647LL) return;  // an array holds no more
  // Existing contents of out stay; the new numbers start after them.
  int at = out.count();
  out.resize(static_cast<int>(at + missing));
  visitGaps([&](int number) { out[at++] = number; });
}
