/*
 * Builds small float curves from time and value pairs, sets modes, slopes and end types on them,
 * and compares slopes, values, derivatives and ranges with numbers worked out by hand. A change
 * marks the slopes dirty and a later query brings them up to date, so what a query returns depends
 * on the settings in force at that moment. The order of calls matters: a side has to be fixed
 * before its slope is set, or the next update overwrites the slope, and the default flat end type
 * has to be replaced before the end keys' outer sides can follow their own modes.
 */
#include "toolkit/numerics/bt_curve.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

namespace bt_curve_test {

namespace {

using Curve = BtBasicCurve<float>;

// Modes of a single key side, as setModes takes them. The end types below are a separate numbering
// for setEndType, and the two must not be mixed; EndTypeMapsToModeAndBack checks the translation
// between them.
constexpr int kFlat = Curve::kFlatMode;
constexpr int kSpline = Curve::kSplineMode;
constexpr int kFixed = Curve::kFixedMode;
constexpr int kLinear = Curve::kLinearMode;
constexpr int kIn = Curve::kInSide;
constexpr int kOut = Curve::kOutSide;
constexpr int kBoth = Curve::kBothSides;

// Tangent types of setEndType / endType.
constexpr int kEndSpline = 1;
// Freezes the outer slopes at their current values until setEndSlope gives one slope for both
// ends.
constexpr int kEndFixed = 2;
constexpr int kEndLinear = 4;
// Gives the curve no end mode, so the outer side of the first and the last key follows that key's
// own mode.
constexpr int kEndOwnModes = 0;

// Keys appended in the given (ascending) order.
Curve makeCurve(const std::vector<std::pair<float, float>>& keys, int smoothing = 1) {
  // Inserting at keyCount() appends, so the position comes from the list and not from the time.
  // That lets a test place several keys at one time in a known order, as the equal-time smoothing
  // cases do.
  Curve curve(smoothing);
  for (const auto& [time, value] : keys) curve.insertKeyAt(curve.keyCount(), time, value);
  return curve;
}

// Two keys (0, 1) and (2, 3), every side fixed: key 0 in 0.5 / out 1, key 1
// in -1 / out 2, each end key using its own (fixed) outer mode. Between the
// keys h = 2, m0 = 2, m1 = -2, c3 = -4, c2 = 4.
Curve fixedTwoKeyCurve() {
  Curve curve = makeCurve({{0, 1}, {2, 3}});
  // Without this the default flat end type would hold the outer slopes at 0, and the 0.5 before
  // key 0 and the 2 after key 1 would have no effect.
  curve.setEndType(kEndOwnModes);
  // The modes come before the slopes because a slope stored on a side that isn't fixed is lost at
  // the next update.
  curve.setModes(0, kFixed, kFixed);
  curve.setSlope(0, kIn, 0.5f);
  curve.setSlope(0, kOut, 1);
  curve.setModes(1, kFixed, kFixed);
  curve.setSlope(1, kIn, -1);
  curve.setSlope(1, kOut, 2);
  return curve;
}

TEST(BtBasicCurveTest, FindKeyIsALowerBound) {
  Curve empty;
  int index = -1;
  EXPECT_FALSE(empty.findKey(3, &index));
  EXPECT_EQ(index, 0);

  const Curve curve = makeCurve({{1, 0}, {2, 0}, {5, 0}});
  // The index is that of the first key whose time is not less than t, which is also where a new
  // key would go to keep the order. For t = 3 that is key 2 at time 5, and for t = 6 it is 3, the
  // key count, so the index must be checked before it is used to read a key.
  const struct {
    float t;
    int index;
    bool found;
  } cases[] = {{0, 0, false}, {1, 0, true}, {1.5f, 1, false}, {2, 1, true},
               {3, 2, false}, {5, 2, true}, {6, 3, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(curve.findKey(c.t, &index), c.found) << c.t;
    EXPECT_EQ(index, c.index) << c.t;
  }
}

TEST(BtBasicCurveTest, EndTypeMapsToModeAndBack) {
  // Types 1 to 4 survive the trip through the mode. The unknown type 5 gives mode 0, the same as
  // type 0, and so reads back as 0.
  const struct {
    int type;
    int mode;
    int typeBack;
  } cases[] = {{0, 0, 0}, {1, kSpline, 1}, {2, kFixed, 2}, {3, kFlat, 3}, {4, kLinear, 4}, {5, 0, 0}};
  for (const auto& c : cases) {
    Curve curve;
    curve.setEndType(c.type);
    EXPECT_EQ(curve.endMode(), c.mode) << c.type;
    EXPECT_EQ(curve.endType(), c.typeBack) << c.type;
  }
  EXPECT_EQ(Curve().endType(), 3);  // the default end mode is flat
}

TEST(BtBasicCurveTest, OneKeyExtrapolatesWithItsSlopes) {
  // A lone key has no neighbour to form a secant with, so its spline slopes are 0 both under the
  // flat end type and under the key's own modes.
  Curve spline = makeCurve({{1, 2}});
  EXPECT_FLOAT_EQ(spline.slope(0, kIn), 0);
  EXPECT_FLOAT_EQ(spline.slope(0, kOut), 0);
  spline.setEndType(kEndOwnModes);
  EXPECT_FLOAT_EQ(spline.slope(0, kIn), 0);
  EXPECT_FLOAT_EQ(spline.slope(0, kOut), 0);

  // With fixed sides the curve is two straight lines that meet at the key: the in slope serves
  // times before it and the out slope times after it.
  Curve fixed = makeCurve({{1, 2}});
  fixed.setEndType(kEndOwnModes);
  fixed.setModes(0, kFixed, kFixed);
  fixed.setSlope(0, kIn, 0.5f);
  fixed.setSlope(0, kOut, -1);
  EXPECT_FLOAT_EQ(fixed.evaluate(0), 1.5f);   // 2 + 0.5 (0 - 1)
  EXPECT_FLOAT_EQ(fixed.evaluate(1), 2);
  EXPECT_FLOAT_EQ(fixed.evaluate(3), 0);      // 2 - 1 (3 - 1)
  EXPECT_FLOAT_EQ(fixed.derivative(0), 0.5f);
  EXPECT_FLOAT_EQ(fixed.derivative(1), -0.25f);  // the mean of both slopes
  EXPECT_FLOAT_EQ(fixed.derivative(3), -1);
}

TEST(BtBasicCurveTest, TwoSplineKeysTakeTheSecantOnlyWithoutAnEndMode) {
  // The secant is (5 - 1) / (2 - 0) = 2. Under the default flat end type the outer side is 0, and
  // the inner spline side copies the outer one instead of taking the secant.
  Curve curve = makeCurve({{0, 1}, {2, 5}});
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(curve.slope(i, kIn), 0) << i;  // flat ends, copied inwards
    EXPECT_FLOAT_EQ(curve.slope(i, kOut), 0) << i;
  }
  curve.setEndType(kEndOwnModes);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(curve.slope(i, kIn), 2) << i;
    EXPECT_FLOAT_EQ(curve.slope(i, kOut), 2) << i;
  }
  // A spline end type gives the same secant slope as the keys' own spline modes, since both sides
  // of each end key are then spline.
  curve.setEndType(kEndSpline);
  EXPECT_FLOAT_EQ(curve.slope(0, kIn), 2);
  EXPECT_FLOAT_EQ(curve.slope(1, kOut), 2);
}

TEST(BtBasicCurveTest, SmoothingMethodsOfAnInteriorSplineKey) {
  // For keys (0, 0), (1, 1), (3, 5) the secants are 1 and 2: the harmonic mean is 2 * 1 * 2 / (1 +
  // 2) = 4/3, the plain mean 1.5, and the chord would be 5/3, so the methods can be told apart.
  // When a neighbour shares the key's time its secant counts as 1, giving 2 * 3 * 1 / (3 + 1) =
  // 1.5. Equal outer times give a chord slope of 0 instead of a division by zero.
  const struct {
    const char* what;
    int smoothing;
    std::vector<std::pair<float, float>> keys;
    float slope;
  } cases[] = {
      {"chord, whatever the key's value", 1, {{0, 0}, {1, 7}, {2, 4}}, 2},
      {"chord over equal neighbour times", 1, {{1, 0}, {1, 1}, {1, 2}}, 0},
      {"harmonic", 2, {{0, 0}, {1, 1}, {3, 5}}, 4.0f / 3.0f},
      {"harmonic, a neighbour at the key's time counts 1", 2, {{0, 0}, {1, 3}, {1, 7}}, 1.5f},
      {"mean of the secants", 3, {{0, 0}, {1, 1}, {3, 5}}, 1.5f},
      {"unknown method", 7, {{0, 0}, {1, 1}, {3, 5}}, 0},
  };
  for (const auto& c : cases) {
    // Key 1 lies between two others, so the end type has no part in its slopes.
    const Curve curve = makeCurve(c.keys, c.smoothing);
    EXPECT_FLOAT_EQ(curve.slope(1, kIn), c.slope) << c.what;
    EXPECT_FLOAT_EQ(curve.slope(1, kOut), c.slope) << c.what;
  }
}

// A linear side takes the secant of the segment it faces. A spline side next to a linear or flat
// side copies that side's slope, which keeps the curve smooth through the key: linear/spline gives
// 2 and 2, spline/linear 0.5 and 0.5. The chord is used when both sides are spline.
TEST(BtBasicCurveTest, InteriorModesPerSide) {
  // Key 1 of (0, 0), (1, 2), (3, 3): secants 2 before, 0.5 after; chord 1.
  const struct {
    int inMode;
    int outMode;
    float in;
    float out;
  } cases[] = {
      {kLinear, kLinear, 2, 0.5f}, {kFlat, kFlat, 0, 0},       {kLinear, kSpline, 2, 2},
      {kSpline, kLinear, 0.5f, 0.5f}, {kFlat, kSpline, 0, 0}, {kSpline, kSpline, 1, 1},
  };
  for (const auto& c : cases) {
    Curve curve = makeCurve({{0, 0}, {1, 2}, {3, 3}});
    curve.setModes(1, c.inMode, c.outMode);
    EXPECT_FLOAT_EQ(curve.slope(1, kIn), c.in) << c.inMode << "/" << c.outMode;
    EXPECT_FLOAT_EQ(curve.slope(1, kOut), c.out) << c.inMode << "/" << c.outMode;
  }
}

TEST(BtBasicCurveTest, FixedSidesKeepTheirSlope) {
  Curve curve = makeCurve({{0, 0}, {1, 2}, {3, 3}});
  // Switching to fixed keeps the slope the side had at that moment, here (3 - 0) / (3 - 0) = 1, so
  // the curve doesn't jump when the mode changes.
  curve.setModes(1, kFixed, kFixed);  // frozen at the chord slope 1
  EXPECT_FLOAT_EQ(curve.slope(1, kIn), 1);
  curve.setSlope(1, kIn, -7);
  // Raising the last value to 100 would move the chord slope to 100/3. Both fixed sides have to
  // ignore it, the in side with its set -7 and the out side with the frozen 1.
  curve.setKeyValue(2, 100);
  EXPECT_FLOAT_EQ(curve.slope(1, kIn), -7);
  EXPECT_FLOAT_EQ(curve.slope(1, kOut), 1);

  // A slope stored on a side that is not fixed lasts until the next update.
  curve.setModes(1, kLinear, kFixed);
  curve.setSlope(1, kIn, 42);
  // The 42 is gone: the linear side was worked out again as the secant (2 - 0) / (1 - 0) = 2.
  EXPECT_FLOAT_EQ(curve.slope(1, kIn), 2);
}

TEST(BtBasicCurveTest, SetSlopeAndSlopeBySide) {
  Curve curve = makeCurve({{0, 0}, {1, 1}, {2, 2}});
  curve.setModes(1, kFixed, kFixed);
  curve.setSlope(1, kBoth, 3);
  EXPECT_FLOAT_EQ(curve.slope(1, kIn), 3);
  EXPECT_FLOAT_EQ(curve.slope(1, kOut), 3);
  // Side 4 is ignored on writing and reads as 0, while side 0 ends the process. EXPECT_DEATH runs
  // its statement in a child process, so this curve stays usable after it.
  curve.setSlope(1, 4, 9);  // no such side: nothing
  EXPECT_FLOAT_EQ(curve.slope(1, kBoth), 3);
  EXPECT_FLOAT_EQ(curve.slope(1, 4), 0);
  EXPECT_DEATH(curve.setSlope(1, 0, 1), "");
  EXPECT_DEATH(curve.slope(1, 0), "");
}

// An end key has no segment beyond it, so a linear outer side is 0 and the curve runs on level: at
// t = 5 it still has the last value, 3. The inner side does have a segment and takes its secant,
// (2 - 0) / (1 - 0) = 2 for key 0.
TEST(BtBasicCurveTest, EndKeysNeverTakeASecantOutside) {
  Curve curve = makeCurve({{0, 0}, {1, 2}, {2, 3}});
  curve.setEndType(kEndOwnModes);
  curve.setModes(0, kLinear, kLinear);
  curve.setModes(2, kFlat, kLinear);
  EXPECT_FLOAT_EQ(curve.slope(0, kIn), 0);
  EXPECT_FLOAT_EQ(curve.slope(0, kOut), 2);
  EXPECT_FLOAT_EQ(curve.slope(2, kIn), 0);
  EXPECT_FLOAT_EQ(curve.slope(2, kOut), 0);
  EXPECT_FLOAT_EQ(curve.evaluate(5), 3);

  curve.setEndType(kEndLinear);  // overrides the end keys' own outer modes
  curve.setModes(0, kSpline, kSpline);
  EXPECT_FLOAT_EQ(curve.slope(0, kIn), 0);
  EXPECT_FLOAT_EQ(curve.slope(0, kOut), 0);  // the inner spline side copies
}

TEST(BtBasicCurveTest, FixedEndTypeFreezesOuterSlopesUntilAnEndSlopeIsSet) {
  Curve curve = makeCurve({{0, 1}, {2, 5}});
  curve.setEndType(kEndOwnModes);  // both slopes of both keys: secant 2
  // No slope is read between these calls, so the 2 expected below has to be settled by the setters
  // themselves before the new key value counts. Slopes left pending would follow the new secant,
  // (11 - 1) / 2 = 5.
  curve.setEndType(kEndFixed);
  curve.setKeyValue(1, 11);  // the secant would now be 5
  EXPECT_FLOAT_EQ(curve.slope(0, kIn), 2);
  EXPECT_FLOAT_EQ(curve.slope(0, kOut), 2);  // spline inner side copies
  EXPECT_FLOAT_EQ(curve.slope(1, kOut), 2);
  EXPECT_FLOAT_EQ(curve.slope(1, kIn), 2);

  // One slope serves both ends: it replaces the frozen 2 on the outer sides, and the inner spline
  // sides copy it from there.
  curve.setEndSlope(-1);
  EXPECT_FLOAT_EQ(curve.endSlope(), -1);
  EXPECT_FALSE(curve.endSlopeUnset());
  EXPECT_FLOAT_EQ(curve.slope(0, kIn), -1);
  EXPECT_FLOAT_EQ(curve.slope(0, kOut), -1);
  EXPECT_FLOAT_EQ(curve.slope(1, kIn), -1);
  EXPECT_FLOAT_EQ(curve.slope(1, kOut), -1);
}

TEST(BtBasicCurveTest, EvaluateAndDerivativeFollowTheHermiteCubic) {
  const Curve curve = fixedTwoKeyCurve();
  // With u = t / 2 the segment is 1 + 2u + 4u^2 - 4u^3. At t = 0.5, u = 0.25 gives 1 + 0.5 + 0.25
  // - 0.0625 = 1.6875. The derivative has to be divided by h to be per unit of time: (2 + 8u -
  // 12u^2) / 2 = 1.625. On key 0 it is (0.5 + 1) / 2, on key 1 (-1 + 2) / 2.
  const struct {
    float t;
    float value;
    float derivative;
  } cases[] = {
      {-2, 0, 0.5f},          // before the first key: 1 + 0.5 (t - 0)
      {0, 1, 0.75f},          // on a key: its value, the mean of its slopes
      {0.5f, 1.6875f, 1.625f},
      {1, 2.5f, 1.5f},
      {1.5f, 3.0625f, 0.625f},
      {2, 3, 0.5f},
      {3, 5, 2},              // after the last key: 3 + 2 (t - 2)
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(curve.evaluate(c.t), c.value) << c.t;
    EXPECT_FLOAT_EQ(curve.derivative(c.t), c.derivative) << c.t;
  }
}

TEST(BtBasicCurveTest, BracketClampsToTheEndKeys) {
  const Curve curve = makeCurve({{1, 0}, {2, 0}, {5, 0}});
  // Equal indices mean that t lies at or beyond an end key and there is no segment to interpolate,
  // so a caller must not divide by the time between lo and hi without checking. Both start at -1,
  // which shows an output that was not written.
  const struct {
    float t;
    int lo;
    int hi;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {3, 1, 2}, {5, 2, 2}, {9, 2, 2}};
  for (const auto& c : cases) {
    int lo = -1;
    int hi = -1;
    curve.bracket(c.t, &lo, &hi);
    EXPECT_EQ(lo, c.lo) << c.t;
    EXPECT_EQ(hi, c.hi) << c.t;
  }
}

TEST(BtBasicCurveTest, RangeFindsStationaryPointsAndExtrapolatedEnds) {
  const Curve fixed = fixedTwoKeyCurve();
  Curve::Range r = fixed.range(0.5f, 1.5f);  // monotone there: the ends
  EXPECT_FLOAT_EQ(r.min, 1.6875f);
  EXPECT_FLOAT_EQ(r.max, 3.0625f);
  // The stretches outside the keys count too: the line before key 0 falls to 1 + 0.5 * (-2) = 0,
  // and the line after key 1 rises to 3 + 2 * 1 = 5, above the inner maximum of about 3.13.
  r = fixed.range(-2, 3);
  EXPECT_FLOAT_EQ(r.min, 0);
  EXPECT_FLOAT_EQ(r.max, 5);
  // The derivative 2 + 8u - 12u^2 has a second root at about -0.19. It lies outside the segment
  // and must be left out; the one that counts is at about 0.86.
  r = fixed.range(0, 2);  // a maximum at u = (8 + sqrt 160) / 24 inside
  EXPECT_FLOAT_EQ(r.min, 1);
  EXPECT_NEAR(r.max, 3.1341768f, 1e-5f);
  r = fixed.range(-3, -2);  // wholly before the first key
  EXPECT_FLOAT_EQ(r.min, -0.5f);
  EXPECT_FLOAT_EQ(r.max, 0);

  // Quadratic segment (c3 = 0): out slope 2, in slope -2 between zeros.
  Curve bump = makeCurve({{0, 0}, {2, 0}});
  bump.setModes(0, kSpline, kFixed);
  bump.setSlope(0, kOut, 2);
  bump.setModes(1, kFixed, kSpline);
  bump.setSlope(1, kIn, -2);
  // The segment is 4u - 4u^2 with its top of 1 at u = 0.5. Its derivative is linear, so a
  // quadratic formula that divides by the cubic coefficient would divide by zero here.
  r = bump.range(0, 2);
  EXPECT_FLOAT_EQ(r.min, 0);
  EXPECT_FLOAT_EQ(r.max, 1);

  // Cubic with two stationary points: f(u) = 2u^3 - 3u^2 + u, +-sqrt(3)/18.
  Curve wave = makeCurve({{0, 0}, {1, 0}});
  wave.setModes(0, kSpline, kFixed);
  wave.setSlope(0, kOut, 1);
  wave.setModes(1, kFixed, kSpline);
  wave.setSlope(1, kIn, 1);
  // The derivative 6u^2 - 6u + 1 has both roots, (3 - sqrt 3) / 6 and (3 + sqrt 3) / 6, inside the
  // segment. Both end values are 0, so missing either root would lose the minimum or the maximum.
  r = wave.range(0, 1);
  EXPECT_NEAR(r.min, -0.0962250449f, 1e-6f);
  EXPECT_NEAR(r.max, 0.0962250449f, 1e-6f);

  const Curve spline = makeCurve({{0, 1}, {1, 5}, {2, 2}});
  // An interval of zero length on a key gives that key's value as both bounds.
  r = spline.range(1, 1);
  EXPECT_FLOAT_EQ(r.min, 5);
  EXPECT_FLOAT_EQ(r.max, 5);
}

TEST(BtBasicCurveTest, EmptyCurveAnswersZero) {
  // Without keys there is nothing to bracket, so these queries have to answer before they touch
  // the key array.
  const Curve curve;
  EXPECT_EQ(curve.evaluate(1), 0);
  EXPECT_EQ(curve.derivative(1), 0);
  const Curve::Range r = curve.range(0, 1);
  EXPECT_EQ(r.min, 0);
  EXPECT_EQ(r.max, 0);
}

// The curve is mirrored within its own time span: a key at t moves to first + last - t, so 2
// becomes 1 + 5 - 2 = 4 while the span stays 1 to 5. In and out swap places with their modes, and
// the slopes change sign because time runs the other way.
TEST(BtBasicCurveTest, ReverseMirrorsTimesSlopesAndModes) {
  Curve curve = makeCurve({{1, 10}, {2, 20}, {5, 50}});
  curve.setEndType(kEndOwnModes);
  curve.setModes(0, kFixed, kFixed);
  curve.setSlope(0, kIn, 3);
  curve.setSlope(0, kOut, 4);
  curve.setModes(1, kFixed, kLinear);
  curve.setSlope(1, kIn, 7);  // out: the secant 10

  curve.reverse();
  EXPECT_TRUE(curve.slopesDirty());
  // The raw keys are read before a call to slope() could update them. The -10 on the linear side
  // therefore shows that reverse() brought the slopes up to date first and then mirrored the
  // secant (50 - 20) / (5 - 2) = 10.
  const BtDArray<Curve::Key>& keys = curve.rawKeys();
  ASSERT_EQ(keys.count(), 3);
  const float times[] = {1, 4, 5};
  const float values[] = {50, 20, 10};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(keys[i].time, times[i]) << i;
    EXPECT_FLOAT_EQ(keys[i].value, values[i]) << i;
  }
  EXPECT_EQ(keys[1].inMode, kLinear);
  EXPECT_EQ(keys[1].outMode, kFixed);
  EXPECT_FLOAT_EQ(keys[1].inSlope, -10);
  EXPECT_FLOAT_EQ(keys[1].outSlope, -7);
  EXPECT_FLOAT_EQ(keys[2].inSlope, -4);
  EXPECT_FLOAT_EQ(keys[2].outSlope, -3);
  // The recomputed linear side agrees with the mirrored one.
  EXPECT_FLOAT_EQ(curve.slope(1, kIn), -10);

