/*
 * Pins down how a problem setup file becomes a BhProblemSetup with its Subjects and IMUs, and what
 * is reported when the text is wrong. Input enters at three depths: files on disk through read,
 * header plus body in memory through readStream, and the bare inside of a SUBJECT section through
 * readProblemSetupSubject. Errors collect in the process-wide globalErrorChain, while notes on
 * skipped entries go to a stream, or to stderr when read is used. The last tests leave parsing
 * aside and check IMU equality and the copy and move behaviour of the Subjects list.
 */
#include "formats/project/bh_problem_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_text_position.h"

namespace bh_problem_setup_test {

namespace {

using IMU = BhProblemSetup::Subject::IMU;
using Subject = BhProblemSetup::Subject;

const std::string kHeader = "Kel Problem Setup File\nv1.00\n";

std::string dataPath(const char* name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/project/" + name;
}

// The texts of the chain, newest first.
std::vector<std::string> messages(const ErrorChain& chain = globalErrorChain) {
  // Index 0 is the outermost context and the last index the root cause. A two-number
  // REFERENCE_OFFSET gives "Invalid value for REFERENCE_OFFSET", "Invalid Z component", "No value
  // given." in that order.
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kNewestFirst,
                                 nadlet_test::plainText);
}

// Null and empty are different states of BtStr, and the reader's defaults use both. Printing null
// as "<null>" lets a plain string comparison tell them apart.
std::string str(const BtStr& s) { return s.isNull() ? "<null>" : s.c_str(); }

// An environment of its own, so that the reader's expansions are pinned.
class MapEnv final : public BtAbstractEnv {
 public:
  explicit MapEnv(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  // The result is a strdup copy, so it has to be released with free and stays valid when the map
  // changes. An unset name gives nullptr, not an empty string.
  char* getenv(const char* name) override {
    const auto found = values_.find(name);
    return found == values_.end() ? nullptr : strdup(found->second.c_str());
  }
  // Both pointers must be non-null, since each is turned into a std::string.
  void setenv(const char* name, const char* value) override { values_[name] = value; }
  void unsetenv(const char* name) override { values_.erase(name); }

 private:
  std::map<std::string, std::string> values_;
};

// Sets a process variable for the test's length.
using ScopedEnv = nadlet_test::ScopedEnvVar;

// The error chain outlives a single test, so it is cleared on both sides: before, so that exact
// message lists hold, and after, so that nothing leaks into tests that don't use this fixture.
class ProblemSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  // Reads header + body through readStream; notes land in notes_.
  bool readText(BhProblemSetup& setup, const std::string& body) {
    std::istringstream in(kHeader + body);
    return setup.readStream(in, env_, notes_);
  }

  // One SUBJECT section's text through readProblemSetupSubject.
  bool readSubject(Subject& subject, const std::string& text) {
    // The text is the section's inside only, without "SUBJECT {" and the closing brace; here the
    // end of input ends the block. Through readStream a missing '}' is an error instead, as the
    // UnclosedSubject case shows.
    BtISStream in(text.c_str());
    return readProblemSetupSubject(in, subject, env_, notes_);
  }

