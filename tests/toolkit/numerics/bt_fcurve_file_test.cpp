/*
 * Builds curve file records in memory, writes, reads, loads and saves them, and compares the
 * outcome with exact text, field values and error messages. The expected bytes come mostly from
 * one sample record and its hand-written body, so a change to the written format shows up in
 * several tests. Failures are judged by the messages left on the process-wide error chain, which
 * the fixture empties around each test; a test that provokes several failures in turn must empty
 * it in between. Reading tests use fixture files from the data directory or text built in place,
 * and saving tests write into scratch directories.
 */
#include "toolkit/numerics/bt_fcurve_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/error_chain.h"

namespace bt_fcurve_file_test {

namespace {

using Key = BtFCurveFile::Key;
using testing::ElementsAre;
using testing::IsEmpty;

// Ends in a slash, so tests append a fixture's bare file name to it.
const std::string kDataDir = std::string(NADLET_TEST_DATA_DIR) + "/numerics/";

// The messages of a chain, oldest first.
std::vector<std::string> messagesOf(const ErrorChain& chain) {
  // With the oldest message first, an expected list reads from the cause outwards, for example "No
  // TIME specified." before "Unable to read KEY section.".
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::plainText);
}

std::vector<std::string> globalMessages() { return messagesOf(globalErrorChain); }

using nadlet_test::readFile;

// Leaves the unified flag at the default of Key, which the tests rely on being true. One type and
// one slope go to both sides, since a unified key is written with a single TYPE and at most one
// VALUE.
Key unifiedKey(float time, float value, int type, float slope = 0) {
  Key key;
  key.time = time;
  key.value = value;
  key.inType = key.outType = type;
  key.inValue = key.outValue = slope;
  return key;
}

// Clears the unified flag, so the writer gives each side its own IN or OUT block even if both
// sides hold the same type. A slope passed for a side that is not type 2 is stored but does not
// reach the text.
Key splitKey(float time, float value, int inType, float inSlope, int outType, float outSlope) {
  Key key;
  key.time = time;
  key.value = value;
  key.unified = false;
  key.inType = inType;
  key.outType = outType;
  key.inValue = inSlope;
  key.outValue = outSlope;
  return key;
}

// A record with every kind of key and both kinds of property.
BtFCurveFile walkRecord() {
  // Must stay in step with kWalkBody, which spells out the text of this record. The types 1 to 4
  // appear there as spline, fixed, flat and linear.
  BtFCurveFile file;
  file.setName(BtStr("walk"));
  // The fixed sides carry slopes, 0.25 and 1.5, that a float holds exactly and that print briefly,
  // so the expected text needs no rounding.
  file.setKeys({unifiedKey(0, 1, 1), unifiedKey(0.5f, 2, 2, 0.25f), splitKey(1, -1, 3, 0, 4, 0),
                splitKey(2, 3, 2, 1.5f, 1, 0)});
  file.setProperty(BtStr("UNITS"), BtStr("cm"));
  file.setProperty(BtStr("EXTRA.A"), BtStr("1"));
  // The dots are a path: EXTRA.A and EXTRA.B.C share the EXTRA block, and C ends up one block
  // deeper, inside B.
  file.setProperty(BtStr("EXTRA.B.C"), BtStr("2"));
  return file;
}

// Name first, then keys, then properties is the order the writer keeps. A VALUE line inside a
// tangent block appears only after "TYPE: fixed"; the other types have no slope to store.
const char kWalkBody[] =
    "NAME: walk\n"
    "KEY {\n"
    "  TIME: 0\n"
    "  VALUE: 1\n"
    "  TANGENTS {\n"
    "    TYPE: spline\n"
    "  }\n"
    "}\n"
    "KEY {\n"
    "  TIME: 0.5\n"
    "  VALUE: 2\n"
    "  TANGENTS {\n"
    "    TYPE: fixed\n"
    "    VALUE: 0.25\n"
    "  }\n"
    "}\n"
    "KEY {\n"
    "  TIME: 1\n"
    "  VALUE: -1\n"
    "  TANGENTS {\n"
    "    IN {\n"
    "      TYPE: flat\n"
    "    }\n"
    "    OUT {\n"
    "      TYPE: linear\n"
    "    }\n"
    "  }\n"
    "}\n"
    "KEY {\n"
    "  TIME: 2\n"
    "  VALUE: 3\n"
    "  TANGENTS {\n"
    "    IN {\n"
    "      TYPE: fixed\n"
    "      VALUE: 1.5\n"
    "    }\n"
    "    OUT {\n"
    "      TYPE: spline\n"
    "    }\n"
    "  }\n"
    "}\n"
    "UNITS: cm\n"
    "EXTRA {\n"
    "  A: 1\n"
    "  B {\n"
    "    C: 2\n"
    "  }\n"
    "}\n";

// Being an array and not a pointer, it lets sizeof(kHeader) - 1 give the length of the text
// without its terminating null, which is 24 characters.
const char kHeader[] = "Quarn FCurve File\nv1.00\n";

// Accepts `limit` characters, then fails every write.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(std::size_t limit) : limit_(limit) {}
  const std::string& text() const { return text_; }

