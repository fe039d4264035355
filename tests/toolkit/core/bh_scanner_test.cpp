/*
 * Checks how a BhScanner walks tagged text: enter and enterAt step into an entry, leave steps back
 * out, and the calls in between act on the entry entered last. Values are fetched and scanned
 * there, and problems arrive as messages on an error chain, which the tests compare newest first.
 * A call given a chain reports its own message there, while the error from parsing a section goes
 * to the global chain. Many tests therefore look at both chains, and they pair each successful
 * enter with a leave so that later paths come out right.
 */
#include "toolkit/core/bh_scanner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/toolkit/core/text_test_support.h"
#include "toolkit/core/bt_tag_reader.h"

namespace bh_scanner_test {

namespace {

using text_test::messages;
using text_test::str;
using Messages = std::vector<std::string>;

class ScannerFixture : public text_test::GlobalChainTest {
 protected:
  // A scanner over text; the stream lives as long as the fixture.
  BhScanner& scan(const std::string& text) {
    // Both members are replaced on each call, so a reference from an earlier scan() dangles
    // afterwards; a loop over several texts has to take the new one every time.
    in_ = std::make_unique<std::istringstream>(text);
    scanner_ = std::make_unique<BhScanner>(*in_);
    return *scanner_;
  }

  // enter, fetchValue, scanInt, checkValueEnd, leave: one integer field.
  bool readIntField(BhScanner& s, const char* tag, int* out, ErrorChain* chain) {
    // A failed enter pushes nothing, so this early return must not call leave.
    if (!s.enter(BtStr(tag), chain)) return false;
    // The && keeps scanInt away from a value that was not fetched, and *out then keeps what the
    // caller put there.
    const bool ok = s.fetchValue(chain) && scanInt(s.value(), out, chain);
    // Trailing text adds a warning but does not change the result: "A: 1 x" still reads as 1.
    if (ok) s.checkValueEnd(chain);
    // Runs after a failed fetch or scan too; otherwise the scanner would stay inside the field and
    // later lookups would start from there.
    s.leave();
    return ok;
  }

