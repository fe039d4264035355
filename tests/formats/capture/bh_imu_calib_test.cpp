/*
 * Exercises the text format for IMU calibrations through reading, lookup by name and writing, and
 * then the conversion between radians and 16-bit angle codes. A file holds either one unnamed
 * calibration as top-level fields or a series of IMU sections, and the tests cover both forms in
 * each direction. Most tests build a text or a set, run it through the reader or writer and
 * compare the result together with the messages left behind. Messages pile up in an error chain,
 * newest first. When a call gets no chain they go to the shared globalErrorChain, so a test with
 * several steps must clear it in between.
 */
#include "formats/capture/bh_imu_calib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/capture/imu_test_support.h"
#include "tests/support/test_support.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/numerics/bt_rotation.h"

namespace bh_imu_calib_test {

namespace {

using Calibration = BhIMUCalibData::Calibration;
using imu_test::str;

// Both lines are needed at the start of a text that is to be read, and the writers put out the
// same bytes. They also count in the line numbers that messages give.
const std::string kHeader = "Quarn IMU Calibration File\nv1.00\n";

// The vector's direction is the axis and its length the angle in radians, so (0, 0, 1.57079637) is
// a quarter turn about z.
BtRotMatrix rotationOf(float x, float y, float z) {
  return BtRotationVectorToRotMatrix(BtPoint(x, y, z));
}

// For rotations that went through a conversion and may differ in the last bits; == on matrices is
// kept for those expected to be identical.
void expectNear(const BtRotMatrix& a, const BtRotMatrix& b, float tolerance) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

std::string written(const BhIMUCalibData& data) {
  std::ostringstream out;
  data.write(out);
  return out.str();
}

// A calibration with every field away from its default; its rotations pass
// through the rotation-vector form unchanged.
Calibration fullCalibration() {
  // One element of a triple is changed at a time, so a swapped index shows in the text:
  // magScale[0] = 2 must come out as "SCALE: 2 1 1".
  Calibration c;
  c.magScale[0] = 2.0f;
  c.magOffset[2] = 0.25f;
  c.basePose.translation = BtPoint(1, 2, 3);
  c.basePose.rotation = rotationOf(0, 0, 1.57079637f);
  // 0.1f and 1e-7f have no short exact decimal form. They read back equal only if the writer gives
  // nine significant digits, as in 0.100000001.
  c.worldPose.translation = BtPoint(0.1f, -2.5f, 1e-7f);
  c.worldPose.rotation = rotationOf(0.3f, -0.2f, 0.1f);
  c.frameRate = 119.88f;
  c.timeOffset = 0.5f;
  return c;
}

// Tests that expect no messages do not clear the global chain first, so they rely on it being
// empty when they start.
class BhIMUCalibTest : public imu_test::ChainTest {
 protected:
  // Reads text (after the header) into data; returns read's verdict.
  static bool readText(BhIMUCalibData& data, const std::string& body) {
    // No chain is passed to read, so the tests look for its messages in globalErrorChain.
    std::istringstream in(kHeader + body);
    return data.read(in);
  }
};

TEST_F(BhIMUCalibTest, TopLevelFileWithRequiredFieldsOnlyGetsTheDefaults) {
  BhIMUCalibData data;
  ASSERT_TRUE(data.read(BtStr(imu_test::fixturePath("imu_calib_minimal.imucal").c_str()), nullptr));
  ASSERT_EQ(data.count(), 1);
  EXPECT_EQ(str(data.imus()[0].name), "");
  // Starts from a default calibration and sets just what the file gives, so the comparison also
  // checks the default of each field the file leaves out.
  Calibration expected;
  expected.basePose.translation = BtPoint(1, 2, 3);
  expected.frameRate = 120;
  EXPECT_EQ(data.imus()[0].calibration, expected);
  EXPECT_EQ(expected.worldPose, identityIMUPose());
  EXPECT_EQ(expected.magScale[1], 1.0f);
  EXPECT_EQ(expected.timeOffset, 0.0f);

  // The one unnamed IMU answers every name.
  EXPECT_EQ(data.findIMU(BtStr("anything"), &globalErrorChain), &data.imus()[0].calibration);
  EXPECT_EQ(data.findIMU(BtStr(""), &globalErrorChain), &data.imus()[0].calibration);
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhIMUCalibTest, SectionsAreLookedUpByName) {
  BhIMUCalibData data;
  ASSERT_TRUE(
      data.read(BtStr(imu_test::fixturePath("imu_calib_two_imus.imucal").c_str()), nullptr));
  ASSERT_EQ(data.count(), 2);
  EXPECT_EQ(str(data.imus()[0].name), "hips");
  EXPECT_EQ(str(data.imus()[1].name), "chest");

  const Calibration* chest = data.findIMU(BtStr("chest"), &globalErrorChain);
  ASSERT_EQ(chest, &data.imus()[1].calibration);
  EXPECT_EQ(chest->magOffset[0], 0.5f);
  EXPECT_EQ(chest->magScale[2], 2.0f);
  EXPECT_EQ(chest->basePose.translation, BtPoint(1, 0, 0));
  EXPECT_EQ(chest->frameRate, 100.0f);
  EXPECT_EQ(chest->timeOffset, -0.25f);
  EXPECT_EQ(chest->worldPose, identityIMUPose());

  const Calibration& hips = data.imus()[0].calibration;
  EXPECT_EQ(hips.worldPose.translation, BtPoint(10, 0, 0));
  // 90 DEG about x turns y into z (row vectors).
  const BtPoint y = hips.worldPose.rotation.multiplyRowVector(BtPoint(0, 1, 0));
  EXPECT_NEAR(y.x, 0, 1e-6);
  EXPECT_NEAR(y.y, 0, 1e-6);
  EXPECT_NEAR(y.z, 1, 1e-6);
  EXPECT_TRUE(globalMessages().empty());

  // A chain of its own collects these two failures. The empty name is looked up last, so its
  // message comes first. With two named IMUs nothing answers to every name, and an empty name
  // fails like an unknown one.
  ErrorChain chain;
  EXPECT_EQ(data.findIMU(BtStr("head"), &chain), nullptr);
  EXPECT_EQ(data.findIMU(BtStr(""), &chain), nullptr);
  EXPECT_EQ(imu_test::messages(chain),
            (std::vector<std::string>{"E: No unnamed IMU found.", "E: No IMU named head."}));
}

TEST_F(BhIMUCalibTest, DegreesAndRadiansGiveTheSameRotation) {
  // A missing unit means radians, and a comment after the numbers must not be taken for a unit.
  // DEG has to be converted so that 90 gives the very same floats as 1.57079633.
  const char* rotations[] = {"90 0 0 DEG", "1.57079633 0 0 RAD", "1.57079633 0 0",
                             "1.57079633 0 0 # radians"};
  BtRotMatrix first;
  for (const char* rotation : rotations) {
    SCOPED_TRACE(rotation);
    BhIMUCalibData data;
    ASSERT_TRUE(readText(data, std::string("BASE_POSE {\n  TRANSLATION: 0 0 0\n  ROTATION: ") +
                                   rotation + "\n}\nFRAME_RATE: 100\n"));
    const BtRotMatrix& r = data.imus()[0].calibration.basePose.rotation;
    // This compares pointers, not text, and holds on the first pass only. That pass stores the
    // reference and then compares it with itself.
    if (rotation == rotations[0]) first = r;
    EXPECT_EQ(r, first);
  }
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhIMUCalibTest, ReadFailuresLeaveTheSetUnchanged) {
  const std::string pose = "BASE_POSE {\n  TRANSLATION: 0 0 0\n  ROTATION: 0 0 0\n}\n";
  struct Case {
    const char* name;
    std::string body;
    // The order carries meaning: a message nearer the front was added later.
    std::vector<std::string> messages;  // newest first
  };
  // Names in messages are mostly dotted paths from the top level, such as IMU.WORLD_POSE.ROTATION.
  // The value check of the frame rate runs after the fields are read: TIME_OFFSET stands below
  // FRAME_RATE in the text, yet its warning is the older message. The last two cases fail after a
  // complete calibration has been read, which shows that nothing may be stored until the whole
  // text has passed.
  const Case cases[] = {
      {"unit word in lower case",
       "BASE_POSE {\n  TRANSLATION: 0 0 0\n  ROTATION: 90 0 0 deg\n}\n"
       "FRAME_RATE: 100\n",
       {"E: Invalid units for BASE_POSE.ROTATION."}},
      {"unit word in a section",
       "IMU {\n" + pose +
           "WORLD_POSE {\n  TRANSLATION: 0 0 0\n  ROTATION: 1 0 0 GRAD\n}\n"
           "FRAME_RATE: 100\n}\n",
       {"E: Invalid units for IMU.WORLD_POSE.ROTATION."}},
      {"frame rate 0 after the other fields",
       pose + "FRAME_RATE: 0\nTIME_OFFSET: 1 extra\n",
       {"E: Invalid value for FRAME_RATE.", "W: Extra characters after value for TIME_OFFSET."}},
      {"negative frame rate",
       "IMU {\n" + pose + "FRAME_RATE: -5\n}\n",
       {"E: Invalid value for FRAME_RATE."}},
      {"no frame rate", pose, {"E: No value specified for FRAME_RATE."}},
      {"no base pose", "FRAME_RATE: 100\n", {"E: No value specified for BASE_POSE."}},
      {"no base pose in a section",
       "IMU {\n  FRAME_RATE: 100\n}\n",
       {"E: No value specified for IMU.BASE_POSE."}},
      {"rotation written as a section",
       "BASE_POSE {\n  TRANSLATION: 0 0 0\n  ROTATION {\n  }\n}\nFRAME_RATE: 100\n",
       {"E: Invalid value specified for BASE_POSE.ROTATION."}},
      {"rotation vector too long",
       "BASE_POSE {\n  TRANSLATION: 0 0 0\n  ROTATION: 1e30 0 0\n}\nFRAME_RATE: 100\n",
       {"E: Invalid value specified for BASE_POSE.ROTATION."}},
      {"two names",
       "IMU {\n  NAME: a\n  NAME: b\n" + pose + "FRAME_RATE: 100\n}\n",
       {"E: Multiple values specified for IMU.NAME."}},
      {"name over two lines",
       "IMU {\n  NAME: left\\\nhand\n" + pose + "FRAME_RATE: 100\n}\n",
       {"E: Unable to read IMU.NAME."}},
      {"mag without scale",
       "MAG {\n  OFFSET: 0 0 0\n}\n" + pose + "FRAME_RATE: 100\n",
       {"E: No value specified for MAG.SCALE."}},
      {"translation with two numbers",
       "BASE_POSE {\n  TRANSLATION: 1 2\n  ROTATION: 0 0 0\n}\nFRAME_RATE: 100\n",
       {"E: Invalid Z component", "E: No value given."}},
      {"syntax error after the fields",
       pose + "FRAME_RATE: 100\nstray line\n",
       {"E: No ':' or '{' following tag 'stray line'."}},
      {"second IMU fails",
       "IMU {\n" + pose + "FRAME_RATE: 100\n}\nIMU {\n  NAME: b\n}\n",
       {"E: No value specified for IMU.BASE_POSE."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the messages of earlier cases would still be in the chain and break the
    // comparison below.
    globalErrorChain.clear();
    BhIMUCalibData data;
    // The set starts with one IMU, so a reader that emptied it before parsing would be caught as
    // well as one that added to it.
    data.addIMU(fullCalibration(), BtStr("kept"));
    const BhIMUCalibData before = data;
    EXPECT_FALSE(readText(data, c.body));
    EXPECT_EQ(data, before);
    EXPECT_EQ(globalMessages(), c.messages);
  }
}

TEST_F(BhIMUCalibTest, TruncatedFileAndMissingFile) {
  BhIMUCalibData data;
  const std::string truncated = imu_test::fixturePath("imu_calib_truncated.imucal");
  EXPECT_FALSE(data.read(BtStr(truncated.c_str()), &globalErrorChain));
  // The parser's reason is added first and the file name after it, so the outermost context is on
  // top.
  EXPECT_EQ(globalMessages(),
            (std::vector<std::string>{"E: Unable to read " + truncated + ".",
                                      "E: Hit end of file without reading '}' for tag MAG"}));
  EXPECT_EQ(data.count(), 0);

  globalErrorChain.clear();
  EXPECT_FALSE(data.read(BtStr("/nonexistent/imu.cal"), nullptr));
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: Unable to open /nonexistent/imu.cal."});

  globalErrorChain.clear();
  {
    // nullptr stands for unset. The inner braces end the change to the environment before the next
    // step. The message keeps the path as it was given, with the variable's name still in it.
    const nadlet_test::ScopedEnvVar unset("NADLET_IMU_TEST_UNSET", nullptr);
    EXPECT_FALSE(data.read(BtStr("$NADLET_IMU_TEST_UNSET/imu.cal"), nullptr));
    EXPECT_EQ(globalMessages(),
              (std::vector<std::string>{"E: Unable to open $NADLET_IMU_TEST_UNSET/imu.cal.",
                                        "E: The variable NADLET_IMU_TEST_UNSET is not set."}));
  }

  globalErrorChain.clear();
  // A read from a stream has no path, so no "Unable to read" message is put on top here.
  std::istringstream wrongMagic("Quarn IMU Data File\nv1.00\n");
  EXPECT_FALSE(data.read(wrongMagic));
  EXPECT_EQ(globalMessages(),
            (std::vector<std::string>{"E: File is not a Quarn IMU Calibration File",
                                      "E: Invalid datafile header id."}));
}

// A line beyond the bound inside a section ends the read with the file and
// the line.
TEST_F(BhIMUCalibTest, ALineBeyondTheBoundEndsTheRead) {
  nadlet_test::ScratchDir dir(testing::TempDir() + "imu_calib_long_");
  ASSERT_TRUE(dir.valid());
  const std::string path = dir.file("long.imucal");
  // The overlong line is the sixth: two header lines, then MAG_SCALE, BASE_POSE and TRANSLATION.
  // It exceeds the bound by a single character, so the test also fixes where the bound lies.
  nadlet_test::writeFile(path, kHeader + "MAG_SCALE: 1 1 1\nBASE_POSE {\n  TRANSLATION: 0 0 0\n" +
                                   std::string(kBtMaxLineLength + 1, 'r') + "\n}\n");
  BhIMUCalibData data;
  EXPECT_FALSE(data.read(BtStr(path.c_str()), &globalErrorChain));
  EXPECT_EQ(globalMessages(),
            (std::vector<std::string>{
                "E: Unable to read " + path + ".",
                "E: Line 6 of '" + path + "' is longer than 1048576 characters."}));
  EXPECT_EQ(data.count(), 0);
}

TEST_F(BhIMUCalibTest, WarningsDoNotStopTheRead) {
  // EXTRA draws no warning, and neither does NOTE inside MAG below. An unknown tag is reported
  // when it stands directly in an IMU section, like COLOR, but not deeper down.
  const std::string pose = "BASE_POSE {\n  TRANSLATION: 0 0 0\n  ROTATION: 0 0 0\n  EXTRA: 1\n}\n";
  BhIMUCalibData data;
  ASSERT_TRUE(readText(data,
                       "IMU: not a section\n"
                       "IMU {\n  NAME: l.arm\n  COLOR: red\n  MAG {\n    OFFSET: 0 0 0\n"
                       "    SCALE: 1 1 1\n    NOTE: x\n  }\n" +
                           pose + "  FRAME_RATE: 60\n}\nVERSION_NOTE: ignored\n"));
  ASSERT_EQ(data.count(), 1);
  EXPECT_EQ(str(data.imus()[0].name), "l.arm");
  EXPECT_EQ(globalMessages(), (std::vector<std::string>{"W: Unknown value: IMU.COLOR.",
                                                        "W: Invalid value for IMU."}));

  // An IMU value line alone leaves an empty set; top-level tags that nothing
  // reads pass silently in the top-level form.
  globalErrorChain.clear();
  ASSERT_TRUE(readText(data, "IMU: 1\n"));
  // The set held one IMU from the read before. A successful read replaces the contents, so the
  // count falls to 0 instead of staying at 1.
  EXPECT_EQ(data.count(), 0);
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"W: Invalid value for IMU."});

  globalErrorChain.clear();
  ASSERT_TRUE(readText(data, "COLOR: red\n" + pose + "FRAME_RATE: 60\n"));
  EXPECT_EQ(data.count(), 1);
  EXPECT_TRUE(globalMessages().empty());

  // A NAME written as a section leaves the IMU unnamed with a warning.
  globalErrorChain.clear();
  ASSERT_TRUE(readText(data, "IMU {\n  NAME {\n  }\n" + pose + "  FRAME_RATE: 60\n}\n"));
  EXPECT_EQ(str(data.imus()[0].name), "");
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"W: Invalid value specified for IMU.NAME."});
}

