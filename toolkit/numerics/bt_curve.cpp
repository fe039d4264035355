/*
 * Evaluates a curve through keys sorted by time, with cubic Hermite segments between keys and
 * straight lines beyond the ends. Edits change keys or settings and mark the slopes dirty; the
 * next read that needs slopes recomputes them through updateIfDirty. Reads locate their keys with
 * bracket, which relies on findKey's binary search and so on ascending times. evaluate and
 * derivative then use one segment or outer line, while range combines the extremes of those it
 * covers.
 */
#include "toolkit/numerics/bt_curve.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// endMode (1 to 4) as a tangent type, and back.
constexpr int kEndTypeOfMode[4] = {3, 1, 2, 4};

int endModeOfType(int type) {
  switch (type) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    case 4: return 4;
    default: return 0;
  }
}

constexpr int kFixedEndType = 2;

}  // namespace

template <class T>
BtBasicCurve<T>::BtBasicCurve(int smoothing) : smoothing_(smoothing) {}

// --- Keys -------------------------------------------------------------------------

template <class T>
const typename BtBasicCurve<T>::Key& BtBasicCurve<T>::key(int index) const {
  updateIfDirty();
  return keys_[index];
}

// Lower bound: index becomes the first key whose time is not below t, or the key count when t is
// past them all. With times 0, 10, 20 and t = 15 the search tests 10, then 20, and leaves index 2
// with the result false.
template <class T>
bool BtBasicCurve<T>::findKey(T t, int* index) const {
  int first = 0;
  int count = keys_.count();
  while (count > 0) {
    const int half = count >> 1;
    const int mid = first + half;
    if (t > keys_[mid].time) {
      first = mid + 1;
      count = count - half - 1;
    } else {
      count = half;
    }
  }
  *index = first;
  return first < keys_.count() && keys_[first].time == t;
}

// Nothing here checks the order, so index must be the one findKey gives for t. The initialiser
// lists value before time, then both slopes.
template <class T>
void BtBasicCurve<T>::insertKeyAt(int index, T t, T v) {
  keys_.insert(index, 1, Key{v, t, 0, 0, kSplineMode, kSplineMode});
  markDirty();
}

template <class T>
void BtBasicCurve<T>::removeKeyAt(int index) {
  const int last = keys_.count() - 1;
  for (int i = index; i < last; ++i) keys_[i] = keys_[i + 1];
  keys_.resize(last);
  markDirty();
}

template <class T>
void BtBasicCurve<T>::setKeyValue(int index, T v) {
  keys_[index].value = v;
  markDirty();
}

template <class T>
void BtBasicCurve<T>::clearKeys() {
  keys_.clear();
  markDirty();
}

// --- Slope update --------------------------------------------------------------------

template <class T>
void BtBasicCurve<T>::updateIfDirty() const {
  if (slopesDirty_) updateSlopes();
}

// Const, yet it writes keys_ and slopesDirty_, so threads must not read a shared dirty curve at
// the same time. Slopes depend on neighbours' times and values, not on their slopes.
template <class T>
void BtBasicCurve<T>::updateSlopes() const {
  const int n = keys_.count();
  if (n > 0) {
    for (int i = 1; i < n - 1; ++i) updateInteriorKey(i);
    updateEndKeys();
  }
  slopesDirty_ = false;
}

// For keys at times 0, 1, 3 with values 0, 1, 7 the two secants are 1 and 3. The chord rule gives
// 7 / 3, the harmonic rule 2 * 1 * 3 / 4 = 1.5, nearer the flatter side, and the mean rule 2.
template <class T>
T BtBasicCurve<T>::smoothedSlope(const Key& p, const Key& k, const Key& n) const {
  switch (smoothing_) {
    case kChordSmoothing: {
      const T span = n.time - p.time;
      return span == 0 ? T(0) : (n.value - p.value) / span;
    }
    case kHarmonicSmoothing: {
      const T before = k.time - p.time;
      const T after = n.time - k.time;
      const T s0 = before == 0 ? T(1) : (k.value - p.value) / before;
      const T s1 = after == 0 ? T(1) : (n.value - k.value) / after;
      return (T(2) * s0) * s1 / (s1 + s0);
    }
    case kMeanSmoothing:
      return T(0.5) * ((n.value - k.value) / (n.time - k.time) +
                       (k.value - p.value) / (k.time - p.time));
    default:
      return 0;
  }
}

