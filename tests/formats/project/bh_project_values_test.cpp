/*
 * Checks how single values enter a BhProject, without a project file around them. Tests give
 * setEntry an entry type and its raw text, or call the typed setters and unsetEntry, and then look
 * at three results: the stored field, the labels collected in the change list and the messages.
 * Entries differ in how strictly they parse and in whether they note a change, and the tests
 * record those differences. Reader flags are the exception, as they are handed back through a
 * separate object instead of the project.
 */
#include "formats/project/bh_project_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iostream>
#include <sstream>

#include "formats/project/bh_project.h"
#include "project_test_support.h"

namespace bh_project_values_test {

namespace {

using project_test::MapEnv;
using project_test::takeMessages;
using project_test::text;
using Messages = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so project, flags and change list start
// fresh there but build up within one test.
class ProjectValuesTest : public project_test::ProjectTest {
 protected:
  // setEntry with an empty reader environment; the error stream is kept.
  void set(int entryType, const char* value) {
    project.setEntry(entryType, value, env, errors, &flags);
  }

  BhProject project;
  MapEnv env;
  std::ostringstream errors;
  BhProjectReaderFlags flags;
};

// A label is looked for in the text of the list, not label by label. "Body Definition File"
// already occurs inside "Unscaled Body Definition File", so the last call adds nothing.
TEST_F(ProjectValuesTest, ChangeListKeepsEachLabelOnce) {
  project.noteChange("Notes");
  project.noteChange("Floor Y");
  project.noteChange("Notes");
  EXPECT_EQ(text(project.changes), "Notes, Floor Y");
  project.noteChange("Unscaled Body Definition File");
  project.noteChange("Body Definition File");
  EXPECT_EQ(text(project.changes), "Notes, Floor Y, Unscaled Body Definition File");
}

TEST_F(ProjectValuesTest, IntegerEntriesReadTheLeadingNumberSilently) {
  struct Case {
    const char* value;
    int stored;
  };
  // Leading blanks and trailing text are ignored, text without a number gives 0, and a number
  // outside the int range is held at the nearest limit. None of this is reported, so a caller
  // cannot tell "abc" from "0".
  const Case cases[] = {{"12abc", 12},
                        {"abc", 0},
                        {"-3", -3},
                        {" 7", 7},
                        {"99999999999999999999", INT_MAX},
                        {"-99999999999999999999", INT_MIN}};
  for (const Case& c : cases) {
    set(kEntryNumCameras, c.value);
    EXPECT_EQ(project.NUM_CAMERAS, c.stored) << c.value;
  }
  EXPECT_EQ(takeMessages(), Messages{});
  // The value changed several times, yet the label is listed once.
  EXPECT_EQ(text(project.changes), "Number of Cameras");
}

TEST_F(ProjectValuesTest, FloatEntries) {
  set(kEntryImageDisplayGamma, "2.2");
  EXPECT_EQ(project.IMAGE_DISPLAY_GAMMA, 2.2f);
  EXPECT_EQ(text(project.changes), "Image Display Gamma");
  // Gamma must be a number above zero. A rejected value is reported and leaves the earlier 2.2 in
  // place.
  for (const char* bad : {"0", "-1", "nan", "x"}) {
    set(kEntryImageDisplayGamma, bad);
    EXPECT_EQ(takeMessages(), Messages{"E: Invalid value for IMAGE_DISPLAY_GAMMA."}) << bad;
  }
  EXPECT_EQ(project.IMAGE_DISPLAY_GAMMA, 2.2f);

  // The whole text has to be a finite number here, so a unit after it is an error, and a failed
  // entry leaves the optional unset.
  for (const char* bad : {"5mm", "", "inf"}) {
    set(kEntryMarkerRadius, bad);
    EXPECT_EQ(takeMessages(), Messages{"E: Invalid value for MARKER_RADIUS."}) << bad;
  }
  EXPECT_FALSE(project.MARKER_RADIUS.isSet());
  set(kEntryMarkerRadius, "5");
  EXPECT_TRUE(project.MARKER_RADIUS.isSet());
  EXPECT_EQ(project.MARKER_RADIUS.value, 5.0f);
  set(kEntryImpulse, "x");
  EXPECT_EQ(takeMessages(), Messages{"E: Invalid value for IMPULSE."});

  set(kEntryMaxPointError, "0.7 cm");
  set(kEntryFloorY, "junk");
  // These two entries take a leading number without complaint: "0.7 cm" gives 0.7, and "junk"
  // leaves FLOOR_Y at 0, which is its default and so no change.
  EXPECT_EQ(project.MAX_POINT_ERROR, 0.7f);
  EXPECT_EQ(project.FLOOR_Y, 0.0f);
  // Marker Radius is missing although the entry stored 5: reading that entry does not note a
  // change, whereas setMarkerRadius does.
  EXPECT_EQ(text(project.changes), "Image Display Gamma, Max Point Error");
}

TEST_F(ProjectValuesTest, ThresholdsStopAtTheFirstBadNumber) {
  struct Case {
    const char* value;
    std::vector<short> stored;
  };
  // Values are stored as short, so 99999 is out of range and ends the list just as "x" does,
  // leaving 1 alone. The cases share one project, which shows that an entry replaces the earlier
  // thresholds instead of adding to them.
  const Case cases[] = {{"10 20 x 30", {10, 20}}, {"1 99999 2", {1}}, {"", {}}, {"-4\t5", {-4, 5}}};
  for (const Case& c : cases) {
    set(kEntryThresholds, c.value);
    std::vector<short> stored(project.THRESHOLDS.begin(), project.THRESHOLDS.end());
    EXPECT_EQ(stored, c.stored) << c.value;
  }
}

TEST_F(ProjectValuesTest, PathEntries) {
  set(kEntryProblemDef, "/specs/walk.pdf");
  set(kEntryProblemType, "walk");
  // Setting the problem type drops the definition file set just before. The change list still
  // keeps both labels.
  EXPECT_TRUE(project.PROBLEM_DEF.isNull());
  set(kEntryRawData, "/captures/take.raw.gz");
  EXPECT_EQ(text(project.RAW_DATA), "/captures/take.raw");
  set(kEntryGfxModel, "/models/bob.mdl.Z");
  EXPECT_EQ(text(project.GFX_MODEL), "/models/bob.mdl");
  set(kEntryPattern, "/captures/take.ppf.gz");
  // The pattern path keeps its ".gz", while the raw data and graphics model paths lose their
  // compression suffix.
  EXPECT_EQ(text(project.PATTERN), "/captures/take.ppf.gz");
  EXPECT_EQ(text(project.changes),
            "Problem Definition File, Problem Type, Raw Data File, Graphics Model File, "
            "Pattern File");
}

TEST_F(ProjectValuesTest, SingleSettersCompareThePathAsPassed) {
  project.setRawData("/captures/take.raw");
  project.changes.setNull();
  project.setRawData("/captures/take.raw");
  EXPECT_TRUE(project.changes.isNull());
  // The comparison uses the path before its suffix is removed. "/captures/take.raw.gz" differs
  // from the stored "/captures/take.raw", so a change is noted although the field ends up the
  // same.
  project.setRawData("/captures/take.raw.gz");
  EXPECT_EQ(text(project.RAW_DATA), "/captures/take.raw");
  EXPECT_EQ(text(project.changes), "Raw Data File");
  project.setImagesDir("");
  project.setImagesDir(BtStr());
  EXPECT_EQ(text(project.changes), "Raw Data File, Images Directory");
  project.setGlobIds(BtStr());
  EXPECT_TRUE(project.GLOB_IDS.isNull());
}

TEST_F(ProjectValuesTest, ValueSettersNoteOnlyChanges) {
  project.setMinVisibility(3);
  project.setFloorY(1.5f);
  project.setMinVisibility(3);
  EXPECT_EQ(text(project.changes), "Min Visibility, Floor Y");
  project.changes.setNull();
  // Going from unset to 0 is a change; setting 0 again is not.
  project.setMarkerRadius(0.0f);
  project.setMarkerRadius(0.0f);
  project.setImpulse(2.0f);
  project.setImpulse(BhOptional<float>());
  // 0.4 is the default, so no label appears for it.
  project.setMaxPointError(0.4f);
  EXPECT_EQ(text(project.changes), "Marker Radius, Impulse");
  EXPECT_FALSE(project.IMPULSE.isSet());

  project.changes.setNull();
  // The device list notes a change even when given its own contents. setBodySearchParams and
  // setLowerLimitFCurves stay silent for an equal list, while replaceBodySearchParams below notes
  // the change without regard to equality.
  project.setDevices(project.DEVICE);
  BtDArray<BhBodySearchParamsPaths::Entry> entries;
  project.setBodySearchParams(entries);
  project.setLowerLimitFCurves(project.LOWER_LIMIT_FCURVE);
  EXPECT_EQ(text(project.changes), "Devices");
  project.replaceBodySearchParams(entries);
  BhProject::SysVarFCurves curves;
  curves.append(BhProject::SysVarPropertyFCurve());
  project.setGuideWeightFCurves(curves);
  EXPECT_EQ(text(project.changes),
            "Devices, Body Search Params, System variable guide weight fcurves");

  project.setFileName("relative/name.prj");
  // A relative name is stored as an absolute path. Its front part depends on the working
  // directory, so just the first character and the end are checked.
  EXPECT_EQ(project.fileName.c_str()[0], '/');
  EXPECT_TRUE(BtStr(project.fileName).endsWith("/relative/name.prj"));
}

TEST_F(ProjectValuesTest, UnsetNotesOnlyFieldsThatHeldSomething) {
  project.unsetEntry(kEntryRawData);
  project.unsetEntry(kEntryNumCameras);
  project.unsetEntry(kEntryPose);
  project.unsetEntry(kEntryBackgroundMovie);
  EXPECT_TRUE(project.changes.isNull());
  // Devices are the exception: the label is noted although there was nothing to remove.
  project.unsetEntry(kEntryDevice);
  EXPECT_EQ(text(project.changes), "Devices");

  project.changes.setNull();
  project.RAW_DATA = "/a.raw";
  // NaN differs from the default, so it counts as a held value and is put back to 2.0.
  project.IMAGE_DISPLAY_GAMMA = std::nanf("");
  // MOVIE is still null, so a changed background setting is enough for Background Movie to be
  // noted.
  project.background.CYCLE = true;
  project.LOWER_LIMIT_WEIGHT_FCURVE.append(BhProject::SysVarPropertyFCurve());
  project.MARKER_RADIUS.set(1.0f);
  project.THRESHOLDS.append(1);
  for (int type : {kEntryRawData, kEntryImageDisplayGamma, kEntryBackgroundMovie,
                   kEntryLowerLimitWeightFCurve, kEntryMarkerRadius, kEntryThresholds}) {
    project.unsetEntry(type);
  }
  // MARKER_RADIUS and THRESHOLDS held values and are reset as well, but their entries note no
  // change.
  EXPECT_EQ(text(project.changes),
            "Raw Data File, Image Display Gamma, Background Movie, "
            "System variable lower limit weight fcurves");
  EXPECT_EQ(project.IMAGE_DISPLAY_GAMMA, 2.0f);
  EXPECT_FALSE(project.MARKER_RADIUS.isSet());
  EXPECT_TRUE(project.THRESHOLDS.isEmpty());
}

// Types outside the table are printed to stderr and do not reach the message chain. 77 lies above
// the last type, 58, and -1 below the first.
TEST_F(ProjectValuesTest, UnknownEntryTypesAreReportedOnStderr) {
  testing::internal::CaptureStderr();
  set(77, "x");
  project.unsetEntry(-1);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Unhandled set entry '77'\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Unhandled unset entry: -1\n"), std::string::npos) << printed;
}

// These entries set reader flags. The scale flag turns on for "linear" and stays off for
// "quadratic", while the temporary flag turns on even for an empty value.
TEST_F(ProjectValuesTest, FlagEntries) {
  set(kEntryGuideWeightScale, "quadratic");
  EXPECT_FALSE(flags.linearGuideWeights);
  set(kEntryGuideWeightScale, "linear");
  EXPECT_TRUE(flags.linearGuideWeights);
  set(kEntryProjectIsTemporary, "");
  EXPECT_TRUE(flags.temporary);
  EXPECT_EQ(takeMessages(), Messages{});
}

TEST_F(ProjectValuesTest, BlockErrorsAddTheSectionError) {
  struct Case {
    int entryType;
    const char* body;
    Messages messages;
  };
  // Messages run from the inner cause outwards. For SCALING_VAR they are the bad number, then the
  // field VALUE, then the section. DEVICE ends with its own error and adds no section line.
  const Case cases[] = {
      {kEntryPose, "NAME: t\n", {"E: No FRAME specified.", "E: Unable to read POSE section."}},
      {kEntryPose, "FRAME: 3\n", {"E: No NAME specified.", "E: Unable to read POSE section."}},
      {kEntryPose,
       "NAME: t\nFRAME: three\n",
       {"E: Invalid FRAME", "E: Unable to read POSE section."}},
      {kEntryBackgroundMovie,
       "CYCLE: yes\n",
       {"E: No MOVIE specified.", "E: Unable to read BACKGROUND_MOVIE section."}},
      {kEntryBackgroundMovie,
       "MOVIE: /m.mov\nZOOM_FACTOR: big\n",
       {"E: Invalid value for ZOOM_FACTOR.", "E: Unable to read BACKGROUND_MOVIE section."}},
      {kEntryFrameRange,
       "START: 0\nEND: 5\nNAME: \"w\"\n",
       {"E: Invalid value for START.", "E: Unable to read FRAME_RANGE section."}},
      {kEntryFrameRange,
       "START: 1\nNAME: \"w\"\n",
       {"E: No value specified for END.", "E: Unable to read FRAME_RANGE section."}},
      {kEntryScalingVar,
       "DESCRIPTION: \"d\"\nVALUE: many\n",
       {"E: Invalid floating point value.", "E: Error reading VALUE.",
        "E: Unable to read SCALING_VAR section."}},
      {kEntryMarkerWeightFCurve,
       "MARKER_ID: 1\nKEY {\nFRAME_ID: 0\nVALUE: 1\n}\n",
       {"E: Invalid value for KEY.FRAME_ID.", "E: Unable to read MARKER_WEIGHT_FCURVE section."}},
      {kEntryBodySearchParams,
       "BODY_NAME: left arm\nSEARCH_PARAMS: /a.sch\n",
       {"E: Body name \"left arm\" has invalid characters.",
        "E: Invalid value specified for BODY_NAME.",
        "E: Unable to read BODY_SEARCH_PARAMS section."}},
      {kEntryBodySearchParams,
       "BODY_NAME: arm\n",
       {"E: No value specified for SEARCH_PARAMS.",
        "E: Unable to read BODY_SEARCH_PARAMS section."}},
      {kEntryDevice, "ADDRESS: glove\n", {"E: No value specified for PROBLEM_TYPE."}},
      // An error inside a section stays fatal even when a warning follows it.
      {kEntryAdditionalCamera,
       "BACKGROUND_IMAGE {\n  ZOOM_FACTOR: big\n}\nFRAME_OFFSET: x\n",
       {"E: Invalid value for ZOOM_FACTOR.", "W: Invalid value for FRAME_OFFSET.",
        "E: Unable to read ADDITIONAL_CAMERA section."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A new project for each case keeps the emptiness check below from seeing the result of an
    // earlier one.
    BhProject fresh;
    fresh.setEntry(c.entryType, c.body, env, errors, &flags);
    EXPECT_EQ(takeMessages(), c.messages);
    // A block is stored whole or not at all. In the ZOOM_FACTOR case MOVIE was valid and came
    // first, yet it must still be null afterwards.
    EXPECT_TRUE(fresh.POSE.isEmpty() && fresh.MOVIE.isNull() && fresh.FRAME_RANGE.isEmpty() &&
                fresh.SCALING_VAR.isEmpty() && fresh.MARKER_WEIGHT_FCURVE.isEmpty() &&
                fresh.BODY_SEARCH_PARAMS.isEmpty() && fresh.DEVICE.isEmpty() &&
                fresh.ADDITIONAL_CAMERA.isEmpty());
  }
}

TEST_F(ProjectValuesTest, BlocksStoreAndNote) {
  set(kEntryBackgroundMovie, "MOVIE: /m.mov\n");
  set(kEntryBackgroundMovie, "MOVIE: /m.mov\n");
  EXPECT_EQ(text(project.MOVIE), "/m.mov");
  set(kEntryIdPointColorOverrides, "ROOT {\nNAME: bob\nCOLOR: #102030\n}\n");
  set(kEntryIdPointColorOverrides, "SELECTED_BODY {\nCOLOR: 0xff\n}\n");
  // The second entry replaces the list, so ROOT is gone. The low byte of the written number ends
  // up in bits 16 to 23, which turns 0xff into 0xff0000.
  ASSERT_EQ(project.IDENTIFIED_POINT_COLOR_OVERRIDES.count(), 1);
  EXPECT_EQ(project.IDENTIFIED_POINT_COLOR_OVERRIDES[0].colour, 0xff0000u);
  set(kEntryAcquiredImageGlobCoords, "CAMERAS: 1-3\nLEFT_EDGE_X: 1\n");
  set(kEntryAcquiredImageGlobCoords, "CAMERAS: 3 4\nLEFT_EDGE_X: 2\n");
  // Coordinates are keyed by camera number. Cameras 1 to 3 get edge 1, then 3 and 4 get edge 2,
  // which leaves four cameras, with camera 2 still at 1 and camera 3 overwritten with 2.
  EXPECT_EQ(project.ACQUIRED_IMAGE_GLOB_COORDS.size(), 4u);
  EXPECT_EQ(project.ACQUIRED_IMAGE_GLOB_COORDS[2].left, 1.0f);
  EXPECT_EQ(project.ACQUIRED_IMAGE_GLOB_COORDS[3].left, 2.0f);
  set(kEntryBodySearchParams, "BODY_NAME: arm\nSEARCH_PARAMS: /a.sch\n");
  set(kEntryDevice, "ADDRESS: glove-1  extra\nPROBLEM_TYPE: glove\n");
  // Text after the address is dropped with a warning, which does not stop the device from being
  // stored.
  EXPECT_EQ(takeMessages(), Messages{"W: Extra characters after value for ADDRESS."});
  ASSERT_EQ(project.DEVICE.count(), 1);
  EXPECT_EQ(text(project.DEVICE[0].ADDRESS), "glove-1");
  // Reading image coordinates or a device through an entry notes no change, so their labels are
  // absent here.
  EXPECT_EQ(text(project.changes),
            "Background Movie, Identified Point Color Overrides, Body Search Params");
}

}  // namespace

}  // namespace bh_project_values_test
