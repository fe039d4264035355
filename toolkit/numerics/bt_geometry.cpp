/*
 * Implements row-major 3x3 and 4x4 float matrices that act on row vectors, so in A * B the effect
 * of A comes first and a 4x4 keeps its translation in elements 12 to 14. File-local helpers work
 * on raw element arrays, which lets both matrix types share comparison, validity and printing
 * code. Inversion comes in several strengths, from general cofactor forms down to shortcuts that
 * need orthogonal or unit rows; the predicates test those conditions, but the inverters do not
 * call them. The builders at the end change a matrix in place and return it, with "pre" forms
 * combining rows and "post" forms combining columns.
 */
#include "toolkit/numerics/bt_geometry.h"

#include <cmath>
#include <iomanip>
#include <ostream>

#include "toolkit/numerics/bt_rotation.h"

namespace {

// Absolute, not relative to the size of the elements: 0 and 0.00005 count as equal, 1000 and
// 1000.001 do not.
constexpr float kEqualsTolerance = 0.0001f;
constexpr double kUnitLengthTolerance = 0.0001;
constexpr float kOrthogonalTolerance = 0.0001f;

// Sine and cosine of one angle from a single call, as every elementary
// transform takes them.
struct SinCos {
  float s;
  float c;
};

// The angle is in radians, as sincosf expects.
SinCos sinCos(float a) {
  SinCos r{};
  ::sincosf(a, &r.s, &r.c);
  return r;
}

// Tolerant element-wise comparison shared by both matrix types: stops at the
// first pair that differs by more than the tolerance.
bool elementsEqualWithin(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (std::fabs(a[i] - b[i]) > kEqualsTolerance) return false;
  }
  return true;
}

bool elementsExactlyEqual(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i) {
    // Written as a negated equality so that a NaN on either side makes the matrices unequal; a
    // matrix holding a NaN is therefore not equal to itself. 0 and -0 still compare equal.
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool noElementIsNaN(const float* a, int n) {
  for (int i = 0; i < n; ++i) {
    if (std::isnan(a[i])) return false;
  }
  return true;
}

bool hasUnitLength(float x, float y, float z) {
  // Squares are summed in double, so the rounding of float products does not eat into the small
  // tolerance. A NaN component makes the comparison below false and so fails the test.
  const double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                  static_cast<double>(z) * z);
  return std::fabs(length - 1.0) < kUnitLengthTolerance;
}

bool rowsOrthogonal(BtPoint r0, BtPoint r1, BtPoint r2) {
  const float l0 = BtLength(r0);
  const float l1 = BtLength(r1);
  const float l2 = BtLength(r2);
  // Zero-length rows have no direction and would divide by zero below. The negated form also turns
  // away NaN lengths, which a plain "l0 <= 0" would let through.
  if (!(l0 > 0.0f) || !(l1 > 0.0f) || !(l2 > 0.0f)) return false;
  // After normalising, each dot product is the cosine of the angle between two rows, so the
  // tolerance means the same for a matrix scaled by 0.01 as for one scaled by 100.
  r0 = r0 / l0;
  r1 = r1 / l1;
  r2 = r2 / l2;
  return std::fabs(BtDot(r0, r1)) <= kOrthogonalTolerance &&
         std::fabs(BtDot(r0, r2)) <= kOrthogonalTolerance &&
         std::fabs(BtDot(r1, r2)) <= kOrthogonalTolerance;
}

// Row printing shared by both matrix types.
void printElementsRow(std::ostream& os, const float* row, int n) {
  os << "[";
  // The field width applies to one insertion only, so it has to be set again for each element.
  for (int i = 0; i < n; ++i) os << std::setw(14) << static_cast<double>(row[i]) << "  ";
  os << "]";
  os.flush();
}

void streamElements(std::ostream& os, const float* m, int n) {
  os << "[\n";
  for (int r = 0; r < n; ++r) {
    os << "  [ ";
    for (int c = 0; c < n; ++c) os << m[r * n + c] << " ";
    os << "]\n";
  }
  // Each row already ends its own line, so this leading newline leaves a blank line before the
  // closing bracket.
  os << "\n]";
}

// Determinant of the sub-matrix of a 4x4 given by lists of row and column
// indices of size n, by expansion along the first listed row.
float subDeterminant(const float* m, const int* rows, const int* cols, int n);

