/*
 * Decomposes float matrices as U S V^T and builds rank, pseudo-inverse and least-squares solving
 * on the result; separate helpers handle 3-D lines and 2-D overlap tests. computeSvd checks the
 * input, settles the simple cases, and hands the rest to BidiagonalSvd, transposing first when
 * there are fewer rows than columns. That class reduces the matrix to two diagonals, builds U and
 * V from the stored reflections, then iterates until the second diagonal vanishes, in exactly that
 * order. Results travel in a BtSvd, and failed numeric work is generally marked with NaN so that
 * it cannot pass for an answer.
 */
#include "toolkit/numerics/bt_svd.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Negligibility of the bidiagonal's elements: 2^-23 and 2^-126.
constexpr float kEps = 1.1920929e-7f;
constexpr float kTiny = 1.1754944e-38f;
// Element-wise distance below which a matrix counts as the identity.
constexpr float kIdentityTolerance = 1e-6f;
// Passes of the QR loop allowed per singular value. Finite input converges in
// a few passes per value; the bound only stops runaway input.
constexpr int kPassesPerValue = 100;
// Singular values at or below this are dropped by the least-squares solver.
constexpr double kSolverCutoff = 0.0001;

// Divides instead of multiplying, because the 64-bit product could wrap. For 65536 x 65536,
// INT_MAX / 65536 is 32767, so the size is refused. The zero test also keeps the division valid.
bool fitsInt(std::uint64_t rows, std::uint64_t cols) {
  if (rows == 0 || cols == 0) return true;
  return rows <= static_cast<std::uint64_t>(INT_MAX) / cols;
}

void fillSingularValues(BtDArray<float>& s, int count, float value) {
  s.clear();
  if (count > 0) s.initSize(count, value);
}

}  // namespace

// ---------------------------------------------------------------------------
// BtFloatMatrix

BtFloatMatrix::BtFloatMatrix(std::uint64_t rows, std::uint64_t cols) { resize(rows, cols); }

// The old elements are dropped before the size check, so a refused size leaves an empty 0 x 0
// matrix, not the former contents.
bool BtFloatMatrix::resize(std::uint64_t rows, std::uint64_t cols) {
  elements_.clear();
  if (!fitsInt(rows, cols)) {
    rows_ = cols_ = 0;
    return false;
  }
  rows_ = rows;
  cols_ = cols;
  elements_.setSize(static_cast<int>(rows * cols));
  return true;
}

// Changes the element count alone; rows_ and cols_ stay as they were. computeSvd therefore
// compares the count with rows times columns before it trusts the shape.
void BtFloatMatrix::resizeStorage(int count) {
  if (count <= 0) {
    elements_.clear();
    return;
  }
  elements_.setSize(count);
}

bool BtFloatMatrix::resizeStorageU(unsigned count) {
  // A larger count would turn negative in the cast to int.
  if (count > static_cast<unsigned>(INT_MAX)) {
    elements_.clear();
    return false;
  }
  resizeStorage(static_cast<int>(count));
  return true;
}

void BtFloatMatrix::fill(float value) {
  for (float& e : elements_) e = value;
}

bool BtFloatMatrix::operator==(const BtFloatMatrix& other) const {
  // The shape is compared as well, so a 2 x 3 and a 3 x 2 matrix with equal elements differ.
  return rows_ == other.rows_ && cols_ == other.cols_ && elements_ == other.elements_;
}

bool BtFloatMatrix::isFinite() const {
  for (float e : elements_) {
    if (!std::isfinite(e)) return false;
  }
  return true;
}

float BtFloatVectorView::dot(const BtFloatVectorView& other) const {
  float sum = 0.0f;
  // The length comes from this view alone, so the other view must offer at least as many elements
  // from its own begin.
  for (int i = begin, j = other.begin; i < end; ++i, ++j) sum += (*this)[i] * other[j];
  return sum;
}

// ---------------------------------------------------------------------------
// Singular value decomposition

