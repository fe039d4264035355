// Scalar function curves over time: keys (time, value) sorted by time, each
// with an arriving and a leaving slope, evaluated by cubic Hermite
// interpolation between keys and linear extrapolation outside them.
//
// Data layout
//   BtBasicCurve<T>::Key, one per key, stored by value in a BtDArray:
//     value     curve value at the key
//     time      key time
//     inSlope   slope (value per time unit) of the curve arriving at the key
//     outSlope  slope of the curve leaving the key
//     inMode    key mode of the arriving side
//     outMode   key mode of the leaving side
//   BtBasicCurve<T>, fields in order:
//     keys           ascending times, distinct (the inserting callers keep
//                    this order); a slot made by growing the array is spline
//                    on both sides
//     endMode        0: each end key uses its own mode on its outer side;
//                    1 to 4: this mode replaces the first key's inMode and
//                    the last key's outMode in the slope update (default 1)
//     endSlope       the outer slope of an end key whose outer mode (after
//                    endMode) is fixed, once set (default 0, unset)
//     endSlopeUnset  true while endSlope holds no value
//     smoothing      how spline keys get their slope (default 1, below)
//     slopesDirty    set by every change of keys, modes, slopes or end
//                    settings; cleared by updateSlopes
//
// Key modes (the numbering of this class; the tangent types of BtFCurve
// number the same kinds differently):
//   1 flat    slope 0
//   2 spline  from the neighbours by the smoothing method, or copied from the
//             key's other side when only one side is spline
//   3 fixed   kept: the value setSlope stored, or the one current when the
//             side became fixed
//   4 linear  secant to the neighbour on that side
// The outer side of an end key is never a secant: linear and flat give 0
// there, fixed gives endSlope once set, and the curve is extrapolated with
// that slope.
//
// Smoothing of an interior key K between P and N (both sides spline):
//   1  (N.value - P.value) / (N.time - P.time), 0 when the times are equal
//   2  s0 = secant P-K, s1 = secant K-N (each 1.0 for equal times);
//      2 s0 s1 / (s1 + s0)
//   3  the mean of the two secants, unguarded
//   other values: 0
// The constructor takes the method (1 unless given); copying keeps it.
//
// Contract
//   - Slopes are derived lazily: every reader of slopes (slope, key,
//     evaluate, derivative, range, reverse, approxEquals) first recomputes
//     them when they are dirty; the recomputation touches only the cached
//     slopes, so these readers are const.
//   - Sides: 1 in (arriving), 2 out (leaving), 3 both. Side 0 given to
//     setSlope or slope is a programming error: the process aborts.
//   - Indices passed in are those of existing keys; they are not checked.
//   - Single precision throughout: every step is a float operation; equal
//     neighbour times in the unguarded secants give IEEE infinities or NaN,
//     and nothing is reported.
//   - evaluate and derivative of a curve without keys answer 0, range (0, 0).
#ifndef NADLET_TOOLKIT_NUMERICS_BT_CURVE_H
#define NADLET_TOOLKIT_NUMERICS_BT_CURVE_H

#include "toolkit/core/bt_array.h"

template <class T>
class BtBasicCurve {
 public:
  enum KeyMode {
    kNoMode = 0,  // endMode only: each end key keeps its own outer mode
    kFlatMode = 1,
    kSplineMode = 2,
    kFixedMode = 3,
    kLinearMode = 4,
  };
  enum Side { kInSide = 1, kOutSide = 2, kBothSides = 3 };
  enum Smoothing { kChordSmoothing = 1, kHarmonicSmoothing = 2, kMeanSmoothing = 3 };

  struct Key {
    T value;
    T time;
    T inSlope;
    T outSlope;
    int inMode;
    int outMode;
  };

  // Extreme values over an interval; (FLT_MAX, -FLT_MAX) when nothing
  // contributed.
  struct Range {
    T min;
    T max;
  };

  // No keys, endMode 1 (flat), endSlope unset, slopes dirty.
  explicit BtBasicCurve(int smoothing = kChordSmoothing);