 protected:
  // No put area is ever set up, so characters reach the buffer one at a time through this call and
  // the cut falls exactly at the limit. An eof argument carries no character and is answered with
  // success; otherwise a mere flush would look like a failed write.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Returning eof is how a stream buffer reports failure; the stream above it then sets its
    // error state, which the writer under test has to notice.
    if (text_.size() >= limit_) return traits_type::eof();
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::size_t limit_;
  std::string text_;
};

// The error chain is global, so messages left by one test would show up in the exact lists another
// one expects. It is therefore emptied on both sides of each test.
class BtFCurveFileTest : public testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override {
    globalErrorChain.clear();
    // Destroying the scratch directory here, and not with the fixture object, keeps its removal
    // together with the rest of the clean-up.
    dir_.reset();
  }

  // A path in a fresh directory that is removed after the test.
  std::string tempPath(const std::string& name) {
    // The directory is made on the first request, so tests that touch no files create none, and
    // later calls in the same test share it.
    if (!dir_) {
      dir_.emplace(testing::TempDir() + "/fcurve_file_");
      // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be used
      // in a function that returns a string.
      EXPECT_TRUE(dir_->valid());
    }
    return dir_->file(name);
  }

 private:
  std::optional<nadlet_test::ScratchDir> dir_;
};

// --- Writing --------------------------------------------------------------------------

TEST_F(BtFCurveFileTest, UnifiedFixedKeyWritesEightLines) {
  BtFCurveFile file;
  // Type 2 is the fixed one, the only type that brings the inner VALUE line with it. Without it
  // the block would be seven lines long.
  file.setKeys({unifiedKey(0, 1, 2, 0.5f)});
  std::ostringstream out;
  file.writeBody(out, 0);
  EXPECT_EQ(out.str(),
            "KEY {\n"
            "  TIME: 0\n"
            "  VALUE: 1\n"
            "  TANGENTS {\n"
            "    TYPE: fixed\n"
            "    VALUE: 0.5\n"
            "  }\n"
            "}\n");
}

// The error chain is checked as well as the bytes: a successful write must leave no message
// behind.
TEST_F(BtFCurveFileTest, WritesTheWholeFileByteForByte) {
  std::ostringstream out;
  EXPECT_TRUE(walkRecord().write(out));
  EXPECT_EQ(out.str(), std::string(kHeader) + kWalkBody);
  EXPECT_THAT(globalMessages(), IsEmpty());
}

TEST_F(BtFCurveFileTest, BodyLevelIndentsEveryLine) {
  BtFCurveFile file;
  file.setName(BtStr("n"));
  file.setKeys({unifiedKey(1, 2, 3)});
  file.setProperty(BtStr("P.Q"), BtStr("v"));
  std::ostringstream out;
  // Each level is worth two spaces. Level 1 shifts the outermost lines by two, and nested lines
  // add their own depth to that, so TYPE stands at six.
  file.writeBody(out, 1);
  EXPECT_EQ(out.str(),
            "  NAME: n\n"
            "  KEY {\n"
            "    TIME: 1\n"
            "    VALUE: 2\n"
            "    TANGENTS {\n"
            "      TYPE: flat\n"
            "    }\n"
            "  }\n"
            "  P {\n"
            "    Q: v\n"
            "  }\n");
}

// An unset name gives no NAME line at all instead of an empty one, and an empty key list leaves no
// trace. The bare header is thus a complete file.
TEST_F(BtFCurveFileTest, RecordWithoutNameOrKeysWritesOnlyHeaderAndProperties) {
  BtFCurveFile file;
  std::ostringstream empty;
  EXPECT_TRUE(file.write(empty));
  EXPECT_EQ(empty.str(), kHeader);

  file.setProperty(BtStr("UNITS"), BtStr("cm"));
  std::ostringstream withProperty;
  EXPECT_TRUE(file.write(withProperty));
  EXPECT_EQ(withProperty.str(), std::string(kHeader) + "UNITS: cm\n");
}

