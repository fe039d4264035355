/*
 * Checks how stream timing and IMU data are read, from the fixture files, from text held in memory
 * and from files written to a scratch directory. A timing file becomes a StreamTiming, whose
 * per-IMU renumbering then decides which frame numbers the IMU data get and which frames are
 * dropped. Each test collects errors in the fixture's chain and printed notes in its progress
 * stream, and compares both whole, so what an earlier step left there has to be cleared first.
 * Some errors go to globalErrorChain even when another chain is passed, which is why several tests
 * look at both.
 */
#include "app/stream_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>
#include "tests/support/test_support.h"

namespace stream_input_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The path is joined as plain text and appears unchanged in the error messages, so tests build
// their expected messages from the same string.
std::string fixture(const char* name) { return std::string(NADLET_TEST_DATA_DIR) + "/app/" + name; }

// The chain's messages, newest first, each as "E: text" or "W: text".
using nadlet_test::messages;

// Keeps the order in which the map is walked, since the tests check that order too. The unnamed
// IMU shows up as an empty string.
std::vector<std::string> namesOf(const StreamTiming& timing) {
  std::vector<std::string> names;
  for (const auto& entry : timing.imus) names.push_back(entry.first.c_str());
  return names;
}

// Gives the numbers in array order without sorting, so frames out of order in the file stay
// visible to the tests.
std::vector<unsigned> framesOf(const BtDArray<BhIMUFrame>& frames) {
  std::vector<unsigned> numbers;
  for (const BhIMUFrame& frame : frames) numbers.push_back(frame.frame);
  return numbers;
}

// Joins name and number, as in "left:4", so that one list shows how the frames of several IMUs
// interleave. A frame of the unnamed IMU reads ":0".
std::vector<std::string> namedFramesOf(const AllIMUData& data) {
  std::vector<std::string> result;
  for (const AllIMUData::NamedFrame& named : data.frames) {
    result.push_back(std::string(named.name.c_str()) + ":" + std::to_string(named.frame.frame));
  }
  return result;
}

// The ASSERT keeps an empty optional from being dereferenced, but it returns from this helper
// alone: the calling test goes on. Times are compared exactly, without a tolerance.
void expectFrameTime(const std::optional<BhFrameTime>& actual, int frame, double time) {
  ASSERT_TRUE(actual.has_value());
  EXPECT_EQ(actual->frame, frame);
  EXPECT_EQ(actual->time, time);
}

class StreamInputTest : public ::testing::Test {
 protected:
  // globalErrorChain outlives a single test, so it is cleared on both sides: before, to drop what
  // others left, and after, to leave nothing behind.
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  // Expects the whole chain to be empty after the read, so call it before anything in the test
  // pushes a message. With noCompensation false it also leaves the period estimator's lines in
  // progress. If the read fails, the test is marked failed and goes on with an empty timing
  // instead of dereferencing an empty optional.
  StreamTiming readTiming(bool noCompensation) {
    std::optional<StreamTiming> timing =
        readStreamTiming(fixture("timing_three_imus.str").c_str(), noCompensation, chain, progress);
    EXPECT_TRUE(timing.has_value());
    EXPECT_THAT(messages(chain), IsEmpty());
    return timing ? *timing : StreamTiming(FrameTimeSpan(), IMUStreamTimings());
  }

  ErrorChain chain;
  std::ostringstream progress;
};

// --- Spans -----------------------------------------------------------------------------

// A record out of place in the file does not shorten the span; of equal
// times the earliest is the first given, the latest the last given.
TEST(FrameTimeSpanTest, KeepsTheEarliestAndTheLatest) {
  FrameTimeSpan span;
  EXPECT_FALSE(span.first);
  EXPECT_FALSE(span.last);
  span.extend({5, 2.0});
  expectFrameTime(span.first, 5, 2.0);
  expectFrameTime(span.last, 5, 2.0);
  // Time decides, not the frame number: frame 1 at 9.0 becomes the last although its number is
  // lower than 5, and frame 3 at 0.5 becomes the first.
  span.extend({1, 9.0});
  span.extend({3, 0.5});
  expectFrameTime(span.first, 3, 0.5);
  expectFrameTime(span.last, 1, 9.0);
  // Both records tie with an end of the span. Frame 4 at 0.5 leaves frame 3 as the first, while
  // frame 6 at 9.0 takes the place of frame 1 as the last.
  span.extend({4, 0.5});
  span.extend({6, 9.0});
  expectFrameTime(span.first, 3, 0.5);
  expectFrameTime(span.last, 6, 9.0);
}

