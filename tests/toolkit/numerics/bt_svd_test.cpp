/*
 * Checks a singular value decomposition and what is built on it: rank, pseudo-inverse and least
 * squares, followed by line and rectangle geometry and the matrix storage. computeSvd fills a
 * BtSvd, which the rank and pseudo-inverse functions then read, so it has to run before them. Most
 * factorisation tests multiply the factors back together instead of comparing them with fixed
 * matrices, because the signs of singular vectors are not unique. Failed decompositions are
 * expected to show up as NaN in the results as well as in the return value.
 */
#include "toolkit/numerics/bt_svd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "tests/toolkit/numerics/numerics_test_util.h"

namespace bt_svd_test {

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Fills the elements row by row. The list must not hold more than rows * cols values, because the
// index is not checked against the size.
BtFloatMatrix matrix(int rows, int cols, std::initializer_list<float> values) {
  BtFloatMatrix m(rows, cols);
  int i = 0;
  for (float v : values) m[i++] = v;
  return m;
}

// Requires a.cols() == b.rows(), which is not checked. It is written out here so that the tests do
// not depend on library arithmetic for their expected values.
BtFloatMatrix product(const BtFloatMatrix& a, const BtFloatMatrix& b) {
  BtFloatMatrix r(a.rows(), b.cols());
  for (std::uint64_t i = 0; i < a.rows(); ++i) {
    for (std::uint64_t j = 0; j < b.cols(); ++j) {
      float sum = 0.0f;
      for (std::uint64_t k = 0; k < a.cols(); ++k) sum += a(i, k) * b(k, j);
      r(i, j) = sum;
    }
  }
  return r;
}

testing::AssertionResult matricesNear(const BtFloatMatrix& actual, const BtFloatMatrix& expected, float tol) {
  // The shapes are compared first because the loops below index both matrices with the bounds of
  // actual.
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) {
    return testing::AssertionFailure() << "shape " << actual.rows() << "x" << actual.cols() << " vs "
                                       << expected.rows() << "x" << expected.cols();
  }
  for (std::uint64_t r = 0; r < actual.rows(); ++r) {
    for (std::uint64_t c = 0; c < actual.cols(); ++c) {
      // The negated <= makes NaN fail, since comparisons with NaN are false. A plain > would let
      // NaN pass as near.
      if (!(std::fabs(actual(r, c) - expected(r, c)) <= tol)) {
        return testing::AssertionFailure() << "element (" << r << ", " << c << "): " << actual(r, c) << " vs "
                                           << expected(r, c);
      }
    }
  }
  return testing::AssertionSuccess();
}

// Columns [0, count) of m are orthonormal.
testing::AssertionResult orthonormalColumns(const BtFloatMatrix& m, int count, float tol) {
  for (int a = 0; a < count; ++a) {
    for (int b = 0; b < count; ++b) {
      float dot = 0.0f;
      for (std::uint64_t r = 0; r < m.rows(); ++r) dot += m(r, a) * m(r, b);
      // The diagonal pairs check for length 1 and the others for right angles.
      const float expected = (a == b) ? 1.0f : 0.0f;
      if (!(std::fabs(dot - expected) <= tol)) {
        return testing::AssertionFailure() << "columns " << a << " and " << b << ": dot " << dot;
      }
    }
  }
  return testing::AssertionSuccess();
}

// U diag(s) V^T over the first min(nu, n) singular values.
BtFloatMatrix reconstruct(const BtSvd& svd) {
  // U has nu columns and V has n, so only the smaller number of terms exists in both. A full 4x3
  // case has nu = 4 but 3 terms; a 2x3 case has nu = 2 although s holds 3 values.
  const int terms = std::min(svd.nu, svd.n);
  BtFloatMatrix a(svd.m, svd.n);
  for (int i = 0; i < svd.m; ++i) {
    for (int j = 0; j < svd.n; ++j) {
      float sum = 0.0f;
      // V is stored untransposed, so its column k goes with singular value k and the row index is
      // j.
      for (int k = 0; k < terms; ++k) sum += svd.U(i, k) * svd.s[k] * svd.V(j, k);
      a(i, j) = sum;
    }
  }
  return a;
}