TEST_F(BtFCurveFileTest, TypesOutsideOneToFourWriteNoTypeLines) {
  BtFCurveFile file;
  // Type 0 on a unified key leaves the TANGENTS block empty, and type 7 on one side leaves only
  // that side's IN block empty. The braces are still written, and the valid fixed side beside it
  // keeps its TYPE and VALUE.
  file.setKeys({unifiedKey(0, 0, 0), splitKey(1, 0, 7, 0, 2, 3)});
  std::ostringstream out;
  file.writeBody(out, 0);
  EXPECT_EQ(out.str(),
            "KEY {\n  TIME: 0\n  VALUE: 0\n  TANGENTS {\n  }\n}\n"
            "KEY {\n  TIME: 1\n  VALUE: 0\n  TANGENTS {\n"
            "    IN {\n    }\n"
            "    OUT {\n      TYPE: fixed\n      VALUE: 3\n    }\n"
            "  }\n}\n");
}

TEST_F(BtFCurveFileTest, FailedStreamsAreReported) {
  std::ostringstream broken;
  // The stream is bad before the first character, so the header is what fails, and its message is
  // the only one: the body must not add a second.
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(walkRecord().write(broken));
  EXPECT_THAT(globalMessages(), ElementsAre("Unable to write header."));

  globalErrorChain.clear();
  // The limit is 24 + 20 = 44 characters. After the header, "NAME: walk" and "KEY {" with their
  // line ends take 11 + 6, which leaves three characters of the TIME line, so the failure falls
  // inside the first key.
  LimitedBuffer buffer(sizeof(kHeader) - 1 + 20);  // the header and a bit
  std::ostream limited(&buffer);
  EXPECT_FALSE(walkRecord().write(limited));
  EXPECT_THAT(globalMessages(), ElementsAre("Unable to write fcurve data."));
  // The body writer stopped after the first key that failed.
  EXPECT_EQ(buffer.text(), (std::string(kHeader) + kWalkBody).substr(0, sizeof(kHeader) - 1 + 20));
}

TEST_F(BtFCurveFileTest, PropertyValueThatWouldOpenABlockReadsBackInsideOne) {
  BtFCurveFile file;
  // Inside a block, "INNER: ends {" would be a line ending in an opening brace, which the writer
  // avoids; at the top level the plain form is enough.
  file.setProperty(BtStr("TOP"), BtStr("ends {"));  // at the top level it reads back
  std::ostringstream top;
  EXPECT_TRUE(file.write(top));
  EXPECT_THAT(globalMessages(), IsEmpty());
  BtFCurveFile back;
  std::istringstream in(top.str());
  ASSERT_TRUE(back.read(in));
  EXPECT_TRUE(back == file);

  // Added to the same record, so TOP is still written first and the text is searched for the group
  // instead of compared whole.
  file.setProperty(BtStr("GROUP.INNER"), BtStr("ends {"));
  std::ostringstream out;
  EXPECT_TRUE(file.write(out));
  EXPECT_THAT(globalMessages(), IsEmpty());
  // The backslash joins the two lines into one value, and the line break at its front is trimmed
  // by the reader, so the value comes back as "ends {" exactly.
  EXPECT_THAT(out.str(), testing::HasSubstr("GROUP {\n  INNER: \\\nends {\n}\n"));
  std::istringstream nested(out.str());
  BtFCurveFile nestedBack;
  ASSERT_TRUE(nestedBack.read(nested));
  EXPECT_TRUE(nestedBack == file);
}

// Files whose property values end in '{' once the reader has trimmed them
// (a value continued from an empty line, a brace before a vertical tab or
// before carriage returns) write back, and the written text writes again to
// the same bytes.
TEST_F(BtFCurveFileTest, ReadPropertiesEndingInABraceWriteBack) {
  // Three spellings that all give the value "opens {" once trimmed: joined from an empty first
  // line, followed by a vertical tab, and followed by extra carriage returns.
  const char* const notes[] = {"  COMMENT: \\\nopens {\n", "  COMMENT: opens {\v\n",
                               "  COMMENT: opens {\r\r\n"};
  for (const char* note : notes) {
    // PrintToString escapes control characters, so a failure message shows which of the notes was
    // being tried.
    SCOPED_TRACE(testing::PrintToString(std::string(note)));
    std::istringstream in(std::string(kHeader) + "NAME: arm\nNOTES {\n" + note + "}\n");
    BtFCurveFile file;
    ASSERT_TRUE(file.read(in)) << testing::PrintToString(globalMessages());
    std::ostringstream out;
    ASSERT_TRUE(file.write(out)) << testing::PrintToString(globalMessages());
    // Whatever the input looked like, the writer has one form for such a value, so all three notes
    // must give these same bytes.
    EXPECT_EQ(out.str(), std::string(kHeader) + "NAME: arm\nNOTES {\n  COMMENT: \\\nopens {\n}\n");
    std::istringstream again(out.str());
    BtFCurveFile back;
    ASSERT_TRUE(back.read(again));
    EXPECT_TRUE(back == file);
  }
}

