/*
 * Does the arithmetic of 3x3 and 4x4 double matrices held row by row in flat arrays, and prints
 * them. Where a result needs source elements that an earlier write could have replaced, the
 * function fills a local and copies it out last, so that the destination can be an operand; the
 * element-wise ones write directly. Determinant, cofactor, adjugate and inverse all rest on one
 * recursive sub-determinant that picks rows and columns by index lists. Vectors are taken either
 * as rows on the left or as columns on the right.
 */
#include "toolkit/numerics/bt_dmatrix.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kAllIndices[4] = {0, 1, 2, 3};

// Row 1, column 2 lies at 3 * 1 + 2 = 5; swapping r and c would silently work on the transpose.
double& at3(BtMatrix3d& m, int r, int c) { return m[3 * r + c]; }
double at3(const BtMatrix3d& m, int r, int c) { return m[3 * r + c]; }
double& at4(BtMatrix4d& m, int r, int c) { return m[4 * r + c]; }
double at4(const BtMatrix4d& m, int r, int c) { return m[4 * r + c]; }

// sign is 1.0 to add and -1.0 to subtract. Element i is not needed after its write, so dst may be
// a or b.
template <int N>
void elementWise(double (&dst)[N], const double (&a)[N], const double (&b)[N], double sign) {
  for (int i = 0; i < N; ++i) dst[i] = a[i] + sign * b[i];
}

template <int N>
void addScalar(double (&dst)[N], const double (&a)[N], double s) {
  for (int i = 0; i < N; ++i) dst[i] = a[i] + s;
}

// Exact comparison: a NaN element makes a matrix unequal even to itself, while 0.0 and -0.0 count
// as equal.
template <int N>
bool allEqual(const double (&a)[N], const double (&b)[N]) {
  for (int i = 0; i < N; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Infinities pass; only a NaN makes it false.
template <int N>
bool noNaN(const double (&m)[N]) {
  return std::none_of(m, m + N, [](double v) { return std::isnan(v); });
}

// Determinant of the sub-matrix of a 4x4 given by row and column index lists
// of size n, expanded along the first listed row.
double subDeterminant(const BtMatrix4d& m, const int* rows, const int* cols, int n);

// i and j are positions in the lists, not matrix indices: dropping position 0 from rows {1, 2, 3}
// leaves {2, 3}. Passing lists avoids copying sub-matrices at each recursion step. The local
// arrays need n to be at most 4.
double subMinor(const BtMatrix4d& m, const int* rows, const int* cols, int i, int j, int n) {
  int subRows[4];
  int subCols[4];
  for (int k = 0, o = 0; k < n; ++k) {
    if (k != i) subRows[o++] = rows[k];
  }
  for (int k = 0, o = 0; k < n; ++k) {
    if (k != j) subCols[o++] = cols[k];
  }
  return subDeterminant(m, subRows, subCols, n - 1);
}

double subDeterminant(const BtMatrix4d& m, const int* rows, const int* cols, int n) {
  if (n < 1) return 0.0;
  if (n == 1) return at4(m, rows[0], cols[0]);
  double det = 0.0;
  double sign = 1.0;
  // The sign starts positive because the expansion runs along list position 0, and it flips with
  // each column position. For rows {2, 3} and columns {0, 1} the sum is m20 * m31 - m21 * m30.
  for (int j = 0; j < n; ++j) {
    det += sign * at4(m, rows[0], cols[j]) * subMinor(m, rows, cols, 0, j, n);
    sign = -sign;
  }
  return det;
}

// dst = adjugate of m, divided by d when `divide` is set. dst may be m.
void adjugate(BtMatrix4d& dst, const BtMatrix4d& m, bool divide, double d) {
  BtMatrix4d t;
  // Element (r, c) of the adjugate is the cofactor (c, r) of m; transposing first lets the loop
  // take minor (r, c) directly.
  transposeMatrix4(t, m);
  BtMatrix4d result;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const double sign = ((r + c) % 2 == 0) ? 1.0 : -1.0;
      const double value = sign * subMinor(t, kAllIndices, kAllIndices, r, c, 4);
      at4(result, r, c) = divide ? value / d : value;
    }
  }
  copyMatrix4(dst, result);
}

