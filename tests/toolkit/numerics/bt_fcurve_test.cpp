/*
 * Exercises the animation curve that keeps, next to the keys of an inner curve, a tangent type for
 * each side and a unified flag per key. The tests change keys through the public calls and then
 * check both layers: the types reported back and the modes on the inner curve's raw keys, which
 * must agree for the types 1 to 4. The later tests convert curves to file keys and back, which
 * links this class to the curve file record, and compare, copy and clear curves.
 */
#include "toolkit/numerics/bt_fcurve.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "toolkit/core/error_chain.h"

namespace bt_fcurve_test {

namespace {

using FileKey = BtFCurveFile::Key;
using Curve = BtFCurve::Curve;

// The same constants are compared with the type fields of file keys further down, so curve and
// file share one numbering.
constexpr int kSpline = BtFCurve::kSplineTangent;
constexpr int kFixed = BtFCurve::kFixedTangent;
constexpr int kFlat = BtFCurve::kFlatTangent;
constexpr int kLinear = BtFCurve::kLinearTangent;
constexpr int kIn = BtFCurve::kInSide;
constexpr int kOut = BtFCurve::kOutSide;
// Selects both sides in a single call. A side of 0 selects neither, which is accepted only on a
// unified key.
constexpr int kBoth = BtFCurve::kBothSides;

// Goes past the tangent types to the inner curve's own keys, so a test can tell whether a type was
// merely stored or also turned into a mode.
const Curve::Key& rawKey(const BtFCurve& curve, int i) { return curve.curve().rawKeys()[i]; }

// Unified keys of one type at the given (time, value) pairs.
BtFCurve makeCurve(const std::vector<std::pair<float, float>>& keys, int type = kSpline) {
  // Keys go in one by one through insertKey, so the pairs may come in any order, and a repeated
  // time would revalue the earlier key instead of adding one.
  BtFCurve curve;
  for (const auto& [time, value] : keys) curve.insertKey(type, nullptr, time, value);
  return curve;
}

FileKey fileKey(float time, float value, bool unified, int inType, float inValue, int outType,
                float outValue) {
  FileKey key;
  key.time = time;
  key.value = value;
  key.unified = unified;
  key.inType = inType;
  key.outType = outType;
  key.inValue = inValue;
  key.outValue = outValue;
  return key;
}

TEST(BtFCurveTest, TangentTypeTablesPassOneToFour) {
  // Runs past both ends of the valid range: -1, 0, 5 and 6 must all map to 0, while 1 to 4 map to
  // themselves in both directions.
  for (int n = -1; n <= 6; ++n) {
    const int expected = n >= 1 && n <= 4 ? n : 0;
    EXPECT_EQ(BtFCurve::tangentTypeFromInt(n), expected) << n;
    EXPECT_EQ(BtFCurve::tangentTypeToInt(n), expected) << n;
  }
}

TEST(BtFCurveTest, InsertKeyTranslatesTypesIntoModes) {
  const struct {
    int type;
    bool unified;
    int mode;
  } cases[] = {{kSpline, true, Curve::kSplineMode},
               {kFixed, true, Curve::kFixedMode},
               {kFlat, true, Curve::kFlatMode},
               {kLinear, false, Curve::kLinearMode}};
  for (const auto& c : cases) {
    BtFCurve curve;
    bool inserted = false;
    EXPECT_EQ(curve.insertKey(c.type, &inserted, 1, 2), 0);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(curve.unifiedFlag(0), c.unified) << c.type;
    EXPECT_EQ(curve.tangentType(0, kIn), c.type);
    EXPECT_EQ(curve.tangentType(0, kOut), c.type);
    EXPECT_EQ(rawKey(curve, 0).inMode, c.mode) << c.type;
    EXPECT_EQ(rawKey(curve, 0).outMode, c.mode) << c.type;
  }
}

TEST(BtFCurveTest, InsertKeyKeepsTimesSortedAndOnlyRevaluesAnExistingKey) {
  BtFCurve curve;
  bool inserted = false;
  // The returned index is the place at the moment of insertion. Time 5 goes in at 0, time 1 then
  // also at 0, pushing 5 back, and time 2 lands between them at 1.
  EXPECT_EQ(curve.insertKey(kSpline, &inserted, 5, 50), 0);
  EXPECT_EQ(curve.insertKey(kFlat, &inserted, 1, 10), 0);
  EXPECT_EQ(curve.insertKey(kLinear, &inserted, 2, 20), 1);
  ASSERT_EQ(curve.keyCount(), 3);
  EXPECT_EQ(curve.tangentType(2, kIn), kSpline);  // the tangent moved with its key

  // Time 2 already has a key, so only its value changes, from 20 to 22. The type passed in is
  // ignored and the key stays linear and not unified.
  EXPECT_EQ(curve.insertKey(kFixed, &inserted, 2, 22), 1);
  EXPECT_FALSE(inserted);
  EXPECT_FLOAT_EQ(curve.keyValue(1), 22);
  EXPECT_EQ(curve.tangentType(1, kIn), kLinear);
  EXPECT_FALSE(curve.unifiedFlag(1));

  float first = 0;
  float last = 0;
  ASSERT_TRUE(curve.timeRange(&first, &last));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 5);
  float time = 0;
  float value = 0;
  curve.key(&time, &value, 2);
  EXPECT_EQ(time, 5);
  EXPECT_EQ(value, 50);

