/*
 * Checks how project text becomes a BhProject and which messages a failing read leaves behind.
 * Tests read a file by path, pass a body to readText, which goes on to readStream, or call the
 * functions for the magic line, version line, identifier and entry type directly. A read takes the
 * magic line, then the version line, then the entries, and a failure shows as a false result plus
 * messages running from the inner cause to the outer one. Those messages gather in one shared
 * chain that takeMessages empties, so they have to be taken before the next read adds its own.
 */
#include "formats/project/bh_project_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "formats/project/bh_project.h"
#include "project_test_support.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_text_position.h"

namespace bh_project_reader_test {

namespace {

using project_test::dataPath;
using project_test::MapEnv;
using project_test::takeMessages;
using project_test::TempDir;
using project_test::text;

// Adds nothing to the base fixture; the separate type gives these tests a suite name of their own.
class ProjectReaderTest : public project_test::ProjectTest {};

using Messages = std::vector<std::string>;

// Reads a whole project text from a stream with an empty environment.
bool readText(BhProject& project, const std::string& body, std::ostream& errors = std::cerr) {
  MapEnv env;
  std::istringstream in("Kel Project File\nv3.00\n" + body);
  return project.readStream(in, env, errors);
}

// The last message tells how far the read got. A fault in the magic or version line ends with
// "Error reading" and the path, while a fault in an entry ends with "Unable to parse project
// entry." A fault inside a block adds the section between the two, as in pose_frame_zero.prj: the
// bad FRAME, then the POSE section, then the entry.
TEST_F(ProjectReaderTest, ErrorsFromSmallFixtures) {
  struct Case {
    const char* file;
    Messages messages;  // "<path>" stands for the fixture's path
  };
  const Case cases[] = {
      {"empty.prj", {"E: Not a project file.", "E: Error reading <path>."}},
      {"bad_magic.prj", {"E: Not a project file.", "E: Error reading <path>."}},
      {"version_without_minor.prj",
       {"E: KelProject file is corrupted.", "E: Error reading <path>."}},
      {"version_3_1.prj", {"E: Incompatible project file.", "E: Error reading <path>."}},
      {"invalid_identifier.prj", {"E: Invalid identifier.", "E: Unable to parse project entry."}},
      {"colon_missing.prj",
       {"E: Colon missing after entry 'RAW_DATA'.", "E: Unable to parse project entry."}},
      {"brace_missing.prj",
       {"E: Open curly brace missing after entry 'POSE'.", "E: Unable to parse project entry."}},
      {"missing_colon_or_brace.prj",
       {"E: Missing ':' or '{' after tag.", "E: Unable to parse project entry."}},
      {"unterminated_block.prj",
       {"E: Unexpected end of file encountered while reading value for identifier 'NOTES'.",
        "E: Unable to parse project entry."}},
      {"unterminated_unknown_block.prj",
       {"E: Unexpected end of file encountered while reading value for identifier "
        "'MY_BLOCK'.",
        "E: Unable to parse project entry."}},
      {"pose_frame_zero.prj",
       {"E: Invalid FRAME", "E: Unable to read POSE section.",
        "E: Unable to parse project entry."}},
      {"gamma_zero.prj",
       {"E: Invalid value for IMAGE_DISPLAY_GAMMA.", "E: Unable to parse project entry."}},
      {"frame_range_unquoted.prj",
       {"E: '\"' expected.", "E: Error reading NAME.", "E: Unable to read FRAME_RANGE section.",
        "E: Unable to parse project entry."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dataPath(c.file);
    Messages expected = c.messages;
    for (std::string& message : expected) {
      const std::size_t at = message.find("<path>");
      // The 6 is the length of "<path>". One replacement is enough here, since no message in the
      // table holds the placeholder twice.
      if (at != std::string::npos) message.replace(at, 6, path);
    }
    BhProject project;
    EXPECT_FALSE(project.read(path.c_str()));
    EXPECT_EQ(takeMessages(), expected);
  }
}

// A line beyond the bound, at the end of the file without a line feed, in a
// block, or as the magic line, ends the read naming the file and the line;
// an identifier of the file is quoted up to 80 characters.
TEST_F(ProjectReaderTest, LinesBeyondTheBoundEndTheRead) {
  // One character over the bound is the smallest line that must fail. The expected messages spell
  // the bound out as 1048576, so changing the constant means changing these texts too.
  const std::string beyond(kBtMaxLineLength + 1, 'n');
  const std::string header = "Kel Project File\nv3.00\n";
  // The block opened under this name is not closed, which makes the reader quote the name in its
  // error: the first 80 of the 100 characters, followed by "...".
  const std::string name(100, 'B');
  struct Case {
    const char* name;
    std::string text;
    Messages messages;  // "<path>" stands for the file's path
  };
  const Case cases[] = {
      {"last line without a line feed", header + "NUM_CAMERAS: 6\n" + beyond,
       {"E: Line 4 of '<path>' is longer than 1048576 characters.",
        "E: Unable to parse project entry."}},
      {"block line", header + "NOTES {\n  a\n" + beyond + "\n}\n",
       {"E: Line 5 of '<path>' is longer than 1048576 characters.",
        "E: Unable to parse project entry."}},
      {"magic line", beyond + "\nv3.00\n",
       {"E: Line 1 of '<path>' is longer than 1048576 characters.",
        "E: Error reading <path>."}},
      {"long identifier", header + name + " {\n",
       {"E: Unexpected end of file encountered while reading value for identifier '" +
            name.substr(0, 80) + "...'.",
        "E: Unable to parse project entry."}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file name, so the file has to be written right before its own read.
    const std::string path = dir.make("long.prj", c.text);
    Messages expected = c.messages;
    for (std::string& message : expected) {
      // Repeats until no placeholder is left. It ends because the temporary path does not itself
      // contain "<path>"; a path that did would be found again after each replacement.
      for (std::size_t at; (at = message.find("<path>")) != std::string::npos;) {
        message.replace(at, 6, path);
      }
    }
    BhProject project;
    EXPECT_FALSE(project.read(path.c_str()));
    EXPECT_EQ(takeMessages(), expected);
  }
}

// A failed read does not roll the project back. NUM_CAMERAS was read before the bad gamma and
// stays 6, while the rejected gamma leaves the default 2.0 in place, so a caller that sees false
// still holds a partly filled project.
TEST_F(ProjectReaderTest, EntriesBeforeTheFailingOneStay) {
  BhProject project;
  EXPECT_FALSE(project.read(dataPath("gamma_zero.prj").c_str()));
  // Empties the chain; ErrorsFromSmallFixtures checks the text of these messages.
  takeMessages();
  EXPECT_EQ(project.NUM_CAMERAS, 6);
  EXPECT_EQ(project.IMAGE_DISPLAY_GAMMA, 2.0f);
  EXPECT_EQ(project.FLOOR_Y, 0.0f);
}

// A file that cannot be opened gives a single message, without the "Error reading" line that
// follows a bad header.
TEST_F(ProjectReaderTest, MissingFileCannotBeOpened) {
  BhProject project;
  EXPECT_FALSE(project.read("/nonexistent/dir/take.prj"));
  EXPECT_EQ(takeMessages(), Messages{"E: Unable to open file '/nonexistent/dir/take.prj'."});
}

TEST_F(ProjectReaderTest, VersionLines) {
  struct Case {
    const char* line;
    const char* error;  // null: accepted
  };
  // The line must start with 'v' and hold a major number, a period and a minor number; otherwise
  // it counts as corrupted. Blanks after the 'v' or the period and text after the minor number do
  // no harm, and the minor is compared as a number, so "v3.0" equals "v3.00". A well-formed
  // version other than 3.0 is incompatible, and so is a major number too large for an integer.
  const Case cases[] = {
      {"v3.00", nullptr},
      {"v3.0", nullptr},
      {"v3.00 written by hand", nullptr},
      {"v 3. 00", nullptr},
      {"v3.1", "Incompatible project file."},
      {"v2.00", "Incompatible project file."},
      {"v4.00", "Incompatible project file."},
      {"v99999999999999999999.0", "Incompatible project file."},
      {"3.00", "KelProject file is corrupted."},
      {" v3.00", "KelProject file is corrupted."},
      {"v3", "KelProject file is corrupted."},
      {"v3.", "KelProject file is corrupted."},
      {"vx.00", "KelProject file is corrupted."},
      {"", "KelProject file is corrupted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    BtStr line(c.line);
    EXPECT_EQ(checkProjectVersion(line), c.error == nullptr);
    EXPECT_EQ(takeMessages(),
              c.error == nullptr ? Messages{} : Messages{std::string("E: ") + c.error});
  }
  // A default-constructed string is null, unlike the "" at the end of the table; both must be
  // reported as corrupted.
  BtStr missing;
  EXPECT_FALSE(checkProjectVersion(missing));
  EXPECT_EQ(takeMessages(), Messages{"E: KelProject file is corrupted."});
}

// Blanks and tabs after the magic text are accepted. A blank before it, further words after it or
// a different case are not.
TEST_F(ProjectReaderTest, MagicLine) {
  for (const char* line : {"Kel Project File", "Kel Project File   ", "Kel Project File\t"}) {
    BtStr magic(line);
    EXPECT_TRUE(checkProjectMagic(magic)) << line;
  }
  for (const char* line : {"Kel Project File v3", " Kel Project File", "kel project file"}) {
    BtStr magic(line);
    EXPECT_FALSE(checkProjectMagic(magic)) << line;
  }
  // Exactly three messages, one for each rejected line, also shows that the accepted lines added
  // none.
  EXPECT_EQ(takeMessages(), Messages(3, "E: Not a project file."));
}

TEST_F(ProjectReaderTest, NamesMatchWithoutCaseAndLegacyNamesAreSynonyms) {
  BhProject project;
  // FIELDS_PER_SEC and Frames_Per_Sec fill the same field, so the later 120 replaces the 60. The
  // name "mapping" ends up in GLOB_IDS.
  ASSERT_TRUE(readText(project,
                       "raw_data: /captures/take.raw\n"
                       "FIELDS_PER_SEC: 60\n"
                       "Frames_Per_Sec: 120\n"
                       "mapping: /captures/take.gid\n"));
  EXPECT_EQ(text(project.RAW_DATA), "/captures/take.raw");
  EXPECT_EQ(project.FRAMES_PER_SEC, 120);
  EXPECT_EQ(text(project.GLOB_IDS), "/captures/take.gid");
}

// Entries the reader does not know go into the properties instead of failing the read. Tag values
// lose the blanks around them, whereas block bodies keep their indentation and nested braces as
// written.
TEST_F(ProjectReaderTest, UnrecognisedEntriesAreKeptInOrder) {
  BhProject project;
  ASSERT_TRUE(readText(project,
                       "MY_TAG: hello\n"
                       "MY_TAG:   second  \n"
                       "MY_BLOCK {\n  A: 1\n    B {\n    }\n}\n"
                       "EMPTY_TAG:\n"
                       "EMPTY_BLOCK {\n}\n"
                       "TAKE_20240115: take\n"));
  EXPECT_EQ(takeMessages(), Messages{});
  // The lookup name is the entry name followed by its occurrence counted from 1, so "MY_TAG2" is
  // the second MY_TAG.
  EXPECT_EQ(text(project.property("MY_TAG1")), "hello");
  EXPECT_EQ(text(project.property("MY_TAG2")), "second");
  EXPECT_EQ(text(project.property("MY_BLOCK1")), "  A: 1\n    B {\n    }\n");
  // The lookup returns empty text, but the list below has no EMPTY_TAG or EMPTY_BLOCK: unknown
  // entries without a value are not stored.
  EXPECT_EQ(text(project.property("EMPTY_TAG1")), "");
  std::vector<std::string> kept;
  for (const BtTagTree& node : project.properties.children()) {
    kept.push_back(text(node.name()) + "=" + text(node.value()));
  }
  EXPECT_EQ(kept,
            (std::vector<std::string>{"MY_TAG=hello", "MY_TAG=second",
                                      "MY_BLOCK=  A: 1\n    B {\n    }\n", "TAKE_20240115=take"}));
}

// Occurrence numbers belong to the lookup, not to the stored name. A name such as TAKE_20240115
// must therefore not be split into a name and a number when it is stored or counted.
TEST_F(ProjectReaderTest, NameEndingInDigitsIsKeptIntact) {
  BhProject project;
  ASSERT_TRUE(project.read(dataPath("unknown_entries.prj").c_str()));
  EXPECT_EQ(takeMessages(), Messages{});
  ASSERT_EQ(project.properties.children().size(), 6u);
  EXPECT_EQ(text(project.properties.children()[0].name()), "TAKE_20240115");
  EXPECT_EQ(text(project.properties.children()[2].value()), "second take");
  EXPECT_EQ(project.properties.count("TAKE_20240115"), 2);
  EXPECT_EQ(project.properties.count("CAM2"), 2);
}

TEST_F(ProjectReaderTest, BlockBodies) {
  struct Case {
    const char* what;
    const char* body;   // after "NOTES {\n"
    const char* notes;  // NOTES as read
    const char* next;   // the entry after the block must still be read
  };
  // Braces are counted by line, and the line that closes the block is not part of the value. In
  // the one-line case "A { }" raises the depth to 2 despite its closing brace, the next "}" lowers
  // it to 1 and is kept, and the one after that closes NOTES. A brace after '#' does not count,
  // and a line starting with *END* closes the block at whatever depth it stands.
  const Case cases[] = {
      {"nested section kept", "SECTION {\n  A: 1\n}\n}\nNUM_CAMERAS: 2\n", "SECTION {\n  A: 1\n}\n",
       "2"},
      {"*END* at depth", "SECTION {\n*END* rest ignored\nNUM_CAMERAS: 2\n", "SECTION {\n", "2"},
      {"brace after comment", "# {\n}\nNUM_CAMERAS: 2\n", "# {\n", "2"},
      {"opening and closing on one line", "A { }\n}\n}\nNUM_CAMERAS: 2\n", "A { }\n}\n", "2"},
      {"closing brace with blanks", "text\n   }   \nNUM_CAMERAS: 2\n", "text\n", "2"},
      {"empty body", "}\nNUM_CAMERAS: 2\n", "", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BhProject project;
    ASSERT_TRUE(readText(project, std::string("NOTES {\n") + c.body));
    EXPECT_EQ(text(project.NOTES), c.notes);
    // NUM_CAMERAS follows the block directly, so a closing line taken too early or too late would
    // show up here.
    EXPECT_EQ(std::to_string(project.NUM_CAMERAS), c.next);
  }
}

TEST_F(ProjectReaderTest, LastLineWithoutLineFeedIsReadLikeAnyOther) {
  BhProject project;
  ASSERT_TRUE(readText(project, "NUM_CAMERAS: 4\nBODY_DEF: /m/anna.bdf"));
  EXPECT_EQ(project.NUM_CAMERAS, 4);
  EXPECT_EQ(text(project.BODY_DEF), "/m/anna.bdf");

  // A block whose closing line ends the data.
  ASSERT_TRUE(readText(project, "NOTES {\na note\n}"));
  EXPECT_EQ(text(project.NOTES), "a note\n");

  // The last line is parsed, so its faults are reported.
  globalErrorChain.clear();
  // The first word passes as an identifier, so the fault reported is the missing separator after
  // it, not an invalid identifier.
  EXPECT_FALSE(readText(project, "NUM_CAMERAS: 4\nnot even an entry"));
  EXPECT_EQ(takeMessages(), (Messages{"E: Missing ':' or '{' after tag.",
                                      "E: Unable to parse project entry."}));
  EXPECT_FALSE(readText(project, "NOTES {\na note"));
  EXPECT_EQ(takeMessages(),
            (Messages{"E: Unexpected end of file encountered while reading value for identifier "
                      "'NOTES'.",
                      "E: Unable to parse project entry."}));
}

// The presence of PROJECT_IS_TEMPORARY is what counts: "no" and an empty value have the same
// effect as "yes". Such a project is read normally but keeps no file name.
TEST_F(ProjectReaderTest, TemporaryProjectHasNoFileName) {
  TempDir dir;
  for (const char* value : {"yes", "no", ""}) {
    const std::string path = dir.make(
        "temp.prj", std::string("Kel Project File\nv3.00\nPROJECT_IS_TEMPORARY: ") + value + "\n");
    BhProject project;
    ASSERT_TRUE(project.read(path.c_str()));
    EXPECT_TRUE(project.fileName.isNull()) << value;
  }
  // Without the entry, the project takes the path it was read from and the modification time of
  // that file.
  const std::string path = dir.make("kept.prj", "Kel Project File\nv3.00\n");
  BhProject project;
  ASSERT_TRUE(project.read(path.c_str()));
  EXPECT_EQ(text(project.fileName), path);
  EXPECT_EQ(project.modificationTime,
            static_cast<std::uint64_t>(BtFileModTime(path.c_str(), false)));
  // Filling the fields during a read must not leave the project marked as changed.
  EXPECT_TRUE(project.changes.isNull());
}

// Weights come out of the reader in one form: a value without a linear scale is squared, so 0.5 is
// stored as 0.5 * 0.5 = 0.25, and with a linear scale it stays 0.5.
TEST_F(ProjectReaderTest, GuideWeightsAreSquaredUnlessTheFileSaysLinear) {
  const std::string curve =
      "GUIDE_WEIGHT_FCURVE {\n  SYS_VAR_DESCRIPTION: \"knee\"\n"
      "  KEY {\n    FRAME_ID: 1\n    VALUE: 0.5\n  }\n"
      "  KEY {\n    FRAME_ID: 2\n    VALUE: 0\n  }\n}\n";
  struct Case {
    std::string body;
    float value;
    Messages messages;
  };
  // The fourth case puts the scale after the curve and still gets 0.5, so the choice cannot be
  // settled while the curve is being read. "Linear" with a capital is reported as unknown, yet the
  // weight is left unsquared.
  const Case cases[] = {
      {curve, 0.25f, {}},
      {"GUIDE_WEIGHT_SCALE: quadratic\n" + curve, 0.25f, {}},
      {"GUIDE_WEIGHT_SCALE: linear\n" + curve, 0.5f, {}},
      {curve + "GUIDE_WEIGHT_SCALE: linear\n", 0.5f, {}},
      {"GUIDE_WEIGHT_SCALE: Linear\n" + curve,
       0.5f,
       {"W: Unknown value for GUIDE_WEIGHT_SCALE: Linear"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    BhProject project;
    ASSERT_TRUE(readText(project, c.body));
    EXPECT_EQ(takeMessages(), c.messages);
    ASSERT_EQ(project.GUIDE_WEIGHT_FCURVE.count(), 1);
    ASSERT_EQ(project.GUIDE_WEIGHT_FCURVE[0].keys.count(), 2);
    EXPECT_EQ(project.GUIDE_WEIGHT_FCURVE[0].keys[0].VALUE, c.value);
    // Zero is its own square, so this key reads the same under both scales; the first key tells
    // the cases apart.
    EXPECT_EQ(project.GUIDE_WEIGHT_FCURVE[0].keys[1].VALUE, 0.0f);
  }
}

// A second read into the same project puts the entries back to their defaults but adds to the
// properties, so MY_TAG from the first read becomes occurrence 1 and the new one occurrence 2.
TEST_F(ProjectReaderTest, ReadingResetsEntriesButKeepsProperties) {
  BhProject project;
  ASSERT_TRUE(readText(project, "NUM_CAMERAS: 4\nMY_TAG: a\nPOSE {\nNAME: p\nFRAME: 2\n}\n"));
  // Gives the second read both a value away from its default of 2 and a noted change to reset.
  project.setMinVisibility(5);
  ASSERT_TRUE(readText(project, "MY_TAG: b\n"));
  EXPECT_EQ(project.NUM_CAMERAS, -1);
  EXPECT_EQ(project.MIN_VISIBILITY, 2);
  EXPECT_TRUE(project.POSE.isEmpty());
  EXPECT_TRUE(project.changes.isNull());
  EXPECT_EQ(text(project.property("MY_TAG1")), "a");
  EXPECT_EQ(text(project.property("MY_TAG2")), "b");
}

// What a repeat does depends on the entry. NUM_CAMERAS takes the last value, POSE and
// TEMPORARY_FILE gain an element each time, and PROBLEM_TYPE drops a PROBLEM_DEF read before it.
TEST_F(ProjectReaderTest, RepeatedEntriesKeepTheLastValueOrGainElements) {
  BhProject project;
  ASSERT_TRUE(readText(project,
                       "PROBLEM_DEF: /a.pdf\nPROBLEM_TYPE: walk\n"
                       "NUM_CAMERAS: 4\nNUM_CAMERAS: 6\n"
                       "POSE {\nNAME: a\nFRAME: 1\n}\nPOSE {\nNAME: b\nFRAME: 2\n}\n"
                       "TEMPORARY_FILE: /t1\nTEMPORARY_FILE: /t2\n"));
  EXPECT_TRUE(project.PROBLEM_DEF.isNull());
  EXPECT_EQ(text(project.PROBLEM_TYPE), "walk");
  EXPECT_EQ(project.NUM_CAMERAS, 6);
  EXPECT_EQ(project.POSE.count(), 2);
  EXPECT_EQ(project.TEMPORARY_FILE.count(), 2);
}

TEST_F(ProjectReaderTest, ReaderEnvironmentExpandsItsEntries) {
  // The variable gets different values in the process and in the reader's environment, so the
  // prefix of a stored path shows which of the two was used.
  project_test::ScopedProcessEnv process("NADLET_TEST_ROOT", "/process/");
  MapEnv env(std::map<std::string, std::string>{{"NADLET_TEST_ROOT", "/reader/"}});
  BhProject project;
  std::istringstream in(
      "Kel Project File\nv3.00\n"
      "RAW_DATA: $NADLET_TEST_ROOT/take.raw.gz\n"
      "PROBLEM_SPEC: $NADLET_TEST_ROOT/walk.psp\n"
      "FIRST_FRAME_TC: $NADLET_TEST_ROOT\n"
      "TEMPORARY_FILE: $NADLET_TEST_ROOT/t\n");
  ASSERT_TRUE(project.readStream(in, env, std::cerr));
  // "/reader/" followed by "/take.raw.gz" is stored with a single slash and without the ".gz".
  // PROBLEM_SPEC is expanded from the process environment instead, and FIRST_FRAME_TC is kept as
  // written because it is not expanded.
  EXPECT_EQ(text(project.RAW_DATA), "/reader/take.raw");
  EXPECT_EQ(text(project.PROBLEM_SPEC), "/process/walk.psp");
  EXPECT_EQ(text(project.FIRST_FRAME_TC), "$NADLET_TEST_ROOT");
  EXPECT_EQ(text(project.TEMPORARY_FILE[0]), "/reader/t");
}

TEST_F(ProjectReaderTest, IdentifiersAndEntryTypes) {
  BtStr line("  _Raw9: x");
  EXPECT_EQ(text(parseIdentifier(line)), "_Raw9");
  // The identifier and the blanks before it are removed from the line, which leaves the separator
  // for findEntryType.
  EXPECT_EQ(text(line), ": x");
  BtStr digit("9abc: x");
  EXPECT_TRUE(parseIdentifier(digit).isNull());
  EXPECT_EQ(takeMessages(), Messages{"E: Invalid identifier."});

  BtDArray<bool> seen;
  // On success the text passed in is cut down to the value: the colon and the blanks around it are
  // gone.
  BtStr rest(" :   /x.raw");
  const EntryTypeLookupRec_t* row = findEntryType("RAW_DATA", rest, seen);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->entryType, kEntryRawData);
  EXPECT_EQ(text(rest), "/x.raw");
  BtStr unknown(": x");
  // A null row has two meanings, and the messages tell them apart. An unknown name gives null
  // silently, so that the entry can be kept as a property, while a known name without its colon
  // gives null and an error quoting the name as the file spelled it.
  EXPECT_EQ(findEntryType("NOT_AN_ENTRY", unknown, seen), nullptr);
  EXPECT_EQ(takeMessages(), Messages{});
  BtStr empty("");
  EXPECT_EQ(findEntryType("raw_data", empty, seen), nullptr);
  EXPECT_EQ(takeMessages(), Messages{"E: Colon missing after entry 'raw_data'."});
}

// A stream has no path, so the "Error reading" message that read adds for the same fault is
// absent.
TEST_F(ProjectReaderTest, ReadStreamReportsHeaderWithoutPath) {
  BhProject project;
  std::istringstream in("Kel Project File\nv2.00\n");
  EXPECT_FALSE(project.readStream(in));
  EXPECT_EQ(takeMessages(), Messages{"E: Incompatible project file."});
}

}  // namespace

}  // namespace bh_project_reader_test
