/*
 * Exercises the reading, writing, querying and changing of glob id sets, whose records pair a
 * frame and camera with a list of ids on two lines of text. Most tests feed text through string
 * streams or files, render the resulting records as short strings and compare these with the
 * expected ones, together with the messages left on globalErrorChain. That chain is shared by the
 * whole process, so the fixture clears it around each test, and loops over cases clear it again
 * before a read. Sets and tables hold raw record pointers, which small owner types here release
 * when a scope ends.
 */
#include "formats/capture/bh_glob_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/error_chain.h"

namespace bh_glob_id_test {

namespace {

// Ends in a slash because file names are appended to it directly.
const std::string kDataDir = std::string(NADLET_TEST_DATA_DIR) + "/capture/";

// Compared as a whole, so the wording and the double blank after a full stop must match the
// reader's message exactly.
const char* const kLineLengthMessage =
    "This line must contain sets of three characters that indicate glob ids.  For example "
    "'  1 54128' means glob 1,54, and 128.  The number of characters in this line is not "
    "divisible by three, which indicates that possibly a glob id greater than 999 has been "
    "saved in the glob id data file which is invalid.";

// The chain oldest first; warnings carry a "WARNING: " prefix.
std::vector<std::string> messages() {
  // A failing reader adds its context after the cause, so this order lists "Invalid glob id."
  // before "Unable to read frame.", and back() gives the outermost message.
  return nadlet_test::chainTexts(globalErrorChain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::warningPrefixed);
}

using nadlet_test::readFile;

// A record summarised as "frame/camera: ids".
std::string describe(const BhGIDFrameCam& record) {
  // The cast prints a frame with its top bit set as negative: 4294967295 would show as -1.
  std::string text = std::to_string(static_cast<std::int32_t>(record.frame)) + "/" +
                     std::to_string(record.camera) + ":";
  // Each id brings its own leading blank, so a record without ids ends at the colon, as in "1/1:".
  for (const short id : record.globIds) text += " " + std::to_string(id);
  return text;
}

// Keeps the order of the set, so comparing the result also checks the sorting. The set must hold
// no null pointer, since each record is dereferenced.
std::vector<std::string> describe(const BhGlobIdSet& set) {
  std::vector<std::string> records;
  for (const BhGIDFrameCam* record : set) records.push_back(describe(*record));
  return records;
}

// A set that releases its records.
struct OwnedSet {
  BhGlobIdSet set;
  OwnedSet() = default;
  // Copying is ruled out so that one object alone answers for releasing the records its set holds.
  OwnedSet(const OwnedSet&) = delete;
  OwnedSet& operator=(const OwnedSet&) = delete;
  ~OwnedSet() { clearGlobIds(set); }
};

// Owns the records of one frame's table. The slot is the camera number less one, and a camera
// without data leaves a null slot.
struct OwnedTable {
  BtDArray<BhGIDFrameCam*> table;
  ~OwnedTable() { clearGidCameraTable(table); }
};

// Returns an owning pointer, which the insertion functions take as it is; for a plain append the
// caller must release() it, after which the set's owner has to free the record.
std::unique_ptr<BhGIDFrameCam> record(std::uint32_t frame, int camera, std::vector<short> ids) {
  auto r = std::make_unique<BhGIDFrameCam>();
  r->frame = frame;
  r->camera = camera;
  r->flag = 0;
  for (const short id : ids) r->globIds.append(id);
  return r;
}

class GlobIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    globalErrorChain.clear();
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths in a
    // directory that could not be made.
    ASSERT_TRUE(dir_.valid());
  }
  void TearDown() override {
    globalErrorChain.clear();
  }
  std::string tempPath(const std::string& name) const { return dir_.file(name); }

  nadlet_test::ScratchDir dir_{::testing::TempDir() + "glob_id_test_"};
};

// --- One id line ----------------------------------------------------------------