// --- Stream timing -------------------------------------------------------------------

TEST_F(StreamInputTest, CompensationRenumbersEveryIMUStream) {
  const StreamTiming timing = readTiming(false);
  // Streams of another type have no entry; names in strcmp order.
  EXPECT_THAT(namesOf(timing), ElementsAre("", "left", "right"));

  // The marker span runs from the earliest camera record to the latest, not
  // to the file's last (frame 5, out of place).
  expectFrameTime(timing.markerSpan.first, 1, 0.0);
  expectFrameTime(timing.markerSpan.last, 6, 5.0);

  const IMUStreamTiming* left = findIMUStreamTiming(timing, "left");
  ASSERT_NE(left, nullptr);
  ASSERT_TRUE(left->frameRenumbering.has_value());
  // New numbers count periods from the stream's first sample. File frame 22 at 5.5 lies 5.0 after
  // file frame 17 at 0.5, which is five periods of 1, so it becomes 5. The gap in the stamps
  // survives: no file frame is given 3. The span below holds the new numbers, not those of the
  // file.
  EXPECT_EQ(*left->frameRenumbering,
            (FrameRenumbering{{17, 0}, {18, 1}, {19, 2}, {21, 4}, {22, 5}}));
  expectFrameTime(left->span.first, 0, 0.5);
  expectFrameTime(left->span.last, 5, 5.5);

  const IMUStreamTiming* right = findIMUStreamTiming(timing, "right");
  ASSERT_NE(right, nullptr);
  ASSERT_TRUE(right->frameRenumbering.has_value());
  // A stream without samples has a renumbering that is present but empty, which differs from
  // having none: an empty one drops the IMU's frames, a missing one keeps their file numbers.
  EXPECT_TRUE(right->frameRenumbering->empty());
  EXPECT_FALSE(right->span.first);

  // One sample: frame 0.
  const IMUStreamTiming* unnamed = findIMUStreamTiming(timing, "");
  ASSERT_NE(unnamed, nullptr);
  // A lone sample offers no interval to estimate a period from, yet it is still renumbered, from
  // 40 to 0.
  EXPECT_EQ(*unnamed->frameRenumbering, (FrameRenumbering{{40, 0}}));
  expectFrameTime(unnamed->span.first, 0, 2.7);
  // A null name is the unnamed IMU.
  EXPECT_EQ(findIMUStreamTiming(timing, BtStr()), unnamed);
  EXPECT_EQ(findIMUStreamTiming(timing, "mic"), nullptr);

  // The estimator's lines of the left stream, the only irregular one.
  EXPECT_THAT(progress.str(), ::testing::StartsWith("n_samples:5\n"));
  // Just the start and the end of the estimator's text are pinned; the lines between them are not
  // compared.
  EXPECT_THAT(progress.str(), ::testing::EndsWith("best_period: 1\nNew period: 1\nNew period: 1\n"
                                                  "New period: 1\nNew period: 1\nNew period: 1\n"));
}

TEST_F(StreamInputTest, WithoutCompensationTheFileNumbersStay) {
  const StreamTiming timing = readTiming(true);
  EXPECT_THAT(namesOf(timing), ElementsAre("", "left", "right"));
  const IMUStreamTiming* left = findIMUStreamTiming(timing, "left");
  ASSERT_NE(left, nullptr);
  // The optional is empty here, so the span keeps the file's numbers 17 and 22 where compensation
  // gives 0 and 5. The times 0.5 and 5.5 are the same in both cases.
  EXPECT_FALSE(left->frameRenumbering.has_value());
  expectFrameTime(left->span.first, 17, 0.5);
  expectFrameTime(left->span.last, 22, 5.5);
  EXPECT_FALSE(findIMUStreamTiming(timing, "right")->frameRenumbering.has_value());
  // Nothing is printed, since no period is estimated without compensation.
  EXPECT_EQ(progress.str(), "");
}