struct SvdCase {
  std::string name;
  BtFloatMatrix a;
  bool thin;
};

// The set covers full rank, rank deficient, zero, tall, wide and single-column shapes. The
// symmetric 6x6 matrix must stay last, because the normal equations test fetches it with back().
std::vector<SvdCase> svdCases() {
  return {
      {"random3x3", matrix(3, 3, {0.82f, -1.4f, 0.33f, 2.1f, 0.05f, -0.7f, -0.6f, 1.9f, 1.25f}), true},
      {"rank2", matrix(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}), true},
      {"diag3m21", matrix(3, 3, {3, 0, 0, 0, -2, 0, 0, 0, 1}), true},
      {"tall4x3", matrix(4, 3, {1, 2, 0, -1, 0.5f, 3, 2, -2, 1, 0, 1, 1}), true},
      {"tall4x3full", matrix(4, 3, {1, 2, 0, -1, 0.5f, 3, 2, -2, 1, 0, 1, 1}), false},
      {"zero3x3", BtFloatMatrix(3, 3), true},
      {"twoByTwo", matrix(2, 2, {3, 0, 4, 5}), true},
      {"wide2x3", matrix(2, 3, {1, 2, 3, -1, 0.5f, 2}), true},
      {"column5x1", matrix(5, 1, {1, -2, 0, 2, 4}), true},
      {"normal6x6",
       matrix(6, 6, {4,  1, 0, 0.5f, 0, 1,  1, 5, 1, 0, 0.2f, 0, 0, 1, 6, 0, 0, 0.3f,
                     0.5f, 0, 0, 3, 1, 0,   0, 0.2f, 0, 1, 2, 0.1f, 1, 0, 0.3f, 0, 0.1f, 7}),
       true},
  };
}

// ---------------------------------------------------------------------------
// computeSvd

TEST(ComputeSvd, EveryMatrixIsRebuiltFromOrthonormalFactors) {
  for (const SvdCase& c : svdCases()) {
    SCOPED_TRACE(c.name);
    BtSvd svd;
    ASSERT_TRUE(computeSvd(svd, c.a, c.thin, true, true));
    const int m = static_cast<int>(c.a.rows());
    const int n = static_cast<int>(c.a.cols());
    EXPECT_EQ(svd.m, m);
    EXPECT_EQ(svd.n, n);
    EXPECT_EQ(svd.thin, c.thin);
    // A wide matrix has one more value than it has rows: 2x3 gives min(3, 3) = 3, while 4x3 gives
    // 3 and 5x1 gives 1.
    EXPECT_EQ(svd.s.count(), std::min(m + 1, n));
    // The full square U exists only when thin is off and there are at least as many rows as
    // columns: 4 columns for the full 4x3 case, 3 for the thin one.
    EXPECT_EQ(svd.nu, (c.thin || m < n) ? std::min(m, n) : m);
    ASSERT_EQ(svd.U.rows(), static_cast<std::uint64_t>(m));
    ASSERT_EQ(svd.U.cols(), static_cast<std::uint64_t>(svd.nu));
    ASSERT_EQ(svd.V.rows(), static_cast<std::uint64_t>(n));
    ASSERT_EQ(svd.V.cols(), static_cast<std::uint64_t>(n));

    EXPECT_TRUE(orthonormalColumns(svd.U, svd.nu, 1e-5f));
    EXPECT_TRUE(orthonormalColumns(svd.V, n, 1e-5f));
    for (int i = 0; i < svd.s.count(); ++i) {
      // Singular values are non-negative and descending even for the diagonal case with -2, whose
      // sign has to move into U or V.
      EXPECT_GE(svd.s[i], 0.0f) << i;
      if (i > 0) {
        EXPECT_LE(svd.s[i], svd.s[i - 1]) << i;
      }
    }
    // Rounding errors grow with the size of the matrix, so the tolerance scales with the largest
    // singular value. The floor of 1 keeps it above 0 for the zero matrix.
    EXPECT_TRUE(matricesNear(reconstruct(svd), c.a, 1e-5f * std::max(1.0f, svd.s[0])));
  }
}