  BtFCurve empty;
  // The sentinel -7 shows that a failed call leaves the caller's variables alone.
  first = last = -7;
  EXPECT_FALSE(empty.timeRange(&first, &last));
  EXPECT_EQ(first, -7);
}

TEST(BtFCurveTest, OneSideOfASplineKeyFreezesTheOtherSide) {
  // With the key added at (1, 2), the spline slope there is that of the chord between its
  // neighbours, (3 - 0) / (3 - 0) = 1.
  BtFCurve curve = makeCurve({{0, 0}, {3, 3}});
  curve.insertKey(kSpline, kSpline, nullptr, 1, 2);  // not unified
  ASSERT_FALSE(curve.unifiedFlag(1));
  // A spline side cannot stand beside a side of another type, so the out side becomes fixed and
  // keeps the slope it had at this moment.
  curve.setTangentType(1, kIn, kFlat);
  EXPECT_EQ(curve.tangentType(1, kIn), kFlat);
  EXPECT_EQ(curve.tangentType(1, kOut), kFixed);
  EXPECT_EQ(rawKey(curve, 1).inMode, Curve::kFlatMode);
  EXPECT_EQ(rawKey(curve, 1).outMode, Curve::kFixedMode);
  // Moving the last key makes the chord 100 / 3. A side that was still spline would follow it; the
  // frozen one must stay at 1.
  curve.setKeyValue(2, 100);
  EXPECT_FLOAT_EQ(curve.tangentValue(1, kOut), 1);  // the chord slope before the call
  EXPECT_FLOAT_EQ(curve.tangentValue(1, kIn), 0);

  // A spline side makes the whole key spline again.
  curve.setTangentType(1, kOut, kSpline);
  EXPECT_EQ(curve.tangentType(1, kIn), kSpline);
  EXPECT_EQ(curve.tangentType(1, kOut), kSpline);
  EXPECT_EQ(rawKey(curve, 1).inMode, Curve::kSplineMode);
  EXPECT_EQ(rawKey(curve, 1).outMode, Curve::kSplineMode);
  // Becoming spline on both sides does not set the flag again; only the types change.
  EXPECT_FALSE(curve.unifiedFlag(1));
}

TEST(BtFCurveTest, SetTangentTypeOnAUnifiedKeySetsBothSides) {
  BtFCurve curve = makeCurve({{0, 0}, {1, 2}, {3, 3}});
  curve.setTangentType(1, kOut, kFixed);  // unified: whatever the side
  EXPECT_EQ(curve.tangentType(1, kIn), kFixed);
  EXPECT_EQ(rawKey(curve, 1).inMode, Curve::kFixedMode);
  EXPECT_FLOAT_EQ(curve.tangentValue(1, kIn), 1);  // frozen at the chord slope
  EXPECT_TRUE(curve.unifiedFlag(1));

  // Choosing linear also clears the flag, in line with a newly inserted linear key.
  curve.setTangentType(1, 0, kLinear);  // side 0 is fine on a unified key
  EXPECT_FALSE(curve.unifiedFlag(1));
  EXPECT_EQ(rawKey(curve, 1).outMode, Curve::kLinearMode);
  // Asking for a side that does not exist gives spline, although both sides of this key are linear
  // by now.
  EXPECT_EQ(curve.tangentType(1, 5), kSpline);  // unknown side
}

TEST(BtFCurveTest, TypesAboveFourAreOnlyStored) {
  BtFCurve curve = makeCurve({{0, 0}, {1, 2}});
  // 7 is kept as the type but has no mode to go with it, so the raw key stays as it was, in spline
  // mode.
  curve.setTangentType(1, kBoth, 7);
  EXPECT_EQ(curve.tangentType(1, kIn), 7);
  EXPECT_EQ(curve.tangentType(1, kOut), 7);
  EXPECT_EQ(rawKey(curve, 1).inMode, Curve::kSplineMode);

  // Such a key is written without type lines (it reads back as spline).
  std::vector<FileKey> keys;
  curve.toFileKeys(keys);
  // The conversion to file keys turns the unknown type into 0, and the file writer prints no TYPE
  // line for 0.
  EXPECT_EQ(keys[1].inType, 0);
  std::ostringstream out;
  curve.write(out);
  // The search starts at the second key, because the first one is an ordinary spline and does have
  // a TYPE line.
  EXPECT_EQ(out.str().find("TYPE", out.str().find("TIME: 1")), std::string::npos);
}

TEST(BtFCurveTest, ContractViolationsAbort) {
  BtFCurve curve;
  // The key has to be non-unified, since side 0 is accepted on a unified key. The empty pattern
  // matches whatever is printed on abort, and each death test runs its statement in a child
  // process, so the curve here stays unchanged.
  curve.insertKey(kFlat, kLinear, nullptr, 0, 0);
  EXPECT_DEATH(curve.setTangentType(0, kIn, 0), "");
  EXPECT_DEATH(curve.setTangentType(0, 0, kFlat), "");
  EXPECT_DEATH(curve.tangentType(0, 0), "");
  EXPECT_DEATH(curve.setTangentValue(0, 0, 1), "");
  EXPECT_DEATH(curve.tangentValue(0, 0), "");
}

TEST(BtFCurveTest, SetUnifiedTurnsMixedKeysIntoSplines) {
  BtFCurve curve = makeCurve({{0, 0}, {3, 3}});
  curve.insertKey(kFlat, kLinear, nullptr, 1, 2);
  // Unified means one tangent for both sides. Flat and linear cannot be merged into one, so the
  // key falls back to spline.
  curve.setUnified(1, true);
  EXPECT_TRUE(curve.unifiedFlag(1));
  EXPECT_EQ(curve.tangentType(1, kIn), kSpline);
  EXPECT_EQ(curve.tangentType(1, kOut), kSpline);
  EXPECT_EQ(rawKey(curve, 1).inMode, Curve::kSplineMode);

  BtFCurve equalFixed = makeCurve({{0, 0}, {3, 3}});
  equalFixed.insertKey(kFixed, kFixed, nullptr, 1, 2);
  // Both sides get the same slope, so they can be merged without loss and the key stays fixed at
  // 0.5.
  equalFixed.setTangentValue(1, kBoth, 0.5f);
  equalFixed.setUnified(1, true);
  EXPECT_TRUE(equalFixed.unifiedFlag(1));
  EXPECT_EQ(equalFixed.tangentType(1, kIn), kFixed);
  EXPECT_FLOAT_EQ(equalFixed.tangentValue(1, kIn), 0.5f);

  BtFCurve unequalFixed = makeCurve({{0, 0}, {3, 3}});
  unequalFixed.insertKey(kFixed, kFixed, nullptr, 1, 2);
  // Only the out side is changed, so the slopes differ and neither can stand for both; the key
  // turns spline.
  unequalFixed.setTangentValue(1, kOut, 0.25f);
  unequalFixed.setUnified(1, true);
  EXPECT_EQ(unequalFixed.tangentType(1, kIn), kSpline);

  BtFCurve twoLinear = makeCurve({{0, 0}, {3, 3}});
  // Two linear sides have equal types and still become spline, because a linear key is not kept
  // unified.
  twoLinear.insertKey(kLinear, nullptr, 1, 2);
  twoLinear.setUnified(1, true);
  EXPECT_EQ(twoLinear.tangentType(1, kOut), kSpline);

  BtFCurve twoFlat = makeCurve({{0, 0}, {3, 3}});
  // Flat on both sides is already a single tangent, so setting the flag costs nothing here.
  twoFlat.insertKey(kFlat, kFlat, nullptr, 1, 2);
  twoFlat.setUnified(1, true);
  EXPECT_EQ(twoFlat.tangentType(1, kIn), kFlat);
  twoFlat.setUnified(1, false);  // turning it off changes only the flag
  EXPECT_FALSE(twoFlat.unifiedFlag(1));
  EXPECT_EQ(twoFlat.tangentType(1, kOut), kFlat);
}

TEST(BtFCurveTest, EndKeysAreUnifiedInEffectOnlyUnderTheirEndType) {
  // Default end type 3 (flat). Key 0 unified fixed, key 1 spline, key 2 flat.
  BtFCurve curve;
  curve.insertKey(kFixed, nullptr, 0, 0);
  curve.setTangentValue(0, kBoth, 0.75f);
  curve.insertKey(kSpline, nullptr, 1, 1);
  curve.insertKey(kFlat, nullptr, 2, 0);
  ASSERT_EQ(curve.endType(), kFlat);
  // The flag of key 0 is set, but the flat end type takes over its outer side while the inner side
  // is fixed at 0.75, so in effect the sides differ. Key 2 is flat itself and agrees with the end
  // type.
  EXPECT_FALSE(curve.isUnified(0));
  EXPECT_TRUE(curve.isUnified(1));  // interior
  EXPECT_TRUE(curve.isUnified(2));

  std::vector<FileKey> keys;
  curve.toFileKeys(keys);
  ASSERT_EQ(keys.size(), 3u);
  // Key 0 is written unified with its inner (out) side: fixed at 0.75, while
  // its outer side is flat.
  EXPECT_TRUE(keys[0].unified);
  EXPECT_EQ(keys[0].inType, kFixed);
  EXPECT_EQ(keys[0].outType, kFixed);
  EXPECT_FLOAT_EQ(keys[0].inValue, 0.75f);
  EXPECT_FLOAT_EQ(curve.tangentValue(0, kIn), 0);

  // Now the last key is the one that disagrees: flat inside, fixed outside.
  curve.setEndType(kFixed);
  EXPECT_FALSE(curve.isUnified(2));
  // Without an end type nothing overrides the outer sides, and the flags alone decide.
  curve.setEndType(0);
  EXPECT_TRUE(curve.isUnified(0));
  EXPECT_TRUE(curve.isUnified(2));
}

TEST(BtFCurveTest, OneSplineKeyWithoutEndModeIsWrittenUnified) {
  BtFCurve curve = makeCurve({{4, 2}});
  // A single key is both first and last, so an end type would affect both of its sides. Switching
  // it off leaves a plain spline key.
  curve.setEndType(0);
  std::vector<FileKey> keys;
  curve.toFileKeys(keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0].unified);
  EXPECT_EQ(keys[0].inType, kSpline);
  EXPECT_EQ(keys[0].outType, kSpline);
  EXPECT_EQ(keys[0].inValue, 0);
  EXPECT_EQ(keys[0].outValue, 0);
}

