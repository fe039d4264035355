// Dense single-precision matrices, their singular value decomposition, the
// pseudo-inverse and least squares built on it, the point nearest to a bundle
// of lines, and small 2-D line and rectangle tests.
//
// Layout
//   BtFloatMatrix  the elements as a BtDArray<float>, row-major (element (r, c)
//                  at r * cols + c), then rows and cols as unsigned 64-bit
//                  counts. A column vector is an n x 1 matrix.
//   BtSvd          A = U diag(s) V^T: U is m x nu, V is n x n, s holds the
//                  singular values in decreasing order; m and n are the
//                  decomposed matrix's rows and cols, nu the columns of U
//                  (min(m, n) for a thin decomposition, else m).
//
// Everything is single precision except where a function names double.
//
// Failure contract: computeSvd never runs unbounded. Input holding NaN or an
// infinity is not decomposed: every singular value (and every element of the
// requested U and V) is NaN and the result is false. The same happens if the
// iteration bound is ever reached. The pseudo-inverse and the least-squares
// solution of such a decomposition are NaN, and BtSolveLeastSquares returns 0,
// so a bad input shows up downstream instead of hanging the process.
#ifndef NADLET_TOOLKIT_NUMERICS_BT_SVD_H
#define NADLET_TOOLKIT_NUMERICS_BT_SVD_H

#include <cstdint>

#include "toolkit/core/bt_array.h"
#include "toolkit/numerics/bt_geometry.h"

class BtFloatMatrix {
 public:
  // 0 x 0, no storage.
  BtFloatMatrix() = default;
  // rows x cols zeros; an empty matrix when the element count does not fit an
  // int.
  BtFloatMatrix(std::uint64_t rows, std::uint64_t cols);

  // Reshapes to rows x cols, all elements 0. False (and a 0 x 0 matrix) when
  // the element count does not fit an int.
  bool resize(std::uint64_t rows, std::uint64_t cols);
  // Gives the element array count floats (kept elements keep their values,
  // new ones are 0), or frees it when count is 0 or negative. Rows and cols
  // are not changed.
  void resizeStorage(int count);
  // As resizeStorage; a count above the largest int frees the storage and
  // returns false.
  bool resizeStorageU(unsigned count);

  std::uint64_t rows() const { return rows_; }
  std::uint64_t cols() const { return cols_; }
  // The element count of the storage.
  int count() const { return elements_.count(); }

  // Element (r, c); no bounds check.
  float& operator()(std::uint64_t r, std::uint64_t c) { return elements_[index(r, c)]; }
  float operator()(std::uint64_t r, std::uint64_t c) const { return elements_[index(r, c)]; }
  // Element i of the storage; no bounds check.
  float& operator[](int i) { return elements_[i]; }
  float operator[](int i) const { return elements_[i]; }
  float* data() { return elements_.data(); }
  const float* data() const { return elements_.data(); }
  const BtDArray<float>& elements() const { return elements_; }

  // Every element set to value.
  void fill(float value);
  // Element-wise exact equality of shape and values.
  bool operator==(const BtFloatMatrix& other) const;
  // True when no element is NaN or infinite.
  bool isFinite() const;

 private:
  int index(std::uint64_t r, std::uint64_t c) const { return static_cast<int>(r * cols_ + c); }

  BtDArray<float> elements_;
  std::uint64_t rows_ = 0;
  std::uint64_t cols_ = 0;
};

// A column slice of a matrix: column `column`, rows [begin, end).
struct BtFloatVectorView {
  BtFloatMatrix* matrix;
  int column;
  int begin;
  int end;

  float& operator[](int row) const { return (*matrix)(row, column); }
  // Sum over the range of this slice's element times the matching element of
  // `other`, which starts at its own begin row.
  float dot(const BtFloatVectorView& other) const;
};

struct BtSvd {
  BtFloatMatrix U;
  BtFloatMatrix V;
  BtDArray<float> s;
  int m = 0;
  int n = 0;
  int nu = 0;
  bool thin = false;
};

// Decomposes A = U diag(s) V^T (Householder bidiagonalisation followed by
// implicitly shifted QR on the bidiagonal, single precision). nu = min(m, n)
// when thin is set, else m; s gets min(m + 1, n) entries, non-negative and
// decreasing. U is built when wantU is set, V when wantV is set.
// With thin set and A within 1e-6 of the identity (element-wise) nothing is
// iterated: s = n ones, V = identity, U = A (see the source for m < n).
// A with fewer rows than columns is decomposed through its transpose.
// Returns false (with NaN singular values) for non-finite input or when the
// iteration bound is reached; true otherwise.
bool computeSvd(BtSvd& out, const BtFloatMatrix& A, bool thin, bool wantU, bool wantV);

// The number of singular values greater than max(m, n) s[0] FLT_EPSILON.
int BtSvdRank(const BtSvd& svd);

// The n x m pseudo-inverse V diag(1/s) U^T. With useTolerance, values below
// max(m, n) s[0] FLT_EPSILON count as 0; without it only exact zeros do.
// Rank 0 gives the zero matrix. NaN when the decomposition holds a non-finite
// singular value or lacks U or V.
BtFloatMatrix pseudoInverse(const BtSvd& svd, bool useTolerance);

// Least-squares x of A x = b (A m x n, b m x 1) through computeSvd, dropping
// singular values at or below 0.0001 (double comparison): the minimum-norm
// solution of the truncated system. x is made n x 1 when it has another
// shape. Returns 1; returns 0 (x all NaN) when b has fewer than m elements or
// the decomposition failed.
int BtSolveLeastSquares(const BtFloatMatrix& A, const BtFloatMatrix& b, BtFloatMatrix& x);

// The point minimising the summed squared distances to `count` lines, each a
// unit direction and a point on it, from the 3x3 normal equations solved by
// Gaussian elimination in the order x, y, z without pivoting. Needs at least
// two non-parallel lines; a zero pivot or non-finite result gives NaN in out
// and false.
bool BtNearestPointToLines(float out[3], const float directions[][3], const float points[][3], int count);

// Parameters s, t of the mutually closest points p0 + s d0 and p1 + t d1:
// with w = p1 - p0, n = d0 x d1: s = w.(d1 x n) / n.n, t = w.(d0 x n) / n.n.
// Parallel lines (n.n == 0) give s = 0 and t for the point of line 1 nearest
// p0 (0 when d1 is zero too), and false.
bool BtLineClosestParams(const float p0[3], const float d0[3], const float p1[3], const float d1[3],
                         float& s, float& t);
bool BtLineClosestParams(const BtPoint& p0, const BtPoint& d0, const BtPoint& p1, const BtPoint& d1,
                         float& s, float& t);

// 2-D tests; borders count as inside.
bool BtRectsOverlap(float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1, float by1);
bool BtPointInRect(float x, float y, float x0, float y0, float x1, float y1);
// Segments (x1, y1)-(x2, y2) and (x3, y3)-(x4, y4). Parallel segments answer
// false, unless countCollinear is set and they lie on one line (then true
// whether or not they overlap).
bool BtSegmentsIntersect(bool countCollinear, float x1, float y1, float x2, float y2, float x3, float y3,
                         float x4, float y4);
// True when an end point lies in the rectangle or the segment crosses one of
// its edges (bottom, right, top, left).
bool BtSegmentIntersectsRect(float x0, float y0, float x1, float y1, float rx0, float ry0, float rx1,
                             float ry1);

#endif  // NADLET_TOOLKIT_NUMERICS_BT_SVD_H