TEST_F(GlobIdTest, IdLines) {
  // The first character of the id line picks the form. With '!' the ids are separated by blanks
  // and may be negative or above 999; otherwise each three characters make one id, so "  1 54128"
  // splits into "  1", " 54" and "128".
  struct Case {
    const char* name;
    std::string line2;  // the second line of a record of frame 4, camera 2
    std::vector<short> ids;
    std::vector<std::string> messages;
  };
  // Trailing blanks go before the length is checked: "  7 12   \t" has ten characters but counts
  // as six, giving two ids. "1234567890" keeps all ten, which leaves one over after three fields.
  // The free form is bounded by 16 bits, so 70000 and -40000 fall outside -32768 to 32767.
  const std::vector<Case> cases = {
      {"three fields", "  1 54128", {1, 54, 128}, {}},
      {"a blank-padded zero", "  0", {0}, {}},
      {"empty line", "", {}, {}},
      {"999 fills its field", "999", {999}, {}},
      {"trailing blanks are dropped", "  7 12   \t", {7, 12}, {}},
      {"CR LF line end", " 10\r", {10}, {}},
      {"minus sign", " -5", {}, {"Invalid glob id."}},
      {"blank after a digit", "1 2", {}, {"Invalid glob id."}},
      {"letter", " x1", {}, {"Invalid glob id."}},
      {"ten characters", "1234567890",
       {},
       {kLineLengthMessage, "Frame 4, Camera 2: Invalid data file formatting."}},
      {"free form", "!1200 7 0", {1200, 7, 0}, {}},
      {"free form with negative ids", "!5 -3", {5, -3}, {}},
      {"free form, no ids", "!", {}, {}},
      {"free form, blanks before the line end", "!12 3  ", {12, 3}, {}},
      {"free form id beyond 16 bits", "!70000", {}, {"Invalid glob id."}},
      {"free form id below 16 bits", "!1 -40000", {}, {"Invalid glob id."}},
      {"free form text", "!12 x", {}, {"Invalid glob id."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    std::istringstream in(" 2 trailing words\n" + c.line2 + "\n");
    BhGIDFrameCam r;
    r.frame = 4;
    // Starts at 1 so that the check for 0 proves a successful read resets the flag.
    r.flag = 1;
    r.read(in);
    EXPECT_EQ(messages(), c.messages);
    // Holds for the failing cases too, since the camera number is read before the id line.
    EXPECT_EQ(r.camera, 2);
    // After a failure the flag and the ids are left unchecked; a caller should not rely on them.
    if (c.messages.empty()) {
      EXPECT_EQ(r.flag, 0);
      EXPECT_EQ(describe(r), describe(*record(4, 2, c.ids)));
    }
  }
}

// --- Whole sets ----------------------------------------------------------------

TEST_F(GlobIdTest, SetReaderMessagesAndEmptySetOnFailure) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  };
  // Put before the faulty record in most cases, so that an empty set afterwards shows that records
  // already read are dropped as well.
  const std::string good = "  1   1\n  1  2\n";
  // Errors inside a record end with "Unable to read frame.", while a duplicate, which is a fault
  // of the set and not of the record's text, gives just its own message. In the last case 30000
  // digits do divide by three, so it is the length limit that fails and not the rule of threes.
  const std::vector<Case> cases = {
      {"duplicate record", good + "  3   2\n  5\n  3   2\n  6\n",
       {"Frame 3, camera 2 is duplicated."}},
      {"duplicate of an earlier record, out of order",
       good + "  3   2\n  5\n  4   1\n  6\n  3   2\n  7\n", {"Frame 3, camera 2 is duplicated."}},
      {"file ends after line 1", good + "  2   1\n",
       {"Frame 2, Camera 1:  Error reading glob ids.", "Unable to read frame."}},
      {"file ends after the frame number", good + "  2",
       {"Frame 2:  Error reading camera ID.", "Unable to read frame."}},
      {"camera number is text", good + "  2  x\n  1\n",
       {"Frame 2:  Error reading camera ID.", "Unable to read frame."}},
      {"camera 0", good + "  7   0\n  1\n", {"Frame 7:  Invalid camera ID.", "Unable to read frame."}},
      {"camera beyond the limit", good + "  7 70000\n  1\n",
       {"Frame 7:  Invalid camera ID.", "Unable to read frame."}},
      {"frame line is text", good + "garbage\n  3   1\n  1\n",
       {"Unable to read frame number.", "Unable to read frame."}},
      {"frame 0", good + "  0   1\n  1\n", {"Frame 0:  Invalid frame number.", "Unable to read frame."}},
      {"frame -1", "  -1   1\n  1\n", {"Frame -1:  Invalid frame number.", "Unable to read frame."}},
      {"frame beyond the limit", "  4000000000   1\n  1\n",
       {"Frame 4000000000:  Invalid frame number.", "Unable to read frame."}},
      {"bad id field", good + "  2   1\n 1x\n", {"Invalid glob id.", "Unable to read frame."}},
      {"line not in threes", good + "  2   1\n  1  2 3\n",
       {kLineLengthMessage, "Frame 2, Camera 1: Invalid data file formatting.",
        "Unable to read frame."}},
      {"line too long", "  2   1\n" + std::string(30000, '1') + "\n",
       {"Frame 2, Camera 1:  Error reading glob ids.", "Unable to read frame."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    OwnedSet owned;
    owned.set.append(record(9, 9, {1}).release());  // stale content must go
    std::istringstream in(c.text);
    readGlobIds(owned.set, in);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(owned.set.count(), 0);
  }
}

TEST_F(GlobIdTest, SetReaderResults) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> records;
  };
  // Sorting goes by frame and then by camera: 5/1, 4/2, 4/1 in the text come out as 4/1, 4/2, 5/1.
  const std::vector<Case> cases = {
      {"empty input", "", {}},
      {"only blank lines", "\n\n  \n", {}},
      {"fixed form, final line feed", "  1   1\n  1  2  0\n", {"1/1: 1 2 0"}},
      {"fixed form, no final line feed", "  1   1\n  1  2  0", {"1/1: 1 2 0"}},
      {"free form, no final line feed", "  1   1\n!1200 7", {"1/1: 1200 7"}},
      {"empty id line", "  1   1\n\n  1   2\n  3\n", {"1/1:", "1/2: 3"}},
      {"out of order records are sorted", "  5   1\n  1\n  4   2\n  2\n  4   1\n  3\n",
       {"4/1: 3", "4/2: 2", "5/1: 1"}},
      {"a free-form line ending in a blank", "  1   1\n!5 \n  2   1\n  3\n",
       {"1/1: 5", "2/1: 3"}},
      {"wide numbers", "  1234 12\n  1\n", {"1234/12: 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    OwnedSet owned;
    std::istringstream in(c.text);
    readGlobIds(owned.set, in);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(describe(owned.set), c.records);
    EXPECT_EQ(anyGidRecordFlagged(owned.set), 0);
  }
}

TEST_F(GlobIdTest, ReadsTheSameThroughAnyBufferSize) {
  // Records whose characters the stream buffer holds are taken from it in
  // place; records cut by the end of its characters, and a buffer without
  // any, are read one extraction at a time. Every shape gives the same set,
  // the same messages and the same stream position either way.
  const std::string good = "  1   1\n  1  2\n";
  // Many of these sit on either side of a limit. "  7   3" has 7 characters, so 72 blanks and the
  // line feed make 80, and one more blank makes 81. Camera 65535 is likewise paired with 65536,
  // and frame 10000000 with 10000001. Failing texts belong here too, because messages and stream
  // position must also agree.
  const std::vector<std::string> texts = {
      good + "  2   1\n  3  4  5\n  2   2\n\n  3   1\n  6\n",
      "\v\f\r\n  7\t\t 3 \t\n  1\n",
      "  7   3" + std::string(72, ' ') + "\n  1\n  8   3\n  2\n",  // line 1 at 80 characters
      "  7   3" + std::string(73, ' ') + "\n  1\n  8   3\n  2\n",  // beyond: line 2 is skipped
      "  7   3 rest of line\r\n  1  2  3 \t\r\n  8   1\n999\n",
      "10000000   1\n  1\n",          // the largest frame number
      "010000000   1\n  1\n",         // nine digits
      "10000001   1\n  1\n",          // beyond the largest
      "  7 65535\n  1\n  7 65536\n  1\n",
      "  +7   1\n  1\n",
      "  7\n  1\n  1\n",               // the camera number on the next line
      "  7x  1\n  1\n",
      "  7   1\n!5 -3\n  7   2\n  4\n",
      "  7   1\n  1" + std::string(1, '\0') + " 2\n",
      "  7   1\n" + std::string(29999, '1') + "\n",
      "  7   1\n  1 2\n",
      "  7   1\n  1 x\n",
      "  7   1\n  1\n  7   1\n  2\n",  // a duplicate
      "  9   1\n  1\n  7   1\n  2\n",  // out of order
      "  7   1\n  1  2",                // no final line feed
  };
  struct Outcome {
    std::vector<std::string> records;
    std::vector<std::string> messages;
    std::string rest;  // what the stream holds after the read
  };
  // The braced list is evaluated from left to right, so the rest of the stream is drained last.
  // The outcome holds strings alone and stays valid after the set has released its records.
  const auto readThrough = [](std::streambuf& buffer) {
    globalErrorChain.clear();
    OwnedSet owned;
    std::istream in(&buffer);
    readGlobIds(owned.set, in);
    return Outcome{describe(owned.set), messages(), nadlet_test::restOfStream(in)};
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    std::stringbuf whole(text);
    const Outcome inPlace = readThrough(whole);
    nadlet_test::UnbufferedBuf unbuffered(text);
    // Serves as the reference for the other buffers, as it takes the path that extracts one piece
    // at a time.
    const Outcome careful = readThrough(unbuffered);
    EXPECT_EQ(inPlace.records, careful.records);
    EXPECT_EQ(inPlace.messages, careful.messages);
    EXPECT_EQ(inPlace.rest, careful.rest);
    // The steps move the point where the held characters run out. A short record such as "  1
    // 1\n  1  2\n" has 8 + 7 = 15 characters, so 5 cuts its first line, 9 cuts just inside its id
    // line, and 16 reaches one character into the next record.
    for (const std::size_t step : {1, 5, 9, 16}) {
      nadlet_test::TrickleBuf trickle(text, step);
      const Outcome cut = readThrough(trickle);
      EXPECT_EQ(cut.records, careful.records) << step;
      EXPECT_EQ(cut.messages, careful.messages) << step;
      EXPECT_EQ(cut.rest, careful.rest) << step;
    }
  }
  // The usual shape is read whole in place.
  std::stringbuf usual(good + "  2   1\n  3  4  5\n");
  // Pins actual values, since the comparisons above would also hold if every path were wrong in
  // the same way.
  EXPECT_EQ(readThrough(usual).records, (std::vector<std::string>{"1/1: 1 2", "2/1: 3 4 5"}));
}

// The records of frames first to last, two cameras each, in the usual form.
std::string usualRecords(int first, int last) {
  // Frames divisible by three leave out the middle id, so id lines of two lengths alternate: frame
  // 3 gives "  1 17" and frame 4 gives "  1  2 17". Nothing is returned when first is greater than
  // last.
  std::string text;
  for (int frame = first; frame <= last; ++frame) {
    for (int camera = 1; camera <= 2; ++camera) {
      text += "  " + std::to_string(frame) + "   " + std::to_string(camera) + "\n";
      text += "  1" + std::string(frame % 3 == 0 ? "" : "  2") + " 17\n";
    }
  }
  return text;
}

TEST_F(GlobIdTest, LongTextsReadTheSameOnAnyThreadCountAsOneCharacterAtATime) {
  // With several threads the records the buffer holds are read ahead side by
  // side; a record of another shape, and every one after it in its batch, is
  // read one at a time. The set, the messages and the stream position are
  // those of reading one character at a time, whatever the shapes around.
  const std::string before = usualRecords(1, 150);
  // Frame 151 is left out between the two parts, which makes room for one odd record with many
  // usual ones on both sides.
  const std::string after = usualRecords(152, 300);
  std::string spaced;
  // The blank line comes before each frame's pair of records, so usual and unusual starts
  // alternate through the whole text.
  for (int frame = 1; frame <= 120; ++frame) spaced += "\n" + usualRecords(frame, frame);
  // The duplicate repeats frame 100, which lies far back in the first part. The cut at 14
  // characters keeps the 9 of frame 20's first line and 5 of its id line, so the first line of
  // frame 152 runs on into that id line.
  const std::vector<std::string> texts = {
      before + usualRecords(151, 151) + after,
      before + usualRecords(151, 151) + after + "tail",
      before + "\n\n" + after,                                   // blank lines
      before + "151 1\r\n  4  5\r\n" + after,                    // carriage returns
      before + "151 1\n!5 -3\n" + after,                         // the free form
      before + "151 1\n  4 x\n" + after,                         // a bad field
      before + "151 1\n  4  5 6\n" + after,                      // a length not of threes
      before + "151 1\n  4\n" + usualRecords(100, 100) + after,  // a duplicate
      before + usualRecords(20, 20).substr(0, 14) + after,       // out of order
      spaced,                                                    // every record after a blank line
  };
  struct Outcome {
    std::vector<std::string> records;
    std::vector<std::string> messages;
    std::string rest;
  };
  const auto readThrough = [](std::streambuf& buffer) {
    globalErrorChain.clear();
    OwnedSet owned;
    std::istream in(&buffer);
    readGlobIds(owned.set, in);
    return Outcome{describe(owned.set), messages(), nadlet_test::restOfStream(in)};
  };
  for (const char* threads : {"1", "3", "8"}) {
    // Must be in place before the reads below and lasts for one round of the outer loop, so all
    // three buffers are read under the same setting.
    const nadlet_test::ScopedEnvVar threadCount("NADLET_THREADS", threads);
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(threads) + " threads, text of " + std::to_string(text.size()) + " bytes");
      nadlet_test::UnbufferedBuf unbuffered(text);
      const Outcome careful = readThrough(unbuffered);
      std::stringbuf whole(text);
      const Outcome ahead = readThrough(whole);
      EXPECT_EQ(ahead.records, careful.records);
      EXPECT_EQ(ahead.messages, careful.messages);
      EXPECT_EQ(ahead.rest, careful.rest);
      // The first part alone has 5484 characters and the spaced text has 4464, so with a step of
      // 4096 every text here is cut at least once.
      nadlet_test::TrickleBuf trickle(text, 4096);
      const Outcome cut = readThrough(trickle);
      EXPECT_EQ(cut.records, careful.records);
      EXPECT_EQ(cut.messages, careful.messages);
      EXPECT_EQ(cut.rest, careful.rest);
    }
  }
  // The usual text is read whole.
  std::stringbuf usual(texts[0]);
  const Outcome read = readThrough(usual);
  EXPECT_EQ(read.messages, std::vector<std::string>{});
  // 300 frames with two cameras each make 600 records. The last one is frame 300, which divides by
  // three and so lacks the id 2.
  EXPECT_EQ(read.records.size(), 600u);
  EXPECT_EQ(read.records[599], "300/2: 1 17");
}

