/*
 * Keeps an editable float curve and, beside it, one tangent record per key, so that the chosen
 * tangent types survive next to the modes and slopes the curve computes with. Inserting or
 * removing a key changes both arrays at the same index. Type changes run through setTangentType,
 * which updates the record and pushes the matching modes into the curve. The insertKey overloads
 * meet in the longest one, which adds the key first and its tangent second. copyKey and
 * fromFileKeys rebuild a key in a fixed order: unified flag, types, then the slopes of fixed
 * sides.
 */
#include "toolkit/numerics/bt_fcurve.h"

#include <cstdlib>
#include <utility>

#include "toolkit/core/bt_array.h"

// The tangent-type tables (tangentTypeFromInt, tangentTypeToInt,
// tangentTypeName, tangentTypeFromName) are defined with the curve key
// sections in bt_curve_keys.cpp.

struct BtFCurve::Impl {
  // What was chosen for one key; the modes derived from it live in the curve's key. Once an
  // editing call has finished, a record with unified set has equal inType and outType, and neither
  // is linear.
  struct Tangent {
    bool unified;
    int inType;
    int outType;
  };

  Curve curve;
  BtDArray<Tangent> tangents;
};

namespace {

using Curve = BtFCurve::Curve;

// The key mode a tangent type sets.
int modeOfType(int type) {
  // Types and modes number the same four choices differently: flat is type 3 but mode 1. A type
  // therefore has to be mapped before it goes to setModes, and the two must not be compared
  // directly.
  switch (type) {
    case BtFCurve::kSplineTangent: return Curve::kSplineMode;
    case BtFCurve::kFixedTangent: return Curve::kFixedMode;
    case BtFCurve::kFlatTangent: return Curve::kFlatMode;
    case BtFCurve::kLinearTangent: return Curve::kLinearMode;
    default: return Curve::kNoMode;
  }
}

bool isKnownType(int type) { return type >= BtFCurve::kSplineTangent && type <= BtFCurve::kLinearTangent; }

}  // namespace

// impl_ is set by each constructor and used without a null test. Because the copy operations are
// declared, the class has no move constructor: std::move on a curve makes a deep copy and leaves
// the source its Impl.
BtFCurve::BtFCurve() : impl_(std::make_unique<Impl>()) {}

BtFCurve::BtFCurve(const BtFCurve& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}

BtFCurve& BtFCurve::operator=(const BtFCurve& other) {
  // Assigns into the existing Impl, so a reference obtained earlier from curve() still refers to
  // this object's curve.
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}

// Defined here because unique_ptr needs the complete Impl to delete it; the header only declares
// that type.
BtFCurve::~BtFCurve() = default;

// Const, because a key added or removed directly on the curve would leave tangents out of step
// with the keys.
const BtFCurve::Curve& BtFCurve::curve() const { return impl_->curve; }

// --- Keys -------------------------------------------------------------------------------

int BtFCurve::keyCount() const { return impl_->curve.keyCount(); }

void BtFCurve::key(float* time, float* value, int i) const {
  const Curve::Key& k = impl_->curve.rawKeys()[i];
  *time = k.time;
  *value = k.value;
}

float BtFCurve::keyTime(int i) const { return impl_->curve.key(i).time; }

float BtFCurve::keyValue(int i) const { return impl_->curve.key(i).value; }

void BtFCurve::setKeyValue(int i, float v) { impl_->curve.setKeyValue(i, v); }

bool BtFCurve::timeRange(float* first, float* last) const {
  const int n = keyCount();
  if (n == 0) return false;
  *first = impl_->curve.rawKeys()[0].time;
  *last = impl_->curve.rawKeys()[n - 1].time;
  return true;
}

int BtFCurve::findKey(float t) const {
  int index = 0;
  return impl_->curve.findKey(t, &index) ? index : -1;
}

bool BtFCurve::hasKey(float t) const { return findKey(t) >= 0; }

