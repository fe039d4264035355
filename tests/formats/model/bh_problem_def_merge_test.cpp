/*
 * Problem definition files are written to a temporary directory, read with include resolution on,
 * and the merged result is compared by text, ids, names or error messages. A failed read or write
 * leaves its reasons in the global error chain, innermost cause first, and a test that continues
 * past a failure clears the chain before it looks at messages again. Small builders assemble the
 * file text: an include block, an includer with one body, and a definition that holds nothing but
 * its includes. The last tests skip the files and call the merge and the marker renumbering
 * directly on definitions built in memory.
 */
#include "formats/model/bh_problem_def_merge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/model/bh_model_support.h"
#include "formats/model/bh_problem_def_file.h"
#include "model_test_support.h"
#include "toolkit/core/bt_comp_stream.h"

namespace bh_problem_def_merge_test {

namespace {

using model_test::ChainTest;
using model_test::messages;

const std::string kHeader = "Kel Problem Definition File\nv1.00\n";
// Indexed in the order in which the marker sections stand in a file: real, fix, double,
// artificial. Each string continues the line of its count and ends that line, so a count such as "
// 1" must come directly before it.
const std::string kMarkerComments[] = {
    "    # real markers, marker#, pred type #, weight, body name\n",
    "    # fix markers, ID, weight, body name\n",
    "    # double markers, ID, double ID, weight, body name\n",
    "    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n"};

// A name field: the name left-justified in 20 characters.
std::string field(const std::string& name) { return name + std::string(20 - name.size(), ' '); }

// The extra text is placed inside the braces after the suffix, so it has to consist of whole lines
// that end in a newline. An empty suffix is allowed and leaves the included names as they are.
std::string include(const std::string& path, const std::string& suffix,
                    const std::string& extra = "") {
  return "INCLUDE {\n  FILE_NAME: " + path + "\n  BODY_NAME_SUFFIX: " + suffix + "\n" + extra +
         "}\n";
}

// The includer: six root variables, the pelvis driven by them, one real marker.
std::string pelvisDefinition(const std::string& includes) {
  // The six variables matter to the tests: by default, variable n of the first include becomes 6 +
  // n. The include blocks come after the last marker section.
  return kHeader +
         "  6    # of variables -- var num, description\n"
         "    1    root tx\n    2    root ty\n    3    root tz\n"
         "    4    root rx\n    5    root ry\n    6    root rz\n"
         "  1    # of bodies, body names, parent names, graphics #, type\n"
         " " +
         field("pelvis") + field("ReferenceSystemZero") +
         "       1   0\n"
         "    1   2   3   6   5   4\n   1\n   2\n   3\n   4\n   5\n   6\n"
         "  1" +
         kMarkerComments[0] + "    1   0   1.000    " + field("pelvis") +
         "\n"
         "  0" +
         kMarkerComments[1] + "  0" + kMarkerComments[2] + "  0" + kMarkerComments[3] + includes;
}

std::string written(const BhProblemDef& def) {
  std::ostringstream out;
  def.write(out);
  return out.str();
}

std::vector<std::string> bodyNames(const BhProblemDef& def) {
  std::vector<std::string> names;
  for (const BhPDDBodyMap* body : def.bodies()) names.push_back(body->name.c_str());
  return names;
}

// Works for any element type with an id member, so the tests pass system variables through it as
// well as markers.
template <class Marker>
std::vector<int> ids(const BtArray<Marker*>& markers) {
  std::vector<int> result;
  for (const Marker* marker : markers) result.push_back(marker->id);
  return result;
}

class ProblemDefMergeTest : public ChainTest {
 protected:
  model_test::TempDir dir_;
  // The tests rely on its contents: three variables (shoulder rx, shoulder ry, elbow rx), the
  // bodies upper_arm with id 1 and forearm with id 2, and one real marker on each body.
  const std::string arm_ = model_test::fixture("arm.pdf");