TEST_F(BhIMUCalibTest, NamesAreReadWhole) {
  // The names hold a hyphen, a lone digit, a dot, a space and an underscore. A reader that stopped
  // at the first word would turn "left hand" into "left".
  for (const char* name : {"imu-1", "3", "l.arm", "left hand", "x_9"}) {
    SCOPED_TRACE(name);
    BhIMUCalibData data;
    data.addIMU(fullCalibration(), BtStr(name));
    // The second IMU has default values, so a lookup that returned the wrong entry would fail the
    // comparison with fullCalibration.
    data.addIMU(Calibration{}, BtStr("other"));
    BhIMUCalibData back;
    std::istringstream in(written(data));
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(back, data);
    const Calibration* found = back.findIMU(BtStr(name), &globalErrorChain);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, fullCalibration());
  }
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhIMUCalibTest, WriterTopLevelFormByteForByte) {
  Calibration c;
  c.basePose.translation = BtPoint(1, 2, 3);
  c.basePose.rotation = rotationOf(0, 0, 1.57079637f);
  c.timeOffset = 0.5f;
  BhIMUCalibData data;
  data.addIMU(c, BtStr(""));
  // One unnamed IMU with an identity world pose is written as top-level fields. This form spells
  // out the sensor groups even at their defaults and gives the rotation without a unit word, which
  // the reader takes as radians. The frame rate of 100 is the default.
  const std::string expected = kHeader +
                               "ANGULAR_VELOCITY {\n  OFFSET: 0 0 0\n  SCALE: 1 1 1\n}\n"
                               "LINEAR_ACCEL {\n  OFFSET: 0 0 0\n  SCALE: 1 1 1\n}\n"
                               "MAG {\n  OFFSET: 0 0 0\n  SCALE: 1 1 1\n}\n"
                               "BASE_POSE {\n  TRANSLATION: 1 2 3\n  ROTATION: 0 0 1.57079637\n}\n"
                               "FRAME_RATE: 100\n"
                               "TIME_OFFSET: 0.5\n";
  EXPECT_EQ(written(data), expected);

  // Without a time offset its line is left out; writeSingleIMUCalibration
  // writes the same form.
  c.timeOffset = 0;
  // The single-calibration writer takes no name and adds the header itself, so its output can be
  // compared with the whole text above.
  std::ostringstream single;
  writeSingleIMUCalibration(c, single);
  EXPECT_EQ(single.str(),
            expected.substr(0, expected.size() - std::string("TIME_OFFSET: 0.5\n").size()));
}

