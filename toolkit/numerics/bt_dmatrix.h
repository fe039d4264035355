// Double-precision 3x3 and 4x4 matrices as plain arrays, with free functions
// for arithmetic, cofactor determinant and inverse, printing, and three
// functions that write one number with a chosen precision.
//
// Layout
//   BtMatrix3d  9 doubles row-major, element (r, c) at 3r + c.
//   BtMatrix4d  16 doubles row-major, element (r, c) at 4r + c.
//   BtVector4d  4 doubles.
// The functions take the destination first, never allocate, and allow the
// destination to be an operand (results go through a temporary where needed).
// 3-vectors are float[3]: transformed in double and stored as float.
// Points are row vectors for the "Row" forms (p M) and columns for the
// "Column"/"TimesVector" forms (M p).
//
// Inverses divide by the determinant without testing it: a singular matrix
// gives IEEE infinities or NaN.
#ifndef NADLET_TOOLKIT_NUMERICS_BT_DMATRIX_H
#define NADLET_TOOLKIT_NUMERICS_BT_DMATRIX_H

#include <iosfwd>

using BtMatrix3d = double[9];
using BtMatrix4d = double[16];
using BtVector4d = double[4];

// The identities, constant-initialised (usable from other globals' constructors).
inline constexpr BtMatrix3d BtDoubleIdentity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
inline constexpr BtMatrix4d BtDoubleIdentity4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// ---------------------------------------------------------------------------
// 3x3

void copyMatrix3(BtMatrix3d& dst, const BtMatrix3d& a);
void multiplyMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, const BtMatrix3d& b);  // dst = A B
void scaleMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, double s);                 // A s
void addScalarMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, double s);             // A + s
void subtractScalarMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, double s);        // A - s
void addMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, const BtMatrix3d& b);
void subtractMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, const BtMatrix3d& b);
void transposeMatrix3(BtMatrix3d& dst, const BtMatrix3d& a);
BtMatrix3d& setScaledIdentity3(BtMatrix3d& m, double s);  // M = s I
BtMatrix3d& scaleMatrix3InPlace(BtMatrix3d& m, double s);
BtMatrix3d& transposeMatrix3InPlace(BtMatrix3d& m);
BtMatrix3d& addMatrix3InPlace(BtMatrix3d& a, const BtMatrix3d& b);  // A = A + B
void setDiagonal3(BtMatrix3d& m, double s);                        // others kept
bool equalMatrix3(const BtMatrix3d& a, const BtMatrix3d& b);        // exact; NaN never equal
bool isValidMatrix3(const BtMatrix3d& m);                           // no NaN (infinities pass)
// out[c] = sum over r of v[r] M(r, c).
void rowVectorTimesMatrix3(float out[3], const float v[3], const BtMatrix3d& m);
// out[r] = sum over c of M(r, c) v[c].
void matrix3TimesVector(float out[3], const BtMatrix3d& m, const float v[3]);
// The upper-left 3x3 of a 4x4, in either argument order.
void matrix3FromMatrix4(BtMatrix3d& dst, const BtMatrix4d& m4);
void matrix3FromMatrix4(const BtMatrix4d& m4, BtMatrix3d& dst);
// The upper-left 3x3 of M4 = A3, the rest kept.
void setMatrix4Upper3(BtMatrix4d& m4, const BtMatrix3d& a3);

// ---------------------------------------------------------------------------
// 4x4

void multiplyMatrix4(BtMatrix4d& dst, const BtMatrix4d& a, const BtMatrix4d& b);  // dst = A B
void rowVectorTimesMatrix4(BtVector4d& out, const BtVector4d& v, const BtMatrix4d& m);  // v M
void matrix4TimesVector(BtVector4d& out, const BtMatrix4d& m, const BtVector4d& v);     // M v
// (x, y, z, 1) M divided by its w.
void transformPointRow(float out[3], const float p[3], const BtMatrix4d& m);
// M (x, y, z, 1) divided by its w.
void transformPointColumn(float out[3], const BtMatrix4d& m, const float p[3]);
void addScalarMatrix4(BtMatrix4d& dst, const BtMatrix4d& a, double s);
void addMatrix4(BtMatrix4d& dst, const BtMatrix4d& a, const BtMatrix4d& b);
void subtractMatrix4(BtMatrix4d& dst, const BtMatrix4d& a, const BtMatrix4d& b);
void copyMatrix4(BtMatrix4d& dst, const BtMatrix4d& a);
void copyVector4(BtVector4d& dst, const BtVector4d& v);
void transposeMatrix4(BtMatrix4d& dst, const BtMatrix4d& a);
BtMatrix4d& transposeMatrix4InPlace(BtMatrix4d& m);
BtMatrix4d& scaleMatrix4InPlace(BtMatrix4d& m, double s);
BtMatrix4d& setScaledIdentity4(BtMatrix4d& m, double s);
void setDiagonal4(BtMatrix4d& m, double s);
bool equalMatrix4(const BtMatrix4d& a, const BtMatrix4d& b);
bool isValidMatrix4(const BtMatrix4d& m);
// Cofactor expansion along the first row.
double determinantMatrix4(const BtMatrix4d& m);
// (-1)^(r+c) times the determinant without row r and column c.
double cofactorMatrix4(const BtMatrix4d& m, int r, int c);
// Adjugate divided by the determinant.
void invertMatrix4(BtMatrix4d& dst, const BtMatrix4d& m);
BtMatrix4d& invertMatrix4InPlace(BtMatrix4d& m);
// The adjugate, from the values M held before the call.
BtMatrix4d& adjugateMatrix4InPlace(BtMatrix4d& m);

// asin(s clamped to [-1, 1]); pi minus it when c < 0.
double angleFromSinCos(double s, double c);

// ---------------------------------------------------------------------------
// Printing and number output

// "[", each number right-aligned in a field of width 14 (the stream's number
// format) followed by two blanks, "]"; flushes.
void printRow3(const double row[3], std::ostream& os);
void printRow4(const double row[4], std::ostream& os);
// "[\n", the rows separated by "\n ", "\n]"; flushes.
void printMatrix3(const BtMatrix3d& m, std::ostream& os);
void printMatrix4(const BtMatrix4d& m, std::ostream& os);
// Fixed notation with `precision` decimals; the stream's precision and flags
// are restored afterwards.
void writeFloatFixed(std::ostream& os, int precision, float v);
void writeDoubleFixed(std::ostream& os, int precision, double v);
// Precision 9 with the fixed flag cleared (other flags kept): by default
// general notation with 9 significant digits, which reproduces every float
// (0.1f is written 0.100000001). Precision and flags restored afterwards.
void BtWriteFloatPrecise(std::ostream& os, float v);

#endif  // NADLET_TOOLKIT_NUMERICS_BT_DMATRIX_H