// When the search misses, index is the place where a key at t would go, which is the first key
// after t. With keys at 0, 10 and 20, t = 5 gives 1; t = 10 is found at 1 and moves on to 2; t =
// 20 moves on to 3, past the end, so -1.
int BtFCurve::nextKeyIndex(float t) const {
  int index = 0;
  if (impl_->curve.findKey(t, &index)) ++index;
  return index < keyCount() ? index : -1;
}

// The result of the search is not needed: found or not, the key before t sits one below index.
// With keys at 0, 10 and 20, both t = 5 and t = 10 give 0, and t = 0 gives -1.
int BtFCurve::previousKeyIndex(float t) const {
  int index = 0;
  impl_->curve.findKey(t, &index);
  return index - 1;
}

void BtFCurve::setValueAt(float t, float v) {
  const int index = findKey(t);
  if (index >= 0) impl_->curve.setKeyValue(index, v);
}

// --- The curve ------------------------------------------------------------------------------

float BtFCurve::evaluate(float t) const { return impl_->curve.evaluate(t); }

float BtFCurve::derivative(float t) const { return impl_->curve.derivative(t); }

BtFCurve::Curve::Range BtFCurve::range(float a, float b) const { return impl_->curve.range(a, b); }

void BtFCurve::reverse() {
  impl_->curve.reverse();
  BtDArray<Impl::Tangent>& tangents = impl_->tangents;
  // The records are put in reverse order to follow the keys, with a middle one staying put. The
  // second loop then exchanges the sides, since what led into a key now leads out of it.
  for (int i = 0, j = tangents.count() - 1; i < j; ++i, --j) std::swap(tangents[i], tangents[j]);
  for (Impl::Tangent& tangent : tangents) std::swap(tangent.inType, tangent.outType);
}

void BtFCurve::setEndType(int type) { impl_->curve.setEndType(type); }
int BtFCurve::endType() const { return impl_->curve.endType(); }
void BtFCurve::setEndSlope(float s) { impl_->curve.setEndSlope(s); }
float BtFCurve::endSlope() const { return impl_->curve.endSlope(); }

// --- Tangents ----------------------------------------------------------------------------------

bool BtFCurve::unifiedFlag(int i) const { return impl_->tangents[i].unified; }

// Inner keys go by the stored flag alone; the first and last key, or the only key, also depend on
// the end setting. With a flat end type, a flagged flat end key stays unified while a flagged
// spline one does not.
bool BtFCurve::isUnified(int i) const {
  const Impl::Tangent& tangent = impl_->tangents[i];
  if (!tangent.unified) return false;
  if (i > 0 && i < keyCount() - 1) return true;
  const int endMode = impl_->curve.endMode();
  // Tests the mode, not the type: without a mode from none of the range up to linear, the end
  // setting has no say and the flag stands.
  if (endMode == Curve::kNoMode || endMode > Curve::kLinearMode) return true;
  const int end = endType();
  if (end == kFixedTangent) return false;
  return tangent.inType == end;
}

void BtFCurve::setUnified(int i, bool on) {
  Impl::Tangent& tangent = impl_->tangents[i];
  if (tangent.unified == on) return;
  // Set before the calls below. Turning the flag off stops here, so types, modes and slopes stay
  // as they were and the sides can then be edited separately.
  tangent.unified = on;
  if (!on) return;
  const bool mixed = tangent.inType != tangent.outType;
  if (mixed || tangent.inType == kLinearTangent) {
    setTangentType(i, kBothSides, kSplineTangent);
  } else if (tangent.inType == kFixedTangent) {
    // Two fixed sides can stay fixed only if they share one slope: slopes 1 and 1 remain, slopes 1
    // and 2 make the key spline.
    const Curve::Key& k = impl_->curve.key(i);
    if (k.inSlope != k.outSlope) setTangentType(i, kBothSides, kSplineTangent);
  }
}

int BtFCurve::tangentType(int i, int side) const {
  if (side == 0) std::abort();
  const Impl::Tangent& tangent = impl_->tangents[i];
  switch (side) {
    case kInSide:
    case kBothSides: return tangent.inType;
    case kOutSide: return tangent.outType;
    default: return kSplineTangent;
  }
}

