/*
 * Checks the matrix and point library against hand-computed numbers and against independent routes
 * to the same result, such as a product compared with the in-place call that should equal it. The
 * convention tests come first and fix what the rest relies on: points are row vectors, the left
 * factor of a product acts first, and translation sits in row 3. Small helpers build pure
 * translations, scales and rotations, and the builder tests multiply these out to get expected
 * matrices. Integer or power-of-two data is mostly compared exactly, while results that pass
 * through sines or divisions go through PointNear and MatrixNear.
 */
#include "toolkit/numerics/bt_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/toolkit/numerics/numerics_test_util.h"

namespace bt_geometry_test {

namespace {

// As a float this is only close to a quarter turn, so its cosine is tiny but not zero. Results
// built from it need PointNear, not exact equality.
constexpr float kHalfPi = 1.5707964f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

static_assert(BtFloatIdentity3(1, 1) == 1.0f && BtFloatIdentity3(0, 1) == 0.0f,
              "the 3x3 identity is a constant expression");
// The flat index is row * 4 + column, so 15 is the corner (3, 3) and 12 is (3, 0), the x
// translation.
static_assert(BtFloatIdentity4[15] == 1.0f && BtFloatIdentity4[12] == 0.0f,
              "the 4x4 identity is a constant expression");
// The value types live in BtDArray storage, which moves them bytewise.
static_assert(std::is_trivially_copyable_v<BtPoint> && std::is_trivially_copyable_v<BtHomPoint> &&
              std::is_trivially_copyable_v<BtRotMatrix> && std::is_trivially_copyable_v<BtCoordSystem>);

// A non-trivial affine transform: rotation about a skew axis, a scale and a
// translation.
BtCoordSystem sampleAffine() {
  // The axis has unit length: 0.2304 + 0.36 + 0.4096 = 1.
  BtCoordSystem m(BtRotationAboutAxis(BtPoint(0.48f, 0.6f, 0.64f), 0.7f), BtPoint(3.0f, -2.0f, 5.0f));
  // Pre-scaling multiplies rows 0 to 2 and leaves row 3 alone, so the translation stays (3, -2,
  // 5). The rows remain orthogonal, with lengths 1.5, 0.8 and 2, which the BtInvertScaledRigid and
  // BtHasOrthogonalRows checks below depend on. Scaling from the other side would break that.
  BtPreScale(m, 1.5f, 0.8f, 2.0f);
  return m;
}

BtCoordSystem translation(const BtPoint& t) { return BtCoordSystem(BtFloatIdentity3, t); }

BtCoordSystem scale(const BtPoint& s) {
  // Relies on default construction giving the identity: only three diagonal elements are written
  // here, so (3, 3) must already be 1 and the rest 0.
  BtCoordSystem m;
  m(0, 0) = s.x;
  m(1, 1) = s.y;
  m(2, 2) = s.z;
  return m;
}

BtCoordSystem rotation(const BtRotMatrix& r) { return BtCoordSystem(r, BtPoint()); }

// ---------------------------------------------------------------------------
// Conventions

TEST(BtGeometryConventions, ElementaryRotationsTurnRightHandedForRowVectors) {
  // At -2.5 both sine and cosine are negative, so a swapped sign or a swapped pair shows up there
  // as well as in the first quadrant.
  for (float a : {0.3f, 1.2f, -2.5f}) {
    const float c = std::cos(a);
    const float s = std::sin(a);
    // x towards y about z, y towards z about x, z towards x about y.
    EXPECT_TRUE(PointNear(BtRotationZ(a).multiplyRowVector(BtPoint(1, 0, 0)), BtPoint(c, s, 0)));
    EXPECT_TRUE(PointNear(BtRotationX(a).multiplyRowVector(BtPoint(0, 1, 0)), BtPoint(0, c, s)));
    EXPECT_TRUE(PointNear(BtRotationY(a).multiplyRowVector(BtPoint(0, 0, 1)), BtPoint(s, 0, c)));
    // The axis form agrees with the elementary ones.
    EXPECT_TRUE(MatrixNear(BtRotationAboutAxis(BtPoint(0, 0, 1), a), BtRotationZ(a)));
    EXPECT_TRUE(MatrixNear(BtRotationAboutAxis(BtPoint(1, 0, 0), a), BtRotationX(a)));
    EXPECT_TRUE(MatrixNear(BtRotationAboutAxis(BtPoint(0, 1, 0), a), BtRotationY(a)));
  }
}

TEST(BtGeometryConventions, InAProductTheLeftTransformActsFirst) {
  BtCoordSystem turn = rotation(BtRotationZ(kHalfPi));
  BtCoordSystem shift = translation(BtPoint(1, 0, 0));
  // Turn (1,0,0) to (0,1,0), then shift: (1,1,0). The other order: (2,0,0) turned to (0,2,0).
  EXPECT_TRUE(PointNear((turn * shift).transformPoint(BtPoint(1, 0, 0)), BtPoint(1, 1, 0)));
  // With the factors swapped the shift comes first, so the turn also moves the shifted distance.
  EXPECT_TRUE(PointNear((shift * turn).transformPoint(BtPoint(1, 0, 0)), BtPoint(0, 2, 0)));

  // The same rule for plain 3x3 matrices: p (A B) equals (p A) B. The two rotations use different
  // axes and do not commute, so a product with its factors reversed would fail.
  const BtRotMatrix a = BtRotationZ(0.4f);
  const BtRotMatrix b = BtRotationX(1.1f);
  const BtPoint p(0.3f, -1.2f, 2.0f);
  EXPECT_TRUE(PointNear((a * b).multiplyRowVector(p), b.multiplyRowVector(a.multiplyRowVector(p))));
}

TEST(BtGeometryConventions, TranslationLivesInRowThree) {
  // Distinct values 7, 8, 9 show the order within the row. Element 3, the end of row 0, is where a
  // column-vector layout would keep the x translation, so it has to stay 0.
  BtCoordSystem m(BtFloatIdentity3, BtPoint(7, 8, 9));
  EXPECT_EQ(m[12], 7.0f);
  EXPECT_EQ(m[13], 8.0f);
  EXPECT_EQ(m[14], 9.0f);
  EXPECT_EQ(m[3], 0.0f);
  EXPECT_EQ(m[15], 1.0f);
  EXPECT_TRUE(PointNear(m.transformPoint(BtPoint(1, 1, 1)), BtPoint(8, 9, 10)));
}

// ---------------------------------------------------------------------------
// BtRotMatrix

TEST(BtRotMatrix, ScaledIdentityAndDiagonal) {
  BtRotMatrix m(2.0f);
  EXPECT_EQ(m, BtRotMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2));
  // The off-diagonal 5 tells two operations apart: setDiagonal keeps it, while assigning a scalar
  // replaces the whole matrix and clears it.
  m(0, 1) = 5.0f;
  m.setDiagonal(3.0f);
  EXPECT_EQ(m, BtRotMatrix(3, 5, 0, 0, 3, 0, 0, 0, 3));
  EXPECT_EQ(&(m = 1.0f), &m);
  EXPECT_EQ(m, BtFloatIdentity3);
  EXPECT_EQ(BtRotMatrix(), BtFloatIdentity3);
}

TEST(BtRotMatrix, ProductsAndVectorProductsOfANonSymmetricMatrix) {
  // Small integers are exact in float, so the products can be compared with ==. For example,
  // element (0, 0) of a * b is 1*0 + 2*(-1) + 3*3 = 7.
  const BtRotMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 10);
  const BtRotMatrix b(0, 1, 0, -1, 0, 2, 3, 0, 1);
  EXPECT_EQ(a * b, BtRotMatrix(7, 1, 7, 13, 4, 16, 22, 7, 26));
  // Row vector: v M sums rows; column vector: M v sums columns.
  EXPECT_EQ(a.multiplyRowVector(BtPoint(1, 0, 1)), BtPoint(8, 10, 13));
  // Here the sums run along each row of a: 1 + 3, 4 + 6, 7 + 10. Because a is not symmetric,
  // mixing up the two products changes the result.
  EXPECT_EQ(a.multiplyColumnVector(BtPoint(1, 0, 1)), BtPoint(4, 10, 17));
  EXPECT_EQ(a.transposed().multiplyRowVector(BtPoint(1, 0, 1)), a.multiplyColumnVector(BtPoint(1, 0, 1)));
}

