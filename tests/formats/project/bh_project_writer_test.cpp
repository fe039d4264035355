/*
 * Checks the text that BhProject writes, byte for byte, and what its save and removal calls do to
 * real files. The text tests fill a project by reading or by setting fields, turn it into a string
 * with written() and compare that with header() plus the expected lines; several then read the
 * string back to show that nothing was lost. The file tests work in a TempDir of their own and
 * look at the disk afterwards. Messages gather in the one global chain, which takeMessages() both
 * returns and empties, so a second call sees only what came after the first.
 */
#include "formats/project/bh_project_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "formats/project/bh_project.h"
#include "project_test_support.h"
#include "toolkit/core/bt_env.h"

namespace bh_project_writer_test {

namespace {

using project_test::dataPath;
using project_test::readFile;
using project_test::takeMessages;
using project_test::TempDir;

// The base class clears the global message chain before and after each test, so the messages a
// test compares are its own.
class ProjectWriterTest : public project_test::ProjectTest {};

// Uses EXPECT, not ASSERT, because an ASSERT can only stand in a function returning void. After a
// failed write the partial text is still returned and compared.
std::string written(const BhProject& project) {
  std::ostringstream out;
  EXPECT_TRUE(project.write(out));
  return out.str();
}

// The header and the padded entry line of a new project.
std::string header() { return "Kel Project File\nv3.00\n"; }

// Covers known entries and names the reader does not know: both must come back in the same order,
// spelling and padding.
TEST_F(ProjectWriterTest, FileReadAndWrittenBackIsByteIdentical) {
  for (const char* name : {"full.prj", "unknown_entries.prj"}) {
    SCOPED_TRACE(name);
    BhProject project;
    ASSERT_TRUE(project.read(dataPath(name).c_str()));
    // Reading must be silent. The call also empties the chain, so messages from one file cannot
    // show up under the next.
    EXPECT_EQ(takeMessages(), std::vector<std::string>{});
    EXPECT_EQ(written(project), readFile(dataPath(name)));
  }
}

// Reading maps old names to the current fields and writing knows only the current names, so input
// and expected output are two separate data files.
TEST_F(ProjectWriterTest, LegacyNamesAreWrittenUnderCurrentNames) {
  BhProject project;
  ASSERT_TRUE(project.read(dataPath("legacy_names.prj").c_str()));
  EXPECT_EQ(written(project), readFile(dataPath("legacy_names_written.prj")));
}

TEST_F(ProjectWriterTest, NewProjectWritesOnlyTheHeader) {
  EXPECT_EQ(written(BhProject()), header());
}

// The width counts the name, its colon and the blanks. RAW_DATA: has 9 characters and gets 26
// blanks; the 33 characters of IDENTIFIED_POINT_COLOR_OVERRIDES: leave room for 2.
TEST_F(ProjectWriterTest, SingleLineEntriesArePaddedToColumn35) {
  EXPECT_EQ(labelWidth(), 35);
  EXPECT_EQ(project_test::text(entryLabel(kEntryRawData)), "RAW_DATA:                          ");
  EXPECT_EQ(project_test::text(entryLabel(kEntryIdPointColorOverrides)),
            "IDENTIFIED_POINT_COLOR_OVERRIDES:  ");
}

TEST_F(ProjectWriterTest, DefaultsAreLeftOutAndOtherValuesWritten) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; one with a
    // capture would not convert.
    void (*change)(BhProject&);
    const char* line;  // "" when nothing is written
  };
  // Floats carry six significant digits, so 1.23456789 becomes 1.23457 and 12345678 becomes
  // 1.23457e+07. MARKER_RADIUS is written even at 0 once it has been set. NOTES always puts a line
  // feed before the closing brace, so an empty but non-null text gives one blank line, while the
  // untouched NOTES of a new project gives no block at all.
  const Case cases[] = {
      {"NUM_CAMERAS -1", [](BhProject& p) { p.NUM_CAMERAS = -1; }, ""},
      {"NUM_CAMERAS 0", [](BhProject& p) { p.NUM_CAMERAS = 0; },
       "NUM_CAMERAS:                       0\n"},
      {"MAX_POINT_ERROR 0.4", [](BhProject& p) { p.MAX_POINT_ERROR = 0.4f; }, ""},
      {"MAX_POINT_ERROR 0.5", [](BhProject& p) { p.MAX_POINT_ERROR = 0.5f; },
       "MAX_POINT_ERROR:                   0.5\n"},
      {"six digits", [](BhProject& p) { p.FLOOR_Y = 1.23456789f; },
       "FLOOR_Y:                           1.23457\n"},
      {"large float", [](BhProject& p) { p.FLOOR_Y = 12345678.0f; },
       "FLOOR_Y:                           1.23457e+07\n"},
      {"MARKER_RADIUS 0 set", [](BhProject& p) { p.MARKER_RADIUS.set(0.0f); },
       "MARKER_RADIUS:                     0\n"},
      {"MIN_VISIBILITY 2", [](BhProject& p) { p.MIN_VISIBILITY = 2; }, ""},
      {"THRESHOLDS",
       [](BhProject& p) {
         // Each list value is followed by a blank, the last one too, hence the blank after 20 in
         // the expected line.
         p.THRESHOLDS.append(10);
         p.THRESHOLDS.append(20);
       },
       "THRESHOLDS:                        10 20 \n"},
      {"GUIDE_WEIGHT_SCALE only with curves", [](BhProject& p) { p.GUIDE_WEIGHT_FCURVE.clear(); },
       ""},
      {"NOTES without line feed", [](BhProject& p) { p.NOTES = "a note"; }, "NOTES {\na note\n}\n"},
      {"empty NOTES", [](BhProject& p) { p.NOTES = ""; }, "NOTES {\n\n}\n"},
      {"temporary file", [](BhProject& p) { p.TEMPORARY_FILE.append("/scratch/a b.tmp"); },
       "TEMPORARY_FILE:                    /scratch/a b.tmp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new project for each case keeps the change of one case out of the text of the next.
    BhProject project;
    c.change(project);
    EXPECT_EQ(written(project), header() + c.line);
  }
}

TEST_F(ProjectWriterTest, PathUnderDataDirectoryIsWrittenWithItsVariable) {
  // Both variables are pinned, this one to unset, so that the environment the tests run in cannot
  // change which name the writer puts into a path.
  project_test::ScopedProcessEnv kel("KEL_DATA_DIR", nullptr);
  // The value ends in a slash on purpose. The directory must match with or without it: /data/quarn
  // alone becomes the bare variable, and a longer path keeps exactly one slash after the variable.
  project_test::ScopedProcessEnv quarn("QUARN_DATA_DIR", "/data/quarn/");
  BhProject project;
  project.RAW_DATA = "/data/quarn/capture/walk/take1.raw";
  project.GLOB_IDS = "/elsewhere/take1.gid";
  // Set last but expected first: the order of the lines is the writer's, not that of the
  // assignments.
  project.PROBLEM_TYPE = "/data/quarn";
  EXPECT_EQ(written(project), header() +
                                  "PROBLEM_TYPE:                      $QUARN_DATA_DIR\n"
                                  "RAW_DATA:                          "
                                  "$QUARN_DATA_DIR/capture/walk/take1.raw\n"
                                  "GLOB_IDS:                          /elsewhere/take1.gid\n");
}

TEST_F(ProjectWriterTest, PathsWithDollarsReadBackAsWrittenAndTheTimecodeAsItStands) {
  project_test::ScopedProcessEnv kel("KEL_DATA_DIR", nullptr);
  project_test::ScopedProcessEnv quarn("QUARN_DATA_DIR", "/data/quarn/");
  project_test::ScopedProcessEnv home("HOME", "/home/u");
  project_test::ScopedProcessEnv unset("NADLET_PRJ_UNSET", nullptr);
  // Four ways a dollar can stand in the file. In $$HOME the first dollar stays and $HOME is
  // expanded; an unset variable keeps its name; the byte 7F is read as a plain dollar that starts
  // no variable; the timecode is not expanded at all. The escape \x7F ends before HOME only
  // because H is no hex digit; a name starting with A to F would be swallowed by it.
  const std::string text = header() +
                           "RAW_DATA: $$HOME/take1.raw\n"
                           "GLOB_IDS: $NADLET_PRJ_UNSET/take1.gid\n"
                           "BODY_DEF: /data/quarn/\x7FHOME/anna.bdf\n"
                           "FIRST_FRAME_TC: /data/quarn/$HOME\n";
  BhProject project;
  std::istringstream in(text);
  std::ostringstream notes;
  ASSERT_TRUE(project.readStream(in, BtSystemEnv::shared(), notes));
  EXPECT_EQ(project.RAW_DATA, "$/home/u/take1.raw");
  EXPECT_EQ(project.BODY_DEF, "/data/quarn/$HOME/anna.bdf");
  EXPECT_EQ(project.FIRST_FRAME_TC, "/data/quarn/$HOME");

  // The dollar before HOME in BODY_DEF goes out as the byte 7F, since a plain one would be read
  // back as /home/u. The dollar in RAW_DATA is followed by a slash and is written as it is. The
  // timecode keeps /data/quarn, because only paths are given the variable.
  const std::string first = written(project);
  EXPECT_EQ(first, header() +
                       "FIRST_FRAME_TC:                    /data/quarn/$HOME\n"
                       "RAW_DATA:                          $/home/u/take1.raw\n"
                       "GLOB_IDS:                          $NADLET_PRJ_UNSET/take1.gid\n"
                       "BODY_DEF:                          $QUARN_DATA_DIR/\x7FHOME/anna.bdf\n");
  BhProject back;
  std::istringstream again(first);
  ASSERT_TRUE(back.readStream(again, BtSystemEnv::shared(), notes));
  EXPECT_EQ(back.BODY_DEF, project.BODY_DEF);
  // Writing the reread project must give the same text again, so repeated loading and saving does
  // not alter a file.
  EXPECT_EQ(written(back), first);
}

// A compressed file's path is kept without its ending, unless the name
// would then end in white space, which the file cannot carry, or in another
// such ending, which reading it back would strip too.
TEST_F(ProjectWriterTest, CompressedPathsReadBackAsWritten) {
  // Stripping .gz from "take1 .gz" would leave a blank at the end, and stripping .Z from the third
  // odd name would leave a tab, so both stay whole. "take1.raw.Z.gz" would be left ending in .Z
  // and stays whole too. In "take1.gz.raw.gz" only the last ending goes, since the inner .gz is
  // not at the end.
  const struct {
    const char* value;
    const char* kept;
  } cases[] = {
      {"/data/take1.raw.gz", "/data/take1.raw"},
      {"/data/take1.raw.Z", "/data/take1.raw"},
      {"/data/take1 .raw.gz", "/data/take1 .raw"},
      {"/data/take1 .gz", "/data/take1 .gz"},
      {"RIGHT_EDGE_X:\t.Z", "RIGHT_EDGE_X:\t.Z"},
      {"/data/take1..gz.gz", "/data/take1..gz.gz"},
      {"/data/take1.raw.Z.gz", "/data/take1.raw.Z.gz"},
      {"/data/take1.gz.raw.gz", "/data/take1.gz.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    BhProject project;
    std::istringstream in(header() + "RAW_DATA: " + c.value + "\n");
    std::ostringstream notes;
    ASSERT_TRUE(project.readStream(in, BtSystemEnv::shared(), notes));
    EXPECT_EQ(project.RAW_DATA, c.kept);
    const std::string first = written(project);
    // The path is already shortened on reading, so the writer puts out the kept value unchanged.
    EXPECT_EQ(first, header() + "RAW_DATA:                          " + c.kept + "\n");
    BhProject back;
    std::istringstream again(first);
    ASSERT_TRUE(back.readStream(again, BtSystemEnv::shared(), notes));
    EXPECT_EQ(back.RAW_DATA, project.RAW_DATA);
  }
}

TEST_F(ProjectWriterTest, ValueOfSeveralLinesWithBracesInsideABlockReadsBack) {
  BhProject project;
  // The second line of this value is a lone brace, which would end the enclosing block if it were
  // written bare.
  project.MOVIE = "/movies/a {\n}\nb.mov";
  const std::string first = written(project);
  // A backslash before each line feed inside the value marks the line as continued, so the brace
  // line becomes "}\" and does not close BACKGROUND_MOVIE. Only the start of the block is
  // compared.
  EXPECT_NE(first.find("BACKGROUND_MOVIE {\n  MOVIE: /movies/a {\\\n}\\\nb.mov\n"),
            std::string::npos)
      << first;
  BhProject back;
  std::istringstream in(first);
  std::ostringstream notes;
  // The messages are taken only if the read fails, because the streamed part of an assertion is
  // evaluated only then.
  ASSERT_TRUE(back.readStream(in, BtSystemEnv::shared(), notes)) << testing::PrintToString(
      takeMessages());
  EXPECT_EQ(back.MOVIE, project.MOVIE);
  EXPECT_EQ(written(back), first);
}

// Entries of this kind come out in the order they were stored, with one blank after the colon and
// no padding to column 35. A line feed in the value selects the block form.
TEST_F(ProjectWriterTest, UnknownEntryOfSeveralLinesIsWrittenAsBlock) {
  BhProject project;
  project.storeUnrecognisedEntry("MY_TAG", "line one\nline two");
  project.storeUnrecognisedEntry("OTHER", "value");
  // The frame rate is written in the same unpadded form, after the entries stored before it.
  project.setFrameRate("24");
  EXPECT_EQ(written(project), header() +
                                  "MY_TAG {\nline one\nline two\n}\n"
                                  "OTHER: value\n"
                                  "FRAME_RATE: 24\n");
}

TEST_F(ProjectWriterTest, WriteFileWritesTheTemporaryMarker) {
  TempDir dir;
  BhProject project;
  project.NUM_CAMERAS = 4;
  const std::string path = dir.file("temp.prj");
  ASSERT_TRUE(project.saveTemporary(path.c_str()));
  // The marker follows the ordinary entries and is not padded.
  EXPECT_EQ(readFile(path), header() +
                                "NUM_CAMERAS:                       4\n"
                                "PROJECT_IS_TEMPORARY: yes\n");

  BhProject reread;
  ASSERT_TRUE(reread.read(path.c_str()));
  // Although read() was given a path, a project read from a temporary file has no file name, while
  // its values are kept.
  EXPECT_TRUE(reread.fileName.isNull());
  EXPECT_EQ(reread.NUM_CAMERAS, 4);
}

TEST_F(ProjectWriterTest, WriteFileInMissingDirectoryFailsAndWritesNothing) {
  TempDir dir;
  const std::string path = dir.file("missing/project.prj");
  BhProject project;
  EXPECT_FALSE(project.writeFile(path.c_str()));
  const std::string missing = dir.file("missing");
  // Oldest first: the cause, naming the directory, comes before the general message naming the
  // file.
  EXPECT_EQ(takeMessages(),
            (std::vector<std::string>{"E: Parent directory \"" + missing + "\" does not exist.",
                                      "E: File \"" + path + "\" is unwritable."}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProjectWriterTest, SaveRecordsTimeAndClearsChanges) {
  TempDir dir;
  const std::string path = dir.file("walk.prj");
  BhProject project;
  project.setFileName(path.c_str());
  // 3 differs from the default 2, which would be left out of the file, so the value read back
  // below must really have been written.
  project.setMinVisibility(3);
  ASSERT_TRUE(project.save());
  EXPECT_TRUE(project.changes.isNull());
  EXPECT_NE(project.modificationTime, 0u);
  // Saving again with no change in between must succeed as well.
  ASSERT_TRUE(project.save());
  EXPECT_TRUE(project.changes.isNull());

  BhProject reread;
  ASSERT_TRUE(reread.read(path.c_str()));
  EXPECT_EQ(reread.MIN_VISIBILITY, 3);
  EXPECT_EQ(reread, project);
}

// The failure is reported in the global chain, unlike that of removeTemporaryData, which goes into
// its argument.
TEST_F(ProjectWriterTest, SaveWithoutFileNameFails) {
  BhProject project;
  EXPECT_FALSE(project.save());
  EXPECT_EQ(takeMessages(),
            std::vector<std::string>{"E: Unable to save a project without a file name."});
}

TEST_F(ProjectWriterTest, RemoveTemporaryDataRemovesFilesTreeAndProject) {
  TempDir dir;
  BhProject project;
  // Only the compressed file exists while RAW_DATA names it without .gz, so the removal has to
  // look for the compressed form too.
  dir.make("take 1.raw.gz");
  project.RAW_DATA = dir.file("take 1.raw").c_str();
  project.GLOB_IDS = dir.make("take 1.gid").c_str();
  // A name with blanks and shell characters is one path, never a command.
  const std::string images = dir.file("images; touch pwned");
  dir.make("images; touch pwned/a/b.jpg");
  dir.make("images; touch pwned/c.jpg");
  const std::string outside = dir.make("outside/keep.txt");
  // A link inside the tree leads out of it. The removal must delete the link itself and not follow
  // it, or keep.txt would be lost.
  std::filesystem::create_directory_symlink(dir.file("outside"), images + "/link");
  project.IMAGES_DIR = images.c_str();
  // A file that is named but was never created does not count as a failure.
  project.MOTION = dir.file("never-written.bmo").c_str();
  const std::string projectFile = dir.make("take.prj");
  // Sets the directory that IMAGES_DIR must lie in; without a file name the images would be
  // refused.
  project.fileName = projectFile.c_str();

  BtStr error;
  ASSERT_TRUE(project.removeTemporaryData(&error));
  EXPECT_TRUE(error.isNull());
  EXPECT_FALSE(std::filesystem::exists(dir.file("take 1.raw.gz")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("take 1.gid")));
  EXPECT_FALSE(std::filesystem::exists(images));
  EXPECT_FALSE(std::filesystem::exists(projectFile));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
  // After success the fields are null, so the project no longer points at files that are gone.
  EXPECT_TRUE(project.RAW_DATA.isNull());
  EXPECT_TRUE(project.IMAGES_DIR.isNull());
  EXPECT_TRUE(project.fileName.isNull());
}

TEST_F(ProjectWriterTest, RemoveTemporaryDataStopsAtTheFirstFailure) {
  TempDir dir;
  // unlink refuses a directory, whoever runs the test.
  const std::string raw = dir.make("take.raw/inside.txt");
  BhProject project;
  project.RAW_DATA = dir.file("take.raw").c_str();
  project.GLOB_IDS = dir.make("take.gid").c_str();
  BtStr error;
  // The raw data is tried first and fails, so the glob ids file is never reached and RAW_DATA
  // keeps its path. The error goes into the argument only, and the global chain stays empty.
  EXPECT_FALSE(project.removeTemporaryData(&error));
  EXPECT_EQ(project_test::text(error), "Unable to remove " + dir.file("take.raw") + ".");
  EXPECT_EQ(project_test::text(project.RAW_DATA), dir.file("take.raw"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("take.gid")));
  EXPECT_EQ(takeMessages(), std::vector<std::string>{});
}

// The images directory goes only when it lies inside the capture's own
// directory (the project file's), however IMAGES_DIR names it.
TEST_F(ProjectWriterTest, RemoveTemporaryDataRemovesOnlyImagesInsideTheCapture) {
  TempDir dir;
  const std::string capture = dir.file("capture");
  const std::string keep = dir.make("outside/keep.jpg");
  // This also creates the capture directory, which must exist before the links can be made in it.
  dir.make("capture/real images/a.jpg");
  std::filesystem::create_directory_symlink(dir.file("outside"), capture + "/linked-out");
  std::filesystem::create_directory_symlink(capture + "/real images", capture + "/linked-in");
  struct Case {
    std::string imagesDir;
    bool removed;
  };
  // Paths are judged by where they lead. "sub/../real images" and linked-in both end inside the
  // capture. "real images/.." is the capture directory itself, which does not count as inside.
  // linked-out lies in the capture but leads outside, with or without a slash at the end.
  const Case cases[] = {
      {capture + "/sub/../real images", true},
      {capture + "/linked-in", true},
      {capture, false},
      {capture + "/real images/..", false},
      {dir.file("outside"), false},
      {capture + "/../outside", false},
      {capture + "/linked-out", false},
      {capture + "/linked-out/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imagesDir);
    // Cases that succeed delete the images, the project file and, for linked-in, the link, so each
    // round puts back what is gone.
    dir.make("capture/real images/a.jpg");
    // is_symlink looks at the link itself, so it also finds one whose target an earlier case
    // removed; creating it a second time would throw.
    if (!std::filesystem::is_symlink(capture + "/linked-in")) {
      std::filesystem::create_directory_symlink(capture + "/real images", capture + "/linked-in");
    }
    // The path through "sub/.." can be followed only while sub exists.
    std::filesystem::create_directories(capture + "/sub");
    BhProject project;
    project.IMAGES_DIR = c.imagesDir.c_str();
    const std::string projectFile = dir.make("capture/take.prj");
    project.fileName = projectFile.c_str();
    BtStr error;
    EXPECT_EQ(project.removeTemporaryData(&error), c.removed);
    if (c.removed) {
      EXPECT_TRUE(error.isNull());
      EXPECT_FALSE(std::filesystem::exists(capture + "/real images"));
      // When IMAGES_DIR is a link, both the link and the directory it leads to must be gone.
      EXPECT_FALSE(std::filesystem::is_symlink(c.imagesDir));
      EXPECT_FALSE(std::filesystem::exists(projectFile));
    } else {
      EXPECT_EQ(project_test::text(error),
                "Unable to remove " + c.imagesDir +
                    ": the images directory is not inside the capture's directory.");
      // A refusal leaves the field, the images and the project file as they were.
      EXPECT_EQ(project_test::text(project.IMAGES_DIR), c.imagesDir);
      EXPECT_TRUE(std::filesystem::exists(capture + "/real images/a.jpg"));
      EXPECT_TRUE(std::filesystem::exists(projectFile));
    }
    EXPECT_TRUE(std::filesystem::exists(keep));
    EXPECT_TRUE(std::filesystem::is_symlink(capture + "/linked-out"));
  }

  // Without a project file there is no capture directory to hold it.
  BhProject unnamed;
  // The last case above was a refusal, so the images are still there, and the only thing lacking
  // here is the file name.
  unnamed.IMAGES_DIR = (capture + "/real images").c_str();
  BtStr error;
  EXPECT_FALSE(unnamed.removeTemporaryData(&error));
  EXPECT_TRUE(std::filesystem::exists(capture + "/real images/a.jpg"));
  EXPECT_EQ(takeMessages(), std::vector<std::string>{});
}

// An images directory the removal refuses is found before anything goes:
// the raw data, glob ids, motion and project files all stay.
TEST_F(ProjectWriterTest, ARefusedRemovalDeletesNothing) {
  TempDir dir;
  const std::string outside = dir.make("outside/keep.jpg");
  BhProject project;
  const std::string raw = dir.make("capture/take.raw.gz");
  project.RAW_DATA = dir.file("capture/take.raw").c_str();
  const std::string globIds = dir.make("capture/take.gid");
  project.GLOB_IDS = globIds.c_str();
  const std::string motion = dir.make("capture/take.bmo");
  project.MOTION = motion.c_str();
  // This directory stands beside the capture, not in it. The other paths are all removable, so the
  // files can survive only if the images are checked first.
  project.IMAGES_DIR = dir.file("outside").c_str();
  const std::string projectFile = dir.make("capture/take.prj");
  project.fileName = projectFile.c_str();

  BtStr error;
  EXPECT_FALSE(project.removeTemporaryData(&error));

  EXPECT_EQ(project_test::text(error),
            "Unable to remove " + dir.file("outside") +
                ": the images directory is not inside the capture's directory.");
  for (const std::string& file : {raw, globIds, motion, projectFile, outside}) {
    // make() gave each file this text, so the comparison shows that the file is both present and
    // unchanged.
    EXPECT_EQ(nadlet_test::readFile(file), "x\n") << file;
  }
  EXPECT_EQ(project_test::text(project.RAW_DATA), dir.file("capture/take.raw"));
  EXPECT_EQ(project_test::text(project.GLOB_IDS), globIds);
  EXPECT_EQ(project_test::text(project.MOTION), motion);
  EXPECT_EQ(takeMessages(), std::vector<std::string>{});
}

TEST_F(ProjectWriterTest, UnknownEntryValuesNumberRepeatedNames) {
  BhProject project;
  project.storeUnrecognisedEntry("TAG", "a");
  project.storeUnrecognisedEntry("TAG", "b");
  project.storeUnrecognisedEntry("TAG2", "c");
  project.storeUnrecognisedEntry("TAG", "d");
  // The first use of a name keeps it and later ones get a number from 2 up: the values a, b and d
  // of TAG become TAG, TAG2 and TAG3. The real TAG2 then finds its name taken and becomes TAG22,
  // its own name with a 2 added.
  const std::map<BtStr, BtStr> values = project.unknownEntryValues();
  std::map<std::string, std::string> plain;
  // Copied into plain strings so that the maps can be compared with literals and printed when they
  // differ.
  for (const auto& [key, value] : values) plain[key.c_str()] = value.c_str();
  EXPECT_EQ(plain, (std::map<std::string, std::string>{
                       {"TAG", "a"}, {"TAG2", "b"}, {"TAG3", "d"}, {"TAG22", "c"}}));
}

TEST_F(ProjectWriterTest, CopyRatePropertiesCopiesOnlySetRates) {
  BhProject project;
  std::map<BtStr, BtStr> values;
  project.copyRateProperties(values);
  EXPECT_TRUE(values.empty());
  project.setTimecodeRate("30");
  project.copyRateProperties(values);
  // The size is checked first because the lookup below would add an empty entry for a missing key.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(project_test::text(values[BtStr("TIMECODE_RATE")]), "30");
}

TEST_F(ProjectWriterTest, FileReferenceRecord) {
  BhProjectFileRef ref;
  EXPECT_TRUE(ref.isEmpty());
  ref.isSinglePath = false;
  // The directory carries its own slash, as fullPath() gives /a/b.raw from "/a/" and "b.raw".
  ref.directory = "/a/";
  ref.name = "b.raw";
  EXPECT_FALSE(ref.isEmpty());
  EXPECT_EQ(project_test::text(ref.fullPath()), "/a/b.raw");
  // reset() brings back the state of a new record: a single path again, and a full path that is
  // null rather than empty text.
  ref.reset();
  EXPECT_TRUE(ref.isSinglePath);
  EXPECT_TRUE(ref.fullPath().isNull());
}

}  // namespace

}  // namespace bh_project_writer_test
