/*
 * Checks how problem specifications are read, written, saved and loaded, and how the record itself
 * copies, compares and refuses values. Many tests start from walkSpec(), whose text form is
 * kWalkText, and compare complete output strings, so a change in entry order, spacing or message
 * wording fails here. The fixture supplies QUARN_DATA_DIR and a chain of its own for messages; the
 * process-wide globalErrorChain is cleared around each test, so reports that land there can be
 * told from those on the given chain. Malformed texts are listed in ErrorCase tables, which one
 * parameterised test runs.
 */
#include "formats/project/bh_problem_spec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace bh_problem_spec_test {

namespace {

// The smallest header the reader accepts. Tests append entries to it, so it has to end in a line
// feed.
const std::string kHeader = "Kel Problem Specification File\nv1.00\n";
// No files may exist below this directory. Reading a path also stamps it with its file's time, and
// walkSpec() sets no stamps, so a real file here would make the round-trip comparisons fail.
const char kDataDir[] = "/data/nadlet-psp";

std::string dataPath(const char* name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/project/" + name;
}

// Newest first means that element 0 is the message pushed last, normally the summary, with its
// cause behind it.
std::vector<std::string> messages(const ErrorChain& chain) {
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kNewestFirst,
                                 nadlet_test::plainText);
}

// Keeps a null string apart from an empty one in comparisons. The difference matters for paths:
// null means the entry was not given, "" means it was given without a value.
std::string str(const BtStr& s) { return s.isNull() ? "<null>" : s.c_str(); }

using nadlet_test::writeFile;

// Sets a process variable for the test's length.
using ScopedEnv = nadlet_test::ScopedEnvVar;

// A directory of its own under the test temp directory, removed afterwards.
class TempDir {
 public:
  TempDir() : dir_(testing::TempDir() + "psp_test_") {}
  std::string file(const char* name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  nadlet_test::ScratchDir dir_;
};

// The specification every well-formed fixture and the hand-written text hold.
BhProblemSpec walkSpec() {
  BhProblemSpec spec;
  const std::string data = kDataDir;
  spec.MODEL.path = (data + "/model/walker.mdl").c_str();
  spec.PROBDEF.path = (data + "/probspec/walk/walk.pdf").c_str();
  // Lies outside the data directory, so the writer has to leave it as it is instead of putting the
  // variable in front.
  spec.UNSCALEDBODYDEF.path = "/elsewhere/walk.bdf";
  spec.SCALEDEF.path = (data + "/probspec/walk/walk.sdf").c_str();
  spec.LIMITS.path = (data + "/probspec/walk/walk.lmt").c_str();
  spec.SEARCHPARAMETERS.path = (data + "/probspec/walk/walk.sch").c_str();
  spec.setMatchKind(BhProblemSpec::kMatchBodyName);
  // Set in the opposite of key order, so that the sorted output in kWalkText is the writer's work
  // and not a result of insertion order.
  spec.setUserValue("Revision", "3");
  spec.setUserValue("AUTHOR", "studio b");
  // The result has to be moved or built in place. The copy constructor drops user values, so
  // returning a copy would lose the two set above.
  return spec;
}

// The written form of walkSpec, by hand: paths in the data directory through
// its variable, user values in key order.
const std::string kWalkText =
    "Kel Problem Specification File\n"
    "v1.00\n"
    "MODEL: $QUARN_DATA_DIR/model/walker.mdl\n"
    "PROBDEF: $QUARN_DATA_DIR/probspec/walk/walk.pdf\n"
    "UNSCALEDBODYDEF: /elsewhere/walk.bdf\n"
    "SCALEDEF: $QUARN_DATA_DIR/probspec/walk/walk.sdf\n"
    "LIMITS: $QUARN_DATA_DIR/probspec/walk/walk.lmt\n"
    "SEARCHPARAMETERS: $QUARN_DATA_DIR/probspec/walk/walk.sch\n"
    "Match: BodyName\n"
    "AUTHOR: studio b\n"
    "Revision: 3\n";

// Clears the process-wide chain on both sides of a test, so that a report left there neither fails
// the next test nor reaches another suite. gtest builds a new fixture object per test, so chain_
// starts out empty each time.
class ProblemSpecTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  // Reads a whole text, header included. It does not clear chain_, so a test that reads twice and
  // compares messages has to clear the chain in between.
  bool readText(BhProblemSpec& spec, const std::string& text) {
    std::istringstream in(text);
    return readProblemSpec(spec, in, &chain_);
  }