TEST_F(BhIMUCalibTest, WriterSectionFormByteForByte) {
  BhIMUCalibData data;
  data.addIMU(fullCalibration(), BtStr("imu-1"));
  Calibration plain;
  plain.frameRate = 0.1f;
  data.addIMU(plain, BtStr(""));
  // Sections leave out what is at its default: no ANGULAR_VELOCITY or LINEAR_ACCEL here, no
  // WORLD_POSE for the identity and no TIME_OFFSET for 0. BASE_POSE and FRAME_RATE stay because
  // the reader requires them. An empty name gives no NAME line, and rotations carry RAD.
  const std::string expected =
      kHeader +
      "IMU {\n"
      "  NAME: imu-1\n"
      "  MAG {\n    OFFSET: 0 0 0.25\n    SCALE: 2 1 1\n  }\n"
      "  BASE_POSE {\n    TRANSLATION: 1 2 3\n"
      "    ROTATION: 0 0 1.57079637 RAD\n  }\n"
      "  WORLD_POSE {\n    TRANSLATION: 0.100000001 -2.5 1.00000001e-07\n"
      "    ROTATION: 0.300000012 -0.200000003 0.100000001 RAD\n  }\n"
      "  FRAME_RATE: 119.879997\n"
      "  TIME_OFFSET: 0.5\n"
      "}\n"
      "IMU {\n"
      "  BASE_POSE {\n    TRANSLATION: 0 0 0\n    ROTATION: 0 0 0 RAD\n  }\n"
      "  FRAME_RATE: 0.100000001\n"
      "}\n";
  EXPECT_EQ(written(data), expected);

  // One unnamed IMU whose world pose is not the identity keeps it: a section
  // without NAME.
  BhIMUCalibData single;
  single.addIMU(fullCalibration(), BtStr(""));
  const std::string text = written(single);
  // 18 is the length of the expected text: 6 for the IMU line, 8 for the MAG line and 4 spaces. It
  // shows that the section form was chosen and that the two default sensor groups before MAG were
  // skipped.
  EXPECT_EQ(text.substr(kHeader.size(), 18), "IMU {\n  MAG {\n    ");
  EXPECT_EQ(text.find("NAME"), std::string::npos);
  EXPECT_NE(text.find("  WORLD_POSE {\n"), std::string::npos);

  // An empty set is the header alone.
  EXPECT_EQ(written(BhIMUCalibData()), kHeader);
}