  // Returns the full path, so the result can go straight into an include block or a read call.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir_.path(name);
    nadlet_test::writeFile(path, text);
    return path;
  }
};

// Without a variable offset the arm's variables 1 to 3 become 7 to 9, because the includer already
// has six. The body offset of 10 turns body ids 1 and 2 into 11 and 12.
TEST_F(ProblemDefMergeTest, IncludedVariablesFollowTheIncludersByDefault) {
  const std::string path =
      file("body.pdf", pelvisDefinition(include(arm_, "_l", "  BODY_ID_OFFSET: 10\n")));
  BhProblemDef def;
  ASSERT_TRUE(def.read(path.c_str(), true)) << testing::PrintToString(messages());
  // A resolved include leaves the list, so writing the definition gives one self-contained file
  // without an INCLUDE block.
  EXPECT_EQ(def.includes().count(), 0);

  // The suffix reaches variable descriptions, body names and parents that name an included body,
  // but the parent ReferenceSystemZero stays bare. Mapping entries of 0 also stay 0 instead of
  // becoming 6.
  const std::string expected =
      kHeader +
      "  9    # of variables -- var num, description\n"
      "    1    root tx\n    2    root ty\n    3    root tz\n"
      "    4    root rx\n    5    root ry\n    6    root rz\n"
      "    7    shoulder rx_l\n    8    shoulder ry_l\n    9    elbow rx_l\n"
      "  3    # of bodies, body names, parent names, graphics #, type\n"
      " " +
      field("pelvis") + field("ReferenceSystemZero") +
      "       1   0\n"
      "    1   2   3   6   5   4\n   1\n   2\n   3\n   4\n   5\n   6\n"
      " " +
      field("upper_arm_l") + field("ReferenceSystemZero") +
      "      11   0\n"
      "    1   2   3   6   5   4\n   7\n   8\n   0\n   0\n   0\n   0\n"
      " " +
      field("forearm_l") + field("upper_arm_l") +
      "      12   0\n"
      "    1   2   3   6   5   4\n   9\n   0\n   0\n   0\n   0\n   0\n"
      "  3" +
      kMarkerComments[0] + "    1   0   1.000    " + field("pelvis") +
      "\n"
      "    2   0   1.000    " +
      field("upper_arm_l") +
      "\n"
      "    3   0   1.000    " +
      field("forearm_l") +
      "\n"
      "  0" +
      kMarkerComments[1] + "  0" + kMarkerComments[2] + "  0" + kMarkerComments[3];
  EXPECT_EQ(written(def), expected);
}

// Merging may build a description that the file format cannot hold. The read accepts it, and the
// check comes when the definition is written.
TEST_F(ProblemDefMergeTest, MergedDescriptionTooLongToReadBackIsNotWritten) {
  // With the five characters of "_left" the description grows from 76 to 81 characters, past the
  // limit of 79. The quote in the message stops after 80, which is why it ends in "_lef" and three
  // dots.
  const std::string description(76, 'v');
  const std::string part = file("part.pdf", kHeader +
                                                "  1    # of variables -- var num, description\n"
                                                "    1    " +
                                                description +
                                                "\n"
                                                "  0    # of bodies, body names, parent names, "
                                                "graphics #, type\n"
                                                "  0" +
                                                kMarkerComments[0] + "  0" + kMarkerComments[1] +
                                                "  0" + kMarkerComments[2] + "  0" +
                                                kMarkerComments[3]);
  const std::string path = file("body.pdf", pelvisDefinition(include(part, "_left")));
  BhProblemDef def;
  ASSERT_TRUE(def.read(path.c_str(), true)) << testing::PrintToString(messages());
  ASSERT_EQ(def.sysVars().count(), 7);
  // Index 6 is the first variable after the includer's six, and the message below calls it
  // variable 7 because it counts from 1.
  EXPECT_EQ(def.sysVars()[6]->description, (description + "_left").c_str());

  const std::string merged = dir_.path("merged.pdf");
  EXPECT_FALSE(def.writeFile(merged.c_str()));
  // The description is quoted up to 80 characters.
  EXPECT_EQ(messages(), std::vector<std::string>{"The description of system variable 7 is longer "
                                                 "than 79 characters: \"" +
                                                 description + "_lef...\"."});
  // A refused write must not leave an empty or partial file behind.
  EXPECT_FALSE(std::filesystem::exists(merged));
}

// Using one suffix twice gives two bodies called upper_arm_l and two called forearm_l. Reading
// permits this, but the written file could not tell them apart.
TEST_F(ProblemDefMergeTest, MergedBodiesOfOneNameAreNotWritten) {
  const std::string path =
      file("twice.pdf", pelvisDefinition(include(arm_, "_l") + include(arm_, "_l")));
  BhProblemDef def;
  ASSERT_TRUE(def.read(path.c_str(), true)) << testing::PrintToString(messages());
  // One pelvis plus two bodies from each of the two includes: the duplicates are kept side by
  // side, not fused.
  ASSERT_EQ(def.bodies().count(), 5);

  const std::string merged = dir_.path("merged.pdf");
  EXPECT_FALSE(def.writeFile(merged.c_str()));
  // The exact comparison also shows that only the first clashing name is reported, although
  // forearm_l is duplicated too.
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Multiple bodies would read back as \"upper_arm_l\"."});
  EXPECT_FALSE(std::filesystem::exists(merged));
}

