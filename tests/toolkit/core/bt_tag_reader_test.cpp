/*
 * Checks how tagged text is split into entries and how typed values are then taken off the front
 * of a string. Most tests are tables: a text goes through readTag, findBlockEnd or a scanner, and
 * the outputs, the unread rest and the messages are compared with literals. The reader table runs
 * twice, with "\n" and with "\r\n" line ends, against one set of expected results. Messages land
 * either in a chain passed by the test or in globalErrorChain, which is shared by the whole
 * program, so several tests also check that the global chain stayed empty.
 */
#include "toolkit/core/bt_tag_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/toolkit/core/text_test_support.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_text_position.h"

namespace bt_tag_reader_test {

namespace {

using text_test::messages;
using text_test::str;

// What readTag yields over a whole text: one "tag|value|S" (single value) or
// "tag|value|B" (block) per entry, then "END" or "FAIL", and the messages of
// the chain it was given.
struct ReadResult {
  // Closes with "END" or "FAIL" unless readAll used up its 100 rounds.
  std::vector<std::string> entries;
  std::vector<std::string> messages;
};

// Reads entry after entry from one stream, so each call has to leave the stream at the start of
// the next entry. The chain is local, which keeps the messages of one text apart from those of the
// next.
ReadResult readAll(const std::string& text) {
  std::istringstream in(text);
  ErrorChain chain;
  ReadResult result;
  // The bound stops a reader that keeps succeeding without consuming input. The list then holds
  // 100 entries and neither end marker, so the comparison fails and the test does not hang.
  for (int guard = 0; guard < 100; ++guard) {
    // Fresh strings for every round: at the end of input readTag returns true and leaves the tag
    // alone, so a tag kept from the previous entry would look like one more entry.
    BtStr tag;
    BtStr value;
    bool single = false;
    if (!readTag(in, tag, value, &single, &chain)) {
      result.entries.push_back("FAIL");
      break;
    }
    // Null and empty differ here. The text ":v" gives an empty tag that is not null and is
    // recorded as "|v|S"; a tag still null after a successful call means the input is used up.
    if (tag.isNull()) {
      result.entries.push_back("END");
      break;
    }
    result.entries.push_back(str(tag) + "|" + str(value) + (single ? "|S" : "|B"));
  }
  result.messages = messages(chain);
  return result;
}

// Puts '\r' before each '\n' and adds nothing at the end of a text that lacks a final line feed:
// "A: 1\nB: 2" becomes "A: 1\r\nB: 2".
std::string withCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One text with the output readAll should give for it. The name is printed when a comparison
// fails; the messages carry the "E: " prefix that messages() returns.
struct ReadCase {
  const char* name;
  std::string text;
  std::vector<std::string> entries;
  std::vector<std::string> messages;
};

// A body line of 79 characters, and one of 150 + 3 + 147 = 300 whose braces sit at offsets 150 to
// 152. With text on both sides of them, these braces neither open nor close a block.
const std::string k79(79, 'x');
const std::string k300 = std::string(150, 'a') + "{ }" + std::string(147, 'b');

// The expected values fix what the reader keeps: blanks around tags and single values go, blanks
// inside them stay, and body lines lose their leading blanks. A line joined by a backslash is
// copied with its blanks. A comment line in a body turns into an empty line, so the body keeps its
// line count. In the failing cases, entries read before the error are still listed ahead of
// "FAIL".
std::vector<ReadCase> readCases() {
  // Nesting goes by line: a '{' that ends the line or stands before a comment goes one level down,
  // and a '}' that is the first non-blank goes one up. In "nested blocks" CAM opens level 1, "B {"
  // makes it 2, the indented '}' returns to 1 and the last '}' ends the block, so B stays unsplit
  // inside CAM's value. "x } y" changes nothing, and neither do braces on a line that joins or is
  // joined by a backslash.
  return {
      {"empty input", "", {"END"}, {}},
      {"only blanks and comments", "  \n# c: {\n\t\n   # x\n", {"END"}, {}},
      {"single entry", "TAG: value\n", {"TAG|value|S", "END"}, {}},
      {"empty value", "TAG:\n", {"TAG||S", "END"}, {}},
      {"tag and value trimmed", "  Tag with blanks  :\t v  w \t\n",
       {"Tag with blanks|v  w|S", "END"}, {}},
      {"empty tag", ":v\n", {"|v|S", "END"}, {}},
      {"split at the first colon", "A: b: c\n", {"A|b: c|S", "END"}, {}},
      {"colon wins over brace", "A:B {\n", {"A|B {|S", "END"}, {}},
      {"hash inside a value", "A: x # note\n", {"A|x # note|S", "END"}, {}},
      {"blank after backslash stops continuation", "A: 1 \\ \nB: 2\n",
       {"A|1 \\|S", "B|2|S", "END"}, {}},
      {"continuation keeps the next line as it stands", "A: 1\\\n  2\nB: 3\n",
       {"A|1\n  2|S", "B|3|S", "END"}, {}},
      {"continuation over several lines", "A: a\\\nb\\\n\\\nc\n",
       {"A|a\nb\n\nc|S", "END"}, {}},
      {"continuation at the end of input", "A: x\\", {"A|x|S", "END"}, {}},
      {"last line without line feed", "A: 1\nB: 2", {"A|1|S", "B|2|S", "END"}, {}},
      {"comments between entries", "# head\nA: 1\n  # mid\n\nB: 2\n# tail",
       {"A|1|S", "B|2|S", "END"}, {}},
      {"nested blocks",
       "CAM {\n   A: 1\n   B {\n      C: 2\n   }\n}\nNEXT: 3\n",
       {"CAM|A: 1\nB {\nC: 2\n}\n|B", "NEXT|3|S", "END"}, {}},
      {"empty block with comment on the opening line", "TAG { # note\n}\n",
       {"TAG||B", "END"}, {}},
      {"empty tag block", "{\n}\n", {"||B", "END"}, {}},
      {"closing line with a comment", "TAG {\nA: 1\n}   # done\nNEXT: 1\n",
       {"TAG|A: 1\n|B", "NEXT|1|S", "END"}, {}},
      {"closing line with tab and comment", "T {\n}\t#x\n", {"T||B", "END"}, {}},
      {"closing brace is the last byte", "T {\nA: 1\n}", {"T|A: 1\n|B", "END"}, {}},
      {"comment and empty body lines stay as empty lines",
       "T {\n  # c\n\n  y: 2\n}\n", {"T|\n\ny: 2\n|B", "END"}, {}},
      {"braces inside a line do not nest", "T {\nx = {a}\n  x } y\n}\n",
       {"T|x = {a}\nx } y\n|B", "END"}, {}},
      {"brace before a comment nests", "T {\nB {   # sub\n}\n}\n",
       {"T|B {   # sub\n}\n|B", "END"}, {}},
      {"a brace ending a commented line nests", "T {\nx # {\n}\n}\n",
       {"T|x # {\n}\n|B", "END"}, {}},
      {"deeper closing line drops what trails it", "T {\nB {\n  }  # c\n}\n",
       {"T|B {\n}\n|B", "END"}, {}},
      {"joined body lines are copied and their braces ignored",
       "T {\n a: 1\\\n   } {\n}\n", {"T|a: 1\\\n   } {\n|B", "END"}, {}},
      {"brace before a backslash does not nest", "T {\nB {\\\nx\n}\n",
       {"T|B {\\\nx\n|B", "END"}, {}},
      {"backslash inside a line is ordinary", "T {\nx\\y {\n}\n}\n",
       {"T|x\\y {\n}\n|B", "END"}, {}},
      {"body line of 79 characters", "T {\n" + k79 + "\n}\n",
       {"T|" + k79 + "\n|B", "END"}, {}},
      {"body line longer than 79 characters", "T {\n" + k300 + "\n}\n",
       {"T|" + k300 + "\n|B", "END"}, {}},
      // Errors.
      {"no separator", "A: 1\njust words\n", {"A|1|S", "FAIL"},
       {"E: No ':' or '{' following tag 'just words'."}},
      {"line text is never a format", "  %s%n words\n", {"FAIL"},
       {"E: No ':' or '{' following tag '%s%n words'."}},
      {"characters after the opening brace", "A: 1\nTAG { x\n",
       {"A|1|S", "FAIL"}, {"E: Invalid characters trailing '{' for 'TAG'."}},
      {"characters after the closing brace", "T {\nA: 1\n} x\n", {"FAIL"},
       {"E: Invalid character ('x') trailing '}' for 'T'."}},
      {"characters after a deeper closing brace", "T {\nB {\n}  junk\n}\n",
       {"FAIL"}, {"E: Invalid character ('j') trailing '}' for 'T'."}},
      {"backslash after the closing brace", "T {\n}\\\n", {"FAIL"},
       {"E: Invalid character ('\\') trailing '}' for 'T'."}},
      {"end of input inside a block", "T {\nA: 1\n", {"FAIL"},
       {"E: Hit end of file without reading '}' for tag T"}},
      {"end of input inside a nested block", "T {\nB {\n}\n", {"FAIL"},
       {"E: Hit end of file without reading '}' for tag T"}},
      {"end of input after a joined line", "T {\nx\\\n}", {"FAIL"},
       {"E: Hit end of file without reading '}' for tag T"}},
  };
}

// Whole lists are compared, so a missing, extra or reordered entry or message fails the case.
TEST(ReadTagTest, ReadsEntriesBlocksAndErrors) {
  for (const ReadCase& c : readCases()) {
    const ReadResult result = readAll(c.text);
    EXPECT_EQ(result.entries, c.entries) << c.name;
    EXPECT_EQ(result.messages, c.messages) << c.name;
  }
}

// Lines ending in "\r\n" read exactly like lines ending in "\n".
TEST(ReadTagTest, CrLfInputReadsLikeLfInput) {
  // The expected lists hold no '\r', so it must be gone before a line is examined. In "A: 1\\\r\n
  // 2" the backslash still counts as the last character, and the value comes out as "1\n  2".
  for (const ReadCase& c : readCases()) {
    const ReadResult result = readAll(withCrLf(c.text));
    EXPECT_EQ(result.entries, c.entries) << c.name;
    EXPECT_EQ(result.messages, c.messages) << c.name;
  }
}

// Reaching the end of input is a success without an entry, so a caller has to look at the tag as
// well as the return value. The flag for single values may be a null pointer.
TEST(ReadTagTest, EndOfInputLeavesOutputsUntouched) {
  std::istringstream in("# only a comment\n");
  BtStr tag;
  BtStr value("kept");
  EXPECT_TRUE(readTag(in, tag, value, nullptr, &globalErrorChain));
  EXPECT_TRUE(tag.isNull());
  EXPECT_EQ(str(value), "kept");
  std::istringstream empty("");
  // Starts as true so that a reader storing false at the end of input would be noticed.
  bool single = true;
  EXPECT_TRUE(readTag(empty, tag, value, &single, &globalErrorChain));
  EXPECT_TRUE(tag.isNull());
  EXPECT_TRUE(single);
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

// The tag is stored before the body has been read to its end, the value only after that. Following
// a failure the two therefore do not belong together: the tag is the new "T" while the value is
// still "old". A caller must go by the return value.
TEST(ReadTagTest, FailedBlockKeepsTheTagAndTheOldValue) {
  std::istringstream in("T {\nA: 1\n");
  ErrorChain chain;
  BtStr tag;
  BtStr value("old");
  EXPECT_FALSE(readTag(in, tag, value, nullptr, &chain));
  EXPECT_EQ(str(tag), "T");
  EXPECT_EQ(str(value), "old");
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

TEST(ReadTagTest, LargeBodiesSpanManyBufferBlocks) {
  std::string body;
  // Each line has 12 characters plus the digits of its number, so the body comes to 400 * 12 + (10
  // + 180 + 900) = 5890 characters. No line starts with a blank, which is why the value must equal
  // the body byte for byte.
  for (int i = 0; i < 400; ++i) body += "KEY_" + std::to_string(i) + ": value\n";
  std::istringstream in("BIG {\n" + body + "}\nAFTER: 1\n");
  BtStr tag;
  BtStr value;
  ASSERT_TRUE(readTag(in, tag, value, nullptr, &globalErrorChain));
  EXPECT_EQ(str(value), body);
  // A caller that reuses its tag has to clear it before the next read if it wants to recognise the
  // end of input by a null tag.
  tag.setNull();
  ASSERT_TRUE(readTag(in, tag, value, nullptr, &globalErrorChain));
  EXPECT_EQ(str(tag), "AFTER");
}

TEST(ReadTagTest, NulBytesInABodyAreDropped) {
  // The explicit length of 13 is needed: built from the literal alone, the string would stop at
  // the NUL and hold just "T {\nA".
  const std::string text("T {\nA\0B: 1\n}\n", 13);
  const ReadResult result = readAll(text);
  EXPECT_EQ(result.entries, (std::vector<std::string>{"T|AB: 1\n|B", "END"}));
}

TEST(ReadTagTest, ReadsFromAStringStreamOverTheCallersText) {
  const char* text = "A {\n  B: 1\n}\nC: 2\n";
  BtISStream in(text);
  BtStr tag;
  BtStr value;
  bool single = true;
  ASSERT_TRUE(readTag(in, tag, value, &single, &globalErrorChain));
  EXPECT_EQ(str(tag), "A");
  EXPECT_EQ(str(value), "B: 1\n");
  EXPECT_FALSE(single);
  // Reading goes on right behind the closing line of A. The flag is false from the block, so true
  // here shows that it was set for the single entry.
  ASSERT_TRUE(readTag(in, tag, value, &single, &globalErrorChain));
  EXPECT_EQ(str(tag), "C");
  EXPECT_TRUE(single);
}

// --- findBlockEnd ---------------------------------------------------------------------

TEST(FindBlockEndTest, FindsTheClosingLineOfABodyInMemory) {
  // The text starts behind the opening line, that is, already one level deep. "B {" goes to level
  // 2 and the next '}' back to 1. The brace in the comment is ignored, and the '}' after " x\\"
  // belongs to the joined line, so "  }  # end" is the closing line. bodyEnd points at its brace,
  // past the leading blanks, and next at the line after it.
  const char* body = "A: 1\nB {\n  }\n# c }\n x\\\n}\n  }  # end\nNEXT: 2\n";
  ErrorChain chain;
  const BtBlockEnd end = findBlockEnd(body, BtStr("T"), &chain);
  ASSERT_TRUE(end.closed);
  EXPECT_EQ(std::string(end.bodyEnd), "}  # end\nNEXT: 2\n");
  EXPECT_EQ(std::string(end.next), "NEXT: 2\n");
  EXPECT_FALSE(chain.hasMessages());

  // With the closing brace as the last byte, bodyEnd is offset 5, behind "A: 1\n", and next is
  // offset 6, the terminating NUL.
  const char* last = "A: 1\n}";
  const BtBlockEnd atEnd = findBlockEnd(last, BtStr("T"), &chain);
  ASSERT_TRUE(atEnd.closed);
  EXPECT_EQ(atEnd.bodyEnd, last + 5);
  EXPECT_EQ(atEnd.next, last + 6);
}

TEST(FindBlockEndTest, ReportsTheReaderMessages) {
  ErrorChain chain;
  // The single '}' closes B, which leaves T open when the text runs out. Both pointers then stand
  // at the end of the text, so closed has to be checked before they are used.
  const char* open = "A: 1\nB {\n}\n";
  const BtBlockEnd end = findBlockEnd(open, BtStr("T"), &chain);
  EXPECT_FALSE(end.closed);
  EXPECT_EQ(end.bodyEnd, end.next);
  EXPECT_EQ(end.next, open + std::string(open).size());
  chain.clear();
  findBlockEnd(open, BtStr("T"), &chain);
  EXPECT_EQ(messages(chain), std::vector<std::string>{
                                 "E: Hit end of file without reading '}' for tag T"});
  chain.clear();
  const BtBlockEnd bad = findBlockEnd("}?\n", BtStr("T"), &chain);
  EXPECT_FALSE(bad.closed);
  EXPECT_EQ(messages(chain), std::vector<std::string>{
                                 "E: Invalid character ('?') trailing '}' for 'T'."});
}

// --- Long lines ----------------------------------------------------------------------------

// Every kind of line the reader takes stops beyond kBtMaxLineLength
// characters (line end excluded) and names the file and the line; at the
// bound it is read.
struct LongLineCase {
  const char* name;
  std::string text;
  std::vector<std::string> entries;
  std::vector<std::string> messages;
};

TEST(ReadTagTest, LinesBeyondTheBoundEndTheRead) {
  // The other lines are cut from these two so that their prefix counts as well: "B:" plus
  // atBound.substr(2) is 2 + (bound - 2), exactly the bound, while "#" plus beyond.substr(1) is
  // one character more than the bound.
  const std::string atBound(kBtMaxLineLength, 'x');
  const std::string beyond(kBtMaxLineLength + 1, 'x');
  const std::string tooLong = "E: Line 3 of 'in.txt' is longer than 1048576 characters.";
  const std::string twoLines = "A: 1\n\n";
  // Blanks count towards the length even where the reader drops them: two blanks plus bound - 2
  // characters are still read, and a body line of nothing but blanks fails at one over the bound.
  // The '\r' of a line end does not count.
  const std::vector<LongLineCase> cases = {
      {"entry line at the bound", twoLines + "B:" + atBound.substr(2) + "\n",
       {"A|1|S", "B|" + atBound.substr(2) + "|S", "END"}, {}},
      {"entry line at the bound with crlf", twoLines + "B:" + atBound.substr(2) + "\r\n",
       {"A|1|S", "B|" + atBound.substr(2) + "|S", "END"}, {}},
      {"entry line", twoLines + "B:" + beyond.substr(1) + "\nC: 2\n", {"A|1|S", "FAIL"},
       {tooLong}},
      {"entry line without line feed", twoLines + beyond, {"A|1|S", "FAIL"}, {tooLong}},
      {"comment line", twoLines + "#" + beyond.substr(1), {"A|1|S", "FAIL"}, {tooLong}},
      {"continuation line", "A: 1\nB: 2\\\n" + beyond + "\n", {"A|1|S", "FAIL"}, {tooLong}},
      {"body line at the bound", "A: 1\nB {\n" + atBound + "\n}\n",
       {"A|1|S", "B|" + atBound + "\n|B", "END"}, {}},
      {"body line with its blanks at the bound", "A: 1\nB {\n  " + atBound.substr(2) + "\n}\n",
       {"A|1|S", "B|" + atBound.substr(2) + "\n|B", "END"}, {}},
      {"body line", "A: 1\nB {\n" + beyond + "\n}\n", {"A|1|S", "FAIL"}, {tooLong}},
      {"body line of blanks", "A: 1\nB {\n" + std::string(kBtMaxLineLength + 1, ' ') + "\n}\n",
       {"A|1|S", "FAIL"}, {tooLong}},
      {"body comment line", "A: 1\nB {\n  #" + beyond.substr(2) + "\n}\n", {"A|1|S", "FAIL"},
       {tooLong}},
      {"body line joined by a backslash", "A: 1\nB {\nC: 1\\\n" + beyond + "\n}\n",
       {"A|1|S", "FAIL"}, {"E: Line 4 of 'in.txt' is longer than 1048576 characters."}},
      {"closing line", "A: 1\nB {\n}" + std::string(kBtMaxLineLength, ' ') + "\n",
       {"A|1|S", "FAIL"}, {tooLong}},
  };
  for (const LongLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    // readTag is not given this object. The file name and line number reach its messages through
    // the stream the position was built on, so it has to exist while the entries are read. readAll
    // makes its own stream and cannot be used here.
    const BtTextPosition position(in, "in.txt");
    ErrorChain chain;
    std::vector<std::string> entries;
    for (;;) {
      BtStr tag;
      BtStr value;
      bool single = false;
      if (!readTag(in, tag, value, &single, &chain)) {
        entries.push_back("FAIL");
        break;
      }
      if (tag.isNull()) {
        entries.push_back("END");
        break;
      }
      entries.push_back(str(tag) + "|" + str(value) + (single ? "|S" : "|B"));
    }
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(messages(chain), c.messages);
  }
}

// Without a position (text in memory) the message has no file to name.
TEST(ReadTagTest, ALongLineOfTextInMemory) {
  const ReadResult result = readAll(std::string(kBtMaxLineLength + 1, 'a'));
  EXPECT_EQ(result.entries, std::vector<std::string>{"FAIL"});
  EXPECT_EQ(result.messages,
            std::vector<std::string>{"E: A line is longer than 1048576 characters."});
}

// Tags and lines of the file are quoted up to 80 characters.
TEST(ReadTagTest, MessagesQuoteAtMost80CharactersOfTheFile) {
  // A tag of 90 characters is cut to its first 80 followed by "...". The four texts below raise
  // the four messages that quote a tag; in the first, without any separator, the whole line is
  // taken as the tag.
  const std::string s90(90, 't');
  const std::string quoted = std::string(80, 't') + "...";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {s90 + "\n", "E: No ':' or '{' following tag '" + quoted + "'."},
      {s90 + " { x\n", "E: Invalid characters trailing '{' for '" + quoted + "'."},
      {s90 + " {\n", "E: Hit end of file without reading '}' for tag " + quoted},
      {s90 + " {\n} ?\n", "E: Invalid character ('?') trailing '}' for '" + quoted + "'."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(readAll(text).messages, std::vector<std::string>{message});
  }
}

// --- Value scanners ---------------------------------------------------------------------

class ScannerTest : public text_test::GlobalChainTest {
 protected:
  // For calls that name a chain. Calls that leave the argument out report to globalErrorChain,
  // which the tests read through globalMessages(). As the fixture is built anew for each test,
  // this chain starts empty.
  ErrorChain chain;
  std::vector<std::string> chainMessages() const { return messages(chain); }
};

TEST_F(ScannerTest, IntegersRefuseWhatTheirTypeCannotHold) {
  struct Case {
    const char* text;
    bool ok;
    long long number;
    const char* rest;
  };
  // The scanners consume their value in place, and rest is what must remain. A refused number
  // stays in full, while the case of two blanks shows that leading blanks are consumed even on
  // failure. 2147483648 is one above the largest int, 3000000000 would still fit a 64-bit long,
  // and the row of twenty nines exceeds that as well.
  const Case intCases[] = {
      {"12abc", true, 12, "abc"},
      {"  -5 x", true, -5, " x"},
      {"+7", true, 7, ""},
      {"2147483647", true, 2147483647LL, ""},
      {"-2147483648", true, -2147483648LL, ""},
      {"abc", false, 0, "abc"},
      {"  ", false, 0, ""},
      {"2147483648", false, 0, "2147483648"},
      {"-2147483649", false, 0, "-2147483649"},
      {"3000000000", false, 0, "3000000000"},
      {"99999999999999999999", false, 0, "99999999999999999999"},
  };
  for (const Case& c : intCases) {
    chain.clear();
    BtStr value(c.text);
    // 99 is a marker: on failure scanInt must leave the output as it was.
    int out = 99;
    EXPECT_EQ(scanInt(value, &out, &chain), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.number : 99) << c.text;
    EXPECT_EQ(str(value), c.rest) << c.text;
    EXPECT_EQ(chainMessages(), c.ok ? std::vector<std::string>{}
                                    : std::vector<std::string>{
                                          "E: Invalid integer value."})
        << c.text;
  }

  // scanLong differs from scanInt in its output: on overflow the 5 is replaced by 0, so a caller
  // cannot keep a default in the variable across a failed call.
  BtStr value("99999999999999999999");
  long number = 5;
  EXPECT_FALSE(scanLong(value, &number, &chain));
  EXPECT_EQ(number, 0);  // set also on failure
  value = "-9223372036854775808 ";
  EXPECT_TRUE(scanLong(value, &number, &chain));
  // Written as a subtraction because 9223372036854775808 does not fit a 64-bit long, and the minus
  // sign is not part of the literal.
  EXPECT_EQ(number, -9223372036854775807L - 1);
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

TEST_F(ScannerTest, UnsignedIntegersTakeHexAndOctalButNoMinus) {
  struct Case {
    const char* text;
    bool ok;
    unsigned long long number;
    const char* rest;
  };
  // The prefix picks the base: 0x1F is 31 and 010 is 8. In "08" the leading 0 selects octal, where
  // 8 is no digit, so the result is 0 with "8" left over. Any minus sign is refused, even in "-0",
  // whereas strtoul would accept "-1" and wrap it round to a huge value.
  const Case cases[] = {
      {"4294967295", true, 4294967295ULL, ""},
      {"0x1F,", true, 31, ","},
      {"010", true, 8, ""},
      {"08", true, 0, "8"},
      {" +3", true, 3, ""},
      {"-1", false, 0, "-1"},
      {"-0", false, 0, "-0"},
      {"4294967296", false, 0, "4294967296"},
      {"x", false, 0, "x"},
  };
  for (const Case& c : cases) {
    globalErrorChain.clear();
    BtStr value(c.text);
    unsigned out = 99;
    EXPECT_EQ(scanUInt(value, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.number : 99u) << c.text;
    EXPECT_EQ(str(value), c.rest) << c.text;
    EXPECT_EQ(globalMessages().size(), c.ok ? 0u : 1u) << c.text;
  }
  // The last table case failed and left its message in the global chain, which would otherwise be
  // counted with the two expected below.
  globalErrorChain.clear();
  BtStr value("18446744073709551615");
  unsigned long big = 0;
  EXPECT_TRUE(scanULong(value, &big));
  EXPECT_EQ(big, 18446744073709551615UL);
  value = "18446744073709551616";
  EXPECT_FALSE(scanULong(value, &big));
  value = "-5";
  EXPECT_FALSE(scanULong(value, &big));
  EXPECT_EQ(big, 18446744073709551615UL);  // only set on success
  EXPECT_EQ(globalMessages(), (std::vector<std::string>{
                                  "E: Invalid integer value.",
                                  "E: Invalid integer value."}));
}

TEST_F(ScannerTest, FloatingPointValues) {
  struct Case {
    const char* text;
    bool ok;
    double number;
    const char* rest;
    const char* message;
  };
  // "1e-400" lies below the smallest double and becomes 0, while "1e999" is too large and fails.
  // Infinity and NaN are refused although strtod knows them. A value that is empty or all blanks
  // gets a message of its own, and its blanks are consumed.
  const Case cases[] = {
      {" 2.5x", true, 2.5, "x", nullptr},
      {"-1e-3 ", true, -0.001, " ", nullptr},
      {"1e-400", true, 0.0, "", nullptr},  // underflow is a number
      {"inf", false, 0, "inf", "E: Invalid floating point value."},
      {"nan", false, 0, "nan", "E: Invalid floating point value."},
      {"1e999", false, 0, "1e999", "E: Invalid floating point value."},
      {"abc", false, 0, "abc", "E: Invalid floating point value."},
      {"", false, 0, "", "E: No value given."},
      {" \t\n", false, 0, "", "E: No value given."},
  };
  for (const Case& c : cases) {
    chain.clear();
    BtStr value(c.text);
    double out = 99.0;
    EXPECT_EQ(scanDouble(value, &out, true, &chain), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(out, c.number) << c.text;
    }
    EXPECT_EQ(str(value), c.rest) << c.text;
    EXPECT_EQ(chainMessages(), c.message == nullptr
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{c.message})
        << c.text;
  }
  // Without report nothing is pushed; *out is set when the value was not empty.
  BtStr value("abc");
  double out = 99.0;
  chain.clear();
  EXPECT_FALSE(scanDouble(value, &out, false, &chain));
  EXPECT_EQ(out, 0.0);
  EXPECT_FALSE(chain.hasMessages());

  // Unlike scanDouble, scanFloat leaves its output alone when it fails. 1e300 is far above the
  // largest float, about 3.4e38.
  float f = 7.0f;
  value = "1e300";  // finite as a double, not as a float
  EXPECT_FALSE(scanFloat(value, &f, &chain));
  EXPECT_EQ(f, 7.0f);
  value = " 0.25 x";
  EXPECT_TRUE(scanFloat(value, &f, &chain));
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(str(value), " x");
}

TEST_F(ScannerTest, Vec3ReportsTheFailingComponentOnTheSameChain) {
  float xyz[3] = {9.0f, 9.0f, 9.0f};
  BtStr value("1 2.5\t-3 rest");
  EXPECT_TRUE(scanVec3(value, xyz, &chain));
  EXPECT_EQ(xyz[0], 1.0f);
  EXPECT_EQ(xyz[1], 2.5f);
  EXPECT_EQ(xyz[2], -3.0f);
  EXPECT_EQ(str(value), " rest");

  // The first scan has overwritten xyz, so it is set back to 9. In "1 x 3" the X component reads
  // as 1, and finding 9 afterwards proves that it was not stored.
  const float before[3] = {9.0f, 9.0f, 9.0f};
  std::copy(before, before + 3, xyz);
  value = "1 x 3";
  EXPECT_FALSE(scanVec3(value, xyz, &chain));
  // The reason from the number scanner must exist before the component can be reported, yet it is
  // listed second: messages() returns the newest message first.
  EXPECT_EQ(chainMessages(), (std::vector<std::string>{
                                 "E: Invalid Y component",
                                 "E: Invalid floating point value."}));
  EXPECT_EQ(xyz[0], 9.0f);  // written only when all three read
  chain.clear();
  value = "1 2";
  EXPECT_FALSE(scanVec3(value, xyz, &chain));
  EXPECT_EQ(chainMessages(), (std::vector<std::string>{"E: Invalid Z component",
                                                       "E: No value given."}));
  EXPECT_FALSE(globalErrorChain.hasMessages());
}

TEST_F(ScannerTest, Vec3ListCollectsTriplesUntilAFailure) {
  BtDoubleLinkedList list;
  // The blanks and line end after the second triple are no failed third one; running out of text
  // between triples ends the list with success.
  BtStr value("1 2 3  4 5 6 \n");
  EXPECT_TRUE(scanVec3List(value, list));
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(static_cast<float*>(list[1])[2], 6.0f);
  // 7 8 9 is added as the third triple, then 10 is taken as an X with no Y behind it. The call
  // fails, but the triples collected so far stay in the list.
  value = "7 8 9 10";
  EXPECT_FALSE(scanVec3List(value, list));
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(globalMessages(), (std::vector<std::string>{"E: Invalid Y component",
                                                         "E: No value given."}));
  // The entries are separate allocations that the caller releases with free, including those added
  // before a failure.
  for (int i = 0; i < list.count(); ++i) std::free(list[i]);
}

TEST_F(ScannerTest, WordsIdentifiersBooleansColoursAndRates) {
  BtStr value("  _abc1 rest");
  EXPECT_EQ(str(scanIdentifier(value, &chain)), "_abc1");
  EXPECT_EQ(str(value), " rest");
  value = "";
  EXPECT_TRUE(scanIdentifier(value, &chain).isNull());
  value = "1abc";
  EXPECT_TRUE(scanIdentifier(value, &chain).isNull());
  EXPECT_EQ(str(value), "1abc");
  EXPECT_EQ(chainMessages(), (std::vector<std::string>{
                                 "E: Invalid identifier.",
                                 "E: Expecting identifier."}));
  chain.clear();

  struct BoolCase {
    const char* text;
    bool ok;
    bool flag;
    const char* rest;
  };
  // The whole word has to match, without regard to case: "01" is refused although "1" alone is
  // true. A word ends at a comma or blank, which stays in the value.
  const BoolCase bools[] = {{"yes,", true, true, ","}, {" Off x", true, false, " x"},
                            {"1", true, true, ""},     {"TRUE", true, true, ""},
                            {"01", false, false, "01"}, {"maybe", false, false, "maybe"},
                            {",", false, false, ","},   {"", false, false, ""}};
  for (const BoolCase& c : bools) {
    chain.clear();
    value = c.text;
    // Starts as the opposite of the expected result, so a scanner that returned true without
    // storing anything would fail.
    bool flag = !c.flag;
    EXPECT_EQ(scanBool(value, &flag, &chain), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(flag, c.flag) << c.text;
    }
    EXPECT_EQ(str(value), c.rest) << c.text;
    if (!c.ok) {
      EXPECT_EQ(chainMessages(),
                std::vector<std::string>{"E: Invalid boolean value."});
    }
  }

  unsigned rgb = 0;
  // Six hex digits after '#' fill the low 24 bits and leave the top byte 0. The 0x form is taken
  // too, but '#' with four digits is refused.
  value = " #ff8000 x";
  EXPECT_TRUE(scanColor(value, &rgb));
  EXPECT_EQ(rgb, 0x00ff8000u);
  EXPECT_EQ(str(value), " x");
  value = "0x10";
  EXPECT_TRUE(scanColor(value, &rgb));
  EXPECT_EQ(rgb, 0x10u);
  value = "#ff80";
  EXPECT_FALSE(scanColor(value, &rgb));
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: Invalid color value."});
  globalErrorChain.clear();

  int kind = -1;
  value = " 29.97df\trest";
  EXPECT_TRUE(scanTimecodeRate(value, &kind, &chain));
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(str(value), "\trest");
  chain.clear();
  // Case matters here, unlike in scanBool. A refused rate still changes the output, from 4 to 11,
  // so the return value has to be checked before kind is used.
  value = "29.97DF";
  EXPECT_FALSE(scanTimecodeRate(value, &kind, &chain));
  EXPECT_EQ(kind, 11);
  value = "";
  EXPECT_FALSE(scanTimecodeRate(value, &kind, &chain));
  EXPECT_EQ(chainMessages(), (std::vector<std::string>{
                                 "E: Unsupported timecode rate.",
                                 "E: Unsupported timecode rate."}));
}

TEST_F(ScannerTest, TokensLeaveANullValueThatEveryScannerSurvives) {
  // Leading separators are skipped and one separator behind the token is consumed: "  ab, cd"
  // gives "ab" and leaves " cd", blank included. The second token reaches the end of the text,
  // which turns the value into null rather than into an empty string.
  BtStr value("  ab, cd");
  BtStr token;
  EXPECT_TRUE(scanToken(value, " ,", token, &chain));
  EXPECT_EQ(str(token), "ab");
  EXPECT_EQ(str(value), " cd");
  EXPECT_TRUE(scanToken(value, " ,", token, &chain));
  EXPECT_EQ(str(token), "cd");
  EXPECT_TRUE(value.isNull());
  EXPECT_FALSE(scanToken(value, " ,", token, &chain));
  EXPECT_EQ(str(token), "");
  EXPECT_TRUE(value.isNull());
  EXPECT_EQ(chainMessages(), std::vector<std::string>{"E: Expecting token."});

  // Every scanner treats the null value as empty and fails with its message.
  chain.clear();
  int i = 0;
  long l = 0;
  unsigned u = 0;
  unsigned long ul = 0;
  bool b = false;
  double d = 0;
  float f = 0;
  float xyz[3];
  int kind = 0;
  BtStr out;
  EXPECT_FALSE(scanInt(value, &i, &chain));
  EXPECT_FALSE(scanLong(value, &l, &chain));
  EXPECT_FALSE(scanUInt(value, &u, &chain));
  EXPECT_FALSE(scanULong(value, &ul, &chain));
  EXPECT_FALSE(scanBool(value, &b, &chain));
  EXPECT_FALSE(scanDouble(value, &d, true, &chain));
  EXPECT_FALSE(scanFloat(value, &f, &chain));
  EXPECT_FALSE(scanVec3(value, xyz, &chain));
  EXPECT_FALSE(scanColor(value, &u, &chain));
  EXPECT_FALSE(scanTimecodeRate(value, &kind, &chain));
  EXPECT_TRUE(scanIdentifier(value, &chain).isNull());
  EXPECT_FALSE(expectString(value, "{", &chain));
  EXPECT_FALSE(scanDoubleQuoted(value, out, &chain));
  EXPECT_FALSE(scanUpTo(value, '=', out));
  BtDoubleLinkedList list;
  EXPECT_TRUE(scanVec3List(value, list));  // nothing to read
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(chain.hasMessages(), true);
  // Seven number and boolean scans push one message each and scanVec3 pushes two, for the
  // component and the reason, which makes 9. Colour, rate, identifier, expected string and quoted
  // string add five more, so 14. scanVec3List succeeds and adds none.
  EXPECT_EQ(chainMessages().size(), 14u);  // scanUpTo reports globally
  EXPECT_TRUE(value.isNull());
  skipBlanksAndComments(value, true);
  skipLine(value);
  EXPECT_EQ(identifierLength(value), 0);
  EXPECT_FALSE(looksLikeOption(value));
}

TEST_F(ScannerTest, UpToAndExpectedStrings) {
  BtStr value("abc=def");
  BtStr out;
  EXPECT_TRUE(scanUpTo(value, '=', out));
  EXPECT_EQ(str(out), "abc");
  EXPECT_EQ(str(value), "=def");
  // The delimiter is not consumed, so a second call makes no progress and yields an empty,
  // non-null string. A caller has to step over the '=' itself.
  EXPECT_TRUE(scanUpTo(value, '=', out));
  EXPECT_EQ(str(out), "");
  EXPECT_FALSE(out.isNull());
  value = " abc";
  EXPECT_FALSE(scanUpTo(value, '=', out));
  EXPECT_EQ(str(value), " abc");
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: '=' expected."});

  value = "  {x";
  EXPECT_TRUE(expectString(value, "{", &chain));
  EXPECT_EQ(str(value), "x");
  // The value is "x" by now. The expected string goes into the message as plain text, so "%s" must
  // appear there unchanged.
  EXPECT_FALSE(expectString(value, "%s", &chain));
  EXPECT_EQ(chainMessages(), std::vector<std::string>{"E: '%s' expected."});
}

TEST_F(ScannerTest, QuotedStringsUndoTheirEscapes) {
  struct Case {
    const char* text;
    bool ok;
    const char* out;
    const char* rest;
    const char* message;
  };
  // A backslash is removed before the closing quote character or another backslash; "\\n" stays as
  // two characters. Pairs are taken from the left, so in "a\\\\" the second backslash is used up
  // by the first and the quote behind it closes the string. If the closing quote is missing, the
  // opening one has been consumed all the same and the rest starts behind it, while the output
  // keeps its old content.
  const Case cases[] = {
      {"\"a\\\"b\" rest", true, "a\"b", " rest", nullptr},
      {"  \"\"", true, "", "", nullptr},
      {"\"a\\\\\" x", true, "a\\", " x", nullptr},
      {"\"c:\\\\dir\\\\\"", true, "c:\\dir\\", "", nullptr},
      {"\"\\\\\\\"\"", true, "\\\"", "", nullptr},
      {"\"keep \\n\"", true, "keep \\n", "", nullptr},
      {"abc", false, nullptr, "abc", "E: '\"' expected."},
      {"\"abc", false, nullptr, "abc", "E: No closing '\"' found."},
      {"\"a\\\"", false, nullptr, "a\\\"", "E: No closing '\"' found."},
  };
  for (const Case& c : cases) {
    chain.clear();
    BtStr value(c.text);
    BtStr out("untouched");
    EXPECT_EQ(scanDoubleQuoted(value, out, &chain), c.ok) << c.text;
    EXPECT_EQ(str(out), c.ok ? c.out : "untouched") << c.text;
    EXPECT_EQ(str(value), c.rest) << c.text;
    EXPECT_EQ(chainMessages(), c.message == nullptr
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{c.message})
        << c.text;
  }
  // The same rules with the other quote character: here \' is the escape, and the value "it's"
  // comes out without its backslash.
  BtStr value("'it\\'s' x");
  BtStr out;
  EXPECT_TRUE(scanSingleQuoted(value, out));
  EXPECT_EQ(str(out), "it's");
  value = "'open";
  EXPECT_FALSE(scanSingleQuoted(value, out));
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: No closing ''' found."});
}

// --- Line helpers ---------------------------------------------------------------------------

TEST(LineHelperTest, IdentifiersLinesCommentsAndOptions) {
  EXPECT_EQ(identifierLength(BtStr("abc_1 x")), 5);
  EXPECT_EQ(identifierLength(BtStr("_")), 1);
  EXPECT_EQ(identifierLength(BtStr("1a")), 0);
  EXPECT_EQ(identifierLength(BtStr("")), 0);

  BtStr text("first\nsecond\n");
  skipLine(text);
  EXPECT_EQ(str(text), "second\n");
  skipLine(text);
  EXPECT_EQ(str(text), "");
  text = "no line end";
  skipLine(text);
  EXPECT_EQ(str(text), "");

  // The second argument decides whether comments are skipped or stop the scan at '#'. The third
  // makes it stop at the line end without consuming it. Only comments reached from the front are
  // skipped, so the '#' behind "rest" remains.
  text = " \n # one\n\t# two\n  rest # not a comment\n";
  skipBlanksAndComments(text, true);
  EXPECT_EQ(str(text), "rest # not a comment\n");
  text = " \n # one\n";
  skipBlanksAndComments(text, false);
  EXPECT_EQ(str(text), "# one\n");
  text = "  \n# one\n";
  skipBlanksAndComments(text, true, true);
  EXPECT_EQ(str(text), "\n# one\n");
  text = "  # one";
  skipBlanksAndComments(text, true, true);
  EXPECT_EQ(str(text), "");

  // A leading '-' means an option unless a number follows, which lets negative values pass as
  // arguments. "-inf" counts as an option, in line with scanDouble, which refuses "inf" as a
  // number.
  EXPECT_TRUE(looksLikeOption(BtStr("-v")));
  EXPECT_TRUE(looksLikeOption(BtStr("-")));
  EXPECT_TRUE(looksLikeOption(BtStr("-inf")));
  EXPECT_FALSE(looksLikeOption(BtStr("-5")));
  EXPECT_FALSE(looksLikeOption(BtStr("-1e3")));
  EXPECT_FALSE(looksLikeOption(BtStr("x")));
  EXPECT_FALSE(looksLikeOption(BtStr("")));
  EXPECT_FALSE(looksLikeOption(BtStr()));
}

}  // namespace

}  // namespace bt_tag_reader_test