namespace {

BtFloatMatrix transposeOf(const BtFloatMatrix& a) {
  BtFloatMatrix t(a.cols(), a.rows());
  for (std::uint64_t r = 0; r < a.rows(); ++r) {
    for (std::uint64_t c = 0; c < a.cols(); ++c) t(c, r) = a(r, c);
  }
  return t;
}

bool isNearIdentity(const BtFloatMatrix& a) {
  for (std::uint64_t r = 0; r < a.rows(); ++r) {
    for (std::uint64_t c = 0; c < a.cols(); ++c) {
      const float expected = (r == c) ? 1.0f : 0.0f;
      // The negated comparison makes NaN fail the test. A rectangular matrix can pass too, with
      // ones on its leading diagonal.
      if (!(std::fabs(a(r, c) - expected) <= kIdentityTolerance)) return false;
    }
  }
  return true;
}

// Writes only the diagonal, so it depends on resize for the zeros elsewhere.
void setIdentity(BtFloatMatrix& matrix, std::uint64_t rows, std::uint64_t cols) {
  matrix.resize(rows, cols);
  for (std::uint64_t i = 0; i < rows && i < cols; ++i) matrix(i, i) = 1.0f;
}

// The shortcut for a thin decomposition of a matrix within 1e-6 of the
// identity: nothing is iterated.
void identityShortcut(BtSvd& out, const BtFloatMatrix& a) {
  const int m = out.m;
  const int n = out.n;
  fillSingularValues(out.s, n, 1.0f);
  setIdentity(out.V, n, n);
  if (m >= n) {
    // With unit singular values and V the identity, taking a itself as U reproduces a exactly. The
    // columns of U are then orthonormal only to about the identity tolerance.
    out.U = a;
    return;
  }
  setIdentity(out.U, m, out.nu);
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < n; ++c) out.V(r, c) = a(r, c);
  }
}

// Everything NaN: what a caller sees of a decomposition that could not be made.
void markFailed(BtSvd& out, bool wantU, bool wantV) {
  // The sizes match those of a successful run, so code that indexes the result stays in range and
  // reads NaN.
  fillSingularValues(out.s, std::min(out.m + 1, out.n), kNaN);
  if (wantU) {
    out.U.resize(out.m, out.nu);
    out.U.fill(kNaN);
  }
  if (wantV) {
    out.V.resize(out.n, out.n);
    out.V.fill(kNaN);
  }
}

// Plane rotation of columns a and b of `matrix` over `rows` rows:
// (a, b) := (c a + s b, -s a + c b).
void rotateColumns(BtFloatMatrix& matrix, int rows, int a, int b, float c, float s) {
  for (int i = 0; i < rows; ++i) {
    // The new column a waits in t because the old value is still needed for column b.
    const float t = c * matrix(i, a) + s * matrix(i, b);
    matrix(i, b) = -s * matrix(i, a) + c * matrix(i, b);
    matrix(i, a) = t;
  }
}

void swapColumns(BtFloatMatrix& matrix, int rows, int a, int b) {
  for (int i = 0; i < rows; ++i) std::swap(matrix(i, a), matrix(i, b));
}

// The decomposition proper for m >= n: Householder reduction to bidiagonal
// form, generation of U and V, then implicitly shifted QR on the bidiagonal.
// Returns false when the iteration bound is reached.
class BidiagonalSvd {
 public:
  // out must already carry m, n and nu, since they are copied into constants here. The matrix is
  // copied as well, because the reduction overwrites it.
  BidiagonalSvd(BtSvd& out, const BtFloatMatrix& a, bool wantU, bool wantV)
      : out_(out), a_(a), m_(out.m), n_(out.n), nu_(out.nu), wantU_(wantU), wantV_(wantV) {}

  bool run() {
    out_.s.clear();
    out_.s.setSize(std::min(m_ + 1, n_));
    if (wantU_) out_.U.resize(m_, nu_);
    if (wantV_) out_.V.resize(n_, n_);
    e_.setSize(n_);
    work_.setSize(m_);
    // nct_ counts the column reflections and nrt_ the row reflections. A 4 x 3 matrix needs 3 and
    // 1; a 3 x 3 matrix needs 2 and 1, because its last column has nothing below the diagonal.
    nct_ = std::min(m_ - 1, n_);
    nrt_ = std::max(0, std::min(n_ - 2, m_));

    reduceToBidiagonal();
    const int p = setUpBidiagonal();
    // U and V must be generated before iterate. Both generators read s or e to learn whether a
    // reflection was made, and iterate changes those values and rotates the finished columns.
    if (wantU_) generateU();
    if (wantV_) generateV();
    return iterate(p);
  }

 private:
  float& s(int i) { return out_.s[i]; }
  float& e(int i) { return e_[i]; }
  float& A(int r, int c) { return a_(r, c); }
  float& U(int r, int c) { return out_.U(r, c); }
  float& V(int r, int c) { return out_.V(r, c); }

  // Column slices over rows [begin, end).
  BtFloatVectorView columnOfA(int c, int begin) { return {&a_, c, begin, m_}; }
  BtFloatVectorView columnOfU(int c, int begin) { return {&out_.U, c, begin, m_}; }
  BtFloatVectorView columnOfV(int c, int begin) { return {&out_.V, c, begin, n_}; }