  // CAL ends in '/' and ROOT does not, so both joins are covered: "$CAL/imu1.cal" must give
  // "/data/calib/imu1.cal" with a single slash, and "$ROOT/c d" gives "/data/root/c d".
  MapEnv env_{{{"CAL", "/data/calib/"}, {"ROOT", "/data/root"}}};
  std::ostringstream notes_;
};

// --- Whole files -------------------------------------------------------------------------

void expectTwoSubjects(const BhProblemSetup& setup) {
  EXPECT_EQ(str(setup.PROBLEM_NAME), "walk");
  // A failed ASSERT leaves only this helper, not the calling test. It has to come before
  // subject(0) and subject(1) are dereferenced.
  ASSERT_EQ(setup.subjects.count(), 2);

  const Subject& alice = *setup.subject(0);
  // Subject paths take the variable's value as it is; IMU calibrations drop
  // its trailing '/'.
  EXPECT_EQ(str(alice.PROJECT), "/data/root//alice.prj");
  EXPECT_EQ(str(alice.SUBJECT_ID), "A");
  EXPECT_TRUE(alice.ENABLED);
  // The expected numbers are exact binary fractions, so comparing with == needs no tolerance.
  EXPECT_EQ(alice.REFERENCE_OFFSET[0], 1.5f);
  EXPECT_EQ(alice.REFERENCE_OFFSET[1], -2.0f);
  EXPECT_EQ(alice.REFERENCE_OFFSET[2], 0.25f);
  EXPECT_TRUE(alice.STEADY_CAMERA.enabled);
  EXPECT_EQ(alice.STEADY_CAMERA.values[0], 0.5f);
  EXPECT_EQ(alice.STEADY_CAMERA.values[1], 2.0f);
  EXPECT_EQ(str(alice.PATTERN), "/data/root//alice.pat");
  EXPECT_EQ(str(alice.TARGET_ANIM), "/data/root//alice.anim");
  EXPECT_EQ(str(alice.CHARMAP), "/data/root//alice.map");
  // Unlike the project, pattern, animation and map paths above, this entry keeps its variable
  // unexpanded.
  EXPECT_EQ(str(alice.ATTACHED_OBJECT), "$NADLET_PSF_ROOT/prop");
  ASSERT_EQ(alice.IMUs.count(), 2);

  IMU hips = IMU::blockDefaults();
  hips.ENABLED = true;
  hips.HOSTNAME = "imu-host-1";
  hips.BODY_NAME = "Hips";
  hips.CALIBRATION = "/data/root/calib/hips.cal";
  hips.ORIENT_WEIGHT = 0.75f;
  hips.POS_WEIGHT = 0.125f;
  hips.ID = "hips";
  hips.FIXED_WORLD_POS = true;
  hips.FIXED_WORLD_ORIENT = true;
  EXPECT_TRUE(alice.IMUs[0] == hips);

  const IMU& hand = alice.IMUs[1];
  EXPECT_TRUE(hand.ENABLED);
  EXPECT_EQ(str(hand.HOSTNAME), "left hand");
  EXPECT_EQ(str(hand.BODY_NAME), "LeftHand");
  EXPECT_EQ(str(hand.CALIBRATION), "/data/root/calib/hand.cal");
  EXPECT_EQ(hand.ORIENT_WEIGHT, 0.5f);
  EXPECT_EQ(hand.POS_WEIGHT, 0.25f);
  EXPECT_EQ(str(hand.ID), "hand");
  EXPECT_FALSE(hand.FIXED_WORLD_POS);
  EXPECT_FALSE(hand.FIXED_WORLD_ORIENT);

  const Subject& second = *setup.subject(1);
  EXPECT_FALSE(second.ENABLED);
  EXPECT_TRUE(second.SUBJECT_ID.isNull());
  EXPECT_TRUE(second.PROJECT.isNull());
  // This Subject ends up with the camera's resting state: disabled, with 1.0 as value.
  EXPECT_FALSE(second.STEADY_CAMERA.enabled);
  EXPECT_EQ(second.STEADY_CAMERA.values[0], 1.0f);
  ASSERT_EQ(second.IMUs.count(), 1);
  // Only the host name is changed from the block defaults, so the one comparison also requires the
  // other fields to have kept theirs.
  IMU spare = IMU::blockDefaults();
  spare.HOSTNAME = "spare";
  EXPECT_TRUE(second.IMUs[0] == spare);
}

TEST_F(ProblemSetupTest, ReadsBothSubjectsOfAFileWithAndWithoutFinalLineFeed) {
  // read takes its variables from the process environment rather than from env_, so this object
  // must live until the read is done. The trailing '/' is what produces the double slash in the
  // expected Subject paths.
  ScopedEnv root("NADLET_PSF_ROOT", "/data/root/");
  for (const char* name : {"psf_two_subjects.psf", "psf_two_subjects_no_lf.psf"}) {
    SCOPED_TRACE(name);
    BhProblemSetup setup;
    // Capturing starts before read because that is where its notes go; GetCapturedStderr ends the
    // capture, so each start needs its own matching call.
    testing::internal::CaptureStderr();
    const bool complete = setup.read(BtStr(dataPath(name).c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown keyword CAMERA_RIG\n");
    // An unknown top-level keyword costs a note but neither the result nor the error chain.
    EXPECT_TRUE(complete);
    EXPECT_FALSE(globalErrorChain.hasMessages());
    expectTwoSubjects(setup);
  }
}

TEST_F(ProblemSetupTest, ReadsACompressedFileByItsNameAndAsTheSiblingOfAMissingName) {
  ScopedEnv root("NADLET_PSF_ROOT", "/data/root/");
  // psf_two_subjects.psf.gz exists; the plain name of the second one does not.
  const std::string gz = dataPath("psf_two_subjects.psf.gz");
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::string dir = testing::TempDir() + "psf_sibling_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cp '" + gz + "' '" + dir + "/take.psf.gz'").c_str()),
            0);
  // Only take.psf.gz is copied, so opening take.psf succeeds just because the reader falls back to
  // the name with ".gz" added.
  for (const std::string& path : {gz, dir + "/take.psf"}) {
    SCOPED_TRACE(path);
    BhProblemSetup setup;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setup.read(BtStr(path.c_str())));
    // The text is dropped: the call is needed to end the capture, and the note itself is checked
    // in the uncompressed test.
    testing::internal::GetCapturedStderr();
    // The streamed part is evaluated only when the expectation fails, that is when the chain has a
    // message, so index 0 exists then.
    EXPECT_FALSE(globalErrorChain.hasMessages()) << messages()[0];
    expectTwoSubjects(setup);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(ProblemSetupTest, ACorruptCompressedFileEndsInAnError) {
  const std::string dir = testing::TempDir() + "psf_corrupt_" + std::to_string(getpid());
  // The gzip trailer is eight bytes, checksum and length, which is what "head -c -8" cuts off; a
  // negative count is a GNU extension of head. The parser therefore sees complete text, and the
  // failure has to come from the decompressor's own check.
  const std::string path = dir + "/cut.psf.gz";
  // Without the gzip trailer the text is whole, but the decompressor fails.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && head -c -8 '" +
                         dataPath("psf_two_subjects.psf.gz") + "' > '" + path + "'")
                            .c_str()),
            0);
  BhProblemSetup setup;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(setup.read(BtStr(path.c_str())));
  testing::internal::GetCapturedStderr();
  // Stops here if the chain is empty, since the next line reads its first message.
  ASSERT_TRUE(globalErrorChain.newestIsError());
  EXPECT_EQ(messages()[0], "Unable to read \"" + path + "\".");
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A compressed file whose third line is beyond the bound: the read ends at
// the bound, with the file and the line, and the rest of the line is never
// decompressed.
TEST_F(ProblemSetupTest, ALineBeyondTheBoundInACompressedFileEndsTheRead) {
  nadlet_test::ScratchDir dir(testing::TempDir() + "psf_long_");
  ASSERT_TRUE(dir.valid());
  const std::string path = dir.file("long.psf.gz");
  {
    // The inner scope and the checked close make sure the compressed data is fully written before
    // the reader opens the same path.
    BtCompOFStream out(path.c_str());
    // The value alone has as many characters as the bound allows, so the 14 characters of
    // "PROBLEM_NAME: " push the line over it.
    out << kHeader << "PROBLEM_NAME: " << std::string(kBtMaxLineLength, 'p') << "\n"
        << "SUBJECT {\n}\n";
    out.close();
    ASSERT_FALSE(out.fail());
  }
  BhProblemSetup setup;
  EXPECT_FALSE(setup.read(BtStr(path.c_str())));
  EXPECT_EQ(messages(), std::vector<std::string>{"Line 3 of '" + path +
                                                 "' is longer than 1048576 characters."});
  // An overlong value is not stored in shortened form; the field stays null.
  EXPECT_TRUE(setup.PROBLEM_NAME.isNull());
}