TEST(BtFCurveTest, InsertKeyOnCurveKeepsTheShape) {
  BtFCurve curve = makeCurve({{0, 0}, {1, 1}, {3, 0}});
  // Value and slope are taken before the insertion, as they are what the new key has to reproduce.
  const float value = curve.evaluate(2);
  const float slope = curve.derivative(2);
  // With a slope of 0 the later checks could not tell a kept slope from one that was merely left
  // at zero.
  ASSERT_NE(slope, 0);

  bool inserted = false;
  EXPECT_EQ(curve.insertKeyOnCurve(kFixed, &inserted, 2), 2);
  EXPECT_TRUE(inserted);
  EXPECT_TRUE(curve.unifiedFlag(2));
  EXPECT_FLOAT_EQ(curve.keyValue(2), value);
  EXPECT_FLOAT_EQ(curve.tangentValue(2, kIn), slope);
  EXPECT_FLOAT_EQ(curve.tangentValue(2, kOut), slope);
  EXPECT_FLOAT_EQ(curve.evaluate(2), value);
  EXPECT_FLOAT_EQ(curve.derivative(2), slope);

  const BtFCurve before = curve;
  // A key already sits at time 1, so the call returns its index and changes nothing, not even its
  // type.
  EXPECT_EQ(curve.insertKeyOnCurve(kFlat, &inserted, 1), 1);
  EXPECT_FALSE(inserted);
  EXPECT_TRUE(curve == before);

  BtFCurve empty;
  // An empty curve has no shape to sample; the new key gets value 0 and, being linear, is not
  // unified.
  EXPECT_EQ(empty.insertKeyOnCurve(kLinear, &inserted, 3), 0);
  EXPECT_TRUE(inserted);
  EXPECT_FALSE(empty.unifiedFlag(0));
  EXPECT_EQ(empty.keyValue(0), 0);
}