TEST(ComputeSvd, KnownSingularValues) {
  BtSvd svd;
  ASSERT_TRUE(computeSvd(svd, matrix(2, 2, {3, 0, 4, 5}), true, true, true));
  // A^T A is (25, 20; 20, 25) with eigenvalues 45 and 5, and their square roots are 6.7082 and
  // 2.2361.
  EXPECT_NEAR(svd.s[0], 6.7082039f, 1e-5f);
  EXPECT_NEAR(svd.s[1], 2.2360680f, 1e-5f);

  ASSERT_TRUE(computeSvd(svd, matrix(3, 3, {3, 0, 0, 0, -2, 0, 0, 0, 1}), true, true, true));
  EXPECT_NEAR(svd.s[0], 3.0f, 1e-6f);
  EXPECT_NEAR(svd.s[1], 2.0f, 1e-6f);
  EXPECT_NEAR(svd.s[2], 1.0f, 1e-6f);

  ASSERT_TRUE(computeSvd(svd, matrix(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}), true, false, false));
  // The second row is twice the first, so the smallest value should be 0. Rounding leaves a
  // remainder, which is judged relative to the largest value.
  EXPECT_LE(svd.s[2], 1e-5f * svd.s[0]);
  EXPECT_EQ(svd.U.rows(), 0u);  // not asked for
  EXPECT_EQ(svd.V.rows(), 0u);
}

TEST(ComputeSvd, ThinIdentityTakesTheShortcut) {
  const BtFloatMatrix identity = matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  BtSvd svd;
  // The shortcut fills U and V even when they were not asked for.
  ASSERT_TRUE(computeSvd(svd, identity, true, false, false));
  ASSERT_EQ(svd.s.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(svd.s[i], 1.0f);
  EXPECT_EQ(svd.U, identity);
  EXPECT_EQ(svd.V, identity);

  BtFloatMatrix withinTolerance = identity;
  withinTolerance(0, 1) = 1e-6f;
  ASSERT_TRUE(computeSvd(svd, withinTolerance, true, false, false));
  // U is compared with the input, including its 1e-6, and not with a clean identity.
  EXPECT_EQ(svd.U, withinTolerance);

  // 2e-6 off the diagonal is not the identity: the decomposition runs and
  // leaves U and V unbuilt.
  BtFloatMatrix offDiagonal = identity;
  offDiagonal(0, 1) = 2e-6f;
  offDiagonal(2, 1) = 2e-6f;
  ASSERT_TRUE(computeSvd(svd, offDiagonal, true, false, false));
  // The same BtSvd still held a filled U from the call before, so this also shows that old factors
  // are dropped when they are not requested.
  EXPECT_EQ(svd.U.rows(), 0u);

  // Without thin the full algorithm runs on the identity too.
  ASSERT_TRUE(computeSvd(svd, identity, false, false, false));
  EXPECT_EQ(svd.U.rows(), 0u);
  // These values come out of the iteration, so they are compared with a small tolerance, unlike
  // the exact ones of the shortcut.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(svd.s[i], 1.0f);
}

TEST(ComputeSvd, NonFiniteInputReturnsAtOnceWithVisibleNaN) {
  for (float bad : {kNaN, kInf, -kInf}) {
    BtFloatMatrix a = matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10});
    a(1, 2) = bad;
    BtSvd svd;
    EXPECT_FALSE(computeSvd(svd, a, true, true, true));
    // The arrays keep their normal sizes on failure, so callers can still index them and will find
    // NaN there.
    ASSERT_EQ(svd.s.count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(svd.s[i]));
    ASSERT_EQ(svd.U.rows(), 3u);
    EXPECT_TRUE(std::isnan(svd.U(0, 0)));
    EXPECT_TRUE(std::isnan(svd.V(2, 2)));
    // NaN is not above any threshold, so no value counts and the rank is 0.
    EXPECT_EQ(BtSvdRank(svd), 0);
    // The pseudo-inverse passes the failure on as NaN instead of returning a matrix of zeros that
    // could be taken for a result.
    EXPECT_TRUE(std::isnan(pseudoInverse(svd, true)(0, 0)));
  }
}