template <int N>
void printRow(const double* row, std::ostream& os) {
  os << "[";
  // setw holds for the next output only, so it is repeated for each element; the number of digits
  // is left to the stream's own precision.
  for (int i = 0; i < N; ++i) os << std::setw(14) << row[i] << "  ";
  os << "]";
  os.flush();
}

template <int N>
void printMatrix(const double* m, std::ostream& os) {
  os << "[\n";
  for (int r = 0; r < N; ++r) {
    if (r > 0) os << "\n ";
    printRow<N>(m + N * r, os);
  }
  os << "\n]";
  os.flush();
}

// Restores a stream's precision and format flags when it goes out of scope.
class StreamFormatSaver {
 public:
  // Must be created before the stream is changed, since it records the state it finds.
  explicit StreamFormatSaver(std::ostream& os) : os_(os), flags_(os.flags()), precision_(os.precision()) {}
  ~StreamFormatSaver() {
    os_.flags(flags_);
    os_.precision(precision_);
  }
  StreamFormatSaver(const StreamFormatSaver&) = delete;
  StreamFormatSaver& operator=(const StreamFormatSaver&) = delete;

 private:
  std::ostream& os_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
};

}  // namespace

// ---------------------------------------------------------------------------
// 3x3

void copyMatrix3(BtMatrix3d& dst, const BtMatrix3d& a) { std::copy(a, a + 9, dst); }

void multiplyMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, const BtMatrix3d& b) {
  BtMatrix3d result;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += at3(a, i, k) * at3(b, k, j);
      at3(result, i, j) = sum;
    }
  }
  copyMatrix3(dst, result);
}

void scaleMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, double s) {
  for (int i = 0; i < 9; ++i) dst[i] = a[i] * s;
}

void addScalarMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, double s) { addScalar(dst, a, s); }

void subtractScalarMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, double s) {
  for (int i = 0; i < 9; ++i) dst[i] = a[i] - s;
}

void addMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, const BtMatrix3d& b) { elementWise(dst, a, b, 1.0); }

void subtractMatrix3(BtMatrix3d& dst, const BtMatrix3d& a, const BtMatrix3d& b) {
  elementWise(dst, a, b, -1.0);
}

void transposeMatrix3(BtMatrix3d& dst, const BtMatrix3d& a) {
  BtMatrix3d result;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) at3(result, r, c) = at3(a, c, r);
  }
  copyMatrix3(dst, result);
}

BtMatrix3d& setScaledIdentity3(BtMatrix3d& m, double s) {
  std::fill(m, m + 9, 0.0);
  m[0] = m[4] = m[8] = s;
  return m;
}

BtMatrix3d& scaleMatrix3InPlace(BtMatrix3d& m, double s) {
  scaleMatrix3(m, m, s);
  return m;
}

BtMatrix3d& transposeMatrix3InPlace(BtMatrix3d& m) {
  transposeMatrix3(m, m);
  return m;
}

BtMatrix3d& addMatrix3InPlace(BtMatrix3d& a, const BtMatrix3d& b) {
  addMatrix3(a, a, b);
  return a;
}

// Elements off the diagonal keep their values, unlike in setScaledIdentity3.
void setDiagonal3(BtMatrix3d& m, double s) { m[0] = m[4] = m[8] = s; }

bool equalMatrix3(const BtMatrix3d& a, const BtMatrix3d& b) { return allEqual(a, b); }

bool isValidMatrix3(const BtMatrix3d& m) { return noNaN(m); }

// Each out[c] is v times column c. All three sums are finished before the first write, so out may
// be v itself.
void rowVectorTimesMatrix3(float out[3], const float v[3], const BtMatrix3d& m) {
  double result[3];
  for (int c = 0; c < 3; ++c) {
    result[c] = static_cast<double>(v[0]) * at3(m, 0, c) + static_cast<double>(v[1]) * at3(m, 1, c) +
                static_cast<double>(v[2]) * at3(m, 2, c);
  }
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(result[c]);
}