// An explicit variable offset of 0 differs from giving none: the included numbers stay as they are
// and so refer to the includer's variables of the same number.
TEST_F(ProblemDefMergeTest, OffsetZeroSharesTheIncludersVariableNumbers) {
  const std::string path =
      file("shared.pdf", pelvisDefinition(include(arm_, "", "  SYS_VAR_ID_OFFSET: 0\n")));
  BhProblemDef def;
  ASSERT_TRUE(def.read(path.c_str(), true)) << testing::PrintToString(messages());
  // The included variables are still appended as entries of their own, so the ids 1 to 3 occur
  // twice.
  EXPECT_EQ(ids(def.sysVars()), (std::vector<int>{1, 2, 3, 4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(def.sysVars()[6]->description, "shoulder rx");
  // The second mapping of upper_arm still names variable 2; with the default offset it would be 8.
  EXPECT_EQ(def.findBody("upper_arm")->mappings[1].id, 2);
  EXPECT_EQ(def.findBody("upper_arm")->id, 1);  // no body offset given
}

// Includes are merged one after the other, and each starts from the result of the one before. The
// second arm therefore finds nine variables in place, and its variable 1 becomes 10.
TEST_F(ProblemDefMergeTest, TwoIncludesOfOneFileGiveTwoSuffixedCopies) {
  const std::string path =
      file("arms.pdf", pelvisDefinition(include(arm_, "_l") + include(arm_, "_r")));
  BhProblemDef def;
  ASSERT_TRUE(def.read(path.c_str(), true)) << testing::PrintToString(messages());
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"pelvis", "upper_arm_l", "forearm_l",
                                                      "upper_arm_r", "forearm_r"}));
  EXPECT_EQ(def.findBody("upper_arm_r")->parent, "ReferenceSystemZero");
  EXPECT_EQ(def.findBody("forearm_r")->parent, "upper_arm_r");
  EXPECT_EQ(def.findBody("upper_arm_r")->mappings[0].id, 10);  // after 6 + 3 variables
  EXPECT_EQ(def.sysVars().count(), 12);
  EXPECT_EQ(def.sysVars()[11]->description, "elbow rx_r");
  // Each copy of the arm brings markers 1 and 2, so the merge has to renumber them: the pelvis
  // keeps 1, the left arm gets 2 and 3, the right arm 4 and 5.
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(def.realMarkers()[4]->bodyName, "forearm_r");
  EXPECT_TRUE(def.validate());
}

// Numbers run on through the real, fix, double and artificial markers in that order. The pelvis
// marker is 1, then 7 and 9 become 2 and 3, 12 becomes 4, 40 becomes 5, and the artificial pair 30
// and 20 becomes 6 and 7.
TEST_F(ProblemDefMergeTest, MergedMarkersAreNumberedWithoutGaps) {
  // The counts stand here without their trailing comments, which the reader accepts. The ids have
  // gaps, and those of the artificial pair run downwards, so the expected numbers cannot come from
  // sorting or from adding an offset.
  const std::string odd = file(
      "odd.pdf", kHeader + "  0\n  1\n" + " " + field("b") + field("ReferenceSystemZero") +
                     "       1   0\n    1   2   3   6   5   4\n   0\n   0\n   0\n   0\n   0\n   0\n"
                     "  2\n    7   0   1.000    " +
                     field("b") + "\n    9   0   1.000    " + field("b") +
                     "\n  1\n   12   1.000  " + field("b") + "\n" + "  1\n   40  41   1.000    " +
                     field("b") + "\n" + "  1\n   30  20   1.000    " + field("b") + "    " +
                     field("ReferenceSystemZero") + "\n");
  const std::string path = file("top.pdf", pelvisDefinition(include(odd, "_o")));
  BhProblemDef def;
  ASSERT_TRUE(def.read(path.c_str(), true)) << testing::PrintToString(messages());
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ids(def.fixMarkers()), (std::vector<int>{4}));
  EXPECT_EQ(ids(def.doubleMarkers()), (std::vector<int>{5}));
  EXPECT_EQ(def.doubleMarkers()[0]->doubleId, 41);  // the other marker's id is kept
  ASSERT_EQ(def.artificialMarkers().count(), 1);
  EXPECT_EQ(def.artificialMarkers()[0]->id, 6);
  EXPECT_EQ(def.artificialMarkers()[0]->secondId, 7);
  // The second body of an artificial pair takes the suffix even when it is ReferenceSystemZero,
  // unlike the parent of a body.
  EXPECT_EQ(def.artificialMarkers()[0]->secondBodyName, "ReferenceSystemZero_o");
  EXPECT_TRUE(def.markerIdsConsecutive());
}