// Determinant of the sub-matrix without list entries i (rows) and j (cols).
float subMinor(const float* m, const int* rows, const int* cols, int i, int j, int n) {
  // Four entries are enough because n is at most 4 here. The output index o advances only when an
  // entry is kept: rows {0, 1, 2, 3} with i = 1 become {0, 2, 3}.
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

float subDeterminant(const float* m, const int* rows, const int* cols, int n) {
  if (n < 1) return 0.0f;
  // The recursion with subMinor ends here. List entries are indices into the full 4x4, hence the
  // stride of 4 at every depth.
  if (n == 1) return m[4 * rows[0] + cols[0]];
  float det = 0.0f;
  float sign = 1.0f;
  for (int k = 0; k < n; ++k) {
    det += sign * m[4 * rows[0] + cols[k]] * subMinor(m, rows, cols, 0, k, n);
    // Expansion always runs along the first listed row, so the signs go +, -, +, - by list
    // position, not by the original column number.
    sign = -sign;
  }
  return det;
}

constexpr int kAllIndices[4] = {0, 1, 2, 3};

// The adjugate of m (transposed cofactors), optionally divided by d.
void adjugateInto(float* out, const float* m, bool divide, float d) {
  // Transposing first makes the cofactor at (r, c) of t the cofactor at (c, r) of m, which is what
  // the adjugate needs. It also means m has been read completely before out is written.
  float t[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) t[4 * r + c] = m[4 * c + r];
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const float sign = ((r + c) % 2 == 0) ? 1.0f : -1.0f;
      const float value = sign * subMinor(t, kAllIndices, kAllIndices, r, c, 4);
      out[4 * r + c] = divide ? value / d : value;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// BtPoint helpers

float BtLength(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

float BtLength(const BtPoint& p) { return BtLength(p.x, p.y, p.z); }

// ---------------------------------------------------------------------------
// BtRotMatrix

BtRotMatrix BtRotMatrix::fromRows(const BtPoint& r0, const BtPoint& r1, const BtPoint& r2) {
  return BtRotMatrix(r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z);
}

BtRotMatrix& BtRotMatrix::operator=(float diagonal) {
  *this = BtRotMatrix(diagonal);
  return *this;
}

void BtRotMatrix::setRow(int r, const BtPoint& v) {
  m_[3 * r] = v.x;
  m_[3 * r + 1] = v.y;
  m_[3 * r + 2] = v.z;
}

// Off-diagonal elements keep their values, unlike assignment from a float, which replaces the
// whole matrix.
void BtRotMatrix::setDiagonal(float value) { m_[0] = m_[4] = m_[8] = value; }

BtRotMatrix BtRotMatrix::operator*(float f) const {
  BtRotMatrix r(*this);
  r *= f;
  return r;
}

BtRotMatrix& BtRotMatrix::operator*=(float f) {
  for (float& e : m_) e *= f;
  return *this;
}

// Adds f to all nine elements, not just to the diagonal.
BtRotMatrix BtRotMatrix::operator+(float f) const {
  BtRotMatrix r(*this);
  for (float& e : r.m_) e += f;
  return r;
}

BtRotMatrix BtRotMatrix::operator-(float f) const {
  BtRotMatrix r(*this);
  for (float& e : r.m_) e -= f;
  return r;
}

BtRotMatrix BtRotMatrix::operator+(const BtRotMatrix& b) const {
  BtRotMatrix r(*this);
  r += b;
  return r;
}

BtRotMatrix BtRotMatrix::operator-(const BtRotMatrix& b) const {
  BtRotMatrix r(*this);
  for (int i = 0; i < 9; ++i) r.m_[i] -= b.m_[i];
  return r;
}

BtRotMatrix& BtRotMatrix::operator+=(const BtRotMatrix& b) {
  for (int i = 0; i < 9; ++i) m_[i] += b.m_[i];
  return *this;
}

BtRotMatrix BtRotMatrix::transposed() const {
  return BtRotMatrix(m_[0], m_[3], m_[6], m_[1], m_[4], m_[7], m_[2], m_[5], m_[8]);
}

BtRotMatrix& BtRotMatrix::transpose() {
  *this = transposed();
  return *this;
}

float BtRotMatrix::determinant() const {
  const BtRotMatrix& m = *this;
  // Expansion along row 0; the minus sign of the middle term is folded into its swapped products.
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) +
         m(0, 1) * (m(1, 2) * m(2, 0) - m(2, 2) * m(1, 0)) +
         m(0, 2) * (m(2, 1) * m(1, 0) - m(1, 1) * m(2, 0));
}

// Row i of the inverse is the cross product of the two other columns, taken in cyclic order,
// divided by the determinant. For i = 2 those are columns 0 and 1. The determinant must not be
// zero; the rows need be neither orthogonal nor of unit length.
BtRotMatrix BtRotMatrix::inverse() const {
  const float d = determinant();
  BtRotMatrix r(0.0f);
  for (int i = 0; i < 3; ++i) {
    const BtPoint a = column((i + 1) % 3);
    const BtPoint b = column((i + 2) % 3);
    const BtPoint cross(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    r.setRow(i, cross / d);
  }
  return r;
}

bool BtRotMatrix::operator==(const BtRotMatrix& b) const { return elementsExactlyEqual(m_, b.m_, 9); }

bool BtRotMatrix::equals(const BtRotMatrix& b) const { return elementsEqualWithin(m_, b.m_, 9); }

bool BtRotMatrix::isValid() const { return noElementIsNaN(m_, 9); }

// Compares row 2 with the cross product of rows 0 and 1, which gives the sign of the determinant.
// Rows lying in one plane give 0 and so return false.
bool BtRotMatrix::isRightHanded() const {
  const BtPoint r0 = row(0);
  const BtPoint r1 = row(1);
  const BtPoint cross(r0.y * r1.z - r0.z * r1.y, r0.z * r1.x - r0.x * r1.z,
                      r0.x * r1.y - r0.y * r1.x);
  return BtDot(row(2), cross) > 0.0f;
}

// Stretches the part of the row that lies along v by the length of v and leaves the perpendicular
// part alone. With v = (0, 0, 3) the row (1, 2, 4) has 4 along v, gains (3 - 1) * 4 = 8 there and
// becomes (1, 2, 12). v must not have zero length, as its direction is found by division.
void BtRotMatrix::scaleRowAlong(int r, const BtPoint& v) {
  const float length = BtLength(v);
  const BtPoint u = v / length;
  const BtPoint current = row(r);
  setRow(r, current + u * ((length - 1.0f) * BtDot(current, u)));
}

void BtRotMatrix::scaleAlong(const BtPoint& v) {
  for (int r = 0; r < 3; ++r) scaleRowAlong(r, v);
}

void BtRotMatrix::toEulerAngles(float out[3], const int axes[3]) const {
  BtRotMatrixToEulerAngles(out, axes, *this);
}

void BtRotMatrix::printRow(std::ostream& os, int r) const { printElementsRow(os, m_ + 3 * r, 3); }

void BtRotMatrix::print(std::ostream& os) const {
  os << "[\n";
  for (int r = 0; r < 3; ++r) {
    if (r > 0) os << "\n ";
    printRow(os, r);
  }
  os << "\n]";
  os.flush();
}

std::ostream& operator<<(std::ostream& os, const BtRotMatrix& m) {
  streamElements(os, m.data(), 3);
  return os;
}

void BtTranspose(BtRotMatrix& dst, const BtRotMatrix& src) { dst = src.transposed(); }

bool BtHasUnitRows(const BtRotMatrix& m) {
  for (int r = 0; r < 3; ++r) {
    if (!hasUnitLength(m(r, 0), m(r, 1), m(r, 2))) return false;
  }
  return true;
}

bool BtHasOrthogonalRows(const BtRotMatrix& m) { return rowsOrthogonal(m.row(0), m.row(1), m.row(2)); }

// Inverts a scale followed by a rotation, S * R, as transposed R times inverse S. The rows must be
// mutually orthogonal and non-zero for the result to be the inverse.
void BtInvertScaledRotation(BtRotMatrix& dst, const BtRotMatrix& src) {
  float lengths[3];
  BtRotMatrix r = src;
  for (int i = 0; i < 3; ++i) {
    lengths[i] = BtLength(r.row(i));
    r.setRow(i, r.row(i) / lengths[i]);
  }
  r.transpose();
  // The row scales of the source become reciprocal column scales after the transpose. A source row
  // (2, 0, 0) is normalised to (1, 0, 0) and ends up as the column (0.5, 0, 0).
  for (int j = 0; j < 3; ++j) {
    const float inv = 1.0f / lengths[j];
    for (int i = 0; i < 3; ++i) r(i, j) *= inv;
  }
  dst = r;
}

// Passing m as both arguments works because the other overload computes in a local copy and writes
// dst last.
void BtInvertScaledRotation(BtRotMatrix& m) { BtInvertScaledRotation(m, m); }

// ---------------------------------------------------------------------------
// BtCoordSystem

BtCoordSystem::BtCoordSystem(const BtRotMatrix& r, const BtPoint& t) : BtCoordSystem(1.0f) {
  setRotation(r);
  setTranslation(t);
}

BtCoordSystem BtCoordSystem::fromElements(const float elements[16]) {
  BtCoordSystem m;
  for (int i = 0; i < 16; ++i) m.m_[i] = elements[i];
  return m;
}

BtCoordSystem& BtCoordSystem::operator=(float diagonal) {
  *this = BtCoordSystem(diagonal);
  return *this;
}

void BtCoordSystem::setDiagonal(float value) { m_[0] = m_[5] = m_[10] = m_[15] = value; }

void BtCoordSystem::getRotation(BtRotMatrix& out) const {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out(r, c) = (*this)(r, c);
  }
}

// Replaces the upper left 3x3 only; translation and fourth column stay as they are.
void BtCoordSystem::setRotation(const BtRotMatrix& rot) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) (*this)(r, c) = rot(r, c);
  }
}