TEST(ComputeSvd, OverflowingFiniteInputStillTerminates) {
  // This is below the float maximum of about 3.4e38, so each element is finite, but a column of
  // three has the norm 3e38 * sqrt(3) = 5.2e38, which is not.
  const float big = 3.0e38f;
  const BtFloatMatrix a = matrix(3, 3, {big, -big, big, big, big, -big, -big, big, big});
  // The column norms overflow to infinity inside the reduction; the result
  // is reported as a failure, not a hang and not a finite answer.
  BtSvd svd;
  EXPECT_FALSE(computeSvd(svd, a, true, true, true));
  ASSERT_EQ(svd.s.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(svd.s[i]));
}

TEST(ComputeSvd, EmptyMatrices) {
  BtSvd svd;
  EXPECT_TRUE(computeSvd(svd, BtFloatMatrix(), true, true, true));
  // min(m + 1, n) is min(1, 0) = 0 for the empty matrix.
  EXPECT_EQ(svd.s.count(), 0);
  EXPECT_TRUE(computeSvd(svd, BtFloatMatrix(0, 2), true, true, true));
  // With no rows but two columns V still has a size, because it depends on the number of columns
  // alone.
  EXPECT_EQ(svd.V.rows(), 2u);
}

// ---------------------------------------------------------------------------
// Rank and pseudo-inverse

TEST(BtSvdRank, CountsValuesAboveTheRelativeTolerance) {
  BtSvd svd;
  computeSvd(svd, matrix(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}), true, true, true);
  EXPECT_EQ(BtSvdRank(svd), 2);
  computeSvd(svd, matrix(3, 3, {0.82f, -1.4f, 0.33f, 2.1f, 0.05f, -0.7f, -0.6f, 1.9f, 1.25f}), true, true, true);
  EXPECT_EQ(BtSvdRank(svd), 3);
  computeSvd(svd, BtFloatMatrix(3, 3), true, true, true);
  // The largest value is 0 here, so a relative threshold is 0 too, and values equal to it must not
  // count.
  EXPECT_EQ(BtSvdRank(svd), 0);
}

TEST(PseudoInverse, InvertsFullRankAndSatisfiesPenroseOtherwise) {
  const BtFloatMatrix square = matrix(3, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4});
  BtSvd svd;
  computeSvd(svd, square, true, true, true);
  // For a square matrix of full rank the pseudo-inverse is the ordinary inverse.
  EXPECT_TRUE(matricesNear(product(square, pseudoInverse(svd, true)), matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}),
                           1e-5f));

  const BtFloatMatrix tall = matrix(4, 3, {1, 2, 0, -1, 0.5f, 3, 2, -2, 1, 0, 1, 1});
  computeSvd(svd, tall, true, true, true);
  const BtFloatMatrix tallPinv = pseudoInverse(svd, false);
  ASSERT_EQ(tallPinv.rows(), 3u);
  ASSERT_EQ(tallPinv.cols(), 4u);
  // With more rows than columns only this order gives the identity. The product the other way
  // round is a 4x4 projection of rank 3.
  EXPECT_TRUE(matricesNear(product(tallPinv, tall), matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 1e-5f));

  const BtFloatMatrix rank2 = matrix(3, 3, {1, 2, 3, 2, 4, 6, 1, 0, 1});
  computeSvd(svd, rank2, true, true, true);
  const BtFloatMatrix pinv = pseudoInverse(svd, true);
  // A rank 2 matrix has no inverse, so the two conditions A P A = A and P A P = P are tested
  // instead of a product equal to the identity.
  EXPECT_TRUE(matricesNear(product(product(rank2, pinv), rank2), rank2, 1e-4f));
  EXPECT_TRUE(matricesNear(product(product(pinv, rank2), pinv), pinv, 1e-4f));
}