// The middle file is completed with the arm before it is merged into the outer one, so suffixes
// pile up from the inside out: upper_arm becomes upper_arm_a and then upper_arm_a_m.
TEST_F(ProblemDefMergeTest, NestedIncludesAreMergedFirst) {
  // The six zeros are the counts of variables, bodies and the four marker kinds; whatever this
  // file contributes comes from its include.
  const std::string middle =
      file("middle.pdf", kHeader + "  0\n  0\n  0\n  0\n  0\n  0\n" + include(arm_, "_a"));
  const std::string path = file("outer.pdf", pelvisDefinition(include(middle, "_m")));
  BhProblemDef def;
  ASSERT_TRUE(def.read(path.c_str(), true)) << testing::PrintToString(messages());
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"pelvis", "upper_arm_a_m", "forearm_a_m"}));
  EXPECT_EQ(def.findBody("forearm_a_m")->parent, "upper_arm_a_m");
}

// An include log lists the files read as includes while it is open, nested
// or not, each once in the order first read, never the file read itself;
// logs opened one inside the other both record.
TEST_F(ProblemDefMergeTest, AnIncludeLogListsTheIncludedFilesOnce) {
  const std::string middle =
      file("middle.pdf", kHeader + "  0\n  0\n  0\n  0\n  0\n  0\n" + include(arm_, "_a"));
  // The arm is read twice here, once through the middle file and once directly, which puts the
  // "listed once" rule to work. The middle file is listed ahead of the arm that it includes.
  const std::string path =
      file("outer.pdf", pelvisDefinition(include(middle, "_m") + include(arm_, "_r")));
  using Listed = std::vector<std::pair<std::string, std::string>>;
  // Converts the entries to pairs of standard strings, which can be compared as a whole and
  // printed on failure.
  auto listed = [](const BhIncludeLog& log) {
    Listed files;
    for (const BhIncludeLog::File& f : log.files()) files.emplace_back(f.kind.c_str(), f.path.c_str());
    return files;
  };
  // Stays open across the three reads below, while the inner log covers only the first.
  BhIncludeLog outer;
  {
    BhIncludeLog inner;
    BhProblemDef def;
    ASSERT_TRUE(def.read(path.c_str(), true)) << testing::PrintToString(messages());
    EXPECT_EQ(listed(inner), (Listed{{"problem definition", middle}, {"problem definition", arm_}}));
  }
  BhProblemDef again;
  // Here the middle file is the one being read, and its include of the arm is already listed, so
  // the outer log does not grow.
  ASSERT_TRUE(again.read(middle.c_str(), true)) << testing::PrintToString(messages());
  BhProblemDef withoutIncludes;
  // With include resolution off no included file is opened, so there is nothing to log.
  ASSERT_TRUE(withoutIncludes.read(path.c_str(), false)) << testing::PrintToString(messages());
  EXPECT_EQ(listed(outer), (Listed{{"problem definition", middle}, {"problem definition", arm_}}));
}

// A failed include makes the whole read fail, yet the definition keeps what was read from the
// includer itself: its body, its six variables and the include that is still unresolved.
TEST_F(ProblemDefMergeTest, MissingIncludeLeavesTheIncluderAsRead) {
  const std::string missing = dir_.path("missing.pdf");
  const std::string path = file("body.pdf", pelvisDefinition(include(missing, "_l")));
  BhProblemDef def;
  EXPECT_FALSE(def.read(path.c_str(), true));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"File does not exist.", "Unable to open \"" + missing + "\".",
                                      "Unable to include sub-problem definition data.",
                                      "Unable to read '" + path + "'."}));
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"pelvis"}));
  EXPECT_EQ(def.sysVars().count(), 6);
  EXPECT_EQ(def.includes().count(), 1);
}