void BtCoordSystem::getTranslation(BtPoint& out) const { out = BtPoint(m_[12], m_[13], m_[14]); }

void BtCoordSystem::setTranslation(const BtPoint& t) {
  m_[12] = t.x;
  m_[13] = t.y;
  m_[14] = t.z;
}

// With row vectors the product applies this matrix first and b second.
BtCoordSystem BtCoordSystem::operator*(const BtCoordSystem& b) const {
  BtCoordSystem r(0.0f);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += (*this)(i, k) * b(k, j);
      r(i, j) = sum;
    }
  }
  return r;
}

BtHomPoint BtCoordSystem::multiplyRowVector(const BtHomPoint& v) const {
  float out[4];
  for (int j = 0; j < 4; ++j) {
    out[j] = v.x * (*this)(0, j) + v.y * (*this)(1, j) + v.z * (*this)(2, j) + v.w * (*this)(3, j);
  }
  return {out[0], out[1], out[2], out[3]};
}

BtHomPoint BtCoordSystem::multiplyColumnVector(const BtHomPoint& v) const {
  float out[4];
  for (int i = 0; i < 4; ++i) {
    out[i] = (*this)(i, 0) * v.x + (*this)(i, 1) * v.y + (*this)(i, 2) * v.z + (*this)(i, 3) * v.w;
  }
  return {out[0], out[1], out[2], out[3]};
}

