/*
 * Checks how the stream timing reader turns text into records, from both fixture files and strings
 * built in place. Each test passes an input stream to open, which settles the table of stream
 * descriptors and reads ahead to the first timing line, then calls next until it returns false.
 * Since next returns false both at the end of input and on a rejected line, tests compare the
 * messages on the error chain as well as the records. Small helpers flatten records and tables
 * into plain standard types that GoogleTest can compare and print.
 */
#include "formats/capture/bh_stream_timing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/capture/imu_test_support.h"
#include "tests/support/test_support.h"

namespace bh_stream_timing_test {

namespace {

using BhStreamTimingDataNamespace::StreamDescriptor;
using BhStreamTimingDataNamespace::StreamDescriptors;
using imu_test::str;

// One record as the application sees it: time, id, frame, type, name.
struct Seen {
  double time;
  int id;
  int frame;
  unsigned type;
  std::string name;

  // Times are compared exactly, with no tolerance, so an expected literal must parse to the very
  // same double as the text in the input.
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Seen; otherwise failures print raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.time << ", " << s.id << ", " << s.frame << ", " << s.type << ", \"" << s.name
      << "\"}";
}

// Everything the reader hands out until next returns false.
std::vector<Seen> readAll(BhStreamTimingReader& reader, std::istream& in, ErrorChain* chain) {
  std::vector<Seen> seen;
  // One record is reused for every call, so whatever a test needs is copied into seen before the
  // next call.
  BhStreamTimingRecord record;
  while (reader.next(in, &record, chain)) {
    seen.push_back({record.time, record.streamId, record.frame, reader.streamType(record),
                    str(reader.streamName(record))});
  }
  return seen;
}

// Keeps list order, so a comparison also checks the order in which the reader returns names.
std::vector<std::string> names(const BtDArray<BtStr>& list) {
  std::vector<std::string> out;
  for (const BtStr& name : list) out.push_back(str(name));
  return out;
}

// Position i in the result is stream ID i + 1, because the descriptor table is indexed from 0 and
// stream IDs start at 1.
std::vector<std::pair<unsigned, std::string>> table(const BhStreamTimingReader& reader) {
  std::vector<std::pair<unsigned, std::string>> out;
  for (const StreamDescriptor& d : reader.descriptors()) out.emplace_back(d.type, str(d.name));
  return out;
}

// GoogleTest builds the fixture once per TEST_F, not per loop pass, so tests that loop over
// failing cases clear globalErrorChain themselves.
class BhStreamTimingTest : public imu_test::ChainTest {};

TEST_F(BhStreamTimingTest, FileWithoutHeaderUsesTheDefaultTable) {
  // Stream 3 is not in the default table; comments after a timing line are
  // skipped; the last line has no line feed.
  std::ifstream in(imu_test::fixturePath("str_no_header.str"));
  BhStreamTimingReader reader;
  ASSERT_TRUE(reader.open(in, &globalErrorChain));
  // The first line is already read by open: its stream is current before any call to next.
  EXPECT_EQ(reader.currentStreamId(), 1);
  EXPECT_EQ(reader.currentStreamType(), 1u);
  EXPECT_TRUE(BhStreamTimingDataNamespace::isDefaultStreamDescriptors(reader.descriptors()));
  // The argument is a stream type, not an ID. An unnamed stream still counts, giving one empty
  // string rather than an empty list.
  EXPECT_EQ(names(reader.streamNames(2)), std::vector<std::string>{""});
  EXPECT_EQ(names(reader.streamNames(1)), std::vector<std::string>{""});

  const std::vector<Seen> expected = {
      {0.0, 1, 1, 1, ""}, {0.004, 2, 10, 2, ""}, {0.010, 2, 11, 2, ""}, {0.020, 1, 2, 1, ""}};
  EXPECT_EQ(readAll(reader, in, &globalErrorChain), expected);
  // Once the input is used up there is no current stream, and its type reads as 0.
  EXPECT_EQ(reader.currentStreamType(), 0u);
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhStreamTimingTest, HeaderTableNamesTheStreams) {
  std::ifstream in(imu_test::fixturePath("str_named_imu.str"));
  BhStreamTimingReader reader;
  ASSERT_TRUE(reader.open(in, &globalErrorChain));
  using Entry = std::pair<unsigned, std::string>;
  // Entries for IDs 1 and 2 only fill the gap below ID 3; they have type 0 and no name.
  EXPECT_EQ(table(reader), (std::vector<Entry>{{0, ""}, {0, ""}, {2, "left"}}));
  // Valid IDs run from 1 to the number of entries, so with three entries both 0 and 4 fall
  // outside.
  EXPECT_FALSE(reader.isValidStreamId(0));
  EXPECT_TRUE(reader.isValidStreamId(3));
  EXPECT_FALSE(reader.isValidStreamId(4));
  EXPECT_EQ(names(reader.streamNames(2)), std::vector<std::string>{"left"});
  // With no stream of type 1 in the table the list is empty, unlike the single empty string an
  // unnamed stream gives.
  EXPECT_TRUE(names(reader.streamNames(1)).empty());

  // Streams 1 and 2 have type 0 here, so their lines are skipped.
  const std::vector<Seen> expected = {{0.2, 3, 7, 2, "left"}, {0.3, 3, 8, 2, "left"}};
  EXPECT_EQ(readAll(reader, in, &globalErrorChain), expected);
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhStreamTimingTest, DescriptorErrorsFailOpenAndEmptyTheTable) {
  struct Case {
    const char* fixture;
    std::vector<std::string> messages;  // newest first
  };
  // Messages are compared letter for letter, so rewording one in the reader means changing it here
  // too.
  const Case cases[] = {
      {"str_no_id.str", {"E: No ID was gven for the stream."}},
      {"str_id_zero.str", {"E: Invalid stream ID"}},
      {"str_name_spaces.str", {"E: A stream name cannot contain spaces."}},
      // A blank line before the '-' line makes it an entry, which fails.
      {"str_blank_before_dash.str", {"E: No ':' or '{' following tag '---'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    globalErrorChain.clear();
    std::ifstream in(imu_test::fixturePath(c.fixture));
    BhStreamTimingReader reader;
    EXPECT_FALSE(reader.open(in, &globalErrorChain));
    EXPECT_TRUE(reader.descriptors().isEmpty());
    EXPECT_EQ(globalMessages(), c.messages);
  }
}

TEST_F(BhStreamTimingTest, StreamBlockChecks) {
  const std::string header = "Quarn Stream File\nv1.00\n";
  struct Case {
    const char* name;
    std::string block;
    std::vector<std::string> messages;
  };
  // 4294967297 is 2^32 + 1 and would turn into the valid ID 1 if cut to 32 bits, so the message
  // must quote it in full. The 20-digit ID does not fit in 64 bits and fails as a number instead.
  // 2000000000 fits an int but is above the limit of 65535.
  const Case cases[] = {
      {"no type", "STREAM {\n  ID: 1\n}\n", {"E: No type was given for the stream."}},
      {"negative id", "STREAM {\n  ID: -4\n  TYPE: imu\n}\n", {"E: Invalid stream ID"}},
      {"id not a number", "STREAM {\n  ID: left\n  TYPE: imu\n}\n", {"E: Invalid integer value."}},
      {"id beyond 32 bits",
       "STREAM {\n  ID: 4294967297\n  TYPE: imu\n}\n",
       {"E: Stream ID 4294967297 is too large; the largest stream ID is 65535."}},
      {"id beyond 64 bits",
       "STREAM {\n  ID: 99999999999999999999\n  TYPE: imu\n}\n",
       {"E: Invalid integer value."}},
      {"id too large for a table",
       "STREAM {\n  ID: 2000000000\n  TYPE: imu\n}\n",
       {"E: Stream ID 2000000000 is too large; the largest stream ID is 65535."}},
      {"name with a tab",
       "STREAM {\n  ID: 1\n  TYPE: imu\n  NAME: a\tb\n}\n",
       {"E: A stream name cannot contain spaces."}},
      {"unclosed block",
       "STREAM {\n  ID: 1\n",
       {"E: Hit end of file without reading '}' for tag STREAM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    // A '-' line and a good timing line follow each block, so only the block itself can make open
    // fail. In the unclosed case they are read as part of the block until the file ends.
    std::istringstream in(header + c.block + "---\n0.0 1 1\n");
    BhStreamTimingReader reader;
    EXPECT_FALSE(reader.open(in, &globalErrorChain));
    EXPECT_TRUE(reader.descriptors().isEmpty());
    EXPECT_EQ(globalMessages(), c.messages);
  }
}

TEST_F(BhStreamTimingTest, LargestStreamIdIsAccepted) {
  std::istringstream in(
      "Quarn Stream File\nv1.00\nSTREAM {\n  ID: 65535\n  TYPE: imu\n}\n---\n"
      "0.5 65535 3\n");
  BhStreamTimingReader reader;
  ASSERT_TRUE(reader.open(in, &globalErrorChain));
  // A single block with ID 65535 gives a table of that length, as every lower ID gets a filler
  // entry.
  EXPECT_EQ(reader.descriptors().count(), 65535);
  EXPECT_EQ(readAll(reader, in, &globalErrorChain), (std::vector<Seen>{{0.5, 65535, 3, 2, ""}}));
}

TEST_F(BhStreamTimingTest, LaterBlockReplacesEarlierIdAndUnknownTagsGoToStderr) {
  std::istringstream in(
      "Quarn Stream File\nv1.00\n"
      "STREAM {\n  ID: 2\n  TYPE: imu\n  NAME: first\n}\n"
      "COMMENT: not a stream\n"
      "STREAM {\n  ID: 2\n  TYPE: imu\n  NAME: second\n  COLOR: red\n}\n"
      "STREAM {\n  ID: 1\n  TYPE: force_plate\n}\n"
      "---\n0.0 1 1\n0.1 2 4\n");
  BhStreamTimingReader reader;
  testing::internal::CaptureStderr();
  // The captured output is fetched before the ASSERT below, which returns from the test on failure
  // and would otherwise leave stderr captured.
  const bool opened = reader.open(in, &globalErrorChain);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown tag COMMENT\nUnknown tag: COLOR\n");
  ASSERT_TRUE(opened);
  using Entry = std::pair<unsigned, std::string>;
  // The type force_plate ends up as type 0 without an error, so the line for stream 1 is skipped
  // later. Blocks need not come in ID order.
  EXPECT_EQ(table(reader), (std::vector<Entry>{{0, ""}, {2, "second"}}));
  EXPECT_EQ(readAll(reader, in, &globalErrorChain), (std::vector<Seen>{{0.1, 2, 4, 2, "second"}}));
  EXPECT_TRUE(globalMessages().empty());
}

// An unknown tag is quoted on std::cerr cut after 80 characters, with "..."
// added; one of 80 characters is quoted whole.
TEST_F(BhStreamTimingTest, UnknownTagsAreCutAfter80Characters) {
  for (const std::size_t length : {std::size_t{80}, std::size_t{81}}) {
    SCOPED_TRACE(length);
    const std::string tag(length, 'T');
    // 80 characters are quoted as they are; 81 become the first 80 plus three dots.
    const std::string quoted = length <= 80 ? tag : tag.substr(0, 80) + "...";
    // The tag appears once outside and once inside a block because the two places word their
    // message differently, with a colon only inside.
    std::istringstream in("Quarn Stream File\nv1.00\n" + tag +
                          ": x\nSTREAM {\n  ID: 1\n  TYPE: imu\n  " + tag + ": y\n}\n---\n");
    BhStreamTimingReader reader;
    testing::internal::CaptureStderr();
    const bool opened = reader.open(in, &globalErrorChain);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unknown tag " + quoted + "\nUnknown tag: " + quoted + "\n");
    EXPECT_TRUE(opened);
    EXPECT_TRUE(globalMessages().empty());
  }
}

TEST_F(BhStreamTimingTest, RejectedLineIsReportedAfterTheLastGoodRecordOnEveryCall) {
  std::ifstream in(imu_test::fixturePath("str_truncated_line.str"));
  BhStreamTimingReader reader;
  ASSERT_TRUE(reader.open(in, &globalErrorChain));
  const std::vector<Seen> expected = {{0.0, 1, 1, 1, ""}, {0.1, 2, 5, 2, ""}};
  EXPECT_EQ(readAll(reader, in, &globalErrorChain), expected);
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: Invalid line."});
  // The reader keeps the bare text, without the "E: " that the chain's messages show.
  EXPECT_EQ(str(reader.error()), "Invalid line.");
  EXPECT_EQ(reader.currentStreamType(), 0u);

  BhStreamTimingRecord record;
  EXPECT_FALSE(reader.next(in, &record, &globalErrorChain));
  // The rejection is remembered and added to the chain again by each further call, so a caller
  // should stop at the first false.
  EXPECT_EQ(globalMessages(), (std::vector<std::string>{"E: Invalid line.", "E: Invalid line."}));
}

TEST_F(BhStreamTimingTest, TimingLineForms) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Seen> records;
    bool rejected;  // "Invalid line." after the records
  };
  // There is no header in these texts, so the default table applies and stream 7 lies beyond its
  // two entries. A comment is skipped only after a timing line. A line cut off after its stream ID
  // is rejected and does not borrow a number from the next line, while a lone time at the very end
  // just ends the input.
  const Case cases[] = {
      {"comment before the first line", "# note\n0.0 1 1\n", {}, true},
      {"comment after a line",
       "0.0 1 1\n# note\n0.1 1 2\n",
       {{0.0, 1, 1, 1, ""}, {0.1, 1, 2, 1, ""}},
       false},
      {"blank lines between lines",
       "0.0 1 1\n\n\n0.1 1 2\n",
       {{0.0, 1, 1, 1, ""}, {0.1, 1, 2, 1, ""}},
       false},
      {"carriage returns",
       "0.0 1 1\r\n0.1 2 2\r\n",
       {{0.0, 1, 1, 1, ""}, {0.1, 2, 2, 2, ""}},
       false},
      {"no frame before a carriage return",
       "0.0 1 1\r\n0.1 2\r\n0.2 2 3\r\n",
       {{0.0, 1, 1, 1, ""}},
       true},
      {"frame not a number", "0.0 1 x\n", {}, true},
      {"frame beyond 32 bits", "0.0 1 1\n0.1 1 99999999999\n", {{0.0, 1, 1, 1, ""}}, true},
      {"time not a number", "0.0 1 1\nabc 1 2\n", {{0.0, 1, 1, 1, ""}}, true},
      {"unknown stream skipped", "0.0 7 1\n0.1 2 2\n", {{0.1, 2, 2, 2, ""}}, false},
      {"only the time at the end", "0.0 1 1\n0.5", {{0.0, 1, 1, 1, ""}}, false},
      {"empty file", "", {}, false},
      {"only blank lines", "\n \n\t\n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    std::istringstream in(c.text);
    BhStreamTimingReader reader;
    // Opening succeeds even when the first line is bad; the rejection only shows up through next.
    ASSERT_TRUE(reader.open(in, &globalErrorChain));
    EXPECT_EQ(readAll(reader, in, &globalErrorChain), c.records);
    EXPECT_EQ(globalMessages(), c.rejected ? std::vector<std::string>{"E: Invalid line."}
                                           : std::vector<std::string>{});
  }
}

// Plain lines are taken straight from the stream's buffer when it holds
// them whole; a buffer that hands out one character at a time never does.
// Both must give the same records, bit for bit, the same messages and the
// same place where reading stopped.
TEST_F(BhStreamTimingTest, LinesReadInPlaceAgreeWithCharacterByCharacterReading) {
  // These mix plain lines with forms a fast path could get wrong: 0.30000000000000004 differs from
  // 0.3 only in its last bits, 1234567890 has ten digits yet still fits an int, and others have
  // signs, exponents, leading zeros, trailing words or no final line feed.
  const std::string texts[] = {
      "0.0 1 1\n0.1 2 5\n 0.2\t1 2\n0.30000000000000004 2 6 trailing words\n"
      "12 1 3\n5. 2 7\n000.125 0002 000000008\n1e2 1 4\n-0.5 2 9\n+0.5 1 5\n"
      "0.6 1 123456789\n0.7 2 1234567890\n0.8 1 6\r\n# note\n0.9 2 10\n\n1.0 1 7\n"
      "1234567890123456789012345678901234567890.5 1 8\n0.0000000000000000000000000000000001 2 11\n"
      "1.1 0 12\n1.2 1 13\n",
      "0.0 1 1\n0.1 2 5\n0.2 2\n0.3 1 2\n",
      "0.0 1 1\n0.1 2 99999999999\n",
      "0.0 1 1\n0.1 1 2",
      "0.0 3 1\n0.1 2 2\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    globalErrorChain.clear();
    std::istringstream whole(text);
    BhStreamTimingReader inPlace;
    ASSERT_TRUE(inPlace.open(whole, &globalErrorChain));
    const std::vector<Seen> expected = readAll(inPlace, whole, &globalErrorChain);
    const std::vector<std::string> expectedMessages = globalMessages();
    // Must come after readAll, since it looks at what reading left behind in the stream.
    const std::string expectedRest = nadlet_test::restOfStream(whole);

    // Cleared so that the second run's messages are compared on their own.
    globalErrorChain.clear();
    nadlet_test::UnbufferedBuf single(text);
    std::istream careful(&single);
    BhStreamTimingReader reader;
    ASSERT_TRUE(reader.open(careful, &globalErrorChain));
    EXPECT_EQ(readAll(reader, careful, &globalErrorChain), expected);
    EXPECT_EQ(globalMessages(), expectedMessages);
    EXPECT_EQ(nadlet_test::restOfStream(careful), expectedRest);
  }
}

TEST_F(BhStreamTimingTest, HeaderWithoutTimingLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<unsigned, std::string>> table;
  };
  // A header switches off the default table even when it describes no streams. In the second case
  // stream 1 is therefore unknown, and its line is skipped without a message.
  const Case cases[] = {
      {"descriptor section and '-' line only",
       imu_test::readFile(imu_test::fixturePath("str_empty_timing.str")),
       {{1, ""}}},
      {"'-' line right after the version", "Quarn Stream File\nv1.00\n---\n0.0 1 1\n", {}},
      {"header only", "Quarn Stream File\nv1.00\n", {}},
      {"header without final line feed", "Quarn Stream File\nv1.00", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    BhStreamTimingReader reader;
    ASSERT_TRUE(reader.open(in, &globalErrorChain));
    EXPECT_EQ(table(reader), c.table);
    BhStreamTimingRecord record;
    EXPECT_FALSE(reader.next(in, &record, &globalErrorChain));
    EXPECT_TRUE(globalMessages().empty());
  }
}

TEST_F(BhStreamTimingTest, HeaderErrorsComeFromTheDataFileHeader) {
  std::istringstream in("Quarn Stream File\nv2.00\n---\n0.0 1 1\n");
  BhStreamTimingReader reader;
  EXPECT_FALSE(reader.open(in, &globalErrorChain));
  EXPECT_EQ(globalMessages(),
            std::vector<std::string>{"E: Unsupported datafile version 2.00. Application uses "
                                     "version 1.00."});
  BhStreamTimingRecord record;
  // After a failed open nothing is handed out, although a well-formed timing line is still in the
  // text.
  EXPECT_FALSE(reader.next(in, &record, &globalErrorChain));
}

TEST_F(BhStreamTimingTest, MessagesGoToTheChainGivenToOpen) {
  ErrorChain chain;
  // Without a '-' line the header section goes on, so "bad line" is taken as a tag. The complete
  // block before it does not survive the failure.
  std::istringstream in("Quarn Stream File\nv1.00\nSTREAM {\n  ID: 1\n  TYPE: imu\n}\nbad line\n");
  BhStreamTimingReader reader;
  EXPECT_FALSE(reader.open(in, &chain));
  EXPECT_EQ(imu_test::messages(chain),
            std::vector<std::string>{"E: No ':' or '{' following tag 'bad line'."});
  EXPECT_TRUE(reader.descriptors().isEmpty());
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhStreamTimingTest, DescriptorTableHelpers) {
  using namespace BhStreamTimingDataNamespace;
  StreamDescriptors descriptors = makeDefaultStreamDescriptors();
  ASSERT_EQ(descriptors.count(), 2);
  EXPECT_EQ(descriptors[0], defaultCamerasDescriptor());
  EXPECT_EQ(descriptors[1], defaultImuDescriptor());
  EXPECT_EQ(descriptors[1].type, kImuStream);
  EXPECT_TRUE(isDefaultStreamDescriptors(descriptors));
  // An empty table, or one holding just the first default entry, also counts as default, so this
  // check alone does not prove that both entries are there.
  EXPECT_TRUE(isDefaultStreamDescriptors(StreamDescriptors()));

  StreamDescriptors camerasOnly;
  // The return value is the new count, which is also the ID of the stream just added: 1 here, 3
  // for the third entry below.
  EXPECT_EQ(appendStreamDescriptor(camerasOnly, defaultCamerasDescriptor()), 1);
  EXPECT_TRUE(isDefaultStreamDescriptors(camerasOnly));

  StreamDescriptors named = makeDefaultStreamDescriptors();
  named[1].name = "left";
  // A changed name is enough to make the table non-default, even with both types untouched.
  EXPECT_FALSE(isDefaultStreamDescriptors(named));
  EXPECT_EQ(appendStreamDescriptor(descriptors, kImuStream, BtStr("right")), 3);
  EXPECT_FALSE(isDefaultStreamDescriptors(descriptors));
  EXPECT_EQ(str(descriptors[2].name), "right");
}

TEST(BhFrameTimeTest, HoldsFrameAndTime) {
  const BhFrameTime sample{17, 0.25};
  EXPECT_EQ(sample, (BhFrameTime{17, 0.25}));
  EXPECT_NE(sample, (BhFrameTime{17, 0.5}));
  // Checked at compile time: the build breaks if frame stops being 4 bytes or time stops being 8.
  static_assert(sizeof(sample.frame) == 4 && sizeof(sample.time) == 8);
}

}  // namespace

}  // namespace bh_stream_timing_test