  void reduceToBidiagonal() {
    for (int k = 0; k < std::max(nct_, nrt_); ++k) {
      if (k < nct_) {
        // The k-th column's Householder transformation; s(k) its 2-norm.
        s(k) = 0.0f;
        // Accumulating with hypot avoids squaring large or tiny elements, which could overflow or
        // underflow.
        for (int i = k; i < m_; ++i) s(k) = std::hypot(s(k), A(i, k));
        if (s(k) != 0.0f) {
          // Giving s(k) the sign of the pivot makes the scaled pivot non-negative, so adding 1
          // cannot cancel and the later division by A(k, k) is by at least 1. Column (3, 4) gives
          // s = 5 and the vector (1.6, 0.8), and the stored diagonal becomes -5.
          if (A(k, k) < 0.0f) s(k) = -s(k);
          for (int i = k; i < m_; ++i) A(i, k) /= s(k);
          A(k, k) += 1.0f;
        }
        s(k) = -s(k);
      }
      for (int j = k + 1; j < n_; ++j) {
        if (k < nct_ && s(k) != 0.0f) {
          // Applies the reflection to a later column. With the vector (1.6, 0.8), column (1, 2)
          // has t = -2 and becomes (-2.2, 0.4), keeping its length.
          const float t = -columnOfA(k, k).dot(columnOfA(j, k)) / A(k, k);
          for (int i = k; i < m_; ++i) A(i, j) += t * A(i, k);
        }
        // The k-th row of A, for the row transformation below.
        e(j) = A(k, j);
      }
      if (wantU_ && k < nct_) {
        // The reflection vector is parked in column k of U until generateU needs it.
        for (int i = k; i < m_; ++i) U(i, k) = A(i, k);
      }
      // Must follow the loop over j, which has just filled e with the updated row k.
      if (k < nrt_) reduceRow(k);
    }
  }

  // The k-th row transformation; e(k) the 2-norm of the row beyond the diagonal.
  void reduceRow(int k) {
    e(k) = 0.0f;
    for (int i = k + 1; i < n_; ++i) e(k) = std::hypot(e(k), e(i));
    if (e(k) != 0.0f) {
      if (e(k + 1) < 0.0f) e(k) = -e(k);
      // Same scheme as for the columns: scale, add 1 to the leading element and negate the norm,
      // this time along the row held in e.
      for (int i = k + 1; i < n_; ++i) e(i) /= e(k);
      e(k + 1) += 1.0f;
    }
    e(k) = -e(k);
    if (k + 1 < m_ && e(k) != 0.0f) {
      // work_ collects A times the row vector, column by column, so the update below can subtract
      // a multiple of it from each column.
      for (int i = k + 1; i < m_; ++i) work_[i] = 0.0f;
      for (int j = k + 1; j < n_; ++j) {
        for (int i = k + 1; i < m_; ++i) work_[i] += e(j) * A(i, j);
      }
      for (int j = k + 1; j < n_; ++j) {
        const float t = -e(j) / e(k + 1);
        for (int i = k + 1; i < m_; ++i) A(i, j) += t * work_[i];
      }
    }
    if (wantV_) {
      // The vector is kept in column k of V, starting at row k + 1, for generateV.
      for (int i = k + 1; i < n_; ++i) V(i, k) = e(i);
    }
  }

  // The final bidiagonal of order p.
  int setUpBidiagonal() {
    const int p = std::min(n_, m_ + 1);
    // A square matrix has no reflection for its last column, so the last diagonal element is taken
    // straight from the reduced A. In the 3 x 3 case that is A(2, 2), and the last off-diagonal
    // element below is A(1, 2).
    if (nct_ < n_) s(nct_) = A(nct_, nct_);
    if (m_ < p) s(p - 1) = 0.0f;
    if (nrt_ + 1 < p) e(nrt_) = A(nrt_, p - 1);
    // Closes the off-diagonal: a QR step reads e(j + 1) up to p - 1. This needs p of at least 1,
    // which holds because computeSvd returns early for empty matrices.
    e(p - 1) = 0.0f;
    return p;
  }