// Extends p with w = 1, so the translation row takes part, then divides by the resulting w. An
// affine matrix yields w = 1; with a projective one w must not come out as zero.
BtPoint BtCoordSystem::transformPoint(const BtPoint& p) const {
  const BtHomPoint h = multiplyRowVector(BtHomPoint(p.x, p.y, p.z, 1.0f));
  return {h.x / h.w, h.y / h.w, h.z / h.w};
}

// Treats p as a column vector, so elements 3, 7 and 11 act as the translation and row 3 produces
// w. For a matrix built by the functions here, transformPoint is the matching form.
BtPoint BtCoordSystem::transformPointColumn(const BtPoint& p) const {
  const BtHomPoint h = multiplyColumnVector(BtHomPoint(p.x, p.y, p.z, 1.0f));
  return {h.x / h.w, h.y / h.w, h.z / h.w};
}

BtCoordSystem BtCoordSystem::operator+(float f) const {
  BtCoordSystem r(*this);
  for (float& e : r.m_) e += f;
  return r;
}

BtCoordSystem& BtCoordSystem::operator*=(float f) {
  for (float& e : m_) e *= f;
  return *this;
}

BtCoordSystem BtCoordSystem::operator+(const BtCoordSystem& b) const {
  BtCoordSystem r(*this);
  for (int i = 0; i < 16; ++i) r.m_[i] += b.m_[i];
  return r;
}

BtCoordSystem BtCoordSystem::operator-(const BtCoordSystem& b) const {
  BtCoordSystem r(*this);
  for (int i = 0; i < 16; ++i) r.m_[i] -= b.m_[i];
  return r;
}

BtCoordSystem BtCoordSystem::transposed() const {
  BtCoordSystem r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r(i, j) = (*this)(j, i);
  }
  return r;
}

BtCoordSystem& BtCoordSystem::transpose() {
  *this = transposed();
  return *this;
}

float BtCoordSystem::determinant() const { return subDeterminant(m_, kAllIndices, kAllIndices, 4); }

// Deletes row i and column j, both 0 to 3, and returns the 3x3 determinant of the rest, without
// the checkerboard sign that cofactor adds.
float BtCoordSystem::minor(int i, int j) const { return subMinor(m_, kAllIndices, kAllIndices, i, j, 4); }

float BtCoordSystem::cofactor(int i, int j) const {
  return ((i + j) % 2 == 0 ? 1.0f : -1.0f) * minor(i, j);
}