 private:
  // Declared before scanner_, so it is destroyed after it: the scanner was built on a reference to
  // this stream.
  std::unique_ptr<std::istringstream> in_;
  std::unique_ptr<BhScanner> scanner_;
};

TEST_F(ScannerFixture, ReadsAFieldAndWarnsAboutTrailingText) {
  struct Case {
    const char* text;
    Messages expected;
  };
  // A comment may follow the value directly or on a continued line without counting as extra text;
  // the bare x in the last case does count, yet the field is still read.
  const Case cases[] = {
      {"A: 1\n", {}},
      {"A: 1 # note\n", {}},
      {"A: 1 \\\n# continued comment\n", {}},
      {"A: 1 x\n", {"W: Extra characters after value for A."}},
  };
  for (const Case& c : cases) {
    ErrorChain chain;
    BhScanner& s = scan(c.text);
    int value = 0;
    EXPECT_TRUE(readIntField(s, "A", &value, &chain)) << c.text;
    EXPECT_EQ(value, 1) << c.text;
    EXPECT_EQ(messages(chain), c.expected) << c.text;
  }
  EXPECT_TRUE(globalMessages().empty());
}

// enter wants a tag that occurs once, so the two A entries make it fail; enterAt takes a
// zero-based index, and index 1 reaches the value 2.
TEST_F(ScannerFixture, RepeatedTagsAreCountedAndEnteredByIndex) {
  BhScanner& s = scan("A: 1\nB: 0\nA: 2\n");
  ErrorChain chain;
  EXPECT_FALSE(s.enter(BtStr("A"), &chain));
  EXPECT_EQ(messages(chain), Messages{"E: Multiple values specified for A."});
  EXPECT_EQ(s.count(BtStr("A")), 2);
  EXPECT_EQ(s.count(BtStr("Q")), 0);
  EXPECT_TRUE(s.has(BtStr("B")));
  EXPECT_FALSE(s.has(BtStr("Q")));
  ASSERT_TRUE(s.enterAt(BtStr("A"), 1));
  ASSERT_TRUE(s.fetchValue(&chain));
  EXPECT_EQ(str(s.value()), "2");
  s.leave();
  // Two entries allow the indexes 0 and 1, so 2 is just past the end; a negative index and an
  // unknown tag are refused as well, without a message being asked for.
  EXPECT_FALSE(s.enterAt(BtStr("A"), 2));
  EXPECT_FALSE(s.enterAt(BtStr("A"), -1));
  EXPECT_FALSE(s.enterAt(BtStr("Q"), 0));
  EXPECT_EQ(str(s.path()), "");  // nothing was pushed by the failures
}

TEST_F(ScannerFixture, PathsJoinTagsFromTheOutermostSection) {
  BhScanner& s = scan(
      "S {\n  B {\n    TRANSLATION: 1 2.5 -3\n  }\n}\nOTHER: x\n");
  EXPECT_EQ(str(s.path()), "");
  // childPath just builds a name: X occurs nowhere in the text. At the root the tag stands alone,
  // without a leading dot.
  EXPECT_EQ(str(s.childPath(BtStr("X"))), "X");
  ASSERT_TRUE(s.enter(BtStr("S")));
  ASSERT_TRUE(s.requireSection());
  ASSERT_TRUE(s.enter(BtStr("B")));
  EXPECT_EQ(str(s.path()), "S.B");
  EXPECT_EQ(str(s.childPath(BtStr("X"))), "S.B.X");
  ASSERT_TRUE(s.enter(BtStr("TRANSLATION")));
  EXPECT_EQ(str(s.path()), "S.B.TRANSLATION");
  ASSERT_TRUE(s.fetchValue());
  float xyz[3];
  ASSERT_TRUE(scanVec3(s.value(), xyz));
  // 2.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(xyz[1], 2.5f);
  s.checkValueEnd();
  s.leave();
  s.leave();
  s.leave();
  EXPECT_EQ(str(s.path()), "");
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(ScannerFixture, MissingValuesAndSectionsUsedAsValues) {
  BhScanner& s = scan("S {\n  A: 1\n}\nV: 2\n");
  ErrorChain chain;
  ASSERT_TRUE(s.enter(BtStr("S"), &chain));
  // Q is missing, so the scanner stays on S, and the fetchValue that follows complains about S, a
  // section used as a value. The single leave below therefore closes S itself.
  EXPECT_FALSE(s.enter(BtStr("Q"), &chain));
  EXPECT_FALSE(s.fetchValue(&chain));
  s.leave();
  ASSERT_TRUE(s.enter(BtStr("V"), &chain));
  EXPECT_FALSE(s.requireSection(&chain));
  EXPECT_FALSE(s.has(BtStr("anything")));  // a single value has no children
  s.leave();
  EXPECT_EQ(messages(chain),
            (Messages{"E: V specifies a single value, but should be a section.",
                      "E: Invalid value specified for S.",
                      "E: No value specified for S.Q."}));
  // Without a chain argument the messages go to the global chain.
  ASSERT_TRUE(s.enter(BtStr("V")));
  EXPECT_FALSE(s.requireSection());
  EXPECT_EQ(globalMessages(),
            Messages{"E: V specifies a single value, but should be a section."});
}

// A tag counts as known once its first occurrence was entered. M is settled by index 0 although a
// second M exists, whereas L, entered at index 1, is still reported. U is named as a whole,
// without its child x.
TEST_F(ScannerFixture, ReportsTagsWhoseFirstOccurrenceWasNeverEntered) {
  BhScanner& s = scan(
      "S {\n  Z: 1\n  A: 2\n  b: 3\n  M: 4\n  M: 5\n  L: 6\n  L: 7\n"
      "  U {\n    x: 1\n  }\n}\n");
  ASSERT_TRUE(s.enter(BtStr("S")));
  ASSERT_TRUE(s.requireSection());
  ASSERT_TRUE(s.enter(BtStr("A")));
  s.leave();
  ASSERT_TRUE(s.enterAt(BtStr("M"), 0));  // first occurrence entered
  s.leave();
  ASSERT_TRUE(s.enterAt(BtStr("L"), 1));  // only a later one entered
  s.leave();
  // Unknown tags are warnings, so the answer is still true.
  EXPECT_TRUE(s.reportUnknownValues());
  // Newest first: the tags were reported in strcmp order L, U, Z, b.
  EXPECT_EQ(globalMessages(), (Messages{"W: Unknown value: S.b.",
                                        "W: Unknown value: S.Z.",
                                        "W: Unknown value: S.U.",
                                        "W: Unknown value: S.L."}));
}

TEST_F(ScannerFixture, UnknownTagsAreQuotedUpTo80Characters) {
  const std::string tag(100, 'k');
  BhScanner& s = scan("S {\n  " + tag + ": 1\n}\n");
  ASSERT_TRUE(s.enter(BtStr("S")));
  ASSERT_TRUE(s.requireSection());
  EXPECT_TRUE(s.reportUnknownValues());
  // The 100-character tag is cut to 80, followed by three dots; the fourth dot ends the sentence,
  // as it does for short tags.
  EXPECT_EQ(globalMessages(),
            Messages{"W: Unknown value: S." + std::string(80, 'k') + "...."});
}

TEST_F(ScannerFixture, UnknownValuesGoToTheGivenChainAndNeedAParse) {
  BhScanner& s = scan("A: 1\nS {\n  X: 1\n}\n");
  ErrorChain chain;
  ASSERT_TRUE(s.enter(BtStr("S"), &chain));
  // Nothing has asked for the contents of S yet, so there are no known entries to compare, and X
  // goes unmentioned.
  EXPECT_TRUE(s.reportUnknownValues(&chain));  // S was never looked into
  EXPECT_FALSE(chain.hasMessages());
  s.leave();
  // Back at the root, S was entered and A was not, which leaves A as the one tag to report.
  EXPECT_TRUE(s.reportUnknownValues(&chain));
  EXPECT_EQ(messages(chain), Messages{"W: Unknown value: A."});
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

TEST_F(ScannerFixture, SectionsNeverLookedIntoAreNeverParsed) {
  BhScanner& s = scan("S {\n  this is no entry\n}\nA: 1\n");
  int value = 0;
  EXPECT_TRUE(readIntField(s, "A", &value, &globalErrorChain));
  EXPECT_TRUE(s.enter(BtStr("S")));  // entering does not parse
  s.leave();
  // The root was parsed and both its tags were entered. The bad line inside S would give an error
  // if anything looked into S, and entering it does not.
  EXPECT_TRUE(s.reportUnknownValues());
  EXPECT_TRUE(globalMessages().empty());
}

// A section whose parse failed stays failed: a truncated or broken section
// can never read as a shorter valid one.
TEST_F(ScannerFixture, ASectionWhoseParseFailedStaysFailed) {
  BhScanner& s = scan("S {\n  A: 1\n  broken line\n  B: 2\n}\nT: 3\n");
  ErrorChain chain;
  ASSERT_TRUE(s.enter(BtStr("S"), &chain));
  EXPECT_FALSE(s.requireSection(&chain));
  // The cause lands on the global chain although a chain was passed; that chain gets the message
  // naming the field.
  EXPECT_EQ(globalMessages(),
            Messages{"E: No ':' or '{' following tag 'broken line'."});
  EXPECT_EQ(messages(chain), Messages{"E: Invalid value specified for S."});
  // Every later look fails too; the parse error is not repeated.
  EXPECT_EQ(s.currentSection(), nullptr);
  EXPECT_EQ(s.currentSection(), nullptr);
  EXPECT_FALSE(s.has(BtStr("A")));
  EXPECT_EQ(s.count(BtStr("A")), 0);
  EXPECT_EQ(s.find(BtStr("A")), nullptr);
  EXPECT_FALSE(s.enterAt(BtStr("A"), 0));
  EXPECT_FALSE(s.requireSection(&chain));
  EXPECT_FALSE(s.reportUnknownValues(&chain));
  chain.clear();
  EXPECT_FALSE(s.enter(BtStr("A"), &chain));
  EXPECT_EQ(messages(chain), Messages{"E: No value specified for S.A."});
  // Still the one parse error, after all the failed lookups above.
  EXPECT_EQ(globalMessages().size(), 1u);
  // The rest of the file is still there.
  s.leave();
  int value = 0;
  EXPECT_TRUE(readIntField(s, "T", &value, &chain));
  EXPECT_EQ(value, 3);
}

TEST_F(ScannerFixture, ARootThatFailsToParseFailsEveryLook) {
  BhScanner& s = scan("A: 1\nB {\n  C: 2\n");  // the block is never closed
  // The first look parses the root, and the unclosed block spoils it as a whole, including the A
  // that stands before it.
  EXPECT_FALSE(s.has(BtStr("A")));
  EXPECT_EQ(globalMessages(),
            Messages{"E: Hit end of file without reading '}' for tag B"});
  EXPECT_FALSE(s.has(BtStr("A")));
  // enter adds its own message for A, but the parse error below it is not given again.
  EXPECT_FALSE(s.enter(BtStr("A")));
  EXPECT_EQ(globalMessages(),
            (Messages{"E: No value specified for A.",
                      "E: Hit end of file without reading '}' for tag B"}));
}

TEST_F(ScannerFixture, LeavingTheRootLeavesNothingToLookInto) {
  BhScanner& s = scan("A: 1\n");
  // A new scanner starts on the root, so this first leave already pops the last entry.
  s.leave();
  s.leave();  // nothing left to pop
  EXPECT_EQ(s.currentSection(), nullptr);
  EXPECT_FALSE(s.has(BtStr("A")));
  EXPECT_FALSE(s.enterAt(BtStr("A"), 0));
  ErrorChain chain;
  EXPECT_FALSE(s.enter(BtStr("A"), &chain));
  EXPECT_FALSE(s.fetchValue(&chain));
  EXPECT_FALSE(s.requireSection(&chain));
  EXPECT_FALSE(s.reportUnknownValues(&chain));
  s.checkValueEnd(&chain);
  EXPECT_EQ(str(s.path()), "");
  // enter gives the older message. fetchValue and requireSection add just one between them, with
  // an empty path before the full stop, and the other two calls add none.
  EXPECT_EQ(messages(chain), (Messages{"E: Invalid value specified for .",
                                       "E: No value specified for A."}));
}

TEST_F(ScannerFixture, EmptyInputHasNoEntries) {
  BhScanner& s = scan("");
  // An empty text parses to a root without entries, which differs from a failed parse, where
  // currentSection is null.
  EXPECT_NE(s.currentSection(), nullptr);
  EXPECT_FALSE(s.has(BtStr("A")));
  EXPECT_TRUE(s.reportUnknownValues());
  EXPECT_TRUE(s.requireSection());
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(ScannerFixture, ChildTagNamesTheArrayHoldingANode) {
  BhScanner& s = scan("A: 1\nB: 2\n");
  BhScanner::Value* root = s.currentSection();
  ASSERT_NE(root, nullptr);
  BtDArray<BhScanner::Value*>* b = s.find(BtStr("B"));
  ASSERT_NE(b, nullptr);
  // childTag searches the root's entries for the node's address, so the root, which is not its own
  // child, gives a null tag.
  EXPECT_EQ(str(BhScanner::childTag(*root, (*b)[0])), "B");
  EXPECT_TRUE(BhScanner::childTag(*root, root).isNull());
  EXPECT_TRUE((*b)[0]->isSingleValue);
  // find hands out the array without entering anything, so the node is not marked as used.
  EXPECT_FALSE((*b)[0]->used);
}

}  // namespace

}  // namespace bh_scanner_test