TEST_F(StreamInputTest, RangesOfMarkersAndIMUs) {
  const StreamTiming timing = readTiming(false);
  const std::optional<FrameTimeRange> markers = markerTimeRange(timing);
  ASSERT_TRUE(markers);
  EXPECT_EQ(markers->first, (BhFrameTime{1, 0.0}));
  EXPECT_EQ(markers->last, (BhFrameTime{6, 5.0}));

  const std::optional<FrameTimeRange> left = imuSampleRange(timing, "left", chain);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->first, (BhFrameTime{0, 0.5}));
  EXPECT_EQ(left->last, (BhFrameTime{5, 5.5}));
  // This variant takes no chain and returns a plain range instead of an optional, so it has no way
  // to report missing samples. Here it is called after imuSampleRange has found some.
  EXPECT_EQ(imuStreamTimeRange(timing, "left").last, (BhFrameTime{5, 5.5}));
  EXPECT_THAT(messages(chain), IsEmpty());

  // The two failures differ: "right" has a stream entry without samples, "nosuch" has no entry at
  // all. The chain lists the newest message first, so the one for "nosuch" is expected on top.
  EXPECT_FALSE(imuSampleRange(timing, "right", chain));
  EXPECT_FALSE(imuSampleRange(timing, "nosuch", chain));
  // Beneath the missing IMU, the stream passed over: it might have been meant.
  EXPECT_THAT(messages(chain),
              ElementsAre("E: The stream data does not contain IMU nosuch.",
                          "E: Line 21 of '" + fixture("timing_three_imus.str") +
                              "' gives stream 5 the type 'audio', which is neither 'cameras' "
                              "nor 'imu': its records are skipped.",
                          "E: No samples found for IMU right."));
}

TEST_F(StreamInputTest, MessagesForTheUnnamedIMU) {
  // The stream has no NAME tag and no records follow the header, which gives an entry for the
  // unnamed IMU with an empty span.
  std::istringstream in(
      "Quarn Stream File\nv1.00\nSTREAM {\n  ID: 2\n  TYPE: imu\n}\n---\n");
  BhStreamTimingReader reader;
  // open has to succeed first, because buildStreamTiming goes on with the same reader and the same
  // input stream.
  ASSERT_TRUE(reader.open(in, &chain));
  const std::optional<StreamTiming> empty = buildStreamTiming(reader, in, false, chain, progress);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(imuSampleRange(*empty, "", chain));
  EXPECT_FALSE(imuSampleRange(*empty, BtStr(), chain));
  EXPECT_THAT(messages(chain), ElementsAre("E: No samples found for unnamed IMU.",
                                           "E: No samples found for unnamed IMU."));

  chain.clear();
  std::optional<StreamTiming> named =
      readStreamTiming(fixture("timing_no_cameras.str").c_str(), false, chain, progress);
  ASSERT_TRUE(named);
  // markerTimeRange takes no chain: a timing without marker records yields an empty optional and
  // no message, so the list below holds the IMU's message alone.
  EXPECT_FALSE(markerTimeRange(*named));
  EXPECT_FALSE(imuSampleRange(*named, "", chain));
  EXPECT_THAT(messages(chain), ElementsAre("E: The stream data does not contain an unnamed IMU."));
}

TEST_F(StreamInputTest, FilesWithoutHeaderUseTheDefaultStreams) {
  // Without a header, stream 1 counts as the cameras and stream 2 as an unnamed IMU. The IMU's
  // file frames 3 and 4 therefore become 0 and 1, and the marker span ends with frame 2 at 1.0.
  std::istringstream in("0.0 1 1\n0.5 2 3\n1.0 1 2\n1.5 2 4\n");
  BhStreamTimingReader reader;
  ASSERT_TRUE(reader.open(in, &chain));
  const std::optional<StreamTiming> timing = buildStreamTiming(reader, in, false, chain, progress);
  ASSERT_TRUE(timing);
  EXPECT_THAT(namesOf(*timing), ElementsAre(""));
  EXPECT_EQ(*findIMUStreamTiming(*timing, "")->frameRenumbering, (FrameRenumbering{{3, 0}, {4, 1}}));
  expectFrameTime(timing->markerSpan.last, 2, 1.0);
}

