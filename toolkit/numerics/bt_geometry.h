// Single-precision geometry values: BtPoint, BtHomPoint, BtRotMatrix and
// BtCoordSystem, with their arithmetic, inverses, tests, transform builders,
// printing and the identity globals.
//
// Conventions (every operation here and in bt_rotation.h follows them)
//   - Points are row vectors: p is transformed as p' = p M, and through a
//     BtCoordSystem as (x, y, z, 1) M. In a product A * B, A acts first:
//     p (A B) = (p A) B.
//   - Elementary transforms (c = cos a, s = sin a, a in radians, positive
//     angles turn right-handed):
//       Rx(a) rows (1, 0, 0), (0, c, s), (0, -s, c)
//       Ry(a) rows (c, 0, -s), (0, 1, 0), (s, 0, c)
//       Rz(a) rows (c, s, 0), (-s, c, 0), (0, 0, 1)
//       R(axis, a), axis (x, y, z) taken as given (not normalised), q = 1 - c:
//         rows (xxq + c, xyq + zs, xzq - ys), (xyq - zs, yyq + c, yzq + xs),
//              (xzq + ys, yzq - xs, zzq + c)
//       T(t): identity with row 3 = (tx, ty, tz, 1); S(s): diag(sx, sy, sz, 1)
//     These are the transposes of the column-vector textbook matrices, so
//     (1, 0, 0) Rz(a) = (cos a, sin a, 0).
//   - Products, sums and differences return new values; compound assignments,
//     the in-place transpose/invert/adjugate, the setters and all builders
//     change their first operand.
//
// Layout
//   BtPoint        three floats x, y, z.
//   BtHomPoint     four floats x, y, z, w.
//   BtRotMatrix    nine floats row-major: element (r, c) is element 3r + c.
//                  Used for rotations but general (orthonormality is not
//                  enforced).
//   BtCoordSystem  sixteen floats row-major: element (r, c) is element 4r + c.
//                  The linear part is the upper-left 3x3 (elements 0-2, 4-6,
//                  8-10), the translation is row 3 (elements 12-14); for an
//                  affine transform elements 3, 7, 11 are 0 and 15 is 1.
// All four are trivially copyable (safe in a BtDArray) and have no virtual
// functions. Default construction gives the zero point and identity matrices.
//
// Nothing here allocates or reports errors. Inverses of singular matrices
// divide by a zero determinant (IEEE infinities or NaN); callers pass
// invertible matrices.
#ifndef NADLET_TOOLKIT_NUMERICS_BT_GEOMETRY_H
#define NADLET_TOOLKIT_NUMERICS_BT_GEOMETRY_H

#include <iosfwd>

// ---------------------------------------------------------------------------
// BtPoint: a point or vector of three floats.
struct BtPoint {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  constexpr BtPoint() = default;
  constexpr BtPoint(float px, float py, float pz) : x(px), y(py), z(pz) {}

