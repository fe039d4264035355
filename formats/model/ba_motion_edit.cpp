// BaMotion: operations that change the set of frames as a whole.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "formats/model/ba_motion.h"

// An increasing list of frame numbers to delete, held as runs (first, last,
// step) so that long ranges cost nothing to hold or to pass over. A cursor
// walks it entry by entry; skipBelow passes over whole stretches at once.
class BaMotion::DeletionList {
 public:
  void addRun(std::int64_t first, std::int64_t last, std::int64_t step) {
    // Empty and reversed runs and steps below 1 are dropped here, so callers can pass computed
    // bounds unchecked. Runs must be added in ascending order and before the walk begins, as
    // nothing sorts them.
    if (step <= 0 || first > last) return;
    runs_.push_back(Run{first, last, step});
    // The first run that is kept places the cursor; later ones are picked up by nextRun.
    if (runs_.size() == 1) current_ = first;
  }

  bool atEnd() const { return run_ >= runs_.size(); }
  std::int64_t value() const { return current_; }

  void advance() {
    current_ += runs_[run_].step;
    if (current_ > runs_[run_].last) nextRun();
  }

  // Consumes every entry below n; answers how many.
  std::int64_t skipBelow(std::int64_t n) {
    std::int64_t skipped = 0;
    while (!atEnd() && current_ < n) {
      const Run& run = runs_[run_];
      // With the run 1 to 9 step 2, the cursor at 3 and n = 8, end is 7 and count is (7 - 3) / 2 +
      // 1 = 3, for entries 3, 5 and 7. The cursor then stands at 9. With n = 7 the division rounds
      // down and only 3 and 5 are passed.
      const std::int64_t end = std::min(run.last, n - 1);
      const std::int64_t count = (end - current_) / run.step + 1;
      skipped += count;
      current_ += count * run.step;
      if (current_ > run.last) nextRun();
    }
    return skipped;
  }

 private:
  struct Run {
    std::int64_t first;
    std::int64_t last;
    std::int64_t step;
  };

  void nextRun() {
    ++run_;
    if (!atEnd()) current_ = runs_[run_].first;
  }

  std::vector<Run> runs_;
  std::size_t run_ = 0;
  std::int64_t current_ = 0;
};

namespace {

// Subtracts, so callers that want to add pass a negative delta.
int shifted(int number, std::int64_t delta) { return static_cast<int>(number - delta); }

}  // namespace

// --- Deleting --------------------------------------------------------------------------

int BaMotion::deleteListed(DeletionList& list, bool renumber) {
  if (frames_.isEmpty() || list.atEnd()) return 0;
  const int count = frameCount();
  // Starts near the first listed number, since frames before it neither move nor change their
  // number.
  int i = lowerBound(nearestFrame(static_cast<int>(list.value()), 0));
  // Compacts in place: i reads, kept marks the next slot to fill, and kept never overtakes i.
  int kept = i;
  std::int64_t consumed = 0;
  while (i < count && !list.atEnd()) {
    BaFrame& frame = *frames_[i];
    // Listed numbers that have no frame count as well, so renumbering closes their gap too.
    // Deleting 2 and 3 from frames 1, 2, 4, 5 consumes both entries, and 4 and 5 become 2 and 3.
    consumed += list.skipBelow(frame.frame);
    if (list.atEnd()) break;
    if (list.value() == frame.frame) {
      list.advance();
      ++consumed;
      frames_[i++].reset();
      continue;
    }
    if (renumber) frame.frame = shifted(frame.frame, consumed);
    // Until a frame has been dropped, kept equals i and the slot is moved onto itself, which
    // unique_ptr survives.
    frames_[kept++] = std::move(frames_[i++]);
  }
  // Frames left once the list has run out.
  for (; i < count; ++i) {
    if (renumber) frames_[i]->frame = shifted(frames_[i]->frame, consumed);
    frames_[kept++] = std::move(frames_[i]);
  }
  // Cuts off the tail slots, which hold null pointers after the moves.
  frames_.resize(kept);
  // This is the number of list entries passed, not of frames removed: entries without a frame are
  // included, those beyond the last frame are not. The sum is 64-bit and is capped to fit the int.
  return static_cast<int>(std::min<std::int64_t>(consumed, 2147483647));
}

int BaMotion::deleteFrames(const BtDArray<int>& numbers, bool renumber) {
  DeletionList list;
  // One run per number, so the numbers must already be ascending; an entry lower than the frames
  // already passed would be consumed without deleting its frame.
  for (int number : numbers) list.addRun(number, number, 1);
  return deleteListed(list, renumber);
}

int BaMotion::deleteFrame(int n, bool renumber) {
  DeletionList list;
  list.addRun(n, n, 1);
  return deleteListed(list, renumber);
}

int BaMotion::deleteEvery(int a, int b, int step, bool renumber) {
  DeletionList list;
  // The ends may come in either order, and counting starts at the lower one: 10, 1 and step 4
  // delete 1, 5 and 9. A step of 0 or less deletes nothing.
  list.addRun(std::min(a, b), std::max(a, b), step);
  return deleteListed(list, renumber);
}