TEST(BtFCurveTest, KeySearchByTime) {
  const BtFCurve curve = makeCurve({{1, 0}, {2, 0}, {5, 0}});
  EXPECT_EQ(curve.findKey(2), 1);
  EXPECT_EQ(curve.findKey(3), -1);
  EXPECT_TRUE(curve.hasKey(5));
  EXPECT_FALSE(curve.hasKey(0));
  const struct {
    float t;
    int next;
    int previous;
  } cases[] = {{0, 0, -1}, {1, 1, -1}, {2, 2, 0}, {3, 2, 1}, {5, -1, 1}, {9, -1, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(curve.nextKeyIndex(c.t), c.next) << c.t;
    EXPECT_EQ(curve.previousKeyIndex(c.t), c.previous) << c.t;
  }
}

TEST(BtFCurveTest, RemoveKeyAndSetValueAtNeedAKeyAtThatTime) {
  BtFCurve curve;
  curve.insertKey(kFlat, nullptr, 1, 10);
  curve.insertKey(kLinear, nullptr, 2, 20);
  curve.insertKey(kFixed, nullptr, 3, 30);
  const BtFCurve before = curve;
  // No key lies at 2.5, and neither call may pick the nearest one or add a new one.
  curve.removeKey(2.5f);
  curve.setValueAt(2.5f, 99);
  EXPECT_TRUE(curve == before);

  curve.setValueAt(3, 33);
  EXPECT_FLOAT_EQ(curve.keyValue(2), 33);
  // The argument is a time, not an index: the key at time 2, index 1, goes, and the one at time 3
  // moves into its place.
  curve.removeKey(2);
  ASSERT_EQ(curve.keyCount(), 2);
  EXPECT_EQ(curve.keyTime(1), 3);
  EXPECT_EQ(curve.tangentType(1, kIn), kFixed);  // the tangent went with the key
  EXPECT_EQ(curve.tangentType(0, kIn), kFlat);

  BtFCurve empty;
  empty.removeKey(0);
  EXPECT_EQ(empty.keyCount(), 0);
}

TEST(BtFCurveTest, CopyKeyBringsTypesAndFixedSlopes) {
  BtFCurve source = makeCurve({{0, 0}, {4, 4}});
  source.insertKey(kFixed, kFlat, nullptr, 1, 5);
  source.setTangentValue(1, kIn, -2);

  BtFCurve target = makeCurve({{0, 0}, {20, 0}});
  // The last argument is an offset added to the source key's time, so 1 + 10 gives a new key at
  // 11.
  target.copyKey(source, 1, 10);  // new key at 11
  const int k = target.findKey(11);
  ASSERT_EQ(k, 1);
  EXPECT_FLOAT_EQ(target.keyValue(k), 5);
  EXPECT_FALSE(target.unifiedFlag(k));
  EXPECT_EQ(target.tangentType(k, kIn), kFixed);
  EXPECT_EQ(target.tangentType(k, kOut), kFlat);
  EXPECT_FLOAT_EQ(target.tangentValue(k, kIn), -2);

  // Onto an existing unified spline key.
  BtFCurve onto = makeCurve({{0, 0}, {11, 1}, {20, 0}});
  // A plain insertion at an existing time would change only the value; the copy must also replace
  // the types, the flag and the fixed slope.
  onto.copyKey(source, 1, 10);
  EXPECT_FLOAT_EQ(onto.keyValue(1), 5);
  EXPECT_FALSE(onto.unifiedFlag(1));
  EXPECT_EQ(onto.tangentType(1, kIn), kFixed);
  EXPECT_EQ(onto.tangentType(1, kOut), kFlat);
  EXPECT_FLOAT_EQ(onto.tangentValue(1, kIn), -2);

  // A unified fixed key copied within its own curve.
  BtFCurve self = makeCurve({{0, 0}, {10, 0}});
  self.insertKey(kFixed, nullptr, 2, 3);
  self.setTangentValue(1, kBoth, 1.5f);
  // Source and target are the same curve, and the new key at 2 + 5 = 7 makes its key list grow
  // during the copy. The key's data must come through that unharmed.
  self.copyKey(self, 1, 5);
  const int copied = self.findKey(7);
  ASSERT_EQ(copied, 2);
  EXPECT_TRUE(self.unifiedFlag(copied));
  EXPECT_EQ(self.tangentType(copied, kIn), kFixed);
  EXPECT_FLOAT_EQ(self.keyValue(copied), 3);
  EXPECT_FLOAT_EQ(self.tangentValue(copied, kIn), 1.5f);
  EXPECT_FLOAT_EQ(self.tangentValue(copied, kOut), 1.5f);
}

TEST(BtFCurveTest, ReverseCarriesTheTangentsAlong) {
  BtFCurve curve;
  curve.insertKey(kFlat, kLinear, nullptr, 1, 10);
  curve.insertKey(kSpline, nullptr, 2, 20);
  curve.insertKey(kFixed, nullptr, 5, 50);
  // Times are mirrored within the range 1 to 5, so t becomes 1 + 5 - t: the key at 2 moves to 4
  // and the ends change places. In and out sides swap as well, turning flat/linear into
  // linear/flat.
  curve.reverse();
  EXPECT_EQ(curve.keyTime(1), 4);
  EXPECT_EQ(curve.keyValue(0), 50);
  EXPECT_EQ(curve.tangentType(0, kIn), kFixed);
  EXPECT_EQ(curve.tangentType(2, kIn), kLinear);
  EXPECT_EQ(curve.tangentType(2, kOut), kFlat);
  EXPECT_FALSE(curve.unifiedFlag(2));
}

TEST(BtFCurveTest, FileKeysRoundTrip) {
  // Covers unified and split keys and all four types. Slopes are 0 wherever a side is not fixed.
  const std::vector<FileKey> records = {
      fileKey(0, 1, true, kSpline, 0, kSpline, 0),
      fileKey(1, 2, true, kFixed, 0.5f, kFixed, 0.5f),
      fileKey(2, -1, false, kFlat, 0, kLinear, 0),
      fileKey(3, 3, false, kFixed, 1.5f, kFlat, 0),
  };
  BtFCurve curve;
  curve.fromFileKeys(records);
  ASSERT_EQ(curve.keyCount(), 4);
  EXPECT_EQ(curve.tangentType(3, kIn), kFixed);
  EXPECT_FLOAT_EQ(curve.tangentValue(3, kIn), 1.5f);
  EXPECT_FLOAT_EQ(curve.tangentValue(1, kOut), 0.5f);

  BtFCurveFile expected;
  expected.setKeys(records);
  BtFCurveFile written;
  // Fills the key list of the second record directly, so the records' own comparison can be used.
  curve.toFileKeys(written.keys());
  EXPECT_TRUE(written == expected);

  // Records of one time end as one key holding the last of them.
  BtFCurve merged;
  // Both records are at time 1. The second must bring its value, its types and its flag, not only
  // the new value as an ordinary insertion would.
  merged.fromFileKeys({fileKey(1, 1, true, kFixed, 2, kFixed, 2), fileKey(1, 7, false, kFlat, 0, kLinear, 0)});
  ASSERT_EQ(merged.keyCount(), 1);
  EXPECT_FLOAT_EQ(merged.keyValue(0), 7);
  EXPECT_FALSE(merged.unifiedFlag(0));
  EXPECT_EQ(merged.tangentType(0, kIn), kFlat);
  EXPECT_EQ(merged.tangentType(0, kOut), kLinear);
}

TEST(BtFCurveTest, WriteGivesTheFileBodyOfTheKeys) {
  BtFCurve curve;
  curve.insertKey(kFixed, nullptr, 0, 1);
  // Has to follow the insertion, because insertKey takes a type but no slope. The 0.5 then appears
  // as the single VALUE of the unified key.
  curve.setTangentValue(0, kBoth, 0.5f);
  curve.insertKey(kFlat, kLinear, nullptr, 2, 3);
  std::ostringstream out;
  // Only the KEY blocks are expected: a curve has no name or properties to write, and no file
  // header comes from here.
  curve.write(out);
  EXPECT_EQ(out.str(),
            "KEY {\n"
            "  TIME: 0\n"
            "  VALUE: 1\n"
            "  TANGENTS {\n"
            "    TYPE: fixed\n"
            "    VALUE: 0.5\n"
            "  }\n"
            "}\n"
            "KEY {\n"
            "  TIME: 2\n"
            "  VALUE: 3\n"
            "  TANGENTS {\n"
            "    IN {\n"
            "      TYPE: flat\n"
            "    }\n"
            "    OUT {\n"
            "      TYPE: linear\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST(BtFCurveTest, SavedAndLoadedCurveIsEqual) {
  BtFCurve curve = makeCurve({{0, 0}, {0.1f, 1.0f / 3.0f}, {2.5f, -4}});
  // Sampling at 1.3 gives a value and slope that are unlikely to be round, which tests that the
  // saved digits restore the floats exactly.
  curve.insertKeyOnCurve(kFixed, nullptr, 1.3f);
  curve.insertKey(kFlat, kLinear, nullptr, 3, 1e-3f);
  curve.setEndType(0);

  BtFCurveFile file;
  curve.toFileKeys(file.keys());
  std::string dir = testing::TempDir() + "/fcurve_XXXXXX";
  // mkdtemp replaces the six X characters in place, hence the writable data(), and dir holds the
  // real name afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/curve.fcurve";
  globalErrorChain.clear();
  ASSERT_TRUE(file.save(path.c_str()));

  BtFCurveFile loadedFile;
  ASSERT_TRUE(loadedFile.load(path.c_str()));
  // The file goes first, since rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir.c_str());

  BtFCurve loaded;
  // The file keys do not carry the end type, so it has to be set again by hand for the curves to
  // compare equal.
  loaded.setEndType(0);
  loaded.fromFileKeys(loadedFile.keys());
  curve.keyTime(0);  // brings both curves' slopes up to date
  loaded.keyTime(0);
  EXPECT_TRUE(loaded == curve);
  EXPECT_TRUE(loaded.approxEquals(curve));
}

TEST(BtFCurveTest, ComparisonCopiesAndClear) {
  BtFCurve curve = makeCurve({{0, 0}, {1, 1}});
  // End slope and end type are given values of their own, so the copy and the clear at the end can
  // be seen to keep them.
  curve.setEndSlope(0.5f);
  curve.setEndType(kFixed);

  BtFCurve copy(curve);
  EXPECT_TRUE(copy == curve);
  copy.setTangentType(1, kBoth, kFlat);
  EXPECT_FALSE(copy == curve);
  EXPECT_EQ(curve.tangentType(1, kIn), kSpline);

  BtFCurve nudged = curve;
  // A shift of 0.00005 breaks exact equality but lies within the tolerance of approxEquals.
  nudged.setKeyValue(1, 1.00005f);
  EXPECT_FALSE(nudged == curve);
  EXPECT_TRUE(nudged.approxEquals(curve));
  // No tolerance applies to the flag: a difference there makes the curves unequal even
  // approximately.
  nudged.setUnified(1, false);
  EXPECT_FALSE(nudged.approxEquals(curve));

  // The curves differ by one key, two against one, so the subtraction cancels the fixed part of
  // the size and leaves the cost of a single key.
  const long oneKeyMore = copy.memoryUsage() - makeCurve({{0, 0}}).memoryUsage();
  EXPECT_EQ(oneKeyMore, static_cast<long>(sizeof(Curve::Key)) + 12);

  copy = curve;
  // Clearing removes the keys but not the end settings, and curve, from which the copy was
  // assigned, still has both of its keys.
  copy.clear();
  EXPECT_EQ(copy.keyCount(), 0);
  EXPECT_EQ(copy.endType(), kFixed);
  EXPECT_FLOAT_EQ(copy.endSlope(), 0.5f);
  EXPECT_EQ(curve.keyCount(), 2);
}

}  // namespace

}  // namespace bt_fcurve_test