TEST_F(ProblemSetupTest, MissingFileLeavesTheOpenMessagesAndReadsNothing) {
  BhProblemSetup setup;
  const std::string path = dataPath("psf_missing.psf");
  EXPECT_FALSE(setup.read(BtStr(path.c_str())));
  ASSERT_TRUE(globalErrorChain.newestIsError());
  EXPECT_EQ(messages()[0], "Unable to open \"" + path + "\".");
  EXPECT_EQ(setup.subjects.count(), 0);
}

TEST_F(ProblemSetupTest, AFailingSubjectIsDroppedAndTheOnesBeforeItStay) {
  BhProblemSetup setup;
  EXPECT_FALSE(setup.read(BtStr(dataPath("psf_second_subject_bad_no_lf.psf").c_str())));
  EXPECT_EQ(messages(), std::vector<std::string>{"Invalid value for ENABLED"});
  // A Subject joins the list only once its section has been read without error, so the count tells
  // how many were complete before the failure.
  ASSERT_EQ(setup.subjects.count(), 1);
  EXPECT_EQ(str(setup.subject(0)->SUBJECT_ID), "A");

  // Without this the first file's message would still be in the list compared below.
  globalErrorChain.clear();
  BhProblemSetup single;
  EXPECT_FALSE(single.read(BtStr(dataPath("psf_subject_not_section.psf").c_str())));
  EXPECT_EQ(messages(), std::vector<std::string>{"SUBJECT does not start a section."});
  // What was read before the error is kept even though read returns false.
  EXPECT_EQ(str(single.PROBLEM_NAME), "walk");
}

TEST_F(ProblemSetupTest, HeaderAndNameOnlyGiveTheNameAndNoSubjects) {
  // The second body repeats the entry, where the later value wins, and also ends without a line
  // feed.
  for (const char* body : {"PROBLEM_NAME: walk\n", "PROBLEM_NAME: first\nPROBLEM_NAME: walk"}) {
    BhProblemSetup setup;
    EXPECT_TRUE(readText(setup, body));
    EXPECT_EQ(str(setup.PROBLEM_NAME), "walk");
    EXPECT_EQ(setup.subjects.count(), 0);
    EXPECT_FALSE(globalErrorChain.hasMessages());
    EXPECT_EQ(notes_.str(), "");
  }
}

