/*
 * Checks how the blocks inside a project file are read and written: image regions by camera,
 * background properties, additional cameras, colour overrides, body names, marker curves and free
 * text. Many tests run a table of short inputs, feed each one to a reader through a string stream
 * and compare both the result and the exact messages, marked "E: " or "W: ". takeMessages() ends a
 * step by collecting what it reported, so a call left out would let one row's messages show up in
 * the next. The writers are checked against complete output strings.
 */
#include "formats/project/bh_project_blocks.h"

#include <gtest/gtest.h>

#include <sstream>

#include "formats/project/bh_project.h"
#include "formats/project/bh_project_reader.h"
#include "project_test_support.h"
#include "toolkit/core/bt_sstream.h"

namespace bh_project_blocks_test {

namespace {

using project_test::MapEnv;
using project_test::takeMessages;
using project_test::text;
using Messages = std::vector<std::string>;

class ProjectBlocksTest : public project_test::ProjectTest {};

// Takes the map by value and returns it, so a test can start from existing regions and see what a
// block adds to them or leaves alone.
std::map<int, ImageRegion> readRegions(const std::string& body,
                                       std::map<int, ImageRegion> regions = {}) {
  std::istringstream in(body);
  readAcquiredImageGlobCoords(regions, in, &globalErrorChain);
  return regions;
}

// The map is ordered by camera number, so the result is ascending whatever order the list in the
// text had.
std::vector<int> cameras(const std::map<int, ImageRegion>& regions) {
  std::vector<int> numbers;
  for (const auto& entry : regions) numbers.push_back(entry.first);
  return numbers;
}

// Ranges and single numbers mix, and repeats collapse: "5 1-2 2" gives 1, 2, 5. A leading '-' is a
// sign, a later one makes a range. One bad item drops the whole list, so "1 x" gives no camera at
// all. The limit holds for a single range and for the total: 1-9000 and 9001-11000 have 9000 and
// 2000 cameras, each within 10000, but together 11000. The widest range spans more numbers than an
// int can count, so its size needs a wider type.
TEST_F(ProjectBlocksTest, CameraLists) {
  struct Case {
    const char* value;
    std::vector<int> cameras;
    Messages messages;
  };
  const Case cases[] = {
      {"2-2", {2}, {}},
      {"1-3 7", {1, 2, 3, 7}, {}},
      {"5 1-2 2", {1, 2, 5}, {}},
      {"-2 4", {-2, 4}, {}},
      {"3-1", {}, {"E: Bad range."}},
      {"1 x", {}, {"E: Invalid integer value."}},
      {"1-", {}, {"E: Invalid integer value."}},
      {"1-2000000000", {}, {"E: Camera range 1-2000000000 lists more than 10000 cameras."}},
      {"-2147483648-2147483647",
       {},
       {"E: Camera range -2147483648-2147483647 lists more than 10000 cameras."}},
      {"1-9000 9001-11000", {}, {"E: More than 10000 cameras have image regions."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(cameras(readRegions(std::string("CAMERAS: ") + c.value + "\nLEFT_EDGE_X: 1\n")),
              c.cameras);
    EXPECT_EQ(takeMessages(), c.messages);
  }
}

TEST_F(ProjectBlocksTest, RegionBlockDetails) {
  // A later CAMERAS list replaces the earlier one; comment lines separate.
  std::map<int, ImageRegion> regions = readRegions(
      "CAMERAS: 1 2\nCAMERAS: 4 \\\n# a comment line\\\n 6\nRIGHT_EDGE_X: 5\n"
      "LENS: wide\n");
  // The comment line stands inside the continued value and is skipped, so 6 still joins 4.
  EXPECT_EQ(cameras(regions), (std::vector<int>{4, 6}));
  // The arguments are left, right, top and bottom; edges the block does not name stay 0. The
  // unknown tag costs only a warning and the region is kept.
  EXPECT_EQ(regions[6], ImageRegion(0, 5, 0, 0));
  EXPECT_EQ(takeMessages(), Messages{"W: Unknown tag LENS."});

  regions = readRegions("CAMERAS: 1\nTOP_EDGE_Y: inf\nLEFT_EDGE_X: 3\n", regions);
  // The bad edge discards the whole block: camera 1 is not added, although its LEFT_EDGE_X was
  // valid, and the earlier cameras stay.
  EXPECT_EQ(cameras(regions), (std::vector<int>{4, 6}));
  EXPECT_EQ(takeMessages(), Messages{"E: Invalid value for TOP_EDGE_Y."});

  // A map that would grow past the limit is left as it was.
  std::map<int, ImageRegion> full;
  // Fills the map exactly to the limit, so that a single further camera is already too many.
  for (int camera = 1; camera <= kMaxRegionCameras; ++camera) full[camera] = ImageRegion();
  full = readRegions("CAMERAS: 10001\n", full);
  EXPECT_EQ(full.count(10001), 0u);
  EXPECT_EQ(takeMessages(), Messages{"E: More than 10000 cameras have image regions."});
}

// Cameras with equal regions share a block, and the blocks follow the order of the regions, not of
// the cameras: both have left edge 10, and right edge 5 sorts before 20, so cameras 3 and 7 come
// first. Neighbouring numbers are joined, which turns 1, 2, 4 into "1-2 4".
TEST_F(ProjectBlocksTest, RegionsAreWrittenGroupedByRegion) {
  std::map<int, ImageRegion> regions;
  regions[4] = regions[1] = regions[2] = ImageRegion(10, 20, 30, 40.5f);
  regions[3] = ImageRegion(10, 5, 99, 99);
  regions[7] = ImageRegion(10, 5, 99, 99);
  std::ostringstream out;
  writeAcquiredImageGlobCoords(out, "ACQUIRED_IMAGE_GLOB_COORDS", regions, "  ");
  EXPECT_EQ(out.str(),
            "  ACQUIRED_IMAGE_GLOB_COORDS {\n"
            "    CAMERAS: 3 7\n"
            "    LEFT_EDGE_X: 10\n    RIGHT_EDGE_X: 5\n    TOP_EDGE_Y: 99\n"
            "    BOTTOM_EDGE_Y: 99\n"
            "  }\n"
            "  ACQUIRED_IMAGE_GLOB_COORDS {\n"
            "    CAMERAS: 1-2 4\n"
            "    LEFT_EDGE_X: 10\n    RIGHT_EDGE_X: 20\n    TOP_EDGE_Y: 30\n"
            "    BOTTOM_EDGE_Y: 40.5\n"
            "  }\n");
  std::ostringstream none;
  // An empty map writes nothing, not even an empty block.
  writeAcquiredImageGlobCoords(none, "X", {}, "");
  EXPECT_EQ(none.str(), "");
}

// Each row sets one property on a default object and then writes all of them; the defaults alone
// give TIME_SCALING: 60/30 and CYCLE: no. A value that cannot be read reports an error and keeps
// the default. A rotation of 45 is accepted without a message but leaves no ROTATION line, unlike
// -90 and 180.
TEST_F(ProjectBlocksTest, BackgroundProperties) {
  struct Case {
    const char* tag;
    const char* value;
    const char* written;  // the property lines written afterwards
    // The tag named in the expected error, or nullptr when the value has to be read without a
    // message.
    const char* error;
  };
  const Case cases[] = {
      {"ROTATION", "45", "TIME_SCALING: 60/30\nCYCLE: no\n", nullptr},
      {"ROTATION", "-90", "TIME_SCALING: 60/30\nROTATION: -90\nCYCLE: no\n", nullptr},
      {"ROTATION", "180", "TIME_SCALING: 60/30\nROTATION: 180\nCYCLE: no\n", nullptr},
      {"TIME_SCALING", "24/25", "TIME_SCALING: 24/25\nCYCLE: no\n", nullptr},
      {"TIME_SCALING", "/30", "TIME_SCALING: 60/30\nCYCLE: no\n", "TIME_SCALING"},
      {"TIME_SCALING", "60/", "TIME_SCALING: 60/30\nCYCLE: no\n", "TIME_SCALING"},
      {"TIME_SCALING", "60", "TIME_SCALING: 60/30\nCYCLE: no\n", "TIME_SCALING"},
      {"CYCLE", "ON", "TIME_SCALING: 60/30\nCYCLE: yes\n", nullptr},
      {"ENABLED", "false", "TIME_SCALING: 60/30\nCYCLE: no\nENABLED: no\n", nullptr},
      {"ENABLED", "maybe", "TIME_SCALING: 60/30\nCYCLE: no\n", "ENABLED"},
      {"Y_OFFSET", "-7", "TIME_SCALING: 60/30\nY_OFFSET: -7\nCYCLE: no\n", nullptr},
      {"ZOOM_FACTOR", "nan", "TIME_SCALING: 60/30\nCYCLE: no\n", "ZOOM_FACTOR"},
      {"OVERSCAN", "1.25", "OVERSCAN: 1.25\nTIME_SCALING: 60/30\nCYCLE: no\n", nullptr},
      {"FRAME_OFFSET", "-2", "FRAME_OFFSET: -2\nTIME_SCALING: 60/30\nCYCLE: no\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + ": " + c.value);
    BhProject::BackgroundProperties properties;
    bool handled = false;
    readBackgroundProperty(properties, c.tag, c.value, &handled);
    // Says only that the tag is known. It is also true for an invalid value, so callers cannot use
    // it to detect a failure.
    EXPECT_TRUE(handled);
    EXPECT_EQ(takeMessages(), c.error == nullptr
                                  ? Messages{}
                                  : Messages{std::string("E: Invalid value for ") + c.error + "."});
    std::ostringstream out;
    writeBackgroundProperties(out, properties, "");
    EXPECT_EQ(out.str(), c.written);
  }
  BhProject::BackgroundProperties properties;
  // Starts as true, so that the false below must have been set by the call; the loop above starts
  // from false for the same reason.
  bool handled = true;
  readBackgroundProperty(properties, "MOVIE", "x", &handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(properties, BhProject::BackgroundProperties());
}

// Reads a camera body and returns it as written again, with the reader's messages in *messages.
// Unknown tags of a background section go to stderr and not to the chain, hence the capture;
// printed receives that text if the caller wants it.
std::string roundTripCamera(const std::string& body, Messages* messages,
                            std::string* printed = nullptr) {
  BhProject::AdditionalCamera camera;
  MapEnv env;
  std::istringstream in(body);
  // The capture encloses only the reader and has to be ended by GetCapturedStderr() before the
  // next one may begin.
  testing::internal::CaptureStderr();
  readAdditionalCamera(camera, in, env);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  if (printed != nullptr) *printed = stderrText;
  *messages = takeMessages();
  std::ostringstream out;
  writeAdditionalCamera(out, camera);
  return out.str();
}

TEST_F(ProjectBlocksTest, AdditionalCameras) {
  Messages messages;
  std::string printed;
  // Bad optional values cost a warning each, not the camera. They are left out or, like
  // INTERP_MODE: cubic, written as a default. Sections come out in the writer's order, RIZI_CAM
  // ahead of the images, and START and END are written as 0 when they were not given.
  EXPECT_EQ(roundTripCamera("BACKGROUND_IMAGES {\nDIR: /img\nTEMPLATE: f.%d\nSTEP: 1\n"
                            "LENS: x\n}\nRIZI_CAM {\nWCAM: /w\nFPS: fast\nINTERP_MODE: cubic\n"
                            "POSE_ROT_ORDER: abc\n}\nFRAME_OFFSET: 3.5\n",
                            &messages, &printed),
            "ADDITIONAL_CAMERA {\n"
            "  RIZI_CAM {\n"
            "    WCAM: /w\n"
            "    INTERP_MODE: smooth\n"
            "  }\n"
            "  BACKGROUND_IMAGES {\n"
            "    DIR: /img\n"
            "    TEMPLATE: f.%d\n"
            "    START: 0\n"
            "    END: 0\n"
            "    TIME_SCALING: 60/30\n"
            "    CYCLE: no\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(messages,
            (Messages{"W: Invalid value for FPS.", "W: Unknown INTERP_MODE",
                      "W: Unknown POSE_ROT_ORDER.", "W: Invalid value for FRAME_OFFSET."}));
  EXPECT_EQ(printed, "tag: LENS\n");

  // A sequence read without STEP gets 1; one without DIR or TEMPLATE is
  // still written.
  EXPECT_EQ(roundTripCamera("BACKGROUND_IMAGES {\nSTART: 4\nEND: 9\n}\n", &messages),
            "ADDITIONAL_CAMERA {\n  BACKGROUND_IMAGES {\n    START: 4\n    END: 9\n"
            "    TIME_SCALING: 60/30\n    CYCLE: no\n  }\n}\n");
  // The later background replaces the earlier one, so nothing of the sequence with STEP: 3 is
  // written.
  EXPECT_EQ(roundTripCamera("BACKGROUND_IMAGES {\nSTEP: 3\n}\nBACKGROUND_IMAGE {\nIMAGE: /p\n}\n",
                            &messages),
            "ADDITIONAL_CAMERA {\n  BACKGROUND_IMAGE {\n    IMAGE: /p\n"
            "    TIME_SCALING: 60/30\n    CYCLE: no\n  }\n}\n");
  // A single-line BACKGROUND_MOVIE is ignored.
  EXPECT_EQ(roundTripCamera("BACKGROUND_MOVIE: /m.mov\nMOTION: /c.bmo\n", &messages),
            "ADDITIONAL_CAMERA {\n  MOTION: /c.bmo\n}\n");
  // Each call overwrites messages, so this speaks for the last call alone.
  EXPECT_EQ(messages, Messages{});
}

// Reading stops at the first bad section but keeps the overrides found before it: a broken ROOT in
// front gives 0, the same section behind a good SELECTED_BODY gives 1. A second COLOR in a section
// does not add a second override. An unknown tag inside a section goes to the error stream, while
// OTHER, outside of any, is passed over silently.
TEST_F(ProjectBlocksTest, ColourOverrides) {
  struct Case {
    const char* body;
    int count;
    Messages messages;
    const char* errorStream;
  };
  const Case cases[] = {
      {"ROOT {\nNAME: bob\n}\nSELECTED_BODY {\nCOLOR: #010203\n}\n",
       0,
       {"E: No COLOR specified.", "E: Unable to read ROOT section."},
       ""},
      {"SELECTED_BODY {\nCOLOR: #010203\n}\nROOT {\nCOLOR: #010203\n}\n",
       1,
       {"E: No NAME specified.", "E: Unable to read ROOT section."},
       ""},
      {"SELECTED_BODY_DESCENDANTS {\nCOLOR: red\n}\n",
       0,
       {"E: Invalid color value.", "E: Unable to read value for COLOR.",
        "E: Unable to read SELECTED_BODY_DESCENDANTS section."},
       ""},
      {"SELECTED_BODY {\nNAME: x\nCOLOR: #010203\nCOLOR: #040506\n}\nOTHER: 1\n",
       1,
       {},
       "Unknown tag NAME.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    BtDArray<BhProject::IdPointColorOverride> overrides;
    std::istringstream in(c.body);
    std::ostringstream errors;
    readIdPointColorOverrides(overrides, in, errors);
    EXPECT_EQ(overrides.count(), c.count);
    EXPECT_EQ(takeMessages(), c.messages);
    EXPECT_EQ(errors.str(), c.errorStream);
  }
}

// An empty name passes. Blanks, tabs, line feeds and the two bytes of a UTF-8 accented letter do
// not.
TEST_F(ProjectBlocksTest, BodyNames) {
  for (const char* good : {"", "bob", "left_arm-2", "a.b:c"}) {
    EXPECT_TRUE(checkBodyName(good, &globalErrorChain)) << good;
  }
  for (const char* bad : {"left arm", "tab\tname", "caf\xc3\xa9", "line\n"}) {
    EXPECT_FALSE(isValidBodyNameText(bad)) << bad;
  }
  EXPECT_FALSE(checkBodyNameSuffix(" L", &globalErrorChain));
  // Exactly one message is expected, so neither the good names nor the isValidBodyNameText calls
  // above may have left any.
  EXPECT_EQ(takeMessages(), Messages{"E: Body name suffix \" L\" has invalid characters."});
}

// The error names the axis at which reading stopped: "x 1 2" fails at once, "1 y 2" after one
// number, and "1 2" runs out before Z.
TEST_F(ProjectBlocksTest, PointKeyValues) {
  struct Case {
    const char* value;
    const char* axis;
  };
  const Case cases[] = {{"x 1 2", "X"}, {"1 y 2", "Y"}, {"1 2", "Z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::istringstream in(std::string("MARKER_ID: 1\nKEY {\nFRAME_ID: 1\nVALUE: ") + c.value +
                          "\n}\n");
    EXPECT_FALSE(readMarkerLocalFCurve(in).has_value());
    const Messages messages = takeMessages();
    // An assertion, since the entries are indexed next. The first message is left open and only
    // the two above it are fixed.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], std::string("E: Unable to read ") + c.axis + " value.");
    EXPECT_EQ(messages[2], "E: Error reading KEY.VALUE.");
  }
}

TEST_F(ProjectBlocksTest, KeyTangentsAndUnknownTags) {
  std::istringstream in(
      "MARKER_ID: 3\n"
      "KEY {\nFRAME_ID: 2\nVALUE: 1 2 3 junk\nCOLOUR: red\nTANGENTS {\nTYPE: fixed\n"
      "VALUE: 4 5 6\n}\n}\n");
  // Surplus text after the three numbers and an unknown tag in the key are warnings, so the curve
  // is still returned.
  const auto curve = readMarkerLocalFCurve(in);
  ASSERT_TRUE(curve.has_value());
  EXPECT_EQ(takeMessages(), (Messages{"W: Extra characters after value for KEY.VALUE.",
                                      "W: Unknown value: KEY.COLOUR."}));
  const BhProject::FCurveKey<BtPoint>& key = curve->keys[0];
  // One TANGENTS section serves both sides of the key, so its type is found on the incoming side
  // and its value on the outgoing one.
  EXPECT_TRUE(key.tangents.unified);
  EXPECT_EQ(key.tangents.inType, BtFCurve::kFixedTangent);
  EXPECT_EQ(key.tangents.outValue, BtPoint(4, 5, 6));

  // Faulty tangents, in contrast to the unknown tag above, fail the whole curve, first for a value
  // in place of a section and then for a type that is not known.
  std::istringstream single("MARKER_ID: 3\nKEY {\nFRAME_ID: 2\nVALUE: 1\nTANGENTS: flat\n}\n");
  EXPECT_FALSE(readMarkerWeightFCurve(single).has_value());
  EXPECT_EQ(takeMessages(),
            Messages{"E: KEY.TANGENTS specifies a single value, but should be a section."});

  std::istringstream wrong(
      "MARKER_ID: 3\nKEY {\nFRAME_ID: 2\nVALUE: 1\nTANGENTS {\n"
      "TYPE: curvy\n}\n}\n");
  EXPECT_FALSE(readMarkerWeightFCurve(wrong).has_value());
  EXPECT_EQ(takeMessages(), Messages{"E: Unexpected value of curvy for TYPE."});
}

TEST_F(ProjectBlocksTest, TextBlocks) {
  struct Case {
    // Null and empty differ: null writes nothing, an empty text writes a block with one blank
    // line.
    BtStr text;
    const char* written;
  };
  const Case cases[] = {
      {BtStr(), ""},
      {BtStr("a\nb\n"), "N {\na\nb\n}\n"},
      {BtStr("a"), "N {\na\n}\n"},
      {BtStr(""), "N {\n\n}\n"},
      // Lines that would end the block early become comments.
      {BtStr("a\n}\nRAW_DATA: /x\n*END*\n"), "N {\na\n# }\nRAW_DATA: /x\n# *END*\n}\n"},
      {BtStr("S {\n}\n}\n"), "N {\nS {\n}\n# }\n}\n"},
      // Sections left open (a block ended by *END*).
      {BtStr("A {\nB {\n"), "N {\nA {\nB {\n*END*\n"},
      {BtStr("x\r\ny\rz"), "N {\nx\ny\nz\n}\n"},
      // A line ending in '\' and the line it joins neither open nor close.
      {BtStr("S {\nV: a\\\n  }\n}\n"), "N {\nS {\nV: a\\\n  }\n}\n}\n"},
      {BtStr("V: a\\\n}\n"), "N {\nV: a\\\n}\n}\n"},
      {BtStr("V: {\\\nx\n"), "N {\nV: {\\\nx\n}\n"},
      {BtStr("V: a\\\n*END*\n"), "N {\nV: a\\\n*END*\n}\n"},
      {BtStr("*END*\\\nx\n"), "N {\n# *END*\\\nx\n}\n"},
      {BtStr("V: a\\"), "N {\nV: a\\\n\n}\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::ostringstream out;
    writeTextBlock(out, "N", c.text);
    EXPECT_EQ(out.str(), c.written);
    // For null text no block was written, so there is nothing to read back.
    if (c.text.isNull()) continue;
    // The block reads back whole, and what it reads writes the same bytes.
    std::istringstream in(out.str().substr(4));
    // The reader starts behind the opening line, so the four characters of "N {" and its line feed
    // are skipped.
    BtStr body;
    ASSERT_TRUE(readEntryBlock(in, body, "N")) << ::testing::PrintToString(takeMessages());
    // A block that ended too early, at a brace belonging to the text, would leave the rest in the
    // stream.
    EXPECT_EQ(in.peek(), EOF);
    std::ostringstream again;
    writeTextBlock(again, "N", body);
    // The same bytes again: a line already turned into "# }" is a comment and must not get a
    // second mark.
    EXPECT_EQ(again.str(), c.written);
  }
}

}  // namespace

}  // namespace bh_project_blocks_test