BtCoordSystem BtCoordSystem::inverse() const {
  const BtCoordSystem& a = *this;
  // s0 to s5 are the 2x2 determinants of rows 0 and 1 over the column pairs 01, 02, 03, 12, 13,
  // 23, and c0 to c5 are those of rows 2 and 3 over the same pairs. Sharing them avoids computing
  // sixteen separate 3x3 minors.
  const float s0 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  const float s1 = a(0, 0) * a(1, 2) - a(0, 2) * a(1, 0);
  const float s2 = a(0, 0) * a(1, 3) - a(0, 3) * a(1, 0);
  const float s3 = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
  const float s4 = a(0, 1) * a(1, 3) - a(0, 3) * a(1, 1);
  const float s5 = a(0, 2) * a(1, 3) - a(0, 3) * a(1, 2);
  const float c5 = a(2, 2) * a(3, 3) - a(2, 3) * a(3, 2);
  const float c4 = a(2, 1) * a(3, 3) - a(2, 3) * a(3, 1);
  const float c3 = a(2, 1) * a(3, 2) - a(2, 2) * a(3, 1);
  const float c2 = a(2, 0) * a(3, 3) - a(2, 3) * a(3, 0);
  const float c1 = a(2, 0) * a(3, 2) - a(2, 2) * a(3, 0);
  const float c0 = a(2, 0) * a(3, 1) - a(2, 1) * a(3, 0);
  // Each s is multiplied by the c of the complementary column pair, for example s0 (columns 0, 1)
  // by c5 (columns 2, 3). The result must not be zero, since every element below is divided by it.
  const float d = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;

  BtCoordSystem r;
  // Result columns 0 and 1 draw on the c values and columns 2 and 3 on the s values, because a
  // cofactor leaves out the row it belongs to and keeps the opposite row pair whole.
  r(0, 0) = (a(1, 1) * c5 - a(1, 2) * c4 + a(1, 3) * c3) / d;
  r(0, 1) = (-a(0, 1) * c5 + a(0, 2) * c4 - a(0, 3) * c3) / d;
  r(0, 2) = (a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3) / d;
  r(0, 3) = (-a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3) / d;
  r(1, 0) = (-a(1, 0) * c5 + a(1, 2) * c2 - a(1, 3) * c1) / d;
  r(1, 1) = (a(0, 0) * c5 - a(0, 2) * c2 + a(0, 3) * c1) / d;
  r(1, 2) = (-a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1) / d;
  r(1, 3) = (a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1) / d;
  r(2, 0) = (a(1, 0) * c4 - a(1, 1) * c2 + a(1, 3) * c0) / d;
  r(2, 1) = (-a(0, 0) * c4 + a(0, 1) * c2 - a(0, 3) * c0) / d;
  r(2, 2) = (a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0) / d;
  r(2, 3) = (-a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0) / d;
  r(3, 0) = (-a(1, 0) * c3 + a(1, 1) * c1 - a(1, 2) * c0) / d;
  r(3, 1) = (a(0, 0) * c3 - a(0, 1) * c1 + a(0, 2) * c0) / d;
  r(3, 2) = (-a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0) / d;
  r(3, 3) = (a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0) / d;
  return r;
}

// Reaches the same inverse as inverse() by another route, through recursive cofactors, so the last
// bits of the two can differ. The determinant must be taken before the elements are overwritten.
BtCoordSystem& BtCoordSystem::invert() {
  const float d = determinant();
  const BtCoordSystem original = *this;
  adjugateInto(m_, original.m_, true, d);
  return *this;
}

BtCoordSystem& BtCoordSystem::adjugate() {
  const BtCoordSystem original = *this;
  adjugateInto(m_, original.m_, false, 1.0f);
  return *this;
}

bool BtCoordSystem::operator==(const BtCoordSystem& b) const { return elementsExactlyEqual(m_, b.m_, 16); }

bool BtCoordSystem::equals(const BtCoordSystem& b) const { return elementsEqualWithin(m_, b.m_, 16); }

bool BtCoordSystem::isValid() const { return noElementIsNaN(m_, 16); }

void BtCoordSystem::toEulerAngles(float out[3], const int axes[3]) const {
  // Only the 3x3 part is passed on, so translation and fourth column have no influence on the
  // angles.
  BtRotMatrixToEulerAngles(out, axes, BtGetRotation(*this));
}

void BtCoordSystem::printRow(std::ostream& os, int r) const { printElementsRow(os, m_ + 4 * r, 4); }

void BtCoordSystem::print(std::ostream& os) const {
  os << "[\n";
  for (int r = 0; r < 4; ++r) {
    if (r > 0) os << "\n ";
    printRow(os, r);
  }
  os << "\n]";
  os.flush();
}

std::ostream& operator<<(std::ostream& os, const BtCoordSystem& m) {
  streamElements(os, m.data(), 4);
  return os;
}

BtRotMatrix BtGetRotation(const BtCoordSystem& m) {
  BtRotMatrix r;
  m.getRotation(r);
  return r;
}

void BtGetRotation(BtRotMatrix& dst, const BtCoordSystem& m) { m.getRotation(dst); }

void BtSetRotation(BtCoordSystem& m, const BtRotMatrix& r) { m.setRotation(r); }

BtPoint BtGetTranslation(const BtCoordSystem& m) { return {m[12], m[13], m[14]}; }

void BtGetTranslation(BtPoint& dst, const BtCoordSystem& m) { m.getTranslation(dst); }

void BtSetTranslation(BtCoordSystem& m, const BtPoint& t) { m.setTranslation(t); }