  // With no keys there is nothing to mirror, and the dirty flag stays unset.
  Curve empty;
  empty.reverse();
  EXPECT_FALSE(empty.slopesDirty());
}

TEST(BtBasicCurveTest, ApproxEqualsToleratesExactlyTheTolerance) {
  const Curve base = makeCurve({{0, 0}, {1, 1}});
  EXPECT_TRUE(base.approxEquals(base));
  EXPECT_TRUE(Curve().approxEquals(Curve()));
  EXPECT_FALSE(base.approxEquals(Curve()));

  // A difference of 0.0001 in time or value still counts as equal and 0.00011 doesn't, in either
  // direction. Curves with different key counts are unequal.
  EXPECT_TRUE(base.approxEquals(makeCurve({{0.0001f, 0}, {1, 1}})));
  EXPECT_TRUE(base.approxEquals(makeCurve({{0, 0.0001f}, {1, 1}})));
  EXPECT_FALSE(base.approxEquals(makeCurve({{0.00011f, 0}, {1, 1}})));
  EXPECT_FALSE(base.approxEquals(makeCurve({{0, -0.00011f}, {1, 1}})));

  Curve otherMode = makeCurve({{0, 0}, {1, 1}});
  // The default flat end type overrides the last key's outer side, so the slopes stay the same and
  // the mode alone makes the curves differ.
  otherMode.setModes(1, kSpline, kFlat);  // same slopes, other mode
  EXPECT_FALSE(base.approxEquals(otherMode));

  Curve otherSlope = makeCurve({{0, 0}, {1, 1}});
  otherSlope.setModes(0, kSpline, kFixed);
  otherSlope.setSlope(0, kOut, 0.001f);
  EXPECT_FALSE(base.approxEquals(otherSlope));
}