// Inside a property block a line that begins with a carriage return before
// '}' is an entry, whose tag the reader trims to one beginning with '}'. The
// writer puts a form feed before such a name, so that the line is not read
// as the block's end; the file reads back and writes again to the same bytes.
TEST_F(BtFCurveFileTest, PropertyNamesBeginningWithABraceWriteBackInsideABlock) {
  struct Case {
    std::string input;
    std::string written;
  };
  // In the first case the tag ends at the first colon, so "}::" is the name "}" with the value
  // ":". Its explicit length, 30, is that of the whole literal. The second case has the odd name
  // on a block and the third puts it two blocks deep, where the form feed follows the indentation.
  const Case cases[] = {
      {std::string("Quarn FCurve File\nS1\nK{\n\r}::\n}", 30), "K {\n  \f}: :\n}\n"},
      {"K {\n\r} {\nA: 1\n}\n}\n", "K {\n  \f} {\n    A: 1\n  }\n}\n"},
      {"K {\nG {\n\v}x: 2\n}\n}\n", "K {\n  G {\n    \f}x: 2\n  }\n}\n"},
      {"}: top\n", "}: top\n"},  // outside a block the name needs nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    // rfind with position 0 tests only the start of the text. The case that begins with "Quarn"
    // brings its own header, with S1 as its second line; the others get the standard one. The
    // output is expected to carry the standard header either way.
    const std::string input = c.input.rfind("Quarn", 0) == 0 ? c.input : kHeader + c.input;
    std::istringstream in(input);
    BtFCurveFile file;
    ASSERT_TRUE(file.read(in)) << testing::PrintToString(globalMessages());
    std::ostringstream out;
    ASSERT_TRUE(file.write(out));
    EXPECT_EQ(out.str(), kHeader + c.written);
    std::istringstream again(out.str());
    BtFCurveFile back;
    ASSERT_TRUE(back.read(again)) << testing::PrintToString(globalMessages());
    EXPECT_TRUE(back == file);
    // Writing the reread record again shows that the form feed does not pile up: it is trimmed on
    // reading and added once on writing.
    std::ostringstream second;
    ASSERT_TRUE(back.write(second));
    EXPECT_EQ(second.str(), out.str());
  }
  EXPECT_THAT(globalMessages(), IsEmpty());
}

// --- Reading ----------------------------------------------------------------------------

TEST_F(BtFCurveFileTest, WrittenFileReadsBackEqual) {
  // Equality ignores some fields, such as the name and the slopes of sides that are not fixed, so
  // the name, flags, types and some slopes are checked one by one as well.
  const BtFCurveFile original = walkRecord();
  std::ostringstream out;
  ASSERT_TRUE(original.write(out));
  const std::string text = out.str();

  BtFCurveFile copy;
  BtISStream in(text.c_str());
  EXPECT_TRUE(copy.read(in));
  EXPECT_THAT(globalMessages(), IsEmpty());
  EXPECT_TRUE(copy == original);
  EXPECT_EQ(copy.name(), BtStr("walk"));
  ASSERT_EQ(copy.keys().size(), 4u);
  EXPECT_TRUE(copy.keys()[0].unified);
  EXPECT_FALSE(copy.keys()[2].unified);
  EXPECT_EQ(copy.keys()[2].inType, 3);
  EXPECT_EQ(copy.keys()[2].outType, 4);
  EXPECT_EQ(copy.keys()[2].inValue, 0);
  // The text holds a single VALUE for this unified key, and the reader must copy it to both sides.
  EXPECT_EQ(copy.keys()[1].inValue, 0.25f);
  EXPECT_EQ(copy.keys()[1].outValue, 0.25f);
}