void matrix3TimesVector(float out[3], const BtMatrix3d& m, const float v[3]) {
  double result[3];
  for (int r = 0; r < 3; ++r) {
    result[r] = at3(m, r, 0) * v[0] + at3(m, r, 1) * v[1] + at3(m, r, 2) * v[2];
  }
  for (int r = 0; r < 3; ++r) out[r] = static_cast<float>(result[r]);
}

// The fourth row and column are dropped, and with them any translation or projective part.
void matrix3FromMatrix4(BtMatrix3d& dst, const BtMatrix4d& m4) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) at3(dst, r, c) = at4(m4, r, c);
  }
}

void matrix3FromMatrix4(const BtMatrix4d& m4, BtMatrix3d& dst) { matrix3FromMatrix4(dst, m4); }

// The fourth row and column of m4 stay as they are, so m4 must already hold meaningful values
// there.
void setMatrix4Upper3(BtMatrix4d& m4, const BtMatrix3d& a3) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) at4(m4, r, c) = at3(a3, r, c);
  }
}

// ---------------------------------------------------------------------------
// 4x4

void multiplyMatrix4(BtMatrix4d& dst, const BtMatrix4d& a, const BtMatrix4d& b) {
  BtMatrix4d result;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += at4(a, i, k) * at4(b, k, j);
      at4(result, i, j) = sum;
    }
  }
  copyMatrix4(dst, result);
}

void rowVectorTimesMatrix4(BtVector4d& out, const BtVector4d& v, const BtMatrix4d& m) {
  BtVector4d result;
  for (int c = 0; c < 4; ++c) {
    result[c] = v[0] * at4(m, 0, c) + v[1] * at4(m, 1, c) + v[2] * at4(m, 2, c) + v[3] * at4(m, 3, c);
  }
  copyVector4(out, result);
}

void matrix4TimesVector(BtVector4d& out, const BtMatrix4d& m, const BtVector4d& v) {
  BtVector4d result;
  for (int r = 0; r < 4; ++r) {
    result[r] = at4(m, r, 0) * v[0] + at4(m, r, 1) * v[1] + at4(m, r, 2) * v[2] + at4(m, r, 3) * v[3];
  }
  copyVector4(out, result);
}

void transformPointRow(float out[3], const float p[3], const BtMatrix4d& m) {
  const double x = p[0];
  const double y = p[1];
  const double z = p[2];
  // The point is extended by a 1, so row 3 of m is added as the translation and column 3 yields w.
  // With row 3 as (5, 0, 0, 1) and the rest identity, (1, 2, 3) has w = 1 and becomes (6, 2, 3). A
  // w of 0 gives infinities or NaN.
  const double w = x * at4(m, 0, 3) + y * at4(m, 1, 3) + z * at4(m, 2, 3) + at4(m, 3, 3);
  double result[3];
  for (int c = 0; c < 3; ++c) {
    result[c] = (x * at4(m, 0, c) + y * at4(m, 1, c) + z * at4(m, 2, c) + at4(m, 3, c)) / w;
  }
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(result[c]);
}

void transformPointColumn(float out[3], const BtMatrix4d& m, const float p[3]) {
  const double x = p[0];
  const double y = p[1];
  const double z = p[2];
  // Here the translation sits in column 3 and w comes from row 3, the mirror of transformPointRow.
  const double w = at4(m, 3, 0) * x + at4(m, 3, 1) * y + at4(m, 3, 2) * z + at4(m, 3, 3);
  double result[3];
  for (int r = 0; r < 3; ++r) {
    result[r] = (at4(m, r, 0) * x + at4(m, r, 1) * y + at4(m, r, 2) * z + at4(m, r, 3)) / w;
  }
  for (int r = 0; r < 3; ++r) out[r] = static_cast<float>(result[r]);
}

void addScalarMatrix4(BtMatrix4d& dst, const BtMatrix4d& a, double s) { addScalar(dst, a, s); }

void addMatrix4(BtMatrix4d& dst, const BtMatrix4d& a, const BtMatrix4d& b) { elementWise(dst, a, b, 1.0); }

