// The tangent kinds of function-curve keys, and the "TANGENTS" section with
// which the project file stores them key by key.
//
// Tangent kinds (the numbering of files and of the curve code):
//   1 "spline"   2 "fixed"   3 "flat"   4 "linear"
// BtFCurve::tangentTypeFromInt / tangentTypeToInt map 1 to 4 to themselves and
// any other number to 0 (no kind).
//
// TANGENTS section (tag/value text, two blanks of indent per level; I is the
// indent of the section's own line). A unified key (one tangent for both
// sides):
//     I TANGENTS {
//     I   TYPE: fixed
//     I   VALUE: 0.5            (only for fixed: the slope)
//     I }
// any other key:
//     I TANGENTS {
//     I   IN {
//     I     TYPE: flat
//     I   }
//     I   OUT {
//     I     TYPE: linear
//     I   }
//     I }
// A kind outside 1 to 4 writes no type lines. Values use the stream's current
// floating-point format; a point value is "x y z".
//
// Reading a section body: level 3 reads the body of TANGENTS, level 1 that of
// IN, level 2 that of OUT. A TYPE or VALUE directly in TANGENTS sets type or
// value and marks the key unified (TYPE only); inside IN or OUT it sets the
// side's field and marks the key not unified. Other tags are skipped. The
// reader writes only the fields named by the entries it meets; the flag ends
// as set by the last entry that sets it. Errors on the given chain (null:
// globalErrorChain), newest first; the reader stops at the first:
//   "Unexpected value of <value> for <tag>."  (not one of the four words;
//                                             compared exactly)
//   "Unable to read value for VALUE."         (after the number scanner's
//                                             own message)
//   "Unable to read IN section." / "Unable to read OUT section."
//                                             (after that body's messages)
// Fields written before a failure keep their new values.
#ifndef NADLET_TOOLKIT_NUMERICS_BT_CURVE_KEYS_H
#define NADLET_TOOLKIT_NUMERICS_BT_CURVE_KEYS_H

#include <istream>
#include <ostream>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_fcurve.h"  // BtFCurve tangent-kind tables
#include "toolkit/numerics/bt_geometry.h"

// The tangent part of a curve key, as the writers read it. T is float for
// scalar keys and BtPoint for point keys.
template <class T>
struct FCurveKeyTangents {
  bool unified = true;  // one tangent for both sides
  int inType = 0;       // the in side's kind (the only one used when unified)
  int outType = 0;
  T inValue{};   // slope of a fixed in side (of both when unified)
  T outValue{};  // slope of a fixed out side
};

// The fields that reading a TANGENTS section fills. The caller initialises
// the record; the reader writes only what the entries name.
template <class T>
struct FCurveKeySection {
  bool unified = false;
  int type = 0;     // TYPE directly in TANGENTS
  int inType = 0;   // TYPE in IN
  int outType = 0;  // TYPE in OUT
  T value{};        // VALUE directly in TANGENTS
  T inValue{};      // VALUE in IN
  T outValue{};     // VALUE in OUT
};

// The type lines of one kind at indent: "TYPE: <word>", and for fixed
// "VALUE: <value>" when value is given.
template <class T>
void writeFCurveKeyType(std::ostream& out, int type, const T* value, const BtStr& indent);

// The TANGENTS block of a key at indent. indent is back to its value on
// return (a null indent counts as empty).
template <class T>
void writeFCurveKeyTangents(std::ostream& out, const FCurveKeyTangents<T>& key, BtStr& indent);

// Reads the body of a TANGENTS (level 3), IN (1) or OUT (2) section from in
// into *section. A level outside 1 to 3 stores nothing. False on the first
// failure (its messages on chain); true when the body was read.
template <class T>
bool readFCurveKeySection(std::istream& in, FCurveKeySection<T>* section, int level,
                          ErrorChain* chain);

extern template void writeFCurveKeyType<float>(std::ostream&, int, const float*, const BtStr&);
extern template void writeFCurveKeyType<BtPoint>(std::ostream&, int, const BtPoint*, const BtStr&);
extern template void writeFCurveKeyTangents<float>(std::ostream&, const FCurveKeyTangents<float>&,
                                                   BtStr&);
extern template void writeFCurveKeyTangents<BtPoint>(std::ostream&,
                                                     const FCurveKeyTangents<BtPoint>&, BtStr&);
extern template bool readFCurveKeySection<float>(std::istream&, FCurveKeySection<float>*, int,
                                                 ErrorChain*);
extern template bool readFCurveKeySection<BtPoint>(std::istream&, FCurveKeySection<BtPoint>*, int,
                                                   ErrorChain*);

#endif  // NADLET_TOOLKIT_NUMERICS_BT_CURVE_KEYS_H