  // As a member it is in place before SetUp and lasts for the whole test body. The reader expands
  // the variable and the writer puts it back, so both must see the same value.
  ScopedEnv dataDir_{"QUARN_DATA_DIR", kDataDir};
  ErrorChain chain_;
};

// --- Writing ----------------------------------------------------------------------------------

TEST_F(ProblemSpecTest, WritesTheHandWrittenTextAndReadsItBackEqual) {
  BhProblemSpec spec = walkSpec();
  spec.setUserValue("comment", "");  // empty values are left out
  std::ostringstream out;
  writeProblemSpec(spec, out);
  EXPECT_EQ(out.str(), kWalkText);

  BhProblemSpec back;
  EXPECT_TRUE(readText(back, out.str()));
  EXPECT_FALSE(chain_.hasMessages());
  // Compared with a fresh walkSpec() and not with spec, because spec still holds the empty
  // "comment" value that the text does not carry.
  EXPECT_TRUE(back == walkSpec());
}

// A null path gives no line, while an empty one gives "LIMITS: " and reads back as empty. The
// match kind is dropped without a PROBDEF because the reader rejects a Match: entry that stands
// alone. A line feed inside a user value is written as a backslash and a line feed, which the
// reader joins again.
TEST_F(ProblemSpecTest, WriterLeavesOutNullPathsAndMatchWithoutProblemDefinition) {
  BhProblemSpec spec;
  spec.MODEL.path = "/m.mdl";
  spec.LIMITS.path = "";
  spec.setMatchKind(BhProblemSpec::kMatchBodyName);
  spec.setUserValue("Note", "line one\nline two");
  std::ostringstream out;
  // Writes the entries without the two header lines, which is why kHeader is put in front before
  // the text is read back below.
  writeProblemSpecEntries(spec, out);
  EXPECT_EQ(out.str(), "MODEL: /m.mdl\nLIMITS: \nNote: line one\\\nline two\n");

  // A specification without files writes nothing but its user values.
  BhProblemSpec empty;
  std::ostringstream none;
  writeProblemSpecEntries(empty, none);
  EXPECT_EQ(none.str(), "");

  BhProblemSpec back;
  back.setMatchKind(BhProblemSpec::kMatchBodyName);  // the file does not say
  EXPECT_TRUE(readText(back, kHeader + out.str()));
  EXPECT_TRUE(back == spec);
  EXPECT_EQ(str(back.LIMITS.path), "");
}

