/*
 * Pins down the tag text format from both ends: what BtTagWriter puts on a stream, what readTag
 * and BtTagTree make of that text, and how the tree's path addressing and BtByteBuffer's file
 * handling behave. The writer tests compare exact output first and then feed it back through
 * readAll, usually with a NEXT entry behind the value under test to show that it did not swallow
 * its neighbour. The tree tests build trees by path, write them through the same writer and
 * compare what read returns. Tree reading and path errors, like the buffer's file errors, land in
 * the shared globalErrorChain, so tests that expect exact messages clear it beforehand.
 */
#include "toolkit/core/bt_tag_writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/core/bt_env_test_support.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/error_chain.h"

namespace bt_tag_writer_test {

namespace {

using files_env_test::messagesOldestFirst;
using files_env_test::ScopedEnvVar;
using files_env_test::ScratchDir;
using files_env_test::show;
using Messages = std::vector<std::string>;

// Reads every entry of text: tag, value and kind, until the end of input.
struct Entry {
  std::string tag;
  std::string value;
  // True for a "TAG: value" entry, false for a "TAG { ... }" block, whose value is then the text
  // between the braces.
  bool single;
  bool operator==(const Entry& o) const {
    return tag == o.tag && value == o.value && single == o.single;
  }
};

// Lets the test framework print an Entry in a failed comparison; the brackets make leading and
// trailing blanks in the value visible.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << (e.single ? "single " : "block ") << e.tag << " = [" << e.value << "]";
}

// Calls readTag until it succeeds with a null tag. On a parse failure it records a test failure
// and returns the entries read so far, so callers check the size before they index. A block comes
// back as one entry holding its raw body; pass that body in again to see the entries inside.
std::vector<Entry> readAll(const std::string& text) {
  std::istringstream in(text);
  std::vector<Entry> entries;
  // A local chain keeps parse messages out of globalErrorChain, which several tests check
  // separately.
  ErrorChain chain;
  for (;;) {
    BtStr tag;
    BtStr value;
    bool single = false;
    if (!readTag(in, tag, value, &single, &chain)) {
      ADD_FAILURE() << "readTag failed on:\n" << text;
      break;
    }
    // Success with a null tag means the end of input; an error is reported by the return value
    // instead.
    if (tag.isNull()) break;
    entries.push_back({show(tag), show(value), single});
  }
  return entries;
}

// ---------------------------------------------------------------------------
// Exact output of the writer

TEST(BtTagWriterTest, TagsAndLines) {
  struct Case {
    const char* indent;
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"  ", "a\nb", "  N: a\\\nb\n"},
      {"", "single", "N: single\n"},
      {"", "", "N: \n"},
      {"", nullptr, "N: \n"},
      {"  ", "\n\n", "  N: \n"},
      {"", "a\n\nb\n", "N: a\\\nb\n"},
      {"", "ends\\", "N: ends\\ \n"},
      {"", "a\\\nb\\", "N: a\\\\\nb\\ \n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    BtTagWriter writer(out, c.indent);
    writer.writeTag("N", c.value);
    EXPECT_EQ(out.str(), c.written) << (c.value ? c.value : "<null>");
    EXPECT_TRUE(out.good());
  }

  std::ostringstream out;
  BtTagWriter writer(out, "  ");
  writer.writeTag("S", BtStr());
  writer.writeTag("T", BtStr("text"));
  // writeLines puts the indent before each line and writes no tag. The empty string, the null
  // string and the two bare newlines together add just one line, holding only the indent; "a\n\nb"
  // again loses its empty line.
  writer.writeLines("");
  writer.writeLines(BtStr());
  writer.writeLines("\n\n");
  writer.writeLines("a\n\nb");
  EXPECT_EQ(out.str(), "  S: \n  T: text\n  \n  a\n  b\n");
  EXPECT_TRUE(out.good());
}

TEST(BtTagWriterTest, BlocksNumbersQuotesAndTimecodes) {
  std::ostringstream out;
  BtTagWriter writer(out);
  // writeBlock adds the same two blanks to each line of the body and does not follow the braces in
  // it, so "C: 2" ends up level with "B {". The beginBlock and endBlock pairs do deepen the
  // indent: V, two blocks down, gets four blanks.
  writer.writeBlock("CAM", "A: 1\nB {\nC: 2\n}\n");
  writer.beginBlock("OUTER");
  writer.beginBlock("INNER");
  const float v[3] = {1.0f, 2.5f, -3.0f};
  writer.writeVec3("V", v);
  writer.endBlock();
  // Both calls write hexadecimal; the flag only decides on the "0x" prefix, so 255 becomes 0xff or
  // ff.
  writer.writeInt("I", 255, true);
  writer.writeInt("J", 255, false);
  writer.endBlock();
  out << 10 << "\n";  // the stream is back in decimal
  writer.writeQuoted("Q", "a\"b\\c");
  writer.writeQuoted("E", "");
  // The free function writes just the quoted text, without tag or newline, so the test ends the
  // line itself.
  writeQuotedString(out, "x\\");
  out << "\n";
  // The flag appends the frame rate: 01:02:03:04/30 with it, 01:02:03:04 without.
  writer.writeTimecode("TC", BtPackTimecode(1, 2, 3, 4, 30), true);
  writer.writeTimecode("TN", BtPackTimecode(1, 2, 3, 4, 30), false);
  EXPECT_EQ(out.str(),
            "CAM {\n"
            "  A: 1\n"
            "  B {\n"
            "  C: 2\n"
            "  }\n"
            "}\n"
            "OUTER {\n"
            "  INNER {\n"
            "    V: 1 2.5 -3\n"
            "  }\n"
            "  I: 0xff\n"
            "  J: ff\n"
            "}\n"
            "10\n"
            "Q: \"a\\\"b\\\\c\"\n"
            "E: \"\"\n"
            "\"x\\\\\"\n"
            "TC: 01:02:03:04/30\n"
            "TN: 01:02:03:04\n");
}

TEST(BtTagWriterTest, PathsAreStoredRelativeToTheDataDirectory) {
  struct Case {
    const char* quarnData;
    const char* kelData;
    const char* path;
    const char* written;
  };
  // The directory is replaced only where it matches whole path components: "/data" covers "/data"
  // itself and "/data/capture/t.raw" but not "/database/t.raw". A trailing slash in the variable
  // makes no difference, so "/data/" does not lose or double the separator. Paths outside the
  // directory and relative paths are written unchanged.
  const Case cases[] = {
      {"/data/", nullptr, "/data/capture/t.raw", "P: $QUARN_DATA_DIR/capture/t.raw\n"},
      {"/data", nullptr, "/data", "P: $QUARN_DATA_DIR\n"},
      {"/data", nullptr, "/database/t.raw", "P: /database/t.raw\n"},
      {"/data", nullptr, "/other/t.raw", "P: /other/t.raw\n"},
      {nullptr, "/kel", "/kel/x", "P: $KEL_DATA_DIR/x\n"},
      {nullptr, nullptr, "/kel/x", "P: /kel/x\n"},
      {"/data", nullptr, "relative/x", "P: relative/x\n"},
  };
  for (const Case& c : cases) {
    // Both variables are set up before the writer exists and stay in scope until after writePath,
    // so no case depends on the settings of the one before it.
    const ScopedEnvVar quarn("QUARN_DATA_DIR", c.quarnData);
    const ScopedEnvVar kel("KEL_DATA_DIR", c.kelData);
    std::ostringstream out;
    BtTagWriter writer(out);
    writer.writePath("P", c.path);
    EXPECT_EQ(out.str(), c.written) << c.path;
  }
  std::ostringstream out;
  BtTagWriter writer(out);
  writer.writePath("P", BtStr());
  EXPECT_EQ(out.str(), "P: \n");
}

// ---------------------------------------------------------------------------
// Writer/reader round trips: each entry is followed by a sentinel entry that
// must come back untouched.

TEST(BtTagWriterTest, WriteTagRoundTrips) {
  struct Case {
    const char* indent;
    const char* value;
    const char* readBack;
  };
  const Case cases[] = {
      {"", "single line", "single line"},
      {"  ", "a\nb", "a\nb"},
      {"", "first\nsecond\nthird", "first\nsecond\nthird"},
      {"", "  lead\n  kept", "lead\n  kept"},   // the reader trims the whole value
      {"", "ends\\", "ends\\"},
      {"    ", "middle\\\nlast\\", "middle\\\nlast\\"},
      {"", "x\n\n\ny", "x\ny"},                // empty lines are not written
      {"", "C:\\dir\\", "C:\\dir\\"},
      {"", "has: colon { brace", "has: colon { brace"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    BtTagWriter writer(out, c.indent);
    writer.writeTag("VALUE", c.value);
    writer.writeTag("NEXT", "after");
    const std::vector<Entry> entries = readAll(out.str());
    // Were the trailing backslash of "ends\" taken as a join, NEXT would become part of VALUE and
    // only one entry would be found. The size must hold before the entries are indexed.
    ASSERT_EQ(entries.size(), 2u) << out.str();
    EXPECT_EQ(entries[0], (Entry{"VALUE", c.readBack, true})) << out.str();
    EXPECT_EQ(entries[1], (Entry{"NEXT", "after", true})) << out.str();
  }
}

// Trimming covers tabs, carriage returns, form feeds and vertical tabs as well as blanks. In B
// nothing is left of the second line, so no join is written either. In D the value ends in a
// backslash once trimmed, so one blank still follows it; writing the raw tail away without that
// blank would join the next line.
TEST(BtTagWriterTest, WhiteSpaceTheReaderTrimsIsNotWritten) {
  std::ostringstream out;
  BtTagWriter writer(out, "  ");
  writer.writeTag("A", " \tx \v");
  writer.writeTag("B", "first\n\v");
  writer.writeTag("C", "\r\f");
  writer.writeTag("D", "x\\ \v");
  EXPECT_EQ(out.str(), "  A: x\n  B: first\n  C: \n  D: x\\ \n");
}

// Inside a block a value whose brace would open a nested block starts on a
// joined line; every value reads back as it was, inside a block or not.
TEST(BtTagWriterTest, ValuesThatWouldOpenABlockStartOnAJoinedLineInsideOne) {
  struct Case {
    const char* indent;
    const char* value;
    const char* written;  // the value's line(s) after "VALUE: "
  };
  // What counts is the first written line. Its brace must be the last thing on it or be followed
  // by blanks and a '#' note, as in "opens { # note". "a { b" and "{ }" have other text after the
  // brace, and in "two {\nlines {" the joining backslash follows it, so these stay on the tag's
  // line. With a note the join comes too late to help: "two { # note\" still needs the early
  // break. Without an indent nothing is moved.
  const Case cases[] = {
      {"  ", "opens {", "\\\nopens {\n"},
      {"  ", "opens { # note", "\\\nopens { # note\n"},
      {"  ", "{", "\\\n{\n"},
      {"  ", "cr {\r", "\\\ncr {\n"},
      {"  ", "cr {\r\r# note", "cr {\r\r# note\n"},
      {"  ", "opens {  \t", "\\\nopens {\n"},
      {"", "opens {", "opens {\n"},
      {"", "opens { # note", "opens { # note\n"},
      {"  ", "{ }", "{ }\n"},
      {"  ", "a { b", "a { b\n"},
      {"  ", "two {\nlines {", "two {\\\nlines {\n"},
      {"  ", "two { # note\nlines", "\\\ntwo { # note\\\nlines\n"},
      {"  ", "two {\t#{\nlines {", "\\\ntwo {\t#{\\\nlines {\n"},
      {"", "two { # note\nlines", "two { # note\\\nlines\n"},
      {"  ", "ends {\\", "ends {\\ \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.value) + (c.indent[0] != '\0' ? " in a block" : ""));
    // The writer is given nothing but the indent, so a non-empty indent is what makes it treat the
    // entry as being inside a block. The test supplies the enclosing BLOCK lines itself so that
    // the text really is nested.
    const bool inBlock = c.indent[0] != '\0';
    std::ostringstream out;
    if (inBlock) out << "BLOCK {\n";
    BtTagWriter writer(out, c.indent);
    writer.writeTag("VALUE", c.value);
    writer.writeTag("NEXT", "after");
    if (inBlock) out << "}\n";
    EXPECT_FALSE(out.fail());
    const std::string head = std::string(inBlock ? "BLOCK {\n" : "") + c.indent + "VALUE: ";
    EXPECT_EQ(out.str(), head + c.written + c.indent + "NEXT: after\n" + (inBlock ? "}\n" : ""));
    std::string body = out.str();
    // The nested case is read in two passes: the first must find BLOCK as a single entry, which
    // fails if a brace in the value upset the matching, and the second reads the entries in its
    // body.
    if (inBlock) {
      const std::vector<Entry> blocks = readAll(body);
      ASSERT_EQ(blocks.size(), 1u) << out.str();
      body = blocks[0].value;
    }
    const std::vector<Entry> entries = readAll(body);
    ASSERT_EQ(entries.size(), 2u) << out.str();
    // The expected value is the original with its outer white space trimmed, because that is not
    // stored: "cr {\r" comes back as "cr {".
    BtStr trimmed(c.value);
    trimmed.trimLeft(false);
    trimmed.trimRight();
    EXPECT_EQ(entries[0], (Entry{"VALUE", trimmed.c_str(), true}));
    EXPECT_EQ(entries[1], (Entry{"NEXT", "after", true}));
  }
  EXPECT_FALSE(globalErrorChain.hasMessages());

  // A tree writes its nested values inside blocks.
  BtTagTree tree;
  tree.set("TOP", "opens {");
  // The same value is written in two ways: TOP is at the outermost level and stays on one line,
  // while INNER lies within GROUP and gets the joined line, which starts at column zero despite
  // the indent.
  tree.set("GROUP.INNER", "opens {");
  std::ostringstream out;
  tree.writeChildren(out, nullptr);
  EXPECT_FALSE(out.fail());
  EXPECT_EQ(out.str(), "TOP: opens {\nGROUP {\n  INNER: \\\nopens {\n}\n");
  std::istringstream in(out.str());
  BtTagTree back;
  back.read(in);
  EXPECT_TRUE(back == tree);
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

// Inside a block a name beginning with '}' goes after a form feed, so that
// its line is not read as the block's end; outside one it is written as it
// is. Every entry reads back under its name.
TEST(BtTagWriterTest, NamesBeginningWithABraceReadBackInsideABlock) {
  const float v[3] = {1, 2, 3};
  // Each way of starting an entry is tried, since tags, vectors, integers, quoted strings and
  // block headers all write a name at the start of a line.
  for (const char* indent : {"", "  "}) {
    const bool inBlock = indent[0] != '\0';
    SCOPED_TRACE(inBlock ? "in a block" : "outside");
    std::ostringstream out;
    if (inBlock) out << "BLOCK {\n";
    BtTagWriter writer(out, indent);
    writer.writeTag("}", "x");
    writer.writeVec3("}v", v);
    writer.writeInt("}i", 10, true);
    writer.writeQuoted("}q", "y");
    writer.beginBlock("} b");
    writer.writeTag("}", "inner");
    writer.endBlock();
    writer.writeTag("NEXT", "after");
    if (inBlock) out << "}\n";
    const std::string shield = inBlock ? "\f" : "";
    // The entry inside "} b" is nested even when the writer started without an indent, so it
    // carries the form feed in both rounds; only the depth of the blanks differs.
    const std::string deeper = inBlock ? "    \f" : "  \f";
    EXPECT_EQ(out.str(), std::string(inBlock ? "BLOCK {\n" : "") + indent + shield + "}: x\n" +
                             indent + shield + "}v: 1 2 3\n" + indent + shield + "}i: 0xa\n" +
                             indent + shield + "}q: \"y\"\n" + indent + shield + "} b {\n" +
                             deeper + "}: inner\n" + indent + "}\n" + indent + "NEXT: after\n" +
                             (inBlock ? "}\n" : ""));
    std::string body = out.str();
    if (inBlock) {
      const std::vector<Entry> blocks = readAll(body);
      ASSERT_EQ(blocks.size(), 1u) << out.str();
      body = blocks[0].value;
    }
    const std::vector<Entry> entries = readAll(body);
    // Five entries written at this level plus NEXT make six. The inner "}" belongs to the body of
    // "} b" and is not counted; had any name been read as a block end, the count would be off.
    ASSERT_EQ(entries.size(), 6u) << out.str();
    EXPECT_EQ(entries[0], (Entry{"}", "x", true}));
    EXPECT_EQ(entries[1], (Entry{"}v", "1 2 3", true}));
    EXPECT_EQ(entries[2], (Entry{"}i", "0xa", true}));
    EXPECT_EQ(entries[3], (Entry{"}q", "\"y\"", true}));
    // Only the tag is compared here, as the block's value is its body text with the inner entry.
    EXPECT_EQ(entries[4].tag, "} b");
    EXPECT_EQ(entries[5], (Entry{"NEXT", "after", true}));
  }
  EXPECT_FALSE(globalErrorChain.hasMessages());

  // A tree's nested nodes so named read back equal.
  BtTagTree tree;
  // Writing a tree deepens the indent per level, so the form feed appears at both depths: after
  // two blanks in GROUP and after four in "}INNER".
  tree.set("GROUP.}", "x");
  tree.set("GROUP.}INNER.}", "y");
  std::ostringstream out;
  tree.writeChildren(out, nullptr);
  EXPECT_EQ(out.str(), "GROUP {\n  \f}: x\n  \f}INNER {\n    \f}: y\n  }\n}\n");
  std::istringstream in(out.str());
  BtTagTree back;
  back.read(in);
  EXPECT_TRUE(back == tree);
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

TEST(BtTagWriterTest, QuotedRoundTrips) {
  // Quoting keeps what writeTag gives up: the empty line in "a\n\nb" and the blanks around "
  // padded  " both survive. Backslashes, quotes, '#' and braces are included because each has a
  // meaning of its own to the reader or the unquoting.
  const char* const values[] = {
      "plain",       "a\"b",        "back\\slash", "ends with \\", "\\\"",
      "\"\"",        "",            "multi\nline", "a\\\nb",       "a\n\nb",
      "  padded  ",  "#not a comment", "{ }",      "\\\\\\",
  };
  for (const char* value : values) {
    std::ostringstream out;
    BtTagWriter writer(out, "  ");
    writer.writeQuoted("Q", value);
    writer.writeTag("NEXT", "after");
    const std::vector<Entry> entries = readAll(out.str());
    ASSERT_EQ(entries.size(), 2u) << out.str();
    EXPECT_EQ(entries[1], (Entry{"NEXT", "after", true})) << out.str();
    // The reader hands over the value with its quotes and escapes intact, so a second step has to
    // undo them. scanDoubleQuoted also consumes what it reads from text, which is why text must be
    // empty afterwards: the closing quote was found at the very end and not at an escaped one.
    BtStr text(entries[0].value.c_str());
    BtStr unquoted;
    ErrorChain chain;
    ASSERT_TRUE(scanDoubleQuoted(text, unquoted, &chain)) << out.str();
    EXPECT_EQ(show(unquoted), value) << out.str();
    EXPECT_EQ(show(text), "");
  }
}

TEST(BtTagWriterTest, PathRoundTrips) {
  // The variable must keep its value for the whole test, since the path is shortened against it on
  // writing and expanded with it on reading. The trailing slash is deliberate input: "/work/data"
  // is stored as the bare variable and must expand without gaining a slash.
  const ScopedEnvVar quarn("QUARN_DATA_DIR", "/work/data/");
  const ScopedEnvVar kel("KEL_DATA_DIR", nullptr);
  struct Case {
    const char* path;
    const char* stored;
  };
  const Case cases[] = {
      {"/work/data/capture/take1.raw", "$QUARN_DATA_DIR/capture/take1.raw"},
      {"/work/data", "$QUARN_DATA_DIR"},
      {"/work/database/take1.raw", "/work/database/take1.raw"},
      {"/elsewhere/take1.raw", "/elsewhere/take1.raw"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    BtTagWriter writer(out);
    writer.writePath("FILE", c.path);
    const std::vector<Entry> entries = readAll(out.str());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value, c.stored);
    EXPECT_EQ(show(BtStr(entries[0].value.c_str()).expandEnvPath()), c.path);
  }
}

TEST(BtTagWriterTest, BlockRoundTrips) {
  struct Case {
    const char* body;
    const char* readBack;
  };
  // Indentation does not survive: the writer adds it to the body and the reader strips it again,
  // also from the lines of a nested block. A body without a final newline gains one, so "ONLY: x"
  // comes back as "ONLY: x\n".
  const Case cases[] = {
      {"A: 1\nB: 2\n", "A: 1\nB: 2\n"},
      {"A: 1\nSUB {\nC: 2\n}\n", "A: 1\nSUB {\nC: 2\n}\n"},
      {"ONLY: x", "ONLY: x\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    BtTagWriter writer(out, "  ");
    writer.writeBlock("BLOCK", c.body);
    writer.writeTag("NEXT", "after");
    const std::vector<Entry> entries = readAll(out.str());
    ASSERT_EQ(entries.size(), 2u) << out.str();
    EXPECT_EQ(entries[0], (Entry{"BLOCK", c.readBack, false})) << out.str();
    EXPECT_EQ(entries[1], (Entry{"NEXT", "after", true}));
  }
}

// ---------------------------------------------------------------------------
// The tag tree

// Children A, A, B of a root, with values A1, A2, B.
BtTagTree sampleTree() {
  BtTagTree tree;
  // add appends a new node even if the name is taken, which is how two siblings named A arise;
  // paths then tell them apart as A1 and A2.
  tree.add("A")->setValue("first A");
  tree.add("A")->setValue("second A");
  tree.add("B")->setValue("b");
  return tree;
}

TEST(BtTagTreeTest, ConstructionCopyAndEquality) {
  const BtTagTree empty;
  EXPECT_EQ(empty.marker(), 0x1122EEFFu);
  EXPECT_TRUE(empty.name().isNull());
  EXPECT_TRUE(empty.value().isNull());
  EXPECT_TRUE(empty.children().empty());

  BtTagTree tree = sampleTree();
  tree.set("G.X", "x");
  BtTagTree copy(tree);
  EXPECT_EQ(copy.marker(), 0x1122EEFFu);
  EXPECT_TRUE(copy == tree);
  EXPECT_TRUE(tree == tree);
  copy.set("G.X", "changed");
  EXPECT_FALSE(copy == tree);
  EXPECT_EQ(show(tree.find("G.X")->value()), "x");  // deep copy

  // Null and empty values differ.
  BtTagTree nullValue(BtStr("N"), BtStr());
  BtTagTree emptyValue(BtStr("N"), BtStr(""));
  EXPECT_FALSE(nullValue == emptyValue);

  // Assigning a node its own descendant.
  BtTagTree parent;
  parent.set("C.D", "d");
  // The source is owned by the target, so the assignment must secure the child's name, value and
  // children before it lets go of the old ones. Afterwards the parent has the child's name too.
  parent = parent.children()[0];
  EXPECT_EQ(show(parent.name()), "C");
  ASSERT_EQ(parent.children().size(), 1u);
  EXPECT_EQ(show(parent.children()[0].value()), "d");

  tree.setName("root");
  // clear drops the value and the children but keeps the node's name.
  tree.clear();
  EXPECT_EQ(show(tree.name()), "root");
  EXPECT_TRUE(tree.value().isNull());
  EXPECT_TRUE(tree.children().empty());
}

TEST(BtTagTreeTest, PathsSelectByNameAndIndex) {
  BtTagTree tree = sampleTree();
  struct Case {
    const char* path;
    const char* value;  // null: nothing found
  };
  // A trailing number in a component counts same-named siblings from one, and no number means the
  // first: "A" and "A1" are the same node, "A2" the next. Zero is not an index, so "B0" looks for
  // a child of that very name. One leading dot is ignored, but an empty last component, as in
  // "A2.", finds nothing.
  const Case cases[] = {
      {"A", "first A"}, {"A1", "first A"}, {"A2", "second A"}, {"A3", nullptr},
      {"B1", "b"},      {"B0", nullptr},   {".A2", "second A"}, {"A2.", nullptr},
      {"", nullptr},    {"C", nullptr},    {"A..", nullptr},
  };
  for (const Case& c : cases) {
    const BtTagTree* found = tree.find(c.path);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.path;
      EXPECT_EQ(show(found->value()), c.value) << c.path;
    }
  }
  EXPECT_EQ(tree.count("A"), 2);
  EXPECT_EQ(tree.count("A2"), 0);  // the last component is taken whole
  // Only the last component is taken whole; those before it are still indexed, and there is no
  // third A to look in.
  EXPECT_EQ(tree.count("A3.X"), 0);
  EXPECT_EQ(tree.count(""), 0);
  EXPECT_EQ(tree.find(BtStr()), nullptr);

  // A child whose own name ends in a number is found by that name only when
  // the number is 0.
  tree.add("B0")->setValue("b zero");
  EXPECT_EQ(show(tree.find("B0")->value()), "b zero");
  EXPECT_EQ(tree.count("B0"), 1);

  // Nested paths.
  tree.set("A2.X.Y", "deep");
  // The index picks the branch: X is created below the second A, and the first stays without it.
  EXPECT_EQ(show(tree.find("A2.X.Y")->value()), "deep");
  EXPECT_EQ(tree.find("A1.X.Y"), nullptr);
  EXPECT_EQ(tree.count("A2.X"), 1);
}

TEST(BtTagTreeTest, SplitIndexAndParentPath) {
  struct Split {
    const char* component;
    const char* name;
    int index;
  };
  // The index given back is zero-based, one less than the number in the path: "CAM10" gives CAM
  // and 9. Digits alone are a name, not an index, and so is a number of zero; a leading zero is
  // harmless, so "A01" gives A and 0. A number too large for an int is capped at INT_MAX, hence
  // INT_MAX - 1 here.
  const Split splits[] = {
      {"A2", "A", 1},  {"A", "A", 0},   {"12", "12", 0},  {"A0", "A0", 0},
      {"A01", "A", 0}, {"CAM10", "CAM", 9}, {"X99999999999999", "X", INT_MAX - 1},
  };
  for (const Split& s : splits) {
    BtStr name;
    // Starts at a value no case expects, so a call that leaves index unset is noticed.
    int index = -1;
    BtTagTree::splitIndex(s.component, name, index);
    EXPECT_EQ(show(name), s.name) << s.component;
    EXPECT_EQ(index, s.index) << s.component;
  }
  // The path is cut at its last dot. Without a dot, or with only a leading one, the parent is the
  // root, written as the empty path.
  const std::pair<const char*, const char*> parents[] = {
      {"a.b.c", "a.b"}, {"abc", ""}, {".abc", ""}, {"a.", "a"}, {"", ""}};
  for (const auto& [path, parent] : parents) {
    EXPECT_EQ(show(BtTagTree::parentPath(path)), parent) << path;
  }
}

TEST(BtTagTreeTest, FindOrCreateAddAndRemove) {
  BtTagTree tree = sampleTree();
  // Two A nodes exist, so asking for the third appends just one, behind B: four children in all.
  BtTagTree* third = tree.findOrCreate("A3");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(tree.count("A"), 3);
  EXPECT_EQ(show(third->name()), "A");
  EXPECT_TRUE(third->value().isNull());
  EXPECT_EQ(tree.findOrCreate("A2"), tree.find("A2"));  // no new node
  EXPECT_EQ(tree.children().size(), 4u);

  // A name with digits is created as indexed nodes.
  BtTagTree cams;
  // Asking for CAM3 creates the two CAM nodes before it as well, because an index can only be
  // reached if its predecessors exist.
  ASSERT_NE(cams.findOrCreate("P.CAM3.X"), nullptr);
  EXPECT_EQ(cams.count("P.CAM"), 3);

  // add keeps the last component whole and creates missing parents.
  BtTagTree* added = tree.add("P.Q2");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(show(added->name()), "Q2");
  EXPECT_EQ(tree.count("P.Q2"), 1);
  // add made one child literally named "Q2", whereas find splits that component and looks for a
  // second Q. Nodes added under such names can be counted by path but not found by it.
  EXPECT_EQ(tree.find("P.Q2"), nullptr);
  EXPECT_EQ(show(tree.add(".TOP")->name()), "TOP");
  EXPECT_EQ(tree.add("P."), nullptr);

  // Removing the only child of P removes P as well.
  tree.remove("P.Q");  // addresses nothing
  EXPECT_NE(tree.find("P"), nullptr);
  BtTagTree nested;
  nested.set("P.Q.R", "r");
  nested.set("S", "s");
  // Removal climbs: without R, Q is empty and goes, then P for the same reason. The root's other
  // child S is untouched.
  nested.remove("P.Q.R");
  EXPECT_EQ(nested.find("P"), nullptr);
  ASSERT_EQ(nested.children().size(), 1u);
  EXPECT_EQ(show(nested.children()[0].name()), "S");

  // Removing one of two keeps the parent.
  nested.set("G.X", "1");
  nested.set("G.Y", "2");
  nested.remove("G.X");
  ASSERT_NE(nested.find("G"), nullptr);
  EXPECT_EQ(nested.find("G")->children().size(), 1u);

  // removeChild
  BtTagTree* child = nested.find("S");
  // The pointer is passed by reference and nulled once its node is gone, so the caller is not left
  // with a dangling one. A node that is not a child here is left alone, pointer included.
  nested.removeChild(child);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(nested.find("S"), nullptr);
  BtTagTree stranger;
  BtTagTree* foreign = &stranger;
  nested.removeChild(foreign);
  EXPECT_EQ(foreign, &stranger);
}

TEST(BtTagTreeTest, FindOrCreateRefusesHugeIndices) {
  struct Case {
    const char* path;
    bool created;
  };
  // The limit applies to the nodes one call would create over the whole path, so 5000 + 5001 is
  // refused although neither index is too large alone. A name that merely ends in a long number is
  // read as an index and refused too. Refusal comes before anything is created: in "X.Y20000" not
  // even X remains.
  const Case cases[] = {
      {"TAKE_202401151", false},
      {"X.Y20000", false},
      {"M5000.N5001", false},  // 10,001 nodes in all
      {"A10000", true},        // exactly the limit
  };
  for (const Case& c : cases) {
    BtTagTree tree;
    // Cleared per case, because the comparison below expects this case's message and no other.
    globalErrorChain.clear();
    BtTagTree* node = tree.findOrCreate(c.path);
    EXPECT_EQ(node != nullptr, c.created) << c.path;
    if (c.created) {
      EXPECT_FALSE(globalErrorChain.hasMessages());
    } else {
      EXPECT_TRUE(tree.children().empty()) << c.path;
      EXPECT_EQ(messagesOldestFirst(globalErrorChain),
                Messages{"Tag path \"" + std::string(c.path) +
                         "\" would create more than 10000 entries."});
    }
  }
  globalErrorChain.clear();

  // set and add go through the same refusal.
  BtTagTree tree;
  tree.set("TAKE_202401151", "v");
  EXPECT_TRUE(tree.children().empty());
  // add would keep a number in the last component as part of the name, but here the number is in
  // the parent, which is indexed and therefore refused.
  EXPECT_EQ(tree.add("TAKE_20240115.X"), nullptr);
  EXPECT_TRUE(tree.children().empty());
  globalErrorChain.clear();
}

TEST(BtTagTreeTest, SetAndSetf) {
  BtTagTree tree;
  tree.set("X.Y", "");  // created, then removed with its new parent
  EXPECT_TRUE(tree.children().empty());

  tree.set("X.Y", BtStr());  // null: the new node stays
  ASSERT_NE(tree.find("X.Y"), nullptr);
  EXPECT_TRUE(tree.find("X.Y")->value().isNull());

  tree.set("X.Y", "v");
  EXPECT_EQ(show(tree.find("X.Y")->value()), "v");
  tree.set("X.Y", "v");  // unchanged
  EXPECT_EQ(tree.find("X")->children().size(), 1u);

  // A value replaces children; an empty value removes the node.
  tree.set("X.Z", "z");
  // A node has either a value or children after set: giving X a value discards Y and Z.
  tree.set("X", "flat");
  EXPECT_EQ(show(tree.find("X")->value()), "flat");
  EXPECT_TRUE(tree.find("X")->children().empty());
  tree.set("X", "");
  EXPECT_EQ(tree.find("X"), nullptr);

  tree.setf("N", "%d-%s", 5, "x");
  EXPECT_EQ(show(tree.find("N")->value()), "5-x");
  // Formatted values are cut off at 1023 characters without failing; the 2000 characters passed
  // here lose the rest. Longer text has to go through set.
  tree.setf("L", "%s", std::string(2000, 'q').c_str());
  EXPECT_EQ(tree.find("L")->value().length(), 1023);
}

TEST(BtTagTreeTest, WriteNodes) {
  BtTagTree tree;
  tree.set("GROUP.LEAF", "v");
  tree.set("GROUP.MULTI", "one\ntwo");
  tree.set("SLASH", "ends\\");
  // Never given a value, so it is written as a block with nothing in it, unlike the next node,
  // whose value is empty but not null.
  tree.add("EMPTY_BLOCK");
  tree.add("EMPTY_VALUE")->setValue("");

  std::ostringstream children;
  tree.writeChildren(children, nullptr);
  const std::string expected =
      "GROUP {\n"
      "  LEAF: v\n"
      "  MULTI: one\\\n"
      "two\n"
      "}\n"
      "SLASH: ends\\ \n"
      "EMPTY_BLOCK {\n"
      "}\n"
      "EMPTY_VALUE: \n";
  EXPECT_EQ(children.str(), expected);

  std::ostringstream indented;
  // Indents go in steps of two blanks, so the odd third blank is dropped and the children of GROUP
  // start at four.
  const BtStr threeBlanks("   ");  // rounds down to two
  tree.find("GROUP")->write(indented, &threeBlanks);
  EXPECT_EQ(indented.str(), "  GROUP {\n    LEAF: v\n    MULTI: one\\\ntwo\n  }\n");

  std::ostringstream leaf;
  BtTagWriter writer(leaf, "  ");
  // writeNode takes its indent from the writer it is given, where write builds on the indent
  // string passed to it.
  tree.find("SLASH")->writeNode(writer);
  EXPECT_EQ(leaf.str(), "  SLASH: ends\\ \n");
}

TEST(BtTagTreeTest, ReadKeepsEntriesInOrder) {
  const char* text =
      "# comment\n"
      "A: 1\n"
      "EMPTY:\n"
      "B {\n"
      "  C: 2\n"
      "  D {\n"
      "    E: 3\n"
      "  }\n"
      "  NOTHING {\n"
      "  }\n"
      "}\n"
      "VOID {\n"
      "}\n"
      "A: again\n";
  std::istringstream in(text);
  BtTagTree tree;
  tree.read(in);

  // The expected tree lacks EMPTY, NOTHING and VOID: entries with neither a value nor contents
  // leave no node. Reading is therefore not the exact inverse of writing for such nodes. The
  // comparison also depends on order, with the second A after B and not merged with the first.
  BtTagTree expected;
  expected.add("A")->setValue("1");
  expected.set("B.C", "2");
  expected.set("B.D.E", "3");
  expected.add("A")->setValue("again");
  EXPECT_TRUE(tree == expected);
  EXPECT_EQ(show(tree.find("A2")->value()), "again");
}

TEST(BtTagTreeTest, ReadStopsAtTheFirstError) {
  // What was read before the bad line is kept and what follows is not looked at, so a caller can
  // tell a partial tree from a full one only by the error chain.
  std::istringstream in("A: 1\nbroken line\nB: 2\n");
  BtTagTree tree;
  globalErrorChain.clear();
  tree.read(in);
  ASSERT_EQ(tree.children().size(), 1u);
  EXPECT_EQ(show(tree.children()[0].name()), "A");
  EXPECT_EQ(messagesOldestFirst(globalErrorChain),
            Messages{"No ':' or '{' following tag 'broken line'."});
  globalErrorChain.clear();
}

// Nesting text: depth blocks named N around one entry.
std::string nestedBlocks(int depth) {
  std::string text;
  for (int i = 1; i <= depth; ++i) text += "N {\n";
  text += "X: 1\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  return text;
}

TEST(BtTagTreeTest, ReadLimitsBlockNesting) {
  globalErrorChain.clear();
  {
    std::istringstream in(nestedBlocks(BtTagTree::kMaxReadDepth));
    BtTagTree tree;
    tree.read(in);
    EXPECT_FALSE(globalErrorChain.hasMessages());
    std::string path;
    // One "N." per level, so the lookup succeeds only if the innermost block was really reached at
    // the permitted depth.
    for (int i = 1; i <= BtTagTree::kMaxReadDepth; ++i) path += "N.";
    ASSERT_NE(tree.find((path + "X").c_str()), nullptr);
  }
  {
    // Far beyond the limit, yet exactly one message is expected: the first block too deep ends the
    // whole read, so AFTER is not picked up either.
    std::istringstream in(nestedBlocks(20000) + "AFTER: 2\n");
    BtTagTree tree;
    tree.read(in);
    EXPECT_EQ(messagesOldestFirst(globalErrorChain),
              Messages{"Tag block \"N\" is nested more than 64 levels deep."});
    EXPECT_EQ(tree.find("AFTER"), nullptr);
  }
  globalErrorChain.clear();
}

TEST(BtTagTreeTest, WrittenTreesReadBackEqual) {
  std::vector<BtTagTree> trees;
  {
    BtTagTree t;
    t.set("NAME", "value");
    trees.push_back(t);
  }
  {
    BtTagTree t;
    // The tree stores the variable reference as plain text and does not expand it, so it is
    // compared literally.
    t.set("PROJECT.CAPTURE.FILE", "$QUARN_DATA_DIR/capture/take1.raw");
    // The blanks before "indented three" survive because only the ends of the whole value are
    // trimmed.
    t.set("PROJECT.NOTES", "line one\nline two\n  indented three");
    t.set("PROJECT.PATH", "C:\\windows\\");
    t.set("PROJECT.QUOTED", "\"quoted\" text");
    t.add("PROJECT.CAPTURE.FILE")->setValue("second file");
    t.set("OTHER.DEEP.DEEPER.DEEPEST", "x y z");
    t.set("LAST", "brace { and colon :");
    trees.push_back(t);
  }
  {
    BtTagTree t;
    for (int i = 0; i < 5; ++i) t.add("REPEATED")->setValue(BtStr("item ") + std::to_string(i).c_str());
    trees.push_back(t);
  }
  for (const BtTagTree& tree : trees) {
    // The second indent puts the top-level entries at four blanks without an enclosing block; the
    // reader ignores leading blanks, so both texts must give the same tree.
    for (const char* indent : {"", "    "}) {
      std::ostringstream out;
      BtTagWriter writer(out, indent);
      tree.writeChildNodes(writer);
      std::istringstream in(out.str());
      BtTagTree back;
      back.read(in);
      EXPECT_TRUE(back == tree) << out.str();
    }
  }
}

// ---------------------------------------------------------------------------
// The byte buffer

TEST(BtByteBufferTest, GrowKeepsTheUsedPart) {
  BtByteBuffer buffer;
  std::uint8_t* cursor = nullptr;
  // grow resizes the block to the bytes before the cursor plus the requested count, and moves the
  // cursor to the same offset in the new block. With a null cursor nothing is in use yet, so the
  // size is 0 + 4; the next call gives 4 + 2 = 6.
  buffer.grow(cursor, 4);
  ASSERT_EQ(buffer.size(), 4u);
  EXPECT_EQ(cursor, buffer.begin);
  for (std::uint8_t b : {1, 2, 3, 4}) *cursor++ = b;
  buffer.grow(cursor, 2);
  ASSERT_EQ(buffer.size(), 6u);
  EXPECT_EQ(cursor, buffer.begin + 4);
  *cursor++ = 5;
  *cursor++ = 6;
  EXPECT_EQ(std::memcmp(buffer.begin, "\1\2\3\4\5\6", 6), 0);

  // Growing from a cursor inside the block drops what lies after it.
  cursor = buffer.begin + 2;
  // Two bytes lie before the cursor, so the size becomes 2 + 1 = 3, smaller than before. The third
  // byte has not been written since, so only two are compared.
  buffer.grow(cursor, 1);
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(cursor, buffer.begin + 2);
  EXPECT_EQ(std::memcmp(buffer.begin, "\1\2", 2), 0);
  buffer.clear();
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(BtByteBufferTest, FilesRoundTrip) {
  const ScratchDir dir;
  const std::string path = dir.file("motion.bin");
  BtByteBuffer out;
  std::uint8_t* cursor = nullptr;
  out.grow(cursor, 256);
  // Runs through each possible byte value once, zero and newline included, so any text conversion
  // or stop at a zero byte on the way to disk and back would show.
  for (int i = 0; i < 256; ++i) *cursor++ = static_cast<std::uint8_t>(255 - i);
  globalErrorChain.clear();
  ASSERT_TRUE(out.writeFile(path.c_str()));
  ASSERT_EQ(BtFileSize(path.c_str()), 256);

  BtByteBuffer in;
  ASSERT_TRUE(in.readFile(path.c_str()));
  ASSERT_EQ(in.size(), 256u);
  EXPECT_EQ(std::memcmp(in.begin, out.begin, 256), 0);

  // Reading again replaces the block; an empty file gives an empty buffer.
  const std::string empty = dir.write("empty", "");
  ASSERT_TRUE(in.readFile(empty.c_str()));
  EXPECT_EQ(in.size(), 0u);
  // A buffer that was never grown can still be written and produces a file of size zero.
  BtByteBuffer nothing;
  ASSERT_TRUE(nothing.writeFile(dir.file("zero").c_str()));
  EXPECT_EQ(BtFileSize(dir.file("zero").c_str()), 0);
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

TEST(BtByteBufferTest, FileErrors) {
  const ScratchDir dir;
  const std::string missing = dir.file("missing.bin");
  BtByteBuffer buffer;
  globalErrorChain.clear();
  EXPECT_FALSE(buffer.readFile(missing.c_str()));
  // The cause comes first and the failed operation second, since outer calls append to the chain
  // after inner ones.
  EXPECT_EQ(messagesOldestFirst(globalErrorChain),
            (Messages{"File does not exist.", "Unable to open \"" + missing + "\"."}));

  globalErrorChain.clear();
  const std::string orphan = dir.file("nodir/out.bin");
  EXPECT_FALSE(buffer.writeFile(orphan.c_str()));
  EXPECT_EQ(messagesOldestFirst(globalErrorChain),
            (Messages{"Parent directory \"" + dir.file("nodir") + "\" does not exist.",
                      "File \"" + orphan + "\" is unwritable."}));

  // A FIFO is neither read whole nor waited for.
  globalErrorChain.clear();
  const std::string fifo = dir.file("fifo");
  // Nothing has the other end open, so an ordinary blocking open of this FIFO would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(buffer.readFile(fifo.c_str()));
  EXPECT_EQ(messagesOldestFirst(globalErrorChain), Messages{fifo + " is not a regular file."});
  globalErrorChain.clear();
  EXPECT_FALSE(buffer.writeFile(fifo.c_str()));
  EXPECT_EQ(messagesOldestFirst(globalErrorChain),
            (Messages{"File \"" + fifo + "\" is not a regular file.", "Unable to create file."}));
  // The refused write must not have replaced or removed the FIFO.
  EXPECT_TRUE(BtIsFifo(fifo.c_str()));

  // A write that fails part-way leaves no file behind.
  globalErrorChain.clear();
  std::uint8_t* cursor = nullptr;
  buffer.grow(cursor, 64 * 1024);
  std::memset(buffer.begin, 'x', buffer.size());
  const std::string big = dir.file("big.bin");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tight = saved;
  // Only the soft limit is lowered, which lets the process raise it again afterwards. At 1024
  // bytes the 64 KiB write starts normally and fails on the way.
  tight.rlim_cur = 1024;
  struct sigaction ignore{};
  struct sigaction previous{};
  // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process; with the
  // signal ignored, the write returns an error instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // The result is kept and checked only after the limit and the signal handler are restored, so
  // that the checks and their output do not run under the tight limit.
  const bool written = buffer.writeFile(big.c_str());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_FALSE(fileExists(big.c_str()));
  EXPECT_EQ(messagesOldestFirst(globalErrorChain),
            Messages{"Error writing to " + big + "."});
  globalErrorChain.clear();
}

}  // namespace

}  // namespace bt_tag_writer_test
