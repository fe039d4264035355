/*
 * Checks matrix routines that work on flat double arrays stored row by row, so the element in row
 * r and column c of a 4x4 is at 4 * r + c. Results go to an array the caller passes in, which in
 * several tests is also a source. Integer inputs allow exact comparison in many places, while
 * inverses and angles are compared within kDoubleTol. The last tests compare printed text
 * character by character and check that the number writers leave the stream's format as they found
 * it.
 */
#include "toolkit/numerics/bt_dmatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "tests/toolkit/numerics/numerics_test_util.h"

namespace bt_dmatrix_test {

namespace {

constexpr double kPi = 3.141592653589793;

// The identity tables have to be usable in constant expressions. Each line looks at one diagonal
// element and one beside the diagonal.
static_assert(BtDoubleIdentity3[4] == 1.0 && BtDoubleIdentity3[1] == 0.0, "constant identity");
static_assert(BtDoubleIdentity4[15] == 1.0 && BtDoubleIdentity4[14] == 0.0, "constant identity");

// The arrays are taken by reference, so N comes from their types and comparing a 3x3 with a 4x4
// doesn't compile. A tolerance of 0.0 asks for equal values, and a NaN fails at any tolerance.
template <int N>
void expectMatrixNear(const double (&actual)[N], const double (&expected)[N], double tol = kDoubleTol) {
  for (int i = 0; i < N; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i;
}

// A general invertible 4x4.
constexpr BtMatrix4d kGeneral = {2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 4, 0, 2, 1};

TEST(BtDMatrix4, InverseOfIdentityDiagonalAndGeneral) {
  BtMatrix4d inv;
  invertMatrix4(inv, BtDoubleIdentity4);
  expectMatrixNear(inv, BtDoubleIdentity4, 0.0);

  BtMatrix4d diag;
  // A scale of 0 clears the whole matrix, leaving just the diagonal to fill in.
  setScaledIdentity4(diag, 0.0);
  diag[0] = 2;
  diag[5] = 4;
  diag[10] = 5;
  diag[15] = 10;
  invertMatrix4(inv, diag);
  const BtMatrix4d expected = {0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.2, 0, 0, 0, 0, 0.1};
  expectMatrixNear(inv, expected);

  // The general inverse is checked by its product with the source, which needs no table of
  // expected elements. The in-place form below must then give the very same numbers, hence its
  // tolerance of 0.
  invertMatrix4(inv, kGeneral);
  BtMatrix4d product;
  multiplyMatrix4(product, kGeneral, inv);
  expectMatrixNear(product, BtDoubleIdentity4);

  BtMatrix4d inPlace;
  copyMatrix4(inPlace, kGeneral);
  invertMatrix4InPlace(inPlace);
  expectMatrixNear(inPlace, inv, 0.0);

  BtMatrix4d adjugate;
  copyMatrix4(adjugate, diag);
  adjugateMatrix4InPlace(adjugate);
  // For a diagonal matrix each adjugate element is the product of the other three diagonal values:
  // 4 * 5 * 10 = 200 comes first. Divided by the determinant 400 it gives the 0.5 of the inverse
  // above.
  const BtMatrix4d expectedAdjugate = {200, 0, 0, 0, 0, 100, 0, 0, 0, 0, 80, 0, 0, 0, 0, 40};
  expectMatrixNear(adjugate, expectedAdjugate);
}

TEST(BtDMatrix4, DeterminantAndCofactors) {
  EXPECT_NEAR(determinantMatrix4(kGeneral), -25.0, kDoubleTol);
  BtMatrix4d twoEqualRows;
  copyMatrix4(twoEqualRows, kGeneral);
  // Row 2 becomes a copy of row 0, which makes the determinant zero. The elements are small
  // integers, so the arithmetic is exact and no tolerance is needed.
  for (int c = 0; c < 4; ++c) twoEqualRows[8 + c] = twoEqualRows[c];
  EXPECT_EQ(determinantMatrix4(twoEqualRows), 0.0);
  double expansion = 0.0;
  // Expanding along row 1 must give the same determinant as the direct call, which ties the sign
  // and the row and column order of the cofactors to it.
  for (int c = 0; c < 4; ++c) expansion += kGeneral[4 + c] * cofactorMatrix4(kGeneral, 1, c);
  EXPECT_NEAR(expansion, -25.0, kDoubleTol);
  // Without row 0 and column 1 the minor is 1 * (-1) + 2 * (-4) = -9. Row plus column is odd, so
  // the cofactor changes the sign and is 9.
  EXPECT_NEAR(cofactorMatrix4(kGeneral, 0, 1), -(1 * (1 * 1 - 1 * 2) - 0 + 2 * (0 * 0 - 1 * 4)), kDoubleTol);
}

TEST(BtDMatrix4, SingularInverseIsNonFiniteNotACrash) {
  BtMatrix4d zero;
  setScaledIdentity4(zero, 0.0);
  BtMatrix4d inv;
  // A zero determinant is not reported in any way: the elements come out infinite or NaN, and a
  // caller that may meet singular input has to test for that.
  invertMatrix4(inv, zero);
  EXPECT_FALSE(std::isfinite(inv[0]));
}

TEST(BtDMatrix4, ProductsVectorsAndPointTransforms) {
  BtMatrix4d t;
  copyMatrix4(t, BtDoubleIdentity4);
  // Points are rows multiplied from the left, so the translation sits in elements 12 to 14. The
  // column form needs the transposed matrix to move the same point to (2, 3, 4).
  t[12] = 1;  // translation in row 3
  t[13] = 2;
  t[14] = 3;
  const float p[3] = {1, 1, 1};
  float out[3];
  transformPointRow(out, p, t);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[2], 4.0f);
  BtMatrix4d tt;
  transposeMatrix4(tt, t);
  transformPointColumn(out, tt, p);
  EXPECT_EQ(out[1], 3.0f);

  BtMatrix4d projective;
  copyMatrix4(projective, BtDoubleIdentity4);
  // With w taken from z, the point (4, 6, 2) gets w = 2 and is divided by it, giving (2, 3, 1).
  projective[11] = 1;  // (2, 3): w = z
  projective[15] = 0;
  const float q[3] = {4, 6, 2};
  transformPointRow(out, q, projective);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[2], 1.0f);