// Covers a file that names itself and a cycle through a second file. Without the guard either one
// would recurse until some other limit stopped it.
TEST_F(ProblemDefMergeTest, FilesThatIncludeThemselvesFail) {
  const std::string self = dir_.path("self.pdf");
  nadlet_test::writeFile(self, pelvisDefinition(include(self, "_again")));
  BhProblemDef def;
  EXPECT_FALSE(def.read(self.c_str(), true));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"Problem definition '" + self + "' includes itself.",
                                      "Unable to include sub-problem definition data.",
                                      "Unable to read '" + self + "'."}));

  // Messages accumulate in the chain, so the old ones must go before the first message of the next
  // read can be checked.
  globalErrorChain.clear();
  const std::string first = dir_.path("first.pdf");
  const std::string second = dir_.path("second.pdf");
  nadlet_test::writeFile(first, pelvisDefinition(include(second, "_2")));
  // The way back to the first file is spelled with "./", so comparing path strings would miss the
  // cycle. The guard has to recognize the same file under another spelling, and its message quotes
  // the spelling used in the include.
  nadlet_test::writeFile(second, pelvisDefinition(include(dir_.path("./first.pdf"), "_1")));
  EXPECT_FALSE(def.read(first.c_str(), true));
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().front(),
            "Problem definition '" + dir_.path("./first.pdf") + "' includes itself.");
  EXPECT_EQ(messages().back(), "Unable to read '" + first + "'.");

  // Without include resolution the same file reads and keeps its include.
  globalErrorChain.clear();
  EXPECT_TRUE(def.read(self.c_str(), false));
  EXPECT_EQ(def.includes().count(), 1);
}

// A definition with nothing but its includes.
std::string emptyDefinition(const std::string& includes) {
  // The first two zeros are the counts of variables and bodies. The file adds no data, so the
  // limit tests below depend only on how includes nest, repeat or grow.
  return kHeader + "  0\n  0\n  0" + kMarkerComments[0] + "  0" + kMarkerComments[1] + "  0" +
         kMarkerComments[2] + "  0" + kMarkerComments[3] + includes;
}

// Named pipes of the compressed streams this process has left in /var/tmp.
std::vector<std::string> pipesOfThisProcess() {
  std::vector<std::string> found;
  // The dot keeps a process id from matching the tail of a longer one: ".23" does not match a name
  // ending in ".123".
  const std::string ending = "." + std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/var/tmp")) {
    const std::string name = entry.path().filename().string();
    // The name must start with the prefix and end with this process's id, so pipes of tests
    // running in parallel are ignored. The length check comes first because the subtraction in the
    // comparison would wrap around for a shorter name.
    if (name.rfind("compifstream", 0) == 0 && name.size() > ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

// Only x.pdf.gz exists and it includes x.pdf: the plain name is read through
// the compressed file, so the guard must look at that file.
TEST_F(ProblemDefMergeTest, ACompressedFileThatIncludesItsPlainNameFails) {
  const std::string plain = dir_.path("x.pdf");
  {
    BtCompOFStream out((plain + ".gz").c_str());
    out << emptyDefinition(include(plain, "_again"));
    // Closing before the check makes an error in finishing the compressed file show up here and
    // not as a puzzling read failure.
    out.close();
    ASSERT_FALSE(out.fail());
  }
  BhProblemDef def;
  EXPECT_FALSE(def.read(plain.c_str(), true));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"Problem definition '" + plain + "' includes itself.",
                                      "Unable to include sub-problem definition data.",
                                      "Unable to read '" + plain + "'."}));
  // The read stops while the compressed file is still being read, and even then its named pipe
  // must be gone afterwards.
  EXPECT_EQ(pipesOfThisProcess(), std::vector<std::string>{});
}