TEST(BtRotMatrix, ElementWiseArithmetic) {
  const BtRotMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(a * 2.0f, BtRotMatrix(2, 4, 6, 8, 10, 12, 14, 16, 18));
  // Adding a scalar changes all nine elements, unlike constructing from a scalar, which fills only
  // the diagonal.
  EXPECT_EQ(a + 1.0f, BtRotMatrix(2, 3, 4, 5, 6, 7, 8, 9, 10));
  EXPECT_EQ(a - 1.0f, BtRotMatrix(0, 1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(a + a, a * 2.0f);
  EXPECT_EQ(a - a, BtRotMatrix(0.0f));
  BtRotMatrix b = a;
  b += a;
  b *= 0.5f;
  EXPECT_EQ(b, a);
}

TEST(BtRotMatrix, TransposeInPlaceAndAliased) {
  const BtRotMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const BtRotMatrix t(1, 4, 7, 2, 5, 8, 3, 6, 9);
  EXPECT_EQ(a.transposed(), t);
  BtRotMatrix b = a;
  EXPECT_EQ(b.transpose(), t);
  BtRotMatrix c = a;
  // Destination and source are the same object. A plain element-by-element copy would write 4 over
  // the 2 at (0, 1) and then read that 4 back for (1, 0), losing the 2.
  BtTranspose(c, c);
  EXPECT_EQ(c, t);
  BtRotMatrix d;
  BtTranspose(d, a);
  EXPECT_EQ(d, t);
}

TEST(BtRotMatrix, DeterminantInverseAndHandedness) {
  // Expanding along row 0 gives 2 * (3*4 - 1*1) - 1 * (1*4 - 1*0) = 22 - 4 = 18. It is non-zero,
  // so the inverse exists, and positive, so the matrix is right-handed.
  const BtRotMatrix a(2, 1, 0, 1, 3, 1, 0, 1, 4);
  EXPECT_FLOAT_EQ(a.determinant(), 18.0f);
  EXPECT_TRUE(MatrixNear(a * a.inverse(), BtFloatIdentity3));
  EXPECT_TRUE(MatrixNear(a.inverse() * a, BtFloatIdentity3));
  EXPECT_TRUE(a.isRightHanded());
  const BtRotMatrix mirrored(1, 0, 0, 0, 1, 0, 0, 0, -1);
  EXPECT_FALSE(mirrored.isRightHanded());
  // A zero determinant does not count as right-handed either; the test has to be strict.
  EXPECT_FALSE(BtRotMatrix(0.0f).isRightHanded());
}

TEST(BtRotMatrix, ExactEqualityToleranceAndNaN) {
  BtRotMatrix nan = BtFloatIdentity3;
  nan(1, 2) = kNaN;
  // NaN compares unequal even to itself, so operator== fails on a matrix compared with itself.
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(nan.equals(nan));  // a NaN difference is not "more than" the tolerance
  EXPECT_FALSE(nan.isValid());
  EXPECT_TRUE(BtFloatIdentity3.isValid());

  // Comparing against a zero matrix makes the difference exactly the stored value, so no rounding
  // blurs the edge of the tolerance.
  BtRotMatrix off = BtRotMatrix(0.0f);
  off(2, 0) = 0.0001f;  // exactly the tolerance: still equal
  EXPECT_TRUE(off.equals(BtRotMatrix(0.0f)));
  EXPECT_FALSE(off == BtRotMatrix(0.0f));
  off(2, 0) = 0.00011f;
  EXPECT_FALSE(off.equals(BtRotMatrix(0.0f)));

  BtRotMatrix inf = BtFloatIdentity3;
  // isValid rejects NaN but accepts infinity, so callers cannot use it as a finiteness check.
  inf[0] = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(inf.isValid());
}

TEST(BtRotMatrix, ScaleAlongStretchesOnlyTheComponentAlongTheVector) {
  BtRotMatrix m = BtFloatIdentity3;
  // The length of the vector is the stretch factor and its direction is the axis, so (2, 0, 0)
  // doubles x.
  m.scaleAlong(BtPoint(2, 0, 0));
  EXPECT_TRUE(MatrixNear(m, BtRotMatrix(2, 0, 0, 0, 1, 0, 0, 0, 1)));

  // Along a diagonal direction: p M doubles the component along u, keeps the rest.
  const BtPoint u = BtPoint(1, 1, 0) / std::sqrt(2.0f);
  BtRotMatrix r = BtRotationX(0.6f);
  r.scaleAlong(u * 3.0f);
  // The vector has length 3 and 3 = 1 + 2, so the expected factor is the identity plus twice the
  // outer product of u with itself. Each of the four filled entries is about 0.5 * 2 = 1, giving
  // rows (2, 1, 0), (1, 2, 0), (0, 0, 1), which take (1, 1, 0) to (3, 3, 0). It stands on the
  // right because the rows of the rotation are what gets stretched.
  const BtRotMatrix expected = BtRotationX(0.6f) * (BtFloatIdentity3 + BtRotMatrix(u.x * u.x, u.x * u.y, 0, u.y * u.x,
                                                                                    u.y * u.y, 0, 0, 0, 0) *
                                                                          2.0f);
  EXPECT_TRUE(MatrixNear(r, expected));

  BtRotMatrix one = BtFloatIdentity3;
  // Only the chosen row is stretched; rows 0 and 2 must come through unchanged.
  one.scaleRowAlong(1, BtPoint(0, 4, 0));
  EXPECT_TRUE(MatrixNear(one, BtRotMatrix(1, 0, 0, 0, 4, 0, 0, 0, 1)));
}

TEST(BtRotMatrix, RowShapeTests) {
  EXPECT_TRUE(BtHasUnitRows(BtRotationAboutAxis(BtPoint(0.6f, 0.8f, 0), 1.0f)));
  EXPECT_FALSE(BtHasUnitRows(BtRotMatrix(1.001f)));
  // Orthogonality ignores length, so rows of 5, 0.1 and 3 pass. The zero matrix below is still
  // refused, although its rows have zero dot products.
  EXPECT_TRUE(BtHasOrthogonalRows(BtRotMatrix(5, 0, 0, 0, 0.1f, 0, 0, 0, 3)));
  EXPECT_FALSE(BtHasOrthogonalRows(BtRotMatrix(1, 0.01f, 0, 0, 1, 0, 0, 0, 1)));
  EXPECT_FALSE(BtHasOrthogonalRows(BtRotMatrix(0.0f)));
}

TEST(BtRotMatrix, InvertScaledRotation) {
  // Orthogonal rows of lengths 2, 0.5, 3.
  BtRotMatrix scaled = BtRotationZ(0.8f);
  // Scaling row i of a rotation by s gives an inverse equal to the transpose with column i divided
  // by s squared, here 4, 0.25 and 9. A plain transpose would therefore fail this test.
  scaled.setRow(0, scaled.row(0) * 2.0f);
  scaled.setRow(1, scaled.row(1) * 0.5f);
  scaled.setRow(2, scaled.row(2) * 3.0f);
  BtRotMatrix inv;
  BtInvertScaledRotation(inv, scaled);
  EXPECT_TRUE(MatrixNear(scaled * inv, BtFloatIdentity3));
  // The one-argument form overwrites its input, so the product check above has to run first, while
  // scaled still holds the original.
  BtInvertScaledRotation(scaled);
  EXPECT_TRUE(MatrixNear(scaled, inv));
}

TEST(BtRotMatrix, PrintFormats) {
  std::ostringstream streamed;
  streamed << BtFloatIdentity3;
  // The stream operator puts an empty line before the closing bracket; print does not.
  EXPECT_EQ(streamed.str(), "[\n  [ 1 0 0 ]\n  [ 0 1 0 ]\n  [ 0 0 1 ]\n\n]");

  std::ostringstream printed;
  BtRotMatrix(1, 2.5f, -3, 0, 1, 0, 0, 0, 1).print(printed);
  // Values are right-aligned in fixed-width fields, so 2.5 and -3 end in the same columns as the
  // single digits below. Rows after the first get one leading space.
  const std::string row0 = "[             1             2.5              -3  ]";
  const std::string row1 = "[             0               1               0  ]";
  const std::string row2 = "[             0               0               1  ]";
  EXPECT_EQ(printed.str(), "[\n" + row0 + "\n " + row1 + "\n " + row2 + "\n]");
}

// ---------------------------------------------------------------------------
// BtCoordSystem

TEST(BtCoordSystem, ConstructionAccessorsKeepTheOtherElements) {
  BtCoordSystem m(2.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 2.0f : 0.0f) << i;
  // Markers in the last column, outside the 3x3 block and the translation. The two setters must
  // not write there, so 9 and 4 have to survive.
  m[3] = 9.0f;
  m[15] = 4.0f;
  BtSetRotation(m, BtRotMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9));
  BtSetTranslation(m, BtPoint(10, 11, 12));
  EXPECT_EQ(m[3], 9.0f);
  EXPECT_EQ(m[15], 4.0f);
  EXPECT_EQ(BtGetRotation(m), BtRotMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(BtGetTranslation(m), BtPoint(10, 11, 12));
  BtRotMatrix r;
  BtGetRotation(r, m);
  EXPECT_EQ(r(2, 2), 9.0f);
  BtPoint t;
  BtGetTranslation(t, m);
  EXPECT_EQ(t, BtPoint(10, 11, 12));
  // Unlike the two setters, setDiagonal does reach (3, 3), replacing the 4, but it leaves
  // off-diagonal elements such as m[1] alone.
  m.setDiagonal(7.0f);
  EXPECT_EQ(m[0], 7.0f);
  EXPECT_EQ(m[15], 7.0f);
  EXPECT_EQ(m[1], 2.0f);
  m = 1.0f;
  EXPECT_EQ(m, BtFloatIdentity4);
}

TEST(BtCoordSystem, RowAndColumnProductsAndPerspectiveDivision) {
  float elements[16];
  // Element i holds i + 1, so row 0 is 1 to 4 and row 3 is 13 to 16. The row product then has x =
  // 1 + 13 = 14 and w = 4 + 16 = 20.
  for (int i = 0; i < 16; ++i) elements[i] = static_cast<float>(i + 1);
  const BtCoordSystem m = BtCoordSystem::fromElements(elements);
  const BtHomPoint row = m.multiplyRowVector(BtHomPoint(1, 0, 0, 1));
  EXPECT_EQ(row.x, 14.0f);  // rows 0 and 3 summed
  EXPECT_EQ(row.w, 20.0f);
  const BtHomPoint column = m.multiplyColumnVector(BtHomPoint(1, 0, 0, 1));
  EXPECT_EQ(column.x, 5.0f);  // columns 0 and 3 summed
  EXPECT_EQ(column.w, 29.0f);

  BtCoordSystem projective;
  // For the point (4, 6, 2) w becomes 2, and transformPoint divides by it to give (2, 3, 1).
  projective(2, 3) = 1.0f;  // w = z
  projective(3, 3) = 0.0f;
  EXPECT_TRUE(PointNear(projective.transformPoint(BtPoint(4, 6, 2)), BtPoint(2, 3, 1)));
  BtCoordSystem columnProjective;
  // For column vectors w comes from row 3, so the z coefficient moves to the mirrored position (3,
  // 2).
  columnProjective(3, 2) = 1.0f;
  columnProjective(3, 3) = 0.0f;
  EXPECT_TRUE(PointNear(columnProjective.transformPointColumn(BtPoint(4, 6, 2)), BtPoint(2, 3, 1)));
  // Used with a column vector, the translation row feeds w: 3*1 - 2*2 + 5*3 + 1 = 15. Both sides
  // must therefore divide by 15 to agree.
  EXPECT_TRUE(PointNear(sampleAffine().transformPointColumn(BtPoint(1, 2, 3)),
                        sampleAffine().transposed().transformPoint(BtPoint(1, 2, 3))));
}

TEST(BtCoordSystem, ElementWiseArithmeticAndTranspose) {
  const BtCoordSystem a = sampleAffine();
  const BtCoordSystem twice = a + a;
  BtCoordSystem scaled = a;
  // Doubling a float is exact, so the sum and the scaled copy must match bit for bit.
  scaled *= 2.0f;
  EXPECT_EQ(twice, scaled);
  EXPECT_EQ(a - a, BtCoordSystem(0.0f));
  const BtCoordSystem plus = a + 1.0f;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(plus[i], a[i] + 1.0f);
  BtCoordSystem t = a;
  t.transpose();
  EXPECT_EQ(t, a.transposed());
  EXPECT_EQ(t(3, 0), a(0, 3));
  EXPECT_EQ(t(0, 3), a(3, 0));
}

TEST(BtCoordSystem, DeterminantMinorAndCofactor) {
  float elements[16] = {2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 4, 0, 2, 1};
  const BtCoordSystem m = BtCoordSystem::fromElements(elements);
  EXPECT_FLOAT_EQ(m.determinant(), -25.0f);
  // Minor (0, 0): rows 1-3, columns 1-3.
  EXPECT_FLOAT_EQ(m.minor(0, 0), 1 * (1 * 1 - 1 * 2) - 0 * (3 * 1 - 1 * 0) + 2 * (3 * 2 - 1 * 0));
  // The cofactor is the minor with sign (-1)^(i + j): negative at (0, 1), unchanged at (1, 1).
  EXPECT_FLOAT_EQ(m.cofactor(0, 1), -m.minor(0, 1));
  EXPECT_FLOAT_EQ(m.cofactor(1, 1), m.minor(1, 1));
  // Expansion along row 0 agrees with the determinant.
  float expansion = 0.0f;
  // The terms are 2 * 11 + 0 * 9 + 1 * (-17) + 3 * (-10) = -25.
  for (int j = 0; j < 4; ++j) expansion += m(0, j) * m.cofactor(0, j);
  EXPECT_FLOAT_EQ(expansion, m.determinant());
  EXPECT_FLOAT_EQ(BtFloatIdentity4.determinant(), 1.0f);
}

TEST(BtCoordSystem, EveryInverseUndoesTheTransform) {
  float elements[16] = {2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 4, 0, 2, 1};
  const BtCoordSystem general = BtCoordSystem::fromElements(elements);
  EXPECT_TRUE(MatrixNear(general * general.inverse(), BtFloatIdentity4));
  BtCoordSystem byCofactors = general;
  byCofactors.invert();
  EXPECT_TRUE(MatrixNear(byCofactors, general.inverse()));
  BtCoordSystem adjugate = general;
  adjugate.adjugate();
  BtCoordSystem expectedAdjugate = general.inverse();
  // The adjugate is the inverse times the determinant. Multiplying by -25 also magnifies the
  // rounding error of the inverse, which the explicit tolerance leaves room for.
  expectedAdjugate *= general.determinant();
  EXPECT_TRUE(MatrixNear(adjugate, expectedAdjugate, 1e-4f));

  const BtCoordSystem affine = sampleAffine();
  BtCoordSystem inv;
  BtInvertAffine(inv, affine);
  EXPECT_TRUE(MatrixNear(affine * inv, BtFloatIdentity4));
  // This inverse needs orthogonal rows besides an affine last column; sampleAffine meets both, so
  // one input serves both functions.
  BtInvertScaledRigid(inv, affine);
  EXPECT_TRUE(MatrixNear(affine * inv, BtFloatIdentity4));
  BtCoordSystem aliased = affine;
  BtInvertScaledRigid(aliased);
  EXPECT_EQ(aliased, inv);

  const BtCoordSystem rigid(BtRotationAboutAxis(BtPoint(0, 0.6f, 0.8f), -1.3f), BtPoint(-4, 2, 7));
  BtCoordSystem rigidInv;
  // With p' = p R + t, the inverse has rotation R transposed and translation -t R transposed. The
  // unit axis (0, 0.6, 0.8) keeps R a pure rotation, without which the transpose would not undo
  // it.
  BtInvertRigid(rigidInv, rigid);
  EXPECT_TRUE(MatrixNear(rigid * rigidInv, BtFloatIdentity4));
  EXPECT_TRUE(MatrixNear(rigidInv * rigid, BtFloatIdentity4));
  BtCoordSystem rigidAliased = rigid;
  // Input and output are one object. The new translation depends on the old rotation and the old
  // translation, so overwriting either too early would give a result different from rigidInv.
  BtInvertRigid(rigidAliased, rigidAliased);
  EXPECT_EQ(rigidAliased, rigidInv);
  // Inverting a second time returns to the start only up to rounding, hence MatrixNear here and
  // exact equality above.
  BtInvertRigid(rigidAliased);
  EXPECT_TRUE(MatrixNear(rigidAliased, rigid));
}

TEST(BtCoordSystem, ShapeTestsNeedExactLastColumn) {
  BtCoordSystem rigid(BtRotationZ(0.5f), BtPoint(1, 2, 3));
  EXPECT_TRUE(BtIsRigid(rigid));
  EXPECT_TRUE(BtIsAffine(rigid));
  EXPECT_TRUE(BtHasOrthogonalRows(rigid));
  BtCoordSystem almost = rigid;
  // The sum rounds to the next float above 1, so the smallest upward step from 1 is already enough
  // to be refused.
  almost[15] = 1.0f + 1e-7f;
  EXPECT_FALSE(BtIsRigid(almost));
  EXPECT_FALSE(BtIsAffine(almost));
  almost = rigid;
  // Element 7 is (1, 3), in the last column. Starting again from rigid makes this the only
  // deviation, and even 1e-30 must be refused.
  almost[7] = 1e-30f;
  EXPECT_FALSE(BtIsRigid(almost));
  EXPECT_FALSE(BtIsRigid(sampleAffine()));  // scaled rows
  EXPECT_TRUE(BtIsAffine(sampleAffine()));
  EXPECT_TRUE(BtHasOrthogonalRows(sampleAffine()));
  BtCoordSystem withNaN = rigid;
  // The NaN sits in the translation while the last column is still exact, so BtIsAffine has to
  // look beyond that column. equals accepts it for the same reason as in the 3x3 test: a NaN
  // difference does not exceed the tolerance.
  withNaN[13] = kNaN;
  EXPECT_FALSE(BtIsAffine(withNaN));
  EXPECT_FALSE(withNaN == withNaN);
  EXPECT_TRUE(withNaN.equals(rigid));
  EXPECT_FALSE(withNaN.isValid());
}

// Each builder against the explicit product it stands for, on one
// non-trivial affine M: "pre" is X * M, "post" is M * X.
struct BuilderCase {
  const char* name;
  // Changes its argument in place. A std::function is needed because several cases capture local
  // values, which a plain function pointer cannot hold.
  std::function<void(BtCoordSystem&)> apply;
  BtCoordSystem x;
  bool pre;
};

TEST(BtCoordSystemBuilders, EachBuilderEqualsItsExplicitProduct) {
  const BtPoint t(1.5f, -2.0f, 0.5f);
  const BtPoint s(2.0f, 0.5f, 3.0f);
  // Unit length again: 0.1296 + 0.2304 + 0.64 = 1. The same axis and angle build r, so the
  // axis-based and matrix-based rotation cases share one expected factor.
  const BtPoint axis(0.36f, 0.48f, 0.8f);
  const BtRotMatrix r = BtRotationAboutAxis(axis, 0.9f);
  const BtCoordSystem n(BtRotationY(0.4f), BtPoint(3, 1, -1));
  const std::vector<BuilderCase> cases = {
      {"PreTranslateX", [](BtCoordSystem& m) { BtPreTranslateX(m, 1.5f); }, translation({1.5f, 0, 0}), true},
      {"PreTranslateY", [](BtCoordSystem& m) { BtPreTranslateY(m, -2.0f); }, translation({0, -2.0f, 0}), true},
      {"PreTranslateZ", [](BtCoordSystem& m) { BtPreTranslateZ(m, 0.5f); }, translation({0, 0, 0.5f}), true},
      {"PreTranslate", [&](BtCoordSystem& m) { BtPreTranslate(m, t); }, translation(t), true},
      {"PreTranslateXYZ", [&](BtCoordSystem& m) { BtPreTranslate(m, t.x, t.y, t.z); }, translation(t), true},
      {"PreScale", [&](BtCoordSystem& m) { BtPreScale(m, s); }, scale(s), true},
      {"PreRotateX", [](BtCoordSystem& m) { BtPreRotateX(m, 0.7f); }, rotation(BtRotationX(0.7f)), true},
      {"PreRotateY", [](BtCoordSystem& m) { BtPreRotateY(m, 0.7f); }, rotation(BtRotationY(0.7f)), true},
      {"PreRotateZ", [](BtCoordSystem& m) { BtPreRotateZ(m, 0.7f); }, rotation(BtRotationZ(0.7f)), true},
      {"PreRotate", [&](BtCoordSystem& m) { BtPreRotate(m, axis, 0.9f); }, rotation(r), true},
      {"PreMultiplyRotation", [&](BtCoordSystem& m) { BtPreMultiplyRotation(m, r); }, rotation(r), true},
      {"PostTranslateX", [](BtCoordSystem& m) { BtPostTranslateX(m, 1.5f); }, translation({1.5f, 0, 0}), false},
      {"PostTranslateY", [](BtCoordSystem& m) { BtPostTranslateY(m, -2.0f); }, translation({0, -2.0f, 0}), false},
      {"PostTranslateZ", [](BtCoordSystem& m) { BtPostTranslateZ(m, 0.5f); }, translation({0, 0, 0.5f}), false},
      {"PostTranslate", [&](BtCoordSystem& m) { BtPostTranslate(m, t); }, translation(t), false},
      {"PostScale", [&](BtCoordSystem& m) { BtPostScale(m, s); }, scale(s), false},
      {"PostRotateX", [](BtCoordSystem& m) { BtPostRotateX(m, 0.7f); }, rotation(BtRotationX(0.7f)), false},
      {"PostRotateY", [](BtCoordSystem& m) { BtPostRotateY(m, 0.7f); }, rotation(BtRotationY(0.7f)), false},
      {"PostRotateZ", [](BtCoordSystem& m) { BtPostRotateZ(m, 0.7f); }, rotation(BtRotationZ(0.7f)), false},
      {"PostRotate", [&](BtCoordSystem& m) { BtPostRotate(m, axis, 0.9f); }, rotation(r), false},
      {"PostMultiplyRotation", [&](BtCoordSystem& m) { BtPostMultiplyRotation(m, r); }, rotation(r), false},
      {"PostMultiplyAffine", [&](BtCoordSystem& m) { BtPostMultiplyAffine(m, n); }, n, false},
  };
  const BtCoordSystem m0 = sampleAffine();
  for (const BuilderCase& c : cases) {
    // Each case starts from a fresh copy, and m0 stays untouched for the expected product. Since
    // m0 mixes rotation, scale and translation, a builder that multiplies on the wrong side gives
    // a different matrix.
    BtCoordSystem m = m0;
    c.apply(m);
    const BtCoordSystem expected = c.pre ? c.x * m0 : m0 * c.x;
    EXPECT_TRUE(MatrixNear(m, expected, 1e-5f)) << c.name;
  }
}

TEST(BtCoordSystemBuilders, PivotTransformKeepsThePivotFixed) {
  BtCoordSystem m = rotation(BtRotationZ(kHalfPi));
  const BtPoint pivot(2, 3, 0);
  // Works out as shift by -pivot, apply m, shift back. The point (3, 3, 0) becomes (1, 0, 0),
  // turns to (0, 1, 0) and ends at (2, 4, 0).
  BtTransformAboutPivot(m, pivot);
  EXPECT_TRUE(PointNear(m.transformPoint(pivot), pivot));
  EXPECT_TRUE(PointNear(m.transformPoint(BtPoint(3, 3, 0)), BtPoint(2, 4, 0)));
}

TEST(BtCoordSystemBuilders, PreRotationLeavesColumnThreeWhilePreTranslationUpdatesIt) {
  // Column 3 holds 0.5, 0.25, 2, 1, so this matrix is not affine and shows which builders touch
  // that column.
  float elements[16] = {1, 0, 0, 0.5f, 0, 1, 0, 0.25f, 0, 0, 1, 2, 0, 0, 0, 1};
  const BtCoordSystem projective = BtCoordSystem::fromElements(elements);
  BtCoordSystem rotated = projective;
  BtPreRotateX(rotated, 0.5f);
  // A full product would blend rows 1 and 2 here as well. The pre-rotation leaves column 3 alone,
  // so it equals the explicit product only when that column is zero in the rows it mixes, as in an
  // affine matrix.
  EXPECT_EQ(rotated(1, 3), 0.25f);
  EXPECT_EQ(rotated(2, 3), 2.0f);
  BtCoordSystem translated = projective;
  BtPreTranslateZ(translated, 3.0f);
  // Pre-translation along z adds 3 times row 2 to row 3, including the last column: 1 + 3 * 2 = 7.
  EXPECT_EQ(translated(3, 3), 1.0f + 3.0f * 2.0f);
  BtCoordSystem scaled = projective;
  BtPreScale(scaled, 2, 2, 2);
  // Pre-scaling covers column 3 too: 0.5 * 2 = 1.
  EXPECT_EQ(scaled(0, 3), 1.0f);
  // Post builders update the translation row too.
  BtCoordSystem post(BtFloatIdentity3, BtPoint(1, 0, 0));
  BtPostRotateZ(post, kHalfPi);
  EXPECT_TRUE(PointNear(BtGetTranslation(post), BtPoint(0, 1, 0)));
}

TEST(BtCoordSystemBuilders, RotMatrixRowAndColumnRotations) {
  const BtRotMatrix m0(1, 2, 3, 4, 5, 6, 7, 8, 10);
  const struct {
    const char* name;
    // The pointer type picks the BtRotMatrix overload of each builder, whose name is shared with
    // the BtCoordSystem one used above.
    BtRotMatrix& (*builder)(BtRotMatrix&, float);
    BtRotMatrix (*elementary)(float);
    bool pre;
  } cases[] = {
      {"PreRotateX", BtPreRotateX, BtRotationX, true},    {"PreRotateY", BtPreRotateY, BtRotationY, true},
      {"PreRotateZ", BtPreRotateZ, BtRotationZ, true},    {"PostRotateX", BtPostRotateX, BtRotationX, false},
      {"PostRotateY", BtPostRotateY, BtRotationY, false}, {"PostRotateZ", BtPostRotateZ, BtRotationZ, false},
  };
  for (const auto& c : cases) {
    BtRotMatrix m = m0;
    c.builder(m, 0.35f);
    const BtRotMatrix expected = c.pre ? c.elementary(0.35f) * m0 : m0 * c.elementary(0.35f);
    EXPECT_TRUE(MatrixNear(m, expected, 1e-5f)) << c.name;
  }
}

TEST(BtCoordSystem, PrintFormats) {
  std::ostringstream streamed;
  streamed << BtFloatIdentity4;
  EXPECT_EQ(streamed.str(), "[\n  [ 1 0 0 0 ]\n  [ 0 1 0 0 ]\n  [ 0 0 1 0 ]\n  [ 0 0 0 1 ]\n\n]");
  std::ostringstream row;
  // printRow writes one row without a line break or leading space; row 3 shows the translation
  // followed by the corner 1.
  BtCoordSystem(BtFloatIdentity3, BtPoint(4, 5, 6)).printRow(row, 3);
  EXPECT_EQ(row.str(), "[             4               5               6               1  ]");
  std::ostringstream printed;
  BtFloatIdentity4.print(printed);
  const std::string expected =
      "[\n[             1               0               0               0  ]\n"
      " [             0               1               0               0  ]\n"
      " [             0               0               1               0  ]\n"
      " [             0               0               0               1  ]\n]";
  EXPECT_EQ(printed.str(), expected);
}

TEST(BtPoint, ArithmeticAndLength) {
  // The squares add up to 1 + 4 + 4 = 9, so the length is a whole number and can be compared
  // exactly.
  const BtPoint a(1, 2, 2);
  EXPECT_EQ(BtLength(a), 3.0f);
  EXPECT_EQ(BtLength(3, 4, 0), 5.0f);
  EXPECT_EQ(a + a, a * 2.0f);
  EXPECT_EQ(a - a, BtPoint());
  EXPECT_EQ(-a, BtPoint(-1, -2, -2));
  EXPECT_EQ(BtDot(a, BtPoint(1, 0, 1)), 3.0f);
  EXPECT_EQ(a[2], 2.0f);
}

}  // namespace

}  // namespace bt_geometry_test