// Writes the record and the key's modes together. A unified key ignores side, which is why side 0
// is accepted there. On a key that is not unified, a side other than 1 to 3 changes nothing.
void BtFCurve::setTangentType(int i, int side, int type) {
  Impl::Tangent& tangent = impl_->tangents[i];
  if (type == kNoTangent) std::abort();
  if (!tangent.unified && side == 0) std::abort();
  const bool bothSides = tangent.unified || side == kBothSides;

  if (!isKnownType(type)) {  // kept as a number, without effect on the curve
    if (bothSides) {
      tangent.inType = tangent.outType = type;
    } else if (side == kInSide) {
      tangent.inType = type;
    } else if (side == kOutSide) {
      tangent.outType = type;
    }
    return;
  }

  Curve& curve = impl_->curve;
  const int mode = modeOfType(type);
  if (bothSides) {
    tangent.inType = tangent.outType = type;
    // bothSides was worked out before this, so the flag can be cleared here and both sides still
    // receive the linear mode.
    if (type == kLinearTangent) tangent.unified = false;
    curve.setModes(i, mode, mode);  // fixed: the slopes are frozen first
    return;
  }

  const Curve::Key& k = curve.rawKeys()[i];
  if (side == kInSide) {
    tangent.inType = type;
    if (type == kSplineTangent) {
      tangent.outType = kSplineTangent;
      curve.setModes(i, Curve::kSplineMode, Curve::kSplineMode);
      return;
    }
    // Spline exists only for the whole key, so the other side cannot keep it. Setting the in side
    // of a spline key to flat gives types flat and fixed; on a flat and linear key the out side is
    // left alone.
    int outMode = k.outMode;
    if (outMode == Curve::kSplineMode) {  // the other side freezes
      tangent.outType = kFixedTangent;
      outMode = Curve::kFixedMode;
    }
    curve.setModes(i, mode, outMode);
  } else if (side == kOutSide) {
    tangent.outType = type;
    if (type == kSplineTangent) {
      tangent.inType = kSplineTangent;
      curve.setModes(i, Curve::kSplineMode, Curve::kSplineMode);
      return;
    }
    int inMode = k.inMode;
    if (inMode == Curve::kSplineMode) {
      tangent.inType = kFixedTangent;
      inMode = Curve::kFixedMode;
    }
    curve.setModes(i, inMode, mode);
  }
}

// Leaves the types alone. To make a slope hold, set the side to fixed first, as fromFileKeys does.
void BtFCurve::setTangentValue(int i, int side, float s) { impl_->curve.setSlope(i, side, s); }

float BtFCurve::tangentValue(int i, int side) const { return impl_->curve.slope(i, side); }

// --- Inserting and removing --------------------------------------------------------------------

int BtFCurve::insertKey(int inType, int outType, bool* inserted, bool unified, float t, float v) {
  int index = 0;
  if (impl_->curve.findKey(t, &index)) {
    impl_->curve.setKeyValue(index, v);
    if (inserted != nullptr) *inserted = false;
    return index;
  }
  // The failed search left the insertion position in index. With keys at 0 and 10, t = 5 goes in
  // at 1 and the key at 10 moves to 2; insertTangent shifts the records the same way.
  impl_->curve.insertKeyAt(index, t, v);
  if (inserted != nullptr) *inserted = true;
  insertTangent(index, inType, outType, unified);
  return index;
}

int BtFCurve::insertKey(int type, bool* inserted, float t, float v) {
  return insertKey(type, type, inserted, type != kLinearTangent, t, v);
}

int BtFCurve::insertKey(int inType, int outType, bool* inserted, float t, float v) {
  return insertKey(inType, outType, inserted, false, t, v);
}

// The key must already be in the curve, because setTangentType reads its modes. The out side is
// set last and can alter the in side: spline in with flat out first makes both sides spline, then
// freezes the in side, ending as fixed and flat.
void BtFCurve::insertTangent(int index, int inType, int outType, bool unified) {
  impl_->tangents.insert(index, 1, Impl::Tangent{unified, inType, outType});
  setTangentType(index, kInSide, inType);
  setTangentType(index, kOutSide, outType);
}

