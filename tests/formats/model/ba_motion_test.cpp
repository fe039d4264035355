/*
 * Drives BaMotion by building small motions, changing or querying them, and comparing the result
 * with literal numbers. Frames stay sorted by frame number but are reached by zero-based index
 * through frameAt(), so many expectations depend on keeping the two apart. The striping and
 * restriping tests start from runsOf(), which gives several consecutive frames the same timecode,
 * and then look at the fraction placed within it. Failures are read back as text from
 * globalErrorChain, which collects messages until cleared, so a test with several failing calls
 * clears it between them.
 */
#include "formats/model/ba_motion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion_test_support.h"

namespace ba_motion_test {

namespace {

using motion_test::ChainTest;
using motion_test::firstValues;
using motion_test::frameNumbers;
using motion_test::messages;
using motion_test::numberedMotion;
using motion_test::packed;
using motion_test::rangeMotion;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BaMotionTest : public ChainTest {};

// --- Object ------------------------------------------------------------------------------

TEST_F(BaMotionTest, ConstructorsAndCounts) {
  const BaMotion empty;
  EXPECT_EQ(empty.fileType(), kBaTextFile);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.variableCount(), 0);

  // The arguments are variables first, then frames, and the frames are numbered from 1. Index 3
  // below is therefore the last of the four frames, frame number 4.
  const BaMotion sized(3, 4);
  EXPECT_THAT(frameNumbers(sized), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(sized.variableCount(), 3);
  EXPECT_EQ(sized.frameAt(3).valueCount(), 3);
  // The sizes imply a fixed 28 bytes per frame plus 4 per variable: 28 + 3 * 4 = 40, and four such
  // frames make 160. For 2 variables and 10 frames it is 36 * 10 = 360. Swapping the arguments
  // would give 68 * 2 = 136, so this also pins their order.
  EXPECT_EQ(sized.bytesPerFrame(), 40);
  EXPECT_EQ(sized.estimatedBytes(), 160u);
  EXPECT_EQ(BaMotion::estimatedBytes(2, 10), 360u);

  const BaResultRecord r{0, 2.5f};
  BaAnalysedFrame analysed;
  // The number 9 is not carried over: the motion built from an analysed frame holds a single frame
  // numbered 0. The results list stores a pointer to r, so r has to be alive while the motion is
  // constructed.
  analysed.frame = 9;
  analysed.results.append(&r);
  const BaMotion fromAnalysed(analysed);
  EXPECT_THAT(frameNumbers(fromAnalysed), ElementsAre(0));
  EXPECT_EQ(fromAnalysed.variableCount(), 1);
  EXPECT_EQ(fromAnalysed.frameAt(0).value(0), 2.5f);
}

TEST_F(BaMotionTest, InsertKeepsOrderAndPutsDuplicatesAfter) {
  BaMotion motion;
  // The returned pointer is compared again after three more inserts, one of which lands in front
  // of this frame. Frames must therefore keep their address when others are inserted, although
  // their index moves from 0 to 1.
  BaFrame* first = motion.insertFrame(BaFrame(5, {1.0f, 2.0f}));
  EXPECT_EQ(motion.variableCount(), 2);  // taken from the first frame
  motion.insertFrame(BaFrame(9, {0.0f, 0.0f}));
  motion.insertFrame(BaFrame(2, {0.0f, 0.0f}));
  BaFrame* duplicate = motion.insertFrame(BaFrame(5, {7.0f, 7.0f}));
  EXPECT_THAT(frameNumbers(motion), ElementsAre(2, 5, 5, 9));
  EXPECT_EQ(&motion.frameAt(1), first);
  EXPECT_EQ(&motion.frameAt(2), duplicate);
  EXPECT_EQ(motion.frameAt(2).value(0), 7.0f);
  // A frame with one value is accepted into a motion of two variables, so insertFrame() does not
  // guarantee that each frame's valueCount() equals variableCount().
  motion.insertFrame(BaFrame(1, {0.0f}));
  EXPECT_EQ(motion.variableCount(), 2);  // unchanged after the first
}

TEST_F(BaMotionTest, CopyIsDeepAndClearKeepsTypeAndTags) {
  BaMotion motion = rangeMotion(1, 3);
  motion.setFileType(kBaBinaryFile);
  motion.setTag("FRAME_RATE", "120.000000");
  BaMotion copy(motion);
  // Writing through the copy would also change the source if the two shared their value storage.
  copy.frameAt(0).values[0].value = 42.0f;
  EXPECT_EQ(motion.frameAt(0).value(0), 1.0f);
  EXPECT_EQ(copy.fileType(), kBaBinaryFile);
  EXPECT_EQ(copy.tag("FRAME_RATE"), "120.000000");

  motion.clear();
  EXPECT_TRUE(motion.isEmpty());
  EXPECT_EQ(motion.variableCount(), 0);
  EXPECT_EQ(motion.fileType(), kBaBinaryFile);
  EXPECT_EQ(motion.tag("FRAME_RATE"), "120.000000");
}

TEST_F(BaMotionTest, AbsentTagIsEmptyNotNull) {
  const BaMotion motion;
  // The null check is separate because a null string might still compare equal to "". Callers can
  // use the result without testing for null first.
  const BtStr value = motion.tag("NOPE");
  EXPECT_FALSE(value.isNull());
  EXPECT_EQ(value, "");
}

TEST_F(BaMotionTest, VariableSelectionAndCount) {
  BaMotion motion;
  motion.insertFrame(BaFrame(1, {1.0f, 2.0f, 3.0f}));
  motion.insertFrame(BaFrame(2, {4.0f, 5.0f, 6.0f}));
  BtDArray<int> ids;
  // Ids count from 1 and their order becomes the new column order. Selecting 3 and then 1 turns
  // the second frame's 4, 5, 6 into 6, 4, so this both drops and reorders variables.
  ids.append(3);
  ids.append(1);
  motion.selectVariables(ids);
  EXPECT_EQ(motion.variableCount(), 2);
  EXPECT_EQ(motion.frameAt(1).value(0), 6.0f);
  EXPECT_EQ(motion.frameAt(1).value(1), 4.0f);
  // Growing the count extends the frames already held and fills the new places with 0, which keeps
  // frames and motion in agreement for validate().
  motion.setVariableCount(3);
  EXPECT_EQ(motion.frameAt(0).valueCount(), 3);
  EXPECT_EQ(motion.frameAt(0).value(2), 0.0f);
  EXPECT_TRUE(motion.validate());
}

TEST_F(BaMotionTest, FrameTagKeysAndRemoval) {
  BaMotion motion = rangeMotion(1, 2);
  // "zeta" is put on both frames to show that frameTagKeys() merges the frames' keys and returns
  // each once. The result is sorted, and '$' comes before the letters, so "$$hidden" leads the
  // full list. Passing true leaves that key out.
  BaTagList::set(motion.frameAt(0).tags, "zeta", "1");
  BaTagList::set(motion.frameAt(0).tags, "$$hidden", "1");
  BaTagList::set(motion.frameAt(1).tags, "alpha", "1");
  BaTagList::set(motion.frameAt(1).tags, "zeta", "2");
  std::vector<std::string> all;
  for (const BtStr& k : motion.frameTagKeys(false)) all.push_back(k.c_str());
  EXPECT_THAT(all, ElementsAre("$$hidden", "alpha", "zeta"));
  std::vector<std::string> visible;
  for (const BtStr& k : motion.frameTagKeys(true)) visible.push_back(k.c_str());
  EXPECT_THAT(visible, ElementsAre("alpha", "zeta"));

  // Removal works across the frames. The second frame loses both of its tags and its list pointer
  // becomes null again, while the first still has "$$hidden" and keeps its list.
  motion.removeFrameTag("zeta");
  motion.removeFrameTag("alpha");
  EXPECT_EQ(motion.frameAt(1).tags, nullptr);
  EXPECT_NE(motion.frameAt(0).tags, nullptr);
}

// --- Striping ------------------------------------------------------------------------------

// Frames 1..n, frame f at the master timecode 10:00:00:(f-1)/perTimecode.
BaMotion runsOf(int perTimecode, int n) {
  BaMotion motion;
  for (int f = 1; f <= n; ++f) {
    BaFrame frame(f, {0.0f});
    // Integer division makes the groups: with perTimecode 4, frames 1 to 4 get timecode frame 0
    // and frames 5 to 8 get 1. The fraction starts at 0 everywhere, so a value that striping sets
    // stands out.
    frame.setTimecode("master", packed(10, 0, 0, (f - 1) / perTimecode, 30), 0.0f);
    motion.insertFrame(frame);
  }
  return motion;
}

TEST_F(BaMotionTest, StripingSpacesFractionsWithinEachTimecode) {
  BaMotion motion = runsOf(4, 16);
  motion.stripeTimecodeFractions("master");
  // Each frame sits in the middle of its equal share of the timecode, at (k + 0.5) / 4 for k from
  // 0 to 3. The first is thus 0.125 and not 0.
  const float expected[4] = {0.125f, 0.375f, 0.625f, 0.875f};
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(motion.frameAt(i).fraction, expected[i % 4]) << "frame " << i + 1;
  }
}

TEST_F(BaMotionTest, StripingTakesATimecodeWithAndWithoutARateAsOne) {
  BaMotion motion = runsOf(4, 16);
  // The first frame of every timecode states its rate, the others none.
  for (int i = 0; i < 16; ++i) {
    BaFrame& frame = motion.frameAt(i);
    // If the rate counted as part of the timecode, each group of four would split into a run of
    // one and a run of three, and the fractions would no longer be the even eighths expected
    // below.
    frame.setTimecode("master", packed(10, 0, 0, i / 4, i % 4 == 0 ? 30 : 0), 0.0f);
  }
  motion.stripeTimecodeFractions("master");
  const float expected[4] = {0.125f, 0.375f, 0.625f, 0.875f};
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(motion.frameAt(i).fraction, expected[i % 4]) << "frame " << i + 1;
  }
}