TEST_F(BhIMUCalibTest, WrittenSetReadsBackEqual) {
  BhIMUCalibData data;
  data.addIMU(fullCalibration(), BtStr("hips"));
  Calibration small = fullCalibration();
  // The largest finite float and the smallest normal one: rounding the first upwards in decimal
  // would make it overflow when read back.
  small.magScale[1] = 3.40282347e38f;
  small.magOffset[0] = -1.17549435e-38f;
  // -0.0f equals 0.0f, so == can't tell whether the sign was kept.
  small.timeOffset = -0.0f;
  small.frameRate = 1e-30f;
  data.addIMU(small, BtStr("chest"));
  data.addIMU(Calibration{}, BtStr("chest"));  // names need not be unique

  BhIMUCalibData back;
  std::istringstream in(written(data));
  ASSERT_TRUE(back.read(in));
  EXPECT_EQ(back, data);
  EXPECT_EQ(written(back), written(data));
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(BhIMUCalibTest, ArbitraryRotationsSurviveTheRoundTripClosely) {
  std::mt19937 random(7);
  // Components up to 3.1 make vectors as long as about 5.4, more than half a turn. A shorter
  // vector can describe the same rotation, so the test compares matrices, not vectors.
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
  std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
  BhIMUCalibData data;
  for (int i = 0; i < 50; ++i) {
    Calibration c;
    for (int k = 0; k < 3; ++k) {
      c.magScale[k] = any(random);
      c.magOffset[k] = any(random);
    }
    // The order in which the arguments are drawn is up to the compiler, so the values may differ
    // between builds. The test compares what was written with what was read and doesn't depend on
    // them.
    c.basePose = {BtPoint(any(random), any(random), any(random)),
                  rotationOf(angle(random), angle(random), angle(random))};
    // A third of the range keeps these vectors below 1.8 radians, well short of half a turn.
    c.worldPose = {BtPoint(any(random), any(random), any(random)),
                   rotationOf(angle(random) / 3, angle(random) / 3, angle(random) / 3)};
    // The added 1 keeps the rate above 0, since the reader rejects 0 and negative rates.
    c.frameRate = std::fabs(any(random)) + 1;
    c.timeOffset = any(random);
    data.addIMU(c, BtStr(("imu" + std::to_string(i)).c_str()));
  }
  BhIMUCalibData back;
  std::istringstream in(written(data));
  ASSERT_TRUE(back.read(in));
  ASSERT_EQ(back.count(), data.count());
  for (int i = 0; i < data.count(); ++i) {
    SCOPED_TRACE(i);
    const Calibration& a = data.imus()[i].calibration;
    const Calibration& b = back.imus()[i].calibration;
    // Everything but the rotations is bit for bit.
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(a.magScale[k], b.magScale[k]);
      ASSERT_EQ(a.magOffset[k], b.magOffset[k]);
    }
    ASSERT_EQ(a.basePose.translation, b.basePose.translation);
    ASSERT_EQ(a.worldPose.translation, b.worldPose.translation);
    ASSERT_EQ(a.frameRate, b.frameRate);
    ASSERT_EQ(a.timeOffset, b.timeOffset);
    // A rotation is turned into a vector for the file and back into a matrix, so the last bits may
    // change. The other fields are printed and parsed directly.
    expectNear(a.basePose.rotation, b.basePose.rotation, 2e-6f);
    expectNear(a.worldPose.rotation, b.worldPose.rotation, 2e-6f);
  }
}