  // --- Keys ---------------------------------------------------------------
  int keyCount() const { return keys_.count(); }
  // Key i with its slopes brought up to date.
  const Key& key(int index) const;
  // The stored keys as they are, slopes possibly stale.
  const BtDArray<Key>& rawKeys() const { return keys_; }
  // Lower bound: *index = the first key whose time is not below t (the key
  // count when there is none); true when that key's time equals t exactly.
  bool findKey(T t, int* index) const;
  // A new key at index (the caller keeps the times ascending): time t, value
  // v, both slopes 0, both modes spline. Slopes dirty.
  void insertKeyAt(int index, T t, T v);
  void removeKeyAt(int index);  // slopes dirty
  void setKeyValue(int index, T v);  // slopes dirty
  void clearKeys();  // slopes dirty; end settings and smoothing kept

  // --- Modes and slopes ---------------------------------------------------
  // Recomputes every slope that is not fixed and clears slopesDirty.
  void updateSlopes() const;
  // Stores both modes; when either is fixed, the slopes are brought up to
  // date first, so that a side becoming fixed keeps the slope it had.
  void setModes(int index, int inMode, int outMode);
  // Side 1 sets inSlope, 2 outSlope, 3 both; above 3 nothing; 0 aborts. Only
  // a fixed side keeps the value past the next update.
  void setSlope(int index, int side, T s);
  // Side 1 or 3: inSlope, 2: outSlope, 0 aborts, any other side 0.
  T slope(int index, int side) const;
  // (index 0, side 1) or (last index, side 2): the outer side of an end key.
  bool isEndSide(int index, int side) const;
  bool slopesDirty() const { return slopesDirty_; }
  int smoothing() const { return smoothing_; }

  // --- End settings ---------------------------------------------------------
  // Tangent type 1 spline, 2 fixed, 3 flat, 4 linear becomes endMode 2, 3,
  // 1, 4; any other type endMode 0. For type 2 the slopes are brought up to
  // date first, so that the outer slopes keep their values unless endSlope
  // is set.
  void setEndType(int type);
  // endMode as a tangent type (1 flat -> 3, 2 spline -> 1, 3 fixed -> 2,
  // 4 linear -> 4); 0 for endMode 0.
  int endType() const;
  int endMode() const { return endMode_; }
  void setEndSlope(T s);  // marks it set; slopes dirty
  T endSlope() const { return endSlope_; }
  bool endSlopeUnset() const { return endSlopeUnset_; }

  // --- Reading the curve ----------------------------------------------------
  // The keys around t: both the key at t when there is one; before the first
  // key both 0, after the last both n - 1; else the two keys enclosing t.
  void bracket(T t, int* lo, int* hi) const;
  T evaluate(T t) const;
  T derivative(T t) const;
  // Extremes over [a, b] of the segment between keys i < j.
  Range segmentRange(int i, int j, T a, T b) const;
  // Extremes of the curve over [a, b], a <= b, extrapolated parts included.
  Range range(T a, T b) const;

  // --- Whole-curve operations -----------------------------------------------
  // Mirrors the curve in time between its first and last key times: order
  // reversed, times t_last - t + t_first, slopes negated and exchanged,
  // modes exchanged.
  void reverse();
  // Same key count and, key by key, times, values and slopes within 0.0001
  // (a difference of exactly 0.0001 counts as equal) and equal modes.
  bool approxEquals(const BtBasicCurve& other) const;

 private:
  void markDirty() { slopesDirty_ = true; }
  void updateIfDirty() const;
  void updateInteriorKey(int i) const;
  void updateEndKeys() const;
  T smoothedSlope(const Key& previous, const Key& key, const Key& next) const;
  T hermite(const Key& lo, const Key& hi, T u) const;

  // The slopes inside the keys are a cache of the modes, refreshed by the
  // const readers.
  mutable BtDArray<Key> keys_;
  int endMode_ = kFlatMode;
  T endSlope_ = 0;
  bool endSlopeUnset_ = true;
  int smoothing_;
  mutable bool slopesDirty_ = true;
};

extern template class BtBasicCurve<float>;

#endif  // NADLET_TOOLKIT_NUMERICS_BT_CURVE_H
