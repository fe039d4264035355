// Frame editing of BaMotion. Every test frame holds its original number as
// its value, so that the tables can follow where each frame went.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/model/ba_motion.h"
#include "motion_test_support.h"

namespace ba_motion_edit_test {

namespace {

using motion_test::ChainTest;
using motion_test::firstValues;
using motion_test::frameNumbers;
using motion_test::messages;
using motion_test::numberedMotion;
using motion_test::rangeMotion;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lets a case write its frame numbers in braces while the calls get the BtDArray<int> they take.
// list({}) gives an empty array, which the empty-list case depends on.
BtDArray<int> list(std::initializer_list<int> numbers) {
  BtDArray<int> out;
  for (int n : numbers) out.append(n);
  return out;
}

class BaMotionEditTest : public ChainTest {};

// Each row edits a fresh motion and checks three things: the returned count, the numbers the
// remaining frames carry and the values they hold. Since a value is the frame's first number,
// comparing the last two shows apart which frames were removed and which were merely renumbered.
TEST_F(BaMotionEditTest, DeletionTable) {
  struct Case {
    const char* what;
    // Changed in place by edit, so the loop below has to take each case by non-const reference.
    BaMotion motion;
    std::function<int(BaMotion&)> edit;
    // The expected return value. For deleteFrames it is not always the number of frames removed: a
    // listed number that falls in a gap or before the first frame counts too, while one past the
    // last frame does not.
    int result;
    std::vector<int> numbers;
    std::vector<float> contents;
  };
  // Range ends may come in either order: deleteEvery(8, 2, 3) removes 2, 5 and 8, and keepRange(5,
  // 3) keeps the same frames as keepRange(3, 5). Where the last argument is true, the frames after
  // a removed number close up. So deleteOddFrames(2, 5, true) removes 3 and 5, and the remaining
  // 1, 2, 4, 6 become 1, 2, 3, 4.
  Case cases[] = {
      {"deleteFrames [3,4] renumbered",
       rangeMotion(1, 6),
       [](BaMotion& m) {
         // Frames 5 and 6 each have two deleted numbers below them, so they move down by two to 3
         // and 4.
         return m.deleteFrames(list({3, 4}), true);
       },
       2,
       {1, 2, 3, 4},
       {1, 2, 5, 6}},
      {"deleteFrames [3,4] kept numbers",
       rangeMotion(1, 6),
       [](BaMotion& m) {
         // The same deletion without renumbering leaves the gap at 3 and 4 open, so numbers and
         // contents agree.
         return m.deleteFrames(list({3, 4}), false);
       },
       2,
       {1, 2, 5, 6},
       {1, 2, 5, 6}},
      {"deleteFrames [4] over a gap",
       numberedMotion({1, 2, 3, 10}),
       [](BaMotion& m) { return m.deleteFrames(list({4}), true); },
       1,
       {1, 2, 3, 9},
       {1, 2, 3, 10}},
      {"deleteFrames beyond the last frame",
       rangeMotion(1, 3),
       [](BaMotion& m) {
         // Both numbers lie past the last frame 3, so nothing is counted and nothing moves, even
         // with renumbering on.
         return m.deleteFrames(list({7, 8}), true);
       },
       0,
       {1, 2, 3},
       {1, 2, 3}},
      {"deleteFrames empty list",
       rangeMotion(1, 3),
       [](BaMotion& m) { return m.deleteFrames(list({}), true); },
       0,
       {1, 2, 3},
       {1, 2, 3}},
      {"deleteFrames below the first frame",
       numberedMotion({5, 6, 7}),
       [](BaMotion& m) {
         // Numbers 1 and 2 have no frame but still count and still shift what follows. Frame 5 has
         // two listed numbers below it and becomes 3; frame 7 has three and becomes 4; the result
         // is 3 although only frame 6 went.
         return m.deleteFrames(list({1, 2, 6}), true);
       },
       3,
       {3, 4},
       {5, 7}},
      {"deleteFrame",
       rangeMotion(1, 4),
       [](BaMotion& m) { return m.deleteFrame(2, true); },
       1,
       {1, 2, 3},
       {1, 3, 4}},
      {"deleteEvery 2..8 step 3",
       rangeMotion(1, 9),
       [](BaMotion& m) { return m.deleteEvery(8, 2, 3, false); },
       3,
       {1, 3, 4, 6, 7, 9},
       {1, 3, 4, 6, 7, 9}},
      {"deleteEvery with step 0",
       rangeMotion(1, 3),
       [](BaMotion& m) { return m.deleteEvery(1, 3, 0, false); },
       0,
       {1, 2, 3},
       {1, 2, 3}},
      {"keepRange 3..5",
       rangeMotion(1, 8),
       [](BaMotion& m) { return m.keepRange(3, 5, false); },
       5,
       {3, 4, 5},
       {3, 4, 5}},
      {"keepRange 5..3 renumbered",
       rangeMotion(1, 8),
       [](BaMotion& m) { return m.keepRange(5, 3, true); },
       5,
       {1, 2, 3},
       {3, 4, 5}},
      {"keepRange far beyond the frames",
       rangeMotion(1, 8),
       [](BaMotion& m) { return m.keepRange(1000000000, 2000000000, false); },
       8,
       {},
       {}},
      {"deleteEvenFrames 1..6",
       rangeMotion(1, 6),
       [](BaMotion& m) { return m.deleteEvenFrames(1, 6, false); },
       3,
       {1, 3, 5},
       {1, 3, 5}},
      {"deleteOddFrames 1..6",
       rangeMotion(1, 6),
       [](BaMotion& m) { return m.deleteOddFrames(1, 6, false); },
       3,
       {2, 4, 6},
       {2, 4, 6}},
      {"deleteOddFrames 2..5 renumbered",
       rangeMotion(1, 6),
       [](BaMotion& m) { return m.deleteOddFrames(2, 5, true); },
       2,
       {1, 2, 3, 4},
       {1, 2, 4, 6}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This must run first, as the two checks below read the motion it has edited.
    EXPECT_EQ(c.edit(c.motion), c.result);
    EXPECT_EQ(frameNumbers(c.motion), c.numbers);
    EXPECT_EQ(firstValues(c.motion), c.contents);
  }
}

// With no frames there is no first or last number to measure the request against; both calls must
// still return 0, even when asked to renumber.
TEST_F(BaMotionEditTest, DeletingFromAnEmptyMotion) {
  BaMotion motion;
  EXPECT_EQ(motion.deleteFrames(list({1, 2}), true), 0);
  EXPECT_EQ(motion.keepRange(1, 2, true), 0);
}

// Mirroring swaps contents and leaves the numbers in place: in 2..5 the values 2, 3, 4, 5 become
// 5, 4, 3, 2, while frames 1 and 6 outside the range keep theirs.
TEST_F(BaMotionEditTest, MirrorRangeReversesContents) {
  BaMotion motion = rangeMotion(1, 6);
  motion.mirrorRange(2, 5);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_THAT(firstValues(motion), ElementsAre(1, 5, 4, 3, 2, 6));
  // A range that holds no frame must change nothing.
  motion.mirrorRange(20, 30);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST_F(BaMotionEditTest, AppendMotionAfterKeepsDistances) {
  BaMotion motion = rangeMotion(1, 4);
  const BaMotion other = numberedMotion({10, 11, 13});
  // The result is the number given to the first appended frame, one past the last frame 4. The
  // whole block moves by 5 - 10 = -5, so 10, 11, 13 become 5, 6, 8 and the gap before the last one
  // stays.
  EXPECT_EQ(motion.appendMotionAfter(other), 5);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 2, 3, 4, 5, 6, 8));
  EXPECT_THAT(firstValues(motion), ElementsAre(1, 2, 3, 4, 10, 11, 13));

  // With no last frame to follow, the block starts at 1, so 10, 11, 13 become 1, 2, 4. The empty
  // motion also takes over the variable count of what it receives.
  BaMotion empty;
  EXPECT_EQ(empty.appendMotionAfter(other), 1);
  EXPECT_THAT(frameNumbers(empty), ElementsAre(1, 2, 4));
  EXPECT_EQ(empty.variableCount(), 1);

  // Source and destination are the same object here. Just the two frames present at the start may
  // be copied; an append that also read the frames it was adding would not end at 11.
  BaMotion self = rangeMotion(1, 2);
  self.appendMotion(self, 10);
  EXPECT_THAT(frameNumbers(self), ElementsAre(1, 2, 10, 11));
  EXPECT_THAT(firstValues(self), ElementsAre(1, 2, 1, 2));
}

TEST_F(BaMotionEditTest, MergeMotionPutsTheOthersFrameFirst) {
  BaMotion motion = numberedMotion({1, 3, 5});
  BaMotion other;
  // These frames hold two values where the motion's own hold one, so the count checked at the end
  // shows which frame decides it.
  other.insertFrame(BaFrame(3, {30.0f, 0.0f}));
  other.insertFrame(BaFrame(4, {40.0f, 0.0f}));
  // Both motions have a frame 3 and both are kept, the incoming one in front, which gives the
  // values 30, 3. The frames leave the other motion, so it ends up empty.
  motion.mergeMotion(other);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 3, 3, 4, 5));
  EXPECT_THAT(firstValues(motion), ElementsAre(1, 30, 3, 40, 5));
  EXPECT_TRUE(other.isEmpty());
  EXPECT_EQ(motion.variableCount(), 1);  // the first frame's value count
}

