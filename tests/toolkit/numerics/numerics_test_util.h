// Shared comparison helpers for the numerics tests.
#ifndef NADLET_TESTS_TOOLKIT_NUMERICS_NUMERICS_TEST_UTIL_H
#define NADLET_TESTS_TOOLKIT_NUMERICS_NUMERICS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "toolkit/numerics/bt_geometry.h"

// Typed tolerances: single-precision geometry and double-precision matrices.
inline constexpr float kFloatTol = 1e-5f;
inline constexpr double kDoubleTol = 1e-10;

// GoogleTest finds these overloads through argument-dependent lookup, so they must stay in the
// namespace of the types they print. Without them a failed comparison may show raw bytes.
inline void PrintTo(const BtPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ", " << p.z << ")"; }
inline void PrintTo(const BtRotMatrix& m, std::ostream* os) { *os << m; }
inline void PrintTo(const BtCoordSystem& m, std::ostream* os) { *os << m; }

inline testing::AssertionResult PointNear(const BtPoint& actual, const BtPoint& expected, float tol = kFloatTol) {
  for (int i = 0; i < 3; ++i) {
    // The negated <= makes a NaN difference fail. Written as a > tol test, NaN would compare false
    // and pass. A difference of exactly tol still passes.
    if (!(std::fabs(actual[i] - expected[i]) <= tol)) {
      return testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                         << ") differs from (" << expected.x << ", " << expected.y << ", "
                                         << expected.z << ") at component " << i;
    }
  }
  return testing::AssertionSuccess();
}

// Compares the first count elements by flat index, so count must not exceed what operator[] of
// Matrix accepts. Stops at the first mismatch and prints both matrices whole, since one element
// rarely shows what went wrong.
template <class Matrix>
testing::AssertionResult ElementsNear(const Matrix& actual, const Matrix& expected, int count, float tol) {
  for (int i = 0; i < count; ++i) {
    if (!(std::fabs(actual[i] - expected[i]) <= tol)) {
      return testing::AssertionFailure() << "element " << i << ": " << actual[i] << " vs " << expected[i]
                                         << "\nactual " << actual << "\nexpected " << expected;
    }
  }
  return testing::AssertionSuccess();
}

inline testing::AssertionResult MatrixNear(const BtRotMatrix& actual, const BtRotMatrix& expected,
                                           float tol = kFloatTol) {
  // Nine flat elements, a 3x3 rotation.
  return ElementsNear(actual, expected, 9, tol);
}

inline testing::AssertionResult MatrixNear(const BtCoordSystem& actual, const BtCoordSystem& expected,
                                           float tol = kFloatTol) {
  // Sixteen flat elements, so the whole 4x4 matrix is compared, not just its rotation part.
  return ElementsNear(actual, expected, 16, tol);
}

#endif  // NADLET_TESTS_TOOLKIT_NUMERICS_NUMERICS_TEST_UTIL_H