TEST_F(BhIMUCalibTest, WritersReportFailedWrites) {
  BhIMUCalibData data;
  data.addIMU(fullCalibration(), BtStr("hips"));
  // A device is no file to replace (a failing write: capture_full_disk_test).
  ErrorChain chain;
  EXPECT_FALSE(data.write(BtStr("/dev/null"), &chain));
  EXPECT_EQ(imu_test::messages(chain),
            (std::vector<std::string>{"E: Unable to create /dev/null.",
                                      "E: File \"/dev/null\" is not a regular file."}));

  // The chain still holds the two messages from the device, which would otherwise follow the new
  // ones.
  chain.clear();
  EXPECT_FALSE(data.write(BtStr("/nonexistent/dir/out.cal"), &chain));
  EXPECT_EQ(imu_test::messages(chain),
            (std::vector<std::string>{
                "E: Unable to create /nonexistent/dir/out.cal.",
                "E: Unable to create a temporary file for \"/nonexistent/dir/out.cal\".",
                "E: No such file or directory"}));

  EXPECT_FALSE(saveSingleIMUCalibration(fullCalibration(), "/dev/null"));
  EXPECT_FALSE(saveSingleIMUCalibration(fullCalibration(), "/nonexistent/dir/out.cal"));
  // Both saves report to the global chain with no clear in between. The three messages of the
  // second save therefore stand before the two of the first. Their wording is "Unable to open"
  // without a full stop, unlike that of the set writer.
  EXPECT_EQ(globalMessages(),
            (std::vector<std::string>{
                "E: Unable to open /nonexistent/dir/out.cal",
                "E: Unable to create a temporary file for \"/nonexistent/dir/out.cal\".",
                "E: No such file or directory", "E: Unable to open /dev/null",
                "E: File \"/dev/null\" is not a regular file."}));
}