int BaMotion::keepRange(int a, int b, bool renumber) {
  if (frames_.isEmpty()) return 0;
  DeletionList list;
  // Deletes the two stretches around the range instead of copying what stays. Keeping 5 to 8 out
  // of 1 to 10 lists 1 to 4 and 9 to 10, and with renumber 5 becomes 1. Widening first keeps the -
  // 1 and + 1 from overflowing.
  list.addRun(1, static_cast<std::int64_t>(std::min(a, b)) - 1, 1);
  list.addRun(static_cast<std::int64_t>(std::max(a, b)) + 1, frameAt(frameCount() - 1).frame, 1);
  return deleteListed(list, renumber);
}

int BaMotion::deleteEvenFrames(int a, int b, bool renumber) {
  DeletionList list;
  // Both ends move inward to an even number, so 3 to 9 gives 4, 6, 8. Unlike in deleteEvery, a > b
  // is not swapped; it makes a reversed run that addRun drops.
  const std::int64_t first = a % 2 == 0 ? a : static_cast<std::int64_t>(a) + 1;
  const std::int64_t last = b % 2 == 0 ? b : static_cast<std::int64_t>(b) - 1;
  list.addRun(first, last, 2);
  return deleteListed(list, renumber);
}

int BaMotion::deleteOddFrames(int a, int b, bool renumber) {
  DeletionList list;
  // Tested as != 0 because the remainder of a negative odd number is -1. The range 2 to 8 gives 3,
  // 5, 7.
  const std::int64_t first = a % 2 != 0 ? a : static_cast<std::int64_t>(a) + 1;
  const std::int64_t last = b % 2 != 0 ? b : static_cast<std::int64_t>(b) - 1;
  list.addRun(first, last, 2);
  return deleteListed(list, renumber);
}

// --- Replacing, appending, extracting, merging --------------------------------------------

BaFrame* BaMotion::replaceFrame(const BaFrame& frame) {
  BaFrame* stored = findFrame(frame.frame);
  // Overwrites a frame that is already there and never inserts; a null result tells the caller the
  // number was not found.
  if (stored != nullptr) *stored = frame;
  return stored;
}

void BaMotion::appendMotion(const BaMotion& other, int start) {
  const int added = other.frameCount();
  if (added == 0) return;
  if (frames_.isEmpty()) variableCount_ = other.variableCount_;
  const int oldCount = frameCount();
  // One offset for all copies keeps the gaps: frames 10 and 12 appended at 5 become 5 and 7. For
  // the order by number to hold, start must lie above the last frame present, as appendMotionAfter
  // arranges.
  const std::int64_t offset = static_cast<std::int64_t>(start) - other.frameAt(0).frame;
  frames_.resize(oldCount + added);
  // When other is this motion, its frames are the first `added` slots, which
  // stay in place.
  for (int i = 0; i < added; ++i) {
    auto copy = std::make_unique<BaFrame>(other.frameAt(i));
    copy->frame = shifted(copy->frame, -offset);
    frames_[oldCount + i] = std::move(copy);
  }
}

int BaMotion::appendMotionAfter(const BaMotion& other) {
  const int start = frames_.isEmpty() ? 1 : frameAt(frameCount() - 1).frame + 1;
  appendMotion(other, start);
  return start;
}

bool BaMotion::snapRange(int first, int last, int& firstIndex, int& lastIndex) const {
  // An end that is no frame moves inward to a neighbouring one. With frames 2, 5, 9 the range 3 to
  // 8 becomes just 5, while 6 to 8 gives from = 9 and to = 5 and is refused.
  const int from = findFrame(first) != nullptr ? first : frameAfter(first, 1);
  const int to = findFrame(last) != nullptr ? last : frameBefore(last, 1);
  if (from == -1 || to == -1 || from > to) return false;
  firstIndex = lowerBound(from);
  lastIndex = upperBound(to) - 1;
  return firstIndex <= lastIndex;
}

void BaMotion::extractRange(BaMotion& dest, int first, int last) const {
  // Does nothing, without a message, unless dest is another motion and still empty.
  if (&dest == this || !dest.isEmpty()) return;
  int from = 0;
  int to = 0;
  if (!snapRange(first, last, from, to)) return;
  dest.variableCount_ = variableCount_;
  dest.frames_.resize(to - from + 1);
  for (int i = from; i <= to; ++i) {
    dest.frames_[i - from] = std::make_unique<BaFrame>(frameAt(i));
  }
}

