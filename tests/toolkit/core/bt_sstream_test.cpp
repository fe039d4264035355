/*
 * Checks the Bt string streams, the double writer and the output file stream through what they
 * produce: text, lengths, buffer capacities and file content. Output tests write first and then
 * call text(), which may itself grow the buffer because it needs room for a terminating NUL. Input
 * tests read from a caller's array that must stay in scope while the stream uses it.
 */
#include "toolkit/core/bt_sstream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace bt_sstream_test {

namespace {

// Writes n characters (a repeating alphabet) one write at a time.
std::string writePattern(BtOSStream& os, int n) {
  std::string expected;
  for (int i = 0; i < n; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    os << c;
    expected += c;
  }
  return expected;
}

TEST(BtSStreamTest, OutputStartsWithOneBlockOf1024) {
  BtOSStream os;
  EXPECT_EQ(os.rdbuf()->capacity(), 1024);
  EXPECT_STREQ(os.text(), "");
  os << "value " << 42 << ' ' << 1.5;
  EXPECT_STREQ(os.text(), "value 42 1.5");
  EXPECT_EQ(os.textLength(), 12);
  EXPECT_EQ(os.str(), "value 42 1.5");
}

// Capacity grows by doubling from 1024, and text() needs one byte more than was written. So 1023
// characters plus the NUL just fit, while 1024 fill the block and only text() pushes it to 2048.
// For 5000 the steps are 1024, 2048, 4096, 8192.
TEST(BtSStreamTest, DoublesAtTheBoundaries) {
  struct Case {
    int written;
    int capacityBeforeText;  // after writing
    int capacityAfterText;   // after taking the text (room for the NUL)
  };
  const Case cases[] = {
      {1023, 1024, 1024}, {1024, 1024, 2048}, {1025, 2048, 2048},
      {2048, 2048, 4096}, {5000, 8192, 8192}, {100000, 131072, 131072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    BtOSStream os;
    const std::string expected = writePattern(os, c.written);
    EXPECT_EQ(os.rdbuf()->capacity(), c.capacityBeforeText);
    EXPECT_EQ(std::string(os.text()), expected);  // no stray byte after growth
    EXPECT_EQ(os.rdbuf()->capacity(), c.capacityAfterText);
    EXPECT_EQ(os.textLength(), c.written);
  }
}

TEST(BtSStreamTest, BulkWriteAcrossBlocks) {
  BtOSStream os;
  const std::string big(3000, 'q');
  os << "head:" << big << ":tail";
  EXPECT_EQ(std::string(os.text()), "head:" + big + ":tail");
  // 5 + 3000 + 5 = 3010 characters, so a single large write has to double twice, past 2048.
  EXPECT_EQ(os.rdbuf()->capacity(), 4096);
}

TEST(BtSStreamTest, SetTextReplacesTheContent) {
  BtOSStream os;
  os << "old text";
  os.setText("new");
  // Writing continues right after the replaced text, not at the start of the buffer.
  os << "er";
  EXPECT_STREQ(os.text(), "newer");

  const std::string longText(1500, 'L');
  os.setText(longText.c_str());
  EXPECT_EQ(os.rdbuf()->capacity(), 1500);  // exactly the text's length
  // The buffer is exactly full, so this one character forces a doubling from 1500 to 3000.
  os << '!';
  EXPECT_EQ(std::string(os.text()), longText + "!");
  EXPECT_EQ(os.rdbuf()->capacity(), 2 * 1500);
}

TEST(BtSStreamTest, DumpShowsThePutArea) {
  BtOSStream os;
  os << "abc";
  testing::internal::CaptureStderr();
  os.rdbuf()->dump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Buffer is 'abc'\n");
}

TEST(BtSStreamTest, InputReadsTheCallersTextInPlace) {
  const char text[] = "12 34";
  BtISStream is(text);
  int a = 0;
  int b = 0;
  is >> a >> b;
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  // Reading 34 runs into the end of the text, which sets eof, so the next extraction must fail.
  EXPECT_TRUE(is.eof());
  int c = 0;
  EXPECT_FALSE(static_cast<bool>(is >> c));
  EXPECT_STREQ(text, "12 34");
  // Zero capacity shows that the buffer reports no storage of its own for input.
  EXPECT_EQ(is.rdbuf()->capacity(), 0);
}

TEST(BtSStreamTest, InputLinesAndPutBack) {
  const char text[] = "first line\nsecond\n";
  BtISStream is(text);
  std::string line;
  std::getline(is, line);
  EXPECT_EQ(line, "first line");
  EXPECT_EQ(is.get(), 's');
  // Without this step the next line would read "econd".
  is.unget();
  std::getline(is, line);
  EXPECT_EQ(line, "second");
  // The final newline ends "second" and does not start an empty third line.
  EXPECT_FALSE(static_cast<bool>(std::getline(is, line)));

  BtISStream empty("");
  EXPECT_EQ(empty.get(), std::char_traits<char>::eof());
}

TEST(BtSStreamTest, WriteDoubleUses16SignificantDigits) {
  struct Case {
    double value;
    const char* expected;
  };
  // With 17 digits 0.1 would print as 0.10000000000000001. The last value has exponent 17, beyond
  // the 16 digits, so it switches to scientific form and rounds up to end in 457.
  const Case cases[] = {
      {0.1, "0.1"},         {1.0 / 3.0, "0.3333333333333333"}, {1.0, "1"},
      {-2.5e-20, "-2.5e-20"}, {123456789012345678.0, "1.234567890123457e+17"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    BtWriteDouble(os, c.value);
    EXPECT_EQ(os.str(), c.expected);
  }
}

TEST(BtSStreamTest, OutputFileStreamWritesAndTruncates) {
  const std::string path =
      testing::TempDir() + "/bt_sstream_test_" + std::to_string(getpid()) + ".txt";
  {
    BtOFStream os(path.c_str());
    ASSERT_TRUE(os.is_open());
    os << "a longer first content\n";
  }
  {
    // The first stream's scope has ended, so its content is flushed and closed before reopening.
    // The shorter second text would leave a tail behind if the file were not truncated.
    BtOFStream os(path);
    os << "short\n";
  }
  std::ifstream in(path);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "short\n");
  std::remove(path.c_str());
}

}  // namespace

}  // namespace bt_sstream_test