TEST_F(StreamInputTest, UnreadableTimingFiles) {
  const std::string missing = fixture("no_such_file.str");
  EXPECT_FALSE(readStreamTiming(missing.c_str(), false, chain, progress));
  // A null path fails like a missing file and is printed as an empty name. Its message comes first
  // in the list because it was pushed last.
  EXPECT_FALSE(readStreamTiming(BtStr(), false, chain, progress));
  EXPECT_THAT(messages(chain), ElementsAre("E: Could not open .", "E: Could not open " + missing + "."));

  chain.clear();
  const std::string badLine = fixture("timing_bad_line.str");
  EXPECT_FALSE(readStreamTiming(badLine.c_str(), false, chain, progress));
  // Two messages describe one fault: the newer one names the place, the one beneath it the reason.
  EXPECT_THAT(messages(chain), ElementsAre("E: Line 9 of '" + badLine + "' is not a timing line.",
                                           "E: Invalid line."));
}

// A rejected timing line is named by file and line, wherever it stands
// (after blank and comment lines too); a number longer than any line may
// be ends the read at the bound, as every other line does, instead of
// being gathered whole.
TEST_F(StreamInputTest, ARejectedTimingLineIsNamedByFileAndLine) {
  const nadlet_test::ScratchDir dir("/tmp/stream_input_test.");
  ASSERT_TRUE(dir.valid());
  const std::string path = dir.file("take.str");
  const std::string header = "Quarn Stream File\nv1.00\nSTREAM {\n  ID: 1\n  TYPE: cameras\n}\n---\n";
  // One character more than the longest line allowed, 1048576, so the run of digits alone breaks
  // the bound whatever stands around it.
  const std::string digits(1048577, '7');
  // The text with the NUL is built with an explicit length of 18, as a plain C string would end at
  // the NUL. Its literal is split after the \0 because the digit 2 would otherwise be read as part
  // of the octal escape.
  const struct {
    const char* name;
    std::string lines;
    std::vector<std::string> messages;  // newest first
  } cases[] = {
      {"frame missing", "0.0 1 1\n0.1 1\n",
       {"E: Line 9 of '" + path + "' is not a timing line.", "E: Invalid line."}},
      {"after a comment and blank lines", "0.0 1 1\n# note\n\n\n0.1 x 2\n",
       {"E: Line 12 of '" + path + "' is not a timing line.", "E: Invalid line."}},
      {"a NUL inside the id", std::string("0.0 1 1\n0.1 1\0" "2 3\n", 18),
       {"E: Line 9 of '" + path + "' is not a timing line.", "E: Invalid line."}},
      {"a huge time", "0.0 1 1\n" + digits + " 1 2\n",
       {"E: Line 9 of '" + path + "' is longer than 1048576 characters."}},
      {"a huge frame number", "0.0 1 1\n0.1 1 " + digits + "\n",
       {"E: Line 9 of '" + path + "' is longer than 1048576 characters."}},
      {"a long comment", "0.0 1 1\n#" + digits + "\n0.1 1 2\n",
       {"E: Line 9 of '" + path + "' is longer than 1048576 characters."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chain.clear();
    // Every case overwrites the same path, which lets the expected messages be composed before any
    // file exists.
    nadlet_test::writeFile(path, header + c.lines);
    EXPECT_FALSE(readStreamTiming(path.c_str(), false, chain, progress));
    EXPECT_EQ(messages(chain), c.messages);
  }
  // Within the bound, a line of exactly 1048576 characters still reads.
  chain.clear();
  // The record itself takes 7 characters and spaces fill the rest, so the line meets the bound
  // exactly without its newline. The record after it shows that reading carries on: the span ends
  // with frame 3 at 0.2.
  const std::string longest = "0.1 1 2" + std::string(1048576 - 7, ' ');
  nadlet_test::writeFile(path, header + "0.0 1 1\n" + longest + "\n0.2 1 3\n");
  const std::optional<StreamTiming> timing = readStreamTiming(path.c_str(), false, chain, progress);
  ASSERT_TRUE(timing);
  expectFrameTime(timing->markerSpan.last, 3, 0.2);
  EXPECT_THAT(messages(chain), IsEmpty());
}

// A misspelt tag or stream type in the stream table is named by file and
// line: a STREAM block that fails under the block's own message, a stream
// passed over beneath the message of the stream that is then missing.
TEST_F(StreamInputTest, AMisspeltStreamTableEntryIsNamedByFileAndLine) {
  const nadlet_test::ScratchDir dir("/tmp/stream_input_test.");
  ASSERT_TRUE(dir.valid());
  const std::string path = dir.file("take.str");
  const auto table = [](const std::string& cameras, const std::string& imu) {
    return "Quarn Stream File\nv1.00\nSTREAM {\n  ID: 1\n" + cameras + "}\n\nSTREAM {\n  ID: 2\n" +
           imu + "}\n---\n0.0 1 1\n0.0 2 1\n0.01 2 2\n";
  };
  const auto at = [&](int line) {
    return "E: Line " + std::to_string(line) + " of '" + path + "' ";
  };
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> messages;  // newest first; empty: the file reads
    std::vector<std::string> skipped;
  } cases[] = {
      {"TYP for TYPE", table("  TYPE: cameras\n", "  NAME: A\n  TYP: imu\n"),
       {at(11) + "holds the unknown tag 'TYP' in a STREAM block.",
        "E: No type was given for the stream."},
       {}},
      {"IDD for ID", table("  TYPE: cameras\n", "  TYPE: imu\n").replace(35, 5, "IDD: 1"),
       {at(4) + "holds the unknown tag 'IDD' in a STREAM block.",
        "E: No ID was gven for the stream."},
       {}},
      {"an invalid block without unknown tags", table("  TYPE: cameras\n", "  ID: 0\n  TYPE: imu\n"),
       {"E: The STREAM block at line 8 of '" + path + "' is not valid.",
        "E: Invalid stream ID"},
       {}},
      {"camera for cameras", table("  TYPE: camera\n", "  TYPE: imu\n  NAME: A\n"),
       {},
       {"E: Line 5 of '" + path + "' gives stream 1 the type 'camera', which is neither "
        "'cameras' nor 'imu': its records are skipped."}},
      {"an unknown tag outside the blocks",
       table("  TYPE: cameras\n", "  TYPE: imu\n  NAM: A\n").replace(24, 0, "RATE: 60\n"),
       {},
       {at(3) + "holds the unknown tag 'RATE'.",
        at(12) + "holds the unknown tag 'NAM' in a STREAM block."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chain.clear();
    nadlet_test::writeFile(path, c.text);
    const std::optional<StreamTiming> timing = readStreamTiming(path.c_str(), false, chain, progress);
    EXPECT_EQ(messages(chain), c.messages);
    // A case with expected messages must fail to read, which leaves no timing whose skipped
    // entries could be examined.
    if (!c.messages.empty()) {
      EXPECT_FALSE(timing);
      continue;
    }
    ASSERT_TRUE(timing);
    // The skipped entries are no errors by themselves: the read succeeds with an empty chain, and
    // they appear once they are asked for. A separate chain shows them alone.
    ErrorChain skipped;
    pushSkippedStreamEntries(*timing, skipped);
    // The cases list the entries in file order, while messages() returns the newest first, so the
    // expected list is turned round.
    std::vector<std::string> newestFirst(c.skipped.rbegin(), c.skipped.rend());
    EXPECT_EQ(messages(skipped), newestFirst);
  }

  // Where the skipped entries matter: the stream looked for is missing.
  chain.clear();
  nadlet_test::writeFile(path, table("  TYPE: cameras\n", "  TYPE: imu\n  NAM: A\n"));
  const std::optional<StreamTiming> timing = readStreamTiming(path.c_str(), false, chain, progress);
  ASSERT_TRUE(timing);
  EXPECT_FALSE(imuSampleRange(*timing, "A", chain));
  EXPECT_THAT(messages(chain),
              ElementsAre("E: The stream data does not contain IMU A.",
                          at(11) + "holds the unknown tag 'NAM' in a STREAM block."));
}

// A line beyond the bound ends the read with a message naming the file and
// the line, the header's lines and the descriptor section's alike.
TEST_F(StreamInputTest, AnOverlongLineIsReportedWithTheFileAndLine) {
  const nadlet_test::ScratchDir dir("/tmp/stream_input_test.");
  ASSERT_TRUE(dir.valid());
  const std::string path = dir.file("long.str");
  // Longer than the bound by itself, so each case fails on the line that holds it, whatever text
  // comes before it on that line.
  const std::string beyond(1048577, 'S');
  const struct {
    const char* name;
    std::string text;
    int line;
  } cases[] = {
      {"version line", "Quarn Stream File\nv1.00" + beyond + "\n---\n", 2},
      {"tag line",
       "Quarn Stream File\nv1.00\nSTREAM {\n  ID: 1\n  TYPE: imu\n}\n" + beyond + ": 1\n", 7},
      {"block line", "Quarn Stream File\nv1.00\nSTREAM {\n  NAME: " + beyond + "\n}\n", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chain.clear();
    nadlet_test::writeFile(path, c.text);
    EXPECT_FALSE(readStreamTiming(path.c_str(), false, chain, progress));
    // A single message is expected: the overlong line is reported in place of, not on top of, a
    // complaint about what the line contains.
    EXPECT_THAT(messages(chain),
                ElementsAre("E: Line " + std::to_string(c.line) + " of '" + path +
                            "' is longer than 1048576 characters."));
  }
}

// --- IMU data ------------------------------------------------------------------------

TEST_F(StreamInputTest, IMUFramesAreRenumberedOrDroppedThroughTheTiming) {
  const StreamTiming timing = readTiming(false);
  // readTiming has left the estimator's lines here; they would spoil the exact comparison of the
  // "Ignoring" lines below.
  progress.str("");
  const std::optional<AllIMUData> data =
      readIMUFrames(fixture("imu_three_imus.imu").c_str(), &timing, chain, progress);
  ASSERT_TRUE(data);
  // "other" has no stream entry and keeps its number; "right" has an empty
  // renumbering, so its frame is dropped.
  EXPECT_THAT(namedFramesOf(*data),
              ElementsAre("left:0", "left:1", "left:4", "left:2", "other:7", ":0", "left:5"));
  // Frames 5 of "right", 20 of "left" and 3 of the unnamed IMU have no entry in their IMU's
  // renumbering, so they are dropped in file order. The frames that stay also keep the file's
  // order, which is why left:4, file frame 21, comes before left:2, file frame 19.
  EXPECT_EQ(progress.str(),
            "Ignoring frame 5 since it had no timing data in the stream file.\n"
            "Ignoring frame 20 since it had no timing data in the stream file.\n"
            "Ignoring frame 3 since it had no timing data in the stream file.\n");
  EXPECT_EQ(data->frames[0].frame.orientation[2], 300.0f);
  EXPECT_EQ(data->frames[5].frame.timecode[3], 1u);
  EXPECT_THAT(messages(chain), IsEmpty());
  EXPECT_THAT(messages(globalErrorChain), IsEmpty());

  // Skip lines name the file's frame numbers.
  progress.str("");
  BtDArray<BhIMUFrame> left;
  // Skips are found between the new numbers 0, 1, 4, 2, 5 but printed with the file's numbers: the
  // step from 1 to 4 reads as 18 to 21. A step backwards counts as a skip too.
  collectIMUFrames(left, *data, &timing, "left", chain, progress);
  EXPECT_THAT(framesOf(left), ElementsAre(0, 1, 4, 2, 5));
  EXPECT_EQ(progress.str(),
            "IMU data has a skip between frames 18 and 21\n"
            "IMU data has a skip between frames 21 and 19\n"
            "IMU data has a skip between frames 19 and 22\n");
  EXPECT_EQ(left[0].position[1], 2.0f);

  BtDArray<BhIMUFrame> unnamed;
  collectIMUFrames(unnamed, *data, &timing, BtStr(), chain, progress);
  EXPECT_THAT(framesOf(unnamed), ElementsAre(0));
}

TEST_F(StreamInputTest, WithoutRenumberingTheFileNumbersStay) {
  const StreamTiming timing = readTiming(true);
  // A timing without renumbering and no timing at all must give the same result. The cast is
  // needed because a braced list of a pointer and a bare nullptr has no common type to deduce.
  for (const StreamTiming* given : {&timing, static_cast<const StreamTiming*>(nullptr)}) {
    // Each pass writes to its own stream, so the second comparison does not see the first pass's
    // lines.
    std::ostringstream out;
    const std::optional<AllIMUData> data =
        readIMUFrames(fixture("imu_three_imus.imu").c_str(), given, chain, out);
    ASSERT_TRUE(data);
    EXPECT_THAT(namedFramesOf(*data),
                ElementsAre("left:17", "left:18", "right:5", "left:20", "left:21", "left:19",
                            "other:7", ":3", ":40", "left:22"));
    BtDArray<BhIMUFrame> left;
    collectIMUFrames(left, *data, given, "left", chain, out);
    EXPECT_THAT(framesOf(left), ElementsAre(17, 18, 20, 21, 19, 22));
    EXPECT_EQ(out.str(),
              "IMU data has a skip between frames 18 and 20\n"
              "IMU data has a skip between frames 21 and 19\n"
              "IMU data has a skip between frames 19 and 22\n");
  }
  EXPECT_THAT(messages(chain), IsEmpty());
}

TEST_F(StreamInputTest, RepeatsAndGapsAreReportedAndKept) {
  BtDArray<BhIMUFrame> hips;
  ASSERT_TRUE(readOneIMUFrames(hips, fixture("imu_repeated_frames.imu").c_str(), nullptr, chain,
                               progress, "hips"));
  // Any step other than one up is reported, so the repeated 6 counts as a skip just as the jump
  // from 6 to 9 does. Neither removes a frame.
  EXPECT_THAT(framesOf(hips), ElementsAre(5, 6, 6, 9));
  EXPECT_EQ(progress.str(),
            "IMU data has a skip between frames 6 and 6\n"
            "IMU data has a skip between frames 6 and 9\n");
  EXPECT_THAT(messages(globalErrorChain), IsEmpty());
}

TEST_F(StreamInputTest, AnIMUWithoutFramesIsAnError) {
  BtDArray<BhIMUFrame> frames;
  // The call still returns true, since the file itself was read. The error about the missing IMU
  // goes to globalErrorChain although chain was passed, and chain stays empty.
  ASSERT_TRUE(readOneIMUFrames(frames, fixture("imu_repeated_frames.imu").c_str(), nullptr, chain,
                               progress, "knee"));
  EXPECT_THAT(framesOf(frames), IsEmpty());
  EXPECT_THAT(messages(globalErrorChain), ElementsAre("E: IMU data contains no frames for IMU knee."));
  EXPECT_THAT(messages(chain), IsEmpty());

  // Appending to frames already collected is no error.
  globalErrorChain.clear();
  // The check looks at the array as a whole: with one frame already in it, finding none for "knee"
  // is not reported and the count stays 1.
  frames.append(BhIMUFrame());
  ASSERT_TRUE(readOneIMUFrames(frames, fixture("imu_repeated_frames.imu").c_str(), nullptr, chain,
                               progress, "knee"));
  EXPECT_EQ(frames.count(), 1);
  EXPECT_THAT(messages(globalErrorChain), IsEmpty());
}

TEST_F(StreamInputTest, UnreadableIMUData) {
  const std::string malformed = fixture("imu_bad_third_line.imu");
  BtDArray<BhIMUFrame> frames;
  // globalErrorChain is passed as the chain here, so the messages of the read and those pushed
  // there directly would meet in one list. The newest names the file, the one beneath it the line
  // and how many values it held.
  EXPECT_FALSE(readOneIMUFrames(frames, malformed.c_str(), nullptr, globalErrorChain, progress,
                                "hips"));
  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: Error reading " + malformed + ".",
                          "E: Line 6 of the IMU data holds 4 of the 9 values."));
  EXPECT_THAT(framesOf(frames), IsEmpty());

  globalErrorChain.clear();
  const std::string missing = fixture("no_such_file.imu");
  EXPECT_FALSE(readIMUFrames(missing.c_str(), nullptr, globalErrorChain, progress));
  EXPECT_THAT(messages(globalErrorChain), ElementsAre("E: Couldn't open " + missing + "."));
  EXPECT_EQ(progress.str(), "");
}

}  // namespace

}  // namespace stream_input_test