TEST_F(BaMotionTest, StripingOneTimecodeChangesNothing) {
  // With 100 frames per timecode, all five fall on timecode frame 0. Striping them evenly would
  // give 0.1, 0.3, 0.5, 0.7 and 0.9, so finding 0.3 on all five shows that a lone timecode is left
  // as it was.
  BaMotion motion = runsOf(100, 5);
  for (int i = 0; i < 5; ++i) motion.frameAt(i).fraction = 0.3f;
  motion.stripeAllTimecodeFractions();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(motion.frameAt(i).fraction, 0.3f);
}

TEST_F(BaMotionTest, StripingAStreamRewritesItsTags) {
  BaMotion motion;
  for (int f = 1; f <= 8; ++f) {
    BaFrame frame(f, {0.0f});
    // A timecode other than "master" lives in the frame's tags as text under "$$tc_" plus its
    // name, so striping has to rewrite that text. With two frames per timecode the fractions are
    // 0.25 and 0.75, written with four decimals.
    frame.setTimecode("video", packed(1, 0, 0, (f - 1) / 2, 0), 0.0f);
    motion.insertFrame(frame);
  }
  motion.stripeAllTimecodeFractions();
  EXPECT_EQ(BaTagList::find(motion.frameAt(0).tags.get(), "$$tc_video"), "01:00:00:00.2500");
  EXPECT_EQ(BaTagList::find(motion.frameAt(1).tags.get(), "$$tc_video"), "01:00:00:00.7500");
  EXPECT_EQ(BaTagList::find(motion.frameAt(2).tags.get(), "$$tc_video"), "01:00:00:01.2500");
  EXPECT_FALSE(motion.frameAt(0).hasMasterTimecode());
}