namespace {

// Compares exactly, without tolerance: a fourth column that has picked up rounding error is not
// accepted.
bool hasAffineColumn(const BtCoordSystem& m) {
  return m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
}

BtPoint rotationRow(const BtCoordSystem& m, int r) { return {m(r, 0), m(r, 1), m(r, 2)}; }

}  // namespace

// The column test sees just four elements, so isValid is needed to rule out a NaN in the other
// twelve.
bool BtIsAffine(const BtCoordSystem& m) { return m.isValid() && hasAffineColumn(m); }

// The fourth column must match exactly, the row lengths within tolerance. Angles between the rows
// are not looked at; BtHasOrthogonalRows covers those.
bool BtIsRigid(const BtCoordSystem& m) {
  if (!hasAffineColumn(m)) return false;
  for (int r = 0; r < 3; ++r) {
    if (!hasUnitLength(m(r, 0), m(r, 1), m(r, 2))) return false;
  }
  return true;
}

bool BtHasOrthogonalRows(const BtCoordSystem& m) {
  return rowsOrthogonal(rotationRow(m, 0), rotationRow(m, 1), rotationRow(m, 2));
}

// For p' = p * R + t the way back is p = p' * transposed R - t * transposed R, and the components
// of that last term are the dot products of t with the rows of R. For a quarter turn about Z and t
// = (5, 0, 0) the new translation is (0, 5, 0). Needs orthogonal unit rows; out is finished before
// dst is written, so both arguments may be the same matrix.
void BtInvertRigid(BtCoordSystem& dst, const BtCoordSystem& src) {
  const BtRotMatrix r = BtGetRotation(src);
  const BtPoint t = BtGetTranslation(src);
  BtCoordSystem out(r.transposed(), BtPoint(-BtDot(t, r.row(0)), -BtDot(t, r.row(1)),
                                            -BtDot(t, r.row(2))));
  dst = out;
}

void BtInvertRigid(BtCoordSystem& m) { BtInvertRigid(m, m); }

void BtInvertScaledRigid(BtCoordSystem& dst, const BtCoordSystem& src) {
  BtCoordSystem work = src;
  float lengths[3];
  for (int i = 0; i < 3; ++i) {
    lengths[i] = BtLength(rotationRow(work, i));
    // The translation row is not divided, because the scale acts before the translation and never
    // affected it.
    for (int c = 0; c < 3; ++c) work(i, c) /= lengths[i];
  }
  BtInvertRigid(work);
  for (int j = 0; j < 3; ++j) {
    const float inv = 1.0f / lengths[j];
    // Runs over four rows since undoing the scale is the last step of the inverse and so applies
    // to the new translation too. With scale 2 and translation 6 along X, the rigid inverse gives
    // -6 and this step turns it into -3, matching p = p' / 2 - 3.
    for (int i = 0; i < 4; ++i) work(i, j) *= inv;
  }
  dst = work;
}

void BtInvertScaledRigid(BtCoordSystem& m) { BtInvertScaledRigid(m, m); }

// Accepts any 3x3 part with a non-zero determinant, sheared ones included. The fourth column of
// src is not read but taken to be 0, 0, 0, 1.
void BtInvertAffine(BtCoordSystem& dst, const BtCoordSystem& src) {
  const BtRotMatrix inv = BtGetRotation(src).inverse();
  const BtPoint t = inv.multiplyRowVector(BtGetTranslation(src));
  dst = BtCoordSystem(inv, -t);
}

// ---------------------------------------------------------------------------
// Elementary matrices

BtRotMatrix BtRotationX(float a) {
  const SinCos sc = sinCos(a);
  return BtRotMatrix(1.0f, 0.0f, 0.0f, 0.0f, sc.c, sc.s, 0.0f, -sc.s, sc.c);
}

BtRotMatrix BtRotationY(float a) {
  const SinCos sc = sinCos(a);
  return BtRotMatrix(sc.c, 0.0f, -sc.s, 0.0f, 1.0f, 0.0f, sc.s, 0.0f, sc.c);
}

BtRotMatrix BtRotationZ(float a) {
  const SinCos sc = sinCos(a);
  return BtRotMatrix(sc.c, sc.s, 0.0f, -sc.s, sc.c, 0.0f, 0.0f, 0.0f, 1.0f);
}

// The axis must have unit length, as it is not normalised here. For axis (0, 0, 1) the terms
// reduce to exactly the layout of BtRotationZ.
BtRotMatrix BtRotationAboutAxis(const BtPoint& axis, float a) {
  const SinCos sc = sinCos(a);
  const float q = 1.0f - sc.c;
  const float x = axis.x;
  const float y = axis.y;
  const float z = axis.z;
  return BtRotMatrix(x * x * q + sc.c, x * y * q + z * sc.s, x * z * q - y * sc.s,
                     x * y * q - z * sc.s, y * y * q + sc.c, y * z * q + x * sc.s,
                     x * z * q + y * sc.s, y * z * q - x * sc.s, z * z * q + sc.c);
}