TEST(PseudoInverse, ZeroMatrixAndMissingFactors) {
  BtSvd svd;
  computeSvd(svd, BtFloatMatrix(4, 3), true, true, true);
  const BtFloatMatrix zero = pseudoInverse(svd, true);
  // Zero singular values must contribute nothing instead of 1 / 0. The result has the transposed
  // shape, 3x4 for a 4x3 input.
  EXPECT_EQ(zero, BtFloatMatrix(3, 4));

  computeSvd(svd, matrix(2, 2, {3, 0, 4, 5}), true, false, true);
  // One of the two factors was not requested, so the product cannot be formed and the result is
  // NaN.
  EXPECT_TRUE(std::isnan(pseudoInverse(svd, true)(1, 1)));
}

// ---------------------------------------------------------------------------
// Least squares

TEST(BtSolveLeastSquares, ExactOverdeterminedAndMinimumNormSolutions) {
  // Consistent 4x3 system with x = (1, -2, 0.5).
  const BtFloatMatrix a = matrix(4, 3, {1, 2, 0, -1, 0.5f, 3, 2, -2, 1, 0, 1, 1});
  // These values are a times x. The first row gives 1 * 1 + 2 * (-2) = -3 and the third 2 + 4 +
  // 0.5 = 6.5.
  const BtFloatMatrix b = matrix(4, 1, {-3, -0.5f, 6.5f, -1.5f});
  BtFloatMatrix x(3, 1);
  EXPECT_EQ(BtSolveLeastSquares(a, b, x), 1);
  EXPECT_TRUE(matricesNear(x, matrix(3, 1, {1, -2, 0.5f}), 1e-5f));

  // Rank deficient: the dropped direction (1, -1) stays at 0.
  BtFloatMatrix y(2, 1);
  // Each (1 + t, 1 - t) solves x + y = 2. Its squared length 2 + 2 t² is smallest at t = 0, which
  // is the solution wanted.
  EXPECT_EQ(BtSolveLeastSquares(matrix(2, 2, {1, 1, 1, 1}), matrix(2, 1, {2, 2}), y), 1);
  EXPECT_TRUE(matricesNear(y, matrix(2, 1, {1, 1}), 1e-5f));

  // Inconsistent: the least-squares mean.
  BtFloatMatrix mean(1, 1);
  BtSolveLeastSquares(matrix(3, 1, {1, 1, 1}), matrix(3, 1, {1, 2, 6}), mean);
  // The best constant for 1, 2 and 6 is their mean, 9 / 3 = 3.
  EXPECT_NEAR(mean(0, 0), 3.0f, 1e-5f);
}

TEST(BtSolveLeastSquares, SixBySixNormalEquations) {
  const BtFloatMatrix a = svdCases().back().a;
  const BtFloatMatrix expected = matrix(6, 1, {0.5f, -1, 2, 0.25f, -3, 1});
  const BtFloatMatrix b = product(a, expected);
  BtFloatMatrix x;  // sized by the solver
  EXPECT_EQ(BtSolveLeastSquares(a, b, x), 1);
  EXPECT_TRUE(matricesNear(x, expected, 1e-4f));
}

TEST(BtSolveLeastSquares, BadInputGivesNaNAndZero) {
  BtFloatMatrix x(2, 1);
  // The return value 0 means failure, and x is filled with NaN so that ignoring the return value
  // does not go unnoticed.
  EXPECT_EQ(BtSolveLeastSquares(matrix(2, 2, {1, kNaN, 0, 1}), matrix(2, 1, {1, 1}), x), 0);
  EXPECT_TRUE(std::isnan(x(0, 0)));
  EXPECT_TRUE(std::isnan(x(1, 0)));
  // The right-hand side has one row where the matrix has two, and such a mismatch is refused.
  EXPECT_EQ(BtSolveLeastSquares(matrix(2, 2, {1, 0, 0, 1}), matrix(1, 1, {1}), x), 0);
  EXPECT_TRUE(std::isnan(x(0, 0)));
}

// ---------------------------------------------------------------------------
// Lines

BtPoint unit(const BtPoint& v) { return v / BtLength(v); }