// --- Rates and equality ----------------------------------------------------------------------

TEST_F(BaMotionTest, RateTagValidity) {
  // The whole text must be a finite number of at least 0.001 that fits in a float. "120abc" fails
  // for its trailing letters and "1e39" because it overflows, while the largest float still
  // passes. Both rate tags follow the same rules.
  const std::pair<const char*, bool> cases[] = {
      {"0.0005", false}, {"0.001", true}, {"120", true},  {"120abc", false},      {"", false},
      {"inf", false},    {"nan", false},  {"-30", false}, {"3.4028234e38", true}, {"1e39", false},
  };
  for (const auto& [text, valid] : cases) {
    BaMotion motion;
    motion.setTag("FRAME_RATE", text);
    motion.setTag("TIMECODE_RATE", text);
    float rate = 0.0f;
    EXPECT_EQ(motion.frameRate(rate), valid) << text;
    EXPECT_EQ(motion.timecodeRate(rate), valid) << text;
  }
  float rate = 0.0f;
  EXPECT_FALSE(BaMotion().frameRate(rate));
}

TEST_F(BaMotionTest, RateSetters) {
  BaMotion motion;
  motion.setFrameRate(120.0f);
  EXPECT_EQ(motion.tag("FRAME_RATE"), "120.000000");
  // Zero means different things to the two setters. A frame rate of 0 removes the tag, but a
  // timecode rate of 0 is stored as text and then refused on reading, so only removeTimecodeRate()
  // takes that tag away.
  motion.setFrameRate(0.0f);
  // tag() returns an empty string for an absent key, so the map is asked directly to tell absent
  // from empty.
  EXPECT_EQ(motion.tags().count(BtStr("FRAME_RATE")), 0u);
  motion.setTimecodeRate(0.0f);
  EXPECT_EQ(motion.tag("TIMECODE_RATE"), "0.000000");
  float rate = 0.0f;
  EXPECT_FALSE(motion.timecodeRate(rate));
  motion.removeTimecodeRate();
  EXPECT_EQ(motion.tags().count(BtStr("TIMECODE_RATE")), 0u);
}