TEST_F(BhIMUCalibTest, SaveAndLoadOneCalibration) {
  const std::string path = tempPath("single.cal");
  Calibration c = fullCalibration();
  // The single form has no world pose, so the calibration must have the identity there to compare
  // equal after loading.
  c.worldPose = identityIMUPose();
  ASSERT_TRUE(saveSingleIMUCalibration(c, path.c_str()));
  EXPECT_EQ(imu_test::readFile(path).substr(kHeader.size(), 18), "ANGULAR_VELOCITY {");

  Calibration loaded;
  ASSERT_TRUE(loadSingleIMUCalibration(loaded, path.c_str()));
  EXPECT_EQ(loaded, c);
  Calibration byName;
  // The file holds one unnamed IMU, which answers to whatever name is asked for.
  ASSERT_TRUE(loadSingleIMUCalibration(byName, path.c_str(), BtStr("any")));
  EXPECT_EQ(byName, c);
  EXPECT_TRUE(globalMessages().empty());

  // The whole-set writer and reader through a file.
  BhIMUCalibData data;
  data.addIMU(fullCalibration(), BtStr("hips"));
  data.addIMU(c, BtStr("chest"));
  const std::string setPath = tempPath("set.cal");
  ASSERT_TRUE(data.write(BtStr(setPath.c_str()), &globalErrorChain));
  BhIMUCalibData back;
  ASSERT_TRUE(back.read(BtStr(setPath.c_str()), &globalErrorChain));
  EXPECT_EQ(back, data);

  // An unknown name leaves out untouched.
  Calibration untouched;
  // A rate of 7 differs from the default of 100, so a load that reset its output before failing
  // would be noticed.
  untouched.frameRate = 7;
  EXPECT_FALSE(loadSingleIMUCalibration(untouched, setPath.c_str(), BtStr("head")));
  EXPECT_EQ(untouched.frameRate, 7.0f);
  EXPECT_EQ(globalMessages(), (std::vector<std::string>{"E: Unable to read " + setPath + ".",
                                                        "E: No IMU named head."}));

  globalErrorChain.clear();
  EXPECT_FALSE(loadSingleIMUCalibration(untouched, "/nonexistent/x.cal"));
  EXPECT_EQ(globalMessages(), std::vector<std::string>{"E: Unable to open /nonexistent/x.cal."});

  globalErrorChain.clear();
  std::istringstream in(written(data));
  ErrorChain chain;
  // No name is given, so the unnamed IMU is wanted, and this set has none. The message goes to the
  // chain that was passed in, not to the global one.
  EXPECT_FALSE(readSingleIMUCalibration(untouched, in, &chain));
  EXPECT_EQ(imu_test::messages(chain), std::vector<std::string>{"E: No unnamed IMU found."});
  EXPECT_EQ(untouched.frameRate, 7.0f);
}