TEST(BtNearestPointToLines, ThreeCameraRaysMeetAtTheirPoint) {
  const BtPoint target(25, -25, 25);
  const BtPoint centres[3] = {{0, 0, -100}, {-100, 0, 0}, {0, 100, 0}};
  float directions[3][3];
  float points[3][3];
  for (int i = 0; i < 3; ++i) {
    // Each line is built to run through the target, so the summed distance is 0 there and the
    // solver must find that point.
    const BtPoint d = unit(target - centres[i]);
    for (int c = 0; c < 3; ++c) {
      directions[i][c] = d[c];
      points[i][c] = centres[i][c];
    }
  }
  float out[3];
  ASSERT_TRUE(BtNearestPointToLines(out, directions, points, 3));
  EXPECT_TRUE(PointNear(BtPoint(out[0], out[1], out[2]), target, 1e-3f));
}

TEST(BtNearestPointToLines, SkewLinesGiveTheMidpointOfTheCommonPerpendicular) {
  const float directions[2][3] = {{1, 0, 0}, {0, 1, 0}};
  const float points[2][3] = {{0, 0, 0}, {0, 0, 2}};
  float out[3];
  ASSERT_TRUE(BtNearestPointToLines(out, directions, points, 2));
  // The lines run along x at z = 0 and along y at z = 2. They are closest between (0, 0, 0) and
  // (0, 0, 2), so the point with the least squared distance lies halfway.
  EXPECT_TRUE(PointNear(BtPoint(out[0], out[1], out[2]), BtPoint(0, 0, 1)));
}

TEST(BtNearestPointToLines, SingularBundlesReportFailure) {
  float out[3];
  const float parallel[2][3] = {{1, 0, 0}, {1, 0, 0}};
  const float points[2][3] = {{0, 0, 0}, {0, 1, 0}};
  // For parallel lines a whole line of points is equally near, so the equations are singular and
  // no single point can be returned.
  EXPECT_FALSE(BtNearestPointToLines(out, parallel, points, 2));
  EXPECT_TRUE(std::isnan(out[0]));
  // One line, or none, leaves the point undetermined in the same way.
  EXPECT_FALSE(BtNearestPointToLines(out, parallel, points, 1));
  EXPECT_FALSE(BtNearestPointToLines(out, parallel, points, 0));
  const float nanDirection[2][3] = {{kNaN, kNaN, kNaN}, {0, 1, 0}};
  EXPECT_FALSE(BtNearestPointToLines(out, nanDirection, points, 2));
  EXPECT_TRUE(std::isnan(out[2]));
}

TEST(BtLineClosestParams, SkewAndParallelLines) {
  float s = 0.0f;
  float t = 0.0f;
  const float p0[3] = {0, 0, 0};
  const float d0[3] = {1, 0, 0};
  const float p1[3] = {3, 5, 2};
  const float d1[3] = {0, 1, 0};
  EXPECT_TRUE(BtLineClosestParams(p0, d0, p1, d1, s, t));
  // The closest points are p0 + 3 d0 = (3, 0, 0) and p1 - 5 d1 = (3, 0, 2).
  EXPECT_FLOAT_EQ(s, 3.0f);
  EXPECT_FLOAT_EQ(t, -5.0f);

  // Parallel lines return false but still set both parameters: s is fixed at 0 and t belongs to
  // the point of the second line nearest to p0. t counts multiples of the direction, which has
  // length 2 here.
  EXPECT_FALSE(BtLineClosestParams(BtPoint(0, 0, 0), BtPoint(1, 0, 0), BtPoint(4, 1, 0), BtPoint(2, 0, 0), s, t));
  EXPECT_EQ(s, 0.0f);
  EXPECT_FLOAT_EQ(t, -2.0f);  // (4, 1, 0) - 2 (2, 0, 0) = (0, 1, 0), nearest to the origin
}

// ---------------------------------------------------------------------------
// 2-D tests