TEST_F(BaMotionTest, EqualityComparesRatesWithinTolerance) {
  BaMotion a = rangeMotion(1, 3);
  BaMotion b = rangeMotion(1, 3);
  // The rates are compared as numbers, not as text: a difference of 0.00005 is tolerated and one
  // of 0.001 is not. The extra tag and the differing file type set below play no part in equality.
  a.setTag("FRAME_RATE", "120.00000");
  b.setTag("FRAME_RATE", "120.00005");
  a.setTag("OTHER", "x");
  b.setFileType(kBaBinaryFile);
  EXPECT_EQ(a, b);
  b.setTag("FRAME_RATE", "120.001");
  EXPECT_NE(a, b);
  // A valid rate on one side only makes the motions unequal. The same rule decides the
  // TIMECODE_RATE case below, where a has no such tag.
  b.removeTag("FRAME_RATE");
  EXPECT_NE(a, b);
  a.setTag("FRAME_RATE", "junk");  // invalid in both counts as equal
  EXPECT_EQ(a, b);
  b.setTag("TIMECODE_RATE", "30");
  EXPECT_NE(a, b);

  BaMotion c = rangeMotion(1, 3);
  BaMotion d = rangeMotion(1, 3);
  d.frameAt(2).values[0].value = 9.0f;
  EXPECT_NE(c, d);
  d = rangeMotion(1, 3);
  d.setVariableCount(2);
  EXPECT_NE(c, d);
}

// --- Timecodes over the motion ----------------------------------------------------------------

TEST_F(BaMotionTest, HasTimecodeAndRangeOfTimecodes) {
  BaMotion motion = runsOf(1, 5);  // frame f at 10:00:00:(f-1)
  // Frame 3 loses its timecode so that the range search has to pass over a frame without one
  // inside the range.
  motion.frameAt(2).removeTimecode("master");
  EXPECT_TRUE(motion.hasTimecode("master"));
  EXPECT_FALSE(motion.hasTimecode("video"));
  BaTagList::set(motion.frameAt(0).tags, "$$tc_video", "garbage");
  EXPECT_TRUE(motion.hasTimecode("video"));  // not parsed here

  // The results are frame numbers, not indexes: timecode frames 1 and 3 belong to frames 2 and 4.
  // The bounds carry the rates 0 and 99 while the frames carry 30, so the rate must be ignored in
  // the comparison, and both ends are inclusive.
  const BaTimecodeFrameRange range =
      motion.frameRangeOfTimecodes(packed(10, 0, 0, 1, 0), packed(10, 0, 0, 3, 99));
  EXPECT_EQ(range.invalid, 0);
  EXPECT_EQ(range.first, 2);
  EXPECT_EQ(range.last, 4);
  const BaTimecodeFrameRange after =
      motion.frameRangeOfTimecodes(packed(11, 0, 0, 0, 0), packed(12, 0, 0, 0, 0));
  EXPECT_EQ(after.invalid, 1);
  EXPECT_EQ(after.first, 0);
  EXPECT_EQ(BaMotion().frameRangeOfTimecodes(0, 0).invalid, 1);
}

// --- Restripe ---------------------------------------------------------------------------------