TEST_F(BtFCurveFileTest, ReadsEntriesInAnyOrderAndSkipsUnknownKeyTags) {
  BtFCurveFile file;
  ASSERT_TRUE(file.load((kDataDir + "fcurve_any_order.fcurve").c_str()));
  EXPECT_THAT(globalMessages(), IsEmpty());
  EXPECT_EQ(file.name(), BtStr("arm swing"));
  ASSERT_EQ(file.keys().size(), 4u);

  // The record keeps keys in file order and does not sort them by time: the key at 3 stays ahead
  // of the key at 1.
  const Key& first = file.keys()[0];
  EXPECT_EQ(first.time, 3);
  EXPECT_EQ(first.value, -2.5f);
  EXPECT_FALSE(first.unified);
  EXPECT_EQ(first.inType, 3);
  EXPECT_EQ(first.outType, 4);

  const Key& noTangents = file.keys()[1];  // stays unified spline
  EXPECT_EQ(noTangents.time, 1);
  EXPECT_TRUE(noTangents.unified);
  EXPECT_EQ(noTangents.inType, 1);
  EXPECT_EQ(noTangents.outType, 1);
  EXPECT_EQ(noTangents.inValue, 0);

  // One TYPE and one VALUE directly in TANGENTS fill both sides and leave the unified flag set.
  const Key& fixed = file.keys()[2];
  EXPECT_TRUE(fixed.unified);
  EXPECT_EQ(fixed.inType, 2);
  EXPECT_EQ(fixed.outType, 2);
  EXPECT_EQ(fixed.inValue, 0.5f);
  EXPECT_EQ(fixed.outValue, 0.5f);

  // A TYPE directly in TANGENTS sets both sides but keeps the flag that the
  // IN block cleared.
  const Key& mixed = file.keys()[3];
  EXPECT_FALSE(mixed.unified);
  EXPECT_EQ(mixed.inType, 4);
  EXPECT_EQ(mixed.outType, 4);

  ASSERT_NE(file.property(BtStr("UNITS")), nullptr);
  EXPECT_EQ(file.property(BtStr("UNITS"))->value(), BtStr("cm"));
}

TEST_F(BtFCurveFileTest, PropertyNamesWithDotsAndDigitsSurviveARoundTrip) {
  BtFCurveFile file;
  ASSERT_TRUE(file.load((kDataDir + "fcurve_any_order.fcurve").c_str()));
  // The children are inspected directly because a lookup by path would take "A.B" as B inside A,
  // whereas here the dot belongs to the name of a single node.
  const std::vector<BtTagTree>& children = file.properties().children();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[1].name(), BtStr("TAKE_20240115"));
  EXPECT_EQ(children[2].name(), BtStr("A.B"));

  std::ostringstream out;
  file.writeBody(out, 0);
  // Properties are written in the order they were read, and the dotted name comes out as one line
  // and not as a block A holding B.
  EXPECT_THAT(out.str(), testing::EndsWith("UNITS: cm\nTAKE_20240115: first\nA.B: dotted\n"));
}

// The input ends without a line break after the last closing brace, and that brace must still
// close the key.
TEST_F(BtFCurveFileTest, LastKeyWithoutFinalLineEndIsKept) {
  BtFCurveFile file;
  ASSERT_TRUE(file.load((kDataDir + "fcurve_no_final_newline.fcurve").c_str()));
  ASSERT_EQ(file.keys().size(), 2u);
  EXPECT_EQ(file.keys()[1].time, 2);
  EXPECT_EQ(file.keys()[1].value, 3);
}

TEST_F(BtFCurveFileTest, ReaderErrorsNameTheirCause) {
  // Each enclosing section adds its own message as the failure passes outwards, so a bad slope in
  // OUT gives the parse error, then VALUE, OUT, TANGENTS and KEY. Type names are case-sensitive:
  // "Spline" is refused although "spline" is valid.
  const struct {
    const char* fixture;
    std::vector<std::string> messages;  // oldest first, before "Unable to read"
  } cases[] = {
      {"fcurve_no_time.fcurve", {"No TIME specified.", "Unable to read KEY section."}},
      {"fcurve_no_value.fcurve", {"No VALUE specified.", "Unable to read KEY section."}},
      {"fcurve_bad_time.fcurve",
       {"Invalid floating point value.", "Unable to read value for TIME.",
        "Unable to read KEY section."}},
      {"fcurve_bad_type.fcurve",
       {"Unexpected value of Spline for TYPE.", "Unable to read TANGENTS section.",
        "Unable to read KEY section."}},
      {"fcurve_bad_in_type.fcurve",
       {"Unexpected value of curved for TYPE.", "Unable to read IN section.",
        "Unable to read TANGENTS section.", "Unable to read KEY section."}},
      {"fcurve_bad_out_slope.fcurve",
       {"Invalid floating point value.", "Unable to read value for VALUE.",
        "Unable to read OUT section.", "Unable to read TANGENTS section.",
        "Unable to read KEY section."}},
      {"fcurve_empty_tag.fcurve", {"Expecting tag name before ':' character."}},
      {"fcurve_empty_block_tag.fcurve", {"Expecting tag name before '{' character."}},
      {"fcurve_bad_property.fcurve",
       {"No ':' or '{' following tag 'junk'.", "Unable to read value for EXTRA."}},
      {"fcurve_unclosed_key.fcurve", {"Hit end of file without reading '}' for tag KEY"}},
      {"fcurve_wrong_id.fcurve",
       {"Invalid datafile header id.", "File is not a Quarn FCurve File"}},
      {"fcurve_version_2.fcurve",
       {"Unsupported datafile version 2.00. Application uses version 1.00."}},
  };
  for (const auto& c : cases) {
    // All cases share the one global chain, so without this the second case would also see the
    // messages of the first.
    globalErrorChain.clear();
    const std::string path = kDataDir + c.fixture;
    BtFCurveFile file;
    EXPECT_FALSE(file.load(path.c_str())) << c.fixture;
    std::vector<std::string> expected = c.messages;
    // The outermost message comes from load itself and names the file, so it is appended here for
    // every case and left out of the table.
    expected.push_back("Unable to read \"" + path + "\".");
    EXPECT_EQ(globalMessages(), expected) << c.fixture;
  }
}