  void generateU() {
    // Columns without a reflection start as unit vectors, and the reflections applied below turn
    // them into the rest of the orthonormal basis.
    for (int j = nct_; j < nu_; ++j) {
      for (int i = 0; i < m_; ++i) U(i, j) = 0.0f;
      U(j, j) = 1.0f;
    }
    // Runs backwards so that each reflection meets the columns to its right already built, and the
    // parked vectors to its left are not disturbed.
    for (int k = nct_ - 1; k >= 0; --k) {
      if (s(k) != 0.0f) {
        for (int j = k + 1; j < nu_; ++j) {
          const float t = -columnOfU(k, k).dot(columnOfU(j, k)) / U(k, k);
          for (int i = k; i < m_; ++i) U(i, j) += t * U(i, k);
        }
        // Turns the parked vector into the reflected unit vector. From (1.6, 0.8) it makes (-0.6,
        // -0.8), and times the stored -5 this gives back the column (3, 4).
        for (int i = k; i < m_; ++i) U(i, k) = -U(i, k);
        U(k, k) = 1.0f + U(k, k);
        for (int i = 0; i < k; ++i) U(i, k) = 0.0f;
      } else {
        for (int i = 0; i < m_; ++i) U(i, k) = 0.0f;
        U(k, k) = 1.0f;
      }
    }
  }

  void generateV() {
    for (int k = n_ - 1; k >= 0; --k) {
      if (k < nrt_ && e(k) != 0.0f) {
        for (int j = k + 1; j < n_; ++j) {
          const float t = -columnOfV(k, k + 1).dot(columnOfV(j, k + 1)) / V(k + 1, k);
          for (int i = k + 1; i < n_; ++i) V(i, j) += t * V(i, k);
        }
      }
      // A row reflection leaves coordinate k alone, so once its vector has been applied to the
      // later columns, column k is simply a unit vector.
      for (int i = 0; i < n_; ++i) V(i, k) = 0.0f;
      V(k, k) = 1.0f;
    }
  }

  // Whether e(k) is negligible beside its diagonal neighbours.
  bool negligibleE(int k) { return std::fabs(e(k)) <= kTiny + kEps * (std::fabs(s(k)) + std::fabs(s(k + 1))); }

  // Indices p and above are finished. Each pass looks at the block that ends at p - 1 and performs
  // one action; only convergence shortens the range.
  bool iterate(int p) {
    // Keeps the original last index, because converge sorts across all values and not just the
    // unfinished ones.
    const int pp = p - 1;
    const int maxPasses = kPassesPerValue * (p + 1);
    for (int pass = 0; p > 0; ++pass) {
      if (pass >= maxPasses) return false;
      // Find k: the largest index below p - 1 with e(k) negligible (-1: none).
      int k = p - 2;
      for (; k >= 0; --k) {
        if (negligibleE(k)) {
          e(k) = 0.0f;
          break;
        }
      }
      int kase;
      // Also reached when p is 1: k is then -1 and the scan above does nothing, so the last value
      // converges at once.
      if (k == p - 2) {
        kase = 4;  // s(p - 1) has converged
      } else {
        int ks = p - 1;
        for (; ks > k; --ks) {
          // The link at k has been set to zero already, so the first row of the block leaves out
          // its left neighbour.
          const float t = (ks != p ? std::fabs(e(ks)) : 0.0f) + (ks != k + 1 ? std::fabs(e(ks - 1)) : 0.0f);
          if (std::fabs(s(ks)) <= kTiny + kEps * t) {
            s(ks) = 0.0f;
            break;
          }
        }
        if (ks == k) {
          kase = 3;  // QR step
        } else if (ks == p - 1) {
          kase = 1;  // deflate a negligible s(p - 1)
        } else {
          kase = 2;  // split at a negligible s(ks)
          k = ks;
        }
      }
      // k now names the first row of the block to work on. With p = 3 and only e(0) negligible, k
      // goes from 0 to 1 and the QR step covers rows 1 and 2.
      ++k;
      switch (kase) {
        case 1:
          deflate(k, p);
          break;
        case 2:
          split(k, p);
          break;
        case 3:
          qrStep(k, p);
          break;
        default:
          converge(k, pp);
          --p;
          break;
      }
    }
    return true;
  }

  // With s(p - 1) at zero, column rotations from the bottom up push the leftover e(p - 2) out of
  // the block. Columns are combined, so only V has to follow.
  void deflate(int k, int p) {
    float f = e(p - 2);
    e(p - 2) = 0.0f;
    for (int j = p - 2; j >= k; --j) {
      const float t = std::hypot(s(j), f);
      const float cs = s(j) / t;
      const float sn = f / t;
      s(j) = t;
      if (j != k) {
        f = -sn * e(j - 1);
        e(j - 1) = cs * e(j - 1);
      }
      if (wantV_) rotateColumns(out_.V, n_, j, p - 1, cs, sn);
    }
  }