template <class T>
void BtBasicCurve<T>::updateInteriorKey(int i) const {
  const Key& p = keys_[i - 1];
  const Key& n = keys_[i + 1];
  Key& k = keys_[i];

  switch (k.inMode) {
    case kFlatMode: k.inSlope = 0; break;
    case kLinearMode:
      k.inSlope = k.time > p.time ? (k.value - p.value) / (k.time - p.time) : T(0);
      break;
    default: break;  // fixed keeps its slope; spline below
  }
  switch (k.outMode) {
    case kFlatMode: k.outSlope = 0; break;
    case kLinearMode:
      k.outSlope = n.time > k.time ? (n.value - k.value) / (n.time - k.time) : T(0);
      break;
    default: break;
  }

  // Spline sides come last because a single one copies its partner, which the switches above have
  // just settled; this keeps the tangent unbroken through the key.
  const bool inSpline = k.inMode == kSplineMode;
  const bool outSpline = k.outMode == kSplineMode;
  if (inSpline && outSpline) {
    k.inSlope = k.outSlope = smoothedSlope(p, k, n);
  } else if (inSpline) {
    k.inSlope = k.outSlope;
  } else if (outSpline) {
    k.outSlope = k.inSlope;
  }
}

template <class T>
void BtBasicCurve<T>::updateEndKeys() const {
  const int n = keys_.count();
  Key& first = keys_[0];
  Key& last = keys_[n - 1];  // the same key when n == 1
  const int outerFirst = endMode_ != kNoMode ? endMode_ : first.inMode;
  const int outerLast = endMode_ != kNoMode ? endMode_ : last.outMode;

  // Outer sides: flat and linear give 0, fixed the end slope once set.
  if (outerFirst == kFlatMode || outerFirst == kLinearMode) {
    first.inSlope = 0;
  } else if (outerFirst == kFixedMode && !endSlopeUnset_) {
    first.inSlope = endSlope_;
  }
  if (outerLast == kFlatMode || outerLast == kLinearMode) {
    last.outSlope = 0;
  } else if (outerLast == kFixedMode && !endSlopeUnset_) {
    last.outSlope = endSlope_;
  }

  // Inner sides: secants to the neighbour, unguarded.
  if (n > 1) {
    const Key& second = keys_[1];
    const Key& penultimate = keys_[n - 2];
    if (first.outMode == kLinearMode) {
      first.outSlope = (second.value - first.value) / (second.time - first.time);
    } else if (first.outMode == kFlatMode) {
      first.outSlope = 0;
    }
    if (last.inMode == kLinearMode) {
      last.inSlope = (last.value - penultimate.value) / (last.time - penultimate.time);
    } else if (last.inMode == kFlatMode) {
      last.inSlope = 0;
    }
  }

  // Spline sides copy the other side, or take the secant when both are.
  if (outerFirst == kSplineMode) {
    if (first.outMode == kSplineMode) {
      const T s = n > 1 ? (keys_[1].value - first.value) / (keys_[1].time - first.time) : T(0);
      first.inSlope = first.outSlope = s;
    } else {
      first.inSlope = first.outSlope;
    }
  } else if (first.outMode == kSplineMode) {
    first.outSlope = first.inSlope;
  }
  if (last.inMode == kSplineMode) {
    if (outerLast == kSplineMode) {
      const T s = n > 1 ? (last.value - keys_[n - 2].value) / (last.time - keys_[n - 2].time)
                        : T(0);
      last.inSlope = last.outSlope = s;
    } else {
      last.inSlope = last.outSlope;
    }
  } else if (outerLast == kSplineMode) {
    last.outSlope = last.inSlope;
  }
}

// --- Modes and slopes -------------------------------------------------------------------

template <class T>
void BtBasicCurve<T>::setModes(int index, int inMode, int outMode) {
  // A fixed side keeps the slope it has, so pending changes are settled under the old modes first;
  // a spline side at slope 2 then freezes at 2.
  if (inMode == kFixedMode || outMode == kFixedMode) updateIfDirty();
  keys_[index].inMode = inMode;
  keys_[index].outMode = outMode;
  markDirty();
}

// The value lasts only on a side whose mode is fixed, since the next update recomputes the others;
// on a fixed outer side, an end slope once set replaces it too.
template <class T>
void BtBasicCurve<T>::setSlope(int index, int side, T s) {
  if (side == 0) std::abort();
  updateIfDirty();
  Key& k = keys_[index];
  switch (side) {
    case kInSide: k.inSlope = s; break;
    case kOutSide: k.outSlope = s; break;
    case kBothSides: k.inSlope = k.outSlope = s; break;
    default: return;
  }
  markDirty();
}

template <class T>
T BtBasicCurve<T>::slope(int index, int side) const {
  if (side == 0) std::abort();
  updateIfDirty();
  switch (side) {
    case kInSide:
    case kBothSides: return keys_[index].inSlope;
    case kOutSide: return keys_[index].outSlope;
    default: return 0;
  }
}