  // Component i (0 x, 1 y, 2 z); i must be 0, 1 or 2.
  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr BtPoint operator+(const BtPoint& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr BtPoint operator-(const BtPoint& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr BtPoint operator-() const { return {-x, -y, -z}; }
  constexpr BtPoint operator*(float f) const { return {x * f, y * f, z * f}; }
  constexpr BtPoint operator/(float f) const { return {x / f, y / f, z / f}; }
  constexpr BtPoint& operator+=(const BtPoint& o) { x += o.x; y += o.y; z += o.z; return *this; }
  constexpr BtPoint& operator-=(const BtPoint& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  constexpr BtPoint& operator*=(float f) { x *= f; y *= f; z *= f; return *this; }
  // Exact component-wise equality (a NaN never equals).
  constexpr bool operator==(const BtPoint& o) const { return x == o.x && y == o.y && z == o.z; }
  constexpr bool operator!=(const BtPoint& o) const { return !(*this == o); }
};

constexpr BtPoint operator*(float f, const BtPoint& p) { return p * f; }

// Dot product.
constexpr float BtDot(const BtPoint& a, const BtPoint& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Euclidean length of three floats.
float BtLength(float x, float y, float z);
float BtLength(const BtPoint& p);

// ---------------------------------------------------------------------------
// BtHomPoint: a homogeneous point, operand and result of the 4x4 row and
// column products.
struct BtHomPoint {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  constexpr BtHomPoint() = default;
  constexpr BtHomPoint(float px, float py, float pz, float pw) : x(px), y(py), z(pz), w(pw) {}
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
};

// ---------------------------------------------------------------------------
// BtRotMatrix: a 3x3 float matrix, nine floats row by row.
class BtRotMatrix {
 public:
  // The identity.
  constexpr BtRotMatrix() : BtRotMatrix(1.0f) {}
  // Scaled identity: the diagonal holds `diagonal`, the other six elements 0.
  constexpr explicit BtRotMatrix(float diagonal)
      : m_{diagonal, 0.0f, 0.0f, 0.0f, diagonal, 0.0f, 0.0f, 0.0f, diagonal} {}
  // Nine elements row by row.
  constexpr BtRotMatrix(float m00, float m01, float m02, float m10, float m11, float m12,
                        float m20, float m21, float m22)
      : m_{m00, m01, m02, m10, m11, m12, m20, m21, m22} {}
  // Three rows.
  static BtRotMatrix fromRows(const BtPoint& r0, const BtPoint& r1, const BtPoint& r2);

  constexpr BtRotMatrix(const BtRotMatrix&) = default;
  constexpr BtRotMatrix& operator=(const BtRotMatrix&) = default;
  // Scaled identity; returns the matrix.
  BtRotMatrix& operator=(float diagonal);

  // Element i = 3r + c, and element (r, c). No bounds check.
  constexpr float& operator[](int i) { return m_[i]; }
  constexpr float operator[](int i) const { return m_[i]; }
  constexpr float& operator()(int r, int c) { return m_[3 * r + c]; }
  constexpr float operator()(int r, int c) const { return m_[3 * r + c]; }
  float* data() { return m_; }
  const float* data() const { return m_; }
  BtPoint row(int r) const { return {m_[3 * r], m_[3 * r + 1], m_[3 * r + 2]}; }
  BtPoint column(int c) const { return {m_[c], m_[3 + c], m_[6 + c]}; }
  void setRow(int r, const BtPoint& v);

  // Sets the three diagonal elements, keeps the others.
  void setDiagonal(float value);

  // Matrix product: result[i][j] = sum over k of a[i][k] b[k][j], the sum
  // starting at 0 and adding k = 0, 1, 2 in order. Inline and unrolled: the
  // calibration's inner loops use it.
  constexpr BtRotMatrix operator*(const BtRotMatrix& b) const {
    BtRotMatrix r(0.0f);
    for (int i = 0; i < 3; ++i) {
      const float a0 = m_[3 * i], a1 = m_[3 * i + 1], a2 = m_[3 * i + 2];
      r.m_[3 * i] = 0.0f + a0 * b.m_[0] + a1 * b.m_[3] + a2 * b.m_[6];
      r.m_[3 * i + 1] = 0.0f + a0 * b.m_[1] + a1 * b.m_[4] + a2 * b.m_[7];
      r.m_[3 * i + 2] = 0.0f + a0 * b.m_[2] + a1 * b.m_[5] + a2 * b.m_[8];
    }
    return r;
  }
  // v M (v a row vector): result_j = sum over i of v_i M[i][j].
  constexpr BtPoint multiplyRowVector(const BtPoint& v) const {
    return {v.x * m_[0] + v.y * m_[3] + v.z * m_[6], v.x * m_[1] + v.y * m_[4] + v.z * m_[7],
            v.x * m_[2] + v.y * m_[5] + v.z * m_[8]};
  }
  // M v (v a column vector): result_i = sum over j of M[i][j] v_j.
  constexpr BtPoint multiplyColumnVector(const BtPoint& v) const {
    return {m_[0] * v.x + m_[1] * v.y + m_[2] * v.z, m_[3] * v.x + m_[4] * v.y + m_[5] * v.z,
            m_[6] * v.x + m_[7] * v.y + m_[8] * v.z};
  }

  // Element-wise with a scalar.
  BtRotMatrix operator*(float f) const;
  BtRotMatrix& operator*=(float f);
  BtRotMatrix operator+(float f) const;
  BtRotMatrix operator-(float f) const;
  // Element-wise with a matrix.
  BtRotMatrix operator+(const BtRotMatrix& b) const;
  BtRotMatrix operator-(const BtRotMatrix& b) const;
  BtRotMatrix& operator+=(const BtRotMatrix& b);

  BtRotMatrix transposed() const;
  BtRotMatrix& transpose();  // in place

  // M00 (M11 M22 - M12 M21) + M01 (M12 M20 - M22 M10) + M02 (M21 M10 - M11 M20).
  float determinant() const;
  // Row i of the inverse is (c(i+1) x c(i+2)) / determinant, c the columns.
  BtRotMatrix inverse() const;

  // Exact element-wise equality; a NaN on either side makes them unequal.
  bool operator==(const BtRotMatrix& b) const;
  bool operator!=(const BtRotMatrix& b) const { return !(*this == b); }
  // True unless some element pair differs by more than 0.0001. A NaN
  // difference is not "more", so it counts as equal: never use this to test
  // convergence.
  bool equals(const BtRotMatrix& b) const;
  // True when no element is NaN (infinities pass).
  bool isValid() const;
  // row 2 . (row 0 x row 1) > 0.
  bool isRightHanded() const;

  // With L = |v| and u = v / L: row += (L - 1) (row . u) u, which stretches
  // the row's component along v by L. v must not be zero.
  void scaleRowAlong(int row, const BtPoint& v);
  // scaleRowAlong on rows 0, 1, 2: M := M (I + (L - 1) u u^T).
  void scaleAlong(const BtPoint& v);

  // Euler angles by axis for the axis triple (bt_rotation.h).
  void toEulerAngles(float out[3], const int axes[3]) const;

  // "[", each element in a field of width 14 (as a double, the stream's other
  // format settings) followed by two blanks, "]"; flushes.
  void printRow(std::ostream& os, int row) const;
  // "[\n", the rows separated by "\n ", "\n]"; flushes.
  void print(std::ostream& os) const;

 private:
  float m_[9];
};

// "[\n", per row "  [ " + each element and one blank + "]\n", then "\n]".
// No width, no flush.
std::ostream& operator<<(std::ostream& os, const BtRotMatrix& m);

// dst = transpose of src; dst may be src.
void BtTranspose(BtRotMatrix& dst, const BtRotMatrix& src);

// Each row has length L with |L - 1| < 0.0001 (lengths in double).
bool BtHasUnitRows(const BtRotMatrix& m);
// After dividing each row by its length, |r0.r1|, |r0.r2|, |r1.r2| are each at
// most 0.0001. A zero row is not orthogonal to anything: false.
bool BtHasOrthogonalRows(const BtRotMatrix& m);
// Inverse of a matrix with orthogonal rows of non-zero lengths L0, L1, L2:
// rows normalised, transposed, column j times 1 / Lj. dst may be src.
void BtInvertScaledRotation(BtRotMatrix& dst, const BtRotMatrix& src);
void BtInvertScaledRotation(BtRotMatrix& m);

// ---------------------------------------------------------------------------
// BtCoordSystem: a 4x4 float transform, sixteen floats row by row.
class BtCoordSystem {
 public:
  // The identity.
  constexpr BtCoordSystem() : BtCoordSystem(1.0f) {}
  // Scaled identity: the diagonal holds `diagonal`, the other twelve are 0.
  constexpr explicit BtCoordSystem(float diagonal)
      : m_{diagonal, 0.0f, 0.0f, 0.0f, 0.0f, diagonal, 0.0f, 0.0f,
           0.0f, 0.0f, diagonal, 0.0f, 0.0f, 0.0f, 0.0f, diagonal} {}
  // Rotation part from r, translation from t, elements 3, 7, 11 = 0, 15 = 1.
  BtCoordSystem(const BtRotMatrix& r, const BtPoint& t);
  // Sixteen elements row by row.
  static BtCoordSystem fromElements(const float elements[16]);

  constexpr BtCoordSystem(const BtCoordSystem&) = default;
  constexpr BtCoordSystem& operator=(const BtCoordSystem&) = default;
  // Scaled identity; returns the matrix.
  BtCoordSystem& operator=(float diagonal);

  // Element i = 4r + c, and element (r, c). No bounds check.
  constexpr float& operator[](int i) { return m_[i]; }
  constexpr float operator[](int i) const { return m_[i]; }
  constexpr float& operator()(int r, int c) { return m_[4 * r + c]; }
  constexpr float operator()(int r, int c) const { return m_[4 * r + c]; }
  float* data() { return m_; }
  const float* data() const { return m_; }

  // Sets the four diagonal elements, keeps the others.
  void setDiagonal(float value);
  // The upper-left 3x3 copied out / overwritten (the other seven kept).
  void getRotation(BtRotMatrix& out) const;
  void setRotation(const BtRotMatrix& r);
  // Elements 12-14 copied out / overwritten (the others kept).
  void getTranslation(BtPoint& out) const;
  void setTranslation(const BtPoint& t);

  // 4x4 product: result[i][j] = sum over k of a[i][k] b[k][j].
  BtCoordSystem operator*(const BtCoordSystem& b) const;
  // v M (row vector) and M v (column vector).
  BtHomPoint multiplyRowVector(const BtHomPoint& v) const;
  BtHomPoint multiplyColumnVector(const BtHomPoint& v) const;
  // h = (x, y, z, 1) M; (h0, h1, h2) / h3.
  BtPoint transformPoint(const BtPoint& p) const;
  // h = M (x, y, z, 1) as a column; (h0, h1, h2) / h3.
  BtPoint transformPointColumn(const BtPoint& p) const;

  // f added to all sixteen elements / all sixteen multiplied in place.
  BtCoordSystem operator+(float f) const;
  BtCoordSystem& operator*=(float f);
  BtCoordSystem operator+(const BtCoordSystem& b) const;
  BtCoordSystem operator-(const BtCoordSystem& b) const;

  BtCoordSystem transposed() const;
  BtCoordSystem& transpose();  // in place

  // Cofactor expansion along the first row (recursive over index lists).
  float determinant() const;
  // Determinant of the 3x3 left after removing row i and column j.
  float minor(int i, int j) const;
  // (-1)^(i+j) minor(i, j).
  float cofactor(int i, int j) const;
  // Closed-form general inverse (2x2 minors of rows 0-1 and 2-3); no test of
  // the determinant.
  BtCoordSystem inverse() const;
  // In place: inverse by cofactors (adjugate / determinant).
  BtCoordSystem& invert();
  // In place: the adjugate (transposed cofactor matrix), no division.
  BtCoordSystem& adjugate();

  bool operator==(const BtCoordSystem& b) const;  // exact; NaN never equal
  bool operator!=(const BtCoordSystem& b) const { return !(*this == b); }
  bool equals(const BtCoordSystem& b) const;      // tolerance 0.0001, as BtRotMatrix
  bool isValid() const;                           // no NaN element

  // Euler angles by axis of the rotation part (bt_rotation.h).
  void toEulerAngles(float out[3], const int axes[3]) const;

  void printRow(std::ostream& os, int row) const;  // as BtRotMatrix::printRow
  void print(std::ostream& os) const;              // as BtRotMatrix::print

 private:
  float m_[16];
};

std::ostream& operator<<(std::ostream& os, const BtCoordSystem& m);  // as for BtRotMatrix

// The identities, constant-initialised (usable from other globals' constructors).
inline constexpr BtRotMatrix BtFloatIdentity3{1.0f};
inline constexpr BtCoordSystem BtFloatIdentity4{1.0f};

// Free forms of the accessors. The destination comes first where there is one.
BtRotMatrix BtGetRotation(const BtCoordSystem& m);
void BtGetRotation(BtRotMatrix& dst, const BtCoordSystem& m);
void BtSetRotation(BtCoordSystem& m, const BtRotMatrix& r);
BtPoint BtGetTranslation(const BtCoordSystem& m);
void BtGetTranslation(BtPoint& dst, const BtCoordSystem& m);
void BtSetTranslation(BtCoordSystem& m, const BtPoint& t);

// Shape tests. Element 15 exactly 1 and elements 3, 7, 11 exactly 0 (no
// tolerance) for both; BtIsAffine also needs isValid, BtIsRigid rows 0-2 of
// unit length (|L - 1| < 0.0001, in double).
bool BtIsAffine(const BtCoordSystem& m);
bool BtIsRigid(const BtCoordSystem& m);
// BtHasOrthogonalRows on the first three elements of rows 0-2.
bool BtHasOrthogonalRows(const BtCoordSystem& m);

// Inverses of special shapes; dst may be src.
// Rigid src (orthonormal R, translation t): rotation R^T, translation -t R^T.
void BtInvertRigid(BtCoordSystem& dst, const BtCoordSystem& src);
void BtInvertRigid(BtCoordSystem& m);
// Rotation rows orthogonal with non-zero lengths L0, L1, L2.
void BtInvertScaledRigid(BtCoordSystem& dst, const BtCoordSystem& src);
void BtInvertScaledRigid(BtCoordSystem& m);
// Any affine src: A' = inverse of the rotation part, translation -(t A').
void BtInvertAffine(BtCoordSystem& dst, const BtCoordSystem& src);

// ---------------------------------------------------------------------------
// Transform builders. Each changes M in place and returns it. "Pre" composes
// the new transform X before M (M := X * M: X acts in M's own frame), "post"
// after it (M := M * X).

// M := T * M: row 3 += t row 0 (1, 2; x, y, z); all four columns.
BtCoordSystem& BtPreTranslateX(BtCoordSystem& m, float t);
BtCoordSystem& BtPreTranslateY(BtCoordSystem& m, float t);
BtCoordSystem& BtPreTranslateZ(BtCoordSystem& m, float t);
BtCoordSystem& BtPreTranslate(BtCoordSystem& m, float x, float y, float z);
BtCoordSystem& BtPreTranslate(BtCoordSystem& m, const BtPoint& t);
// M := S * M: rows 0, 1, 2 (all four columns) times sx, sy, sz.
BtCoordSystem& BtPreScale(BtCoordSystem& m, float sx, float sy, float sz);
BtCoordSystem& BtPreScale(BtCoordSystem& m, const BtPoint& s);
// M := Rx(a) * M (Ry, Rz) on columns 0-2 only; column 3 is left as it is.
BtCoordSystem& BtPreRotateX(BtCoordSystem& m, float a);
BtCoordSystem& BtPreRotateY(BtCoordSystem& m, float a);
BtCoordSystem& BtPreRotateZ(BtCoordSystem& m, float a);
// M := R(axis, a) * M on rows 0-2, all four columns.
BtCoordSystem& BtPreRotate(BtCoordSystem& m, const BtPoint& axis, float a);
// M := R * M on the rotation part (rows 0-2, columns 0-2).
BtCoordSystem& BtPreMultiplyRotation(BtCoordSystem& m, const BtRotMatrix& r);

// M := M * T: column 0 (1, 2) += t column 3; all four rows.
BtCoordSystem& BtPostTranslateX(BtCoordSystem& m, float t);
BtCoordSystem& BtPostTranslateY(BtCoordSystem& m, float t);
BtCoordSystem& BtPostTranslateZ(BtCoordSystem& m, float t);
// M := M * T(p): M[i][0..2] += p M[i][3] for every row.
BtCoordSystem& BtPostTranslate(BtCoordSystem& m, const BtPoint& p);
// M := M * S(s): columns 0, 1, 2 times sx, sy, sz.
BtCoordSystem& BtPostScale(BtCoordSystem& m, const BtPoint& s);
// M := M * Rx(a) (Ry, Rz): column updates over all four rows.
BtCoordSystem& BtPostRotateX(BtCoordSystem& m, float a);
BtCoordSystem& BtPostRotateY(BtCoordSystem& m, float a);
BtCoordSystem& BtPostRotateZ(BtCoordSystem& m, float a);
// M := M * R(axis, a) on columns 0-2.
BtCoordSystem& BtPostRotate(BtCoordSystem& m, const BtPoint& axis, float a);
// M := M * R on columns 0-2.
BtCoordSystem& BtPostMultiplyRotation(BtCoordSystem& m, const BtRotMatrix& r);
// M := M * N for affine M and N: rotation part = M's times N's; row 3 =
// M's translation times N's rotation part + N's translation; column 3 kept.
BtCoordSystem& BtPostMultiplyAffine(BtCoordSystem& m, const BtCoordSystem& n);
// M := T(-p) * M * T(p).
BtCoordSystem& BtTransformAboutPivot(BtCoordSystem& m, const BtPoint& p);

// The same row (pre) and column (post) rotations on a 3x3.
BtRotMatrix& BtPreRotateX(BtRotMatrix& m, float a);
BtRotMatrix& BtPreRotateY(BtRotMatrix& m, float a);
BtRotMatrix& BtPreRotateZ(BtRotMatrix& m, float a);
BtRotMatrix& BtPostRotateX(BtRotMatrix& m, float a);
BtRotMatrix& BtPostRotateY(BtRotMatrix& m, float a);
BtRotMatrix& BtPostRotateZ(BtRotMatrix& m, float a);

// The elementary matrices of the conventions above.
BtRotMatrix BtRotationX(float a);
BtRotMatrix BtRotationY(float a);
BtRotMatrix BtRotationZ(float a);
// R(axis, a) with the axis taken as given (not normalised).
BtRotMatrix BtRotationAboutAxis(const BtPoint& axis, float a);

#endif  // NADLET_TOOLKIT_NUMERICS_BT_GEOMETRY_H
