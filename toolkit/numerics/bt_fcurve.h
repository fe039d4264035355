// The editable function curve: a BtBasicCurve<float> plus one tangent record
// per key saying, per side, which tangent type the user chose and whether the
// key's two sides are edited as one (unified).
//
// Tangent types (the numbering of files and of this interface) and the key
// mode of BtBasicCurve each one sets:
//   1 spline -> mode 2    2 fixed -> mode 3    3 flat -> mode 1
//   4 linear -> mode 4
// The curve's end setting (setEndType) uses the same numbering.
//
// Data layout
//   BtFCurve holds one owned pointer to its Impl:
//     curve     BtBasicCurve<float>: keys, end settings, smoothing
//     tangents  BtDArray<Impl::Tangent>; tangents[i] belongs to key i and
//               every operation that inserts or removes a key does the same
//               to its tangent. Tangent: unified (bool), inType, outType.
//   Copies are deep: keys, end settings, smoothing, the dirty flag and the
//   tangents.
//
// Editing rules (setTangentType):
//   - A unified key, or side 3, sets both types; linear makes the key not
//     unified; fixed first brings the slopes up to date so the shape holds.
//   - On a key that is not unified, a spline side makes the whole key spline;
//     a fixed, flat or linear side freezes a spline other side as fixed at
//     its current slope.
//   - Type 0 is a programming error (the process aborts), as is side 0 on a
//     key that is not unified; a type above 4 is only stored.
// The end keys of a curve with an end setting are unified in effect only
// when their in type equals the end type (and the end type is not fixed);
// toFileKeys then writes the inner side.
//
// Contract: callers pass indices of existing keys; they are not checked. An
// operation that needs a key at exactly t (setValueAt, removeKey) does
// nothing when there is none. On a curve without keys evaluate and derivative
// answer 0, so insertKeyOnCurve adds a key of value 0.
#ifndef NADLET_TOOLKIT_NUMERICS_BT_FCURVE_H
#define NADLET_TOOLKIT_NUMERICS_BT_FCURVE_H

#include <memory>
#include <ostream>
#include <vector>

#include "toolkit/core/bt_str.h"
#include "toolkit/numerics/bt_curve.h"
#include "toolkit/numerics/bt_fcurve_file.h"

class BtFCurve {
 public:
  enum TangentType {
    kNoTangent = 0,
    kSplineTangent = 1,
    kFixedTangent = 2,
    kFlatTangent = 3,
    kLinearTangent = 4,
  };
  enum Side { kInSide = 1, kOutSide = 2, kBothSides = 3 };

  using Curve = BtBasicCurve<float>;

  // --- Tangent-type tables --------------------------------------------------
  // n for 1 to 4, else 0 (from the file numbering to the curve's types).
  static int tangentTypeFromInt(int n);
  // n for 1 to 4, else 0 (from the curve's types to the file numbering).
  static int tangentTypeToInt(int n);
  // "spline", "fixed", "flat", "linear"; null for any other type.
  static const char* tangentTypeName(int type);
  // The type of one of the four words (exact), else 0.
  static int tangentTypeFromName(const BtStr& word);

  // No keys; end type flat, end slope unset, smoothing 1.
  BtFCurve();
  BtFCurve(const BtFCurve& other);
  BtFCurve& operator=(const BtFCurve& other);
  ~BtFCurve();

  // The underlying curve (keys with their modes and slopes).
  const Curve& curve() const;

  // --- Keys -----------------------------------------------------------------
  int keyCount() const;
  void key(float* time, float* value, int i) const;
  float keyTime(int i) const;
  float keyValue(int i) const;
  void setKeyValue(int i, float v);
  // Times of the first and last key; false (outputs untouched) without keys.
  bool timeRange(float* first, float* last) const;
  int findKey(float t) const;  // index of the key at exactly t, else -1
  bool hasKey(float t) const;
  int nextKeyIndex(float t) const;      // first key after t, else -1
  int previousKeyIndex(float t) const;  // last key before t, else -1
  void setValueAt(float t, float v);    // the key at exactly t

  // --- The curve ----------------------------------------------------------------
  float evaluate(float t) const;
  float derivative(float t) const;
  Curve::Range range(float a, float b) const;
  // Mirrors the curve in time; tangents follow their keys with in and out
  // exchanged.
  void reverse();
  void setEndType(int type);
  int endType() const;
  void setEndSlope(float s);
  float endSlope() const;

  // --- Tangents -------------------------------------------------------------------
  bool unifiedFlag(int i) const;  // the stored flag
  bool isUnified(int i) const;    // unified in effect (end settings applied)
  // Turning it on makes a key of mixed types, of two linear sides, or of two
  // fixed sides with different slopes spline.
  void setUnified(int i, bool on);
  // Side 1 or 3: in type; 2: out type; 0 aborts; any other side 1.
  int tangentType(int i, int side) const;
  void setTangentType(int i, int side, int type);
  // The slope of a side (the one a fixed side keeps); side 0 aborts.
  void setTangentValue(int i, int side, float s);
  float tangentValue(int i, int side) const;

  // --- Inserting and removing ----------------------------------------------------
  // A key at exactly t only gets value v (*inserted = false). Otherwise a new
  // key (*inserted = true) with the tangent {unified, inType, outType}, its
  // in side then its out side set by setTangentType. Returns the key's index.
  // inserted may be null.
  int insertKey(int inType, int outType, bool* inserted, bool unified, float t, float v);
  // Both sides of type; unified unless linear.
  int insertKey(int type, bool* inserted, float t, float v);
  // Not unified.
  int insertKey(int inType, int outType, bool* inserted, float t, float v);
  // A key on the curve as it is: its value there and, for a fixed type, its
  // derivative there as both slopes. A key already at t is left as it is.
  int insertKeyOnCurve(int type, bool* inserted, float t);
  void removeKey(float t);
  // Key srcIndex of src (which may be this curve), moved by offset in time,
  // with its tangents and fixed slopes; replaces a key at that time.
  void copyKey(const BtFCurve& src, int srcIndex, float offset);
  // No keys and no tangents; end settings kept.
  void clear();

  // --- File keys -------------------------------------------------------------------
  void toFileKeys(std::vector<BtFCurveFile::Key>& out) const;
  // Replaces the keys; file types must be 1 to 4. Records of equal time end
  // as one key holding the last record.
  void fromFileKeys(const std::vector<BtFCurveFile::Key>& keys);
  // The keys as the body of an fcurve file at level 0 (no name, no
  // properties).
  void write(std::ostream& out) const;

  // --- Comparison -----------------------------------------------------------------
  // Keys exactly equal field by field (slopes as stored) and tangents equal.
  bool operator==(const BtFCurve& other) const;
  bool operator!=(const BtFCurve& other) const { return !(*this == other); }
  // The curves within 0.0001 (BtBasicCurve::approxEquals), tangents equal.
  bool approxEquals(const BtFCurve& other) const;
  // Bytes held: the Impl plus the keys and tangent records.
  long memoryUsage() const;

 private:
  struct Impl;
  void insertTangent(int index, int inType, int outType, bool unified);
  bool tangentsEqual(const BtFCurve& other) const;

  std::unique_ptr<Impl> impl_;
};

#endif  // NADLET_TOOLKIT_NUMERICS_BT_FCURVE_H