TEST_F(BhIMUCalibTest, FieldsForOtherWriters) {
  std::ostringstream out;
  // The precision belongs to the stream. Nine significant digits are enough to bring any float
  // back unchanged.
  out.precision(9);
  // The indent given here goes before each line and nested fields add two spaces to it, so the
  // fields can be placed inside a section that another writer has opened.
  BtTagWriter writer(out, BtStr("    "));
  Calibration c;
  c.frameRate = 60;
  writeIMUCalibFields(writer, c);
  EXPECT_EQ(out.str(),
            "    BASE_POSE {\n      TRANSLATION: 0 0 0\n      ROTATION: 0 0 0 RAD\n    }\n"
            "    FRAME_RATE: 60\n");
}

TEST_F(BhIMUCalibTest, VersionOneMinorVersionsAreRead) {
  const std::string body =
      "BASE_POSE {\n  TRANSLATION: 0 0 0\n  ROTATION: 0 0 0\n}\nFRAME_RATE: 50\n";
  BhIMUCalibData data;
  std::istringstream minor("Quarn IMU Calibration File\nv1.50\n" + body);
  EXPECT_TRUE(data.read(minor));
  // A new stream is needed because the first has been read. Reading depends on the major number:
  // 1.50 passes although the application uses 1.00, while 2.00 is refused.
  std::istringstream major("Quarn IMU Calibration File\nv2.00\n" + body);
  EXPECT_FALSE(data.read(major));
  EXPECT_EQ(globalMessages(),
            std::vector<std::string>{"E: Unsupported datafile version 2.00. Application uses "
                                     "version 1.00."});
}