TEST_F(ProblemSpecTest, PathsWithDollarsReadBackAsTheyWereWhateverTheEnvironment) {
  const ScopedEnv home("HOME", "/home/u");
  const ScopedEnv underscore("_", "/usr/bin/nadlet");
  // The null value takes the variable out of the environment, so that one set by the calling shell
  // cannot change what SCALEDEF reads as.
  const ScopedEnv unset("NADLET_PSP_UNSET", nullptr);
  // References the environment knows are expanded on reading; what the
  // expansion leaves is a literal '$' and is stored as 0x7F where it would
  // otherwise expand on the next reading.
  const std::string text = kHeader +
                           "MODEL: $HOME/m.mdl\n"
                           "PROBDEF: $$HOME/p.pdf\n"
                           "LIMITS: /data/nadlet-psp/l/$_\n"
                           "SCALEDEF: $NADLET_PSP_UNSET/s\n"
                           "SEARCHPARAMETERS: \x7FHOME/sp\n"
                           "Match: BodyName\n";
  BhProblemSpec spec;
  ASSERT_TRUE(readText(spec, text)) << testing::PrintToString(messages(chain_));
  EXPECT_EQ(str(spec.MODEL.path), "/home/u/m.mdl");
  // The first '$' is followed by another '$' and so starts no reference; it stays, and $HOME
  // behind it expands to /home/u.
  EXPECT_EQ(str(spec.PROBDEF.path), "$/home/u/p.pdf");
  // The value of $_ brings its own leading slash, and the doubled slash is kept.
  EXPECT_EQ(str(spec.LIMITS.path), "/data/nadlet-psp/l//usr/bin/nadlet");
  EXPECT_EQ(str(spec.SCALEDEF.path), "$NADLET_PSP_UNSET/s");
  // The byte 0x7F in the text reads as a '$' that is not expanded, although HOME is set. In the
  // literal, the escape \x7F ends before 'H' because that is no hex digit; a name beginning with A
  // to F would be swallowed by the escape.
  EXPECT_EQ(str(spec.SEARCHPARAMETERS.path), "$HOME/sp");

  std::ostringstream first;
  writeProblemSpec(spec, first);
  // Three literal dollars are written in two ways. "$/" starts no reference and $NADLET_PSP_UNSET
  // has no value, so both stay '$'; $HOME would expand on the next reading, so its dollar becomes
  // 0x7F. LIMITS was read as a plain path but gets the variable as its prefix. The entries come in
  // the writer's own order, so SCALEDEF now stands before LIMITS.
  EXPECT_EQ(first.str(), kHeader +
                             "MODEL: /home/u/m.mdl\n"
                             "PROBDEF: $/home/u/p.pdf\n"
                             "SCALEDEF: $NADLET_PSP_UNSET/s\n"
                             "LIMITS: $QUARN_DATA_DIR/l//usr/bin/nadlet\n"
                             "SEARCHPARAMETERS: \x7FHOME/sp\n"
                             "Match: BodyName\n");
  BhProblemSpec back;
  ASSERT_TRUE(readText(back, first.str()));
  EXPECT_TRUE(back.SEARCHPARAMETERS.path == spec.SEARCHPARAMETERS.path);
  EXPECT_TRUE(back.LIMITS.path == spec.LIMITS.path);
  // Writing has to settle: what was written once, read and written again gives the same bytes, so
  // repeated saves do not alter a path.
  std::ostringstream second;
  writeProblemSpec(back, second);
  EXPECT_EQ(second.str(), first.str());
}

