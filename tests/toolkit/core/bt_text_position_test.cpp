#include "toolkit/core/bt_text_position.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/toolkit/core/text_test_support.h"
#include "toolkit/core/bt_input_file.h"

namespace bt_text_position_test {

namespace {

using text_test::messages;

// Lines "L<n> <n>\n" for n = 1, 2, ..., long enough to span several of the
// position's chunks.
std::string numberedLines(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += "L" + std::to_string(n) + " " + std::to_string(n) + "\n";
  return text;
}

TEST(BtTextPositionTest, CountsTheLinesTakenWhateverTakesThem) {
  std::istringstream in(numberedLines(20000));  // about 230 KB
  const BtTextPosition position(in, "lines.txt");
  EXPECT_EQ(position.line(), 1);
  BtStr line;
  line.readLine(in);
  EXPECT_EQ(line, "L1 1");
  EXPECT_EQ(position.line(), 2);
  for (int n = 2; n <= 9000; ++n) {  // words and numbers
    std::string word;
    int number = 0;
    in >> word >> number;
    ASSERT_EQ(number, n);
  }
  EXPECT_EQ(position.line(), 9000);  // before the line feed of line 9000
  in.ignore(1000, '\n');
  EXPECT_EQ(position.line(), 9001);
  for (int n = 9001; n <= 15000; ++n) in.ignore(1000, '\n');
  EXPECT_EQ(position.line(), 15001);
  EXPECT_EQ(in.get(), 'L');
  in.unget();
  line.readLine(in);
  EXPECT_EQ(line, "L15001 15001");
  EXPECT_EQ(position.line(), 15002);
}

TEST(BtTextPositionTest, PuttingBackAcrossAChunkKeepsTheCount) {
  std::istringstream in(std::string(64 * 1024 - 1, 'a') + "\nb\n");
  const BtTextPosition position(in, "x");
  in.ignore(64 * 1024);  // the whole first chunk, its last character a line feed
  EXPECT_EQ(position.line(), 2);
  EXPECT_EQ(in.get(), 'b');  // read from the second chunk
  in.unget();
  in.unget();  // back into the first one
  EXPECT_EQ(position.line(), 1);
  EXPECT_EQ(in.get(), '\n');
  EXPECT_EQ(position.line(), 2);
}

// The body definition reader measures what is left: tellg, a seek to the end
// and back. Reading then goes on with the count intact.
TEST(BtTextPositionTest, SeekingToTheEndAndBackKeepsTheCount) {
  nadlet_test::ScratchDir dir(testing::TempDir() + "text_position_");
  ASSERT_TRUE(dir.valid());
  const std::string text = numberedLines(20000);
  nadlet_test::writeFile(dir.file("lines.txt"), text);
  BtIFStream in(dir.file("lines.txt").c_str());
  ASSERT_TRUE(in.is_open());
  {
    const BtTextPosition position(in, "lines.txt");
    for (int n = 1; n <= 100; ++n) in.ignore(1000, '\n');
    const std::istream::pos_type here = in.tellg();
    ASSERT_NE(here, std::istream::pos_type(-1));
    in.seekg(0, std::ios_base::end);
    EXPECT_EQ(static_cast<std::size_t>(in.tellg()), text.size());
    in.seekg(here);
    EXPECT_EQ(position.line(), 101);
    BtStr line;
    line.readLine(in);
    EXPECT_EQ(line, "L101 101");
    in.seekg(0);
    EXPECT_EQ(position.line(), 1);
    in.seekg(200000);  // beyond what was read: read on, but uncounted
    EXPECT_EQ(in.get(), text[200000]);
    EXPECT_EQ(position.line(), 0);
    in.seekg(0);
    EXPECT_EQ(in.get(), 'L');
    EXPECT_EQ(position.line(), 1);
    in.seekg(here);
  }
  // The buffer is handed back where reading stopped.
  BtStr line;
  line.readLine(in);
  EXPECT_EQ(line, "L101 101");
}

TEST(BtTextPositionTest, KeepsTheStreamStateAndHandsTheBufferBack) {
  std::istringstream text("a\nb");
  std::istream& in = text;
  const void* const own = in.rdbuf();
  {
    const BtTextPosition position(in, "x");
    EXPECT_NE(static_cast<const void*>(in.rdbuf()), own);
    EXPECT_EQ(BtTextPosition::of(in), &position);
    std::string word;
    in >> word >> word >> word;  // the third fails at the end
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(position.line(), 2);
  }
  EXPECT_EQ(static_cast<const void*>(in.rdbuf()), own);
  EXPECT_TRUE(in.fail());
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(BtTextPosition::of(in), nullptr);
}

TEST(BtTextPositionTest, LongLineMessages) {
  const char* const kTail = " is longer than 1048576 characters.";
  std::istringstream plain("x\n");
  ErrorChain chain;
  reportLongLine(plain, &chain);

  std::istringstream named("a\nb\nc");
  const BtTextPosition position(named, "dir/x.psf");
  named.ignore(10, '\n');
  named.ignore(10, '\n');
  reportLongLine(named, &chain);

  std::istringstream unknown("a\nb\nc");
  const BtTextPosition uncounted(unknown, "y.pdf", 0);
  reportLongLine(unknown, &chain);

  EXPECT_EQ(messages(chain), (std::vector<std::string>{
                                 std::string("E: A line of 'y.pdf'") + kTail,
                                 std::string("E: Line 3 of 'dir/x.psf'") + kTail,
                                 std::string("E: A line") + kTail,
                             }));
}

TEST(BtTextPositionTest, MessageExcerptCutsAfter80Characters) {
  const std::string s80(80, 'q');
  EXPECT_EQ(messageExcerpt(BtStr(s80.c_str())), s80.c_str());
  EXPECT_EQ(messageExcerpt(BtStr((s80 + "r").c_str())), (s80 + "...").c_str());
  EXPECT_EQ(messageExcerpt(BtStr("")), "");
  EXPECT_EQ(messageExcerpt(BtStr()), "");
  EXPECT_EQ(messageExcerpt(static_cast<const char*>(nullptr)), "");
}

}  // namespace

}  // namespace bt_text_position_test