TEST_F(BaMotionEditTest, ExtractRangeSnapsToFrames) {
  const BaMotion motion = numberedMotion({1, 2, 3, 7, 8});
  BaMotion dest;
  // Frame 4 does not exist, so the start moves up to the next frame, 7, which is also the end.
  motion.extractRange(dest, 4, 7);
  EXPECT_THAT(frameNumbers(dest), ElementsAre(7));
  EXPECT_EQ(dest.variableCount(), 1);
  BaMotion snappedBoth;
  // Both ends lie outside the frames and move inward, 0 to 1 and 100 to 8, so the whole motion is
  // taken.
  motion.extractRange(snappedBoth, 0, 100);
  EXPECT_THAT(frameNumbers(snappedBoth), ElementsAre(1, 2, 3, 7, 8));
  BaMotion inGap;
  // Both ends fall in the gap between 3 and 7; snapping must not pull in a neighbour from outside
  // the range.
  motion.extractRange(inGap, 4, 6);
  EXPECT_TRUE(inGap.isEmpty());
  motion.extractRange(dest, 1, 2);  // a destination with frames is left alone
  EXPECT_THAT(frameNumbers(dest), ElementsAre(7));
}

TEST_F(BaMotionEditTest, ReplaceAndMergeRangeInto) {
  BaMotion motion = rangeMotion(1, 3);
  // Replacing needs a frame with the same number. For 9 there is none, so the result is null and
  // the frame is not added, as the three values checked below confirm.
  EXPECT_EQ(motion.replaceFrame(BaFrame(9, {0.0f})), nullptr);
  BaFrame* replaced = motion.replaceFrame(BaFrame(2, {20.0f}));
  ASSERT_NE(replaced, nullptr);
  EXPECT_THAT(firstValues(motion), ElementsAre(1, 20, 3));

  BaMotion dest = numberedMotion({2, 9});
  // Frame 2 is in both motions and the incoming one wins, so its value becomes 20. This differs
  // from mergeMotion, which keeps both frames of a shared number.
  motion.mergeRangeInto(2, 3, dest);
  EXPECT_THAT(frameNumbers(dest), ElementsAre(2, 3, 9));
  EXPECT_THAT(firstValues(dest), ElementsAre(20, 3, 9));
}