// A chain of distinct files: 64 levels of includes read, the 65th fails.
TEST_F(ProblemDefMergeTest, IncludesNestedMoreThan64DeepFail) {
  const auto level = [this](int k) { return dir_.path("level" + std::to_string(k) + ".pdf"); };
  // Level 0 is read directly, so level k is the k-th nested include and level 65 is the first one
  // too deep. Level 65 leads back to level 0, so if the depth limit let it through, the read would
  // still end in the cycle error and fail the message check.
  for (int k = 0; k <= 65; ++k) {
    nadlet_test::writeFile(level(k),
                           emptyDefinition(k < 65 ? include(level(k + 1), "_" + std::to_string(k))
                                                  : include(level(0), "_loop")));
  }
  BhProblemDef def;
  EXPECT_FALSE(def.read(level(0).c_str(), true));
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().front(),
            "Problem definition '" + level(65) + "' is nested more than 64 includes deep.");
  EXPECT_EQ(messages().back(), "Unable to read '" + level(0) + "'.");

  globalErrorChain.clear();
  // Ending the chain at level 64 leaves exactly 64 nested includes, the deepest that is still
  // accepted.
  nadlet_test::writeFile(level(64), emptyDefinition(""));
  EXPECT_TRUE(def.read(level(0).c_str(), true)) << testing::PrintToString(messages());
}

// Each file includes the next one twice: no cycle, but 2^15 - 2 include
// reads. The 10001st fails.
TEST_F(ProblemDefMergeTest, MoreThan10000IncludeReadsFail) {
  // File k is reached 2^k times from the top, so levels 1 to 14 sum to 2^15 - 2 = 32766 include
  // reads. The depth is only 14, so the nesting limit plays no part.
  const auto name = [this](int k) { return dir_.path("fan" + std::to_string(k) + ".pdf"); };
  for (int k = 0; k < 15; ++k) {
    nadlet_test::writeFile(
        name(k), emptyDefinition(k < 14 ? include(name(k + 1), "_a") + include(name(k + 1), "_b")
                                        : ""));
  }
  BhProblemDef def;
  EXPECT_FALSE(def.read(name(0).c_str(), true));
  ASSERT_FALSE(messages().empty());
  // The 10001st read falls on a file of the last level, because an include is followed to its end
  // before the next one starts.
  EXPECT_EQ(messages().front(),
            "Problem definition '" + name(14) + "' exceeds the limit of 10000 include reads.");
  EXPECT_EQ(messages().back(), "Unable to read '" + name(0) + "'.");

  // A second read counts afresh.
  globalErrorChain.clear();
  // Starting at file 3 takes 2 + 4 + ... + 2^11 = 4094 include reads. That fits within 10000 only
  // if the reads of the failed attempt are no longer counted.
  EXPECT_TRUE(def.read(name(3).c_str(), true)) << testing::PrintToString(messages());
}

// The sizes of the included files add up over one read; the include that
// would pass the limit is refused before it is read (a sparse file stands
// for a large one).
TEST_F(ProblemDefMergeTest, IncludedFilesBeyondTheByteLimitFail) {
  const std::string small = dir_.path("small.pdf");
  const std::string large = dir_.path("large.pdf");
  const std::string top = dir_.path("top.pdf");
  const std::string smallOnly = dir_.path("small_only.pdf");
  nadlet_test::writeFile(small, emptyDefinition(""));
  nadlet_test::writeFile(large, "");
  // The large file is exactly as big as the limit, so it is the bytes of the small file before it
  // that push the sum over. The file has to exist before it can be resized, hence the empty write
  // above.
  std::filesystem::resize_file(large, BhIncludeScope::kMaxIncludedBytes);
  // The order matters: the small include is counted first, and the large one is then the include
  // that gets refused and named in the message.
  nadlet_test::writeFile(top, emptyDefinition(include(small, "_a") + include(large, "_b")));
  nadlet_test::writeFile(smallOnly, emptyDefinition(include(small, "_a") + include(small, "_b")));

  BhProblemDef def;
  EXPECT_FALSE(def.read(top.c_str(), true));
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().front(), "Problem definition '" + large +
                                    "' exceeds the limit of 67108864 bytes of included files.");
  EXPECT_EQ(messages().back(), "Unable to read '" + top + "'.");

  // A second read counts afresh.
  globalErrorChain.clear();
  EXPECT_TRUE(def.read(smallOnly.c_str(), true)) << testing::PrintToString(messages());
}