TEST_F(ProblemSetupTest, UnknownTopLevelEntriesAreNotedAndSkipped) {
  BhProblemSetup setup;
  // LAYOUT is skipped as a whole, so its inner X gets no note. PROBLEM_NAME opened as a section
  // counts as unknown and is skipped, whereas SUBJECT given as a single value is an error.
  EXPECT_TRUE(readText(setup, "RIG: a\nLAYOUT {\n  X: 1\n}\nPROBLEM_NAME {\n}\n"));
  EXPECT_EQ(notes_.str(), "Unknown keyword RIG\nUnknown keyword LAYOUT\nUnknown keyword PROBLEM_NAME\n");
  EXPECT_TRUE(setup.PROBLEM_NAME.isNull());
  EXPECT_EQ(setup.subjects.count(), 0);
}

TEST_F(ProblemSetupTest, NotesQuoteUnknownTagsUpTo80Characters) {
  // 120 characters are cut to the first 80 plus "...". The tag appears once at top level and once
  // inside a SUBJECT, because the two levels word their notes differently.
  const std::string tag(120, 'u');
  const std::string quoted = std::string(80, 'u') + "...";
  BhProblemSetup setup;
  EXPECT_TRUE(readText(setup, tag + ": 1\nSUBJECT {\n  " + tag + ": 2\n}\n"));
  EXPECT_EQ(notes_.str(), "Unknown keyword " + quoted + "\nUnknown tag '" + quoted +
                              "' in SUBJECT section.\n");
}

// --- Errors that end the reading -----------------------------------------------------------

struct ErrorCase {
  // Also becomes the suffix of the generated test's name, so it must be unique and made of letters
  // and digits.
  const char* name;
  std::string text;  // the whole input, header included
  std::vector<std::string> expected;  // newest first
  // Subjects completed before the error; the one in which it occurs is not counted.
  int subjectsKept;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Building on the fixture gives the parameterised cases the same env_, notes_ and chain clearing.
class ProblemSetupErrorTest : public ProblemSetupTest,
                              public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ProblemSetupErrorTest, StopsWithTheExactMessagesWithAndWithoutFinalLineFeed) {
  const ErrorCase& c = GetParam();
  // Drops the whole run of final line feeds, so the last line is ended by the end of input alone.
  // For EmptyInput both variants are the same text.
  std::string withoutLineFeed = c.text;
  while (!withoutLineFeed.empty() && withoutLineFeed.back() == '\n') withoutLineFeed.pop_back();
  for (const std::string& text : {c.text, withoutLineFeed}) {
    // SetUp runs once per case, not once per variant, so the second pass needs its own clean
    // chain.
    globalErrorChain.clear();
    BhProblemSetup setup;
    std::istringstream in(text);
    EXPECT_FALSE(setup.readStream(in, env_, notes_));
    EXPECT_EQ(messages(), c.expected);
    EXPECT_EQ(setup.subjects.count(), c.subjectsKept);
  }
}

// Placed before a failing section to show that a completed Subject survives; those cases expect 1
// kept, the ones without it 0.
const std::string kGoodSubject = "SUBJECT {\n  ENABLED: 1\n}\n";