int BtFCurve::insertKeyOnCurve(int type, bool* inserted, float t) {
  const float v = evaluate(t);
  const int existing = findKey(t);
  if (existing >= 0) {
    if (inserted != nullptr) *inserted = false;
    return existing;
  }
  // Read before the insertion, since the new key would change the curve being sampled. The slope
  // is stored afterwards, because setting the type would otherwise decide it.
  const float slope = derivative(t);
  const int index = insertKey(type, type, inserted, type != kLinearTangent, t, v);
  if (type == kFixedTangent) impl_->curve.setSlope(index, kBothSides, slope);
  return index;
}

void BtFCurve::removeKey(float t) {
  const int index = findKey(t);
  if (index < 0) return;
  impl_->curve.removeKeyAt(index);
  BtDArray<Impl::Tangent>& tangents = impl_->tangents;
  const int last = tangents.count() - 1;
  // Closes the gap so that later records keep the index of their key: with four records and index
  // 1, records 2 and 3 move to 1 and 2, and the count drops to 3.
  for (int i = index; i < last; ++i) tangents[i] = tangents[i + 1];
  tangents.resize(last);
}

void BtFCurve::copyKey(const BtFCurve& src, int srcIndex, float offset) {
  // Copies first: src may be this curve.
  const Curve::Key source = src.impl_->curve.key(srcIndex);
  const Impl::Tangent tangent = src.impl_->tangents[srcIndex];
  const float t = source.time + offset;
  Curve& curve = impl_->curve;

  const int existing = findKey(t);
  if (existing >= 0) {
    const int k = existing;
    curve.setKeyValue(k, source.value);
    if (tangent.unified) {
      if (!impl_->tangents[k].unified) setUnified(k, true);
      setTangentType(k, kBothSides, tangent.inType);
      if (tangent.inType == kFixedTangent) curve.setSlope(k, kBothSides, source.inSlope);
    } else {
      // The flag has to go first, or setTangentType would apply each side's type to both. Each
      // slope follows its type, since switching to fixed freezes whatever slope the key had.
      if (impl_->tangents[k].unified) setUnified(k, false);
      setTangentType(k, kInSide, tangent.inType);
      if (tangent.inType == kFixedTangent) curve.setSlope(k, kInSide, source.inSlope);
      setTangentType(k, kOutSide, tangent.outType);
      if (tangent.outType == kFixedTangent) curve.setSlope(k, kOutSide, source.outSlope);
    }
    return;
  }

  if (tangent.unified) {
    const int k = insertKey(tangent.inType, tangent.inType, nullptr,
                            tangent.inType != kLinearTangent, t, source.value);
    if (tangent.inType == kFixedTangent) curve.setSlope(k, kBothSides, source.inSlope);
  } else {
    const int k = insertKey(tangent.inType, tangent.outType, nullptr, false, t, source.value);
    if (tangent.inType == kFixedTangent) curve.setSlope(k, kInSide, source.inSlope);
    if (tangent.outType == kFixedTangent) curve.setSlope(k, kOutSide, source.outSlope);
  }
}

void BtFCurve::clear() {
  impl_->curve.clearKeys();
  impl_->tangents.clear();
}

// --- File keys ----------------------------------------------------------------------------------