TEST(BhIMUAngleTest, RadiansToCodes) {
  const float pi = std::numbers::pi_v<float>;
  struct Case {
    float radians;
    int code;
  };
  // A code is the angle times 32767/pi, rounded and wrapped into 16 bits. For pi / 2 that is
  // 16383.5, rounded to 16384. For pi + 0.0001 it is about 32768, one past the top, which wraps to
  // -32768. For 2 * pi it is 65534, and 65534 - 65536 = -2. NaN and infinity have no angle and
  // give 0.
  const Case cases[] = {{pi, 32767},     {-pi, -32767}, {pi + 0.0001f, -32768},
                        {pi / 2, 16384}, {0, 0},        {-0.0f, 0},
                        {2 * pi, -2},    {NAN, 0},      {INFINITY, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radians);
    EXPECT_EQ(radiansToIMUAngle(c.radians), c.code);
  }
  // Far outside one turn the code still wraps into 16 bits.
  const int huge = radiansToIMUAngle(1e30f);
  EXPECT_GE(huge, -32768);
  EXPECT_LE(huge, 32767);
}

TEST(BhIMUAngleTest, CodesToRadiansAndRotations) {
  // Codes are floats in this direction and may lie between whole steps. 16383.5 is half of 32767
  // and so gives pi / 2; half a step more adds about 0.000048.
  const float codes[3] = {16383.5f, 0.0f, 16384.0f};
  float radians[3];
  imuAnglesToRadians(codes, radians);
  EXPECT_FLOAT_EQ(radians[0], 1.5707964f);
  EXPECT_EQ(radians[1], 0.0f);
  EXPECT_FLOAT_EQ(radians[2], 1.5708443f);

  // z by a quarter turn: x goes to y.
  const float aboutZ[3] = {0, 0, 16383.5f};
  const BtPoint x = imuAnglesToRotMatrix(aboutZ).multiplyRowVector(BtPoint(1, 0, 0));
  EXPECT_NEAR(x.x, 0, 1e-6);
  EXPECT_NEAR(x.y, 1, 1e-6);
  EXPECT_NEAR(x.z, 0, 1e-6);

  // x and z by a quarter turn each: the row vector is turned about z first.
  const float both[3] = {16383.5f, 0, 16383.5f};
  const BtRotMatrix m = imuAnglesToRotMatrix(both);
  // The x axis is left alone by the turn about x, and the turn about z takes it to y. The y axis
  // goes to z by the turn about x, and the turn about z leaves it there.
  const BtPoint ex = m.multiplyRowVector(BtPoint(1, 0, 0));
  const BtPoint ey = m.multiplyRowVector(BtPoint(0, 1, 0));
  EXPECT_NEAR(ex.y, 1, 1e-6);
  EXPECT_NEAR(ey.z, 1, 1e-6);

  // Back to the codes.
  const float original[3] = {1000, -2000, 12345};
  float back[3];
  rotMatrixToIMUAngles(imuAnglesToRotMatrix(original), back);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], original[i], 1.0f) << i;
}

}  // namespace

}  // namespace bh_imu_calib_test