// A property block holding `levels` nested blocks "L { ... }" around the
// innermost lines.
std::string nestedProperty(int levels, const std::string& innermost = "A: 1\n") {
  // With levels = 1 the result is DEEP holding one L block that holds the innermost lines. DEEP
  // itself is not counted in levels.
  std::string text = std::string(kHeader) + "DEEP {\n";
  for (int i = 0; i < levels; ++i) text += "L {\n";
  text += innermost;
  for (int i = 0; i < levels; ++i) text += "}\n";
  return text + "}\n";
}

TEST_F(BtFCurveFileTest, PropertiesNestedTooDeeplyAreRefused) {
  // A comment line and a line joined by '\\' open no level, though they end
  // in '{'.
  const std::string deepest = nestedProperty(64, "# not a block {\nA: x\\\n{\n");
  BtFCurveFile file;
  BtISStream accepted(deepest.c_str());
  EXPECT_TRUE(file.read(accepted));
  EXPECT_THAT(globalMessages(), IsEmpty());
  const BtTagTree* node = file.property(BtStr("DEEP"));
  // Goes down one first child per level and gives up with a null pointer if the tree is too
  // shallow, which the assertion after the loop reports.
  for (int i = 0; i < 64 && node != nullptr; ++i) {
    node = node->children().empty() ? nullptr : &node->children()[0];
  }
  ASSERT_NE(node, nullptr);
  // One child only: the comment line has left no entry in the tree.
  ASSERT_EQ(node->children().size(), 1u);
  // The joining backslash is gone but the line break stays in the value.
  EXPECT_EQ(node->children()[0].value(), BtStr("x\n{"));

  // One level more than allowed, with nothing else unusual in the text.
  const std::string tooDeep = nestedProperty(65);
  BtISStream refused(tooDeep.c_str());
  EXPECT_FALSE(file.read(refused));
  EXPECT_THAT(globalMessages(), ElementsAre("Property DEEP is nested more than 64 levels deep.",
                                            "Unable to read value for DEEP."));
}

TEST_F(BtFCurveFileTest, FailedReadLeavesTheRecordAsItWas) {
  BtFCurveFile file;
  file.setName(BtStr("kept"));
  file.setKeys({unifiedKey(5, 6, 3)});
  file.setProperty(BtStr("OLD"), BtStr("1"));
  // A full copy to compare with afterwards; it catches changes to keys and properties, while the
  // name needs its own check because equality leaves it out.
  const BtFCurveFile before = file;

  // NAME and UNITS come before the failing KEY.
  EXPECT_FALSE(file.load((kDataDir + "fcurve_no_time.fcurve").c_str()));
  EXPECT_EQ(file.name(), BtStr("kept"));
  EXPECT_TRUE(file == before);
  // UNITS was parsed before the failure, so finding it here would mean that entries go into the
  // record before the whole file has been accepted.
  EXPECT_EQ(file.property(BtStr("UNITS")), nullptr);
}

TEST_F(BtFCurveFileTest, SuccessfulReadReplacesNameAndKeysAndAddsProperties) {
  BtFCurveFile file;
  file.setName(BtStr("old"));
  file.setKeys({unifiedKey(5, 6, 3)});
  file.setProperty(BtStr("OLD"), BtStr("1"));
  // The text has no NAME on purpose: the old name must become null and not survive as a leftover.
  // Properties behave differently, since OLD stays beside NEW.
  const std::string text = std::string(kHeader) + "KEY {\n  TIME: 1\n  VALUE: 2\n}\nNEW: 2\n";
  BtISStream in(text.c_str());
  ASSERT_TRUE(file.read(in));
  EXPECT_TRUE(file.name().isNull());
  ASSERT_EQ(file.keys().size(), 1u);
  EXPECT_EQ(file.keys()[0].time, 1);
  ASSERT_NE(file.property(BtStr("OLD")), nullptr);
  ASSERT_NE(file.property(BtStr("NEW")), nullptr);
}

