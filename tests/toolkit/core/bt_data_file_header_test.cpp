/*
 * Pins down the two-line text header that precedes a data file's body: an id line, then "v" and a
 * version with two decimals. Table rows feed whole files to the reader through string streams and
 * compare its result, the messages left on the error chain and the position where reading stopped,
 * since the body is read from the same stream. The writer is checked for exact text and for
 * leaving the stream's formatting as it found it, and a last test joins both ends. The global
 * error chain is shared state, so the test that uses it clears it before and after.
 */
#include "toolkit/core/bt_data_file_header.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/error_chain.h"

namespace bt_data_file_header_test {

namespace {

// The padded rows subtract this id's 27 characters from lengths as small as 79. A longer id than
// that would wrap the unsigned difference.
const char kId[] = "Kel Camera Calibration File";

// Messages of a chain, oldest first.
std::vector<std::string> oldestFirst(const ErrorChain& chain) {
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::plainText);
}

TEST(BtDataFileHeaderTest, ReaderAcceptsAndRefuses) {
  const std::string id = kId;
  // Expected as the newest message when the id line is missing or wrong. Version errors and
  // over-long lines are expected without it.
  const std::string notA = "File is not a " + id;
  struct Case {
    const char* name;
    std::string input;
    // Only the whole part has to match the file: v1.5 passes for 1.0 and v1.00 for 1.5, while
    // v0.50 is refused for 1.0.
    float appVersion;
    // An empty list also means that the header must be accepted.
    std::vector<std::string> messages;  // oldest first
    std::string rest;                   // what the stream holds afterwards
  };
  // The padding at the bound makes a line of exactly kBtMaxLineLength characters, and its "\r\n"
  // ending does not count against the limit. One more character is refused, with the line end left
  // unread. The expected messages spell the limit out as 1048576, so they change together with the
  // constant.
  const Case cases[] = {
      {"exact", id + "\nv1.00\nBODY", 1.0f, {}, "BODY"},
      {"extra characters after the id", id + " extra\nv1.00\nBODY", 1.0f, {}, "BODY"},
      {"first line of 100 characters", id + std::string(100 - id.size(), '+') + "\nv1.00\nBODY",
       1.0f, {}, "BODY"},
      {"first line of 79 characters", id + std::string(79 - id.size(), '+') + "\nv1.00\nBODY",
       1.0f, {}, "BODY"},
      {"first line of 80 characters", id + std::string(80 - id.size(), '+') + "\nv1.00\nBODY",
       1.0f, {}, "BODY"},
      {"first line of 300 characters", id + std::string(300 - id.size(), '+') + "\nv1.00\nBODY",
       1.0f, {}, "BODY"},
      {"minor version differs", id + "\nv1.5\nBODY", 1.0f, {}, "BODY"},
      {"blanks before the version", id + "\n  v 1.99  \nBODY", 1.0f, {}, "BODY"},
      {"application version 1.5", id + "\nv1.00\n", 1.5f, {}, ""},
      {"no line end after version", id + "\nv1.00", 1.0f, {}, ""},
      {"major version 2", id + "\nv2.0\nBODY", 1.0f,
       {"Unsupported datafile version 2.00. Application uses version 1.00."}, "BODY"},
      {"older major version", id + "\nv0.50\n", 1.0f,
       {"Unsupported datafile version 0.50. Application uses version 1.00."}, ""},
      {"version without a number", id + "\nv\n", 1.0f, {"Unable to read data file version."}, ""},
      {"version word", id + "\nvx.y\n", 1.0f, {"Unable to read data file version."}, "x.y\n"},
      {"no version line", id + "\n", 1.0f, {"Unable to read data file version."}, ""},
      {"empty file", "", 1.0f, {"Unable to read data file header.", notA}, ""},
      {"empty first line", "\nv1.00\n", 1.0f, {"Unable to read data file header.", notA},
       "\nv1.00\n"},
      {"wrong id", "Kel Model File\nv1.00\n", 1.0f, {"Invalid datafile header id.", notA},
       "v1.00\n"},
      {"id cut short", id.substr(0, 10) + "\nv1.00\n", 1.0f,
       {"Invalid datafile header id.", notA}, "v1.00\n"},
      {"id in other case", "kel camera calibration file\nv1.00\n", 1.0f,
       {"Invalid datafile header id.", notA}, "v1.00\n"},
      {"first line at the bound",
       id + std::string(kBtMaxLineLength - id.size(), '+') + "\r\nv1.00\nBODY", 1.0f, {},
       "BODY"},
      {"first line beyond the bound",
       id + std::string(kBtMaxLineLength + 1 - id.size(), '+') + "\nv1.00\nBODY", 1.0f,
       {"A line is longer than 1048576 characters."}, "\nv1.00\nBODY"},
      {"version line beyond the bound",
       id + "\nv1.00" + std::string(kBtMaxLineLength + 1, ' ') + "\nBODY", 1.0f,
       {"A line is longer than 1048576 characters."}, "\nBODY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream is(c.input);
    ErrorChain chain;
    const bool accepted = readDataFileHeader(is, kId, &chain, c.appVersion);
    EXPECT_EQ(accepted, c.messages.empty());
    EXPECT_EQ(oldestFirst(chain), c.messages);
    EXPECT_FALSE(chain.isWarning());
    is.clear();
    // Stream buffer iterators keep blanks and line ends, which >> would skip. The extra
    // parentheses stop this from being parsed as a function declaration.
    const std::string rest((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(BtDataFileHeaderTest, NullChainMeansTheGlobalChain) {
  // Messages left by earlier tests would break the exact comparison below.
  globalErrorChain.clear();
  std::istringstream is("");
  EXPECT_FALSE(readDataFileHeader(is, kId, nullptr, 1.0f));
  EXPECT_EQ(oldestFirst(globalErrorChain),
            (std::vector<std::string>{"Unable to read data file header.",
                                      std::string("File is not a ") + kId}));
  globalErrorChain.clear();
}

TEST(BtDataFileHeaderTest, WriterWritesTwoLinesAndRestoresTheStream) {
  struct Case {
    float version;
    const char* line2;
  };
  // 0.125 is exact in binary, so two decimals are a tie, and 0.12 expects it to round to the even
  // digit.
  const Case cases[] = {{1.0f, "v1.00\n"}, {3.0f, "v3.00\n"}, {1.5f, "v1.50\n"}, {0.125f, "v0.12\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line2);
    std::ostringstream os;
    // Differs from the default precision of 6, so a writer that reset the stream to defaults
    // instead of restoring it would fail.
    os.precision(9);
    os.setf(std::ios::boolalpha | std::ios::showbase | std::ios::right);
    const std::ios::fmtflags before = os.flags();
    writeDataFileHeader(os, kId, c.version);
    EXPECT_EQ(os.str(), std::string(kId) + "\n" + c.line2);
    EXPECT_EQ(os.precision(), 9);
    EXPECT_EQ(os.flags(), before);
  }
}

TEST(BtDataFileHeaderTest, WriterIgnoresAStaleFloatFormat) {
  // The empty flags stand for the default float format, where 1.0 prints as "1". Scientific would
  // give an exponent. The writer has to select fixed itself, then put the caller's choice back.
  for (auto format : {std::ios::scientific, std::ios::fixed, std::ios::fmtflags{}}) {
    std::ostringstream os;
    os.setf(format, std::ios::floatfield);
    os << std::setw(0);
    writeDataFileHeader(os, "Quarn IMU Calibration File", 1.0f);
    EXPECT_EQ(os.str(), "Quarn IMU Calibration File\nv1.00\n");
    EXPECT_EQ(os.flags() & std::ios::floatfield, format);
  }
}

// Once badbit is set, later insertions write nothing, so neither a line end nor a version may
// appear.
TEST(BtDataFileHeaderTest, WriterWithNullIdSetsBadbit) {
  std::ostringstream os;
  writeDataFileHeader(os, nullptr, 1.0f);
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(os.str(), "");
}

TEST(BtDataFileHeaderTest, RoundTrip) {
  std::stringstream ss;
  writeDataFileHeader(ss, "Quarn FCurve File", 1.0f);
  ss << "BODY\n";
  ErrorChain chain;
  EXPECT_TRUE(readDataFileHeader(ss, "Quarn FCurve File", &chain, 1.0f));
  EXPECT_FALSE(chain.hasMessages());
  std::string body;
  // Gives "BODY" only if the reader consumed the line end after the version; otherwise this would
  // read an empty line.
  std::getline(ss, body);
  EXPECT_EQ(body, "BODY");
}

}  // namespace

}  // namespace bt_data_file_header_test