// A compressed include counts the bytes it expands to, as they are read, not
// its size on disk: a file of a few KiB that expands to the whole limit is
// read when it is the only include, and refused part-way (there: within its
// blank lines) after any other.
TEST_F(ProblemDefMergeTest, CompressedIncludesCountTheBytesTheyExpandTo) {
  const std::string text = emptyDefinition("");
  const std::string small = file("small.pdf", text);
  const std::string packed = dir_.path("packed.pdf.gz");
  {
    BtCompOFStream out(packed.c_str());
    // The blank lines stand before the first count, which the reader skips
    // at once.
    const std::size_t blankLines = BhIncludeScope::kMaxIncludedBytes - text.size();
    // Header, blank lines and the rest of the text add up to exactly the byte limit once expanded.
    out << kHeader << std::string(blankLines, '\n') << text.substr(kHeader.size());
    out.close();
    ASSERT_FALSE(out.fail());
  }
  // Shows that the size on disk stays below 1 MiB, so a count based on it would never reach the
  // limit of 64 MiB.
  ASSERT_LT(std::filesystem::file_size(packed), 1u << 20);
  // As the only include it uses up the limit exactly and is accepted, so only going beyond the
  // limit is an error.
  const std::string alone = file("alone.pdf", emptyDefinition(include(packed, "_a")));
  const std::string after =
      file("after.pdf", emptyDefinition(include(small, "_a") + include(packed, "_b")));

  BhProblemDef def;
  EXPECT_TRUE(def.read(alone.c_str(), true)) << testing::PrintToString(messages());
  EXPECT_FALSE(def.read(after.c_str(), true));
  // The second message shows where the reading broke off: the limit cuts the stream inside the
  // blank lines, before the number of system variables is reached.
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Problem definition '" + packed +
                                "' exceeds the limit of 67108864 bytes of included files.",
                            "Unable to read number of system variables.",
                            "Unable to read '" + packed + "'.",
                            "Unable to include sub-problem definition data.",
                            "Unable to read '" + after + "'."}));
  EXPECT_EQ(pipesOfThisProcess(), std::vector<std::string>{});
}

// Global direction markers are numbered after the real markers of both definitions: the reals get
// 1 and 2, and the direction marker changes from 5 to 3 while its extra value stays 77.
TEST_F(ProblemDefMergeTest, MergeCarriesGlobalDirectionMarkersAfterTheRealOnes) {
  BhProblemDef base;
  base.addBody("a", "ReferenceSystemZero", 1);
  base.appendRealMarker(BhPDDRealMarker(1, 0, 1.0f, "a"));
  base.appendGlobalDirectionMarker(BhPDDGlobalDirectionMarker{5, 77, "a"});
  BhProblemDef included;
  // The parent "a" is not a body of the included definition, but it still gets the suffix and
  // becomes "a_x", so the suffix does not depend on finding the parent there.
  included.addBody("b", "a", 2);
  included.appendRealMarker(BhPDDRealMarker(1, 0, 1.0f, "b"));
  BhProblemDef merged;
  // The 3 is the body id offset, which moves body b from id 2 to 5.
  merged.mergeInclude(base, included, "", "_x", 3, -1);
  EXPECT_EQ(ids(merged.realMarkers()), (std::vector<int>{1, 2}));
  ASSERT_EQ(merged.globalDirectionMarkers().count(), 1);
  EXPECT_EQ(merged.globalDirectionMarkers()[0]->id, 3);
  EXPECT_EQ(merged.globalDirectionMarkers()[0]->extra, 77u);
  EXPECT_EQ(merged.bodies()[1]->name, "b_x");
  EXPECT_EQ(merged.bodies()[1]->parent, "a_x");
  EXPECT_EQ(merged.bodies()[1]->id, 5);
}