TEST_F(BtFCurveFileTest, LoadOfAMissingFileStopsAtTheCheck) {
  const std::string path = kDataDir + "no_such.fcurve";
  BtFCurveFile file;
  EXPECT_FALSE(file.load(path.c_str()));
  // The usual "Unable to read" line is absent because reading never starts.
  EXPECT_THAT(globalMessages(),
              ElementsAre("File does not exist.", "Unable to open \"" + path + "\"."));
}

TEST_F(BtFCurveFileTest, IsFCurveFileChecksTheHeaderOnly) {
  const BtFCurveFile probe;
  ErrorChain chain;
  // A missing file is simply not a curve file: the answer is false and the chain stays empty. A
  // wrong header, further down, does leave messages.
  EXPECT_FALSE(probe.isFCurveFile(BtStr((kDataDir + "no_such.fcurve").c_str()), &chain));
  EXPECT_FALSE(chain.hasMessages());
  // This fixture fails in load because its key has no TIME, yet it passes here since the body is
  // not looked at.
  EXPECT_TRUE(probe.isFCurveFile(BtStr((kDataDir + "fcurve_no_time.fcurve").c_str()), &chain));
  EXPECT_FALSE(chain.hasMessages());
  EXPECT_FALSE(probe.isFCurveFile(BtStr((kDataDir + "fcurve_wrong_id.fcurve").c_str()), &chain));
  EXPECT_THAT(messagesOf(chain),
              ElementsAre("Invalid datafile header id.", "File is not a Quarn FCurve File"));
  // Messages went to the chain passed in and none to the global one.
  EXPECT_THAT(globalMessages(), IsEmpty());
}

// --- Saving -------------------------------------------------------------------------------

TEST_F(BtFCurveFileTest, SaveKeepsEveryFloatBit) {
  BtFCurveFile file;
  // Values such as 0.1 and 1/3 have no exact binary form, and 1e-7 and 2.5e10 cover small and
  // large exponents, so a writer that printed too few digits would be caught.
  file.setKeys({unifiedKey(0.1f, 1.0f / 3.0f, 2, -0.7f), splitKey(1e-7f, 123456.789f, 2, 2.5e10f, 3, 0)});
  const std::string path = tempPath("exact.fcurve");
  ASSERT_TRUE(file.save(path.c_str()));
  EXPECT_THAT(globalMessages(), IsEmpty());
  // Nine significant digits are enough to restore any float: 0.1f is written as 0.100000001 and
  // reads back as the same bits.
  EXPECT_THAT(readFile(path), testing::HasSubstr("  TIME: 0.100000001\n  VALUE: 0.333333343\n"));

  BtFCurveFile loaded;
  ASSERT_TRUE(loaded.load(path.c_str()));
  EXPECT_TRUE(loaded == file);
  // Compared with plain equality and not a tolerance, since the values must be identical.
  EXPECT_EQ(loaded.keys()[0].inValue, -0.7f);
  EXPECT_EQ(loaded.keys()[1].time, 1e-7f);
  EXPECT_EQ(loaded.keys()[1].inValue, 2.5e10f);
}

TEST_F(BtFCurveFileTest, SaveReportsAnUnwritablePathAndAFullDisk) {
  // The parent directory does not exist, so the save must stop at that check and name the
  // directory as the cause.
  const std::string dir = kDataDir + "no_such_dir";
  const std::string path = dir + "/x.fcurve";
  EXPECT_FALSE(walkRecord().save(path.c_str()));
  EXPECT_THAT(globalMessages(),
              ElementsAre("Parent directory \"" + dir + "\" does not exist.",
                          "File \"" + path + "\" is unwritable."));

  // A device is no file to replace: refused, and left as it is.
  globalErrorChain.clear();
  EXPECT_FALSE(walkRecord().save("/dev/null"));
  EXPECT_THAT(globalMessages(), ElementsAre("File \"/dev/null\" is not a regular file.",
                                            "Unable to create \"/dev/null\"."));
}

// A full disk (a file-size limit of 0, and one that cuts the text part way)
// fails the save and leaves the previous file byte for byte.
TEST_F(BtFCurveFileTest, AFullDiskLeavesThePreviousFile) {
  const nadlet_test::ScratchDir dir("/tmp/bt_fcurve_file_test.");
  ASSERT_TRUE(dir.valid());
  const std::string path = dir.file("walk.fcurve");
  const std::string previous = "the previous curve file\n";
  // Limit 0 stops the first byte, while 200 bytes lets the header and the first keys through
  // before the limit is hit. Both must end in the same messages.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{200}}) {
    SCOPED_TRACE(limit);
    // Written anew for each limit, so the second pass does not depend on what the first one left.
    nadlet_test::writeFile(path, previous);
    const std::optional<std::string> result = nadlet_test::runWithFileSizeLimit(limit, [&] {
      // Messages are cleared and collected inside the lambda, and folded with the result into one
      // string such as "false|File too large|...", because that string is what the helper hands
      // back.
      globalErrorChain.clear();
      const bool saved = walkRecord().save(path.c_str());
      std::string text = saved ? "true" : "false";
      for (const std::string& m : globalMessages()) text += "|" + m;
      return text;
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "false|File too large|Unable to write fcurve data.|Unable to save \"" + path + "\".");
    EXPECT_EQ(readFile(path), previous);
    // Only the previous file may be there; a leftover partial or temporary file would be a second
    // entry.
    EXPECT_EQ(nadlet_test::directoryEntries(dir.path()), std::vector<std::string>{"walk.fcurve"});
  }
}