  // The row above the block has a zero diagonal. Row rotations against it, from the top down, move
  // its leftover e(k - 1) out past the end of the block, so only U has to follow.
  void split(int k, int p) {
    float f = e(k - 1);
    e(k - 1) = 0.0f;
    for (int j = k; j < p; ++j) {
      const float t = std::hypot(s(j), f);
      const float cs = s(j) / t;
      const float sn = f / t;
      s(j) = t;
      f = -sn * e(j);
      e(j) = cs * e(j);
      if (wantU_) rotateColumns(out_.U, m_, j, k - 1, cs, sn);
    }
  }

  void qrStep(int k, int p) {
    // The shift, from the trailing 2x2 scaled by the largest magnitude.
    const float scale = std::max({std::fabs(s(p - 1)), std::fabs(s(p - 2)), std::fabs(e(p - 2)),
                                  std::fabs(s(k)), std::fabs(e(k))});
    // Scaling keeps the squares and products of the shift within float range.
    const float sp = s(p - 1) / scale;
    const float spm1 = s(p - 2) / scale;
    const float epm1 = e(p - 2) / scale;
    const float sk = s(k) / scale;
    const float ek = e(k) / scale;
    const float b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) / 2.0f;
    const float c = (sp * epm1) * (sp * epm1);
    float shift = 0.0f;
    // With b and c both zero the quotient would be 0 / 0, so the shift stays 0.
    if (b != 0.0f || c != 0.0f) {
      shift = std::sqrt(b * b + c);
      // The root takes the sign of b, so that b + shift adds magnitudes instead of cancelling.
      if (b < 0.0f) shift = -shift;
      shift = c / (b + shift);
    }
    // f and g are the first column of the shifted product of the bidiagonal's transpose with
    // itself, formed without building that product. They decide the first rotation.
    float f = (sk + sp) * (sk - sp) + shift;
    float g = sk * ek;

    // Chase zeros.
    for (int j = k; j < p - 1; ++j) {
      float t = std::hypot(f, g);
      float cs = f / t;
      float sn = g / t;
      if (j != k) e(j - 1) = t;
      // This column rotation clears the element left over from the previous step but creates g
      // below the diagonal. The row rotation that follows clears that one and creates another, one
      // place further right, until it runs off the end.
      f = cs * s(j) + sn * e(j);
      e(j) = cs * e(j) - sn * s(j);
      g = sn * s(j + 1);
      s(j + 1) = cs * s(j + 1);
      if (wantV_) rotateColumns(out_.V, n_, j, j + 1, cs, sn);
      t = std::hypot(f, g);
      cs = f / t;
      sn = g / t;
      s(j) = t;
      f = cs * e(j) + sn * s(j + 1);
      s(j + 1) = -sn * e(j) + cs * s(j + 1);
      g = sn * e(j + 1);
      e(j + 1) = cs * e(j + 1);
      if (wantU_ && j < m_ - 1) rotateColumns(out_.U, m_, j, j + 1, cs, sn);
    }
    e(p - 2) = f;
  }

  // Makes s(k) non-negative and moves it down to its place in decreasing order.
  void converge(int k, int pp) {
    if (s(k) <= 0.0f) {
      // The sign moves into the matching column of V, which leaves U S V^T unchanged.
      s(k) = (s(k) < 0.0f) ? -s(k) : 0.0f;
      if (wantV_) {
        for (int i = 0; i < n_; ++i) V(i, k) = -V(i, k);
      }
    }
    for (; k < pp; ++k) {
      // The values after k were sorted when they converged, so one pass of neighbour swaps is
      // enough: 3 in front of 5, 2 becomes 5, 3, 2. The columns of U and V move with their value.
      if (s(k) >= s(k + 1)) break;
      std::swap(s(k), s(k + 1));
      if (wantV_ && k < n_ - 1) swapColumns(out_.V, n_, k, k + 1);
      if (wantU_ && k < m_ - 1) swapColumns(out_.U, m_, k, k + 1);
    }
  }

  BtSvd& out_;
  // Working copy; after the reduction it no longer holds the input.
  BtFloatMatrix a_;
  // First holds the row being reduced, then the off-diagonal of the bidiagonal.
  BtDArray<float> e_;
  BtDArray<float> work_;
  const int m_;
  const int n_;
  const int nu_;
  const bool wantU_;
  const bool wantV_;
  int nct_ = 0;
  int nrt_ = 0;
};