// The messages show where a value failed. Text that does not scan adds the scanner's reason
// underneath: in "1 y 3" the Y part yields "Invalid floating point value.", then "Invalid Y
// component", then the entry's own message. A number that scans but is out of range, such as the
// -1 or the flag 2 of STEADY_CAMERA, gives the entry's message alone. A syntax error inside an IMU
// drops the whole enclosing Subject.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProblemSetupErrorTest,
    ::testing::Values(
        ErrorCase{"NotASetup", "Kel Problem Setp File\nv1.00\n",
                  {"File is not a Kel Problem Setup File", "Invalid datafile header id."}, 0},
        ErrorCase{"EmptyInput", "", {"File is not a Kel Problem Setup File",
                                     "Unable to read data file header."}, 0},
        ErrorCase{"OtherMajorVersion", "Kel Problem Setup File\nv2.00\nSUBJECT {\n}\n",
                  {"Unsupported datafile version 2.00. Application uses version 1.00."}, 0},
        ErrorCase{"SubjectAsSingleValue", kHeader + kGoodSubject + "SUBJECT: Alice\n",
                  {"SUBJECT does not start a section."}, 1},
        ErrorCase{"EnabledTwo", kHeader + kGoodSubject + "SUBJECT {\n  ENABLED: 2\n}\n",
                  {"Invalid value for ENABLED"}, 1},
        ErrorCase{"EnabledWithMoreText", kHeader + "SUBJECT {\n  ENABLED: 1 yes\n}\n",
                  {"Invalid value for ENABLED"}, 0},
        ErrorCase{"ReferenceOffsetShort", kHeader + "SUBJECT {\n  REFERENCE_OFFSET: 1 2\n}\n",
                  {"Invalid value for REFERENCE_OFFSET", "Invalid Z component", "No value given."},
                  0},
        ErrorCase{"ReferenceOffsetWord", kHeader + "SUBJECT {\n  REFERENCE_OFFSET: 1 y 3\n}\n",
                  {"Invalid value for REFERENCE_OFFSET", "Invalid Y component",
                   "Invalid floating point value."},
                  0},
        ErrorCase{"SteadyCameraNegative",
                  kHeader + kGoodSubject + "SUBJECT {\n  STEADY_CAMERA: 1 0.5 -1\n  ENABLED: 1\n}\n",
                  {"Invalid value for STEADY_CAMERA"}, 1},
        ErrorCase{"SteadyCameraFlagTwo", kHeader + "SUBJECT {\n  STEADY_CAMERA: 2 1 1\n}\n",
                  {"Invalid value for STEADY_CAMERA"}, 0},
        ErrorCase{"SteadyCameraMissingNumber", kHeader + "SUBJECT {\n  STEADY_CAMERA: 1 1\n}\n",
                  {"Invalid value for STEADY_CAMERA", "No value given."}, 0},
        ErrorCase{"UnclosedSubject", kHeader + kGoodSubject + "SUBJECT {\n  ENABLED: 1\n",
                  {"Hit end of file without reading '}' for tag SUBJECT"}, 1},
        ErrorCase{"LineWithoutSeparator", kHeader + "PROBLEM_NAME: a\nstray words\n",
                  {"No ':' or '{' following tag 'stray words'."}, 0},
        ErrorCase{"SyntaxErrorInsideIMU",
                  kHeader + "SUBJECT {\n  IMU {\n    HOSTNAME h\n  }\n  ENABLED: 1\n}\n",
                  {"No ':' or '{' following tag 'HOSTNAME h'."}, 0}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(ProblemSetupTest, AnInvalidSteadyCameraDoesNotEndTheSubjectBlock) {
  Subject subject;
  // The result is false, yet SUBJECT_ID and ODD after the bad entry are still handled. The failure
  // is remembered while the block is read to its end.
  EXPECT_FALSE(readSubject(subject, "STEADY_CAMERA: 1 0.5 -1\nSUBJECT_ID: B\nODD: 1\n"));
  EXPECT_EQ(messages(), std::vector<std::string>{"Invalid value for STEADY_CAMERA"});
  EXPECT_EQ(str(subject.SUBJECT_ID), "B");
  EXPECT_EQ(notes_.str(), "Unknown tag 'ODD' in SUBJECT section.\n");
  // The entry is applied as a whole or not at all: the flag 1 and the 0.5 had scanned before -1
  // was refused, but neither reaches the Subject.
  EXPECT_FALSE(subject.STEADY_CAMERA.enabled);
  EXPECT_EQ(subject.STEADY_CAMERA.values[0], 1.0f);
  EXPECT_EQ(subject.STEADY_CAMERA.values[1], 1.0f);
}

// A bad number inside an IMU is not reported, but it must not wipe what the
// chain already holds: an earlier error still drops the Subject, and messages
// from before the read survive.
TEST_F(ProblemSetupTest, ABadIMUNumberKeepsEarlierMessages) {
  // Stands for a message that was there before the read, so the test can tell removing the
  // reader's own messages from clearing the whole chain.
  pushGlobalWarning(BtStr("earlier warning"));
  BhProblemSetup setup;
  // The flag 3 puts an error on the chain first. The two IMUs after it then fail on "heavy" and on
  // "x", one in block form and one in one-line form, so both ways of discarding a number error are
  // covered.
  EXPECT_FALSE(readText(setup,
                        "SUBJECT {\n  STEADY_CAMERA: 3 1 1\n  IMU {\n    ORIENT_WEIGHT: heavy\n  }\n"
                        "  IMU: 1 host body cal x\n}\n"));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"Invalid value for STEADY_CAMERA", "earlier warning"}));
  EXPECT_EQ(setup.subjects.count(), 0);
}

// --- IMU blocks ------------------------------------------------------------------------------