// ---------------------------------------------------------------------------
// Builders. Row updates implement X * M (X acts first, in M's frame); column
// updates implement M * X.

namespace {

// Rows a and b (over `cols` columns) := (c a + s b, c b - s a).
template <class Matrix>
void rotateRows(Matrix& m, int a, int b, float c, float s, int cols) {
  for (int k = 0; k < cols; ++k) {
    // Both old values are saved first, because the second assignment still needs the element that
    // the first one overwrites.
    const float va = m(a, k);
    const float vb = m(b, k);
    m(a, k) = c * va + s * vb;
    m(b, k) = c * vb - s * va;
  }
}

// Columns a and b (over `rows` rows) := (c a - s b, s a + c b).
template <class Matrix>
void rotateColumns(Matrix& m, int a, int b, float c, float s, int rows) {
  for (int k = 0; k < rows; ++k) {
    const float va = m(k, a);
    const float vb = m(k, b);
    m(k, a) = c * va - s * vb;
    m(k, b) = s * va + c * vb;
  }
}

// Pre-rotation about one axis: Rx couples rows (1, 2), Ry rows (2, 0) and Rz
// rows (0, 1), each as (c r_a + s r_b, c r_b - s r_a).
template <class Matrix>
Matrix& preRotate(Matrix& m, int a, int b, float angle) {
  const SinCos sc = sinCos(angle);
  // Combines columns 0 to 2 only. On a BtCoordSystem this equals the full product as long as rows
  // 0 to 2 have 0 in the fourth column, as in an affine matrix.
  rotateRows(m, a, b, sc.c, sc.s, 3);
  return m;
}

// Post-rotation about one axis: Rx couples columns (1, 2), Ry (2, 0), Rz (0, 1).
template <class Matrix>
Matrix& postRotate(Matrix& m, int a, int b, float angle, int rows) {
  const SinCos sc = sinCos(angle);
  // For a 4x4 the caller passes 4 rows, so the translation is rotated along with the axes; a 3x3
  // passes 3.
  rotateColumns(m, a, b, sc.c, sc.s, rows);
  return m;
}

}  // namespace

BtCoordSystem& BtPreTranslateX(BtCoordSystem& m, float t) { return BtPreTranslate(m, t, 0.0f, 0.0f); }
BtCoordSystem& BtPreTranslateY(BtCoordSystem& m, float t) { return BtPreTranslate(m, 0.0f, t, 0.0f); }
BtCoordSystem& BtPreTranslateZ(BtCoordSystem& m, float t) { return BtPreTranslate(m, 0.0f, 0.0f, t); }

BtCoordSystem& BtPreTranslate(BtCoordSystem& m, float x, float y, float z) {
  // The offset is measured along the matrix's own axes, since it is added as a mix of rows 0 to 2.
  // If m is a quarter turn about Z, offset (1, 0, 0) moves the translation by (0, 1, 0).
  for (int k = 0; k < 4; ++k) m(3, k) += x * m(0, k) + y * m(1, k) + z * m(2, k);
  return m;
}

BtCoordSystem& BtPreTranslate(BtCoordSystem& m, const BtPoint& t) { return BtPreTranslate(m, t.x, t.y, t.z); }

// Scales rows 0 to 2 and leaves the translation row alone, because the scale acts before the rest
// of m.
BtCoordSystem& BtPreScale(BtCoordSystem& m, float sx, float sy, float sz) {
  const float s[3] = {sx, sy, sz};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 4; ++k) m(r, k) *= s[r];
  }
  return m;
}

BtCoordSystem& BtPreScale(BtCoordSystem& m, const BtPoint& s) { return BtPreScale(m, s.x, s.y, s.z); }

BtCoordSystem& BtPreRotateX(BtCoordSystem& m, float a) { return preRotate(m, 1, 2, a); }
// The pair is (2, 0), not (0, 2): swapping it would turn the other way.
BtCoordSystem& BtPreRotateY(BtCoordSystem& m, float a) { return preRotate(m, 2, 0, a); }
BtCoordSystem& BtPreRotateZ(BtCoordSystem& m, float a) { return preRotate(m, 0, 1, a); }

BtCoordSystem& BtPreRotate(BtCoordSystem& m, const BtPoint& axis, float a) {
  const BtRotMatrix r = BtRotationAboutAxis(axis, a);
  // Each new row mixes all three old rows, so they have to be kept until the last one is written.
  const BtCoordSystem old = m;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 4; ++k) m(i, k) = r(i, 0) * old(0, k) + r(i, 1) * old(1, k) + r(i, 2) * old(2, k);
  }
  return m;
}