// Only the plain file is compared byte by byte; the compressed one is judged by what loads back
// from it.
TEST_F(ProblemSpecTest, SavesByteExactAndLoadsBackPlainAndCompressed) {
  TempDir dir;
  for (const char* name : {"walk.psp", "walk.psp.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    BhProblemSpec spec = walkSpec();
    ASSERT_TRUE(saveProblemSpec(spec, path.c_str(), &chain_)) << messages(chain_)[0];
    if (std::string(name) == "walk.psp") {
      EXPECT_EQ(nadlet_test::readFile(path), kWalkText);
    }
    BhProblemSpec back;
    EXPECT_TRUE(loadProblemSpec(back, path.c_str(), &chain_));
    EXPECT_FALSE(chain_.hasMessages());
    // Checked as well as chain_, because the decompressor reports to the process-wide chain even
    // when the caller passes its own.
    EXPECT_FALSE(globalErrorChain.hasMessages());
    EXPECT_TRUE(back == spec);
  }
}

// The reason is pushed first and the summary last, so the summary leads the list. Both messages
// name the target or its parent, which lets the user see which part of the path is at fault.
TEST_F(ProblemSpecTest, SaveIntoAMissingDirectoryFailsWithTheCheckMessages) {
  const std::string path = "/nonexistent-nadlet-dir/walk.psp";
  EXPECT_FALSE(saveProblemSpec(walkSpec(), path.c_str(), &chain_));
  EXPECT_EQ(messages(chain_),
            (std::vector<std::string>{"File \"" + path + "\" is unwritable.",
                                      "Parent directory \"/nonexistent-nadlet-dir\" does not exist."}));
}

// A device is no file to replace (a failing write over an existing file:
// project_full_disk_test).
TEST_F(ProblemSpecTest, ADeviceIsRefusedAndKept) {
  // The device is not present on every platform, and W_OK also covers a user who may not write to
  // it.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(saveProblemSpec(walkSpec(), "/dev/full", &chain_));
  EXPECT_EQ(messages(chain_), (std::vector<std::string>{
                                  "Unable to open '/dev/full'.",
                                  "File \"/dev/full\" is not a regular file."}));
  // A save that replaces its target by removing or renaming would have taken the device away, so
  // it has to be there and writable after the refusal.
  EXPECT_EQ(access("/dev/full", W_OK), 0);
}

// --- Reading ----------------------------------------------------------------------------------

TEST_F(ProblemSpecTest, ReadsEntriesInAnyOrderFromPlainAndCompressedFiles) {
  // Both fixtures have to hold exactly the content of walkSpec(); a change there needs new fixture
  // files as well as a new kWalkText.
  for (const char* name : {"psp_full_no_lf.psp", "psp_full.psp.gz"}) {
    SCOPED_TRACE(name);
    BhProblemSpec spec;
    EXPECT_TRUE(loadProblemSpec(spec, dataPath(name).c_str(), &chain_));
    // The index is valid because gtest evaluates the streamed text only when the expectation
    // fails, which here means that the chain holds a message.
    EXPECT_FALSE(chain_.hasMessages()) << messages(chain_)[0];
    EXPECT_TRUE(spec == walkSpec());
  }
}

// Only walk.psp.gz is put into the directory, yet walk.psp is asked for, so the load can succeed
// only through the compressed sibling.
TEST_F(ProblemSpecTest, LoadsTheCompressedSiblingOfAMissingPlainName) {
  TempDir dir;
  // The single quotes keep the shell from splitting paths that contain spaces.
  ASSERT_EQ(std::system(("cp '" + dataPath("psp_full.psp.gz") + "' '" + dir.file("walk.psp.gz") + "'")
                            .c_str()),
            0);
  BhProblemSpec spec;
  EXPECT_TRUE(loadProblemSpec(spec, dir.file("walk.psp").c_str(), &chain_));
  EXPECT_TRUE(spec == walkSpec());
}

TEST_F(ProblemSpecTest, AFileThatCannotBeReadLeavesTheSpecificationUnchanged) {
  // Starts from a filled record, because in an empty one a loader that clears the paths before it
  // opens the file would go unnoticed.
  BhProblemSpec spec = walkSpec();
  const std::string path = dataPath("psp_missing.psp");
  EXPECT_FALSE(loadProblemSpec(spec, path.c_str(), &chain_));
  EXPECT_EQ(messages(chain_),
            (std::vector<std::string>{"Unable to open \"" + path + "\".", "File does not exist."}));
  EXPECT_TRUE(spec == walkSpec());

  // Without this the error from the first load would still be the newest one and would satisfy the
  // check below on its own.
  chain_.clear();
  // A directory instead of a file. Only the presence of an error is checked, not its wording.
  EXPECT_FALSE(loadProblemSpec(spec, NADLET_TEST_DATA_DIR, &chain_));
  ASSERT_TRUE(chain_.newestIsError());
  EXPECT_TRUE(spec == walkSpec());
}

TEST_F(ProblemSpecTest, ACorruptCompressedFileIsAFailureOnTheGivenChain) {
  TempDir dir;
  const std::string path = dir.file("broken.psp.gz");
  // A gzip stream cut short: the decompressor fails at the end of the data.
  const std::string whole = nadlet_test::readFile(dataPath("psp_full.psp.gz"));
  // A gzip stream ends in an 8-byte trailer, so dropping 12 bytes also cuts 4 bytes of compressed
  // data. The fixture has to be longer than 12 bytes: size() is unsigned, and a smaller value
  // would wrap and copy the file whole.
  writeFile(path, whole.substr(0, whole.size() - 12));
  BhProblemSpec spec;
  EXPECT_FALSE(loadProblemSpec(spec, path.c_str(), &chain_));
  ASSERT_TRUE(chain_.newestIsError());
  EXPECT_EQ(messages(chain_)[0], "Unable to read '" + path + "'.");
  EXPECT_TRUE(globalErrorChain.newestIsError());  // the decompressor's own report
}

TEST_F(ProblemSpecTest, UserValuesOnlyAreKeptAndWrittenInKeyOrderWithoutEmptyOnes) {
  BhProblemSpec spec;
  // Five lines give four values, because the second alpha replaces the first. The last entry has
  // no line feed and still counts.
  EXPECT_TRUE(readText(spec, kHeader + "zeta: last\nEMPTY:\nalpha: first\nalpha: again\nMid: m"));
  EXPECT_FALSE(chain_.hasMessages());
  EXPECT_TRUE(spec.hasNoFiles());
  EXPECT_EQ(spec.userValues().size(), 4u);
  EXPECT_EQ(str(spec.userValue("alpha")), "again");
  EXPECT_EQ(str(spec.userValue("EMPTY")), "");
  EXPECT_TRUE(spec.userValue("missing").isNull());

  std::ostringstream out;
  writeProblemSpecEntries(spec, out);
  // Keys are ordered by byte value, so the capital M comes before the lower-case a. EMPTY is kept
  // in memory with an empty value but gets no line.
  EXPECT_EQ(out.str(), "Mid: m\nalpha: again\nzeta: last\n");
}

TEST_F(ProblemSpecTest, MatchKindsAndWhatReadingKeeps) {
  BhProblemSpec spec;
  // Only the start of the value decides: "BodyIDs and more" begins with BodyID and is taken as
  // that kind.
  EXPECT_TRUE(readText(spec, kHeader + "PROBDEF: /p.pdf\nMatch: BodyIDs and more\n"));
  EXPECT_EQ(spec.matchKind(), BhProblemSpec::kMatchBodyId);

  // Kind and user values stay unless the file sets them; the paths are
  // cleared first.
  BhProblemSpec kept;
  kept.setMatchKind(BhProblemSpec::kMatchBodyName);
  kept.setUserValue("A", "old");
  kept.setUserValue("B", "old");
  kept.MODEL.path = "/old.mdl";
  EXPECT_TRUE(readText(kept, kHeader + "B: new\n"));
  EXPECT_EQ(kept.matchKind(), BhProblemSpec::kMatchBodyName);
  EXPECT_EQ(str(kept.userValue("A")), "old");
  EXPECT_EQ(str(kept.userValue("B")), "new");
  // Null and not merely empty: an old path that the new text does not mention counts as not given.
  EXPECT_TRUE(kept.MODEL.path.isNull());
}

TEST_F(ProblemSpecTest, PathsAreExpandedAndStampedWhenTheFilesExist) {
  TempDir dir;
  // The value ends in a slash and the texts below add another behind the name; the paths are still
  // expected to equal those of dir.file().
  ScopedEnv place("NADLET_PSP_DIR", (dir.path() + "/").c_str());
  // A fixed time long past, so that a stamp taken from the clock or from the moment the file was
  // written cannot match by chance.
  const long when = 1000000000;
  for (const char* name : {"model.mdl.gz", "probdef.pdf.gz", "limits.lmt"}) {
    writeFile(dir.file(name), "x");
    // The time has to be set after writeFile, since writing sets the modification time again.
    const struct utimbuf times = {when, when};
    ASSERT_EQ(::utime(dir.file(name).c_str(), &times), 0);
  }
  BhProblemSpec spec;
  EXPECT_TRUE(readText(spec, kHeader +
                                 "MODEL: $NADLET_PSP_DIR/model.mdl\n"
                                 "PROBDEF: $NADLET_PSP_DIR/probdef.pdf\n"
                                 "LIMITS: $NADLET_PSP_DIR/limits.lmt\n"
                                 "SCALEDEF: $NADLET_PSP_DIR/none.sdf\n"
                                 "Match: BodyID\n"));
  // The path keeps the name as the text gave it, although only model.mdl.gz exists.
  EXPECT_EQ(str(spec.MODEL.path), dir.file("model.mdl"));
  EXPECT_EQ(spec.MODEL.stamp, when);   // its compressed variant counts
  EXPECT_EQ(spec.PROBDEF.stamp, 0);    // only the name itself counts
  EXPECT_EQ(spec.LIMITS.stamp, when);
  EXPECT_EQ(spec.SCALEDEF.stamp, 0);

  const long later = when + 60;
  const struct utimbuf times = {later, later};
  ASSERT_EQ(::utime(dir.file("limits.lmt").c_str(), &times), 0);
  // This copy would drop user values, but spec has none, so the two records differ only in what
  // refreshStamps() changes: LIMITS goes from 1000000000 to 1000000060.
  BhProblemSpec refreshed = spec;
  refreshed.refreshStamps();
  EXPECT_EQ(refreshed.LIMITS.stamp, later);
  EXPECT_EQ(refreshed.MODEL.stamp, when);
  EXPECT_TRUE(refreshed != spec);
}

// --- Errors -------------------------------------------------------------------------------------

struct ErrorCase {
  // Becomes the last part of the gtest name, so it may hold only letters, digits and underscores
  // and has to be unique within its suite.
  const char* name;
  std::string text;
  std::vector<std::string> expected;  // newest first
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ProblemSpecErrorTest : public ProblemSpecTest,
                             public ::testing::WithParamInterface<ErrorCase> {};

// Each text is read twice, as given and with its trailing line feeds removed, and both have to
// give the same messages. An error text therefore must not depend on how the file ends;
// "NoVersionLine", for instance, ends directly after "File" in the second round.
TEST_P(ProblemSpecErrorTest, FailsWithTheExactMessagesWithAndWithoutFinalLineFeed) {
  const ErrorCase& c = GetParam();
  std::string withoutLineFeed = c.text;
  while (!withoutLineFeed.empty() && withoutLineFeed.back() == '\n') withoutLineFeed.pop_back();
  for (const std::string& text : {c.text, withoutLineFeed}) {
    // Both rounds share one fixture object, so messages of the first would otherwise be listed
    // again in the second.
    chain_.clear();
    BhProblemSpec spec;
    EXPECT_FALSE(readText(spec, text));
    EXPECT_EQ(messages(chain_), c.expected);
    EXPECT_FALSE(globalErrorChain.hasMessages());
  }
}

// The summary the reader adds last when the header fails, which is why it comes first in the
// expected lists, ahead of the specific reason.
const char kNotValid[] = "File is not a valid problem specification file.";

// The cases fail at successive steps: reading the first line, its text, reading the version line,
// its 'v', the number, and the supported version. In FirstLineTooLong the 30 characters of the
// type text and 50 dots make 80, which is refused, while shorter trailing text passes in
// HeaderCheckIgnoresOlderMessages. Older, newer minor and newer major versions are all refused.
INSTANTIATE_TEST_SUITE_P(
    Header, ProblemSpecErrorTest,
    ::testing::Values(
        ErrorCase{"Empty", "", {kNotValid, "Unable to read from file."}},
        ErrorCase{"FirstLineTooLong", "Kel Problem Specification File" + std::string(50, '.') + "\nv1.00\n",
                  {kNotValid, "Unable to read from file."}},
        ErrorCase{"OtherMagic", "Kel Problem Setup File\nv1.00\n", {kNotValid, "Invalid datafile type."}},
        ErrorCase{"NoVersionLine", "Kel Problem Specification File\n",
                  {kNotValid, "Unable to read version identifier."}},
        ErrorCase{"NoV", "Kel Problem Specification File\nx1.00\n",
                  {kNotValid, "Version identifier not found."}},
        ErrorCase{"NoNumber", "Kel Problem Specification File\nvx\n",
                  {kNotValid, "Unable to read datafile version number."}},
        ErrorCase{"MinorVersion", "Kel Problem Specification File\nv1.50\n",
                  {kNotValid, "Unsupported datafile version 1.50.  Application supports version 1.00."}},
        ErrorCase{"MajorVersion", "Kel Problem Specification File\nv2.00\n",
                  {kNotValid, "Unsupported datafile version 2.00.  Application supports version 1.00."}},
        ErrorCase{"OlderVersion", "Kel Problem Specification File\nv0.90\n",
                  {kNotValid, "Unsupported datafile version 0.90.  Application supports version 1.00."}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The header is good in these cases, so the entry's own message stands alone. An empty "MODEL:"
// counts as given and makes the next one a duplicate. UNSCALEDMODELS fills the same field as
// UNSCALEDBODYDEF, and the message names the latter. Whether Match: and PROBDEF belong together
// can be decided only after the last entry, because entries may come in any order.
INSTANTIATE_TEST_SUITE_P(
    Entries, ProblemSpecErrorTest,
    ::testing::Values(
        ErrorCase{"Block", kHeader + "NOTES {\n  a: b\n}\n", {"Multi-line user values are not supported."}},
        ErrorCase{"ModelTwice", kHeader + "MODEL: /a\nMODEL: /b\n", {"There can only be one MODEL."}},
        ErrorCase{"EmptyModelCountsAsGiven", kHeader + "MODEL:\nMODEL: /b\n",
                  {"There can only be one MODEL."}},
        ErrorCase{"UnscaledSynonymThenName",
                  kHeader + "UNSCALEDMODELS: /a.bdf\nUNSCALEDBODYDEF: /b.bdf\n",
                  {"There can only be one UNSCALEDBODYDEF."}},
        ErrorCase{"SearchParametersTwice",
                  kHeader + "SEARCHPARAMETERS: /a\nSEARCHPARAMETERS: /a\n",
                  {"There can only be one SEARCHPARAMETERS."}},
        ErrorCase{"MatchTwice", kHeader + "PROBDEF: /p\nMatch: BodyID\nMatch: BodyID\n",
                  {"Match: identifier found twice."}},
        ErrorCase{"MatchLowerCase", kHeader + "PROBDEF: /p\nMatch: bodyname\n",
                  {"Invalid identifier after Match: encountered."}},
        ErrorCase{"ProbDefWithoutMatch", kHeader + "PROBDEF: /p.pdf\n",
                  {"There MUST ba a Match: identifier if there is a problem definition."}},
        ErrorCase{"MatchWithoutProbDef", kHeader + "Match: BodyName\n",
                  {"There MUST be a problem definition in order for there to be a Match: "
                   "identifier."}},
        ErrorCase{"LineWithoutSeparator", kHeader + "MODEL: /m\njust words\n",
                  {"No ':' or '{' following tag 'just words'."}},
        ErrorCase{"UnclosedBlock", kHeader + "NOTES {\n  a: b\n",
                  {"Hit end of file without reading '}' for tag NOTES"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Unlike a file that cannot be opened, a failure while parsing does not undo what was read.
// Callers that need the old record have to keep it themselves.
TEST_F(ProblemSpecTest, FieldsSetBeforeAFailureStaySet) {
  BhProblemSpec spec;
  EXPECT_FALSE(loadProblemSpec(spec, dataPath("psp_probdef_without_match.psp").c_str(), &chain_));
  EXPECT_EQ(messages(chain_),
            std::vector<std::string>{
                "There MUST ba a Match: identifier if there is a problem definition."});
  EXPECT_EQ(str(spec.MODEL.path), "/m.mdl");
  EXPECT_EQ(str(spec.PROBDEF.path), "/p.pdf");
}

// Messages already on the chain belong to someone else: they must not make a
// good header fail.
TEST_F(ProblemSpecTest, HeaderCheckIgnoresOlderMessages) {
  pushWarning(&chain_, BtStr("older warning"));
  pushErrorf(&chain_, "older error");
  // The first line carries trailing text and a carriage return, the second leading blanks and
  // trailing words; all are accepted. The check has to leave the stream at "A: b", since
  // parseProblemSpec goes on from there.
  std::istringstream in("Kel Problem Specification File trailing text\r\n  v1.00 and more\nA: b\n");
  float version = 0.0f;
  EXPECT_TRUE(checkProblemSpecHeader(in, &version, &chain_));
  EXPECT_EQ(version, 1.0f);
  // Still the two older messages: the good header adds none and removes none.
  EXPECT_EQ(messages(chain_).size(), 2u);
  BhProblemSpec spec;
  EXPECT_TRUE(parseProblemSpec(spec, in, &chain_));
  EXPECT_EQ(str(spec.userValue("A")), "b");
}

// --- The record ---------------------------------------------------------------------------------

TEST_F(ProblemSpecTest, CopyStartsWithoutUserValuesAndEqualityLooksAtEveryPart) {
  const BhProblemSpec spec = walkSpec();
  ASSERT_FALSE(spec.userValues().empty());
  BhProblemSpec copy(spec);
  EXPECT_TRUE(copy.userValues().empty());
  EXPECT_TRUE(copy != spec);
  // Built empty and then assigned on purpose: assignment carries the user values, while
  // construction from spec would drop them before the comparison.
  BhProblemSpec filesAndKind;
  filesAndKind = spec;
  filesAndKind.clearUserValues();
  EXPECT_TRUE(copy == filesAndKind);  // paths, times and kind
  BhProblemSpec withoutValues = spec;  // copy-initialised: a copy too
  EXPECT_TRUE(withoutValues == copy);

  // Assignment and moves take the user values along.
  copy = spec;
  EXPECT_TRUE(copy == spec);
  EXPECT_EQ(str(copy.userValue("AUTHOR")), "studio b");
  BhProblemSpec moved(std::move(copy));
  EXPECT_TRUE(moved == spec);
  // Gives the moved-from object a defined content again before it is used further.
  copy = spec;

  // From here on one part is changed at a time, starting from a fresh assignment, so each
  // inequality is due to that part alone: a user value, a stamp, the kind, a path set to null, a
  // missing key.
  copy.setUserValue("AUTHOR", "someone else");
  EXPECT_TRUE(copy != spec);
  copy = spec;
  copy.SCALEDEF.stamp = 5;
  EXPECT_TRUE(copy != spec);
  copy = spec;
  copy.setMatchKind(BhProblemSpec::kMatchBodyId);
  EXPECT_TRUE(copy != spec);
  copy = spec;
  copy.SEARCHPARAMETERS.path.setNull();
  EXPECT_TRUE(copy != spec);
  copy = spec;
  copy.removeUserValue("Revision");
  EXPECT_TRUE(copy != spec);
  EXPECT_TRUE(BhProblemSpec() == BhProblemSpec());
}

TEST_F(ProblemSpecTest, SettersRefuseWhatWouldNotReadBack) {
  BhProblemSpec spec;
  EXPECT_TRUE(spec.hasNoFiles());
  // A refused kind leaves the old one in place, here the default kMatchBodyId.
  EXPECT_FALSE(spec.setMatchKind(2));
  EXPECT_EQ(spec.matchKind(), BhProblemSpec::kMatchBodyId);
  // Written as a line, none of these would come back as the same key. The first three are entries
  // of their own, "a:b" would end at its colon, a line feed would split the line, '#' would start
  // a comment, and outer blanks would be lost.
  for (const char* key : {"MODEL", "UNSCALEDMODELS", "Match", "a:b", "two\nlines", "#hidden", " lead",
                          "trail "}) {
    EXPECT_FALSE(spec.setUserValue(key, "v")) << key;
  }
  EXPECT_FALSE(spec.setUserValue(BtStr(), "v"));
  EXPECT_FALSE(spec.setUserValue("k", BtStr()));
  EXPECT_TRUE(spec.setUserValue("model", "v"));  // names are case-sensitive
  // One value in total, so the refused calls above stored nothing.
  EXPECT_TRUE(spec.userValues().size() == 1);
  spec.clearUserValues();
  EXPECT_TRUE(spec.userValues().empty());

  // An empty path counts as a file that was given; clearFiles() has to make it null again.
  spec.UNSCALEDBODYDEF.path = "";
  EXPECT_FALSE(spec.hasNoFiles());
  spec.clearFiles();
  EXPECT_TRUE(spec.hasNoFiles());
}

}  // namespace

}  // namespace bh_problem_spec_test