void subtractMatrix4(BtMatrix4d& dst, const BtMatrix4d& a, const BtMatrix4d& b) {
  elementWise(dst, a, b, -1.0);
}

void copyMatrix4(BtMatrix4d& dst, const BtMatrix4d& a) { std::copy(a, a + 16, dst); }

void copyVector4(BtVector4d& dst, const BtVector4d& v) { std::copy(v, v + 4, dst); }

void transposeMatrix4(BtMatrix4d& dst, const BtMatrix4d& a) {
  BtMatrix4d result;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) at4(result, r, c) = at4(a, c, r);
  }
  copyMatrix4(dst, result);
}

BtMatrix4d& transposeMatrix4InPlace(BtMatrix4d& m) {
  transposeMatrix4(m, m);
  return m;
}

BtMatrix4d& scaleMatrix4InPlace(BtMatrix4d& m, double s) {
  for (double& v : m) v *= s;
  return m;
}

BtMatrix4d& setScaledIdentity4(BtMatrix4d& m, double s) {
  std::fill(m, m + 16, 0.0);
  setDiagonal4(m, s);
  return m;
}

void setDiagonal4(BtMatrix4d& m, double s) { m[0] = m[5] = m[10] = m[15] = s; }

bool equalMatrix4(const BtMatrix4d& a, const BtMatrix4d& b) { return allEqual(a, b); }

bool isValidMatrix4(const BtMatrix4d& m) { return noNaN(m); }

double determinantMatrix4(const BtMatrix4d& m) { return subDeterminant(m, kAllIndices, kAllIndices, 4); }

double cofactorMatrix4(const BtMatrix4d& m, int r, int c) {
  const double sign = ((r + c) % 2 == 0) ? 1.0 : -1.0;
  return sign * subMinor(m, kAllIndices, kAllIndices, r, c, 4);
}

// The determinant is evaluated before adjugate starts, and adjugate writes dst last, so dst may be
// m. A determinant of 0 gives infinities or NaN, so a caller that may hold a singular matrix has
// to test determinantMatrix4 itself.
void invertMatrix4(BtMatrix4d& dst, const BtMatrix4d& m) { adjugate(dst, m, true, determinantMatrix4(m)); }

BtMatrix4d& invertMatrix4InPlace(BtMatrix4d& m) {
  invertMatrix4(m, m);
  return m;
}

BtMatrix4d& adjugateMatrix4InPlace(BtMatrix4d& m) {
  adjugate(m, m, false, 1.0);
  return m;
}

// Uses only the sign of c: asin covers -pi/2 to pi/2, and a negative c mirrors the angle into pi/2
// to 3pi/2. For s = 0.5 and c = -0.87, asin gives about 0.524 and the result is about 2.618.
double angleFromSinCos(double s, double c) {
  // Rounding can push a sine just past 1, where asin would give NaN.
  const double a = std::asin(std::clamp(s, -1.0, 1.0));
  return c >= 0.0 ? a : kPi - a;
}

// ---------------------------------------------------------------------------
// Printing and number output

void printRow3(const double row[3], std::ostream& os) { printRow<3>(row, os); }

void printRow4(const double row[4], std::ostream& os) { printRow<4>(row, os); }

void printMatrix3(const BtMatrix3d& m, std::ostream& os) { printMatrix<3>(m, os); }

void printMatrix4(const BtMatrix4d& m, std::ostream& os) { printMatrix<4>(m, os); }

void writeFloatFixed(std::ostream& os, int precision, float v) {
  const StreamFormatSaver saver(os);
  os << std::fixed << std::setprecision(precision) << v;
}

void writeDoubleFixed(std::ostream& os, int precision, double v) {
  const StreamFormatSaver saver(os);
  os << std::fixed << std::setprecision(precision) << v;
}

void BtWriteFloatPrecise(std::ostream& os, float v) {
  const StreamFormatSaver saver(os);
  // With fixed notation off, precision counts significant digits instead of decimals. Nine of them
  // are enough for a float to be read back unchanged, so 0.1f prints as 0.100000001.
  os.unsetf(std::ios_base::fixed);
  os.precision(9);
  os << v;
}