// The translation stays unchanged, as a rotation that acts first turns about the local origin.
BtCoordSystem& BtPreMultiplyRotation(BtCoordSystem& m, const BtRotMatrix& r) {
  BtSetRotation(m, r * BtGetRotation(m));
  return m;
}

BtCoordSystem& BtPostTranslateX(BtCoordSystem& m, float t) { return BtPostTranslate(m, BtPoint(t, 0.0f, 0.0f)); }
BtCoordSystem& BtPostTranslateY(BtCoordSystem& m, float t) { return BtPostTranslate(m, BtPoint(0.0f, t, 0.0f)); }
BtCoordSystem& BtPostTranslateZ(BtCoordSystem& m, float t) { return BtPostTranslate(m, BtPoint(0.0f, 0.0f, t)); }

BtCoordSystem& BtPostTranslate(BtCoordSystem& m, const BtPoint& p) {
  for (int i = 0; i < 4; ++i) {
    // In an affine matrix w is 0 for rows 0 to 2 and 1 for row 3, so p is simply added to the
    // translation. Using w keeps the product right for projective matrices as well.
    const float w = m(i, 3);
    m(i, 0) += p.x * w;
    m(i, 1) += p.y * w;
    m(i, 2) += p.z * w;
  }
  return m;
}

// Unlike BtPreScale this also scales the translation: (1, 2, 3) with s = (2, 2, 2) becomes (2, 4,
// 6).
BtCoordSystem& BtPostScale(BtCoordSystem& m, const BtPoint& s) {
  for (int i = 0; i < 4; ++i) {
    m(i, 0) *= s.x;
    m(i, 1) *= s.y;
    m(i, 2) *= s.z;
  }
  return m;
}

BtCoordSystem& BtPostRotateX(BtCoordSystem& m, float a) { return postRotate(m, 1, 2, a, 4); }
BtCoordSystem& BtPostRotateY(BtCoordSystem& m, float a) { return postRotate(m, 2, 0, a, 4); }
BtCoordSystem& BtPostRotateZ(BtCoordSystem& m, float a) { return postRotate(m, 0, 1, a, 4); }

BtCoordSystem& BtPostRotate(BtCoordSystem& m, const BtPoint& axis, float a) {
  return BtPostMultiplyRotation(m, BtRotationAboutAxis(axis, a));
}

BtCoordSystem& BtPostMultiplyRotation(BtCoordSystem& m, const BtRotMatrix& r) {
  for (int i = 0; i < 4; ++i) {
    // Every row, translation included, is treated as a row vector and turned by r.
    const BtPoint rowPart = r.multiplyRowVector(BtPoint(m(i, 0), m(i, 1), m(i, 2)));
    m(i, 0) = rowPart.x;
    m(i, 1) = rowPart.y;
    m(i, 2) = rowPart.z;
  }
  return m;
}

BtCoordSystem& BtPostMultiplyAffine(BtCoordSystem& m, const BtCoordSystem& n) {
  // Taken as a copy before m changes, so n may be the same matrix as m. The translation of n is
  // likewise read before that of m is stored.
  const BtRotMatrix nRotation = BtGetRotation(n);
  BtSetRotation(m, BtGetRotation(m) * nRotation);
  BtSetTranslation(m, nRotation.multiplyRowVector(BtGetTranslation(m)) + BtGetTranslation(n));
  return m;
}

// Builds T(-p) * M * T(p): the pivot moves to the origin, m acts, and the pivot moves back. With m
// a half turn about Z and p = (1, 0, 0), the point (2, 0, 0) goes through (1, 0, 0) and (-1, 0, 0)
// to (0, 0, 0).
BtCoordSystem& BtTransformAboutPivot(BtCoordSystem& m, const BtPoint& p) {
  BtPreTranslate(m, -p);
  return BtPostTranslate(m, p);
}

BtRotMatrix& BtPreRotateX(BtRotMatrix& m, float a) { return preRotate(m, 1, 2, a); }
BtRotMatrix& BtPreRotateY(BtRotMatrix& m, float a) { return preRotate(m, 2, 0, a); }
BtRotMatrix& BtPreRotateZ(BtRotMatrix& m, float a) { return preRotate(m, 0, 1, a); }
BtRotMatrix& BtPostRotateX(BtRotMatrix& m, float a) { return postRotate(m, 1, 2, a, 3); }
BtRotMatrix& BtPostRotateY(BtRotMatrix& m, float a) { return postRotate(m, 2, 0, a, 3); }
BtRotMatrix& BtPostRotateZ(BtRotMatrix& m, float a) { return postRotate(m, 0, 1, a, 3); }