void BtFCurve::toFileKeys(std::vector<BtFCurveFile::Key>& out) const {
  out.clear();
  const int n = keyCount();
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Curve::Key& k = impl_->curve.key(i);
    const Impl::Tangent& tangent = impl_->tangents[i];
    BtFCurveFile::Key record;
    record.time = k.time;
    record.value = k.value;
    // Asks for unity in effect, not the stored flag, so a flagged end key overruled by the end
    // setting falls to the next branch. There the first key gives its out slope and the last its
    // in slope, the sides that face the curve.
    if (isUnified(i)) {
      record.unified = true;
      record.inType = record.outType = tangent.inType;
      record.inValue = record.outValue = k.inSlope;
    } else if (tangent.unified) {
      // An end key under an end setting: its inner side stands for the key.
      const bool first = i == 0;
      record.unified = true;
      record.inType = record.outType = first ? tangent.outType : tangent.inType;
      record.inValue = record.outValue = first ? k.outSlope : k.inSlope;
    } else {
      record.unified = false;
      record.inType = tangent.inType;
      record.outType = tangent.outType;
      record.inValue = k.inSlope;
      record.outValue = k.outSlope;
    }
    record.inType = tangentTypeToInt(record.inType);
    record.outType = tangentTypeToInt(record.outType);
    out.push_back(record);
  }
}

void BtFCurve::fromFileKeys(const std::vector<BtFCurveFile::Key>& keys) {
  clear();
  for (const BtFCurveFile::Key& record : keys) {
    // Starts as a unified spline key, then takes on the record's flag, types and slopes. If the
    // time is already present only the value changes here, and the calls below overwrite the
    // earlier record's tangents.
    insertKey(kSplineTangent, kSplineTangent, nullptr, true, record.time, record.value);
    const int k = findKey(record.time);
    setUnified(k, record.unified);
    if (record.unified) {
      setTangentType(k, kBothSides, tangentTypeToInt(record.inType));
      if (record.inType == kFixedTangent) setTangentValue(k, kBothSides, record.inValue);
    } else {
      setTangentType(k, kInSide, tangentTypeToInt(record.inType));
      if (record.inType == kFixedTangent) setTangentValue(k, kInSide, record.inValue);
      setTangentType(k, kOutSide, tangentTypeToInt(record.outType));
      if (record.outType == kFixedTangent) setTangentValue(k, kOutSide, record.outValue);
    }
  }
}

// Time and value are printed with the precision out already has; a caller that needs exact floats
// sets it beforehand, as BtFCurveFile::save does with 9.
void BtFCurve::write(std::ostream& out) const {
  BtFCurveFile file;
  toFileKeys(file.keys());
  file.writeBody(out, 0);
}

// --- Comparison ----------------------------------------------------------------------------------

bool BtFCurve::tangentsEqual(const BtFCurve& other) const {
  const BtDArray<Impl::Tangent>& mine = impl_->tangents;
  const BtDArray<Impl::Tangent>& theirs = other.impl_->tangents;
  if (mine.count() != theirs.count()) return false;
  for (int i = 0; i < mine.count(); ++i) {
    if (mine[i].unified != theirs[i].unified || mine[i].inType != theirs[i].inType ||
        mine[i].outType != theirs[i].outType) {
      return false;
    }
  }
  return true;
}

bool BtFCurve::operator==(const BtFCurve& other) const {
  const BtDArray<Curve::Key>& mine = impl_->curve.rawKeys();
  const BtDArray<Curve::Key>& theirs = other.impl_->curve.rawKeys();
  if (mine.count() != theirs.count()) return false;
  for (int i = 0; i < mine.count(); ++i) {
    const Curve::Key& a = mine[i];
    const Curve::Key& b = theirs[i];
    if (a.value != b.value || a.time != b.time || a.inSlope != b.inSlope ||
        a.outSlope != b.outSlope || a.inMode != b.inMode || a.outMode != b.outMode) {
      return false;
    }
  }
  return tangentsEqual(other);
}

bool BtFCurve::approxEquals(const BtFCurve& other) const {
  return impl_->curve.approxEquals(other.impl_->curve) && tangentsEqual(other);
}

// Counts keys and records in use, not spare array capacity, and leaves out the BtFCurve object
// that holds the pointer.
long BtFCurve::memoryUsage() const {
  return static_cast<long>(sizeof(Impl) +
                           static_cast<std::size_t>(impl_->curve.keyCount()) * sizeof(Curve::Key) +
                           static_cast<std::size_t>(impl_->tangents.count()) *
                               sizeof(Impl::Tangent));
}