TEST(BtBasicCurveTest, IsEndSideNamesTheOuterSides) {
  const Curve curve = makeCurve({{0, 0}, {1, 0}, {2, 0}});
  EXPECT_TRUE(curve.isEndSide(0, kIn));
  EXPECT_FALSE(curve.isEndSide(0, kOut));
  EXPECT_FALSE(curve.isEndSide(1, kIn));
  EXPECT_FALSE(curve.isEndSide(2, kIn));
  EXPECT_TRUE(curve.isEndSide(2, kOut));
}

// Reading a slope updates the stored slopes even through a const curve. A copy takes the flag as
// it stands and then updates by itself: the read on copy leaves dirty pending, and assigned starts
// with settled slopes because copy had been read by then.
TEST(BtBasicCurveTest, CopiesKeepSmoothingAndTheDirtyFlag) {
  const Curve dirty = makeCurve({{0, 0}, {1, 1}, {3, 5}}, 3);
  const Curve copy(dirty);
  EXPECT_EQ(copy.smoothing(), 3);
  EXPECT_TRUE(copy.slopesDirty());
  EXPECT_FLOAT_EQ(copy.slope(1, kIn), 1.5f);
  EXPECT_TRUE(dirty.slopesDirty());  // the copy updated only itself

  Curve assigned;
  assigned = copy;
  EXPECT_FALSE(assigned.slopesDirty());
  EXPECT_EQ(assigned.smoothing(), 3);
}

TEST(BtBasicCurveTest, RemovingAndClearingKeys) {
  Curve curve = makeCurve({{0, 0}, {1, 1}, {2, 4}});
  // The end slope belongs to the curve and not to a key, so it outlasts both the removal of one
  // key and the clearing of the list.
  curve.setEndSlope(2);
  curve.removeKeyAt(1);
  ASSERT_EQ(curve.keyCount(), 2);
  EXPECT_FLOAT_EQ(curve.rawKeys()[1].time, 2);
  curve.clearKeys();
  EXPECT_EQ(curve.keyCount(), 0);
  EXPECT_FLOAT_EQ(curve.endSlope(), 2);
}

}  // namespace

}  // namespace bt_curve_test