TEST_F(ProblemSetupTest, IMUBlockDefaultsAndFlagValues) {
  Subject subject;
  testing::internal::CaptureStderr();
  // IMU flags are looser than the SUBJECT's ENABLED: 2 and -1 both switch a flag on and 0 switches
  // it off, while ENABLED: 2 directly in a SUBJECT is an error.
  EXPECT_TRUE(readSubject(subject,
                          "IMU {\n  HOSTNAME: h\n}\n"
                          "IMU {\n  ENABLED: 2\n  FIXED_WORLD_POS: -1\n  FIXED_WORLD_ORIENT: 0\n"
                          "  COLOR: red\n}\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown tag COLOR in IMU section.\n");
  // Unknown tags inside an IMU block are written to stderr and bypass the notes stream passed to
  // the reader.
  EXPECT_EQ(notes_.str(), "");
  ASSERT_EQ(subject.IMUs.count(), 2);

  const IMU& plain = subject.IMUs[0];
  // The block defaults mix null and empty: body name and calibration are null, ID and host name
  // are "".
  EXPECT_TRUE(plain.BODY_NAME.isNull());
  EXPECT_TRUE(plain.CALIBRATION.isNull());
  EXPECT_EQ(str(plain.ID), "");
  EXPECT_EQ(plain.ORIENT_WEIGHT, 1.0f);
  EXPECT_EQ(plain.POS_WEIGHT, 0.0f);

  const IMU& flags = subject.IMUs[1];
  EXPECT_TRUE(flags.ENABLED);
  EXPECT_TRUE(flags.FIXED_WORLD_POS);
  EXPECT_FALSE(flags.FIXED_WORLD_ORIENT);
  EXPECT_EQ(str(flags.HOSTNAME), "");
}

TEST_F(ProblemSetupTest, IMUBlockNumbersThatDoNotScanKeepTheirFieldsSilently) {
  Subject subject;
  // "heavy" leaves the weight at 1.0 and "yes" leaves the flag off, and POS_WEIGHT between them is
  // still read, so one bad number does not end the block.
  EXPECT_TRUE(readSubject(subject,
                          "IMU {\n  ORIENT_WEIGHT: heavy\n  POS_WEIGHT: 0.5\n  ENABLED: yes\n}\n"));
  EXPECT_FALSE(globalErrorChain.hasMessages());
  ASSERT_EQ(subject.IMUs.count(), 1);
  EXPECT_EQ(subject.IMUs[0].ORIENT_WEIGHT, 1.0f);
  EXPECT_EQ(subject.IMUs[0].POS_WEIGHT, 0.5f);
  EXPECT_FALSE(subject.IMUs[0].ENABLED);
}

TEST_F(ProblemSetupTest, IMUBlockWithASyntaxErrorAppendsTheSyntaxErrorDefaults) {
  Subject subject;
  // The ID read before the broken line is thrown away, and a record with the syntax-error defaults
  // takes the IMU's place in the list. Reading resumes after the IMU's closing brace, but the
  // result stays false.
  EXPECT_FALSE(readSubject(subject, "IMU {\n  ID: x\n  broken line\n}\nSUBJECT_ID: S\n"));
  EXPECT_EQ(messages(), std::vector<std::string>{"No ':' or '{' following tag 'broken line'."});
  EXPECT_EQ(str(subject.SUBJECT_ID), "S");  // the SUBJECT block reads on
  ASSERT_EQ(subject.IMUs.count(), 1);
  const IMU& imu = subject.IMUs[0];
  EXPECT_TRUE(imu == IMU::syntaxErrorDefaults());
  // Null here, whereas an IMU block that merely omits HOSTNAME has "".
  EXPECT_TRUE(imu.HOSTNAME.isNull());
  EXPECT_TRUE(imu.ID.isNull());
  EXPECT_EQ(imu.ORIENT_WEIGHT, 1.0f);
}

// --- One-line IMUs ---------------------------------------------------------------------------

struct OneLineCase {
  // The text after "IMU: "; the other members are the expected fields in the order they stand on
  // the line. The two FIXED_WORLD flags have no place in this form and are expected to be off
  // throughout.
  const char* value;
  bool enabled;
  const char* hostname;
  const char* bodyName;
  const char* calibration;
  float orientWeight;
  float posWeight;
  const char* id;
};

TEST_F(ProblemSetupTest, OneLineIMUFieldsAndWhereTheyStop) {
  // Fields are taken from left to right until one does not scan, and the rest keep the one-line
  // defaults. In "0 h b c heavy 2 id" the scan stops at "heavy", so 2 is not taken as the second
  // weight and the ID stays "". "3 {host" sets the flag and stops at the unclosed brace, and "on
  // h" fails at once. Empty braces do count as a field, so "1 {} b ..." goes on to the body name.
  // Words after the ID are ignored.
  const OneLineCase cases[] = {
      {"1 {left hand} Hips $CAL/imu1.cal 0.5 0.25 imu1", true, "left hand", "Hips",
       "/data/calib/imu1.cal", 0.5f, 0.25f, "imu1"},
      {"1 host", true, "host", "", "", 1.0f, 0.0f, ""},
      {"3 {host", true, "", "", "", 1.0f, 0.0f, ""},
      {"0 h b c heavy 2 id", false, "h", "b", "c", 1.0f, 0.0f, ""},
      {"1 h b c 2 3 id and more", true, "h", "b", "c", 2.0f, 3.0f, "id"},
      {"1 {} b {$ROOT/c d} 1 1 {}", true, "", "b", "/data/root/c d", 1.0f, 1.0f, ""},
      {"-1\th\tb\tc\t4\t5\tid", true, "h", "b", "c", 4.0f, 5.0f, "id"},
      {"on h", false, "", "", "", 1.0f, 0.0f, ""},
      {"", false, "", "", "", 1.0f, 0.0f, ""},
  };
  for (const OneLineCase& c : cases) {
    SCOPED_TRACE(c.value);
    Subject subject;
    // Stopping early is not an error: the result is true, the chain stays empty and an IMU is
    // still appended, even for an empty value.
    EXPECT_TRUE(readSubject(subject, std::string("IMU: ") + c.value + "\n"));
    EXPECT_FALSE(globalErrorChain.hasMessages());
    ASSERT_EQ(subject.IMUs.count(), 1);
    const IMU& imu = subject.IMUs[0];
    EXPECT_EQ(imu.ENABLED, c.enabled);
    EXPECT_EQ(str(imu.HOSTNAME), c.hostname);
    EXPECT_EQ(str(imu.BODY_NAME), c.bodyName);
    EXPECT_EQ(str(imu.CALIBRATION), c.calibration);
    EXPECT_EQ(imu.ORIENT_WEIGHT, c.orientWeight);
    EXPECT_EQ(imu.POS_WEIGHT, c.posWeight);
    EXPECT_EQ(str(imu.ID), c.id);
    EXPECT_FALSE(imu.FIXED_WORLD_POS);
    EXPECT_FALSE(imu.FIXED_WORLD_ORIENT);
  }
}

TEST_F(ProblemSetupTest, SubjectEntriesRepeatIMUsAppendAndUnknownTagsAreNoted) {
  Subject subject;
  // Repeated single values overwrite, so B and 0 win, while repeated IMUs add up. Text after the
  // third offset number is ignored, although ENABLED refuses trailing text.
  EXPECT_TRUE(readSubject(subject,
                          "SUBJECT_ID: A\nSUBJECT_ID: B\nENABLED: 1\nENABLED: 0\n"
                          "IMU: 1 a\nIMU: 1 b\nCOLOR: red\nREFERENCE_OFFSET: 1 2 3 extra\n"));
  EXPECT_EQ(str(subject.SUBJECT_ID), "B");
  EXPECT_FALSE(subject.ENABLED);
  ASSERT_EQ(subject.IMUs.count(), 2);
  EXPECT_EQ(str(subject.IMUs[1].HOSTNAME), "b");
  EXPECT_EQ(subject.REFERENCE_OFFSET[2], 3.0f);
  EXPECT_EQ(notes_.str(), "Unknown tag 'COLOR' in SUBJECT section.\n");
}

// --- scanBracedToken ---------------------------------------------------------------------------

TEST_F(ProblemSetupTest, ScanBracedTokenCases) {
  // A success moves the value past the token; a failure leaves the token as it was.
  struct Case {
    const char* value;  // nullptr: the null string
    bool ok;
    const char* token;  // expected token ("<unchanged>" when untouched)
    const char* rest;   // expected value afterwards; nullptr: null
  };
  // Braces do not nest: "{a {b} c}" ends at the first '}', giving "a {b" and leaving " c}". After
  // a bare word the separator is consumed too, but after a closing brace the rest starts right
  // there. Using up the value with a bare word makes it null, with "{}" it becomes empty. Of the
  // failures, "{open" leaves the value whole, while blanks alone are consumed to "".
  const Case cases[] = {
      {nullptr, false, "<unchanged>", nullptr},
      {"   \t\n", false, "<unchanged>", ""},
      {"\n# comment\n  word rest", true, "word", "rest"},
      {"{two words}tail", true, "two words", "tail"},
      {"{}", true, "", ""},
      {"{a {b} c}", true, "a {b", " c}"},
      {"{open", false, "<unchanged>", "{open"},
      {"last", true, "last", nullptr},
      {"tab\tnext", true, "tab", "next"},
      {"cr\rnext", true, "cr", "next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "<null>" : c.value);
    BtStr value(c.value);
    BtStr token("<unchanged>");
    EXPECT_EQ(scanBracedToken(value, token), c.ok);
    EXPECT_EQ(str(token), c.token);
    EXPECT_EQ(str(value), c.rest == nullptr ? "<null>" : c.rest);
    EXPECT_FALSE(globalErrorChain.hasMessages());
  }
}

// --- Records -----------------------------------------------------------------------------------

TEST(ProblemSetupIMU, EqualityComparesEveryFieldNullDiffersFromEmpty) {
  const IMU base = IMU::blockDefaults();
  EXPECT_TRUE(base == IMU::blockDefaults());
  EXPECT_FALSE(base == IMU::oneLineDefaults());  // BODY_NAME null vs ""
  EXPECT_FALSE(base == IMU::syntaxErrorDefaults());

  IMU other = base;
  // Differs from the default 0 by far less than any usual tolerance, so weights must be compared
  // exactly.
  other.POS_WEIGHT = 1e-30f;
  EXPECT_TRUE(base != other);
  // Going back to base before each change keeps the difference to a single field, so a field left
  // out of the comparison would show.
  other = base;
  other.FIXED_WORLD_ORIENT = true;
  EXPECT_TRUE(base != other);
  other = base;
  other.ID = "x";
  EXPECT_TRUE(base != other);
}

// Ownership passes to the caller and from there to the list through append, which takes the
// unique_ptr.
std::unique_ptr<Subject> makeSubject(const char* id, const char* host) {
  auto subject = std::make_unique<Subject>();
  subject->SUBJECT_ID = id;
  subject->ENABLED = true;
  IMU imu = IMU::blockDefaults();
  imu.HOSTNAME = host;
  subject->IMUs.append(imu);
  return subject;
}

TEST(ProblemSetupSubjects, CopiesAreDeepAndIndependent) {
  BhProblemSetup setup;
  setup.PROBLEM_NAME = "walk";
  setup.subjects.append(makeSubject("A", "h1"));
  setup.subjects.append(makeSubject("B", "h2"));

  BhProblemSetup copy = setup;
  ASSERT_EQ(copy.subjects.count(), 2);
  // The list holds pointers, so equal contents would not prove a deep copy; the addresses of both
  // the Subject and its IMU storage must differ.
  EXPECT_NE(copy.subject(0), setup.subject(0));
  EXPECT_NE(copy.subject(0)->IMUs.data(), setup.subject(0)->IMUs.data());
  EXPECT_TRUE(copy.subject(1)->IMUs[0] == setup.subject(1)->IMUs[0]);

  // Writing through the copy shows that neither the strings nor the IMU list are shared with the
  // original.
  copy.subject(0)->SUBJECT_ID = "changed";
  copy.subject(0)->IMUs[0].HOSTNAME = "changed";
  EXPECT_EQ(str(setup.subject(0)->SUBJECT_ID), "A");
  EXPECT_EQ(str(setup.subject(0)->IMUs[0].HOSTNAME), "h1");

  // Assignment replaces (and frees) what was there; a smaller source shrinks.
  BhProblemSetup::Subjects one;
  one.append(makeSubject("C", "h3"));
  copy.subjects = one;
  ASSERT_EQ(copy.subjects.count(), 1);
  EXPECT_EQ(str(copy.subject(0)->SUBJECT_ID), "C");
  copy.subjects = BhProblemSetup::Subjects();
  EXPECT_TRUE(copy.subjects.isEmpty());
}

TEST(ProblemSetupSubjects, SelfAssignmentAndMovesKeepTheSubjects) {
  BhProblemSetup::Subjects subjects;
  subjects.append(makeSubject("A", "h1"));
  // Kept to check identity: self-assignment and both moves must hand on this very object, not an
  // equal clone.
  Subject* const first = subjects[0];
  BhProblemSetup::Subjects& alias = subjects;
  // Still a self-assignment. An operator that freed the target's Subjects before copying would
  // destroy its own source here.
  subjects = alias;
  ASSERT_EQ(subjects.count(), 1);
  EXPECT_EQ(subjects[0], first);
  EXPECT_EQ(str(subjects[0]->SUBJECT_ID), "A");

  BhProblemSetup::Subjects moved(std::move(subjects));
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved[0], first);
  BhProblemSetup::Subjects target;
  target.append(makeSubject("B", "h2"));
  // The target already holds B, so the move has to replace that Subject rather than append to it.
  target = std::move(moved);
  ASSERT_EQ(target.count(), 1);
  EXPECT_EQ(target[0], first);
  int visited = 0;
  // Iterating yields Subject pointers, and makeSubject enables its Subjects, so the single
  // remaining one adds up to 1.
  for (const Subject* subject : target) visited += subject->ENABLED ? 1 : 0;
  EXPECT_EQ(visited, 1);
}

}  // namespace

}  // namespace bh_problem_setup_test