// --- Record ---------------------------------------------------------------------------------

TEST_F(BtFCurveFileTest, EqualityComparesOnlyTheSlopesOfFixedSides) {
  BtFCurveFile a;
  a.setKeys({splitKey(0, 1, 3, 0, 2, 5)});
  BtFCurveFile b = a;
  // This side is type 3, so its slope means nothing and a difference of 9 against 0 must not
  // count. The name is ignored in the same way.
  b.keys()[0].inValue = 9;  // flat side: not compared
  b.setName(BtStr("other name"));
  EXPECT_TRUE(a == b);
  b.keys()[0].outValue = 5.5f;  // fixed side
  EXPECT_TRUE(a != b);
  // Starting again from a before each change makes sure that a single difference is what turns the
  // comparison.
  b = a;
  b.keys()[0].unified = true;
  EXPECT_TRUE(a != b);
  b = a;
  b.setProperty(BtStr("P"), BtStr("1"));
  EXPECT_TRUE(a != b);
  b = a;
  b.keys().push_back(unifiedKey(1, 1, 1));
  EXPECT_TRUE(a != b);
}

TEST_F(BtFCurveFileTest, PropertiesBySetPropertyAndNode) {
  BtFCurveFile file;
  file.setProperty(BtStr("A.B"), BtStr("1"));
  ASSERT_NE(file.property(BtStr("A.B")), nullptr);
  EXPECT_NE(file.property(BtStr("A")), nullptr);  // has children
  EXPECT_EQ(file.property(BtStr("C")), nullptr);
  // An empty value means removal. B goes, and A goes too because it has neither a value nor
  // children left.
  file.setProperty(BtStr("A.B"), BtStr(""));
  EXPECT_EQ(file.property(BtStr("A.B")), nullptr);
  EXPECT_EQ(file.property(BtStr("A")), nullptr);  // removed with its last child

  // The group has children but no value of its own, which is what makes the next call replace the
  // leaf G by a block.
  BtTagTree group;
  group.set(BtStr("X"), BtStr("1"));
  group.set(BtStr("Y"), BtStr("2"));
  file.setProperty(BtStr("G"), BtStr("leaf"));
  file.setPropertyNode(BtStr("G"), group);  // null value: takes the children
  const BtTagTree* g = file.property(BtStr("G"));
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->value().isNull());
  ASSERT_EQ(g->children().size(), 2u);
  EXPECT_EQ(g->children()[1].value(), BtStr("2"));

  // The node's own name, "any", plays no part: the value lands under G, the path given. Since this
  // node has a value, the two children from before are dropped.
  file.setPropertyNode(BtStr("G"), BtTagTree(BtStr("any"), BtStr("v")));
  g = file.property(BtStr("G"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->value(), BtStr("v"));
  EXPECT_TRUE(g->children().empty());

  // The same removal rule as for setProperty: an empty value deletes the whole entry.
  file.setPropertyNode(BtStr("G"), BtTagTree(BtStr("any"), BtStr("")));
  EXPECT_EQ(file.property(BtStr("G")), nullptr);
}

TEST_F(BtFCurveFileTest, CopiesAreDeep) {
  // Changes a key, a property and the name of the copy in turn, so shared storage in any of the
  // three would show in the original.
  BtFCurveFile original = walkRecord();
  BtFCurveFile copy(original);
  copy.keys()[0].value = 42;
  copy.setProperty(BtStr("UNITS"), BtStr("mm"));
  copy.setName(BtStr("run"));
  EXPECT_EQ(original.keys()[0].value, 1);
  EXPECT_EQ(original.property(BtStr("UNITS"))->value(), BtStr("cm"));
  EXPECT_EQ(original.name(), BtStr("walk"));
  copy = original;
  EXPECT_TRUE(copy == original);
  // Checked after assignment too, because that path could share keys even where the copy
  // constructor does not.
  copy.clearKeys();
  EXPECT_TRUE(copy.keys().empty());
  EXPECT_EQ(original.keys().size(), 4u);
}

}  // namespace

}  // namespace bt_fcurve_file_test