TEST_F(GlobIdTest, FixturesWithAndWithoutFinalLineFeed) {
  // Mixes both forms on purpose: 1200 exceeds three digits, so its record needs the free form
  // while the others can use fixed fields.
  const std::vector<std::string> mixed = {"1/1: 1 2 0", "1/2: 2 1", "2/1: 1200 7 0"};
  struct Case {
    const char* file;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"gid_mixed.gid", mixed},
      {"gid_mixed_no_lf.gid", mixed},
      {"gid_fixed_last_no_lf.gid", {"1/1: 1200 7 0", "2/1: 1 2 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    globalErrorChain.clear();
    OwnedSet owned;
    readGlobIdFile(owned.set, (kDataDir + c.file).c_str());
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(describe(owned.set), c.records);
  }
}

TEST_F(GlobIdTest, CancelEndsReadingWithAnEmptySet) {
  std::string text;
  for (int f = 1; f <= 120; ++f) text += "  " + std::to_string(f) + "   1\n  1\n";
  // Static storage lets the callback reach the counter without a capture. The separate reset is
  // needed because the initializer runs just once, even if the test is repeated in one process.
  static int polls = 0;
  polls = 0;
  // Says no at the first poll and yes at the second. A final count of 2 therefore proves both that
  // reading goes on after a refusal and that no poll follows the cancellation.
  cancelCallback = [](void*) { return ++polls == 2; };
  OwnedSet owned;
  std::istringstream in(text);
  readGlobIds(owned.set, in);
  // Reset before the checks, because the callback is global and would otherwise affect later
  // reads.
  cancelCallback = nullptr;
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(messages(), std::vector<std::string>{"Canceled."});
  EXPECT_EQ(owned.set.count(), 0);
}

// A file that cannot be opened leaves the set as it was, whereas one that fails while being read
// empties it. The record added first makes the two outcomes distinguishable.
TEST_F(GlobIdTest, FileErrors) {
  const std::string missing = tempPath("missing.gid");
  OwnedSet owned;
  owned.set.append(record(1, 1, {1}).release());
  readGlobIdFile(owned.set, missing.c_str());
  EXPECT_EQ(messages(), (std::vector<std::string>{"File does not exist.",
                                                  "Unable to open \"" + missing + "\"."}));
  EXPECT_EQ(owned.set.count(), 1);  // untouched

  globalErrorChain.clear();
  const std::string truncated = tempPath("truncated.gid");
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before it is read.
  std::ofstream(truncated) << "  1   1\n  1\n  2   1\n";
  readGlobIdFile(owned.set, truncated.c_str());
  EXPECT_EQ(messages(), (std::vector<std::string>{"Frame 2, Camera 1:  Error reading glob ids.",
                                                  "Unable to read frame.",
                                                  "Unable to read \"" + truncated + "\"."}));
  EXPECT_EQ(owned.set.count(), 0);

  globalErrorChain.clear();
  const std::string unwritable = tempPath("no/such/dir/out.gid");
  writeGlobIdFile(owned.set, unwritable.c_str());
  // The writer must not create the directories that are missing from the path.
  EXPECT_FALSE(std::filesystem::exists(unwritable));
  EXPECT_EQ(messages().back(), "File \"" + unwritable + "\" is unwritable.");
}

// --- Writing ----------------------------------------------------------------------

TEST_F(GlobIdTest, WriterForms) {
  struct Case {
    std::vector<short> ids;
    const char* text;
  };
  // One id above 999 or below 0 turns the whole record to the free form, while 999 still fits its
  // field. A record without a positive id is not written at all, so {0, 0}, {-5, 0} and {} do not
  // survive a write and a read.
  const std::vector<Case> cases = {
      {{1, 54, 128}, "    3  12\n  1 54128\n"},
      {{5, 1000}, "    3  12\n!5 1000\n"},
      {{999}, "    3  12\n999\n"},
      {{0, 0}, ""},
      {{-5, 0}, ""},
      {{}, ""},
      {{3, -5}, "    3  12\n!3 -5\n"},  // negative ids cannot take the fixed fields
  };
  for (const Case& c : cases) {
    OwnedSet owned;
    owned.set.append(record(3, 12, c.ids).release());
    std::ostringstream out;
    writeGlobIds(owned.set, out);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST_F(GlobIdTest, FileRoundTripIsExact) {
  OwnedSet owned;
  readGlobIdFile(owned.set, (kDataDir + "gid_mixed.gid").c_str());
  // Fatal, because the comparisons below would mean little with a set that was not read properly.
  ASSERT_EQ(messages(), std::vector<std::string>{});
  for (const char* name : {"copy.gid", "copy.gid.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = tempPath(name);
    writeGlobIdFile(owned.set, path.c_str());
    ASSERT_EQ(messages(), std::vector<std::string>{});
    OwnedSet back;
    readGlobIdFile(back.set, path.c_str());
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_TRUE(equalGlobIds(back.set, owned.set));
  }
  // The plain copy must match byte for byte, which also fixes the writer's choice of form and
  // column widths; the .gz copy is checked just by reading it back. Equality is possible because
  // each record of the fixture has a positive id.
  EXPECT_EQ(readFile(tempPath("copy.gid")), readFile(kDataDir + "gid_mixed.gid"));

  // A device is no file to replace (a failing write: capture_full_disk_test).
  writeGlobIdFile(owned.set, "/dev/null");
  EXPECT_EQ(messages().back(), "Unable to create \"/dev/null\".");
}

// --- Queries and changes ------------------------------------------------------------

TEST_F(GlobIdTest, Queries) {
  OwnedSet empty;
  EXPECT_EQ(maxGlobId(empty.set), 0);
  EXPECT_EQ(maxGidCamera(empty.set), 0);
  EXPECT_EQ(maxGidFrame(empty.set), 0);

  OwnedSet owned;
  // Gives 1/1 with 1 2 0, 1/3 with -4 alone, and 2/2 with 1200 7. The middle record is the one
  // that separates "has ids" from "has a positive id".
  std::istringstream in("  1   1\n  1  2  0\n  1   3\n!-4\n  2   2\n!1200 7\n");
  readGlobIds(owned.set, in);
  ASSERT_EQ(owned.set.count(), 3);
  EXPECT_EQ(maxGlobId(owned.set), 1200);
  EXPECT_EQ(maxGidCamera(owned.set), 3);
  EXPECT_EQ(maxGidFrame(owned.set), 2);
  EXPECT_EQ(findGidRecord(owned.set, 1, 3), owned.set[1]);
  EXPECT_EQ(findGidRecord(owned.set, 2, 1), nullptr);
  EXPECT_TRUE(hasGidFrame(owned.set, 2));
  EXPECT_FALSE(hasGidFrame(owned.set, 3));

  const BhGIDFrameCam& first = *owned.set[0];
  int index = -1;
  EXPECT_TRUE(first.findGlobId(2, &index));
  EXPECT_EQ(index, 1);
  // A search that finds nothing leaves the index alone, so it still holds 1 from the search
  // before. Callers must test the result and not the index.
  EXPECT_FALSE(first.findGlobId(5, &index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(first.findGlobId(0));
  // The maximum starts from 0, so a record holding just -4 reports 0 and not -4.
  EXPECT_EQ(owned.set[1]->maxGlobId(), 0);
  EXPECT_FALSE(owned.set[1]->hasPositiveId());

  BtDoubleLinkedList list;
  gidRecordsOfFrame(owned.set, 1, list);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list[0], owned.set[0]);
  EXPECT_EQ(list[1], owned.set[1]);

  // A bare table and not an OwnedTable, because its records are borrowed from the set, which will
  // release them itself.
  BtDArray<BhGIDFrameCam*> table;
  table.setSize(3);  // null entries are skipped
  EXPECT_FALSE(anyPositiveGlobId(table));
  table[2] = owned.set[2];
  table[1] = owned.set[1];
  // The record in slot 1 comes first but holds only -4, so the search goes on to slot 2.
  EXPECT_EQ(firstRecordWithPositiveId(table), owned.set[2]);
  EXPECT_TRUE(anyPositiveGlobId(table));
  EXPECT_EQ(maxGlobIdOfCameraTable(table), 1200);

  owned.set[1]->flag = 3;
  // Returns the flag's own value, here 3, and not merely 1 for "some record is flagged".
  EXPECT_EQ(anyGidRecordFlagged(owned.set), 3);
  clearGidRecordFlags(owned.set);
  EXPECT_EQ(anyGidRecordFlagged(owned.set), 0);
}

TEST_F(GlobIdTest, CopiesInsertionsAndMoves) {
  OwnedSet source;
  std::istringstream in((readFile(kDataDir + "gid_mixed.gid")));
  readGlobIds(source.set, in);
  // The copy is still expected to compare equal although its flag is 0, so flags play no part in
  // equality and are not carried over.
  source.set[0]->flag = 1;

  OwnedSet copy;
  copy.set.append(record(8, 8, {8}).release());
  copyGlobIds(copy.set, source.set);
  EXPECT_TRUE(equalGlobIds(copy.set, source.set));
  EXPECT_NE(copy.set[0], source.set[0]);
  EXPECT_EQ(copy.set[0]->flag, 0);
  // The copy has ids of its own: changing one here must leave 1200 in the source.
  copy.set[2]->globIds[0] = 5;
  EXPECT_FALSE(equalGlobIds(copy.set, source.set));
  EXPECT_EQ(source.set[2]->globIds[0], 1200);

  OwnedSet clone;
  clone.set = cloneGlobIds(source.set);
  EXPECT_TRUE(equalGlobIds(clone.set, source.set));

  // Sorted insertion puts equal keys after the existing ones.
  OwnedSet sorted;
  insertGidRecordSorted(sorted.set, record(2, 1, {1}));
  insertGidRecordSorted(sorted.set, record(1, 5, {2}));
  insertGidRecordSorted(sorted.set, record(2, 1, {3}));
  insertGidRecordSorted(sorted.set, record(1, 2, {4}));
  EXPECT_EQ(describe(sorted.set),
            (std::vector<std::string>{"1/2: 4", "1/5: 2", "2/1: 1", "2/1: 3"}));

  OwnedSet unique;
  EXPECT_TRUE(insertGidRecordUnique(unique.set, record(2, 1, {1})));
  EXPECT_TRUE(insertGidRecordUnique(unique.set, record(1, 1, {2})));
  // The record already in the set wins: 2/1 keeps id 1 and the one with id 3 is refused. The
  // single message below also shows that none of the earlier steps reported anything.
  EXPECT_FALSE(insertGidRecordUnique(unique.set, record(2, 1, {3})));
  EXPECT_EQ(messages(), std::vector<std::string>{"Frame 2, camera 1 is duplicated."});
  EXPECT_EQ(describe(unique.set), (std::vector<std::string>{"1/1: 2", "2/1: 1"}));

  OwnedSet added;
  // The last argument is the number of ids, which start as zeros. The returned pointer refers to
  // the record inside the set and must not be freed by the caller.
  BhGIDFrameCam* zeros = addGidRecord(added.set, 4, 2, 3);
  EXPECT_EQ(describe(*zeros), "4/2: 0 0 0");
  EXPECT_EQ(zeros->flag, 0);
  addGidRecordCopy(added.set, *source.set[2]);
  addGlobIdCopies(added.set, source.set);
  EXPECT_EQ(describe(added.set), (std::vector<std::string>{"1/1: 1 2 0", "1/2: 2 1",
                                                           "2/1: 1200 7 0", "2/1: 1200 7 0",
                                                           "4/2: 0 0 0"}));
  // Adding a set to itself has to double it once, from 5 records to 10, without picking up the
  // copies it is just adding.
  addGlobIdCopies(added.set, added.set);
  EXPECT_EQ(added.set.count(), 10);

  OwnedSet moved;
  moved.set.append(record(1, 9, {9}).release());
  OwnedSet from;
  from.set.append(record(3, 1, {1}).release());
  from.set.append(record(1, 1, {1}).release());
  // The source is unsorted, yet the records are merged in order. It must end up empty, since
  // otherwise both owners would release the same records.
  moveGlobIds(moved.set, from.set);
  EXPECT_EQ(from.set.count(), 0);
  EXPECT_EQ(describe(moved.set), (std::vector<std::string>{"1/1: 1", "1/9: 9", "3/1: 1"}));
  // Moving a set onto itself must keep the three records; emptying the source as usual would lose
  // them.
  moveGlobIds(moved.set, moved.set);
  EXPECT_EQ(moved.set.count(), 3);

  clearGlobIds(moved.set);
  EXPECT_EQ(moved.set.count(), 0);
}

TEST_F(GlobIdTest, SetGlobIdsFromAList) {
  int values[3] = {4, 70000, -2};
  // The list stores pointers to the ints, so the array has to outlive its use.
  BtDoubleLinkedList list;
  for (int& v : values) list.append(&v);
  BhGIDFrameCam r;
  r.setGlobIds(list);
  // 70000 - 65536 = 4464. The prefix "0/-1" shows the frame and camera of a record that was never
  // given any.
  EXPECT_EQ(describe(r), "0/-1: 4 4464 -2");  // narrowed to 16 bits
}

TEST_F(GlobIdTest, InvertGlobIds) {
  OwnedSet owned;
  std::istringstream in("  1   1\n  2  0  1\n  1   2\n!1 -3 2 9\n");
  readGlobIds(owned.set, in);
  ASSERT_EQ(owned.set.count(), 2);
  BtDArray<BtDArray<std::uint32_t>> positions;
  BtDArray<BtDArray<std::uint32_t>> cameras;
  BtDArray<std::uint32_t> counters;
  positions.setSize(2);
  cameras.setSize(2);
  counters.setSize(2, 7u);
  // Row n belongs to id n + 1, so two rows cover ids 1 and 2. The ids 0, -3 and 9 in the text have
  // no row and are passed over.
  for (int id = 0; id < 2; ++id) {
    positions[id].setSize(2);
    cameras[id].setSize(1);  // too small for id 1: its second occurrence is counted only
  }
  invertGlobIds(positions, cameras, counters, owned.set);
  // The counters began at 7, so a result of 2 shows that they are reset before counting. They
  // count occurrences even where the camera row has no room for the second one.
  EXPECT_EQ(counters[0], 2u);
  EXPECT_EQ(counters[1], 2u);
  EXPECT_EQ(positions[0][0], 2u);  // camera 1, position 2
  EXPECT_EQ(positions[0][1], 0u);  // camera 2, position 0
  EXPECT_EQ(cameras[0][0], 1u);
  EXPECT_EQ(positions[1][0], 0u);
  EXPECT_EQ(positions[1][1], 2u);
  EXPECT_EQ(cameras[1][0], 1u);
}

// --- One frame and scans ----------------------------------------------------------

TEST_F(GlobIdTest, ReadOneFrame) {
  // Frame 2 lists camera 3 before camera 1, so the table must be filled by camera number and not
  // in the order of the text.
  const std::string text =
      "  1   1\n" + std::string(20000, ' ') + "  1\n"  // a long foreign line is skipped whole
      "  2   3\n  4  5\n  2   1\n!1200\n  3   1\n  9\n";
  {
    OwnedTable owned;
    std::istringstream in(text);
    readGlobIdFrame(in, 2, owned.table);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    ASSERT_EQ(owned.table.count(), 3);
    EXPECT_EQ(describe(*owned.table[0]), "2/1: 1200");
    EXPECT_EQ(owned.table[1], nullptr);
    EXPECT_EQ(describe(*owned.table[2]), "2/3: 4 5");
  }
  {
    OwnedTable owned;
    std::istringstream in(text);
    readGlobIdFrame(in, 7, owned.table);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    // A frame that does not occur is no error: the table stays empty and the chain has no message.
    EXPECT_EQ(owned.table.count(), 0);
  }
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  };
  // A repeated camera and an invalid one are worded differently here than by the set reader, and
  // neither is followed by "Unable to read frame.".
  const std::vector<Case> cases = {
      {"duplicate camera", "  2   1\n  1\n  2   1\n  2\n",
       {"Duplicate data for camera 1, frame 2."}},
      {"camera 0", "  2   0\n  1\n", {"Frame 2:  Invalid camera ID.", "Invalid camera id (0)"}},
      {"truncated", "  2   1\n", {"Frame 2, Camera 1:  Error reading glob ids.", "Unable to read frame."}},
      {"bad id", "  2   1\n x1\n", {"Invalid glob id.", "Unable to read frame."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    globalErrorChain.clear();
    OwnedTable owned;
    std::istringstream in(c.text);
    readGlobIdFrame(in, 2, owned.table);
    EXPECT_EQ(messages(), c.messages);
  }

  globalErrorChain.clear();
  OwnedTable owned;
  readGlobIdFrameFile((kDataDir + "gid_mixed.gid").c_str(), 1, owned.table);
  EXPECT_EQ(messages(), std::vector<std::string>{});
  ASSERT_EQ(owned.table.count(), 2);
  EXPECT_EQ(describe(*owned.table[1]), "1/2: 2 1");
  const std::string missing = tempPath("missing.gid");
  OwnedTable none;
  readGlobIdFrameFile(missing.c_str(), 1, none.table);
  EXPECT_EQ(messages().back(), "Unable to open \"" + missing + "\".");
}

TEST_F(GlobIdTest, Scans) {
  // Camera 1 of frame 1 occurs twice, which the set reader would refuse; the scan keeps no records
  // and accepts it.
  std::istringstream in("  1   1\n  1\n  1   4\n  1\n  3   2\n!1200\n  1   1\n  1\n");
  BhGidScanSummary summary;
  scanGlobIdStream(in, summary);
  EXPECT_EQ(summary.frameCount, 3u);  // runs of equal frame numbers: 1, 3, 1
  EXPECT_EQ(summary.maxCamera, 4);
  EXPECT_EQ(summary.firstFrame, 1u);
  // The frame read last, not the largest, which would be 3.
  EXPECT_EQ(summary.lastFrame, 1u);

  // Both start at 99, a value the fixture cannot produce, so a result that was not written would
  // show.
  std::uint32_t frames = 99, maxCamera = 99;
  countGidFramesAndCameras((kDataDir + "gid_mixed.gid").c_str(), &frames, &maxCamera);
  EXPECT_EQ(frames, 2u);
  EXPECT_EQ(maxCamera, 2u);

  frames = 99;
  countGidFramesAndCameras(tempPath("missing.gid").c_str(), &frames, &maxCamera);
  EXPECT_EQ(frames, 99u);  // not written after a failure
  EXPECT_TRUE(globalErrorChain.newestIsError());

  // The error from the missing file is still on the chain, and the outputs are written all the
  // same: an older error must not be taken for a failure of this scan.
  std::istringstream again("  5   2\n  1\n");
  countGidFramesAndCameras(again, &frames, &maxCamera);
  EXPECT_EQ(frames, 1u);
  EXPECT_EQ(maxCamera, 2u);
}

}  // namespace

}  // namespace bh_glob_id_test
