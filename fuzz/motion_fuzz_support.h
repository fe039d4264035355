// Shared checks of the motion fuzz targets: what a motion read from a file
// must satisfy, and the comparison of a motion with its re-read copy.
#ifndef NADLET_FUZZ_MOTION_FUZZ_SUPPORT_H
#define NADLET_FUZZ_MOTION_FUZZ_SUPPORT_H

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/model/ba_motion.h"
#include "formats/model/ba_motion_io.h"

namespace motion_fuzz {

inline void check(bool condition, const char* target, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
  }
}

// Motion tags that a "key: value" line cannot carry (block entries and
// joined lines give values with line ends) are refused by the writers; the
// round trip covers the rest.
inline void dropUnwritableMotionTags(BaMotion& motion) {
  BaMotion::TagMap kept;
  for (const auto& [key, value] : motion.tags()) {
    if (motionTagWritable(key, value)) kept[key] = value;
  }
  motion.setTags(kept);
}

// Frame tags the text form cannot carry: a quoted value may hold a carriage
// return that the line reader keeps, which the text writer refuses.
inline void dropUnwritableTextFrameTags(BaMotion& motion) {
  for (int i = 0; i < motion.frameCount(); ++i) {
    BaFrame& frame = motion.frameAt(i);
    if (!frame.tags) continue;
    BaTagList kept;
    frame.tags->forEach([&](const BaTagEntry& e) {
      if (frameTagTextWritable(e.key, e.value)) kept.append(e);
    });
    BaTagList::assignPointer(frame.tags, &kept, true);
    if (kept.isEmpty()) frame.tags.reset();
  }
}

// What every successful read gives: increasing frame numbers in the file
// range, exactly variableCount values per frame, and no empty tag list.
inline void checkReadMotion(const BaMotion& motion, const char* target) {
  for (int i = 0; i < motion.frameCount(); ++i) {
    const BaFrame& frame = motion.frameAt(i);
    check(frame.frame >= kBaMinFileFrame && frame.frame <= kBaMaxFileFrame, target,
          "frame number out of range");
    check(i == 0 || frame.frame > motion.frameAt(i - 1).frame, target, "frames not increasing");
    check(frame.valueCount() == motion.variableCount(), target, "value count differs");
    check(!frame.tags || !frame.tags->isEmpty(), target, "empty tag list kept");
  }
}

inline bool sameValue(float a, float b, bool exact) {
  if (exact) return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  // Text keeps 8 significant digits.
  return std::fabs(static_cast<double>(a) - b) <=
         1e-6 * std::fmax(std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b)));
}

// Stream timecode tags compare by the timecode they hold (a rate in the
// text, or the fraction that striping rewrites, may differ); other tags by
// text.
inline bool sameTags(const BaTagList* a, const BaTagList* b) {
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  if (a->count() != b->count()) return false;
  std::vector<const BaTagEntry*> left;
  std::vector<const BaTagEntry*> right;
  a->forEach([&](const BaTagEntry& e) { left.push_back(&e); });
  b->forEach([&](const BaTagEntry& e) { right.push_back(&e); });
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i]->key != right[i]->key) return false;
    if (left[i]->value == right[i]->value) continue;
    if (!BaTagList::isStreamTimecodeKey(left[i]->key)) return false;
    BtPackedTimecode x = 0;
    BtPackedTimecode y = 0;
    float fraction = 0.0f;
    bool drop = false;
    if (!BtParsePackedTimecode(left[i]->value.c_str(), x, fraction, drop, false) ||
        !BtParsePackedTimecode(right[i]->value.c_str(), y, fraction, drop, false) ||
        BtComparePackedTimecodes(x, y) != 0) {
      return false;
    }
  }
  return true;
}

// exact: binary (bit patterns and timecode rates kept); otherwise text
// (8 significant digits, no timecode rate).
inline bool sameMotion(const BaMotion& a, const BaMotion& b, bool exact) {
  if (a.frameCount() != b.frameCount() || a.variableCount() != b.variableCount()) return false;
  if (a.tags() != b.tags()) return false;
  for (int i = 0; i < a.frameCount(); ++i) {
    const BaFrame& x = a.frameAt(i);
    const BaFrame& y = b.frameAt(i);
    if (x.frame != y.frame || x.valueCount() != y.valueCount()) return false;
    if (x.hasMasterTimecode() != y.hasMasterTimecode()) return false;
    if (x.hasMasterTimecode() &&
        (exact ? x.masterTimecode != y.masterTimecode
               : BtComparePackedTimecodes(x.masterTimecode, y.masterTimecode) != 0)) {
      return false;
    }
    if (!sameTags(x.tags.get(), y.tags.get())) return false;
    for (int v = 0; v < x.valueCount(); ++v) {
      if (!sameValue(x.value(v), y.value(v), exact)) return false;
    }
  }
  return true;
}

}  // namespace motion_fuzz

#endif  // NADLET_FUZZ_MOTION_FUZZ_SUPPORT_H