void BaMotion::mergeMotion(BaMotion& other) {
  if (&other == this || other.isEmpty()) return;
  const int ours = frameCount();
  const int theirs = other.frameCount();
  BtDArray<std::unique_ptr<BaFrame>> merged;
  merged.resize(ours + theirs);
  int i = 0;
  int j = 0;
  int k = 0;
  while (i < ours || j < theirs) {
    // The i == ours test comes first so that frameAt(i) is not read past the end. On equal numbers
    // the other motion's frame goes first, and both are kept.
    const bool takeTheirs = i == ours || (j < theirs && other.frameAt(j).frame <= frameAt(i).frame);
    merged[k++] = takeTheirs ? std::move(other.frames_[j++]) : std::move(frames_[i++]);
  }
  frames_ = std::move(merged);
  // The frames were moved, not copied, so only null slots are left to clear in the other motion.
  other.frames_.clear();
  variableCount_ = frameAt(0).valueCount();
}

void BaMotion::mergeRangeInto(int first, int last, BaMotion& dest) const {
  if (&dest == this) return;  // every frame would replace itself
  // Relies on the frames being in ascending order to stop at the first one beyond last. Frames are
  // copied, so this motion stays as it was.
  for (int i = lowerBound(first); i < frameCount() && frameAt(i).frame <= last; ++i) {
    const BaFrame& frame = frameAt(i);
    BaFrame* existing = dest.findFrame(frame.frame);
    if (existing != nullptr) {
      *existing = frame;
    } else {
      dest.insertFrame(frame);
    }
  }
}

// --- Renumbering ------------------------------------------------------------------------

void BaMotion::renumberFrame(int from, int to) {
  if (findFrame(from) == nullptr) return;
  const int index = lowerBound(from);
  // Taken out before the others close up, since the first move onto this slot would otherwise
  // destroy it.
  std::unique_ptr<BaFrame> frame = std::move(frames_[index]);
  for (int i = index; i + 1 < frameCount(); ++i) frames_[i] = std::move(frames_[i + 1]);
  frames_.resize(frameCount() - 1);
  frame->frame = to;
  // The slot is looked up only after the removal, because the indexes have shifted by then. If the
  // number is already in use, the frame goes behind its holder.
  insertAt(upperBound(to), std::move(frame));
}

void BaMotion::addAnalysedFrame(const BaAnalysedFrame& analysed) {
  const int records = analysed.results.count();
  // An empty motion takes its variable count from the first analysed frame; later ones must match
  // it or are refused with the motion unchanged.
  if (frames_.isEmpty()) {
    auto frame = std::make_unique<BaFrame>(analysed.frame, 0);
    frame->setValuesFromResults(analysed.results);
    insertAt(0, std::move(frame));
    variableCount_ = records;
    return;
  }
  if (records != variableCount_) {
    pushGlobalErrorf(
        "The shipped analyzed frame's number of system variables (%d) does not match the "
        "current motion's number of system variables (%d).",
        records, variableCount_);
    return;
  }
  BaFrame* existing = findFrame(analysed.frame);
  if (existing != nullptr) {
    // A frame that is already there keeps everything but its values.
    existing->setValuesFromResults(analysed.results);
    return;
  }
  auto frame = std::make_unique<BaFrame>(analysed.frame, 0);
  frame->setValuesFromResults(analysed.results);
  insertAt(lowerBound(analysed.frame), std::move(frame));
}

void BaMotion::mirrorRange(int first, int last) {
  const int from = lowerBound(first);
  const int end = upperBound(last);
  if (from >= end) return;
  const std::int64_t sum = static_cast<std::int64_t>(first) + last;
  // Each number n becomes first + last - n, so it stays in the range. Mirroring 10 to 20 turns 10,
  // 13, 20 into 20, 17, 10, and the swaps below restore ascending order.
  for (int i = from; i < end; ++i) frames_[i]->frame = static_cast<int>(sum - frames_[i]->frame);
  for (int a = from, b = end - 1; a < b; ++a, --b) std::swap(frames_[a], frames_[b]);
}

void BaMotion::renumberRange(int first, int last, const BtDArray<int>& map, bool exactEnds) {
  int from = 0;
  int to = 0;
  if (exactEnds) {
    if (findFrame(first) == nullptr || findFrame(last) == nullptr) return;
    from = lowerBound(first);
    to = upperBound(last) - 1;
  } else if (!snapRange(first, last, from, to)) {
    return;
  }
  for (int i = from; i <= to; ++i) {
    // The map is indexed from first as passed, not from the frame it snapped to: with first = 5,
    // frame 7 takes map[2]. Frames beyond the end of the map keep their number. Slots are not
    // sorted again, so the new numbers should ascend.
    const std::int64_t index = static_cast<std::int64_t>(frames_[i]->frame) - first;
    if (index >= 0 && index < map.count()) frames_[i]->frame = map[static_cast<int>(index)];
  }
}

void BaMotion::shiftRange(int first, int last, int delta) {
  if (delta == 0) return;
  if (findFrame(first) == nullptr || findFrame(last) == nullptr) return;
  const int end = upperBound(last);
  for (int i = lowerBound(first); i < end; ++i) {
    // Widened before negating, as the lowest int has no positive counterpart. Only numbers change
    // and slots stay, so the shift must not carry the range past its neighbours.
    frames_[i]->frame = shifted(frames_[i]->frame, -static_cast<std::int64_t>(delta));
  }
}