TEST(Bt2DTests, RectanglesAndPoints) {
  EXPECT_TRUE(BtRectsOverlap(0, 0, 1, 1, 1, 1, 2, 2));  // touching corners
  EXPECT_FALSE(BtRectsOverlap(0, 0, 1, 1, 1.01f, 0, 2, 1));
  // The small rectangle lies wholly inside the large one, so no edges cross and the test has to
  // compare ranges.
  EXPECT_TRUE(BtRectsOverlap(0, 0, 10, 10, 2, 2, 3, 3));
  EXPECT_TRUE(BtPointInRect(1, 0.5f, 0, 0, 1, 1));
  EXPECT_FALSE(BtPointInRect(1.0001f, 0.5f, 0, 0, 1, 1));
}

TEST(Bt2DTests, SegmentIntersections) {
  EXPECT_TRUE(BtSegmentsIntersect(false, 0, 0, 2, 2, 0, 2, 2, 0));
  // The lines would meet at (1.5, 1.5), which is past the end of both segments.
  EXPECT_FALSE(BtSegmentsIntersect(false, 0, 0, 1, 1, 3, 0, 2, 1));
  EXPECT_TRUE(BtSegmentsIntersect(false, 0, 0, 1, 0, 1, 0, 1, 5));  // touching at an end point
  // Parallel: only collinear ones count, and only with the flag.
  EXPECT_FALSE(BtSegmentsIntersect(true, 0, 0, 1, 0, 0, 1, 1, 1));
  EXPECT_FALSE(BtSegmentsIntersect(false, 0, 0, 1, 0, 2, 0, 3, 0));
  // The flag asks whether parallel segments lie on one line, not whether they share a point: there
  // is a gap between x = 1 and x = 2.
  EXPECT_TRUE(BtSegmentsIntersect(true, 0, 0, 1, 0, 2, 0, 3, 0));  // collinear, not overlapping
}

TEST(Bt2DTests, SegmentAgainstRectangle) {
  EXPECT_TRUE(BtSegmentIntersectsRect(0.5f, 0.5f, 5, 5, 0, 0, 1, 1));   // an end inside
  // Both ends lie outside, so testing the end points alone would miss this crossing.
  EXPECT_TRUE(BtSegmentIntersectsRect(-1, 0.5f, 2, 0.5f, 0, 0, 1, 1));  // straight through
  EXPECT_FALSE(BtSegmentIntersectsRect(-1, 2, 2, 3, 0, 0, 1, 1));
  // The segment is entirely inside and crosses no edge, so the answer depends on ordering the
  // corners before the inside test.
  EXPECT_TRUE(BtSegmentIntersectsRect(0.5f, 0.5f, 0.6f, 0.6f, 1, 1, 0, 0));  // corners given swapped
}

// ---------------------------------------------------------------------------
// BtFloatMatrix storage

TEST(BtFloatMatrix, StorageResizing) {
  BtFloatMatrix m(2, 3);
  EXPECT_EQ(m.count(), 6);
  m(1, 2) = 4.0f;
  // Elements are stored row by row: (1, 2) in a matrix with 3 columns is 1 * 3 + 2 = 5.
  EXPECT_EQ(m[5], 4.0f);
  m.resizeStorage(8);
  EXPECT_EQ(m.count(), 8);
  // Growing keeps the existing elements and sets the new ones to 0.
  EXPECT_EQ(m[5], 4.0f);
  EXPECT_EQ(m[7], 0.0f);
  // A negative count is treated as 0 and releases the storage, leaving a null data pointer.
  m.resizeStorage(-3);
  EXPECT_EQ(m.count(), 0);
  EXPECT_EQ(m.data(), nullptr);
  EXPECT_TRUE(m.resizeStorageU(4u));
  EXPECT_EQ(m.count(), 4);
  EXPECT_TRUE(m.resizeStorageU(0u));
  EXPECT_EQ(m.count(), 0);
  // 3000000000 does not fit into a signed 32-bit count, so the request is refused instead of
  // wrapping to a negative size.
  EXPECT_FALSE(m.resizeStorageU(3000000000u));
  EXPECT_EQ(m.count(), 0);
  // Each dimension fits on its own, but the product is 10^10 elements, so the check has to look at
  // the product without overflowing.
  EXPECT_FALSE(m.resize(100000, 100000));
  EXPECT_EQ(m.rows(), 0u);
}

}  // namespace

}  // namespace bt_svd_test