TEST_F(BaMotionEditTest, RenumberingOperations) {
  BaMotion motion = rangeMotion(1, 5);
  // The frame moves to the place its new number calls for, so its value 2 ends up last.
  motion.renumberFrame(2, 9);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 3, 4, 5, 9));
  EXPECT_THAT(firstValues(motion), ElementsAre(1, 3, 4, 5, 2));
  motion.renumberFrame(7, 1);  // absent: nothing
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 3, 4, 5, 9));

  // Frames 3, 4, 5 become 5, 6, 7, which still fit between 1 and 9.
  motion.shiftRange(3, 5, 2);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 5, 6, 7, 9));
  motion.shiftRange(2, 5, 1);  // 2 is no frame: nothing
  EXPECT_THAT(frameNumbers(motion), ElementsAre(1, 5, 6, 7, 9));

  BaMotion mapped = rangeMotion(1, 5);
  // With true the range ends must be existing frames. New numbers are put in without sorting the
  // frames again: 5 stays last, after 40.
  mapped.renumberRange(2, 4, list({20, 30, 40}), true);
  EXPECT_THAT(frameNumbers(mapped), ElementsAre(1, 20, 30, 40, 5));

  BaMotion snapped = numberedMotion({1, 4, 5, 9});
  // With false the ends snap inward to 4 and 5, but the map is still indexed from the requested
  // start 3: frame 4 takes entry 1, which is 40, and frame 5 takes entry 2, which is 50.
  snapped.renumberRange(3, 6, list({30, 40, 50, 60}), false);  // map[number - 3]
  EXPECT_THAT(frameNumbers(snapped), ElementsAre(1, 40, 50, 9));
  snapped.renumberRange(2, 3, list({7, 8}), true);  // ends absent: nothing
  EXPECT_THAT(frameNumbers(snapped), ElementsAre(1, 40, 50, 9));
  BaMotion shortMap = rangeMotion(1, 3);
  shortMap.renumberRange(1, 3, list({10}), true);  // beyond the map: kept
  EXPECT_THAT(frameNumbers(shortMap), ElementsAre(10, 2, 3));
}

