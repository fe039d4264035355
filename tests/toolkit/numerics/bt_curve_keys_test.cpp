/*
 * Writes key tangents out as TANGENTS text and parses such text back, comparing the exact lines on
 * the way out and the section's fields and error texts on the way in. Two templates carry the
 * round trip: writtenTangents turns an FCurveKeyTangents into a string, and readTangents takes off
 * the outer tag and passes the body to the section reader at level 3. The tests feed the output of
 * the first into the second, or start from hand-written blocks when they need malformed, skipped
 * or reordered entries.
 */
#include "toolkit/numerics/bt_curve_keys.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "toolkit/core/bt_sstream.h"
#include "tests/support/test_support.h"
#include "toolkit/core/bt_tag_reader.h"

namespace bt_curve_keys_test {

namespace {

// The messages of a chain, newest first.
using nadlet_test::messages;

// The nested lines are expected two spaces deeper than indent. The check after the call holds the
// writer to leaving the caller's indent text unchanged, so one BtStr can serve several writes in a
// row.
template <class T>
std::string writtenTangents(const FCurveKeyTangents<T>& key, const char* indent) {
  std::ostringstream out;
  BtStr indentText(indent);
  writeFCurveKeyTangents<T>(out, key, indentText);
  EXPECT_STREQ(indentText.c_str(), indent);  // back to its value
  return out.str();
}

// Reads a TANGENTS block as the project reader does: the entry, then its
// body at level 3.
template <class T>
bool readTangents(const std::string& block, FCurveKeySection<T>& section, ErrorChain& chain) {
  std::istringstream in(block);
  BtStr tag;
  BtStr body;
  bool single = true;
  // EXPECT is used because gtest's ASSERT macros return without a value and so can't stand in a
  // function that returns bool. After a failure here the body is still parsed, and the caller's
  // own ASSERT or EXPECT judges that result.
  EXPECT_TRUE(readTag(in, tag, body, &single, &chain));
  EXPECT_STREQ(tag.c_str(), "TANGENTS");
  BtISStream bodyStream(body.c_str());
  return readFCurveKeySection<T>(bodyStream, &section, 3, &chain);
}

TEST(BtCurveKeysTest, TangentKindTables) {
  // The loop runs past both ends of the range 1 to 4: -1, 0, 5 and 6 must turn into 0 in both
  // directions, while 1 to 4 stay as they are.
  for (int n = -1; n <= 6; ++n) {
    const int expected = n >= 1 && n <= 4 ? n : 0;
    EXPECT_EQ(BtFCurve::tangentTypeFromInt(n), expected) << n;
    EXPECT_EQ(BtFCurve::tangentTypeToInt(n), expected) << n;
  }
  EXPECT_STREQ(BtFCurve::tangentTypeName(1), "spline");
  EXPECT_STREQ(BtFCurve::tangentTypeName(2), "fixed");
  EXPECT_STREQ(BtFCurve::tangentTypeName(3), "flat");
  EXPECT_STREQ(BtFCurve::tangentTypeName(4), "linear");
  // Kind 0 has no name and gives a null pointer, so a caller must test the result before printing
  // it. In the other direction a name that isn't matched exactly, letter case included, gives 0.
  EXPECT_EQ(BtFCurve::tangentTypeName(0), nullptr);
  EXPECT_EQ(BtFCurve::tangentTypeFromName(BtStr("linear")), 4);
  EXPECT_EQ(BtFCurve::tangentTypeFromName(BtStr("Linear")), 0);
}

TEST(BtCurveKeysTest, UnifiedFixedKeyRoundTrip) {
  FCurveKeyTangents<float> key;
  // A unified key is written from its in side: inType and inValue supply the lines, which stand
  // directly in TANGENTS with no IN or OUT block.
  key.unified = true;
  key.inType = 2;
  key.inValue = 0.5f;
  const std::string text = writtenTangents(key, "    ");
  EXPECT_EQ(text, "    TANGENTS {\n      TYPE: fixed\n      VALUE: 0.5\n    }\n");

  ErrorChain chain;
  FCurveKeySection<float> section;
  ASSERT_TRUE(readTangents(text, section, chain));
  EXPECT_TRUE(section.unified);
  // The reader stores unified lines in type and value, not in inType and inValue where the writer
  // took them from. Code that carries a section over to a key has to bridge that difference.
  EXPECT_EQ(section.type, 2);
  EXPECT_EQ(section.value, 0.5f);
  EXPECT_EQ(section.inType, 0);
  EXPECT_FALSE(chain.hasMessages());
}

TEST(BtCurveKeysTest, SidedKeyRoundTrip) {
  FCurveKeyTangents<float> key;
  key.unified = false;
  key.inType = 3;
  key.outType = 4;
  const std::string text = writtenTangents(key, "");
  // Flat and linear sides give a TYPE line without a VALUE line, since neither kind takes a stored
  // slope.
  EXPECT_EQ(text, "TANGENTS {\n  IN {\n    TYPE: flat\n  }\n  OUT {\n    TYPE: linear\n  }\n}\n");

  ErrorChain chain;
  FCurveKeySection<float> section;
  // Set to the opposite of the expected result, so that the check below shows the reader clearing
  // the flag when it meets the IN and OUT blocks.
  section.unified = true;
  ASSERT_TRUE(readTangents(text, section, chain));
  EXPECT_FALSE(section.unified);
  EXPECT_EQ(section.inType, 3);
  EXPECT_EQ(section.outType, 4);
  EXPECT_EQ(section.type, 0);
  EXPECT_FALSE(chain.hasMessages());
}

TEST(BtCurveKeysTest, PointKeysAndEveryKind) {
  FCurveKeyTangents<BtPoint> key;
  key.unified = false;
  key.inType = 2;
  key.inValue = BtPoint(1, -2.5f, 0.25f);
  key.outType = 1;
  EXPECT_EQ(writtenTangents(key, "  "),
            "  TANGENTS {\n    IN {\n      TYPE: fixed\n      VALUE: 1 -2.5 0.25\n    }\n"
            "    OUT {\n      TYPE: spline\n    }\n  }\n");

  // A kind outside 1 to 4 writes no type lines; a fixed kind without a value
  // writes only its TYPE line.
  std::ostringstream out;
  // Kind 9 must add nothing to the stream, so the text compared below comes wholly from the second
  // call, whose one-space indent shows in front of TYPE.
  writeFCurveKeyType<float>(out, 9, nullptr, BtStr(""));
  writeFCurveKeyType<float>(out, 2, nullptr, BtStr(" "));
  EXPECT_EQ(out.str(), " TYPE: fixed\n");

  ErrorChain chain;
  FCurveKeySection<BtPoint> section;
  ASSERT_TRUE(readTangents(writtenTangents(key, ""), section, chain));
  EXPECT_EQ(section.inValue, BtPoint(1, -2.5f, 0.25f));
  EXPECT_EQ(section.outType, 1);
}

TEST(BtCurveKeysTest, ReadErrors) {
  struct Case {
    const char* name;
    std::string block;
    std::vector<std::string> messages;  // newest first
  };
  // Newest first puts the outermost context at the front. An error inside IN or OUT gains an
  // "Unable to read ... section." entry on top of its cause, while one directly in TANGENTS has no
  // such entry, as the first case shows. For the point value "1 2" the cause is the missing third
  // number.
  const Case cases[] = {
      {"type in other letter case",
       "TANGENTS {\n  TYPE: Spline\n}\n",
       {"E: Unexpected value of Spline for TYPE."}},
      {"point value with two numbers",
       "TANGENTS {\n  IN {\n    VALUE: 1 2\n  }\n}\n",
       {"E: Unable to read IN section.", "E: Unable to read value for VALUE.",
        "E: Invalid Z component", "E: No value given."}},
      {"bad type in OUT",
       "TANGENTS {\n  OUT {\n    TYPE: curved\n  }\n}\n",
       {"E: Unable to read OUT section.", "E: Unexpected value of curved for TYPE."}},
      {"syntax error in IN",
       "TANGENTS {\n  IN {\n    stray\n  }\n}\n",
       {"E: Unable to read IN section.", "E: No ':' or '{' following tag 'stray'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorChain chain;
    FCurveKeySection<BtPoint> section;
    EXPECT_FALSE(readTangents(c.block, section, chain));
    EXPECT_EQ(messages(chain), c.messages);
  }

  // The float reader reports a bad number in its own words, so this case needs a section of
  // another type than the table's.
  ErrorChain chain;
  FCurveKeySection<float> section;
  EXPECT_FALSE(readTangents(std::string("TANGENTS {\n  VALUE: steep\n}\n"), section, chain));
  EXPECT_EQ(messages(chain), (std::vector<std::string>{"E: Unable to read value for VALUE.",
                                                       "E: Invalid floating point value."}));
}

TEST(BtCurveKeysTest, OtherTagsAreSkippedAndTheLastFlagWins) {
  ErrorChain chain;
  FCurveKeySection<float> section;
  // TYPE sets unified to true, then VALUE inside IN sets it to false. NOTE and WEIGHT are passed
  // over without a message, and EXTRA is skipped together with its body, so the bogus TYPE in it
  // raises no error.
  ASSERT_TRUE(readTangents(std::string("TANGENTS {\n  NOTE: x\n  TYPE: flat\n"
                                       "  IN {\n    WEIGHT: 2\n    VALUE: 1.5\n  }\n"
                                       "  EXTRA {\n    TYPE: bogus\n  }\n}\n"),
                           section, chain));
  EXPECT_FALSE(section.unified);  // IN's VALUE came after TYPE
  EXPECT_EQ(section.type, 3);
  EXPECT_EQ(section.inValue, 1.5f);
  EXPECT_FALSE(chain.hasMessages());

  // The reverse order: OUT clears the flag and the later TYPE sets it again. The side's kind stays
  // stored, so outType is still 1 although the section ends up unified.
  FCurveKeySection<float> later;
  ASSERT_TRUE(readTangents(std::string("TANGENTS {\n  OUT {\n    TYPE: spline\n  }\n"
                                       "  TYPE: linear\n}\n"),
                           later, chain));
  EXPECT_TRUE(later.unified);
  EXPECT_EQ(later.type, 4);
  EXPECT_EQ(later.outType, 1);
}

TEST(BtCurveKeysTest, LastEntryWithoutLineFeedIsRead) {
  ErrorChain chain;
  FCurveKeySection<float> section;
  // The section reader is called directly here, so the input ends right after the digit 2, with
  // neither a line feed nor a closing brace to finish the entry.
  BtISStream in("TYPE: fixed\nVALUE: 2");
  ASSERT_TRUE(readFCurveKeySection<float>(in, &section, 3, &chain));
  EXPECT_EQ(section.type, 2);
  EXPECT_EQ(section.value, 2.0f);

  // A level outside 1 to 3 stores nothing.
  FCurveKeySection<float> untouched;
  BtISStream other("TYPE: flat\nVALUE: 3\n");
  // Level 0 is no error: the call succeeds, adds no message and leaves the fields at their
  // defaults. A wrong level therefore shows up only as missing values.
  ASSERT_TRUE(readFCurveKeySection<float>(other, &untouched, 0, &chain));
  EXPECT_EQ(untouched.type, 0);
  EXPECT_EQ(untouched.value, 0.0f);
  EXPECT_FALSE(chain.hasMessages());
}

}  // namespace

}  // namespace bt_curve_keys_test