template <class T>
bool BtBasicCurve<T>::isEndSide(int index, int side) const {
  return (index == 0 && side == kInSide) || (index == keys_.count() - 1 && side == kOutSide);
}

// --- End settings ------------------------------------------------------------------------

template <class T>
void BtBasicCurve<T>::setEndType(int type) {
  // Until setEndSlope is called, a fixed end keeps its last computed slope, so that slope has to
  // be current before the mode changes.
  if (type == kFixedEndType) updateIfDirty();
  endMode_ = endModeOfType(type);
  markDirty();
}

template <class T>
int BtBasicCurve<T>::endType() const {
  return endMode_ >= 1 && endMode_ <= 4 ? kEndTypeOfMode[endMode_ - 1] : 0;
}

template <class T>
void BtBasicCurve<T>::setEndSlope(T s) {
  endSlope_ = s;
  endSlopeUnset_ = false;
  markDirty();
}

// --- Reading the curve ---------------------------------------------------------------------

template <class T>
void BtBasicCurve<T>::bracket(T t, int* lo, int* hi) const {
  updateIfDirty();
  int index = 0;
  if (findKey(t, &index)) {
    *lo = *hi = index;
    return;
  }
  // Outside the keys both indices meet at the nearest end. For times 0, 10, 20, t = 15 gives 1 and
  // 2, while t = 25 gives 2 and 2. Callers test for an empty curve first, as hi would be -1.
  const int n = keys_.count();
  *lo = index - 1 < 0 ? 0 : index - 1;
  *hi = index > n - 1 ? n - 1 : index;
}

// Cubic Hermite between lo and hi at u in [0, 1] of the segment.
template <class T>
T BtBasicCurve<T>::hermite(const Key& lo, const Key& hi, T u) const {
  // u runs from 0 to 1 whatever the segment length, so slopes per time unit are scaled by h. With
  // values 0 and 1 and zero slopes, c3 = -2 and c2 = 3, and u = 0.5 gives 0.5.
  const T h = hi.time - lo.time;
  const T p0 = lo.value;
  const T p1 = hi.value;
  const T m0 = lo.outSlope * h;
  const T m1 = hi.inSlope * h;
  const T c3 = T(-2) * p1 + m1 + m0 + T(2) * p0;
  const T c2 = T(3) * p1 - m1 - T(2) * m0 - T(3) * p0;
  return ((c3 * u + c2) * u + m0) * u + p0;
}

template <class T>
T BtBasicCurve<T>::evaluate(T t) const {
  if (keys_.count() == 0) return 0;
  int lo = 0;
  int hi = 0;
  bracket(t, &lo, &hi);
  const Key& a = keys_[lo];
  const Key& b = keys_[hi];
  if (a.time > t) return a.value + a.inSlope * (t - a.time);
  // The test includes equality, so an exact hit, where lo equals hi, returns the key's value here
  // and never divides by a zero time span below.
  if (t >= b.time) return b.value + b.outSlope * (t - b.time);
  return hermite(a, b, (t - a.time) / (b.time - a.time));
}

template <class T>
T BtBasicCurve<T>::derivative(T t) const {
  if (keys_.count() == 0) return 0;
  int lo = 0;
  int hi = 0;
  bracket(t, &lo, &hi);
  const Key& a = keys_[lo];
  const Key& b = keys_[hi];
  if (a.time > t) return a.inSlope;
  // Strict, unlike evaluate, so that an exact hit goes on to the averaging line: in slope 2 and
  // out slope 4 give 3.
  if (t > b.time) return b.outSlope;
  if (lo == hi) return T(0.5) * (b.inSlope + a.outSlope);

  const T h = b.time - a.time;
  const T u = (t - a.time) / h;
  const T m0 = a.outSlope * h;
  const T m1 = b.inSlope * h;
  const T c3 = T(-2) * b.value + m1 + m0 + T(2) * a.value;
  const T c2 = T(3) * b.value - m1 - T(2) * m0 - T(3) * a.value;
  return ((T(3) * c3 * u + T(2) * c2) * u + m0) / h;
}

namespace {

template <class T>
struct Extremes {
  T min = std::numeric_limits<T>::max();
  T max = -std::numeric_limits<T>::max();

  void add(T v) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
};

}  // namespace

