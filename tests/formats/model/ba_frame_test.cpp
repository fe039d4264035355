/*
 * Pins down how a BaFrame keeps its number, values, master timecode and tags, and how BaTagList
 * stores, merges, compares and parses tag pairs. The master timecode sits in the frame's own
 * fields, while other streams keep theirs as hidden tags, so the timecode tests and the tag tests
 * look at the same list from two sides. The list is owned through a pointer that goes null when
 * the last tag is removed through it, and several tests check that pointer itself. Table tests
 * that look at error messages clear the global chain before each case.
 */
#include "formats/model/ba_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "motion_test_support.h"

namespace ba_frame_test {

namespace {

using motion_test::ChainTest;
using motion_test::messages;
using motion_test::packed;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lists the tags as "key=value" in list order. A null list and an empty one both give no pairs, so
// a test that must tell them apart compares the pointer with nullptr.
std::vector<std::string> tagPairs(const BaTagList* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  list->forEach([&](const BaTagEntry& e) {
    out.push_back(std::string(e.key.c_str()) + "=" + e.value.c_str());
  });
  return out;
}

class BaFrameTest : public ChainTest {};

TEST_F(BaFrameTest, DefaultFrameIsEmptyWithoutTimecode) {
  const BaFrame frame;
  EXPECT_EQ(frame.frame, 0);
  EXPECT_EQ(frame.valueCount(), 0);
  EXPECT_EQ(frame.tags, nullptr);
  EXPECT_FALSE(frameHasTimecode(frame, "master"));
  EXPECT_TRUE(frame.isEmpty());
  EXPECT_EQ(frame.fraction, 0.0f);
}

TEST_F(BaFrameTest, ConstructorsTakeValuesInOrder) {
  BtDArray<float> floats;
  for (float v : {1.5f, -2.0f}) floats.append(v);
  const BaFrame fromFloats(4, floats);
  EXPECT_EQ(fromFloats.frame, 4);
  ASSERT_EQ(fromFloats.valueCount(), 2);
  EXPECT_EQ(fromFloats.value(1), -2.0f);
  // The arguments are frame number 2 and value count 3, and the values start at zero. Having
  // values is enough to make the frame non-empty, even if they are all zero and no timecode is
  // set.
  const BaFrame zeros(2, 3);
  ASSERT_EQ(zeros.valueCount(), 3);
  EXPECT_EQ(zeros.value(2), 0.0f);
  EXPECT_FALSE(zeros.hasMasterTimecode());
  EXPECT_FALSE(zeros.isEmpty());
}

// The tag key is "$$tc_" followed by the stream name, and the value is the timecode with the
// fraction as four decimals: frame 12 with fraction 0.25 becomes 12.2500.
TEST_F(BaFrameTest, StreamTimecodeLivesInHiddenTag) {
  BaFrame frame(1, 0);
  frame.setTimecode("video", packed(10, 0, 0, 12, 30), 0.25f);
  EXPECT_THAT(tagPairs(frame.tags.get()), ElementsAre("$$tc_video=10:00:00:12.2500"));
  EXPECT_TRUE(frameHasTimecode(frame, "video"));
  EXPECT_FALSE(frameHasTimecode(frame, "master"));

  BtPackedTimecode tc = 0;
  // Starts at a value no stored fraction has here, so the check below proves that the call wrote
  // to it.
  float fraction = -1.0f;
  ASSERT_TRUE(frame.timecodeAndFraction("video", tc, fraction));
  EXPECT_EQ(tc, packed(10, 0, 0, 12, 0));  // the rate is not stored
  EXPECT_EQ(fraction, 0.25f);
  EXPECT_EQ(frame.timecode("video"), packed(10, 0, 0, 12, 0));
  EXPECT_EQ(frame.timecodeFraction("video"), 0.25f);

  // This was the only tag, so removing it also drops the list. Asking for the stream afterwards
  // returns false and a fraction of 0.
  frame.removeTimecode("video");
  EXPECT_EQ(frame.tags, nullptr);
  EXPECT_FALSE(frame.timecodeAndFraction("video", tc, fraction));
  EXPECT_EQ(frame.timecodeFraction("video"), 0.0f);
}

TEST_F(BaFrameTest, MasterTimecodeUsesTheFrameFields) {
  BaFrame frame(1, 0);
  frame.setTimecode("master", packed(1, 2, 3, 4, 25), 0.5f);
  EXPECT_EQ(frame.tags, nullptr);
  EXPECT_TRUE(frameHasTimecode(frame, "master"));
  EXPECT_EQ(frame.timecode("master"), packed(1, 2, 3, 4, 25));
  // Only the mark that a timecode is present goes away, so callers must ask frameHasTimecode
  // before they rely on the fields.
  frame.removeTimecode("master");
  EXPECT_FALSE(frameHasTimecode(frame, "master"));
  // Removing keeps the stored fields; the timecode reads as before.
  EXPECT_EQ(frame.timecode("master"), packed(1, 2, 3, 4, 25));
  EXPECT_EQ(frame.fraction, 0.5f);
}

// The tag is there but its text does not parse. The frame then acts as if the stream had no
// timecode, reads 0, and puts no message on the chain.
TEST_F(BaFrameTest, UnparsableStreamTagIsNoTimecode) {
  BaFrame frame(1, 0);
  BaTagList::set(frame.tags, "$$tc_video", "not a timecode");
  EXPECT_FALSE(frameHasTimecode(frame, "video"));
  EXPECT_EQ(frame.timecode("video"), 0u);
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(BaFrameTest, StreamNamesAlwaysHoldMaster) {
  BaFrame frame(1, 0);
  std::set<BtStr> names;
  frame.streamNames(names);
  EXPECT_EQ(names, std::set<BtStr>({BtStr("master")}));
  frame.setTimecode("video", packed(0, 0, 1, 0, 0), 0.0f);
  // A hidden key without the "tc_" part names no stream, so "other" must not appear among the
  // names.
  BaTagList::set(frame.tags, "$$other", "x");
  names.clear();
  frame.streamNames(names);
  EXPECT_EQ(names, std::set<BtStr>({BtStr("master"), BtStr("video")}));
}

// A null value and an empty one mean different things to set: null removes the key or does nothing
// if it is absent, while an empty string is stored like any other value. Replacing keeps the tag's
// position, and a new key goes to the end.
TEST_F(BaFrameTest, TagSetTable) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;  // null: the null string
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"null value, absent key: nothing", "z", nullptr, {"a=1", "b=2"}},
      {"null value, present key: removed", "a", nullptr, {"b=2"}},
      {"new value replaces in place", "a", "9", {"a=9", "b=2"}},
      {"new key appended", "c", "3", {"a=1", "b=2", "c=3"}},
      {"empty value is a value", "b", "", {"a=1", "b="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaTagList list;
    list.set("a", "1");
    list.set("b", "2");
    // The null pointer is turned into a null BtStr explicitly, so that the case does not depend on
    // how a BtStr is built from a null char pointer.
    list.set(c.key, c.value != nullptr ? BtStr(c.value) : BtStr());
    EXPECT_EQ(tagPairs(&list), c.expected);
  }
  // The pointer form drops a list that ends up empty.
  std::unique_ptr<BaTagList> held;
  // Removing from a list that does not exist must not create one.
  BaTagList::set(held, "k", BtStr());
  EXPECT_EQ(held, nullptr);
  BaTagList::set(held, "k", "v");
  ASSERT_NE(held, nullptr);
  BaTagList::set(held, "k", BtStr());
  EXPECT_EQ(held, nullptr);
}

// Unlike set, append adds the pair without looking for the key, so duplicates can arise and find
// then returns the earlier value. Removing the last entry leaves "k=1", which shows that both were
// really stored.
TEST_F(BaFrameTest, AppendDoesNotCheckKeysAndFindTakesTheFirst) {
  BaTagList list;
  list.append({"k", "1"});
  list.append({"k", "2"});
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.find("k"), "1");
  EXPECT_TRUE(list.find("absent").isNull());
  list.removeLast();
  EXPECT_THAT(tagPairs(&list), ElementsAre("k=1"));
  EXPECT_TRUE(BaTagList::find(nullptr, "k").isNull());
}

// Passing false to assign or to the copying constructor leaves out the stream timecode tags only.
// Another hidden tag such as "$$hidden" is still copied, so the "$$" prefix alone does not decide
// it.
TEST_F(BaFrameTest, CopyKeepsStreamTagsAndAssignWithoutCopyAllDropsThem) {
  BaFrame frame(3, {1.0f});
  frame.setTimecode("video", packed(0, 0, 0, 1, 0), 0.5f);
  BaTagList::set(frame.tags, "$$hidden", "h");
  BaTagList::set(frame.tags, "gain", "2");
  const BaFrame copy(frame);
  EXPECT_EQ(copy, frame);
  EXPECT_EQ(tagPairs(copy.tags.get()), tagPairs(frame.tags.get()));

  BaTagList filtered;
  filtered.assign(*frame.tags, false);
  EXPECT_THAT(tagPairs(&filtered), ElementsAre("$$hidden=h", "gain=2"));
  const BaTagList filteredCopy(*frame.tags, false);
  EXPECT_EQ(filteredCopy, filtered);
}

TEST_F(BaFrameTest, AssignmentReplacesEverything) {
  BaFrame source(5, {1.0f, 2.0f});
  source.setTimecode("master", packed(1, 0, 0, 0, 30), 0.75f);
  BaFrame target(9, {7.0f});
  BaTagList::set(target.tags, "old", "x");
  target = source;
  EXPECT_EQ(target, source);
  EXPECT_EQ(target.tags, nullptr);  // a source without tags drops the list
  EXPECT_EQ(target.fraction, 0.75f);
  // The target's values must survive being both source and destination; an assignment that
  // released the old contents first would lose them.
  target = target;  // self-assignment changes nothing
  EXPECT_EQ(target, source);
}

// A key already in use gets a number counted up from 2 on the original key. For "gain" the name
// "gain2" is taken, so the value lands under "gain3", not "gain22". Excluded keys are skipped and
// unused keys keep their name.
TEST_F(BaFrameTest, MergeTagsRenamingCountsFromTheOriginalKey) {
  BaFrame frame(1, 0);
  BaTagList::set(frame.tags, "gain", "a");
  BaTagList::set(frame.tags, "gain2", "b");
  BaFrame other(1, 0);
  BaTagList::set(other.tags, "gain", "c");
  BaTagList::set(other.tags, "skip", "s");
  BaTagList::set(other.tags, "new", "n");
  const std::set<BtStr> excluded{BtStr("skip")};
  frame.mergeTagsRenaming(other, &excluded);
  EXPECT_THAT(tagPairs(frame.tags.get()), ElementsAre("gain=a", "gain2=b", "gain3=c", "new=n"));
}

TEST_F(BaFrameTest, MergeAndAddMissingOnPointers) {
  std::unique_ptr<BaTagList> dst;
  BaTagList src;
  src.set("a", "1");
  src.set("$$tc_v", "00:00:00:01.0000");
  // With false, addMissing passes over the timecode tag and creates the destination list for the
  // rest.
  BaTagList::addMissing(dst, &src, false);
  EXPECT_THAT(tagPairs(dst.get()), ElementsAre("a=1"));
  src.set("a", "changed");
  src.set("b", "2");
  // The source now says a=changed, yet the destination keeps a=1: addMissing brings in new keys
  // and never overwrites.
  BaTagList::addMissing(dst, &src, false);
  EXPECT_THAT(tagPairs(dst.get()), ElementsAre("a=1", "b=2"));
  // In contrast, merge overwrites the value in place and also takes the timecode tag along.
  BaTagList::merge(dst, &src);
  EXPECT_THAT(tagPairs(dst.get()), ElementsAre("a=changed", "b=2", "$$tc_v=00:00:00:01.0000"));
  // A null source drops the destination list, and merging a null source into a null destination
  // leaves it null.
  BaTagList::assignPointer(dst, nullptr, true);
  EXPECT_EQ(dst, nullptr);
  BaTagList::merge(dst, nullptr);
  EXPECT_EQ(dst, nullptr);
}

// Two null lists are equal, but a null list differs from one that holds a tag. Equality looks at
// values as well as keys, and a null list prints as an empty string.
TEST_F(BaFrameTest, TagListEqualityAndPointerForms) {
  BaTagList a;
  a.set("k", "v");
  BaTagList b;
  b.set("k", "v");
  EXPECT_TRUE(BaTagList::equal(&a, &b));
  EXPECT_TRUE(BaTagList::equal(nullptr, nullptr));
  EXPECT_FALSE(BaTagList::equal(&a, nullptr));
  b.set("k", "w");
  EXPECT_FALSE(a == b);
  EXPECT_EQ(BaTagList::toString(nullptr, true), "");
}

// Quotes and backslashes inside a value each get a backslash in front, which matters most at the
// end: an unescaped final backslash would swallow the closing quote. Pairs are separated by two
// blanks, and the colon form puts ':' before each key.
TEST_F(BaFrameTest, TextFormEscapesAndReadsBack) {
  BaTagList list;
  list.set("note", "say \"hi\" \\ back\\");
  list.set("gain", "2");
  const BtStr colon = list.toString(true);
  EXPECT_EQ(colon, ":note \"say \\\"hi\\\" \\\\ back\\\\\"  :gain \"2\"");
  EXPECT_EQ(list.toString(false), "note \"say \\\"hi\\\" \\\\ back\\\\\"  gain \"2\"");

  // The parser is given a separate, modifiable copy, since the printed form is const.
  BtStr text = colon;
  std::unique_ptr<BaTagList> read;
  EXPECT_TRUE(BaTagList::fromString(text, read, true, &globalErrorChain));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(*read, list);
  EXPECT_THAT(messages(), IsEmpty());
}

// In colon form a text that does not start with ':' is no error. It reads as zero tags and leaves
// the list pointer null.
TEST_F(BaFrameTest, ColonFormHeaderLineHoldsNoTags) {
  BtStr text("    Value      #   Description");
  std::unique_ptr<BaTagList> read;
  EXPECT_TRUE(BaTagList::fromString(text, read, true, &globalErrorChain));
  EXPECT_EQ(read, nullptr);
  EXPECT_THAT(messages(), IsEmpty());
}

// The two forms differ on a key without a value: the colon form drops it and succeeds, the plain
// form fails. Pairs read before a failure stay in the list, as a=1 does in the plain case.
TEST_F(BaFrameTest, FromStringCases) {
  struct Case {
    const char* text;
    bool colonForm;
    std::vector<std::string> tags;
    std::vector<std::string> chain;  // newest first
  };
  const Case cases[] = {
      {":a \"1\"  :b plain", true, {"a=1", "b=plain"}, {}},
      {":a \"1\" :b", true, {"a=1"}, {}},  // key without value: dropped
      {":a :b \"2\"", true, {}, {}},       // ':' where a value belongs: stop
      {"a \"1\" b",
       false,
       {"a=1"},
       {"E Unable to read tag value pair.", "E No value exists for tag: \"b\""}},
      {":\"a \"1\"", true, {}, {"E Unable to read tag value pair.", "E Invalid tag: \"\"a\""}},
      {":a \"open",
       true,
       {},
       {"E Unable to read tag value pair.", "E Unable to read value for tag \"a\".",
        "E No closing '\"' found."}},
      {":  ",
       true,
       {},
       {"E Unable to read tag value pair.", "E Unable to read tag.", "E Expecting token."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    globalErrorChain.clear();
    BtStr text(c.text);
    std::unique_ptr<BaTagList> read;
    const bool ok = BaTagList::fromString(text, read, c.colonForm, &globalErrorChain);
    // An empty expected chain doubles as the expected success, so no case can fail silently or
    // succeed with a message.
    EXPECT_EQ(ok, c.chain.empty());
    EXPECT_EQ(tagPairs(read.get()), c.tags);
    EXPECT_EQ(messages(), c.chain);
  }
}

// A user key must be non-empty, hold no blank or tab, and not start with "$$", which is kept for
// hidden tags. A single "$" in front is allowed.
TEST_F(BaFrameTest, ValidUserKeys) {
  const std::pair<const char*, bool> cases[] = {
      {"gain", true},       {"a.b-c", true},  {"$$tc_video", false}, {"$$x", false},
      {"two words", false}, {" lead", false}, {"trail ", false},     {"tab\there", false},
      {"", false},          {"$ok", true},
  };
  for (const auto& [key, valid] : cases) {
    EXPECT_EQ(BaTagList::isValidUserKey(key), valid) << key;
  }
  EXPECT_FALSE(BaTagList::isValidUserKey(BtStr()));
}

// Frames are equal when number, values, tags and master timecode agree, including whether the
// timecode is present. The fraction is left out, so a caller that cares about it has to compare it
// separately.
TEST_F(BaFrameTest, EqualityIgnoresFractionsAndRefusesNaN) {
  BaFrame a(1, {1.0f, 2.0f});
  a.setTimecode("master", packed(0, 0, 1, 0, 30), 0.25f);
  BaFrame b(a);
  b.fraction = 0.75f;
  EXPECT_EQ(a, b);

  BaFrame noTc(a);
  noTc.removeTimecode("master");
  EXPECT_NE(a, noTc);
  BaFrame otherTc(a);
  otherTc.setTimecode("master", packed(0, 0, 1, 1, 30), 0.25f);
  EXPECT_NE(a, otherTc);
  BaFrame tagged(a);
  BaTagList::set(tagged.tags, "k", "v");
  EXPECT_NE(a, tagged);
  BaFrame renumbered(a);
  renumbered.frame = 2;
  EXPECT_NE(a, renumbered);

  BaFrame withNaN(1, {std::numeric_limits<float>::quiet_NaN()});
  const BaFrame sameNaN(withNaN);
  // Values are compared as floats and not as bits: NaN differs from itself, so even an exact copy
  // is unequal, while 0.0 and -0.0 count as the same.
  EXPECT_NE(withNaN, sameNaN);
  EXPECT_EQ(BaFrame(1, {0.0f}), BaFrame(1, {-0.0f}));
}

TEST_F(BaFrameTest, ValueOperations) {
  BaFrame frame(1, {1.0f, 2.0f, 3.0f});
  BtDArray<int> ids;
  for (int id : {3, 1, 3, 7}) ids.append(id);
  // Ids count from 1 and may repeat or come in any order. With values 1, 2, 3 the ids 3, 1, 3, 7
  // give 3, 1, 3 and 0, so the frame ends up with one value per id.
  frame.selectValues(ids);
  ASSERT_EQ(frame.valueCount(), 4);
  EXPECT_EQ(frame.value(0), 3.0f);
  EXPECT_EQ(frame.value(1), 1.0f);
  EXPECT_EQ(frame.value(2), 3.0f);
  EXPECT_EQ(frame.value(3), 0.0f);  // an id beyond the values reads 0

  // Slot 2 held 3.0 before the frame shrank. Growing it again must give 0, not the old value.
  frame.setValueCount(2);
  frame.setValueCount(3);
  EXPECT_EQ(frame.value(2), 0.0f);
  frame.fill(4.5f);
  EXPECT_EQ(frame.value(0), 4.5f);

  const BaResultRecord r1{7, 1.25f};
  const BaResultRecord r2{8, -3.0f};
  // The array holds pointers, so the records have to outlive the call. The frame takes one value
  // per record in array order, and its old value count is discarded.
  BtDArray<const BaResultRecord*> results;
  results.append(&r1);
  results.append(&r2);
  frame.setValuesFromResults(results);
  ASSERT_EQ(frame.valueCount(), 2);
  EXPECT_EQ(frame.value(0), 1.25f);
  EXPECT_EQ(frame.value(1), -3.0f);

  frame.setTimecode("master", packed(0, 0, 0, 1, 0), 0.0f);
  BaTagList::set(frame.tags, "k", "v");
  // Clearing drops the values and the master timecode but leaves the frame number alone.
  frame.clear();
  EXPECT_EQ(frame.valueCount(), 0);
  EXPECT_FALSE(frame.hasMasterTimecode());
  EXPECT_NE(frame.tags, nullptr);  // tags stay
  EXPECT_EQ(frame.frame, 1);
}

// The inputs stand at frame 5.5 and 6.5, so halfway is 6.0. The fraction has to carry into the
// frame count: 5.5 plus half of 1.0 gives frame 6 with fraction 0.
TEST_F(BaFrameTest, InterpolatesMasterTimecodes) {
  BaFrame a(1, 0);
  a.setTimecode("master", packed(0, 0, 0, 5, 30), 0.5f);
  BaFrame b(2, 0);
  b.setTimecode("master", packed(0, 0, 0, 6, 30), 0.5f);
  BtPackedTimecode tc = 0;
  float fraction = 0.0f;
  BaFrame::interpolateTimecode(a, b, 0.5f, tc, fraction);
  EXPECT_EQ(tc, packed(0, 0, 0, 6, 30));
  EXPECT_FLOAT_EQ(fraction, 0.0f);
}

}  // namespace

}  // namespace ba_frame_test