TEST_F(BaMotionEditTest, AnalysedFrames) {
  // The analysed frames below hold pointers to these records, so the records have to outlive them.
  const BaResultRecord a{0, 1.0f};
  const BaResultRecord b{0, 2.0f};
  const BaResultRecord c{0, 3.0f};
  const BaResultRecord d{0, 4.0f};
  BaAnalysedFrame three;
  three.frame = 5;
  for (const BaResultRecord* r : {&a, &b, &c}) three.results.append(r);

  BaMotion motion;
  // The first frame added to an empty motion fixes its variable count, here 3, against which later
  // frames are measured.
  motion.addAnalysedFrame(three);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(5));
  EXPECT_EQ(motion.variableCount(), 3);

  // A lower number added later goes in front, so the frames stay in order.
  three.frame = 2;
  motion.addAnalysedFrame(three);
  EXPECT_THAT(frameNumbers(motion), ElementsAre(2, 5));

  // Number 5 is already taken, so this frame replaces the old one rather than standing beside it:
  // the first values become 1 for frame 2 and 4 for frame 5.
  BaAnalysedFrame replacing = three;
  replacing.frame = 5;
  replacing.results[0] = &d;
  motion.addAnalysedFrame(replacing);
  EXPECT_THAT(firstValues(motion), ElementsAre(1, 4));
  EXPECT_THAT(messages(), IsEmpty());

  // Four results against a count of three: the frame is refused with an error and the motion keeps
  // its frames.
  BaAnalysedFrame four = three;
  four.results.append(&d);
  motion.addAnalysedFrame(four);
  EXPECT_THAT(messages(),
              ElementsAre("E The shipped analyzed frame's number of system variables (4) does "
                          "not match the current motion's number of system variables (3)."));
  EXPECT_THAT(frameNumbers(motion), ElementsAre(2, 5));
}

}  // namespace

}  // namespace ba_motion_edit_test