TEST_F(BaMotionTest, RestripeKeepsFittingTimecodesAndStripesFractions) {
  BaMotion motion = runsOf(4, 16);
  motion.setFrameRate(120.0f);
  std::vector<BtPackedTimecode> before;
  for (int i = 0; i < 16; ++i) before.push_back(motion.frameAt(i).masterTimecode);
  // The last argument is the motion's frame rate, and 0 means taking it from the FRAME_RATE tag
  // set above. At 120 frames and 30 timecodes per second, four frames share a timecode, which is
  // the spacing runsOf(4, 16) already has, so the timecodes stay and only the fractions change.
  restripeMotionTimecode(motion, 0, &globalErrorChain, 30.0f, 0.0f);
  EXPECT_THAT(messages(), IsEmpty());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(motion.frameAt(i).masterTimecode, before[i]) << i;
    EXPECT_FLOAT_EQ(motion.frameAt(i).fraction, 0.125f + 0.25f * (i % 4)) << i;
  }
}

TEST_F(BaMotionTest, RestripeClosenessNeedsEveryTimecode) {
  BaMotion motion = runsOf(4, 16);
  motion.frameAt(5).removeTimecode("master");
  const BaMotion before(motion);
  restripeMotionTimecode(motion, 2, &globalErrorChain, 30.0f, 120.0f);
  // The newest message comes first, so the general failure precedes its cause. Index 5 is frame
  // number 6, which is the number reported.
  EXPECT_THAT(
      messages(),
      ElementsAre("E Restripe timecode failed closeness requirement of 2 timecode frame(s).",
                  "E Frame 6 must already have timecode."));
  EXPECT_EQ(motion, before);
  EXPECT_FALSE(motion.frameAt(5).hasMasterTimecode());

  globalErrorChain.clear();
  // A closeness of -1 lifts the requirement, and the gap is filled from the other frames: frame 6
  // gets timecode frame (6 - 1) / 4 = 1.
  restripeMotionTimecode(motion, -1, &globalErrorChain, 30.0f, 120.0f);
  EXPECT_THAT(messages(), IsEmpty());
  ASSERT_TRUE(motion.frameAt(5).hasMasterTimecode());
  EXPECT_EQ(motion.frameAt(5).masterTimecode, packed(10, 0, 0, 1, 30));
}

TEST_F(BaMotionTest, RestripeClosenessRefusesADistantTimecode) {
  BaMotion motion = runsOf(4, 16);
  // The other frames place frame 16 at timecode frame 3, so 20 is 17 away, well beyond the allowed
  // 2. The call must then leave the motion as it was.
  motion.frameAt(15).setTimecode("master", packed(10, 0, 0, 20, 30), 0.0f);
  const BaMotion before(motion);
  restripeMotionTimecode(motion, 2, &globalErrorChain, 30.0f, 120.0f);
  EXPECT_THAT(messages(), ElementsAre("E Restripe timecode failed closeness requirement of 2 "
                                      "timecode frame(s)."));
  EXPECT_EQ(motion, before);
}

TEST_F(BaMotionTest, RestripeFailures) {
  BaMotion noRate = runsOf(4, 8);
  restripeMotionTimecode(noRate, 0, &globalErrorChain, 30.0f, 0.0f);
  EXPECT_THAT(messages(), ElementsAre("E Unable to determine the frame rate of the motion."));

  globalErrorChain.clear();
  BaMotion noTimecode = rangeMotion(1, 4);
  restripeMotionTimecode(noTimecode, 0, &globalErrorChain, 30.0f, 120.0f);
  EXPECT_THAT(messages(), ElementsAre("E At least one frame of the motion must have timecode."));

  globalErrorChain.clear();
  BaMotion badRate = runsOf(4, 8);
  // Unlike the motion's frame rate, a timecode rate of 0 has no fallback and is refused outright.
  restripeMotionTimecode(badRate, 0, &globalErrorChain, 0.0f, 120.0f);
  EXPECT_THAT(messages(), ElementsAre("E Invalid timecode rate 0."));
}

// --- Lookups ------------------------------------------------------------------------------------

