/*
 * Checks BhProject as a data object: its defaults, the table of entry types, emptiness,
 * properties, comparison and clearing. Tests set fields directly or load full.prj, then look at
 * what the object reports. Several of them pin down which fields an operation leaves out, because
 * isEmpty, operator== and clear each cover a different part of the project. A new field therefore
 * needs a decision for each of the three.
 */
#include "formats/project/bh_project.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "project_test_support.h"

namespace bh_project_test {

namespace {

using project_test::dataPath;
using project_test::takeMessages;
using project_test::text;

// Uses the base fixture unchanged, under a suite name of its own.
class ProjectModelTest : public project_test::ProjectTest {};

TEST_F(ProjectModelTest, NewProjectHoldsTheDefaults) {
  const BhProject project;
  EXPECT_TRUE(project.isEmpty());
  EXPECT_TRUE(project.fileName.isNull());
  EXPECT_TRUE(project.RAW_DATA.isNull());
  EXPECT_TRUE(project.NOTES.isNull());
  // The default is -1 because 0 counts as a real value: a project whose NUM_CAMERAS is 0 is no
  // longer empty.
  EXPECT_EQ(project.NUM_CAMERAS, -1);
  EXPECT_EQ(project.FRAMES_PER_SEC, -1);
  EXPECT_EQ(project.MAX_POINT_ERROR, 0.4f);
  EXPECT_EQ(project.IMAGE_DISPLAY_GAMMA, 2.0f);
  EXPECT_EQ(project.FLOOR_Y, 0.0f);
  EXPECT_EQ(project.MIN_VISIBILITY, 2);
  EXPECT_EQ(project.MIN_KEEP_VISIBILITY, 1);
  // Optional numbers carry a separate set flag, so being unset differs from holding 0.
  EXPECT_FALSE(project.MARKER_RADIUS.isSet());
  EXPECT_FALSE(project.IMPULSE.isSet());
  EXPECT_EQ(project.background.timeScalingNumerator, 60.0f);
  EXPECT_EQ(project.background.timeScalingDenominator, 30.0f);
  EXPECT_TRUE(project.background.ENABLED);
  EXPECT_TRUE(project.background.IS_FILM_PLATE);
  EXPECT_FALSE(project.background.CYCLE);
  EXPECT_EQ(project.modificationTime, 0u);
  EXPECT_TRUE(project.changes.isNull());
}

TEST_F(ProjectModelTest, EntryTypeTableCarriesEveryTypeOnce) {
  const BtDArray<EntryTypeLookupRec_t>& table = entryTypeTable();
  ASSERT_EQ(table.count(), 59);
  std::set<int> types;
  for (const EntryTypeLookupRec_t& row : table) types.insert(row.entryType);
  // A set drops duplicates, so 59 distinct numbers with 0 as the smallest and 58 as the largest
  // mean that each number in that range occurs exactly once.
  EXPECT_EQ(types.size(), 59u);
  EXPECT_EQ(*types.begin(), 0);
  EXPECT_EQ(*types.rbegin(), 58);
  EXPECT_STREQ(table[0].name, "NOTES");
  EXPECT_STREQ(table[52].name, "GUIDE_WEIGHT_SCALE");
  const char* appended[] = {"LOWER_LIMIT_FCURVE",        "UPPER_LIMIT_FCURVE",
                            "LOWER_LIMIT_WEIGHT_FCURVE", "UPPER_LIMIT_WEIGHT_FCURVE",
                            "GUIDE_VALUE_FCURVE",        "GUIDE_WEIGHT_FCURVE"};
  // Rows 53 to 58 hold these block entries in this order. Row positions are not type numbers:
  // GUIDE_WEIGHT_FCURVE is the last row, 58, but has type 51.
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(table[53 + i].name, appended[i]);
    EXPECT_EQ(table[53 + i].isBlock, 1);
  }
}

// Names are looked up by type number, not by row. Type 50 gives GUIDE_WEIGHT_SCALE, which stands
// in row 52 of the table.
TEST_F(ProjectModelTest, EntryTypeNames) {
  struct Case {
    int type;
    const char* name;
  };
  const Case cases[] = {{8, "FRAMES_PER_SEC"},
                        {9, "FIRST_FRAME_TC"},
                        {13, "GLOB_IDS"},
                        {15, "BODY_DEF"},
                        {26, "UNSCALED_BODY_DEF"},
                        {50, "GUIDE_WEIGHT_SCALE"},
                        {51, "GUIDE_WEIGHT_FCURVE"},
                        {36, "IDENTIFIED_POINT_COLOR_OVERRIDES"}};
  for (const Case& c : cases) EXPECT_STREQ(entryTypeName(c.type), c.name) << c.type;

  testing::internal::CaptureStderr();
  // 59 is one past the last type. The result is null, with a note on stderr, so a caller has to
  // check it before using it as text.
  EXPECT_EQ(entryTypeName(59), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No name found for entry type 59.");
  EXPECT_STREQ(yesNoText(true), "yes");
  EXPECT_STREQ(yesNoText(false), "no");
}

// Notes, the scans directory, the minimum visibility and the properties, where the frame rate is
// kept, do not count as content. A camera count other than -1 or a single threshold does.
TEST_F(ProjectModelTest, EmptinessLooksAtPathsThresholdsAndCounts) {
  BhProject project;
  project.NOTES = "only notes";
  project.SCANS_DIR = "/scans";
  project.MIN_VISIBILITY = 7;
  project.setFrameRate("24");
  EXPECT_TRUE(project.isEmpty());
  project.NUM_CAMERAS = 0;
  EXPECT_FALSE(project.isEmpty());
  BhProject withThresholds;
  withThresholds.THRESHOLDS.append(3);
  EXPECT_FALSE(withThresholds.isEmpty());
}

TEST_F(ProjectModelTest, Properties) {
  BhProject project;
  // A property that is not there reads as an empty string, not a null one.
  EXPECT_FALSE(project.property("FRAME_RATE").isNull());
  EXPECT_EQ(text(project.property("FRAME_RATE")), "");
  float rate = -1.0f;
  EXPECT_FALSE(project.frameRate(&rate));
  project.setFrameRate("24");
  EXPECT_TRUE(project.frameRate(&rate));
  EXPECT_EQ(rate, 24.0f);
  // The whole text must be a finite number: "24fps" fails for its tail, and "inf" and "nan" fail
  // although they can be parsed as floating point. A failed call leaves the output as it was, so
  // rate is still 24 after the loop.
  for (const char* bad : {"abc", "inf", "nan", "24fps"}) {
    project.setTimecodeRate(bad);
    EXPECT_FALSE(project.timecodeRate(&rate)) << bad;
  }
  EXPECT_EQ(rate, 24.0f);
  project.setProperties({{BtStr("TIMECODE_RATE"), BtStr("30")}, {BtStr("X"), BtStr("1")}});
  EXPECT_TRUE(project.timecodeRate(&rate));
  EXPECT_EQ(rate, 30.0f);
  // An empty value must leave no FRAME_RATE node behind, rather than a node with empty text.
  project.setFrameRate("");
  EXPECT_EQ(project.properties.find("FRAME_RATE"), nullptr);
  EXPECT_EQ(takeMessages(), std::vector<std::string>{});
}

TEST_F(ProjectModelTest, Equality) {
  BhProject a;
  BhProject b;
  ASSERT_TRUE(a.read(dataPath("full.prj").c_str()));
  ASSERT_TRUE(b.read(dataPath("full.prj").c_str()));
  EXPECT_EQ(a, b);

  b.storeUnrecognisedEntry("EXTRA", "1");
  b.noteChange("Notes");
  b.modificationTime = 1;
  EXPECT_EQ(a, b) << "properties, changes and times are not compared";

  // Each function makes one difference that the comparison must notice. They capture nothing,
  // which lets them convert to plain function pointers. The indexed elements have to exist in
  // full.prj, and its values must differ from the ones written here.
  const std::vector<void (*)(BhProject&)> changes = {
      [](BhProject& p) { p.MARKER_RADIUS.reset(); },
      [](BhProject& p) { p.FLOOR_Y = std::nanf(""); },
      [](BhProject& p) { p.NOTES.setNull(); },
      [](BhProject& p) { p.DEVICE_DATA = ""; },
      [](BhProject& p) { p.ACQUIRED_IMAGE_GLOB_COORDS[9] = ImageRegion(); },
      [](BhProject& p) { p.ADDITIONAL_CAMERA[0].POSE_ROT_ORDER.reset(); },
      [](BhProject& p) { p.MARKER_LOCAL_FCURVE[0].keys[1].tangents.inValue.x = 9.0f; },
      [](BhProject& p) { p.GUIDE_WEIGHT_FCURVE[0].keys[0].VALUE = 0.25f; },
      [](BhProject& p) { p.FRAME_RANGE[0].BODY_NAME_SUFFIX.clear(); },
      [](BhProject& p) { p.background.OVERSCAN.set(1.0f); },
      [](BhProject& p) { p.TEMPORARY_FILE.clear(); },
      [](BhProject& p) { p.fileName = "/other.prj"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Starts from a new copy each time, so the differences do not add up and the index in the
    // message names the one that was missed.
    BhProject changed = a;
    changes[i](changed);
    EXPECT_NE(a, changed) << "change " << i;
  }

  BhProject empty;
  BhProject radius;
  // Unset and set to 0 must compare as different.
  radius.MARKER_RADIUS.set(0.0f);
  EXPECT_NE(empty, radius);
}

TEST_F(ProjectModelTest, KeyEqualityComparesTangentValuesOnlyOfFixedSides) {
  using Key = BhProject::FCurveKey<float>;
  Key a;
  a.FRAME_ID = 1;
  a.VALUE = 2.0f;
  // Here the incoming side is a spline and the outgoing side is fixed, with values 5 and 6.
  a.tangents = {false, BtFCurve::kSplineTangent, BtFCurve::kFixedTangent, 5.0f, 6.0f};
  Key b = a;
  b.tangents.inValue = 99.0f;  // spline: not compared
  EXPECT_EQ(a, b);
  b.tangents.outValue = 7.0f;  // fixed: compared
  EXPECT_FALSE(a == b);
  Key c = a;
  c.tangents.unified = true;
  EXPECT_FALSE(a == c);
  Key d = a;
  Key e = a;
  // With the flag set on both keys their tangents are ignored, so the differing inType does not
  // matter. The flag itself is compared, which is why a and d differ.
  d.noExplicitTangents = e.noExplicitTangents = true;
  e.tangents.inType = 4;
  EXPECT_EQ(d, e);
  EXPECT_FALSE(a == d);
}

// Clearing is narrower than reading: a read puts MIN_VISIBILITY back to 2, while clear leaves the
// 3 from the file. Do not count on clear alone for a project in its initial state.
TEST_F(ProjectModelTest, ClearResetsPartOfTheFields) {
  BhProject project;
  ASSERT_TRUE(project.read(dataPath("full.prj").c_str()));
  // Reading leaves the change list null, so a change is noted first to show that clear removes it.
  project.noteChange("Notes");
  project.clear();
  EXPECT_TRUE(project.fileName.isNull());
  EXPECT_TRUE(project.RAW_DATA.isNull());
  EXPECT_TRUE(project.NOTES.isNull());
  EXPECT_TRUE(project.changes.isNull());
  EXPECT_TRUE(project.THRESHOLDS.isEmpty());
  EXPECT_TRUE(project.POSE.isEmpty());
  EXPECT_TRUE(project.IDENTIFIED_POINT_COLOR_OVERRIDES.isEmpty());
  EXPECT_EQ(project.NUM_CAMERAS, -1);
  EXPECT_EQ(project.MAX_POINT_ERROR, 0.4f);
  EXPECT_EQ(project.background, BhProject::BackgroundProperties());
  EXPECT_TRUE(project.MOVIE.isNull());
  // The project counts as empty although paths, cameras and properties are still there, since
  // isEmpty does not look at those.
  EXPECT_TRUE(project.isEmpty());
  // Kept:
  EXPECT_EQ(text(project.SCANS_DIR), "/captures/walk/scans");
  EXPECT_EQ(text(project.RAW_DATA_MASK), "/captures/walk/take1.rdmask");
  EXPECT_EQ(text(project.POINT_POSITIONS), "/captures/walk/take1.pts");
  EXPECT_EQ(project.MIN_VISIBILITY, 3);
  EXPECT_TRUE(project.MARKER_RADIUS.isSet());
  EXPECT_EQ(project.ADDITIONAL_CAMERA.count(), 2);
  EXPECT_EQ(project.ACQUIRED_IMAGE_GLOB_COORDS.size(), 4u);
  EXPECT_EQ(project.TEMPORARY_FILE.count(), 2);
  EXPECT_NE(project.modificationTime, 0u);
  EXPECT_EQ(project.properties.children().size(), 5u);
}

}  // namespace

}  // namespace bh_project_test