bool allFinite(const BtDArray<float>& values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

// Returns false for a shape that does not match its storage, for non-finite input and for failed
// iteration. In the first case out is left in its default state; in the other two, the requested
// parts are sized and filled with NaN.
bool computeSvd(BtSvd& out, const BtFloatMatrix& A, bool thin, bool wantU, bool wantV) {
  out = BtSvd();
  // The range tests come first, since the sizes are cast to int just below.
  if (A.rows() > static_cast<std::uint64_t>(INT_MAX) || A.cols() > static_cast<std::uint64_t>(INT_MAX) ||
      A.count() != static_cast<int>(A.rows() * A.cols())) {
    return false;
  }
  const int m = static_cast<int>(A.rows());
  const int n = static_cast<int>(A.cols());
  out.m = m;
  out.n = n;
  out.thin = thin;
  out.nu = thin ? std::min(m, n) : m;

  if (!A.isFinite()) {
    markFailed(out, wantU, wantV);
    return false;
  }
  if (thin && isNearIdentity(A)) {
    identityShortcut(out, A);
    return true;
  }
  // There is nothing to iterate here, and setUpBidiagonal could not handle zero values.
  if (m == 0 || n == 0) {
    fillSingularValues(out.s, std::min(m + 1, n), 0.0f);
    if (wantU) out.U.resize(m, out.nu);
    if (wantV) setIdentity(out.V, n, n);
    return true;
  }

  bool converged = true;
  if (m >= n) {
    converged = BidiagonalSvd(out, A, wantU, wantV).run();
  } else {
    // Fewer rows than columns: decompose A^T = U' S V'^T (a full U'), so that
    // A = V' S U'^T, and pad s with a zero to the min(m + 1, n) entries.
    BtSvd transposed;
    transposed.m = n;
    transposed.n = m;
    // The full n x n basis is requested because U' becomes V, which has n columns.
    transposed.nu = n;
    transposed.thin = false;
    // The two flags change places together with the factors they stand for.
    converged = BidiagonalSvd(transposed, transposeOf(A), wantV, wantU).run();
    out.nu = m;
    out.s = transposed.s;
    out.s.setSize(std::min(m + 1, n));
    if (wantU) out.U = transposed.V;
    if (wantV) out.V = transposed.U;
  }
  if (!converged || !allFinite(out.s)) {
    markFailed(out, wantU, wantV);
    return false;
  }
  return true;
}

int BtSvdRank(const BtSvd& svd) {
  if (svd.s.count() == 0) return 0;
  // The tolerance is relative to the largest value, which is s[0] after sorting. For a 3 x 3
  // matrix with s[0] = 10 it is about 3.6e-6. NaN values compare false and give rank 0.
  const float tolerance = static_cast<float>(std::max(svd.m, svd.n)) * svd.s[0] * FLT_EPSILON;
  int rank = 0;
  for (float value : svd.s) {
    if (value > tolerance) ++rank;
  }
  return rank;
}

BtFloatMatrix pseudoInverse(const BtSvd& svd, bool useTolerance) {
  const int m = svd.m;
  const int n = svd.n;
  BtFloatMatrix result(n, m);
  const int terms = std::min(svd.nu, n);
  // The decomposition must have been made with both U and V. If either is missing or too small,
  // the result is NaN throughout.
  const bool complete = svd.U.rows() == static_cast<std::uint64_t>(m) &&
                        svd.U.cols() >= static_cast<std::uint64_t>(terms) &&
                        svd.V.rows() == static_cast<std::uint64_t>(n) &&
                        svd.V.cols() >= static_cast<std::uint64_t>(terms) && svd.s.count() >= terms;
  if (!complete || !allFinite(svd.s)) {
    result.fill(kNaN);
    return result;
  }
  // Leaves before any reciprocal is taken. For an all-zero s the tolerance would also be 0,
  // nothing would count as below it, and 1 / 0 would follow.
  if (BtSvdRank(svd) == 0) return result;

  const float tolerance = static_cast<float>(std::max(m, n)) * svd.s[0] * FLT_EPSILON;
  BtDArray<float> reciprocals;
  reciprocals.setSize(svd.s.count());
  for (int i = svd.s.count() - 1; i >= 0; --i) {
    const float value = svd.s[i];
    // Without the tolerance only exact zeros are dropped, so a value made of rounding noise gets a
    // huge reciprocal.
    const bool dropped = useTolerance ? std::fabs(value) < tolerance : value == 0.0f;
    reciprocals[i] = dropped ? 0.0f : static_cast<float>(1.0 / static_cast<double>(value));
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int j = m - 1; j >= 0; --j) {
      float sum = 0.0f;
      // Element (i, j) of V diag(1/s) U^T, limited to the columns that both factors have.
      for (int k = terms - 1; k >= 0; --k) sum += svd.V(i, k) * reciprocals[k] * svd.U(j, k);
      result(i, j) = sum;
    }
  }
  return result;
}