template <class T>
typename BtBasicCurve<T>::Range BtBasicCurve<T>::segmentRange(int i, int j, T a, T b) const {
  updateIfDirty();
  const Key& lo = keys_[i];
  const Key& hi = keys_[j];
  const T h = hi.time - lo.time;
  const T m0 = lo.outSlope * h;
  const T m1 = hi.inSlope * h;
  const T c3 = T(-2) * hi.value + m1 + m0 + T(2) * lo.value;
  const T c2 = T(3) * hi.value - m1 - T(2) * m0 - T(3) * lo.value;

  Extremes<T> found;
  // Accepts a stationary point only within the segment and strictly between a and b; the ends are
  // added separately. The negated test also drops a NaN u.
  auto addStationary = [&](T u) {
    if (!(u >= 0 && u <= 1)) return;
    const T time = (T(1) - u) * lo.time + u * hi.time;
    if (time > a && time < b) found.add(hermite(lo, hi, u));
  };

  // Roots of the derivative 3 c3 u^2 + 2 c2 u + m0.
  if (c3 != 0) {
    const T d = (T(2) * c2) * (T(2) * c2) - T(4) * (T(3) * c3) * m0;
    if (d >= 0) {
      const T root = std::sqrt(d);
      addStationary((T(-2) * c2 - root) / (T(6) * c3));
      addStationary((T(-2) * c2 + root) / (T(6) * c3));
    }
  } else if (c2 != 0) {
    // Without a cubic term the derivative is linear: h = 1, both values 0 and slopes 1 and -1 give
    // c2 = -1, root u = 0.5 and extreme 0.25.
    addStationary(-m0 / (T(2) * c2));
  }

  if (a <= lo.time && lo.time <= b) found.add(lo.value);
  if (a <= hi.time && hi.time <= b) found.add(hi.value);
  if (a > lo.time) found.add(hermite(lo, hi, (a - lo.time) / h));
  if (b < hi.time) found.add(hermite(lo, hi, (b - lo.time) / h));
  return Range{found.min, found.max};
}

template <class T>
typename BtBasicCurve<T>::Range BtBasicCurve<T>::range(T a, T b) const {
  if (keys_.count() == 0) return Range{0, 0};
  int loA = 0;
  int hiA = 0;
  int loB = 0;
  int hiB = 0;
  bracket(a, &loA, &hiA);
  bracket(b, &loB, &hiB);

  Extremes<T> found;
  if (a == b && loA == hiB) found.add(keys_[loA].value);

  const Key& first = keys_[loA];
  // A line has its extremes at its ends: a first key at time 0, value 5, slope 1 with a = -3 and b
  // = 2 adds 2 and 5.
  if (first.time > a) {  // a lies before the first key
    const T s = first.inSlope;
    found.add(first.value + s * (a - first.time));
    found.add(b < first.time ? first.value + s * (b - first.time) : first.value);
  }
  const Key& last = keys_[hiB];
  if (b > last.time) {  // b lies after the last key
    const T s = last.outSlope;
    found.add(last.value + s * (b - last.time));
    found.add(last.time < a ? last.value + s * (a - last.time) : last.value);
  }
  for (int k = loA; k < hiB; ++k) {
    const Range segment = segmentRange(k, k + 1, a, b);
    found.add(segment.min);
    found.add(segment.max);
  }
  return Range{found.min, found.max};
}

// --- Whole-curve operations ------------------------------------------------------------------

template <class T>
void BtBasicCurve<T>::reverse() {
  updateIfDirty();
  const int n = keys_.count();
  if (n == 0) return;
  const T firstTime = keys_[0].time;
  const T lastTime = keys_[n - 1].time;
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(keys_[i], keys_[j]);
  for (Key& k : keys_) {
    // Times 0, 2, 10 were swapped to 10, 2, 0 and become 0, 8, 10, ascending again. Running
    // backwards flips a slope's sign and turns the in side into the out side.
    k.time = lastTime - k.time + firstTime;
    const T inSlope = k.inSlope;
    k.inSlope = -k.outSlope;
    k.outSlope = -inSlope;
    std::swap(k.inMode, k.outMode);
  }
  markDirty();
}

template <class T>
bool BtBasicCurve<T>::approxEquals(const BtBasicCurve& other) const {
  if (this == &other) return true;
  const int n = keys_.count();
  if (n != other.keys_.count()) return false;
  if (n == 0) return true;
  updateIfDirty();
  other.updateIfDirty();
  const T tolerance = T(0.0001);
  for (int i = 0; i < n; ++i) {
    const Key& x = keys_[i];
    const Key& y = other.keys_[i];
    if (std::fabs(x.time - y.time) > tolerance) return false;
    if (std::fabs(x.value - y.value) > tolerance) return false;
    if (x.inMode != y.inMode || x.outMode != y.outMode) return false;
    if (std::fabs(x.inSlope - y.inSlope) > tolerance) return false;
    if (std::fabs(x.outSlope - y.outSlope) > tolerance) return false;
  }
  return true;
}

// The member bodies are in this source file, so another T links only after getting its own
// instantiation here.
template class BtBasicCurve<float>;