  const BtVector4d v = {1, 0, 0, 1};
  BtVector4d r;
  rowVectorTimesMatrix4(r, v, kGeneral);
  EXPECT_EQ(r[0], 6.0);  // rows 0 and 3 summed
  EXPECT_EQ(r[3], 4.0);
  matrix4TimesVector(r, kGeneral, v);
  EXPECT_EQ(r[0], 5.0);  // columns 0 and 3 summed
  EXPECT_EQ(r[3], 5.0);

  // Aliased destinations.
  BtMatrix4d m;
  copyMatrix4(m, kGeneral);
  // The destination is also the left factor. Writing elements straight into it would spoil the row
  // still being read, so the product has to be formed from saved values.
  multiplyMatrix4(m, m, BtDoubleIdentity4);
  expectMatrixNear(m, kGeneral, 0.0);
  transposeMatrix4InPlace(m);
  EXPECT_EQ(m[1], kGeneral[4]);
  EXPECT_EQ(m[4], kGeneral[1]);
}

TEST(BtDMatrix4, ElementWiseAndEquality) {
  BtMatrix4d m;
  addScalarMatrix4(m, BtDoubleIdentity4, 1.0);
  EXPECT_EQ(m[0], 2.0);
  EXPECT_EQ(m[1], 1.0);
  BtMatrix4d sum;
  addMatrix4(sum, m, m);
  scaleMatrix4InPlace(m, 2.0);
  EXPECT_TRUE(equalMatrix4(sum, m));
  // The destination is the first operand here as well, and since both hold the same values each
  // element becomes exactly 0.
  subtractMatrix4(sum, sum, m);
  BtMatrix4d zero;
  setScaledIdentity4(zero, 0.0);
  EXPECT_TRUE(equalMatrix4(sum, zero));
  // Just the diagonal is written; element 11 beside it keeps its 0.
  setDiagonal4(zero, 3.0);
  EXPECT_EQ(zero[10], 3.0);
  EXPECT_EQ(zero[11], 0.0);
  // NaN compares unequal to itself, so a matrix that holds one isn't even equal to itself, and the
  // validity check refuses it.
  zero[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(equalMatrix4(zero, zero));
  EXPECT_FALSE(isValidMatrix4(zero));
  BtVector4d a = {1, 2, 3, 4};
  BtVector4d b;
  copyVector4(b, a);
  EXPECT_EQ(b[3], 4.0);
}

TEST(BtDMatrix3, ArithmeticVectorsAndMatrix4Blocks) {
  const BtMatrix3d a = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const BtMatrix3d b = {0, 1, 0, -1, 0, 2, 3, 0, 1};
  BtMatrix3d r;
  multiplyMatrix3(r, a, b);
  const BtMatrix3d ab = {7, 1, 7, 13, 4, 16, 22, 7, 26};
  expectMatrixNear(r, ab, 0.0);
  copyMatrix3(r, a);
  // The destination doubles as the left factor and must still give the product found with separate
  // arrays. Its first element is 1 * 0 + 2 * (-1) + 3 * 3 = 7.
  multiplyMatrix3(r, r, b);  // aliased
  expectMatrixNear(r, ab, 0.0);

  scaleMatrix3(r, a, 2.0);
  EXPECT_EQ(r[8], 20.0);
  addScalarMatrix3(r, a, 1.0);
  EXPECT_EQ(r[0], 2.0);
  subtractScalarMatrix3(r, a, 1.0);
  EXPECT_EQ(r[0], 0.0);
  addMatrix3(r, a, b);
  EXPECT_EQ(r[3], 3.0);
  subtractMatrix3(r, a, b);
  EXPECT_EQ(r[3], 5.0);
  copyMatrix3(r, a);
  addMatrix3InPlace(r, b);
  EXPECT_EQ(r[5], 8.0);
  scaleMatrix3InPlace(r, 0.5);
  EXPECT_EQ(r[5], 4.0);
  transposeMatrix3(r, a);
  EXPECT_EQ(r[1], 4.0);
  transposeMatrix3InPlace(r);
  expectMatrixNear(r, a, 0.0);
  setScaledIdentity3(r, 4.0);
  EXPECT_EQ(r[4], 4.0);
  EXPECT_EQ(r[5], 0.0);
  // setDiagonal3 leaves this 6 in place, while setScaledIdentity3 above cleared the same element.
  // The two can't be swapped unless the rest of the matrix is already zero.
  r[5] = 6.0;
  setDiagonal3(r, 1.0);
  EXPECT_EQ(r[8], 1.0);
  EXPECT_EQ(r[5], 6.0);

  const float v[3] = {1, 0, 1};
  float out[3];
  // With v = (1, 0, 1) the row form adds rows 0 and 2, so its last element is 3 + 10 = 13. The
  // column form adds columns 0 and 2 and ends with 7 + 10 = 17.
  rowVectorTimesMatrix3(out, v, a);
  EXPECT_EQ(out[2], 13.0f);
  matrix3TimesVector(out, a, v);
  EXPECT_EQ(out[2], 17.0f);

  BtMatrix4d m4;
  copyMatrix4(m4, kGeneral);
  // The nine elements go into the upper left block, so a[8] lands at index 10, and the fourth
  // column keeps what it held.
  setMatrix4Upper3(m4, a);
  EXPECT_EQ(m4[10], 10.0);
  EXPECT_EQ(m4[3], kGeneral[3]);
  BtMatrix3d back;
  matrix3FromMatrix4(back, m4);
  expectMatrixNear(back, a, 0.0);
  BtMatrix3d back2;
  // The same extraction with the arguments the other way round, source first; both orders must
  // give the same block.
  matrix3FromMatrix4(m4, back2);
  expectMatrixNear(back2, a, 0.0);

  BtMatrix3d nan;
  copyMatrix3(nan, BtDoubleIdentity3);
  nan[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(equalMatrix3(nan, nan));
  EXPECT_FALSE(isValidMatrix3(nan));
  // Infinity counts as valid, since the check looks for NaN. It therefore can't be used alone to
  // detect the infinite elements a singular inverse may produce.
  nan[2] = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(isValidMatrix3(nan));
  EXPECT_TRUE(equalMatrix3(nan, nan));
}

// The angle comes from the sine, and the cosine's sign picks the half: sine 0.5 gives pi / 6 for a
// cosine of 0, and pi - pi / 6 = 5 pi / 6 for a negative one. Sines beyond 1 or -1 are clamped, so
// rounding errors in the input don't turn into NaN.
TEST(BtDMatrix, AngleFromSinCos) {
  EXPECT_NEAR(angleFromSinCos(1.0, -1.0), kPi / 2, kDoubleTol);
  EXPECT_NEAR(angleFromSinCos(0.5, -1.0), 5 * kPi / 6, kDoubleTol);
  EXPECT_NEAR(angleFromSinCos(0.5, 0.0), kPi / 6, kDoubleTol);
  EXPECT_NEAR(angleFromSinCos(1.5, 1.0), kPi / 2, kDoubleTol);
  EXPECT_NEAR(angleFromSinCos(-1.5, 1.0), -kPi / 2, kDoubleTol);
}

TEST(BtDMatrixOutput, RowsAndMatrices) {
  std::ostringstream row;
  const double values[3] = {1, 2, 3};
  printRow3(values, row);
  EXPECT_EQ(row.str(), "[             1               2               3  ]");
  std::ostringstream matrix;
  printMatrix3(BtDoubleIdentity3, matrix);
  // The column padding is part of the format. Rows after the first start with a space, and no line
  // feed follows the closing bracket, so a caller has to add its own.
  EXPECT_EQ(matrix.str(),
            "[\n[             1               0               0  ]\n [             0               1         "
            "      0  ]\n [             0               0               1  ]\n]");
  std::ostringstream four;
  const double values4[4] = {0.5, -1, 0, 2};
  printRow4(values4, four);
  EXPECT_EQ(four.str(), "[           0.5              -1               0               2  ]");
  std::ostringstream m4;
  printMatrix4(BtDoubleIdentity4, m4);
  const std::string one = "[             1               0               0               0  ]";
  const std::string two = "[             0               1               0               0  ]";
  const std::string three = "[             0               0               1               0  ]";
  const std::string last = "[             0               0               0               1  ]";
  EXPECT_EQ(m4.str(), "[\n" + one + "\n " + two + "\n " + three + "\n " + last + "\n]");
}

TEST(BtDMatrixOutput, NumberWritersRestoreTheStream) {
  std::ostringstream os;
  // Format and precision are both set away from their defaults, so a writer that resets the stream
  // instead of restoring it would be noticed.
  os << std::scientific << std::setprecision(3);
  const std::ios_base::fmtflags flags = os.flags();
  BtWriteFloatPrecise(os, 0.1f);
  EXPECT_EQ(os.precision(), 3);
  EXPECT_EQ(os.flags(), flags);

  std::ostringstream plain;
  BtWriteFloatPrecise(plain, 0.1f);
  plain << " ";
  BtWriteFloatPrecise(plain, 123456.789f);
  plain << " ";
  BtWriteFloatPrecise(plain, 3.0f);
  // Nine significant digits are enough to read a float back unchanged, which is why 0.1f shows its
  // trailing 1. Whole numbers get no padding zeros.
  EXPECT_EQ(plain.str(), "0.100000001 123456.789 3");
  EXPECT_EQ(plain.precision(), 6);

  std::ostringstream fixedWas;
  fixedWas << std::fixed;
  BtWriteFloatPrecise(fixedWas, 0.1f);
  EXPECT_EQ(fixedWas.str(), "0.100000001");
  EXPECT_TRUE(fixedWas.flags() & std::ios_base::fixed);

  std::ostringstream fixed;
  writeFloatFixed(fixed, 3, 1.23456f);
  fixed << " ";
  writeDoubleFixed(fixed, 2, 2.0);
  // A plain 0.5 after the two-decimal number shows that the fixed writers leave no format behind;
  // otherwise it would print as 0.50.
  fixed << " " << 0.5;
  EXPECT_EQ(fixed.str(), "1.235 2.00 0.5");
}

}  // namespace

}  // namespace bt_dmatrix_test