int BtSolveLeastSquares(const BtFloatMatrix& A, const BtFloatMatrix& b, BtFloatMatrix& x) {
  const std::uint64_t m = A.rows();
  const std::uint64_t n = A.cols();
  // x keeps its storage when it already is an n x 1 column.
  if (x.rows() != n || x.cols() != 1 || x.count() != static_cast<int>(n)) x.resize(n, 1);
  x.fill(0.0f);
  if (static_cast<std::uint64_t>(b.count()) < m) {
    x.fill(kNaN);
    return 0;
  }
  BtSvd svd;
  if (!computeSvd(svd, A, true, true, true)) {
    x.fill(kNaN);
    return 0;
  }
  const int values = static_cast<int>(std::min(m, n));
  for (int i = 0; i < values; ++i) {
    // This cutoff is absolute, unlike the one in BtSvdRank, so the scale of A matters: a 1 x 1
    // system with the value 0.00005 is solved as x = 0 and still returns 1.
    if (!(static_cast<double>(svd.s[i]) > kSolverCutoff)) continue;
    // x is the sum of v_i (u_i . b) / s_i. Skipped directions add nothing, which keeps x short
    // when A is rank deficient.
    float projection = 0.0f;
    for (std::uint64_t j = 0; j < m; ++j) projection += svd.U(j, i) * b[static_cast<int>(j)];
    const float coefficient = projection / svd.s[i];
    for (std::uint64_t k = 0; k < n; ++k) x(k, 0) += svd.V(k, i) * coefficient;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Lines

bool BtNearestPointToLines(float out[3], const float directions[][3], const float points[][3], int count) {
  // Normal equations: sum of (I - d d^T) x = sum of (p - d (d . p)).
  float a00 = 0.0f, a11 = 0.0f, a22 = 0.0f, a01 = 0.0f, a02 = 0.0f, a12 = 0.0f;
  float r[3] = {0.0f, 0.0f, 0.0f};
  for (int line = 0; line < count; ++line) {
    const float* d = directions[line];
    const float* p = points[line];
    // I - d d^T removes the part along the line only when d has unit length, so directions must be
    // normalised. The matrix is symmetric, hence six sums. The x axis and a line along y through
    // (0,0,2) give diagonal 1, 1, 2 and right side (0,0,2), so the answer is (0,0,1), midway
    // between them.
    a00 += 1.0f - d[0] * d[0];
    a11 += 1.0f - d[1] * d[1];
    a22 += 1.0f - d[2] * d[2];
    a01 += -d[0] * d[1];
    a02 += -d[0] * d[2];
    a12 += -d[1] * d[2];
    const float along = d[0] * p[0] + d[1] * p[1] + d[2] * p[2];
    for (int c = 0; c < 3; ++c) r[c] += p[c] - d[c] * along;
  }

  // Set before the early returns, so each failure leaves NaN in out.
  out[0] = out[1] = out[2] = kNaN;
  // a00 is zero when all the directions run along x. Like the later pivots it is compared with
  // exact zero, so nearly parallel lines can still yield a distant point.
  if (count < 1 || a00 == 0.0f) return false;
  // Eliminate x.
  const float x1 = a01 / a00;
  const float x2 = a02 / a00;
  const float rx = r[0] / a00;
  const float b11 = a11 - a01 * x1;
  const float b12 = a12 - a01 * x2;
  const float b21 = a12 - a02 * x1;
  const float b22 = a22 - a02 * x2;
  const float ry = r[1] - a01 * rx;
  const float rz = r[2] - a02 * rx;
  if (b11 == 0.0f) return false;
  // Eliminate y.
  const float y2 = b12 / b11;
  const float ry1 = ry / b11;
  const float c22 = b22 - b21 * y2;
  const float rz1 = rz - b21 * ry1;
  if (c22 == 0.0f) return false;

  const float z = rz1 / c22;
  const float y = ry1 - y2 * z;
  const float x = rx - x1 * y - x2 * z;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  out[0] = x;
  out[1] = y;
  out[2] = z;
  return true;
}

bool BtLineClosestParams(const BtPoint& p0, const BtPoint& d0, const BtPoint& p1, const BtPoint& d1,
                         float& s, float& t) {
  const BtPoint w = p1 - p0;
  const BtPoint n(d0.y * d1.z - d0.z * d1.y, d0.z * d1.x - d0.x * d1.z, d0.x * d1.y - d0.y * d1.x);
  // The squared length of the common normal. It also cancels the lengths of d0 and d1, so they
  // need not be unit vectors.
  const float nn = BtDot(n, n);
  if (nn == 0.0f) {
    // Parallel: every point of line 0 has a closest partner; take p0's.
    const float dd = BtDot(d1, d1);
    s = 0.0f;
    t = dd > 0.0f ? BtDot(p0 - p1, d1) / dd : 0.0f;
    return false;
  }
  const BtPoint d1n(d1.y * n.z - d1.z * n.y, d1.z * n.x - d1.x * n.z, d1.x * n.y - d1.y * n.x);
  const BtPoint d0n(d0.y * n.z - d0.z * n.y, d0.z * n.x - d0.x * n.z, d0.x * n.y - d0.y * n.x);
  // For p0 = (0,0,0), d0 = x, p1 = (2,3,1), d1 = y: n is z, d1 x n is x and s = 2; d0 x n is -y
  // and t = -3. The closest points are (2,0,0) and (2,0,1).
  s = BtDot(w, d1n) / nn;
  t = BtDot(w, d0n) / nn;
  return true;
}

bool BtLineClosestParams(const float p0[3], const float d0[3], const float p1[3], const float d1[3],
                         float& s, float& t) {
  return BtLineClosestParams(BtPoint(p0[0], p0[1], p0[2]), BtPoint(d0[0], d0[1], d0[2]),
                             BtPoint(p1[0], p1[1], p1[2]), BtPoint(d1[0], d1[1], d1[2]), s, t);
}

// ---------------------------------------------------------------------------
// 2-D tests

bool BtRectsOverlap(float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1, float by1) {
  // The overlap begins at the larger lower bound and ends at the smaller upper one. Touching edges
  // count, and each rectangle must be given with its lower corner first.
  return std::min(ay1, by1) >= std::max(ay0, by0) && std::min(ax1, bx1) >= std::max(ax0, bx0);
}

bool BtPointInRect(float x, float y, float x0, float y0, float x1, float y1) {
  return x0 <= x && x <= x1 && y0 <= y && y <= y1;
}

bool BtSegmentsIntersect(bool countCollinear, float x1, float y1, float x2, float y2, float x3, float y3,
                         float x4, float y4) {
  // den is the cross product of the two directions and is zero when they are parallel or one
  // segment has no length.
  const float den = (y4 - y3) * (x2 - x1) - (x4 - x3) * (y2 - y1);
  const float na = (x4 - x3) * (y1 - y3) - (y4 - y3) * (x1 - x3);
  const float nb = (x2 - x1) * (y1 - y3) - (y2 - y1) * (x1 - x3);
  // For parallel segments this asks whether they share a line, not how far they extend along it.
  if (den == 0.0f) return countCollinear && (na == 0.0f || nb == 0.0f);
  const float ua = na / den;
  const float ub = nb / den;
  // Both fractions must lie within their segments, end points included. The diagonals (0,0)-(2,2)
  // and (0,2)-(2,0) give den = -8 and na = nb = -4, so both are 0.5.
  return ua >= 0.0f && ua <= 1.0f && ub >= 0.0f && ub <= 1.0f;
}

bool BtSegmentIntersectsRect(float x0, float y0, float x1, float y1, float rx0, float ry0, float rx1,
                             float ry1) {
  // Sorting lets the caller give any two opposite corners.
  const float xmin = std::min(rx0, rx1);
  const float xmax = std::max(rx0, rx1);
  const float ymin = std::min(ry0, ry1);
  const float ymax = std::max(ry0, ry1);
  // Needed for a segment that lies wholly inside and so crosses no edge.
  if (BtPointInRect(x0, y0, xmin, ymin, xmax, ymax) || BtPointInRect(x1, y1, xmin, ymin, xmax, ymax)) {
    return true;
  }
  const float edges[4][4] = {
      {xmin, ymin, xmax, ymin},  // bottom
      {xmax, ymin, xmax, ymax},  // right
      {xmax, ymax, xmin, ymax},  // top
      {xmin, ymax, xmin, ymin},  // left
  };
  for (const auto& edge : edges) {
    // Collinear contact can be ignored: a segment that runs along one edge and past both its
    // corners meets the neighbouring edges there.
    if (BtSegmentsIntersect(false, x0, y0, x1, y1, edge[0], edge[1], edge[2], edge[3])) return true;
  }
  return false;
}