TEST_F(BaMotionTest, LookupsOnFramesWithAGap) {
  const BaMotion motion = numberedMotion({1, 2, 3, 7, 8});
  struct Case {
    const char* what;
    int got;
    int expected;
  };
  // Steps count existing frames, and the starting number need not exist: frameBefore(5, 2) passes
  // 3 and arrives at 2. Negative steps reverse the direction, and running off either end gives -1.
  // Number 5 is equally far from 3 and 7, so the last argument decides: 0 takes the higher, 1 the
  // lower. firstMissingAfter() looks strictly beyond its argument, so 4 gives 5. Ranges include
  // both ends, and a reversed range counts 0. lowerBound() returns an index, which equals the
  // frame count when no frame is that high.
  const Case cases[] = {
      {"frameAfter(3, 1)", motion.frameAfter(3, 1), 7},
      {"frameAfter(4, 1)", motion.frameAfter(4, 1), 7},
      {"frameAfter(3, 0)", motion.frameAfter(3, 0), 3},
      {"frameAfter(7, 2)", motion.frameAfter(7, 2), -1},
      {"frameAfter(9, 1)", motion.frameAfter(9, 1), -1},
      {"frameAfter(3, -1)", motion.frameAfter(3, -1), 2},
      {"frameAfter(1, -5)", motion.frameAfter(1, -5), -1},
      {"frameBefore(7, 1)", motion.frameBefore(7, 1), 3},
      {"frameBefore(5, 2)", motion.frameBefore(5, 2), 2},
      {"frameBefore(1, 1)", motion.frameBefore(1, 1), -1},
      {"frameBefore(1, -9)", motion.frameBefore(1, -9), -1},
      {"nearestFrame(5, 0)", motion.nearestFrame(5, 0), 7},
      {"nearestFrame(5, 1)", motion.nearestFrame(5, 1), 3},
      {"nearestFrame(6, 1)", motion.nearestFrame(6, 1), 7},
      {"nearestFrame(2, 1)", motion.nearestFrame(2, 1), 2},
      {"nearestFrame(-4, 0)", motion.nearestFrame(-4, 0), 1},
      {"nearestFrame(100, 0)", motion.nearestFrame(100, 0), 8},
      {"firstMissingAfter(1)", motion.firstMissingAfter(1), 4},
      {"firstMissingAfter(4)", motion.firstMissingAfter(4), 5},
      {"firstMissingAfter(6)", motion.firstMissingAfter(6), 9},
      {"runEnd(7)", motion.runEnd(7), 8},
      {"runEnd(1)", motion.runEnd(1), 3},
      {"runEnd(5)", motion.runEnd(5), -1},
      {"countFramesInRange(2, 7)", motion.countFramesInRange(2, 7), 3},
      {"countFramesInRange(4, 6)", motion.countFramesInRange(4, 6), 0},
      {"countFramesInRange(8, 1)", motion.countFramesInRange(8, 1), 0},
      {"lowerBound(4)", motion.lowerBound(4), 3},
      {"lowerBound(9)", motion.lowerBound(9), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  EXPECT_EQ(motion.findFrame(7), &motion.frameAt(3));
  EXPECT_EQ(motion.findFrame(4), nullptr);
  BtDArray<int> missing;
  // The -1 already in the list shows that missingFrames() appends to what the caller passes and
  // does not clear it first.
  missing.append(-1);
  motion.missingFrames(3, 7, missing);
  EXPECT_THAT(std::vector<int>(missing.begin(), missing.end()), ElementsAre(-1, 4, 5, 6));
  BtDArray<int> none;
  motion.missingFrames(7, 7, none);
  motion.missingFrames(1, 3, none);
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(BaMotionTest, LookupsOnAnEmptyMotion) {
  const BaMotion motion;
  // Index 0 is also the frame count here, so it is an end position and not a frame that may be
  // read.
  EXPECT_EQ(motion.lowerBound(5), 0);
  EXPECT_EQ(motion.findFrame(5), nullptr);
  EXPECT_EQ(motion.frameAfter(5, 1), -1);
  EXPECT_EQ(motion.frameBefore(5, 1), -1);
  EXPECT_EQ(motion.nearestFrame(5, 0), -1);
  EXPECT_EQ(motion.countFramesInRange(1, 10), 0);
}

TEST_F(BaMotionTest, InvalidTieDirectionAborts) {
  const BaMotion motion = numberedMotion({1, 3});
  // Frame 2 lies midway between 1 and 3, so the tie direction is really needed, and 2 is neither
  // of the two accepted values. The call ends the process, so it has to run inside a death test.
  EXPECT_DEATH(motion.nearestFrame(2, 2), "Invalid search direction.");
}

}  // namespace

}  // namespace ba_motion_test