// A variable number can occur in a direct mapping, in the terms of a combination, in the type
// variables of a body and in the variable list. With an offset of 5, variable 1 has to become 6 in
// each of these places.
TEST_F(ProblemDefMergeTest, MergeShiftsEveryVariableReference) {
  BhProblemDef base;
  BtDArray<BhPDDSysVar> vars;
  vars.append(BhPDDSysVar{1, "x"});
  base.appendSysVars(vars);
  // The copy gives the included definition a variable 1 of its own, which the references below
  // use.
  BhProblemDef included = base;
  BhPDDBodyMap& body = included.addBody("b", "ReferenceSystemZero", 1);
  body.type = 3;
  body.typeOneVar = 1;
  body.setDirectMapping(0, 1);
  BhVarMapping combination;
  // A negative id marks no single variable here; the variables are in the terms. The merge must
  // leave -2 and the constant alone and shift only the variable in the term, not its coefficient.
  combination.id = -2;
  combination.constant = 2.5f;
  combination.appendTerm(1, 4.0f);
  body.setMapping(1, combination);
  BhProblemDef merged;
  merged.mergeInclude(base, included, "", "_s", 0, 5);
  const BhPDDBodyMap& shifted = *merged.findBody("b_s");
  EXPECT_EQ(shifted.mappings[0].id, 6);
  EXPECT_EQ(shifted.mappings[1].id, -2);
  EXPECT_EQ(shifted.mappings[1].constant, 2.5f);
  shifted.mappings[1].terms.forEach([](const BhVarMapping::Term& term) {
    EXPECT_EQ(term.sysVar, 6);
    EXPECT_EQ(term.coefficient, 4.0f);
  });
  EXPECT_EQ(shifted.typeOneVar, 6);
  EXPECT_EQ(shifted.typeTwoVar, 0);  // 0 stays 0
  // The includer's variable keeps its number 1; only the included copy moves to 6.
  EXPECT_EQ(ids(merged.sysVars()), (std::vector<int>{1, 6}));
  EXPECT_EQ(merged.sysVars()[1]->description, "x_s");
}

// The order is real, global direction, fix and then the artificial pair with its first id before
// its second. So 4 becomes 1, 2 stays 2, 7 becomes 3, 9 becomes 4 and 1 becomes 5.
TEST_F(ProblemDefMergeTest, RenumberingMapFollowsTheNumberingOrder) {
  BhProblemDef def;
  def.appendRealMarker(BhPDDRealMarker(4, 0, 1.0f, "a"));
  def.appendGlobalDirectionMarker(BhPDDGlobalDirectionMarker{2, 0, "a"});
  BhOwnedArray<BhPDDFixMarker> fix;
  fix.appendCopy(BhPDDFixMarker(7, 1.0f, "a"));
  def.setFixMarkers(fix);
  def.appendArtificialMarker(BhPDDArtificialMarker(9, 1, 1.0f, "a", "a"));
  BtDArray<int> map;
  buildMarkerRenumbering(def, map);
  // Entry i holds the new number for old id i + 1, and 0 stands for an id that no marker uses. The
  // largest id, 9, sets the length of the map.
  EXPECT_EQ(model_test::toVector(map), (std::vector<int>{5, 2, 0, 1, 0, 0, 3, 0, 4}));
  // Applying the map to a copy leaves the original ids in place for the one-step renumbering
  // further down. The extra marker is added after the map was built, and the numbers checked below
  // do not change because of it.
  BhProblemDef viaMap = def;
  viaMap.appendGlobalDirectionMarker(BhPDDGlobalDirectionMarker{2, 0, "a"});
  renumberMarkers(viaMap, map);
  EXPECT_EQ(ids(viaMap.realMarkers()), (std::vector<int>{1}));
  EXPECT_EQ(ids(viaMap.fixMarkers()), (std::vector<int>{3}));
  EXPECT_EQ(viaMap.artificialMarkers()[0]->id, 4);
  EXPECT_EQ(viaMap.artificialMarkers()[0]->secondId, 5);

  // Renumbering in one call must give the same numbers as building the map and applying it.
  markerRenumbering(def);
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{1}));
  EXPECT_EQ(ids(def.globalDirectionMarkers()), (std::vector<int>{2}));
  EXPECT_EQ(ids(def.fixMarkers()), (std::vector<int>{3}));
  EXPECT_EQ(def.artificialMarkers()[0]->secondId, 5);
}

TEST_F(ProblemDefMergeTest, RenumberingSkipsIdsBelowOneAndNeedsNoTableOfTheLargestId) {
  BhProblemDef def;
  // A map with one entry per possible id, like the one in the previous test, would need over two
  // billion entries for this marker, so the one-call renumbering has to manage without it.
  def.appendRealMarker(BhPDDRealMarker(std::numeric_limits<int>::max(), 0, 1.0f, "a"));
  def.appendRealMarker(BhPDDRealMarker(0, 0, 1.0f, "a"));
  def.appendRealMarker(BhPDDRealMarker(-5, 0, 1.0f, "a"));
  markerRenumbering(def);
  // The ids 0 and -5 are neither changed nor counted, so the one valid marker gets number 1.
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{1, 0, -5}));
}

}  // namespace

}  // namespace bh_problem_def_merge_test
